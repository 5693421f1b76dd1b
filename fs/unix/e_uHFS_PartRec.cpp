// HFS+ in the full analysis: the volumes the engine's own header search
// found are bound as sub-drives and analysed (catalog walk, journal pass);
// catalog leaf nodes met anywhere on the drive are collected, and those
// outside every bound volume's catalog add deleted entries to the volume
// that holds them (read back through the node copy), or, at the end, to
// one catch-all HFS drive.
#include <algorithm>
#include <unordered_map>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "e_uHFS.h"
#include "e_uUnixFS_Support.h"

namespace {

constexpr std::int64_t kScanSector = 512;

bool Holds(const TDriveInfo& d, std::int64_t ASector512)
{
    const std::int64_t first = FirstSector512(d);
    return ASector512 >= first && ASector512 < first + SectorsCount512(d);
}

std::uint64_t PartRecKey(std::uint32_t AID, std::uint32_t AParent)
{
    return (static_cast<std::uint64_t>(AID) << 32) | AParent;
}

// The volume's journal area holds the sector.
bool PartRecInJournal(const TDriveInfo& v, std::int64_t ASector512)
{
    if (v.HFSInfo.Journal.Start <= 0) return false;
    const std::int64_t first = FirstSector512(v) + v.HFSInfo.Journal.Start / kScanSector;
    return ASector512 >= first && ASector512 < first + v.HFSInfo.Journal.Size / kScanSector;
}

// True when an HFS sub-drive of the drive being scanned meets APred (other
// drives' volumes, a clone's among them, are no concern of this scan).
template <typename TPred>
bool ScannedDriveHasHFSVolume(TPred APred)
{
    const TDriveInfo* m = Drives ? Drives->Get(Drives->PartRecInfo.MainDrive) : nullptr;
    if (!m) return false;
    for (const std::int32_t i : m->SubDrives) {
        const TDriveInfo* d = Drives->Get(i);
        if (d && d->FileSystem == TFileSystem::fsHFS && APred(*d)) return true;
    }
    return false;
}

}  // namespace

void THFS::PartRecDoBeforeAnalyse()
{
    FPartRec = TPartRecStructure{};
    TDrives::ClearInfo(FPartRec.DriveInfo);
}

bool THFS::PartRecIsInAnalysedExtents(std::int64_t ASector) const
{
    return std::any_of(FPartRec.AnalysedExtents.begin(), FPartRec.AnalysedExtents.end(),
                       [&](const TPartRecExtent& e) { return ASector >= e.Start && ASector < e.Start + e.Count; });
}

void THFS::PartRecBindVolume(std::int32_t ADriveNumber)
{
    FPartRec.AddedVolumes.push_back(ADriveNumber);
    if (const TDriveInfo* v = Drives ? Drives->Get(ADriveNumber) : nullptr)
        std::erase_if(FPartRec.FoundVolumes, [&](const TDriveInfo& f) {
            return f.HFSInfo.TotalBlocks == v->HFSInfo.TotalBlocks && f.HFSInfo.CreateDate == v->HFSInfo.CreateDate;
        });
    AnalyseCatalog(ADriveNumber, false);
    if (Analysing) AnalyseJournalArea(ADriveNumber, false);
    const TDriveInfo* v = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!v || v->BytesPerSector <= 0) return;
    PartRecMarkCatalogNodes(*v);
    for (TPartRecNode& n : FPartRec.Nodes)
        if (!n.Added && !PartRecIsInAnalysedExtents(n.Sector)) PartRecAddNodeFiles(ADriveNumber, n);
}

void THFS::PartRecMarkCatalogNodes(const TDriveInfo& v)
{
    // The live catalog's sectors: nodes there were read by the walk (not
    // when its header node does not read: then the walk read none of them,
    // and the nodes the scan met there are all there is).
    TCatalogHeader h;
    if (!ReadCatalogHeader(&v, h)) return;
    FPartRec.LastNodeSize = h.NodeSize;
    FPartRec.LastBigKeysMask = h.BigKeys;
    const std::int64_t perBlock = v.HFSInfo.BlockSize / kScanSector;
    for (const THFSFileExtent& e : v.HFSInfo.SystemFiles.Catalog)
        FPartRec.AnalysedExtents.push_back(
            {FirstSector512(v) + std::int64_t(e.Start) * perBlock, std::int64_t(e.Count) * perBlock});
    for (TPartRecNode& n : FPartRec.Nodes)
        if (!n.Added && PartRecIsInAnalysedExtents(n.Sector)) n.Added = true;
}

