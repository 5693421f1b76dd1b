// On-disk layout of FAT volumes, shared by the FAT analyser's sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/e_uBuffer.h"

namespace FATLayout {

// Boot sector (little-endian).
constexpr std::size_t kBootBytesPerSector = 11;      // 2
constexpr std::size_t kBootSectorsPerCluster = 13;   // 1
constexpr std::size_t kBootReservedSectors = 14;     // 2: first sector of the first table
constexpr std::size_t kBootFATCount = 16;            // 1
constexpr std::size_t kBootRootEntries = 17;         // 2: FAT12/16 fixed root
constexpr std::size_t kBootTotalSectors16 = 19;      // 2
constexpr std::size_t kBootFATSize16 = 22;           // 2: 0 on FAT32
constexpr std::size_t kBootTotalSectors32 = 32;      // 4
constexpr std::size_t kBootFATSize32 = 36;           // 4
constexpr std::size_t kBootRootCluster32 = 44;       // 4
constexpr std::size_t kBootBackupBoot32 = 50;        // 2: BPB_BkBootSec, the backup boot sector
constexpr std::size_t kBootLabel16 = 43;             // 11
constexpr std::size_t kBootLabel32 = 71;             // 11
constexpr std::size_t kBootSignature = 510;          // 2: 55 AA
constexpr std::size_t kBootSectorBytes = 512;
constexpr std::int64_t kBackupBootSector = 6;        // FAT32 copy, in volume sectors

// Directory entry (32 bytes).
constexpr std::size_t kEntryBytes = 32;
constexpr std::size_t kEntryName = 0;            // 8 + 3 bytes
constexpr std::size_t kEntryNameBytes = 11;
constexpr std::size_t kEntryBaseBytes = 8;
constexpr std::size_t kEntryExtension = 8;       // 3
constexpr std::size_t kEntryAttributes = 11;     // 1
constexpr std::size_t kEntryCaseFlags = 12;      // 1: bit 3 base, bit 4 extension in lower case
constexpr std::size_t kEntryCreatedTenths = 13;  // 1: units of 10 ms
constexpr std::size_t kEntryCreatedTime = 14;    // 2
constexpr std::size_t kEntryCreatedDate = 16;    // 2
constexpr std::size_t kEntryAccessedDate = 18;   // 2
constexpr std::size_t kEntryClusterHigh = 20;    // 2
constexpr std::size_t kEntryModifiedTime = 22;   // 2
constexpr std::size_t kEntryModifiedDate = 24;   // 2
constexpr std::size_t kEntryClusterLow = 26;     // 2
constexpr std::size_t kEntrySize = 28;           // 4
static_assert(kEntrySize + 4 == kEntryBytes);

// Long-name piece (attribute 0x0F): UTF-16 units at 1..10, 14..25, 28..31.
constexpr std::uint8_t kLongNameAttributes = 0x0F;
constexpr std::size_t kLongNameCheckSum = 13;
struct TUnitRun {
    std::size_t Offset, Units;
};
constexpr TUnitRun kLongNameRuns[] = {{1, 5}, {14, 6}, {28, 2}};

constexpr std::uint8_t kAttrReadOnly = 0x01;
constexpr std::uint8_t kAttrHidden = 0x02;
constexpr std::uint8_t kAttrSystem = 0x04;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrArchive = 0x20;
constexpr std::uint8_t kCaseLowerBase = 0x08;

constexpr std::uint8_t kDeletedMark = 0xE5;

// Directory chains and the fixed root are read for at most this many
// clusters or entries.
constexpr std::uint32_t kMaxDirectoryClusters = 8193;
constexpr std::uint32_t kMaxRootEntries = 8193;
// A deleted FAT32 entry may keep only the low word of its first cluster:
// candidates low + i * 65536 for i = 0 .. kRepairCandidates - 1.
constexpr std::uint32_t kRepairCandidates = 513;

// Table values by type.
constexpr std::uint32_t kFAT32Mask = 0x0FFFFFFF;  // the top four bits are reserved
constexpr std::uint32_t kBad12 = 0xFF7, kBad16 = 0xFFF7, kBad32 = 0x0FFFFFF7;
constexpr std::uint32_t kMaxClusters = 0x0FFFFFF5;
constexpr std::uint32_t kFAT16MinClusters = 4085;

// Little-endian unsigned integer of ASize bytes at AOffset (BufferToInt64);
// 0 when it does not lie inside the buffer.
inline std::uint64_t ReadLE(const std::uint8_t* ABuf, std::size_t ALength, std::size_t AOffset,
                            std::size_t ASize)
{
    return static_cast<std::uint64_t>(BufferToInt64(ABuf, ALength, true, static_cast<std::int64_t>(AOffset),
                                                    static_cast<std::int64_t>(ASize)));
}

}  // namespace FATLayout
