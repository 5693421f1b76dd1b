// The exFAT analyser over volumes written byte by byte: recognition, the
// table window, entry sets, the walk and file data, with the damaged and
// unusual layouts a reader must survive.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ExFATTestSupport.h"
#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uFormat.h"
#include "fs/windows/e_uExFAT.h"

using ExFATTest::TImage;

namespace {

using VolumeTest::TAnalysingScope;

// The volume saved into the scratch folder and walked: path -> record.
struct TListing {
    std::map<std::string, TFileInfo> ByPath;
    std::vector<std::pair<std::string, std::int64_t>> Order;  // name, parent
};

TListing Walk(TexFAT& AFAT, TDriveInfo& ADrive)
{
    TAnalysingScope busy;
    TListing r;
    std::map<std::int64_t, std::string> folders{{FileMarkers::Root, ""}};
    AFAT.AnalyseDrive(&ADrive, 0, [&](const TFileInfo& AInfo, std::int64_t AParent) {
        const std::string path = (folders.count(AParent) ? folders[AParent] : "?" + std::to_string(AParent) + "?") +
                                 "/" + AInfo.strName;
        if (AInfo.blnFolder) folders[AInfo.FirstCluster] = path;
        r.ByPath[path] = AInfo;
        r.Order.emplace_back(AInfo.strName, AParent);
    });
    return r;
}

std::vector<std::uint8_t> ReadAll(TexFAT& AFAT, TDriveInfo& ADrive, const TFileInfo& AInfo, std::int64_t APiece = 1 << 17)
{
    TFile f;
    f.FileInfo = AInfo;
    std::vector<std::uint8_t> all, piece;
    TFileReadContext context;
    for (std::int64_t at = 0; at < AInfo.aSize; at += APiece) {
        AFAT.GetFileData(&ADrive, piece, f, at, APiece, 0, &context);
        if (piece.empty()) break;
        all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
}

}  // namespace

TEST(ExFATBoot, RecognisesOnlySizesTheFormatAllows)
{
    struct TCase {
        const char* What;
        std::uint32_t SectorShift, ClusterShift;
        bool Expected;
    } cases[] = {
        {"256-byte sectors", 8, 3, false}, {"512-byte sectors", 9, 3, true},  {"4096-byte sectors", 12, 3, true},
        {"8 KiB sectors", 13, 0, false},   {"shift 31", 31, 0, false},          {"32 MiB clusters", 9, 16, true},
        {"64 MiB clusters", 9, 17, false}, {"cluster shift 255", 12, 255, false},
    };
    for (const TCase& c : cases) {
        TImage v;
        v.ClusterCount = 4;
        v.ClusterShift = 0;
        v.Format();
        v.Bytes[108] = static_cast<std::uint8_t>(c.SectorShift);
        v.Bytes[109] = static_cast<std::uint8_t>(c.ClusterShift);
        EXPECT_EQ(TexFAT::IsPartition(v.Bytes, 0), c.Expected) << c.What;
    }
    TImage v;
    v.Format();
    EXPECT_TRUE(TexFAT::IsPartition(v.Bytes, 0));
    auto broken = [&](std::size_t AOffset, std::uint8_t AValue) {
        std::vector<std::uint8_t> b(v.Bytes.begin(), v.Bytes.begin() + 512);
        b[AOffset] = AValue;
        return TexFAT::IsPartition(b, 0);
    };
    EXPECT_FALSE(broken(1, 0x3C)) << "jump bytes";
    EXPECT_FALSE(broken(40, 1)) << "a byte of the zero area";
    EXPECT_FALSE(broken(511, 0)) << "signature";
    EXPECT_FALSE(TexFAT::IsPartition(std::vector<std::uint8_t>(v.Bytes.begin(), v.Bytes.begin() + 300), 0)) << "short";
    EXPECT_FALSE(TexFAT::IsPartition(v.Bytes, -1));
    // An NTFS or FAT boot sector is never taken for exFAT.
    std::vector<std::uint8_t> ntfs(512, 0);
    ntfs[0] = 0xEB, ntfs[1] = 0x52, ntfs[2] = 0x90;
    std::memcpy(&ntfs[3], "NTFS    ", 8);
    ntfs[510] = 0x55, ntfs[511] = 0xAA;
    EXPECT_FALSE(TexFAT::IsPartition(ntfs, 0));
}

TEST(ExFATBoot, DriveFactsLabelAndFreeSpace)
{
    TScratchDir dir("exfat");
    TexFAT fat;
    {
        TImage v;
        v.Format("ABCDEFGHIJKLMNO");
        v.Bytes[v.ClusterOffset(v.RootCluster) + 1] = 20;  // a count beyond the fifteen units the entry holds
        ASSERT_TRUE(v.Save(dir / "v.img"));
        TDriveInfo d = ExFATTest::ImageDrive((dir / "v.img").string());
        ASSERT_TRUE(fat.GetDriveInfo(&d));
        EXPECT_EQ(d.BytesPerSector, 512);
        EXPECT_EQ(d.exFATInfo.SectorsPerCluster, 8);
        EXPECT_EQ(d.SectorsCount, v.VolumeSectors());
        EXPECT_EQ(d.exFATInfo.RootDirFirstSector, v.HeapOffset + 3 * 8);
        EXPECT_EQ(d.VolumeName, "ABCDEFGHIJKLMNO");
        EXPECT_EQ(d.aFreeSize, static_cast<std::int64_t>(0.9 * v.VolumeSectors()) * 512);
    }
    {
        // No free-space estimate for a percentage above 100; a broken first
        // boot sector gives way to the backup region.
        TImage v;
        v.PercentInUse = 0xFF;
        v.Format();
        v.WriteBoot(12);
        v.Bytes[0] = 0;
        ASSERT_TRUE(v.Save(dir / "w.img"));
        TDriveInfo d = ExFATTest::ImageDrive((dir / "w.img").string());
        ASSERT_TRUE(fat.GetDriveInfo(&d));
        EXPECT_EQ(d.aFreeSize, 0);
        EXPECT_EQ(d.exFATInfo.DataFirstSector, v.HeapOffset);
    }
    // The label entry alone.
    std::uint8_t e[32] = {0x83, 1, 'X'};
    EXPECT_EQ(TexFAT::LabelOf(e, sizeof e), "X");
    e[1] = 0;
    EXPECT_EQ(TexFAT::LabelOf(e, sizeof e), "");
    e[0] = 0x03;  // a deleted label is no label
    e[1] = 1;
    EXPECT_EQ(TexFAT::LabelOf(e, sizeof e), "");
}

TEST(ExFATEntries, TimeStampsAndZones)
{
    // 2025-01-14 15:32:40 with 1.23 s more.
    const std::uint32_t stamp = (45u << 25) | (1u << 21) | (14u << 16) | (15u << 11) | (32u << 5) | 20u;
    TDateTime local = 0;
    ASSERT_TRUE(TryEncodeDateTime(2025, 1, 14, 15, 32, 40, 0, local));
    // Without the valid bit the stamp is the writer's clock time, as it stands.
    EXPECT_DOUBLE_EQ(TexFAT::ExFATTimeToDateTime(stamp, 123, 0x00), local + 1.23 / 86400);
    EXPECT_DOUBLE_EQ(TexFAT::ExFATTimeToDateTime(stamp, 0, 0x08), local);
    // Two hours ahead names the instant of a UTC stamp two hours earlier.
    const std::uint32_t earlier = (stamp & ~(0x1Fu << 11)) | (13u << 11);
    EXPECT_NEAR(TexFAT::ExFATTimeToDateTime(stamp, 0, 0x80 + 8), TexFAT::ExFATTimeToDateTime(earlier, 0, 0x80), 1e-9);
    // A negative offset (UTC-5): the same instant as 20:32 UTC.
    const std::uint32_t later = (stamp & ~(0x1Fu << 11)) | (20u << 11);
    EXPECT_NEAR(TexFAT::ExFATTimeToDateTime(stamp, 0, 0x80 | (0x80 - 20)), TexFAT::ExFATTimeToDateTime(later, 0, 0x80), 1e-9);
    EXPECT_EQ(TexFAT::ExFATTimeToDateTime(0, 0, 0), 0);              // day 0, month 0
    EXPECT_EQ(TexFAT::ExFATTimeToDateTime(stamp | (13u << 21), 0, 0), 0);  // month 13
}

TEST(ExFATEntries, NamesAndEntrySetBoundaries)
{
    TImage v;
    v.ClusterCount = 40;
    v.Format();
    std::int64_t at = 0;
    for (const char* name : {"a", "fifteen-chars-x", "sixteen-chars-xy", "thirty-characters-in-this-name"})
        at = v.AddSet(10, at, {.Name = name, .FirstCluster = 20, .Length = 5});
    // A File entry with no secondary entries, followed by a Stream Extension
    // and a File Name entry of another file: they belong to no set.
    std::uint8_t* orphan = v.At(10) + at;
    const std::int64_t end = v.AddSet(10, at, {.Name = "intruder", .FirstCluster = 33, .Length = 999});
    orphan[1] = 0;
    TExFATEntryState state;
    std::vector<std::string> names;
    for (std::int64_t p = 0; p < end; p += 32) {
        bool allZero = false;
        EXPECT_TRUE(TexFAT::ParseEntry(v.At(10), static_cast<std::size_t>(end), static_cast<std::size_t>(p), false, allZero, state));
        while (state.Pending.size() > 1) {
            names.push_back(Utf16ToUtf8(state.Pending.front().Name));
            state.Pending.erase(state.Pending.begin());
        }
    }
    for (const auto& s : state.Pending) names.push_back(Utf16ToUtf8(s.Name));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "fifteen-chars-x", "sixteen-chars-xy", "thirty-characters-in-this-name"}));
    ASSERT_FALSE(state.Pending.empty());
    EXPECT_EQ(state.Pending.back().Info.FirstCluster, 20) << "the last file keeps its own stream";
    EXPECT_EQ(state.Pending.back().Info.aSize, 5);
    bool allZero = false;
    EXPECT_FALSE(TexFAT::ParseEntry(v.At(10), v.ClusterBytes(), static_cast<std::size_t>(end), false, allZero, state));
    EXPECT_TRUE(allZero);
}

