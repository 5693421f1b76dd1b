// velmora-probe zip IMAGE ARCHIVE DRIVE [PATH...] [options]: the recovery
// wizard's ZIP run without a window.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ProbeFound.h"
#include "ProbeSaveChoices.h"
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

// Sorts the arguments into options and operands, selects the files, runs the archive and then
// reports what was written. Operands are collected in rest in their given order, so options may
// stand anywhere between them.
int RunZip(const TProbeArgs& AArgs)
{
    TProbeArgs rest;
    TZipSave zip;
    TProbeSaveChoices choices;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        const bool hasValue = i + 1 < AArgs.size();
        const std::string v = hasValue ? AArgs[i + 1] : "";
        std::string error;
        // The save options shared through ProbeTakeSaveOption are tried first. Only an argument
        // that it neither takes nor rejects reaches the comparisons below.
        const TProbeOptionTaken taken = ProbeTakeSaveOption(AArgs, i, false, choices, error);
        if (taken == TProbeOptionTaken::otBad)
            return ProbeUsageError(ZipCommand, error);
        if (taken == TProbeOptionTaken::otTaken)
            continue;
        // An option that lacks its value fails the hasValue test and falls through to the unknown
        // or incomplete message. Each branch that uses v steps i past it, or the value would be
        // read again as an operand.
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
            // Only the first line is read. An empty file counts as unreadable because getline
            // extracts nothing, while a file holding just a line break gives an empty password.
            if (!in || !std::getline(in, zip.Password))
                return ProbeUsageError(ZipCommand, "cannot read the password file");
        } else if (a == "--target-fs" && hasValue && (v == "fat" || v == "other")) {
            ++i;
            // Set only when the option is given; otherwise the value that TZipSave starts with
            // stays in place for the detection.
            zip.TargetIsFAT = v == "fat" ? 1 : 0;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            // Also reached by --target-fs with a value other than fat or other, since its branch
            // tests the value too.
            return ProbeUsageError(ZipCommand, "unknown or incomplete option " + a);
        } else {
            rest.push_back(a);
        }
    }
    std::int32_t drive = -1;
    // The operands are image, archive, drive, then paths. The drive is required here, so the -1 it
    // starts with is refused along with a missing one.
    if (rest.size() < 3 || !ProbeOptionalDrive(rest, 2, drive) || drive < 0)
        return ProbeUsageError(ZipCommand, "zip takes an image, an archive, a drive and paths");
    TProbeFoundFiles found;
    if (!found.Open(rest[0], drive))
        return peFailed;
    TSelectedFiles selection;
    // The size check above makes begin() + 3 valid; with exactly three operands it equals end()
    // and the path list is empty.
    if (!ProbeSelectPaths(found, drive, {rest.begin() + 3, rest.end()}, choices, selection))
        return peFailed;
    // The choices must be in place before PrepareInfo and Recovery run.
    ProbeInstallSaveAnswers(choices, selection);
    std::error_code ec;
    zip.FileName = std::filesystem::absolute(rest[1], ec).string();
    zip.PrepareInfo();
    // The result is kept and not acted on yet, so that the size, entries and volumes are printed
    // for an incomplete archive too.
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
        // A negative file index marks a folder, which is printed as d and with a dash in place of
        // the index.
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
