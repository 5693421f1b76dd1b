// The readers behind the RTF, HTML and PDF previews over files made by
// pandoc, ghostscript and qpdf, checked against independent readers
// (unrtf, w3m, MuPDF).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "preview/ui/uPdfReader.h"
#include "preview/ui/uRtfDocument.h"
#include "preview/ui/uSafeHtml.h"
#include "preview/uPdfNavigation.h"

namespace {

// The name goes into the shell command unquoted, so it must be a plain program name. `command -v`
// exits with 0 only when the shell can resolve it.
bool HaveTool(const std::string& ATool)
{
    return std::system(("command -v " + ATool + " >/dev/null 2>&1").c_str()) == 0;
}

// Success means exit status 0. The redirection is appended to the text, so in a chain of commands
// it would silence only the last one; callers pass a single command.
bool Sh(const std::string& ACommand) { return std::system((ACommand + " >/dev/null 2>&1").c_str()) == 0; }

// Collects standard output only, so callers silence standard error themselves where they need to.
// The exit status is dropped: a command that fails, or prints nothing, gives an empty array, which
// is why the tests check a minimum word or match count before relying on the result.
QByteArray Output(const std::string& ACommand)
{
    QByteArray out;
    if (FILE* p = ::popen(ACommand.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        // A read may be short, so exactly n bytes are appended; 0 means the end or an error and
        // ends the loop.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, static_cast<qsizetype>(n));
        ::pclose(p);
    }
    return out;
}

// A file that can't be opened gives an empty array, the same as an empty file.
QByteArray ReadFile(const std::filesystem::path& APath)
{
    QFile f(QString::fromStdString(APath.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves only this helper, so the calling test runs on after
// a failed open. The file is closed on return, so its bytes are flushed before an outside tool
// reads it.
void WriteFile(const std::filesystem::path& APath, const QByteArray& ABytes)
{
    QFile f(QString::fromStdString(APath.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ABytes);
}

// Quotes a path for the shell so that spaces in it survive. The path itself must hold no single
// quote.
std::string Q(const std::filesystem::path& APath) { return "'" + APath.string() + "'"; }

// True when every word of AWords occurs in AText in that order.
bool WordsInOrder(const QStringList& AWords, const QString& AText, QString& AMissing)
{
    qsizetype at = 0;
    for (const QString& w : AWords) {
        const qsizetype found = AText.indexOf(w, at);
        if (found < 0) {
            AMissing = w;
            return false;
        }
        // The search goes on after the match, so a word listed twice must occur twice. Matches are
        // plain substrings: "a" then "b" is found in "cab", with a at 1, the next search from 2,
        // and b at 2.
        at = found + w.size();
    }
    return true;
}

// Cuts at each run of characters that are neither Unicode letters nor digits, so accented and
// Cyrillic words stay whole while bullets, table rules and punctuation vanish. "- second item
// café" gives second, item, café.
QStringList Words(const QString& AText)
{
    return AText.split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}]+")), Qt::SkipEmptyParts);
}

// The format of the first fragment holding AText.
bool FormatOf(const QTextDocument& ADoc, const QString& AText, QTextCharFormat& AFormat)
{
    // A fragment is a run of text with one character format, so AText must lie wholly inside one
    // run; text that spans a change from plain to bold is not found. AFormat is left untouched
    // when the result is false.
    for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(AText)) {
                AFormat = it.fragment().charFormat();
                return true;
            }
    return false;
}

}  // namespace

// The word order comes from unrtf, while the accented and Cyrillic text, which unrtf can't show,
// is checked against the Markdown source. Formatting is looked up by phrases that each carry a
// single format.
TEST(PreviewReaders, RtfFromPandocHasUnrtfWordsAndFormatting)
{
    EnsureApp();
    if (!HaveTool("pandoc") || !HaveTool("unrtf"))
        VELMORA_SKIP_MISSING() << "needs pandoc and unrtf";
    TScratchDir dir("rtf");
    WriteFile(dir / "a.md", QStringLiteral("# Título\n\nCafé crème **gras** *penché* Привет мир.\n\n"
                                           "Second paragraph with **bold text** and *italic text*.\n")
                                .toUtf8());
    ASSERT_TRUE(Sh("pandoc -s -t rtf " + Q(dir / "a.md") + " -o " + Q(dir / "a.rtf")));
    QTextDocument doc;
    LoadRtfIntoDocument(ReadFile(dir / "a.rtf"), doc, QFont(QStringLiteral("Tahoma")));
    const QString text = doc.toPlainText();
    // unrtf shows characters outside ASCII as "?": its words split there.
    QString unrtf = QString::fromUtf8(Output("unrtf --text " + Q(dir / "a.rtf") + " 2>/dev/null"));
    // These lines are unrtf's own header and rule, not text of the document, so they would never
    // be found in it. The multiline option makes ^ and $ match at each line.
    unrtf.remove(QRegularExpression(QStringLiteral("^###.*$"), QRegularExpression::MultilineOption));
    unrtf.remove(QRegularExpression(QStringLiteral("^-+$"), QRegularExpression::MultilineOption));
    const QStringList words = Words(unrtf);
    // An empty word list would pass WordsInOrder without comparing anything, so a minimum is
    // required first.
    ASSERT_GE(words.size(), 10);
    QString missing;
    EXPECT_TRUE(WordsInOrder(words, text, missing)) << missing.toStdString() << " in " << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Café crème"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Привет мир"))) << text.toStdString();
    QTextCharFormat f;
    ASSERT_TRUE(FormatOf(doc, QStringLiteral("bold text"), f));
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    // The opposite attribute is checked as well, so that a reader which lets bold or italic run on
    // past its group fails here.
    EXPECT_FALSE(f.fontItalic());
    ASSERT_TRUE(FormatOf(doc, QStringLiteral("italic text"), f));
    EXPECT_TRUE(f.fontItalic());
    EXPECT_NE(f.fontWeight(), QFont::Bold);
    ASSERT_TRUE(FormatOf(doc, QStringLiteral("Second paragraph"), f));
    EXPECT_FALSE(f.fontItalic() || f.fontWeight() == QFont::Bold || f.isAnchor());

    // Pictures and objects show nothing; nothing is a link.
    const QByteArray withObjects =
        "{\\rtf1\\ansi before {\\pict\\pngblip 89504e470d0a} {\\object\\objemb{\\*\\objclass Paint}"
        "{\\*\\objdata 0102abcd}{\\result {\\pict\\wmetafile8 0100}}} "
        "{\\field{\\*\\fldinst HYPERLINK \"file:///etc/passwd\"}{\\fldrslt shown}} after}";
    // The same document is loaded a second time, so the exact comparison below also shows that
    // loading replaces the earlier text. simplified() folds the spaces left around the dropped
    // groups.
    LoadRtfIntoDocument(withObjects, doc, QFont());
    EXPECT_EQ(doc.toPlainText().simplified(), QStringLiteral("before shown after"));
    EXPECT_FALSE(doc.toHtml().contains(QStringLiteral("href")));
    EXPECT_FALSE(doc.toHtml().contains(QStringLiteral("<img")));
}

