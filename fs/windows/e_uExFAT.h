// The exFAT analyser: recognises an exFAT boot sector, fills the drive
// record from it, reads the allocation table through a small cached window,
// walks the folders breadth-first (live and deleted entry sets), reads file
// data and sector runs back, and takes part in the full-analysis scan
// (binding found boot sectors, reading directory clusters where the scan
// meets them, learning the geometry of a volume whose boot region is gone).
//
// Split by concern: e_uExFAT.cpp (boot sector, table window, data, runs,
// size on disk), e_uExFAT_Dir.cpp (entry sets and the walk),
// e_uExFAT_PartRec.cpp (the full-analysis steps), e_uExFAT_Files.cpp (the
// operations that name drives by number and the dispatch entries). Sector
// numbers kept in exFATInfo are relative to the drive's FirstSector, in the
// drive's own sectors; every read goes through ReadSectors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"
#include "e_uFAT.h"

using TExFATByteArray = std::vector<std::uint8_t>;

// An entry set being gathered: its record, the name units met so far and
// whether the set still takes Stream Extension and File Name entries.
struct TExFATPendingSet {
    TFileInfo Info;
    std::u16string Name;
};

// What ParseEntry carries from one entry to the next inside a directory.
// Where a read of a fragmented file stood in its chain (kept in the
// reader's TFileReadContext), so that a file read piece after piece is not
// walked from its start each time.
struct TExFATReadPosition {
    const TDriveInfo* Drive = nullptr;
    std::int64_t DriveFirstSector = -1;
    std::int64_t FirstCluster = -1, Size = -1;
    std::int64_t Index = -1;  // the cluster's index in the file
    std::uint32_t Cluster = 0;
    std::shared_ptr<TFATVisited> Visited;  // a fragmented file's clusters before Cluster
};

struct TFileReadContext;

struct TExFATEntryState {
    std::vector<TExFATPendingSet> Pending;
    std::int32_t NameLeft = 0;
    // The last pending set was opened by the latest File entry; a File entry
    // that opens no set (secondary count 0) closes it.
    bool SetOpen = false;
};

class TexFAT {
public:
    // ---- Boot sector (pure) ----
    // buf[AStart..] is an exFAT boot sector: EB 76 90, bytes 11..63 zero,
    // 55 AA, a volume length and a table, sector shift 9..12 and clusters
    // of at most 32 MiB.
    static bool IsPartition(const TExFATByteArray& buf, std::int32_t AStart);
    // Reads the boot sector (or the backup 12 sectors later) into the drive
    // record. False when neither describes a usable volume.
    bool GetDriveInfo(PDriveInfo ADriveInfo);

    // ---- Geometry and the allocation table ----
    static std::int64_t ClusterBytes(const TDriveInfo* ADriveInfo);
    // The highest cluster number of the heap (clusters 2 .. this exist);
    // 0 when the drive has no geometry.
    static std::uint32_t LastClusterNumber(const TDriveInfo* ADriveInfo);
    static bool IsDataCluster(const TDriveInfo* ADriveInfo, std::int64_t AClusterNumber);
    // Table value tests: bad is 0xFFFFFFF7, end of chain above it.
    bool IsClusterBad(PDriveInfo ADriveInfo, std::uint32_t AClusterNumber);
    bool IsClusterEOF(PDriveInfo ADriveInfo, std::uint32_t AClusterNumber);
    // Successor of n: its table entry, n + 1 when the entry is 0 (no chain
    // recorded) or the drive has no table; 0 for bad, end of chain, an
    // unreadable table or a successor outside the heap.
    std::uint32_t GetNextCluster(const TDriveInfo* ADriveInfo, std::uint32_t n);
    // The table entry of n through the window; false when it cannot be read.
    bool GetTableEntry(const TDriveInfo* ADriveInfo, std::uint32_t n, std::uint32_t& AValue);
    // How many table reads the window made (tests).
    std::uint64_t WindowLoads() const { return FWindowLoads; }

