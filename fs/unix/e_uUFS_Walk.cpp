// The UFS analysis: the directory walk from the root (a work list, each
// directory once), then the scan of each touched cylinder group for
// directory data no live inode claims; and GetFiles, the same walk into an
// array.
#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uUFS.h"
#include "e_uUFS_Internal.h"

using namespace UFSLayout;

namespace {

// Where a walk's entries go: the file model, or GetFiles' array.
struct TSink {
    std::int32_t DriveNumber = -1;
    bool ToModel = true;
    TFileArray* Result = nullptr;
    const TOnFilesGotten* OnFilesGotten = nullptr;
    PDriveInfo Drive = nullptr;
    bool RootDirOnly = false;
    bool CanBreak = false;
};

bool IsOtherType(TUFS::TFileType AType)
{
    return AType == TUFS::TFileType::ftFIFO || AType == TUFS::TFileType::ftCharacterDevice ||
           AType == TUFS::TFileType::ftBlockDevice || AType == TUFS::TFileType::ftSymbolicLink ||
           AType == TUFS::TFileType::ftSocket;
}

// Hands one directory's entries on; the runs of live subdirectories go to
// AWork. Nothing when the directory was handled before.
void AddDirectoryEntries(const TDriveInfo* d, TUFS::TWalk& AWalk, TSink& ASink, const TUFS::TDirectoryEntries& AEntries,
                         bool AFromScan, std::vector<TUFS::TDataBlocks>* AWork)
{
    if (AEntries.size() < 2 || AEntries[0].FileName != "." || TUFS::IsInodeAnalysed(AWalk, true, AEntries[0].Inode))
        return;
    if (ASink.ToModel) {
        AWalk.AnalysedInodeCount += static_cast<std::int64_t>(AEntries.size());
        if (!AFromScan && AWalk.TotalInodeCount > 0)
            ReportAnalyseProgress(0.25 * std::min(1.0, double(AWalk.AnalysedInodeCount) / double(AWalk.TotalInodeCount)));
    }
    const std::int64_t self = AEntries[0].Inode;
    std::int64_t parent = self == kRootInode ? kRootParent : self;
    for (std::size_t i = 2; i < AEntries.size(); ++i) {
        const TUFS::TDirectoryEntry& e = AEntries[i];
        if (e.FileName.empty() || (ASink.RootDirOnly && parent != kRootParent)) continue;
        // Links, devices, pipes and sockets are no files to recover.
        if (!e.Deleted && IsOtherType(e.FileType)) continue;
        TFileInfo info;
        TFiles::ClearInfo(info, ASink.ToModel ? ASink.DriveNumber : -1);
        info.aDriveNumber = ASink.ToModel ? ASink.DriveNumber : -1;
        info.blnFolder = e.FileType == TUFS::TFileType::ftDirectory;
        info.blnDeleted = AFromScan || e.Deleted;
        info.strName = e.FileName;
        TUFS::TAnalyzedInode inode;
        // Only directories need their runs here; a live walk reads and
        // marks every file's so that the group scan passes them by.
        const bool live = !AFromScan && ASink.ToModel;
        const bool parsed = TUFS::ReadInode(d, &AWalk, !live, inode, false, e.Inode);
        if (parsed) {
            if (inode.FileType == TUFS::TFileType::ftDirectory) info.blnFolder = true;
            info.FirstCluster = e.Inode;
            info.aSize = inode.Size;
            info.TimeStamp.dtCreated = inode.dtCreated;
            info.TimeStamp.dtModified = inode.dtModified;
            info.TimeStamp.dtAccessed = inode.dtAccessed;
        } else {
            // A cleared inode of a deleted folder still names the folder
            // whose data the group scan may find: its entries hang below it.
            info.FirstCluster = info.blnFolder && info.blnDeleted ? e.Inode : 0;
            if (!info.blnDeleted && !parsed && e.FileType != TUFS::TFileType::ftDirectory &&
                e.FileType != TUFS::TFileType::ftRegularFile && e.FileType != TUFS::TFileType::ftUnknown)
                continue;
        }
        // A folder naming its own directory's inode: a loop, kept apart.
        if (info.blnFolder && info.FirstCluster == parent) parent = 0;
        if (ASink.ToModel) {
            if (Files && (!AFromScan || !Files->IsAdded(info, parent))) Files->Add(info, parent, true);
        } else if (ASink.Result) {
            TFile file;
            file.ParentCluster = parent;
            file.FileInfo = info;
            ASink.Result->push_back(file);
            if (ASink.OnFilesGotten && *ASink.OnFilesGotten)
                (*ASink.OnFilesGotten)(ASink.Drive, TFileArray{file}, ASink.CanBreak);
        }
        if (AFromScan || !AWork) continue;
        if (e.FileType == TUFS::TFileType::ftDirectory && parsed && inode.FileType == TUFS::TFileType::ftDirectory) {
            if (!ASink.RootDirOnly && !ASink.CanBreak) AWork->push_back(std::move(inode.DataBlocks));
        } else if (parsed && !e.Deleted) {
            // A live file's inode; a cleared one stays open to the group
            // scan, which may find the deleted directory it was.
            TUFS::IsInodeAnalysed(AWalk, true, e.Inode);
        }
    }
}

// The live walk from the root inode; false when stopped.
void WalkTree(const TDriveInfo* d, TUFS::TWalk& AWalk, TSink& ASink)
{
    TUFS::TAnalyzedInode root;
    const bool live = ASink.ToModel;
    if (!TUFS::ReadInode(d, live ? &AWalk : nullptr, !live, root, true, kRootInode) ||
        root.FileType != TUFS::TFileType::ftDirectory)
        return;
    std::vector<TUFS::TDataBlocks> work{std::move(root.DataBlocks)};
    while (!work.empty()) {
        const TUFS::TDataBlocks runs = std::move(work.back());
        work.pop_back();
        TUFS::TDirectoryEntries entries;
        std::uint32_t consumed = 0;
        TUFS::ReadDirectoryBlocks(d, &AWalk, runs, entries, consumed, false);
        ProcessMessages();
        if (ASink.ToModel && !Analysing) return;
        AddDirectoryEntries(d, AWalk, ASink, entries, false, &work);
        if (ASink.CanBreak) return;
    }
}

bool IsMarked(const TUFS::TWalk& AWalk, std::int64_t AGroup, std::int64_t ABit)
{
    const std::vector<std::uint8_t>& map = AWalk.AnalysedGroups[static_cast<std::size_t>(AGroup)].BlocksBitmap;
    const std::size_t byte = static_cast<std::size_t>(ABit / 8);
    return byte >= map.size() || (map[byte] & (1u << (ABit % 8))) != 0;
}

void Mark(TUFS::TWalk& AWalk, std::int64_t AGroup, std::int64_t ABit)
{
    std::vector<std::uint8_t>& map = AWalk.AnalysedGroups[static_cast<std::size_t>(AGroup)].BlocksBitmap;
    const std::size_t byte = static_cast<std::size_t>(ABit / 8);
    if (byte < map.size()) map[byte] |= static_cast<std::uint8_t>(1u << (ABit % 8));
}

// The second pass over one group: every run of fragments no live inode
// uses, read as the start of directory data.
void ScanGroup(const TDriveInfo* d, TUFS::TWalk& AWalk, TSink& ASink, std::int64_t g, std::int64_t j, std::int64_t k)
{
    const TUFSInfo& u = d->UFSInfo;
    const std::int64_t fpg = u.BlocksPerGroup;
    const std::int64_t limit = 262144 / std::max<std::int64_t>(k, 1);
    std::int64_t length = fpg;
    if (g == u.TotalGroups - 1 && u.TotalBlocks % fpg != 0) length = u.TotalBlocks % fpg;
    const std::int64_t table = static_cast<std::int64_t>(TUFS::GetInodeSize(d)) * u.InodesPerGroup / u.BlockSize;
    std::int64_t pos = TUFS::GetGroupBaseOffset(d, g) + u.OffsetInodes + std::max<std::int64_t>(table - 1, 0);
    std::int64_t failures = 0;
    while (pos < length) {
        std::int64_t step = 1;
        if (!IsMarked(AWalk, g, pos)) {
            // The unmarked fragments from here, read as directory data; only
            // what the parse took is marked, so that directory data that
            // begins inside the run is still tried at its own start.
            std::int64_t n = 1;
            while (n < 128 && pos + n < length && !IsMarked(AWalk, g, pos + n)) ++n;
            TUFS::TDirectoryEntries entries;
            std::uint32_t consumed = 0;
            TUFS::ReadDirectoryBlocks(d, &AWalk, {TUFS::TDataBlock{g * fpg + pos, n}}, entries, consumed, true);
            if (entries.empty()) {
                if (++failures > limit) break;
            } else {
                failures = 0;
                AddDirectoryEntries(d, AWalk, ASink, entries, true, nullptr);
            }
            step = std::clamp<std::int64_t>(consumed / u.BlockSize + (consumed % u.BlockSize != 0 ? 1 : 0), 1, n);
            for (std::int64_t k = 0; k < step; ++k) Mark(AWalk, g, pos + k);
        }
        pos += step;
        ReportAnalyseProgress(0.25 + 0.75 * (double(pos) / double(length) + double(j)) / double(k));
        ProcessMessages();
        if (!Analysing) return;
    }
}

void ScanGroups(const TDriveInfo* d, TUFS::TWalk& AWalk, TSink& ASink)
{
    std::vector<std::int64_t> touched;
    for (std::size_t g = 0; g < AWalk.AnalysedGroups.size(); ++g)
        if (!AWalk.AnalysedGroups[g].BlocksBitmap.empty()) touched.push_back(static_cast<std::int64_t>(g));
    for (std::size_t j = 0; j < touched.size() && Analysing; ++j)
        ScanGroup(d, AWalk, ASink, touched[j], static_cast<std::int64_t>(j), static_cast<std::int64_t>(touched.size()));
}

}  // namespace

void TUFS::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        ReportAnalyseProgress(0);
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) return;
        d->Analysed = TAnalyseInformation::aiPartial;
        if (!GetDriveInfo(d)) return;
        TWalk walk;
        walk.TotalInodeCount = UsedInodeCount(d);  // the walk's share of the progress
        TSink sink;
        sink.DriveNumber = ADriveNumber;
        WalkTree(d, walk, sink);
        if (Analysing) ScanGroups(d, walk, sink);
        d = Drives->Get(ADriveNumber);
        if (d && Analysing) {
            d->Analysed = TAnalyseInformation::aiFull;
            ReportAnalyseProgress(1.0);
        }
    } catch (...) {
    }
}

void TUFS::GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!ADriveInfo || !GetDriveInfo(ADriveInfo)) return;
        TWalk walk;
        TSink sink;
        sink.ToModel = false;
        sink.Result = &AResult;
        sink.OnFilesGotten = &OnFilesGotten;
        sink.Drive = ADriveInfo;
        sink.RootDirOnly = ARootDirOnly;
        WalkTree(ADriveInfo, walk, sink);
    } catch (...) {
    }
}
