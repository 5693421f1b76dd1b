/*
 * Plays sound and video in a preview frame and draws their list thumbnails. Prepare opens the file
 * and hands it over in a std::any; Present closes the previous file, gives the new one to the
 * player and starts a 20 ms tick. That tick drives the display: it fetches due pictures, notices
 * state changes and moves the seek bar. User input goes the other way, through the seek and volume
 * sliders into the player. FTrackChanging tells bar moves made by the code from the user's, and
 * CanStop holds back position updates after a stop. The host's OnMultimedia callbacks are
 * optional, so each is tested before it is called.
 */
#include "preview/ui/uPreviewMultimedia.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

#include "preview/ui/uPreview_main.h"

namespace {

// Uses the steady clock, which does not jump when the system time is set. Only differences between
// two results mean anything.
std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The locale's time separator (":" where it names none).
std::string TimeSeparator()
{
    // Takes the first character that is neither a letter nor a space, so a format "HH.mm" gives
    // ".".
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    for (const QChar c : format)
        if (!c.isLetter() && !c.isSpace())
            return QString(c).toStdString();
    return ":";
}

// The division drops the fraction of a second: 1,999,999 microseconds count as 1 second.
std::string TimeText(std::int64_t AMicroseconds) { return MediaTimeText(AMicroseconds / 1000000, TimeSeparator()); }

// Gives a null image when the size is not positive or the buffer is shorter than four bytes a
// pixel; a 2 x 2 picture needs 16 bytes.
QImage ToImage(const TMediaPicture& APicture)
{
    if (APicture.Width <= 0 || APicture.Height <= 0 ||
        APicture.Rgba.size() < static_cast<std::size_t>(APicture.Width) * APicture.Height * 4)
        return QImage();
    // This QImage constructor only wraps the caller's buffer, so the copy is needed for the image
    // to outlive APicture.
    return QImage(APicture.Rgba.data(), APicture.Width, APicture.Height, APicture.Width * 4, QImage::Format_RGBA8888)
        .copy();
}

// What Prepare hands to Present: the opened file and its abort flag.
struct TOpenedMedia {
    std::shared_ptr<TMediaFile> File;
    // The same flag is captured by the file's input, so setting it to true here makes that input
    // report an abort.
    std::shared_ptr<std::atomic<bool>> CanAbort;
    std::shared_ptr<TPreviewByteSource> Source;
};

// The lambdas hold the shared pointers, so source and flag live as long as the returned input
// does. A null AAbort means that this input never reports an abort, as the thumbnail uses it.
TMediaInput InputOver(const std::shared_ptr<TPreviewByteSource>& ASource, std::shared_ptr<std::atomic<bool>> AAbort)
{
    TMediaInput in;
    in.Size = ASource->Size();
    in.ReadAt = [ASource](std::int64_t APos, void* ABuffer, std::int64_t ACount) {
        return ASource->ReadAt(APos, ABuffer, ACount);
    };
    in.CanAbort = [AAbort] { return AAbort && AAbort->load(); };
    return in;
}

}  // namespace

// The player's output: the picture on show, scaled with its aspect on black.
class TMediaVideoPanel : public QWidget {
public:
    explicit TMediaVideoPanel(QWidget* AParent) : QWidget(AParent)
    {
        // Qt does not clear the background of an opaque widget, so paintEvent has to fill the
        // whole area itself, also when there is no picture.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
    }
    QImage Picture;
    std::function<void()> OnClick;
    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (OnResize)
            OnResize();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (Picture.isNull())
            return;
        // A 1920 x 1080 picture in a 400 x 300 panel becomes 400 x 225 and starts 37 pixels from
        // the top, with black above and below.
        const QSize s = Picture.size().scaled(size(), Qt::KeepAspectRatio);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), Picture);
    }
    void mouseReleaseEvent(QMouseEvent* AEvent) override
    {
        if (AEvent->button() == Qt::LeftButton && OnClick)
            OnClick();
    }
};

