// The HFS+ and HFSX analyser: the volume header and its copy, the catalog
// B-tree (folder, file and thread records, stale records past a node's live
// ones), the journal area's copies of catalog leaf nodes, and found files'
// data through the eight extents of their catalog record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

struct TFileReadContext;

// A special file of the volume: its catalog node ID and its first block.
struct THFSSystemFileOffset {
    std::int64_t ID = 0;
    std::uint32_t Block = 0;
};
// The volume header and its copy (sectors of the volume) and the special
// files the header names.
struct THFSStructure {
    std::vector<std::int64_t> VolumeHeaders;
    std::vector<THFSSystemFileOffset> SystemFiles;
};

class THFS {
public:
    // A thread record: the entry's CNID, its parent's CNID and its name.
    struct TThreadRecord {
        std::uint32_t ID = 0;
        std::uint32_t ParentID = 0;
        bool Folder = false;
        std::string Name;
    };
    using TThreadRecords = std::vector<TThreadRecord>;

    // The catalog's geometry from its header node.
    struct TCatalogHeader {
        std::uint16_t Depth = 0;
        std::uint32_t Root = 0;
        std::uint16_t NodeSize = 0;
        bool BigKeys = true;
    };
    // A folder or file record as a pass gathers it (a third of a found
    // entry's size: a pass may gather a record per catalog entry and more).
    struct TCatalogRecord {
        std::uint32_t ID = 0;
        std::uint32_t Parent = 0;  // the key's parent CNID
        bool Folder = false;
        bool Stale = false;
        // Read back through the node copy at Position (a journal copy or a
        // node met by the full analysis) rather than through catalog node
        // Position.
        bool ThroughCopy = false;
        std::int64_t Size = 0;  // the data fork's logical size
        std::int64_t Position = 0;
        TDateTime Created = 0, Modified = 0, Accessed = 0;
        std::string Name;
    };
    using TCatalogRecords = std::vector<TCatalogRecord>;
    // What one pass (catalog walk or journal scan) gathered.
    struct TGathered {
        TCatalogRecords Files;
        TThreadRecords Threads;
    };
    // The found entry of a record (drive -1, the key's parent as is).
    static TFile ToFile(const TCatalogRecord& ARecord);
    // The same into AFile, cleared before (TFiles::ClearInfo) for drive -1
    // and since changed only by this.
    static void FillFile(const TCatalogRecord& ARecord, TFile& AFile);

    // A volume header ("H+" or "HX") at AStart + 1024.
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Parses the structure at AStart of the buffer into the drive record.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Re-reads it from the drive's own sectors (the header, else its copy).
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    // Places a volume whose header was parsed from a buffer starting at
    // ASector (the header 1024 bytes further in), or from its copy 1024
    // bytes before the volume's end: true when the catalog's header node
    // reads back at the place found.
    static bool GetDriveFirstSector(PDriveInfo ADriveInfo, std::int64_t ASector);
    // The volume header and its copy, and the first blocks of the extents
    // (3), catalog (4), allocation (6), startup (7) and attributes (8)
    // files and of the journal (17), sorted by block.
    static bool FillStructure(const TDriveInfo* ADriveInfo, THFSStructure& AStructure);
    // Block to sector of the volume; 0 when it does not fit.
    static std::int64_t BlockToSector(const TDriveInfo* ADriveInfo, std::int64_t ABlock);
    // The root folder's name; empty when the catalog does not read.
    static std::string GetVolumeName(const TDriveInfo* ADriveInfo);

