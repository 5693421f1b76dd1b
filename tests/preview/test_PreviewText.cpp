// Encoding detection of the text preview and the RTF reader.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/uPreviewText.h"
#include "preview/uRtfReader.h"

namespace {

// The iterator range copies embedded NULs too, and a char above 0x7F, negative where char is
// signed, keeps its bit pattern as a byte: '\xFF' becomes 0xFF.
std::vector<std::uint8_t> Bytes(const std::string& AText)
{
    return std::vector<std::uint8_t>(AText.begin(), AText.end());
}

// APrefix tells the detector that the data is the start of something longer, so a character cut at
// its end is no proof of bad UTF-8. By default the data counts as complete.
TATEncoding Detect(const std::vector<std::uint8_t>& AData, bool APrefix = false)
{
    return DetectTextEncoding(AData.data(), AData.size(), APrefix);
}

}  // namespace

TEST(PreviewText, DetectionFollowsByteOrderValidityAndTheUtf7Test)
{
    // Data is a std::string because the UTF-16 rows hold NUL bytes. They need the explicit length
    // of 6; without it the first row would end at its first NUL and be just FF FE 68.
    struct Case {
        const char* Name;
        std::string Data;
        TATEncoding Want;
    } cases[] = {
        {"utf-16 le", std::string("\xFF\xFEh\0i\0", 6), TATEncoding::vEncUnicodeLE},
        {"utf-16 be", std::string("\xFE\xFF\0h\0i", 6), TATEncoding::vEncUnicodeBE},
        {"plain ascii", "hello world", TATEncoding::vEncUnicode8},
        {"utf-8", "caf\xC3\xA9 \xD0\x96", TATEncoding::vEncUnicode8},
        {"utf-8 with signature", "\xEF\xBB\xBFhi", TATEncoding::vEncUnicode8},
        {"invalid utf-8", "caf\xE9 cr\xE8me", TATEncoding::vEncANSI},
        {"one byte", "\xFF", TATEncoding::vEncANSI},
        {"empty", "", TATEncoding::vEncUnicode8},
        {"utf-7", "menu +AOk- ok", TATEncoding::vEncUnicode7},
        // " +A" too early (before the fifth character) does not count.
        {"utf-7 marker too early", " +AGEAYQ- abc", TATEncoding::vEncUnicode8},
        // " +A" without "- " is no UTF-7.
        {"utf-7 without the closing mark", "menu +AOk-ok", TATEncoding::vEncUnicode8},
    };
    // In "menu +AOk- ok" the space before the plus is at index 4, the fifth character, so that row
    // is the earliest position that still counts as UTF-7. In "caf\xE9 cr\xE8me" the byte E9 would
    // open a three-byte sequence, but a space follows, which makes the text ANSI.
    for (const Case& c : cases)
        EXPECT_EQ(Detect(Bytes(c.Data)), c.Want) << c.Name;
}

TEST(PreviewText, Utf8CutByTheEndOfTheDetectionReadStaysUtf8)
{
    // 4 094 ASCII bytes and then a three-byte sequence: the 4 096-byte read
    // ends inside it. A whole file ending there is still invalid.
    std::string text(TextDetectionBytes - 2, 'a');
    // The sequence E2 82 AC begins two bytes before the detection limit, so a read of
    // TextDetectionBytes bytes gets E2 82 and misses AC.
    text += "\xE2\x82\xAC tail";
    const std::vector<std::uint8_t> all = Bytes(text);
    const std::vector<std::uint8_t> head(all.begin(), all.begin() + TextDetectionBytes);
    // The same bytes get two answers, and the prefix flag alone decides between them.
    EXPECT_EQ(Detect(head, true), TATEncoding::vEncUnicode8);
    EXPECT_EQ(Detect(head, false), TATEncoding::vEncANSI);
    // The full text holds the AC byte as well, so it is valid without the prefix allowance.
    EXPECT_EQ(Detect(all, false), TATEncoding::vEncUnicode8);
    // Invalid bytes before the cut still make it ANSI.
    std::vector<std::uint8_t> bad = head;
    // E9 at offset 10 is followed by 'a', which is no continuation byte. The allowance for a cut
    // character covers the end of the data and must not hide an error further in.
    bad[10] = 0xE9;
    EXPECT_EQ(Detect(bad, true), TATEncoding::vEncANSI);

    // Kept is the length left once an unfinished last character is dropped. F0 announces four
    // bytes, so "ab" F0 9F 98 shrinks to 2, while the same with 80 added is complete and stays at
    // 6. Continuation bytes without a lead byte are kept, so they still show up as invalid.
    struct Tail {
        std::string Data;
        std::size_t Kept;
    } tails[] = {
        {"ab\xC3", 2}, {"ab\xE2\x82", 2}, {"ab\xF0\x9F\x98", 2}, {"ab\xC3\xA9", 4},
        {"ab\xF0\x9F\x98\x80", 6}, {"\x80\x80\x80", 3}, {"ab\x80", 3}, {"", 0},
    };
    for (const Tail& t : tails) {
        const std::vector<std::uint8_t> b = Bytes(t.Data);
        EXPECT_EQ(WithoutCutUtf8Tail(b.data(), b.size()), t.Kept) << t.Data;
    }
}

