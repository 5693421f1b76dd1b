// The signature scan over a 2 GiB generated image (noise with a JPEG and a
// PNG planted every 8 MiB) beside a plain pread loop over the same file;
// the full-analysis scan with FAT and the signature search over it too.
// The full-analysis runs report their speed against a plain read pass made
// in the same run (plain_read_ratio, wanted at 0.5 or more) and fail when
// their finds differ from the signature scan's: the image holds no volume,
// so both must find the same files.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "fs/e_uAnalyserTable.h"
#include "core/e_uModels.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uSectors.h"
#include "fs/windows/e_uAllFS.h"

namespace {

constexpr std::int64_t kImageBytes = 2LL << 30;
constexpr std::int64_t kPlantEvery = 8LL << 20;
constexpr std::size_t kWriteChunk = 8 << 20;
constexpr std::size_t kReadBlock = 256 << 10;

void Plant(std::vector<std::uint8_t>& AChunk, std::size_t AAt, std::initializer_list<std::uint8_t> AHead,
           std::size_t ASize, std::initializer_list<std::uint8_t> ATail)
{
    std::size_t i = AAt;
    for (std::uint8_t b : AHead)
        AChunk[i++] = b;
    for (; i < AAt + ASize - ATail.size(); ++i)
        AChunk[i] = static_cast<std::uint8_t>(0x20 + (i & 0x3F));
    for (std::uint8_t b : ATail)
        AChunk[i++] = b;
}

const std::string& ImagePath()
{
    static const std::string path = [] {
        const std::string p = BenchImagePath("signatures");
        const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        std::vector<std::uint8_t> chunk(kWriteChunk);
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        for (std::int64_t at = 0; fd >= 0 && at < kImageBytes; at += static_cast<std::int64_t>(chunk.size())) {
            for (std::size_t i = 0; i < chunk.size(); i += 8) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                for (int k = 0; k < 8; ++k)
                    chunk[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(x >> (8 * k));
            }

            static_assert(kWriteChunk == kPlantEvery);
            Plant(chunk, 4096, {0xFF, 0xD8, 0xFF, 0xE0}, 300000, {0xFF, 0xD9});
            Plant(chunk, 1 << 20, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 200000, {0, 0, 0, 0, 0, 0, 0, 0});
            for (std::size_t i = (1 << 20) + 200000; i < (1 << 20) + 200000 + 4096; ++i)
                chunk[i] = 0;
            if (::pwrite(fd, chunk.data(), chunk.size(), at) < 0)
                break;
        }
        // Written back before any contender runs: a write-back under way
        // would slow whichever scan it overlaps.
        if (fd >= 0) {
            ::fdatasync(fd);
            ::close(fd);
        }
        WarmPageCache(p, kImageBytes);
        return p;
    }();
    return path;
}

void BM_PlainRead(benchmark::State& State)
{
    const int fd = ::open(ImagePath().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buf(kReadBlock);
    for (auto _ : State) {
        std::uint64_t sum = 0;
        const std::uint64_t total = PlainReadPass(fd, buf, kImageBytes, sum);
        benchmark::DoNotOptimize(sum);
        if (total != static_cast<std::uint64_t>(kImageBytes))
            State.SkipWithError("short read");
    }
    if (fd >= 0)
        ::close(fd);
    State.SetBytesProcessed(State.iterations() * kImageBytes);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One found file: its name, first cluster and sector, and size.
using TFound = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>;

// The signature scan's finds, made once, that the full analysis must match.
std::vector<TFound>* SignatureFinds = nullptr;

// Seconds of one plain pread pass over the image.
double PlainReadSeconds()
{
    const int fd = ::open(ImagePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::vector<std::uint8_t> buf(kReadBlock);
    std::uint64_t sum = 0;
    const auto start = std::chrono::steady_clock::now();
    PlainReadPass(fd, buf, kImageBytes, sum);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(sum);
    ::close(fd);
    return took.count();
}

// Runs one scan per iteration over the image listed as a whole disk; with
// ACompare, its finds are checked against the signature scan's and its
// speed against a plain read made right after each scan.
template <typename F>
void RunScan(benchmark::State& State, F&& AScan, bool ACompare = false)
{
    CreateEngineModels();
    CreateEngineAnalysers();
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Caption = "bench";
    d.Drive = ImagePath();
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    d.SectorsCount = kImageBytes / 512;
    const std::int32_t n = Drives->Add(d, false);
    std::vector<TFound> found;
    double scanSeconds = 0, plainSeconds = 0;
    for (auto _ : State) {
        Analysing = true;
        const auto start = std::chrono::steady_clock::now();
        AScan(n);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        State.PauseTiming();
        scanSeconds += took.count();
        found.clear();
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder)
                found.emplace_back(f.FileInfo.strName, f.FileInfo.FirstCluster, f.FileInfo.FirstSector,
                                   f.FileInfo.aSize);
        std::sort(found.begin(), found.end());
        if (ACompare)
            plainSeconds += PlainReadSeconds();
        Drives->DeleteSubdrives(n);
        Files->Clear(n, false);
        State.ResumeTiming();
    }
    Analysing = false;
    State.counters["found"] = static_cast<double>(found.size());
    if (!ACompare) {
        if (!SignatureFinds)
            SignatureFinds = new std::vector<TFound>(found);
    } else {
        if (scanSeconds > 0)
            State.counters["plain_read_ratio"] = plainSeconds / scanSeconds;
        if (!SignatureFinds)
            State.SkipWithError("run BM_SignatureScan first: its finds are the reference");
        else if (found != *SignatureFinds)
            State.SkipWithError("the full analysis found other files than the signature scan");
    }
    State.SetBytesProcessed(State.iterations() * kImageBytes);
    FreeEngineAnalysers();
    FreeEngineModels();
    CloseSectorHandles();
}

void BM_SignatureScan(benchmark::State& State)
{
    RunScan(State, [](std::int32_t n) { SignatureAnalyseDrive(n); });
}
BENCHMARK(BM_SignatureScan)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_FullAnalysisScan(benchmark::State& State)
{
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atFAT, TPartRecAnalyseType::atExFAT,
                                       TPartRecAnalyseType::atDeep};
    RunScan(State, [](std::int32_t n) { DeepAnalyseDrive(n); }, true);
    PartRecAnalyseInfo = {};
    MasterMode = false;
}
BENCHMARK(BM_FullAnalysisScan)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The same scan with every kind chosen, as a user who ticks them all runs it.
void BM_FullAnalysisScanEveryKind(benchmark::State& State)
{
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = {};
    for (const TPartRecAnalyseType kind : PartRecAnalyserKinds)
        PartRecAnalyseInfo.AnalyseTypes.Include(kind);
    PartRecAnalyseInfo.AnalyseTypes.Include(TPartRecAnalyseType::atDeep);
    RunScan(State, [](std::int32_t n) { DeepAnalyseDrive(n); }, true);
    PartRecAnalyseInfo = {};
    MasterMode = false;
}
BENCHMARK(BM_FullAnalysisScanEveryKind)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
