// The ReFS analyser: recognises a ReFS volume header (or its copy in the
// last sector), finds the superblock and the current checkpoint, loads the
// container table (virtual to physical clusters) and the object table
// (object number to the root page of its table), lists every directory
// table with live rows and the deleted rows left in the pages' free space,
// sweeps the volume for directory pages no object reaches any more, and
// reads file data and named streams back through their extents.
//
// Split by concern: e_uReFS_Pages.cpp (metadata pages, rows, leaf
// collection), e_uReFS_Volume.cpp (header, superblock, checkpoint, global
// tables, name, free space), e_uReFS_Dir.cpp (directory tables, the object
// pass and the sweep, merging), e_uReFS_Data.cpp (streams, extents, data,
// fragments), e_uReFS_Files.cpp (the operations that name a drive by its
// number and the dispatch entry).
//
// A block is one cluster; every read goes through ReadSectors in the
// drive's own sectors from its FirstSector. Whatever a page holds is
// hostile: every offset, size and count is checked against the buffer, and
// trees are followed only while their levels decrease and no inner page
// repeats.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

// A little-endian field of ASize (1 to 8) bytes at AOffset of ABuf; 0 when
// it does not lie whole in the buffer. Inline: the listing reads several
// per row.
inline std::int64_t ReFSField(const std::uint8_t* AData, std::size_t ASizeOf, std::int64_t AOffset, std::int64_t ASize)
{
    if (AOffset < 0 || ASize <= 0 || ASize > 8 || static_cast<std::uint64_t>(AOffset) > ASizeOf ||
        static_cast<std::uint64_t>(ASize) > ASizeOf - static_cast<std::uint64_t>(AOffset))
        return 0;
    const std::uint8_t* p = AData + AOffset;
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, static_cast<std::size_t>(ASize));
    } else {
        for (std::int64_t i = ASize - 1; i >= 0; --i) v = (v << 8) | p[i];
    }
    return static_cast<std::int64_t>(v);
}
inline std::int64_t ReFSField(const std::vector<std::uint8_t>& ABuf, std::int64_t AOffset, std::int64_t ASize)
{
    return ReFSField(ABuf.data(), ABuf.size(), AOffset, ASize);
}

// Where an attribute row's type lies in its key: Windows writes 0x0002 and
// 0x8000 at key + 8 and the type at key + 12 (the name from key + 16);
// other keys hold the type at key + 8 (the name from key + 12). AKey: the
// key's offset in the row.
inline std::int64_t ReFSAttributeTypeOffset(const std::uint8_t* ARow, std::size_t ASize, std::int64_t AKey)
{
    return ReFSField(ARow, ASize, AKey + 8, 2) == 0x0002 && ReFSField(ARow, ASize, AKey + 10, 2) == 0x8000 ? 12 : 8;
}

class TReFSPageReadAhead;

// The rows of a leaf page as a reader thread finds them beside reading the
// page, so that the listing has only to merge them: every folder, file and
// link row in the listing's order, a file row with its fields read.
struct TReFSPageRows {
    struct TRow {
        std::uint32_t At = 0, Size = 0;  // the row's bytes in the page
        std::uint8_t Kind = 0;           // kFile, kFolder or kLink
        bool Deleted = false;            // read back from the free space
        // A file row: its name (in Names; empty: no entry), the name's hash
        // as the listing's index keeps it, and its fields.
        std::uint32_t NameAt = 0, NameSize = 0;
        std::uint64_t Hash = 0;
        std::int64_t FirstCluster = 0;
        std::int64_t aSize = 0;
        TTimeStamp TimeStamp;
        TAtributes Atributes;
    };
    static constexpr std::uint8_t kFile = 1, kFolder = 2, kLink = 3;
    bool Parsed = false;  // false: the page's rows were not read (the caller reads them)
    bool Tree = false;    // a tree page (its header read); else the page is of no use to the listing
    bool Leaf = false;    // a tree leaf page; else no row counts
    std::int64_t TableID = 0;
    std::vector<TRow> Rows;
    std::string Names;
};

