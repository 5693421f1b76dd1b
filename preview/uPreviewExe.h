// The executable preview's reader, without the window: a Windows program's
// icon and version facts, found without loading or running anything. The
// DOS and PE headers lead to the ".rsrc" section, whose raw bytes are then
// scanned for icon images of four fixed kinds (48x48 and 32x32 in 32-bit
// colour, 32x32 in 256 and 16 colours) and for the version-information
// block, which a walker queries as VerQueryValue does (keys without case).
// The resource directory itself is not walked. The window side is
// preview/ui/uPreviewExe.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TPreviewByteSource;

namespace PreviewExe {

constexpr std::int64_t kBlockBytes = 65536;
constexpr std::int64_t kOverlapBytes = 48;
// Thumbnails skip resource sections of this size or more.
constexpr std::int64_t kThumbnailSectionLimitBytes = 16 * 1024 * 1024;

// Reads through a cache of one block: a read inside the cached block is
// served from it, any other fetches max(count, 64 KiB) from its position.
class TBlockReader {
public:
    // Fills AOut with up to ACount bytes at APosition (shorter at the end
    // of the file); false when the read was stopped.
    using TFetch = std::function<bool(std::int64_t APosition, std::int64_t ACount, std::vector<std::uint8_t>& AOut)>;
    explicit TBlockReader(TFetch AFetch) : FFetch(std::move(AFetch)) {}
    static TBlockReader ForSource(TPreviewByteSource& ASource);

    // Up to ACount bytes at APosition into AOut (fewer at the end of the
    // file); false when stopped.
    bool Read(std::int64_t APosition, std::int64_t ACount, std::vector<std::uint8_t>& AOut);

private:
    TFetch FFetch;
    std::int64_t FStart = -1;
    std::vector<std::uint8_t> FBlock;
};

struct TResourceSection {
    std::int64_t Position = 0;  // raw-data pointer
    std::int64_t Length = 0;    // raw-data size
};
// The first section named ".rsrc" of a file that passes the DOS-header
// pattern; false when there is none.
bool FindResourceSection(TBlockReader& AReader, TResourceSection& ASection);

// One of the four icon kinds looked for.
struct TIconPack {
    std::array<std::uint8_t, 22> Start{};  // icon directory and its one entry
    std::array<std::uint8_t, 16> Data{};   // the bitmap header's first bytes
    int Size = 0;                          // bytes of the icon file: 22 + image
    int Dimensions = 0;
    int Depth = 0;  // 2 = 32-bit colour, 1 = 256 colours, 0 = 16 colours
    int BitCount = 0;
};
const std::array<TIconPack, 4>& IconPacks();

struct TFoundIcon {
    std::vector<std::uint8_t> IconFile;  // a whole .ico file of one image
    int Size = 0;
    int Depth = 0;
    int Pack = -1;
};

// The version properties in display order.
extern const std::array<const char*, 12> kVersionKeys;

struct TExeFacts {
    bool HasResources = false;
    bool HasIcon = false;
    TFoundIcon Icon;  // the best candidate
    bool VersionFound = false;
    std::array<std::string, 12> Version;  // UTF-8, empty where missing
    bool ScanComplete = false;            // the scan was not cut short
    // "48x48x32", "32x32x32", "32x32x8", "32x32x4" or "shell".
    std::string IconText() const;
};

struct TScanOptions {
    bool Thumbnail = false;  // skips sections of 16 MiB or more
    // The share of the section scanned, after each block (previews only).
    std::function<void(double)> OnProgress;
    // Asked for each candidate: can the bytes be loaded as an icon? (The
    // window decodes them; without a test every candidate counts.)
    std::function<bool(const std::vector<std::uint8_t>&)> OnLoadIcon;
};

// Finds the resource section and scans it. Never throws.
TExeFacts ReadExeFacts(TBlockReader& AReader, const TScanOptions& AOptions);
TExeFacts ReadExeFacts(TPreviewByteSource& ASource, const TScanOptions& AOptions);

// The version block walker: the value of ASubBlock (for example
// "\StringFileInfo\040904b0\CompanyName", "\VarFileInfo\Translation" or
// "\" for the fixed file information), keys compared
// without case. AValue points into ABlock; AValueBytes is the value's
// length in bytes (text: up to its terminating zero). False when a key is
// missing or the block does not hold together.
bool VerQueryValue(const std::uint8_t* ABlock, std::size_t ABlockBytes, std::string_view ASubBlock,
                   const std::uint8_t*& AValue, std::size_t& AValueBytes, bool& AIsText);
// The twelve values of a version block: the first translation's string
// table; all empty without a translation.
std::array<std::string, 12> ReadVersionStrings(const std::uint8_t* ABlock, std::size_t ABlockBytes);

}  // namespace PreviewExe
