// The FAT12, FAT16 and FAT32 analyser: recognises a FAT boot sector, fills
// the drive record from it, loads the first allocation table, walks the
// folders breadth-first (live and deleted entries, long names), reads file
// data back (deleted files continue into free clusters) and repairs the
// first cluster of deleted FAT32 files whose entry lost its high word.
//
// Split by concern: e_uFAT.cpp (boot sector, allocation table, size on
// disk), e_uFAT_Dir.cpp (directory entries and the walk), e_uFAT_Data.cpp
// (file data, fragments, first-cluster repair). Sector numbers kept in
// FATInfo are relative to the drive's FirstSector, in the drive's own
// sectors; every read goes through ReadSectors.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

using TFATByteArray = std::vector<std::uint8_t>;
using TLongWordDynArray = std::vector<std::uint32_t>;

// One long-name piece as met on disk.
struct TLFN {
    std::string Name;
    std::int32_t CheckSum = 0;
};
using TLFNs = std::vector<TLFN>;

// What one 32-byte directory entry holds, as ParseDirectoryEntry decodes it.
struct TFATParsedEntry {
    bool Valid = false;    // neither all zero nor a dot entry, and a short entry has a name
    bool AllZero = false;  // 32 zero bytes: the directory ends
    bool IsLongName = false;
    bool Decoded = false;        // a short entry of the mode asked for: AInfo was filled
    bool MarkedDeleted = false;  // its first byte is 0xE5 or 0
    TLFN Piece;            // a long-name piece (IsLongName)
    std::uint8_t ShortNameCheckSum = 0;  // of the 11 name bytes of a short entry
};

// Where a read of a file's data stopped in its chain, so that a file read
// piece after piece is not walked from its first cluster each time. It
// belongs to one read (the caller's TFileReadContext), never to the
// analyser: two readers of one file each keep their own.
// Free clusters of a loaded table in order, so that a deleted file reading
// on through a full volume finds its next free cluster without scanning
// the table again for every cluster. Built on first need, for one table.
struct TFATFreeIndex {
    const std::uint32_t* Table = nullptr;
    std::size_t TableSize = 0;
    bool Built = false;
    std::vector<std::uint32_t> Free;  // free clusters inside the table, ascending
};

// The clusters a read has taken, as runs [first, last]: a chain that comes
// back to one of them loops, and the read ends there.
struct TFATVisited {
    std::map<std::uint32_t, std::uint32_t> Runs;  // first cluster -> last cluster
    std::uint32_t LastFirst = 0;                  // the run the last cluster went to
    bool Contains(std::uint32_t AC) const;
    void Add(std::uint32_t AC);
};

struct TFATReadPosition {
    const TDriveInfo* Drive = nullptr;
    const std::uint32_t* Table = nullptr;
    std::size_t TableSize = 0;
    std::int64_t FirstCluster = -1, Size = -1;
    bool Analysing = false, Recovering = false;
    std::int64_t Index = 0, Offset = 0;  // the cluster's number in the file (from 1), its file offset
    std::uint32_t Cluster = 0;
    std::shared_ptr<TFATVisited> Visited;  // the clusters before Cluster
    std::shared_ptr<TFATFreeIndex> FreeIndex;
};

struct TFileReadContext;

class TFAT {
public:
    // Chooser of a deleted FAT32 file's first cluster among its candidates,
    // set by the main window and read by the saving code.
    std::function<std::int32_t(TFile& AFile, bool DontShowSensitive, bool CanChangePreview)>
        OnShowChangeFirstClusterForm;

