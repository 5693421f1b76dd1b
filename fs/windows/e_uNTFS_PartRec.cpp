// NTFS's part in the full-analysis scan: MFT records met anywhere on a
// disk are numbered (from the system files, from the folders' own indexes
// and from the distance to the last numbered record), a found boot sector
// is bound to a sub-drive where its $MFT begins, entries whose number is
// still unknown are set aside and numbered once the scan has ended, guessed
// folders that repeat known ones are dropped and the volume is named.
//
// Sectors here count the sub-drive's own sectors; the scan's 512-byte
// positions are converted by the scan before they arrive, and positions of
// different records (sub-drives, found volumes) compare in 512-byte units.
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uSectors.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

// Record header: the bytes allocated to the record.
constexpr std::size_t kRecAllocatedSize = 28;  // 4
constexpr std::int64_t kMinRecordBytes = 512;
constexpr std::int64_t kMaxScanRecordBytes = 64 * 1024;
// A record further than this from the last numbered one is not numbered
// from it during the scan (sectors of the sub-drive).
constexpr std::int64_t kInferenceSectors = 1024;
// The set-aside entry whose number cannot be found.
constexpr std::int64_t kUnknownRecord = -12;

struct TSystemFile {
    const char* Name;
    std::int64_t Number;
};
constexpr std::array<TSystemFile, 12> kSystemFiles = {{{"$MFT", 0},
                                                       {"$MFTMirr", 1},
                                                       {"$LogFile", 2},
                                                       {"$Volume", 3},
                                                       {"$AttrDef", 4},
                                                       {".", 5},
                                                       {"$Bitmap", 6},
                                                       {"$Boot", 7},
                                                       {"$BadClus", 8},
                                                       {"$Secure", 9},
                                                       {"$Upcase", 10},
                                                       {"$Extend", 11}}};

bool ValidRecordBytes(std::int64_t ABytes, std::int64_t ASectorBytes)
{
    return ABytes >= kMinRecordBytes && ABytes <= kMaxScanRecordBytes && (ABytes & (ABytes - 1)) == 0 &&
           ASectorBytes > 0 && ABytes % ASectorBytes == 0;
}

TNTFS::TEntrySink FileModelSink()
{
    return [](const TFileInfo& AInfo, std::int64_t AParent, bool ACount) {
        if (Files) Files->Add(AInfo, AParent, ACount);
    };
}

// Analyses the record at SectorNumber of the sub-drive, from buf[AStart..]
// when it lies there whole, else read from the sub-drive (a record over
// the end of the scan's block, or one split over two runs of the $MFT).
// Whether 512-byte position A512 of the scanned drive lies in the $MFTMirr
// of a volume known to the scan (a volume of the drive, a found one): the
// copies there of its first records are that volume's, never files or a
// volume of their own. The mirror holds at least four records, or a cluster.
bool InKnownMFTMirror(std::int64_t A512)
{
    auto holds = [A512](const TDriveInfo& v) {
        const TNTFSInfo& ni = v.NTFSInfo;
        if (v.FileSystem != TFileSystem::fsNTFS || ni.MFTMirrFirstSector <= 0 || ni.MFTRecordSize <= 0) return false;
        const std::int64_t units = Units512Of(v), bytes = SectorBytesOf(v);
        if (ni.MFTMirrFirstSector > INT64_MAX / 2 / bytes) return false;
        const std::int64_t first = FirstSector512(v) + ni.MFTMirrFirstSector * units;
        const std::int64_t length = std::max<std::int64_t>(4 * std::int64_t{ni.MFTRecordSize},
                                                           std::int64_t{std::max(ni.SectorsPerCluster, 1)} * bytes);
        return A512 >= first && A512 < first + (length + 511) / 512;
    };
    if (const TDriveInfo* m = Drives->Get(Drives->PartRecInfo.MainDrive)) {
        for (const std::int32_t s : m->SubDrives)
            if (const TDriveInfo* e = Drives->Get(s); e && holds(*e)) return true;
        for (const std::int32_t v : Drives->PartRecInfo.Volumes)
            if (const TDriveInfo* e = Drives->Get(v); e && e->Drive == m->Drive && holds(*e)) return true;
    }
    for (const TDriveInfo& f : Drives->PartRecInfo.FoundDrives)
        if (holds(f)) return true;
    return false;
}

// Whether the record at buf[AStart..] lies inside a $LogFile page (one of
// 4096 bytes opening "RCRD" or "RSTR" up to seven sectors before it, in the
// same buffer): a copy the log keeps, no record of an MFT.
bool InLogPage(const TNTFSByteArray& buf, std::int32_t AStart)
{
    for (std::int64_t k = 1; k < 8 && AStart - k * 512 >= 0; ++k) {
        const std::uint8_t* p = buf.data() + AStart - k * 512;
        if (std::memcmp(p, "RCRD", 4) == 0 || std::memcmp(p, "RSTR", 4) == 0) return true;
        if (std::memcmp(p, "FILE", 4) == 0) return false;
    }
    return false;
}