class TReFS {
public:
    using TByteDynArray = std::vector<std::uint8_t>;
    using TInt64DynArray = std::vector<std::int64_t>;
    using TIntegerDynArray = std::vector<std::int32_t>;

    // Page header fields past the signature.
    struct TPageHeader {
        std::int64_t Field16 = 0;
        std::int64_t Block = 0;    // the page's own block number
        std::int64_t Field56 = 0;
        std::int64_t TableID = 0;  // the table the page belongs to
    };
    struct TIndexRoot {
        std::int64_t Size = 0;         // the index header follows at root + Size
        std::int64_t FixedOffset = 0;  // a record's fixed fields start at root + this
        std::int64_t Field24 = 0;
        std::int64_t Field32 = 0;
    };
    struct TIndexHeader {
        std::int64_t DataStart = 0;
        std::int64_t DataEnd = 0;
        std::uint8_t Level = 0;  // 0: leaf
        std::int64_t KeyIndexStart = 0;
        std::int64_t KeyCount = 0;
        std::int64_t KeyIndexEnd = 0;
    };
    struct TRowHeader {
        std::int64_t Size = 0;
        std::int64_t KeyOffset = 0;
        std::int64_t KeySize = 0;
        std::int64_t ValueOffset = 0;
        std::int64_t ValueSize = 0;
    };
    // One row of a node, a copy of its bytes.
    struct TAnalysedValue {
        bool Deleted = false;
        TByteDynArray Data;
    };
    using TAnalysedValues = std::vector<TAnalysedValue>;
    // A byte range of a page.
    struct TAnalysedRecord {
        std::int64_t Start = 0;
        std::int64_t Size = 0;
    };
    // Sorted by Start; a range next to or overlapping its neighbours merges with them.
    struct TAnalysedRecords {
        std::vector<TAnalysedRecord> Items;
        void Add(std::int64_t AStart, std::int64_t ASize);
    };
    struct TPointer {
        bool Deleted = false;
        std::int64_t Block = 0;
    };
    using TPointers = std::vector<TPointer>;

    // A named or unnamed stream of an entry as the properties dialog shows it.
    struct TADS {
        std::int64_t aType = 0;
        std::int64_t aSize = 0;
        bool IsSystem = false;
        std::string sType;
        std::string Name;
    };
    using TADSDynArray = std::vector<TADS>;
    struct TExtent {
        std::uint32_t FileOffset = 0;  // in clusters
        std::int64_t Block = 0;        // virtual first cluster; 0: sparse
        std::uint32_t Count = 0;       // clusters
    };
    using TExtents = std::vector<TExtent>;
    struct TADSExtent {
        TADS ADS;
        std::int64_t AllocatedSize = 0;
        TExtents ExternalData;
        TByteDynArray InternalData;
        bool HasInternalData = false;
    };
    using TADSExtents = std::vector<TADSExtent>;

    // Where the listing hands its entries and how it asks the file model.
    struct TEntrySink {
        // True when an equal entry is already listed under AParent (the
        // duplicate test of the sweep's entries).
        std::function<bool(const TFileInfo& AInfo, std::int64_t AParent)> IsAdded;
        std::function<void(const TFileInfo& AInfo, std::int64_t AParent)> Add;
        // Optional: the folders already listed for the drive (object number
        // -> 1 a live one, 2 a deleted one), for the parent test.
        std::function<void(std::unordered_map<std::int64_t, std::uint8_t>& AFolders)> Existing;
    };

    TReFS() = default;
    TReFS(const TReFS&) = delete;
    TReFS& operator=(const TReFS&) = delete;

