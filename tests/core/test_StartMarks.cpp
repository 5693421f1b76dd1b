// The scans' cheap pre-test: a position is asked of only the rows whose
// start marks hold there. It must never change what the scans recognise:
// over real volume starts (made by the real tools, or the public images)
// and over many random changes of their first bytes, recognition through
// the marks equals asking every row.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "DiskToolsTestSupport.h"
#include "TestSupport.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "fs/e_uAnalyserTable.h"

using namespace DiskToolsTest;

namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr std::size_t kLook = 192 * 1024;  // past the deepest superblock a start is tested for

TBytes Head(TBytes AImage)
{
    if (AImage.size() > kLook)
        AImage.resize(kLook);
    return AImage;
}

// Recognition at AStart asked of every row and through the marks.
void ExpectSameRecognition(const TStartMarkTest& AMarks, const TBytes& buf, std::size_t AStart)
{
    TFileSystem every = TFileSystem::fsUnknown, marked = TFileSystem::fsUnknown;
    const bool all = TDrives::IsPartition(buf, static_cast<std::int32_t>(AStart), every, false);
    const bool some = TDrives::IsPartition(buf, static_cast<std::int32_t>(AStart), marked, false,
                                           AMarks.RowsAt(buf.data(), buf.size(), AStart));
    ASSERT_EQ(all, some) << "at " << AStart;
    EXPECT_EQ(every, marked) << "at " << AStart;
}

struct TFoundStart {
    std::string Name;
    TBytes Bytes;          // the volume's first bytes
    TFileSystem Expected;  // what its start is recognised as
};

// Volumes made at test time by the real tools; a missing tool leaves its
// volumes out (the fixtures' volumes below still run).
std::vector<TFoundStart> MadeVolumes(const std::string& ADir)
{
    struct TMaker {
        std::string Tool, Name, Command;
        int MiB;
        TFileSystem Expected;
    };
    const std::vector<TMaker> makers = {
        {"mkfs.fat", "fat12", "mkfs.fat -F 12 -S 512", 4, TFileSystem::fsFAT12},
        {"mkfs.fat", "fat16", "mkfs.fat -F 16 -S 512", 32, TFileSystem::fsFAT16},
        {"mkfs.fat", "fat32", "mkfs.fat -F 32 -s 1", 64, TFileSystem::fsFAT32},
        {"mkfs.exfat", "exfat", "mkfs.exfat", 16, TFileSystem::fsExFAT},
        {"mkfs.ntfs", "ntfs", "mkfs.ntfs -F -f -q", 16, TFileSystem::fsNTFS},
        {"mke2fs", "ext2", "mke2fs -q -F -t ext2", 8, TFileSystem::fsExt2},
        {"mke2fs", "ext4", "mke2fs -q -F -t ext4", 16, TFileSystem::fsExt4},
    };
    std::vector<TFoundStart> result;
    for (const TMaker& m : makers) {
        if (!HaveTool(m.Tool))
            continue;
        const std::string image = ADir + "/" + m.Name + ".img";
        if (!Shell("truncate -s " + std::to_string(m.MiB) + "M " + Q(image)) ||
            !Shell(Tool(m.Tool) + m.Command.substr(m.Tool.size()) + " " + Q(image) + " >/dev/null 2>&1"))
            continue;
        result.push_back({m.Name, Head(ReadFileBytes(image)), m.Expected});
    }
    return result;
}

// The public images' volume starts.
std::vector<TFoundStart> FixtureVolumes()
{
    struct TFixture {
        std::string Path, Unpack;
        TFileSystem Expected;
    };
    const std::vector<TFixture> fixtures = {
        {"apfs-forensic/apfs_nxsb_head.bin.xz", "xz -dc", TFileSystem::fsAPFS},
        {"hfsplus-forensic/hfs_plus_volume.bin.xz", "xz -dc", TFileSystem::fsHFS},
        {"dissect.xfs/xfs.bin.gz", "gzip -dc", TFileSystem::fsXFS},
        {"dissect.ffs/ffs.bin.gz", "gzip -dc", TFileSystem::fsUFS2},
        {"refs-forensic/refs_boot_superblock.bin.xz", "xz -dc", TFileSystem::fsReFS},
    };
    std::vector<TFoundStart> result;
    for (const TFixture& f : fixtures) {
        const std::string path = Fixtures() + "/" + f.Path;
        if (FileSize(path) <= 0)
            continue;
        const std::string bytes = Capture(f.Unpack + " " + Q(path) + " | head -c " + std::to_string(kLook));
        result.push_back({f.Path, TBytes(bytes.begin(), bytes.end()), f.Expected});
    }
    return result;
}