void THFS::PartRecAddNodeFiles(std::int32_t ADriveNumber, TPartRecNode& ANode)
{
    TDriveInfo* v = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!v || ANode.Added || ANode.Files.empty() || !Holds(*v, ANode.Sector) || v->BytesPerSector <= 0) return;
    // Threads of the nodes inside the volume that name one of this node's
    // entries rename it and are used up.
    std::unordered_map<std::uint64_t, std::size_t> own;
    for (std::size_t i = 0; i < ANode.Files.size(); ++i)
        own.emplace(PartRecKey(ANode.Files[i].ID, ANode.Files[i].Parent), i);
    const std::int32_t home = PartRecInnermost(ANode.Sector);
    for (TPartRecNode& n : FPartRec.Nodes) {
        if (!Holds(*v, n.Sector) || PartRecInnermost(n.Sector) != home) continue;
        std::erase_if(n.ThreadRecords, [&](const TThreadRecord& t) {
            const auto it = own.find(PartRecKey(t.ID, t.ParentID));
            if (it == own.end()) return false;
            if (!t.Name.empty()) ANode.Files[it->second].Name = t.Name;
            return true;
        });
    }
    ANode.Added = true;
    // The copy's sector in the volume's own sectors.
    const std::int64_t units = std::max<std::int64_t>(Units512Of(*v), 1);
    const std::int64_t position = (ANode.Sector - FirstSector512(*v)) / units;
    TGathered g;
    g.Files = ANode.Files;
    for (TCatalogRecord& f : g.Files) {
        f.Stale = true;
        f.ThroughCopy = true;
        f.Position = position;
        if (f.ID == 2 && v->VolumeName.empty()) v->VolumeName = f.Name;
    }
    AddCatalogRecords(ADriveNumber, true, g);
}

void THFS::PartRecAddNodeThreads(std::int32_t ADriveNumber, TPartRecNode& ANode)
{
    TDriveInfo* v = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!v || ANode.ThreadRecords.empty() || !Holds(*v, ANode.Sector)) return;
    TGathered g;
    for (const TThreadRecord& t : ANode.ThreadRecords) {
        if (t.ID == 2) {
            if (v->VolumeName.empty()) v->VolumeName = t.Name;
        } else {
            g.Threads.push_back(t);
        }
    }
    AddCatalogRecords(ADriveNumber, true, g);
}

void THFS::PartRecOfferNode(TPartRecNode& ANode)
{
    if (!Drives) return;
    // A volume whose journal area holds the node takes it first.
    for (auto it = FPartRec.AddedVolumes.rbegin(); it != FPartRec.AddedVolumes.rend(); ++it) {
        const TDriveInfo* v = Drives->Get(*it);
        if (v && PartRecInJournal(*v, ANode.Sector)) {
            PartRecAddNodeFiles(*it, ANode);
            return;
        }
    }
    for (auto it = FPartRec.AddedVolumes.rbegin(); it != FPartRec.AddedVolumes.rend() && !ANode.Added; ++it) {
        const TDriveInfo* v = Drives->Get(*it);
        if (v && v->CanBeAnalysed && !PartRecIsInAnalysedExtents(ANode.Sector)) PartRecAddNodeFiles(*it, ANode);
    }
}

void THFS::PartRecAnalyseSectors(const std::vector<std::uint8_t>& buf, std::int32_t ADriveNumber, std::int64_t AFirstSector)
{
    try {
        (void)ADriveNumber;
        const std::int64_t size = static_cast<std::int64_t>(buf.size());
        for (std::int64_t k = 0; (k + 1) * kScanSector <= size; ++k) {
            const std::int64_t at = k * kScanSector;
            const std::int64_t here = AFirstSector + k;
            PartRecVolumeHeader(buf, at, here);
            PartRecJournalInfoBlock(buf, at, here);
            PartRecJournalHeader(buf, at, here);
            PartRecCatalogNode(buf, at, here);
        }
        ProcessMessages();
    } catch (...) {
    }
}

