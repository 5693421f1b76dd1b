// The ReFS analyser's rows, trees, extents and merging on small hand-made
// pages and builder volumes (layouts only, see ReFSBuilder.h), and hostile
// input: pages pointing to themselves, offsets and sizes past the page,
// rows of size 0, overflowing extents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ReFSBuilder.h"
#include "ReFSTestSupport.h"
#include "core/e_uBuffer.h"

using namespace ReFSTest;

namespace {

TBytes KeyRow(std::uint32_t key, std::size_t valueSize = 8)
{
    TBytes k(8, 0);
    Put(k, 0, key, 4);
    return MakeRow(k, TBytes(valueSize, 0x5A));
}

TReFS::TAnalysedValues Values(const TBytes& node, std::int64_t fixed = -1)
{
    TReFS::TIndexHeader h;
    TReFS::ReadIndexHeader(node, 0, h);
    TReFS::TAnalysedValues v;
    TReFS::GetPageValues(node, 0, fixed, v, h);
    return v;
}

// A page image of single pages at their blocks (4 KiB clusters, 16 KiB pages).
struct TPageImage {
    TScratchDir Dir{"refs-pages"};
    std::string Path = (Dir / "p.img").string();
    std::map<std::int64_t, TBytes> Pages;
    TDriveInfo Drive()
    {
        const int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_EQ(::ftruncate(fd, 4096 * 4096), 0);
        for (const auto& [b, p] : Pages) EXPECT_EQ(::pwrite(fd, p.data(), p.size(), b * 4096), (ssize_t)p.size());
        ::close(fd);
        TDriveInfo d = ImageDrive(Path);
        d.ReFSInfo.SectorsPerCluster = 8;
        return d;
    }
    static TBytes Page(std::int64_t table, const TBytes& node)
    {
        TBytes p(16384, 0);
        std::memcpy(p.data(), "MSB+", 4);
        Put(p, 72, static_cast<std::uint64_t>(table), 8);
        Put(p, 80, 0x28, 4);
        EXPECT_LE(node.size() + 120, p.size());
        std::copy(node.begin(), node.begin() + std::min(node.size(), p.size() - 120), p.begin() + 120);
        return p;
    }
};

}  // namespace

