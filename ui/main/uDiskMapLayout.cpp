/*
 * Computes the layout of a disk's row as plain data: the order of its volumes, the lines they fall
 * on, pixel widths, arrow-key moves, colours and the legend. Volumes go through InsertDiskMapItem
 * first, because BuildDiskMapLines looks only at where a line's last volume ends and so needs them
 * in sector order. The lines leave it with shares of 0, which ComputeDiskMapShares has to fill
 * before DiskMapColumnWidths can divide the width. Colours and legend read one family table, so a
 * cell and its legend entry agree.
 */
#include "ui/main/uDiskMapLayout.h"

#include <algorithm>
#include <cmath>
#include <map>

void InsertDiskMapItem(std::vector<TDiskMapItem>& AItems, const TDiskMapItem& AItem)
{
    std::size_t at = AItems.size();
    // With starts 0, 100 and 200 on one device, a volume starting at 150 goes in at index 2. The
    // strict comparison puts a volume with an equal start after the one already there, and an item
    // of another device stops the walk.
    while (at > 0 && AItems[at - 1].StartingSector > AItem.StartingSector && AItems[at - 1].Device == AItem.Device)
        --at;
    AItems.insert(AItems.begin() + static_cast<std::ptrdiff_t>(at), AItem);
}

std::vector<TDiskMapLine> BuildDiskMapLines(std::int32_t ADiskNumber, const std::vector<TDiskMapItem>& AItems)
{
    std::vector<TDiskMapLine> lines;
    std::vector<std::int64_t> lineEnds;  // where the last volume of each line ends
    for (const TDiskMapItem& item : AItems) {
        std::size_t line = 0;
        while (line < lines.size() && lineEnds[line] > item.StartingSector)
            ++line;
        if (line == lines.size()) {
            lines.push_back({{TDiskMapCell{0, ADiskNumber}}});
            // Grows together with lines, so one index serves both.
            lineEnds.push_back(0);
        }
        lines[line].Cells.push_back({0, item.aDriveNumber});
        // Signed 64-bit as the sectors are; a hostile count cannot wrap.
        const std::int64_t end = item.SectorsCount > INT64_MAX - item.StartingSector
                                     ? INT64_MAX
                                     : item.StartingSector + item.SectorsCount;
        lineEnds[line] = end;
    }
    if (lines.empty())
        lines.push_back({{TDiskMapCell{0, ADiskNumber}}});
    return lines;
}

std::vector<int> DiskMapColumnWidths(const TDiskMapLine& ALine, int AGridWidth)
{
    const int grid = std::max(0, AGridWidth);
    std::vector<int> widths;
    if (ALine.Cells.size() <= 1) {
        widths.push_back(grid);
        return widths;
    }
    const int disk = std::min(DiskMapDiskCellWidth, grid);
    widths.push_back(disk);
    const int area = std::max(0, grid - DiskMapDiskCellWidth);
    int used = disk;
    for (std::size_t i = 1; i + 1 < ALine.Cells.size(); ++i) {
        // With a grid of 1001 and shares 0.5, 0.25 and 0.25 the area is 841: the widths are 160,
        // 420, 210, and the last cell takes 211, the rounding loss included. The upper bound keeps
        // used within the grid, so it cannot fall below 0.
        const int w = std::clamp(static_cast<int>(std::trunc(area * ALine.Cells[i].rSize)), 0, grid - used);
        widths.push_back(w);
        used += w;
    }
    widths.push_back(std::max(0, grid - used));
    return widths;
}

