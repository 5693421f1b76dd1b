// The XFS parsers on hand-made structures: the geometry a superblock must
// have before anything is sized by it, placement from a group's copy, the
// block and inode mappings, inode times (big-time or not), extent records
// (file offset and unwritten flag), and directory data blocks with the
// deleted names their free space keeps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <cstdint>
#include <vector>

#include "TestSupport.h"
#include "fs/unix/e_uXFS.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void Put(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize)
{
    for (int i = 0; i < ASize; ++i) b[AAt + ASize - 1 - i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

// A v5 superblock as mkfs.xfs writes it for 4 groups of 16384 4 KiB blocks.
TBytes Superblock()
{
    TBytes x(512, 0);
    x[0] = 'X', x[1] = 'F', x[2] = 'S', x[3] = 'B';
    Put(x, 4, 4096, 4);
    Put(x, 8, 65536, 8);
    Put(x, 56, 128, 8);
    Put(x, 84, 16384, 4);
    Put(x, 88, 4, 4);
    Put(x, 100, 0xB4A5, 2);
    Put(x, 102, 512, 2);
    Put(x, 104, 512, 2);
    Put(x, 106, 8, 2);
    x[120] = 12, x[121] = 9, x[122] = 9, x[123] = 3, x[124] = 14;
    return x;
}

// A v3 inode core at AAt: its mode, data-fork format, size and number.
void PutInodeCore(TBytes& AImage, std::size_t AAt, std::uint64_t AMode, std::uint8_t AFormat, std::uint64_t ASize,
                  std::uint64_t AInode)
{
    AImage[AAt] = 'I', AImage[AAt + 1] = 'N';
    Put(AImage, AAt + 2, AMode, 2);
    AImage[AAt + 4] = 3, AImage[AAt + 5] = AFormat;
    Put(AImage, AAt + 56, ASize, 8);
    Put(AImage, AAt + 152, AInode, 8);
}

// Extent record AIndex of the fork at AFork: one block at ABlock for file
// block AOffset.
void PutExtent(TBytes& AImage, std::size_t AFork, std::size_t AIndex, std::uint64_t AOffset, std::uint64_t ABlock)
{
    Put(AImage, AFork + AIndex * 16, (AOffset << 9) | (ABlock >> 43), 8);
    Put(AImage, AFork + AIndex * 16 + 8, (ABlock << 21) | 1, 8);
}

// AImage in a file of its own (removed with the object) and a drive over it,
// as the superblock at its start describes it.
struct TImageDrive {
    TImageDrive(const TBytes& AImage, const char* ATag) : Dir(ATag), Path((Dir / "xfs.img").string())
    {
        if (FILE* f = std::fopen(Path.c_str(), "wb")) {
            Written = std::fwrite(AImage.data(), 1, AImage.size(), f) == AImage.size();
            Written = std::fclose(f) == 0 && Written;
        }
        Drive.Drive = Path;
        Drive.DriveKind = TDriveStringKind::dskImage;
        Drive.BytesPerSector = 512;
        Described = Written && TXFS::GetDriveInfo(&Drive, TBytes(AImage.begin(), AImage.begin() + 512), 0);
    }
    TScratchDir Dir;
    std::string Path;
    TDriveInfo Drive;
    bool Written = false, Described = false;
};

TEST(XFS, GeometryIsCheckedBeforeUse)
{
    TDriveInfo d;
    ASSERT_TRUE(TXFS::GetDriveInfo(&d, Superblock(), 0));
    EXPECT_EQ(d.XFSInfo.InodeRelativePart, 17);
    struct TCase {
        const char* What;
        std::size_t At;
        std::uint64_t Value;
        int Size;
    } cases[] = {
        {"block size not its log", 4, 8192, 4},
        {"block size past 64 KiB", 4, 131072, 4},
        {"sector size not a power of two", 102, 768, 2},
        {"sector size 0", 102, 0, 2},
        {"inode size not a power of two", 104, 384, 2},
        {"directory blocks past 64 KiB", 192, 5, 1},
        {"groups not covering the blocks", 88, 3, 4},
        {"far more groups than blocks", 88, 40, 4},
        {"group size past its bit width", 84, 20000, 4},
        {"no groups", 88, 0, 4},
    };
    for (const TCase& c : cases) {
        TBytes x = Superblock();
        Put(x, c.At, c.Value, c.Size);
        TDriveInfo e;
        EXPECT_FALSE(TXFS::IsPartition(x, 0)) << c.What;
        EXPECT_FALSE(TXFS::GetDriveInfo(&e, x, 0)) << c.What;
    }
}

TEST(XFS, SectorsStayInTheDrivesUnit)
{
    // 4096-byte XFS sectors on a drive of 512-byte sectors.
    TBytes x = Superblock();
    Put(x, 102, 4096, 2);
    x[121] = 12;
    TDriveInfo d;
    d.BytesPerSector = 512;
    ASSERT_TRUE(TXFS::GetDriveInfo(&d, x, 0));
    EXPECT_EQ(d.BytesPerSector, 512);
    EXPECT_EQ(d.SectorsCount, 65536LL * 4096 / 512);
    EXPECT_EQ(TXFS::XFSSectorSize(x, 0), 4096);
    // Placement reads the AGF one XFS sector (8 drive sectors) after a copy.
    std::vector<std::int64_t> asked;
    const auto read = [&](std::int64_t ASector, std::int64_t) {
        asked.push_back(ASector);
        TBytes agf(512, 0);
        agf[0] = 'X', agf[1] = 'A', agf[2] = 'G', agf[3] = 'F';
        Put(agf, 8, 3, 4);
        return agf;
    };
    bool copy = false;
    ASSERT_TRUE(TXFS::PlaceFromAGF(d, 400000, 512, 4096, read, copy));
    EXPECT_EQ(asked, std::vector<std::int64_t>{400008});
    EXPECT_TRUE(copy);
    EXPECT_EQ(d.XFSInfo.SuperBlockSector, 3LL * 16384 * 4096 / 512);
}

TEST(XFS, BlockAndInodeMapping)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    ASSERT_TRUE(TXFS::GetDriveInfo(&d, Superblock(), 0));
    std::int64_t s = 0;
    ASSERT_TRUE(TXFS::BlockNumberToSectorNumber(&d, (2LL << 14) + 5, s));
    EXPECT_EQ(s, (2LL * 16384 + 5) * 8);
    EXPECT_FALSE(TXFS::BlockNumberToSectorNumber(&d, 4LL << 14, s));        // no group 4
    d.XFSInfo.AGSize = 16000;
    EXPECT_FALSE(TXFS::BlockNumberToSectorNumber(&d, 16000, s));  // past its group
    d.XFSInfo.AGSize = 16384;
    std::uint32_t g = 0;
    std::int64_t rel = 0;
    std::int32_t count = 0, offset = 0;
    ASSERT_TRUE(TXFS::InodeNumberToSectorNumber(&d, (1LL << 17) + 16 * 8 + 3, g, rel, s, count, offset));
    EXPECT_EQ(g, 1u);
    EXPECT_EQ(s, (16384LL + 16) * 8 + 3);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(TXFS::InodeNumberToSectorNumber(&d, 4LL << 17, g, rel, s, count, offset));
}

TEST(XFS, InodeTimesWithAndWithoutBigTime)
{
    TBytes b(512, 0);
    Put(b, 0, 0x494E, 2);
    Put(b, 2, 0100644, 2);
    b[4] = 3, b[5] = 2;
    Put(b, 40, 1680858909, 4);  // 2023-04-07 09:15:09 UTC
    Put(b, 44, 223000000, 4);
    Put(b, 56, 20, 8);
    Put(b, 152, 11075, 8);
    TXFS::TInodeCore c;
    std::int32_t o = 0;
    ASSERT_TRUE(TXFS::ParseInodeCore(b, o, false, c, 512));
    const double want = 1680858909.223 / 86400.0 + 25569.0;
    EXPECT_NEAR(c.dtModified, want, 1e-8);
    EXPECT_EQ(c.InodeNumber, 11075);
    EXPECT_EQ(o, 176);
    EXPECT_EQ(c.ForkSize, 512 - 176);
    // Big-time: one count of nanoseconds from 1901-12-13 20:45:52 UTC.
    Put(b, 120, 1u << 3, 8);
    Put(b, 40, (1680858909ULL + 2147483648ULL) * 1000000000ULL + 223000000ULL, 8);
    o = 0;
    ASSERT_TRUE(TXFS::ParseInodeCore(b, o, false, c, 512));
    EXPECT_NEAR(c.dtModified, want, 1e-8);
    // An attribute fork ends the data fork at forkoff × 8.
    b[82] = 15;
    o = 0;
    ASSERT_TRUE(TXFS::ParseInodeCore(b, o, false, c, 512));
    EXPECT_EQ(c.ForkSize, 120);
}

TEST(XFS, ExtentRecordsKeepTheirOffsetsAndUnwrittenFlag)
{
    const auto record = [](bool AUnwritten, std::uint64_t AOffset, std::uint64_t ABlock, std::uint64_t ACount) {
        TBytes r(16, 0);
        const std::uint64_t l0 = (std::uint64_t(AUnwritten) << 63) | (AOffset << 9) | (ABlock >> 43);
        const std::uint64_t l1 = (ABlock << 21) | ACount;
        Put(r, 0, l0, 8);
        Put(r, 8, l1, 8);
        return r;
    };
    TBytes b = record(false, 0, 1000, 4);
    const TBytes u = record(true, (1ULL << 40) + 7, (1ULL << 50) + 3, 0x1FFFFF);
    b.insert(b.end(), u.begin(), u.end());
    TXFS::TExtents e;
    TXFS::ParseExtentList(b, 0, e, 3);  // a third does not fit
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].Offset, 0);
    EXPECT_EQ(e[0].Block, 1000);
    EXPECT_FALSE(e[0].Unwritten);
    EXPECT_EQ(e[1].Offset, static_cast<std::int64_t>((1ULL << 40) + 7));
    EXPECT_EQ(e[1].Block, static_cast<std::int64_t>((1ULL << 50) + 3));
    EXPECT_EQ(e[1].Count, 0x1FFFFFu);
    EXPECT_TRUE(e[1].Unwritten);
}

