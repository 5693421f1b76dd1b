#include "e_uFormat.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

#include "e_uBuffer.h"
#include "e_uIniFile.h"
#include "e_uLanguage.h"

TFormatSettings FormatSettings;

namespace {

constexpr std::uint64_t KiloBytes = 1024ULL;
constexpr std::uint64_t MegaBytes = 1048576ULL;
constexpr std::uint64_t GigaBytes = 1073741824ULL;
constexpr std::uint64_t TeraBytes = 1099511627776ULL;

// Unit words: entries 0 to 4 of the common language table.
enum TUnitWord { uwBytes = 0, uwKB = 1, uwMB = 2, uwGB = 3, uwTB = 4 };

const std::string& UnitWord(TUnitWord AUnit)
{
    return Lang_e_General[AUnit];
}

// |Value| without overflow for the lowest Int64.
std::uint64_t Magnitude(std::int64_t Value)
{
    return Value < 0 ? 0ULL - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
}

// A run of decimal digits with the thousands separator between groups of three.
std::string GroupDigits(const std::string& ADigits)
{
    std::string out;
    const std::size_t n = ADigits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += FormatSettings.ThousandSeparator;
        out += ADigits[i];
    }
    return out;
}

std::string FormatUnsigned(std::uint64_t Value)
{
    return GroupDigits(std::to_string(Value));
}

// Value with Digits decimals, digit grouping, rounded half away from zero at
// the Digits-th decimal or the Precision-th significant digit, whichever
// comes first. Empty for a value that is not finite.
std::string FixedNumberText(double Value, int Precision, int Digits)
{
    if (!std::isfinite(Value))
        return std::string();
    if (Digits < 0)
        Digits = 0;
    if (Digits > 18)
        Digits = 18;
    if (Precision < 1)
        Precision = 1;
    // The exact decimal expansion (glibc prints it digit for digit), so that
    // the rounding below sees true halves such as 1.125.
    char buf[512];
    const int len = std::snprintf(buf, sizeof buf, "%.80f", std::fabs(Value));
    if (len <= 0 || static_cast<std::size_t>(len) >= sizeof buf)
        return std::string();
    std::string all(buf, static_cast<std::size_t>(len));
    const std::size_t point = all.find('.');
    std::string digits = all.substr(0, point) + all.substr(point + 1);
    long long intDigits = static_cast<long long>(point);

    const std::size_t firstNonZero = digits.find_first_not_of('0');
    long long keep = intDigits + Digits;
    if (firstNonZero != std::string::npos)
        keep = std::min(keep, static_cast<long long>(firstNonZero) + Precision);
    if (keep < 0) {
        digits.assign(digits.size(), '0');
    } else if (static_cast<std::size_t>(keep) < digits.size()) {
        const bool up = digits[static_cast<std::size_t>(keep)] >= '5';
        for (std::size_t i = static_cast<std::size_t>(keep); i < digits.size(); ++i)
            digits[i] = '0';
        if (up) {
            long long i = keep - 1;
            for (; i >= 0; --i) {
                if (digits[static_cast<std::size_t>(i)] == '9') {
                    digits[static_cast<std::size_t>(i)] = '0';
                } else {
                    ++digits[static_cast<std::size_t>(i)];
                    break;
                }
            }
            if (i < 0) {
                digits.insert(digits.begin(), '1');
                ++intDigits;
            }
        }
    }
    std::string intPart = digits.substr(0, static_cast<std::size_t>(intDigits));
    const std::size_t lead = intPart.find_first_not_of('0');
    intPart = lead == std::string::npos ? "0" : intPart.substr(lead);
    std::string fracPart = digits.substr(static_cast<std::size_t>(intDigits),
                                         static_cast<std::size_t>(Digits));
    fracPart.resize(static_cast<std::size_t>(Digits), '0');

    const bool isZero = intPart == "0" && fracPart.find_first_not_of('0') == std::string::npos;
    std::string out = (Value < 0 && !isZero) ? "-" : "";
    out += GroupDigits(intPart);
    if (Digits > 0)
        out += FormatSettings.DecimalSeparator + fracPart;
    return out;
}

// The number part of a size in a unit other than bytes.
std::string SizeNumberText(std::uint8_t RoundMode, double AValue)
{
    switch (RoundMode) {
    case 1:
        return FormatUnsigned(static_cast<std::uint64_t>(std::nearbyint(AValue)));  // half to even
    case 2:
        return FormatUnsigned(static_cast<std::uint64_t>(std::trunc(AValue)));
    default:
        return FormatFloatTrimmed(15, 2, false, AValue);
    }
}

