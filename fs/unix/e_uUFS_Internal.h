// On-disk offsets of UFS structures and small helpers the UFS modules share.
#pragma once

#include <cstdint>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "e_uUFS.h"
#include "e_uUnixFS_Support.h"

namespace UFSLayout {

constexpr std::uint32_t kMagicUFS1 = 0x011954, kMagicUFS2 = 0x19540119;
constexpr std::int64_t kSuperBlockBytes = 1376;
constexpr std::int64_t kSbMagic = 1372;
constexpr std::int64_t kSbLocation = 1000;  // UFS2: the superblock's own byte offset (8 bytes)
constexpr std::int64_t kUFS1SuperblockOffset = 8192, kUFS2SuperblockOffset = 65536;
constexpr std::uint32_t kCgMagic = 0x090255;
constexpr std::int64_t kCgMagicOffset = 4, kCgNumberOffset = 12;
constexpr std::uint32_t kRootInode = 2;
constexpr std::int64_t kRootParent = -8;
constexpr std::int64_t kMaxStructureGroups = 1000000;

inline bool LittleEndian(const TDriveInfo* d) { return d->UFSInfo.ByteOrder == TByteOrder::boLittleEndian; }
inline std::int64_t SectorSize(const TDriveInfo* d) { return d->BytesPerSector > 0 ? d->BytesPerSector : 512; }

// AFragments whole fragments from fragment AFirst of the drive, zero-filled
// past a short read; empty when nothing could be read or the range leaves
// the volume.
std::vector<std::uint8_t> ReadFragments(const TDriveInfo* d, std::int64_t AFirst, std::int64_t AFragments,
                                        std::int32_t AIncDataSector = 0);

}  // namespace UFSLayout
