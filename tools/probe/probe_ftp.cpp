// velmora-probe ftp-upload and ftp ls|get|rm: the recovery wizard's FTP
// upload and its server browser without a window. The password is read
// from a file and never printed.
#include <chrono>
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
#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "recovery/e_uFTPClient.h"
#include "recovery/e_uFTPUpload.h"
#include "recovery/e_uRecoveryLink.h"

namespace {

// Runs FTP transfers from the command line, in two commands that share ParseCommon for the
// connection options. The upload opens an image, selects found files, builds a tree of them in
// TFTPFiles and hands it to a TFTPFinalAction, whose log lines become records. The browser
// connects a TFTPClient and lists a folder, or looks up each remote path as a row of its parent's
// listing and downloads or deletes that row. Arguments are checked before an image is opened or a
// connection made.
int RunFtpUpload(const TProbeArgs& AArgs);
int RunFtp(const TProbeArgs& AArgs);

}  // namespace

// A macro because the text is joined to neighbouring string literals at compile time, which a
// variable could not do.
#define VELMORA_FTP_COMMON "--server HOST[:PORT] --user NAME --password-file FILE [--tls [--ca-file FILE]] [--active]\n" \
                           "        [--proxy HOST[:PORT] [--proxy-user NAME --proxy-password-file FILE]] [--timeout SECONDS]"

extern const TProbeCommand FtpUploadCommand = {
    "ftp-upload",
    "IMAGE DRIVE [PATH...] --dest /FOLDER " VELMORA_FTP_COMMON "\n"
    "        [--flat] [--only existing|deleted] [--clash skip|skip-all|replace|replace-all|rename-all]\n"
    "        [--bad-names skip|skip-all|replace C] [--piece-size BYTES] [--abort-after-ms MS]",
    "    Mounts and analyses IMAGE as recover does, builds the upload tree of\n"
    "    the selection (PATH as list prints it; none: the drive's top entry)\n"
    "    and uploads it into FOLDER on the server. Without --tls the\n"
    "    connection is plain FTP; with it FTPS (AUTH TLS) is required and the\n"
    "    certificate checked against the system's store or FILE. The proxy is\n"
    "    SOCKS5. Prints the log, one line per record: info, warning or error\n"
    "    TAB the text. --abort-after-ms stops the run as the wizard's Stop\n"
    "    does, MS milliseconds after it starts. Exit 0 when the run succeeded,\n"
    "    else 1.\n",
    RunFtpUpload,
};

extern const TProbeCommand FtpCommand = {
    "ftp",
    "ls [FOLDER] | get REMOTE... LOCALDIR | rm REMOTE...  " VELMORA_FTP_COMMON,
    "    The server browser: ls prints the folder (default: the login folder)\n"
    "    in the list's order, d or f, the escaped name, bytes, the date as\n"
    "    YYYY-MM-DD HH:MM:SS (UTC; empty when none); get downloads files and\n"
    "    folders (recursively) into LOCALDIR and prints one record per file:\n"
    "    saved or failed, the path below LOCALDIR, the server path; rm deletes\n"
    "    files and folders with everything in them. REMOTE is an absolute\n"
    "    path. History lines go to standard error. Exit 0 on success.\n",
    RunFtp,
};

