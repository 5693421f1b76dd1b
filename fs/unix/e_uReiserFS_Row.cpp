// ReiserFS 3 in the analyser table: every operation goes to the program-wide
// instance (and does nothing while it does not exist).
#include <algorithm>

#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "e_uReiserFS.h"

namespace {

// Bitmap block j: the block after the superblock, then one per BlockSize x
// 8 blocks.
std::int64_t BitmapBlock(const TReiserFSInfo& AInfo, std::int64_t AIndex)
{
    if (AInfo.BlockSize == 0 || AIndex < 0)
        return -1;
    return AIndex == 0 ? 65536 / AInfo.BlockSize + 1 : AIndex * AInfo.BlockSize * 8;
}

// The hex viewer's areas: the boot block, the superblock 64 KiB in, the
// journal and the block bitmaps (made row by row, up to the row cap).
void FillReiserFSStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    AResult.clear();
    if (!ADriveInfo || ADriveInfo->ReiserFSInfo.BlockSize == 0)
        return;
    const TReiserFSInfo ri = ADriveInfo->ReiserFSInfo;
    const std::int32_t bps = ADriveInfo->BytesPerSector;
    const std::int64_t per = std::int64_t{ri.BlockSize} * 8;
    const std::int64_t bitmaps = ri.TotalBlockCount / per + (ri.TotalBlockCount % per != 0 ? 1 : 0);
    auto area = [&](const char* AName, std::int64_t ABlock) {
        TStructureGroup g{false, AName};
        g.Value = "Block " + std::to_string(ABlock);
        g.GoTo = StructureBlockSector(ABlock, ri.BlockSize, bps);
        AResult.push_back(std::move(g));
    };
    area("Boot sector", 0);
    area("Superblock", 65536 / ri.BlockSize);
    area("Journal", ri.JournalBlock);
    TStructureGroup g{false, "Block bitmaps"};
    g.Value = "";
    g.GoTo = bitmaps > 0 ? StructureBlockSector(BitmapBlock(ri, 0), ri.BlockSize, bps) : -1;
    g.Count = std::min(bitmaps, MaxStructureRows);
    g.RecordAt = [ri, bps](std::int64_t AIndex) {
        const std::int64_t b = BitmapBlock(ri, AIndex);
        return TStructureRecord{false, b, "Bitmap " + std::to_string(AIndex), "Block " + FormatNumber(b),
                                StructureBlockSector(b, ri.BlockSize, bps)};
    };
    AResult.push_back(std::move(g));
}

// A superblock at sector ASector of the candidate's device that lies in the
// journal of a ReiserFS volume listed already is a copy that volume logged.
bool IsJournalCopyOfListed(const TDriveInfo& ACandidate, std::int64_t ASector)
{
    if (!Drives) return false;
    for (std::int32_t i = 0; i < Drives->Count(); ++i) {
        const TDriveInfo* e = Drives->Get(i);
        if (e && e->Drive == ACandidate.Drive && e->FileSystem == TFileSystem::fsReiserFS && !TDrives::IsPhysical(e) &&
            e->BytesPerSector == ACandidate.BytesPerSector && TReiserFS::IsSuperBlockCopy(e, ASector))
            return true;
    }
    return false;
}

