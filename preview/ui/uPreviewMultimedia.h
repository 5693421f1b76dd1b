// The media frame: plays a found audio or video file in the pane (paused
// after opening) with a seek bar, volume panel and the panel's transport
// tools, and makes media thumbnails: a video's picture at its thumbnail
// time, or a card with a note and the duration for audio.
#pragma once

#include <QImage>

#include <atomic>
#include <memory>

#include "preview/uMediaPlayer.h"
#include "preview/ui/uPreviewFrame.h"

class QSlider;
class QTimer;
class QToolButton;
class TMediaVideoPanel;

class TfrPreviewMultimedia : public TPreviewKindFrame {
public:
    explicit TfrPreviewMultimedia(TfrPreview_main* ADispatcher);
    ~TfrPreviewMultimedia() override;

    std::any Prepare(TPreviewJob& AJob) override;
    bool Present(TPreviewJob& AJob, std::any& AResult) override;
    bool GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult) override;
    void ClearPreview() override;
    void SetFocusToShowed() override;
    bool IsFocused() const override;
    bool AppMessage(QKeyEvent* AEvent) override;
    bool IsPlaying() const override;
    void StopPlaying() override { Stop(); }
    void BeforeFullScreen() override { FPlayer.Pause(); }
    void AddPopup(QMenu* APopupMenu) override;

    void Play();
    void Stop();
    void Rew();
    void Fwd();
    void ShowVolume(int AXPos);

    TMediaPlayer& Player() { return FPlayer; }
    std::int64_t Duration() const { return FDuration; }
    // The picture on show (null before the first).
    const QImage& Picture() const;

    QWidget* pnVideo = nullptr;
    QSlider* tbSeek = nullptr;
    QWidget* pnVolume = nullptr;
    QSlider* tbVolume = nullptr;
    QToolButton* btnMute = nullptr;

    // Milliseconds a new media preview waits after the last one opened.
    static constexpr int PreviewSpacingMs = 1500;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void tmrPlayTimer();
    void PositionChanged(std::int64_t APosition);
    void StateChanged(TPlayerState AState);
    void tbSeekChange(int AValue);
    void tbVolumeChange();
    void btnMuteClick();
    void RaiseVolumeChanged();

    TMediaPlayer FPlayer;
    std::shared_ptr<std::atomic<bool>> FPreviewCanAbort;
    std::atomic<std::int64_t> FLastPreviewTime{0};
    std::int64_t FDuration = 0;
    int FLastSeekPos = -1;
    bool FTrackChanging = false;
    bool IsSeeking = false;
    bool CanStop = false;
    TPlayerState FLastState = TPlayerState::psStop;
    TMediaVideoPanel* FVideo = nullptr;
    QTimer* tmrTick = nullptr;
    QTimer* tmrPaused = nullptr;
    QTimer* tmrResume = nullptr;
    QTimer* tmrCheckVolume = nullptr;
    QTimer* tmrHideVolume = nullptr;
};