namespace {


// An empty file counts as a failure, while a file whose first line is blank yields an empty string
// and succeeds.
bool ReadFirstLine(const std::string& AFile, std::string& ALine)
{
    std::ifstream in(AFile);
    return in && std::getline(in, ALine);
}

// Takes the common options out of AArgs into AOptions; false with a message.
bool ParseCommon(const TProbeCommand& ACommand, TProbeArgs& AArgs, TFtpOptions& AOptions, int& AExit)
{
    // Words that are not common options gather here in their order and replace AArgs on success;
    // after a failure AArgs is as it was.
    TProbeArgs rest;
    bool server = false;
    AOptions.UseTLS = false;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        const std::string& a = AArgs[i];
        // An option that is the last word has no value, matches none of the value branches and
        // lands in rest. Both callers then reject it as an unknown or incomplete option.
        const bool hasValue = i + 1 < AArgs.size();
        const std::string v = hasValue ? AArgs[i + 1] : "";
        if (a == "--server" && hasValue) {
            // 21 is the standard FTP control port, given as the default; the proxy below has no
            // such default and gets 0.
            ParseServerName(v, 21, AOptions.Host, AOptions.Port);
            server = true;
            ++i;
        } else if (a == "--user" && hasValue) {
            AOptions.UserName = v;
            ++i;
        } else if (a == "--password-file" && hasValue) {
            if (!ReadFirstLine(v, AOptions.Password)) {
                AExit = ProbeUsageError(ACommand, "cannot read the password file");
                return false;
            }
            ++i;
        } else if (a == "--tls") {
            AOptions.UseTLS = true;
        } else if (a == "--ca-file" && hasValue) {
            AOptions.CAFile = v;
            ++i;
        } else if (a == "--active") {
            AOptions.PassiveMode = false;
        } else if (a == "--proxy" && hasValue) {
            AOptions.UseProxy = true;
            ParseServerName(v, 0, AOptions.ProxyHost, AOptions.ProxyPort);
            ++i;
        } else if (a == "--proxy-user" && hasValue) {
            AOptions.ProxyUserName = v;
            ++i;
        } else if (a == "--proxy-password-file" && hasValue) {
            if (!ReadFirstLine(v, AOptions.ProxyPassword)) {
                AExit = ProbeUsageError(ACommand, "cannot read the proxy password file");
                return false;
            }
            ++i;
        } else if (a == "--timeout" && hasValue) {
            std::int64_t t = 0;
            // Accepts 1 to 3600, so the casts to long below cannot overflow.
            if (!ParseInt64Arg(v, t) || t <= 0 || t > 3600) {
                AExit = ProbeUsageError(ACommand, "--timeout takes seconds");
                return false;
            }
            // One option sets both limits, the one for a stalled transfer and the one for
            // connecting.
            AOptions.StallTimeoutSeconds = long(t);
            AOptions.ConnectTimeoutSeconds = long(t);
            ++i;
        } else {
            rest.push_back(a);
        }
    }
    if (!server) {
        AExit = ProbeUsageError(ACommand, "--server is needed");
        return false;
    }
    // The caller goes on to parse what is left, which no longer holds any common option that was
    // recognised.
    AArgs = rest;
    return true;
}

const char* KindName(TFtpLogKind AKind)
{
    switch (AKind) {
    case TFtpLogKind::lkInformation: return "info";
    case TFtpLogKind::lkError: return "error";
    case TFtpLogKind::lkWarning: return "warning";
    }
    // Reached just for a value outside the three enumerators, since every case above returns.
    return "info";
}

