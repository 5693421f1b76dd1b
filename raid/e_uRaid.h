// The RAID engine. A set is described by a TRaidInfo (core/e_uDriveInfo.h)
// over member drives of the drive list, which are sources like any other:
// only read, never written. The bodies live by concern:
//   e_uRaid_Description.cpp  what a description admits and says
//   e_uRaid_Mapping.cpp      logical sectors to member blocks, per type
//   e_uRaid_Grid.cpp         the member-by-row layout table of a description
//   e_uRaid_Parity.cpp       rebuild sources, XOR and P+Q rebuilds, GF(2^8)
//   e_uRaid_Drives.cpp       reading a set, its drive-list entries, volumes
// The program-wide instance Raid is created by start-up code (and by tests
// that need it); the description and mapping rules are static and need
// none.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

// This edition has no engineer RAID tools and reads no RAID metadata: the
// autodetected lists stay empty and nothing ever asks the members for
// metadata (the block-marker writer of the engineer tools does not exist).
constexpr bool RaidToolsEnabled = false;

// One layout the search or the wizard found: the description and the
// volumes seen through it (entries made by TRaid::FindDrives, not in the
// drive list).
struct TRaidFound {
    double Recoverability = 0;
    TRaidInfo Info;
    TDrivesInfo Drives;
    // What the scoring saw through the layout: files sampled, of them the
    // ones that read as their names say, and entries the listing handed
    // over. The search ranks candidates by these (a wrong layout shows a
    // fragment of the tree whose few files may all read right).
    std::int32_t FilesSampled = 0;
    std::int32_t FilesPassed = 0;
    std::int64_t EntriesListed = 0;
    // Whether the layout's redundancy (mirrors, P, Q) rebuilds what is read
    // directly: 2 it does, 1 nothing to check (no redundancy, or members
    // missing), 0 it does not (data read the same way, redundancy elsewhere).
    std::int32_t RedundancyAgrees = 1;
};
using PRaidFound = TRaidFound*;
using TRaidsFound = std::vector<TRaidFound>;

class TDrives;
struct TRaidVendorType;
using TRaidVendorTypes = std::vector<TRaidVendorType>;

// Receives each layout the search reports; the receiver copies what it keeps.
using TOnRaidFound = std::function<void(const TRaidFound& ARaidFound)>;
// The search's progress, a fraction from 0 to 1. It is the engine's one
// hook to the window: the receiver may repaint and let Stop clear
// Analysing; the search itself never runs an event loop.
using TProgressOnProgressChanged = std::function<void(double ANewPosition)>;
using TDiskNumbers = std::vector<std::vector<int>>;

// The member orders of a search, one at a time (no list of all of them):
// with detection every order of the members in which exchanging two
// placeholders is not counted as a new one, at most ALimit; without it
// the given order only. The first order is the given one; for three
// members the orders are 012, 102, 021, 201, 120, 210.
class TRaidDiskOrders {
public:
    TRaidDiskOrders(const TRaidDisks& ADisks, bool ADetect, std::int64_t ALimit);
    // The next order (indexes into the disks); false at the end or when
    // Analysing was cleared.
    bool Next(std::vector<int>& AOrder);
    // How many orders Next gives in all, without making them.
    static std::int64_t Count(const TRaidDisks& ADisks, bool ADetect, std::int64_t ALimit);

private:
    // The order read from its end: the orders run through these in
    // descending lexicographic order.
    std::vector<int> FReversed;
    std::vector<bool> FPlaceholder;
    bool FDetect;
    bool FStarted = false;
    bool FDone = false;
    std::int64_t FLimit;
    std::int64_t FGiven = 0;
};

