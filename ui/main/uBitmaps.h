// Free picture routines the window, the lists, the previews and the dialogs
// share: rotating, fitting a photo into a square, faded shadows, colour
// darkening, the used-space bar of a drive, the list header's sort arrow,
// the splitter line, and drawing wrappers that never throw. None keeps
// state; every routine swallows its errors and leaves its target as drawn
// so far.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>

#include <cstdint>
#include <string>

class QHeaderView;
class QLabel;
class QPainter;
class TImageList;

// Fixed colours of the used-space bar and the splitter line.
inline const QColor UsageBarBorderColor{0xBC, 0xBC, 0xBC};
inline const QColor UsageBarBackColor{0xE6, 0xE6, 0xE6};
inline const QColor UsageBarUsedColor{0x26, 0xA0, 0xDA};
inline const QColor SplitterLineColor{0xF7, 0xF7, 0xF7};
inline const QColor EdgeBackgroundColor{0xFD, 0xFE, 0xFF};
constexpr int UsageBarHeight = 13;

// A rectangle given by its edges, right and bottom exclusive.
inline QRect RectLTRB(int ALeft, int ATop, int ARight, int ABottom)
{
    return QRect(ALeft, ATop, ARight - ALeft, ABottom - ATop);
}

// Rotates ABitmap in place by AAngle degrees (positive = clockwise). With
// AAdjustSize the picture grows to hold the whole rotated picture; without
// it the corners are cut off. Uncovered areas show ABackColor (transparent
// for an invalid colour).
void RotateBitmap(QImage& ABitmap, bool AAdjustSize, const QColor& ABackColor, double AAngle);
void RotateBitmapLeft(QImage& ABitmap);
void RotateBitmapRight(QImage& ABitmap);

// AWidth x AHeight filled completely by AGraphic, scaled with its aspect
// kept and cut centrally.
QImage FitGraphicToBitmap(const QImage& AGraphic, int AWidth, int AHeight);

// Every channel minus Round(APercent x 256 / 100) (half to even), APercent
// clamped to -100..100, channels to 0..255; a negative percent lightens.
QColor DarkenColor(const QColor& AColor, double APercent);

// The shaded backdrop for a picture of APictureSize shown in a control of
// AControlSize: (w + 3) x (h + 3) with faded edges, w x h the picture's
// size shrunk to fit the control. Without AWithShadow, or when the size
// comes out empty, an empty picture.
QImage MakeImageShadow(const QSize& APictureSize, const QSize& AControlSize,
                       const QColor& ABackColor, bool AWithShadow);

// A faded shadow at the right and bottom of ARect on ACanvas, in shades of
// the pixel just outside ARect's top-left corner.
void DrawRectShadow(QImage& ACanvas, const QRect& ARect);
// The same in shades of ABase, for painters on other devices.
void DrawRectShadow(QPainter& APainter, const QRect& ARect, const QColor& ABase);

// In every row the runs of pixels of pixel (0, 0)'s colour from the left
// and from the right edge become EdgeBackgroundColor.
void ReplaceEdgeBackground(QImage& ABitmap);

// A picture as large as image AIndex of AList (empty when AIndex is not in
// the list), filled with the button face, with the image's top-left 8 x 8
// pixels over it.
QPixmap MakeArrowGlyph(const TImageList& AList, int AIndex);

// Shows the sort arrow in the header of column AColumn and clears it in
// every other column.
void SetListViewSortArrow(QHeaderView* AHeader, int AColumn, bool AUp);

// A drive's used-space bar: APercentText := the used share "NN%" when
// ATotalSize > 0 (else left as it was); ABitmap (when given and AWidth > 0)
// becomes AWidth x 13 with the border, the background and the used part.
void DrawUsageBar(QImage* ABitmap, int AWidth, std::string& APercentText, std::int64_t AFreeSize,
                  std::int64_t ATotalSize);
// The bar into a new picture on ALabel, with the percentage as its hint.
void ShowUsageBar(QLabel* ALabel, int AWidth, std::int64_t AFreeSize, std::int64_t ATotalSize);

enum class TSplitterAlign { alTop, alBottom, alLeft, alRight, alClient };
// The 1-pixel line along the middle of a splitter of ASize.
void PaintSplitterLine(QPainter& APainter, const QSize& ASize, TSplitterAlign AAlign);

// Drawing wrappers; text is always plain (no mnemonics, no markup).
void TextOutSafe(QPainter& APainter, int X, int Y, const QString& AText);
void DrawTextInRect(QPainter& APainter, const QString& AText, const QRect& ARect, int AFlags);
void DrawGraphic(QPainter& APainter, int X, int Y, const QImage& AGraphic);
void DrawImageListIcon(QPainter& APainter, int X, int Y, int AIndex, const TImageList& AList);
void AssignImageListIcon(const TImageList& AList, int AIndex, QLabel* APicture);