std::string SizeText(std::uint8_t RoundMode, std::uint64_t ASize)
{
    if (ASize < KiloBytes)
        return std::to_string(ASize) + " " + UnitWord(uwBytes);
    std::uint64_t unit = KiloBytes;
    TUnitWord word = uwKB;
    if (ASize < MegaBytes) {
    } else if (ASize < GigaBytes) {
        unit = MegaBytes;
        word = uwMB;
    } else if (ASize / KiloBytes >= GigaBytes) {
        unit = TeraBytes;
        word = uwTB;
    } else {
        unit = GigaBytes;
        word = uwGB;
    }
    const double value = static_cast<double>(ASize) / static_cast<double>(unit);
    return SizeNumberText(RoundMode, value) + " " + UnitWord(word);
}

std::string BytesText(std::uint64_t AValue)
{
    return FormatUnsigned(AValue) + " " + UnitWord(uwBytes);
}

bool IsBlankOrControl(unsigned char Ch)
{
    return Ch <= 0x20;
}

char UpperAscii(char Ch)
{
    return (Ch >= 'a' && Ch <= 'z') ? static_cast<char>(Ch - 'a' + 'A') : Ch;
}

bool EqualUpperAscii(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (UpperAscii(A[i]) != UpperAscii(B[i]))
            return false;
    return true;
}

// ---- Calendar ------------------------------------------------------------

// Day 0 of TDateTime (1899-12-30) in days since 1970-01-01.
constexpr std::int64_t DateTimeEpochDays = -25569;
constexpr std::int64_t MSecsPerDay = 86400000;
// TDateTime of 0001-01-01 and 9999-12-31.
constexpr std::int64_t MinDateDays = -693593;
constexpr std::int64_t MaxDateDays = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : Days[m - 1];
}

// A date-time as its day number (TDateTime's integral part, in the
// calendar's sense) and the milliseconds into that day.
bool SplitDateTime(TDateTime Value, std::int64_t& ADay, std::int64_t& AMSecs)
{
    if (!std::isfinite(Value) || Value < MinDateDays - 1.0 || Value > MaxDateDays + 1.0)
        return false;
    // Before 1899-12-30 the value is the day minus the time of day.
    const double day = std::trunc(Value);
    ADay = static_cast<std::int64_t>(day);
    AMSecs = std::llround(std::fabs(Value - day) * static_cast<double>(MSecsPerDay));
    if (AMSecs >= MSecsPerDay) {
        AMSecs -= MSecsPerDay;
        ++ADay;
    }
    return ADay >= MinDateDays && ADay <= MaxDateDays;
}

TDateTime JoinDateTime(std::int64_t ADay, std::int64_t AMSecs)
{
    const double time = static_cast<double>(AMSecs) / static_cast<double>(MSecsPerDay);
    return ADay >= 0 ? static_cast<double>(ADay) + time : static_cast<double>(ADay) - time;
}

struct TDateParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
    int DayOfWeek = 0;  // 0 = Sunday
};

bool DecodeParts(TDateTime Value, TDateParts& P)
{
    std::int64_t day = 0, ms = 0;
    if (!SplitDateTime(Value, day, ms))
        return false;
    const std::int64_t unixDays = day + DateTimeEpochDays;
    CivilFromDays(unixDays, P.Year, P.Month, P.Day);
    P.DayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    P.Hour = static_cast<int>(ms / 3600000);
    P.Minute = static_cast<int>(ms / 60000 % 60);
    P.Second = static_cast<int>(ms / 1000 % 60);
    P.MilliSecond = static_cast<int>(ms % 1000);
    return true;
}

// ---- FormatDateTime ------------------------------------------------------

std::string Padded(int AValue, int AWidth)
{
    std::string s = std::to_string(AValue);
    if (static_cast<int>(s.size()) < AWidth)
        s.insert(0, static_cast<std::size_t>(AWidth) - s.size(), '0');
    return s;
}

bool StartsWithNoCase(std::string_view S, std::size_t APos, std::string_view APrefix)
{
    return S.size() - APos >= APrefix.size() && EqualUpperAscii(S.substr(APos, APrefix.size()), APrefix);
}

