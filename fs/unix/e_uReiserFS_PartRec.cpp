// The full analysis's scan for ReiserFS: a found volume is bound to a new
// sub-drive and walked as the fast analysis walks it (its blocks are then
// not read again), and every leaf met anywhere else on the scanned drive is
// read for objects, which go, named and flagged deleted, to each ReiserFS
// sub-drive still active there.
#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uReiserFS.h"

namespace {

// Pending objects of loose leaves kept at most (each a found-file record):
// a drive of hostile leaves never grows the list without end. Once full,
// the oldest quarter goes at once, so that a drive of millions of unnamed
// objects is not moved one record at a time.
constexpr std::size_t kMaxPending = 1 << 20;
constexpr std::size_t kPendingDropped = kMaxPending / 4;

std::int32_t SectorBytes(const TDriveInfo* d)
{
    return d && d->BytesPerSector > 0 ? d->BytesPerSector : 512;
}

}  // namespace

void TReiserFS::PartRecDoBeforeAnalyse()
{
    FAnalysedBlocks.clear();
    FAnalysedFiles.clear();
    FPendingDrives.clear();
    FAnalysedNames.Clear();
}

bool TReiserFS::PartRecAddPendingFile(std::int32_t ADriveNumber, std::size_t AIndex)
{
    if (!PartRecGivePendingFile(ADriveNumber, AIndex)) return false;
    FAnalysedFiles.erase(FAnalysedFiles.begin() + static_cast<std::ptrdiff_t>(AIndex));
    FPendingDrives.erase(FPendingDrives.begin() + static_cast<std::ptrdiff_t>(AIndex));
    return true;
}

bool TReiserFS::PartRecGivePendingFile(std::int32_t, std::size_t AIndex)
{
    if (AIndex >= FAnalysedFiles.size() || AIndex >= FPendingDrives.size()) return false;
    TFile file = FAnalysedFiles[AIndex];
    if (!NamePendingFile(FAnalysedNames, file, true, nullptr)) return false;
    // The sub-drives active where its leaf lay (a leaf's last object is
    // named only when a later leaf or the scan's end is met, by when the
    // scan may have passed them).
    std::vector<std::int32_t>& subs = FPendingDrives[AIndex];
    while (!subs.empty()) {
        const std::int32_t s = subs.front();
        const TDriveInfo* d = Drives ? Drives->Get(s) : nullptr;
        if (!d || d->FileSystem != TFileSystem::fsReiserFS) {
            subs.erase(subs.begin());
            continue;
        }
        TFile copy = file;
        copy.FileInfo.aDriveNumber = s;
        for (std::int64_t& c : copy.FileInfo.FirstClusters) c = SectorToBlock(d, c);
        SetSizeFromData(d, copy.FileInfo);
        if (Files) Files->Add(copy.FileInfo, copy.ParentCluster, true);
        subs.erase(subs.begin());
        ProcessMessages();
        if (!Analysing) return false;  // left pending, for the sub-drives not yet given it
    }
    return true;
}

std::size_t TReiserFS::PartRecAnalyseLeafNode(const TBytes& buf, std::size_t AOffset, std::int32_t ADriveNumber,
                                              std::int64_t ASector)
{
    std::uint32_t count = 0;
    std::uint16_t level = 0;
    if (!ReadNodeHeader(nullptr, buf, count, level, AOffset) || level != 1) return 0;
    const TLeafHeaders heads = ReadLeafHeaders(buf, count, AOffset);
    if (heads.empty()) return 0;
    std::size_t used = 0;
    for (const TLeafHeader& h : heads) {
        if (h.Length == 0 || h.Offset == 0 || h.Version >= 3 || std::size_t{h.Offset} + h.Length > 65536) return 0;
        used = std::max<std::size_t>(used, std::size_t{h.Offset} + h.Length);
    }
    // The ReiserFS sub-drives active here.
    std::vector<std::int32_t> active;
    if (const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr)
        for (const std::int32_t s : drive->SubDrives)
            if (const TDriveInfo* d = Drives->Get(s); d && d->FileSystem == TFileSystem::fsReiserFS && d->CanBeAnalysed)
                active.push_back(s);
    for (const TLeafHeader& h : heads) {
        if (FAnalysedFiles.empty() || FAnalysedFiles.back().FileInfo.FirstCluster != h.Key.ObjectID) {
            if (!FAnalysedFiles.empty()) PartRecAddPendingFile(ADriveNumber, FAnalysedFiles.size() - 1);
            if (FAnalysedFiles.size() >= kMaxPending) {
                FAnalysedFiles.erase(FAnalysedFiles.begin(), FAnalysedFiles.begin() + kPendingDropped);
                FPendingDrives.erase(FPendingDrives.begin(), FPendingDrives.begin() + kPendingDropped);
            }
            TFile f;
            TFiles::ClearInfo(f.FileInfo, -1);
            f.ParentCluster = h.Key.ParentID;
            f.FileInfo.FirstCluster = h.Key.ObjectID;
            FAnalysedFiles.push_back(std::move(f));
            FPendingDrives.push_back(active);
        }
        TFileInfo& f = FAnalysedFiles.back().FileInfo;
        switch (ItemType(h)) {
        case TItemType::itStatData:
            ReadStatData(buf, AOffset, h, f);
            break;
        case TItemType::itIndirect:
        case TItemType::itDirect:
            PartRecAddDataSector(f, ASector);
            break;
        case TItemType::itDirectory:
            ReadDirectoryItem(buf, AOffset, h, FAnalysedNames);
            break;
        default:
            break;
        }
    }
    return used;
}

