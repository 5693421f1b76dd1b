// The analyser table: one row per file-system module, the only way the
// engine reaches an analyser. The rows are defined in each analyser's own
// module and listed by fs/e_uAnalyserTable.cpp; the engine only declares the
// look-ups here and never includes a header of fs/.
//
// A row whose operations are all empty is a file system that has no
// analyser yet: it recognises nothing, and a volume that names it (by its
// partition type or its mount) is treated as not recognised.
//
// Per-read state: the analysers are program-wide and a found file may be
// read by several readers at once (a preview and a save), so an analyser
// keeps nothing that belongs to one read. What a read carries from one call
// to the next (a position in a cluster chain, a decoded run list) lives in
// the caller's TFileReadContext, which the reader keeps for as long as it
// reads that file.
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e_uAnalyse.h"
#include "e_uDriveInfo.h"
#include "e_uFileInfo.h"
#include "e_uAnalyse_Deep.h"
#include "e_uFacts.h"

// One entry of the hex viewer's list of a volume's metadata structures:
// a group of records whose addresses count sectors of the volume
// (AddressInSectors) or blocks of SectorsPerBlock sectors. The panel shows
// a record's Name and, beside it, its Value, or when that is empty "Sector
// N" / "Block N" of its Address with thousands separators; selecting it
// goes to GoTo (a sector of the volume, -1 for nowhere), or when unset to
// its Address in sectors.
struct TStructureRecord {
    bool Deleted = false;
    std::int64_t Address = 0;
    std::string Name;
    std::optional<std::string> Value;
    std::optional<std::int64_t> GoTo;
    // The file-system object the record stands for (an NTFS MFT record's
    // number: its properties show the file it holds); -1 for none.
    std::int64_t Object = -1;
};
struct TStructureGroup {
    bool AddressInSectors = true;
    std::string Name;
    std::vector<TStructureRecord> Records;
    std::int64_t SectorsPerBlock = 1;
    // The group row's own second column and go-to sector (-1: nowhere).
    std::string Value;
    std::int64_t GoTo = -1;
    // A group too long to hold (a record per allocation group of a volume):
    // RecordAt makes record i of Count on demand, and Records stays empty.
    std::int64_t Count = 0;
    std::function<TStructureRecord(std::int64_t AIndex)> RecordAt;

    std::int64_t Size() const { return RecordAt ? Count : static_cast<std::int64_t>(Records.size()); }
    TStructureRecord At(std::int64_t AIndex) const
    {
        return RecordAt ? RecordAt(AIndex) : Records[static_cast<std::size_t>(AIndex)];
    }
};
using TStructureMap = std::vector<TStructureGroup>;
// The cap on the rows of one group of the map, and on a file's fragment
// rows: a hostile count never makes an unbounded list.
constexpr std::int64_t MaxStructureRows = 10485760;

// A record of a sector of the volume, shown as plain digits ("Sector 6").
inline TStructureRecord StructureSectorRecord(std::string AName, std::int64_t ASector)
{
    return TStructureRecord{false, ASector, std::move(AName), "Sector " + std::to_string(ASector), ASector};
}
// A group that stands for one sector of the volume itself ("Root
// directory" at its first sector), with no records.
inline TStructureGroup StructureSectorGroup(std::string AName, std::int64_t ASector)
{
    TStructureGroup g{true, std::move(AName)};
    g.Value = "Sector " + std::to_string(ASector);
    g.GoTo = ASector;
    return g;
}
// The copies of a FAT-style allocation table: "FAT i" at AFirst + i x ASize
// (at most 16 of them, as a hostile count may claim more).
inline TStructureGroup StructureFATGroup(std::int64_t AFirst, std::int64_t ASize, int ACount)
{
    TStructureGroup g{true, "FAT table"};
    for (int i = 0; i < std::clamp(ACount, 0, 16); ++i)
        g.Records.push_back(StructureSectorRecord("FAT " + std::to_string(i), AFirst + std::int64_t{i} * ASize));
    return g;
}
// Block ABlock of ABlockSize bytes as a sector of ABytesPerSector bytes;
// -1 for a negative block, a size of 0 or a sector past the 64-bit range.
inline std::int64_t StructureBlockSector(std::int64_t ABlock, std::int64_t ABlockSize, std::int32_t ABytesPerSector)
{
    if (ABlock < 0 || ABlockSize <= 0)
        return -1;
    const __int128 s = static_cast<__int128>(ABlock) * ABlockSize / (ABytesPerSector > 0 ? ABytesPerSector : 1);
    return s > INT64_MAX ? -1 : static_cast<std::int64_t>(s);
}

