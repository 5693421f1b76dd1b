// APFS in the analyser table: every operation goes to the module (the walk,
// the listing and the full analysis's steps to the program-wide instance,
// which does nothing while it does not exist).
#include <climits>

#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "e_uAPFS.h"
#include "e_uAPFSPartRec.h"
#include "e_uUnixFS_Support.h"

namespace {

// A superblock found by a scan. A container superblock stands at its own
// start unless it is a checkpoint copy (the block before it is a physical
// checkpoint map naming its own block, past 0); a lone volume superblock
// is placed by the physical objects that follow it.
bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!TAPFS::IsPartition(buf, AStart)) return false;
    const std::int32_t unit = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    TDriveInfo d = ACandidate;
    d.BytesPerSector = unit;
    d.SectorsCount = 0;
    d.APFSInfo = TAPFSInfo{};
    TAPFS::TContainerSuperblock s;
    TDriveInfo parent = ACandidate;
    parent.FirstSector = 0;
    parent.SectorsCount = 0;
    parent.BytesPerSector = unit;
    const std::int64_t found = ACandidate.FirstSector;
    if (TAPFS::ReadContainerSuperblock(buf, AStart, s)) {
        if (!TAPFS::IsValidBlockSize(s.BlockSize) || s.BlockSize % unit != 0) return false;
        const std::int64_t perBlock = s.BlockSize / unit;
        if (found >= perBlock) {
            std::vector<std::uint8_t> before(s.BlockSize, 0);
            if (ReadSectors(&parent, found - perBlock, perBlock, before.data(), unit) >= s.BlockSize) {
                const TAPFS::TObjectHeader h = TAPFS::ReadObjectHeader(before, 0);
                if (h.ObjectType == TAPFS::otCheckpointMap && h.StorageFlags.Has(TAPFS::TStorageFlag::sfPhysical) &&
                    h.ObjectID > 0 && TAPFS::IsObjectChecksumValid(before.data(), before.size()))
                    return false;
            }
        }
        d.FirstSector = found;
        if (!TAPFS::GetDriveInfo(&d, buf, AStart)) return false;
    } else {
        if (!TAPFS::GetDriveInfo(&d, buf, AStart)) return false;
        if (!TAPFS::GetDriveInfoVolume(&parent, &d, found)) return false;
        // A volume superblock of a container listed already (found at its
        // own superblock) would only report that container again.
        if (Drives && Drives->IsListedAgainInSearch(d, [](TFileSystem f) { return f == TFileSystem::fsAPFS; }))
            return false;
        // Its size is not known: a checkpoint copy of the container
        // superblock (block 0 is gone) tells it; else the volume's blocks.
        const std::int64_t perBlock = d.APFSInfo.BlockSize / unit;
        std::vector<std::uint8_t> b(d.APFSInfo.BlockSize, 0);
        for (std::int64_t k = 1; k <= 64 && perBlock > 0; ++k) {
            if (ReadSectors(&parent, d.FirstSector + k * perBlock, perBlock, b.data(), unit) < b.size()) break;
            TAPFS::TContainerSuperblock copy;
            if (TAPFS::IsObjectChecksumValid(b.data(), b.size()) && TAPFS::ReadContainerSuperblock(b, 0, copy) &&
                copy.BlockSize == d.APFSInfo.BlockSize && copy.BlockCount > 0) {
                d.SectorsCount = std::max(d.SectorsCount, UnixFS::Bytes(copy.BlockCount, copy.BlockSize) / unit);
                break;
            }
        }
        // Without a copy the volume's own blocks are all that is known, but
        // the container reaches at least past its volume superblock (a
        // volume holding little lies far into a large container: taken at
        // its blocks alone it looked too small to report).
        for (const TAPFSVolume& v : d.APFSInfo.Volumes)
            if (v.SuperBlockSector >= 0 && v.SuperBlockSector <= INT64_MAX - perBlock)
                d.SectorsCount = std::max(d.SectorsCount, v.SuperBlockSector + perBlock);
    }
    ACandidate.APFSInfo = d.APFSInfo;
    ACandidate.FirstSector = d.FirstSector;
    ACandidate.SectorsCount = d.SectorsCount;
    ACandidate.aFreeSize = d.aFreeSize;
    ACandidate.VolumeName = d.VolumeName;
    return ACandidate.SectorsCount > 0;
}

