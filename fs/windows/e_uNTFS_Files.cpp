// The volume analysis: every record of the MFT map read in large pieces,
// parsed and handed to the file model, root entries placed below the
// drive's root marker and metadata files in the system data folder; and
// the listing of a drive's live files without the file model.
#include <algorithm>
#include <ctime>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

// The local time now as days since 1899-12-30.
TDateTime LocalNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return 25569.0 + static_cast<double>(timegm(&local)) / 86400.0;
}

// Bytes of records read in one request.
constexpr std::int64_t kRecordPieceBytes = 1024 * 1024;

// Records past the map that are no record (or not in use), met in a row,
// after which the $MFT is taken to hold nothing more.
constexpr std::int64_t kRecordsPastMapGap = 1024;

// The records a walk may visit: the map's, and those the $MFT's runs hold
// past it.
std::int64_t WalkRecords(const TDriveInfo* d)
{
    const auto mapped = static_cast<std::int64_t>(d->NTFSInfo.MFTStructure.size());
    return d->NTFSInfo.MFTRuns.empty() ? mapped : std::max(mapped, d->NTFSInfo.MFTRecordCount);
}

// Calls AOnRecord(buf, offset, number) for every record of the map in
// order, reading runs of contiguous records in large pieces; records
// ASkip answers true for are passed over unread. Past the map (records
// after the last one in use) it reads on until kRecordsPastMapGap records
// in a row are no record or skipped. False from AOnRecord stops.
template <typename TSkip, typename TOnRecord>
void ForEachMFTRecord(const TNTFS& ntfs, const TDriveInfo* d, TSkip ASkip, TOnRecord AOnRecord)
{
    const auto& info = d->NTFSInfo;
    const std::int64_t bps = d->BytesPerSector;
    const std::int64_t rs = info.MFTRecordSize;
    if (bps <= 0 || rs <= 0 || rs % bps != 0) return;
    const std::int64_t spc = TNTFS::GetSectorsPerCluster(d), cb = spc * bps;
    const auto mapped = static_cast<std::int64_t>(info.MFTStructure.size());
    const std::int64_t records = WalkRecords(d);
    const std::int64_t perPiece = std::max<std::int64_t>(1, kRecordPieceBytes / rs);
    TNTFSByteArray buf;
    TNTFSByteArray single;
    std::size_t runIndex = 0;
    const auto& runs = info.MFTRuns;
    std::int64_t gap = 0;
    bool ended = false;
    // The gap rule past the map; false ends the walk.
    auto pastMap = [&](std::int64_t i, bool ARecord) {
        if (i < mapped) return true;
        gap = ARecord ? 0 : gap + 1;
        ended = gap >= kRecordsPastMapGap;
        return !ended;
    };
    auto deliver = [&](const TNTFSByteArray& ABuf, std::int32_t AOffset, std::int64_t i) {
        if (!pastMap(i, !ABuf.empty() && TNTFS::IsMFT(ABuf, AOffset))) return false;
        return static_cast<bool>(AOnRecord(ABuf, AOffset, i));
    };
    for (std::int64_t i = 0; i < records && !ended;) {
        if (ASkip(i)) {
            if (!pastMap(i, false)) return;
            ++i;
            continue;
        }
        // Records that lie whole in the run holding record i.
        const std::int64_t pos = i * rs;
        while (runIndex < runs.size() && (runs[runIndex].VCN + runs[runIndex].Count) * cb <= pos) ++runIndex;
        std::int64_t k = 0;
        std::int64_t sector = 0;
        if (runIndex < runs.size() && runs[runIndex].LCN >= 0 && runs[runIndex].VCN * cb <= pos) {
            const auto& r = runs[runIndex];
            const std::int64_t avail = (r.VCN + r.Count) * cb - pos;
            k = std::min({avail / rs, perPiece, records - i});
            sector = (r.LCN * cb + pos - r.VCN * cb) / bps;
        } else if (runs.empty()) {
            k = 1;
            sector = info.MFTStructure[static_cast<std::size_t>(i)];
            // Contiguous map elements read together.
            while (k < perPiece && i + k < records &&
                   info.MFTStructure[static_cast<std::size_t>(i + k)] == sector + k * (rs / bps))
                ++k;
        }
        if (k > 0) {
            buf.resize(static_cast<std::size_t>(k * rs));
            if (ReadSectors(d, d->FirstSector + sector, k * rs / bps, buf.data(), d->BytesPerSector) ==
                static_cast<std::uint64_t>(k * rs)) {
                for (std::int64_t j = 0; j < k; ++j) {
                    if (ASkip(i + j)) {
                        if (!pastMap(i + j, false)) return;
                        continue;
                    }
                    if (!deliver(buf, static_cast<std::int32_t>(j * rs), i + j)) return;
                }
                i += k;
                continue;
            }
            k = 1;  // an unreadable piece: record by record
        }
        // A record split over two runs (or one in an unreadable piece).
        if (ntfs.ReadMFTRecord(d, i, single)) {
            if (!deliver(single, 0, i)) return;
        } else if (!deliver(TNTFSByteArray{}, 0, i)) {
            return;
        }
        ++i;
    }
}

}  // namespace

