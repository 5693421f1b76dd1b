// exFAT's steps of the full-analysis scan: binding a found boot sector to
// a directory that lies on one of its cluster boundaries, reading directory
// clusters where the scan meets them (their entries reported deleted), and
// learning the geometry of a volume whose boot region is gone from two of
// its directories and its root.
#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uSectors.h"
#include "e_uExFAT.h"
#include "e_uExFAT_Layout.h"

using namespace ExFATLayout;

namespace {

// Turns sector positions met by the scan into directory walks and keeps what it learns in the
// sub-drive's exFATInfo. While SectorsPerCluster is 0, InferClusterSize lists each directory it is
// given in WaitingSectors and compares it with the pair kept from an earlier one. When two
// directories agree on a size, the geometry is stored first, and ReanalyseWaitingSectors then
// reads the root and the listed directories with real cluster numbers. Positions in exFATInfo
// count from the start of the sub-drive, so FirstSector must be added before the disk is read.
constexpr std::int64_t kScanSectorBytes = 512;
constexpr std::int64_t kMinInferredClusterSectors = 2;
// With 512-byte sectors this is 32 MiB, the largest cluster the layout header admits.
constexpr std::int64_t kMaxInferredClusterSectors = 65536;

// Clearing the lowest set bit leaves nothing only for a power of two: 8 & 7 is 0, 12 & 11 is 8.
// Zero would pass that test too, hence v > 0.
bool IsPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

}  // namespace

// The sink returns true even when Files is null, so it never reports a failure to the walk.
TexFAT::TWalk TexFAT::PartRecWalk(PDriveInfo d, std::int32_t n)
{
    TWalk walk;
    walk.Drive = d;
    walk.DriveNumber = n;
    walk.AddWaiting = false;
    walk.Sink = [](TFileInfo& AInfo, std::int64_t AParent) {
        if (Files) Files->Add(AInfo, AParent, true);
        return true;
    };
    return walk;
}

// Fills in the root's cluster number when only its sector is known. It needs the cluster size and
// the up-case table's first cluster, and leaves a number that is already set alone.
void TexFAT::ResolveFoundRoot(TDriveInfo& d)
{
    TexFATInfo& xi = d.exFATInfo;
    const std::int64_t clusterBytes = ClusterBytes(&d);
    if (clusterBytes <= 0 || xi.RootDirFirstSector == 0 || xi.RootDirFirstCluster != 0 || xi.UpCaseFirstCluster < 2)
        return;
    // The root follows the clusters the up-case table fills.
    const std::uint64_t length = xi.UpCaseLength > 0 ? xi.UpCaseLength : kStandardUpCaseBytes;
    // Rounds up to whole clusters: 5836 bytes in 4096-byte clusters take 2, so a table at cluster
    // 3 puts the root at 5.
    const std::uint64_t clusters = (length + static_cast<std::uint64_t>(clusterBytes) - 1) / static_cast<std::uint64_t>(clusterBytes);
    const std::uint64_t root = xi.UpCaseFirstCluster + clusters;
    if (root <= UINT32_MAX) xi.RootDirFirstCluster = static_cast<std::uint32_t>(root);
}

