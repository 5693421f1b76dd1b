// Size, number, date and name-field texts.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"

namespace {

// English unit words and the fixed number settings, restored afterwards.
class FormatTest : public testing::Test {
protected:
    // GoogleTest calls this before each TEST_F body, so a test starts from known unit words and
    // separators whatever language or locale the process loaded. The expected texts below hold
    // only under these settings.
    void SetUp() override
    {
        // The old words must be copied out before the second loop assigns over the same entries 0
        // to 4; TearDown has no other source for them.
        for (int i = 0; i <= 4; ++i)
            FSavedWords.push_back(Lang_e_General[i]);
        const char* words[] = {"bytes", "KB", "MB", "GB", "TB"};
        for (int i = 0; i <= 4; ++i)
            Lang_e_General.Assign(i, words[i]);
        // Save first, then reset: swapping these two lines would make TearDown put back the
        // defaults instead of the earlier settings.
        FSavedSettings = FormatSettings;
        FormatSettings = TFormatSettings();
    }
    // GoogleTest also runs this after a failed ASSERT in the body, so the changed process-wide
    // words and settings don't leak into later tests.
    void TearDown() override
    {
        for (int i = 0; i <= 4; ++i)
            Lang_e_General.Assign(i, FSavedWords[static_cast<std::size_t>(i)]);
        FormatSettings = FSavedSettings;
    }

private:
    // GoogleTest builds a new fixture object for each test, so this starts empty and position i
    // holds the word saved from entry i.
    std::vector<std::string> FSavedWords;
    TFormatSettings FSavedSettings;
};

// The 64-bit type matters: TB is 2^40, and products such as 1536 * TB would overflow a 32-bit
// integer.
constexpr std::int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;

TEST_F(FormatTest, SizeTexts)
{
    struct Case {
        // 0 keeps up to two decimals, 1 rounds to a whole number with halves going to even, and 2
        // cuts the fraction off. So 1.5 GB reads 2 GB in mode 1 and 1 GB in mode 2.
        int RoundMode;
        // The sign is dropped, which makes INT64_MIN the hard row: its magnitude 2^63 doesn't fit
        // in an int64, yet must still give 2^63 / 2^40 = 8,388,608 TB.
        std::int64_t Size;
        const char* Expected;
    } cases[] = {
        {0, 0, "0 bytes"},
        {0, 1000, "1000 bytes"},  // no grouping below 1 KB
        {0, 1023, "1023 bytes"},
        {0, 1024, "1 KB"},
        {0, 1536, "1.5 KB"},
        {0, 1152, "1.13 KB"},  // an exact half rounds away from zero
        {0, -2048, "2 KB"},
        {0, MB - 1, "1,024 KB"},  // the unit is chosen before rounding
        {0, MB, "1 MB"},
        {0, 1258291, "1.2 MB"},
        {1, 3 * GB / 2, "2 GB"},
        {1, 5 * GB / 2, "2 GB"},  // half to even
        {1, 7 * GB / 2, "4 GB"},
        {2, 3 * GB / 2, "1 GB"},
        {2, TB - 1, "1,023 GB"},
        {0, TB, "1 TB"},
        {0, 1536 * TB, "1,536 TB"},
        {7, 1536, "1.5 KB"},  // an unknown mode behaves as 0
        {0, INT64_MIN, "8,388,608 TB"},
    };
    for (const Case& c : cases) {
        // Names the failing row by mode and size, since each row fails at the same EXPECT line.
        SCOPED_TRACE(std::to_string(c.RoundMode) + " " + std::to_string(c.Size));
        EXPECT_EQ(FormatSize(static_cast<std::uint8_t>(c.RoundMode), c.Size), c.Expected);
    }
    // The one-argument form has to agree with mode 0.
    EXPECT_EQ(FormatSize(1536), "1.5 KB");
}

TEST_F(FormatTest, DiskSizeAndBytes)
{
    // GB is the largest unit used here, so a terabyte is written as 1,024 GB, unlike in
    // FormatSize, which moves on to TB.
    EXPECT_EQ(FormatDiskSize(512 * MB), "512 MB");
    EXPECT_EQ(FormatDiskSize(GB + GB / 4), "1.25 GB");
    // 1.25 GB keeps its decimals but 931.51 GB loses them, and the fraction is cut rather than
    // rounded: rounding would give 932.
    EXPECT_EQ(FormatDiskSize(static_cast<std::int64_t>(931.51 * GB)), "931 GB");
    EXPECT_EQ(FormatDiskSize(TB), "1,024 GB");
    EXPECT_EQ(FormatDiskSize(2 * TB), "2,048 GB");
    EXPECT_EQ(FormatDiskSize(-2 * TB), "2,048 GB");

    EXPECT_EQ(FormatBytes(1536), "1,536 bytes");
    // The signs differ by function: FormatBytes keeps the minus, while FormatSizeWithBytes shows
    // the magnitude in both of its parts.
    EXPECT_EQ(FormatBytes(-1234567), "-1,234,567 bytes");
    EXPECT_EQ(FormatSizeWithBytes(1536), "1.5 KB (1,536 bytes)");
    EXPECT_EQ(FormatSizeWithBytes(-1536), "1.5 KB (1,536 bytes)");
    // Zero gets no bracketed part, which would only repeat the same text.
    EXPECT_EQ(FormatSizeWithBytes(0), "0 bytes");

    EXPECT_EQ(FormatNumber(0), "0");
    EXPECT_EQ(FormatNumber(999), "999");
    EXPECT_EQ(FormatNumber(1000), "1,000");
    // Negating INT64_MIN overflows, so a formatter that simply flips the sign and prints the
    // digits would break on this value.
    EXPECT_EQ(FormatNumber(INT64_MIN), "-9,223,372,036,854,775,808");
}

TEST_F(FormatTest, FloatTrimmed)
{
    struct Case {
        double Value;
        // An upper limit on decimals, not a fixed count: trailing zeros go, and so does a
        // separator left bare. 1.999 at two digits rounds to 2.00 and prints "2"; -0.004 rounds to
        // zero and loses its minus too.
        int Digits;
        // True overrides Digits with no decimals at all: 1234.5 with Digits 2 gives "1,235".
        bool IsWhole;
        const char* Expected;
    } cases[] = {
        {1.5, 2, false, "1.5"},     {1.05, 2, false, "1.05"},   {1.0, 2, false, "1"},
        {1230.0, 2, false, "1,230"}, {1.999, 2, false, "2"},    {0.004, 2, false, "0"},
        {-0.004, 2, false, "0"},    {-1.5, 2, false, "-1.5"},   {1.25, 1, false, "1.3"},
        {1.04, 1, false, "1"},      {1234.5, 2, true, "1,235"}, {2.5, 0, false, "3"},
        {1234567.125, 3, false, "1,234,567.125"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Value) + " " + std::to_string(c.Digits));
        EXPECT_EQ(FormatFloatTrimmed(15, c.Digits, c.IsWhole, c.Value), c.Expected);
    }
    // Fifteen significant digits at most.
    EXPECT_EQ(FormatFloatTrimmed(15, 2, false, 12345678901234.56), "12,345,678,901,234.6");
    // Not-a-number gives an empty text rather than a word such as "nan".
    EXPECT_EQ(FormatFloatTrimmed(15, 2, false, std::nan("")), "");

