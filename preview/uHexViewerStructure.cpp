/*
 * Models the viewer's structure tree as numbered root rows with numbered children, and turns a row
 * into its text or into the sector to jump to. Build comes first: it clears the old state, chooses
 * TableState and fills the lists that state uses. RootCount and ChildCount then define which rows
 * exist, and Text and GoToSector check against them before handing over to the Unix and Apple/Ext
 * helpers, which index their arrays by those same numbers. A negative child number means the root
 * row itself. FDrive and the volume pointers are kept from Build and read by later calls, so those
 * drives must stay alive as long as the tree is used.
 */
#include "preview/uHexViewerStructure.h"

#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "fs/unix/e_uExtX.h"

namespace {

std::string Lang(const std::string& AText, const char* ADefault) { return AText.empty() ? ADefault : AText; }

std::string Sector(std::int64_t AValue) { return "Sector " + std::to_string(AValue); }

std::string Pattern(const std::string& APattern, const std::string& AValue)
{
    // Replaces the first "%s" alone; a translation without one is returned as it stands and the
    // value is dropped.
    const std::size_t at = APattern.find("%s");
    return at == std::string::npos ? APattern : APattern.substr(0, at) + AValue + APattern.substr(at + 2);
}

}  // namespace

std::string TableStateName(TTableState AState)
{
    // The enum's value is the index, so the strings must keep the order of TTableState, and a new
    // state needs a name here.
    static const char* const names[] = {"tsUnknown", "tsPhysical", "tsFAT",     "tsExFAT", "tsNTFS",
                                        "tsReFS",    "tsAPFS",     "tsHFS",     "tsExtX",  "tsReiserFS",
                                        "tsXFS",     "tsUFS",      "tsFile"};
    return names[static_cast<int>(AState)];
}

std::int64_t THexViewerStructure::FAT32BackupBootSector(const TFATInfo& AInfo)
{
    // The stored number is taken only if it lies after sector 0 and before the first FAT. With the
    // FAT at sector 32, a stored 0 or 40 gives 6, the customary place.
    const std::int64_t b = AInfo.BackupBootSector;
    return b > 0 && b < AInfo.FATFirstSector ? b : 6;
}

std::vector<TMFTRecords> THexViewerStructure::GroupMFTRuns(const std::vector<std::int64_t>& ASectors,
                                                           std::int32_t ARecordSize, std::int32_t ABytesPerSector)
{
    // Entry i of ASectors is the first sector of record i. Neighbouring records that follow each
    // other on the drive share a run; any other jump, also one backward, opens a new one.
    std::vector<TMFTRecords> runs;
    const std::int64_t bps = std::max(ABytesPerSector, 1);
    for (std::size_t i = 0; i < ASectors.size(); ++i) {
        bool next = false;
        if (i > 0 && !runs.empty()) {
            // With 1024-byte records and 512-byte sectors, 100, 102, 200 give the runs {100, 102}
            // and {200}. With 4096-byte sectors, 0, 0, 0, 0, 1 stay one run, as four records share
            // a sector.
            const std::int64_t delta = (ASectors[i] - ASectors[i - 1]) * bps;
            // One record after the other: a record further on, or, for
            // records smaller than a sector, the same sector or the next.
            next = delta == ARecordSize || (ARecordSize < bps && (delta == 0 || delta == bps));
        }
        if (!next)
            runs.emplace_back();
        // The stored index is the record's place in the whole list, not in its run.
        runs.back().push_back({static_cast<std::int64_t>(i), ASectors[i]});
    }
    return runs;
}

std::vector<std::int64_t> THexViewerStructure::LimitFragmentRows(const TFileFragments& AFragments)
{
    std::vector<std::int64_t> rows;
    // The root rows count toward the limit as well, so the total starts at the number of
    // fragments.
    std::int64_t total = static_cast<std::int64_t>(AFragments.size());
    for (const TFileFragment& f : AFragments) {
        const std::int64_t c = std::max<std::int64_t>(f.SectorCount, 0);
        // A fragment that fits gets a row per sector. Otherwise it gets what is left of the limit,
        // but at least 11 rows or its own smaller count: with 5 rows left, 100 sectors get 11 rows
        // and 8 sectors get 8. The total can therefore pass MaxFileStructureRows.
        const std::int64_t given = total + c <= MaxFileStructureRows
                                       ? c
                                       : std::min(c, std::max<std::int64_t>(MaxFileStructureRows - total, 11));
        rows.push_back(given);
        total += given;
    }
    return rows;
}

