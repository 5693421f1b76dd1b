// The ext journal's superblock check and descriptor tags on hand-made
// blocks: the tag size under each combination of the checksum and 64-bit
// features, tags that would run past their block or into the checksum
// tail, and superblocks no journal can have; and the inode bitmaps of a
// flexible group against debugfs testi.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

void PutBE(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize)
{
    for (int i = 0; i < ASize; ++i) b[AAt + i] = static_cast<std::uint8_t>(AValue >> (8 * (ASize - 1 - i)));
}

TExtXJournal Features(bool A64, bool AV2, bool AV3)
{
    TExtXJournal j;
    j.JBD2_FEATURE_INCOMPAT_64BIT = A64;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V2 = AV2;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V3 = AV3;
    return j;
}

// A descriptor block of ASize bytes with tags for ABlocks, laid out as
// the kernel writes them under AJournal's features; the first tag carries
// the identifier, the last the last-tag flag.
TBytes Descriptor(const TExtXJournal& AJournal, const std::vector<std::uint64_t>& ABlocks, std::size_t ASize = 1024)
{
    TBytes b(ASize, 0);
    PutBE(b, 0, 0xC03B3998, 4);
    PutBE(b, 4, 1, 4);
    std::size_t p = 12;
    for (std::size_t i = 0; i < ABlocks.size(); ++i) {
        const std::uint32_t flags = (i > 0 ? 0x2 : 0) | (i + 1 == ABlocks.size() ? 0x8 : 0);
        PutBE(b, p, ABlocks[i] & 0xFFFFFFFF, 4);
        if (AJournal.JBD2_FEATURE_INCOMPAT_CSUM_V3)
            PutBE(b, p + 4, flags, 4);
        else
            PutBE(b, p + 6, flags, 2);
        if (AJournal.JBD2_FEATURE_INCOMPAT_64BIT) PutBE(b, p + 8, ABlocks[i] >> 32, 4);
        p += static_cast<std::size_t>(TExtX::JournalTagSize(AJournal, i > 0));
    }
    return b;
}

}  // namespace

TEST(ExtXJournal, TagSizesFollowTheChecksumAnd64BitFeatures)
{
    struct TCase {
        bool Is64, V2, V3;
        std::int32_t Size;  // with the same-identifier flag
    } cases[] = {
        {false, false, false, 8}, {true, false, false, 12}, {false, true, false, 10}, {true, true, false, 14},
        {false, false, true, 16}, {true, false, true, 16},  {false, true, true, 16},  {true, true, true, 16},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "64bit " << c.Is64 << " v2 " << c.V2 << " v3 " << c.V3);
        const TExtXJournal j = Features(c.Is64, c.V2, c.V3);
        EXPECT_EQ(TExtX::JournalTagSize(j, true), c.Size);
        EXPECT_EQ(TExtX::JournalTagSize(j, false), c.Size + 16);
        // Three tags as the kernel lays them out read back in order, the
        // high half only with 64-bit numbers.
        const std::uint64_t high = c.Is64 ? (std::uint64_t{5} << 32) : 0;
        const TBytes d = Descriptor(j, {100, 200 + high, 300});
        TExtX::TJournalTags tags;
        TExtX::ReadDescriptorTags(j, d.data(), d.size(), tags);
        ASSERT_EQ(tags.size(), 3u);
        EXPECT_EQ(tags[0].Block, 100);
        EXPECT_EQ(tags[1].Block, static_cast<std::int64_t>(200 + high));
        EXPECT_EQ(tags[2].Block, 300);
    }
}

TEST(ExtXJournal, TagsEndAtTheirBlockAndBeforeTheChecksumTail)
{
    // No last-tag flag: the tags run to the block's end and stop there.
    for (const TExtXJournal& j : {Features(false, false, false), Features(true, false, true)}) {
        const std::int32_t size = TExtX::JournalTagSize(j, true);
        TBytes d(1024, 0);
        PutBE(d, 0, 0xC03B3998, 4);
        PutBE(d, 4, 1, 4);
        for (std::size_t p = 12; p + static_cast<std::size_t>(size) <= d.size(); p += static_cast<std::size_t>(size)) {
            PutBE(d, p, 7, 4);
            if (j.JBD2_FEATURE_INCOMPAT_CSUM_V3)
                PutBE(d, p + 4, 0x2, 4);
            else
                PutBE(d, p + 6, 0x2, 2);
        }
        TExtX::TJournalTags tags;
        TExtX::ReadDescriptorTags(j, d.data(), d.size(), tags);
        const std::size_t room = d.size() - 12 - (j.JBD2_FEATURE_INCOMPAT_CSUM_V3 ? 4 : 0);
        EXPECT_EQ(tags.size(), room / static_cast<std::size_t>(size));
    }
    // A first tag with an identifier that does not fit: nothing.
    const TExtXJournal j = Features(false, false, false);
    TBytes d(24, 0);
    PutBE(d, 0, 0xC03B3998, 4);
    TExtX::TJournalTags tags;
    TExtX::ReadDescriptorTags(j, d.data(), d.size(), tags);
    EXPECT_TRUE(tags.empty());
}

