// APFS in the full analysis. Three tests run at every sector of the
// scanned drive: a volume superblock (joined to a container already placed,
// or kept until one is), a physical object (object-map and extent-tree
// nodes name their own block, so neighbouring ones place a container whose
// superblocks are gone: its first sector and block size), and a leaf of a
// file-system tree (its files go, deleted, to the volume current at that
// point, or wait in the unbound list until a volume is known). Placed and
// engine-found containers become APFS sub-drives whose volumes are walked
// at once; the sectors those walks read are not parsed again.
#include <algorithm>
#include <cstring>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "e_uAPFS.h"
#include "e_uAPFSPartRec.h"
#include "e_uAPFSScan.h"
#include "e_uUnixFS_Support.h"

namespace {

constexpr std::int64_t kRootParent = -8;
constexpr std::int64_t kRootID = 2;
// Records a volume's lists keep at most while they wait (extent lists,
// directory records, files of the unbound list): a disk of hostile leaves
// never grows them without end; past it, new ones are not kept.
constexpr std::size_t kMaxWaiting = std::size_t(1) << 22;

// One bound volume (or, first, the unbound list): where its files go, and
// what waits for it. Waiting files keep absolute sectors of the scanned
// drive as their leaves.
struct TPartRecAddedVolume {
    std::int64_t FirstSector = 0;
    std::int32_t Disk = -1;
    std::int32_t Volume = -1;
    std::uint32_t BlockSize = 0;
    TUUID UUID{};
    std::int64_t Transaction = 0;  // of the superblock copy walked
    TAPFSPendingFiles Files;
    TAPFS::TFileExtents FileExtents;
    TAPFS::TDirEntries DirEntries;
};

using TPartRecAddedVolumes = std::vector<TPartRecAddedVolume>;
using TAPFSVolumes = std::vector<TAPFSVolume>;

// The scan's state (one scan at a time: the full analysis runs once).
struct TScanState {
    TPartRecAddedVolumes FPartRecAddedVolumes;
    std::int32_t FPartRecLastVolumeNumber = -1;
    TAPFSVolumes FPartRecFoundVolumes;
    std::vector<std::int64_t> FPartRecFoundTransactions;  // beside FPartRecFoundVolumes
    TAPFSCoincidenceSearch FPartRecBlockAddresses{4};
    std::vector<std::int64_t> FPartRecAnalysedSectors;  // ascending
    std::int64_t LeavesParsed = 0;
    std::size_t PeakBytes = 0;

