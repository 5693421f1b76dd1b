// Video thumbnails: 50 clips made by ffmpeg, each read from memory through
// the media reader, its picture taken at the thumbnail time and fitted into
// 114 x 114; beside ffmpegthumbnailer -s 114 on the same files in the same
// run (a process per file that also writes a PNG, as a user would run it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "preview/uMediaReader.h"

namespace {

constexpr int ClipCount = 50;

// Makes the clips one by one and stops at the first failure, so Ok means that all of them exist.
struct TClips : TBenchFiles {
    TClips() : TBenchFiles("media")
    {
        for (int i = 0; i < ClipCount; ++i) {
            const std::string path = PathOf("clip" + std::to_string(i) + ".mp4");
            // Each clip has 4 s at 25 frames per second, so 100 frames. The hue turns by 7 degrees
            // per clip and ends at 343 for the last, below a full circle, so no two clips share a
            // hue.
            const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=4 "
                                    "-vf hue=h=" + std::to_string(i * 7) + " -c:v libx264 -preset veryfast "
                                    "-pix_fmt yuv420p '" + path + "' >/dev/null 2>&1";
            if (!Add(path, cmd))
                return;
        }
        Ok = true;
    }
};

TClips& Clips()
{
    static TClips clips;
    return clips;
}

// Box-filter fit into AMax x AMax with the aspect kept.
std::vector<std::uint8_t> Fit(const TMediaPicture& APicture, int AMax, int& AWidth, int& AHeight)
{
    // The smaller ratio wins so that both sides fit, and the cap at 1.0 keeps small pictures from
    // being enlarged. For 640 x 360 into 114 the ratios are 0.178 and 0.317, giving 114 x 64.
    const double scale = std::min(1.0, std::min(static_cast<double>(AMax) / APicture.Width,
                                                static_cast<double>(AMax) / APicture.Height));
    AWidth = std::max(1, static_cast<int>(APicture.Width * scale));
    // Truncation could bring the short side of a very elongated picture to 0; at least one pixel
    // is kept.
    AHeight = std::max(1, static_cast<int>(APicture.Height * scale));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(AWidth) * AHeight * 4);
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            // Each output pixel copies one source pixel, without averaging. Integer division keeps
            // the index inside the picture: at width 114, x = 113 maps to 113 * 640 / 114 = 634,
            // below 640. Rgba must hold 4 bytes per pixel with no padding between rows.
            const int sx = x * APicture.Width / AWidth, sy = y * APicture.Height / AHeight;
            std::memcpy(&out[(static_cast<std::size_t>(y) * AWidth + x) * 4],
                        &APicture.Rgba[(static_cast<std::size_t>(sy) * APicture.Width + sx) * 4], 4);
        }
    return out;
}

void BM_VideoThumbnails(benchmark::State& AState)
{
    TClips& clips = Clips();
    if (!clips.Ok) {
        AState.SkipWithError("ffmpeg could not make the clips");
        return;
    }
    std::size_t made = 0;
    for (auto _ : AState)
        for (const std::vector<std::uint8_t>& bytes : clips.Bytes) {
            TMediaInput in;
            in.Size = static_cast<std::int64_t>(bytes.size());
            // Serves reads from the clip's bytes in memory, so the timed loop does no file reading
            // of its own here. The lambda holds a reference, which stays valid because the clips
            // live until the process exits.
            in.ReadAt = [&bytes](std::int64_t APos, void* ABuffer, std::int64_t ACount) -> std::int64_t {
                if (APos < 0 || APos >= static_cast<std::int64_t>(bytes.size()))
                    return 0;
                // A read across the end is shortened: with 1000 bytes, 64 asked at 990 returns 10.
                // A position at or past the end returns 0.
                const std::int64_t n = std::min<std::int64_t>(ACount, static_cast<std::int64_t>(bytes.size()) - APos);
                std::memcpy(ABuffer, bytes.data() + APos, static_cast<std::size_t>(n));
                return n;
            };
            TMediaFile media;
            TMediaPicture picture;
            // The order matters: the duration is asked for only once Open has succeeded. A clip
            // that fails either step is left out of the count, so failures lower files/s.
            if (media.Open(in) && media.DecodePictureAt(MediaThumbnailTarget(media.VideoDurationMicroseconds()), picture)) {
                int w = 0, h = 0;
                // Fitting is part of the measured work; DoNotOptimize keeps the compiler from
                // dropping the unused result.
                benchmark::DoNotOptimize(Fit(picture, 114, w, h));
                ++made;
            }
        }
    AState.counters["files/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VideoThumbnails)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_Ffmpegthumbnailer(benchmark::State& AState)
{
    TClips& clips = Clips();
    if (!clips.Ok || std::system("command -v ffmpegthumbnailer >/dev/null 2>&1") != 0) {
        AState.SkipWithError("needs ffmpeg and ffmpegthumbnailer");
        return;
    }
    std::size_t made = 0;
    for (auto _ : AState)
        for (const std::string& path : clips.Paths) {
            // The PNG goes beside its clip under the same name in every iteration, so the second
            // pass writes to the same outputs.
            const std::string cmd = "ffmpegthumbnailer -s 114 -i '" + path + "' -o '" + path + ".png' >/dev/null 2>&1";
            // Only runs that exit with 0 count, matching how BM_VideoThumbnails counts its
            // successes.
            made += std::system(cmd.c_str()) == 0 ? 1 : 0;
        }
    AState.counters["files/s"] = benchmark::Counter(static_cast<double>(made), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Ffmpegthumbnailer)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
