/*
 * Runs previews and thumbnails and switches between the frames that show them. PreviewFile records
 * the request, and tmrPreview starts it once the previous job has ended and playback has stopped.
 * RunPreviewJob then lets the kind's frame Prepare on a pool thread, JobDone lets it Present on
 * the application's thread, and FinishJob shows the frame, the file's icon or a blank panel.
 * Thumbnails and details share ThumbnailFile, so one of them runs at a time, and a starting
 * preview aborts it. Jobs are cancelled through their CanAbort flags, not by stopping a thread.
 */
#include "preview/ui/uPreview_main.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

#include "core/e_uFiles.h"
#include "core/e_uLanguage.h"
#include "preview/uPreviewLink.h"
#include "preview/ui/uPreviewArchive.h"
#include "preview/ui/uPreviewFrame.h"
#include "preview/ui/uPreviewIcon.h"
#include "preview/ui/uPreviewImage.h"
#include "preview/ui/uPreviewMail.h"
#include "preview/ui/uPreviewContact.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uListRoutines.h"
#include "ui/main/uSystemIcons.h"

namespace {

// Swallows exceptions, so a failing step or event handler neither escapes into Qt's event loop nor
// keeps the steps after it from running.
template <typename F>
void Guarded(F&& AFunction)
{
    try {
        AFunction();
    } catch (...) {
    }
}

}  // namespace

namespace {

// A padlock, the theme's password icon when it has one.
QPixmap PasswordPicture()
{
    const QIcon Theme = QIcon::fromTheme("dialog-password");
    if (!Theme.isNull()) {
        const QPixmap P = Theme.pixmap(48, 48);
        // A theme may deliver a smaller pixmap than requested; unless it is exactly 48 x 48, the
        // padlock is drawn below.
        if (P.width() == 48 && P.height() == 48)
            return P;
    }
    QImage Image(48, 48, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::transparent);
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    P.setPen(QPen(QColor(96, 100, 112), 5));
    P.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse:
    // the bow of the lock.
    P.drawArc(QRectF(14, 5, 20, 26), 0, 180 * 16);
    P.drawLine(QPointF(14, 18), QPointF(14, 24));
    P.drawLine(QPointF(34, 18), QPointF(34, 24));
    P.setPen(QPen(QColor(150, 105, 10), 2));
    P.setBrush(QColor(236, 184, 44));
    P.drawRoundedRect(QRectF(7, 22, 34, 24), 4, 4);
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(70, 50, 10));
    P.drawEllipse(QPointF(24, 31), 3.5, 3.5);
    P.drawRect(QRectF(22.5, 32, 3, 8));
    P.end();
    return QPixmap::fromImage(Image);
}

}  // namespace

TfrPreview_main::TfrPreview_main(QWidget* AOwner) : QFrame(AOwner)
{
    // Comes before the kind frames are created, because the spreadsheet frame's constructor reads
    // picture 0 of this list.
    ilPassword.Add(PasswordPicture());
    setObjectName("frPreview_main");
    auto* Layout = new QStackedLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setStackingMode(QStackedLayout::StackOne);
    FPool = new QThreadPool(this);
    // With two threads, a new preview need not wait for a thumbnail that is still reacting to its
    // abort.
    FPool->setMaxThreadCount(2);
    tmrPreview = new QTimer(this);
    tmrPreview->setInterval(10);
    connect(tmrPreview, &QTimer::timeout, this, [this] { tmrPreviewTimer(); });
    tmrProgress = new QTimer(this);
    // Also the delay before the old preview is blanked: a job that ends within 400 ms replaces it
    // without an empty panel in between.
    tmrProgress->setInterval(400);
    connect(tmrProgress, &QTimer::timeout, this, [this] { tmrProgressTimer(); });

    frPreviewIcon = new TfrPreviewIcon(this);
    Layout->addWidget(frPreviewIcon);
    Guarded([this] { CreatePreviewKindFrames(this); });
    ShowFrame(nullptr);
}

TfrPreview_main::~TfrPreview_main()
{
    // Workers post back to this object: stop them before it goes.
    if (PreviewedFile.Job)
        PreviewedFile.Job->CanAbort = true;
    if (ThumbnailFile.Job)
        ThumbnailFile.Job->CanAbort = true;
    // The workers hold plain pointers to this object and to its child frames, which are destroyed
    // after this body. Waiting here keeps both valid until the last worker has returned.
    FPool->waitForDone();
}

