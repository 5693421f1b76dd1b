// The volume analysis: every record of the MFT map read in large pieces,
// parsed and handed to the file model, root entries placed below the
// drive's root marker and metadata files in the system data folder; and
// the listing of a drive's live files without the file model.
#include <algorithm>
#include <bit>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

// The local time now as days since 1899-12-30.
TDateTime LocalNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return 25569.0 + static_cast<double>(timegm(&local)) / 86400.0;
}

// Bytes of records read in one request.
constexpr std::int64_t kRecordPieceBytes = 1024 * 1024;

// Records past the map that are no record (or not in use), met in a row,
// after which the $MFT is taken to hold nothing more.
constexpr std::int64_t kRecordsPastMapGap = 1024;

// The records a walk may visit: the map's, and those the $MFT's runs hold
// past it.
std::int64_t WalkRecords(const TDriveInfo* d)
{
    const auto mapped = static_cast<std::int64_t>(d->NTFSInfo.MFTStructure.size());
    return d->NTFSInfo.MFTRuns.empty() ? mapped : std::max(mapped, d->NTFSInfo.MFTRecordCount);
}

// The records from record i that lie whole in the run holding it (at most
// a piece's worth): their count, 0 when record i lies whole in no run, and
// the sector of the first. ARunIndex is the walk's place in the runs; it
// only moves on.
struct TMFTPiece {
    std::int64_t First = 0;
    std::int64_t Count = 0;
    std::int64_t Sector = 0;
};

TMFTPiece PieceAt(const TDriveInfo* d, std::int64_t i, std::int64_t ARecords, std::size_t& ARunIndex)
{
    const auto& info = d->NTFSInfo;
    const std::int64_t bps = d->BytesPerSector;
    const std::int64_t rs = info.MFTRecordSize;
    const std::int64_t cb = TNTFS::GetSectorsPerCluster(d) * bps;
    const std::int64_t perPiece = std::max<std::int64_t>(1, kRecordPieceBytes / rs);
    const auto& runs = info.MFTRuns;
    TMFTPiece piece;
    piece.First = i;
    const std::int64_t pos = i * rs;
    while (ARunIndex < runs.size() && (runs[ARunIndex].VCN + runs[ARunIndex].Count) * cb <= pos) ++ARunIndex;
    if (ARunIndex < runs.size() && runs[ARunIndex].LCN >= 0 && runs[ARunIndex].VCN * cb <= pos) {
        const auto& r = runs[ARunIndex];
        const std::int64_t avail = (r.VCN + r.Count) * cb - pos;
        piece.Count = std::min({avail / rs, perPiece, ARecords - i});
        piece.Sector = (r.LCN * cb + pos - r.VCN * cb) / bps;
    } else if (runs.empty()) {
        piece.Count = 1;
        piece.Sector = info.MFTStructure[static_cast<std::size_t>(i)];
        // Contiguous map elements read together.
        while (piece.Count < perPiece && i + piece.Count < ARecords &&
               info.MFTStructure[static_cast<std::size_t>(i + piece.Count)] == piece.Sector + piece.Count * (rs / bps))
            ++piece.Count;
    }
    return piece;
}

// One record as a reader parsed it ahead of the walk.
struct TParsedRecord {
    bool Parsed = false;  // false: declined, the walk parses it itself
    bool Extension = false;
    TFileArray Files;
};

// Pieces of the $MFT read and parsed ahead on three reader threads, in the
// walk's order, while the walk hands the records before them on. Each
// record is parsed as the walk parses it (AnalyseMFTRecord, same number),
// or declined where that would read or write anything else (the walk then
// parses it on its own thread). The walk takes a piece only when it is the
// next one planned, with the same records and sector, and read whole; any
// other piece (after a failed read, a record split over two runs) it reads
// itself, dropping those passed over, so what it sees is the same bytes
// either way. Drives whose reads need the drive list get no readers.
class TMFTReadAhead {
public:
    TMFTReadAhead(TNTFS& ANTFS, const TDriveInfo& ADrive, std::int64_t ARecords) : FNTFS(ANTFS), FRecords(ARecords)
    {
        try {
            FDrive = ADrive;
            if (InDetachedSectorScope() || !PrepareDetachedReads(FDrive)) return;
            FStop = false;
            for (std::thread& w : FWorkers) w = std::thread([this] { Run(); });
        } catch (...) {
            std::lock_guard guard(FLock);
            FStop = true;
        }
    }
    ~TMFTReadAhead()
    {
        {
            std::lock_guard guard(FLock);
            FStop = true;
        }
        FReaderWake.notify_all();
        for (std::thread& w : FWorkers)
            if (w.joinable()) w.join();
    }
    TMFTReadAhead(const TMFTReadAhead&) = delete;
    TMFTReadAhead& operator=(const TMFTReadAhead&) = delete;