TEST(PreviewReaders, SafeHtmlServesNothingAndFollowsNoLink)
{
    EnsureApp();
    TScratchDir dir("html");
    // Non-blocking, so that the accept at the end returns at once with -1 when nobody has
    // connected, instead of waiting.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, which lets the system choose a free one; getsockname then reads it
    // back for the page's addresses.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // Listening must start before the page is loaded: the system then queues a connection by
    // itself, and the later accept would find it.
    ASSERT_EQ(::listen(listener, 4), 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(ntohs(addr.sin_port));
    // A relative name that exists beside the page would be read by a plain
    // QTextDocument with that base.
    WriteFile(dir / "pic.png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    // One reference of each kind: a local stylesheet, a remote import, a device file, a relative
    // name, a remote picture, inline data and a link. The single arg() call fills all three %1
    // places with the listener's address.
    const QByteArray page =
        (QStringLiteral("<html><head><title>Found page</title>"
                        "<link rel=\"stylesheet\" href=\"file:///etc/passwd\">"
                        "<style>@import url(\"%1/import.css\");</style></head><body>"
                        "<p>Visible words here</p><img src=\"/dev/zero\"><img src=\"pic.png\">"
                        "<img src=\"%1/remote.png\"><img src=\"data:image/png;base64,iVBORw0KGgo=\">"
                        "<a href=\"%1/next.html\">a link</a></body></html>")
             .arg(base))
            .toUtf8();
    TSafeHtmlView view;
    int requests = 0, served = 0;
    // The hook is set before the bytes are loaded, so that requests made while parsing are counted
    // too.
    view.SafeDocument()->OnResourceRequest = [&](int, const QUrl&, bool AServed) {
        ++requests;
        served += AServed ? 1 : 0;
    };
    view.SafeDocument()->setBaseUrl(QUrl::fromLocalFile(QString::fromStdString((dir / "x.html").string())));
    view.resize(400, 300);
    view.SetHtmlBytes(page);
    view.show();
    Wait(50);
    // Without at least one request the zero served count would prove nothing.
    EXPECT_GT(requests, 0);
    EXPECT_EQ(served, 0);
    EXPECT_EQ(HtmlDocumentTitle(*view.SafeDocument()), QStringLiteral("Found page"));
    EXPECT_TRUE(view.toPlainText().contains(QStringLiteral("Visible words here")));
    // A click on the link opens nothing and keeps the page.
    EXPECT_FALSE(view.openLinks());
    EXPECT_FALSE(view.openExternalLinks());
    // Navigates directly rather than by a mouse click. The check below accepts either a blank view
    // or the old page, but not other content.
    view.setSource(QUrl(base + QStringLiteral("/next.html")));
    Wait(20);
    EXPECT_TRUE(view.toPlainText().isEmpty() || view.toPlainText().contains(QStringLiteral("Visible")));
    EXPECT_EQ(served, 0);
    // A negative result means no connection was waiting, so neither the loading nor the navigation
    // reached the listener.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    ::close(listener);

    // Memory resources the owner adds are served, by their exact name only.
    TSafeHtmlDocument doc;
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    doc.AddMemoryResource(QTextDocument::ImageResource, QUrl(QStringLiteral("X:/img1.png")), red);
    EXPECT_FALSE(doc.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("X:/img1.png"))).isNull());
    EXPECT_TRUE(doc.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("X:/img2.png"))).isNull());

    // Drawn: the served picture shows; a real picture on the disk, named
    // absolutely or relative to the working folder, is never read (Qt's own
    // image handler loads what the document does not serve by its name).
    QImage blue(16, 16, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(QString::fromStdString((dir / "disk.png").string())));
    const QString diskPath = QString::fromStdString((dir / "disk.png").string());
    // Draws on a white canvas whose width equals the text width, so a pixel of another colour
    // comes from the document.
    const auto draw = [](TSafeHtmlDocument& ADoc, const QString& AHtml) {
        ADoc.setHtml(AHtml);
        ADoc.setTextWidth(200);
        QImage out(200, 100, QImage::Format_RGB32);
        out.fill(Qt::white);
        QPainter painter(&out);
        ADoc.drawContents(&painter);
        return out;
    };
    const auto count = [](const QImage& AImage, QColor AColor) {
        int n = 0;
        for (int y = 0; y < AImage.height(); ++y)
            for (int x = 0; x < AImage.width(); ++x)
                n += AImage.pixelColor(x, y) == AColor;
        return n;
    };
    const QImage shown = draw(doc, QStringLiteral("<img src=\"X:/img1.png\" width=\"20\" height=\"20\">"));
    // The 4 x 4 picture is scaled to 20 x 20, which is 400 pixels. It is one solid colour, so
    // scaling mixes no other shades in and an exact count works.
    EXPECT_EQ(count(shown, Qt::red), 400);
    const QString cwd = QDir::currentPath();
    // The working folder belongs to the whole process, so it is restored after the loop. The loop
    // uses EXPECT, not ASSERT, so that a failure can't return early and skip the restore.
    QDir::setCurrent(QString::fromStdString((dir / "disk.png").parent_path().string()));
    for (const QString& name : {diskPath, QUrl::fromLocalFile(diskPath).toString(), QStringLiteral("disk.png")}) {
        TSafeHtmlDocument plain;
        EXPECT_EQ(count(draw(plain, QStringLiteral("<img src=\"%1\">").arg(name)), Qt::blue), 0)
            << name.toStdString();
    }
    QDir::setCurrent(cwd);

    const QImage thumb = RenderHtmlThumbnail(page, 114, 114, QColor(250, 250, 250), 400);
    // The picture is one and a half times the requested 114 on each side, and its last pixel, 170,
    // 170, shows the background colour passed in.
    EXPECT_EQ(thumb.size(), QSize(171, 171));
    EXPECT_EQ(thumb.pixelColor(170, 170), QColor(250, 250, 250));
}

