// The full analysis with NTFS chosen over a 2 GiB disk image without a
// partition table holding, from sector 2048 on, an NTFS volume of 100 000
// files (100 folders of 1 000 empty files, made by mkntfs and filled
// through ntfs-3g once per run), against a plain read of the same image in
// the scan's blocks in the same run. Every sector costs NTFS's magic test,
// every record its parse and its entry; the volume is bound at its $MFT.
// Counters: the entries found (the same every iteration), both times and
// speed_ratio = plain read time / scan time (the scan's speed as a share of
// the plain read's).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uAnalyse_Deep.h"
#include "fs/e_uAnalyserTable.h"

namespace {

constexpr std::int64_t kImageBytes = 2LL << 30;
constexpr std::int64_t kVolumeAt = 2048 * 512;

// The disk, or empty when the tools or FUSE are missing.
const std::string& Image()
{
    static const std::string image = [] {
        const std::string disk = BenchImagePath("ntfs_scan");
        const std::string dir = std::filesystem::temp_directory_path().string() + "/velmora_bench_ntfs_scan_" +
                                std::to_string(::getpid());
        const std::string script = dir + ".sh";
        // The shell reaches this process's descriptor through its number.
        std::string target = disk;
        if (target.rfind("/proc/self/", 0) == 0) target = "/proc/" + std::to_string(::getpid()) + target.substr(10);
        {
            std::ofstream out(script);
            out << "set -e\nvol='" << dir << ".vol'\nmnt='" << dir << ".mnt'\n"
                << "trap 'fusermount -u \"$mnt\" 2>/dev/null || true; rm -rf \"$vol\" \"$mnt\"' EXIT\n"
                << "truncate -s " << (kImageBytes - kVolumeAt - 1024 * 1024) << " \"$vol\"\n"
                << "PATH=$PATH:/usr/sbin mkntfs -Q -F -q -p 2048 \"$vol\"\n"
                << "mkdir -p \"$mnt\"\nntfs-3g \"$vol\" \"$mnt\"\n"
                << "for d in $(seq -w 0 99); do mkdir \"$mnt/d$d\"; (cd \"$mnt/d$d\" && touch $(seq -f 'file%04g.txt' 0 999)); done\n"
                << "sync\nfusermount -u \"$mnt\"\n"
                << "truncate -s " << kImageBytes << " '" << target << "'\n"
                << "dd if=\"$vol\" of='" << target << "' bs=1M seek=1 conv=sparse,notrunc status=none\n";
        }
        const bool ok = std::system(("bash '" + script + "' >/dev/null 2>&1").c_str()) == 0;
        std::filesystem::remove(script);
        if (!ok) return std::string();
        WarmPageCache(disk, kImageBytes);
        return disk;
    }();
    return image;
}

double PlainRead(const std::string& APath)
{
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<std::uint8_t> buf(512 * 512);
    std::uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    PlainReadPass(fd, buf, kImageBytes, sum);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    benchmark::DoNotOptimize(sum);
    return s;
}

void BM_NTFSFullAnalysis2GiB(benchmark::State& state)
{
    const std::string& image = Image();
    if (image.empty()) {
        state.SkipWithError("needs mkntfs, ntfs-3g and /dev/fuse");
        return;
    }
    TEngineAnalysers analysers;
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    double plain = 0, ours = 0;
    std::size_t entries = 0, first = 0;
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        plain += PlainRead(image);
        const std::int32_t n = PrepareFullAnalysis(BenchDiskImage(image, kImageBytes), TPartRecAnalyseType::atNTFS);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        DeepAnalyseDrive(n);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        entries = Files->List.size();
        if (first == 0) first = entries;
        same = same && entries == first;
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        FreeEngineModels();
        state.ResumeTiming();
    }
    EngineHooks::ResetToDefaults();
    const double iterations = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["same_finds"] = same ? 1 : 0;
    state.counters["plain_s"] = plain / iterations;
    state.counters["ours_s"] = ours / iterations;
    state.counters["speed_ratio"] = ours > 0 ? plain / ours : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_NTFSFullAnalysis2GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