void ScanRecordAt(TNTFS& ntfs, std::int32_t ASubDrive, const TNTFSByteArray& buf, std::int32_t AStart,
                  std::int64_t SectorNumber, bool CanCheckNewDrive)
{
    TDriveInfo* d = Drives ? Drives->Get(ASubDrive) : nullptr;
    if (!d || AStart < 0 || SectorNumber < 0 || static_cast<std::size_t>(AStart) + kRecAllocatedSize + 4 > buf.size())
        return;
    const std::int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
    auto& info = d->NTFSInfo;
    // A sub-drive whose boot sector is unknown reads each record at the
    // size the record gives itself, and keeps the size of the first one it
    // numbers by (distances count in it); a bound one keeps its volume's.
    std::int32_t kept = info.MFTRecordSize;
    const bool unbound = info.MFTRuns.empty() && info.CanBeTruncated;
    if (unbound && (InKnownMFTMirror(FirstSector512(*d) + SectorNumber * Units512Of(*d)) || InLogPage(buf, AStart)))
        return;
    if (unbound) {
        const auto own = static_cast<std::int64_t>(ReadLE(buf.data(), buf.size(), AStart + kRecAllocatedSize, 4));
        if (ValidRecordBytes(own, bps)) {
            if (info.LastMFTNumber < 0 && info.PartRecMFTStructure.empty() && info.UnknownFirstClusterFiles.empty())
                kept = static_cast<std::int32_t>(own);
            info.MFTRecordSize = static_cast<std::int32_t>(own);
        }
    }
    struct TRestore {
        std::int32_t Sub, Size;
        bool Active;
        ~TRestore()
        {
            // Unless the record bound the sub-drive to a volume.
            if (TDriveInfo* e = Active && Drives ? Drives->Get(Sub) : nullptr;
                e && e->NTFSInfo.MFTRuns.empty() && e->NTFSInfo.CanBeTruncated)
                e->NTFSInfo.MFTRecordSize = Size;
        }
    } restore{ASubDrive, kept, unbound};
    const std::int64_t rs = info.MFTRecordSize;
    if (!ValidRecordBytes(rs, bps)) return;
    if (static_cast<std::size_t>(AStart) + static_cast<std::size_t>(rs) <= buf.size()) {
        ntfs.AnalyseRecord(d, buf, AStart, ASubDrive, -1, SectorNumber, CanCheckNewDrive, FileModelSink());
        return;
    }
    const std::int64_t number = TNTFS::MFTNumberAtSector(d, SectorNumber);
    TNTFSByteArray rec(static_cast<std::size_t>(rs), 0);
    if (number >= 0) {
        // Through the $MFT's runs, as read (the parser applies the fixups).
        const std::int64_t spc = TNTFS::GetSectorsPerCluster(d), cb = spc * bps;
        std::int64_t pos = number * rs, done = 0;
        while (done < rs) {
            const std::int64_t vcn = pos / cb;
            const auto it = std::find_if(info.MFTRuns.begin(), info.MFTRuns.end(), [vcn](const TNTFSRun& r) {
                return vcn >= r.VCN && vcn < r.VCN + r.Count;
            });
            if (it == info.MFTRuns.end() || it->LCN < 0) return;
            const std::int64_t inRun = pos - it->VCN * cb;
            const std::int64_t take = std::min(rs - done, it->Count * cb - inRun);
            if (ReadSectors(d, d->FirstSector + (it->LCN * cb + inRun) / bps, take / bps, rec.data() + done,
                            d->BytesPerSector) != static_cast<std::uint64_t>(take))
                return;
            done += take;
            pos += take;
        }
    } else if (ReadSectors(d, d->FirstSector + SectorNumber, rs / bps, rec.data(), d->BytesPerSector) !=
               static_cast<std::uint64_t>(rs)) {
        return;
    }
    ntfs.AnalyseRecord(d, rec, 0, ASubDrive, -1, SectorNumber, CanCheckNewDrive, FileModelSink());
}

// The unnamed $DATA's first piece of a record (fixups applied): its
// cluster size (allocated bytes over the clusters it spans) and the first
// cluster of its runs.
struct TFirstDataPiece {
    std::int64_t ClusterBytes = 0;
    std::int64_t FirstLCN = -1;
    std::int64_t FirstClusters = 0;
    std::int64_t RealSize = 0;
};