    // ---- File data ----
    // AContext (may be null) carries the position in the chain from one
    // piece of a read to the next.
    void GetFileData(PDriveInfo ADriveInfo, TExFATByteArray& AResult, const TFile& AFile, std::int64_t AStart,
                     std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext = nullptr);
    void GetFileFragments(TFile& AFile, TFileFragments& AResult);
    void GetFileFragments(PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult);
    std::int64_t GetSizeOnDisk(const TFile& AFile) const;
    static std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile);

    // ---- Directory entries (pure decoders) ----
    // Takes the entry at AOffset into AState; true when its type is one of
    // File, Stream Extension or File Name. AllZero: the 32 bytes are zero.
    static bool ParseEntry(const std::uint8_t* buf, std::size_t ALength, std::size_t AOffset, bool DirDeleted,
                           bool& AllZero, TExFATEntryState& AState);
    static TDateTime ExFATTimeToDateTime(std::uint32_t AStamp, std::uint8_t ATenMs, std::uint8_t AZone);
    // Root: a label entry, then bitmap and up-case entries. Otherwise a File,
    // a Stream Extension and a File Name entry.
    static bool IsDirectoryStart(const std::uint8_t* buf, std::size_t ALength, std::size_t AOffset, bool ARoot);
    // The volume label of a root directory's first entry (at most fifteen
    // units); empty when the first entry is no label.
    static std::string LabelOf(const std::uint8_t* buf, std::size_t ALength);

    // ---- Walk ----
    void DoBeforeAnalyse();
    void DoAfterAnalyse();
    void AnalyseSystem(std::int32_t ADriveNumber);
    // The walk of AnalyseSystem over a drive record, handing each entry set
    // to AOnEntry (record, parent) instead of the file model.
    void AnalyseDrive(PDriveInfo ADriveInfo, std::int32_t ADriveNumber,
                      const std::function<void(const TFileInfo&, std::int64_t)>& AOnEntry);
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                  const TOnFilesGotten& OnFilesGotten);

    // ---- Steps of the full-analysis scan (e_uExFAT_PartRec.cpp) ----
    void PartRecAnalyseForNewDrive(const TExFATByteArray& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                                   std::int64_t ASectorNumber);
    void PartRecAnalyseSector(const TExFATByteArray& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                              std::int64_t ASectorNumber);
    // A sub-drive bound to its volume from the boot sector: its tree, as
    // the fast analysis reads it.
    void PartRecVolumeBound(std::int32_t ADriveNumber);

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

    struct TWaitingCluster {
        std::uint32_t Cluster = 0;
        bool Fragmented = false;
        bool Deleted = false;
        std::uint64_t Length = 0;  // the folder's data length; 0 = not known
    };
    using TWaitingClusters = std::vector<TWaitingCluster>;

    struct TLastFATTable {
        // The drive the window belongs to: its record, and what says which
        // volume it is (a record may be reused for another drive later).
        const TDriveInfo* Drive = nullptr;
        std::string DriveName;
        std::int64_t DriveFirstSector = -1;
        std::uint32_t FATFirstSector = 0;
        std::int32_t BytesPerSector = 0;
        std::uint32_t StartingCluster = 0;
        std::vector<std::uint32_t> Data;
    };

    bool ReadBootSector(PDriveInfo ADriveInfo, std::int64_t ASector512);
    void ReadVolumeLabel(PDriveInfo ADriveInfo);
    std::int64_t GetFreeSpace(PDriveInfo ADriveInfo, std::uint8_t APercentInUse);
    // Loads the window for entry n (under FWindowLock); false when it does
    // not hold n afterwards.
    bool LoadFATWindow(const TDriveInfo* ADriveInfo, std::uint32_t n);
    bool ReadClusters(const TDriveInfo* ADriveInfo, std::int64_t AClusterNumber, std::int64_t ACount,
                      std::uint8_t* ABuffer, std::int32_t IncDataSector = 0) const;
    // The cluster after c in a file: its chain, or the next one when the
    // file's clusters are contiguous. AVisited (may be null) holds the
    // chain's clusters met so far and takes c: a chain that comes back to
    // one of them loops, and the file ends before it (0).
    std::uint32_t NextFileCluster(const TDriveInfo* ADriveInfo, const TFileInfo& AInfo, std::uint32_t c,
                                  TFATVisited* AVisited);

    void FlushEntrySet(TWalk& AWalk, TExFATPendingSet& ASet, std::int64_t AParent);
    void AnalyseDirectoryClusters(TWalk& AWalk, const std::uint8_t* buf, std::size_t ALength, std::size_t AOffset,
                                  std::int64_t ASector, std::uint32_t AFirstCluster, bool DirDeleted,
                                  bool DirFragmented, std::uint64_t ADataLength);
    void AnalyseRootCluster(TWalk& AWalk);
    void AnalyseWaitingClusters(TWalk& AWalk, bool AReportProgress);
    void AddWaitingCluster(const TWaitingCluster& AWaiting);
    void MarkClusterAnalysed(std::uint32_t c);
    bool IsStopped(const TWalk& AWalk) const;

    TWalk PartRecWalk(PDriveInfo ADriveInfo, std::int32_t ADriveNumber);
    bool InferClusterSize(TWalk& AWalk, const std::uint8_t* ADirectory, std::size_t ALength, std::int64_t s,
                          bool ARoot);
    void ReanalyseWaitingSectors(std::int32_t ADriveNumber);
    // A directory sector met before the cluster size is known.
    static void AddWaitingSector(TexFATInfo& AInfo, std::int64_t s);
    // The root cluster of a root found by its entries, once the cluster
    // size is known: the clusters after the up-case table.
    static void ResolveFoundRoot(TDriveInfo& ADriveInfo);

    // The cached window on the first allocation table: a copy of table
    // sectors shared by readers on any thread, read and replaced only under
    // the lock (entries are copied out before it is released).
    std::mutex FWindowLock;
    TLastFATTable FLastFATTable;
    std::uint64_t FWindowLoads = 0;

    // The walk's lists (user-interface thread only): directories already
    // read, and the queue consumed from FWaitingHead on.
    std::vector<std::uint32_t> FAnalysedClusters;
    TWaitingClusters FWaitingClusters;
    std::size_t FWaitingHead = 0;
    std::unordered_set<std::uint32_t> FAnalysedSet;
    std::unordered_set<std::uint32_t> FWaitingSet;
};

// The program-wide instance (tests make their own).
extern TexFAT* exFAT;