TEST(PreviewReaders, HtmlFromPandocHasW3mWords)
{
    EnsureApp();
    if (!HaveTool("pandoc") || !HaveTool("w3m"))
        VELMORA_SKIP_MISSING() << "needs pandoc and w3m";
    TScratchDir dir("pandoc-html");
    WriteFile(dir / "a.md", QStringLiteral("---\ntitle: Lost notes\nauthor: Ann Other\n---\n\n# Heading\n\n"
                                           "Some *emphasis* and a [link](http://example.com/).\n\n"
                                           "- first item\n- second item café\n\n| a | b |\n|---|---|\n| 1 | 2 |\n")
                                .toUtf8());
    // The -s switch writes a complete page with a head, which is where the title from the Markdown
    // front matter ends up for the check at the end.
    ASSERT_TRUE(Sh("pandoc -s -t html " + Q(dir / "a.md") + " -o " + Q(dir / "a.html")));
    const QByteArray bytes = ReadFile(dir / "a.html");
    TSafeHtmlView view;
    view.SetHtmlBytes(bytes);
    const QString text = view.toPlainText();
    const QStringList words =
        Words(QString::fromUtf8(Output("w3m -dump -T text/html -I UTF-8 -O UTF-8 " + Q(dir / "a.html"))));
    ASSERT_GE(words.size(), 10);
    QString missing;
    EXPECT_TRUE(WordsInOrder(words, text, missing)) << missing.toStdString() << " in " << text.toStdString();
    EXPECT_EQ(HtmlDocumentTitle(*view.SafeDocument()), QStringLiteral("Lost notes"));
}

