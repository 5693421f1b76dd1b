// Reading a set through its member images, its drive-list entries and the
// volumes found on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "RaidTestSupport.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uAnalyse.h"
#include "fs/e_uAnalyserTable.h"
#include "core/e_uFiles.h"

namespace {

using namespace RaidTest;
using T = TRaidType;
using O = TRaidBlockOrder;

// The range must lie inside A; a length of 0 gives true. On a buffer from ReadSet zeros are real
// evidence, because it is filled with 0xEE beforehand and bytes the engine left alone would show.
bool AllZero(const TBytes& A, std::size_t AFrom, std::size_t ALength)
{
    return std::all_of(A.begin() + std::ptrdiff_t(AFrom), A.begin() + std::ptrdiff_t(AFrom + ALength),
                       [](std::uint8_t c) { return c == 0; });
}

}  // namespace

TEST(RaidDrives, MemberReads)
{
    // The images are 128 sectors each. Entry 2 gets no image; it becomes the set that contains
    // itself at the end.
    TMemberDrives drives(3);
    const TBytes m0 = RandomBytes(64 * 1024, 1), m1 = RandomBytes(64 * 1024, 2);
    drives.SetImage(0, m0);
    drives.SetImage(1, m1);
    // Starts as true, so that the first check for false proves the flag was written.
    bool incomplete = true;
    std::uint32_t got = 0;

    // An offset inside a sector: bytes 1000..1511 of the member.
    TRaidInfo r = Describe(T::rt1, O::rboNone, 0, {0}, 32 * 1024);
    // Byte 1000 is 488 bytes into sector 1, so this single sector has to be put together from
    // sectors 1 and 2 of the member.
    r.Disks[0].Offset = 1000;
    TBytes read = ReadSet(r, 0, 1, incomplete, &got);
    EXPECT_EQ(got, 512u);
    EXPECT_FALSE(incomplete);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), m0.begin() + 1000));

    // Blocks past the member's end are zeros, and nothing is missing.
    r = Describe(T::rt0, O::rboNone, 512, {0, 1}, 4 * 512);
    // Each member counts for four sectors, so the set has blocks 0 to 7. Blocks 6 and 7 are row 3
    // of the two members; 8 and 9 would be row 4. The images do hold data there, so the zeros show
    // that Size is the limit and not the end of the file.
    read = ReadSet(r, 6, 4, incomplete, &got);
    EXPECT_EQ(got, 4u * 512);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 512, m0.begin() + 3 * 512));
    EXPECT_TRUE(std::equal(read.begin() + 512, read.begin() + 1024, m1.begin() + 3 * 512));
    EXPECT_TRUE(AllZero(read, 1024, 1024)) << "blocks 8 and 9 lie in the members' fifth sectors";
    EXPECT_FALSE(incomplete);

    // A block straddling the member's Size is cut there.
    r = Describe(T::rt1, O::rboNone, 0, {0}, 1000);
    // Sector 1 keeps its first 488 bytes, up to byte 1000, and the last 24 are cleared.
    read = ReadSet(r, 0, 2, incomplete);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 1000, m0.begin()));
    EXPECT_TRUE(AllZero(read, 1000, 24));

    // A member shorter than its Size: the rest is zeros and the read is
    // incomplete.
    r = Describe(T::rt1, O::rboNone, 0, {0}, 1 << 20);
    // Sectors 126 and 127 are the last in the image, while Size promises 2048 sectors. Data the
    // description promises is absent here, which is why the flag is set, unlike for blocks beyond
    // Size.
    read = ReadSet(r, 126, 4, incomplete, &got);
    EXPECT_EQ(got, 4u * 512);
    EXPECT_TRUE(incomplete);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 1024, m0.begin() + 126 * 512));
    EXPECT_TRUE(AllZero(read, 1024, 1024));

    // A block of a missing member in RAID 0: full length, zeros, incomplete.
    r = Describe(T::rt0, O::rboNone, 512, {0, -1}, 32 * 1024);
    // Blocks alternate between the members: 0 and 2 are rows 0 and 1 of member 0, 1 and 3 belong
    // to the missing one. A loss must not shift the blocks after it, so block 2 is still at byte
    // 1024.
    read = ReadSet(r, 0, 4, incomplete, &got);
    EXPECT_EQ(got, 4u * 512);
    EXPECT_TRUE(incomplete);
    EXPECT_TRUE(AllZero(read, 512, 512));
    EXPECT_TRUE(std::equal(read.begin() + 1024, read.begin() + 1536, m0.begin() + 512));

    // No block size: nothing read.
    r = Describe(T::rt0, O::rboNone, 0, {0, 1}, 32 * 1024);
    ReadSet(r, 0, 4, incomplete, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(incomplete);

    // Past a JBOD's end the read stops short.
    r = Describe(T::rtJbod, O::rboNone, 0, {0, 1}, 8 * 512);
    // Two members of eight sectors make 16, so only 14 and 15 exist, sectors 6 and 7 of the second
    // member. The count shrinks here, where RAID 0 filled up with zeros.
    read = ReadSet(r, 14, 4, incomplete, &got);
    EXPECT_EQ(got, 2u * 512);
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + 1024, m1.begin() + 6 * 512));

    // A set naming itself among its members reads nothing, instead of
    // recursing without end.
    drives.List.List[2].DriveTypes = {TDriveType::dtPhysical, TDriveType::dtRaid};
    // The only member of this RAID 1 is drive 2, the very entry that holds the description.
    drives.List.List[2].RaidInfo = Describe(T::rt1, O::rboNone, 0, {2}, 1 << 20);
    TBytes self(512);
    // This goes through the drive-level ReadSectors, so the flag is looked up in the program-wide
    // Raid. The count is still a full sector; only the flag tells that no member supplied it.
    EXPECT_EQ(ReadSectors(&drives.List.List[2], 0, 1, self.data(), 512), 512u);
    EXPECT_TRUE(Raid->LastDriveNil());
}

