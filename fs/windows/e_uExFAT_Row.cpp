// exFAT in the analyser table: every operation goes to the program-wide
// instance (and does nothing while it does not exist); also the operations
// that name a drive by its number in the drive list or hand entries to the
// file model.
#include <algorithm>
#include <cstring>

#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uSectors.h"
#include "e_uExFAT.h"
#include "e_uExFAT_Layout.h"

using namespace ExFATLayout;

void TexFAT::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) {
            ReportAnalyseProgress(0.0);
            return;
        }
        AnalyseDrive(d, ADriveNumber, [](const TFileInfo& AInfo, std::int64_t AParent) {
            if (Files) Files->Add(AInfo, AParent, true);
        });
    } catch (...) {
    }
}

std::int64_t TexFAT::GetSizeOnDisk(const TFile& AFile) const
{
    try {
        return GetSizeOnDisk(DriveOfFile(AFile), AFile);
    } catch (...) {
        return AFile.FileInfo.aSize;
    }
}

void TexFAT::GetFileFragments(TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        GetFileFragments(DriveOfFile(AFile), AFile, AResult);
    } catch (...) {
    }
}

namespace {

// A boot sector the full analysis met: the volume's facts in the scanned
// drive's sectors.
// Whether the boot sector ABoot, read at the candidate's start, is the
// backup region of a volume that starts 12 of its own sectors earlier:
// there the same volume's main boot sector lies (the same length, table
// and heap; its flags may differ).
bool IsBackupRegion(const TDriveInfo& ACandidate, const std::uint8_t* ABoot, std::int64_t AOwnBytes)
{
    const std::int64_t start512 = FirstSector512(ACandidate) - kBackupBootSector * (AOwnBytes / 512);
    if (start512 < 0) return false;
    TSectorBuffer main(kBootSectorBytes);
    if (ReadSectors(&ACandidate, start512, 1, main.data(), static_cast<std::int32_t>(kBootSectorBytes)) !=
            kBootSectorBytes ||
        !TexFAT::IsPartition(main, 0))
        return false;
    for (const std::size_t at : {kBootVolumeLength, kBootFATOffset, kBootHeapOffset, kBootClusterCount,
                                 kBootRootCluster, kBootSectorShift})
        if (std::memcmp(main.data() + at, ABoot + at, at == kBootVolumeLength ? 8 : at == kBootSectorShift ? 2 : 4) != 0)
            return false;
    return true;
}

// Whether the sector at 512-byte position ASector512 begins an exFAT table:
// entry 0 the media descriptor 0xF8 and all ones, entry 1 all ones.
bool IsTableStart(const TDriveInfo& ADrive, std::int64_t ASector512)
{
    static constexpr std::uint8_t kTableStart[8] = {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint8_t t[512] = {};
    return ASector512 >= 0 && ReadSectors(&ADrive, ASector512, 1, t, 512) == 512 &&
           std::memcmp(t, kTableStart, sizeof kTableStart) == 0;
}

// A boot sector whose table does not lie where it says, but lies where it
// would for the backup region (12 of the volume's sectors in), is that
// backup of a volume whose main boot region is gone: the candidate moves to
// the volume's start, and the volume is found through its copy (true).
bool MoveToMainOfBackup(TDriveInfo& ACandidate, const std::uint8_t* ABoot, std::int64_t AOwnBytes)
{
    const std::int64_t unit = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    if (AOwnBytes < unit || AOwnBytes % unit != 0 || unit % 512 != 0) return false;
    const std::int64_t units = AOwnBytes / 512;
    const std::int64_t fat = static_cast<std::int64_t>(ReadLE(ABoot, kBootSectorBytes, kBootFATOffset, 4));
    const std::int64_t here512 = FirstSector512(ACandidate), main512 = here512 - kBackupBootSector * units;
    if (fat <= kBackupBootSector || main512 < 0 || IsTableStart(ACandidate, here512 + fat * units) ||
        !IsTableStart(ACandidate, main512 + fat * units))
        return false;
    ACandidate.FirstSector = main512 * 512 / unit;
    return true;
}

bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!exFAT || AStart < 0 || !TexFAT::IsPartition(buf, AStart)) return false;
    const std::uint8_t* b = buf.data() + AStart;
    const std::uint64_t length = ReadLE(b, kBootSectorBytes, kBootVolumeLength, 8);
    // A cluster shift of 0 is one sector per cluster, which the format allows.
    if (length == 0 || b[kBootSectorShift] == 0) return false;
    const std::int64_t unit = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    if (b[kBootSectorShift] < 9 || b[kBootSectorShift] > 12) return false;
    const std::int64_t bps = std::int64_t{1} << b[kBootSectorShift];
    if (IsBackupRegion(ACandidate, b, bps)) return false;
    // The backup of a volume listed already would only report it again.
    if (MoveToMainOfBackup(ACandidate, b, bps) && Drives &&
        Drives->IsListedAgainInSearch(ACandidate, [](TFileSystem f) { return f == TFileSystem::fsExFAT; }))
        return false;
    if (unit != 512 || bps < unit) {
        ACandidate.SectorsCount = static_cast<std::int64_t>(length);
        return exFAT->GetDriveInfo(&ACandidate);
    }
    // The volume's own sectors may be larger than the scan's 512 bytes: its
    // facts are read in its own and then counted in the scan's.
    ACandidate.BytesPerSector = 0;
    ACandidate.SectorsCount = 0;
    if (!exFAT->GetDriveInfo(&ACandidate)) return false;
    const std::int64_t ratio = ACandidate.BytesPerSector / unit;
    if (ratio > 1) {
        TexFATInfo& xi = ACandidate.exFATInfo;
        if (static_cast<std::int64_t>(xi.DataFirstSector) * ratio > UINT32_MAX ||
            static_cast<std::int64_t>(xi.FATFirstSector + xi.FATSize) * ratio > UINT32_MAX ||
            static_cast<std::int64_t>(xi.RootDirFirstSector) * ratio > UINT32_MAX ||
            ACandidate.SectorsCount > INT64_MAX / ratio)
            return false;
        ACandidate.SectorsCount *= ratio;
        ACandidate.DefaultSectorsCount = ACandidate.SectorsCount;
        ACandidate.FirstSector *= ratio;
        ACandidate.DefaultFirstSector = ACandidate.FirstSector;
        xi.SectorsPerCluster *= static_cast<std::int32_t>(ratio);
        ACandidate.DefaultSectorsPerCluster = xi.SectorsPerCluster;
        xi.FATFirstSector *= static_cast<std::uint32_t>(ratio);
        xi.FATSize *= static_cast<std::uint32_t>(ratio);
        xi.DataFirstSector *= static_cast<std::uint32_t>(ratio);
        xi.RootDirFirstSector *= static_cast<std::uint32_t>(ratio);
    }
    ACandidate.BytesPerSector = static_cast<std::int32_t>(unit);
    ACandidate.DefaultBytesPerSector = unit;
    return true;
}