// A v4 data block ("XD2D") with type bytes.
struct TBlock {
    TBytes B = TBytes(4096, 0);
    TBlock() { B[0] = 'X', B[1] = 'D', B[2] = '2', B[3] = 'D'; }
    std::size_t Entry(std::size_t AAt, std::uint64_t AInode, const std::string& AName, std::uint8_t AType = 1)
    {
        Put(B, AAt, AInode, 8);
        B[AAt + 8] = static_cast<std::uint8_t>(AName.size());
        std::copy(AName.begin(), AName.end(), B.begin() + static_cast<std::ptrdiff_t>(AAt + 9));
        B[AAt + 9 + AName.size()] = AType;
        const std::size_t size = (AName.size() + 12 + 7) / 8 * 8;
        Put(B, AAt + size - 2, AAt, 2);
        return AAt + size;
    }
    void Free(std::size_t AAt, std::size_t ALength)
    {
        Put(B, AAt, 0xFFFF, 2);
        Put(B, AAt + 2, ALength, 2);
        Put(B, AAt + ALength - 2, AAt, 2);
    }
};

TEST(XFS, DirectoryDataBlocksGiveLiveAndDeletedNames)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    ASSERT_TRUE(TXFS::GetDriveInfo(&d, Superblock(), 0));
    d.XFSInfo.FlagInodeTypeInDir = true;
    TBlock k;
    std::size_t p = k.Entry(16, 128, ".", 2);
    p = k.Entry(p, 128, "..", 2);
    const std::size_t gone = p;
    p = k.Entry(p, 0x100000085, "first.txt");   // 24 bytes
    p = k.Entry(p, 0x20086, "second.txt");       // 24 bytes
    const std::size_t live = p;
    p = k.Entry(p, 140, "kept.txt");
    k.Free(gone, live - gone);  // both deleted: a 48-byte free region
    p = k.Entry(p, 141, std::string("cut\0tail", 8));
    // A free region whose length runs past the block.
    Put(k.B, p, 0xFFFF, 2);
    Put(k.B, p + 2, 0xFFF8, 2);
    TXFS::TFileEntries entries;
    std::int64_t dot = 0;
    TXFS::ParseDirectoryBlock(&d, k.B, entries, dot);
    EXPECT_EQ(dot, 128);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].FileName, "first.txt");
    EXPECT_TRUE(entries[0].Deleted);
    EXPECT_EQ(entries[0].Inode, 0x85);  // the low half survives
    EXPECT_EQ(entries[1].FileName, "second.txt");
    EXPECT_TRUE(entries[1].Deleted);
    EXPECT_EQ(entries[1].Inode, 0x20086);
    EXPECT_EQ(entries[2].FileName, "kept.txt");
    EXPECT_FALSE(entries[2].Deleted);
    EXPECT_EQ(entries[3].FileName, "cut");
    EXPECT_TRUE(entries[3].Deleted);
}

