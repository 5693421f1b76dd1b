/*
 * Runs an FTP or FTPS session on libcurl: login, folder listings, changes on the server, uploads
 * and downloads read piece by piece. A step calls Reset, adds its own curl options and lets
 * Perform drive curl in short waits, with pending messages run in between, so a stop can arrive in
 * mid-step. A download goes through BeginRetrieve, ReadRetrieve and EndRetrieve instead. TImpl
 * holds the handles, buffers and flags that the curl callbacks share. For passive FTPS without a
 * proxy, OpenSocket sets a relay thread before a data connection, and Debug releases it.
 */
#include "recovery/e_uFTPSession.h"
#include "recovery/e_uSaveNames.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/e_uHooks.h"

namespace {

// Serves both as the largest piece StoreRead asks of the reader and as curl's upload buffer size,
// so a full piece can fill one buffer.
constexpr std::int64_t ReadPieceBytes = 131072;
// A listing longer than this is not taken (a server may send without end).
constexpr std::size_t MaxListingBytes = std::size_t(256) << 20;
// A download waits with more than this read ahead of its reader.
constexpr std::size_t RetrieveBufferBytes = std::size_t(1) << 20;

// A server's or curl's text for a log line: control characters become blanks.
std::string Printable(std::string AText)
{
    // The cast matters where char is signed: without it the bytes of UTF-8 letters, 0x80 and up,
    // would count as negative and be blanked too.
    for (char& c : AText)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    // Server replies end in CR LF, which has just become two blanks: "530 No\r\n" ends as "530
    // No".
    while (!AText.empty() && AText.back() == ' ')
        AText.pop_back();
    return AText;
}

// Day count with the time as its fraction; Unix time 0 is 25569.0, so 43200 seconds later (noon)
// gives 25569.5.
TDateTime NowUTC() { return double(std::time(nullptr)) / 86400.0 + 25569.0; }

// curl_global_init has to run before other curl calls, and it is not safe on several threads at
// once in every libcurl. call_once lets sessions be created from different threads.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Percent-encodes a path for the URL, keeping the "/" between names.
std::string EncodePath(const std::string& APath)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string r;
    for (const char ch : APath) {
        // Unsigned, so that the shift below gives an index from 0 to 15. In UTF-8 an "é" is the
        // bytes C3 A9 and becomes "%C3%A9"; a blank becomes "%20".
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            r += ch;
        } else {
            r += '%';
            r += Hex[c >> 4];
            r += Hex[c & 15];
        }
    }
    return r;
}

}  // namespace

// Splits "host:port" at the first colon, but only when what follows is a port from 1 to 65535.
// "box:2121" gives box and 2121; "box:70000" and "::1" are taken whole as the host, with the
// default port.
void ParseServerName(const std::string& AText, int ADefaultPort, std::string& AHost, int& APort)
{
    const std::size_t colon = AText.find(':');
    if (colon != std::string::npos) {
        const std::string tail = TrimmedName(AText.substr(colon + 1));
        // At most five digits, so std::stoi below cannot overflow; five digits can still exceed
        // 65535, which the range check catches.
        bool digits = !tail.empty() && tail.size() <= 5;
        for (const char c : tail)
            digits = digits && c >= '0' && c <= '9';
        if (digits) {
            const int port = std::stoi(tail);
            if (port > 0 && port < 65536) {
                AHost = TrimmedName(AText.substr(0, colon));
                APort = port;
                return;
            }
        }
    }
    AHost = TrimmedName(AText);
    APort = ADefaultPort;
}

