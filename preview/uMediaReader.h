// Audio and video files read by FFmpeg from a found file's bytes: the
// library reads only through our callbacks (never a path), opens nothing
// else (nested opens refused, no protocol allowed), and gives durations,
// the first streams, decoded pictures and decoded sound. One TMediaFile per
// open file and thread; nothing is shared between them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Where a media file's bytes come from: positioned reads of a file of Size
// bytes. ReadAt gives the count copied (0 at the end) or -1 on failure;
// CanAbort, when set, is asked before each read and fails it.
struct TMediaInput {
    std::int64_t Size = 0;
    std::function<std::int64_t(std::int64_t APosition, void* ABuffer, std::int64_t ACount)> ReadAt;
    std::function<bool()> CanAbort;
};

// A decoded picture, 8-bit RGBA rows without padding.
struct TMediaPicture {
    int Width = 0;
    int Height = 0;
    std::int64_t TimeMicroseconds = 0;
    std::vector<std::uint8_t> Rgba;
};

class TMediaFile {
public:
    TMediaFile();
    ~TMediaFile();
    TMediaFile(const TMediaFile&) = delete;
    TMediaFile& operator=(const TMediaFile&) = delete;

    // Opens and probes the input; false (with ErrorText) when FFmpeg finds
    // no media in it. The input's callbacks must outlive the object.
    bool Open(const TMediaInput& AInput);
    void Close();
    bool IsOpen() const;
    const std::string& ErrorText() const { return FError; }

    // The container's duration in microseconds (0 when unknown).
    std::int64_t DurationMicroseconds() const;
    bool HasAudio() const;
    bool HasVideo() const;
    // The first audio and video streams' own durations in microseconds, the
    // container's when a stream gives none; 0 without the stream.
    std::int64_t AudioDurationMicroseconds() const;
    std::int64_t VideoDurationMicroseconds() const;
    // The first video stream's picture size (0 without one).
    int VideoWidth() const;
    int VideoHeight() const;

    // Seeks the first video stream to ATarget microseconds (a key frame at
    // or before it, any frame when that fails) and decodes until a
    // picture's time reaches ATarget (the first picture for 0); false when
    // none does or decoding fails.
    bool DecodePictureAt(std::int64_t ATargetMicroseconds, TMediaPicture& APicture);

    // Sequential playback. Seek moves every stream to ATarget (backward to
    // a key frame); ReadNext decodes the next packet's output: pictures of
    // the first video stream into APicture (AGotPicture), sound of the first
    // audio stream as interleaved signed 16-bit samples at ASampleRate and
    // AChannels (appended to ASound). False at the end or on an error.
    bool SeekTo(std::int64_t ATargetMicroseconds);
    void SetSoundFormat(int ASampleRate, int AChannels);
    bool ReadNext(TMediaPicture& APicture, bool& AGotPicture, std::vector<std::int16_t>& ASound,
                  std::int64_t& ASoundTimeMicroseconds);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    std::string FError;
};

// Whole seconds as the media tools show them: "mm:ss", or "hh:mm:ss" from
// one hour, each part two digits at least, joined by ASeparator.
std::string MediaTimeText(std::int64_t ASeconds, const std::string& ASeparator = ":");
// The thumbnail target time of a video: its duration / 100 000
// (microseconds), so the first picture at or after it is taken.
std::int64_t MediaThumbnailTarget(std::int64_t AVideoDurationMicroseconds);
