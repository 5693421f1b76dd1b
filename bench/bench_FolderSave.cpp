// The recovery wizard's folder save over a FAT32 volume of 2,000 files of
// 512 KiB (1 GiB, 20 folders of 100), beside mcopy -s of the same tree in
// the same run: bytes saved per second by each. The ZIP save of the same
// selection at Normal runs beside zip -q -r -5 over the same files saved in
// a folder. The FTP upload of the selection to a local pyftpdlib server runs
// beside curl -T of the same files to the same server. The volume is made once by
// mkfs.fat and filled by mcopy; every scratch file is removed at the end.
// A small-file variant saves the live files of the shared anchors' 50 000-file
// FAT32 image beside mcopy -s -m of them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uMemoryFolderTree.h"
#include "core/e_uModels.h"
#include "core/uSettingVars.h"
#include "fs/e_uAnalyserTable.h"
#include "recovery/e_uFTPUpload.h"
#include "recovery/e_uFolderSave.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/e_uZipSave.h"

namespace fs = std::filesystem;

namespace {

// Sets up FAT32 volumes and times the engine's folder save, ZIP save and FTP upload on them, with
// a command-line peer for each. Volume() and SmallVolume() build their image on first use, mount
// and analyse it through the global engine objects, and leave Ready false when a step fails, which
// makes the benchmarks skip. A benchmark of ours first installs a selection callback that names
// the volume's root entry, then runs the save in its fixed order of calls. Output is deleted with
// the timer paused, and the scratch folders go when the static objects are destroyed.
constexpr int kFolders = 20, kFilesPerFolder = 100;
constexpr std::int64_t kFileBytes = 512 * 1024;
// The first factor is widened so the product is formed in 64 bits: 20 * 100 * 524288 =
// 1,048,576,000 bytes. The saves are checked against this figure and the rates are computed from
// it.
constexpr std::int64_t kTotal = std::int64_t(kFolders) * kFilesPerFolder * kFileBytes;

// The source files, the image made from them and the analysed state of the engine, kept together
// so that our saves and the peers work on the same data. Top is the index of the volume's root
// entry in Files->List, or -1 while none is found.
struct TVolume {
    fs::path Dir, Image;
    std::int32_t Top = -1;
    TMemoryFolderTree Tree;
    bool Ready = false;