void THexViewerStructure::Build(THexViewerInfo& AInfo)
{
    // The object can be built again for another drive or file, so lists left from the previous
    // state must go first. DataArea and RootDir are not reset here; they are read only in the FAT
    // and exFAT states, which set them.
    TableState = TTableState::tsUnknown;
    TreeVisible = false;
    Caption.clear();
    BootSectors.clear();
    FAT.clear();
    MFT.clear();
    ReFSGroups.clear();
    ReiserFSBitmapCount = 0;
    XFSSectorSize = 0;
    APFStructure = {};
    HFSStructure = {};
    ExtXStructure = {};
    ExtXFlexRows = 0;
    FileFragments.clear();
    FragmentChildren.clear();
    Volumes.clear();
    FDrive = AInfo.DriveInfo;
    PDriveInfo d = AInfo.DriveInfo;
    // With no drive the state stays tsUnknown and the tree hidden, so the row methods answer with
    // empty results.
    if (d == nullptr)
        return;
    // If a step throws, the tree is hidden while TableState and Caption keep their values.
    // RootCount then gives 0, which keeps half-filled lists out of reach.
    try {
        if (AInfo.HexViewerObject == THexViewerObject::hvoFile) {
            TableState = TTableState::tsFile;
            const TFileInfo& fi = AInfo.aFile.FileInfo;
            // Folders and files without data skip the lookup and end with the "no fragments"
            // caption.
            if (fi.aSize > 0 && !fi.blnFolder) {
                if (fi.aDeepAnalyse) {
                    // Found by its content: one run from its first sector, in
                    // the drive's own sectors.
                    const std::int64_t bps = std::max(d->BytesPerSector, 1);
                    // The size is rounded up to whole sectors: 1000 bytes at 512 per sector give
                    // 2. Dividing before adding avoids an overflow for very large sizes.
                    FileFragments.push_back({fi.FirstCluster, 0, fi.aSize / bps + (fi.aSize % bps != 0 ? 1 : 0)});
                } else {
                    const TAnalyserRow& row = AnalyserRowOf(d->FileSystem);
                    // An analyser may have no fragment function; the list then stays empty, as for
                    // a file without fragments.
                    if (row.GetFileFragments)
                        row.GetFileFragments(d, AInfo.aFile, FileFragments);
                }
            }
            if (!FileFragments.empty()) {
                Caption = Lang(Lang_s_HexViewer[46], "File fragments");
                // Must have one entry per fragment, since ChildCount and IsTruncationRow use the
                // same index for both lists.
                FragmentChildren = LimitFragmentRows(FileFragments);
                TreeVisible = true;
            } else {
                Caption = Lang(Lang_s_HexViewer[47], "The file has no fragments");
            }
            return;
        }
        if (TDrives::IsPhysical(d)) {
            TableState = TTableState::tsPhysical;
            // A list supplied by the caller is used as it is. A collected one is written back into
            // AInfo, so a later Build with the same info does not search again.
            if (AInfo.PhysicalVolumes.empty() && Drives) {
                for (std::int32_t i = 0; i < Drives->Count(); ++i) {
                    PDriveInfo v = Drives->Get(i);
                    // Keeps the volumes that share this disk's Drive value, leaving out the disk
                    // itself, other physical entries and sub-drives.
                    if (v && v != d && v->Drive == d->Drive && !TDrives::IsPhysical(v) && !TDrives::IsSubDrive(v))
                        AInfo.PhysicalVolumes.push_back(v);
                }
                // Rows follow the order on the disk; volumes with an equal first sector keep their
                // order from Drives.
                std::stable_sort(AInfo.PhysicalVolumes.begin(), AInfo.PhysicalVolumes.end(),
                                 [](PDriveInfo a, PDriveInfo b) { return a->FirstSector < b->FirstSector; });
            }
            Volumes = AInfo.PhysicalVolumes;
            if (!Volumes.empty()) {
                Caption = Lang(Lang_s_HexViewer[43], "Volumes");
                TreeVisible = true;
            } else {
                Caption = Lang(Lang_s_HexViewer[44], "No volumes found");
            }
            return;
        }
        // Set before the switch, so a volume with an unlisted file system shows this caption
        // without a tree.
        Caption = Lang(Lang_s_HexViewer[45], "Drive areas");
        switch (d->FileSystem) {
        case TFileSystem::fsFAT12:
        case TFileSystem::fsFAT16:
        case TFileSystem::fsFAT32: {
            TableState = TTableState::tsFAT;
            const TFATInfo& fi = d->FATInfo;
            // FAT12 and FAT16 list the main boot sector alone; FAT32 adds its backup as the second
            // child, which Text labels "Copy".
            BootSectors = {0};
            if (d->FileSystem == TFileSystem::fsFAT32)
                BootSectors.push_back(FAT32BackupBootSector(fi));
            // The count is limited to 16, so a damaged value can't produce an endless list. The
            // copies lie one after the other: a first FAT at 32 with size 1000 puts the second at
            // 1032. The casts make the product 64-bit.
            for (int i = 0; i < std::clamp(fi.FATCount, 0, 16); ++i)
                FAT.push_back(static_cast<std::int64_t>(fi.FATFirstSector) + static_cast<std::int64_t>(i) * fi.FATSize);
            DataArea = fi.DataFirstSector;
            RootDir = fi.RootDirFirstSector;
            TreeVisible = true;
            break;
        }
        case TFileSystem::fsExFAT: {
            TableState = TTableState::tsExFAT;
            const TexFATInfo& xi = d->exFATInfo;
            // The exFAT boot region takes 12 sectors, and its backup follows directly at sector
            // 12.
            BootSectors = {0, 12};
            for (int i = 0; i < std::clamp(xi.FATCount, 0, 16); ++i)
                FAT.push_back(static_cast<std::int64_t>(xi.FATFirstSector) + static_cast<std::int64_t>(i) * xi.FATSize);
            DataArea = xi.DataFirstSector;
            RootDir = xi.RootDirFirstSector;
            TreeVisible = true;
            break;
        }
        case TFileSystem::fsNTFS:
            TableState = TTableState::tsNTFS;
            // NTFS keeps its boot sector's copy in the volume's last sector. A sector count of 0
            // gives sector 0 instead of -1.
            BootSectors = {0, std::max<std::int64_t>(d->SectorsCount - 1, 0)};
            MFT = GroupMFTRuns(d->NTFSInfo.MFTStructure, d->NTFSInfo.MFTRecordSize, d->BytesPerSector);
            TreeVisible = true;
            break;
        case TFileSystem::fsReFS:
        case TFileSystem::fsXFS: {
            // XFS shares this state: its rows also come from the analyser as named groups of
            // records, so Text, GoToSector and IsDeletedRecord handle both alike.
            TableState = TTableState::tsReFS;
            const TAnalyserRow& row = AnalyserRowOf(d->FileSystem);
            if (row.GetStructureMap)
                row.GetStructureMap(d, ReFSGroups);
            // An analyser without a structure map, or one that found nothing, leaves the tree
            // hidden.
            TreeVisible = !ReFSGroups.empty();
            break;
        }
        case TFileSystem::fsReiserFS:
            TableState = TTableState::tsReiserFS;
            TreeVisible = FillReiserFSStructure(*d);
            break;
        case TFileSystem::fsUFS1:
        case TFileSystem::fsUFS2:
            TableState = TTableState::tsUFS;
            TreeVisible = FillUFSStructure(*d);
            break;
        case TFileSystem::fsAPFS:
            TableState = TTableState::tsAPFS;
            TreeVisible = FillAPFSStructure(*d);
            break;
        case TFileSystem::fsHFS:
            TableState = TTableState::tsHFS;
            TreeVisible = FillHFSStructure(*d);
            break;
        case TFileSystem::fsExt2:
        case TFileSystem::fsExt3:
        case TFileSystem::fsExt4:
            TableState = TTableState::tsExtX;
            TreeVisible = FillExtXStructure(*d);
            break;
        default:
            break;
        }
    } catch (...) {
        TreeVisible = false;
    }
}

