// Geometry of the hex dump: where the offset column, the hex cells, the
// separator, the character column and the sector lines of each row lie, and
// the reverse mapping from a point to a row and a cell. Pure arithmetic over
// the font's digit width and row height, so it is tested without a window.
#pragma once

#include <cstdint>

class TATBinHexLayout {
public:
    int BytesPerRow = 16;  // W, TextWidthHex
    int DigitWidth = 8;    // d, pixel width of "0"
    int OffsetDigits = 8;  // L, hex digits of the offset column
    int DataLeft = 2;      // left edge of the data (no gutter)
    int FontHeight = 16;   // row height in pixels
    int HViewPos = 0;      // horizontal scroll offset in pixels

    // Rows that fit a page of AHeight pixels: (height - 2) div row height,
    // 0..200.
    int VisibleRows(int AHeight) const;
    int RowTop(int ARow) const { return FontHeight * ARow; }
    // The row under a y; rows below 0 map to negative rows.
    int RowAtY(int AY) const;

    // Offset column background: x 0 to this, not scrolled.
    int OffsetBackRight() const { return (OffsetDigits + 1) * DigitWidth; }
    int OffsetTextX() const { return DataLeft - HViewPos; }
    int HexAreaLeft() const { return DataLeft + (OffsetDigits + 1) * DigitWidth - HViewPos; }
    int HexAreaWidth() const { return (3 * BytesPerRow + 2) * DigitWidth; }
    // Left edge of the two digits of cell j (one digit more after the
    // middle gap).
    int CellX(int ACell) const;
    // The selection band of a selected cell: half a digit either side,
    // closed to the digits at the start and end of each half-row so the
    // bands of neighbouring cells join.
    void CellBand(int ACell, int& ALeft, int& ARight) const;
    int SeparatorX() const { return DataLeft + (OffsetDigits + 3 * BytesPerRow + 3) * DigitWidth - HViewPos; }
    int CharColumnX() const { return DataLeft + (OffsetDigits + 3 * BytesPerRow + 4) * DigitWidth - HViewPos; }
    // Sector lines run from x 0 to this, not scrolled.
    int SectorLineRight() const { return DataLeft + (OffsetDigits + 4 * BytesPerRow + 4) * DigitWidth; }
    // Right end of everything a row draws, before scrolling (for the
    // horizontal range), with character cells of ACharWidth pixels.
    int ContentRight(int ACharWidth) const;

    // Hint geometry: the offset column ends at HintHexStart, the hex area
    // at HexEnd (both scrolled).
    int HintHexStart() const { return DataLeft + (OffsetDigits + 1) * DigitWidth - HViewPos; }
    int HexEnd() const { return DataLeft + (OffsetDigits + 3 * BytesPerRow + 3) * DigitWidth - HViewPos; }
    // The cell column a point's x falls in, clamped to 0..W-1: left of the
    // hex area gives 0, right of it W-1, the middle gap belongs to the left
    // half.
    int ColumnAtX(int AX) const;

    // The first byte of the row drawn ARow rows below the top position.
    std::int64_t RowPos(std::int64_t AViewPos, int ARow) const;
    // Whether the line under row ARow (from the top position) is drawn:
    // the row ends a sector of ALinesPerSector rows.
    bool IsSectorLineRow(std::int64_t AViewPos, int ARow, int ALinesPerSector) const;
};