TfrPreviewMultimedia::TfrPreviewMultimedia(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewMultimedia");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FVideo = new TMediaVideoPanel(this);
    FVideo->setObjectName("pnVideo");
    FVideo->OnClick = [this] { Play(); };
    // The volume bar is placed from the panel's size when it opens, so a resize hides it rather
    // than leave it at an outdated place.
    FVideo->OnResize = [this] {
        if (pnVolume)
            pnVolume->hide();
    };
    pnVideo = FVideo;
    layout->addWidget(pnVideo, 1);

    tbSeek = new QSlider(Qt::Horizontal, this);
    tbSeek->setObjectName("tbSeek");
    tbSeek->setFixedHeight(20);
    // The bar counts thousandths of the duration, whatever the length of the clip.
    tbSeek->setRange(0, 1000);
    // Without a page step a click beside the handle does not page; eventFilter turns it into a
    // jump.
    tbSeek->setPageStep(0);
    tbSeek->setFocusPolicy(Qt::NoFocus);
    tbSeek->setTickPosition(QSlider::NoTicks);
    tbSeek->setEnabled(false);
    tbSeek->installEventFilter(this);
    layout->addWidget(tbSeek);
    // valueChanged also fires for setValue calls from the code, which is why tbSeekChange has to
    // check FTrackChanging.
    connect(tbSeek, &QSlider::valueChanged, this, [this](int V) { tbSeekChange(V); });

    // A child of the video panel and in no layout, so it floats over the picture and is positioned
    // in the panel's coordinates.
    pnVolume = new QWidget(pnVideo);
    pnVolume->setObjectName("pnVolume");
    pnVolume->setFixedSize(35, 162);
    pnVolume->setAutoFillBackground(true);
    auto* vl = new QVBoxLayout(pnVolume);
    vl->setContentsMargins(2, 4, 2, 2);
    tbVolume = new QSlider(Qt::Vertical, pnVolume);
    tbVolume->setObjectName("tbVolume");
    tbVolume->setRange(0, 80);
    tbVolume->setPageStep(10);
    tbVolume->setTickInterval(20);
    tbVolume->setTickPosition(QSlider::TicksBothSides);
    // Inverted, the vertical slider has its minimum at the top. Value 0 therefore means full
    // volume, and the conversions subtract the value from the maximum.
    tbVolume->setInvertedAppearance(true);
    btnMute = new QToolButton(pnVolume);
    btnMute->setObjectName("btnMute");
    btnMute->setCheckable(true);
    btnMute->setAutoRaise(true);
    btnMute->setIcon(style()->standardIcon(QStyle::SP_MediaVolumeMuted));
    vl->addWidget(tbVolume, 1, Qt::AlignHCenter);
    vl->addWidget(btnMute, 0, Qt::AlignHCenter);
    pnVolume->hide();
    // Top of the bar is loudest.
    tbVolume->setValue(tbVolume->maximum() -
                       static_cast<int>(std::lround(tbVolume->maximum() * FPlayer.AudioVolume.load() / 128.0)));
    // Connected after the first value is set; otherwise that setValue would run tbVolumeChange
    // while the frame is still being built.
    connect(tbVolume, &QSlider::valueChanged, this, [this] { tbVolumeChange(); });
    // clicked comes from the user's click and not from setChecked, so tbVolumeChange can uncheck
    // the button without toggling the mute again.
    connect(btnMute, &QToolButton::clicked, this, [this] { btnMuteClick(); });

    tmrTick = new QTimer(this);
    tmrTick->setInterval(20);
    connect(tmrTick, &QTimer::timeout, this, [this] { tmrPlayTimer(); });
    tmrPaused = new QTimer(this);
    tmrPaused->setSingleShot(true);
    tmrPaused->setInterval(200);
    // The state is read again when the 200 ms are over, so a pause that has ended by then does not
    // switch the host's button.
    connect(tmrPaused, &QTimer::timeout, this, [this] {
        const TPlayerState s = FPlayer.State();
        if (s != TPlayerState::psPlay && s != TPlayerState::psResume && Dispatcher()->OnMultimediaPaused)
            Dispatcher()->OnMultimediaPaused(true);
    });
    tmrResume = new QTimer(this);
    tmrResume->setSingleShot(true);
    tmrResume->setInterval(50);
    connect(tmrResume, &QTimer::timeout, this, [this] { FPlayer.Resume(); });
    tmrCheckVolume = new QTimer(this);
    tmrCheckVolume->setInterval(10);
    tmrHideVolume = new QTimer(this);
    tmrHideVolume->setSingleShot(true);
    tmrHideVolume->setInterval(1000);
    auto mouseOverVolume = [this] {
        QWidget* button = Dispatcher()->OnMultimediaGetVolumeButton ? Dispatcher()->OnMultimediaGetVolumeButton() : nullptr;
        return pnVolume->underMouse() || (button && button->underMouse());
    };
    connect(tmrCheckVolume, &QTimer::timeout, this, [this, mouseOverVolume] {
        // Without a host callback for the volume button the bar does not hide by itself, since the
        // mouse could not be checked against that button.
        const bool hide = Dispatcher()->OnMultimediaGetVolumeButton && !mouseOverVolume();
        // The poll runs every 10 ms; starting an active timer again would restart its one second
        // each time and the bar would never hide.
        if (hide && !tmrHideVolume->isActive())
            tmrHideVolume->start();
        else if (!hide)
            tmrHideVolume->stop();
    });
    connect(tmrHideVolume, &QTimer::timeout, this, [this, mouseOverVolume] {
        // ShowVolume toggles, so visibility is checked first: a bar already hidden by a resize
        // would otherwise come back.
        if (!mouseOverVolume() && pnVolume->isVisible())
            ShowVolume(-1);
    });
}

