// Disk images of the program's own: a raw copy of the sectors, or the
// compressed ".dsk" format, both written with the extension ".dsk".
//
// Compressed format, little-endian:
//   @0  8 bytes   "DSK FILE"
//   @8  Int64     total size of the imaged sectors in bytes (sectors x 512)
//   @16 Int64     chunk count N = total div 65536, plus 1 for a remainder
//   @24 2 x N     per chunk the bytes stored for it; 0xFFFF: stored raw
//   @24 + 2N      the chunks back to back: LZNT1-compressed (below 65536
//                 bytes), or raw (65536 bytes, the remainder for the last)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "e_uDriveInfo.h"
#include "uPartitionsInfo.h"

namespace DskImage {

constexpr char kSignature[8] = {'D', 'S', 'K', ' ', 'F', 'I', 'L', 'E'};
constexpr std::int64_t kHeaderBytes = 24;
constexpr std::int64_t kTotalSizeOffset = 8;
constexpr std::int64_t kChunkCountOffset = 16;
constexpr std::int64_t kChunkBytes = 65536;
constexpr std::uint16_t kRawChunk = 0xFFFF;

std::int64_t ChunkCount(std::int64_t ATotalBytes);
bool HasSignature(const std::uint8_t* AData, std::size_t ASize);

// The 24 header bytes.
std::vector<std::uint8_t> EncodeHeader(std::int64_t ATotalBytes);

// The chunk table of a compressed image file (opened read-only): byte
// offset of every chunk in the file, negated for a raw chunk, as
// TDiskImage.Table holds it. False when the file is not a compressed image.
// A table longer than the file could hold is cut to what the file holds.
bool ReadChunkTable(const std::string& AFileName, TDiskImage& AImage, std::int64_t& ATotalBytes);

// The name an image is written under: the file name's own extension
// replaced by ".dsk", or ".dsk" appended when the name has none (a dot in a
// folder's name is not an extension).
std::string ImageFileName(const std::string& AFileName);

// How writing an image ended; true only for a whole image under its name.
struct TImageWriteResult {
    enum class TStatus { isWritten, isStopped, isFailed };
    TStatus Status = TStatus::isFailed;
    std::string Error;  // why it failed (the system's reason, or the refusal)
    explicit operator bool() const { return Status == TStatus::isWritten; }
};

// Writes ASectorsCount 512-byte sectors from AFirstSector (read through
// AReader, ABlockSectors at a time; a failed read writes zeros) to the file
// AFileName, raw or compressed. AProgress gets the fraction written and
// returns false to stop. The image is written under a temporary name in
// its folder, every write and the final flush checked, and takes its name
// only when whole: a stop or a failure removes it, so no partial image is
// ever left under the name. Refused when the file is the source itself or
// lies on it (SourceTargetRefusal).
TImageWriteResult WriteImage(const TSectorReader& AReader, std::int64_t AFirstSector, std::int64_t ASectorsCount,
                std::int64_t ABlockSectors, bool ACompressed, const std::string& AFileName,
                const std::string& ASourcePath, const std::function<bool(double)>& AProgress);

// The same for a source made of several files (a VMware descriptor and its
// extents): the image may not be any of them, whatever name or link leads
// there (device and inode are compared). The file is never opened through
// a symbolic link; an existing one (a plain file, not a source) is
// replaced only when AConfirmReplace answers true.
TImageWriteResult WriteImage(const TSectorReader& AReader, std::int64_t AFirstSector, std::int64_t ASectorsCount,
                std::int64_t ABlockSectors, bool ACompressed, const std::string& AFileName,
                const std::vector<std::string>& ASourcePaths, const std::function<bool()>& AConfirmReplace,
                const std::function<bool(double)>& AProgress);

// True when APath (links followed) is the same file as one of ASources.
bool IsSourceFile(const std::string& APath, const std::vector<std::string>& ASources);

}  // namespace DskImage