void TReiserFS::PartRecAnalyseSectors(const TBytes& buf, std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!drive) return;
        const std::size_t bps = static_cast<std::size_t>(SectorBytes(drive));
        for (std::size_t k = 0; k * bps < buf.size();) {
            k += PartRecAnalyseNode(buf, k, bps, ADriveNumber, ASectorNumber + static_cast<std::int64_t>(k));
            const std::int64_t at = ASectorNumber + static_cast<std::int64_t>(k);
            if (at % 64 == 0) PartRecCloseSubdrives(ADriveNumber, at);
        }
        PartRecForgetSectors(ASectorNumber + static_cast<std::int64_t>(buf.size() / bps));
    } catch (...) {
    }
}

std::size_t TReiserFS::PartRecAnalyseNode(const TBytes& buf, std::size_t AIndex, std::size_t ABytesPerSector,
                                          std::int32_t ADriveNumber, std::int64_t ASector)
{
    if (std::binary_search(FAnalysedBlocks.begin(), FAnalysedBlocks.end(), ASector)) return 1;
    const std::size_t used = PartRecAnalyseLeafNode(buf, AIndex * ABytesPerSector, ADriveNumber, ASector);
    return used > 0 ? std::max<std::size_t>(1, (used + ABytesPerSector - 1) / ABytesPerSector) : 1;
}

void TReiserFS::PartRecCloseSubdrives(std::int32_t ADriveNumber, std::int64_t ASector)
{
    const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!drive) return;
    for (const std::int32_t s : std::vector<std::int32_t>(drive->SubDrives))
        if (TDriveInfo* d = Drives->Get(s);
            d && d->FileSystem == TFileSystem::fsReiserFS && d->CanBeAnalysed && d->FirstSector + d->SectorsCount < ASector)
            d->CanBeAnalysed = false;
}

void TReiserFS::PartRecForgetSectors(std::int64_t ASector)
{
    FAnalysedBlocks.erase(FAnalysedBlocks.begin(), std::lower_bound(FAnalysedBlocks.begin(), FAnalysedBlocks.end(), ASector));
}

void TReiserFS::PartRecAddDataSector(TFileInfo& AInfo, std::int64_t ASector)
{
    if (AInfo.FirstClusters.empty() || AInfo.FirstClusters.back() != ASector) AInfo.FirstClusters.push_back(ASector);
}

std::int64_t TReiserFS::SectorToBlock(const TDriveInfo* ASubDrive, std::int64_t ASector)
{
    const std::int64_t bs = ASubDrive->ReiserFSInfo.BlockSize;
    return bs > 0 ? (ASector - ASubDrive->FirstSector) * SectorBytes(ASubDrive) / bs : ASector;
}

void TReiserFS::PartRecAnalyseDrive(std::int32_t ASubDrive)
{
    // The scan's lists are set aside while the sub-drive is walked, and put
    // back in every case, with the walked blocks' sectors added.
    std::vector<std::int64_t> blocks = std::move(FAnalysedBlocks);
    TFileArray files = std::move(FAnalysedFiles);
    std::vector<std::vector<std::int32_t>> pendingDrives = std::move(FPendingDrives);
    TAnalysedNames names = std::move(FAnalysedNames);
    FPendingDrives.clear();
    FAnalysedBlocks.clear();
    FAnalysedFiles.clear();
    FAnalysedNames.Clear();
    try {
        TDriveInfo* d = Drives ? Drives->Get(ASubDrive) : nullptr;
        if (d && GetDriveInfo(d)) {
            bool stopped = false;
            const std::vector<std::uint32_t> walked = AnalyseVolume(ASubDrive, false, stopped);
            d = Drives->Get(ASubDrive);
            if (d) {
                const std::int64_t bps = SectorBytes(d);
                for (const std::uint32_t b : walked)
                    blocks.push_back(d->FirstSector + std::int64_t{b} * d->ReiserFSInfo.BlockSize / bps);
                std::sort(blocks.begin(), blocks.end());
                blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
            }
        }
    } catch (...) {
    }
    FAnalysedBlocks = std::move(blocks);
    FAnalysedFiles = std::move(files);
    FPendingDrives = std::move(pendingDrives);
    FAnalysedNames = std::move(names);
}

void TReiserFS::PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        const auto isOwn = [](const TDriveInfo& f) { return f.FileSystem == TFileSystem::fsReiserFS; };
        const std::int32_t sub = Drives ? Drives->PartRecAddSubdriveOfFound(ADriveNumber, ASectorNumber, isOwn) : -1;
        if (sub < 0) return;
        PartRecAnalyseDrive(sub);
    } catch (...) {
    }
}

void TReiserFS::PartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    // Every file is offered, newest first; the lists are emptied after, so
    // none is taken out one by one.
    try {
        for (std::size_t i = FAnalysedFiles.size(); i-- > 0;) PartRecGivePendingFile(ADriveNumber, i);
    } catch (...) {
    }
    PartRecDoBeforeAnalyse();
}
