// The drive record: one entry of the drive list (a disk, a volume, a
// partition, a gap, an image, a RAID set, a found volume, a virtual partition
// or a sub-drive). A plain value type; copying copies every field.
//
// Sector numbers are absolute on the device that Drive names unless a field
// says "relative" (to the volume's FirstSector).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "e_uFileInfo.h"
#include "e_uSets.h"

enum class TDriveType : std::uint8_t {
    dtPhysical, dtVolume, dtRemovable, dtRaid, dtFound, dtMounted, dtVirtual, dtVMWare
};
using TDriveTypes = TEnumSet<TDriveType, std::uint8_t>;

enum class TFileSystem : std::uint8_t {
    fsUnknown, fsFAT12, fsFAT16, fsFAT32, fsExFAT, fsNTFS, fsReFS, fsAPFS, fsHFS,
    fsExt2, fsExt3, fsExt4, fsReiserFS, fsXFS, fsUFS1, fsUFS2
};
using TFileSystems = TEnumSet<TFileSystem, std::uint16_t>;

// FAT12, FAT16 or FAT32.
inline bool IsFATFileSystem(TFileSystem AFileSystem)
{
    return AFileSystem == TFileSystem::fsFAT12 || AFileSystem == TFileSystem::fsFAT16 ||
           AFileSystem == TFileSystem::fsFAT32;
}

enum class TPartitionType : std::uint8_t {
    ptBoot, ptPrimary, ptLogical, ptEFI, ptReserved, ptRecovery, ptLdmMetadata, ptLdmData, ptAppleRaid
};
using TPartitionTypes = TEnumSet<TPartitionType, std::uint16_t>;

enum class TReceivedType : std::uint8_t {
    rtUnknown, rtBySystem, rtByMBR, rtBySystemAndMBR, rtByUnallocatedSpace
};

enum class TAnalyseInformation : std::uint8_t { aiNone, aiPartial, aiFull };

enum class TByteOrder : std::uint8_t { boBigEndian, boLittleEndian };

enum class TRaidType : std::uint8_t {
    rtAuto, rt0, rt1, rt4, rt5, rt6, rt1e, rt5e, rt5ee, rt01, rt10, rt50, rt60, rtJbod
};
using TRaidTypes = std::vector<TRaidType>;

enum class TRaidBlockOrder : std::uint8_t {
    rboNone, rboNear, rboInterleaved, rboFar, rboLeftParity, rboRightParity,
    rboLeftSynchronous, rboLeftAsynchronous, rboRightSynchronous, rboRightAsynchronous,
    rboLeftSynchronousQP, rboLeftAsynchronousQP, rboRightSynchronousQP, rboRightAsynchronousQP,
    rboLeftSynchronousP_Q, rboLeftAsynchronousP_Q, rboHP
};
using TRaidBlockOrders = TEnumSet<TRaidBlockOrder, std::uint32_t>;

enum class TRaidManufacturer : std::uint8_t {
    rmUnknown, rmAdaptec, rmApple, rmDDF, rmDell, rmFujitsu, rmHP, rmIBM, rmIntel, rmLinux,
    rmNEC, rmNvidia, rmOracle, rmPanasonic, rmSilicon, rmVia, rmVMware, rmWindows
};
using TRaidManufacturers = TEnumSet<TRaidManufacturer, std::uint32_t>;

enum class TRaidStatus : std::uint8_t { rsUnknown, rsGood, rsRecoverable, rsBroken };

using TUUID = std::array<std::uint8_t, 16>;

struct TRaidDisk {
    std::int32_t DriveNumber = -1;  // not a valid index: a missing member
    std::int64_t Offset = 0;        // bytes from the member's start to the set's data
    std::int64_t Size = 0;          // bytes of the member area
};
using TRaidDisks = std::vector<TRaidDisk>;

struct TRaidInfo {
    TRaidManufacturer Manufacturer = TRaidManufacturer::rmUnknown;
    TRaidStatus Status = TRaidStatus::rsUnknown;
    TRaidType RaidType = TRaidType::rtAuto;
    TRaidBlockOrder BlockOrder = TRaidBlockOrder::rboNone;
    std::int32_t BlockSize = 0;
    std::int32_t DisksInGroup = 0;
    bool ParityGroupOffset = false;
    std::int32_t RotateParity = 0;
    std::int32_t RotateFirstParity = 0;
    std::string Name;
    std::int64_t Size = 0;
    TRaidDisks Disks;
};
using TRaidsInfo = std::vector<TRaidInfo>;
using PRaidInfo = TRaidInfo*;