// Looks for a found boot sector whose cluster grid fits this directory, gives that volume a
// sub-drive and reads its root at once. With a volume at sector 2048, its data at 4096 and 8
// sectors per cluster, a directory at absolute sector 6160 has offset 16 and fits.
void TexFAT::PartRecAnalyseForNewDrive(const TExFATByteArray& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                                       std::int64_t ASectorNumber)
{
    try {
        if (!Drives || Drives->PartRecInfo.FoundDrives.empty() || AStart < 0 ||
            !IsDirectoryStart(buf.data(), buf.size(), static_cast<std::size_t>(AStart), false))
            return;
        const TDriveInfo* drive = Drives->Get(ADriveNumber);
        if (!drive) return;
        const std::int64_t a = drive->FirstSector + ASectorNumber;
        auto& found = Drives->PartRecInfo.FoundDrives;
        std::int32_t pick = -1;
        // Goes from the last entry to the first and stops at the first fit, so the volume found
        // latest wins when several grids match.
        for (std::int64_t k = static_cast<std::int64_t>(found.size()) - 1; k >= 0 && pick < 0; --k) {
            const TDriveInfo& f = found[static_cast<std::size_t>(k)];
            if (f.FileSystem != TFileSystem::fsExFAT || f.exFATInfo.SectorsPerCluster <= 0) continue;
            const std::int64_t offset = a - f.FirstSector - f.exFATInfo.DataFirstSector;
            if (offset >= 0 && a <= f.FirstSector + f.SectorsCount && offset % f.exFATInfo.SectorsPerCluster == 0)
                pick = static_cast<std::int32_t>(k);
        }
        if (pick < 0) return;
        const std::int32_t main = Drives->PartRecInfo.MainDrive;
        std::int32_t sub = -1;
        // An exFAT sub-drive that is still empty is reused; a new one is added only when there is
        // none.
        if (const TDriveInfo* m = Drives->Get(main))
            for (const std::int32_t s : m->SubDrives)
                if (const TDriveInfo* e = Drives->Get(s);
                    e && e->FileSystem == TFileSystem::fsExFAT && Drives->IsEmpty(s)) {
                    sub = s;
                    break;
                }
        if (sub < 0) sub = Drives->PartRecAddSubdrive(main, TFileSystem::fsExFAT);
        if (Drives->IsWrongNumber(sub)) return;
        Drives->PartRecApplyFoundDriveInfoToDrive(sub, pick);
        TDriveInfo* d = Drives->Get(sub);
        if (d && d->exFATInfo.RootDirFirstSector != 0) {
            TWalk walk = PartRecWalk(d, sub);
            AnalyseRootCluster(walk);
        }
    } catch (...) {
    }
}

// Walks the whole volume rather than just its root cluster, provided that the root's sector is
// known.
void TexFAT::PartRecVolumeBound(std::int32_t ADriveNumber)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d || d->FileSystem != TFileSystem::fsExFAT || d->exFATInfo.RootDirFirstSector == 0) return;
        AnalyseDrive(d, ADriveNumber, [](const TFileInfo& AInfo, std::int64_t AParent) {
            if (Files) Files->Add(AInfo, AParent, true);
        });
    } catch (...) {
    }
}

void TexFAT::PartRecAnalyseSector(const TExFATByteArray& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                                  std::int64_t s)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        // The cast is sound only because negative positions are rejected first; a full 512-byte
        // sector must follow AStart.
        if (!d || d->FileSystem != TFileSystem::fsExFAT || AStart < 0 || s < 0 ||
            static_cast<std::size_t>(AStart) + kScanSectorBytes > buf.size())
            return;
        // Only a directory's first sector is taken, and it begins with a file
        // or label entry (live or deleted): most positions end here, before
        // a walk is made.
        const std::uint8_t first = buf[static_cast<std::size_t>(AStart)] & static_cast<std::uint8_t>(~kInUseBit);
        if (first != (kTypeFile & ~kInUseBit) && first != (kTypeLabel & ~kInUseBit))
            return;
        const TexFATInfo& xi = d->exFATInfo;
        // Cluster 0 stands for "not known" and is what the walk receives while the cluster size is
        // missing.
        std::int64_t c = 0;
        if (xi.SectorsPerCluster > 0) {
            // The root is tested first because it uses its recorded number. Other sectors must
            // begin a cluster, and numbering starts at 2: with data at 4096 and 8 sectors per
            // cluster, sector 4112 is cluster 4.
            if (s == xi.RootDirFirstSector) {
                c = xi.RootDirFirstCluster;
            } else {
                if (s < xi.DataFirstSector || (s - xi.DataFirstSector) % xi.SectorsPerCluster != 0) return;
                c = (s - xi.DataFirstSector) / xi.SectorsPerCluster + 2;
            }
            if (c > UINT32_MAX) return;
        }
        TWalk walk = PartRecWalk(d, ADriveNumber);
        AnalyseDirectoryClusters(walk, buf.data(), buf.size(), static_cast<std::size_t>(AStart), s,
                                 static_cast<std::uint32_t>(c), true, false, 0);
    } catch (...) {
    }
}

