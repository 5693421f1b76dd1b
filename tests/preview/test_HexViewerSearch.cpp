// The hex viewer's search: hex text, the block matcher, the text matcher and
// the block loop over data in memory, against a plain walk of the bytes.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/uHexViewerSearch.h"

namespace {

std::vector<std::uint8_t> Pattern(std::initializer_list<int> AList)
{
    std::vector<std::uint8_t> v;
    for (int b : AList)
        v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

// Data in memory; reads from ABadFrom on deliver nothing.
struct TMemory {
    std::vector<std::uint8_t> Data;
    std::int64_t BadFrom = -1;
    int Reads = 0;
    THexSearchRead Read()
    {
        // The function holds a pointer to this object, which must outlive it; the bytes and the
        // read count are shared, not copied.
        return [this](std::uint8_t* ABuffer, std::int64_t ACount, std::int64_t APos) {
            ++Reads;
            // What is left behind APos, between nothing and the count asked for: with 10 bytes of
            // data, a read of 4 at position 8 delivers 2.
            std::int64_t n = std::clamp<std::int64_t>(static_cast<std::int64_t>(Data.size()) - APos, 0, ACount);
            if (BadFrom >= 0)
                n = std::clamp<std::int64_t>(BadFrom - APos, 0, n);
            // Stale bytes past what was read must never match.
            std::memset(ABuffer, 0xAB, static_cast<std::size_t>(ACount));
            std::memcpy(ABuffer, Data.data() + APos, static_cast<std::size_t>(n));
            return n;
        };
    }
};

// Every match of APattern in AData walking forward (or backward) from AFrom.
std::vector<std::int64_t> Walk(const std::vector<std::uint8_t>& AData, const std::vector<std::uint8_t>& APattern,
                               std::int64_t AFrom, bool ABackward)
{
    // Finds matches at every position first, overlapping ones included, and applies the direction
    // afterwards. No blocks are involved, so faults at block boundaries can't be repeated here.
    std::vector<std::int64_t> all;
    for (std::size_t p = 0; p + APattern.size() <= AData.size(); ++p)
        if (std::equal(APattern.begin(), APattern.end(), AData.begin() + static_cast<std::ptrdiff_t>(p)))
            all.push_back(static_cast<std::int64_t>(p));
    std::vector<std::int64_t> out;
    if (!ABackward) {
        // Going forward, the next match must start behind the end of the last one; going backward,
        // it need only start before it. For the bytes 1 1 1 and the pattern 1 1, forward from 0
        // gives 0, backward from 3 gives 1 and 0.
        std::int64_t from = AFrom;
        for (std::int64_t p : all)
            if (p >= from) {
                out.push_back(p);
                from = p + static_cast<std::int64_t>(APattern.size());
            }
    } else {
        std::int64_t before = AFrom;
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (*it < before) {
                out.push_back(*it);
                before = *it;
            }
    }
    return out;
}

std::vector<std::int64_t> Search(TMemory& AMemory, THexViewerSearchOptions AOptions, std::int64_t AFrom,
                                 TATEncoding AEncoding = TATEncoding::vEncANSI, int AMax = 100)
{
    std::vector<std::int64_t> out;
    std::int64_t from = AFrom;
    // The limit also ends a search that keeps returning the same place. With AMax at 1 the result
    // is just the next match.
    for (int k = 0; k < AMax; ++k) {
        std::int64_t at = 0, length = 0;
        if (!HexSearch(AOptions, AEncoding, static_cast<std::int64_t>(AMemory.Data.size()), from, AMemory.Read(),
                       nullptr, at, length))
            break;
        out.push_back(at);
        // The same steps as in Walk, so the two lists can be compared. The length comes from the
        // search, as a match in the data can take another number of bytes than the search text.
        from = AOptions.Backward ? at : at + length;
    }
    return out;
}

}  // namespace

TEST(HexViewerSearch, HexText)
{
    std::vector<std::uint8_t> b;
    ASSERT_TRUE(HexTextToBytes("0A 0B", b));
    EXPECT_EQ(b, Pattern({0x0A, 0x0B}));  // blanks are ignored
    // With an odd number of digits the first one makes a byte alone: A, BC.
    ASSERT_TRUE(HexTextToBytes("ABC", b));
    EXPECT_EQ(b, Pattern({0x0A, 0xBC}));
    ASSERT_TRUE(HexTextToBytes(" 55aa ", b));
    EXPECT_EQ(b, Pattern({0x55, 0xAA}));
    EXPECT_FALSE(HexTextToBytes("GG", b));
    EXPECT_FALSE(HexTextToBytes("0x55", b));
    // Blanks alone leave no bytes to look for, which counts as invalid text.
    EXPECT_FALSE(HexTextToBytes("   ", b));
}

TEST(HexViewerSearch, BlockMatcher)
{
    // The pattern 1 2 stands at 0 and 3. Searching forward, the start position itself is a
    // candidate; from 1 the next match is 3.
    const std::vector<std::uint8_t> block = Pattern({1, 2, 3, 1, 2, 3, 9});
    std::int64_t at = -1;
    EXPECT_TRUE(FindHexInBlock(block.data(), block.size(), Pattern({1, 2}), 0, false, at));
    EXPECT_EQ(at, 0);
    EXPECT_TRUE(FindHexInBlock(block.data(), block.size(), Pattern({1, 2}), 1, false, at));
    EXPECT_EQ(at, 3);
    EXPECT_TRUE(FindHexInBlock(block.data(), block.size(), Pattern({3, 9}), 0, false, at));  // ends on the last byte
    EXPECT_EQ(at, 5);
    EXPECT_FALSE(FindHexInBlock(block.data(), block.size(), Pattern({1, 2}), 6, false, at));
    // A backward start may lie beyond the block; the search then begins at the last place where
    // the pattern fits.
    EXPECT_TRUE(FindHexInBlock(block.data(), block.size(), Pattern({1, 2}), 100, true, at));
    EXPECT_EQ(at, 3);
    EXPECT_TRUE(FindHexInBlock(block.data(), block.size(), Pattern({1, 2}), 2, true, at));
    EXPECT_EQ(at, 0);
    // An empty pattern is not found, rather than matching at once; below, a pattern longer than
    // the block fails too.
    EXPECT_FALSE(FindHexInBlock(block.data(), block.size(), Pattern({}), 0, false, at));
    EXPECT_FALSE(FindHexInBlock(block.data(), 1, Pattern({1, 2}), 0, false, at));
}

TEST(HexViewerSearch, BlocksOverlapAndBothDirectionsReachTheEnds)
{
    TMemory m;
    // The fill byte is not part of the pattern, so no match arises except those placed below. The
    // extra 100 bytes make the last block a short one.
    m.Data.assign(5 * HexSearchBlockBytes + 100, 0x11);
    const std::vector<std::uint8_t> p = Pattern({0xDE, 0xAD, 0xBE, 0xEF});
    // At byte 0, ending on a block's last byte, across a boundary, at the end.
    for (std::int64_t at : {std::int64_t{0}, HexSearchBlockBytes - 4, 2 * HexSearchBlockBytes - 2,
                            3 * HexSearchBlockBytes - 1, static_cast<std::int64_t>(m.Data.size()) - 4})
        std::copy(p.begin(), p.end(), m.Data.begin() + at);
    THexViewerSearchOptions o;
    o.HexData = true;
    o.Text = "DE AD BE EF";
    EXPECT_EQ(Search(m, o, 0), Walk(m.Data, p, 0, false));
    // Equal lists could both be too short; the count proves that all five places were found.
    EXPECT_EQ(Search(m, o, 0).size(), 5u);
    o.Backward = true;
    EXPECT_EQ(Search(m, o, static_cast<std::int64_t>(m.Data.size())),
              Walk(m.Data, p, static_cast<std::int64_t>(m.Data.size()), true));
    EXPECT_EQ(Search(m, o, static_cast<std::int64_t>(m.Data.size())).back(), 0);
    // From a selection: forward after it, backward before it.
    o.Backward = false;
    // Starting at 1 passes over the match at byte 0.
    EXPECT_EQ(Search(m, o, 1, TATEncoding::vEncANSI, 1), std::vector<std::int64_t>{HexSearchBlockBytes - 4});
    o.Backward = true;
    // The start is exclusive going backward: the match that begins at this very position is left
    // out, so a repeated search moves on.
    EXPECT_EQ(Search(m, o, HexSearchBlockBytes - 4, TATEncoding::vEncANSI, 1), std::vector<std::int64_t>{0});
    EXPECT_TRUE(Search(m, o, 0).empty());
    o.Text = "zz";
    EXPECT_TRUE(Search(m, o, 0).empty());
}

TEST(HexViewerSearch, ShortReadsAreSearchedOverTheBytesRead)
{
    TMemory m;
    m.Data.assign(3 * HexSearchBlockBytes, 0);
    m.Data[2 * HexSearchBlockBytes + 10] = 0xAB;  // beyond the unreadable point
    // Reading stops 100 bytes into the second block, while the one real AB lies in the third.
    // Neither search below may report it.
    m.BadFrom = HexSearchBlockBytes + 100;
    THexViewerSearchOptions o;
    o.HexData = true;
    o.Text = "AB AB";  // the stale fill of a short read would match
    EXPECT_TRUE(Search(m, o, 0).empty());
    o.Text = "AB";
    EXPECT_TRUE(Search(m, o, 0).empty());
    // Counts the reads of both searches together, so a loop that keeps asking for unreadable bytes
    // fails here.
    EXPECT_LT(m.Reads, 1000);
}

TEST(HexViewerSearch, TextInEncodings)
{
    TMemory m;
    // WORLD starts at 6 and worldwide at 13. The Cyrillic word follows at 24 with a capital and at
    // 31 without, one byte to a letter.
    const std::string text = "Hello WORLD, worldwide; \xCF\xF0\xE8\xE2\xE5\xF2 \xEF\xF0\xE8\xE2\xE5\xF2!";  // 1251
    m.Data.assign(text.begin(), text.end());
    THexViewerSearchOptions o;
    o.Text = "world";
    EXPECT_EQ(Search(m, o, 0), (std::vector<std::int64_t>{6, 13}));
    o.CaseSensitive = true;
    EXPECT_EQ(Search(m, o, 0), (std::vector<std::int64_t>{13}));
    o.CaseSensitive = false;
    o.WholeWords = true;
    // The match at 13 is dropped because "wide" follows directly; the comma after WORLD ends a
    // word.
    EXPECT_EQ(Search(m, o, 0), (std::vector<std::int64_t>{6}));
    o.WholeWords = false;
    // The search text is UTF-8 whatever the data's encoding: these 12 bytes match 6 bytes in code
    // page 1251.
    o.Text = "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "привет" in UTF-8
    EXPECT_EQ(Search(m, o, 0, TATEncoding::vEncCP1251), (std::vector<std::int64_t>{24, 31}));
    o.CaseSensitive = true;
    EXPECT_EQ(Search(m, o, 0, TATEncoding::vEncCP1251), (std::vector<std::int64_t>{31}));

    TMemory u;
    const std::u16string wide = u"abc Test test";
    u.Data.resize(wide.size() * 2);
    std::memcpy(u.Data.data(), wide.data(), u.Data.size());
    THexViewerSearchOptions w;
    w.Text = "TEST";
    // Positions are bytes, not characters: Test is character 4 and test character 9, at two bytes
    // each.
    EXPECT_EQ(Search(u, w, 0, TATEncoding::vEncUnicodeLE), (std::vector<std::int64_t>{8, 18}));
    TMemory utf8;
    utf8.Data.assign(o.Text.begin(), o.Text.end());
    EXPECT_EQ(Search(utf8, o, 0, TATEncoding::vEncUnicode8), (std::vector<std::int64_t>{0}));
}
