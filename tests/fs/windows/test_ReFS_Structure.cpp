// The ReFS structure list of the hex viewer: Windows' real header and
// superblock through the probe, and the cases of drive records made by
// hand or by the layout builder (ReFSBuilder.h).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ReFSBuilder.h"
#include "ReFSTestSupport.h"

using namespace ReFSTest;

namespace {

std::string Dump(const TStructureMap& AMap)
{
    std::string out;
    for (const auto& g : AMap)
        for (const auto& r : g.Records)
            out += g.Name + "|" + r.Name + "|" + (g.AddressInSectors ? "sector" : "block") + "|" +
                   std::to_string(r.Address) + "|" + (r.Deleted ? "deleted" : "live") + "\n";
    return out;
}

}  // namespace

TEST(ReFSStructure, WindowsHeaderAndSuperblockThroughTheProbe)
{
    const std::string slice = Fragment("refs_boot_superblock.bin");
    if (slice.empty()) VELMORA_SKIP_MISSING() << "fixture refs_boot_superblock.bin not in " << DiskToolsTest::Fixtures();
    const char* probe = std::getenv("VELMORA_PROBE");
    const std::string exe = probe ? probe : std::string(VELMORA_BINARY_DIR) + "/tools/velmora-probe";
    // The checkpoints lie outside the slice: no general tables. The volume
    // is no larger than the slice's 256 sectors (its header counts
    // 125,698,048), so the copies are placed at the slice's end.
    EXPECT_EQ(DiskToolsTest::Capture("'" + exe + "' structuremap '" + slice + "' 0"),
              "Bootable sector\tMain\tsector\t0\tlive\n"
              "Bootable sector\tCopy\tsector\t255\tlive\n"
              "Superblock\tMain\tblock\t30\tlive\n"
              "Superblock\tCopy 1\tblock\t29\tlive\n"
              "Superblock\tCopy 2\tblock\t30\tlive\n"
              "Checkpoint\tCheckpoint 1\tblock\t157156\tlive\n"
              "Checkpoint\tCheckpoint 2\tblock\t1885500\tlive\n");
}

TEST(ReFSStructure, RecordWithoutSuperblockAndObjectNames)
{
    TDriveInfo d;
    d.Drive = "/nonexistent-refs-structure";
    d.DriveKind = TDriveStringKind::dskImage;
    d.BytesPerSector = 512;
    d.SectorsCount = 1000000;
    d.ReFSInfo.SectorsPerCluster = 8;
    TStructureMap map;
    TReFS::FillStructure(&d, map);
    EXPECT_EQ(Dump(map),
              "Bootable sector|Main|sector|0|live\nBootable sector|Copy|sector|999999|live\n"
              "Superblock|Main|block|30|live\nSuperblock|Copy 1|block|124997|live\nSuperblock|Copy 2|block|124998|live\n");
    // Objects by ID in upper-case hexadecimal, deleted ones marked.
    d.ReFSInfo.ObjectIDTable = {{false, 0, 7}, {false, 0x600, 40}, {true, 0xABC, 44}};
    TReFS::FillStructure(&d, map);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map[2].Name, "Object ID tables");
    EXPECT_EQ(Dump({map[2]}), "Object ID tables|$0|block|7|live\nObject ID tables|$600|block|40|live\n"
                              "Object ID tables|$ABC|block|44|deleted\n");
}

TEST(ReFSStructure, BuilderVolumeGivesCheckpointTablesAndObjects)
{
    TScratchDir dir("refs-structure");
    TBuilder b(512, 8, 6000);
    b.AddFolder(TBuilder::kRoot, "a");
    b.DamageSuperblock = true;  // the copies name the checkpoints
    const std::string path = (dir / "v.img").string();
    b.Write(path);
    TReFS refs;
    TDriveInfo d = ImageDrive(path);
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    TStructureMap map;
    TReFS::FillStructure(&d, map);
    ASSERT_EQ(map.size(), 5u);
    EXPECT_EQ(map[2].Name, "Checkpoint");
    EXPECT_EQ(map[2].Records[0].Address, b.Checkpoints[0]);
    EXPECT_EQ(map[2].Records[1].Address, b.Checkpoints[1]);
    EXPECT_EQ(map[3].Name, "General tables");
    ASSERT_EQ(map[3].Records.size(), 13u);
    EXPECT_EQ(map[3].Records[0].Name, "Object ID");
    EXPECT_EQ(map[3].Records[0].Address, b.ObjectTableBlock);  // translated
    EXPECT_EQ(map[3].Records[2].Name, "Container");
    EXPECT_EQ(map[3].Records[2].Address, b.ContainerBlock);
    EXPECT_EQ(map[4].Name, "Object ID tables");
    std::string names;
    for (const auto& r : map[4].Records) names += r.Name + " ";
    EXPECT_EQ(names, "$500 $600 $700 ");
}
