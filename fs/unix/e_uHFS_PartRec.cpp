// HFS+ in the full analysis: the volumes the engine's own header search
// found are bound as sub-drives and analysed (catalog walk, journal pass);
// catalog leaf nodes met anywhere on the drive are collected, and those
// outside every bound volume's catalog add deleted entries to the volume
// that holds them (read back through the node copy), or, at the end, to
// one catch-all HFS drive.
#include <algorithm>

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

}  // namespace

void THFS::PartRecDoBeforeAnalyse()
{
    FFoundVolumes.clear();
    FJournalInfos.clear();
    FJournalHeaders.clear();
    FAddedVolumes.clear();
    FAnalysedExtents.clear();
    FNodes.clear();
    FLastNodeSize = 8192;
    FLastBigKeys = true;
}

bool THFS::PartRecIsInAnalysedExtents(std::int64_t ASector) const
{
    return std::any_of(FAnalysedExtents.begin(), FAnalysedExtents.end(),
                       [&](const TPartRecExtent& e) { return ASector >= e.Start && ASector < e.Start + e.Count; });
}

void THFS::PartRecBindVolume(std::int32_t ADriveNumber)
{
    FAddedVolumes.push_back(ADriveNumber);
    AnalyseCatalog(ADriveNumber, false);
    if (Analysing) AnalyseJournalArea(ADriveNumber, false);
    const TDriveInfo* v = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!v || v->BytesPerSector <= 0) return;
    // The live catalog's sectors: nodes there were read by the walk.
    const std::int64_t units = std::max<std::int64_t>(Units512Of(*v), 1);
    const std::int64_t perBlock = v->HFSInfo.BlockSize / kScanSector;
    for (const THFSFileExtent& e : v->HFSInfo.SystemFiles.Catalog)
        FAnalysedExtents.push_back({FirstSector512(*v) + std::int64_t(e.Start) * perBlock, std::int64_t(e.Count) * perBlock});
    (void)units;
    TCatalogHeader h;
    if (ReadCatalogHeader(v, h)) {
        FLastNodeSize = h.NodeSize;
        FLastBigKeys = h.BigKeys;
    }
    for (TPartRecNode& n : FNodes) {
        if (n.Added) continue;
        if (PartRecIsInAnalysedExtents(n.Sector)) n.Added = true;
        else PartRecAddNodeFiles(ADriveNumber, n);
    }
}

void THFS::PartRecAddNodeFiles(std::int32_t ADriveNumber, TPartRecNode& ANode)
{
    TDriveInfo* v = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!v || ANode.Added || !Holds(*v, ANode.Sector) || v->BytesPerSector <= 0) return;
    if (ANode.Records.Files.empty() && ANode.Records.Threads.empty()) return;
    ANode.Added = true;
    // The copy's sector in the volume's own sectors.
    const std::int64_t units = std::max<std::int64_t>(Units512Of(*v), 1);
    const std::int64_t position = (ANode.Sector - FirstSector512(*v)) / units;
    TGathered g = ANode.Records;
    for (TCatalogRecord& f : g.Files) {
        f.Stale = true;
        f.ThroughCopy = true;
        f.Position = position;
        if (f.ID == 2 && v->VolumeName.empty()) v->VolumeName = f.Name;
    }
    for (const TThreadRecord& t : g.Threads)
        if (t.ID == 2 && v->VolumeName.empty()) v->VolumeName = t.Name;
    AddCatalogRecords(ADriveNumber, true, g);
}

