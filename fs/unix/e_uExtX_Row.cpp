// ext2/3/4 in the analyser table: recognition and drive facts so far.
#include "core/e_uAnalyserTable.h"
#include "e_uExtX.h"

namespace {

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uExtX";
    row.Kind = TPartRecAnalyseType::atExtX;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        const std::int64_t at = std::int64_t(AStart) + (AddSuperblockOffset ? 1024 : 0);
        if (at > INT32_MAX || !TExtX::IsPartition(buf, static_cast<std::int32_t>(at))) return false;
        AFileSystem = TExtX::GetFileSystem(buf, static_cast<std::int32_t>(at));
        return true;
    };
    // The superblock magic 0xEF53, little-endian.
    row.StartMarks = {{56, "\x53\xEF"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool CanFillClustersUsage) {
        return TExtX::GetDriveInfo(ADriveInfo, CanFillClustersUsage);
    };
    row.CreateInstance = [] { return InstallProgramInstance(ExtX); };
    return row;
}

}  // namespace

const TAnalyserRow& ExtXAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
