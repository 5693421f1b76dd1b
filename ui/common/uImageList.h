// A list of same-sized pictures addressed by index, the window's stand-in
// for the image lists that every view shares. Pictures of another size are
// drawn centred onto a transparent picture of the list's size when added.
#pragma once

#include <QPixmap>
#include <QSize>

#include <vector>

class QPainter;

class TImageList {
public:
    explicit TImageList(int AWidth = 16, int AHeight = 16) : FSize(AWidth, AHeight) {}

    QSize Size() const { return FSize; }
    int Width() const { return FSize.width(); }
    int Height() const { return FSize.height(); }
    int Count() const { return static_cast<int>(FImages.size()); }

    // Appends the picture (centred when its size differs); its index.
    int Add(const QPixmap& APicture);
    // The picture at AIndex; a null pixmap outside the list.
    QPixmap Get(int AIndex) const;
    // Draws picture AIndex at (X, Y); nothing outside the list.
    void Draw(QPainter& APainter, int X, int Y, int AIndex) const;
    void Clear() { FImages.clear(); }
    // Becomes a copy of ASource's pictures (each centred on this size).
    void Assign(const TImageList& ASource);

private:
    QSize FSize;
    std::vector<QPixmap> FImages;
};