    // The piece APiece, read and parsed, into ABuf and ARecords (swapped
    // with the caller's, whose buffers the readers reuse); false when it is
    // not the next piece planned (or its read failed): the caller reads it.
    bool Take(const TMFTPiece& APiece, TNTFSByteArray& ABuf, std::vector<TParsedRecord>& ARecords)
    {
        std::unique_lock guard(FLock);
        for (;;) {
            if (FStop) return false;
            if (FFront == FClaimed) {
                if (FPlanEnded) return false;
                FTakerWake.wait(guard, [&] { return FStop || FPlanEnded || FFront < FClaimed; });
                continue;
            }
            TSlot& slot = FSlots[FFront % kAhead];
            if (slot.Piece.First > APiece.First) return false;
            FTakerWake.wait(guard, [&] { return FStop || slot.Done; });
            if (!slot.Done) return false;
            const bool same = slot.Piece.First == APiece.First;
            const bool match = same && slot.Read && slot.Piece.Count == APiece.Count && slot.Piece.Sector == APiece.Sector;
            if (match) {
                ABuf.swap(slot.Bytes);
                ARecords.swap(slot.Records);
            }
            ++FFront;  // taken, or passed over
            FReaderWake.notify_all();
            if (match) return true;
            if (same) return false;
        }
    }

private:
    struct TSlot {
        TMFTPiece Piece;
        bool Done = false;
        bool Read = false;
        TNTFSByteArray Bytes;
        std::vector<TParsedRecord> Records;
    };

    void Run()
    {
        const std::int64_t rs = FDrive.NTFSInfo.MFTRecordSize;
        const std::int32_t bps = FDrive.BytesPerSector;
        for (;;) {
            TSlot* slot = nullptr;
            {
                std::unique_lock guard(FLock);
                FReaderWake.wait(guard, [&] { return FStop || FPlanEnded || FClaimed < FFront + kAhead; });
                if (FStop || FPlanEnded) return;
                TMFTPiece piece;
                while (FNext < FRecords) {
                    piece = PieceAt(&FDrive, FNext, FRecords, FRunIndex);
                    if (piece.Count > 0) break;
                    ++FNext;  // a record the walk reads itself
                }
                if (FNext >= FRecords) {
                    FPlanEnded = true;
                    guard.unlock();
                    FTakerWake.notify_all();
                    FReaderWake.notify_all();
                    return;
                }
                FNext += piece.Count;
                slot = &FSlots[FClaimed++ % kAhead];
                slot->Piece = piece;
                slot->Done = slot->Read = false;
            }
            bool read = false;
            try {
                const auto bytes = static_cast<std::size_t>(slot->Piece.Count * rs);
                slot->Bytes.resize(bytes);
                read = ReadDetachedSectors(FDrive, FDrive.FirstSector + slot->Piece.Sector, slot->Piece.Count * rs / bps,
                                           slot->Bytes.data(), bps) == bytes;
                slot->Records.resize(static_cast<std::size_t>(slot->Piece.Count));
                for (std::int64_t j = 0; read && j < slot->Piece.Count; ++j) {
                    TParsedRecord& r = slot->Records[static_cast<std::size_t>(j)];
                    r.Files.clear();
                    bool declined = false;
                    std::string volumeName;
                    FNTFS.AnalyseMFTRecord(&FDrive, slot->Bytes, static_cast<std::int32_t>(j * rs), false, r.Files,
                                           r.Extension, volumeName, slot->Piece.First + j, -1, false, -1, &declined);
                    r.Parsed = !declined;
                }
            } catch (...) {
                read = false;
            }
            {
                std::lock_guard guard(FLock);
                slot->Read = read;
                slot->Done = true;
            }
            FTakerWake.notify_all();
        }
    }