bool THexViewerStructure::FillReiserFSStructure(const TDriveInfo& d)
{
    const TReiserFSInfo& ri = d.ReiserFSInfo;
    // A zero block size is refused here because the later row methods divide by it.
    if (ri.BlockSize == 0)
        return false;
    // A bitmap block holds one bit per block. With 4096-byte blocks it covers 32768 blocks, so
    // 100000 blocks need 4 bitmaps, the last one partly used.
    const std::int64_t per = std::int64_t{ri.BlockSize} * 8;
    ReiserFSBitmapCount = ri.TotalBlockCount / per + (ri.TotalBlockCount % per != 0 ? 1 : 0);
    return true;
}

bool THexViewerStructure::FillXFSStructure(TDriveInfo& d)
{
    const TXFSInfo& xi = d.XFSInfo;
    if (xi.BlockSize == 0 || xi.AGSize == 0 || xi.AGCount == 0)
        return false;
    // sb_sectsize (big-endian, byte 102 of the superblock): a power of two
    // from 512 to 32,768, else the drive's sector size.
    XFSSectorSize = std::max(d.BytesPerSector, 1);
    if (Drives) {
        const std::int64_t sb = xi.SuperBlockSector * std::max(d.BytesPerSector, 1);
        const std::vector<std::uint8_t> b = Drives->GetDriveData(&d, sb, 512);
        if (b.size() >= 104 && b[0] == 'X' && b[1] == 'F' && b[2] == 'S' && b[3] == 'B') {
            const std::int64_t v = (std::int64_t{b[102]} << 8) | b[103];
            if (v >= 512 && v <= 32768 && (v & (v - 1)) == 0)
                XFSSectorSize = v;
        }
    }
    return true;
}

bool THexViewerStructure::FillUFSStructure(const TDriveInfo& d)
{
    const TUFSInfo& ui = d.UFSInfo;
    // Stores nothing: UFSGroup computes a group's positions when a row is asked for, so only the
    // values it builds on are tested.
    return ui.BlockSize != 0 && ui.TotalGroups != 0 && ui.BlocksPerGroup != 0;
}

bool THexViewerStructure::FillAPFSStructure(const TDriveInfo& d) { return TAPFS::FillStructure(&d, APFStructure); }

bool THexViewerStructure::FillHFSStructure(const TDriveInfo& d) { return THFS::FillStructure(&d, HFSStructure); }

bool THexViewerStructure::FillExtXStructure(const TDriveInfo& d)
{
    ExtXStructure = {};
    // The groups are loaded only for a drive that TExtX reports as filled; failure of either step
    // hides the tree.
    if (!TExtX::IsSystemFilled(&d) || !TExtX::FillGroups(&d, false, ExtXStructure.Groups))
        return false;
    ExtXStructure.SuperBlockGroups = CollectSuperBlockGroups(ExtXStructure.Groups);
    const std::int64_t n = static_cast<std::int64_t>(ExtXStructure.Groups.size());
    const std::int64_t flex = std::max<std::int64_t>(d.ExtXInfo.FlexibleBlockGroupsSize, 1);
    // Bitmap and inode rows stand for flexible groups: 20 groups at 16 per flexible group give 2
    // rows. A size of 0 counts as 1, which gives a row per group.
    ExtXFlexRows = n / flex + (n % flex != 0 ? 1 : 0);
    return n > 0;
}

int THexViewerStructure::RootCount() const
{
    // The gate for the whole tree: with 0 roots each row number is out of range in Text,
    // GoToSector and ChildCount.
    if (!TreeVisible)
        return 0;
    switch (TableState) {
    case TTableState::tsPhysical: return static_cast<int>(Volumes.size());
    case TTableState::tsFile: return static_cast<int>(FileFragments.size());
    case TTableState::tsFAT:
    // Boot sector, FAT table, data area, root directory, in that order; Text and GoToSector rely
    // on these numbers.
    case TTableState::tsExFAT: return 4;
    // Root 0 holds the boot sectors and root r above 0 the run MFT[r - 1].
    case TTableState::tsNTFS: return 1 + static_cast<int>(MFT.size());
    case TTableState::tsReFS: return static_cast<int>(ReFSGroups.size());
    case TTableState::tsReiserFS:
    case TTableState::tsUFS: return 4;
    case TTableState::tsXFS: return FDrive && FDrive->XFSInfo.JournalBlock > 0 ? 6 : 5;
    // Root 0 is the container, so volume i sits at root i + 1; at most 100 volumes are shown.
    case TTableState::tsAPFS: return static_cast<int>(std::min<std::size_t>(APFStructure.Volumes.size(), 100)) + 1;
    case TTableState::tsHFS: return 2;
    case TTableState::tsExtX: return 7;
    default: return 0;
    }
}

