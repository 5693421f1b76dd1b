// ReFS's steps of the full-analysis scan: tree pages recognised wherever
// they lie in the scanned chunks; container pages place a lost volume (their
// own block number gives its start away) and extend its container table;
// volume-information pages name volumes; folder leaf pages become found
// entries, given to the sub-drive whose range holds them or, at the end, to
// one extra sub-drive. Also the move of a volume found through its header
// copy to its real first sector.
//
// Positions are absolute 512-byte sectors of the scanned device, as the scan
// hands them out; a sub-drive counts in the scanned drive's own unit.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/e_uBuffer.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uScanBlocks.h"
#include "core/e_uSectors.h"
#include "e_uReFS.h"

namespace {

constexpr std::int64_t kScanSectorBytes = 512;
constexpr std::int64_t kPageStepBytes = 16384;  // a recognised page is skipped whole
constexpr std::int64_t kMaxPageBytes = 65536;   // a page is at most one 64 KiB cluster
constexpr std::int64_t kDefaultClusterSectors = 8;
// The cluster sizes a volume can have (4 KiB to 64 KiB), in 512-byte sectors,
// in the order they are tried.
constexpr std::int64_t kClusterCandidates[] = {8, 16, 32, 64, 128};
constexpr std::int64_t kContainerTable = 11;
constexpr std::int64_t kContainerTableCopy = 12;
constexpr std::int64_t kVolumeInformation = 0x500;
constexpr std::int64_t kVolumeInformationCopy = 0x501;
constexpr std::int64_t kVolumeNameKey = 0x510;
constexpr std::int64_t kVolumeInfoKey = 0x520;
// Live rows of an inner container page whose children the cluster-size probe reads.
constexpr int kProbeRows = 4;

inline std::int64_t Get(const TReFS::TByteDynArray& buf, std::int64_t offset, std::int64_t size)
{
    return ReFSField(buf, offset, size);
}

// A little-endian field of ASize bytes at AOffset of p; 0 past AAvailable.
std::int64_t FieldAt(const std::uint8_t* p, std::int64_t AAvailable, std::int64_t AOffset, std::int64_t ASize)
{
    if (AOffset < 0 || AOffset + ASize > AAvailable) return 0;
    std::uint64_t v = 0;
    for (std::int64_t i = ASize - 1; i >= 0; --i) v = (v << 8) | p[AOffset + i];
    return static_cast<std::int64_t>(v);
}

// A tree page starts here: "MSB+" and four zero bytes at 8.
inline bool StartsTreePage(const std::uint8_t* p)
{
    static const std::uint8_t sig[4] = {'M', 'S', 'B', '+'};
    static const std::uint8_t zero[4] = {0, 0, 0, 0};
    return std::memcmp(p, sig, 4) == 0 && std::memcmp(p + 8, zero, 4) == 0;
}

bool IsContainerTable(std::int64_t ATableID)
{
    const std::int64_t low = ATableID & 0xFFFFFFFF;
    return low == kContainerTable || low == kContainerTableCopy;
}

// How many bytes of a page its index says it uses (its header, rows and key
// index), in whole 16 KiB steps up to one 64 KiB cluster; the largest page
// when the index does not lie in the bytes at hand.
std::int64_t PageExtent(const std::uint8_t* p, std::int64_t AAvailable)
{
    if (AAvailable < 84) return kMaxPageBytes;
    const std::int64_t root = FieldAt(p, AAvailable, 80, 4);
    const std::int64_t ip = 80 + root;
    if (root <= 0 || root > kMaxPageBytes || ip + 36 > AAvailable) return kMaxPageBytes;
    auto field = [&](std::int64_t at) { return FieldAt(p, AAvailable, ip + at, 4); };
    const std::int64_t keys = std::min<std::int64_t>(field(20), kMaxPageBytes / 4);
    const std::int64_t used = ip + std::max({field(4), field(32), field(16) + 4 * keys});
    const std::int64_t steps = (std::min(used, kMaxPageBytes) + kPageStepBytes - 1) / kPageStepBytes;
    return std::clamp<std::int64_t>(steps, 1, kMaxPageBytes / kPageStepBytes) * kPageStepBytes;
}

// The scanned drive's range in absolute 512-byte sectors.
void ParentRange(const TDriveInfo& AParent, std::int64_t& AFirst, std::int64_t& AEnd)
{
    AFirst = FirstSector512(AParent);
    AEnd = AFirst + SectorsCount512(AParent);
}

// ACount 512-byte sectors at the absolute sector AStart, no further than the
// drive's end; the rest of ABytes stays zero.
void ReadParent(const TDriveInfo* AParent, std::int64_t AStart, std::int64_t ABytes, TReFS::TByteDynArray& ABuffer)
{
    ABuffer.clear();
    std::int64_t first = 0, end = 0;
    ParentRange(*AParent, first, end);
    const std::int64_t count = std::min(ABytes / kScanSectorBytes, end - AStart);
    if (AStart >= first && count > 0) ReadScanBlock(AParent, AStart, count, ABuffer);
    ABuffer.resize(static_cast<std::size_t>(ABytes), 0);
}

// Whether the absolute 512-byte sector S lies in the drive's range.
bool Holds(const TDriveInfo& ADrive, std::int64_t S)
{
    const std::int64_t first = FirstSector512(ADrive);
    return S >= first && S - first < SectorsCount512(ADrive);
}

// The cluster size of a volume whose container tree has the inner page
// APage at S with own block B: the first size at which a child of the page
// is a container page naming its own block. The default when none is.
std::int64_t ProbeClusterSectors(const TDriveInfo* AParent, const TReFS::TByteDynArray& APage,
                                 std::int64_t AIndexPosition, const TReFS::TIndexHeader& AIndex, std::int64_t S,
                                 std::int64_t B)
{
    std::int64_t first = 0, end = 0;
    ParentRange(*AParent, first, end);
    TReFS::TAnalysedValues rows;
    TReFS::GetPageValues(APage, AIndexPosition, -1, rows, AIndex);
    TReFS::TByteDynArray child;
    int tried = 0;
    for (const TReFS::TAnalysedValue& v : rows) {
        if (v.Deleted) continue;
        const std::int64_t K = Get(v.Data, Get(v.Data, 10, 2), 8);
        for (const std::int64_t c : kClusterCandidates) {
            if (B < 0 || B > S / c) continue;
            const std::int64_t start = S - B * c;
            if (K <= 0 || K > (end - start) / c) continue;
            ReadParent(AParent, start + K * c, kPageStepBytes, child);
            ProcessMessages();
            if (!Analysing) return kDefaultClusterSectors;
            TReFS::TPageHeader h;
            if (TReFS::ReadPageHeader(child, 0, h, "MSB+") && IsContainerTable(h.TableID) && h.Block == K) return c;
        }
        // A few rows tell: a page whose first children are no container
        // pages at any size names none (hostile pages have hundreds of rows).
        if (++tried >= kProbeRows) break;
    }
    return 0;
}

// Whether a container leaf names a band layout a volume starting at
// AStart (absolute 512-byte sector) with clusters of C sectors can have in
// the drive: a band of a power-of-two size whose physical start is a whole
// number of bands inside the drive. Pages of noise name none.
bool PlausibleBands(const TReFS::TByteDynArray& APage, std::int64_t AIndexPosition, const TReFS::TIndexHeader& AIndex,
                    std::int64_t C, std::int64_t AStart, std::int64_t AEnd)
{
    const std::int64_t size = static_cast<std::int64_t>(APage.size());
    const std::int64_t fields = C * kScanSectorBytes == 4096 ? 0x90 : 0xD0;
    const std::int64_t clusters = C > 0 ? (AEnd - AStart) / C : 0;
    std::int64_t at = AIndexPosition + AIndex.DataStart;
    for (std::int64_t i = 0; i < AIndex.KeyCount && at >= 0 && at < size; ++i) {
        TReFS::TRowHeader row;
        TReFS::ReadRowHeader(APage, at, row);
        if (row.Size <= 0 || at + row.Size > size) break;
        const std::int64_t key = at + row.KeyOffset;
        const std::int64_t offset = Get(APage, key + fields, 8);
        const std::int64_t band = Get(APage, key + fields + 8, 8);
        if (band > 0 && band <= (std::int64_t{1} << 30) && (band & (band - 1)) == 0 && offset >= 0 &&
            offset % band == 0 && offset < clusters)
            return true;
        at += row.Size;
    }
    return false;
}

// The cluster size of a volume whose container leaf APage at S names its
// own block B: of the sizes at which the leaf names a band layout its
// volume can have, the one at which the volume's superblock (naming block
// 30) lies at block 30 of the volume starting at S - B * size; else the
// default when the leaf names one at that size; 0 when it names none (a
// page of noise costs no read).
std::int64_t LeafClusterSectors(const TDriveInfo* AParent, const TReFS::TByteDynArray& APage,
                                std::int64_t AIndexPosition, const TReFS::TIndexHeader& AIndex, std::int64_t S,
                                std::int64_t B)
{
    std::int64_t first = 0, end = 0;
    ParentRange(*AParent, first, end);
    TReFS::TByteDynArray sector;
    bool fallback = false;
    for (const std::int64_t c : kClusterCandidates) {
        if (B < 0 || B > S / c) continue;
        const std::int64_t V = S - B * c;
        if (V < first || !PlausibleBands(APage, AIndexPosition, AIndex, c, V, end)) continue;
        if (c == kDefaultClusterSectors) fallback = true;
        ReadParent(AParent, V + 30 * c, kScanSectorBytes, sector);
        TReFS::TPageHeader h;
        if (TReFS::ReadPageHeader(sector, 0, h, "SUPB") && h.Block == 30) return c;
    }
    return fallback ? kDefaultClusterSectors : 0;
}

}  // namespace

