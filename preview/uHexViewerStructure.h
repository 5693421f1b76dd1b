// The hex viewer's structure panel, engine side: what lies where on the
// data shown, as a two-level list of rows. A disk's volumes; a file's
// fragments and their sectors; the areas of every volume kind. Rows are
// computed when asked (a file's rows can number millions), each with its two texts and the sector the view moves to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyserTable.h"
#include "core/e_uFileInfo.h"
#include "fs/unix/e_uAPFS.h"
#include "fs/unix/e_uHFS.h"
#include "preview/uHexViewerData.h"

enum class TTableState {
    tsUnknown, tsPhysical, tsFAT, tsExFAT, tsNTFS, tsReFS, tsAPFS, tsHFS, tsExtX, tsReiserFS, tsXFS, tsUFS, tsFile
};
std::string TableStateName(TTableState AState);

struct TMFTRecord {
    std::int64_t MFTNumber = 0;
    std::int64_t SectorNumber = 0;
};
using TMFTRecords = std::vector<TMFTRecord>;

// An ext volume's block groups and, ascending, the ones that hold a
// superblock copy.
struct TExtXStructure {
    std::vector<std::uint32_t> SuperBlockGroups;
    TExtXGroups Groups;
};

// The cap on a file's rows, fragments and sectors together.
constexpr std::int64_t MaxFileStructureRows = 10485760;

class THexViewerStructure {
public:
    // Builds the rows for what AInfo shows (PhysicalVolumes is filled from
    // the drive list for a disk when empty).
    void Build(THexViewerInfo& AInfo);

    TTableState TableState = TTableState::tsUnknown;
    std::string Caption;       // the panel's caption
    bool TreeVisible = false;  // rows to show

    int RootCount() const;
    std::int64_t ChildCount(int ARoot) const;
    // Column 0 or 1 of a root (AChild -1) or a child row.
    std::string Text(int ARoot, std::int64_t AChild, int AColumn) const;
    // The sector of the data the row moves the view to; false for none.
    bool GoToSector(int ARoot, std::int64_t AChild, std::int64_t& ASector) const;
    bool IsTruncationRow(int ARoot, std::int64_t AChild) const;
    bool IsDeletedRecord(int ARoot, std::int64_t AChild) const;
    // A disk's volume row: caption, then "size [file system]", the drive
    // type and the first sector.
    std::vector<std::string> VolumeLines(int ARoot) const;

    // The structures, for tests.
    std::vector<std::int64_t> BootSectors, FAT;
    std::int64_t DataArea = 0, RootDir = 0;
    std::vector<TMFTRecords> MFT;
    TStructureMap ReFSGroups;
    TFileFragments FileFragments;
    std::vector<std::int64_t> FragmentChildren;  // child rows per fragment
    std::vector<PDriveInfo> Volumes;
    // ReiserFS: the number of bitmap blocks. XFS: its own sector size
    // (sb_sectsize; the AGF, AGI and AGFL lie one, two and three of them
    // after a group's start), the drive's when unreadable.
    std::int64_t ReiserFSBitmapCount = 0;
    std::int64_t XFSSectorSize = 0;
    TAPFSStructure APFStructure;
    THFSStructure HFSStructure;
    TExtXStructure ExtXStructure;
    // ext: the groups of one flexible group's bitmaps and inode tables.
    std::int64_t ExtXFlexRows = 0;

    // The indexes of the groups that hold a superblock copy.
    static std::vector<std::uint32_t> CollectSuperBlockGroups(const std::vector<TExtXGroup>& AGroups);
    // An HFS+ special file's name by its catalog node ID; empty for others.
    static std::string HFSSystemFileName(std::int64_t AID);

    // ReiserFS's bitmap block j: the block after the superblock, then one
    // per BlockSize x 8 blocks.
    static std::int64_t ReiserFSBitmapBlock(const TReiserFSInfo& AInfo, std::int64_t AIndex);
    // An XFS block number (AG number above agblklog bits, then the block in
    // the AG) as a sector of the volume; false outside the AGs.
    static bool XFSBlockNumberToSectorNumber(const TDriveInfo& ADrive, std::int64_t ABlock, std::int64_t& ASector);

    // Groups an NTFS volume's record sectors into runs of records that lie
    // one after another (by byte position, so records smaller than a
    // sector share it).
    static std::vector<TMFTRecords> GroupMFTRuns(const std::vector<std::int64_t>& ASectors, std::int32_t ARecordSize,
                                                 std::int32_t ABytesPerSector);
    // Child rows per fragment under the total cap.
    static std::vector<std::int64_t> LimitFragmentRows(const TFileFragments& AFragments);
    // FAT32's backup boot sector: the boot sector's field when it lies in
    // the reserved area, else 6.
    static std::int64_t FAT32BackupBootSector(const TFATInfo& AInfo);

private:
    PDriveInfo FDrive = nullptr;
    // block x ABlockSize div BytesPerSector; false on overflow.
    bool BlockToSector(std::int64_t ABlock, std::int64_t ABlockSize, std::int64_t& ASector) const;
    std::string UnixText(int ARoot, std::int64_t AChild, int AColumn) const;
    bool UnixGoTo(int ARoot, std::int64_t AChild, std::int64_t& ASector) const;
    // Each Unix and Apple kind's records; false when the volume's facts
    // give no rows.
    bool FillReiserFSStructure(const TDriveInfo& ADrive);
    bool FillXFSStructure(TDriveInfo& ADrive);
    bool FillAPFSStructure(const TDriveInfo& ADrive);
    bool FillHFSStructure(const TDriveInfo& ADrive);
    bool FillExtXStructure(const TDriveInfo& ADrive);
    std::string AppleExtText(int ARoot, std::int64_t AChild, int AColumn) const;
    bool AppleExtGoTo(int ARoot, std::int64_t AChild, std::int64_t& ASector) const;
    // ext: the block a row stands for; false for none.
    bool ExtXBlock(int ARoot, std::int64_t AChild, std::int64_t& ABlock) const;
};
