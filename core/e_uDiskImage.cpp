/*
 * Writes sector ranges to image files, raw or as LZNT1 chunks, and rebuilds the chunk offsets of a
 * compressed image from its header and length table. WriteImage checks the target, fills a
 * temporary file beside it block by block and renames that over the target as its last step.
 * ReadChunkTable goes the other way: it adds up the stored lengths to find where each chunk
 * starts. Both rely on the same layout of header, table and chunks, so a change to one must be
 * matched in the other.
 */
#include "e_uDiskImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <utility>

#include "e_uBuffer.h"
#include "e_uLZNT1.h"
#include "e_uSectors.h"
#include "e_uSourceGuard.h"

namespace DskImage {

namespace {

constexpr std::int64_t kSectorBytes = 512;

// Loops because pread may return fewer bytes than asked. End of file counts as failure, and the
// bytes read before it stay in the buffer.
bool PReadAll(int AFd, void* ABuf, std::size_t ALength, std::int64_t AOffset)
{
    auto* p = static_cast<std::uint8_t*>(ABuf);
    while (ALength > 0) {
        const ssize_t n = ::pread(AFd, p, ALength, AOffset);
        if (n <= 0)
            return false;
        p += n;
        ALength -= static_cast<std::size_t>(n);
        AOffset += n;
    }
    return true;
}

// Positioned writes leave no file offset to keep track of, so WriteImage can switch between the
// table near the start and the data at the end.
bool PWriteAll(int AFd, const void* ABuf, std::size_t ALength, std::int64_t AOffset)
{
    const auto* p = static_cast<const std::uint8_t*>(ABuf);
    while (ALength > 0) {
        const ssize_t n = ::pwrite(AFd, p, ALength, AOffset);
        if (n <= 0)
            return false;
        p += n;
        ALength -= static_cast<std::size_t>(n);
        AOffset += n;
    }
    return true;
}

// Owns one descriptor and closes it on every return path; a negative value means there is nothing
// to close. Copying is deleted because two owners would close the same descriptor twice.
class TFd {
public:
    explicit TFd(int AFd) : Fd(AFd) {}
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Fd;
};

}  // namespace

std::int64_t ChunkCount(std::int64_t ATotalBytes)
{
    // Rounds up: 65536 bytes make 1 chunk, 65537 make 2, and 0 make none.
    return ATotalBytes / kChunkBytes + (ATotalBytes % kChunkBytes != 0 ? 1 : 0);
}

bool HasSignature(const std::uint8_t* AData, std::size_t ASize)
{
    return ASize >= sizeof kSignature && std::memcmp(AData, kSignature, sizeof kSignature) == 0;
}

std::vector<std::uint8_t> EncodeHeader(std::int64_t ATotalBytes)
{
    std::vector<std::uint8_t> h(kHeaderBytes, 0);
    std::memcpy(h.data(), kSignature, sizeof kSignature);
    Int64ToBuffer(h, kTotalSizeOffset, 8, ATotalBytes);
    Int64ToBuffer(h, kChunkCountOffset, 8, ChunkCount(ATotalBytes));
    return h;
}

bool ReadChunkTable(const std::string& AFileName, TDiskImage& AImage, std::int64_t& ATotalBytes)
{
    AImage = TDiskImage{};
    ATotalBytes = 0;
    std::string reason;
    TFd f(OpenSourceFile(AFileName, false, reason));
    struct stat st {};
    if (f.Fd < 0 || ::fstat(f.Fd, &st) != 0 || st.st_size < kHeaderBytes)
        return false;
    std::vector<std::uint8_t> head(kHeaderBytes);
    if (!PReadAll(f.Fd, head.data(), head.size(), 0) || !HasSignature(head.data(), head.size()))
        return false;
    const std::int64_t fileSize = st.st_size;
    // A size or count with its top bit set comes back negative and is taken as 0.
    ATotalBytes = std::max<std::int64_t>(0, BufferToInt64(head, true, kTotalSizeOffset, 8));
    std::int64_t n = std::max<std::int64_t>(0, BufferToInt64(head, true, kChunkCountOffset, 8));
    // Each entry takes two bytes, so the file length limits the count before memory is reserved
    // for it. A 1024-byte file allows at most (1024 - 24) / 2 = 500 entries.
    n = std::min<std::int64_t>(n, (fileSize - kHeaderBytes) / 2);
    AImage.CompressedFileSize = fileSize;
    AImage.Table.resize(static_cast<std::size_t>(n));
    // The stored lengths, read a window at a time.
    constexpr std::int64_t kWindowEntries = 262144;
    std::vector<std::uint8_t> window;
    // The first chunk follows the table directly. With three entries it starts at 24 + 6 = 30; if
    // it is stored in 100 bytes and the second is raw, the table gets 30, then -130, and the third
    // chunk starts at 130 + 65536 = 65666.
    std::int64_t offset = kHeaderBytes + 2 * n;
    for (std::int64_t j = 0; j < n; ++j) {
        if (j % kWindowEntries == 0) {
            const std::int64_t entries = std::min(kWindowEntries, n - j);
            window.assign(static_cast<std::size_t>(entries * 2), 0);
            PReadAll(f.Fd, window.data(), window.size(), kHeaderBytes + 2 * j);
        }
        const auto stored = static_cast<std::uint16_t>(BufferToInt64(window, true, (j % kWindowEntries) * 2, 2));
        const bool raw = stored == kRawChunk;
        AImage.Table[static_cast<std::size_t>(j)] = raw ? -offset : offset;
        offset += raw ? kChunkBytes : stored;
    }
    // What the file holds: chunks that start inside it, and no more bytes
    // than those chunks make (a header may claim any size).
    std::size_t held = 0;
    while (held < AImage.Table.size() && std::abs(AImage.Table[held]) < fileSize)
        ++held;
    AImage.Table.resize(held);
    ATotalBytes = std::min<std::int64_t>(ATotalBytes, static_cast<std::int64_t>(held) * kChunkBytes);
    AImage.Compressed = true;
    return true;
}

std::string ImageFileName(const std::string& AFileName)
{
    const std::size_t slash = AFileName.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = AFileName.find_last_of('.');
    // A dot before the last slash belongs to a folder, and a dot that starts the name is no
    // extension: "disk.img" gives "disk.dsk", but ".img" gives ".img.dsk".
    if (dot == std::string::npos || dot <= nameStart)
        return AFileName + ".dsk";
    return AFileName.substr(0, dot) + ".dsk";
}

bool IsSourceFile(const std::string& APath, const std::vector<std::string>& ASources)
{
    struct stat target {};
    if (::stat(APath.c_str(), &target) != 0)
        return false;
    for (const std::string& s : ASources) {
        struct stat source {};
        if (!s.empty() && ::stat(s.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
            source.st_ino == target.st_ino)
            return true;
    }
    return false;
}

TImageWriteResult WriteImage(const TSectorReader& AReader, std::int64_t AFirstSector, std::int64_t ASectorsCount,
                std::int64_t ABlockSectors, bool ACompressed, const std::string& AFileName,
                const std::string& ASourcePath, const std::function<bool(double)>& AProgress)
{
    // This overload has no way to ask the user, so it agrees to replacing an existing plain file;
    // the other refusals still apply.
    return WriteImage(AReader, AFirstSector, ASectorsCount, ABlockSectors, ACompressed, AFileName,
                      std::vector<std::string>{ASourcePath}, [] { return true; }, AProgress);
}

TImageWriteResult WriteImage(const TSectorReader& AReader, std::int64_t AFirstSector, std::int64_t ASectorsCount,
                             std::int64_t ABlockSectors, bool ACompressed, const std::string& AFileName,
                             const std::vector<std::string>& ASourcePaths,
                             const std::function<bool()>& AConfirmReplace,
                             const std::function<bool(double)>& AProgress)
{
    TImageWriteResult Result;
    auto Failed = [&Result](const std::string& AWhy) {
        Result.Status = TImageWriteResult::TStatus::isFailed;
        Result.Error = AWhy;
        return Result;
    };
    if (ASectorsCount < 0 || ABlockSectors <= 0)
        return Failed(std::strerror(EINVAL));
    // A compressed image needs blocks of exactly one chunk, 128 sectors, because the loop counter
    // below is also the table index.
    if (ACompressed)
        ABlockSectors = kChunkBytes / kSectorBytes;
    // Never write over a file the source is made of, and never through a
    // link: an existing name must be a plain file that is no source, and it
    // is replaced only when the user agrees.
    struct stat existing {};
    // lstat looks at the name itself, so a symbolic link fails the plain-file test instead of
    // being followed.
    if (::lstat(AFileName.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode))
            return Failed("it exists and is not a plain file");
        if (IsSourceFile(AFileName, ASourcePaths))
            return Failed("it is a file the image is read from");
        if (!AConfirmReplace || !AConfirmReplace())
            return Failed("it exists and was not replaced");
    }
    if (const std::string Refusal = SourceTargetRefusal(AFileName, ASourcePaths); !Refusal.empty())
        return Failed(Refusal);
    // The temporary file beside the target, made exclusively.
    const std::size_t slash = AFileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : AFileName.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? AFileName : AFileName.substr(slash + 1);
    // Being in the target's folder keeps the final rename within one file system, where it
    // replaces the name in one step.
    std::string temporary = (slash == std::string::npos ? std::string() : folder) + "." + name + ".partial-XXXXXX";
    TFd f(::mkostemp(temporary.data(), O_CLOEXEC));
    if (f.Fd < 0)
        return Failed(std::strerror(errno));
    bool Whole = false;
    // Holds references, so it sees Whole as it stands on leaving the function: any return before
    // that is set deletes the temporary file.
    struct TRemove {
        const std::string& Path;
        const bool& Keep;
        ~TRemove()
        {
            if (!Keep)
                ::unlink(Path.c_str());
        }
    } removeUnlessWhole{temporary, Whole};
    auto WriteFailed = [&Failed] { return Failed(std::strerror(errno ? errno : EIO)); };
    const std::int64_t total = ASectorsCount * kSectorBytes;
    std::int64_t end = 0;  // where the next data go
    if (ACompressed) {
        const std::vector<std::uint8_t> header = EncodeHeader(total);
        // Reserves the table with zeros, since a chunk's stored length is known only once it has
        // been compressed.
        const std::vector<std::uint8_t> table(static_cast<std::size_t>(2 * ChunkCount(total)), 0);
        errno = 0;
        if (!PWriteAll(f.Fd, header.data(), header.size(), 0) || !PWriteAll(f.Fd, table.data(), table.size(), kHeaderBytes))
            return WriteFailed();
        end = kHeaderBytes + static_cast<std::int64_t>(table.size());
    }
    const std::int64_t blockBytes = ABlockSectors * kSectorBytes;
    std::vector<std::uint8_t> block;
    std::int64_t i = 0;
    for (std::int64_t done = 0; done < total; done += blockBytes, ++i) {
        const std::int64_t length = std::min(blockBytes, total - done);
        // Cleared for every block, so sectors the reader leaves unfilled become zeros and not data
        // from the block before.
        block.assign(static_cast<std::size_t>(length), 0);
        AReader(AFirstSector + done / kSectorBytes, length / kSectorBytes, block.data(), kSectorBytes);
        const std::uint8_t* data = block.data();
        std::size_t dataLength = block.size();
        std::optional<std::vector<std::uint8_t>> packed;
        // A write that returns 0 sets no errno; clearing it here makes WriteFailed report EIO
        // instead of a stale reason.
        errno = 0;
        if (ACompressed) {
            packed = CompressChunk(block.data(), block.size());
            // A stored length of 0xFFFF would read as the raw marker.
            std::uint16_t entry = kRawChunk;
            // Compression is used only when it saves space and its length cannot be mistaken for
            // the marker. A full chunk packed to 65535 bytes is therefore stored raw.
            if (packed && !packed->empty() && packed->size() < block.size() && packed->size() < kRawChunk) {
                entry = static_cast<std::uint16_t>(packed->size());
                data = packed->data();
                dataLength = packed->size();
            }
            const std::uint8_t le[2] = {static_cast<std::uint8_t>(entry & 0xFF), static_cast<std::uint8_t>(entry >> 8)};
            // Entry i sits at 24 + 2i, so chunk 3 has its length at byte 30.
            if (!PWriteAll(f.Fd, le, 2, kHeaderBytes + 2 * i))
                return WriteFailed();
        }
        if (!PWriteAll(f.Fd, data, dataLength, end))
            return WriteFailed();
        end += static_cast<std::int64_t>(dataLength);
        if (AProgress && !AProgress(static_cast<double>(done + length) / static_cast<double>(total))) {
            Result.Status = TImageWriteResult::TStatus::isStopped;
            return Result;
        }
    }
    errno = 0;
    // mkostemp creates the file with mode 0600, hence the fchmod. Data are flushed before the
    // rename so the final name never refers to unflushed contents, and exchanging Fd for -1 stops
    // TFd from closing it again.
    if (::fchmod(f.Fd, 0644) != 0 || ::fsync(f.Fd) != 0 || ::close(std::exchange(f.Fd, -1)) != 0 ||
        ::rename(temporary.c_str(), AFileName.c_str()) != 0)
        return WriteFailed();
    Whole = true;
    Result.Status = TImageWriteResult::TStatus::isWritten;
    return Result;
}

}  // namespace DskImage
