// The hex view: paging down through 1 GiB of an image with the model and
// its row formatter beside xxd over the same bytes; 10,000 random jumps
// over a 2 TiB sparse image beside the same preads made directly; a hex
// search for an absent 8-byte pattern over 2 GiB beside grep -c -aF. Each
// pair runs in the same process over the same file, so they share the
// page cache and the machine's load.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uModels.h"
#include "core/e_uSectors.h"
#include "preview/ATBinHexModel.h"
#include "preview/uHexViewerData.h"
#include "preview/uHexViewerSearch.h"

namespace {

constexpr std::int64_t kPageBytes = 1LL << 30;
constexpr std::int64_t kSearchBytes = 2LL << 30;
constexpr std::int64_t kSparseBytes = 2LL << 40;
constexpr int kJumps = 10000;
const std::uint8_t kAbsent[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67};

// The path a child process (xxd, grep) opens for one of our scratch
// images: the descriptor of this process, not the child's.
std::string PeerPath(const std::string& APath)
{
    const std::string self = "/proc/self/";
    if (APath.rfind(self, 0) != 0)
        return APath;
    return "/proc/" + std::to_string(::getpid()) + "/" + APath.substr(self.size());
}

void EnsureModels()
{
    static const bool made = [] {
        CreateEngineModels();
        return true;
    }();
    (void)made;
}

// 2 GiB of pseudo-random bytes (a 4 MiB block repeated) in which the
// 8-byte pattern does not occur; its first GiB is the paging image.
const std::string& DataImage()
{
    static const std::string path = [] {
        const std::string p = BenchImagePath("hexdata");
        std::vector<std::uint8_t> block(4 << 20);
        std::mt19937_64 random(20261227);
        for (std::size_t i = 0; i < block.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(block.data() + i, &v, 8);
        }
        // The pattern's first byte occurs as often as any other, the whole
        // pattern nowhere (also not across the repeats' seams).
        std::vector<std::uint8_t> twice(block);
        twice.insert(twice.end(), block.begin(), block.begin() + 8);
        for (;;) {
            auto* hit = static_cast<std::uint8_t*>(::memmem(twice.data(), twice.size(), kAbsent, sizeof kAbsent));
            if (!hit)
                break;
            const std::size_t at = static_cast<std::size_t>(hit - twice.data()) % block.size();
            block[at] ^= 1;
            twice[at] ^= 1;
            if (at < 8)
                twice[block.size() + at] ^= 1;
        }
        const int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        bool ok = fd >= 0;
        for (std::int64_t at = 0; ok && at < kSearchBytes; at += static_cast<std::int64_t>(block.size()))
            ok = ::pwrite(fd, block.data(), block.size(), at) == static_cast<ssize_t>(block.size());
        if (fd >= 0)
            ::close(fd);
        WarmPageCache(p, kSearchBytes);
        return ok ? p : std::string();
    }();
    return path;
}

const std::string& SparseImage()
{
    static const std::string path = [] {
        const std::string p = BenchImagePath("hexsparse");
        const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && ::ftruncate(fd, kSparseBytes) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok ? p : std::string();
    }();
    return path;
}

// A drive record over the first ABytes of AImage, read as the hex viewer
// reads a drive.
TDriveInfo ImageDrive(const std::string& AImage, std::int64_t ABytes)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = AImage;
    d.DriveKind = TDriveStringKind::dskImage;
    d.BytesPerSector = 512;
    d.SectorsCount = ABytes / 512;
    return d;
}

void OpenModel(TATBinHexModel& AModel, THexViewerInfo& AInfo)
{
    AModel.OnReadBuffer = [&AInfo](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead,
                                   std::int64_t APosition) {
        return ReadHexData(AInfo, ABuffer, ACount, ABytesRead, APosition);
    };
    AModel.SetBytesPerSector(512);
    AModel.OpenBuf(HexViewerDataSize(AInfo));
}