    // ---- Pages, rows and trees (e_uReFS_Pages.cpp) ----
    static std::int32_t GetPageSize(const TDriveInfo* ADriveInfo);
    static std::int64_t ClusterBytes(const TDriveInfo* ADriveInfo);
    // Physical block b lies at sector b * SectorsPerCluster; a virtual one
    // is translated first. -1 for a block that no sector number can hold.
    static std::int64_t BlockToSector(const TDriveInfo* ADriveInfo, bool Physical, std::int64_t block);
    // A zero-filled page, then the page's sectors; false when the read failed.
    // With AAhead, a page that reader has queued is taken from it.
    // With ARows as well, the rows that reader found in the page come too
    // (ARows->Parsed false when none came); a page it found to be no tree
    // page (ARows->Parsed, not Tree) may then come without its bytes (buf
    // empty).
    static bool ReadPage(const TDriveInfo* ADriveInfo, bool Physical, TByteDynArray& buf, std::int64_t block,
                         TReFSPageReadAhead* AAhead = nullptr, TReFSPageRows* ARows = nullptr);
    // The absolute first sector of the page at block (what ReadPage reads);
    // false where ReadPage refuses to read.
    static bool PageStart(const TDriveInfo* ADriveInfo, bool Physical, std::int64_t block, std::int64_t& AStart);
    static bool ReadPageHeader(const TByteDynArray& buf, std::int64_t offset, TPageHeader& header,
                               const char* signature);
    static void ReadIndexRoot(const TByteDynArray& buf, std::int64_t offset, TIndexRoot& root);
    static void ReadIndexHeader(const TByteDynArray& buf, std::int64_t offset, TIndexHeader& header);
    static void ReadRowHeader(const TByteDynArray& buf, std::int64_t offset, TRowHeader& row);
    static void ReadKeyIndex(const TByteDynArray& buf, std::int64_t offset, TIntegerDynArray& offsets,
                             std::int64_t count);
    // The rows of one node: live ones in key order, then the deleted ones
    // read back from the free space of its data area.
    static void GetPageValues(const TByteDynArray& buf, std::int64_t p, std::int64_t fixedRowSize,
                              TAnalysedValues& AValues, const TIndexHeader& header);
    // The same rows in the same order, each handed to AVisit as (deleted,
    // byte offset in buf, size) without a copy.
    template <typename TVisit>
    static void ForEachPageValue(const TByteDynArray& buf, std::int64_t p, std::int64_t fixedRowSize,
                                 const TIndexHeader& header, TVisit&& AVisit);
    // The position of a tree page's index header (after its index root), -1
    // when the root does not fit the page.
    static std::int64_t PageIndexHeaderPosition(const TByteDynArray& buf);
    // A tree page ("MSB+") with its header and index header.
    static bool ReadTreePage(const TByteDynArray& buf, TPageHeader& APage, TIndexHeader& AIndex,
                             std::int64_t& AIndexPosition);
    // ARootPage: the page at block as the caller has read it (it is then
    // not read again).
    static void CollectLeafPages(const TDriveInfo* ADriveInfo, bool Physical, std::uint8_t maxLevel,
                                 TPointers& AResult, bool Deleted, std::int64_t block,
                                 const TByteDynArray* ARootPage = nullptr);
    static bool FindOrAddBlock(TInt64DynArray& set, bool Add, std::int64_t value);

    // ---- Volume header, superblock, checkpoint, global tables (e_uReFS_Volume.cpp) ----
    // Checks a header at AStart of buf and, for a drive record, loads the tables.
    bool GetDriveInfo(PDriveInfo ADriveInfo, const TByteDynArray& buf, std::int32_t AStart);
    // The header check alone (nothing else is read, no record is touched).
    static bool IsPartition(const TByteDynArray& buf, std::int32_t AStart);
    // Re-reads a drive's header at its first sector, or at its last one.
    bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool FindSuperblock(PDriveInfo ADriveInfo);
    // The checkpoint references of a superblock page (0 when none).
    static bool ReadSuperblock(const TByteDynArray& page, std::int64_t& ACheckpoint1, std::int64_t& ACheckpoint2,
                               std::int64_t APageSize);
    // The references of a checkpoint page into ACheckpoint; true when one is non-zero.
    static bool ReadCheckpoint(const TByteDynArray& page, TReFSCheckpoint& ACheckpoint, std::int64_t APageSize);
    static bool ReadContainerTable(PDriveInfo ADriveInfo);
    // One container leaf page into the drive's table; the clusters in use
    // that count are added to ATotal (APlausible set when one counted).
    static bool ReadContainerPage(PDriveInfo ADriveInfo, const TByteDynArray& page, std::int64_t& ATotal,
                                  bool& APlausible);
    static std::int64_t TranslateBlock(const TDriveInfo* ADriveInfo, std::int64_t block);
    static void ReadObjectIDTable(PDriveInfo ADriveInfo);
    static bool FindObject(const TDriveInfo* ADriveInfo, std::int64_t& Block, std::int64_t ID);
    static void ReadVolumeName(PDriveInfo ADriveInfo);
    static bool ReadVolumeNameFromObject(PDriveInfo ADriveInfo, std::int64_t block);

