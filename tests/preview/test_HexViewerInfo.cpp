// The information panel's rules that follow the file system: access times,
// the attribute group, cluster or block geometry.
#include <gtest/gtest.h>

#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "preview/uHexViewerInfo.h"

TEST(HexViewerInfo, AccessTimeByFileSystem)
{
    TDateTime t = 0, noDate = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 5, 17, 14, 35, 10, 0, t));
    ASSERT_TRUE(TryEncodeDateTime(1980, 1, 1, 9, 0, 0, 0, noDate));
    const struct {
        TFileSystem FileSystem;
        bool Empty, WithTime, Attributes;
    } table[] = {
        {TFileSystem::fsFAT12, false, false, true}, {TFileSystem::fsFAT32, false, false, true},
        {TFileSystem::fsExFAT, false, false, true}, {TFileSystem::fsNTFS, false, true, true},
        {TFileSystem::fsReFS, false, true, true},   {TFileSystem::fsXFS, false, true, false},
        {TFileSystem::fsExt4, false, true, false},  {TFileSystem::fsUFS2, false, true, false},
        {TFileSystem::fsAPFS, false, true, false},  {TFileSystem::fsUnknown, true, false, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(TDrives::GetSystemNameBySystem(row.FileSystem, true));
        const std::string text = HexViewerAccessedText(row.FileSystem, t);
        EXPECT_EQ(text.empty(), row.Empty);
        EXPECT_EQ(text.find(':') != std::string::npos, row.WithTime);
        if (!row.Empty)
            EXPECT_EQ(text, FormatFileDate(row.WithTime ? "c" : "ddddd", t));
        EXPECT_EQ(HexViewerShowsAttributes(row.FileSystem), row.Attributes);
        // No date: 0, or any time on 1 January 1980.
        EXPECT_EQ(HexViewerAccessedText(row.FileSystem, 0), "");
        EXPECT_EQ(HexViewerAccessedText(row.FileSystem, noDate), "");
    }
}

TEST(HexViewerInfo, ClusterAndBlockGeometry)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.BytesPerSector = 512;
    d.FileSystem = TFileSystem::fsNTFS;
    d.NTFSInfo.SectorsPerCluster = 8;
    THexViewerClusterGeometry g = HexViewerClusterGeometry(d);
    EXPECT_FALSE(g.Blocks);
    EXPECT_EQ(g.SectorsPerCluster, 8);
    EXPECT_EQ(g.ClusterSize, 4096);
    d.FileSystem = TFileSystem::fsExt4;
    d.ExtXInfo.BlockSize = 4096;
    d.BytesPerSector = 4096;
    g = HexViewerClusterGeometry(d);
    EXPECT_TRUE(g.Blocks);
    EXPECT_EQ(g.SectorsPerCluster, 1);
    EXPECT_EQ(g.ClusterSize, 4096);
    d.FileSystem = TFileSystem::fsXFS;
    d.XFSInfo.BlockSize = 1024;
    d.BytesPerSector = 0;  // not probed: no division by zero
    g = HexViewerClusterGeometry(d);
    EXPECT_EQ(g.SectorsPerCluster, 0);
    EXPECT_EQ(g.ClusterSize, 1024);
    d.FileSystem = TFileSystem::fsUnknown;
    d.BytesPerSector = 512;
    g = HexViewerClusterGeometry(d);
    EXPECT_FALSE(g.Blocks);
    EXPECT_EQ(g.SectorsPerCluster, 0);
    EXPECT_EQ(g.ClusterSize, 0);
}