// The hex viewer's areas: the boot region and its backup 12 sectors on,
// the FAT copies, the allocation bitmap's cluster area and the root
// folder, in sectors of the volume.
void FillExFATStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    AResult.clear();
    if (!ADriveInfo)
        return;
    const TexFATInfo& xi = ADriveInfo->exFATInfo;
    TStructureGroup boot{true, "Boot sector"};
    boot.Records = {StructureSectorRecord("Main", 0), StructureSectorRecord("Copy", 12)};
    AResult = {std::move(boot), StructureFATGroup(xi.FATFirstSector, xi.FATSize, xi.FATCount),
               StructureSectorGroup("Allocation Bitmap", xi.DataFirstSector),
               StructureSectorGroup("Root directory", xi.RootDirFirstSector)};
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uExFAT";
    row.Kind = TPartRecAnalyseType::atExFAT;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool, TFileSystem& AFileSystem) {
        if (!TexFAT::IsPartition(buf, AStart)) return false;
        AFileSystem = TFileSystem::fsExFAT;
        return true;
    };
    // The jump instruction every exFAT boot sector begins with.
    row.StartMarks = {{0, "\xEB\x76\x90"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return exFAT && exFAT->GetDriveInfo(ADriveInfo); };
    row.DescribeFoundVolume = DescribeFoundVolume;
    row.CopyOffsets = {kBackupBootSector};

    // A folder's first sector begins with a file entry, a root folder's with
    // the label entry (either live or deleted).
    row.PartRec.NewDriveMarks = {{0, "\x85"}, {0, "\x05"}};
    row.PartRec.SectorMarks = {{0, "\x85"}, {0, "\x05"}, {0, "\x83"}, {0, "\x03"}};
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer& buf, std::int32_t AStart,
                                               std::int32_t ADriveNumber, std::int64_t ASectorNumber) {
        if (exFAT) exFAT->PartRecAnalyseForNewDrive(buf, AStart, ADriveNumber, ASectorNumber);
    };
    row.PartRec.PartRecVolumeBound = [](std::int32_t ASubDrive) {
        if (exFAT) exFAT->PartRecVolumeBound(ASubDrive);
    };
    row.PartRec.PartRecAnalyseSector = [](const TPartRecBuffer& buf, std::int32_t AStart, std::int32_t ASubDrive,
                                          std::int64_t ASectorNumber, bool) {
        if (exFAT) exFAT->PartRecAnalyseSector(buf, AStart, ASubDrive, ASectorNumber);
    };

    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (exFAT) exFAT->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (exFAT) exFAT->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t, TFileReadContext& AContext) {
        if (exFAT) exFAT->GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0, &AContext);
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) {
        return exFAT ? exFAT->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize;
    };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        AResult.clear();
        if (exFAT) exFAT->GetFileFragments(ADriveInfo, AFile, AResult);
    };
    row.GetStructureMap = FillExFATStructure;
    row.CreateInstance = [] { return InstallProgramInstance(exFAT); };
    return row;
}

}  // namespace

const TAnalyserRow& ExFATAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