    // ---- Boot sector and allocation table ----
    // buf[AStart..] looks like a FAT boot sector: 55 AA, bytes per sector a
    // non-zero multiple of 512, sectors per cluster 1 or even.
    static bool IsPartition(const TFATByteArray& buf, std::int32_t AStart);
    static TFileSystem GetFileSystem(const TFATByteArray& buf, std::int32_t AStart);
    // Reads the boot sector (or the FAT32 backup 6 sectors later) into the
    // drive record; with AFillTable also loads the first table. False when
    // the boot sector does not describe a usable volume.
    bool GetDriveInfo(PDriveInfo ADriveInfo, bool AFillTable);
    void FillTable(PDriveInfo ADriveInfo, TLongWordDynArray& AFATTable, std::int32_t AFATNumber);
    // aSize rounded up to whole clusters of the file's drive.
    std::int64_t GetSizeOnDisk(const TFile& AFile) const;
    static std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile);
    static bool IsClusterBad(const TDriveInfo* ADriveInfo, std::uint32_t AClusterNumber);
    static bool IsClusterEOF(const TDriveInfo* ADriveInfo, std::uint32_t AClusterNumber);

    // Chain successor of n; 0 for free, bad, end of chain, outside the table
    // or a successor outside the data area.
    static std::uint32_t GetNextCluster(const TDriveInfo* ADriveInfo, std::uint32_t n);
    static bool IsClusterFree(const TDriveInfo* ADriveInfo, std::uint32_t n);
    // Clusters of the data area: clusters 2 .. DataClusterCount + 1 exist.
    static std::uint32_t DataClusterCount(const TDriveInfo* ADriveInfo);
    static std::uint32_t LastClusterNumber(const TDriveInfo* ADriveInfo);
    static bool IsDataCluster(const TDriveInfo* ADriveInfo, std::int64_t AClusterNumber);
    static std::int64_t ClusterBytes(const TDriveInfo* ADriveInfo);

    // ---- Directory entries (pure decoders) ----
    // Decodes the entry at AOffset of buf into AInfo (normal mode) or the
    // label text into AInfo.strName (ALabelMode).
    static TFATParsedEntry ParseDirectoryEntry(const TDriveInfo* ADriveInfo, const std::uint8_t* buf,
                                               std::size_t ALength, std::size_t AOffset,
                                               bool ALabelMode, TFileInfo& AInfo);
    // Name bytes as text: OEM code page (CP437), or UTF-8 where the bytes
    // are valid UTF-8 with characters beyond ASCII; a first byte 0xE5 or 0
    // (deleted) gives "?"; trimmed.
    static std::string DecodeShortName(const std::uint8_t* ABytes, std::int32_t ACount);
    // DOS date and time (local) as a date-time; 0 for date 0 or an invalid value.
    static TDateTime FATDateTimeToDateTime(std::uint16_t ADate, std::uint16_t ATime,
                                           std::uint8_t ATenths);
    static bool IsDirectoryStart(const TDriveInfo* ADriveInfo, const std::uint8_t* buf,
                                 std::size_t ALength, std::size_t AOffset, bool ARoot);
    // The checksum that long-name pieces carry for their short entry.
    static std::uint8_t ShortNameCheckSum(const std::uint8_t* AName11);

    // ---- Walk ----
    void AnalyseSystem(std::int32_t ADriveNumber);
    // The walk of AnalyseSystem over a drive record, handing each entry to
    // AOnEntry (entry, parent) instead of the file model.
    void AnalyseDrive(PDriveInfo ADriveInfo, std::int32_t ADriveNumber,
                      const std::function<void(const TFileInfo&, std::int64_t)>& AOnEntry);
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                  const TOnFilesGotten& OnFilesGotten);

    // ---- File data and first-cluster repair ----
    // AFreeIndex, when given, answers the free-cluster search of a deleted
    // file in logarithmic time once a plain scan grows long.
    std::uint32_t GetNextRecoveryCluster(PDriveInfo ADriveInfo, std::uint32_t ClusterNumber,
                                         TFATFreeIndex* AFreeIndex = nullptr);
    // AContext: the reader's own state, kept between the pieces of one
    // read (nullptr: the chain is walked from the first cluster).
    void GetFileData(PDriveInfo ADriveInfo, TFATByteArray& AResult, TFile& AFile, std::int64_t AStart,
                     std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext = nullptr);
    void GetFileFragments(TFile& AFile, TFileFragments& AResult);
    void GetFileFragments(PDriveInfo ADriveInfo, TFile& AFile, TFileFragments& AResult);
    TFATByteArray GetClusterData(PDriveInfo ADriveInfo, std::int64_t AClusterNumber,
                                 std::int64_t ASizeInBytes);
    void ChangeFileFirstCluster(TFileInfo& AFileInfo);
    void ChangeFileFirstCluster(PDriveInfo ADriveInfo, TFileInfo& AFileInfo);

    // ---- Steps of the full-analysis scan (e_uFAT_PartRec.cpp) ----
    // For every position of the scanned drive ADriveNumber (ASectorNumber
    // relative to it): a directory start that lies where a found boot
    // sector's geometry puts a cluster, naming that very cluster, turns the
    // found volume into a sub-drive.
    void PartRecAnalyseForNewDrive(const TFATByteArray& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                                   std::int64_t ASectorNumber);
    // For every position and every open FAT sub-drive (ASectorNumber
    // relative to the sub-drive): a directory cluster starting here is read
    // into it; a sub-drive without a boot sector learns its cluster size
    // from two directories.
    void PartRecAnalyseSector(const TFATByteArray& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                              std::int64_t ASectorNumber);

    // After the scan of ADriveNumber: a found boot sector that no folder
    // claimed becomes a sub-drive when its root folder reads as a folder
    // with at least one entry (a volume whose files all lie in its root has
    // no "." entry to bind it by).
    void PartRecDoAfterAnalyse(std::int32_t ADriveNumber);

