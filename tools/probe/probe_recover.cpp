// velmora-probe recover IMAGE DEST DRIVE [PATH...] [options]: the recovery
// wizard's folder save, its counting and saving walks, without a window.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ProbeFound.h"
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
    "    also the status and the system's error text. Exit 0 when nothing\n"
    "    failed or came out short, else 1.\n",
    RunRecover,
};

namespace {

using EngineHooks::TRenameResult;

struct TRecoverOptions {
    std::vector<std::string> Paths;
    bool Full = false;
    TPartRecAnalyseTypes Types = {TPartRecAnalyseType::atFAT, TPartRecAnalyseType::atExFAT,
                                  TPartRecAnalyseType::atDeep};
    bool Flat = false;
    bool ShowExisting = true, ShowDeleted = true;
    TRenameResult Clash = TRenameResult::rrSkip;
    int BadNames = 7;  // the rename dialog's answer
    std::string Replace;
    bool SaveAllClusters = false;
};

bool ParseClash(const std::string& AText, TRenameResult& AResult)
{
    static const std::pair<const char*, TRenameResult> Names[] = {
        {"skip", TRenameResult::rrSkip},       {"skip-all", TRenameResult::rrSkipAll},
        {"replace", TRenameResult::rrReplace}, {"replace-all", TRenameResult::rrReplaceAll},
        {"rename-all", TRenameResult::rrRenameAll},
    };
    for (const auto& n : Names)
        if (AText == n.first) {
            AResult = n.second;
            return true;
        }
    return false;
}

// The found entry a path (as list prints it) names on the drive; -1 when none.
std::int32_t EntryByPath(const TProbeFoundFiles& AFound, std::int32_t ADrive, const std::string& APath)
{
    for (const std::int32_t i : AFound.Entries())
        if (Files->List[static_cast<std::size_t>(i)].FileInfo.aDriveNumber == ADrive &&
            ProbeJoinPath(AFound.PathOf(i)) == APath)
            return i;
    return -1;
}

std::int32_t TopEntry(std::int32_t ADrive)
{
    for (std::size_t i = 0; i < Files->List.size(); ++i) {
        const TFileInfo& f = Files->List[i].FileInfo;
        if (f.aDriveNumber == ADrive && TFiles::IsRootDir(f))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

int RunRecover(const TProbeArgs& AArgs)
{
    TRecoverOptions o;
    TProbeArgs rest;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        const bool hasValue = i + 1 < AArgs.size();
        if (a == "--full") {
            o.Full = true;
        } else if (a == "--types") {
            if (!hasValue || !ProbeParseTypes(AArgs[++i], o.Types))
                return ProbeUsageError(RecoverCommand, "--types takes a list as full does");
        } else if (a == "--flat") {
            o.Flat = true;
        } else if (a == "--only") {
            if (!hasValue || (AArgs[i + 1] != "existing" && AArgs[i + 1] != "deleted"))
                return ProbeUsageError(RecoverCommand, "--only takes existing or deleted");
            o.ShowExisting = AArgs[++i] == "existing";
            o.ShowDeleted = !o.ShowExisting;
        } else if (a == "--clash") {
            if (!hasValue || !ParseClash(AArgs[++i], o.Clash))
                return ProbeUsageError(RecoverCommand, "--clash takes skip, skip-all, replace, replace-all or rename-all");
        } else if (a == "--bad-names") {
            const std::string v = hasValue ? AArgs[++i] : "";
            if (v == "skip") {
                o.BadNames = 7;
            } else if (v == "skip-all") {
                o.BadNames = 13;
            } else if (v == "replace" && i + 1 < AArgs.size() && AArgs[i + 1].size() == 1 &&
                       TFiles::RightName(AArgs[i + 1]) == 0 && AArgs[i + 1] != "." &&
                       static_cast<unsigned char>(AArgs[i + 1][0]) >= 0x20) {
                o.Replace = AArgs[++i];
            } else {
                return ProbeUsageError(RecoverCommand, "--bad-names takes skip, skip-all or replace C");
            }
        } else if (a == "--first-cluster") {
            if (!hasValue || (AArgs[i + 1] != "current" && AArgs[i + 1] != "all"))
                return ProbeUsageError(RecoverCommand, "--first-cluster takes current or all");
            o.SaveAllClusters = AArgs[++i] == "all";
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            return ProbeUsageError(RecoverCommand, "unknown option " + a);
        } else {
            rest.push_back(a);
        }
    }
    std::int32_t drive = -1;
    if (rest.size() < 3 || !ProbeOptionalDrive(rest, 2, drive) || drive < 0)
        return ProbeUsageError(RecoverCommand, "recover takes an image, a folder, a drive and paths");
    o.Paths.assign(rest.begin() + 3, rest.end());

    TPartRecAnalyseInfo analysis;
    analysis.FullAnalyse = true;
    analysis.AnalyseTypes = o.Types;
    TProbeFoundFiles found;
    if (!found.Open(rest[0], drive, o.Full ? &analysis : nullptr))
        return peFailed;

    TSelectedFiles selection;
    if (o.Paths.empty()) {
        const std::int32_t top = TopEntry(drive);
        if (top < 0) {
            ProbeMessage("drive " + std::to_string(drive) + " has no top entry");
            return peFailed;
        }
        selection.push_back({top, Files->List[static_cast<std::size_t>(top)].FileInfo.blnDeleted});
    }
    for (const std::string& p : o.Paths) {
        const std::int32_t i = EntryByPath(found, drive, p);
        if (i < 0) {
            ProbeMessage("no entry " + p + " on drive " + std::to_string(drive));
            return peFailed;
        }
        const TFileInfo& f = Files->List[static_cast<std::size_t>(i)].FileInfo;
        // As the file list's selection: a file only when the switches show it.
        if (f.blnFolder || Files->IsFiltered(i, false, o.ShowExisting, o.ShowDeleted))
            selection.push_back({i, f.blnDeleted});
    }
    RecoveryMasterLink->OnGetSelectedFiles = [&](TSelectedFiles& AFiles, bool& AExisting, bool& ADeleted) {
        AFiles = selection;
        AExisting = o.ShowExisting;
        ADeleted = o.ShowDeleted;
    };
    MasterRecoveryFolders = !o.Flat;
    MasterRecoveryADS = true;
    MasterRecoveryCanReplaceSymbols = !o.Replace.empty();
    MasterRecoveryUnknownSymbols = o.Replace.empty() ? "_" : o.Replace;
    EngineHooks::ShowRename = [&](bool, std::string&) { return o.BadNames; };
    EngineHooks::ShowFileExists = [&](const std::string&, const std::string&, const std::string&, bool,
                                      TRenameResult& AResult, std::string&) { AResult = o.Clash; };
    if (FAT)
        FAT->OnShowChangeFirstClusterForm = [&](TFile&, bool, bool) { return o.SaveAllClusters ? 14 : 1; };

    std::error_code ec;
    std::filesystem::create_directories(rest[1], ec);
    TFolderSave save;
    save.OutputFolder = std::filesystem::absolute(rest[1], ec).string();
    save.PrepareInfo();
    save.PrepareRecovery();
    PrintRecord({"size", std::to_string(save.RecoverySize)});
    const bool ok = save.Recovery();
    Recovering = false;
    for (const TRecoveredRecord& r : save.Records()) {
        std::string path = ProbeJoinPath(r.Path);
        if (!r.Stream.empty())
            path += ":" + EscapeFieldText(r.Stream, true);
        std::vector<std::string> fields = {RecoveredKindName(r.Kind), path, std::to_string(r.Bytes),
                                           std::to_string(r.FileIndex)};
        if (r.Kind == TRecoveredKind::rkFailed || r.Kind == TRecoveredKind::rkShort) {
            fields.push_back(SaveStatusName(r.Status));
            fields.push_back(EscapeFieldText(r.Error ? std::strerror(r.Error) : "", true));
        }
        PrintRecord(fields);
    }
    std::fflush(stdout);
    return ok && save.FailedCount() == 0 ? peOK : peFailed;
}

}  // namespace
