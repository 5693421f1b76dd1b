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

}  // namespace

void TAPFS::AnalyseDeletedFiles(TWalk& w)
{
    try {
        if (!w.Drive || !Files) return;
        const bool showProgress = w.ShowProgress;
        w.ShowProgress = false;  // the leaves' own progress belongs to the walk
        const std::size_t volumes = w.Drive->APFSInfo.Volumes.size();
        for (std::size_t v = 0; v < volumes && Analysing; ++v) {
            TVolumeScan s(w, v, APFSAnalysisScanLimits);
            if (StartScan(s)) {
                std::size_t attribution = v;
                auto progress = [&] {
                    if (showProgress)
                        ReportAnalyseProgress(APFSDeletedScanProgress(static_cast<std::int32_t>(v),
                                                                      static_cast<std::int32_t>(volumes), s.Run.Longest));
                };
                while (s.Next(progress)) {
                    AttachDirEntries(w, s.Acc);
                    AttachFileExtents(w, s.Acc, false);
                    DropClaimedExtents(s.Acc.Files, s.Acc.Extents);
                    // A file that exists already in a volume (a stale copy of a
                    // live file) adds nothing, and the files after it are numbered
                    // in that volume.
                    TFileArray kept;
                    for (TFile& f : s.Acc.Files) {
                        bool exists = false;
                        for (std::size_t i = 0; i < volumes && !exists && Analysing; ++i) {
                            const std::int64_t id = GetNewID(w.Drive, i, false, f.FileInfo.FirstCluster);
                            const std::int64_t parent = GetNewID(w.Drive, i, false, f.ParentCluster);
                            if (id >= 0 && parent >= 0 && IsInModel(w.Drive, parent, id, f.FileInfo.strName)) {
                                exists = true;
                                attribution = i;
                            }
                            ProcessMessages();
                        }
                        if (!exists) kept.push_back(std::move(f));
                    }
                    FixFileIDs(w, attribution, kept, nullptr);
                    for (TFile& f : kept) {
                        if (!Analysing) break;
                        f.FileInfo.blnDeleted = true;
                        f.FileInfo.aDriveNumber = w.DriveNumber;
                        if (!Files->IsAdded(f.FileInfo, f.ParentCluster)) Files->Add(f.FileInfo, f.ParentCluster, true);
                        ProcessMessages();
                    }
                    s.Acc.Files.clear();
                    w.Drive = Drives ? Drives->Get(w.DriveNumber) : w.Drive;
                    if (!w.Drive) return;
                }
                // Directory records whose inode never turned up: deleted entries
                // with their name and date added, no size and no data.
                if (Analysing)
                    for (const TDirEntry& e : s.Acc.DirEntries) {
                        if (!Trimmed(e.Name)) continue;
                        TFileInfo f;
                        TFiles::ClearInfo(f, w.DriveNumber);
                        f.blnDeleted = true;
                        const std::int64_t parent = GetNewID(w.Drive, v, true, e.ParentID);
                        f.FirstCluster = GetNewID(w.Drive, v, true, e.ID);
                        f.blnFolder = e.FileType == TFileType::ftDirectory;
                        f.strName = e.Name;
                        f.TimeStamp.dtCreated = e.dtAdded;
                        if (!Files->IsAdded(f, parent)) Files->Add(f, parent, true);
                        ProcessMessages();
                        if (!Analysing) break;
                    }
            }
            ProcessMessages();
        }
        w.ShowProgress = showProgress;
    } catch (...) {
    }
}

void TAPFS::ListDeletedFiles(TWalk& w, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!w.Drive) return;
        const std::size_t volumes = w.Drive->APFSInfo.Volumes.size();
        for (std::size_t v = 0; v < volumes && !w.Stopped(); ++v) {
            TVolumeScan s(w, v, APFSListingScanLimits, ARootDirOnly);
            if (!StartScan(s)) continue;
            std::size_t attribution = v;
            // The listed files by number, kept up to date as files are listed.
            std::unordered_multimap<std::int64_t, std::size_t> listedByNumber;
            std::size_t indexed = 0;
            while (s.Next([] {})) {
                for (; indexed < AResult.size(); ++indexed)
                    listedByNumber.emplace(AResult[indexed].FileInfo.FirstCluster, indexed);
                // No names are attached: an inode keeps a name only from its own
                // field. Its leaves, when the whole tree is listed.
                s.Acc.DirEntries.clear();
                if (!ARootDirOnly) {
                    AttachFileExtents(w, s.Acc, false);
                    DropClaimedExtents(s.Acc.Files, s.Acc.Extents);
                } else {
                    s.Acc.Extents.clear();
                }
                TFileArray kept;
                for (auto f = s.Acc.Files.rbegin(); f != s.Acc.Files.rend(); ++f) {
                    bool listed = false;
                    for (std::size_t i = 0; i < volumes && !listed; ++i) {
                        const std::int64_t id = GetNewID(w.Drive, i, false, f->FileInfo.FirstCluster);
                        if (id < 0 || GetNewID(w.Drive, i, false, f->ParentCluster) < 0) continue;
                        const auto range = listedByNumber.equal_range(id);
                        listed = std::any_of(range.first, range.second, [&](const auto& r) {
                            return AResult[r.second].FileInfo.strName == f->FileInfo.strName;
                        });
                        if (listed) attribution = i;
                    }
                    if (!listed) kept.insert(kept.begin(), std::move(*f));
                }
                FixFileIDs(w, attribution, kept, nullptr);
                for (TFile& f : kept) {
                    if (w.Stopped()) break;
                    f.FileInfo.blnDeleted = true;
                    AResult.push_back(f);
                    if (OnFilesGotten && w.CanBreak) {
                        TFileArray one{f};
                        OnFilesGotten(w.Drive, one, *w.CanBreak);
                    }
                }
                s.Acc.Files.clear();
            }
        }
    } catch (...) {
    }
}
