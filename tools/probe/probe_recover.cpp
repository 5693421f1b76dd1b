// velmora-probe recover IMAGE DEST DRIVE [PATH...] [options]: the recovery
// wizard's folder save, its counting and saving walks, without a window.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ProbeFound.h"
#include "ProbeSaveChoices.h"
#include "ProbeSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "fs/windows/e_uFAT.h"
#include "recovery/e_uFolderSave.h"
#include "recovery/e_uRecoveryLink.h"

namespace {

// Runs the folder save of the recovery wizard from the command line. Arguments become options, the
// image is opened and analysed, and the chosen paths become a selection; answers that dialogs
// would give are installed as preset choices. TFolderSave then runs its steps in a fixed order,
// PrepareInfo, PrepareRecovery and Recovery, and its records are printed afterwards. Much of the
// state is shared through engine globals such as FAT, Files and the recovery flags, so these are
// set before the save starts.
int RunRecover(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand RecoverCommand = {
    "recover",
    "IMAGE DEST DRIVE [PATH...] [--full [--types LIST]] [--flat] [--only existing|deleted]\n"
    "        [--clash skip|skip-all|replace|replace-all|rename-all] [--bad-names skip|skip-all|replace C]\n"
    "        [--first-cluster current|all]",
    "    Mounts and analyses IMAGE as list (or full) does and runs the recovery\n"
    "    wizard's folder save into DEST. Each PATH (as list prints it) is one\n"
    "    selected file-list entry; without PATH the drive's top entry in the\n"
    "    folder tree is selected. --flat: the folder structure is not rebuilt;\n"
    "    --only: one show switch only; --clash: the file-exists dialog's\n"
    "    answer (default skip); --bad-names: the rename dialog's answer, or\n"
    "    replacement of bad characters with C; --first-cluster all: the\n"
    "    first-cluster chooser's Save All for deleted FAT32 files.\n"
    "    Prints \"size\" TAB the counted bytes, then one record per file in walk\n"
    "    order: saved, skipped, exists, short or failed; the path below DEST\n"
    "    (escaped names joined by \"/\"); bytes written; file index; for failed\n"
    "    also the status and the system's error text. Without PATH, a last\n"
    "    record \"unplaced\" TAB the number of the drive's files no folder path\n"
    "    reaches (so the save never met them), when there are any. Exit 0 when\n"
    "    nothing failed, came out short or was unplaced, else 1.\n",
    RunRecover,
};

namespace {


// The parsed command line. Types takes effect only together with Full, because the analysis
// settings are not handed over otherwise.
struct TRecoverOptions {
    std::vector<std::string> Paths;
    bool Full = false;
    TPartRecAnalyseTypes Types = {TPartRecAnalyseType::atFAT, TPartRecAnalyseType::atExFAT,
                                  TPartRecAnalyseType::atDeep};
    TProbeSaveChoices Choices;
    bool SaveAllClusters = false;
};

int RunRecover(const TProbeArgs& AArgs)
{
    TRecoverOptions o;
    TProbeArgs rest;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        const bool hasValue = i + 1 < AArgs.size();
        std::string error;
        // The shared save options get the first look at each argument; what they do not take falls
        // through to the options of this command.
        const TProbeOptionTaken taken = ProbeTakeSaveOption(AArgs, i, true, o.Choices, error);
        if (taken == TProbeOptionTaken::otBad)
            return ProbeUsageError(RecoverCommand, error);
        if (taken == TProbeOptionTaken::otTaken)
            continue;
        if (a == "--full") {
            o.Full = true;
        } else if (a == "--types") {
            // The index moves inside the condition, which is reached only when a value exists.
            if (!hasValue || !ProbeParseTypes(AArgs[++i], o.Types))
                return ProbeUsageError(RecoverCommand, "--types takes a list as full does");
        } else if (a == "--first-cluster") {
            // The value is checked in place and consumed further down, where it is compared again.
            if (!hasValue || (AArgs[i + 1] != "current" && AArgs[i + 1] != "all"))
                return ProbeUsageError(RecoverCommand, "--first-cluster takes current or all");
            o.SaveAllClusters = AArgs[++i] == "all";
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            // Reached for options longer than the two dashes; a bare "--" is collected as a
            // positional argument.
            return ProbeUsageError(RecoverCommand, "unknown option " + a);
        } else {
            rest.push_back(a);
        }
    }
    std::int32_t drive = -1;
    // The helper treats the drive as optional, so the test for a negative number is what makes it
    // required here. At least three arguments also make the start of the path list below valid.
    if (rest.size() < 3 || !ProbeOptionalDrive(rest, 2, drive) || drive < 0)
        return ProbeUsageError(RecoverCommand, "recover takes an image, a folder, a drive and paths");
    o.Paths.assign(rest.begin() + 3, rest.end());

    TPartRecAnalyseInfo analysis;
    analysis.FullAnalyse = true;
    analysis.AnalyseTypes = o.Types;
    TProbeFoundFiles found;
    // A null pointer leaves out the full analysis settings, which are filled in above either way.
    if (!found.Open(rest[0], drive, o.Full ? &analysis : nullptr))
        return peFailed;

    TSelectedFiles selection;
    if (!ProbeSelectPaths(found, drive, o.Paths, o.Choices, selection))
        return peFailed;
    ProbeInstallSaveAnswers(o.Choices, selection);
    MasterRecoveryADS = true;
    // The chooser's answer is 14 for all and 1 for current. The lambda refers to o, so it may be
    // called only while this function is running, as it is during the save below.
    if (FAT)
        FAT->OnShowChangeFirstClusterForm = [&](TFile&, bool, bool) { return o.SaveAllClusters ? 14 : 1; };

    std::error_code ec;
    std::filesystem::create_directories(rest[1], ec);
    TFolderSave save;
    // Made absolute so that the output folder does not depend on the working directory later on.
    save.OutputFolder = std::filesystem::absolute(rest[1], ec).string();
    save.PrepareInfo();
    save.PrepareRecovery();
    // Printed before Recovery runs, so the size is the first record even when saving fails.
    PrintRecord({"size", std::to_string(save.RecoverySize)});
    const bool ok = save.Recovery();
    Recovering = false;
    for (const TRecoveredRecord& r : save.Records()) {
        // A named stream is shown after its file, as in "docs/a.txt:note".
        std::string path = ProbeJoinPath(r.Path);
        if (!r.Stream.empty())
            path += ":" + EscapeFieldText(r.Stream, true);
        std::vector<std::string> fields = {RecoveredKindName(r.Kind), path, std::to_string(r.Bytes),
                                           std::to_string(r.FileIndex)};
        // Short files get these two fields as well as failed ones; the error text is empty when no
        // system error was recorded.
        if (r.Kind == TRecoveredKind::rkFailed || r.Kind == TRecoveredKind::rkShort) {
            fields.push_back(SaveStatusName(r.Status));
            fields.push_back(EscapeFieldText(r.Error ? std::strerror(r.Error) : "", true));
        }
        PrintRecord(fields);
    }
    // The drive's files that no folder path reaches are in the selection of
    // its top entry but never met by the save's walk: said, and a failure.
    std::int64_t unplaced = 0;
    if (o.Paths.empty())
        for (const std::int32_t i : found.Entries()) {
            // Folders are not counted, nor are files that the existing and deleted switches hide,
            // so --only does not turn hidden files into failures.
            const TFile& f = Files->List[static_cast<std::size_t>(i)];
            if (f.FileInfo.aDriveNumber == drive && !f.FileInfo.blnFolder && found.PathOf(i).empty() &&
                Files->IsFiltered(i, false, o.Choices.ShowExisting, o.Choices.ShowDeleted))
                ++unplaced;
        }
    if (unplaced > 0)
        PrintRecord({"unplaced", std::to_string(unplaced)});
    std::fflush(stdout);
    // Three separate conditions: the result of Recovery, the count of failures it kept, and files
    // it never met.
    return ok && save.FailedCount() == 0 && unplaced == 0 ? peOK : peFailed;
}

}  // namespace
