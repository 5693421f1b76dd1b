/*
 * Drives one FTP session and keeps the rows in FRows in step with the folder in FCurrentDir.
 * Connect ends in ListCurrentFolder, which rebuilds the rows; folder changes, new folders, renames
 * and completed deletes go through the same call. Row numbers index FRows as it stands, so they
 * hold only until the next listing. Deletes and downloads turn rows into server paths below
 * FCurrentDir and recurse through folders, checking FAborted and the session's own abort state
 * between steps. Progress leaves through History, which also calls ProcessMessages, so an abort
 * can come in during a long job.
 */
#include "recovery/e_uFTPClient.h"
#include "recovery/e_uSaveNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/e_uSaveFile.h"

using EngineHooks::TRenameResult;

namespace {

// It takes index 0 of FRows, which is why the row methods below accept only indexes above 0: the
// up row can't be renamed, deleted, downloaded or used as a destination.
TFilesList UpRow()
{
    TFilesList up;
    up.IsFolder = true;
    up.FileName = "..";
    return up;
}

}  // namespace

std::string FtpSizeText(std::int64_t ASize)
{
    // Dividing as double keeps the fraction: 1536 bytes give 1.5, where an integer division would
    // give 1.
    return FormatFloatTrimmed(18, 2, false, double(ASize) / 1024.0) + " " + Lang_e_General[1];
}

void TFTPClient::History(int AIndex, const std::string& AArg)
{
    std::string text = Lang_MasterFTPClient[AIndex];
    // A text with %s is formatted even when AArg is empty, so the bare placeholder isn't shown.
    if (!AArg.empty() || text.find("%s") != std::string::npos)
        text = FormatLangText(text, {AArg});
    // An exception from the handler is dropped, so a failing history display can't break off a
    // delete or download halfway.
    if (OnHistory)
        try {
            OnHistory(text);
        } catch (...) {
        }
    ProcessMessages();
}

// If a session is open, Disconnect sets FAborted again after it was cleared here; Connect,
// DeleteRows and DownloadRows each clear it before they start.
void TFTPClient::PrepareInfo()
{
    FAborted = false;
    SortIndex = 0;
    SortRevers = 1;
    FCurrentDir.clear();
    FRows.clear();
    if (Session.IsOpen())
        Disconnect();
}

// True needs both an open session and a listed folder. If RemoteDir doesn't exist, ChangeFolder
// lists the current or login folder instead and returns false, so the session can be open although
// Connect returned false; IsConnected tells the two cases apart.
bool TFTPClient::Connect()
{
    FAborted = false;
    History(13, Session.Options.Host);
    History(17);
    if (!Session.Open()) {
        if (OnHistory && !Session.Error().empty())
            OnHistory(Session.Error());
        History(15);
        return false;
    }
    History(14);
    if (!TrimmedName(RemoteDir).empty())
        return ChangeFolder(RemoteDir);
    FCurrentDir = Session.HomeDir();
    return ListCurrentFolder();
}

void TFTPClient::Disconnect()
{
    if (!Session.IsOpen())
        return;
    History(57);
    // The flag goes up before the session closes, so that a DeleteFolderTree or DownloadFolder
    // still on the call stack stops at its next check.
    FAborted = true;
    Session.Abort();
    Session.Close();
    History(58);
    FCurrentDir.clear();
    FRows.clear();
}