// Returns true when the geometry is known or has just been learned, false while more evidence is
// needed. Directories at sectors 1000 and 1064 whose first files start at clusters 10 and 18 are
// 64 sectors and 8 clusters apart, which gives 8 sectors per cluster.
bool TexFAT::InferClusterSize(TWalk& AWalk, const std::uint8_t* ADirectory, std::size_t ALength, std::int64_t s,
                              bool ARoot)
{
    PDriveInfo d = AWalk.Drive;
    TexFATInfo& xi = d->exFATInfo;
    if (!IsPartRecAnalyse() || xi.SectorsPerCluster > 0) return true;
    if (s < 0 || s > UINT32_MAX) return false;
    // Listed before the evidence is judged, so a directory that proves nothing about the size is
    // still read again later.
    AddWaitingSector(xi, s);
    // The root names the bitmap's cluster, which says nothing of where the
    // root itself lies: it is re-read once the size is known, but is no
    // evidence of the size.
    if (ARoot || ALength < 2 * kEntryBytes) return false;
    const std::uint8_t* second = ADirectory + kEntryBytes;
    const std::uint8_t t = second[0];
    // Type 0x40 is a stream entry with its in-use bit clear. Stream and bitmap entries both hold
    // the first cluster at offset 20, so one read serves them all.
    const std::uint32_t c = (t == 0x40 || t == kTypeStream || t == kTypeBitmap)
                                ? static_cast<std::uint32_t>(ReadLE(second, kEntryBytes, kStreamFirstCluster, 4))
                                : 0;
    if (c < 2) return false;
    // Makes this directory the one the next is compared with, so a misleading pair does not block
    // later attempts.
    auto keepPair = [&]() {
        xi.LastSector = static_cast<std::uint32_t>(s);
        xi.LastCluster = c;
        return false;
    };
    if (xi.LastSector == 0) return keepPair();
    if (c == xi.LastCluster) return false;  // the same cluster twice: nothing to learn, the pair stays
    const std::int64_t distance = s - static_cast<std::int64_t>(xi.LastSector);
    // Sector and cluster must both grow from the kept pair to this one; otherwise the quotient
    // below would not be a size.
    if (c < xi.LastCluster || distance <= 0) return keepPair();
    const std::int64_t k = static_cast<std::int64_t>(c) - xi.LastCluster;
    if (distance % k != 0) return keepPair();
    const std::int64_t f = distance / k;
    if (!IsPowerOfTwo(f) || f < kMinInferredClusterSectors || f > kMaxInferredClusterSectors) return keepPair();

    // The data area: from the root and its cluster when they are known,
    // otherwise from this directory, taken to lie in the cluster just
    // before its first file's data.
    std::int64_t rootCluster = xi.RootDirFirstCluster;
    std::int64_t dataFirst = 0;
    const std::int64_t bps = std::max<std::int32_t>(d->BytesPerSector, 512);
    // The size is computed from f because SectorsPerCluster is still 0 here. The result stays
    // local until the checks below have passed.
    if (xi.RootDirFirstSector != 0 && rootCluster == 0 && xi.UpCaseFirstCluster >= 2) {
        const std::uint64_t length = xi.UpCaseLength > 0 ? xi.UpCaseLength : kStandardUpCaseBytes;
        rootCluster = xi.UpCaseFirstCluster +
                      static_cast<std::int64_t>((length + static_cast<std::uint64_t>(f * bps) - 1) / static_cast<std::uint64_t>(f * bps));
    }
    std::int64_t rootSector = xi.RootDirFirstSector;
    if (rootSector != 0 && rootCluster >= 2) {
        dataFirst = rootSector - f * (rootCluster - 2);
    } else {
        // The directory is taken to be cluster c - 1, which lies c - 3 clusters after cluster 2.
        // For c = 18 at sector 1064 with f = 8, the data area starts at 1064 - 120 = 944.
        dataFirst = s - f * (static_cast<std::int64_t>(c) - 3);
        if (rootSector != 0) {
            rootCluster = (rootSector - dataFirst) / f + 2;
        } else {
            // With no root seen, cluster 4 is assumed, two clusters into the data area: sector 960
            // in the same example.
            rootCluster = 4;
            rootSector = dataFirst + 2 * f;
        }
    }
    // A data area before the sub-drive or past its end is no geometry.
    if (dataFirst < 0 || dataFirst >= d->SectorsCount || dataFirst > UINT32_MAX || rootSector < dataFirst ||
        rootSector > UINT32_MAX || rootCluster < 2 || rootCluster > UINT32_MAX)
        return keepPair();
    // From here on the early return at the top applies, so the repeated reads neither infer again
    // nor extend the waiting list. The remaining fields must be set before those reads, which
    // depend on them.
    xi.SectorsPerCluster = static_cast<std::int32_t>(f);
    d->DefaultSectorsPerCluster = f;
    xi.DataFirstSector = static_cast<std::uint32_t>(dataFirst);
    xi.RootDirFirstCluster = static_cast<std::uint32_t>(rootCluster);
    xi.RootDirFirstSector = static_cast<std::uint32_t>(rootSector);
    ReanalyseWaitingSectors(AWalk.DriveNumber);
    return true;
}