    // Changed directly in the global settings, because the formatters read them at each call.
    // TearDown puts them back.
    FormatSettings.ThousandSeparator = ".";
    FormatSettings.DecimalSeparator = ",";
    EXPECT_EQ(FormatFloatTrimmed(15, 2, false, 1230.5), "1.230,5");
    // FormatSize has to follow the same decimal separator as the plain number routine.
    EXPECT_EQ(FormatSize(0, 1536), "1,5 KB");
}

TEST(Format, HexText)
{
    struct Case {
        const char* Text;
        bool Ok;
        // For refused rows this is 42, the value v had before the call: a failed parse must leave
        // the output alone. Sixteen F digits fill all 64 bits and so read as -1, and a prefix
        // without digits counts as 0.
        std::int64_t Value;
    } cases[] = {
        {"  0x1f  ", true, 31},
        {"0X", true, 0},
        {"", true, 0},
        {"ff", true, 255},
        {"7FFFFFFFFFFFFFFF", true, INT64_MAX},
        {"FFFFFFFFFFFFFFFF", true, -1},
        {"10000000000000001", true, 1},  // wraps modulo 2^64
        {"1G", false, 42},
        {"0x 1", false, 42},
        {"-1", false, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        // Reset for every row, so that an untouched output can be told from one written by an
        // earlier row.
        std::int64_t v = 42;
        EXPECT_EQ(TryHexToInt64(c.Text, v), c.Ok);
        EXPECT_EQ(v, c.Value);
    }
}

TEST(Format, StringRoutines)
{
    EXPECT_TRUE(StrInArray("ntfs", {"FAT", "NTFS"}, false));
    EXPECT_FALSE(StrInArray("ntfs", {"FAT", "NTFS"}, true));
    // An empty list matches nothing.
    EXPECT_FALSE(StrInArray("x", std::vector<std::string>{}, false));
    // Only a-z are folded.
    EXPECT_FALSE(StrInArray("\xC3\xA4", {"\xC3\x84"}, false));

    // Positions count from 1, which leaves 0 free to mean "not found"; an empty search text also
    // gives 0. In "aaaa" the last "aa" starts at the third character.
    EXPECT_EQ(LastPos("aa", "aaaa"), 3);  // overlapping occurrences count
    EXPECT_EQ(LastPos("b", "abcb"), 4);
    EXPECT_EQ(LastPos("x", "abc"), 0);
    EXPECT_EQ(LastPos("", "abc"), 0);

    // Removal goes on over the joined remains: taking "ab" out of "aabb" leaves a new "ab", which
    // goes as well. A single pass would return "ab".
    EXPECT_EQ(RemoveAllOccurrences("aabb", "ab"), "");
    EXPECT_EQ(RemoveAllOccurrences("1,234,567", ","), "1234567");
    // An empty pattern must return the text unchanged; a loop that repeats until nothing is found
    // would never end on it.
    EXPECT_EQ(RemoveAllOccurrences("abc", ""), "abc");
    EXPECT_EQ(RemoveAllOccurrences("xaaabbby", "ab"), "xy");
}

TEST_F(FormatTest, FileDates)
{
    // A TDateTime counts days from 1899-12-30, with the time of day as the fraction, so 0.5 is
    // noon.
    TDateTime noon1980 = 0, jan2 = 0, t = 0;
    ASSERT_TRUE(TryEncodeDateTime(1980, 1, 1, 12, 0, 0, 0, noon1980));
    ASSERT_TRUE(TryEncodeDateTime(1980, 1, 2, 0, 0, 0, 0, jan2));
    EXPECT_EQ(FormatFileDate("ddddd t", 0), "");
    // The whole of 1 January 1980 counts as "no date", not just its midnight: noon still gives an
    // empty text, and the following midnight is shown.
    EXPECT_EQ(FormatFileDate("ddddd t", noon1980), "");
    EXPECT_EQ(FormatFileDate("ddddd", jan2), "1980-01-02");
    EXPECT_EQ(FormatFileDate("c", jan2), "1980-01-02");  // midnight: no time

    // A leap day with single-digit minutes, seconds and a two-digit millisecond value, so that
    // missing zero padding shows up in the rows below.
    ASSERT_TRUE(TryEncodeDateTime(2024, 2, 29, 15, 4, 5, 67, t));
    struct Case {
        // "m" means minutes after an hour field and the month elsewhere: "h:mm" gives 3:04,
        // "d/m/yy" gives 29-2-24. There "/" stands for the date separator, here "-". An am/pm mark
        // switches to the 12-hour clock and sets the case of its output. Quoted text is copied,
        // outer spaces are trimmed, and an empty format acts as "c".
        const char* Format;
        const char* Expected;
    } cases[] = {
        {"c", "2024-02-29 15:04:05"},
        {"ddddd t", "2024-02-29 15:04"},
        {"tt", "15:04:05"},
        {"d/m/yy", "29-2-24"},
        {"dddd, mmmm d", "Thursday, February 29"},
        {"ddd mmm", "Thu Feb"},
        {"h:mm am/pm", "3:04 pm"},
        {"hh:nn:ss.zzz AMPM", "03:04:05.067 PM"},
        {"'day' d \"of\" m", "day 29 of 2"},
        {"  yyyy  ", "2024"},
        {"", "2024-02-29 15:04:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        EXPECT_EQ(FormatFileDate(c.Format, t), c.Expected);
    }

    // Before 1899-12-30 the value is the day minus the time of day.
    TDateTime old = 0;
    // 29 December is day -1, and 6:00 is a quarter day taken away from it: -1 - 0.25 = -1.25.
    // Splitting this with floor would give day -2 at 18:00, so the date and time must be taken
    // apart by truncation.
    ASSERT_TRUE(TryEncodeDateTime(1899, 12, 29, 6, 0, 0, 0, old));
    EXPECT_DOUBLE_EQ(old, -1.25);
    EXPECT_EQ(FormatDateTime("c", old), "1899-12-29 06:00:00");
    // Values beyond the calendar range and not-a-number give an empty text.
    EXPECT_EQ(FormatDateTime("c", 1e12), "");
    EXPECT_EQ(FormatDateTime("c", std::nan("")), "");
    // 2023 is no leap year, so the encoder refuses 29 February instead of rolling over to 1 March.
    EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, t));
}

