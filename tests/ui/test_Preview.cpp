// The preview dispatcher and panel over a fake link and fake frames: one
// job for a burst of requests, the finish sequence of an aborted job, the
// busy state only after 400 ms, the tool strip, progress and volume texts,
// thumbnails refused while a preview prepares.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <map>
#include <thread>

#include "UiTestSupport.h"
#include "core/e_uLanguage.h"
#include "preview/uPreviewLink.h"
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreviewFrame.h"
#include "preview/ui/uPreviewFullWindow.h"
#include "preview/ui/uPreviewIcon.h"
#include "preview/ui/uPreview_main.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uSystemIcons.h"

namespace {

// File numbers 0..: names from a table; bytes: the number repeated.
struct TFakeLink {
    std::vector<std::string> Names;
    std::map<int, TThumbnail> Thumbnails;
    // The handlers installed here capture this and sit in the global PreviewLink, so a TFakeLink
    // has to outlive the dispatcher that calls them. The tests declare it before the dispatcher,
    // which is therefore destroyed first.
    explicit TFakeLink(std::vector<std::string> ANames) : Names(std::move(ANames))
    {
        TPreviewLink& L = PreviewLink;
        // Starting from the defaults keeps handlers of an earlier user from lingering; whatever is
        // not assigned below stays at its default.
        L.ResetToDefaults();
        L.OnGetIsFileWrongNumber = [this](std::int32_t N) { return N < 0 || N >= static_cast<int>(Names.size()); };
        // The index is not checked here: a number outside Names must already have been turned away
        // through OnGetIsFileWrongNumber.
        L.OnGetFileName = [this](std::int32_t N) { return Names[static_cast<std::size_t>(N)]; };
        L.OnGetFileIsFolder = [](std::int32_t) { return false; };
        L.OnGetFileSize = [](std::int32_t) -> std::int64_t { return 64; };
        L.OnGetFileIconIndex = [](std::int32_t) { return 0; };
        L.OnGetFirstClusters = [](std::int32_t) { return false; };
        // Looking up an absent number adds a default TThumbnail, so a file without a stored
        // thumbnail answers with that type's default Received.
        L.OnGetFileThumbnailReceived = [this](std::int32_t N) { return Thumbnails[N].Received; };
        L.OnGetFileRecord = nullptr;
        // The offset is ignored and S bytes are delivered, each holding N cut to 8 bits: file 1
        // reads as a run of 0x01.
        L.OnGetFileData = [](TByteDynArray& R, std::int32_t N, std::int64_t, std::int64_t S) {
            R.assign(static_cast<std::size_t>(S), static_cast<std::uint8_t>(N));
        };
        L.OnSetFileThumbnail = [this](std::int32_t N, const TThumbnail& T) { Thumbnails[N] = T; };
    }
    ~TFakeLink() { PreviewLink.ResetToDefaults(); }
};

// Shows every file after ADelayMs of work on the worker (stopping early on
// an abort); counts its calls.
class TFakeFrame : public TPreviewKindFrame {
public:
    TFakeFrame(TfrPreview_main* D, int ADelayMs) : TPreviewKindFrame(D), DelayMs(ADelayMs) {}
    std::any Prepare(TPreviewJob& AJob) override
    {
        ++Prepared;
        // Sleeping in steps of one millisecond lets the loop look at Aborted() between steps, so a
        // job of 600 steps ends soon after an abort instead of running its full delay.
        for (int I = 0; I < DelayMs && !AJob.Aborted(); ++I)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        AJob.Prefill(0, 0);
        return AJob.FileIndex;
    }
    bool Present(TPreviewJob& AJob, std::any&) override
    {
        // The file number is recorded even when Succeed is false, so Shown lists the attempts to
        // present, not only the successful ones.
        Shown.push_back(AJob.FileIndex);
        return Succeed;
    }
    bool GetThumbnail(TPreviewJob&, const TThumbnailRequest&, TThumbnailResult& R) override
    {
        // The 2:1 shape lets a test see that scaling keeps the proportions; a square picture would
        // not reveal it.
        R.Bitmap = QImage(300, 150, QImage::Format_RGB32);
        R.Bitmap.fill(Qt::red);
        R.IsPasswordProtected = Protected;
        return true;
    }
    bool Protected = false;
    int DelayMs;
    bool Succeed = true;
    std::atomic<int> Prepared{0};
    std::vector<int> Shown;
};

// Writes the dispatcher's callbacks into one list in the order they arrive, so a test can compare
// whole sequences. Types appear as their enum value ("type11") and files as their number
// ("finish1").
struct TEventLog {
    std::vector<std::string> Events;
    void Attach(TfrPreview_main& D)
    {
        D.OnStatusChanged = [this](bool F) { Events.push_back(F ? "status+" : "status-"); };
        D.OnTypeChanged = [this](TPreviewType T) { Events.push_back("type" + std::to_string(static_cast<int>(T))); };
        D.OnPreviewStart = [this](std::int32_t N) { Events.push_back("start" + std::to_string(N)); };
        D.OnPreviewFinish = [this](std::int32_t N) { Events.push_back("finish" + std::to_string(N)); };
    }
    // Counts exact matches, so "finish1" does not also count "finish10".
    int Count(const std::string& AName) const { return static_cast<int>(std::count(Events.begin(), Events.end(), AName)); }
};

}  // namespace

