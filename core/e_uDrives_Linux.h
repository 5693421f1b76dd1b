// Helpers shared by the drive list's filling, image and probing code.
#pragma once

#include <algorithm>
#include <string>

#include "e_uDriveInfo.h"

// The file system a Linux mount type names; "vfat" says nothing of FAT12,
// FAT16 or FAT32, so the probe decides those.
TFileSystem FileSystemByMountType(const std::string& AType);

// The entry's first sector in 512-byte units (partitions on a disk with
// larger logical sectors count in those).
inline std::int64_t FirstSector512(const TDriveInfo& ADrive)
{
    return ADrive.FirstSector * std::max<std::int32_t>(ADrive.BytesPerSector, 512) / 512;
}
