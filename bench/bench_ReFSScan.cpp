// ReFS's step of the full-analysis scan over a 2 GiB image of noise holding
// 3,000 folder pages of the tests' layout builder (ReFSBuilder.h), against
// a plain read of the same image in the same chunks in the same run: every
// sector costs the 12-byte page test, each page its rows, and the end step
// lists the pages no volume took. Beside it, 64 MiB of hostile container
// leaves (each names a start inside the image, its band fields random),
// the scan's time over a plain read of the same image in the same
// iteration (time_ratio): such pages make no volume, so they cost little
// more than their read.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <chrono>
#include <cstring>
#include <random>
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
// Sets the spacing of the pages, not their exact number; TImage::Pages holds how many were really
// written.
constexpr std::int64_t kPages = 3000;
// 256 KiB a block, so a pass over the 2 GiB image takes 8,192 reads.
constexpr std::int64_t kChunkSectors = 512;
constexpr std::size_t kWriteChunk = 8 << 20;

struct TImage {
    std::string Path;
    std::int64_t Pages = 0;
};

// The folder pages of a small builder volume (tables 0x700 and up).
std::vector<ReFSTest::TBytes> FolderPages()
{
    // Writes a small volume of 40 folders with 20 files each, then walks the file page by page and
    // keeps copies of the pages that qualify. Image strews these over its noise.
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
    // The walk ends at the first read that is not a full page, which is the end of the file or a
    // failure. A file that cannot be opened gives an empty list.
    for (std::int64_t at = 0; fd >= 0 && ::pread(fd, page.data(), page.size(), at) == static_cast<ssize_t>(page.size());
         at += b.Page) {
        // The table's number lies at byte 72 of a page. It is copied out with memcpy because the
        // buffer is plain bytes, and lower numbers are passed over as they are not folders.
        std::uint64_t table = 0;
        std::memcpy(&table, page.data() + 72, 8);
        if (std::memcmp(page.data(), "MSB+", 4) == 0 && table >= 0x700) pages.push_back(page);
    }
    if (fd >= 0) ::close(fd);
    return pages;
}

