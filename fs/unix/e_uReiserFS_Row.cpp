// ReiserFS 3 in the analyser table: recognition and drive facts so far.
#include "core/e_uAnalyserTable.h"
#include "e_uReiserFS.h"

namespace {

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
    row.CreateInstance = [] { return InstallProgramInstance(ReiserFS); };
    return row;
}

}  // namespace

const TAnalyserRow& ReiserFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
