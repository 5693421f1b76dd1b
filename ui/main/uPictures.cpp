#include "ui/main/uPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A disk seen from the front with a lens over its lower right corner,
// inside ARect.
void DrawEmblem(QPainter& P, const QRectF& ARect)
{
    P.setRenderHint(QPainter::Antialiasing);
    const qreal W = ARect.width(), H = ARect.height();
    const QRectF Disk(ARect.left() + W * 0.08, ARect.top() + H * 0.18, W * 0.72, H * 0.56);
    QLinearGradient Body(Disk.topLeft(), Disk.bottomLeft());
    Body.setColorAt(0, QColor(0xE8, 0xEC, 0xF2));
    Body.setColorAt(1, QColor(0x9A, 0xA6, 0xB8));
    P.setPen(QPen(QColor(0x4A, 0x55, 0x68), W * 0.03));
    P.setBrush(Body);
    P.drawRoundedRect(Disk, W * 0.06, W * 0.06);
    P.setBrush(QColor(0x3C, 0xC8, 0x5A));
    P.setPen(Qt::NoPen);
    P.drawEllipse(QPointF(Disk.right() - W * 0.1, Disk.bottom() - H * 0.1), W * 0.035, W * 0.035);
    const QPointF Centre(ARect.left() + W * 0.62, ARect.top() + H * 0.58);
    const qreal R = W * 0.2;
    P.setPen(QPen(QColor(0x23, 0x3A, 0x5E), W * 0.07, Qt::SolidLine, Qt::RoundCap));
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
    Result.fill(Qt::transparent);
    QPainter P(&Result);
    DrawEmblem(P, QRectF(0, 0, 48, 48));
    return Result;
}
