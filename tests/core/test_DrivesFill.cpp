// Filling the drive list from a fake machine: a sysfs tree, a mountinfo
// file and device nodes that are disk images made by sfdisk and sgdisk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "TestSupport.h"
#include "DiskToolsTestSupport.h"
#include "ReadOnlyWatch.h"
#include "ModelsFixture.h"
#include "e_uDrives.h"
#include "e_uSectors.h"
#include "linux/e_uLinuxStorage.h"

using namespace DiskToolsTest;

namespace {

void Put(const std::string& APath, const std::string& AText)
{
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    std::ofstream(APath) << AText;
}

struct TPart {
    std::int64_t Start, Count;
};

std::vector<TPart> SfdiskParts(const std::string& AImage)
{
    std::vector<TPart> r;
    std::istringstream in(Capture(Tool("sfdisk") + " -d " + Q(AImage) + " 2>/dev/null"));
    const std::regex row(R"(start=\s*(\d+),\s*size=\s*(\d+))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            r.push_back({std::stoll(m[1]), std::stoll(m[2])});
    }
    return r;
}

class DrivesFillTest : public ::testing::Test {
protected:
    std::string Root;
    TLinuxStorageRoots Roots;
    TLangTexts Texts;
    TDrives Drives;
    int Next = 0;

