// The ReiserFS analyser on small hand-made volumes: 4 KiB blocks, a
// superblock at block 16, an internal root over leaves whose items are laid
// out byte by byte, so that moved names, stale child pointers and damaged
// nodes can be made exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/DiskToolsTestSupport.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uFiles.h"
#include "fs/VolumeTestSupport.h"
#include "fs/unix/e_uReiserFS.h"

namespace {

using TBytes = std::vector<std::uint8_t>;
constexpr std::size_t kBS = 4096;
constexpr std::uint32_t kBlocks = 1024;

struct TItem {
    std::uint32_t Parent, Object, Type;  // Type: 0 stat, 1 indirect, 2 direct, 3 directory
    TBytes Body;
    std::uint16_t Count = 0;
    std::uint64_t KeyOffset = 0;  // 0: left unsaid
};

TItem At(TItem AItem, std::uint64_t AKeyOffset)
{
    AItem.KeyOffset = AKeyOffset;
    return AItem;
}

TBytes StatData(bool AFolder, std::uint64_t ASize)
{
    TBytes s(44, 0);
    const std::uint16_t mode = AFolder ? 040755 : 0100644;
    std::memcpy(&s[0], &mode, 2);
    std::memcpy(&s[8], &ASize, 8);
    const std::uint32_t t = 1700000000;
    std::memcpy(&s[28], &t, 4);
    return s;
}

TItem Directory(std::uint32_t AParent, std::uint32_t AObject, const std::vector<std::pair<std::string, std::uint32_t>>& AEntries)
{
    TItem it{AParent, AObject, 3, {}, static_cast<std::uint16_t>(AEntries.size())};
    std::size_t names = 0;
    for (const auto& e : AEntries) names += e.first.size();
    it.Body.assign(16 * AEntries.size() + names, 0);
    std::size_t end = it.Body.size();
    for (std::size_t i = 0; i < AEntries.size(); ++i) {
        const std::string& n = AEntries[i].first;
        end -= n.size();
        std::memcpy(&it.Body[end], n.data(), n.size());
        std::memcpy(&it.Body[16 * i + 4], &AObject, 4);
        std::memcpy(&it.Body[16 * i + 8], &AEntries[i].second, 4);
        const std::uint16_t at = static_cast<std::uint16_t>(end);
        std::memcpy(&it.Body[16 * i + 12], &at, 2);
    }
    return it;
}

TItem Indirect(std::uint32_t AParent, std::uint32_t AObject, const std::vector<std::uint32_t>& ABlocks)
{
    TItem it{AParent, AObject, 1, TBytes(ABlocks.size() * 4, 0)};
    std::memcpy(it.Body.data(), ABlocks.data(), it.Body.size());
    return it;
}

TItem Direct(std::uint32_t AParent, std::uint32_t AObject, const std::string& AText)
{
    return TItem{AParent, AObject, 2, TBytes(AText.begin(), AText.end())};
}

struct TReiserImage {
    TBytes Bytes = TBytes(kBlocks * kBS, 0);

    std::uint8_t* Block(std::uint32_t b) { return Bytes.data() + std::size_t{b} * kBS; }
    template <typename T>
    void Put(std::uint8_t* at, T v) { std::memcpy(at, &v, sizeof v); }

