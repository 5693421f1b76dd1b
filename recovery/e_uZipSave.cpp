/*
 * Writes a selection of found files into a ZIP archive or a set of volumes. Recovery walks the
 * selection once to add up sizes, uses that total to decide on volumes, walks it again to list
 * entries under settled archive paths, and then Write streams their data through libarchive into
 * TVolumeWriter. Both walks run the same code, switched by ACountOnly. The entry list, the taken
 * paths and the rename answer are cleared by PrepareInfo and not by Recovery, so PrepareInfo has
 * to come before a run. Stopping is cooperative: Stop clears Recovering, and the loops test it
 * between steps.
 */
#include "recovery/e_uZipSave.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/e_uSaveFile.h"
#include "core/uSettingVars.h"
#include "recovery/e_uFolderSave.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/e_uSaveNames.h"

using EngineHooks::TRenameResult;

namespace {

// The archive stream cut into files of at most AVolumeSize bytes (0: one
// file), each under a temporary name beside its final one.
struct TVolumeWriter {
    std::string FileName;
    std::int64_t VolumeSize = 0;
    int Fd = -1;
    // Bytes already in the open volume. The next volume is opened only when more data arrives, so
    // a stream that ends exactly on a boundary leaves no empty last file.
    std::int64_t InVolume = 0;
    // Filled in pairs after a successful open: Temps[i] is later renamed to Finals[i]. The size of
    // Finals also gives the number of the next volume.
    std::vector<std::string> Temps, Finals;
    // An errno value, 0 for none. Once set it makes Close report failure, even when the descriptor
    // itself closes well.
    int Error = 0;
    bool TooManyVolumes = false;

    // The process number keeps two running programs from writing to the same temporary file.
    // Staying in the target's folder keeps the later rename within one file system.
    static std::string TempName(const std::string& AFinal)
    {
        return AFinal + ".velmora-" + std::to_string(::getpid()) + ".tmp";
    }
    // Closes the current volume and opens the following one. False leaves Fd at -1 and the reason
    // in Error.
    bool Next()
    {
        if (Fd >= 0)
            ::close(Fd);
        Fd = -1;
        // The names end at ".999": one more would leave a set that no
        // reader joins, and an older set's later volumes in place.
        if (VolumeSize > 0 && Finals.size() >= std::size_t(MaxZipVolumes)) {
            Error = EFBIG;
            TooManyVolumes = true;
            return false;
        }
        const std::string final =
            VolumeSize > 0 ? ZipVolumeName(FileName, int(Finals.size()) + 1) : FileName;
        // A leftover with this name would make O_EXCL fail, so it is removed first. O_EXCL then
        // guarantees that the file written to is one created here.
        const std::string temp = TempName(final);
        ::unlink(temp.c_str());
        Fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (Fd < 0) {
            Error = errno;
            return false;
        }
        Temps.push_back(temp);
        Finals.push_back(final);
        InVolume = 0;
        return true;
    }
    // Takes a whole block from libarchive and cuts it at volume ends. With VolumeSize 100 and
    // InVolume 90, a block of 30 bytes puts 10 in this volume and 20 in the next. Returns the full
    // size or -1, so the caller never has to deal with a partial write.
    ssize_t Write(const void* AData, std::size_t ASize)
    {
        const auto* p = static_cast<const std::uint8_t*>(AData);
        std::size_t left = ASize;
        while (left > 0) {
            // Fd is still -1 on the first call, so this test opens the first file as well as each
            // following volume.
            if (Fd < 0 || (VolumeSize > 0 && InVolume >= VolumeSize))
                if (!Next())
                    return -1;
            std::size_t n = left;
            if (VolumeSize > 0)
                n = std::min<std::size_t>(n, std::size_t(VolumeSize - InVolume));
            // The system may accept fewer bytes than asked for; the loop then goes on from where
            // it stopped. An interrupted call is repeated and is not an error.
            const ssize_t w = ::write(Fd, p, n);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                Error = errno;
                return -1;
            }
            p += w;
            left -= std::size_t(w);
            InVolume += w;
        }
        return ssize_t(ASize);
    }
    // Closing can be the moment a delayed write error shows up, so its result counts. An earlier
    // error is kept, and a second call has nothing left to close.
    bool Close()
    {
        if (Fd >= 0 && ::close(Fd) != 0 && !Error)
            Error = errno;
        Fd = -1;
        return Error == 0;
    }
    void RemoveTemps()
    {
        Close();
        for (const std::string& t : Temps)
            ::unlink(t.c_str());
        Temps.clear();
    }
};

