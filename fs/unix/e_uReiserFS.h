// The ReiserFS 3 analyser: recognition and placement (e_uReiserFS.cpp), the
// tree walk into found files (e_uReiserFS_Tree.cpp), a found file's data
// (e_uReiserFS_Data.cpp) and the full analysis's scan (e_uReiserFS_PartRec.cpp).
//
// Everything read from the volume is hostile: node heads, item heads and
// directory entries are bounds-checked against their block, a walk keeps a
// visited set and a level bound (a child's level is below its parent's),
// and an internal node's children are its item count + 1 pointers.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

struct TFileReadContext;

class TReiserFS {
public:
    using TBytes = std::vector<std::uint8_t>;

    // ---- On-disk records ----
    struct TKey {
        std::uint32_t ParentID = 0;
        std::uint32_t ObjectID = 0;
        std::uint32_t AType = 0;
        // Where the item's bytes belong in its file, from 1 (0: not said).
        std::uint64_t Offset = 0;
    };
    struct TLeafHeader {
        TKey Key;
        std::uint16_t Count = 0;
        std::uint16_t Length = 0;
        std::uint16_t Offset = 0;
        std::uint16_t Version = 0;
    };
    using TLeafHeaders = std::vector<TLeafHeader>;
    struct TPointer {
        std::uint32_t Block = 0;
        std::uint16_t Size = 0;
    };
    using TPointers = std::vector<TPointer>;
    struct TDirectoryHeader {
        std::uint32_t ParentID = 0;
        std::uint32_t ObjectID = 0;
        std::uint16_t NameOffset = 0;
    };
    using TDirectoryHeaders = std::vector<TDirectoryHeader>;
    struct TAnalysedName {
        std::uint32_t ParentID = 0;
        std::uint32_t ObjectID = 0;
        std::string Name;
    };
    // Names in the order found, with the newest name of each object at hand.
    struct TAnalysedNames {
        std::vector<TAnalysedName> List;
        std::unordered_map<std::uint32_t, std::size_t> Newest;
        void Add(TAnalysedName AName);
        const TAnalysedName* NewestOf(std::uint32_t AObjectID) const;
        void Clear()
        {
            List.clear();
            Newest.clear();
        }
    };
    enum class TItemType { itStatData, itIndirect, itDirect, itDirectory, itOther };

    // A file's data as its leaves give it: data blocks in file order (0 for
    // a hole), then the tail bytes of its direct items.
    struct TLastFileData {
        const TDriveInfo* DriveInfo = nullptr;
        std::int64_t FirstCluster = -1;
        std::vector<std::int64_t> Leaves;  // the FirstClusters the data came from
        std::vector<std::uint32_t> DataBlocks;
        TBytes Tail;
        bool Loaded = false;
    };

    // ---- Superblock, recognition, placement ----
    // A superblock at AStart (its own offset: 64 KiB into the volume).
    static bool IsPartition(const TBytes& buf, std::int32_t AStart);
    // Parses the superblock at AStart of the buffer into the drive record.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const TBytes& buf, std::int32_t AStart);
    // Re-reads it from the drive's own sectors.
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    // ADriveInfo holds a superblock read at ASuperBlockSector (relative to the
    // parent's FirstSector, in the parent's sectors): places the volume's
    // start, through the journal when the superblock is a journal copy.
    // False when the placement falls before the parent's first sector.
    // AEarlierCopy (when given) tells that the walk back met another
    // superblock first: this one is a later copy of a volume found already.
    static bool GetFirstSectorFromSuperBlock(const TDriveInfo* AParentDrive, PDriveInfo ADriveInfo,
                                             std::int64_t ASuperBlockSector, bool* AEarlierCopy = nullptr);
    // The absolute sector lies in the journal area of ADriveInfo's volume.
    static bool IsSuperBlockCopy(const TDriveInfo* ADriveInfo, std::int64_t ASuperBlockSector);

    // ---- Nodes and items (bounded parsers, shared by walk, data and scan) ----
    // The block head at AOffset: true when it passes the head test (item count
    // non-zero and, with a drive, within the block; free space below the
    // block; bytes 8 to 23 zero).
    static bool ReadNodeHeader(const TDriveInfo* ADriveInfo, const TBytes& buf, std::uint32_t& ACount,
                               std::uint16_t& ALevel, std::size_t AOffset);
    static TPointers ReadPointers(const TBytes& buf, std::uint32_t ACount, std::size_t AOffset);
    static TLeafHeaders ReadLeafHeaders(const TBytes& buf, std::uint32_t ACount, std::size_t AOffset);
    static TItemType ItemType(const TLeafHeader& AHead);
    // The item lies wholly in the buffer (from the node at ANode).
    static bool ItemFits(const TBytes& buf, std::size_t ANode, const TLeafHeader& AHead);
    // Stat data into a pending file; false when it says neither file nor folder.
    static bool ReadStatData(const TBytes& buf, std::size_t ANode, const TLeafHeader& AHead, TFileInfo& AFile);
    // The names of a directory item, appended to ANames.
    static void ReadDirectoryItem(const TBytes& buf, std::size_t ANode, const TLeafHeader& AHead,
                                  TAnalysedNames& ANames);
    // Block ABlock of the volume into buf (one block, zeroed first); false for
    // a block past the volume or a failed read (buf then holds zeros).
    static bool ReadBlock(const TDriveInfo* ADriveInfo, std::int64_t ABlock, TBytes& buf, std::int64_t AIncSector = 0);
    static std::int32_t ModeToFileType(std::uint16_t AMode) { return AMode / 4096; }