    // Pieces ready or being read at most; each holds a piece's bytes and
    // its records' entries.
    static constexpr std::uint64_t kAhead = 8;
    TNTFS& FNTFS;
    TDriveInfo FDrive;  // the readers' own copy
    const std::int64_t FRecords;
    std::mutex FLock;
    std::condition_variable FReaderWake, FTakerWake;
    TSlot FSlots[kAhead];
    std::uint64_t FFront = 0;    // pieces taken or passed over
    std::uint64_t FClaimed = 0;  // pieces planned (read, or being read)
    std::int64_t FNext = 0;      // the record the next planned piece starts at
    std::size_t FRunIndex = 0;
    bool FPlanEnded = false;
    bool FStop = true;
    std::thread FWorkers[3];
};

// Calls AOnRecord(buf, offset, number, parsed) for every record of the map
// in order, reading runs of contiguous records in large pieces (from
// AAhead, when given, with the records parsed there: parsed is then that
// record's, else nullptr); records ASkip answers true for are passed over
// unread. Past the map (records after the last one in use) it reads on
// until kRecordsPastMapGap records in a row are no record or skipped.
// False from AOnRecord stops.
template <typename TSkip, typename TOnRecord>
void ForEachMFTRecord(const TNTFS& ntfs, const TDriveInfo* d, TSkip ASkip, TOnRecord AOnRecord,
                      TMFTReadAhead* AAhead = nullptr)
{
    const auto& info = d->NTFSInfo;
    const std::int64_t bps = d->BytesPerSector;
    const std::int64_t rs = info.MFTRecordSize;
    if (bps <= 0 || rs <= 0 || rs % bps != 0) return;
    const auto mapped = static_cast<std::int64_t>(info.MFTStructure.size());
    const std::int64_t records = WalkRecords(d);
    TNTFSByteArray buf;
    TNTFSByteArray single;
    std::vector<TParsedRecord> parsed;
    std::size_t runIndex = 0;
    std::int64_t gap = 0;
    bool ended = false;
    // The gap rule past the map; false ends the walk.
    auto pastMap = [&](std::int64_t i, bool ARecord) {
        if (i < mapped) return true;
        gap = ARecord ? 0 : gap + 1;
        ended = gap >= kRecordsPastMapGap;
        return !ended;
    };
    auto deliver = [&](TNTFSByteArray& ABuf, std::int32_t AOffset, std::int64_t i, TParsedRecord* AParsed) {
        if (!pastMap(i, !ABuf.empty() && TNTFS::IsMFT(ABuf, AOffset))) return false;
        return static_cast<bool>(AOnRecord(ABuf, AOffset, i, AParsed));
    };
    for (std::int64_t i = 0; i < records && !ended;) {
        if (ASkip(i)) {
            if (!pastMap(i, false)) return;
            ++i;
            continue;
        }
        TMFTPiece piece = PieceAt(d, i, records, runIndex);
        std::int64_t k = piece.Count;
        if (k > 0) {
            const bool ahead = AAhead && AAhead->Take(piece, buf, parsed);
            if (!ahead) buf.resize(static_cast<std::size_t>(k * rs));
            if (ahead || ReadSectors(d, d->FirstSector + piece.Sector, k * rs / bps, buf.data(), d->BytesPerSector) ==
                             static_cast<std::uint64_t>(k * rs)) {
                for (std::int64_t j = 0; j < k; ++j) {
                    if (ASkip(i + j)) {
                        if (!pastMap(i + j, false)) return;
                        continue;
                    }
                    if (!deliver(buf, static_cast<std::int32_t>(j * rs), i + j,
                                 ahead ? &parsed[static_cast<std::size_t>(j)] : nullptr))
                        return;
                }
                i += k;
                continue;
            }
            // An unreadable piece: record by record.
        }
        // A record split over two runs (or one in an unreadable piece).
        if (ntfs.ReadMFTRecord(d, i, single)) {
            if (!deliver(single, 0, i, nullptr)) return;
        } else {
            TNTFSByteArray none;
            if (!deliver(none, 0, i, nullptr)) return;
        }
        ++i;
    }
}

}  // namespace