// AData is the TVolumeWriter handed to archive_write_open2; a negative result makes libarchive
// report a failed write.
la_ssize_t WriteCallback(struct archive*, void* AData, const void* ABuffer, size_t ALength)
{
    return static_cast<TVolumeWriter*>(AData)->Write(ABuffer, ALength);
}

// The old archive and every volume of an old set.
void RemoveOldSet(const std::string& AFileName)
{
    ::unlink(AFileName.c_str());
    // Volumes are taken to be numbered without gaps: the first missing number ends the search.
    // lstat also finds a link whose target is gone.
    for (int i = 1; i <= MaxZipVolumes; ++i) {
        struct stat st {};
        const std::string v = ZipVolumeName(AFileName, i);
        if (::lstat(v.c_str(), &st) != 0)
            break;
        ::unlink(v.c_str());
    }
}

}  // namespace

std::string ZipVolumeName(const std::string& AFileName, int AIndex)
{
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03d", AIndex);
    return AFileName + suffix;
}

// An index outside the table gives 0, which as a VolumeSize means one undivided file.
std::int64_t PresetVolumeSize(int AIndex)
{
    static const std::int64_t Sizes[] = {100LL << 10, 512LL << 10, 1LL << 20, 5LL << 20, 100LL << 20,
                                         MaxFATVolumeSize};
    return AIndex >= 0 && AIndex < 6 ? Sizes[AIndex] : 0;
}

// The unit comes from AUnitIndex alone; a unit typed in the text is cut off with the blank before
// it. "1.5" with index 2 and "." as the decimal separator gives 1.5 * 1048576 = 1572864.
std::int64_t ParseVolumeSize(const std::string& AText, int AUnitIndex, const std::string& AThousands,
                             const std::string& ADecimal)
{
    try {
        std::string text = TrimmedName(AText, true);
        text = text.substr(0, text.find(' '));
        // Done before the decimal separator is looked for, so "1,024" becomes "1024". An empty
        // separator has to be left out, because it would be found at position 0 for ever.
        if (!AThousands.empty())
            for (std::size_t at; (at = text.find(AThousands)) != std::string::npos;)
                text.erase(at, AThousands.size());
        const std::int64_t unit = AUnitIndex == 0 ? 1 : AUnitIndex == 1 ? 1024 : AUnitIndex == 3 ? 1073741824 : 1048576;
        if (text.empty())
            return 0;
        const std::size_t dec = ADecimal.empty() ? std::string::npos : text.find(ADecimal);
        // Whole numbers are worked out in integers, so large sizes keep their last digits, which a
        // double would round away.
        if (dec == std::string::npos) {
            std::int64_t value = 0;
            for (const char c : text) {
                if (c < '0' || c > '9')
                    return 0;
                // Tests value * 10 + digit against the 64-bit limit without computing it, since
                // the overflow itself would be undefined.
                if (value > (INT64_MAX - (c - '0')) / 10)
                    return 0;
                value = value * 10 + (c - '0');
            }
            // The same test for the unit: in GB the largest value accepted is 8589934591.
            if (value > INT64_MAX / unit)
                return 0;
            return value * unit;
        }
        std::string number = text;
        number.replace(dec, ADecimal.size(), ".");
        std::size_t used = 0;
        if (number.find_first_not_of("0123456789.") != std::string::npos)
            return 0;
        const double value = std::stod(number, &used);
        // A second point ends the number early: "1.2.3" is read as 1.2 with 3 of 5 characters
        // used, and gives 0.
        if (used != number.size() || !(value >= 0))
            return 0;
        const double bytes = std::nearbyint(value * double(unit));
        // The bound lies just below 2^63, so the cast that follows stays within its range.
        if (bytes >= 9.2e18)
            return 0;
        return static_cast<std::int64_t>(bytes);
    } catch (...) {
        return 0;
    }
}