TEST(PreviewDispatcher, BurstOfRequestsRunsOneJobForTheLast)
{
    EnsureApp();
    TFakeLink Link({"a.txt", "b.txt", "c.txt"});
    TfrPreview_main D(nullptr);
    auto* Frame = new TFakeFrame(&D, 0);
    D.SetKindFrame(TPreviewType::ptText, Frame);
    TEventLog Log;
    Log.Attach(D);
    D.PreviewFile(0, false);
    // msleep blocks this thread without running its event loop, so no event of this thread is
    // handled between the two requests and the second one still belongs to the same burst.
    QThread::msleep(5);
    D.PreviewFile(1, false);
    ASSERT_TRUE(WaitFor([&] { return !Frame->Shown.empty() && !D.PreviewedFile.IsPrepearing; }));
    // The extra wait gives a surplus job or a late event time to appear before the counts are
    // checked.
    Wait(30);
    EXPECT_EQ(D.JobsStarted(), 1);
    EXPECT_EQ(Frame->Shown, std::vector<int>{1});
    EXPECT_EQ(D.FPreviewType, TPreviewType::ptText);
    EXPECT_EQ(D.ShownFrame(), Frame);
    // Fast: no busy state.
    EXPECT_EQ(Log.Count("status-"), 0);
    EXPECT_EQ(Log.Events.back(), "finish1");
}

TEST(PreviewDispatcher, RequestDuringJobEndsItAndTheNextRuns)
{
    EnsureApp();
    TFakeLink Link({"a.txt", "b.txt"});
    TfrPreview_main D(nullptr);
    // 600 ms is longer than the 400 ms after which the busy state appears, so the first job is
    // certain to reach it unless it is ended earlier.
    auto* Frame = new TFakeFrame(&D, 600);
    D.SetKindFrame(TPreviewType::ptText, Frame);
    TEventLog Log;
    Log.Attach(D);
    D.PreviewFile(0, false);
    ASSERT_TRUE(WaitFor([&] { return D.PreviewedFile.IsPrepearing; }));
    // Busy beyond 400 ms: the status goes to "preparing" and the area clears.
    ASSERT_TRUE(WaitFor([&] { return Log.Count("status-") == 1; }, 1000));
    // The second job gets no delay, so it stays below the busy threshold and must not add another
    // "status-". No events are processed before the request in the next line.
    Frame->DelayMs = 0;
    D.PreviewFile(1, false);
    ASSERT_TRUE(WaitFor([&] { return Log.Count("finish1") == 1; }, 3000));
    // The first job showed nothing and ended with clear, status, finish.
    const std::vector<std::string> Expected = {"start0", "status-", "type0", "status+", "type0",
                                               "finish0", "start1", "status+", "type11", "finish1"};
    // The busy step gives "status-" and the first "type0"; ending the job gives "status+", the
    // second "type0" and "finish0". All of them must come before "start1", so the two jobs never
    // overlap in the log.
    EXPECT_EQ(Log.Events, Expected);
    EXPECT_EQ(Frame->Shown, std::vector<int>{1});
}

