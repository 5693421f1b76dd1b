// HFS+ and HFSX in the analyser table: recognition and drive facts so far.
#include "core/e_uAnalyserTable.h"
#include "e_uHFS.h"

namespace {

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
    row.CreateInstance = [] { return InstallProgramInstance(HFS); };
    return row;
}

}  // namespace

const TAnalyserRow& HFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
