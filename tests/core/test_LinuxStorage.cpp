// The Linux storage layer over a fake sysfs, udev database and mountinfo
// tree, and the system-information readers over sample texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "DiskToolsTestSupport.h"
#include "ReadOnlyWatch.h"
#include "e_uSystemInfo.h"
#include "linux/e_uLinuxStorage.h"

namespace {

// Creates the folders on the way, so the fake tree grows from the file paths alone.
void Put(const std::string& APath, const std::string& AText)
{
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    std::ofstream(APath) << AText;
}

// A machine with a SATA disk (two partitions, one mounted twice), a
// removable USB stick with 4096-byte sectors, an NVMe disk, an unused loop
// device, a CD drive, zram and a device-mapper volume.
TLinuxStorageRoots MakeFakeMachine(const std::string& ARoot)
{
    // The initializers follow the field order of the struct: sysfs, device nodes, mountinfo, udev
    // data. All lie under the scratch folder, so nothing of the real machine is read.
    TLinuxStorageRoots r{ARoot + "/sys", ARoot + "/dev", ARoot + "/mountinfo", ARoot + "/udev"};
    // The size file counts units of 512 bytes whatever the disk's own sector size is, as the
    // kernel does. The major:minor number in dev ties a disk to its udev record and its mounts.
    auto disk = [&](const std::string& n, const std::string& dev, const std::string& size) {
        Put(r.Sys + "/block/" + n + "/dev", dev + "\n");
        Put(r.Sys + "/block/" + n + "/size", size + "\n");
        Put(r.Sys + "/block/" + n + "/removable", "0\n");
    };
    // A partition is a sub-folder of its disk, marked by a file named partition; start and size
    // use the same 512-byte units.
    auto part = [&](const std::string& d, const std::string& n, const std::string& dev, const std::string& start,
                    const std::string& size) {
        Put(r.Sys + "/block/" + d + "/" + n + "/partition", "1\n");
        Put(r.Sys + "/block/" + d + "/" + n + "/dev", dev + "\n");
        Put(r.Sys + "/block/" + d + "/" + n + "/start", start + "\n");
        Put(r.Sys + "/block/" + d + "/" + n + "/size", size + "\n");
    };
    disk("sda", "8:0", "1953525168");
    // The trailing blanks must be trimmed from the model. The udev record below has underscores in
    // their place, so the expected name also shows which source was used.
    Put(r.Sys + "/block/sda/device/model", "Samsung SSD 870  \n");
    part("sda", "sda1", "8:1", "2048", "1048576");
    // Starts right where sda1 ends: 2048 + 1048576 = 1050624.
    part("sda", "sda2", "8:2", "1050624", "1952474511");
    Put(r.UdevData + "/b8:0", "E:ID_MODEL=Samsung_SSD_870\nE:ID_SERIAL_SHORT=S5Y1NX0R\n");
    // udev writes a blank in its _ENC values as \x20, so this label must come out as "My Data".
    Put(r.UdevData + "/b8:2", "E:ID_FS_LABEL_ENC=My\\x20Data\n");

    disk("sdb", "8:16", "62914560");
    // Overwrites the 0 that the disk helper wrote.
    Put(r.Sys + "/block/sdb/removable", "1\n");
    Put(r.Sys + "/block/sdb/queue/logical_block_size", "4096\n");
    Put(r.Sys + "/block/sdb/queue/physical_block_size", "4096\n");
    // There is no model file for this disk in sysfs, so its name can only come from the udev
    // record.
    Put(r.UdevData + "/b8:16", "E:ID_MODEL_ENC=USB\\x20Stick\nE:ID_SERIAL_SHORT=1234\n");
    part("sdb", "sdb1", "8:17", "2048", "62912512");

    disk("nvme0n1", "259:0", "1000215216");
    // The reverse case: no udev record, so the serial must come from sysfs.
    Put(r.Sys + "/block/nvme0n1/device/serial", "NV-77\n");
    part("nvme0n1", "nvme0n1p1", "259:1", "2048", "1000000000");

    // A loop device of size 0 has no file behind it and is not listed; loop1 has one and is.
    disk("loop0", "7:0", "0");
    disk("loop1", "7:1", "204800");
    Put(r.Sys + "/block/loop1/loop/backing_file", "/images/disk.img\n");
    disk("sr0", "11:0", "2097152");
    disk("zram0", "252:0", "8388608");
    disk("dm-0", "253:0", "409600");
    disk("vdb", "252:16", "2097152");  // a file system on the whole disk

    // The third field is the device number, the fourth the mounted folder within the file system,
    // the fifth the mount point. Optional fields such as shared:7 vary in number, so the type must
    // be looked for after the lone dash. A blank in a path is written \040, and the last line
    // tests that nonsense is skipped.
    Put(r.MountInfo,
        "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
        "23 22 0:21 / /proc rw - proc proc rw\n"
        "24 22 8:1 / /boot/efi rw - vfat /dev/sda1 rw\n"
        "25 22 8:2 /home /srv/home rw - ext4 /dev/sda2 rw\n"
        "26 22 8:17 / /media/u/USB\\040STICK rw,nosuid shared:7 master:2 - exfat /dev/sdb1 rw\n"
        "27 22 253:0 / /data rw - xfs /dev/mapper/vg-data rw\n"
        "28 22 0:45 / /tmp rw - tmpfs tmpfs rw\n"
        "32 22 252:16 / /srv rw - xfs /dev/vdb rw\n"
        "29 22 8:1 / /mnt/again rw - vfat /dev/sda1 rw\n"
        "broken line\n");
    return r;
}

}  // namespace

