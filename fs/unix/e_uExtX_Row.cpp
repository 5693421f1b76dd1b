// ext2/3/4 in the analyser table (every operation that reads files goes to
// the program-wide instance and does nothing while it does not exist), and
// the volume's structure map for the hex viewer.
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "e_uExtX.h"
#include "e_uUnixFS_Support.h"

namespace {

// The three versions count as one kind, so a superblock read as ext3 still matches a volume listed
// as ext4. The drive list takes this function as its filter in IsListed, and IsLoggedCopy calls it
// directly.
bool IsExt(TFileSystem AFileSystem)
{
    return AFileSystem == TFileSystem::fsExt2 || AFileSystem == TFileSystem::fsExt3 || AFileSystem == TFileSystem::fsExt4;
}

// An ext volume the drive list already holds at ACandidate's start: every
// later superblock copy of it would only report it again.
bool IsListed(const TDriveInfo& ACandidate)
{
    // Without a drive list nothing counts as listed, and the candidate stays.
    return Drives && Drives->IsVolumeListedAt(ACandidate, IsExt);
}

// A superblock that lies inside a listed ext volume and describes that
// very volume (its geometry and label) is a copy the volume logged in its
// journal, not a volume of its own.
bool IsLoggedCopy(const TDriveInfo& ACandidate)
{
    if (!Drives) return false;
    // Positions are compared in 512-byte units, so that entries with different sector sizes can be
    // set against each other.
    const std::int64_t at = FirstSector512(ACandidate);
    for (std::int32_t i = 0; i < Drives->Count(); ++i) {
        const TDriveInfo* e = Drives->Get(i);
        // Only ext volumes on the candidate's own drive can hold its logged copy; empty entries
        // and whole physical drives are passed over.
        if (!e || e->Drive != ACandidate.Drive || !IsExt(e->FileSystem) || TDrives::IsPhysical(e)) continue;
        const TExtXInfo &x = e->ExtXInfo, &c = ACandidate.ExtXInfo;
        // Both bounds are strict: for a listed volume at sector 2048 with 1000 sectors, candidates
        // at 2049 to 3047 qualify. One at 2048 itself is left to IsListed. A different ext volume
        // stored inside this one, such as a disk image, is kept unless all four counts and the
        // label agree.
        if (at > FirstSector512(*e) && at < FirstSector512(*e) + SectorsCount512(*e) &&
            x.TotalBlockCount == c.TotalBlockCount && x.TotalInodeCount == c.TotalInodeCount &&
            x.BlocksPerGroup == c.BlocksPerGroup && x.InodesPerGroup == c.InodesPerGroup &&
            e->VolumeName == ACandidate.VolumeName)
            return true;
    }
    return false;
}

// A found superblock: at AStart itself (the sweep tests every sector) or
// 1024 bytes after it (a volume's start, as partition tables give it). A
// copy places the volume's start where the copy's group number says.
bool DescribeFoundVolume(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)
{
    try {
        if (AStart < 0) return false;
        // The magic at byte 56 tells the two cases apart: if present, AStart is the superblock
        // itself, otherwise AStart is tried as the start of a volume.
        const bool here = UnixFS::Field(buf, AStart, 56, 2) == 0xEF53;
        const std::int64_t at = here ? AStart : std::int64_t{AStart} + 1024;
        // The sum is made in 64 bits and checked before narrowing, as an AStart near INT32_MAX
        // would overflow once 1024 is added.
        if (at > INT32_MAX || !TExtX::IsPartition(buf, static_cast<std::int32_t>(at))) return false;
        // The sector of the hit, kept because FirstSector is rewritten below by counting back from
        // it.
        const std::int64_t found = ACandidate.FirstSector;
        // Cleared so that a size left by the caller can't pass the tests for a positive count
        // below; the size has to come from the superblock.
        ACandidate.SectorsCount = 0;
        if (!TExtX::GetDriveInfo(&ACandidate, buf, static_cast<std::int32_t>(at)) || ACandidate.BytesPerSector <= 0)
            return false;
        if (!here) {
            // The superblock's sector within the volume: 1024 / 512 gives 2, 1024 / 4096 gives 0.
            // FirstSector needs no change here, since the hit is already the volume's start.
            ACandidate.ExtXInfo.SuperBlockSector = 1024 / std::max(ACandidate.BytesPerSector, 512);
            return ACandidate.SectorsCount > 0 && !IsLoggedCopy(ACandidate);
        }
        bool copy = false;
        const std::int64_t offset =
            TExtX::GetFirstSectorFromSuperblock(&ACandidate, buf, static_cast<std::int32_t>(at), copy);
        // The offset is in bytes from the volume's start to this superblock. One that is not a
        // whole number of sectors is refused, because the division below would round it to a wrong
        // start.
        if (offset < 0 || offset % ACandidate.BytesPerSector != 0) return false;
        // With 512-byte sectors, a superblock found in sector 2050 at offset 1024 puts the
        // volume's start at 2048.
        ACandidate.FirstSector = found - offset / ACandidate.BytesPerSector;
        // These tests need the corrected FirstSector, as both list checks compare the volume's
        // start. It turns negative when a copy claims to lie deeper in its volume than the drive
        // has room for. Only a copy is dropped for being listed already.
        return ACandidate.FirstSector >= 0 && ACandidate.SectorsCount > 0 && !(copy && IsListed(ACandidate)) &&
               !IsLoggedCopy(ACandidate);
    } catch (...) {
        return false;
    }
}

// The lambdas capture nothing and look at ExtX on each call, so the row can be built before the
// instance exists and needs no rebuilding afterwards.
TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uExtX";
    row.Kind = TPartRecAnalyseType::atExtX;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        // With AddSuperblockOffset set, AStart is the volume's start; without it, AStart is the
        // superblock.
        const std::int64_t at = std::int64_t(AStart) + (AddSuperblockOffset ? 1024 : 0);
        if (at > INT32_MAX || !TExtX::IsPartition(buf, static_cast<std::int32_t>(at))) return false;
        // Written only on success, so a failed test leaves the caller's value alone.
        AFileSystem = TExtX::GetFileSystem(buf, static_cast<std::int32_t>(at));
        return true;
    };
    // The superblock magic 0xEF53, little-endian.
    row.StartMarks = {{56, "\x53\xEF"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool CanFillClustersUsage) {
        return TExtX::GetDriveInfo(ADriveInfo, CanFillClustersUsage);
    };
    row.DescribeFoundVolume = DescribeFoundVolume;

    row.PartRec.PartRecDoBeforeAnalyse = [] {
        if (ExtX) ExtX->PartRecDoBeforeAnalyse();
    };
    row.PartRec.PartRecAnalyseSectors = [](const TPartRecBuffer& buf, std::int32_t ADriveNumber,
                                           std::int64_t AFirstSector) {
        if (ExtX) ExtX->PartRecAnalyseSectors(buf, ADriveNumber, AFirstSector);
    };
    row.PartRec.PartRecAnalyseForNewDrive = [](const TPartRecBuffer&, std::int32_t, std::int32_t ADriveNumber,
                                               std::int64_t ASectorNumber) {
        if (ExtX) ExtX->PartRecAnalyseForNewDrive(ADriveNumber, ASectorNumber);
    };
    row.PartRec.PartRecVolumeBound = [](std::int32_t ASubDrive) {
        if (ExtX) ExtX->PartRecVolumeBound(ASubDrive);
    };
    row.PartRec.PartRecDriveAnalysed = [](std::int32_t ASubDrive) {
        if (ExtX) ExtX->PartRecDriveAnalysed(ASubDrive);
    };
    row.PartRec.PartRecDoAfterAnalyse = [](std::int32_t ADriveNumber) {
        if (ExtX) ExtX->PartRecDoAfterAnalyse(ADriveNumber);
    };

    row.Files.AnalyseSystem = [](std::int32_t ADriveNumber) {
        if (ExtX) ExtX->AnalyseSystem(ADriveNumber);
    };
    // AResult is not cleared here: without an instance it keeps what the caller passed in.
    row.Files.GetFiles = [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                            const TOnFilesGotten& OnFilesGotten) {
        if (ExtX) ExtX->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    };
    row.Files.GetFileData = [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                               std::int64_t ASize, std::int32_t, TFileReadContext& AContext) {
        // Cleared first, so that without an instance the caller gets no data instead of the
        // previous read's.
        AResult.clear();
        if (ExtX) ExtX->GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0, &AContext);
    };
    // Without an instance the file's recorded size stands in for its size on disk.
    row.Files.GetSizeOnDisk = [](const TFile& AFile) { return ExtX ? ExtX->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize; };
    row.GetFileFragments = [](PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) {
        AResult.clear();
        if (ExtX) ExtX->GetFileFragments(ADriveInfo, AFile, AResult);
    };
    row.GetStructureMap = [](PDriveInfo ADriveInfo, TStructureMap& AResult) { TExtX::FillStructure(ADriveInfo, AResult); };
    // Works from the drive record alone, so it needs neither the instance nor a disk read.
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
        // The groups come only on request because they can be many: 1 TiB with 4 KiB blocks and
        // 32768 blocks per group makes 8192 of them.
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
    // Built on the first call and shared by all later ones, so the returned reference stays valid
    // and doesn't depend on the order in which globals are initialised.
    static const TAnalyserRow row = MakeRow();
    return row;
}

