// The ext4 analysis of a volume of 200 000 files in 400 folders (mke2fs -d
// from a scratch tree, made once per build folder): the folder walk with
// every entry added to a file model, against fls -r -p over the same image
// in the same run (page cache warm), and beside it the unreferenced-block
// scan that follows the walk (counter scan_s). Then the full analysis with
// ext chosen over the same image as a disk entry, beside a plain read of
// its sectors in the scan's blocks in the same run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uScanBlocks.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/unix/e_uExtX.h"

namespace {

// 400 folders of 500 files need 200 400 inodes, and the script below asks mke2fs for 210 000;
// raise that number along with these.
constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 500;

// An image that exists is reused without a look inside, so a change to the counts or the script
// takes effect only once the old image is deleted or the name changes. An empty result tells the
// caller to skip.
std::string MakeImage()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/bench-scratch";
    const std::string img = dir + "/ext4-200k.img";
    if (std::filesystem::exists(img)) return img;
    std::filesystem::create_directories(dir);
    const std::string tree = dir + "/ext4-200k.tree";
    const std::string script = dir + "/ext4-200k.sh";
    {
        // Files of 512 bytes to 4 KiB (one block each).
        std::ofstream out(script);
        // With set -e the script stops at the first failure, so the final mv gives the image its
        // real name only after mke2fs succeeded. The quoted 'PY' keeps the shell from expanding
        // the Python text. Sizes follow the file number: file 0 has 512 bytes, file 1 has 1489,
        // file 4 has 836, and none exceeds 4095, within the 4096-byte blob.
        out << "set -e\nrm -rf '" << tree << "' '" << img << ".part'\nmkdir -p '" << tree << "'\n"
            << "python3 - '" << tree << "' " << kFolders << " " << kFilesPerFolder << " <<'PY'\n"
            << "import os, sys\nroot, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
            << "blob = os.urandom(4096)\n"
            << "for d in range(folders):\n    p = os.path.join(root, 'folder%03d' % d)\n    os.mkdir(p)\n"
            << "    for f in range(files):\n"
            << "        with open(os.path.join(p, 'document-%05d.txt' % f), 'wb') as o: o.write(blob[:512 + (f * 977) % 3584])\n"
            << "PY\n"
            << "PATH=$PATH:/usr/sbin mke2fs -q -F -t ext4 -N 210000 -d '" << tree << "' '" << img << ".part' 1200M\n"
            << "rm -rf '" << tree << "'\nmv '" << img << ".part' '" << img << "'\n";
    }
    if (std::system(("bash '" + script + "' >/dev/null 2>&1").c_str()) != 0) return std::string();
    return img;
}

