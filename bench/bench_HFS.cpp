// The HFS+ catalog walk over a volume of 100 000 files (100 folders of
// 1 000) written by the Linux hfsplus driver (bench/make-hfs-100k.sh, about
// three minutes under uml-run): entries gathered per second. fls -r -p
// lists the same image, so ../shared/tools/peers.sh list IMAGE (or
// farm-bench with velmora-probe list against fls) gives the peer's figure
// beside ours. The image stays in bench-scratch/ of the build.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/e_uAnalyse.h"
#include "fs/unix/e_uHFS.h"

namespace {

std::string MakeImage()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/bench-scratch";
    const std::string path = dir + "/hfs-100k.img";
    if (std::filesystem::exists(path)) return path;
    std::filesystem::create_directories(dir);
    const std::string command = "bash '" + std::string(VELMORA_SOURCE_DIR) + "/bench/make-hfs-100k.sh' '" + path + "'";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(path)) return {};
    return path;
}

void BM_HFSCatalogWalk100kFiles(benchmark::State& state)
{
    const std::string image = MakeImage();
    if (image.empty()) {
        state.SkipWithError("needs uml-run (../shared/tools/uml-run) to write the volume");
        return;
    }
    std::size_t entries = 0;
    Analysing = true;
    for (auto _ : state) {
        TDriveInfo d;
        d.Drive = image;
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = TFileSystem::fsHFS;
        if (!THFS::GetDriveInfo(&d)) {
            state.SkipWithError("not an HFS+ volume");
            break;
        }
        THFS::TGathered g;
        THFS::WalkCatalog(&d, false, g);
        entries = g.Files.size();
        benchmark::DoNotOptimize(entries);
    }
    Analysing = false;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(image);
}
BENCHMARK(BM_HFSCatalogWalk100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