TfrPreviewMultimedia::~TfrPreviewMultimedia()
{
    // The flag goes up before Close, so a read still under way can see the abort before the player
    // is closed.
    if (FPreviewCanAbort)
        FPreviewCanAbort->store(true);
    FPlayer.Close();
}

const QImage& TfrPreviewMultimedia::Picture() const { return FVideo->Picture; }

// Blocks the calling thread while it waits and opens. An abort, a missing source, a failed open or
// an exception gives an empty result, which Present answers with false.
std::any TfrPreviewMultimedia::Prepare(TPreviewJob& AJob)
{
    try {
        // The file on show stops reading at once, and a new open waits until
        // 1 500 ms after the last one, so fast scrolling does not reopen the
        // player for every file.
        if (auto previous = FPreviewCanAbort)
            previous->store(true);
        // The time is loaded again on each pass, so another open that finishes meanwhile lengthens
        // the wait. The short sleeps let an abort be noticed within about 10 ms.
        while (NowMs() - FLastPreviewTime.load() < PreviewSpacingMs) {
            if (AJob.Aborted())
                return {};
            QThread::msleep(10);
        }
        if (AJob.Aborted() || !AJob.Source)
            return {};
        AJob.ConnectSource(true);
        TOpenedMedia opened;
        // Each opened file gets its own flag, so aborting the previous file leaves this one
        // readable.
        opened.CanAbort = std::make_shared<std::atomic<bool>>(false);
        opened.Source = AJob.Source;
        opened.File = std::make_shared<TMediaFile>();
        const bool ok = opened.File->Open(InputOver(AJob.Source, opened.CanAbort));
        // Stored before the result is checked, so a failed open also counts for the spacing.
        FLastPreviewTime.store(NowMs());
        if (!ok || AJob.Aborted())
            return {};
        return opened;
    } catch (...) {
        return {};
    }
}

bool TfrPreviewMultimedia::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        // The pointer form of any_cast gives null for an empty or foreign result instead of
        // throwing.
        auto* opened = std::any_cast<TOpenedMedia>(&AResult);
        if (!opened || !opened->File || AJob.Aborted())
            return false;
        // Reads from now on belong to the player, not to this job.
        opened->Source->OnCanAbort = nullptr;
        opened->Source->OnChangeProgress = nullptr;
        // The old flag is raised and the player closed before the member takes the new flag; in
        // the reverse order the old file could no longer be aborted through it.
        if (FPreviewCanAbort)
            FPreviewCanAbort->store(true);
        FPlayer.Close();
        FPreviewCanAbort = opened->CanAbort;
        CanStop = false;
        FVideo->Picture = QImage();
        if (!FPlayer.Open(opened->File, true))
            return false;
        FDuration = FPlayer.DurationMicroseconds();
        // The host is told "paused" directly below, so the tick reports only once the player
        // leaves this state.
        FLastState = TPlayerState::psPause;
        // The file is open: its duration on the time text.
        {
            // With FTrackChanging set, moving the bar to 0 does not seek in the new file. The
            // former value is put back, so a caller that already holds the flag keeps it.
            const bool held = FTrackChanging;
            FTrackChanging = true;
            tbSeek->setValue(0);
            // Set by hand because setValue emits nothing when the bar already stands at 0.
            FLastSeekPos = 0;
            FTrackChanging = held;
        }
        if (Dispatcher()->OnMultimediaTimeChanged)
            Dispatcher()->OnMultimediaTimeChanged(TimeText(0) + " / " + TimeText(FDuration));
        tmrTick->start();
        tbSeek->setEnabled(false);
        if (Dispatcher()->OnMultimediaStopped)
            Dispatcher()->OnMultimediaStopped(true);
        if (Dispatcher()->OnMultimediaPaused)
            Dispatcher()->OnMultimediaPaused(true);
        IsSeeking = false;
        RaiseVolumeChanged();
        FLastPreviewTime.store(NowMs());
        return true;
    } catch (...) {
        return false;
    }
}

