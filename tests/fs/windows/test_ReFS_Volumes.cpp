// The ReFS analyser over volumes written by the test-side builder
// (ReFSBuilder.h). They show agreement with the layouts the analyser was
// written from, not with Windows (see test_ReFS_Fragments.cpp for Windows'
// own bytes): nested folders, data in the row, one level of extents, an
// extent-page tree, sparse extents and gaps, named streams, deleted rows in
// a page's free space, a stale folder page found only by the sweep, and the
// damaged header, superblock and checkpoint that copies stand in for.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>

#include "ReFSBuilder.h"
#include "ReFSTestSupport.h"
#include "core/e_uSectors.h"

using namespace ReFSTest;

namespace {

TBytes Pattern(std::size_t n, std::uint8_t seed)
{
    TBytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 9));
    return b;
}

struct TGeometry {
    std::int32_t Bps, Spc;
    std::int64_t Clusters;
    bool WindowsKeys = false;  // attribute and link keys as Windows writes them
};

// Printed by its fields (not its bytes, whose padding varies).
void PrintTo(const TGeometry& g, std::ostream* os)
{
    *os << g.Bps << "x" << g.Spc << " " << g.Clusters << (g.WindowsKeys ? " WindowsKeys" : "");
}

// The volume every geometry gets; its manifest is what listing must give.
void Populate(TBuilder& b)
{
    const std::int64_t c = b.Cluster;
    b.AddFile(TBuilder::kRoot, "small.txt", Pattern(11, 1), TStore::InRow);
    b.AddFile(TBuilder::kRoot, "one.bin", Pattern(3 * c + 100, 2), TStore::Extents,
              {{"alt", Pattern(700, 9)}, {"second", Pattern(c + 5, 10)}});
    b.AddFile(TBuilder::kRoot, "tree.bin", Pattern(7 * c - 3, 3), TStore::ExtentTree);
    b.AddFile(TBuilder::kRoot, "sparse.bin", Pattern(3 * c, 4), TStore::Sparse);
    b.AddFile(TBuilder::kRoot, "gap.bin", Pattern(3 * c + 1, 5), TStore::Gap);
    b.AddFile(TBuilder::kRoot, "empty.txt", TBytes{}, TStore::Empty);
    const std::int64_t a = b.AddFolder(TBuilder::kRoot, "dir_a");
    b.AddFile(a, "known1.txt", Pattern(13, 6), TStore::Extents);
    b.AddFile(a, "gone.txt", Pattern(9000, 7), TStore::Extents, {}, true);
    const std::int64_t n = b.AddFolder(a, "nested");
    b.AddFile(n, "big.bin", Pattern(20000, 8), TStore::Extents);
    b.AddStaleFolder("stale", "old.txt", Pattern(50, 11));
}

// The populated volume on 512-byte sectors, 6000 clusters, folders spread
// over several leaves, written to ADir/v.img; returns its path.
std::string WriteManyLeafVolume(const TScratchDir& ADir)
{
    TBuilder b(512, 8, 6000);
    b.RowsPerLeaf = 4;
    Populate(b);
    const std::string path = (ADir / "v.img").string();
    b.Write(path);
    return path;
}

using VolumeTest::Find;

TBytes Read(TReFS& refs, TDriveInfo& d, const TFile& f, std::int64_t start, std::int64_t size, std::int32_t ads = -1)
{
    TBytes out;
    refs.GetFileData(&d, out, f, start, size, ads, 0);
    return out;
}