TEST(ExtXJournal, SuperblocksNoJournalCanHaveAreRefused)
{
    auto superblock = [](std::uint32_t AType, std::uint64_t ABlockSize, std::uint32_t AIncompat) {
        TBytes b(1024, 0);
        PutBE(b, 0, 0xC03B3998, 4);
        PutBE(b, 4, AType, 4);
        PutBE(b, 12, ABlockSize, 4);
        PutBE(b, 16, 4096, 4);
        PutBE(b, 0x28, AIncompat, 4);
        return b;
    };
    TExtXJournal j;
    for (std::uint64_t bs : {0ull, 512ull, 3000ull, 131072ull, 0xFFFFFFFFull}) {
        const TBytes b = superblock(4, bs, 0);
        EXPECT_FALSE(TExtX::ParseJournalSuperblock(b.data(), b.size(), j)) << bs;
    }
    const TBytes wrongType = superblock(1, 4096, 0);
    EXPECT_FALSE(TExtX::ParseJournalSuperblock(wrongType.data(), wrongType.size(), j));
    const TBytes shortOne = superblock(4, 4096, 0);
    EXPECT_FALSE(TExtX::ParseJournalSuperblock(shortOne.data(), 1000, j));
    // Version 3 is taken whatever other feature bits are set.
    const TBytes v3 = superblock(4, 65536, 0x10 | 0x20 | 0x2);
    ASSERT_TRUE(TExtX::ParseJournalSuperblock(v3.data(), v3.size(), j));
    EXPECT_EQ(j.BlockSize, 65536u);
    EXPECT_EQ(j.BlocksCount, 4096u);
    EXPECT_TRUE(j.JBD2_FEATURE_INCOMPAT_CSUM_V3);
    EXPECT_TRUE(j.JBD2_FEATURE_INCOMPAT_64BIT);
    EXPECT_FALSE(j.JBD2_FEATURE_INCOMPAT_CSUM_V2);
}

TEST(ExtXInodeBitmap, EachFlexibleGroupMemberHasItsOwnBitmapBlock)
{
    using DiskToolsTest::HaveTool;
    if (!HaveTool("mke2fs") || !HaveTool("debugfs")) VELMORA_SKIP_MISSING() << "needs mke2fs and debugfs (e2fsprogs)";
    TScratchDir dir("extx-ibitmap");
    const std::string image = (dir / "groups.img").string(), commands = (dir / "cmds").string();
    // 8 inodes a group in flexible groups of 16: 60 files fill groups 0-7;
    // every third one is removed again.
    std::string text;
    for (int i = 0; i < 60; ++i) text += "write /dev/null f" + std::to_string(i) + "\n";
    for (int i = 0; i < 60; i += 3) text += "rm f" + std::to_string(i) + "\n";
    std::ofstream(commands) << text;
    const std::string path = "PATH=$PATH:/usr/sbin:/sbin ";
    ASSERT_EQ(std::system((path + "mke2fs -q -F -t ext4 -N 64 -g 1024 '" + image + "' 16M >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system((path + "debugfs -w -f '" + commands + "' '" + image + "' >/dev/null 2>&1").c_str()), 0);
    // debugfs testi for inodes 1..72: "marked in use" or "not in use".
    std::string ask;
    for (int n = 1; n <= 72; ++n) ask += "testi <" + std::to_string(n) + ">\n";
    std::ofstream(commands) << ask;
    FILE* out = ::popen((path + "debugfs -f '" + commands + "' '" + image + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::vector<bool> used;
    char line[256];
    while (std::fgets(line, sizeof line, out))
        if (std::string(line).find(" is ") != std::string::npos) used.push_back(std::string(line).find("not in use") == std::string::npos);
    ::pclose(out);
    ASSERT_EQ(used.size(), 72u);

    TDriveInfo d;
    d.Drive = image;
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsExt4;
    Analysing = true;
    ASSERT_TRUE(TExtX::GetDriveInfo(&d, true));
    ASSERT_EQ(d.ExtXInfo.InodesPerGroup, 8u);
    int freeLater = 0;
    for (int n = 1; n <= 72; ++n) {
        EXPECT_EQ(TExtX::IsInodeFree(&d, true, n), !used[static_cast<std::size_t>(n - 1)]) << "inode " << n;
        if (n > 8 && !used[static_cast<std::size_t>(n - 1)]) ++freeLater;
    }
    EXPECT_GT(freeLater, 10);  // removed files past group 0 are there to be seen
    Analysing = false;
}