    void Reset()
    {
        FPartRecAddedVolumes.assign(1, TPartRecAddedVolume{});
        FPartRecLastVolumeNumber = 0;
        FPartRecFoundVolumes.clear();
        FPartRecFoundTransactions.clear();
        FPartRecBlockAddresses.Clear();
        FPartRecAnalysedSectors.clear();
        FPartRecAnalysedSectors.shrink_to_fit();
    }
    bool IsBound(std::int32_t i) const
    {
        return i > 0 && static_cast<std::size_t>(i) < FPartRecAddedVolumes.size() && FPartRecAddedVolumes[i].Disk >= 0 && FPartRecAddedVolumes[i].Volume >= 0;
    }
    std::size_t Bytes() const
    {
        std::size_t n = FPartRecBlockAddresses.MemoryBytes() + FPartRecAnalysedSectors.capacity() * 8 + FPartRecFoundVolumes.capacity() * sizeof(TAPFSVolume);
        for (const TPartRecAddedVolume& a : FPartRecAddedVolumes) {
            n += sizeof(TPartRecAddedVolume) + a.FileExtents.capacity() * sizeof(TAPFS::TFileExtent) +
                 a.DirEntries.capacity() * sizeof(TAPFS::TDirEntry);
            for (const TAPFSPendingFile& f : a.Files) n += sizeof(f) + f.Name.capacity() + f.LeafSectors.capacity() * 8;
        }
        return n;
    }
};

TScanState& State()
{
    static TScanState s;
    return s;
}

std::int32_t SectorBytes(const TDriveInfo* d)
{
    return d && d->BytesPerSector > 0 ? d->BytesPerSector : 512;
}

std::uint32_t PartRecGetBlockSize()
{
    TScanState& s = State();
    const std::uint32_t bs = s.FPartRecLastVolumeNumber >= 0 && static_cast<std::size_t>(s.FPartRecLastVolumeNumber) < s.FPartRecAddedVolumes.size() ? s.FPartRecAddedVolumes[s.FPartRecLastVolumeNumber].BlockSize : 0;
    return APFSScanBlockSize(bs);
}

// Absolute sectors of the scanned drive as blocks of sub-drive d.
void PartRecSectorsToBlocks(const TDriveInfo* d, std::vector<std::int64_t>& ALeaves)
{
    const std::int64_t bs = d ? d->APFSInfo.BlockSize : 0;
    std::vector<std::int64_t> blocks;
    for (const std::int64_t s : ALeaves) {
        if (bs <= 0 || s < d->FirstSector) continue;
        const __int128 b = static_cast<__int128>(s - d->FirstSector) * SectorBytes(d) / bs;
        if (b <= INT64_MAX) blocks.push_back(static_cast<std::int64_t>(b));
    }
    ALeaves.swap(blocks);
}

TAPFS::TWalk WalkOf(std::int32_t ADisk)
{
    TAPFS::TWalk w;
    w.Drive = Drives ? Drives->Get(ADisk) : nullptr;
    w.DriveNumber = ADisk;
    return w;
}

// The found file of the volume list's bound volumes named AName, numbered
// AID under AParent (raw identifiers); -1 when none. A hit makes its volume
// the current one.
std::int64_t PartRecFindExistingFile(const std::string& AName, std::int64_t AID, std::int64_t AParent)
{
    TScanState& s = State();
    for (std::size_t i = 1; i < s.FPartRecAddedVolumes.size() && Analysing; ++i) {
        if (!s.IsBound(static_cast<std::int32_t>(i))) continue;
        TDriveInfo* d = Drives ? Drives->Get(s.FPartRecAddedVolumes[i].Disk) : nullptr;
        if (!d || static_cast<std::size_t>(s.FPartRecAddedVolumes[i].Volume) >= d->APFSInfo.Volumes.size()) continue;
        const auto v = static_cast<std::size_t>(s.FPartRecAddedVolumes[i].Volume);
        const std::int64_t id = TAPFS::GetNewID(d, v, false, AID);
        const std::int64_t parent = TAPFS::GetNewID(d, v, false, AParent);
        if (id < 0 || parent < 0 || !Files) continue;
        if (const auto* children = TDrives::FindParentClusterFiles(d, parent))
            for (const std::int64_t k : *children)
                if (k >= 0 && static_cast<std::size_t>(k) < Files->List.size()) {
                    const TFileInfo& f = Files->List[static_cast<std::size_t>(k)].FileInfo;
                    if (f.FirstCluster == id && f.strName == AName) {
                        s.FPartRecLastVolumeNumber = static_cast<std::int32_t>(i);
                        return k;
                    }
                }
        ProcessMessages();
    }
    return -1;
}

void MergeDirEntries(TAPFS::TDirEntries& AInto, const TAPFS::TDirEntries& AFrom)
{
    for (const TAPFS::TDirEntry& e : AFrom) TAPFS::InsertDirEntry(AInto, e);
}

void MergeExtents(TAPFS::TFileExtents& AInto, const TAPFS::TFileExtents& AFrom)
{
    for (const TAPFS::TFileExtent& e : AFrom)
        for (const std::int64_t b : e.Blocks) TAPFS::InsertFileExtent(AInto, e.ID, b);
}

// Files of a leaf that exist already in a bound volume complete the found
// entry (its size when it has none, its leaves when it has none) instead of
// adding one; the others are returned.
TFileArray PartRecMergeExistingFiles(TFileArray& AFiles)
{
    TScanState& s = State();
    const std::int32_t startDisk = s.FPartRecAddedVolumes[s.FPartRecLastVolumeNumber].Disk;
    TFileArray rest;
    for (TFile& f : AFiles) {
        const std::int64_t k = PartRecFindExistingFile(f.FileInfo.strName, f.FileInfo.FirstCluster, f.ParentCluster);
        if (k < 0) {
            rest.push_back(std::move(f));
            continue;
        }
        TFileInfo& existing = Files->List[static_cast<std::size_t>(k)].FileInfo;
        if (existing.aSize <= 0) existing.aSize = f.FileInfo.aSize;
        if (existing.FirstClusters.empty()) {
            std::vector<std::int64_t> leaves = f.FileInfo.FirstClusters;
            PartRecSectorsToBlocks(Drives ? Drives->Get(startDisk) : nullptr, leaves);
            existing.FirstClusters = leaves;
        }
    }
    return rest;
}

// Files a leaf (or the unbound list) holds: completes existing files, adds
// the others deleted to the current volume when it is bound, else keeps
// them waiting.
void PartRecAddFiles(TAPFS::TGathered& g)
{
    TScanState& s = State();
    if ((g.Files.empty() && g.Extents.empty() && g.DirEntries.empty()) || s.FPartRecLastVolumeNumber < 0 ||
        static_cast<std::size_t>(s.FPartRecLastVolumeNumber) >= s.FPartRecAddedVolumes.size())
        return;
    TAPFS::TWalk none;
    TAPFS::AttachDirEntries(none, g);
    TAPFS::AttachFileExtents(none, g, false);
    TFileArray rest = PartRecMergeExistingFiles(g.Files);
    TPartRecAddedVolume& cur = s.FPartRecAddedVolumes[s.FPartRecLastVolumeNumber];
    if (cur.FileExtents.size() < kMaxWaiting) MergeExtents(cur.FileExtents, g.Extents);
    if (cur.DirEntries.size() < kMaxWaiting) MergeDirEntries(cur.DirEntries, g.DirEntries);
    TAPFS::TGathered acc;
    acc.Files.swap(rest);
    // The lists kept stay sorted as they grow: with no file left (a stale
    // copy of live files) there is nothing to attach, and the pass over
    // every record kept so far is spared for each such leaf.
    if (!acc.Files.empty()) {
        acc.Extents.swap(cur.FileExtents);
        acc.DirEntries.swap(cur.DirEntries);
        TAPFS::AttachDirEntries(none, acc);
        TAPFS::AttachFileExtents(none, acc, false);
        cur.FileExtents.swap(acc.Extents);
        cur.DirEntries.swap(acc.DirEntries);
    }
    if (s.IsBound(s.FPartRecLastVolumeNumber)) {
        TAPFS::TWalk w = WalkOf(cur.Disk);
        if (!w.Drive || static_cast<std::size_t>(cur.Volume) >= w.Drive->APFSInfo.Volumes.size()) return;
        TAPFS::FixFileIDs(w, static_cast<std::size_t>(cur.Volume), acc.Files, nullptr);
        for (TFile& f : acc.Files) {
            if (!Analysing || !Files) break;
            f.FileInfo.blnDeleted = true;
            f.FileInfo.aDriveNumber = cur.Disk;
            PartRecSectorsToBlocks(w.Drive, f.FileInfo.FirstClusters);
            Files->Add(f.FileInfo, f.ParentCluster, true);
            ProcessMessages();
        }
    } else {
        for (const TFile& f : acc.Files)
            if (cur.Files.size() < kMaxWaiting) cur.Files.push_back(APFSPendingFileOf(f));
    }
    s.PeakBytes = std::max(s.PeakBytes, s.Bytes());
}

void PartRecFlushUnboundFiles()
{
    TScanState& s = State();
    if (s.FPartRecLastVolumeNumber <= 0 || s.FPartRecAddedVolumes.empty() || s.FPartRecAddedVolumes[0].Files.empty()) return;
    TAPFS::TGathered g;
    for (const TAPFSPendingFile& p : s.FPartRecAddedVolumes[0].Files) g.Files.push_back(APFSFileOfPending(p));
    g.Extents.swap(s.FPartRecAddedVolumes[0].FileExtents);
    g.DirEntries.swap(s.FPartRecAddedVolumes[0].DirEntries);
    s.FPartRecAddedVolumes[0].Files.clear();
    s.FPartRecAddedVolumes[0].Files.shrink_to_fit();
    s.FPartRecAddedVolumes[0].FileExtents.clear();
    s.FPartRecAddedVolumes[0].DirEntries.clear();
    PartRecAddFiles(g);
}

void RecordWalk(std::int32_t ADisk, const TAPFS::TWalk& w);

// Volume AVolume of sub-drive ADisk joins the list and is walked: its folder
// and live files into the model; the sectors its walk read are kept.
void PartRecAddVolume(std::int32_t ADisk, std::size_t AVolume, std::int64_t ATransaction = 0)
{
    TScanState& s = State();
    TDriveInfo* d = Drives ? Drives->Get(ADisk) : nullptr;
    if (!d || AVolume >= d->APFSInfo.Volumes.size()) return;
    TPartRecAddedVolume a;
    a.FirstSector = d->FirstSector;
    a.Disk = ADisk;
    a.Volume = static_cast<std::int32_t>(AVolume);
    a.BlockSize = d->APFSInfo.BlockSize;
    a.UUID = d->APFSInfo.Volumes[AVolume].UUID;
    a.Transaction = ATransaction;
    s.FPartRecAddedVolumes.push_back(std::move(a));
    s.FPartRecLastVolumeNumber = static_cast<std::int32_t>(s.FPartRecAddedVolumes.size() - 1);
    TAPFS::TWalk w = WalkOf(ADisk);
    TAPFS::PartRecWalkVolume(w, AVolume);
    RecordWalk(ADisk, w);
}

// The sectors of the blocks a walk of sub-drive ADisk read.
void RecordWalk(std::int32_t ADisk, const TAPFS::TWalk& w)
{
    TScanState& s = State();
    const TDriveInfo* d = Drives ? Drives->Get(ADisk) : nullptr;
    if (!d) return;
    std::vector<std::int64_t> sectors;
    for (const auto& set : w.AnalysedBlocks)
        for (const std::int64_t b : set) sectors.push_back(d->FirstSector + TAPFS::BlockToSector(d, b));
    std::sort(sectors.begin(), sectors.end());
    std::vector<std::int64_t> merged;
    merged.reserve(sectors.size() + s.FPartRecAnalysedSectors.size());
    std::set_union(s.FPartRecAnalysedSectors.begin(), s.FPartRecAnalysedSectors.end(), sectors.begin(), sectors.end(),
                   std::back_inserter(merged));
    s.FPartRecAnalysedSectors.swap(merged);
}

// The container at AFirstSector with blocks of ABlockSize takes AVolume
// (its superblock sector absolute): an APFS sub-drive there already, or a
// new one reaching to the scanned drive's end.
void PartRecBindVolume(std::int32_t ADriveNumber, TAPFSVolume AVolume, std::uint32_t ABlockSize, std::int64_t AFirstSector,
                std::int64_t ATransaction)
{
    if (!Drives) return;
    const TDriveInfo* drive = Drives->Get(ADriveNumber);
    if (!drive) return;
    AVolume.SuperBlockSector -= AFirstSector;
    for (const std::int32_t sub : std::vector<std::int32_t>(drive->SubDrives)) {
        TDriveInfo* d = Drives->Get(sub);
        if (d && d->FileSystem == TFileSystem::fsAPFS && d->FirstSector == AFirstSector && d->APFSInfo.BlockSize == ABlockSize) {
            d->APFSInfo.Volumes.push_back(AVolume);
            PartRecAddVolume(sub, d->APFSInfo.Volumes.size() - 1, ATransaction);
            return;
        }
    }
    const std::int64_t driveEnd = drive->FirstSector + drive->SectorsCount;
    if (AFirstSector < drive->FirstSector || AFirstSector >= driveEnd || ABlockSize == 0) return;
    const std::int32_t sub = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, TFileSystem::fsAPFS);
    TDriveInfo* d = Drives->Get(sub);
    if (Drives->IsWrongNumber(sub) || !d) return;
    d->FirstSector = AFirstSector;
    // The container reaches at most to the scanned drive's end.
    d->SectorsCount = driveEnd - AFirstSector;
    d->APFSInfo.IsContainerBroken = true;
    d->APFSInfo.BlockSize = ABlockSize;
    d->APFSInfo.TotalBlockCount =
        static_cast<std::int64_t>(static_cast<__int128>(d->SectorsCount) * SectorBytes(d) / ABlockSize);
    d->APFSInfo.Volumes.assign(1, AVolume);
    PartRecAddVolume(sub, 0, ATransaction);
}