void CheckVolume(TBuilder& b, TDriveInfo& d, TReFS& refs)
{
    const std::vector<TListed> list = ListVolume(refs, d);
    ASSERT_EQ(list.size(), b.Manifest.size());
    for (const TManifestEntry& m : b.Manifest) {
        SCOPED_TRACE(m.Path);
        const TListed* l = Find(list, m.Path);
        ASSERT_NE(l, nullptr);
        const TFileInfo& f = l->File.FileInfo;
        EXPECT_EQ(f.blnFolder, m.Folder);
        EXPECT_EQ(f.blnDeleted, m.Deleted);
        EXPECT_EQ(f.TimeStamp.dtCreated, ShownTime(m.Times.Created));
        EXPECT_EQ(f.TimeStamp.dtModified, ShownTime(m.Times.Modified));
        EXPECT_EQ(f.TimeStamp.dtAccessed, ShownTime(m.Times.Accessed));
        // A folder's descriptor (found through its name link) gives it its page.
        if (m.Folder) EXPECT_EQ(f.FirstClusters.size(), 1u);
        if (m.Folder) continue;
        EXPECT_EQ(f.aSize, m.Size);
        EXPECT_EQ(Read(refs, d, l->File, 0, m.Size + 1000), m.Data);
        if (m.Size > 5100) {
            const TBytes part = Read(refs, d, l->File, 5000, 100);
            EXPECT_EQ(part, TBytes(m.Data.begin() + 5000, m.Data.begin() + 5100));
        }
        // The main stream as a system stream, then the named ones.
        TReFS::TADSDynArray ads;
        refs.FillADS(&d, l->File, ads);
        ASSERT_EQ(ads.size(), 1 + m.Streams.size());
        EXPECT_TRUE(ads[0].IsSystem);
        EXPECT_EQ(ads[0].Name, "");
        std::size_t i = 1;
        for (const auto& [name, bytes] : m.Streams) {
            EXPECT_EQ(ads[i].Name, name);
            EXPECT_FALSE(ads[i].IsSystem);
            EXPECT_EQ(ads[i].aSize, static_cast<std::int64_t>(bytes.size()));
            EXPECT_EQ(Read(refs, d, l->File, 0, 1 << 20, static_cast<std::int32_t>(i)), bytes);
            ++i;
        }
    }
}

class ReFSVolumes : public ::testing::TestWithParam<TGeometry> {};

}  // namespace

TEST_P(ReFSVolumes, ListingAndDataMatchTheManifest)
{
    const TGeometry g = GetParam();
    TScratchDir dir("refs-volume");
    TBuilder b(g.Bps, g.Spc, g.Clusters);
    b.RowsPerLeaf = 4;  // folders of several leaves under an inner page
    b.WindowsKeys = g.WindowsKeys;
    Populate(b);
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    TReFS refs;
    TDriveInfo d = ImageDrive(path, g.Bps);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    EXPECT_EQ(d.VolumeName, "BUILT");
    EXPECT_EQ(d.ReFSInfo.SectorsPerCluster, g.Spc);
    EXPECT_EQ(d.BytesPerSector, g.Bps);
    EXPECT_EQ(d.ReFSInfo.ContainerTable.Values.size(), 2u);
    // Free space from the first band's clusters in use.
    EXPECT_EQ(d.aFreeSize, (g.Clusters - b.InUseCount) * b.Cluster);
    CheckVolume(b, d, refs);

    // Sizes on disk and the sector map of a file with one extent.
    const std::vector<TListed> list = ListVolume(refs, d);
    const TListed* one = Find(list, "one.bin");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(refs.GetSizeOnDisk(&d, one->File), 4 * b.Cluster);
    TFileFragments map;
    refs.GetFileFragments(&d, one->File, map);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].FirstSectorInFile, 0);
    EXPECT_EQ(map[0].SectorCount, (3 * b.Cluster + 100 + g.Bps - 1) / g.Bps);
    const TListed* small = Find(list, "small.txt");
    ASSERT_NE(small, nullptr);
    refs.GetFileFragments(&d, small->File, map);
    EXPECT_TRUE(map.empty());
    // Reading past the main stream's end gives nothing; a straddling read is cut.
    EXPECT_TRUE(Read(refs, d, one->File, one->File.FileInfo.aSize, 10).empty());
    EXPECT_EQ(Read(refs, d, one->File, one->File.FileInfo.aSize - 4, 10).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Geometries, ReFSVolumes,
                         ::testing::Values(TGeometry{512, 8, 6000}, TGeometry{4096, 1, 6000},
                                           TGeometry{512, 128, 1200}, TGeometry{512, 8, 6000, true},
                                           TGeometry{512, 128, 1200, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.Bps) + "x" + std::to_string(info.param.Spc) +
                                    (info.param.WindowsKeys ? "WindowsKeys" : "");
                         });

