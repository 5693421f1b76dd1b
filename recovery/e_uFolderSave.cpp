/*
 * Saves the selected files below an output folder and finds out which volume and drive that folder
 * lies on. One walk, RunRecovery, serves two passes: PrepareRecovery adds up sizes, then Recovery
 * writes, with PrepareInfo called before both to clear the totals. Selected files go to
 * RecoverFile and selected folders to RecoverFolder, which hands the files it meets to RecoverFile
 * as well. Outcomes gather in FRecords, from which the closing warning is made. The global
 * Recovering flag is tested between files and ends the saving walk early.
 */
#include "recovery/e_uFolderSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <algorithm>
#include <set>
#include <utility>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/linux/e_uLinuxStorage.h"
#include "core/uSettingVars.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/e_uSaveNames.h"

using EngineHooks::TRenameResult;

namespace {

// The path itself when it exists, else its nearest existing parent.
std::string ExistingPart(const std::string& AFolder)
{
    // Climbs one level at a time: with only /home/u present, /home/u/out/new goes to /home/u/out
    // and stops at /home/u. With ec passed, exists answers false instead of throwing, so a level
    // that cannot be examined is passed over like a missing one.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::path(AFolder).lexically_normal();
    while (!p.empty()) {
        if (std::filesystem::exists(p, ec))
            return std::filesystem::canonical(p, ec).string();
        // The root is its own parent, so the climb would never end there without this test. A
        // relative path runs out of parents and becomes empty instead.
        if (p == p.parent_path())
            break;
        p = p.parent_path();
    }
    return "/";
}

// The mounted volume the folder lies on (longest mount point that holds it).
bool TargetVolume(const std::string& AFolder, TMountedVolume& AVolume)
{
    try {
        const std::string path = ExistingPart(TrimmedName(AFolder, true));
        std::size_t best = 0;
        bool found = false;
        for (const TMountedVolume& v : LinuxStorage().MountedVolumes()) {
            const std::string& m = v.MountPoint;
            // The slash after the prefix must match too: the mount /mnt/usb (8 characters) does
            // not hold /mnt/usb2/x, whose character at index 8 is 2. The root is tested apart
            // because its only slash is already part of the prefix.
            const bool holds = m == "/" || path == m ||
                               (path.size() > m.size() && path.compare(0, m.size(), m) == 0 &&
                                path[m.size()] == '/');
            // On equal lengths the later entry wins, so of two mounts on one point the one listed
            // last is taken.
            if (holds && (!found || m.size() >= best)) {
                best = m.size();
                AVolume = v;
                found = true;
            }
        }
        return found;
    } catch (...) {
        return false;
    }
}

// Kernel name of a block device ("sdb1") and whether it is a partition.
bool BlockDeviceName(const std::string& APath, std::string& AName, bool& APartition)
{
    // stat follows links, so a link to a device node yields the numbers of the node itself.
    // Regular files and directories are refused.
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    // sysfs links each major:minor pair to the device's own directory. For 8:17 the link typically
    // resolves to a path ending in sdb/sdb1, whose last part is the kernel name; a partition's
    // directory holds an entry called partition, a whole disk's does not.
    const std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev));
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(sys, ec);
    if (ec)
        return false;
    AName = real.filename().string();
    APartition = std::filesystem::exists(real / "partition", ec);
    return true;
}

// The drive a sub-drive was found on, else the drive itself.
const TDriveInfo* BaseDrive(std::int32_t ADrive, bool& AFoundOnDisk)
{
    AFoundOnDisk = false;
    const TDriveInfo* d = Drives ? Drives->Get(ADrive) : nullptr;
    // Each hop looks for a drive whose SubDrives lead to d and climbs to it. The limit of 64 hops
    // ends the climb should the lists ever form a circle.
    for (int hops = 0; d && d->IsSubDrive && hops < 64; ++hops) {
        const TDriveInfo* parent = nullptr;
        for (std::int32_t i = 0; i < Drives->Count() && !parent; ++i)
            if (const TDriveInfo* p = Drives->Get(i))
                for (std::int32_t s : p->SubDrives)
                    if (Drives->Get(s) == d)
                        parent = p;
        // A sub-drive that no drive lists is itself the answer.
        if (!parent)
            break;
        d = parent;
        AFoundOnDisk = true;
    }
    return d;
}

}  // namespace

