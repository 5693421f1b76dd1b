// UFS1 and UFS2 in the analyser table: every operation goes to the
// program-wide instance (and does nothing while it does not exist).
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uSectors.h"
#include "e_uUFS.h"
#include "e_uUFS_Internal.h"

using namespace UFSLayout;

namespace {

// A UFS2 superblock at 8192 counts only when it names 8192 as its place.
bool UFS2At8192(const TSectorBuffer& buf, std::int64_t AAt)
{
    // The range test comes first because the position is narrowed to 32 bits. The stored location
    // is read in both byte orders. It matters because a start guessed 57344 bytes into a volume
    // would see that volume's primary at 8192, yet that superblock names 65536 and is refused
    // here.
    return AAt <= INT32_MAX && TUFS::IsPartitionUFS2(buf, static_cast<std::int32_t>(AAt)) &&
           (TUFS::UFS2SuperblockOffset(buf, static_cast<std::int32_t>(AAt), true) == kUFS1SuperblockOffset ||
            TUFS::UFS2SuperblockOffset(buf, static_cast<std::int32_t>(AAt), false) == kUFS1SuperblockOffset);
}

// A superblock of the variant at the absolute sector.
bool HoldsSuperblock(const TDriveInfo& AParent, std::int64_t ASector, bool AUFS2)
{
    const std::int64_t bps = AParent.BytesPerSector > 0 ? AParent.BytesPerSector : 512;
    // Rounds 1376 bytes up to whole sectors: 3 at 512 bytes each, 1 at 4096.
    const std::int64_t count = (kSuperBlockBytes + bps - 1) / bps;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(count * bps), 0);
    // The buffer starts zeroed, so sectors a short read did not deliver hold zeros. Negative
    // sectors and failed reads count as no superblock.
    if (ASector < 0 || ReadSectors(&AParent, ASector, count, buf.data(), static_cast<std::int32_t>(bps)) == 0) return false;
    return AUFS2 ? TUFS::IsPartitionUFS2(buf, 0) : TUFS::IsPartitionUFS1(buf, 0);
}

// A superblock at buf[AStart..] (found by a scan: placed from there, the
// primary or a group's copy), or a volume start with its superblock at its
// own distance.
bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!UFS || AStart < 0) return false;
    const std::int64_t bps = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    // Facts left from an earlier attempt must not mix with those read now. FileSystem is kept, as
    // it selects the variant to look for.
    ACandidate.UFSInfo = TUFSInfo{};
    const bool ufs2 = ACandidate.FileSystem == TFileSystem::fsUFS2;
    if (TUFS::GetDriveInfo(&ACandidate, buf, AStart, ufs2)) {
        // Taken before the candidate's start is moved. With FirstSector 0, sector numbers passed
        // with this copy count from the start of the scanned drive, which HoldsSuperblock relies
        // on.
        TDriveInfo parent = ACandidate;
        parent.FirstSector = 0;
        bool copy = false;
        // Still the sector where the superblock was found; the next call moves FirstSector to the
        // start of the volume.
        const std::int64_t found = ACandidate.FirstSector;
        TUFS::GetFirstSectorFromSuperblock(&parent, &ACandidate, found, copy);
        // A volume is reported once, through its first superblock that
        // holds: the primary, else group 0's copy, else the copy found.
        if (copy && ACandidate.FirstSector >= 0) {
            // For a volume starting at sector 1000 with 512-byte sectors, the UFS2 primary is
            // expected at 1128 and the alternative place at 1016, which is also where a UFS1
            // primary lies.
            const std::int64_t primary = ACandidate.FirstSector + (ufs2 ? kUFS2SuperblockOffset : kUFS1SuperblockOffset) / bps;
            const std::int64_t primary8192 = ACandidate.FirstSector + kUFS1SuperblockOffset / bps;
            const std::int64_t copy0 = ACandidate.FirstSector + TUFS::FragmentToSector(&ACandidate, ACandidate.UFSInfo.OffsetSuperblock);
            // Any earlier superblock that holds makes this copy redundant, so the candidate is
            // refused. Group 0's copy is compared with the found sector first, otherwise it would
            // reject itself.
            if (HoldsSuperblock(parent, primary, ufs2) || (ufs2 && HoldsSuperblock(parent, primary8192, ufs2)) ||
                (copy0 != found && HoldsSuperblock(parent, copy0, ufs2)))
                return false;
        }
    } else {
        // Zero means no place fits. UFS2 at 8192 is tried before 65536, and the latter is only
        // range-checked here: GetDriveInfo decides whether a superblock is there.
        std::int64_t offset = 0;
        if (!ufs2 && TUFS::IsPartitionUFS1(buf, AStart + static_cast<std::int32_t>(kUFS1SuperblockOffset)))
            offset = kUFS1SuperblockOffset;
        else if (ufs2 && UFS2At8192(buf, std::int64_t(AStart) + kUFS1SuperblockOffset))
            offset = kUFS1SuperblockOffset;
        else if (ufs2 && std::int64_t(AStart) + kUFS2SuperblockOffset <= INT32_MAX)
            offset = kUFS2SuperblockOffset;
        if (offset == 0 || !TUFS::GetDriveInfo(&ACandidate, buf, static_cast<std::int32_t>(AStart + offset), ufs2))
            return false;
        // Relative to the volume start: 8192 gives sector 16 and 65536 gives 128 with 512-byte
        // sectors, or 2 and 16 with 4096-byte ones.
        ACandidate.UFSInfo.SuperBlockSector = offset / bps;
    }
    // A superblock can place the volume's start before the drive or give it no length; neither is
    // reported as a volume.
    return ACandidate.FirstSector >= 0 && ACandidate.SectorsCount > 0;
}