// ---- The scan ----

void TReFS::PartRecDoBeforeAnalyse()
{
    FPartRecAnalysedSectors.clear();
    FPartRecFoundDrives.clear();
    FPartRecFoundDirectories.clear();
    FPartRecAddedDrives.clear();
}

void TReFS::PartRecAnalyseSectors(const TByteDynArray& buf, std::int32_t AParentDrive, std::int64_t ASector)
{
    try {
        const TDriveInfo* parent = Drives ? Drives->Get(AParentDrive) : nullptr;
        if (!parent) return;
        // Pages start at the drive's own sectors.
        const std::int64_t units = std::max<std::int64_t>(Units512Of(*parent), 1);
        const std::int64_t size = static_cast<std::int64_t>(buf.size());
        const std::int64_t pageStep = std::max(units, kPageStepBytes / kScanSectorBytes);
        TByteDynArray page;
        for (std::int64_t w = 0; w * kScanSectorBytes + 12 <= size;) {
            const std::int64_t at = w * kScanSectorBytes;
            if (!StartsTreePage(buf.data() + at) || FindOrAddBlock(FPartRecAnalysedSectors, false, ASector + w)) {
                w += units;
                continue;
            }
            const std::int64_t S = ASector + w;
            // A page the chunk does not hold whole is read whole from the drive.
            const std::int64_t extent = PageExtent(buf.data() + at, size - at);
            if (at + extent <= size) {
                page.assign(buf.begin() + at, buf.begin() + at + extent);
            } else {
                ReadParent(parent, S, extent, page);
                if (!StartsTreePage(page.data())) page.assign(buf.begin() + at, buf.end());
                page.resize(static_cast<std::size_t>(extent), 0);
            }
            PartRecCheckContainerPage(AParentDrive, page, S);
            PartRecCheckVolumePage(page, S);
            PartRecCheckDirectoryPage(page, S);
            ProcessMessages();
            if (!Analysing) return;
            // The checks may have added drives.
            parent = Drives->Get(AParentDrive);
            if (!parent) return;
            w += pageStep;
        }
    } catch (...) {
    }
}

