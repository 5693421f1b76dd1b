/*
 * Serves a file's bytes from a reader function and, separately, puts bytes into a sealed memory
 * file. The factories wrap a record or a byte vector in a reader, and Read and ReadAll both go
 * through ReadAt, which asks the abort test, calls the reader, cuts its answer to the request and
 * reports progress. FLock covers the reader call and FChunk, the buffer reused between reads; the
 * cursor FPosition lies outside it, so sequential reading belongs to one thread at a time.
 */
#include "preview/uPreviewByteSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "preview/uPreviewLink.h"

TPreviewByteSource::TPreviewByteSource(std::int64_t ASizeBytes, TReader AReader)
    : FSize(std::max<std::int64_t>(ASizeBytes, 0)), FReader(std::move(AReader))
{
}

TPreviewByteSource::~TPreviewByteSource() = default;

std::shared_ptr<TPreviewByteSource> TPreviewByteSource::ForRecord(const TFile& ARecord)
{
    // The lambda holds shared pointers, so record and context live as long as the reader.
    auto Record = std::make_shared<const TFile>(ARecord);
    auto Context = std::make_shared<TFileReadContext>();
    // The reads run on a preview thread while the window may change the
    // drive list: they get their own copy of what they need of it.
    DetachFileRead(*Context, ARecord);
    auto Source = std::make_shared<TPreviewByteSource>(
        ARecord.FileInfo.aSize,
        [Record, Context](std::vector<std::uint8_t>& AResult, std::int64_t AStart, std::int64_t ASize) {
            ReadFileData(AResult, *Record, -1, AStart, ASize, *Context);
        });
    Source->FContext = Context;
    return Source;
}

std::shared_ptr<TPreviewByteSource> TPreviewByteSource::ForFileNumber(std::int32_t FileNumber)
{
    if (PreviewLink.IsFileWrongNumber(FileNumber))
        return nullptr;
    TFile Record;
    if (!PreviewLink.GetFileRecord(FileNumber, Record))
        return nullptr;
    return ForRecord(Record);
}

std::shared_ptr<TPreviewByteSource> TPreviewByteSource::ForBytes(std::vector<std::uint8_t> ABytes)
{
    auto Bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(ABytes));
    return std::make_shared<TPreviewByteSource>(
        static_cast<std::int64_t>(Bytes->size()),
        [Bytes](std::vector<std::uint8_t>& AResult, std::int64_t AStart, std::int64_t ASize) {
            AResult.clear();
            const auto Total = static_cast<std::int64_t>(Bytes->size());
            if (AStart < 0 || AStart >= Total || ASize <= 0)
                return;
            const std::int64_t N = std::min(ASize, Total - AStart);
            AResult.assign(Bytes->begin() + AStart, Bytes->begin() + AStart + N);
        });
}

bool TPreviewByteSource::Aborted() const
{
    if (!OnCanAbort)
        return false;
    try {
        return OnCanAbort();
    } catch (...) {
        return true;
    }
}

void TPreviewByteSource::ReportProgress(std::int64_t AEndBytes)
{
    if (!OnChangeProgress || FSize <= 0)
        return;
    const double P = std::min(1.0, static_cast<double>(AEndBytes) / static_cast<double>(FSize));
    // Going back to an earlier position reports nothing; an equal fraction is reported again.
    if (P < FLastProgress)
        return;
    FLastProgress = P;
    try {
        OnChangeProgress(P);
    } catch (...) {
    }
}

std::int64_t TPreviewByteSource::ReadAt(std::int64_t APosition, void* ABuffer, std::int64_t ACount)
{
    if (Aborted())
        return -1;
    if (ACount <= 0 || APosition < 0 || APosition >= FSize || !ABuffer)
        return 0;
    const std::int64_t Wanted = std::min(ACount, FSize - APosition);
    std::lock_guard<std::mutex> Guard(FLock);
    FChunk.clear();
    try {
        if (FReader)
            FReader(FChunk, APosition, Wanted);
    } catch (...) {
        // A failed read looks like an empty one to the caller.
        FChunk.clear();
    }
    const std::int64_t N = std::min<std::int64_t>(Wanted, static_cast<std::int64_t>(FChunk.size()));
    if (N > 0)
        std::memcpy(ABuffer, FChunk.data(), static_cast<std::size_t>(N));
    // Runs with FLock held, so the progress callback must not read from this source.
    ReportProgress(APosition + N);
    return N;
}

std::int64_t TPreviewByteSource::Read(void* ABuffer, std::int64_t ACount)
{
    const std::int64_t N = ReadAt(FPosition, ABuffer, ACount);
    if (N > 0)
        FPosition += N;
    return N;
}

bool TPreviewByteSource::Seek(std::int64_t AOffset, int AWhence)
{
    std::int64_t Base = 0;
    switch (AWhence) {
    case SEEK_SET: Base = 0; break;
    case SEEK_CUR: Base = FPosition; break;
    case SEEK_END: Base = FSize; break;
    default: return false;
    }
    // Base is not negative, so only a positive offset can overflow. A position past the end is
    // accepted; reads there give no bytes.
    if ((AOffset > 0 && Base > INT64_MAX - AOffset) || Base + AOffset < 0)
        return false;
    FPosition = Base + AOffset;
    return true;
}

bool TPreviewByteSource::ReadAll(std::vector<std::uint8_t>& AResult, std::int64_t ALimitBytes)
{
    AResult.clear();
    // A limit of 0 or less means no limit.
    if (ALimitBytes > 0 && FSize > ALimitBytes)
        return false;
    try {
        AResult.resize(static_cast<std::size_t>(FSize));
    } catch (...) {
        AResult.clear();
        return false;
    }
    std::int64_t Done = 0;
    while (Done < FSize) {
        // Blocks of 0x20000 (131072) bytes let the abort test run between them.
        const std::int64_t N = ReadAt(Done, AResult.data() + Done, std::min<std::int64_t>(FSize - Done, 0x20000));
        if (N < 0) {
            AResult.clear();
            return false;
        }
        // A reader that stops early still gives True, with AResult cut to the bytes that came.
        if (N == 0)
            break;
        Done += N;
    }
    AResult.resize(static_cast<std::size_t>(Done));
    return true;
}

TSealedMemFile::~TSealedMemFile()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

bool TSealedMemFile::Create(const std::uint8_t* AData, std::size_t ASizeBytes)
{
    if (FHandle >= 0)
        return false;
    // Without MFD_ALLOW_SEALING the kernel would refuse the seals added below.
    const int Fd = ::memfd_create("velmora-preview", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (Fd < 0)
        return false;
    std::size_t Done = 0;
    while (Done < ASizeBytes) {
        const ssize_t N = ::write(Fd, AData + Done, ASizeBytes - Done);
        if (N <= 0) {
            ::close(Fd);
            return false;
        }
        Done += static_cast<std::size_t>(N);
    }
    // The seals must follow the last write, as F_SEAL_WRITE blocks any more; F_SEAL_SEAL then
    // fixes the set itself. The writes left the offset at the end, so it goes back to 0 for
    // readers of Handle().
    if (::fcntl(Fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        ::lseek(Fd, 0, SEEK_SET) != 0) {
        ::close(Fd);
        return false;
    }
    // Set only on full success, so a failed Create can be tried again. The path works only while
    // this object holds the descriptor open.
    FHandle = Fd;
    FPath = "/proc/self/fd/" + std::to_string(Fd);
    return true;
}
