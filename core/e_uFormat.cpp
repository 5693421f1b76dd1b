// Sizes and numbers as the program shows them (the dates, the text
// routines and the locale settings are in e_uFormat_*.cpp).
#include "e_uFormat.h"
#include "e_uFormat_Internal.h"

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

using namespace FormatInternal;

namespace {

// Turns byte counts, integers and floating-point values into display text, and reads hexadecimal
// text back into a number. The size functions reduce the signed input to its magnitude, choose a
// unit and pass the scaled value on to the float or the integer path. Both paths meet in
// GroupDigits, which takes its separator from the shared FormatSettings, so a change there alters
// the text of later calls. The public functions turn exceptions into an empty text or false, while
// the helpers in the unnamed namespace let them pass up.
constexpr std::uint64_t KiloBytes = 1024ULL;
constexpr std::uint64_t MegaBytes = 1048576ULL;
constexpr std::uint64_t GigaBytes = 1073741824ULL;
constexpr std::uint64_t TeraBytes = 1099511627776ULL;

// Unit words: entries 0 to 4 of the common language table.
enum TUnitWord { uwBytes = 0, uwKB = 1, uwMB = 2, uwGB = 3, uwTB = 4 };

// The enumerator is itself the table index, so the order of TUnitWord has to match the order of
// the words in the language table.
const std::string& UnitWord(TUnitWord AUnit)
{
    return Lang_e_General[AUnit];
}

// |Value| without overflow for the lowest Int64.
std::uint64_t Magnitude(std::int64_t Value)
{
    // The negation is done in unsigned arithmetic, which wraps by definition: for -2^63 the cast
    // gives 2^63, and 0 - 2^63 is again 2^63. A plain -Value would overflow there.
    return Value < 0 ? 0ULL - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
}

// A run of decimal digits with the thousands separator between groups of three.
std::string GroupDigits(const std::string& ADigits)
{
    std::string out;
    const std::size_t n = ADigits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // n - i is the count of digits still to write. For 1234567 it is 6 at i = 1 and 3 at i =
        // 4, which gives 1,234,567; i > 0 keeps a separator from leading a text such as 123.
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
    // The largest double has 309 integer digits, so with the point and 80 decimals the text has
    // 390 characters and fits. The sign is left off here and put back at the end.
    const int len = std::snprintf(buf, sizeof buf, "%.80f", std::fabs(Value));
    if (len <= 0 || static_cast<std::size_t>(len) >= sizeof buf)
        return std::string();
    std::string all(buf, static_cast<std::size_t>(len));
    const std::size_t point = all.find('.');
    // From here on the number is one plain digit string and intDigits marks where the point
    // belongs, so a rounding carry can cross the point without a special case.
    std::string digits = all.substr(0, point) + all.substr(point + 1);
    long long intDigits = static_cast<long long>(point);

    const std::size_t firstNonZero = digits.find_first_not_of('0');
    // keep is the count of leading digits that survive. Leading zeros are not significant, hence
    // the start from firstNonZero. For 1.125 with two decimals and precision 15 it is min(1 + 2, 0
    // + 15) = 3.
    long long keep = intDigits + Digits;
    if (firstNonZero != std::string::npos)
        keep = std::min(keep, static_cast<long long>(firstNonZero) + Precision);
    if (keep < 0) {
        digits.assign(digits.size(), '0');
    } else if (static_cast<std::size_t>(keep) < digits.size()) {
        // The first dropped digit alone decides. For 1.125 with keep 3 it is the 5, so the 2
        // before it becomes 3 and the result is 1.13.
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
            // The carry ran off the front: 9.999 at two decimals turns its kept 999 into 000, so a
            // 1 goes before them and the integer part grows to two digits, giving 10.00.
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

    // A negative value that rounds to zero loses its sign: -0.001 with two decimals gives 0.00.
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
    // A value of 3.5 gives 4 in mode 1, 3 in mode 2 and 3.5 in the default case.
    switch (RoundMode) {
    case 1:
        return FormatUnsigned(static_cast<std::uint64_t>(std::nearbyint(AValue)));  // half to even
    case 2:
        return FormatUnsigned(static_cast<std::uint64_t>(std::trunc(AValue)));
    default:
        return FormatFloatTrimmed(15, 2, false, AValue);
    }
}

// Takes a size that is already unsigned, scales it to the largest unit it reaches and leaves the
// rounding to SizeNumberText: 1536 in mode 0 becomes 1.5 and the KB word.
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




}  // namespace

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
        // From 100 GB on the integer division drops the fraction, so 100.9 GB shows as 100.
        const std::string number = size < 100 * GigaBytes ? FormatFloatTrimmed(15, 2, false, value)
                                                          : FormatUnsigned(size / GigaBytes);
        return number + " " + UnitWord(uwGB);
    } catch (...) {
        return std::string();
    }
}

// Goes through FormatNumber and so keeps a minus sign, which the size functions drop.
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
        // The sign is added after grouping because GroupDigits counts every character: it would
        // turn -123 into -,123.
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
        // Stops at the first decimal so that the separator is not exposed. 1.50 becomes 1.5; 1.00
        // becomes 1.0, whose last 0 shows that all decimals were zero, and w is returned instead.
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
        // Upper-casing first lets one comparison catch both 0x and 0X.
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
        // Reached only when every character was a digit, so a failed parse leaves the caller's
        // variable alone. The cast keeps the bit pattern: sixteen F digits give -1.
        Value = static_cast<std::int64_t>(v);
        return true;
    } catch (...) {
        return false;
    }
}

