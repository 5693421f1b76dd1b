/*
 * Rotates, scales and shades pictures in memory and paints small interface parts such as a usage
 * bar and a splitter line. New pictures are built as ARGB32, and a rotation replaces the caller's
 * picture once its painting is finished. DarkenColor supplies the shades for both kinds of shadow:
 * MakeImageShadow applies it to pixels already in its picture, while DrawRectShadow derives flat
 * fills from one base colour. The image overload of DrawRectShadow takes that base from the canvas
 * and passes it to the painter overload, much as ShowUsageBar leaves both the drawing and the
 * percentage to DrawUsageBar.
 */
#include "ui/main/uBitmaps.h"

#include "ui/common/uImageList.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where std::lround would give 3 and
// 4.
int RoundHalfEven(double AValue)
{
    return static_cast<int>(std::nearbyint(AValue));  // default rounding mode: to even
}

// An image already in ARGB32 is returned as a shared copy. Others are converted because setPixel
// expects a colour index, not a colour, on palette images.
QImage ToArgb(const QImage& AImage)
{
    return AImage.format() == QImage::Format_ARGB32 ? AImage
                                                    : AImage.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

void RotateBitmap(QImage& ABitmap, bool AAdjustSize, const QColor& ABackColor, double AAngle)
{
    try {
        if (ABitmap.isNull())
            return;
        const double a = AAngle * M_PI / 180.0;
        // The cosine of 90 degrees comes out as about 6e-17 rather than 0, so quarter turns need
        // the rounding below to get whole-number factors.
        double c = std::cos(a), s = std::sin(a);
        if (std::fmod(std::fabs(AAngle), 90.0) == 0.0) {
            // Quarter turns map pixels exactly.
            c = std::round(c);
            s = std::round(s);
        }
        const int W = ABitmap.width(), H = ABitmap.height();
        int NewW = W, NewH = H;
        if (AAdjustSize) {
            // The size of the box around the turned picture. For 100 x 50 at 90 degrees, c = 0 and
            // s = 1 give 50 x 100; at 45 degrees both sides become 150 x 0.7071, rounded to 106.
            NewW = static_cast<int>(std::lround(W * std::fabs(c) + H * std::fabs(s)));
            NewH = static_cast<int>(std::lround(W * std::fabs(s) + H * std::fabs(c)));
        }
        QImage Work(std::max(NewW, 1), std::max(NewH, 1), QImage::Format_ARGB32);
        Work.fill(ABackColor.isValid() ? ABackColor : QColor(Qt::transparent));
        // The picture's origin goes where the rotated picture stays centred.
        const double x0 = (NewW - W * c + H * s) / 2.0;
        const double y0 = (NewH - W * s - H * c) / 2.0;
        QPainter P(&Work);
        const bool Exact = std::fmod(std::fabs(AAngle), 90.0) == 0.0;
        // Smoothing would blend neighbouring pixels, so it is left off for quarter turns, which
        // then copy pixels unchanged.
        if (!Exact)
            P.setRenderHint(QPainter::SmoothPixmapTransform);
        // Maps (x, y) to (c*x - s*y + x0, s*x + c*y + y0). For 100 x 50 at 90 degrees with the
        // size adjusted, x0 = 50 and y0 = 0, so the old top-left corner lands at the top right: a
        // clockwise turn, as y runs downwards.
        P.setTransform(QTransform(c, s, -s, c, RoundHalfEven(x0), RoundHalfEven(y0)));
        P.drawImage(0, 0, ABitmap);
        P.end();
        // Assigned last, so an exception before this point leaves the caller's picture as it was.
        ABitmap = Work;
    } catch (...) {
    }
}

// The invalid colour stands for transparent; a quarter turn with the size adjusted leaves no
// uncovered area anyway.
void RotateBitmapLeft(QImage& ABitmap) { RotateBitmap(ABitmap, true, QColor(), -90); }
void RotateBitmapRight(QImage& ABitmap) { RotateBitmap(ABitmap, true, QColor(), 90); }

QImage FitGraphicToBitmap(const QImage& AGraphic, int AWidth, int AHeight)
{
    try {
        if (AGraphic.isNull() || AWidth <= 0 || AHeight <= 0)
            return QImage();
        const double gw = AGraphic.width(), gh = AGraphic.height();
        // The smaller of the two ratios is taken, so one side fits exactly and the other
        // overhangs. A 400 x 200 graphic for 100 x 100 has ratios 4 and 2; dividing by 2 gives 200
        // x 100.
        const double Divisor = (double(AWidth) / AHeight >= gw / gh) ? gw / AWidth : gh / AHeight;
        const QImage Scaled =
            AGraphic.scaled(std::max(1, int(std::lround(gw / Divisor))),
                            std::max(1, int(std::lround(gh / Divisor))), Qt::IgnoreAspectRatio,
                            Qt::SmoothTransformation);
        QImage Result(AWidth, AHeight, QImage::Format_ARGB32);
        Result.fill(Qt::transparent);
        QPainter P(&Result);
        // The offset is zero or negative on the overhanging side, which cuts both ends alike: (100
        // - 200) / 2 = -50 in the example above.
        P.drawImage((AWidth - Scaled.width()) / 2, (AHeight - Scaled.height()) / 2, Scaled);
        return Result;
    } catch (...) {
        return QImage();
    }
}

// The alpha of AColor is dropped and the result is opaque. With 10 percent, 25.6 rounds to 26 and
// a channel of 200 becomes 174; -100 percent turns any colour white.
QColor DarkenColor(const QColor& AColor, double APercent)
{
    const double Percent = std::clamp(APercent, -100.0, 100.0);
    const int n = RoundHalfEven(Percent * 256.0 / 100.0);
    auto Channel = [n](int AValue) { return std::clamp(AValue - n, 0, 255); };
    return QColor(Channel(AColor.red()), Channel(AColor.green()), Channel(AColor.blue()));
}

QImage MakeImageShadow(const QSize& APictureSize, const QSize& AControlSize,
                       const QColor& ABackColor, bool AWithShadow)
{
    try {
        int w = APictureSize.width(), h = APictureSize.height();
        if (w <= 0 || h <= 0)
            return QImage();
        const int cw = AControlSize.width(), ch = AControlSize.height();
        // Shrinks to the tighter side and keeps the proportions. A 400 x 300 picture in a 200 x
        // 200 control is bound by its width and becomes 200 x 150; 300 x 400 is bound by its
        // height and becomes 150 x 200.
        if (cw < w || ch < h) {
            if (ch > 0 && double(cw) / ch > double(w) / h) {
                const int NewH = ch;
                // Uses the old h, so it has to come before h is overwritten; the other branch
                // needs the same order for w.
                w = int(std::lround(double(ch) / h * w));
                h = NewH;
            } else {
                const int NewW = cw;
                h = int(std::lround(double(cw) / w * h));
                w = NewW;
            }
        }
        if (w < 1 || h < 1 || !AWithShadow)
            return QImage();
        QImage B(w + 3, h + 3, QImage::Format_ARGB32);
        B.fill(ABackColor);
        const int BW = B.width(), BH = B.height();
        const int c = std::min({3, BW / 2, BH / 2});
        // Darkens what is already there, so shades add up when a pixel is visited twice. That
        // happens on small pictures whose top and bottom bands meet, for example at row 3 when BH
        // is 7.
        auto Darken = [&B](int x, int y, double APercent) {
            if (B.rect().contains(x, y))
                B.setPixelColor(x, y, DarkenColor(B.pixelColor(x, y), APercent));
        };
        // Shades rows 0 to c from the top and their mirror rows from the bottom, darker towards
        // the inside.
        for (int i = 0; i <= c; ++i) {
            const int d = i + 1;
            for (int j = 0; j < BW; ++j) {
                double e = 4;
                if (j <= c)
                    e = (j + 1) / 2.0;
                else if (j > BW - c - 2)
                    e = (BW - j) / 2.0;
                // Away from the corners e is 4, so with c = 3 the four rows get 4, 8, 12 and 16
                // percent. Towards the left and right ends e falls from 2 to 0.5, which fades the
                // corners: the outermost pixel of the first row gets 0.5, rounded to 0.
                const double Percent = RoundHalfEven(e * d);
                Darken(j, i, Percent);
                Darken(j, BH - 1 - i, Percent);
            }
        }
        for (int j = 0; j <= c; ++j) {
            const int d = j + 1;
            // Leaves out the rows the bands above have shaded, which would otherwise be darkened a
            // second time. The percentages match the middle of those bands.
            for (int r = c + 1; r <= BH - c - 2; ++r) {
                Darken(j, r, 4 * d);
                Darken(BW - 1 - j, r, 4 * d);
            }
        }
        // The inside takes the colour of the innermost band row, (4, 3) when c = 3, so no seam
        // shows. The width test guarantees a column between the sides, which keeps the sampled
        // pixel out of the faded corners.
        if (2 * c + 2 < BW && 2 * c + 2 <= BH) {
            QPainter P(&B);
            P.fillRect(RectLTRB(c + 1, c + 1, BW - c - 1, BH - c - 1), B.pixelColor(c + 1, c));
        }
        return B;
    } catch (...) {
        return QImage();
    }
}

void DrawRectShadow(QPainter& APainter, const QRect& ARect, const QColor& ABase)
{
    try {
        struct TFill {
            int L, T, R, B;
            double Percent;
        };
        // Edge offsets and a darkening percentage, in painting order. The fills are opaque, so
        // later ones cover earlier ones and the 20 percent pair must stay last. Each pair leaves
        // out the other's corners, which rounds the shape.
        static const TFill Fills[] = {
            {3, 2, 0, -1, 4},  {2, 3, -1, 0, 4},  {2, 1, -2, -1, 10}, {1, 2, -1, -2, 10},
            {1, 0, -3, -2, 4}, {0, 1, -2, -3, 4}, {1, 1, -3, -2, 20}, {1, 1, -2, -3, 20},
        };
        // R and B are exclusive edges; QRect::right() and bottom() would be one less.
        const int L = ARect.left(), T = ARect.top(), R = ARect.left() + ARect.width(),
                  B = ARect.top() + ARect.height();
        for (const TFill& F : Fills)
            APainter.fillRect(RectLTRB(L + F.L, T + F.T, R + F.R, B + F.B),
                              DarkenColor(ABase, F.Percent));
    } catch (...) {
    }
}

void DrawRectShadow(QImage& ACanvas, const QRect& ARect)
{
    try {
        const QPoint Corner(ARect.left() - 1, ARect.top() - 1);
        // A rectangle starting at (0, 0) has its corner at (-1, -1), outside the canvas, and gets
        // no shadow.
        if (!ACanvas.rect().contains(Corner))
            return;
        const QColor Base = ACanvas.pixelColor(Corner);
        QPainter P(&ACanvas);
        DrawRectShadow(P, ARect, Base);
    } catch (...) {
    }
}

void ReplaceEdgeBackground(QImage& ABitmap)
{
    try {
        if (ABitmap.isNull() || ABitmap.width() == 0 || ABitmap.height() == 0)
            return;
        ABitmap = ToArgb(ABitmap);
        // Read before the loop, because pixel (0, 0) is itself the first to be replaced.
        const QRgb Back = ABitmap.pixel(0, 0);
        const QRgb New = EdgeBackgroundColor.rgb();
        for (int y = 0; y < ABitmap.height(); ++y) {
            for (int x = 0; x < ABitmap.width() && ABitmap.pixel(x, y) == Back; ++x)
                ABitmap.setPixel(x, y, New);
            // On a row made up wholly of the background the left scan has already replaced
            // everything, so this one stops at once. In a row B B X B X B B the middle B stays.
            for (int x = ABitmap.width() - 1; x >= 0 && ABitmap.pixel(x, y) == Back; --x)
                ABitmap.setPixel(x, y, New);
        }
    } catch (...) {
    }
}

QPixmap MakeArrowGlyph(const TImageList& AList, int AIndex)
{
    try {
        if (AIndex < 0 || AIndex >= AList.Count())
            return QPixmap();
        QPixmap Glyph(AList.Size());
        // A new QPixmap has undefined contents, so it is filled before the image is drawn over it.
        Glyph.fill(QApplication::palette().color(QPalette::Button));
        QPainter P(&Glyph);
        P.drawPixmap(0, 0, AList.Get(AIndex), 0, 0, 8, 8);
        return Glyph;
    } catch (...) {
        return QPixmap();
    }
}

void SetListViewSortArrow(QHeaderView* AHeader, int AColumn, bool AUp)
{
    try {
        if (!AHeader)
            return;
        if (AColumn < 0 || AColumn >= AHeader->count()) {
            AHeader->setSortIndicatorShown(false);
            return;
        }
        AHeader->setSortIndicatorShown(true);
        // QHeaderView has one indicator for the whole header, so moving it clears the old column.
        // A change also emits sortIndicatorChanged to whatever is connected.
        AHeader->setSortIndicator(AColumn, AUp ? Qt::AscendingOrder : Qt::DescendingOrder);
    } catch (...) {
    }
}

void DrawUsageBar(QImage* ABitmap, int AWidth, std::string& APercentText, std::int64_t AFreeSize,
                  std::int64_t ATotalSize)
{
    try {
        // Done before the bitmap check, so a caller can pass a null ABitmap to get just the text.
        // The double division avoids integer truncation: 1000 in total with 250 free gives "75%".
        if (ATotalSize > 0)
            APercentText =
                std::to_string(std::lround(double(ATotalSize - AFreeSize) / ATotalSize * 100)) + "%";
        if (!ABitmap || AWidth <= 0)
            return;
        *ABitmap = QImage(AWidth, UsageBarHeight, QImage::Format_ARGB32);
        // The whole picture is filled with the border colour; the inner fill below leaves one
        // pixel of it on each side.
        ABitmap->fill(UsageBarBorderColor);
        QPainter P(ABitmap);
        P.fillRect(RectLTRB(1, 1, AWidth - 1, 12), UsageBarBackColor);
        if (AWidth > 2 && ATotalSize > 0 && ATotalSize >= AFreeSize) {
            const double Used = double(ATotalSize - AFreeSize);
            // The share of the inner width, plus 1 for the left border. With AWidth 102 and 75
            // percent used this is 76, so columns 1 to 75 are filled.
            const int Right = int(std::lround(Used / ATotalSize * (AWidth - 2))) + 1;
            P.fillRect(RectLTRB(1, 1, Right, 12), UsageBarUsedColor);
        }
    } catch (...) {
    }
}

void ShowUsageBar(QLabel* ALabel, int AWidth, std::int64_t AFreeSize, std::int64_t ATotalSize)
{
    try {
        if (!ALabel)
            return;
        QImage Bar;
        std::string Percent;
        DrawUsageBar(&Bar, AWidth, Percent, AFreeSize, ATotalSize);
        ALabel->setPixmap(QPixmap::fromImage(Bar));
        // Without a positive total the text stays empty, which also removes an earlier hint from
        // the label.
        ALabel->setToolTip(QString::fromStdString(Percent).toHtmlEscaped());
    } catch (...) {
    }
}

void PaintSplitterLine(QPainter& APainter, const QSize& ASize, TSplitterAlign AAlign)
{
    try {
        const int W = ASize.width(), H = ASize.height();
        switch (AAlign) {
        case TSplitterAlign::alTop:
        case TSplitterAlign::alBottom:
            // A filled strip one pixel high, at row 2 for H = 5.
            APainter.fillRect(RectLTRB(0, H / 2, W, H / 2 + 1), SplitterLineColor);
            break;
        case TSplitterAlign::alLeft:
        case TSplitterAlign::alRight:
            APainter.fillRect(RectLTRB(W / 2, 0, W / 2 + 1, H), SplitterLineColor);
            break;
        case TSplitterAlign::alClient:
            break;
        }
    } catch (...) {
    }
}

void TextOutSafe(QPainter& APainter, int X, int Y, const QString& AText)
{
    try {
        // The rectangle makes Y the top of the text, whereas drawText with a bare point takes it
        // as the baseline. Its 32768-pixel sides leave room for long text.
        APainter.drawText(QRect(X, Y, 1 << 15, 1 << 15), Qt::AlignLeft | Qt::AlignTop, AText);
    } catch (...) {
    }
}

void DrawTextInRect(QPainter& APainter, const QString& AText, const QRect& ARect, int AFlags)
{
    try {
        APainter.drawText(ARect, AFlags, AText);
    } catch (...) {
    }
}

void DrawGraphic(QPainter& APainter, int X, int Y, const QImage& AGraphic)
{
    try {
        if (!AGraphic.isNull())
            APainter.drawImage(X, Y, AGraphic);
    } catch (...) {
    }
}

void DrawImageListIcon(QPainter& APainter, int X, int Y, int AIndex, const TImageList& AList)
{
    try {
        AList.Draw(APainter, X, Y, AIndex);
    } catch (...) {
    }
}

void AssignImageListIcon(const TImageList& AList, int AIndex, QLabel* APicture)
{
    try {
        if (APicture)
            APicture->setPixmap(AList.Get(AIndex));
    } catch (...) {
    }
}