// True when an am/pm specifier follows APos outside quoted text.
bool UsesTwelveHourClock(std::string_view F, std::size_t APos)
{
    char quote = 0;
    for (std::size_t i = APos; i < F.size(); ++i) {
        const char c = F[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (StartsWithNoCase(F, i, "AM/PM") || StartsWithNoCase(F, i, "A/P") ||
                   StartsWithNoCase(F, i, "AMPM")) {
            return true;
        }
    }
    return false;
}

std::size_t RunLength(std::string_view F, std::size_t APos)
{
    const char c = UpperAscii(F[APos]);
    std::size_t n = 1;
    while (APos + n < F.size() && UpperAscii(F[APos + n]) == c)
        ++n;
    return n;
}

void AppendDateTime(std::string& Out, std::string_view F, const TDateParts& P, int ALevel)
{
    const TFormatSettings& fs = FormatSettings;
    char lastToken = 0;
    std::size_t i = 0;
    while (i < F.size()) {
        const char c = F[i];
        char token = UpperAscii(c);
        if (token >= 'A' && token <= 'Z') {
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;
        }
        switch (token) {
        case 'Y': {
            const std::size_t n = RunLength(F, i);
            Out += n <= 2 ? Padded(P.Year % 100, 2) : Padded(P.Year, 4);
            i += n;
            break;
        }
        case 'M': {
            const std::size_t n = RunLength(F, i);
            if (n == 1)
                Out += std::to_string(P.Month);
            else if (n == 2)
                Out += Padded(P.Month, 2);
            else if (n == 3)
                Out += fs.ShortMonthNames[static_cast<std::size_t>(P.Month - 1)];
            else
                Out += fs.LongMonthNames[static_cast<std::size_t>(P.Month - 1)];
            i += n;
            break;
        }
        case 'D': {
            const std::size_t n = RunLength(F, i);
            if (n == 1)
                Out += std::to_string(P.Day);
            else if (n == 2)
                Out += Padded(P.Day, 2);
            else if (n == 3)
                Out += fs.ShortDayNames[static_cast<std::size_t>(P.DayOfWeek)];
            else if (n == 4)
                Out += fs.LongDayNames[static_cast<std::size_t>(P.DayOfWeek)];
            else if (ALevel < 2)
                AppendDateTime(Out, n == 5 ? fs.ShortDateFormat : fs.LongDateFormat, P, ALevel + 1);
            i += n;
            break;
        }
        case 'H': {
            const std::size_t n = RunLength(F, i);
            int h = P.Hour;
            if (UsesTwelveHourClock(F, i + n)) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            Out += n == 1 ? std::to_string(h) : Padded(h, 2);
            i += n;
            break;
        }
        case 'N': {
            const std::size_t n = RunLength(F, i);
            Out += n == 1 ? std::to_string(P.Minute) : Padded(P.Minute, 2);
            i += n;
            break;
        }
        case 'S': {
            const std::size_t n = RunLength(F, i);
            Out += n == 1 ? std::to_string(P.Second) : Padded(P.Second, 2);
            i += n;
            break;
        }
        case 'Z': {
            const std::size_t n = RunLength(F, i);
            Out += n < 3 ? std::to_string(P.MilliSecond) : Padded(P.MilliSecond, 3);
            i += n;
            break;
        }
        case 'T': {
            const std::size_t n = RunLength(F, i);
            if (ALevel < 2)
                AppendDateTime(Out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, P, ALevel + 1);
            i += n;
            break;
        }
        case 'C': {
            const std::size_t n = RunLength(F, i);
            if (ALevel < 2) {
                AppendDateTime(Out, fs.ShortDateFormat, P, ALevel + 1);
                if (P.Hour != 0 || P.Minute != 0 || P.Second != 0) {
                    Out += ' ';
                    AppendDateTime(Out, fs.LongTimeFormat, P, ALevel + 1);
                }
            }
            i += n;
            break;
        }
        case 'A': {
            const bool pm = P.Hour >= 12;
            if (StartsWithNoCase(F, i, "AM/PM")) {
                Out += pm ? F.substr(i + 3, 2) : F.substr(i, 2);  // in the letter case written
                i += 5;
            } else if (StartsWithNoCase(F, i, "A/P")) {
                Out += pm ? F.substr(i + 2, 1) : F.substr(i, 1);
                i += 3;
            } else if (StartsWithNoCase(F, i, "AMPM")) {
                Out += pm ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                Out += c;
                ++i;
            }
            break;
        }
        case '/':
            Out += fs.DateSeparator;
            ++i;
            break;
        case ':':
            Out += fs.TimeSeparator;
            ++i;
            break;
        case '"':
        case '\'': {
            const std::size_t end = F.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? F.size() : end;
            Out += F.substr(i + 1, stop - i - 1);
            i = end == std::string_view::npos ? F.size() : end + 1;
            break;
        }
        default:
            Out += c;
            ++i;
            break;
        }
    }
}

// ---- Text decoding -------------------------------------------------------

void AppendUtf8(std::string& Out, char32_t Cp)
{
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | (Cp >> 6));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += static_cast<char>(0xE0 | (Cp >> 12));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Cp >> 18));
        Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