// Folders and files are separated first, then the chosen column decides; equal sizes or dates fall
// back to the folded name.
bool TFTPClient::RowLess(const TFilesList& A, const TFilesList& B) const
{
    const auto byName = [](const TFilesList& X, const TFilesList& Y) {
        const int c = FoldedName(X.FileName).compare(FoldedName(Y.FileName));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    int c = 0;
    if (A.IsFolder != B.IsFolder)
        c = A.IsFolder ? -1 : 1;
    else if (SortIndex == 1 && A.Size != B.Size)
        c = A.Size < B.Size ? -1 : 1;
    else if (SortIndex == 2 && A.ModifiedDate != B.ModifiedDate)
        c = A.ModifiedDate < B.ModifiedDate ? -1 : 1;
    else
        c = byName(A, B);
    // SortRevers flips the whole result, the folder rule included: with -1, files come before
    // folders. Equal rows give c = 0 and so false in both directions, which std::stable_sort
    // needs.
    return c * SortRevers < 0;
}

// Sorting starts after row 0, so the up row stays on top in either direction. The up row and one
// entry leave nothing to order.
void TFTPClient::Sort()
{
    if (FRows.size() > 2)
        std::stable_sort(FRows.begin() + 1, FRows.end(),
                         [this](const TFilesList& A, const TFilesList& B) { return RowLess(A, B); });
}

// The up row is added even when List fails, so there is still a way out of a folder that can't be
// read.
bool TFTPClient::ListCurrentFolder()
{
    FRows.clear();
    std::vector<TFilesList> entries;
    const bool ok = Session.List(FCurrentDir, entries);
    FRows.push_back(UpRow());
    for (TFilesList& e : entries)
        FRows.push_back(std::move(e));
    Sort();
    ProcessMessages();
    return ok;
}

// A name starting with / is taken as absolute; others are joined to the current folder, or to the
// login folder while none is set. FCurrentDir moves only once the server confirms the target.
bool TFTPClient::ChangeFolder(const std::string& AName)
{
    History(18);
    std::string target;
    if (AName == "..")
        target = FtpParentPath(FCurrentDir);
    else if (!AName.empty() && AName.front() == '/')
        target = AName;
    else
        target = JoinFtpPath(FCurrentDir.empty() ? Session.HomeDir() : FCurrentDir, AName);
    // /pub/ becomes /pub, while the root stays / because the last character is kept.
    while (target.size() > 1 && target.back() == '/')
        target.pop_back();
    bool ok = Session.FolderExists(target);
    if (ok) {
        FCurrentDir = target;
        History(20);
    } else {
        History(19);
    }
    if (FCurrentDir.empty())
        FCurrentDir = Session.HomeDir();
    // ListCurrentFolder stands first so that it runs even when the target was missing; the rows
    // then show the folder that is still current.
    return ListCurrentFolder() && ok;
}

bool TFTPClient::GoToParentFolder(std::string& ARemembered)
{
    History(21);
    std::string dir = FCurrentDir;
    if (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // For /a/b the last slash is at 2, which gives b. For the root, substr(1) of a one-character
    // string is valid and gives an empty name. ARemembered is set even if the move then fails.
    ARemembered = dir.substr(dir.rfind('/') + 1);
    const std::string parent = FtpParentPath(FCurrentDir);
    if (!Session.FolderExists(parent)) {
        History(22);
        return false;
    }
    FCurrentDir = parent;
    const bool ok = ListCurrentFolder();
    History(ok ? 20 : 22);
    return ok;
}

bool TFTPClient::Refresh()
{
    if (!Session.IsOpen() && !Connect())
        return false;
    History(18);
    const bool ok = ListCurrentFolder();
    History(ok ? 20 : 19);
    return ok;
}

std::string TFTPClient::DestPath(int ASelectedRow) const
{
    std::string dest = FCurrentDir;
    // The sign is tested before the cast, since -1 as std::size_t would be a huge index. No
    // selection, the up row, a number past the end and a file row all give the current folder.
    if (ASelectedRow > 0 && std::size_t(ASelectedRow) < FRows.size() && FRows[std::size_t(ASelectedRow)].IsFolder) {
        // The slash is added only when missing, so / and pub give /pub and not //pub.
        if (dest.empty() || dest.back() != '/')
            dest += "/";
        dest += FRows[std::size_t(ASelectedRow)].FileName;
    }
    return dest;
}

bool TFTPClient::NewFolder(const std::string& AName)
{
    const std::string name = TrimmedName(AName);
    if (name.empty() || !IsValidSaveFileName(name) || !IsSafeFtpText(name)) {
        History(25);
        return false;
    }
    History(23, name);
    if (!Session.MakeDir(JoinFtpPath(FCurrentDir, name))) {
        History(25);
        // The list is read again after a failure too, since the server's state may differ from the
        // rows shown.
        ListCurrentFolder();
        return false;
    }
    History(24);
    ListCurrentFolder();
    return true;
}

bool TFTPClient::RenameRow(int ARow, const std::string& ANewName)
{
    if (ARow <= 0 || std::size_t(ARow) >= FRows.size())
        return false;
    // A copy, because History calls OnHistory and ProcessMessages, and a listing started from
    // there would leave a reference dangling.
    const TFilesList row = FRows[std::size_t(ARow)];
    const std::string name = TrimmedName(ANewName);
    // The whole name check, as for every name the program writes.
    if (name.empty() || !IsValidSaveFileName(name) || !IsSafeFtpText(name)) {
        History(row.IsFolder ? 31 : 30);
        return false;
    }
    History(row.IsFolder ? 27 : 26, row.FileName);
    if (!Session.Rename(JoinFtpPath(FCurrentDir, row.FileName), JoinFtpPath(FCurrentDir, name))) {
        History(row.IsFolder ? 31 : 30);
        ListCurrentFolder();
        return false;
    }
    History(row.IsFolder ? 29 : 28);
    ListCurrentFolder();
    return true;
}

// Contents go first and APath last, as servers commonly refuse to remove a folder that isn't
// empty. Depth 64 is still worked on; 65 returns false, which each caller passes up as its own
// failure.
bool TFTPClient::DeleteFolderTree(const std::string& APath, int ADepth)
{
    ProcessMessages();
    if (FAborted || Session.Aborted() || ADepth > MaxFtpTreeDepth)
        return false;
    std::vector<TFilesList> entries;
    // LIST shows links as links on Unix servers; a link is deleted as
    // itself and never entered, so a link to another folder leaves that
    // folder whole.
    if (!Session.List(APath, entries, true))
        return false;
    bool ok = true;
    for (auto it = entries.rbegin(); it != entries.rend() && ok; ++it) {
        if (FAborted || Session.Aborted())
            return false;
        const std::string path = JoinFtpPath(APath, it->FileName);
        if (it->IsFolder && !it->IsLink)
            ok = DeleteFolderTree(path, ADepth + 1);
        else
            ok = Session.DeleteFile(path);
    }
    return Session.RemoveDir(APath) && ok;
}

bool TFTPClient::DeleteRows(const std::vector<int>& ARows)
{
    std::vector<int> rows;
    for (const int r : ARows)
        if (r > 0 && std::size_t(r) < FRows.size())
            rows.push_back(r);
    if (rows.empty())
        return false;
    std::sort(rows.begin(), rows.end());
    const TFilesList first = FRows[std::size_t(rows.front())];
    // The failure line depends on the selection, not on the row that failed: 37 for several rows,
    // 41 for a single folder, 35 for any other single row.
    const int failLine = rows.size() > 1 ? 37 : first.IsFolder ? 41 : 35;
    // Clears an abort left by Disconnect; otherwise DeleteFolderTree would return false at once.
    FAborted = false;
    bool ok = true;
    for (auto it = rows.rbegin(); it != rows.rend() && ok; ++it) {
        const TFilesList row = FRows[std::size_t(*it)];
        const std::string path = JoinFtpPath(FCurrentDir, row.FileName);
        if (row.IsFolder && !row.IsLink) {
            History(39, row.FileName);
            ok = DeleteFolderTree(path, 0);
            if (ok)
                History(40);
        } else {
            History(33, row.FileName);
            ok = Session.DeleteFile(path);
            if (ok)
                History(34);
        }
    }
    if (!ok) {
        History(failLine);
        return false;
    }
    ListCurrentFolder();
    return true;
}

// True means written whole or skipped because of a name clash, so a skip doesn't make DownloadRows
// fail. The clash is settled before BeginRetrieve, so no transfer stands open while the question
// is shown.
bool TFTPClient::DownloadFile(const std::string& AServerPath, const std::string& ALocalName,
                              const TSaveTarget& ATarget, const TSavePath& AFolder, std::int64_t ASize)
{
    ProcessMessages();
    if (FAborted || Session.Aborted())
        return false;
    History(44, ALocalName);
    // A server's name that could not be a local file name is skipped.
    if (!IsValidSaveFileName(ALocalName)) {
        History(48);
        History(51);
        if (OnDownloaded)
            OnDownloaded(AFolder, AServerPath, TSaveStatus::ssBadName);
        return false;
    }
    std::string name = ALocalName;
    TSaveClash clash = TSaveClash::scKeep;
    // Looks the path up relative to the target's open folder. AT_SYMLINK_NOFOLLOW makes a local
    // link count as existing even when it points nowhere.
    const auto exists = [&](const std::string& AName) {
        TSavePath p = AFolder;
        p.push_back(AName);
        struct stat st {};
        std::string rel;
        for (const std::string& c : p)
            rel += (rel.empty() ? "" : "/") + c;
        return ::fstatat(ATarget.Fd(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (exists(name)) {
        int line = 46;
        if (RenameResult == TRenameResult::rrSkipAll) {
            History(48);
            return true;
        }
        if (RenameResult == TRenameResult::rrReplaceAll) {
            clash = TSaveClash::scReplace;
        } else {
            // Searches for a free numbered name to suggest: if 2 and 3 are taken, the candidate
            // carries 4. The search stops once n passes MaxNumbered.
            int n = 2;
            std::string candidate;
            do
                candidate = NumberedFileName(name, n);
            while (exists(candidate) && ++n <= MaxNumbered);
            TRenameResult answer = RenameResult;
            std::string edited = candidate;
            std::string folder = ATarget.Folder();
            for (const std::string& c : AFolder)
                folder += "/" + c;
            ShowFileExists(name, folder, candidate, true, answer, edited);
            // Kept for the next files of the same DownloadRows call: rrReplaceAll and rrSkipAll
            // then bypass the question.
            RenameResult = answer;
            switch (answer) {
            case TRenameResult::rrReplace:
            case TRenameResult::rrReplaceAll:
                clash = TSaveClash::scReplace;
                break;
            case TRenameResult::rrRename:
                name = TrimmedName(edited);
                line = 47;
                break;
            case TRenameResult::rrRenameAll:
                name = candidate;
                line = 47;
                break;
            case TRenameResult::rrSkip:
            case TRenameResult::rrSkipAll:
                History(48);
                return true;
            }
            if (!IsValidSaveFileName(name)) {
                History(51);
                return false;
            }
            if (line == 47)
                clash = TSaveClash::scNumber;
        }
        History(line);
    }
    if (!Session.BeginRetrieve(AServerPath)) {
        History(51);
        return false;
    }
    TSavePath path = AFolder;
    path.push_back(name);
    const TSaveResult r = SaveDataToFile(
        ATarget, path, ASize,
        [this](std::vector<std::uint8_t>& AResult, std::int64_t, std::int64_t ASize) {
            // This ASize is the amount asked for in one read and hides the outer ASize, the listed
            // file size.
            Session.ReadRetrieve(AResult, ASize);
        },
        nullptr, clash);
    // A file longer than listed is read to its end and counted whole only
    // when nothing is left over.
    std::vector<std::uint8_t> rest;
    if (r.Saved())
        Session.ReadRetrieve(rest, 1);
    // EndRetrieve stands first so that && can't skip it: the transfer begun above has to be ended
    // even after a failed save.
    const bool whole = Session.EndRetrieve() && r.Saved() && rest.empty();
    if (OnDownloaded)
        OnDownloaded(r.Path.empty() ? path : r.Path, AServerPath, whole ? TSaveStatus::ssSaved : r.Saved() ? TSaveStatus::ssShortRead : r.Status);
    if (!whole)
        History(51);
    return whole;
}

void TFTPClient::DownloadFolder(const std::string& AServerPath, const std::string& AName, const TSaveTarget& ATarget,
                                const TSavePath& AParent, int ADepth)
{
    ProcessMessages();
    if (FAborted || Session.Aborted() || ADepth > MaxFtpTreeDepth)
        return;
    if (!IsValidSaveFileName(AName)) {
        History(48);
        return;
    }
    TSavePath folder = AParent;
    folder.push_back(AName);
    // The local folder is made before the server is asked for the contents, so an empty server
    // folder still gets its local counterpart.
    const TSaveResult made = SaveFolder(ATarget, folder, TSaveClash::scKeep);
    if (made.Status != TSaveStatus::ssSaved)
        return;
    std::vector<TFilesList> entries;
    if (!Session.List(AServerPath, entries, true))
        return;
    for (const TFilesList& e : entries) {
        if (FAborted || Session.Aborted())
            return;
        const std::string path = JoinFtpPath(AServerPath, e.FileName);
        if (e.IsLink) {
            // Never followed: a link may lead anywhere on the server.
            History(44, e.FileName);
            History(48);
        } else if (e.IsFolder) {
            // Children go below made.Path, the path SaveFolder reports, not below the one asked
            // for.
            DownloadFolder(path, e.FileName, ATarget, made.Path, ADepth + 1);
        } else {
            DownloadFile(path, e.FileName, ATarget, made.Path, e.Size);
        }
    }
}

bool TFTPClient::DownloadRows(const std::vector<int>& ARows, const std::string& ALocalFolder,
                              const std::string& ASingleFileName)
{
    std::vector<int> rows;
    for (const int r : ARows)
        if (r > 0 && std::size_t(r) < FRows.size())
            rows.push_back(r);
    if (rows.empty())
        return false;
    std::sort(rows.begin(), rows.end());
    FAborted = false;
    TSaveTarget target(ALocalFolder);
    if (!target.IsOpen()) {
        History(51);
        History(50);
        return false;
    }
    // Other selections start with rrSkip, which skips nothing by itself: DownloadFile bypasses its
    // question only for rrSkipAll and rrReplaceAll, so the first clash still asks.
    const bool single = rows.size() == 1 && !FRows[std::size_t(rows[0])].IsFolder && !ASingleFileName.empty();
    // The save dialog already asked about replacing its one file.
    RenameResult = single ? TRenameResult::rrReplaceAll : TRenameResult::rrSkip;
    bool ok = true;
    // DownloadFile stands before && ok, so later rows are tried even after one has failed.
    for (const int r : rows) {
        const TFilesList row = FRows[std::size_t(r)];
        const std::string path = JoinFtpPath(FCurrentDir, row.FileName);
        if (row.IsFolder && !row.IsLink)
            DownloadFolder(path, row.FileName, target, {}, 0);
        else
            ok = DownloadFile(path, single ? ASingleFileName : row.FileName, target, {}, row.Size) && ok;
    }
    History(50);
    return ok;
}