using TSectorBuffer = std::vector<std::uint8_t>;

struct TAnalyserRow {
    // The analyser's module ("e_uFAT"); empty for a file system without one.
    std::string Module;
    // The kind the full analysis knows this file system by.
    TPartRecAnalyseType Kind = TPartRecAnalyseType::atFAT;

    // ---- Recognition and drive facts ----
    // buf[AStart..] holds the start of a volume of this module (with
    // AddSuperblockOffset the module looks at its superblock's distance from
    // AStart, without it at AStart itself). True sets AFileSystem to the
    // exact system (fsFAT16, fsExt4...); false leaves it unchanged. Bounds
    // are the row's own business: buf may be shorter than it wants.
    std::function<bool(const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                       TFileSystem& AFileSystem)>
        IsPartition;
    // Fills the drive record's facts (sizes, label, the file system's own
    // sub-record) from the volume; false when it is not a usable volume.
    std::function<bool(PDriveInfo ADriveInfo, bool CanFillClustersUsage)> GetDriveInfo;
    // What IsPartition (without AddSuperblockOffset) needs at a start: it
    // can be true only where at least one of these marks holds. The scans
    // test every 512-byte position of a drive, and at most of them no mark
    // of any row holds, so no row is asked there. Empty: the row is asked at
    // every position. A mark must never fail where IsPartition would hold.
    std::vector<TStartMark> StartMarks;

    // ---- Found volumes (full analysis and lost-partition search) ----
    // Describes a volume whose start sector IsPartition recognised at
    // buf[AStart..]. On entry ACandidate.FirstSector is where that sector
    // lies and ACandidate.BytesPerSector the unit of the scanned drive (in
    // which FirstSector counts). The row sets SectorsCount in that same unit,
    // or takes the record over into the volume's own sectors (BytesPerSector,
    // FirstSector and SectorsCount together, as FAT does for a volume of
    // 4096-byte sectors in a table of 512-byte ones), and may move the start
    // to the volume's real one (a superblock that lies inside it); false
    // rejects the candidate (a copy, a size of 0). Compare positions of
    // records with FirstSector512 (e_uDriveInfo.h): units may differ.
    std::function<bool(TDriveInfo& ACandidate, const TSectorBuffer& buf, std::int32_t AStart)>
        DescribeFoundVolume;
    // Starts of this kind that are only copies inside another volume (a
    // FAT32 backup boot sector 6 sectors in, exFAT's backup region 12 in),
    // in the volume's own sectors from its start; a found start that lies at
    // such a distance after a known volume of this kind is not a volume.
    std::vector<std::int64_t> CopyOffsets;

    // ---- The full-analysis scan ----
    TPartRecOps PartRec;

