// The spreadsheet preview's readers: workbooks by python3-xlwt and
// python3-openpyxl read as ssconvert reads them, packages encrypted the
// agile way decrypted as msoffcrypto-tool does, number formats, cell
// references, sheet XML and the sheet page; hostile inputs end neutrally.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "preview/uSpreadsheet.h"

using namespace DiskToolsTest;

namespace {

// Taken from the source directory set at build time, so the fixture scripts are found whatever the
// working directory is.
const std::string OfficeFixtures = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/office";

// A CSV line split into fields (quotes removed).
std::vector<std::string> CsvFields(const std::string& ALine)
{
    // Begins with one empty field, so out.back() is valid from the first character on, and an
    // empty line gives one empty field.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < ALine.size(); ++i) {
        const char c = ALine[i];
        if (c == '"') {
            // Within quotes a doubled quote is one literal quote, and the extra ++i steps over its
            // second half: "a""b" gives a"b. A single quote just switches the quoted state and is
            // not copied.
            if (quoted && i + 1 < ALine.size() && ALine[i + 1] == '"')
                out.back() += '"', ++i;
            else
                quoted = !quoted;
        } else if (c == ',' && !quoted) {
            // A comma outside quotes opens the next field, so "a," gives two fields, the second
            // one empty.
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// (row, column) -> text of the non-empty cells of a CSV file.
std::map<std::pair<int, int>, std::string> CsvCells(const std::string& APath)
{
    std::map<std::pair<int, int>, std::string> out;
    std::ifstream in(APath);
    std::string line;
    // One line is one row, counted from 0, so a cell with a line break in it would shift the rows
    // below. A file that can't be opened gives an empty map.
    for (int r = 0; std::getline(in, line); ++r) {
        const std::vector<std::string> f = CsvFields(line);
        // Empty fields are left out because a sheet lists just the cells it has; otherwise the two
        // maps would differ at each gap.
        for (std::size_t c = 0; c < f.size(); ++c)
            if (!f[c].empty())
                out[{r, static_cast<int>(c)}] = f[c];
    }
    return out;
}

std::map<std::pair<int, int>, std::string> SheetCells(const TSheet& ASheet)
{
    // The map sorts by row and column, so the order of the cells in the sheet doesn't matter. If a
    // position occurs twice, the later cell wins.
    std::map<std::pair<int, int>, std::string> out;
    for (const TSheetCell& c : ASheet.Cells)
        out[{c.Row, c.Col}] = c.Text;
    return out;
}

}  // namespace

TEST(Spreadsheet, XlwtWorkbookReadsAsSsconvert)
{
    TScratchDir dir;
    const std::string xls = (dir / "book.xls").string();
    ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/make-xls.py") + " " + Q(xls)));
    const std::vector<std::uint8_t> bytes = ReadFileBytes(xls);
    // python3-xlwt writes no summary stream: the OLE signature and the
    // Workbook stream's name let it pass.
    ASSERT_TRUE(SpreadsheetSignatureMatches("xls", bytes.data(), bytes.size()));
    TWorkbook book;
    ASSERT_EQ(LoadWorkbook("xls", bytes.data(), bytes.size(), "", book), TWorkbookLoad::wlLoaded);
    ASSERT_EQ(book.Sheets.size(), 3u);
    EXPECT_EQ(book.Sheets[0].Name, "Empty");
    EXPECT_EQ(book.Sheets[1].Name, "Data");
    EXPECT_EQ(book.Sheets[2].Name, "Notes");
    // Sheet indexes count from 0, so 1 is "Data": the book opens on its second sheet, not on the
    // empty first one.
    EXPECT_EQ(book.ActiveSheet, 1);
    EXPECT_TRUE(book.Sheets[0].Cells.empty());
    EXPECT_EQ(book.Sheets[1].RowCount, 7);
    EXPECT_EQ(book.Sheets[1].ColCount, 4);

    // The checks above don't need the tool, so they have already run when the comparison is
    // skipped.
    if (!HaveTool("ssconvert"))
        VELMORA_SKIP_MISSING() << "needs ssconvert (gnumeric)";
    // With -S each sheet goes to a file of its own, the sheet's index added to the name:
    // sheet.csv.0, sheet.csv.1 and so on.
    ASSERT_TRUE(Shell("ssconvert -S " + Q(xls) + " " + Q((dir / "sheet.csv").string()) + " >/dev/null 2>&1"));
    for (std::size_t s = 0; s < 3; ++s) {
        auto expected = CsvCells((dir / ("sheet.csv." + std::to_string(s))).string());
        // ssconvert writes dates as 2021/03/04, FreeXL as 2021-03-04.
        for (auto& [at, text] : expected)
            if (text.size() == 10 && text[4] == '/' && text[7] == '/')
                text[4] = text[7] = '-';
        // The whole maps are compared, so a cell too many fails just as a missing or a different
        // one does.
        EXPECT_EQ(SheetCells(book.Sheets[s]), expected) << "sheet " << s;
    }
}

// Formula cells: python3-openpyxl writes formulas without results (shown
// as their formula text); ssconvert, converting that book to xls, stores
// each result (number, text in a STRING record, Boolean, error), which the
// xls shows as ssconvert -S gives it.
TEST(Spreadsheet, FormulaCellsShowTheirStoredResults)
{
    // Stands before everything else because the xls under test is itself made by ssconvert.
    if (!HaveTool("ssconvert"))
        VELMORA_SKIP_MISSING() << "needs ssconvert (gnumeric)";
    TScratchDir dir;
    const std::string xlsx = (dir / "f.xlsx").string(), xls = (dir / "f.xls").string();
    const std::string script = (dir / "make.py").string();
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python runs it.
    std::ofstream(script) << "import openpyxl, sys\n"
                             "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'F'\n"
                             "for r, (k, v) in enumerate([('a', 1000), ('b', 9.5), ('sum', '=B1+B2'),"
                             " ('text', '=A1&\"x\"'), ('bool', '=B1>5'), ('err', '=1/0')], 1):\n"
                             "    ws.cell(r, 1, k); ws.cell(r, 2, v)\n"
                             "wb.save(sys.argv[1])\n";
    ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(script) + " " + Q(xlsx)));
    TWorkbook book;
    std::vector<std::uint8_t> bytes = ReadFileBytes(xlsx);
    ASSERT_EQ(LoadWorkbook("xlsx", bytes.data(), bytes.size(), "", book), TWorkbookLoad::wlLoaded);
    // Row 2, column 1 is B3 counted from 0. Without a stored result there is nothing to show but
    // the formula itself.
    EXPECT_EQ(SheetCells(book.Sheets.at(0))[std::make_pair(2, 1)], "=B1+B2");
    ASSERT_TRUE(Shell("ssconvert " + Q(xlsx) + " " + Q(xls) + " >/dev/null 2>&1"));
    ASSERT_TRUE(Shell("ssconvert -S " + Q(xls) + " " + Q((dir / "f.csv").string()) + " >/dev/null 2>&1"));
    bytes = ReadFileBytes(xls);
    // Starts from an empty book, so sheets left from the xlsx can't pass for those of the xls.
    book = TWorkbook();
    ASSERT_EQ(LoadWorkbook("xls", bytes.data(), bytes.size(), "", book), TWorkbookLoad::wlLoaded);
    const auto expected = CsvCells((dir / "f.csv.0").string());
    // 1000 + 9.5, the stored result of the sum. Fixing one value first makes sure that the CSV
    // isn't empty and that the formulas were in fact calculated.
    EXPECT_EQ(expected.at({2, 1}), "1009.5");
    EXPECT_EQ(SheetCells(book.Sheets.at(0)), expected);
}

