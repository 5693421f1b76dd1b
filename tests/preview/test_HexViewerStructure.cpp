// The structure panel's rows alone: MFT runs, the row cap of a file's
// fragments, FAT32's backup boot sector, a signature-found file's sectors.
#include <chrono>

#include <gtest/gtest.h>

#include "core/e_uDrives.h"
#include "preview/uHexViewerStructure.h"

TEST(HexViewerStructure, MFTRunsByBytePosition)
{
    auto sizes = [](const std::vector<TMFTRecords>& ARuns) {
        std::vector<std::size_t> s;
        for (const auto& r : ARuns)
            s.push_back(r.size());
        return s;
    };
    EXPECT_EQ(sizes(THexViewerStructure::GroupMFTRuns({100, 102, 104, 300, 302}, 1024, 512)),
              (std::vector<std::size_t>{3, 2}));
    // Records smaller than sectors share them: one run, not one per sector.
    EXPECT_EQ(sizes(THexViewerStructure::GroupMFTRuns({10, 10, 10, 10, 10, 10, 10, 10, 11, 11, 40}, 512, 4096)),
              (std::vector<std::size_t>{10, 1}));
    const auto runs = THexViewerStructure::GroupMFTRuns({100, 102, 104, 300, 302}, 1024, 512);
    EXPECT_EQ(runs[1][0].MFTNumber, 3);
    EXPECT_EQ(runs[1][0].SectorNumber, 300);
    EXPECT_TRUE(THexViewerStructure::GroupMFTRuns({}, 1024, 512).empty());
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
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
    TFATInfo fi;
    fi.FATFirstSector = 32;
    fi.BackupBootSector = 8;
    EXPECT_EQ(THexViewerStructure::FAT32BackupBootSector(fi), 8);
    fi.BackupBootSector = 0;
    EXPECT_EQ(THexViewerStructure::FAT32BackupBootSector(fi), 6);
    fi.BackupBootSector = 40;  // outside the reserved area
    EXPECT_EQ(THexViewerStructure::FAT32BackupBootSector(fi), 6);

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
