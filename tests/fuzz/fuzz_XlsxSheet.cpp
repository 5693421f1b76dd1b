// libFuzzer target over the workbook package readers: a worksheet part
// (cells, merges, widths) with shared strings and styles read from the
// same input, then the sheet's HTML page.
#include <cstdint>
#include <string>
#include <vector>

#include "preview/uSpreadsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    std::vector<std::string> strings;
    ReadXlsxSharedStrings(AData, ASize, strings);
    strings.resize(std::min<std::size_t>(strings.size(), 1000));
    strings.push_back("shared");
    TXlsxStyles styles;
    ReadXlsxStyles(AData, ASize, styles);
    TSheet sheet;
    ReadXlsxSheet(AData, ASize, strings, &styles, ASize % 2 == 1, sheet);
    SheetToHtml(sheet, 200000);
    if (!sheet.Cells.empty())
        FormatCellNumber(static_cast<double>(sheet.Cells.size()) * 1234.5678, styles.CellXfs.empty() ? "General"
                                                                                : styles.CellXfs[0].Format);
    ReadBiffActiveSheet(AData, ASize);
    return 0;
}
