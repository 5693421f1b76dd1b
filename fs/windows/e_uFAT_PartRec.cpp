// FAT's steps of the full-analysis scan: binding a found boot sector to
// the directories that prove its geometry, reading directory clusters where
// the scan meets them, and learning the cluster size of a volume whose boot
// sector is gone from two of its directories.
#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uSectors.h"
#include "e_uFAT.h"
#include "e_uFAT_Layout.h"

using namespace FATLayout;

namespace {

// Turns directories met during a sector scan into files, working on sub-drives whose geometry is
// either taken over from a found boot sector or worked out on the way. The "." entry is the proof
// used: the cluster it names is compared with the one its position gives. While SectorsPerCluster
// is 0, directory sectors queue in FATInfo.WaitingSectors; once two of them settle the cluster
// size, the queue is read. With it set, a matching sector goes straight to the directory readers.
// A closing step walks FoundDrives and opens volumes whose root holds a readable entry.
constexpr std::int64_t kScanSectorBytes = 512;
// A FAT12/16 volume whose boot sector is gone is read with a root area of
// 512 entries (32 sectors) just before its data area.
constexpr std::uint32_t kInferredRootEntries = 512;
constexpr std::uint32_t kInferredRootSectors = kInferredRootEntries * kEntryBytes / kScanSectorBytes;

// The cluster a "." entry names (low word at 26, high word at 20).
std::uint32_t DotEntryCluster(const std::uint8_t* AEntry)
{
    // High word 1 and low word 5 give 65541. The full number is needed to infer geometry, where
    // the difference between two clusters is divided into a distance.
    return static_cast<std::uint32_t>(BufferToInt64(AEntry, kEntryBytes, true, kEntryClusterLow, 2) |
                                      (BufferToInt64(AEntry, kEntryBytes, true, kEntryClusterHigh, 2) << 16));
}

// Serves comparisons only, so the other side has to be reduced modulo 65536 as well: cluster 65541
// matches a low word of 5.
std::uint32_t DotEntryClusterLow(const std::uint8_t* AEntry)
{
    return static_cast<std::uint32_t>(BufferToInt64(AEntry, kEntryBytes, true, kEntryClusterLow, 2));
}

// Accepts powers of two from 2 to 128. The caller passes 0 for a distance that does not divide
// evenly, so that case is refused here too.
bool IsInferableQuotient(std::int64_t f)
{
    return f == 2 || f == 4 || f == 8 || f == 16 || f == 32 || f == 64 || f == 128;
}

}  // namespace

void TFAT::PartRecReadDirectory(PDriveInfo d, std::int32_t n, std::uint32_t AFirstCluster)
{
    TWalk walk;
    walk.Drive = d;
    walk.DriveNumber = n;
    walk.AddWaiting = false;
    walk.Sink = [](TFileInfo& AInfo, std::int64_t AParent) {
        if (Files) Files->Add(AInfo, AParent, true);
        return true;
    };
    AnalyseDirectoryClusters(walk, AFirstCluster);
}

// The FAT32 root is an ordinary cluster chain and is read like any directory; the FAT12/16 root is
// a fixed area outside the numbered clusters and needs its own reader.
void TFAT::PartRecReadRoot(PDriveInfo d, std::int32_t n)
{
    if (d->FileSystem == TFileSystem::fsFAT32) {
        PartRecReadDirectory(d, n, d->FATInfo.RootDirFirstCluster);
        return;
    }
    TWalk walk;
    walk.Drive = d;
    walk.DriveNumber = n;
    walk.AddWaiting = false;
    walk.Sink = [](TFileInfo& AInfo, std::int64_t AParent) {
        if (Files) Files->Add(AInfo, AParent, true);
        return true;
    };
    AnalyseFixedRoot(walk);
}