TEST(XFS, NamesWithoutTypeBytesAreTypedByExtension)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    ASSERT_TRUE(TXFS::GetDriveInfo(&d, Superblock(), 0));
    d.XFSInfo.FlagInodeTypeInDir = false;
    TBytes sf(64, 0);
    // Short form: 6 entries, 4-byte inode numbers, parent 128. The
    // extension counts its dot: ".txt", ".ab" and a bare "." are a file's,
    // ".html" and ".backup" too long.
    sf.resize(128, 0);
    sf[0] = 6;
    Put(sf, 2, 128, 4);
    std::size_t p = 6;
    for (const std::string n : {"report.txt", "photos", "archive.backup", "index.html", "name.", "x.ab"}) {
        sf[p] = static_cast<std::uint8_t>(n.size());
        std::copy(n.begin(), n.end(), sf.begin() + static_cast<std::ptrdiff_t>(p + 3));
        Put(sf, p + 3 + n.size(), 200 + p, 4);
        p += 3 + n.size() + 4;
    }
    sf.resize(p);
    TXFS::TFileEntries e;
    TXFS::ParseShortFormDirectory(sf, 0, static_cast<std::int64_t>(sf.size()), false, e);
    ASSERT_EQ(e.size(), 6u);
    using T = TXFS::TFileType;
    const T want[] = {T::ftRegularFile, T::ftDirectory, T::ftDirectory, T::ftDirectory, T::ftRegularFile,
                      T::ftRegularFile};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(e[i].FileType, want[i]) << e[i].FileName;
    // A count past the fork's end stops at the last whole entry.
    sf[0] = 200;
    e.clear();
    TXFS::ParseShortFormDirectory(sf, 0, static_cast<std::int64_t>(sf.size()) - 1, false, e);
    EXPECT_EQ(e.size(), 5u);
}

}  // namespace

