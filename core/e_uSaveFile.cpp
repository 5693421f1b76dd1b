#include "e_uSaveFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "e_uPaths.h"

bool SaveStreamsAsExtendedAttributes = true;

namespace {

// Numbered names tried before a clash is given up.
constexpr int MaxNumberedNames = 9999;
// The largest value one extended attribute takes on Linux.
constexpr std::int64_t MaxAttributeBytes = 65536;
constexpr std::string_view AttributePrefix = "user.";

class TFd {
public:
    explicit TFd(int AFd = -1) : FFd(AFd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    void Reset(int AFd = -1)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = AFd;
    }
    int Release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

std::string CandidateName(const std::string& AName, int k)
{
    return k == 1 ? AName : NumberedFileName(AName, k);
}

TSaveResult Failure(TSaveStatus AStatus, int AError, const TSavePath& APath)
{
    TSaveResult r;
    r.Status = AStatus;
    r.Error = AError;
    r.Path = APath;
    return r;
}

// Opens (creating when missing) the folder AName below ADirFd, never
// through a link. AName changes to the numbered name actually used.
int OpenChildFolder(int ADirFd, std::string& AName, TSaveClash AClash, TSaveStatus& AStatus,
                    int& AError)
{
    for (int k = 1; k <= MaxNumberedNames; ++k) {
        const std::string name = CandidateName(AName, k);
        if (::mkdirat(ADirFd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            AStatus = TSaveStatus::ssCreateFailed;
            AError = errno;
            return -1;
        }
        const int fd = ::openat(ADirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            AName = name;
            return fd;
        }
        // Taken by a file or a link: never entered.
        if ((errno == ELOOP || errno == ENOTDIR) && AClash == TSaveClash::scNumber)
            continue;
        AStatus = errno == ELOOP || errno == ENOTDIR ? TSaveStatus::ssExists
                                                     : TSaveStatus::ssCreateFailed;
        AError = errno == ELOOP || errno == ENOTDIR ? EEXIST : errno;
        return -1;
    }
    AStatus = TSaveStatus::ssExists;
    AError = EEXIST;
    return -1;
}

bool IsValidPath(const TSavePath& APath)
{
    return !APath.empty() && std::all_of(APath.begin(), APath.end(), [](const std::string& c) {
        return IsValidSaveFileName(c);
    });
}

// A folder's descriptor: owned (closed here) or borrowed from the
// target, which keeps the last folder walked.
class TDirFd {
public:
    TDirFd(int AFd = -1, bool AOwned = true) : FFd(AFd), FOwned(AOwned) {}
    ~TDirFd()
    {
        if (FOwned && FFd >= 0)
            ::close(FFd);
    }
    TDirFd(TDirFd&& AOther) noexcept : FFd(AOther.FFd), FOwned(AOther.FOwned) { AOther.FFd = -1; }
    TDirFd& operator=(TDirFd&& AOther) noexcept
    {
        if (this != &AOther) {
            if (FOwned && FFd >= 0)
                ::close(FFd);
            FFd = AOther.FFd;
            FOwned = AOther.FOwned;
            AOther.FFd = -1;
        }
        return *this;
    }
    int Get() const { return FFd; }
    bool Borrowed() const { return FFd >= 0 && !FOwned; }

private:
    int FFd;
    bool FOwned;
};

// Walks (creating) the first AFolderCount components of APath as folders
// below the target; AUsed receives the folder names used. Returns the last
// folder's descriptor, or -1 with AStatus and AError set. The folder the
// target keeps from the last walk is taken as it is.
TDirFd OpenFolders(const TSaveTarget& ATarget, const TSavePath& APath, std::size_t AFolderCount,
                   TSaveClash AClash, TSavePath& AUsed, TSaveStatus& AStatus, int& AError)
{
    const std::size_t count = std::min(AFolderCount, APath.size());
    if (count == 0)
        return TDirFd(ATarget.Fd(), false);
    const TSavePath folders(APath.begin(), APath.begin() + static_cast<std::ptrdiff_t>(count));
    TSavePath used;
    const int kept = ATarget.KeptFolder(folders, AClash, used);
    if (kept >= 0) {
        AUsed.insert(AUsed.end(), used.begin(), used.end());
        return TDirFd(kept, false);
    }
    TFd dir(::fcntl(ATarget.Fd(), F_DUPFD_CLOEXEC, 0));
    if (dir.Get() < 0) {
        AStatus = TSaveStatus::ssCreateFailed;
        AError = errno;
        return TDirFd();
    }
    for (const std::string& component : folders) {
        std::string name = component;
        const int fd = OpenChildFolder(dir.Get(), name, AClash, AStatus, AError);
        if (fd < 0)
            return TDirFd();
        dir.Reset(fd);
        used.push_back(name);
    }
    AUsed.insert(AUsed.end(), used.begin(), used.end());
    const int fd = dir.Release();
    if (ATarget.KeepFolder(folders, AClash, used, fd))
        return TDirFd(fd, false);
    return TDirFd(fd, true);
}

// Creates a new temporary file in ADirFd; ATemp receives its name.
int CreateTempFileIn(int ADirFd, std::string& ATemp, int& AError)
{
    static unsigned counter = 0;
    // The process number is asked once; a name taken all the same (a
    // forked child) is passed over by O_EXCL.
    static const std::string prefix = ".velmora-" + std::to_string(::getpid()) + "-";
    for (int tries = 0; tries < 100; ++tries) {
        ATemp = prefix + std::to_string(++counter) + ".part";
        const int fd = ::openat(ADirFd, ATemp.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            AError = errno;
            return -1;
        }
    }
    AError = EEXIST;
    return -1;
}

// Tries ATry on AName and, with scNumber, on its numbered names while the
// name is taken (EEXIST); AName becomes the name that took. ATry gives
// true, or false with errno set.
template <typename FTry>
TSaveStatus TryFreeNames(std::string& AName, TSaveClash AClash, int& AError, FTry ATry)
{
    for (int k = 1; k <= MaxNumberedNames; ++k) {
        const std::string name = CandidateName(AName, k);
        if (ATry(name)) {
            AName = name;
            return TSaveStatus::ssSaved;
        }
        if (errno == EEXIST && AClash == TSaveClash::scNumber)
            continue;
        AError = errno;
        return errno == EEXIST ? TSaveStatus::ssExists : TSaveStatus::ssCreateFailed;
    }
    AError = EEXIST;
    return TSaveStatus::ssExists;
}

// Creates AName in ADirFd, never over anything (O_EXCL) nor through a
// link, or with scNumber the name's first free number, which AName becomes.
int CreateNewFileIn(int ADirFd, std::string& AName, TSaveClash AClash, TSaveStatus& AStatus, int& AError)
{
    int fd = -1;
    AStatus = TryFreeNames(AName, AClash, AError, [&](const std::string& ACandidate) {
        fd = ::openat(ADirFd, ACandidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        return fd >= 0;
    });
    return fd;
}

// Renames ATemp to AName, or to the name's first free number with
// scNumber, never over anything but a file with scReplace.
bool RenameNoReplace(int ADirFd, const std::string& AFrom, const std::string& ATo)
{
    if (::renameat2(ADirFd, AFrom.c_str(), ADirFd, ATo.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
    // A file system without the flag: a hard link never replaces, and one
    // without links gets the test and the plain rename.
    if (::linkat(ADirFd, AFrom.c_str(), ADirFd, ATo.c_str(), 0) == 0) {
        ::unlinkat(ADirFd, AFrom.c_str(), 0);
        return true;
    }
    if (errno == EEXIST)
        return false;
    struct stat st{};
    if (::fstatat(ADirFd, ATo.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(ADirFd, AFrom.c_str(), ADirFd, ATo.c_str()) == 0;
}

TSaveStatus PlaceFile(int ADirFd, const std::string& ATemp, std::string& AName, TSaveClash AClash,
                      int& AError)
{
    if (AClash == TSaveClash::scReplace) {
        struct stat st{};
        // A folder in the way is never replaced; a link is replaced itself
        // (a rename never follows it).
        if (::fstatat(ADirFd, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            AError = EEXIST;
            return TSaveStatus::ssExists;
        }
        if (::renameat(ADirFd, ATemp.c_str(), ADirFd, AName.c_str()) == 0)
            return TSaveStatus::ssSaved;
        AError = errno;
        return TSaveStatus::ssCreateFailed;
    }
    return TryFreeNames(AName, AClash, AError,
                        [&](const std::string& ACandidate) { return RenameNoReplace(ADirFd, ATemp, ACandidate); });
}

// Writes pieces to a file, passing over pieces of zeros with a seek so
// that the target keeps them as holes where its file system can; the
// bytes read back are the same.
struct TSparseWriter {
    explicit TSparseWriter(int AFd) : Fd(AFd) {}
    int Fd;
    std::int64_t Pos = 0;      // the file's logical end so far
    std::int64_t Written = 0;  // bytes that reached the file (holes included)
    bool Seeked = false;       // the file position lags Pos by a hole
    int Error = 0;

    static bool IsZero(const std::uint8_t* AData, std::size_t ASize)
    {
        return ASize > 0 && AData[0] == 0 && std::memcmp(AData, AData + 1, ASize - 1) == 0;
    }
    bool Write(const std::uint8_t* AData, std::size_t ASize)
    {
        if (ASize == static_cast<std::size_t>(SavePieceBytes) && IsZero(AData, ASize)) {
            Pos += static_cast<std::int64_t>(ASize);
            Seeked = true;
            return true;
        }
        if (Seeked && !SeekToEnd())
            return false;
        std::size_t done = 0;
        const bool ok = WriteCounted(AData, ASize, done);
        Pos += static_cast<std::int64_t>(done);
        Written = Pos;
        return ok;
    }
    // The size is set after a trailing hole; where that fails the zeros
    // are written out.
    bool Finish(std::int64_t AEnd)
    {
        if (!Seeked)
            return true;
        if (::ftruncate(Fd, AEnd) == 0) {
            Written = AEnd;
            return true;
        }
        if (errno == EFBIG || errno == ENOSPC || errno == EIO) {
            Error = errno;
            return false;
        }
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(SavePieceBytes), 0);
        if (!SeekToWritten())
            return false;
        while (Written < AEnd) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(AEnd - Written, SavePieceBytes));
            std::size_t done = 0;
            const bool ok = WriteCounted(zeros.data(), n, done);
            Written += static_cast<std::int64_t>(done);
            if (!ok)
                return false;
        }
        return true;
    }

private:
    bool WriteCounted(const std::uint8_t* AData, std::size_t ASize, std::size_t& ADone)
    {
        while (ADone < ASize) {
            const ssize_t n = ::write(Fd, AData + ADone, ASize - ADone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                Error = n < 0 ? errno : EIO;
                return false;
            }
            ADone += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool SeekToEnd()
    {
        if (::lseek(Fd, Pos, SEEK_SET) < 0) {
            Error = errno;
            return false;
        }
        Seeked = false;
        return true;
    }
    bool SeekToWritten()
    {
        if (::lseek(Fd, Written, SEEK_SET) < 0) {
            Error = errno;
            return false;
        }
        return true;
    }
};

void SetFileTimes(int AFd, const TTimeStamp& ATimes)
{
    struct timespec times[2];
    if (!DateTimeToUTCFileTime(times[0], ATimes.dtAccessed))
        times[0].tv_nsec = UTIME_OMIT;
    if (!DateTimeToUTCFileTime(times[1], ATimes.dtModified))
        times[1].tv_nsec = UTIME_OMIT;
    // Linux keeps no settable creation time; a failure is ignored.
    ::futimens(AFd, times);
}

// The piece loop: reads ASize bytes in pieces and hands each to AWrite.
TSaveStatus CopyData(std::int64_t ASize, const TSaveReadData& AReadData,
                     const std::function<bool(const std::uint8_t*, std::size_t)>& AWrite,
                     const TSaveProgress& AProgress, std::int64_t& APos)
{
    std::vector<std::uint8_t> buffer;
    APos = 0;
    while (APos < ASize) {
        const std::int64_t piece = std::min(ASize - APos, SavePieceBytes);
        buffer.clear();
        if (AReadData)
            AReadData(buffer, APos, piece);
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), piece);
        if (n <= 0)
            return TSaveStatus::ssShortRead;
        if (!AWrite(buffer.data(), static_cast<std::size_t>(n)))
            return TSaveStatus::ssWriteFailed;
        APos += n;
        if (AProgress && !AProgress(n, APos))
            return APos < ASize ? TSaveStatus::ssStopped : TSaveStatus::ssSaved;
    }
    return TSaveStatus::ssSaved;
}

// The piece loop into memory: AData receives what could be read.
TSaveStatus ReadWholeData(std::int64_t ASize, const TSaveReadData& AReadData, const TSaveProgress& AProgress,
                          std::vector<std::uint8_t>& AData)
{
    std::int64_t pos = 0;
    return CopyData(
        ASize, AReadData,
        [&](const std::uint8_t* ABytes, std::size_t ACount) {
            AData.insert(AData.end(), ABytes, ABytes + ACount);
            return true;
        },
        AProgress, pos);
}

}  // namespace

std::string NumberedFileName(const std::string& AName, int k)
{
    const std::size_t dot = AName.rfind('.');
    const std::size_t split = dot == std::string::npos || dot == 0 ? AName.size() : dot;
    return ShortenFileName(AName.substr(0, split) + " (" + std::to_string(k) + ")" +
                           AName.substr(split));
}

void IgnoreFileSizeLimitSignal()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

const char* SaveStatusName(TSaveStatus AStatus)
{
    switch (AStatus) {
    case TSaveStatus::ssSaved: return "saved";
    case TSaveStatus::ssStopped: return "stopped";
    case TSaveStatus::ssShortRead: return "short read";
    case TSaveStatus::ssExists: return "exists";
    case TSaveStatus::ssBadName: return "bad name";
    case TSaveStatus::ssCreateFailed: return "create failed";
    case TSaveStatus::ssWriteFailed: return "write failed";
    }
    return "unknown";
}

TSaveTarget::TSaveTarget(const std::string& AFolder) : FFolder(AFolder)
{
    FFd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FError = FFd < 0 ? errno : 0;
}

TSaveTarget::~TSaveTarget()
{
    ForgetFolder();
    if (FFd >= 0)
        ::close(FFd);
}

int TSaveTarget::KeptFolder(const TSavePath& AFolders, TSaveClash AClash, TSavePath& AUsed) const
{
    std::lock_guard<std::mutex> lock(FKeptMutex);
    if (FKeptFd < 0 || FKeptThread != std::this_thread::get_id())
        return -1;
    // The names used lead to the same folder whatever the clash rule (each
    // one is a folder already); the names asked for, with the same rule.
    if (AFolders != FKeptUsed && (AFolders != FKeptRequested || AClash != FKeptClash))
        return -1;
    AUsed = FKeptUsed;
    return FKeptFd;
}

bool TSaveTarget::KeepFolder(const TSavePath& ARequested, TSaveClash AClash, const TSavePath& AUsed,
                             int AFd) const
{
    std::lock_guard<std::mutex> lock(FKeptMutex);
    if (FKeptFd >= 0 && FKeptThread != std::this_thread::get_id())
        return false;
    if (FKeptFd >= 0)
        ::close(FKeptFd);
    FKeptFd = AFd;
    FKeptRequested = ARequested;
    FKeptUsed = AUsed;
    FKeptClash = AClash;
    FKeptThread = std::this_thread::get_id();
    return true;
}

void TSaveTarget::ForgetFolder() const
{
    std::lock_guard<std::mutex> lock(FKeptMutex);
    if (FKeptFd >= 0 && FKeptThread == std::this_thread::get_id()) {
        ::close(FKeptFd);
        FKeptFd = -1;
        FKeptRequested.clear();
        FKeptUsed.clear();
    }
}

bool SaveNameExists(const TSaveTarget& ATarget, const TSavePath& AFolder, const std::string& AName)
{
    if (!ATarget.IsOpen())
        return false;
    struct stat st{};
    TSavePath used;
    const int kept = AFolder.empty() ? ATarget.Fd() : ATarget.KeptFolder(AFolder, TSaveClash::scKeep, used);
    if (kept >= 0 && (AFolder.empty() || used == AFolder))
        return ::fstatat(kept, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    int dir = ::fcntl(ATarget.Fd(), F_DUPFD_CLOEXEC, 0);
    for (const std::string& c : AFolder) {
        if (dir < 0)
            return false;
        const int next = ::openat(dir, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0)
        return false;
    const bool exists = ::fstatat(dir, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    return exists;
}

bool DateTimeToUTCFileTime(struct timespec& AFileTime, TDateTime ADateTime)
{
    // Days from 1899-12-30 to 1970-01-01.
    constexpr double UnixEpochDays = 25569.0;
    if (ADateTime == 0 || !std::isfinite(ADateTime))
        return false;
    const double seconds = std::round((ADateTime - UnixEpochDays) * 86400.0 * 1000.0) / 1000.0;
    if (seconds < -62135596800.0 || seconds > 253402300799.0)  // years 1 to 9999
        return false;
    const double whole = std::floor(seconds);
    const time_t asIfUTC = static_cast<time_t>(whole);
    struct tm local{};
    if (!::gmtime_r(&asIfUTC, &local))
        return false;
    local.tm_isdst = -1;  // the broken-down time is local; let the zone rules decide
    const time_t utc = ::mktime(&local);
    if (utc == static_cast<time_t>(-1) && whole != -1)
        return false;
    AFileTime.tv_sec = utc;
    AFileTime.tv_nsec = static_cast<long>(std::lround((seconds - whole) * 1000.0)) * 1000000L;
    return true;
}

TSaveResult SaveDataToFile(const TSaveTarget& ATarget, const TSavePath& APath, std::int64_t ASize,
                           const TSaveReadData& AReadData, const TTimeStamp* ATimes,
                           TSaveClash AClash, const TSaveProgress& AProgress)
{
    try {
        if (!ATarget.IsOpen())
            return Failure(TSaveStatus::ssCreateFailed, ATarget.Error(), APath);
        if (!IsValidPath(APath))
            return Failure(TSaveStatus::ssBadName, EINVAL, APath);
        TSaveResult result;
        const std::string name = APath.back();
        const std::int64_t size = std::max<std::int64_t>(ASize, 0);
        // A file of one piece (most files of a volume) is read whole before
        // anything is made, then created under its name at once, never over
        // anything: one creation, no rename. A larger file, and any replace,
        // goes to a temporary file that takes the name once it holds what
        // could be read. Either way a failed or stopped file never sits
        // under the real name, where a later save would keep it.
        const bool onePiece = size <= SavePieceBytes && AClash != TSaveClash::scReplace;
        std::vector<std::uint8_t> data;
        bool dataRead = false;
        TSaveStatus readStatus = TSaveStatus::ssSaved;
        TSaveStatus createStatus = TSaveStatus::ssCreateFailed;
        TDirFd dir;
        std::string temp, used = name;
        TFd file;
        // A kept folder that vanished since (ENOENT) is walked again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            result.Path.clear();
            dir = OpenFolders(ATarget, APath, APath.size() - 1, AClash, result.Path, result.Status,
                              result.Error);
            if (dir.Get() < 0) {
                result.Path = APath;
                return result;
            }
            struct stat st{};
            if (AClash == TSaveClash::scKeep &&
                ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                return Failure(TSaveStatus::ssExists, EEXIST, APath);
            if (onePiece) {
                if (!dataRead) {
                    readStatus = ReadWholeData(size, AReadData, AProgress, data);
                    dataRead = true;
                    if (readStatus != TSaveStatus::ssSaved && readStatus != TSaveStatus::ssShortRead) {
                        result.Status = readStatus;
                        result.BytesWritten = static_cast<std::int64_t>(data.size());
                        result.Path = APath;
                        return result;
                    }
                }
                used = name;
                file.Reset(CreateNewFileIn(dir.Get(), used, AClash, createStatus, result.Error));
            } else {
                file.Reset(CreateTempFileIn(dir.Get(), temp, result.Error));
            }
            if (file.Get() >= 0 || result.Error != ENOENT || !dir.Borrowed() || APath.size() < 2)
                break;
            ATarget.ForgetFolder();
        }
        if (file.Get() < 0) {
            result.Status = createStatus;
            result.Path = APath;
            return result;
        }
        TSparseWriter writer(file.Get());
        std::int64_t pos = 0;
        if (onePiece) {
            result.Status = readStatus;
            pos = static_cast<std::int64_t>(data.size());
            if (!data.empty() && !writer.Write(data.data(), data.size()))
                result.Status = TSaveStatus::ssWriteFailed;
        } else {
            result.Status = CopyData(
                size, AReadData,
                [&](const std::uint8_t* AData, std::size_t ACount) { return writer.Write(AData, ACount); },
                AProgress, pos);
        }
        if ((result.Status == TSaveStatus::ssSaved || result.Status == TSaveStatus::ssShortRead) &&
            !writer.Finish(pos))
            result.Status = TSaveStatus::ssWriteFailed;
        result.Error = writer.Error;
        result.BytesWritten = writer.Written;
        // Times go on a whole file only.
        if (ATimes && result.Status == TSaveStatus::ssSaved)
            SetFileTimes(file.Get(), *ATimes);
        if (::close(file.Release()) != 0 && (result.Status == TSaveStatus::ssSaved ||
                                              result.Status == TSaveStatus::ssShortRead)) {
            result.Status = TSaveStatus::ssWriteFailed;
            result.Error = errno;
        }
        if (result.Status != TSaveStatus::ssSaved && result.Status != TSaveStatus::ssShortRead) {
            // Made here (O_EXCL), so it is ours to take away.
            ::unlinkat(dir.Get(), onePiece ? used.c_str() : temp.c_str(), 0);
            result.Path = APath;
            return result;
        }
        if (!onePiece) {
            int placeError = 0;
            const TSaveStatus placed = PlaceFile(dir.Get(), temp, used, AClash, placeError);
            if (placed != TSaveStatus::ssSaved) {
                ::unlinkat(dir.Get(), temp.c_str(), 0);
                result.Status = placed;
                result.Error = placeError;
                result.Path = APath;
                return result;
            }
        }
        result.Path.push_back(used);
        return result;
    } catch (...) {
        return Failure(TSaveStatus::ssWriteFailed, 0, APath);
    }
}

TSaveResult SaveFolder(const TSaveTarget& ATarget, const TSavePath& APath, TSaveClash AClash)
{
    try {
        if (!ATarget.IsOpen())
            return Failure(TSaveStatus::ssCreateFailed, ATarget.Error(), APath);
        if (!IsValidPath(APath))
            return Failure(TSaveStatus::ssBadName, EINVAL, APath);
        TSaveResult result;
        const TDirFd dir = OpenFolders(ATarget, APath, APath.size(), AClash, result.Path, result.Status,
                                       result.Error);
        if (dir.Get() < 0) {
            result.Path = APath;
            return result;
        }
        result.Status = TSaveStatus::ssSaved;
        result.Error = 0;
        return result;
    } catch (...) {
        return Failure(TSaveStatus::ssCreateFailed, 0, APath);
    }
}

TSaveResult SaveStreamData(const TSaveTarget& ATarget, const TSavePath& APath,
                           const std::string& AStreamName, std::int64_t ASize,
                           const TSaveReadData& AReadData, TSaveClash AClash,
                           const TSaveProgress& AProgress)
{
    try {
        if (!IsValidPath(APath))
            return Failure(TSaveStatus::ssBadName, EINVAL, APath);
        const std::string streamName = MakeValidSaveFileName(AStreamName);
        const std::int64_t size = std::max<std::int64_t>(ASize, 0);
        std::vector<std::uint8_t> data;
        TSaveStatus readStatus = TSaveStatus::ssSaved;
        if (SaveStreamsAsExtendedAttributes && size <= MaxAttributeBytes && ATarget.IsOpen()) {
            readStatus = ReadWholeData(size, AReadData, AProgress, data);
            TSaveResult result;
            const TDirFd dir = OpenFolders(ATarget, APath, APath.size() - 1, TSaveClash::scKeep,
                                           result.Path, result.Status, result.Error);
            if (dir.Get() < 0)
                return Failure(result.Status, result.Error, APath);
            TFd file(::openat(dir.Get(), APath.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st{};
            // A folder carries its streams as a file does.
            if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
                return Failure(TSaveStatus::ssCreateFailed, file.Get() < 0 ? errno : EINVAL, APath);
            const std::string base =
                ShortenFileName(streamName, MaxFileNameBytes - AttributePrefix.size());
            for (int k = 1; k <= MaxNumberedNames; ++k) {
                const std::string attr = std::string(AttributePrefix) + CandidateName(base, k);
                const int flags = AClash == TSaveClash::scReplace ? 0 : XATTR_CREATE;
                if (::fsetxattr(file.Get(), attr.c_str(), data.data(), data.size(), flags) == 0) {
                    result.Status = readStatus;
                    result.Path = APath;
                    result.BytesWritten = static_cast<std::int64_t>(data.size());
                    result.StreamStore = TStreamStore::ssExtendedAttribute;
                    return result;
                }
                if (errno == EEXIST && AClash == TSaveClash::scNumber)
                    continue;
                if (errno == EEXIST)
                    return Failure(TSaveStatus::ssExists, EEXIST, APath);
                break;
            }
            // Not taken as an attribute (not supported, too big, no room):
            // the side file below holds it.
            if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != E2BIG && errno != ENOSPC &&
                errno != ERANGE && errno != EPERM)
                return Failure(TSaveStatus::ssWriteFailed, errno, APath);
        }
        TSavePath sidePath = APath;
        sidePath.back() = MakeValidSaveFileName(APath.back() + ":" + streamName);
        const bool haveData = SaveStreamsAsExtendedAttributes && size <= MaxAttributeBytes;
        TSaveResult result;
        if (haveData) {
            // The stream is in memory already: write it from there.
            const TSaveReadData fromMemory = [&](std::vector<std::uint8_t>& AResult,
                                                 std::int64_t APos, std::int64_t ACount) {
                if (APos < 0 || APos >= static_cast<std::int64_t>(data.size()))
                    return;
                const auto end = std::min<std::int64_t>(static_cast<std::int64_t>(data.size()),
                                                        APos + ACount);
                AResult.assign(data.begin() + APos, data.begin() + end);
            };
            result = SaveDataToFile(ATarget, sidePath, size, fromMemory, nullptr, AClash);
            if (result.Saved() && readStatus != TSaveStatus::ssSaved)
                result.Status = readStatus;
        } else {
            result = SaveDataToFile(ATarget, sidePath, size, AReadData, nullptr, AClash, AProgress);
        }
        result.StreamStore = TStreamStore::ssSideFile;
        return result;
    } catch (...) {
        return Failure(TSaveStatus::ssWriteFailed, 0, APath);
    }
}
