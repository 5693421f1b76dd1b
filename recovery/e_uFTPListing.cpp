/*
 * Turns the raw text of an FTP directory listing into TFilesList entries. ParseListing cuts the
 * data into lines and gives each to ParseMLSDLine or to ParseListLine, which picks the DOS or the
 * Unix form by the first character. A line that doesn't fit returns false and is left out without
 * an error, so a header or damaged line doesn't stop the rest. The line parsers keep no state and
 * write AEntry only on success. Names are cut from the raw line, not from tokens, because they may
 * contain blanks.
 */
#include "recovery/e_uFTPListing.h"

#include <cctype>
#include <cmath>

#include "core/e_uFormat.h"

namespace {

// Accepts digits only, with no sign or blank, and leaves AValue alone on failure. The limit of 19
// is the digit count of INT64_MAX.
bool ReadNumber(std::string_view AText, std::int64_t& AValue)
{
    if (AText.empty() || AText.size() > 19)
        return false;
    std::int64_t v = 0;
    for (const char c : AText) {
        if (c < '0' || c > '9')
            return false;
        // Tests before multiplying, because signed overflow is undefined. With v =
        // 922337203685477580 a final 7 still fits and gives INT64_MAX, while an 8 lowers the bound
        // to 922337203685477579 and is refused.
        if (v > (INT64_MAX - (c - '0')) / 10)
            return false;
        v = v * 10 + (c - '0');
    }
    AValue = v;
    return true;
}

// Reads a fixed-width field. The cast to int relies on small counts; the callers here pass at most
// 4.
bool ReadDigits(std::string_view AText, std::size_t AAt, std::size_t ACount, int& AValue)
{
    if (AAt + ACount > AText.size())
        return false;
    std::int64_t v = 0;
    if (!ReadNumber(AText.substr(AAt, ACount), v))
        return false;
    AValue = static_cast<int>(v);
    return true;
}

bool EqualsNoCase(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    // The casts matter for bytes above 127: std::tolower is undefined for negative values other
    // than EOF.
    for (std::size_t i = 0; i < A.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

bool StartsNoCase(std::string_view A, std::string_view APrefix)
{
    return A.size() >= APrefix.size() && EqualsNoCase(A.substr(0, APrefix.size()), APrefix);
}

// Returns 1 to 12, or 0 when the text isn't exactly one of the three-letter names; March gives 0.
int MonthIndex(std::string_view AText)
{
    static const char* const Months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i)
        if (EqualsNoCase(AText, Months[i]))
            return i + 1;
    return 0;
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Start is the offset in the whole line, which lets a parser find where the name begins after the
// last token it needs. Text is a view, so the line must outlive the token.
struct TToken {
    std::size_t Start = 0;
    std::string_view Text;
};

std::vector<TToken> Tokens(std::string_view ALine, std::size_t AMax)
{
    std::vector<TToken> result;
    std::size_t i = 0;
    while (i < ALine.size() && result.size() < AMax) {
        while (i < ALine.size() && IsBlank(ALine[i]))
            ++i;
        if (i >= ALine.size())
            break;
        const std::size_t start = i;
        while (i < ALine.size() && !IsBlank(ALine[i]))
            ++i;
        result.push_back({start, ALine.substr(start, i - start)});
    }
    return result;
}

// Refusing the slash keeps an entry directly inside its folder when its name is joined to a path.
// The explicit length 4 is needed to get the NUL into the set, as a plain literal would end before
// it.
bool UsableName(std::string_view AName)
{
    // A bare CR inside a line is no part of a name a command could carry.
    return !AName.empty() && AName != "." && AName != ".." &&
           AName.find_first_of(std::string_view("/\r\n\0", 4)) == std::string_view::npos;
}

// "HH:MM" -> hour and minute.
bool ReadClock(std::string_view AText, int& AHour, int& AMinute)
{
    // One or two hour digits and exactly two minute digits: 9:05 passes, 12:345 and 24:00 don't.
    // The outputs may have been written even when the result is false.
    const std::size_t colon = AText.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || AText.size() - colon - 1 != 2)
        return false;
    return ReadDigits(AText, 0, colon, AHour) && ReadDigits(AText, colon + 1, 2, AMinute) && AHour < 24 &&
           AMinute < 60;
}

// ALine must not be empty; ParseListLine sees to that. A line such as "total 12" fails on its
// first character.
bool ParseUnixLine(std::string_view ALine, TFilesList& AEntry, TDateTime ANow)
{
    const char kind = ALine[0];
    if (std::string_view("-dlbcps").find(kind) == std::string_view::npos || ALine.size() < 10)
        return false;
    const std::vector<TToken> t = Tokens(ALine, 16);
    // The month names the date's place; the size stands right before it.
    for (std::size_t m = 2; m + 2 < t.size(); ++m) {
        // In "-rw-r--r-- 1 u g 120 Mar 5 10:30 a b.txt" the match is at m = 5, with 120 before it
        // and 5 after. A user called may doesn't match by accident unless numbers stand on both
        // sides and a year or clock follows; otherwise the search goes on.
        const int month = MonthIndex(t[m].Text);
        std::int64_t size = 0, day = 0;
        if (month == 0 || !ReadNumber(t[m - 1].Text, size) || !ReadNumber(t[m + 1].Text, day) || day < 1 ||
            day > 31)
            continue;
        const TToken& yt = t[m + 2];
        int year = 0, hour = 0, minute = 0;
        std::int64_t y = 0;
        bool withYear = false;
        if (ReadNumber(yt.Text, y) && y >= 1900 && y <= 9999) {
            year = static_cast<int>(y);
            withYear = true;
        } else if (!ReadClock(yt.Text, hour, minute)) {
            continue;
        }
        // Just one blank is skipped after the date, so further leading blanks stay part of the
        // name.
        const std::size_t nameAt = yt.Start + yt.Text.size() + 1;
        if (nameAt >= ALine.size())
            return false;
        std::string_view name = ALine.substr(nameAt);
        if (kind == 'l') {
            // The name ends at the first arrow: "cur -> /srv/x" gives cur, and the link's target
            // is dropped.
            const std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos)
                name = name.substr(0, arrow);
        }
        if (!UsableName(name))
            return false;
        TDateTime date = 0;
        if (!withYear) {
            int ny = 0, nm = 0, nd = 0, nh = 0, nn = 0, ns = 0, nz = 0;
            if (!TryDecodeDateTime(ANow, ny, nm, nd, nh, nn, ns, nz))
                ny = 2000;
            year = ny;
            // A line with a clock has no year, so the current one is tried first. With ANow at 2
            // January 2026, "Dec 30 10:00" would lie far ahead in 2026 and becomes 2025. The
            // one-day margin tolerates a server clock that runs ahead.
            if (TryEncodeDateTime(year, month, int(day), hour, minute, 0, 0, date) && date > ANow + 1.0)
                year = ny - 1;
        }
        date = 0;
        // 30 February passes the 1 to 31 test above but fails here; the entry is kept with date 0.
        if (!TryEncodeDateTime(year, month, int(day), hour, minute, 0, 0, date))
            date = 0;
        AEntry = {};
        AEntry.IsFolder = kind == 'd';
        AEntry.IsLink = kind == 'l';
        AEntry.FileName = std::string(name);
        AEntry.Size = AEntry.IsFolder ? 0 : size;
        AEntry.ModifiedDate = date;
        return true;
    }
    return false;
}

// "12-26-26  11:10PM  <DIR>  name" or "12-26-2026  11:10PM  1234 name".
bool ParseDOSLine(std::string_view ALine, TFilesList& AEntry)
{
    const std::vector<TToken> t = Tokens(ALine, 3);
    if (t.size() < 3)
        return false;
    const std::string_view d = t[0].Text;
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    if (d.size() != 8 && d.size() != 10)
        return false;
    // The length check above makes the fixed positions valid. Both separators must be the same
    // character, and the year takes the remaining 2 or 4 digits.
    if (!ReadDigits(d, 0, 2, month) || (d[2] != '-' && d[2] != '/') || !ReadDigits(d, 3, 2, day) ||
        d[5] != d[2] || !ReadDigits(d, 6, d.size() - 6, year))
        return false;
    // Two-digit years turn at 70: 69 becomes 2069, 70 becomes 1970.
    if (d.size() == 8)
        year += year < 70 ? 2000 : 1900;
    std::string_view clock = t[1].Text;
    bool pm = false, am = false;
    if (clock.size() > 2 && (EqualsNoCase(clock.substr(clock.size() - 2), "PM") ||
                             EqualsNoCase(clock.substr(clock.size() - 2), "AM"))) {
        pm = EqualsNoCase(clock.substr(clock.size() - 2), "PM");
        am = !pm;
        clock = clock.substr(0, clock.size() - 2);
    }
    if (!ReadClock(clock, hour, minute))
        return false;
    // The range is checked before converting, so 13:00PM is refused. Then 11:10PM becomes 23:10,
    // 12:05PM stays as it is and 12:05AM becomes 0:05. A clock without a suffix is read as 24-hour
    // time.
    if ((am || pm) && (hour < 1 || hour > 12))
        return false;
    if (pm && hour < 12)
        hour += 12;
    if (am && hour == 12)
        hour = 0;
    // The third field and the name after it.
    std::size_t i = t[2].Start;
    std::size_t end = i;
    while (end < ALine.size() && !IsBlank(ALine[end]))
        ++end;
    const std::string_view third = ALine.substr(i, end - i);
    // Unlike in the Unix form, all blanks before the name are skipped. If nothing follows, the
    // name is empty and UsableName refuses the line.
    std::size_t nameAt = end;
    while (nameAt < ALine.size() && IsBlank(ALine[nameAt]))
        ++nameAt;
    const std::string_view name = ALine.substr(nameAt);
    std::int64_t size = 0;
    const bool folder = EqualsNoCase(third, "<DIR>");
    if (!folder && !ReadNumber(third, size))
        return false;
    if (!UsableName(name))
        return false;
    TDateTime date = 0;
    if (!TryEncodeDateTime(year, month, day, hour, minute, 0, 0, date))
        date = 0;
    AEntry = {};
    AEntry.IsFolder = folder;
    AEntry.FileName = std::string(name);
    AEntry.Size = size;
    AEntry.ModifiedDate = date;
    return true;
}

}  // namespace

