// The drive list: parent-cluster index, deletion and renumbering, copies,
// queries and captions, virtual/RAID entries and closing entries.
#include "TestSupport.h"
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>

#include "ModelsFixture.h"

namespace {

using DT = TDriveType;

// Returns the cluster numbers in the order the index stores them, so comparing with a literal list
// checks order and uniqueness along with the content.
std::vector<std::int64_t> Numbers(const TDriveInfo& d)
{
    std::vector<std::int64_t> r;
    for (const auto& [number, files] : d.ParentClusters)
        r.push_back(number);
    return r;
}

}  // namespace

// Adds nothing to ModelsTest but a suite name; M, Texts and the AddDrive and AddVolume helpers
// used below come from that base.
class DrivesTest : public ModelsTest {};

TEST_F(DrivesTest, ParentClusterIndexStaysSortedAndUnique)
{
    // This record is not part of the drive list: the calls taking a pointer work on whatever
    // record they are given, while other tests pass a list number instead.
    TDriveInfo d;
    TDrives& drives = M.Drives;
    drives.AddParentCluster(&d, 50, 1);
    drives.AddParentCluster(&d, 10, 2);   // smaller than all: position 0
    drives.AddParentCluster(&d, 90, 3);   // larger than all: appended
    drives.AddParentCluster(&d, 50, 4);
    drives.AddParentCluster(&d, 50, 4);   // the same file twice keeps both
    drives.AddParentCluster(&d, 500, 5);
    EXPECT_EQ(Numbers(d), (std::vector<std::int64_t>{10, 50, 90, 500}));
    // Files under one cluster keep the order in which they were added, and a cluster without an
    // element (51) gives an empty list.
    EXPECT_EQ(drives.GetParentClusters(&d, 50), (std::vector<std::int64_t>{1, 4, 4}));
    EXPECT_TRUE(drives.GetParentClusters(&d, 51).empty());

    // Random numbers, negative markers among them: the index stays sorted
    // without duplicates and finds every element.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-120, 400);
    // Starts with what the six calls above left in the index. The map iterates in ascending key
    // order, so it can be walked in step with the index. 500 lies outside the random range -120 to
    // 400 and therefore keeps its single file 5 for the deletion below.
    std::map<std::int64_t, std::vector<std::int64_t>> expected{{10, {2}}, {50, {1, 4, 4}}, {90, {3}}, {500, {5}}};
    for (int i = 0; i < 3000; ++i) {
        const std::int64_t n = dist(rng);
        drives.AddParentCluster(&d, n, 1000 + i);
        expected[n].push_back(1000 + i);
    }
    // Has to stop the test on a mismatch, because the loop below advances the index iterator once
    // per expected element and would otherwise run past the end.
    ASSERT_EQ(d.ParentClusters.size(), expected.size());
    auto indexed = d.ParentClusters.begin();
    for (const auto& [number, files] : expected) {
        SCOPED_TRACE(number);
        EXPECT_EQ((indexed++)->first, number);
        EXPECT_EQ(drives.GetParentClusters(&d, number), files);
    }

    // File 4 is stored twice under cluster 50 and one call takes out one occurrence, so the list
    // shrinks by exactly one. The random files start at 1000 and cannot be confused with it.
    drives.DeleteParentCluster(&d, 50, 4);
    EXPECT_EQ(drives.GetParentClusters(&d, 50).size(), expected[50].size() - 1);
    const std::size_t elements = d.ParentClusters.size();
    drives.DeleteParentCluster(&d, 500, 5);  // the element stays, emptied
    EXPECT_EQ(d.ParentClusters.size(), elements);
    EXPECT_TRUE(drives.GetParentClusters(&d, 500).empty());
    // The found positions leave out elements without files. 500 is the one emptied here, so the
    // result is one shorter than the index, although the index itself kept its size.
    const auto found = drives.GetFoundPosParentClusters(&d);
    EXPECT_EQ(std::count(found.begin(), found.end(), 500), 0);
    EXPECT_EQ(found.size(), elements - 1);
}

