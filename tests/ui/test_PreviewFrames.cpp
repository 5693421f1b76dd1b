// The text, HTML, PDF and media frames in the dispatcher, over found files
// held in memory.
#include <QComboBox>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>
#include <QFile>
#include <QPushButton>
#include <QLabel>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "PreviewFramesSupport.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "preview/ui/uPreviewHtml.h"
#include "preview/ui/uPreviewMultimedia.h"
#include "preview/ui/uPreviewPDF.h"
#include "preview/ui/uSafeHtml.h"
#include "preview/ui/uPreviewText.h"
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreview_main.h"

namespace {

// Drives the preview dispatcher with files held in memory and checks what the text, HTML, PDF and
// media frames show, which controls they enable and what they report through the dispatcher's
// callbacks. Each test lists its files in a TMemoryFiles and then names them by position, so the
// order of that list matters. ShowPreviewed hands back the frame on show, or nullptr when the file
// ended on the icon frame. The PDF and media tests build their samples with command-line tools and
// are skipped when those are missing. PDFPassword outlives a single dispatcher, so the tests that
// open encrypted PDFs clear it first.
QByteArray Bytes(const char* AText, qsizetype ASize = -1) { return QByteArray(AText, ASize); }

// Previews file AFile and waits for its end; the frame on show when it is
// of AType, else nullptr (the icon frame).
QByteArray Output(const std::string& ACommand)
{
    // Collects what the command prints on its standard output. A pipe that can't be opened gives
    // an empty array, the same as a command that prints nothing.
    QByteArray out;
    if (FILE* p = ::popen(ACommand.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        // fread returns 0 at the end of the output and on an error, and either ends the loop. The
        // count goes along to append because the buffer has no terminator and the output may hold
        // zero bytes.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, static_cast<qsizetype>(n));
        ::pclose(p);
    }
    return out;
}

QByteArray ReadFile(const std::filesystem::path& APath)
{
    QFile f(QString::fromStdString(APath.string()));
    // A file that can't be opened reads as empty, so a caller can't tell it from an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(PreviewFrames, TextFrameDetectsChoosesAndSkipsSeparators)
{
    // Qt needs its application object before the first widget is made, so this comes ahead of the
    // dispatcher.
    EnsureApp();
    // "Привет" in KOI8-R: not UTF-8, so shown as ANSI until KOI8-R is picked.
    const QByteArray koi = Bytes("\xf0\xd2\xc9\xd7\xc5\xd4, world\n");
    // Positions 0 to 3 are used below. The UTF-16 sample passes its size of 6 (byte order mark,
    // then two bytes for each letter), since measuring the literal would stop at the zero byte
    // after "h" and leave 3 bytes.
    TMemoryFiles files({{"koi.txt", koi},
                        {"le.txt", Bytes("\xff\xfeh\0i\0", 6)},
                        {"doc.rtf", Bytes("{\\rtf1 {\\b Bold} text\\par next}")},
                        {"blank.txt", QByteArray(4096, ' ')}});
    TfrPreview_main D(nullptr);
    D.resize(500, 400);
    D.show();
    TDetails details;
    D.OnShowDetails = [&](const TDetails& ADetails) { details = ADetails; };
    auto* text = ShowPreviewed<TfrPreviewText>(D, 0, TPreviewType::ptText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Encoding(), TATEncoding::vEncANSI);
    EXPECT_EQ(text->cbEncoding->currentText(), QStringLiteral("ANSI (Windows)"));
    EXPECT_TRUE(text->pnEncoding->isVisible());
    EXPECT_FALSE(details.empty());
    const int koiIndex = text->cbEncoding->findText(QStringLiteral("Cyrillic (KOI8-R)"));
    // findText gives -1 for a missing entry, and the index is used right after.
    ASSERT_GE(koiIndex, 0);
    // Setting the index from code does not raise activated, which Qt keeps for a choice made by
    // the user. Both steps together stand in for a pick from the list.
    text->cbEncoding->setCurrentIndex(koiIndex);
    emit text->cbEncoding->activated(koiIndex);
    EXPECT_EQ(text->reMain->toPlainText(), QStringLiteral("Привет, world\n"));
    // A separator line returns to the encoding chosen before.
    int separator = -1;
    // Separators are told from encodings by their negative item data. The loop ends at the first
    // one, as the index is then no longer negative.
    for (int i = 0; i < text->cbEncoding->count() && separator < 0; ++i)
        if (text->cbEncoding->itemData(i).toInt() < 0)
            separator = i;
    // Fails both when no separator was found (-1) and when one heads the list (0).
    ASSERT_GT(separator, 0);
    text->cbEncoding->setCurrentIndex(separator);
    emit text->cbEncoding->activated(separator);
    // Checked on the list and on the frame, so that the entry shown and the encoding in use can't
    // drift apart.
    EXPECT_EQ(text->cbEncoding->currentIndex(), koiIndex);
    EXPECT_EQ(text->Encoding(), TATEncoding::vEncKOI8_R);

    // The same dispatcher goes on to the next file: the KOI8-R picked for the first one must not
    // carry over, and the byte order mark must not show up in the text.
    text = ShowPreviewed<TfrPreviewText>(D, 1, TPreviewType::ptText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->cbEncoding->currentText(), QStringLiteral("Unicode (UTF-16)"));
    EXPECT_EQ(text->reMain->toPlainText(), QStringLiteral("hi"));
    // Squeezed as in the main window's narrow preview panel, the choice
    // ends in "…" instead of being cut mid-letter ("Unicode (UTF"), and
    // comes back whole when there is room.
    const int Width = text->cbEncoding->width();
    text->cbEncoding->setFixedWidth(110);
    EXPECT_TRUE(text->cbEncoding->IsElided()) << text->cbEncoding->width();
    EXPECT_TRUE(text->cbEncoding->ShownText().endsWith(QChar(0x2026)));
    text->cbEncoding->setFixedWidth(Width);
    EXPECT_EQ(text->cbEncoding->ShownText(), QStringLiteral("Unicode (UTF-16)"));

    text = ShowPreviewed<TfrPreviewText>(D, 2, TPreviewType::ptText);
    ASSERT_NE(text, nullptr);
    // RTF names its own character set, so there is nothing to choose and the encoding bar hides.
    // The \par turns into the line break in the expected text.
    EXPECT_EQ(text->TextType(), TTextType::ttRtf);
    EXPECT_FALSE(text->pnEncoding->isVisible());
    EXPECT_EQ(text->reMain->toPlainText(), QStringLiteral("Bold text\nnext"));

    // Thumbnails: the trimmed text, none for blanks.
    bool aborting = false, byPreview = false;
    EXPECT_TRUE(D.GetThumbnail(0, aborting, byPreview, 100, 70, 90));
    EXPECT_FALSE(D.GetThumbnail(3, aborting, byPreview, 100, 70, 90));
}

TEST(PreviewFrames, HtmlFrameLoadsNothingAndThumbnailsTheTop)
{
    EnsureApp();
    // The page points at four outside resources: a stylesheet and an image by local path, an image
    // by relative name and one by network address. The link is only an anchor and needs no
    // loading. Reading /dev/zero would never come to an end, so a frame that followed it would
    // hang here. The title and author are there for the details.
    const QByteArray page = "<html><head><title>Lost page</title><meta name=\"author\" content=\"Ann\">"
                            "<link rel=stylesheet href=\"file:///etc/passwd\"></head><body><h1>Heading</h1>"
                            "<img src=\"/dev/zero\"><img src=\"x.png\"><img src=\"http://127.0.0.1:9/a.png\">"
                            "<a href=\"http://127.0.0.1:9/\">link</a> words</body></html>";
    // One page under two names, so both extensions have to lead to the HTML frame.
    TMemoryFiles files({{"page.html", page}, {"page.shtml", page}});
    TfrPreview_main D(nullptr);
    D.resize(500, 400);
    D.show();
    // Fetched before anything is previewed, so that the hook below is in place when the first page
    // asks for its resources.
    auto* html = dynamic_cast<TfrPreviewHtml*>(D.KindFrame(TPreviewType::ptHtml));
    ASSERT_NE(html, nullptr);
    int requests = 0, served = 0;
    // Counts each request, and adds 1 to served only when the request was answered with data.
    html->hvMain->SafeDocument()->OnResourceRequest = [&](int, const QUrl&, bool AServed) {
        ++requests;
        served += AServed;
    };
    TDetails details;
    D.OnShowDetails = [&](const TDetails& ADetails) { details = ADetails; };
    for (const int file : {0, 1}) {
        // Comparing with html also proves that both files use the one frame that carries the hook.
        // With a second frame the counters would miss its requests.
        ASSERT_EQ(ShowPreviewed<TfrPreviewHtml>(D, file, TPreviewType::ptHtml), html) << file;
        EXPECT_TRUE(html->hvMain->toPlainText().contains(QStringLiteral("Heading")));
    }
    // Shows that the hook really ran. Without this, a served count of 0 would also come from a
    // page that never asked.
    EXPECT_GT(requests, 0);
    EXPECT_EQ(served, 0);
    bool hasAuthor = false;
    for (const TDetail& d : details)
        hasAuthor |= d.Value == "Ann";
    EXPECT_TRUE(hasAuthor);
    // The frame's own GetThumbnail is called with a hand-made job, past the dispatcher.
    const auto job = TPreviewJob::ForFile(0, false);
    ASSERT_TRUE(job);
    TThumbnailRequest request;
    request.ReceiveType.rtContent = request.ReceiveType.rtDetails = true;
    TThumbnailResult result;
    ASSERT_TRUE(html->GetThumbnail(*job, request, result));
    EXPECT_EQ(result.Bitmap.size(), QSize(171, 171));
    EXPECT_FALSE(result.Details.empty());
}

TEST(PreviewFrames, PdfFramePagesZoomAndPasswords)
{
    EnsureApp();
    // The shell returns 0 only when both tools are found.
    if (std::system("command -v gs >/dev/null && command -v qpdf >/dev/null") != 0)
        VELMORA_SKIP_MISSING() << "needs ghostscript and qpdf";
    TScratchDir dir("pdf-frame");
    {
        // The inner block ends the life of the QFile, which flushes and closes it before
        // Ghostscript reads the path.
        QFile ps(QString::fromStdString((dir / "p.ps").string()));
        ASSERT_TRUE(ps.open(QIODevice::WriteOnly));
        // The PostScript loop runs n from 1 to 3 and ends each round with showpage, which gives
        // the three pages expected below.
        ps.write("%!PS\n/Helvetica findfont 24 scalefont setfont\n1 1 3 { /n exch def 72 700 moveto (Page ) show "
                 "n 3 string cvs show 0.2 0.4 0.8 setrgbcolor 72 500 200 150 rectfill 0 setgray showpage } for\n");
    }
    const std::string p = (dir / "p.pdf").string(), e = (dir / "e.pdf").string(), e2 = (dir / "e2.pdf").string();
    // Both encrypted copies share the user password "user" but differ in the owner password, so
    // they are two distinct files that one entered password opens. The commands are joined with
    // &&, so a failure in any step fails the assertion.
    ASSERT_EQ(std::system(("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" + p + " " + (dir / "p.ps").string() +
                           " && qpdf --encrypt user owner 256 -- " + p + " " + e + " && qpdf --encrypt user other 256 -- " +
                           p + " " + e2)
                              .c_str()),
              0);
    const QByteArray plain = ReadFile(p);
    TMemoryFiles files({{"a.pdf", plain}, {"e.pdf", ReadFile(e)}, {"e2.pdf", ReadFile(e2)},
                        {"cut.pdf", plain.left(200)}, {"junk.pdf", QByteArray(3000, 'j')}});
    // A password left from an earlier test would open e.pdf at once, and its password panel would
    // never show.
    PDFPassword.clear();
    TfrPreview_main D(nullptr);
    D.resize(600, 500);
    D.show();
    std::vector<int> nav;
    int zoom = 0, typeChanged = 0;
    // Packs the four button states as 0 or 1, then the page and the page count, so that one
    // comparison covers the whole report.
    D.OnPDFSetNavigate = [&](bool F, bool P, bool N, bool L, int Page, int Count) { nav = {F, P, N, L, Page, Count}; };
    D.OnPDFSetZoom = [&](int Z) { zoom = Z; };
    auto* pdf = ShowPreviewed<TfrPreviewPDF>(D, 0, TPreviewType::ptPDF);
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(pdf->PageCount(), 3);
    // On page 1 of 3 there is nothing before, so the first two are off and the last two on. On the
    // last page it is the other way round.
    EXPECT_EQ(nav, (std::vector<int>{0, 0, 1, 1, 1, 3}));
    EXPECT_GT(zoom, 0);
    EXPECT_FALSE(pdf->imgPage->pixmap().isNull());
    pdf->GoLastPage();
    EXPECT_EQ(nav, (std::vector<int>{1, 1, 0, 0, 3, 3}));
    // Page 0 lies below the range and becomes 1. The call starts from page 3, so a request that
    // was merely ignored would leave 3 here.
    pdf->GoPage(0);
    EXPECT_EQ(pdf->GetCurrentPage(), 1);
    pdf->SetZoom(100);
    // The width at 100 serves as the measure for the next step: one ZoomIn leads to 125, so the
    // picture has to grow by 1.25, give or take 2 pixels of rounding.
    const int width100 = pdf->imgPage->pixmap().width();
    pdf->ZoomIn();
    EXPECT_EQ(zoom, 125);
    EXPECT_NEAR(pdf->imgPage->pixmap().width(), width100 * 1.25, 2);
    pdf->SetZoom(5);
    // 5 is below the smallest zoom and is raised to 10.
    EXPECT_EQ(pdf->GetCurrentZoom(), 10);

    // Encrypted: the panel, the wrong password's text, then the pages.
    D.OnTypeChanged = [&](TPreviewType T) { typeChanged += T == TPreviewType::ptPDF; };
    pdf = ShowPreviewed<TfrPreviewPDF>(D, 1, TPreviewType::ptPDF);
    ASSERT_NE(pdf, nullptr);
    EXPECT_TRUE(pdf->IsPasswordShown());
    // While the password is still asked for there is no page for the tools to work on.
    EXPECT_FALSE(pdf->CanShowMenuButtons());
    // The padlock, as on the document, spreadsheet and archive panels.
    ASSERT_NE(pdf->imgPassword, nullptr);
    EXPECT_FALSE(pdf->imgPassword->pixmap().isNull());
    // Only a change of the text is checked, so the wording itself may vary.
    const QString asked = pdf->lblPassword->text();
    pdf->TryPassword(QStringLiteral("wrong"));
    EXPECT_TRUE(pdf->IsPasswordShown());
    EXPECT_NE(pdf->lblPassword->text(), asked);
    // Taken just before the right password, as showing the locked file may already have raised the
    // event. Unlocking must raise it exactly once more.
    const int before = typeChanged;
    pdf->TryPassword(QStringLiteral("user"));
    EXPECT_FALSE(pdf->IsPasswordShown());
    EXPECT_EQ(pdf->PageCount(), 3);
    EXPECT_EQ(typeChanged, before + 1);
    // The next encrypted PDF opens with the password entered last.
    pdf = ShowPreviewed<TfrPreviewPDF>(D, 2, TPreviewType::ptPDF);
    ASSERT_NE(pdf, nullptr);
    // The panel stays away because "user" was kept from the file before, and it fits this one too.
    EXPECT_FALSE(pdf->IsPasswordShown());
    EXPECT_EQ(pdf->PageCount(), 3);
    // Thumbnails: the first page, or the password state.
    TThumbnailRequest request;
    request.ReceiveType.rtContent = true;
    TThumbnailResult result;
    auto job = TPreviewJob::ForFile(0, false);
    ASSERT_TRUE(pdf->GetThumbnail(*job, request, result));
    EXPECT_FALSE(result.Bitmap.isNull());
    job = TPreviewJob::ForFile(1, false);
    // Starts from an empty result, so that nothing from the first file's thumbnail can pass for
    // this one's.
    result = TThumbnailResult();
    ASSERT_TRUE(pdf->GetThumbnail(*job, request, result));
    // Expected even though the preview above has already accepted this file's password.
    EXPECT_TRUE(result.IsPasswordProtected);
    // Cut and junk files: the icon frame.
    EXPECT_EQ(ShowPreviewed<TfrPreviewPDF>(D, 3, TPreviewType::ptPDF), nullptr);
    EXPECT_EQ(ShowPreviewed<TfrPreviewPDF>(D, 4, TPreviewType::ptPDF), nullptr);
    // After a file that no frame could show, the dispatcher is back at the cleared type.
    EXPECT_EQ(D.FPreviewType, TPreviewType::ptClear);
    // Keeps the password from reaching a later test in the same process.
    PDFPassword.clear();
}

TEST(PreviewFrames, MediaFramePlaysPausesSeeksAndStops)
{
    EnsureApp();
    if (std::system("command -v ffmpeg >/dev/null") != 0)
        VELMORA_SKIP_MISSING() << "needs ffmpeg";
    // Sound goes to SDL's dummy output, which plays at the real rate.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TScratchDir dir("media-frame");
    const std::string clip = (dir / "clip.mp4").string(), tone = (dir / "tone.mp3").string();
    // The clip lasts 100 s at 5 frames a second, with at most 10 frames between key frames, that
    // is 2 s, so a seek has a close point to decode from. The length also makes the seek bar easy
    // to reckon with: 1000 steps over 100 s are 0.1 s each.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=100 -f lavfi -i "
                           "sine=frequency=300:sample_rate=22050:duration=100 -map 0:v -map 1:a -c:v libx264 -g 10 "
                           "-pix_fmt yuv420p -c:a aac -b:a 24k " + clip + " && ffmpeg -v error -y -f lavfi -i "
                           "sine=duration=3 " + tone)
                              .c_str()),
              0);
    const QByteArray video = ReadFile(clip);
    // A playlist under a video's name. Its first entry is the real clip on disk, so a player that
    // followed playlists would open it happily, and the second entry would have it reach for the
    // network.
    const QByteArray hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + QByteArray(clip.c_str()) +
                           "\n#EXTINF:10,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n";
    TMemoryFiles files({{"clip.mp4", video}, {"tone.mp3", ReadFile(tone)}, {"cut.mp4", video.left(2000)},
                        {"noise.avi", QByteArray(50000, '\x5a')}, {"list.mp4", hls}});
    TfrPreview_main D(nullptr);
    D.resize(400, 300);
    D.show();
    std::vector<std::string> events;
    std::string time;
    // Both callbacks write into one list, which keeps their order. A false from the stopped
    // callback is noted as "playing".
    D.OnMultimediaPaused = [&](bool P) { events.push_back(P ? "paused" : "unpaused"); };
    D.OnMultimediaStopped = [&](bool S) { events.push_back(S ? "stopped" : "playing"); };
    D.OnMultimediaTimeChanged = [&](const std::string& T) { time = T; };
    auto* media = ShowPreviewed<TfrPreviewMultimedia>(D, 0, TPreviewType::ptMultimedia);
    ASSERT_NE(media, nullptr);
    // The duration is in microseconds. Whole division drops a fraction of a second that the
    // container may add, so 100.02 s still counts as 100.
    EXPECT_EQ(media->Duration() / 1000000, 100);
    EXPECT_EQ(time, "00:00 / 01:40");
    // An opened clip rests on pause at its start and does not play by itself. The seek bar stays
    // off until Play.
    EXPECT_EQ(media->Player().State(), TPlayerState::psPause);
    EXPECT_NE(std::find(events.begin(), events.end(), "stopped"), events.end());
    EXPECT_FALSE(media->tbSeek->isEnabled());
    // Play: the stopped event with false, and the position moves.
    events.clear();
    media->Play();
    // 400000 microseconds are two frames of this clip, enough to show that the position really
    // moves.
    ASSERT_TRUE(WaitFor([&] { return media->Player().PositionMicroseconds() > 400000; }, 12000));
    EXPECT_NE(std::find(events.begin(), events.end(), "playing"), events.end());
    // The play button shows pause while the clip plays.
    const auto lastPaused = [&] {
        // Looks from the newest event back and skips the stopped and playing ones. With no pause
        // event at all the result is empty, which matches neither expected word.
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (*e == "paused" || *e == "unpaused")
                return *e;
        return std::string();
    };
    EXPECT_EQ(lastPaused(), "unpaused");
    EXPECT_TRUE(media->tbSeek->isEnabled());
    EXPECT_TRUE(WaitFor([&] { return !media->Picture().isNull(); }, 6000));
    media->Play();  // pause
    // Lets the pause take hold before the position is sampled. The second sample, after a longer
    // wait, must then be the same.
    Wait(100);
    const std::int64_t paused = media->Player().PositionMicroseconds();
    Wait(300);
    EXPECT_EQ(media->Player().PositionMicroseconds(), paused);
    EXPECT_TRUE(WaitFor([&] { return lastPaused() == "paused"; }, 6000));
    // A click on the seek bar's middle seeks to 50 s.
    {
        // A click takes a press and a release at the same point. The held buttons differ between
        // the two: left while pressing, none once released.
        const QPointF middle(media->tbSeek->width() / 2.0, media->tbSeek->height() / 2.0);
        QMouseEvent press(QEvent::MouseButtonPress, middle, media->tbSeek->mapToGlobal(middle), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(media->tbSeek, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, middle, media->tbSeek->mapToGlobal(middle), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(media->tbSeek, &release);
    }
    // The middle of 0 to 1000 is 500, and half of 100 s is 50 s. The tolerance below, 0.2 s, is
    // one frame of the clip.
    EXPECT_EQ(media->tbSeek->value(), 500);
    EXPECT_TRUE(WaitFor([&] { return std::llabs(media->Player().PositionMicroseconds() - 50000000) < 200000; }, 6000));
    // Rewind from 20 of 1000 clamps at 0.
    media->tbSeek->setValue(20);
    media->Rew();
    EXPECT_EQ(media->tbSeek->value(), 0);
    // Played to its end: pause while it plays, play again when it ends.
    // The decoder reads the last second at once; play still plays it.
    media->tbSeek->setValue(990);
    // Position 990 is 99 s, which leaves about a second to play. The wait lets the seek settle, so
    // that its events fall before the list is cleared.
    Wait(500);
    events.clear();
    media->Play();
    // The first wait proves that playing began. The second then needs both signs of the end, the
    // bar off and the button back to play.
    EXPECT_TRUE(WaitFor([&] { return lastPaused() == "unpaused"; }, 6000));
    EXPECT_TRUE(WaitFor([&] { return !media->tbSeek->isEnabled() && lastPaused() == "paused"; }, 18000));
    media->Stop();
    // Stop returns to the very start, so the time reads as it did when the clip was opened.
    EXPECT_EQ(media->Player().PositionMicroseconds(), 0);
    EXPECT_FALSE(media->tbSeek->isEnabled());
    EXPECT_EQ(time, "00:00 / 01:40");
    // Volume: position 20 of 80 gives 96 of 128 and clears mute.
    media->btnMute->click();
    EXPECT_TRUE(media->Player().Mute.load());
    media->tbVolume->setValue(20);
    // The slider counts from the loud end: (80 - 20) / 80 * 128 = 96. Read the other way, position
    // 20 would give 32.
    EXPECT_EQ(media->Player().AudioVolume.load(), 96);
    EXPECT_FALSE(media->Player().Mute.load());

    // A second media preview within 1 500 ms of the last waits. The clock
    // starts before the first one opens: what that opening takes after it
    // notes its time counts into the wait (a slow build takes longer).
    QElapsedTimer spacing;
    spacing.start();
    // Opens the tone and then the clip back to back, so the second opening has to sit out the rest
    // of the spacing.
    ASSERT_NE(ShowPreviewed<TfrPreviewMultimedia>(D, 1, TPreviewType::ptMultimedia), nullptr);
    ASSERT_NE(ShowPreviewed<TfrPreviewMultimedia>(D, 0, TPreviewType::ptMultimedia), nullptr);
    EXPECT_GE(spacing.elapsed(), 1500);
    // Cut, random and playlist files: the icon frame.
    for (const int file : {2, 3, 4})
        EXPECT_EQ(ShowPreviewed<TfrPreviewMultimedia>(D, file, TPreviewType::ptMultimedia), nullptr) << file;

    // Thumbnails: a video's picture; an audio card with the duration.
    TThumbnailRequest request;
    request.ReceiveType.rtContent = true;
    TThumbnailResult result;
    auto job = TPreviewJob::ForFile(0, false);
    ASSERT_TRUE(media->GetThumbnail(*job, request, result));
    // The clip's own 64x48, not enlarged to some thumbnail size.
    EXPECT_EQ(result.Bitmap.size(), QSize(64, 48));
    // Emptied so that the video's picture can't stand in for the audio card.
    result = TThumbnailResult();
    job = TPreviewJob::ForFile(1, false);
    ASSERT_TRUE(media->GetThumbnail(*job, request, result));
    EXPECT_EQ(result.Bitmap.size(), QSize(114, 114));
    EXPECT_TRUE(result.UseHighQuality);
    D.ClearPreview();
}

// With VELMORA_PREVIEW_MEDIA_SCREENSHOTS=DIR: the preview panel with a
// KOI8-R text and its encoding bar, a PDF page with the PDF tools, an
// encrypted PDF's password panel, and a video playing and paused with the
// media tools, saved into DIR (to look at).
TEST(PreviewFrames, Screenshots)
{
    // Runs only on request, since it writes pictures for a person to look at.
    const char* dirName = std::getenv("VELMORA_PREVIEW_MEDIA_SCREENSHOTS");
    if (!dirName)
        GTEST_SKIP() << "VELMORA_PREVIEW_MEDIA_SCREENSHOTS not set";
    EnsureApp();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    TScratchDir dir("shots");
    const std::string pdf = (dir / "p.pdf").string(), clip = (dir / "clip.mp4").string();
    // The doubled percent signs come out of printf as single ones, and Ghostscript reads the page
    // from the pipe through the lone "-". The locked copy is written beside the plain PDF.
    ASSERT_EQ(std::system(("printf '%%!PS\\n/Helvetica findfont 30 scalefont setfont 72 700 moveto (Recovered report) show "
                           "0.2 0.4 0.8 setrgbcolor 72 400 300 200 rectfill showpage\\n' | gs -q -dNOPAUSE -dBATCH "
                           "-sDEVICE=pdfwrite -sOutputFile=" + pdf + " - && ffmpeg -v error -y -f lavfi -i "
                           "testsrc=size=320x240:rate=10:duration=10 -c:v libx264 -pix_fmt yuv420p " + clip +
                           " && qpdf --encrypt user owner 256 -- " + pdf + " " + pdf + ".locked")
                              .c_str()),
              0);
    const QByteArray koi = QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю.\n"
                                          "Широкая электрификация южных губерний даст мощный толчок.\n")
                               .toUtf8();
    // The text sits between single quotes in the shell command, so it must not hold an apostrophe.
    // Passing it as an argument to '%s' keeps printf from reading it as a format.
    QByteArray koiBytes = Output("printf '%s' '" + koi.toStdString() + "' | iconv -f UTF-8 -t KOI8-R");
    TMemoryFiles files({{"letter.txt", koiBytes}, {"report.pdf", ReadFile(pdf)}, {"clip.mp4", ReadFile(clip)},
                        {"locked.pdf", ReadFile(pdf + ".locked")}});
    // With a remembered password the locked PDF might open at once, and the panel meant for the
    // picture would be missing.
    PDFPassword.clear();
    // The outer panel is used here, not the bare dispatcher, so that the grabbed pictures include
    // the tools around the frame.
    TfrPreview panel(nullptr);
    panel.resize(640, 480);
    panel.show();
    TfrPreview_main& D = *panel.frPreview_main;
    auto* text = ShowPreviewed<TfrPreviewText>(D, 0, TPreviewType::ptText);
    ASSERT_NE(text, nullptr);
    const int koiIndex = text->cbEncoding->findText(QStringLiteral("Cyrillic (KOI8-R)"));
    text->cbEncoding->setCurrentIndex(koiIndex);
    emit text->cbEncoding->activated(koiIndex);
    // Gives the window time to lay out and paint the new text before it is grabbed.
    Wait(50);
    // save does not create folders, so the directory named in the variable must exist already.
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/text-koi8r.png")));
    ASSERT_NE(ShowPreviewed<TfrPreviewPDF>(D, 1, TPreviewType::ptPDF), nullptr);
    Wait(50);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/pdf-page.png")));
    ASSERT_NE(ShowPreviewed<TfrPreviewPDF>(D, 3, TPreviewType::ptPDF), nullptr);
    Wait(50);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/pdf-password.png")));
    auto* media = ShowPreviewed<TfrPreviewMultimedia>(D, 2, TPreviewType::ptMultimedia);
    ASSERT_NE(media, nullptr);
    media->Play();
    // The outcome is left unchecked: on a slow machine the picture simply shows an earlier moment.
    WaitFor([&] { return media->Player().PositionMicroseconds() > 1500000; }, 4000);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/video-playing.png")));
    // Play works as a toggle, so this second call pauses. The wait lets the buttons follow before
    // the last picture.
    media->Play();
    Wait(300);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/video-paused.png")));
    D.ClearPreview();
}