// For "type=file;size=120;modify=20260102101112; a b.txt" the facts end after the last semicolon
// and the name is "a b.txt". Keys may come in any order; an unknown key or a bad size or date is
// ignored, but without a type the line is refused.
bool ParseMLSDLine(std::string_view ALine, TFilesList& AEntry)
{
    // The facts end at the first blank; the name is everything after it.
    const std::size_t blank = ALine.find(' ');
    if (blank == std::string_view::npos)
        return false;
    const std::string_view facts = ALine.substr(0, blank);
    const std::string_view name = ALine.substr(blank + 1);
    if (!UsableName(name))
        return false;
    TFilesList e;
    bool typed = false;
    std::size_t at = 0;
    while (at < facts.size()) {
        std::size_t semi = facts.find(';', at);
        if (semi == std::string_view::npos)
            semi = facts.size();
        const std::string_view fact = facts.substr(at, semi - at);
        at = semi + 1;
        const std::size_t eq = fact.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = fact.substr(0, eq), value = fact.substr(eq + 1);
        if (EqualsNoCase(key, "type")) {
            // These are the listed folder itself and its parent, not entries in it.
            if (EqualsNoCase(value, "cdir") || EqualsNoCase(value, "pdir"))
                return false;
            typed = true;
            e.IsFolder = EqualsNoCase(value, "dir");
            // The fact was split at its first =, so a link's value still holds the second one.
            // Only the start is compared because the link's target may follow.
            e.IsLink = StartsNoCase(value, "OS.unix=slink") || StartsNoCase(value, "OS.unix=symlink");
        } else if (EqualsNoCase(key, "size")) {
            std::int64_t v = 0;
            if (ReadNumber(value, v))
                e.Size = v;
        } else if (EqualsNoCase(key, "modify")) {
            int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
            // Only the first 14 characters are read, so a fraction of a second after them is
            // ignored.
            if (value.size() >= 14 && ReadDigits(value, 0, 4, year) && ReadDigits(value, 4, 2, month) &&
                ReadDigits(value, 6, 2, day) && ReadDigits(value, 8, 2, hour) &&
                ReadDigits(value, 10, 2, minute) && ReadDigits(value, 12, 2, second)) {
                TDateTime date = 0;
                if (TryEncodeDateTime(year, month, day, hour, minute, second, 0, date))
                    e.ModifiedDate = date;
            }
        }
    }
    if (!typed)
        return false;
    if (e.IsFolder)
        e.Size = 0;
    e.FileName = std::string(name);
    AEntry = std::move(e);
    return true;
}

bool ParseListLine(std::string_view ALine, TFilesList& AEntry, TDateTime ANow)
{
    if (ALine.empty())
        return false;
    // The choice is made anew for each line: DOS lines start with the month's digits, Unix lines
    // with a type letter or a dash.
    if (ALine[0] >= '0' && ALine[0] <= '9')
        return ParseDOSLine(ALine, AEntry);
    return ParseUnixLine(ALine, AEntry, ANow);
}

// MaxListingEntries bounds the accepted entries, not the lines read. A last line without a line
// feed is parsed too, and one CR before the line feed is removed.
std::vector<TFilesList> ParseListing(std::string_view AData, bool AMLSD, TDateTime ANow)
{
    std::vector<TFilesList> result;
    std::size_t at = 0;
    while (at < AData.size() && result.size() < MaxListingEntries) {
        std::size_t end = AData.find('\n', at);
        if (end == std::string_view::npos)
            end = AData.size();
        std::string_view line = AData.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        TFilesList e;
        if (AMLSD ? ParseMLSDLine(line, e) : ParseListLine(line, e, ANow))
            result.push_back(std::move(e));
    }
    return result;
}