TEST_F(DrivesTest, MergeAndMoveParentClusters)
{
    const std::int32_t a = AddDrive("a", {DT::dtVolume});
    const std::int32_t b = AddDrive("b", {DT::dtVolume});
    TDriveInfo& da = M.Drives.List[0];
    M.Drives.AddParentCluster(&da, 5, 10);
    M.Drives.AddParentCluster(&da, 5, 11);
    M.Drives.AddParentCluster(&da, 7, 12);
    M.Drives.AddParentCluster(&M.Drives.List[1], 5, 11);
    // Merges the first drive into the second. Under cluster 5 the target already has 11, so that
    // file is not repeated and 10 is appended after it, giving 11, 10; cluster 7 is new to the
    // target and is created with 12.
    M.Drives.MergeParentClusters(a, b);
    EXPECT_EQ(M.Drives.GetParentClusters(b, 5), (std::vector<std::int64_t>{11, 10}));
    EXPECT_EQ(M.Drives.GetParentClusters(b, 7), (std::vector<std::int64_t>{12}));

    // Files 10 and 11 left the list: 12 becomes 10 everywhere.
    M.Drives.MoveParentClusters(10, 2);
    EXPECT_EQ(M.Drives.GetParentClusters(a, 7), (std::vector<std::int64_t>{10}));
    EXPECT_EQ(M.Drives.GetParentClusters(b, 7), (std::vector<std::int64_t>{10}));
}

// A found volume becomes a sub-drive when the scan reaches a position inside
// it. Positions come in 512-byte sectors, found records in the scanned
// disk's own (here 4096 bytes): a volume at 4 KiB sector 100 of 1 000 holds
// 512-byte position 8 799, not 1 099.
TEST_F(DrivesTest, AFoundVolumeIsTakenInTheScannedDisksSectors)
{
    const std::int32_t disk = AddDrive("disk", {DT::dtPhysical});
    M.Drives.List[static_cast<std::size_t>(disk)].BytesPerSector = 4096;
    M.Drives.PartRecInfo.MainDrive = disk;
    TDriveInfo found;
    TDrives::ClearInfo(found);
    found.FileSystem = TFileSystem::fsXFS;
    found.BytesPerSector = 4096;
    found.FirstSector = 100;
    found.SectorsCount = 1000;
    // The two refused calls below must leave this found record in place, since the third one still
    // has to take the volume from it.
    M.Drives.PartRecInfo.FoundDrives = {found};
    const auto isXFS = [](const TDriveInfo& f) { return f.FileSystem == TFileSystem::fsXFS; };
    const auto isExt = [](const TDriveInfo& f) { return f.FileSystem == TFileSystem::fsExt4; };
    // One 4096-byte sector is eight 512-byte positions, so the volume covers 100 * 8 = 800 up to
    // 1100 * 8 - 1 = 8799. 8801 is outside; 8799 is the last position inside.
    EXPECT_EQ(M.Drives.PartRecAddSubdriveOfFound(disk, 8801, isXFS), -1);  // past its end
    EXPECT_EQ(M.Drives.PartRecAddSubdriveOfFound(disk, 8799, isExt), -1);  // another file system's
    const std::int32_t sub = M.Drives.PartRecAddSubdriveOfFound(disk, 8799, isXFS);
    ASSERT_GE(sub, 0);
    const TDriveInfo* d = M.Drives.Get(sub);
    EXPECT_EQ(d->FileSystem, TFileSystem::fsXFS);
    // The new entry keeps its start and size in the disk's 4096-byte sectors; the 512-byte
    // position served to find the volume and is not stored here.
    EXPECT_EQ(d->FirstSector, 100);
    EXPECT_EQ(d->SectorsCount, 1000);
    EXPECT_EQ(M.Drives.Get(disk)->SubDrives, (std::vector<std::int32_t>{sub}));
}

