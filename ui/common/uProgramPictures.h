// The program's own pictures, drawn rather than shipped: the splash (with
// transparent rounded corners), the about box's and the community dialog's
// headers.
#pragma once

#include <QPixmap>
#include <QString>

// A header picture of AWidth x AHeight: the product name over a light band,
// with ASubtitle under it. With ATransparentCorners the picture has an alpha
// channel and rounded, transparent corners (the splash).
QPixmap ProgramPicture(int AWidth, int AHeight, const QString& ASubtitle, bool ATransparentCorners);
