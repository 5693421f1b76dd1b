// XFS in the analyser table: every operation goes to the module (the walk
// and the listing to the program-wide instance, which does nothing while it
// does not exist).
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "e_uXFS.h"

namespace {

// A superblock found by a scan: the volume's size in the scanned drive's
// unit, placed at its start through the AGF that follows a group's copy.
bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    if (!TXFS::IsPartition(buf, AStart)) return false;
    const std::int32_t unit = ACandidate.BytesPerSector > 0 ? ACandidate.BytesPerSector : 512;
    TDriveInfo d = ACandidate;
    d.BytesPerSector = unit;
    d.SectorsCount = 0;
    d.XFSInfo = TXFSInfo{};
    if (!TXFS::GetDriveInfo(&d, buf, AStart)) return false;
    const std::int64_t found = ACandidate.FirstSector;
    const std::int32_t xs = TXFS::XFSSectorSize(buf, AStart);
    // The AGF one XFS sector on: from the buffer when it holds it, else read.
    const auto read = [&](std::int64_t ASector, std::int64_t ABytes) {
        const std::int64_t at = std::int64_t(AStart) + (ASector - found) * unit;
        if (at >= 0 && at + ABytes <= static_cast<std::int64_t>(buf.size()))
            return std::vector<std::uint8_t>(buf.begin() + at, buf.begin() + at + ABytes);
        std::vector<std::uint8_t> b(static_cast<std::size_t>((ABytes + unit - 1) / unit * unit), 0);
        TDriveInfo parent = ACandidate;
        parent.FirstSector = 0;
        if (ReadSectors(&parent, ASector, (ABytes + unit - 1) / unit, b.data(), unit) == 0) return std::vector<std::uint8_t>{};
        return b;
    };
    bool copy = false;
    TXFS::PlaceFromAGF(d, found, unit, xs, read, copy);
    d.FirstSector = found - d.XFSInfo.SuperBlockSector;
    // A group's copy stands for the volume only when no earlier group (the
    // primary included) still holds a superblock of the same volume: the
    // scan meets that one first, so each volume is reported once.
    if (copy) {
        const std::int64_t g = d.XFSInfo.SuperBlockSector * unit / (std::int64_t(d.XFSInfo.AGSize) * d.XFSInfo.BlockSize);
        for (std::int64_t k = 0; k < g && k < 64; ++k) {
            const std::int64_t at = d.FirstSector + k * std::int64_t(d.XFSInfo.AGSize) * d.XFSInfo.BlockSize / unit;
            const std::vector<std::uint8_t> sb = read(at, 512);
            TDriveInfo other;
            other.BytesPerSector = unit;
            if (sb.size() >= 512 && TXFS::IsPartition(sb, 0) && TXFS::GetDriveInfo(&other, sb, 0) &&
                other.XFSInfo.MetaUUID == d.XFSInfo.MetaUUID)
                return false;
        }
    }
    ACandidate.XFSInfo = d.XFSInfo;
    ACandidate.FirstSector = d.FirstSector;
    ACandidate.SectorsCount = d.SectorsCount;
    ACandidate.VolumeName = d.VolumeName;
    ACandidate.aFreeSize = d.aFreeSize;
    return ACandidate.SectorsCount > 0;
}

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
    row.DescribeFoundVolume = DescribeFoundVolume;
    row.PartRec.PartRecDoBeforeAnalyse = [] {
        if (XFS) XFS->PartRecDoBeforeAnalyse();
    };
    row.PartRec.PartRecAnalyseSectors = [](const TPartRecBuffer& buf, std::int32_t ADriveNumber, std::int64_t AFirstSector) {
        if (XFS) XFS->PartRecAnalyseSectors(buf, ADriveNumber, AFirstSector);
    };
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer&, std::int32_t, std::int32_t ADriveNumber,
                                               std::int64_t ASectorNumber) {
        if (XFS) XFS->PartRecAnalyseForNewDrive(ADriveNumber, ASectorNumber);
    };
    // A volume at the scanned drive's first sector, bound by the scan itself.
    row.PartRec.PartRecVolumeBound = [](std::int32_t ASubDrive) {
        if (XFS) XFS->PartRecAnalyseSubDrive(ASubDrive);
    };
    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (XFS) XFS->PartRecDoAfterAnalyse(ADriveNumber);
    };
    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (XFS) XFS->AnalyseSystem(ADriveNumber);
    };
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (XFS) XFS->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t, TFileReadContext& AContext) {
        TXFS::GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0, &AContext);
    };
    row.Files.GetSizeOnDisk = [](const TFile& AFile) { return TXFS::GetSizeOnDisk(DriveOfFile(AFile), AFile); };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        TXFS::GetFileFragments(ADriveInfo ? ADriveInfo : DriveOfFile(AFile), AFile, AResult);
    };
    row.GetStructureMap = [](PDriveInfo ADriveInfo, TStructureMap& AResult) { TXFS::FillStructure(ADriveInfo, AResult); };
    row.GetFacts = [](const TDriveInfo& ADriveInfo, bool, TFactWriter& AResult) {
        const TXFSInfo& x = ADriveInfo.XFSInfo;
        AResult.Number("SuperBlockSector", x.SuperBlockSector);
        AResult.Number("Version", x.Version);
        AResult.Number("TotalBlockCount", x.TotalBlockCount);
        AResult.Number("FreeBlockCount", x.FreeBlockCount);
        AResult.Number("AllocatedInodes", x.AllocatedInodes);
        AResult.Number("BlockSize", x.BlockSize);
        AResult.Number("AGSize", x.AGSize);
        AResult.Number("AGCount", x.AGCount);
        AResult.Number("InodeSize", x.InodeSize);
        AResult.Number("InodesPerBlock", x.InodesPerBlock);
        AResult.Number("RootInode", x.RootInode);
        AResult.Number("DirectoryBlocks", x.DirectoryBlocks);
        AResult.Number("BlockRelativePart", x.BlockRelativePart);
        AResult.Number("InodeRelativePart", x.InodeRelativePart);
        AResult.Number("JournalBlock", x.JournalBlock);
        AResult.Number("JournalSize", x.JournalSize);
        AResult.UUID("MetaUUID", x.MetaUUID);
        AResult.Flag("FlagInodeTypeInDir", x.FlagInodeTypeInDir);
    };
    row.CreateInstance = [] { return InstallProgramInstance(XFS); };
    return row;
}

}  // namespace

const TAnalyserRow& XFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
