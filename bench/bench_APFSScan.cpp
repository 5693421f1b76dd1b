// The APFS placement search over physical objects met on a disk: a million
// synthetic objects (a lost container's object-map and extent-tree nodes
// mixed with stray ones) with the container placed only by the last few.
// Beside it, the search that recounts every neighbour pair of the whole
// list at each new object, over 2 000 and 8 000 objects: its time grows
// with the square of the count, ours with the count. Then the late extent
// lists of the full analysis given to their files, indexed and walked.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "fs/unix/e_uAPFSScan.h"

namespace {

TAPFSPhysicalBlockAddresses MakeObjects(std::size_t ACount)
{
    std::mt19937_64 rng(47);
    TAPFSPhysicalBlockAddresses list;
    list.reserve(ACount);
    std::int64_t sector = 2048;
    // Stray objects: each pair names a place of its own (a different block
    // size from the pair before), so the search holds about one count per
    // object.
    std::int64_t block = 1, lastSize = 0;
    while (list.size() + 5 < ACount) {
        std::int64_t size = 1 + static_cast<std::int64_t>(rng() % 16);
        if (size == lastSize) size = size % 16 + 1;
        lastSize = size;
        const std::int64_t d = 1 + static_cast<std::int64_t>(rng() % 4);
        sector += 8 * size * d;
        block += d;
        list.push_back({sector, block});
    }
    // The container at the end: five objects in a row agree on one start.
    const std::int64_t first = sector + 4096;
    for (std::int64_t b = 10; list.size() < ACount; ++b) list.push_back({first + b * 8, b});
    return list;
}

// One recounting call: a fresh count table (hashed, so that the cost is the
// pairs walked, not the places held).
bool Recount(const TAPFSPhysicalBlockAddresses& AList, std::size_t ALength)
{
    std::unordered_map<std::uint64_t, int> found;
    for (std::size_t i = 1; i < ALength; ++i) {
        const std::int64_t dBlocks = AList[i].Block - AList[i - 1].Block;
        if (dBlocks == 0) return false;
        const std::int64_t bs = (AList[i].Sector - AList[i - 1].Sector) / dBlocks * 512;
        if (bs <= 0 || bs % 4096 != 0) continue;
        const std::int64_t first = AList[i].Sector - AList[i].Block * bs / 512;
        if (++found[static_cast<std::uint64_t>(first) * 1000003u ^ static_cast<std::uint64_t>(bs)] >= 4) return true;
    }
    return false;
}

void BM_APFSCoincidenceKeptCounts(benchmark::State& state)
{
    const TAPFSPhysicalBlockAddresses objects = MakeObjects(static_cast<std::size_t>(state.range(0)));
    const TAPFSScanDrive drive{0, INT64_MAX / 2, 512};
    std::size_t memory = 0;
    bool placed = false;
    for (auto _ : state) {
        TAPFSCoincidenceSearch search(4);
        TAPFSCoincidence r;
        placed = false;
        for (const TAPFSPhysicalBlockAddress& a : objects) placed = search.Add(a, drive, {}, r) || placed;
        memory = search.MemoryBytes();
        benchmark::DoNotOptimize(r);
    }
    if (!placed) state.SkipWithError("the container was not placed");
    state.counters["objects"] = static_cast<double>(objects.size());
    state.counters["memory_MiB"] = static_cast<double>(memory) / (1024.0 * 1024.0);
}
BENCHMARK(BM_APFSCoincidenceKeptCounts)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_APFSCoincidenceRecounting(benchmark::State& state)
{
    const TAPFSPhysicalBlockAddresses objects = MakeObjects(static_cast<std::size_t>(state.range(0)));
    bool placed = false;
    for (auto _ : state) {
        placed = false;
        for (std::size_t n = 5; n <= objects.size() && !placed; ++n) placed = Recount(objects, n);
        benchmark::DoNotOptimize(placed);
    }
    if (!placed) state.SkipWithError("the container was not placed");
    state.counters["objects"] = static_cast<double>(objects.size());
}
BENCHMARK(BM_APFSCoincidenceRecounting)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The full analysis's late extent lists: one list per file of a container
// of N files (stale copies of live leaves leave about as many), each given
// to the newest file of its number without leaves. The index built once,
// against the backward walk over the file list that each list made before
// (quadratic: run on fewer files).
TFileArray LateExtentFiles(std::int64_t AFiles)
{
    TFileArray files(static_cast<std::size_t>(AFiles));
    for (std::int64_t k = 0; k < AFiles; ++k) {
        files[static_cast<std::size_t>(k)].FileInfo.FirstCluster = k;
        if (k % 2 == 0) files[static_cast<std::size_t>(k)].FileInfo.FirstClusters = {k};  // live files keep theirs
    }
    return files;
}

void BM_APFSLateExtentsIndexed(benchmark::State& state)
{
    const TFileArray files = LateExtentFiles(state.range(0));
    std::int64_t given = 0;
    for (auto _ : state) {
        TAPFSLateExtentTargets targets(files, 0);
        for (std::int64_t n = 0; n < state.range(0); ++n) given += targets.Take(n) >= 0;
    }
    benchmark::DoNotOptimize(given);
    state.counters["files"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_APFSLateExtentsIndexed)->Arg(20000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_APFSLateExtentsBackwardWalk(benchmark::State& state)
{
    std::int64_t given = 0;
    for (auto _ : state) {
        TFileArray files = LateExtentFiles(state.range(0));
        for (std::int64_t n = 0; n < state.range(0); ++n)
            for (std::size_t k = files.size(); k-- > 0;) {
                TFileInfo& f = files[k].FileInfo;
                if (f.aDriveNumber != 0) break;
                if (f.FirstCluster == n && f.FirstClusters.empty()) {
                    f.FirstClusters = {n};
                    ++given;
                    break;
                }
            }
    }
    benchmark::DoNotOptimize(given);
    state.counters["files"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_APFSLateExtentsBackwardWalk)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
