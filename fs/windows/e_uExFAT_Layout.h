// On-disk layout of exFAT volumes, shared by the exFAT analyser's sources.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/e_uBuffer.h"

namespace ExFATLayout {

// Boot sector (little-endian).
constexpr std::size_t kBootSectorBytes = 512;
constexpr std::size_t kBootJump = 0;             // 3: EB 76 90
constexpr std::size_t kBootMustBeZero = 11;      // 53 bytes
constexpr std::size_t kBootMustBeZeroBytes = 53;
constexpr std::size_t kBootVolumeLength = 72;    // 8: sectors
constexpr std::size_t kBootFATOffset = 80;       // 4: first sector of the table
constexpr std::size_t kBootFATLength = 84;       // 4: sectors per table
constexpr std::size_t kBootHeapOffset = 88;      // 4: first sector of the cluster heap
constexpr std::size_t kBootClusterCount = 92;    // 4
constexpr std::size_t kBootRootCluster = 96;     // 4
constexpr std::size_t kBootSectorShift = 108;    // 1
constexpr std::size_t kBootClusterShift = 109;   // 1
constexpr std::size_t kBootFATCount = 110;       // 1
constexpr std::size_t kBootPercentInUse = 112;   // 1
constexpr std::size_t kBootSignature = 510;      // 2: 55 AA
// The backup boot region starts 12 sectors into the volume.
constexpr std::int64_t kBackupBootSector = 12;

// Sectors of 512 to 4096 bytes, clusters of at most 32 MiB: larger shifts
// describe no exFAT volume (and would overflow the sizes computed from them).
constexpr std::uint8_t kMinSectorShift = 9;
constexpr std::uint8_t kMaxSectorShift = 12;
constexpr std::uint8_t kMaxClusterBytesShift = 25;

// Directory entries (32 bytes; bit 7 of the type clear = deleted).
constexpr std::size_t kEntryBytes = 32;
constexpr std::uint8_t kInUseBit = 0x80;
constexpr std::uint8_t kTypeFile = 0x85;
constexpr std::uint8_t kTypeStream = 0xC0;
constexpr std::uint8_t kTypeName = 0xC1;
constexpr std::uint8_t kTypeLabel = 0x83;
constexpr std::uint8_t kTypeBitmap = 0x81;
constexpr std::uint8_t kTypeUpCase = 0x82;

// File entry.
constexpr std::size_t kFileSecondaryCount = 1;   // 1
constexpr std::size_t kFileAttributes = 4;       // 2
constexpr std::size_t kFileCreated = 8;          // 4
constexpr std::size_t kFileModified = 12;        // 4
constexpr std::size_t kFileAccessed = 16;        // 4
constexpr std::size_t kFileCreated10ms = 20;     // 1
constexpr std::size_t kFileModified10ms = 21;    // 1
constexpr std::size_t kFileCreatedZone = 22;     // 1
constexpr std::size_t kFileModifiedZone = 23;    // 1
constexpr std::size_t kFileAccessedZone = 24;    // 1
constexpr std::uint16_t kAttrReadOnly = 0x01;
constexpr std::uint16_t kAttrHidden = 0x02;
constexpr std::uint16_t kAttrSystem = 0x04;
constexpr std::uint16_t kAttrDirectory = 0x10;
constexpr std::uint16_t kAttrArchive = 0x20;

// Stream Extension entry.
constexpr std::size_t kStreamFlags = 1;          // 1
constexpr std::uint8_t kStreamNoChain = 0x02;    // the clusters are contiguous, the table holds no chain
constexpr std::size_t kStreamNameLength = 3;     // 1: characters
constexpr std::size_t kStreamFirstCluster = 20;  // 4
constexpr std::size_t kStreamDataLength = 24;    // 8

// File Name entry: fifteen UTF-16 units from offset 2.
constexpr std::size_t kNameUnits = 2;
constexpr std::size_t kNameUnitsPerEntry = 15;

// Volume label entry: character count at 1, up to 15 UTF-16 units from 2.
constexpr std::size_t kLabelCount = 1;
constexpr std::size_t kLabelUnits = 2;
constexpr std::size_t kLabelMaxUnits = 15;

// Bitmap and up-case entries: first cluster at 20, length at 24.
constexpr std::size_t kSystemFirstCluster = 20;
constexpr std::size_t kSystemDataLength = 24;
// The up-case table every formatter writes (the compressed standard table).
constexpr std::uint32_t kStandardUpCaseBytes = 5836;

// Table values.
constexpr std::uint32_t kBadCluster = 0xFFFFFFF7;
// The table window: 128 sectors of the first table around the entry asked for.
constexpr std::int64_t kWindowSectors = 128;

// Directory chains are read for at most this many clusters; the walk ends a
// directory after more than this many unrecognised entries in a row.
constexpr std::uint32_t kMaxDirectoryClusters = 8193;
constexpr std::int32_t kMaxUnrecognisedEntries = 10;

inline std::uint64_t ReadLE(const std::uint8_t* ABuf, std::size_t ALength, std::size_t AOffset, std::size_t ASize)
{
    return static_cast<std::uint64_t>(BufferToInt64(ABuf, ALength, true, static_cast<std::int64_t>(AOffset),
                                                    static_cast<std::int64_t>(ASize)));
}

}  // namespace ExFATLayout
