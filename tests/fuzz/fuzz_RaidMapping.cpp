// libFuzzer target over the RAID engine: the input is a description (type,
// order, block size, groups, rotation, members with offsets and sizes, some
// missing) and requests. Every block mapped must lie inside its member and
// name a member of the set; reads through small member images and the
// layout table must not fail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/e_uDrives.h"
#include "raid/e_uRaid.h"

namespace {

struct TInput {
    const std::uint8_t* P;
    std::size_t N;
    std::size_t At = 0;
    std::uint64_t Take(int ABytes)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < ABytes; ++i)
            v = v << 8 | (At < N ? P[At++] : 0);
        return v;
    }
};

// Eight member images of 64 KiB, made once.
TDrives& MemberDrives()
{
    static TDrives drives;
    static bool made = false;
    if (!made) {
        made = true;
        char dir[] = "/tmp/fuzz-raid-XXXXXX";
        const std::string folder = mkdtemp(dir) ? dir : "/tmp";
        drives.List.resize(8);
        for (int i = 0; i < 8; ++i) {
            const std::string path = folder + "/m" + std::to_string(i);
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::vector<std::uint8_t> bytes(65536, static_cast<std::uint8_t>(i * 37 + 1));
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
            drives.List[std::size_t(i)].Drive = path;
            drives.List[std::size_t(i)].DriveTypes = {TDriveType::dtPhysical};
            drives.List[std::size_t(i)].BytesPerSector = 512;
            drives.List[std::size_t(i)].SectorsCount = 128;
        }
    }
    return drives;
}

void CheckBlock(const TRaidInfo& R, const TRaid::TRaidReadBlock& B)
{
    bool named = false;
    for (const TRaidDisk& d : R.Disks)
        named = named || (d.DriveNumber == B.DriveNumber && B.Offset >= d.Offset);
    if (!named || B.SectorCount < 1)
        std::abort();
    // A block of a present member past that member's end must be marked
    // (a missing member's block is rebuilt from sources that each end at
    // their own member's end).
    const bool present = B.DriveNumber >= 0 && B.DriveNumber < 8;
    if (present && B.StartingSector >= 0 && B.LimitBytes > 0 && B.StartingSector >= (B.LimitBytes / 512 + (B.LimitBytes % 512 != 0)))
        std::abort();
    for (const auto* list : {&B.ParityData, &B.ParityP, &B.ParityQ})
        for (const auto& s : *list)
            if (s.SectorCount != B.SectorCount || s.StartingSector != B.StartingSector)
                std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    TDrives& drives = MemberDrives();
    Drives = &drives;
    TInput in{AData, ASize};
    TRaidInfo R;
    R.RaidType = static_cast<TRaidType>(in.Take(1) % 14);
    R.BlockOrder = static_cast<TRaidBlockOrder>(in.Take(1) % 17);
    R.BlockSize = static_cast<std::int32_t>(in.Take(4));
    R.DisksInGroup = static_cast<std::int32_t>(in.Take(1)) - 8;
    R.RotateParity = static_cast<std::int32_t>(in.Take(2)) - 100;
    R.RotateFirstParity = static_cast<std::int32_t>(in.Take(2)) - 100;
    R.ParityGroupOffset = in.Take(1) & 1;
    const int members = static_cast<int>(in.Take(1) % 24);
    for (int i = 0; i < members; ++i) {
        TRaidDisk d;
        d.DriveNumber = static_cast<std::int32_t>(in.Take(1) % 10) - 1;  // -1 and 8: missing
        d.Offset = static_cast<std::int64_t>(in.Take(3));
        d.Size = static_cast<std::int64_t>(in.Take(8) >> (in.Take(1) % 64));
        R.Disks.push_back(d);
    }
    TRaid raid;
    std::vector<std::uint8_t> buffer(64 * 512);
    while (in.At < in.N) {
        const std::int64_t start = static_cast<std::int64_t>(in.Take(8) >> (in.Take(1) % 64));
        const std::int64_t count = static_cast<std::int64_t>(in.Take(2) % 4096);
        TRaid::TRaidReadBlocks blocks;
        TRaid::GetReadBlocks(R, blocks, start, count);
        std::int64_t covered = 0;
        for (const auto& b : blocks) {
            CheckBlock(R, b);
            covered += b.SectorCount;
        }
        if (covered > count)
            std::abort();
        raid.ReadSectors(R, start, std::min<std::int64_t>(count, 64), buffer.data(), 512);
    }
    TRaid::GetLayoutGrid(R, 1 + static_cast<std::int64_t>(ASize % 64));
    TRaid::GetSize(R);
    TRaid::GetStatus(R);
    TRaid::GetDriveNumbers(R);
    Drives = nullptr;
    return 0;
}
