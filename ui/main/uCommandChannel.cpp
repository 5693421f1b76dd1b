/*
 * Passes one text command from a newly started process to an instance already running for the same
 * user, over a Unix domain socket. A message is a four-byte length followed by UTF-8 text, one
 * message per connection. The sender connects, writes and waits for the hang-up; the server
 * gathers the bytes per socket, queues the decoded text and emits a signal, after which
 * TakeCommands empties the queue. Both ends compare the peer's user id with their own before any
 * command data is written or read. Listen also settles whether this process becomes the server or
 * finds another one answering.
 */
#include "ui/main/uCommandChannel.h"

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char* const ChannelFileName = "velmora-3.1-command";

// The folder is a real folder of the running user that nobody else can
// enter or write.
bool IsPrivateFolder(const QByteArray& APath)
{
    struct stat St {};
    // lstat does not follow links, so a symbolic link is refused even when its target would pass.
    if (lstat(APath.constData(), &St) != 0)
        return false;
    // No permission bit for group or others may be set: mode 0700 passes, 0750 does not.
    return S_ISDIR(St.st_mode) && St.st_uid == getuid() && (St.st_mode & 077) == 0;
}

// The peer of a connected local socket runs as the same user.
bool PeerIsSameUser(int AFd)
{
    struct ucred Cred {};
    socklen_t Length = sizeof(Cred);
    if (getsockopt(AFd, SOL_SOCKET, SO_PEERCRED, &Cred, &Length) != 0)
        return false;
    return Cred.uid == getuid();
}

// send may take only part of the data, so the loop goes on with the rest: of 10 bytes with 6
// taken, the next round sends 4. MSG_NOSIGNAL turns a closed peer into an error return; without it
// SIGPIPE would end the process.
bool WriteAll(int AFd, const char* AData, std::size_t ASize)
{
    while (ASize > 0) {
        const ssize_t n = send(AFd, AData, ASize, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        AData += n;
        ASize -= static_cast<std::size_t>(n);
    }
    return true;
}

// Needs at least four bytes in the buffer. The lowest byte comes first, so the loop starts at the
// last one: 2C 01 00 00 gives 0x012C, 300.
std::uint32_t ReadLength(const QByteArray& ABuffer)
{
    std::uint32_t Value = 0;
    for (int i = 3; i >= 0; --i)
        Value = (Value << 8) | static_cast<unsigned char>(ABuffer[i]);
    return Value;
}

}  // namespace

QString DefaultChannelPath()
{
    QByteArray Folder = qgetenv("XDG_RUNTIME_DIR");
    if (Folder.isEmpty() || !IsPrivateFolder(Folder)) {
        Folder = QByteArray("/tmp/velmora-") + QByteArray::number(getuid());
        // An existing folder is accepted here only for the moment; the check below decides whether
        // it belongs to this user and is closed to others.
        if (mkdir(Folder.constData(), 0700) != 0 && errno != EEXIST)
            return QString();
        if (!IsPrivateFolder(Folder))
            return QString();
    }
    return QString::fromLocal8Bit(Folder) + "/" + ChannelFileName;
}

// The length counts bytes, not characters, lowest byte first. "path_/a" becomes 07 00 00 00 and
// its 7 bytes, 11 in all.
std::string EncodeCommandMessage(const std::string& AText)
{
    const std::uint32_t Size = static_cast<std::uint32_t>(AText.size());
    std::string Message;
    for (int i = 0; i < 4; ++i)
        Message.push_back(static_cast<char>((Size >> (8 * i)) & 0xFF));
    return Message + AText;
}

