/*
 * Compresses and expands byte buffers in the LZNT1 format. Input is cut into sub-chunks of 4096
 * bytes, each with a two-byte header and stored either raw or as groups of one flag byte and up to
 * eight items. An item is a literal byte or a two-byte back-reference whose split between offset
 * and length depends on the position in the sub-chunk, so both directions must take it from
 * LengthBits. References stay within their sub-chunk. Failure of any kind, memory shortage
 * included, is reported as an empty optional.
 */
#include "e_uLZNT1.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::size_t kSubChunkBytes = 4096;
constexpr std::size_t kHeaderBytes = 2;
// A full raw sub-chunk with its header is 4098 bytes, and 4098 - 3 just fits the twelve bits.
constexpr std::uint16_t kHeaderSizeMask = 0x0FFF;  // stored size - 3
constexpr std::uint16_t kHeaderSignature = 0x3000;
constexpr std::uint16_t kHeaderCompressed = 0x8000;
constexpr std::size_t kMinMatch = 3;

// Bits of a back-reference given to the length at position Pos (>= 1) of a
// sub-chunk: 12 up to position 16, one fewer each time the position doubles,
// so the offset can always reach the sub-chunk's start.
unsigned LengthBits(std::size_t Pos)
{
    // Position 16 gives 12 bits, 17 gives 11, 33 gives 10 and 4096 gives 4. Position 0 would wrap
    // around in the subtraction, so LongestMatch and the decoder turn it away beforehand.
    unsigned bits = 12;
    for (std::size_t i = Pos - 1; i >= 0x10; i >>= 1)
        --bits;
    return bits;
}

std::uint16_t ReadWord(const std::uint8_t* P)
{
    return static_cast<std::uint16_t>(P[0] | (P[1] << 8));
}

void AppendWord(std::vector<std::uint8_t>& Out, std::uint16_t Value)
{
    Out.push_back(static_cast<std::uint8_t>(Value & 0xFF));
    Out.push_back(static_cast<std::uint8_t>(Value >> 8));
}

// Greedy LZ77 over one sub-chunk with hash chains on 3-byte prefixes.
class TSubChunkCompressor {
public:
    // Appends the compressed items of Data[0..Size) to Out; returns false as
    // soon as they reach Limit bytes (then storing raw is no worse).
    bool Compress(const std::uint8_t* Data, std::size_t Size, std::size_t Limit,
                  std::vector<std::uint8_t>& Out)
    {
        // Clearing Head is enough to forget the previous sub-chunk: Prev is reached only through
        // Head, and Insert writes a position's Prev before Head points to it.
        Head.fill(kNone);
        const std::size_t start = Out.size();
        std::size_t pos = 0;
        while (pos < Size) {
            // The flag byte comes before its items but is known only after them, so its place is
            // reserved here and filled in below.
            const std::size_t flagAt = Out.size();
            Out.push_back(0);
            std::uint8_t flags = 0;
            for (unsigned item = 0; item < 8 && pos < Size; ++item) {
                std::size_t offset = 0;
                const std::size_t length = LongestMatch(Data, Size, pos, offset);
                if (length >= kMinMatch) {
                    const unsigned bits = LengthBits(pos);
                    // At position 20 there are 11 length bits, so offset 4 and length 10 give (3
                    // << 11) | 7 = 0x1807. Neither field can overflow, as LongestMatch limits the
                    // length and the offset is at most the position.
                    const auto token = static_cast<std::uint16_t>(((offset - 1) << bits) | (length - kMinMatch));
                    AppendWord(Out, token);
                    flags |= static_cast<std::uint8_t>(1u << item);
                    // Inside a long match only its edges enter the chains:
                    // runs of zeros stay cheap, and matches rarely start
                    // in the middle of a repeat.
                    for (std::size_t i = 0; i < length; ++i)
                        if (length <= kFullInsertLength || i < kEdgeInsert || i >= length - kEdgeInsert)
                            Insert(Data, Size, pos + i);
                    pos += length;
                } else {
                    Out.push_back(Data[pos]);
                    Insert(Data, Size, pos);
                    ++pos;
                }
            }
            Out[flagAt] = flags;
            // Tested once per group, so Out may already hold more than Limit bytes; the caller has
            // to cut it back.
            if (Out.size() - start >= Limit)
                return false;
        }
        return true;
    }

private:
    // No position can equal this mark, since positions stay below 4096.
    static constexpr std::uint16_t kNone = 0xFFFF;
    static constexpr unsigned kHashBits = 12;
    static constexpr std::size_t kFullInsertLength = 32;
    static constexpr std::size_t kEdgeInsert = 8;
    static constexpr unsigned kMaxChain = 16;  // longer chains gain under 1% on binaries and text

