// The deleted-file scan that follows the APFS walk. APFS writes every
// change to new blocks, so older versions of the file-system tree's leaves
// stay on disk until reused: from a little before each volume's first
// walked block on, every block the walk did not read is tried as a leaf,
// and the files and folders in it that the live tree no longer holds are
// added as deleted (their leaves' extent records give their data back).
// The scan gives up after a long run of blocks that yield nothing.
#include <algorithm>
#include <unordered_map>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uAPFS.h"
#include "e_uAPFSScan.h"
#include "e_uUnixFS_Support.h"

namespace {

// Directory records and extent lists a volume's scan keeps at most.
constexpr std::size_t kMaxKept = std::size_t(1) << 22;

bool Trimmed(const std::string& AName)
{
    return AName.find_first_not_of(" \t\r\n") != std::string::npos;
}

// The volume's name hashing, from its superblock.
bool VolumeHashesNames(const TDriveInfo* d, const TAPFSVolume& AVolume)
{
    const TAPFS::TBytes sb = UnixFS::ReadRelative(d, AVolume.SuperBlockSector,
                                                  std::max<std::int64_t>(1, 1024 / std::max(d->BytesPerSector, 512)) + 1);
    TAPFSVolume again;
    TAPFS::TVolumeSuperblock extra;
    if (sb.empty() || !TAPFS::ReadVolumeSuperblock(sb, 0, again, AVolume.SuperBlockSector, &extra)) return true;
    return TAPFS::HasHashedNames(extra.IncompatibleFeatures);
}

// The extent lists the files of a block claim leave the scan's lists.
void DropClaimedExtents(const TFileArray& AFiles, TAPFS::TFileExtents& AExtents)
{
    for (const TFile& f : AFiles) {
        const std::int64_t stream = f.FileInfo.JournalPosition > 0 ? f.FileInfo.JournalPosition : f.FileInfo.FirstCluster;
        const auto it = std::lower_bound(AExtents.begin(), AExtents.end(), stream,
                                         [](const TAPFS::TFileExtent& e, std::int64_t id) { return e.ID < id; });
        if (it != AExtents.end() && it->ID == stream) AExtents.erase(it);
    }
}

// What one volume's scan walks: blocks from the start on that the current
// set does not hold, each as a lone leaf (an empty map, level bound 1).
struct TVolumeScan {
    TAPFS::TWalk& Walk;
    std::size_t Volume;
    TAPFSDeletedScanLimits Limits;
    bool RootOnly = false;
    bool Hashed = true;
    std::int64_t Block = 0;
    TAPFSUnproductiveRun Run;
    TAPFS::TGathered Acc;  // the block's files; records and extents kept over the scan

    TVolumeScan(TAPFS::TWalk& AWalk, std::size_t AVolume, const TAPFSDeletedScanLimits& ALimits, bool ARootOnly = false)
        : Walk(AWalk), Volume(AVolume), Limits(ALimits), RootOnly(ARootOnly)
    {
    }