void BM_HexPageDown1GiB(benchmark::State& AState)
{
    EnsureModels();
    if (DataImage().empty()) {
        AState.SkipWithError("cannot write the image");
        return;
    }
    TDriveInfo d = ImageDrive(DataImage(), kPageBytes);
    THexViewerInfo info;
    info.DriveInfo = &d;
    for (auto _ : AState) {
        TATBinHexModel model;
        OpenModel(model, info);
        model.SetVisibleRows(40);
        std::int64_t rows = 0, sum = 0, next = 0;
        for (;;) {
            for (int r = 0; r < model.VisibleRows(); ++r) {
                const TATBinHexRow row = model.BuildRow(r);
                if (row.Count == 0)
                    break;
                // The last page may show rows of the one before.
                if (row.Pos == next) {
                    ++rows;
                    next += 16;
                }
                sum += row.Hex.back()[0] + row.Chars.back();
            }
            if (model.ViewAtEnd())
                break;
            model.PageDown();
        }
        benchmark::DoNotOptimize(sum);
        if (rows != kPageBytes / 16)
            AState.SkipWithError("not every row was built");
        AState.counters["rows"] = static_cast<double>(rows);
    }
    AState.SetBytesProcessed(AState.iterations() * kPageBytes);
    CloseSectorHandles();
}
BENCHMARK(BM_HexPageDown1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Xxd1GiB(benchmark::State& AState)
{
    if (DataImage().empty() || std::system("command -v xxd >/dev/null") != 0) {
        AState.SkipWithError("the image or xxd is missing");
        return;
    }
    const std::string cmd = "xxd -u -g1 -l " + std::to_string(kPageBytes) + " '" + PeerPath(DataImage()) + "' >/dev/null";
    for (auto _ : AState)
        if (std::system(cmd.c_str()) != 0)
            AState.SkipWithError("xxd failed");
    AState.SetBytesProcessed(AState.iterations() * kPageBytes);
}
BENCHMARK(BM_Xxd1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The jumps' targets, the same in every run.
const std::vector<std::int64_t>& JumpTargets()
{
    static const std::vector<std::int64_t> targets = [] {
        std::mt19937_64 random(4242);
        std::uniform_int_distribution<std::int64_t> at(0, kSparseBytes - 1);
        std::vector<std::int64_t> t(kJumps);
        for (std::int64_t& v : t)
            v = at(random);
        return t;
    }();
    return targets;
}

// The reads the model makes for the jumps (position, count), recorded
// once so that the direct preads repeat exactly them.
std::vector<std::pair<std::int64_t, std::int32_t>>& JumpReads()
{
    static std::vector<std::pair<std::int64_t, std::int32_t>> reads;
    return reads;
}

void BM_HexGoToByte2TiB(benchmark::State& AState)
{
    EnsureModels();
    if (SparseImage().empty()) {
        AState.SkipWithError("cannot make the sparse image");
        return;
    }
    TDriveInfo d = ImageDrive(SparseImage(), kSparseBytes);
    THexViewerInfo info;
    info.DriveInfo = &d;
    // One pass before timing puts the holes' pages in the page cache, so
    // that this and the direct preads both read cached pages.
    {
        TATBinHexModel warm;
        OpenModel(warm, info);
        for (const std::int64_t t : JumpTargets())
            warm.GoToByte(t);
    }
    for (auto _ : AState) {
        TATBinHexModel model;
        OpenModel(model, info);
        model.SetVisibleRows(40);
        auto& reads = JumpReads();
        reads.clear();
        const TATReadBuffer inner = model.OnReadBuffer;
        model.OnReadBuffer = [&](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ABytesRead,
                                 std::int64_t APosition) {
            reads.emplace_back(APosition, ACount);
            return inner(ABuffer, ACount, ABytesRead, APosition);
        };
        std::int64_t sum = 0;
        for (const std::int64_t t : JumpTargets()) {
            model.GoToByte(t);
            sum += model.PosOffset();
        }
        benchmark::DoNotOptimize(sum);
        AState.counters["reads"] = static_cast<double>(reads.size());
    }
    CloseSectorHandles();
}
BENCHMARK(BM_HexGoToByte2TiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DirectPread2TiB(benchmark::State& AState)
{
    const auto& reads = JumpReads();
    if (SparseImage().empty() || reads.empty()) {
        AState.SkipWithError("run BM_HexGoToByte2TiB first (it records the reads)");
        return;
    }
    const int fd = ::open(SparseImage().c_str(), O_RDONLY | O_CLOEXEC);
    std::int32_t largest = 0;
    for (const auto& r : reads)
        largest = std::max(largest, r.second);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(largest));
    for (auto _ : AState) {
        std::int64_t total = 0;
        for (const auto& r : reads)
            total += ::pread(fd, buf.data(), static_cast<std::size_t>(r.second), r.first);
        benchmark::DoNotOptimize(total);
    }
    AState.counters["reads"] = static_cast<double>(reads.size());
    ::close(fd);
}
BENCHMARK(BM_DirectPread2TiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_HexSearchAbsent2GiB(benchmark::State& AState)
{
    EnsureModels();
    if (DataImage().empty()) {
        AState.SkipWithError("cannot write the image");
        return;
    }
    TDriveInfo d = ImageDrive(DataImage(), kSearchBytes);
    THexViewerInfo info;
    info.DriveInfo = &d;
    THexViewerSearchOptions options;
    options.HexData = true;
    options.Text = "DE AD BE EF 01 23 45 67";
    const THexSearchRead read = [&info](std::uint8_t* ABuffer, std::int64_t ACount, std::int64_t APos) {
        std::uint32_t got = 0;
        if (!ReadHexData(info, ABuffer, static_cast<std::int32_t>(ACount), got, APos))
            return std::int64_t{0};
        return static_cast<std::int64_t>(got);
    };
    for (auto _ : AState) {
        std::int64_t at = 0, length = 0;
        if (HexSearch(options, TATEncoding::vEncANSI, kSearchBytes, 0, read, [](std::int64_t, std::int64_t) { return true; },
                      at, length))
            AState.SkipWithError("found an absent pattern");
    }
    AState.SetBytesProcessed(AState.iterations() * kSearchBytes);
    CloseSectorHandles();
}
BENCHMARK(BM_HexSearchAbsent2GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_GrepAbsent2GiB(benchmark::State& AState)
{
    if (DataImage().empty() || std::system("command -v grep >/dev/null") != 0) {
        AState.SkipWithError("the image or grep is missing");
        return;
    }
    const std::string pattern = "/tmp/velmora_bench_hexpattern_" + std::to_string(::getpid());
    std::ofstream(pattern, std::ios::binary).write(reinterpret_cast<const char*>(kAbsent), sizeof kAbsent);
    // grep -c exits 1 when it counts nothing: the count is what matters.
    const std::string cmd = "LC_ALL=C grep -c -aF -f '" + pattern + "' '" + PeerPath(DataImage()) + "' >/dev/null";
    for (auto _ : AState)
        benchmark::DoNotOptimize(std::system(cmd.c_str()));
    AState.SetBytesProcessed(AState.iterations() * kSearchBytes);
    std::remove(pattern.c_str());
}
BENCHMARK(BM_GrepAbsent2GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