// Every sheet of the python3-openpyxl workbook (an empty first sheet,
// dates, number formats, a merged range) as ssconvert shows its cells.
TEST(Spreadsheet, OpenpyxlWorkbookReadsAsSsconvert)
{
    TScratchDir dir;
    ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/make-packages.py") + " " + Q(dir.Path().string()) +
                      " 2>/dev/null"));
    const std::vector<std::uint8_t> bytes = ReadFileBytes((dir / "book.xlsx").string());
    TWorkbook book;
    ASSERT_EQ(LoadWorkbook("xlsx", bytes.data(), bytes.size(), "", book), TWorkbookLoad::wlLoaded);
    // Fixes the count before the loop, which runs over the sheets that were read and would not
    // notice a missing one.
    ASSERT_EQ(book.Sheets.size(), 3u);
    if (!HaveTool("ssconvert"))
        VELMORA_SKIP_MISSING() << "needs ssconvert (gnumeric)";
    // format=preserve: the values as the cells' number formats show them.
    ASSERT_TRUE(Shell("ssconvert -S --export-type=Gnumeric_stf:stf_assistant -O format=preserve " +
                      Q((dir / "book.xlsx").string()) + " " + Q((dir / "sheet.csv").string()) + " >/dev/null 2>&1"));
    // Counts the cells that ssconvert found on all sheets together, for the check after the loop.
    std::size_t filled = 0;
    for (std::size_t s = 0; s < book.Sheets.size(); ++s) {
        const auto expected = CsvCells((dir / ("sheet.csv." + std::to_string(s))).string());
        EXPECT_EQ(SheetCells(book.Sheets[s]), expected) << "sheet " << s;
        filled += expected.size();
    }
    EXPECT_GT(filled, 10u);  // not two empty readings agreeing
}

