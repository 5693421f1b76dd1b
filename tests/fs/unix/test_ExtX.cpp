// The ext directory-block parser and the inode mapper on hand-made bytes:
// slack entries, names cut at a zero byte, the ends of a block, entries
// deleted in place; block maps and extent trees with holes at every level,
// unwritten extents, and maps that name themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "core/e_uAnalyse.h"
#include "fs/unix/e_uExtX.h"

namespace {

using TBytes = std::vector<std::uint8_t>;
using TRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;

void Put(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize)
{
    for (int i = 0; i < ASize; ++i) b[AAt + i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

// A directory entry at AAt: inode, record length, type and name.
void Entry(TBytes& b, std::size_t AAt, std::uint32_t AInode, std::uint16_t ARecord, std::uint8_t AType,
           const std::string& AName)
{
    Put(b, AAt, AInode, 4);
    Put(b, AAt + 4, ARecord, 2);
    b[AAt + 6] = static_cast<std::uint8_t>(AName.size());
    b[AAt + 7] = AType;
    for (std::size_t i = 0; i < AName.size(); ++i) b[AAt + 8 + i] = static_cast<std::uint8_t>(AName[i]);
}

struct TParsed {
    bool Result;
    std::vector<std::string> Names;  // "name" live, "-name" deleted
};

TParsed Parse(const TBytes& b, bool AScan = false, bool AFirst = true)
{
    TExtX::TDirectoryEntries entries;
    std::uint32_t consumed = 0;
    TParsed r{TExtX::ParseDirectoryBlock(b, 0, consumed, entries, AScan, AFirst), {}};
    for (const auto& e : entries) r.Names.push_back((e.Deleted ? "-" : "") + e.FileName);
    return r;
}

TEST(ExtXDirectory, SlackEntriesAndTheEndsOfABlock)
{
    struct TCase {
        const char* What;
        TBytes Block;
        TParsed Want;
    };
    std::vector<TCase> cases;
    TBytes base(1024, 0);
    Entry(base, 0, 12, 12, 2, ".");
    Entry(base, 12, 2, 12, 2, "..");
    {
        // "a" covers the deleted "bb" and "ccc"; "d" fills the block.
        TBytes b = base;
        Entry(b, 24, 13, 48, 1, "a");
        Entry(b, 36, 14, 12, 1, "bb");
        Entry(b, 48, 15, 24, 1, "ccc");
        Entry(b, 72, 16, 1024 - 72, 1, "d");
        cases.push_back({"slack", b, {true, {".", "..", "a", "-bb", "-ccc", "d"}}});
    }
    {
        // A deleted name holding a zero byte keeps the part before it.
        TBytes b = base;
        Entry(b, 24, 13, 1024 - 24, 1, "a");
        Entry(b, 36, 14, 20, 1, std::string("xy\0zw", 5));
        Entry(b, 46, 256, 12, 1, "q");  // its inode's low byte is the zero
        cases.push_back({"zero byte", b, {true, {".", "..", "a", "-xy", "-q"}}});
    }
    {
        // A record length of 0 ends the block; what came before stays.
        TBytes b = base;
        Entry(b, 24, 13, 0, 1, "a");
        cases.push_back({"record length 0", b, {false, {".", ".."}}});
    }
    {
        TBytes b = base;
        Entry(b, 24, 13, 1024 - 24, 2, ".");
        cases.push_back({"second dot", b, {false, {".", ".."}}});
    }
    {
        // A later block whose first entry was deleted in place: inode 0,
        // the name kept.
        TBytes b(1024, 0);
        Entry(b, 0, 0, 1024, 1, "first");
        cases.push_back({"inode 0", b, {true, {"-first"}}});
    }
    for (const TCase& c : cases) {
        const TParsed got = Parse(c.Block, false, c.Block[8] == '.');
        EXPECT_EQ(got.Result, c.Want.Result) << c.What;
        EXPECT_EQ(got.Names, c.Want.Names) << c.What;
    }
    // The scan takes only a block that opens a directory, with or without
    // the file-type feature (type bytes 0).
    TBytes noType = cases[0].Block;
    noType[7] = noType[19] = 0;
    EXPECT_EQ(Parse(noType, true).Names.size(), 6u);
    EXPECT_FALSE(Parse(cases[4].Block, true).Result);
    EXPECT_TRUE(Parse(cases[4].Block, true).Names.empty());
}

// The full analysis's collecting parser over runs of 1 KiB blocks: it
// keeps the entries up to the last block end a record chain meets exactly,
// so what follows a directory (file data, another directory) adds nothing.
TEST(ExtXDirectory, CollectedRunsEndAtTheLastWholeBlock)
{
    TBytes first(1024, 0);
    Entry(first, 0, 12, 12, 2, ".");
    Entry(first, 12, 2, 12, 2, "..");
    Entry(first, 24, 13, 24, 1, "a");  // covers the deleted "z"
    Entry(first, 36, 19, 12, 1, "z");
    Entry(first, 48, 14, 1024 - 48 - 12, 2, "b");
    Entry(first, 1024 - 12, 0, 12, 0xDE, "");  // the checksum tail
    TBytes second(1024, 0);
    Entry(second, 0, 15, 12, 1, "c");
    Entry(second, 12, 16, 1024 - 12, 1, "d");
    TBytes text(1024, 'x');
    TBytes cut = second;
    Put(cut, 16, 1000, 2);  // "d" ends short of the block's end
    TBytes slash = second;
    slash[8] = '/';
    TBytes next = first;  // another directory's first block
    const auto join = [](std::vector<TBytes> AParts) {
        TBytes r;
        for (const TBytes& p : AParts) r.insert(r.end(), p.begin(), p.end());
        return r;
    };
    struct TCase {
        const char* What;
        TBytes Run;
        std::int64_t Span;
        std::vector<std::string> Names;  // "name@KiB", "-name@KiB" deleted
    };
    const std::vector<TCase> cases = {
        {"one block", first, 1024, {".@0", "..@0", "a@0", "-z@0", "b@0"}},
        {"two blocks", join({first, second}), 2048, {".@0", "..@0", "a@0", "-z@0", "b@0", "c@1", "d@1"}},
        {"text after", join({first, text}), 1024, {".@0", "..@0", "a@0", "-z@0", "b@0"}},
        {"chain short of the block end", join({first, cut, second}), 1024, {".@0", "..@0", "a@0", "-z@0", "b@0"}},
        {"name with a slash", join({first, slash}), 1024, {".@0", "..@0", "a@0", "-z@0", "b@0"}},
        {"next directory", join({first, next}), 1024, {".@0", "..@0", "a@0", "-z@0", "b@0"}},
        {"dots only", [] {
             TBytes b(1024, 0);
             Entry(b, 0, 12, 12, 2, ".");
             Entry(b, 12, 2, 1012, 2, "..");
             return b;
         }(), 1024, {".@0", "..@0"}},
        {"cut off inside the first block", TBytes(first.begin(), first.begin() + 600), 0, {".@0", "..@0"}},
    };
    for (const TCase& c : cases) {
        TExtX::TDirectoryEntries entries;
        std::vector<std::uint8_t> units;
        std::int64_t span = -1;
        EXPECT_TRUE(TExtX::ParseCollectedDirectory(c.Run.data(), c.Run.size(), 0, span, entries, &units)) << c.What;
        EXPECT_EQ(span, c.Span) << c.What;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < entries.size(); ++i)
            names.push_back((entries[i].Deleted ? "-" : "") + entries[i].FileName + "@" +
                            std::to_string(i < units.size() ? units[i] : 99));
        EXPECT_EQ(names, c.Names) << c.What;
    }
    // No directory start, or too few bytes for one: nothing.
    std::int64_t span = -1;
    TExtX::TDirectoryEntries entries;
    EXPECT_FALSE(TExtX::ParseCollectedDirectory(second.data(), second.size(), 0, span, entries));
    EXPECT_FALSE(TExtX::ParseCollectedDirectory(first.data(), 20, 0, span, entries));
    EXPECT_FALSE(TExtX::ParseCollectedDirectory(first.data(), first.size(), 1020, span, entries));
    EXPECT_EQ(span, 0);
    EXPECT_TRUE(entries.empty());
}

// A block whose last record leaves 4 bytes of slack ends cleanly: the
// directory's next block is still read.
TEST(ExtXDirectory, ShortSlackAtTheBlockEndIsNoEnd)
{
    TBytes b(1024, 0);
    Entry(b, 0, 13, 1008, 1, "a");
    Entry(b, 1008, 14, 16, 1, "bcde");  // needs 12 of its 16: 4 left over
    const TParsed got = Parse(b, false, false);
    EXPECT_TRUE(got.Result);
    EXPECT_EQ(got.Names, (std::vector<std::string>{"a", "bcde"}));
}

// Slack copies: a deleted entry naming the inode a live entry of the same
// name holds is that entry (a hashed folder's split leaves them).
TEST(ExtXDirectory, SlackCopiesOfLiveEntries)
{
    const auto entry = [](std::uint32_t AInode, const char* AName, bool ADeleted) {
        TExtX::TDirectoryEntry e;
        e.Inode = AInode;
        e.FileName = AName;
        e.Deleted = ADeleted;
        return e;
    };
    const TExtX::TDirectoryEntries entries = {entry(5, "a", false), entry(5, "a", true), entry(6, "a", true),
                                              entry(7, "b", true), entry(0, "a", true)};
    EXPECT_EQ(TExtX::SlackCopies(entries), (std::vector<bool>{false, true, false, false, false}));
}

// A volume of 1 KiB blocks in an image file of 64 blocks; inode table at
// block 2 (128-byte inodes), the rest free for map blocks.
class ExtXMap : public testing::Test {
protected:
    TScratchDir Dir{"extx"};
    TBytes Image = TBytes(64 * 1024, 0);
    TDriveInfo Drive;

    void SetUp() override
    {
        TExtXInfo& x = Drive.ExtXInfo;
        x.TotalInodeCount = 16;
        x.TotalBlockCount = std::int64_t{1} << 22;
        x.BlockSize = 1024;
        x.BlocksPerGroup = 8192;
        x.InodesPerGroup = 16;
        x.InodeSize = 128;
        x.FlexibleBlockGroupsSize = 1;
        x.GroupDescriptorsRecordSize = 32;
        x.Groups.resize(1);
        x.Groups[0].InodesLocation = 2;
        Drive.BytesPerSector = 512;
        Drive.SectorsCount = 128;
        Drive.DriveKind = TDriveStringKind::dskImage;
    }
    std::size_t InodeAt(std::uint32_t AInode) const { return 2 * 1024 + (AInode - 1) * 128; }
    void Inode(std::uint32_t AInode, std::uint64_t ASize, bool AExtents)
    {
        const std::size_t at = InodeAt(AInode);
        Put(Image, at, 0x81A4, 2);
        Put(Image, at + 4, ASize & 0xFFFFFFFF, 4);
        Put(Image, at + 108, ASize >> 32, 4);
        Put(Image, at + 32, AExtents ? 0x80000 : 0, 4);
    }
    void Header(std::size_t AAt, int ACount, int ADepth)
    {
        Put(Image, AAt, 0xF30A, 2);
        Put(Image, AAt + 2, ACount, 2);
        Put(Image, AAt + 4, 4, 2);
        Put(Image, AAt + 6, ADepth, 2);
    }
    void Leaf(std::size_t AAt, std::uint32_t ALogical, std::uint16_t ALength, std::uint64_t AStart)
    {
        Put(Image, AAt, ALogical, 4);
        Put(Image, AAt + 4, ALength, 2);
        Put(Image, AAt + 6, AStart >> 32, 2);
        Put(Image, AAt + 8, AStart & 0xFFFFFFFF, 4);
    }
    void Index(std::size_t AAt, std::uint64_t AChild)
    {
        Put(Image, AAt + 4, AChild & 0xFFFFFFFF, 4);
        Put(Image, AAt + 8, AChild >> 32, 2);
    }
    TRuns Runs(std::uint32_t AInode)
    {
        const std::string path = (Dir / "v.img").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(Image.data()), Image.size());
        Drive.Drive = path;
        TExtX::TAnalyzedInode inode;
        TRuns r;
        if (!TExtX::ReadInode(&Drive, AInode, inode)) return {{-1, -1}};
        for (const auto& b : inode.DataBlocks) r.push_back({b.Start, b.Count});
        return r;
    }
};

TEST_F(ExtXMap, ZeroPointersAreHolesOfTheirLevelsSpanAndMappingGoesOn)
{
    // Block 0 of the file at 20; zero direct, single and double pointers;
    // the triple map's first entry 0, its second leading to data block 40.
    const std::int64_t blocks = 1 + 11 + 256 + 65536 + 65536 + 1;
    Inode(1, static_cast<std::uint64_t>(blocks) * 1024, false);
    Put(Image, InodeAt(1) + 40, 20, 4);
    Put(Image, InodeAt(1) + 96, 30, 4);
    Put(Image, 30 * 1024 + 4, 31, 4);
    Put(Image, 31 * 1024, 32, 4);
    Put(Image, 32 * 1024, 40, 4);
    EXPECT_EQ(Runs(1), (TRuns{{20, 1}, {0, 11 + 256 + 65536 + 65536}, {40, 1}}));

    // A single-indirect block that names itself maps itself once as data;
    // a double one naming itself is not read a second time.
    Inode(2, 14 * 1024, false);
    Put(Image, InodeAt(2) + 88, 33, 4);
    Put(Image, 33 * 1024, 33, 4);
    Put(Image, 33 * 1024 + 4, 34, 4);
    EXPECT_EQ(Runs(2), (TRuns{{0, 12}, {33, 2}}));
    Inode(3, 100000 * 1024ull, false);
    Put(Image, InodeAt(3) + 92, 35, 4);
    Put(Image, 35 * 1024, 35, 4);
    EXPECT_EQ(Runs(3), (TRuns{{0, 12 + 256}}));

    // Inode 0 and inodes past the table are not read.
    EXPECT_EQ(Runs(0), (TRuns{{-1, -1}}));
    EXPECT_EQ(Runs(17), (TRuns{{-1, -1}}));
}

TEST_F(ExtXMap, ExtentsStandAtTheirLogicalBlocks)
{
    // Root with one index entry to a leaf: blocks 0-1 at 100, 5-7 at 200,
    // 8-9 unwritten, the file 12 blocks long.
    Inode(1, 12 * 1024, true);
    Header(InodeAt(1) + 40, 1, 1);
    Index(InodeAt(1) + 52, 50);
    Header(50 * 1024, 3, 0);
    Leaf(50 * 1024 + 12, 0, 2, 100);
    Leaf(50 * 1024 + 24, 5, 3, 200);
    Leaf(50 * 1024 + 36, 8, 32768 + 2, 300);
    EXPECT_EQ(Runs(1), (TRuns{{100, 2}, {0, 3}, {200, 3}, {0, 4}}));

    // A child naming its parent (a node of the same depth) and a depth of 6
    // are refused: the map ends empty.
    Inode(2, 8 * 1024, true);
    Header(InodeAt(2) + 40, 1, 1);
    Index(InodeAt(2) + 52, 51);
    Header(51 * 1024, 1, 1);
    Index(51 * 1024 + 12, 51);
    EXPECT_EQ(Runs(2), TRuns{});
    Inode(3, 8 * 1024, true);
    Header(InodeAt(3) + 40, 1, 6);
    EXPECT_EQ(Runs(3), TRuns{});
}

TEST_F(ExtXMap, DataComesInWholeBlocksUpToTheFileEnd)
{
    // A 5000-byte file at blocks 10-14.
    Inode(1, 5000, true);
    Header(InodeAt(1) + 40, 1, 0);
    Leaf(InodeAt(1) + 52, 0, 5, 10);
    for (int i = 0; i < 5 * 1024; ++i) Image[10 * 1024 + i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(Runs(1), (TRuns{{10, 5}}));
    TExtX ext;
    TFile file;
    file.FileInfo.FirstCluster = 1;
    file.FileInfo.aSize = 5000;
    // On 512-byte sectors and on sectors larger than a block.
    for (const std::int32_t bps : {4096, 512}) {
        Drive.BytesPerSector = bps;
        Drive.SectorsCount = 64 * 1024 / bps;
        TFileData data;
        TFileReadContext context;
        ext.GetFileData(&Drive, data, file, 4096, 131072, 0, &context);
        ASSERT_EQ(data.size(), 904u) << bps;
        EXPECT_EQ(data[0], static_cast<std::uint8_t>(4096 * 7)) << bps;
        ext.GetFileData(&Drive, data, file, 0, 100, 0, &context);
        EXPECT_EQ(data.size(), 1024u) << bps;
        ext.GetFileData(&Drive, data, file, 1500, 10, 0, &context);
        ASSERT_EQ(data.size(), 1024u - 476) << bps;
        EXPECT_EQ(data[0], static_cast<std::uint8_t>(1500 * 7)) << bps;
    }
    TFileFragments fragments;
    ext.GetFileFragments(&Drive, file, fragments);
    ASSERT_EQ(fragments.size(), 1u);
    EXPECT_EQ(fragments[0].FirstSectorInDrive, 20);
    EXPECT_EQ(fragments[0].SectorCount, 10);
}

}  // namespace

namespace {

// Runs a shell command; true when it succeeded.
bool Shell(const std::string& ACommand) { return std::system(("PATH=$PATH:/usr/sbin:/sbin " + ACommand).c_str()) == 0; }

// A volume made by mke2fs, then ACommands fed to debugfs -w.
bool MakeVolume(const std::string& AImage, const std::string& ACommands)
{
    const std::string commands = AImage + ".cmds";
    std::ofstream(commands) << ACommands;
    return Shell("mke2fs -q -F -t ext4 -b 1024 -N 12000 '" + AImage + "' 32M >/dev/null 2>&1") &&
           Shell("debugfs -w -f '" + commands + "' '" + AImage + "' >/dev/null 2>&1");
}

TDriveInfo ImageDrive(const std::string& AImage)
{
    TDriveInfo d;
    d.Drive = AImage;
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsExt4;
    return d;
}

}  // namespace

TEST(ExtXListing, DeepChainsAndCallbacksEndTheListing)
{
    using DiskToolsTest::HaveTool;
    if (!HaveTool("mke2fs") || !HaveTool("debugfs")) VELMORA_SKIP_MISSING() << "needs mke2fs and debugfs (e2fsprogs)";
    TScratchDir dir("extx-deep");
    // 10 000 folders, each in the one before, and a file at the bottom.
    std::string commands;
    for (int i = 0; i < 10000; ++i) commands += "mkdir d\ncd d\n";
    commands += "write /dev/null leaf\n";
    const std::string image = (dir / "deep.img").string();
    ASSERT_TRUE(MakeVolume(image, commands));
    TExtX ext;
    Analysing = true;
    TDriveInfo d = ImageDrive(image);
    TFileArray files;
    ext.GetFiles(&d, files, false, nullptr);
    EXPECT_EQ(files.size(), 10000u + 1 + 1);  // the chain, its leaf and lost+found
    // Only the root's entries; and a callback that breaks at once.
    files.clear();
    ext.GetFiles(&d, files, true, nullptr);
    EXPECT_EQ(files.size(), 2u);
    files.clear();
    std::size_t calls = 0;
    ext.GetFiles(&d, files, false, [&calls](PDriveInfo, const TFileArray& AFiles, bool& ABreak) {
        calls += AFiles.size();
        ABreak = true;
    });
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(files.size(), 1u);
    Analysing = false;
}

TEST(ExtXSuperblock, GeometryNoVolumeCanHaveIsRefused)
{
    // 1 KiB blocks, 8192 blocks and 2048 inodes in one group, 256-byte inodes.
    const auto superblock = [](std::size_t AAt, std::uint64_t AValue, int ASize) {
        TBytes b(4096, 0);
        Put(b, 1024 + 0, 2048, 4);
        Put(b, 1024 + 4, 8192, 4);
        Put(b, 1024 + 32, 8192, 4);
        Put(b, 1024 + 40, 2048, 4);
        Put(b, 1024 + 56, 0xEF53, 2);
        Put(b, 1024 + 76, 1, 4);
        Put(b, 1024 + 88, 256, 2);
        if (ASize) Put(b, 1024 + AAt, AValue, ASize);
        return b;
    };
    EXPECT_TRUE(TExtX::IsPartition(superblock(0, 0, 0), 1024));
    const struct {
        const char* What;
        std::size_t At;
        std::uint64_t Value;
        int Size;
    } refused[] = {
        {"block-size exponent 7", 24, 7, 4},       {"4 blocks per group", 32, 4, 4},
        {"more blocks per group than a bitmap", 32, 8193, 4}, {"more inodes per group than a bitmap", 40, 8193, 4},
        {"inodes of 100 bytes", 88, 100, 2},       {"inodes larger than a block", 88, 2048, 2},
        {"more inodes than the groups hold", 0, 4096, 4},
    };
    for (const auto& r : refused) EXPECT_FALSE(TExtX::IsPartition(superblock(r.At, r.Value, r.Size), 1024)) << r.What;
}
