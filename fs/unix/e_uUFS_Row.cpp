// UFS1 and UFS2 in the analyser table: recognition and drive facts so far.
#include <algorithm>

#include "core/e_uAnalyserTable.h"
#include "core/e_uFormat.h"
#include "e_uUFS.h"

namespace {

// A cylinder group's start and its superblock, group descriptor and inode
// blocks (in fragments): the group's base, then (UFS1) its start moved on
// by the cycle's step.
struct TUFSStructureGroup {
    std::int64_t Offset = 0, SuperBlock = 0, DescriptorGroup = 0, Inodes = 0;
};
TUFSStructureGroup UFSGroup(const TUFSInfo& AInfo, std::int64_t AGroup)
{
    TUFSStructureGroup g;
    g.Offset = static_cast<std::int64_t>(AInfo.BlocksPerGroup) * AGroup;
    const std::int64_t cycle = std::max<std::int64_t>(AInfo.BaseOffsetCycle, 1);
    const std::int64_t start = g.Offset + static_cast<std::int64_t>(AInfo.BaseOffsetDelta) * (AGroup % cycle);
    g.SuperBlock = start + AInfo.OffsetSuperblock;
    g.DescriptorGroup = start + AInfo.OffsetGroupDescriptor;
    g.Inodes = start + AInfo.OffsetInodes;
    return g;
}

// The hex viewer's areas: per cylinder group (made row by row, up to the
// row cap) its start, superblock, group descriptor and inodes.
void FillUFSStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    AResult.clear();
    if (!ADriveInfo)
        return;
    const TUFSInfo ui = ADriveInfo->UFSInfo;
    if (ui.BlockSize == 0 || ui.TotalGroups == 0 || ui.BlocksPerGroup == 0)
        return;
    const std::int32_t bps = ADriveInfo->BytesPerSector;
    static const char* const names[] = {"Groups", "Superblocks", "Group descriptors", "Inodes"};
    for (std::size_t k = 0; k < 4; ++k) {
        TStructureGroup g{false, names[k]};
        g.Value = "";
        g.Count = std::min<std::int64_t>(ui.TotalGroups, MaxStructureRows);
        g.RecordAt = [ui, bps, k](std::int64_t AIndex) {
            const TUFSStructureGroup g = UFSGroup(ui, AIndex);
            const std::int64_t b = k == 0 ? g.Offset : k == 1 ? g.SuperBlock : k == 2 ? g.DescriptorGroup : g.Inodes;
            return TStructureRecord{false, b, "Group " + FormatNumber(AIndex), "Block " + FormatNumber(b),
                                    StructureBlockSector(b, ui.BlockSize, bps)};
        };
        AResult.push_back(std::move(g));
    }
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uUFS";
    row.Kind = TPartRecAnalyseType::atUFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        // UFS1 before UFS2, each at its own superblock distance.
        const std::int64_t at1 = std::int64_t(AStart) + (AddSuperblockOffset ? 8192 : 0);
        const std::int64_t at2 = std::int64_t(AStart) + (AddSuperblockOffset ? 65536 : 0);
        if (at1 <= INT32_MAX && TUFS::IsPartitionUFS1(buf, static_cast<std::int32_t>(at1))) {
            AFileSystem = TFileSystem::fsUFS1;
            return true;
        }
        if (at2 <= INT32_MAX && TUFS::IsPartitionUFS2(buf, static_cast<std::int32_t>(at2))) {
            AFileSystem = TFileSystem::fsUFS2;
            return true;
        }
        return false;
    };
    // The UFS1 and UFS2 magic at 1372, in either byte order.
    row.StartMarks = {{1372, std::string("\x54\x19\x01\x00", 4)}, {1372, std::string("\x00\x01\x19\x54", 4)},
                      {1372, "\x19\x01\x54\x19"}, {1372, "\x19\x54\x01\x19"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return TUFS::GetDriveInfo(ADriveInfo); };
    row.GetStructureMap = FillUFSStructure;
    row.CreateInstance = [] { return InstallProgramInstance(UFS); };
    return row;
}

}  // namespace

const TAnalyserRow& UFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
