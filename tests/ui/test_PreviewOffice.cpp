// The document and spreadsheet frames in the dispatcher, over found files
// held in memory: a LibreOffice .doc and its encrypted copy, a zip named
// .doc, python3-xlwt workbooks, an agile-encrypted package; and, on demand,
// screenshots of a document, a workbook, an archive folder and a program.
#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include "PreviewFramesSupport.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreviewArchive.h"
#include "preview/ui/uPreviewDocument.h"
#include "preview/ui/uPreviewExe.h"
#include "preview/ui/uPreviewSpreadsheet.h"
#include "preview/ui/uPreview_main.h"
#include "preview/ui/uSafeHtml.h"

namespace {

// Built before main() starts, so the helpers and tests below can use it freely. The paths made
// from it are put in single quotes in the shell commands.
const std::string OfficeFixtures = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/office";

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that depend
// on the content check for that themselves.
QByteArray ReadFile(const std::string& APath)
{
    QFile f(QString::fromStdString(APath));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a shell command and reads the file it was to write. A status other than 0 gives an empty
// array even if a part of the output exists, so a missing tool shows up as empty data. Commands
// joined by && return the status of the first one that fails.
QByteArray RunFor(const std::string& ACommand, const std::string& AOutput)
{
    return std::system(ACommand.c_str()) == 0 ? ReadFile(AOutput) : QByteArray();
}

// The Word fixture, and a copy with the FIB's encryption flag set.
void WordFiles(const TScratchDir& ADir, QByteArray& APlain, QByteArray& ALocked)
{
    // The fixture is unpacked into the scratch folder, so the packed one in the source tree stays
    // as it is.
    APlain = RunFor("xz -dc '" + OfficeFixtures + "/sample.doc.xz' > '" + (ADir / "s.doc").string() + "'",
                 (ADir / "s.doc").string());
    // The two arrays share their data until the first write to ALocked, which makes a copy of its
    // own; APlain keeps the flag clear.
    ALocked = APlain;
    // The FIB begins with the bytes EC A5 and is looked for at multiples of 512, after the first
    // 512 bytes of the file. The limit of 16 bytes keeps the access at 0x0B inside the array, and
    // an empty array never enters the loop. The bytes are compared as unsigned, since 0xEC in a
    // signed char is negative and would never match.
    for (qsizetype o = 512; o + 16 < ALocked.size(); o += 512)
        if (static_cast<unsigned char>(ALocked[o]) == 0xEC && static_cast<unsigned char>(ALocked[o + 1]) == 0xA5) {
            // Sets bit 0 and keeps the other bits of the byte. Only the first FIB found is
            // changed.
            ALocked[o + 0x0B] = static_cast<char>(ALocked[o + 0x0B] | 0x01);
            break;
        }
}

}  // namespace

// Takes one document frame through a readable file, an encrypted one, two that it must turn down,
// and back to the readable one, to show that neither the text nor the password panel of one file
// stays for the next. Then asks the frame directly for thumbnails.
TEST(PreviewOffice, DocumentFrameShowsTextPasswordPanelAndThumbnails)
{
    EnsureApp();
    TScratchDir dir("doc-frame");
    QByteArray plain, locked;
    WordFiles(dir, plain, locked);
    ASSERT_FALSE(plain.isEmpty());
    QByteArray zipped = RunFor("cd '" + dir.Path().string() + "' && echo x > a.txt && zip -q z.zip a.txt",
                            (dir / "z.zip").string());
    // A header of 128 bytes, then 9 blanks and line ends. Byte 14 ends up as 128 + 9 = 137, the
    // length of the whole array, so it must be changed together with the blank text. The cast is
    // there because 137 does not fit into a signed char.
    QByteArray blankWrite(128, '\0');
    blankWrite[0] = 0x31, blankWrite[1] = static_cast<char>(0xBE);
    blankWrite[14] = static_cast<char>(0x80);
    blankWrite += QByteArray("  \r\n\r\n   ", 9);
    blankWrite[14] = static_cast<char>(128 + 9);
    TMemoryFiles files({{"report.doc", plain}, {"locked.doc", locked}, {"package.doc", zipped}, {"blank.wri", blankWrite}});
    TfrPreview_main D(nullptr);
    D.resize(600, 500);
    D.show();
    TDetails shownDetails;
    // Keeps only the latest details, as each report replaces the one before. The title is
    // therefore looked for before the next file is shown.
    D.OnShowDetails = [&](const TDetails& ADetails) { shownDetails = ADetails; };

    auto* doc = ShowPreviewed<TfrPreviewDocument>(D, 0, TPreviewType::ptDocument);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(doc->IsPasswordShown());
    // Ctrl+A selects the whole text, also beside the window's own Ctrl+A
    // (the file list's Select All), which must not take the key.
    {
        // The action lives only in this block. It is taken off the window at the end, so the later
        // checks run without it.
        QAction windowSelectAll(&D);
        windowSelectAll.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
        D.addAction(&windowSelectAll);
        int windowSelections = 0;
        QObject::connect(&windowSelectAll, &QAction::triggered, [&] { ++windowSelections; });
        // Shortcuts work in the active window, and the key goes to the widget with the focus. Both
        // are set first, so that the window's action really competes for the key.
        D.activateWindow();
        doc->reMain->setFocus();
        QTest::keyClick(doc->reMain, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(windowSelections, 0);
        // Only the lengths are compared: the selection separates paragraphs with U+2029 and the
        // plain text with a line feed. Each is one character, so the lengths agree although the
        // strings differ.
        EXPECT_EQ(doc->reMain->textCursor().selectedText().size(), doc->reMain->toPlainText().size());
        doc->reMain->moveCursor(QTextCursor::Start);
        D.removeAction(&windowSelectAll);
    }
    const QString text = doc->reMain->toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Recovered heading\nThe first paragraph"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Ελληνικά текст")));
    bool titled = false;
    for (const TDetail& d : shownDetails)
        titled |= d.Value == "Quarterly Report";
    EXPECT_TRUE(titled);

    doc = ShowPreviewed<TfrPreviewDocument>(D, 1, TPreviewType::ptDocument);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsPasswordShown());
    // isHidden() asks for the panel's own state, whatever its parents do.
    EXPECT_TRUE(doc->pnDocument->isHidden());
    // The readable document was shown just before, so any of its text left behind would be found
    // here.
    EXPECT_TRUE(doc->reMain->toPlainText().isEmpty());
    // A zip named .doc, and a document of blanks: the icon frame.
    EXPECT_EQ(ShowPreviewed<TfrPreviewDocument>(D, 2, TPreviewType::ptDocument), nullptr);
    EXPECT_EQ(ShowPreviewed<TfrPreviewDocument>(D, 3, TPreviewType::ptDocument), nullptr);
    // Back to a document: the panel is gone.
    doc = ShowPreviewed<TfrPreviewDocument>(D, 0, TPreviewType::ptDocument);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(doc->IsPasswordShown());

    // The thumbnails are asked from the frame itself, with a job that names the file by its
    // number, so the file on show does not matter.
    TThumbnailRequest request;
    request.ReceiveType.rtContent = request.ReceiveType.rtDetails = true;
    // "Recovered heading" is 17 characters, the line feed the 18th, and "The first pa" fills the
    // remaining 12. The cut falls inside a word.
    request.CharsCount = 30;
    TThumbnailResult result;
    auto job = TPreviewJob::ForFile(0, false);
    ASSERT_TRUE(doc->GetThumbnail(*job, request, result));
    EXPECT_EQ(result.Text, "Recovered heading\nThe first pa");  // 30 characters
    EXPECT_FALSE(result.Details.empty());
    // A fresh result for each job: text left from the first one would make the check for empty
    // text fail.
    result = TThumbnailResult();
    job = TPreviewJob::ForFile(1, false);
    // An encrypted file counts as a success with the flag set and no text, while the blank
    // document below gives false.
    ASSERT_TRUE(doc->GetThumbnail(*job, request, result));
    EXPECT_TRUE(result.IsPasswordProtected);
    EXPECT_TRUE(result.Text.empty());
    result = TThumbnailResult();
    job = TPreviewJob::ForFile(3, false);
    EXPECT_FALSE(doc->GetThumbnail(*job, request, result));
    D.ClearPreview();
}