TEST(ExFATWalk, TreeDeletedFoldersVendorEntriesAndFolderLengths)
{
    TScratchDir dir("exfat");
    TImage v;
    v.ClusterCount = 60;
    v.Format("WALK");
    const std::uint32_t root = v.RootCluster;
    std::int64_t at = 96;
    at = v.AddSet(root, at, {.Name = "Docs", .Folder = true, .FirstCluster = 10, .Length = 4096});
    at = v.AddSet(root, at, {.Name = "Gone", .Folder = true, .Deleted = true, .FirstCluster = 12, .Length = 4096});
    at = v.AddSet(root, at, {.Name = "Full", .Folder = true, .FirstCluster = 14, .Length = 4096});
    at = v.AddSet(root, at, {.Name = "Vendor", .Folder = true, .FirstCluster = 16, .Length = 4096});
    at = v.AddSet(root, at, {.Name = "Eleven", .Folder = true, .FirstCluster = 17, .Length = 4096});
    at = v.AddSet(root, at, {.Name = "x.bin", .FirstCluster = 20, .Length = 10});
    v.AddSet(10, 0, {.Name = "inner.txt", .FirstCluster = 21, .Length = 3});
    // Entries inside a deleted folder are deleted, even when live-typed.
    v.AddSet(12, 0, {.Name = "kept-live-type.txt", .FirstCluster = 22, .Length = 3});
    // "Full" fills its one cluster exactly (no chain in the table); the
    // cluster after it is another folder's: its entries are not Full's.
    std::int64_t p = 0;
    for (int i = 0; i < 32; ++i) p = v.AddSet(14, p, {.Name = "full-folder-entry-" + std::to_string(100 + i), .Length = 0});
    ASSERT_EQ(p, 4096);
    v.AddSet(15, 0, {.Name = "next-folder-file.txt", .FirstCluster = 23, .Length = 3});
    // Unrecognised entries (vendor ones here), ten or eleven in a row, are
    // passed over in a folder the volume's entries lead to.
    for (std::uint32_t folder : {16u, 17u}) {
        const int count = folder == 16 ? 10 : 11;
        const std::int64_t from = v.AddSet(folder, 0, {.Name = "first.txt", .FirstCluster = 24, .Length = 3});
        for (int i = 0; i < count; ++i) v.At(folder)[from + 32 * i] = 0xE0;
        v.AddSet(folder, from + 32 * count, {.Name = "after-vendor.txt", .FirstCluster = 24, .Length = 3});
    }
    ASSERT_TRUE(v.Save(dir / "v.img"));
    TDriveInfo d = ExFATTest::ImageDrive((dir / "v.img").string());
    TexFAT fat;
    const TListing l = Walk(fat, d);
    EXPECT_EQ(d.Analysed, TAnalyseInformation::aiFull);
    for (const char* path : {"/Docs", "/Docs/inner.txt", "/Gone", "/Gone/kept-live-type.txt", "/x.bin",
                             "/Vendor/after-vendor.txt", "/Eleven/first.txt", "/Eleven/after-vendor.txt",
                             "/Full/full-folder-entry-100", "/Full/full-folder-entry-131"})
        EXPECT_TRUE(l.ByPath.count(path)) << path;
    EXPECT_FALSE(l.ByPath.count("/Full/next-folder-file.txt")) << "read past the folder's length";
    EXPECT_TRUE(l.ByPath.at("/Gone").blnDeleted);
    EXPECT_TRUE(l.ByPath.at("/Gone/kept-live-type.txt").blnDeleted);
    EXPECT_FALSE(l.ByPath.at("/Docs/inner.txt").blnDeleted);
    EXPECT_EQ(l.ByPath.at("/x.bin").aSize, 10);
    EXPECT_EQ(l.ByPath.size(), 6u + 1 + 1 + 32 + 2 + 2);

    // GetFiles lists the same; root-only stops at the root.
    TFileArray all, rootOnly;
    TAnalysingScope busy;
    fat.GetFiles(&d, all, false, nullptr);
    fat.GetFiles(&d, rootOnly, true, nullptr);
    EXPECT_EQ(all.size(), l.ByPath.size());
    EXPECT_EQ(rootOnly.size(), 6u);
    // Stopping from the callback ends the listing at once.
    TFileArray stopped;
    fat.GetFiles(&d, stopped, false, [](PDriveInfo, const TFileArray&, bool& ABreak) { ABreak = true; });
    EXPECT_EQ(stopped.size(), 1u);
}