// The copies that stand in for damaged metadata.
TEST(ReFSVolumeFaults, CopiesStandInForADamagedHeaderSuperblockAndCheckpoint)
{
    struct TCase {
        const char* Name;
        bool Header, Super, Check;
    };
    for (const TCase c : {TCase{"header", true, false, false}, TCase{"superblock", false, true, false},
                          TCase{"checkpoint", false, false, true}, TCase{"all", true, true, true}}) {
        SCOPED_TRACE(c.Name);
        TScratchDir dir("refs-fault");
        TBuilder b(512, 8, 6000);
        Populate(b);
        b.WipeHeader = c.Header;
        b.DamageSuperblock = c.Super;
        b.DamageCheckpoint1 = c.Check;
        const std::string path = (dir / "v.img").string();
        b.Write(path);
        TReFS refs;
        TDriveInfo d = ImageDrive(path);
        ASSERT_TRUE(refs.GetDriveInfo(&d));
        EXPECT_EQ(d.ReFSInfo.IsVolumeHeaderCopy, c.Header);
        CheckVolume(b, d, refs);
        // Later re-reads go straight to the copy and keep the flag.
        ASSERT_TRUE(refs.GetDriveInfo(&d));
        EXPECT_EQ(d.ReFSInfo.IsVolumeHeaderCopy, c.Header);
    }
}

// A refused header leaves the record as it was, so the copy is still found.
TEST(ReFSVolumeFaults, RefusedHeaderLeavesTheRecordSoTheCopyIsFound)
{
    TScratchDir dir("refs-refused");
    TBuilder b(512, 8, 6000);
    Populate(b);
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    // A header whose signature holds but whose sector count is 0.
    DiskToolsTest::PatchFile(path, 24, TBytes(8, 0));
    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    const std::int64_t sectors = d.SectorsCount;
    TBytes sector = DiskToolsTest::ReadFileBytes(path);
    sector.resize(512);
    EXPECT_FALSE(refs.GetDriveInfo(&d, sector, 0));
    EXPECT_EQ(d.SectorsCount, sectors);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    EXPECT_TRUE(d.ReFSInfo.IsVolumeHeaderCopy);
    EXPECT_EQ(ListVolume(refs, d).size(), b.Manifest.size());
}

TEST(ReFSVolumeFaults, HeaderGeometryChecks)
{
    auto header = [](std::int64_t sectors, std::int64_t bps, std::int64_t spc) {
        TBytes v(512, 0);
        std::memcpy(v.data() + 3, "ReFS\0\0\0\0", 8);
        Put(v, 24, static_cast<std::uint64_t>(sectors), 8);
        Put(v, 32, static_cast<std::uint64_t>(bps), 4);
        Put(v, 36, static_cast<std::uint64_t>(spc), 4);
        return v;
    };
    // One sector per cluster: 4 KiB clusters on a disk of 4 KiB sectors.
    EXPECT_TRUE(TReFS::IsPartition(header(1000, 4096, 1), 0));
    EXPECT_TRUE(TReFS::IsPartition(header(1000, 512, 8), 0));
    EXPECT_TRUE(TReFS::IsPartition(header(1000, 512, 128), 0));
    EXPECT_FALSE(TReFS::IsPartition(header(1000, 512, 1), 0));        // 512-byte clusters
    EXPECT_FALSE(TReFS::IsPartition(header(1000, 512, 3), 0));        // odd
    EXPECT_FALSE(TReFS::IsPartition(header(1000, 4096, 1 << 19), 0)); // clusters of 2^31 bytes
    EXPECT_FALSE(TReFS::IsPartition(header(1000, 1000, 8), 0));
    EXPECT_FALSE(TReFS::IsPartition(header(0, 512, 8), 0));
    TBytes v = header(1000, 512, 8);
    v[12] = 1;  // the five bytes at 11 must be zero
    EXPECT_FALSE(TReFS::IsPartition(v, 0));
    EXPECT_FALSE(TReFS::IsPartition(header(1000, 512, 8), 480));  // past the buffer
    // A 4 KiB-sector volume counts its sectors in its own sectors.
    TScratchDir dir("refs-4kn");
    TBuilder b(4096, 1, 6000);
    Populate(b);
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    TReFS refs;
    TDriveInfo d = ImageDrive(path, 512);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    EXPECT_EQ(d.BytesPerSector, 4096);
    EXPECT_EQ(d.SectorsCount, 6000);
}

TEST(ReFSVolumeFaults, PagesAreTheClusterOrSixteenKiB)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.ReFSInfo.SectorsPerCluster = 8;
    EXPECT_EQ(TReFS::GetPageSize(&d), 16384);
    d.ReFSInfo.SectorsPerCluster = 128;
    EXPECT_EQ(TReFS::GetPageSize(&d), 65536);
    // No page is made for a cluster size ReFS does not have.
    d.ReFSInfo.SectorsPerCluster = 1 << 22;
    TReFS::TByteDynArray buf;
    EXPECT_FALSE(TReFS::ReadPage(&d, true, buf, 1));
    EXPECT_TRUE(buf.empty());
}

