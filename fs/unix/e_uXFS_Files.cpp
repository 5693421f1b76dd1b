// The XFS walk (analysis and listing), and a found file's data, fragments
// and size on disk through its extent map.
#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uXFS.h"
#include "e_uXFS_Layout.h"

using namespace XFSLayout;

namespace {

constexpr std::int64_t kRoot = -8;

TXFS::TSink ModelSink()
{
    TXFS::TSink sink;
    sink.IsAdded = [](const TFileInfo& AInfo, std::int64_t AParent) { return Files && Files->IsAdded(AInfo, AParent); };
    sink.Add = [](const TFileInfo& AInfo, std::int64_t AParent) {
        if (Files) Files->Add(AInfo, AParent, true);
    };
    sink.Stop = [] { return !Analysing; };
    return sink;
}

const TXFS::TExtents& LoadDataExtents(const TDriveInfo* d, const TFile& AFile, TFileReadContext* AContext,
                               TXFS::TLastDataExtents& ALocal)
{
    TXFS::TLastDataExtents& last = AContext ? AContext->Get<TXFS::TLastDataExtents>() : ALocal;
    if (last.DriveInfo != d || last.Inode != AFile.FileInfo.FirstCluster) {
        last.DriveInfo = d;
        last.Inode = AFile.FileInfo.FirstCluster;
        TXFS::ReadDataExtents(d, AFile.FileInfo.FirstCluster, last.Extents);
    }
    return last.Extents;
}

// The extent holding logical block ABlock, or the first one after it.
TXFS::TExtents::const_iterator ExtentAt(const TXFS::TExtents& AExtents, std::int64_t ABlock)
{
    auto it = std::upper_bound(AExtents.begin(), AExtents.end(), ABlock,
                               [](std::int64_t v, const TXFS::TExtent& e) { return v < e.Offset; });
    if (it != AExtents.begin() && ABlock < std::prev(it)->Offset + std::prev(it)->Count) --it;
    return it;
}

}  // namespace

void TXFS::AnalyseFileEntry(TWalk& w, const TFileEntry& ARoot, std::int64_t AParentInode, bool AFromScan,
                          bool AShowProgress, bool ARootDirOnly, const TSink& ASink)
{
    const TDriveInfo* d = w.Drive;
    struct TItem {
        TFileEntry Entry;
        std::int64_t Parent;
        bool FromScan;
    };
    std::vector<TItem> work{{ARoot, AParentInode, AFromScan}};
    const std::int64_t root = d->XFSInfo.RootInode;
    while (!work.empty()) {
        if (ASink.Stop && ASink.Stop()) return;
        const TItem item = std::move(work.back());
        work.pop_back();
        const TFileEntry& e = item.Entry;
        ++w.AnalysedInodeCount;
        TFileInfo info;
        TFiles::ClearInfo(info, w.DriveNumber);
        info.blnFolder = e.FileType == TFileType::ftDirectory;
        info.blnDeleted = item.FromScan || e.Deleted;
        info.FirstCluster = e.Inode;
        info.strName = e.FileName;
        info.aSize = 0;
        const std::int64_t parent = item.Parent == root ? kRoot : item.Parent;
        TFileEntries children;
        if (info.blnDeleted && !d->XFSInfo.FlagInodeTypeInDir) {
            // Without type bytes a deleted name's kind is a guess from its
            // extension; an inode that is still a file or folder tells it.
            TInodeCore core;
            bool seen = false;
            TFileEntries none;
            ReadInode(w, e.Inode, core, false, seen, true, none);
            if (core.FileType == TFileType::ftDirectory || core.FileType == TFileType::ftRegularFile)
                info.blnFolder = core.FileType == TFileType::ftDirectory;
        }
        if (!info.blnDeleted) {
            TInodeCore core;
            bool seen = false;
            const bool readDir = !ARootDirOnly || e.Inode == root;
            if (ReadInode(w, e.Inode, core, readDir, seen, false, children)) {
                info.blnFolder = core.FileType == TFileType::ftDirectory;
                // A sparse file may be far larger than its volume: the size is the inode's.
                info.aSize = info.blnFolder ? 0 : std::max<std::int64_t>(core.Size, 0);
                info.TimeStamp.dtCreated = core.dtCreated;
                info.TimeStamp.dtModified = core.dtModified;
                info.TimeStamp.dtAccessed = core.dtAccessed;
            } else if (core.FileType != TFileType::ftUnknown) {
                continue;  // a live link, device or socket: not a file to recover
            } else {
                info.blnDeleted = true;
            }
        }
        // A deleted name keeps no size: its inode is freed or now another
        // file's, so no bytes are offered under it. Free space may keep a
        // name several times over (a file made and removed again and again),
        // and the log may hold it once more: each is listed once.
        if (!info.strName.empty() &&
            !((item.FromScan || info.blnDeleted) && ASink.IsAdded && ASink.IsAdded(info, parent))) {
            ASink.Add(info, parent);
            if (AShowProgress && d->XFSInfo.AllocatedInodes > 0 && (w.AnalysedInodeCount & 63) == 0)
                ReportAnalyseProgress(
                    std::min(0.6, 0.6 * static_cast<double>(w.AnalysedInodeCount) / d->XFSInfo.AllocatedInodes));
        }
        if ((w.AnalysedInodeCount & 63) == 0) ProcessMessages();
        // Live names first, so that a stale copy of a live name is known as one.
        std::stable_partition(children.begin(), children.end(), [](const TFileEntry& c) { return !c.Deleted; });
        for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back({*it, e.Inode, item.FromScan});
    }
}