TEST(ReFSRows, UnlistedRowsInFreeSpaceAreDeleted)
{
    const TBytes node = MakeNode({KeyRow(1), KeyRow(2), KeyRow(3)}, 0, {KeyRow(4)});
    const auto v = Values(node);
    ASSERT_EQ(v.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(v[i].Deleted);
    EXPECT_TRUE(v[3].Deleted);
    EXPECT_EQ(BufferToInt64(v[3].Data, true, 0x10, 4), 4);

    // Free space that starts with a zero size holds no rows.
    TBytes gap = MakeNode({KeyRow(1)}, 0, {TBytes(8, 0), KeyRow(5)});
    EXPECT_EQ(Values(gap).size(), 1u);
}

TEST(ReFSRows, HostileNodesGiveWhatFitsAndNeverReadPastThePage)
{
    const TBytes good = MakeNode({KeyRow(1), KeyRow(2)}, 0);
    struct TCase {
        const char* Name;
        std::size_t At;
        std::uint64_t Value;
        int Size;
    };
    for (const TCase c : {TCase{"key index past the page", 16, 0xFFFFFF, 4},
                          TCase{"huge key count", 20, 0xFFFFFFFF, 4},
                          TCase{"data start past the page", 0, 0x7FFFFFFF, 4},
                          TCase{"row size 0", 0x28, 0, 4},
                          TCase{"row past the page", 0x28, 0xFFFFFF, 4},
                          TCase{"key offset past the page", 0x28 + 4, 0xFFFF, 2}}) {
        SCOPED_TRACE(c.Name);
        TBytes bad = good;
        Put(bad, c.At, c.Value, c.Size);
        const auto v = Values(bad);
        EXPECT_LE(v.size(), 3u);
        for (const auto& r : v) EXPECT_LE(r.Data.size(), bad.size());
    }
    // Key-index entries that point past the buffer.
    TBytes bad = good;
    Put(bad, BufferToInt64(bad, true, 16, 4), 0xFFF0, 4);
    const auto v = Values(bad);
    ASSERT_EQ(v.size(), 2u);  // the first row, and the second read back from what is now free space
    EXPECT_TRUE(v[1].Deleted);
}

TEST(ReFSRows, TreesThatPointToThemselvesOrRepeatPagesEndQuickly)
{
    TPageImage img;
    // A level-2 page whose child is itself, and a level-1 page naming itself.
    TBytes self = TBuilder::ChildRow(50);
    img.Pages[50] = TPageImage::Page(0x700, MakeNode({self, self}, 2));
    img.Pages[60] = TPageImage::Page(0x700, MakeNode({TBuilder::ChildRow(60)}, 1));
    // A ladder of inner pages, each with 250 rows naming the next: without a
    // guard 250^4 leaves.
    for (std::int64_t level = 5; level >= 2; --level) {
        const std::int64_t b = 100 + 4 * (5 - level);
        std::vector<TBytes> rows(250, TBuilder::ChildRow(b + 4));
        img.Pages[b] = TPageImage::Page(0x700, MakeNode(rows, static_cast<std::uint8_t>(level)));
    }
    img.Pages[116] = TPageImage::Page(0x700, MakeNode({KeyRow(0x10030)}, 0));
    TDriveInfo d = img.Drive();
    const auto start = std::chrono::steady_clock::now();
    TReFS::TPointers leaves;
    TReFS::CollectLeafPages(&d, true, 255, leaves, false, 50);
    EXPECT_TRUE(leaves.empty());
    leaves.clear();
    TReFS::CollectLeafPages(&d, true, 255, leaves, false, 60);
    EXPECT_EQ(leaves.size(), 1u);  // itself, as a leaf pointer (not a leaf when read)
    leaves.clear();
    TReFS::CollectLeafPages(&d, true, 255, leaves, false, 100);
    EXPECT_LE(leaves.size(), 250u);
    TReFS refs;
    TAnalysingScope busy;
    TFileArray files;
    EXPECT_FALSE(refs.ListDirectoryTree(&d, true, files, false, 60));
    refs.ListDirectoryTree(&d, true, files, false, 100);
    EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(5));
}

TEST(ReFSRows, ExtentsKeepOrderAndTakeOnlyPlausibleDeletedRows)
{
    // A live extent, then deleted rows with file offsets 24 (not a multiple of
    // 16: ignored), 32 (used) and a count of 0 (ignored).
    const TBytes node = MakeNode({ExtentRow({0, 100, 2})}, 0,
                                 {ExtentRow({24, 200, 1}), ExtentRow({32, 300, 1}), ExtentRow({48, 400, 0})});
    TBytes row(0x40, 0);
    row.insert(row.end(), node.begin(), node.end());
    TReFS::TExtents e;
    TReFS::GetStreamExtents(nullptr, row, e, 0x40);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].FileOffset, 0u);
    EXPECT_EQ(e[1].FileOffset, 32u);
    EXPECT_EQ(e[1].Block, 300);

    // Same file offset, or one inside the extent before it: dropped.
    TReFS::AddExtent({0, 5, 1}, e);
    TReFS::AddExtent({1, 5, 1}, e);
    TReFS::AddExtent({10, 5, 4}, e);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].FileOffset, 10u);
    // Overflowing counts do not wrap.
    TReFS::AddExtent({0xFFFFFFF0u, 7, 0xFFFFFFFFu}, e);
    TReFS::AddExtent({0xFFFFFFF8u, 7, 1}, e);
    EXPECT_EQ(e.size(), 4u);
}