TEST(LinuxStorage, ListsWholeDisksFromSysfs)
{
    const std::string root = DiskToolsTest::Scratch("fake-machine");
    TLinuxStorage s(MakeFakeMachine(root));
    const auto disks = s.BlockDevices();
    std::vector<std::string> names;
    for (const auto& d : disks)
        names.push_back(d.Name);
    // The result is sorted by name, which the fixed indexes below depend on. The CD drive, zram
    // and dm-0 are missing although they have a size.
    EXPECT_EQ(names, (std::vector<std::string>{"loop1", "nvme0n1", "sda", "sdb", "vdb"}));

    const auto& sda = disks[2];
    EXPECT_EQ(sda.Path, root + "/dev/sda");
    EXPECT_EQ(sda.SizeBytes, 1953525168LL * 512);
    // sda has no queue folder, so 512 is the default for an unknown sector size.
    EXPECT_EQ(sda.LogicalSectorSize, 512u);
    EXPECT_EQ(sda.Model, "Samsung SSD 870");
    EXPECT_EQ(sda.Serial, "S5Y1NX0R");
    EXPECT_FALSE(sda.Removable);

    const auto& sdb = disks[3];
    EXPECT_TRUE(sdb.Removable);
    EXPECT_EQ(sdb.LogicalSectorSize, 4096u);
    EXPECT_EQ(sdb.Model, "USB Stick");
    EXPECT_EQ(disks[1].Serial, "NV-77");

    const auto parts = s.Partitions("sda");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].StartSector, 1050624);
    EXPECT_EQ(parts[1].SectorsCount, 1952474511);
}

// Volumes are sorted by mount point. sda1 is mounted at /boot/efi and later at /mnt/again, and
// only the first is kept.
TEST(LinuxStorage, MountedVolumesFromMountinfo)
{
    const std::string root = DiskToolsTest::Scratch("fake-machine-mounts");
    TLinuxStorage s(MakeFakeMachine(root));
    const auto vols = s.MountedVolumes();
    std::vector<std::string> points;
    for (const auto& v : vols)
        points.push_back(v.MountPoint);
    // Each device once, at its first mount of the device's root; bind mounts
    // of a sub-folder, pseudo file systems and tmpfs are left out.
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/boot/efi", "/data", "/media/u/USB STICK", "/srv"}));

    EXPECT_TRUE(vols[0].IsBoot);
    // mountinfo names no disk; 8:2 is looked up in sysfs and found below sda.
    EXPECT_EQ(vols[0].ParentDisk, "sda");
    EXPECT_EQ(vols[0].StartSector, 1050624);
    EXPECT_EQ(vols[0].Label, "My Data");
    EXPECT_EQ(vols[0].FsType, "ext4");
    EXPECT_FALSE(vols[1].IsBoot);
    // A device-mapper volume is read through its own device.
    EXPECT_EQ(vols[2].ParentDisk, "");
    // mountinfo gives /dev/mapper/vg-data, but the path is built from the sysfs name that belongs
    // to number 253:0.
    EXPECT_EQ(vols[2].DevicePath, root + "/dev/dm-0");
    EXPECT_EQ(vols[2].SectorsCount, 409600);
    EXPECT_EQ(vols[3].ParentDisk, "sdb");
    // A file system without a partition table has the disk as its own parent, starts at sector 0
    // and spans all of it.
    EXPECT_EQ(vols[4].ParentDisk, "vdb");
    EXPECT_EQ(vols[4].StartSector, 0);
    EXPECT_EQ(vols[4].SectorsCount, 2097152);
}