TEST(PreviewDispatcher, FailuresShowTheIconFrame)
{
    EnsureApp();
    TFakeLink Link({"x.unknown", "a.txt", "b.txt"});
    TfrPreview_main D(nullptr);
    auto* Frame = new TFakeFrame(&D, 0);
    Frame->Succeed = false;
    D.SetKindFrame(TPreviewType::ptText, Frame);
    TEventLog Log;
    Log.Attach(D);
    // Two ways to fail: file 0 has an extension without a frame set here, while file 1 reaches the
    // text frame, whose Present returns false.
    for (int N : {0, 1}) {
        SCOPED_TRACE(N);
        D.PreviewFile(N, false);
        ASSERT_TRUE(WaitFor([&] { return Log.Count("finish" + std::to_string(N)) == 1; }));
        EXPECT_EQ(D.FPreviewType, TPreviewType::ptClear);
        // D is never shown, so isVisible() would be false in any case; isVisibleTo asks whether
        // the frame would appear if D did.
        EXPECT_TRUE(D.frPreviewIcon->isVisibleTo(&D));
    }
    // A wrong number still finishes, without a start.
    Log.Events.clear();
    D.PreviewFile(7, false);
    ASSERT_TRUE(WaitFor([&] { return Log.Count("finish7") == 1; }));
    EXPECT_EQ(Log.Count("start7"), 0);
    EXPECT_EQ(Log.Count("status+"), 1);
}

TEST(PreviewDispatcher, ThumbnailsStoredAndRefusedWhilePreviewing)
{
    EnsureApp();
    TFakeLink Link({"a.txt", "b.txt", "c.txt"});
    TfrPreview_main D(nullptr);
    auto* Frame = new TFakeFrame(&D, 500);
    D.SetKindFrame(TPreviewType::ptText, Frame);
    bool Aborting = false, ByPreview = false;
    ASSERT_TRUE(D.GetThumbnail(0, Aborting, ByPreview, 256, 70, 90));
    EXPECT_FALSE(Aborting);
    ASSERT_TRUE(Link.Thumbnails[0].Received);
    ASSERT_TRUE(Link.Thumbnails[0].Image());
    const QImage Jpeg = QImage::fromData(Link.Thumbnails[0].Image()->data(),
                                         static_cast<int>(Link.Thumbnails[0].Image()->size()), "JPEG");
    // The 300 x 150 picture is scaled to a width of 114: 114 / 300 = 0.38, and 150 * 0.38 = 57.
    EXPECT_EQ(Jpeg.size(), QSize(114, 57));

    D.PreviewFile(1, false);
    // The frame's delay of 500 ms keeps this job preparing while the thumbnail request below is
    // made.
    ASSERT_TRUE(WaitFor([&] { return D.PreviewedFile.IsPrepearing; }));
    EXPECT_FALSE(D.GetThumbnail(2, Aborting, ByPreview, 256, 70, 90));
    EXPECT_TRUE(Aborting);
    EXPECT_TRUE(ByPreview);
    EXPECT_FALSE(Link.Thumbnails[2].Received);
    // The job has to be over first, otherwise the next refusal could come from it and not from the
    // full-window state.
    ASSERT_TRUE(D.WaitForIdle(3000));
    // The full-window preview open: refused too.
    D.OnGetIsFullWindowShowing = [] { return true; };
    // Both flags are still true from the first refusal; without the reset the check of ByPreview
    // below would prove nothing.
    Aborting = ByPreview = false;
    EXPECT_FALSE(D.GetThumbnail(2, Aborting, ByPreview, 256, 70, 90));
    EXPECT_TRUE(ByPreview);
}