void TFAT::PartRecAnalyseForNewDrive(const TFATByteArray& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                                     std::int64_t ASectorNumber)
{
    try {
        if (!Drives || Drives->PartRecInfo.FoundDrives.empty() || AStart < 0 ||
            !IsDirectoryStart(nullptr, buf.data(), buf.size(), static_cast<std::size_t>(AStart), false))
            return;
        const TDriveInfo* drive = Drives->Get(ADriveNumber);
        if (!drive) return;
        // Positions are compared in 512-byte units because the scanned drive and a found volume
        // may use different sector sizes.
        const std::int64_t a512 = FirstSector512(*drive) + ASectorNumber;
        const std::uint8_t* dot = buf.data() + AStart;
        auto& found = Drives->PartRecInfo.FoundDrives;
        std::int32_t pick = -1;
        // Goes from the last found volume to the first, so when several fit, the one found latest
        // is bound.
        for (std::int64_t k = static_cast<std::int64_t>(found.size()) - 1; k >= 0 && pick < 0; --k) {
            const TDriveInfo& f = found[static_cast<std::size_t>(k)];
            if (!IsFATFileSystem(f.FileSystem) || f.FATInfo.SectorsPerCluster <= 0) continue;
            // The position in the found volume's own sectors.
            const std::int64_t in512 = a512 - FirstSector512(f), units = Units512Of(f);
            // With 4096-byte sectors units is 8, and a position that is not a multiple of 8 cannot
            // begin a sector of that volume.
            if (in512 < 0 || in512 % units != 0) continue;
            const std::int64_t rel = in512 / units;
            const std::int64_t offset = rel - f.FATInfo.DataFirstSector;
            if (offset < 0 || rel > f.SectorsCount || offset % f.FATInfo.SectorsPerCluster != 0) continue;
            // The directory names its own cluster; the low word is enough.
            if (DotEntryClusterLow(dot) == static_cast<std::uint32_t>((offset / f.FATInfo.SectorsPerCluster + 2) % 65536))
                pick = static_cast<std::int32_t>(k);
        }
        if (pick < 0) return;
        const TFileSystem system = found[static_cast<std::size_t>(pick)].FileSystem;
        const std::int32_t main = Drives->PartRecInfo.MainDrive;
        std::int32_t sub = -1;
        // An empty sub-drive of the same file system is reused before a new one is added.
        if (const TDriveInfo* m = Drives->Get(main))
            for (const std::int32_t s : m->SubDrives)
                if (const TDriveInfo* e = Drives->Get(s); e && e->FileSystem == system && Drives->IsEmpty(s)) {
                    sub = s;
                    break;
                }
        if (sub < 0) sub = Drives->PartRecAddSubdrive(main, Drives->PartRecInfo.DefaultFATSystem);
        if (Drives->IsWrongNumber(sub)) return;
        Drives->PartRecApplyFoundDriveInfoToDrive(sub, pick);
        TDriveInfo* d = Drives->Get(sub);
        if (d && d->FATInfo.FATTable.empty()) FillTable(d, d->FATInfo.FATTable, 0);
        if (d && d->FATInfo.RootDirFirstSector != 0) PartRecReadRoot(d, sub);
    } catch (...) {
    }
}

// Here s counts the sub-drive's own sectors. With known geometry the position decides what is
// read; without it, the sector can only serve as evidence for InferClusterSize.
void TFAT::PartRecAnalyseSector(const TFATByteArray& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                                std::int64_t s)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d || !IsFATFileSystem(d->FileSystem) || AStart < 0 || s < 0 ||
            static_cast<std::size_t>(AStart) + kScanSectorBytes > buf.size())
            return;
        const std::uint8_t* sector = buf.data() + AStart;
        TFATInfo& fi = d->FATInfo;
        if (fi.SectorsPerCluster > 0) {
            const bool rootSector = s == fi.RootDirFirstSector;
            // The fixed root has no "." entry to check, so its position alone triggers the read.
            if (rootSector && d->FileSystem != TFileSystem::fsFAT32) {
                PartRecReadRoot(d, ADriveNumber);
                return;
            }
            if (s < fi.DataFirstSector || (s - fi.DataFirstSector) % fi.SectorsPerCluster != 0) return;
            // Data clusters are numbered from 2: with DataFirstSector 544 and 4 sectors per
            // cluster, sector 552 is cluster (552 - 544) / 4 + 2 = 4.
            const std::int64_t c = (s - fi.DataFirstSector) / fi.SectorsPerCluster + 2;
            if (c > UINT32_MAX) return;
            // Has to come before the "." test below, which a FAT32 root would fail because it
            // holds no such entry.
            if (c == fi.RootDirFirstCluster && d->FileSystem == TFileSystem::fsFAT32) {
                PartRecReadDirectory(d, ADriveNumber, static_cast<std::uint32_t>(c));
                return;
            }
            // Only a directory that names this very cluster belongs to the
            // volume: one of another volume lying in the same sectors does not.
            if (!IsDirectoryStart(d, sector, kScanSectorBytes, 0, false) ||
                DotEntryClusterLow(sector) != static_cast<std::uint32_t>(c % 65536))
                return;
            PartRecReadDirectory(d, ADriveNumber, static_cast<std::uint32_t>(c));
            return;
        }
        // No boot sector: the cluster size comes from the directories met
        // (each begins with its "." entry; most sectors fail the first byte).
        if (sector[0] != '.' || !IsDirectoryStart(d, sector, kScanSectorBytes, 0, false)) return;
        // A sector inside a volume another open sub-drive reads with a known
        // geometry is not a loose directory of this one.
        const std::int64_t absolute512 = FirstSector512(*d) + s * Units512Of(*d);
        if (const TDriveInfo* m = Drives->Get(Drives->PartRecInfo.MainDrive))
            for (const std::int32_t other : m->SubDrives) {
                const TDriveInfo* e = Drives->Get(other);
                if (e && other != ADriveNumber && e->CanBeAnalysed && IsFATFileSystem(e->FileSystem) &&
                    e->FATInfo.SectorsPerCluster > 0 && absolute512 >= FirstSector512(*e) &&
                    absolute512 < FirstSector512(*e) + SectorsCount512(*e))
                    return;
            }
        // True means the geometry has just been set, so the directories queued so far, this one
        // included, can now be read.
        if (InferClusterSize(sector, s, d)) ReanalyseWaitingSectors(Drives->Get(ADriveNumber), ADriveNumber);
    } catch (...) {
    }
}

