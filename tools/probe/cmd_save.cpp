// velmora-probe save IMAGE DEST [DRIVE]: saves every found file and folder
// below DEST, one folder per drive named by its cleaned caption, below it
// the found tree as list prints it. Names go through the recovery wizard's
// name check with replacement switched on; a name already taken is kept
// and the newcomer numbered. Exit status 0 only when every file was written.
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
#include "probe_Found.h"

namespace {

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
        TFile file = Files->List[static_cast<std::size_t>(AIndex)];
        if (file.FileInfo.blnFolder)
            return true;
        const TSaveResult r = SaveFileToDisk(file, FTarget, path, -1, -1, TSaveClash::scNumber);
        if (!r.Saved())
            return Report(path, r);
        bool ok = true;
        for (const TSaveResult& s : SaveFileStreams(file, FTarget, r.Path, TSaveClash::scNumber))
            if (!s.Saved())
                ok = Report(r.Path, s);
        return ok;
    }

private:
    static bool Report(const TSavePath& APath, const TSaveResult& AResult)
    {
        std::fprintf(stderr, "velmora-probe: %s: %s%s%s\n", ProbeJoinPath(APath).c_str(),
                     SaveStatusName(AResult.Status), AResult.Error ? ": " : "",
                     AResult.Error ? std::strerror(AResult.Error) : "");
        return false;
    }

    // The saved name of one entry, as the recovery wizard would allow it.
    static std::string SaveName(const std::string& AName, bool AFolder)
    {
        std::string name = AName;
        if (ValidateSaveFileName(name, AFolder) != 1)
            name = MakeValidSaveFileName(AName);
        return name;
    }

    // The path an entry is saved under: its folder's saved path (made on
    // first use) and its own cleaned name; folders are created here.
    bool SavedPath(std::int32_t AIndex, TSavePath& APath)
    {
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
        bool ok = parent >= 0 ? SavedPath(parent, APath) : DriveFolder(f.aDriveNumber, APath);
        if (ok) {
            APath.push_back(SaveName(f.strName, f.blnFolder));
            if (f.blnFolder) {
                const TSaveResult r = SaveFolder(FTarget, APath, TSaveClash::scNumber);
                ok = r.Saved() || Report(APath, r);
                APath = r.Path;
            }
        }
        --FDepth;
        if (ok && f.blnFolder)
            FPaths[AIndex] = APath;
        return ok;
    }

    bool DriveFolder(std::int32_t ADrive, TSavePath& APath)
    {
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
    std::map<std::int32_t, TSavePath> FPaths;
    std::map<std::int32_t, TSavePath> FDriveFolders;
    int FDepth = 0;
};

}  // namespace

int ProbeSave(int argc, char* argv[])
{
    std::int32_t drive = -1;
    if (argc < 4 || argc > 5 || !ProbeDriveNumber(argc == 5 ? argv[4] : nullptr, drive)) {
        std::fputs("usage: velmora-probe save IMAGE DEST [DRIVE]\n", stderr);
        return 2;
    }
    TProbeFoundFiles found;
    if (!found.Open(argv[2], drive))
        return 1;
    std::error_code ec;
    std::filesystem::create_directories(argv[3], ec);
    TSaveTarget target(argv[3]);
    if (!target.IsOpen()) {
        std::fprintf(stderr, "velmora-probe: cannot open %s: %s\n", argv[3],
                     std::strerror(target.Error()));
        return 1;
    }
    MasterRecoveryCanReplaceSymbols = true;
    MasterRecoveryUnknownSymbols.assign(1, '_');
    Recovering = true;
    TProbeSaver saver(found, target);
    bool all = true;
    for (const std::int32_t i : found.Entries())
        all = saver.Save(i) && all;
    Recovering = false;
    return all ? 0 : 1;
}