std::int64_t THexViewerStructure::ChildCount(int ARoot) const
{
    // The check also protects the r - 1 and vector accesses below, which have no range test of
    // their own.
    if (ARoot < 0 || ARoot >= RootCount())
        return 0;
    const auto r = static_cast<std::size_t>(ARoot);
    switch (TableState) {
    case TTableState::tsFile: return FragmentChildren[r];
    case TTableState::tsFAT:
    case TTableState::tsExFAT:
        // Data area and root directory have no children; their root rows carry the sector
        // themselves.
        return ARoot == 0 ? static_cast<std::int64_t>(BootSectors.size())
                          : ARoot == 1 ? static_cast<std::int64_t>(FAT.size()) : 0;
    case TTableState::tsNTFS:
        return ARoot == 0 ? static_cast<std::int64_t>(BootSectors.size())
                          : static_cast<std::int64_t>(MFT[r - 1].size());
    case TTableState::tsReFS: return static_cast<std::int64_t>(ReFSGroups[r].Records.size());
    // A volume's numbers are its own: the rows stop at the file rows' cap.
    case TTableState::tsReiserFS: return ARoot == 3 ? std::min(ReiserFSBitmapCount, MaxFileStructureRows) : 0;
    case TTableState::tsXFS:
        return std::min<std::int64_t>(ARoot == 5 ? FDrive->XFSInfo.JournalSize : FDrive->XFSInfo.AGCount,
                                      MaxFileStructureRows);
    case TTableState::tsUFS: return std::min<std::int64_t>(FDrive->UFSInfo.TotalGroups, MaxFileStructureRows);
    // Matches the four-entry arrays in AppleExtText and AppleExtGoTo, which the child number
    // indexes directly.
    case TTableState::tsAPFS: return 4;
    case TTableState::tsHFS:
        return ARoot == 0 ? static_cast<std::int64_t>(HFSStructure.VolumeHeaders.size())
                          : static_cast<std::int64_t>(HFSStructure.SystemFiles.size());
    case TTableState::tsExtX: {
        const std::int64_t groups = static_cast<std::int64_t>(ExtXStructure.Groups.size());
        // Groups and data have a row per group, superblocks and descriptors a row per group with a
        // superblock copy, and bitmaps and inodes a row per flexible group.
        const std::int64_t n = ARoot == 0 || ARoot == 6 ? groups
                               : ARoot <= 2            ? static_cast<std::int64_t>(ExtXStructure.SuperBlockGroups.size())
                                                       : ExtXFlexRows;
        return std::min(n, MaxFileStructureRows);
    }
    default: return 0;
    }
}

std::int64_t THexViewerStructure::ReiserFSBitmapBlock(const TReiserFSInfo& AInfo, std::int64_t AIndex)
{
    if (AInfo.BlockSize == 0 || AIndex < 0)
        return -1;
    // The first bitmap follows the superblock at 64 KiB; each later one opens the span it
    // describes. With 4096-byte blocks, index 0 gives block 17 and index 1 gives block 32768. The
    // -1 above is refused by BlockToSector.
    return AIndex == 0 ? 65536 / AInfo.BlockSize + 1 : AIndex * AInfo.BlockSize * 8;
}

bool THexViewerStructure::XFSBlockNumberToSectorNumber(const TDriveInfo& ADrive, std::int64_t ABlock,
                                                       std::int64_t& ASector)
{
    const TXFSInfo& x = ADrive.XFSInfo;
    const int log = x.BlockRelativePart;
    if (ABlock < 0 || log <= 0 || log > 31 || x.AGSize == 0 || ADrive.BytesPerSector <= 0)
        return false;
    // The number holds the allocation group in its high bits and the block within the group in the
    // low ones. With 16 low bits, a group size of 50000 and 4096-byte blocks, block 65546 is group
    // 1, block 10: linear block 50010, or sector 400080 at 512 bytes.
    const std::int64_t ag = ABlock >> log;
    const std::int64_t inAg = ABlock & ((std::int64_t{1} << log) - 1);
    if (ag >= x.AGCount || inAg >= x.AGSize)
        return false;
    // The 128-bit product can't overflow before the range check.
    const __int128 s = (static_cast<__int128>(ag) * x.AGSize + inAg) * x.BlockSize / ADrive.BytesPerSector;
    if (s > INT64_MAX)
        return false;
    ASector = static_cast<std::int64_t>(s);
    return true;
}

THexViewerStructure::TUFSStructureGroup THexViewerStructure::UFSGroup(const TUFSInfo& AInfo, std::int64_t AGroup)
{
    TUFSStructureGroup g;
    // The group's base, then (UFS1) its start moved on by the cycle's step.
    g.Offset = static_cast<std::int64_t>(AInfo.BlocksPerGroup) * AGroup;
    // A cycle of 0 becomes 1, which avoids a division by zero and makes the shift 0. With 1000
    // blocks per group, a delta of 8 and a cycle of 16, group 17 has its base at 17000 and its
    // start at 17008, from which the three offsets count.
    const std::int64_t cycle = std::max<std::int64_t>(AInfo.BaseOffsetCycle, 1);
    const std::int64_t start = g.Offset + static_cast<std::int64_t>(AInfo.BaseOffsetDelta) * (AGroup % cycle);
    g.SuperBlock = start + AInfo.OffsetSuperblock;
    g.DescriptorGroup = start + AInfo.OffsetGroupDescriptor;
    g.Inodes = start + AInfo.OffsetInodes;
    return g;
}

