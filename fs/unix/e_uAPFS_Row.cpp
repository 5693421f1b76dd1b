// APFS in the analyser table: recognition and drive facts so far.
#include "core/e_uAnalyserTable.h"
#include "e_uAPFS.h"

namespace {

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
    row.CreateInstance = [] { return InstallProgramInstance(APFS); };
    return row;
}

}  // namespace

const TAnalyserRow& APFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
