// The contract between the preview dispatcher (TfrPreview_main) and its kind
// frames. A frame decodes on a worker thread (Prepare, GetThumbnail: no
// widget may be touched there; QImage is fine) and shows on the
// user-interface thread (Present). The job carries the file's number, name,
// kind, a byte source over a copy of its record, the abort flag and the
// progress; a frame stops when the job's abort flag is raised.
//
// A new kind plugs in by deriving from TPreviewKindFrame and adding one line
// to CreatePreviewKindFrames (uPreviewFrames.cpp).
#pragma once

#include <QColor>
#include <QFrame>
#include <QImage>

#include <any>
#include <string>

#include "preview/uPreviewDetails.h"
#include "preview/uPreviewJob.h"

class QKeyEvent;
class QMenu;
class TfrPreview_main;

struct TThumbnailRequest {
    int Width = 114;
    int Height = 114;
    int CharsCount = 256;
    QColor Background = Qt::white;
    TPreviewReceivedType ReceiveType;
};

struct TThumbnailResult {
    QImage Bitmap;     // at the picture's own size; the dispatcher fits it
    std::string Text;  // a text thumbnail instead of a picture
    bool IsPasswordProtected = false;
    bool UseHighQuality = false;
    TDetails Details;
};

class TPreviewKindFrame : public QFrame {
public:
    explicit TPreviewKindFrame(TfrPreview_main* ADispatcher);

    TfrPreview_main* Dispatcher() const { return FDispatcher; }

    // Worker thread: reads and decodes what Present will show.
    virtual std::any Prepare(TPreviewJob& AJob) = 0;
    // User-interface thread: shows Prepare's result; true when the frame
    // shows the file.
    virtual bool Present(TPreviewJob& AJob, std::any& AResult) = 0;
    // Worker thread: the list thumbnail or the details of a file.
    virtual bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest,
                              TThumbnailResult& AResult)
    {
        (void)AJob, (void)ARequest, (void)AResult;
        return false;
    }
    virtual void ClearPreview() {}
    virtual void AddPopup(QMenu* APopupMenu) { (void)APopupMenu; }
    virtual void SetFocusToShowed() {}
    virtual bool IsFocused() const { return false; }
    // A key that went down while the frame has the focus; true: handled.
    virtual bool AppMessage(QKeyEvent* AEvent)
    {
        (void)AEvent;
        return false;
    }
    virtual bool IsPlaying() const { return false; }
    virtual void StopPlaying() {}
    virtual void BeforeFullScreen() {}

private:
    TfrPreview_main* FDispatcher;
};
