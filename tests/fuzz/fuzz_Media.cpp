// Audio and video read by FFmpeg through our own I/O callbacks over hostile
// bytes: probing, durations, the thumbnail picture and a few packets of
// playback. Nested opens and protocols stay refused (a playlist among the
// inputs names files and URLs).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "preview/uMediaReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    TMediaInput input;
    input.Size = static_cast<std::int64_t>(ASize);
    input.ReadAt = [AData, ASize](std::int64_t APosition, void* ABuffer, std::int64_t ACount) -> std::int64_t {
        if (APosition < 0 || ACount <= 0 || static_cast<std::uint64_t>(APosition) >= ASize)
            return 0;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(ACount), ASize - static_cast<std::size_t>(APosition));
        std::memcpy(ABuffer, AData + APosition, n);
        return static_cast<std::int64_t>(n);
    };
    TMediaFile media;
    if (!media.Open(input))
        return 0;
    (void)media.DurationMicroseconds();
    (void)media.AudioDurationMicroseconds();
    (void)media.VideoWidth();
    (void)media.VideoHeight();
    TMediaPicture picture;
    if (media.HasVideo()) {
        media.DecodePictureAt(MediaThumbnailTarget(media.VideoDurationMicroseconds()), picture);
        // A picture's buffer is exactly its rows.
        if (!picture.Rgba.empty() &&
            picture.Rgba.size() != static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Height) * 4)
            __builtin_trap();
    }
    // Playback from the start: a few packets of pictures and sound.
    media.SetSoundFormat(44100, 2);
    media.SeekTo(0);
    std::vector<std::int16_t> sound;
    std::int64_t soundTime = 0;
    bool got = false;
    for (int i = 0; i < 32 && sound.size() < (1u << 20); ++i)
        if (!media.ReadNext(picture, got, sound, soundTime))
            break;
    return 0;
}