// The listing's second reading thread: a taken page holds exactly what a
// plain read of those sectors gives (a page cut by the image's end keeps
// only what was there), pages passed over are dropped, a page not queued is
// declined so the caller reads it, and the thread ends with pages pending.
TEST(ReFSReadAhead, TakenPagesAreThePlainReadsInAnyOrderOfTaking)
{
    TScratchDir dir("refs-ahead");
    const std::string path = (dir / "p.img").string();
    constexpr std::int64_t kPage = 16384, kPages = 40;
    const TBytes bytes = Pattern(kPages * kPage - 1000, 3);  // the last page is cut
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    TDriveInfo d = ImageDrive(path, 512);
    d.SectorsCount = static_cast<std::int64_t>(bytes.size()) / 512 + 1;
    auto plain = [&](std::int64_t ASector) {
        TBytes b(kPage, 0);
        const std::uint32_t got = ReadSectors(&d, ASector, kPage / 512, b.data(), 512);
        b.resize(got);
        return b;
    };
    auto take = [&](TReFSPageReadAhead& AAhead, std::int64_t ASector, TBytes& ABuf) {
        std::uint64_t got = 0;
        if (!AAhead.Take(ASector, ABuf, got)) return false;
        EXPECT_EQ(ABuf.size(), static_cast<std::size_t>(kPage));
        ABuf.resize(got);
        return true;
    };
    {
        TReFSPageReadAhead ahead(d, kPage / 512);
        ASSERT_TRUE(ahead.Active());
        std::vector<std::int64_t> starts;
        for (std::int64_t i = 0; i < kPages; ++i) starts.push_back(i * 32);
        starts.push_back(5 * 32);  // a page queued twice comes twice
        ahead.Want(starts);
        TBytes buf;
        for (std::int64_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(take(ahead, i * 32, buf));
            EXPECT_EQ(buf, plain(i * 32));
        }
        EXPECT_FALSE(take(ahead, 7, buf));  // never queued: declined, the queue kept
        ASSERT_TRUE(take(ahead, 5 * 32, buf));  // 3 and 4 passed over
        EXPECT_EQ(buf, plain(5 * 32));
        EXPECT_FALSE(take(ahead, 4 * 32, buf));
        ASSERT_TRUE(take(ahead, (kPages - 1) * 32, buf));
        EXPECT_EQ(buf, plain((kPages - 1) * 32));
        EXPECT_LT(buf.size(), static_cast<std::size_t>(kPage));
        ASSERT_TRUE(take(ahead, 5 * 32, buf));
        EXPECT_EQ(buf, plain(5 * 32));
        EXPECT_EQ(ahead.Queued(), 0u);
        // Pages still queued when it goes: the thread stops and is joined.
        ahead.Want(starts);
    }
    // A drive that is no image at all reads nothing either way.
    TDriveInfo none = ImageDrive((dir / "missing.img").string(), 512);
    TReFSPageReadAhead ahead(none, kPage / 512);
    ahead.Want({0, 32});
    TBytes buf;
    std::uint64_t got = 1;
    if (ahead.Take(0, buf, got)) EXPECT_EQ(got, 0u);
}

// A listing stopped while its pages are read ahead ends at once, and the
// next listing of the same analyser gives every entry again.
TEST(ReFSReadAhead, AListingStoppedMidwayEndsAndTheNextGivesAll)
{
    TScratchDir dir("refs-ahead-stop");
    const std::string path = WriteManyLeafVolume(dir);
    TReFS refs;
    TDriveInfo d = ImageDrive(path, 512);
    const std::vector<TListed> full = ListVolume(refs, d);
    ASSERT_GT(full.size(), 5u);
    for (const std::size_t stopAt : {std::size_t{1}, std::size_t{3}}) {
        TAnalysingScope busy;
        std::size_t added = 0;
        TReFS::TEntrySink sink;
        sink.IsAdded = [](const TFileInfo&, std::int64_t) { return false; };
        sink.Add = [&](const TFileInfo&, std::int64_t) {
            if (++added == stopAt) Analysing = false;
        };
        EXPECT_TRUE(refs.AnalyseDrive(&d, 0, false, sink));
        EXPECT_EQ(added, stopAt);
    }
    const std::vector<TListed> again = ListVolume(refs, d);
    ASSERT_EQ(again.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) EXPECT_EQ(again[i].Path, full[i].Path);
}

