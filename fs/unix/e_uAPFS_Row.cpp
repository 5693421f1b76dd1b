// APFS in the analyser table: recognition and drive facts so far.
#include "core/e_uAnalyserTable.h"
#include "core/e_uFormat.h"
#include "e_uAPFS.h"

namespace {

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
                                                 ABlocks[i] < 0 ? std::string() : "Block " + FormatNumber(ABlocks[i]),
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
    row.GetStructureMap = FillAPFSStructure;
    row.CreateInstance = [] { return InstallProgramInstance(APFS); };
    return row;
}

}  // namespace

const TAnalyserRow& APFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