bool FirstDataPieceOf(const TNTFSByteArray& rec, TFirstDataPiece& AOut)
{
    const std::size_t n = rec.size();
    std::size_t p = ReadLE(rec.data(), n, kRecFirstAttribute, 2);
    for (int k = 0; k < kMaxAttributes && p + 16 <= n; ++k) {
        const auto type = static_cast<std::uint32_t>(ReadLE(rec.data(), n, p + kAtrType, 4));
        const auto len = static_cast<std::size_t>(ReadLE(rec.data(), n, p + kAtrLength, 4));
        if (type == kTypeEnd || len < 16 || len > n - p) return false;
        if (type == kTypeData && rec[p + kAtrNameLength] == 0 && rec[p + kAtrNonResident] == 1 &&
            len >= kAtrNonResidentHeaderBytes && ReadLE(rec.data(), n, p + kAtrFirstVCN, 8) == 0) {
            const auto last = static_cast<std::int64_t>(ReadLE(rec.data(), n, p + kAtrLastVCN, 8));
            const auto allocated = static_cast<std::int64_t>(ReadLE(rec.data(), n, p + kAtrAllocatedSize, 8));
            if (last < 0 || last >= INT64_MAX / 4 || allocated <= 0 || allocated % (last + 1) != 0) return false;
            const std::int64_t cb = allocated / (last + 1);
            // NTFS clusters: 512 bytes to 2 MiB, a power of two.
            if (cb < 512 || cb > 2 * 1024 * 1024 || (cb & (cb - 1)) != 0) return false;
            TNTFSRuns runs;
            TNTFS::DecodeDataRuns(0, runs, rec.data(), n, p);
            if (runs.empty() || runs.front().LCN < 0) return false;
            AOut.ClusterBytes = cb;
            AOut.FirstLCN = runs.front().LCN;
            AOut.FirstClusters = runs.front().Count;
            AOut.RealSize = static_cast<std::int64_t>(ReadLE(rec.data(), n, p + kAtrRealSize, 8));
            return true;
        }
        p += len;
    }
    return false;
}

// ARecordBytes at the disk's byte AByte (through drive m), fixups applied;
// false unless a record ("FILE") lies there.
bool ReadRecordAtByte(const TDriveInfo* m, std::int64_t AByte, std::int64_t ARecordBytes, TNTFSByteArray& rec)
{
    const std::int64_t unit = SectorBytesOf(*m);
    if (AByte < 0 || AByte % unit != 0 || ARecordBytes % unit != 0) return false;
    rec.assign(static_cast<std::size_t>(ARecordBytes), 0);
    if (ReadSectors(m, AByte / unit, ARecordBytes / unit, rec.data(), static_cast<std::int32_t>(unit)) !=
            static_cast<std::uint64_t>(ARecordBytes) ||
        !TNTFS::IsMFT(rec, 0))
        return false;
    TNTFS::ApplyFixups(rec.data(), rec.size(), 0, rec.size());
    return true;
}

}  // namespace

// ---- A volume without its boot sector ----