TEST(Spreadsheet, SignatureAndDamage)
{
    TScratchDir dir;
    const std::string xls = (dir / "book.xls").string();
    ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/make-xls.py") + " " + Q(xls)));
    const std::vector<std::uint8_t> bytes = ReadFileBytes(xls);
    // The Word document fixture is an OLE file with a summary stream:
    // it passes the test and FreeXL refuses it.
    const std::string doc = (dir / "sample.doc").string();
    ASSERT_TRUE(Shell("xz -dc " + Q(OfficeFixtures + "/sample.doc.xz") + " > " + Q(doc)));
    const std::vector<std::uint8_t> word = ReadFileBytes(doc);
    // The signature test judges the container and not the content, so a Word file gets through it,
    // and the refusal has to come from loading.
    EXPECT_TRUE(SpreadsheetSignatureMatches("xls", word.data(), word.size()));
    TWorkbook book;
    EXPECT_EQ(LoadWorkbook("xls", word.data(), word.size(), "", book), TWorkbookLoad::wlFailed);
    // No OLE signature and no summary name: refused; other extensions pass.
    const std::vector<std::uint8_t> text = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_FALSE(SpreadsheetSignatureMatches("xls", text.data(), text.size()));
    EXPECT_TRUE(SpreadsheetSignatureMatches("xlsx", text.data(), text.size()));
    // Without data there is nothing to judge, and the test lets the file pass instead of calling
    // it a mismatch.
    EXPECT_TRUE(SpreadsheetSignatureMatches("xls", nullptr, 0));
    // The workbook cut short, or with bytes of its middle damaged.
    for (const std::size_t n : {std::size_t{8}, std::size_t{512}, std::size_t{1024}, bytes.size() / 2, bytes.size() - 1}) {
        std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        (void)LoadWorkbook("xls", cut.data(), cut.size(), "", book);
    }
    // A step of 509 is three less than a 512-byte sector, so the damage moves to another offset
    // within the sector each time and hits different fields.
    for (std::size_t at = 512; at < bytes.size(); at += 509) {
        std::vector<std::uint8_t> bad = bytes;
        // The bound keeps the sixteen bytes inside the buffer when the last position is close to
        // the end.
        for (std::size_t k = at; k < std::min(bad.size(), at + 16); ++k)
            bad[k] = 0xFF;
        (void)LoadWorkbook("xls", bad.data(), bad.size(), "", book);
    }
    // -1 means that no active sheet was found; 0 would be a valid sheet index.
    EXPECT_EQ(ReadBiffActiveSheet(text.data(), text.size()), -1);
}

