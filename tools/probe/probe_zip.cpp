// velmora-probe zip IMAGE ARCHIVE DRIVE [PATH...] [options]: the recovery
// wizard's ZIP run without a window.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/uSettingVars.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/e_uZipSave.h"

namespace {

int RunZip(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand ZipCommand = {
    "zip",
    "IMAGE ARCHIVE DRIVE [PATH...] [--method store|fast|normal|best] [--volume-size BYTES]\n"
    "        [--password-file FILE] [--flat] [--only existing|deleted] [--clash skip|skip-all|rename-all]\n"
    "        [--bad-names skip|skip-all|replace C] [--target-fs fat|other]",
    "    Mounts and analyses IMAGE as recover does and writes the selection into\n"
    "    the ZIP archive ARCHIVE (default method normal), or into volumes\n"
    "    ARCHIVE.001, .002... of BYTES each. The password is the first line of\n"
    "    FILE. --target-fs replaces the detected file system of the target.\n"
    "    Prints \"size\" TAB the counted bytes, one record per entry in archive\n"
    "    order (f or d; the archive path, escaped names joined by \"/\"; bytes;\n"
    "    file index, - for folders), then \"volume\" TAB name TAB bytes per file\n"
    "    written. Exit 0 when the archive is complete with every entry whole.\n",
    RunZip,
};

namespace {

using EngineHooks::TRenameResult;

std::int32_t TopEntry(std::int32_t ADrive)
{
    for (std::size_t i = 0; i < Files->List.size(); ++i)
        if (Files->List[i].FileInfo.aDriveNumber == ADrive && TFiles::IsRootDir(Files->List[i].FileInfo))
            return static_cast<std::int32_t>(i);
    return -1;
}

int RunZip(const TProbeArgs& AArgs)
{
    TProbeArgs rest;
    TZipSave zip;
    bool flat = false, existing = true, deleted = true;
    TRenameResult clash = TRenameResult::rrSkip;
    int badNames = 7;
    std::string replace;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        const bool hasValue = i + 1 < AArgs.size();
        const std::string v = hasValue ? AArgs[i + 1] : "";
        if (a == "--method" && hasValue) {
            ++i;
            if (v == "store") zip.CompressionMethod = TCompressionMethod::cmStore;
            else if (v == "fast") zip.CompressionMethod = TCompressionMethod::cmFast;
            else if (v == "normal") zip.CompressionMethod = TCompressionMethod::cmNormal;
            else if (v == "best") zip.CompressionMethod = TCompressionMethod::cmBest;
            else return ProbeUsageError(ZipCommand, "--method takes store, fast, normal or best");
        } else if (a == "--volume-size" && hasValue) {
            ++i;
            if (!ParseInt64Arg(v, zip.VolumeSize) || zip.VolumeSize < 0)
                return ProbeUsageError(ZipCommand, "--volume-size takes a number of bytes");
        } else if (a == "--password-file" && hasValue) {
            ++i;
            std::ifstream in(v);
            if (!in || !std::getline(in, zip.Password))
                return ProbeUsageError(ZipCommand, "cannot read the password file");
        } else if (a == "--flat") {
            flat = true;
        } else if (a == "--only" && hasValue && (v == "existing" || v == "deleted")) {
            ++i;
            existing = v == "existing";
            deleted = !existing;
        } else if (a == "--clash" && hasValue) {
            ++i;
            if (v == "skip") clash = TRenameResult::rrSkip;
            else if (v == "skip-all") clash = TRenameResult::rrSkipAll;
            else if (v == "rename-all") clash = TRenameResult::rrRenameAll;
            else return ProbeUsageError(ZipCommand, "--clash takes skip, skip-all or rename-all");
        } else if (a == "--bad-names" && hasValue) {
            ++i;
            if (v == "skip") badNames = 7;
            else if (v == "skip-all") badNames = 13;
            else if (v == "replace" && i + 1 < AArgs.size() && AArgs[i + 1].size() == 1 &&
                     TFiles::RightName(AArgs[i + 1]) == 0 && AArgs[i + 1] != "." &&
                     static_cast<unsigned char>(AArgs[i + 1][0]) >= 0x20)
                replace = AArgs[++i];
            else return ProbeUsageError(ZipCommand, "--bad-names takes skip, skip-all or replace C");
        } else if (a == "--target-fs" && hasValue && (v == "fat" || v == "other")) {
            ++i;
            zip.TargetIsFAT = v == "fat" ? 1 : 0;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            return ProbeUsageError(ZipCommand, "unknown or incomplete option " + a);
        } else {
            rest.push_back(a);
        }
    }
    std::int32_t drive = -1;
    if (rest.size() < 3 || !ProbeOptionalDrive(rest, 2, drive) || drive < 0)
        return ProbeUsageError(ZipCommand, "zip takes an image, an archive, a drive and paths");
    TProbeFoundFiles found;
    if (!found.Open(rest[0], drive))
        return peFailed;
    TSelectedFiles selection;
    if (rest.size() == 3) {
        const std::int32_t top = TopEntry(drive);
        if (top < 0)
            return peFailed;
        selection.push_back({top, false});
    }
    for (std::size_t p = 3; p < rest.size(); ++p) {
        std::int32_t hit = -1;
        for (const std::int32_t i : found.Entries())
            if (Files->List[std::size_t(i)].FileInfo.aDriveNumber == drive && ProbeJoinPath(found.PathOf(i)) == rest[p])
                hit = i;
        if (hit < 0) {
            ProbeMessage("no entry " + rest[p]);
            return peFailed;
        }
        const TFileInfo& f = Files->List[std::size_t(hit)].FileInfo;
        if (f.blnFolder || Files->IsFiltered(hit, false, existing, deleted))
            selection.push_back({hit, f.blnDeleted});
    }
    RecoveryMasterLink->OnGetSelectedFiles = [&](TSelectedFiles& AFiles, bool& AExisting, bool& ADeleted) {
        AFiles = selection;
        AExisting = existing;
        ADeleted = deleted;
    };
    MasterRecoveryFolders = !flat;
    MasterRecoveryCanReplaceSymbols = !replace.empty();
    MasterRecoveryUnknownSymbols = replace.empty() ? "_" : replace;
    EngineHooks::ShowRename = [&](bool, std::string&) { return badNames; };
    EngineHooks::ShowFileExists = [&](const std::string&, const std::string&, const std::string&, bool,
                                      TRenameResult& AResult, std::string&) { AResult = clash; };
    std::error_code ec;
    zip.FileName = std::filesystem::absolute(rest[1], ec).string();
    zip.PrepareInfo();
    const bool ok = zip.Recovery();
    PrintRecord({"size", std::to_string(zip.TotalSize)});
    for (const TZipEntry& e : zip.Entries()) {
        std::vector<std::string> names;
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = e.Path.find('/', start);
            names.push_back(e.Path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        PrintRecord({e.FileIndex < 0 ? "d" : "f", ProbeJoinPath(names), std::to_string(e.Size),
                     e.FileIndex < 0 ? "-" : std::to_string(e.FileIndex)});
    }
    for (const std::string& v : zip.Volumes())
        PrintRecord({"volume", EscapeFieldText(v, true), std::to_string(std::filesystem::file_size(v, ec))});
    if (!ok)
        ProbeMessage("archive not complete: " + zip.Error());
    std::fflush(stdout);
    return ok ? peOK : peFailed;
}

}  // namespace
