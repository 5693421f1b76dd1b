/*
 * Paints a header picture of the requested size in layers, from the background band and outline
 * through the mark to the two texts, with nearly all measures taken from the width and height so
 * that one routine serves several sizes.
 */
#include "ui/common/uProgramPictures.h"

#include <QPainter>
#include <QPainterPath>

QPixmap ProgramPicture(int AWidth, int AHeight, const QString& ASubtitle, bool ATransparentCorners)
{
    QPixmap Picture(AWidth, AHeight);
    // A new pixmap has undefined content, so it is filled first; the transparent fill is what
    // remains outside the rounded corners.
    Picture.fill(ATransparentCorners ? Qt::transparent : Qt::white);
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset centres the one pixel outline on whole pixels, so it is neither blurred
    // nor cut at the edge.
    const QRectF Area = QRectF(Picture.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath Outline;
    Outline.addRoundedRect(Area, ATransparentCorners ? 18 : 0, ATransparentCorners ? 18 : 0);
    QLinearGradient Band(0, 0, 0, AHeight);
    Band.setColorAt(0, QColor(0xF7, 0xF6, 0xF5));
    Band.setColorAt(1, QColor(0xE4, 0xEA, 0xF2));
    P.fillPath(Outline, Band);
    P.setPen(QColor(0xD9, 0xD9, 0xD9));
    P.drawPath(Outline);
    // A disk with a magnifier: the program's mark.
    const qreal Side = AHeight * 0.42;
    // For 400 x 200, Side is 84 and the disk starts at (32, 58), 67.2 wide.
    const QRectF Disk(AWidth * 0.08, (AHeight - Side) / 2, Side * 0.8, Side);
    P.setPen(QPen(QColor(0x1E, 0x39, 0x5B), 2));
    P.setBrush(QColor(0xFF, 0xFF, 0xFF));
    P.drawRoundedRect(Disk, 6, 6);
    P.setBrush(Qt::NoBrush);
    P.drawEllipse(Disk.center(), Side * 0.22, Side * 0.22);
    P.setPen(QPen(QColor(0x26, 0x5A, 0xD0), 3));
    P.drawEllipse(QPointF(Disk.right(), Disk.bottom() - Side * 0.18), Side * 0.16, Side * 0.16);
    P.drawLine(QPointF(Disk.right() + Side * 0.11, Disk.bottom() - Side * 0.07),
               QPointF(Disk.right() + Side * 0.26, Disk.bottom() + Side * 0.08));
    // The name and the subtitle.
    const QRectF Text(Disk.right() + Side * 0.45, 0, AWidth - Disk.right() - Side * 0.5, AHeight);
    QFont Name = P.font();
    // The minimum keeps the name readable in low pictures; a height of 200 gives 33 pixels.
    Name.setPixelSize(std::max(12, AHeight / 6));
    Name.setBold(true);
    P.setFont(Name);
    P.setPen(QColor(0x1E, 0x39, 0x5B));
    P.drawText(Text.adjusted(0, 0, 0, -AHeight * 0.12), Qt::AlignLeft | Qt::AlignVCenter, "Velmora 3.1");
    QFont Small = P.font();
    Small.setPixelSize(std::max(10, AHeight / 16));
    Small.setBold(false);
    P.setFont(Small);
    P.setPen(QColor(0x5A, 0x67, 0x79));
    // Both texts are centred vertically, so cutting 12% off the name's rectangle lifts it by 6% of
    // the height, and starting this one 20% lower drops the subtitle by 10%.
    P.drawText(Text.adjusted(0, AHeight * 0.2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               ASubtitle);
    return Picture;
}
