// The information panel's rules that follow the file system (access times,
// the attribute group, cluster or block geometry) and the data callback.
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/e_uModels.h"
#include "core/e_uSectors.h"
#include "preview/uHexViewerData.h"

#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "preview/uHexViewerInfo.h"

TEST(HexViewerInfo, AccessTimeByFileSystem)
{
    // noDate gets a time of 09:00 below, to show that the whole day counts as no date and not just
    // its midnight.
    TDateTime t = 0, noDate = 0;
    ASSERT_TRUE(TryEncodeDateTime(2024, 5, 17, 14, 35, 10, 0, t));
    ASSERT_TRUE(TryEncodeDateTime(1980, 1, 1, 9, 0, 0, 0, noDate));
    // On FAT and exFAT the access time is shown as a date alone. The unknown file system has no
    // text even for a valid time, yet keeps its attribute group, so the two rules are independent
    // of each other.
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
        // A colon stands for the time of day, which works as long as the date format has none
        // itself.
        EXPECT_EQ(text.find(':') != std::string::npos, row.WithTime);
        // The expected text comes from the same formatter, "c" for date and time and "ddddd" for
        // the date, so the test doesn't depend on the order of day and month.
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
    // One record serves all the cases, and sizes set for an earlier file system stay in it. A
    // result taken from the wrong file system's field would therefore show.
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.BytesPerSector = 512;
    d.FileSystem = TFileSystem::fsNTFS;
    d.NTFSInfo.SectorsPerCluster = 8;
    THexViewerClusterGeometry g = HexViewerClusterGeometry(d);
    EXPECT_FALSE(g.Blocks);
    EXPECT_EQ(g.SectorsPerCluster, 8);
    // 8 sectors of 512 bytes.
    EXPECT_EQ(g.ClusterSize, 4096);
    d.FileSystem = TFileSystem::fsExt4;
    d.ExtXInfo.BlockSize = 4096;
    d.BytesPerSector = 4096;
    g = HexViewerClusterGeometry(d);
    EXPECT_TRUE(g.Blocks);
    // The block size over the sector size, 4096 / 4096. Where NTFS gives sectors and the size is
    // derived, block file systems give the size and the sectors are derived.
    EXPECT_EQ(g.SectorsPerCluster, 1);
    EXPECT_EQ(g.ClusterSize, 4096);
    d.FileSystem = TFileSystem::fsXFS;
    d.XFSInfo.BlockSize = 1024;
    d.BytesPerSector = 0;  // not probed: no division by zero
    g = HexViewerClusterGeometry(d);
    EXPECT_EQ(g.SectorsPerCluster, 0);
    // The block size is still reported when the sector count can't be worked out.
    EXPECT_EQ(g.ClusterSize, 1024);
    // The sector size is valid again, so the zeros below come from the file system being unknown
    // and not from a missing sector size.
    d.FileSystem = TFileSystem::fsUnknown;
    d.BytesPerSector = 512;
    g = HexViewerClusterGeometry(d);
    EXPECT_FALSE(g.Blocks);
    EXPECT_EQ(g.SectorsPerCluster, 0);
    EXPECT_EQ(g.ClusterSize, 0);
}

// The data callback over an image file cut inside a sector: unaligned
// starts and ends, the cut, and past the drive's end.
TEST(HexViewerData, DriveReadsAtAnyByte)
{
    TScratchDir dir("hexdata");
    const std::string image = (dir.Path() / "cut.img").string();
    std::vector<std::uint8_t> bytes(5000);
    // Multiples of 7 alone repeat after 256 bytes, which would make the sectors look alike. The
    // added i / 251 tells them apart: byte 0 is 0, byte 512 is 2, so a read from the wrong sector
    // is noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    {
        // The inner scope closes the stream, so the bytes are in the file before the drive is
        // read.
        std::ofstream f(image, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    CreateEngineModels();
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = image;
    d.DriveKind = TDriveStringKind::dskImage;
    d.BytesPerSector = 512;
    d.SectorsCount = 12;  // 6,144 bytes: the image is cut at 5,000
    THexViewerInfo info;
    info.DriveInfo = &d;
    // The cut lies 392 bytes into sector 9. The read of 1,026 bytes at 511 takes the last byte of
    // sector 0, two whole sectors and the first byte of sector 3. At 4,990 ten bytes are left; at
    // 5,000 and 6,100 the drive goes on but the image doesn't; 7,000 is past both.
    const struct {
        std::int64_t Pos;
        std::int32_t Count;
        std::uint32_t Delivered;
    } table[] = {
        {0, 512, 512},  {100, 50, 50},    {100, 1000, 1000}, {510, 4, 4},     {511, 1026, 1026},
        {1024, 3000, 3000}, {4990, 100, 10}, {5000, 10, 0},  {6100, 100, 0}, {7000, 10, 0},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.Pos);
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(c.Count), 0xEE);
        // No row delivers 99, so a count left unset is noticed.
        std::uint32_t got = 99;
        EXPECT_TRUE(ReadHexData(info, buf.data(), c.Count, got, c.Pos));
        // Fatal, because the loop below uses the count as an index into both buffers.
        ASSERT_EQ(got, c.Delivered);
        for (std::uint32_t i = 0; i < got; ++i)
            ASSERT_EQ(buf[i], bytes[static_cast<std::size_t>(c.Pos) + i]) << i;
    }
    std::uint32_t got = 0;
    std::uint8_t one = 0;
    // A count of zero is refused, while a real count past the end succeeds with nothing delivered.
    EXPECT_FALSE(ReadHexData(info, &one, 0, got, 0));
    CloseSectorHandles();
    FreeEngineModels();
}