bool TNTFS::DescribeVolumeFromMFT(const TDriveInfo& AMain, const TNTFSByteArray& buf, std::int32_t AStart,
                                  std::int64_t ARecordByte, TDriveInfo& c)
{
    if (AStart < 0 || static_cast<std::size_t>(AStart) + kRecAllocatedSize + 4 > buf.size()) return false;
    const std::int64_t unit = SectorBytesOf(AMain);
    const auto rs = static_cast<std::int64_t>(ReadLE(buf.data(), buf.size(), AStart + kRecAllocatedSize, 4));
    if (!ValidRecordBytes(rs, unit) || ARecordByte < 0 || ARecordByte % unit != 0) return false;
    const std::int64_t mainStart = AMain.FirstSector * unit, mainEnd = mainStart + AMain.SectorsCount * unit;
    TNTFSByteArray rec0;
    if (static_cast<std::size_t>(AStart) + static_cast<std::size_t>(rs) <= buf.size()) {
        rec0.assign(buf.begin() + AStart, buf.begin() + AStart + rs);
        ApplyFixups(rec0.data(), rec0.size(), 0, rec0.size());
    } else if (!ReadRecordAtByte(&AMain, ARecordByte, rs, rec0)) {
        return false;
    }
    // Record 0 lies at the $MFT's first cluster: that cluster's number and
    // the cluster size its own $DATA gives place the volume's start. The
    // system records read below lie in the same first run.
    constexpr std::int64_t kSystemRecords = 11;
    TFirstDataPiece mft;
    if (!FirstDataPieceOf(rec0, mft) || mft.FirstLCN <= 0 || mft.ClusterBytes % unit != 0 ||
        mft.FirstLCN > (ARecordByte - mainStart) / mft.ClusterBytes ||
        mft.FirstClusters < (kSystemRecords * rs + mft.ClusterBytes - 1) / mft.ClusterBytes ||
        mft.RealSize < kSystemRecords * rs)
        return false;
    const std::int64_t cb = mft.ClusterBytes;
    const std::int64_t start = ARecordByte - mft.FirstLCN * cb;
    if (start < mainStart || start % unit != 0) return false;
    // The start must be confirmed by what other system files hold at their
    // first clusters: the $MFTMirr (record 1) a copy of record 0, the
    // $AttrDef (record 4) its table ("$STANDARD_INFORMATION" first), the
    // $UpCase (record 10) its table (identity below 'a', 'a' to 'A'). A
    // stray copy of record 0 (the mirror's own) fails them. ($LogFile is no
    // help: mkntfs and ntfs-3g leave it without a restart page.)
    auto clusterByte = [&](std::int64_t ALCN) {
        return ALCN >= 0 && ALCN <= (mainEnd - start) / cb - 1 ? start + ALCN * cb : -1;
    };
    // The first sector of the system file ARecord's data, when its record
    // follows record 0 and counts the same clusters.
    auto firstSectorOf = [&](std::int64_t ARecord, TNTFSByteArray& AOut) {
        TNTFSByteArray r;
        TFirstDataPiece piece;
        if (!ReadRecordAtByte(&AMain, ARecordByte + ARecord * rs, rs, r) || !FirstDataPieceOf(r, piece) ||
            piece.ClusterBytes != cb)
            return false;
        const std::int64_t at = clusterByte(piece.FirstLCN);
        AOut.assign(static_cast<std::size_t>(unit), 0);
        return at >= 0 && ReadSectors(&AMain, at / unit, 1, AOut.data(), static_cast<std::int32_t>(unit)) ==
                              static_cast<std::uint64_t>(unit);
    };
    bool confirmed = false;
    TNTFSByteArray first;
    {
        TNTFSByteArray r, copy;
        TFirstDataPiece piece, mirrored;
        if (ReadRecordAtByte(&AMain, ARecordByte + rs, rs, r) && FirstDataPieceOf(r, piece) && piece.ClusterBytes == cb &&
            piece.FirstLCN != mft.FirstLCN) {
            const std::int64_t at = clusterByte(piece.FirstLCN);
            confirmed = at >= 0 && ReadRecordAtByte(&AMain, at, rs, copy) && FirstDataPieceOf(copy, mirrored) &&
                        mirrored.ClusterBytes == cb && mirrored.FirstLCN == mft.FirstLCN;
        }
    }
    if (!confirmed && firstSectorOf(4, first)) {
        static constexpr char kFirstName[] = "$STANDARD_INFORMATION";
        confirmed = true;
        for (std::size_t k = 0; k + 1 < sizeof kFirstName; ++k)
            if (first[2 * k] != static_cast<std::uint8_t>(kFirstName[k]) || first[2 * k + 1] != 0) confirmed = false;
    }
    if (!confirmed && firstSectorOf(10, first)) {
        confirmed = ReadLE(first.data(), first.size(), 2 * 'a', 2) == 'A';
        for (std::size_t k = 0; k < 'a' && confirmed; ++k)
            if (ReadLE(first.data(), first.size(), 2 * k, 2) != k) confirmed = false;
    }
    if (!confirmed) return false;
    // Its size: the clusters $Bitmap (record 6) counts, within the disk.
    std::int64_t bytes = mainEnd - start;
    TNTFSByteArray rec;
    TFirstDataPiece piece;
    if (ReadRecordAtByte(&AMain, ARecordByte + 6 * rs, rs, rec) && FirstDataPieceOf(rec, piece) &&
        piece.ClusterBytes == cb && piece.RealSize > 0 && piece.RealSize <= (bytes / cb + 7) / 8 + 8)
        bytes = std::min(bytes, piece.RealSize * 8 * cb);
    const std::int64_t spc = cb / unit;
    if (spc <= 0 || cb % unit != 0 || bytes < cb) return false;
    c.FileSystem = TFileSystem::fsNTFS;
    c.BytesPerSector = static_cast<std::int32_t>(unit);
    c.FirstSector = start / unit;
    c.SectorsCount = bytes / unit;
    c.NTFSInfo.SectorsPerCluster = static_cast<std::int32_t>(spc);
    c.NTFSInfo.MFTFirstSector = mft.FirstLCN * spc;
    c.NTFSInfo.MFTRecordSize = static_cast<std::int32_t>(rs);
    c.DefaultSectorsPerCluster = spc;
    return true;
}

// ---- System files ----

bool TNTFS::GetSystemFileNumber(const std::string& AName, std::int64_t& ANumber)
{
    for (const TSystemFile& f : kSystemFiles)
        if (AName == f.Name) {
            ANumber = f.Number;
            return true;
        }
    return false;
}

bool TNTFS::GetRootSystemFileNumber(TFile& AFile)
{
    std::int64_t number = -1;
    if (AFile.ParentCluster != kRecordRoot || !GetSystemFileNumber(AFile.FileInfo.strName, number)) return false;
    AFile.FileInfo.FirstCluster = number;
    return true;
}

bool TNTFS::IsNewSystemRecord(const std::string& AName, std::int64_t& ANumber)
{
    const bool system = GetSystemFileNumber(AName, ANumber);
    if (!Drives) return system;
    const bool previous = Drives->PartRecInfo.LastNTFSFileIsSystem;
    Drives->PartRecInfo.LastNTFSFileIsSystem = system;
    return system && !previous;
}

// ---- Numbers ----

void TNTFS::PartRecAddMFT(PDriveInfo d, std::int64_t SectorNumber, std::int64_t MFTNumber)
{
    if (!d || SectorNumber < 0 || MFTNumber < 0) return;
    auto& pairs = d->NTFSInfo.PartRecMFTStructure;
    // Records mostly arrive in order: the place is sought from the end.
    auto it = pairs.end();
    while (it != pairs.begin() && std::prev(it)->MFTNumber > MFTNumber) --it;
    if (it != pairs.begin() && std::prev(it)->MFTNumber == MFTNumber) return;
    pairs.insert(it, TPartRecMFT{MFTNumber, SectorNumber});
}

