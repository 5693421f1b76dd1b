// The code-page table against glibc iconv, an independent converter.
#include <iconv.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "preview/ATxCodepages.h"

namespace {

// One byte through iconv; false when iconv rejects it or has no converter.
bool IconvByte(const char* ACodepage, std::uint8_t AByte, char16_t& AChar)
{
    // The target is named with its byte order because plain "UTF-16" makes glibc write a byte
    // order mark first, and the result would then be four bytes instead of two.
    iconv_t cd = iconv_open("UTF-16LE", ACodepage);
    // A failed open returns this value instead of a descriptor, so there is nothing to close yet.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char in = static_cast<char>(AByte);
    char* pin = &in;
    std::size_t inLeft = 1;
    char out[8];
    char* pout = out;
    std::size_t outLeft = sizeof out;
    // The return value counts irreversible conversions, so only the -1 value means failure. The
    // size test keeps just the bytes that give a single UTF-16 unit: no output, or a surrogate
    // pair of four bytes, counts as not converted.
    const bool ok = iconv(cd, &pin, &inLeft, &pout, &outLeft) != static_cast<std::size_t>(-1) &&
                    sizeof out - outLeft == 2;
    iconv_close(cd);
    // The low byte comes first: 0xC0 from CP1251 arrives as 10 04 and becomes 0x0410. On failure
    // AChar keeps the caller's value.
    if (ok)
        AChar = static_cast<char16_t>(static_cast<std::uint8_t>(out[0]) | (static_cast<std::uint8_t>(out[1]) << 8));
    return ok;
}

}  // namespace

TEST(ATxCodepages, TableOrderGroupsAndTexts)
{
    // Fatal on a mismatch, because the loop below casts ordinals up to 75 straight to the enum.
    ASSERT_EQ(ATEncodings().size(), 76u);
    EXPECT_EQ(CodepageDisplayText(TATEncoding::vEncANSI), "ANSI (Windows)");
    EXPECT_EQ(CodepageDisplayText(TATEncoding::vEncUnicode8), "Unicode (UTF-8)");
    EXPECT_EQ(CodepageDisplayText(TATEncoding::vEncCP1252), "Western European (Windows-1252)");
    EXPECT_EQ(CodepageDisplayText(TATEncoding::vEncCP437), "Inited States (US OEM)");
    EXPECT_EQ(CodepageDisplayText(TATEncoding::vEncEBCDIC1026), "IBM EBCDIC (Turkish (Latin 5))");
    EXPECT_EQ(CodepageDisplayText(TATEncoding::vEncUnicodeBE), "Unicode (UTF-16 Big Endian)");
    EXPECT_EQ(CodepageGroup(TATEncoding::vEncMac), 0);
    EXPECT_EQ(CodepageGroup(TATEncoding::vEncCP1258), 12);
    EXPECT_EQ(CodepageNumber(TATEncoding::vEncEBCDIC20880), 20880);
    // Group of every entry rises along the table.
    for (int i = 1; i < 76; ++i)
        EXPECT_GE(CodepageGroup(static_cast<TATEncoding>(i)), CodepageGroup(static_cast<TATEncoding>(i - 1))) << i;
    TATEncoding e;
    // Must succeed before going on, since e holds no value until the lookup sets it.
    ASSERT_TRUE(CodepageFromDisplayText("Cyrillic (KOI8-R)", e));
    EXPECT_EQ(e, TATEncoding::vEncKOI8_R);
    EXPECT_FALSE(CodepageFromDisplayText("Klingon", e));
}

TEST(ATxCodepages, AvailabilityOnThisSystem)
{
    // Always installed: the generic entries, UTF-7 and UTF-8.
    for (const TATEncoding e : {TATEncoding::vEncANSI, TATEncoding::vEncOEM, TATEncoding::vEncEBCDIC,
                                TATEncoding::vEncKOI8, TATEncoding::vEncISO, TATEncoding::vEncMac,
                                TATEncoding::vEncUnicode7, TATEncoding::vEncUnicode8})
        EXPECT_TRUE(IsCodepageAvailable(e));
    // No converter exists for these three in ICU or glibc.
    for (const TATEncoding e : {TATEncoding::vEncMacArabic, TATEncoding::vEncMacHebrew, TATEncoding::vEncEBCDIC20833})
        EXPECT_FALSE(IsCodepageAvailable(e));
    int installed = 0;
    for (const TATEncoding e : ATEncodings())
        installed += IsCodepageAvailable(e) ? 1 : 0;
    // The 3 are the encodings refused just above. The sum is 71, so a page gained or lost by the
    // converters, or a new table entry, changes this line.
    EXPECT_EQ(installed, 76 - 3 - 2);
    // A page without a converter still returns a character: even 0x41, an ASCII letter elsewhere,
    // gives a question mark.
    EXPECT_EQ(DecodeSingleByte(TATEncoding::vEncMacArabic, 0x41), u'?');
    // Where Windows and glibc differ, the Windows mapping holds.
    EXPECT_EQ(DecodeSingleByte(TATEncoding::vEncMacRoman, 0xC6), u'\u2206');
    EXPECT_EQ(DecodeSingleByte(TATEncoding::vEncCP437, 0xE6), u'\u00B5');
    // A control byte keeps its own value here and does not turn into a glyph.
    EXPECT_EQ(DecodeSingleByte(TATEncoding::vEncCP437, 0x1A), u'\u001A');
}