    TReiserImage(std::uint32_t ARoot, std::uint16_t AHeight)
    {
        std::uint8_t* s = Block(16);
        Put<std::uint32_t>(s + 0, kBlocks);
        Put<std::uint32_t>(s + 8, ARoot);
        Put<std::uint16_t>(s + 44, kBS);
        std::memcpy(s + 52, "ReIsEr2Fs", 9);
        Put<std::uint16_t>(s + 68, AHeight);
        Put<std::uint16_t>(s + 70, 1);
        Put<std::uint16_t>(s + 72, 2);
    }
    void Leaf(std::uint32_t b, const std::vector<TItem>& AItems)
    {
        std::uint8_t* n = Block(b);
        Put<std::uint16_t>(n + 0, 1);
        Put<std::uint16_t>(n + 2, static_cast<std::uint16_t>(AItems.size()));
        std::size_t end = kBS;
        for (std::size_t i = 0; i < AItems.size(); ++i) {
            const TItem& it = AItems[i];
            end -= it.Body.size();
            std::memcpy(n + end, it.Body.data(), it.Body.size());
            std::uint8_t* h = n + 24 + 24 * i;
            Put<std::uint32_t>(h + 0, it.Parent);
            Put<std::uint32_t>(h + 4, it.Object);
            Put<std::uint64_t>(h + 8, it.KeyOffset | std::uint64_t{it.Type} << 60);
            Put<std::uint16_t>(h + 16, it.Count);
            Put<std::uint16_t>(h + 18, static_cast<std::uint16_t>(it.Body.size()));
            Put<std::uint16_t>(h + 20, static_cast<std::uint16_t>(end));
            Put<std::uint16_t>(h + 22, 1);
        }
        Put<std::uint16_t>(n + 4, static_cast<std::uint16_t>(end - 24 - 24 * AItems.size()));
    }
    // An internal node of ALevel: ACount keys, then APointers (ACount + 1
    // children, and any stale ones after them).
    void Internal(std::uint32_t b, std::uint16_t ALevel, std::uint16_t ACount, const std::vector<std::uint32_t>& APointers)
    {
        std::uint8_t* n = Block(b);
        Put<std::uint16_t>(n + 0, ALevel);
        Put<std::uint16_t>(n + 2, ACount);
        for (std::size_t i = 0; i < APointers.size(); ++i) Put<std::uint32_t>(n + 24 + 16 * ACount + 8 * i, APointers[i]);
    }
    std::string Write(const std::string& AName)
    {
        const std::string path = DiskToolsTest::Scratch("reiserfs-" + AName) + "/v.img";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
        return path;
    }
};

struct TListing {
    TDriveInfo Drive;
    std::vector<VolumeTest::TListed> Files;
};

TListing List(TReiserImage& v, const std::string& AName, bool ARootOnly = false)
{
    TListing l{VolumeTest::ImageDrive(v.Write(AName), TFileSystem::fsReiserFS, 0, 512), {}};
    VolumeTest::TAnalysingScope busy;
    TReiserFS analyser;
    TFileArray files;
    analyser.GetFiles(&l.Drive, files, ARootOnly, nullptr);
    l.Files = VolumeTest::WithPaths(files);
    return l;
}

std::string Read(TDriveInfo& d, const TFile& f, std::int64_t AStart = 0, std::int64_t ASize = 1 << 20)
{
    TReiserFS analyser;
    TFileData data;
    TFileReadContext context;
    analyser.GetFileData(&d, data, f, AStart, ASize, 0, &context);
    return std::string(data.begin(), data.end());
}

// Root (2) names a.txt (10, a tail), big (11, one block and a tail) and
// D (12); D names sub (13). Leaves 21 and 22 under the root node 20.
TReiserImage Sample()
{
    TReiserImage v(20, 2);
    v.Leaf(21, {TItem{1, 2, 0, StatData(true, 96)},
                Directory(1, 2, {{".", 2}, {"..", 1}, {"a.txt", 10}, {"big", 11}, {"D", 12}}),
                TItem{2, 10, 0, StatData(false, 5)}, Direct(2, 10, "hello")});
    v.Leaf(22, {TItem{2, 11, 0, StatData(false, kBS + 3)}, Indirect(2, 11, {40}), Direct(2, 11, "xyz"),
                TItem{2, 12, 0, StatData(true, 60)}, Directory(2, 12, {{"sub", 13}}),
                TItem{12, 13, 0, StatData(false, 0)}});
    std::memset(v.Block(40), 'B', kBS);
    v.Internal(20, 2, 1, {21, 22});
    return v;
}

}  // namespace

