// libFuzzer target over the partition-table reader: the input is a disk
// (sector 0 on), read through an in-memory reader; MBR, extended chains,
// GPT headers and entries, and the backup header in the last sector.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/uPartitionsInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::vector<std::uint8_t> disk(AData, AData + ASize);
    for (const std::uint32_t bps : {512u, 4096u}) {
        TSectorReader reader = [&disk, bps](std::int64_t AStart, std::int64_t ACount, void* ABuf, std::int32_t) {
            if (AStart < 0 || ACount <= 0) return std::uint32_t{0};
            const std::uint64_t from = static_cast<std::uint64_t>(AStart) * bps;
            const std::uint64_t want = static_cast<std::uint64_t>(ACount) * bps;
            std::memset(ABuf, 0, want);
            if (from >= disk.size()) return std::uint32_t{0};
            const std::uint64_t n = std::min<std::uint64_t>(want, disk.size() - from);
            std::memcpy(ABuf, disk.data() + from, n);
            return static_cast<std::uint32_t>(n);
        };
        // The disk as long as the input, and as a disk that claims far more.
        const std::int64_t sectors = static_cast<std::int64_t>(disk.size() / bps);
        TPartitionsInfo::ReadPartitionTable(reader, sectors, bps);
        TPartitionsInfo::ReadPartitionTable(reader, sectors * 1024 + 7, bps);
    }
    return 0;
}