TEST(PreviewReaders, PdfPagesInfoAndPasswords)
{
    EnsureApp();
    if (!HaveTool("gs") || !HaveTool("mutool") || !HaveTool("qpdf"))
        VELMORA_SKIP_MISSING() << "needs ghostscript, mupdf-tools and qpdf";
    TScratchDir dir("pdf");
    // Three pages that differ only in the number drawn, with filled shapes and text, so a
    // rendering fault shows up in the pixel comparison.
    WriteFile(dir / "p.ps",
              "%!PS\n/Helvetica findfont 24 scalefont setfont\n1 1 3 {\n /n exch def\n"
              " 0.2 0.4 0.8 setrgbcolor 72 500 200 150 rectfill\n"
              " 0.9 0.1 0.1 setrgbcolor 300 300 moveto 400 300 lineto 350 420 lineto closepath fill\n"
              " 0 setgray 72 700 moveto (Page ) show n 3 string cvs show\n"
              " 72 200 moveto (Recovered text on a found page) show showpage\n} for\n");
    ASSERT_TRUE(Sh("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" + Q(dir / "p.pdf") +
                   " -c '[ /Title (Three pages) /Author (Velmora test) /DOCINFO pdfmark' -f " + Q(dir / "p.ps")));
    ASSERT_TRUE(Sh("qpdf --encrypt user owner 256 -- " + Q(dir / "p.pdf") + " " + Q(dir / "e.pdf")));
    // At 72 dots per inch one pixel is one point, the same scale as the render at zoom 100 below.
    // mutool counts pages from 1 and RenderPage from 0, so both draw the first page.
    ASSERT_TRUE(Sh("mutool draw -q -r 72 -o " + Q(dir / "m.png") + " " + Q(dir / "p.pdf") + " 1"));

    // QBuffer reads this array in place, so the array must outlive the device.
    QByteArray plain = ReadFile(dir / "p.pdf");
    QBuffer device(&plain);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    TPdfReader pdf;
    ASSERT_EQ(pdf.Load(&device), TPdfLoadResult::plLoaded);
    EXPECT_EQ(pdf.PageCount(), 3);
    const QImage page = pdf.RenderPage(0, 100, 72).convertToFormat(QImage::Format_RGB32);
    const QImage mupdf = QImage(QString::fromStdString((dir / "m.png").string())).convertToFormat(QImage::Format_RGB32);
    // Equal sizes are required before the loop, which reads both pictures at the same coordinates.
    ASSERT_EQ(page.size(), mupdf.size());
    double diff = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QRgb a = page.pixel(x, y), b = mupdf.pixel(x, y);
            diff += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    // The sum covers three channels per pixel, so this is the mean difference per channel on the 0
    // to 255 scale. A little is allowed because two renderers smooth edges differently.
    EXPECT_LT(diff / (3.0 * page.width() * page.height()), 2.0);
    EXPECT_EQ(pdf.RenderPage(0, 200, 72).width(), page.width() * 2);
    // Three pages have the indexes 0 to 2, so 3 is just past the end and gives a null picture.
    EXPECT_TRUE(pdf.RenderPage(3, 100).isNull());

    // The information entries as MuPDF lists them.
    const QString info = QString::fromUtf8(Output("mutool info " + Q(dir / "p.pdf")));
    const QStringList lines = pdf.InfoLines();
    // Captures the name and the bracketed value: /Title(Three pages) becomes "Title=Three pages",
    // the form InfoLines uses. A value that itself holds a closing bracket would be cut there.
    QRegularExpression entry(QStringLiteral("/(\\w+)\\(([^)]*)\\)"));
    int checked = 0;
    for (auto it = entry.globalMatch(info.section(QStringLiteral("Info object"), 1)); it.hasNext();) {
        const auto m = it.next();
        EXPECT_TRUE(lines.contains(m.captured(1) + QLatin1Char('=') + m.captured(2)))
            << m.captured(0).toStdString() << " in " << lines.join(QLatin1Char('|')).toStdString();
        ++checked;
    }
    // Guards against a changed mutool listing, where no match would mean no comparison.
    EXPECT_GE(checked, 5);

    QByteArray locked = ReadFile(dir / "e.pdf");
    QBuffer lockedDevice(&locked);
    ASSERT_TRUE(lockedDevice.open(QIODevice::ReadOnly));
    // One reader is loaded again and again from the same device without a rewind here, so Load
    // can't depend on a fresh reader or on the device's position. A missing password and a wrong
    // one give different results.
    EXPECT_EQ(pdf.Load(&lockedDevice), TPdfLoadResult::plNeedsPassword);
    EXPECT_EQ(pdf.Load(&lockedDevice, QStringLiteral("wrong")), TPdfLoadResult::plWrongPassword);
    EXPECT_EQ(pdf.Load(&lockedDevice, QStringLiteral("user")), TPdfLoadResult::plLoaded);
    EXPECT_EQ(pdf.PageCount(), 3);
    EXPECT_EQ(pdf.Load(&lockedDevice, QStringLiteral("owner")), TPdfLoadResult::plLoaded);

    QByteArray cut = plain.left(plain.size() / 3);
    QBuffer cutDevice(&cut);
    ASSERT_TRUE(cutDevice.open(QIODevice::ReadOnly));
    const TPdfLoadResult r = pdf.Load(&cutDevice);
    // A PDF keeps its cross-reference data at the end, so the first third lacks it. The reader may
    // refuse the file or recover pages from it; both are accepted, and a page is rendered only
    // when loading did not fail.
    EXPECT_TRUE(r == TPdfLoadResult::plFailed || pdf.RenderPage(0, 100).isNull() || pdf.PageCount() > 0);
    QByteArray junk(5000, 'x');
    QBuffer junkDevice(&junk);
    ASSERT_TRUE(junkDevice.open(QIODevice::ReadOnly));
    EXPECT_EQ(pdf.Load(&junkDevice), TPdfLoadResult::plFailed);
}

