/*
 * Turns picture bytes into a QImage plus the size the picture had before any scaling.
 * DecodeFoundPicture takes the bytes from a preview job, except for raw photos, and hands them to
 * DecodePictureBytes, which picks a decoder by extension and, for the names that allow it, goes on
 * to detection by content. Bitmap completion and the TIFF check must run before any Qt reader sees
 * the bytes. Aborts are polled between attempts, and exceptions end as false with an emptied
 * result.
 */
#include "preview/ui/uPictureDecode.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

#include "preview/uImageDecoders.h"
#include "preview/uPreviewJob.h"
#include "preview/uPreviewKinds.h"
#include "preview/ui/uPictureDecodeExtra.h"

namespace {

bool InList(const std::string& AExt, std::initializer_list<const char*> AList)
{
    for (const char* E : AList)
        if (AExt == E)
            return true;
    return false;
}

// The size to ask a scaling decoder for: the picture fitted into twice the
// thumbnail, so that the last resampling still has pixels to work with.
QSize ThumbnailDecodeSize(const QSize& AFull, const QSize& AThumb)
{
    // An invalid QSize means "do not scale"; ReadWithQt tests for it with isValid.
    if (AThumb.isEmpty() || AFull.isEmpty())
        return QSize();
    const QSize Box = AThumb * 2;
    if (AFull.width() <= Box.width() && AFull.height() <= Box.height())
        return QSize();
    // Expanding makes the result cover the box: for a 100 x 100 thumbnail the box is 200 x 200,
    // and a 4000 x 3000 picture is asked for at 266 x 200. A 4000 x 100 strip would grow to 8000 x
    // 200, so boundedTo brings it back to its own size.
    return AFull.scaled(Box, Qt::KeepAspectRatioByExpanding).boundedTo(AFull);
}

bool SizeAcceptable(const QSize& ASize)
{
    // The width is widened to 64 bits before multiplying, as 100000 x 100000 would overflow an int
    // and could slip under the limit.
    return ASize.width() > 0 && ASize.height() > 0 &&
           static_cast<qint64>(ASize.width()) * ASize.height() <= PictureMaxPixels;
}

// Qt's reader over the bytes: AFormat empty decides by content.
bool ReadWithQt(const QByteArray& ABytes, const char* AFormat, const TPictureDecodeOptions& AOptions,
                TDecodedPicture& AResult)
{
    QBuffer Buffer;
    Buffer.setData(ABytes);
    Buffer.open(QIODevice::ReadOnly);
    QImageReader Reader(&Buffer, AFormat ? QByteArray(AFormat) : QByteArray());
    Reader.setAllocationLimit(PictureAllocationLimitMiB);
    Reader.setDecideFormatFromContent(AFormat == nullptr);
    // Orientation metadata is left unapplied, so the pixels keep the same width and height order
    // as the size reported by the reader.
    Reader.setAutoTransform(false);
    if (!Reader.canRead())
        return false;
    // The announced size is checked before decoding, so an oversized picture is refused without
    // decoding its pixels. Some formats announce none, which is why the decoded image is checked
    // again below.
    const QSize Full = Reader.size();
    if (Full.isValid() && !SizeAcceptable(Full))
        return false;
    if (Full.isValid() && Reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const QSize Scaled = ThumbnailDecodeSize(Full, AOptions.ThumbnailSize);
        if (Scaled.isValid())
            Reader.setScaledSize(Scaled);
    }
    QImage Image;
    if (!Reader.read(&Image) || Image.isNull() || !SizeAcceptable(Image.size()))
        return false;
    AResult.Image = Image;
    // Full was read before scaling was requested, so callers still learn the real dimensions of a
    // reduced picture.
    AResult.OriginalSize = Full.isValid() ? Full : Image.size();
    return true;
}

QImage OnWhite(const QImage& AImage)
{
    if (!AImage.hasAlphaChannel())
        return AImage;
    QImage Flat(AImage.size(), QImage::Format_RGB32);
    Flat.fill(Qt::white);
    QPainter P(&Flat);
    P.drawImage(0, 0, AImage);
    P.end();
    return Flat;
}

QImage FromRgba(const TRgbaImage& ARgba)
{
    QImage Image(ARgba.Width, ARgba.Height, QImage::Format_RGBA8888);
    // QImage is null when the dimensions are invalid or the memory cannot be had; writing to its
    // scan lines would then crash.
    if (Image.isNull())
        return Image;
    // Source rows are packed without padding at 4 bytes a pixel, so in a picture 10 pixels wide
    // row 3 starts at byte 120. The offset is computed in size_t to keep large pictures from
    // overflowing int.
    for (int Y = 0; Y < ARgba.Height; ++Y)
        std::memcpy(Image.scanLine(Y), ARgba.Rgba.data() + static_cast<std::size_t>(Y) * ARgba.Width * 4,
                    static_cast<std::size_t>(ARgba.Width) * 4);
    return ARgba.HasAlpha ? Image : Image.convertToFormat(QImage::Format_RGB32);
}

// Our own decoders, recognised by content.
bool ReadOwn(const std::vector<std::uint8_t>& ABytes, TDecodedPicture& AResult)
{
    TRgbaImage Rgba;
    if (!DecodeOwnPicture(ABytes.data(), ABytes.size(), Rgba, PictureMaxPixels))
        return false;
    AResult.Image = FromRgba(Rgba);
    AResult.OriginalSize = AResult.Image.size();
    return !AResult.Image.isNull();
}

}  // namespace

