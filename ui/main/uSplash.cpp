#include "ui/main/uSplash.h"

#include <QPainter>

namespace {
QPixmap SplashPicture()
{
    QPixmap Picture(420, 200);
    Picture.fill(QColor(0xF7, 0xF6, 0xF5));
    QPainter P(&Picture);
    P.setPen(QColor(0xD9, 0xD9, 0xD9));
    P.drawRect(Picture.rect().adjusted(0, 0, -1, -1));
    QFont F = P.font();
    F.setPointSize(22);
    F.setBold(true);
    P.setFont(F);
    P.setPen(QColor(0x1E, 0x39, 0x5B));
    P.drawText(Picture.rect(), Qt::AlignCenter, "Velmora 3.1");
    return Picture;
}
}  // namespace

TfSplash::TfSplash() : QSplashScreen(SplashPicture()) { setObjectName("fSplash"); }