void TNTFS::DoBeforeAnalyse(PDriveInfo d)
{
    if (!d) return;
    auto& info = d->NTFSInfo;
    info.MFTStructure.clear();
    info.MFTRuns.clear();
    info.MFTRecordCount = 0;
    info.PartRecMFTStructure.clear();
    info.MFTUsage.clear();
    info.UnknownFirstClusterFiles.clear();
    info.SystemDataFolderAdded = false;
    info.LastMFTNumber = -1;
}

void TNTFS::DoAfterAnalyse(PDriveInfo d)
{
    if (!d) return;
    if (IsPartRecAnalyse()) {
        try {
            PartRecChangeVolumeName(d);
            if (Analysing) RemoveGuessedFolders(d);
        } catch (...) {
        }
    }
    d->NTFSInfo.UnknownFirstClusterFiles.clear();
    d->NTFSInfo.SystemDataFolderAdded = false;
    d->NTFSInfo.LastMFTNumber = -1;
}

bool TNTFS::IsSystemDataName(const TFile& AFile)
{
    const std::string& name = AFile.FileInfo.strName;
    return !name.empty() && AFile.ParentCluster == kRecordRoot && name[0] == '$' &&
           name.find('.') == std::string::npos;
}

void TNTFS::FillSystemDataFolderInfo(TFileInfo& AInfo)
{
    TFiles::ClearInfo(AInfo, -1);
    AInfo.blnFolder = true;
    AInfo.Atributes.blnSystem = true;
    AInfo.FirstCluster = FileMarkers::NTFSSystemData;
    AInfo.strName = NTFSSystemDataName();
    const TDateTime now = LocalNow();
    AInfo.TimeStamp.dtCreated = AInfo.TimeStamp.dtModified = AInfo.TimeStamp.dtAccessed = now;
}

namespace {

TNTFS::TEntrySink FileModelSink()
{
    return [](const TFileInfo& AInfo, std::int64_t AParent, bool ACount) {
        if (Files) Files->Add(AInfo, AParent, ACount);
    };
}

}  // namespace

void TNTFS::AddSystemDataFolder(std::int32_t aDriveNumber)
{
    AddSystemDataFolder(Drives ? Drives->Get(aDriveNumber) : nullptr, aDriveNumber, FileModelSink());
}

void TNTFS::AddSystemDataFolder(PDriveInfo d, std::int32_t aDriveNumber, const TEntrySink& ASink)
{
    if (!d || d->NTFSInfo.SystemDataFolderAdded || !ASink) return;
    TFileInfo info;
    FillSystemDataFolderInfo(info);
    info.aDriveNumber = aDriveNumber;
    ASink(info, FileMarkers::Root, false);
    d->NTFSInfo.SystemDataFolderAdded = true;
}

void TNTFS::CheckRootParent(TFile& AFile)
{
    CheckRootParent(DriveOfFile(AFile), AFile, FileModelSink());
}

void TNTFS::CheckRootParent(PDriveInfo d, TFile& AFile, const TEntrySink& ASink)
{
    if (IsSystemDataName(AFile)) {
        AFile.ParentCluster = FileMarkers::NTFSSystemData;
        AddSystemDataFolder(d, AFile.FileInfo.aDriveNumber, ASink);
    }
    if (AFile.ParentCluster == kRecordRoot) AFile.ParentCluster = FileMarkers::Root;
}

bool TNTFS::AnalyseRecord(const TNTFSByteArray& buf, std::int32_t iStart, std::int32_t aDriveNumber, std::int64_t MFTNumber,
                          std::int64_t SectorNumber, bool CanCheckNewDrive)
{
    return AnalyseRecord(Drives ? Drives->Get(aDriveNumber) : nullptr, buf, iStart, aDriveNumber, MFTNumber, SectorNumber,
                         CanCheckNewDrive, FileModelSink());
}

