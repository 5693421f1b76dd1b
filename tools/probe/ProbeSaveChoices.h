// What the recover, zip and ftp-upload commands share: the answers the save
// run's dialogs would give, taken from the command line, and the selection
// the file list would hand the recovery wizard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ProbeFound.h"
#include "core/e_uHooks.h"
#include "recovery/e_uRecoveryLink.h"

struct TProbeSaveChoices {
    bool Flat = false;
    bool ShowExisting = true, ShowDeleted = true;
    EngineHooks::TRenameResult Clash = EngineHooks::TRenameResult::rrSkip;
    int BadNames = 7;  // the rename dialog's answer
    std::string Replace;  // one character for bad ones, empty: none
};

enum class TProbeOptionTaken { otNot, otTaken, otBad };

// Takes --flat, --only existing|deleted, --clash ANSWER or --bad-names
// skip|skip-all|replace C at AArgs[AIndex], moving AIndex to its last value.
// AReplaceClashes: --clash also takes replace and replace-all. otBad with
// AError naming what the option takes.
TProbeOptionTaken ProbeTakeSaveOption(const std::vector<std::string>& AArgs, std::size_t& AIndex,
                                      bool AReplaceClashes, TProbeSaveChoices& AChoices, std::string& AError);

// The drive's top entry in the folder tree; -1 when it has none.
std::int32_t ProbeTopEntry(std::int32_t ADrive);

// The selection of the entries APaths name (as list prints them) on ADrive, a
// file only when the show switches show it; without paths the drive's top
// entry. False, with a message, when a path names nothing.
bool ProbeSelectPaths(const TProbeFoundFiles& AFound, std::int32_t ADrive, const std::vector<std::string>& APaths,
                      const TProbeSaveChoices& AChoices, TSelectedFiles& ASelection);

// Hands the selection to the recovery wizard and answers its rename and
// file-exists dialogs as AChoices say.
void ProbeInstallSaveAnswers(const TProbeSaveChoices& AChoices, const TSelectedFiles& ASelection);