// Member sectors read during one search, kept in pieces of 64 KiB of each
// member so that the candidates, which look at the same regions of the
// members again and again, read each region from the members once. Bounded:
// the oldest pieces go first.
class TRaidMemberCache {
public:
    static constexpr std::int64_t PieceSectors = 128;
    explicit TRaidMemberCache(std::size_t AMaxPieces) : FMaxPieces(AMaxPieces) {}
    using TReader = std::function<std::int64_t(std::uint8_t* ATo, std::int64_t AFirst, std::int64_t ACount)>;
    // ACount sectors of member ADrive from AFirst into ATo; the bytes placed.
    std::int64_t Read(std::int32_t ADrive, std::int64_t AFirst, std::int64_t ACount, std::uint8_t* ATo,
                      const TReader& AReader);
    std::int64_t BytesFromMembers() const { return FBytesFromMembers; }

private:
    struct TPiece {
        std::vector<std::uint8_t> Bytes;  // shorter than a piece at a member's end
    };
    std::size_t FMaxPieces;
    std::map<std::pair<std::int32_t, std::int64_t>, TPiece> FPieces;
    std::deque<std::pair<std::int32_t, std::int64_t>> FAge;
    std::int64_t FBytesFromMembers = 0;
};

// The counters of a running search.
struct TFindRaids {
    std::int32_t TotalVariants = 0;
    std::int32_t CurrentVariant = 0;
    std::int32_t DrivesTotal = 0;
    std::int32_t DriveCurrent = 0;
    std::int32_t FilesSignaturesTotal = 0;
    std::int32_t FilesSignaturesFailed = 0;
    std::int32_t FilesGeneralTotal = 0;
    std::int32_t FilesGeneralFailed = 0;
    std::int64_t EntriesListed = 0;
};

// Keeps, over one search, the candidates that show the most of their
// volumes: the most files that read right, then the most entries listed.
// Candidates below the best are let go (they read a fragment of the tree
// or misread some files); equals (equivalent layouts, such as exchanged
// mirrors) are kept in the order offered.
class TRaidYieldRanking {
public:
    using TDropped = std::function<void(const TRaidFound&, int ATag)>;
    // Keeps ACandidate (with the caller's ATag) when it is among the best so
    // far; whatever is let go, it or those it outranks, goes to ADropped.
    void Offer(const TRaidFound& ACandidate, int ATag, const TDropped& ADropped);
    const TRaidsFound& Best() const { return FBest; }
    const std::vector<int>& BestTags() const { return FTags; }
    // Below 0: A shows less than B; 0: as much.
    static int Compare(const TRaidFound& A, const TRaidFound& B);

private:
    TRaidsFound FBest;
    std::vector<int> FTags;
};

// What one cell of the layout table holds.
enum class TRaidCellType : std::uint8_t { rctNone, rctData, rctP, rctQ, rctSpare };

struct TRaidCell {
    TRaidCellType Type = TRaidCellType::rctNone;
    // rctData: the logical block the cell holds (a mirror copy names the
    // block it copies); -1 otherwise.
    std::int64_t Block = -1;
    // The row letter's row and the 1-based number of the cell's name
    // ("B3": row 1, number 3); 0 for cells without a name.
    std::int64_t NameRow = 0;
    std::int64_t NameNumber = 0;
};
using TRaidGridRow = std::vector<TRaidCell>;
using TRaidGrid = std::vector<TRaidGridRow>;

class TRaid {
public:
    // One member read of a request.
    struct TRaidReadBlock;
    using TRaidReadBlocks = std::vector<TRaidReadBlock>;
    struct TRaidReadBlock {
        // RAID 1: the column read; a block of a missing member in a parity
        // type: its index among its row's data blocks; otherwise 0.
        std::int32_t DataBlockNumber = 0;
        std::int32_t DriveNumber = -1;
        // Bytes from the member drive's start to the set's data (the far
        // copy of RAID 1E adds the far half's offset).
        std::int64_t Offset = 0;
        // First 512-byte sector from Offset; -1: past the member's end.
        std::int64_t StartingSector = 0;
        std::int64_t SectorCount = 0;
        // Bytes from Offset on that belong to the member (its Size, or for
        // RAID 1E far copies the half the copy lies in); the part of a block
        // past it reads as zeros. 0 or less: not known, nothing is clipped.
        std::int64_t LimitBytes = 0;
        // The exponent of the block's weight g^QIndex in its row's Q
        // syndrome (RAID 6 and 60 sources only).
        std::int32_t QIndex = 0;
        TRaidReadBlocks ParityData;
        TRaidReadBlocks ParityP;
        TRaidReadBlocks ParityQ;
    };

