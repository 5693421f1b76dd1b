// Integer routines through which every analyser takes values out of sector
// buffers, bit helpers, and OEM code-page conversion of on-disk names.
//
// Every reader gives 0 when the requested bytes do not lie wholly inside the
// buffer, and never reads past it; every writer writes nothing then. Each
// routine has an overload over a std::vector and one over (data, size) so a
// caller can read from any buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The unsigned integer of Size bytes (1 to 8) at Offset: least significant
// byte first when LittleEndian, most significant first otherwise.
std::int64_t BufferToInt64(const std::uint8_t* Data, std::size_t DataSize, bool LittleEndian,
                           std::int64_t Offset, std::int64_t Size);
std::int64_t BufferToInt64(const std::vector<std::uint8_t>& Buf, bool LittleEndian,
                           std::int64_t Offset, std::int64_t Size);

// The little-endian integer of Size bytes (1 to 8) at Offset, with the top
// bit of its last byte as sign (0x80 gives -128).
std::int64_t BufferToSignedInt64(const std::uint8_t* Data, std::size_t DataSize,
                                 std::int64_t Offset, std::int64_t Size);
std::int64_t BufferToSignedInt64(const std::vector<std::uint8_t>& Buf, std::int64_t Offset,
                                 std::int64_t Size);

// Writes the low Size bytes of Value at Offset, least significant first
// (bytes beyond the eighth are 0). Writes nothing unless the whole range lies
// inside the buffer.
void Int64ToBuffer(std::uint8_t* Data, std::size_t DataSize, std::int64_t Offset,
                   std::int64_t Size, std::int64_t Value);
void Int64ToBuffer(std::vector<std::uint8_t>& Buf, std::int64_t Offset, std::int64_t Size,
                   std::int64_t Value);

std::uint16_t BytesToWord(std::uint8_t Lo, std::uint8_t Hi);
std::uint32_t BytesToLongWord(std::uint8_t B0, std::uint8_t B1, std::uint8_t B2, std::uint8_t B3);

// The 12-bit FAT entry held in the two bytes that contain it. Even is true
// for an even cluster number (low 12 bits), false for an odd one (high 12).
std::uint16_t DecodeFAT12Entry(std::uint8_t Lo, std::uint8_t Hi, bool Even);

// Value with bit (Bit mod 32) set when State, cleared otherwise.
std::int32_t ChangeBit(std::int32_t Value, std::uint8_t Bit, bool State);
bool IsBitSet(std::int32_t Value, std::uint8_t Bit);

// The OEM code page on-disk short names are written in (an iconv name,
// "CP437" by default). Returns false and keeps the current one when iconv
// does not know the name. Safe from any thread.
bool SetOemCodePage(const std::string& CodePage);
std::string GetOemCodePage();

// One character from the OEM code page to the ANSI code page (CP1252);
// '?' when it has no ANSI form.
char OemCharToAnsi(char C);

// An OEM byte string (a whole name) to UTF-8. Bytes that do not decode give
// U+FFFD; a zero byte ends nothing (the caller trims).
std::string OemToUtf8(const std::uint8_t* Data, std::size_t Size);
std::string OemToUtf8(const std::string& Oem);
