/*
 * Turns the bytes of binary (BIFF) and Office Open XML workbooks into sheets of cells that already
 * hold display text, with merges and pictures, and turns one such sheet into an HTML table.
 * LoadWorkbookOfJob fetches the data, checks its signature and calls LoadWorkbook, which sends xls
 * and xlt to the BIFF8 record walk, with FreeXL behind it, and reads the rest as a ZIP package,
 * decrypted first when it lies in an OLE container. Strings, formats and fonts are read before the
 * sheets, because cells name them by index. SheetToHtml walks the cells once, forwards, so it
 * needs them sorted by row, then column, as the loaders leave them.
 */
#include "preview/uSpreadsheet.h"
#include "preview/uGLibHolders.h"

#include <freexl.h>
#include <gsf/gsf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "preview/uPreviewByteSource.h"
#include "preview/uPreviewJob.h"
#include "preview/uPreviewKinds.h"
#include "preview/uSafeXml.h"

#include "preview/uArchiveReader.h"

namespace {

// Cells kept per sheet at most (the page is cut long before).
constexpr std::size_t MaxSheetCells = 1'000'000;
// Rows and columns a sheet can have (Excel's own bounds).
constexpr std::int32_t MaxRows = 1'048'576, MaxCols = 16'384;

// Little-endian 16-bit read that gives 0 past the end, so a caller that must tell a real 0 from a
// short record checks the length itself. The bound is tested by subtraction because AOffset + 2
// could wrap for a huge offset.
std::uint16_t Get16(const std::uint8_t* AData, std::size_t ASize, std::size_t AOffset)
{
    if (AOffset > ASize || ASize - AOffset < 2)
        return 0;
    return static_cast<std::uint16_t>(AData[AOffset] | (AData[AOffset + 1] << 8));
}

// A raw byte search: it finds the needle at any position, whatever structure surrounds it. Null
// data or data shorter than the needle gives false.
bool Contains(const std::uint8_t* AData, std::size_t ASize, const std::uint8_t* ANeedle, std::size_t ANeedleSize)
{
    if (!AData || ASize < ANeedleSize)
        return false;
    return std::search(AData, AData + ASize, ANeedle, ANeedle + ANeedleSize) != AData + ASize;
}

// Spells an ASCII name as UTF-16LE, the way OLE directories store names: "Book" becomes 42 00 6F
// 00 6F 00 6B 00. No terminator is added; a caller that wants one appends it.
std::string Utf16Name(const char* AAscii, bool ALeadingFive)
{
    std::string out;
    // The length is given because the literal holds a zero byte; built from the bare literal, the
    // string would stop after the 05.
    if (ALeadingFive)
        out += std::string("\x05\x00", 2);
    for (const char* p = AAscii; *p; ++p) {
        out += *p;
        out += '\0';
    }
    return out;
}

// Finds the shortest decimal text that reads back as exactly the same double, then replaces an
// exponent by plain digits for magnitudes from 1e-5 up to 1e15. For 100 the first try, "1e+02",
// already reads back equal, so the plain branch prints 100.000000000000000 and strips it to "100".
// 1e15 stays "1e+15".
std::string GeneralNumber(double AValue)
{
    if (!std::isfinite(AValue))
        return "#NUM!";
    char buf[64];
    // 17 significant digits are enough to tell any two doubles apart, so the loop ends with an
    // exact text at the latest there; 0.1 stops at the first try instead of showing its binary
    // tail.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, AValue);
        if (std::strtod(buf, nullptr) == AValue)
            break;
    }
    if (std::fabs(AValue) >= 1e-5 && std::fabs(AValue) < 1e15) {
        // Plain notation where it is short.
        std::string s = buf;
        if (s.find('e') != std::string::npos) {
            std::snprintf(buf, sizeof buf, "%.15f", AValue);
            s = buf;
            // The text has a decimal point here, so stripping zeros stops at the point at the
            // latest and cannot eat the zeros of a whole number. A point left bare is dropped
            // next.
            s.erase(s.find_last_not_of('0') + 1);
            if (!s.empty() && s.back() == '.')
                s.pop_back();
            return s;
        }
    }
    return buf;
}

// Expects bare digits with no sign and no fraction; FormatCellNumber cuts both off first. A comma
// follows a digit when the count of digits after it is a multiple of three and not zero: in
// "1234567" six digits follow the 1 and three follow the 4, giving "1,234,567".
std::string WithThousands(const std::string& ADigits)
{
    std::string out;
    const std::size_t n = ADigits.size();
    for (std::size_t i = 0; i < n; ++i) {
        out += ADigits[i];
        if ((n - 1 - i) % 3 == 0 && i + 1 < n)
            out += ',';
    }
    return out;
}

// Indexed by month minus one; the three-letter forms are cut from these same names.
const char* const MonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
// Index 0 is Sunday, which the weekday sum in FormatDate counts on.
const char* const DayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days since 1970-01-01 to a Gregorian date, without loops or tables. Years are counted from 1
// March so that the leap day falls at the end of a year. Day 0 becomes 719468: era 4, year 369 of
// the era, day 306 of that year, so month index 10, which is January 1 of 1970.
void CivilFromDays(long z, int& y, unsigned& m, unsigned& d)
{
    z += 719468;
    // An era is 400 years, or 146097 days. The adjustment for negative values makes the division
    // round down, so the day within the era is never negative.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long yy = static_cast<long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Month index 0 is March; 10 and 11 are January and February, which belong to the next
    // calendar year, hence the one added to the year below.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2));
}