std::vector<std::uint32_t> THexViewerStructure::CollectSuperBlockGroups(const std::vector<TExtXGroup>& AGroups)
{
    // The result is ascending, and its index is the child number in the superblock and descriptor
    // rows.
    std::vector<std::uint32_t> r;
    for (std::size_t g = 0; g < AGroups.size() && g <= UINT32_MAX; ++g)
        if (AGroups[g].HasSuperBlockCopy)
            r.push_back(static_cast<std::uint32_t>(g));
    return r;
}

std::string THexViewerStructure::HFSSystemFileName(std::int64_t AID)
{
    // These are HFS+ file IDs, apart from the separate journal entry. An ID without a case gives
    // an empty name, while its row still shows the block.
    switch (AID) {
    case 3: return "Extents";
    case 4: return "Catalog";
    case 6: return "Allocation";
    case 7: return "Startup";
    case 8: return "Attributes";
    case 17: return "Journal";
    default: return {};
    }
}

bool THexViewerStructure::ExtXBlock(int ARoot, std::int64_t AChild, std::int64_t& ABlock) const
{
    if (AChild < 0 || FDrive == nullptr)
        return false;
    const TExtXStructure& x = ExtXStructure;
    const std::int64_t bpg = FDrive->ExtXInfo.BlocksPerGroup;
    // Groups count from the first data block: block 1 with 1024-byte
    // blocks, where the superblock fills block 1, else block 0.
    const std::int64_t first = TExtX::GetMainGroupDescriptorsLocation(FDrive) - 1;
    // Turns a group number outside the loaded list into a null pointer, which the cases report as
    // false.
    const auto group = [&](std::int64_t AIndex) -> const TExtXGroup* {
        return AIndex >= 0 && AIndex < static_cast<std::int64_t>(x.Groups.size()) ? &x.Groups[std::size_t(AIndex)]
                                                                                : nullptr;
    };
    switch (ARoot) {
    case 0:
        // ABlock is written before the group is tested, so callers may use it only when the result
        // is true.
        ABlock = first + AChild * bpg;
        return group(AChild) != nullptr;
    case 1:
    case 2: {
        if (AChild >= static_cast<std::int64_t>(x.SuperBlockGroups.size()))
            return false;
        // The child number counts superblock copies, not groups, and has to be mapped to its group
        // first. With 1024-byte blocks, first is 1; at 8192 blocks per group, group 1 has its
        // superblock in block 8193 and its descriptors in 8194.
        const std::int64_t g = x.SuperBlockGroups[std::size_t(AChild)];
        // Child 0 is the main superblock, reported as block 0. AppleExtText and AppleExtGoTo treat
        // this row specially, because its place is a byte offset and not a block start.
        if (ARoot == 1)
            ABlock = AChild == 0 ? 0 : first + g * bpg;
        else
            ABlock = AChild == 0 ? TExtX::GetMainGroupDescriptorsLocation(FDrive) : first + g * bpg + 1;
        return true;
    }
    case 3:
    case 4:
    case 5: {
        // A flexible group's row shows the locations stored with its first group: at 16 groups
        // each, row 2 reads group 32.
        const TExtXGroup* grp = group(AChild * std::max<std::int64_t>(FDrive->ExtXInfo.FlexibleBlockGroupsSize, 1));
        if (!grp)
            return false;
        ABlock = ARoot == 3 ? grp->BlockBitmapLocation : ARoot == 4 ? grp->InodeBitmapLocation : grp->InodesLocation;
        return true;
    }
    case 6: {
        const TExtXGroup* grp = group(AChild);
        if (!grp)
            return false;
        ABlock = grp->DataLocation;
        return true;
    }
    default:
        return false;
    }
}

std::string THexViewerStructure::AppleExtText(int ARoot, std::int64_t AChild, int AColumn) const
{
    const auto block = [](std::int64_t ABlock) { return "Block " + FormatNumber(ABlock); };
    switch (TableState) {
    case TTableState::tsAPFS: {
        // The root rows come first, since the arrays further down must not be indexed with a
        // negative child.
        if (AChild < 0) {
            if (ARoot == 0)
                return AColumn == 0 ? "Container" : std::string();
            return AColumn == 0 ? "Volume " + std::to_string(ARoot - 1)
                                : APFStructure.Volumes[std::size_t(ARoot - 1)].VolumeName;
        }
        // The labels must stay in the order of the block arrays below and of those in
        // AppleExtGoTo, or a row would name one structure and jump to another.
        static const char* const container[] = {"Superblock", "Object map", "Checkpoint desc.", "Checkpoint data"};
        static const char* const volume[] = {"Superblock", "Object map", "Extents", "Snapshots"};
        if (AColumn == 0)
            return ARoot == 0 ? container[AChild] : volume[AChild];
        const TAPFSContainerStructure& c = APFStructure.Container;
        if (ARoot == 0) {
            const std::int64_t b[] = {c.Superblock, c.ObjectMap, c.CheckpointDescriptor, c.CheckpointData};
            // A negative block marks a structure with no known place; the cell stays blank and
            // AppleExtGoTo refuses the jump.
            return b[AChild] < 0 ? std::string() : block(b[AChild]);
        }
        const TAPFSVolumeStructure& v = APFStructure.Volumes[std::size_t(ARoot - 1)];
        const std::int64_t b[] = {v.Superblock, v.ObjectMap, v.ExtentTree, v.SnapshotTree};
        return b[AChild] < 0 ? std::string() : block(b[AChild]);
    }
    case TTableState::tsHFS: {
        if (AChild < 0)
            return AColumn == 0 ? (ARoot == 0 ? "Boot sector" : "System files") : std::string();
        // Volume headers are held as sectors and system files as allocation blocks, hence the
        // different units in the two groups.
        if (ARoot == 0)
            return AColumn == 0 ? (AChild == 0 ? "Main" : "Copy")
                                : "Sector " + FormatNumber(HFSStructure.VolumeHeaders[std::size_t(AChild)]);
        const THFSSystemFileOffset& f = HFSStructure.SystemFiles[std::size_t(AChild)];
        return AColumn == 0 ? HFSSystemFileName(f.ID) : block(f.Block);
    }
    case TTableState::tsExtX: {
        if (AChild < 0) {
            static const char* const names[] = {"Groups", "Superblocks", "Group descriptors", "Block bitmaps",
                                                "Inode bitmaps", "Inodes", "Data"};
            return AColumn == 0 ? names[ARoot] : std::string();
        }
        std::int64_t b = 0;
        if (!ExtXBlock(ARoot, AChild, b))
            return {};
        if (AColumn == 0) {
            const std::int64_t flex = std::max<std::int64_t>(FDrive->ExtXInfo.FlexibleBlockGroupsSize, 1);
            // Repeats the row-to-group mapping of ExtXBlock; the two must change together, or the
            // label would name a different group than the block shown beside it.
            const std::int64_t g = ARoot == 1 || ARoot == 2 ? ExtXStructure.SuperBlockGroups[std::size_t(AChild)]
                                   : ARoot >= 3 && ARoot <= 5 ? AChild * flex
                                                              : AChild;
            return "Group " + std::to_string(g);
        }
        return ARoot == 1 && AChild == 0 ? "Byte " + FormatNumber(1024) : block(b);
    }
    default:
        return {};
    }
}