// Ordinal 0 and values out of range give null, and so does a kind without a frame, so callers have
// to test the result.
TPreviewKindFrame* TfrPreview_main::KindFrame(TPreviewType AType) const
{
    const int I = static_cast<int>(AType);
    return I > 0 && I < PreviewTypeCount ? FFrames[static_cast<std::size_t>(I)] : nullptr;
}

// Puts a frame into the slot of its kind and takes ownership through the parent. The frame stays
// hidden until ShowFrame picks it.
void TfrPreview_main::SetKindFrame(TPreviewType AType, TPreviewKindFrame* AFrame)
{
    const int I = static_cast<int>(AType);
    if (I <= 0 || I >= PreviewTypeCount)
        return;
    auto*& Slot = FFrames[static_cast<std::size_t>(I)];
    if (Slot == AFrame)
        return;
    if (Slot && Slot != static_cast<TPreviewKindFrame*>(nullptr)) {
        // Forgetting the frame makes JobDone treat a running job as failed instead of presenting
        // into the frame that was replaced.
        if (FJobFrame == Slot)
            FJobFrame = nullptr;
        Slot->deleteLater();
        Slot->hide();
    }
    Slot = AFrame;
    if (AFrame) {
        AFrame->setParent(this);
        static_cast<QStackedLayout*>(layout())->addWidget(AFrame);
        AFrame->hide();
    }
}

TPreviewKindFrame* TfrPreview_main::ShownFrame() const
{
    // Visibility is asked relative to this panel, so the answer does not depend on whether the
    // window itself is on screen.
    for (TPreviewKindFrame* F : FFrames)
        if (F && F->isVisibleTo(const_cast<TfrPreview_main*>(this)))
            return F;
    return nullptr;
}

// Null leaves the panel blank. The stacked layout has no such state, which is why the widgets are
// hidden here one by one.
void TfrPreview_main::ShowFrame(QFrame* AFrame)
{
    auto* Stack = static_cast<QStackedLayout*>(layout());
    for (int I = 0; I < Stack->count(); ++I) {
        QWidget* W = Stack->widget(I);
        if (W != AFrame)
            W->hide();
    }
    if (AFrame) {
        Stack->setCurrentWidget(AFrame);
        AFrame->show();
    }
}

// ---- Preview control ----

void TfrPreview_main::PreviewFile(std::int32_t FileIndex, bool IsRecoveryList)
{
    // Just records the request and aborts the running job. Later calls overwrite the index, so for
    // files 5, 6 and 7 requested before the timer fires, 7 alone is previewed.
    Guarded([&] {
        PreviewedFile.CanAbort = true;
        if (PreviewedFile.Job)
            PreviewedFile.Job->CanAbort = true;
        PreviewedFile.FileIndex = FileIndex;
        PreviewedFile.IsRecoveryList = IsRecoveryList;
        // A running timer is not restarted, so a quick series of requests cannot keep postponing
        // the preview.
        if (!tmrPreview->isActive())
            tmrPreview->start();
    });
}

bool TfrPreview_main::AnyPlaying() const
{
    for (TPreviewKindFrame* F : FFrames)
        if (F && F->IsPlaying())
            return true;
    return false;
}

// Polls every 10 ms until the previous job is over and nothing plays, then starts the recorded
// request.
void TfrPreview_main::tmrPreviewTimer()
{
    Guarded([this] {
        // The job has not come back yet. It is told again to abort, and the timer keeps running to
        // look once more at the next tick.
        if (PreviewedFile.IsPrepearing) {
            PreviewedFile.CanAbort = true;
            if (PreviewedFile.Job)
                PreviewedFile.Job->CanAbort = true;
            return;
        }
        // Playback may need a moment to stop, so this returns and checks again at the next tick.
        if (AnyPlaying()) {
            for (TPreviewKindFrame* F : FFrames)
                if (F && F->IsPlaying())
                    F->StopPlaying();
            PreviewedFile.CanAbort = true;
            return;
        }
        tmrPreview->stop();
        // Cleared here, when no earlier job is left. Clearing it in PreviewFile would let the
        // outdated job still present its result.
        PreviewedFile.CanAbort = false;
        RunPreviewJob();
    });
}