    // What one read learns as it goes; each request has its own.
    struct TRaidReadContext {
        TRaidReadContext() = default;
        ~TRaidReadContext();
        TRaidReadContext(const TRaidReadContext&) = delete;
        TRaidReadContext& operator=(const TRaidReadContext&) = delete;
        bool Incomplete = false;  // a byte could not be read or rebuilt
        // Member files opened read-only for this request (drive string,
        // descriptor or -1 when the member is read through the sector
        // path), closed when the request ends.
        std::vector<std::pair<std::string, int>> Files;
        // Buffers reused from block to block: a rebuild source, the
        // rebuild's accumulator, a parity block, and a member read that is
        // not sector-aligned.
        std::vector<std::uint8_t> Source;
        std::vector<std::uint8_t> Accumulator;
        std::vector<std::uint8_t> Parity;
        std::vector<std::uint8_t> Unaligned;
    };

    TRaid() = default;
    ~TRaid();
    TRaid(const TRaid&) = delete;
    TRaid& operator=(const TRaid&) = delete;

    // ---- Type rules ----
    static int GetMinimumDisks(TRaidType ARaidType);
    // The block orders the type offers; {rboNone} with AddNone for a type
    // without block orders.
    static TRaidBlockOrders GetBlockOrders(TRaidType ARaidType, bool AddNone);
    static bool HasBlockOrders(TRaidType ARaidType);
    // The type's block sizes in bytes, ascending (the rare small ones only
    // with IncludeRare); AddSize above 0 and not listed goes in front when
    // smaller than the first, else at the end.
    static std::vector<int> GetAllBlockSizes(TRaidType ARaidType, bool IncludeRare, int AddSize);
    static bool HasBlockSizes(TRaidType ARaidType);
    // The group sizes a type admits for ADisksCount members.
    static std::vector<int> GetDisksInGroup(TRaidType ARaidType, int ADisksCount);
    // The group the RAID 6 rebuild counts on: DisksInGroup for RAID 50 and
    // 60, else the member count.
    static int GetDisksInGroup(const TRaidInfo& ARaidInfo);
    static bool HasDisksInGroup(TRaidType ARaidType);
    // ADisksCount over ADisksInGroup rounded up; ADisksCount for a group
    // size of 0 or below.
    static int GetGroupCount(int ADisksCount, int ADisksInGroup);
    static std::vector<bool> GetAllParityGroupOffsets(TRaidType ARaidType);
    static bool HasParityGroupOffset(TRaidType ARaidType);
    static bool HasRotateParity(TRaidType ARaidType);

    // ---- Description rules ----
    // The type is not chosen, or a block order or block size the type
    // needs is not detected.
    static bool HasUndetectedFields(const TRaidInfo& ARaidInfo);
    // Adds placeholder members up to the type's minimum and to whole
    // groups, and picks a group size when none is set; true when members
    // were added.
    static bool UpdateDisksCount(TRaidInfo& ARaidInfo);
    static void ClearInfo(TRaidInfo& ARaidInfo);
    // The set's capacity in bytes from its members (the record's own Size
    // is not looked at).
    static std::int64_t GetSize(const TRaidInfo& ARaidInfo);
    // The health the present and missing members allow.
    static TRaidStatus GetStatus(const TRaidInfo& ARaidInfo);
    static bool IsRaidBroken(const TRaidInfo& ARaidInfo);
    // The drive numbers that carry the set's data, in column order.
    static std::vector<std::int32_t> GetDriveNumbers(const TRaidInfo& ARaidInfo);
    static bool Same(const TRaidInfo& ARaidInfo1, const TRaidInfo& ARaidInfo2);

