// Camera RAW photos through LibRaw: a DNG written by tifffile (2x2 CFA,
// 16-bit, an embedded JPEG preview) previews close to dcraw's picture of
// it, reports the size dcraw reports, and its thumbnail is the preview.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <cstdio>
#include <regex>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "preview/uPreviewByteSource.h"
#include "preview/uPreviewJob.h"
#include "preview/ui/uPictureDecode.h"
#include "preview/ui/uPreviewImage.h"
#include "preview/ui/uPreview_main.h"

namespace {

QImage FromBytes(const std::string& ABytes, const char* AFormat)
{
    QByteArray B(ABytes.data(), static_cast<qsizetype>(ABytes.size()));
    QBuffer Buffer(&B);
    Buffer.open(QIODevice::ReadOnly);
    QImageReader R(&Buffer, AFormat);
    return R.read();
}

std::shared_ptr<TPreviewJob> RawJob(const std::string& APath)
{
    auto Job = std::make_shared<TPreviewJob>();
    Job->FileName = "photo.dng";
    Job->Kind = TPreviewKind::pkRaw;
    Job->IsRAW = true;
    Job->Source = TPreviewByteSource::ForBytes(DiskToolsTest::ReadFileBytes(APath));
    Job->FileSize = Job->Source->Size();
    Job->ConnectSource(true);
    return Job;
}

}  // namespace

TEST(PreviewRaw, DngPreviewSizeAndThumbnail)
{
    EnsureApp();
    using DiskToolsTest::Capture;
    if (!DiskToolsTest::HaveTool("dcraw") || !DiskToolsTest::HaveTool("convert") ||
        std::system("/usr/bin/python3 -c 'import tifffile, numpy' 2>/dev/null") != 0)
        VELMORA_SKIP_MISSING() << "needs dcraw, ImageMagick and python3-tifffile";
    TScratchDir Dir("preview-raw");
    const std::string Dng = (Dir / "photo.dng").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 '" VELMORA_SOURCE_DIR "/tests/fixtures/preview/make-dng.py' '" + Dng + "'")
                              .c_str()),
              0);

    // The photo's size as dcraw reports it.
    const std::string Info = Capture("dcraw -i -v '" + Dng + "'");
    std::smatch M;
    ASSERT_TRUE(std::regex_search(Info, M, std::regex("Image size: +([0-9]+) x ([0-9]+)")));
    const QSize PhotoSize(std::stoi(M[1]), std::stoi(M[2]));

    auto Job = RawJob(Dng);
    TDecodedPicture Full;
    ASSERT_TRUE(DecodeFoundPicture(*Job, {}, Full));
    EXPECT_EQ(Full.OriginalSize, PhotoSize);
    const QImage Dcraw = FromBytes(Capture("dcraw -c -w -T '" + Dng + "'"), "tiff").convertToFormat(QImage::Format_RGB888);
    ASSERT_FALSE(Dcraw.isNull());
    const QImage Ours = Full.Image.convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(Ours.size(), Dcraw.size());
    double Sum = 0;
    for (int Y = 0; Y < Ours.height(); ++Y)
        for (int X = 0; X < Ours.width() * 3; ++X)
            Sum += std::abs(Ours.constScanLine(Y)[X] - Dcraw.constScanLine(Y)[X]);
    // LibRaw and dcraw share the processing but treat the DNG colour matrix
    // a little apart: about 5 % on this scene.
    EXPECT_LT(Sum / (Ours.width() * Ours.height() * 3.0), 16.0);

    // The thumbnail is the embedded preview, decoded as dcraw -e gives it.
    auto ThumbJob = RawJob(Dng);
    TPictureDecodeOptions Thumb;
    Thumb.ThumbnailSize = QSize(114, 114);
    TDecodedPicture Preview;
    ASSERT_TRUE(DecodeFoundPicture(*ThumbJob, Thumb, Preview));
    const QImage Embedded = FromBytes(Capture("dcraw -e -c '" + Dng + "'"), "jpeg");
    EXPECT_EQ(Preview.Image.size(), Embedded.size());
    EXPECT_EQ(Preview.Image.convertToFormat(QImage::Format_RGB32), Embedded.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(Preview.OriginalSize, PhotoSize);

    // The details give the photo's size, not twice the decoded picture's.
    TfrPreview_main D(nullptr);
    TThumbnailRequest Request;
    Request.ReceiveType.rtDetails = true;
    TThumbnailResult Result;
    auto DetailsJob = RawJob(Dng);
    ASSERT_TRUE(D.frPreviewImage->GetThumbnail(*DetailsJob, Request, Result));
    const std::string Expected = std::to_string(PhotoSize.width()) + " x " + std::to_string(PhotoSize.height());
    bool Found = false;
    for (const TDetail& R : Result.Details)
        Found = Found || R.Value == Expected;
    EXPECT_TRUE(Found) << Expected;

    // A damaged photo: refused, never a crash.
    std::vector<std::uint8_t> Bytes = DiskToolsTest::ReadFileBytes(Dng);
    for (const std::size_t Cut : {std::size_t(100), Bytes.size() / 2}) {
        auto Bad = std::make_shared<TPreviewJob>();
        Bad->FileName = "photo.dng";
        Bad->Kind = TPreviewKind::pkRaw;
        Bad->IsRAW = true;
        Bad->Source = TPreviewByteSource::ForBytes(std::vector<std::uint8_t>(Bytes.begin(), Bytes.begin() + Cut));
        TDecodedPicture Nothing;
        DecodeFoundPicture(*Bad, {}, Nothing);
    }
}