    // ---- Directory tables and listing (e_uReFS_Dir.cpp) ----
    void AnalyseSystem(std::int32_t ADriveNumber);
    // The analysis of a drive record handing entries to ASink (the file
    // model for AnalyseSystem, a list in tests). False when the header
    // cannot be re-read.
    bool AnalyseDrive(PDriveInfo ADriveInfo, std::int32_t ADriveNumber, bool WithProgress, const TEntrySink& ASink);
    void DoBeforeAnalyse(PDriveInfo ADriveInfo);
    void DoAfterAnalyse(PDriveInfo ADriveInfo);
    void AnalyseFiles(PDriveInfo ADriveInfo, std::int32_t ADriveNumber, bool WithProgress, const TEntrySink& ASink);
    void ListObjectTrees(PDriveInfo ADriveInfo, bool WithProgress, TFileArray& AFiles);
    void SweepDirectoryPages(PDriveInfo ADriveInfo, bool WithProgress, TFileArray& AFiles);
    bool ListDirectoryTree(PDriveInfo ADriveInfo, bool Physical, TFileArray& AFiles, bool Deleted, std::int64_t block);
    // The entries of one leaf page's rows (descriptor, file and link rows),
    // merged by parent and name; APageBlock is what their FirstClusters hold.
    static void ListPageEntries(const TByteDynArray& APage, std::int64_t APageBlock, bool Deleted, TFileArray& AFiles);
    // The rows of a page (zero-filled past what was read) as the listing
    // reads them, into ARows; what a page reader does beside reading it.
    static void ReadPageRows(const TByteDynArray& APage, TReFSPageRows& ARows);
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
    // Reads the six attribute flags and a FILETIME (0 when a half is 0).
    static TAtributes ReadAttributes(std::uint32_t AFlags);
    static TDateTime ReadFileTime(std::uint64_t AValue);

