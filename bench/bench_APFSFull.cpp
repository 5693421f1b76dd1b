// The full analysis with APFS chosen over a 2 GiB image: the driver-made
// container of the tests (tests/fixtures/apfs/apfs-deleted.img.xz, 1 GiB)
// at 1 MiB and noise after it, against a plain read of the same image in
// the same chunks in the same run. Every sector costs the three tests
// (volume superblock, physical object, tree leaf); the container is found
// by the engine, bound and walked once. The scan's lists' peak (peak_KiB)
// and the process's peak resident size (maxrss_MiB) are reported.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uScanBlocks.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/unix/e_uAPFSPartRec.h"

namespace {

constexpr std::int64_t kImageBytes = 2LL << 30;
constexpr std::int64_t kChunkSectors = 512;

const std::string& Image()
{
    static const std::string path = [] {
        const std::string r = BenchImagePath("apfs_full");
        const std::string fixture = std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/apfs/apfs-deleted.img.xz";
        const int fd = ::open(r.c_str(), O_WRONLY | O_CLOEXEC);
        std::vector<std::uint8_t> chunk(8 << 20);
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (std::int64_t at = (1LL << 30) + (1 << 20); fd >= 0 && at < kImageBytes; at += static_cast<std::int64_t>(chunk.size())) {
            for (std::size_t i = 0; i < chunk.size(); i += 8) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                std::memcpy(chunk.data() + i, &x, 8);
            }
            if (::pwrite(fd, chunk.data(), std::min<std::int64_t>(chunk.size(), kImageBytes - at), at) < 0) break;
        }
        if (fd >= 0) ::close(fd);
        // The image is reached through this process's descriptor: dd names it by our pid.
        std::string target = r;
        if (target.rfind("/proc/self/", 0) == 0) target = "/proc/" + std::to_string(::getpid()) + target.substr(10);
        const std::string command = "xz -dc '" + fixture + "' | dd of='" + target + "' bs=1M seek=1 conv=notrunc status=none";
        if (std::system(command.c_str()) != 0) return std::string();
        WarmPageCache(r, kImageBytes);
        return r;
    }();
    return path;
}

void BM_APFSFullAnalysis2GiB(benchmark::State& state)
{
    const std::string& image = Image();
    if (image.empty()) {
        state.SkipWithError("needs xz and the fixture");
        return;
    }
    TEngineAnalysers analysers;
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::int32_t n = PrepareFullAnalysis(BenchDiskImage(image, kImageBytes), TPartRecAnalyseType::atAPFS);
        state.ResumeTiming();
        DeepAnalyseDrive(n);
        state.PauseTiming();
        entries = Files->List.size();
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        FreeEngineModels();
        state.ResumeTiming();
    }
    EngineHooks::ResetToDefaults();
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["peak_KiB"] = static_cast<double>(APFSPartRecPeakBytes()) / 1024.0;
    state.counters["maxrss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_APFSFullAnalysis2GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_APFSFullPlainRead2GiB(benchmark::State& state)
{
    const std::string& image = Image();
    TDriveInfo d = BenchDiskImage(image, kImageBytes);
    std::uint64_t sum = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> buf;
        for (std::int64_t s = 0; s < kImageBytes / 512; s += kChunkSectors) {
            ReadScanBlock(&d, s, kChunkSectors, buf);
            sum += buf.empty() ? 0 : buf[0];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_APFSFullPlainRead2GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