// A volume superblock of a volume already known: bound, or waiting (where
// a newer copy, of a greater transaction, takes the older one's place: the
// copies of older checkpoints name trees that may be gone).
bool PartRecIsKnownVolume(const TAPFSVolume& AVolume, std::int64_t ATransaction)
{
    TScanState& s = State();
    for (std::size_t i = 1; i < s.FPartRecAddedVolumes.size(); ++i) {
        TPartRecAddedVolume& a = s.FPartRecAddedVolumes[i];
        if (!TAPFS::IsSameUUID(a.UUID, AVolume.UUID)) continue;
        // A bound volume walked from an older copy (a container placed before
        // its newest superblock was met) is walked again from the newer one
        // when it lies inside the same sub-drive.
        TDriveInfo* d = Drives ? Drives->Get(a.Disk) : nullptr;
        if (ATransaction > a.Transaction && d && a.Volume >= 0 &&
            static_cast<std::size_t>(a.Volume) < d->APFSInfo.Volumes.size() && AVolume.SuperBlockSector >= d->FirstSector &&
            AVolume.SuperBlockSector < d->FirstSector + d->SectorsCount) {
            TAPFSVolume& v = d->APFSInfo.Volumes[static_cast<std::size_t>(a.Volume)];
            std::vector<TAPFSID> ids = std::move(v.IDs);
            v = AVolume;
            v.SuperBlockSector -= d->FirstSector;
            v.IDs = std::move(ids);
            a.Transaction = ATransaction;
            TAPFS::TWalk w = WalkOf(a.Disk);
            TAPFS::PartRecWalkVolume(w, static_cast<std::size_t>(a.Volume), true);
            RecordWalk(a.Disk, w);
        }
        return true;
    }
    if (TAPFS::IsSameUUID(s.FPartRecAddedVolumes[0].UUID, AVolume.UUID)) return true;
    for (std::size_t i = 0; i < s.FPartRecFoundVolumes.size(); ++i)
        if (TAPFS::IsSameUUID(s.FPartRecFoundVolumes[i].UUID, AVolume.UUID)) {
            if (ATransaction > s.FPartRecFoundTransactions[i]) {
                s.FPartRecFoundVolumes[i] = AVolume;
                s.FPartRecFoundTransactions[i] = ATransaction;
            }
            return true;
        }
    return false;
}

