// The main window's file search over 1,000,000 found entries (1,000 folders
// of 999 files with realistic names) with its yields, its folder queue and
// the hits handed to the file list, beside a plain loop applying the same
// test to the same entries in the same run. Two criteria: a mask that one
// name in six fits ("*.nef"), and a part of a name that few fit.
// Also the recovery list's fill: 100,000 rows added and sorted, beside the
// file list's own fill of the same entries (as search results).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/dialogs/uFind.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"
#include "ui/main/uRecoveryList.h"
#include "ui/main/uStartup.h"

namespace {

constexpr int FolderCount = 1000;
constexpr int FilesPerFolder = 999;  // with the folders: 1,000,000 entries

std::string RealisticName(std::int64_t i)
{
    static const char* const Stems[] = {"IMG_2023%04lld_%06lld.JPG", "Document (%lld) - copy %lld.docx",
                                        "a%lld%lld.txt", "Quarterly report %lld final version %lld.xlsx",
                                        "DSC%05lld%lld.NEF", "setup_%lld_%lld.log"};
    char buf[96];
    std::snprintf(buf, sizeof buf, Stems[i % 6], static_cast<long long>(i % 10000), static_cast<long long>(i / 7));
    return buf;
}

// One window over one analysed drive holding the entries; made once.
struct TWindow {
    std::unique_ptr<TfMain> Main;
    int Drive = -1;
    std::vector<std::int32_t> FileNumbers;  // the files, not the folders
    TWindow()
    {
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("VELMORA_NO_STARTUP_WIZARD", "1", 1);
        static int Argc = 1;
        static char Name[] = "velmora_bench_ui";
        static char* Argv[] = {Name, nullptr};
        static QApplication App(Argc, Argv);
        SetSettingsFileName("/tmp/velmora_bench_search_" + std::to_string(::getpid()) + ".ini");
        MainDontAskOnClose = true;
        MasterShowOnStartup = false;
        MainLanguage = "English";
        SetAppPath(VELMORA_BINARY_DIR "/");
        InstallWindowHooks();
        Main = std::make_unique<TfMain>(nullptr, QStringList{});
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "Bench";
        d.FileSystem = TFileSystem::fsFAT32;
        d.Analysed = TAnalyseInformation::aiFull;
        Drive = Drives->Add(d, true);
        TFileInfo f;
        std::int64_t n = 0;
        for (int k = 0; k < FolderCount; ++k) {
            TFiles::ClearInfo(f, Drive);
            f.strName = "Folder " + std::to_string(k);
            f.FirstCluster = 1000 + k;
            Files->Add(f, FileMarkers::Root, false);
            for (int i = 0; i < FilesPerFolder; ++i, ++n) {
                TFiles::ClearInfo(f, Drive);
                f.blnFolder = false;
                f.strName = RealisticName(n);
                f.FirstCluster = 5000000 + n;
                f.aSize = 1000 + n % 100000;
                FileNumbers.push_back(Files->Add(f, 1000 + k, false));
            }
        }
    }
};

TWindow& Window()
{
    static TWindow w;
    return w;
}

void SetCriteria(int AKind)
{
    FilledData = TFilledData();
    FilledData.Text = AKind == 0 ? "*.nef" : "report 4242 final";
    FilledData.UpperText = UpperCaseOf(FilledData.Text);
}

void BM_SearchInTheWindow(benchmark::State& state)
{
    TWindow& w = Window();
    SetCriteria(static_cast<int>(state.range(0)));
    w.Main->FolderTree()->Select(nullptr);
    std::size_t hits = 0;
    for (auto _ : state) {
        Searching = true;
        w.Main->SearchFilesInFolder();
        Searching = false;
        state.PauseTiming();
        hits = static_cast<std::size_t>(w.Main->frFileList->Model()->rowCount());
        state.ResumeTiming();
    }
    state.counters["entries"] = static_cast<double>(Files->List.size());
    state.counters["hits"] = static_cast<double>(hits);
}

void BM_PlainLoopOverTheSameEntries(benchmark::State& state)
{
    Window();
    SetCriteria(static_cast<int>(state.range(0)));
    std::vector<std::int64_t> hits;
    for (auto _ : state) {
        hits.clear();
        const TDateTime now = FindCriteriaNow(FilledData);
        for (std::size_t i = 0; i < Files->List.size(); ++i)
            if (FileMatchesFindCriteria(Files->List[i].FileInfo, FilledData, now))
                hits.push_back(std::int64_t(i));
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["hits"] = static_cast<double>(hits.size());
}

// 100,000 rows into the recovery list (added from the file list's
// selection, then sorted by name) beside the file list's own fill of the
// same entries.
constexpr std::size_t RowCount = 100000;

void BM_RecoveryListFill(benchmark::State& state)
{
    TWindow& w = Window();
    TfrRecoveryList* list = w.Main->frRecoveryList;
    std::vector<TShownItem> rows;
    for (std::size_t i = 0; i < RowCount; ++i)
        rows.push_back({w.FileNumbers[i], -1});
    list->OnGetSelectedListItems = [&] { return rows; };
    for (auto _ : state) {
        state.PauseTiming();
        list->ClearAll();
        state.ResumeTiming();
        list->AddFiles();
    }
    state.counters["rows"] = static_cast<double>(list->Items.ShownItems.size());
}

void BM_FileListFillOfTheSameEntries(benchmark::State& state)
{
    TWindow& w = Window();
    std::vector<std::int64_t> rows(w.FileNumbers.begin(), w.FileNumbers.begin() + RowCount);
    for (auto _ : state)
        w.Main->frFileList->AddFindFilesToList(rows);
    state.counters["rows"] = static_cast<double>(w.Main->frFileList->Model()->rowCount());
}

}  // namespace

BENCHMARK(BM_SearchInTheWindow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopOverTheSameEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecoveryListFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileListFillOfTheSameEntries)->Unit(benchmark::kMillisecond);
