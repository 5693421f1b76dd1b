// Adding found files to the file model: two million entries with realistic
// names, spread over folders of 100 entries, as an analyser adds them.
// Reports the time and the heap bytes per entry beyond its name.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/e_uModels.h"

namespace {

constexpr std::int64_t EntryCount = 2000000;
constexpr std::int64_t FilesPerFolder = 100;

// Names as they occur on real volumes: camera files, documents, short
// system names and long descriptive ones.
std::string RealisticName(std::int64_t i)
{
    static const char* const Stems[] = {"IMG_2023%04lld_%06lld.JPG", "Document (%lld) - copy %lld.docx",
                                        "a%lld%lld.txt", "Quarterly report %lld final version %lld.xlsx",
                                        "DSC%05lld%lld.NEF", "setup_%lld_%lld.log"};
    char buf[96];
    std::snprintf(buf, sizeof buf, Stems[i % 6], static_cast<long long>(i % 10000), static_cast<long long>(i / 7));
    return buf;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

// Fresh models holding one blank drive, number 0, for files to go to.
std::unique_ptr<TEngineModels> ModelsWithOneDrive()
{
    auto models = std::make_unique<TEngineModels>();
    TDriveInfo d;
    TDrives::ClearInfo(d);
    models->Drives.Add(d, false);
    return models;
}

void BM_AddTwoMillionFiles(benchmark::State& state)
{
    std::vector<TFileInfo> infos(static_cast<std::size_t>(EntryCount));
    std::size_t nameBytes = 0;
    for (std::int64_t i = 0; i < EntryCount; ++i) {
        TFileInfo& f = infos[static_cast<std::size_t>(i)];
        TFiles::ClearInfo(f, 0);
        const bool folder = i % FilesPerFolder == 0;
        f.blnFolder = folder;
        f.strName = folder ? "Folder " + std::to_string(i) : RealisticName(i);
        f.FirstCluster = folder ? 1000 + i / FilesPerFolder : 5000000 + i;
        f.aSize = folder ? 0 : 1000 + i % 100000;
        f.DataStartingSector = 2048 + i;
        // The bytes a copy of this name takes on the heap (none when short).
        if (f.strName.size() > 15)
            nameBytes += f.strName.size() + 1;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto models = ModelsWithOneDrive();
        malloc_trim(0);
        const std::size_t before = HeapInUse();
        state.ResumeTiming();

        for (std::int64_t i = 0; i < EntryCount; ++i) {
            const std::int64_t parent = i % FilesPerFolder == 0 ? FileMarkers::Root : 1000 + i / FilesPerFolder;
            models->Files.Add(infos[static_cast<std::size_t>(i)], parent, true);
        }

        state.PauseTiming();
        const std::size_t used = HeapInUse() - before;
        state.counters["entries"] = static_cast<double>(models->Files.List.size());
        state.counters["bytes_per_entry"] = static_cast<double>(used) / EntryCount;
        state.counters["bytes_per_entry_beyond_name"] =
            static_cast<double>(used - nameBytes) / EntryCount;
        models.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_AddTwoMillionFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// Parents met in any order, as a folder walk or a damaged volume's scan
// meets them: 300 000 folders of three files each, the folders shuffled.
// The index of parents once kept a sorted array, and inserting into its
// middle made this quadratic (45 s for 300 000 parents).
void BM_AddFilesUnderParentsInAnyOrder(benchmark::State& state)
{
    constexpr std::int64_t Parents = 300000, PerParent = 3;
    std::vector<std::int64_t> order(static_cast<std::size_t>(Parents));
    for (std::int64_t i = 0; i < Parents; ++i)
        order[static_cast<std::size_t>(i)] = 1000 + i;
    std::uint64_t x = 88172645463325252ull;  // xorshift: the same shuffle each run
    for (std::size_t i = order.size(); i > 1; --i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::swap(order[i - 1], order[x % i]);
    }
    TFileInfo f;
    TFiles::ClearInfo(f, 0);
    f.strName = "file.bin";
    for (auto _ : state) {
        state.PauseTiming();
        auto models = ModelsWithOneDrive();
        state.ResumeTiming();
        std::int64_t cluster = 5000000;
        for (const std::int64_t parent : order)
            for (std::int64_t k = 0; k < PerParent; ++k) {
                f.FirstCluster = cluster++;
                models->Files.Add(f, parent, true);
            }
        state.PauseTiming();
        models.reset();
        state.ResumeTiming();
    }
    state.counters["parents"] = static_cast<double>(Parents);
}

}  // namespace

BENCHMARK(BM_AddFilesUnderParentsInAnyOrder)->Unit(benchmark::kMillisecond)->Iterations(1);