TEST(PreviewText, ShownTextIsCappedAndKeepsTheUtf8Signature)
{
    // Each 'x' turns into one UTF-16 unit, so the length of the result can be compared directly
    // with the byte cap.
    std::vector<std::uint8_t> big(TextPreviewBytes + 100, 'x');
    EXPECT_EQ(PreviewTextOf(TATEncoding::vEncUnicode8, big.data(), big.size()).size(), TextPreviewBytes);
    const std::vector<std::uint8_t> bom = Bytes("\xEF\xBB\xBFok");
    // The UTF-8 signature stays in the text as U+FEFF, whereas the UTF-16 mark in the next case is
    // removed.
    EXPECT_EQ(PreviewTextOf(TATEncoding::vEncUnicode8, bom.data(), bom.size()), u"\xFEFFok");
    // Seven bytes: the mark, two whole units and half of a third. The odd '!' at the end is
    // dropped instead of being paired with a byte past the buffer.
    const std::vector<std::uint8_t> le = Bytes(std::string("\xFF\xFEo\0k\0!", 7));
    EXPECT_EQ(PreviewTextOf(TATEncoding::vEncUnicodeLE, le.data(), le.size()), u"ok");
    // Blanks and control characters go from both ends, but the space between x and y stays.
    EXPECT_EQ(TrimTextControls(u" \t\r\n x y \x01"), u"x y");
    // With nothing but blanks the trimming from both ends has to stop at the empty string.
    EXPECT_TRUE(TrimTextControls(std::u16string(4096, u' ')).empty());
}

TEST(PreviewText, EncodingNamedByTheUser)
{
    struct Case {
        const char* Text;
        TATEncoding Want;
    } cases[] = {
        {"Cyrillic (KOI8-R)", TATEncoding::vEncKOI8_R}, {"koi8-r", TATEncoding::vEncKOI8_R},
        {"20866", TATEncoding::vEncKOI8_R},             {"UTF-16 Big Endian", TATEncoding::vEncUnicodeBE},
        {"ANSI (Windows)", TATEncoding::vEncANSI},      {"37", TATEncoding::vEncEBCDIC37},
    };
    for (const Case& c : cases) {
        // Starts at a value that no row wants, so a call that returns true without setting the
        // result fails the next check.
        TATEncoding e = TATEncoding::vEncMac;
        EXPECT_TRUE(EncodingFromUserText(c.Text, e)) << c.Text;
        EXPECT_EQ(e, c.Want) << c.Text;
    }
    TATEncoding e;
    // A number alone is not enough: "20866" and "37" above name encodings, 0 does not. After a
    // refusal only the return value is checked, so e needs no start value.
    EXPECT_FALSE(EncodingFromUserText("0", e));
    EXPECT_FALSE(EncodingFromUserText("no such", e));
    EXPECT_FALSE(EncodingFromUserText("", e));
}