// FTP commands are lines, so a CR or LF inside a name would end the command early and turn the
// rest into another one. A NUL would cut the text where it goes to curl as a C string.
bool IsSafeFtpText(const std::string& AText)
{
    // The length 3 is given because the constructor without it would stop at the NUL and look for
    // CR and LF only.
    return AText.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// Puts exactly one "/" between the two when the folder ends in at most one: "/x" and "/x/" with
// "a" both give "/x/a". An empty folder counts as the root.
std::string JoinFtpPath(const std::string& AFolder, const std::string& AName)
{
    if (AFolder.empty() || AFolder == "/")
        return "/" + AName;
    if (AFolder.back() == '/')
        return AFolder + AName;
    return AFolder + "/" + AName;
}

// Trailing slashes go first, since otherwise "/a/b/" would give "/a/b" and not "/a". "/a", "/" and
// a name without a slash all give "/".
std::string FtpParentPath(const std::string& APath)
{
    std::string p = APath;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return p.substr(0, slash);
}

struct TFtpDataRelay;

// State behind one session. It is also the user pointer of the curl callbacks, so it must stay at
// one address while Easy exists.
struct TFtpSession::TImpl {
    // Its connection pool keeps the logged-in control connection between steps, which is why steps
    // reuse this handle and do not make a new one.
    CURLM* Multi = nullptr;
    CURL* Easy = nullptr;
    // curl does not copy this list, so it has to live until the step using it is over; Reset or
    // Drop frees it.
    curl_slist* Quote = nullptr;
    // curl writes its error text here during a transfer, so the buffer must outlive Easy; the
    // destructor runs Drop before the members go.
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    // True while curl or the message loop runs inside a step. Close and Abort then only set
    // FAborted, because freeing the handles would pull them from under the running curl call.
    bool InPerform = false;
    // Remembers that the server does not know MLSD, so later listings go straight to LIST. Nothing
    // resets it, not even Open.
    bool MLSDRefused = false;
    // Listing
    std::string Listing;
    bool ListingTooLong = false;
    // Store
    const TReadPiece* ReadPiece = nullptr;
    // Positions in the caller's source, not in the remote file. ReadPos moves on when a piece is
    // fetched, before curl has sent it.
    std::int64_t ReadPos = 0, ReadEnd = 0;
    std::vector<std::uint8_t> Piece;
    std::size_t PieceAt = 0;
    bool ShortRead = false;
    // Retrieve
    bool Retrieving = false, RetrieveDone = false, Paused = false;
    CURLcode RetrieveResult = CURLE_OK;
    std::vector<std::uint8_t> Received;
    // Where the unread part of Received starts; the unread count is Received.size() - ReceivedAt.
    std::size_t ReceivedAt = 0;
    TFtpSession* Owner = nullptr;
    // The held data connection of an FTPS transfer (see TFtpDataRelay).
    std::shared_ptr<TFtpDataRelay> Relay;

    ~TImpl() { Drop(); }
    // Closes the connection and frees the handles; safe to call twice, as the pointers are
    // cleared. Easy leaves Multi before either is cleaned up, and the Quote list goes last because
    // Easy may still point to it. Relay is kept until a new one replaces it or TImpl ends.
    void Drop()
    {
        if (Multi && Easy)
            curl_multi_remove_handle(Multi, Easy);
        if (Easy)
            curl_easy_cleanup(Easy);
        if (Multi)
            curl_multi_cleanup(Multi);
        if (Quote)
            curl_slist_free_all(Quote);
        Easy = nullptr;
        Multi = nullptr;
        Quote = nullptr;
        Retrieving = false;
    }
};

namespace {

size_t ListingWrite(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* f = static_cast<TFtpSession::TImpl*>(AUser);
    const size_t n = ASize * ACount;
    // Checked before appending, so Listing never grows past the limit. Returning 0 for a non-empty
    // block makes curl end the transfer with a write error, and the flag lets Perform name the
    // real cause.
    if (f->Listing.size() + n > MaxListingBytes) {
        f->ListingTooLong = true;
        return 0;
    }
    f->Listing.append(AData, n);
    return n;
}

size_t DiscardWrite(char*, size_t ASize, size_t ACount, void*) { return ASize * ACount; }

size_t RetrieveWrite(char* AData, size_t ASize, size_t ACount, void* AUser)
{
    auto* f = static_cast<TFtpSession::TImpl*>(AUser);
    const size_t n = ASize * ACount;
    // Tested before the block is added, so the unread part can pass 1 MiB by one block. After a
    // pause curl hands over the same block again, so nothing is lost; ReadRetrieve resumes the
    // transfer.
    if (f->Received.size() - f->ReceivedAt >= RetrieveBufferBytes) {
        f->Paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Space is reused once everything has been read, so a reader that keeps up does not make the
    // buffer grow with the file.
    if (f->ReceivedAt > 0 && f->ReceivedAt == f->Received.size()) {
        f->Received.clear();
        f->ReceivedAt = 0;
    }
    f->Received.insert(f->Received.end(), AData, AData + n);
    return n;
}

// Feeds an upload from Piece and fetches the next piece when that is used up. For 200000 bytes
// from position 1000 it asks for 131072, then 68928, leaving ReadPos at 201000; the next call
// finds nothing wanted and returns 0, which is curl's end of data.
size_t StoreRead(char* ABuffer, size_t ASize, size_t ACount, void* AUser)
{
    auto* f = static_cast<TFtpSession::TImpl*>(AUser);
    if (f->Owner->Aborted())
        return CURL_READFUNC_ABORT;
    if (f->PieceAt >= f->Piece.size()) {
        const std::int64_t want = std::min(ReadPieceBytes, f->ReadEnd - f->ReadPos);
        if (want <= 0)
            return 0;
        f->Piece.clear();
        f->PieceAt = 0;
        bool ok = false;
        // An exception must not travel through curl's C code, so a reader that throws counts as
        // one that failed.
        try {
            ok = (*f->ReadPiece)(f->Piece, f->ReadPos, want);
        } catch (...) {
            ok = false;
        }
        // A short piece stops the upload instead of ending it normally, so the server's part file
        // is not taken for a whole one. Perform words the error from ShortRead.
        if (!ok || std::int64_t(f->Piece.size()) < want) {
            f->ShortRead = true;
            return CURL_READFUNC_ABORT;
        }
        // A reader may deliver more than asked; the surplus is cut so that the bytes sent agree
        // with ReadPos.
        f->Piece.resize(std::size_t(want));
        f->ReadPos += want;
    }
    // curl's buffer may be smaller than the piece; the rest waits at PieceAt for the next call.
    const size_t n = std::min(ASize * ACount, f->Piece.size() - f->PieceAt);
    std::memcpy(ABuffer, f->Piece.data() + f->PieceAt, n);
    f->PieceAt += n;
    return n;
}

// Also called while curl waits inside a step for a server's reply (the
// reply after a transfer is awaited there): pending messages run, so Stop
// reaches the step, which then ends.
int Progress(void* AUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // Any result other than 0 makes curl give up the transfer, which is how a stop gets through
    // while curl_multi_perform has not returned.
    auto* s = static_cast<TFtpSession*>(AUser);
    ProcessMessages();
    return s->Aborted() ? 1 : 0;
}


}  // namespace

// Port in host byte order, or -1 for a family other than IPv4 and IPv6, which keeps such addresses
// away from the relay.
static int PortOf(const sockaddr* AAddress)
{
    if (AAddress->sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(AAddress)->sin_port);
    if (AAddress->sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(AAddress)->sin6_port);
    return -1;
}

// A passive FTPS data connection whose first bytes wait for the transfer
// command. libcurl 7.88 starts the TLS handshake of a data connection as
// soon as it connects, before it sends STOR (or RETR, LIST...); a server
// that takes data on a data connection only once the transfer command has
// come (pyftpdlib 1.5.7's TLS data handler, as Debian ships it) closes the
// connection at the early ClientHello, and curl ends with "Bad PASV/EPSV
// response". Here curl connects to a loopback listener of its own session
// instead; a thread takes that connection (only from curl's socket),
// connects to the server and passes the server's bytes on at once, curl's
// bytes only once the transfer command has been sent on the control
// connection.
struct TFtpDataRelay {
    // Set by Debug on the session's thread and read by the relay thread, hence atomic. Each data
    // connection gets a new relay, so it starts held.
    std::atomic<bool> Released{false};
    std::atomic<bool> Stop{false};
    std::thread Thread;

    // Run uses this object's flags, so the thread must be over before they go; destroying a
    // std::thread that is still joinable would also end the program.
    ~TFtpDataRelay()
    {
        Stop = true;
        if (Thread.joinable())
            Thread.join();
    }

    // Takes curl's connection on AListener (only from the port curl's
    // socket was bound to), connects to the server and passes bytes on
    // until both sides have ended.
    void Run(int AListener, int ACurlPort, sockaddr_storage AAddress, socklen_t ALength)
    {
        int local = -1;
        // Up to 600 rounds of 50 ms, about 30 seconds when nobody connects. The short waits let
        // the loop notice Stop.
        for (int waited = 0; local < 0 && !Stop && waited < 30000; waited += 50) {
            pollfd l{AListener, POLLIN, 0};
            if (::poll(&l, 1, 50) <= 0)
                continue;
            sockaddr_storage peer{};
            socklen_t peerLength = sizeof peer;
            const int c = ::accept4(AListener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
            if (c >= 0 && PortOf(reinterpret_cast<const sockaddr*>(&peer)) == ACurlPort)
                local = c;
            else if (c >= 0)
                ::close(c);  // someone else on this machine: never relayed
        }
        ::close(AListener);
        if (local < 0)
            return;
        const int server = ::socket(AAddress.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&AAddress), ALength) != 0) {
            // Closing curl's side as well lets curl see the failed connection as an ended one.
            if (server >= 0)
                ::close(server);
            ::close(local);
            return;
        }
        const int ALocal = local;
        bool localOpen = true, serverOpen = true;
        // One buffer does for both directions, since a pass sends all it has read before the other
        // direction reads.
        char buffer[65536];
        // Milliseconds without traffic: 6000 quiet polls of 20 ms, about two minutes, end the
        // relay. Any activity starts the count again.
        int idle = 0;
        while (!Stop && (localOpen || serverOpen) && idle < 120000) {
            // Before the release, curl's socket is not asked for POLLIN, so its first bytes stay
            // in the kernel's buffer. The server's side is watched from the start.
            pollfd p[2] = {{ALocal, short(localOpen && Released ? POLLIN : 0), 0},
                           {server, short(serverOpen ? POLLIN : 0), 0}};
            // Setting Released or Stop does not wake poll, so the short timeout is what makes the
            // loop look at them again.
            const int r = ::poll(p, 2, 20);
            if (r < 0 && errno != EINTR)
                break;
            idle += r == 0 ? 20 : 0;
            if (r <= 0)
                continue;
            idle = 0;
            // Moves one block from one side to the other. False means the block could not be
            // delivered, which ends the relay; the end of the input is not a failure.
            const auto pass = [&](int AFrom, int ATo, bool& AFromOpen) {
                const ssize_t n = ::recv(AFrom, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    return true;
                if (n <= 0) {
                    // Only the sending half of the other side is shut, so its end of data is
                    // passed on while bytes can still flow back. In an upload that end tells the
                    // server the file is complete.
                    AFromOpen = false;
                    ::shutdown(ATo, SHUT_WR);
                    return true;
                }
                for (ssize_t at = 0; at < n;) {
                    // send may take only part of the block, so the loop goes on from "at".
                    // MSG_NOSIGNAL turns a closed peer into an error; a SIGPIPE could end the
                    // whole program.
                    const ssize_t w = ::send(ATo, buffer + at, std::size_t(n - at), MSG_NOSIGNAL);
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w < 0 && errno == EAGAIN) {
                        pollfd o{ATo, POLLOUT, 0};
                        ::poll(&o, 1, 100);
                        continue;
                    }
                    if (w <= 0)
                        return false;
                    at += w;
                }
                return true;
            };
            if ((p[1].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(server, ALocal, serverOpen))
                break;
            if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(ALocal, server, localOpen))
                break;
        }
        ::close(server);
        ::close(ALocal);
    }
};

namespace {

// curl calls this for a new connection and connects the returned socket to whatever AAddress holds
// afterwards; rewriting that address is what leads it to the relay.
curl_socket_t OpenSocket(void* AUser, curlsocktype APurpose, curl_sockaddr* AAddress)
{
    auto* f = static_cast<TFtpSession::TImpl*>(AUser);
    const TFtpSession* s = f->Owner;
    // Tells the two connections apart: with Options.Port 21, a connection to port 21 is left
    // alone, while a passive port such as 50123 goes through the relay.
    const int port = PortOf(&AAddress->addr);
    // The control connection (to the server's own port), plain FTP, active
    // mode and proxied sessions connect as they always do.
    const bool data = APurpose == CURLSOCKTYPE_IPCXN && s->Options.UseTLS && s->Options.PassiveMode &&
                      !s->Options.UseProxy && port > 0 && port != s->Options.Port &&
                      (AAddress->family == AF_INET || AAddress->family == AF_INET6) &&
                      AAddress->addrlen <= sizeof(sockaddr_storage);
    const int sock = ::socket(AAddress->family, AAddress->socktype | SOCK_CLOEXEC, AAddress->protocol);
    if (!data || sock < 0)
        return sock;
    // curl connects to a listener of this session on the loopback address
    // instead; its socket is bound first, so the listener knows its port.
    sockaddr_storage loopback{};
    socklen_t length = AAddress->addrlen;
    loopback.ss_family = sa_family_t(AAddress->family);
    if (AAddress->family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&loopback)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    else
        reinterpret_cast<sockaddr_in6*>(&loopback)->sin6_addr = in6addr_loopback;
    const int listener = ::socket(AAddress->family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in both lets the system choose free ports; getsockname then tells which ones were
    // given.
    sockaddr_storage bound = loopback, own = loopback;
    socklen_t boundLength = length, ownLength = length;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&bound), length) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
        ::bind(sock, reinterpret_cast<sockaddr*>(&own), length) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) {
        if (listener >= 0)
            ::close(listener);
        return sock;  // connects directly, as without the hold
    }
    // The real address is copied out before AAddress is overwritten below; the thread gets its own
    // copy, as AAddress belongs to curl.
    sockaddr_storage server{};
    std::memcpy(&server, &AAddress->addr, length);
    auto relay = std::make_shared<TFtpDataRelay>();
    try {
        // The thread holds a plain pointer on purpose. A shared_ptr would keep the relay alive
        // from its own thread, and the destructor that stops the thread would not run while it
        // works.
        relay->Thread = std::thread([r = relay.get(), listener, curlPort = PortOf(reinterpret_cast<sockaddr*>(&own)),
                                     server, length] { r->Run(listener, curlPort, server, length); });
    } catch (...) {
        ::close(listener);
        return sock;
    }
    std::memcpy(&AAddress->addr, &bound, length);
    // Replacing the earlier relay runs its destructor, which stops and joins its thread here.
    f->Relay = relay;  // an earlier relay ends with its connection
    return sock;
}