TEST(Format, UtcToLocalFollowsDaylightSaving)
{
    const char* old = std::getenv("TZ");
    // Copied because a later setenv may invalidate the pointer from getenv. After that, "old"
    // serves only as a null test.
    const std::string saved = old ? old : "";
    // Central European rules, written out so that no zone files are needed.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    TDateTime winter = 0, summer = 0, expectWinter = 0, expectSummer = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 1, 15, 12, 0, 0, 0, winter));
    // Late evening on purpose: UTC+2 in summer moves 23:30 to 01:30 on the next day, so the date
    // has to carry over. In winter the shift is one hour.
    ASSERT_TRUE(TryEncodeDateTime(2024, 7, 15, 23, 30, 0, 0, summer));
    ASSERT_TRUE(TryEncodeDateTime(2024, 1, 15, 13, 0, 0, 0, expectWinter));
    ASSERT_TRUE(TryEncodeDateTime(2024, 7, 16, 1, 30, 0, 0, expectSummer));
    // All three conversions must run while the test zone is in force; the results are compared
    // once the old zone is back.
    const TDateTime localWinter = UtcToLocalTime(winter);
    const TDateTime localSummer = UtcToLocalTime(summer);
    const TDateTime zero = UtcToLocalTime(0);
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again.
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    // The unit is days: 1e-9 is under a tenth of a millisecond, enough to absorb rounding in the
    // fraction.
    EXPECT_NEAR(localWinter, expectWinter, 1e-9);
    EXPECT_NEAR(localSummer, expectSummer, 1e-9);
    EXPECT_EQ(zero, 0);  // no date stays no date
}

