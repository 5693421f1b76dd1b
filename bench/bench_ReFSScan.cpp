// ReFS's step of the full-analysis scan over a 2 GiB image of noise holding
// 3,000 folder pages of the tests' layout builder (ReFSBuilder.h), against
// a plain read of the same image in the same chunks in the same run: every
// sector costs the 12-byte page test, each page its rows, and the end step
// lists the pages no volume took.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uScanBlocks.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/e_uReFS.h"
#include "tests/fs/windows/ReFSBuilder.h"

namespace {

constexpr std::int64_t kImageBytes = 2LL << 30;
constexpr std::int64_t kPages = 3000;
constexpr std::int64_t kChunkSectors = 512;
constexpr std::size_t kWriteChunk = 8 << 20;

struct TImage {
    std::string Path;
    std::int64_t Pages = 0;
};

// The folder pages of a small builder volume (tables 0x700 and up).
std::vector<ReFSTest::TBytes> FolderPages()
{
    const std::string volume = BenchImagePath("refs_pages");
    ReFSTest::TBuilder b(512, 8, 6000);
    for (int f = 0; f < 40; ++f) {
        const std::int64_t folder = b.AddFolder(ReFSTest::TBuilder::kRoot, "folder" + std::to_string(f));
        for (int i = 0; i < 20; ++i)
            b.AddFile(folder, "file " + std::to_string(i) + ".txt", ReFSTest::TBytes(10, 'a'), ReFSTest::TStore::InRow);
    }
    b.Write(volume);
    std::vector<ReFSTest::TBytes> pages;
    const int fd = ::open(volume.c_str(), O_RDONLY | O_CLOEXEC);
    ReFSTest::TBytes page(static_cast<std::size_t>(b.Page));
    for (std::int64_t at = 0; fd >= 0 && ::pread(fd, page.data(), page.size(), at) == static_cast<ssize_t>(page.size());
         at += b.Page) {
        std::uint64_t table = 0;
        std::memcpy(&table, page.data() + 72, 8);
        if (std::memcmp(page.data(), "MSB+", 4) == 0 && table >= 0x700) pages.push_back(page);
    }
    if (fd >= 0) ::close(fd);
    return pages;
}

const TImage& Image()
{
    static const TImage image = [] {
        TImage r;
        r.Path = BenchImagePath("refs_scan");
        const std::vector<ReFSTest::TBytes> pages = FolderPages();
        const int fd = ::open(r.Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        std::vector<std::uint8_t> chunk(kWriteChunk);
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        const std::int64_t every = kImageBytes / kPages / 4096 * 4096;
        for (std::int64_t at = 0; fd >= 0 && at < kImageBytes; at += static_cast<std::int64_t>(chunk.size())) {
            for (std::size_t i = 0; i < chunk.size(); i += 8) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                std::memcpy(chunk.data() + i, &x, 8);
            }
            // Pages at 4 KiB boundaries, some across the scan's chunks.
            for (std::int64_t p = (at + every - 1) / every * every; p + 16384 <= at + static_cast<std::int64_t>(chunk.size());
                 p += every) {
                const ReFSTest::TBytes& page = pages[static_cast<std::size_t>(r.Pages++ % pages.size())];
                std::memcpy(chunk.data() + (p - at), page.data(), 16384);
            }
            if (::pwrite(fd, chunk.data(), chunk.size(), at) < 0) break;
        }
        if (fd >= 0) ::close(fd);
        WarmPageCache(r.Path, kImageBytes);
        return r;
    }();
    return image;
}

// A disk entry for the image in a fresh drive list.
std::int32_t AddDisk(const std::string& APath)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = APath;
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    d.SectorsCount = kImageBytes / 512;
    return Drives->Add(d, true);
}

void BM_ReFSScanStep2GiB(benchmark::State& state)
{
    const TImage& image = Image();
    TEngineAnalysers analysers;
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CreateEngineModels();
        MasterMode = true;
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atReFS};
        Analysing = true;
        const std::int32_t n = AddDisk(image.Path);
        Drives->PartRecClearInfo(n);
        state.ResumeTiming();
        ReFS->PartRecDoBeforeAnalyse();
        std::vector<std::uint8_t> buf;
        for (std::int64_t s = 0; s < kImageBytes / 512; s += kChunkSectors) {
            ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
            ReFS->PartRecAnalyseSectors(buf, n, s);
        }
        ReFS->PartRecDoAfterAnalyse(n);
        state.PauseTiming();
        entries = Files->List.size();
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        FreeEngineModels();
        state.ResumeTiming();
    }
    EngineHooks::ResetToDefaults();
    state.counters["pages"] = static_cast<double>(image.Pages);
    state.counters["entries"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_ReFSScanStep2GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReFSScanPlainRead2GiB(benchmark::State& state)
{
    const TImage& image = Image();
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = image.Path;
    d.DriveKind = TDriveStringKind::dskImage;
    d.BytesPerSector = 512;
    d.SectorsCount = kImageBytes / 512;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> buf;
        for (std::int64_t s = 0; s < kImageBytes / 512; s += kChunkSectors) {
            ReadScanBlock(&d, s, kChunkSectors, buf);
            sum += buf[0];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_ReFSScanPlainRead2GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
