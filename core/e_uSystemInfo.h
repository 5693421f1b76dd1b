// Facts about this machine for the properties dialog, the status bar and
// the drive list: operating-system, computer, user and processor names, the
// memory size, and the model and serial number of a disk. On Linux they come
// from /etc/os-release, uname, the password database, /proc/cpuinfo,
// /proc/meminfo and the storage layer (udev or sysfs); no command is ever
// sent to a disk.
#pragma once

#include <cstdint>
#include <string>

struct TSystemInfo {
    std::string sComputerName;
    std::string sUserName;
    std::string sOSName;
    std::string sCPUName;
    std::uint64_t iRamSize = 0;  // bytes
};

// The drawing code compares this with 9 (themed drawing) and 11; a current
// system always draws themed.
constexpr std::uint8_t kCurrentWindowsVersion = 12;

extern std::uint8_t WindowsVersion;
extern TSystemInfo SystemInfo;

std::uint8_t GetWindowsVersion();
void DetectWindowsVersion();
bool IsServerOS();
// PRETTY_NAME of os-release (then NAME and VERSION), else the kernel's name
// and release.
std::string GetOSName();
std::string GetLocalComputerName();
std::string GetLocalUserName();
std::string GetCPUName();
std::uint64_t GetTotalRAMSize();
// Model and serial number of a whole-disk device ("/dev/sda"); false when the
// storage layer knows neither.
bool GetDiskModelSerial(const std::string& ADevicePath, std::string& AModel, std::string& ASerial);
// Text of an ATA IDENTIFY string field: the two bytes of every word swapped,
// trimmed.
std::string SwapAtaString(const std::uint8_t* ABuffer, std::size_t ALength);

// The readers behind the routines above, over the text of their files, so
// that tests can feed them.
std::string OSNameFromOsRelease(const std::string& AText);
std::string CPUNameFromCpuInfo(const std::string& AText);
std::uint64_t RamSizeFromMemInfo(const std::string& AText);