// A container placed with an empty volume takes the volume superblock met
// later: its facts and its folder's name, without a new walk.
bool PartRecFillEmptyVolume(const TAPFSVolume& AVolume)
{
    TScanState& s = State();
    if (s.FPartRecAddedVolumes.size() < 2 || !TAPFS::IsEmptyUUID(s.FPartRecAddedVolumes.back().UUID)) return false;
    TPartRecAddedVolume& a = s.FPartRecAddedVolumes.back();
    a.UUID = AVolume.UUID;
    TDriveInfo* d = Drives ? Drives->Get(a.Disk) : nullptr;
    if (!d || a.Volume < 0 || static_cast<std::size_t>(a.Volume) >= d->APFSInfo.Volumes.size()) return true;
    TAPFSVolume& v = d->APFSInfo.Volumes[static_cast<std::size_t>(a.Volume)];
    v.ID = AVolume.ID;
    v.UUID = AVolume.UUID;
    v.AllocBlockCount = AVolume.AllocBlockCount;
    v.MapID = AVolume.MapID;
    v.RootID = AVolume.RootID;
    v.FilesCount = AVolume.FilesCount;
    v.FoldersCount = AVolume.FoldersCount;
    v.VolumeName = AVolume.VolumeName;
    const std::int64_t root = TAPFS::GetNewID(d, static_cast<std::size_t>(a.Volume), false, kRootID);
    if (const auto* children = TDrives::FindParentClusterFiles(d, kRootParent); children && Files && !v.VolumeName.empty())
        for (const std::int64_t k : *children)
            if (k >= 0 && static_cast<std::size_t>(k) < Files->List.size() &&
                Files->List[static_cast<std::size_t>(k)].FileInfo.FirstCluster == root)
                Files->List[static_cast<std::size_t>(k)].FileInfo.strName = v.VolumeName;
    return true;
}

