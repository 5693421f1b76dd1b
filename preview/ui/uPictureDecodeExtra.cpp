/*
 * Turns camera RAW and EMF data into a QImage and reports the picture's own size beside it. The
 * RAW path lets LibRaw deliver either a JPEG, which Qt's reader then decodes, or plain RGB rows,
 * which are copied. The EMF path takes a pixel size from the header, converts the records to SVG
 * and paints that at this size. Both clear the output image first, so a failure leaves it null.
 */
#include "preview/ui/uPictureDecodeExtra.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <emf2svg.h>

#include "preview/uPreviewJob.h"
#include "preview/uPreviewLibRaw.h"
#include "preview/ui/uPictureDecode.h"

bool DecodeRawPhoto(TPreviewJob& AJob, bool AThumbnail, QImage& AImage, QSize& AOriginalSize)
{
    AImage = QImage();
    TRawPhoto Photo;
    if (!DecodeRawWithLibRaw(AJob.Source, AThumbnail, [&AJob] { return AJob.Aborted(); }, Photo))
        return false;
    AOriginalSize = QSize(Photo.PhotoWidth, Photo.PhotoHeight);
    if (!Photo.Jpeg.empty()) {
        // QByteArray makes its own copy here; it must outlive Buffer and Reader, which read from
        // it.
        QByteArray Bytes(reinterpret_cast<const char*>(Photo.Jpeg.data()), static_cast<qsizetype>(Photo.Jpeg.size()));
        QBuffer Buffer(&Bytes);
        Buffer.open(QIODevice::ReadOnly);
        QImageReader Reader(&Buffer, "jpeg");
        Reader.setAllocationLimit(PictureAllocationLimitMiB);
        AImage = Reader.read();
    } else if (Photo.Width > 0 && Photo.Height > 0) {
        QImage Image(Photo.Width, Photo.Height, QImage::Format_RGB888);
        // Copied row by row because Photo.Rgb is packed while QImage pads each row to 4 bytes: a
        // width of 5 takes 15 bytes there and 16 here.
        for (int Y = 0; Y < Photo.Height; ++Y)
            std::memcpy(Image.scanLine(Y), Photo.Rgb.data() + static_cast<std::size_t>(Y) * Photo.Width * 3,
                        static_cast<std::size_t>(Photo.Width) * 3);
        AImage = Image;
    }
    if (AOriginalSize.isEmpty())
        AOriginalSize = AImage.size();
    // An abort that comes after decoding still counts as failure.
    return !AImage.isNull() && !AJob.Aborted();
}

namespace {

// The top byte is shifted as unsigned, since shifting it into the sign bit of an int is not
// portable.
std::int32_t LE32s(const std::uint8_t* P)
{
    return static_cast<std::int32_t>(P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<std::uint32_t>(P[3]) << 24));
}

// The EMF header: record type 1; at 24 rclFrame (0.01 mm, four LE32),
// at 72 szlDevice (pixels), at 80 szlMillimeters; signature " EMF" at 40.
bool EmfFrameSize(const std::vector<std::uint8_t>& B, QSize& ASize)
{
    // 88 bytes cover the last field read, at 84 to 87.
    if (B.size() < 88 || LE32s(B.data()) != 1 || std::memcmp(B.data() + 40, " EMF", 4) != 0)
        return false;
    // Subtracting in double keeps extreme 32-bit edges from overflowing.
    const double FrameW = LE32s(B.data() + 32) - static_cast<double>(LE32s(B.data() + 24));
    const double FrameH = LE32s(B.data() + 36) - static_cast<double>(LE32s(B.data() + 28));
    const double DevW = LE32s(B.data() + 72), DevH = LE32s(B.data() + 76);
    const double MmW = LE32s(B.data() + 80), MmH = LE32s(B.data() + 84);
    if (FrameW <= 0 || FrameH <= 0 || DevW <= 0 || DevH <= 0 || MmW <= 0 || MmH <= 0)
        return false;
    // A frame 21000 wide (210 mm) on a device of 1920 pixels over 480 mm gives 21000 * 1920 /
    // 48000 = 840 pixels.
    const double W = std::round(FrameW * DevW / (MmW * 100.0));
    const double H = std::round(FrameH * DevH / (MmH * 100.0));
    // Checked before the casts: with both sides at least 1 and the product capped, each fits an
    // int.
    if (W < 1 || H < 1 || W * H > PictureMaxPixels)
        return false;
    ASize = QSize(static_cast<int>(W), static_cast<int>(H));
    return true;
}

}  // namespace

bool DecodeEmfPicture(const std::vector<std::uint8_t>& ABytes, QImage& AImage, QSize& AOriginalSize)
{
    AImage = QImage();
    QSize Size;
    if (!EmfFrameSize(ABytes, Size))
        return false;
    generatorOptions Options{};
    Options.nameSpace = const_cast<char*>("svg");
    Options.verbose = false;
    Options.emfplus = true;
    Options.svgDelimiter = true;
    Options.imgWidth = Size.width();
    Options.imgHeight = Size.height();
    char* Svg = nullptr;
    size_t SvgLength = 0;
    // emf2svg takes a non-const buffer, so it gets a copy.
    std::vector<char> Copy(ABytes.begin(), ABytes.end());
    const int Ok = emf2svg(Copy.data(), Copy.size(), &Svg, &SvgLength, &Options);
    QByteArray Document;
    // Freed before the result is checked, so a failed conversion that left a buffer does not leak
    // it.
    if (Svg) {
        Document = QByteArray(Svg, static_cast<qsizetype>(SvgLength));
        std::free(Svg);
    }
    if (!Ok || Document.isEmpty())
        return false;
    QSvgRenderer Renderer(Document);
    if (!Renderer.isValid())
        return false;
    QImage Image(Size, QImage::Format_ARGB32_Premultiplied);
    if (Image.isNull())
        return false;
    // A new QImage has undefined pixels, and the drawing need not cover all of them.
    Image.fill(Qt::transparent);
    QPainter P(&Image);
    Renderer.render(&P, QRectF(0, 0, Size.width(), Size.height()));
    P.end();
    AImage = Image;
    AOriginalSize = Size;
    return true;
}
