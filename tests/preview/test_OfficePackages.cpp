// Package documents and workbooks made by python3-docx, python3-odf and
// python3-openpyxl: their text and summary read as the peers (python3-docx
// itself, odt2txt) read them, the workbook's sheets, cells, merges,
// styles and picture, the same workbook encrypted the agile way.
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "preview/uDocumentText.h"
#include "preview/uSpreadsheet.h"

using namespace DiskToolsTest;

namespace {

// The generator scripts are run from the source tree, but the paths they are given to write to lie
// in the scratch directory of TPackages.
const std::string OfficeFixtures = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/office";

// Each test makes its own TPackages, so the generator runs anew for each and no test depends on
// files another one changed. A constructor cannot return a result, so the outcome is left in Ok,
// which a test has to assert before it reads a file.
class TPackages {
public:
    TPackages()
    {
        // FDir has a default initializer and so exists before this body runs, although it is
        // declared after Ok. The script's stderr is dropped, so Ok is the only sign of a failure.
        Ok = Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/make-packages.py") + " " + Q(FDir.Path().string()) +
                   " 2>/dev/null");
    }
    std::string Path(const std::string& AName) const { return (FDir / AName).string(); }
    std::vector<std::uint8_t> Bytes(const std::string& AName) const { return ReadFileBytes(Path(AName)); }
    bool Ok = false;

private:
    TScratchDir FDir{"office-packages"};
};

// The characters of a text that are not blanks or heading rulers, in order.
std::string Visible(const std::string& AText)
{
    std::string out;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);) {
        // Only a line made wholly of "=" is dropped: "=====" goes, while "a = b" stays and ends up
        // as "a=b".
        if (!line.empty() && line.find_first_not_of("=") == std::string::npos)
            continue;  // odt2txt's underline of a heading
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, fail
        // the comparison and vanish. The limit also drops tabs, carriage returns and other control
        // characters.
        for (const char c : line)
            if (static_cast<unsigned char>(c) > 0x20)
                out += c;
    }
    return out;
}

// Takes the bytes through the whole chain: parser by extension, signature check, load, clean,
// join. The checks are EXPECT because gtest's ASSERT macros need a function returning void, so a
// failed load is reported and the function still returns a text.
std::string Loaded(const std::string& AExtension, const std::vector<std::uint8_t>& ABytes,
                   TDocumentContent* AContent = nullptr)
{
    TDocumentContent content;
    const TDocumentParser parser = DocumentParserOfExtension(AExtension);
    EXPECT_TRUE(DocumentSignatureMatches(parser, ABytes.data(), ABytes.size()));
    EXPECT_EQ(LoadDocument(parser, ABytes.data(), ABytes.size(), content), TDocumentLoad::dlLoaded) << AExtension;
    // Cleaning works on a copy, so a caller that passes AContent receives the lines as the loader
    // left them.
    std::vector<std::string> lines = content.Lines;
    CleanDocumentLines(lines);
    if (AContent)
        *AContent = content;
    return JoinDocumentLines(lines);
}

}  // namespace

TEST(OfficePackages, WordXmlTextAndSummaryAsPythonDocxReadsThem)
{
    TPackages p;
    ASSERT_TRUE(p.Ok) << "make-packages.py failed (python3-docx, python3-odf, python3-openpyxl, python3-pil)";
    TDocumentContent content;
    const std::string text = Loaded("docx", p.Bytes("sample.docx"), &content);
    // python3-docx's own reading: the body's paragraphs and the table's cells in order.
    const std::string peer = Capture("/usr/bin/python3 -c \"import docx,sys\nd=docx.Document(sys.argv[1])\n"
                                     "for b in d.element.body.iter():\n"
                                     "  if b.tag.endswith('}t') and b.text: print(b.text)\" " +
                                     Q(p.Path("sample.docx")));
    // The peer prints one text run per line while our text has paragraphs and tabs, so only the
    // visible characters can be compared. The searches below check the layout that this leaves
    // out.
    EXPECT_EQ(Visible(text), Visible(peer));
    EXPECT_NE(text.find("several plain words.\n\nSecond paragraph"), std::string::npos) << text;
    EXPECT_NE(text.find("Grüße, naïve café – “quotes” and Ελληνικά текст."), std::string::npos) << text;
    EXPECT_NE(text.find("cell00\tcell01"), std::string::npos) << text;
    ASSERT_TRUE(content.HasSummary);
    EXPECT_EQ(content.Summary.Title, "Package Report");
    EXPECT_EQ(content.Summary.Author, "Ann Example");
    EXPECT_EQ(content.Summary.LastAuthor, "Bob Editor");
    // The part after the whole days is 05:06:07, that is 18367 of 86400 seconds or about 0.2126 of
    // a day. The tolerance of one second absorbs the rounding of a fraction held in a double.
    EXPECT_NEAR(content.Summary.Created, 44259 + (5 * 3600 + 6 * 60 + 7) / 86400.0, 1.0 / 86400);
}

