// The on-disk layout of NTFS as the analyser reads it: boot sector, MFT
// record header, attribute header and the attribute values it interprets.
// Every integer is little-endian and read through BufferToInt64 (0 outside
// the buffer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/e_uBuffer.h"

namespace NTFSLayout {

// Boot sector (byte offsets from its start)
constexpr std::size_t kBootSectorBytes = 512;
constexpr std::size_t kBootBytesPerSector = 11;    // 2
constexpr std::size_t kBootSectorsPerCluster = 13;  // 1; above 128: 2^(256 - v)
constexpr std::size_t kBootReservedFirst = 14;     // 7 reserved BPB bytes, all zero
constexpr std::size_t kBootReservedCount = 7;
constexpr std::size_t kBootTotalSectors = 40;      // 8
constexpr std::size_t kBootMFTCluster = 48;        // 8
constexpr std::size_t kBootMFTMirrCluster = 56;    // 8
constexpr std::size_t kBootRecordSize = 64;        // 1; below 128 clusters, else 2^(256 - v) bytes
constexpr std::size_t kBootSignature = 510;        // 55 AA

// MFT record header
constexpr std::size_t kRecSignature = 0;        // "FILE" or "BAAD"
constexpr std::size_t kRecUSAOffset = 4;        // 2
constexpr std::size_t kRecUSACount = 6;         // 2, the sequence number included
constexpr std::size_t kRecFirstAttribute = 20;  // 2
constexpr std::size_t kRecFlags = 22;           // 2: bit 0 in use, bit 1 directory
constexpr std::size_t kRecBaseRecord = 32;      // 6 (+2 sequence)
constexpr std::uint16_t kRecInUse = 0x01;
constexpr std::uint16_t kRecDirectory = 0x02;
// Update-sequence stride: NTFS protects every 512 bytes of a record,
// whatever the sector size.
constexpr std::size_t kFixupStride = 512;

// Attribute header
constexpr std::size_t kAtrType = 0;          // 4; 0xFFFFFFFF ends the list
constexpr std::size_t kAtrLength = 4;        // 4
constexpr std::size_t kAtrNonResident = 8;   // 1
constexpr std::size_t kAtrNameLength = 9;    // 1, UTF-16 units
constexpr std::size_t kAtrNameOffset = 10;   // 2
constexpr std::size_t kAtrFlags = 12;        // 2: 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
constexpr std::size_t kAtrValueLength = 16;  // 4, resident
constexpr std::size_t kAtrValueOffset = 20;  // 2, resident
constexpr std::size_t kAtrFirstVCN = 16;     // 8, non-resident
constexpr std::size_t kAtrLastVCN = 24;      // 8
constexpr std::size_t kAtrRunsOffset = 32;   // 2
constexpr std::size_t kAtrUnitExponent = 34; // 2
constexpr std::size_t kAtrAllocatedSize = 40;    // 8
constexpr std::size_t kAtrRealSize = 48;         // 8
constexpr std::size_t kAtrInitializedSize = 56;  // 8
constexpr std::size_t kAtrNonResidentHeaderBytes = 64;
constexpr std::size_t kAtrResidentHeaderBytes = 24;
constexpr std::uint16_t kAtrCompressed = 0x0001;
constexpr std::uint16_t kAtrEncrypted = 0x4000;

constexpr std::uint32_t kTypeStandardInformation = 0x10;
constexpr std::uint32_t kTypeAttributeList = 0x20;
constexpr std::uint32_t kTypeFileName = 0x30;
constexpr std::uint32_t kTypeVolumeName = 0x60;
constexpr std::uint32_t kTypeData = 0x80;
constexpr std::uint32_t kTypeIndexRoot = 0x90;
constexpr std::uint32_t kTypeIndexAllocation = 0xA0;
constexpr std::uint32_t kTypeBitmap = 0xB0;
constexpr std::uint32_t kTypeEnd = 0xFFFFFFFF;

// Attribute-list entry
constexpr std::size_t kAleType = 0;        // 4
constexpr std::size_t kAleLength = 4;      // 2
constexpr std::size_t kAleNameLength = 6;  // 1
constexpr std::size_t kAleFirstVCN = 8;    // 8
constexpr std::size_t kAleRecord = 16;     // 6
constexpr std::size_t kAleMinBytes = 26;

// $STANDARD_INFORMATION value
constexpr std::size_t kSiCreated = 0;
constexpr std::size_t kSiModified = 8;
constexpr std::size_t kSiAccessed = 24;
constexpr std::size_t kSiFlags = 32;  // 4

// $FILE_NAME value
constexpr std::size_t kFnParent = 0;          // 6
constexpr std::size_t kFnAllocatedSize = 40;  // 8
constexpr std::size_t kFnRealSize = 48;       // 8
constexpr std::size_t kFnNameLength = 64;     // 1
constexpr std::size_t kFnNamespace = 65;      // 1
constexpr std::size_t kFnName = 66;

// $INDEX_ROOT value and index entries
constexpr std::size_t kIrIndexedType = 0;  // 4
constexpr std::size_t kIrBlockSize = 8;    // 4
constexpr std::size_t kIrNodeHeader = 16;
constexpr std::size_t kInFirstEntry = 0;     // 4, from the node header
constexpr std::size_t kInAllocatedSize = 8;  // 4
constexpr std::size_t kIeLength = 8;         // 2
constexpr std::size_t kIeKeyLength = 10;     // 2
constexpr std::size_t kIeFlags = 12;         // 4
constexpr std::size_t kIeKey = 16;

// Well-known records
constexpr std::int64_t kRecordMFT = 0;
constexpr std::int64_t kRecordVolume = 3;
constexpr std::int64_t kRecordRoot = 5;
constexpr std::int64_t kRecordBitmap = 6;

// Bounds of the walks: records in one chain, attributes in one record,
// entries in one attribute list.
constexpr int kMaxChainRecords = 257;
constexpr int kMaxAttributes = 257;
constexpr int kMaxListEntries = 65536;

inline std::uint64_t ReadLE(const std::uint8_t* ABuf, std::size_t ALength, std::size_t AOffset,
                            std::size_t ASize)
{
    return static_cast<std::uint64_t>(BufferToInt64(ABuf, ALength, true, static_cast<std::int64_t>(AOffset),
                                                    static_cast<std::int64_t>(ASize)));
}

}  // namespace NTFSLayout
