// The mail and contact frames in the dispatcher, over messages, mailboxes,
// The Bat! files and contact files made by the generator scripts (Python's
// email and mailbox modules, python3-vobject) held in memory.
#include <chrono>

#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTcpServer>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "PreviewFramesSupport.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "preview/MailTestSupport.h"
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreviewContact.h"
#include "preview/ui/uPreviewMail.h"
#include "preview/ui/uPreview_main.h"
#include "preview/ui/uSafeHtml.h"

namespace {

// Copies a generated file from disk. The QByteArray constructor with a pointer and a size makes a
// deep copy, so the result stays valid after the local b is gone.
QByteArray FileBytes(const std::string& APath)
{
    // The bytes are of another type than char, hence the cast below. The explicit size keeps zero
    // bytes inside the file from cutting it short.
    const auto b = MailTest::ReadFileBytes(APath);
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

// Asks the dispatcher for the thumbnail of file AFile, always with the same three numbers, and
// passes on its yes or no. What the call writes to the two flags is dropped, so callers learn only
// whether a thumbnail was made.
bool Thumbnail(TfrPreview_main& D, int AFile)
{
    bool aborting = false, byPreview = false;
    return D.GetThumbnail(AFile, aborting, byPreview, 100, 70, 90);
}

}  // namespace

// Opens five files in turn through one dispatcher: a mailbox of six messages, a single message, an
// index, a message base and a large file that is no mailbox. The list and the status bar must show
// for the mailbox and be gone for the single message shown right after it, so state left over from
// the previous file is caught too.
TEST(PreviewMailFrame, MailboxListsLastFirstAndSingleMessageShowsNoList)
{
    EnsureApp();
    TScratchDir dir("mailui");
    const std::string f = dir.Path().string();
    // Without the generators' output there is nothing to check, so a script that cannot run skips
    // the test and does not fail it.
    if (!MailTest::Generate("make_mbox.py", f + "/mbox") || !MailTest::Generate("make_messages.py", f + "/eml") ||
        !MailTest::Generate("make_thebat.py", f + "/bat"))
        VELMORA_SKIP_MISSING() << "needs /usr/bin/python3 and git";
    // A 1 MiB extensionless file that is no mailbox.
    QByteArray notMailbox(1 << 20, 'x');
    // The position in this list is the file number used by ShowPreviewed, by Thumbnail and by the
    // read counter below: "Inbox" is 0, "notes" is 4. A file put in between shifts them all.
    TMemoryFiles files({{"Inbox", FileBytes(f + "/mbox/python")},
                        {"plain.eml", FileBytes(f + "/eml/plain.eml")},
                        {"fields.tbn", FileBytes(f + "/bat/fields.tbn")},
                        {"base.tbb", FileBytes(f + "/bat/base.tbb")},
                        {"notes", notMailbox}});
    std::int64_t bytesRead = 0;
    // The present handler is copied before it is replaced. Calling PreviewLink.OnGetFileData from
    // inside the wrapper would make it call itself without end.
    auto inner = PreviewLink.OnGetFileData;
    PreviewLink.OnGetFileData = [&](TByteDynArray& R, std::int32_t N, std::int64_t S, std::int64_t Z) {
        inner(R, N, S, Z);
        // Counted after the inner handler has run, so the sum is what was delivered for file 4 and
        // not what was asked for.
        if (N == 4)
            bytesRead += static_cast<std::int64_t>(R.size());
    };
    // Declared after the counter and the inner handler, so it is destroyed before them: the
    // wrapper refers to both.
    TfrPreview_main D(nullptr);
    D.resize(700, 600);
    // isVisible() is true only when every parent is shown as well, so the visibility checks below
    // need the window shown.
    D.show();

    auto* mail = ShowPreviewed<TfrPreviewMail>(D, 0, TPreviewType::ptMail);
    ASSERT_NE(mail, nullptr);
    // Ends the test on a mismatch, like the row count below, because rows up to 5 are then taken
    // by index.
    ASSERT_EQ(mail->Mails().size(), 6u);
    EXPECT_TRUE(mail->lvHeaders->isVisible());
    EXPECT_TRUE(mail->sbMain->isVisible());
    ASSERT_EQ(mail->lvHeaders->topLevelItemCount(), 6);
    // The rows run backwards through the mailbox: row 0 is message 5 ("last one") and row 5 is the
    // message with the subject "first". ShownMail() gives the index of the message, not the row,
    // while the status text counts rows from 1. Row 0 therefore goes with ShownMail() 5 and
    // "Message 1".
    EXPECT_EQ(mail->lvHeaders->topLevelItem(0)->text(3), QStringLiteral("last one"));
    EXPECT_TRUE(mail->lvHeaders->topLevelItem(0)->isSelected());
    EXPECT_EQ(mail->ShownMail(), 5);
    EXPECT_EQ(mail->edSubject->text(), QStringLiteral("last one"));
    EXPECT_TRUE(mail->lblStatus->text().startsWith(QStringLiteral("Message 1    of 6")));
    EXPECT_FALSE(mail->lvHeaders->topLevelItem(1)->icon(0).isNull());  // the one with an attachment
    EXPECT_TRUE(mail->lvHeaders->topLevelItem(0)->icon(0).isNull());
    // Choosing a row fills the header fields, the status text and the body at once: the checks
    // follow with no turn of the event loop in between.
    mail->lvHeaders->setCurrentItem(mail->lvHeaders->topLevelItem(5));
    EXPECT_EQ(mail->edSubject->text(), QStringLiteral("first"));
    EXPECT_TRUE(mail->lblStatus->text().startsWith(QStringLiteral("Message 6    of 6")));
    EXPECT_TRUE(mail->reMain->toPlainText().contains(QStringLiteral("From here and From there")));

    mail = ShowPreviewed<TfrPreviewMail>(D, 1, TPreviewType::ptMail);
    ASSERT_NE(mail, nullptr);
    EXPECT_FALSE(mail->lvHeaders->isVisible());
    EXPECT_FALSE(mail->sbMain->isVisible());
    EXPECT_EQ(mail->edFrom->text(), QStringLiteral("Anna Müller <anna@example.org>"));
    // The body panel is a stack of views: a plain text message puts reMain on top, an HTML message
    // puts hvMain there (see the next test).
    EXPECT_EQ(mail->pnBody->currentWidget(), mail->reMain);

    // An index: its list and headers, the label in place of a body.
    mail = ShowPreviewed<TfrPreviewMail>(D, 2, TPreviewType::ptMail);
    ASSERT_NE(mail, nullptr);
    EXPECT_TRUE(mail->lvHeaders->isVisible());
    EXPECT_TRUE(mail->lblNoText->isVisible());
    EXPECT_FALSE(mail->pnBody->isVisible());
    EXPECT_FALSE(mail->lvAttach->isVisible());

    ASSERT_NE(ShowPreviewed<TfrPreviewMail>(D, 3, TPreviewType::ptMail), nullptr);
    // No mailbox: the icon frame, after reading only the first bytes.
    EXPECT_EQ(ShowPreviewed<TfrPreviewMail>(D, 4, TPreviewType::ptMail), nullptr);
    // 0x20000 is 131072 bytes, an eighth of the 1 MiB file. The sum covers each read of file 4
    // since the wrapper was set, so several small reads that add up to more fail as well.
    EXPECT_LE(bytesRead, 0x20000);

    // The index's thumbnail is its last record's, which points past the end.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Thumbnail(D, i), i != 2) << i;
    // Starts again from zero, so the thumbnail's reads are held to the same limit by themselves,
    // without those of the preview.
    bytesRead = 0;
    EXPECT_FALSE(Thumbnail(D, 4));
    EXPECT_LE(bytesRead, 0x20000);
    D.ClearPreview();
}

// Shows an HTML message with five pictures, one carried by the message itself, and checks from two
// sides that nothing else is fetched: the document's own report of the requests it served, and a
// local server that counts connections.
TEST(PreviewMailFrame, HtmlBodyShowsItsCidPictureAndLoadsNothingElse)
{
    EnsureApp();
    QTcpServer listener;
    // Without a port given, the system picks a free one. It is known only once the server listens,
    // so this comes before the message is put together.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++connections; });
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    // The PNG is written into memory. The buffer must be open for writing before save(), which
    // otherwise fails.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const QByteArray port = QByteArray::number(listener.serverPort());
    // The picture part has no Content-ID: its name pic1 stands only in X-Attachment-Id. The other
    // sources are a local file (with a line break inside the tag), the counting server, a relative
    // name and a cid that no part carries. The blank line after each group of headers is needed,
    // as it separates them from the content.
    const QByteArray msg =
        "From: a@example.org\nTo: b@example.org\nSubject: pictures\nMIME-Version: 1.0\n"
        "Content-Type: multipart/related; boundary=R\n\n--R\nContent-Type: text/html; charset=utf-8\n\n"
        "<html><body><p>inline:</p><img src=\"cid:pic1\"><img\nsrc=\"file:///etc/passwd\">"
        "<img src=\"http://127.0.0.1:" + port + "/x.png\"><img src=\"relative.png\"><img src=\"cid:nomatch\">"
        "</body></html>\n--R\nContent-Type: image/png; name=a.png\nContent-Transfer-Encoding: base64\n"
        "X-Attachment-Id: pic1\nContent-Disposition: inline; filename=a.png\n\n" + png.toBase64() + "\n--R--\n";
    TMemoryFiles files({{"pictures.eml", msg}});
    TfrPreview_main D(nullptr);
    D.resize(600, 500);
    D.show();
    // The frame is fetched before anything is shown, so that the callback is in place when the
    // document makes its first request. The ASSERT_EQ below makes sure that the message is then
    // shown in this same frame; in another one, the lists would stay empty.
    auto* frame = dynamic_cast<TfrPreviewMail*>(D.KindFrame(TPreviewType::ptMail));
    ASSERT_NE(frame, nullptr);
    QStringList served, refused;
    frame->hvMain->SafeDocument()->OnResourceRequest = [&](int, const QUrl& AName, bool AServed) {
        (AServed ? served : refused) << AName.toString();
    };
    ASSERT_EQ(ShowPreviewed<TfrPreviewMail>(D, 0, TPreviewType::ptMail), frame);
    Wait(100);
    EXPECT_EQ(frame->pnBody->currentWidget(), frame->hvMain);
    EXPECT_TRUE(frame->hvMain->toPlainText().contains(QStringLiteral("inline:")));
    // Asks the document itself for the picture. A resource it does not have gives a null image of
    // size 0x0, so the size 2x2 proves that the attachment was found and decoded.
    const QVariant image = frame->hvMain->SafeDocument()->resource(QTextDocument::ImageResource, QUrl("cid:pic1"));
    EXPECT_EQ(image.value<QImage>().size(), QSize(2, 2));
    // "cid:nomatch" takes the attachment by its running number (the second
    // picture asked for, and there is no second attachment).
    EXPECT_TRUE(served.contains(QStringLiteral("cid:pic1")));
    // Looks at each served address, so one served file:, http: or relative name is enough to fail.
    for (const QString& s : served)
        EXPECT_TRUE(s.startsWith(QStringLiteral("cid:"))) << s.toStdString();
    EXPECT_TRUE(frame->lvAttach->isVisible());
    // A picture shown inside the text is still listed as an attachment.
    EXPECT_EQ(frame->lvAttach->count(), 1);
    // The server reports a connection through the event loop. Without letting it run here, the
    // count could be 0 although a connection had been made.
    Wait(200);
    EXPECT_EQ(connections, 0);
    D.ClearPreview();
}

// Holds the showing and the thumbnail of a message with far too many pictures to a time limit, and
// checks that the picture is still decoded and that the number of pictures laid out is exactly the
// cap.
TEST(PreviewMailFrame, ThousandsOfPicturesAreCappedAndEachDecodedOnce)
{
    EnsureApp();
    QImage picture(3, 3, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    // 40 000 picture tags, half of them naming one picture of a message of
    // some MiB: laid out whole, or each decoded (every decoding parses the
    // message again), they hold the window for minutes.
    QByteArray html = "<html><body>";
    // Each turn adds two tags: turn 0 adds "cid:pic" and "cid:other0", the last one "cid:pic" and
    // "cid:other19999". The first name repeats 20000 times and the others differ each time, so
    // remembering found pictures by name is not enough to keep this fast.
    for (int i = 0; i < 20000; ++i)
        html += "<img src=\"cid:pic\"><img src=\"cid:other" + QByteArray::number(i) + "\">";
    html += "</body></html>";
    // The last part carries 4 MiB of base64 text, 4194304 characters that decode to 3145728 bytes.
    // It makes each parsing of the message costly, so parsing it once per picture would break the
    // time limit.
    const QByteArray msg = "From: a@example.org\nSubject: many\nMIME-Version: 1.0\n"
                           "Content-Type: multipart/related; boundary=R\n\n--R\nContent-Type: text/html\n\n" + html +
                           "\n--R\nContent-Type: image/png; name=a.png\nContent-Transfer-Encoding: base64\n"
                           "Content-ID: <pic>\nContent-Disposition: inline; filename=a.png\n\n" + png.toBase64() +
                           "\n--R\nContent-Type: application/octet-stream; name=big.bin\n"
                           "Content-Transfer-Encoding: base64\n\n" + QByteArray(4 << 20, 'A') + "\n--R--\n";
    TMemoryFiles files({{"many.eml", msg}});
    TfrPreview_main D(nullptr);
    D.resize(600, 500);
    D.show();
    // A steady clock, as a change of the system time must not alter the measured span.
    const auto start = std::chrono::steady_clock::now();
    auto* frame = ShowPreviewed<TfrPreviewMail>(D, 0, TPreviewType::ptMail);
    ASSERT_NE(frame, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The picture asked for 20000 times must still be there at its full size: a cap that dropped
    // all pictures would be quick as well.
    const QVariant image = frame->hvMain->SafeDocument()->resource(QTextDocument::ImageResource, QUrl("cid:pic"));
    EXPECT_EQ(image.value<QImage>().size(), QSize(3, 3));
    // Each picture in a text document stands as one object replacement character in its plain
    // text, so counting them gives the pictures laid out. The check is for equality: fewer than
    // the cap fails too.
    EXPECT_EQ(frame->hvMain->toPlainText().count(QChar::ObjectReplacementCharacter),
              TfrPreviewMail::MaxMailHtmlPictures);
    // The thumbnail is made with the preview cleared and has a time limit of its own.
    D.ClearPreview();
    const auto thumbnail = std::chrono::steady_clock::now();
    EXPECT_TRUE(Thumbnail(D, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - thumbnail, std::chrono::seconds(20));
}

// Asks for the thumbnail alone, without showing the message first, so the time measured is that of
// the thumbnail path from reading the file to the drawing.
TEST(PreviewMailFrame, TheThumbnailOfAHugeHtmlBodyIsDrawnQuickly)
{
    EnsureApp();
    // 30 MiB of paragraphs: the thumbnail shows a few lines of them (laid
    // out whole they took 3.7 s here, 0.7 s from their start).
    QByteArray html = "<html><body><p>first words of the body</p>";
    // One paragraph is 78 bytes, so filling 30 MiB (31457280 bytes) takes some 403000 of them.
    const QByteArray paragraph = "<p>" + QByteArray(60, 'w') + " more text</p>\n";
    while (html.size() < (30 << 20))
        html += paragraph;
    html += "</body></html>";
    const QByteArray msg = "From: a@example.org\nSubject: huge\nMIME-Version: 1.0\n"
                           "Content-Type: text/html; charset=utf-8\n\n" + html + "\n";
    TMemoryFiles files({{"huge.eml", msg}});
    TfrPreview_main D(nullptr);
    D.resize(600, 500);
    D.show();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Thumbnail(D, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(PreviewMailFrame, SaveAllStopsAtTheFirstCancelAndNamesAreCleaned)
{
    EnsureApp();
    TScratchDir dir("mailsave");
    const std::string f = dir.Path().string();
    if (!MailTest::Generate("make_messages.py", f))
        VELMORA_SKIP_MISSING() << "needs /usr/bin/python3";
    TMemoryFiles files({{"attach.eml", FileBytes(f + "/attach.eml")}});
    TfrPreview_main D(nullptr);
    D.resize(600, 500);
    D.show();
    auto* mail = ShowPreviewed<TfrPreviewMail>(D, 0, TPreviewType::ptMail);
    ASSERT_NE(mail, nullptr);
    // Three attachments are needed: the cancel comes at the second, and the third shows whether
    // saving went on after it.
    ASSERT_EQ(mail->lvAttach->count(), 3);
    bool enabled = false;
    // Starts as false and is set only by the dispatcher's report, so the later check shows that
    // choosing an attachment enables saving.
    D.OnMailSaveAttachEnabled = [&](bool E) { enabled = E; };
    QStringList offered;
    int answer = 0;
    const QString out = QString::fromStdString(f) + QStringLiteral("/out");
    // The files are written for real, so the folder must exist. It lies inside the scratch folder.
    QDir().mkpath(out);
    // The first call accepts the name offered, the second cancels, and a third would accept again.
    // Going on after the cancel would thus show up both as a third name in the list and as a
    // second file in the folder.
    mail->OnChooseSaveName = [&](const QString& ASuggested) {
        offered << ASuggested;
        return ++answer == 2 ? QString() : out + QLatin1Char('/') + ASuggested;
    };
    D.MailSaveAllAttach();
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0], QStringLiteral("данные отчёт.bin"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("данные отчёт.bin")});
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/данные отчёт.bin")).size(), 1024);

    // A name with a path and a control character (written by Python's
    // email package as given) offers its cleaned base name.
    mail->lvAttach->setCurrentRow(2);
    EXPECT_TRUE(enabled);
    // Both start over, so that the list holds only the name offered by the single save below.
    answer = 0;
    offered.clear();
    D.MailSaveAttach();
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0], QStringLiteral("evil_name.sh"));
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/evil_name.sh")));
    // Folders are cut off at slashes and at backslashes alike. Both dots of ".." are replaced, so
    // it no longer names the parent folder. Each control character becomes one underscore: "a",
    // 0x01, 0x1f, "b" gives "a__b". An empty name becomes "_". The literal is split before "b"
    // because b is a hexadecimal digit and would be read as part of the \x1f escape.
    struct Case {
        const char* In;
        const char* Out;
    } cases[] = {{"../../x.txt", "x.txt"}, {"C:\\Users\\a\\b.doc", "b.doc"}, {"..", "__"}, {"a\x01\x1f" "b", "a__b"},
                 {"", "_"}};
    for (const Case& c : cases)
        EXPECT_EQ(TfrPreviewMail::SaveNameOfAttachment(c.In), QString::fromUtf8(c.Out)) << c.In;
    D.ClearPreview();
}

// Shows a file of three contacts, one of a single contact, an XML contact and a broken one, then
// asks for the thumbnail of each. The broken one must give neither a preview nor a thumbnail.
TEST(PreviewMailFrame, ContactsShowListPictureAndThumbnails)
{
    EnsureApp();
    TScratchDir dir("contactui");
    const std::string f = dir.Path().string();
    if (!MailTest::Generate("make_vcards.py", f))
        VELMORA_SKIP_MISSING() << "needs /usr/bin/python3 with vobject (package python3-vobject)";
    const QByteArray xml = "<?xml version=\"1.0\"?><c:contact xmlns:c=\"http://schemas.microsoft.com/Contact\">"
                           "<c:NameCollection><c:Name><c:FormattedName>Xml Person</c:FormattedName></c:Name>"
                           "</c:NameCollection><c:PhotoCollection><c:Photo><c:Url>/etc/passwd</c:Url></c:Photo>"
                           "</c:PhotoCollection></c:contact>";
    TMemoryFiles files({{"three.vcf", FileBytes(f + "/three.vcf")},
                        {"one.vcard", FileBytes(f + "/one.vcf")},
                        {"p.contact", xml},
                        {"bad.contact", "<c:contact><broken"}});
    TfrPreview_main D(nullptr);
    D.resize(600, 500);
    D.show();
    // -1 tells "never reported" from a reported count of 0. The handler is set before the first
    // file is shown, as the count arrives during the showing.
    int counted = -1;
    D.OnContactSetCount = [&](int N) { counted = N; };
    auto* c = ShowPreviewed<TfrPreviewContact>(D, 0, TPreviewType::ptContact);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(counted, 3);
    EXPECT_TRUE(c->lvHeaders->isVisible());
    EXPECT_TRUE(c->sbMain->isVisible());
    EXPECT_EQ(c->lblHeader->text(), QStringLiteral("Jürgen Weiß"));
    // The first contact brings a picture of its own; the second, chosen below, has none and falls
    // back to the built-in one.
    EXPECT_FALSE(c->ShowsBuiltInPicture());
    EXPECT_TRUE(c->lblStatus->text().startsWith(QStringLiteral("Contact 1    of 3")));
    EXPECT_TRUE(c->reMain->toPlainText().contains(QStringLiteral("Hauptstraße 5")));
    c->lvHeaders->setCurrentRow(1);
    EXPECT_EQ(c->lblHeader->text(), QStringLiteral("Анна Каренина"));
    EXPECT_TRUE(c->ShowsBuiltInPicture());

    // A single contact, shown after the file of three, must take the list and the status bar away
    // again.
    c = ShowPreviewed<TfrPreviewContact>(D, 1, TPreviewType::ptContact);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->lvHeaders->isVisible());
    EXPECT_FALSE(c->sbMain->isVisible());
    // A picture path in the file gives the built-in picture: nothing opened.
    c = ShowPreviewed<TfrPreviewContact>(D, 2, TPreviewType::ptContact);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->lblHeader->text(), QStringLiteral("Xml Person"));
    EXPECT_TRUE(c->ShowsBuiltInPicture());
    EXPECT_EQ(ShowPreviewed<TfrPreviewContact>(D, 3, TPreviewType::ptContact), nullptr);

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Thumbnail(D, i)) << i;
    EXPECT_FALSE(Thumbnail(D, 3));
    // Set and read back through the dispatcher while no contact is on show: the last file opened
    // was the broken one.
    D.ContactSetHeadersHeight(90);
    EXPECT_EQ(D.ContactGetHeadersHeight(), 90);
    D.ClearPreview();
}

