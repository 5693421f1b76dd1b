// The XFS analyser: recognition and drive facts, the block and inode
// mappings, inode cores and forks, directories of every form (with the
// deleted names their free space still holds), the walk of a volume, the
// log scan, and file data read back through the extent map.
//
// Everything read from the volume is checked before use. The walk keeps its
// visited sets in a TWalk of its own (one per analysis or listing), and a
// reader of a file keeps its extent map in its read context: the
// program-wide instance holds no per-read state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

class TXFS {
public:
    enum class TFileType : std::uint8_t {
        ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile, ftSymbolicLink, ftSocket
    };
    enum TInodeFormat : std::uint8_t {
        XFS_DINODE_FMT_DEV, XFS_DINODE_FMT_LOCAL, XFS_DINODE_FMT_EXTENTS, XFS_DINODE_FMT_BTREE,
        XFS_DINODE_FMT_UUID, XFS_DINODE_FMT_RMAP
    };
    struct TInodeCore {
        std::int64_t SectorNumber = 0;
        std::uint8_t Version = 0;
        std::int64_t InodeNumber = 0;
        TFileType FileType = TFileType::ftUnknown;
        std::int64_t Size = 0;
        TDateTime dtCreated = 0, dtModified = 0, dtAccessed = 0;
        std::uint8_t DataForkFormat = 0;
        std::int64_t DataForkCount = 0;
        std::uint32_t DataExtentCount = 0;
        // The data fork: its offset from the core's start and its length
        // (the attribute fork's offset when there is one, else the inode's end).
        std::int32_t ForkOffset = 0, ForkSize = 0;
        bool BigTime = false;
        // Its data lies on the realtime device, which is no part of the volume.
        bool Realtime = false;
    };
    using TInodeCores = std::vector<TInodeCore>;
    struct TFileEntry {
        std::int64_t Inode = 0;
        TFileType FileType = TFileType::ftUnknown;
        bool Deleted = false;
        std::string FileName;
        // The full analysis has handed it to the file model (or found it there).
        bool Added = false;
    };
    using TFileEntries = std::vector<TFileEntry>;
    struct TDirectoryEntry {
        std::int64_t SectorNumber = 0;
        std::int64_t Inode = 0;
        TFileEntries FileEntries;
        // The full analysis: the sub-drive whose facts parsed it, -1 while
        // no found volume holds its sector.
        std::int32_t Drive = -1;
        // Its entries' kinds come from type bytes (else from their names).
        bool Typed = false;
    };
    using TDirectoryEntries = std::vector<TDirectoryEntry>;
    // One extent: its place in the file (Offset, in blocks), its first
    // volume block and length; an unwritten extent reads as zeros.
    struct TExtent {
        std::int64_t Offset = 0;
        std::int64_t Block = 0;
        std::uint32_t Count = 0;
        bool Unwritten = false;
    };
    using TExtents = std::vector<TExtent>;
    // What one reader of a file keeps between reads (in its read context).
    struct TLastDataExtents {
        const TDriveInfo* DriveInfo = nullptr;
        std::int64_t Inode = -1;
        TExtents Extents;
    };
    // The visited sets of one walk (analysis, listing or log scan).
    struct TWalk {
        const TDriveInfo* Drive = nullptr;
        std::int32_t DriveNumber = -1;
        std::set<std::int64_t> AnalysedBlocks;
        std::set<std::int64_t> AnalysedInodes;
        std::int64_t AnalysedInodeCount = 0;
        // The last inode chunk read (a walk reads neighbouring inodes).
        std::int64_t ChunkSector = -1;
        std::vector<std::uint8_t> Chunk;
    };