void Facts(const TDriveInfo& ADriveInfo, bool AWithGroups, TFactWriter& AResult)
{
    const TUFSInfo& u = ADriveInfo.UFSInfo;
    AResult.Number("SuperBlockSector", u.SuperBlockSector);
    AResult.Text("ByteOrder", u.ByteOrder == TByteOrder::boLittleEndian ? "boLittleEndian" : "boBigEndian");
    AResult.Number("BaseOffsetDelta", u.BaseOffsetDelta);
    AResult.Number("BaseOffsetCycle", u.BaseOffsetCycle);
    AResult.Number("OffsetSuperblock", u.OffsetSuperblock);
    AResult.Number("OffsetGroupDescriptor", u.OffsetGroupDescriptor);
    AResult.Number("OffsetInodes", u.OffsetInodes);
    AResult.Number("TotalBlocks", u.TotalBlocks);
    AResult.Number("BlockSize", u.BlockSize);
    AResult.Number("FragCount", u.FragCount);
    AResult.Number("TotalGroups", u.TotalGroups);
    AResult.Number("InodesPerGroup", u.InodesPerGroup);
    AResult.Number("BlocksPerGroup", u.BlocksPerGroup);
    // The group list is computed on request only, as it adds an element for each cylinder group.
    if (!AWithGroups) return;
    TUFS::TUFSStructure groups;
    TUFS::FillStructure(&ADriveInfo, groups);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        TFactWriter w = AResult.Element("Groups", g);
        w.Number("Offset", groups[g].Offset);
        w.Number("SuperBlock", groups[g].SuperBlock);
        w.Number("DescriptorGroup", groups[g].DescriptorGroup);
        w.Number("Inodes", groups[g].Inodes);
    }
}

