/*
 * Turns the font metrics and the horizontal scroll offset into pixel positions for one hex dump
 * row, and turns points back into rows and cells. CellX places a cell and CellBand widens it,
 * while ColumnAtX undoes the same spacing of three digit widths per cell with one more at the
 * middle.
 */
#include "preview/ATBinHexLayout.h"

#include <algorithm>
#include <cmath>

int TATBinHexLayout::VisibleRows(int AHeight) const
{
    if (FontHeight <= 0)
        return 0;
    return std::clamp((AHeight - 2) / FontHeight, 0, 200);
}

int TATBinHexLayout::RowAtY(int AY) const
{
    if (FontHeight <= 0)
        return 0;
    // Floor division, so a point above the top is row -1.
    return AY >= 0 ? AY / FontHeight : -((-AY + FontHeight - 1) / FontHeight);
}

int TATBinHexLayout::CellX(int ACell) const
{
    int x = DataLeft + (OffsetDigits + 2 + 3 * ACell) * DigitWidth - HViewPos;
    if (ACell >= BytesPerRow / 2)
        x += DigitWidth;
    return x;
}

void TATBinHexLayout::CellBand(int ACell, int& ALeft, int& ARight) const
{
    const int x = CellX(ACell);
    const int half = std::max(1, BytesPerRow / 2);
    ALeft = ACell % half == 0 ? x : x - DigitWidth / 2;
    ARight = (ACell + 1) % half == 0 ? x + 2 * DigitWidth : x + (5 * DigitWidth) / 2;
}

int TATBinHexLayout::ContentRight(int ACharWidth) const
{
    return DataLeft + (OffsetDigits + 3 * BytesPerRow + 4) * DigitWidth + BytesPerRow * ACharWidth;
}

int TATBinHexLayout::ColumnAtX(int AX) const
{
    const int hexStart = DataLeft + static_cast<int>(std::trunc((OffsetDigits + 1.5) * DigitWidth)) - HViewPos;
    const int hexEnd = HexEnd();
    if (AX < hexStart || DigitWidth <= 0)
        return 0;
    if (AX > hexEnd)
        return BytesPerRow - 1;
    const int c = (AX - hexStart) / (3 * DigitWidth);
    // With the defaults, x 270 gives 192 / 24 = 8, past the middle; taking off the gap gives 184 /
    // 24 = 7.
    if (c < BytesPerRow / 2)
        return c;
    return std::min((AX - hexStart - DigitWidth) / (3 * DigitWidth), BytesPerRow - 1);
}

std::int64_t TATBinHexLayout::RowPos(std::int64_t AViewPos, int ARow) const
{
    return AViewPos + static_cast<std::int64_t>(ARow) * BytesPerRow;
}

bool TATBinHexLayout::IsSectorLineRow(std::int64_t AViewPos, int ARow, int ALinesPerSector) const
{
    if (ALinesPerSector <= 0 || BytesPerRow <= 0)
        return false;
    // The + 1 puts the line under a sector's last row: with 32 rows per sector and the view at 0,
    // row 31 gives 32 % 32 = 0.
    return (AViewPos / BytesPerRow + ARow + 1) % ALinesPerSector == 0;
}