void THFS::PartRecOfferNode(TPartRecNode& ANode)
{
    if (!Drives) return;
    // A volume whose journal area holds the node takes it first.
    for (auto it = FAddedVolumes.rbegin(); it != FAddedVolumes.rend(); ++it) {
        const TDriveInfo* v = Drives->Get(*it);
        if (!v || v->HFSInfo.Journal.Start <= 0) continue;
        const std::int64_t first = FirstSector512(*v) + v->HFSInfo.Journal.Start / kScanSector;
        if (ANode.Sector >= first && ANode.Sector < first + v->HFSInfo.Journal.Size / kScanSector) {
            PartRecAddNodeFiles(*it, ANode);
            return;
        }
    }
    for (auto it = FAddedVolumes.rbegin(); it != FAddedVolumes.rend() && !ANode.Added; ++it) {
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
            // A catalog leaf node: kind -1, height 1, records.
            if (buf[static_cast<std::size_t>(at + 8)] != 0xFF || buf[static_cast<std::size_t>(at + 9)] != 1) continue;
            const std::int64_t count = static_cast<std::int64_t>(UnixFS::Field(buf, at, 10, 2, false));
            if (count == 0 || 14 + 2 * count > FLastNodeSize) continue;
            const std::int64_t sector = AFirstSector + k;
            if (PartRecIsInAnalysedExtents(sector)) continue;
            TPartRecNode node;
            node.Sector = sector;
            const std::int64_t end = std::min(at + FLastNodeSize - 2 * count, size);
            // The node as far as the block holds it.
            const std::vector<std::uint8_t> bytes(buf.begin() + at, buf.begin() + end);
            ParseLeafRecords(bytes, 14, true, node.Records.Threads, node.Records.Files, FLastBigKeys, count,
                             static_cast<std::int64_t>(bytes.size()), sector);
            if (node.Records.Files.empty() && node.Records.Threads.empty()) continue;
            if (!node.Records.Files.empty()) PartRecOfferNode(node);
            FNodes.push_back(std::move(node));
        }
        ProcessMessages();
    } catch (...) {
    }
}

void THFS::PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
        const TDriveInfo* parent = Drives->Get(ADriveNumber);
        if (!parent) return;
        const std::int64_t position = FirstSector512(*parent) + ASectorNumber;
        const auto& found = Drives->PartRecInfo.FoundDrives;
        std::int32_t pick = -1;
        for (std::size_t k = found.size(); k-- > 0 && pick < 0;)
            if (found[k].FileSystem == TFileSystem::fsHFS && FirstSector512(found[k]) + SectorsCount512(found[k]) >= position)
                pick = static_cast<std::int32_t>(k);
        if (pick < 0) return;
        const std::int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, TFileSystem::fsHFS);
        if (Drives->IsWrongNumber(n)) return;
        Drives->PartRecApplyFoundDriveInfoToDrive(n, pick);
        if (TDriveInfo* d = Drives->Get(n)) GetDriveInfo(d);
        PartRecBindVolume(n);
    } catch (...) {
    }
}

void THFS::PartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    const bool wasAnalysing = Analysing;
    try {
        Analysing = true;
        // Nodes no bound volume took: a volume whose journal area holds
        // them, else one catch-all drive over the scanned drive.
        for (TPartRecNode& n : FNodes)
            if (!n.Added && !PartRecIsInAnalysedExtents(n.Sector)) PartRecOfferNode(n);
        const bool left = std::any_of(FNodes.begin(), FNodes.end(), [](const TPartRecNode& n) {
            return !n.Added && !n.Records.Files.empty();
        });
        if (left && Drives) {
            const std::int32_t sub = Drives->PartRecAddSubdrive(ADriveNumber, TFileSystem::fsHFS);
            if (TDriveInfo* d = Drives->Get(sub)) {
                d->HFSInfo.BlockSize = 4096;
                for (TPartRecNode& n : FNodes)
                    if (!n.Added && Analysing) PartRecAddNodeFiles(sub, n);
            }
        }
    } catch (...) {
    }
    Analysing = wasAnalysing && Analysing;
    FAddedVolumes.clear();
    FAnalysedExtents.clear();
    FNodes.clear();
    FFoundVolumes.clear();
    FJournalInfos.clear();
    FJournalHeaders.clear();
}

// A volume of this creation date is a sub-drive already.
bool THFS::PartRecDateTaken(TDateTime ADate) const
{
    if (ADate == 0 || !Drives) return false;
    for (std::int32_t i = 0; i < Drives->Count(); ++i) {
        const TDriveInfo* d = Drives->Get(i);
        if (d && d->IsSubDrive && d->FileSystem == TFileSystem::fsHFS && d->HFSInfo.CreateDate == ADate) return true;
    }
    return false;
}

