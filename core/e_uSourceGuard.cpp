/*
 * Decides whether writing a file would land on data that is being read, by comparing device and
 * inode numbers rather than path names. SourceTargetRefusal takes the device that holds the target
 * or its folder, and DevicesBeneath widens it through sysfs to a set of devices. Each source is
 * then tested against that one set: block devices by number, image files by inode and through loop
 * devices. Nothing is kept between calls.
 */
#include "e_uSourceGuard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

namespace {

using TDev = std::pair<unsigned, unsigned>;  // major, minor

std::string SysfsOf(const std::string& ASysfs, const TDev& ADev)
{
    return ASysfs + "/dev/block/" + std::to_string(ADev.first) + ":" + std::to_string(ADev.second);
}

// MAJ:MIN as sysfs "dev" files hold it.
bool ReadDevFile(const std::filesystem::path& APath, TDev& ADev)
{
    std::ifstream In(APath);
    unsigned Major = 0, Minor = 0;
    char Colon = 0;
    if (!(In >> Major >> Colon >> Minor) || Colon != ':')
        return false;
    ADev = {Major, Minor};
    return true;
}

// The device itself, the disk of a partition and the devices a device is
// built on (sysfs "slaves"), and theirs, each once: everything a write to
// ADev also writes to.
std::set<TDev> DevicesBeneath(const std::string& ASysfs, const TDev& ADev)
{
    std::set<TDev> Seen;
    std::vector<TDev> Work{ADev};
    while (!Work.empty() && Seen.size() < 4096) {
        const TDev D = Work.back();
        Work.pop_back();
        // Two devices built on one disk lead to it twice; the failed insert stops the second walk,
        // and would end a cycle too.
        if (!Seen.insert(D).second)
            continue;
        std::error_code Error;
        // Resolves the dev/block link to the device's real folder. A partition's folder lies
        // inside that of its disk, so parent_path() below names the disk; taken from the
        // unresolved link it would name dev/block.
        const std::filesystem::path Sys = std::filesystem::canonical(SysfsOf(ASysfs, D), Error);
        if (Error)
            continue;
        TDev Parent{};
        if (std::filesystem::exists(Sys / "partition", Error) && ReadDevFile(Sys.parent_path() / "dev", Parent))
            Work.push_back(Parent);
        // When there is no "slaves" folder, the error_code form gives an end iterator and the loop
        // is not entered.
        for (const auto& Slave : std::filesystem::directory_iterator(Sys / "slaves", Error)) {
            TDev Lower{};
            if (ReadDevFile(Slave.path() / "dev", Lower))
                Work.push_back(Lower);
        }
    }
    return Seen;
}

// The file a loop device reads, or empty.
std::string LoopBackingFile(const std::string& ASysfs, const TDev& ADev)
{
    std::ifstream In(SysfsOf(ASysfs, ADev) + "/loop/backing_file");
    std::string Path;
    std::getline(In, Path);
    return Path;
}

// Inode numbers are unique only within one device, so both numbers must agree.
bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// The folder a file to be made lies in.
std::string FolderOf(const std::string& APath)
{
    const std::size_t Slash = APath.find_last_of('/');
    if (Slash == std::string::npos)
        return ".";
    return Slash == 0 ? "/" : APath.substr(0, Slash);
}

}  // namespace

std::string SourceTargetRefusal(const std::string& ATarget, const std::vector<std::string>& ASources,
                                const std::string& ASysfs)
{
    try {
        struct stat Target {};
        const bool TargetExists = ::stat(ATarget.c_str(), &Target) == 0;
        struct stat Folder {};
        if (!TargetExists && ::stat(FolderOf(ATarget).c_str(), &Folder) != 0)
            return {};
        // With a target on 253:0, built on partition 8:2 of disk 8:0, Beneath holds all three:
        // sources 8:2 and 8:0 are refused, 8:1 is not.
        const dev_t OnDevice = TargetExists ? Target.st_dev : Folder.st_dev;
        const std::set<TDev> Beneath = DevicesBeneath(ASysfs, {major(OnDevice), minor(OnDevice)});
        for (const std::string& Source : ASources) {
            struct stat S {};
            if (Source.empty() || ::stat(Source.c_str(), &S) != 0)
                continue;
            if (S_ISBLK(S.st_mode)) {
                // st_rdev is the device the node stands for; st_dev would be the file system that
                // holds the node.
                if (Beneath.count({major(S.st_rdev), minor(S.st_rdev)}))
                    return "the target lies on the source device " + Source + " or on a device built on it";
                continue;
            }
            if (TargetExists && SameFile(Target, S))
                return "the target is the source file " + Source + " (or a link to it)";
            // The loop device may sit below the partition or mapped device that holds the target,
            // so the whole set is searched.
            for (const TDev& D : Beneath) {
                const std::string Backing = LoopBackingFile(ASysfs, D);
                struct stat B {};
                if (!Backing.empty() && ::stat(Backing.c_str(), &B) == 0 && SameFile(B, S))
                    return "the target lies on a loop device backed by the source file " + Source;
            }
        }
        return {};
    } catch (...) {
        return {};
    }
}
