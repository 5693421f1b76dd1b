/*
 * Keeps the pictures in a vector in which every entry has the size FSize, because Add places other
 * sizes on a transparent canvas; Draw and Assign build on that.
 */
#include "ui/common/uImageList.h"

#include <QPainter>

int TImageList::Add(const QPixmap& APicture)
{
    if (APicture.size() == FSize) {
        FImages.push_back(APicture);
    } else {
        QPixmap Centred(FSize);
        Centred.fill(Qt::transparent);
        // A null picture still takes a slot, fully transparent, so the indexes of later pictures
        // do not shift.
        if (!APicture.isNull()) {
            QPainter P(&Centred);
            // Truncating toward zero, as the lists have always centred.
            P.drawPixmap((FSize.width() - APicture.width()) / 2,
                         (FSize.height() - APicture.height()) / 2, APicture);
        }
        FImages.push_back(Centred);
    }
    return Count() - 1;
}

QPixmap TImageList::Get(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        return QPixmap();
    return FImages[static_cast<std::size_t>(AIndex)];
}

void TImageList::Draw(QPainter& APainter, int X, int Y, int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        return;
    APainter.drawPixmap(X, Y, FImages[static_cast<std::size_t>(AIndex)]);
}

void TImageList::Assign(const TImageList& ASource)
{
    // Without this test the clear below would empty the source before it is copied.
    if (&ASource == this)
        return;
    FImages.clear();
    for (int i = 0; i < ASource.Count(); ++i)
        Add(ASource.Get(i));
}