TEST(OfficePackages, OpenDocumentsReadAsOdt2txt)
{
    TPackages p;
    ASSERT_TRUE(p.Ok);
    // The generator is checked before the tool, so a broken generator still fails the test where
    // odt2txt is absent.
    if (!HaveTool("odt2txt"))
        VELMORA_SKIP_MISSING() << "needs odt2txt";
    for (const char* name : {"sample.odt", "sample.ods", "sample.odp"}) {
        // "sample." has seven characters, so this leaves "odt", "ods" or "odp". A fixture with a
        // stem of another length would need another offset.
        const std::string ext = std::string(name).substr(7);
        const std::string text = Loaded(ext, p.Bytes(name));
        EXPECT_EQ(Visible(text), Visible(Capture("odt2txt " + Q(p.Path(name)))));
    }
    TDocumentContent content;
    const std::string text = Loaded("odt", p.Bytes("sample.odt"), &content);
    // Our own spacing: three spaces, a tab, a line break; the picture's
    // frame leaves no line of its own name.
    EXPECT_NE(text.find("Words with   spaces\ttab\nafter break\n\nÚltima"), std::string::npos) << text;
    EXPECT_EQ(text.find("Pictures/"), std::string::npos);
    EXPECT_EQ(content.Summary.Title, "Open Text");
    EXPECT_EQ(content.Summary.Author, "Olga Writer");
    EXPECT_EQ(DocumentAppNameOfExtension("odt"), "OpenOffice Document");
}

TEST(OfficePackages, DamagedPackagesEndNeutrally)
{
    TPackages p;
    ASSERT_TRUE(p.Ok);
    const std::vector<std::uint8_t> docx = p.Bytes("sample.docx");
    // A zip keeps its directory and end record last, and that record takes at least 22 bytes, so
    // even the cut ten bytes short breaks it. The package must have at least 200 bytes, or the
    // iterator range below would run past its end.
    for (const std::size_t n : {std::size_t{4}, std::size_t{200}, docx.size() / 2, docx.size() - 10}) {
        std::vector<std::uint8_t> cut(docx.begin(), docx.begin() + static_cast<std::ptrdiff_t>(n));
        TDocumentContent content;
        (void)LoadDocument(TDocumentParser::dpMSWordX, cut.data(), cut.size(), content);
        TWorkbook book;
        (void)LoadWorkbook("xlsx", cut.data(), cut.size(), "", book);
    }
    // A package without the main part: nothing to show.
    TDocumentContent content;
    const std::vector<std::uint8_t> ods = p.Bytes("sample.ods");
    EXPECT_EQ(LoadDocument(TDocumentParser::dpMSWordX, ods.data(), ods.size(), content), TDocumentLoad::dlFailed);
    TWorkbook book;
    // Both packages are intact here, so the failure has to come from the kind of content and not
    // from damage.
    EXPECT_EQ(LoadWorkbook("xlsx", docx.data(), docx.size(), "", book), TWorkbookLoad::wlFailed);
}