// The hex viewer's areas: the container's superblock, object map and
// checkpoint areas, then each volume's (the first 100), in blocks.
void FillAPFSStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    AResult.clear();
    TAPFSStructure APFStructure;
    if (!ADriveInfo || !TAPFS::FillStructure(ADriveInfo, APFStructure))
        return;
    const std::int64_t bs = ADriveInfo->APFSInfo.BlockSize;
    const std::int32_t bps = ADriveInfo->BytesPerSector;
    auto group = [&](std::string AName, std::string AValue, const char* const (&ANames)[4],
                     const std::int64_t (&ABlocks)[4]) {
        TStructureGroup g{false, std::move(AName)};
        g.Value = std::move(AValue);
        for (int i = 0; i < 4; ++i)
            g.Records.push_back(TStructureRecord{false, ABlocks[i], ANames[i],
                                                 "Block " + FormatNumber(ABlocks[i]),
                                                 StructureBlockSector(ABlocks[i], bs, bps)});
        AResult.push_back(std::move(g));
    };
    static const char* const container[] = {"Superblock", "Object map", "Checkpoint desc.", "Checkpoint data"};
    static const char* const volume[] = {"Superblock", "Object map", "Extents", "Snapshots"};
    const TAPFSContainerStructure& c = APFStructure.Container;
    group("Container", "", container, {c.Superblock, c.ObjectMap, c.CheckpointDescriptor, c.CheckpointData});
    for (std::size_t i = 0; i < APFStructure.Volumes.size() && i < 100; ++i) {
        const TAPFSVolumeStructure& v = APFStructure.Volumes[i];
        group("Volume " + std::to_string(i), v.VolumeName, volume,
              {v.Superblock, v.ObjectMap, v.ExtentTree, v.SnapshotTree});
    }
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uAPFS";
    row.Kind = TPartRecAnalyseType::atAPFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        (void)AddSuperblockOffset;  // the container superblock is the first block
        if (!TAPFS::IsPartition(buf, AStart)) return false;
        AFileSystem = TFileSystem::fsAPFS;
        return true;
    };
    // The container or volume superblock's magic.
    row.StartMarks = {{32, "NXSB"}, {32, "APSB"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return TAPFS::GetDriveInfo(ADriveInfo); };
    row.DescribeFoundVolume = DescribeFoundVolume;
    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (APFS) APFS->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (APFS) APFS->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t, TFileReadContext& AContext) {
        TAPFS::GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0, &AContext);
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) { return TAPFS::GetSizeOnDisk(DriveOfFile(AFile), AFile); };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        TAPFS::GetFileFragments(ADriveInfo ? ADriveInfo : DriveOfFile(AFile), AFile, AResult);
    };
    row.GetStructureMap = FillAPFSStructure;
    // The drive's record, its volumes' numbering (IDs) left out.
    row.GetFacts = [](const TDriveInfo& ADriveInfo, bool, TFactWriter& AResult) {
        const TAPFSInfo& a = ADriveInfo.APFSInfo;
        AResult.Flag("IsContainerBroken", a.IsContainerBroken);
        AResult.Number("BlockSize", a.BlockSize);
        AResult.Number("TotalBlockCount", a.TotalBlockCount);
        AResult.Number("MapID", a.MapID);
        AResult.UUID("UUID", a.UUID);
        for (std::size_t i = 0; i < a.Volumes.size(); ++i) {
            const TAPFSVolume& v = a.Volumes[i];
            TFactWriter w = AResult.Element("Volumes", i);
            w.Number("SuperBlockSector", v.SuperBlockSector);
            w.Number("ID", v.ID);
            w.UUID("UUID", v.UUID);
            w.Number("AllocBlockCount", v.AllocBlockCount);
            w.Number("MapID", v.MapID);
            w.Number("RootID", v.RootID);
            w.Number("FilesCount", v.FilesCount);
            w.Number("FoldersCount", v.FoldersCount);
            w.Text("VolumeName", v.VolumeName);
        }
    };
    row.PartRec.PartRecDoBeforeAnalyse = [] { APFSPartRecDoBeforeAnalyse(); };
    row.PartRec.PartRecAnalyseSectors = [](const TPartRecBuffer& buf, std::int32_t ADriveNumber,
                                           std::int64_t AFirstSector) {
        APFSPartRecAnalyseSectors(buf, ADriveNumber, AFirstSector);
    };
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer&, std::int32_t, std::int32_t ADriveNumber,
                                               std::int64_t ASectorNumber) {
        APFSPartRecAnalyseForNewDrive(ADriveNumber, ASectorNumber);
    };
    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) { APFSPartRecDoAfterAnalyse(ADriveNumber); };
    row.CreateInstance = [] { return InstallProgramInstance(APFS); };
    return row;
}

}  // namespace

const TAnalyserRow& APFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