// The first APFS sub-drive of the scanned drive holding the sector takes
// the volume.
bool PartRecAddVolumeToSubdrive(std::int32_t ADriveNumber, TAPFSVolume& AVolume, std::int64_t ASector,
                                std::int64_t ATransaction)
{
    const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!drive) return false;
    for (const std::int32_t sub : std::vector<std::int32_t>(drive->SubDrives)) {
        TDriveInfo* d = Drives->Get(sub);
        if (!d || d->FileSystem != TFileSystem::fsAPFS || ASector < d->FirstSector || ASector > d->FirstSector + d->SectorsCount)
            continue;
        AVolume.SuperBlockSector = ASector - d->FirstSector;
        d->APFSInfo.Volumes.push_back(AVolume);
        PartRecAddVolume(sub, d->APFSInfo.Volumes.size() - 1, ATransaction);
        return true;
    }
    return false;
}

bool PartRecAnalyseVolumeSuperblock(const TAPFS::TBytes& buf, std::size_t AOffset, std::int32_t ADriveNumber, std::int64_t ASector)
{
    TAPFSVolume volume;
    TAPFS::TVolumeSuperblock extra;
    if (!TAPFS::ReadVolumeSuperblock(buf, static_cast<std::int64_t>(AOffset), volume, ASector, &extra)) return false;
    if (PartRecIsKnownVolume(volume, extra.Header.TransactionID) || PartRecFillEmptyVolume(volume)) return true;
    if (PartRecAddVolumeToSubdrive(ADriveNumber, volume, ASector, extra.Header.TransactionID)) return true;
    State().FPartRecFoundVolumes.push_back(volume);
    State().FPartRecFoundTransactions.push_back(extra.Header.TransactionID);
    return true;
}