    // ---- File data and streams (e_uReFS_Data.cpp) ----
    // The streams of an entry, from the page its row was found in. With a
    // read context they are kept there for the next call of the same read
    // (keyed by drive, entry number, page block and kind); without one they
    // are loaded afresh. Nothing of a read stays in the analyser.
    std::shared_ptr<const TADSExtents> LoadFileExtents(const TDriveInfo* ADriveInfo, const TFile& AFile,
                                                       TFileReadContext* AContext = nullptr);
    static bool LoadFileStreams(const TDriveInfo* ADriveInfo, const TByteDynArray& row, TADSExtents& streams,
                                const TFile& AFile);
    static void LoadDirectoryStreams(const TDriveInfo* ADriveInfo, const TByteDynArray& row, TADSExtents& streams);
    static void GetStreamExtents(const TDriveInfo* ADriveInfo, const TByteDynArray& row, TExtents& extents,
                                 std::int64_t headerPosition);
    static bool ReadExtentRow(const TByteDynArray& row, TExtent& extent);
    static void AddExtent(const TExtent& extent, TExtents& extents);
    // How many of AMax clusters from the virtual cluster first translate to
    // consecutive physical ones (a run stops being one where a band ends and
    // the next band lies elsewhere).
    static std::int64_t ContiguousClusters(const TDriveInfo* ADriveInfo, std::int64_t first, std::int64_t AMax);
    static const TADSExtent* GetMainStream(const TADSExtents& streams);
    static std::string GetAttributeTypeName(std::int64_t AType);
    void GetFileData(PDriveInfo ADriveInfo, TByteDynArray& AResult, const TFile& AFile, std::int64_t AStart,
                     std::int64_t ASize, std::int32_t ADSNumber, std::int32_t IncDataSector,
                     TFileReadContext* AContext = nullptr);
    void GetFileFragments(const TDriveInfo* ADriveInfo, const TFile& AFile, TFileFragments& AResult);
    void FillADS(const TDriveInfo* ADriveInfo, const TFile& AFile, TADSDynArray& AResult);
    std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile);
    // The drive-number forms (the drive list's record of the entry).
    void GetFileFragments(const TFile& AFile, TFileFragments& AResult);
    void FillADS(const TFile& AFile, TADSDynArray& AResult);
    std::int64_t GetSizeOnDisk(const TFile& AFile);
    std::vector<TNamedStream> GetNamedStreams(const TFile& AFile);

    // ---- Structure map for the hex viewer (e_uReFS_Structure.cpp) ----
    // The volume's metadata structures from the drive record (only the
    // superblock is read again).
    static void FillStructure(PDriveInfo ADriveInfo, TStructureMap& AValue);

    // Directory pages read in the current analysis (physical blocks).
    TInt64DynArray FAnalysedBlocks;

    // ---- The full-analysis scan (e_uReFS_PartRec.cpp) ----
    // Positions are absolute 512-byte sectors of the scanned drive's device,
    // as the scan hands them out.
    struct TPartRecFoundDrive {
        std::int64_t Sector = 0;  // a volume-information page no sub-drive took
        std::uint8_t FSMajorVersion = 0;
        std::uint8_t FSMinorVersion = 0;
        TDateTime CreationTime = 0;
        std::string Name;
    };
    struct TPartRecFoundDirectory {
        std::int64_t Sector = 0;  // a directory leaf page
        bool Added = false;       // a sub-drive took its entries
        TFileArray Files;         // FirstClusters hold the page's sector for now
    };
    struct TPartRecAddedDrive {
        std::int32_t Number = -1;   // a ReFS sub-drive made during this scan
        TDateTime CreationTime = 0; // of the volume information applied to it
        bool CanChangeInfo = true;  // until its own analysis read a directory page
        // Placed by a container page with no readable header: a header
        // copy met later gives its size and tables (PartRecTakeHeaderCopy).
        bool Headerless = false;
    };
    void PartRecDoBeforeAnalyse();
    void PartRecAnalyseSectors(const TByteDynArray& buf, std::int32_t AParentDrive, std::int64_t ASector);
    void PartRecAnalyseForNewDrive(std::int32_t AParentDrive, std::int64_t ASectorNumber);
    void PartRecDoAfterAnalyse(std::int32_t AParentDrive);
    // A header copy the scan found (ACandidate, moved to its volume's
    // start) for a volume placed here without a header: the volume takes
    // the copy's size and tables and is analysed again; true when it did
    // (the candidate is then no new volume).
    bool PartRecTakeHeaderCopy(const TDriveInfo& ACandidate);
    // ADriveInfo was described from a header at ASector (its own unit): moves
    // its FirstSector to the volume's start when that header is the copy in
    // the volume's last sector.
    // AVolumeSectorBytes: the header's own sector size.
    static void GetFirstSector(TDriveInfo* ADriveInfo, std::int64_t ASector, std::int64_t AVolumeSectorBytes);

    TInt64DynArray FPartRecAnalysedSectors;
    std::vector<TPartRecFoundDrive> FPartRecFoundDrives;
    std::vector<TPartRecFoundDirectory> FPartRecFoundDirectories;
    std::vector<TPartRecAddedDrive> FPartRecAddedDrives;

