// The ReiserFS tree walk: from the root block through internal nodes to the
// leaves, whose items gather into one pending file per object, named from
// the directory items met anywhere in the run. Then the journal's blocks as
// older nodes, whose objects not already known come back as deleted.
//
// A live object named by a live directory item is live whatever comes first
// in key order (a moved file's name sorts after its own items): the live
// walk names all its pending files once it has read every live leaf, and
// only what older nodes yield is flagged deleted.
#include <algorithm>
#include <set>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uReiserFS.h"
#include "e_uUnixFS_Support.h"

namespace {

constexpr std::uint16_t kLevelBound = 32;
constexpr std::size_t kBlockHead = 24;
constexpr std::size_t kKey = 16;
constexpr std::size_t kPointer = 8;

struct TPending {
    TFile File;
    bool Deleted = false;
};

// One run's state: it belongs to one analysis or listing, never to the
// program-wide analyser.
struct TWalk {
    PDriveInfo Drive = nullptr;
    std::int32_t FileDrive = -1;  // drive number of the files made
    bool Listing = false;
    bool RootOnly = false;
    bool Progress = false;
    TFileArray* Result = nullptr;
    const TOnFilesGotten* OnGotten = nullptr;
    bool CanBreak = false;

    std::set<std::uint32_t> Visited;
    std::vector<TPending> Pending;
    TReiserFS::TAnalysedNames Names;
    std::vector<std::uint32_t> Stale;  // pointers past an internal node's children

    bool Stopped() const { return CanBreak || !Analysing; }

    bool Name(TPending& p, bool ADeleted) { return TReiserFS::NamePendingFile(Names, p.File, ADeleted, Drive); }

    // Names and hands on pending file AIndex; an unnamed one stays pending.
    bool AddPendingFile(std::size_t AIndex, bool AFinal)
    {
        if (!GivePendingFile(AIndex, AFinal)) return false;
        Pending.erase(Pending.begin() + static_cast<std::ptrdiff_t>(AIndex));
        return true;
    }

    // AddPendingFile without taking the file out of the list.
    bool GivePendingFile(std::size_t AIndex, bool AFinal)
    {
        TPending& p = Pending[AIndex];
        const bool deleted = p.Deleted || AFinal;
        if (!Name(p, deleted)) return false;
        if (Listing) {
            if (!RootOnly || p.File.ParentCluster == FileMarkers::Root) {
                Result->push_back(p.File);
                if (OnGotten && *OnGotten) (*OnGotten)(Drive, TFileArray{p.File}, CanBreak);
            }
        } else if (Files && !(deleted && Files->IsAdded(p.File.FileInfo, p.File.ParentCluster))) {
            Files->Add(p.File.FileInfo, p.File.ParentCluster, true);
        }
        return true;
    }

    // Every pending file of the given kind, newest first; those handed on
    // leave the list together afterwards (one by one, each would move all
    // the unnamed files after it).
    void AddPendingFiles(bool AFinal)
    {
        std::vector<bool> given(Pending.size(), false);
        for (std::size_t i = Pending.size(); i-- > 0 && !Stopped();)
            if (AFinal || !Pending[i].Deleted) given[i] = GivePendingFile(i, AFinal);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < Pending.size(); ++i)
            if (!given[i]) {
                if (kept != i) Pending[kept] = std::move(Pending[i]);
                ++kept;
            }
        Pending.resize(kept, TPending{});
    }

    void AnalyseLeafNode(const TReiserFS::TBytes& buf, std::uint32_t ABlock, std::uint32_t ACount, bool ADeleted)
    {
        const TReiserFS::TLeafHeaders heads = TReiserFS::ReadLeafHeaders(buf, ACount, 0);
        if (heads.empty()) return;
        if (ADeleted)
            for (const TReiserFS::TLeafHeader& h : heads)
                if (h.Length == 0 || h.Offset == 0 || std::size_t{h.Offset} + h.Length > buf.size() || h.Version >= 3)
                    return;
        for (const TReiserFS::TLeafHeader& h : heads) {
            if (Pending.empty() || Pending.back().File.FileInfo.FirstCluster != h.Key.ObjectID) {
                if (!Pending.empty()) AddPendingFile(Pending.size() - 1, false);
                TPending p;
                TFiles::ClearInfo(p.File.FileInfo, FileDrive);
                p.File.ParentCluster = h.Key.ParentID;
                p.File.FileInfo.FirstCluster = h.Key.ObjectID;
                p.Deleted = ADeleted;
                Pending.push_back(std::move(p));
            }
            TFileInfo& f = Pending.back().File.FileInfo;
            switch (TReiserFS::ItemType(h)) {
            case TReiserFS::TItemType::itStatData:
                TReiserFS::ReadStatData(buf, 0, h, f);
                break;
            case TReiserFS::TItemType::itIndirect:
            case TReiserFS::TItemType::itDirect:
                if (f.FirstClusters.empty() || f.FirstClusters.back() != ABlock) f.FirstClusters.push_back(ABlock);
                break;
            case TReiserFS::TItemType::itDirectory:
                TReiserFS::ReadDirectoryItem(buf, 0, h, Names);
                break;
            default:
                break;
            }
        }
    }

