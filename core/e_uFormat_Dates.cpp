// Dates and times: the calendar, FormatDateTime and the file dates.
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

// ---- Calendar ------------------------------------------------------------

// Day 0 of TDateTime (1899-12-30) in days since 1970-01-01.
constexpr std::int64_t DateTimeEpochDays = -25569;
// Scale between the fraction of a TDateTime and whole milliseconds. After a successful
// SplitDateTime the time of day lies between 0 and MSecsPerDay - 1.
constexpr std::int64_t MSecsPerDay = 86400000;
// TDateTime of 0001-01-01 and 9999-12-31.
constexpr std::int64_t MinDateDays = -693593;
// Both limits are inclusive wherever a day number is checked against them.
constexpr std::int64_t MaxDateDays = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at the very end.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe between 0 and 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. The month term gives 0 for March, 31 for April and 61 for May, following
    // the month lengths without a table.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 the era is 4, yoe 369 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, using the same March-based year and 400-year eras. The two must change
// together.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The divisions take out the leap days gathered so far, so that dividing by 365 does not run
    // into the next year. A doe of 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the previous March-based year, so they move on to the
    // next calendar year.
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, as it indexes the table directly.
int DaysInMonth(int y, int m)
{
    static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : Days[m - 1];
}

// A date-time as its day number (TDateTime's integral part, in the
// calendar's sense) and the milliseconds into that day.
bool SplitDateTime(TDateTime Value, std::int64_t& ADay, std::int64_t& AMSecs)
{
    // A coarse check, one day wider on each side, that keeps the conversion to an integer in
    // range. The margin is needed because the time of day extends past the limits: 2958465.75 is
    // still 9999-12-31. The exact check comes at the end.
    if (!std::isfinite(Value) || Value < MinDateDays - 1.0 || Value > MaxDateDays + 1.0)
        return false;
    // Before 1899-12-30 the value is the day minus the time of day.
    const double day = std::trunc(Value);
    // For -1.25 the day is -1 and the fraction 0.25, which means 06:00 on 1899-12-29 and not 18:00
    // on the day before.
    ADay = static_cast<std::int64_t>(day);
    AMSecs = std::llround(std::fabs(Value - day) * static_cast<double>(MSecsPerDay));
    // A fraction just under 1 can round up to a full 86400000 milliseconds. It is carried into the
    // next day so that no hour 24 appears.
    if (AMSecs >= MSecsPerDay) {
        AMSecs -= MSecsPerDay;
        ++ADay;
    }
    return ADay >= MinDateDays && ADay <= MaxDateDays;
}

// Inverse of SplitDateTime: for days before day 0 the time is subtracted, so day -1 with 21600000
// milliseconds gives -1.25.
TDateTime JoinDateTime(std::int64_t ADay, std::int64_t AMSecs)
{
    const double time = static_cast<double>(AMSecs) / static_cast<double>(MSecsPerDay);
    return ADay >= 0 ? static_cast<double>(ADay) + time : static_cast<double>(ADay) - time;
}

// Calendar fields of one date-time. After DecodeParts succeeds, Month is 1 to 12 and DayOfWeek 0
// to 6, which AppendDateTime relies on when it indexes the name arrays.
struct TDateParts {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
    int DayOfWeek = 0;  // 0 = Sunday
};