    // ---- Texts ----
    // "RAID 5", "JBOD"...; rtAuto as "not detected" (AUseUnknown) or as the
    // type lists' "Detect automatically"; AWithInfo adds the kind:
    // "RAID 10 (Stripe of mirrors)".
    static std::string GetType(TRaidType ARaidType, bool AUseUnknown, bool AWithInfo);
    static std::string GetStatus(TRaidStatus AStatus);
    static std::string GetBlockOrder(TRaidBlockOrder ABlockOrder);
    // As GetBlockOrder, but an unset order of a type that has block orders
    // reads "not detected".
    static std::string GetBlockOrderForProperties(TRaidType ARaidType, TRaidBlockOrder ABlockOrder);
    // The block size as a size text; an unset one "not detected"
    // (AUseUnknown) or "none".
    static std::string GetBlockSize(const TRaidInfo& ARaidInfo, bool AUseUnknown);

    // ---- Block mapping ----
    // The member reads of a request of ASectorCount sectors from logical
    // sector AStartingSector, in request order, without gaps; the list ends
    // early where a stretch cannot be mapped. Blocks of missing members of
    // parity types carry their rebuild sources.
    static void GetReadBlocks(const TRaidInfo& R, TRaidReadBlocks& Blocks, std::int64_t AStartingSector,
                              std::int64_t ASectorCount);
    // The column within a group of ADisksInGroup of the parity of stripe
    // row ARow (RAID 4/5 family); 0 for an order without one.
    static int GetParityCol50(std::int64_t ARow, TRaidBlockOrder ABlockOrder, int AGroups, int AGroup,
                              int ADisksInGroup, int ARotateParity, int ARotateFirstParity,
                              bool AParityGroupOffset);
    // The P and Q columns of stripe row ARow (RAID 6 family); an order
    // without them leaves both as they were.
    static void GetParityCol60(std::int64_t ARow, TRaidBlockOrder ABlockOrder, int AGroups, int AGroup,
                               int ADisksInGroup, int ARotateParity, int ARotateFirstParity,
                               bool AParityGroupOffset, int& AParityP, int& AParityQ);
    // Member rows of RAID 5E that carry data: the rest of each member, at
    // its end, is the distributed spare. 0 when the block size is unset.
    static std::int64_t GetRaid5EDataRows(const TRaidInfo& R);
    // The far copies' offset of RAID 1E in a member of AMemberSize bytes:
    // half the member rounded down to whole blocks.
    static std::int64_t GetFarOffset(std::int64_t AMemberSize, std::int64_t ABlockSize);
    // The members' layout as a table of ARows rows (member rows 0..ARows-1)
    // and one column per member: what each cell holds, for drawing. A
    // description the table cannot show gives an empty table. The members
    // are taken to be ARows blocks long (RAID 5E's spare rows and RAID 1E's
    // far half follow from that).
    static TRaidGrid GetLayoutGrid(const TRaidInfo& R, std::int64_t ARows);

    // ---- Parity and P+Q rebuild ----
    static void FillParityBlocks(const TRaidInfo& R, TRaidReadBlock& ABlock, int ATargetCol, int AStartCol,
                                 int APCol, int AQCol, int ASkipCol);
    static void FillGroupParityBlocks(const TRaidInfo& R, TRaidReadBlock& ABlock, int AGroup, int ATargetCol,
                                      int AStartCol, int APCol, int AQCol);
    // Each writes the block's SectorCount * 512 bytes at ABuffer (zeroed
    // by the caller); an unreadable source marks the context incomplete.
    void RebuildByXor(const TRaidReadBlock& ABlock, std::uint8_t* ABuffer, TRaidReadContext& AContext);
    void RebuildByQ(const TRaidInfo& R, const TRaidReadBlock& ABlock, std::uint8_t* ABuffer,
                    TRaidReadContext& AContext);
    void RebuildByPQ(const TRaidInfo& R, const TRaidReadBlock& ABlock, std::uint8_t* ABuffer,
                     TRaidReadContext& AContext);
    // Chooses and runs the rebuild of a block of a missing member.
    void RebuildBlock(const TRaidInfo& R, const TRaidReadBlock& ABlock, std::uint8_t* ABuffer,
                      TRaidReadContext& AContext);
    static void InitGalois();
    static std::uint8_t GaloisMul(std::uint8_t a, std::uint8_t b);
    // b is never 0 (asserted); 0 is returned for it.
    static std::uint8_t GaloisDiv(std::uint8_t a, std::uint8_t b);
    // g^i.
    static std::uint8_t GaloisPower(int i);