// The order of the steps matters: options, image, selection, save answers, tree, then the run,
// each using what the step before produced.
int RunFtpUpload(const TProbeArgs& AArgs)
{
    TProbeArgs args = AArgs;
    TFtpOptions options;
    int exitCode = peUsage;
    if (!ParseCommon(FtpUploadCommand, args, options, exitCode))
        return exitCode;
    TProbeArgs rest;
    std::string dest;
    bool destGiven = false;
    TProbeSaveChoices choices;
    // 0x40000000 is 1073741824 bytes, or 1 GiB.
    std::int64_t pieceSize = 0x40000000;
    // -1 means no timed stop. 0 is a valid time and stops the run at the first poll.
    std::int64_t abortAfterMs = -1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const std::string v = hasValue ? args[i + 1] : "";
        std::string error;
        // The options shared with other saving commands get the first look at each word; what they
        // do not take goes on to the branches below.
        const TProbeOptionTaken taken = ProbeTakeSaveOption(args, i, true, choices, error);
        if (taken == TProbeOptionTaken::otBad)
            return ProbeUsageError(FtpUploadCommand, error);
        if (taken == TProbeOptionTaken::otTaken)
            continue;
        if (a == "--dest" && hasValue) {
            dest = v;
            destGiven = true;
            ++i;
        } else if (a == "--piece-size" && hasValue) {
            ++i;
            if (!ParseInt64Arg(v, pieceSize) || pieceSize <= 0)
                return ProbeUsageError(FtpUploadCommand, "--piece-size takes a number of bytes");
        } else if (a == "--abort-after-ms" && hasValue) {
            ++i;
            if (!ParseInt64Arg(v, abortAfterMs) || abortAfterMs < 0)
                return ProbeUsageError(FtpUploadCommand, "--abort-after-ms takes milliseconds");
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            // The length test lets a bare "--" through as an ordinary word.
            return ProbeUsageError(FtpUploadCommand, "unknown or incomplete option " + a);
        } else {
            rest.push_back(a);
        }
    }
    std::int32_t drive = -1;
    // The drive is required here, although the helper treats it as optional, so a result of -1 is
    // refused as well.
    if (!destGiven || rest.size() < 2 || !ProbeOptionalDrive(rest, 1, drive) || drive < 0)
        return ProbeUsageError(FtpUploadCommand, "ftp-upload takes an image, a drive, paths and --dest");
    TProbeFoundFiles found;
    if (!found.Open(rest[0], drive))
        return peFailed;
    TSelectedFiles selection;
    // Everything after the image and the drive is a path; with just those two words the list is
    // empty.
    if (!ProbeSelectPaths(found, drive, {rest.begin() + 2, rest.end()}, choices, selection))
        return peFailed;
    // The answers to save questions have to be in place before the tree is built and the run
    // starts, as there is no window to ask in.
    ProbeInstallSaveAnswers(choices, selection);
    LoadProbeLanguage();
    TFTPFiles files;
    files.PrepareInfo();
    files.AddFiles();
    TFTPFinalAction run;
    run.Session.Options = options;
    run.RemoteDir = dest;
    // The size can be read here because AddFiles has already filled the tree.
    run.SizeToUpload = files.TreeSize;
    run.PieceSize = pieceSize;
    run.OnLog = [](const std::string& AText, TFtpLogKind AKind) {
        PrintRecord({KindName(AKind), EscapeFieldText(AText, true)});
        // Flushing after each record lets a reader of a pipe follow the log while the upload is
        // still running.
        std::fflush(stdout);
    };
    // The run is given the address of the tree. files is declared before run and so is destroyed
    // after it.
    run.PrepareInfo(&files.Tree);
    // The stop's clock lives as long as the run that polls it.
    const auto start = std::chrono::steady_clock::now();
    bool stopped = false;
    if (abortAfterMs >= 0) {
        // The hook captures locals by reference and is polled while the run works. The stopped
        // flag makes AbortActions happen once, however many polls follow the deadline.
        EngineHooks::ProcessMessages = [&] {
            if (!stopped && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(abortAfterMs)) {
                stopped = true;
                run.AbortActions();
            }
        };
    }
    run.DoActions();
    // The hook outlives this function but its captured locals do not, so it must be cleared before
    // returning.
    EngineHooks::ProcessMessages = nullptr;
    std::fflush(stdout);
    return run.FinalSuccess() ? peOK : peFailed;
}

// A date of 0 means none and gives an empty field. In the format nn is the minutes, as mm is
// already the month.
std::string DateText(TDateTime ADate)
{
    if (ADate == 0)
        return {};
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", ADate);
}