    // ---- Found files ----
    TAnalyserOps Files;
    // Saving: how many copies of a found file to write, one per candidate
    // first cluster the user asked for (AFile.FileInfo.FirstClusters holds
    // them); empty or 1: one copy with the file as it is.
    std::function<std::size_t(PDriveInfo ADriveInfo, TFile& AFile)> SaveCopies;
    // Where a found file's data lies on its drive (the hex viewer and the
    // file-properties view).
    std::function<void(PDriveInfo ADriveInfo, const TFile& AFile, TFileFragments& AResult)>
        GetFileFragments;
    // The same for one data stream (AStream as GetNamedStreams numbers it,
    // -1 for the main data), for file systems with streams; AResident tells
    // a stream held inside the file's own record (one fragment: its sector).
    std::function<void(PDriveInfo ADriveInfo, const TFile& AFile, std::int32_t AStream, TFileFragments& AResult,
                       bool& AResident)>
        GetStreamFragments;
    // The volume's metadata structures for the hex viewer.
    std::function<void(PDriveInfo ADriveInfo, TStructureMap& AResult)> GetStructureMap;
    // The file system's own record of a described drive (ExtXInfo,
    // XFSInfo...), field by field in declaration order, for the probe's
    // facts command; AWithGroups adds per-group tables (Groups[g].FIELD).
    std::function<void(const TDriveInfo& ADriveInfo, bool AWithGroups, TFactWriter& AResult)> GetFacts;

    // ---- The program-wide instance ----
    // Makes the module's program-wide analyser and points its global at it;
    // the holder frees it (and restores the global) when released.
    std::function<std::shared_ptr<void>()> CreateInstance;

    // True when the module exists (anything beyond the kind is filled).
    bool Built() const { return static_cast<bool>(IsPartition); }
};

// The row of a file system; a row that is not Built() for file systems
// without an analyser. Implemented by fs/e_uAnalyserTable.cpp.
const TAnalyserRow& AnalyserRowOf(TFileSystem AFileSystem);
// Every row once, in the order their recognition tests run.
const std::vector<const TAnalyserRow*>& AnalyserRecognitionOrder();
// The row of a full-analysis kind (nullptr for atDeep).
const TAnalyserRow* AnalyserRowOfKind(TPartRecAnalyseType AKind);

// Marks joined into one test of a position. Over the rows' start marks:
// which rows of a list (AnalyserRecognitionOrder()) may recognise a start
// there. Bit k stands for row (or list) k; those past the 32nd are always
// let through.
class TStartMarkTest {
public:
    explicit TStartMarkTest(const std::vector<const TAnalyserRow*>& ARows);
    // The same over any lists of marks: bit k for list k; a null or empty
    // list is always let through.
    explicit TStartMarkTest(const std::vector<const std::vector<TStartMark>*>& AMarkLists);
    // The rows that may recognise a start at buf[AStart..]. A mark that
    // does not fit in the buffer counts as holding (the row decides).
    // Inline: the scans ask at every position, and nearly always the table
    // look-ups alone answer.
    std::uint32_t RowsAt(const std::uint8_t* buf, std::size_t ALength, std::size_t AStart) const
    {
        if (!FQuick || !buf || AStart > ALength || FEnd > ALength - AStart)
            return SlowRowsAt(buf, ALength, AStart);
        const std::uint8_t* at = buf + AStart;
        std::uint32_t groups = 0;
        for (const TProbe& p : FProbes)
            groups |= p.Groups[at[p.Offset]];
        return groups == 0 ? FAlways : FAlways | RowsOfGroups(groups, at, ALength - AStart);
    }
    // RowsAt of ACount positions AStep bytes apart from buf's start, one
    // answer each into ARows: the same answers, faster for a whole block of
    // a scan, since each probe's table serves every position in one pass
    // and stays in the cache.
    void RowsAtEach(const std::uint8_t* buf, std::size_t ALength, std::size_t AStep, std::size_t ACount,
                    std::uint32_t* ARows) const;

private:
    struct TCompiledMark {
        std::size_t Length = 0;
        std::uint8_t Bytes[16] = {}, Fold[16] = {};
        std::uint32_t Rows = 0;  // the rows that declared this very mark
    };
    // The marks of one offset and window, behind a table of the first bytes
    // any of them begins with: at most positions one look-up rejects them all.
    struct TGroup {
        std::size_t Offset = 0, Window = 1, End = 0;  // End: the bytes the longest mark needs
        std::uint32_t Rows = 0;
        bool First[256] = {};
        std::vector<TCompiledMark> Marks;
    };
    std::uint32_t SlowRowsAt(const std::uint8_t* buf, std::size_t ALength, std::size_t AStart) const;
    std::uint32_t RowsOfGroups(std::uint32_t AGroups, const std::uint8_t* AAt, std::size_t ALeft) const;
    static std::uint32_t MatchAt(const TGroup& AGroup, const std::uint8_t* AFrom);
    std::uint32_t GroupRowsAt(const TGroup& AGroup, const std::uint8_t* AAt, std::size_t ALeft) const;
    std::vector<TGroup> FGroups;
    std::uint32_t FAlways = 0;  // rows without marks
    // The quick pass: for every byte any group may begin with (each step of
    // a window apart), which groups that byte value lets through.
    struct TProbe {
        std::size_t Offset = 0;
        std::uint32_t Groups[256] = {};
    };
    std::vector<TProbe> FProbes;
    std::size_t FEnd = 0;  // the bytes every group fits in
    bool FQuick = false;   // at most 32 groups: the quick pass serves
};