// Two directories give the cluster size as sector distance over cluster distance. Cluster 10 at
// sector 1000 and cluster 30 at sector 1160 give 160 / 20 = 8, and the data area starts at 1160 -
// 28 * 8 = 936. A fixed root is then placed at 936 - 32 = 904.
bool TFAT::InferClusterSize(const std::uint8_t* ADirectory, std::int64_t s, PDriveInfo d)
{
    TFATInfo& fi = d->FATInfo;
    if (!IsPartRecAnalyse() || fi.SectorsPerCluster > 0) return true;
    // Queued before any test, so a directory that teaches nothing is still read once others settle
    // the geometry.
    fi.WaitingSectors.push_back(s);
    const std::uint32_t c = DotEntryCluster(ADirectory);
    // Cluster numbers below 2 name no data cluster, and LastSector holds only 32 bits.
    if (c < 2 || s > UINT32_MAX) return false;
    // A LastSector of 0 means that no directory has been remembered yet.
    if (fi.LastSector == 0) {
        fi.LastSector = static_cast<std::uint32_t>(s);
        fi.LastCluster = c;
        return false;
    }
    const std::int64_t distance = s - static_cast<std::int64_t>(fi.LastSector);
    // Unsigned: a cluster slightly below the last one wraps to nearly 2^32, so the quotient comes
    // out as 0 or 1 and is refused.
    const std::uint32_t k = c - fi.LastCluster;
    if (k == 0) return false;  // the same cluster twice: nothing to learn, the pair stays
    const std::int64_t f = distance > 0 && distance % k == 0 ? distance / k : 0;
    const std::int64_t dataFirst = s - (static_cast<std::int64_t>(c) - 2) * f;
    const bool fixedRoot = d->FileSystem != TFileSystem::fsFAT32;
    // The lower bound for a fixed root keeps the later subtraction of its 32 sectors from going
    // below zero. On refusal the newer directory replaces the remembered one and is paired with
    // the next.
    if (!IsInferableQuotient(f) || dataFirst < (fixedRoot ? kInferredRootSectors : 0) || dataFirst >= d->SectorsCount) {
        fi.LastSector = static_cast<std::uint32_t>(s);
        fi.LastCluster = c;
        return false;
    }
    fi.SectorsPerCluster = static_cast<std::int32_t>(f);
    d->DefaultSectorsPerCluster = f;
    fi.DataFirstSector = static_cast<std::uint32_t>(dataFirst);
    if (fixedRoot) {
        fi.RootDirFirstSector = fi.DataFirstSector - kInferredRootSectors;
        fi.RootDirMaxFiles = kInferredRootEntries;
    } else {
        fi.RootDirFirstSector = fi.DataFirstSector;
        // With no boot sector to name it, the FAT32 root is taken to be cluster 2, the first of
        // the data area.
        fi.RootDirFirstCluster = 2;
    }
    return true;
}

