// UFS superblock geometry, inodes folded into fragment runs and directory
// entries with their slack, from small hand-made buffers. Whole volumes
// (makefs) are tested by tests/scripts/probe_ufs_*.sh.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/e_uDrives.h"
#include "fs/unix/e_uUFS.h"
#include "tests/TestSupport.h"

namespace {

using TBytes = std::vector<std::uint8_t>;
using FT = TUFS::TFileType;

void Put(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize, bool ALittle = true)
{
    for (int i = 0; i < ASize; ++i)
        b[AAt + (ALittle ? i : ASize - 1 - i)] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

// A UFS2 superblock of 2048-byte fragments, 8 per block, 4 groups of 1024
// fragments, 64 inodes per group; AEdit changes it before the magic goes in.
template <typename F>
TBytes Superblock(bool ALittle, F AEdit)
{
    TBytes u(2048, 0);
    Put(u, 8, 16, 4, ALittle), Put(u, 12, 24, 4, ALittle), Put(u, 16, 32, 4, ALittle);
    Put(u, 44, 4, 4, ALittle), Put(u, 48, 16384, 4, ALittle), Put(u, 52, 2048, 4, ALittle);
    Put(u, 184, 64, 4, ALittle), Put(u, 188, 1024, 4, ALittle), Put(u, 1080, 4000, 8, ALittle);
    AEdit(u);
    Put(u, 1372, 0x19540119, 4, ALittle);
    return u;
}

TEST(UFS, GeometryIsCheckedBeforeUse)
{
    struct TCase {
        const char* What;
        std::size_t At;
        std::uint64_t Value;
        int Size;
        bool Valid;
    };
    const TCase cases[] = {
        {"sound", 0, 0, 0, true},
        {"fragments of 256 bytes", 52, 256, 4, false},
        {"fragments of 3000 bytes", 52, 3000, 4, false},
        {"fragments of 128 KiB", 52, 131072, 4, false},
        {"3 fragments per block", 48, 6144, 4, false},
        {"blocks of 128 KiB", 48, 131072, 4, false},
        {"groups short of the volume", 1080, 4097, 8, false},
        {"a group past the volume's end", 1080, 3072, 8, false},
        {"an inode table past its group", 184, 8000, 4, false},
        {"a header past its group", 12, 1024, 4, false},
        {"no groups", 44, 0, 4, false},
    };
    for (const bool little : {true, false})
        for (const TCase& c : cases) {
            const TBytes u = Superblock(little, [&](TBytes& b) {
                if (c.Size) Put(b, c.At, c.Value, c.Size, little);
            });
            EXPECT_EQ(TUFS::IsPartitionUFS2(u, 0), c.Valid) << c.What << (little ? " (LE)" : " (BE)");
            TDriveInfo d;
            TDrives::ClearInfo(d);
            EXPECT_EQ(TUFS::GetDriveInfo(&d, u, 0), c.Valid) << c.What;
            if (c.Valid) {
                EXPECT_EQ(d.FileSystem, TFileSystem::fsUFS2);
                EXPECT_EQ(d.UFSInfo.ByteOrder, little ? TByteOrder::boLittleEndian : TByteOrder::boBigEndian);
                EXPECT_EQ(d.UFSInfo.FragCount, 8u);
            }
        }
}

// Groups times inodes per group past 64 bits signed (both 32-bit fields):
// the count overflowed to a small one and the volume passed as sound.
TEST(UFS, AnInodeCountPastSixtyFourBitsIsRefused)
{
    for (const bool little : {true, false}) {
        const TBytes u = Superblock(little, [&](TBytes& b) {
            Put(b, 44, 4278190081u, 4, little);                   // groups
            Put(b, 184, 2155905152u, 4, little);                  // inodes per group
            Put(b, 188, 2147483648u, 4, little);                  // fragments per group
            Put(b, 1080, 4278190081ull * 2147483648ull, 8, little);  // the volume they cover
        });
        EXPECT_FALSE(TUFS::IsPartitionUFS2(u, 0)) << (little ? "LE" : "BE");
    }
}

TEST(UFS, SuperblockPlaceOfUFS2)
{
    // makefs writes UFS2 at 8192 and says so in the 8 bytes at 1000.
    for (const bool little : {true, false}) {
        TBytes u = Superblock(little, [&](TBytes& b) { Put(b, 1000, 8192, 8, little); });
        EXPECT_EQ(TUFS::UFS2SuperblockOffset(u, 0, little), 8192);
        Put(u, 1000, 65536, 8, little);
        EXPECT_EQ(TUFS::UFS2SuperblockOffset(u, 0, little), 65536);
        Put(u, 1000, 12345, 8, little);  // anything else: the usual place
        EXPECT_EQ(TUFS::UFS2SuperblockOffset(u, 0, little), 65536);
    }
}

// A drive of the superblock's geometry, UFS1 or UFS2.
TDriveInfo Drive(bool AUFS1, std::uint32_t AFragment = 2048, std::uint32_t AFrags = 8)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.BytesPerSector = 512;
    d.FileSystem = AUFS1 ? TFileSystem::fsUFS1 : TFileSystem::fsUFS2;
    TUFSInfo& u = d.UFSInfo;
    u.ByteOrder = TByteOrder::boLittleEndian;
    u.OffsetSuperblock = 16, u.OffsetGroupDescriptor = 24, u.OffsetInodes = 32;
    u.BlockSize = AFragment, u.FragCount = AFrags;
    u.TotalGroups = 4, u.InodesPerGroup = 64, u.BlocksPerGroup = 10000, u.TotalBlocks = 40000;
    return d;
}

// An inode of mode AMode and size ASize with direct pointers APointers.
TBytes Inode(bool AUFS1, std::uint32_t AMode, std::uint64_t ASize, const std::vector<std::uint64_t>& APointers)
{
    TBytes b(AUFS1 ? 128 : 256, 0);
    Put(b, 0, AMode, 2);
    Put(b, AUFS1 ? 8 : 16, ASize, 8);
    for (std::size_t i = 0; i < APointers.size(); ++i)
        Put(b, (AUFS1 ? 40 : 112) + i * (AUFS1 ? 4 : 8), APointers[i], AUFS1 ? 4 : 8);
    return b;
}

std::string Runs(const TUFS::TDataBlocks& ARuns)
{
    std::string s;
    for (const TUFS::TDataBlock& r : ARuns) s += std::to_string(r.Start) + "+" + std::to_string(r.Count) + " ";
    return s;
}

TEST(UFS, DirectPointersFoldIntoRuns)
{
    struct TCase {
        const char* What;
        bool UFS1;
        std::uint64_t Size;
        std::vector<std::uint64_t> Pointers;
        const char* Want;
    };
    const std::uint64_t block = 2048 * 8;
    const TCase cases[] = {
        // 5000 bytes of 2048-byte fragments: the last block is 3 fragments.
        {"a partial last block", true, 5000, {1000}, "1000+3 "},
        {"adjacent blocks join", true, 2 * block, {1000, 1008}, "1000+16 "},
        {"a gap starts a run", false, 2 * block, {1000, 2000}, "1000+8 2000+8 "},
        // A zero pointer is a hole and the file goes on after it; data that
        // begins at the fragment where the hole's count ends stays apart.
        {"a hole in the middle", false, 3 * block, {1000, 0, 1016}, "1000+8 0+8 1016+8 "},
        {"a hole then fragment 8", false, 2 * block, {0, 8}, "0+8 8+8 "},
        // All 64 bits count: 2^32 + 100 lies past the volume, never fragment 100.
        {"a 64-bit pointer past the volume", false, block, {(1ull << 32) + 100}, ""},
        {"a pointer past the volume ends the map", true, 2 * block, {1000, 39999}, "1000+8 "},
    };
    for (const TCase& c : cases) {
        const TDriveInfo d = Drive(c.UFS1);
        const TBytes b = Inode(c.UFS1, 0x8000 | 0644, c.Size, c.Pointers);
        TUFS::TAnalyzedInode inode;
        bool other = true;
        ASSERT_TRUE(TUFS::ParseInode(&d, b, 0, true, inode, other)) << c.What;
        EXPECT_FALSE(other);
        EXPECT_EQ(inode.FileType, FT::ftRegularFile);
        EXPECT_EQ(static_cast<std::uint64_t>(inode.Size), c.Size);
        EXPECT_EQ(Runs(inode.DataBlocks), c.Want) << c.What;
    }
}

TEST(UFS, OtherInodeTypesAreNoFiles)
{
    const TDriveInfo d = Drive(false);
    for (const std::uint32_t mode : {0x1000u, 0x2000u, 0x6000u, 0xA000u, 0xC000u, 0u}) {
        TUFS::TAnalyzedInode inode;
        bool other = false;
        EXPECT_FALSE(TUFS::ParseInode(&d, Inode(false, mode | 0644, 10, {1000}), 0, true, inode, other)) << mode;
        EXPECT_EQ(other, mode != 0) << mode;  // a cleared inode is no link or device
    }
}

// A directory chunk of entries (inode, record length, type, name).
struct TEntry {
    std::uint32_t Inode;
    std::uint16_t RecordLength;
    std::uint8_t Type;
    std::string Name;
};
TBytes Chunk(const std::vector<std::pair<std::size_t, TEntry>>& AEntries, std::size_t ASize = 512, bool ALittle = true)
{
    TBytes b(ASize, 0);
    for (const auto& [at, e] : AEntries) {
        Put(b, at, e.Inode, 4, ALittle);
        Put(b, at + 4, e.RecordLength, 2, ALittle);
        b[at + 6] = e.Type;
        b[at + 7] = static_cast<std::uint8_t>(e.Name.size());
        std::copy(e.Name.begin(), e.Name.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 8));
    }
    return b;
}

