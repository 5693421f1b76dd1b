/*
 * Checks a fresh drive record's defaults, the bit values of the partition and drive type sets that
 * stored files depend on, and a few enum value names.
 */
#include <gtest/gtest.h>

#include "core/e_uDriveInfo.h"

TEST(DriveInfo, ClearedRecordHasItsDefaults)
{
    TDriveInfo d;
    EXPECT_EQ(d.FileSystem, TFileSystem::fsUnknown);
    EXPECT_EQ(d.BytesPerSector, 0);
    EXPECT_TRUE(d.Caption.empty());
    EXPECT_TRUE(d.ParentClusters.empty());
    EXPECT_EQ(d.NTFSInfo.MFTRecordSize, 1024);
    EXPECT_TRUE(d.NTFSInfo.CanBeTruncated);
    EXPECT_EQ(d.NTFSInfo.LastMFTNumber, -1);
    EXPECT_TRUE(d.CanBeAnalysed);
    EXPECT_FALSE(d.IsSubDrive);
}

TEST(DriveInfo, SetsKeepTheirBitNumbering)
{
    // Stored files keep member n as bit n: ptAppleRaid is bit 8, so the
    // partition set needs two bytes, and the drive types fit one.
    TPartitionTypes p{TPartitionType::ptAppleRaid, TPartitionType::ptBoot};
    // ptAppleRaid gives bit 8 and ptBoot bit 0, so 0x100 + 0x001 = 0x101; inserting a member
    // before either would shift these bits.
    EXPECT_EQ(p.ToBits(), 0x101);
    static_assert(sizeof(TPartitionTypes) == 2);
    static_assert(sizeof(TDriveTypes) == 1);
    TDriveTypes t{TDriveType::dtVMWare};
    // dtVMWare is bit 7, the highest that fits the one-byte set, hence 0x80.
    EXPECT_EQ(t.ToBits(), 0x80);
    EXPECT_TRUE(t.Has(TDriveType::dtVMWare));
    EXPECT_FALSE(t.Has(TDriveType::dtPhysical));
}

TEST(DriveInfo, DefaultBytesPerSectorKeepsTheValue)
{
    TDriveInfo d;
    d.BytesPerSector = 4096;
    d.DefaultBytesPerSector = d.BytesPerSector;
    // The way back needs an explicit cast to 32 bits; 4096 has to come through both assignments
    // unchanged.
    d.BytesPerSector = static_cast<std::int32_t>(d.DefaultBytesPerSector);
    EXPECT_EQ(d.BytesPerSector, 4096);
}

TEST(DriveInfo, ValueNames)
{
    EXPECT_STREQ(FileSystemName(TFileSystem::fsFAT32), "fsFAT32");
    EXPECT_STREQ(FileSystemName(TFileSystem::fsUnknown), "fsUnknown");
    EXPECT_STREQ(DriveTypeName(TDriveType::dtMounted), "dtMounted");
}
