// The ReiserFS tree walk over 100 000 files in 100 folders written by the
// reiserfs driver under uml-run (bench/make-reiserfs-100k.sh), against
// debugreiserfs -d over the same image in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDriveInfo.h"
#include "fs/unix/e_uReiserFS.h"

namespace {

// Made once per run (about 40 s under uml-run); empty when it cannot be made.
const std::string& Image()
{
    static TBenchFiles files("reiserfs");
    static const std::string path = [] {
        const std::string p = files.PathOf("100k.img");
        const std::string make = std::string(VELMORA_SOURCE_DIR) + "/bench/make-reiserfs-100k.sh '" + p + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return std::string();
        WarmPageCache(p, std::filesystem::file_size(p));
        return p;
    }();
    return path;
}

void BM_ReiserFSWalk100kFiles(benchmark::State& state)
{
    const std::string& img = Image();
    if (img.empty()) {
        state.SkipWithError("no image (uml-run or mkreiserfs missing)");
        return;
    }
    double ours = 0, peer = 0;
    std::size_t entries = 0;
    const std::string debug = "debugreiserfs -d '" + img + "' >/dev/null 2>&1";
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(debug.c_str()) != 0) {
            state.SkipWithError("debugreiserfs failed");
            return;
        }
        peer += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        TDriveInfo d;
        d.Drive = img;
        d.DriveKind = TDriveStringKind::dskImage;
        d.BytesPerSector = 512;
        d.SectorsCount = static_cast<std::int64_t>(std::filesystem::file_size(img) / 512);
        d.FileSystem = TFileSystem::fsReiserFS;
        TReiserFS analyser;
        TFileArray files;
        Analysing = true;
        analyser.GetFiles(&d, files, false, nullptr);
        Analysing = false;
        entries = files.size();
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["debugreiserfs_ms"] = peer / n * 1000;
    state.counters["ours_ms"] = ours / n * 1000;
    // Our walk's time as a multiple of debugreiserfs -d's.
    state.counters["time_ratio"] = peer > 0 ? ours / peer : 0;
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ReiserFSWalk100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
