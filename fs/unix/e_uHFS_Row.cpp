// HFS+ and HFSX in the analyser table: recognition and drive facts so far.
#include "core/e_uAnalyserTable.h"
#include "core/e_uFormat.h"
#include "e_uHFS.h"

namespace {

// A special file's name by its catalog node ID; empty for others.
std::string SystemFileName(std::int64_t AID)
{
    switch (AID) {
    case 3: return "Extents";
    case 4: return "Catalog";
    case 6: return "Allocation";
    case 7: return "Startup";
    case 8: return "Attributes";
    case 17: return "Journal";
    default: return {};
    }
}

// The hex viewer's areas: the volume header and its copy, then the
// special files' first blocks.
void FillHFSStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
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
    row.GetStructureMap = FillHFSStructure;
    row.CreateInstance = [] { return InstallProgramInstance(HFS); };
    return row;
}

}  // namespace

const TAnalyserRow& HFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