// A ReiserFS superblock whose magic is written in another case and one byte
// later than usual: the test accepts "reiser" anywhere in the magic field.
TFoundStart ReiserVolume()
{
    TBytes b(4096, 0);
    auto put = [&](std::size_t AAt, std::uint64_t AValue, int ASize) {
        for (int i = 0; i < ASize; ++i)
            b[AAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(AValue >> (8 * i));
    };
    put(0, 8192, 4);   // blocks
    put(4, 100, 4);    // free
    put(8, 18, 4);     // root block
    put(44, 4096, 2);  // block size
    put(68, 2, 2);     // tree height
    put(70, 1, 2);     // bitmaps
    put(72, 2, 2);     // version
    const std::string magic = "xrEiSeR2fS";
    std::copy(magic.begin(), magic.end(), b.begin() + 52);
    return {"reiserfs", b, TFileSystem::fsReiserFS};
}

}  // namespace

TEST(StartMarks, RecognitionThroughTheMarksEqualsAskingEveryRow)
{
    TEngineAnalysers analysers;
    const TStartMarkTest marks(AnalyserRecognitionOrder());
    std::vector<TFoundStart> volumes = MadeVolumes(Scratch("StartMarks"));
    const std::size_t made = volumes.size();
    for (TFoundStart& v : FixtureVolumes())
        volumes.push_back(std::move(v));
    volumes.push_back(ReiserVolume());
    if (made == 0 || volumes.size() < made + 6)
        VELMORA_SKIP_MISSING() << "needs mkfs.fat, mkfs.exfat, mkfs.ntfs, mke2fs and the public images";

    std::mt19937 random(12);
    for (const TFoundStart& v : volumes) {
        SCOPED_TRACE(v.Name);
        ASSERT_GE(v.Bytes.size(), 4096u);
        // Every position of the volume's first bytes, as a scan meets them;
        // the first recognised one is the volume's start or its superblock.
        std::size_t found = v.Bytes.size();
        for (std::size_t at = 0; at < v.Bytes.size(); at += 512) {
            ExpectSameRecognition(marks, v.Bytes, at);
            TFileSystem fs = TFileSystem::fsUnknown;
            if (found == v.Bytes.size() && TDrives::IsPartition(v.Bytes, static_cast<std::int32_t>(at), fs, false)) {
                found = at;
                EXPECT_EQ(fs, v.Expected) << "at " << at;
            }
        }
        ASSERT_LT(found, v.Bytes.size()) << "not recognised";
        // That start with random bytes changed, the mark bytes among them:
        // recognition may come and go, but both ways always agree.
        TBytes changed = v.Bytes;
        const std::size_t span = std::min<std::size_t>(changed.size() - found, 2048);
        for (int i = 0; i < 3000; ++i) {
            const std::size_t where = found + random() % span;
            const std::uint8_t was = changed[where];
            changed[where] = static_cast<std::uint8_t>(random());
            ExpectSameRecognition(marks, changed, found);
            if (i % 3 != 0)
                changed[where] = was;
        }
    }
}