TEST(RaidDrives, LongRequestsAreReadInPieces)
{
    // Longer than one piece of the read, over blocks larger than a piece.
    TMemberDrives drives(2);
    // Different seeds, so that data taken from the wrong member cannot match.
    const TBytes m0 = RandomBytes(24 << 20, 3), m1 = RandomBytes(24 << 20, 4);
    drives.SetImage(0, m0);
    drives.SetImage(1, m1);
    // A block is 16384 sectors. The request for 40000 from sector 1000 takes the remaining 15384
    // of block 0, all 16384 of block 1 and 8232 of block 2, which is the second block of member 0.
    TRaidInfo r = Describe(T::rt0, O::rboNone, 8 << 20, {0, 1}, 24 << 20);
    bool incomplete = true;
    std::uint32_t got = 0;
    const TBytes read = ReadSet(r, 1000, 40000, incomplete, &got);
    EXPECT_EQ(got, 40000u * 512);
    EXPECT_FALSE(incomplete);
    // Both in bytes: the length of a block and the place in block 0 where the request starts.
    const std::size_t block = 8 << 20, first = 1000 * 512;
    EXPECT_TRUE(std::equal(read.begin(), read.begin() + std::ptrdiff_t(block - first), m0.begin() + std::ptrdiff_t(first)));
    EXPECT_TRUE(std::equal(read.begin() + std::ptrdiff_t(block - first), read.begin() + std::ptrdiff_t(2 * block - first),
                           m1.begin()));
    EXPECT_TRUE(std::equal(read.begin() + std::ptrdiff_t(2 * block - first), read.end(), m0.begin() + std::ptrdiff_t(block)));
}