// A caller inside a detached scope gets no readers: the listing reads
// every page itself and gives the same entries.
TEST(ReFSReadAhead, WithoutReadersTheListingIsTheSame)
{
    TScratchDir dir("refs-ahead-none");
    const std::string path = WriteManyLeafVolume(dir);
    TReFS refs;
    TDriveInfo d = ImageDrive(path, 512);
    const std::vector<TListed> full = ListVolume(refs, d);
    ASSERT_GT(full.size(), 5u);
    const auto view = TakeDetachedSectorView(path);
    ASSERT_NE(view, nullptr);
    TDetachedSectorScope scope(view.get());
    {
        TReFSPageReadAhead ahead(d, 32);
        EXPECT_FALSE(ahead.Active());
    }
    const std::vector<TListed> alone = ListVolume(refs, d);
    ASSERT_EQ(alone.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        EXPECT_EQ(alone[i].Path, full[i].Path);
        EXPECT_EQ(alone[i].File.FileInfo.aSize, full[i].File.FileInfo.aSize);
        EXPECT_EQ(alone[i].File.FileInfo.FirstClusters, full[i].File.FileInfo.FirstClusters);
    }
}

// The readers find each leaf page's rows beside reading it, and the listing
// only merges them: the entries must be the very ones the listing makes
// from the pages itself (no readers inside a detached scope), field for
// field, on a whole volume and on copies whose folder pages were damaged:
// bytes changed at random, and a key index naming one row so many times
// over that the readers leave the page to the listing.
TEST(ReFSReadAhead, RowsFoundByTheReadersMakeTheListingsOwnEntries)
{
    TScratchDir dir("refs-ahead-rows");
    TBuilder b(512, 8, 1200);
    b.RowsPerLeaf = 4;
    Populate(b);
    const std::int64_t many = b.AddFolder(TBuilder::kRoot, "many");
    for (int i = 0; i < 40; ++i)
        b.AddFile(many, "f" + std::to_string(i) + ".txt", Pattern(10 + i, 12), TStore::InRow, {}, i % 5 == 0);
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    const TBytes image = DiskToolsTest::ReadFileBytes(path);
    const std::size_t page = static_cast<std::size_t>(b.Page);
    // The folder pages (tree pages of a folder's table) by their offsets.
    std::vector<std::size_t> folderPages;
    for (std::size_t at = 0; at + page <= image.size(); at += static_cast<std::size_t>(b.Cluster))
        if (std::memcmp(image.data() + at, "MSB+", 4) == 0 && ReFSField(image.data() + at, page, 72, 8) >= 0x600)
            folderPages.push_back(at);
    ASSERT_GT(folderPages.size(), 10u);

    auto listing = [](const std::string& APath) {
        TReFS refs;
        TDriveInfo d = ImageDrive(APath, 512);
        TAnalysingScope busy;
        std::vector<TFile> files;
        TReFS::TEntrySink sink;
        sink.IsAdded = [](const TFileInfo&, std::int64_t) { return false; };
        sink.Add = [&](const TFileInfo& AInfo, std::int64_t AParent) { files.push_back(TFile{AParent, AInfo}); };
        refs.AnalyseDrive(&d, 0, false, sink);
        return files;
    };
    auto same = [](const std::vector<TFile>& a, const std::vector<TFile>& e, const std::string& ACase) {
        ASSERT_EQ(a.size(), e.size()) << ACase;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const TFileInfo &x = a[i].FileInfo, &y = e[i].FileInfo;
            SCOPED_TRACE(ACase + ": " + y.strName);
            EXPECT_EQ(a[i].ParentCluster, e[i].ParentCluster);
            EXPECT_EQ(x.strName, y.strName);
            EXPECT_EQ(x.FirstCluster, y.FirstCluster);
            EXPECT_EQ(x.FirstClusters, y.FirstClusters);
            EXPECT_EQ(x.aSize, y.aSize);
            EXPECT_TRUE(x.TimeStamp == y.TimeStamp);
            EXPECT_TRUE(x.Atributes == y.Atributes);
            EXPECT_EQ(x.blnFolder, y.blnFolder);
            EXPECT_EQ(x.blnDeleted, y.blnDeleted);
        }
    };
    auto compare = [&](const TBytes& AImage, const std::string& ACase) {
        const std::string p = (dir / "c.img").string();
        {
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(AImage.data()), static_cast<std::streamsize>(AImage.size()));
        }
        const std::vector<TFile> read = listing(p);
        const auto view = TakeDetachedSectorView(p);
        EXPECT_NE(view, nullptr);
        if (view) {
            TDetachedSectorScope scope(view.get());
            same(read, listing(p), ACase);
        }
        return read.size();
    };
    EXPECT_EQ(compare(image, "whole"), b.Manifest.size());

    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 6; ++round) {
        TBytes damaged = image;
        for (const std::size_t at : folderPages)
            for (int k = 0; k < 4; ++k)  // within the rows of a page of four
                damaged[at + 80 + next() % 1500] ^= static_cast<std::uint8_t>(1 + next() % 255);
        compare(damaged, "random bytes, round " + std::to_string(round));
    }
    // Every folder page's key index names its first row as often as the page holds.
    TBytes repeated = image;
    for (const std::size_t at : folderPages) {
        std::uint8_t* pg = repeated.data() + at;
        const std::int64_t p = 80 + ReFSField(pg, page, 80, 4);
        const std::int64_t keys = ReFSField(pg, page, p + 16, 4);
        if (p + 40 > static_cast<std::int64_t>(page) || keys <= 0 || p + keys + 4 > static_cast<std::int64_t>(page)) continue;
        const std::uint64_t first = static_cast<std::uint64_t>(ReFSField(pg, page, p + keys, 4));
        // Past the readers' bound of a sixteenth of the page's bytes in rows.
        const std::uint64_t count = std::min<std::uint64_t>((page - static_cast<std::size_t>(p + keys)) / 4, page / 16 + 64);
        for (std::uint64_t i = 0; i < count; ++i) std::memcpy(pg + p + keys + 4 * i, &first, 4);
        std::memcpy(pg + p + 20, &count, 4);
    }
    compare(repeated, "one row named many times");
}

