// The hex viewer's structure panel, engine side: what lies where on the
// data shown, as a two-level list of rows. A disk's volumes; a file's
// fragments and their sectors; the areas of every volume kind, as its
// analyser row maps them. Rows are computed when asked (a file's rows can
// number millions), each with its two texts and the sector the view moves to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyserTable.h"
#include "core/e_uFileInfo.h"
#include "preview/uHexViewerData.h"

enum class TTableState {
    tsUnknown, tsPhysical, tsFAT, tsExFAT, tsNTFS, tsReFS, tsAPFS, tsHFS, tsExtX, tsReiserFS, tsXFS, tsUFS, tsFile
};
std::string TableStateName(TTableState AState);
// The kind of tree a volume of AFileSystem shows (tsUnknown for none).
TTableState TableStateOf(TFileSystem AFileSystem);


// The cap on a file's rows, fragments and sectors together.
constexpr std::int64_t MaxFileStructureRows = MaxStructureRows;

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

    // The structures, for tests: a volume's map as its analyser row gives
    // it (every kind but ext, whose rows are built here).
    TStructureMap Map;
    TFileFragments FileFragments;
    std::vector<std::int64_t> FragmentChildren;  // child rows per fragment
    std::vector<PDriveInfo> Volumes;
    // Child rows per fragment under the total cap.
    static std::vector<std::int64_t> LimitFragmentRows(const TFileFragments& AFragments);

private:
    PDriveInfo FDrive = nullptr;
};
