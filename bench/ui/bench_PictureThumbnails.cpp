// List thumbnails of photos: 200 JPEGs of 4000 x 3000 made by ImageMagick,
// each decoded from memory as the preview does it (the JPEG scaled while
// decoding), fitted into 114 x 114 and stored as a JPEG of quality 70;
// beside `convert -define jpeg:size=228x228 FILE -thumbnail 114x114` on the
// same files in the same run (a process per file, as a user would run it).
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchSupport.h"
#include "preview/ui/uPictureDecode.h"
#include "preview/ui/uPreview_main.h"

namespace {

constexpr int PhotoCount = 200;

struct TPhotos : TBenchFiles {
    TPhotos() : TBenchFiles("photos")
    {
        // A few different photos, linked under 200 names (the page cache
        // holds them once).
        for (int i = 0; i < PhotoCount; ++i) {
            const std::string path = PathOf("photo" + std::to_string(i) + ".jpg");
            const std::string cmd =
                i < 4 ? "convert -size 4000x3000 plasma:fractal -seed " + std::to_string(i + 1) + " -quality 88 '" + path +
                            "' >/dev/null 2>&1"
                      : "ln '" + Paths[static_cast<std::size_t>(i % 4)] + "' '" + path + "'";
            if (!Add(path, cmd))
                return;
        }
        Ok = true;
    }
};

TPhotos& Photos()
{
    static TPhotos photos;
    return photos;
}

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "velmora_bench_ui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QGuiApplication(argc, argv);
    }
}

void BM_PhotoThumbnails(benchmark::State& AState)
{
    EnsureApplication();
    TPhotos& photos = Photos();
    if (!photos.Ok) {
        AState.SkipWithError("ImageMagick could not make the photos");
        return;
    }
    TPictureDecodeOptions options;
    options.ThumbnailSize = QSize(114, 114);
    for (auto _ : AState) {
        for (const auto& bytes : photos.Bytes) {
            TDecodedPicture picture;
            std::vector<std::uint8_t> jpeg;
            if (!DecodePictureBytes(bytes, "jpg", options, picture) ||
                !TfrPreview_main::StoreBitmapAsJpeg(picture.Image, jpeg, 70, 114, 114)) {
                AState.SkipWithError("a photo did not decode");
                return;
            }
            benchmark::DoNotOptimize(jpeg.data());
        }
    }
    AState.counters["files/s"] = benchmark::Counter(static_cast<double>(PhotoCount) * AState.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhotoThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_PhotoThumbnailsImageMagick(benchmark::State& AState)
{
    TPhotos& photos = Photos();
    if (!photos.Ok) {
        AState.SkipWithError("ImageMagick could not make the photos");
        return;
    }
    const std::string out = (photos.Dir / "thumb.jpg").string();
    for (auto _ : AState)
        for (const std::string& path : photos.Paths) {
            const std::string cmd = "convert -define jpeg:size=228x228 '" + path +
                                    "' -thumbnail 114x114 -quality 70 '" + out + "'";
            if (std::system(cmd.c_str()) != 0) {
                AState.SkipWithError("convert failed");
                return;
            }
        }
    AState.counters["files/s"] = benchmark::Counter(static_cast<double>(PhotoCount) * AState.iterations(),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PhotoThumbnailsImageMagick)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
