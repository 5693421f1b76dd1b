// The picture frame: decodes a found picture or RAW photo on the worker,
// shows it centred at its own size, or scaled down with its aspect when it
// is larger than the frame, over a drop shadow, and turns it by quarter
// turns.
#pragma once

#include <QImage>

#include "preview/ui/uPreviewFrame.h"

class QLabel;

class TfrPreviewImage : public TPreviewKindFrame {
public:
    explicit TfrPreviewImage(TfrPreview_main* ADispatcher);

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest,
                      TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void AddPopup(QMenu* APopupMenu) override;

    void RotateLeft();
    void RotateRight();
    void Rotate180();

    // The picture as decoded (and turned), not as scaled for the frame.
    const QImage& Picture() const { return FPicture; }
    // Whether the picture is shown scaled down.
    bool Stretch() const { return FStretch; }

    QLabel* imgMain = nullptr;
    // Behind imgMain: the picture's shaded backdrop.
    QLabel* imgBack = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void ShowPicture();
    void PlaceImages();

    QImage FPicture;
    bool FStretch = false;
};