constexpr char32_t ReplacementChar = 0xFFFD;

// Reads one UTF-8 character at APos and advances past it; a bad sequence
// gives U+FFFD and advances by one byte.
char32_t NextUtf8(const std::uint8_t* D, std::size_t N, std::size_t& APos)
{
    const std::uint8_t b = D[APos];
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    if (b < 0x80) {
        ++APos;
        return b;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, cp = b & 0x07, min = 0x10000;
    } else {
        ++APos;
        return ReplacementChar;
    }
    if (N - APos < len) {
        ++APos;
        return ReplacementChar;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const std::uint8_t c = D[APos + k];
        if ((c & 0xC0) != 0x80) {
            ++APos;
            return ReplacementChar;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++APos;
        return ReplacementChar;
    }
    APos += len;
    return cp;
}

std::string DecodeUtf16(const std::uint8_t* D, std::size_t N, bool LittleEndian)
{
    std::u16string units;
    units.reserve(N / 2);
    for (std::size_t i = 0; i + 1 < N; i += 2)
        units += static_cast<char16_t>(LittleEndian ? D[i] | (D[i + 1] << 8) : (D[i] << 8) | D[i + 1]);
    return Utf16ToUtf8(units);
}

int HexDigit(char Ch)
{
    if (Ch >= '0' && Ch <= '9')
        return Ch - '0';
    if (Ch >= 'A' && Ch <= 'F')
        return Ch - 'A' + 10;
    if (Ch >= 'a' && Ch <= 'f')
        return Ch - 'a' + 10;
    return -1;
}

// ---- Settings scrambler --------------------------------------------------

// A keyed generator: the state starts from a hash of the key and, after
// each byte, mixes in the plain byte, so that a change early in the text
// changes every later scrambled byte.
class TScrambleStream {
public:
    TScrambleStream()
    {
        for (char c : std::string_view("Velmora/Master_FTP"))
            FState = (FState ^ static_cast<std::uint8_t>(c)) * 16777619u;  // FNV-1a
    }
    std::uint8_t Key() const { return static_cast<std::uint8_t>((FState >> 24) ^ (FState >> 11)); }
    void Advance(std::uint8_t APlain)
    {
        FState = FState * 1103515245u + 12345u + APlain * 2654435761u;
        FState ^= FState >> 15;
    }

private:
    std::uint32_t FState = 2166136261u;
};

// ---- Locale ----------------------------------------------------------------

bool IsDateSeparatorCandidate(char Ch)
{
    return Ch == '/' || Ch == '.' || Ch == '-' || Ch == ':';
}

// Expands the composite strftime conversions into their fields.
std::string ExpandStrftime(std::string_view F)
{
    std::string out;
    for (std::size_t i = 0; i < F.size(); ++i) {
        if (F[i] != '%' || i + 1 >= F.size()) {
            out += F[i];
            continue;
        }
        const char c = F[++i];
        switch (c) {
        case 'T': out += "%H:%M:%S"; break;
        case 'R': out += "%H:%M"; break;
        case 'r': out += "%I:%M:%S %p"; break;
        case 'D': out += "%m/%d/%y"; break;
        case 'F': out += "%Y-%m-%d"; break;
        default: out += '%'; out += c; break;
        }
    }
    return out;
}

void AppendQuoted(std::string& Out, const std::string& ALiteral)
{
    if (ALiteral.empty())
        return;
    const char q = ALiteral.find('"') == std::string::npos ? '"' : '\'';
    Out += q;
    for (char c : ALiteral)
        if (c != q)
            Out += c;
    Out += q;
}

// The strftime time format without its seconds field (and the separator
// before it): the short time.
std::string WithoutSeconds(std::string F)
{
    const std::size_t s = F.find("%S");
    if (s == std::string::npos)
        return F;
    std::size_t from = s;
    if (from > 0 && F[from - 1] != '%' && !std::isalnum(static_cast<unsigned char>(F[from - 1])))
        --from;
    F.erase(from, s + 2 - from);
    return F;
}

const char* LangInfo(nl_item AItem, locale_t ALocale)
{
    const char* s = ::nl_langinfo_l(AItem, ALocale);
    return s ? s : "";
}

bool IsCLocaleName(std::string_view AName)
{
    return AName.empty() || AName == "C" || AName == "POSIX" || AName.substr(0, 2) == "C.";
}

}  // namespace

