// Disks whose sectors are not 512 bytes: a fake device of 4096-byte logical
// sectors (a USB bridge for a large disk) holding FAT32 of 4096-byte
// sectors, and a 512-byte image holding FAT32 of 4096-byte sectors, give the
// same volumes and files as the same content on 512-byte sectors, through
// the fast analysis of the partition and of the disk, the full analysis and
// the lost-partition search, over the whole disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "TestSupport.h"
#include "DiskToolsTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uSectors.h"
#include "core/linux/e_uLinuxStorage.h"
#include "fs/e_uAnalyserTable.h"

using namespace DiskToolsTest;

namespace {

void Put(const std::string& APath, const std::string& AText)
{
    std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
    std::ofstream(APath) << AText;
}

// The partition of every disk: 100 MiB in, 285 MiB long (in 512-byte units,
// as sysfs counts).
constexpr std::int64_t kPartStart512 = 204800, kPartCount512 = 583680;

class SectorSizesTest : public ::testing::Test {
protected:
    static std::string Dir;  // the images, made once per test process (ctest runs each test in its own)
    TScratchDir Scratch{"sectors"};
    TLinuxStorageRoots Roots;

    static void SetUpTestSuite()
    {
        if (!HaveTool("fdisk") || !HaveTool("mkfs.fat") || !HaveTool("mcopy"))
            return;
        std::string tmpl = (std::filesystem::path(testing::TempDir()) / "velmora-sectors-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            return;
        Dir = tmpl;
        if (!Shell("bash " + Q(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/sectors/make-sector-disks.sh") +
                   " " + Q(Dir) + " >/dev/null 2>&1"))
            Dir.clear();
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        if (!Dir.empty())
            std::filesystem::remove_all(Dir, ec);
        Dir.clear();
    }

    void SetUp() override
    {
        if (Dir.empty() || !std::filesystem::exists(Dir + "/mixed.img"))
            VELMORA_SKIP_MISSING() << "needs fdisk, mkfs.fat and mtools (packages fdisk, dosfstools, mtools)";
        const std::string root = Scratch.Path().string();
        Roots = {root + "/sys", root + "/dev", root + "/mountinfo", root + "/udev"};
        Put(Roots.MountInfo, "");
        AddDevice("sda", Dir + "/disk4k.img", 4096);
        AddDevice("sdb", Dir + "/disk512.img", 512);
        SetLinuxStorageRoots(Roots);
        CreateEngineModels();
        CreateEngineAnalysers();
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Messages.push_back(AText);
            return EngineHooks::IDOK;
        };
        Lang_e_Drives.Assign(23, "Unallocated Space %d");
        Drives->Fill();
        ASSERT_TRUE(Drives->Mount(Dir + "/mixed.img"));
        Analysing = true;
    }
    void TearDown() override
    {
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        EngineHooks::ResetToDefaults();
        FreeEngineAnalysers();
        FreeEngineModels();
        SetLinuxStorageRoots({});
        CloseDriveHandle();
    }

    // A device node (a symbolic link to the image) with its sysfs folder;
    // sizes in 512-byte units as the kernel gives them.
    void AddDevice(const std::string& AName, const std::string& AImage, int ALogical)
    {
        std::filesystem::create_directories(Roots.Dev);
        std::filesystem::create_symlink(AImage, Roots.Dev + "/" + AName);
        const std::string sys = Roots.Sys + "/block/" + AName;
        static int next = 0;
        const int minor = 16 * next++;
        Put(sys + "/dev", "8:" + std::to_string(minor) + "\n");
        Put(sys + "/size", std::to_string(FileSize(AImage) / 512) + "\n");
        Put(sys + "/removable", "1\n");
        Put(sys + "/queue/logical_block_size", std::to_string(ALogical) + "\n");
        const std::string part = sys + "/" + AName + "1";
        Put(part + "/partition", "1\n");
        Put(part + "/dev", "8:" + std::to_string(minor + 1) + "\n");
        Put(part + "/start", std::to_string(kPartStart512) + "\n");
        Put(part + "/size", std::to_string(kPartCount512) + "\n");
    }

    std::vector<std::string> Messages;

    // The disk entry whose drive string ends with ANode, and its partition.
    std::int32_t Disk(const std::string& AEnd) const
    {
        for (std::int32_t i = 0; i < Drives->Count(); ++i) {
            const TDriveInfo* d = Drives->Get(i);
            if (TDrives::IsPhysical(d) && d->Drive.size() >= AEnd.size() &&
                d->Drive.compare(d->Drive.size() - AEnd.size(), AEnd.size(), AEnd) == 0)
                return i;
        }
        return -1;
    }
    std::int32_t Partition(std::int32_t ADisk) const
    {
        for (std::int32_t i = 0; i < Drives->Count(); ++i) {
            const TDriveInfo* d = Drives->Get(i);
            if (i != ADisk && !TDrives::IsPhysical(d) && d->Drive == Drives->Get(ADisk)->Drive &&
                d->FileSystem != TFileSystem::fsUnknown)
                return i;
        }
        return -1;
    }

    // "path size [deleted] first bytes" of every file found on the drives,
    // sorted; deleted entries only when asked.
    std::vector<std::string> Listing(const std::set<std::int32_t>& ADrives, bool ADeleted = true) const
    {
        std::map<std::pair<std::int32_t, std::int64_t>, const TFile*> folders;
        for (const TFile& f : Files->List)
            if (f.FileInfo.blnFolder && ADrives.count(f.FileInfo.aDriveNumber) && f.FileInfo.FirstCluster > 0)
                folders.emplace(std::make_pair(f.FileInfo.aDriveNumber, f.FileInfo.FirstCluster), &f);
        std::vector<std::string> result;
        for (const TFile& f : Files->List) {
            const TFileInfo& i = f.FileInfo;
            if (i.blnFolder || i.aDeepAnalyse || !ADrives.count(i.aDriveNumber) || (i.blnDeleted && !ADeleted))
                continue;
            std::string path = i.strName;
            std::int64_t parent = f.ParentCluster;
            for (int depth = 0; depth < 32; ++depth) {
                const auto it = folders.find({i.aDriveNumber, parent});
                if (it == folders.end() || it->second == &f)
                    break;
                path = it->second->FileInfo.strName + "/" + path;
                parent = it->second->ParentCluster;
            }
            TFileData data;
            ReadFileData(data, f, -1, 0, i.aSize);
            std::string head;
            for (std::size_t k = 0; k < std::min<std::size_t>(data.size(), 16); ++k)
                head += std::to_string(data[k]) + ",";
            result.push_back(path + " " + std::to_string(i.aSize) + (i.blnDeleted ? " deleted " : " ") +
                             std::to_string(data.size()) + ":" + head);
        }
        std::sort(result.begin(), result.end());
        return result;
    }
    // "caption first count bytes" of the entries the drive list shows for
    // the disk's device (not its sub-drives).
    std::vector<std::string> ListedEntries(std::int32_t ADisk) const
    {
        std::vector<std::string> result;
        for (std::int32_t i = 0; i < Drives->Count(); ++i) {
            const TDriveInfo* d = Drives->Get(i);
            if (i != ADisk && !d->IsSubDrive && d->Drive == Drives->Get(ADisk)->Drive)
                result.push_back(d->Caption + " " + std::to_string(d->FirstSector) + " " +
                                 std::to_string(d->SectorsCount) + " " + std::to_string(d->BytesPerSector));
        }
        return result;
    }
    std::set<std::int32_t> SubDrives(std::int32_t ADrive) const
    {
        const std::vector<std::int32_t>& s = Drives->Get(ADrive)->SubDrives;
        return {s.begin(), s.end()};
    }

    void FullAnalysis(std::int32_t ADrive)
    {
        MasterMode = true;
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atFAT};
        Analysing = true;
        AnalyseDrive(ADrive);
        MasterMode = false;
        PartRecAnalyseInfo = {};
    }
};
std::string SectorSizesTest::Dir;

TEST_F(SectorSizesTest, TheDisksAreListedInTheirOwnUnits)
{
    const std::int32_t disk4k = Disk("/sda"), disk512 = Disk("/sdb"), mixed = Disk("mixed.img");
    ASSERT_GE(disk4k, 0);
    ASSERT_GE(disk512, 0);
    ASSERT_GE(mixed, 0);
    EXPECT_EQ(Drives->Get(disk4k)->BytesPerSector, 4096);
    EXPECT_EQ(Drives->Get(Partition(disk4k))->FirstSector, kPartStart512 / 8);
    EXPECT_EQ(Drives->Get(Partition(disk512))->FirstSector, kPartStart512);
    // The volume's own sectors are 4096 bytes; the image counts 512.
    const TDriveInfo* m = Drives->Get(Partition(mixed));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->FileSystem, TFileSystem::fsFAT32);
    EXPECT_EQ(static_cast<std::int64_t>(m->FirstSector) * m->BytesPerSector, kPartStart512 * 512);
}

