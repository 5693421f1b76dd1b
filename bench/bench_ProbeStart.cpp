// The probe's start-up, timed from outside as a user's shell sees it:
// "--help", "drives" and "list" of a small generated NTFS volume (1 000
// files), each the median of 15 runs, beside fls -V (a peer's bare start)
// and fls -r -p of the same volume in the same run. Ratios are ours /
// the peer's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double MedianSeconds(const std::string& ACommand, int ARuns = 15)
{
    std::vector<double> times;
    const std::string quiet = ACommand + " >/dev/null 2>&1";
    for (int i = 0; i < ARuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(quiet.c_str()) != 0)
            return -1;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_ProbeStart(benchmark::State& AState)
{
    // VELMORA_BENCH_PROBE names another build's probe (an earlier one, to
    // compare).
    const char* other = std::getenv("VELMORA_BENCH_PROBE");
    const std::string probe = other && *other ? other : std::string(VELMORA_BINARY_DIR) + "/tools/velmora-probe";
    const std::string image = (std::filesystem::temp_directory_path() /
                               ("velmora_bench_start_" + std::to_string(::getpid()) + ".img"))
                                  .string();
    const std::string fixture = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/ntfs/ntfs-s512-c512.img.xz";
    if (std::system(("xz -dc '" + fixture + "' > '" + image + "'").c_str()) != 0) {
        AState.SkipWithError("xz or the NTFS fixture missing");
        return;
    }
    // sh -c alone: the cost every timed command below carries as well.
    double help = 0, drives = 0, list = 0, shell = 0, flsStart = 0, fls = 0;
    for (auto _ : AState) {
        shell = MedianSeconds("true");
        help = MedianSeconds("'" + probe + "' --help");
        drives = MedianSeconds("'" + probe + "' drives '" + image + "'");
        list = MedianSeconds("'" + probe + "' list '" + image + "'");
        flsStart = MedianSeconds("fls -V");
        fls = MedianSeconds("fls -r -p '" + image + "'");
    }
    std::filesystem::remove(image);
    if (help < 0 || drives < 0 || list < 0) {
        AState.SkipWithError("the probe failed");
        return;
    }
    AState.counters["shell_ms"] = shell * 1000;
    AState.counters["help_ms"] = help * 1000;
    AState.counters["drives_ms"] = drives * 1000;
    AState.counters["list_ms"] = list * 1000;
    if (flsStart > 0 && fls > 0) {
        AState.counters["fls_V_ms"] = flsStart * 1000;
        AState.counters["fls_ms"] = fls * 1000;
        AState.counters["help_ratio_to_fls_V"] = help / flsStart;
        AState.counters["list_ratio_to_fls"] = list / fls;
    }
}
BENCHMARK(BM_ProbeStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
