// NTFS in the analyser table: every operation goes to the program-wide
// instance (and does nothing while it does not exist).
#include "core/e_uAnalyserTable.h"
#include "core/e_uBuffer.h"
#include "core/e_uDrives.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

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
        return NTFS ? NTFS->GetSizeOnDisk(Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr, AFile)
                    : AFile.FileInfo.aSize;
    };
    row.Files.GetNamedStreams = [](const TFile& AFile) {
        return NTFS ? NTFS->FillADS(Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr, AFile)
                    : std::vector<TNamedStream>{};
    };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        AResult.clear();
        bool resident = false;
        if (NTFS) NTFS->GetFileFragments(ADriveInfo, AFile, AResult, resident, -1);
    };
    row.CreateInstance = [] { return InstallProgramInstance(NTFS); };
    return row;
}

}  // namespace

const TAnalyserRow& NTFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