// Whether a command sent on the control connection starts a transfer.
bool IsTransferCommand(const char* AData, std::size_t ASize)
{
    // AData has no closing NUL, so the size is checked before comparing. The listing commands are
    // matched without a blank because they may come without an argument.
    for (const char* c : {"STOR ", "APPE ", "RETR ", "LIST", "NLST", "MLSD"})
        if (ASize >= std::strlen(c) && std::strncmp(AData, c, std::strlen(c)) == 0)
            return true;
    return false;
}

int Debug(CURL*, curl_infotype AType, char* AData, size_t ASize, void* AUser)
{
    if (AType != CURLINFO_HEADER_OUT)
        return 0;
    auto* f = static_cast<TFtpSession::TImpl*>(AUser);
    TFtpSession* s = f->Owner;
    // Comes before the KeepCommands test, as over FTPS the release is needed even when no commands
    // are kept.
    if (f->Relay && IsTransferCommand(AData, ASize))
        f->Relay->Released = true;
    if (!s->KeepCommands)
        return 0;
    std::string line(AData, ASize);
    // The kept list shows that a password was sent, but not the password.
    if (line.compare(0, 5, "PASS ") == 0)
        line = "PASS ****\r\n";
    s->SentCommands.push_back(std::move(line));
    return 0;
}

}  // namespace