// ---- Container pages ----

std::int32_t TReFS::PartRecAddedDriveAt(std::int64_t AStart512) const
{
    for (auto it = FPartRecAddedDrives.rbegin(); it != FPartRecAddedDrives.rend(); ++it)
        if (const TDriveInfo* d = Drives->Get(it->Number);
            d && d->FileSystem == TFileSystem::fsReFS && FirstSector512(*d) == AStart512)
            return it->Number;
    return -1;
}

void TReFS::PartRecCheckContainerPage(std::int32_t AParentDrive, const TByteDynArray& APage, std::int64_t S)
{
    try {
        TPageHeader h;
        TIndexHeader index;
        std::int64_t ip = -1;
        if (!ReadTreePage(APage, h, index, ip) || !IsContainerTable(h.TableID)) return;
        const TDriveInfo* parent = Drives->Get(AParentDrive);
        if (!parent) return;
        const std::int64_t B = h.Block;
        if (B < 0) return;
        // A page of a volume placed already finds it by that volume's own cluster size.
        std::int32_t sub = -1;
        std::int64_t C = 0;
        for (auto it = FPartRecAddedDrives.rbegin(); it != FPartRecAddedDrives.rend() && sub < 0; ++it) {
            const TDriveInfo* d = Drives->Get(it->Number);
            if (!d || d->FileSystem != TFileSystem::fsReFS) continue;
            const std::int64_t c = static_cast<std::int64_t>(d->ReFSInfo.SectorsPerCluster) * Units512Of(*d);
            if (c > 0 && B <= S / c && S - B * c == FirstSector512(*d)) {
                sub = it->Number;
                C = c;
            }
        }
        if (sub < 0) {
            C = index.Level > 0 ? ProbeClusterSectors(parent, APage, ip, index, S, B)
                                : LeafClusterSectors(parent, APage, ip, index, S, B);
            // Nothing is placed by an inner page none of whose children is
            // a container page, nor by a leaf naming no band its volume can
            // have (making and analysing a volume costs far more than the page).
            if (!Analysing || C <= 0 || B > S / C) return;  // nor one whose volume would start before sector 0
            const std::int64_t V = S - B * C;
            sub = PartRecAddedDriveAt(V);
            if (sub < 0) {
                std::int64_t first = 0, end = 0;
                ParentRange(*parent, first, end);
                const std::int64_t units = std::max<std::int64_t>(Units512Of(*parent), 1);
                if (V < first || V >= end || V % units != 0 || C % units != 0) return;
                const std::int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, TFileSystem::fsReFS);
                TDriveInfo* d = Drives->Get(n);
                if (!d) return;
                d->FirstSector = d->DefaultFirstSector = V / units;
                d->SectorsCount = d->DefaultSectorsCount = (end - V) / units;
                d->ReFSInfo.SectorsPerCluster = static_cast<std::int32_t>(C / units);
                d->DefaultSectorsPerCluster = d->ReFSInfo.SectorsPerCluster;
                for (auto it = FPartRecFoundDrives.rbegin(); it != FPartRecFoundDrives.rend(); ++it)
                    if (Holds(*d, it->Sector)) {
                        d->VolumeName = it->Name;
                        d->ReFSInfo.FSMajorVersion = it->FSMajorVersion;
                        d->ReFSInfo.FSMinorVersion = it->FSMinorVersion;
                        FPartRecFoundDrives.erase(std::next(it).base());
                        break;
                    }
                // A header that survived gives the volume's own size and
                // tables; without one, a header copy met further on may
                // still (PartRecTakeHeaderCopy).
                const bool header = GetDriveInfo(d);
                PartRecAnalyseDrive(n);
                for (TPartRecAddedDrive& a : FPartRecAddedDrives)
                    if (a.Number == n) a.Headerless = !header;
                sub = n;
            }
        }
        TDriveInfo* d = Drives->Get(sub);
        if (!d || index.Level != 0) return;
        std::int64_t total = 0;
        bool plausible = false;
        ReadContainerPage(d, APage, total, plausible);
    } catch (...) {
    }
}