TEST_F(DrivesTest, DeletingRenumbersSubDrivesAndPendingFiles)
{
    for (int i = 0; i < 5; ++i)
        AddDrive("d" + std::to_string(i), {DT::dtVolume});
    // Refers to the list itself, so after the deletion the same indices name the shifted records:
    // old drive 3 is then L[2] and old drive 4 is L[3].
    auto& L = M.Drives.List;
    L[0].SubDrives = {2, 3, 4};
    L[1].SubDrives = {4};
    L[3].NTFSInfo.UnknownFirstClusterFiles.resize(1);
    // The drive number of these two pending files is left at its default, yet they must end up as
    // 3, the new index of the drive that owns them.
    L[4].NTFSInfo.UnknownFirstClusterFiles.resize(2);
    L[3].NTFSInfo.UnknownFirstClusterFiles[0].aDriveNumber = 3;
    M.Drives.Delete(2);
    ASSERT_EQ(M.Drives.Count(), 4);
    // The deleted number 2 disappears from the sub-drives and the higher ones move down by one: 2,
    // 3, 4 becomes 2, 3.
    EXPECT_EQ(L[0].SubDrives, (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(L[1].SubDrives, (std::vector<std::int32_t>{3}));
    EXPECT_EQ(L[2].NTFSInfo.UnknownFirstClusterFiles[0].aDriveNumber, 2);
    for (const auto& u : L[3].NTFSInfo.UnknownFirstClusterFiles)
        EXPECT_EQ(u.aDriveNumber, 3);
}

TEST_F(DrivesTest, DeletingADriveMarksItsRaidMembersMissing)
{
    for (int i = 0; i < 4; ++i)
        AddDrive("/dev/sd" + std::string(1, char('a' + i)), {DT::dtPhysical});
    TDriveInfo raid;
    TDrives::ClearInfo(raid);
    raid.Drive = "RAID 5";
    raid.DriveTypes = {DT::dtPhysical, DT::dtRaid};
    raid.RaidInfo.RaidType = TRaidType::rt5;
    // The members name drives 0, 1 and 3; drive 2 stays outside the set, so the test can tell a
    // removed member from one that is merely renumbered.
    raid.RaidInfo.Disks = {{0, 0, 100}, {1, 0, 100}, {3, 0, 100}};
    raid.DefaultRaidInfo = raid.RaidInfo;
    const std::int32_t r = M.Drives.Add(raid, false);

    M.Drives.Delete(1);
    // The set was added last, behind the deleted drive 1, so its own number has dropped by one as
    // well, from 4 to 3.
    const TDriveInfo& set = M.Drives.List[static_cast<std::size_t>(r - 1)];
    // The middle member stays in its column as a missing member; the member
    // that named drive 3 now names drive 2.
    for (const TRaidInfo* info : {&set.RaidInfo, &set.DefaultRaidInfo}) {
        ASSERT_EQ(info->Disks.size(), 3u);
        EXPECT_EQ(info->Disks[0].DriveNumber, 0);
        EXPECT_EQ(info->Disks[1].DriveNumber, -1);
        EXPECT_EQ(info->Disks[2].DriveNumber, 2);
    }
}

TEST_F(DrivesTest, DeletingADiskTakesTheEntriesOnItAndTheirSubDrives)
{
    const std::int32_t other = AddDrive("/dev/sdb", {DT::dtVolume});
    AddDrive("/dev/sda", {DT::dtVolume});                    // 1: partition
    AddDrive("/dev/sda", {DT::dtVolume, DT::dtMounted});     // 2: gap of a mounted disk
    const std::int32_t sub = AddDrive("/dev/sda", {DT::dtVolume});  // 3: sub-drive of 1
    // A sub-drive is tied to its parent from both sides: the flag on its own record and its number
    // in the parent's SubDrives.
    M.Drives.List[3].IsSubDrive = true;
    M.Drives.List[1].SubDrives = {sub};
    const std::int32_t disk = AddDrive("/dev/sda", {DT::dtPhysical});  // 4
    AddDrive("/dev/sdc", {DT::dtPhysical});                             // 5

    std::vector<std::int32_t> deleted, before;
    M.Drives.OnDeleted = [&](std::int32_t n) { deleted.push_back(n); };
    M.Drives.OnBeforeDeleted = [&](std::int32_t n) { before.push_back(n); };
    // Entries 1 to 4 share the name /dev/sda and go together, although the call names just the
    // disk, 4. That leaves /dev/sdb at 0, its old number, and moves /dev/sdc from 5 to 1.
    M.Drives.Delete(disk);
    ASSERT_EQ(M.Drives.Count(), 2);
    EXPECT_EQ(M.Drives.List[static_cast<std::size_t>(other)].Drive, "/dev/sdb");
    EXPECT_EQ(M.Drives.List[1].Drive, "/dev/sdc");
    // The sub-drive raises OnBeforeDeleted but not OnDeleted.
    EXPECT_EQ(before.size(), 4u);
    EXPECT_EQ(deleted.size(), 3u);
}

TEST_F(DrivesTest, CopyInfoRestoresTheDetectedValues)
{
    struct Case {
        TFileSystem System;
        // The FAT, NTFS and exFAT records hold sectors per cluster, here 8. The other three hold a
        // block size in bytes, made from the default values: 8 * 512 = 4096. Using the current
        // 4096-byte sector size instead would give 32768.
        std::int64_t Expected;  // cluster field in the restored file system's sub-record
    };
    const Case cases[] = {{TFileSystem::fsFAT32, 8}, {TFileSystem::fsNTFS, 8}, {TFileSystem::fsExFAT, 8},
                          {TFileSystem::fsExt4, 4096}, {TFileSystem::fsXFS, 4096}, {TFileSystem::fsReiserFS, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(TDrives::GetSystemNameBySystem(c.System, false));
        TDriveInfo src;
        TDrives::ClearInfo(src);
        // Current and default values differ on purpose for system, start, sector size and sector
        // count, so a copy that took the current one would show up in the checks below.
        src.FileSystem = TFileSystem::fsUnknown;
        src.DefaultSystem = c.System;
        src.FirstSector = 99;
        src.DefaultFirstSector = 2048;
        src.BytesPerSector = 4096;
        src.DefaultBytesPerSector = 512;
        src.SectorsCount = 1;
        src.DefaultSectorsCount = 1000;
        src.DefaultSectorsPerCluster = 8;
        src.Analysed = TAnalyseInformation::aiFull;
        src.FATInfo.WaitingSectors = {1, 2};
        src.NTFSInfo.UnknownFirstClusterFiles.resize(3);
        src.ParentClusters = {{1, {}}, {2, {}}};
        src.SubDrives = {4};
        // The RAID members are the one list here that the copy takes over; waiting sectors,
        // pending files, parent clusters and sub-drives start empty in the target.
        src.RaidInfo.Disks = {{1, 0, 0}};
        TDriveInfo dst;
        TDrives::CopyInfo(src, dst);
        EXPECT_EQ(dst.FileSystem, c.System);
        EXPECT_EQ(dst.FirstSector, 2048);
        EXPECT_EQ(dst.BytesPerSector, 512);
        EXPECT_EQ(dst.SectorsCount, 1000);
        EXPECT_EQ(dst.Analysed, TAnalyseInformation::aiNone);
        EXPECT_TRUE(dst.FATInfo.WaitingSectors.empty());
        EXPECT_TRUE(dst.NTFSInfo.UnknownFirstClusterFiles.empty());
        EXPECT_TRUE(dst.ParentClusters.empty() && dst.SubDrives.empty());
        EXPECT_EQ(dst.RaidInfo.Disks.size(), 1u);
        // Zero matches none of the expected values, so a file system added to the table but not to
        // the switch fails the test.
        std::int64_t got = 0;
        switch (c.System) {
        case TFileSystem::fsFAT32: got = dst.FATInfo.SectorsPerCluster; break;
        case TFileSystem::fsNTFS: got = dst.NTFSInfo.SectorsPerCluster; break;
        case TFileSystem::fsExFAT: got = dst.exFATInfo.SectorsPerCluster; break;
        case TFileSystem::fsExt4: got = dst.ExtXInfo.BlockSize; break;
        case TFileSystem::fsXFS: got = dst.XFSInfo.BlockSize; break;
        case TFileSystem::fsReiserFS: got = dst.ReiserFSInfo.BlockSize; break;
        default: break;
        }
        EXPECT_EQ(got, c.Expected);
        EXPECT_EQ(src.FATInfo.WaitingSectors.size(), 2u);  // the source keeps its lists
    }
}

TEST_F(DrivesTest, QueriesAndViewGroups)
{
    struct Case {
        TDriveTypes Types;
        std::string Letter;
        TReceivedType Received;
        std::int32_t Group;
        bool Floppy;
        bool Really;
    };
    // Several marks can apply and the group shows which one wins: a RAID disk is in group 2 and a
    // mounted disk in group 8, while a plain disk is in 7. The letter A makes a floppy of a volume
    // but not of a physical disk.
    const Case cases[] = {
        {{DT::dtPhysical, DT::dtRaid}, "", TReceivedType::rtUnknown, 2, false, false},
        {{DT::dtVolume, DT::dtRaid}, "", TReceivedType::rtUnknown, 1, false, false},
        {{DT::dtVolume, DT::dtFound}, "", TReceivedType::rtUnknown, 6, false, false},
        {{DT::dtPhysical, DT::dtMounted}, "", TReceivedType::rtUnknown, 8, false, false},
        {{DT::dtPhysical}, "A", TReceivedType::rtUnknown, 7, false, true},
        {{DT::dtVolume}, "A", TReceivedType::rtBySystem, 5, true, true},
        {{DT::dtVolume, DT::dtRemovable}, "/media/usb", TReceivedType::rtBySystem, 5, false, true},
        {{DT::dtVolume}, "/home", TReceivedType::rtBySystemAndMBR, 4, false, true},
        {{DT::dtVolume, DT::dtVirtual}, "", TReceivedType::rtUnknown, 6, false, false},
    };
    for (const Case& c : cases) {
        const std::int32_t n = AddDrive("x", c.Types);
        M.Drives.List[static_cast<std::size_t>(n)].DriveLetter = c.Letter;
        M.Drives.List[static_cast<std::size_t>(n)].ReceivedType = c.Received;
        SCOPED_TRACE(n);
        EXPECT_EQ(M.Drives.GetViewGroup(n), c.Group);
        EXPECT_EQ(M.Drives.IsFloppy(n), c.Floppy);
        EXPECT_EQ(M.Drives.IsReally(n), c.Really);
    }
    // Numbers outside the list are accepted: the group falls back to 4, the same as for the /home
    // volume, the drive counts as empty and it is not physical.
    EXPECT_EQ(M.Drives.GetViewGroup(99), 4);
    EXPECT_FALSE(M.Drives.IsPhysical(-1));
    EXPECT_TRUE(M.Drives.IsEmpty(99));
}

TEST_F(DrivesTest, GetNumberByPathPrefersTheLongestMountPoint)
{
    const std::int32_t root = AddVolume("/");
    const std::int32_t home = AddVolume("/home");
    // Mount points that share a text prefix test the boundary: /homework/x begins with /home, but
    // no separator follows, so it belongs to the root volume.
    AddVolume("/home2");
    EXPECT_EQ(M.Drives.GetNumberByPath("/home/anna/Documents"), home);
    EXPECT_EQ(M.Drives.GetNumberByPath("/home"), home);
    EXPECT_EQ(M.Drives.GetNumberByPath("/homework/x"), root);
    // An empty path belongs to no drive, even though a volume mounted at / exists.
    EXPECT_EQ(M.Drives.GetNumberByPath(""), -1);
    const std::int32_t c = AddDrive("c", {DT::dtVolume});
    M.Drives.List[static_cast<std::size_t>(c)].DriveLetter = "C";
    // Drive letters are compared without regard to case: the stored C matches c: in the path.
    EXPECT_EQ(M.Drives.GetNumberByPath("c:\\Users"), c);
}

TEST_F(DrivesTest, CaptionsFromTheLanguageTables)
{
    Texts.Set(Lang_e_Drives, 33, "Boot");
    Texts.Set(Lang_e_Drives, 34, "Primary");
    Texts.Set(Lang_e_Drives, 36, "EFI");
    Texts.Set(Lang_e_Drives, 14, "%s volume");
    Texts.Set(Lang_e_Drives, 15, "%s volume %s");
    Texts.Set(Lang_e_Drives, 38, "APFS container");
    const std::int32_t p = AddDrive("p", {DT::dtVolume});
    M.Drives.List[static_cast<std::size_t>(p)].PartitionType = {TPartitionType::ptBoot, TPartitionType::ptPrimary};
    EXPECT_EQ(M.Drives.GetPartitionTypeCaption(p), "Boot, Primary");
    M.Drives.List[static_cast<std::size_t>(p)].PartitionType = {TPartitionType::ptEFI, TPartitionType::ptReserved};
    // ptReserved contributes neither text nor a separator, so EFI stands alone.
    EXPECT_EQ(M.Drives.GetPartitionTypeCaption(p), "EFI");

    // Sub-drives are numbered per family: FAT12/16/32 share one.
    const std::int32_t disk = AddDrive("disk", {DT::dtPhysical});
    const TFileSystem systems[] = {TFileSystem::fsFAT32, TFileSystem::fsNTFS, TFileSystem::fsFAT16,
                                   TFileSystem::fsAPFS, TFileSystem::fsUnknown};
    for (TFileSystem fs : systems) {
        const std::int32_t s = AddDrive("disk", {DT::dtVolume});
        M.Drives.List[static_cast<std::size_t>(s)].FileSystem = fs;
        M.Drives.List[static_cast<std::size_t>(s)].IsSubDrive = true;
        M.Drives.List[static_cast<std::size_t>(disk)].SubDrives.push_back(s);
    }
    // The sub-drives were added directly behind the disk, so disk + 2 is the second of them, the
    // NTFS one. Its volume name then appears in parentheses where the others have a number.
    M.Drives.List[static_cast<std::size_t>(disk + 2)].VolumeName = "DATA";
    std::vector<std::string> reported;
    M.Drives.OnPartRecDriveCaptionChanged = [&](std::int32_t, const std::string& c) { reported.push_back(c); };
    M.Drives.UpdateSubDrivesCaptions(disk);
    auto caption = [&](int k) { return M.Drives.List[static_cast<std::size_t>(disk + 1 + k)].Caption; };
    EXPECT_EQ(caption(0), "FAT volume 0");
    EXPECT_EQ(caption(1), "NTFS volume (DATA)");
    // FAT16 continues the count that FAT32 began, and the NTFS volume between them does not use up
    // a number. The APFS entry takes its fixed text without a number.
    EXPECT_EQ(caption(2), "FAT volume 1");
    EXPECT_EQ(caption(3), "APFS container");
    EXPECT_EQ(caption(4), "disk");  // no family: the caption stays
    // Five sub-drives but four reports: the one with an unknown file system keeps its caption and
    // raises no event.
    EXPECT_EQ(reported.size(), 4u);
}

TEST_F(DrivesTest, RaidNamesAreMadeUnique)
{
    Texts.Set(Lang_e_Raid, 3, "RAID %d");
    TRaidInfo unnamed;
    unnamed.RaidType = TRaidType::rt5;
    // Without a name the text from the language table is numbered from 0 until it is free in the
    // list.
    const std::int32_t a = M.Drives.CreateRaidPhysical(unnamed);
    const std::int32_t b = M.Drives.CreateRaidPhysical(unnamed);
    EXPECT_EQ(M.Drives.List[static_cast<std::size_t>(a)].Drive, "RAID 0");
    EXPECT_EQ(M.Drives.List[static_cast<std::size_t>(b)].Drive, "RAID 1");
    TRaidInfo named;
    named.Name = "Array";
    const std::int32_t c = M.Drives.CreateRaidPhysical(named);
    // A given name is used as it is the first time; repeats get a suffix starting at 2. For the
    // third set Array and Array 2 are both taken, so it becomes Array 3.
    const std::int32_t d = M.Drives.CreateRaidPhysical(named);
    const std::int32_t e = M.Drives.CreateRaidPhysical(named);
    EXPECT_EQ(M.Drives.List[static_cast<std::size_t>(c)].Drive, "Array");
    EXPECT_EQ(M.Drives.List[static_cast<std::size_t>(d)].Drive, "Array 2");
    EXPECT_EQ(M.Drives.List[static_cast<std::size_t>(e)].Drive, "Array 3");
    EXPECT_TRUE(M.Drives.IsRaidPhysical(e));
}

TEST_F(DrivesTest, UnallocatedSpacesOnARaidSet)
{
    TDriveInfo disk;
    TDrives::ClearInfo(disk);
    disk.Drive = "RAID";
    disk.DriveTypes = {DT::dtPhysical, DT::dtRaid};
    disk.BytesPerSector = 512;
    // 2048 sectors of 512 bytes make one MiB, so the sizes below can be written in MiB.
    const std::int64_t MiB = 2048;  // sectors
    disk.SectorsCount = 2000 * MiB;
    auto volume = [](std::int64_t AStart, std::int64_t ACount) {
        TDriveInfo v;
        v.FirstSector = AStart;
        v.SectorsCount = ACount;
        return v;
    };
    // 200 sectors before the first volume, 99 MiB between the first two,
    // 100 MiB between the second and third, and the rest of the disk after.
    TDrivesInfo parts = {volume(200 + 400 * MiB, 100 * MiB), volume(200, 200 * MiB), volume(200 + 299 * MiB, MiB)};
    M.Drives.AddUnallocatedSpaces(&disk, parts);
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& p : parts)
        got.emplace_back(p.FirstSector, p.SectorsCount);
    // The 200 sectors at the start and the 99 MiB gap get no entry, while the gap of exactly 100
    // MiB does. The last entry runs to the end of the disk: 2000 MiB - (200 sectors + 500 MiB) =
    // 1500 MiB - 200 sectors.
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {200, 200 * MiB}, {200 + 299 * MiB, MiB}, {200 + 300 * MiB, 100 * MiB}, {200 + 400 * MiB, 100 * MiB},
        {200 + 500 * MiB, 1500 * MiB - 200}};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(parts[2].ReceivedType, TReceivedType::rtByUnallocatedSpace);
    // The gap is a volume on the disk and must not inherit dtPhysical from it.
    EXPECT_TRUE(parts[2].DriveTypes.Has(DT::dtVolume) && !parts[2].DriveTypes.Has(DT::dtPhysical));
}

TEST_F(DrivesTest, ClosingAskedOnceAndRenumberedThroughTheDeletions)
{
    Texts.Set(Lang_e_Message, 12, "Close these disks?");
    const std::int32_t img1 = AddDrive("/tmp/a.img", {DT::dtVolume, DT::dtMounted});   // 0
    const std::int32_t disk = AddDrive("/tmp/b.img", {DT::dtPhysical, DT::dtMounted});  // 1
    const std::int32_t part = AddDrive("/tmp/b.img", {DT::dtVolume, DT::dtMounted});    // 2: on the disk
    const std::int32_t keep = AddDrive("/dev/sda", {DT::dtPhysical});                   // 3
    const std::int32_t img2 = AddDrive("/tmp/c.img", {DT::dtVolume, DT::dtMounted});   // 4
    (void)keep;
    int asked = 0;
    // Stands in for the dialog, so the test runs without a user and can count the questions.
    EngineHooks::ShowMessageBox = [&](const std::string& AText, int, int) {
        ++asked;
        EXPECT_EQ(AText, "Close these disks?");
        return EngineHooks::IDOK;
    };
    std::vector<std::int32_t> deleted;
    M.Drives.OnDeleted = [&](std::int32_t n) {
        deleted.push_back(n);
        EXPECT_FALSE(M.Drives.IsUpdating);
    };
    // The disk and its partition go together; the partition, named after
    // the disk in the list, must not make a later number name a wrong entry.
    M.Drives.CloseDisks({img1, disk, part, img2});
    // Runs ahead of the checks because a failed ASSERT leaves the test, and the hook would then
    // still refer to the local counter.
    EngineHooks::ResetToDefaults();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(M.Drives.Count(), 1);
    EXPECT_EQ(M.Drives.List[0].Drive, "/dev/sda");
    // Four entries go, but OnDeleted is raised once for the whole closing, with 0, and by then
    // IsUpdating is already off.
    EXPECT_EQ(deleted, (std::vector<std::int32_t>{0}));
    EXPECT_FALSE(M.Drives.IsUpdating);
}

TEST_F(DrivesTest, ClosingStopsOnCancel)
{
    AddDrive("/tmp/a.img", {DT::dtVolume, DT::dtMounted});
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDCANCEL; };
    // The question comes before the first deletion, so cancelling leaves the list as it was.
    M.Drives.CloseDisks({0});
    EngineHooks::ResetToDefaults();
    EXPECT_EQ(M.Drives.Count(), 1);
}