// With VELMORA_PREVIEW_MAIL_SCREENSHOTS=DIR: the preview panel with a
// mailbox and an HTML message with its inline picture and attachments, and
// a contact with its picture and groups, saved into DIR (to look at).
TEST(PreviewMailFrame, Screenshots)
{
    // The variable is both the switch and the target folder. Nothing here creates the folder; if
    // it does not exist, saving the pictures fails and so does the test.
    const char* dirName = std::getenv("VELMORA_PREVIEW_MAIL_SCREENSHOTS");
    if (!dirName)
        GTEST_SKIP() << "VELMORA_PREVIEW_MAIL_SCREENSHOTS not set";
    EnsureApp();
    TScratchDir dir("mailshots");
    const std::string f = dir.Path().string();
    // Missing tools fail the test here instead of skipping it, as it runs only when asked for.
    ASSERT_TRUE(MailTest::Generate("make_vcards.py", f + "/vc"));
    ASSERT_TRUE(MailTest::Shell("convert -size 120x60 gradient:orange-purple " + MailTest::Q(f + "/pic.png")));
    const QByteArray png = FileBytes(f + "/pic.png");
    QByteArray box;
    // Four plain messages come first and the HTML one is added last: a mailbox opens at its last
    // message, so the HTML one is in the picture without a row being chosen.
    for (int i = 1; i <= 4; ++i)
        box += "From x Mon Jan  1 00:00:00 2024\nFrom: Sender " + QByteArray::number(i) +
               " <s@example.org>\nTo: Team <team@example.org>\nSubject: Weekly report " + QByteArray::number(i) +
               "\n\nplain body " + QByteArray::number(i) + "\n\n";
    box += "From x Mon Jan  1 00:00:00 2024\nFrom: Anna <anna@example.org>\nTo: Bob <bob@example.org>\n"
           "Subject: Photos from the trip\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=M\n\n"
           "--M\nContent-Type: text/html; charset=utf-8\n\n<html><body><h2>Hello Bob</h2><p>Here is the picture:</p>"
           "<img src=\"cid:pic\"><p>See the attached files too.</p></body></html>\n"
           "--M\nContent-Type: image/png; name=trip.png\nContent-ID: <pic>\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: inline; filename=trip.png\n\n" + png.toBase64() + "\n"
           "--M\nContent-Type: application/pdf; name=report.pdf\nContent-Transfer-Encoding: base64\n"
           "Content-Disposition: attachment; filename=report.pdf\n\nJVBERi0=\n"
           "--M\nContent-Type: text/plain; name=notes.txt\nContent-Disposition: attachment; filename=notes.txt\n\nhi\n"
           "--M--\n";
    TMemoryFiles files({{"Inbox", box}, {"three.vcf", FileBytes(f + "/vc/three.vcf")}});
    // The whole panel is built, not the dispatcher alone, so that the pictures show what surrounds
    // the frame. D refers to the dispatcher inside it and is valid as long as the panel.
    TfrPreview panel(nullptr);
    panel.resize(760, 560);
    panel.show();
    TfrPreview_main& D = *panel.frPreview_main;
    ASSERT_NE(ShowPreviewed<TfrPreviewMail>(D, 0, TPreviewType::ptMail), nullptr);
    // Lets the event loop run, so that pending layout and painting are done before the panel is
    // grabbed.
    Wait(100);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/mailbox-html.png")));
    ASSERT_NE(ShowPreviewed<TfrPreviewContact>(D, 1, TPreviewType::ptContact), nullptr);
    Wait(100);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/contact.png")));
    D.ClearPreview();
}
