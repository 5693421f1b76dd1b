// The listing of a 7z archive whose header is itself encrypted (7z -mhe):
// libarchive cannot read such a header, so it is decrypted here with the
// password (7zAES: AES-256-CBC, the key a SHA-256 over rounds of salt,
// password and counter), unpacked (LZMA, LZMA2 or stored) and its file
// list read. Every offset, count and size is checked against the bytes;
// the header is capped. Plain functions, safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TSevenZipEntry {
    std::string Path;  // UTF-8
    bool IsFolder = false;
    bool HasSize = false;
    std::int64_t SizeBytes = -1;
};

enum class TSevenZipHeaderResult {
    shNotEncrypted,   // no 7z, or its header is not encrypted
    shListed,         // AEntries holds the listing
    shWrongPassword,  // the header does not decrypt with it (or no password given)
    shDamaged,        // it decrypted but does not read as a header (or is beyond the caps)
};

// AReadAt(position, buffer, count): the bytes read there (fewer at the end).
using TSevenZipReadAt = std::function<std::int64_t(std::int64_t, std::uint8_t*, std::int64_t)>;

TSevenZipHeaderResult ListSevenZipEncryptedHeader(const TSevenZipReadAt& AReadAt, std::int64_t ASizeBytes,
                                                  const std::string& APassword,
                                                  std::vector<TSevenZipEntry>& AEntries);

// The header part alone, for tests and fuzzing: a decrypted, unpacked
// header (starting 0x01) into entries; false when it does not read.
bool ReadSevenZipPlainHeader(const std::uint8_t* AData, std::size_t ASize, std::vector<TSevenZipEntry>& AEntries);