int RunFtp(const TProbeArgs& AArgs)
{
    TProbeArgs args = AArgs;
    TFtpOptions options;
    int exitCode = peUsage;
    if (args.empty())
        return ProbeUsageError(FtpCommand, "ftp takes ls, get or rm");
    // The verb must be the first word; it is removed so that the option parser sees just what
    // follows it.
    const std::string verb = args[0];
    args.erase(args.begin());
    if (!ParseCommon(FtpCommand, args, options, exitCode))
        return exitCode;
    for (const std::string& a : args)
        if (a.size() > 2 && a.compare(0, 2, "--") == 0)
            return ProbeUsageError(FtpCommand, "unknown or incomplete option " + a);
    LoadProbeLanguage();
    TFTPClient client;
    client.Session.Options = options;
    client.OnHistory = [](const std::string& AText) { ProbeMessage(AText); };
    if (verb == "ls") {
        if (args.size() > 1)
            return ProbeUsageError(FtpCommand, "ls takes one folder");
        // An empty RemoteDir asks for the login folder.
        client.RemoteDir = args.empty() ? "" : args[0];
    } else if (verb == "get" || verb == "rm") {
        // get needs two words at least, one remote path and the local folder; rm needs one.
        if (args.size() < (verb == "get" ? 2u : 1u))
            return ProbeUsageError(FtpCommand, verb + " takes remote paths" + (verb == "get" ? " and a local folder" : ""));
    } else {
        return ProbeUsageError(FtpCommand, "ftp takes ls, get or rm");
    }
    client.PrepareInfo();
    if (!client.Connect())
        return peFailed;
    if (verb == "ls") {
        if (!client.ListCurrentFolder())
            return peFailed;
        // Row 0 is not printed; the name search further down starts at 1 too.
        for (std::size_t r = 1; r < client.Rows().size(); ++r) {
            const TFilesList& e = client.Rows()[r];
            PrintRecord({e.IsFolder ? "d" : "f", EscapeFieldText(e.FileName, true), std::to_string(e.Size),
                         DateText(e.ModifiedDate)});
        }
        client.Disconnect();
        return peOK;
    }
    std::string local;
    if (verb == "get") {
        std::error_code ec;
        local = std::filesystem::absolute(args.back(), ec).string();
        std::filesystem::create_directories(local, ec);
        // The local folder has to leave the list, or the loop below would take it for a remote
        // path.
        args.pop_back();
        // Set before the first download, so that every file reported by the client gives a record,
        // also those inside a downloaded folder.
        client.OnDownloaded = [](const TSavePath& APath, const std::string& AServer, TSaveStatus AStatus) {
            PrintRecord({AStatus == TSaveStatus::ssSaved ? "saved" : "failed", ProbeJoinPath(APath),
                         EscapeFieldText(AServer, false)});
        };
    }
    // A failing path is noted here and the loop goes on with the next one; the exit code reports
    // the failure at the end.
    bool ok = true;
    // Each remote path is one row of its folder's listing.
    for (const std::string& remote : args) {
        std::string path = remote;
        // "/a/b//" becomes "/a/b". The size test keeps "/" itself, whose name then comes out empty
        // and is refused below, so the root cannot be fetched or deleted.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::string folder = FtpParentPath(path);
        // Without any slash rfind gives npos, and adding 1 wraps to 0, so the whole word is the
        // name; the test for a leading slash then refuses it.
        const std::string name = path.substr(path.rfind('/') + 1);
        if (path.empty() || path.front() != '/' || name.empty()) {
            ProbeMessage("not an absolute path: " + remote);
            ok = false;
            continue;
        }
        client.RemoteDir = folder;
        // Row numbers belong to the listing just loaded, so the folder is entered anew for each
        // path, even when two paths share it.
        if (!client.ChangeFolder(folder)) {
            ok = false;
            continue;
        }
        int row = -1;
        // Names are compared exactly, with regard to case; if two rows bear the same name, the
        // later one is used.
        for (std::size_t r = 1; r < client.Rows().size(); ++r)
            if (client.Rows()[r].FileName == name)
                row = int(r);
        if (row < 0) {
            ProbeMessage("no entry " + remote);
            ok = false;
            continue;
        }
        // The call stands left of && so that it still runs after an earlier path has failed; the
        // other way round, one failure would skip all later transfers.
        if (verb == "get")
            ok = client.DownloadRows({row}, local) && ok;
        else
            ok = client.DeleteRows({row}) && ok;
    }
    std::fflush(stdout);
    client.Disconnect();
    return ok ? peOK : peFailed;
}

}  // namespace
