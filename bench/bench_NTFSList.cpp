// The NTFS listing of 100 000 files in 1 010 folders (10 % of them deleted),
// made by the shared anchor script gen_ntfs.sh (mkntfs, ntfs-3g), beside
// fls -r -p and ntfsls -R -p / on the same image, in interleaved rounds.
// Ours is the fast analysis of the volume into the found-file model, as the
// window runs it (the mounted image's drive, its tree node analysed); the
// probe's "list" of the image, printing included, is timed in the same
// rounds too. Counters: medians of the rounds and the ratios
// ours / fls, ours / ntfsls, probe list / fls.
//
// BM_NTFSFullAnalysisNoBootSectors: the full analysis with NTFS chosen
// (as "full --types ntfs" runs it) over a copy of the same 2 GiB volume with
// both boot sectors zeroed, so that only the record scan finds it, beside
// cat of the copy in the same rounds; speed_ratio = cat / ours (goal: at
// least 0.5), same_finds 1 when every round found the same entries.
//
// The image is made once per run (about 30 s) unless VELMORA_BENCH_NTFS_LIST
// names one already made by gen_ntfs.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uMemoryFolderTree.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"

namespace {

constexpr int kRounds = 7;

struct TImage {
    std::string Path;
    std::filesystem::path Made;  // the folder made for it, removed at exit
    ~TImage()
    {
        std::error_code ec;
        if (!Made.empty()) std::filesystem::remove_all(Made, ec);
    }
};

const std::string& Image()
{
    static TImage image = [] {
        TImage i;
        if (const char* given = std::getenv("VELMORA_BENCH_NTFS_LIST"); given && *given) {
            i.Path = given;
            return i;
        }
        i.Made = std::filesystem::temp_directory_path() / ("velmora_bench_ntfs_list_" + std::to_string(::getpid()));
        const std::string script = std::string(VELMORA_SOURCE_DIR) + "/../shared/tools/anchors/gen_ntfs.sh";
        const std::string command = "PATH=$PATH:/usr/sbin bash '" + script + "' '" + i.Made.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) i.Path = (i.Made / "ntfs.img").string();
        return i;
    }();
    return image.Path;
}

double Seconds(const std::string& ACommand)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system((ACommand + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> AValues)
{
    if (AValues.empty()) return 0;
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

// The fast analysis of the image's volume into fresh models; the entries
// the file model holds afterwards in AEntries.
double OurListing(const std::string& AImage, std::size_t& AEntries)
{
    CreateEngineModels();
    TMemoryFolderTree tree;
    Folders->AssignTreeView(&tree);
    const std::int32_t first = Drives->Count();
    Drives->Mount(AImage);
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t n = first; n < Drives->Count(); ++n) {
        const TDriveInfo* d = Drives->Get(n);
        if (!d || d->FileSystem != TFileSystem::fsNTFS) continue;
        TTreeNode node = Folders->AddParent(d->Caption, n, FileMarkers::Root, d->DriveIcon, nullptr);
        Folders->AnalyseNode(node, false);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AEntries = Files->List.size();
    Folders->AssignTreeView(nullptr);
    FreeEngineModels();
    return s;
}

void BM_NTFSList100kFiles(benchmark::State& state)
{
    const std::string& image = Image();
    if (image.empty()) {
        state.SkipWithError("needs mkntfs, ntfs-3g, /dev/fuse and ../shared/tools/anchors/gen_ntfs.sh");
        return;
    }
    const std::string probe = std::string(VELMORA_BINARY_DIR) + "/tools/velmora-probe";
    WarmPageCache(image, 2LL << 30);
    TEngineAnalysers analysers;
    OnChangeAnalysingStatus = [](std::int32_t, bool AStatus) { Analysing = AStatus; };
    std::vector<double> fls, ntfsls, ours, list;
    std::size_t entries = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            fls.push_back(Seconds("fls -r -p '" + image + "'"));
            ntfsls.push_back(Seconds("ntfsls -R -p / '" + image + "'"));
            ours.push_back(OurListing(image, entries));
            list.push_back(Seconds("'" + probe + "' list '" + image + "'"));
        }
    }
    OnChangeAnalysingStatus = nullptr;
    const double f = Median(fls), n = Median(ntfsls), o = Median(ours), l = Median(list);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["fls_s"] = f;
    state.counters["ntfsls_s"] = n;
    state.counters["ours_s"] = o;
    state.counters["probe_list_s"] = l;
    state.counters["ratio_to_fls"] = f > 0 ? o / f : 0;        // goal: at most 0.2
    state.counters["ratio_to_ntfsls"] = n > 0 ? o / n : 0;     // goal: at most 3
    state.counters["list_ratio_to_fls"] = f > 0 ? l / f : 0;
}
BENCHMARK(BM_NTFSList100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The full analysis of the image as a disk; the entries found in AEntries.
double OurFullAnalysis(const std::string& AImage, std::size_t& AEntries)
{
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(AImage));
    const std::int32_t n = PrepareFullAnalysis(BenchDiskImage(AImage, bytes), TPartRecAnalyseType::atNTFS);
    const auto start = std::chrono::steady_clock::now();
    DeepAnalyseDrive(n);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AEntries = Files->List.size();
    Analysing = false;
    MasterMode = false;
    PartRecAnalyseInfo = {};
    FreeEngineModels();
    return s;
}

void BM_NTFSFullAnalysisNoBootSectors(benchmark::State& state)
{
    const std::string& image = Image();
    if (image.empty()) {
        state.SkipWithError("needs mkntfs, ntfs-3g, /dev/fuse and ../shared/tools/anchors/gen_ntfs.sh");
        return;
    }
    TBenchFiles scratch("ntfs_noboot");
    const std::string copy = scratch.PathOf("noboot.img");
    const std::string make = "cp --sparse=always '" + image + "' '" + copy + "' && dd if=/dev/zero of='" + copy +
                             "' bs=512 count=1 conv=notrunc status=none && dd if=/dev/zero of='" + copy +
                             "' bs=512 count=1 conv=notrunc status=none seek=$(( $(stat -c %s '" + copy +
                             "') / 512 - 1 ))";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("cannot copy the image");
        return;
    }
    WarmPageCache(copy, 2LL << 30);
    TEngineAnalysers analysers;
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    std::vector<double> plain, ours;
    std::size_t entries = 0, first = 0;
    bool same = true;
    for (auto _ : state) {
        for (int r = 0; r < 5; ++r) {
            plain.push_back(Seconds("cat '" + copy + "'"));
            ours.push_back(OurFullAnalysis(copy, entries));
            if (first == 0) first = entries;
            same = same && entries == first;
        }
    }
    EngineHooks::ResetToDefaults();
    const double p = Median(plain), o = Median(ours);
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["same_finds"] = same ? 1 : 0;
    state.counters["cat_s"] = p;
    state.counters["ours_s"] = o;
    state.counters["speed_ratio"] = o > 0 ? p / o : 0;  // goal: at least 0.5
}
BENCHMARK(BM_NTFSFullAnalysisNoBootSectors)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