// ---- Volume-information pages ----

void TReFS::PartRecCheckVolumePage(const TByteDynArray& APage, std::int64_t S)
{
    try {
        TPageHeader h;
        TIndexHeader index;
        std::int64_t ip = -1;
        if (!ReadTreePage(APage, h, index, ip) || index.Level != 0 ||
            (h.TableID != kVolumeInformation && h.TableID != kVolumeInformationCopy))
            return;
        TPartRecFoundDrive found;
        found.Sector = S;
        TAnalysedValues rows;
        GetPageValues(APage, ip, -1, rows, index);
        for (const TAnalysedValue& v : rows) {
            TRowHeader r;
            ReadRowHeader(v.Data, 0, r);
            const std::int64_t key = Get(v.Data, r.KeyOffset, 4);
            if (key == kVolumeNameKey && found.Name.empty()) {
                found.Name = DecodeBytesToString(TTextEncoding::teUTF16LE, v.Data, r.ValueOffset, r.ValueSize);
            } else if (key == kVolumeInfoKey && found.CreationTime == 0) {
                found.FSMajorVersion = static_cast<std::uint8_t>(Get(v.Data, r.ValueOffset + 128, 1));
                found.FSMinorVersion = static_cast<std::uint8_t>(Get(v.Data, r.ValueOffset + 129, 1));
                found.CreationTime = ReadFileTime(static_cast<std::uint64_t>(Get(v.Data, r.ValueOffset + 160, 8)));
            }
            if (!found.Name.empty() && found.CreationTime != 0) break;
        }
        if (found.Name.empty()) return;
        for (auto it = FPartRecAddedDrives.rbegin(); it != FPartRecAddedDrives.rend(); ++it)
            if (const TDriveInfo* d = Drives->Get(it->Number); d && Holds(*d, S) && d->VolumeName == found.Name)
                return;
        for (auto it = FPartRecAddedDrives.rbegin(); it != FPartRecAddedDrives.rend(); ++it) {
            TDriveInfo* d = Drives->Get(it->Number);
            if (!d || !Holds(*d, S) || !it->CanChangeInfo || !(it->CreationTime < found.CreationTime)) continue;
            d->VolumeName = found.Name;
            d->ReFSInfo.FSMajorVersion = found.FSMajorVersion;
            d->ReFSInfo.FSMinorVersion = found.FSMinorVersion;
            // Only a newer page renames the volume again.
            it->CreationTime = found.CreationTime;
            return;
        }
        FPartRecFoundDrives.push_back(std::move(found));
    } catch (...) {
    }
}