TEST(Spreadsheet, AgileEncryptedPackageDecryptsAsMsoffcrypto)
{
    TScratchDir dir;
    const std::string plain = (dir / "plain.zip").string(), locked = (dir / "locked.xlsx").string();
    // The payload is a plain zip and no workbook: decryption has to return the packed bytes as
    // they are, without looking at what they hold.
    ASSERT_TRUE(Shell("cd " + Q(dir.Path().string()) + " && seq 1 5000 > numbers.txt && zip -q plain.zip numbers.txt"));
    ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/encrypt-agile.py") + " " + Q(plain) + " 'pässwörd' " +
                      Q(locked)));
    const std::vector<std::uint8_t> bytes = ReadFileBytes(locked);
    std::vector<std::uint8_t> out;
    // An empty password gives a different result from a wrong one, so the caller can tell when to
    // ask for a password and when to report that it didn't fit.
    EXPECT_EQ(DecryptOfficePackage(bytes.data(), bytes.size(), "", out), TWorkbookLoad::wlPasswordProtected);
    EXPECT_EQ(DecryptOfficePackage(bytes.data(), bytes.size(), "wrong", out), TWorkbookLoad::wlWrongPassword);
    // A refused password must not leave partly decrypted bytes behind.
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(DecryptOfficePackage(bytes.data(), bytes.size(), "pässwörd", out), TWorkbookLoad::wlLoaded);
    EXPECT_EQ(out, ReadFileBytes(plain));
    TWorkbook book;
    // Loading reports the same two states as the decryption itself, so a caller of LoadWorkbook
    // needs no separate test for encryption.
    EXPECT_EQ(LoadWorkbook("xlsx", bytes.data(), bytes.size(), "", book), TWorkbookLoad::wlPasswordProtected);
    EXPECT_EQ(LoadWorkbook("xlsx", bytes.data(), bytes.size(), "nope", book), TWorkbookLoad::wlWrongPassword);
    // A second opinion where the tool is installed; the comparison with the original zip above
    // holds without it.
    if (HaveTool("msoffcrypto-tool")) {
        ASSERT_TRUE(Shell("msoffcrypto-tool -p 'pässwörd' " + Q(locked) + " " + Q((dir / "peer.zip").string())));
        EXPECT_EQ(out, ReadFileBytes((dir / "peer.zip").string()));
    }
    // Damaged: a plain OLE file (no EncryptionInfo), the package cut.
    const std::string doc = (dir / "sample.doc").string();
    ASSERT_TRUE(Shell("xz -dc " + Q(OfficeFixtures + "/sample.doc.xz") + " > " + Q(doc)));
    const std::vector<std::uint8_t> word = ReadFileBytes(doc);
    // A file that isn't encrypted counts as failed and not as a wrong password, although a
    // password was given.
    EXPECT_EQ(DecryptOfficePackage(word.data(), word.size(), "x", out), TWorkbookLoad::wlFailed);
    // Removes the last 700 bytes. Which failure is reported is left open, as long as the correct
    // password doesn't make a shortened package count as loaded.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 700);
    EXPECT_NE(DecryptOfficePackage(cut.data(), cut.size(), "pässwörd", out), TWorkbookLoad::wlLoaded);
}

