// NTFS in the analyser table: every operation goes to the program-wide
// instance (and does nothing while it does not exist).
#include <algorithm>
#include <memory>

#include "core/e_uAnalyserTable.h"
#include "core/e_uBuffer.h"
#include "core/e_uDrives.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

// One MFT record of a run: its number and the sector it lies at.
struct TMFTRecord {
    std::int64_t MFTNumber = 0;
    std::int64_t SectorNumber = 0;
};
using TMFTRecords = std::vector<TMFTRecord>;

// Groups the record sectors into runs of records that lie one after
// another (by byte position, so records smaller than a sector share it).
std::vector<TMFTRecords> GroupMFTRuns(const std::vector<std::int64_t>& ASectors, std::int32_t ARecordSize,
                                      std::int32_t ABytesPerSector)
{
    std::vector<TMFTRecords> runs;
    const std::int64_t bps = std::max(ABytesPerSector, 1);
    for (std::size_t i = 0; i < ASectors.size(); ++i) {
        bool next = false;
        if (i > 0 && !runs.empty()) {
            const std::int64_t delta = (ASectors[i] - ASectors[i - 1]) * bps;
            // One record after the other: a record further on, or, for
            // records smaller than a sector, the same sector or the next.
            next = delta == ARecordSize || (ARecordSize < bps && (delta == 0 || delta == bps));
        }
        if (!next)
            runs.emplace_back();
        runs.back().push_back({static_cast<std::int64_t>(i), ASectors[i]});
    }
    return runs;
}

// The hex viewer's areas: the boot sector and its copy in the last
// sector, then one group per run of MFT records (made row by row: a volume
// has millions of records).
void FillNTFSStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    AResult.clear();
    if (!ADriveInfo)
        return;
    TStructureGroup boot{true, "Boot sector"};
    boot.Records = {StructureSectorRecord("Main", 0),
                    StructureSectorRecord("Copy", std::max<std::int64_t>(ADriveInfo->SectorsCount - 1, 0))};
    AResult.push_back(std::move(boot));
    const TNTFSInfo& ni = ADriveInfo->NTFSInfo;
    std::vector<TMFTRecords> runs = GroupMFTRuns(ni.MFTStructure, ni.MFTRecordSize, ADriveInfo->BytesPerSector);
    const bool several = runs.size() > 1;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        auto run = std::make_shared<const TMFTRecords>(std::move(runs[k]));
        TStructureGroup g{true, "MFT"};
        if (several)
            g.Value = "[Fragment " + std::to_string(k) + "]";
        g.Count = static_cast<std::int64_t>(run->size());
        g.RecordAt = [run](std::int64_t AIndex) {
            const TMFTRecord& record = (*run)[static_cast<std::size_t>(AIndex)];
            const std::int64_t sector = record.SectorNumber;
            return TStructureRecord{false, sector, std::to_string(AIndex), "Sector " + std::to_string(sector),
                                    sector >= 0 ? sector : -1, record.MFTNumber};
        };
        AResult.push_back(std::move(g));
    }
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uNTFS";
    row.Kind = TPartRecAnalyseType::atNTFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool, TFileSystem& AFileSystem) {
        if (!TNTFS::IsPartition(buf, AStart)) return false;
        AFileSystem = TFileSystem::fsNTFS;
        return true;
    };
    // The boot signature.
    row.StartMarks = {{510, "\x55\xAA"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return NTFS && NTFS->GetDriveInfo(ADriveInfo, true, false); };
    row.DescribeFoundVolume = [](TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart) {
        return NTFS && TNTFS::DescribeFoundVolume(ACandidate, buf, AStart);
    };

    // The full-analysis scan: records at every sector of the open NTFS
    // sub-drives, set-aside entries resolved after it, and each sub-drive's
    // own before and after steps.
    // A record begins "FILE" (or "BAAD", one a check found torn).
    row.PartRec.SectorMarks = {{0, "FILE"}, {0, "BAAD"}};
    row.PartRec.PartRecAnalyseSector = [](const TPartRecBuffer& buf, std::int32_t AStart, std::int32_t ASubDrive,
                                          std::int64_t ASectorNumber, bool AFirstOfKind) {
        if (NTFS) NTFS->PartRecAnalyseSector(buf, AStart, ASubDrive, ASectorNumber, AFirstOfKind);
    };
    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (NTFS) NTFS->AddUFCF(ADriveNumber);
    };
    row.PartRec.SubDriveDoBeforeAnalyse = [](std::int32_t ADriveNumber) {
        if (NTFS && Drives) NTFS->DoBeforeAnalyse(Drives->Get(ADriveNumber));
    };
    row.PartRec.SubDriveDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (NTFS && Drives) NTFS->DoAfterAnalyse(Drives->Get(ADriveNumber));
    };

    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (NTFS) NTFS->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (NTFS) NTFS->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t ADSNumber, TFileReadContext& AContext) {
        if (NTFS)
            NTFS->GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, ADSNumber, 0,
                              &AContext.Get<TNTFSReadState>());
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) {
        return NTFS ? NTFS->GetSizeOnDisk(DriveOfFile(AFile), AFile)
                    : AFile.FileInfo.aSize;
    };
    row.Files.GetNamedStreams = [](const TFile& AFile) {
        return NTFS ? NTFS->FillADS(DriveOfFile(AFile), AFile)
                    : std::vector<TNamedStream>{};
    };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        AResult.clear();
        bool resident = false;
        if (NTFS) NTFS->GetFileFragments(ADriveInfo, AFile, AResult, resident, -1);
    };
    row.GetStreamFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, std::int32_t AStream,
                                TFileFragments& AResult, bool& AResident) {
        AResult.clear();
        AResident = false;
        if (NTFS) NTFS->GetFileFragments(ADriveInfo, AFile, AResult, AResident, AStream);
        if (AResult.empty()) AResident = false;
    };
    row.GetStructureMap = FillNTFSStructure;
    row.CreateInstance = [] { return InstallProgramInstance(NTFS); };
    return row;
}

}  // namespace

const TAnalyserRow& NTFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