struct TFATInfo {
    std::int32_t SectorsPerCluster = 0;
    std::int32_t FATCount = 0;
    std::uint32_t FATFirstSector = 0;      // relative: reserved sectors
    std::uint32_t FATSize = 0;             // sectors per FAT
    std::uint32_t RootDirFirstSector = 0;  // relative
    std::uint32_t RootDirFirstCluster = 0; // FAT32
    std::uint32_t RootDirMaxFiles = 0;     // FAT12/16
    std::uint32_t DataFirstSector = 0;     // relative sector of cluster 2
    std::uint32_t BackupBootSector = 0;    // FAT32: the boot sector's backup field (BPB_BkBootSec)
    std::vector<std::uint32_t> FATTable;   // one entry per cluster
    // The volume's own sector count from its boot sector, in the drive's
    // sectors; above SectorsCount when the image was cut short (0: unknown).
    std::int64_t VolumeSectors = 0;
    std::uint32_t LastSector = 0;
    std::uint32_t LastCluster = 0;
    std::vector<std::int64_t> WaitingSectors;
};

struct TexFATInfo {
    std::int32_t SectorsPerCluster = 0;
    std::int32_t FATCount = 0;
    std::uint32_t FATFirstSector = 0;
    std::uint32_t FATSize = 0;
    std::uint32_t DataFirstSector = 0;
    std::uint32_t ClusterCount = 0;
    std::uint32_t RootDirFirstCluster = 0;
    std::uint32_t RootDirFirstSector = 0;
    std::uint32_t LastSector = 0;
    std::uint32_t LastCluster = 0;
    std::vector<std::int64_t> WaitingSectors;
    // A root found by the full analysis before the cluster size is known:
    // the up-case table it names (the root follows that table's clusters).
    std::uint32_t UpCaseFirstCluster = 0;
    std::uint64_t UpCaseLength = 0;
};

struct TPartRecMFT {
    std::int64_t MFTNumber = 0;
    std::int64_t SectorNumber = 0;
};
using TPartRecMFTStructure = std::vector<TPartRecMFT>;

struct TUnknownFirstClusterFile {
    bool blnFolder = false;
    bool blnDeleted = false;
    std::int32_t aDriveNumber = 0;
    std::int64_t ParentCluster = 0;
    std::int64_t FirstCluster = 0;
    std::int64_t FirstSector = 0;
    std::int64_t aSize = 0;
    std::int64_t DataStartingSector = 0;
    std::string strName;
    TAtributes Atributes;
    TFirstClusterInfo FirstClusterInfo = TFirstClusterInfo::fciNormal;
    TTimeStamp TimeStamp;
};

// One run of an NTFS attribute: Count clusters from virtual cluster VCN at
// volume cluster LCN, or sparse (LCN -1).
struct TNTFSExtent {
    std::int64_t VCN = 0;
    std::int64_t LCN = -1;
    std::int64_t Count = 0;
    bool operator==(const TNTFSExtent&) const = default;
};

struct TNTFSInfo {
    std::int32_t SectorsPerCluster = 0;
    std::int32_t MFTRecordSize = 1024;
    std::int64_t MFTFirstSector = 0;  // relative
    // Where the boot sector puts the $MFTMirr (relative; -1: not known).
    std::int64_t MFTMirrFirstSector = -1;
    std::vector<std::int64_t> MFTStructure;
    // The $MFT's own runs: record n lies at byte n x MFTRecordSize of them.
    std::vector<TNTFSExtent> MFTRuns;
    // The records those runs hold (by the $MFT's sizes). MFTStructure maps
    // them up to the last one in use; the walk reads on past it while it
    // still meets records.
    std::int64_t MFTRecordCount = 0;
    TPartRecMFTStructure PartRecMFTStructure;
    std::vector<std::uint8_t> MFTUsage;
    bool IsMFTStructureFilled = false;
    bool IsClustersUsageFilled = false;
    std::vector<TUnknownFirstClusterFile> UnknownFirstClusterFiles;
    bool SystemDataFolderAdded = false;
    bool CanBeTruncated = true;
    std::int64_t LastMFTNumber = -1;
    // Full analysis: the sector of the record numbered LastMFTNumber.
    std::int64_t LastSector = -1;
};

struct TReFSCheckpoint {
    std::array<std::int64_t, 13> Pointers{};
};
struct TReFSContainerValue {
    std::int64_t BandID = 0;
    std::int64_t Offset = 0;
};
struct TReFSContainerTable {
    std::int64_t BandSize = 0;
    std::vector<TReFSContainerValue> Values;
};
struct TReFSObjectIDValue {
    bool Deleted = false;
    std::int64_t ID = 0;
    std::int64_t Block = 0;
};

