/*
 * Paints the check boxes and menu arrows with QPainter and serves them by state or direction. The
 * constructor fills the lists once in a fixed order, and DrawCheckBoxImage and GetArrow turn their
 * arguments into positions in that order, so both sides must change together. Two free functions
 * supply the system font and the hand cursor.
 */
#include "ui/common/uGeneral.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPolygon>
#include <QStyle>
#include <QStyleOptionButton>

// Callers test it before use, as DrawListViewItem does.
TfrGeneral* frGeneral = nullptr;

namespace {

QPixmap CheckBoxPicture(bool AChecked, bool AEnabled)
{
    QPixmap Picture(13, 13);
    Picture.fill(Qt::transparent);
    QPainter P(&Picture);
    P.setPen(AEnabled ? QColor(0x33, 0x33, 0x33) : QColor(0xA0, 0xA0, 0xA0));
    P.setBrush(AEnabled ? Qt::white : QColor(0xF0, 0xF0, 0xF0));
    // With a one-pixel pen drawRect covers one pixel more than the given size, so 12 reaches the
    // edge of the 13-pixel picture.
    P.drawRect(0, 0, 12, 12);
    if (AChecked) {
        QPen Pen(AEnabled ? QColor(0x1E, 0x39, 0x5B) : QColor(0xA0, 0xA0, 0xA0), 2);
        P.setPen(Pen);
        P.drawPolyline(QPolygon({QPoint(3, 6), QPoint(5, 9), QPoint(10, 3)}));
    }
    return Picture;
}

QPixmap ArrowPicture(int AWidth, int AHeight, TArrow AArrow)
{
    QPixmap Picture(AWidth, AHeight);
    Picture.fill(Qt::transparent);
    QPainter P(&Picture);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(0x40, 0x40, 0x40));
    // Corners use the last pixel, not the size: 5 x 11 gives W = 4 and H = 10, so the left arrow
    // runs (4, 0), (0, 5), (4, 10).
    const int W = AWidth - 1, H = AHeight - 1;
    QPolygon Shape;
    switch (AArrow) {
    case TArrow::arLeft: Shape = QPolygon({QPoint(W, 0), QPoint(0, H / 2), QPoint(W, H)}); break;
    case TArrow::arRight: Shape = QPolygon({QPoint(0, 0), QPoint(W, H / 2), QPoint(0, H)}); break;
    case TArrow::arUp: Shape = QPolygon({QPoint(0, H), QPoint(W / 2, 0), QPoint(W, H)}); break;
    case TArrow::arDown: Shape = QPolygon({QPoint(0, 0), QPoint(W / 2, H), QPoint(W, 0)}); break;
    }
    P.drawPolygon(Shape);
    return Picture;
}

}  // namespace

TfrGeneral::TfrGeneral()
{
    // Added in the order CheckBoxImageIndex counts. Each picture already has its list's size, so
    // Add stores it unchanged.
    ilCheckBoxes.Add(CheckBoxPicture(true, true));
    ilCheckBoxes.Add(CheckBoxPicture(false, true));
    ilCheckBoxes.Add(CheckBoxPicture(true, false));
    ilCheckBoxes.Add(CheckBoxPicture(false, false));
    ilMenuVertArrows.Add(ArrowPicture(5, 11, TArrow::arLeft));
    ilMenuVertArrows.Add(ArrowPicture(5, 11, TArrow::arRight));
    ilMenuHorArrows.Add(ArrowPicture(11, 5, TArrow::arUp));
    ilMenuHorArrows.Add(ArrowPicture(11, 5, TArrow::arDown));
}

int TfrGeneral::CheckBoxImageIndex(bool AChecked, bool AEnabled)
{
    if (AEnabled)
        return AChecked ? 0 : 1;
    return AChecked ? 2 : 3;
}

void TfrGeneral::DrawCheckBoxImage(QPainter& APainter, int X, int Y, bool AChecked,
                                   bool AEnabled) const
{
    // A failure costs only this box; the exception does not reach the caller's painting.
    try {
        ilCheckBoxes.Draw(APainter, X, Y, CheckBoxImageIndex(AChecked, AEnabled));
    } catch (...) {
    }
}

void TfrGeneral::GetArrow(QAbstractButton* AButton, TArrow AArrow) const
{
    try {
        if (!AButton)
            return;
        const bool Vertical = AArrow == TArrow::arLeft || AArrow == TArrow::arRight;
        const TImageList& List = Vertical ? ilMenuVertArrows : ilMenuHorArrows;
        const int Index = (AArrow == TArrow::arLeft || AArrow == TArrow::arUp) ? 0 : 1;
        AButton->setIcon(QIcon(List.Get(Index)));
        AButton->setIconSize(List.Size());
    } catch (...) {
    }
}

void UseSystemUIFont(QFont& AFont)
{
    try {
        const QFont System = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        if (AFont.family().compare(System.family(), Qt::CaseInsensitive) == 0)
            return;
        AFont.setFamily(System.family());
        // A font sized in pixels reports -1 points; AFont then takes the family but keeps its own
        // size.
        if (System.pointSizeF() > 0)
            AFont.setPointSizeF(System.pointSizeF());
    } catch (...) {
    }
}

QCursor HandPointCursor() { return QCursor(Qt::PointingHandCursor); }