std::string Names(const TUFS::TDirectoryEntries& AEntries)
{
    std::string s;
    for (const auto& e : AEntries) s += (e.Deleted ? "-" : "+") + e.FileName + "@" + std::to_string(e.Inode) + " ";
    return s;
}

TEST(UFS, DirectoryEntriesAndTheirSlack)
{
    struct TCase {
        const char* What;
        TBytes Data;
        bool Scan;
        const char* Want;
    };
    const TEntry dot{2, 12, 4, "."}, dotdot{2, 12, 4, ".."};
    const TCase cases[] = {
        // b.txt's record still covers old.doc and c.txt, deleted after it;
        // each deleted entry begins after its predecessor's name and zero.
        {"slack",
         Chunk({{0, dot}, {12, dotdot}, {24, {5, 488, 8, "b.txt"}}, {40, {6, 20, 8, "old.doc"}}, {56, {7, 20, 8, "c.txt"}}}),
         false, "+.@2 +..@2 +b.txt@5 -old.doc@6 -c.txt@7 "},
        // A deleted name whose length byte reaches past its record's end is cut there.
        {"a name cut at the record end",
         Chunk({{0, dot}, {12, {2, 24, 4, ".."}}, {24, {5, 0, 8, "abcdefghij"}}, {36, {6, 476, 8, "live"}}}), false,
         "+.@2 +..@2 -abcd@5 +live@6 "},
        // The first entry of a chunk deleted: its inode became 0.
        // Slack too short for an entry's header ends at its record's end,
        // and the data goes on (a live record ending a fragment often leaves 4).
        {"4 bytes of slack", Chunk({{0, {5, 16, 8, "a"}}, {16, {6, 496, 8, "b"}}}), false, "+a@5 +b@6 "},
        {"4 bytes of slack at the end", Chunk({{0, {5, 16, 8, "a"}}}, 16), false, "+a@5 "},
        {"a chunk's first entry", Chunk({{0, {0, 512, 8, "gone.txt"}}}), false, "-gone.txt@0 "},
        {"a record length of 0 ends the data", Chunk({{0, dot}, {12, dotdot}, {24, {5, 0, 8, "z"}}}), false, "+.@2 +..@2 "},
        {"a second '.' ends the data", Chunk({{0, dot}, {12, dotdot}, {24, {5, 12, 4, "."}}, {36, {6, 476, 8, "y"}}}),
         false, "+.@2 +..@2 "},
        {"a scan needs '.' and '..' first", Chunk({{0, {5, 512, 8, "a.txt"}}}), true, ""},
    };
    for (const TCase& c : cases) {
        TUFS::TDirectoryEntries entries;
        std::uint32_t consumed = 0;
        const bool whole = TUFS::ParseDirectoryEntries(c.Data, 0, consumed, entries, c.Scan, true, TByteOrder::boLittleEndian);
        EXPECT_EQ(Names(entries), c.Want) << c.What;
        if (std::string(c.What).rfind("4 bytes", 0) == 0) EXPECT_TRUE(whole) << c.What;
    }
    // A 12-byte "." record that fills the chunk's rest with slack: big-endian too.
    const TBytes be = Chunk({{0, dot}, {12, {3, 500, 4, ".."}}, {24, {9, 20, 8, "old.bin"}}}, 512, false);
    TUFS::TDirectoryEntries entries;
    std::uint32_t consumed = 0;
    EXPECT_TRUE(TUFS::ParseDirectoryEntries(be, 0, consumed, entries, true, true, TByteOrder::boBigEndian));
    EXPECT_EQ(Names(entries), "+.@2 +..@3 -old.bin@9 ");
    EXPECT_EQ(consumed, 512u);
}