// False means failure or abort. True without a bitmap means that the file opened but has no sound
// for an audio card, or no video to take a picture from.
bool TfrPreviewMultimedia::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult)
{
    try {
        if (AJob.Aborted() || !AJob.Source)
            return false;
        AJob.ConnectSource(false);
        TMediaFile media;
        if (!media.Open(InputOver(AJob.Source, nullptr)))
            return false;
        const int w = ARequest.Width, h = ARequest.Height;
        if (AJob.Kind == TPreviewKind::pkAudio) {
            // A card: a note, and the duration below the middle.
            if (!media.HasAudio())
                return true;
            QImage card(w, h, QImage::Format_RGB32);
            card.fill(ARequest.Background);
            QPainter p(&card);
            p.setRenderHint(QPainter::Antialiasing);
            QFont note = p.font();
            note.setPixelSize(std::max(8, h / 2));
            p.setFont(note);
            p.setPen(QColor(150, 150, 150));
            p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, QString(QChar(0x266B)));
            QFont small = p.font();
            small.setPixelSize(11);
            p.setFont(small);
            p.setPen(QColor(113, 113, 113));
            // The text's baseline lies 36 pixels below the middle: at 96 for a card 120 high.
            p.drawText(14, h / 2 + 36, QString::fromStdString(TimeText(media.AudioDurationMicroseconds())));
            p.end();
            AResult.Bitmap = card;
            AResult.UseHighQuality = true;
            return true;
        }
        if (!media.HasVideo())
            return true;
        TMediaPicture picture;
        if (!media.DecodePictureAt(MediaThumbnailTarget(media.VideoDurationMicroseconds()), picture))
            return false;
        AResult.Bitmap = ToImage(picture);
        return !AResult.Bitmap.isNull();
    } catch (...) {
        return false;
    }
}

void TfrPreviewMultimedia::ClearPreview()
{
    if (FPreviewCanAbort)
        FPreviewCanAbort->store(true);
    // The tick stops before the player closes, so no later tick puts a picture back on the cleared
    // panel.
    tmrTick->stop();
    FPlayer.Close();
    FVideo->Picture = QImage();
    FVideo->update();
}

void TfrPreviewMultimedia::SetFocusToShowed() { pnVideo->setFocus(); }
bool TfrPreviewMultimedia::IsFocused() const { return pnVideo->hasFocus(); }

void TfrPreviewMultimedia::AddPopup(QMenu* APopupMenu)
{
    pnVideo->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives a point in panel coordinates, while popup expects a screen position.
    connect(pnVideo, &QWidget::customContextMenuRequested, this,
            [this, APopupMenu](const QPoint& P) { APopupMenu->popup(pnVideo->mapToGlobal(P)); });
}

bool TfrPreviewMultimedia::IsPlaying() const
{
    const TPlayerState s = const_cast<TMediaPlayer&>(FPlayer).State();
    return s == TPlayerState::psPlay || s == TPlayerState::psResume;
}