void TexFAT::AddWaitingSector(TexFATInfo& AInfo, std::int64_t s)
{
    // The scan shows each sector once: no sector is listed twice.
    AInfo.WaitingSectors.push_back(s);
}

// Reads the root first, then each listed sector that is not the root and begins a valid data
// cluster under the new geometry.
void TexFAT::ReanalyseWaitingSectors(std::int32_t n)
{
    TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
    if (!d) return;
    try {
        TWalk walk = PartRecWalk(d, n);
        AnalyseRootCluster(walk);
        // A copy, so the loop does not depend on the drive record staying in place while walks and
        // messages run.
        const std::vector<std::int64_t> waiting = d->exFATInfo.WaitingSectors;
        for (const std::int64_t s : waiting) {
            // Looked up anew on each turn for the same reason; clearing Analysing ends the loop
            // between two directories.
            d = Drives->Get(n);
            if (!d || !Analysing) break;
            const TexFATInfo& xi = d->exFATInfo;
            const std::int64_t clusterBytes = ClusterBytes(d);
            if (clusterBytes <= 0) break;
            if (s == xi.RootDirFirstSector || s < xi.DataFirstSector || (s - xi.DataFirstSector) % xi.SectorsPerCluster != 0)
                continue;
            const std::int64_t c = (s - xi.DataFirstSector) / xi.SectorsPerCluster + 2;
            if (!IsDataCluster(d, c)) continue;
            TExFATByteArray buf(static_cast<std::size_t>(clusterBytes));
            // A cluster that cannot be read in full is skipped, so no walk sees a partly filled
            // buffer.
            if (ReadSectors(d, d->FirstSector + s, xi.SectorsPerCluster, buf.data(), d->BytesPerSector) == buf.size()) {
                TWalk w = PartRecWalk(d, n);
                AnalyseDirectoryClusters(w, buf.data(), buf.size(), 0, s, static_cast<std::uint32_t>(c), true, false, 0);
            }
            ProcessMessages();
        }
    } catch (...) {
    }
    // Outside the try block, so the list is also emptied after an exception or an early stop.
    if ((d = Drives->Get(n))) d->exFATInfo.WaitingSectors.clear();
}
