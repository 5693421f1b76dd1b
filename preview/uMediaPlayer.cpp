/*
 * Plays a media file with two threads behind the caller's: DecodeLoop reads pictures and sound
 * ahead into two bounded queues, and SDL's audio thread takes the sound out through AudioCallback.
 * FLock guards the queues, the seek request and the clock values. FWake wakes the decoder for a
 * seek or for more room, and wakes a waiting Seek when its move is done. ClockLocked gives the
 * time that TakeDuePicture and PositionMicroseconds go by. While the decoding thread runs, it
 * alone reads and seeks in FFile, so Seek only leaves a request for it.
 */
#include "preview/uMediaPlayer.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr std::size_t MaxPictures = 6;
constexpr std::size_t MaxSoundSeconds = 2;

std::int64_t NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool InitSound()
{
    // The static runs SDL's start once for the process and keeps the answer, so after a failure
    // later players go by the wall clock.
    static const bool ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return ok;
}

}  // namespace

TMediaPlayer::TMediaPlayer() = default;
TMediaPlayer::~TMediaPlayer() { Close(); }

bool TMediaPlayer::Open(std::shared_ptr<TMediaFile> AFile, bool APaused)
{
    // The old decoding thread must be joined before a new one is stored: assigning over a joinable
    // std::thread ends the program. A false return below therefore still leaves the earlier file
    // closed.
    Close();
    if (!AFile || !AFile->IsOpen())
        return false;
    FFile = std::move(AFile);
    FDuration = FFile->DurationMicroseconds();
    FHasVideo = FFile->HasVideo();
    FHasAudio = FFile->HasAudio();
    FEnded = false;
    FSound.clear();
    FPictures.clear();
    FSoundStart = FClockBase = 0;
    FSeekPending = false;
    FSeekDone = FSeekAsked = 0;
    FShowFirst = true;
    FDropBefore = 0;
    FHasHeld = false;
    if (FHasAudio && InitSound()) {
        SDL_AudioSpec want{}, have{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = &TMediaPlayer::AudioCallback;
        want.userdata = this;
        // Only the rate may come back changed; SDL converts the rest, so the callback keeps
        // getting 16-bit stereo. A device opens paused, so AudioCallback does not run before the
        // fields below are set.
        FAudioDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (FAudioDevice != 0) {
            FRate = have.freq;
            FChannels = have.channels;
        }
    }
    // This waits for the device, because the decoder must resample to the rate the device really
    // took.
    FFile->SetSoundFormat(FRate, FChannels);
    FQuit = false;
    FState = APaused ? TPlayerState::psPause : TPlayerState::psPlay;
    FWallStart = NowMicroseconds();
    FThread = std::thread([this] { DecodeLoop(); });
    if (FAudioDevice != 0)
        SDL_PauseAudioDevice(FAudioDevice, APaused ? 1 : 0);
    return true;
}

// Each step does nothing when there is nothing to stop, so Open and the destructor call this in
// any state.
void TMediaPlayer::Close()
{
    FQuit = true;
    FWake.notify_all();
    if (FAudioDevice != 0) {
        // Closed without FLock held: SDL waits here for a running callback, and that callback
        // takes FLock itself.
        SDL_CloseAudioDevice(FAudioDevice);
        FAudioDevice = 0;
    }
    // DecodeLoop uses FFile without a lock, so the file may go only after the thread has ended.
    if (FThread.joinable())
        FThread.join();
    FFile.reset();
    std::lock_guard lock(FLock);
    FSound.clear();
    FPictures.clear();
    FState = TPlayerState::psStop;
}

// The caller must hold FLock. With a sound device the clock moves only in AudioCallback, so it
// stands still while the device is paused; otherwise wall time is added to FClockBase only in the
// playing states.
std::int64_t TMediaPlayer::ClockLocked() const
{
    if (FAudioDevice != 0)
        return FSoundStart;
    const TPlayerState s = FState.load();
    if (s == TPlayerState::psPlay || s == TPlayerState::psResume)
        return FClockBase + (NowMicroseconds() - FWallStart);
    return FClockBase;
}

std::int64_t TMediaPlayer::PositionMicroseconds() const
{
    std::lock_guard lock(FLock);
    // A duration of 0 (unknown) makes the position 0 throughout.
    return std::clamp<std::int64_t>(ClockLocked(), 0, std::max<std::int64_t>(FDuration, 0));
}

void TMediaPlayer::Pause()
{
    if (!IsOpen())
        return;
    {
        std::lock_guard lock(FLock);
        // The clock is read before the state changes: in psPause ClockLocked no longer adds the
        // time since FWallStart, and that time would be lost.
        FClockBase = ClockLocked();
        FState = TPlayerState::psPause;
    }
    // Outside the lock, since SDL may hold its device lock around a callback that is waiting for
    // FLock.
    if (FAudioDevice != 0)
        SDL_PauseAudioDevice(FAudioDevice, 1);
}

void TMediaPlayer::Resume()
{
    if (!IsOpen())
        return;
    {
        // Only a player that has played to its end stays put (a seek leaves
        // that); the decoder having read to the end leaves its queued rest to
        // play.
        std::lock_guard lock(FLock);
        if (FState.load() == TPlayerState::psEnd)
            return;
        // Restarting the wall time keeps the pause out of the clock: paused at 3 s for 10 s, it
        // goes on from 3 s and not from 13 s.
        FWallStart = NowMicroseconds();
        FState = TPlayerState::psResume;
    }
    if (FAudioDevice != 0)
        SDL_PauseAudioDevice(FAudioDevice, 0);
    FWake.notify_all();
}

void TMediaPlayer::TogglePause()
{
    const TPlayerState s = State();
    if (s == TPlayerState::psPlay || s == TPlayerState::psResume)
        Pause();
    else
        Resume();
}

void TMediaPlayer::Seek(std::int64_t ATargetMicroseconds, bool AWait)
{
    if (!IsOpen())
        return;
    std::unique_lock lock(FLock);
    FSeekTarget = std::clamp<std::int64_t>(ATargetMicroseconds, 0, std::max<std::int64_t>(FDuration, 0));
    FSeekPending = true;
    // Each seek gets its own number, so a waiting caller is not released by an earlier seek that
    // ends first.
    const std::uint64_t ticket = ++FSeekAsked;
    FEnded = false;
    FSound.clear();
    FPictures.clear();
    FSoundStart = FClockBase = FSeekTarget;
    FWallStart = NowMicroseconds();
    FShowFirst = true;
    FDropBefore = FSeekTarget;
    FHasHeld = false;
    // Resume does nothing in psEnd, so a seek has to leave that state before the file can play
    // again.
    if (State() == TPlayerState::psEnd)
        FState = TPlayerState::psPause;
    FWake.notify_all();
    if (AWait)
        FWake.wait_for(lock, std::chrono::seconds(5), [&] { return FSeekDone >= ticket || FQuit.load(); });
}

bool TMediaPlayer::TakeDuePicture(TMediaPicture& APicture)
{
    std::lock_guard lock(FLock);
    const std::int64_t now = ClockLocked();
    const TPlayerState state = State();
    const bool paused = state == TPlayerState::psPause || state == TPlayerState::psStop;
    bool got = false;
    if (paused) {
        // The first picture after an open or a seek shows at once; the
        // others wait for the clock (taking one per call would play the
        // picture on while the sound and the position stand still).
        if (FShowFirst && !FPictures.empty()) {
            APicture = std::move(FPictures.front());
            FPictures.pop_front();
            got = true;
        }
    } else {
        // The last picture whose time has come; older ones are dropped.
        while (!FPictures.empty() && FPictures.front().TimeMicroseconds <= now) {
            APicture = std::move(FPictures.front());
            FPictures.pop_front();
            got = true;
        }
    }
    if (got)
        FShowFirst = false;
    // The end needs an empty queue and a clock within 50 ms of the duration: a 10 s file ends from
    // 9.95 s on, which allows for streams a little shorter than the stated duration.
    if (FEnded && FPictures.empty() && (FAudioDevice == 0 || FSound.empty()) && now >= FDuration - 50000 &&
        state != TPlayerState::psPause)
        FState = TPlayerState::psEnd;
    return got;
}

void TMediaPlayer::DecodeLoop()
{
    TMediaPicture picture;
    std::vector<std::int16_t> sound;
    while (!FQuit) {
        {
            std::unique_lock lock(FLock);
            if (FSeekPending) {
                // Target and number are copied together before the lock is dropped for the slow
                // file access. If seek 4 arrives while seek 3 moves, FSeekDone becomes 3,
                // FSeekPending is set again, and the next round serves 4.
                const std::int64_t target = FSeekTarget;
                const std::uint64_t ticket = FSeekAsked;
                FSeekPending = false;
                lock.unlock();
                FFile->SeekTo(target);
                lock.lock();
                FSeekDone = ticket;
                FWake.notify_all();
                continue;
            }
            // Two seconds at 44100 Hz stereo are 44100 * 2 * 2 = 176400 samples. Either full queue
            // stops the reading of both streams.
            const std::size_t soundCap = static_cast<std::size_t>(FRate) * FChannels * MaxSoundSeconds;
            const bool full = FPictures.size() >= MaxPictures || FSound.size() >= soundCap;
            if (FEnded || full) {
                // The short limit also covers a wake that is missed, such as FQuit being set just
                // before the wait.
                FWake.wait_for(lock, std::chrono::milliseconds(10));
                continue;
            }
        }
        bool gotPicture = false;
        sound.clear();
        std::int64_t soundTime = 0;
        const bool more = FFile->ReadNext(picture, gotPicture, sound, soundTime);
        std::lock_guard lock(FLock);
        // Leaving here also keeps an end found at the old place from setting FEnded, which Seek
        // has just cleared.
        if (FSeekPending)
            continue;  // decoded before the seek: dropped
        if (gotPicture && FHasVideo) {
            // For a target of 5.00 s, pictures at 4.98 and 5.02 s queue both, as 4.98 is the one
            // on show at 5.00. A picture at exactly 5.00 s replaces the held one.
            if (picture.TimeMicroseconds < FDropBefore) {
                FHeld = std::move(picture);
                FHasHeld = true;
            } else {
                if (FHasHeld && picture.TimeMicroseconds > FDropBefore)
                    FPictures.push_back(std::move(FHeld));
                FHasHeld = false;
                FPictures.push_back(std::move(picture));
            }
        }
        // The stream ended before the target, so its last picture is the one to show.
        if (!more && FHasHeld) {
            FPictures.push_back(std::move(FHeld));
            FHasHeld = false;
        }
        // Sound before the seek target is cut off, so that the sound clock
        // and the pictures agree.
        if (!sound.empty() && soundTime < FDropBefore && FRate > 0 && FChannels > 0) {
            // Sound from 1.9 s with a target of 2.0 s loses 100000 * 44100 / 1000000 = 4410
            // frames, 8820 stereo samples. Multiplying by the channels last cuts whole frames, so
            // left and right keep their places.
            const std::int64_t skip = (FDropBefore - soundTime) * FRate / 1000000 * FChannels;
            if (skip >= static_cast<std::int64_t>(sound.size())) {
                sound.clear();
            } else {
                sound.erase(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(skip));
                soundTime = FDropBefore;
            }
        }
        if (!sound.empty() && FAudioDevice != 0) {
            // Only an empty buffer takes its time from the new sound; otherwise the samples follow
            // those already queued. The maximum keeps the clock from running back.
            if (FSound.empty())
                FSoundStart = std::max<std::int64_t>(FSoundStart, soundTime);
            FSound.insert(FSound.end(), sound.begin(), sound.end());
        }
        if (!more)
            FEnded = true;
    }
}

void TMediaPlayer::AudioCallback(void* AUser, std::uint8_t* AStream, int ALength)
{
    auto* self = static_cast<TMediaPlayer*>(AUser);
    // SDL_MixAudioFormat adds to what the buffer holds, so it must start as silence; whatever the
    // queue cannot fill stays silent.
    std::memset(AStream, 0, static_cast<std::size_t>(ALength));
    std::lock_guard lock(self->FLock);
    const std::size_t want = static_cast<std::size_t>(ALength) / sizeof(std::int16_t);
    const std::size_t n = std::min(want, self->FSound.size());
    // The mixer needs one unbroken block, which a deque does not give. The samples leave the queue
    // even when muted, so the clock keeps moving.
    std::vector<std::int16_t> chunk(self->FSound.begin(), self->FSound.begin() + static_cast<std::ptrdiff_t>(n));
    self->FSound.erase(self->FSound.begin(), self->FSound.begin() + static_cast<std::ptrdiff_t>(n));
    const int volume = self->Mute ? 0 : std::clamp(self->AudioVolume.load(), 0, 128);
    if (n > 0 && volume > 0)
        SDL_MixAudioFormat(AStream, reinterpret_cast<const std::uint8_t*>(chunk.data()), AUDIO_S16SYS,
                           static_cast<std::uint32_t>(n * sizeof(std::int16_t)), volume);
    // The clock moves with the sound played; silence after the end moves it
    // on too, so the end is reached, and so does a gap in the sound while
    // pictures wait.
    const bool starved = self->FEnded || self->FPictures.size() >= MaxPictures;
    // Asked for 2048 stereo samples with 500 queued, the clock moves 250 frames, or the full 1024
    // (23219 microseconds at 44100 Hz) when starved. Without the latter, a full picture queue
    // would wait for the clock while the decoder waited for the queue.
    const std::size_t frames = (starved && n < want ? want : n) / static_cast<std::size_t>(self->FChannels);
    self->FSoundStart += static_cast<std::int64_t>(frames) * 1000000 / self->FRate;
    self->FWake.notify_all();
}
