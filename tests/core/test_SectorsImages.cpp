// The sector path under the drive list: entries carved out of a mounted
// compressed image read through that image's chunk table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TestSupport.h"
#include "DiskToolsTestSupport.h"
#include "e_uDrives.h"
#include "e_uHooks.h"
#include "e_uSectors.h"

using namespace DiskToolsTest;

// Builds a raw disk with a FAT32 partition, saves it as an image and mounts that. Sectors read
// through the partition's list entry must then equal the same sectors of the raw file, byte for
// byte.
TEST(SectorsImages, PartitionOfACompressedImageReadsLikeTheRawDisk)
{
    if (!HaveTool("sfdisk") || !HaveTool("mkfs.fat") || !HaveTool("mcopy"))
        VELMORA_SKIP_MISSING() << "needs sfdisk, mkfs.fat and mtools (packages fdisk, dosfstools, mtools)";
    const std::string dir = Scratch("sectors-images");
    const std::string raw = dir + "/disk.img";
    // A 130 MiB disk with one FAT32 partition of 110 MiB at sector 2048.
    ASSERT_TRUE(Shell("truncate -s 130M " + Q(raw)));
    ASSERT_TRUE(Shell("printf 'label: dos\\nstart=2048,size=110M,type=c\\n' | " + Tool("sfdisk") +
                      " -q --no-reread --no-tell-kernel " + Q(raw)));
    // mkfs.fat counts blocks of 1024 bytes, so 112640 is 110 * 1024, the full 110 MiB of the
    // partition, while its offset is given in sectors.
    ASSERT_TRUE(Shell(Tool("mkfs.fat") + " -F 32 -n PART --offset 2048 " + Q(raw) + " 112640 >/dev/null"));
    std::vector<std::uint8_t> random(300000);
    std::mt19937 rng(3);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    WriteFileBytes(dir + "/random.bin", random);
    // mtools takes the partition's place in bytes: 2048 sectors * 512 = 1 MiB, hence @@1M.
    ASSERT_TRUE(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + Q(raw + "@@1M") + " " + Q(dir + "/random.bin") + " ::/"));

    TDrives drives;
    drives.RegisterSectorAccess();
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    // The returned pointer leads into drives.List, so it must be looked up again after Clear and a
    // new Mount.
    auto partitionOf = [&drives](const std::string& AImage) -> const TDriveInfo* {
        for (const TDriveInfo& e : drives.List)
            if (e.Drive == AImage && e.FirstSector == 2048)
                return &e;
        return nullptr;
    };
    ASSERT_TRUE(drives.Mount(raw));
    ASSERT_NE(partitionOf(raw), nullptr);
    // Copied by value because the list is cleared before the comparison with the packed image.
    const TFileSystem rawSystem = partitionOf(raw)->FileSystem;
    drives.CanSave = true;
    // The name is passed without an extension; the result is then mounted as packed.dsk.
    drives.Save(0, 0, drives.List[0].SectorsCount, dir + "/packed", true);
    ASSERT_TRUE(drives.CanSave);
    drives.Clear();
    CloseDriveHandle();

    const std::string dsk = dir + "/packed.dsk";
    ASSERT_TRUE(drives.Mount(dsk));
    const TDriveInfo* part = partitionOf(dsk);
    ASSERT_NE(part, nullptr) << "the partition table was read through the chunk table";
    EXPECT_FALSE(part->DiskImage.Compressed);  // the entry holds no table of its own
    EXPECT_EQ(part->FileSystem, rawSystem);
    // The partition's first 2 MiB (boot sector, allocation tables) against
    // the raw disk read directly.
    const auto readRaw = FileReader(raw);
    std::vector<std::uint8_t> buf(128 * 512), want(128 * 512);
    // 4096 sectors in steps of 128 make 32 reads of 64 KiB. Both readers take s as a sector of the
    // whole disk, not of the partition.
    for (std::int64_t s = 2048; s < 2048 + 4096; s += 128) {
        ASSERT_EQ(readRaw(s, 128, want.data(), 512), want.size());
        ASSERT_EQ(ReadSectors(part, s, 128, buf.data(), 512), buf.size());
        ASSERT_TRUE(buf == want) << "sector " << s;
    }
    drives.Clear();
    drives.UnregisterSectorAccess();
    EngineHooks::ResetToDefaults();
    CloseDriveHandle();
}
