#include "e_uScanBlocks.h"

#include <algorithm>
#include <cstring>

#include "e_uSectors.h"

namespace {
constexpr std::int64_t kScanSectorBytes = 512;
}

std::int64_t ReadScanBlock(const TDriveInfo* ADrive, std::int64_t AStart, std::int64_t ACount,
                           std::vector<std::uint8_t>& ABuffer)
{
    try {
        ACount = std::max<std::int64_t>(ACount, 0);
        ABuffer.resize(static_cast<std::size_t>(ACount * kScanSectorBytes));
        if (!ADrive || ACount == 0 || AStart < 0) {
            std::fill(ABuffer.begin(), ABuffer.end(), 0);
            return 0;
        }
        const std::uint32_t got = ReadSectors(ADrive, AStart, ACount, ABuffer.data(), kScanSectorBytes);
        std::int64_t whole = std::min<std::int64_t>(got / kScanSectorBytes, ACount);
        if (whole == ACount)
            return ACount;
        std::int64_t delivered = whole;
        for (std::int64_t i = whole; i < ACount; ++i) {
            std::uint8_t* at = ABuffer.data() + i * kScanSectorBytes;
            if (ReadSectors(ADrive, AStart + i, 1, at, kScanSectorBytes) >= kScanSectorBytes)
                ++delivered;
            else
                std::memset(at, 0, kScanSectorBytes);
        }
        return delivered;
    } catch (...) {
        std::fill(ABuffer.begin(), ABuffer.end(), 0);
        return 0;
    }
}

void ScanRange512(const TDriveInfo* ADrive, std::int64_t& AFirstSector, std::int64_t& ASectorsCount)
{
    AFirstSector = 0;
    ASectorsCount = 0;
    if (!ADrive)
        return;
    std::int64_t k = 1;
    if (ADrive->BytesPerSector > kScanSectorBytes && ADrive->BytesPerSector % kScanSectorBytes == 0)
        k = ADrive->BytesPerSector / kScanSectorBytes;
    AFirstSector = std::max<std::int64_t>(ADrive->FirstSector, 0) * k;
    ASectorsCount = std::max<std::int64_t>(ADrive->SectorsCount, 0) * k;
}