TEST(RtfReader, FormattingCodePagesAndSkippedDestinations)
{
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset204 Times;}}"
        "{\\colortbl;\\red255\\green0\\blue0;}"
        "{\\info{\\title Hidden title}}"
        "Plain {\\b bold} {\\i italic} {\\ul under}\\par "
        "{\\fs40\\cf1 big red} caf\\'e9 {\\f1 \\'c6\\'e8} \\u1046? \\u-3913?\\par "
        "{\\pict\\pngblip 89504e47}{\\object\\objemb{\\*\\objdata 0102}{\\result shown?}}"
        "{\\*\\unknowndest secret}{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}"
        "\\bin4 {}}}end}";
    const std::vector<std::uint8_t> b = Bytes(rtf);
    const TRtfDocument d = ReadRtf(b.data(), b.size());
    EXPECT_EQ(d.PlainText(), u"Plain bold italic under\nbig red caf\u00e9 \u0416\u0438 \u0416 \uF0B7\nlinkend");
    ASSERT_GE(d.Paragraphs.size(), 2u);
    bool bold = false, italic = false, under = false, red = false;
    for (const TRtfRun& r : d.Paragraphs[0].Runs) {
        bold |= r.Bold && r.Text == u"bold";
        italic |= r.Italic && r.Text == u"italic";
        under |= r.Underline && r.Text == u"under";
        EXPECT_FALSE(r.Bold && r.Text != u"bold") << "bold leaks past its group";
    }
    // \fs counts half points, hence 40. The colour table opens with an empty entry as index 0,
    // which makes red index 1, the one \cf1 picks.
    for (const TRtfRun& r : d.Paragraphs[1].Runs)
        red |= r.Text == u"big red" && r.HalfPoints == 40 && r.HasColour && r.Colour == 0xFF0000;
    EXPECT_TRUE(bold && italic && under && red);
    EXPECT_FALSE(LacksRtfSignature(b.data(), b.size()));
    // "hello" is as long as the signature "{\rtf" and differs from it. The four bytes of the next
    // check are too few to tell, and the answer there is false.
    EXPECT_TRUE(LacksRtfSignature(reinterpret_cast<const std::uint8_t*>("hello"), 5));
    EXPECT_FALSE(LacksRtfSignature(reinterpret_cast<const std::uint8_t*>("abcd"), 4));
}

TEST(RtfReader, HostileInputEndsCleanly)
{
    const std::string cases[] = {
        std::string(100000, '{') + "x",
        std::string(100000, '}') + "x",
        "{\\rtf1\\bin999999999 abc}",
        "{\\rtf1\\u99999999999999999999? \\uc-5 \\'z \\'",
        "{\\rtf1\\fs-2147483648 \\cf999999 x\\",
        "{\\*",
    };
    for (const std::string& c : cases) {
        const std::vector<std::uint8_t> b = Bytes(c);
        const TRtfDocument d = ReadRtf(b.data(), b.size());
        // No input byte may yield more than one character here, so repeated text or a read past
        // the end would show as a result that is too long.
        EXPECT_LE(d.PlainText().size(), c.size());
    }
    EXPECT_EQ(ReadRtf(nullptr, 0).PlainText(), u"");
}

// Text nested past the group cap is shown (the nesting is flattened); a
// destination opened down there still hides only its own group, and the
// style flags come back as each deep group closes.
TEST(RtfReader, DeepGroupsAreFlattenedNotCut)
{
    // One depth moderately large and one far larger, so that both the flattening and the count of
    // closing braces are tried.
    for (const int depth : {300, 20000}) {
        SCOPED_TRACE(depth);
        const std::string rtf = "{\\rtf1 top " + std::string(depth, '{') + "deep {\\*\\comment hidden} {\\b bold} plain" +
                                std::string(depth, '}') + " end}";
        const std::vector<std::uint8_t> b = Bytes(rtf);
        const TRtfDocument d = ReadRtf(b.data(), b.size());
        // Two spaces follow "deep": one stands before the hidden group and one after it, and both
        // belong to the visible text.
        EXPECT_EQ(d.PlainText(), u"top deep  bold plain end");
        ASSERT_FALSE(d.Paragraphs.empty());
        // Checks both directions: the run "bold" must be bold, and a run with other text must not
        // be, neither before the deep group nor after it closes.
        for (const TRtfRun& r : d.Paragraphs[0].Runs)
            EXPECT_EQ(r.Bold, r.Text == u"bold") << std::string(r.Text.begin(), r.Text.end());
    }
}