    std::array<std::uint16_t, 1u << kHashBits> Head{};
    std::array<std::uint16_t, kSubChunkBytes> Prev{};

    // Reads three bytes, so callers must first check that they exist. The top 12 bits of the
    // 32-bit product index Head.
    static unsigned Hash(const std::uint8_t* P)
    {
        const std::uint32_t v = P[0] | (P[1] << 8) | (P[2] << 16);
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    // Puts the position at the front of its chain. Positions must come in rising order, so that
    // chains run from the nearest earlier one backwards.
    void Insert(const std::uint8_t* Data, std::size_t Size, std::size_t Pos)
    {
        if (Pos + kMinMatch > Size)
            return;
        const unsigned h = Hash(Data + Pos);
        Prev[Pos] = Head[h];
        Head[h] = static_cast<std::uint16_t>(Pos);
    }

    // Walks the chain of the current three-byte prefix and returns the longest match, setting
    // Offset with it. Different prefixes can share a hash, so a result below kMinMatch is possible
    // and Compress then writes a literal.
    std::size_t LongestMatch(const std::uint8_t* Data, std::size_t Size, std::size_t Pos,
                             std::size_t& Offset) const
    {
        if (Pos == 0 || Pos + kMinMatch > Size)
            return 0;
        // Limited both by what the length bits can express and by the end of the sub-chunk.
        const std::size_t maxLength = std::min<std::size_t>((std::size_t{1} << LengthBits(Pos)) - 1 + kMinMatch, Size - Pos);
        std::size_t best = 0;
        std::uint16_t candidate = Head[Hash(Data + Pos)];
        for (unsigned chain = 0; candidate != kNone && chain < kMaxChain; ++chain) {
            std::size_t length = 0;
            // The source may run into the bytes being matched. 4096 zeros become one literal and
            // one reference with offset 1 and length 4095.
            while (length < maxLength && Data[candidate + length] == Data[Pos + length])
                ++length;
            // Strictly greater, so among equal lengths the nearest match is kept.
            if (length > best) {
                best = length;
                Offset = Pos - candidate;
                if (length == maxLength)
                    break;
            }
            candidate = Prev[candidate];
        }
        return best;
    }
};

} // namespace

// Does nothing: the routines here keep their state in local variables and need no preparation.
void LoadCompressionRoutines() {}