TEST(Spreadsheet, NumberFormats)
{
    struct TCase {
        double Value;
        const char* Format;
        const char* Text;
    } cases[] = {
        {3, "General", "3"},
        {2.5, "", "2.5"},
        {0.1, "General", "0.1"},
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {-1234.5, "#,##0", "-1,235"},
        {0.256, "0.0%", "25.6%"},
        {42, "0.00", "42.00"},
        {44259, "yyyy-mm-dd", "2021-03-04"},
        {44259, "mm-dd-yy", "03-04-21"},
        {44259.5, "dd/mm/yyyy hh:mm", "04/03/2021 12:00"},
        {44259.75, "h:mm AM/PM", "6:00 PM"},
        {44259, "d mmmm yyyy", "4 March 2021"},
        {44259, "ddd, mmm d", "Thu, Mar 4"},
        {60, "yyyy-mm-dd", "1900-02-29"},
        {61, "yyyy-mm-dd", "1900-03-01"},
        {1, "yyyy-mm-dd", "1900-01-01"},
        {0.5, "hh:mm:ss", "12:00:00"},
        {-5, "yyyy-mm-dd", "-5"},
        {1e308, "yyyy-mm-dd", "1e+308"},
        {1e308, "#,##0", "1e+308"},
    };
    // 44259 is 4 March 2021 and the fraction is the time of day: .5 is 12:00, .75 is 6:00 PM. "mm"
    // is the month after "dd" but the minutes after "hh". Day 60 is 29 February 1900, a date that
    // never existed but that the serial count includes, so 1 March is 61. Values no date can show,
    // such as -5 or 1e308, appear as plain numbers.
    for (const TCase& c : cases)
        EXPECT_EQ(FormatCellNumber(c.Value, c.Format), c.Text) << c.Value << " " << c.Format;
    // The last argument selects the 1904 date system, in which day 0 is 1 January 1904.
    EXPECT_EQ(FormatCellNumber(0, "yyyy-mm-dd", true), "1904-01-01");
    EXPECT_EQ(BuiltInNumberFormat(14), "mm-dd-yy");
    // An id without a built-in format gives an empty string, which FormatCellNumber treats like
    // "General": 2.5 stays "2.5" above.
    EXPECT_EQ(BuiltInNumberFormat(1000), "");
}

TEST(Spreadsheet, CellReferences)
{
    // Rows and columns count from 0, so $AA$10 is row 9, column 26. XFD1048576 is the last cell of
    // the grid; XFE1 and A1048577 are each one step outside. The long run of letters would
    // overflow a column number that was added up without a bound.
    struct TCase {
        const char* Ref;
        bool Ok;
        int Row, Col;
    } cases[] = {{"A1", true, 0, 0},     {"B3", true, 2, 1},          {"$AA$10", true, 9, 26},
                 {"XFD1048576", true, 1048575, 16383},                {"XFE1", false, 0, 0},
                 {"A1048577", false, 0, 0}, {"A0", false, 0, 0},      {"1A", false, 0, 0},
                 {"", false, 0, 0},      {"AAAAAAAAAAAAAAAA1", false, 0, 0}, {"A1:B2", false, 0, 0}};
    for (const TCase& c : cases) {
        std::int32_t r = -1, k = -1;
        EXPECT_EQ(ParseCellReference(c.Ref, r, k), c.Ok) << c.Ref;
        // Row and column are compared for accepted references alone; what a refused one leaves in
        // them is not part of the test.
        if (c.Ok)
            EXPECT_EQ(std::make_pair(r, k), std::make_pair(c.Row, c.Col)) << c.Ref;
    }
    EXPECT_EQ(ColumnName(0), "A");
    EXPECT_EQ(ColumnName(25), "Z");
    // The letters have no zero digit: after Z (25) comes AA (26), not BA.
    EXPECT_EQ(ColumnName(26), "AA");
    EXPECT_EQ(ColumnName(16383), "XFD");
}