private:
    // One recognised page of the scan, with its absolute sector.
    void PartRecCheckContainerPage(std::int32_t AParentDrive, const TByteDynArray& APage, std::int64_t ASector);
    void PartRecCheckVolumePage(const TByteDynArray& APage, std::int64_t ASector);
    void PartRecCheckDirectoryPage(const TByteDynArray& APage, std::int64_t ASector);
    void PartRecAnalyseDrive(std::int32_t ADriveNumber);
    void PartRecAddDirectoryFiles(std::int32_t ADriveNumber, TPartRecFoundDirectory& ADirectory);
    void PartRecAddRemainingDirectories();
    // The sub-drive made during this scan whose first sector is AStart512, or -1.
    std::int32_t PartRecAddedDriveAt(std::int64_t AStart512) const;
    static TEntrySink ModelSink(std::int32_t ADriveNumber);

    struct TListing;  // the merge index of one listing (e_uReFS_Dir.cpp)
    friend struct TListing;
    struct TTreePlan;  // a tree's root and leaves, read before they are listed
    struct TSweep;     // where the sweep stands (e_uReFS_Dir.cpp)
    friend struct TSweep;
    // Reads a tree's root and finds its leaves (queued for the listing's
    // reader), then lists them: a tree in two steps, so that the object pass
    // can plan the next tree before it lists this one.
    bool PlanDirectoryTree(PDriveInfo ADriveInfo, bool Physical, TListing& AListing, bool Deleted, std::int64_t block,
                           TTreePlan& APlan);
    bool ListPlannedTree(PDriveInfo ADriveInfo, TListing& AListing, const TTreePlan& APlan);
    bool ListDirectoryTreeInto(PDriveInfo ADriveInfo, bool Physical, TListing& AListing, bool Deleted,
                               std::int64_t block);
    void ListObjectTreesInto(PDriveInfo ADriveInfo, bool WithProgress, TListing& AListing);
    void SweepDirectoryPagesInto(PDriveInfo ADriveInfo, bool WithProgress, TListing& AListing);
    // The sweep in two steps: set up and its first pages queued, then run.
    void BeginSweep(PDriveInfo ADriveInfo, TListing& AListing, TSweep& ASweep);
    void RunSweep(PDriveInfo ADriveInfo, bool WithProgress, TListing& AListing, TSweep& ASweep);
    static bool AddPageRows(const TByteDynArray& APage, std::int64_t AIndexPosition, const TIndexHeader& AIndex,
                            std::int64_t ATableID, std::int64_t APageBlock, bool Deleted, TListing& AListing);
    // The same from the rows a page reader found (ARows.Parsed and Leaf).
    static bool AddReadRows(const TByteDynArray& APage, const TReFSPageRows& ARows, std::int64_t APageBlock,
                            bool Deleted, TListing& AListing);
    static void AddDirectoryRow(bool Deleted, const TByteDynArray& row, TListing& AFiles, std::int64_t tableID,
                                std::int64_t pageBlock);
    // A file row read where it lies (ARow: its ARowSize bytes in the page).
    static void AddFileRow(bool Deleted, const std::uint8_t* ARow, std::size_t ARowSize, TListing& AFiles,
                           std::int64_t tableID, std::int64_t pageBlock);
    static void AddDirectoryLinkRow(bool Deleted, const TByteDynArray& row, TListing& AFiles, std::int64_t tableID,
                                    std::int64_t pageBlock);
    // A file row's entry from its name (AHash: the listing's hash of it) and fields.
    static void MergeFileRow(TListing& AFiles, std::int64_t AParent, std::string_view AName, std::uint64_t AHash,
                             const TReFSPageRows::TRow& AFields, bool Deleted, std::int64_t pageBlock);
    static void AddToModel(PDriveInfo ADriveInfo, std::int32_t ADriveNumber, TListing& AListing, bool DuplicateTest,
                           const TEntrySink& ASink, std::unordered_map<std::int64_t, std::uint8_t>& AFolders);

};