std::int64_t TNTFS::InferMFTNumber(const TDriveInfo* d, std::int64_t SectorNumber)
{
    if (!d) return -1;
    const auto& info = d->NTFSInfo;
    const std::int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
    const std::int64_t rs = info.MFTRecordSize;
    if (info.LastMFTNumber < 0 || info.LastSector < 0 || rs <= 0) return -1;
    // Forward only, and on a record boundary of the last numbered record:
    // a record behind it, or between two records, is not of the same run.
    const std::int64_t distance = SectorNumber - info.LastSector;
    if (distance < 0 || distance >= kInferenceSectors || (distance * bps) % rs != 0) return -1;
    return info.LastMFTNumber + distance * bps / rs;
}

std::int64_t TNTFS::MFTNumberAtSector(const TDriveInfo* d, std::int64_t SectorNumber)
{
    if (!d || SectorNumber < 0 || d->BytesPerSector <= 0) return -1;
    const auto& info = d->NTFSInfo;
    const std::int64_t bps = d->BytesPerSector, rs = info.MFTRecordSize;
    const std::int64_t cb = static_cast<std::int64_t>(GetSectorsPerCluster(d)) * bps;
    if (info.MFTRuns.empty() || rs <= 0 || cb <= 0 || SectorNumber > INT64_MAX / bps) return -1;
    const std::int64_t byte = SectorNumber * bps;
    for (const TNTFSRun& r : info.MFTRuns) {
        if (r.LCN < 0 || r.LCN > INT64_MAX / cb || r.Count > (INT64_MAX - r.LCN * cb) / cb) continue;
        const std::int64_t from = r.LCN * cb, to = from + r.Count * cb;
        if (byte < from || byte >= to) continue;
        const std::int64_t pos = r.VCN * cb + (byte - from);
        if (pos % rs != 0) return -1;
        const std::int64_t number = pos / rs;
        // The records the $MFT holds (the map covers those up to the last
        // one in use; deleted ones may follow).
        return number < std::max(static_cast<std::int64_t>(info.MFTStructure.size()), info.MFTRecordCount) ? number : -1;
    }
    return -1;
}

void TNTFS::PartRecSetMFTNumber(PDriveInfo d, TFile& AFile, std::int64_t SectorNumber)
{
    if (!d) return;
    auto& info = d->NTFSInfo;
    if (GetRootSystemFileNumber(AFile) || AFile.FileInfo.FirstCluster >= 0) {
        info.LastMFTNumber = AFile.FileInfo.FirstCluster;
        info.LastSector = SectorNumber;
        PartRecAddMFT(d, SectorNumber, AFile.FileInfo.FirstCluster);
        return;
    }
    const std::int64_t number = InferMFTNumber(d, SectorNumber);
    if (number < 0) return;
    AFile.FileInfo.FirstCluster = number;
    AFile.FileInfo.FirstClusterInfo = TFirstClusterInfo::fciUnknown;
}

// ---- Binding a found boot sector ----

bool TNTFS::DescribeFoundVolume(TDriveInfo& c, const TNTFSByteArray& buf, std::int32_t AStart)
{
    if (AStart < 0 || !IsPartition(buf, AStart)) return false;
    const std::uint8_t* b = buf.data() + AStart;
    const std::size_t n = buf.size() - static_cast<std::size_t>(AStart);
    const auto bootBps = static_cast<std::int64_t>(ReadLE(b, n, kBootBytesPerSector, 2));
    const auto total = static_cast<std::int64_t>(ReadLE(b, n, kBootTotalSectors, 8));
    const auto mftCluster = static_cast<std::int64_t>(ReadLE(b, n, kBootMFTCluster, 8));
    std::int64_t spc = 0, rs = 0;
    if (!DecodeBootSizes(b, bootBps, spc, rs) || total <= 0 || total > INT64_MAX / bootBps - 1) return false;
    if (mftCluster < 0 || mftCluster > total / spc) return false;
    const std::int64_t unit = SectorBytesOf(c);
    const std::int64_t startByte = c.FirstSector * unit;
    std::int64_t volumeSpc = spc;
    if (bootBps > unit && bootBps % unit == 0 && startByte % bootBps == 0) {
        // The volume counts in its own sectors from here on.
        c.BytesPerSector = static_cast<std::int32_t>(bootBps);
        c.FirstSector = startByte / bootBps;
        c.SectorsCount = total + 1;
    } else if (bootBps % unit == 0) {
        // Its start lies between two of its sectors: it keeps the drive's unit.
        volumeSpc = spc * (bootBps / unit);
        c.SectorsCount = (total + 1) * (bootBps / unit);
    } else {
        return false;
    }
    const std::int64_t bps = SectorBytesOf(c);
    c.NTFSInfo.SectorsPerCluster = static_cast<std::int32_t>(volumeSpc);
    c.NTFSInfo.MFTFirstSector = mftCluster * volumeSpc;
    const auto mirrCluster = static_cast<std::int64_t>(ReadLE(b, n, kBootMFTMirrCluster, 8));
    c.NTFSInfo.MFTMirrFirstSector =
        mirrCluster > 0 && mirrCluster <= total / spc ? mirrCluster * volumeSpc : -1;
    c.NTFSInfo.MFTRecordSize = static_cast<std::int32_t>(rs % bps == 0 ? rs : std::max<std::int64_t>(1024, bps));
    c.DefaultSectorsPerCluster = volumeSpc;
    // A boot sector whose MFT does not lie where it says, but lies where it
    // would for the copy kept in a volume's last sector, is that copy of a
    // volume whose first sector is gone: the candidate moves to the volume's
    // start (found through its copy), and adds nothing when that volume is
    // listed already.
    if (bootBps % 512 == 0 && startByte % 512 == 0) {
        const std::int64_t here512 = startByte / 512, units = bootBps / 512;
        const std::int64_t main512 = here512 - total * units;
        auto holdsMFT = [&](std::int64_t AStart512) {
            std::uint8_t r[512] = {};
            const std::int64_t at = AStart512 + mftCluster * spc * units;
            return AStart512 >= 0 && ReadSectors(&c, at, 1, r, 512) == 512 && std::memcmp(r, "FILE", 4) == 0;
        };
        if (main512 >= 0 && (main512 * 512) % bps == 0 && !holdsMFT(here512) && holdsMFT(main512)) {
            c.FirstSector = main512 * 512 / bps;
            if (Drives && Drives->IsListedAgainInSearch(c, [](TFileSystem f) { return f == TFileSystem::fsNTFS; }))
                return false;
        }
    }
    return c.SectorsCount > 0;
}

