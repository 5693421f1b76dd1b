// libFuzzer target over UFS structures in both byte orders: the input is
// read as a UFS1 and a UFS2 superblock, as inodes of both variants on a
// volume of sound geometry (pointers checked against it, indirect blocks
// unreadable) and as directory data, live and as the scans read it.
#include <cstdint>
#include <vector>

#include "core/e_uDrives.h"
#include "fs/unix/e_uUFS.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> buf(AData, AData + ASize);
    TDriveInfo sb;
    TDrives::ClearInfo(sb);
    TUFS::IsPartitionUFS1(buf, 0);
    TUFS::IsPartitionUFS2(buf, 0);
    TUFS::GetDriveInfo(&sb, buf, 0);
    TUFS::TUFSStructure groups;
    TUFS::FillStructure(&sb, groups);
    for (const bool ufs1 : {true, false})
        for (const TByteOrder order : {TByteOrder::boLittleEndian, TByteOrder::boBigEndian}) {
            TDriveInfo d;
            TDrives::ClearInfo(d);
            d.BytesPerSector = 512;
            d.FileSystem = ufs1 ? TFileSystem::fsUFS1 : TFileSystem::fsUFS2;
            TUFSInfo& u = d.UFSInfo;
            u.ByteOrder = order;
            u.OffsetSuperblock = 16, u.OffsetGroupDescriptor = 24, u.OffsetInodes = 32;
            u.BlockSize = 512, u.FragCount = 8, u.TotalGroups = 2, u.InodesPerGroup = 64;
            u.BlocksPerGroup = 4096, u.TotalBlocks = 8000;
            const std::size_t isz = ufs1 ? 128 : 256;
            for (std::size_t at = 0; at + isz <= ASize && at < 16 * isz; at += isz) {
                TUFS::TAnalyzedInode inode;
                bool other = false;
                TUFS::ParseInode(&d, buf, static_cast<std::int64_t>(at), true, inode, other);
            }
            for (const bool scan : {false, true}) {
                TUFS::TDirectoryEntries entries;
                std::uint32_t consumed = 0;
                TUFS::ParseDirectoryEntries(buf, 0, consumed, entries, scan, true, order);
            }
        }
    return 0;
}