TEST(PreviewReaders, PdfZoomAndNavigationTables)
{
    struct Zoom {
        int From, In, Out;
    } zooms[] = {{100, 125, 75}, {700, 800, 600}, {12, 20, 10}, {800, 800, 600}, {10, 20, 10}, {5, 10, 10}};
    // Zooming moves to the next step beyond the current value, even from between steps: 12 goes up
    // to 20 and down to 10. At 800 zooming in stays put, and 5, below the range, gives 10 both
    // ways.
    for (const Zoom& z : zooms) {
        EXPECT_EQ(PdfZoomIn(z.From), z.In) << z.From;
        EXPECT_EQ(PdfZoomOut(z.From), z.Out) << z.From;
    }
    EXPECT_EQ(ClampPdfZoom(5), 10);
    EXPECT_EQ(ClampPdfZoom(1000), 800);
    // The first two flags are set when an earlier page exists and the last two when a later one
    // does, so a single page has none set. The page and the count follow unchanged.
    EXPECT_EQ(PdfNavigateState(1, 1), (TPdfNavigate{false, false, false, false, 1, 1}));
    EXPECT_EQ(PdfNavigateState(1, 3), (TPdfNavigate{false, false, true, true, 1, 3}));
    EXPECT_EQ(PdfNavigateState(3, 3), (TPdfNavigate{true, true, false, false, 3, 3}));
    // Page numbers start at 1 and indexes at 0, so 2 gives 1; page 0 gives 0 as well rather than a
    // negative index.
    EXPECT_EQ(PdfPageIndexOf(0), 0);
    EXPECT_EQ(PdfPageIndexOf(2), 1);
}