const char* RecoveredKindName(TRecoveredKind AKind)
{
    // Without a default case a compiler that checks switches over enums can report a kind that has
    // no name here. A value outside the enum reaches the last return.
    switch (AKind) {
    case TRecoveredKind::rkSaved: return "saved";
    case TRecoveredKind::rkSkipped: return "skipped";
    case TRecoveredKind::rkExists: return "exists";
    case TRecoveredKind::rkShort: return "short";
    case TRecoveredKind::rkFailed: return "failed";
    }
    return "failed";
}

// ---- The output folder's volume ----

std::string DefaultOutputFolder(const std::string& AName)
{
    const char* home = std::getenv("HOME");
    // HOME counts only as an absolute path; unset, empty or relative it gives way to /tmp. With
    // HOME=/root the result is /root/, the name made valid, and a closing slash.
    std::string folder = home && *home == '/' ? home : "/tmp";
    if (folder.back() != '/')
        folder.push_back('/');
    return folder + MakeValidSaveFileName(AName.empty() ? "Recovered" : AName) + "/";
}

bool IsUsableOutputFolder(const std::string& AFolder)
{
    // Only the form is judged: the folder need not exist, as RunRecovery makes it.
    const std::string f = TrimmedName(AFolder, true);
    return !f.empty() && f[0] == '/';
}

bool IsFATTarget(const std::string& AFolder)
{
    TMountedVolume v;
    // The form is tested first because TargetVolume would find some volume for a relative path
    // too, by way of the current directory or the root.
    return IsUsableOutputFolder(AFolder) && TargetVolume(AFolder, v) &&
           (v.FsType == "vfat" || v.FsType == "msdos" || v.FsType == "fat");
}

