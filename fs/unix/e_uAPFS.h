// The APFS analyser: containers and their volumes.
//
// Lowest layer (public, so that the deleted-file scan and the full analysis
// build on the same readers): object headers and their Fletcher-64
// checksum, container and volume superblocks, the choice of the container
// superblock in use among block 0 and the checkpoint descriptor area,
// object maps, B-tree nodes with their table of contents, and the records
// of a volume's file-system tree (inode, directory record, file extent,
// data stream). Above it: recognition and placement of a container from a
// lone volume superblock, the tree walk into found files, a file's data,
// fragments and size on disk, and the hex viewer's structure map.
//
// Everything read from the disk is checked before use: offsets, lengths
// and counts against the block that holds them, block numbers against the
// container and the drive; every tree walk has a visited set and a level
// bound. A walk keeps its state in a TWalk of its own and a reader of a
// file keeps its extent list in its read context: the program-wide
// instance holds no state of one walk or read.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"
#include "core/e_uSets.h"

// Where a container's and its volumes' metadata lie, in container blocks
// (-1: not found).
struct TAPFSContainerStructure {
    std::int64_t Superblock = -1, ObjectMap = -1, CheckpointDescriptor = -1, CheckpointData = -1;
};
struct TAPFSVolumeStructure {
    std::int64_t Superblock = -1, ObjectMap = -1, ExtentTree = -1, SnapshotTree = -1;
    std::string VolumeName;
};
struct TAPFSStructure {
    TAPFSContainerStructure Container;
    std::vector<TAPFSVolumeStructure> Volumes;
};

class TAPFS {
public:
    using TBytes = std::vector<std::uint8_t>;

    // ---- Object headers ----
    enum class TStorageFlag : std::uint8_t { sfVirtual, sfEphemeral, sfPhysical, sfNoHeader, sfEncrypted, sfNonPersistent };
    using TStorageFlags = TEnumSet<TStorageFlag, std::uint8_t>;
    struct TObjectHeader {
        std::uint64_t Checksum = 0;
        std::int64_t ObjectID = 0;
        std::int64_t TransactionID = 0;
        std::uint8_t ObjectType = 0;
        TStorageFlags StorageFlags;
        std::uint8_t ObjectSubtype = 0;
    };
    // Object types and subtypes the analyser tests.
    static constexpr std::uint8_t otContainer = 1, otBtreeRoot = 2, otBtreeNode = 3, otObjectMap = 11,
                                  otCheckpointMap = 12, otVolume = 13;
    static constexpr std::uint8_t ostObjectMapTree = 11, ostFileSystemTree = 14, ostExtentRefTree = 15;

    static TStorageFlags DecodeStorageFlags(std::uint16_t AWord);
    static TObjectHeader ReadObjectHeader(const TBytes& buf, std::int64_t AOffset);
    // The Fletcher-64 checksum an object keeps in its first 8 bytes, over
    // the rest of its ASize bytes.
    static std::uint64_t ObjectChecksum(const std::uint8_t* AData, std::size_t ASize);
    static bool IsObjectChecksumValid(const std::uint8_t* AData, std::size_t ASize);

    // ---- B-tree nodes ----
    enum class TNodeFlag : std::uint8_t { nfRoot, nfLeaf, nfFixedKVSize, nfCheckKoffInval };
    using TNodeFlags = TEnumSet<TNodeFlag, std::uint8_t>;
    struct TNodeHeader {
        TNodeFlags Flags;
        std::uint16_t Level = 0;
        std::uint32_t KeyCount = 0;
        std::uint16_t TableOffset = 0;
        std::uint16_t TableLength = 0;
    };
    // The tree info at the end of a root node; Flags keeps bits 0x02..0x40,
    // of which 0x10 (physical tree: children are block numbers) is used.
    static constexpr std::uint32_t btPhysical = 0x10;
    struct TBtreeInfo {
        std::uint32_t Flags = 0;
        std::uint32_t NodeSize = 0;
        std::uint32_t KeySize = 0;
        std::uint32_t ValueSize = 0;
    };
    struct TBtreeTOCElement {
        std::uint32_t KeyOffset = 0, KeyLength = 0, ValOffset = 0, ValLength = 0;
    };
    using TBtreeTOCElements = std::vector<TBtreeTOCElement>;
    static TNodeFlags DecodeNodeFlags(std::uint16_t AWord);
    static TNodeHeader ReadNodeHeader(const TBytes& buf, std::int64_t AOffset);
    static TBtreeInfo ReadBtreeInfo(const TBytes& buf, std::int64_t AOffset);
    // Entries of the table of contents at ATableOffset (bytes from the
    // node's start): at most KeyCount, and only those inside TableLength.
    static TBtreeTOCElements ReadTableOfContents(const TBytes& buf, std::int64_t ATableOffset, const TBtreeInfo& AInfo,
                                                 const TNodeHeader& AHeader);

