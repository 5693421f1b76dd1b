// The ReFS analyser over real bytes: fragments cut from Windows-made ReFS
// volumes (the refs-forensic and libfsrefs test data in the shared
// fixtures) decode to what their documentation says, and a hybrid image
// places the three real 3.14 pages at their own clusters so that the
// container and object tables of Windows are read through the real path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ReFSBuilder.h"
#include "ReFSTestSupport.h"
#include "core/e_uBuffer.h"
#include "core/e_uFormat.h"

using namespace ReFSTest;

namespace {

TReFS::TAnalysedValues PageRows(const std::vector<std::uint8_t>& page, TReFS::TPageHeader& header)
{
    TReFS::TIndexHeader index;
    std::int64_t p = -1;
    TReFS::TAnalysedValues rows;
    if (TReFS::ReadTreePage(page, header, index, p)) TReFS::GetPageValues(page, p, -1, rows, index);
    return rows;
}

// A drive record with Windows' geometry of the 3.14 volume (4 KiB clusters).
TDriveInfo Geometry314()
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.ReFSInfo.SectorsPerCluster = 8;
    d.SectorsCount = 125698048;
    return d;
}

TDateTime UtcTime(int y, int mo, int da, int h, int mi, int s, double fraction)
{
    TDateTime t = 0;
    EXPECT_TRUE(TryEncodeDateTime(y, mo, da, h, mi, s, 0, t));
    return t + fraction / 86400.0;
}

}  // namespace

TEST(ReFSFragments, BootSliceIsRecognisedWithItsSuperblockAndNothingListed)
{
    REFS_FRAGMENT_OR_SKIP(slice, "refs_boot_superblock.bin");
    EXPECT_TRUE(TReFS::IsPartition(slice, 0));
    TReFS refs;
    TDriveInfo d = ImageDrive(Fragment("refs_boot_superblock.bin"));
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    // The header counts 125,698,048 sectors; the volume is no larger than
    // the 256 sectors its drive (the slice) holds.
    EXPECT_EQ(d.SectorsCount, 256);
    EXPECT_EQ(d.BytesPerSector, 512);
    EXPECT_EQ(d.ReFSInfo.SectorsPerCluster, 8);
    EXPECT_EQ(d.ReFSInfo.FSMajorVersion, 3);
    EXPECT_EQ(d.ReFSInfo.FSMinorVersion, 14);
    EXPECT_FALSE(d.ReFSInfo.IsVolumeHeaderCopy);

    // The superblock at block 30 names itself and the two checkpoints.
    std::vector<std::uint8_t> page(slice.begin() + 30 * 4096, slice.end());
    page.resize(16384, 0);
    TReFS::TPageHeader h;
    ASSERT_TRUE(TReFS::ReadPageHeader(page, 0, h, "SUPB"));
    EXPECT_EQ(h.Block, 30);
    std::int64_t c1 = 0, c2 = 0;
    ASSERT_TRUE(TReFS::ReadSuperblock(page, c1, c2, 16384));
    EXPECT_EQ(c1, 157156);
    EXPECT_EQ(c2, 1885500);

    // Both checkpoints lie outside the slice: recognised with empty tables.
    for (std::int64_t p : d.ReFSInfo.Checkpoint.Pointers) EXPECT_EQ(p, 0);
    EXPECT_TRUE(d.ReFSInfo.ContainerTable.Values.empty());
    EXPECT_TRUE(d.ReFSInfo.ObjectIDTable.empty());
    EXPECT_TRUE(ListVolume(refs, d).empty());
}

TEST(ReFSFragments, ContainerPageGivesItsBandsAndTranslatesAsTheReadmeSays)
{
    REFS_FRAGMENT_OR_SKIP(page, "refs_v314_container_tree_page.bin");
    TReFS::TPageHeader h;
    const TReFS::TAnalysedValues rows = PageRows(page, h);
    EXPECT_EQ(h.TableID, 0xB);
    EXPECT_EQ(h.Block, 16384);
    std::vector<std::int64_t> live, deleted;
    for (const auto& v : rows) {
        TReFS::TRowHeader r;
        TReFS::ReadRowHeader(v.Data, 0, r);
        (v.Deleted ? deleted : live).push_back(BufferToInt64(v.Data, true, r.KeyOffset, 8));
    }
    ASSERT_EQ(live.size(), 88u);
    EXPECT_EQ(live.front(), 2);
    EXPECT_EQ(live.back(), 89);
    // Two older rows in the page's free space.
    EXPECT_EQ(deleted, (std::vector<std::int64_t>{90, 91}));

    TDriveInfo d = Geometry314();
    std::int64_t total = 0;
    bool plausible = false;
    ASSERT_TRUE(TReFS::ReadContainerPage(&d, page, total, plausible));
    const auto& t = d.ReFSInfo.ContainerTable;
    ASSERT_EQ(t.Values.size(), 88u);
    EXPECT_EQ(t.Values.front().BandID, 2);
    EXPECT_EQ(t.Values.back().BandID, 89);
    EXPECT_EQ(t.BandSize, 16384);
    EXPECT_EQ(TReFS::TranslateBlock(&d, 80384), 14848);
    EXPECT_EQ(TReFS::TranslateBlock(&d, 67588), 2052);
    // Every row's clusters in use holds all ones: no count, so no free space.
    EXPECT_FALSE(plausible);
    // A cluster of a band the table does not list stays as it is.
    EXPECT_EQ(TReFS::TranslateBlock(&d, 100), 100);
}