void THFS::PartRecVolumeHeader(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector)
{
    if (AOffset > INT32_MAX || !IsPartition(buf, static_cast<std::int32_t>(AOffset))) return;
    TDriveInfo v;
    v.BytesPerSector = kScanSector;
    if (!Parse(v, buf, static_cast<std::int32_t>(AOffset), true)) return;
    if (PartRecDateTaken(v.HFSInfo.CreateDate)) return;
    for (const TDriveInfo& f : FFoundVolumes)
        if (f.HFSInfo.CreateDate == v.HFSInfo.CreateDate && f.HFSInfo.TotalBlocks == v.HFSInfo.TotalBlocks) return;
    v.FirstSector = ASector;
    v.SectorsCount = UnixFS::Bytes(v.HFSInfo.TotalBlocks, v.HFSInfo.BlockSize) / kScanSector;
    FFoundVolumes.push_back(std::move(v));
    // The pending journal blocks may now agree on this volume's start.
    for (std::size_t i = FJournalInfos.size(); i-- > 0;)
        for (std::size_t h = FJournalHeaders.size(); h-- > 0;)
            if (PartRecBindByJournal(FJournalInfos[i].Sector, FJournalInfos[i].Offset, FJournalHeaders[h])) {
                FJournalInfos.erase(FJournalInfos.begin() + static_cast<std::ptrdiff_t>(i));
                FJournalHeaders.erase(FJournalHeaders.begin() + static_cast<std::ptrdiff_t>(h));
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
    for (std::size_t h = 0; h < FJournalHeaders.size(); ++h)
        if (PartRecBindByJournal(ASector, static_cast<std::int64_t>(offset), FJournalHeaders[h])) {
            FJournalHeaders.erase(FJournalHeaders.begin() + static_cast<std::ptrdiff_t>(h));
            return;
        }
    FJournalInfos.push_back({ASector, static_cast<std::int64_t>(offset)});
}

void THFS::PartRecJournalHeader(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ASector)
{
    if (UnixFS::Field(buf, AOffset, 0, 4) != 0x4A4E4C78 || UnixFS::Field(buf, AOffset, 4, 4) != 0x12345678) return;
    const std::uint64_t headerSize = UnixFS::Field(buf, AOffset, 40, 4);
    if (headerSize == 0 || headerSize % kScanSector != 0) return;
    for (std::size_t i = 0; i < FJournalInfos.size(); ++i)
        if (PartRecBindByJournal(FJournalInfos[i].Sector, FJournalInfos[i].Offset, ASector)) {
            FJournalInfos.erase(FJournalInfos.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    FJournalHeaders.push_back(ASector);
}

bool THFS::PartRecBindByJournal(std::int64_t AInfo, std::int64_t AOffset, std::int64_t AHeader)
{
    if (!Drives) return false;
    for (std::size_t k = 0; k < FFoundVolumes.size(); ++k) {
        const TDriveInfo& v = FFoundVolumes[k];
        if (v.HFSInfo.Journal.Info == 0) continue;
        const std::int64_t start = AInfo - UnixFS::Bytes(v.HFSInfo.Journal.Info, v.HFSInfo.BlockSize) / kScanSector;
        if (start < 0 || start + AOffset / kScanSector != AHeader || v.FirstSector < start ||
            v.FirstSector > start + v.SectorsCount)
            continue;
        // A volume bound already (by the engine's own search) is not bound twice.
        bool bound = false;
        for (std::int32_t i = 0; i < Drives->Count() && !bound; ++i) {
            const TDriveInfo* d = Drives->Get(i);
            bound = d && d->IsSubDrive && d->FileSystem == TFileSystem::fsHFS && FirstSector512(*d) == start;
        }
        if (bound || PartRecDateTaken(v.HFSInfo.CreateDate)) continue;
        const std::int32_t main = Drives->PartRecInfo.MainDrive;
        const TDriveInfo* m = Drives->Get(main);
        const std::int64_t units = m ? std::max<std::int64_t>(Units512Of(*m), 1) : 1;
        const THFSInfo info = v.HFSInfo;
        const std::int64_t sectors = v.SectorsCount;
        FFoundVolumes.erase(FFoundVolumes.begin() + static_cast<std::ptrdiff_t>(k));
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
