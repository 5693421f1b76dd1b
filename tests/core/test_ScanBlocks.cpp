// The scan's block reader: the blocks come in order with the drive's bytes
// (and the facts prepared from them) whatever the drive's length against the
// block and the queue's depth, whether the scan is faster or slower than the
// reading threads and however many there are, and a scan that stops early
// ends at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "TestSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uScanBlocks.h"

namespace {

constexpr std::int64_t kBlock = 64;  // sectors

struct TImage {
    std::string Path;
    std::vector<std::uint8_t> Bytes;
};

TImage MakeImage(const TScratchDir& ADir, std::int64_t ASectors)
{
    TImage r;
    r.Path = (ADir / ("disk" + std::to_string(ASectors) + ".img")).string();
    r.Bytes.resize(static_cast<std::size_t>(ASectors * 512));
    std::uint32_t x = 0x12345678u + static_cast<std::uint32_t>(ASectors);
    for (std::uint8_t& b : r.Bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    std::ofstream(r.Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.Bytes.data()), static_cast<std::streamsize>(r.Bytes.size()));
    return r;
}

TDriveInfo ImageDrive(const TImage& AImage)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = AImage.Path;
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<std::int64_t>(AImage.Bytes.size() / 512);
    return d;
}

TEST(ScanBlocks, EveryBlockInOrderWithTheDrivesBytes)
{
    TScratchDir dir("scanblocks");
    struct TCase {
        std::int64_t Sectors;
        int SlowEvery;  // the scan pauses at every n-th block (0: never)
    };
    // Shorter than a block, one block, fewer blocks than the scan waits for,
    // more than the queue holds, a short last block; a scan faster and one
    // slower than the reading thread.
    for (const TCase& c : {TCase{1, 0}, TCase{kBlock - 1, 0}, TCase{kBlock, 0}, TCase{2 * kBlock + 5, 0},
                           TCase{3 * kBlock, 1}, TCase{40 * kBlock + 7, 0}, TCase{40 * kBlock + 7, 3},
                           TCase{100 * kBlock, 0}}) {
        SCOPED_TRACE(c.Sectors);
        const TImage image = MakeImage(dir, c.Sectors);
        const TDriveInfo d = ImageDrive(image);
        // One thread, and several that finish blocks out of order, each
        // block with the facts its preparer drew from its own bytes.
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(threads);
            const auto prepare = [](const std::vector<std::uint8_t>& ABlock, std::int64_t ACount,
                                    std::vector<std::uint32_t>& AFacts) {
                AFacts.assign(static_cast<std::size_t>(ACount), 0u);
                for (std::int64_t k = 0; k < ACount; ++k)
                    AFacts[static_cast<std::size_t>(k)] = ABlock[static_cast<std::size_t>(k * 512 + 7)] + 1u;
            };
            TScanBlockReader reader(d, 0, c.Sectors, kBlock, prepare, threads);
            std::vector<std::uint8_t> buf;
            std::vector<std::uint32_t> facts;
            std::int64_t first = -1, count = -1, expected = 0;
            int blocks = 0;
            while (reader.Next(buf, facts, first, count)) {
                ASSERT_EQ(first, expected);
                ASSERT_EQ(count, std::min(kBlock, c.Sectors - expected));
                ASSERT_GE(buf.size(), static_cast<std::size_t>(count * 512));
                ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + count * 512,
                                       image.Bytes.begin() + static_cast<std::ptrdiff_t>(expected * 512)));
                ASSERT_EQ(facts.size(), static_cast<std::size_t>(count));
                for (std::int64_t k = 0; k < count; ++k)
                    ASSERT_EQ(facts[static_cast<std::size_t>(k)],
                              image.Bytes[static_cast<std::size_t>((expected + k) * 512 + 7)] + 1u);
                expected += count;
                if (c.SlowEvery > 0 && ++blocks % c.SlowEvery == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_EQ(expected, c.Sectors);
        }
    }
}

TEST(ScanBlocks, AScanThatStopsEarlyEndsAtOnce)
{
    TScratchDir dir("scanblocks");
    const TImage image = MakeImage(dir, 200 * kBlock);
    const TDriveInfo d = ImageDrive(image);
    for (int taken : {0, 1, 5, 30}) {
        const auto start = std::chrono::steady_clock::now();
        {
            TScanBlockReader reader(d, 0, 200 * kBlock, kBlock, {}, taken % 2 == 0 ? 1u : 4u);
            std::vector<std::uint8_t> buf;
            std::int64_t first = 0, count = 0;
            for (int i = 0; i < taken; ++i) ASSERT_TRUE(reader.Next(buf, first, count));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(5)) << taken;
    }
}

}  // namespace
