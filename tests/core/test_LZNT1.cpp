/*
 * Checks the LZNT1 chunk compressor and decompressor against each other, against hand-made byte
 * streams and, where libfwnt is available, against that decoder. Generators with fixed seeds build
 * inputs of known character, and one shared table feeds them to both round-trip tests. The
 * remaining tests cover inputs that don't shrink, streams that must be refused, and randomly
 * damaged streams, whose output must stay within one chunk. Results are optional values: an empty
 * one means "no gain" from the compressor and "refused" from the decompressor.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/e_uLZNT1.h"

#ifdef VELMORA_HAVE_LIBFWNT
#include <libfwnt.h>
#endif

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes RandomBytes(std::size_t Size, unsigned Seed)
{
    // The C++ standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform and a failure can be repeated.
    std::mt19937 rng(Seed);
    TBytes b(Size);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

TBytes Text(std::size_t Size)
{
    const std::string words[] = {"sector ", "cluster ", "folder ", "deleted ", "record ", "the ", "of ",
                                 "image\n", "volume, ", "table "};
    std::mt19937 rng(7);
    TBytes b;
    while (b.size() < Size) {
        // 10 must match the number of words above: a larger number would read past the array.
        const std::string& w = words[rng() % 10];
        b.insert(b.end(), w.begin(), w.end());
    }
    // The last word may overshoot, so the text is cut to the exact size.
    b.resize(Size);
    return b;
}

TBytes Records(std::size_t Size)
{
    // 32-byte directory-like records with a running number and a fixed name.
    TBytes b;
    for (std::uint32_t n = 0; b.size() < Size; ++n) {
        const char name[] = "FILE    TXT ";
        // Twelve characters without the literal's closing NUL; with the 4-byte number and 16 zeros
        // that makes 32.
        b.insert(b.end(), name, name + 12);
        // Lowest byte first, so neighbouring records mostly differ in a single byte.
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        b.resize(b.size() + 16, 0);
    }
    b.resize(Size);
    return b;
}

TBytes Periodic(std::size_t Size, std::size_t Period)
{
    // Matches only at distance Period: reaches the far offsets that the last
    // positions of a sub-chunk use.
    const TBytes unit = RandomBytes(Period, 11);
    // One random unit repeated: random bytes offer hardly any matches within the unit, which
    // leaves the distance Period.
    TBytes b;
    while (b.size() < Size)
        b.insert(b.end(), unit.begin(), unit.end());
    b.resize(Size);
    return b;
}

TBytes Concat(TBytes A, const TBytes& B)
{
    // A is taken by value, so it can be extended without touching the caller's bytes.
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

struct TRoundTripCase {
    const char* What;
    // A function rather than stored bytes, so each input is built only when its case runs.
    std::function<TBytes()> Make;
};

// Sizes gather around 4096, the most one sub-chunk can hold: 4095, 4096 and 4097 test a nearly
// full one, a full one, and one byte spilling into the next. Mixed inputs make the compressor
// switch between raw and compressed sub-chunks.
const TRoundTripCase kCompressible[] = {
    {"zeros, full 64 KiB chunk", [] { return TBytes(65536, 0); }},
    {"short run", [] { return TBytes(20, 'a'); }},
    {"text 10000", [] { return Text(10000); }},
    {"text, full 64 KiB chunk", [] { return Text(65536); }},
    {"records 64 KiB", [] { return Records(65536); }},
    {"records 4095", [] { return Records(4095); }},
    {"records 4096", [] { return Records(4096); }},
    {"records 4097", [] { return Records(4097); }},
    {"records 8192", [] { return Records(8192); }},
    {"period 3000 over 3 sub-chunks", [] { return Periodic(12288, 3000); }},
    {"period 17 crosses the first split", [] { return Periodic(4096, 17); }},
    {"raw sub-chunks between compressed ones",
     [] { return Concat(Concat(TBytes(8192, 0), RandomBytes(8192, 3)), TBytes(49152, 0x55)); }},
    {"a raw last sub-chunk of 100 bytes", [] { return Concat(TBytes(12288, 0), RandomBytes(100, 4)); }},
};

#ifdef VELMORA_HAVE_LIBFWNT
std::optional<TBytes> FwntDecompress(const TBytes& Compressed)
{
    TBytes out(LZNT1ChunkBytes);
    // Passed in as the room available and read back as the number of bytes written, which is why
    // the buffer is resized afterwards.
    std::size_t size = out.size();
    libfwnt_error_t* error = nullptr;
    // libfwnt returns 1 on success; on failure the error object belongs to the caller and has to
    // be freed.
    if (libfwnt_lznt1_decompress(Compressed.data(), Compressed.size(), out.data(), &size, &error) != 1) {
        libfwnt_error_free(&error);
        return std::nullopt;
    }
    out.resize(size);
    return out;
}
#endif

} // namespace

TEST(LZNT1, CompressibleInputsRoundTrip)
{
    for (const auto& c : kCompressible) {
        SCOPED_TRACE(c.What);
        const TBytes input = c.Make();
        const auto packed = CompressChunk(input);
        ASSERT_TRUE(packed.has_value());
        // A result that exists must be smaller than its input; otherwise the compressor has to
        // return nothing.
        EXPECT_LT(packed->size(), input.size());
        const auto unpacked = DecompressChunk(*packed);
        ASSERT_TRUE(unpacked.has_value());
        EXPECT_EQ(*unpacked, input);
        // Same through the pointer overloads.
        const auto packed2 = CompressChunk(input.data(), input.size());
        ASSERT_TRUE(packed2.has_value());
        EXPECT_EQ(*packed2, *packed);
    }
    // 64 KiB of zeros packs to 16 small sub-chunks.
    EXPECT_LT(CompressChunk(TBytes(65536, 0))->size(), 16u * 16);
}

TEST(LZNT1, IndependentDecoderReadsOurOutput)
{
#ifndef VELMORA_HAVE_LIBFWNT
    // Without the library there is nothing to compare with, so the test is marked as skipped or
    // missing, not as passed.
    VELMORA_SKIP_MISSING() << "libfwnt not found (package libfwnt-dev)";
#else
    for (const auto& c : kCompressible) {
        SCOPED_TRACE(c.What);
        const TBytes input = c.Make();
        const auto packed = CompressChunk(input);
        ASSERT_TRUE(packed.has_value());
        const auto theirs = FwntDecompress(*packed);
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(*theirs, input);
    }
    // Damaged streams: where both decoders accept one, they give the same
    // bytes (ours refuses more, e.g. cut-off sub-chunks).
    const auto packed = CompressChunk(Text(65536));
    ASSERT_TRUE(packed.has_value());
    std::mt19937 rng(9);
    // Counts the streams both decoders accepted. Without the check at the end, the test would pass
    // even if every damaged stream were refused and nothing were compared.
    int agreed = 0;
    for (int round = 0; round < 600; ++round) {
        // Each round damages a new copy, so changes don't pile up.
        TBytes damaged = *packed;
        for (int i = 0; i < 2; ++i)
            damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
        const auto ours = DecompressChunk(damaged);
        const auto theirs = FwntDecompress(damaged);
        if (ours && theirs) {
            EXPECT_EQ(*ours, *theirs);
            ++agreed;
        }
    }
    EXPECT_GT(agreed, 30);
#endif
}

TEST(LZNT1, IncompressibleInputGivesNothing)
{
    EXPECT_FALSE(CompressChunk(RandomBytes(65536, 1)).has_value());
    EXPECT_FALSE(CompressChunk(RandomBytes(4096, 2)).has_value());
    // One byte can't shrink: the 2-byte header alone is already longer.
    EXPECT_FALSE(CompressChunk(TBytes{0x42}).has_value());
    EXPECT_FALSE(CompressChunk(TBytes{1, 2, 3}).has_value());
    EXPECT_FALSE(CompressChunk(TBytes{}).has_value());
    // A null pointer with a size gives nothing and must not be read.
    EXPECT_FALSE(CompressChunk(nullptr, 100).has_value());
}

TEST(LZNT1, DecodesAHandMadeStream)
{
    // "abc" as literals, then offset 3 length 9 at position 3 (12 length
    // bits): token (3-1)<<12 | (9-3) = 0x2006; then a zero header ends the
    // buffer before trailing garbage.
    const TBytes stream = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20, 0x00, 0x00, 0xDE, 0xAD};
    // The header 0xB005 marks compressed data of 5 + 3 = 8 bytes, itself included. In the flag
    // byte 0x08 only bit 3 is set, so three literals come first and the fourth item is a
    // reference. Its length 9 exceeds its distance 3, so the copy must run forward byte by byte
    // and read what it has just written.
    const auto out = DecompressChunk(stream);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(std::string(out->begin(), out->end()), "abcabcabcabc");
    // A raw sub-chunk of 3 bytes: header size field 3 + 2 - 3 = 2.
    const TBytes raw = {0x02, 0x30, 'x', 'y', 'z'};
    // The top bit of 0x3002 is clear, so the three bytes are copied as they stand.
    EXPECT_EQ(DecompressChunk(raw), (TBytes{'x', 'y', 'z'}));
}

TEST(LZNT1, MalformedInputIsRefused)
{
    struct TCase {
        const char* What;
        TBytes Stream;
        // The most bytes the output may hold. The two capacity rows are valid streams that fail
        // only by this: one yields 1 + 8 = 9 bytes with room for 4, the other 3 with room for 2.
        std::size_t Capacity;
    };
    // Apart from the capacity rows, each stream breaks one rule. In "offset before the start",
    // token 0x1000 means distance 2 when only one byte exists. In "length past the sub-chunk",
    // 0x0FFF means length 4095 + 3 = 4098, which with the first byte exceeds 4096.
    std::vector<TCase> cases = {
        {"empty", {}, LZNT1ChunkBytes},
        {"only an end header", {0x00, 0x00}, LZNT1ChunkBytes},
        {"truncated header", {0x05}, LZNT1ChunkBytes},
        {"valid sub-chunk then half a header", {0x02, 0x30, 'x', 'y', 'z', 0x01}, LZNT1ChunkBytes},
        {"sub-chunk longer than the input", {0x0F, 0xB0, 0x00, 'a', 'b'}, LZNT1ChunkBytes},
        {"raw sub-chunk longer than the input", {0xFF, 0x3F, 1, 2, 3}, LZNT1ChunkBytes},
        {"back-reference at the start", {0x02, 0xB0, 0x01, 0x00, 0x00}, LZNT1ChunkBytes},
        {"offset before the start", {0x03, 0xB0, 0x02, 'a', 0x00, 0x10}, LZNT1ChunkBytes},
        {"length past the sub-chunk", {0x03, 0xB0, 0x02, 'a', 0xFF, 0x0F}, LZNT1ChunkBytes},
        {"cut-off back-reference", {0x02, 0xB0, 0x02, 'a', 0x00}, LZNT1ChunkBytes},
        {"output past the capacity", {0x03, 0xB0, 0x02, 'a', 0x05, 0x00}, 4},
        {"raw output past the capacity", {0x02, 0x30, 'x', 'y', 'z'}, 2},
    };
    // 17 raw sub-chunks of 4096 bytes: 68 KiB, more than one chunk.
    TBytes tooLong;
    for (int i = 0; i < 17; ++i) {
        // The bytes 0xFF 0x3F form header 0x3FFF: raw, 4095 + 3 = 4098 bytes in all, so 4096 of
        // data.
        tooLong.push_back(0xFF);
        tooLong.push_back(0x3F);
        tooLong.resize(tooLong.size() + 4096, static_cast<std::uint8_t>(i));
    }
    cases.push_back({"output past 64 KiB", tooLong, LZNT1ChunkBytes});
    // 'a', then a reference filling the sub-chunk to exactly 4096 bytes,
    // then one literal more.
    cases.push_back({"a literal past 4096 bytes in one sub-chunk",
                     {0x04, 0xB0, 0x02, 'a', 0xFC, 0x0F, 'b'}, LZNT1ChunkBytes});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_FALSE(DecompressChunk(c.Stream, c.Capacity).has_value());
    }
    // The same stream without the extra literal: 1 + (4092 + 3) = 4096 bytes. Accepting it shows
    // that the limit is exact and that the row above fails because of its last byte alone.
    const auto full = DecompressChunk(TBytes{0x03, 0xB0, 0x02, 'a', 0xFC, 0x0F});
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, TBytes(4096, 'a'));
    EXPECT_FALSE(DecompressChunk(nullptr, 10).has_value());
}

TEST(LZNT1, DamagedStreamsNeverOverrun)
{
    // Flip bytes of a real stream: every result is refused or within the
    // capacity (the sanitizer build checks the memory accesses).
    const auto packed = CompressChunk(Text(65536));
    ASSERT_TRUE(packed.has_value());
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        TBytes damaged = *packed;
        for (int i = 0; i < 4; ++i)
            damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
        // Also cuts 0 to 63 bytes off the end, so streams that stop in the middle of a sub-chunk
        // are tried too.
        damaged.resize(damaged.size() - rng() % 64);
        const auto out = DecompressChunk(damaged);
        // Either outcome is allowed, since changed literals can still form a valid stream; only
        // the size of accepted output is checked.
        if (out) {
            EXPECT_LE(out->size(), LZNT1ChunkBytes);
        }
    }
}
