/*
 * Joins sysfs, the udev database and the mount table into lists of disks, partitions and mounted
 * volumes. The device number, such as "8:1", is the key that links the three sources. Sysfs
 * attributes pass through ReadSysText, where a missing file reads as an empty string, so an absent
 * attribute ends as a default value and not as an error. MountedVolumes first builds a map of
 * device places with the help of Partitions, then matches mount lines against it. One shared
 * instance is created on first use and replaced when the roots change.
 */
#include "e_uLinuxStorage.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Returns at most the first 4096 bytes, and an empty string when the file cannot be opened. A
// short read sets the stream's fail state, but gcount still gives the bytes that came.
std::string ReadSmallFile(const std::string& APath)
{
    std::ifstream f(APath, std::ios::binary);
    if (!f)
        return {};
    std::string s;
    char buf[4096];
    f.read(buf, sizeof buf);
    s.assign(buf, static_cast<std::size_t>(f.gcount()));
    return s;
}

// Empty, non-numeric and overflowing text makes stoll throw, which yields the default. Text after
// the number is ignored.
std::int64_t ToInt64(const std::string& s, std::int64_t ADefault = 0)
{
    try {
        std::size_t n = 0;
        const long long v = std::stoll(Trim(s), &n, 10);
        return n > 0 ? v : ADefault;
    } catch (...) {
        return ADefault;
    }
}

bool StartsWith(const std::string& s, const char* p)
{
    return s.rfind(p, 0) == 0;
}

bool AllDigits(const std::string& s, std::size_t from)
{
    // Nothing after the prefix is not a number: a bare "loop" must not pass as a disk name.
    if (from >= s.size())
        return false;
    return std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from), s.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Udev encodes unusual bytes of property values as "\xNN".