TEST(ExFATWalk, DamagedDirectoriesEndWithoutLosingWhatWasFound)
{
    TScratchDir dir("exfat");
    TexFAT fat;
    {
        // A root without its label entry is read all the same: the boot
        // sector names it.
        TImage v;
        v.Format("");
        v.AddSet(v.RootCluster, 64, {.Name = "seen.txt", .FirstCluster = 20, .Length = 3});
        ASSERT_TRUE(v.Save(dir / "nolabel.img"));
        TDriveInfo d = ExFATTest::ImageDrive((dir / "nolabel.img").string());
        EXPECT_TRUE(Walk(fat, d).ByPath.count("/seen.txt"));
    }
    {
        // A folder whose chain loops, and folders whose first cluster or
        // next entry lies outside the heap (0, 1, past the last cluster).
        TImage v;
        v.ClusterCount = 40;
        v.Format();
        std::int64_t at = 96;
        at = v.AddSet(v.RootCluster, at, {.Name = "Loop", .Folder = true, .NoChain = false, .FirstCluster = 10});
        at = v.AddSet(v.RootCluster, at, {.Name = "Zero", .Folder = true, .FirstCluster = 0});
        at = v.AddSet(v.RootCluster, at, {.Name = "One", .Folder = true, .FirstCluster = 1});
        at = v.AddSet(v.RootCluster, at, {.Name = "Past", .Folder = true, .FirstCluster = 500});
        at = v.AddSet(v.RootCluster, at, {.Name = "BadNext", .Folder = true, .NoChain = false, .FirstCluster = 13});
        v.SetTable(10, 11);
        v.SetTable(11, 10);
        v.SetTable(13, 1);
        // Both clusters of the loop are full, so only the loop can end it.
        for (std::uint32_t c : {10u, 11u}) {
            std::int64_t q = 0;
            for (int i = 0; i < 32; ++i) q = v.AddSet(c, q, {.Name = "in-the-loop-" + std::to_string(c * 1000 + i), .Length = 0});
        }
        // Cluster 13 fills up with entries, so a walk would go on to the
        // table's "next cluster" 1 if it took it.
        std::int64_t p = 0;
        for (int i = 0; i < 32; ++i) p = v.AddSet(13, p, {.Name = "bad-next-entry-" + std::to_string(100 + i), .Length = 0});
        ASSERT_TRUE(v.Save(dir / "loop.img"));
        TDriveInfo d = ExFATTest::ImageDrive((dir / "loop.img").string());
        const TListing l = Walk(fat, d);
        EXPECT_TRUE(l.ByPath.count("/Loop/in-the-loop-10000"));
        EXPECT_TRUE(l.ByPath.count("/Loop/in-the-loop-11031"));
        EXPECT_EQ(l.ByPath.size(), 5u + 64 + 32);
        EXPECT_EQ(l.Order.size(), l.ByPath.size()) << "no entry listed twice";
        EXPECT_EQ(fat.GetNextCluster(&d, 13), 0u) << "entry 1";
    }
}