    // ---- Superblock, recognition, placement ----
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    // The superblock's own sector size (bytes at 102), 0 when not a power of two.
    static std::int32_t XFSSectorSize(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Places a superblock read at ASuperBlockSector of the parent (its unit):
    // a copy's AGF gives its group, and the volume starts that many groups
    // earlier. AReadAGF reads ABytes bytes at a parent sector.
    static void GetFirstSectorFromSuperBlock(const TDriveInfo* AParentDrive, TDriveInfo* ADriveInfo,
                                             std::int64_t ASuperBlockSector, bool& ASuperBlockCopy);
    static bool PlaceFromAGF(TDriveInfo& ADriveInfo, std::int64_t ASuperBlockSector, std::int32_t AParentBPS,
                             std::int32_t AXFSSectorSize,
                             const std::function<std::vector<std::uint8_t>(std::int64_t ASector, std::int64_t ABytes)>& AReadAt,
                             bool& ASuperBlockCopy);
    static bool BlockNumberToSectorNumber(const TDriveInfo* ADriveInfo, std::int64_t ABlock, std::int64_t& ASectorNumber);
    static bool InodeNumberToSectorNumber(const TDriveInfo* ADriveInfo, std::int64_t AInode, std::uint32_t& AGroup,
                                          std::int64_t& ARelativeInode, std::int64_t& ASectorNumber,
                                          std::int32_t& ASectorCount, std::int32_t& AOffset);

    // ---- Inodes and forks ----
    static bool ParseInodeCore(const std::vector<std::uint8_t>& buf, std::int32_t& AOffset, bool ALittleEndian,
                               TInodeCore& ACore, std::int32_t AInodeSize);
    static void ParseExtentList(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, TExtents& AExtents,
                                std::int64_t ACount, bool ALittleEndian = false);
    // The extents of a regular file, in file order.
    static bool ReadDataExtents(const TDriveInfo* ADriveInfo, std::int64_t AInode, TExtents& AExtents,
                                TInodeCore* ACore = nullptr);
    // The leaf extents of a B-tree fork whose root is at buf[AOffset..+ASize].
    static void ReadDataBTreeRoot(const TDriveInfo* ADriveInfo, const std::vector<std::uint8_t>& buf,
                                 std::int64_t AOffset, std::int64_t ASize, bool ALittleEndian, TExtents& AExtents,
                                 std::set<std::int64_t>& AVisited);

    // ---- Directories ----
    static void ParseShortFormDirectory(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t AEnd,
                                        bool AHasFileType, TFileEntries& AEntries, bool ALittleEndian = false);
    // 0 none, 1 single-block directory, 2 data block.
    static int GetDirectoryBlockKind(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int32_t& AHeaderSize);
    // Live and deleted entries of one directory block; ADotInode gets "."'s inode.
    static void ParseDirectoryBlock(const TDriveInfo* ADriveInfo, const std::vector<std::uint8_t>& buf,
                                    TFileEntries& AEntries, std::int64_t& ADotInode);
    // A directory's entries from its inode (already read into ACore at buf[AOffset]).
    static void ReadDirectory(TWalk& AWalk, const std::vector<std::uint8_t>& buf, std::int64_t ACoreOffset,
                              const TInodeCore& ACore, TFileEntries& AEntries, bool ALittleEndian = false);
    static void ReadDirectoryExtents(TWalk& AWalk, const TExtents& AExtents, TFileEntries& AEntries);
    static bool ReadInode(TWalk& AWalk, std::int64_t AInode, TInodeCore& ACore, bool AReadDirectory,
                          bool& AAlreadyAnalysed, bool AFromScan, TFileEntries& AEntries);

    // ---- Walk, listing, data ----
    void AnalyseSystem(std::int32_t ADriveNumber);
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
    static void GetFileData(const TDriveInfo* ADriveInfo, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                            std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext);
    static void GetFileFragments(const TDriveInfo* ADriveInfo, const TFile& AFile, TFileFragments& AResult);
    static std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile);

    // Where an entry goes: the found-file model or a listing.
    struct TSink {
        std::function<bool(const TFileInfo&, std::int64_t)> IsAdded;
        std::function<void(const TFileInfo&, std::int64_t)> Add;
        // Stops a listing's descent.
        std::function<bool()> Stop;
    };
    static void AnalyseFileEntry(TWalk& AWalk, const TFileEntry& AEntry, std::int64_t AParentInode, bool AFromScan,
                               bool AShowProgress, bool ARootDirOnly, const TSink& ASink);