TEST(ReiserFS, ListsNamesSizesAndReadsTailsAndBlocks)
{
    TReiserImage v = Sample();
    TListing l = List(v, "sample");
    ASSERT_EQ(l.Files.size(), 4u);
    const auto* a = VolumeTest::Find(l.Files, "a.txt");
    const auto* big = VolumeTest::Find(l.Files, "big");
    ASSERT_TRUE(a && big && VolumeTest::Find(l.Files, "D") && VolumeTest::Find(l.Files, "D/sub"));
    EXPECT_FALSE(a->File.FileInfo.blnFolder);
    EXPECT_EQ(big->File.FileInfo.aSize, std::int64_t(kBS + 3));
    EXPECT_EQ(Read(l.Drive, a->File), "hello");
    EXPECT_EQ(Read(l.Drive, a->File, 2), "llo");
    EXPECT_EQ(Read(l.Drive, big->File), std::string(kBS, 'B') + "xyz");
    EXPECT_EQ(Read(l.Drive, big->File, kBS + 1), "yz");
    EXPECT_EQ(Read(l.Drive, big->File, 10, 5), "BBBBB");

    TReiserFS analyser;
    TFileFragments fr;
    analyser.GetFileFragments(&l.Drive, big->File, fr);
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].FirstSectorInDrive, 40 * 8);
    EXPECT_EQ(fr[0].SectorCount, 8);  // the tail is not a fragment
    EXPECT_EQ(analyser.GetSizeOnDisk(&l.Drive, big->File), std::int64_t(kBS));
    EXPECT_EQ(analyser.GetSizeOnDisk(&l.Drive, a->File), 5);
    fr.clear();
    analyser.GetFileFragments(&l.Drive, a->File, fr);
    EXPECT_TRUE(fr.empty());

    l = List(v, "sample-root", true);
    // The root node's first subtree only: leaf 21 holds a.txt's items.
    ASSERT_EQ(l.Files.size(), 1u);
    EXPECT_EQ(l.Files[0].Path, "a.txt");
}

TEST(ReiserFS, FragmentsOfHolesAndRuns)
{
    TReiserImage v(20, 2);
    v.Leaf(21, {Directory(1, 2, {{"f", 10}}), TItem{2, 10, 0, StatData(false, 5 * kBS)},
                Indirect(2, 10, {500, 501, 0, 0, 900})});
    v.Internal(20, 2, 0, {21});
    TListing l = List(v, "holes");
    const auto* f = VolumeTest::Find(l.Files, "f");
    ASSERT_TRUE(f);
    TReiserFS analyser;
    TFileFragments fr;
    analyser.GetFileFragments(&l.Drive, f->File, fr);
    ASSERT_EQ(fr.size(), 3u);
    EXPECT_EQ(fr[0].FirstSectorInDrive, 4000);
    EXPECT_EQ(fr[0].FirstSectorInFile, 0);
    EXPECT_EQ(fr[0].SectorCount, 16);
    EXPECT_EQ(fr[1].FirstSectorInDrive, -1);
    EXPECT_EQ(fr[1].FirstSectorInFile, 16);
    EXPECT_EQ(fr[1].SectorCount, 16);
    EXPECT_EQ(fr[2].FirstSectorInDrive, 7200);
    EXPECT_EQ(fr[2].FirstSectorInFile, 32);
    EXPECT_EQ(fr[2].SectorCount, 8);
    EXPECT_EQ(analyser.GetSizeOnDisk(&l.Drive, f->File), 3 * std::int64_t(kBS));
    const std::string data = Read(l.Drive, f->File);
    EXPECT_EQ(data.size(), 5 * kBS);
    EXPECT_EQ(data.substr(2 * kBS, kBS), std::string(kBS, '\0'));  // a hole reads as zeros
}

// A moved file keeps its key, so its items sort before the directory item
// that names it now: it is still a live file.
TEST(ReiserFS, NameAfterItsObjectIsLive)
{
    TReiserImage v(20, 2);
    v.Leaf(21, {Directory(1, 2, {{"D", 12}}), TItem{2, 12, 0, StatData(true, 60)}, Directory(2, 12, {{"E", 14}})});
    v.Leaf(22, {TItem{12, 13, 0, StatData(false, 3)}, Direct(12, 13, "abc"), TItem{12, 14, 0, StatData(true, 60)},
                Directory(12, 14, {{"f", 13}})});
    v.Internal(20, 2, 1, {21, 22});
    TListing l = List(v, "moved");
    const auto* f = VolumeTest::Find(l.Files, "D/E/f");
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->File.FileInfo.blnDeleted);
    EXPECT_EQ(Read(l.Drive, f->File), "abc");
}

