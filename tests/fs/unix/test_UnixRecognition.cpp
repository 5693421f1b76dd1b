// Recognition of the Unix and Apple file systems on hand-made superblocks:
// the fields each test looks at, the variants, and counts no volume can
// hold (a 64-bit ext free count times the block size past Int64 was a
// signed overflow found by fuzz_UnixRecognition).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "fs/unix/e_uExtX.h"
#include "fs/unix/e_uReiserFS.h"
#include "fs/unix/e_uUFS.h"
#include "fs/unix/e_uXFS.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void Put(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize, bool ALittle = true)
{
    for (int i = 0; i < ASize; ++i)
        b[AAt + (ALittle ? i : ASize - 1 - i)] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

// An ext superblock 1024 bytes into a 4 KiB buffer.
TBytes ExtVolume(std::uint32_t AIncompat, std::uint32_t ACompat)
{
    TBytes b(4096, 0);
    const std::size_t s = 1024;
    Put(b, s + 0, 2048, 4);   // inodes
    Put(b, s + 4, 8192, 4);   // blocks
    Put(b, s + 12, 100, 4);   // free blocks
    Put(b, s + 24, 0, 4);     // 1 KiB blocks
    Put(b, s + 32, 8192, 4);  // blocks per group
    Put(b, s + 40, 2048, 4);  // inodes per group
    Put(b, s + 56, 0xEF53, 2);
    Put(b, s + 76, 1, 4);
    Put(b, s + 88, 256, 2);
    Put(b, s + 92, ACompat, 4);
    Put(b, s + 96, AIncompat, 4);
    return b;
}

}  // namespace

TEST(UnixRecognition, ExtVariantsAndFacts)
{
    struct TCase {
        std::uint32_t Incompat, Compat;
        TFileSystem Want;
    };
    for (const TCase c : {TCase{0, 0, TFileSystem::fsExt2}, TCase{0, 4, TFileSystem::fsExt3},
                          TCase{0x40, 4, TFileSystem::fsExt4}, TCase{0x200, 0, TFileSystem::fsExt4}}) {
        const TBytes b = ExtVolume(c.Incompat, c.Compat);
        ASSERT_TRUE(TExtX::IsPartition(b, 1024));
        EXPECT_FALSE(TExtX::IsPartition(b, 0));
        EXPECT_EQ(TExtX::GetFileSystem(b, 1024), c.Want);
        TDriveInfo d;
        ASSERT_TRUE(TExtX::GetDriveInfo(&d, b, 1024));
        EXPECT_EQ(d.SectorsCount, 8192 * 1024 / 512);
        EXPECT_EQ(d.aFreeSize, 100 * 1024);
    }
    // The signature, a block-size exponent that does not fit, a short buffer.
    TBytes b = ExtVolume(0, 0);
    Put(b, 1024 + 24, 40, 4);
    EXPECT_FALSE(TExtX::IsPartition(b, 1024));
    EXPECT_FALSE(TExtX::IsPartition(TBytes(1100, 0), 1024));
}

TEST(UnixRecognition, CountsPastWhatAVolumeHoldsDoNotOverflow)
{
    TBytes b = ExtVolume(0x80, 0);  // 64-bit: the high halves count
    Put(b, 1024 + 336, 0x7FFFFFFFu, 4);
    Put(b, 1024 + 344, 0x7FFFFFFFu, 4);
    Put(b, 1024 + 24, 6, 4);  // 64 KiB blocks
    TDriveInfo d;
    ASSERT_TRUE(TExtX::GetDriveInfo(&d, b, 1024));
    EXPECT_EQ(d.SectorsCount, INT64_MAX / 512);  // the product saturates
    EXPECT_EQ(d.aFreeSize, INT64_MAX);

    TBytes x(4096, 0);
    x[0] = 'X', x[1] = 'F', x[2] = 'S', x[3] = 'B';
    Put(x, 4, 65536, 4, false);
    Put(x, 8, 0xFFFFFFFFFFFFFFull, 8, false);
    // Groups that cover those blocks (2^25 groups of 2^31 blocks), as the
    // geometry check asks; 512-byte inodes, 128 to a block.
    Put(x, 84, 0x80000000u, 4, false);
    Put(x, 88, 0x2000000u, 4, false);
    Put(x, 102, 512, 2, false);
    Put(x, 104, 512, 2, false);
    Put(x, 106, 128, 2, false);
    x[120] = 16, x[121] = 9, x[122] = 9, x[123] = 7, x[124] = 31;
    Put(x, 144, 0xFFFFFFFFFFFFFFull, 8, false);
    TDriveInfo xd;
    ASSERT_TRUE(TXFS::IsPartition(x, 0));
    ASSERT_TRUE(TXFS::GetDriveInfo(&xd, x, 0));
    EXPECT_GT(xd.SectorsCount, 0);
}

TEST(UnixRecognition, ReiserFSAndUFSSignatures)
{
    TBytes r(512, 0);
    Put(r, 0, 1000, 4), Put(r, 44, 4096, 2), Put(r, 68, 2, 2), Put(r, 70, 1, 2), Put(r, 72, 2, 2);
    const char sig[] = "xReIsEr2Fs";
    std::copy(sig, sig + 10, r.begin() + 52);
    EXPECT_TRUE(TReiserFS::IsPartition(r, 0));
    Put(r, 68, 0, 2);  // no tree height
    EXPECT_FALSE(TReiserFS::IsPartition(r, 0));

    for (const bool little : {true, false}) {
        TBytes u(2048, 0);
        Put(u, 8, 16, 4, little), Put(u, 12, 24, 4, little), Put(u, 16, 32, 4, little);
        Put(u, 44, 4, 4, little), Put(u, 52, 2048, 4, little), Put(u, 184, 64, 4, little);
        Put(u, 188, 1024, 4, little), Put(u, 48, 16384, 4, little), Put(u, 1080, 4000, 8, little);
        Put(u, 1372, 0x19540119, 4, little);
        EXPECT_TRUE(TUFS::IsPartitionUFS2(u, 0));
        EXPECT_FALSE(TUFS::IsPartitionUFS1(u, 0));
    }
}
