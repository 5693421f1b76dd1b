// The single-instance channel. The first start listens on a local socket in
// the user's runtime folder (readable and writable by the user only); a
// second start connects, hands over its first command-line argument and
// ends. A message is a 4-byte little-endian length followed by that many
// bytes of UTF-8; one message per connection. The server accepts only
// peers of the same user, drops messages that are too long, not UTF-8 or
// hold a NUL, and keeps every message that arrived until the window takes
// them all.
//
// Command language: "dsk_file " image-path | "path_" path. Prefixes are
// compared without regard to (ASCII) case; the rest is taken literally and
// must not be empty.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <string>

class QLocalServer;
class QLocalSocket;

constexpr std::uint32_t MaxCommandBytes = 64 * 1024;
constexpr int CommandReadTimeoutMs = 2000;

// The channel's socket in the user's runtime folder ($XDG_RUNTIME_DIR, else
// a private folder under /tmp that must belong to the user and be closed
// to others); empty when no safe place exists.
QString DefaultChannelPath();

// The bytes a second start sends for AText.
std::string EncodeCommandMessage(const std::string& AText);

enum class TSendResult { srSent, srNoInstance, srFailed };
// Hands AText to the instance listening at APath. srNoInstance when nothing
// listens there; a server run by another user is never written to.
TSendResult SendCommandToRunningInstance(const QString& APath, const std::string& AText);

// AText starts with APrefix (ASCII case ignored) and is longer: ARest := the
// text after it.
bool MatchCommandPrefix(const QString& AText, const QString& APrefix, QString& ARest);

// The command that opens APath, as the file managers' "Recover deleted
// files" entry hands it over ("--open PATH"): a regular file is mounted as a
// disk image ("dsk_file "), anything else (a folder, a drive's mount point,
// a device) is opened in the folder tree ("path_"). Empty for an empty path.
std::string OpenPathCommand(const std::string& APath);

// A command whose path is relative is made absolute against the folder the
// start was made in: the running instance works in its own folder.
std::string AbsoluteCommandPaths(const std::string& ACommand, const std::string& ACurrentFolder);

class TCommandServer : public QObject {
    Q_OBJECT
public:
    explicit TCommandServer(QString APath, QObject* AParent = nullptr);
    ~TCommandServer() override;

    enum class TListenResult { lrListening, lrAlreadyRunning, lrFailed };
    // Listens at the path; a stale socket file left by a crashed instance is
    // replaced, a live one means another instance runs.
    TListenResult Listen();
    bool IsListening() const;
    // Stops listening, drops every open connection and removes the socket.
    void Close();

    bool HasCommands() const { return !FCommands.empty(); }
    // Every waiting message, oldest first; the queue is empty afterwards.
    QStringList TakeCommands();
    QString Path() const { return FPath; }

signals:
    // A complete message arrived (the window comes forward and reads).
    void CommandSignalled();

private:
    TListenResult RestrictSocket();
    void NewConnection();
    void ReadSocket(QLocalSocket* ASocket);

    QString FPath;
    QLocalServer* FServer = nullptr;
    std::deque<QString> FCommands;
};