// Sets IsPrepearing, which blocks further previews and thumbnails until FinishJob clears it. Each
// way out must therefore either queue a job that ends in JobDone or call FinishJob itself;
// otherwise tmrPreviewTimer would wait without end.
void TfrPreview_main::RunPreviewJob()
{
    PreviewedFile.IsPrepearing = true;
    FPreviewType = TPreviewType::ptClear;
    FJobFrame = nullptr;
    const std::int32_t FileIndex = PreviewedFile.FileIndex;
    try {
        if (PreviewLink.IsFileWrongNumber(FileIndex)) {
            FinishJob(nullptr, false);
            return;
        }
        AbortThumbnailByPreview();
        if (OnPreviewStart)
            OnPreviewStart(FileIndex);
        const bool Several = PreviewLink.GetFirstClusters(FileIndex);
        if (OnSetChangeFirstClusterVisible)
            OnSetChangeFirstClusterVisible(Several);
        // The calls above may have let a newer request in, which sets this flag; the file is then
        // not opened at all.
        if (PreviewedFile.CanAbort) {
            FinishJob(nullptr, false);
            return;
        }
        rProgress = 0;
        if (OnProgressChanged)
            OnProgressChanged(0);
        // Set to zero so that the first tick counts as number 1, the one that blanks the panel.
        ProgressCount = 0;
        tmrProgress->start();

        auto Job = TPreviewJob::ForFile(FileIndex, PreviewedFile.IsRecoveryList);
        TPreviewKindFrame* Frame = Job ? KindFrame(PreviewTypeOfKind(Job->Kind)) : nullptr;
        if (!Frame) {
            FinishJob(nullptr, false);
            return;
        }
        // The number ties the result to this job, so JobDone can discard one that arrives for
        // another.
        Job->Generation = ++FGeneration;
        Job->ConnectSource(true);
        PreviewedFile.Job = Job;
        FJobFrame = Frame;
        ++FJobsStarted;
        const std::uint64_t Generation = Job->Generation;
        QPointer<TfrPreview_main> Self(this);
        FPool->start([this, Job, Frame, Generation] {
            // Shared between the worker that fills it and the queued call that reads it, whichever
            // lets go last.
            auto Result = std::make_shared<std::any>();
            try {
                // A job aborted before its turn skips the work but still posts an empty result, as
                // FinishJob has to run for it too.
                if (!Job->Aborted())
                    *Result = Frame->Prepare(*Job);
            } catch (...) {
                Result->reset();
            }
            // Queued, so JobDone runs on this object's thread, where widgets may be touched.
            QMetaObject::invokeMethod(
                this, [this, Generation, Result] { JobDone(Generation, Result); }, Qt::QueuedConnection);
        });
    } catch (...) {
        FinishJob(nullptr, false);
    }
}

// Back on the application's thread with what Prepare returned. An empty result, an abort or a
// frame replaced meanwhile skips Present and counts as no success.
void TfrPreview_main::JobDone(std::uint64_t AGeneration, std::shared_ptr<std::any> AResult)
{
    auto Job = PreviewedFile.Job;
    if (!Job || Job->Generation != AGeneration || !PreviewedFile.IsPrepearing)
        return;
    TPreviewKindFrame* Frame = FJobFrame;
    bool Success = false;
    try {
        if (Frame && !Job->Aborted() && !PreviewedFile.CanAbort && AResult->has_value())
            Success = Frame->Present(*Job, *AResult);
    } catch (...) {
        Success = false;
    }
    // Set before FinishJob, which passes this type on to OnTypeChanged.
    if (Success)
        FPreviewType = PreviewTypeOfKind(Job->Kind);
    FinishJob(Frame, Success);
}