bool THexViewerStructure::AppleExtGoTo(int ARoot, std::int64_t AChild, std::int64_t& ASector) const
{
    // Root rows in these three states are headings without a jump target.
    if (AChild < 0 || FDrive == nullptr)
        return false;
    switch (TableState) {
    case TTableState::tsAPFS: {
        const TAPFSContainerStructure& c = APFStructure.Container;
        std::int64_t b = -1;
        if (ARoot == 0) {
            const std::int64_t blocks[] = {c.Superblock, c.ObjectMap, c.CheckpointDescriptor, c.CheckpointData};
            b = blocks[AChild];
        } else {
            const TAPFSVolumeStructure& v = APFStructure.Volumes[std::size_t(ARoot - 1)];
            const std::int64_t blocks[] = {v.Superblock, v.ObjectMap, v.ExtentTree, v.SnapshotTree};
            b = blocks[AChild];
        }
        return BlockToSector(b, FDrive->APFSInfo.BlockSize, ASector);
    }
    case TTableState::tsHFS:
        if (ARoot == 0) {
            // Already a sector, so it bypasses the block conversion used for the system files.
            ASector = HFSStructure.VolumeHeaders[std::size_t(AChild)];
            return ASector >= 0;
        }
        return BlockToSector(HFSStructure.SystemFiles[std::size_t(AChild)].Block, FDrive->HFSInfo.BlockSize, ASector);
    // For the first superblock, 512-byte sectors give sector 2; with 4096-byte sectors the added
    // part is 0, the sector that contains it.
    case TTableState::tsExtX: {
        std::int64_t b = 0;
        if (!ExtXBlock(ARoot, AChild, b) || !BlockToSector(b, FDrive->ExtXInfo.BlockSize, ASector))
            return false;
        // The first superblock lies 1,024 bytes into the volume.
        if (ARoot == 1 && AChild == 0)
            ASector += 1024 / std::max(FDrive->BytesPerSector, 1);
        return true;
    }
    default:
        return false;
    }
}

bool THexViewerStructure::BlockToSector(std::int64_t ABlock, std::int64_t ABlockSize, std::int64_t& ASector) const
{
    // Negative blocks are refused here, so callers can pass -1 for an unknown place without
    // testing it.
    if (FDrive == nullptr || ABlock < 0 || ABlockSize <= 0)
        return false;
    // Block 5 of 4096 bytes is sector 40 at 512 bytes. A block that begins inside a larger sector
    // gives the sector holding its first byte. The product is 128-bit, and a result above 64 bits
    // is refused below.
    const __int128 s = static_cast<__int128>(ABlock) * ABlockSize / std::max(FDrive->BytesPerSector, 1);
    if (s > INT64_MAX)
        return false;
    ASector = static_cast<std::int64_t>(s);
    return true;
}

std::string THexViewerStructure::UnixText(int ARoot, std::int64_t AChild, int AColumn) const
{
    // Text reaches this only with a visible tree, which Build shows only after storing a drive
    // that isn't null.
    const TDriveInfo& d = *FDrive;
    const auto number = [](std::int64_t v) { return FormatNumber(v); };
    switch (TableState) {
    case TTableState::tsReiserFS: {
        const TReiserFSInfo& ri = d.ReiserFSInfo;
        if (AChild < 0) {
            static const char* const names[] = {"Boot sector", "Superblock", "Journal", "Block bitmaps"};
            if (AColumn == 0)
                return names[ARoot];
            // The ReiserFS superblock lies at 64 KiB, block 16 with 4096-byte blocks. The division
            // relies on the zero test in FillReiserFSStructure.
            const std::int64_t block = ARoot == 0 ? 0 : ARoot == 1 ? 65536 / ri.BlockSize : ri.JournalBlock;
            return ARoot == 3 ? std::string() : "Block " + std::to_string(block);
        }
        return AColumn == 0 ? "Bitmap " + std::to_string(AChild)
                            : "Block " + number(ReiserFSBitmapBlock(ri, AChild));
    }
    case TTableState::tsXFS: {
        const TXFSInfo& xi = d.XFSInfo;
        if (AChild < 0) {
            static const char* const names[] = {"Groups", "Superblocks", "Free space", "Inodes", "Free list", "Journal"};
            return AColumn == 0 ? names[ARoot] : std::string();
        }
        if (ARoot == 5) {
            if (AColumn == 0)
                return "Block " + number(AChild);
            std::int64_t s = 0;
            return XFSBlockNumberToSectorNumber(d, xi.JournalBlock + AChild, s) ? "Sector " + number(s) : std::string();
        }
        if (AColumn == 0)
            return "Group " + number(AChild);
        if (ARoot == 0)
            return "Block " + number(AChild * static_cast<std::int64_t>(xi.AGSize));
        std::int64_t s = 0;
        return UnixGoTo(ARoot, AChild, s) ? "Sector " + number(s) : std::string();
    }
    case TTableState::tsUFS: {
        if (AChild < 0) {
            static const char* const names[] = {"Groups", "Superblocks", "Group descriptors", "Inodes"};
            return AColumn == 0 ? names[ARoot] : std::string();
        }
        if (AColumn == 0)
            return "Group " + number(AChild);
        const TUFSStructureGroup g = UFSGroup(d.UFSInfo, AChild);
        // Ordered like the root names above and the array in UnixGoTo, so ARoot picks the matching
        // position.
        const std::int64_t blocks[] = {g.Offset, g.SuperBlock, g.DescriptorGroup, g.Inodes};
        return "Block " + number(blocks[ARoot]);
    }
    default:
        return {};
    }
}

