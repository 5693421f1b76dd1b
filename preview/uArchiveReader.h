// Archives read with libarchive over a found file's bytes: the listing of
// an archive (for the archive preview) and single members of a zip (for the
// documents and workbooks that are zip packages: DOCX, ODT, XLSX...).
//
// Everything runs over a TPreviewByteSource (or bytes in memory) through
// libarchive's read/seek/skip callbacks, so only the parts of the file the
// format needs are read, and the source's abort test stops a long listing.
// An archive is hostile input: the entry count, the bytes inflated while
// listing and the size of a member read are capped. One call, one libarchive
// handle: several threads may list or read at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TPreviewByteSource;

// The largest member ReadArchiveMember gives by default (inflated XML of a
// document package).
inline constexpr std::int64_t kArchiveMemberLimitBytes = 64ll * 1024 * 1024;

// One entry as the format gives it.
struct TArchiveItem {
    std::string Path;           // the stored path (UTF-8 where libarchive can convert it)
    bool HasType = false;       // the format gives a file type
    bool IsFolder = false;      // the type is a folder (HasType only)
    bool HasSize = false;
    std::int64_t SizeBytes = -1;  // unpacked size; -1 without HasSize
    bool Encrypted = false;     // the entry's data (or metadata) is encrypted
};

struct TArchiveListOptions {
    // Chooses how to read: a single compressed stream (".gz", ".bz2", ".xz",
    // ".lzma", ".z", ".lz", ".zst") lists its one inner file; every other
    // name is recognised by its contents.
    std::string FileName;
    // Tried in order where the format asks for one (zip, 7z, rar).
    std::vector<std::string> Passphrases;
    std::size_t MaxEntries = 1'000'000;
    // Bytes decoded from the compression filters while listing (a tar.gz
    // of zeros): above them the listing stops, keeping what was read.
    std::int64_t MaxInflatedBytes = 4ll * 1024 * 1024 * 1024;
};

struct TArchiveListing {
    std::vector<TArchiveItem> Items;
    bool Opened = false;           // a format recognised the bytes
    bool Encrypted = false;        // encrypted entries seen, or a passphrase was asked
    bool PassphraseAsked = false;  // the format needed a passphrase none of the given ones opened
    bool Damaged = false;          // an error ended the listing (Items holds what was read)
    bool Capped = false;           // the entry or inflated cap ended it
    bool Aborted = false;          // the source's abort test ended it
    std::string FormatName;        // libarchive's name of the format
    std::string Error;             // libarchive's message of the last error
};

// Lists every entry of the archive in the source. Never throws.
TArchiveListing ListArchive(TPreviewByteSource& ASource, const TArchiveListOptions& AOptions);

enum class TArchiveMemberResult {
    Read,           // AData holds the member
    NotFound,       // the archive has no such member
    TooLarge,       // the member inflates beyond the limit (AData empty)
    NotArchive,     // the bytes are no zip
    NeedsPassword,  // the member is encrypted and no passphrase given opens it
    Damaged,        // the member or the archive could not be read
    Aborted,        // the source's abort test answered true
};

// Reads the member named AName of a zip into AData, at most ALimitBytes
// inflated. Names compare as in zip packages: ASCII letters without case,
// '\' equal to '/', a leading '/' ignored. Never throws.
TArchiveMemberResult ReadArchiveMember(TPreviewByteSource& ASource, std::string_view AName,
                                       std::vector<std::uint8_t>& AData,
                                       std::int64_t ALimitBytes = kArchiveMemberLimitBytes,
                                       const std::vector<std::string>& APassphrases = {});
TArchiveMemberResult ReadArchiveMember(const std::uint8_t* ABytes, std::size_t ASizeBytes, std::string_view AName,
                                       std::vector<std::uint8_t>& AData,
                                       std::int64_t ALimitBytes = kArchiveMemberLimitBytes,
                                       const std::vector<std::string>& APassphrases = {});

// The names of a zip's members, in stored order (at most AMaxEntries).
// False when the bytes are no zip or the source was aborted.
bool ListArchiveMemberNames(TPreviewByteSource& ASource, std::vector<std::string>& ANames,
                            std::size_t AMaxEntries = 100'000);
bool ListArchiveMemberNames(const std::uint8_t* ABytes, std::size_t ASizeBytes, std::vector<std::string>& ANames,
                            std::size_t AMaxEntries = 100'000);

// Same comparison as ReadArchiveMember uses.
bool SameArchiveMemberName(std::string_view A, std::string_view B);