TEST(ExFATTable, WindowLoadsAndFailedReads)
{
    TScratchDir dir("exfat");
    TImage v;
    v.ClusterShift = 0;  // 512-byte clusters: many clusters in a small image
    v.FATLength = 300;
    v.HeapOffset = 400;
    v.ClusterCount = 30000;
    v.Format();
    v.SetTable(7, 9);
    v.SetTable(9, 0);
    v.SetTable(20000, 0xFFFFFFF7);
    v.SetTable(20001, 0xFFFFFFFF);
    ASSERT_TRUE(v.Save(dir / "v.img"));
    TDriveInfo d = ExFATTest::ImageDrive((dir / "v.img").string());
    TexFAT fat;
    ASSERT_TRUE(fat.GetDriveInfo(&d));
    EXPECT_EQ(fat.GetNextCluster(&d, 7), 9u);
    EXPECT_EQ(fat.GetNextCluster(&d, 9), 10u) << "no chain recorded: the next cluster";
    EXPECT_EQ(fat.WindowLoads(), 1u);
    // Entry 20000 lies in another 128-sector part of the table.
    EXPECT_TRUE(fat.IsClusterBad(&d, 20000));
    EXPECT_TRUE(fat.IsClusterEOF(&d, 20001));
    EXPECT_EQ(fat.GetNextCluster(&d, 20000), 0u);
    EXPECT_EQ(fat.WindowLoads(), 2u);
    EXPECT_EQ(fat.GetNextCluster(&d, 7), 9u);
    EXPECT_EQ(fat.WindowLoads(), 3u);

    // A table that cannot be read: no window of zeros is kept (which would
    // make every chain run on contiguously); each request reads again.
    TDriveInfo broken = d;
    broken.exFATInfo.FATFirstSector = 1u << 30;
    broken.Drive = (dir / "v.img").string();
    const std::uint64_t before = fat.WindowLoads();
    EXPECT_EQ(fat.GetNextCluster(&broken, 7), 0u);
    EXPECT_EQ(fat.GetNextCluster(&broken, 8), 0u);
    EXPECT_EQ(fat.WindowLoads(), before + 2);
    EXPECT_EQ(fat.GetNextCluster(&d, 7), 9u);

    // The same record naming another image of the same layout: the window
    // of the first is not used for it.
    v.SetTable(7, 12);
    ASSERT_TRUE(v.Save(dir / "other.img"));
    d.Drive = (dir / "other.img").string();
    EXPECT_EQ(fat.GetNextCluster(&d, 7), 12u);
}

