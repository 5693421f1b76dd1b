// The layout search: the automatic search over three members of 256 MiB
// (RAID 5 left-symmetric, 128 KiB blocks, a FAT32 volume of 400 files made
// with mkfs.vfat and mcopy, members shuffled, order detected) beside a plain
// read of the members in the same run. Counters: variants per second and
// the bytes the search read from the members.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "fs/e_uAnalyserTable.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaidVendors.h"

namespace {

constexpr std::int64_t kMemberBytes = 256LL << 20;
// A member has 2,048 rows of this size. With two data blocks a row they take 512 MiB, the size the
// volume is given below.
constexpr std::int64_t kBlock = 128 * 1024;

// The members, made once: false when mkfs.vfat or mcopy is missing.
bool MakeMembers(std::vector<std::string>& APaths)
{
    // Files the shell tools make need a real folder.
    const std::string dir = (std::filesystem::temp_directory_path() / "velmora_bench_raid_search").string();
    // The folder's name carries no process number, so later runs find the members again and skip
    // making them.
    std::filesystem::create_directories(dir);
    const std::string vol = dir + "/volume.img";
    const std::string tree = dir + "/tree";
    // The paths are filled in before the early return, so the caller has them for finished members
    // too. APaths has to come in empty, as the code below counts on indices 0 to 2.
    for (int i = 0; i < 3; ++i)
        APaths.push_back(dir + "/member" + std::to_string(i) + ".img");
    // The marker is written as the last step; a run that broke off earlier leaves none, and the
    // next one makes everything anew.
    std::ifstream done(APaths[2] + ".done");
    if (done)
        return true;
    // Each file is a PNG signature followed by random bytes, 2,037 of them in the first file and
    // 16,800 in the last. Cutting the volume to 0 before growing it to 512 MiB clears what an
    // earlier attempt left.
    std::string cmd = "rm -rf '" + tree + "' && mkdir -p '" + tree + "' && cd '" + tree +
                      "' && for i in $(seq 1 400); do { printf '\\211PNG\\r\\n\\032\\n'; head -c $((2000 + i * 37)) "
                      "/dev/urandom; } > p$i.png; done && truncate -s 0 '" + vol + "' && truncate -s 512M '" + vol +
                      "' && mkfs.vfat -F 32 '" + vol + "' > /dev/null && mcopy -i '" + vol + "' -s ./* ::/";
    if (std::system(cmd.c_str()) != 0)
        return false;
    // RAID 5 left-symmetric over three members.
    const int in = ::open(vol.c_str(), O_RDONLY | O_CLOEXEC);
    int out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = ::open(APaths[std::size_t(i)].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint8_t> a(kBlock), b(kBlock), p(kBlock);
    for (std::int64_t row = 0; row < kMemberBytes / kBlock; ++row) {
        // Row r takes the volume's blocks 2r and 2r + 1. A short read gives up before the marker
        // is written.
        if (::pread(in, a.data(), kBlock, row * 2 * kBlock) != kBlock ||
            ::pread(in, b.data(), kBlock, (row * 2 + 1) * kBlock) != kBlock)
            return false;
        for (std::int64_t k = 0; k < kBlock; ++k)
            p[std::size_t(k)] = a[std::size_t(k)] ^ b[std::size_t(k)];
        // Parity moves one member down each row and the data starts on the member after it,
        // wrapping round. Row 0 has parity on 2 and data on 0 and 1; row 1 has parity on 1 and
        // data on 2 and 0; row 2 has parity on 0 and data on 1 and 2.
        const int pc = 2 - int(row % 3);
        ::pwrite(out[(pc + 1) % 3], a.data(), kBlock, row * kBlock);
        ::pwrite(out[(pc + 2) % 3], b.data(), kBlock, row * kBlock);
        ::pwrite(out[pc], p.data(), kBlock, row * kBlock);
    }
    ::close(in);
    for (const int fd : out)
        ::close(fd);
    // Only the members and the marker are needed from here on.
    std::filesystem::remove(vol);
    std::filesystem::remove_all(tree);
    std::ofstream(APaths[2] + ".done") << "1";
    return true;
}

void BM_PlainReadOfTheMembers(benchmark::State& State)
{
    std::vector<std::string> paths;
    if (!MakeMembers(paths)) {
        State.SkipWithError("mkfs.vfat or mcopy missing");
        return;
    }
    std::vector<std::uint8_t> buf(1 << 20);
    for (auto _ : State) {
        std::uint64_t sum = 0, total = 0;
        for (const std::string& path : paths) {
            WarmPageCache(path, kMemberBytes);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            total += PlainReadPass(fd, buf, kMemberBytes, sum);
            ::close(fd);
        }
        benchmark::DoNotOptimize(sum);
        // Overwritten in each iteration, so it shows the bytes of one pass over the three members,
        // not a sum.
        State.counters["bytes"] = double(total);
    }
    State.SetBytesProcessed(State.iterations() * 3 * kMemberBytes);
}

void BM_Raid5AutomaticSearch(benchmark::State& State)
{
    std::vector<std::string> paths;
    if (!MakeMembers(paths)) {
        State.SkipWithError("mkfs.vfat or mcopy missing");
        return;
    }
    TDrives drives;
    TDrives* saved = Drives;
    // The analysers are created after this switch and freed before the old list returns, so they
    // live entirely with the local one.
    Drives = &drives;
    CreateEngineAnalysers();
    TRaidDisks disks;
    // Mounted out of order, so that the search has to find the order itself: disk 0 is member 2,
    // disk 1 is member 0 and disk 2 is member 1.
    for (const int i : {2, 0, 1}) {
        // Taken before the mount, when the count equals the index of the next drive to be
        // appended.
        const std::int32_t number = drives.Count();
        drives.Mount(paths[std::size_t(i)]);
        disks.push_back({number, 0, kMemberBytes});
    }
    const TRaidVendorTypes families = TRaid::GetAutoFamilies(disks);
    int found = 0;
    for (auto _ : State) {
        Analysing = true;
        // Reset for each search, so the counter gives the finds of one search.
        found = 0;
        Raid->FindRaids(families, disks, -1, true, [&](const TRaidFound&) { ++found; }, nullptr);
        Analysing = false;
    }
    State.counters["variants"] = Raid->FindRaidsCounters().CurrentVariant;
    // The variant count is read once, after the loop, and belongs to the last search. kIsRate
    // divides by the time of the whole run, hence the factor: 1,000 variants in each of two
    // searches count as 2,000.
    State.counters["variants_per_s"] =
        benchmark::Counter(double(Raid->FindRaidsCounters().CurrentVariant) * double(State.iterations()),
                           benchmark::Counter::kIsRate);
    State.counters["member_bytes_read"] = double(Raid->LastSearchMemberBytes());
    State.counters["found"] = found;
    FreeEngineAnalysers();
    Drives = saved;
}

}  // namespace

BENCHMARK(BM_PlainReadOfTheMembers)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raid5AutomaticSearch)->Unit(benchmark::kMillisecond)->Iterations(2);