bool PartRecAnalysePhysicalNode(const TAPFS::TBytes& buf, std::size_t AOffset, std::int32_t ADriveNumber, std::int64_t ASector)
{
    std::int64_t oid = 0;
    if (!APFSIsPhysicalNode(buf.data(), buf.size(), AOffset, oid)) return false;
    TScanState& s = State();
    const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!drive) return true;
    const TAPFSScanDrive scan{drive->FirstSector, drive->SectorsCount, SectorBytes(drive)};
    TAPFSPlaces bound;
    for (const TPartRecAddedVolume& a : s.FPartRecAddedVolumes) bound.push_back({a.FirstSector, a.BlockSize});
    TAPFSCoincidence found;
    if (!s.FPartRecBlockAddresses.Add({ASector, oid}, scan, bound, found)) return true;
    std::vector<TAPFSVolume> take, keep;
    std::vector<std::int64_t> takeTransactions, keepTransactions;
    for (std::size_t i = 0; i < s.FPartRecFoundVolumes.size(); ++i)
        if (s.FPartRecFoundVolumes[i].SuperBlockSector > found.FirstSector) {
            take.push_back(std::move(s.FPartRecFoundVolumes[i]));
            takeTransactions.push_back(s.FPartRecFoundTransactions[i]);
        } else {
            keep.push_back(std::move(s.FPartRecFoundVolumes[i]));
            keepTransactions.push_back(s.FPartRecFoundTransactions[i]);
        }
    s.FPartRecFoundVolumes.swap(keep);
    s.FPartRecFoundTransactions.swap(keepTransactions);
    if (take.empty()) {
        TAPFSVolume empty;
        empty.SuperBlockSector = found.FirstSector;
        take.push_back(empty);
        takeTransactions.push_back(0);
    }
    for (std::size_t i = 0; i < take.size(); ++i)
        PartRecBindVolume(ADriveNumber, take[i], found.BlockSize, found.FirstSector, takeTransactions[i]);
    return true;
}

// A sector of a block a bound volume's walk read.
bool PartRecIsSectorAnalysed(std::int64_t ASector)
{
    const TScanState& s = State();
    return std::binary_search(s.FPartRecAnalysedSectors.begin(), s.FPartRecAnalysedSectors.end(), ASector);
}

bool PartRecAnalyseLeafNode(const TAPFS::TBytes& buf, std::size_t AOffset, std::int64_t ASector)
{
    TScanState& s = State();
    if (PartRecIsSectorAnalysed(ASector)) return false;
    const std::uint32_t bs = PartRecGetBlockSize();
    std::size_t keys = 0, values = 0;
    if (!APFSIsFileSystemLeaf(buf.data(), buf.size(), AOffset, bs, keys, values)) return false;
    ++s.LeavesParsed;
    const TAPFS::TBytes block(buf.begin() + static_cast<std::ptrdiff_t>(AOffset),
                              buf.begin() + static_cast<std::ptrdiff_t>(AOffset + bs));
    TAPFS::TBtreeInfo info;
    TAPFS::TNode node;
    if (!TAPFS::ParseNode(block, info, node) || node.Node.Level != 0) return true;
    TAPFS::TWalk w;
    TAPFS::TGathered g;
    // Names are taken as hashed, as macOS makes every volume.
    TAPFS::ReadLeafRecords(w, block, node, ASector, g, false, true);
    PartRecAddFiles(g);
    return true;
}

void PartRecAddLostEntries()
{
    TScanState& s = State();
    for (std::size_t i = 0; i < s.FPartRecAddedVolumes.size() && Analysing; ++i) {
        const TAPFS::TDirEntries entries = s.FPartRecAddedVolumes[i].DirEntries;
        for (const TAPFS::TDirEntry& e : entries) {
            if (!Analysing) return;
            if (e.Name.find_first_not_of(" \t\r\n") == std::string::npos) continue;
            if (PartRecFindExistingFile(e.Name, e.ID, e.ParentID) >= 0) continue;
            if (!s.IsBound(s.FPartRecLastVolumeNumber)) continue;
            const TPartRecAddedVolume& cur = s.FPartRecAddedVolumes[s.FPartRecLastVolumeNumber];
            TDriveInfo* d = Drives ? Drives->Get(cur.Disk) : nullptr;
            if (!d || static_cast<std::size_t>(cur.Volume) >= d->APFSInfo.Volumes.size() || !Files) continue;
            TFileInfo f;
            TFiles::ClearInfo(f, cur.Disk);
            f.blnDeleted = true;
            const std::int64_t parent = TAPFS::GetNewID(d, static_cast<std::size_t>(cur.Volume), true, e.ParentID);
            f.FirstCluster = TAPFS::GetNewID(d, static_cast<std::size_t>(cur.Volume), true, e.ID);
            f.blnFolder = e.FileType == TAPFS::TFileType::ftDirectory;
            f.strName = e.Name;
            f.TimeStamp.dtCreated = e.dtAdded;
            Files->Add(f, parent, true);
            ProcessMessages();
        }
    }
}