// Creates seven root groups and then fills them by index. The result is either the whole map or
// empty: early returns leave it cleared, and an exception clears it again.
void TExtX::FillStructure(const TDriveInfo* d, TStructureMap& AResult)
{
    AResult.clear();
    try {
        TExtXGroups groups;
        if (!IsSystemFilled(d) || d->BytesPerSector <= 0 || !FillGroups(d, false, groups) || groups.empty()) return;
        const std::vector<std::uint32_t> copies = CollectSuperBlockGroups(groups);
        // At least 1, since a step of 0 would keep the last loop from ever advancing.
        const std::int64_t flex = std::max<std::int64_t>(d->ExtXInfo.FlexibleBlockGroupsSize, 1);
        const std::int64_t bs = d->ExtXInfo.BlockSize, bps = d->BytesPerSector;
        // Turns a block into a sector counted from the volume's start: block 32768 with 4096-byte
        // blocks and 512-byte sectors gives sector 262144.
        const auto record = [&](std::int64_t AGroup, std::int64_t ABlock) {
            TStructureRecord r;
            r.Name = "Group " + std::to_string(AGroup);
            r.Address = UnixFS::Bytes(ABlock, bs) / bps;
            r.Value = "Block " + FormatNumber(ABlock);
            return r;
        };
        // The order is fixed: the code below reaches these roots as AResult[0] to AResult[6].
        static const char* const roots[] = {"Groups",        "Superblocks",   "Group descriptors", "Block bitmaps",
                                            "Inode bitmaps", "Inodes",        "Data"};
        for (const char* name : roots) {
            TStructureGroup g;
            g.Name = name;
            AResult.push_back(std::move(g));
        }
        const std::int64_t n = static_cast<std::int64_t>(groups.size());
        for (std::int64_t g = 0; g < n; ++g) {
            AResult[0].Records.push_back(record(g, GroupFirstBlock(d, g)));
            AResult[6].Records.push_back(record(g, groups[static_cast<std::size_t>(g)].DataLocation));
        }
        for (std::size_t j = 0; j < copies.size(); ++j) {
            const std::int64_t g = copies[j];
            TStructureRecord sb = record(g, GroupFirstBlock(d, g));
            // Group 0 is the exception: with 4096-byte blocks its first block is 0, while the
            // superblock starts inside that block.
            if (j == 0 && g == 0) {
                // The primary superblock lies 1024 bytes into the volume.
                sb.Address = 1024 / bps;
                sb.Value = "Byte " + FormatNumber(1024);
            }
            AResult[1].Records.push_back(sb);
            // In the other groups the descriptors follow the superblock's block: a group starting
            // at block 32768 has them at 32769.
            AResult[2].Records.push_back(
                record(g, j == 0 && g == 0 ? GetMainGroupDescriptorsLocation(d) : GroupFirstBlock(d, g) + 1));
        }
        // A flexible block group keeps the bitmaps and inode tables of its members together, so
        // one record for its first group is enough. With a size of 16 and 40 groups, records are
        // made for 0, 16 and 32; with a size of 1, for each group.
        for (std::int64_t g = 0; g < n; g += flex) {
            const TExtXGroup& grp = groups[static_cast<std::size_t>(g)];
            AResult[3].Records.push_back(record(g, grp.BlockBitmapLocation));
            AResult[4].Records.push_back(record(g, grp.InodeBitmapLocation));
            AResult[5].Records.push_back(record(g, grp.InodesLocation));
        }
    } catch (...) {
        AResult.clear();
    }
}