// srNoInstance means that nobody could be reached at the path, srFailed that a socket could not be
// made or a connected peer was not given the message. srSent says the bytes were written, not that
// the server accepted them.
TSendResult SendCommandToRunningInstance(const QString& APath, const std::string& AText)
{
    const QByteArray Path = APath.toLocal8Bit();
    sockaddr_un Address {};
    Address.sun_family = AF_UNIX;
    // The path must leave room for the closing zero, which the zeroed Address supplies.
    if (Path.isEmpty() || static_cast<std::size_t>(Path.size()) >= sizeof(Address.sun_path))
        return TSendResult::srNoInstance;
    std::memcpy(Address.sun_path, Path.constData(), static_cast<std::size_t>(Path.size()));
    const int Fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (Fd < 0)
        return TSendResult::srFailed;
    TSendResult Result = TSendResult::srNoInstance;
    if (connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0) {
        Result = TSendResult::srFailed;
        // An over-long text is not sent: the server would drop it anyway.
        if (PeerIsSameUser(Fd) && AText.size() <= MaxCommandBytes) {
            const std::string Message = EncodeCommandMessage(AText);
            if (WriteAll(Fd, Message.data(), Message.size())) {
                Result = TSendResult::srSent;
                // Wait until the server has read the message and hung up.
                shutdown(Fd, SHUT_WR);
                pollfd P {Fd, POLLIN, 0};
                char Byte;
                // The hang-up also wakes poll. A timeout leaves the result at srSent, since the
                // message is already written.
                if (poll(&P, 1, CommandReadTimeoutMs) > 0)
                    (void)!read(Fd, &Byte, 1);
            }
        } else if (AText.size() > MaxCommandBytes) {
            // Still signal, so that the running window comes forward.
            const std::string Empty = EncodeCommandMessage(std::string());
            // A message of length 0 reaches the server as an empty command, so srSent here means
            // the signal arrived while the text did not.
            if (PeerIsSameUser(Fd) && WriteAll(Fd, Empty.data(), Empty.size()))
                Result = TSendResult::srSent;
        }
    }
    close(Fd);
    return Result;
}

// Only A to Z are folded, so the result does not depend on the locale. Something must follow the
// prefix: "PATH_/srv" matches "path_" and leaves "/srv", while "path_" alone fails. ARest is
// untouched on failure.
bool MatchCommandPrefix(const QString& AText, const QString& APrefix, QString& ARest)
{
    if (AText.isEmpty() || AText.size() <= APrefix.size())
        return false;
    for (qsizetype i = 0; i < APrefix.size(); ++i) {
        QChar a = AText[i], b = APrefix[i];
        auto Lower = [](QChar c) {
            return (c >= 'A' && c <= 'Z') ? QChar(c.unicode() + ('a' - 'A')) : c;
        };
        if (Lower(a) != Lower(b))
            return false;
    }
    ARest = AText.mid(APrefix.size());
    return true;
}

std::string OpenPathCommand(const std::string& APath)
{
    if (APath.empty())
        return {};
    struct stat St {};
    // stat follows links, so a link to a regular file counts as a file. Folders and paths that do
    // not exist take the other form.
    if (stat(APath.c_str(), &St) == 0 && S_ISREG(St.st_mode))
        return "dsk_file " + APath;
    return "path_" + APath;
}

std::string AbsoluteCommandPaths(const std::string& ACommand, const std::string& ACurrentFolder)
{
    const QString Command = QString::fromStdString(ACommand);
    for (const char* Prefix : {"dsk_file ", "path_"}) {
        QString Rest;
        if (!MatchCommandPrefix(Command, Prefix, Rest))
            continue;
        if (Rest.startsWith('/') || ACurrentFolder.empty())
            return ACommand;
        // The prefix is copied from the command and keeps its letter case. With the current folder
        // "/srv", "path_docs" becomes "path_/srv/docs".
        return (Command.left(qsizetype(std::strlen(Prefix))) +
                QDir(QString::fromStdString(ACurrentFolder)).absoluteFilePath(Rest))
            .toStdString();
    }
    return ACommand;
}

TCommandServer::TCommandServer(QString APath, QObject* AParent)
    : QObject(AParent), FPath(std::move(APath))
{
}

TCommandServer::~TCommandServer() { Close(); }

// Tries to bind first and probes only when the address is taken, so a live instance keeps its
// socket file.
TCommandServer::TListenResult TCommandServer::Listen()
{
    if (FPath.isEmpty())
        return TListenResult::lrFailed;
    if (!FServer) {
        FServer = new QLocalServer(this);
        // No socket options: with them Qt binds elsewhere and renames the
        // socket into place, which would replace a running instance's.
        connect(FServer, &QLocalServer::newConnection, this, &TCommandServer::NewConnection);
    }
    if (FServer->listen(FPath))
        return RestrictSocket();
    if (FServer->serverError() != QAbstractSocket::AddressInUseError)
        return TListenResult::lrFailed;
    // Something is there: a live instance answers, a stale file does not.
    QLocalSocket Probe;
    Probe.connectToServer(FPath);
    if (Probe.waitForConnected(500)) {
        // The probe hangs up without sending, so the running instance gets no command from it.
        Probe.abort();
        return TListenResult::lrAlreadyRunning;
    }
    QLocalServer::removeServer(FPath);
    return FServer->listen(FPath) ? RestrictSocket() : TListenResult::lrFailed;
}