bool TNTFS::PartRecCheckNewDrive(const TNTFSByteArray& buf, std::int32_t iStart, const std::string& AName,
                                 std::int64_t SectorNumber, std::int32_t aDriveNumber)
{
    if (!Drives) return false;
    // The previous record's outcome is kept for every record, also while
    // no volume waits to be bound. Every system record is tried, not only
    // the first of a row: the copies of records 0 to 3 in a $MFTMirr just
    // before a volume would otherwise hide its $MFT (the place is tested
    // exactly).
    std::int64_t number = -1;
    IsNewSystemRecord(AName, number);
    if (!GetSystemFileNumber(AName, number)) return false;
    auto& found = Drives->PartRecInfo.FoundDrives;
    const TDriveInfo* current = Drives->Get(aDriveNumber);
    if (!current) return false;
    const std::int64_t here512 = FirstSector512(*current) + SectorNumber * Units512Of(*current);
    std::int32_t pick = -1;
    for (std::size_t k = 0; k < found.size() && pick < 0; ++k) {
        const TDriveInfo& f = found[k];
        const std::int64_t rs = f.NTFSInfo.MFTRecordSize, fbps = SectorBytesOf(f);
        if (f.FileSystem != TFileSystem::fsNTFS || rs <= 0 || f.NTFSInfo.MFTFirstSector < 0 ||
            f.NTFSInfo.MFTFirstSector > INT64_MAX / 2 / fbps)
            continue;
        const std::int64_t byte = f.NTFSInfo.MFTFirstSector * fbps + rs * number;
        if (byte % 512 == 0 && FirstSector512(f) + byte / 512 == here512) pick = static_cast<std::int32_t>(k);
    }
    const std::int32_t main = Drives->PartRecInfo.MainDrive;
    if (pick < 0 && number == kRecordMFT && current->NTFSInfo.MFTRuns.empty() && current->NTFSInfo.CanBeTruncated) {
        // No boot sector names this $MFT: the record itself may place its
        // volume (a sub-drive still counting from the disk's start could
        // not read a file's clusters).
        const TDriveInfo* m = Drives->Get(main);
        if (!m) return false;
        TDriveInfo c;
        TDrives::ClearInfo(c);
        c.Drive = m->Drive;
        c.DriveKind = m->DriveKind;
        c.DriveTypes = m->DriveTypes;
        c.DriveTypes.Exclude(TDriveType::dtPhysical).Include(TDriveType::dtVolume).Include(TDriveType::dtFound);
        c.RaidInfo = m->RaidInfo;
        c.DefaultRaidInfo = m->DefaultRaidInfo;
        if (!DescribeVolumeFromMFT(*m, buf, iStart, here512 * 512, c)) return false;
        // A volume already open there is not made twice.
        for (const std::int32_t s : m->SubDrives)
            if (const TDriveInfo* e = Drives->Get(s);
                e && e->FileSystem == TFileSystem::fsNTFS && !e->NTFSInfo.MFTRuns.empty() &&
                FirstSector512(*e) == FirstSector512(c))
                return false;
        found.push_back(std::move(c));
        pick = static_cast<std::int32_t>(found.size()) - 1;
    }
    if (pick < 0) return false;
    std::int32_t target = -1;
    if (const TDriveInfo* m = Drives->Get(main))
        for (const std::int32_t s : m->SubDrives)
            if (const TDriveInfo* e = Drives->Get(s); e && e->FileSystem == TFileSystem::fsNTFS && Drives->IsEmpty(s)) {
                target = s;
                break;
            }
    if (target < 0) target = Drives->PartRecAddSubdrive(main, TFileSystem::fsNTFS);
    if (Drives->IsWrongNumber(target)) return false;
    Drives->PartRecApplyFoundDriveInfoToDrive(target, pick);
    TDriveInfo* t = Drives->Get(target);
    if (!t) return false;
    DoBeforeAnalyse(t);
    // The $MFT's runs number every record of the volume from here on.
    FillMFTStructure(t);
    t->NTFSInfo.CanBeTruncated = false;
    if (const TDriveInfo* m = Drives->Get(main)) Drives->PartRecCheckSubDrivesForEnd(here512 - FirstSector512(*m), true);
    // This record is the bound volume's (the one it was offered to may be
    // another sub-drive, now closed).
    if ((t = Drives->Get(target))) {
        const std::int64_t units = Units512Of(*t), rel512 = here512 - FirstSector512(*t);
        if (rel512 >= 0 && rel512 % units == 0) ScanRecordAt(*this, target, buf, iStart, rel512 / units, false);
    }
    return true;
}