// A superblock found at ACandidate.FirstSector (a sector of the device):
// the volume starts 64 KiB before it, or, for a copy in the journal, where
// the journal's first descriptor block puts it. A later copy, one that has
// another superblock before it in the journal, is no further volume. A
// candidate at a volume's start (a partition table's entry) holds its
// superblock 64 KiB on, and the volume starts there.
bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!ReiserFS || AStart < 0 || ACandidate.BytesPerSector <= 0) return false;
    const std::int64_t at = ACandidate.FirstSector;
    ACandidate.SectorsCount = 0;
    if (!TReiserFS::IsPartition(buf, AStart)) {
        const std::int64_t primary = std::int64_t{AStart} + 65536;
        return primary <= INT32_MAX && TReiserFS::IsPartition(buf, static_cast<std::int32_t>(primary)) &&
               TReiserFS::GetDriveInfo(&ACandidate, buf, static_cast<std::int32_t>(primary)) &&
               ACandidate.SectorsCount > 0;
    }
    if (!TReiserFS::GetDriveInfo(&ACandidate, buf, AStart) || IsJournalCopyOfListed(ACandidate, at)) return false;
    TDriveInfo parent;
    parent.Drive = ACandidate.Drive;
    parent.DriveKind = ACandidate.DriveKind;
    parent.DriveTypes = ACandidate.DriveTypes;
    parent.RaidInfo = ACandidate.RaidInfo;
    parent.BytesPerSector = ACandidate.BytesPerSector;
    parent.FirstSector = 0;
    bool later = false;
    return TReiserFS::GetFirstSectorFromSuperBlock(&parent, &ACandidate, at, &later) && !later &&
           ACandidate.SectorsCount > 0;
}

void WriteFacts(const TDriveInfo& ADriveInfo, bool, TFactWriter& AResult)
{
    const TReiserFSInfo& r = ADriveInfo.ReiserFSInfo;
    AResult.Number("SuperBlockSector", r.SuperBlockSector);
    AResult.Number("TotalBlockCount", r.TotalBlockCount);
    AResult.Number("FreeBlockCount", r.FreeBlockCount);
    AResult.Number("RootBlock", r.RootBlock);
    AResult.Number("JournalBlock", r.JournalBlock);
    AResult.Number("JournalSize", r.JournalSize);
    AResult.Number("BlockSize", r.BlockSize);
    AResult.Number("TreeHeight", r.TreeHeight);
    AResult.Number("BitmapNumber", r.BitmapNumber);
    AResult.Number("Version", r.Version);
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uReiserFS";
    row.Kind = TPartRecAnalyseType::atReiserFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        const std::int64_t at = std::int64_t(AStart) + (AddSuperblockOffset ? 65536 : 0);
        if (at > INT32_MAX || !TReiserFS::IsPartition(buf, static_cast<std::int32_t>(at))) return false;
        AFileSystem = TFileSystem::fsReiserFS;
        return true;
    };
    // "ReIsErFs", "ReIsEr2Fs"...: "reiser" in any case within the 12-byte magic at 52.
    row.StartMarks = {{52, "REISER", true, 7}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return TReiserFS::GetDriveInfo(ADriveInfo); };
    row.DescribeFoundVolume = DescribeFoundVolume;
    row.GetStructureMap = FillReiserFSStructure;
    row.GetFacts = WriteFacts;

    row.PartRec.PartRecDoBeforeAnalyse = [] {
        if (ReiserFS) ReiserFS->PartRecDoBeforeAnalyse();
    };
    row.PartRec.PartRecAnalyseSectors = [](const TPartRecBuffer& buf, std::int32_t ADriveNumber,
                                           std::int64_t AFirstSector) {
        if (ReiserFS) ReiserFS->PartRecAnalyseSectors(buf, ADriveNumber, AFirstSector);
    };
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer&, std::int32_t, std::int32_t ADriveNumber,
                                               std::int64_t ASectorNumber) {
        if (ReiserFS) ReiserFS->PartRecAnalyseForNewDrive(ADriveNumber, ASectorNumber);
    };
    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (ReiserFS) ReiserFS->PartRecDoAfterAnalyse(ADriveNumber);
    };

    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (ReiserFS) ReiserFS->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (ReiserFS) ReiserFS->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t, TFileReadContext& AContext) {
        if (ReiserFS) ReiserFS->GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0, &AContext);
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) {
        return ReiserFS ? ReiserFS->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize;
    };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        AResult.clear();
        if (ReiserFS) ReiserFS->GetFileFragments(ADriveInfo, AFile, AResult);
    };
    row.CreateInstance = [] { return InstallProgramInstance(ReiserFS); };
    return row;
}

}  // namespace

const TAnalyserRow& ReiserFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