struct TReFSInfo {
    bool IsVolumeHeaderCopy = false;
    std::int32_t SectorsPerCluster = 0;
    std::uint8_t FSMajorVersion = 0;
    std::uint8_t FSMinorVersion = 0;
    TReFSCheckpoint Checkpoint;
    TReFSContainerTable ContainerTable;
    std::vector<TReFSObjectIDValue> ObjectIDTable;
    std::vector<TReFSObjectIDValue> ObjectIDTableDeleted;
};

struct TAPFSID {
    std::int64_t ObjectID = 0;
    std::int64_t NewID = 0;
};
struct TAPFSVolume {
    std::int64_t SuperBlockSector = 0;
    std::int64_t ID = 0;
    TUUID UUID{};
    std::int64_t AllocBlockCount = 0;
    std::int64_t MapID = 0;
    std::int64_t RootID = 0;
    std::int64_t FilesCount = 0;
    std::int64_t FoldersCount = 0;
    std::string VolumeName;
    std::vector<TAPFSID> IDs;
};
using TAPFSIDs = std::vector<TAPFSID>;
struct TAPFSInfo {
    bool IsContainerBroken = false;
    std::uint32_t BlockSize = 0;
    std::int64_t TotalBlockCount = 0;
    std::int64_t MapID = 0;
    TUUID UUID{};
    std::vector<TAPFSVolume> Volumes;
};
using TAPFSVolumes = std::vector<TAPFSVolume>;

struct THFSJournal {
    std::uint32_t Info = 0;
    std::int64_t Start = 0;
    std::int64_t Size = 0;
};
struct THFSFileExtent {
    std::uint32_t Start = 0;
    std::uint32_t Count = 0;
};
struct THFSSystemFileExtents {
    std::vector<THFSFileExtent> Extents, Catalog, Allocation, Startup, Attributes;
};
struct THFSInfo {
    bool IsVolumeHeaderCopy = false;
    std::uint32_t BlockSize = 0;
    std::uint32_t TotalBlocks = 0;
    std::uint32_t FilesCount = 0;
    std::uint32_t FoldersCount = 0;
    TDateTime CreateDate = 0;
    THFSJournal Journal;
    THFSSystemFileExtents SystemFiles;
};

struct TExtXJournal {
    std::uint32_t Inode = 0;
    std::int64_t Size = 0;
    std::uint32_t BlockSize = 0;
    std::uint32_t BlocksCount = 0;
    bool JBD2_FEATURE_INCOMPAT_64BIT = false;
    bool JBD2_FEATURE_INCOMPAT_CSUM_V2 = false;
    bool JBD2_FEATURE_INCOMPAT_CSUM_V3 = false;
};
struct TExtXGroup {
    bool HasSuperBlockCopy = false;
    std::int64_t BlockBitmapLocation = 0;
    std::int64_t InodeBitmapLocation = 0;
    std::int64_t InodesLocation = 0;
    std::int64_t DataLocation = 0;
    std::vector<std::uint8_t> InodeBitmap;
    std::vector<std::uint8_t> DataBitmap;
};
using TExtXGroups = std::vector<TExtXGroup>;
struct TExtXInfo {
    std::int64_t SuperBlockSector = 0;  // relative
    std::uint32_t TotalInodeCount = 0;
    std::int64_t TotalBlockCount = 0;
    std::int64_t FreeBlockCount = 0;
    std::uint32_t BlockSize = 0;
    std::uint32_t BlocksPerGroup = 0;
    std::uint32_t InodesPerGroup = 0;
    TDateTime LastMountTime = 0;
    std::string LastMountPath;
    std::uint16_t InodeSize = 0;
    std::uint32_t FlexibleBlockGroupsSize = 0;
    std::uint16_t GroupDescriptorsRecordSize = 0;
    bool Has64BitSupport = false;
    bool InodesExtendedAttributes = false;
    TExtXJournal Journal;
    std::vector<TExtXGroup> Groups;
};

struct TReiserFSInfo {
    std::int64_t SuperBlockSector = 0;  // relative
    std::uint32_t TotalBlockCount = 0;
    std::uint32_t FreeBlockCount = 0;
    std::uint32_t RootBlock = 0;
    std::uint32_t JournalBlock = 0;
    std::uint32_t JournalSize = 0;
    std::uint16_t BlockSize = 0;
    std::uint16_t TreeHeight = 0;
    std::uint16_t BitmapNumber = 0;
    std::uint16_t Version = 0;
};