// Readers that find rows keep nothing of a page that is no tree page but
// that: asked with rows it comes without its bytes, asked without rows it is
// declined (and read by the caller). A tree page comes whole with its rows.
TEST(ReFSReadAhead, NoTreePagesComeWithoutTheirBytes)
{
    TScratchDir dir("refs-ahead-notree");
    TBuilder b(512, 8, 6000);
    Populate(b);
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    const TBytes image = DiskToolsTest::ReadFileBytes(path);
    const std::size_t page = static_cast<std::size_t>(b.Page);
    // A folder's leaf page with rows, and the rows the listing reads from it.
    std::int64_t tree = -1;
    TReFSPageRows own;
    for (std::size_t at = 0; tree < 0 && at + page <= image.size(); at += static_cast<std::size_t>(b.Cluster)) {
        TReFS::ReadPageRows(TBytes(image.begin() + at, image.begin() + at + page), own);
        if (own.Leaf && !own.Rows.empty()) tree = static_cast<std::int64_t>(at / 512);
    }
    ASSERT_GE(tree, 0);
    const std::int64_t none = static_cast<std::int64_t>(image.size() / 512) - 64;  // zeros near the end
    TDriveInfo d = ImageDrive(path, 512);
    TReFSPageReadAhead ahead(d, static_cast<std::int64_t>(page / 512), true);
    ASSERT_TRUE(ahead.Active());
    ahead.Want({tree, none, none});
    TBytes buf;
    std::uint64_t got = 0;
    TReFSPageRows rows;
    ASSERT_TRUE(ahead.Take(tree, buf, got, &rows));
    EXPECT_EQ(got, page);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), image.begin() + tree * 512));
    EXPECT_TRUE(rows.Parsed && rows.Tree && rows.Leaf);
    EXPECT_EQ(rows.Rows.size(), own.Rows.size());
    EXPECT_EQ(rows.Names, own.Names);
    ASSERT_TRUE(ahead.Take(none, buf, got, &rows));
    EXPECT_TRUE(buf.empty());
    EXPECT_EQ(got, page);
    EXPECT_TRUE(rows.Parsed && !rows.Tree && !rows.Leaf && rows.Rows.empty());
    EXPECT_FALSE(ahead.Take(none, buf, got));
}