void TNTFS::DoBeforeAnalyse(PDriveInfo d)
{
    if (!d) return;
    auto& info = d->NTFSInfo;
    info.MFTStructure.clear();
    info.MFTRuns.clear();
    info.MFTRecordCount = 0;
    info.PartRecMFTStructure.clear();
    info.MFTUsage.clear();
    info.UnknownFirstClusterFiles.clear();
    info.SystemDataFolderAdded = false;
    info.LastMFTNumber = -1;
}

void TNTFS::DoAfterAnalyse(PDriveInfo d)
{
    if (!d) return;
    if (IsPartRecAnalyse()) {
        try {
            PartRecChangeVolumeName(d);
            if (Analysing) RemoveGuessedFolders(d);
        } catch (...) {
        }
    }
    d->NTFSInfo.UnknownFirstClusterFiles.clear();
    d->NTFSInfo.SystemDataFolderAdded = false;
    d->NTFSInfo.LastMFTNumber = -1;
}

bool TNTFS::IsSystemDataName(const TFile& AFile)
{
    const std::string& name = AFile.FileInfo.strName;
    return !name.empty() && AFile.ParentCluster == kRecordRoot && name[0] == '$' &&
           name.find('.') == std::string::npos;
}

void TNTFS::FillSystemDataFolderInfo(TFileInfo& AInfo)
{
    TFiles::ClearInfo(AInfo, -1);
    AInfo.blnFolder = true;
    AInfo.Atributes.blnSystem = true;
    AInfo.FirstCluster = FileMarkers::NTFSSystemData;
    AInfo.strName = NTFSSystemDataName();
    const TDateTime now = LocalNow();
    AInfo.TimeStamp.dtCreated = AInfo.TimeStamp.dtModified = AInfo.TimeStamp.dtAccessed = now;
}

namespace {

TNTFS::TEntrySink FileModelSink()
{
    return [](const TFileInfo& AInfo, std::int64_t AParent, bool ACount) {
        if (Files) Files->Add(AInfo, AParent, ACount);
    };
}

}  // namespace

void TNTFS::AddSystemDataFolder(std::int32_t aDriveNumber)
{
    AddSystemDataFolder(Drives ? Drives->Get(aDriveNumber) : nullptr, aDriveNumber, FileModelSink());
}

void TNTFS::AddSystemDataFolder(PDriveInfo d, std::int32_t aDriveNumber, const TEntrySink& ASink)
{
    if (!d || d->NTFSInfo.SystemDataFolderAdded || !ASink) return;
    TFileInfo info;
    FillSystemDataFolderInfo(info);
    info.aDriveNumber = aDriveNumber;
    ASink(info, FileMarkers::Root, false);
    d->NTFSInfo.SystemDataFolderAdded = true;
}

void TNTFS::CheckRootParent(TFile& AFile)
{
    CheckRootParent(Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr, AFile, FileModelSink());
}

void TNTFS::CheckRootParent(PDriveInfo d, TFile& AFile, const TEntrySink& ASink)
{
    if (IsSystemDataName(AFile)) {
        AFile.ParentCluster = FileMarkers::NTFSSystemData;
        AddSystemDataFolder(d, AFile.FileInfo.aDriveNumber, ASink);
    }
    if (AFile.ParentCluster == kRecordRoot) AFile.ParentCluster = FileMarkers::Root;
}

bool TNTFS::AnalyseRecord(const TNTFSByteArray& buf, std::int32_t iStart, std::int32_t aDriveNumber, std::int64_t MFTNumber,
                          std::int64_t SectorNumber, bool CanCheckNewDrive)
{
    return AnalyseRecord(Drives ? Drives->Get(aDriveNumber) : nullptr, buf, iStart, aDriveNumber, MFTNumber, SectorNumber,
                         CanCheckNewDrive, FileModelSink());
}