// ---- Folder pages ----

void TReFS::PartRecCheckDirectoryPage(const TByteDynArray& APage, std::int64_t S)
{
    try {
        TPartRecFoundDirectory directory;
        directory.Sector = S;
        ListPageEntries(APage, S, true, directory.Files);
        if (directory.Files.empty()) return;
        for (std::size_t i = 0; i < FPartRecAddedDrives.size() && Analysing; ++i)
            PartRecAddDirectoryFiles(FPartRecAddedDrives[i].Number, directory);
        FPartRecFoundDirectories.push_back(std::move(directory));
    } catch (...) {
    }
}

void TReFS::PartRecAddDirectoryFiles(std::int32_t n, TPartRecFoundDirectory& ADirectory)
{
    try {
        const TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
        if (!d || !Files || !Holds(*d, ADirectory.Sector)) return;
        const std::int64_t first = FirstSector512(*d);
        const std::int64_t c = static_cast<std::int64_t>(d->ReFSInfo.SectorsPerCluster) * Units512Of(*d);
        if (c <= 0) return;
        ADirectory.Added = true;
        for (const TFile& f : ADirectory.Files) {
            TFileInfo info = f.FileInfo;
            info.aDriveNumber = n;
            // The page's block inside the volume, as the data reads take it.
            if (!info.FirstClusters.empty()) info.FirstClusters = {(info.FirstClusters[0] - first) / c};
            Files->Add(info, f.ParentCluster, true);
            ProcessMessages();
            if (!Analysing) break;
        }
    } catch (...) {
    }
}

