// The server browser of the recovery wizard without its window: one FTP
// connection, the current server folder as a sorted list (the up row ".."
// first), folder changes, refresh, new folder, rename, recursive delete and
// download to a local folder, and a history of one line per step. The
// destination of the upload is the current folder or the folder row chosen
// in it. Names from the server are hostile: downloads write only below the
// chosen local folder, through names that pass the whole name check;
// recursive work never enters a link and stops at a depth cap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/e_uHooks.h"
#include "core/e_uSaveFile.h"
#include "recovery/e_uFTPSession.h"

// How deep recursive delete and download go.
inline constexpr int MaxFtpTreeDepth = 64;

class TFTPClient {
public:
    TFTPClient() = default;
    TFTPClient(const TFTPClient&) = delete;
    TFTPClient& operator=(const TFTPClient&) = delete;

    TFtpSession Session;
    // Folder to open after connecting (absolute; empty: the login folder).
    std::string RemoteDir;
    int SortIndex = 0;   // 0 name, 1 size, 2 date
    int SortRevers = 1;  // 1 ascending, -1 descending
    // Remembered answer of the local clash question during a download.
    EngineHooks::TRenameResult RenameResult = EngineHooks::TRenameResult::rrSkip;

    // One history line (the text).
    std::function<void(const std::string&)> OnHistory;
    // A download's record: the local path below the chosen folder, the
    // server path and whether it was written whole.
    std::function<void(const TSavePath&, const std::string&, TSaveStatus)> OnDownloaded;

    // The visible list: row 0 is the up row.
    const std::vector<TFilesList>& Rows() const { return FRows; }
    const std::string& CurrentDir() const { return FCurrentDir; }

    void PrepareInfo();
    bool Connect();
    void Disconnect();
    bool IsConnected() const { return Session.IsOpen(); }
    // Lists the current folder anew and sorts it.
    bool ListCurrentFolder();
    // Enters a folder row's name, or ".." for the parent.
    bool ChangeFolder(const std::string& AName);
    // Goes up; ARemembered becomes the name of the folder left (to select).
    bool GoToParentFolder(std::string& ARemembered);
    bool Refresh();
    void Sort();
    // The row order rule: true when row A goes before row B.
    bool RowLess(const TFilesList& A, const TFilesList& B) const;
    // The destination for the selected row (-1 for none).
    std::string DestPath(int ASelectedRow) const;
    // Trimmed; false (line [25]) for an empty name or a failure.
    bool NewFolder(const std::string& AName);
    // Renames a row (trimmed new name); false for an empty one or a failure.
    bool RenameRow(int ARow, const std::string& ANewName);
    // Deletes the rows (folders with everything in them), last to first.
    bool DeleteRows(const std::vector<int>& ARows);
    // Downloads the rows into ALocalFolder; a single file row may be given
    // a local name of its own.
    bool DownloadRows(const std::vector<int>& ARows, const std::string& ALocalFolder,
                      const std::string& ASingleFileName = {});
    // Stops recursive work at its next step.
    bool Aborted() const { return FAborted; }

private:
    bool DeleteFolderTree(const std::string& APath, int ADepth);
    bool DownloadFile(const std::string& AServerPath, const std::string& ALocalName, const TSaveTarget& ATarget,
                      const TSavePath& AFolder, std::int64_t ASize);
    void DownloadFolder(const std::string& AServerPath, const std::string& AName, const TSaveTarget& ATarget,
                        const TSavePath& AParent, int ADepth);
    void History(int AIndex, const std::string& AArg = {});

    std::vector<TFilesList> FRows;
    std::string FCurrentDir;
    bool FAborted = false;
};

// The size text of the file list: kilobytes with two decimals (trailing
// zeros dropped) and the unit word.
std::string FtpSizeText(std::int64_t ASize);