// ---- Public: settings -----------------------------------------------------

std::string StrftimeToDateTimeFormat(std::string_view AFormat, char ASeparatorSpec,
                                     std::string& ASeparator)
{
    try {
        const std::string f = ExpandStrftime(AFormat);
        ASeparator.clear();
        std::string out, literal;
        auto flush = [&] {
            AppendQuoted(out, literal);
            literal.clear();
        };
        for (std::size_t i = 0; i < f.size(); ++i) {
            const char c = f[i];
            if (c != '%') {
                if (IsDateSeparatorCandidate(c) && (ASeparator.empty() || ASeparator[0] == c)) {
                    flush();
                    ASeparator.assign(1, c);
                    out += ASeparatorSpec;
                } else {
                    literal += c;
                }
                continue;
            }
            // Flags and modifiers glibc allows between "%" and the conversion.
            std::size_t j = i + 1;
            bool unpadded = false;  // "%-d": no leading zero
            while (j < f.size() && std::string_view("-_0^#EO").find(f[j]) != std::string_view::npos)
                unpadded = unpadded || f[j++] == '-';
            if (j >= f.size())
                break;
            i = j;
            const char* spec = nullptr;
            switch (f[j]) {
            case 'd': spec = "dd"; break;
            case 'e': spec = "d"; break;
            case 'm': spec = "mm"; break;
            case 'Y': spec = "yyyy"; break;
            case 'y': spec = "yy"; break;
            case 'H': case 'I': spec = "hh"; break;
            case 'k': case 'l': spec = "h"; break;
            case 'M': spec = "nn"; break;
            case 'S': spec = "ss"; break;
            case 'p': case 'P': spec = "ampm"; break;
            case 'b': case 'h': spec = "mmm"; break;
            case 'B': spec = "mmmm"; break;
            case 'a': spec = "ddd"; break;
            case 'A': spec = "dddd"; break;
            case 'n': case 't': literal += ' '; break;
            case '%': literal += '%'; break;
            default: break;
            }
            if (spec) {
                flush();
                const std::string_view sv(spec);
                const bool twoDigit = sv.size() == 2 && sv[0] == sv[1] && sv != "yy";
                out += unpadded && twoDigit ? sv.substr(0, 1) : sv;
            }
        }
        flush();
        return out;
    } catch (...) {
        return std::string();
    }
}

TFormatSettings FormatSettingsFromLocale(const std::string& ALocaleName)
{
    TFormatSettings fs;
    locale_t loc = nullptr;
    try {
        loc = ::newlocale(LC_NUMERIC_MASK | LC_TIME_MASK | LC_CTYPE_MASK, ALocaleName.c_str(),
                          static_cast<locale_t>(nullptr));
        if (!loc)
            return fs;
        const bool utf8 = std::string_view(LangInfo(CODESET, loc)) == "UTF-8";
        auto usable = [utf8](const std::string& s) {
            if (s.empty())
                return false;
            for (unsigned char c : s)
                if (c >= 0x80 && !utf8)
                    return false;
            return true;
        };

        const std::string radix = LangInfo(RADIXCHAR, loc);
        const std::string thousands = LangInfo(THOUSEP, loc);
        if (usable(thousands) && usable(radix) && thousands != radix) {
            fs.DecimalSeparator = radix;
            fs.ThousandSeparator = thousands;
        }

        if (!IsCLocaleName(LangInfo(_NL_LOCALE_NAME(LC_TIME), loc))) {
            std::string dateSep, timeSep;
            const std::string timeFmt = ExpandStrftime(LangInfo(T_FMT, loc));
            const std::string shortDate = StrftimeToDateTimeFormat(LangInfo(D_FMT, loc), '/', dateSep);
            const std::string longTime = StrftimeToDateTimeFormat(timeFmt, ':', timeSep);
            const std::string shortTime =
                StrftimeToDateTimeFormat(WithoutSeconds(timeFmt), ':', timeSep);
            if (!shortDate.empty() && !longTime.empty()) {
                fs.ShortDateFormat = shortDate;
                fs.LongTimeFormat = longTime;
                fs.ShortTimeFormat = shortTime.empty() ? longTime : shortTime;
                if (!dateSep.empty())
                    fs.DateSeparator = dateSep;
                if (!timeSep.empty())
                    fs.TimeSeparator = timeSep;
            }
            if (utf8) {
                for (int m = 0; m < 12; ++m) {
                    const std::string ab = LangInfo(static_cast<nl_item>(ABMON_1 + m), loc);
                    const std::string full = LangInfo(static_cast<nl_item>(MON_1 + m), loc);
                    if (!ab.empty())
                        fs.ShortMonthNames[static_cast<std::size_t>(m)] = ab;
                    if (!full.empty())
                        fs.LongMonthNames[static_cast<std::size_t>(m)] = full;
                }
                for (int d = 0; d < 7; ++d) {
                    const std::string ab = LangInfo(static_cast<nl_item>(ABDAY_1 + d), loc);
                    const std::string full = LangInfo(static_cast<nl_item>(DAY_1 + d), loc);
                    if (!ab.empty())
                        fs.ShortDayNames[static_cast<std::size_t>(d)] = ab;
                    if (!full.empty())
                        fs.LongDayNames[static_cast<std::size_t>(d)] = full;
                }
                const std::string am = LangInfo(AM_STR, loc), pm = LangInfo(PM_STR, loc);
                if (!am.empty() && !pm.empty()) {
                    fs.TimeAMString = am;
                    fs.TimePMString = pm;
                }
            }
        }
    } catch (...) {
    }
    if (loc)
        ::freelocale(loc);
    return fs;
}

