// The single-instance channel: hand-over, queueing, dropping of bad
// messages, closing, and the command prefixes.
#include "UiTestSupport.h"

#include "ui/main/uCommandChannel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

namespace {

// The server side runs on the test's own thread, while SendAsync and SendRaw play the second
// process from a thread of their own. Every test gets a fresh temporary folder with the socket
// path inside it, so the tests share no channel with each other.
class CommandChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(Dir.isValid());
        // This only forms a name. The socket file appears when a server listens or a test binds
        // it, which the test without a server relies on.
        Path = Dir.path() + "/channel";
    }
    // Sends from another thread, as a second process would (the server
    // needs the event loop of this one to answer).
    TSendResult SendAsync(const std::string& AText)
    {
        TSendResult Result = TSendResult::srFailed;
        bool Done = false;
        std::thread Sender([&] {
            Result = SendCommandToRunningInstance(Path, AText);
            Done = true;
        });
        WaitFor([&] { return Done; });
        // The thread writes to this function's locals by reference, so it must have ended before
        // they go out of scope, even if the wait above gave up early.
        Sender.join();
        return Result;
    }
    // Writes raw bytes to the channel.
    void SendRaw(const std::string& ABytes)
    {
        // This goes around SendCommandToRunningInstance, which would not produce such malformed
        // bytes.
        std::thread Sender([&] {
            const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un A {};
            A.sun_family = AF_UNIX;
            // The structure starts zeroed and at most size - 1 bytes are copied, so sun_path keeps
            // its terminating NUL.
            std::strncpy(A.sun_path, Path.toLocal8Bit().constData(), sizeof(A.sun_path) - 1);
            // The kernel completes the connection from the listen backlog, so connecting does not
            // wait for the server's event loop to accept.
            if (connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof(A)) == 0)
                (void)!write(Fd, ABytes.data(), ABytes.size());
            // Closing ends the stream, so the server sees a cut-short message as finished instead
            // of waiting for its remaining bytes.
            close(Fd);
        });
        // A dropped message leaves nothing to wait for, so a fixed time has to do.
        Wait(150);
        Sender.join();
        QCoreApplication::processEvents();
    }
    QTemporaryDir Dir;
    QString Path;
};

TEST_F(CommandChannelTest, NoInstanceWithoutAServer)
{
    // No server has to answer here, so the call can run directly on the test's thread.
    EXPECT_EQ(SendCommandToRunningInstance(Path, "dsk_file /x.img"), TSendResult::srNoInstance);
}

TEST_F(CommandChannelTest, EveryWaitingCommandIsKeptInOrder)
{
    TCommandServer Server(Path);
    ASSERT_EQ(Server.Listen(), TCommandServer::TListenResult::lrListening);
    int Signals = 0;
    QObject::connect(&Server, &TCommandServer::CommandSignalled, [&] { ++Signals; });
    const std::string Name = "dsk_file /tmp/Bild \xC3\xA4 <b>x</b>.img";  // UTF-8 and markup
    EXPECT_EQ(SendAsync(Name), TSendResult::srSent);
    EXPECT_EQ(SendAsync("path_/home"), TSendResult::srSent);
    EXPECT_EQ(SendAsync(""), TSendResult::srSent);  // a start without argument
    ASSERT_TRUE(WaitFor([&] { return Signals == 3; }));
    // All three wait; one take gets them all, not one per signal.
    const QStringList Commands = Server.TakeCommands();
    // An assertion, because the lines below index the list.
    ASSERT_EQ(Commands.size(), 3);
    EXPECT_EQ(Commands[0].toStdString(), Name);
    EXPECT_EQ(Commands[1], "path_/home");
    EXPECT_EQ(Commands[2], "");
    EXPECT_FALSE(Server.HasCommands());
}

TEST_F(CommandChannelTest, BadMessagesAreDropped)
{
    TCommandServer Server(Path);
    ASSERT_EQ(Server.Listen(), TCommandServer::TListenResult::lrListening);
    const std::string Huge(MaxCommandBytes + 1, 'a');
    struct TCase {
        const char* What;
        std::string Bytes;
    };
    // The NUL case passes its length, 12, because a plain C string would end at the NUL and leave
    // the harmless 10 bytes "dsk_file a". With two messages on one connection, the first is
    // expected to go as well, not just the second.
    const TCase Cases[] = {
        {"length above the cap", EncodeCommandMessage(Huge)},
        {"length field only, far too long", std::string("\xFF\xFF\xFF\x7F", 4)},
        {"not UTF-8", EncodeCommandMessage("dsk_file \xFF\xFE")},
        {"a NUL inside", EncodeCommandMessage(std::string("dsk_file a\0b", 12))},
        {"two messages on one connection",
         EncodeCommandMessage("path_/a") + EncodeCommandMessage("path_/b")},
        {"cut short", EncodeCommandMessage("path_/abc").substr(0, 7)},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        SendRaw(C.Bytes);
        EXPECT_FALSE(Server.HasCommands());
    }
    // An over-long argument is not sent, but the window still comes forward.
    int Signals = 0;
    // Connected only after the loop, so the count starts at zero for the over-long argument.
    QObject::connect(&Server, &TCommandServer::CommandSignalled, [&] { ++Signals; });
    EXPECT_EQ(SendAsync(Huge), TSendResult::srSent);
    ASSERT_TRUE(WaitFor([&] { return Signals == 1; }));
    // A list with one empty command differs from an empty list: the first is a start without
    // argument, the second means nothing arrived.
    EXPECT_EQ(Server.TakeCommands(), QStringList{""});
    // The channel still works afterwards.
    EXPECT_EQ(SendAsync("path_/ok"), TSendResult::srSent);
    ASSERT_TRUE(WaitFor([&] { return Server.HasCommands(); }));
    EXPECT_EQ(Server.TakeCommands(), QStringList{"path_/ok"});
}

