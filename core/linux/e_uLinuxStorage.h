// The machine's storage as Linux reports it: whole-disk block devices from
// /sys/block, partitions from their sysfs folders, mounted file systems on
// block devices from /proc/self/mountinfo, model and serial number from the
// udev database or sysfs. Devices are only ever opened read-only, and only
// to ask their size and sector sizes; no command is sent to a device.
//
// Every path is taken below a set of roots, so that a test can hand it a
// fake sysfs, udev database and mountinfo file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TLinuxStorageRoots {
    std::string Sys = "/sys";
    std::string Dev = "/dev";
    std::string MountInfo = "/proc/self/mountinfo";
    std::string UdevData = "/run/udev/data";
};

// A whole disk (sd*, nvme*n*, mmcblk*, vd*, xvd*, hd*, and loop devices that
// have a backing file).
struct TBlockDevice {
    std::string Name;       // kernel name: "sda"
    std::string Path;       // device node: "/dev/sda"
    std::string DevNumber;  // "8:0"
    std::int64_t SizeBytes = 0;
    std::uint32_t LogicalSectorSize = 512;
    std::uint32_t PhysicalSectorSize = 512;
    bool Removable = false;
    bool Readable = false;  // the node could be opened for reading
    std::string Model;
    std::string Serial;
};

// A partition of a whole disk, in 512-byte units as sysfs counts them.
struct TBlockPartition {
    std::string Name;        // "sda1"
    std::string Path;        // "/dev/sda1"
    std::string DevNumber;   // "8:1"
    std::string ParentName;  // "sda"
    std::int64_t StartSector = 0;
    std::int64_t SectorsCount = 0;
};

// A mounted file system on a block device; the mount point plays the part
// of a drive letter.
struct TMountedVolume {
    std::string MountPoint;  // "/home"
    std::string Source;      // the mount source as the kernel lists it
    std::string FsType;      // "ext4", "vfat", ...
    std::string DevNumber;   // "8:1"
    std::string DeviceName;  // kernel name of the device: "sda1", "dm-0"
    std::string DevicePath;  // "/dev/sda1"
    std::string Label;       // the volume label from the udev database
    bool IsBoot = false;     // mounted at "/"
    // Where the volume lies on its whole disk (empty ParentDisk: the volume
    // is read through its own device, as dm and md volumes are).
    std::string ParentDisk;  // "sda"
    std::int64_t StartSector = 0;   // 512-byte units
    std::int64_t SectorsCount = 0;  // 512-byte units
};

class TLinuxStorage {
public:
    explicit TLinuxStorage(TLinuxStorageRoots ARoots = {});

    const TLinuxStorageRoots& Roots() const { return FRoots; }
    // Whole disks, sorted by kernel name.
    std::vector<TBlockDevice> BlockDevices() const;
    // The partitions of a disk, by start sector.
    std::vector<TBlockPartition> Partitions(const std::string& ADiskName) const;
    // Block-device mounts, each device once (its first mount of the device's
    // root), sorted by mount point.
    std::vector<TMountedVolume> MountedVolumes() const;
    // Free bytes of the file system mounted at APath; false on failure.
    static bool FreeSpace(const std::string& APath, std::int64_t& ABytes);
    // Whether a kernel block-device name is one of the whole-disk kinds.
    static bool IsWholeDiskName(const std::string& AName);

private:
    std::string ReadSysText(const std::string& ARelative) const;
    std::string UdevProperty(const std::string& ADevNumber, const std::string& AKey) const;
    TLinuxStorageRoots FRoots;
};

// The program-wide storage view; tests point it at a fake tree.
TLinuxStorage& LinuxStorage();
void SetLinuxStorageRoots(const TLinuxStorageRoots& ARoots);

// Undoes the octal escapes of mountinfo fields ("\040" for a blank).
std::string UnescapeMountField(const std::string& AField);
