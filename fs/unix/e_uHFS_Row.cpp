// HFS+ and HFSX in the analyser table: recognition, drive facts, found
// volumes, the analysis, found files' data, fragments and the structure map.
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "e_uHFS.h"
#include "e_uUnixFS_Support.h"

namespace {

// A header at AStart + 1024 of the buffer: its size from the header, its
// start where the catalog's header node reads (the header itself, or its
// copy 1024 bytes before the volume's end).
bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!HFS || !THFS::IsPartition(buf, AStart)) return false;
    const std::int64_t found = ACandidate.FirstSector;
    ACandidate.SectorsCount = 0;
    if (!THFS::GetDriveInfo(&ACandidate, buf, AStart)) return false;
    if (!THFS::GetDriveFirstSector(&ACandidate, found)) return false;
    // A copy whose volume still has its main header is that volume, found
    // at its own start: only a volume that lost its main header is placed
    // through the copy.
    if (ACandidate.HFSInfo.IsVolumeHeaderCopy) {
        TDriveInfo main = ACandidate;
        main.HFSInfo.IsVolumeHeaderCopy = false;
        const std::vector<std::uint8_t> head = UnixFS::ReadRelative(&main, 0, std::max(1, 2048 / std::max(main.BytesPerSector, 1)));
        if (THFS::IsPartition(head, 0)) return false;
    }
    // The facts that read the volume (journal, name) from its real start.
    return THFS::GetDriveInfo(&ACandidate);
}

const char* SystemFileName(std::int64_t AID)
{
    switch (AID) {
    case 3: return "Extents";
    case 4: return "Catalog";
    case 6: return "Allocation";
    case 7: return "Startup";
    case 8: return "Attributes";
    case 17: return "Journal";
    default: return "";
    }
}

// The hex viewer's areas: the volume header and its copy, then the
// special files' first blocks.
void GetStructureMap(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    AResult.clear();
    THFSStructure HFSStructure;
    if (!ADriveInfo || !THFS::FillStructure(ADriveInfo, HFSStructure))
        return;
    TStructureGroup headers{true, "Boot sector"}, files{false, "System files"};
    headers.Value = files.Value = "";
    for (std::size_t i = 0; i < HFSStructure.VolumeHeaders.size(); ++i) {
        const std::int64_t h = HFSStructure.VolumeHeaders[i];
        headers.Records.push_back(
            TStructureRecord{false, h, i == 0 ? "Main" : "Copy", "Sector " + FormatNumber(h), h >= 0 ? h : -1});
    }
    for (const THFSSystemFileOffset& f : HFSStructure.SystemFiles)
        files.Records.push_back(TStructureRecord{
            false, f.Block, SystemFileName(f.ID), "Block " + FormatNumber(f.Block),
            StructureBlockSector(f.Block, ADriveInfo->HFSInfo.BlockSize, ADriveInfo->BytesPerSector)});
    AResult = {std::move(headers), std::move(files)};
}

void GetFacts(const TDriveInfo& ADriveInfo, bool, TFactWriter& AResult)
{
    const THFSInfo& x = ADriveInfo.HFSInfo;
    AResult.Flag("IsVolumeHeaderCopy", x.IsVolumeHeaderCopy);
    AResult.Number("BlockSize", x.BlockSize);
    AResult.Number("TotalBlocks", x.TotalBlocks);
    AResult.Number("FilesCount", x.FilesCount);
    AResult.Number("FoldersCount", x.FoldersCount);
    AResult.DateTime("CreateDate", x.CreateDate);
    TFactWriter j = AResult.Nested("Journal");
    j.Number("Info", x.Journal.Info);
    j.Number("Start", x.Journal.Start);
    j.Number("Size", x.Journal.Size);
    const std::pair<const char*, const std::vector<THFSFileExtent>*> files[] = {
        {"Extents", &x.SystemFiles.Extents},       {"Catalog", &x.SystemFiles.Catalog},
        {"Allocation", &x.SystemFiles.Allocation}, {"Startup", &x.SystemFiles.Startup},
        {"Attributes", &x.SystemFiles.Attributes},
    };
    TFactWriter system = AResult.Nested("SystemFiles");
    for (const auto& f : files)
        for (std::size_t i = 0; i < f.second->size(); ++i) {
            TFactWriter e = system.Element(f.first, i);
            e.Number("Start", (*f.second)[i].Start);
            e.Number("Count", (*f.second)[i].Count);
        }
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uHFS";
    row.Kind = TPartRecAnalyseType::atHFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        (void)AddSuperblockOffset;  // the test looks 1024 bytes in itself
        if (!THFS::IsPartition(buf, AStart)) return false;
        AFileSystem = TFileSystem::fsHFS;
        return true;
    };
    // The volume header's signature, 1024 bytes in.
    row.StartMarks = {{1024, "H+"}, {1024, "HX"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return THFS::GetDriveInfo(ADriveInfo); };
    row.DescribeFoundVolume = DescribeFoundVolume;

    row.PartRec.PartRecDoBeforeAnalyse = [] {
        if (HFS) HFS->PartRecDoBeforeAnalyse();
    };
    row.PartRec.PartRecAnalyseSectors = [](const TPartRecBuffer& buf, std::int32_t ADriveNumber,
                                           std::int64_t AFirstSector) {
        if (HFS) HFS->PartRecAnalyseSectors(buf, ADriveNumber, AFirstSector);
    };
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer&, std::int32_t, std::int32_t ADriveNumber,
                                               std::int64_t ASectorNumber) {
        if (HFS) HFS->PartRecAnalyseForNewDrive(ADriveNumber, ASectorNumber);
    };
    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (HFS) HFS->PartRecDoAfterAnalyse(ADriveNumber);
    };

    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (HFS) HFS->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (HFS) HFS->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t, TFileReadContext& AContext) {
        if (HFS) THFS::GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0, &AContext);
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) {
        return HFS ? THFS::GetSizeOnDisk(DriveOfFile(AFile), AFile) : AFile.FileInfo.aSize;
    };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        AResult.clear();
        if (HFS) THFS::GetFileFragments(ADriveInfo, AFile, AResult);
    };
    row.GetStructureMap = GetStructureMap;
    row.GetFacts = GetFacts;
    row.CreateInstance = [] { return InstallProgramInstance(HFS); };
    return row;
}

}  // namespace

const TAnalyserRow& HFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