TEST(ExFATData, ChainsContiguousFilesFragmentsAndBounds)
{
    TScratchDir dir("exfat");
    TImage v;
    v.ClusterCount = 80;
    v.Format();
    const std::int64_t cb = v.ClusterBytes();
    // A contiguous file (no chain flag) over clusters whose table entries
    // say otherwise; a fragmented file; a deleted fragmented file whose
    // entries are 0; a looping chain; chains with entries 1 and past the heap.
    const auto contiguous = v.Fill({20, 21, 22}, 2 * cb + 100, 1);
    v.SetTable(20, 40), v.SetTable(21, 41);
    const auto fragmented = v.Fill({30, 33, 34, 36}, 3 * cb + 7, 2);
    v.SetTable(30, 33), v.SetTable(33, 34), v.SetTable(34, 36), v.SetTable(36, 0xFFFFFFFF);
    const auto deleted = v.Fill({50, 51}, cb + 1, 3);
    const auto looped = v.Fill({60, 61}, 2 * cb, 4);
    v.SetTable(60, 61), v.SetTable(61, 60);
    v.SetTable(70, 1);
    v.SetTable(72, 500);
    ASSERT_TRUE(v.Save(dir / "v.img"));
    TDriveInfo d = ExFATTest::ImageDrive((dir / "v.img").string());
    TexFAT fat;
    ASSERT_TRUE(fat.GetDriveInfo(&d));
    auto info = [](std::int64_t AFirst, std::int64_t ASize, bool AFragmented) {
        TFileInfo f;
        f.FirstCluster = AFirst, f.aSize = ASize, f.blnFragmented = AFragmented;
        return f;
    };
    EXPECT_EQ(ReadAll(fat, d, info(20, contiguous.size(), false)), contiguous);
    EXPECT_EQ(ReadAll(fat, d, info(30, fragmented.size(), true)), fragmented);
    EXPECT_EQ(ReadAll(fat, d, info(30, fragmented.size(), true), 1000), fragmented) << "small pieces";
    EXPECT_EQ(ReadAll(fat, d, info(50, deleted.size(), true)), deleted);
    // A looping chain ends before the cluster it comes back to: a short read.
    EXPECT_EQ(ReadAll(fat, d, info(60, 5 * cb, true)), looped);
    // Entry 1 or a successor past the heap ends the data; first clusters 0,
    // 1 and past the heap read nothing.
    EXPECT_EQ(ReadAll(fat, d, info(70, 3 * cb, true)).size(), static_cast<std::size_t>(cb));
    EXPECT_EQ(ReadAll(fat, d, info(72, 3 * cb, true)).size(), static_cast<std::size_t>(cb));
    for (std::int64_t first : {0, 1, 82, 1000})
        EXPECT_TRUE(ReadAll(fat, d, info(first, 100, false)).empty()) << first;
    // The last cluster of the heap reads; a contiguous run past it stops.
    EXPECT_EQ(ReadAll(fat, d, info(81, 2 * cb, false)).size(), static_cast<std::size_t>(cb));

    // Sector runs, relative to the volume, trimmed to the size.
    TFile f;
    f.FileInfo = info(30, fragmented.size(), true);
    TFileFragments runs;
    fat.GetFileFragments(&d, f, runs);
    const std::int64_t spc = 8, heap = v.HeapOffset;
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].FirstSectorInDrive, heap + 28 * spc);
    EXPECT_EQ(runs[0].SectorCount, spc);
    EXPECT_EQ(runs[1].FirstSectorInDrive, heap + 31 * spc);
    EXPECT_EQ(runs[1].FirstSectorInFile, spc);
    EXPECT_EQ(runs[1].SectorCount, 2 * spc);
    EXPECT_EQ(runs[2].FirstSectorInFile, 3 * spc);
    EXPECT_EQ(runs[2].SectorCount, 1);
    EXPECT_EQ(TexFAT::GetSizeOnDisk(&d, f), 4 * cb);
}