// Ends a job whether it succeeded, failed or was aborted. The steps are guarded separately, so an
// exception in one handler does not keep the rest from running or the busy flag from being
// cleared.
void TfrPreview_main::FinishJob(TPreviewKindFrame* AFrame, bool ASuccess)
{
    // The job's own index comes first, because PreviewFile may already have written the next
    // request into PreviewedFile.
    const std::int32_t FileIndex =
        PreviewedFile.Job ? PreviewedFile.Job->FileIndex : PreviewedFile.FileIndex;
    Guarded([this] {
        rProgress = 1;
        // The call below raises this to 2, so it reports the full progress without entering the
        // branch for tick 1 that would blank the panel.
        ProgressCount = 1;
        // IsPrepearing is still set, so the tick below copies the job's progress over rProgress;
        // the job has to say 1 as well.
        if (PreviewedFile.Job)
            PreviewedFile.Job->Progress = 1;
        tmrProgressTimer();
        tmrProgress->stop();
        PreviewedFile.Data.clear();
    });
    Guarded([this] {
        if (OnStatusChanged)
            OnStatusChanged(true);
    });
    Guarded([&] {
        if (ASuccess && AFrame && !PreviewedFile.CanAbort) {
            if (OnTypeChanged)
                OnTypeChanged(FPreviewType);
            ShowFrame(AFrame);
        } else {
            FPreviewType = TPreviewType::ptClear;
            if (OnTypeChanged)
                OnTypeChanged(TPreviewType::ptClear);
            // An unsuccessful preview shows the file's icon. An aborted one stays blank, since
            // another request or a cleared panel is to follow.
            if (!PreviewedFile.CanAbort && frPreviewIcon->PreviewFile())
                ShowFrame(frPreviewIcon);
            else
                ShowFrame(nullptr);
        }
    });
    Guarded([&] {
        if (OnPreviewFinish)
            OnPreviewFinish(FileIndex);
    });
    // Cleared at the end, so that no new preview or thumbnail starts while the handlers above are
    // still running.
    PreviewedFile.IsPrepearing = false;
    PreviewedFile.Job.reset();
    FJobFrame = nullptr;
}

// Called by the timer every 400 ms during a job, and once by FinishJob. While a job runs, its own
// progress value is the one reported.
void TfrPreview_main::tmrProgressTimer()
{
    Guarded([this] {
        ++ProgressCount;
        if (PreviewedFile.Job && PreviewedFile.IsPrepearing)
            rProgress = PreviewedFile.Job->Progress.load();
        if (OnProgressChanged)
            OnProgressChanged(rProgress);
        // The first tick means the job is not a quick one: the status turns to busy and the old
        // preview makes way for a blank panel.
        if (ProgressCount == 1) {
            if (OnStatusChanged)
                OnStatusChanged(false);
            if (PreviewedFile.IsPrepearing) {
                ShowFrame(nullptr);
                if (OnTypeChanged)
                    OnTypeChanged(TPreviewType::ptClear);
            }
        }
    });
}

void TfrPreview_main::ChangeProgress(double NewProgress)
{
    rProgress = NewProgress;
    // Written into the job too, because the next tick takes the value from there and would undo
    // the line above.
    if (PreviewedFile.Job)
        PreviewedFile.Job->Progress = NewProgress;
}

void TfrPreview_main::ClearPreview()
{
    // Does not wait for a running job. Its result later finds the abort flag set, and FinishJob
    // then leaves the panel blank.
    Guarded([this] {
        PreviewedFile.CanAbort = true;
        if (PreviewedFile.Job)
            PreviewedFile.Job->CanAbort = true;
        ShowFrame(nullptr);
        for (TPreviewKindFrame* F : FFrames)
            if (F)
                F->ClearPreview();
        PreviewedFile.FileIndex = -1;
        PreviewedFile.IsRecoveryList = false;
        PreviewedFile.Truncated = false;
        PreviewedFile.DataStartingByte = 0;
        PreviewedFile.Data.clear();
        FPreviewType = TPreviewType::ptClear;
        if (OnTypeChanged)
            OnTypeChanged(TPreviewType::ptClear);
    });
}

// Raises flags and returns at once. The thumbnail call notices them when its worker comes back,
// and then stores nothing.
void TfrPreview_main::AbortThumbnail()
{
    ThumbnailFile.CanAbort = true;
    if (ThumbnailFile.Job)
        ThumbnailFile.Job->CanAbort = true;
}

void TfrPreview_main::AbortThumbnailByPreview()
{
    AbortThumbnail();
    // Lets GetThumbnail report that a preview was the cause of the abort.
    ThumbnailAbortedByPreview = true;
}

