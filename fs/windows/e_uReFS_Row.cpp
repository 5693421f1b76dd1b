// ReFS in the analyser table: every operation goes to the program-wide
// instance (and does nothing while it does not exist).
#include <algorithm>
#include <cstdint>

#include "core/e_uAnalyserTable.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uDrives.h"
#include "e_uReFS.h"

namespace {

// A found header: the volume's size in the scanned drive's unit and its
// cluster geometry; the tables are loaded once the volume is bound.
bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!ReFS || !TReFS::IsPartition(buf, AStart)) return false;
    const std::int64_t unit = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    // The header's own fields (checked by IsPartition), without reading the volume.
    const auto field = [&](std::int64_t AOffset, std::int64_t ASize) {
        std::int64_t v = 0;
        for (std::int64_t i = ASize - 1; i >= 0; --i) v = (v << 8) | buf[static_cast<std::size_t>(AStart + AOffset + i)];
        return v;
    };
    const std::int64_t sectors = field(24, 8), bps = field(32, 4), spc = field(36, 4);
    if (sectors <= 0 || bps <= 0 || sectors > INT64_MAX / bps) return false;
    ACandidate.SectorsCount = sectors * bps / unit;
    ACandidate.ReFSInfo.SectorsPerCluster = static_cast<std::int32_t>(spc * bps / unit);
    ACandidate.ReFSInfo.FSMajorVersion = static_cast<std::uint8_t>(field(40, 1));
    ACandidate.ReFSInfo.FSMinorVersion = static_cast<std::uint8_t>(field(41, 1));
    if (ACandidate.SectorsCount <= 0) return false;
    // A header copy in the volume's last sector: the volume starts earlier.
    const std::int64_t found = ACandidate.FirstSector;
    TReFS::GetFirstSector(&ACandidate, ACandidate.FirstSector, bps);
    // The copy of a volume listed already (found at its header) would only
    // report that volume again.
    if (ACandidate.FirstSector != found && Drives &&
        Drives->IsListedAgainInSearch(ACandidate, [](TFileSystem f) { return f == TFileSystem::fsReFS; }))
        return false;
    // During a full analysis the copy of a volume a container page placed
    // without its header completes that volume instead.
    if (ReFS->PartRecTakeHeaderCopy(ACandidate)) return false;
    return true;
}

// The hex viewer's areas, as the analyser lists them; block addresses
// count clusters.
void FillReFSStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    TReFS::FillStructure(ADriveInfo, AResult);
    for (TStructureGroup& g : AResult)
        g.SectorsPerBlock = ADriveInfo ? std::max(ADriveInfo->ReFSInfo.SectorsPerCluster, 1) : 1;
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uReFS";
    row.Kind = TPartRecAnalyseType::atReFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool, TFileSystem& AFileSystem) {
        if (!TReFS::IsPartition(buf, AStart)) return false;
        AFileSystem = TFileSystem::fsReFS;
        return true;
    };
    // The file-system name after the jump.
    row.StartMarks = {{3, std::string("ReFS\0\0\0\0", 8)}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return ReFS && ReFS->GetDriveInfo(ADriveInfo); };
    row.DescribeFoundVolume = DescribeFoundVolume;

    row.PartRec.PartRecDoBeforeAnalyse = [] {
        if (ReFS) ReFS->PartRecDoBeforeAnalyse();
    };
    row.PartRec.PartRecAnalyseSectors = [](const TPartRecBuffer& buf, std::int32_t ADriveNumber,
                                           std::int64_t AFirstSector) {
        if (ReFS) ReFS->PartRecAnalyseSectors(buf, ADriveNumber, AFirstSector);
    };
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer&, std::int32_t, std::int32_t ADriveNumber,
                                               std::int64_t ASectorNumber) {
        if (ReFS) ReFS->PartRecAnalyseForNewDrive(ADriveNumber, ASectorNumber);
    };
    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (ReFS) ReFS->PartRecDoAfterAnalyse(ADriveNumber);
    };

    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (ReFS) ReFS->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (ReFS) ReFS->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t ADSNumber, TFileReadContext& AContext) {
        if (ReFS) ReFS->GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, ADSNumber, 0, &AContext);
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) { return ReFS ? ReFS->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize; };
    row.Files.GetNamedStreams = [](const TFile& AFile) {
        return ReFS ? ReFS->GetNamedStreams(AFile) : std::vector<TNamedStream>{};
    };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        AResult.clear();
        if (ReFS) ReFS->GetFileFragments(ADriveInfo, AFile, AResult);
    };
    row.GetStructureMap = FillReFSStructure;
    row.CreateInstance = [] { return InstallProgramInstance(ReFS); };
    return row;
}

}  // namespace

const TAnalyserRow& ReFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