struct TXFSInfo {
    std::int64_t SuperBlockSector = 0;  // relative
    std::uint8_t Version = 0;
    std::int64_t TotalBlockCount = 0;
    std::int64_t FreeBlockCount = 0;
    std::int64_t AllocatedInodes = 0;
    std::uint32_t BlockSize = 0;
    std::uint32_t AGSize = 0;
    std::uint32_t AGCount = 0;
    std::uint16_t InodeSize = 0;
    std::uint16_t InodesPerBlock = 0;
    std::int64_t RootInode = 0;
    std::uint32_t DirectoryBlocks = 0;
    std::uint8_t BlockRelativePart = 0;
    std::uint8_t InodeRelativePart = 0;
    std::int64_t JournalBlock = 0;
    std::uint32_t JournalSize = 0;
    TUUID MetaUUID{};
    bool FlagInodeTypeInDir = false;
};

struct TUFSInfo {
    std::int64_t SuperBlockSector = 0;  // relative
    TByteOrder ByteOrder = TByteOrder::boBigEndian;
    std::uint32_t BaseOffsetDelta = 0;
    std::uint32_t BaseOffsetCycle = 0;
    std::uint32_t OffsetSuperblock = 0;
    std::uint32_t OffsetGroupDescriptor = 0;
    std::uint32_t OffsetInodes = 0;
    std::int64_t TotalBlocks = 0;
    std::uint32_t BlockSize = 0;
    std::uint32_t FragCount = 0;
    std::uint32_t TotalGroups = 0;
    std::uint32_t InodesPerGroup = 0;
    std::uint32_t BlocksPerGroup = 0;
};

struct TDiskGeometry {
    std::int64_t Cylinders = 0;
    std::uint32_t MediaType = 0;  // 11 = removable media
    std::uint32_t TracksPerCylinder = 0;
    std::uint32_t SectorsPerTrack = 0;
    std::uint32_t BytesPerSector = 0;
};

// A mounted compressed ".dsk" image: one Table element per 64 KiB chunk,
// the chunk's byte offset in the image file, negated when stored raw.
struct TDiskImage {
    bool Compressed = false;
    std::int64_t CompressedFileSize = 0;
    std::vector<std::int64_t> Table;
};

// A parent folder's first cluster or marker -> the file-list indexes of its
// children, in the order they were filed. A tree, not a sorted array: the
// analysers meet parents in any order (a folder walk, a damaged volume's
// scan), and inserting into the middle of an array of 300 000 took 45 s.
using TParentClusters = std::map<std::int64_t, std::vector<std::int64_t>>;

// How an entry is read on Linux. The Windows record tells devices, volumes
// and images apart by the length of its drive string; here the kind is kept
// explicitly and the drive string is a path ("/dev/sda", an image file) or a
// RAID set's name.
enum class TDriveStringKind : std::uint8_t { dskNone, dskDevice, dskVolume, dskImage, dskRaid };

struct TDriveInfo {
    std::string VolumeName;
    std::string Caption;
    std::string Drive;
    std::string DriveLetter;
    std::string Serial;
    TDriveTypes DriveTypes;
    TPartitionTypes PartitionType;
    TReceivedType ReceivedType = TReceivedType::rtUnknown;
    TFileSystem FileSystem = TFileSystem::fsUnknown;
    std::int32_t DriveIcon = 0;
    TRaidInfo RaidInfo;
    TFATInfo FATInfo;
    TexFATInfo exFATInfo;
    TNTFSInfo NTFSInfo;
    TReFSInfo ReFSInfo;
    TAPFSInfo APFSInfo;
    THFSInfo HFSInfo;
    TExtXInfo ExtXInfo;
    TReiserFSInfo ReiserFSInfo;
    TXFSInfo XFSInfo;
    TUFSInfo UFSInfo;
    std::int64_t FirstSector = 0;
    std::int32_t BytesPerSector = 0;  // 0: not probed yet
    std::int64_t SectorsCount = 0;
    std::int64_t aFreeSize = 0;
    TAnalyseInformation Analysed = TAnalyseInformation::aiNone;
    TAnalyseInformation DeepAnalysed = TAnalyseInformation::aiNone;
    TDiskGeometry DiskGeometry;
    TDiskImage DiskImage;
    TFileSystem DefaultSystem = TFileSystem::fsUnknown;
    TRaidInfo DefaultRaidInfo;
    std::int64_t DefaultFirstSector = 0;
    std::int64_t DefaultBytesPerSector = 0;
    std::int64_t DefaultSectorsCount = 0;
    std::int64_t DefaultSectorsPerCluster = 0;
    TParentClusters ParentClusters;
    std::vector<std::int64_t> FileFirstClusters;
    std::vector<std::int32_t> SubDrives;
    bool CanBeAnalysed = true;
    bool IsSubDrive = false;
    // Linux: what Drive names (see TDriveStringKind).
    TDriveStringKind DriveKind = TDriveStringKind::dskNone;
};