bool DecodePictureBytes(const std::vector<std::uint8_t>& ABytes, const std::string& AExtension,
                        const TPictureDecodeOptions& AOptions, TDecodedPicture& AResult,
                        const TPreviewJob* AJob)
{
    AResult = TDecodedPicture();
    if (ABytes.empty())
        return false;
    const auto Aborted = [AJob] { return AJob && AJob->Aborted(); };
    try {
        // A cut or RLE bitmap is made whole first: Qt's reader would show
        // the rows it lacks from memory left by earlier pictures.
        std::vector<std::uint8_t> WholeBmp;
        switch (CompleteBmpBytes(ABytes.data(), ABytes.size(), WholeBmp, PictureMaxPixels)) {
        case TBmpCompletion::bcRefused: return false;
        case TBmpCompletion::bcCompleted:
            // The completed bytes go through the whole selection again. This recursion ends only
            // if CompleteBmpBytes does not answer bcCompleted for its own output.
            return DecodePictureBytes(WholeBmp, AExtension, AOptions, AResult, AJob);
        case TBmpCompletion::bcUnchanged: break;
        }
        // A cut TIFF: libtiff would read its colour map or its rows from
        // nothing.
        if (!TiffHoldsItsData(ABytes.data(), ABytes.size()))
            return false;
        // fromRawData does not copy, so ABytes must stay alive and unchanged while any reader uses
        // Bytes.
        const QByteArray Bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(ABytes.data()),
                                                         static_cast<qsizetype>(ABytes.size()));
        const std::string& Ext = AExtension;
        // A JPEG name is final: if Qt's jpeg reader fails, no detection by content follows.
        if (InList(Ext, {"jfif", "jpe", "jpeg", "jpg"}))
            return ReadWithQt(Bytes, "jpeg", AOptions, AResult);
        if (InList(Ext, {"fax", "g3", "g4", "tif", "tiff"})) {
            if (Aborted())
                return false;
            if (ReadWithQt(Bytes, "tiff", AOptions, AResult))
                return true;
            // Raw fax data is tried only after the TIFF reader has failed, since these names may
            // also hold a real TIFF.
            if (Ext == "g3" || Ext == "fax") {
                TRgbaImage Rgba;
                if (DecodeRawFaxG3(ABytes.data(), ABytes.size(), Rgba)) {
                    AResult.Image = FromRgba(Rgba);
                    AResult.OriginalSize = AResult.Image.size();
                    return !AResult.Image.isNull();
                }
            }
            // Falls through to the content detection.
        } else if (Ext == "gif" || Ext == "png") {
            if (!ReadWithQt(Bytes, Ext == "gif" ? "gif" : "png", AOptions, AResult))
                return false;
            // Transparent areas are blended onto white only on this gif and png path; pictures
            // from the other decoders keep their alpha channel.
            AResult.Image = OnWhite(AResult.Image);
            return true;
        } else if (Ext == "ico") {
            if (GetIconFileSize(ABytes.data(), ABytes.size()) <= 0)
                return false;
            return ReadWithQt(Bytes, "ico", AOptions, AResult);
        } else if (Ext == "emf" || Ext == "wmf") {
            return Ext == "emf" && DecodeEmfPicture(ABytes, AResult.Image, AResult.OriginalSize);
        }
        if (Aborted())
            return false;
        // The TGA family carries no signature to detect by: its names decide.
        if (InList(Ext, {"tga", "vda", "icb", "vst", "win"})) {
            TRgbaImage Rgba;
            if (DecodeTGA(ABytes.data(), ABytes.size(), Rgba, PictureMaxPixels)) {
                AResult.Image = FromRgba(Rgba);
                AResult.OriginalSize = AResult.Image.size();
                return !AResult.Image.isNull();
            }
        }
        // These decoders come before Qt's own detection, so they win for content that both
        // recognise.
        if (ReadOwn(ABytes, AResult))
            return true;
        if (ReadWithQt(Bytes, nullptr, AOptions, AResult))
            return true;
        // Last resort: the bmp reader is forced by name after detection by content has found
        // nothing readable.
        if (Ext == "bmp" || Ext == "dib" || Ext == "rle")
            return ReadWithQt(Bytes, "bmp", AOptions, AResult);
        return false;
    } catch (...) {
        AResult = TDecodedPicture();
        return false;
    }
}

bool DecodeFoundPicture(TPreviewJob& AJob, const TPictureDecodeOptions& AOptions, TDecodedPicture& AResult)
{
    AResult = TDecodedPicture();
    try {
        if (AJob.Aborted())
            return false;
        // Raw photos branch off before Prefill because their decoder works from the job itself,
        // not from AJob.Data.
        if (AJob.IsRAW)
            return DecodeRawPhoto(AJob, !AOptions.ThumbnailSize.isEmpty(), AResult.Image,
                                  AResult.OriginalSize);
        if (!AJob.Prefill(0, 0) || AJob.Truncated || AJob.Aborted())
            return false;
        const bool Ok = DecodePictureBytes(AJob.Data, GetPreviewExtension(AJob.FileName), AOptions,
                                           AResult, &AJob);
        // The buffer may be released only now, as decoding read it in place. clear alone would
        // keep the capacity allocated, hence shrink_to_fit.
        AJob.Data.clear();
        AJob.Data.shrink_to_fit();
        // A job aborted during decoding reports false although AResult may already hold a picture,
        // so callers must go by the return value.
        return Ok && !AJob.Aborted();
    } catch (...) {
        AResult = TDecodedPicture();
        return false;
    }
}