bool IsNTFSBootSector(const std::string& ADevice)
{
    const int fd = ::open(ADevice.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    char sector[512] = {};
    // An NTFS boot sector carries its system name at byte 3: four letters padded with four blanks.
    // A short read, like a device that cannot be opened, answers no instead of reporting an error.
    const bool ntfs = ::pread(fd, sector, sizeof sector, 0) == ssize_t(sizeof sector) &&
                      std::memcmp(sector + 3, "NTFS    ", 8) == 0;
    ::close(fd);
    return ntfs;
}

bool IsNTFSFileSystem(const std::string& AFsType, const std::string& ASource, const std::string& ADevice,
                      const std::function<bool(const std::string&)>& AIsNTFSBootSector)
{
    if (AFsType == "ntfs3" || AFsType == "ntfs" || AFsType == "fuseblk.ntfs-3g" || AFsType == "fuseblk.ntfs" ||
        AFsType == "fuse.ntfs-3g" || AFsType == "fuseblk.lowntfs-3g")
        return true;
    if (AFsType != "fuseblk")
        return false;
    // Every FUSE block file system (exFAT, NTFS...) shows as "fuseblk": the
    // source the driver gives, else the volume's own boot sector, tells.
    if (ASource == "ntfs-3g" || ASource == "ntfs" || ASource == "lowntfs-3g")
        return true;
    // Reached only for a fuseblk mount whose source names no NTFS driver. Without a path that
    // starts with a slash, or without a callback, the answer is no.
    const std::string device = ADevice.empty() ? ASource : ADevice;
    return !device.empty() && device[0] == '/' && AIsNTFSBootSector && AIsNTFSBootSector(device);
}

bool IsNTFSMountLine(const std::string& ALine, const std::function<bool(const std::string&)>& AIsNTFSBootSector)
{
    // id parent major:minor root mount-point options [optional...] - fstype source super-options
    std::istringstream ls(ALine);
    std::vector<std::string> f;
    for (std::string w; ls >> w;)
        f.push_back(w);
    // The optional fields vary in number, so the type and source are counted from the lone dash.
    // In 36 35 8:17 / /mnt rw shared:1 - ntfs3 /dev/sdb1 rw the dash is f[7], the type f[8] and
    // the source f[9].
    const auto dash = std::find(f.begin(), f.end(), "-");
    // A line without a dash gives distance 0. Three words (dash, type, source) must be there
    // before dash + 2 may be read.
    if (std::distance(dash, f.end()) < 3)
        return false;
    return IsNTFSFileSystem(*(dash + 1), *(dash + 2), {}, AIsNTFSBootSector);
}

bool IsNTFSTarget(const std::string& AFolder)
{
    TMountedVolume v;
    // IsNTFSBootSector is handed over as a callback, so the device is opened only when type and
    // source leave the question open.
    return IsUsableOutputFolder(AFolder) && TargetVolume(AFolder, v) &&
           IsNTFSFileSystem(v.FsType, v.Source, v.DevicePath, IsNTFSBootSector);
}

bool GetTargetFreeSpace(const std::string& AFolder, std::int64_t& ABytes)
{
    try {
        if (!IsUsableOutputFolder(AFolder))
            return false;
        // The folder may not exist yet, so its nearest existing parent is asked, which lies on the
        // volume where the folder would be made.
        return TLinuxStorage::FreeSpace(ExistingPart(TrimmedName(AFolder, true)), ABytes);
    } catch (...) {
        return false;
    }
}

bool IsTargetOnSourceDrive(const std::string& AFolder, const TSelectedFiles& ASelection)
{
    try {
        TMountedVolume target;
        // A volume without a device name cannot be compared with a source drive and counts as not
        // being on one.
        if (!IsUsableOutputFolder(AFolder) || !TargetVolume(AFolder, target) || target.DeviceName.empty())
            return false;
        // Many selected files may share a drive, so each drive number is looked into once.
        std::set<std::int32_t> seen;
        for (const TSelectedFile& s : ASelection) {
            const std::int32_t drive = RecoveryMasterLink->GetFileDriveNumber(s.FileIndex);
            if (!seen.insert(drive).second)
                continue;
            bool foundOnDisk = false;
            const TDriveInfo* d = BaseDrive(drive, foundOnDisk);
            if (!d || d->DriveKind == TDriveStringKind::dskImage)
                continue;
            std::string name;
            bool partition = false;
            if (!BlockDeviceName(d->Drive, name, partition))
                continue;
            // With the target on sdb1, whose ParentDisk is sdb: source sdb1 matches here and the
            // whole disk sdb matches below. A source opened as sdb2 matches neither, but a volume
            // found on disk sdb was traced back to sdb by BaseDrive and matches below.
            if (name == target.DeviceName)
                return true;
            // A whole disk, or a volume found on it: any of its partitions.
            if ((!partition || foundOnDisk) && name == target.ParentDisk)
                return true;
        }
    } catch (...) {
    }
    return false;
}

// ---- The save ----

int TFolderSave::FailedCount() const
{
    // Records are counted, not files: a file saved whole with two failed streams adds 2. Skipped
    // and existing files add nothing, since leaving them out was an answer and not an error.
    int n = 0;
    for (const TRecoveredRecord& r : FRecords)
        n += r.Kind == TRecoveredKind::rkFailed || r.Kind == TRecoveredKind::rkShort;
    return n;
}

std::string TFolderSave::FirstFailure() const
{
    for (const TRecoveredRecord& r : FRecords)
        if (r.Kind == TRecoveredKind::rkFailed || r.Kind == TRecoveredKind::rkShort) {
            std::string path;
            // Joins the parts with slashes, so docs and a.txt become docs/a.txt.
            for (const std::string& c : r.Path)
                path += (path.empty() ? "" : "/") + c;
            if (!r.Stream.empty())
                path += ":" + r.Stream;
            std::string text = path + ": " + SaveStatusName(r.Status);
            // Error holds an errno value; at 0 there is no system reason to add.
            if (r.Error)
                text += std::string(": ") + std::strerror(r.Error);
            return text;
        }
    return {};
}

void TFolderSave::PrepareInfo()
{
    // The counting walk only adds to RecoverySize, so it has to start at 0 here.
    RecoveredSize = RecoverySize = 0;
    FLargerThanFAT = false;
    // Stands for no standing answer: SaveRecoveredFile acts without asking only on the three All
    // values.
    RenameResult = TRenameResult::rrSkip;
    CurrentRecoveringFile = -1;
    FPosition = 0;
    FRecords.clear();
    if (OnProgress)
        OnProgress(0, 0);
    ReportTaskbarProgressState(2);
}

void TFolderSave::PrepareRecovery()
{
    try {
        // RecoverySize is left as it is, so a second call without PrepareInfo would count the
        // files twice. Should the walk throw, the sum reached so far stays.
        FLargerThanFAT = false;
        RunRecovery(true);
    } catch (...) {
    }
}

bool TFolderSave::Recovery()
{
    bool ok = false;
    // The progress hooks are global and the lambdas below hold this, so the former hooks are kept
    // and put back after the catch, on an exception too. Left in place, they would call into an
    // object that may be gone.
    const TOnRecoveryProgress oldSet = OnSetRecoveryProgress, oldAdd = OnAddRecoveryProgress;
    try {
        OnSetRecoveryProgress = [this](std::int64_t ASize) { SetRecoveryProgress(ASize); };
        OnAddRecoveryProgress = [this](std::int64_t ASize) { AddRecoveryProgress(ASize); };
        FRecords.clear();
        ok = RunRecovery(false);
    } catch (...) {
    }
    OnSetRecoveryProgress = oldSet;
    OnAddRecoveryProgress = oldAdd;
    // The target is let go before the message box opens, however the walk ended.
    FTarget.reset();
    const int failed = FailedCount();
    if (failed > 0)
        ShowMessageBox(FormatLangText(Lang_e_Message[19], {std::to_string(failed), FirstFailure()}),
                       EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
    // Failed files do not make this false; the warning and the records tell of them.
    return ok;
}

void TFolderSave::SetRecoveryProgress(std::int64_t ASize)
{
    // ASize is the step since the last call, not the total so far.
    RecoveredSize += ASize;
    // An expected size of 0 gives ratio 0 instead of a division by zero. The limits below hold the
    // bar at 100 if more bytes are written than were counted.
    double ratio = RecoverySize > 0 ? double(RecoveredSize) / double(RecoverySize) : 0.0;
    if (ratio > 1.0)
        ratio = 1.0;
    if (ratio < 0.0)
        ratio = 0.0;
    const int position = static_cast<int>(100.0 * ratio);
    // The fraction is cut off, so 995 of 1000 bytes show as 99. The total may grow during a save:
    // 50 of 100 bytes show 50, and if 100 more are then expected, 60 of 200 would be 30, which is
    // not reported.
    if (position > FPosition) {
        FPosition = position;
        ReportTaskbarProgressValue(position);
        if (OnProgress)
            OnProgress(position, static_cast<std::int64_t>(ratio * 100.0));
    }
}

void TFolderSave::AddRecoveryProgress(std::int64_t ASize)
{
    RecoverySize += ASize;
}

bool TFolderSave::RunRecovery(bool ACountOnly)
{
    // Shared by all entries of this walk, so one skip-all answer about bad names holds to its end;
    // the next walk starts afresh.
    std::int32_t nameAnswer = mrOk;
    ChangeFirstClusterDontShow = false;
    TSelectedFiles selection;
    bool showExisting = true, showDeleted = true;
    RecoveryMasterLink->GetSelectedFiles(selection, showExisting, showDeleted);
    // Nothing selected counts as success, and no folder is made.
    if (selection.empty())
        return true;
    Recovering = true;
    if (!ACountOnly) {
        const std::string folder = TrimmedName(OutputFolder, true);
        if (!IsUsableOutputFolder(folder))
            return false;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        FTarget = std::make_unique<TSaveTarget>(folder);
        FDriveNTFS = IsNTFSTarget(folder);
        if (!FTarget->IsOpen()) {
            TSaveResult r;
            r.Status = TSaveStatus::ssCreateFailed;
            // The folder that could not be made says why (no rights, a
            // file in the way); opening it would only find it missing.
            r.Error = ec ? ec.value() : FTarget->Error();
            Record(-1, r);
            return false;
        }
    }
    // A single selected file is known from the start. Otherwise this stays -1 until RecoverFile
    // sets it for each file it saves.
    CurrentRecoveringFile = selection.size() == 1 && !RecoveryMasterLink->GetFileIsFolder(selection[0].FileIndex)
                                ? selection[0].FileIndex
                                : -1;
    for (const TSelectedFile& entry : selection) {
        // The counting pass ignores the flag and runs to the end, so its total is not cut short.
        if (!ACountOnly && !Recovering)
            break;
        // An entry that throws does not end the save of the others. IsFiltered answers true for a
        // file the show switches let through, so true leads to the save.
        try {
            if (RecoveryMasterLink->GetFileIsFolder(entry.FileIndex))
                RecoverFolder(entry.FileIndex, entry.blnDeleted, nameAnswer, ACountOnly, showExisting,
                              showDeleted);
            else if (RecoveryMasterLink->IsFiltered(entry.FileIndex, entry.blnDeleted, showExisting,
                                                    showDeleted))
                RecoverFile(entry.FileIndex, {}, nameAnswer, ACountOnly);
        } catch (...) {
        }
    }
    return true;
}

bool TFolderSave::CheckName(std::string& AName, bool AIsFolder, std::int32_t& ANameAnswer)
{
    // A valid name passes without touching ANameAnswer, so an earlier skip-all refuses bad names
    // only.
    if (IsValidSaveFileName(AName))
        return true;
    if (ANameAnswer == mrSkipAll)
        return false;
    ANameAnswer = ValidateSaveFileName(AName, AIsFolder);
    // Whatever the dialog let through, only a whole valid name is used.
    if (ANameAnswer == mrOk && !IsValidSaveFileName(AName))
        AName = MakeValidSaveFileName(AName, MasterRecoveryUnknownSymbols.empty() ? "_"
                                                                                   : MasterRecoveryUnknownSymbols);
    // Checked once more because even the repaired name is used only if it passes.
    return ANameAnswer == mrOk && IsValidSaveFileName(AName);
}

void TFolderSave::RecoverFile(std::int32_t AFileNumber, const TSavePath& AFolder, std::int32_t& ANameAnswer,
                              bool ACountOnly)
{
    try {
        if (ACountOnly) {
            // Names are not checked while counting, so files refused later are still part of the
            // total. A size of 4294967295 fits on FAT; 4294967296 sets the flag.
            const std::int64_t size = RecoveryMasterLink->GetFileSize(AFileNumber);
            RecoverySize += size;
            if (size > MaxFATFileSize)
                FLargerThanFAT = true;
            return;
        }
        CurrentRecoveringFile = AFileNumber;
        std::string name = RecoveryMasterLink->GetFileName(AFileNumber);
        if (!CheckName(name, false, ANameAnswer)) {
            // Built by hand because Record would turn ssBadName into rkFailed, and a name the user
            // declined would then count as a failure.
            TRecoveredRecord r;
            r.Kind = TRecoveredKind::rkSkipped;
            r.Path = AFolder;
            // The name is asked for again, as CheckName may have changed the local copy.
            r.Path.push_back(RecoveryMasterLink->GetFileName(AFileNumber));
            r.FileIndex = AFileNumber;
            r.Status = TSaveStatus::ssBadName;
            FRecords.push_back(r);
            return;
        }
        SaveRecoveredFile(AFileNumber, name, AFolder);
    } catch (...) {
    }
}

bool TFolderSave::Exists(const TSavePath& AFolder, const std::string& AName) const
{
    return FTarget && SaveNameExists(*FTarget, AFolder, AName);
}

std::string TFolderSave::FolderText(const TSavePath& AFolder) const
{
    std::string text = TrimmedName(OutputFolder, true);
    // Display text for the file-exists dialog. A slash is added only where none stands: /out with
    // a and b gives /out/a/b, and /out/ gives the same.
    for (const std::string& c : AFolder) {
        if (text.empty() || text.back() != '/')
            text.push_back('/');
        text += c;
    }
    return text;
}

void TFolderSave::Record(std::int32_t AFileNumber, const TSaveResult& AResult, const std::string& AStream)
{
    TRecoveredRecord r;
    r.Path = AResult.Path;
    r.Bytes = AResult.BytesWritten;
    r.FileIndex = AFileNumber;
    r.Status = AResult.Status;
    r.Error = AResult.Error;
    r.Stream = AStream;
    // A stopped save counts as short, just like data that ended early. Statuses not named here
    // become rkFailed, so a new status is reported as a failure until it gets its own case.
    switch (AResult.Status) {
    case TSaveStatus::ssSaved: r.Kind = TRecoveredKind::rkSaved; break;
    case TSaveStatus::ssShortRead:
    case TSaveStatus::ssStopped: r.Kind = TRecoveredKind::rkShort; break;
    case TSaveStatus::ssExists: r.Kind = TRecoveredKind::rkExists; break;
    default: r.Kind = TRecoveredKind::rkFailed; break;
    }
    FRecords.push_back(r);
}

void TFolderSave::SaveRecoveredFile(std::int32_t AFileNumber, const std::string& AName, const TSavePath& AFolder)
{
    std::string newName = AName;
    TSaveClash clash = TSaveClash::scKeep;
    // With a free name the whole clash handling is passed over and a standing answer plays no
    // part.
    if (Exists(AFolder, newName)) {
        bool skip = RenameResult == TRenameResult::rrSkipAll;
        if (RenameResult == TRenameResult::rrReplaceAll)
            clash = TSaveClash::scReplace;
        // Runs again only after a typed name that is taken as well; that name is then the clashing
        // one and gets its own numbered suggestion.
        while (!skip && clash == TSaveClash::scKeep && Exists(AFolder, newName)) {
            const std::string clashing = newName;
            // Numbers start at 2 and are put on the clashing name each time, not on the last try,
            // so they do not pile up. n rises only past a taken name; if all are taken it ends at
            // MaxNumbered + 1, and the file is skipped.
            int n = 2;
            do
                newName = NumberedFileName(clashing, n);
            while (Exists(AFolder, newName) && ++n <= MaxNumbered);
            if (n > MaxNumbered) {
                skip = true;
                break;
            }
            // The free numbered name just found is used without asking.
            if (RenameResult == TRenameResult::rrRenameAll)
                break;
            std::string edited = newName;
            // The answer is stored for the following files too, but a plain rename or replace does
            // not keep the dialog from opening at the next clash.
            TRenameResult answer = RenameResult;
            ShowFileExists(clashing, FolderText(AFolder), newName, true, answer, edited);
            RenameResult = answer;
            switch (answer) {
            case TRenameResult::rrReplace:
            case TRenameResult::rrReplaceAll:
                // Replacing aims at the file's own name, even when the clash at hand was with a
                // name typed in an earlier round.
                newName = AName;
                clash = TSaveClash::scReplace;
                break;
            case TRenameResult::rrRename:
                // A typed or pasted name is checked whole like a found one.
                newName = TrimmedName(edited, true);
                if (!IsValidSaveFileName(newName))
                    newName = MakeValidSaveFileName(newName, MasterRecoveryUnknownSymbols.empty()
                                                                 ? "_"
                                                                 : MasterRecoveryUnknownSymbols);
                if (newName.empty())
                    skip = true;
                break;
            case TRenameResult::rrRenameAll: break;
            default: skip = true; break;
            }
        }
        if (skip) {
            // The record carries the original name, not a numbered or typed one.
            TSaveResult r;
            r.Status = TSaveStatus::ssExists;
            r.Path = AFolder;
            r.Path.push_back(AName);
            Record(AFileNumber, r);
            return;
        }
    }
    TSavePath path = AFolder;
    path.push_back(newName);
    // FTarget is set here, since RunRecovery creates and opens it before the saving walk begins.
    const TSaveResult r = RecoveryMasterLink->Recovery(AFileNumber, *FTarget, path, clash);
    Record(AFileNumber, r);
    // Streams follow only a file that was saved whole, and go to r.Path, the path reported by the
    // save. Only streams that were not saved get a record.
    if (r.Saved() && MasterRecoveryADS && FDriveNTFS)
        for (const TSaveResult& s : RecoveryMasterLink->RecoveryAllADS(AFileNumber, *FTarget, r.Path))
            if (!s.Saved())
                Record(AFileNumber, s, "stream");
}

void TFolderSave::CreateFolder(TSavePath& APath, std::int32_t AFolderNumber)
{
    if (!FTarget || APath.empty())
        return;
    // An existing folder is used as it is; a file or link in the way gives
    // a numbered folder. A failure shows on the files that would go into it.
    const TSaveResult r = SaveFolder(*FTarget, APath, TSaveClash::scNumber);
    if (!r.Saved())
        return;
    // APath may now carry a number. RecoverFolder passes a reference into its paths list, so files
    // and sub-folders that come later follow the folder as made.
    APath = r.Path;
    // A folder's named streams go with it as a file's do.
    if (AFolderNumber >= 0 && MasterRecoveryADS && FDriveNTFS)
        for (const TSaveResult& s : RecoveryMasterLink->RecoveryAllADS(AFolderNumber, *FTarget, APath))
            if (!s.Saved())
                Record(AFolderNumber, s, "stream");
}

void TFolderSave::RecoverFolder(std::int32_t AFolderNumber, bool ADeleted, std::int32_t& ANameAnswer,
                                bool ACountOnly, bool AShowExisting, bool AShowDeleted)
{
    try {
        // Without the folder structure no folders are made and all files go straight into the
        // output folder, where equal names are settled as clashes.
        const bool structure = MasterRecoveryFolders;
        const bool writing = !ACountOnly && structure;
        std::string top = RecoveryMasterLink->GetFileName(AFolderNumber);
        // Refusing the folder's name leaves out everything below it.
        if (writing && !CheckName(top, true, ANameAnswer))
            return;
        // Folders in walk order; each one's path follows its parent's path
        // as made (a folder numbered when made carries its sub-folders).
        std::vector<TFolder> folders{{AFolderNumber, -1, top, ADeleted}};
        std::vector<TSavePath> paths;
        // Each folder's children are walked once: a damaged volume or a
        // loaded analysis may lead back to a folder already walked.
        std::set<std::pair<std::int32_t, std::int64_t>> walked;
        for (std::size_t at = 0; at < folders.size(); ++at) {
            // Copied, because the push_back below may move the elements of folders while head is
            // still in use.
            const TFolder head = folders[at];
            TSavePath path = head.AParent >= 0 ? paths[std::size_t(head.AParent)] : TSavePath{};
            path.push_back(head.AName);
            // Pushed before the walked test, so paths[i] belongs to folders[i] even for a folder
            // that is not walked again. Parents are queued before their children, so the parent's
            // path is always there.
            paths.push_back(path);
            TSavePath& headPath = paths.back();
            const std::int32_t drive = RecoveryMasterLink->GetFileDriveNumber(head.AFileNumber);
            const std::int64_t cluster = RecoveryMasterLink->GetFileFirstCluster(head.AFileNumber);
            if (!walked.insert({drive, cluster}).second)
                continue;
            // A folder the switches hide is made only once a file inside it passes. With only
            // deleted files shown, an existing folder appears when its first deleted file is met,
            // and not at all if it holds none.
            bool pending = true;
            if (RecoveryMasterLink->IsFiltered(head.ADeleted, false, AShowExisting, AShowDeleted)) {
                if (writing)
                    CreateFolder(headPath, head.AFileNumber);
                pending = false;
            }
            for (const std::int64_t child64 : RecoveryMasterLink->GetParentClusters(drive, cluster)) {
                // The low 32 bits of an entry are the file number: 0x500000007 gives 7.
                const auto child = static_cast<std::int32_t>(child64 & 0xFFFFFFFF);
                if (RecoveryMasterLink->IsFileWrongNumber(child) || child == head.AFileNumber)
                    continue;
                if (RecoveryMasterLink->GetFileIsFolder(child)) {
                    std::string name = RecoveryMasterLink->GetFileName(child);
                    if (writing && !CheckName(name, true, ANameAnswer))
                        continue;
                    // Queued at the end, so the files of this folder are saved before its
                    // sub-folders are entered.
                    folders.push_back({child, std::int32_t(at), name, false});
                    continue;
                }
                if (RecoveryMasterLink->IsFiltered(child, head.ADeleted, AShowExisting, AShowDeleted)) {
                    if (!ACountOnly && pending) {
                        if (writing)
                            CreateFolder(headPath, head.AFileNumber);
                        pending = false;
                    }
                    RecoverFile(child, structure ? headPath : TSavePath{}, ANameAnswer, ACountOnly);
                }
                // Pending window events are handled here, which gives a stop request the chance to
                // clear Recovering before the test that follows.
                ProcessMessages();
                if (!ACountOnly && !Recovering)
                    return;
            }
            ProcessMessages();
            if (!ACountOnly && !Recovering)
                return;
        }
    } catch (...) {
    }
}