// Extent lists met after their file: the found file of that number without
// leaves takes them.
void PartRecAttachLostExtents()
{
    TScanState& s = State();
    if (!Files) return;
    for (std::size_t i = 1; i < s.FPartRecAddedVolumes.size(); ++i) {
        if (!s.IsBound(static_cast<std::int32_t>(i))) continue;
        const TPartRecAddedVolume& a = s.FPartRecAddedVolumes[i];
        TDriveInfo* d = Drives ? Drives->Get(a.Disk) : nullptr;
        if (!d || static_cast<std::size_t>(a.Volume) >= d->APFSInfo.Volumes.size()) continue;
        TAPFSLateExtentTargets targets(Files->List, a.Disk);
        for (const TAPFS::TFileExtent& e : a.FileExtents) {
            const std::int64_t id = TAPFS::GetNewID(d, static_cast<std::size_t>(a.Volume), false, e.ID);
            if (id <= 0) continue;
            std::vector<std::int64_t> leaves = e.Blocks;
            PartRecSectorsToBlocks(d, leaves);
            if (leaves.empty()) continue;  // gives the file nothing: it stays a target
            const std::int64_t k = targets.Take(id);
            if (k >= 0) Files->List[static_cast<std::size_t>(k)].FileInfo.FirstClusters.swap(leaves);
        }
    }
}

}  // namespace

void TAPFS::PartRecWalkVolume(TWalk& w, std::size_t AVolume, bool AAgain)
{
    try {
        if (!w.Drive || !Files || AVolume >= w.Drive->APFSInfo.Volumes.size()) return;
        if (!AAgain) {
            if (APFS) APFS->AnalyseVolume(w, AVolume);
            return;
        }
        TFile folder = VolumeFolder(w, AVolume);
        std::int32_t index = -1;
        if (!AAgain) {
            index = Files->Add(folder.FileInfo, folder.ParentCluster, true);
        } else if (const auto* tops = TDrives::FindParentClusterFiles(w.Drive, folder.ParentCluster)) {
            for (const std::int64_t k : *tops)
                if (k >= 0 && static_cast<std::size_t>(k) < Files->List.size() &&
                    Files->List[static_cast<std::size_t>(k)].FileInfo.FirstCluster == folder.FileInfo.FirstCluster) {
                    index = static_cast<std::int32_t>(k);
                    Files->List[static_cast<std::size_t>(k)].FileInfo.strName = folder.FileInfo.strName;
                    Files->List[static_cast<std::size_t>(k)].FileInfo.aSize = folder.FileInfo.aSize;
                }
        }
        ProcessMessages();
        if (!Analysing) return;
        TFileArray found;
        WalkVolume(w, AVolume, false, folder, found);
        if (!Drives || !(w.Drive = Drives->Get(w.DriveNumber))) return;
        if (index >= 0 && static_cast<std::size_t>(index) < Files->List.size())
            Files->List[static_cast<std::size_t>(index)].FileInfo.TimeStamp = folder.FileInfo.TimeStamp;
        for (TFile& f : found) {
            if (!Analysing) break;
            f.FileInfo.aDriveNumber = w.DriveNumber;
            bool completed = false;
            if (AAgain)
                if (const auto* children = TDrives::FindParentClusterFiles(w.Drive, f.ParentCluster))
                    for (const std::int64_t k : *children) {
                        if (k < 0 || static_cast<std::size_t>(k) >= Files->List.size()) continue;
                        TFileInfo& e = Files->List[static_cast<std::size_t>(k)].FileInfo;
                        if (e.FirstCluster == f.FileInfo.FirstCluster && e.strName == f.FileInfo.strName &&
                            e.blnFolder == f.FileInfo.blnFolder) {
                            e = f.FileInfo;
                            completed = true;
                            break;
                        }
                    }
            if (!completed) Files->Add(f.FileInfo, f.ParentCluster, true);
            ProcessMessages();
        }
    } catch (...) {
    }
}