// ---- Sub-drives ----

void TReFS::PartRecAnalyseDrive(std::int32_t n)
{
    // A volume analysed again (its header copy found) keeps its element.
    std::size_t element = 0;
    while (element < FPartRecAddedDrives.size() && FPartRecAddedDrives[element].Number != n) ++element;
    if (element == FPartRecAddedDrives.size()) FPartRecAddedDrives.push_back(TPartRecAddedDrive{n, 0, true});
    FPartRecAddedDrives[element].CanChangeInfo = true;
    TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
    if (!d) return;
    try {
        DoBeforeAnalyse(d);
        AnalyseFiles(d, n, false, ModelSink(n));
        if ((d = Drives->Get(n))) {
            const std::int64_t first = FirstSector512(*d);
            const std::int64_t c = static_cast<std::int64_t>(d->ReFSInfo.SectorsPerCluster) * Units512Of(*d);
            for (const std::int64_t b : FAnalysedBlocks)
                if (c > 0 && b >= 0 && b <= (std::numeric_limits<std::int64_t>::max() / 2 - first) / c)
                    FindOrAddBlock(FPartRecAnalysedSectors, true, first + b * c);
            if (!FAnalysedBlocks.empty()) FPartRecAddedDrives[element].CanChangeInfo = false;
        }
    } catch (...) {
    }
    if ((d = Drives->Get(n))) DoAfterAnalyse(d);
    if (!Analysing) return;
    // Folder pages met before the volume was placed, that its analysis did not read.
    for (std::size_t i = 0; i < FPartRecFoundDirectories.size() && Analysing; ++i) {
        TPartRecFoundDirectory& directory = FPartRecFoundDirectories[i];
        if (!FindOrAddBlock(FPartRecAnalysedSectors, false, directory.Sector)) PartRecAddDirectoryFiles(n, directory);
    }
}

void TReFS::PartRecAnalyseForNewDrive(std::int32_t AParentDrive, std::int64_t ASectorNumber)
{
    try {
        const auto isOwn = [](const TDriveInfo& f) { return f.FileSystem == TFileSystem::fsReFS; };
        const std::int32_t n = Drives ? Drives->PartRecAddSubdriveOfFound(AParentDrive, ASectorNumber, isOwn) : -1;
        if (n < 0) return;
        // The found header described the volume cheaply; its tables are loaded now.
        if (TDriveInfo* d = Drives->Get(n)) GetDriveInfo(d);
        PartRecAnalyseDrive(n);
    } catch (...) {
    }
}

void TReFS::PartRecAddRemainingDirectories()
{
    try {
        auto remaining = [&](const TPartRecFoundDirectory& ADirectory) {
            return !ADirectory.Added && !FindOrAddBlock(FPartRecAnalysedSectors, false, ADirectory.Sector);
        };
        if (std::none_of(FPartRecFoundDirectories.begin(), FPartRecFoundDirectories.end(), remaining)) return;
        const std::int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, TFileSystem::fsReFS);
        TDriveInfo* d = Drives->Get(n);
        if (!d) return;
        // 4 KiB clusters in the drive's unit.
        d->ReFSInfo.SectorsPerCluster =
            static_cast<std::int32_t>(std::max<std::int64_t>(kDefaultClusterSectors / Units512Of(*d), 1));
        d->DefaultSectorsPerCluster = d->ReFSInfo.SectorsPerCluster;
        // Only what no sub-drive took or read: no entry is listed twice.
        for (std::size_t i = 0; i < FPartRecFoundDirectories.size() && Analysing; ++i)
            if (remaining(FPartRecFoundDirectories[i])) PartRecAddDirectoryFiles(n, FPartRecFoundDirectories[i]);
    } catch (...) {
    }
}

