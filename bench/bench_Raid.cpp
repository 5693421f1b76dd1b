// Reading a RAID set: a 1 GiB RAID 5 of four member images through the RAID
// engine, with every member present and with one rebuilt from parity, and a
// RAID 6 of five members with two rebuilt, beside a plain read of a 1 GiB
// image (what reading the md device's dump costs) in the same run. Requests
// of 1 MiB, as the scans ask.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uSectors.h"
#include "raid/e_uRaid.h"

namespace {

// Data bytes of the set, parity not counted; the plain dump has the same size, so the times of all
// four benchmarks compare directly.
constexpr std::int64_t kSetBytes = 1LL << 30;
constexpr std::int64_t kRequestSectors = 2048;
constexpr std::int32_t kBlockBytes = 65536;

// An image of ABytes filled with varying bytes, cached.
std::string MakeImage(const std::string& AName, std::int64_t ABytes)
{
    // The file is opened without O_CREAT, so BenchImagePath has to leave one at that path. When
    // the open fails, both the write loop and the close are skipped and the path is still
    // returned.
    const std::string p = BenchImagePath(AName);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<std::uint8_t> chunk(1 << 20);
    // The pattern depends only on the offset and the name's length, so members of one set hold
    // equal bytes. No parity is computed here; the benchmarks check how much was read, not what.
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>(i * 131 + AName.size());
    for (std::int64_t at = 0; fd >= 0 && at < ABytes; at += std::int64_t(chunk.size()))
        if (::pwrite(fd, chunk.data(), std::min<std::int64_t>(chunk.size(), ABytes - at), at) < 0)
            break;
    if (fd >= 0)
        ::close(fd);
    WarmPageCache(p, ABytes);
    return p;
}

// Info.Disks refers to the members by their index in Drives.List, so the two belong together and
// Drives has to be the global list while Info is read.
struct TSet {
    TDrives Drives;
    std::vector<std::string> Paths;
    TRaidInfo Info;
};

// Members of the set, made once per kind.
TSet& Set(TRaidType AType, int AMembers)
{
    // One slot for RAID 6 and one for any other type. AMembers counts only in the call that fills
    // a slot, so each type has to keep to one member count.
    static TSet sets[2];
    TSet& s = sets[AType == TRaidType::rt6 ? 1 : 0];
    if (s.Paths.empty()) {
        const int data = AType == TRaidType::rt6 ? AMembers - 2 : AMembers - 1;
        // Rounds each member up to whole blocks so that the set holds at least kSetBytes. With
        // three data members, 1 GiB / 3 = 357,913,941 bytes becomes 5,462 blocks, or 357,957,632
        // bytes.
        const std::int64_t memberBytes = (kSetBytes / data + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
        s.Drives.List.resize(std::size_t(AMembers));
        s.Info.RaidType = AType;
        s.Info.BlockOrder = AType == TRaidType::rt6 ? TRaidBlockOrder::rboLeftSynchronousP_Q : TRaidBlockOrder::rboLeftSynchronous;
        s.Info.BlockSize = kBlockBytes;
        s.Info.DisksInGroup = AMembers;
        for (int i = 0; i < AMembers; ++i) {
            s.Paths.push_back(MakeImage("raid_member" + std::to_string(AMembers) + "_" + std::to_string(i), memberBytes));
            TDriveInfo& d = s.Drives.List[std::size_t(i)];
            d.Drive = s.Paths.back();
            d.DriveTypes = {TDriveType::dtPhysical};
            d.BytesPerSector = 512;
            d.SectorsCount = memberBytes / 512;
            s.Info.Disks.push_back({i, 0, memberBytes});
        }
    }
    return s;
}

// Points the global Drives at the set for the length of the run and reads the whole set in order,
// 1,024 requests of 1 MiB a pass.
void ReadThroughRaid(benchmark::State& State, TRaidType AType, int AMembers, std::vector<int> AMissing)
{
    TSet& s = Set(AType, AMembers);
    TDrives* saved = Drives;
    Drives = &s.Drives;
    // A copy, because the missing members are marked in it; the cached set stays complete for the
    // benchmark that uses it next.
    TRaidInfo R = s.Info;
    for (const int m : AMissing)
        R.Disks[std::size_t(m)].DriveNumber = -1;
    TRaid raid;
    std::vector<std::uint8_t> buf(kRequestSectors * 512);
    for (auto _ : State) {
        std::uint64_t total = 0;
        for (std::int64_t at = 0; at < kSetBytes / 512; at += kRequestSectors)
            total += raid.ReadSectors(R, at, kRequestSectors, buf.data(), 512);
        benchmark::DoNotOptimize(total);
        // A short read would pass for a fast one, so a pass counts only with all of its
        // 1,073,741,824 bytes.
        if (total != static_cast<std::uint64_t>(kSetBytes) || raid.LastDriveNil())
            State.SkipWithError("short or incomplete read");
    }
    State.SetBytesProcessed(State.iterations() * kSetBytes);
    Drives = saved;
}

void BM_PlainReadOfTheDump(benchmark::State& State)
{
    // The library may call this function several times while it settles the iteration count; the
    // static keeps the image from being written again.
    static const std::string dump = MakeImage("raid_dump", kSetBytes);
    const int fd = ::open(dump.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buf(kRequestSectors * 512);
    for (auto _ : State) {
        std::uint64_t total = 0;
        // A failed pread returns -1, which as an unsigned number would wrap to a huge count; the
        // clamp makes it add nothing.
        for (std::int64_t at = 0; at < kSetBytes; at += std::int64_t(buf.size()))
            total += std::uint64_t(std::max<ssize_t>(0, ::pread(fd, buf.data(), buf.size(), at)));
        benchmark::DoNotOptimize(total);
    }
    State.SetBytesProcessed(State.iterations() * kSetBytes);
    ::close(fd);
}

void BM_Raid5AllPresent(benchmark::State& State) { ReadThroughRaid(State, TRaidType::rt5, 4, {}); }
void BM_Raid5OneRebuilt(benchmark::State& State) { ReadThroughRaid(State, TRaidType::rt5, 4, {1}); }
// Two missing members are as many as RAID 6 can rebuild; three of the five remain, the same number
// as hold data in a row.
void BM_Raid6TwoRebuilt(benchmark::State& State) { ReadThroughRaid(State, TRaidType::rt6, 5, {1, 3}); }

}  // namespace

BENCHMARK(BM_PlainReadOfTheDump)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raid5AllPresent)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raid5OneRebuilt)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Raid6TwoRebuilt)->Unit(benchmark::kMillisecond)->MinTime(1.0);
