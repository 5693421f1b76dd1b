// Analysis dispatch, file-data read-back and the program-wide state that
// long work shares: the busy flags that stop it, the progress events through
// which it reports, and the mode flags that tell the file model whether a
// full analysis runs.
//
// There is no analyser base class: each dispatcher picks the analyser of a
// drive by a switch on its FileSystem. Everything here runs on the
// user-interface thread; a long job lets pending events run
// (ProcessMessages) between steps and polls its busy flag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "e_uDriveInfo.h"
#include "e_uFileInfo.h"
#include "e_uSets.h"

// What a full analysis searches for; atDeep is the signature search.
enum class TPartRecAnalyseType : std::uint8_t {
    atFAT, atExFAT, atNTFS, atReFS, atAPFS, atHFS, atExtX, atReiserFS, atXFS, atUFS, atDeep
};
using TPartRecAnalyseTypes = TEnumSet<TPartRecAnalyseType, std::uint16_t>;

struct TPartRecAnalyseInfo {
    bool FullAnalyse = false;
    TPartRecAnalyseTypes AnalyseTypes;
};

// What the file list shows.
enum class TViewCategory : std::uint8_t { vcDrives, vcSubDrives, vcFiles, vcSearchResults };

// Busy flags: Stop clears one; the work it guards ends at its next check.
extern bool Analysing;
extern bool Recovering;
extern bool Searching;
extern bool MasterMode;
extern TPartRecAnalyseInfo PartRecAnalyseInfo;
extern bool LoadingAnalysisInfo;
extern double AnalyseProgressBase;
extern double AnalyseProgressScale;
extern bool FillingFolderTree;
extern bool FillingFileList;
extern TViewCategory ViewCategory;

using TOnAnalyseProgress = std::function<void(double APosition)>;
using TOnChangeAnalysingStatus = std::function<void(std::int32_t ADriveNumber, bool AStatus)>;
using TOnTaskbarProgressState = std::function<void(std::int32_t AState)>;
using TOnTaskbarProgressValue = std::function<void(std::int64_t AValue)>;
using TOnTimeEvent = std::function<void()>;
using TOnRecoveryProgress = std::function<void(std::int64_t ASize)>;

extern TOnAnalyseProgress OnAnalyseProgress;
extern TOnChangeAnalysingStatus OnChangeAnalysingStatus;
extern TOnTaskbarProgressState OnSetTaskbarProgressState;
extern TOnTaskbarProgressValue OnSetTaskbarProgressValue;
extern TOnTimeEvent OnTimePause;
extern TOnTimeEvent OnTimeContinue;
extern TOnRecoveryProgress OnSetRecoveryProgress;
extern TOnRecoveryProgress OnAddRecoveryProgress;

// Guarded callers of the events above: nothing happens when unassigned,
// and no exception of a receiver comes back.
void ReportAnalyseProgress(double APosition);
void ReportSetRecoveryProgress(std::int64_t ASize);
void ReportAddRecoveryProgress(std::int64_t ASize);
void ReportTaskbarProgressState(std::int32_t AState);
void ReportTaskbarProgressValue(std::int64_t AValue);

// True when the analysis that runs, or is about to run, is a full one.
bool IsPartRecAnalyse();