    // ---- Reading a set, its drive-list entries and volumes ----
    // Reads SectorCount 512-byte sectors of the set from StartingSector
    // into Buffer (SectorCount * 512 bytes; BytesPerSector is not used:
    // the set always has 512-byte sectors). Returns the bytes placed:
    // the whole request unless its mapping ended early or it was longer
    // than one call can report (4 GiB less a sector). Blocks that could not
    // be read or rebuilt read as zeros and set LastDriveNil.
    std::uint32_t ReadSectors(const TDriveInfo* DriveInfo, std::int64_t StartingSector,
                              std::int64_t SectorCount, void* Buffer, std::uint32_t BytesPerSector);
    std::uint32_t ReadSectors(const TRaidInfo& RaidInfo, std::int64_t StartingSector, std::int64_t SectorCount,
                              void* Buffer, std::uint32_t BytesPerSector);
    // The same with the caller's context, which tells whether the read was
    // complete.
    std::uint32_t ReadSectors(const TRaidInfo& RaidInfo, std::int64_t StartingSector, std::int64_t SectorCount,
                              void* Buffer, TRaidReadContext& AContext);
    // Reads one block of a present member into ABuffer (SectorCount * 512
    // bytes, zeroed by the caller); a short read marks the context.
    void ReadMemberBlock(const TRaidReadBlock& ABlock, std::uint8_t* ABuffer, TRaidReadContext& AContext);
    // True when the most recent ReadSectors could not supply every byte.
    bool LastDriveNil() const { return FLastDriveNil; }

    // The drive-list entry of the whole set.
    static TDriveInfo GetRaidPhysical(const TRaidInfo& ARaidInfo);
    // Adds a set and its volumes to ADrives (or the program-wide list);
    // the disk entry's number, -1 on failure.
    std::int32_t AddRaid(const TRaidFound& ARaid, TDrives& ADrives);
    std::int32_t AddRaid(const TRaidFound& ARaid);
    // Adds every set between OnBeforeAddRaids and OnRaidsAdded; the first
    // disk entry's number, -1 when none was added.
    std::int32_t AddRaids(const TRaidsFound& ARaids);
    // Appends to AResult the volume at sectors AOffset..AOffset+ASize-1 of
    // the set's disk entry AParentDrive (at least 100 MiB, inside the
    // disk); IfPartitionOnly: only when a file system is recognised there.
    bool AddSubDrive(const TDriveInfo* AParentDrive, std::int64_t AOffset, std::int64_t ASize,
                     TDrivesInfo& AResult, bool IfPartitionOnly);
    // The volumes on the set's disk: its partition table, else (RAID 0 and
    // 5) the first member's table scaled, else the whole disk as one
    // volume; with the gaps when any was found or AddUnallocatedSpaceToEmptyDisk.
    TDrivesInfo FindDrives(const TRaidInfo& ARaidInfo, bool AddUnallocatedSpaceToEmptyDisk);
    // The root folder's entries of a found volume, with icons; a volume
    // label joins its caption.
    TFileArray FindRootFiles(TDriveInfo* ADriveInfo);
    // "Volume 0 ext4 (1 GB, 12 files in root)"; AFilesInRoot below 0 leaves
    // out the count.
    static std::string GetDriveCaption(const TDriveInfo& ADriveInfo, std::int32_t AFilesInRoot);