TEST(RaidDrives, EntriesAndEvents)
{
    TMemberDrives drives(2);
    TRaidInfo r = Describe(T::rt0, O::rboNone, 65536, {0, 1}, 1000000000);
    // A stated Size takes precedence over the members, whose sum would be twice as much:
    // 1000000000 / 512 is 1953125.
    r.Size = 1000000000;
    TDriveInfo d = TRaid::GetRaidPhysical(r);
    EXPECT_EQ(d.SectorsCount, 1953125);
    EXPECT_TRUE(d.DriveTypes.Has(TDriveType::dtRaid) && d.DriveTypes.Has(TDriveType::dtPhysical));
    EXPECT_EQ(d.Caption, "RAID 0");
    // With no stated Size the capacity comes from the members.
    r.Size = 0;
    EXPECT_EQ(TRaid::GetRaidPhysical(r).SectorsCount, 2000000000 / 512);

    TRaid raid;
    // The 7 is a value the event does not deliver here, so the -1 below must come from the call.
    int before = 0, after = 0, first = 7;
    raid.OnBeforeAddRaids = [&] { ++before; };
    raid.OnRaidsAdded = [&](std::int32_t n) {
        ++after;
        first = n;
    };
    // Adding nothing still fires both events once, with -1 in place of a first index; listeners
    // have to accept that.
    EXPECT_EQ(raid.AddRaids({}), -1);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(after, 1);
    EXPECT_EQ(first, -1);

    TDrivesInfo found;
    // The limits are tried one by one: 204800 sectors are exactly 100 MiB, 800000 + 204800
    // overshoots the 1000000 sectors, and 795200 + 204800 ends exactly on them and is accepted.
    d.SectorsCount = 1000000;
    EXPECT_FALSE(raid.AddSubDrive(&d, 0, 204799, found, false));  // below 100 MiB
    EXPECT_FALSE(raid.AddSubDrive(&d, 800000, 204800, found, false));  // past the disk's end
    EXPECT_TRUE(raid.AddSubDrive(&d, 795200, 204800, found, false));
    // Also proves that the two refused calls added nothing; it has to stop the test, as found[0]
    // is used next.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].DriveTypes.Has(TDriveType::dtVolume) && found[0].DriveTypes.Has(TDriveType::dtRaid));
    EXPECT_EQ(found[0].FirstSector, 795200);
    EXPECT_EQ(found[0].RaidInfo.Status, TRaidStatus::rsUnknown);
    EXPECT_FALSE(raid.AddSubDrive(&d, 0, 204800, found, true));  // nothing recognised there

    TDriveInfo v = found[0];
    v.Caption = "Disk 0";
    // With -1 as the number of files the caption carries only the name and the size.
    EXPECT_EQ(TRaid::GetDriveCaption(v, -1), "Disk 0 (" + FormatLangText(Lang_e_Drives[43], {FormatSize(std::int64_t{204800} * 512)}) + ")");
}

TEST(RaidDrives, FindDrivesScalesTheFirstMembersTable)
{
    // A RAID 0 whose first member is lost: through the set its first block
    // reads as zeros, so only the second member alone shows the partition
    // table, whose partition the set holds at twice its place and length.
    if (std::system("command -v sfdisk >/dev/null 2>&1") != 0)
        VELMORA_SKIP_MISSING() << "needs sfdisk (package fdisk)";
    TMemberDrives drives(2);
    const std::string m0 = (drives.Dir / "m0.img").string(), m1 = (drives.Dir / "m1.img").string();
    // Both images are sparse files of the same length, and only the second gets a partition table.
    const std::string cmd = "truncate -s 1100M '" + m0 + "' '" + m1 + "' && printf 'label: dos\\nstart=2048, size=1000000\\n' | sfdisk -q '" + m1 + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The entries are filled by hand because the files already exist; SetImage would need their
    // full contents in memory.
    for (int i = 0; i < 2; ++i) {
        TDriveInfo& e = drives.List.List[std::size_t(i)];
        e.Drive = i == 0 ? m0 : m1;
        e.DriveTypes = {TDriveType::dtPhysical};
        e.BytesPerSector = 512;
        e.SectorsCount = (1100LL << 20) / 512;
    }
    TRaid raid;
    // Member 0 is given as -1 although its image exists. The table of member 1 says start 2048 and
    // length 1000000, which two data members turn into 4096 and 2000000.
    const TDrivesInfo found = raid.FindDrives(Describe(T::rt0, O::rboNone, 65536, {-1, 1}, 1100LL << 20), false);
    bool seen = false;
    // Entries made from unallocated space have other bounds and are passed over; seen keeps an
    // empty result from passing.
    for (const TDriveInfo& v : found)
        if (v.ReceivedType != TReceivedType::rtByUnallocatedSpace) {
            EXPECT_EQ(v.FirstSector, 4096);
            EXPECT_EQ(v.SectorsCount, 2000000);
            seen = true;
        }
    EXPECT_TRUE(seen);
}

