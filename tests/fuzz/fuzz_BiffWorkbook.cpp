// libFuzzer target over the BIFF8 record walk of binary workbooks: a
// Workbook stream's globals (sheets, shared strings across CONTINUE
// records, formats, styles) and its sheets' cells, formula results and
// merges, then each sheet's HTML page.
#include <cstdint>

#include "preview/uSpreadsheet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    TWorkbook book;
    ReadBiff8Workbook(AData, ASize, book);
    for (const TSheet& sheet : book.Sheets)
        SheetToHtml(sheet, 100000);
    return 0;
}