// Splits the value into day and milliseconds, then breaks each down by itself. P stays untouched
// when the value is out of range.
bool DecodeParts(TDateTime Value, TDateParts& P)
{
    std::int64_t day = 0, ms = 0;
    if (!SplitDateTime(Value, day, ms))
        return false;
    const std::int64_t unixDays = day + DateTimeEpochDays;
    CivilFromDays(unixDays, P.Year, P.Month, P.Day);
    // The remainder of a negative day is negative in C++, hence the added 7. Day 0 gives 4 and day
    // -1 gives 3, a Wednesday.
    P.DayOfWeek = static_cast<int>(((unixDays % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    // 45296789 milliseconds come out as 12, 34, 56 and 789.
    P.Hour = static_cast<int>(ms / 3600000);
    P.Minute = static_cast<int>(ms / 60000 % 60);
    P.Second = static_cast<int>(ms / 1000 % 60);
    P.MilliSecond = static_cast<int>(ms % 1000);
    return true;
}

// ---- FormatDateTime ------------------------------------------------------

std::string Padded(int AValue, int AWidth)
{
    // AWidth is a minimum: 7 at width 2 gives 07, while a longer number is kept whole.
    std::string s = std::to_string(AValue);
    if (static_cast<int>(s.size()) < AWidth)
        s.insert(0, static_cast<std::size_t>(AWidth) - s.size(), '0');
    return s;
}

// APos must not lie beyond the end of S, or the unsigned subtraction wraps and the length check
// passes wrongly.
bool StartsWithNoCase(std::string_view S, std::size_t APos, std::string_view APrefix)
{
    return S.size() - APos >= APrefix.size() && EqualUpperAscii(S.substr(APos, APrefix.size()), APrefix);
}

// True when an am/pm specifier follows APos outside quoted text.
bool UsesTwelveHourClock(std::string_view F, std::size_t APos)
{
    // Holds the quote character that is open, or 0. Only the same character closes it, so an
    // apostrophe inside double quotes is plain text.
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

// Length of the run of one letter, in either case, starting at APos, which must lie inside F. It
// is at least 1, so a caller that skips the run moves forward.
std::size_t RunLength(std::string_view F, std::size_t APos)
{
    const char c = UpperAscii(F[APos]);
    std::size_t n = 1;
    while (APos + n < F.size() && UpperAscii(F[APos + n]) == c)
        ++n;
    return n;
}

// Walks the format once, and each case appends its text and moves i past what it read. Specifiers
// that stand for a whole format call this method again with ALevel + 1, and from level 2 on they
// give nothing, which ends the recursion if a configured format refers to itself.
void AppendDateTime(std::string& Out, std::string_view F, const TDateParts& P, int ALevel)
{
    const TFormatSettings& fs = FormatSettings;
    char lastToken = 0;
    std::size_t i = 0;
    while (i < F.size()) {
        const char c = F[i];
        char token = UpperAscii(c);
        if (token >= 'A' && token <= 'Z') {
            // Only letters update lastToken, so the colon in hh:mm does not hide the hour and mm
            // is read as minutes. The token is then stored as N, so a further mm is a month again.
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;
        }
        switch (token) {
        case 'Y': {
            const std::size_t n = RunLength(F, i);
            // One or two letters give the last two digits, so 2005 becomes 05; three or more give
            // 2005.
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
            // Up to four letters print the day itself; five or more switch to a configured date
            // format. The run is skipped even when the nesting limit suppresses its text.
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
            // Looks only at the rest of this format, so a nested time format decides on its own
            // clock. Hours 0 and 12 both show as 12, and 13 shows as 1.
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
            // One or two letters print 7 milliseconds as 7, three or more as 007.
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
                // A midnight value shows its date alone, without a trailing blank.
                if (P.Hour != 0 || P.Minute != 0 || P.Second != 0) {
                    Out += ' ';
                    AppendDateTime(Out, fs.LongTimeFormat, P, ALevel + 1);
                }
            }
            i += n;
            break;
        }
        case 'A': {
            // Taken from the 24-hour value, as the hour case changes only its own copy.
            const bool pm = P.Hour >= 12;
            if (StartsWithNoCase(F, i, "AM/PM")) {
                Out += pm ? F.substr(i + 3, 2) : F.substr(i, 2);  // in the letter case written
                i += 5;
            } else if (StartsWithNoCase(F, i, "A/P")) {
                Out += pm ? F.substr(i + 2, 1) : F.substr(i, 1);
                i += 3;
            } else if (StartsWithNoCase(F, i, "AMPM")) {
                // Unlike the two forms above, this one prints the configured texts and not letters
                // from the format.
                Out += pm ? fs.TimePMString : fs.TimeAMString;
                i += 4;
            } else {
                // An A that starts none of the three forms is copied like ordinary text.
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
            // The text ends at the next quote of the same kind. Without one, the rest of the
            // format is taken literally.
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

}  // namespace

// ---- Public: dates ----------------------------------------------------------

bool TryEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second,
                       int MilliSecond, TDateTime& Value)
{
    // The month is checked before DaysInMonth is called, since that indexes its table with it.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
        Day > DaysInMonth(Year, Month) || Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 ||
        Second < 0 || Second > 59 || MilliSecond < 0 || MilliSecond > 999)
        return false;
    // DateTimeEpochDays is negative, so subtracting it adds 25569 and turns days since 1970 into
    // TDateTime days.
    const std::int64_t day = DaysFromCivil(Year, static_cast<unsigned>(Month),
                                           static_cast<unsigned>(Day)) - DateTimeEpochDays;
    // The LL suffix makes the whole sum 64-bit. 12:34:56.789 gives 45296789.
    const std::int64_t ms = ((Hour * 60LL + Minute) * 60 + Second) * 1000 + MilliSecond;
    Value = JoinDateTime(day, ms);
    return true;
}

bool TryDecodeDateTime(TDateTime Value, int& Year, int& Month, int& Day, int& Hour, int& Minute,
                       int& Second, int& MilliSecond)
{
    TDateParts p;
    // Decodes into a local first, so the caller's variables keep their values on failure.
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
        // Tested before decoding because 0 is a valid day, 1899-12-30, and would otherwise be
        // printed.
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
        // Whole seconds since 1970 in UTC. ms is not negative, so the division rounds down for
        // dates before 1970 as well, and the leftover milliseconds are added back below.
        const std::int64_t seconds = (day + DateTimeEpochDays) * 86400 + ms / 1000;
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        if (!::localtime_r(&t, &local))
            return Value;
        // tm_gmtoff is the offset east of UTC in seconds that holds at this instant, daylight
        // saving included.
        std::int64_t localMs = (seconds + local.tm_gmtoff) * 1000 + ms % 1000;
        std::int64_t localDay = localMs / MSecsPerDay;
        localMs %= MSecsPerDay;
        // Division truncates towards zero, so times before 1970 need a borrow: -3600000 first
        // gives day 0 and -3600000, then day -1 and 82800000, which is 23:00 on 1969-12-31.
        if (localMs < 0) {
            localMs += MSecsPerDay;
            --localDay;
        }
        localDay -= DateTimeEpochDays;
        // The offset can push a time near either limit out of range; the UTC value is then
        // returned unchanged.
        if (localDay < MinDateDays || localDay > MaxDateDays)
            return Value;
        return JoinDateTime(localDay, localMs);
    } catch (...) {
        return Value;
    }
}