void APFSPartRecDoBeforeAnalyse()
{
    State().Reset();
    State().LeavesParsed = 0;
    State().PeakBytes = 0;
}

void APFSPartRecAnalyseSectors(const std::vector<std::uint8_t>& buf, std::int32_t ADriveNumber, std::int64_t AFirstSector)
{
    try {
        const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!drive) return;
        // The scan reads 512-byte sectors and numbers its blocks in them;
        // the scan's state counts the drive's own sectors, as its sub-drives
        // do (a disk of 4096-byte sectors has one in eight 512-byte ones).
        const std::size_t bps = static_cast<std::size_t>(SectorBytes(drive));
        const std::int64_t per512 = Units512Of(*drive);
        const std::int64_t first = AFirstSector / per512;
        for (std::size_t k = 0; k * bps < buf.size() && Analysing;) {
            const std::size_t at = k * bps;
            const std::int64_t sector = first + static_cast<std::int64_t>(k);
            // All three tests run at every position; each first looks at the
            // bytes it needs (most sectors hold none of them).
            const std::uint8_t* p = buf.data() + at;
            const bool whole = at + 40 <= buf.size();
            const bool volume = whole && std::memcmp(p + 32, "APSB", 4) == 0 &&
                                PartRecAnalyseVolumeSuperblock(buf, at, ADriveNumber, sector);
            const bool physical = whole && (p[27] & 0xC0) == 0x40 && (p[24] == 2 || p[24] == 3 || p[24] == 11) &&
                                  PartRecAnalysePhysicalNode(buf, at, ADriveNumber, sector);
            const bool leaf = whole && p[24] == 3 && p[28] == 14 && PartRecAnalyseLeafNode(buf, at, sector);
            if ((sector * per512) % APFSUnboundFlushSectors == 0) PartRecFlushUnboundFiles();
            const bool matched = volume || physical || leaf;
            k += matched ? static_cast<std::size_t>(APFSScanStepSectors(PartRecGetBlockSize(), static_cast<std::int32_t>(bps))) : 1;
            if (matched) ProcessMessages();
        }
    } catch (...) {
    }
}

void APFSPartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        const auto isOwn = [](const TDriveInfo& f) { return f.FileSystem == TFileSystem::fsAPFS; };
        const std::int32_t sub = Drives ? Drives->PartRecAddSubdriveOfFound(ADriveNumber, ASectorNumber, isOwn) : -1;
        if (sub < 0) return;
        const TDriveInfo* d = Drives->Get(sub);
        const std::size_t volumes = d ? d->APFSInfo.Volumes.size() : 0;
        // The container's own volume list names the newest copies.
        for (std::size_t v = 0; v < volumes && Analysing; ++v) PartRecAddVolume(sub, v, INT64_MAX);
    } catch (...) {
    }
}

// The end of a scan not stopped: a default container when none was placed,
// the unbound list filed, the lost directory records added.
void PartRecFinish(std::int32_t ADriveNumber)
{
    TScanState& s = State();
    if (s.FPartRecLastVolumeNumber <= 0 && s.FPartRecAddedVolumes.size() <= 1) {
        // Nothing placed: one container at the drive's start holds the
        // first volume superblock met, or an empty volume.
        const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (drive) {
            TAPFSVolume v;
            v.SuperBlockSector = drive->FirstSector;
            std::int64_t transaction = 0;
            if (!s.FPartRecFoundVolumes.empty()) {
                v = s.FPartRecFoundVolumes.front();
                transaction = s.FPartRecFoundTransactions.front();
            }
            PartRecBindVolume(ADriveNumber, v, 4096, drive->FirstSector, transaction);
        }
    }
    if (s.FPartRecLastVolumeNumber <= 0) s.FPartRecLastVolumeNumber = static_cast<std::int32_t>(s.FPartRecAddedVolumes.size()) - 1;
    if (Analysing) PartRecFlushUnboundFiles();
    if (Analysing) PartRecAddLostEntries();
}

void APFSPartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    TScanState& s = State();
    try {
        if (Analysing) PartRecFinish(ADriveNumber);
        PartRecAttachLostExtents();
    } catch (...) {
    }
    const std::int64_t parsed = s.LeavesParsed;
    const std::size_t peak = s.PeakBytes;
    s.Reset();
    s.FPartRecLastVolumeNumber = -1;
    s.LeavesParsed = parsed;
    s.PeakBytes = peak;
}

std::int64_t APFSPartRecLeavesParsed() { return State().LeavesParsed; }
std::size_t APFSPartRecPeakBytes() { return State().PeakBytes; }
