/*
 * Checks the byte-level helpers that turn buffers into integers and back, compose words, change
 * single bits and decode text in an OEM code page. Most tests are tables: a loop runs each row
 * through the helper under a SCOPED_TRACE label, so a failure names its row. Where a helper takes
 * either a vector or a pointer with a length, both forms must give the same result. Ranges that do
 * not fit the buffer must read as 0 or leave the buffer as it was. The code page is shared state
 * that outlives a call, so the order of steps in its test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "core/e_uBuffer.h"

namespace {

// The values differ from each other, so a wrong offset or byte order changes the result. The final
// 0xFF has its top bit set and shows whether a byte is widened without a sign.
const std::vector<std::uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xFF};

struct TIntCase {
    const char* What;
    bool LittleEndian;
    std::int64_t Offset;
    std::int64_t Size;
    std::int64_t Expected;
};

} // namespace

TEST(Buffer, BufferToInt64ReadsEveryWidthInBothOrders)
{
    // Offset 1 with size 3 covers 02 03 04, which is 0x040302 little-endian and 0x020304
    // big-endian. A range must lie wholly inside the ten bytes: 2 + 8 = 10 is accepted, 3 + 8 = 11
    // gives 0 and not a partial value. In the two overflow rows, offset + size does not fit in an
    // int64, so a bounds check that simply adds them could wrap to a negative sum and let the read
    // through.
    const TIntCase cases[] = {
        {"1 byte", true, 0, 1, 0x01},
        {"1 byte BE", false, 0, 1, 0x01},
        {"2 bytes LE", true, 0, 2, 0x0201},
        {"2 bytes BE", false, 0, 2, 0x0102},
        {"3 bytes LE", true, 1, 3, 0x040302},
        {"3 bytes BE", false, 1, 3, 0x020304},
        {"4 bytes LE", true, 0, 4, 0x04030201},
        {"4 bytes BE", false, 0, 4, 0x01020304},
        {"5 bytes LE", true, 0, 5, 0x0504030201},
        {"5 bytes BE", false, 0, 5, 0x0102030405},
        {"6 bytes LE", true, 0, 6, 0x060504030201},
        {"6 bytes BE", false, 0, 6, 0x010203040506},
        {"7 bytes LE", true, 0, 7, 0x07060504030201},
        {"7 bytes BE", false, 0, 7, 0x01020304050607},
        {"8 bytes LE", true, 0, 8, 0x0807060504030201},
        {"8 bytes BE", false, 0, 8, 0x0102030405060708},
        {"8 bytes ending at the last byte", true, 2, 8, static_cast<std::int64_t>(0xFF09080706050403ULL)},
        {"unsigned top byte", true, 9, 1, 0xFF},
        {"last byte exactly", false, 9, 1, 0xFF},
        {"one past the end", true, 3, 8, 0},
        {"offset at the end", true, 10, 1, 0},
        {"offset far past the end", true, 1000, 2, 0},
        {"negative offset", true, -1, 2, 0},
        {"size 0", true, 0, 0, 0},
        {"negative size", true, 0, -4, 0},
        {"size above 8", true, 0, 9, 0},
        {"offset near overflow", true, std::numeric_limits<std::int64_t>::max() - 1, 4, 0},
        {"size near overflow", true, 2, std::numeric_limits<std::int64_t>::max(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(BufferToInt64(kBytes, c.LittleEndian, c.Offset, c.Size), c.Expected);
        // The pointer form knows the buffer's end only from the length passed in, so it has to
        // refuse the same rows as the vector form.
        EXPECT_EQ(BufferToInt64(kBytes.data(), kBytes.size(), c.LittleEndian, c.Offset, c.Size),
                  c.Expected);
    }
}

TEST(Buffer, BufferToInt64BigEndianExample)
{
    const std::vector<std::uint8_t> b = {0x00, 0x12, 0x34};
    EXPECT_EQ(BufferToInt64(b, false, 1, 2), 0x1234);
    EXPECT_EQ(BufferToInt64(b, false, 2, 2), 0);  // one past the end
    EXPECT_EQ(BufferToInt64(std::vector<std::uint8_t>{}, true, 0, 1), 0);
    // The length claims 16 bytes, so only a test of the pointer itself can give the 0 here.
    EXPECT_EQ(BufferToInt64(nullptr, 16, true, 0, 1), 0);
}

TEST(Buffer, BufferToSignedInt64ExtendsTheSign)
{
    struct TCase {
        std::vector<std::uint8_t> Bytes;
        std::int64_t Expected;
    };
    // Bytes are little-endian and the top bit of the last one is the sign: {0x00, 0x80} is 0x8000,
    // or -32768, while {0xFF, 0x7F} is 0x7FFF, or 32767. Widths of 3 and 5 bytes have no native
    // integer type, so their sign has to be extended by hand.
    const TCase cases[] = {
        {{0x80}, -128},
        {{0x7F}, 127},
        {{0xFF}, -1},
        {{0x00, 0x80}, -32768},
        {{0xFF, 0x7F}, 32767},
        {{0xFF, 0xFF, 0x7F}, 8388607},
        {{0x00, 0x00, 0x80}, -8388608},
        {{0x00, 0x00, 0x00, 0x80}, -2147483648LL},
        {{0xFE, 0xFF, 0xFF, 0xFF, 0xFF}, -2},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, std::numeric_limits<std::int64_t>::min()},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Bytes));
        const auto size = static_cast<std::int64_t>(c.Bytes.size());
        EXPECT_EQ(BufferToSignedInt64(c.Bytes, 0, size), c.Expected);
        EXPECT_EQ(BufferToSignedInt64(c.Bytes.data(), c.Bytes.size(), 0, size), c.Expected);
        EXPECT_EQ(BufferToSignedInt64(c.Bytes, 1, size), 0);  // runs past the end
        EXPECT_EQ(BufferToSignedInt64(c.Bytes, -1, 1), 0);
    }
    // All nine bytes are inside the buffer, so the 0 comes from the limit of 8 bytes and not from
    // the bounds. Reading just eight of them would give -1.
    const std::vector<std::uint8_t> nine(9, 0xFF);
    EXPECT_EQ(BufferToSignedInt64(nine, 0, 9), 0);
}

// A write is little-endian and all or nothing: a range that does not fit changes no byte, not even
// those that would have fitted. Unlike the readers, the writer accepts sizes above 8 and fills the
// extra bytes with 0.
TEST(Buffer, Int64ToBufferWritesInsideOnly)
{
    struct TCase {
        const char* What;
        std::int64_t Offset;
        std::int64_t Size;
        std::int64_t Value;
        std::vector<std::uint8_t> Expected;
    };
    // The filler is neither 0 nor a byte of the values written, so stray writes show up, and so do
    // the zeros expected beyond the eighth byte.
    const std::vector<std::uint8_t> blank(10, 0xAA);
    const TCase cases[] = {
        {"two bytes", 1, 2, 0x1234, {0xAA, 0x34, 0x12, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"eight bytes", 0, 8, 0x0102030405060708,
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xAA}},
        {"ten bytes: beyond the eighth are 0", 0, 10, 0x0102030405060708,
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00}},
        {"low bytes only", 9, 1, 0x1234, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x34}},
        {"one past the end", 9, 2, 0x1234, blank},
        {"offset at the end", 10, 1, 1, blank},
        {"negative offset", -1, 2, 1, blank},
        {"size 0", 0, 0, 1, blank},
        {"negative size", 0, -1, 1, blank},
        {"offset near overflow", std::numeric_limits<std::int64_t>::max(), 2, 1, blank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto v = blank;
        Int64ToBuffer(v, c.Offset, c.Size, c.Value);
        EXPECT_EQ(v, c.Expected);
        // The second form starts from a fresh copy; reusing v would hide a call that wrote
        // nothing.
        auto p = blank;
        Int64ToBuffer(p.data(), p.size(), c.Offset, c.Size, c.Value);
        EXPECT_EQ(p, c.Expected);
    }
}

TEST(Buffer, RoundTripThroughInt64ToBuffer)
{
    for (std::int64_t size = 1; size <= 8; ++size) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> b(12, 0);
        // Keeps the low size bytes, as a narrower field cannot return more: size 2 masks with
        // 0xFFFF and leaves 0x1100. Size 8 needs its own mask because shifting a 64-bit value by
        // 64 is undefined.
        const std::int64_t value = 0x7766554433221100LL & (size == 8 ? -1LL : ((1LL << (size * 8)) - 1));
        Int64ToBuffer(b, 3, size, value);
        EXPECT_EQ(BufferToInt64(b, true, 3, size), value);
    }
}

TEST(Buffer, SmallComposers)
{
    // The low byte comes first in the argument list, as it does in a little-endian buffer.
    EXPECT_EQ(BytesToWord(0x34, 0x12), 0x1234);
    EXPECT_EQ(BytesToWord(0xFF, 0xFF), 0xFFFF);
    EXPECT_EQ(BytesToLongWord(0x78, 0x56, 0x34, 0x12), 0x12345678u);
    EXPECT_EQ(BytesToLongWord(0xFF, 0xFF, 0xFF, 0xFF), 0xFFFFFFFFu);
    // The two bytes form the word 0x1234. True takes its low 12 bits, 0x234; false takes its high
    // 12 bits, 0x123. FAT12 packs two entries into three bytes, so neighbouring entries share the
    // middle one.
    EXPECT_EQ(DecodeFAT12Entry(0x34, 0x12, true), 0x234);
    EXPECT_EQ(DecodeFAT12Entry(0x34, 0x12, false), 0x123);
    EXPECT_EQ(DecodeFAT12Entry(0xFF, 0xFF, true), 0xFFF);
    EXPECT_EQ(DecodeFAT12Entry(0xFF, 0xFF, false), 0xFFF);
}

TEST(Buffer, BitsWrapAtThirtyTwo)
{
    struct TCase {
        std::int32_t Value;
        std::uint8_t Bit;
        bool State;
        std::int32_t Expected;
    };
    const TCase cases[] = {
        {0, 0, true, 1},
        {0, 31, true, std::numeric_limits<std::int32_t>::min()},
        {-1, 31, false, std::numeric_limits<std::int32_t>::max()},
        {0, 32, true, 1},      // 32 mod 32 = 0
        {0, 35, true, 8},      // 35 mod 32 = 3
        {0xFF, 231, false, 0x7F},  // 231 mod 32 = 7
        {8, 3, true, 8},
        {8, 3, false, 0},
    };
    for (const auto& c : cases) {
        // The cast prints the bit as a number; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << c.Value << " bit " << int(c.Bit));
        const std::int32_t r = ChangeBit(c.Value, c.Bit, c.State);
        EXPECT_EQ(r, c.Expected);
        // Reads back with the same unreduced bit number, so both functions must wrap it alike.
        EXPECT_EQ(IsBitSet(r, c.Bit), c.State);
    }
    EXPECT_TRUE(IsBitSet(std::numeric_limits<std::int32_t>::min(), 63));
    EXPECT_FALSE(IsBitSet(1, 33));
}

TEST(Buffer, OemCodePageDecodesNames)
{
    ASSERT_TRUE(SetOemCodePage("CP437"));
    EXPECT_EQ(GetOemCodePage(), "CP437");
    // CP437: 0x81 ü, 0x9A Ü, 0xE1 ß; ASCII unchanged.
    EXPECT_EQ(OemToUtf8(std::string("M\x81HLE.TXT")), "M\xC3\xBCHLE.TXT");
    EXPECT_EQ(OemToUtf8(std::string("\x9A\xE1")), "\xC3\x9C\xC3\x9F");
    EXPECT_EQ(OemCharToAnsi('\x81'), '\xFC');  // ü in CP1252
    EXPECT_EQ(OemCharToAnsi('A'), 'A');
    EXPECT_EQ(OemCharToAnsi('\xB0'), '?');     // a shade block: no CP1252 form
    const std::uint8_t raw[] = {0x41, 0x82};
    // The array has no terminating zero, so the length alone ends the text.
    EXPECT_EQ(OemToUtf8(raw, sizeof raw), "A\xC3\xA9");  // é
    EXPECT_EQ(OemToUtf8(nullptr, 5), "");

    ASSERT_TRUE(SetOemCodePage("CP866"));
    EXPECT_EQ(OemToUtf8(std::string("\x80")), "\xD0\x90");  // Cyrillic А
    EXPECT_FALSE(SetOemCodePage("NO-SUCH-CODE-PAGE"));
    EXPECT_EQ(GetOemCodePage(), "CP866");  // unchanged

    // A multi-byte code page goes through iconv as a whole; a cut-off lead
    // byte gives the replacement character.
    ASSERT_TRUE(SetOemCodePage("CP932"));
    // The second byte, 0x41, is also ASCII 'A', so decoding byte by byte would give a wrong
    // character plus a stray letter.
    EXPECT_EQ(OemToUtf8(std::string("\x83\x41")), "\xE3\x82\xA2");  // katakana A
    EXPECT_EQ(OemToUtf8(std::string("A\x83")), "A\xEF\xBF\xBD");
    // The selected page stays in force after the test, so CP437 is put back for whatever runs next
    // in this process.
    ASSERT_TRUE(SetOemCodePage("CP437"));
}
