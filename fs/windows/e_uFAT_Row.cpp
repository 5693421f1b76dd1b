// FAT12, FAT16 and FAT32 in the analyser table: every operation goes to the
// program-wide instance (and does nothing while it does not exist).
#include <algorithm>
#include <climits>

#include "core/e_uAnalyserTable.h"
#include "core/e_uBuffer.h"
#include "core/e_uDrives.h"
#include "core/e_uSectors.h"
#include "e_uFAT.h"
#include "e_uFAT_Layout.h"

using namespace FATLayout;

namespace {

// The modal result of the first-cluster chooser that asks for every
// candidate to be saved.
constexpr std::int32_t mrYesToAll = 14;

// Whether the volume sector at 512-byte position ASector512 begins a FAT32
// table: the media byte, then the rest of entry 0 and entry 1 all ones.
bool IsFAT32TableStart(const TDriveInfo& ADrive, std::int64_t ASector512, std::uint8_t AMedia)
{
    std::uint8_t t[512] = {};
    if (ASector512 < 0 || ReadSectors(&ADrive, ASector512, 1, t, 512) != 512)
        return false;
    return t[0] == AMedia && t[1] == 0xFF && t[2] == 0xFF && (t[3] & 0x0F) == 0x0F && t[4] == 0xFF && t[5] == 0xFF &&
           t[6] == 0xFF && (t[7] & 0x0F) == 0x0F;
}

// A FAT32 boot sector whose table does not lie where it says, but lies
// where it would for the backup copy (BPB_BkBootSec sectors in), is that
// backup of a volume whose first sector is gone: the candidate moves to the
// volume's start, and the volume is found through its copy (true).
bool MoveToMainOfBackup(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart, std::int64_t AOwn)
{
    const std::size_t at = static_cast<std::size_t>(AStart);
    if (TFAT::GetFileSystem(buf, AStart) != TFileSystem::fsFAT32 || AOwn % 512 != 0)
        return false;
    const std::int64_t units = AOwn / 512;
    const std::int64_t backup = static_cast<std::int64_t>(ReadLE(buf.data(), buf.size(), at + kBootBackupBoot32, 2));
    const std::int64_t reserved = static_cast<std::int64_t>(ReadLE(buf.data(), buf.size(), at + kBootReservedSectors, 2));
    const std::uint8_t media = at + 21 < buf.size() ? buf[at + 21] : 0;
    const std::int64_t unit = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    const std::int64_t here512 = ACandidate.FirstSector * (unit / 512);
    const std::int64_t main512 = here512 - backup * units;
    if (backup <= 0 || backup >= reserved || main512 < 0 || (main512 * 512) % unit != 0 ||
        IsFAT32TableStart(ACandidate, here512 + reserved * units, media) ||
        !IsFAT32TableStart(ACandidate, main512 + reserved * units, media))
        return false;
    ACandidate.FirstSector = main512 * 512 / unit;
    return true;
}

bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!FAT || AStart < 0)
        return false;
    auto field = [&](std::size_t AOffset, std::size_t ASize) {
        return static_cast<std::int64_t>(ReadLE(buf.data(), buf.size(), static_cast<std::size_t>(AStart) + AOffset, ASize));
    };
    // Exactly one of the two sector counts is set.
    const std::int64_t total16 = field(kBootTotalSectors16, 2);
    const std::int64_t total32 = field(kBootTotalSectors32, 4);
    if ((total16 != 0) == (total32 != 0))
        return false;
    const std::int64_t own = field(kBootBytesPerSector, 2);
    if (own == 0 || field(kBootSectorsPerCluster, 1) == 0)
        return false;
    // The boot sector counts the volume's own sectors; the candidate counts
    // the drive's until the boot sector is read (which takes it over).
    const std::int64_t unit = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    const __int128 count = static_cast<__int128>(total16 + total32) * own / unit;
    if (count <= 0 || count > INT64_MAX)
        return false;
    ACandidate.SectorsCount = static_cast<std::int64_t>(count);
    // The backup of a volume listed already (found at its own boot sector)
    // would only report that volume again.
    if (MoveToMainOfBackup(ACandidate, buf, AStart, own) && Drives && Drives->IsListedAgainInSearch(ACandidate, IsFATFileSystem))
        return false;
    // The allocation table is loaded only once the volume is bound.
    return FAT->GetDriveInfo(&ACandidate, false);
}