// A leaf that holds only a file's later items (a journal copy whose
// earlier leaves are gone) gives its bytes at their key's place, holes
// before; a key offset past what the volume could hold puts no holes.
TEST(ReiserFS, LaterItemsKeepTheirPlace)
{
    TReiserImage v(20, 2);
    v.Leaf(21, {Directory(1, 2, {{"late", 10}, {"half", 11}, {"wild", 12}}),
                TItem{2, 10, 0, StatData(false, 3 * kBS + 5)}, At(Indirect(2, 10, {40}), 2 * kBS + 1),
                At(Direct(2, 10, "tail!"), 3 * kBS + 1), TItem{2, 11, 0, StatData(false, 1013)},
                At(Direct(2, 11, "rest"), 1009), TItem{2, 12, 0, StatData(false, 4)},
                At(Direct(2, 12, "wild"), std::uint64_t{1} << 40)});
    std::memset(v.Block(40), 'B', kBS);
    v.Internal(20, 2, 0, {21});
    TListing l = List(v, "later");
    const auto* late = VolumeTest::Find(l.Files, "late");
    const auto* half = VolumeTest::Find(l.Files, "half");
    const auto* wild = VolumeTest::Find(l.Files, "wild");
    ASSERT_TRUE(late && half && wild);
    EXPECT_EQ(Read(l.Drive, late->File), std::string(2 * kBS, '\0') + std::string(kBS, 'B') + "tail!");
    EXPECT_EQ(Read(l.Drive, half->File), std::string(1008, '\0') + "rest");
    EXPECT_EQ(Read(l.Drive, wild->File), "wild");
    TReiserFS analyser;
    TFileFragments fr;
    analyser.GetFileFragments(&l.Drive, late->File, fr);
    ASSERT_EQ(fr.size(), 2u);
    EXPECT_EQ(fr[0].FirstSectorInDrive, -1);
    EXPECT_EQ(fr[0].SectorCount, 16);
    EXPECT_EQ(fr[1].FirstSectorInDrive, 40 * 8);
    EXPECT_EQ(fr[1].FirstSectorInFile, 16);
    EXPECT_EQ(analyser.GetSizeOnDisk(&l.Drive, late->File), std::int64_t(kBS));

    // Without stat data the size comes from the data, holes included.
    TFileInfo bare = late->File.FileInfo;
    bare.aSize = 0;
    TReiserFS::SetSizeFromData(&l.Drive, bare);
    EXPECT_EQ(bare.aSize, std::int64_t(3 * kBS + 5));
}

// In deleted mode a nameless-kind entry (no stat data: a folder of size 0)
// named with an extension of 1 to 4 characters, its dot counted, is a file.
TEST(ReiserFS, DeletedEntryNamedLikeAFileIsAFile)
{
    struct TCase {
        const char* Name;
        bool Folder;
    };
    for (const TCase c : {TCase{"notes.txt", false}, TCase{"x.c", false}, TCase{"file.", false},
                          TCase{".abc", false}, TCase{"page.html", true}, TCase{"README", true}}) {
        TReiserFS::TAnalysedNames names;
        names.Add({2, 10, c.Name});
        TFile f;
        TFiles::ClearInfo(f.FileInfo, -1);
        f.FileInfo.FirstCluster = 10;
        ASSERT_TRUE(TReiserFS::NamePendingFile(names, f, true, nullptr));
        EXPECT_EQ(f.FileInfo.blnFolder, c.Folder) << c.Name;
        EXPECT_TRUE(f.FileInfo.blnDeleted);
        EXPECT_EQ(f.ParentCluster, FileMarkers::Root);
    }
}