TFtpSession::TFtpSession() : F(new TImpl)
{
    GlobalInit();
    F->Owner = this;
}

TFtpSession::~TFtpSession() { delete F; }

std::string TFtpSession::Url(const std::string& APath, bool AFolder) const
{
    std::string host = Options.Host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    std::string url = "ftp://" + host + ":" + std::to_string(Options.Port) + "/";
    if (APath.empty() || APath == "/")
        return url;
    // "%2F" keeps the path absolute on servers that log in elsewhere.
    std::string path = APath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    url += "%2F" + EncodePath(path.front() == '/' ? path.substr(1) : path);
    if (AFolder)
        url += "/";
    return url;
}

// Gives a step a clean Easy with the session's current options, so nothing set by the step before
// carries over. It must come before the step's own options. curl_easy_reset leaves open
// connections alone, so the login is kept.
void TFtpSession::Reset()
{
    if (!F->Multi)
        F->Multi = curl_multi_init();
    if (!F->Easy)
        F->Easy = curl_easy_init();
    CURL* e = F->Easy;
    curl_easy_reset(e);
    if (F->Quote) {
        curl_slist_free_all(F->Quote);
        F->Quote = nullptr;
    }
    F->ErrorBuffer[0] = 0;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, F->ErrorBuffer);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(e, CURLOPT_USERNAME, Options.UserName.empty() ? "anonymous" : Options.UserName.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, Options.Password.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, Options.ConnectTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, Options.StallTimeoutSeconds);
    // Fewer than 1 byte a second over the whole stall time ends the transfer.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, Options.StallTimeoutSeconds);
    // Full paths go into the commands without a CWD first, so a step does not depend on the folder
    // an earlier one left the connection in.
    curl_easy_setopt(e, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(e, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    // The data connection goes to the host of the control connection, never
    // to an address a server's reply names.
    curl_easy_setopt(e, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, Options.StallTimeoutSeconds * 1000L);
    if (!Options.PassiveMode)
        curl_easy_setopt(e, CURLOPT_FTPPORT, "-");
    if (Options.UseTLS) {
        // Demands TLS on both the control and the data connection; a server that refuses it ends
        // the step instead of going on in plain text.
        curl_easy_setopt(e, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
        // TLS 1.2 at most. Over TLS 1.3 a server sends its session tickets
        // after the handshake of every data connection; an upload never reads
        // them, and libcurl 7.88 closes the data socket with those bytes
        // unread, so the kernel sends a reset that makes the server drop the
        // data it has not read yet (vsftpd: "426 Failure reading network
        // stream", the file cut near 112 KiB). And a later data connection
        // fails the session reuse vsftpd requires ("522 ... session reuse
        // required"), also when the reset is avoided: the TLS 1.3 session it
        // offers is not one the server resumes. TLS 1.2 sends nothing after
        // its handshake and resumes the control session by its id.
        curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2 | CURL_SSLVERSION_MAX_TLSv1_2));
        // Checks the certificate chain, and the next line that the certificate was issued for this
        // host name.
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!Options.CAFile.empty())
            curl_easy_setopt(e, CURLOPT_CAINFO, Options.CAFile.c_str());
    }
    if (Options.UseProxy) {
        std::string host = Options.ProxyHost;
        if (host.find(':') != std::string::npos && host.front() != '[')
            host = "[" + host + "]";
        // "socks5h" leaves looking up the server's name to the proxy. A port of 0 or less means
        // 1080.
        const std::string proxy =
            "socks5h://" + host + ":" + std::to_string(Options.ProxyPort > 0 ? Options.ProxyPort : 1080);
        curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
        if (!Options.ProxyUserName.empty()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, Options.ProxyUserName.c_str());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, Options.ProxyPassword.c_str());
        }
    } else {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    // Without a write function curl would print received data to standard output. List and
    // BeginRetrieve put their own in its place.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, DiscardWrite);
    // curl calls the progress function only when this is 0; Stop depends on it.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, F);
    // The commands sent: kept when asked for, and watched over FTPS for the
    // transfer command that lets a held data connection go.
    if (KeepCommands || Options.UseTLS) {
        curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, Debug);
        curl_easy_setopt(e, CURLOPT_DEBUGDATA, F);
        // curl calls the debug function only in verbose mode.
        curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    }
}