void THFS::PartRecCatalogNode(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector)
{
    // Kind -1, height 1, records.
    const std::int64_t size = static_cast<std::int64_t>(buf.size());
    if (!UnixFS::Holds(buf, AOffset, 14) || buf[static_cast<std::size_t>(AOffset + 8)] != 0xFF ||
        buf[static_cast<std::size_t>(AOffset + 9)] != 1)
        return;
    const std::int64_t count = static_cast<std::int64_t>(UnixFS::Field(buf, AOffset, 10, 2, false));
    if (count == 0 || 14 + 2 * count > FPartRec.LastNodeSize || PartRecIsInAnalysedExtents(ASector)) return;
    TPartRecNode node;
    node.Sector = ASector;
    // The node as far as the block holds it.
    const std::int64_t end = std::min(AOffset + FPartRec.LastNodeSize - 2 * count, size);
    const std::vector<std::uint8_t> bytes(buf.begin() + AOffset, buf.begin() + end);
    ParseLeafRecords(bytes, 14, true, node.ThreadRecords, node.Files, FPartRec.LastBigKeysMask, count,
                     static_cast<std::int64_t>(bytes.size()), ASector);
    if (node.Files.empty() && node.ThreadRecords.empty()) return;
    if (!node.Files.empty()) PartRecOfferNode(node);
    FPartRec.Nodes.push_back(std::move(node));
}

void THFS::PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        const auto isOwn = [](const TDriveInfo& f) { return f.FileSystem == TFileSystem::fsHFS; };
        const std::int32_t n = Drives ? Drives->PartRecAddSubdriveOfFound(ADriveNumber, ASectorNumber, isOwn) : -1;
        if (n < 0) return;
        if (TDriveInfo* d = Drives->Get(n)) GetDriveInfo(d);
        PartRecBindVolume(n);
    } catch (...) {
    }
}

