// The dispatchers: every analysis of a drive and every read of a found
// file's data goes through here, to the analyser that the drive's file
// system selects in the analyser table.
#include <map>
#include <optional>

#include "e_uAnalyse.h"
#include "e_uAnalyserTable.h"
#include "e_uDrives.h"
#include "e_uFiles.h"
#include "e_uHooks.h"
#include "e_uLanguage.h"
#include "e_uPaths.h"
#include "e_uAnalyse_Deep.h"
#include "e_uSectors.h"

namespace {

// The map is created at the first call, so an override can be registered even before this unit's
// own statics would be ready. SetAnalyserOverride fills it and AnalyserOf reads it.
std::map<TFileSystem, std::shared_ptr<const TAnalyserOps>>& Overrides()
{
    static std::map<TFileSystem, std::shared_ptr<const TAnalyserOps>> map;
    return map;
}

// The found-file operations of a file system, nullptr for none.
const TAnalyserOps* AnalyserOf(TFileSystem AFileSystem)
{
    // An override replaces the table row as a whole: an operation it leaves empty counts as not
    // offered and is not taken from the row. The returned pointer borrows from the map, so it must
    // not be kept across a SetAnalyserOverride call for the same file system.
    const auto& overrides = Overrides();
    if (!overrides.empty()) {
        const auto it = overrides.find(AFileSystem);
        if (it != overrides.end())
            return it->second.get();
    }
    const TAnalyserRow& row = AnalyserRowOf(AFileSystem);
    return row.Built() ? &row.Files : nullptr;
}

}  // namespace

