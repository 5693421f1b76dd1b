#include "e_uSectors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "e_uBuffer.h"
#include "e_uDiskImage.h"
#include "e_uLZNT1.h"
#include "raid/e_uRaid.h"

TSectorAccessDriveList SectorAccessDriveList;

namespace {

// The detached read of this thread (TDetachedSectorScope).
thread_local bool DetachedActive = false;
thread_local const TDetachedSectorView* DetachedView = nullptr;

// Compressed images (".dsk", layout in e_uDiskImage.h): every chunk holds
// 65536 bytes of the image, the last one the remainder.
constexpr std::int64_t kImageChunkBytes = DskImage::kChunkBytes;

// An open file; closed when the last reader holding it lets go, so a read on
// one thread survives another thread switching the cache to another drive.
struct TFileHandle {
    int Fd = -1;
    std::uint64_t Generation = 0;  // tells reopened files apart in the chunk cache
    ~TFileHandle()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
};
using THandle = std::shared_ptr<const TFileHandle>;

struct TReadSectorInfo {
    std::string LastDrive;  // the drive string hFile belongs to; empty: none
    THandle hFile;          // null: none (also after a failed open)
};

std::mutex SectorMutex;  // guards both caches and the generation counter
TReadSectorInfo ReadCache;
TReadSectorInfo WriteCache;
std::uint64_t NextGeneration = 1;

THandle OpenPath(const std::string& Path, bool ForWriting, std::uint64_t Generation)
{
    if (Path.empty())
        return nullptr;
    int fd = -1;
    if (ForWriting) {
        fd = ::open(Path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))) {
            ::close(fd);
            fd = -1;
        }
    } else {
        std::string reason;
        fd = OpenSourceFile(Path, true, reason);
    }
    if (fd < 0)
        return nullptr;
    auto handle = std::make_shared<TFileHandle>();
    handle->Fd = fd;
    handle->Generation = Generation;
    return handle;
}

// The cached handle for Drive, opened when the cache names another drive.
// The drive string is kept even when the open fails, so a failing drive is
// tried again only after another drive was read or the handle was closed.
THandle CachedHandle(TReadSectorInfo& Cache, const std::string& Drive, bool ForWriting)
{
    std::lock_guard lock(SectorMutex);
    if (Cache.LastDrive != Drive || (Cache.LastDrive.empty() && !Cache.hFile)) {
        Cache.hFile.reset();
        Cache.LastDrive = Drive;
        Cache.hFile = OpenPath(Drive, ForWriting, NextGeneration++);
    }
    return Cache.hFile;
}

void CloseCache(TReadSectorInfo& Cache)
{
    std::lock_guard lock(SectorMutex);
    Cache.hFile.reset();
    Cache.LastDrive.clear();
}

// Byte offset and length of Count sectors at Start; false when a value is
// negative or the length does not fit the 32-bit result.
bool ByteRange(std::int64_t Start, std::int64_t Count, std::int32_t BytesPerSector,
               std::int64_t& Offset, std::int64_t& Length)
{
    if (Start < 0 || Count <= 0 || BytesPerSector <= 0)
        return false;
    if (__builtin_mul_overflow(Start, std::int64_t{BytesPerSector}, &Offset) ||
        __builtin_mul_overflow(Count, std::int64_t{BytesPerSector}, &Length) ||
        Length > std::int64_t{std::numeric_limits<std::uint32_t>::max()} ||
        Offset > std::numeric_limits<std::int64_t>::max() - Length)
        return false;
    return true;
}

// Reads up to Length bytes at Offset; the bytes read (a short count at the
// end of the file or before an unreadable spot), -1 when nothing could be
// read because of an error.
std::int64_t PreadFully(int Fd, void* Buffer, std::int64_t Length, std::int64_t Offset)
{
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Length) {
        const ssize_t r = ::pread(Fd, out + done, static_cast<std::size_t>(Length - done), Offset + done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return done > 0 ? done : -1;
        }
        if (r == 0)
            break;
        done += r;
    }
    return done;
}

// ---------------------------------------------------------------------------
// Compressed images

// The last decompressed chunk, so that readers going sector by sector
// through one chunk unpack it once.
struct TChunkCache {
    std::uint64_t Generation = 0;
    std::int64_t FileOffset = -1;
    std::int64_t StoredBytes = -1;
    std::vector<std::uint8_t> Data;
};
std::mutex ChunkCacheMutex;
TChunkCache ChunkCache;

