// The APFS scans that work below the tree walk: placing a container whose
// superblocks are gone from the physical objects it leaves on the disk,
// the per-sector tests of the full analysis, the limits of the
// deleted-file scan, and the compact records that wait for a volume.
//
// Everything here takes bytes and numbers and reads no disk, so that it is
// tested and fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uFileInfo.h"

// A physical object met on the disk: its absolute sector and its own block
// number (a physical object's identifier is its block address).
struct TAPFSPhysicalBlockAddress {
    std::int64_t Sector = 0;
    std::int64_t Block = 0;
};
using TAPFSPhysicalBlockAddresses = std::vector<TAPFSPhysicalBlockAddress>;

// A container start and block size that neighbouring physical objects
// agree on, with the number of pairs that agree.
struct TAPFSCoincidence {
    std::int64_t FirstSector = 0;
    std::uint32_t BlockSize = 0;
    std::int32_t Count = 0;
};
using TAPFSCoincidences = std::vector<TAPFSCoincidence>;

// A place already bound (first sector, block size): never inferred again.
struct TAPFSPlace {
    std::int64_t FirstSector = 0;
    std::uint32_t BlockSize = 0;
};
using TAPFSPlaces = std::vector<TAPFSPlace>;

// The drive a placement must lie in: absolute first sector, sector count
// and sector size of the scanned drive.
struct TAPFSScanDrive {
    std::int64_t FirstSector = 0;
    std::int64_t SectorsCount = 0;
    std::int32_t BytesPerSector = 512;
};

// The place two neighbouring objects (in the order met) imply: sectors per
// block from the distances of their sectors and blocks, the block size in
// bytes (a positive multiple of 4096 that fits 32 bits) and the first
// sector of the container. False for a pair that implies nothing: equal
// blocks, blocks that fall while the sectors rise, a size that is not a
// multiple of 4096, or a start before the drive's first sector or at or
// past its end (a block number too large for the sector it lies at).
bool APFSPairPlace(const TAPFSPhysicalBlockAddress& APrevious, const TAPFSPhysicalBlockAddress& ACurrent,
                   const TAPFSScanDrive& ADrive, TAPFSPlace& AResult);

// The coincidence search, kept as the objects come: each new object adds
// the one pair it makes with the previous one, so the work per object is
// constant however many were met. It answers as a search recounting every
// neighbour pair of the whole list at every object would: a place is found
// when the pairs agreeing on it reach the required count, unless it is one
// of the exclusions. What it keeps is the previous object and one count per
// place (16 bytes each); the list of objects itself is not needed.
class TAPFSCoincidenceSearch {
public:
    explicit TAPFSCoincidenceSearch(std::int32_t ARequiredCount = 4);

    // Forgets every object and count.
    void Clear();
    // The object at ASector (absolute) with its own block number ABlock.
    // True with the place (and its count) when this object's pair makes a
    // place that is not excluded reach the required count.
    bool Add(const TAPFSPhysicalBlockAddress& AAddress, const TAPFSScanDrive& ADrive, const TAPFSPlaces& AExclusions,
             TAPFSCoincidence& AResult);

    std::int64_t ObjectCount() const { return FObjects; }
    std::size_t PlaceCount() const { return FUsed; }
    // Bytes the search holds.
    std::size_t MemoryBytes() const { return FSlots.size() * sizeof(TAPFSCoincidence); }
    // The most places held at once; past it the places met by one pair only
    // are forgotten (a hostile disk of random objects cannot grow the table
    // without bound; a real container's pairs agree and stay).
    static constexpr std::size_t MaxPlaces = std::size_t(1) << 22;

private:
    TAPFSCoincidence* Find(const TAPFSPlace& APlace, bool AInsert);
    void Grow(std::size_t ASlots);
    void ForgetSingles();

    std::int32_t FRequired;
    bool FHasLast = false;
    TAPFSPhysicalBlockAddress FLast;
    std::int64_t FObjects = 0;
    // Open addressing on the place; BlockSize 0 marks a free slot.
    std::vector<TAPFSCoincidence> FSlots;
    std::size_t FUsed = 0;
};

// ---- Per-sector tests of the full analysis (bytes at AOffset of ABuf) ----

// A physical object the placement can use: a node of an object-map or
// extent-reference tree (a root with a plausible node size, or a leaf with
// a plausible table), or an empty object map. Its object identifier (its
// own block number) in AObjectID. The object is taken as 4096 bytes.
bool APFSIsPhysicalNode(const std::uint8_t* ABuf, std::size_t ASize, std::size_t AOffset, std::int64_t& AObjectID);