TEST(Format, DecodeNameFields)
{
    // 0xAC 0x20 is U+20AC, the euro sign, low byte first. The NUL unit ends the text, so the "x"
    // after it must not appear, and the space before it is trimmed.
    const std::vector<std::uint8_t> utf16 = {'N', 0, 'T', 0, 0xAC, 0x20, ' ', 0, 0, 0, 'x', 0};
    // A length of 100 on a 12-byte buffer is cut to what is there.
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF16LE, utf16, 0, 100), "NT\xE2\x82\xAC");
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF16LE, utf16, 2, 3), "T");  // odd byte dropped
    // 0xD83D 0xDE00 is a surrogate pair for U+1F600 and becomes one four-byte UTF-8 sequence; the
    // lone 0xD800 becomes U+FFFD.
    const std::vector<std::uint8_t> be = {0, 'H', 0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00};
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF16BE, be, 0, 8),
              "H\xF0\x9F\x98\x80\xEF\xBF\xBD");  // pair, then an unpaired surrogate

    const std::vector<std::uint8_t> utf8 = {' ', '\t', 'a', 0xFF, 'b', '\r', 0, 'c'};
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF8, utf8, 0, 100), "a\xEF\xBF\xBD" "b");
    // The search for the ending NUL starts at the offset, so a field beginning after an earlier
    // NUL is still read.
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF8, utf8, 7, 100), "c");
    // An offset at or outside the buffer's ends, a zero length and a null pointer all give an
    // empty text.
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF8, utf8, 8, 100), "");
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF8, utf8, -1, 100), "");
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF8, utf8, 0, 0), "");
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF8, nullptr, 0, 0, 4), "");
    // A sequence cut by the field's end is not read past it.
    const std::vector<std::uint8_t> cut = {'a', 0xE2, 0x82};
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teUTF8, cut, 0, 3), "a\xEF\xBF\xBD\xEF\xBF\xBD");

    const std::vector<std::uint8_t> oem = {'R', 0x81, 'D', ' ', ' '};  // CP437 u-umlaut
    // The literal is split because a hex escape takes every hex digit that follows, so "\xBCD"
    // would swallow the D.
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teOEM, oem, 0, 5), "R\xC3\xBC" "D");
    const std::vector<std::uint8_t> oemNul = {'A', 0, 'B'};
    EXPECT_EQ(DecodeBytesToString(TTextEncoding::teOEM, oemNul, 0, 3), "A");
}

