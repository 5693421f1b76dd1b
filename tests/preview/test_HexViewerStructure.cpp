// The structure panel's rows: MFT runs, the row cap of a file's fragments,
// FAT32's backup boot sector, a signature-found file's sectors, the Unix
// kinds' rows from their facts (the volume kinds through their analyser
// rows' maps).
#include <chrono>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "preview/uHexViewerStructure.h"

// An NTFS volume's MFT roots: runs by byte position, through its row.
TEST(HexViewerStructure, MFTRunsByBytePosition)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.FileSystem = TFileSystem::fsNTFS;
    d.DriveTypes = TDriveTypes{TDriveType::dtVolume};
    d.BytesPerSector = 512;
    d.SectorsCount = 1000000;
    d.NTFSInfo.MFTRecordSize = 1024;
    d.NTFSInfo.MFTStructure = {100, 102, 104, 300, 302};
    THexViewerInfo info;
    info.DriveInfo = &d;
    THexViewerStructure s;
    s.Build(info);
    ASSERT_EQ(s.TableState, TTableState::tsNTFS);
    ASSERT_EQ(s.RootCount(), 3);
    EXPECT_EQ(s.Text(0, 1, 1), "Sector 999999");
    EXPECT_EQ(s.ChildCount(1), 3);
    EXPECT_EQ(s.ChildCount(2), 2);
    EXPECT_EQ(s.Text(2, -1, 1), "[Fragment 1]");
    EXPECT_EQ(s.Text(2, 0, 0), "0");
    EXPECT_EQ(s.Text(2, 0, 1), "Sector 300");
    std::int64_t sector = 0;
    EXPECT_FALSE(s.GoToSector(1, -1, sector));
    ASSERT_TRUE(s.GoToSector(2, 1, sector));
    EXPECT_EQ(sector, 302);
    // Records smaller than sectors share them: one run, not one per sector;
    // with one run the MFT root has no fragment caption.
    d.BytesPerSector = 4096;
    d.NTFSInfo.MFTRecordSize = 512;
    d.NTFSInfo.MFTStructure = {10, 10, 10, 10, 10, 10, 10, 10, 11, 11};
    s.Build(info);
    ASSERT_EQ(s.RootCount(), 2);
    EXPECT_EQ(s.ChildCount(1), 10);
    EXPECT_EQ(s.Text(1, -1, 1), "");
    d.NTFSInfo.MFTStructure.clear();
    s.Build(info);
    EXPECT_EQ(s.RootCount(), 1);
}

TEST(HexViewerStructure, FragmentRowCap)
{
    const auto start = std::chrono::steady_clock::now();
    THexViewerStructure s;
    s.TableState = TTableState::tsFile;
    s.FileFragments = {{5000, 0, 20000000}};
    s.FragmentChildren = THexViewerStructure::LimitFragmentRows(s.FileFragments);
    s.TreeVisible = true;
    ASSERT_EQ(s.ChildCount(0), 10485759);
    EXPECT_TRUE(s.IsTruncationRow(0, 10485758));
    EXPECT_EQ(s.Text(0, 10485758, 1), "[Truncated]");
    EXPECT_EQ(s.Text(0, 10485758, 0), "");
    EXPECT_EQ(s.Text(0, 7, 1), "Sector 5007");
    EXPECT_EQ(s.Text(0, -1, 1), "[20000000 sectors]");
    EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(1));
    // Every fragment keeps at least 11 rows (or its sectors).
    const auto rows = THexViewerStructure::LimitFragmentRows({{0, 0, 10485750}, {0, 0, 50}, {-1, 50, 5}});
    EXPECT_EQ(rows, (std::vector<std::int64_t>{10485750, 11, 5}));
    s.FileFragments = {{-1, 100, 3}};
    s.FragmentChildren = {3};
    EXPECT_EQ(s.Text(0, 1, 1), "[Sparse]");
    std::int64_t sector = 0;
    ASSERT_TRUE(s.GoToSector(0, 1, sector));
    EXPECT_EQ(sector, 101);  // a sector of the file, as the view shows it
    EXPECT_FALSE(s.GoToSector(0, -1, sector));
}

