// Helpers shared by the drive list's filling, image and probing code.
#pragma once

#include <algorithm>
#include <string>

#include "e_uDriveInfo.h"

// The file system a Linux mount type names; "vfat" says nothing of FAT12,
// FAT16 or FAT32, so the probe decides those.
TFileSystem FileSystemByMountType(const std::string& AType);