namespace {

// A data-fork B-tree on a small volume image: the root (in a 512-byte
// inode, so its pointers lie at 4 + 20 × 8) names node block 2, which names
// itself and leaf block 3; the leaf holds one extent. A child whose level is
// not below its parent's is not followed either.
TEST(XFS, BTreeForksEndOnLoopsAndTakeTheRootsPointersFromTheForkSize)
{
    TBytes image(8 * 4096, 0);
    const TBytes sb = Superblock();
    std::copy(sb.begin(), sb.end(), image.begin());
    const auto node = [&](std::size_t ABlock, std::uint64_t ALevel, std::vector<std::uint64_t> APointers) {
        const std::size_t at = ABlock * 4096;
        image[at] = 'B', image[at + 1] = 'M', image[at + 2] = 'A', image[at + 3] = '3';
        Put(image, at + 4, ALevel, 2);
        Put(image, at + 6, APointers.size(), 2);
        const std::size_t max = (4096 - 72) / 16;
        for (std::size_t i = 0; i < APointers.size(); ++i) Put(image, at + 72 + max * 8 + i * 8, APointers[i], 8);
    };
    node(2, 1, {2, 3});
    node(3, 0, {});
    Put(image, 3 * 4096 + 6, 1, 2);  // the leaf's one record
    Put(image, 3 * 4096 + 72, 7ULL << 9, 8);  // file block 7...
    Put(image, 3 * 4096 + 80, (5ULL << 21) | 1, 8);  // ...at volume block 5, one block
    TImageDrive volume(image, "velmora-xfs-btree");
    ASSERT_TRUE(volume.Described);
    TDriveInfo& d = volume.Drive;
    const auto walk = [&](std::uint64_t ARootLevel) {
        // 512-byte inodes: 336 bytes of data fork, in a buffer that goes on
        // into the neighbouring inodes (whose bytes do not move the pointers).
        TBytes fork(2048, 0);
        Put(fork, 0, ARootLevel, 2);
        Put(fork, 2, 1, 2);
        Put(fork, 4 + 20 * 8, 2, 8);
        TXFS::TExtents extents;
        std::set<std::int64_t> visited;
        TXFS::ReadDataBTreeRoot(&d, fork, 0, 336, false, extents, visited);
        return extents;
    };
    const TXFS::TExtents e = walk(2);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].Offset, 7);
    EXPECT_EQ(e[0].Block, 5);
    EXPECT_TRUE(walk(1).empty());  // node 2 is level 1: not below a level-1 root
}

}  // namespace