TEST_F(SectorSizesTest, FastAnalysisOfThePartitionAndOfTheDiskFindTheSameFiles)
{
    const std::int32_t reference = Partition(Disk("/sdb"));
    ASSERT_GE(reference, 0);
    AnalyseDrive(reference);
    const std::vector<std::string> expected = Listing({reference});
    ASSERT_GE(expected.size(), 4u);
    for (const char* name : {"/sda", "/sdb", "mixed.img"}) {
        SCOPED_TRACE(name);
        const std::int32_t disk = Disk(name), part = Partition(disk);
        ASSERT_GE(part, 0);
        AnalyseDrive(part);
        EXPECT_EQ(Listing({part}), expected);
        AnalyseDrive(disk);
        EXPECT_EQ(Listing(SubDrives(disk)), expected);
    }
}

TEST_F(SectorSizesTest, FullAnalysisScansTheWholeDiskAndFindsTheSameVolume)
{
    const std::int32_t reference = Partition(Disk("/sdb"));
    AnalyseDrive(reference);
    const std::vector<std::string> expected = Listing({reference}, false);
    ASSERT_GE(expected.size(), 3u);
    std::map<std::string, std::vector<std::string>> before;
    for (const char* name : {"/sda", "/sdb", "mixed.img"})
        before[name] = ListedEntries(Disk(name));
    // The same layout on each disk.
    EXPECT_EQ(before["/sda"].size(), before["/sdb"].size());
    EXPECT_EQ(before["mixed.img"].size(), before["/sdb"].size());
    for (const char* name : {"/sda", "/sdb", "mixed.img"}) {
        SCOPED_TRACE(name);
        const std::int32_t disk = Disk(name);
        const std::int64_t start = Drives->Get(Partition(disk))->FirstSector;
        const std::int32_t diskBytes = Drives->Get(disk)->BytesPerSector;
        FullAnalysis(disk);
        EXPECT_EQ(Drives->Get(disk)->DeepAnalysed, TAnalyseInformation::aiFull);
        const std::set<std::int32_t> subs = SubDrives(disk);
        ASSERT_FALSE(subs.empty());
        bool found = false;
        for (const std::int32_t s : subs) {
            const TDriveInfo* d = Drives->Get(s);
            // Every sub-drive counts in one unit: its start lies where the
            // partition starts, its size within the disk.
            if (d->FileSystem == TFileSystem::fsFAT32 &&
                d->FirstSector * std::max(d->BytesPerSector, 512) == start * std::max(Drives->Get(Partition(disk))->BytesPerSector, 512))
                found = true;
            EXPECT_LE(d->FirstSector * std::max(d->BytesPerSector, 512) + d->SectorsCount * std::max(d->BytesPerSector, 512),
                      Drives->Get(disk)->SectorsCount * std::max(diskBytes, 512))
                << d->Caption;
        }
        EXPECT_TRUE(found);
        std::vector<std::string> live = Listing(subs, false);
        EXPECT_EQ(live, expected);
        // The listed entries of the disk are as they were: the partition
        // keeps its record, and no gap appears beside it.
        EXPECT_EQ(ListedEntries(disk), before[name]);
    }
}

