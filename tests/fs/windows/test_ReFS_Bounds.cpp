// The ReFS analyser where a volume's claims outrun what exists: a header
// counting more sectors than its drive holds, extents outside the volume
// or past the image's end (a short read, never zeros), a run that crosses
// into a band lying elsewhere, a file size no volume holds, a tree naming
// one leaf over and over, and the sweep of a volume whose bands move
// physical positions (builder volumes, ReFSBuilder.h).
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include <unistd.h>

#include "ReFSBuilder.h"
#include "ReFSTestSupport.h"

using namespace ReFSTest;

namespace {

TBytes Pattern(std::size_t n, std::uint8_t seed)
{
    TBytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return b;
}

const TFile* FileAt(const std::vector<TListed>& AList, const std::string& APath)
{
    const TListed* l = VolumeTest::Find(AList, APath);
    return l ? &l->File : nullptr;
}

TBytes Read(TReFS& refs, TDriveInfo& d, const TFile& f)
{
    TBytes out;
    refs.GetFileData(&d, out, f, 0, f.FileInfo.aSize, -1, 0);
    return out;
}

}  // namespace

TEST(ReFSBounds, AHeaderCountingPastItsDriveIsBoundedByIt)
{
    TScratchDir dir("refs-count");
    TBuilder b(512, 8, 6000);
    b.AddFile(TBuilder::kRoot, "a.bin", Pattern(10000, 1));
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    for (const std::uint64_t claimed : {std::uint64_t{1} << 40, std::uint64_t{1} << 62, ~std::uint64_t{0} >> 1}) {
        SCOPED_TRACE(claimed);
        TBytes count(8);
        Put(count, 0, claimed, 8);
        DiskToolsTest::PatchFile(path, 24, count);
        TReFS refs;
        TDriveInfo d = ImageDrive(path);
        ASSERT_TRUE(refs.GetDriveInfo(&d));
        EXPECT_EQ(d.SectorsCount, 6000 * 8);
        EXPECT_GE(d.aFreeSize, 0);
        const auto start = std::chrono::steady_clock::now();
        const auto list = ListVolume(refs, d);
        EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(2));
        const TFile* f = FileAt(list, "a.bin");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Read(refs, d, *f), Pattern(10000, 1));
    }
}

TEST(ReFSBounds, DataTheVolumeOrImageDoesNotHoldIsAShortRead)
{
    // One file of five clusters whose extent the builder places as asked.
    struct TCase {
        const char* Name;
        std::int64_t Block;       // virtual first cluster of the extent
        std::int64_t CutAt;       // the image's length, -1 for whole
        std::size_t Readable;     // bytes a read gives before it stops: the image's from the extent's cluster
    };
    const std::int64_t p = 5000;  // physical cluster of the data
    const TCase cases[] = {
        {"an extent at cluster 2^40", std::int64_t{1} << 40, -1, 0},
        {"an extent just past the last cluster", TBuilder::Virtual(6100), -1, 0},
        {"an extent running past the last cluster", TBuilder::Virtual(5997), -1, 3 * 4096},
        {"an image cut after the first cluster", TBuilder::Virtual(p), (p + 1) * 4096, 4096},
        {"the whole file", TBuilder::Virtual(p), -1, 20000},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratchDir dir("refs-short");
        TBuilder b(512, 8, 6000);
        const TBytes data = Pattern(20000, 3);
        b.NextExtentBlock = c.Block;
        b.AddFile(TBuilder::kRoot, "f.bin", data);
        b.RawClusters[p] = data;
        const std::string path = (dir / "v.img").string();
        b.Write(path);
        if (c.CutAt >= 0) ASSERT_EQ(::truncate(path.c_str(), c.CutAt), 0);
        TReFS refs;
        TDriveInfo d = ImageDrive(path);
        ASSERT_TRUE(refs.GetDriveInfo(&d));
        const auto list = ListVolume(refs, d);
        const TFile* f = FileAt(list, "f.bin");
        ASSERT_NE(f, nullptr);
        const TBytes image = DiskToolsTest::ReadFileBytes(path);
        const std::int64_t at = TReFS::TranslateBlock(&d, c.Block) * 4096;
        const TBytes expected = c.Readable == 0 ? TBytes{}
                                                : TBytes(image.begin() + at, image.begin() + at + c.Readable);
        EXPECT_EQ(Read(refs, d, *f), expected);
    }
}