TEST(Spreadsheet, SheetXmlAndItsPage)
{
    // The cell formats refer to fonts and fills by index: the third one uses font 1 (bold), the
    // fourth font 2 (italic) and fill 2 (yellow). The fifth points to font 99 and fill -4, which
    // don't exist, and must still be usable for its number format.
    const std::string styles =
        "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
        "<fonts><font/><font><b/></font><font><i val=\"1\"/></font></fonts>"
        "<fills><fill/><fill/><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/></patternFill></fill></fills>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf fontId=\"1\"/><xf fontId=\"2\" fillId=\"2\"/>"
        "<xf numFmtId=\"10\" fontId=\"99\" fillId=\"-4\"/></cellXfs></styleSheet>";
    TXlsxStyles st;
    ASSERT_TRUE(ReadXlsxStyles(reinterpret_cast<const std::uint8_t*>(styles.data()), styles.size(), st));
    ASSERT_EQ(st.CellXfs.size(), 5u);
    const std::vector<std::string> strings = {"shared <one>", "two"};
    const std::string xml =
        "<worksheet><cols><col min=\"1\" max=\"1\" width=\"20\"/><col min=\"3\" max=\"16384\" width=\"5\"/></cols>"
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\" s=\"2\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>44259</v></c>"
        "<c t=\"inlineStr\" s=\"3\"><is><t>inline</t></is></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>7</v></c><c r=\"B3\" s=\"4\"><v>0.5</v></c><c r=\"C3\" t=\"b\"><v>1</v></c>"
        "<c r=\"ZZZZZ9\"><v>1</v></c><c r=\"D3\" s=\"99999999\"><v>x1</v></c><c r=\"D3\"><v>2</v></c></row>"
        "</sheetData><mergeCells><mergeCell ref=\"A1:A2\"/><mergeCell ref=\"B3:C3\"/><mergeCell ref=\"C1:A1\"/>"
        "<mergeCell ref=\"bogus\"/></mergeCells></worksheet>";
    TSheet sheet;
    ASSERT_TRUE(ReadXlsxSheet(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size(), strings, &st, false,
                              sheet));
    // The cell without a reference follows B1 and so becomes C1, here {0, 2}. B3 uses built-in
    // format 10, so 0.5 shows as 50.00%. In D3 the text "x1" and the style 99999999 are replaced
    // by the later value 2.
    std::map<std::pair<int, int>, std::string> want = {{{0, 0}, "shared <one>"}, {{0, 1}, "2021-03-04"},
                                                       {{0, 2}, "inline"},       {{2, 1}, "50.00%"},
                                                       {{2, 2}, "TRUE"},         {{2, 3}, "2"}};
    // A shared string index past the table shows nothing; a bad reference
    // falls back to the next column (D3), and of a cell given three times
    // the last value stays.
    EXPECT_EQ(SheetCells(sheet), want);
    // Row 2 has no element in the XML but still counts, because the number comes from the highest
    // row in use.
    EXPECT_EQ(sheet.RowCount, 3);
    EXPECT_EQ(sheet.ColCount, 4);
    // A1:A2 and B3:C3 are kept. C1:A1, whose corners are reversed, and "bogus" are dropped without
    // failing the sheet.
    ASSERT_EQ(sheet.Merges.size(), 2u);
    EXPECT_TRUE(sheet.Cells[0].Bold);
    EXPECT_TRUE(sheet.Cells[2].Italic);
    // FFFFFF00 gives up its first two digits, the alpha part, which leaves FFFF00; bit 24 is set
    // on top of the colour.
    EXPECT_EQ(sheet.Cells[2].Fill, 0x1FFFF00u);
    EXPECT_LE(sheet.ColumnWidths.size(), 1u + 256u);  // a run over the whole width is capped

    const std::string html = SheetToHtml(sheet, 0);
    // A1 covers two rows, and its text is escaped, so "<one>" can't turn into a tag of the page.
    EXPECT_NE(html.find("<td rowspan=\"2\" width=\"145\"><b>shared &lt;one&gt;</b></td>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td colspan=\"2\" align=\"right\">50.00%</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("bgcolor=\"#FFFF00\""), std::string::npos) << html;
    // Row 2: A2 is covered by A1's merge.
    EXPECT_NE(html.find("</tr><tr><td"), std::string::npos);
    // The second argument caps the length of the page. The 0 above gave the whole page, whereas
    // 100 ends it after exactly that many characters, wherever that falls.
    const std::string cut = SheetToHtml(sheet, 100);
    EXPECT_EQ(cut.size(), 100u);

    // Hostile XML ends the parse without harm.
    for (const std::string& bad :
         {std::string("<worksheet><sheetData><row r=\"99999999999\"><c r=\"A1\"><v>1</v></c></row>"),
          std::string("<!DOCTYPE w [<!ENTITY a \"x\">]><worksheet>&a;</worksheet>"), std::string(""),
          std::string("<worksheet><mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells></worksheet>")}) {
        TSheet s;
        (void)ReadXlsxSheet(reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size(), strings, &st, false, s);
        // The page is made even when the parse failed, so a sheet filled halfway has to be fit for
        // showing.
        const std::string page = SheetToHtml(s, 10000);
        EXPECT_LE(page.size(), 10000u * 4);
    }
}