// ---- The scan's entry ----

void TNTFS::PartRecAnalyseSector(const TNTFSByteArray& buf, std::int32_t AStart, std::int32_t ASubDrive,
                                 std::int64_t SectorNumber, bool CanCheckNewDrive)
{
    try {
        // Most sectors hold no record: four bytes decide.
        if (AStart < 0 || static_cast<std::size_t>(AStart) + 4 > buf.size()) return;
        const std::uint8_t* m = buf.data() + AStart;
        if (!((m[0] == 'F' && m[1] == 'I' && m[2] == 'L' && m[3] == 'E') ||
              (m[0] == 'B' && m[1] == 'A' && m[2] == 'A' && m[3] == 'D')))
            return;
        ScanRecordAt(*this, ASubDrive, buf, AStart, SectorNumber, CanCheckNewDrive);
    } catch (...) {
    }
}

// ---- Set-aside entries ----

void TNTFS::AddUnknownFirstClusterFile(PDriveInfo d, const TFile& AFile)
{
    if (!d) return;
    if (OnCanFileBeAddedToUFCF && !OnCanFileBeAddedToUFCF(AFile.FileInfo)) return;
    const TFileInfo& f = AFile.FileInfo;
    TUnknownFirstClusterFile u;
    u.blnFolder = f.blnFolder;
    u.blnDeleted = f.blnDeleted;
    u.aDriveNumber = f.aDriveNumber;
    u.ParentCluster = AFile.ParentCluster;
    u.FirstCluster = f.FirstCluster;
    u.FirstSector = f.FirstSector;
    u.aSize = f.aSize;
    u.DataStartingSector = f.DataStartingSector;
    u.strName = f.strName;
    u.Atributes = f.Atributes;
    u.FirstClusterInfo = f.FirstClusterInfo;
    u.TimeStamp = f.TimeStamp;
    d->NTFSInfo.UnknownFirstClusterFiles.push_back(std::move(u));
    if (Files) ++Files->FoundCount;
}

bool TNTFS::PartRecGetMFTNumber(const TDriveInfo* d, TUnknownFirstClusterFile& AEntry)
{
    if (!d) return false;
    const std::int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
    const std::int64_t rs = d->NTFSInfo.MFTRecordSize;
    if (rs <= 0 || AEntry.FirstSector < 0) return false;
    const TPartRecMFT* ref = nullptr;
    for (const TPartRecMFT& p : d->NTFSInfo.PartRecMFTStructure) {
        if (p.SectorNumber > AEntry.FirstSector) break;
        if (p.SectorNumber > 0) ref = &p;
    }
    if (!ref) return false;
    const std::int64_t distance = AEntry.FirstSector - ref->SectorNumber;
    if (distance > INT64_MAX / bps) return false;
    const std::int64_t number = ref->MFTNumber + distance * bps / rs;
    if (number < 0) return false;
    AEntry.FirstCluster = number;
    AEntry.FirstClusterInfo = TFirstClusterInfo::fciUnknown;
    return true;
}

void TNTFS::CancelUFCF()
{
    Analysing = false;
}

void TNTFS::AddUFCF(std::int32_t aDriveNumber)
{
    try {
        if (!Drives || Drives->IsWrongNumber(aDriveNumber)) return;
        const TDriveInfo* m = Drives->Get(aDriveNumber);
        if (!m || m->SubDrives.empty()) return;
        UFCFDriveNumber = aDriveNumber;
        TotalUFCF = 0;
        for (const std::int32_t s : m->SubDrives)
            if (const TDriveInfo* d = Drives->Get(s); d && d->FileSystem == TFileSystem::fsNTFS)
                TotalUFCF += static_cast<std::int64_t>(d->NTFSInfo.UnknownFirstClusterFiles.size());
        if (TotalUFCF == 0) return;
        if (TotalUFCF >= kUFCFProgressFrom && EngineHooks::ShowProgress) {
            // The dialog runs the work; one already showing does not, and
            // the entries are resolved directly.
            bool ran = false;
            EngineHooks::ShowProgress(Lang_e_General[20], [&](const std::function<bool(double)>& AProgress) {
                ran = true;
                AddUFCFFiles(AProgress);
                return true;
            });
            if (ran) return;
        }
        AddUFCFFiles({});
    } catch (...) {
    }
}