    // ---- Log ----
    static void ScanJournal(TWalk& AWalk, bool AShowProgress, const TSink& ASink);
    // One record at APosition (bytes from the log's start): its data with the
    // saved cycle words put back; APosition moves past it.
    static bool ReadJournalRecord(const TDriveInfo* ADriveInfo, std::vector<std::uint8_t>& ABuffer,
                                  bool& ALittleEndian, std::int64_t& APosition);
    // The directories that one record's items hold.
    static void ParseJournalRecord(TWalk& AWalk, const std::vector<std::uint8_t>& ABuffer, bool ALittleEndian,
                                   TDirectoryEntries& ADirectories);

    // ---- The full analysis (lost-partition scan) ----
    void PartRecDoBeforeAnalyse();
    void PartRecAnalyseSectors(const std::vector<std::uint8_t>& buf, std::int32_t AParentDrive, std::int64_t AFirstSector);
    void PartRecAnalyseForNewDrive(std::int32_t AParentDrive, std::int64_t ASectorNumber);
    void PartRecDoAfterAnalyse(std::int32_t AParentDrive);
    // The live walk of a found volume, into the file model (its log is
    // scanned once the scan has passed its end).
    void PartRecAnalyseSubDrive(std::int32_t ADriveNumber);

    // ---- Structure map ----
    static void FillStructure(const TDriveInfo* ADriveInfo, TStructureMap& AResult);

private:
    // What the full analysis collects from the scanned drive (sectors in
    // 512-byte units from the device's start): directory and regular-file
    // inode cores that start a sector, sorted by inode number; directories
    // from directory blocks and short-form inodes; the sectors where
    // directory blocks start; per found volume, the inodes its walk listed
    // live; and, for the entries not yet added, where each inode is named.
    struct TPartRecInfo {
        std::multimap<std::int64_t, TInodeCore> InodeCores;  // by inode number
        TDirectoryEntries DirectoryEntries;
        std::map<std::tuple<std::int64_t, std::int32_t, std::int64_t>, std::uint32_t> DirectoryAt;
        std::vector<std::int64_t> DirectorySectors;
        std::map<std::int32_t, std::unordered_set<std::int64_t>> LiveInodes;
        // Where the found volumes' walks read directory blocks and inodes:
        // what lies there is theirs already.
        std::unordered_set<std::int64_t> WalkedSectors;
        std::unordered_multimap<std::int64_t, std::pair<std::uint32_t, std::uint32_t>> Named;
    };
    TPartRecInfo FPartRecInfo;
    void PartRecCollectInodeCore(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int32_t AParentDrive,
                                 std::int64_t ASector);
    void PartRecCollectDirectoryBlock(const std::vector<std::uint8_t>& buf, std::int64_t AOffset,
                                      std::int32_t AParentDrive, std::int64_t ASector);
    void PartRecAddInodeCore(const TInodeCore& ACore);
    // The directory's index, -1 when it was dropped (no entries, list full).
    std::int64_t PartRecMergeDirectoryEntry(TDirectoryEntry&& ADirectory);
    const TInodeCore* PartRecFindInodeCore(std::int32_t ADriveNumber, const TFileEntry& AEntry, bool ATyped,
                                           bool ACheck) const;
    void PartRecAddFile(std::int32_t ADriveNumber, const TInodeCore* ACore, bool ACheck, TFileEntry& AFileEntry,
                        std::int64_t AParentInode);
    void PartRecAddFilesOfInode(std::int32_t ADriveNumber, const TInodeCore& ACore);
    void PartRecAddDirectoryFiles(std::int32_t ADriveNumber, std::uint32_t ADirectory, bool ACheck, bool AOnlyNotAdded);
    void PartRecBindToNewDrive(std::int32_t ADriveNumber);
    void PartRecScanJournals(std::int32_t AParentDrive, bool AAll, std::int64_t ABound);
    void PartRecAddRemaining(std::int32_t AParentDrive);
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch);
};

extern TXFS* XFS;