bool THexViewerStructure::UnixGoTo(int ARoot, std::int64_t AChild, std::int64_t& ASector) const
{
    const TDriveInfo& d = *FDrive;
    switch (TableState) {
    case TTableState::tsReiserFS: {
        const TReiserFSInfo& ri = d.ReiserFSInfo;
        std::int64_t block = 0;
        // ReiserFS root rows can be jumped to as well. The bitmap heading leads to the first
        // bitmap, or to -1 and so a refusal when there is none.
        if (AChild >= 0)
            block = ReiserFSBitmapBlock(ri, AChild);
        else if (ARoot == 3)
            block = ReiserFSBitmapCount > 0 ? ReiserFSBitmapBlock(ri, 0) : -1;
        else
            block = ARoot == 0 ? 0 : ARoot == 1 ? 65536 / ri.BlockSize : ri.JournalBlock;
        return BlockToSector(block, ri.BlockSize, ASector);
    }
    case TTableState::tsXFS: {
        if (AChild < 0)
            return false;
        const TXFSInfo& xi = d.XFSInfo;
        if (ARoot == 5)
            return XFSBlockNumberToSectorNumber(d, xi.JournalBlock + AChild, ASector);
        std::int64_t start = 0;
        if (!BlockToSector(AChild * static_cast<std::int64_t>(xi.AGSize), xi.BlockSize, start))
            return false;
        // The AGF, AGI and AGFL: one, two and three XFS sectors on.
        const std::int64_t step = std::max<std::int64_t>(XFSSectorSize / std::max(d.BytesPerSector, 1), 1);
        ASector = start + (ARoot >= 2 ? (ARoot - 1) * step : 0);
        return true;
    }
    case TTableState::tsUFS: {
        // The UFS headings have no place of their own; a jump needs a group.
        if (AChild < 0)
            return false;
        const TUFSStructureGroup g = UFSGroup(d.UFSInfo, AChild);
        const std::int64_t blocks[] = {g.Offset, g.SuperBlock, g.DescriptorGroup, g.Inodes};
        return BlockToSector(blocks[ARoot], d.UFSInfo.BlockSize, ASector);
    }
    default:
        return false;
    }
}

bool THexViewerStructure::IsTruncationRow(int ARoot, std::int64_t AChild) const
{
    if (TableState != TTableState::tsFile || ARoot < 0 || ARoot >= RootCount())
        return false;
    const auto r = static_cast<std::size_t>(ARoot);
    // The last row of a shortened fragment is a notice, not a sector: 100 sectors limited to 11
    // rows show sectors 0 to 9 and then the notice.
    return AChild >= 0 && AChild == FragmentChildren[r] - 1 && FileFragments[r].SectorCount > FragmentChildren[r];
}

bool THexViewerStructure::IsDeletedRecord(int ARoot, std::int64_t AChild) const
{
    // ChildCount gives 0 for a root out of range, so this one test covers both indexes used below.
    if (TableState != TTableState::tsReFS || AChild < 0 || AChild >= ChildCount(ARoot))
        return false;
    return ReFSGroups[static_cast<std::size_t>(ARoot)].Records[static_cast<std::size_t>(AChild)].Deleted;
}