// Damaged trees end and keep what they found: pointers past the item count
// + 1 children (a freed leaf), a child naming its own node, a node of level
// 40, an item whose location runs past its block, a directory item whose
// entry count runs past its length.
TEST(ReiserFS, DamagedNodesKeepWhatWasFound)
{
    TReiserImage v(20, 3);
    v.Leaf(21, {Directory(1, 2, {{"keep", 10}, {"ghost", 11}, {"deep", 12}})});
    v.Leaf(22, {TItem{2, 10, 0, StatData(false, 4)}, Direct(2, 10, "safe")});
    v.Leaf(23, {TItem{2, 11, 0, StatData(false, 5)}, Direct(2, 11, "stale")});
    v.Leaf(24, {TItem{2, 12, 0, StatData(false, 1)}});
    v.Internal(25, 40, 1, {24, 24});
    v.Internal(26, 2, 1, {26, 22});  // its first child is itself
    v.Internal(20, 3, 2, {21, 26, 25, 23});  // 23 is past the 3 children
    TListing l = List(v, "damaged");
    EXPECT_TRUE(VolumeTest::Find(l.Files, "keep"));
    EXPECT_FALSE(VolumeTest::Find(l.Files, "ghost"));
    EXPECT_FALSE(VolumeTest::Find(l.Files, "deep"));

    // An item past its block, a directory's count past its item.
    TReiserImage w(21, 1);
    TItem dir = Directory(1, 2, {{"one", 10}, {"two", 11}});
    dir.Count = 60000;
    w.Leaf(21, {dir, TItem{2, 10, 0, StatData(false, 4)}, Direct(2, 10, "safe"), TItem{2, 11, 0, StatData(false, 4)},
                Direct(2, 11, "lost")});
    std::uint8_t* last = w.Block(21) + 24 + 24 * 4;
    const std::uint16_t past = kBS - 2;
    std::memcpy(last + 20, &past, 2);
    l = List(w, "items");
    const auto* one = VolumeTest::Find(l.Files, "one");
    const auto* two = VolumeTest::Find(l.Files, "two");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(Read(l.Drive, one->File), "safe");
    EXPECT_EQ(Read(l.Drive, two->File), "");
}

TEST(ReiserFS, RecognitionAndPlacement)
{
    // Version 0 (3.5 format) and bitmap count 0 (a volume of more than
    // 65 535 bitmaps) are recognised; block count, block size and tree
    // height stay required, the block size a power of two.
    struct TCase {
        std::uint16_t Version, Bitmaps, Height, BlockSize;
        bool Want;
    };
    for (const TCase c : {TCase{0, 2, 2, 4096, true}, TCase{2, 0, 2, 4096, true}, TCase{2, 1, 0, 4096, false},
                          TCase{2, 1, 2, 0, false}, TCase{2, 1, 2, 3000, false}, TCase{2, 1, 2, 256, false}}) {
        TBytes s(512, 0);
        const std::uint32_t blocks = 1000;
        std::memcpy(&s[0], &blocks, 4);
        std::memcpy(&s[44], &c.BlockSize, 2);
        std::memcpy(&s[52], "ReIsErFs", 8);
        std::memcpy(&s[68], &c.Height, 2);
        std::memcpy(&s[70], &c.Bitmaps, 2);
        std::memcpy(&s[72], &c.Version, 2);
        EXPECT_EQ(TReiserFS::IsPartition(s, 0), c.Want) << c.Version << " " << c.Bitmaps << " " << c.BlockSize;
    }

    // A primary superblock at sector 1128 places the volume at 1000; a
    // volume's journal area ends at its last sector boundary.
    TReiserImage v(20, 2);
    const std::string path = v.Write("placement");
    TDriveInfo parent = VolumeTest::ImageDrive(path, TFileSystem::fsUnknown, 0, 512);
    TDriveInfo d = parent;
    d.ReiserFSInfo.BlockSize = 4096;
    d.ReiserFSInfo.JournalBlock = 0;
    ASSERT_TRUE(TReiserFS::GetFirstSectorFromSuperBlock(&parent, &d, 1128));
    EXPECT_EQ(d.FirstSector, 1000);
    EXPECT_FALSE(TReiserFS::GetFirstSectorFromSuperBlock(&parent, &d, 100));  // before the drive's start

    d.FirstSector = 0;
    d.ReiserFSInfo.JournalBlock = 18;
    d.ReiserFSInfo.JournalSize = 8192;
    const std::int64_t end = (18 + 8192) * 8;
    EXPECT_TRUE(TReiserFS::IsSuperBlockCopy(&d, end));
    EXPECT_FALSE(TReiserFS::IsSuperBlockCopy(&d, end + 1));
    EXPECT_FALSE(TReiserFS::IsSuperBlockCopy(&d, 18 * 8 - 1));
}