namespace {

// A file whose extent map names a block the volume cannot hold and block 0
// (the superblock's): those pieces read as zeros, the file keeps its length
// and the extents after them are still read. A realtime file's map names
// blocks of another device: nothing of it is read.
TEST(XFS, ExtentsTheVolumeCannotMapReadAsZerosAndTheRestIsRead)
{
    TBytes image(8 * 4096, 0);
    const TBytes sb = Superblock();
    std::copy(sb.begin(), sb.end(), image.begin());
    // Inode 8: block 1, slot 0; a v3 regular file of 4 blocks in 4 extents.
    const std::size_t ino = 4096;
    PutInodeCore(image, ino, 0100644, 2, 4 * 4096, 8);
    Put(image, ino + 76, 4, 4);
    PutExtent(image, ino + 176, 0, 0, 3);
    PutExtent(image, ino + 176, 1, 1, std::uint64_t(5) << 14);  // group 5 of 4
    PutExtent(image, ino + 176, 2, 2, 4);
    PutExtent(image, ino + 176, 3, 3, 0);
    std::fill(image.begin() + 3 * 4096, image.begin() + 4 * 4096, 0xA1);
    std::fill(image.begin() + 4 * 4096, image.begin() + 5 * 4096, 0xB2);
    TImageDrive volume(image, "velmora-xfs-holes");
    ASSERT_TRUE(volume.Described);
    TDriveInfo& d = volume.Drive;
    TFile f;
    f.FileInfo.FirstCluster = 8;
    f.FileInfo.aSize = 4 * 4096;
    TFileData data;
    TXFS::GetFileData(&d, data, f, 0, f.FileInfo.aSize, 0, nullptr);
    TBytes want(4 * 4096, 0);
    std::fill(want.begin(), want.begin() + 4096, 0xA1);
    std::fill(want.begin() + 2 * 4096, want.begin() + 3 * 4096, 0xB2);
    EXPECT_EQ(data, want);
    // The same map on a realtime file (flag 0x1 at 90, as the kernel sets it
    // with chattr +r): its blocks are the realtime device's, none is read.
    Put(image, ino + 90, 1, 2);
    const int wfd = open(volume.Path.c_str(), O_WRONLY);
    ASSERT_GE(wfd, 0);
    ASSERT_EQ(pwrite(wfd, image.data() + ino, 512, ino), 512);
    close(wfd);
    data.clear();
    TXFS::GetFileData(&d, data, f, 0, f.FileInfo.aSize, 0, nullptr);
    EXPECT_TRUE(data.empty());
    TFileFragments fragments;
    TXFS::GetFileFragments(&d, f, fragments);
    EXPECT_TRUE(fragments.empty());
}

}  // namespace