bool TNTFS::AnalyseRecord(PDriveInfo d, const TNTFSByteArray& buf, std::int32_t iStart, std::int32_t aDriveNumber,
                          std::int64_t MFTNumber, std::int64_t SectorNumber, bool CanCheckNewDrive, const TEntrySink& ASink)
{
    try {
        if (!d || !ASink) return false;
        // MFTNumber -1: a record the full scan met at SectorNumber.
        const bool scan = MFTNumber < 0;
        std::int64_t chain = MFTNumber;
        bool mapped = false;
        if (scan) {
            if (SectorNumber < 0 || !IsMFT(buf, iStart)) return false;
            if (!d->NTFSInfo.MFTRuns.empty()) {
                // A bound volume: its $MFT's runs say which record lies here,
                // and a sector they do not hold is no record of it.
                chain = MFTNumberAtSector(d, SectorNumber);
                if (chain < 0) return false;
                mapped = true;
            } else {
                chain = InferMFTNumber(d, SectorNumber);
            }
        }
        TFileArray found;
        bool extension = false;
        std::string volumeName;
        AnalyseMFTRecord(d, buf, iStart, true, found, extension, volumeName, MFTNumber, SectorNumber, false, chain);
        if (extension) return false;
        if (scan && !volumeName.empty() && d->VolumeName.empty()) d->VolumeName = volumeName;
        for (TFile& f : found) {
            f.FileInfo.aDriveNumber = aDriveNumber;
            if (scan) {
                if (CanCheckNewDrive && IsPartRecAnalyse() &&
                    PartRecCheckNewDrive(buf, iStart, f.FileInfo.strName, SectorNumber, aDriveNumber))
                    return true;  // analysed again on the volume it bound
                if (mapped) {
                    f.FileInfo.FirstCluster = chain;
                } else {
                    PartRecSetMFTNumber(d, f, SectorNumber);
                }
                if (!f.FileInfo.blnDeleted && f.FileInfo.FirstCluster >= 0)
                    f.FileInfo.blnDeleted = IsMFTDeleted(d, f.FileInfo.FirstCluster, false);
            }
            if (f.FileInfo.FirstCluster < 0) {
                // Numbered once the scan has ended.
                AddUnknownFirstClusterFile(d, f);
                continue;
            }
            if (f.FileInfo.FirstCluster == kRecordRoot) continue;  // the root itself
            CheckRootParent(d, f, ASink);
            ASink(f.FileInfo, f.ParentCluster, true);
        }
        return !found.empty();
    } catch (...) {
        return false;
    }
}

void TNTFS::AnalyseSystem(std::int32_t ADriveNumber)
{
    AnalyseDrive(Drives ? Drives->Get(ADriveNumber) : nullptr, ADriveNumber, FileModelSink());
}

void TNTFS::AnalyseDrive(PDriveInfo d, std::int32_t ADriveNumber, const TEntrySink& ASink)
{
    ReportAnalyseProgress(0.0);
    if (!d) return;
    d->Analysed = TAnalyseInformation::aiPartial;
    DoBeforeAnalyse(d);
    if (!GetDriveInfo(d, false, false) || !Analysing || d->NTFSInfo.MFTStructure.empty()) return;
    try {
        const std::int64_t records = WalkRecords(d);
        std::int64_t lastReport = -1;
        bool stopped = false;
        ForEachMFTRecord(
            *this, d, [](std::int64_t) { return false; },
            [&](const TNTFSByteArray& buf, std::int32_t offset, std::int64_t i) {
                if (!buf.empty()) AnalyseRecord(d, buf, offset, ADriveNumber, i, -1, true, ASink);
                if (i - lastReport >= 256 || i + 1 == records) {
                    lastReport = i;
                    ReportAnalyseProgress(records > 1 ? std::clamp(static_cast<double>(i) / static_cast<double>(records - 1), 0.0, 1.0) : 1.0);
                    ProcessMessages();
                    if (!Analysing) {
                        stopped = true;
                        return false;
                    }
                }
                return true;
            });
        if (!stopped && Analysing) d->Analysed = TAnalyseInformation::aiFull;
    } catch (...) {
    }
    if (Analysing) ReportAnalyseProgress(1.0);
    DoAfterAnalyse(d);
}

void TNTFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!d) return;
        DoBeforeAnalyse(d);
        if (!GetDriveInfo(d, false, false) || d->NTFSInfo.MFTStructure.empty()) return;
        bool systemFolderAdded = false;
        ForEachMFTRecord(
            *this, d, [d](std::int64_t i) { return IsMFTDeleted(d, i, false); },
            [&](const TNTFSByteArray& buf, std::int32_t offset, std::int64_t i) {
                if (buf.empty()) return true;
                TFileArray found;
                bool extension = false;
                std::string volumeName;
                AnalyseMFTRecord(d, buf, offset, true, found, extension, volumeName, i, -1, ARootDirOnly);
                if (!Analysing) return false;
                if (extension) return true;
                TFileArray kept;
                for (TFile& f : found) {
                    if (f.FileInfo.strName.empty() || f.FileInfo.strName == ".") continue;
                    if (IsSystemDataName(f)) {
                        if (!systemFolderAdded) {
                            systemFolderAdded = true;
                            TFile folder;
                            FillSystemDataFolderInfo(folder.FileInfo);
                            folder.ParentCluster = FileMarkers::Root;
                            AResult.push_back(folder);
                            bool stop = false;
                            if (OnFilesGotten) OnFilesGotten(d, TFileArray{folder}, stop);
                            if (stop) return false;
                        }
                        continue;
                    }
                    if (f.ParentCluster == kRecordRoot) f.ParentCluster = FileMarkers::Root;
                    kept.push_back(std::move(f));
                }
                AResult.insert(AResult.end(), kept.begin(), kept.end());
                bool stop = false;
                if (OnFilesGotten && !kept.empty()) OnFilesGotten(d, kept, stop);
                ProcessMessages();
                return !stop && Analysing;
            });
    } catch (...) {
    }
}