TEST(ATxCodepages, SingleBytesMatchIconv)
{
    struct TCase {
        TATEncoding Encoding;
        const char* Iconv;
        std::set<int> Differ = {};  // bytes where glibc's older table differs from Windows
    };
    const TCase cases[] = {
        {TATEncoding::vEncCP1252, "CP1252"},   {TATEncoding::vEncCP437, "CP437"},
        {TATEncoding::vEncCP866, "CP866"},     {TATEncoding::vEncKOI8_R, "KOI8-R"},
        {TATEncoding::vEncCP1251, "CP1251"},   {TATEncoding::vEncISO8859_5, "ISO-8859-5"},
        {TATEncoding::vEncEBCDIC37, "IBM037"}, {TATEncoding::vEncCP850, "CP850"},
        {TATEncoding::vEncMacRoman, "MACINTOSH", {0xC6, 0xF0}}, {TATEncoding::vEncCP1250, "CP1250"},
        {TATEncoding::vEncISO8859_15, "ISO-8859-15"}, {TATEncoding::vEncEBCDIC20880, "IBM880"},
        {TATEncoding::vEncMacUkrainian, "MACUKRAINIAN"}, {TATEncoding::vEncCP1253, "CP1253"},
        // The generic entries with their default settings.
        {TATEncoding::vEncANSI, "CP1252"},     {TATEncoding::vEncOEM, "CP437"},
        {TATEncoding::vEncEBCDIC, "IBM037"},   {TATEncoding::vEncKOI8, "KOI8-R"},
        {TATEncoding::vEncISO, "ISO-8859-1"},  {TATEncoding::vEncMac, "MACINTOSH", {0xC6, 0xF0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(CodepageDisplayText(c.Encoding));
        // Counts the bytes really checked. If iconv doesn't know the page name, every byte is
        // skipped and the loop alone would pass with nothing compared.
        int compared = 0;
        for (int b = 0; b < 256; ++b) {
            char16_t expected = 0;
            if (!IconvByte(c.Iconv, static_cast<std::uint8_t>(b), expected) || c.Differ.count(b))
                continue;
            ++compared;
            // Compared as integers so that a failure prints code values.
            EXPECT_EQ(static_cast<int>(DecodeSingleByte(c.Encoding, static_cast<std::uint8_t>(b))),
                      static_cast<int>(expected))
                << "byte " << b;
        }
        // Up to 55 of the 256 bytes may be undefined or listed in Differ.
        EXPECT_GT(compared, 200);
    }
}

// The settings outlive a test, so the ANSI and Mac pages are put back to windows-1252 and
// macintosh, which the iconv comparison expects for the generic entries.
TEST(ATxCodepages, GenericEntriesFollowSettings)
{
    ASSERT_TRUE(SetAnsiCodePage("windows-1251"));
    // ISO follows the ANSI page: 1251 goes with ISO 8859-5.
    EXPECT_EQ(DecodeSingleByte(TATEncoding::vEncANSI, 0xC0), u'\u0410');
    EXPECT_EQ(DecodeSingleByte(TATEncoding::vEncISO, 0xB0), u'\u0410');
    // A refused name leaves the previous page in force.
    EXPECT_FALSE(SetAnsiCodePage("no-such-page"));
    EXPECT_EQ(GetAnsiCodePage(), "windows-1251");
    ASSERT_TRUE(SetAnsiCodePage("windows-1252"));
    // The same byte 0xB0 was a Cyrillic letter under 1251 and is now the degree sign, with no ISO
    // setting touched.
    EXPECT_EQ(DecodeSingleByte(TATEncoding::vEncISO, 0xB0), u'\u00B0');
    ASSERT_TRUE(SetMacCodePage("x-mac-cyrillic"));
    EXPECT_EQ(DecodeSingleByte(TATEncoding::vEncMac, 0x80), u'\u0410');
    ASSERT_TRUE(SetMacCodePage("macintosh"));
}

TEST(ATxCodepages, RunsOfBytes)
{
    // 0xFF can't occur in UTF-8: it becomes one U+FFFD and decoding resumes at the B.
    const std::uint8_t utf8[] = {'A', 0xC3, 0xA9, 0xFF, 'B'};
    EXPECT_EQ(ConvertToUnicode(TATEncoding::vEncUnicode8, utf8, sizeof utf8), u"A\u00E9\uFFFDB");
    // AGEAYg is base64 for 00 61 00 62, the big-endian units of "ab"; the closing minus sign ends
    // the run and is dropped.
    const std::uint8_t utf7[] = {'H', 'i', ' ', '+', 'A', 'G', 'E', 'A', 'Y', 'g', '-'};
    EXPECT_EQ(ConvertToUnicode(TATEncoding::vEncUnicode7, utf7, sizeof utf7), u"Hi ab");
    // Seven bytes hold three whole units; the lone C at the end is half a unit and gives no
    // character.
    const std::uint8_t le[] = {0xFF, 0xFE, 'A', 0, 'B', 0, 'C'};
    EXPECT_EQ(ConvertToUnicode(TATEncoding::vEncUnicodeLE, le, sizeof le), u"\uFEFFAB");
    // Unlike ConvertToUnicode, DecodeBytes drops the leading byte order mark.
    EXPECT_EQ(DecodeBytes(TATEncoding::vEncUnicodeLE, le, sizeof le), u"AB");
    const std::uint8_t be[] = {0xFE, 0xFF, 0, 'A'};
    EXPECT_EQ(DecodeBytes(TATEncoding::vEncUnicodeBE, be, sizeof be), u"A");
    const std::uint8_t cyr[] = {0xCF, 0xF0, 0xE8};
    EXPECT_EQ(ConvertToUnicode(TATEncoding::vEncCP1251, cyr, sizeof cyr), u"\u041F\u0440\u0438");
    EXPECT_TRUE(ConvertToUnicode(TATEncoding::vEncCP1252, nullptr, 0).empty());
}
