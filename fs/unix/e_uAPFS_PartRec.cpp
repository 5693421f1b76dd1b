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

// One bound volume (or, first, the unbound list): where its files go, and
// what waits for it. Waiting files keep absolute sectors of the scanned
// drive as their leaves.
struct TAddedVolume {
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

struct TScanState {
    std::vector<TAddedVolume> Added;
    std::int32_t Last = -1;
    std::vector<TAPFSVolume> Found;
    std::vector<std::int64_t> FoundTransactions;  // beside Found
    TAPFSCoincidenceSearch Search{4};
    std::vector<std::int64_t> AnalysedSectors;  // ascending
    std::int64_t LeavesParsed = 0;
    std::size_t PeakBytes = 0;

    void Reset()
    {
        Added.assign(1, TAddedVolume{});
        Last = 0;
        Found.clear();
        FoundTransactions.clear();
        Search.Clear();
        AnalysedSectors.clear();
        AnalysedSectors.shrink_to_fit();
    }
    bool IsBound(std::int32_t i) const
    {
        return i > 0 && static_cast<std::size_t>(i) < Added.size() && Added[i].Disk >= 0 && Added[i].Volume >= 0;
    }
    std::size_t Bytes() const
    {
        std::size_t n = Search.MemoryBytes() + AnalysedSectors.capacity() * 8 + Found.capacity() * sizeof(TAPFSVolume);
        for (const TAddedVolume& a : Added) {
            n += sizeof(TAddedVolume) + a.FileExtents.capacity() * sizeof(TAPFS::TFileExtent) +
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

std::uint32_t CurrentBlockSize()
{
    TScanState& s = State();
    const std::uint32_t bs = s.Last >= 0 && static_cast<std::size_t>(s.Last) < s.Added.size() ? s.Added[s.Last].BlockSize : 0;
    return APFSScanBlockSize(bs);
}

// Absolute sectors of the scanned drive as blocks of sub-drive d.
void SectorsToBlocks(const TDriveInfo* d, std::vector<std::int64_t>& ALeaves)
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
std::int64_t FindExistingFile(const std::string& AName, std::int64_t AID, std::int64_t AParent)
{
    TScanState& s = State();
    for (std::size_t i = 1; i < s.Added.size() && Analysing; ++i) {
        if (!s.IsBound(static_cast<std::int32_t>(i))) continue;
        TDriveInfo* d = Drives ? Drives->Get(s.Added[i].Disk) : nullptr;
        if (!d || static_cast<std::size_t>(s.Added[i].Volume) >= d->APFSInfo.Volumes.size()) continue;
        const auto v = static_cast<std::size_t>(s.Added[i].Volume);
        const std::int64_t id = TAPFS::GetNewID(d, v, false, AID);
        const std::int64_t parent = TAPFS::GetNewID(d, v, false, AParent);
        if (id < 0 || parent < 0 || !Files) continue;
        if (const auto* children = TDrives::FindParentClusterFiles(d, parent))
            for (const std::int64_t k : *children)
                if (k >= 0 && static_cast<std::size_t>(k) < Files->List.size()) {
                    const TFileInfo& f = Files->List[static_cast<std::size_t>(k)].FileInfo;
                    if (f.FirstCluster == id && f.strName == AName) {
                        s.Last = static_cast<std::int32_t>(i);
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

// Files a leaf (or the unbound list) holds: completes existing files, adds
// the others deleted to the current volume when it is bound, else keeps
// them waiting.
void AddFiles(TAPFS::TGathered& g)
{
    TScanState& s = State();
    if ((g.Files.empty() && g.Extents.empty() && g.DirEntries.empty()) || s.Last < 0 ||
        static_cast<std::size_t>(s.Last) >= s.Added.size())
        return;
    TAPFS::TWalk none;
    TAPFS::AttachDirEntries(none, g);
    TAPFS::AttachFileExtents(none, g, false);
    const std::int32_t startDisk = s.Added[s.Last].Disk;
    TFileArray rest;
    for (TFile& f : g.Files) {
        const std::int64_t k = FindExistingFile(f.FileInfo.strName, f.FileInfo.FirstCluster, f.ParentCluster);
        if (k < 0) {
            rest.push_back(std::move(f));
            continue;
        }
        TFileInfo& existing = Files->List[static_cast<std::size_t>(k)].FileInfo;
        if (existing.aSize <= 0) existing.aSize = f.FileInfo.aSize;
        if (existing.FirstClusters.empty()) {
            std::vector<std::int64_t> leaves = f.FileInfo.FirstClusters;
            SectorsToBlocks(Drives ? Drives->Get(startDisk) : nullptr, leaves);
            existing.FirstClusters = leaves;
        }
    }
    TAddedVolume& cur = s.Added[s.Last];
    MergeExtents(cur.FileExtents, g.Extents);
    MergeDirEntries(cur.DirEntries, g.DirEntries);
    TAPFS::TGathered acc;
    acc.Files.swap(rest);
    acc.Extents.swap(cur.FileExtents);
    acc.DirEntries.swap(cur.DirEntries);
    TAPFS::AttachDirEntries(none, acc);
    TAPFS::AttachFileExtents(none, acc, false);
    cur.FileExtents.swap(acc.Extents);
    cur.DirEntries.swap(acc.DirEntries);
    if (s.IsBound(s.Last)) {
        TAPFS::TWalk w = WalkOf(cur.Disk);
        if (!w.Drive || static_cast<std::size_t>(cur.Volume) >= w.Drive->APFSInfo.Volumes.size()) return;
        TAPFS::FixFileIDs(w, static_cast<std::size_t>(cur.Volume), acc.Files, nullptr);
        for (TFile& f : acc.Files) {
            if (!Analysing || !Files) break;
            f.FileInfo.blnDeleted = true;
            f.FileInfo.aDriveNumber = cur.Disk;
            SectorsToBlocks(w.Drive, f.FileInfo.FirstClusters);
            Files->Add(f.FileInfo, f.ParentCluster, true);
            ProcessMessages();
        }
    } else {
        for (const TFile& f : acc.Files) cur.Files.push_back(APFSPendingFileOf(f));
    }
    s.PeakBytes = std::max(s.PeakBytes, s.Bytes());
}

void FlushUnbound()
{
    TScanState& s = State();
    if (s.Last <= 0 || s.Added.empty() || s.Added[0].Files.empty()) return;
    TAPFS::TGathered g;
    for (const TAPFSPendingFile& p : s.Added[0].Files) g.Files.push_back(APFSFileOfPending(p));
    g.Extents.swap(s.Added[0].FileExtents);
    g.DirEntries.swap(s.Added[0].DirEntries);
    s.Added[0].Files.clear();
    s.Added[0].Files.shrink_to_fit();
    s.Added[0].FileExtents.clear();
    s.Added[0].DirEntries.clear();
    AddFiles(g);
}

void RecordWalk(std::int32_t ADisk, const TAPFS::TWalk& w);

// Volume AVolume of sub-drive ADisk joins the list and is walked: its folder
// and live files into the model; the sectors its walk read are kept.
void AddVolume(std::int32_t ADisk, std::size_t AVolume, std::int64_t ATransaction = 0)
{
    TScanState& s = State();
    TDriveInfo* d = Drives ? Drives->Get(ADisk) : nullptr;
    if (!d || AVolume >= d->APFSInfo.Volumes.size()) return;
    TAddedVolume a;
    a.FirstSector = d->FirstSector;
    a.Disk = ADisk;
    a.Volume = static_cast<std::int32_t>(AVolume);
    a.BlockSize = d->APFSInfo.BlockSize;
    a.UUID = d->APFSInfo.Volumes[AVolume].UUID;
    a.Transaction = ATransaction;
    s.Added.push_back(std::move(a));
    s.Last = static_cast<std::int32_t>(s.Added.size() - 1);
    TAPFS::TWalk w = WalkOf(ADisk);
    TAPFS::AnalyseVolume(w, AVolume);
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
    merged.reserve(sectors.size() + s.AnalysedSectors.size());
    std::set_union(s.AnalysedSectors.begin(), s.AnalysedSectors.end(), sectors.begin(), sectors.end(),
                   std::back_inserter(merged));
    s.AnalysedSectors.swap(merged);
}

// The container at AFirstSector with blocks of ABlockSize takes AVolume
// (its superblock sector absolute): an APFS sub-drive there already, or a
// new one reaching to the scanned drive's end.
void BindVolume(std::int32_t ADriveNumber, TAPFSVolume AVolume, std::uint32_t ABlockSize, std::int64_t AFirstSector,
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
            AddVolume(sub, d->APFSInfo.Volumes.size() - 1, ATransaction);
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
    AddVolume(sub, 0, ATransaction);
}

// A volume superblock of a volume already known: bound, or waiting (where
// a newer copy, of a greater transaction, takes the older one's place: the
// copies of older checkpoints name trees that may be gone).
bool IsKnownVolume(const TAPFSVolume& AVolume, std::int64_t ATransaction)
{
    TScanState& s = State();
    for (std::size_t i = 1; i < s.Added.size(); ++i) {
        TAddedVolume& a = s.Added[i];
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
            TAPFS::AnalyseVolume(w, static_cast<std::size_t>(a.Volume), true);
            RecordWalk(a.Disk, w);
        }
        return true;
    }
    if (TAPFS::IsSameUUID(s.Added[0].UUID, AVolume.UUID)) return true;
    for (std::size_t i = 0; i < s.Found.size(); ++i)
        if (TAPFS::IsSameUUID(s.Found[i].UUID, AVolume.UUID)) {
            if (ATransaction > s.FoundTransactions[i]) {
                s.Found[i] = AVolume;
                s.FoundTransactions[i] = ATransaction;
            }
            return true;
        }
    return false;
}

// A container placed with an empty volume takes the volume superblock met
// later: its facts and its folder's name, without a new walk.
bool FillEmptyVolume(const TAPFSVolume& AVolume)
{
    TScanState& s = State();
    if (s.Added.size() < 2 || !TAPFS::IsEmptyUUID(s.Added.back().UUID)) return false;
    TAddedVolume& a = s.Added.back();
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

bool AnalyseVolumeSuperblock(const TAPFS::TBytes& buf, std::size_t AOffset, std::int32_t ADriveNumber, std::int64_t ASector)
{
    TAPFSVolume volume;
    TAPFS::TVolumeSuperblock extra;
    if (!TAPFS::ReadVolumeSuperblock(buf, static_cast<std::int64_t>(AOffset), volume, ASector, &extra)) return false;
    if (IsKnownVolume(volume, extra.Header.TransactionID) || FillEmptyVolume(volume)) return true;
    const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (drive)
        for (const std::int32_t sub : std::vector<std::int32_t>(drive->SubDrives)) {
            TDriveInfo* d = Drives->Get(sub);
            if (!d || d->FileSystem != TFileSystem::fsAPFS || ASector < d->FirstSector || ASector > d->FirstSector + d->SectorsCount)
                continue;
            volume.SuperBlockSector = ASector - d->FirstSector;
            d->APFSInfo.Volumes.push_back(volume);
            AddVolume(sub, d->APFSInfo.Volumes.size() - 1, extra.Header.TransactionID);
            return true;
        }
    State().Found.push_back(volume);
    State().FoundTransactions.push_back(extra.Header.TransactionID);
    return true;
}

bool AnalysePhysicalNode(const TAPFS::TBytes& buf, std::size_t AOffset, std::int32_t ADriveNumber, std::int64_t ASector)
{
    std::int64_t oid = 0;
    if (!APFSIsPhysicalNode(buf.data(), buf.size(), AOffset, oid)) return false;
    TScanState& s = State();
    const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!drive) return true;
    const TAPFSScanDrive scan{drive->FirstSector, drive->SectorsCount, SectorBytes(drive)};
    TAPFSPlaces bound;
    for (const TAddedVolume& a : s.Added) bound.push_back({a.FirstSector, a.BlockSize});
    TAPFSCoincidence found;
    if (!s.Search.Add({ASector, oid}, scan, bound, found)) return true;
    std::vector<TAPFSVolume> take, keep;
    std::vector<std::int64_t> takeTransactions, keepTransactions;
    for (std::size_t i = 0; i < s.Found.size(); ++i)
        if (s.Found[i].SuperBlockSector > found.FirstSector) {
            take.push_back(std::move(s.Found[i]));
            takeTransactions.push_back(s.FoundTransactions[i]);
        } else {
            keep.push_back(std::move(s.Found[i]));
            keepTransactions.push_back(s.FoundTransactions[i]);
        }
    s.Found.swap(keep);
    s.FoundTransactions.swap(keepTransactions);
    if (take.empty()) {
        TAPFSVolume empty;
        empty.SuperBlockSector = found.FirstSector;
        take.push_back(empty);
        takeTransactions.push_back(0);
    }
    for (std::size_t i = 0; i < take.size(); ++i)
        BindVolume(ADriveNumber, take[i], found.BlockSize, found.FirstSector, takeTransactions[i]);
    return true;
}

bool AnalyseLeafNode(const TAPFS::TBytes& buf, std::size_t AOffset, std::int64_t ASector)
{
    TScanState& s = State();
    if (std::binary_search(s.AnalysedSectors.begin(), s.AnalysedSectors.end(), ASector)) return false;
    const std::uint32_t bs = CurrentBlockSize();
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
    AddFiles(g);
    return true;
}

void AddLostEntries()
{
    TScanState& s = State();
    for (std::size_t i = 0; i < s.Added.size() && Analysing; ++i) {
        const TAPFS::TDirEntries entries = s.Added[i].DirEntries;
        for (const TAPFS::TDirEntry& e : entries) {
            if (!Analysing) return;
            if (e.Name.find_first_not_of(" \t\r\n") == std::string::npos) continue;
            if (FindExistingFile(e.Name, e.ID, e.ParentID) >= 0) continue;
            if (!s.IsBound(s.Last)) continue;
            const TAddedVolume& cur = s.Added[s.Last];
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
void AttachLostExtents()
{
    TScanState& s = State();
    if (!Files) return;
    for (std::size_t i = 1; i < s.Added.size(); ++i) {
        if (!s.IsBound(static_cast<std::int32_t>(i))) continue;
        const TAddedVolume& a = s.Added[i];
        TDriveInfo* d = Drives ? Drives->Get(a.Disk) : nullptr;
        if (!d || static_cast<std::size_t>(a.Volume) >= d->APFSInfo.Volumes.size()) continue;
        for (const TAPFS::TFileExtent& e : a.FileExtents) {
            const std::int64_t id = TAPFS::GetNewID(d, static_cast<std::size_t>(a.Volume), false, e.ID);
            if (id <= 0) continue;
            for (std::size_t k = Files->List.size(); k-- > 0;) {
                TFileInfo& f = Files->List[k].FileInfo;
                if (f.aDriveNumber != a.Disk) break;
                if (f.FirstCluster == id && f.FirstClusters.empty()) {
                    std::vector<std::int64_t> leaves = e.Blocks;
                    SectorsToBlocks(d, leaves);
                    f.FirstClusters = leaves;
                    break;
                }
            }
        }
    }
}

}  // namespace

void TAPFS::AnalyseVolume(TWalk& w, std::size_t AVolume, bool AAgain)
{
    try {
        if (!w.Drive || !Files || AVolume >= w.Drive->APFSInfo.Volumes.size()) return;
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
        const std::size_t bps = static_cast<std::size_t>(SectorBytes(drive));
        for (std::size_t k = 0; k * bps < buf.size() && Analysing;) {
            const std::size_t at = k * bps;
            const std::int64_t sector = AFirstSector + static_cast<std::int64_t>(k);
            // All three tests run at every position; each first looks at the
            // bytes it needs (most sectors hold none of them).
            const std::uint8_t* p = buf.data() + at;
            const bool whole = at + 40 <= buf.size();
            const bool volume = whole && std::memcmp(p + 32, "APSB", 4) == 0 &&
                                AnalyseVolumeSuperblock(buf, at, ADriveNumber, sector);
            const bool physical = whole && (p[27] & 0xC0) == 0x40 && (p[24] == 2 || p[24] == 3 || p[24] == 11) &&
                                  AnalysePhysicalNode(buf, at, ADriveNumber, sector);
            const bool leaf = whole && p[24] == 3 && p[28] == 14 && AnalyseLeafNode(buf, at, sector);
            if (sector % APFSUnboundFlushSectors == 0) FlushUnbound();
            const bool matched = volume || physical || leaf;
            k += matched ? static_cast<std::size_t>(APFSScanStepSectors(CurrentBlockSize(), static_cast<std::int32_t>(bps))) : 1;
            if (matched) ProcessMessages();
        }
    } catch (...) {
    }
}

void APFSPartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
        const TDriveInfo* drive = Drives->Get(ADriveNumber);
        if (!drive) return;
        const std::int64_t at = drive->FirstSector + ASectorNumber;
        const auto& found = Drives->PartRecInfo.FoundDrives;
        std::int32_t pick = -1;
        for (std::size_t k = found.size(); k-- > 0 && pick < 0;)
            if (found[k].FileSystem == TFileSystem::fsAPFS && found[k].FirstSector + found[k].SectorsCount >= at)
                pick = static_cast<std::int32_t>(k);
        if (pick < 0) return;
        const std::int32_t sub = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, TFileSystem::fsAPFS);
        if (Drives->IsWrongNumber(sub)) return;
        Drives->PartRecApplyFoundDriveInfoToDrive(sub, pick);
        const TDriveInfo* d = Drives->Get(sub);
        const std::size_t volumes = d ? d->APFSInfo.Volumes.size() : 0;
        // The container's own volume list names the newest copies.
        for (std::size_t v = 0; v < volumes && Analysing; ++v) AddVolume(sub, v, INT64_MAX);
    } catch (...) {
    }
}

void APFSPartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    TScanState& s = State();
    try {
        if (Analysing) {
            if (s.Last <= 0 && s.Added.size() <= 1) {
                // Nothing placed: one container at the drive's start holds the
                // first volume superblock met, or an empty volume.
                const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
                if (drive) {
                    TAPFSVolume v;
                    v.SuperBlockSector = drive->FirstSector;
                    std::int64_t transaction = 0;
                    if (!s.Found.empty()) {
                        v = s.Found.front();
                        transaction = s.FoundTransactions.front();
                    }
                    BindVolume(ADriveNumber, v, 4096, drive->FirstSector, transaction);
                }
            }
            if (s.Last <= 0) s.Last = static_cast<std::int32_t>(s.Added.size()) - 1;
            if (Analysing) FlushUnbound();
            if (Analysing) AddLostEntries();
        }
        AttachLostExtents();
    } catch (...) {
    }
    const std::int64_t parsed = s.LeavesParsed;
    const std::size_t peak = s.PeakBytes;
    s.Reset();
    s.Last = -1;
    s.LeavesParsed = parsed;
    s.PeakBytes = peak;
}

std::int64_t APFSPartRecLeavesParsed() { return State().LeavesParsed; }
std::size_t APFSPartRecPeakBytes() { return State().PeakBytes; }