// Runs the prepared Easy to its end and sets FError on failure. Refused while another step or a
// download uses the handles, and after a stop until Open clears FAborted.
bool TFtpSession::Perform(const std::string& AErrorText)
{
    if (F->InPerform || F->Retrieving) {
        FError = AErrorText + ": another step is under way";
        return false;
    }
    if (FAborted) {
        FError = AErrorText + ": stopped";
        return false;
    }
    F->InPerform = true;
    curl_multi_add_handle(F->Multi, F->Easy);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        int running = 0;
        curl_multi_perform(F->Multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(F->Multi, &left))
            if (m->msg == CURLMSG_DONE) {
                result = m->data.result;
                done = true;
            }
        if (done || running == 0)
            break;
        // Waits for the network, but 20 ms at most, so messages keep being handled while the
        // server is silent.
        curl_multi_poll(F->Multi, nullptr, 0, 20, nullptr);
        ProcessMessages();
        if (FAborted) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    // Taking Easy out leaves the connection in Multi's pool for the next step.
    curl_multi_remove_handle(F->Multi, F->Easy);
    F->InPerform = false;
    // Tested before the result, so a stop counts even if the transfer finished just then. The
    // connection may be in the middle of a reply, so it is dropped and not used again.
    if (FAborted) {
        FError = AErrorText + ": stopped";
        F->Drop();
        FOpen = false;
        return false;
    }
    if (result == CURLE_OK)
        return true;
    // curl's own text is the fallback; the causes below replace it because curl would report them
    // only as an aborted callback or a write error.
    std::string detail = F->ErrorBuffer[0] ? F->ErrorBuffer : curl_easy_strerror(result);
    if (F->ShortRead)
        detail = "the file's data ended early";
    if (F->ListingTooLong)
        detail = "the listing is too long";
    if (result == CURLE_USE_SSL_FAILED)
        detail = "the server refuses a secured (TLS) connection";
    FError = AErrorText + ": " + Printable(detail);
    return false;
}