TEST(HexViewerStructure, FAT32BackupBootSectorAndSignatureFiles)
{
    TDriveInfo f;
    TDrives::ClearInfo(f);
    f.FileSystem = TFileSystem::fsFAT32;
    f.DriveTypes = TDriveTypes{TDriveType::dtVolume};
    f.FATInfo.FATFirstSector = 32;
    THexViewerInfo fv;
    fv.DriveInfo = &f;
    THexViewerStructure fs;
    for (const auto& [field, want] : {std::pair{8u, "Sector 8"}, {0u, "Sector 6"}, {40u, "Sector 6"}}) {
        f.FATInfo.BackupBootSector = field;  // 40: outside the reserved area
        fs.Build(fv);
        EXPECT_EQ(fs.Text(0, 1, 1), want) << field;
    }

    // A file found by signature on a drive of 4096-byte sectors counts its
    // sectors in 4096 bytes.
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.BytesPerSector = 4096;
    d.FileSystem = TFileSystem::fsFAT32;
    THexViewerInfo info;
    info.HexViewerObject = THexViewerObject::hvoFile;
    info.DriveInfo = &d;
    info.aFile.FileInfo.aSize = 10000;
    info.aFile.FileInfo.aDeepAnalyse = true;
    info.aFile.FileInfo.FirstCluster = 777;
    THexViewerStructure s;
    s.Build(info);
    ASSERT_EQ(s.TableState, TTableState::tsFile);
    ASSERT_EQ(s.RootCount(), 1);
    EXPECT_EQ(s.FileFragments[0].SectorCount, 3);
    EXPECT_EQ(s.Text(0, 0, 1), "Sector 777");
    // A FAT16 volume has one boot sector; root 2 goes to the data area.
    TDriveInfo v;
    TDrives::ClearInfo(v);
    v.FileSystem = TFileSystem::fsFAT16;
    v.DriveTypes = TDriveTypes{TDriveType::dtVolume};
    v.FATInfo.FATCount = 2;
    v.FATInfo.FATFirstSector = 4;
    v.FATInfo.FATSize = 40;
    v.FATInfo.DataFirstSector = 116;
    v.FATInfo.RootDirFirstSector = 84;
    THexViewerInfo vi;
    vi.DriveInfo = &v;
    s.Build(vi);
    ASSERT_EQ(s.TableState, TTableState::tsFAT);
    EXPECT_EQ(s.ChildCount(0), 1);
    EXPECT_EQ(s.Text(1, 1, 0), "FAT 1");
    EXPECT_EQ(s.Text(1, 1, 1), "Sector 44");
    std::int64_t sector = 0;
    EXPECT_FALSE(s.GoToSector(0, -1, sector));  // "Boot sector" itself goes nowhere
    ASSERT_TRUE(s.GoToSector(2, -1, sector));
    EXPECT_EQ(sector, 116);
}