void LoadFormatSettingsFromLocale()
{
    FormatSettings = FormatSettingsFromLocale("");
}

// ---- Public: sizes and numbers ---------------------------------------------

std::string FormatSize(std::uint8_t RoundMode, std::int64_t Size)
{
    try {
        return SizeText(RoundMode, Magnitude(Size));
    } catch (...) {
        return std::string();
    }
}

std::string FormatSize(std::int64_t Size)
{
    return FormatSize(0, Size);
}

std::string FormatSizeWithBytes(std::int64_t Size)
{
    try {
        const std::uint64_t size = Magnitude(Size);
        if (size == 0)
            return BytesText(0);
        return SizeText(0, size) + " (" + BytesText(size) + ")";
    } catch (...) {
        return std::string();
    }
}

std::string FormatDiskSize(std::int64_t Size)
{
    try {
        const std::uint64_t size = Magnitude(Size);
        if (size < GigaBytes)
            return SizeText(0, size);
        const double value = static_cast<double>(size) / static_cast<double>(GigaBytes);
        const std::string number = size < 100 * GigaBytes ? FormatFloatTrimmed(15, 2, false, value)
                                                          : FormatUnsigned(size / GigaBytes);
        return number + " " + UnitWord(uwGB);
    } catch (...) {
        return std::string();
    }
}

std::string FormatBytes(std::int64_t Value)
{
    try {
        return FormatNumber(Value) + " " + UnitWord(uwBytes);
    } catch (...) {
        return std::string();
    }
}

std::string FormatNumber(std::int64_t Value)
{
    try {
        return (Value < 0 ? "-" : "") + FormatUnsigned(Magnitude(Value));
    } catch (...) {
        return std::string();
    }
}

std::string FormatFloatTrimmed(int Precision, int Digits, bool IsWhole, double Value)
{
    try {
        if (IsWhole)
            return FixedNumberText(Value, Precision, 0);
        std::string a = FixedNumberText(Value, Precision, Digits);
        const std::string w = FixedNumberText(Value, Precision, 0);
        if (a == w)
            return a;
        for (int k = 0; k < Digits - 1 && !a.empty() && a.back() == '0'; ++k)
            a.pop_back();
        if (!a.empty() && a.back() == '0')
            return w;
        return a;
    } catch (...) {
        return std::string();
    }
}