TCommandServer::TListenResult TCommandServer::RestrictSocket()
{
    // The folder is closed to others already; the socket is too.
    if (chmod(FPath.toLocal8Bit().constData(), 0600) != 0) {
        Close();
        return TListenResult::lrFailed;
    }
    return TListenResult::lrListening;
}

bool TCommandServer::IsListening() const { return FServer && FServer->isListening(); }

// Can be called repeatedly, and Listen can start afresh afterwards. Accepted sockets are children
// of the server and are aborted before it is deleted.
void TCommandServer::Close()
{
    if (!FServer)
        return;
    const bool WasListening = FServer->isListening();
    for (QLocalSocket* S : FServer->findChildren<QLocalSocket*>())
        S->abort();
    FServer->close();
    // Only a server that was listening removes the socket file; after lrAlreadyRunning the file
    // belongs to the other instance. The state is read before close, which resets it.
    if (WasListening)
        QLocalServer::removeServer(FPath);
    delete FServer;
    FServer = nullptr;
}

// Hands over the commands in order of arrival; a second call without new ones returns an empty
// list.
QStringList TCommandServer::TakeCommands()
{
    QStringList Result;
    for (const QString& C : FCommands)
        Result << C;
    FCommands.clear();
    return Result;
}

void TCommandServer::NewConnection()
{
    // FServer is tested each round because a handler of CommandSignalled, run from ReadSocket
    // below, may call Close.
    while (FServer && FServer->hasPendingConnections()) {
        QLocalSocket* Socket = FServer->nextPendingConnection();
        if (!Socket)
            break;
        if (!PeerIsSameUser(static_cast<int>(Socket->socketDescriptor()))) {
            Socket->abort();
            Socket->deleteLater();
            continue;
        }
        Socket->setProperty("velmoraBuffer", QByteArray());
        connect(Socket, &QLocalSocket::readyRead, this, [this, Socket] { ReadSocket(Socket); });
        connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
        // A peer that never finishes its message is dropped.
        QTimer::singleShot(CommandReadTimeoutMs, Socket, [Socket] { Socket->abort(); });
        // Data may have arrived before readyRead was connected, and no further signal would
        // announce it.
        ReadSocket(Socket);
    }
}

// Runs for each piece that arrives and returns until the message is complete, keeping the bytes in
// a property of the socket. Exceptions, including those of directly connected handlers, stop here
// and do not pass into Qt's event handling.
void TCommandServer::ReadSocket(QLocalSocket* ASocket)
{
    try {
        QByteArray Buffer = ASocket->property("velmoraBuffer").toByteArray();
        Buffer += ASocket->readAll();
        if (Buffer.size() > qsizetype(4 + MaxCommandBytes)) {
            ASocket->abort();
            return;
        }
        ASocket->setProperty("velmoraBuffer", Buffer);
        if (Buffer.size() < 4)
            return;
        const std::uint32_t Length = ReadLength(Buffer);
        // Checked as soon as the length is known, so an oversized claim is refused without waiting
        // for its bytes.
        if (Length > MaxCommandBytes) {
            ASocket->abort();
            return;
        }
        if (Buffer.size() < qsizetype(4 + Length))
            return;
        if (Buffer.size() > qsizetype(4 + Length)) {
            // More than one message on a connection: not ours to guess.
            ASocket->abort();
            return;
        }
        const QByteArray Bytes = Buffer.mid(4, Length);
        ASocket->setProperty("velmoraBuffer", QByteArray());
        // Hanging up before the signal releases the waiting sender, however long the handlers
        // take.
        ASocket->disconnectFromServer();
        // Stateless makes a character cut off at the end count as an error, as no more input will
        // complete it.
        QStringDecoder Decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString Text = Decoder.decode(Bytes);
        if (Decoder.hasError() || Bytes.contains('\0'))
            return;
        FCommands.push_back(Text);
        emit CommandSignalled();
    } catch (...) {
    }
}
