// The partition-table reader: the machine's disks and the partitions in the
// table of a disk, a disk image or a RAID set (MBR with its chain of
// extended boot records, or GPT). Keeps no state.
//
// Table sectors are read in the disk's own logical sector size (512 for
// images and RAID sets), since MBR and GPT count logical sectors; on an
// ordinary disk that is the 512-byte sector everywhere else in the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "e_uDriveInfo.h"

// Reads Count sectors of BytesPerSector bytes at the absolute sector Start
// into Buffer; returns the bytes delivered (0 on failure).
using TSectorReader = std::function<std::uint32_t(std::int64_t Start, std::int64_t Count,
                                                  void* Buffer, std::int32_t BytesPerSector)>;

// What a partition table holds, read through any sector reader.
struct TPartitionTable {
    PARTITION_STYLE Style = PARTITION_STYLE::PARTITION_STYLE_RAW;
    TVolumes Volumes;
};

class TPartitionsInfo {
public:
    // Every whole-disk block device of the machine, with geometry, size,
    // partition style and partitions (through the Linux storage layer).
    TPhysicalDrives GetPhysicalDrives();
    // The same description for a mounted image or another drive-list entry,
    // from its own sector size and count. DriveNumber is -1.
    bool GetPhysicalDrive(PDriveInfo ADriveInfo, TPhysicalDrive& AResult);
    // The partitions in the table of the drive.
    TVolumes GetVolumes(PDriveInfo ADriveInfo);

    // The walk behind GetVolumes over any reader: SectorsCount and
    // BytesPerSector describe the disk. Never throws.
    static TPartitionTable ReadPartitionTable(const TSectorReader& AReader,
                                              std::int64_t ASectorsCount,
                                              std::uint32_t ABytesPerSector);

    // The partition flags of a GPT type GUID.
    static TPartitionTypes GetGPTPartitionType(const TUUID& ATypeGuid);
    // A GUID as upper-case text with braces ("{C12A7328-F81F-...}").
    static std::string GuidToString(const TUUID& AGuid);

private:
    bool FillPhysicalDrive(const TDriveInfo& ADrive, const TDiskGeometry& AGeometry,
                           std::int64_t ADiskSize, TPhysicalDrive& AResult);
};

extern TPartitionsInfo PartitionsInfo;

// Pure decoders of table sectors (bytes in, values out).
namespace PartitionDecode {

// The four entries of an MBR or extended boot record (bytes 446..509).
bool DecodeMBREntries(const std::uint8_t* ASector, std::size_t ALength, TMBRStructure AEntries[4]);
bool IsExtendedType(std::uint8_t AType);

// A GPT header as read from its sector.
struct TGPTHeader {
    bool Valid = false;     // "EFI PART" and plausible fields
    bool HeaderCrcOk = false;
    std::uint32_t HeaderSize = 0;
    std::uint64_t MyLBA = 0;
    std::uint64_t AlternateLBA = 0;
    std::uint64_t PartitionEntryLBA = 0;
    std::uint32_t NumberOfEntries = 0;
    std::uint32_t EntrySize = 0;
    std::uint32_t EntriesCrc = 0;
};
TGPTHeader DecodeGPTHeader(const std::uint8_t* ASector, std::size_t ALength);
TGPTRecord DecodeGPTRecord(const std::uint8_t* AEntry);

}  // namespace PartitionDecode