// The holder that CreateInstance returns: makes a T, points AGlobal at it,
// and on release frees it and gives AGlobal back its earlier value (when
// AGlobal still points at this one), so that a test may hold its own set
// while the program-wide one exists.
template <typename T>
std::shared_ptr<void> InstallProgramInstance(T*& AGlobal)
{
    T* const created = new T();
    T* const previous = AGlobal;
    AGlobal = created;
    return std::shared_ptr<void>(created, [&AGlobal, previous](void* AObject) {
        T* const object = static_cast<T*>(AObject);
        if (AGlobal == object)
            AGlobal = previous;
        delete object;
    });
}

struct TDetachedSectorView;  // e_uSectors.h

// A read that needs nothing of the drive list, so that it may run on a
// thread of its own while the list's thread changes the list: a copy of
// the file's drive entry (TDrives::DetachedEntry, shared by the readers of
// that volume and never changed) and what the sector path needs of the
// list. Made by DetachFileRead on the list's thread.
struct TDetachedFileRead {
    std::int32_t DriveNumber = -1;
    std::shared_ptr<const TDriveInfo> Drive;
    std::shared_ptr<const TDetachedSectorView> Sectors;
};

// The per-read state of one reader of one found file (see the top of this
// file). An analyser stores what it wants under its own type; a fresh
// context (or one passed to another file) makes it start over.
struct TFileReadContext {
    std::any State;
    // Set by DetachFileRead: reads of a file of that drive use these copies
    // and never ask the drive list.
    std::shared_ptr<TDetachedFileRead> Detached;
    // The state of type T, made on first use.
    template <typename T>
    T& Get()
    {
        if (T* state = std::any_cast<T>(&State))
            return *state;
        return State.emplace<T>();
    }
};

// The signature scan (the files found by their content), as the scans and
// the read-back reach it. Implemented by its module in fs/; every operation
// does nothing while its program-wide instance does not exist.
struct TSignatureSearchOps {
    // Starts a scan of a drive: true when there is something to scan.
    std::function<bool(std::int32_t ADriveNumber)> DoBeforeDeepAnalyse;
    // The 512 bytes at AStart of buf, at position ASectorNumber (512-byte
    // sectors from the drive's first).
    std::function<void(const std::uint8_t* buf, std::size_t ALength, std::int64_t AStart,
                       std::int64_t ASectorNumber)>
        DeepAnalyseSystem;
    // After the last position.
    std::function<void(std::int32_t ADriveNumber, std::int64_t ALastSectorNumber)> DoAfterDeepAnalyse;
    // ADrive: the file's drive entry (nullptr: the drive list's).
    std::function<void(TFileData& AResult, const TFile& AFile, const TDriveInfo* ADrive, std::int64_t AStart,
                       std::int64_t ASize)>
        GetFileData;
    std::function<std::int64_t(const TFile& AFile)> GetSizeOnDisk;
    // Whether the instance exists.
    std::function<bool()> Exists;
};
const TSignatureSearchOps& SignatureSearch();