// Goes through the sheets of a workbook, the password panel with a wrong and with a remembered
// password, and the thumbnails. The encrypted file is never opened here; the last test in this
// file does that.
TEST(PreviewOffice, SpreadsheetFrameTabsPasswordsAndThumbnails)
{
    EnsureApp();
    TScratchDir dir("sheet-frame");
    // The script takes the output path and, for the second workbook, a further argument 0. The
    // trailing blank separates the path that is added below.
    const std::string make = "/usr/bin/python3 '" + OfficeFixtures + "/make-xls.py' ";
    const QByteArray book = RunFor(make + "'" + (dir / "a.xls").string() + "'", (dir / "a.xls").string());
    const QByteArray emptyFirst = RunFor(make + "'" + (dir / "b.xls").string() + "' 0", (dir / "b.xls").string());
    // What is encrypted is a zip with a text file, not a workbook. That is enough to bring up the
    // panel and refuse passwords, but even "right" would give no sheets to show.
    const QByteArray locked =
        RunFor("cd '" + dir.Path().string() + "' && seq 1 50 > n.txt && zip -q p.zip n.txt && /usr/bin/python3 '" +
                OfficeFixtures + "/encrypt-agile.py' p.zip right e.xlsx",
            (dir / "e.xlsx").string());
    ASSERT_FALSE(book.isEmpty());
    ASSERT_FALSE(locked.isEmpty());
    TMemoryFiles files({{"book.xls", book}, {"first.xls", emptyFirst}, {"locked.xlsx", locked},
                        {"text.xls", QByteArray("plain text, no workbook")}});
    // This is shared by the whole program and outlives a test. It is cleared at the start as well
    // as at the end, because a failed ASSERT leaves a test before its last lines.
    SpreadsheetPassword.clear();
    TfrPreview_main D(nullptr);
    D.resize(700, 500);
    D.show();
    TDetails shownDetails;
    D.OnShowDetails = [&](const TDetails& ADetails) { shownDetails = ADetails; };

    auto* sheet = ShowPreviewed<TfrPreviewSpreadsheet>(D, 0, TPreviewType::ptSpreadsheet);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->tsMain->count(), 3);
    EXPECT_EQ(sheet->tsMain->tabText(0), QStringLiteral("Empty"));
    // Indexes count from 0: the workbook opens at its second tab, not at the empty first one.
    EXPECT_EQ(sheet->tsMain->currentIndex(), 1);
    EXPECT_FALSE(sheet->tsMain->isHidden());
    EXPECT_TRUE(sheet->hvMain->toPlainText().contains(QStringLiteral("Café crème")));
    sheet->ShowSheet(2);
    EXPECT_TRUE(sheet->hvMain->toPlainText().contains(QStringLiteral("note 2")));
    bool named = false;
    for (const TDetail& d : shownDetails)
        named |= d.Value == "Notes";
    EXPECT_TRUE(named);

    // Encrypted: the panel; a wrong password says so and the panel stays.
    sheet = ShowPreviewed<TfrPreviewSpreadsheet>(D, 2, TPreviewType::ptSpreadsheet);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->IsPasswordShown());
    // The first request's text is kept and the later ones are compared with it, so the test does
    // not depend on the wording.
    const QString asked = sheet->lblPassword->text();
    sheet->TryPassword(QStringLiteral("wrong"));
    EXPECT_TRUE(sheet->IsPasswordShown());
    EXPECT_NE(sheet->lblPassword->text(), asked);
    // A remembered wrong password is tried first and refused: the wrong-password text at once.
    SpreadsheetPassword = QStringLiteral("stale");
    sheet = ShowPreviewed<TfrPreviewSpreadsheet>(D, 2, TPreviewType::ptSpreadsheet);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->IsPasswordShown());
    EXPECT_NE(sheet->lblPassword->text(), asked);
    SpreadsheetPassword.clear();

    EXPECT_EQ(ShowPreviewed<TfrPreviewSpreadsheet>(D, 3, TPreviewType::ptSpreadsheet), nullptr);

    // Thumbnails: an empty active sheet gives way to the first sheet with content.
    TThumbnailRequest request;
    request.ReceiveType.rtContent = request.ReceiveType.rtDetails = true;
    TThumbnailResult result;
    // File 1 is the workbook made with the argument 0. The frame last shown makes its thumbnail,
    // although the file itself was never on show.
    auto job = TPreviewJob::ForFile(1, false);
    ASSERT_TRUE(sheet->GetThumbnail(*job, request, result));
    EXPECT_EQ(result.Bitmap.size(), QSize(2 * 114, 2 * 114));
    // The details must name the sheet "Data", which shows that they too describe the sheet with
    // content.
    bool dataSheet = false;
    for (const TDetail& d : result.Details)
        dataSheet |= d.Value == "Data";
    EXPECT_TRUE(dataSheet);
    result = TThumbnailResult();
    job = TPreviewJob::ForFile(2, false);
    ASSERT_TRUE(sheet->GetThumbnail(*job, request, result));
    EXPECT_TRUE(result.IsPasswordProtected);
    D.ClearPreview();
}

