// Plays one media file: a decoding thread fills a queue of pictures and a
// buffer of sound that SDL plays; the sound's clock (or, without sound, the
// wall clock) says which picture is due. The window asks for the due
// picture and the position from its own timer, so no callback crosses into
// the window's thread. SDL's dummy driver plays silence at the real rate,
// for machines without sound.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "preview/uMediaReader.h"

enum class TPlayerState { psStop, psPlay, psPause, psResume, psEnd };

class TMediaPlayer {
public:
    TMediaPlayer();
    ~TMediaPlayer();
    TMediaPlayer(const TMediaPlayer&) = delete;
    TMediaPlayer& operator=(const TMediaPlayer&) = delete;

    // Takes an opened file and starts decoding, paused when APaused.
    bool Open(std::shared_ptr<TMediaFile> AFile, bool APaused);
    // Stops the threads and closes the file; pending reads should fail
    // (the caller's abort flag) before a close of a file still reading.
    void Close();
    bool IsOpen() const { return FFile != nullptr; }

    TPlayerState State() const { return FState.load(); }
    std::int64_t DurationMicroseconds() const { return FDuration; }
    std::int64_t PositionMicroseconds() const;
    bool HasVideo() const { return FHasVideo; }
    bool HasSoundOutput() const { return FAudioDevice != 0; }

    void Pause();
    void Resume();
    void TogglePause();
    // Moves to ATarget microseconds; with AWait, returns when the decoder
    // has moved there.
    void Seek(std::int64_t ATargetMicroseconds, bool AWait);

    // 0..128; mute keeps the volume.
    std::atomic<int> AudioVolume{128};
    std::atomic<bool> Mute{false};

    // The picture whose time has come since the last call; false when none.
    // While paused, only the first picture after an open or a seek (so
    // that a paused player shows where it stands and stays there).
    bool TakeDuePicture(TMediaPicture& APicture);

private:
    void DecodeLoop();
    static void AudioCallback(void* AUser, std::uint8_t* AStream, int ALength);
    std::int64_t ClockLocked() const;

    std::shared_ptr<TMediaFile> FFile;
    std::thread FThread;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::atomic<bool> FQuit{false};
    std::atomic<TPlayerState> FState{TPlayerState::psStop};
    std::int64_t FDuration = 0;
    bool FHasVideo = false;
    bool FHasAudio = false;
    bool FEnded = false;
    // Seeking
    bool FSeekPending = false;
    std::int64_t FSeekTarget = 0;
    std::uint64_t FSeekDone = 0, FSeekAsked = 0;
    // The clock: sound played (samples) or the wall clock while playing.
    std::uint32_t FAudioDevice = 0;
    int FRate = 44100;
    int FChannels = 2;
    std::deque<std::int16_t> FSound;
    std::int64_t FSoundStart = 0;      // the time of the first sample in FSound
    std::int64_t FClockBase = 0;       // the position when the clock last started
    std::int64_t FWallStart = 0;       // steady-clock microseconds then
    std::deque<TMediaPicture> FPictures;
    bool FShowFirst = false;           // no picture shown since the open or the last seek
    // After a seek the decoder starts at a key frame before the target:
    // what comes before the target is dropped, except the newest picture,
    // which is the one on show at the target.
    std::int64_t FDropBefore = 0;
    TMediaPicture FHeld;
    bool FHasHeld = false;
};