void TXFS::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        ReportAnalyseProgress(0.0);
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) return;
        d->Analysed = TAnalyseInformation::aiPartial;
        if (!GetDriveInfo(d)) return;
        TWalk w;
        w.Drive = d;
        w.DriveNumber = ADriveNumber;
        const TSink sink = ModelSink();
        TFileEntry root;
        root.Inode = d->XFSInfo.RootInode;
        root.FileType = TFileType::ftDirectory;
        AnalyseFileEntry(w, root, root.Inode, false, true, false, sink);
        if (Analysing) ScanJournal(w, true, sink);
        if (Analysing) {
            d->Analysed = TAnalyseInformation::aiFull;
            ReportAnalyseProgress(1.0);
        }
    } catch (...) {
    }
}

void TXFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!d || !GetDriveInfo(d)) return;
        TWalk w;
        w.Drive = d;
        w.DriveNumber = -1;
        bool canBreak = false;
        TSink sink;
        sink.Stop = [&canBreak] { return canBreak; };
        sink.Add = [&](const TFileInfo& AInfo, std::int64_t AParent) {
            if (ARootDirOnly && AParent != kRoot) return;
            TFile f;
            f.ParentCluster = AParent;
            f.FileInfo = AInfo;
            AResult.push_back(f);
            if (OnFilesGotten) {
                TFileArray one{f};
                OnFilesGotten(d, one, canBreak);
            }
        };
        TFileEntry root;
        root.Inode = d->XFSInfo.RootInode;
        root.FileType = TFileType::ftDirectory;
        AnalyseFileEntry(w, root, root.Inode, false, false, ARootDirOnly, sink);
    } catch (...) {
    }
}