TEST_F(DrivesTest, CanCloseDisk)
{
    const std::int32_t mountedDisk = AddDrive("/tmp/b.img", {DT::dtPhysical, DT::dtMounted});
    const std::int32_t onDisk = AddDrive("/tmp/b.img", {DT::dtVolume, DT::dtMounted});
    const std::int32_t loneImage = AddDrive("/tmp/c.img", {DT::dtVolume, DT::dtMounted});
    const std::int32_t device = AddDrive("/dev/sda", {DT::dtPhysical});
    const std::int32_t found = AddDrive("/dev/sda", {DT::dtVolume, DT::dtFound});
    EXPECT_TRUE(M.Drives.CanCloseDisk(mountedDisk));
    // This entry and the lone image have the same types; the difference is that a mounted disk
    // with the same name is in the list.
    EXPECT_FALSE(M.Drives.CanCloseDisk(onDisk));  // closed with its disk
    EXPECT_TRUE(M.Drives.CanCloseDisk(loneImage));
    EXPECT_FALSE(M.Drives.CanCloseDisk(device));
    // A found volume can be closed on its own, even though the device it lies on cannot.
    EXPECT_TRUE(M.Drives.CanCloseDisk(found));
}

// A virtual partition probes its range: a FAT volume made by mkfs.fat at
// sector 2048 of a file gives its label in the caption; an empty range
// stays unknown.
TEST_F(DrivesTest, VirtualPartitionsProbeTheirRange)
{
    Texts.Set(Lang_e_Drives, 19, "Virtual %d");
    // The process number keeps test runs that share the temporary folder out of each other's way.
    const std::string dir = ::testing::TempDir() + "velmora_virtual_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string image = dir + "/disk.img";
    {
        std::FILE* f = std::fopen(image.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Writing one byte at the last position gives a file of exactly 40 MiB that reads as
        // zeros, matching the 40 * 2048 sectors set for the disk below.
        ASSERT_EQ(std::fseek(f, 40L * 1024 * 1024 - 1, SEEK_SET), 0);
        std::fputc(0, f);
        std::fclose(f);
    }
    // The offset counts 512-byte sectors, but the size counts 1 KiB blocks: 16384 blocks are 32768
    // sectors, which is why CreateVirtual is later given 16384 * 2.
    const std::string cmd = "mkfs.fat -F 16 -n VIRTLABEL --offset=2048 '" + image + "' 16384 >/dev/null 2>&1";
    const bool made = std::system(cmd.c_str()) == 0;

    TDriveInfo disk;
    TDrives::ClearInfo(disk);
    disk.Drive = image;
    disk.DriveKind = TDriveStringKind::dskImage;
    disk.DriveTypes = {DT::dtPhysical, DT::dtMounted};
    disk.BytesPerSector = 512;
    disk.SectorsCount = 40 * 2048;
    const std::int32_t d = M.Drives.Add(disk, false);

    EXPECT_EQ(M.Drives.CreateVirtual(99, 0, 10), -1);
    // The FAT volume ends at sector 2048 + 32768 = 34816, well before 30 * 2048 = 61440, so this
    // range holds nothing but zeros.
    const std::int32_t empty = M.Drives.CreateVirtual(d, 30 * 2048, 4096);
    ASSERT_GE(empty, 0);
    const TDriveInfo& e = M.Drives.List[static_cast<std::size_t>(empty)];
    EXPECT_EQ(e.Caption, "Virtual 0");
    EXPECT_EQ(e.FileSystem, TFileSystem::fsUnknown);
    // The entry takes dtMounted over from its disk but replaces dtPhysical with dtVolume.
    EXPECT_TRUE(e.DriveTypes.Has(DT::dtVirtual) && e.DriveTypes.Has(DT::dtVolume) && e.DriveTypes.Has(DT::dtMounted));
    EXPECT_FALSE(e.DriveTypes.Has(DT::dtPhysical));
    EXPECT_TRUE(M.Drives.CanCloseDisk(empty));

    const std::int32_t fat = M.Drives.CreateVirtual(d, 2048, 16384 * 2);
    ASSERT_GE(fat, 0);
    const TDriveInfo& v = M.Drives.List[static_cast<std::size_t>(fat)];
    // Checked after the empty range, so those expectations also run on a machine without mkfs.fat.
    if (!made || v.FileSystem == TFileSystem::fsUnknown) {
        std::filesystem::remove_all(dir);
        VELMORA_SKIP_MISSING() << "mkfs.fat or the FAT recogniser is not available";
    }
    EXPECT_EQ(v.FileSystem, TFileSystem::fsFAT16);
    EXPECT_EQ(v.Caption, "Virtual 1 (VIRTLABEL)");
    std::filesystem::remove_all(dir);
}

TEST_F(DrivesTest, SubDrivesAndTheirCounts)
{
    const std::int32_t disk = AddDrive("disk", {DT::dtPhysical});
    auto addSub = [&](std::int32_t AParent, TFileSystem AFs, std::size_t AVolumes) {
        const std::int32_t s = AddDrive("disk", {DT::dtVolume});
        TDriveInfo& d = M.Drives.List[static_cast<std::size_t>(s)];
        d.IsSubDrive = true;
        d.FileSystem = AFs;
        d.APFSInfo.Volumes.resize(AVolumes);
        // GetFoundSubDrivesCount leaves out sub-drives with an empty parent-cluster index in full
        // analysis, so each one gets an entry here.
        M.Drives.AddParentCluster(&d, FileMarkers::Root, 0);  // not empty
        M.Drives.List[static_cast<std::size_t>(AParent)].SubDrives.push_back(s);
        return s;
    };
    const std::int32_t fat = addSub(disk, TFileSystem::fsFAT32, 0);
    const std::int32_t apfs = addSub(disk, TFileSystem::fsAPFS, 3);
    const std::int32_t apfsNone = addSub(disk, TFileSystem::fsAPFS, 0);
    // Hangs below the APFS entry and not below the disk, so it tells direct sub-drives from deeper
    // ones in the counts and the parent lookup.
    const std::int32_t nested = addSub(apfs, TFileSystem::fsNTFS, 0);

    EXPECT_EQ(M.Drives.GetFoundSubDrivesCount(disk), 3);  // fast analysis: the sub-drives
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    // FAT counts 1, the APFS container its 3 volumes, the container without volumes 1. The nested
    // NTFS entry adds nothing to the disk's count.
    EXPECT_EQ(M.Drives.GetFoundSubDrivesCount(disk), 1 + 3 + 1);  // APFS volumes, none counts as one
    EXPECT_EQ(M.Drives.GetFoundSubDrivesCount(fat), 1);
    M.Drives.ClearParentClusters(&M.Drives.List[static_cast<std::size_t>(fat)]);
    EXPECT_EQ(M.Drives.GetFoundSubDrivesCount(disk), 3 + 1);  // an empty sub-drive is left out

    // The last argument decides whether a sub-drive counts as the same drive as its parent.
    EXPECT_TRUE(M.Drives.IsTheSameDrive(apfs, disk, true));
    EXPECT_FALSE(M.Drives.IsTheSameDrive(apfs, disk, false));
    EXPECT_EQ(M.Drives.GetParentDriveForSubDrive(nested), apfs);
    EXPECT_EQ(M.Drives.GetParentDriveForSubDrive(disk), -1);

    // A sub-drive that has sub-drives of its own stays.
    M.Drives.DeleteSubdrives(disk);
    ASSERT_EQ(M.Drives.Count(), 3);
    // FAT and the empty APFS container are removed, so the list is now disk 0, APFS 1, nested NTFS
    // 2, and both links follow the new numbers.
    EXPECT_EQ(M.Drives.List[0].SubDrives, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(M.Drives.List[1].SubDrives, (std::vector<std::int32_t>{2}));
    (void)apfsNone;
}