// Wall time of the command, shell start included, or -1 when it fails. The redirection is appended
// to the text, so it covers only the last command of a pipeline or list.
double Seconds(const std::string& ACommand)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system((ACommand + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ExtXWalk200kFiles(benchmark::State& state)
{
    const std::string img = MakeImage();
    if (img.empty()) {
        state.SkipWithError("needs mke2fs and python3");
        return;
    }
    // Run only to fill the page cache, its time unused; fls and the walk then both read from
    // memory.
    Seconds("cat '" + img + "'");
    const double fls = Seconds("fls -r -p '" + img + "'");
    Analysing = true;
    double walk = 0, scan = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        // New models for each iteration, so that entries of the previous pass neither add to the
        // count nor answer IsAdded.
        auto models = std::make_unique<TEngineModels>();
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Drive = img;
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = TFileSystem::fsExt4;
        models->Drives.Add(d, false);
        // From here on the model's own record is used, not the local d: the group table filled
        // below belongs to it.
        TDriveInfo* drive = models->Drives.Get(0);
        TExtX::TEntrySink sink;
        sink.Add = [&models](const TFileInfo& AInfo, std::int64_t AParent) {
            models->Files.Add(AInfo, AParent, true);
            return true;
        };
        // Asks the same model that Add fills, so the scan, given this sink too, can recognise what
        // the walk has already delivered.
        sink.IsAdded = [&models](const TFileInfo& AInfo, std::int64_t AParent) {
            return models->Files.IsAdded(AInfo, AParent);
        };
        TExtX::TWalkOptions options;
        options.Mark = true;
        options.DriveNumber = 0;
        const auto start = std::chrono::steady_clock::now();
        TExtX::GetDriveInfo(drive, false);
        // Comes before WalkTree because it fills the drive's groups and also sets TotalFolders in
        // the options the walk receives. All three calls count as walk time.
        TExtX::FillGroups(drive, true, drive->ExtXInfo.Groups, &options.TotalFolders);
        TExtX::WalkTree(drive, options, sink);
        const auto walked = std::chrono::steady_clock::now();
        TExtX::ScanUnreferencedBlocks(drive, 0, sink, false);
        walk += std::chrono::duration<double>(walked - start).count();
        scan += std::chrono::duration<double>(std::chrono::steady_clock::now() - walked).count();
        // Taken after the scan, so the count holds entries from both the walk and the scan.
        entries = models->Files.List.size();
    }
    Analysing = false;
    const double n = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["fls_s"] = fls;
    state.counters["walk_s"] = walk / n;
    state.counters["scan_s"] = scan / n;
    // Average walk time over the single fls run: 5 s for 5 iterations against 2 s for fls gives
    // 0.5. It is 0 when fls failed and returned -1.
    state.counters["ratio_to_fls"] = fls > 0 ? walk / n / fls : 0;
}
BENCHMARK(BM_ExtXWalk200kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Linux gives ru_maxrss in KiB. It is a high-water mark of the whole process and never falls, so
// earlier benchmarks in the same run count as well.
double PeakMiB()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return static_cast<double>(r.ru_maxrss) / 1024.0;
}

void BM_ExtXFullAnalysis200kFiles(benchmark::State& state)
{
    const std::string img = MakeImage();
    if (img.empty()) {
        state.SkipWithError("needs mke2fs and python3");
        return;
    }
    const std::int64_t bytes = static_cast<std::int64_t>(std::filesystem::file_size(img));
    TDriveInfo disk;
    TDrives::ClearInfo(disk);
    disk.Drive = img;
    disk.DriveKind = TDriveStringKind::dskImage;
    disk.DriveTypes = {TDriveType::dtPhysical};
    disk.BytesPerSector = 512;
    disk.SectorsCount = bytes / 512;
    // The plain read: the same sectors in the scan's blocks of 512.
    Seconds("cat '" + img + "'");
    const auto readStart = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buf;
    std::uint64_t sum = 0;
    // The 1200 MiB image has 2 457 600 sectors, which makes 4800 blocks of 256 KiB; the minimum
    // shortens the last block for an image that doesn't divide evenly.
    for (std::int64_t s = 0; s < disk.SectorsCount; s += 512) {
        ReadScanBlock(&disk, s, std::min<std::int64_t>(512, disk.SectorsCount - s), buf);
        sum += buf.empty() ? 0 : buf[0];
    }
    benchmark::DoNotOptimize(sum);
    const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();

    TEngineAnalysers analysers;
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    // Taken before the first analysis. As the peak can't fall, the growth reported at the end is
    // only what goes beyond every earlier peak, and 0 if none does.
    const double before = PeakMiB();
    double full = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        // Creates the models and sets the global flags before the clock starts, so full_MiBps
        // leaves setup out, though the benchmark's own reported time includes it.
        const std::int32_t n = PrepareFullAnalysis(disk, TPartRecAnalyseType::atExtX);
        const auto start = std::chrono::steady_clock::now();
        DeepAnalyseDrive(n);
        full += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The count must be read before FreeEngineModels, and the flags set by PrepareFullAnalysis
        // are cleared so that they don't carry over into later benchmarks.
        entries = Files->List.size();
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        FreeEngineModels();
    }
    EngineHooks::ResetToDefaults();
    // Example: 1200 MiB analysed twice in 8 s is 300 MiB/s; a plain read in 1.2 s is 1000 MiB/s,
    // so speed_ratio is 0.3. A time of zero gives 0 instead of a division by zero.
    const double mib = static_cast<double>(bytes) / 1048576.0, n = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries);
    state.counters["plain_MiBps"] = read > 0 ? mib / read : 0;
    state.counters["full_MiBps"] = full > 0 ? mib * n / full : 0;
    state.counters["speed_ratio"] = full > 0 && read > 0 ? (mib * n / full) / (mib / read) : 0;
    state.counters["peak_rss_MiB"] = PeakMiB();
    state.counters["peak_growth_MiB"] = PeakMiB() - before;
}
BENCHMARK(BM_ExtXFullAnalysis200kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
