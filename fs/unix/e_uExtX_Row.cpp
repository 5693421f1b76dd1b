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
    row.GetFacts = [](const TDriveInfo& ADriveInfo, bool AWithGroups, TFactWriter& AResult) {
        const TExtXInfo& e = ADriveInfo.ExtXInfo;
        AResult.Number("SuperBlockSector", e.SuperBlockSector);
        AResult.Number("TotalInodeCount", e.TotalInodeCount);
        AResult.Number("TotalBlockCount", e.TotalBlockCount);
        AResult.Number("FreeBlockCount", e.FreeBlockCount);
        AResult.Number("BlockSize", e.BlockSize);
        AResult.Number("BlocksPerGroup", e.BlocksPerGroup);
        AResult.Number("InodesPerGroup", e.InodesPerGroup);
        AResult.DateTime("LastMountTime", e.LastMountTime);
        AResult.Text("LastMountPath", e.LastMountPath);
        AResult.Number("InodeSize", e.InodeSize);
        AResult.Number("FlexibleBlockGroupsSize", e.FlexibleBlockGroupsSize);
        AResult.Number("GroupDescriptorsRecordSize", e.GroupDescriptorsRecordSize);
        AResult.Flag("Has64BitSupport", e.Has64BitSupport);
        AResult.Flag("InodesExtendedAttributes", e.InodesExtendedAttributes);
        TFactWriter j = AResult.Nested("Journal");
        j.Number("Inode", e.Journal.Inode);
        j.Number("Size", e.Journal.Size);
        j.Number("BlockSize", e.Journal.BlockSize);
        j.Number("BlocksCount", e.Journal.BlocksCount);
        j.Flag("JBD2_FEATURE_INCOMPAT_64BIT", e.Journal.JBD2_FEATURE_INCOMPAT_64BIT);
        j.Flag("JBD2_FEATURE_INCOMPAT_CSUM_V2", e.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V2);
        j.Flag("JBD2_FEATURE_INCOMPAT_CSUM_V3", e.Journal.JBD2_FEATURE_INCOMPAT_CSUM_V3);
        if (!AWithGroups) return;
        for (std::size_t g = 0; g < e.Groups.size(); ++g) {
            TFactWriter w = AResult.Element("Groups", g);
            const TExtXGroup& group = e.Groups[g];
            w.Flag("HasSuperBlockCopy", group.HasSuperBlockCopy);
            w.Number("BlockBitmapLocation", group.BlockBitmapLocation);
            w.Number("InodeBitmapLocation", group.InodeBitmapLocation);
            w.Number("InodesLocation", group.InodesLocation);
            w.Number("DataLocation", group.DataLocation);
        }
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