TEST(PreviewOffice, Screenshots)
{
    // The variable names an existing folder for the pictures; without it the test is skipped.
    const char* dirName = std::getenv("VELMORA_OFFICE_SCREENSHOTS");
    if (!dirName)
        GTEST_SKIP() << "VELMORA_OFFICE_SCREENSHOTS not set";
    EnsureApp();
    TScratchDir dir("office-shots");
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + OfficeFixtures + "/make-packages.py' '" + dir.Path().string() + "'").c_str()), 0);
    // An archive with folders, and a program (its card is the list thumbnail).
    std::system(("cd '" + dir.Path().string() + "' && mkdir -p tree/docs/reports && cp sample.docx picture.png tree/docs/ && "
                 "echo one >tree/docs/reports/r1.txt && cd tree && zip -qr ../project.zip . && "
                 "bash " VELMORA_SOURCE_DIR "/tests/scripts/support/make_pe.sh '" + dir.Path().string() + "/pe' >/dev/null 2>&1")
                    .c_str());
    TMemoryFiles files({{"report.docx", ReadFile((dir / "sample.docx").string())},
                        {"book.xlsx", ReadFile((dir / "book.xlsx").string())},
                        {"project.zip", ReadFile((dir / "project.zip").string())},
                        {"app.exe", ReadFile((dir / "pe" / "app.exe").string())}});
    TfrPreview panel(nullptr);
    panel.resize(640, 480);
    panel.show();
    TfrPreview_main& D = *panel.frPreview_main;
    ASSERT_NE(ShowPreviewed<TfrPreviewDocument>(D, 0, TPreviewType::ptDocument), nullptr);
    Wait(50);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/docx-page.png")));
    ASSERT_NE(ShowPreviewed<TfrPreviewSpreadsheet>(D, 1, TPreviewType::ptSpreadsheet), nullptr);
    Wait(50);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/workbook-tabs.png")));
    auto* archive = ShowPreviewed<TfrPreviewArchive>(D, 2, TPreviewType::ptArchive);
    ASSERT_NE(archive, nullptr);
    archive->ChangeViewStyle(1);
    archive->OpenRow(0);  // docs
    Wait(50);
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/archive-details.png")));
    auto* program = ShowPreviewed<TfrPreviewExe>(D, 3, TPreviewType::ptExe);
    ASSERT_NE(program, nullptr);
    // The program's card is not part of the panel, so it is fetched as a thumbnail and saved by
    // itself, three times as large in both directions to be easier to look at.
    TThumbnailRequest request;
    request.ReceiveType.rtContent = true;
    TThumbnailResult card;
    auto job = TPreviewJob::ForFile(3, false);
    ASSERT_TRUE(program->GetThumbnail(*job, request, card));
    EXPECT_TRUE(card.Bitmap.scaled(card.Bitmap.size() * 3).save(QString::fromUtf8(dirName) + QStringLiteral("/program-card.png")));
    EXPECT_TRUE(panel.grab().save(QString::fromUtf8(dirName) + QStringLiteral("/program.png")));
    D.ClearPreview();
}