    // ---- Layout search ----
    // Tries the layouts of the families on the disks (in the user's order;
    // DriveNumber -1 for a placeholder) and reports each that holds.
    // ADisksInGroup above 0 fixes the group size; ADetectDisksOrder tries
    // every member order. Either event may be empty. Ends at the next
    // variant once Analysing is cleared.
    void FindRaids(const TRaidVendorTypes& ARaids, const TRaidDisks& ADisks, int ADisksInGroup,
                   bool ADetectDisksOrder, const TOnRaidFound& OnRaidFound,
                   const TProgressOnProgressChanged& OnProgressChanged);
    // The types the search tries: for rtAuto those the member count allows,
    // in the search's order; else the type itself.
    static TRaidTypes FindRaidsGetRaidVariants(TRaidType ARaidType, const TRaidDisks& ADisks);
    // The families of the automatic search for ADisks: every type of
    // FindRaidsGetRaidVariants with all its block orders, block sizes and
    // parity-group offsets (a type without block sizes carries -1).
    static TRaidVendorTypes GetAutoFamilies(const TRaidDisks& ADisks);
    // The member orders as a list (for callers that want them all; the
    // search itself takes them one at a time from TRaidDiskOrders).
    static void GetDiskOrders(const TRaidDisks& ADisks, bool ADetect, TDiskNumbers& AOrders, std::int64_t ALimit);
    // The number of variants FindRaids visits (saturating at INT32_MAX).
    static std::int64_t CountVariants(const TRaidVendorTypes& ARaids, const TRaidDisks& ADisks, bool ADetect,
                                      int ADisksInGroup);
    // Samples the files of the candidate's volumes and scores them; true
    // when its Recoverability came out above 0.
    bool ScoreRaidVariant(TRaidFound& ARaidFound);
    // The per-file callback of the sampling.
    void CheckFilesData(PDriveInfo ADriveInfo, const TFileArray& AFiles, bool& CanBreak);
    // Recoverability from the counters: by signatures when ST > GT / 5,
    // else by the general test; compared with the 0.65 threshold in
    // integers by IsBrokenScore.
    static double GetRecoverability(const TFindRaids& ACounters);
    static bool IsBrokenScore(const TFindRaids& ACounters);
    // Reads a sampled file's 1024 bytes (the sector before its data, then
    // its first 512 bytes); false when the read was short or incomplete.
    // Empty: through the analyser row of the volume's file system. Tests
    // put fabricated contents here.
    std::function<bool(PDriveInfo ADriveInfo, const TFile& AFile, std::vector<std::uint8_t>& ABytes)>
        SampleReader;
    const TFindRaids& FindRaidsCounters() const { return FFindRaids; }
    // Bytes the last search read from its members (through its cache).
    std::int64_t LastSearchMemberBytes() const { return FLastSearchMemberBytes; }
    TFindRaids& FindRaidsCounters() { return FFindRaids; }

    std::function<void()> OnBeforeAddRaids;
    // Tests only: a set for which this returns true is not added, as when
    // its drive entry cannot be made.
    std::function<bool(const TRaidFound&)> RefuseAddForTest;
    std::function<void(std::int32_t AFirstDriveNumber)> OnRaidsAdded;

private:
    bool ReadSample(PDriveInfo ADriveInfo, const TFile& AFile, std::vector<std::uint8_t>& ABytes);
    // RedundancyAgrees of a candidate: its first volume's first MiB read
    // with each member (and for RAID 6 each pair) taken as missing.
    std::int32_t CheckRedundancy(const TRaidFound& ARaidFound);

    bool FLastDriveNil = false;
    TFindRaids FFindRaids;
    // The member cache of the running search; nullptr outside one.
    TRaidMemberCache* FMemberCache = nullptr;
    std::int64_t FLastSearchMemberBytes = 0;
    TProgressOnProgressChanged FFindRaidsOnProgressChanged;
};

extern TRaid* Raid;

// Set from any thread to end a running layout search at its next check, as
// clearing Analysing does on the search's own thread; the caller that
// started the search clears it again afterwards.
extern std::atomic<bool> RaidSearchStop;
