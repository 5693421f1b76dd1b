// libFuzzer target over the listing of 7z archives with encrypted headers:
// the start header, the encoded header's streams info, the key, AES and
// LZMA over the packed header (with the seeds' password), and the plain
// header's file list read straight from the input.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "preview/uSevenZipHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const auto ReadAt = [&](std::int64_t APosition, std::uint8_t* ABuffer, std::int64_t ACount) -> std::int64_t {
        if (APosition < 0 || ACount < 0 || static_cast<std::uint64_t>(APosition) >= ASize)
            return 0;
        const std::size_t N = std::min<std::size_t>(static_cast<std::size_t>(ACount), ASize - static_cast<std::size_t>(APosition));
        std::memcpy(ABuffer, AData + APosition, N);
        return static_cast<std::int64_t>(N);
    };
    std::vector<TSevenZipEntry> Entries;
    ListSevenZipEncryptedHeader(ReadAt, static_cast<std::int64_t>(ASize), "secret", Entries);
    ReadSevenZipPlainHeader(AData, ASize, Entries);
    return 0;
}