void THFS::PartRecNamesFromThreads()
{
    // Threads by the entry they name, the last node's last thread first.
    struct TAt {
        std::size_t Node, Thread;
    };
    std::unordered_map<std::uint64_t, std::vector<TAt>> threads;
    for (std::size_t n = FPartRec.Nodes.size(); n-- > 0;)
        for (std::size_t t = FPartRec.Nodes[n].ThreadRecords.size(); t-- > 0;) {
            const TThreadRecord& r = FPartRec.Nodes[n].ThreadRecords[t];
            threads[PartRecKey(r.ID, r.ParentID)].push_back({n, t});
        }
    std::vector<std::vector<bool>> used(FPartRec.Nodes.size());
    for (std::size_t n = 0; n < FPartRec.Nodes.size(); ++n) used[n].assign(FPartRec.Nodes[n].ThreadRecords.size(), false);
    for (std::size_t n = FPartRec.Nodes.size(); n-- > 0;) {
        TCatalogRecords& files = FPartRec.Nodes[n].Files;
        for (std::size_t k = files.size(); k-- > 0;) {
            TCatalogRecord& f = files[k];
            if (FPartRec.Nodes[n].Added && !f.Name.empty()) {
                files.erase(files.begin() + static_cast<std::ptrdiff_t>(k));
                continue;
            }
            const auto it = threads.find(PartRecKey(f.ID, f.Parent));
            const std::int32_t home = it != threads.end() ? PartRecInnermost(FPartRec.Nodes[n].Sector) : -1;
            if (it != threads.end())
                for (const TAt& at : it->second) {
                    if (used[at.Node][at.Thread] || PartRecInnermost(FPartRec.Nodes[at.Node].Sector) != home) continue;
                    const TThreadRecord& t = FPartRec.Nodes[at.Node].ThreadRecords[at.Thread];
                    if (t.ID != f.ID || t.ParentID != f.Parent || t.Folder != f.Folder) continue;
                    // A name the record lost, or one it holds only the start of.
                    if (!f.Name.empty() && t.Name.compare(0, f.Name.size(), f.Name) != 0) continue;
                    f.Name = t.Name;
                    used[at.Node][at.Thread] = true;
                    break;
                }
            if (f.Name.empty()) files.erase(files.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    for (std::size_t n = 0; n < FPartRec.Nodes.size(); ++n) {
        std::size_t t = 0;
        std::erase_if(FPartRec.Nodes[n].ThreadRecords, [&](const TThreadRecord&) { return used[n][t++]; });
    }
}

std::int32_t THFS::PartRecInnermost(std::int64_t ASector) const
{
    std::int32_t result = -1;
    std::int64_t size = INT64_MAX;
    for (const std::int32_t v : FPartRec.AddedVolumes) {
        const TDriveInfo* d = Drives ? Drives->Get(v) : nullptr;
        if (d && Holds(*d, ASector) && SectorsCount512(*d) < size) {
            result = v;
            size = SectorsCount512(*d);
        }
    }
    return result;
}

void THFS::PartRecGiveNode(TPartRecNode& ANode, std::int32_t ACatchAll)
{
    if (!Drives) return;
    // The catch-all drive takes only what lies in no other bound volume
    // (it would list again what that volume lists).
    const bool inVolume = std::any_of(FPartRec.AddedVolumes.begin(), FPartRec.AddedVolumes.end(), [&](std::int32_t v) {
        const TDriveInfo* d = Drives->Get(v);
        return v != ACatchAll && d && Holds(*d, ANode.Sector);
    });
    // A volume whose journal area holds the node takes it first.
    for (auto it = FPartRec.AddedVolumes.rbegin(); it != FPartRec.AddedVolumes.rend(); ++it) {
        const TDriveInfo* v = Drives->Get(*it);
        if (v && PartRecInJournal(*v, ANode.Sector)) {
            PartRecAddNodeFiles(*it, ANode);
            PartRecAddNodeThreads(*it, ANode);
            return;
        }
    }
    for (auto it = FPartRec.AddedVolumes.rbegin(); it != FPartRec.AddedVolumes.rend(); ++it) {
        if (*it == ACatchAll && inVolume) continue;
        PartRecAddNodeFiles(*it, ANode);
        PartRecAddNodeThreads(*it, ANode);
    }
}

void THFS::PartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    PartRecFinish(ADriveNumber);
    // The six lists emptied; the node size and key form stay for the next scan.
    TPartRecStructure emptied;
    emptied.LastNodeSize = FPartRec.LastNodeSize;
    emptied.LastBigKeysMask = FPartRec.LastBigKeysMask;
    FPartRec = std::move(emptied);
}

void THFS::PartRecFinish(std::int32_t ADriveNumber)
{
    const bool wasAnalysing = Analysing;
    try {
        Analysing = true;
        PartRecNamesFromThreads();
        const TDriveInfo* m = Drives ? Drives->Get(ADriveNumber) : nullptr;
        std::int32_t catchAll = -1;
        if (m) {
            // The span of the nodes left that lie in no bound volume (those
            // that do go to it below).
            std::int64_t q = FirstSector512(*m) + SectorsCount512(*m), p = FirstSector512(*m);
            for (const TPartRecNode& n : FPartRec.Nodes) {
                if (n.Files.empty() && n.ThreadRecords.empty()) continue;
                const bool bound = std::any_of(FPartRec.AddedVolumes.begin(), FPartRec.AddedVolumes.end(), [&](std::int32_t v) {
                    const TDriveInfo* d = Drives->Get(v);
                    return d && Holds(*d, n.Sector);
                });
                if (bound || PartRecIsInAnalysedExtents(n.Sector)) continue;
                q = std::min(q, n.Sector);
                p = std::max(p, n.Sector);
            }
            if (p >= q && Analysing) {
                const TDriveInfo* found = nullptr;
                for (const TDriveInfo& f : FPartRec.FoundVolumes)
                    if (Holds(f, q) && Holds(f, p)) {
                        found = &f;
                        break;
                    }
                const std::int32_t sub = Drives->PartRecAddSubdrive(ADriveNumber, TFileSystem::fsHFS);
                if (TDriveInfo* d = Drives->Get(sub)) {
                    catchAll = sub;
                    d->HFSInfo.BlockSize = 4096;
                    if (found) {
                        // The found header's volume, where the extents of its
                        // entries count from.
                        const std::int64_t units = std::max<std::int64_t>(Units512Of(*d), 1);
                        const std::int64_t end = FirstSector512(*d) + SectorsCount512(*d);
                        const std::int64_t first = std::max(FirstSector512(*found), FirstSector512(*d));
                        const std::int64_t last = std::min(first + SectorsCount512(*found), end);
                        d->FirstSector = d->DefaultFirstSector = first / units;
                        d->SectorsCount = d->DefaultSectorsCount = (last - first) / units;
                        d->HFSInfo = found->HFSInfo;
                    }
                    PartRecBindVolume(sub);
                    PartRecNamesFromThreads();
                }
            }
        }
        for (TPartRecNode& n : FPartRec.Nodes)
            if (Analysing && !PartRecIsInAnalysedExtents(n.Sector)) PartRecGiveNode(n, catchAll);
    } catch (...) {
    }
    Analysing = wasAnalysing && Analysing;
}

// A volume of this creation date is a sub-drive of the scanned drive already.
bool THFS::PartRecDateTaken(TDateTime ADate) const
{
    return ADate != 0 && ScannedDriveHasHFSVolume([ADate](const TDriveInfo& d) { return d.HFSInfo.CreateDate == ADate; });
}

void THFS::PartRecVolumeHeader(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector)
{
    if (AOffset > INT32_MAX || !IsPartition(buf, static_cast<std::int32_t>(AOffset))) return;
    TDriveInfo& v = FPartRec.DriveInfo;
    TDrives::ClearInfo(v);
    v.BytesPerSector = kScanSector;
    if (!Parse(v, buf, static_cast<std::int32_t>(AOffset), true)) return;
    if (PartRecDateTaken(v.HFSInfo.CreateDate)) return;
    const std::int64_t h = AOffset + 1024;
    auto readForks = [&](TDriveInfo& d) {
        ReadForkExtents(d, buf, h + 112, d.HFSInfo.SystemFiles.Allocation);
        ReadForkExtents(d, buf, h + 192, d.HFSInfo.SystemFiles.Extents);
        ReadForkExtents(d, buf, h + 272, d.HFSInfo.SystemFiles.Catalog);
        ReadForkExtents(d, buf, h + 352, d.HFSInfo.SystemFiles.Attributes);
        ReadForkExtents(d, buf, h + 432, d.HFSInfo.SystemFiles.Startup);
    };
    // A bound volume still being scanned whose header gave no creation date
    // takes this header of its block size (its copy, met at its end): the
    // header's facts with its special files' extents, inside the bound
    // volume, and the journal's position read from there (the scratch parse
    // has neither: the volume's files would no longer read). A header of
    // another block count is another volume's (one stored inside it): its
    // extents would point the bound volume's catalog elsewhere.
    for (auto it = FPartRec.AddedVolumes.rbegin(); it != FPartRec.AddedVolumes.rend(); ++it) {
        TDriveInfo* b = Drives ? Drives->Get(*it) : nullptr;
        if (b && b->CanBeAnalysed && b->HFSInfo.CreateDate == 0 && b->HFSInfo.BlockSize == v.HFSInfo.BlockSize &&
            (b->HFSInfo.TotalBlocks == 0 || b->HFSInfo.TotalBlocks == v.HFSInfo.TotalBlocks)) {
            const bool copy = b->HFSInfo.IsVolumeHeaderCopy;
            b->HFSInfo = v.HFSInfo;
            b->HFSInfo.IsVolumeHeaderCopy = copy;
            readForks(*b);
            ReadJournalInfo(*b);
            return;
        }
    }
    for (const TDriveInfo& f : FPartRec.FoundVolumes)
        if (f.HFSInfo.CreateDate == v.HFSInfo.CreateDate && f.HFSInfo.TotalBlocks == v.HFSInfo.TotalBlocks) return;
    v.FirstSector = ASector;
    v.SectorsCount = UnixFS::Bytes(v.HFSInfo.TotalBlocks, v.HFSInfo.BlockSize) / kScanSector;
    // The special files' extents, inside the volume the header gives: a
    // volume bound through this header walks its catalog with them.
    readForks(v);
    FPartRec.FoundVolumes.push_back(v);
    PartRecPairJournal();
}

void THFS::PartRecPairJournal()
{
    // The pending journal blocks may now agree on a found volume's start.
    for (std::size_t i = FPartRec.JournalInfos.size(); i-- > 0;)
        for (std::size_t h = FPartRec.JournalHeaders.size(); h-- > 0;)
            if (PartRecBindByJournal(FPartRec.JournalInfos[i].Sector, FPartRec.JournalInfos[i].Offset, FPartRec.JournalHeaders[h])) {
                FPartRec.JournalInfos.erase(FPartRec.JournalInfos.begin() + static_cast<std::ptrdiff_t>(i));
                FPartRec.JournalHeaders.erase(FPartRec.JournalHeaders.begin() + static_cast<std::ptrdiff_t>(h));
                return;
            }
}

void THFS::PartRecJournalInfoBlock(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector)
{
    // Flags 1 (the journal lies in the volume), a zero device signature,
    // offset and size non-zero multiples of the sector.
    if (!UnixFS::Holds(buf, AOffset, 52) || UnixFS::Field(buf, AOffset, 0, 4, false) != 1) return;
    for (std::int64_t i = 4; i < 36; ++i)
        if (buf[static_cast<std::size_t>(AOffset + i)] != 0) return;
    const std::uint64_t offset = UnixFS::Field(buf, AOffset, 36, 8, false);
    const std::uint64_t size = UnixFS::Field(buf, AOffset, 44, 8, false);
    if (offset == 0 || size == 0 || offset % kScanSector != 0 || size % kScanSector != 0 || offset > (1ull << 50)) return;
    for (std::size_t h = 0; h < FPartRec.JournalHeaders.size(); ++h)
        if (PartRecBindByJournal(ASector, static_cast<std::int64_t>(offset), FPartRec.JournalHeaders[h])) {
            FPartRec.JournalHeaders.erase(FPartRec.JournalHeaders.begin() + static_cast<std::ptrdiff_t>(h));
            return;
        }
    FPartRec.JournalInfos.push_back({ASector, static_cast<std::int64_t>(offset)});
}

void THFS::PartRecJournalHeader(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector)
{
    if (UnixFS::Field(buf, AOffset, 0, 4) != 0x4A4E4C78 || UnixFS::Field(buf, AOffset, 4, 4) != 0x12345678) return;
    const std::uint64_t headerSize = UnixFS::Field(buf, AOffset, 40, 4);
    if (headerSize == 0 || headerSize % kScanSector != 0) return;
    for (std::size_t i = 0; i < FPartRec.JournalInfos.size(); ++i)
        if (PartRecBindByJournal(FPartRec.JournalInfos[i].Sector, FPartRec.JournalInfos[i].Offset, ASector)) {
            FPartRec.JournalInfos.erase(FPartRec.JournalInfos.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    FPartRec.JournalHeaders.push_back(ASector);
}

bool THFS::PartRecBindByJournal(std::int64_t AInfo, std::int64_t AOffset, std::int64_t AHeader)
{
    if (!Drives) return false;
    for (std::size_t k = 0; k < FPartRec.FoundVolumes.size(); ++k) {
        const TDriveInfo& v = FPartRec.FoundVolumes[k];
        if (v.HFSInfo.Journal.Info == 0) continue;
        const std::int64_t start = AInfo - UnixFS::Bytes(v.HFSInfo.Journal.Info, v.HFSInfo.BlockSize) / kScanSector;
        if (start < 0 || start + AOffset / kScanSector != AHeader || v.FirstSector < start ||
            v.FirstSector > start + v.SectorsCount)
            continue;
        // A volume bound already on this drive (by the engine's own search)
        // is not bound twice.
        const std::int32_t main = Drives->PartRecInfo.MainDrive;
        const bool bound = ScannedDriveHasHFSVolume([start](const TDriveInfo& d) { return FirstSector512(d) == start; });
        if (bound || PartRecDateTaken(v.HFSInfo.CreateDate)) continue;
        const TDriveInfo* m = Drives->Get(main);
        const std::int64_t units = m ? std::max<std::int64_t>(Units512Of(*m), 1) : 1;
        const THFSInfo info = v.HFSInfo;
        const std::int64_t sectors = v.SectorsCount;
        FPartRec.FoundVolumes.erase(FPartRec.FoundVolumes.begin() + static_cast<std::ptrdiff_t>(k));
        const std::int32_t n = Drives->PartRecAddSubdrive(main, TFileSystem::fsHFS);
        TDriveInfo* sub = Drives->Get(n);
        if (!sub) return true;
        sub->FirstSector = sub->DefaultFirstSector = start / units;
        sub->SectorsCount = sub->DefaultSectorsCount = sectors / units;
        sub->HFSInfo = info;
        ReadJournalInfo(*sub);
        if (sub->VolumeName.empty()) sub->VolumeName = GetVolumeName(sub);
        PartRecBindVolume(n);
        return true;
    }
    return false;
}