bool TryHexToInt64(const std::string& Text, std::int64_t& Value)
{
    try {
        std::string s = TrimText(Text);
        for (char& c : s)
            c = UpperAscii(c);
        if (s.compare(0, 2, "0X") == 0)
            s.erase(0, 2);
        std::uint64_t v = 0;
        for (char c : s) {
            const int d = HexDigit(c);
            if (d < 0)
                return false;
            v = v * 16 + static_cast<std::uint64_t>(d);  // wraps modulo 2^64
        }
        Value = static_cast<std::int64_t>(v);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- Public: strings --------------------------------------------------------

bool StrInArray(std::string_view S, std::initializer_list<std::string_view> Items,
                bool CaseSensitive)
{
    for (std::string_view item : Items)
        if (CaseSensitive ? item == S : EqualUpperAscii(item, S))
            return true;
    return false;
}

bool StrInArray(std::string_view S, const std::vector<std::string>& Items, bool CaseSensitive)
{
    for (const std::string& item : Items)
        if (CaseSensitive ? item == S : EqualUpperAscii(item, S))
            return true;
    return false;
}

int LastPos(std::string_view SubStr, std::string_view S)
{
    if (SubStr.empty() || SubStr.size() > S.size())
        return 0;
    const std::size_t pos = S.rfind(SubStr);
    return pos == std::string_view::npos ? 0 : static_cast<int>(pos + 1);
}

std::string RemoveAllOccurrences(const std::string& S, const std::string& SubStr)
{
    try {
        if (S.empty() || SubStr.empty())
            return S;
        std::string out = S;
        std::size_t from = 0;
        for (;;) {
            const std::size_t pos = out.find(SubStr, from);
            if (pos == std::string::npos)
                break;
            out.erase(pos, SubStr.size());
            // A new occurrence can only span the place of the deletion.
            from = pos >= SubStr.size() - 1 ? pos - (SubStr.size() - 1) : 0;
        }
        return out;
    } catch (...) {
        return std::string();
    }
}

std::string TrimText(std::string_view S)
{
    std::size_t b = 0, e = S.size();
    while (b < e && IsBlankOrControl(static_cast<unsigned char>(S[b])))
        ++b;
    while (e > b && IsBlankOrControl(static_cast<unsigned char>(S[e - 1])))
        --e;
    return std::string(S.substr(b, e - b));
}

std::string EscapeFieldText(std::string_view Text, bool IsFileName)
{
    try {
        static const char Hex[] = "0123456789abcdef";
        std::string out;
        out.reserve(Text.size());
        for (const char ch : Text) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F || (IsFileName && c == '/')) {
                    out += "\\x";
                    out += Hex[c >> 4];
                    out += Hex[c & 0xF];
                } else {
                    out += ch;
                }
            }
        }
        return out;
    } catch (...) {
        return std::string();
    }
}

// ---- Public: dates ----------------------------------------------------------

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int MilliSecond, TDateTime& Value)
{
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
        Day > DaysInMonth(Year, Month) || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 ||
        Second < 0 || Second > 59 || MilliSecond < 0 || MilliSecond > 999)
        return false;
    const std::int64_t day = DaysFromCivil(Year, static_cast<unsigned>(Month),
                                           static_cast<unsigned>(Day)) - DateTimeEpochDays;
    const std::int64_t ms = ((Hour * 60LL + Minute) * 60 + Second) * 1000 + MilliSecond;
    Value = JoinDateTime(day, ms);
    return true;
}

bool TryDecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute,
                       int& Second, int& MilliSecond)
{
    TDateParts p;
    if (!DecodeParts(Value, p))
        return false;
    Year = p.Year, Month = p.Month, Day = p.Day;
    Hour = p.Hour, Minute = p.Minute, Second = p.Second, MilliSecond = p.MilliSecond;
    return true;
}

std::string FormatDateTime(std::string_view Format, TDateTime Value)
{
    try {
        TDateParts p;
        if (!DecodeParts(Value, p))
            return std::string();
        std::string out;
        AppendDateTime(out, Format.empty() ? std::string_view("c") : Format, p, 0);
        return out;
    } catch (...) {
        return std::string();
    }
}

std::string FormatFileDate(std::string_view Format, TDateTime Date)
{
    try {
        if (Date == 0)
            return std::string();
        TDateParts p;
        if (!DecodeParts(Date, p))
            return std::string();
        if (p.Year == 1980 && p.Month == 1 && p.Day == 1)
            return std::string();
        return TrimText(FormatDateTime(Format, Date));
    } catch (...) {
        return std::string();
    }
}