TEST(ReFSRows, HostileExtentsReadNothingOutsideTheVolume)
{
    TScratchDir dir("refs-extents");
    TBuilder b(512, 8, 6000);
    b.AddFile(TBuilder::kRoot, "a.bin", TBytes(10000, 1), TStore::Extents);
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    auto list = ListVolume(refs, d);
    ASSERT_EQ(list.size(), 1u);
    TFile f = list[0].File;
    // A file claiming a huge size reads only what its extents hold.
    f.FileInfo.aSize = INT64_MAX;
    TBytes out;
    refs.GetFileData(&d, out, f, 0, 1 << 20, -1, 0);
    EXPECT_EQ(out.size(), 3u * 4096u);
    refs.GetFileData(&d, out, f, INT64_MAX - 10, 100, -1, 0);
    EXPECT_TRUE(out.empty());
    refs.GetFileData(&d, out, f, -5, 100, -1, 0);
    EXPECT_TRUE(out.empty());
    refs.GetFileData(&d, out, f, 0, 100, 1000, 0);  // no such stream
    EXPECT_TRUE(out.empty());
    // Another file's number on the same page: no streams, nothing read.
    f.FileInfo.FirstCluster += 1;
    refs.GetFileData(&d, out, f, 0, 100, -1, 0);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(refs.GetSizeOnDisk(&d, f), 0);
}

TEST(ReFSRows, MergingAndParentsDecideWhatIsLiveOrDeleted)
{
    TScratchDir dir("refs-merge");
    TBuilder b(512, 8, 6000);
    b.RowsPerLeaf = 2;
    const std::int64_t a = b.AddFolder(TBuilder::kRoot, "a");
    // The same file live in one leaf and deleted in the free space of another.
    b.AddFile(a, "twice.txt", TBytes(100, 1), TStore::InRow);
    b.AddFile(a, "x1", TBytes(1, 1), TStore::InRow);
    b.AddFile(a, "x2", TBytes(1, 1), TStore::InRow);
    b.AddFile(a, "twice.txt", TBytes(100, 1), TStore::InRow, {}, true);
    // A folder whose link is deleted: it and its live files are deleted.
    const std::int64_t gone = b.AddFolder(TBuilder::kRoot, "gone");
    b.DeletedLinks.push_back(gone);
    b.AddFile(gone, "inside.txt", TBytes(5, 2), TStore::InRow);
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    const auto list = ListVolume(refs, d);
    std::map<std::string, std::pair<int, bool>> seen;  // path -> count, deleted
    for (const auto& l : list) {
        auto& s = seen[l.Path];
        ++s.first;
        s.second = l.File.FileInfo.blnDeleted;
    }
    EXPECT_EQ(seen["a/twice.txt"], std::make_pair(1, false));
    EXPECT_EQ(seen["gone"], std::make_pair(1, true));
    EXPECT_EQ(seen["gone/inside.txt"], std::make_pair(1, true));
    // A folder with its descriptor and its link is one entry, with the descriptor's page.
    ASSERT_EQ(seen["a"].first, 1);
    for (const auto& l : list)
        if (l.Path == "a") EXPECT_EQ(l.File.FileInfo.FirstClusters.size(), 1u);
}

// A folder link as Windows writes it holds its times and flags in its
// value (0x10 created, 0x18 modified, 0x28 accessed, flags at 0x20); a row
// long enough holds them at twice its value offset (the older layout).
TEST(ReFSRows, FolderLinkTimesFromTheValueOrAtTwiceItsOffset)
{
    const std::uint64_t created = 134118746450000000ULL, modified = created + 1000000, accessed = created + 3000000;
    TBytes key(4, 0);
    Put(key, 0, 0x20030, 4);
    const TBytes name = Utf16("sub");
    key.insert(key.end(), name.begin(), name.end());
    TBytes value(0x30, 0);
    Put(value, 8, 0x701, 8);
    Put(value, 0x10, created, 8);
    Put(value, 0x18, modified, 8);
    Put(value, 0x20, 0x2, 4);  // hidden
    Put(value, 0x28, accessed, 8);
    const TBytes windows = MakeRow(key, value);
    // The same fields at twice the value offset, in a row made long enough.
    TBytes older = MakeRow(key, TBytes(value.begin(), value.begin() + 0x10));
    const std::size_t base = 2 * BufferToInt64(older, true, 10, 2);
    older.resize(Align8(base + 0x30), 0);
    Put(older, 0, older.size(), 4);
    std::copy(value.begin() + 0x10, value.end(), older.begin() + base + 0x10);
    for (const TBytes& row : {windows, older}) {
        TPageImage img;
        img.Pages[40] = TPageImage::Page(0x600, MakeNode({row}, 0));
        TDriveInfo d = img.Drive();
        TReFS refs;
        TAnalysingScope busy;
        TFileArray files;
        ASSERT_TRUE(refs.ListDirectoryTree(&d, true, files, false, 40));
        ASSERT_EQ(files.size(), 1u);
        const TFileInfo& f = files[0].FileInfo;
        EXPECT_EQ(f.strName, "sub");
        EXPECT_EQ(f.FirstCluster, 0x701);
        EXPECT_EQ(f.TimeStamp.dtCreated, ShownTime(created));
        EXPECT_EQ(f.TimeStamp.dtModified, ShownTime(modified));
        EXPECT_EQ(f.TimeStamp.dtAccessed, ShownTime(accessed));
        EXPECT_TRUE(f.Atributes.blnHidden);
    }
}

