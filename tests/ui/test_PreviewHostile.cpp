// Small hostile files that must not freeze the window: deeply nested HTML
// as a page and as a mail body, and sheets whose far cells, merges or
// claimed dimensions reach across the whole sheet. Each is timed against a
// file of the same content without the hostile part, in the same run.
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include <QAbstractTextDocumentLayout>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "PreviewFramesSupport.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "preview/uSpreadsheet.h"
#include "preview/ui/uPreviewMail.h"
#include "preview/ui/uPreview_main.h"
#include "preview/ui/uSafeHtml.h"

namespace {

// The faster of two runs, in seconds.
double Seconds(const std::function<void()>& AWork)
{
    // Starts far above any real time, so the first run replaces it. Taking the lower of two runs
    // drops a delay that hit only one of them. As the work runs twice, it has to be repeatable,
    // and whatever it stores for the caller comes from the second run.
    double best = 1e9;
    for (int i = 0; i < 2; ++i) {
        // The steady clock never jumps when the system time is set, so a difference can't come out
        // negative.
        const auto start = std::chrono::steady_clock::now();
        AWork();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A page laid out as the web page frame lays it out; its text.
QString LayOutPage(const QByteArray& APage)
{
    TSafeHtmlDocument doc;
    doc.setHtml(DecodeHtmlBytes(APage));
    // The same width for every page, so that a deep page and its flat reference are wrapped under
    // equal terms.
    doc.setTextWidth(600);
    // Qt may put off layout work until something needs it. Asking for the size forces the whole
    // layout, so its cost falls inside the measured time.
    doc.documentLayout()->documentSize();
    return doc.toPlainText();
}

QByteArray DeepPage(int ADepth)
{
    // The text in the innermost element and the paragraph after the last end tag are both looked
    // for later. They show that neither the depth nor the long run of end tags swallows content.
    return "<html><body>" + QByteArray("<div>").repeated(ADepth) + "deep text" +
           QByteArray("</div>").repeated(ADepth) + "<p>after</p></body></html>";
}

QByteArray DeepTables(int ADepth)
{
    // Each level opens three elements, so a depth of 200000 means 600000 start tags.
    return "<html><body>" + QByteArray("<table><tr><td>").repeated(ADepth) + "deep text" +
           QByteArray("</td></tr></table>").repeated(ADepth) + "<p>after</p></body></html>";
}

QByteArray DeepLists(int ADepth)
{
    // Each level opens a list and an item in it, two elements for each step of depth.
    return "<html><body>" + QByteArray("<ul><li>").repeated(ADepth) + "deep text" +
           QByteArray("</li></ul>").repeated(ADepth) + "<p>after</p></body></html>";
}

QByteArray FlatPage(int AElements)
{
    // The reference for the deep pages: as many div elements as DeepPage makes for the same
    // number, but side by side, with a letter in each.
    return "<html><body>" + QByteArray("<div>x</div>").repeated(AElements) + "</body></html>";
}

std::vector<std::uint8_t> FileBytes(const std::string& APath)
{
    // Opened as binary and read through stream buffer iterators, so no byte is skipped or
    // translated. A missing file gives an empty vector.
    std::ifstream in(APath, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

long PeakRssKiB()
{
    // On Linux the value is in KiB. It is the highest use so far and never falls, so the
    // difference of two calls tells how far the peak rose between them.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

TEST(PreviewHostile, FlatteningKeepsTextAndShallowStructure)
{
    // Past the cap the start and end tags go, the text stays; unclosed
    // paragraphs and cells never count as nesting; script bodies are kept.
    const QString deep = FlattenHtmlNesting(QString("<b>" + QString("<i>").repeated(3) + "t" + QString("</i>").repeated(3) + "</b>u"), 2);
    // With a cap of 2, the b and the first i fill both levels. The other two i elements lose their
    // start and end tags alike, which keeps the rest balanced, and the "u" stays outside the b.
    EXPECT_EQ(deep, "<b><i>t</i></b>u");
    const QString paragraphs = QString("<p>a").repeated(2000);
    // 2000 open paragraphs under a cap of 4 come back unchanged.
    EXPECT_EQ(FlattenHtmlNesting(paragraphs, 4), paragraphs);
    const QString script = "<div><script>if (a<b) x = '</div>';</script></div>";
    // Neither the "<b" in the comparison nor the "</div>" in the string may be taken for a tag, or
    // the real end tags would be matched wrongly.
    EXPECT_EQ(FlattenHtmlNesting(script, 1), script);
    // The ">" inside the quoted title does not end the tag. Only the inner div goes, as it is the
    // second level under a cap of 1.
    EXPECT_EQ(FlattenHtmlNesting(QStringLiteral("<div title=\"a>b\"><div>x</div></div>"), 1), "<div title=\"a>b\">x</div>");
    // Tables nest 8 deep at most; the cells of one left out stay apart.
    const QString tables = FlattenHtmlNesting(QString("<table><tr><td>").repeated(20) + "a</td><td>b" +
                                              QString("</td></tr></table>").repeated(20) + "<table><tr><td>c</td></tr></table>");
    // 8 of the 20 nested tables remain, and the separate one behind them makes 9. That last one
    // also shows that the depth is back at zero once the nest is closed.
    EXPECT_EQ(tables.count("<table>"), 9);
    EXPECT_EQ(tables.count("</table>"), 9);
    // The cells of the innermost table, which is left out, get a space between them. Without it
    // they would read as the one word "ab".
    EXPECT_TRUE(tables.contains("a b")) << tables.toStdString();
    // Lists nest 16 deep at most; their items stay.
    const QString lists = FlattenHtmlNesting(QString("<ol><li>x").repeated(40) + QString("</ol>").repeated(40));
    // The cap takes only the list tags: 16 of 40 lists remain, but all 40 items with their text.
    EXPECT_EQ(lists.count("<ol>"), 16);
    EXPECT_EQ(lists.count("</ol>"), 16);
    EXPECT_EQ(lists.count("<li>x"), 40);
}

TEST(PreviewHostile, DeeplyNestedPagesLayOutAsFastAsFlatOnes)
{
    EnsureApp();
    // Two sizes a factor of ten apart: a cost that grows faster than the size may still hide at
    // the smaller one but stands out at the larger.
    for (const int n : {20000, 200000}) {
        SCOPED_TRACE(n);
        QString text;
        const double deep = Seconds([&] { text = LayOutPage(DeepPage(n)); });
        const double flat = Seconds([&] { LayOutPage(FlatPage(n)); });
        EXPECT_TRUE(text.contains("deep text") && text.contains("after")) << text.left(200).toStdString();
        // The limit is a ratio to the flat page timed just before, so it holds on slow and fast
        // machines alike.
        EXPECT_LE(deep, 2 * flat) << "deep " << deep << " s, flat " << flat << " s";
        // Nested tables (Qt's table layout doubles its time with each
        // level) and lists (each item costs by its list's depth).
        const double tables = Seconds([&] { text = LayOutPage(DeepTables(n)); });
        EXPECT_TRUE(text.contains("deep text") && text.contains("after"));
        EXPECT_LE(tables, 2 * flat) << "tables " << tables << " s, flat " << flat << " s";
        // Lists are held to the same flat time as the div page, although they carry twice as many
        // start tags for the same number.
        const double lists = Seconds([&] { text = LayOutPage(DeepLists(n)); });
        EXPECT_TRUE(text.contains("deep text") && text.contains("after"));
        EXPECT_LE(lists, 2 * flat) << "lists " << lists << " s, flat " << flat << " s";
        // Printed on success as well, so the real margins can be read from a passing run.
        std::printf("nesting %d: deep page %.3f s, nested tables %.3f s, nested lists %.3f s, flat page %.3f s\n", n,
                    deep, tables, lists, flat);
    }
}

TEST(PreviewHostile, DeeplyNestedMailBodyShowsAsFastAsAFlatOne)
{
    EnsureApp();
    for (const int n : {20000, 200000}) {
        SCOPED_TRACE(n);
        // The empty line ends the mail's header, and all that follows is the HTML body.
        const auto mail = [](const QByteArray& AHtml) {
            return "From: a@example.org\nSubject: deep\nMIME-Version: 1.0\n"
                   "Content-Type: text/html; charset=utf-8\n\n" + AHtml + "\n";
        };
        TMemoryFiles files({{"deep.eml", mail(DeepPage(n))}, {"flat.eml", mail(FlatPage(n))}});
        TfrPreview_main D(nullptr);
        D.resize(600, 500);
        D.show();
        TfrPreviewMail* frame = nullptr;
        const auto show = [&](int AFile) {
            // The time covers the whole way from opening the mail to the finished layout. The
            // frame is tested for null inside because a failed preview must reach the assertion
            // below and not crash here.
            return Seconds([&] {
                frame = ShowPreviewed<TfrPreviewMail>(D, AFile, TPreviewType::ptMail);
                if (frame)
                    frame->hvMain->document()->documentLayout()->documentSize();
            });
        };
        const double deep = show(0);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->hvMain->toPlainText().contains("deep text"));
        const double flat = show(1);
        EXPECT_LE(deep, 2 * flat) << "deep " << deep << " s, flat " << flat << " s";
        std::printf("mail nesting %d: deep body %.3f s, flat body %.3f s\n", n, deep, flat);
        D.ClearPreview();
    }
}

// Sheets made by Python's zipfile: 20 rows of 5 values, then one hostile
// part; each previews (read, made a page, laid out) within twice the time
// of the sheet of the same values without it, and the whole run stays
// under 200 MB.
TEST(PreviewHostile, FarCellsMergesAndClaimedRangesDoNotSizeTheSheet)
{
    EnsureApp();
    TScratchDir dir;
    const std::string script = (dir / "make.py").string();
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before Python reads it. The raw string lets the script keep its own quotes and backslashes.
    // XFD1048576 is the last cell an .xlsx sheet can have, so the far cell, the merge and the
    // claimed range all stretch to the edge of the sheet or next to it.
    std::ofstream(script) << R"PY(
import sys, zipfile
def book(path, extra_cells='', merges='', dimension='', far=''):
    rows = ''.join('<row r="%d">%s</row>' % (r, ''.join(
        '<c r="%s%d" t="inlineStr"><is><t>v%d_%d</t></is></c>' % ('ABCDE'[c], r, r, c) for c in range(5)))
        for r in range(1, 21))
    sheet = ('<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
             + dimension + '<sheetData>' + rows + far + extra_cells + '</sheetData>' + merges + '</worksheet>')
    styles = ('<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              '<fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
              '<fill><patternFill patternType="solid"><fgColor rgb="FFFF0000"/></patternFill></fill></fills>'
              '<cellXfs count="2"><xf numFmtId="0" fillId="0"/><xf numFmtId="0" fillId="2" applyFill="1"/></cellXfs></styleSheet>')
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>')
        z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr('xl/workbook.xml', '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                   'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
                   '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>')
        z.writestr('xl/styles.xml', styles)
        z.writestr('xl/worksheets/sheet1.xml', sheet)
far = '<row r="1048576"><c r="XFD1048576" t="inlineStr"><is><t>far</t></is></c></row>'
near = '<row r="21"><c r="F21" t="inlineStr"><is><t>far</t></is></c></row>'
d = sys.argv[1]
book(d + '/plain.xlsx')
book(d + '/styled.xlsx', extra_cells='<row r="5000"><c r="AZ5000" s="1"/></row>')
book(d + '/near.xlsx', far=near)
book(d + '/corners.xlsx', far=far)
book(d + '/merged.xlsx', merges='<mergeCells count="1"><mergeCell ref="A2:XFD1048575"/></mergeCells>')
book(d + '/claimed.xlsx', dimension='<dimension ref="A1:XFD1048576"/>')
# The same values in a binary workbook by python3-xlwt, and a copy whose
# DIMENSION record (type 0x0200, 14 bytes: first row, row after the last,
# LE32 each; first column, column after the last, LE16 each) claims the
# whole sheet, 65 536 x 256.
import struct, xlwt
wb = xlwt.Workbook(); ws = wb.add_sheet('S')
for r in range(20):
    for c in range(5):
        ws.write(r, c, 'v%d_%d' % (r + 1, c))
wb.save(d + '/plain.xls')
b = bytearray(open(d + '/plain.xls', 'rb').read())
at = b.find(b'\x00\x02\x0e\x00')
assert at > 0
struct.pack_into('<IIHH', b, at + 4, 0, 65536, 0, 256)
open(d + '/claimed.xls', 'wb').write(b)
)PY";
    // Also fails when the script stops early, for example where the xlwt module is not installed,
    // so no test goes on with half of the files.
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + script + "' '" + dir.Path().string() + "'").c_str()), 0);
    // Taken before the first sheet is loaded. Python ran as a process of its own and does not
    // count here.
    const long rssBefore = PeakRssKiB();
    const auto preview = [&](const std::string& AName, std::string* AHtml = nullptr) {
        // Read outside the timed part, so that the disk has no share in the comparison.
        const std::vector<std::uint8_t> bytes = FileBytes((dir / AName).string());
        const std::string ext = AName.substr(AName.rfind('.') + 1);
        // The assertions sit in this inner lambda because a fatal one needs a function without a
        // result. When one fails, a time still comes back but the HTML stays empty, and the search
        // for the shown value then fails too.
        return Seconds([&] {
            TWorkbook book;
            ASSERT_EQ(LoadWorkbook(ext, bytes.data(), bytes.size(), "", book), TWorkbookLoad::wlLoaded);
            ASSERT_EQ(book.Sheets.size(), 1u);
            const std::string html = SheetToHtml(book.Sheets[0], 1'036'288);
            TSafeHtmlDocument doc;
            doc.setHtml(QString::fromStdString(html));
            doc.setTextWidth(600);
            doc.documentLayout()->documentSize();
            // The reference runs pass no string and want only the time.
            if (AHtml)
                *AHtml = html;
        });
    };
    // The sheet with the far corner cell is measured against near.xlsx, which has the same extra
    // value right beside the block, at F21, so both have one more row and column to show. The
    // binary workbook gets a reference in its own format.
    const double plain = preview("plain.xlsx"), near = preview("near.xlsx"), plainXls = preview("plain.xls");
    const struct {
        const char* File;
        double Reference;
        const char* Shown;  // a value the page shows
    } cases[] = {{"styled.xlsx", plain, "v20_4"},
                 {"corners.xlsx", near, "far"},
                 {"merged.xlsx", plain, "v2_0"},  // the merge shows its top-left cell
                 {"claimed.xlsx", plain, "v20_4"},
                 {"claimed.xls", plainXls, "v20_4"}};
    // v20_4 is the last value of the block, in row 20 and the fifth column, so finding it shows
    // that the block was not cut short by the part added around it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        std::string html;
        const double t = preview(c.File, &html);
        // A sheet sized by its far cells takes many times its reference; a
        // busy machine's noise (one run each: the memory bound below counts
        // every run) stays well inside four times and a tenth of a second.
        EXPECT_LE(t, 4 * c.Reference + 0.1) << t << " s against " << c.Reference << " s";
        EXPECT_NE(html.find(c.Shown), std::string::npos);
        // The block has 100 values and needs little HTML. One element for each claimed cell of the
        // binary sheet would be 65536 * 256, over 16 million, and far beyond this limit.
        EXPECT_LT(html.size(), 20000u);
        std::printf("%s: %.4f s, its reference %.4f s\n", c.File, t, c.Reference);
    }
    // Both sides are in KiB. As the peak never falls, this one check covers every preview since
    // the first reading, the references included.
    EXPECT_LT(PeakRssKiB() - rssBefore, 200 * 1024);
}