void TFAT::ReanalyseWaitingSectors(PDriveInfo d, std::int32_t n)
{
    if (!d) return;
    try {
        PartRecReadRoot(d, n);
        // A copy, so the loop does not depend on the drive's own list while directories are read
        // and messages are processed.
        const std::vector<std::int64_t> waiting = d->FATInfo.WaitingSectors;
        for (const std::int64_t s : waiting) {
            // Fetched anew on each pass, since the drive may have changed or gone during
            // ProcessMessages; clearing Analysing also ends the loop here.
            d = Drives->Get(n);
            if (!d || !Analysing) break;
            const TFATInfo& fi = d->FATInfo;
            // The root was read above, and a sector off the inferred cluster grid cannot begin a
            // directory of this volume.
            if (s == fi.RootDirFirstSector || s < fi.DataFirstSector || (s - fi.DataFirstSector) % fi.SectorsPerCluster != 0)
                continue;
            const std::int64_t c = (s - fi.DataFirstSector) / fi.SectorsPerCluster + 2;
            if (c <= UINT32_MAX) PartRecReadDirectory(d, n, static_cast<std::uint32_t>(c));
            ProcessMessages();
        }
    } catch (...) {
    }
    // Reached after a break or an exception as well, so the queue is emptied even if part of it
    // was not read.
    if ((d = Drives->Get(n))) d->FATInfo.WaitingSectors.clear();
}

// Tests a found volume before a sub-drive is spent on it: one entry with a decoded, non-empty name
// is enough. Only the first cluster of a FAT32 root is examined.
bool TFAT::RootHoldsEntries(PDriveInfo d)
{
    const TFATInfo& fi = d->FATInfo;
    if (d->BytesPerSector <= 0 || fi.SectorsPerCluster <= 0) return false;
    TFATByteArray root;
    if (d->FileSystem == TFileSystem::fsFAT32) {
        root = GetClusterData(d, fi.RootDirFirstCluster, ClusterBytes(d));
    } else {
        // Rounds up to whole sectors, at most 64: 512 entries of 32 bytes in 512-byte sectors make
        // 32. A root of 0 entries gives 0 and is refused.
        const std::int64_t sectors =
            std::min<std::int64_t>((static_cast<std::int64_t>(fi.RootDirMaxFiles) * kEntryBytes + d->BytesPerSector - 1) /
                                       d->BytesPerSector,
                                   64);
        if (sectors <= 0) return false;
        root.assign(static_cast<std::size_t>(sectors * d->BytesPerSector), 0);
        if (ReadSectors(d, d->FirstSector + fi.RootDirFirstSector, sectors, root.data(), d->BytesPerSector) !=
            root.size())
            return false;
    }
    if (root.size() < kEntryBytes || !IsDirectoryStart(d, root.data(), root.size(), 0, true)) return false;
    for (std::size_t at = 0; at + kEntryBytes <= root.size(); at += kEntryBytes) {
        TFileInfo info;
        const TFATParsedEntry e = ParseDirectoryEntry(d, root.data(), root.size(), at, false, info);
        // An all-zero entry marks the end of a directory, so nothing after it is considered.
        if (e.AllZero) return false;
        if (e.Valid && e.Decoded && !info.strName.empty()) return true;
    }
    return false;
}

void TFAT::PartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    try {
        if (!Drives || Drives->IsWrongNumber(ADriveNumber)) return;
        auto& found = Drives->PartRecInfo.FoundDrives;
        for (std::int64_t k = static_cast<std::int64_t>(found.size()) - 1; k >= 0; --k) {
            // The list may have become shorter while an earlier volume was being bound.
            if (static_cast<std::size_t>(k) >= found.size()) continue;
            // Works on a copy, so loading the table for the test leaves the entry in FoundDrives
            // untouched.
            TDriveInfo probe = found[static_cast<std::size_t>(k)];
            if (!IsFATFileSystem(probe.FileSystem) || probe.FATInfo.SectorsPerCluster <= 0) continue;
            if (probe.FATInfo.FATTable.empty()) FillTable(&probe, probe.FATInfo.FATTable, 0);
            if (!RootHoldsEntries(&probe)) continue;
            const std::int32_t sub = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, probe.FileSystem);
            if (Drives->IsWrongNumber(sub)) continue;
            Drives->PartRecApplyFoundDriveInfoToDrive(sub, static_cast<std::int32_t>(k));
            TDriveInfo* d = Drives->Get(sub);
            if (!d) continue;
            // Hands over the table already loaded for the probe, which saves reading it from the
            // disk again; probe's table is not used after this.
            d->FATInfo.FATTable = std::move(probe.FATInfo.FATTable);
            PartRecReadRoot(d, sub);
        }
    } catch (...) {
    }
}
