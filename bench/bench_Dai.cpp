// Saving and loading an analysis (".dai") of the FAT32 volume of 100 000
// files, beside the fast analysis of that volume in the same run: a load
// stands in for an analysis, so it should cost a fraction of one. Each
// benchmark reports entries per second; the ratio of the times is the
// figure to watch.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "bench/BenchFATImage.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uMemoryFolderTree.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"
#include "recovery/e_uSaveAnalysisInfo.h"

namespace {

// Fresh program-wide models and analysers, as a new run has them, with the
// tree kept in memory and messages answered silently.
class TBenchRun {
public:
    // The order matters: the models come first, because Folders and Drives are used through them
    // in the lines below. OnAdded has to be set before Mount, since it creates the root node that
    // Analyse looks up later.
    TBenchRun()
    {
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        CreateEngineModels();
        CreateEngineAnalysers();
        Folders->AssignTreeView(&FTree);
        // Copies each reported status change into the global Analysing, so no benchmark here sets
        // that flag by hand.
        OnChangeAnalysingStatus = [](std::int32_t, bool AStatus) { Analysing = AStatus; };
        Drives->OnAdded = [](std::int32_t n) {
            const TDriveInfo* d = Drives->Get(n);
            TTreeNode parent = d->IsSubDrive ? Folders->GetSubDriveParentNode(n) : nullptr;
            // An ordinary drive passes with a null parent and becomes a top-level node; a
            // sub-drive without a parent node gets none at all, rather than turning up at the top
            // level.
            if (!d->IsSubDrive || parent)
                Folders->AddParent(d->Caption, n, FileMarkers::Root, d->DriveIcon, parent);
        };
    }
    // The tree is detached first, while FTree still exists: members are destroyed only after this
    // body. The two global hooks are reset because they would otherwise outlast the run.
    ~TBenchRun()
    {
        Folders->AssignTreeView(nullptr);
        FreeEngineAnalysers();
        FreeEngineModels();
        OnChangeAnalysingStatus = nullptr;
        EngineHooks::ResetToDefaults();
    }
    bool Mount(const std::string& AImage) { return Drives->Mount(AImage); }
    // The fast analysis of every mounted volume.
    void Analyse()
    {
        // Count is asked again on every pass, so a drive added while an earlier one is analysed
        // gets its turn too.
        for (std::int32_t n = 0; n < Drives->Count(); ++n)
            if (Drives->List[static_cast<std::size_t>(n)].FileSystem != TFileSystem::fsUnknown)
                if (TTreeNode node = Folders->GetDriveRootNode(n))
                    Folders->AnalyseNode(node, false);
    }
    // Reads the global Files, so call it while a TBenchRun is alive; its destructor frees the
    // models.
    static std::int64_t Entries() { return static_cast<std::int64_t>(Files->List.size()); }

private:
    TMemoryFolderTree FTree;
};

// The process number keeps simultaneous runs apart. Within one process the save and load
// benchmarks share this name, and each removes the file when it finishes.
std::string DaiPath()
{
    return (std::filesystem::temp_directory_path() / ("velmora_bench_" + std::to_string(::getpid()) + ".dai"))
        .string();
}

// AEntries is the count of one iteration; the library multiplies it by the iterations. 100 000
// entries in 3 iterations taking 1.5 s give 200 000 per second.
void Report(benchmark::State& AState, std::int64_t AEntries)
{
    AState.counters["entries"] = static_cast<double>(AEntries);
    AState.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(AEntries), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DaiFastAnalysis100k(benchmark::State& state)
{
    const std::string image = MakeFAT32Bench100kImage();
    if (image.empty())
        return state.SkipWithError("needs mkfs.fat (dosfstools)");
    std::int64_t entries = 0;
    for (auto _ : state) {
        // Built and destroyed inside the timed loop, so setup, mount and teardown count towards
        // the analysis time.
        TBenchRun run;
        run.Mount(image);
        run.Analyse();
        entries = TBenchRun::Entries();
    }
    Report(state, entries);
}

void BM_DaiSave100k(benchmark::State& state)
{
    const std::string image = MakeFAT32Bench100kImage();
    if (image.empty())
        return state.SkipWithError("needs mkfs.fat (dosfstools)");
    TBenchRun run;
    run.Mount(image);
    run.Analyse();
    const std::string dai = DaiPath();
    for (auto _ : state)
        if (!SaveAnalysisInfo.Save(dai, false))
            return state.SkipWithError("the save failed");
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(dai));
    std::filesystem::remove(dai);
    Report(state, TBenchRun::Entries());
}

void BM_DaiLoad100k(benchmark::State& state)
{
    const std::string image = MakeFAT32Bench100kImage();
    if (image.empty())
        return state.SkipWithError("needs mkfs.fat (dosfstools)");
    const std::string dai = DaiPath();
    {
        // This scope ends the run before the loop starts, because each load iteration creates the
        // same global models anew.
        TBenchRun run;
        run.Mount(image);
        run.Analyse();
        if (!SaveAnalysisInfo.Save(dai, false))
            return state.SkipWithError("the save failed");
    }
    std::int64_t entries = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            TBenchRun run;
            run.Mount(image);
            // Only Load is timed. The clock stops again before the closing brace, which keeps the
            // freeing of the models out of the figure.
            state.ResumeTiming();
            if (!SaveAnalysisInfo.Load(dai, false))
                return state.SkipWithError("the load failed");
            entries = TBenchRun::Entries();
            state.PauseTiming();
        }
        // The timer must be running when the loop ends, as the library stops it there itself.
        state.ResumeTiming();
    }
    std::filesystem::remove(dai);
    Report(state, entries);
}

BENCHMARK(BM_DaiFastAnalysis100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DaiSave100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DaiLoad100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
