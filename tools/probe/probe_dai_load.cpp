// velmora-probe dai-load FILE [IMAGE...]: a ".dai" file merged into a run.
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "recovery/e_uSaveAnalysisInfo.h"

namespace {

int RunDaiLoad(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand DaiLoadCommand = {
    "dai-load",
    "FILE [IMAGE...]",
    "    Mounts each IMAGE in order as the \"dsk_file\" command does (without\n"
    "    analysing), loads FILE as the File menu's \"Load Analysis\n"
    "    Information\" does and prints one record per merged drive: \"drive\",\n"
    "    its number in the file, its number now, its caption; then the found\n"
    "    entries of the merged drives as list prints them. Exit 0 when the\n"
    "    load succeeded; 1 with the failure message on standard error.\n",
    RunDaiLoad,
};

namespace {

// Every drive gets its top entry and tree node, as the main window gives
// each drive of its list one.
void AddTopEntry(std::int32_t ADrive)
{
    const TDriveInfo* d = Drives->Get(ADrive);
    if (!d)
        return;
    // A sub-drive hangs below the node of its parent drive, and is skipped when that drive has no
    // node. Other drives keep the null parent and become top nodes.
    TTreeNode parent = nullptr;
    if (d->IsSubDrive) {
        parent = Folders->GetSubDriveParentNode(ADrive);
        if (!parent)
            return;
    }
    Folders->AddParent(d->Caption, ADrive, FileMarkers::Root, d->DriveIcon, parent);
}

int RunDaiLoad(const TProbeArgs& AArgs)
{
    if (AArgs.empty())
        return ProbeUsageError(DaiLoadCommand, "dai-load takes a file and optional images");
    // Constructed before the images are opened because its constructor creates the Drives and
    // Folders models used from here on.
    TProbeFoundFiles found;
    if (!OpenProbeImages(TProbeArgs(AArgs.begin() + 1, AArgs.end())))
        return peFailed;
    // Drives already mounted get their nodes in this loop. Those that the load adds get theirs
    // through the callback, which is set after the loop so that the mounted ones are not added
    // twice.
    for (std::int32_t n = 0; n < Drives->Count(); ++n)
        AddTopEntry(n);
    Drives->OnAdded = [](std::int32_t ADrive) { AddTopEntry(ADrive); };
    const bool loaded = SaveAnalysisInfo.Load(AArgs[0], false);
    // Cleared before the result is examined, so neither outcome leaves the callback installed.
    Drives->OnAdded = nullptr;
    if (!loaded) {
        std::string text = Lang_s_SaveAnalysisInfo[10];
        if (!SaveAnalysisInfo.LastError().empty())
            text += " (" + SaveAnalysisInfo.LastError() + ")";
        ProbeMessage(text);
        if (SaveAnalysisInfo.LastIncorrectVersion())
            ProbeMessage(Lang_s_SaveAnalysisInfo[11]);
        return peFailed;
    }
    std::vector<std::int32_t> merged;
    // Gives the number a drive has in the file beside the one it has now. A drive without a record
    // still prints its line, with an empty caption.
    for (const TDriveAdded& p : SaveAnalysisInfo.LastDrivesAdded()) {
        const TDriveInfo* d = Drives->Get(p.NewNumber);
        PrintRecord({"drive", std::to_string(p.OldNumber), std::to_string(p.NewNumber),
                     EscapeFieldText(d ? d->Caption : std::string(), false)});
        merged.push_back(p.NewNumber);
    }
    // Entries filters by the drives this object holds, so the merged numbers are handed over
    // before it is asked.
    found.Adopt(merged);
    for (const std::int32_t i : found.Entries())
        PrintFoundRecord(found, i);
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
