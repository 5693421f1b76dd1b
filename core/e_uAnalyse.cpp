/*
 * Holds the single definitions of the flags, progress values and event slots that the scans and
 * the window share, and sends each report through one guarded call, so a throwing receiver cannot
 * unwind a running scan.
 */
#include "e_uAnalyse.h"

bool Analysing = false;
bool Recovering = false;
bool ChangeFirstClusterDontShow = false;
std::int32_t ChangeFirstClusterLastResult = 0;
bool Searching = false;
bool MasterMode = false;
TPartRecAnalyseInfo PartRecAnalyseInfo;
bool LoadingAnalysisInfo = false;
double AnalyseProgressBase = 0;
double AnalyseProgressScale = 1;
bool FillingFolderTree = false;
bool FillingFileList = false;
TViewCategory ViewCategory = TViewCategory::vcFiles;

TOnAnalyseProgress OnAnalyseProgress;
TOnChangeAnalysingStatus OnChangeAnalysingStatus;
TOnTaskbarProgressState OnSetTaskbarProgressState;
TOnTaskbarProgressValue OnSetTaskbarProgressValue;
TOnTimeEvent OnTimePause;
TOnTimeEvent OnTimeContinue;
TOnTimeEvent OnChangePreview;
TOnRecoveryProgress OnSetRecoveryProgress;
TOnRecoveryProgress OnAddRecoveryProgress;

namespace {

// A receiver's exception is dropped without a trace, so the caller cannot tell a failed report
// from a delivered one.
template <typename TEvent, typename... TArgs>
void CallEvent(const TEvent& AEvent, TArgs... AArgs)
{
    try {
        if (AEvent)
            AEvent(AArgs...);
    } catch (...) {
    }
}

}  // namespace

// Passes the position on as given, without applying AnalyseProgressBase or AnalyseProgressScale;
// the deep scans send fractions from 0 to 1.
void ReportAnalyseProgress(double APosition)
{
    CallEvent(OnAnalyseProgress, APosition);
}

void ReportSetRecoveryProgress(std::int64_t ASize)
{
    CallEvent(OnSetRecoveryProgress, ASize);
}

void ReportAddRecoveryProgress(std::int64_t ASize)
{
    CallEvent(OnAddRecoveryProgress, ASize);
}

void ReportTaskbarProgressState(std::int32_t AState)
{
    CallEvent(OnSetTaskbarProgressState, AState);
}

void ReportTaskbarProgressValue(std::int64_t AValue)
{
    CallEvent(OnSetTaskbarProgressValue, AValue);
}

// Both must hold: SignatureAnalyseDrive clears FullAnalyse before its scan loop, so this is false
// there even with MasterMode set.
bool IsPartRecAnalyse()
{
    return MasterMode && PartRecAnalyseInfo.FullAnalyse;
}