TEST(OfficePackages, OpenpyxlWorkbookSheetsCellsAndPicture)
{
    TPackages p;
    ASSERT_TRUE(p.Ok);
    const std::vector<std::uint8_t> bytes = p.Bytes("book.xlsx");
    TWorkbook book;
    ASSERT_EQ(LoadWorkbook("xlsx", bytes.data(), bytes.size(), "", book), TWorkbookLoad::wlLoaded);
    ASSERT_EQ(book.Sheets.size(), 3u);
    EXPECT_EQ(book.Sheets[0].Name, "Empty");
    EXPECT_EQ(book.Sheets[1].Name, "Data");
    EXPECT_EQ(book.ActiveSheet, 1);
    EXPECT_TRUE(book.Sheets[0].Cells.empty());
    const TSheet& data = book.Sheets[1];
    // Keying by row and column makes the comparison independent of the order of Cells.
    std::map<std::pair<int, int>, std::string> cells;
    for (const TSheetCell& c : data.Cells)
        cells[{c.Row, c.Col}] = c.Text;
    // Rows and columns count from 0. {2, 3} is absent because it lies under the merge that starts
    // at {1, 3}, and an extra cell would fail the comparison too.
    const std::map<std::pair<int, int>, std::string> want = {
        {{0, 0}, "Name"},     {{0, 1}, "Day"},        {{0, 2}, "Price"},    {{0, 3}, "Note"},
        {{1, 0}, "Café crème"}, {{1, 1}, "2021-03-04"}, {{1, 2}, "2.50"},   {{1, 3}, "merged"},
        {{2, 0}, "Straße"},   {{2, 1}, "1999-12-31"}, {{2, 2}, "1234.13"},
        {{3, 0}, "Ελληνικά"}, {{3, 1}, "2024-02-29 13:45"}, {{3, 2}, "0.10"}, {{3, 3}, "italic"}};
    EXPECT_EQ(cells, want);
    // These two checks go by position, so unlike the map they depend on the order of Cells.
    EXPECT_TRUE(data.Cells[0].Bold);
    EXPECT_EQ(data.Cells[4].Fill, 0x1FFFF00u);
    ASSERT_EQ(data.Merges.size(), 1u);
    // Both ends are inclusive: rows 1 to 2 are two rows, which the HTML below shows as a rowspan
    // of 2.
    EXPECT_EQ(data.Merges[0].Row1, 1);
    EXPECT_EQ(data.Merges[0].Row2, 2);
    EXPECT_EQ(data.Merges[0].Col1, 3);
    ASSERT_EQ(data.Images.size(), 1u);
    EXPECT_EQ(data.Images[0].Row, 1);
    EXPECT_EQ(data.Images[0].Col, 5);
    EXPECT_EQ(data.Images[0].Data, p.Bytes("picture.png"));
    const std::string html = SheetToHtml(data, 0);
    EXPECT_NE(html.find("<img src=\"" + data.Images[0].Name + "\">"), std::string::npos);
    EXPECT_NE(html.find("rowspan=\"2\""), std::string::npos);

    // The same workbook encrypted: the panel, a wrong password, the right one.
    ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/encrypt-agile.py") + " " + Q(p.Path("book.xlsx")) +
                      " right " + Q(p.Path("locked.xlsx"))));
    const std::vector<std::uint8_t> locked = p.Bytes("locked.xlsx");
    EXPECT_TRUE(SpreadsheetSignatureMatches("xlsx", locked.data(), locked.size()));
    // An empty password and a wrong one give different results, so a caller can tell a first
    // request from a failed attempt.
    EXPECT_EQ(LoadWorkbook("xlsx", locked.data(), locked.size(), "", book), TWorkbookLoad::wlPasswordProtected);
    EXPECT_EQ(LoadWorkbook("xlsx", locked.data(), locked.size(), "wrong", book), TWorkbookLoad::wlWrongPassword);
    ASSERT_EQ(LoadWorkbook("xlsx", locked.data(), locked.size(), "right", book), TWorkbookLoad::wlLoaded);
    // The book still held three sheets from the first load, so a load that appended instead of
    // replacing would give six here.
    EXPECT_EQ(book.Sheets.size(), 3u);
    EXPECT_EQ(book.ActiveSheet, 1);
}