TEST(RaidDrives, RootFilesOfAVolumeFoundOnTheSet)
{
    if (std::system("command -v mkfs.vfat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1") != 0)
        VELMORA_SKIP_MISSING() << "needs mkfs.vfat and mcopy (packages dosfstools, mtools)";
    // The analysers must exist before the set is searched, and are released at the end of the
    // test.
    CreateEngineAnalysers();
    TMemberDrives drives(1);
    const std::string image = (drives.Dir / "fat.img").string(), dir = (drives.Dir / "docs").string();
    // The image is 110 MiB, above the 100 MiB that AddSubDrive demands of a volume. It holds one
    // folder and one file in its root, so both icons can be checked.
    const std::string cmd = "truncate -s 110M '" + image + "' && mkfs.vfat -F 32 -n RAIDFAT '" + image +
                            "' >/dev/null && mkdir '" + dir + "' && echo hi > '" + dir + "/a.txt' && echo x > '" +
                            drives.Dir.Path().string() + "/Readme.txt' && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + image +
                            "' '" + dir + "' '" + drives.Dir.Path().string() + "/Readme.txt' ::/";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    TDriveInfo& e = drives.List.List[0];
    e.Drive = image;
    e.DriveTypes = {TDriveType::dtPhysical};
    e.BytesPerSector = 512;
    e.SectorsCount = (110LL << 20) / 512;

    TRaid raid;
    // The second mirror member is missing, so everything below is read from the first alone.
    TDrivesInfo found = raid.FindDrives(Describe(T::rt1, O::rboNone, 0, {0, -1}, 110LL << 20), false);
    TDriveInfo* volume = nullptr;
    // The pointer refers to an element of found, so the vector must not grow or shrink while it is
    // in use.
    for (TDriveInfo& v : found)
        if (v.FileSystem == TFileSystem::fsFAT32)
            volume = &v;
    ASSERT_NE(volume, nullptr);
    // Set before the walk, because FindRootFiles adds the volume label to the caption that is
    // already there.
    volume->Caption = "Disk 0";
    // Its callers (the wizard's pages) hold the busy flag the walk checks.
    Analysing = true;
    const TFileArray files = raid.FindRootFiles(volume);
    Analysing = false;
    std::map<std::string, std::int32_t> icons;
    for (const TFile& f : files)
        icons[f.FileInfo.strName] = f.FileInfo.IconIndex;
    // Asked before the lookups with [], which would insert a missing name and make the count 1.
    EXPECT_EQ(icons.count("Readme.txt"), 1u);
    EXPECT_EQ(icons["docs"], ModelIcons.FolderNormal);
    EXPECT_EQ(icons["Readme.txt"], ModelIcons.FileNormal);
    EXPECT_EQ(volume->Caption, "Disk 0 (RAIDFAT)");
    // The number is taken from the result itself, so further entries in the root would not upset
    // the check.
    const std::string caption = TRaid::GetDriveCaption(*volume, static_cast<std::int32_t>(files.size()));
    EXPECT_NE(caption.find("FAT32"), std::string::npos) << caption;
    EXPECT_NE(caption.find(FormatNumber(static_cast<std::int64_t>(files.size()))), std::string::npos) << caption;
    FreeEngineAnalysers();
}
