// The engine side of the spreadsheet preview: a found workbook read from
// memory into sheets of shown cell texts (with merged ranges, column
// widths, bold, italic, fill and pictures), and one sheet as an HTML page.
// Binary workbooks (xls, xlt) through FreeXL over a sealed memory file,
// the active sheet from their WINDOW1 record; Office Open XML workbooks
// (xlsx, xlsm, xltx, xltm, xlam) by our own reader of their package,
// decrypted first when the package is an agile-encrypted one. Plain
// functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TPreviewJob;

struct TSheetCell {
    std::int32_t Row = 0, Col = 0;  // 0-based
    std::string Text;               // as shown (number formats applied)
    bool Bold = false, Italic = false;
    bool Numeric = false;           // right-aligned
    std::uint32_t Fill = 0;         // 0xRRGGBB | 0x1000000 when filled
};

struct TSheetMerge {
    std::int32_t Row1 = 0, Col1 = 0, Row2 = 0, Col2 = 0;  // inclusive, 0-based
};

struct TSheetImage {
    std::string Name;  // the name the HTML page uses for it
    std::int32_t Row = 0, Col = 0;
    std::vector<std::uint8_t> Data;
};

struct TSheet {
    std::string Name;
    std::int32_t RowCount = 0, ColCount = 0;  // the used range (from A1)
    std::vector<TSheetCell> Cells;            // by row, then column
    std::vector<TSheetMerge> Merges;
    std::vector<std::pair<std::int32_t, double>> ColumnWidths;  // column, width in pixels
    std::vector<TSheetImage> Images;
};

struct TWorkbook {
    std::vector<TSheet> Sheets;
    std::int32_t ActiveSheet = 0;  // 0-based
};

enum class TWorkbookLoad { wlFailed, wlLoaded, wlPasswordProtected, wlWrongPassword };

// The application name of the details for a lower-case extension.
std::string SpreadsheetAppNameOfExtension(const std::string& AExtension);
// The signature test: an "xls" must hold the UTF-16LE name of the summary
// stream, or be an OLE file with a "Workbook" or "Book" stream; others pass.
bool SpreadsheetSignatureMatches(const std::string& AExtension, const std::uint8_t* AData, std::size_t ASize);

// Reads the workbook. APassword: tried when the workbook is encrypted
// (empty: none given, the result is wlPasswordProtected).
TWorkbookLoad LoadWorkbook(const std::string& AExtension, const std::uint8_t* AData, std::size_t ASize,
                           const std::string& APassword, TWorkbook& AWorkbook,
                           const std::function<bool()>& AAborted = {});

// The whole-file read of a job with the signature test, then LoadWorkbook.
TWorkbookLoad LoadWorkbookOfJob(TPreviewJob& AJob, bool AIsPreview, const std::string& APassword,
                                TWorkbook& AWorkbook);

// The HTML page of one sheet, cut to AMaxChars characters (0: no cut).
// Pictures are <img> elements with their TSheetImage names.
std::string SheetToHtml(const TSheet& ASheet, std::size_t AMaxChars);

// ---- Parts, open for tests and fuzzing ----

// An ECMA-376 agile-encrypted package (an OLE file with EncryptionInfo
// and EncryptedPackage streams) decrypted with APassword into APlain:
// wlLoaded, wlPasswordProtected (no password given), wlWrongPassword, or
// wlFailed (no such package, an unsupported cipher, damage).
TWorkbookLoad DecryptOfficePackage(const std::uint8_t* AData, std::size_t ASize, const std::string& APassword,
                                   std::vector<std::uint8_t>& APlain);

// Formats a number by an Excel number format code (General, 0, 0.00,
// #,##0, percentages, dates and times); ADate1904 for the 1904 system.
std::string FormatCellNumber(double AValue, const std::string& AFormatCode, bool ADate1904 = false);
// The format code of a built-in number format id ("" for none known).
std::string BuiltInNumberFormat(int AId);
// "B3" -> row 2, column 1; false when it is no cell reference.
bool ParseCellReference(const std::string& ARef, std::int32_t& ARow, std::int32_t& ACol);
// The column letters of a 0-based column.
std::string ColumnName(std::int32_t ACol);
// The active sheet of a BIFF8 workbook stream (its WINDOW1 record), -1
// when none is found; AEncrypted, when given, is set when the workbook
// globals hold a FILEPASS record (the workbook is encrypted).
int ReadBiffActiveSheet(const std::uint8_t* AData, std::size_t ASize, bool* AEncrypted = nullptr);
// The sheets of a BIFF8 Workbook stream (its records, from the globals'
// BOF): names, cells with the stored results of formulas, merges; no more
// cells than the stream holds records for.
void ReadBiff8Workbook(const std::uint8_t* AStream, std::size_t ASize, TWorkbook& AWorkbook,
                       const std::function<bool()>& AAborted = {});
// Reads one worksheet part of a package into ASheet (cells, merges, column
// widths), with the shared strings and the cell styles.
struct TXlsxStyles {
    struct TXf {
        std::string Format;  // number format code
        bool Bold = false, Italic = false;
        std::uint32_t Fill = 0;
    };
    std::vector<TXf> CellXfs;
};
// The cell styles of xl/styles.xml.
bool ReadXlsxStyles(const std::uint8_t* AXml, std::size_t ASize, TXlsxStyles& AStyles);
// The strings of xl/sharedStrings.xml (phonetic runs left out).
bool ReadXlsxSharedStrings(const std::uint8_t* AXml, std::size_t ASize, std::vector<std::string>& AStrings);
bool ReadXlsxSheet(const std::uint8_t* AXml, std::size_t ASize, const std::vector<std::string>& ASharedStrings,
                   const TXlsxStyles* AStyles, bool ADate1904, TSheet& ASheet);
