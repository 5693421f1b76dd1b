/*
 * Turns the save options of a command line into a choices record, builds a file selection from
 * paths, and plants both in the program's global hooks and settings. The three steps meet only in
 * TProbeSaveChoices and TSelectedFiles, so the options must be parsed before ProbeSelectPaths,
 * which filters by the show switches, and the finished selection then goes to
 * ProbeInstallSaveAnswers. Selecting reads the global Files list, which must be filled by then,
 * and list indexes serve as the entries' identity throughout.
 */
#include "ProbeSaveChoices.h"

#include <utility>

#include "ProbeSupport.h"
#include "core/e_uFiles.h"
#include "core/uSettingVars.h"

using EngineHooks::TRenameResult;

TProbeOptionTaken ProbeTakeSaveOption(const std::vector<std::string>& AArgs, std::size_t& AIndex,
                                      bool AReplaceClashes, TProbeSaveChoices& AChoices, std::string& AError)
{
    const std::string& a = AArgs[AIndex];
    const bool hasValue = AIndex + 1 < AArgs.size();
    const std::string v = hasValue ? AArgs[AIndex + 1] : "";
    if (a == "--flat") {
        AChoices.Flat = true;
        return TProbeOptionTaken::otTaken;
    }
    if (a == "--only") {
        // A missing value arrives here as an empty string and fails both comparisons, so it is
        // refused like a wrong word.
        if (v != "existing" && v != "deleted") {
            AError = "--only takes existing or deleted";
            return TProbeOptionTaken::otBad;
        }
        // Leaves AIndex on the value, not past it, so the caller's own step moves to the next
        // option. With "--only deleted" at 3 and 4, AIndex ends at 4.
        ++AIndex;
        AChoices.ShowExisting = v == "existing";
        AChoices.ShowDeleted = !AChoices.ShowExisting;
        return TProbeOptionTaken::otTaken;
    }
    if (a == "--clash") {
        static const std::pair<const char*, TRenameResult> Answers[] = {
            {"skip", TRenameResult::rrSkip},       {"skip-all", TRenameResult::rrSkipAll},
            {"rename-all", TRenameResult::rrRenameAll}, {"replace", TRenameResult::rrReplace},
            {"replace-all", TRenameResult::rrReplaceAll},
        };
        // The table's order matters: the two replacing answers stand last, so a count of 3 hides
        // them from commands that may not overwrite.
        const std::size_t count = AReplaceClashes ? 5 : 3;
        for (std::size_t k = 0; hasValue && k < count; ++k)
            if (v == Answers[k].first) {
                ++AIndex;
                AChoices.Clash = Answers[k].second;
                return TProbeOptionTaken::otTaken;
            }
        AError = AReplaceClashes ? "--clash takes skip, skip-all, replace, replace-all or rename-all"
                                 : "--clash takes skip, skip-all or rename-all";
        return TProbeOptionTaken::otBad;
    }
    if (a == "--bad-names") {
        if (v == "skip" || v == "skip-all") {
            ++AIndex;
            AChoices.BadNames = v == "skip" ? 7 : 13;
            return TProbeOptionTaken::otTaken;
        }
        // The replacement must itself be a character a name may hold.
        if (v == "replace" && AIndex + 2 < AArgs.size()) {
            const std::string& c = AArgs[AIndex + 2];
            // One byte only, so a multi-byte UTF-8 character is refused. The cast keeps bytes from
            // 0x80 up from comparing as negative where char is signed; control characters below
            // 0x20 fail.
            if (c.size() == 1 && TFiles::RightName(c) == 0 && c != "." && static_cast<unsigned char>(c[0]) >= 0x20) {
                AIndex += 2;
                AChoices.Replace = c;
                return TProbeOptionTaken::otTaken;
            }
        }
        AError = "--bad-names takes skip, skip-all or replace C";
        return TProbeOptionTaken::otBad;
    }
    return TProbeOptionTaken::otNot;
}

std::int32_t ProbeTopEntry(std::int32_t ADrive)
{
    for (std::size_t i = 0; i < Files->List.size(); ++i) {
        const TFileInfo& f = Files->List[i].FileInfo;
        if (f.aDriveNumber == ADrive && TFiles::IsRootDir(f))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

bool ProbeSelectPaths(const TProbeFoundFiles& AFound, std::int32_t ADrive, const std::vector<std::string>& APaths,
                      const TProbeSaveChoices& AChoices, TSelectedFiles& ASelection)
{
    ASelection.clear();
    // Without paths the top entry is selected whatever the show switches say; they are still
    // passed on to the wizard later.
    if (APaths.empty()) {
        const std::int32_t top = ProbeTopEntry(ADrive);
        if (top < 0) {
            ProbeMessage("drive " + std::to_string(ADrive) + " has no top entry");
            return false;
        }
        ASelection.push_back({top, Files->List[static_cast<std::size_t>(top)].FileInfo.blnDeleted});
        return true;
    }
    // Stops at the first unknown path, leaving earlier hits in ASelection, so use the selection
    // only after true. It can be empty even then, when the switches hide each named file. A path
    // given twice is entered twice.
    for (const std::string& p : APaths) {
        const std::int32_t hit = AFound.EntryByPath(ADrive, p);
        if (hit < 0) {
            ProbeMessage("no entry " + p + " on drive " + std::to_string(ADrive));
            return false;
        }
        const TFileInfo& f = Files->List[static_cast<std::size_t>(hit)].FileInfo;
        // As the file list's selection: a file only when the switches show it.
        if (f.blnFolder || Files->IsFiltered(hit, false, AChoices.ShowExisting, AChoices.ShowDeleted))
            ASelection.push_back({hit, f.blnDeleted});
    }
    return true;
}

void ProbeInstallSaveAnswers(const TProbeSaveChoices& AChoices, const TSelectedFiles& ASelection)
{
    // Captures copies, because the callback runs after this function has returned and the caller's
    // objects may be gone.
    RecoveryMasterLink->OnGetSelectedFiles = [AChoices, ASelection](TSelectedFiles& AFiles, bool& AExisting,
                                                                     bool& ADeleted) {
        AFiles = ASelection;
        AExisting = AChoices.ShowExisting;
        ADeleted = AChoices.ShowDeleted;
    };
    MasterRecoveryFolders = !AChoices.Flat;
    MasterRecoveryCanReplaceSymbols = !AChoices.Replace.empty();
    // The setting gets "_" even when replacing is off, so it is never left empty; the flag above
    // tells whether replacing was asked for.
    MasterRecoveryUnknownSymbols = AChoices.Replace.empty() ? "_" : AChoices.Replace;
    const int badNames = AChoices.BadNames;
    // The same answer is given for each name, and the string argument stays as it came.
    EngineHooks::ShowRename = [badNames](bool, std::string&) { return badNames; };
    const TRenameResult clash = AChoices.Clash;
    EngineHooks::ShowFileExists = [clash](const std::string&, const std::string&, const std::string&, bool,
                                          TRenameResult& AResult, std::string&) { AResult = clash; };
}
