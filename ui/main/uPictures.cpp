/*
 * Draws three pictures with QPainter, so a GUI application must exist before they are asked for.
 * DrawDisk is the shared building block: DrawEmblem adds a lens to one disk for the wizard picture
 * and the icon, while RaidPicture places four disks itself. Sizes in the emblem are fractions of
 * its rectangle, so it scales from 48 to 120 pixels.
 */
#include "ui/main/uPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A disk seen from the front filling ADisk; AScale sizes its outline and
// light.
void DrawDisk(QPainter& P, const QRectF& ADisk, qreal AScale)
{
    QLinearGradient Body(ADisk.topLeft(), ADisk.bottomLeft());
    Body.setColorAt(0, QColor(0xE8, 0xEC, 0xF2));
    Body.setColorAt(1, QColor(0x9A, 0xA6, 0xB8));
    P.setPen(QPen(QColor(0x4A, 0x55, 0x68), AScale * 0.03));
    P.setBrush(Body);
    P.drawRoundedRect(ADisk, AScale * 0.06, AScale * 0.06);
    P.setBrush(QColor(0x3C, 0xC8, 0x5A));
    P.setPen(Qt::NoPen);
    P.drawEllipse(QPointF(ADisk.right() - AScale * 0.1, ADisk.bottom() - AScale * 0.1), AScale * 0.035,
                  AScale * 0.035);
}

// A disk seen from the front with a lens over its lower right corner,
// inside ARect.
void DrawEmblem(QPainter& P, const QRectF& ARect)
{
    P.setRenderHint(QPainter::Antialiasing);
    const qreal W = ARect.width(), H = ARect.height();
    const QRectF Disk(ARect.left() + W * 0.08, ARect.top() + H * 0.18, W * 0.72, H * 0.56);
    DrawDisk(P, Disk, W);
    const QPointF Centre(ARect.left() + W * 0.62, ARect.top() + H * 0.58);
    const qreal R = W * 0.2;
    P.setPen(QPen(QColor(0x23, 0x3A, 0x5E), W * 0.07, Qt::SolidLine, Qt::RoundCap));
    // The handle starts 0.7 R right and down of the centre, about 0.99 R along the diagonal, so it
    // meets the rim of the lens.
    P.drawLine(Centre + QPointF(R * 0.7, R * 0.7), Centre + QPointF(R * 1.6, R * 1.6));
    P.setPen(QPen(QColor(0x23, 0x3A, 0x5E), W * 0.05));
    P.setBrush(QColor(0xBF, 0xE0, 0xFF, 0xB0));
    P.drawEllipse(Centre, R, R);
}

}  // namespace

QPixmap MasterPicture()
{
    QPixmap Result(150, 300);
    QPainter P(&Result);
    QLinearGradient Band(0, 0, 0, 300);
    Band.setColorAt(0, QColor(0x1F, 0x5F, 0xA8));
    Band.setColorAt(1, QColor(0x0E, 0x2F, 0x5C));
    P.fillRect(Result.rect(), Band);
    DrawEmblem(P, QRectF(15, 80, 120, 120));
    return Result;
}

QPixmap ProgramIcon48()
{
    QPixmap Result(48, 48);
    // A new pixmap holds undefined pixels, and the emblem does not cover its whole square.
    Result.fill(Qt::transparent);
    QPainter P(&Result);
    DrawEmblem(P, QRectF(0, 0, 48, 48));
    return Result;
}

QPixmap RaidPicture()
{
    QPixmap Result(300, 200);
    Result.fill(Qt::transparent);
    QPainter P(&Result);
    P.setRenderHint(QPainter::Antialiasing);
    // Three member disks joined into one set below them.
    for (int i = 0; i < 3; ++i)
        DrawDisk(P, QRectF(20 + i * 95, 20, 70, 50), 100);
    P.setPen(QPen(QColor(0x4A, 0x55, 0x68), 3, Qt::SolidLine, Qt::RoundCap));
    // The disks are 70 wide and start at 20, 115 and 210, so their centres are 55, 150 and 245.
    // The lines meet at (150, 120), the middle of the lower disk's top edge.
    for (int i = 0; i < 3; ++i)
        P.drawLine(QPointF(55 + i * 95, 72), QPointF(150, 120));
    DrawDisk(P, QRectF(90, 120, 120, 60), 140);
    return Result;
}