TEST(ReFSFragments, ObjectTablePageNamesTheRootAndVolumeObjects)
{
    REFS_FRAGMENT_OR_SKIP(page, "refs_v314_object_table_0x600.bin");
    TReFS::TPageHeader h;
    const TReFS::TAnalysedValues rows = PageRows(page, h);
    EXPECT_EQ(h.TableID, 2);
    EXPECT_EQ(h.Block, 67588);
    std::map<std::int64_t, std::int64_t> live;
    int deleted = 0;
    for (const auto& v : rows) {
        TReFS::TRowHeader r;
        TReFS::ReadRowHeader(v.Data, 0, r);
        if (v.Deleted) {
            ++deleted;
            continue;
        }
        live[BufferToInt64(v.Data, true, r.KeyOffset + 8, 8)] = BufferToInt64(v.Data, true, r.ValueOffset + 32, 8);
    }
    std::vector<std::int64_t> ids;
    for (const auto& [id, block] : live) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0x7, 0x8, 0x9, 0xA, 0xD, 0x500, 0x501, 0x520, 0x530, 0x540, 0x541, 0x600}));
    EXPECT_EQ(live[0x600], 80384);
    EXPECT_EQ(live[0x500], 79360);
    EXPECT_EQ(live[0x501], 67072);
    EXPECT_EQ(deleted, 0);
}

TEST(ReFSFragments, RootPageHoldsOnlyItsOwnDescriptor)
{
    REFS_FRAGMENT_OR_SKIP(page, "refs_v314_dir_0x600_root.bin");
    TReFS::TPageHeader h;
    const TReFS::TAnalysedValues rows = PageRows(page, h);
    EXPECT_EQ(h.TableID, 0x600);
    EXPECT_EQ(h.Block, 80384);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].Deleted);
    TReFS::TRowHeader r;
    TReFS::ReadRowHeader(rows[0].Data, 0, r);
    EXPECT_EQ(BufferToInt64(rows[0].Data, true, r.KeyOffset, 4), 0x10);
    // The four times of the descriptor's fixed data: the day of the mint.
    TReFS::TIndexRoot root;
    TReFS::ReadIndexRoot(rows[0].Data, r.ValueOffset, root);
    const TDateTime expected = UtcToLocalTime(UtcTime(2026, 7, 15, 13, 53, 22, 0.577954));
    for (int i = 0; i < 4; ++i) {
        const auto ft = static_cast<std::uint64_t>(BufferToInt64(rows[0].Data, true, r.ValueOffset + root.FixedOffset + 8 * i, 8));
        EXPECT_NEAR(TReFS::ReadFileTime(ft), expected, 1e-3 / 86400.0) << "time " << i;
    }
    // The embedded rows of Windows' root hold 0x0002 and 0x8000 at key + 8
    // and their attribute type at key + 12: the folder's streams are its
    // $INDEX_ROOT named "$I30" (read at key + 8 they would show type 2).
    TDriveInfo d = Geometry314();
    TReFS::TADSExtents streams;
    TReFS::LoadDirectoryStreams(&d, rows[0].Data, streams);
    std::vector<std::pair<std::string, std::string>> named;
    for (const auto& st : streams)
        if (!st.ADS.sType.empty()) named.emplace_back(st.ADS.sType, st.ADS.Name);
    EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{{"$INDEX_ROOT", "$I30"}}));
}