    // A node read from one block, with its entries' keys and values located
    // and checked: an entry whose key or value does not lie inside its area
    // is dropped (Keys/Values hold absolute offsets in the block).
    struct TNodeEntry {
        std::int64_t Key = 0, KeyLength = 0, Value = 0, ValueLength = 0;
    };
    struct TNode {
        TObjectHeader Header;
        TNodeHeader Node;
        std::int64_t KeyStart = 0, ValueEnd = 0;
        std::vector<TNodeEntry> Entries;
    };
    // Parses the node in buf (one block). A root node's tree info is read
    // into AInfo; other nodes use AInfo as handed down. False when the
    // block is no B-tree node (object type 2 or 3) or its geometry is
    // outside the block.
    static bool ParseNode(const TBytes& buf, TBtreeInfo& AInfo, TNode& ANode);

    // ---- Object maps ----
    struct TMapElement {
        std::int64_t ObjectID = 0;
        std::int64_t TransactionID = 0;
        std::int64_t Address = 0;
        std::uint32_t Size = 0;
    };
    using TMap = std::vector<TMapElement>;
    // Every element of AObjectID, in map order.
    static void LookupObject(const TMap& AMap, std::int64_t AObjectID, TMap& AResult);
    // The mapping of AObjectID with the greatest transaction not above
    // AMaxTransaction (snapshots keep older ones beside it); nullptr when
    // none. The map must be sorted (SortMap).
    static const TMapElement* LookupObject(const TMap& AMap, std::int64_t AObjectID, std::int64_t AMaxTransaction);
    // Sorts by object identifier, then transaction.
    static void SortMap(TMap& AMap);

    // ---- Superblocks ----
    struct TContainerSuperblock {
        TObjectHeader Header;
        std::uint32_t BlockSize = 0;
        std::int64_t BlockCount = 0;
        std::uint64_t IncompatibleFeatures = 0;
        TUUID UUID{};
        std::uint32_t DescriptorBlocks = 0;  // top bit: the area is a tree
        std::uint32_t DataBlocks = 0;
        std::int64_t DescriptorBase = 0;
        std::int64_t DataBase = 0;
        std::int64_t ObjectMap = 0;
        std::uint32_t MaxFileSystems = 0;
        std::array<std::int64_t, 100> Volumes{};
    };
    // "NXSB" and object type 1 at AStart; geometry not judged.
    static bool ReadContainerSuperblock(const TBytes& buf, std::int64_t AStart, TContainerSuperblock& ASuperblock);
    // A block size the analyser reads: a power of two from 4096 to 65536.
    static bool IsValidBlockSize(std::int64_t ABlockSize);
    // Volume superblock fields beyond those of TAPFSVolume.
    struct TVolumeSuperblock {
        TObjectHeader Header;
        std::uint64_t IncompatibleFeatures = 0;
        std::int64_t ExtentRefTree = 0, SnapshotTree = 0;
    };
    // "APSB" and object type 13 at AOffset; valid when its allocated blocks,
    // object map and root tree are all set.
    static bool ReadVolumeSuperblock(const TBytes& buf, std::int64_t AOffset, TAPFSVolume& AVolume,
                                     std::int64_t ASuperBlockSector, TVolumeSuperblock* AExtra = nullptr);
    // Directory records of a volume without both case- (0x1) and
    // normalisation-insensitivity (0x8) have keys without a hash.
    static bool HasHashedNames(std::uint64_t AVolumeIncompatibleFeatures)
    {
        return (AVolumeIncompatibleFeatures & 0x9) != 0;
    }