    void SetUp() override
    {
        if (!HaveTool("sfdisk") || !HaveTool("sgdisk"))
            VELMORA_SKIP_MISSING() << "needs sfdisk and sgdisk";
        Root = Scratch(std::string("fill-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        Roots = {Root + "/sys", Root + "/dev", Root + "/mountinfo", Root + "/udev"};
        Put(Roots.MountInfo, "");
        SetLinuxStorageRoots(Roots);
        Texts.Set(Lang_e_Drives, 6, "Local Disk");
        Texts.Set(Lang_e_Drives, 16, "Local Disk %d");
        Texts.Set(Lang_e_Drives, 17, "Removable Disk %d");
        Texts.Set(Lang_e_Drives, 18, "Disk %d");
        Texts.Set(Lang_e_Drives, 23, "Unallocated Space %d");
        Texts.Set(Lang_e_Drives, 32, "System Partition %d");
    }
    void TearDown() override
    {
        Drives.Clear();
        SetLinuxStorageRoots({});
        CloseDriveHandle();
    }

    // A disk: its image as the device node, its sysfs folder with one
    // partition folder per table entry.
    std::string AddDisk(const std::string& AName, const std::string& ASize, const std::string& AMake,
                        bool ARemovable = false, const std::string& AModel = "")
    {
        const std::string node = Roots.Dev + "/" + AName;
        std::filesystem::create_directories(Roots.Dev);
        EXPECT_TRUE(Shell("rm -f " + Q(node) + " && truncate -s " + ASize + " " + Q(node)));
        std::string cmd = AMake;
        for (std::size_t p; (p = cmd.find("%s")) != std::string::npos;)
            cmd.replace(p, 2, Q(node));
        EXPECT_TRUE(Shell(cmd)) << cmd;
        const std::string sys = Roots.Sys + "/block/" + AName;
        const int major = 8, minor = 16 * Next++;
        Put(sys + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
        Put(sys + "/size", std::to_string(FileSize(node) / 512) + "\n");
        Put(sys + "/removable", ARemovable ? "1\n" : "0\n");
        if (!AModel.empty())
            Put(sys + "/device/model", AModel + "\n");
        int i = 1;
        for (const TPart& p : SfdiskParts(node)) {
            const std::string ps = sys + "/" + AName + std::to_string(i);
            Put(ps + "/partition", std::to_string(i) + "\n");
            Put(ps + "/dev", std::to_string(major) + ":" + std::to_string(minor + i) + "\n");
            Put(ps + "/start", std::to_string(p.Start) + "\n");
            Put(ps + "/size", std::to_string(p.Count) + "\n");
            ++i;
        }
        return node;
    }

    std::vector<std::string> Captions() const
    {
        std::vector<std::string> r;
        for (const TDriveInfo& d : Drives.List)
            r.push_back(d.Caption);
        return r;
    }
};

const char* kSf = " -q --no-reread --no-tell-kernel ";

}  // namespace

TEST_F(DrivesFillTest, VolumesPartitionsGapsThenDisks)
{
    const std::string sda = AddDisk("sda", "1G",
                                    "printf 'label: dos\\nstart=2048,size=300M,type=83\\nsize=200M,type=7\\n' | " +
                                        Tool("sfdisk") + kSf + "%s",
                                    false, "Velmora Test Disk");
    const std::string sdb = AddDisk("sdb", "700M",
                                    Tool("sgdisk") + " -n 1:2048:+200M -t 1:ef00 -n 2:0:+300M %s >/dev/null", true);
    // sda1 is the root volume; sdb2 is mounted too.
    Put(Roots.MountInfo,
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 22 8:18 / /media/stick rw - exfat /dev/sdb2 rw\n"
        "31 22 0:40 / /proc rw - proc proc rw\n");
    Put(Roots.UdevData + "/b8:18", "E:ID_FS_LABEL=STICK\n");
    Drives.Fill();
    const auto a = SfdiskParts(sda);
    const auto b = SfdiskParts(sdb);

    std::vector<std::string> want = {"Local Disk (/)", "STICK (/media/stick)", "Local Disk 0", "Unallocated Space 0",
                                     "Removable Disk 0", "Unallocated Space 1", "Velmora Test Disk"};
    const auto captions = Captions();
    ASSERT_EQ(captions.size(), want.size() + 1);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(captions[i], want[i]) << i;
    EXPECT_EQ(captions.back().rfind("Disk 1 (", 0), 0u) << captions.back();

    const TDriveInfo& root = Drives.List[0];
    EXPECT_EQ(root.Drive, sda);  // read through its disk, at the partition's start
    EXPECT_EQ(root.DriveLetter, "/");
    EXPECT_EQ(root.ReceivedType, TReceivedType::rtBySystemAndMBR);
    EXPECT_EQ(root.FirstSector, a[0].Start);
    EXPECT_TRUE(root.PartitionType.Has(TPartitionType::ptBoot));
    EXPECT_TRUE(root.PartitionType.Has(TPartitionType::ptPrimary));

    const TDriveInfo& stick = Drives.List[1];
    EXPECT_EQ(stick.Drive, sdb);
    EXPECT_EQ(stick.FirstSector, b[1].Start);
    EXPECT_TRUE(stick.DriveTypes.Has(TDriveType::dtRemovable));
    EXPECT_EQ(stick.FileSystem, TFileSystem::fsExFAT);

    const TDriveInfo& p2 = Drives.List[2];
    EXPECT_EQ(p2.ReceivedType, TReceivedType::rtByMBR);
    EXPECT_EQ(p2.FirstSector, a[1].Start);
    EXPECT_EQ(p2.SectorsCount, a[1].Count);
    EXPECT_EQ(p2.FileSystem, TFileSystem::fsNTFS);  // by its MBR type, nothing recognised it

    const TDriveInfo& gap = Drives.List[3];
    EXPECT_EQ(gap.FirstSector, a[1].Start + a[1].Count);
    EXPECT_EQ(gap.SectorsCount, 1024LL * 1024 * 1024 / 512 - gap.FirstSector);

    const TDriveInfo& efi = Drives.List[4];
    EXPECT_EQ(efi.FirstSector, 2048);
    EXPECT_TRUE(efi.PartitionType.Has(TPartitionType::ptEFI));

    const TDriveInfo& disk = Drives.List[6];
    EXPECT_TRUE(disk.DriveTypes.Has(TDriveType::dtPhysical));
    EXPECT_EQ(disk.Drive, sda);
    EXPECT_EQ(disk.SectorsCount, 1024LL * 1024 * 1024 / 512);
    EXPECT_EQ(disk.BytesPerSector, 512);
    EXPECT_TRUE(Drives.List[7].DriveTypes.Has(TDriveType::dtRemovable));

    // Every entry carries the icon of its kind, never the lists' first picture.
    for (const TDriveInfo& d : Drives.List) {
        SCOPED_TRACE(d.Caption);
        EXPECT_EQ(d.DriveIcon, TDrives::DiskIconOf(d));
    }
    EXPECT_EQ(stick.DriveIcon, ModelIcons.DiskRemovable);
    EXPECT_EQ(disk.DriveIcon, ModelIcons.DiskNormal);
}

// A disk plugged in after another was unplugged is added with every one of
// its unlettered partitions; the unplugged disk's entries stay.
TEST_F(DrivesFillTest, DeviceInsertedAfterAnotherWasUnplugged)
{
    const std::string two = "printf 'label: dos\\nsize=150M\\nsize=150M\\n' | " + Tool("sfdisk") + kSf + "%s";
    AddDisk("sda", "450M", two);
    AddDisk("sdb", "450M", two);
    Drives.Fill();
    const std::int32_t before = Drives.Count();
    ASSERT_EQ(before, 2 * (2 + 1 + 1));  // per disk: two partitions, the gap, the disk

    std::filesystem::remove_all(Roots.Sys + "/block/sdb");
    Drives.DeviceInserted();
    EXPECT_EQ(Drives.Count(), before);  // nothing new; nothing removed

    const std::string sdc = AddDisk("sdc", "450M", two);
    std::vector<std::int32_t> added;
    Drives.OnAdded = [&added](std::int32_t n) { added.push_back(n); };
    Drives.DeviceInserted();
    ASSERT_EQ(Drives.Count(), before + 4);
    EXPECT_EQ(added.size(), 4u);
    const auto parts = SfdiskParts(sdc);
    EXPECT_EQ(Drives.List[static_cast<std::size_t>(before)].Drive, sdc);
    EXPECT_EQ(Drives.List[static_cast<std::size_t>(before)].FirstSector, parts[0].Start);
    EXPECT_EQ(Drives.List[static_cast<std::size_t>(before + 1)].FirstSector, parts[1].Start);
    EXPECT_TRUE(Drives.List.back().DriveTypes.Has(TDriveType::dtPhysical));
}

// After a language change each unlettered partition and gap keeps its own
// caption.
TEST_F(DrivesFillTest, RecaptioningKeepsEachPartitionsCaption)
{
    AddDisk("sda", "800M",
            "printf 'label: dos\\nsize=150M\\nsize=150M\\nsize=150M\\n' | " + Tool("sfdisk") + kSf + "%s");
    Drives.Fill();
    Texts.Set(Lang_e_Drives, 16, "Lokaler Datentraeger %d");
    Texts.Set(Lang_e_Drives, 23, "Freier Bereich %d");
    Drives.UpdateLanguage();
    const auto captions = Captions();
    ASSERT_EQ(captions.size(), 5u);
    EXPECT_EQ(captions[0], "Lokaler Datentraeger 0");
    EXPECT_EQ(captions[1], "Lokaler Datentraeger 1");
    EXPECT_EQ(captions[2], "Lokaler Datentraeger 2");
    EXPECT_EQ(captions[3], "Freier Bereich 0");
}

// A disk with 4096-byte logical sectors: its partitions count those, and
// read in them.
TEST_F(DrivesFillTest, FourKibiByteSectorDisk)
{
    const std::string node = AddDisk("sda", "1G", "printf 'o\\nn\\np\\n1\\n\\n+300M\\nw\\n' | " + Tool("fdisk") +
                                                      " -b 4096 %s >/dev/null 2>&1");
    Put(Roots.Sys + "/block/sda/queue/logical_block_size", "4096\n");
    Drives.Fill();
    ASSERT_EQ(Drives.Count(), 3);  // the partition, the gap after it, the disk
    const TDriveInfo& p = Drives.List[0];
    EXPECT_EQ(p.BytesPerSector, 4096);
    EXPECT_EQ(p.FirstSector, 256);  // 1 MiB in 4096-byte sectors
    EXPECT_EQ(p.SectorsCount, 300 * 256);
    const TDriveInfo& disk = Drives.List[2];
    EXPECT_EQ(disk.BytesPerSector, 4096);
    EXPECT_EQ(disk.SectorsCount, 1024 * 256);
    EXPECT_EQ(Drives.List[1].FirstSector, 256 + 300 * 256);
    // The hex viewer's 512-byte view of the partition starts at its first byte.
    PatchFile(node, 256 * 4096, {'V', 'E', 'L'});
    const auto bytes = Drives.GetDriveData(0, 0, 3);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "VEL");
}

// A file system on a whole disk covers it: no gap is listed beside it.
TEST_F(DrivesFillTest, WholeDiskVolumeLeavesNoGap)
{
    const std::string node = AddDisk("sda", "300M", "true");
    Put(Roots.MountInfo, "22 1 8:0 / / rw - ext4 /dev/sda rw\n");
    Drives.Fill();
    ASSERT_EQ(Drives.Count(), 2);
    EXPECT_EQ(Drives.List[0].DriveLetter, "/");
    EXPECT_EQ(Drives.List[0].Drive, node);
    EXPECT_EQ(Drives.List[0].FirstSector, 0);
    EXPECT_TRUE(Drives.List[1].DriveTypes.Has(TDriveType::dtPhysical));
}

// A disk whose first sector starts a volume (a loop device of a FAT or
// exFAT image) is listed as that volume, recognised as an image of it is,
// and nothing of its boot code is read as partitions.
TEST_F(DrivesFillTest, ADiskThatIsOneVolumeIsListedAsThatVolume)
{
    if (!HaveTool("mkfs.fat") || !HaveTool("mkfs.exfat")) VELMORA_SKIP_MISSING() << "needs mkfs.fat and mkfs.exfat";
    const std::string fat = AddDisk("loop0", "40M", Tool("mkfs.fat") + " -F 32 -n LOOPFAT %s >/dev/null");
    const std::string exfat = AddDisk("loop1", "40M", Tool("mkfs.exfat") + " -L LOOPEX %s >/dev/null");
    for (const char* name : {"loop0", "loop1"})
        Put(Roots.Sys + "/block/" + name + "/loop/backing_file", std::string("/images/") + name + ".img\n");
    Drives.Fill();
    for (const auto& [node, system] : {std::pair{fat, TFileSystem::fsFAT32}, std::pair{exfat, TFileSystem::fsExFAT}}) {
        SCOPED_TRACE(node);
        std::vector<const TDriveInfo*> entries;
        for (const TDriveInfo& d : Drives.List)
            if (d.Drive == node) entries.push_back(&d);
        ASSERT_EQ(entries.size(), 1u);
        const TDriveInfo& d = *entries[0];
        EXPECT_TRUE(d.DriveTypes.Has(TDriveType::dtVolume));
        EXPECT_FALSE(d.DriveTypes.Has(TDriveType::dtPhysical));
        EXPECT_EQ(d.FileSystem, system);
        EXPECT_EQ(d.FirstSector, 0);
        EXPECT_EQ(d.SectorsCount * std::max<std::int64_t>(d.BytesPerSector, 512), std::int64_t{40} << 20);
    }
}

// On this machine: the real block devices are listed, and none of them is
// opened for writing.
TEST(DrivesFillThisMachine, ListsDevicesAndOpensNothingForWriting)
{
    SetLinuxStorageRoots({});
    std::set<std::string> names;
    int readable = 0;
    for (const TBlockDevice& d : LinuxStorage().BlockDevices()) {
        names.insert(d.Name);
        readable += d.Readable;
    }
    if (names.empty())
        GTEST_SKIP() << "this machine shows no block device";
    TReadOnlyWatch watch("/dev");
    ASSERT_TRUE(watch.Active());
    watch.Only(names);
    TDrives drives;
    drives.Fill();
    CloseDriveHandle();
    watch.Poll();
    EXPECT_GE(watch.Reads, readable);  // the devices that may be read were, for reading only
    EXPECT_EQ(watch.Writes, 0);
    std::size_t disks = 0;
    for (const TDriveInfo& d : drives.List)
        disks += d.DriveTypes.Has(TDriveType::dtPhysical);
    EXPECT_EQ(disks, names.size());
}
