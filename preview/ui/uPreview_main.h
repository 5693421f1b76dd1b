// The preview dispatcher: shows one found file in the frame of its kind
// (chosen by the extension tables), runs each preview as a job that a newer
// request aborts, reports progress and status through events, makes list
// thumbnails and details, and forwards the panel's tool commands to the
// frame on show. It knows files only by number, through PreviewLink.
//
// Threads: requests, events and widgets stay on the user-interface thread;
// the frames decode on a worker of the dispatcher's own pool, each job with
// its abort flag and a generation number, on a copy of the file's record.
#pragma once

#include <QFrame>
#include <QImage>

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "preview/uPreviewDetails.h"
#include "preview/uPreviewJob.h"
#include "preview/uPreviewKinds.h"
#include "ui/common/uImageList.h"

class QKeyEvent;
class QLabel;
class QMenu;
class QThreadPool;
class QTimer;
class TPreviewKindFrame;
struct TThumbnailRequest;
struct TThumbnailResult;
class TfrPreviewIcon;
class TfrPreviewImage;

// The user-interface side of a job's record: what the dispatcher knows of
// the preview or the thumbnail job while it runs.
struct TPreviewedFile {
    bool IsPrepearing = false;
    bool CanAbort = false;
    std::int32_t FileIndex = -1;
    bool IsRecoveryList = false;
    bool Truncated = false;
    std::int64_t DataStartingByte = 0;
    TByteDynArray Data;
    // The job that runs for this record, if any.
    std::shared_ptr<TPreviewJob> Job;
};

class TfrPreview_main : public QFrame {
    Q_OBJECT
public:
    explicit TfrPreview_main(QWidget* AOwner);
    ~TfrPreview_main() override;

    // ---- Frames ----
    TfrPreviewIcon* frPreviewIcon = nullptr;
    TfrPreviewImage* frPreviewImage = nullptr;
    // The frame of each type (nullptr where no frame is built).
    TPreviewKindFrame* KindFrame(TPreviewType AType) const;
    // Puts AFrame (owned by the dispatcher from now on) in charge of AType.
    void SetKindFrame(TPreviewType AType, TPreviewKindFrame* AFrame);

    TPreviewType FPreviewType = TPreviewType::ptClear;
    int ProgressCount = 0;
    bool ThumbnailAbortedByPreview = false;
    TPreviewedFile PreviewedFile;
    TPreviewedFile ThumbnailFile;
    double rProgress = 0;
    bool IsFullScreen = false;

    // ---- Events ----
    std::function<bool()> OnGetIsFullWindowShowing;
    std::function<void(bool Value)> OnSetChangeFirstClusterVisible;
    std::function<void(bool Finished)> OnStatusChanged;
    std::function<void(TPreviewType)> OnTypeChanged;
    std::function<void(double)> OnProgressChanged;
    std::function<void(std::int32_t FileIndex)> OnPreviewStart;
    std::function<void(std::int32_t FileIndex)> OnPreviewFinish;
    std::function<void(const TDetails& Details)> OnShowDetails;
    std::function<bool(QLabel* Picture, const QColor& bgColor, bool IsRecoveryList)> OnGetIcon;
    std::function<void(QLabel* AImage)> OnImageReceived;
    std::function<void(int& Width, int& Height)> OnImageGetDimensions;
    std::function<void(const std::string& Text)> OnMultimediaTimeChanged;
    std::function<void(bool Paused)> OnMultimediaPaused;
    std::function<void(bool Stopped)> OnMultimediaStopped;
    std::function<QWidget*()> OnMultimediaGetVolumeButton;
    std::function<void(bool Mute, double Volume)> OnMultimediaVolumeChanged;
    std::function<void(bool CanFirst, bool CanPrev, bool CanNext, bool CanLast, int CurrentPage,
                       int PageCount)>
        OnPDFSetNavigate;
    std::function<void(int Zoom)> OnPDFSetZoom;
    std::function<void(int ViewStyle)> OnArchiveViewStyleChanged;
    std::function<void(int Count, bool HasSize, std::int64_t Size)> OnArchiveInfoChanged;
    std::function<void(QWidget* ListView, int ViewStyle, QKeyEvent* AEvent)> OnArchiveKeyPress;
    std::function<void(bool Enabled)> OnMailSaveAttachEnabled;
    std::function<void(int Count)> OnContactSetCount;

    // ---- Preview control ----
    void PreviewFile(std::int32_t FileIndex, bool IsRecoveryList);
    void ClearPreview();
    void AbortThumbnail();
    void AbortThumbnailByPreview();
    bool CanPreviewAbort() const { return PreviewedFile.CanAbort; }
    bool CanThumbnailAbort() const { return ThumbnailFile.CanAbort; }
    void ChangeProgress(double NewProgress);