TEST(StartMarks, MarksOfEveryShape)
{
    using TMarks = std::vector<TStartMark>;
    const TMarks boot = {{510, "\x55\xAA"}};
    const TMarks sameBoot = {{510, "\x55\xAA"}};
    const TMarks window = {{52, "REISER", true, 7}};
    const TMarks zeroInside = {{3, std::string("ReFS\0\0\0\0", 8)}};
    const TMarks twoDeep = {{1024, "H+"}, {1024, "HX"}};
    const TMarks bad = {{-1, "x"}};
    const TMarks none;
    const TStartMarkTest test({&boot, &sameBoot, &window, &zeroInside, &twoDeep, &bad, &none, nullptr});
    constexpr std::uint32_t kAlways = 0b11100000;  // a bad mark, no marks, no list

    auto rows = [&](const TBytes& b, std::size_t AAt = 0) { return test.RowsAt(b.data(), b.size(), AAt); };
    TBytes b(2048, 0);
    EXPECT_EQ(rows(b), kAlways);
    b[510] = 0x55, b[511] = 0xAA;
    EXPECT_EQ(rows(b), kAlways | 0b11u);  // two rows that need the same bytes
    b[511] = 0xAB;
    EXPECT_EQ(rows(b), kAlways);

    struct TCase {
        std::size_t At;
        std::string Bytes;
        std::uint32_t Want;
    };
    for (const TCase& c : {TCase{52, "ReIsErFs", 0b100}, TCase{58, "reiser", 0b100}, TCase{59, "REISER", 0},
                           TCase{52, "REISEX", 0}, TCase{52, "rEISER", 0b100}, TCase{3, std::string("ReFS\0\0\0\0", 8), 0b1000},
                           TCase{3, std::string("ReFS\0\0\0\1", 8), 0}, TCase{1024, "HX", 0b10000},
                           TCase{1024, "Hx", 0}}) {
        SCOPED_TRACE(c.Bytes + " at " + std::to_string(c.At));
        TBytes m(2048, 0);
        std::copy(c.Bytes.begin(), c.Bytes.end(), m.begin() + static_cast<std::ptrdiff_t>(c.At));
        EXPECT_EQ(rows(m), kAlways | c.Want);
    }

    // A mark that does not fit in what is left of the buffer lets its row
    // through (the row decides); one that fits is tested.
    const TBytes shortBuf(1025, 0);
    EXPECT_EQ(rows(shortBuf), kAlways | 0b10000);
    EXPECT_EQ(rows(b, 1024), kAlways | 0b10000);
    EXPECT_EQ(rows(b, 1022), kAlways);
    EXPECT_EQ(test.RowsAt(nullptr, 0, 0), ~std::uint32_t{0});
}

// The block answer of the scans: for every position of a block, what
// RowsAt answers there, near the block's end (marks that do not fit)
// included, over noise with the rows' marks planted at random positions.
TEST(StartMarks, TheBlockAnswerIsTheAnswerOfEachPosition)
{
    TEngineAnalysers analysers;
    using TMarks = std::vector<TStartMark>;
    const TMarks boot = {{510, "\x55\xAA"}}, window = {{52, "REISER", true, 7}}, none;
    const TStartMarkTest recognition(AnalyserRecognitionOrder());
    const TStartMarkTest shapes({&boot, &window, &none});
    const std::vector<std::string> planted = {"\x55\xAA", "NXSB", "H+", "XFSB", "\xEB\x76\x90", "ReIsEr", "\x53\xEF",
                                              std::string("ReFS\0\0\0\0", 8), std::string("\x54\x19\x01\x00", 4)};
    const std::vector<std::size_t> offsets = {510, 32, 1024, 0, 0, 55, 56, 3, 1372};
    std::mt19937 random(7);
    for (const std::size_t length : {std::size_t{256} * 1024, std::size_t{256} * 1024 - 100, std::size_t{1500},
                                     std::size_t{512}, std::size_t{0}}) {
        SCOPED_TRACE("block of " + std::to_string(length));
        TBytes block(length);
        for (std::uint8_t& b : block)
            b = static_cast<std::uint8_t>(random());
        for (int i = 0; length > 0 && i < 400; ++i) {
            const std::size_t k = random() % planted.size();
            const std::size_t at = (random() % (length / 512 + 1)) * 512 + offsets[k];
            for (std::size_t j = 0; j < planted[k].size() && at + j < length; ++j)
                block[at + j] = static_cast<std::uint8_t>(planted[k][j]);
        }
        const std::size_t positions = (length + 511) / 512;
        for (const TStartMarkTest* test : {&recognition, &shapes}) {
            std::vector<std::uint32_t> each(positions + 1, 0xDEADBEEF);
            test->RowsAtEach(block.data(), block.size(), 512, positions, each.data());
            std::uint32_t always = ~std::uint32_t{0};  // the rows every position lets through
            for (std::size_t k = 0; k < positions; ++k) {
                ASSERT_EQ(each[k], test->RowsAt(block.data(), block.size(), k * 512)) << "position " << k;
                always &= each[k];
            }
            std::size_t marked = 0;
            for (std::size_t k = 0; k < positions; ++k)
                marked += each[k] != always;
            EXPECT_EQ(each[positions], 0xDEADBEEF) << "written past the positions asked";
            if (length >= 256 * 1024 - 100)
                EXPECT_GT(marked, 50u) << "the planted marks are seen";
        }
    }
}