std::string THexViewerStructure::Text(int ARoot, std::int64_t AChild, int AColumn) const
{
    // A negative child passes on purpose, as it asks for the root row's text.
    if (ARoot < 0 || ARoot >= RootCount() || AChild >= ChildCount(ARoot))
        return {};
    const auto r = static_cast<std::size_t>(ARoot);
    // A root row's -1 becomes 0; cast directly it would wrap to a huge index.
    const auto c = static_cast<std::size_t>(std::max<std::int64_t>(AChild, 0));
    switch (TableState) {
    case TTableState::tsPhysical:
        return AColumn == 0 && AChild < 0 ? Volumes[r]->Caption : std::string();
    case TTableState::tsFile:
        if (AChild < 0)
            return AColumn == 0 ? "Fragment " + std::to_string(ARoot)
                                : "[" + std::to_string(FileFragments[r].SectorCount) + " sectors]";
        // Tested before the sector text, so the notice takes the place of the last row's number
        // and sector.
        if (IsTruncationRow(ARoot, AChild))
            return AColumn == 0 ? std::string() : "[Truncated]";
        if (AColumn == 0)
            return std::to_string(AChild);
        // A first drive sector of -1 marks a run without storage on the drive, so adding the child
        // number to it would show a false sector.
        return FileFragments[r].FirstSectorInDrive == -1 ? "[Sparse]"
                                                         : Sector(FileFragments[r].FirstSectorInDrive + AChild);
    case TTableState::tsFAT:
    case TTableState::tsExFAT:
        if (AChild < 0) {
            static const char* const fat[] = {"Boot sector", "FAT table", "Data area", "Root directory"};
            // exFAT shares the FAT names except for root 2.
            if (AColumn == 0)
                return ARoot == 2 && TableState == TTableState::tsExFAT ? "Allocation Bitmap" : fat[ARoot];
            return ARoot == 2 ? Sector(DataArea) : ARoot == 3 ? Sector(RootDir) : std::string();
        }
        if (ARoot == 0)
            return AColumn == 0 ? (AChild == 0 ? "Main" : "Copy") : Sector(BootSectors[c]);
        return AColumn == 0 ? "FAT " + std::to_string(AChild) : Sector(FAT[c]);
    case TTableState::tsNTFS:
        if (AChild < 0) {
            if (AColumn == 0)
                return ARoot == 0 ? "Boot sector" : "MFT";
            // Fragment numbers appear only when the MFT is split into several runs; a single run
            // needs no number.
            return ARoot > 0 && MFT.size() > 1 ? "[Fragment " + std::to_string(ARoot - 1) + "]" : std::string();
        }
        if (ARoot == 0)
            return AColumn == 0 ? (AChild == 0 ? "Main" : "Copy") : Sector(BootSectors[c]);
        return AColumn == 0 ? std::to_string(AChild) : Sector(MFT[r - 1][c].SectorNumber);
    case TTableState::tsReFS:
        if (AChild < 0)
            return AColumn == 0 ? ReFSGroups[r].Name : std::string();
        if (AColumn == 0)
            return ReFSGroups[r].Records[c].Name;
        // The group decides the unit of its addresses, and GoToSector makes the same distinction
        // when it converts them.
        return (ReFSGroups[r].AddressInSectors ? "Sector " : "Block ") + FormatNumber(ReFSGroups[r].Records[c].Address);
    case TTableState::tsReiserFS:
    case TTableState::tsXFS:
    case TTableState::tsUFS:
        return UnixText(ARoot, AChild, AColumn);
    case TTableState::tsAPFS:
    case TTableState::tsHFS:
    case TTableState::tsExtX:
        return AppleExtText(ARoot, AChild, AColumn);
    default:
        return {};
    }
}

bool THexViewerStructure::GoToSector(int ARoot, std::int64_t AChild, std::int64_t& ASector) const
{
    if (ARoot < 0 || ARoot >= RootCount() || AChild >= ChildCount(ARoot))
        return false;
    const auto r = static_cast<std::size_t>(ARoot);
    const auto c = static_cast<std::size_t>(std::max<std::int64_t>(AChild, 0));
    switch (TableState) {
    case TTableState::tsPhysical:
        // A disk's volumes are root rows without children, so here the root row is the one to jump
        // to.
        if (AChild >= 0)
            return false;
        ASector = Volumes[r]->FirstSector;
        return ASector >= 0;
    case TTableState::tsFile:
        if (AChild < 0)
            return false;
        // Counts within the file, because the view shows the file's data and not the drive. Child
        // 3 of a fragment that begins at file sector 8 leads to 11, while Text shows the sector on
        // the drive.
        ASector = FileFragments[r].FirstSectorInFile + AChild;
        return ASector >= 0;
    case TTableState::tsFAT:
    case TTableState::tsExFAT:
        if (AChild < 0) {
            // Boot sector and FAT headings have several targets, so their children must be chosen;
            // the other two roots have one sector each.
            if (ARoot < 2)
                return false;
            ASector = ARoot == 2 ? DataArea : RootDir;
            return true;
        }
        ASector = ARoot == 0 ? BootSectors[c] : FAT[c];
        return true;
    case TTableState::tsNTFS:
        if (AChild < 0)
            return false;
        ASector = ARoot == 0 ? BootSectors[c] : MFT[r - 1][c].SectorNumber;
        return ASector >= 0;
    case TTableState::tsReFS:
        if (AChild < 0 || FDrive == nullptr)
            return false;
        // Addresses not given in sectors are multiplied by the sectors per cluster: address 10 at
        // 8 per cluster gives sector 80. A count of 0 is taken as 1.
        ASector = ReFSGroups[r].Records[c].Address *
                  (ReFSGroups[r].AddressInSectors ? 1 : std::max(FDrive->ReFSInfo.SectorsPerCluster, 1));
        return ASector >= 0;
    case TTableState::tsReiserFS:
    case TTableState::tsXFS:
    case TTableState::tsUFS:
        return FDrive != nullptr && UnixGoTo(ARoot, AChild, ASector);
    case TTableState::tsAPFS:
    case TTableState::tsHFS:
    case TTableState::tsExtX:
        return AppleExtGoTo(ARoot, AChild, ASector);
    default:
        return false;
    }
}

std::vector<std::string> THexViewerStructure::VolumeLines(int ARoot) const
{
    // Volumes exist as roots only in the physical state, and the size and type come from Drives,
    // so without either there are no lines.
    if (TableState != TTableState::tsPhysical || ARoot < 0 || ARoot >= RootCount() || !Drives)
        return {};
    PDriveInfo v = Volumes[static_cast<std::size_t>(ARoot)];
    const std::string size = FormatSize(Drives->GetSize(v, false));
    const std::string fs = TDrives::GetSystemNameBySystem(v, false);
    // Gives caption, size, drive type and first sector, in that order. The file system's name
    // follows the size in brackets, and an empty name leaves the brackets out.
    return {v->Caption, fs.empty() ? size : size + " [" + fs + "]", Drives->GetDriveTypeCaption(v),
            Pattern(Lang(Lang_s_Goto[8], "Sector: %s"), FormatNumber(v->FirstSector))};
}