TEST(LinuxStorage, WholeDiskNames)
{
    // Names that end in a digit need care: in nvme0n1 and mmcblk0 the number belongs to the disk,
    // and only a following p and number mark a partition.
    for (const char* n : {"sda", "sdaa", "vdb", "xvda", "hdc", "nvme0n1", "nvme10n2", "mmcblk0", "loop3"})
        EXPECT_TRUE(TLinuxStorage::IsWholeDiskName(n)) << n;
    // "nvme0" is the controller without a namespace and "loop" lacks its number, so neither names
    // a disk.
    for (const char* n : {"sda1", "nvme0n1p2", "mmcblk0p1", "mmcblk0boot0", "sr0", "zram0", "ram0", "dm-0", "md0",
                          "loop", "nvme0"})
        EXPECT_FALSE(TLinuxStorage::IsWholeDiskName(n)) << n;
}

// The device nodes are only ever opened for reading.
TEST(LinuxStorage, OpensDevicesReadOnly)
{
    const std::string root = DiskToolsTest::Scratch("fake-machine-nodes");
    const TLinuxStorageRoots r = MakeFakeMachine(root);
    std::filesystem::create_directories(r.Dev);
    // The nodes are filled before the watch starts; otherwise the test's own writes would be
    // counted.
    for (const char* n : {"sda", "sdb", "nvme0n1", "loop1", "vdb"})
        Put(r.Dev + "/" + n, std::string(4096, 'x'));
    TReadOnlyWatch watch(r.Dev);
    // Without a working watch, a count of zero writes would prove nothing.
    ASSERT_TRUE(watch.Active());
    TLinuxStorage s(r);
    const auto disks = s.BlockDevices();
    ASSERT_EQ(disks.size(), 5u);
    for (const auto& d : disks)
        EXPECT_TRUE(d.Readable) << d.Name;
    // A regular file answers no block-device request: sysfs values stand.
    EXPECT_EQ(disks[2].SizeBytes, 1953525168LL * 512);
    // Collects the pending events, so it must come after the device access and before the counters
    // are read.
    watch.Poll();
    EXPECT_EQ(watch.Reads, 5);
    EXPECT_EQ(watch.Writes, 0);
}

TEST(LinuxStorage, MountFieldEscapes)
{
    // Escapes are three octal digits: 040 is a blank, 011 a tab and 134 a backslash. The last case
    // has only two digits and must stay as written, without reading past the end.
    EXPECT_EQ(UnescapeMountField("/media/a\\040b\\011c"), "/media/a b\tc");
    EXPECT_EQ(UnescapeMountField("/x\\134y"), "/x\\y");
    EXPECT_EQ(UnescapeMountField("/end\\04"), "/end\\04");
}

TEST(SystemInfo, ReadersOverSampleTexts)
{
    // PRETTY_NAME wins although NAME comes first. Without it the name is joined from NAME and
    // VERSION, and single quotes are stripped like double ones.
    EXPECT_EQ(OSNameFromOsRelease("NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n"
                                  "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(OSNameFromOsRelease("NAME='Some OS'\nVERSION=3\n"), "Some OS 3");
    EXPECT_EQ(CPUNameFromCpuInfo("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU\n"),
              "Intel(R) Xeon(R) CPU");
    // Some ARM boards have no "model name" line, so "Model" is the fallback.
    EXPECT_EQ(CPUNameFromCpuInfo("processor\t: 0\nBogoMIPS\t: 50.00\nModel\t: Raspberry Pi 4\n"), "Raspberry Pi 4");
    // The file counts in units of 1024 bytes. Text without a MemTotal line gives 0.
    EXPECT_EQ(RamSizeFromMemInfo("MemFree: 1 kB\nMemTotal:       16315420 kB\n"), 16315420ULL * 1024);
    EXPECT_EQ(RamSizeFromMemInfo("nothing\n"), 0u);
    // ATA stores text with the two bytes of each 16-bit word swapped: "aS" stands for "Sa". The
    // padding blanks at the end are removed.
    const std::uint8_t ata[] = {'a', 'S', 's', 'm', 'n', 'u', ' ', 'g', ' ', ' '};
    EXPECT_EQ(SwapAtaString(ata, sizeof ata), "Samsung");
}

// Real values differ from machine to machine, so only their presence is checked.
TEST(SystemInfo, ThisMachine)
{
    EXPECT_FALSE(GetOSName().empty());
    EXPECT_FALSE(GetLocalUserName().empty());
    EXPECT_FALSE(GetLocalComputerName().empty());
    EXPECT_GT(GetTotalRAMSize(), 0u);
    // IsServerOS judges by the name in the global SystemInfo, so the test can set it directly; the
    // last line resets the global for later tests.
    SystemInfo.sOSName = "Ubuntu Server 24.04";
    EXPECT_TRUE(IsServerOS());
    SystemInfo.sOSName = "Debian GNU/Linux 12";
    EXPECT_FALSE(IsServerOS());
    SystemInfo = {};
}