TEST_F(SectorSizesTest, FindReportsTheVolumeAtItsStartOverTheWholeDisk)
{
    const std::int32_t reference = Partition(Disk("/sdb"));
    AnalyseDrive(reference);
    const std::vector<std::string> expected = Listing({reference});
    for (const char* name : {"/sda", "/sdb", "mixed.img"}) {
        SCOPED_TRACE(name);
        const std::int32_t disk = Disk(name);
        const TDriveInfo listed = *Drives->Get(Partition(disk));
        std::vector<std::int32_t> reported;
        Drives->OnFound = [&](std::int32_t AIndex) { reported.push_back(AIndex); };
        Drives->Find(disk, 0, Drives->Get(disk)->SectorsCount, {});
        Drives->OnFound = nullptr;
        ASSERT_FALSE(reported.empty());
        for (const std::int32_t r : reported) {
            const TDriveInfo* d = Drives->Get(r);
            EXPECT_EQ(d->FirstSector, listed.FirstSector);
            EXPECT_EQ(d->BytesPerSector, listed.BytesPerSector);
            EXPECT_EQ(d->SectorsCount, listed.SectorsCount);
        }
        // The listed partition is reported again: nothing new is added.
        EXPECT_EQ(reported.front(), Partition(disk));
    }
}

}  // namespace