TEST(Spreadsheet, EncryptedBinaryWorkbookShowsThePanel)
{
    // A documented byte change: the xlwt workbook's WINDOWPROTECT record
    // (type 0x0019, in the globals) retyped as FILEPASS (0x002F), the
    // record an encrypted workbook carries. Such a workbook is not
    // decrypted: the panel shows, whatever the password.
    TScratchDir dir;
    const std::string xls = (dir / "book.xls").string();
    ASSERT_TRUE(Shell("/usr/bin/python3 " + Q(OfficeFixtures + "/make-xls.py") + " " + Q(xls)));
    std::vector<std::uint8_t> bytes = ReadFileBytes(xls);
    std::size_t start = 0;
    // Sectors of an OLE file start at multiples of 512 after the header, so the workbook stream
    // can begin only there. The four bytes tested are the type 0x0809 of its opening record and
    // the version 0x0600, low byte first. Since the search begins at 512, a start of 0 can mean
    // "not found".
    for (std::size_t o = 512; o + 8 <= bytes.size() && !start; o += 512)
        if (bytes[o] == 0x09 && bytes[o + 1] == 0x08 && bytes[o + 4] == 0x00 && bytes[o + 5] == 0x06)
            start = o;
    ASSERT_GT(start, 0u);
    bool patched = false;
    for (std::size_t pos = start; pos + 4 <= bytes.size() && !patched;) {
        // A record starts with two bytes of type and two of length, both low byte first. The loop
        // condition makes sure that these four are inside the buffer.
        const int type = bytes[pos] | bytes[pos + 1] << 8, length = bytes[pos + 2] | bytes[pos + 3] << 8;
        // 0x000A ends the globals. The records after it belong to the sheets, where a changed type
        // would not mark the workbook as encrypted.
        if (type == 0x000A)
            break;
        if (type == 0x0019) {
            // Both types have a high byte of 0, so changing the low byte is enough. The length
            // stays as it was, and the records behind this one keep their places.
            bytes[pos] = 0x2F;
            patched = true;
        }
        // The length doesn't include the four header bytes, so they are added to reach the next
        // record.
        pos += 4 + static_cast<std::size_t>(length);
    }
    // Without this check a fixture that had lost the record would leave the book unencrypted, and
    // the failures below would point to the reader instead.
    ASSERT_TRUE(patched);
    TWorkbook book;
    EXPECT_EQ(LoadWorkbook("xls", bytes.data(), bytes.size(), "", book), TWorkbookLoad::wlPasswordProtected);
    EXPECT_EQ(LoadWorkbook("xls", bytes.data(), bytes.size(), "any", book), TWorkbookLoad::wlPasswordProtected);
    bool encrypted = false;
    // The bytes are passed from the first record on, without the OLE container around them. The
    // active sheet is still found, 1 as in the unchanged book, although the stream is marked as
    // encrypted.
    EXPECT_EQ(ReadBiffActiveSheet(bytes.data() + start, bytes.size() - start, &encrypted), 1);
    EXPECT_TRUE(encrypted);
}