// Encrypts a real workbook with the password "right" and offers it twice under two names. The
// first copy needs the password given, the second must open with the remembered one. The
// unencrypted original then serves to check the thumbnail and the picture.
TEST(PreviewOffice, SpreadsheetPasswordOpensTheWorkbookAndIsTriedFirstNextTime)
{
    EnsureApp();
    TScratchDir dir("sheet-password");
    // The second command encrypts what the first one made, hence the &&. If either fails the test
    // ends here.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + OfficeFixtures + "/make-packages.py' '" + dir.Path().string() +
                           "' && /usr/bin/python3 '" + OfficeFixtures + "/encrypt-agile.py' '" +
                           (dir / "book.xlsx").string() + "' right '" + (dir / "locked.xlsx").string() + "'")
                              .c_str()),
              0);
    const QByteArray locked = ReadFile((dir / "locked.xlsx").string());
    TMemoryFiles files({{"locked.xlsx", locked}, {"again.xlsx", locked}, {"book.xlsx", ReadFile((dir / "book.xlsx").string())}});
    SpreadsheetPassword.clear();
    TfrPreview_main D(nullptr);
    D.resize(700, 500);
    D.show();
    auto* sheet = ShowPreviewed<TfrPreviewSpreadsheet>(D, 0, TPreviewType::ptSpreadsheet);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->IsPasswordShown());
    // A refused password must leave the frame able to take the right one afterwards.
    sheet->TryPassword(QStringLiteral("wrong"));
    EXPECT_TRUE(sheet->IsPasswordShown());
    // The variable is set here because no dialog is run. TryPassword gets the same value, and the
    // second copy below depends on the variable.
    SpreadsheetPassword = QStringLiteral("right");  // what the dialog's OK stores
    sheet->TryPassword(SpreadsheetPassword);
    EXPECT_FALSE(sheet->IsPasswordShown());
    EXPECT_EQ(sheet->tsMain->count(), 3);
    EXPECT_EQ(sheet->tsMain->currentIndex(), 1);
    EXPECT_TRUE(sheet->hvMain->toPlainText().contains(QStringLiteral("Café crème")));
    // The next encrypted workbook opens with it, without the panel.
    sheet = ShowPreviewed<TfrPreviewSpreadsheet>(D, 1, TPreviewType::ptSpreadsheet);
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->IsPasswordShown());
    EXPECT_EQ(sheet->tsMain->count(), 3);
    // The picture of the Data sheet is served from memory under its name.
    sheet = ShowPreviewed<TfrPreviewSpreadsheet>(D, 2, TPreviewType::ptSpreadsheet);
    ASSERT_NE(sheet, nullptr);
    // Its thumbnail keeps each cell to one line: the yellow cell is one
    // text line high, not a column of wrapped characters.
    {
        TThumbnailRequest request;
        request.ReceiveType.rtContent = true;
        TThumbnailResult result;
        auto job = TPreviewJob::ForFile(2, false);
        ASSERT_TRUE(sheet->GetThumbnail(*job, request, result));
        // Walks down one column of pixels, 4 from the left, and counts those that are exactly
        // yellow. The limit is two text lines and 8 pixels: with a line height of 17 that makes
        // 42. A cell wrapped into several lines would exceed it, and the check above 0 makes sure
        // that the cell was met at all.
        int yellow = 0;
        for (int y = 0; y < result.Bitmap.height(); ++y)
            yellow += result.Bitmap.pixelColor(4, y) == QColor(0xFF, 0xFF, 0x00) ? 1 : 0;
        EXPECT_GT(yellow, 0);
        EXPECT_LT(yellow, 2 * QFontMetrics(QFont("Arial")).height() + 8);
    }
    int served = 0;
    // Set after the workbook is on show, so requests made while opening are not counted. Adding
    // the bool counts 1 for each one served.
    sheet->hvMain->SafeDocument()->OnResourceRequest = [&](int, const QUrl&, bool AServed) { served += AServed; };
    // Leaves the sheet and comes back to it, so that its content is set again and the picture
    // asked for anew.
    sheet->ShowSheet(2);
    sheet->ShowSheet(1);
    // Returns as soon as a picture was served and gives up after 2 seconds; the check below then
    // reports the failure.
    WaitFor([&] { return served > 0; }, 2000);
    EXPECT_GT(served, 0);
    // The callback refers to the local counter, which is destroyed before D and its frame. It is
    // removed so that no late request writes to a variable that is gone.
    sheet->hvMain->SafeDocument()->OnResourceRequest = nullptr;
    // Leaves no password behind for tests that run later in the same process.
    SpreadsheetPassword.clear();
    D.ClearPreview();
}
