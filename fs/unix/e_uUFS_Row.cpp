// UFS1 and UFS2 in the analyser table: recognition and drive facts so far.
#include "core/e_uAnalyserTable.h"
#include "e_uUFS.h"

namespace {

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
    row.CreateInstance = [] { return InstallProgramInstance(UFS); };
    return row;
}

}  // namespace

const TAnalyserRow& UFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