bool TfrPreviewMultimedia::AppMessage(QKeyEvent* AEvent)
{
    if (!AEvent)
        return false;
    const bool ctrl = AEvent->modifiers() & Qt::ControlModifier;
    switch (AEvent->key()) {
    case Qt::Key_Space:
        Play();
        return true;
    case Qt::Key_Left:
        // The arrow keys count as handled even while the seek bar is disabled, so they go no
        // further.
        if (tbSeek->isEnabled())
            Rew();
        return true;
    case Qt::Key_Right:
        if (tbSeek->isEnabled())
            Fwd();
        return true;
    case Qt::Key_P:
    case Qt::Key_F1:
        if (ctrl) {
            Play();
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TfrPreviewMultimedia::Play() { FPlayer.TogglePause(); }

void TfrPreviewMultimedia::Stop()
{
    // Stops PositionChanged from moving the bar off 0 and tbSeekChange from resuming. StateChanged
    // clears it at the next play.
    CanStop = true;
    FPlayer.Pause();
    FPlayer.Seek(0, true);
    const bool held = FTrackChanging;
    FTrackChanging = true;
    tbSeek->setValue(0);
    FLastSeekPos = 0;
    FTrackChanging = held;
    if (Dispatcher()->OnMultimediaTimeChanged)
        Dispatcher()->OnMultimediaTimeChanged(TimeText(0) + " / " + TimeText(FDuration));
    tbSeek->setEnabled(false);
    if (Dispatcher()->OnMultimediaStopped)
        Dispatcher()->OnMultimediaStopped(true);
}

// Steps back by a twentieth of the bar, 50 of 1000 or 5% of the duration, and stops at the start:
// 30 becomes 0. The setValue call triggers the seek itself through tbSeekChange.
void TfrPreviewMultimedia::Rew()
{
    if (tbSeek->isEnabled())
        tbSeek->setValue(std::max(tbSeek->minimum(), tbSeek->value() - tbSeek->maximum() / 20));
}

void TfrPreviewMultimedia::Fwd()
{
    if (tbSeek->isEnabled())
        tbSeek->setValue(std::min(tbSeek->maximum(), tbSeek->value() + tbSeek->maximum() / 20));
}

void TfrPreviewMultimedia::tbSeekChange(int AValue)
{
    if (AValue == FLastSeekPos)
        return;
    // Remembered even when the move came from the code, so the next comparison is made with the
    // bar's real place.
    FLastSeekPos = AValue;
    if (FTrackChanging || IsSeeking)
        return;
    IsSeeking = true;
    // Has to be read before Pause, which changes the state it looks at.
    const bool wasPlaying = IsPlaying();
    FPlayer.Pause();
    // Value 250 in a clip of 200 seconds gives 50,000,000 microseconds, that is 50 seconds.
    const std::int64_t target = FDuration * AValue / std::max(1, tbSeek->maximum());
    FPlayer.Seek(target, false);
    tmrResume->stop();
    if (wasPlaying && !CanStop)
        tmrResume->start();
    IsSeeking = false;
    if ((QGuiApplication::mouseButtons() & Qt::LeftButton) && Dispatcher()->OnMultimediaTimeChanged)
        Dispatcher()->OnMultimediaTimeChanged(TimeText(target) + " / " + TimeText(FDuration));
}

bool TfrPreviewMultimedia::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // A click on the seek bar jumps to the clicked place.
    if (AWatched == tbSeek && AEvent->type() == QEvent::MouseButtonPress && tbSeek->isEnabled()) {
        const auto* mouse = static_cast<QMouseEvent*>(AEvent);
        // 12 pixels at each end are left out of the scale, and the width check keeps the divisor
        // above zero. On a bar 424 wide, a click at 112 gives 100 / 400 * 1000 = 250. Clicks in
        // the margins fall outside the range, and setValue limits them.
        if (mouse->button() == Qt::LeftButton && tbSeek->width() > 24) {
            const double x = mouse->position().x();
            tbSeek->setValue(static_cast<int>(std::lround((x - 12) / (tbSeek->width() - 24) * tbSeek->maximum())));
            // Swallows the press, so the slider does not also handle it.
            return true;
        }
    }
    return TPreviewKindFrame::eventFilter(AWatched, AEvent);
}

void TfrPreviewMultimedia::tmrPlayTimer()
{
    TMediaPicture picture;
    if (FPlayer.TakeDuePicture(picture)) {
        FVideo->Picture = ToImage(picture);
        FVideo->update();
    }
    const TPlayerState s = FPlayer.State();
    // The player is polled, so a state that comes and goes between two ticks is not reported.
    // FLastState is set before the call because StateChanged may itself stop the player. The
    // position comes last, after a new play state has cleared CanStop.
    if (s != FLastState) {
        FLastState = s;
        StateChanged(s);
    }
    if (s == TPlayerState::psPlay || s == TPlayerState::psResume)
        PositionChanged(FPlayer.PositionMicroseconds());
}

void TfrPreviewMultimedia::PositionChanged(std::int64_t APosition)
{
    if (CanStop)
        return;
    if (Dispatcher()->OnMultimediaTimeChanged)
        Dispatcher()->OnMultimediaTimeChanged(TimeText(APosition) + " / " + TimeText(FDuration));
    // While the left button is down the bar is left alone, so playback does not pull it away from
    // the user.
    if (APosition >= 0 && FDuration > 0 && !FTrackChanging && !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        // Multiplied in 64 bits, as 1000 times a position in microseconds soon exceeds an int. 30
        // seconds of 120 give 250.
        const int v = static_cast<int>(static_cast<std::int64_t>(tbSeek->maximum()) * APosition / FDuration);
        FTrackChanging = true;
        tbSeek->setValue(v);
        FLastSeekPos = v;
        FTrackChanging = false;
    }
}

void TfrPreviewMultimedia::StateChanged(TPlayerState AState)
{
    switch (AState) {
    case TPlayerState::psPlay:
    case TPlayerState::psResume:
        tbSeek->setEnabled(true);
        tmrPaused->start();
        if (Dispatcher()->OnMultimediaStopped)
            Dispatcher()->OnMultimediaStopped(false);
        // The play button turns into pause while the clip plays; the
        // paused timer turns it back.
        if (Dispatcher()->OnMultimediaPaused)
            Dispatcher()->OnMultimediaPaused(false);
        CanStop = false;
        break;
    case TPlayerState::psPause:
    case TPlayerState::psStop:
        tmrPaused->start();
        break;
    case TPlayerState::psEnd:
        Stop();
        break;
    }
    // Reached after every state change, pause and end included, since each case only breaks out of
    // the switch.
    Dispatcher()->AbortThumbnailByPreview();
}

void TfrPreviewMultimedia::tbVolumeChange()
{
    const int max = tbVolume->maximum();
    // Turns the inverted 0 to 80 scale into 0 to 128: value 20 gives 60 * 128 / 80 = 96. Moving
    // the slider also ends a mute.
    FPlayer.AudioVolume = static_cast<int>(std::lround((max - tbVolume->value()) * 128.0 / max));
    FPlayer.Mute = false;
    btnMute->setChecked(false);
    RaiseVolumeChanged();
}

void TfrPreviewMultimedia::btnMuteClick()
{
    FPlayer.Mute = !FPlayer.Mute.load();
    // The checkable button has already toggled itself; this sets it to what the player really has.
    // The volume is untouched, so unmuting returns to the old level.
    btnMute->setChecked(FPlayer.Mute.load());
    RaiseVolumeChanged();
}

void TfrPreviewMultimedia::RaiseVolumeChanged()
{
    // The volume goes out as a fraction, 96 as 0.75, and is not zeroed by a mute, which is passed
    // separately.
    if (Dispatcher()->OnMultimediaVolumeChanged)
        Dispatcher()->OnMultimediaVolumeChanged(FPlayer.Mute.load(), FPlayer.AudioVolume.load() / 128.0);
}

// Toggles the bar. AXPos is a screen x to centre it on; a negative value leaves its position as it
// is.
void TfrPreviewMultimedia::ShowVolume(int AXPos)
{
    if (pnVolume->isHidden() && AXPos >= 0) {
        const int x = mapFromGlobal(QPoint(AXPos, 0)).x();
        // The inner max keeps the upper limit from falling below 0, which std::clamp requires,
        // when the panel is narrower than the bar. In a panel 400 wide the left edge stays within
        // 0 to 365.
        pnVolume->move(std::clamp(x - pnVolume->width() / 2, 0, std::max(0, pnVideo->width() - pnVolume->width())),
                       std::max(0, pnVideo->height() - pnVolume->height() - 4));
    }
    pnVolume->setVisible(pnVolume->isHidden());
    if (pnVolume->isVisible()) {
        pnVolume->raise();
        // The mouse is polled only while the bar is visible; this starts the chain that hides it.
        tmrCheckVolume->start();
    } else {
        tmrCheckVolume->stop();
    }
}