// The Unix kinds from a volume's facts alone: ReiserFS with 4096-byte
// blocks, XFS without a journal, hostile counts capped, UFS groups.
TEST(HexViewerStructure, UnixKindsFromTheFacts)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.BytesPerSector = 512;
    d.FileSystem = TFileSystem::fsReiserFS;
    d.ReiserFSInfo.BlockSize = 4096;
    d.ReiserFSInfo.TotalBlockCount = 100000;  // 4 bitmaps of 32,768 blocks
    d.ReiserFSInfo.JournalBlock = 18;
    THexViewerInfo info;
    info.DriveInfo = &d;
    THexViewerStructure s;
    s.Build(info);
    ASSERT_EQ(s.TableState, TTableState::tsReiserFS);
    ASSERT_EQ(s.RootCount(), 4);
    EXPECT_EQ(s.Text(1, -1, 0), "Superblock");
    EXPECT_EQ(s.Text(1, -1, 1), "Block 16");
    ASSERT_EQ(s.ChildCount(3), 4);
    EXPECT_EQ(s.Text(3, 0, 1), "Block 17");
    EXPECT_EQ(s.Text(3, 1, 1), "Block " + FormatNumber(32768));
    std::int64_t sector = 0;
    ASSERT_TRUE(s.GoToSector(3, -1, sector));  // the roots go somewhere too
    EXPECT_EQ(sector, 17 * 8);
    ASSERT_TRUE(s.GoToSector(2, -1, sector));
    EXPECT_EQ(sector, 18 * 8);

    // XFS's rows come from its analyser row (the generic tree).
    d.FileSystem = TFileSystem::fsXFS;
    d.XFSInfo.BlockSize = 4096;
    d.XFSInfo.AGSize = 20480;
    d.XFSInfo.AGCount = 0xFFFFFFFF;  // hostile: the rows stop at the row's cap
    d.XFSInfo.BlockRelativePart = 15;
    d.XFSInfo.JournalBlock = 0;
    const auto start = std::chrono::steady_clock::now();
    s.Build(info);
    ASSERT_EQ(s.TableState, TTableState::tsXFS);
    EXPECT_EQ(s.RootCount(), 5);  // no "Journal"
    EXPECT_EQ(s.ChildCount(0), MaxStructureRows);  // made on demand
    EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(1));
    ASSERT_TRUE(s.GoToSector(2, 3, sector));  // the AGF: one XFS sector after the group's start
    EXPECT_EQ(sector, 3 * 20480 * 8 + 1);
    EXPECT_EQ(s.Text(1, 3, 1), "Sector " + FormatNumber(3 * 20480 * 8));
    EXPECT_EQ(s.Text(0, 3, 1), "Block " + FormatNumber(3 * 20480));  // a group's row names its first block
    EXPECT_EQ(s.Text(0, 1234, 0), "Group " + FormatNumber(1234));
    // A journal of 2 blocks from AG 3's last block: the second lies past
    // the AG's size: its row has no sector and goes nowhere.
    d.XFSInfo.AGCount = 4;
    d.XFSInfo.TotalBlockCount = 4 * 20480;
    d.XFSInfo.JournalBlock = (3LL << 15) | 20479;
    d.XFSInfo.JournalSize = 2;
    s.Build(info);
    ASSERT_EQ(s.RootCount(), 6);
    ASSERT_EQ(s.ChildCount(5), 2);
    ASSERT_TRUE(s.GoToSector(5, 0, sector));
    EXPECT_EQ(sector, (3 * 20480 + 20479) * 8);
    EXPECT_EQ(s.Text(5, 1, 0), "Block 1");
    EXPECT_EQ(s.Text(5, 1, 1), "");
    EXPECT_FALSE(s.GoToSector(5, 1, sector));

    d.FileSystem = TFileSystem::fsUFS1;
    d.UFSInfo.BlockSize = 1024;  // the fragment size
    d.UFSInfo.TotalGroups = 3;
    d.UFSInfo.BlocksPerGroup = 1000;
    d.UFSInfo.BaseOffsetDelta = 32;
    d.UFSInfo.BaseOffsetCycle = 2;
    d.UFSInfo.OffsetSuperblock = 16;
    d.UFSInfo.OffsetGroupDescriptor = 24;
    d.UFSInfo.OffsetInodes = 32;
    d.UFSInfo.FragCount = 8;  // a sound geometry: 8 KiB blocks, the inode table inside each group
    d.UFSInfo.InodesPerGroup = 64;
    d.UFSInfo.TotalBlocks = 2500;
    s.Build(info);
    ASSERT_EQ(s.TableState, TTableState::tsUFS);
    ASSERT_EQ(s.ChildCount(2), 3);
    EXPECT_EQ(s.Text(0, 1, 1), "Block " + FormatNumber(1000));
    EXPECT_EQ(s.Text(2, 1, 1), "Block " + FormatNumber(1000 + 32 + 24));  // group 1 starts 32 on
    ASSERT_TRUE(s.GoToSector(3, 2, sector));
    EXPECT_EQ(sector, (2000 + 32) * 2);
    EXPECT_EQ(s.Text(1, 0, 1), "Block 8");  // group 0's superblock is the primary at 8192 bytes
    d.UFSInfo.TotalGroups = 0;
    s.Build(info);
    EXPECT_FALSE(s.TreeVisible);
    EXPECT_EQ(s.RootCount(), 0);
}