bool TNTFS::AnalyseRecord(PDriveInfo d, const TNTFSByteArray& buf, std::int32_t iStart, std::int32_t aDriveNumber,
                          std::int64_t MFTNumber, std::int64_t SectorNumber, bool CanCheckNewDrive, const TEntrySink& ASink)
{
    try {
        if (!d || !ASink) return false;
        // MFTNumber -1: a record the full scan met at SectorNumber.
        const bool scan = MFTNumber < 0;
        std::int64_t chain = MFTNumber;
        bool mapped = false;
        if (scan) {
            if (SectorNumber < 0 || !IsMFT(buf, iStart)) return false;
            if (!d->NTFSInfo.MFTRuns.empty()) {
                // A bound volume: its $MFT's runs say which record lies here,
                // and a sector they do not hold is no record of it.
                chain = MFTNumberAtSector(d, SectorNumber);
                if (chain < 0) return false;
                mapped = true;
            } else {
                chain = InferMFTNumber(d, SectorNumber);
            }
        }
        TFileArray found;
        bool extension = false;
        std::string volumeName;
        AnalyseMFTRecord(d, buf, iStart, true, found, extension, volumeName, MFTNumber, SectorNumber, false, chain);
        if (extension) return false;
        if (scan && !volumeName.empty() && d->VolumeName.empty()) d->VolumeName = volumeName;
        for (TFile& f : found) {
            f.FileInfo.aDriveNumber = aDriveNumber;
            if (scan) {
                if (CanCheckNewDrive && IsPartRecAnalyse() &&
                    PartRecCheckNewDrive(buf, iStart, f.FileInfo.strName, SectorNumber, aDriveNumber))
                    return true;  // analysed again on the volume it bound
                if (mapped) {
                    f.FileInfo.FirstCluster = chain;
                } else {
                    PartRecSetMFTNumber(d, f, SectorNumber);
                }
                if (!f.FileInfo.blnDeleted && f.FileInfo.FirstCluster >= 0)
                    f.FileInfo.blnDeleted = IsMFTDeleted(d, f.FileInfo.FirstCluster, false);
            }
            PlaceEntry(d, f, ASink);
        }
        return !found.empty();
    } catch (...) {
        return false;
    }
}

void TNTFS::PlaceEntry(PDriveInfo d, TFile& f, const TEntrySink& ASink)
{
    if (f.FileInfo.FirstCluster < 0) {
        // Numbered once the scan has ended.
        AddUnknownFirstClusterFile(d, f);
        return;
    }
    if (f.FileInfo.FirstCluster == kRecordRoot) return;  // the root itself
    CheckRootParent(d, f, ASink);
    ASink(f.FileInfo, f.ParentCluster, true);
}

void TNTFS::AnalyseSystem(std::int32_t ADriveNumber)
{
    AnalyseDrive(Drives ? Drives->Get(ADriveNumber) : nullptr, ADriveNumber, FileModelSink(),
                 [](std::int64_t AEntries) {
                     // Room for the entries at once: a list grown by doubling
                     // moves every entry each time.
                     if (!Files || AEntries <= 0) return;
                     try {
                         Files->List.reserve(Files->List.size() + static_cast<std::size_t>(AEntries));
                     } catch (...) {
                     }
                 });
}

namespace {

// About as many entries as the records in use (with room for the deleted
// ones a volume keeps), never more than the walk visits nor than 16 Mi
// entries (a bitmap is read from the disk); 0 without a bitmap.
std::int64_t ExpectedEntries(const TDriveInfo* d)
{
    std::int64_t used = 0;
    for (const std::uint8_t b : d->NTFSInfo.MFTUsage) used += std::popcount(b);
    if (used == 0) return 0;
    return std::min<std::int64_t>({used + used / 4 + 64, WalkRecords(d) + 64, std::int64_t{1} << 24});
}

}  // namespace