// FAT32's backup boot sector: the boot sector's field when it lies in the
// reserved area, else 6.
std::int64_t BackupBootSector(const TFATInfo& AInfo)
{
    const std::int64_t b = AInfo.BackupBootSector;
    return b > 0 && b < AInfo.FATFirstSector ? b : 6;
}

// The hex viewer's areas: boot sectors, the FAT copies, the data area and
// the root folder, in sectors of the volume.
void FillFATStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    AResult.clear();
    if (!ADriveInfo)
        return;
    const TFATInfo& fi = ADriveInfo->FATInfo;
    TStructureGroup boot{true, "Boot sector"};
    boot.Records.push_back(StructureSectorRecord("Main", 0));
    if (ADriveInfo->FileSystem == TFileSystem::fsFAT32)
        boot.Records.push_back(StructureSectorRecord("Copy", BackupBootSector(fi)));
    AResult = {std::move(boot), StructureFATGroup(fi.FATFirstSector, fi.FATSize, fi.FATCount),
               StructureSectorGroup("Data area", fi.DataFirstSector),
               StructureSectorGroup("Root directory", fi.RootDirFirstSector)};
}

std::size_t SaveCopies(PDriveInfo ADriveInfo, TFile& AFile)
{
    TFileInfo& info = AFile.FileInfo;
    if (!FAT || !ADriveInfo || ADriveInfo->FileSystem != TFileSystem::fsFAT32 || !info.blnDeleted ||
        info.aDeepAnalyse)
        return 1;
    FAT->ChangeFileFirstCluster(ADriveInfo, info);
    if (info.FirstClusters.size() > 1 && FAT->OnShowChangeFirstClusterForm &&
        FAT->OnShowChangeFirstClusterForm(AFile, true, false) == mrYesToAll)
        return info.FirstClusters.size();
    return 1;
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uFAT";
    row.Kind = TPartRecAnalyseType::atFAT;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool, TFileSystem& AFileSystem) {
        if (!TFAT::IsPartition(buf, AStart))
            return false;
        AFileSystem = TFAT::GetFileSystem(buf, AStart);
        return true;
    };
    // The boot signature.
    row.StartMarks = {{static_cast<std::int32_t>(kBootSignature), "\x55\xAA"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool CanFillClustersUsage) {
        return FAT && FAT->GetDriveInfo(ADriveInfo, CanFillClustersUsage);
    };
    row.DescribeFoundVolume = DescribeFoundVolume;
    row.CopyOffsets = {kBackupBootSector};

    // A folder's first sector begins with its "." entry. The per-sector
    // step of a sub-drive without a boot sector looks only at such sectors;
    // one whose geometry is known also reads its root folder, whatever that
    // holds, and is offered every position.
    row.PartRec.NewDriveMarks = {{0, ".          "}};
    row.PartRec.SectorMarks = {{0, "."}};
    row.PartRec.PartRecEveryPosition = [](const TDriveInfo& ASubDrive) {
        return ASubDrive.FATInfo.SectorsPerCluster > 0;
    };
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer& buf, std::int32_t AStart,
                                               std::int32_t ADriveNumber, std::int64_t ASectorNumber) {
        if (FAT) FAT->PartRecAnalyseForNewDrive(buf, AStart, ADriveNumber, ASectorNumber);
    };
    row.PartRec.PartRecAnalyseSector = [](const TPartRecBuffer& buf, std::int32_t AStart, std::int32_t ASubDrive,
                                          std::int64_t ASectorNumber, bool) {
        if (FAT) FAT->PartRecAnalyseSector(buf, AStart, ASubDrive, ASectorNumber);
    };

    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (FAT) FAT->PartRecDoAfterAnalyse(ADriveNumber);
    };

    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (FAT) FAT->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (FAT) FAT->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t, TFileReadContext& AContext) {
        if (FAT) FAT->GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0, &AContext);
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) { return FAT ? FAT->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize; };
    row.SaveCopies = SaveCopies;
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        AResult.clear();
        TFile file = AFile;
        if (FAT) FAT->GetFileFragments(ADriveInfo, file, AResult);
    };
    row.GetStructureMap = FillFATStructure;
    row.CreateInstance = [] { return InstallProgramInstance(FAT); };
    return row;
}

}  // namespace

const TAnalyserRow& FATAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