void TXFS::GetFileData(const TDriveInfo* d, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                       std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext)
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0 || d->XFSInfo.BlockSize == 0) return;
        const std::int64_t size = AFile.FileInfo.aSize;
        if (size <= 0 || AStart < 0 || AStart >= size || ASize <= 0) return;
        TLastDataExtents local;
        const TExtents& extents = LoadDataExtents(d, AFile, AContext, local);
        if (extents.empty()) return;
        const std::int64_t bs = d->XFSInfo.BlockSize;
        const std::int64_t want = std::min(ASize, size - AStart);
        AResult.reserve(static_cast<std::size_t>(std::min<std::int64_t>(want, 16 << 20)));
        std::int64_t pos = AStart;
        const std::int64_t end = AStart + want;
        constexpr std::int64_t kRunBlocks = 256;
        while (pos < end) {
            const std::int64_t block = pos / bs, skip = pos % bs;
            const auto it = ExtentAt(extents, block);
            const bool mapped = it != extents.end() && it->Offset <= block;
            std::int64_t run = 0;  // blocks of this piece
            if (mapped) {
                run = std::min<std::int64_t>(it->Offset + it->Count - block, kRunBlocks);
            } else {
                run = it == extents.end() ? (end - pos + skip + bs - 1) / bs : it->Offset - block;
                run = std::clamp<std::int64_t>(run, 1, kRunBlocks);
            }
            const std::int64_t take = std::min(run * bs - skip, end - pos);
            std::int64_t sector = 0, last = 0;
            // A hole, an unwritten extent, and an extent at block 0 or at a
            // block the volume cannot hold (damage) read as zeros, never as
            // stale or foreign bytes; the extents after them are still read.
            if (!mapped || it->Unwritten || it->Block <= 0 ||
                !BlockNumberToSectorNumber(d, it->Block + (block - it->Offset), sector) ||
                !BlockNumberToSectorNumber(d, it->Block + (block - it->Offset) + run - 1, last)) {
                AResult.insert(AResult.end(), static_cast<std::size_t>(take), 0);
            } else {
                const TBytes buf = ReadVolume(d, sector, run * bs, IncDataSector);
                if (static_cast<std::int64_t>(buf.size()) < skip + take) break;
                AResult.insert(AResult.end(), buf.begin() + skip, buf.begin() + skip + take);
            }
            pos += take;
        }
    } catch (...) {
        AResult.clear();
    }
}

void TXFS::GetFileFragments(const TDriveInfo* d, const TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        // A deleted name's inode is freed or another file's: none of its blocks are its own.
        if (!d || d->BytesPerSector <= 0 || d->XFSInfo.BlockSize == 0 || AFile.FileInfo.blnDeleted) return;
        TExtents extents;
        ReadDataExtents(d, AFile.FileInfo.FirstCluster, extents);
        if (extents.empty()) return;
        const std::int64_t bps = d->BytesPerSector, bs = d->XFSInfo.BlockSize;
        const std::int64_t size = std::max<std::int64_t>(AFile.FileInfo.aSize, 0);
        const std::int64_t total = size / bps + (size % bps != 0 ? 1 : 0);
        const std::int64_t perBlock = std::max<std::int64_t>(bs / bps, 1);
        std::int64_t done = 0;  // sectors of the file covered so far
        const auto add = [&](std::int64_t AFirst, std::int64_t ASectors) {
            const std::int64_t n = std::min(ASectors, total - done);
            if (n <= 0 && !(total == 0 && ASectors > 0)) return;
            AResult.push_back(TFileFragment{AFirst, done, std::max<std::int64_t>(n, 0)});
            done += std::max<std::int64_t>(n, 0);
        };
        for (const TExtent& e : extents) {
            const std::int64_t from = e.Offset * perBlock;
            if (total > 0 && from >= total) break;
            if (from > done) add(-1, from - done);  // a hole: no sectors on the volume
            std::int64_t sector = -1;
            if (e.Unwritten || e.Block <= 0 || !BlockNumberToSectorNumber(d, e.Block, sector)) sector = -1;
            add(sector, static_cast<std::int64_t>(e.Count) * perBlock);
        }
        if (done < total) add(-1, total - done);
    } catch (...) {
        AResult.clear();
    }
}

std::int64_t TXFS::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile)
{
    try {
        if (!d) return AFile.FileInfo.aSize;
        if (AFile.FileInfo.blnDeleted) return 0;
        TExtents extents;
        ReadDataExtents(d, AFile.FileInfo.FirstCluster, extents);
        std::int64_t sum = 0;
        for (const TExtent& e : extents)
            if (e.Block > 0) sum += static_cast<std::int64_t>(e.Count) * d->XFSInfo.BlockSize;
        return sum;
    } catch (...) {
        return 0;
    }
}