bool CheckZIPTarget(const std::string& AFileName, std::int64_t AVolumeSize, bool& AExisted,
                    const std::function<bool()>& AAskReplace, std::string& AError)
{
    AExisted = false;
    const std::string file = TrimmedName(AFileName, true);
    if (!IsUsableOutputFolder(file) || file.back() == '/') {
        AError = "relative";
        return false;
    }
    struct stat st {};
    // An older archive or volume set of that name, whichever form it has.
    AExisted = ::lstat(file.c_str(), &st) == 0 || ::lstat(ZipVolumeName(file, 1).c_str(), &st) == 0;
    (void)AVolumeSize;
    // With something to replace, the answer alone decides and the write test below is not made.
    // Without a callback the answer counts as yes.
    if (AExisted)
        return !AAskReplace || AAskReplace();
    // Write access: a test file beside it, removed at once; a folder still
    // to be made needs its nearest existing parent to be a writable folder.
    std::error_code ec;
    // Climbs to the nearest folder that exists: for "/a/b/c/x.zip" with only "/a" present it ends
    // at "/a". The root is its own parent, which ends the loop.
    std::filesystem::path folder = std::filesystem::path(file).parent_path();
    while (!std::filesystem::exists(folder, ec) && folder != folder.parent_path())
        folder = folder.parent_path();
    if (!std::filesystem::is_directory(folder, ec) || ::access(folder.c_str(), W_OK) != 0) {
        AError = std::strerror(std::filesystem::is_directory(folder, ec) ? EACCES : ENOTDIR);
        return false;
    }
    // The target folder is still to be made by Write, so no test file can be put in it; the access
    // check on its existing ancestor has to do.
    if (folder != std::filesystem::path(file).parent_path())
        return true;
    const std::string test = file + ".velmora-" + std::to_string(::getpid()) + ".test";
    const int fd = ::open(test.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        AError = std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(test.c_str());
    return true;
}

// Resets what a run collects and announces the listing step. RenameResult goes back to rrSkip so
// that a "rename all" or "skip all" answer does not carry over from the run before.
void TZipSave::PrepareInfo()
{
    TotalSize = 0;
    RenameResult = TRenameResult::rrSkip;
    FEntries.clear();
    FShort.clear();
    FTaken.clear();
    FFolders.clear();
    FListedFolders.clear();
    FVolumes.clear();
    FError.clear();
    FLastPosition = -1;
    FStopped = false;
    if (OnProgress)
        OnProgress(0);
    SetStep(TRecoveryStep::rsList);
}

// Compressing counts from 0 again, so the last position returns to -1 and lets the first report
// through. The step is stored before OnStep fires, so a handler that asks Step() gets the new one.
void TZipSave::SetStep(TRecoveryStep AStep)
{
    FRecoveryStep = AStep;
    if (AStep == TRecoveryStep::rsCompress) {
        FLastPosition = -1;
        if (OnProgress)
            OnProgress(0);
        ReportTaskbarProgressState(2);
    }
    if (OnStep)
        OnStep(AStep);
    ProcessMessages();
}

// Only sets flags. The walks leave their loops when they next test Recovering, and Write gives up
// after the current piece and removes its temporary files.
void TZipSave::Stop()
{
    Recovering = false;
    FStopped = true;
}

void TZipSave::SetProgress(double ARatio)
{
    ARatio = std::clamp(ARatio, 0.0, 1.0);
    // Cut down, not rounded: 0.999 gives 99, and 100 is reported only at a ratio of 1. Equal or
    // lower positions are not reported, which also spares a call for each small piece.
    const int position = int(100.0 * ARatio);
    if (position > FLastPosition) {
        FLastPosition = position;
        ReportTaskbarProgressValue(position);
        if (OnProgress)
            OnProgress(position);
    }
}

// Without folder saving every file lands on one level, so files of the same name from different
// folders clash and go through ResolveArchiveName.
std::string TZipSave::ArchivePath(const std::string& AFolder, const std::string& AName) const
{
    if (!MasterRecoveryFolders || AFolder.empty())
        return AName;
    return AFolder + "/" + AName;
}

// True when AName can be used, possibly after being changed. ANameAnswer is kept by the caller
// across a whole walk: after mrSkipAll, later names that are not valid are left out without
// asking.
bool TZipSave::CheckName(std::string& AName, bool AIsFolder, std::int32_t& ANameAnswer)
{
    if (IsValidSaveFileName(AName))
        return true;
    if (ANameAnswer == mrSkipAll)
        return false;
    ANameAnswer = ValidateSaveFileName(AName, AIsFolder);
    // The user may confirm a name that is still not valid; it is then repaired with the chosen
    // symbol, or "_" when none is set.
    if (ANameAnswer == mrOk && !IsValidSaveFileName(AName))
        AName = MakeValidSaveFileName(AName, MasterRecoveryUnknownSymbols.empty() ? "_" : MasterRecoveryUnknownSymbols);
    return ANameAnswer == mrOk && IsValidSaveFileName(AName);
}

// Settles the name of a file among the paths already used in the archive; false leaves the file
// out. The comparison ignores ASCII case, so "Readme.txt" clashes with "README.TXT", which would
// overwrite each other when unpacked on a system that ignores case.
bool TZipSave::ResolveArchiveName(const std::string& AFolder, std::string& AName)
{
    const auto taken = [&](const std::string& AN) { return FTaken.count(FoldedName(ArchivePath(AFolder, AN))) > 0; };
    if (taken(AName)) {
        if (RenameResult == TRenameResult::rrSkipAll)
            return false;
        // A name typed by the user may be taken too, so it is tested again and the question
        // repeated until the name is free or the file is skipped.
        while (taken(AName)) {
            const std::string clashing = AName;
            std::string suggestion;
            int n = 2;
            do
                suggestion = NumberedFileName(clashing, n);
            while (taken(suggestion) && ++n <= MaxNumbered);
            if (n > MaxNumbered)
                return false;
            // An earlier "rename all" is applied without asking. The suggestion was just found to
            // be free, so it needs no further test.
            if (RenameResult == TRenameResult::rrRenameAll) {
                AName = suggestion;
                break;
            }
            std::string edited = suggestion;
            TRenameResult answer = RenameResult;
            ShowFileExists(clashing, MasterRecoveryFolders ? AFolder : std::string(), suggestion, false, answer, edited);
            // Kept in the member so that the "all" answers hold for later files; a plain rename or
            // skip makes the next clash ask again.
            RenameResult = answer;
            if (answer == TRenameResult::rrRename) {
                AName = TrimmedName(edited, true);
                if (!IsValidSaveFileName(AName))
                    AName = MakeValidSaveFileName(AName, "_");
                if (AName.empty())
                    return false;
            } else if (answer == TRenameResult::rrRenameAll) {
                AName = suggestion;
            } else {
                return false;
            }
        }
    }
    // Reserved only once the name is accepted, so a skipped file does not block its name for later
    // ones.
    FTaken.insert(FoldedName(ArchivePath(AFolder, AName)));
    return true;
}

void TZipSave::ZIPFile(const std::string& AFolder, std::int32_t AFileNumber, bool ACountOnly,
                       std::int32_t& ANameAnswer)
{
    try {
        // The counting walk asks no questions, so TotalSize may include files that are later left
        // out over their names.
        if (ACountOnly) {
            TotalSize += RecoveryMasterLink->GetFileSize(AFileNumber);
            return;
        }
        std::string name = RecoveryMasterLink->GetFileName(AFileNumber);
        if (!CheckName(name, false, ANameAnswer) || !ResolveArchiveName(AFolder, name))
            return;
        TZipEntry e;
        e.Path = ArchivePath(AFolder, name);
        e.FileIndex = AFileNumber;
        e.Size = RecoveryMasterLink->GetFileSize(AFileNumber);
        FEntries.push_back(e);
    } catch (...) {
    }
}

std::string TZipSave::ResolveFolderPath(const std::string& APath)
{
    // A folder of the same path as an earlier folder is the same folder; a
    // path a file took gives the folder the first free numbered name, as
    // the folder save and the FTP tree number it.
    const std::size_t slash = APath.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : APath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? APath : APath.substr(slash + 1);
    std::string path = APath;
    // Folder paths are in FTaken as well, so FFolders has to be asked first; otherwise a second
    // folder of the same path would clash with the first and be numbered instead of merged.
    for (int n = 2; !FFolders.count(FoldedName(path)) && FTaken.count(FoldedName(path)) && n <= MaxNumbered; ++n)
        path = parent + NumberedFileName(name, n);
    FFolders.insert(FoldedName(path));
    FTaken.insert(FoldedName(path));
    return path;
}

// Walks the folder level by level with a queue instead of recursion, so a deep tree cannot exhaust
// the stack. The selected folder's own name heads the archive paths.
void TZipSave::ZIPFolder(const std::string& AFolder, std::int32_t AFolderNumber, std::int32_t& ANameAnswer,
                         bool ADeleted, bool AShowExisting, bool AShowDeleted, bool ACountOnly)
{
    try {
        // False when only counting or when folders are not saved: folder names are then neither
        // checked nor numbered, and no directory entries are made.
        const bool listing = !ACountOnly && MasterRecoveryFolders;
        std::string top = RecoveryMasterLink->GetFileName(AFolderNumber);
        if (listing && !CheckName(top, true, ANameAnswer))
            return;
        // Each record's Path is its archive path as listed: a folder
        // numbered when listed carries its sub-folders.
        std::vector<TFolder> queue{{AFolderNumber, AFolder.empty() ? top : AFolder + "/" + top, ADeleted}};
        // Damaged file systems can hold folders that contain each other. Remembering drive and
        // first cluster walks each such pair once and lets the loop end.
        std::set<std::pair<std::int32_t, std::int64_t>> walked;
        for (std::size_t at = 0; at < queue.size(); ++at) {
            // A copy, because push_back below may move the queue's storage while this record is
            // still in use.
            const TFolder head = queue[at];
            const std::int32_t drive = RecoveryMasterLink->GetFileDriveNumber(head.FileNumber);
            const std::int64_t cluster = RecoveryMasterLink->GetFileFirstCluster(head.FileNumber);
            if (!walked.insert({drive, cluster}).second)
                continue;
            std::string path = head.Path;
            if (listing) {
                path = ResolveFolderPath(path);
                if (RecoveryMasterLink->IsFiltered(head.Deleted, false, AShowExisting, AShowDeleted) &&
                    !FListedFolders.count(FoldedName(path))) {
                    // Two found folders with one archive path share a single directory entry, and
                    // the files of both go below it.
                    FListedFolders.insert(FoldedName(path));
                    TZipEntry e;
                    e.Path = path;
                    FEntries.push_back(e);
                }
            }
            for (const std::int64_t child64 : RecoveryMasterLink->GetParentClusters(drive, cluster)) {
                ProcessMessages();
                if (!Recovering)
                    return;
                // The file number sits in the low 32 bits of the listed value.
                const auto child = static_cast<std::int32_t>(child64 & 0xFFFFFFFF);
                if (RecoveryMasterLink->IsFileWrongNumber(child) || child == head.FileNumber)
                    continue;
                if (RecoveryMasterLink->GetFileIsFolder(child)) {
                    std::string name = RecoveryMasterLink->GetFileName(child);
                    // A folder left out over its name is not queued, so everything below it is
                    // left out too.
                    if (listing && !CheckName(name, true, ANameAnswer))
                        continue;
                    queue.push_back({child, path + "/" + name, false});
                    continue;
                }
                if (RecoveryMasterLink->IsFiltered(child, head.Deleted, AShowExisting, AShowDeleted))
                    ZIPFile(path, child, ACountOnly, ANameAnswer);
            }
        }
    } catch (...) {
    }
}

void TZipSave::ZIPRun(bool ACountOnly)
{
    // Lives for one walk, so "skip all" for names that are not valid covers the whole selection
    // but not the next run.
    std::int32_t nameAnswer = mrOk;
    ChangeFirstClusterDontShow = false;
    TSelectedFiles selection;
    bool showExisting = true, showDeleted = true;
    RecoveryMasterLink->GetSelectedFiles(selection, showExisting, showDeleted);
    for (const TSelectedFile& entry : selection) {
        if (!Recovering)
            break;
        if (RecoveryMasterLink->GetFileIsFolder(entry.FileIndex))
            ZIPFolder({}, entry.FileIndex, nameAnswer, entry.blnDeleted, showExisting, showDeleted, ACountOnly);
        else if (RecoveryMasterLink->IsFiltered(entry.FileIndex, entry.blnDeleted, showExisting, showDeleted))
            ZIPFile({}, entry.FileIndex, ACountOnly, nameAnswer);
    }
}

// The counting walk has to finish first: the volume size must be fixed before the stream is
// opened, and progress needs the total.
bool TZipSave::Recovery()
{
    bool ok = false;
    try {
        Recovering = true;
        FStopped = false;
        const std::string file = TrimmedName(FileName, true);
        if (!IsUsableOutputFolder(file) || file.back() == '/') {
            FError = "the archive name must be a full path";
            Recovering = false;
            return false;
        }
        FileName = file;
        ZIPRun(true);
        // TargetIsFAT set to 0 or 1 overrides the detection; a negative value asks for the mount.
        const bool fat = TargetIsFAT >= 0 ? TargetIsFAT == 1
                                          : IsFATTarget(std::filesystem::path(file).parent_path().string());
        // Judged by the size before compression, so an archive that would have fitted may still
        // come out as a single "name.001". A smaller volume size chosen by the user is kept.
        if (TotalSize > MaxFATVolumeSize && fat && (VolumeSize == 0 || VolumeSize > MaxFATVolumeSize))
            VolumeSize = MaxFATVolumeSize;
        // Stored data needs at least its own size: a set past ".999" is
        // refused before anything is written.
        if (VolumeSize > 0 && CompressionMethod == TCompressionMethod::cmStore &&
            TotalSize / VolumeSize >= MaxZipVolumes) {
            // With volumes of 102400 bytes the limit is 102297600 bytes of data. Exactly that much
            // is refused too, since the ZIP headers need room as well. Compressed sizes are not
            // known yet; for those TVolumeWriter::Next stops at the limit.
            FError = "the archive needs more than " + std::to_string(MaxZipVolumes) + " volumes";
            Recovering = false;
        }
        ProcessMessages();
        if (Recovering) {
            ZIPRun(false);
            ProcessMessages();
        }
        if (Recovering) {
            SetStep(TRecoveryStep::rsCompress);
            // Tested again because SetStep runs the step handler and ProcessMessages, during which
            // Stop may have been called.
            ok = Recovering && Write();
        }
    } catch (...) {
        ok = false;
    }
    Recovering = false;
    ReportTaskbarProgressValue(0);  // the plain window title again
    ReportTaskbarProgressState(0);
    // The same end warning as the folder save's, naming every short entry.
    if (!FShort.empty())
        ShowMessageBox(FError, EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
    return ok;
}

std::string TZipSave::ShortEntriesText() const
{
    std::string names;
    for (const std::string& p : FShort)
        names += (names.empty() ? "" : ", ") + p;
    const std::string text = FormatLangText(Lang_e_Message[21], {std::to_string(FShort.size()), names});
    // When the language text comes out empty, a plain line still gives the count and the names.
    return text.empty() ? std::to_string(FShort.size()) + " short: " + names : text;
}

// False has two meanings. After an error or a stop the temporary files are removed and the old
// archive stays; after short data the new archive is in place all the same, with the warning in
// FError.
bool TZipSave::Write()
{
    std::error_code ec;
    // A failure here is not reported at once; opening the first temporary file then fails and
    // gives the reason.
    std::filesystem::create_directories(std::filesystem::path(FileName).parent_path(), ec);
    TVolumeWriter out;
    out.FileName = FileName;
    out.VolumeSize = VolumeSize;
    struct archive* a = archive_write_new();
    bool ok = a != nullptr;
    bool complete = true;
    // Keeps the first message, as later failures are often only its consequences.
    auto fail = [&](const std::string& AWhat) {
        if (FError.empty())
            FError = AWhat + (a && archive_error_string(a) ? std::string(": ") + archive_error_string(a) : "");
        ok = false;
    };
    if (ok) {
        archive_write_set_format_zip(a);
        // Together these turn off libarchive's blocking, so the last block is not padded with
        // extra bytes after the end of the ZIP data.
        archive_write_set_bytes_in_last_block(a, 1);
        archive_write_set_bytes_per_block(a, 0);
        const char* method = CompressionMethod == TCompressionMethod::cmStore ? "zip:compression=store"
                                                                              : "zip:compression=deflate";
        const char* level = CompressionMethod == TCompressionMethod::cmFast   ? "zip:compression-level=1"
                            : CompressionMethod == TCompressionMethod::cmBest ? "zip:compression-level=9"
                                                                              : "zip:compression-level=5";
        if (archive_write_set_options(a, method) != ARCHIVE_OK ||
            (CompressionMethod != TCompressionMethod::cmStore && archive_write_set_options(a, level) != ARCHIVE_OK) ||
            archive_write_set_options(a, "zip:hdrcharset=UTF-8") != ARCHIVE_OK)
            fail("cannot set the compression");
        // If libarchive cannot encrypt, the run fails here instead of writing the files without
        // protection.
        if (ok && !Password.empty() &&
            (archive_write_set_options(a, "zip:encryption=aes256") != ARCHIVE_OK ||
             archive_write_set_passphrase(a, Password.c_str()) != ARCHIVE_OK))
            fail("cannot set the password");
        // Nothing is created on disk yet: TVolumeWriter opens its first file when libarchive
        // delivers the first bytes.
        if (ok && archive_write_open2(a, &out, nullptr, WriteCallback, nullptr, nullptr) != ARCHIVE_OK)
            fail("cannot create " + FileName);
    }
    std::int64_t done = 0;
    std::vector<std::uint8_t> piece;
    for (std::size_t i = 0; ok && i < FEntries.size(); ++i) {
        TZipEntry& e = FEntries[i];
        struct archive_entry* entry = archive_entry_new();
        // A ZIP archive marks a directory by the slash at the end of its name.
        archive_entry_set_pathname_utf8(entry, e.FileIndex < 0 ? (e.Path + "/").c_str() : e.Path.c_str());
        archive_entry_set_filetype(entry, e.FileIndex < 0 ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, e.FileIndex < 0 ? 0755 : 0644);
        archive_entry_set_size(entry, e.FileIndex < 0 ? 0 : e.Size);
        if (e.FileIndex >= 0 && Files && !Files->IsWrongNumber(e.FileIndex)) {
            struct timespec t {};
            if (DateTimeToUTCFileTime(t, Files->List[std::size_t(e.FileIndex)].FileInfo.TimeStamp.dtModified))
                archive_entry_set_mtime(entry, t.tv_sec, t.tv_nsec);
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK)
            fail("cannot add " + e.Path);
        archive_entry_free(entry);
        // Data that ends early is padded with zeros to the entry's size, but
        // never past what the file's volume holds: a damaged size field may
        // claim terabytes. An entry cut at that bound is short in the archive.
        const std::int64_t padBound = e.FileIndex >= 0 && Files && !Files->IsWrongNumber(e.FileIndex)
                                          ? PaddedSizeBound(Files->List[std::size_t(e.FileIndex)], e.Size)
                                          : e.Size;
        for (std::int64_t at = 0; ok && e.FileIndex >= 0 && at < e.Size;) {
            std::int64_t want = std::min<std::int64_t>(SavePieceBytes, e.Size - at);
            // After the data has ended only zeros up to the bound follow. With pieces of 131072
            // bytes, a bound of 200000 and data ending in the first piece, the second piece is
            // 68928 bytes and the third would be 0, which ends the entry.
            if (e.Short && at + want > padBound)
                want = padBound - at;
            if (want <= 0)
                break;
            piece = e.Short ? std::vector<std::uint8_t>() : RecoveryMasterLink->GetFileData(e.FileIndex, at, want);
            if (std::int64_t(piece.size()) < want) {
                e.Short = true;
                // Bytes that were really read are kept even where they pass the bound; only the
                // padding is limited.
                if (at + want > padBound)
                    want = std::max<std::int64_t>(padBound - at, std::int64_t(piece.size()));
                piece.resize(std::size_t(want), 0);
            } else {
                e.Written += want;
            }
            if (archive_write_data(a, piece.data(), piece.size()) < 0)
                fail("cannot write " + e.Path);
            at += want;
            done += want;
            SetProgress(TotalSize > 0 ? double(done) / double(TotalSize) : 0.0);
            ProcessMessages();
            if (!Recovering) {
                FError = "stopped";
                ok = false;
            }
        }
        if (e.Short)
            FShort.push_back(e.Path);
        complete = complete && !e.Short;
    }
    if (a) {
        // Closing writes the ZIP's central directory, without which the archive cannot be opened
        // normally, so its failure fails the run.
        if (ok && archive_write_close(a) != ARCHIVE_OK)
            fail("cannot finish the archive");
        // Freeing a failed archive may still send data to WriteCallback, so the temporary files
        // are removed only after this.
        archive_write_free(a);
    }
    // Comes after libarchive has finished, because its last bytes still pass through the writer.
    if (ok && !out.Close())
        fail(std::string("cannot write the archive: ") + std::strerror(out.Error));
    if (out.TooManyVolumes)
        FError = "the archive needs more than " + std::to_string(MaxZipVolumes) + " volumes";
    if (!ok || out.Error) {
        // Adds the system's reason only when the message does not hold it already.
        if (!out.TooManyVolumes && out.Error && FError.find(std::strerror(out.Error)) == std::string::npos)
            FError += std::string(": ") + std::strerror(out.Error);
        out.RemoveTemps();
        return false;
    }
    // Complete: the new set takes the place of the old one.
    RemoveOldSet(FileName);
    // The old set had to go first: if it had five volumes and the new one has three, renaming
    // alone would leave ".004" and ".005" to be joined to the new set.
    for (std::size_t i = 0; i < out.Temps.size(); ++i) {
        if (::rename(out.Temps[i].c_str(), out.Finals[i].c_str()) != 0) {
            FError = std::string("cannot rename the archive: ") + std::strerror(errno);
            return false;
        }
        FVolumes.push_back(out.Finals[i]);
    }
    // Brings the display to 100 even when skipped or cut entries kept the written bytes below
    // TotalSize.
    SetProgress(1.0);
    if (!complete)
        FError = ShortEntriesText();
    return complete;
}