TEST(Format, ScrambledSettingsRoundTrip)
{
    for (const std::string plain : {"ftp.example.org", "user", "/pub/\xC3\xA4\xF0\x9F\x98\x80", "a"}) {
        SCOPED_TRACE(plain);
        // True turns the text into its stored form, false turns it back.
        const std::string stored = ScrambleSetting(plain, true);
        // Each UTF-16 unit becomes four hex digits. The third text has 8 units, its last character
        // needing two, and so 32 digits, although it is 11 bytes in UTF-8.
        EXPECT_EQ(stored.size(), 4 * Utf8ToUtf16(plain).size());
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        EXPECT_EQ(stored.find(plain), std::string::npos);
        EXPECT_EQ(ScrambleSetting(stored, false), plain);
        // A trailing partial group is ignored.
        EXPECT_EQ(ScrambleSetting(stored + "AB", false), plain);
    }
    EXPECT_EQ(ScrambleSetting("", true), "");
    EXPECT_EQ(ScrambleSetting("", false), "");
    // Less than one group of four digits holds no unit, so nothing comes out.
    for (const char* shortValue : {"A", "AB", "ABC"})
        EXPECT_EQ(ScrambleSetting(shortValue, false), "");
    // A group that is not hexadecimal gives nothing.
    EXPECT_EQ(ScrambleSetting("ZZZZ", false), "");
}

TEST(Format, FieldEscaping)
{
    struct Case {
        // A std::string rather than a char pointer, because one row holds a NUL in the middle and
        // needs its length of 13 given.
        std::string Text;
        // Only file names have "/" escaped. Backslashes are doubled in both kinds, so a name that
        // really contains the characters \x2f can't be confused with an escaped slash.
        bool IsFileName;
        const char* Expected;
    } cases[] = {
        {"plain name.txt", true, "plain name.txt"},
        {"a\\b", false, "a\\\\b"},
        {"tab\there\nnew\rret", false, "tab\\there\\nnew\\rret"},
        {std::string("nul\0bell\x07" "esc\x1b", 13), false, "nul\\x00bell\\x07esc\\x1b"},
        {"del\x7f", false, "del\\x7f"},
        {"a/b", true, "a\\x2fb"},
        {"a/b", false, "a/b"},  // captions keep their slashes
        {"\xC3\xA4\xE2\x82\xAC\xFF", true, "\xC3\xA4\xE2\x82\xAC\xFF"},  // bytes above 0x7f stay
        {"\\x2f", true, "\\\\x2f"},  // an escape-looking name stays distinct
        {"", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        const std::string escaped = EscapeFieldText(c.Text, c.IsFileName);
        EXPECT_EQ(escaped, c.Expected);
        EXPECT_EQ(escaped.find_first_of("\t\n\r"), std::string::npos);
    }
}

TEST(Format, LocaleFormats)
{
    struct Case {
        const char* Strftime;
        // '/' asks for a date pattern and ':' for a time pattern. The result is written with this
        // character whatever the locale uses, and the real separator is handed back on its own:
        // "%d.%m.%Y" gives "dd/mm/yyyy" plus ".".
        char Spec;
        // Other literal text is quoted so that it isn't read as a format letter. "%F" is expanded
        // to its three fields, "%-d" becomes the unpadded "d", and "%Z" is dropped while the space
        // before it stays.
        const char* Expected;
        const char* Separator;
    } cases[] = {
        {"%m/%d/%Y", '/', "mm/dd/yyyy", "/"},
        {"%d.%m.%Y", '/', "dd/mm/yyyy", "."},
        {"%F", '/', "yyyy/mm/dd", "-"},
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", '/',
         "yyyy\"\xE5\xB9\xB4\"mm\"\xE6\x9C\x88\"dd\"\xE6\x97\xA5\"", ""},
        {"%r", ':', "hh:nn:ss\" \"ampm", ":"},
        {"%H.%M.%S", ':', "hh:nn:ss", "."},
        {"%-d/%-m/%Ey %Z", '/', "d/m/yy\" \"", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Strftime);
        // Starts as a value no row expects, which shows that the function sets it even where no
        // separator is found, as in the row with quoted characters between the fields.
        std::string sep = "?";
        EXPECT_EQ(StrftimeToDateTimeFormat(c.Strftime, c.Spec, sep), c.Expected);
        EXPECT_EQ(sep, c.Separator);
    }
    // The C locale keeps the fixed English form.
    const TFormatSettings c = FormatSettingsFromLocale("C");
    EXPECT_EQ(c.ThousandSeparator, ",");
    EXPECT_EQ(c.DecimalSeparator, ".");
    EXPECT_EQ(c.ShortDateFormat, "yyyy-mm-dd");
    // A locale name the system doesn't know falls back to the fixed form instead of failing.
    const TFormatSettings bad = FormatSettingsFromLocale("xx_NOWHERE.UTF-8");
    EXPECT_EQ(bad.LongTimeFormat, "hh:nn:ss");
}

}  // namespace