// GetFiles over a makefs UFS2: the whole tree; with ARootDirOnly only the
// root's entries; a callback that sets CanBreak stops the descent. The size
// on disk is the file's fragments; a read from inside the file ends at its
// end.
TEST(UFS, GetFilesAndSizeOnDisk)
{
    if (std::system("PATH=$PATH:/usr/sbin command -v makefs > /dev/null") != 0)
        VELMORA_SKIP_MISSING() << "needs makefs (package makefs)";
    TScratchDir dir("ufs");
    std::filesystem::create_directories(dir / "src/d1/d2");
    std::ofstream(dir / "src/top.txt") << "top";
    std::ofstream(dir / "src/d1/mid.txt") << std::string(5000, 'm');
    std::ofstream(dir / "src/d1/d2/low.txt") << "low";
    const std::string image = (dir / "u.img").string();
    const std::string command = "PATH=$PATH:/usr/sbin makefs -t ffs -B be -o version=2,bsize=4096,fsize=512 -s 8m '" +
                                image + "' '" + (dir / "src").string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto drive = [&] {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Drive = image;
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = TFileSystem::fsUFS2;
        return d;
    };
    const auto names = [](const TFileArray& AFiles) {
        std::string s;
        for (const TFile& f : AFiles) s += f.FileInfo.strName + (f.ParentCluster == -8 ? "@root " : " ");
        return s;
    };
    TDriveInfo d = drive();
    TFileArray all, root, stopped;
    TUFS::GetFiles(&d, all, false, nullptr);
    EXPECT_EQ(all.size(), 5u) << names(all);
    TUFS::GetFiles(&d, root, true, nullptr);
    EXPECT_EQ(names(root).find("low.txt"), std::string::npos);
    EXPECT_EQ(root.size(), 2u) << names(root);
    const TOnFilesGotten stop = [](PDriveInfo, const TFileArray&, bool& CanBreak) { CanBreak = true; };
    TUFS::GetFiles(&d, stopped, false, stop);
    EXPECT_EQ(stopped.size(), 2u) << names(stopped);  // the root's entries, no descent

    for (const TFile& f : all)
        if (f.FileInfo.strName == "mid.txt") {
            TFile file = f;
            file.FileInfo.aDriveNumber = 0;
            EXPECT_EQ(TUFS::GetSizeOnDisk(&d, file), 5120);  // 10 fragments of 512 bytes
            TFileData data;
            TUFS::GetFileData(&d, data, file, 4990, 100, 0, nullptr);
            EXPECT_EQ(std::string(data.begin(), data.end()), std::string(10, 'm'));  // to the file's end, no further
        }
}

}  // namespace