    // The subtree under ARoot, depth first in pointer order through a work
    // list; a block is read once per run, and a child's level must lie
    // below its parent's.
    void AnalyseNode(std::uint32_t ARoot, bool ADeleted, bool AProgressHere)
    {
        struct TItem {
            std::uint32_t Block;
            std::uint16_t Bound;
            std::int64_t RootChild;  // index among the root's children, or -1
        };
        std::vector<TItem> work{{ARoot, kLevelBound, -1}};
        TReiserFS::TBytes buf;
        std::size_t rootChildren = 0;
        const std::uint32_t total = Drive->ReiserFSInfo.TotalBlockCount;
        while (!work.empty() && !Stopped()) {
            const TItem item = work.back();
            work.pop_back();
            if (AProgressHere && item.RootChild >= 0 && OnAnalyseProgress)
                OnAnalyseProgress(0.95 * double(item.RootChild) / double(rootChildren));
            if (item.Block >= total || !Visited.insert(item.Block).second) continue;
            TReiserFS::ReadBlock(Drive, item.Block, buf);
            ProcessMessages();
            if (Stopped()) break;
            std::uint32_t count = 0;
            std::uint16_t level = 0;
            const bool sound = TReiserFS::ReadNodeHeader(Drive, buf, count, level, 0);
            if ((ADeleted && !sound) || level == 0 || level >= item.Bound) continue;
            if (level == 1) {
                AnalyseLeafNode(buf, item.Block, count, ADeleted);
                continue;
            }
            TReiserFS::TPointers children = TReiserFS::ReadPointers(buf, count, 0);
            // Pointers after the item count + 1 children are left from
            // earlier states of the node: at most older nodes, read later in
            // deleted mode.
            if (!ADeleted)
                for (std::size_t i = std::size_t{count} + 1;; ++i) {
                    const std::size_t at = kBlockHead + std::size_t{count} * kKey + i * kPointer;
                    if (at + kPointer > buf.size()) break;
                    const std::uint32_t b = static_cast<std::uint32_t>(UnixFS::Field(buf, at, 0, 4));
                    if (b == 0) break;
                    if (b < total) Stale.push_back(b);
                }
            if (RootOnly && item.Block == ARoot && children.size() > 1) children.resize(1);
            const bool root = item.Block == ARoot;
            if (root) rootChildren = children.size();
            for (std::size_t i = children.size(); i-- > 0;)
                work.push_back(TItem{children[i].Block, level, root ? static_cast<std::int64_t>(i) : -1});
        }
        // Every root child done (each reported as the next one starts).
        if (AProgressHere && rootChildren > 0 && !Stopped() && OnAnalyseProgress) OnAnalyseProgress(0.95);
    }
};

TWalk MakeWalk(PDriveInfo d, std::int32_t AFileDrive)
{
    TWalk w;
    w.Drive = d;
    w.FileDrive = AFileDrive;
    return w;
}

}  // namespace

bool TReiserFS::NamePendingFile(const TAnalysedNames& ANames, TFile& AFile, bool ADeleted, const TDriveInfo* d)
{
    TFileInfo& f = AFile.FileInfo;
    const TAnalysedName* n = ANames.NewestOf(static_cast<std::uint32_t>(f.FirstCluster));
    if (!n) return false;
    AFile.ParentCluster = n->ParentID == 2 ? FileMarkers::Root : std::int64_t{n->ParentID};
    f.strName = n->Name;
    if (ADeleted) {
        f.blnDeleted = true;
        if (f.blnFolder && f.aSize == 0 && UnixFS::NameLooksLikeFile(f.strName)) f.blnFolder = false;
        if (f.aSize == 0 && !f.blnFolder) SetSizeFromData(d, f);
    }
    return true;
}

std::vector<std::uint32_t> TReiserFS::AnalyseVolume(std::int32_t ADriveNumber, bool AProgress, bool& AStopped)
{
    AStopped = false;
    TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d) return {};
    TWalk w = MakeWalk(d, ADriveNumber);
    try {
        const TReiserFSInfo r = d->ReiserFSInfo;
        w.AnalyseNode(r.RootBlock, false, AProgress);
        if (!w.Stopped()) w.AddPendingFiles(false);
        // Stale child pointers, then the journal: older nodes, deleted mode.
        for (std::size_t i = 0; i < w.Stale.size() && !w.Stopped(); ++i) w.AnalyseNode(w.Stale[i], true, false);
        if (r.JournalBlock != 0 && r.JournalBlock < r.TotalBlockCount) {
            const std::uint32_t size = std::min<std::uint32_t>(r.JournalSize, r.TotalBlockCount - r.JournalBlock);
            for (std::uint32_t i = 0; i < size && !w.Stopped(); ++i) {
                w.AnalyseNode(r.JournalBlock + i, true, false);
                if (AProgress && OnAnalyseProgress && (i % 64 == 63 || i + 1 == size))
                    OnAnalyseProgress(0.95 + 0.05 * double(i + 1) / double(size));
            }
        }
        if (!w.Stopped()) w.AddPendingFiles(true);
    } catch (...) {
    }
    AStopped = w.Stopped();
    return std::vector<std::uint32_t>(w.Visited.begin(), w.Visited.end());
}

void TReiserFS::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        if (OnAnalyseProgress) OnAnalyseProgress(0);
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) return;
        d->Analysed = TAnalyseInformation::aiPartial;
        if (!GetDriveInfo(d)) return;
        bool stopped = false;
        AnalyseVolume(ADriveNumber, true, stopped);
        d = Drives->Get(ADriveNumber);
        if (d && !stopped && Analysing) {
            d->Analysed = TAnalyseInformation::aiFull;
            if (OnAnalyseProgress) OnAnalyseProgress(1);
        }
    } catch (...) {
    }
}

void TReiserFS::GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                         const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!ADriveInfo || !GetDriveInfo(ADriveInfo)) return;
        TWalk w = MakeWalk(ADriveInfo, -1);
        w.Listing = true;
        w.RootOnly = ARootDirOnly;
        w.Result = &AResult;
        w.OnGotten = &OnFilesGotten;
        w.AnalyseNode(ADriveInfo->ReiserFSInfo.RootBlock, false, false);
        if (!w.Stopped()) w.AddPendingFiles(false);
    } catch (...) {
    }
}
