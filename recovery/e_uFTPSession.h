// One FTP connection for the server browser and the upload run, over
// libcurl. Every path is absolute and built here, so no step depends on a
// server-side current folder: listings (MLSD, falling back to LIST when the
// server refuses it), MKD, RMD, DELE, RNFR/RNTO, CWD as a folder test,
// STOR/APPE streamed from a read callback, RETR streamed to a sink. The
// transfers run through curl's multi interface on the calling thread and
// let pending window messages run between steps; Abort stops the step
// under way and closes the connection.
//
// FTPS is explicit (AUTH TLS) and, when asked for, required: a server that
// refuses it, or a certificate the system's store (or the given CA file)
// does not vouch for, fails the connection with its reason. The proxy is a
// SOCKS5 one with user and password; active mode through it is refused.
// No name or path holding CR, LF or NUL ever reaches the server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recovery/e_uFTPListing.h"

struct TFtpOptions {
    std::string Host;
    int Port = 21;
    std::string UserName, Password;
    bool PassiveMode = true;
    bool UseTLS = true;
    std::string CAFile;  // empty: the system's store
    bool UseProxy = false;
    std::string ProxyHost;
    int ProxyPort = 0;  // 0: 1080
    std::string ProxyUserName, ProxyPassword;
    long ConnectTimeoutSeconds = 30;
    // A server reply, or a data connection without progress, waited for
    // longer than this ends the step with an error.
    long StallTimeoutSeconds = 60;
};

// "host" or "host:port": when everything after the first ":" reads as a
// port number, the host is the trimmed text before it; otherwise the whole
// trimmed text is the host and the port is ADefaultPort.
void ParseServerName(const std::string& AText, int ADefaultPort, std::string& AHost, int& APort);

// libcurl 7.87.0 to 7.88.x (Debian 12's) never secure an active data
// connection: the transfer hangs until the time-out. True when the library
// of version AVersionNum (0xXXYYZZ) secures it.
bool CurlSecuresActiveData(unsigned AVersionNum);

// A name or path that may go into an FTP command: no CR, LF or NUL.
bool IsSafeFtpText(const std::string& AText);
// APath (absolute, "/" alone for the root) joined with one name.
std::string JoinFtpPath(const std::string& AFolder, const std::string& AName);
// The folder APath lies in ("/" for "/x" and for "/").
std::string FtpParentPath(const std::string& APath);

class TFtpSession {
public:
    TFtpSession();
    ~TFtpSession();
    TFtpSession(const TFtpSession&) = delete;
    TFtpSession& operator=(const TFtpSession&) = delete;

    TFtpOptions Options;

    // Connects and logs in; HomeDir() is then the folder the server logged
    // the user into.
    bool Open();
    void Close();
    bool IsOpen() const { return FOpen; }
    // Stops the step under way (it fails) and closes the connection.
    void Abort();
    bool Aborted() const { return FAborted; }
    // Why the last step failed, as a line for a log.
    const std::string& Error() const { return FError; }
    const std::string& HomeDir() const { return FHomeDir; }

    // The entries of AFolder: MLSD, or LIST when the server refuses MLSD.
    // AUseList asks for LIST at once (Unix servers show links there).
    bool List(const std::string& AFolder, std::vector<TFilesList>& AEntries, bool AUseList = false);
    // The folder can be entered (CWD).
    bool FolderExists(const std::string& AFolder);
    bool MakeDir(const std::string& APath);
    bool RemoveDir(const std::string& APath);
    bool DeleteFile(const std::string& APath);
    bool Rename(const std::string& AFrom, const std::string& ATo);

    // Fills ABuffer (cleared by the callee) with up to AMax bytes from APos;
    // fewer than asked means the data ended early, which fails the store.
    using TReadPiece = std::function<bool(std::vector<std::uint8_t>& ABuffer, std::int64_t APos, std::int64_t AMax)>;
    // Sends ASize bytes from AReadPiece (starting at ASourcePos) as the
    // whole file APath (STOR) or appended to it (APPE), in reads of 128 KiB.
    bool Store(const std::string& APath, std::int64_t ASourcePos, std::int64_t ASize, bool AAppend,
               const TReadPiece& AReadPiece);

    // The size the server reports for a file (SIZE); false when it
    // reports none.
    bool RemoteSize(const std::string& APath, std::int64_t& ASize);

    // A download opened with BeginRetrieve and read with ReadRetrieve in
    // pieces; EndRetrieve tells whether it finished whole.
    bool BeginRetrieve(const std::string& APath);
    // Up to AMax bytes into AResult (empty at the end of the file or on an
    // error).
    void ReadRetrieve(std::vector<std::uint8_t>& AResult, std::int64_t AMax);
    bool EndRetrieve();

    // Every command line sent in this session (for tests: no CR or LF in
    // an argument). Passwords are never kept.
    std::vector<std::string> SentCommands;
    bool KeepCommands = false;

    struct TImpl;

private:
    TImpl* F;
    bool FOpen = false;
    bool FAborted = false;
    std::string FError;
    std::string FHomeDir;

    bool Perform(const std::string& AErrorText);
    void Reset();
    std::string Url(const std::string& APath, bool AFolder) const;
    bool Quote(const std::vector<std::string>& ACommands, const std::string& AErrorText);
};