    // ---- Reading blocks ----
    // The blocks the analyser may read: the container's, cut to the drive.
    static std::int64_t ReadableBlocks(const TDriveInfo* ADriveInfo);
    static std::int64_t BlockToSector(const TDriveInfo* ADriveInfo, std::int64_t ABlock);
    // One block (empty when outside the container or the drive, or unreadable).
    static TBytes ReadBlock(const TDriveInfo* ADriveInfo, std::int64_t ABlock, std::int32_t AIncSector = 0);
    // The container superblock in use: the newest with a valid checksum
    // among block 0 and the checkpoint descriptor area. ABlock gets its block.
    static bool ChooseContainerSuperblock(const TDriveInfo* ADriveInfo, TContainerSuperblock& ASuperblock,
                                          std::int64_t& ABlock);

    // ---- File-system records ----
    enum class TFileType : std::uint8_t {
        ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile, ftSymbolicLink, ftSocket,
        ftWhiteout
    };
    static constexpr std::uint8_t rtInode = 3, rtFileExtent = 8, rtDirRecord = 9;
    static TFileType ModeToFileType(std::uint16_t AMode);
    static TFileType DirEntryTypeToFileType(std::uint16_t AFlags);
    // The key's first word: object identifier (low 60 bits) and type.
    static void DecodeRecordKey(std::uint64_t AWord, std::int64_t& AObjectID, std::uint8_t& AType);
    struct TExtField {
        std::uint8_t AType = 0;
        std::uint16_t Size = 0;
    };
    using TExtFields = std::vector<TExtField>;
    struct TInodeRecord {
        std::int64_t ParentID = 0;
        std::int64_t PrivateID = 0;
        std::int64_t Created = 0, Modified = 0, Accessed = 0;  // ns since 1970
        std::uint16_t Mode = 0;
        TFileType FileType = TFileType::ftUnknown;
        std::string Name;            // extended field 4
        bool HasDataStream = false;  // extended field 8
        std::int64_t Size = 0;       // its first 8 bytes
        std::int64_t AllocedSize = 0;
    };
    // The inode value at buf[AValue..+ALength]; false when it is too short
    // for its fixed part. Extended fields are taken only while they lie
    // inside the value.
    static bool ReadInodeValue(const TBytes& buf, std::int64_t AValue, std::int64_t ALength, TInodeRecord& AInode);
    struct TDirRecord {
        std::int64_t FileID = 0;
        std::int64_t DateAdded = 0;
        std::uint16_t Flags = 0;
        TFileType FileType = TFileType::ftUnknown;
        std::string Name;
    };
    // A directory record: its key at buf[AKey..+AKeyLength] (hashed or
    // plain name), its value at buf[AValue..+AValueLength]; false when the
    // name or the value does not lie inside them.
    static bool ReadDirRecord(const TBytes& buf, std::int64_t AKey, std::int64_t AKeyLength, std::int64_t AValue,
                              std::int64_t AValueLength, bool AHashed, TDirRecord& ARecord);
    struct TFileExtentRecord {
        std::int64_t LogicalOffset = 0;
        std::int64_t Length = 0;
        std::int64_t PhysicalBlock = 0;
    };
    static bool ReadFileExtentRecord(const TBytes& buf, std::int64_t AKey, std::int64_t AKeyLength, std::int64_t AValue,
                                     std::int64_t AValueLength, TFileExtentRecord& AExtent);

    // ---- Object maps and drive-wide numbers ----
    // The object map's tree root (offset 48), -1 when the block is none.
    static std::int64_t GetObjectMapTreeBlock(const TDriveInfo* ADriveInfo, std::int64_t AObjectMapBlock);

    // The state of one walk: the stack of visited-block sets (one per
    // volume walked, each sorted), and what the walk reports to.
    struct TWalk {
        TDriveInfo* Drive = nullptr;
        std::int32_t DriveNumber = -1;
        std::vector<std::vector<std::int64_t>> AnalysedBlocks;
        std::int64_t AnalyseTotal = 0, AnalyseCurrent = 0;
        bool ShowProgress = false;
        bool* CanBreak = nullptr;
        bool Stopped() const { return !Analysing || (CanBreak && *CanBreak); }
    };
    // Membership in the current set; AAdd inserts an absent block. True
    // only when it was present; false (nothing inserted) with no set.
    static bool IsBlockAnalysed(TWalk& AWalk, bool AAdd, std::int64_t ABlock);
    static void LoadObjectMap(TWalk& AWalk, const TDriveInfo* ADriveInfo, TMap& AMap, std::int64_t AObjectMapBlock);
    static std::int64_t GetNewID(TDriveInfo* ADriveInfo, std::size_t AVolume, bool ACreate, std::int64_t AObjectID);
    static bool FindObjectByNewID(const TDriveInfo* ADriveInfo, std::int64_t ANumber, std::size_t& AVolume,
                                  std::int64_t& AObjectID);
    static TDateTime APFSTimeToDateTime(std::int64_t ANanoseconds);