// The hooks that need the instance look at UFS on each call instead of capturing it, so the row
// can be built before the instance exists and works once it does. Recognition, drive facts and the
// structure map use static methods and need no instance.
TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uUFS";
    row.Kind = TPartRecAnalyseType::atUFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        // UFS1 before UFS2, each at its own superblock distance (UFS2 also
        // at 8192 when its superblock says it lies there).
        const std::int64_t at1 = std::int64_t(AStart) + (AddSuperblockOffset ? kUFS1SuperblockOffset : 0);
        // Both positions are 64-bit, so adding the distance to a large AStart cannot overflow
        // before the range tests. AStart 1000 gives 9192 and 66536; without the offset both equal
        // AStart.
        const std::int64_t at2 = std::int64_t(AStart) + (AddSuperblockOffset ? kUFS2SuperblockOffset : 0);
        if (at1 <= INT32_MAX && TUFS::IsPartitionUFS1(buf, static_cast<std::int32_t>(at1))) {
            AFileSystem = TFileSystem::fsUFS1;
            return true;
        }
        // The extra probe at 8192 applies only when AStart is a volume start. Otherwise AStart is
        // the superblock itself, and the first test has covered it.
        if ((at2 <= INT32_MAX && TUFS::IsPartitionUFS2(buf, static_cast<std::int32_t>(at2))) ||
            (AddSuperblockOffset && UFS2At8192(buf, at1))) {
            AFileSystem = TFileSystem::fsUFS2;
            return true;
        }
        return false;
    };
    // The UFS1 and UFS2 magic at 1372, in either byte order.
    row.StartMarks = {{1372, std::string("\x54\x19\x01\x00", 4)}, {1372, std::string("\x00\x01\x19\x54", 4)},
                      {1372, "\x19\x01\x54\x19"}, {1372, "\x19\x54\x01\x19"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return TUFS::GetDriveInfo(ADriveInfo); };
    row.DescribeFoundVolume = DescribeFoundVolume;

    row.PartRec.PartRecDoBeforeAnalyse = [] {
        if (UFS) UFS->PartRecDoBeforeAnalyse();
    };
    row.PartRec.PartRecAnalyseSectors = [](const TPartRecBuffer& buf, std::int32_t ADriveNumber, std::int64_t AFirstSector) {
        if (UFS) UFS->PartRecAnalyseSectors(buf, ADriveNumber, AFirstSector);
    };
    // The buffer and its position are not passed on: the new volume is served from the directories
    // PartRecAnalyseSectors has already collected.
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer&, std::int32_t, std::int32_t ADriveNumber,
                                               std::int64_t ASectorNumber) {
        if (UFS) UFS->PartRecAnalyseForNewDrive(ADriveNumber, ASectorNumber);
    };
    row.PartRec.PartRecDriveAnalysed = [](std::int32_t ASubDrive) {
        if (UFS) UFS->PartRecDriveAnalysed(ASubDrive);
    };
    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (UFS) UFS->PartRecDoAfterAnalyse(ADriveNumber);
    };

    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (UFS) UFS->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (UFS) TUFS::GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    // The unnamed number is dropped and 0 passed in its place, while the caller's read context is
    // handed on by address.
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t, TFileReadContext& AContext) {
        if (UFS) TUFS::GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0, &AContext);
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) {
        // Without an instance the file's plain size stands in for the space it takes on disk.
        return UFS ? TUFS::GetSizeOnDisk(DriveOfFile(AFile), AFile) : AFile.FileInfo.aSize;
    };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        // Cleared before the instance test, so a caller never gets the fragments of a previous
        // file. When no drive is given, the file's own is looked up.
        AResult.clear();
        if (UFS) TUFS::GetFileFragments(ADriveInfo ? ADriveInfo : DriveOfFile(AFile), AFile, AResult);
    };
    row.GetStructureMap = [](PDriveInfo ADriveInfo, TStructureMap& AResult) { TUFS::FillStructureMap(ADriveInfo, AResult); };
    row.GetFacts = Facts;
    row.CreateInstance = [] { return InstallProgramInstance(UFS); };
    return row;
}

}  // namespace

const TAnalyserRow& UFSAnalyserRow()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const TAnalyserRow row = MakeRow();
    return row;
}