// Partition-table records (filled by the partition reader, uPartitionsInfo).

// The on-disk MBR partition entry (16 bytes): BootIndicator @0, StartingHead
// @1, StartingCylAndSect @2, SystemIndicator @4, EndingHead @5,
// EndingCylAndSect @6, StartingSector @8, NumberOfSects @12.
struct TMBRStructure {
    std::uint8_t BootIndicator = 0;  // 0x80 = active
    std::uint8_t StartingHead = 0;
    std::uint16_t StartingCylAndSect = 0;
    std::uint8_t SystemIndicator = 0;  // partition type
    std::uint8_t EndingHead = 0;
    std::uint16_t EndingCylAndSect = 0;
    std::uint32_t StartingSector = 0;  // relative to the table that held it
    std::uint32_t NumberOfSects = 0;
};

struct TMBRRecord {
    std::uint32_t RelativeSector = 0;  // sector of the table that held the entry; 0: the MBR
    TMBRStructure Structure;
};

// The on-disk GPT partition entry (128 bytes): PartitionType @0,
// PartitionId @16, StartingLBA @32, EndingLBA @40 (inclusive), Attributes
// @48, Name @56 (36 UTF-16LE characters).
struct TGPTRecord {
    TUUID PartitionType{};
    TUUID PartitionId{};
    std::uint64_t StartingLBA = 0;
    std::uint64_t EndingLBA = 0;
    std::uint64_t Attributes = 0;
    std::array<std::uint8_t, 72> Name{};
};
using TGPTRecords = std::vector<TGPTRecord>;

struct TVolume {
    std::uint64_t StartingSector = 0;  // absolute on the disk
    std::uint64_t SectorCount = 0;
    TPartitionTypes PartitionType;
    TMBRRecord MBRRecord;  // zero for a GPT partition
    TGPTRecord GPTRecord;  // zero for an MBR partition
};
using TVolumes = std::vector<TVolume>;

enum class PARTITION_STYLE : std::uint8_t {
    PARTITION_STYLE_MBR = 0, PARTITION_STYLE_GPT = 1, PARTITION_STYLE_RAW = 2
};

// A disk with its partitions. On a device whose logical sector size is not
// 512, StartingSector and SectorCount of its volumes count logical sectors
// (DiskGeometry.BytesPerSector), as its partition table does.
struct TPhysicalDrive {
    std::string Drive;              // the device path, or the image path
    std::int32_t DriveNumber = -1;  // index among the machine's disks; -1: an image or RAID set
    TDiskGeometry DiskGeometry;
    std::int64_t DiskSize = 0;      // bytes
    PARTITION_STYLE PartitionStyle = PARTITION_STYLE::PARTITION_STYLE_RAW;
    TVolumes Volumes;
};
using TPhysicalDrives = std::vector<TPhysicalDrive>;

// A drive record counts FirstSector and SectorsCount in its own sectors
// (BytesPerSector; 0 means 512). Records of one disk may count in different
// units (a FAT volume of 4096-byte sectors inside a table of 512-byte ones),
// so positions are compared in 512-byte units.
inline std::int64_t SectorBytesOf(const TDriveInfo& ADrive)
{
    return ADrive.BytesPerSector > 512 ? ADrive.BytesPerSector : 512;
}
inline std::int64_t Units512Of(const TDriveInfo& ADrive)
{
    return ADrive.BytesPerSector > 512 && ADrive.BytesPerSector % 512 == 0 ? ADrive.BytesPerSector / 512 : 1;
}
inline std::int64_t FirstSector512(const TDriveInfo& ADrive)
{
    return ADrive.FirstSector * Units512Of(ADrive);
}
inline std::int64_t SectorsCount512(const TDriveInfo& ADrive)
{
    return ADrive.SectorsCount * Units512Of(ADrive);
}

using PDriveInfo = TDriveInfo*;
using TDrivesInfo = std::vector<TDriveInfo>;
using PDrivesInfo = std::vector<PDriveInfo>;

// Value names as the probe and stored files print them ("fsFAT32").
const char* FileSystemName(TFileSystem AFileSystem);
const char* DriveTypeName(TDriveType AType);