TEST(ExFATData, LargeClustersAreReadInBoundedPieces)
{
    // 1 MiB clusters on 512-byte sectors: a read in the middle of a cluster
    // gives exactly the bytes asked for.
    TScratchDir dir("exfat");
    TImage v;
    v.ClusterShift = 11;
    v.HeapOffset = 2048;
    v.ClusterCount = 8;
    v.RootCluster = 5;
    v.Format();
    const auto data = v.Fill({6, 7}, v.ClusterBytes() + 3000, 9);
    ASSERT_TRUE(v.Save(dir / "v.img"));
    TDriveInfo d = ExFATTest::ImageDrive((dir / "v.img").string());
    TexFAT fat;
    ASSERT_TRUE(fat.GetDriveInfo(&d));
    TFile f;
    f.FileInfo.FirstCluster = 6, f.FileInfo.aSize = static_cast<std::int64_t>(data.size());
    std::vector<std::uint8_t> piece;
    fat.GetFileData(&d, piece, f, v.ClusterBytes() - 10, 100, 0);
    ASSERT_EQ(piece.size(), 100u);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + (v.ClusterBytes() - 10)));
    EXPECT_EQ(ReadAll(fat, d, f.FileInfo), data);
}

#include "core/DiskToolsTestSupport.h"