void WarnAboutRights(std::int32_t ADriveNumber)
{
    // Nothing found because the device could not be read: only a block
    // device refused for lack of rights, never an image the program read.
    const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (Files && Files->FoundCount == 0 && d && IsDeviceDeniedForRights(d->Drive))
        ShowMessageBox(Lang_e_Message[7], EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
}

namespace {

// A file system without an analyser, or whose entry has no AnalyseSystem, is passed over silently;
// callers that must tell the difference ask HasAnalyser first.
void AnalyseSystemOf(TFileSystem AFileSystem, std::int32_t ADriveNumber)
{
    const TAnalyserOps* ops = AnalyserOf(AFileSystem);
    if (ops && ops->AnalyseSystem)
        ops->AnalyseSystem(ADriveNumber);
}

}  // namespace

// An entry that offers only read operations counts as no analyser here, because AnalyseSystem is
// what is tested.
bool HasAnalyser(TFileSystem AFileSystem)
{
    const TAnalyserOps* ops = AnalyserOf(AFileSystem);
    return ops && ops->AnalyseSystem;
}

// An empty pointer removes the override, after which AnalyserOf falls back to the table row.
void SetAnalyserOverride(TFileSystem AFileSystem, std::shared_ptr<const TAnalyserOps> AOps)
{
    if (AOps)
        Overrides()[AFileSystem] = std::move(AOps);
    else
        Overrides().erase(AFileSystem);
}

void AnalyseVolume(std::int32_t ADriveNumber)
{
    try {
        if (!Drives || !Files || Drives->IsWrongNumber(ADriveNumber))
            return;
        Files->DoBeforeAnalyse(ADriveNumber);
        if (const TDriveInfo* d = Drives->Get(ADriveNumber))
            AnalyseSystemOf(d->FileSystem, ADriveNumber);
        Files->DoAfterAnalyse(ADriveNumber);
    } catch (...) {
    }
}

// Analyses a whole disk through its volumes: each listed volume on the same device is copied into
// a sub-drive of the disk, and the analyser runs on that copy, so the found files belong to the
// sub-drive and not to the volume's own entry.
void AnalysePhysicalDrive(std::int32_t ADriveNumber)
{
    try {
        if (!Drives || !Files || Drives->IsWrongNumber(ADriveNumber))
            return;
        // Set before any work, so that a stop or an exception leaves the disk marked as partly
        // analysed; only the end of the function raises it to aiFull.
        Drives->Get(ADriveNumber)->DeepAnalysed = TAnalyseInformation::aiPartial;
        const std::string device = Drives->Get(ADriveNumber)->Drive;
        std::vector<std::int32_t> volumes;
        std::int64_t total = 0;
        // The volumes are gathered before the first sub-drive is added, since AddSubdrive extends
        // the very list walked here. The sum of their sectors must also be known before the first
        // progress share is worked out.
        for (std::int32_t i = 0; i < Drives->Count(); ++i) {
            if (i == ADriveNumber || !Drives->IsVolume(i) || Drives->Get(i)->Drive != device)
                continue;
            volumes.push_back(i);
            total += std::max<std::int64_t>(Drives->Get(i)->SectorsCount, 0);
        }
        for (const std::int32_t v : volumes) {
            const std::int32_t s = Drives->AddSubdrive(ADriveNumber, Drives->Get(v)->DriveIcon);
            if (!Drives->IsWrongNumber(s)) {
                // AddSubdrive may move the records: take them again.
                const TDriveInfo volume = *Drives->Get(v);
                TDriveInfo* sub = Drives->Get(s);
                // CopyInfo brings over the volume's description, so the fields that must differ
                // are set after it: the index lists are emptied, the RAID settings come from the
                // physical drive, and the entry is marked as a sub-drive.
                TDrives::CopyInfo(volume, *sub);
                // The sub-drive starts with no index of its own found files.
                sub->ParentClusters.clear();
                sub->FileFirstClusters.clear();
                sub->SubDrives.clear();
                sub->RaidInfo = Drives->Get(ADriveNumber)->RaidInfo;
                sub->DefaultRaidInfo = Drives->Get(ADriveNumber)->DefaultRaidInfo;
                sub->IsSubDrive = true;
                Files->DoBeforeAnalyse(s);
                // Taken again after DoBeforeAnalyse instead of relying on the earlier pointer into
                // the drive list.
                sub = Drives->Get(s);
                // Each volume gets a share of the progress bar by its size. With volumes of 300
                // and 100 sectors the total is 400: the first runs with base 0 and scale 0.75, the
                // second with base 0.75 and scale 0.25. An unknown or zero size gives scale 0.
                AnalyseProgressScale =
                    sub->SectorsCount > 0 && total > 0 ? double(sub->SectorsCount) / double(total) : 0;
                // With no analyser there is nothing to run, so the sub-drive is marked as done at
                // once.
                if (!HasAnalyser(sub->FileSystem))
                    sub->Analysed = TAnalyseInformation::aiFull;
                else
                    AnalyseSystemOf(sub->FileSystem, s);
                AnalyseProgressBase += AnalyseProgressScale;
                Files->DoAfterAnalyse(s);
            }
            // Pending messages are handled between volumes, which is where a stop request can
            // clear Analysing. The volumes already analysed keep their results.
            ProcessMessages();
            if (!Analysing)
                break;
        }
        Drives->UpdateSubDrivesCaptions(ADriveNumber);
        // The number is checked again because the list may have changed while messages were
        // handled.
        if (Analysing && !Drives->IsWrongNumber(ADriveNumber))
            Drives->Get(ADriveNumber)->DeepAnalysed = TAnalyseInformation::aiFull;
    } catch (...) {
    }
}

// Runs in three separately guarded stages: announce the start, do the work, announce the end. An
// exception in one stage does not keep the next from running, so listeners still get the closing
// false after a failed analysis.
void AnalyseDrive(std::int32_t ADriveNumber)
{
    try {
        AnalyseProgressBase = 0;
        AnalyseProgressScale = 1;
        if (Drives)
            Drives->NoteEntriesChanged();
        if (OnChangeAnalysingStatus)
            OnChangeAnalysingStatus(ADriveNumber, true);
    } catch (...) {
    }
    try {
        if (Drives && Files && !Drives->IsWrongNumber(ADriveNumber)) {
            // The lambda lets the early returns leave only the work stage; the closing stage below
            // still runs.
            [&] {
                if (Drives->IsFloppy(ADriveNumber) && !Drives->IsDiskIn(ADriveNumber, true))
                    return;
                // CanBeAnalysed is asked only for a normal analysis of a volume. Physical drives
                // and the full analysis go on without it.
                if (!Drives->IsPhysical(ADriveNumber) && !IsPartRecAnalyse() &&
                    !Drives->CanBeAnalysed(ADriveNumber)) {
                    Drives->Get(ADriveNumber)->Analysed = TAnalyseInformation::aiFull;
                    ShowMessageBox(Lang_e_Message[0],
                                   EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
                    return;
                }
                if (Drives->IsVMware(ADriveNumber))
                    Drives->FillVMwareStructure(ADriveNumber);
                // Sub-drives and files of an earlier run go first, so that repeating an analysis
                // does not add to old results.
                Drives->DeleteSubdrives(ADriveNumber);
                Files->Clear(ADriveNumber, false);
                // The full analysis is tested first and therefore takes both physical drives and
                // volumes.
                if (IsPartRecAnalyse())
                    DeepAnalyseDrive(ADriveNumber);
                else if (Drives->IsPhysical(ADriveNumber))
                    AnalysePhysicalDrive(ADriveNumber);
                else
                    AnalyseVolume(ADriveNumber);
            }();
        }
    } catch (...) {
    }
    try {
        WarnAboutRights(ADriveNumber);
        if (Drives)
            Drives->NoteEntriesChanged();
        if (OnChangeAnalysingStatus)
            OnChangeAnalysingStatus(ADriveNumber, false);
    } catch (...) {
    }
    ReportAnalyseProgress(0);
}

// AResult is emptied before anything is checked, so a null drive or an analyser without GetFiles
// yields an empty list.
void GetDriveFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                   const TOnFilesGotten& OnFilesGotten)
{
    try {
        AResult.clear();
        if (!ADriveInfo)
            return;
        const TAnalyserOps* ops = AnalyserOf(ADriveInfo->FileSystem);
        if (ops && ops->GetFiles)
            ops->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
    } catch (...) {
    }
}

// The context lives for this one call, so nothing an analyser keeps in it helps a later read;
// callers reading a file in pieces should pass their own.
void ReadFileData(TFileData& AResult, const TFile& AFile, std::int32_t ADSNumber, std::int64_t AStart,
                  std::int64_t ASize)
{
    TFileReadContext context;
    ReadFileData(AResult, AFile, ADSNumber, AStart, ASize, context);
}

// AResult is not cleared here: when the arguments are refused or no analyser can read the file, it
// keeps what the caller had in it.
void ReadFileData(TFileData& AResult, const TFile& AFile, std::int32_t ADSNumber, std::int64_t AStart,
                  std::int64_t ASize, TFileReadContext& AContext)
{
    try {
        if (AStart < 0 || ASize < 0 || !Drives)
            return;
        // A detached read uses its own copies and never the drive list.
        TDetachedFileRead* detached = AContext.Detached.get();
        // A detached copy serves only its own drive. If it was made for drive 3 and the file lies
        // on drive 5, it is ignored and the live drive list is used.
        if (detached && detached->DriveNumber != AFile.FileInfo.aDriveNumber)
            detached = nullptr;
        // Declared outside the branches so that it covers both the signature read and the analyser
        // read until the block ends.
        std::optional<TDetachedSectorScope> scope;
        if (detached)
            scope.emplace(detached->Sectors.get());
        // Files found by signature are served by the signature scan.
        if (AFile.FileInfo.aDeepAnalyse) {
            // Only the main data, asked for with a negative ADSNumber, exists for these files; a
            // request for a numbered stream returns nothing.
            if (ADSNumber < 0)
                SignatureSearch().GetFileData(AResult, AFile, detached ? detached->Drive.get() : nullptr, AStart,
                                              ASize);
            return;
        }
        // The analysers' read operations take the entry as a pointer to a
        // changeable record but only read it; the detached copy is shared
        // by every reader of the volume and stays as it was made.
        TDriveInfo* drive = detached ? const_cast<TDriveInfo*>(detached->Drive.get())
                                     : Drives->Get(AFile.FileInfo.aDriveNumber);
        if (!drive)
            return;
        // The analysers may note facts on the entry while reading: they
        // work on a copy, the caller's record stays as it is.
        TFile file = AFile;
        const TAnalyserOps* ops = AnalyserOf(drive->FileSystem);
        if (ops && ops->GetFileData)
            ops->GetFileData(drive, AResult, file, AStart, ASize, ADSNumber, AContext);
    } catch (...) {
    }
}

// On success the context holds its own sector view and drive entry for later ReadFileData calls.
// On failure Detached stays empty, and those calls use the live drive list.
bool DetachFileRead(TFileReadContext& AContext, const TFile& AFile)
{
    try {
        AContext.Detached.reset();
        if (!Drives)
            return false;
        const std::int32_t number = AFile.FileInfo.aDriveNumber;
        const TDriveInfo* entry = Drives->Get(number);
        if (!entry)
            return false;
        auto detached = std::make_shared<TDetachedFileRead>();
        detached->DriveNumber = number;
        detached->Sectors = TakeDetachedSectorView(entry->Drive);
        if (!detached->Sectors)
            return false;
        detached->Drive = Drives->DetachedEntry(number, detached->Sectors.get());
        if (!detached->Drive)
            return false;
        // Handed over only once both parts are present, so the context never holds a half-built
        // copy.
        AContext.Detached = std::move(detached);
        return true;
    } catch (...) {
        AContext.Detached.reset();
        return false;
    }
}

std::int64_t GetFileSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile)
{
    try {
        if (AFile.FileInfo.aDeepAnalyse)
            return SignatureSearch().GetSizeOnDisk(AFile);
        // A file no analyser knows occupies what it holds.
        const TAnalyserOps* ops =
            ADriveInfo && !AFile.FileInfo.aDeepAnalyse ? AnalyserOf(ADriveInfo->FileSystem) : nullptr;
        // Without a GetSizeOnDisk operation the plain size is returned unrounded: a file of 5000
        // bytes reports 5000.
        return ops && ops->GetSizeOnDisk ? ops->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize;
    } catch (...) {
        return AFile.FileInfo.aSize;
    }
}

// An empty result can mean no streams, a file found by signature, an unknown drive, an analyser
// without this operation or an exception; callers cannot tell these apart.
std::vector<TNamedStream> GetNamedStreams(const TFile& AFile)
{
    try {
        if (AFile.FileInfo.aDeepAnalyse || !Drives)
            return {};
        const TDriveInfo* drive = Drives->Get(AFile.FileInfo.aDriveNumber);
        const TAnalyserOps* ops = drive ? AnalyserOf(drive->FileSystem) : nullptr;
        return ops && ops->GetNamedStreams ? ops->GetNamedStreams(AFile) : std::vector<TNamedStream>();
    } catch (...) {
        return {};
    }
}