void TReFS::PartRecDoAfterAnalyse(std::int32_t)
{
    if (Analysing && Drives) PartRecAddRemainingDirectories();
    PartRecDoBeforeAnalyse();
}

bool TReFS::PartRecTakeHeaderCopy(const TDriveInfo& ACandidate)
{
    try {
        if (!Drives) return false;
        const std::int64_t start = FirstSector512(ACandidate);
        for (std::size_t i = 0; i < FPartRecAddedDrives.size(); ++i) {
            if (!FPartRecAddedDrives[i].Headerless) continue;
            const std::int32_t n = FPartRecAddedDrives[i].Number;
            TDriveInfo* d = Drives->Get(n);
            if (!d || FirstSector512(*d) != start) continue;
            // The copy's size in the sub-drive's unit, inside what it was given.
            const std::int64_t unit = SectorBytesOf(*d), own = SectorBytesOf(ACandidate);
            if (ACandidate.SectorsCount <= 0 || ACandidate.SectorsCount > std::numeric_limits<std::int64_t>::max() / own)
                return false;
            const std::int64_t bytes = ACandidate.SectorsCount * own;
            if (bytes % unit != 0 || bytes / unit > d->SectorsCount) return false;
            const std::int64_t sectors = d->SectorsCount, defaults = d->DefaultSectorsCount;
            d->SectorsCount = d->DefaultSectorsCount = bytes / unit;
            d->ReFSInfo.IsVolumeHeaderCopy = true;
            if (!GetDriveInfo(d)) {
                if ((d = Drives->Get(n))) {
                    d->SectorsCount = sectors;
                    d->DefaultSectorsCount = defaults;
                    d->ReFSInfo.IsVolumeHeaderCopy = false;
                }
                return false;
            }
            // What its first analysis found (without tables, every entry
            // deleted) makes way for the analysis with them.
            FPartRecAddedDrives[i].Headerless = false;
            if (Files) Files->Clear(n, false);
            PartRecAnalyseDrive(n);
            return true;
        }
    } catch (...) {
    }
    return false;
}

// ---- A volume found through its header copy ----

void TReFS::GetFirstSector(TDriveInfo* d, std::int64_t ASector, std::int64_t AVolumeSectorBytes)
{
    try {
        if (!d || d->SectorsCount <= 0) return;
        const std::int64_t unit = SectorBytesOf(*d);
        const std::int64_t own = std::max<std::int64_t>(AVolumeSectorBytes / unit, 1);
        // The copy lies in the volume's last sector; a volume at sector 0 moves too.
        const std::int64_t F = ASector + own - d->SectorsCount;
        if (F < 0 || F == ASector) return;
        TByteDynArray buf(static_cast<std::size_t>(std::max<std::int64_t>(unit, 512)), 0);
        if (ReadSectors(d, F, 1, buf.data(), static_cast<std::int32_t>(unit)) == buf.size()) {
            const std::int64_t count = BufferToInt64(buf, true, 24, 8), bps = BufferToInt64(buf, true, 32, 4);
            if (IsPartition(buf, 0) && count <= std::numeric_limits<std::int64_t>::max() / bps &&
                count * bps == d->SectorsCount * unit) {
                d->FirstSector = F;
                return;
            }
        }
        // The first header is gone: the volume's superblock or one of its
        // copies where a volume starting at F keeps them proves the start.
        const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
        if (spc <= 0) return;
        const std::int64_t clusters = d->SectorsCount / spc;
        TByteDynArray page(static_cast<std::size_t>(std::max<std::int64_t>(unit, 512)), 0);
        for (const std::int64_t block : {std::int64_t{30}, clusters - 3, clusters - 2}) {
            if (block <= 0) continue;
            TPageHeader h;
            if (ReadSectors(d, F + block * spc, 1, page.data(), static_cast<std::int32_t>(unit)) == page.size() &&
                ReadPageHeader(page, 0, h, "SUPB")) {
                d->FirstSector = F;
                return;
            }
        }
    } catch (...) {
    }
}