    // ---- Recognition, facts, placement ----
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    static std::string GetContainerCaption(const TDriveInfo* ADriveInfo);
    static bool IsSameUUID(const std::uint8_t* AUUID1, std::size_t ALength1, const std::uint8_t* AUUID2,
                           std::size_t ALength2);
    static bool IsSameUUID(const TUUID& AUUID1, const TUUID& AUUID2)
    {
        return IsSameUUID(AUUID1.data(), AUUID1.size(), AUUID2.data(), AUUID2.size());
    }
    static bool IsEmptyUUID(const TUUID& AUUID);
    // Physical objects that place a container: a node or object map at
    // Sector whose header names its own Block.
    struct TPhysicalBlockAddress {
        std::int64_t Sector = 0;
        std::int64_t Block = 0;
    };
    using TPhysicalBlockAddresses = std::vector<TPhysicalBlockAddress>;
    struct TCoincidence {
        std::int64_t FirstSector = 0;
        std::uint32_t BlockSize = 0;
        std::int32_t Count = 0;
    };
    using TCoincidences = std::vector<TCoincidence>;
    static bool IsPhysicalNode(const TBytes& buf, std::int64_t AOffset, std::int64_t& AObjectID);
    static bool FindCoincidence(const TDriveInfo* ADriveInfo, const TPhysicalBlockAddresses& AAddresses,
                                const TCoincidences& AExclusions, std::int32_t ACount, std::uint32_t& ABlockSize,
                                std::int64_t& AFirstSector);
    // ADriveInfo holds a lone volume superblock found at ASuperBlockSector
    // of the parent drive: places the container from the physical objects
    // after it. False (record unchanged) when none place it, or when the
    // start would lie before the parent drive's.
    static bool GetDriveInfoVolume(const TDriveInfo* AParentDrive, TDriveInfo* ADriveInfo,
                                   std::int64_t ASuperBlockSector);
    static bool FillStructure(const TDriveInfo* ADriveInfo, TAPFSStructure& AStructure);

    // ---- The tree walk ----
    struct TDirEntry {
        std::int64_t ID = 0;
        std::int64_t ParentID = 0;
        TFileType FileType = TFileType::ftUnknown;
        TDateTime dtAdded = 0;
        std::string Name;
        bool Used = false;  // claimed by an inode (dropped when the pass ends)
    };
    // Sorted by ID, one per ID (the walk appends and orders them once
    // before they are attached).
    using TDirEntries = std::vector<TDirEntry>;
    struct TFileExtent {
        std::int64_t ID = 0;
        std::vector<std::int64_t> Blocks;
    };
    using TFileExtents = std::vector<TFileExtent>;  // sorted by ID, as the directory records
    // What one walk of a tree gathers. A file's JournalPosition holds the
    // inode's private (data-stream) identifier, which its extents carry.
    struct TGathered {
        TFileArray Files;
        TDirEntries DirEntries;
        TFileExtents Extents;
    };
    static void InsertDirEntry(TDirEntries& AEntries, const TDirEntry& AEntry);
    static void InsertFileExtent(TFileExtents& AExtents, std::int64_t AID, std::int64_t ABlock);
    // Walks the tree from ABlock: records of leaves into AGathered.
    // AMap resolves a virtual tree's children (empty: leaves only).
    static void WalkFileSystemTree(TWalk& AWalk, const TMap& AMap, std::int64_t AMaxTransaction, TGathered& AGathered,
                                   TBtreeInfo AInfo, std::int32_t ALevelBound, bool ARootOnly, bool AHashedNames,
                                   std::int64_t ABlock);
    static void ReadLeafRecords(TWalk& AWalk, const TBytes& buf, const TNode& ANode, std::int64_t ABlock,
                                TGathered& AGathered, bool ARootOnly, bool AHashedNames);
    // Accepts a directory or regular file inode into AFile.
    static bool ReadInode(const TBytes& buf, bool ARootOnly, std::int64_t AValue, std::int64_t ALength, TFile& AFile);
    static bool ReadDirEntry(const TBytes& buf, const TNodeEntry& AEntry, bool AHashedNames, TDirEntry& AResult);
    static void AttachDirEntries(const TWalk& AWalk, TGathered& AGathered);
    static void AttachFileExtents(const TWalk& AWalk, TGathered& AGathered, bool AOnlyIfEmpty);
    // Drive-wide numbers for the files of volume AVolume; the root's times
    // go to ARootTimes (the volume folder's), the root itself is dropped.
    static void FixFileIDs(TWalk& AWalk, std::size_t AVolume, TFileArray& AFiles, TTimeStamp* ARootTimes);