// A non-root leaf of a file-system tree (object type 3, subtype 14, level 0)
// whose block of ABlockSize bytes lies in the buffer; the byte range of its
// key area start and value area end (relative to the buffer) in the outs.
bool APFSIsFileSystemLeaf(const std::uint8_t* ABuf, std::size_t ASize, std::size_t AOffset, std::uint32_t ABlockSize,
                          std::size_t& AKeyAreaStart, std::size_t& AValueAreaEnd);

// The block size the full analysis steps by after a match: the current
// volume's when it is a non-zero multiple of 4096, else 4096.
std::uint32_t APFSScanBlockSize(std::uint32_t ACurrentBlockSize);
// Sectors to move on by after a match at sectors of ABytesPerSector (at
// least 1).
std::int64_t APFSScanStepSectors(std::uint32_t ABlockSize, std::int32_t ABytesPerSector);
// The unbound list is handed to the current volume at every multiple of
// this many sectors.
constexpr std::int64_t APFSUnboundFlushSectors = 2097152;

// ---- The deleted-file scan's limits ----

struct TAPFSDeletedScanLimits {
    // Blocks before a volume's smallest walked block where the scan starts.
    std::int64_t StartBackBlocks = 2048;
    // Unproductive blocks in a row past which the scan gives up.
    std::int64_t GiveUpRun = 8192;
};
constexpr TAPFSDeletedScanLimits APFSAnalysisScanLimits{2048, 8192};
constexpr TAPFSDeletedScanLimits APFSListingScanLimits{1024, 2048};

// The first block of a volume's deleted-file scan (never below 0).
std::int64_t APFSDeletedScanStartBlock(std::int64_t ASmallestVisitedBlock, const TAPFSDeletedScanLimits& ALimits);

// The run of unproductive blocks: Unproductive() is true once the run is
// past the limit (the scan ends); a productive block restarts it.
struct TAPFSUnproductiveRun {
    std::int64_t Run = 0;
    std::int64_t Longest = 0;
    bool Unproductive(const TAPFSDeletedScanLimits& ALimits)
    {
        ++Run;
        if (Run > Longest) Longest = Run;
        return Run > ALimits.GiveUpRun;
    }
    void Productive() { Run = 0; }
};
// The analysis's progress in the scan of volume AVolume of AVolumes: it
// follows the longest unproductive run, so it reaches the volume's share
// when the scan is about to give up.
double APFSDeletedScanProgress(std::int32_t AVolume, std::int32_t AVolumes, std::int64_t ALongestRun,
                               const TAPFSDeletedScanLimits& ALimits = APFSAnalysisScanLimits);

// ---- What waits for a volume ----

// A file of a tree leaf found before its volume is known: only what filing
// it needs (the found-file record is made when it is filed). Its leaf
// sectors are absolute sectors of the scanned drive.
struct TAPFSPendingFile {
    std::int64_t ObjectID = 0;
    std::int64_t ParentID = 0;
    std::int64_t Size = 0;
    double Created = 0, Modified = 0, Accessed = 0;
    std::string Name;
    bool Folder = false;
    std::vector<std::int64_t> LeafSectors;
};
using TAPFSPendingFiles = std::vector<TAPFSPendingFile>;

// A leaf's file (object identifier in FirstCluster, raw parent in
// ParentCluster, leaf sectors in FirstClusters) as it waits, and back.
TAPFSPendingFile APFSPendingFileOf(const TFile& AFile);
TFile APFSFileOfPending(const TAPFSPendingFile& APending);

// ---- Extent lists met after their file ----

// Where the full analysis's late extent lists go: the found files of one
// drive without leaves, by first cluster, from the end of the file list
// back to the first file of another drive (the newest first). Built once
// at the end of the scan, so that each list finds its file in constant
// time instead of a walk over the whole file list (a container of many
// files leaves as many lists, and the end of the scan looked hung).
class TAPFSLateExtentTargets {
public:
    TAPFSLateExtentTargets(const TFileArray& AFiles, std::int32_t ADisk);
    // The index of the newest file numbered ANumber still without leaves,
    // which then counts as given them; -1 when there is none.
    std::int64_t Take(std::int64_t ANumber);

private:
    struct TTarget {
        std::int64_t Number = 0;
        std::size_t Index = 0;
    };
    std::vector<TTarget> FTargets;  // by number, then newest first
};
