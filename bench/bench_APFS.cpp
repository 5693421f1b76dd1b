// The APFS walk over a container of 100 000 files (folders of 100) written
// by the Linux apfs driver (tests/fixtures/apfs/make-apfs-fixtures.sh
// bench, with the user-mode kernel that script builds; some minutes), and
// The Sleuth Kit's fls -P apfs -B N -r -p over the same image in the same
// run as the reference: the walk should take at most half fls's time
// ("ratio" is ours over fls's). The image stays in bench-scratch/ of the
// build.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/e_uAnalyse.h"
#include "fs/unix/e_uAPFS.h"

namespace {

std::string MakeImage()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/bench-scratch";
    const std::string path = dir + "/apfs-100k.img";
    if (std::filesystem::exists(path)) return path;
    std::filesystem::create_directories(dir);
    const std::string command = "bash '" + std::string(VELMORA_SOURCE_DIR) +
                                "/tests/fixtures/apfs/make-apfs-fixtures.sh' bench '" + path + ".part' 100000 > '" +
                                path + ".log' 2>&1 && mv '" + path + ".part' '" + path + "'";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(path)) return {};
    return path;
}

// The volume superblock's block, as pstat prints it (fls needs it).
std::string VolumeBlock(const std::string& AImage)
{
    std::unique_ptr<FILE, int (*)(FILE*)> p(
        popen(("pstat '" + AImage + "' | sed -n 's/.*APSB Block Number: //p' | head -1").c_str(), "r"), pclose);
    char buf[64] = {};
    if (!p || !std::fgets(buf, sizeof buf, p.get())) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

void BM_APFSWalk100kFilesAgainstFls(benchmark::State& state)
{
    const std::string image = MakeImage();
    if (image.empty()) {
        state.SkipWithError("needs the user-mode kernel of make-apfs-fixtures.sh kernel to write the container");
        return;
    }
    const std::string block = VolumeBlock(image);
    if (block.empty()) {
        state.SkipWithError("needs pstat (package sleuthkit)");
        return;
    }
    const std::string fls = "fls -P apfs -B " + block + " -r -p '" + image + "' > /dev/null";
    std::size_t entries = 0;
    double ours = 0, theirs = 0;
    Analysing = true;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        TDriveInfo d;
        d.Drive = image;
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = TFileSystem::fsAPFS;
        d.BytesPerSector = 512;
        TAPFS apfs;
        TFileArray files;
        apfs.GetFiles(&d, files, false, nullptr);
        entries = files.size();
        benchmark::DoNotOptimize(entries);
        const auto t1 = std::chrono::steady_clock::now();
        if (std::system(fls.c_str()) != 0) {
            state.SkipWithError("fls failed");
            break;
        }
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    Analysing = false;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["fls_s"] = theirs / static_cast<double>(state.iterations());
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.SetLabel(image);
}
BENCHMARK(BM_APFSWalk100kFilesAgainstFls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
