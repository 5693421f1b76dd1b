// Listing a ReFS volume of 100 000 files (100 folders of 1 000 small files
// whose data lies in their rows, written by the tests' layout builder):
// the analysis (object pass and sweep) against a plain read of the same
// pages in the same run. No peer reads ReFS, so the plain read is the
// yardstick: the pages from the superblock to where the sweep stops, in
// page-size reads, once beside each listing (counter time_ratio: the
// listing's time over the plain read's).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "fs/windows/e_uReFS.h"
#include "tests/fs/windows/ReFSBuilder.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

struct TVolume {
    std::string Path;
    std::int64_t MetadataBytes = 0;  // from block 30 to the sweep's last position
};

const TVolume& Volume()
{
    static const TVolume v = [] {
        TVolume r;
        r.Path = BenchImagePath("refs100k");
        ReFSTest::TBuilder b(512, 8, 24000);
        b.RowsPerLeaf = 40;
        for (int f = 0; f < kFolders; ++f) {
            const std::int64_t folder = b.AddFolder(ReFSTest::TBuilder::kRoot, "folder" + std::to_string(f));
            for (int i = 0; i < kFilesPerFolder; ++i)
                b.AddFile(folder, "file " + std::to_string(i) + ".txt", ReFSTest::TBytes(10, 'a'),
                          ReFSTest::TStore::InRow);
        }
        b.Write(r.Path);
        // The sweep ends 1025 empty pages after the last metadata page.
        r.MetadataBytes = (b.InUseCount + 1026 * b.PageClusters - 30) * b.Cluster;
        WarmPageCache(r.Path, 24000LL * 4096);
        return r;
    }();
    return v;
}

// One plain read of the pages the listing reads, in page-size reads; its time.
double PlainReadSeconds(const TVolume& v, std::uint64_t& ABytes)
{
    const int fd = ::open(v.Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<std::uint8_t> buf(16384);
    std::uint64_t sum = 0;
    ABytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t at = 30 * 4096; at < 30 * 4096 + v.MetadataBytes; at += 16384) {
        const ssize_t got = ::pread(fd, buf.data(), buf.size(), at);
        if (got <= 0) break;
        ABytes += static_cast<std::uint64_t>(got);
        sum += buf[0];
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    benchmark::DoNotOptimize(sum);
    return s;
}

void BM_ReFSList100kFiles(benchmark::State& state)
{
    const TVolume& v = Volume();
    std::int64_t entries = 0;
    double plain = 0, ours = 0;
    for (auto _ : state) {
        // The yardstick is read beside each listing, so both meet the same load.
        state.PauseTiming();
        std::uint64_t bytes = 0;
        plain += PlainReadSeconds(v, bytes);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        TReFS refs;
        TDriveInfo d;
        d.Drive = v.Path;
        d.DriveKind = TDriveStringKind::dskImage;
        d.BytesPerSector = 512;
        d.SectorsCount = 24000 * 8;
        d.FileSystem = TFileSystem::fsReFS;
        entries = 0;
        TReFS::TEntrySink sink;
        sink.IsAdded = [](const TFileInfo&, std::int64_t) { return false; };
        sink.Add = [&entries](const TFileInfo&, std::int64_t) { ++entries; };
        Analysing = true;
        refs.AnalyseDrive(&d, 0, false, sink);
        Analysing = false;
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain / iterations * 1000;
    state.counters["ours_ms"] = ours / iterations * 1000;
    // The listing's time as a multiple of the plain read's.
    state.counters["time_ratio"] = plain > 0 ? ours / plain : 0;
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
}
// Ten iterations: on a shared machine the plain read alone varies by half
// from one iteration to the next.
BENCHMARK(BM_ReFSList100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ReFSPlainReadSamePages(benchmark::State& state)
{
    const TVolume& v = Volume();
    const int fd = ::open(v.Path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buf(16384);
    std::uint64_t sum = 0, bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (std::int64_t at = 30 * 4096; at < 30 * 4096 + v.MetadataBytes; at += 16384) {
            const ssize_t got = ::pread(fd, buf.data(), buf.size(), at);
            if (got <= 0) break;
            bytes += static_cast<std::uint64_t>(got);
            sum += buf[0];
        }
    }
    ::close(fd);
    benchmark::DoNotOptimize(sum);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReFSPlainReadSamePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
