// The disk map's rules, kept apart from its drawing so that they can be
// checked as tables: the order of a disk's volumes, their lines (volumes that
// overlap go to a further line), each cell's share of the bar, the column
// widths, the arrow keys, the file-system colours and the legend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"

// One volume of a disk as the map places it.
struct TDiskMapItem {
    std::int32_t aDriveNumber = -1;
    std::int64_t StartingSector = 0;
    std::int64_t SectorsCount = 0;
    std::string Device;  // the device or file the volume is read through
};

struct TDiskMapCell {
    double rSize = 0;  // share of the line's volume area, 0..1
    std::int32_t aDriveNumber = -1;
};

// Cell 0 of every line is the disk itself.
struct TDiskMapLine {
    std::vector<TDiskMapCell> Cells;
};

// Height of one line of cells, in pixels; width of the disk cell.
inline constexpr int DiskMapLineHeight = 74;
inline constexpr int DiskMapDiskCellWidth = 160;

// Inserts AItem into AItems: going back from the end, it moves before every
// item that starts after it while that item reads through the same device.
void InsertDiskMapItem(std::vector<TDiskMapItem>& AItems, const TDiskMapItem& AItem);

// The lines of a disk's row: each item goes into the first line whose last
// cell ends at or before the item's first sector, else into a new line. A
// row without items has one line with the disk cell only. Shares are 0.
std::vector<TDiskMapLine> BuildDiskMapLines(std::int32_t ADiskNumber, const std::vector<TDiskMapItem>& AItems);

// Each volume cell gets half its share of the disk and half an equal share,
// scaled so that a line's shares add up to 1. ADiskBytes is the disk's size;
// AVolumeBytes gives a volume's size by its drive number.
template <typename TVolumeBytes>
void ComputeDiskMapShares(std::vector<TDiskMapLine>& ALines, double ADiskBytes, TVolumeBytes AVolumeBytes)
{
    for (TDiskMapLine& line : ALines) {
        if (line.Cells.size() < 2)
            continue;
        const double n = double(line.Cells.size() - 1);
        double sum = 0;
        for (std::size_t i = 1; i < line.Cells.size(); ++i) {
            const double w = ADiskBytes > 0 ? (double(AVolumeBytes(line.Cells[i].aDriveNumber)) / ADiskBytes + 1.0 / n) / 2
                                            : 0.5 / n;
            line.Cells[i].rSize = w;
            sum += w;
        }
        if (sum > 0)
            for (std::size_t i = 1; i < line.Cells.size(); ++i)
                line.Cells[i].rSize /= sum;
    }
}

// Column widths of a line in a grid AGridWidth pixels wide: the disk cell
// 160 (the whole width when alone), the volume cells by their shares, the
// last taking what remains. No width is ever negative.
std::vector<int> DiskMapColumnWidths(const TDiskMapLine& ALine, int AGridWidth);

// Where an arrow key leads from column AColumn of line ALine in a row whose
// lines have AColumnCounts columns.
struct TDiskMapMove {
    enum TKind { mkNone, mkSelect, mkNextDrive } Kind = mkNone;
    int Line = 0, Column = 0;                  // mkSelect
    bool Down = false, SelectFirstCell = false;  // mkNextDrive
};
enum class TDiskMapKey { dkLeft, dkRight, dkUp, dkDown };
TDiskMapMove DiskMapArrow(TDiskMapKey AKey, int ALine, int AColumn, const std::vector<int>& AColumnCounts);

// 0xRRGGBB of a file system's triangle; none for an unknown system that
// was not found as unallocated space.
std::optional<std::uint32_t> DiskMapFileSystemColour(TFileSystem AFileSystem, TReceivedType AReceivedType);

// The legend: one entry per family present among AFileSystems, in the
// map's order, then the unallocated entry (AUnallocatedText) always.
struct TDiskMapLegendEntry {
    std::string Text;
    std::uint32_t Colour = 0;
};
std::vector<TDiskMapLegendEntry> DiskMapLegend(const std::vector<TFileSystem>& AFileSystems,
                                               const std::string& AUnallocatedText);