void TNTFS::AnalyseDrive(PDriveInfo d, std::int32_t ADriveNumber, const TEntrySink& ASink,
                         const std::function<void(std::int64_t)>& AExpect)
{
    ReportAnalyseProgress(0.0);
    if (!d) return;
    d->Analysed = TAnalyseInformation::aiPartial;
    DoBeforeAnalyse(d);
    if (!GetDriveInfo(d, false, false) || !Analysing || d->NTFSInfo.MFTStructure.empty()) return;
    try {
        const std::int64_t records = WalkRecords(d);
        if (AExpect) AExpect(ExpectedEntries(d));
        // Records parsed ahead on reader threads, where the parse needs
        // nothing of this thread: the fast analysis of a volume whose
        // cluster size is known.
        std::unique_ptr<TMFTReadAhead> ahead;
        if (!IsPartRecAnalyse() && d->NTFSInfo.SectorsPerCluster > 0 && records > 1)
            ahead = std::make_unique<TMFTReadAhead>(*this, *d, records);
        std::int64_t lastReport = -1;
        bool stopped = false;
        ForEachMFTRecord(
            *this, d, [](std::int64_t) { return false; },
            [&](const TNTFSByteArray& buf, std::int32_t offset, std::int64_t i, TParsedRecord* AParsed) {
                if (buf.empty()) {
                    // no record here
                } else if (AParsed && AParsed->Parsed && Analysing) {
                    try {
                        if (!AParsed->Extension)
                            for (TFile& f : AParsed->Files) {
                                f.FileInfo.aDriveNumber = ADriveNumber;
                                PlaceEntry(d, f, ASink);
                            }
                    } catch (...) {
                    }
                } else {
                    AnalyseRecord(d, buf, offset, ADriveNumber, i, -1, true, ASink);
                }
                if (i - lastReport >= 256 || i + 1 == records) {
                    lastReport = i;
                    ReportAnalyseProgress(records > 1 ? std::clamp(static_cast<double>(i) / static_cast<double>(records - 1), 0.0, 1.0) : 1.0);
                    ProcessMessages();
                    if (!Analysing) {
                        stopped = true;
                        return false;
                    }
                }
                return true;
            },
            ahead.get());
        if (!stopped && Analysing) d->Analysed = TAnalyseInformation::aiFull;
    } catch (...) {
    }
    if (Analysing) ReportAnalyseProgress(1.0);
    DoAfterAnalyse(d);
}

void TNTFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!d) return;
        DoBeforeAnalyse(d);
        if (!GetDriveInfo(d, false, false) || d->NTFSInfo.MFTStructure.empty()) return;
        bool systemFolderAdded = false;
        ForEachMFTRecord(
            *this, d, [d](std::int64_t i) { return IsMFTDeleted(d, i, false); },
            [&](const TNTFSByteArray& buf, std::int32_t offset, std::int64_t i, TParsedRecord*) {
                if (buf.empty()) return true;
                TFileArray found;
                bool extension = false;
                std::string volumeName;
                AnalyseMFTRecord(d, buf, offset, true, found, extension, volumeName, i, -1, ARootDirOnly);
                if (!Analysing) return false;
                if (extension) return true;
                TFileArray kept;
                for (TFile& f : found) {
                    if (f.FileInfo.strName.empty() || f.FileInfo.strName == ".") continue;
                    if (IsSystemDataName(f)) {
                        if (!systemFolderAdded) {
                            systemFolderAdded = true;
                            TFile folder;
                            FillSystemDataFolderInfo(folder.FileInfo);
                            folder.ParentCluster = FileMarkers::Root;
                            AResult.push_back(folder);
                            bool stop = false;
                            if (OnFilesGotten) OnFilesGotten(d, TFileArray{folder}, stop);
                            if (stop) return false;
                        }
                        continue;
                    }
                    if (f.ParentCluster == kRecordRoot) f.ParentCluster = FileMarkers::Root;
                    kept.push_back(std::move(f));
                }
                AResult.insert(AResult.end(), kept.begin(), kept.end());
                bool stop = false;
                if (OnFilesGotten && !kept.empty()) OnFilesGotten(d, kept, stop);
                ProcessMessages();
                return !stop && Analysing;
            });
    } catch (...) {
    }
}