    // ---- Thumbnails and details ----
    bool GetThumbnail(std::int32_t FileIndex, bool& IsAborting, bool& AbortedByPreview,
                      int CharsCount, int LowQuality, int HighQuality);
    TDetails GetDetails(std::int32_t FileIndex);
    // The builders the frames call: with ACanCall false they answer the
    // list; with it true (while previewing) they build and fire
    // OnShowDetails only when it is assigned.
    TDetails GetImageDetails(int iWidth, int iHeight, bool CanCall);
    TDetails GetDocumentDetails(const TSMWordSummaryInformation* anInfo,
                                const std::vector<std::string>& Strings, const std::string& AppName,
                                bool CanCall);
    TDetails GetSpreadsheetDetails(const std::string& AppName, int SheetCount,
                                   const std::string& SheetName, int RowCount, int ColCount,
                                   bool CanCall);
    TDetails GetPDFDetails(const std::vector<std::string>& Strings, bool CanCall);
    TDetails GetHTMLDetails(const std::string& Title, const std::string& Source, bool CanCall);
    TDetails GetTextDetails(const std::string& FileName, const std::string& Text, bool CanCall);
    std::string GetFileType(const std::string& FileName, bool IsFolder);
    // Image 0: the picture that marks a protected file's thumbnail.
    TImageList ilPassword{48, 48};
    // The 48-pixel icon of a name's type drawn onto ADestBMP at (iLeft, iTop).
    void Draw48Icon(const std::string& FileName, int iLeft, int iTop, QImage& DestBMP);

    // Fits a thumbnail picture into AMaxWidth x AMaxHeight with its aspect
    // and encodes it as JPEG of AQuality into AResult; false for an empty
    // picture.
    static bool StoreBitmapAsJpeg(const QImage& ABitmap, std::vector<std::uint8_t>& AResult,
                                  int AQuality, int AMaxWidth, int AMaxHeight);

    // ---- Display and input ----
    // A key press reaching the application; true when the frame on show
    // took it (Backspace, Enter, A and keypad 1 are then kept from the
    // window's shortcuts).
    bool AppMessage(QKeyEvent* AEvent);
    void SetFocusToShowed();
    void BeforeFullScreen();
    void AddPopupMenu(QMenu* pmImage, QMenu* pmMultimedia, QMenu* pmPDF, QMenu* pmArchive,
                      QMenu* pmMail);
    QLabel* GetImage() const;
    void ImageRotateLeft();
    void ImageRotate180();
    void ImageRotateRight();
    // The archive frame's view styles (0 large icons, 1 details, 2 icons,
    // 3 list) and whether its view buttons apply (a list is on show).
    void ArchiveChangeViewStyle(int AViewStyle);
    void ArchiveSetNextViewStyle();
    bool ArchiveCanShowMenuButtons() const;
    // The mail frame's save commands and the contact frame's name-list
    // height (nothing when that frame is not built).
    void MailSaveAttach();
    void MailSaveAllAttach();
    int ContactGetHeadersHeight() const;
    void ContactSetHeadersHeight(int NewHeight);

    // Tests: the number of preview jobs started so far.
    int JobsStarted() const { return FJobsStarted; }
    // Tests: waits (handling events) until no job runs; false on timeout.
    bool WaitForIdle(int ATimeoutMs);

    // The frame on show, nullptr when none.
    TPreviewKindFrame* ShownFrame() const;

private:
    void tmrPreviewTimer();
    void tmrProgressTimer();
    void RunPreviewJob();
    void JobDone(std::uint64_t AGeneration, std::shared_ptr<std::any> AResult);
    void FinishJob(TPreviewKindFrame* AFrame, bool ASuccess);
    void ShowFrame(QFrame* AFrame);
    bool AnyPlaying() const;
    bool RunThumbnailCall(TPreviewJob& AJob, const TThumbnailRequest& ARequest,
                          TThumbnailResult& AResult);

    std::array<TPreviewKindFrame*, PreviewTypeCount> FFrames{};
    TPreviewKindFrame* FJobFrame = nullptr;
    std::uint64_t FGeneration = 0;
    int FJobsStarted = 0;
    QTimer* tmrPreview = nullptr;
    QTimer* tmrProgress = nullptr;
    QThreadPool* FPool = nullptr;
};

// The kind frames every dispatcher makes (uPreviewFrames.cpp).
void CreatePreviewKindFrames(TfrPreview_main* ADispatcher);
