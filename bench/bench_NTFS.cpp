// The NTFS analysis of a volume of 100 000 files (100 folders of 1 000
// empty files): the whole MFT read, parsed and handed to a counting sink.
// The volume is made once by mkntfs and filled through ntfs-3g (FUSE);
// the same run times fls -r -p and ntfsls -R over it, so the counters
// give our time beside the peers' (ratio = ours / fls).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/e_uAnalyse.h"
#include "fs/windows/e_uNTFS.h"

namespace {

std::string MakeImage()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/bench-scratch";
    const std::string img = dir + "/ntfs-100k.img";
    if (std::filesystem::exists(img)) return img;
    std::filesystem::create_directories(dir);
    const std::string tmp = img + ".part";
    const std::string mnt = dir + "/ntfs-100k.mnt";
    const std::string script = dir + "/ntfs-100k.sh";
    {
        std::ofstream out(script);
        out << "set -e\nrm -f '" << tmp << "'\ntruncate -s 600M '" << tmp << "'\n"
            << "PATH=$PATH:/usr/sbin mkntfs -Q -F -q '" << tmp << "'\n"
            << "mkdir -p '" << mnt << "'\nntfs-3g '" << tmp << "' '" << mnt << "'\ncd '" << mnt << "'\n"
            << "for d in $(seq -w 0 99); do mkdir d$d; (cd d$d && touch $(seq -f 'file%04g.txt' 0 999)); done\n"
            << "cd /\nsync\nfusermount -u '" << mnt << "'\nrmdir '" << mnt << "'\nmv '" << tmp << "' '" << img
            << "'\n";
    }
    if (std::system(("bash '" + script + "' >/dev/null 2>&1").c_str()) != 0) {
        std::system(("fusermount -u '" + mnt + "' 2>/dev/null").c_str());
        return std::string();
    }
    return img;
}

double Seconds(const std::string& ACommand)
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system((ACommand + " >/dev/null 2>&1").c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NTFSAnalyse(benchmark::State& state)
{
    const std::string img = MakeImage();
    if (img.empty()) {
        state.SkipWithError("needs mkntfs, ntfs-3g and /dev/fuse");
        return;
    }
    // The peers over the same image, page cache warm.
    Seconds("cat '" + img + "' > /dev/null");
    const double fls = Seconds("fls -r -p '" + img + "'");
    const double ntfsls = Seconds("ntfsls -R '" + img + "'");
    Analysing = true;
    std::int64_t found = 0;
    double ours = 0;
    for (auto _ : state) {
        TNTFS ntfs;
        TDriveInfo d;
        d.Drive = img;
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = TFileSystem::fsNTFS;
        found = 0;
        const auto start = std::chrono::steady_clock::now();
        ntfs.AnalyseDrive(&d, 0, [&found](const TFileInfo&, std::int64_t, bool) { ++found; });
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(found);
    }
    Analysing = false;
    ours /= static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(found);
    state.counters["fls_s"] = fls;
    state.counters["ntfsls_s"] = ntfsls;
    state.counters["ours_s"] = ours;
    state.counters["ratio_to_fls"] = fls > 0 ? ours / fls : 0;
    state.SetItemsProcessed(state.iterations() * found);
}
BENCHMARK(BM_NTFSAnalyse)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