// The parts of a format code that are not quoted text, escapes or
// [brackets], lower-cased: what decides its kind.
std::string FormatSkeleton(const std::string& ACode)
{
    std::string out;
    // An opening quote or bracket with no partner swallows the rest of the code. A backslash,
    // underscore or star takes the character after it along. So [Red]0.00_);(0.00) leaves "0.00",
    // and the d of a quoted "day" is not mistaken for a date letter.
    for (std::size_t i = 0; i < ACode.size(); ++i) {
        const char c = ACode[i];
        if (c == '"') {
            const std::size_t e = ACode.find('"', i + 1);
            i = e == std::string::npos ? ACode.size() : e;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            const std::size_t e = ACode.find(']', i + 1);
            i = e == std::string::npos ? ACode.size() : e;
        } else if (c == ';') {
            break;  // the first section decides
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// Writes a serial by walking the format code in runs of one repeated letter, upper and lower case
// alike; the length of the run picks the form. 45000.5 with d-mmm-yy h:mm splits into day 45000,
// which is 2023-03-15, and 43200 seconds, and gives "15-Mar-23 12:00". Values that are not finite,
// negative or above 2958466 are shown as plain numbers instead.
std::string FormatDate(double AValue, const std::string& ACode, bool ADate1904)
{
    if (!std::isfinite(AValue) || AValue < 0 || AValue > 2958466)
        return GeneralNumber(AValue);
    // The 1904 system counts from 1904-01-01, which is serial 1462 in the 1900 system; after this
    // shift one set of rules serves both.
    double serial = AValue + (ADate1904 ? 1462 : 0);
    long days = static_cast<long>(std::floor(serial));
    long seconds = std::lround((serial - static_cast<double>(days)) * 86400.0);
    // Rounding to whole seconds can reach a full day: a fraction of 0.999999 is 86399.9 seconds
    // and rounds to 86400. Without the carry the hour would print as 24.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    // Serial 1 is 1900-01-01; serial 60 the 1900-02-29 Excel counts (a day
    // that never was); from serial 61 on, the serial is the day count from
    // 1899-12-30.
    int y = 1900;
    // These starting values are themselves the answer for serial 60, the one day that has no real
    // date to compute.
    unsigned m = 2, d = 29;
    // The base differs by one on the two sides of the day that never was: serial 59 gives -25509,
    // 1900-02-28, and serial 61 gives -25508, 1900-03-01, so real dates stay consecutive.
    const long unixDays = days >= 61 ? days - 25569 : days - 25568;
    if (days != 60)
        CivilFromDays(unixDays, y, m, d);
    // The remainder of a negative day count is negative in C++, so 7 is added before the shift by
    // 4. Day 0 gives 11 % 7 = 4, Thursday.
    const long weekday = ((unixDays % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday
    const int hh = static_cast<int>(seconds / 3600), mi = static_cast<int>(seconds / 60 % 60),
              ss = static_cast<int>(seconds % 60);
    const std::string sk = FormatSkeleton(ACode);
    // Searched over the whole code before the walk, because the marker usually stands after the
    // hour it changes.
    const bool ampm = sk.find("am/pm") != std::string::npos || sk.find("a/p") != std::string::npos;
    std::string out;
    char buf[32];
    // Remembers whether the last date letter was an hour, which settles whether the next m means
    // minutes or the month.
    bool lastWasHour = false;
    for (std::size_t i = 0; i < ACode.size();) {
        const char c = ACode[i];
        const char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t run = 1;
        while (i + run < ACode.size() && std::tolower(static_cast<unsigned char>(ACode[i + run])) == lc)
            ++run;
        // Quoted text is copied without its quotes, and the walk goes on behind the closing one,
        // so letters in it are not read as date parts.
        if (c == '"') {
            const std::size_t e = ACode.find('"', i + 1);
            out += ACode.substr(i + 1, (e == std::string::npos ? ACode.size() : e) - i - 1);
            i = e == std::string::npos ? ACode.size() : e + 1;
            continue;
        }
        if (c == '\\' && i + 1 < ACode.size()) {
            out += ACode[i + 1];
            i += 2;
            continue;
        }
        if (c == '[') {
            const std::size_t e = ACode.find(']', i);
            i = e == std::string::npos ? ACode.size() : e + 1;
            continue;
        }
        if (c == ';')
            break;
        // An underscore asks for blank space as wide as the next character and a star for
        // repeating it to fill the cell; neither has a meaning in plain text, so both characters
        // are passed over.
        if (c == '_' || c == '*') {
            i += 2;
            continue;
        }
        if (lc == 'a' && (ACode.compare(i, 5, "AM/PM") == 0 || ACode.compare(i, 5, "am/pm") == 0)) {
            out += hh < 12 ? "AM" : "PM";
            i += 5;
            continue;
        }
        if (lc == 'y') {
            // One or two letters give the last two digits of the year, more give four: 2023 is 23
            // for yy and 2023 for yyyy.
            std::snprintf(buf, sizeof buf, run <= 2 ? "%02d" : "%04d", run <= 2 ? y % 100 : y);
            out += buf;
        } else if (lc == 'm') {
            // Minutes after an hour or before seconds.
            std::size_t k = i + run;
            while (k < ACode.size() && (ACode[k] == ':' || ACode[k] == ' '))
                ++k;
            // In h:mm the hour before decides; in mm:ss the colon is skipped and the s found
            // behind it decides. A run of three or more before seconds stays a month, so mmm keeps
            // its name form there.
            const bool minutes = lastWasHour || (run <= 2 && k < ACode.size() && std::tolower(ACode[k]) == 's');
            if (minutes) {
                std::snprintf(buf, sizeof buf, run == 1 ? "%d" : "%02d", mi);
                out += buf;
            } else if (run == 1) {
                out += std::to_string(m);
            } else if (run == 2) {
                std::snprintf(buf, sizeof buf, "%02u", m);
                out += buf;
            } else if (run == 3) {
                out += std::string(MonthNames[m - 1]).substr(0, 3);
            } else if (run == 5) {
                out += MonthNames[m - 1][0];
            } else {
                out += MonthNames[m - 1];
            }
        } else if (lc == 'd') {
            if (run <= 2) {
                std::snprintf(buf, sizeof buf, run == 1 ? "%u" : "%02u", d);
                out += buf;
            } else {
                // weekday is 0 to 6 by the sum above. ddd is the first three letters of the name,
                // longer runs the whole name.
                out += run == 3 ? std::string(DayNames[weekday]).substr(0, 3) : std::string(DayNames[weekday]);
            }
        } else if (lc == 'h') {
            int h = hh;
            if (ampm) {
                // The twelve-hour clock has no 0: hour 0 and hour 12 both print as 12, and 13
                // prints as 1.
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            std::snprintf(buf, sizeof buf, run == 1 ? "%d" : "%02d", h);
            out += buf;
        } else if (lc == 's') {
            std::snprintf(buf, sizeof buf, run == 1 ? "%d" : "%02d", ss);
            out += buf;
        } else {
            out.append(ACode, i, run);
        }
        // Colons and spaces leave the memory of an hour standing, so the mm of h:mm still sees it.
        // Another letter or literal run clears it.
        if (lc != ':' && lc != ' ')
            lastWasHour = lc == 'h';
        i += run;
    }
    return out;
}

}  // namespace

// The format ids a workbook may use without spelling them out. Both loaders look in the file's own
// formats first and come here only when the id is not among them. An id not listed gives an empty
// code, which FormatCellNumber shows as a general number.
std::string BuiltInNumberFormat(int AId)
{
    switch (AId) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return {};
    }
}

// Shows a number as its format code asks, choosing by the skeleton: general, date or number. With
// #,##0.00, -1234.5 is rounded as 1234.50, split into "1234" and ".50", grouped to "1,234" and put
// together as "-1,234.50".
std::string FormatCellNumber(double AValue, const std::string& AFormatCode, bool ADate1904)
{
    const std::string sk = FormatSkeleton(AFormatCode);
    if (sk.empty() || sk == "general" || sk == "@")
        return GeneralNumber(AValue);
    // A date code has date letters and no digit placeholder. This comes before the finite check
    // below because FormatDate handles such values itself.
    if (sk.find_first_of("ymdhs") != std::string::npos && sk.find_first_of("0#?") == std::string::npos)
        return FormatDate(AValue, AFormatCode, ADate1904);
    if (!std::isfinite(AValue))
        return "#NUM!";
    // Numbers: decimals after the point, thousands, percent, exponent.
    const bool percent = sk.find('%') != std::string::npos;
    const bool exponent = sk.find("e+") != std::string::npos || sk.find("e-") != std::string::npos;
    const std::size_t point = sk.find('.');
    int decimals = 0;
    // Counts the placeholders directly behind the first point: 0.00 gives 2, and 0.00e+00 also
    // gives 2, since the count stops at the e.
    if (point != std::string::npos)
        for (std::size_t i = point + 1; i < sk.size() && (sk[i] == '0' || sk[i] == '#' || sk[i] == '?'); ++i)
            ++decimals;
    const bool thousands = sk.find(',') != std::string::npos;
    // The scaled value is what gets rounded, so 0.256 under 0% becomes 25.6 and then "26%".
    double v = percent ? AValue * 100 : AValue;
    char buf[512];
    if (exponent) {
        std::snprintf(buf, sizeof buf, "%.*E", decimals, v);
        return buf;
    }
    // Keeps numbers of over 300 digits out of the fixed notation below, which writes every digit
    // into buf.
    if (std::fabs(v) >= 1e300)
        return GeneralNumber(AValue);
    // Halves round away from zero, as the spreadsheet does.
    double magnitude = std::fabs(v);
    const double scale = std::pow(10.0, decimals);
    // printf rounds an exact half to the even digit, so 0.125 at two decimals would give 0.12;
    // here 12.5 rounds to 13 and gives 0.13. From 1e15 on, scaling has next to no fraction digits
    // left to round, so the value is taken as it is.
    if (magnitude * scale < 1e15)
        magnitude = std::round(magnitude * scale) / scale;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, magnitude);
    std::string digits = buf;
    std::string frac;
    const std::size_t dot = digits.find('.');
    if (dot != std::string::npos) {
        frac = digits.substr(dot);
        digits.resize(dot);
    }
    if (thousands)
        digits = WithThousands(digits);
    // The sign comes from the value but only when the rounded text is not zero: -0.001 with two
    // decimals shows "0.00", not "-0.00".
    std::string out = (v < 0 && std::strtod(buf, nullptr) != 0 ? "-" : "") + digits + frac;
    if (percent)
        out += '%';
    return out;
}

// Reads a reference such as "B3" or "$AB$12" into zero-based numbers: AB is 1 * 26 + 2 = 28, so
// column 27, and 12 becomes row 11. Letters, then digits, then the end are required. ARow and ACol
// are written only on success, so a failed call leaves the caller's values alone.
bool ParseCellReference(const std::string& ARef, std::int32_t& ARow, std::int32_t& ACol)
{
    std::size_t i = 0;
    std::int64_t col = 0, row = 0;
    while (i < ARef.size() && ARef[i] == '$')
        ++i;
    const std::size_t letters = i;
    for (; i < ARef.size() && std::isalpha(static_cast<unsigned char>(ARef[i])); ++i) {
        col = col * 26 + (std::toupper(static_cast<unsigned char>(ARef[i])) - 'A' + 1);
        // Tested after each letter and digit, so a very long reference is refused before the sum
        // can overflow. XFD is exactly 16384 and passes.
        if (col > MaxCols)
            return false;
    }
    if (i == letters)
        return false;
    if (i < ARef.size() && ARef[i] == '$')
        ++i;
    const std::size_t digits = i;
    for (; i < ARef.size() && std::isdigit(static_cast<unsigned char>(ARef[i])); ++i) {
        row = row * 10 + (ARef[i] - '0');
        if (row > MaxRows)
            return false;
    }
    if (i == digits || i != ARef.size() || row < 1)
        return false;
    ARow = static_cast<std::int32_t>(row - 1);
    ACol = static_cast<std::int32_t>(col - 1);
    return true;
}

// The reverse of the letters in ParseCellReference, where the digits run from 1 to 26 with no
// zero; that is why 1 is taken off before each division. Column 27 is 28 counted from one: 27 % 26
// gives B, 27 / 26 leaves 1, which gives A, so "AB". The 64-bit counter leaves room for the added
// one.
std::string ColumnName(std::int32_t ACol)
{
    std::string out;
    for (std::int64_t c = static_cast<std::int64_t>(ACol) + 1; c > 0; c = (c - 1) / 26)
        out.insert(out.begin(), static_cast<char>('A' + (c - 1) % 26));
    return out;
}

// Returns the active sheet's index, or -1 when the first record is no BOF or no WINDOW1 is found.
// A record that claims more bytes than are left ends the walk, and what was found before it still
// counts.
int ReadBiffActiveSheet(const std::uint8_t* AData, std::size_t ASize, bool* AEncrypted)
{
    // Records: type, length, data. WINDOW1 (0x003D) holds itabCur at 10;
    // FILEPASS (0x002F) marks encryption; the workbook globals end at the
    // first EOF (0x000A).
    if (AEncrypted)
        *AEncrypted = false;
    int active = -1;
    std::size_t pos = 0;
    bool first = true;
    while (AData && pos + 4 <= ASize) {
        const std::uint16_t type = Get16(AData, ASize, pos), length = Get16(AData, ASize, pos + 2);
        if (pos + 4 + length > ASize)
            break;
        if (first && type != 0x0809)
            return -1;  // no BOF: no workbook stream
        first = false;
        // Twelve bytes are needed because the index is the two bytes at offset 10. The first
        // WINDOW1 wins; a workbook with several windows has one record for each.
        if (type == 0x003D && length >= 12 && active < 0)
            active = Get16(AData, ASize, pos + 4 + 10);
        if (type == 0x002F && AEncrypted)
            *AEncrypted = true;
        if (type == 0x000A)
            break;
        pos += 4 + length;
    }
    return active;
}

std::string SpreadsheetAppNameOfExtension(const std::string& AExtension)
{
    if (AExtension == "xls" || AExtension == "xlt")
        return "Microsoft Excel 97-2003";
    return "Microsoft Excel";
}

// A quick plausibility check before the costly parsing. It looks only at xls; other extensions and
// empty data pass. The names are searched for as raw bytes, so no OLE directory has to be read.
bool SpreadsheetSignatureMatches(const std::string& AExtension, const std::uint8_t* AData, std::size_t ASize)
{
    if (AExtension != "xls" || !AData || ASize == 0)
        return true;
    const std::string summary = Utf16Name("DocumentSummaryInformation", true);
    if (Contains(AData, ASize, reinterpret_cast<const std::uint8_t*>(summary.data()), summary.size()))
        return true;
    // Writers that leave the summary out (python3-xlwt): the OLE signature
    // and a workbook stream's name.
    static const std::uint8_t ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (ASize < 8 || std::memcmp(AData, ole, 8) != 0)
        return false;
    for (const char* name : {"Workbook", "Book"}) {
        std::string n = Utf16Name(name, false);
        // With the terminator in the needle, a longer stream name that merely begins with this one
        // does not match.
        n += std::string("\0\0", 2);  // the name's terminating character
        if (Contains(AData, ASize, reinterpret_cast<const std::uint8_t*>(n.data()), n.size()))
            return true;
    }
    return false;
}

namespace {

// ---- Binary workbooks through FreeXL ----

struct TFreeXl {
    // Holds the FreeXL handle so that it is closed on each of the many ways out of LoadXls, also
    // when an exception is thrown. It stays null until freexl_open fills it.
    const void* Handle = nullptr;
    ~TFreeXl()
    {
        if (Handle)
            freexl_close(Handle);
    }
};


// The active sheet from the Workbook (or Book) stream's WINDOW1 record;
// AEncrypted from its FILEPASS record.
int BiffActiveSheetOfFile(const std::uint8_t* AData, std::size_t ASize, bool& AEncrypted)
{
    AEncrypted = false;
    EnsureGsf();
    // FALSE tells libgsf not to free the buffer; AData stays the caller's and must live until the
    // input is released.
    GsfInput* input = gsf_input_memory_new(AData, static_cast<gsf_off_t>(ASize), FALSE);
    if (!input)
        return -1;
    GError* error = nullptr;
    GsfInfile* ole = gsf_infile_msole_new(input, &error);
    if (error)
        g_error_free(error);
    int active = -1;
    if (ole) {
        for (const char* name : {"Workbook", "Book"}) {
            // Workbook is the stream name of BIFF8 files, Book that of BIFF5 files. The first one
            // present is used and the other is then not looked at, even if the read fails.
            GsfInput* stream = gsf_infile_child_by_name(ole, name);
            if (!stream)
                continue;
            const gsf_off_t size = gsf_input_size(stream);
            // The globals come first; their start is enough.
            const std::size_t n = static_cast<std::size_t>(std::clamp<gsf_off_t>(size, 0, 4 << 20));
            std::vector<std::uint8_t> bytes(n);
            if (n && gsf_input_read(stream, n, bytes.data()))
                active = ReadBiffActiveSheet(bytes.data(), bytes.size(), &AEncrypted);
            g_object_unref(stream);
            break;
        }
        g_object_unref(ole);
    }
    g_object_unref(input);
    return active;
}

}  // namespace

// ---- Binary workbooks (BIFF8) by our own record walk ----
// The Workbook stream is a run of records: type (LE16), length (LE16),
// data; a record longer than 8 224 bytes goes on in CONTINUE (0x003C)
// records. The globals (BOF 0x0809 .. EOF 0x000A) hold BOUNDSHEET (0x0085:
// 0 stream offset of the sheet's BOF LE32, 6 name as a short Unicode
// string), SST (0x00FC: 4 total LE32, 8 unique count LE32, then strings),
// FORMAT (0x041E: 0 id LE16, 2 code), XF (0x00E0: 0 font LE16, 2 format
// LE16), FONT (0x0031: 2 flags LE16 with bit 1 italic, 6 weight LE16) and
// DATEMODE (0x0022: 1 for the 1904 system). A sheet holds the cell records,
// each starting with row LE16, column LE16, XF LE16: NUMBER (0x0203, a
// double at 6), RK (0x027E, an RK number at 6), MULRK (0x00BD: row, first
// column, XF and RK pairs, last column), LABELSST (0x00FD, string index
// LE32 at 6), LABEL (0x0204) and RSTRING (0x00D6) (a string at 6), BOOLERR
// (0x0205: value at 6, error flag at 7), FORMULA (0x0006: the cached
// result at 6, eight bytes: a double, or FF FF in bytes 6 and 7 with byte
// 0 the kind: 0 text in the next STRING (0x0207) record, 1 Boolean and 2
// error in byte 2, 3 empty text), and MERGEDCELLS (0x00E5: count LE16,
// then first row, last row, first column, last column, LE16 each).
namespace {

// The BOF opens the globals, each sheet and each embedded substream; an EOF closes each of them.
constexpr std::uint16_t BiffBof = 0x0809, BiffEof = 0x000A, BiffContinue = 0x003C;

// Like Get16, gives 0 when the four bytes do not all lie in the data. The top byte is widened
// before the shift, since shifting it as a signed int could reach the sign bit.
std::uint32_t Get32(const std::uint8_t* AData, std::size_t ASize, std::size_t AOffset)
{
    return AOffset + 4 <= ASize ? AData[AOffset] | AData[AOffset + 1] << 8 | AData[AOffset + 2] << 16 |
                                      static_cast<std::uint32_t>(AData[AOffset + 3]) << 24
                                : 0;
}

// Puts the eight bytes together from the highest down, so the result does not depend on the host's
// byte order; the bits are then copied, which avoids an aliased or misaligned read. Short data
// gives 0.
double GetDouble(const std::uint8_t* AData, std::size_t ASize, std::size_t AOffset)
{
    std::uint64_t bits = 0;
    if (AOffset + 8 <= ASize)
        for (int i = 7; i >= 0; --i)
            bits = bits << 8 | AData[AOffset + static_cast<std::size_t>(i)];
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Unpacks the 32-bit number form. Bit 1 set means a signed integer in the upper 30 bits, clear
// means the upper 30 bits of a double whose rest is zero; bit 0 set divides by 100. 49383 is 12345
// * 4 + 3, so it gives 12345 / 100 = 123.45, while 0x3FF00000 gives 1.0.
double RkValue(std::uint32_t ARk)
{
    double value = 0;
    if (ARk & 2) {
        value = static_cast<double>(static_cast<std::int32_t>(ARk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(ARk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return ARk & 1 ? value / 100 : value;
}

// Encodes one UTF-16 unit, so three bytes are the most it needs. For 0xE9 the two-byte branch
// gives C3 A9.
void AppendUtf8(std::string& AOut, std::uint32_t ACode)
{
    if (ACode >= 0xD800 && ACode <= 0xDFFF)
        ACode = 0xFFFD;  // a lone surrogate half (pairs are rare in cells)
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | ACode >> 6);
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xE0 | ACode >> 12);
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

// The pieces of one record and its CONTINUE records, read as one run of
// bytes; a string's characters that cross into the next piece start there
// with a new flags byte (bit 0: two bytes a character).
class TBiffPieces {
public:
    // Keeps the pointer, not a copy, so the stream the pieces lie in must outlive this object.
    // Pieces are read in the order they were added.
    void Add(const std::uint8_t* AData, std::size_t ASize) { FPieces.emplace_back(AData, ASize); }
    // Every read comes through here or moves the same cursor. Used-up and empty pieces are stepped
    // over, so a number may begin in one piece and end in the next. False means that no bytes are
    // left.
    bool Byte(std::uint8_t& AValue)
    {
        while (FPiece < FPieces.size() && FAt >= FPieces[FPiece].second) {
            ++FPiece;
            FAt = 0;
        }
        if (FPiece >= FPieces.size())
            return false;
        AValue = FPieces[FPiece].first[FAt++];
        return true;
    }
    // Little-endian value of up to four bytes. It is zeroed first, and after a failure it holds
    // just the bytes that were there.
    bool Get(std::uint32_t& AValue, int ABytes)
    {
        AValue = 0;
        for (int i = 0; i < ABytes; ++i) {
            std::uint8_t b = 0;
            if (!Byte(b))
                return false;
            AValue |= static_cast<std::uint32_t>(b) << (8 * i);
        }
        return true;
    }
    // Goes byte by byte so that it crosses pieces correctly. A false, huge length costs no more
    // than the bytes that exist, since the loop ends where they do.
    bool Skip(std::uint64_t ABytes)
    {
        std::uint8_t b = 0;
        for (std::uint64_t i = 0; i < ABytes; ++i)
            if (!Byte(b))
                return false;
        return true;
    }
    // An XLUnicodeString body: flags byte, the run counts, the characters,
    // the runs and the phonetic block passed over.
    bool String(std::uint32_t AChars, std::string& AOut)
    {
        std::uint8_t flags = 0;
        if (!Byte(flags))
            return false;
        // Both counts stand before the characters although what they describe comes after them, so
        // they must be read now. The flags say which are present: bit 3 the formatting runs, bit 2
        // the phonetic block.
        std::uint32_t runs = 0, extBytes = 0;
        if ((flags & 8) && !Get(runs, 2))
            return false;
        if ((flags & 4) && !Get(extBytes, 4))
            return false;
        bool wide = flags & 1;
        for (std::uint32_t i = 0; i < AChars; ++i) {
            // Tested before each character. If "abcd" is split after b, the first piece may hold
            // one byte a character and the second begin with a flags byte of 1 and then c and d
            // with two bytes each. Taking that flags byte for text would shift everything after
            // it.
            if (FPiece < FPieces.size() && FAt >= FPieces[FPiece].second && FPiece + 1 < FPieces.size()) {
                ++FPiece;
                FAt = 0;
                std::uint8_t again = 0;
                if (!Byte(again))
                    return false;
                wide = again & 1;
            }
            std::uint32_t code = 0;
            if (!Get(code, wide ? 2 : 1))
                return false;
            // The text is appended as it is read, so when the bytes run out AOut keeps the
            // characters before that point.
            AppendUtf8(AOut, code);
        }
        // Four bytes for each formatting run. Passing over them puts the cursor at the next
        // string, which the shared string table needs, as its strings follow each other without
        // offsets.
        return Skip(static_cast<std::uint64_t>(runs) * 4) && Skip(extBytes);
    }

private:
    std::vector<std::pair<const std::uint8_t*, std::size_t>> FPieces;
    // The index of the current piece and the offset inside it; together they are the one read
    // position of the whole run.
    std::size_t FPiece = 0, FAt = 0;
};

// A string inside one record: AChars characters from AAt (flags byte first).
std::string RecordString(const std::uint8_t* AData, std::size_t ASize, std::size_t AAt, std::uint32_t AChars)
{
    // The result of String is not looked at: a text longer than its record yields the characters
    // that are there. A start at or past the end yields an empty string.
    TBiffPieces pieces;
    if (AAt < ASize)
        pieces.Add(AData + AAt, ASize - AAt);
    std::string out;
    pieces.String(AChars, out);
    return out;
}

// A view of one record. Data points into the stream it was read from, so it is valid only while
// that stream stays unchanged.
struct TBiffRecord {
    std::uint16_t Type = 0;
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    std::size_t Next = 0;  // offset of the record after it
};

// Succeeds only when the four header bytes and the full claimed length lie in the stream;
// otherwise ARecord keeps its earlier contents, which ReadBiffSheet uses. Next is at least four
// past AAt, so a walk that follows it comes to an end.
bool BiffRecordAt(const std::vector<std::uint8_t>& AStream, std::size_t AAt, TBiffRecord& ARecord)
{
    if (AAt + 4 > AStream.size())
        return false;
    const std::size_t length = Get16(AStream.data(), AStream.size(), AAt + 2);
    if (AAt + 4 + length > AStream.size())
        return false;
    ARecord.Type = Get16(AStream.data(), AStream.size(), AAt);
    ARecord.Data = AStream.data() + AAt + 4;
    ARecord.Size = length;
    ARecord.Next = AAt + 4 + length;
    return true;
}

// The tables the sheets refer to. A cell names an entry of Xfs by position, that entry names a
// font by position and a format by its id, and a shared text is a position in Strings. Entries
// must therefore be kept in file order with none left out.
struct TBiffGlobals {
    struct TSheetRef {
        std::string Name;
        std::uint32_t Offset = 0;
    };
    std::vector<TSheetRef> Sheets;
    std::vector<std::string> Strings;
    std::map<int, std::string> Formats;
    struct TXf {
        int Font = 0, Format = 0;
    };
    std::vector<TXf> Xfs;
    struct TFont {
        bool Bold = false, Italic = false;
    };
    std::vector<TFont> Fonts;
    bool Date1904 = false;
};

// Fills the tables from the start of the stream up to the first EOF. It must run before a sheet is
// read. Records too short for their fields are passed over.
void ReadBiffGlobals(const std::vector<std::uint8_t>& AStream, TBiffGlobals& AGlobals)
{
    TBiffRecord r;
    std::size_t at = 0;
    while (BiffRecordAt(AStream, at, r)) {
        at = r.Next;
        const std::uint8_t* d = r.Data;
        const std::size_t n = r.Size;
        if (r.Type == BiffEof)
            break;
        switch (r.Type) {
        case 0x0085:  // BOUNDSHEET
            // The name's length is one byte at 6 and its flags byte is at 7, which is where
            // RecordString starts. The cap of 4096 bounds the sheets made later.
            if (n >= 8 && AGlobals.Sheets.size() < 4096)
                AGlobals.Sheets.push_back({RecordString(d, n, 7, d[6]), Get32(d, n, 0)});
            break;
        case 0x00FC: {  // SST and its CONTINUE records
            TBiffPieces pieces;
            if (n > 8)
                pieces.Add(d + 8, n - 8);
            TBiffRecord c;
            // The continuation records are gathered first, and at moves past them, so the outer
            // walk goes on behind the table. The table must be read as one run, since a string may
            // begin in one record and end in the next.
            while (BiffRecordAt(AStream, at, c) && c.Type == BiffContinue) {
                pieces.Add(c.Data, c.Size);
                at = c.Next;
            }
            // The count is claimed; the strings end where the bytes do.
            const std::uint32_t count = std::min<std::uint32_t>(Get32(d, n, 4), 2'000'000);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t chars = 0;
                std::string s;
                // Ends the list at the first string that does not read. Skipping it instead would
                // shift the numbers of the strings after it, and cells find their text by number.
                if (!pieces.Get(chars, 2) || !pieces.String(chars, s))
                    break;
                AGlobals.Strings.push_back(std::move(s));
            }
            break;
        }
        case 0x041E:  // FORMAT
            // Keyed by the id, not by position; a repeated id keeps the last code. The length at 2
            // is counted in characters and the string body starts at 4.
            if (n >= 5)
                AGlobals.Formats[Get16(d, n, 0)] = RecordString(d, n, 4, Get16(d, n, 2));
            break;
        case 0x00E0:  // XF
            if (n >= 4)
                AGlobals.Xfs.push_back({Get16(d, n, 0), Get16(d, n, 2)});
            break;
        case 0x0031:  // FONT
            // Weight 400 is normal and 700 bold, so 700 and above counts as bold.
            if (n >= 8)
                AGlobals.Fonts.push_back({Get16(d, n, 6) >= 700, (Get16(d, n, 2) & 2) != 0});
            break;
        case 0x0022:  // DATEMODE
            AGlobals.Date1904 = n >= 2 && Get16(d, n, 0) == 1;
            break;
        default: break;
        }
    }
}

std::string BiffErrorText(std::uint8_t ACode)
{
    switch (ACode) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERR";
    }
}

// One sheet's cells from its BOF at AAt to its EOF.
// What a whole workbook may still take: cells and their text bytes (a
// shared string is copied into every cell that shows it).
struct TBiffBudget {
    // One budget is passed through the whole workbook, so many sheets together cannot hold more
    // than a single one could.
    std::size_t Cells = MaxSheetCells;
    // 64 MiB. A long shared string that ten thousand cells point to takes few bytes in the file
    // but is copied ten thousand times here; this is what bounds it.
    std::size_t TextBytes = 64u << 20;
};

// Walks the sheet's records in file order, turning each cell record into text through the two
// helpers below, then sorts the cells, drops repeats and sets the used range. An offset that does
// not lead to a BOF leaves the sheet empty.
void ReadBiffSheet(const std::vector<std::uint8_t>& AStream, std::size_t AAt, const TBiffGlobals& AGlobals,
                   TSheet& ASheet, TBiffBudget& ABudget)
{
    TBiffRecord r;
    if (!BiffRecordAt(AStream, AAt, r) || r.Type != BiffBof)
        return;
    std::size_t at = r.Next;
    // Gives a cell its bold and italic and looks up its format code. An XF number out of range
    // leaves the cell plain and the code empty, which shows a number in general form.
    const auto style = [&](std::uint16_t AXf, TSheetCell& ACell, std::string& AFormat) {
        if (AXf >= AGlobals.Xfs.size())
            return;
        const TBiffGlobals::TXf& xf = AGlobals.Xfs[AXf];
        // Font 4 does not exist: the fonts after it are numbered one up.
        const int font = xf.Font >= 4 ? xf.Font - 1 : xf.Font;
        // Font number 5 is the fifth font record and so index 4. A number beyond the list leaves
        // the cell plain.
        if (font >= 0 && static_cast<std::size_t>(font) < AGlobals.Fonts.size()) {
            ACell.Bold = AGlobals.Fonts[static_cast<std::size_t>(font)].Bold;
            ACell.Italic = AGlobals.Fonts[static_cast<std::size_t>(font)].Italic;
        }
        const auto own = AGlobals.Formats.find(xf.Format);
        AFormat = own != AGlobals.Formats.end() ? own->second : BuiltInNumberFormat(xf.Format);
    };
    // The single way a cell enters the sheet. The caller passes either a text or a number and null
    // for the other. A number that is not finite makes no text and so no cell.
    const auto add = [&](std::uint16_t ARow, std::uint16_t ACol, std::uint16_t AXf, const std::string* AText,
                         const double* ANumber) {
        // Text is tested against the budget before it is copied. Once the cell count is used up,
        // the remaining cells are dropped and the walk merely runs to its end.
        if (ABudget.Cells == 0 || (AText && AText->size() > ABudget.TextBytes))
            return;
        TSheetCell cell;
        cell.Row = ARow;
        cell.Col = ACol;
        std::string format;
        style(AXf, cell, format);
        if (AText) {
            cell.Text = *AText;
        } else if (ANumber && std::isfinite(*ANumber)) {
            cell.Text = FormatCellNumber(*ANumber, format, AGlobals.Date1904);
            cell.Numeric = true;
        }
        if (!cell.Text.empty()) {
            --ABudget.Cells;
            // The text made from a number was not measured beforehand, so the subtraction is held
            // at zero; the unsigned budget would otherwise wrap to a huge value.
            ABudget.TextBytes -= std::min(ABudget.TextBytes, cell.Text.size());
            ASheet.Cells.push_back(std::move(cell));
        }
    };
    // A FORMULA whose text comes in the next STRING: its row, column, XF.
    std::optional<std::array<std::uint16_t, 3>> pendingString;
    while (BiffRecordAt(AStream, at, r)) {
        at = r.Next;
        const std::uint8_t* d = r.Data;
        const std::size_t n = r.Size;
        if (r.Type == BiffEof)
            break;
        if (r.Type == BiffBof) {
            // An embedded substream (a chart): passed over to its EOF.
            while (BiffRecordAt(AStream, at, r) && r.Type != BiffEof)
                at = r.Next;
            // If the inner walk found the EOF, this steps behind it. If the stream ran out, r is
            // still the last good record and its Next equals at, so the outer loop stops too.
            at = r.Next;
            continue;
        }
        // Read before the type is known. Record types without a cell header give meaningless
        // numbers here and do not use them, and short records give zeros that the length checks
        // below keep out.
        const std::uint16_t row = Get16(d, n, 0), col = Get16(d, n, 2), xf = Get16(d, n, 4);
        switch (r.Type) {
        case 0x0203:  // NUMBER
            if (n >= 14) {
                const double v = GetDouble(d, n, 6);
                add(row, col, xf, nullptr, &v);
            }
            break;
        case 0x027E:  // RK
            if (n >= 10) {
                const double v = RkValue(Get32(d, n, 6));
                add(row, col, xf, nullptr, &v);
            }
            break;
        case 0x00BD:  // MULRK
            // Each cell is an XF and an RK number, six bytes, between the first four bytes and the
            // last two. A record of 18 bytes runs i over 4 and 10, two cells. The test of n comes
            // first because n - 2 would wrap for a tiny record. 256 is the column count of BIFF8.
            for (std::size_t i = 4, c = col; n >= 8 && i + 6 <= n - 2 && c < 256; i += 6, ++c) {
                const double v = RkValue(Get32(d, n, i + 2));
                add(row, static_cast<std::uint16_t>(c), Get16(d, n, i), nullptr, &v);
            }
            break;
        case 0x00FD:  // LABELSST
            if (n >= 10) {
                const std::uint32_t i = Get32(d, n, 6);
                // A number beyond the strings that could be read makes no cell.
                if (i < AGlobals.Strings.size())
                    add(row, col, xf, &AGlobals.Strings[i], nullptr);
            }
            break;
        case 0x0204:  // LABEL
        case 0x00D6:  // RSTRING
            if (n >= 9) {
                const std::string s = RecordString(d, n, 8, Get16(d, n, 6));
                add(row, col, xf, &s, nullptr);
            }
            break;
        case 0x0205:  // BOOLERR
            if (n >= 8) {
                // With the error flag set, the byte is an error code; otherwise it is a Boolean.
                const std::string s = d[7] ? BiffErrorText(d[6]) : d[6] ? "TRUE" : "FALSE";
                add(row, col, xf, &s, nullptr);
            }
            break;
        case 0x0006:  // FORMULA: its cached result
            if (n >= 14) {
                // A new formula replaces one still waiting for its text; without this a later
                // STRING would go to the wrong cell.
                pendingString.reset();
                // As a double, these two top bytes would be a NaN, so a computed number does not
                // look like this and the other bytes are free to carry the kind and its value.
                if (d[12] == 0xFF && d[13] == 0xFF) {
                    std::string s;
                    switch (d[6]) {
                    // Nothing is stored yet. Other records may stand between the formula and its
                    // text; they leave the waiting cell as it is.
                    case 0: pendingString = std::array<std::uint16_t, 3>{row, col, xf}; break;
                    case 1: s = d[8] ? "TRUE" : "FALSE"; break;
                    case 2: s = BiffErrorText(d[8]); break;
                    default: break;
                    }
                    if (!s.empty())
                        add(row, col, xf, &s, nullptr);
                } else {
                    const double v = GetDouble(d, n, 6);
                    add(row, col, xf, nullptr, &v);
                }
            }
            break;
        case 0x0207:  // STRING: the text of the FORMULA before it
            // The character count is at 0 and the flags byte at 2, so at least three bytes are
            // needed. A STRING with no formula waiting is passed over.
            if (pendingString && n >= 3) {
                TBiffPieces pieces;
                pieces.Add(d + 2, n - 2);
                TBiffRecord c;
                while (BiffRecordAt(AStream, at, c) && c.Type == BiffContinue) {
                    pieces.Add(c.Data, c.Size);
                    at = c.Next;
                }
                std::string s;
                pieces.String(Get16(d, n, 0), s);
                add((*pendingString)[0], (*pendingString)[1], (*pendingString)[2], &s, nullptr);
            }
            pendingString.reset();
            break;
        case 0x00E5:  // MERGEDCELLS
            // Bounded by both the claimed count and the bytes present: with n = 10 there is room
            // for a single range, whatever the count says.
            for (std::size_t i = 2, k = 0; i + 8 <= n && k < Get16(d, n, 0); i += 8, ++k) {
                TSheetMerge m;
                m.Row1 = Get16(d, n, i);
                m.Row2 = Get16(d, n, i + 2);
                m.Col1 = Get16(d, n, i + 4);
                m.Col2 = Get16(d, n, i + 6);
                if (m.Row2 >= m.Row1 && m.Col2 >= m.Col1 && ASheet.Merges.size() < 100'000)
                    ASheet.Merges.push_back(m);
            }
            break;
        default: break;
        }
    }
    // Stable, so records for the same cell stay in file order, which is what lets the loop below
    // keep the last one. The order also serves SheetToHtml, which passes through the cells only
    // once.
    std::stable_sort(ASheet.Cells.begin(), ASheet.Cells.end(), [](const TSheetCell& A, const TSheetCell& B) {
        return A.Row != B.Row ? A.Row < B.Row : A.Col < B.Col;
    });
    // A cell given twice keeps its last value.
    std::vector<TSheetCell> unique;
    for (TSheetCell& c : ASheet.Cells) {
        if (!unique.empty() && unique.back().Row == c.Row && unique.back().Col == c.Col)
            unique.back() = std::move(c);
        else
            unique.push_back(std::move(c));
    }
    ASheet.Cells = std::move(unique);
    // Counts, not indexes: a last cell in row 9 makes ten rows. They follow the cells kept, not
    // the dimensions the file claims.
    for (const TSheetCell& c : ASheet.Cells) {
        ASheet.RowCount = std::max(ASheet.RowCount, c.Row + 1);
        ASheet.ColCount = std::max(ASheet.ColCount, c.Col + 1);
    }
}

// The Workbook stream of a BIFF8 file (empty when it has none, or holds
// an older BIFF, whose BOF version is not 0x0600).
std::vector<std::uint8_t> Biff8WorkbookStream(const std::uint8_t* AData, std::size_t ASize)
{
    EnsureGsf();
    std::vector<std::uint8_t> bytes;
    GsfInput* input = gsf_input_memory_new(AData, static_cast<gsf_off_t>(ASize), FALSE);
    if (!input)
        return bytes;
    GError* error = nullptr;
    GsfInfile* ole = gsf_infile_msole_new(input, &error);
    if (error)
        g_error_free(error);
    if (ole) {
        if (GsfInput* stream = gsf_infile_child_by_name(ole, "Workbook")) {
            // A stream is never longer than the file that holds it.
            const std::size_t n = static_cast<std::size_t>(
                std::clamp<gsf_off_t>(gsf_input_size(stream), 0, static_cast<gsf_off_t>(ASize)));
            bytes.resize(n);
            // libgsf copies into the buffer handed to it and returns null when it cannot read the
            // full length; a partly filled buffer is not used.
            if (!n || !gsf_input_read(stream, n, bytes.data()))
                bytes.clear();
            g_object_unref(stream);
        }
        g_object_unref(ole);
    }
    g_object_unref(input);
    // Six bytes are the record header and the version behind it. Clearing the bytes is the signal
    // LoadBiff8 turns into false, which sends the file on to FreeXL.
    if (bytes.size() < 6 || Get16(bytes.data(), bytes.size(), 0) != BiffBof ||
        Get16(bytes.data(), bytes.size(), 4) != 0x0600)
        bytes.clear();
    return bytes;
}

}  // namespace

// Takes the Workbook stream itself, not the OLE file around it. A null pointer counts as empty.
// When aborted it returns with the sheets read so far and gives no sign of it, so the caller has
// to ask again.
void ReadBiff8Workbook(const std::uint8_t* AStream, std::size_t ASize, TWorkbook& AWorkbook,
                       const std::function<bool()>& AAborted)
{
    // This copy is what the records and string pieces point into, and it stays unchanged until the
    // last sheet is read.
    const std::vector<std::uint8_t> stream(AStream, AStream + (AStream ? ASize : 0));
    TBiffGlobals globals;
    ReadBiffGlobals(stream, globals);
    TBiffBudget budget;
    // The offsets already read. Without it, thousands of sheet entries could name one large sheet
    // and have it parsed again each time.
    std::set<std::uint32_t> read;
    for (const TBiffGlobals::TSheetRef& ref : globals.Sheets) {
        if (AAborted && AAborted())
            return;
        TSheet& sheet = AWorkbook.Sheets.emplace_back();
        sheet.Name = ref.Name;
        // Two sheets never share one stream of records: a repeated offset
        // shows an empty sheet.
        if (read.insert(ref.Offset).second)
            ReadBiffSheet(stream, ref.Offset, globals, sheet, budget);
    }
}

namespace {

// A BIFF8 workbook by the record walk; false when the file holds none.
bool LoadBiff8(const std::uint8_t* AData, std::size_t ASize, int AActive, TWorkbook& AWorkbook,
               const std::function<bool()>& AAborted)
{
    const std::vector<std::uint8_t> stream = Biff8WorkbookStream(AData, ASize);
    if (stream.empty())
        return false;
    ReadBiff8Workbook(stream.data(), stream.size(), AWorkbook, AAborted);
    // An unknown (-1) or too large index falls back to the first sheet.
    AWorkbook.ActiveSheet = AActive >= 0 && AActive < static_cast<int>(AWorkbook.Sheets.size()) ? AActive : 0;
    return true;
}

}  // namespace

namespace {

// Tries in order: refuse an encrypted file, read BIFF8 by the record walk, hand what is left to
// FreeXL. The encryption check must come first, since the record walk does not look for FILEPASS
// and would read scrambled bytes as cells.
TWorkbookLoad LoadXls(const std::uint8_t* AData, std::size_t ASize, TWorkbook& AWorkbook,
                      const std::function<bool()>& AAborted)
{
    // An encrypted workbook is not decrypted: its FILEPASS record shows the panel.
    bool encrypted = false;
    const int active = BiffActiveSheetOfFile(AData, ASize, encrypted);
    if (encrypted)
        return TWorkbookLoad::wlPasswordProtected;
    // BIFF8 by our own walk: FreeXL leaves formula cells empty, and sizes
    // its grid (and the walk over it) by the sheet's claimed dimensions.
    // Older BIFF versions still go to FreeXL.
    try {
        // Built aside and moved over only when complete, so AWorkbook is still untouched if FreeXL
        // has to take over.
        TWorkbook own;
        if (LoadBiff8(AData, ASize, active, own, AAborted)) {
            // LoadBiff8 returns true after an abort as well, with some sheets missing; this keeps
            // such a half workbook from being reported as loaded.
            if (AAborted && AAborted())
                return TWorkbookLoad::wlFailed;
            AWorkbook = std::move(own);
            return TWorkbookLoad::wlLoaded;
        }
    } catch (...) {
        return TWorkbookLoad::wlFailed;
    }
    // FreeXL opens files only by path, so the bytes are given one. The file is declared before the
    // handle and is therefore destroyed after it, so FreeXL closes while the file is still there.
    TSealedMemFile file;
    if (!file.Create(AData, ASize))
        return TWorkbookLoad::wlFailed;
    TFreeXl xl;
    unsigned int info = 0;
    const int opened = freexl_open(file.Path().c_str(), &xl.Handle);
    if (opened != FREEXL_OK) {
        // An encrypted workbook: FreeXL refuses it, its FILEPASS record says why.
        if (xl.Handle && freexl_get_info(xl.Handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK &&
            info == FREEXL_BIFF_OBFUSCATED)
            return TWorkbookLoad::wlPasswordProtected;
        return TWorkbookLoad::wlFailed;
    }
    // The same question as above, for a file that FreeXL does open.
    if (freexl_get_info(xl.Handle, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED)
        return TWorkbookLoad::wlPasswordProtected;
    unsigned int count = 0;
    if (freexl_get_info(xl.Handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK)
        return TWorkbookLoad::wlFailed;
    count = std::min(count, 4096u);
    for (unsigned int s = 0; s < count; ++s) {
        if (AAborted && AAborted())
            return TWorkbookLoad::wlFailed;
        TSheet& sheet = AWorkbook.Sheets.emplace_back();
        const char* name = nullptr;
        if (freexl_get_worksheet_name(xl.Handle, static_cast<unsigned short>(s), &name) == FREEXL_OK && name)
            sheet.Name = name;
        // A sheet that cannot be selected or measured stays in the list, empty, so the indexes
        // after it and the active sheet's still fit.
        if (freexl_select_active_worksheet(xl.Handle, static_cast<unsigned short>(s)) != FREEXL_OK)
            continue;
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_worksheet_dimensions(xl.Handle, &rows, &cols) != FREEXL_OK)
            continue;
        rows = std::min<unsigned int>(rows, MaxRows);
        // Goes over the whole claimed grid, not just the filled cells; the rows are capped above
        // and the loops end once enough cells are held. This order also leaves the cells sorted
        // without a further step.
        for (unsigned int r = 0; r < rows && sheet.Cells.size() < MaxSheetCells; ++r)
            for (unsigned short c = 0; c < cols && sheet.Cells.size() < MaxSheetCells; ++c) {
                FreeXL_CellValue v;
                if (freexl_get_cell_value(xl.Handle, r, c, &v) != FREEXL_OK)
                    continue;
                TSheetCell cell;
                cell.Row = static_cast<std::int32_t>(r);
                cell.Col = c;
                switch (v.type) {
                case FREEXL_CELL_INT:
                    cell.Text = std::to_string(v.value.int_value);
                    cell.Numeric = true;
                    break;
                case FREEXL_CELL_DOUBLE:
                    cell.Text = GeneralNumber(v.value.double_value);
                    cell.Numeric = true;
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    if (v.value.text_value)
                        cell.Text = v.value.text_value;
                    // FreeXL hands dates and times over as text; marking them numeric aligns them
                    // to the right like other numbers.
                    cell.Numeric = v.type != FREEXL_CELL_TEXT && v.type != FREEXL_CELL_SST_TEXT;
                    break;
                default:
                    continue;
                }
                if (cell.Text.empty())
                    continue;
                sheet.RowCount = std::max(sheet.RowCount, cell.Row + 1);
                sheet.ColCount = std::max(sheet.ColCount, cell.Col + 1);
                sheet.Cells.push_back(std::move(cell));
            }
    }
    AWorkbook.ActiveSheet = active >= 0 && active < static_cast<int>(AWorkbook.Sheets.size()) ? active : 0;
    return TWorkbookLoad::wlLoaded;
}

// ---- Office Open XML workbooks ----

std::uint32_t ParseArgb(const std::string& AText)
{
    // Accepts RRGGBB and AARRGGBB. Another length, or a character that is no hex digit, gives 0,
    // meaning no fill.
    if (AText.size() != 8 && AText.size() != 6)
        return 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(AText.c_str(), &end, 16);
    if (!end || *end)
        return 0;
    // The alpha is dropped, and bit 24 marks that a colour is there at all: without it, black
    // would be 0 and look like no fill. "FFFFFF00" becomes 0x1FFFF00; SheetToHtml masks the mark
    // off again.
    return static_cast<std::uint32_t>(v & 0xFFFFFF) | 0x1000000;
}

// Matches the name as written or without its namespace prefix, the first match winning. A missing
// attribute gives an empty string, like an empty one.
std::string AttributeOf(const TSafeXmlAttributes& AAttributes, std::string_view AName)
{
    for (const auto& [name, value] : AAttributes)
        if (name == AName || XmlLocalName(name) == AName)
            return value;
    return {};
}

std::string TextOf(const TSafeXmlNode* ANode)
{
    return ANode ? ANode->AllText() : std::string();
}

// Reads the leading digits and clamps the result: "5000000" with a maximum of 1048576 gives
// 1048576, and "12abc" gives 12. The default is returned unclamped, so callers pass one outside
// the range, such as -1 or 0, to recognise a missing number.
long NumberOf(const std::string& AText, long AMin, long AMax, long ADefault)
{
    if (AText.empty())
        return ADefault;
    char* end = nullptr;
    const long v = std::strtol(AText.c_str(), &end, 10);
    if (end == AText.c_str())
        return ADefault;
    return std::clamp(v, AMin, AMax);
}

}  // namespace

// Collects one string for each si element, in order, since cells refer to them by position. Rich
// text is split over several t elements, whose pieces are joined; an si without text still adds an
// empty string, so the numbers do not shift.
bool ReadXlsxSharedStrings(const std::uint8_t* AXml, std::size_t ASize, std::vector<std::string>& AStrings)
{
    std::string current;
    bool inSi = false, inT = false;
    // Phonetic guides (rPh) have t elements of their own. While this is above zero they are not
    // collected, so the reading aid does not end up in the cell text.
    int phonetic = 0;
    TSafeXmlReader reader;
    reader.OnStart = [&](const std::string& AName, const TSafeXmlAttributes&) {
        const std::string_view n = XmlLocalName(AName);
        if (n == "si") {
            inSi = true;
            current.clear();
        } else if (n == "rPh") {
            ++phonetic;
        } else if (n == "t" && inSi && !phonetic) {
            inT = true;
        }
        return AStrings.size() < 4'000'000;
    };
    reader.OnEnd = [&](const std::string& AName) {
        const std::string_view n = XmlLocalName(AName);
        if (n == "si" && inSi) {
            AStrings.push_back(std::move(current));
            // A moved-from string has unspecified contents; clearing makes it empty for certain.
            current.clear();
            inSi = false;
        } else if (n == "rPh" && phonetic) {
            --phonetic;
        } else if (n == "t") {
            inT = false;
        }
        return true;
    };
    reader.OnText = [&](std::string_view AText) {
        // Measured before the append, so a string may pass 1 MiB by its last piece but does not
        // grow after that.
        if (inT && current.size() < (1u << 20))
            current.append(AText);
        return true;
    };
    return reader.Parse(AXml, ASize);
}

// Reads number formats, fonts and fills first and then resolves each cellXfs entry against them,
// so that a cell needs just one lookup by its style number. The result is appended to AStyles.
// False means the XML did not parse.
bool ReadXlsxStyles(const std::uint8_t* AXml, std::size_t ASize, TXlsxStyles& AStyles)
{
    TSafeXmlNode root;
    if (!ParseSafeXml(AXml, ASize, root))
        return false;
    std::map<int, std::string> formats;
    if (const TSafeXmlNode* numFmts = root.Child("numFmts"))
        for (const TSafeXmlNode& f : numFmts->Children)
            formats[static_cast<int>(NumberOf(f.Attribute("numFmtId"), 0, 100000, 0))] = f.Attribute("formatCode");
    struct TFont {
        bool Bold = false, Italic = false;
    };
    std::vector<TFont> fonts;
    if (const TSafeXmlNode* fs = root.Child("fonts"))
        for (const TSafeXmlNode& f : fs->Children) {
            TFont font;
            // The mere presence of the element switches bold on; only an explicit 0 or false
            // switches it off. The same goes for italic.
            if (const TSafeXmlNode* b = f.Child("b"))
                font.Bold = b->Attribute("val") != "0" && b->Attribute("val") != "false";
            if (const TSafeXmlNode* i = f.Child("i"))
                font.Italic = i->Attribute("val") != "0" && i->Attribute("val") != "false";
            fonts.push_back(font);
        }
    std::vector<std::uint32_t> fills;
    if (const TSafeXmlNode* fs = root.Child("fills"))
        for (const TSafeXmlNode& f : fs->Children) {
            // Stays 0 for patterns that are not solid and for colours without a readable rgb
            // value. It is pushed all the same, because fillId counts every fill.
            std::uint32_t fill = 0;
            if (const TSafeXmlNode* p = f.Child("patternFill"))
                if (p->Attribute("patternType") == "solid")
                    if (const TSafeXmlNode* fg = p->Child("fgColor"))
                        fill = ParseArgb(fg->Attribute("rgb"));
            fills.push_back(fill);
        }
    if (const TSafeXmlNode* xfs = root.Child("cellXfs"))
        for (const TSafeXmlNode& x : xfs->Children) {
            TXlsxStyles::TXf xf;
            const int id = static_cast<int>(NumberOf(x.Attribute("numFmtId"), 0, 100000, 0));
            const auto f = formats.find(id);
            // The file's own code wins over the built-in one with the same id.
            xf.Format = f != formats.end() ? f->second : BuiltInNumberFormat(id);
            // -1 stands for no font, or one that is not readable, and the entry then stays plain;
            // an index beyond the list is treated the same way.
            const long font = NumberOf(x.Attribute("fontId"), -1, 1 << 20, -1);
            if (font >= 0 && static_cast<std::size_t>(font) < fonts.size()) {
                xf.Bold = fonts[static_cast<std::size_t>(font)].Bold;
                xf.Italic = fonts[static_cast<std::size_t>(font)].Italic;
            }
            const long fill = NumberOf(x.Attribute("fillId"), -1, 1 << 20, -1);
            if (fill >= 0 && static_cast<std::size_t>(fill) < fills.size())
                xf.Fill = fills[static_cast<std::size_t>(fill)];
            AStyles.CellXfs.push_back(std::move(xf));
        }
    return true;
}

// Reads the sheet as a stream, so that large sheets need no tree. The start handler sets up a cell
// and notes which element is open, the text handler gathers the value or formula, and the end of
// the c element turns them into text. Cells read before a parse failure are still sorted and kept;
// the return value reports the failure.
bool ReadXlsxSheet(const std::uint8_t* AXml, std::size_t ASize, const std::vector<std::string>& ASharedStrings,
                   const TXlsxStyles* AStyles, bool ADate1904, TSheet& ASheet)
{
    // Cells: <c r="B3" t="s|str|inlineStr|b|e|n" s="style"><v>..</v><is><t>..</t></is></c>.
    TSheetCell cell;
    std::string type, value, formula;
    std::size_t style = 0;
    bool inCell = false, inValue = false, inInline = false, inFormula = false;
    // The place for a cell that carries no usable reference: the current row and the column after
    // the previous cell.
    std::int32_t nextRow = 0, nextCol = 0;
    TSafeXmlReader reader;
    reader.OnStart = [&](const std::string& AName, const TSafeXmlAttributes& AAttributes) {
        const std::string_view n = XmlLocalName(AName);
        if (n == "row") {
            const long r = NumberOf(AttributeOf(AAttributes, "r"), 1, MaxRows, nextRow + 1);
            nextRow = static_cast<std::int32_t>(r - 1);
            // Each row starts again at its first column.
            nextCol = 0;
        } else if (n == "c") {
            inCell = true;
            cell = TSheetCell();
            value.clear();
            formula.clear();
            type = AttributeOf(AAttributes, "t");
            style = static_cast<std::size_t>(NumberOf(AttributeOf(AAttributes, "s"), 0, 1 << 24, 0));
            std::int32_t r = nextRow, c = nextCol;
            const std::string ref = AttributeOf(AAttributes, "r");
            // After a failed parse the running position is put back explicitly, and the cell is
            // kept at that place.
            if (!ref.empty() && !ParseCellReference(ref, r, c))
                r = nextRow, c = nextCol;
            cell.Row = r;
            cell.Col = c;
            // Held at the last column, so that a long run of cells without references cannot leave
            // the sheet.
            nextCol = std::min(c + 1, MaxCols - 1);
        } else if (inCell && n == "v") {
            inValue = true;
        } else if (inCell && n == "f") {
            inFormula = true;
        } else if (inCell && n == "is") {
            inInline = true;
        } else if (inInline && n == "t") {
            // Text within an is element is gathered into the same value as a v element, so both
            // kinds end in one place. Several t elements of rich text are joined.
            inValue = true;
        } else if (n == "mergeCell") {
            const std::string ref = AttributeOf(AAttributes, "ref");
            const std::size_t colon = ref.find(':');
            TSheetMerge m;
            // "A1:C2" gives rows 0 to 1 and columns 0 to 2. A reference without a colon names a
            // single cell and needs no merge; reversed corners are left out, because SheetToHtml
            // expects the top-left first.
            if (colon != std::string::npos && ParseCellReference(ref.substr(0, colon), m.Row1, m.Col1) &&
                ParseCellReference(ref.substr(colon + 1), m.Row2, m.Col2) && m.Row2 >= m.Row1 &&
                m.Col2 >= m.Col1 && ASheet.Merges.size() < 100'000)
                ASheet.Merges.push_back(m);
        } else if (n == "col") {
            // The default 0 lies below the allowed minimum and so marks a col element without a
            // min, which is passed over below.
            const long lo = NumberOf(AttributeOf(AAttributes, "min"), 1, MaxCols, 0);
            const long hi = NumberOf(AttributeOf(AAttributes, "max"), 1, MaxCols, lo);
            const double width = std::strtod(AttributeOf(AAttributes, "width").c_str(), nullptr);
            // The width is given in characters and stored as pixels: 10 becomes 10 * 7 + 5 = 75.
            // One element can cover the whole sheet, min 1 to max 16384, so only its first 256
            // columns get an entry.
            if (lo > 0 && std::isfinite(width) && width > 0)
                for (long c = lo; c <= std::min(hi, lo + 255); ++c)  // wide runs cover the sheet's edge only
                    ASheet.ColumnWidths.emplace_back(static_cast<std::int32_t>(c - 1),
                                                     std::min(width, 255.0) * 7 + 5);
        }
        return true;
    };
    reader.OnEnd = [&](const std::string& AName) {
        const std::string_view n = XmlLocalName(AName);
        if (n == "v" || (n == "t" && inInline)) {
            inValue = false;
        } else if (n == "f") {
            inFormula = false;
        } else if (n == "is") {
            inInline = false;
        } else if (n == "c" && inCell) {
            inCell = false;
            // Styles may be absent, or the number out of range; the cell is then plain and its
            // number general.
            const TXlsxStyles::TXf* xf =
                AStyles && style < AStyles->CellXfs.size() ? &AStyles->CellXfs[style] : nullptr;
            // The type decides how the value is read: s is an index into the shared strings, b a
            // Boolean, and str, inlineStr and e hold the text itself. A missing type, n and others
            // fall to the last branch, which tries a number.
            if (type == "s") {
                const long i = NumberOf(value, -1, 1l << 30, -1);
                if (i >= 0 && static_cast<std::size_t>(i) < ASharedStrings.size())
                    cell.Text = ASharedStrings[static_cast<std::size_t>(i)];
            } else if (type == "str" || type == "inlineStr" || type == "e") {
                cell.Text = value;
            } else if (type == "b") {
                cell.Text = value == "1" ? "TRUE" : "FALSE";
            } else if (!value.empty()) {
                char* end = nullptr;
                const double d = std::strtod(value.c_str(), &end);
                // The whole value must be a number. Otherwise, as for an ISO date, it is shown as
                // it stands.
                if (end && *end == '\0') {
                    cell.Text = FormatCellNumber(d, xf ? xf->Format : std::string(), ADate1904);
                    cell.Numeric = true;
                } else {
                    cell.Text = value;
                }
            }
            // A formula the writer left without its result shows as written.
            if (value.empty() && cell.Text.empty() && !formula.empty())
                cell.Text = "=" + formula;
            if (xf) {
                cell.Bold = xf->Bold;
                cell.Italic = xf->Italic;
                cell.Fill = xf->Fill;
            }
            // A filled cell without text is kept for its background colour. One with neither is
            // dropped, so a merely formatted range costs nothing.
            if ((!cell.Text.empty() || cell.Fill) && ASheet.Cells.size() < MaxSheetCells) {
                // Only a cell that holds a value sizes the used range.
                if (!cell.Text.empty()) {
                    ASheet.RowCount = std::max(ASheet.RowCount, cell.Row + 1);
                    ASheet.ColCount = std::max(ASheet.ColCount, cell.Col + 1);
                }
                ASheet.Cells.push_back(std::move(cell));
            }
        }
        return true;
    };
    reader.OnText = [&](std::string_view AText) {
        if (inValue && value.size() < (1u << 20))
            value.append(AText);
        if (inFormula && formula.size() < (1u << 16))
            formula.append(AText);
        return true;
    };
    const bool ok = reader.Parse(AXml, ASize);
    // Writers may give cells out of order. The sort is stable so that the later of two equal cells
    // comes last, and SheetToHtml relies on the order.
    std::stable_sort(ASheet.Cells.begin(), ASheet.Cells.end(), [](const TSheetCell& A, const TSheetCell& B) {
        return A.Row != B.Row ? A.Row < B.Row : A.Col < B.Col;
    });
    // A cell given twice keeps its last value.
    std::vector<TSheetCell> unique;
    unique.reserve(ASheet.Cells.size());
    for (TSheetCell& c : ASheet.Cells) {
        if (!unique.empty() && unique.back().Row == c.Row && unique.back().Col == c.Col)
            unique.back() = std::move(c);
        else
            unique.push_back(std::move(c));
    }
    ASheet.Cells = std::move(unique);
    return ok;
}

namespace {

// Serves both cell text and the src attribute of pictures, so the double quote is escaped as well.
// A line break in a cell becomes a br element, since HTML would show it as a space.
std::string HtmlEscape(const std::string& AText)
{
    std::string out;
    out.reserve(AText.size());
    for (const char c : AText)
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\n': out += "<br>"; break;
        default: out += c;
        }
    return out;
}

// A part's path from a relationship target: absolute ("/xl/...") or
// relative to the folder of the part that owns the relationships.
std::string ResolvePartPath(const std::string& AFolder, const std::string& ATarget)
{
    // The parts of the path so far, used as a stack: "xl/worksheets" with
    // "../drawings/drawing1.xml" pushes xl and worksheets, pops the latter and gives
    // "xl/drawings/drawing1.xml". A ".." with nothing left is ignored, so a target cannot climb
    // above the package root.
    std::vector<std::string> parts;
    auto push = [&parts](const std::string& APath) {
        std::size_t start = 0;
        while (start <= APath.size()) {
            std::size_t end = APath.find('/', start);
            if (end == std::string::npos)
                end = APath.size();
            const std::string p = APath.substr(start, end - start);
            if (p == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!p.empty() && p != ".") {
                parts.push_back(p);
            }
            start = end + 1;
        }
    };
    if (ATarget.empty() || ATarget[0] != '/')
        push(AFolder);
    push(ATarget);
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : "/") + p;
    return out;
}

// The part before the last slash, without it; empty for a name at the root.
std::string FolderOf(const std::string& APath)
{
    const std::size_t slash = APath.rfind('/');
    return slash == std::string::npos ? std::string() : APath.substr(0, slash);
}

// Relationships lie in a _rels folder beside their owner: "xl/workbook.xml" has
// "xl/_rels/workbook.xml.rels", and a part "a.xml" at the root has "_rels/a.xml.rels".
std::string RelsPathOf(const std::string& APart)
{
    const std::string folder = FolderOf(APart);
    return (folder.empty() ? "" : folder + "/") + "_rels/" + APart.substr(folder.empty() ? 0 : folder.size() + 1) +
           ".rels";
}

// A view of the ZIP bytes, which must outlive it. Each Read looks the member up by name and
// empties AOut first, so one buffer can be used again and never holds the part before. ALimit
// bounds the unpacked size, 64 MiB unless the caller asks for less.
struct TPackage {
    const std::uint8_t* Data;
    std::size_t Size;
    bool Read(const std::string& AName, std::vector<std::uint8_t>& AOut, std::int64_t ALimit = 64ll << 20) const
    {
        AOut.clear();
        return ReadArchiveMember(Data, Size, AName, AOut, ALimit) == TArchiveMemberResult::Read;
    }
};

// Id -> (target path, type) of a relationships part.
std::map<std::string, std::pair<std::string, std::string>> ReadRelationships(const TPackage& APackage,
                                                                             const std::string& AOwner)
{
    // Stays empty when the part is missing or does not parse, which is normal for a sheet without
    // pictures. Targets outside the package are left out, so nothing is fetched from elsewhere.
    std::map<std::string, std::pair<std::string, std::string>> out;
    std::vector<std::uint8_t> xml;
    TSafeXmlNode root;
    if (!APackage.Read(RelsPathOf(AOwner), xml, 16 << 20) || !ParseSafeXml(xml.data(), xml.size(), root))
        return out;
    for (const TSafeXmlNode& r : root.Children)
        if (r.LocalName() == "Relationship" && r.Attribute("TargetMode") != "External")
            out[r.Attribute("Id")] = {ResolvePartPath(FolderOf(AOwner), r.Attribute("Target")), r.Attribute("Type")};
    return out;
}

// Used on relationship types, whose leading URI differs between the transitional and strict forms
// of the standard while the last word is the same.
bool EndsWith(const std::string& AText, const std::string& AEnd)
{
    return AText.size() >= AEnd.size() && AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

// Follows two steps of relationships: from the sheet to its drawing, then from the drawing to the
// image files its pictures name by id. ACount is shared by all sheets of the workbook, so the
// limit of 64 is for the workbook as a whole.
void ReadSheetImages(const TPackage& APackage, const std::string& ASheetPart, TSheet& ASheet, std::size_t& ACount)
{
    for (const auto& [id, rel] : ReadRelationships(APackage, ASheetPart)) {
        if (!EndsWith(rel.second, "/drawing"))
            continue;
        std::vector<std::uint8_t> xml;
        TSafeXmlNode root;
        if (!APackage.Read(rel.first, xml, 16 << 20) || !ParseSafeXml(xml.data(), xml.size(), root))
            continue;
        const auto media = ReadRelationships(APackage, rel.first);
        for (const TSafeXmlNode& anchor : root.Children) {
            const TSafeXmlNode* from = anchor.Child("from");
            const TSafeXmlNode* pic = anchor.Child("pic");
            const TSafeXmlNode* fill = pic ? pic->Child("blipFill") : nullptr;
            const TSafeXmlNode* blip = fill ? fill->Child("blip") : nullptr;
            if (!blip || ACount >= 64)
                continue;
            const auto m = media.find(blip->Attribute("embed"));
            if (m == media.end())
                continue;
            TSheetImage image;
            // The anchor's row and column count from zero, unlike cell references. An anchor
            // without a from element puts its picture at the first cell.
            image.Row = from ? static_cast<std::int32_t>(NumberOf(TextOf(from->Child("row")), 0, MaxRows - 1, 0)) : 0;
            image.Col = from ? static_cast<std::int32_t>(NumberOf(TextOf(from->Child("col")), 0, MaxCols - 1, 0)) : 0;
            if (!APackage.Read(m->second.first, image.Data, 16 << 20))
                continue;
            // The running number makes names unique, since several pictures may use one media
            // file: the third picture from xl/media/a.png is "image3_a.png". SheetToHtml writes
            // the same name as the img source. Pictures that could not be read use up no number.
            image.Name = "image" + std::to_string(++ACount) + "_" + m->second.first.substr(m->second.first.rfind('/') + 1);
            ASheet.Images.push_back(std::move(image));
        }
    }
}

// Reads the workbook part, then its relationships, then strings and styles, and only then the
// sheets, whose cells need both. Missing strings or styles are tolerated; a missing workbook part,
// or one with no sheets, fails.
TWorkbookLoad LoadXlsxPackage(const std::uint8_t* AData, std::size_t ASize, TWorkbook& AWorkbook,
                              const std::function<bool()>& AAborted)
{
    const TPackage package{AData, ASize};
    std::vector<std::uint8_t> xml;
    TSafeXmlNode workbook;
    const std::string workbookPart = "xl/workbook.xml";
    if (!package.Read(workbookPart, xml, 16 << 20) || !ParseSafeXml(xml.data(), xml.size(), workbook))
        return TWorkbookLoad::wlFailed;
    bool date1904 = false;
    if (const TSafeXmlNode* pr = workbook.Child("workbookPr"))
        date1904 = pr->Attribute("date1904") == "1" || pr->Attribute("date1904") == "true";
    int active = 0;
    if (const TSafeXmlNode* views = workbook.Child("bookViews"))
        if (const TSafeXmlNode* view = views->Child("workbookView"))
            active = static_cast<int>(NumberOf(view->Attribute("activeTab"), 0, 1 << 20, 0));
    const auto rels = ReadRelationships(package, workbookPart);
    std::vector<std::string> strings;
    TXlsxStyles styles;
    // The parts are found by relationship type, not by a fixed path, because writers may name them
    // as they like.
    for (const auto& [id, rel] : rels) {
        if (EndsWith(rel.second, "/sharedStrings") && package.Read(rel.first, xml))
            ReadXlsxSharedStrings(xml.data(), xml.size(), strings);
        else if (EndsWith(rel.second, "/styles") && package.Read(rel.first, xml, 16 << 20))
            ReadXlsxStyles(xml.data(), xml.size(), styles);
    }
    const TSafeXmlNode* sheets = workbook.Child("sheets");
    if (!sheets)
        return TWorkbookLoad::wlFailed;
    std::size_t images = 0;
    for (const TSafeXmlNode& s : sheets->Children) {
        if (AAborted && AAborted())
            return TWorkbookLoad::wlFailed;
        if (AWorkbook.Sheets.size() >= 4096)
            break;
        TSheet& sheet = AWorkbook.Sheets.emplace_back();
        sheet.Name = s.Attribute("name");
        // The sheet's name comes from the workbook part and its cells from the part this id leads
        // to. The attribute is looked for with its usual prefix and without.
        const auto rel = rels.find(s.Attribute("r:id").empty() ? s.Attribute("id") : s.Attribute("r:id"));
        // A sheet whose part is missing stays as an empty one under its name, so the active index
        // still counts right.
        if (rel == rels.end() || !package.Read(rel->second.first, xml))
            continue;
        ReadXlsxSheet(xml.data(), xml.size(), strings, &styles, date1904, sheet);
        xml = {};
        ReadSheetImages(package, rel->second.first, sheet, images);
    }
    if (AWorkbook.Sheets.empty())
        return TWorkbookLoad::wlFailed;
    AWorkbook.ActiveSheet = active < static_cast<int>(AWorkbook.Sheets.size()) ? active : 0;
    return TWorkbookLoad::wlLoaded;
}

// Tells the OLE container from a ZIP package by its first eight bytes; a password-protected
// package is wrapped in such a container.
bool IsOleFile(const std::uint8_t* AData, std::size_t ASize)
{
    static const std::uint8_t ole[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    return AData && ASize >= 8 && std::memcmp(AData, ole, 8) == 0;
}

}  // namespace

// Starts from an empty workbook and picks the reader by the extension and then by the content. The
// password is used only for an encrypted package. Exceptions, such as running out of memory, do
// not leave here: they become wlFailed with the workbook emptied.
TWorkbookLoad LoadWorkbook(const std::string& AExtension, const std::uint8_t* AData, std::size_t ASize,
                           const std::string& APassword, TWorkbook& AWorkbook, const std::function<bool()>& AAborted)
{
    AWorkbook = TWorkbook();
    if (!AData || ASize == 0)
        return TWorkbookLoad::wlFailed;
    try {
        if (AExtension == "xls" || AExtension == "xlt")
            return LoadXls(AData, ASize, AWorkbook, AAborted);
        if (IsOleFile(AData, ASize)) {
            // An encrypted package: the workbook is inside, encrypted.
            std::vector<std::uint8_t> plain;
            const TWorkbookLoad d = DecryptOfficePackage(AData, ASize, APassword, plain);
            // Passed on as it is, so the caller can tell a password problem from a file that
            // cannot be read.
            if (d != TWorkbookLoad::wlLoaded)
                return d;
            const TWorkbookLoad r = LoadXlsxPackage(plain.data(), plain.size(), AWorkbook, AAborted);
            return r;
        }
        return LoadXlsxPackage(AData, ASize, AWorkbook, AAborted);
    } catch (...) {
        AWorkbook = TWorkbook();
        return TWorkbookLoad::wlFailed;
    }
}

// Needs the whole file in memory, since the formats keep their directories at places only the
// complete file shows; a truncated or empty read fails. The signature is checked before parsing,
// so a file that merely carries the extension is refused early.
TWorkbookLoad LoadWorkbookOfJob(TPreviewJob& AJob, bool AIsPreview, const std::string& APassword,
                                TWorkbook& AWorkbook)
{
    const std::string extension = GetPreviewExtension(AJob.FileName);
    AJob.ConnectSource(AIsPreview);
    if (!AJob.Prefill(0, 0) || AJob.Truncated || AJob.Data.empty())
        return TWorkbookLoad::wlFailed;
    if (AIsPreview && AJob.Aborted())
        return TWorkbookLoad::wlFailed;
    const auto* data = reinterpret_cast<const std::uint8_t*>(AJob.Data.data());
    if (!SpreadsheetSignatureMatches(extension, data, AJob.Data.size()))
        return TWorkbookLoad::wlFailed;
    // Outside a preview the callback always says no, so that load runs to its end.
    const TWorkbookLoad r = LoadWorkbook(extension, data, AJob.Data.size(), APassword, AWorkbook,
                                         [&AJob, AIsPreview] { return AIsPreview && AJob.Aborted(); });
    AJob.Data = {};  // the workbook holds what it needs
    return r;
}

std::string SheetToHtml(const TSheet& ASheet, std::size_t AMaxChars)
{
    // The grid follows the cells that hold text (and the pictures): a
    // formatted empty cell, a style range, a merge or a claimed dimension
    // far out never widen it. Cells spread so thinly that the grid would
    // be mostly empty (A1 and XFD1048576) keep only their own rows and
    // columns; a grid still larger than a few times the cells held shows
    // its first rows. Time and memory follow the cells held.
    std::vector<std::int32_t> usedRows, usedCols;
    // Pictures by their cell. The pointers go into ASheet, which does not change during the call.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<const TSheetImage*>> images;
    for (const TSheetCell& c : ASheet.Cells)
        if (!c.Text.empty()) {
            usedRows.push_back(c.Row);
            usedCols.push_back(c.Col);
        }
    for (const TSheetImage& i : ASheet.Images) {
        usedRows.push_back(i.Row);
        usedCols.push_back(i.Col);
        images[{i.Row, i.Col}].push_back(&i);
    }
    // Counted before repeats are removed, so it is the number of cells with text plus pictures and
    // not of rows.
    const std::int64_t held = static_cast<std::int64_t>(usedRows.size());
    const auto distinct = [](std::vector<std::int32_t>& A) {
        std::sort(A.begin(), A.end());
        A.erase(std::unique(A.begin(), A.end()), A.end());
    };
    distinct(usedRows);
    distinct(usedCols);
    // The most grid cells the table may have: at least 4096, or four for each item held.
    const std::int64_t budget = std::max<std::int64_t>(4096, 4 * held);
    std::vector<std::int32_t> rowsKept, colsKept;
    if (!usedRows.empty()) {
        const std::int64_t fullRows = usedRows.back() + 1, fullCols = usedCols.back() + 1;
        // Text in A1 and XFD1048576 alone would mean a grid of some 17 billion cells; 2 held items
        // allow 4096, so only their two rows and two columns are kept.
        if (fullRows * fullCols <= budget) {
            for (std::int32_t r = 0; r < fullRows; ++r)
                rowsKept.push_back(r);
            for (std::int32_t c = 0; c < fullCols; ++c)
                colsKept.push_back(c);
        } else {
            rowsKept = usedRows;
            colsKept = usedCols;
        }
        // Even the kept rows and columns can multiply: 5000 cells on a diagonal give 5000 by 5000,
        // while the budget is 20000, so 20000 / 5000 = 4 rows remain. At least one row always
        // does.
        const std::int64_t fitRows = std::max<std::int64_t>(1, budget / static_cast<std::int64_t>(colsKept.size()));
        if (static_cast<std::int64_t>(rowsKept.size()) > fitRows)
            rowsKept.resize(static_cast<std::size_t>(fitRows));
    }
    const std::size_t rows = rowsKept.size(), cols = colsKept.size();
    // Kept rows (or columns) from A to B inclusive, as a half-open index range.
    const auto span = [](const std::vector<std::int32_t>& AKept, std::int32_t A, std::int32_t B) {
        // Works on positions in the kept list, since sheet rows may be missing from it: with rows
        // 0, 5 and 9 kept, the range 1 to 9 gives positions 1 up to 3, which are rows 5 and 9. An
        // empty range has equal ends.
        return std::make_pair(std::lower_bound(AKept.begin(), AKept.end(), A) - AKept.begin(),
                              std::upper_bound(AKept.begin(), AKept.end(), B) - AKept.begin());
    };
    // Each grid cell's merge (-1: none). A merge whose top-left cell is not
    // in the grid is left out; merges are clipped to the grid; merges that
    // would cover more than the grid holds overlap others and are left out.
    std::vector<std::int32_t> owner(rows * cols, -1);
    std::vector<std::pair<std::size_t, std::size_t>> mergeSpan;  // rows, columns in the grid
    std::int64_t covered = 0;
    for (const TSheetMerge& m : ASheet.Merges) {
        const auto [r1, r2] = span(rowsKept, m.Row1, m.Row2);
        const auto [c1, c2] = span(colsKept, m.Col1, m.Col2);
        if (r1 >= r2 || c1 >= c2 || rowsKept[static_cast<std::size_t>(r1)] != m.Row1 ||
            colsKept[static_cast<std::size_t>(c1)] != m.Col1)
            continue;
        const std::int64_t area = static_cast<std::int64_t>(r2 - r1) * (c2 - c1);
        // A merge clipped down to one cell needs no span, and one whose corner is already taken
        // would overlap. Keeping the total area within the grid bounds the filling below, however
        // many merges the file lists.
        if (area < 2 || owner[static_cast<std::size_t>(r1) * cols + static_cast<std::size_t>(c1)] >= 0 ||
            covered + area > static_cast<std::int64_t>(rows * cols))
            continue;
        covered += area;
        const auto index = static_cast<std::int32_t>(mergeSpan.size());
        mergeSpan.emplace_back(static_cast<std::size_t>(r2 - r1), static_cast<std::size_t>(c2 - c1));
        for (auto r = r1; r < r2; ++r)
            for (auto c = c1; c < c2; ++c)
                if (owner[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)] < 0)
                    owner[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)] = index;
    }
    // Building a map from a range keeps the first entry for a key, so a column given twice has its
    // first width.
    std::map<std::int32_t, double> widths(ASheet.ColumnWidths.begin(), ASheet.ColumnWidths.end());
    // Cells keep to one line, as in a spreadsheet (a narrow page would
    // otherwise break a date into a column of characters).
    std::string html = "<html><head><meta charset=\"utf-8\"><style>td{white-space:nowrap}</style></head><body>"
                       "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" style=\"border-collapse:collapse\">";
    // A UTF-8 character takes at most four bytes, so once this many bytes are written there are
    // enough characters for the cut at the end, and building more would be wasted. 0 asks for no
    // limit.
    const std::size_t byteCap = AMaxChars ? AMaxChars * 4 + 16 : std::string::npos;
    std::size_t cell = 0;
    for (std::size_t ri = 0; ri < rows && html.size() < byteCap; ++ri) {
        const std::int32_t r = rowsKept[ri];
        html += "<tr>";
        for (std::size_t ci = 0; ci < cols && html.size() < byteCap; ++ci) {
            const std::int32_t c = colsKept[ci];
            // The cursor only moves forward, which makes the whole table one pass over the cells
            // but needs them sorted. It also steps over cells that are not in the grid, such as
            // filled cells without text outside it.
            while (cell < ASheet.Cells.size() &&
                   (ASheet.Cells[cell].Row < r || (ASheet.Cells[cell].Row == r && ASheet.Cells[cell].Col < c)))
                ++cell;
            const std::int32_t merge = owner[ri * cols + ci];
            bool topLeft = false;
            if (merge >= 0) {
                // The corner is the cell with the same merge neither above nor to the left. It
                // carries the spans; the others must write no td at all, or the row would grow
                // wider than the table.
                topLeft = (ri == 0 || owner[(ri - 1) * cols + ci] != merge) &&
                          (ci == 0 || owner[ri * cols + ci - 1] != merge);
                if (!topLeft)
                    continue;  // covered by a merged range
            }
            const TSheetCell* k =
                cell < ASheet.Cells.size() && ASheet.Cells[cell].Row == r && ASheet.Cells[cell].Col == c
                    ? &ASheet.Cells[cell]
                    : nullptr;
            html += "<td";
            if (topLeft) {
                const auto [spanRows, spanCols] = mergeSpan[static_cast<std::size_t>(merge)];
                if (spanCols > 1)
                    html += " colspan=\"" + std::to_string(spanCols) + "\"";
                if (spanRows > 1)
                    html += " rowspan=\"" + std::to_string(spanRows) + "\"";
            }
            const auto w = widths.find(c);
            // The width is that of a single column, so a cell spanning several does not get it.
            if (w != widths.end() && (!topLeft || mergeSpan[static_cast<std::size_t>(merge)].second == 1))
                html += " width=\"" + std::to_string(static_cast<int>(w->second)) + "\"";
            if (k && k->Fill) {
                char color[16];
                // Masks off the mark that ParseArgb set in bit 24, leaving six hex digits.
                std::snprintf(color, sizeof color, "#%06X", k->Fill & 0xFFFFFF);
                html += std::string(" bgcolor=\"") + color + "\"";
            }
            if (k && k->Numeric)
                html += " align=\"right\"";
            html += ">";
            if (k && !k->Text.empty()) {
                std::string t = HtmlEscape(k->Text);
                if (k->Italic)
                    t = "<i>" + t + "</i>";
                if (k->Bold)
                    t = "<b>" + t + "</b>";
                html += t;
            }
            // Pictures follow the text in their cell. A picture in a cell that a merge covers is
            // not reached.
            if (const auto i = images.find({r, c}); i != images.end())
                for (const TSheetImage* image : i->second)
                    html += "<img src=\"" + HtmlEscape(image->Name) + "\">";
            html += "</td>";
        }
        html += "</tr>";
    }
    html += "</table></body></html>";
    if (AMaxChars) {
        // Cut at AMaxChars characters (not bytes).
        std::size_t chars = 0, i = 0;
        // Counts characters over the whole page, tags included. Each step takes a first byte and
        // the continuation bytes behind it (10xxxxxx), so a letter such as é counts once for its
        // two bytes and is not cut in half.
        while (i < html.size() && chars < AMaxChars) {
            ++i;
            while (i < html.size() && (static_cast<unsigned char>(html[i]) & 0xC0) == 0x80)
                ++i;
            ++chars;
        }
        html.resize(i);
    }
    return html;
}