TEST(ReFSRows, SweepStopsAfter1024EmptyPositionsAndRootOnlyListing)
{
    for (const std::int64_t gap : {std::int64_t{10}, std::int64_t{1100}}) {
        SCOPED_TRACE(gap);
        TScratchDir dir("refs-sweep");
        TBuilder b(512, 8, 16000);
        const std::int64_t a = b.AddFolder(TBuilder::kRoot, "a");
        b.AddFile(a, "f", TBytes(3, 1), TStore::InRow);
        b.AddFile(TBuilder::kRoot, "r", TBytes(3, 1), TStore::InRow);
        b.StaleGapPages = gap;
        b.AddStaleFolder("stale", "old.txt", TBytes(10, 3));
        const std::string path = (dir / "v.img").string();
        b.Write(path);
        TReFS refs;
        TDriveInfo d = ImageDrive(path);
        ASSERT_TRUE(refs.GetDriveInfo(&d));
        const auto list = ListVolume(refs, d);
        bool stale = false;
        for (const auto& l : list) stale = stale || l.Path == "stale";
        EXPECT_EQ(stale, gap < 1024);

        // The listing for the RAID check: the root's entries only, or every object's.
        TAnalysingScope busy;
        TFileArray root, all;
        refs.GetFiles(&d, root, true, nullptr);
        refs.GetFiles(&d, all, false, nullptr);
        ASSERT_EQ(root.size(), 2u);
        for (const TFile& f : root) EXPECT_EQ(f.ParentCluster, FileMarkers::Root);
        EXPECT_EQ(all.size(), 3u);
        // OnFilesGotten gets one entry at a time and can stop the listing.
        TFileArray some;
        int calls = 0;
        refs.GetFiles(&d, some, false, [&](PDriveInfo, const TFileArray& AFiles, bool& stop) {
            EXPECT_EQ(AFiles.size(), 1u);
            stop = ++calls == 2;
        });
        EXPECT_EQ(some.size(), 2u);
    }
}

TEST(ReFSRows, TimesAndAttributes)
{
    EXPECT_EQ(TReFS::ReadFileTime(0x01DD14614CEA255AULL & 0xFFFFFFFF00000000ULL), 0);
    EXPECT_EQ(TReFS::ReadFileTime(0x4CEA255AULL), 0);
    EXPECT_NE(TReFS::ReadFileTime(0x01DD14614CEA255AULL), 0);
    const TAtributes a = TReFS::ReadAttributes(0x1 | 0x2 | 0x4 | 0x20 | 0x800 | 0x4000);
    EXPECT_TRUE(a.blnReadOnly && a.blnHidden && a.blnSystem && a.blnArchive && a.blnCompressed && a.blnEncrypted);
    EXPECT_EQ(TReFS::ReadAttributes(0x10), TAtributes{});
    EXPECT_EQ(TReFS::GetAttributeTypeName(0x80), "$DATA");
    EXPECT_EQ(TReFS::GetAttributeTypeName(0x81), "");
}