TDiskMapMove DiskMapArrow(TDiskMapKey AKey, int ALine, int AColumn, const std::vector<int>& AColumnCounts)
{
    TDiskMapMove move;
    const int lines = static_cast<int>(AColumnCounts.size());
    if (ALine < 0 || ALine >= lines)
        return move;
    const auto select = [&move](int ALineTo, int AColumnTo) {
        move.Kind = TDiskMapMove::mkSelect;
        move.Line = ALineTo;
        move.Column = AColumnTo;
        return move;
    };
    const auto nextDrive = [&move](bool ADown, bool AFirstCell) {
        move.Kind = TDiskMapMove::mkNextDrive;
        move.Down = ADown;
        move.SelectFirstCell = AFirstCell;
        return move;
    };
    switch (AKey) {
    case TDiskMapKey::dkLeft:
        if (AColumn == 0)
            return move;
        if (AColumn == 1)
            return ALine == 0 ? select(0, 0) : select(ALine - 1, AColumnCounts[ALine - 1] - 1);
        return select(ALine, AColumn - 1);
    case TDiskMapKey::dkRight:
        if (AColumn == 0)
            return AColumnCounts[0] > 1 ? select(0, 1) : move;
        if (AColumn + 1 < AColumnCounts[ALine])
            return select(ALine, AColumn + 1);
        return ALine + 1 < lines && AColumnCounts[ALine + 1] > 1 ? select(ALine + 1, 1) : move;
    case TDiskMapKey::dkUp:
        if (AColumn == 0)
            return nextDrive(false, true);
        // The minimum picks the first volume, or the disk cell when that line has no volume.
        return ALine == 0 ? nextDrive(false, false) : select(ALine - 1, std::min(1, AColumnCounts[ALine - 1] - 1));
    case TDiskMapKey::dkDown:
        if (AColumn == 0)
            return nextDrive(true, true);
        return ALine + 1 >= lines ? nextDrive(true, false) : select(ALine + 1, std::min(1, AColumnCounts[ALine + 1] - 1));
    }
    return move;
}

namespace {

struct TFamily {
    const char* Text;
    std::uint32_t Colour;
    std::vector<TFileSystem> Systems;
};

const std::vector<TFamily>& Families()
{
    using F = TFileSystem;
    // The order here is the legend's order.
    static const std::vector<TFamily> families = {
        {"FAT", 0x579D1C, {F::fsFAT12, F::fsFAT16, F::fsFAT32}},
        {"exFAT", 0xAECF00, {F::fsExFAT}},
        {"NTFS", 0x0083FF, {F::fsNTFS}},
        {"ReFS", 0x63B3FF, {F::fsReFS}},
        {"APFS", 0x305610, {F::fsAPFS}},
        {"HFS+", 0xFF7800, {F::fsHFS}},
        {"Ext2/3/4", 0x7C3CB0, {F::fsExt2, F::fsExt3, F::fsExt4}},
        {"ReiserFS", 0x0014AD, {F::fsReiserFS}},
        {"XFS", 0xFF00FF, {F::fsXFS}},
        {"UFS", 0xFF0000, {F::fsUFS1, F::fsUFS2}},
    };
    return families;
}

constexpr std::uint32_t UnallocatedColour = 0xAAAAAA;

}  // namespace

std::optional<std::uint32_t> DiskMapFileSystemColour(TFileSystem AFileSystem, TReceivedType AReceivedType)
{
    // The family is looked up first, so unallocated space with a known file system gets that
    // system's colour, not grey.
    for (const TFamily& f : Families())
        if (std::find(f.Systems.begin(), f.Systems.end(), AFileSystem) != f.Systems.end())
            return f.Colour;
    if (AReceivedType == TReceivedType::rtByUnallocatedSpace)
        return UnallocatedColour;
    return std::nullopt;
}

std::vector<TDiskMapLegendEntry> DiskMapLegend(const std::vector<TFileSystem>& AFileSystems,
                                               const std::string& AUnallocatedText)
{
    std::vector<TDiskMapLegendEntry> legend;
    for (const TFamily& f : Families())
        if (std::any_of(AFileSystems.begin(), AFileSystems.end(), [&f](TFileSystem s) {
                return std::find(f.Systems.begin(), f.Systems.end(), s) != f.Systems.end();
            }))
            legend.push_back({f.Text, f.Colour});
    legend.push_back({AUnallocatedText, UnallocatedColour});
    return legend;
}