std::string DecodeUdevValue(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both hex digits must be present: "My\x20Disk" becomes "My Disk", while a cut-off "\x2"
        // is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

// Works in a single pass, and decoded characters are not looked at again: "\134" is 1*64 + 3*8 + 4
// = 92, a backslash, so "\134040" gives the literal text "\040". A backslash without three octal
// digits after it is kept.
std::string UnescapeMountField(const std::string& AField)
{
    std::string out;
    for (std::size_t i = 0; i < AField.size(); ++i) {
        if (AField[i] == '\\' && i + 3 < AField.size()) {
            const std::string oct = AField.substr(i + 1, 3);
            if (oct.size() == 3 && std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(std::stoi(oct, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += AField[i];
    }
    return out;
}

TLinuxStorage::TLinuxStorage(TLinuxStorageRoots ARoots) : FRoots(std::move(ARoots)) {}

std::string TLinuxStorage::ReadSysText(const std::string& ARelative) const
{
    return Trim(ReadSmallFile(FRoots.Sys + "/" + ARelative));
}

std::string TLinuxStorage::UdevProperty(const std::string& ADevNumber, const std::string& AKey) const
{
    if (ADevNumber.empty())
        return {};
    std::istringstream in(ReadSmallFile(FRoots.UdevData + "/b" + ADevNumber));
    // The "=" belongs to the prefix, so a search for ID_MODEL does not stop at ID_MODEL_ENC.
    const std::string prefix = "E:" + AKey + "=";
    for (std::string line; std::getline(in, line);)
        if (StartsWith(line, prefix.c_str()))
            return Trim(DecodeUdevValue(line.substr(prefix.size())));
    return {};
}

bool TLinuxStorage::IsWholeDiskName(const std::string& n)
{
    // sd*, vd*, xvd*, hd*: letters only after the prefix; nvme*n* without a
    // partition suffix; mmcblk* without "p".
    auto lettersAfter = [&n](std::size_t from) {
        return from < n.size() && std::all_of(n.begin() + static_cast<std::ptrdiff_t>(from), n.end(),
                                              [](char c) { return c >= 'a' && c <= 'z'; });
    };
    // "sda" and "sdaa" pass; "sda1" fails on its digit, and a bare "sd" has no letters to test.
    if (StartsWith(n, "sd") || StartsWith(n, "vd") || StartsWith(n, "hd"))
        return lettersAfter(2);
    if (StartsWith(n, "xvd"))
        return lettersAfter(3);
    // The search starts at 4 to pass over the "n" of "nvme" itself. "nvme0n1" passes, "nvme0" has
    // no second "n", and "nvme0n1p2" fails on its "p".
    if (StartsWith(n, "nvme"))
        return n.find('n', 4) != std::string::npos && n.find('p', 4) == std::string::npos;
    if (StartsWith(n, "mmcblk"))
        return AllDigits(n, 6);
    if (StartsWith(n, "loop"))
        return AllDigits(n, 4);
    return false;
}

std::vector<TBlockDevice> TLinuxStorage::BlockDevices() const
{
    std::vector<TBlockDevice> result;
    std::error_code ec;
    // With the error code, a block folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(FRoots.Sys + "/block", ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsWholeDiskName(name))
            continue;
        // A loop device without a backing file holds nothing.
        if (StartsWith(name, "loop") && ReadSysText("block/" + name + "/loop/backing_file").empty())
            continue;
        TBlockDevice d;
        d.Name = name;
        d.Path = FRoots.Dev + "/" + name;
        d.DevNumber = ReadSysText("block/" + name + "/dev");
        // Sysfs counts size in 512-byte units whatever the logical sector size: 2048 means 1 MiB,
        // also on a disk with 4096-byte sectors.
        d.SizeBytes = ToInt64(ReadSysText("block/" + name + "/size")) * 512;
        d.LogicalSectorSize = static_cast<std::uint32_t>(ToInt64(ReadSysText("block/" + name + "/queue/logical_block_size"), 512));
        d.PhysicalSectorSize = static_cast<std::uint32_t>(ToInt64(ReadSysText("block/" + name + "/queue/physical_block_size"), 512));
        d.Removable = ReadSysText("block/" + name + "/removable") == "1";
        // The kernel's own answers where the node can be opened (read-only).
        const int fd = ::open(d.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // A node that cannot be opened, for want of rights for example, leaves the sysfs values in
        // place and Readable false.
        if (fd >= 0) {
            d.Readable = true;
            // Each variable has the width its ioctl writes. An answer replaces the sysfs value
            // only when the call succeeds and the result is above zero.
            std::uint64_t size = 0;
            int lss = 0;
            unsigned int pss = 0;
            if (::ioctl(fd, BLKGETSIZE64, &size) == 0 && size > 0)
                d.SizeBytes = static_cast<std::int64_t>(size);
            if (::ioctl(fd, BLKSSZGET, &lss) == 0 && lss > 0)
                d.LogicalSectorSize = static_cast<std::uint32_t>(lss);
            if (::ioctl(fd, BLKPBSZGET, &pss) == 0 && pss > 0)
                d.PhysicalSectorSize = pss;
            ::close(fd);
        }
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, but 520 & 519
        // is 512, so 520 falls back to 512.
        if (d.LogicalSectorSize < 512 || (d.LogicalSectorSize & (d.LogicalSectorSize - 1)) != 0)
            d.LogicalSectorSize = 512;
        d.Model = ReadSysText("block/" + name + "/device/model");
        // The encoded form is asked first because udev puts underscores for blanks in ID_MODEL.
        // Both lookups need DevNumber, which was read above.
        if (d.Model.empty())
            d.Model = UdevProperty(d.DevNumber, "ID_MODEL_ENC");
        if (d.Model.empty())
            d.Model = UdevProperty(d.DevNumber, "ID_MODEL");
        d.Serial = UdevProperty(d.DevNumber, "ID_SERIAL_SHORT");
        if (d.Serial.empty())
            d.Serial = ReadSysText("block/" + name + "/device/serial");
        result.push_back(std::move(d));
    }
    // Directory order is unspecified, so the sort makes the result stable. It compares text:
    // "sdaa" comes before "sdb".
    std::sort(result.begin(), result.end(), [](const TBlockDevice& a, const TBlockDevice& b) { return a.Name < b.Name; });
    return result;
}

std::vector<TBlockPartition> TLinuxStorage::Partitions(const std::string& ADiskName) const
{
    std::vector<TBlockPartition> result;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FRoots.Sys + "/block/" + ADiskName, ec)) {
        const std::string name = entry.path().filename().string();
        const std::string rel = "block/" + ADiskName + "/" + name;
        // Only partition folders carry this file, which keeps out neighbours such as "queue" and
        // "holders".
        if (!fs::exists(FRoots.Sys + "/" + rel + "/partition", ec))
            continue;
        TBlockPartition p;
        p.Name = name;
        p.Path = FRoots.Dev + "/" + name;
        p.DevNumber = ReadSysText(rel + "/dev");
        p.ParentName = ADiskName;
        p.StartSector = ToInt64(ReadSysText(rel + "/start"));
        p.SectorsCount = ToInt64(ReadSysText(rel + "/size"));
        result.push_back(std::move(p));
    }
    std::sort(result.begin(), result.end(),
              [](const TBlockPartition& a, const TBlockPartition& b) { return a.StartSector < b.StartSector; });
    return result;
}

// Mounts whose device number is not in the map, such as tmpfs or proc, are left out.
std::vector<TMountedVolume> TLinuxStorage::MountedVolumes() const
{
    // Where each block device lies: whole disks and their partitions by
    // device number; any other block device (dm, md) is read by itself.
    struct TPlace {
        std::string Name, Parent;
        std::int64_t Start = 0, Count = 0;
    };
    std::map<std::string, TPlace> places;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(FRoots.Sys + "/block", ec)) {
        const std::string name = entry.path().filename().string();
        const std::string dev = ReadSysText("block/" + name + "/dev");
        if (!dev.empty())
            // A file system on a whole disk lies on that disk from sector 0.
            places[dev] = {name, IsWholeDiskName(name) ? name : "", 0, ToInt64(ReadSysText("block/" + name + "/size"))};
        // A partition of a disk kind not in IsWholeDiskName gets an empty parent, so its volume is
        // read through its own device.
        for (const TBlockPartition& p : Partitions(name))
            if (!p.DevNumber.empty())
                places[p.DevNumber] = {p.Name, IsWholeDiskName(name) ? name : "", p.StartSector, p.SectorsCount};
    }

    std::vector<TMountedVolume> result;
    std::set<std::string> seen;
    std::ifstream file(FRoots.MountInfo);
    for (std::string line; std::getline(file, line);) {
        // id parent major:minor root mount-point options [optional...] - fstype source super-options
        std::istringstream ls(line);
        // Splitting at blanks works because the kernel escapes blanks inside fields. Unescaping
        // must therefore wait until after the split.
        std::vector<std::string> f;
        for (std::string w; ls >> w;)
            f.push_back(w);
        // The number of optional fields varies, so the type and source are found from the "-". In
        // "36 25 8:1 / /home rw shared:1 - ext4 /dev/sda1 rw" it is field 7, with ext4 and
        // /dev/sda1 after it. The distance check covers a missing dash as well, since that gives
        // 0.
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (f.size() < 5 || std::distance(dash, f.end()) < 3)
            continue;
        const std::string devNumber = f[2];
        const auto place = places.find(devNumber);
        // The insert must stay last: a bind mount of a subfolder has a root other than "/" and is
        // skipped before it can mark the device as seen, so a later mount of the root still
        // counts.
        if (place == places.end() || f[3] != "/" || !seen.insert(devNumber).second)
            continue;
        TMountedVolume v;
        v.MountPoint = UnescapeMountField(f[4]);
        v.FsType = *(dash + 1);
        v.Source = UnescapeMountField(*(dash + 2));
        v.DevNumber = devNumber;
        v.DeviceName = place->second.Name;
        v.DevicePath = FRoots.Dev + "/" + place->second.Name;
        v.ParentDisk = place->second.Parent;
        v.StartSector = place->second.Start;
        v.SectorsCount = place->second.Count;
        v.IsBoot = v.MountPoint == "/";
        v.Label = UdevProperty(devNumber, "ID_FS_LABEL_ENC");
        if (v.Label.empty())
            v.Label = UdevProperty(devNumber, "ID_FS_LABEL");
        result.push_back(std::move(v));
    }
    std::sort(result.begin(), result.end(),
              [](const TMountedVolume& a, const TMountedVolume& b) { return a.MountPoint < b.MountPoint; });
    return result;
}

bool TLinuxStorage::FreeSpace(const std::string& APath, std::int64_t& ABytes)
{
    struct statvfs st {};
    if (::statvfs(APath.c_str(), &st) != 0)
        return false;
    // f_bavail is the space open to unprivileged users, without reserved blocks, and is counted in
    // f_frsize units: 1000 blocks of 4096 bytes give 4096000. On failure ABytes is left untouched.
    ABytes = static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
    return true;
}

namespace {
// Guards creating and replacing the instance, not the use of a reference already handed out.
std::mutex GStorageMutex;
std::unique_ptr<TLinuxStorage> GStorage;
}  // namespace

TLinuxStorage& LinuxStorage()
{
    std::lock_guard<std::mutex> lock(GStorageMutex);
    if (!GStorage)
        GStorage = std::make_unique<TLinuxStorage>();
    return *GStorage;
}

void SetLinuxStorageRoots(const TLinuxStorageRoots& ARoots)
{
    std::lock_guard<std::mutex> lock(GStorageMutex);
    // This destroys the previous instance, so references taken from LinuxStorage before this call
    // must not be used afterwards.
    GStorage = std::make_unique<TLinuxStorage>(ARoots);
}
