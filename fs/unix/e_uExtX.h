// The ext2, ext3 and ext4 analyser. So far it recognises a superblock,
// tells the three apart and fills the drive's facts (ExtXInfo, size, free
// space, name); the folder walk and file data come with the full analyser.
#pragma once

#include <cstdint>
#include <vector>

#include "core/e_uDriveInfo.h"

class TExtX {
public:
    // An ext superblock at AStart (the superblock's own offset).
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    static TFileSystem GetFileSystem(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Parses the superblock at AStart into the drive record.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Re-reads the superblock from the drive (at ExtXInfo.SuperBlockSector).
    static bool GetDriveInfo(PDriveInfo ADriveInfo, bool AFillTable);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    // The block of the main group descriptor table: the one after the
    // superblock's (block 2 with 1024-byte blocks, else block 1).
    static std::int64_t GetMainGroupDescriptorsLocation(const TDriveInfo* ADriveInfo);
    // The block groups as their descriptors give them: which ones hold a
    // superblock copy, where each one's bitmaps and inode table lie and
    // where its data begins (after the metadata the group itself holds).
    // Each group's block and inode bitmaps are read too with AFillDataBitmaps
    // (refused past 512 MiB of them). False, with AGroups empty,
    // when the superblock or the table cannot be read.
    static bool FillGroups(const TDriveInfo* ADriveInfo, bool AFillDataBitmaps, std::vector<TExtXGroup>& AGroups);

private:
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch);
};

extern TExtX* ExtX;