    // ---- Catalog B-tree ----
    // ASize bytes of a fork from AStart, as far as its extents reach
    // (IncDataSector is added to every sector read).
    static void ReadForkData(const TDriveInfo* ADriveInfo, const std::vector<THFSFileExtent>& AExtents,
                             std::int32_t IncDataSector, std::vector<std::uint8_t>& AResult, std::int64_t ASize,
                             std::int64_t AStart);
    // The catalog's header record; false when node 0 is no header node or
    // the node size is not 512..32768 in steps of 512.
    static bool ReadCatalogHeader(const TDriveInfo* ADriveInfo, TCatalogHeader& AHeader);
    // Node size and key form of the catalog (8192 and big keys when its
    // header does not read).
    static void GetCatalogNodeSize(const TDriveInfo* ADriveInfo, std::uint16_t& ANodeSize, bool& ABigKeys);
    // Node ANode of the catalog (empty when it does not read whole).
    static std::vector<std::uint8_t> ReadCatalogNode(const TDriveInfo* ADriveInfo, const TCatalogHeader& AHeader,
                                                     std::uint32_t ANode);
    // The child node numbers of an index node.
    static std::vector<std::uint32_t> ReadIndexPointers(const std::vector<std::uint8_t>& ANode, bool ABigKeys);
    // The records of a leaf node from AOffset: folders and files into
    // AFiles, threads into AThreads (a thread naming a gathered entry renames
    // it). Records past ALiveCount (or all with AAllStale) are stale and
    // checked as such; ARecordArea is the node's byte count before its
    // offset table. APosition goes into each file's FirstClusters.
    static void ParseLeafRecords(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, bool AAllStale,
                                 TThreadRecords& AThreads, TCatalogRecords& AFiles, bool ABigKeys,
                                 std::int64_t ALiveCount, std::int64_t ARecordArea, std::int64_t APosition);
    // The catalog walk from the root: every leaf's records. Nodes are read
    // once each; an index node's children must be one level lower.
    static void WalkCatalog(const TDriveInfo* ADriveInfo, bool AReportProgress, TGathered& AResult);
    // The journal area's sectors that hold copies of catalog leaf nodes:
    // their records, all stale, with JournalPosition = the copy's sector.
    static void ScanJournalArea(const TDriveInfo* ADriveInfo, bool AReportProgress, TGathered& AResult);
    // The first eight extents of the fork record at AFork, cut at an empty
    // one and at one that runs past the volume.
    static void ReadForkExtents(const TDriveInfo& ADriveInfo, const std::vector<std::uint8_t>& buf,
                                std::int64_t AFork, std::vector<THFSFileExtent>& AList);
    // Parent CNIDs 1 and 2 are the root (-8).
    static std::int64_t CatalogParentToCluster(std::int64_t AParent);

    // ---- Found files ----
    // The data fork's extents of a found file, from its catalog node or
    // the node copy (AContext keeps the last answer for the next read).
    static std::vector<THFSFileExtent> LoadFileExtents(const TDriveInfo* ADriveInfo, const TFile& AFile,
                                                       TFileReadContext* AContext);
    static void GetFileData(const TDriveInfo* ADriveInfo, std::vector<std::uint8_t>& AResult, const TFile& AFile,
                            std::int64_t AStart, std::int64_t ASize, std::int32_t IncDataSector,
                            TFileReadContext* AContext);
    static void GetFileFragments(const TDriveInfo* ADriveInfo, const TFile& AFile, TFileFragments& AResult);
    static std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile);

    // ---- Analysis ----
    void AnalyseSystem(std::int32_t ADriveNumber);
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
    // The catalog walk with adding to the file model.
    void AnalyseCatalog(std::int32_t ADriveNumber, bool AReportProgress);
    void AnalyseJournalArea(std::int32_t ADriveNumber, bool AReportProgress);

    // ---- The full analysis's scan ----
    void PartRecDoBeforeAnalyse();
    // Binds the HFS+ volume the engine's own search found whose end lies at
    // or past the scanned drive's sector ASectorNumber.
    void PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber);
    // Every 512-byte sector of a scanned block (AFirstSector absolute):
    // catalog leaf nodes are collected for the volumes they belong to.
    void PartRecAnalyseSectors(const std::vector<std::uint8_t>& buf, std::int32_t ADriveNumber,
                               std::int64_t AFirstSector);
    // Nodes no bound volume took end on one catch-all HFS drive.
    void PartRecDoAfterAnalyse(std::int32_t ADriveNumber);

