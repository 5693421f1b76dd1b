/*
 * Shows a decoded picture with a shadow behind it and makes its thumbnail. Prepare decodes on the
 * worker, and Present keeps the unscaled result in FPicture. ShowPicture derives what the two
 * labels display from FPicture each time, so repeated resizing does not add scaling losses. A turn
 * changes FPicture itself and then shows it again.
 */
#include "preview/ui/uPreviewImage.h"

#include <QLabel>
#include <QMenu>

#include <algorithm>

#include "preview/ui/uPictureDecode.h"
#include "preview/ui/uPreview_main.h"
#include "ui/main/uBitmaps.h"

TfrPreviewImage::TfrPreviewImage(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewImage");
    // Two stacked labels: the backdrop, 6 pixels in at the left and top and
    // 2 at the right and bottom, and the picture 12 pixels in on every side,
    // so that the shadow shows at the picture's right and bottom.
    imgBack = new QLabel(this);
    imgBack->setObjectName("imgBack");
    imgBack->setAlignment(Qt::AlignCenter);
    imgMain = new QLabel(this);
    imgMain->setObjectName("imgMain");
    imgMain->setAlignment(Qt::AlignCenter);
    imgMain->setMinimumSize(1, 1);
    imgMain->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    imgMain->raise();
    PlaceImages();
}

void TfrPreviewImage::PlaceImages()
{
    const int W = width(), H = height();
    // In a frame of 400 by 300 the backdrop is 392 by 292 and ends 2 pixels before the edge; the
    // picture's label is 376 by 276 and ends 12 before it. The lower bound of 1 keeps the sizes
    // positive in a tiny frame.
    imgBack->setGeometry(6, 6, std::max(1, W - 8), std::max(1, H - 8));
    imgMain->setGeometry(12, 12, std::max(1, W - 24), std::max(1, H - 24));
}

std::any TfrPreviewImage::Prepare(TPreviewJob& AJob)
{
    TDecodedPicture Picture;
    if (!DecodeFoundPicture(AJob, TPictureDecodeOptions(), Picture))
        return {};
    return Picture;
}

bool TfrPreviewImage::Present(TPreviewJob& AJob, std::any& AResult)
{
    const auto* Picture = std::any_cast<TDecodedPicture>(&AResult);
    if (!Picture || Picture->Image.isNull() || Picture->Image.width() < 1 || Picture->Image.height() < 1 ||
        AJob.Aborted()) {
        ClearPreview();
        return false;
    }
    FPicture = Picture->Image;
    Dispatcher()->GetImageDetails(Picture->OriginalSize.width(), Picture->OriginalSize.height(), true);
    ShowPicture();
    // Called after ShowPicture, so the label handed over already holds the new picture.
    if (Dispatcher()->OnImageReceived)
        Dispatcher()->OnImageReceived(imgMain);
    return true;
}

bool TfrPreviewImage::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest,
                                   TThumbnailResult& AResult)
{
    if (AJob.Aborted())
        return false;
    // The size limit is set only when a picture is wanted; a request for details alone decodes
    // with the default options.
    TPictureDecodeOptions Options;
    if (ARequest.ReceiveType.rtContent)
        Options.ThumbnailSize = QSize(ARequest.Width, ARequest.Height);
    TDecodedPicture Picture;
    const bool Ok = DecodeFoundPicture(AJob, Options, Picture);
    if (Ok && ARequest.ReceiveType.rtDetails)
        AResult.Details = Dispatcher()->GetImageDetails(Picture.OriginalSize.width(),
                                                        Picture.OriginalSize.height(), false);
    if (!Ok)
        return false;
    AResult.Bitmap = Picture.Image;
    return true;
}

void TfrPreviewImage::ClearPreview()
{
    FPicture = QImage();
    FStretch = false;
    imgMain->clear();
    imgBack->clear();
}

void TfrPreviewImage::AddPopup(QMenu* APopupMenu)
{
    if (!APopupMenu)
        return;
    imgMain->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is the connection's context object, so the connection ends when the menu is
    // destroyed.
    QObject::connect(imgMain, &QWidget::customContextMenuRequested, APopupMenu,
                     [this, APopupMenu](const QPoint& APos) { APopupMenu->popup(imgMain->mapToGlobal(APos)); });
}

void TfrPreviewImage::ShowPicture()
{
    if (FPicture.isNull()) {
        imgMain->clear();
        imgBack->clear();
        return;
    }
    const QSize Room = imgMain->size();
    // With a room of 376 by 276, a picture of 800 by 400 is scaled to 376 by 188, while one of 200
    // by 100 is shown unscaled. One side being too large is enough to scale.
    FStretch = FPicture.width() > Room.width() || FPicture.height() > Room.height();
    const QImage Shown = FStretch && !Room.isEmpty()
                             ? FPicture.scaled(Room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : FPicture;
    imgMain->setPixmap(QPixmap::fromImage(Shown));
    const QImage Back = MakeImageShadow(FPicture.size(), Room, palette().color(backgroundRole()), true);
    if (Back.isNull())
        imgBack->clear();
    else
        imgBack->setPixmap(QPixmap::fromImage(Back));
}

void TfrPreviewImage::resizeEvent(QResizeEvent* AEvent)
{
    TPreviewKindFrame::resizeEvent(AEvent);
    // The labels must be placed first, because ShowPicture measures imgMain to choose the scale.
    PlaceImages();
    if (!FPicture.isNull())
        ShowPicture();
}

void TfrPreviewImage::RotateLeft()
{
    if (FPicture.isNull())
        return;
    // The stored picture is turned, not the scaled one, so the turn outlasts a resize. Width and
    // height swap, and ShowPicture therefore decides anew whether to scale.
    RotateBitmapLeft(FPicture);
    ShowPicture();
}

void TfrPreviewImage::RotateRight()
{
    if (FPicture.isNull())
        return;
    RotateBitmapRight(FPicture);
    ShowPicture();
}

void TfrPreviewImage::Rotate180()
{
    if (FPicture.isNull())
        return;
    // Two quarter turns make the half turn; the picture is shown only after the second.
    RotateBitmapLeft(FPicture);
    RotateBitmapLeft(FPicture);
    ShowPicture();
}