    TVolume()
    {
        // The process id keeps the scratch folders of two runs at the same time apart.
        Dir = fs::temp_directory_path() / ("velmora_bench_save_" + std::to_string(::getpid()));
        fs::create_directories(Dir / "src");
        std::vector<char> body(kFileBytes);
        for (int d = 0; d < kFolders; ++d) {
            const fs::path folder = Dir / "src" / ("Folder " + std::to_string(d));
            fs::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f) {
                // Only the first byte of each 4 KiB is set, the rest stays zero, so the files
                // compress very well. The value mixes folder, file and block number: folder 1,
                // file 2, block 2 gives 131 + 14 + 2 = 147. The buffer is reused, as each file
                // overwrites the same 128 positions.
                for (std::size_t i = 0; i < body.size(); i += 4096)
                    body[i] = static_cast<char>(d * 131 + f * 7 + int(i >> 12));
                // The temporary stream closes at the end of the statement, so each file is
                // complete before mcopy reads it.
                std::ofstream(folder / ("file number " + std::to_string(f) + ".bin"), std::ios::binary)
                    .write(body.data(), std::streamsize(body.size()));
            }
        }
        Image = Dir / "fat32.img";
        // mkfs.fat takes the size in KiB: the files plus 200 MiB of room for the FATs, the folders
        // and cluster rounding, 1,258,291,200 / 1024 = 1,228,800. The commands are joined with &&,
        // so one exit status covers them all.
        const std::string cmd = "mkfs.fat -C -F 32 -n BENCH '" + Image.string() + "' " +
                                std::to_string((kTotal + (200 << 20)) / 1024) + " >/dev/null && cd '" +
                                (Dir / "src").string() + "' && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + Image.string() +
                                "' ./* ::/";
        // Returning early still leaves a constructed object, so the destructor runs at exit and
        // removes the scratch folder.
        if (std::system(cmd.c_str()) != 0)
            return;
        // The models come before the analysers, and the destructor frees them in the opposite
        // order.
        CreateEngineModels();
        CreateEngineAnalysers();
        Folders->AssignTreeView(&Tree);
        OnChangeAnalysingStatus = [](std::int32_t, bool AStatus) { Analysing = AStatus; };
        if (!Drives->Mount(Image.string()))
            return;
        // The image just mounted is taken to be the last drive in the list.
        const std::int32_t drive = Drives->Count() - 1;
        const TDriveInfo* d = Drives->Get(drive);
        TTreeNode node = Folders->AddParent(d->Caption, drive, FileMarkers::Root, d->DriveIcon, nullptr);
        Folders->AnalyseNode(node, false);
        // The analysis has filled Files->List by now. The loop has no break, so with several root
        // entries the last one wins.
        for (std::size_t i = 0; i < Files->List.size(); ++i)
            if (TFiles::IsRootDir(Files->List[i].FileInfo))
                Top = std::int32_t(i);
        // Runs before any timed loop, as the benchmarks fetch the volume first. The byte count is
        // the size the image was made with.
        WarmPageCache(Image.string(), kTotal + (200 << 20));
        Ready = Top >= 0;
    }
    // The callback and the tree view are detached before the engine is freed, because Tree is a
    // member and dies with this object. Folders is still null if the constructor gave up before
    // the engine was made.
    ~TVolume()
    {
        OnChangeAnalysingStatus = nullptr;
        if (Folders)
            Folders->AssignTreeView(nullptr);
        FreeEngineAnalysers();
        FreeEngineModels();
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

TVolume& Volume()
{
    // Built at the first call and not at program start, so a run filtered to other benchmarks does
    // not pay for the image.
    static TVolume v;
    return v;
}

// Replaces the selection that an earlier benchmark installed, so each benchmark of ours has to set
// its own before it saves. The callback holds v by reference, which works because the volume is a
// static object that outlives the benchmark.
void SelectTheVolume(const TVolume& v)
{
    MasterRecoveryFolders = true;
    MasterRecoveryADS = false;
    RecoveryMasterLink->OnGetSelectedFiles = [&v](TSelectedFiles& AFiles, bool& AExisting, bool& ADeleted) {
        AFiles = {{v.Top, false}};
        // Asks for both existing and deleted files; this volume was only ever filled, so the
        // expected total is still that of the files copied in.
        AExisting = ADeleted = true;
    };
}

void BM_FolderSaveWalk(benchmark::State& AState)
{
    TVolume& v = Volume();
    if (!v.Ready) {
        AState.SkipWithError("mkfs.fat or mtools missing, or the volume was not analysed");
        return;
    }
    SelectTheVolume(v);
    for (auto _ : AState) {
        const fs::path out = v.Dir / "ours";
        TFolderSave save;
        save.OutputFolder = out.string();
        save.PrepareInfo();
        // The three calls belong in this order: PrepareInfo, PrepareRecovery, then Recovery.
        save.PrepareRecovery();
        save.Recovery();
        // The global flag is cleared by hand after each save, so the next one does not start with
        // it set.
        Recovering = false;
        // Comparing the size as well catches a save that reports no failure but selected too
        // little, which would otherwise look fast.
        if (save.FailedCount() || save.RecoverySize != kTotal)
            AState.SkipWithError("the save did not write every file");
        AState.PauseTiming();
        fs::remove_all(out);
        AState.ResumeTiming();
    }
    // The rate counts file contents only, 3 * 1,048,576,000 bytes for three iterations, with no
    // share for folders or metadata. The peers below use the same figure, so the rates compare
    // directly.
    AState.SetBytesProcessed(AState.iterations() * kTotal);
}
BENCHMARK(BM_FolderSaveWalk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_McopyS(benchmark::State& AState)
{
    TVolume& v = Volume();
    if (!v.Ready) {
        AState.SkipWithError("mkfs.fat or mtools missing");
        return;
    }
    for (auto _ : AState) {
        const fs::path out = v.Dir / "mcopy";
        fs::create_directories(out);
        const std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -s -m -i '" + v.Image.string() + "' ::/* '" + out.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            AState.SkipWithError("mcopy failed");
        AState.PauseTiming();
        fs::remove_all(out);
        AState.ResumeTiming();
    }
    AState.SetBytesProcessed(AState.iterations() * kTotal);
}
// Wall time is needed here: the work is done in a child process, whose CPU time the benchmark's
// own thread does not show.
BENCHMARK(BM_McopyS)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The small-file variant: the live files of the 50 000-file FAT32 image of
// the shared anchors (505 folders, 10 % deleted, mostly a few KiB each),
// saved and copied by mcopy -s -m in turns, same run; ratio = ours / mcopy.
struct TSmallVolume {
    // As in TVolume, but the image comes from a script outside the bench folder, so there is no
    // source folder beside it and no known total to check a save against.
    fs::path Dir, Image;
    std::int32_t Top = -1;
    TMemoryFolderTree Tree;
    bool Ready = false;

    TSmallVolume()
    {
        Dir = fs::temp_directory_path() / ("velmora_bench_small_" + std::to_string(::getpid()));
        // Without the script, or when it fails, Ready stays false and the benchmark skips. The
        // script gets the scratch folder as its argument and has to leave fat32.img in it.
        const std::string maker = std::string(VELMORA_SOURCE_DIR) + "/../shared/tools/anchors/gen_fat.sh";
        if (!fs::exists(maker) ||
            std::system(("bash '" + maker + "' '" + Dir.string() + "' >/dev/null 2>&1").c_str()) != 0)
            return;
        Image = Dir / "fat32.img";
        CreateEngineModels();
        CreateEngineAnalysers();
        Folders->AssignTreeView(&Tree);
        OnChangeAnalysingStatus = [](std::int32_t, bool AStatus) { Analysing = AStatus; };
        if (!Drives->Mount(Image.string()))
            return;
        const std::int32_t drive = Drives->Count() - 1;
        const TDriveInfo* d = Drives->Get(drive);
        // The count before the analysis. The search for the root entry starts here, so it passes
        // over entries that were already in the list.
        const std::size_t first = Files->List.size();
        TTreeNode node = Folders->AddParent(d->Caption, drive, FileMarkers::Root, d->DriveIcon, nullptr);
        Folders->AnalyseNode(node, false);
        for (std::size_t i = first; i < Files->List.size(); ++i)
            if (TFiles::IsRootDir(Files->List[i].FileInfo))
                Top = std::int32_t(i);
        // The script decides the image's size, so it is read from the file.
        WarmPageCache(Image.string(), std::int64_t(fs::file_size(Image)));
        Ready = Top >= 0;
    }
    ~TSmallVolume()
    {
        // Whichever volume goes first takes the engine with it.
        OnChangeAnalysingStatus = nullptr;
        if (Folders)
            Folders->AssignTreeView(nullptr);
        FreeEngineAnalysers();
        FreeEngineModels();
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
};

TSmallVolume& SmallVolume()
{
    static TSmallVolume v;
    return v;
}

void BM_FolderSaveWalkSmallFiles(benchmark::State& AState)
{
    TSmallVolume& v = SmallVolume();
    if (!v.Ready) {
        AState.SkipWithError("the shared anchors, mkfs.fat or mtools missing, or the volume was not analysed");
        return;
    }
    MasterRecoveryFolders = true;
    MasterRecoveryADS = false;
    RecoveryMasterLink->OnGetSelectedFiles = [&v](TSelectedFiles& AFiles, bool& AExisting, bool& ADeleted) {
        AFiles = {{v.Top, false}};
        AExisting = true;
        // Deleted files are left out because mcopy copies live files only, and both sides must do
        // the same work.
        ADeleted = false;
    };
    const fs::path ours = v.Dir / "ours", theirs = v.Dir / "mcopy";
    const std::string mcopy = "MTOOLS_SKIP_CHECK=1 mcopy -s -m -i '" + v.Image.string() + "' ::/* '" +
                              theirs.string() + "' >/dev/null 2>&1";
    // Both sides run within one iteration, so a change in machine load touches both alike. That
    // needs separate clocks, since the library keeps only one time per benchmark.
    double oursSeconds = 0, mcopySeconds = 0;
    std::size_t saved = 0;
    for (auto _ : AState) {
        const auto start = std::chrono::steady_clock::now();
        TFolderSave save;
        save.OutputFolder = ours.string();
        save.PrepareInfo();
        save.PrepareRecovery();
        save.Recovery();
        Recovering = false;
        oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        saved = save.Records().size();
        if (save.FailedCount())
            AState.SkipWithError("the save did not write every file");
        // From here to ResumeTiming the library's clock stands still, so the benchmark's reported
        // time is that of our save. The steady clock around mcopy is not affected by the pause.
        AState.PauseTiming();
        fs::remove_all(ours);
        // mcopy needs its target folder to exist; it is made before the mcopy clock starts.
        fs::create_directories(theirs);
        const auto mcopyStart = std::chrono::steady_clock::now();
        if (std::system(mcopy.c_str()) != 0)
            AState.SkipWithError("mcopy failed");
        mcopySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - mcopyStart).count();
        fs::remove_all(theirs);
        AState.ResumeTiming();
    }
    const double n = static_cast<double>(AState.iterations());
    AState.counters["files"] = static_cast<double>(saved);
    AState.counters["ours_s"] = oursSeconds / n;
    AState.counters["mcopy_s"] = mcopySeconds / n;
    // Above 1 means our save is slower: 2.0 s against 1.6 s gives 1.25. The mean times above
    // divide by the iteration count, which cancels out in the ratio.
    AState.counters["ratio_to_mcopy"] = mcopySeconds > 0 ? oursSeconds / mcopySeconds : 0;
}
BENCHMARK(BM_FolderSaveWalkSmallFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ZipSaveNormal(benchmark::State& AState)
{
    TVolume& v = Volume();
    if (!v.Ready) {
        AState.SkipWithError("mkfs.fat or mtools missing, or the volume was not analysed");
        return;
    }
    SelectTheVolume(v);
    for (auto _ : AState) {
        TZipSave zip;
        zip.FileName = (v.Dir / "ours.zip").string();
        zip.TargetIsFAT = 0;
        zip.CompressionMethod = TCompressionMethod::cmNormal;
        zip.PrepareInfo();
        if (!zip.Recovery())
            AState.SkipWithError("the archive was not written whole");
        Recovering = false;
        AState.PauseTiming();
        // The archive size is shown beside the rate because a quicker save may only have
        // compressed less. BM_ZipR5 reports the same counter. Each iteration overwrites it, so the
        // last one is shown.
        AState.counters["archive_bytes"] = double(fs::file_size(zip.FileName));
        fs::remove(zip.FileName);
        AState.ResumeTiming();
    }
    AState.SetBytesProcessed(AState.iterations() * kTotal);
}
BENCHMARK(BM_ZipSaveNormal)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ZipR5(benchmark::State& AState)
{
    TVolume& v = Volume();
    // The test for zip runs only if the volume is ready, as || stops at the first true side.
    if (!v.Ready || std::system("command -v zip >/dev/null") != 0) {
        AState.SkipWithError("the volume or zip (Info-ZIP) is missing");
        return;
    }
    for (auto _ : AState) {
        const fs::path archive = v.Dir / "peer.zip";
        // Changing into src keeps the scratch path out of the stored names. The archive is written
        // outside src, so zip does not meet its own output while walking the tree.
        const std::string cmd = "cd '" + (v.Dir / "src").string() + "' && zip -q -r -5 '" + archive.string() + "' .";
        if (std::system(cmd.c_str()) != 0)
            AState.SkipWithError("zip failed");
        AState.PauseTiming();
        AState.counters["archive_bytes"] = double(fs::file_size(archive));
        fs::remove(archive);
        AState.ResumeTiming();
    }
    AState.SetBytesProcessed(AState.iterations() * kTotal);
}
BENCHMARK(BM_ZipR5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();


// A pyftpdlib server on loopback with its root below the scratch folder,
// started on first use and stopped when the run ends.
struct TFtpServer {
    fs::path Root, PidFile;
    int Port = 0;
    TFtpServer()
    {
        // Calling Volume() here makes the volume finish construction before the server does.
        // Static objects are destroyed in reverse, so the server is stopped while its pid file
        // still exists, and only then is the scratch folder removed.
        TVolume& v = Volume();
        Root = v.Dir / "server";
        fs::create_directories(Root);
        std::ofstream(v.Dir / "pw") << "bench-pass\n";
        const fs::path portFile = v.Dir / "port";
        PidFile = v.Dir / "server.pid";
        // The shell puts the server in the background and writes its process id to a file. Its
        // exit status is therefore that of echo and tells nothing about whether the server
        // started.
        const std::string cmd = "/usr/bin/python3 '" VELMORA_SOURCE_DIR "/tests/scripts/support/ftp_server.py' '" +
                                Root.string() + "' bench '" + (v.Dir / "pw").string() + "' '" + portFile.string() +
                                "' >/dev/null 2>&1 & echo $! > '" + PidFile.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            return;
        // The port file is the sign that the server is up. The wait ends after 200 * 25 ms = 5 s
        // at most.
        for (int i = 0; i < 200 && !fs::exists(portFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // If the file never came, the read fails and Port stays 0, on which both upload benchmarks
        // skip.
        std::ifstream(portFile) >> Port;
    }
    ~TFtpServer()
    {
        std::string pid;
        std::ifstream(PidFile) >> pid;
        // An empty pid means no server was recorded, and kill is not run.
        if (!pid.empty())
            std::system(("kill " + pid + " 2>/dev/null").c_str());
    }
};

TFtpServer& Server()
{
    static TFtpServer s;
    return s;
}

void BM_FtpUpload(benchmark::State& AState)
{
    TVolume& v = Volume();
    TFtpServer& server = Server();
    if (!v.Ready || server.Port == 0) {
        AState.SkipWithError("the volume or the pyftpdlib server is missing");
        return;
    }
    SelectTheVolume(v);
    for (auto _ : AState) {
        // The same folder that the client addresses as /ours, since the server's root is Root.
        fs::create_directories(server.Root / "ours");
        TFTPFiles files;
        files.PrepareInfo();
        // Fills files.Tree and files.TreeSize, which the upload below takes over, so it has to
        // come before them.
        files.AddFiles();
        TFTPFinalAction run;
        run.Session.Options.Host = "127.0.0.1";
        run.Session.Options.Port = server.Port;
        run.Session.Options.UserName = "bench";
        run.Session.Options.Password = "bench-pass";
        run.Session.Options.UseTLS = false;
        run.RemoteDir = "/ours";
        run.SizeToUpload = files.TreeSize;
        // The upload works on a pointer to the tree, so files must live longer than run. Being
        // declared first, it is destroyed last.
        run.PrepareInfo(&files.Tree);
        run.DoActions();
        if (!run.FinalSuccess() || files.TreeSize != kTotal)
            AState.SkipWithError("the upload did not end whole");
        AState.PauseTiming();
        fs::remove_all(server.Root / "ours");
        AState.ResumeTiming();
    }
    AState.SetBytesProcessed(AState.iterations() * kTotal);
}
BENCHMARK(BM_FtpUpload)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// curl -T of the same files (saved in a folder), one curl per folder.
void BM_CurlUpload(benchmark::State& AState)
{
    TVolume& v = Volume();
    TFtpServer& server = Server();
    if (!v.Ready || server.Port == 0 || std::system("command -v curl >/dev/null") != 0) {
        AState.SkipWithError("the volume, the server or curl is missing");
        return;
    }
    // Escapes spaces only, which is enough for the names made here: "Folder 3" becomes
    // "Folder%203".
    const auto encode = [](const std::string& AText) {
        std::string r;
        for (const char c : AText)
            r += c == ' ' ? std::string("%20") : std::string(1, c);
        return r;
    };
    for (auto _ : AState) {
        bool ok = true;
        // Stops at the first folder that fails, so ok still holds that failure after the loop.
        for (int d = 0; d < kFolders && ok; ++d) {
            const std::string folder = "Folder " + std::to_string(d);
            const fs::path config = v.Dir / "curl.cfg";
            {
                // Opening the stream empties the config of the folder before, and the scope closes
                // it before curl reads it.
                std::ofstream cfg(config);
                // ftp-create-dirs is needed because nothing else makes /peer or the folders in it.
                // With fail set, a server error shows in curl's exit status.
                cfg << "user = \"bench:bench-pass\"\nftp-create-dirs\nsilent\nfail\n";
                for (int f = 0; f < kFilesPerFolder; ++f) {
                    const std::string name = "file number " + std::to_string(f) + ".bin";
                    // curl pairs each upload-file with a url in the order given, so one process
                    // sends all 100 files of the folder. The local path stays as it is; only the
                    // URL is escaped.
                    cfg << "upload-file = \"" << (v.Dir / "src" / folder / name).string() << "\"\n"
                        << "url = \"ftp://127.0.0.1:" << server.Port << "/peer/" << encode(folder) << "/"
                        << encode(name) << "\"\n";
                }
            }
            ok = std::system(("curl -K '" + config.string() + "'").c_str()) == 0;
        }
        if (!ok)
            AState.SkipWithError("curl failed");
        AState.PauseTiming();
        // Removes the uploaded tree, so that each iteration creates its folders and files anew, as
        // in BM_FtpUpload.
        fs::remove_all(server.Root / "peer");
        AState.ResumeTiming();
    }
    AState.SetBytesProcessed(AState.iterations() * kTotal);
}
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