// Gives a result only if it is smaller than the input; null, empty or incompressible data gives
// nullopt, and the caller must keep the original. 4096 zeros shrink to six bytes: the header
// 0xB003, a flag byte, a literal and a reference.
std::optional<std::vector<std::uint8_t>> CompressChunk(const std::uint8_t* Data, std::size_t Size)
{
    try {
        if (Data == nullptr || Size == 0)
            return std::nullopt;
        std::vector<std::uint8_t> out;
        // Room for every sub-chunk stored raw: 5000 bytes need two headers, and 5000 + 2 + 2 is
        // reserved.
        out.reserve(Size + Size / kSubChunkBytes * kHeaderBytes + kHeaderBytes);
        TSubChunkCompressor compressor;
        for (std::size_t at = 0; at < Size; at += kSubChunkBytes) {
            const std::size_t length = std::min(kSubChunkBytes, Size - at);
            const std::size_t headerAt = out.size();
            // Placeholder for the header, whose size field is known only after compression.
            AppendWord(out, 0);
            if (compressor.Compress(Data + at, length, length, out)) {
                const std::size_t stored = out.size() - headerAt;
                const auto header = static_cast<std::uint16_t>(kHeaderCompressed | kHeaderSignature | (stored - 3));
                out[headerAt] = static_cast<std::uint8_t>(header & 0xFF);
                out[headerAt + 1] = static_cast<std::uint8_t>(header >> 8);
            } else {
                // The items did not shrink the sub-chunk: store it as it is.
                out.resize(headerAt);
                AppendWord(out, static_cast<std::uint16_t>(kHeaderSignature | (length + kHeaderBytes - 3)));
                out.insert(out.end(), Data + at, Data + at + length);
            }
            // Tested after each sub-chunk, so the work stops as soon as the output so far is as
            // large as the whole input.
            if (out.size() >= Size)
                return std::nullopt;
        }
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> CompressChunk(const std::vector<std::uint8_t>& Data)
{
    return CompressChunk(Data.data(), Data.size());
}

// Expands sub-chunks until the input ends or a zero header appears. Capacity is the largest output
// accepted; data that would exceed it fails as a whole and no partial result is returned.
std::optional<std::vector<std::uint8_t>> DecompressChunk(const std::uint8_t* Data, std::size_t Size,
                                                         std::size_t Capacity)
{
    try {
        if (Data == nullptr)
            return std::nullopt;
        // Allocated in full at the start, so the writes below need only bounds checks; a failed
        // allocation ends in the catch.
        std::vector<std::uint8_t> out(Capacity);
        std::size_t written = 0;
        std::size_t pos = 0;
        while (pos < Size) {
            if (Size - pos < kHeaderBytes)
                return std::nullopt;  // a truncated header
            const std::uint16_t header = ReadWord(Data + pos);
            pos += kHeaderBytes;
            if (header == 0)
                break;
            // The field holds the size with header less 3, so the payload is the field plus 1:
            // 0xB003 gives 4 bytes.
            const std::size_t stored = (header & kHeaderSizeMask) + 3 - kHeaderBytes;
            if (stored > Size - pos)
                return std::nullopt;  // the sub-chunk runs past the input
            const std::uint8_t* p = Data + pos;
            const std::uint8_t* end = p + stored;
            pos += stored;
            if (!(header & kHeaderCompressed)) {
                if (stored > Capacity - written)
                    return std::nullopt;
                std::memcpy(out.data() + written, p, stored);
                written += stored;
                continue;
            }
            const std::size_t subStart = written;
            // A compressed sub-chunk may expand to at most 4096 bytes, even if Capacity leaves
            // more room.
            const std::size_t subLimit = std::min(Capacity, subStart + kSubChunkBytes);
            while (p < end) {
                const std::uint8_t flags = *p++;
                // The last group may hold fewer than eight items, so the payload's end also stops
                // it.
                for (unsigned item = 0; item < 8 && p < end; ++item) {
                    if (!(flags & (1u << item))) {
                        if (written >= subLimit)
                            return std::nullopt;
                        out[written++] = *p++;
                        continue;
                    }
                    if (end - p < 2)
                        return std::nullopt;  // a cut-off back-reference
                    const std::uint16_t token = ReadWord(p);
                    p += 2;
                    const std::size_t inSub = written - subStart;
                    if (inSub == 0)
                        return std::nullopt;  // nothing to refer back to
                    const unsigned bits = LengthBits(inSub);
                    const std::size_t offset = (token >> bits) + 1;
                    const std::size_t length = (token & ((1u << bits) - 1)) + kMinMatch;
                    // The offset must not reach before the sub-chunk's start. written never
                    // exceeds subLimit, so the subtraction cannot wrap.
                    if (offset > inSub || length > subLimit - written)
                        return std::nullopt;
                    // Byte by byte: the source may overlap what is written.
                    for (std::size_t i = 0; i < length; ++i, ++written)
                        out[written] = out[written - offset];
                }
            }
        }
        // Empty input, or input that begins with a zero header, counts as failure.
        if (written == 0)
            return std::nullopt;
        out.resize(written);
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> DecompressChunk(const std::vector<std::uint8_t>& Data,
                                                         std::size_t Capacity)
{
    return DecompressChunk(Data.data(), Data.size(), Capacity);
}