// A protected file's thumbnail: the padlock at (60, 60), the type's
// 48-pixel icon at (33, 33) over it, the background elsewhere.
TEST(PreviewDispatcher, ProtectedFileThumbnailShowsThePadlockUnderTheIcon)
{
    EnsureApp();
    TfrGeneral General;
    TSystemIcons Icons;
    frGeneral = &General;
    SystemIcons = &Icons;
    Icons.CreateSystemImageList();
    TFakeLink Link({"secret.txt"});
    TfrPreview_main D(nullptr);
    auto* Frame = new TFakeFrame(&D, 0);
    Frame->Protected = true;
    D.SetKindFrame(TPreviewType::ptText, Frame);
    bool Aborting = false, ByPreview = false;
    ASSERT_TRUE(D.GetThumbnail(0, Aborting, ByPreview, 256, 70, 90));
    ASSERT_TRUE(Link.Thumbnails[0].Image());
    const QImage Jpeg = QImage::fromData(Link.Thumbnails[0].Image()->data(),
                                         static_cast<int>(Link.Thumbnails[0].Image()->size()), "JPEG")
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(Jpeg.size(), QSize(114, 114));
    // The expected picture, built from the two pictures themselves.
    QImage Want(114, 114, QImage::Format_RGB32);
    // The background is taken from the result itself, at a corner that neither picture covers, so
    // the test does not depend on a particular colour.
    Want.fill(Jpeg.pixelColor(2, 2));
    {
        QPainter P(&Want);
        P.drawPixmap(60, 60, D.ilPassword.Get(0));
        P.drawPixmap(33, 33, General.ilFiles48.Get(Icons.GetFileIcon("secret.txt", false)));
    }
    // A null pixmap would draw nothing into Want, and a thumbnail without a padlock would then
    // match it.
    ASSERT_FALSE(D.ilPassword.Get(0).isNull());
    // Mean difference per region (the stored picture is a JPEG).
    const auto diff = [&](const QRect& R) {
        // Sums the absolute differences of the three channels and divides by 3 * width * height,
        // which gives a mean per channel on the 0 to 255 scale. QRect's bottom() and right() are
        // inclusive, hence the <= in the loops.
        double Sum = 0;
        for (int y = R.top(); y <= R.bottom(); ++y)
            for (int x = R.left(); x <= R.right(); ++x) {
                const QColor A = Jpeg.pixelColor(x, y), B = Want.pixelColor(x, y);
                Sum += std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) + std::abs(A.blue() - B.blue());
            }
        return Sum / (3.0 * R.width() * R.height());
    };
    // The regions are the whole picture, the part of the padlock beyond the icon (which ends at
    // 80), the icon, and a strip of background. The small ones matter: an error of 100 in the 26 x
    // 26 part adds only 676 * 100 / 12996 = 5.2 to the whole picture's mean, which would still
    // pass.
    for (const QRect& R : {QRect(0, 0, 114, 114), QRect(82, 82, 26, 26), QRect(33, 33, 48, 48), QRect(0, 0, 30, 114)})
        EXPECT_LT(diff(R), 6.0) << R.x() << "," << R.y();
    // The padlock's own part differs from the plain background.
    QImage Plain(114, 114, QImage::Format_RGB32);
    Plain.fill(Jpeg.pixelColor(2, 2));
    double Changed = 0;
    for (int y = 82; y < 108; ++y)
        for (int x = 82; x < 108; ++x)
            Changed += Jpeg.pixelColor(x, y) != Plain.pixelColor(x, y);
    // At least 101 of the 676 pixels must differ, so a blank padlock picture cannot satisfy the
    // comparison above by matching itself.
    EXPECT_GT(Changed, 100);
    // The globals point at locals of this test and must not outlast them.
    SystemIcons = nullptr;
    frGeneral = nullptr;
}

TEST(PreviewPanel, ToolStripProgressAndVolume)
{
    EnsureApp();
    TFakeLink Link({"a.png"});
    TfrPreview P(nullptr);
    P.resize(400, 300);
    P.show();
    P.TypeChanged(TPreviewType::ptImage);
    EXPECT_TRUE(P.tbImage->isVisibleTo(&P));
    EXPECT_TRUE(P.pnMenu->isVisibleTo(&P));
    EXPECT_TRUE(P.sbtnFullScreen->isVisibleTo(&P));
    P.TypeChanged(TPreviewType::ptMultimedia);
    EXPECT_FALSE(P.tbImage->isVisibleTo(&P));
    EXPECT_TRUE(P.pnMultimedia->isVisibleTo(&P));
    P.TypeChanged(TPreviewType::ptPDF);
    EXPECT_FALSE(P.pnMenu->isVisibleTo(&P));
    P.TypeChanged(TPreviewType::ptClear);
    EXPECT_FALSE(P.sbtnFullScreen->isVisibleTo(&P));
    P.ClearPreview();
    EXPECT_FALSE(P.tbChangeFirstCluster->isVisibleTo(&P));

    // 1.7 checks that values above 1 stop at 100, and 0.0 that the bar is hidden again after
    // having been shown.
    const std::pair<double, int> Progress[] = {{0.5, 50}, {1.7, 100}, {0.0, 0}};
    for (const auto& [X, Value] : Progress) {
        P.ProgressChanged(X);
        EXPECT_EQ(P.pgMain->value(), Value);
        EXPECT_EQ(P.pgMain->isVisibleTo(&P), X > 0);
        if (X > 1)
            EXPECT_EQ(P.pgMain->toolTip(), "100%");
    }

    // Builds the expected text from the loaded language string, or the bare value when that string
    // is empty, so the test holds with or without language texts.
    const auto Volume = [](const QString& AValue) {
        const QString F = QString::fromStdString(Lang_s_PreviewMain[8]);
        return F.isEmpty() ? AValue : QString(F).replace("%s", AValue);
    };
    // 55.5 becomes 56 whether halves go up or to the even neighbour; only the next case, 12.5,
    // tells the two apart: 12 and not 13.
    P.MultimediaVolumeChanged(false, 0.555);
    EXPECT_EQ(P.Action("actMultimediaVolume")->text(), Volume("56%"));
    P.MultimediaVolumeChanged(false, 0.125);  // halves go to the even neighbour
    EXPECT_EQ(P.Action("actMultimediaVolume")->text(), Volume("12%"));
    // With true as the first argument the level 0.3 must not show; a fixed text takes the place of
    // the percentage.
    P.MultimediaVolumeChanged(true, 0.3);
    EXPECT_EQ(P.Action("actMultimediaVolume")->text(), Volume(QString::fromStdString(Lang_s_PreviewMain[9])));
}