bool TfrPreview_main::WaitForIdle(int ATimeoutMs)
{
    QElapsedTimer T;
    T.start();
    // An active timer means a request that has not started yet, so both conditions have to end.
    while (PreviewedFile.IsPrepearing || tmrPreview->isActive()) {
        if (T.elapsed() > ATimeoutMs)
            return false;
        // The timers and the queued JobDone need the event loop; without this call the wait could
        // not come to an end.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// ---- Thumbnails and details ----

bool TfrPreview_main::RunThumbnailCall(TPreviewJob& AJob, const TThumbnailRequest& ARequest,
                                       TThumbnailResult& AResult)
{
    TPreviewKindFrame* Frame = KindFrame(PreviewTypeOfKind(AJob.Kind));
    if (!Frame)
        return false;
    // The frame decodes on a worker; the window keeps handling events
    // meanwhile, where an abort arrives. The worker touches nothing of ours
    // after raising Done, and the loop here only polls it, so nothing it
    // uses goes out of scope under it.
    std::atomic<bool> Done{false};
    bool Success = false;
    QEventLoop Loop;
    QTimer Poll;
    Poll.setInterval(2);
    // The worker cannot quit the loop itself, so a 2 ms timer watches the flag for it.
    QObject::connect(&Poll, &QTimer::timeout, &Loop, [&] {
        if (Done)
            Loop.quit();
    });
    Poll.start();
    FPool->start([&] {
        try {
            Success = Frame->GetThumbnail(AJob, ARequest, AResult);
        } catch (...) {
            Success = false;
        }
        // Set after the result is written, so that whoever sees the flag also sees Success and
        // AResult complete.
        Done = true;
    });
    // The loop can return before the worker is done, for instance when the application quits.
    // Leaving then would destroy locals that the worker still uses by reference, so it is entered
    // again.
    while (!Done)
        Loop.exec();
    return Success;
}

// Shrinks the picture to fit the limits, keeping its proportions, and encodes it; a smaller
// picture is not enlarged. AResult is emptied first, so it holds no old bytes after a failure.
bool TfrPreview_main::StoreBitmapAsJpeg(const QImage& ABitmap, std::vector<std::uint8_t>& AResult,
                                        int AQuality, int AMaxWidth, int AMaxHeight)
{
    AResult.clear();
    if (ABitmap.isNull() || ABitmap.width() <= 0 || ABitmap.height() <= 0 || AMaxWidth <= 0 ||
        AMaxHeight <= 0)
        return false;
    QImage Picture = ABitmap;
    const int W = Picture.width(), H = Picture.height();
    if (W > AMaxWidth || H > AMaxHeight) {
        QSize Target;
        // The side that exceeds its limit by the larger factor decides. For 200 x 160 into 100 x
        // 100, 2.0 beats 1.6 and gives 100 x 80. For 4000 x 10 the height would come to 0 and is
        // raised to 1. The products are 64-bit, so large sizes do not overflow.
        if (static_cast<double>(W) / AMaxWidth > static_cast<double>(H) / AMaxHeight)
            Target = QSize(AMaxWidth, std::max(1, static_cast<int>(static_cast<qint64>(AMaxWidth) * H / W)));
        else
            Target = QSize(std::max(1, static_cast<int>(static_cast<qint64>(AMaxHeight) * W / H)), AMaxHeight);
        Picture = Picture.scaled(Target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (Picture.width() > AMaxWidth || Picture.height() > AMaxHeight)
        Picture = Picture.copy(0, 0, std::min(Picture.width(), AMaxWidth), std::min(Picture.height(), AMaxHeight));
    // JPEG stores no transparency, so the picture is painted onto white first.
    if (Picture.hasAlphaChannel()) {
        QImage Flat(Picture.size(), QImage::Format_RGB32);
        Flat.fill(Qt::white);
        QPainter P(&Flat);
        P.drawImage(0, 0, Picture);
        P.end();
        Picture = Flat;
    }
    QByteArray Bytes;
    QBuffer Buffer(&Bytes);
    Buffer.open(QIODevice::WriteOnly);
    if (!Picture.save(&Buffer, "JPEG", AQuality))
        return false;
    AResult.assign(Bytes.begin(), Bytes.end());
    return !AResult.empty();
}

// Makes the thumbnail of one file and stores it in PreviewLink. It returns once the worker is done
// but handles window events meanwhile, so other methods of this class can run during the call.
bool TfrPreview_main::GetThumbnail(std::int32_t FileIndex, bool& IsAborting, bool& AbortedByPreview,
                                   int CharsCount, int LowQuality, int HighQuality)
{
    try {
        if (PreviewLink.IsFileWrongNumber(FileIndex))
            return false;
        const bool FullWindow = OnGetIsFullWindowShowing && OnGetIsFullWindowShowing();
        // Refuses while a preview, playback, the full window or another thumbnail is active. Both
        // flags are set and nothing is stored, so the caller can tell this from a file without a
        // thumbnail and ask again.
        if (PreviewedFile.IsPrepearing || AnyPlaying() || FullWindow || ThumbnailFile.IsPrepearing) {
            IsAborting = true;
            AbortedByPreview = true;
            return false;
        }
        ThumbnailAbortedByPreview = false;
        ThumbnailFile.IsPrepearing = true;
        ThumbnailFile.CanAbort = false;
        ThumbnailFile.FileIndex = FileIndex;
        bool Stored = false;
        TThumbnail Thumbnail;
        try {
            auto Job = TPreviewJob::ForFile(FileIndex, false);
            ThumbnailFile.Job = Job;
            TThumbnailRequest Request;
            Request.CharsCount = CharsCount;
            Request.Background = GetWindowColorShade1();
            Request.ReceiveType.rtContent = true;
            TThumbnailResult Result;
            bool Success = false;
            if (Job) {
                Job->ConnectSource(false);
                Success = RunThumbnailCall(*Job, Request, Result);
            }
            // An abort outweighs a result that was finished just before it.
            if (ThumbnailFile.CanAbort)
                Success = false;
            auto Content = std::make_shared<TThumbnailContent>();
            // A protected file gets a picture made here: the padlock and the type's icon on the
            // plain background, saved in high quality.
            if (Success && Result.IsPasswordProtected) {
                QImage Bmp(Request.Width, Request.Height, QImage::Format_RGB32);
                Bmp.fill(Request.Background);
                {
                    // The padlock at the lower right, the type's icon over it.
                    QPainter P(&Bmp);
                    ilPassword.Draw(P, 60, 60, 0);
                }
                // Centres the 48-pixel icon: for a width of 128 it starts at (128 - 48) / 2 = 40.
                Draw48Icon(PreviewLink.GetFileName(FileIndex), (Request.Width - 48) / 2,
                           (Request.Height - 48) / 2, Bmp);
                Result.Bitmap = Bmp;
                Result.Text.clear();
                Result.UseHighQuality = true;
            }
            // Text takes precedence. The picture is encoded when the frame returned no text, and a
            // null picture makes StoreBitmapAsJpeg return false.
            if (Success && Result.Text.empty()) {
                Stored = StoreBitmapAsJpeg(Result.Bitmap, Content->Image,
                                           Result.UseHighQuality ? HighQuality : LowQuality,
                                           Request.Width, Request.Height);
            } else if (Success) {
                Content->Text = Result.Text;
                Stored = true;
            }
            if (!Content->Image.empty() || !Content->Text.empty())
                Thumbnail.Content = Content;
        } catch (...) {
            Stored = false;
        }
        IsAborting = ThumbnailFile.CanAbort;
        AbortedByPreview = ThumbnailFile.CanAbort && ThumbnailAbortedByPreview;
        // An aborted thumbnail is not recorded, so the file stays open for another try. Otherwise
        // it counts as received, and as broken when it has no content, which marks the failure as
        // final.
        if (!IsAborting) {
            Thumbnail.Received = true;
            Thumbnail.Broken = !Thumbnail.Content;
            PreviewLink.SetFileThumbnail(FileIndex, Thumbnail);
        }
        ThumbnailFile.IsPrepearing = false;
        ThumbnailFile.Data.clear();
        ThumbnailFile.Job.reset();
        return Stored && !IsAborting;
    } catch (...) {
        // Without this reset, an exception would leave the flag set and later thumbnails would be
        // refused.
        ThumbnailFile.IsPrepearing = false;
        ThumbnailFile.Job.reset();
        return false;
    }
}

TDetails TfrPreview_main::GetDetails(std::int32_t FileIndex)
{
    TDetails Details;
    try {
        if (PreviewLink.IsFileWrongNumber(FileIndex) || PreviewLink.GetFileIsFolder(FileIndex))
            return Details;
        const TPreviewKind Kind = GetPreviewKind(PreviewLink.GetFileName(FileIndex));
        // Files of other kinds return empty details without being opened.
        switch (Kind) {
        case TPreviewKind::pkImage:
        case TPreviewKind::pkRaw:
        case TPreviewKind::pkDocument:
        case TPreviewKind::pkSpreadsheet:
        case TPreviewKind::pkPDF:
        case TPreviewKind::pkHtml:
        case TPreviewKind::pkText: break;
        default: return Details;
        }
        if (ThumbnailFile.IsPrepearing) {
            // A thumbnail job runs in a wait below us: it cannot finish
            // before this call returns, so the details are not made now.
            AbortThumbnail();
            return Details;
        }
        ThumbnailAbortedByPreview = false;
        // Uses the same slot as a thumbnail, so GetThumbnail refuses while the details are being
        // made.
        ThumbnailFile.IsPrepearing = true;
        ThumbnailFile.CanAbort = false;
        ThumbnailFile.FileIndex = FileIndex;
        try {
            auto Job = TPreviewJob::ForFile(FileIndex, false);
            ThumbnailFile.Job = Job;
            if (Job) {
                Job->ConnectSource(false);
                TThumbnailRequest Request;
                Request.Width = 0;
                Request.Height = 0;
                Request.Background = QColor(0, 0, 0);
                // Asks for details instead of content, which is why a size of zero will do.
                Request.ReceiveType.rtDetails = true;
                TThumbnailResult Result;
                RunThumbnailCall(*Job, Request, Result);
                Details = Result.Details;
            }
        } catch (...) {
        }
        ThumbnailFile.IsPrepearing = false;
        ThumbnailFile.Data.clear();
        ThumbnailFile.Job.reset();
    } catch (...) {
    }
    return Details;
}

namespace {

// Shared by the builders below. With ACanCall true the details go to the handler, and without a
// handler they are not even built. With ACanCall false they are built and just returned, which is
// how the frames call it from a pool thread. An exception gives empty details.
template <typename F>
TDetails Builder(const std::function<void(const TDetails&)>& AOnShow, bool ACanCall, F&& ABuild)
{
    try {
        if (!ACanCall || AOnShow) {
            TDetails D = ABuild();
            if (ACanCall && AOnShow)
                AOnShow(D);
            return D;
        }
    } catch (...) {
    }
    return {};
}

}  // namespace

TDetails TfrPreview_main::GetImageDetails(int iWidth, int iHeight, bool CanCall)
{
    return Builder(OnShowDetails, CanCall, [&] { return PreviewDetails.GetImageDetails(iWidth, iHeight); });
}
TDetails TfrPreview_main::GetDocumentDetails(const TSMWordSummaryInformation* anInfo,
                                             const std::vector<std::string>& Strings,
                                             const std::string& AppName, bool CanCall)
{
    return Builder(OnShowDetails, CanCall,
                   [&] { return PreviewDetails.GetDocumentDetails(anInfo, Strings, AppName); });
}
TDetails TfrPreview_main::GetSpreadsheetDetails(const std::string& AppName, int SheetCount,
                                                const std::string& SheetName, int RowCount,
                                                int ColCount, bool CanCall)
{
    return Builder(OnShowDetails, CanCall, [&] {
        return PreviewDetails.GetSpreadsheetDetails(AppName, SheetCount, SheetName, RowCount, ColCount);
    });
}
TDetails TfrPreview_main::GetPDFDetails(const std::vector<std::string>& Strings, bool CanCall)
{
    return Builder(OnShowDetails, CanCall, [&] { return PreviewDetails.GetPDFDetails(Strings); });
}
TDetails TfrPreview_main::GetHTMLDetails(const std::string& Title, const std::string& Source, bool CanCall)
{
    return Builder(OnShowDetails, CanCall, [&] { return PreviewDetails.GetHTMLDetails(Title, Source); });
}
TDetails TfrPreview_main::GetTextDetails(const std::string& FileName, const std::string& Text, bool CanCall)
{
    return Builder(OnShowDetails, CanCall, [&] { return PreviewDetails.GetTextDetails(FileName, Text); });
}

std::string TfrPreview_main::GetFileType(const std::string& FileName, bool IsFolder)
{
    try {
        if (IsFolder)
            return Lang_e_General[6];
        return Files ? Files->GetType(FileName) : std::string();
    } catch (...) {
        return std::string();
    }
}

void TfrPreview_main::Draw48Icon(const std::string& FileName, int iLeft, int iTop, QImage& DestBMP)
{
    try {
        // Draws nothing while the shared icon lists do not exist yet.
        if (!frGeneral || !SystemIcons)
            return;
        const int Index = SystemIcons->GetFileIcon(FileName, false);
        QPainter P(&DestBMP);
        frGeneral->ilFiles48.Draw(P, iLeft, iTop, Index);
    } catch (...) {
    }
}

void TfrPreview_main::MailSaveAttach()
{
    Guarded([this] {
        // The cast gives null when the mail kind has no frame, and the command then does nothing.
        if (auto* F = dynamic_cast<TfrPreviewMail*>(KindFrame(TPreviewType::ptMail)))
            F->SaveAttach();
    });
}

void TfrPreview_main::MailSaveAllAttach()
{
    Guarded([this] {
        if (auto* F = dynamic_cast<TfrPreviewMail*>(KindFrame(TPreviewType::ptMail)))
            F->SaveAllAttach();
    });
}

int TfrPreview_main::ContactGetHeadersHeight() const
{
    auto* F = dynamic_cast<TfrPreviewContact*>(KindFrame(TPreviewType::ptContact));
    // -1 says that there is no contact frame to ask.
    return F ? F->GetHeadersHeight() : -1;
}

void TfrPreview_main::ContactSetHeadersHeight(int NewHeight)
{
    Guarded([&] {
        if (auto* F = dynamic_cast<TfrPreviewContact*>(KindFrame(TPreviewType::ptContact)))
            F->SetHeadersHeight(NewHeight);
    });
}

// ---- Display and input ----

bool TfrPreview_main::AppMessage(QKeyEvent* AEvent)
{
    try {
        if (!AEvent || AEvent->type() != QEvent::KeyPress)
            return false;
        TPreviewKindFrame* Shown = ShownFrame();
        // Keys are taken over when the shown frame has the focus, and are left to the rest of the
        // window otherwise.
        if (!Shown || !Shown->IsFocused())
            return false;
        const int Key = AEvent->key();
        // These keys are reported as handled even if the frame makes no use of them. The 1 counts
        // just from the numeric keypad.
        const bool Kept = Key == Qt::Key_Backspace || Key == Qt::Key_Return || Key == Qt::Key_Enter ||
                          Key == Qt::Key_A ||
                          (Key == Qt::Key_1 && (AEvent->modifiers() & Qt::KeypadModifier));
        // Called before the results are combined, so the frame also gets to see the keys that are
        // kept anyway.
        const bool Taken = Shown->AppMessage(AEvent);
        return Kept || Taken;
    } catch (...) {
        return false;
    }
}

void TfrPreview_main::SetFocusToShowed()
{
    Guarded([this] {
        if (TPreviewKindFrame* F = ShownFrame())
            F->SetFocusToShowed();
    });
}

void TfrPreview_main::BeforeFullScreen()
{
    Guarded([this] {
        if (TPreviewKindFrame* F = ShownFrame())
            F->BeforeFullScreen();
    });
}

void TfrPreview_main::AddPopupMenu(QMenu* pmImage, QMenu* pmMultimedia, QMenu* pmPDF, QMenu* pmArchive,
                                   QMenu* pmMail)
{
    const std::pair<TPreviewType, QMenu*> Menus[] = {{TPreviewType::ptImage, pmImage},
                                                     {TPreviewType::ptMultimedia, pmMultimedia},
                                                     {TPreviewType::ptPDF, pmPDF},
                                                     {TPreviewType::ptArchive, pmArchive},
                                                     {TPreviewType::ptMail, pmMail}};
    // Guarded one by one, so a frame that throws does not cost the remaining kinds their menu.
    for (const auto& [Type, Menu] : Menus)
        Guarded([&] {
            if (TPreviewKindFrame* F = KindFrame(Type))
                F->AddPopup(Menu);
        });
}

QLabel* TfrPreview_main::GetImage() const
{
    // Null until the image frame exists.
    return frPreviewImage ? frPreviewImage->imgMain : nullptr;
}

void TfrPreview_main::ImageRotateLeft()
{
    Guarded([this] {
        if (frPreviewImage)
            frPreviewImage->RotateLeft();
    });
}
void TfrPreview_main::ImageRotate180()
{
    Guarded([this] {
        if (frPreviewImage)
            frPreviewImage->Rotate180();
    });
}
void TfrPreview_main::ImageRotateRight()
{
    Guarded([this] {
        if (frPreviewImage)
            frPreviewImage->RotateRight();
    });
}

void TfrPreview_main::ArchiveChangeViewStyle(int AViewStyle)
{
    Guarded([&] {
        if (auto* A = dynamic_cast<TfrPreviewArchive*>(KindFrame(TPreviewType::ptArchive)))
            A->ChangeViewStyle(AViewStyle);
    });
}

void TfrPreview_main::ArchiveSetNextViewStyle()
{
    Guarded([this] {
        if (auto* A = dynamic_cast<TfrPreviewArchive*>(KindFrame(TPreviewType::ptArchive)))
            A->SetNextViewStyle();
    });
}

bool TfrPreview_main::ArchiveCanShowMenuButtons() const
{
    const auto* A = dynamic_cast<const TfrPreviewArchive*>(KindFrame(TPreviewType::ptArchive));
    // False as well when there is no archive frame.
    return A && A->CanShowMenuButtons();
}