    // The next block that yields files (true), or the end of the scan.
    template <typename TOnUnproductive>
    bool Next(TOnUnproductive AOnUnproductive)
    {
        const TDriveInfo* d = Walk.Drive;
        const std::int64_t end = std::min(d->APFSInfo.TotalBlockCount, TAPFS::ReadableBlocks(d));
        static const TAPFS::TMap kEmptyMap;
        while (Block < end) {
            const std::int64_t b = Block++;
            if (TAPFS::IsBlockAnalysed(Walk, false, b)) continue;
            Acc.Files.clear();
            TAPFS::WalkFileSystemTree(Walk, kEmptyMap, INT64_MAX, Acc, TAPFS::TBtreeInfo{}, 1, RootOnly, Hashed, b);
            ProcessMessages();
            if (Walk.Stopped()) return false;
            // Hostile leaves cannot grow the kept records without end: past
            // the cap the volume's scan ends with what it found.
            if (Acc.DirEntries.size() > kMaxKept || Acc.Extents.size() > kMaxKept) return false;
            if (!Acc.Files.empty()) {
                Run.Productive();
                return true;
            }
            if (Run.Unproductive(Limits)) return false;
            AOnUnproductive();
        }
        return false;
    }
};

bool StartScan(TVolumeScan& s)
{
    TAPFS::TWalk& w = s.Walk;
    if (!w.Drive || s.Volume >= w.AnalysedBlocks.size() || s.Volume >= w.Drive->APFSInfo.Volumes.size() ||
        w.AnalysedBlocks[s.Volume].empty())
        return false;
    s.Block = APFSDeletedScanStartBlock(w.AnalysedBlocks[s.Volume].front(), s.Limits);
    s.Hashed = VolumeHashesNames(w.Drive, w.Drive->APFSInfo.Volumes[s.Volume]);
    return true;
}

// The found file of the drive under AParent numbered AID and named AName.
bool IsInModel(const TDriveInfo* d, std::int64_t AParent, std::int64_t AID, const std::string& AName)
{
    const auto* children = TDrives::FindParentClusterFiles(d, AParent);
    if (!children || !Files) return false;
    for (const std::int64_t i : *children)
        if (i >= 0 && static_cast<std::size_t>(i) < Files->List.size()) {
            const TFileInfo& f = Files->List[static_cast<std::size_t>(i)].FileInfo;
            if (f.FirstCluster == AID && f.strName == AName) return true;
        }
    return false;
}

// The private directory (3) is filed in the volume's root (2), whatever
// parent its inode names (1, which is never numbered): a stale copy of it
// must find the one there, or the listing shows it twice.
std::int64_t FiledParentOf(std::int64_t AID, std::int64_t AParent)
{
    return AID == 3 ? 2 : AParent;
}

// A file of a stale leaf that exists already in volume AVolume (reported):
// a stale copy of a live file, or of a file an earlier leaf gave.
bool IsFileExisting(TAPFS::TWalk& w, const std::string& AName, std::int64_t AID, std::int64_t AParent, std::size_t& AVolume)
{
    const std::size_t volumes = w.Drive->APFSInfo.Volumes.size();
    for (std::size_t i = 0; i < volumes && Analysing; ++i) {
        const std::int64_t id = TAPFS::GetNewID(w.Drive, i, false, AID);
        const std::int64_t parent = TAPFS::GetNewID(w.Drive, i, false, FiledParentOf(AID, AParent));
        if (id >= 0 && parent >= 0 && IsInModel(w.Drive, parent, id, AName)) {
            AVolume = i;
            return true;
        }
        ProcessMessages();
    }
    return false;
}

// Drops the block's files that exist; a hit moves the attribution volume.
void RemoveExistingFiles(TAPFS::TWalk& w, TFileArray& AFiles, std::size_t& AAttribution)
{
    TFileArray kept;
    for (TFile& f : AFiles)
        if (!IsFileExisting(w, f.FileInfo.strName, f.FileInfo.FirstCluster, f.ParentCluster, AAttribution))
            kept.push_back(std::move(f));
    AFiles.swap(kept);
}

// The rest, numbered in the attribution volume, into the model as deleted.
void AddFoundFiles(TAPFS::TWalk& w, TFileArray& AFiles, std::size_t AAttribution)
{
    TAPFS::FixFileIDs(w, AAttribution, AFiles, nullptr);
    for (TFile& f : AFiles) {
        if (!Analysing) break;
        f.FileInfo.blnDeleted = true;
        f.FileInfo.aDriveNumber = w.DriveNumber;
        if (!Files->IsAdded(f.FileInfo, f.ParentCluster)) Files->Add(f.FileInfo, f.ParentCluster, true);
        ProcessMessages();
    }
}

// Directory records whose inode never turned up: deleted entries with their
// name and date added, no size and no data.
void AddLostDirEntries(TAPFS::TWalk& w, std::size_t AVolume, const TAPFS::TDirEntries& AEntries)
{
    for (const TAPFS::TDirEntry& e : AEntries) {
        if (!Analysing) break;
        if (!Trimmed(e.Name)) continue;
        TFileInfo f;
        TFiles::ClearInfo(f, w.DriveNumber);
        f.blnDeleted = true;
        const std::int64_t parent = TAPFS::GetNewID(w.Drive, AVolume, true, e.ParentID);
        f.FirstCluster = TAPFS::GetNewID(w.Drive, AVolume, true, e.ID);
        f.blnFolder = e.FileType == TAPFS::TFileType::ftDirectory;
        f.strName = e.Name;
        f.TimeStamp.dtCreated = e.dtAdded;
        if (!Files->IsAdded(f, parent)) Files->Add(f, parent, true);
        ProcessMessages();
    }
}

// The scan of one volume into the model.
void AnalyseDeletedFilesOfVolume(TAPFS::TWalk& w, std::size_t v, bool AShowProgress)
{
    const std::size_t volumes = w.Drive->APFSInfo.Volumes.size();
    TVolumeScan s(w, v, APFSAnalysisScanLimits);
    if (!StartScan(s)) return;
    std::size_t attribution = v;
    auto progress = [&] {
        if (AShowProgress)
            ReportAnalyseProgress(APFSDeletedScanProgress(static_cast<std::int32_t>(v), static_cast<std::int32_t>(volumes),
                                                          s.Run.Longest));
    };
    while (s.Next(progress)) {
        TAPFS::AttachDirEntries(w, s.Acc);
        TAPFS::AttachFileExtents(w, s.Acc, false);
        DropClaimedExtents(s.Acc.Files, s.Acc.Extents);
        RemoveExistingFiles(w, s.Acc.Files, attribution);
        AddFoundFiles(w, s.Acc.Files, attribution);
        s.Acc.Files.clear();
        w.Drive = Drives ? Drives->Get(w.DriveNumber) : w.Drive;
        if (!w.Drive) return;
    }
    if (Analysing) AddLostDirEntries(w, v, s.Acc.DirEntries);
}

// The listing's existing-file test: a file of the result list numbered as
// the identifier in some volume, with the same name (the parent must be
// numbered there too).
struct TListedFiles {
    const TFileArray& Result;
    std::unordered_multimap<std::int64_t, std::size_t> ByNumber;
    std::size_t Indexed = 0;
    void Update()
    {
        for (; Indexed < Result.size(); ++Indexed) ByNumber.emplace(Result[Indexed].FileInfo.FirstCluster, Indexed);
    }
};

bool IsFileListed(TAPFS::TWalk& w, TListedFiles& AListed, const TFile& AFile, std::size_t& AVolume)
{
    const std::size_t volumes = w.Drive->APFSInfo.Volumes.size();
    const std::int64_t rawParent = FiledParentOf(AFile.FileInfo.FirstCluster, AFile.ParentCluster);
    for (std::size_t i = 0; i < volumes; ++i) {
        const std::int64_t id = TAPFS::GetNewID(w.Drive, i, false, AFile.FileInfo.FirstCluster);
        if (id < 0 || TAPFS::GetNewID(w.Drive, i, false, rawParent) < 0) continue;
        const auto range = AListed.ByNumber.equal_range(id);
        if (std::any_of(range.first, range.second,
                        [&](const auto& r) { return AListed.Result[r.second].FileInfo.strName == AFile.FileInfo.strName; })) {
            AVolume = i;
            return true;
        }
    }
    return false;
}

// Tested from last to first.
void RemoveListedFiles(TAPFS::TWalk& w, TListedFiles& AListed, TFileArray& AFiles, std::size_t& AAttribution)
{
    AListed.Update();
    std::vector<bool> listed(AFiles.size());
    for (std::size_t k = AFiles.size(); k-- > 0;) listed[k] = IsFileListed(w, AListed, AFiles[k], AAttribution);
    TFileArray kept;
    for (std::size_t k = 0; k < AFiles.size(); ++k)
        if (!listed[k]) kept.push_back(std::move(AFiles[k]));
    AFiles.swap(kept);
}

void ListFoundFiles(TAPFS::TWalk& w, TFileArray& AFiles, std::size_t AAttribution, TFileArray& AResult,
                    const TOnFilesGotten& OnFilesGotten)
{
    TAPFS::FixFileIDs(w, AAttribution, AFiles, nullptr);
    for (TFile& f : AFiles) {
        if (w.Stopped()) break;
        f.FileInfo.blnDeleted = true;
        AResult.push_back(f);
        if (OnFilesGotten && w.CanBreak) {
            TFileArray one{f};
            OnFilesGotten(w.Drive, one, *w.CanBreak);
        }
    }
}

void ListDeletedFilesOfVolume(TAPFS::TWalk& w, std::size_t v, TFileArray& AResult, bool ARootDirOnly,
                              const TOnFilesGotten& OnFilesGotten)
{
    TVolumeScan s(w, v, APFSListingScanLimits, ARootDirOnly);
    if (!StartScan(s)) return;
    std::size_t attribution = v;
    TListedFiles listed{AResult, {}, 0};
    while (s.Next([] {})) {
        // No names are attached: an inode keeps a name only from its own
        // field. Its leaves, when the whole tree is listed.
        s.Acc.DirEntries.clear();
        if (!ARootDirOnly) {
            TAPFS::AttachFileExtents(w, s.Acc, false);
            DropClaimedExtents(s.Acc.Files, s.Acc.Extents);
        } else {
            s.Acc.Extents.clear();
        }
        RemoveListedFiles(w, listed, s.Acc.Files, attribution);
        ListFoundFiles(w, s.Acc.Files, attribution, AResult, OnFilesGotten);
        s.Acc.Files.clear();
    }
}

}  // namespace

void TAPFS::AnalyseDeletedFiles(TWalk& w)
{
    const bool showProgress = w.ShowProgress;
    try {
        if (!w.Drive || !Files) return;
        w.ShowProgress = false;  // the leaves' own progress belongs to the walk
        const std::size_t volumes = w.Drive->APFSInfo.Volumes.size();
        for (std::size_t v = 0; v < volumes && Analysing && w.Drive; ++v) {
            AnalyseDeletedFilesOfVolume(w, v, showProgress);
            ProcessMessages();
        }
    } catch (...) {
    }
    w.ShowProgress = showProgress;
}

void TAPFS::ListDeletedFiles(TWalk& w, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!w.Drive) return;
        const std::size_t volumes = w.Drive->APFSInfo.Volumes.size();
        for (std::size_t v = 0; v < volumes && !w.Stopped(); ++v) ListDeletedFilesOfVolume(w, v, AResult, ARootDirOnly, OnFilesGotten);
    } catch (...) {
    }
}