// Esc in the main window's pane leaves everything open; in the full-window
// preview it closes that window, which refuses list thumbnails while open
// and opens only once.
TEST(PreviewPanel, EscClosesOnlyTheFullWindowPreview)
{
    EnsureApp();
    TfrGeneral General;
    TSystemIcons Icons;
    frGeneral = &General;
    SystemIcons = &Icons;
    Icons.CreateSystemImageList();
    TFakeLink Link({"a.png"});
    QWidget Main;
    auto* Layout = new QVBoxLayout(&Main);
    auto* Pane = new TfrPreview(&Main);
    Layout->addWidget(Pane);
    bool PaneClosed = false;
    Pane->OnClose = [&] { PaneClosed = true; };
    Pane->OnGetIsFullWindowShowing = [] { return IsPreviewFullWindowShowing(); };
    Main.resize(400, 300);
    Main.show();
    // sendEvent delivers the key directly and synchronously, so the target needs no keyboard
    // focus.
    const auto PressEsc = [](QWidget* ATarget) {
        QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(ATarget, &Esc);
    };
    PressEsc(Pane->pnMenu);
    // Lets a close that was only queued take effect before the checks.
    QApplication::processEvents();
    EXPECT_FALSE(PaneClosed);
    EXPECT_TRUE(Main.isVisible());

    bool SeenOpen = false, Refused = false, ByPreview = false, OpenedOnce = false, NeededFallback = false,
         CoversScreen = false;
    // ShowPreviewFullWindow below returns only once the window has closed, so everything that
    // happens while it is open has to run from timers armed beforehand. The findings go into flags
    // that are checked afterwards.
    QTimer::singleShot(300, [&] {
        TfPreviewFullWindow* Full = PreviewFullWindow();
        SeenOpen = Full && IsPreviewFullWindowShowing();
        CoversScreen = Full && Full->frameGeometry().contains(Main.screen()->availableGeometry());
        // ByPreview is filled by the same call and tells that the open preview was the reason for
        // the refusal.
        Refused = !Pane->GetThumbnail(0, ByPreview);
        ShowPreviewFullWindow(0, false);  // returns at once
        OpenedOnce = PreviewFullWindow() == Full;
        if (Full)
            PressEsc(Full->frPreview->pnMenu);
    });
    // If Esc fails to close the window, this ends it after five seconds, so the test reports a
    // failure instead of hanging.
    QTimer::singleShot(5000, [&] {
        if (TfPreviewFullWindow* Full = PreviewFullWindow()) {
            NeededFallback = true;
            Full->done(0);
        }
    });
    ShowPreviewFullWindow(0, false);
    EXPECT_TRUE(SeenOpen);
    EXPECT_TRUE(CoversScreen);
    EXPECT_TRUE(Refused);
    EXPECT_TRUE(ByPreview);
    EXPECT_TRUE(OpenedOnce);
    EXPECT_FALSE(NeededFallback) << "Esc did not close the full-window preview";
    EXPECT_EQ(PreviewFullWindow(), nullptr);
    // The Esc sent to the full window must not reach the pane's own OnClose either.
    EXPECT_FALSE(PaneClosed);
    EXPECT_TRUE(Main.isVisible());
    SystemIcons = nullptr;
    frGeneral = nullptr;
}
