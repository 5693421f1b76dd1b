// XFS in the analyser table: recognition and drive facts so far.
#include "core/e_uAnalyserTable.h"
#include "e_uXFS.h"

namespace {

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uXFS";
    row.Kind = TPartRecAnalyseType::atXFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        (void)AddSuperblockOffset;  // the superblock is the volume's first sector
        if (!TXFS::IsPartition(buf, AStart)) return false;
        AFileSystem = TFileSystem::fsXFS;
        return true;
    };
    row.StartMarks = {{0, "XFSB"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return TXFS::GetDriveInfo(ADriveInfo); };
    row.CreateInstance = [] { return InstallProgramInstance(XFS); };
    return row;
}

}  // namespace

const TAnalyserRow& XFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