TEST(ReFSFragments, LibfsrefsHeaderSuperblocksAndCheckpoints)
{
    REFS_FRAGMENT_OR_SKIP(header, "volume_header.1");
    ASSERT_TRUE(TReFS::IsPartition(header, 0));
    TReFS refs;
    TDriveInfo d;
    ASSERT_TRUE(refs.GetDriveInfo(nullptr, header, 0));
    // The scratch check stores nothing; a drive record gets the facts.
    d.Drive = "/nonexistent-refs-test-drive";
    d.DriveKind = TDriveStringKind::dskImage;
    ASSERT_TRUE(refs.GetDriveInfo(&d, header, 0));
    EXPECT_EQ(d.ReFSInfo.FSMajorVersion, 1);
    EXPECT_EQ(d.ReFSInfo.FSMinorVersion, 2);
    EXPECT_EQ(d.BytesPerSector, 512);
    EXPECT_EQ(d.ReFSInfo.SectorsPerCluster, 128);
    EXPECT_EQ(d.SectorsCount, 1966080);

    // 1.x blocks carry no signatures: no checkpoint from them.
    const auto super1 = FragmentBytes("superblock.1");
    const auto check1 = FragmentBytes("checkpoint.1");
    ASSERT_FALSE(super1.empty());
    std::int64_t c1 = 0, c2 = 0;
    EXPECT_FALSE(TReFS::ReadSuperblock(super1, c1, c2, 16384));
    TReFSCheckpoint cp;
    EXPECT_FALSE(TReFS::ReadCheckpoint(check1, cp, 16384));

    const auto super2 = FragmentBytes("superblock.2");
    TReFS::TPageHeader h;
    ASSERT_TRUE(TReFS::ReadPageHeader(super2, 0, h, "SUPB"));
    EXPECT_EQ(h.Block, 30);
    ASSERT_TRUE(TReFS::ReadSuperblock(super2, c1, c2, 16384));
    EXPECT_EQ(c1, 5112);
    EXPECT_EQ(c2, 60980);

    const auto check2 = FragmentBytes("checkpoint.2");
    ASSERT_TRUE(TReFS::ReadPageHeader(check2, 0, h, "CHKP"));
    EXPECT_EQ(h.Block, 5112);
    EXPECT_EQ(BufferToInt64(check2, true, 0x90, 4), 13);
    cp = TReFSCheckpoint{};
    ASSERT_TRUE(TReFS::ReadCheckpoint(check2, cp, 16384));
    EXPECT_EQ(cp.Pointers[0], 78770);   // Object ID
    EXPECT_EQ(cp.Pointers[7], 84);      // Container
    EXPECT_EQ(cp.Pointers[8], 92);      // Container Copy
    EXPECT_EQ(cp.Pointers[12], 88);     // Small Allocator
}

// Header, superblock and checkpoint written from the layouts, leading to
// the three real pages at their own clusters of a 4 KiB-cluster volume.
TEST(ReFSFragments, HybridImageReadsWindowsTablesThroughTranslation)
{
    REFS_FRAGMENT_OR_SKIP(container, "refs_v314_container_tree_page.bin");
    const auto objects = FragmentBytes("refs_v314_object_table_0x600.bin");
    const auto root = FragmentBytes("refs_v314_dir_0x600_root.bin");
    ASSERT_FALSE(objects.empty());
    ASSERT_FALSE(root.empty());
    TScratchDir dir("refs-hybrid");
    const std::string path = (dir / "hybrid.img").string();
    const std::int64_t clusters = 20000;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, clusters * 4096), 0);
    auto write = [&](std::int64_t AByte, const std::vector<std::uint8_t>& b) {
        ASSERT_EQ(::pwrite(fd, b.data(), b.size(), AByte), static_cast<ssize_t>(b.size()));
    };
    TBytes vbr(512, 0);
    std::memcpy(vbr.data() + 3, "ReFS\0\0\0\0", 8);
    Put(vbr, 24, clusters * 8, 8);
    Put(vbr, 32, 512, 4);
    Put(vbr, 36, 8, 4);
    Put(vbr, 40, 3, 1);
    Put(vbr, 41, 14, 1);
    write(0, vbr);
    TBytes super(16384, 0);
    std::memcpy(super.data(), "SUPB", 4);
    Put(super, 32, 30, 8);
    Put(super, 0x70, 0xC0, 4);
    Put(super, 0xC0, 40, 8);
    write(30 * 4096, super);
    TBytes check(16384, 0);
    std::memcpy(check.data(), "CHKP", 4);
    Put(check, 32, 40, 8);
    Put(check, 0x90, 13, 4);
    for (int r = 0; r < 13; ++r) Put(check, 0x94 + 4 * r, 0x100 + 8 * r, 4);
    Put(check, 0x100 + 8 * 0, 67588, 8);  // the object table, virtual
    Put(check, 0x100 + 8 * 7, 16384, 8);  // the container table, physical
    write(40 * 4096, check);
    write(16384 * 4096, container);
    write(2052 * 4096, objects);
    write(14848 * 4096, root);
    ::close(fd);

    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    d.aFreeSize = 777;
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    EXPECT_EQ(d.ReFSInfo.Checkpoint.Pointers[0], 67588);
    EXPECT_EQ(d.ReFSInfo.ContainerTable.Values.size(), 88u);
    // Windows' rows give no plausible clusters-in-use count: free space stays unknown.
    EXPECT_EQ(d.aFreeSize, 777);
    ASSERT_EQ(d.ReFSInfo.ObjectIDTable.size(), 12u);
    std::int64_t block = 0;
    ASSERT_TRUE(TReFS::FindObject(&d, block, 0x600));
    EXPECT_EQ(block, 80384);
    EXPECT_EQ(TReFS::TranslateBlock(&d, block), 14848);

    // The object pass reaches 0x600's page at cluster 14848; its only row is
    // the root's own descriptor, so nothing is listed.
    TAnalysingScope busy;
    refs.DoBeforeAnalyse(&d);
    TFileArray files;
    refs.ListObjectTrees(&d, false, files);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(TReFS::FindOrAddBlock(refs.FAnalysedBlocks, false, 14848));
    refs.DoAfterAnalyse(&d);
    EXPECT_TRUE(ListVolume(refs, d).empty());
}