// The version number holds one byte each for major, minor and patch, so 7.87.0 up to, but not
// including, 8.0.0 gives false: 7.88.1 is 0x075801 and is refused, 8.0.0 is accepted.
bool CurlSecuresActiveData(unsigned AVersionNum)
{
    return AVersionNum < 0x075700 || AVersionNum >= 0x080000;
}

bool TFtpSession::Open()
{
    FAborted = false;
    FError.clear();
    if (Options.Host.empty() || !IsSafeFtpText(Options.Host) || !IsSafeFtpText(Options.UserName) ||
        !IsSafeFtpText(Options.Password)) {
        FError = "Cannot connect: the server, user name or password holds a line break";
        return false;
    }
    if (Options.UseProxy && !Options.PassiveMode) {
        FError = "Cannot connect: active mode does not go through a proxy";
        return false;
    }
    if (Options.UseTLS && !Options.PassiveMode) {
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        if (v && !CurlSecuresActiveData(v->version_num)) {
            FError = std::string("Cannot connect: this libcurl (") + (v->version ? v->version : "?") +
                     ") cannot secure an active data connection (TLS); use passive mode";
            return false;
        }
    }
    // Starts from nothing, so an old connection made with other options is not reused.
    F->Drop();
    Reset();
    curl_easy_setopt(F->Easy, CURLOPT_URL, Url("/", true).c_str());
    // With no body wanted, the step ends after the login without a listing.
    curl_easy_setopt(F->Easy, CURLOPT_NOBODY, 1L);
    if (!Perform("Cannot connect"))
        return false;
    char* entry = nullptr;
    curl_easy_getinfo(F->Easy, CURLINFO_FTP_ENTRY_PATH, &entry);
    // The text belongs to curl and goes with Easy, so it is copied. An entry path that is missing,
    // not absolute or holds a line break gives "/".
    FHomeDir = entry && *entry == '/' && IsSafeFtpText(entry) ? entry : "/";
    FOpen = true;
    return true;
}

void TFtpSession::Close()
{
    if (F->InPerform) {
        // Inside a step (a nested event): the step ends and closes.
        FAborted = true;
        return;
    }
    F->Drop();
    FOpen = false;
}

// Unlike Close outside a step, this leaves FAborted set, so further steps fail with "stopped"
// until Open is called.
void TFtpSession::Abort()
{
    FAborted = true;
    if (!F->InPerform) {
        F->Drop();
        FOpen = false;
    }
}

