// The UFS walk (GetFiles) over a makefs UFS1 of 200 000 empty files (200
// folders of 1 000): files listed per second. The image is made once into
// bench-scratch/ of the build (makefs takes some seconds) and kept; fls -r -p
// lists the same image, so the peer's figure can be taken beside ours.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/e_uAnalyse.h"
#include "fs/unix/e_uUFS.h"

namespace {

std::string MakeImage()
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(VELMORA_BINARY_DIR) / "bench-scratch";
    const fs::path image = dir / "ufs1-200k.img";
    if (fs::exists(image)) return image.string();
    const fs::path tree = dir / "ufs1-200k.tree";
    std::error_code ec;
    fs::remove_all(tree, ec);
    fs::create_directories(tree);
    for (int f = 0; f < 200; ++f) {
        const fs::path folder = tree / ("folder" + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 1000; ++i) std::ofstream(folder / ("file-" + std::to_string(i) + ".txt"));
    }
    const fs::path part = dir / "ufs1-200k.img.part";
    const std::string command = "PATH=$PATH:/usr/sbin makefs -t ffs -B le -o version=1 -s 256m '" + part.string() +
                                "' '" + tree.string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    fs::rename(part, image);
    fs::remove_all(tree, ec);
    return image.string();
}

void BM_UFSWalk(benchmark::State& AState)
{
    const std::string image = MakeImage();
    if (image.empty()) {
        AState.SkipWithError("makefs failed");
        return;
    }
    std::size_t files = 0;
    Analysing = true;
    for (auto _ : AState) {
        TDriveInfo d;
        d.Drive = image;
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = TFileSystem::fsUFS1;
        TFileArray result;
        TUFS::GetFiles(&d, result, false, nullptr);
        files = result.size();
        benchmark::DoNotOptimize(files);
    }
    Analysing = false;
    AState.counters["entries"] = static_cast<double>(files);
    AState.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(files), benchmark::Counter::kIsIterationInvariantRate);
    AState.SetLabel(image);
}
BENCHMARK(BM_UFSWalk)->Unit(benchmark::kMillisecond);

}  // namespace