TEST_F(CommandChannelTest, SocketIsUserOnlyAndRemovedOnClose)
{
    auto Server = std::make_unique<TCommandServer>(Path);
    ASSERT_EQ(Server->Listen(), TCommandServer::TListenResult::lrListening);
    struct stat St {};
    // lstat does not follow links, so the socket itself must stand at this path.
    ASSERT_EQ(lstat(Path.toLocal8Bit().constData(), &St), 0);
    EXPECT_TRUE(S_ISSOCK(St.st_mode));
    // The mask 077 covers all permission bits of group and others.
    EXPECT_EQ(St.st_mode & 077, 0u) << "others may not connect";
    // A second server at the same place sees the running instance.
    TCommandServer Second(Path);
    EXPECT_EQ(Second.Listen(), TCommandServer::TListenResult::lrAlreadyRunning);
    Server->Close();
    EXPECT_FALSE(Server->IsListening());
    EXPECT_FALSE(QFileInfo::exists(Path));
    EXPECT_EQ(SendCommandToRunningInstance(Path, "path_/x"), TSendResult::srNoInstance);
    // Destroying the server after an explicit Close must work too.
    Server.reset();
}

TEST_F(CommandChannelTest, StaleSocketFileIsReplaced)
{
    // A socket file that nobody listens on, as a crashed instance leaves it.
    const int Fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un A {};
    A.sun_family = AF_UNIX;
    std::strncpy(A.sun_path, Path.toLocal8Bit().constData(), sizeof(A.sun_path) - 1);
    // bind creates the file, and closing the descriptor does not remove it. As listen was never
    // called, a connection attempt is refused, which tells this file from a running instance's
    // socket.
    ASSERT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof(A)), 0);
    close(Fd);
    TCommandServer Server(Path);
    EXPECT_EQ(Server.Listen(), TCommandServer::TListenResult::lrListening);
}

TEST_F(CommandChannelTest, DefaultPathIsInAPrivateFolder)
{
    const QString P = DefaultChannelPath();
    ASSERT_FALSE(P.isEmpty());
    struct stat St {};
    // The folder itself is examined, not a link's target. A symbolic link on Linux has mode 0777
    // and would fail the permission check below.
    ASSERT_EQ(lstat(QFileInfo(P).path().toLocal8Bit().constData(), &St), 0);
    EXPECT_EQ(St.st_uid, getuid());
    EXPECT_EQ(St.st_mode & 077, 0u);
}

TEST(CommandPrefix, Table)
{
    struct TCase {
        const char* Text;
        const char* Prefix;
        bool Match;
        const char* Rest;
    };
    // Letter case does not count, but the prefix must be whole, blank included, and at least one
    // character must follow it.
    const TCase Cases[] = {
        {"dsk_file /a.img", "dsk_file ", true, "/a.img"},
        {"DSK_FILE /a.img", "dsk_file ", true, "/a.img"},
        {"dsk_file  x", "dsk_file ", true, " x"},  // the rest is literal
        {"dsk_file ", "dsk_file ", false, ""},      // nothing after the prefix
        {"dsk_file/a.img", "dsk_file ", false, ""},  // no blank
        {"path_", "path_", false, ""},
        {"Path_/home", "path_", true, "/home"},
        {"", "path_", false, ""},
        {"x", "path_", false, ""},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Text);
        QString Rest;
        EXPECT_EQ(MatchCommandPrefix(C.Text, C.Prefix, Rest), C.Match);
        // Rest is compared only after a match, so the empty strings in the other rows are
        // placeholders.
        if (C.Match) {
            EXPECT_EQ(Rest, QString(C.Rest));
        }
    }
}

}  // namespace

namespace {

TEST(CommandPaths, RelativePathsBecomeAbsolute)
{
    struct TCase {
        const char* In;
        const char* Out;
    };
    // Only the part after the prefix changes, and the prefix keeps its letter case. "path_" has no
    // blank, so "path_docs" gives "path_" followed directly by "/home/u/docs".
    const TCase Cases[] = {
        {"dsk_file img/a.dsk", "dsk_file /home/u/img/a.dsk"},
        {"DSK_FILE ../b.img", "DSK_FILE /home/u/../b.img"},  // not cleaned: links stay as given
        {"dsk_file /abs/c.img", "dsk_file /abs/c.img"},
        {"path_docs", "path_/home/u/docs"},
        {"dsk_file ", "dsk_file "},  // no path: left alone
        {"other words", "other words"},
        {"", ""},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.In);
        // The base folder is passed in, so the result does not depend on where the test is
        // started.
        EXPECT_EQ(AbsoluteCommandPaths(C.In, "/home/u"), C.Out);
    }
}

}  // namespace