private:
    // Where the walk hands its entries; false stops the walk.
    using TEntrySink = std::function<bool(TFileInfo& AInfo, std::int64_t AParent)>;

    struct TWalk {
        PDriveInfo Drive = nullptr;
        std::int32_t DriveNumber = -1;
        bool AddWaiting = true;
        bool Stopped = false;
        TEntrySink Sink;
    };

    bool ReadBootSector(PDriveInfo ADriveInfo, bool AFillTable, std::int64_t ASector512);
    std::int64_t GetFreeSpace(PDriveInfo ADriveInfo);
    void ReadVolumeLabel(PDriveInfo ADriveInfo, const TFATByteArray& ABootSector);
    bool ReadClusters(const TDriveInfo* ADriveInfo, std::int64_t AClusterNumber, std::int64_t ACount,
                      std::uint8_t* ABuffer, std::int32_t IncDataSector = 0) const;

    bool ReadDirectoryEntry(TWalk& AWalk, const std::uint8_t* buf, std::size_t ALength,
                            std::size_t AOffset, bool& AllZero, TLFNs& APieces, TFileInfo& AInfo);
    void AnalyseDirectoryClusters(TWalk& AWalk, std::uint32_t AFirstCluster);
    void AnalyseFixedRoot(TWalk& AWalk);
    void AnalyseRootCluster(TWalk& AWalk);
    void AnalyseWaitingClusters(TWalk& AWalk, bool AReportProgress);
    void AddWaitingCluster(std::uint32_t c);
    void MarkClusterAnalysed(std::uint32_t c);
    bool RepairFolderFirstCluster(PDriveInfo ADriveInfo, TFileInfo& AInfo);
    void ClearClusterLists();
    bool IsStopped(const TWalk& AWalk) const;
    // Full-analysis helpers: directories are read without queueing (the
    // scan visits every sector anyway), entries go to the file model.
    void PartRecReadDirectory(PDriveInfo ADriveInfo, std::int32_t ADriveNumber, std::uint32_t AFirstCluster);
    void PartRecReadRoot(PDriveInfo ADriveInfo, std::int32_t ADriveNumber);
    bool InferClusterSize(const std::uint8_t* ADirectory, std::int64_t s, PDriveInfo ADriveInfo);
    bool RootHoldsEntries(PDriveInfo ADriveInfo);
    void ReanalyseWaitingSectors(PDriveInfo ADriveInfo, std::int32_t ADriveNumber);


    // First clusters of directories already read in this walk, and the queue
    // (consumed from FWaitingHead on); the sets answer membership.
    std::vector<std::uint32_t> FAnalysedClusters;
    std::vector<std::uint32_t> FWaitingClusters;
    std::size_t FWaitingHead = 0;
    std::unordered_set<std::uint32_t> FAnalysedSet;
    std::unordered_set<std::uint32_t> FWaitingSet;
};

// The program-wide instance, made by start-up code (tests make their own).
extern TFAT* FAT;