// Sends the commands in order on the control connection, with no transfer. All are checked before
// the first goes out, and curl stops at the first one the server refuses.
bool TFtpSession::Quote(const std::vector<std::string>& ACommands, const std::string& AErrorText)
{
    for (const std::string& c : ACommands)
        if (!IsSafeFtpText(c)) {
            FError = AErrorText + ": the name holds a line break";
            return false;
        }
    Reset();
    for (const std::string& c : ACommands)
        F->Quote = curl_slist_append(F->Quote, c.c_str());
    curl_easy_setopt(F->Easy, CURLOPT_URL, Url("/", true).c_str());
    curl_easy_setopt(F->Easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(F->Easy, CURLOPT_QUOTE, F->Quote);
    return Perform(AErrorText);
}

// AEntries is emptied first, so after a failure it holds nothing from an earlier listing.
bool TFtpSession::List(const std::string& AFolder, std::vector<TFilesList>& AEntries, bool AUseList)
{
    AEntries.clear();
    if (!IsSafeFtpText(AFolder)) {
        FError = "Cannot list the folder: its name holds a line break";
        return false;
    }
    const std::string folder = AFolder.empty() ? "/" : AFolder;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool mlsd = !AUseList && !F->MLSDRefused && attempt == 0;
        if (attempt == 1 && (AUseList || F->MLSDRefused))
            break;
        Reset();
        F->Listing.clear();
        F->ListingTooLong = false;
        // The path goes as the command's argument; the URL names the root.
        const std::string command = std::string(mlsd ? "MLSD " : "LIST ") + folder;
        curl_easy_setopt(F->Easy, CURLOPT_URL, Url("/", true).c_str());
        curl_easy_setopt(F->Easy, CURLOPT_CUSTOMREQUEST, command.c_str());
        curl_easy_setopt(F->Easy, CURLOPT_WRITEFUNCTION, ListingWrite);
        curl_easy_setopt(F->Easy, CURLOPT_WRITEDATA, F);
        if (Perform("Cannot list the folder")) {
            // The parser must match the command that was sent; the current time gives yearless
            // LIST dates their year.
            AEntries = ParseListing(F->Listing, mlsd, NowUTC());
            return true;
        }
        // After a stop Perform has dropped Easy, so it must not be asked for a reply code below.
        if (FAborted || F->ListingTooLong)
            return false;
        long code = 0;
        curl_easy_getinfo(F->Easy, CURLINFO_RESPONSE_CODE, &code);
        if (!mlsd)
            return false;
        // Servers without MLSD answer 500, 502 or 504; any other failure
        // gets one try of LIST as well.
        if (code == 500 || code == 502 || code == 504)
            F->MLSDRefused = true;
    }
    return false;
}

// Asks by trying to enter the folder. False also covers a folder without access and a lost
// connection; FError holds the text.
bool TFtpSession::FolderExists(const std::string& AFolder)
{
    return Quote({"CWD " + (AFolder.empty() ? std::string("/") : AFolder)}, "Cannot open the folder");
}

bool TFtpSession::MakeDir(const std::string& APath) { return Quote({"MKD " + APath}, "Cannot create the folder"); }

bool TFtpSession::RemoveDir(const std::string& APath) { return Quote({"RMD " + APath}, "Cannot remove the folder"); }

bool TFtpSession::DeleteFile(const std::string& APath) { return Quote({"DELE " + APath}, "Cannot delete the file"); }

// The server accepts RNTO only right after RNFR, so both go in one step; if RNFR is refused, RNTO
// is not sent.
bool TFtpSession::Rename(const std::string& AFrom, const std::string& ATo)
{
    return Quote({"RNFR " + AFrom, "RNTO " + ATo}, "Cannot rename");
}