    // ---- Walk and listing ----
    void AnalyseSystem(std::int32_t ADriveNumber);
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
    // Names a pending file from the newest name of its object (ParentCluster
    // -8 under the root); in deleted mode it is flagged deleted, a folder of
    // size 0 named like a file (an extension of 1 to 4 characters) becomes
    // one, and with a drive a size of 0 comes from the data. False: no name.
    static bool NamePendingFile(const TAnalysedNames& ANames, TFile& AFile, bool ADeleted, const TDriveInfo* ADriveInfo);
    // Tree walk, journal pass and the pending files of drive ADriveNumber into
    // the file model; returns the blocks visited, ascending. AStopped tells a
    // run ended by a cleared Analysing.
    static std::vector<std::uint32_t> AnalyseVolume(std::int32_t ADriveNumber, bool AProgress, bool& AStopped);

    // ---- Data ----
    // AContext (may be null) keeps the file's loaded data between reads.
    void GetFileData(PDriveInfo ADriveInfo, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                     std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext) const;
    void GetFileFragments(PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult) const;
    std::int64_t GetSizeOnDisk(const TFile& AFile) const;
    std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile) const;
    // The data of a file's leaves (fills ACache unless it already holds them).
    static void LoadFileData(const TDriveInfo* ADriveInfo, const TFileInfo& AFile, TLastFileData& ACache);
    // Tail + data blocks when the file's size is 0.
    static void SetSizeFromData(const TDriveInfo* ADriveInfo, TFileInfo& AFile);

    // ---- Full analysis (lost-partition scan) ----
    void PartRecDoBeforeAnalyse();
    void PartRecAnalyseSectors(const TBytes& buf, std::int32_t ADriveNumber, std::int64_t ASectorNumber);
    void PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber);
    void PartRecDoAfterAnalyse(std::int32_t ADriveNumber);

private:
    static bool Parse(TDriveInfo& d, const TBytes& buf, std::int32_t AStart, bool AScratch);
    std::size_t PartRecAnalyseLeafNode(const TBytes& buf, std::size_t AOffset, std::int32_t ADriveNumber,
                                       std::int64_t ASector);
    // Names pending file AIndex and gives its copies (PartRecGivePendingFile);
    // a file given leaves the list. False: unnamed, or stopped midway.
    bool PartRecAddPendingFile(std::int32_t ADriveNumber, std::size_t AIndex);
    bool PartRecGivePendingFile(std::int32_t ADriveNumber, std::size_t AIndex);
    // The node at sector AIndex of the block (a leaf read unless the walk
    // read it); how many sectors the scan moves on.
    std::size_t PartRecAnalyseNode(const TBytes& buf, std::size_t AIndex, std::size_t ABytesPerSector,
                                   std::int32_t ADriveNumber, std::int64_t ASector);
    // Active ReiserFS sub-drives that end before ASector become inactive.
    void PartRecCloseSubdrives(std::int32_t ADriveNumber, std::int64_t ASector);
    // The walked sectors below ASector are dropped.
    void PartRecForgetSectors(std::int64_t ASector);
    static void PartRecAddDataSector(TFileInfo& AInfo, std::int64_t ASector);
    // A scanned drive's sector as a block number of the sub-drive (as it is
    // when the block size is unknown).
    static std::int64_t SectorToBlock(const TDriveInfo* ASubDrive, std::int64_t ASector);
    void PartRecAnalyseDrive(std::int32_t ASubDrive);

    // The scan's state (the full analysis runs on one thread): walked
    // absolute sectors (ascending), loose leaves' pending files, names.
    std::vector<std::int64_t> FAnalysedBlocks;
    TFileArray FAnalysedFiles;
    // Beside each pending file: the ReiserFS sub-drives active where its
    // leaf lies, which take its copies once it is named.
    std::vector<std::vector<std::int32_t>> FPendingDrives;
    TAnalysedNames FAnalysedNames;
};

extern TReiserFS* ReiserFS;