namespace {

// A sparse file larger than its volume (XFS allows up to 8 EiB): the walk
// lists the inode's own size, and the data far past the volume's size is
// read where its extent puts it. Root inode 8 holds, in short form, one
// name, huge.bin, for inode 9: 10 GiB, one block at 0 and one at 5 GiB.
TEST(XFS, SparseFilesLargerThanTheVolumeKeepTheirSize)
{
    TBytes image(8 * 4096, 0);
    const TBytes sb = Superblock();
    std::copy(sb.begin(), sb.end(), image.begin());
    const std::string name = "huge.bin";
    PutInodeCore(image, 4096, 040755, 1, 6 + 3 + name.size() + 4, 8);
    const std::size_t sf = 4096 + 176;
    image[sf] = 1;
    Put(image, sf + 2, 8, 4);
    image[sf + 6] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(sf + 9));
    Put(image, sf + 9 + name.size(), 9, 4);
    const std::uint64_t size = std::uint64_t(10) << 30;
    PutInodeCore(image, 4096 + 512, 0100644, 2, size, 9);
    Put(image, 4096 + 512 + 76, 2, 4);
    PutExtent(image, 4096 + 512 + 176, 0, 0, 3);
    PutExtent(image, 4096 + 512 + 176, 1, (std::uint64_t(5) << 30) / 4096, 4);
    std::fill(image.begin() + 3 * 4096, image.begin() + 4 * 4096, 0xA1);
    std::fill(image.begin() + 4 * 4096, image.begin() + 5 * 4096, 0xB2);
    TImageDrive volume(image, "velmora-xfs-sparse");
    ASSERT_TRUE(volume.Described);
    TDriveInfo& d = volume.Drive;
    TXFS::TWalk w;
    w.Drive = &d;
    TFileArray found;
    TXFS::TSink sink;
    sink.Add = [&](const TFileInfo& AInfo, std::int64_t AParent) {
        TFile f;
        f.FileInfo = AInfo;
        f.ParentCluster = AParent;
        found.push_back(f);
    };
    TXFS::TFileEntry root;
    root.Inode = 8;
    root.FileType = TXFS::TFileType::ftDirectory;
    TXFS::AnalyseFileEntry(w, root, 8, false, false, false, sink);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].FileInfo.strName, name);
    EXPECT_EQ(found[0].FileInfo.aSize, static_cast<std::int64_t>(size));
    TFileData data;
    TXFS::GetFileData(&d, data, found[0], (std::int64_t(5) << 30) - 4096, 3 * 4096, 0, nullptr);
    TBytes want(3 * 4096, 0);
    std::fill(want.begin() + 4096, want.begin() + 2 * 4096, 0xB2);
    EXPECT_EQ(data, want);
    TFileFragments fragments;
    TXFS::GetFileFragments(&d, found[0], fragments);
    std::int64_t sectors = 0;
    for (const TFileFragment& f : fragments) sectors += f.SectorCount;
    EXPECT_EQ(sectors, static_cast<std::int64_t>(size / 512));
}

}  // namespace