// Labels of volumes made by Windows and Linux: "THESIS", and one of the
// fifteen units its entry holds, read whole.
TEST(ExFATPublic, LabelsOfWindowsAndLinuxVolumes)
{
    const std::string fx = DiskToolsTest::Fixtures();
    const std::string dissect = fx + "/dissect.fat/exfat.bin.xz", lin = fx + "/dfir_ntfs/exfat_lin_part.raw.gz";
    if (!std::filesystem::exists(dissect) || !std::filesystem::exists(lin)) VELMORA_SKIP_MISSING() << "needs " << dissect << " and " << lin;
    TScratchDir dir("exfat-public");
    ASSERT_TRUE(DiskToolsTest::Shell("xz -dc '" + dissect + "' > '" + (dir / "d.bin").string() + "'"));
    ASSERT_TRUE(DiskToolsTest::Shell("gzip -dc '" + lin + "' > '" + (dir / "l.raw").string() + "'"));
    TexFAT fat;
    TDriveInfo d = ExFATTest::ImageDrive((dir / "d.bin").string());
    ASSERT_TRUE(fat.GetDriveInfo(&d));
    EXPECT_EQ(d.VolumeName, "THESIS");
    EXPECT_EQ(d.exFATInfo.RootDirFirstCluster, 15u);
    EXPECT_EQ(d.exFATInfo.RootDirFirstSector, 269u);
    TDriveInfo l = ExFATTest::ImageDrive((dir / "l.raw").string());
    l.FirstSector = 2048;
    ASSERT_TRUE(fat.GetDriveInfo(&l));
    EXPECT_EQ(l.VolumeName, "1234567890abcde");
}
