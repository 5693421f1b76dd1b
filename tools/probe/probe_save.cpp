// velmora-probe save IMAGE DEST [DRIVE]: every found file and folder saved
// below DEST.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uPaths.h"
#include "core/e_uSaveFile.h"
#include "core/uSettingVars.h"
#include "ProbeFound.h"
#include "ProbeSupport.h"

namespace {

// Saves all found entries below one folder. RunSave opens the image and the target, sets the
// global name-replacement settings, then feeds each entry to a TProbeSaver. The saver works out
// the output path by climbing to the parent folders first, creating them on the way and
// remembering where each one really ended up. A failure is reported and the run goes on with the
// next entry, so the exit code sums up the whole run.
int RunSave(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand SaveCommand = {
    "save",
    "IMAGE DEST [DRIVE] [--full [--types LIST]]",
    "    Mounts and analyses IMAGE as list does and saves every found file and\n"
    "    folder below DEST (made when missing) through the engine's save\n"
    "    routine: one folder per drive named by its cleaned caption, below it\n"
    "    the found tree as list prints it, virtual folders by their names.\n"
    "    Names pass the recovery wizard's name check with bad characters\n"
    "    replaced by \"_\"; nothing is written outside DEST or through a link;\n"
    "    a name already taken is kept and the newcomer numbered (\"name (2).ext\").\n"
    "    Files get their modification and access times. Each failure is named\n"
    "    on standard error; exit 0 only when every file was written. With\n"
    "    --full the analysis is the full one, as \"full\" runs it (the same\n"
    "    types), so that lost volumes and signature finds are saved too.\n",
    RunSave,
};

namespace {

// Holds references to the found files and the target, so both must outlive it.
class TProbeSaver {
public:
    TProbeSaver(const TProbeFoundFiles& AFound, const TSaveTarget& ATarget)
        : FFound(AFound), FTarget(ATarget)
    {
    }

    // Saves one entry (its folders first); false when it was not written.
    bool Save(std::int32_t AIndex)
    {
        TSavePath path;
        if (!SavedPath(AIndex, path))
            return false;
        // Works on a copy, so the entry in the shared list stays as it was found.
        TFile file = Files->List[static_cast<std::size_t>(AIndex)];
        // Nothing more to do for a folder: SavedPath has already created it and saved its streams.
        if (file.FileInfo.blnFolder)
            return true;
        const TSaveResult r = SaveFileToDisk(file, FTarget, path, -1, -1, TSaveClash::scNumber);
        if (!r.Saved())
            return Report(path, r);
        bool ok = true;
        // Streams go to the path that was really written. If "a.txt" was taken and the file became
        // "a (2).txt", its streams belong there and not to the earlier file. One failing stream
        // does not stop the others.
        for (const TSaveResult& s : SaveFileStreams(file, FTarget, r.Path, TSaveClash::scNumber))
            if (!s.Saved())
                ok = Report(r.Path, s);
        return ok;
    }

private:
    // Returns false every time, so that callers can report and fail in one expression.
    static bool Report(const TSavePath& APath, const TSaveResult& AResult)
    {
        ProbeMessage(ProbeJoinPath(APath) + ": " + SaveStatusName(AResult.Status) +
                     (AResult.Error ? std::string(": ") + std::strerror(AResult.Error) : ""));
        return false;
    }

    // The saved name of one entry, as the recovery wizard would allow it.
    static std::string SaveName(const std::string& AName, bool AFolder)
    {
        std::string name = AName;
        // A rejected name is rebuilt from the original, using the replacement settings RunSave
        // puts in place before the first save.
        if (ValidateSaveFileName(name, AFolder) != 1)
            name = MakeValidSaveFileName(AName);
        return name;
    }

    // The path an entry is saved under: its folder's saved path (made on
    // first use) and its own cleaned name; folders are created here.
    bool SavedPath(std::int32_t AIndex, TSavePath& APath)
    {
        // Only folders are remembered, so a hit means the folder exists and its final path is
        // known.
        const auto known = FPaths.find(AIndex);
        if (known != FPaths.end()) {
            APath = known->second;
            return true;
        }
        if (++FDepth > 4096) {  // a parent loop the path walk did not catch
            --FDepth;
            return false;
        }
        const TFileInfo& f = Files->List[static_cast<std::size_t>(AIndex)].FileInfo;
        const std::int32_t parent = FFound.ParentOf(AIndex);
        // After this APath holds the container's path, and the entry adds its own name. For
        // b/c.txt on a drive saved as Disk, the recursion yields Disk, then Disk/b, then
        // Disk/b/c.txt.
        bool ok = parent >= 0 ? SavedPath(parent, APath) : DriveFolder(f.aDriveNumber, APath);
        if (ok) {
            APath.push_back(SaveName(f.strName, f.blnFolder));
            if (f.blnFolder) {
                const TSaveResult r = SaveFolder(FTarget, APath, TSaveClash::scNumber);
                ok = r.Saved() || Report(APath, r);
                // Takes over the path really used: when "docs" became "docs (2)", everything below
                // the folder must follow it there.
                APath = r.Path;
                // A folder's named streams go with it as a file's do.
                if (r.Saved()) {
                    TFile folder = Files->List[static_cast<std::size_t>(AIndex)];
                    for (const TSaveResult& s : SaveFileStreams(folder, FTarget, APath, TSaveClash::scNumber))
                        if (!s.Saved())
                            FStreamFailed = !Report(APath, s);
                }
            }
        }
        --FDepth;
        // A folder that failed is not remembered, so each entry below it tries again and may
        // report the failure again.
        if (ok && f.blnFolder)
            FPaths[AIndex] = APath;
        return ok;
    }

    bool DriveFolder(std::int32_t ADrive, TSavePath& APath)
    {
        // One folder per drive number, made on first use. Two drives with the same caption get
        // separate folders because the second name is numbered.
        const auto known = FDriveFolders.find(ADrive);
        if (known != FDriveFolders.end()) {
            APath = known->second;
            return true;
        }
        const TDriveInfo* d = Drives->Get(ADrive);
        const TSaveResult r = SaveFolder(FTarget, {SaveName(d ? d->Caption : "", true)},
                                         TSaveClash::scNumber);
        if (!r.Saved())
            return Report(r.Path, r);
        APath = FDriveFolders[ADrive] = r.Path;
        return true;
    }

    const TProbeFoundFiles& FFound;
    const TSaveTarget& FTarget;
    // Maps a folder's index in the file list to its path below the target, numbering included.
    std::map<std::int32_t, TSavePath> FPaths;
    std::map<std::int32_t, TSavePath> FDriveFolders;
    int FDepth = 0;

public:
    // A folder's stream was not written (the folder and its files were).
    bool FStreamFailed = false;
};

int RunSave(const TProbeArgs& AAllArgs)
{
    TProbeArgs args;
    TPartRecAnalyseInfo analysis;
    bool full = false;
    if (!ProbeTakeFullOptions(AAllArgs, args, full, analysis))
        return ProbeUsageError(SaveCommand, "--types takes a list of fat,exfat,ntfs,refs,apfs,hfs,extx,reiserfs,xfs,ufs,deep");
    const TProbeArgs& AArgs = args;
    std::int32_t drive = -1;
    if (AArgs.size() < 2 || AArgs.size() > 3 || !ProbeOptionalDrive(AArgs, 2, drive))
        return ProbeUsageError(SaveCommand, "save takes an image, a folder and an optional drive number");
    TProbeFoundFiles found;
    if (!found.Open(AArgs[0], drive, full ? &analysis : nullptr))
        return peFailed;
    std::error_code ec;
    std::filesystem::create_directories(AArgs[1], ec);
    TSaveTarget target(AArgs[1]);
    // An error from creating the folder matters only if the target could not be opened either.
    if (!target.IsOpen() && ec) {
        // The folder could not be made: that reason, not the missing folder.
        ProbeMessage("cannot create " + AArgs[1] + ": " + ec.message());
        return peFailed;
    }
    if (!target.IsOpen()) {
        ProbeMessage("cannot open " + AArgs[1] + ": " + std::strerror(target.Error()));
        return peFailed;
    }
    // Must be set before the first name is cleaned, since the name check relies on these shared
    // settings.
    MasterRecoveryCanReplaceSymbols = true;
    MasterRecoveryUnknownSymbols.assign(1, '_');
    Recovering = true;
    TProbeSaver saver(found, target);
    bool all = true;
    for (const std::int32_t i : found.Entries())
        all = saver.Save(i) && all;
    Recovering = false;
    return all && !saver.FStreamFailed ? peOK : peFailed;
}

}  // namespace