    // The full analysis's volumes (e_uAPFS_PartRec.cpp): volume AVolume of
    // the walk's drive walked into the file model as the analysis does
    // (AnalyseVolume). AAgain: the volume was walked from an older
    // superblock copy; its folder stays, and an entry already there for a
    // walked file is completed and made live instead of a second one.
    static void PartRecWalkVolume(TWalk& AWalk, std::size_t AVolume, bool AAgain = false);

    void AnalyseSystem(std::int32_t ADriveNumber);
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
    // The deleted-file scan after the walk (the analysis's progress 0.6 to
    // 1, the listing's own pass). Built by the scan's module.
    void AnalyseDeletedFiles(TWalk& AWalk);
    void ListDeletedFiles(TWalk& AWalk, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);

    // ---- File data ----
    struct TExtent {
        std::int64_t FileOffset = 0;
        std::int64_t Block = 0;  // 0: a hole
        std::int64_t Count = 0;
    };
    using TExtents = std::vector<TExtent>;  // by FileOffset, holes filled
    // What one reader of a file keeps between reads (its read context).
    struct TLastDataExtents {
        const TDriveInfo* DriveInfo = nullptr;
        std::int64_t FileID = -1;
        TExtents Extents;
    };
    static void ReadExtentsFromBlock(const TDriveInfo* ADriveInfo, TExtents& AExtents, std::int64_t AObjectID,
                                     std::int64_t ABlock);
    static void ReadFileExtents(const TDriveInfo* ADriveInfo, const std::vector<std::int64_t>& ABlocks,
                                TExtents& AExtents, std::int64_t AObjectID);
    static void InsertExtent(TExtents& AExtents, const TExtent& AExtent);
    // The extents of a found file (holes filled).
    static void LoadFileExtents(const TDriveInfo* ADriveInfo, const TFile& AFile, TExtents& AExtents);
    static bool FileBlockToPhysicalBlock(const TExtents& AExtents, std::int64_t AFileBlock, std::int64_t& APhysical);
    static void GetFileData(const TDriveInfo* ADriveInfo, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                            std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext);
    static void GetFileFragments(const TDriveInfo* ADriveInfo, const TFile& AFile, TFileFragments& AResult);
    static std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile);

private:
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch);
    static void ReadVolumes(TDriveInfo& d, const TContainerSuperblock& ASuperblock);
    static void WalkObjectMap(TWalk& AWalk, const TDriveInfo* ADriveInfo, std::int32_t ALevelBound, TMap& AMap,
                              TBtreeInfo& AInfo, std::int64_t ABlock);
    static void WalkIndexNode(TWalk& AWalk, const TMap& AMap, std::int64_t AMaxTransaction, TGathered& AGathered,
                              const TBtreeInfo& AInfo, bool ARootOnly, bool AHashedNames, const TBytes& buf,
                              const TNode& ANode);
    static TFile VolumeFolder(TWalk& AWalk, std::size_t AVolume);
    void AnalyseVolumes(TWalk& AWalk);
    void AnalyseVolume(TWalk& AWalk, std::size_t AVolume);
    void ListVolumes(TWalk& AWalk, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
    void ListVolume(TWalk& AWalk, std::size_t AVolume, TFileArray& AResult, bool ARootDirOnly,
                    const TOnFilesGotten& OnFilesGotten);
    // The scan of GetDriveInfoVolume: the first sector and block size of the
    // container whose volume superblock lies at ASuperBlockSector.
    static bool FindContainerStart(const TDriveInfo* AParentDrive, std::int64_t ASuperBlockSector,
                                   std::uint32_t& ABlockSize, std::int64_t& AFirstSector);
    static void WalkVolume(TWalk& AWalk, std::size_t AVolume, bool ARootOnly, TFile& AVolumeFolder, TFileArray& AFiles);
};

extern TAPFS* APFS;