// Sends ASize bytes of the source from ASourcePos, with AAppend to the end of the remote file.
// AReadPiece is held by pointer and used only until this returns. With ASize 0 no piece is asked
// for.
bool TFtpSession::Store(const std::string& APath, std::int64_t ASourcePos, std::int64_t ASize, bool AAppend,
                        const TReadPiece& AReadPiece)
{
    if (!IsSafeFtpText(APath)) {
        FError = "Cannot upload the file: its name holds a line break";
        return false;
    }
    Reset();
    F->ReadPiece = &AReadPiece;
    F->ReadPos = ASourcePos;
    F->ReadEnd = ASourcePos + ASize;
    F->Piece.clear();
    F->PieceAt = 0;
    F->ShortRead = false;
    curl_easy_setopt(F->Easy, CURLOPT_URL, Url(APath, false).c_str());
    curl_easy_setopt(F->Easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(F->Easy, CURLOPT_APPEND, AAppend ? 1L : 0L);
    curl_easy_setopt(F->Easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(ASize));
    curl_easy_setopt(F->Easy, CURLOPT_READFUNCTION, StoreRead);
    curl_easy_setopt(F->Easy, CURLOPT_READDATA, F);
    curl_easy_setopt(F->Easy, CURLOPT_UPLOAD_BUFFERSIZE, long(ReadPieceBytes));
    const bool ok = Perform("Cannot upload the file");
    F->ReadPiece = nullptr;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<std::uint8_t>().swap(F->Piece);
    // A transfer that curl calls complete counts only when the source was read right to its end.
    if (ok && F->ReadPos != F->ReadEnd) {
        FError = "Cannot upload the file: the file's data ended early";
        return false;
    }
    return ok && !F->ShortRead;
}

// Asks for the size without fetching the file. A failure leaves ASize alone and puts FError back
// as it was, so an unknown size does not replace an earlier message.
bool TFtpSession::RemoteSize(const std::string& APath, std::int64_t& ASize)
{
    if (!IsSafeFtpText(APath))
        return false;
    Reset();
    curl_easy_setopt(F->Easy, CURLOPT_URL, Url(APath, false).c_str());
    curl_easy_setopt(F->Easy, CURLOPT_NOBODY, 1L);
    const std::string keep = FError;
    if (!Perform("Cannot ask for the file's size")) {
        FError = keep;
        return false;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(F->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // curl gives -1 when the server told no size.
    if (length < 0)
        return false;
    ASize = std::int64_t(length);
    return true;
}

// Only prepares the download; the network is used once ReadRetrieve runs, so a missing file shows
// up later, in EndRetrieve. Until that call, Perform refuses other steps.
bool TFtpSession::BeginRetrieve(const std::string& APath)
{
    if (F->InPerform || F->Retrieving || FAborted) {
        FError = "Cannot download the file: another step is under way";
        return false;
    }
    if (!IsSafeFtpText(APath)) {
        FError = "Cannot download the file: its name holds a line break";
        return false;
    }
    Reset();
    F->Received.clear();
    F->ReceivedAt = 0;
    F->Paused = false;
    F->RetrieveDone = false;
    F->RetrieveResult = CURLE_OK;
    curl_easy_setopt(F->Easy, CURLOPT_URL, Url(APath, false).c_str());
    curl_easy_setopt(F->Easy, CURLOPT_WRITEFUNCTION, RetrieveWrite);
    curl_easy_setopt(F->Easy, CURLOPT_WRITEDATA, F);
    curl_multi_add_handle(F->Multi, F->Easy);
    F->Retrieving = true;
    return true;
}

// Appends up to AMax bytes to AResult, waiting until that many are there. Fewer come only at the
// end, on an error or after a stop: if 49152 bytes are left, AMax 65536 adds 49152. EndRetrieve
// tells which it was.
void TFtpSession::ReadRetrieve(std::vector<std::uint8_t>& AResult, std::int64_t AMax)
{
    if (!F->Retrieving || AMax <= 0)
        return;
    while (!F->RetrieveDone && !FAborted && std::int64_t(F->Received.size() - F->ReceivedAt) < AMax) {
        if (F->Paused) {
            // Cleared before resuming, as curl_easy_pause may call RetrieveWrite at once and that
            // may pause again.
            F->Paused = false;
            curl_easy_pause(F->Easy, CURLPAUSE_CONT);
        }
        // Covers ProcessMessages below as well, so a Close or Abort from a message handler leaves
        // the handles for EndRetrieve to drop.
        F->InPerform = true;
        int running = 0;
        curl_multi_perform(F->Multi, &running);
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(F->Multi, &left))
            if (m->msg == CURLMSG_DONE) {
                F->RetrieveResult = m->data.result;
                F->RetrieveDone = true;
            }
        if (running == 0)
            F->RetrieveDone = true;
        if (!F->RetrieveDone && std::int64_t(F->Received.size() - F->ReceivedAt) < AMax) {
            curl_multi_poll(F->Multi, nullptr, 0, 20, nullptr);
            ProcessMessages();
        }
        F->InPerform = false;
    }
    const std::size_t n = std::min<std::size_t>(std::size_t(AMax), F->Received.size() - F->ReceivedAt);
    AResult.insert(AResult.end(), F->Received.begin() + std::ptrdiff_t(F->ReceivedAt),
                   F->Received.begin() + std::ptrdiff_t(F->ReceivedAt + n));
    F->ReceivedAt += n;
}

// True only if curl reported success and every received byte was read. A caller that knows the
// size should still read until nothing is added: 100 bytes read with AMax 100 can return before
// curl has reported the end, and the download then counts as cut short.
bool TFtpSession::EndRetrieve()
{
    if (!F->Retrieving)
        return false;
    const bool whole = F->RetrieveDone && F->RetrieveResult == CURLE_OK && F->ReceivedAt == F->Received.size();
    const CURLcode result = F->RetrieveResult;
    curl_multi_remove_handle(F->Multi, F->Easy);
    F->Retrieving = false;
    std::vector<std::uint8_t>().swap(F->Received);
    F->ReceivedAt = 0;
    if (FAborted || !F->RetrieveDone) {
        // A download left in the middle leaves the connection unusable.
        F->Drop();
        // Without a stop FOpen stays true, since the next step's Reset makes new handles and curl
        // logs in again.
        if (FAborted)
            FOpen = false;
    }
    if (!whole)
        FError = "Cannot download the file: " +
                 Printable(F->ErrorBuffer[0] ? F->ErrorBuffer
                                             : (F->RetrieveDone ? curl_easy_strerror(result) : "stopped early"));
    return whole;
}