TEST(ReFSBounds, ARunCrossingIntoABandElsewhereIsReadClusterByCluster)
{
    // Virtual clusters 5 * 16384 - 2 and - 1 end band 2's first half at
    // physical 32766 and 32767; the next, 5 * 16384, is band 2's second
    // half, which lies at physical 16384 again.
    TScratchDir dir("refs-band");
    constexpr std::int64_t kBand = TBuilder::kBand;
    TBuilder b(512, 8, 2 * kBand + 64);
    const TBytes data = Pattern(3 * 4096, 5);
    auto cluster = [&](int i) { return TBytes(data.begin() + i * 4096, data.begin() + (i + 1) * 4096); };
    b.NextExtentBlock = 5 * kBand - 2;
    b.AddFile(TBuilder::kRoot, "cross.bin", data);
    b.RawClusters[2 * kBand - 2] = cluster(0);
    b.RawClusters[2 * kBand - 1] = cluster(1);
    b.RawClusters[kBand] = cluster(2);
    b.RawClusters[2 * kBand] = TBytes(4096, 0xEE);  // what a single run would read
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    const auto list = ListVolume(refs, d);
    const TFile* f = FileAt(list, "cross.bin");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Read(refs, d, *f), data);
    TBytes part;
    refs.GetFileData(&d, part, *f, 8000, 1000, -1, 0);
    EXPECT_EQ(part, TBytes(data.begin() + 8000, data.begin() + 9000));
    // The sector map has a fragment per stretch.
    TFileFragments map;
    refs.GetFileFragments(&d, *f, map);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[0].FirstSectorInDrive, (2 * kBand - 2) * 8);
    EXPECT_EQ(map[0].SectorCount, 16);
    EXPECT_EQ(map[1].FirstSectorInDrive, kBand * 8);
    EXPECT_EQ(map[1].FirstSectorInFile, 16);
    EXPECT_EQ(map[1].SectorCount, 8);
}

TEST(ReFSBounds, AFileSizeNoVolumeHoldsGivesACheckedMap)
{
    TScratchDir dir("refs-size");
    TBuilder b(512, 8, 6000);
    b.AddFile(TBuilder::kRoot, "a.bin", Pattern(20000, 1));
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    const auto list = ListVolume(refs, d);
    const TFile* listed = FileAt(list, "a.bin");
    ASSERT_NE(listed, nullptr);
    for (const std::int64_t size : {std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 62}) {
        TFile f = *listed;
        f.FileInfo.aSize = size;
        TFileFragments map;
        refs.GetFileFragments(&d, f, map);
        // The file's five clusters, as far as the volume reaches.
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map[0].FirstSectorInFile, 0);
        EXPECT_EQ(map[0].SectorCount, 40);
        TBytes out;
        refs.GetFileData(&d, out, f, 0, 1 << 20, -1, 0);
        EXPECT_EQ(out.size(), 5u * 4096u);
    }
}

TEST(ReFSBounds, ATreeNamingOneLeafOverAndOverCollectsItOnce)
{
    // 300 inner pages of 250 rows each, every row naming the folder's one
    // leaf: 75,000 names of one page.
    TScratchDir dir("refs-fanout");
    TBuilder b(512, 8, 6000);
    const std::int64_t fan = b.AddFolder(TBuilder::kRoot, "fan");
    b.AddFile(fan, "in.txt", Pattern(100, 2), TStore::InRow);
    b.FanOutFolder = fan;
    b.FanOutInner = 300;
    b.FanOutRows = 250;
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    std::int64_t root = 0;
    ASSERT_TRUE(TReFS::FindObject(&d, root, fan));
    // Time and memory of the whole listing: ReFSProbe.AFanOutTree...
    TReFS::TPointers leaves;
    TReFS::CollectLeafPages(&d, false, 255, leaves, false, root);
    EXPECT_EQ(leaves.size(), 1u);
    const auto list = ListVolume(refs, d);
    EXPECT_EQ(list.size(), b.Manifest.size());
    const TFile* f = FileAt(list, "fan/in.txt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Read(refs, d, *f), Pattern(100, 2));
}

TEST(ReFSBounds, TheSweepReadsAPhysicalPositionWhereItIs)
{
    // A volume past 1 GiB whose pages lie from 1 GiB on: there a physical
    // number read as a virtual one falls in band 8, which lies 512 MiB
    // lower. The stale folder page past the listed ones is found in place.
    TScratchDir dir("refs-sweep-bands");
    const std::int64_t gib = (std::int64_t{1} << 30) / 4096;
    TBuilder b(512, 8, gib + 4096);
    b.SetPageBase(gib);
    b.AddFile(TBuilder::kRoot, "live.txt", Pattern(5000, 4));
    b.AddStaleFolder("stale", "old.txt", Pattern(50, 11));
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    ASSERT_GE(b.StaleFolderBlock, gib);
    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    ASSERT_NE(TReFS::TranslateBlock(&d, b.StaleFolderBlock), b.StaleFolderBlock);
    const auto list = ListVolume(refs, d);
    EXPECT_EQ(list.size(), b.Manifest.size());
    const TListed* stale = VolumeTest::Find(list, "stale/old.txt");
    ASSERT_NE(stale, nullptr);
    EXPECT_TRUE(stale->File.FileInfo.blnDeleted);
    EXPECT_EQ(Read(refs, d, stale->File), Pattern(50, 11));
}
