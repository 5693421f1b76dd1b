// Writing onto what is being read is refused: the source file under any
// name or link, a loop device it backs, a source device, its partitions
// and the devices built on it (a tree of sysfs entries made here stands
// for the kernel's).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "e_uSourceGuard.h"

namespace fs = std::filesystem;

namespace {

struct TScratch {
    fs::path Dir;
    TScratch()
    {
        char Name[] = "/tmp/velmora-guard-XXXXXX";
        Dir = ::mkdtemp(Name);
    }
    ~TScratch() { fs::remove_all(Dir); }
};

void WriteText(const fs::path& APath, const std::string& AText)
{
    fs::create_directories(APath.parent_path());
    std::ofstream(APath) << AText;
}

// A sysfs entry for device AMajor:AMinor at the kernel's place
// (devices/...), linked from dev/block/MAJ:MIN.
fs::path AddDevice(const fs::path& ASys, const fs::path& AAt, unsigned AMajor, unsigned AMinor)
{
    const fs::path Folder = ASys / "devices" / AAt;
    WriteText(Folder / "dev", std::to_string(AMajor) + ":" + std::to_string(AMinor) + "\n");
    fs::create_directories(ASys / "dev/block");
    fs::create_symlink(Folder, ASys / "dev/block" / (std::to_string(AMajor) + ":" + std::to_string(AMinor)));
    return Folder;
}

}  // namespace

TEST(SourceGuard, TheSourceFileUnderAnyNameOrLinkIsRefused)
{
    TScratch S;
    const fs::path Source = S.Dir / "disk.img";
    WriteText(Source, "image");
    fs::create_hard_link(Source, S.Dir / "hard.dsk");
    fs::create_symlink(Source, S.Dir / "soft.dsk");
    EXPECT_NE(SourceTargetRefusal(Source, {Source}), "");
    EXPECT_NE(SourceTargetRefusal(S.Dir / "hard.dsk", {Source}), "");
    EXPECT_NE(SourceTargetRefusal(S.Dir / "soft.dsk", {Source}), "");
    // A new file beside it, or another file, is fine.
    EXPECT_EQ(SourceTargetRefusal(S.Dir / "new.dsk", {Source}), "");
    WriteText(S.Dir / "other.dsk", "x");
    EXPECT_EQ(SourceTargetRefusal(S.Dir / "other.dsk", {Source}), "");
    // Several source files (a VMware image and its extents): each counts.
    EXPECT_NE(SourceTargetRefusal(S.Dir / "hard.dsk", {S.Dir / "other.dsk", Source}), "");
    // A folder that cannot be examined is not refused here.
    EXPECT_EQ(SourceTargetRefusal(S.Dir / "missing/x.dsk", {Source}), "");
}

TEST(SourceGuard, AFileOnALoopDeviceTheSourceBacksIsRefused)
{
    TScratch S;
    const fs::path Source = S.Dir / "disk.img";
    WriteText(Source, "image");
    fs::create_directories(S.Dir / "target");
    struct stat Folder {};
    ASSERT_EQ(::stat((S.Dir / "target").c_str(), &Folder), 0);
    const unsigned Major = major(Folder.st_dev), Minor = minor(Folder.st_dev);
    // The target folder's device stands as partition 1 of a loop device
    // that reads the source.
    const fs::path Sys = S.Dir / "sys";
    const fs::path Loop = AddDevice(Sys, "virtual/block/loop7", 7, 7);
    const fs::path Part = AddDevice(Sys, "virtual/block/loop7/loop7p1", Major, Minor);
    WriteText(Part / "partition", "1\n");
    WriteText(Loop / "loop/backing_file", Source.string() + "\n");
    EXPECT_NE(SourceTargetRefusal(S.Dir / "target/x.dsk", {Source}, Sys), "");
    // Backed by another file: allowed.
    WriteText(Loop / "loop/backing_file", (S.Dir / "else.img").string() + "\n");
    WriteText(S.Dir / "else.img", "other");
    EXPECT_EQ(SourceTargetRefusal(S.Dir / "target/x.dsk", {Source}, Sys), "");
}

TEST(SourceGuard, TargetsOnTheSourceDeviceItsPartitionsAndHoldersAreRefused)
{
    TScratch S;
    fs::create_directories(S.Dir / "target");
    struct stat Folder {};
    ASSERT_EQ(::stat((S.Dir / "target").c_str(), &Folder), 0);
    const unsigned Major = major(Folder.st_dev), Minor = minor(Folder.st_dev);
    // A device node standing for the source disk 8:0.
    const fs::path Node = S.Dir / "sda";
    if (::mknod(Node.c_str(), S_IFBLK | 0600, makedev(8, 0)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    struct TCase {
        const char* What;
        std::function<void(const fs::path&)> Build;
        bool OnTheFoldersOwnDevice;  // the source node is the folder's device itself
        bool Refused;
    };
    const TCase Cases[] = {
        {"the folder is on the source device itself",
         [&](const fs::path& ASys) { AddDevice(ASys, "pci/block/sdx", Major, Minor); }, true, true},
        {"the folder is on a partition of the source disk",
         [&](const fs::path& ASys) {
             AddDevice(ASys, "pci/block/sda", 8, 0);
             WriteText(AddDevice(ASys, "pci/block/sda/sda2", Major, Minor) / "partition", "2\n");
         },
         false, true},
        {"the folder is on a device-mapper device built on a partition of the source disk",
         [&](const fs::path& ASys) {
             AddDevice(ASys, "pci/block/sda", 8, 0);
             const fs::path Part = AddDevice(ASys, "pci/block/sda/sda1", 8, 1);
             WriteText(Part / "partition", "1\n");
             const fs::path Dm = AddDevice(ASys, "virtual/block/dm-0", Major, Minor);
             fs::create_directories(Dm / "slaves");
             fs::create_symlink(Part, Dm / "slaves/sda1");
         },
         false, true},
        {"the folder is on another disk",
         [&](const fs::path& ASys) {
             AddDevice(ASys, "pci/block/sda", 8, 0);
             AddDevice(ASys, "pci/block/sdb", Major, Minor);
         },
         false, false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        const fs::path Sys = S.Dir / "sys";
        fs::remove_all(Sys);
        C.Build(Sys);
        fs::remove(Node);
        ASSERT_EQ(::mknod(Node.c_str(), S_IFBLK | 0600, C.OnTheFoldersOwnDevice ? makedev(Major, Minor) : makedev(8, 0)), 0);
        EXPECT_EQ(!SourceTargetRefusal(S.Dir / "target/x.dsk", {Node}, Sys).empty(), C.Refused);
    }
}