TDateTime UtcToLocalTime(TDateTime Value)
{
    try {
        std::int64_t day = 0, ms = 0;
        if (Value == 0 || !SplitDateTime(Value, day, ms))
            return Value;
        const std::int64_t seconds = (day + DateTimeEpochDays) * 86400 + ms / 1000;
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        if (!::localtime_r(&t, &local))
            return Value;
        std::int64_t localMs = (seconds + local.tm_gmtoff) * 1000 + ms % 1000;
        std::int64_t localDay = localMs / MSecsPerDay;
        localMs %= MSecsPerDay;
        if (localMs < 0) {
            localMs += MSecsPerDay;
            --localDay;
        }
        localDay -= DateTimeEpochDays;
        if (localDay < MinDateDays || localDay > MaxDateDays)
            return Value;
        return JoinDateTime(localDay, localMs);
    } catch (...) {
        return Value;
    }
}

// ---- Public: on-disk name fields --------------------------------------------

std::string DecodeBytesToString(TTextEncoding Encoding, const std::uint8_t* Data,
                                std::size_t DataSize, std::int64_t Offset, std::int64_t MaxCount)
{
    try {
        if (!Data || Offset < 0 || static_cast<std::uint64_t>(Offset) >= DataSize || MaxCount <= 0)
            return std::string();
        const std::uint64_t avail = DataSize - static_cast<std::uint64_t>(Offset);
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(MaxCount)));
        const std::uint8_t* p = Data + Offset;
        std::string text;
        switch (Encoding) {
        case TTextEncoding::teUTF8: {
            // A zero byte is always a NUL in UTF-8: cut there, then mend.
            std::size_t n = 0;
            while (n < count && p[n] != 0)
                ++n;
            text = SanitizeUtf8(std::string(reinterpret_cast<const char*>(p), n));
            break;
        }
        case TTextEncoding::teUTF16LE: text = DecodeUtf16(p, count, true); break;
        case TTextEncoding::teUTF16BE: text = DecodeUtf16(p, count, false); break;
        case TTextEncoding::teOEM: text = OemToUtf8(p, count); break;
        }
        const std::size_t nul = text.find('\0');
        if (nul != std::string::npos)
            text.resize(nul);
        return TrimText(text);
    } catch (...) {
        return std::string();
    }
}

std::string DecodeBytesToString(TTextEncoding Encoding, const std::vector<std::uint8_t>& Bytes,
                                std::int64_t Offset, std::int64_t MaxCount)
{
    return DecodeBytesToString(Encoding, Bytes.data(), Bytes.size(), Offset, MaxCount);
}

std::string Utf16ToUtf8(const std::u16string& Units)
{
    std::string out;
    out.reserve(Units.size());
    for (std::size_t i = 0; i < Units.size(); ++i) {
        const char16_t u = Units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < Units.size() && Units[i + 1] >= 0xDC00 &&
            Units[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                (static_cast<char32_t>(Units[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, ReplacementChar);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view Text)
{
    std::u16string out;
    const auto* d = reinterpret_cast<const std::uint8_t*>(Text.data());
    for (std::size_t i = 0; i < Text.size();) {
        const char32_t cp = NextUtf8(d, Text.size(), i);
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// ---- Public: settings scrambler ---------------------------------------------

std::string ScrambleSetting(const std::string& Text, bool Encode)
{
    try {
        if (Text.empty())
            return std::string();
        TScrambleStream stream;
        if (Encode) {
            static const char Hex[] = "0123456789ABCDEF";
            std::string out;
            for (char16_t unit : Utf8ToUtf16(Text)) {
                std::uint16_t scrambled = 0;
                for (int k = 0; k < 2; ++k) {  // low byte first
                    const auto plain = static_cast<std::uint8_t>(unit >> (8 * k));
                    scrambled |= static_cast<std::uint16_t>((plain ^ stream.Key()) << (8 * k));
                    stream.Advance(plain);
                }
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += Hex[(scrambled >> shift) & 0xF];
            }
            return out;
        }
        std::u16string units;
        for (std::size_t g = 0; g + 4 <= Text.size(); g += 4) {
            int v = 0;
            bool ok = true;
            for (std::size_t k = 0; k < 4; ++k) {
                const int d = HexDigit(Text[g + k]);
                ok = ok && d >= 0;
                v = v * 16 + (d < 0 ? 0 : d);
            }
            if (!ok)
                continue;
            char16_t unit = 0;
            for (int k = 0; k < 2; ++k) {
                const auto plain = static_cast<std::uint8_t>(((v >> (8 * k)) & 0xFF) ^ stream.Key());
                unit = static_cast<char16_t>(unit | (plain << (8 * k)));
                stream.Advance(plain);
            }
            units += unit;
        }
        return Utf16ToUtf8(units);
    } catch (...) {
        return std::string();
    }
}