private:
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch);
    static void ReadJournalInfo(TDriveInfo& d);
    // Adds a pass's records to drive ADriveNumber (as deleted entries with
    // ADeleted).
    void AddCatalogRecords(std::int32_t ADriveNumber, bool ADeleted, const TGathered& AGathered);
    // True when the entry is in the file model (added, or merged into one).
    bool AddCatalogFile(const TFile& AFile);
    // A bound volume: its catalog walk and journal pass, without progress.
    void PartRecBindVolume(std::int32_t ADriveNumber);
    // A catalog leaf node met by the scan (absolute 512-byte sector).
    struct TPartRecNode {
        std::int64_t Sector = 0;
        bool Added = false;
        TCatalogRecords Files;
        TThreadRecords ThreadRecords;
    };
    using TPartRecNodes = std::vector<TPartRecNode>;
    struct TPartRecExtent {
        std::int64_t Start = 0, Count = 0;
    };
    using TPartRecExtents = std::vector<TPartRecExtent>;
    struct TPartRecJournalInfo {
        std::int64_t Sector = 0, Offset = 0;
    };
    using TPartRecJournalInfos = std::vector<TPartRecJournalInfo>;
    // The scan's state, from PartRecDoBeforeAnalyse to PartRecDoAfterAnalyse.
    struct TPartRecStructure {
        TDriveInfo DriveInfo;  // found headers are parsed into it
        TPartRecExtents AnalysedExtents;  // catalogs of the volumes bound, absolute sectors
        std::vector<TDriveInfo> FoundVolumes;  // headers found by this scan, not bound
        std::vector<std::int32_t> AddedVolumes;  // HFS sub-drives bound in this scan
        TPartRecJournalInfos JournalInfos;
        std::vector<std::int64_t> JournalHeaders;
        TPartRecNodes Nodes;
        std::uint16_t LastNodeSize = 8192;
        bool LastBigKeysMask = true;
    };
    // The volume's catalog extents as analysed sectors; the nodes collected
    // there were read by its walk.
    void PartRecMarkCatalogNodes(const TDriveInfo& v);
    // Pending journal info blocks with pending journal headers, the last
    // first: the first pair that binds a found volume is used up.
    void PartRecPairJournal();
    // The end of the scan (PartRecDoAfterAnalyse before the lists empty).
    void PartRecFinish(std::int32_t ADriveNumber);
    // The tests at one sector of a scanned block.
    void PartRecVolumeHeader(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector);
    void PartRecJournalInfoBlock(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector);
    void PartRecJournalHeader(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector);
    void PartRecCatalogNode(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector);
    // Binds a found header's volume whose journal info block (at AInfo,
    // naming journal offset AOffset) and journal header (at AHeader) agree
    // on its start.
    bool PartRecBindByJournal(std::int64_t AInfo, std::int64_t AOffset, std::int64_t AHeader);
    bool PartRecDateTaken(TDateTime ADate) const;
    bool PartRecIsInAnalysedExtents(std::int64_t ASector) const;
    void PartRecOfferNode(TPartRecNode& ANode);
    // A node's entries to the volume holding it, read back through the node
    // copy (threads of the volume's nodes naming them rename them); its
    // threads, at the end, as deleted entries.
    void PartRecAddNodeFiles(std::int32_t ADriveNumber, TPartRecNode& ANode);
    void PartRecAddNodeThreads(std::int32_t ADriveNumber, TPartRecNode& ANode);
    // The volume whose journal holds the node, else every bound volume
    // holding it (the catch-all drive ACatchAll only when no other does),
    // takes its entries and threads.
    void PartRecGiveNode(TPartRecNode& ANode, std::int32_t ACatchAll);
    // Entries of nodes no volume took get their names from the threads of
    // all nodes; entries given already and those left nameless are dropped.
    void PartRecNamesFromThreads();
    // The smallest bound volume holding the sector, or -1: threads name only
    // entries of nodes of the same volume (numbers repeat across volumes).
    std::int32_t PartRecInnermost(std::int64_t ASector) const;
    TPartRecStructure FPartRec;
};

extern THFS* HFS;
