// LZNT1: the compression of NTFS compressed files and of ".dsk" image chunks.
//
// A compressed buffer is a run of sub-chunks, each holding up to 4096 bytes
// of data behind a 2-byte little-endian header: bits 0-11 are the sub-chunk's
// stored size (header included) minus 3, bits 12-14 the signature 3, bit 15
// set when the data is compressed. A zero header ends the buffer early.
// Compressed data is groups of one flag byte and eight items: a clear bit is
// a literal byte, a set bit a 2-byte back-reference whose split between
// offset and length bits depends on the position inside the sub-chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Largest output DecompressChunk gives by default: one ".dsk" chunk or one
// NTFS compression unit of 16 clusters of 4 KiB.
inline constexpr std::size_t LZNT1ChunkBytes = 65536;

// Start-up hook kept for the start-up order: the codec is built in, so there
// is nothing to load.
void LoadCompressionRoutines();

// Compresses Size bytes at Data. Gives nothing when the result would not be
// smaller than the input (the caller stores the data raw) or on failure.
std::optional<std::vector<std::uint8_t>> CompressChunk(const std::uint8_t* Data, std::size_t Size);
std::optional<std::vector<std::uint8_t>> CompressChunk(const std::vector<std::uint8_t>& Data);

// Decompresses Size bytes at Data into at most Capacity bytes. Gives nothing
// for malformed input (a truncated header or sub-chunk, a back-reference
// before the start of its sub-chunk, output past Capacity or past 4096 bytes
// in one sub-chunk) and for input that decodes to nothing.
std::optional<std::vector<std::uint8_t>> DecompressChunk(const std::uint8_t* Data, std::size_t Size,
                                                         std::size_t Capacity = LZNT1ChunkBytes);
std::optional<std::vector<std::uint8_t>> DecompressChunk(const std::vector<std::uint8_t>& Data,
                                                         std::size_t Capacity = LZNT1ChunkBytes);