const TImage& Image()
{
    // Built on the first call and shared by the scan and the plain read, so both run over the same
    // bytes.
    static const TImage image = [] {
        TImage r;
        r.Path = BenchImagePath("refs_scan");
        const std::vector<ReFSTest::TBytes> pages = FolderPages();
        const int fd = ::open(r.Path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        std::vector<std::uint8_t> chunk(kWriteChunk);
        // The start value is fixed, so every run gets the same noise. It must not be 0, since the
        // shifts and XORs below would then yield nothing but zeros.
        std::uint64_t x = 0x9E3779B97F4A7C15ULL;
        // 2 GiB / 3,000 = 715,827 bytes, cut down to a multiple of 4 KiB: 712,704. The cut makes
        // room for slightly more than 3,000 positions.
        const std::int64_t every = kImageBytes / kPages / 4096 * 4096;
        for (std::int64_t at = 0; fd >= 0 && at < kImageBytes; at += static_cast<std::int64_t>(chunk.size())) {
            for (std::size_t i = 0; i < chunk.size(); i += 8) {
                // The state carries on from one write chunk to the next, so the noise does not
                // repeat every 8 MiB.
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                std::memcpy(chunk.data() + i, &x, 8);
            }
            // Pages at 4 KiB boundaries, some across the scan's chunks.
            for (std::int64_t p = (at + every - 1) / every * every; p + 16384 <= at + static_cast<std::int64_t>(chunk.size());
                 p += every) {
                // p starts at the first multiple of the spacing not below this chunk: for the
                // chunk at 8,388,608 that is 12 * 712,704 = 8,552,448. A page that would run past
                // the chunk's end is left out, not split. The source pages are used in turn, and
                // each must hold at least the 16,384 bytes copied.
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

// Drives ReFS's part of the scan by hand, without the deep analysis around it, so the time covers
// the block reads and the three ReFS steps alone. The models are set up and freed anew in each
// iteration with the clock stopped.
void BM_ReFSScanStep2GiB(benchmark::State& state)
{
    const TImage& image = Image();
    TEngineAnalysers analysers;
    // Answers any message box with OK at once, so that none can hold up the run.
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    std::size_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::int32_t n = PrepareFullAnalysis(BenchDiskImage(image.Path, kImageBytes), TPartRecAnalyseType::atReFS);
        Drives->PartRecClearInfo(n);
        state.ResumeTiming();
        // The order matters: this step comes before the first block, the blocks follow in
        // ascending order, and the closing step runs once all have been seen.
        ReFS->PartRecDoBeforeAnalyse();
        std::vector<std::uint8_t> buf;
        for (std::int64_t s = 0; s < kImageBytes / 512; s += kChunkSectors) {
            ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
            // s is the disk sector at which buf begins; positions inside the block can only be
            // turned into disk positions with it.
            ReFS->PartRecAnalyseSectors(buf, n, s);
        }
        ReFS->PartRecDoAfterAnalyse(n);
        state.PauseTiming();
        // Has to be read before FreeEngineModels, which ends the life of the models.
        entries = Files->List.size();
        // These globals outlast the models, so they are put back by hand; otherwise the next
        // iteration or benchmark would start in the middle of an analysis.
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

// Goes through ReadScanBlock with the same block size as the scan, so the difference between the
// two times is the cost of the ReFS steps and not of another way of reading.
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
            // One byte of each block goes into a sum that is handed to DoNotOptimize, so the reads
            // have a visible use.
            sum += buf[0];
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kImageBytes);
}
BENCHMARK(BM_ReFSScanPlainRead2GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// 64 MiB, a hostile container leaf every 16 KiB.
constexpr std::int64_t kHostileBytes = 64LL << 20;

// Fills the whole image in memory and writes it in one go. The random generator has a fixed seed,
// so the leaves are the same in every run.
const std::string& HostileImage()
{
    static const std::string path = [] {
        const std::string r = BenchImagePath("refs_scan_hostile");
        std::mt19937_64 random(11);
        std::vector<std::uint8_t> all(static_cast<std::size_t>(kHostileBytes), 0);
        // Leaves start at sector 64 and follow every 32 sectors, as long as a whole 16 KiB fits:
        // 4,094 in all. Starting above sector 7 also keeps s / 8, the divisor below, from being 0.
        for (std::int64_t s = 64; (s + 32) * 512 <= kHostileBytes; s += 32) {
            std::vector<ReFSTest::TBytes> rows;
            for (int i = 0; i < 20; ++i) {
                // A row is 16 + 208 + 16 = 240 bytes. Its header gives that length and two spans,
                // 16 bytes at 0x10 and 208 bytes at 0x20, which together reach exactly to the
                // row's end.
                ReFSTest::TBytes row(0x10 + 0xD0 + 0x10, 0);
                ReFSTest::Put(row, 0, row.size(), 4);
                ReFSTest::Put(row, 4, 0x10, 2);
                ReFSTest::Put(row, 6, 0x10, 2);
                ReFSTest::Put(row, 10, 0x20, 2);
                ReFSTest::Put(row, 12, row.size() - 0x20, 2);
                // The random words begin behind the header, so the row stays well formed and only
                // its contents are nonsense; such rows get past a check of lengths and offsets.
                for (std::size_t at = 0x10; at + 8 <= row.size(); at += 8) ReFSTest::Put(row, at, random(), 8);
                rows.push_back(row);
            }
            const ReFSTest::TBytes node = ReFSTest::MakeNode(rows, 0);
            std::uint8_t* p = all.data() + s * 512;
            std::memcpy(p, "MSB+", 4);
            // Counted in 4 KiB blocks and below the leaf's own: the leaf at sector 64 names a
            // block from 0 to 7. Every leaf so points to a place that exists in the image.
            const std::uint64_t block = random() % static_cast<std::uint64_t>(s / 8);
            std::memcpy(p + 32, &block, 8);
            // The low byte of the same table number that FolderPages reads; the other bytes stay 0
            // from the cleared buffer.
            p[72] = 0xB;
            // The node's offset, counted from byte 80, so the node starts at 80 + 40 = 120. The
            // copy is limited to the 16,264 bytes left in the page, so it cannot run into the next
            // leaf.
            p[80] = 0x28;
            std::memcpy(p + 80 + 0x28, node.data(), std::min<std::size_t>(node.size(), 16384 - 80 - 0x28));
        }
        const int fd = ::open(r.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::pwrite(fd, all.data(), all.size(), 0) < 0) {}
            ::close(fd);
        }
        WarmPageCache(r, kHostileBytes);
        return r;
    }();
    return path;
}

// Reads the image plainly and then scans it within one iteration, so both times meet the same
// load. It takes them with its own clock and never pauses the library's, so the reported time also
// holds the setup and the plain read; the counters are what to compare.
void BM_ReFSScanHostileContainers64MiB(benchmark::State& state)
{
    const std::string& path = HostileImage();
    TEngineAnalysers analysers;
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    double plain = 0, ours = 0;
    std::size_t volumes = 0;
    for (auto _ : state) {
        // Sets up by hand a full analysis for ReFS alone on a fresh set of models, with the image
        // entered as a physical disk.
        CreateEngineModels();
        MasterMode = true;
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atReFS};
        Analysing = true;
        TDriveInfo disk;
        TDrives::ClearInfo(disk);
        disk.Drive = path;
        disk.DriveKind = TDriveStringKind::dskImage;
        disk.DriveTypes = {TDriveType::dtPhysical};
        disk.BytesPerSector = 512;
        disk.SectorsCount = kHostileBytes / 512;
        const std::int32_t n = Drives->Add(disk, true);
        std::vector<std::uint8_t> buf;
        // The first span, up to t1, is the plain read. It uses the same drive entry, block size
        // and read function as the scan that follows.
        auto t0 = std::chrono::steady_clock::now();
        std::uint64_t sum = 0;
        for (std::int64_t s = 0; s < kHostileBytes / 512; s += kChunkSectors) {
            ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
            sum += buf[0];
        }
        benchmark::DoNotOptimize(sum);
        auto t1 = std::chrono::steady_clock::now();
        // Counted as part of the scan, along with the steps before and after the blocks.
        Drives->PartRecClearInfo(n);
        ReFS->PartRecDoBeforeAnalyse();
        for (std::int64_t s = 0; s < kHostileBytes / 512; s += kChunkSectors) {
            ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
            ReFS->PartRecAnalyseSectors(buf, n, s);
        }
        ReFS->PartRecDoAfterAnalyse(n);
        auto t2 = std::chrono::steady_clock::now();
        plain += std::chrono::duration<double>(t1 - t0).count();
        ours += std::chrono::duration<double>(t2 - t1).count();
        // The disk's sub-drives show whether any leaf was taken for a volume. They have to be
        // counted before the models are freed.
        volumes = Drives->Get(n)->SubDrives.size();
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        FreeEngineModels();
    }
    EngineHooks::ResetToDefaults();
    const double iterations = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain / iterations * 1000;
    state.counters["scan_ms"] = ours / iterations * 1000;
    // A ratio of the two sums over all iterations, so longer iterations weigh more than they would
    // in a mean of single ratios.
    state.counters["time_ratio"] = plain > 0 ? ours / plain : 0;
    state.counters["volumes"] = static_cast<double>(volumes);
}
BENCHMARK(BM_ReFSScanHostileContainers64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