std::optional<std::int64_t> AbsoluteOffset(std::int64_t Value)
{
    if (Value == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return Value < 0 ? -Value : Value;
}

// The image bytes of chunk Index, or nothing when the chunk cannot be read
// or unpacked.
std::optional<std::vector<std::uint8_t>> ReadImageChunk(const TFileHandle& File, const TDiskImage& Image,
                                                        std::size_t Index)
{
    const auto offset = AbsoluteOffset(Image.Table[Index]);
    if (!offset)
        return std::nullopt;
    std::int64_t next = Image.CompressedFileSize;
    if (Index + 1 < Image.Table.size()) {
        const auto n = AbsoluteOffset(Image.Table[Index + 1]);
        if (!n)
            return std::nullopt;
        next = *n;
    }
    const std::int64_t stored = std::min(next - *offset, kImageChunkBytes);
    if (stored <= 0)
        return std::nullopt;
    const bool compressed = Image.Table[Index] > 0;
    if (compressed) {
        std::lock_guard lock(ChunkCacheMutex);
        if (ChunkCache.Generation == File.Generation && ChunkCache.FileOffset == *offset &&
            ChunkCache.StoredBytes == stored)
            return ChunkCache.Data;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(stored));
    const std::int64_t got = PreadFully(File.Fd, bytes.data(), stored, *offset);
    if (got <= 0)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    if (!compressed)
        return bytes;
    auto unpacked = DecompressChunk(bytes, static_cast<std::size_t>(kImageChunkBytes));
    if (unpacked) {
        std::lock_guard lock(ChunkCacheMutex);
        ChunkCache = {File.Generation, *offset, stored, *unpacked};
    }
    return unpacked;
}

// Bytes the last chunk holds: the image's total size from the header, when
// plausible; a whole chunk otherwise.
std::int64_t LastChunkBytes(const TFileHandle& File, const TDiskImage& Image)
{
    std::uint8_t header[16] = {};
    const std::int64_t chunks = static_cast<std::int64_t>(Image.Table.size());
    if (PreadFully(File.Fd, header, sizeof header, 0) == sizeof header &&
        DskImage::HasSignature(header, sizeof header)) {
        const std::int64_t total = BufferToInt64(header, sizeof header, true, DskImage::kTotalSizeOffset, 8);
        const std::int64_t before = (chunks - 1) * kImageChunkBytes;
        if (total > before && total - before <= kImageChunkBytes)
            return total - before;
    }
    return kImageChunkBytes;
}

// Reads through the chunk table. Every chunk stays at its place in the
// image: one that cannot be read or unpacked gives zeros (a whole chunk, or
// up to the image's end for the last), and those count as read.
std::uint32_t ReadCompressedImage(const TFileHandle& File, const TDiskImage& Image, std::int64_t Offset,
                                  std::int64_t Length, std::uint8_t* Buffer)
{
    const std::int64_t end = Offset + Length;
    const auto chunks = static_cast<std::int64_t>(Image.Table.size());
    const std::int64_t first = Offset / kImageChunkBytes;
    const std::int64_t last = std::min((end - 1) / kImageChunkBytes, chunks - 1);
    std::int64_t copied = 0;
    for (std::int64_t i = first; i <= last; ++i) {
        const std::int64_t chunkStart = i * kImageChunkBytes;
        const bool isLast = i == chunks - 1;
        auto data = ReadImageChunk(File, Image, static_cast<std::size_t>(i));
        std::int64_t chunkBytes;
        if (!data) {
            chunkBytes = isLast ? LastChunkBytes(File, Image) : kImageChunkBytes;
            data.emplace(static_cast<std::size_t>(chunkBytes), 0);
        } else if (!isLast) {
            data->resize(static_cast<std::size_t>(kImageChunkBytes), 0);  // a short chunk keeps its place
        }
        chunkBytes = static_cast<std::int64_t>(data->size());
        const std::int64_t from = std::max(Offset, chunkStart);
        const std::int64_t to = std::min(end, chunkStart + chunkBytes);
        if (to <= from)
            break;
        std::memcpy(Buffer + (from - Offset), data->data() + (from - chunkStart), static_cast<std::size_t>(to - from));
        copied = to - Offset;
        if (to < std::min(end, chunkStart + kImageChunkBytes))
            break;  // the image ends inside this chunk
    }
    return static_cast<std::uint32_t>(copied);
}

// The chunk table that applies to a read of Drive: Entry's own when it is
// an entry of that drive string with a compressed image, otherwise that of
// the mounted compressed image of the drive string; nullptr for plain reads.
const TDiskImage* ImageFacts(const TDriveInfo* Entry, const std::string& Drive)
{
    if (Entry != nullptr && Entry->Drive == Drive && Entry->DiskImage.Compressed)
        return &Entry->DiskImage;
    if (DetachedActive) {
        if (DetachedView == nullptr || DetachedView->Drive != Drive || !DetachedView->Image)
            return nullptr;
        return DetachedView->Image->Compressed ? DetachedView->Image.get() : nullptr;
    }
    if (!SectorAccessDriveList.GetDiskImage)
        return nullptr;
    const TDiskImage* image = SectorAccessDriveList.GetDiskImage(Drive);
    return image != nullptr && image->Compressed ? image : nullptr;
}

// The drive-list entry DriveNumber names (-1: the current one), or nullptr.
const TDriveInfo* DriveListEntry(std::int32_t DriveNumber)
{
    if (DetachedActive || !SectorAccessDriveList.GetDrive)
        return nullptr;
    return SectorAccessDriveList.GetDrive(DriveNumber);
}

// The device read once the drive string names a file: a compressed image is
// read through Image's chunk table when given, anything else as plain bytes.
std::uint32_t ReadFileSectors(const std::string& Drive, void* Buffer, std::int32_t BytesPerSector,
                              std::int64_t Start, std::int64_t Count, const TDiskImage* Image)
{
    std::int64_t offset = 0, length = 0;
    if (Buffer == nullptr || !ByteRange(Start, Count, BytesPerSector, offset, length))
        return 0;
    const THandle handle = CachedHandle(ReadCache, Drive, false);
    if (!handle)
        return 0;
    auto* out = static_cast<std::uint8_t*>(Buffer);
    if (Image != nullptr && Image->Compressed)
        return ReadCompressedImage(*handle, *Image, offset, length, out);
    const std::int64_t got = PreadFully(handle->Fd, out, length, offset);
    return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

// Reads an image that the drive list maps onto extent files, piece by
// piece (one run of grains at a time). Unallocated grains read as zeros and
// count as read. False when Drive is not such an image.
bool ReadMappedSectors(const std::string& Drive, std::uint8_t* Buffer, std::int32_t BytesPerSector,
                       std::int64_t Start, std::int64_t Count, std::uint32_t& Result)
{
    Result = 0;
    const TVMwareInfo* detachedMap = nullptr;
    if (DetachedActive) {
        if (DetachedView == nullptr || DetachedView->Drive != Drive || !DetachedView->VMware)
            return false;
        detachedMap = DetachedView->VMware.get();
    } else if (!SectorAccessDriveList.MapVMWareSector) {
        return false;
    }
    std::int64_t done = 0;
    while (done < Count) {
        std::int64_t pieceCount = Count - done;
        std::string extent;
        std::int64_t extentSector = 0;
        bool allocated = true;
        const bool mapped =
            detachedMap != nullptr
                ? VMware::MapSectorInUnits(*detachedMap, Start + done, pieceCount, BytesPerSector, extent,
                                           extentSector, allocated)
                : SectorAccessDriveList.MapVMWareSector(Drive, Start + done, pieceCount, BytesPerSector, extent,
                                                        extentSector, allocated);
        if (!mapped)
            return done > 0;  // not (or no longer) a mapped image
        pieceCount = std::clamp<std::int64_t>(pieceCount, 1, Count - done);
        std::uint8_t* piece = Buffer + done * BytesPerSector;
        const std::int64_t pieceBytes = pieceCount * BytesPerSector;
        std::uint32_t got;
        if (!allocated) {
            std::memset(piece, 0, static_cast<std::size_t>(pieceBytes));
            got = static_cast<std::uint32_t>(pieceBytes);
        } else {
            got = ReadFileSectors(extent, piece, BytesPerSector, extentSector, pieceCount, nullptr);
        }
        Result += got;
        if (got < pieceBytes)
            break;
        done += pieceCount;
    }
    return true;
}

} // namespace

int OpenSourceFile(const std::string& APath, bool AAllowBlockDevice, std::string& AReason)
{
    AReason.clear();
    // O_NONBLOCK keeps a FIFO from hanging the open; it changes nothing for
    // files and block devices, and is cleared once the kind is known.
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        AReason = std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        AReason = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!(S_ISREG(st.st_mode) || (AAllowBlockDevice && S_ISBLK(st.st_mode)))) {
        AReason = S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file";
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::uint32_t ReadDriveSectors(const std::string& Drive, void* Buffer, std::int32_t BytesPerSector,
                               std::int64_t Start, std::int64_t Count, std::int32_t DriveNumber)
{
    try {
        std::int64_t offset = 0, length = 0;
        if (Buffer == nullptr || !ByteRange(Start, Count, BytesPerSector, offset, length))
            return 0;
        std::uint32_t mapped = 0;
        if (ReadMappedSectors(Drive, static_cast<std::uint8_t*>(Buffer), BytesPerSector, Start, Count, mapped))
            return mapped;
        return ReadFileSectors(Drive, Buffer, BytesPerSector, Start, Count,
                               ImageFacts(DriveListEntry(DriveNumber), Drive));
    } catch (...) {
        return 0;
    }
}

std::uint32_t ReadSectors(const TDriveInfo* DriveInfo, std::int64_t Start, std::int64_t Count,
                          void* Buffer, std::int32_t BytesPerSector)
{
    try {
        if (DriveInfo == nullptr || Buffer == nullptr || Count <= 0)
            return 0;
        if (DriveInfo->DriveTypes.Has(TDriveType::dtRaid)) {
            if (Raid == nullptr || BytesPerSector <= 0)
                return 0;
            return Raid->ReadSectors(DriveInfo, Start, Count, Buffer, static_cast<std::uint32_t>(BytesPerSector));
        }
        // The entry's own image facts apply, whichever entry the drive list
        // has as current.
        std::int64_t offset = 0, length = 0;
        if (!ByteRange(Start, Count, BytesPerSector, offset, length))
            return 0;
        std::uint32_t mapped = 0;
        if (ReadMappedSectors(DriveInfo->Drive, static_cast<std::uint8_t*>(Buffer), BytesPerSector, Start, Count,
                              mapped))
            return mapped;
        return ReadFileSectors(DriveInfo->Drive, Buffer, BytesPerSector, Start, Count,
                               ImageFacts(DriveInfo, DriveInfo->Drive));
    } catch (...) {
        return 0;
    }
}

std::shared_ptr<const TDetachedSectorView> TakeDetachedSectorView(const std::string& ADrive)
{
    try {
        if (SectorAccessDriveList.TakeView)
            if (auto view = SectorAccessDriveList.TakeView(ADrive))
                return view;
        auto view = std::make_shared<TDetachedSectorView>();
        view->Drive = ADrive;
        return view;
    } catch (...) {
        return nullptr;
    }
}

TDetachedSectorScope::TDetachedSectorScope(const TDetachedSectorView* AView)
    : FPrevious(DetachedView), FPreviousActive(DetachedActive)
{
    DetachedView = AView;
    DetachedActive = true;
}

TDetachedSectorScope::~TDetachedSectorScope()
{
    DetachedView = FPrevious;
    DetachedActive = FPreviousActive;
}

bool InDetachedSectorScope()
{
    return DetachedActive;
}

bool PrepareDetachedReads(TDriveInfo& ADrive)
{
    try {
        if (ADrive.DriveTypes.Has(TDriveType::dtRaid))
            return false;
        if (SectorAccessDriveList.MapVMWareSector) {
            std::int64_t count = 1, extentSector = 0;
            std::string extent;
            bool allocated = false;
            if (SectorAccessDriveList.MapVMWareSector(ADrive.Drive, 0, count, 512, extent, extentSector, allocated))
                return false;
        }
        if (const TDiskImage* image = ImageFacts(&ADrive, ADrive.Drive); image && image != &ADrive.DiskImage)
            ADrive.DiskImage = *image;
        return true;
    } catch (...) {
        return false;
    }
}

std::uint32_t ReadDetachedSectors(const TDriveInfo& ADrive, std::int64_t Start, std::int64_t Count, void* Buffer,
                                  std::int32_t BytesPerSector)
{
    try {
        if (Buffer == nullptr || Count <= 0)
            return 0;
        return ReadFileSectors(ADrive.Drive, Buffer, BytesPerSector, Start, Count,
                               ADrive.DiskImage.Compressed ? &ADrive.DiskImage : nullptr);
    } catch (...) {
        return 0;
    }
}

std::uint32_t WriteDriveSectors(const std::string& Drive, const void* Buffer, std::int32_t BytesPerSector,
                                std::int64_t Start, std::int64_t Count)
{
    try {
        std::int64_t offset = 0, length = 0;
        if (Buffer == nullptr || !ByteRange(Start, Count, BytesPerSector, offset, length))
            return 0;
        const THandle handle = CachedHandle(WriteCache, Drive, true);
        if (!handle)
            return 0;
        const auto* in = static_cast<const std::uint8_t*>(Buffer);
        std::int64_t done = 0;
        while (done < length) {
            const ssize_t r = ::pwrite(handle->Fd, in + done, static_cast<std::size_t>(length - done), offset + done);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            done += r;
        }
        return static_cast<std::uint32_t>(done);
    } catch (...) {
        return 0;
    }
}

void CloseDriveHandle()
{
    try {
        CloseCache(ReadCache);
    } catch (...) {
    }
}

void CloseDriveWriteHandle()
{
    try {
        CloseCache(WriteCache);
    } catch (...) {
    }
}

void CloseSectorHandles()
{
    CloseDriveHandle();
    CloseDriveWriteHandle();
}

bool IsDeviceDeniedForRights(const std::string& ADrive)
{
    try {
        struct stat st {};
        if (ADrive.empty() || ::stat(ADrive.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            return false;
        const int fd = ::open(ADrive.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
            return false;
        }
        return errno == EACCES || errno == EPERM;
    } catch (...) {
        return false;
    }
}
