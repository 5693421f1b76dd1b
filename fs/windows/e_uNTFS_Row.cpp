// NTFS in the analyser table: every operation goes to the program-wide
// instance (and does nothing while it does not exist).
#include "core/e_uAnalyserTable.h"
#include "core/e_uBuffer.h"
#include "core/e_uDrives.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

// A boot sector found by a scan: its sizes must make sense, and the volume
// spans its total sectors plus the copy of the boot sector after them.
bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!NTFS || AStart < 0 || !TNTFS::IsPartition(buf, AStart)) return false;
    const std::uint8_t* b = buf.data() + AStart;
    const std::size_t n = buf.size() - static_cast<std::size_t>(AStart);
    const auto bps = static_cast<std::int64_t>(ReadLE(b, n, kBootBytesPerSector, 2));
    const auto total = static_cast<std::int64_t>(ReadLE(b, n, kBootTotalSectors, 8));
    std::int64_t spc = 0, rs = 0;
    if (!TNTFS::DecodeBootSizes(b, bps, spc, rs) || total <= 0) return false;
    const std::int64_t unit = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    if (total > INT64_MAX / bps - 1) return false;
    ACandidate.SectorsCount = (total + 1) * bps / unit;
    return ACandidate.SectorsCount > 0;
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
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return NTFS && NTFS->GetDriveInfo(ADriveInfo, true, false); };
    row.DescribeFoundVolume = DescribeFoundVolume;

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