template <typename TVisit>
void TReFS::ForEachPageValue(const TByteDynArray& buf, std::int64_t p, std::int64_t fixedRowSize,
                             const TIndexHeader& header, TVisit&& AVisit)
{
    try {
        const std::int64_t size = static_cast<std::int64_t>(buf.size());
        if (p < 0 || p >= size) return;
        auto rowSize = [&](std::int64_t at) { return fixedRowSize >= 0 ? fixedRowSize : ReFSField(buf, at, 4); };
        auto take = [&](std::int64_t at, std::int64_t n, bool deleted) { AVisit(deleted, at, n); };
        TAnalysedRecords ranges;
        TIntegerDynArray offsets;
        ReadKeyIndex(buf, p + header.KeyIndexStart, offsets, header.KeyCount);
        for (const std::int32_t o : offsets) {
            const std::int64_t at = p + o;
            const std::int64_t n = rowSize(at);
            if (n <= 0 || at + n > size) continue;
            ranges.Add(at, n);
            take(at, n, false);
        }
        // Free space: the data area (to the key index) less the live rows.
        const std::int64_t areaStart = std::clamp<std::int64_t>(p + header.DataStart, p, size);
        const std::int64_t areaEnd = std::clamp<std::int64_t>(p + header.KeyIndexStart, areaStart, size);
        std::vector<TAnalysedRecord> gaps;
        std::int64_t from = areaStart;
        for (const TAnalysedRecord& r : ranges.Items) {
            if (r.Start > from) gaps.push_back(TAnalysedRecord{from, std::min(r.Start, areaEnd) - from});
            from = std::max(from, r.Start + r.Size);
            if (from >= areaEnd) break;
        }
        if (from < areaEnd) gaps.push_back(TAnalysedRecord{from, areaEnd - from});
        for (const TAnalysedRecord& g : gaps) {
            std::int64_t at = g.Start;
            const std::int64_t end = g.Start + g.Size;
            while (at < end) {
                const std::int64_t n = rowSize(at);
                // A row from free space lies within it: past the stretch are live rows or the key index.
                if (n <= 0 || at + n > size || at + n > end) break;
                take(at, n, true);
                at += n;
            }
        }
    } catch (...) {
    }
}

// Pages read ahead on three reader threads while the listing parses the ones
// before: the listing queues the absolute first sectors of the pages it
// will read next, in order, and takes each when it comes to it. A page not
// queued, or asked for out of order past others, is read by the caller as
// before (the ones passed over are dropped), so what the listing sees is
// the same bytes either way. Drives whose reads need the drive list (RAID
// sets, VMware images) or a caller inside a detached scope get no readers:
// every Take declines. The readers stop and are joined when this goes.
class TReFSPageReadAhead {
public:
    // With AReadRows each reader also finds the rows of the pages it reads
    // (TReFS::ReadPageRows), handed over with the page.
    TReFSPageReadAhead(const TDriveInfo& ADrive, std::int64_t APageSectors, bool AReadRows = false);
    ~TReFSPageReadAhead();
    TReFSPageReadAhead(const TReFSPageReadAhead&) = delete;
    TReFSPageReadAhead& operator=(const TReFSPageReadAhead&) = delete;

    bool Active() const;
    // Queues pages at these absolute sectors, after those queued.
    void Want(const std::vector<std::int64_t>& AStarts);
    // Pages queued and not yet taken or dropped.
    std::size_t Queued() const;
    // The queued page at AStart into ABuf (resized to the page), the bytes
    // the read delivered in AGot; false when it is not queued (or the
    // thread has ended), ABuf then untouched.
    // With ARows, the rows found in the page come too (Parsed false when
    // none were read). The readers keep no bytes of a page they found to be
    // no tree page: with ARows it comes with ABuf empty, without ARows it is
    // declined.
    bool Take(std::int64_t AStart, std::vector<std::uint8_t>& ABuf, std::uint64_t& AGot,
              TReFSPageRows* ARows = nullptr);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// The program-wide instance, made by start-up code (tests make their own).
extern TReFS* ReFS;

// The hex viewer's structure list of a ReFS volume: groups of records.
using TReFSStructureRecord = TStructureRecord;
using TReFSStructureRecords = std::vector<TStructureRecord>;
using TReFSStructureIndex = TStructureGroup;
using TReFSStructure = TStructureMap;

// What one read of a found file keeps between calls: the streams of the
// entry it last loaded.
struct TReFSReadState {
    std::int32_t DriveNumber = 0;
    std::int64_t DriveFirstSector = 0;
    std::int64_t Entry = 0;
    std::int64_t PageBlock = 0;
    bool Folder = false;
    std::shared_ptr<const TReFS::TADSExtents> Streams;
};

// ReFS's row of the analyser table.
const TAnalyserRow& ReFSAnalyserRow();