void TNTFS::AddUFCFFiles(const std::function<bool(double)>& AProgress)
{
    if (!Drives || !Files || Drives->IsWrongNumber(UFCFDriveNumber)) return;
    const std::vector<std::int32_t> subs = Drives->Get(UFCFDriveNumber)->SubDrives;
    std::int64_t done = 0;
    bool stop = false;
    auto report = [&] {
        if (AProgress && !AProgress(TotalUFCF > 0 ? std::min(1.0, double(done) / double(TotalUFCF)) : 1.0))
            CancelUFCF();
    };
    for (const std::int32_t s : subs) {
        TDriveInfo* d = Drives->Get(s);
        if (!d || d->FileSystem != TFileSystem::fsNTFS) continue;
        std::vector<TUnknownFirstClusterFile> entries;
        entries.swap(d->NTFSInfo.UnknownFirstClusterFiles);
        for (std::size_t i = 0; i < entries.size() && !stop; ++i) {
            try {
                TUnknownFirstClusterFile& e = entries[i];
                if (!(d = Drives->Get(s))) break;
                if (!PartRecGetMFTNumber(d, e)) e.FirstCluster = kUnknownRecord;
                TFile f;
                TFiles::ClearInfo(f.FileInfo, e.aDriveNumber);
                f.FileInfo.blnFolder = e.blnFolder;
                f.FileInfo.blnDeleted = e.blnDeleted;
                f.FileInfo.FirstCluster = e.FirstCluster;
                f.FileInfo.FirstSector = e.FirstSector;
                f.FileInfo.aSize = e.aSize;
                f.FileInfo.DefaultSize = e.aSize;
                f.FileInfo.DataStartingSector = e.DataStartingSector;
                f.FileInfo.strName = e.strName;
                f.FileInfo.Atributes = e.Atributes;
                f.FileInfo.FirstClusterInfo = e.FirstClusterInfo;
                f.FileInfo.TimeStamp = e.TimeStamp;
                f.ParentCluster = e.ParentCluster;
                CheckRootParent(f);
                bool ramFull = false;
                Files->Add(f.FileInfo, f.ParentCluster, ramFull, false);
                if (ramFull) stop = true;
            } catch (...) {
            }
            ++done;
            report();
            ProcessMessages();
            if (!Analysing) stop = true;
        }
        report();
        if (stop) break;
    }
    // Whatever was not added is dropped with the lists.
    for (const std::int32_t s : subs)
        if (TDriveInfo* d = Drives->Get(s); d && d->FileSystem == TFileSystem::fsNTFS)
            d->NTFSInfo.UnknownFirstClusterFiles.clear();
}

// ---- After the scan ----

void TNTFS::RemoveGuessedFolders(PDriveInfo d)
{
    if (!d || !Files) return;
    const auto count = static_cast<std::int64_t>(Files->List.size());
    auto file = [&](std::int64_t AIndex) -> const TFileInfo* {
        return AIndex >= 0 && AIndex < count ? &Files->List[static_cast<std::size_t>(AIndex)].FileInfo : nullptr;
    };
    for (auto parent = d->ParentClusters.rbegin(); parent != d->ParentClusters.rend(); ++parent) {
        auto& list = parent->second;
        if (list.size() > 1) {
            // The first known folder of each name and state in this parent.
            std::unordered_map<std::string, std::size_t> known[2];
            for (std::size_t j = 0; j < list.size(); ++j)
                if (const TFileInfo* f = file(list[j]);
                    f && f->blnFolder && f->FirstClusterInfo == TFirstClusterInfo::fciNormal)
                    known[f->blnDeleted ? 1 : 0].emplace(f->strName, j);
            for (std::size_t j = list.size(); j-- > 1;) {
                const TFileInfo* f = file(list[j]);
                if (!f || !f->blnFolder || f->FirstClusterInfo != TFirstClusterInfo::fciUnknown) continue;
                const auto& names = known[f->blnDeleted ? 1 : 0];
                const auto it = names.find(f->strName);
                if (it != names.end() && it->second < j) list.erase(list.begin() + static_cast<std::ptrdiff_t>(j));
            }
        }
        ProcessMessages();
        if (!Analysing) return;
    }
}

void TNTFS::PartRecChangeVolumeName(PDriveInfo d)
{
    if (!d || !d->VolumeName.empty() || d->BytesPerSector <= 0) return;
    const std::int64_t bps = d->BytesPerSector, rs = d->NTFSInfo.MFTRecordSize;
    if (rs <= 0 || rs % bps != 0 || rs > kMaxScanRecordBytes) return;
    TNTFSByteArray rec;
    // Record 3 through the map or the records the scan numbered, else
    // where a contiguous MFT keeps it.
    if (!ReadMFTRecord(d, kRecordVolume, rec)) {
        rec.assign(static_cast<std::size_t>(rs), 0);
        const std::int64_t sector = d->NTFSInfo.MFTFirstSector + rs * kRecordVolume / bps;
        if (ReadSectors(d, d->FirstSector + sector, rs / bps, rec.data(), d->BytesPerSector) !=
            static_cast<std::uint64_t>(rs))
            return;
    }
    TFileArray files;
    bool extension = false;
    std::string name;
    AnalyseMFTRecord(d, rec, 0, false, files, extension, name, -1, -1, false);
    if (!files.empty() && files.front().FileInfo.strName == "$Volume" && !name.empty()) d->VolumeName = name;
}
