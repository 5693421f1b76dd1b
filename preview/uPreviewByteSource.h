// A found file's bytes for a decoder, without a file on disk: positioned
// reads over a reader function (a found file's record read through
// ReadFileData, or bytes in memory), with the file's size, an abort test
// asked before every read and progress that never goes down. Adapters for
// the libraries that read through callbacks sit on top of it (a QIODevice
// in preview/ui/, LibRaw's data stream in uPreviewLibRaw.h); a library that
// only opens a path gets a sealed memory file (TSealedMemFile).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/e_uFileInfo.h"

struct TFileReadContext;

class TPreviewByteSource {
public:
    // Fills AResult with up to ASize bytes from AStart; shorter or empty at
    // the end or on a failure.
    using TReader =
        std::function<void(std::vector<std::uint8_t>& AResult, std::int64_t AStart, std::int64_t ASize)>;

    TPreviewByteSource(std::int64_t ASizeBytes, TReader AReader);
    ~TPreviewByteSource();
    TPreviewByteSource(const TPreviewByteSource&) = delete;
    TPreviewByteSource& operator=(const TPreviewByteSource&) = delete;

    // Over a copy of a found file's record: reads through ReadFileData with a
    // read context of its own, so several sources may read at once. The
    // context is detached from the drive list (DetachFileRead), so make the
    // source on the drive list's thread; it may then read on any thread.
    static std::shared_ptr<TPreviewByteSource> ForRecord(const TFile& ARecord);
    // Over the file model's record of FileNumber, copied now (nullptr for a
    // number the preview link reports as wrong).
    static std::shared_ptr<TPreviewByteSource> ForFileNumber(std::int32_t FileNumber);
    // Over bytes in memory.
    static std::shared_ptr<TPreviewByteSource> ForBytes(std::vector<std::uint8_t> ABytes);

    std::int64_t Size() const { return FSize; }

    // True: every following read fails. Asked before each read.
    std::function<bool()> OnCanAbort;
    // The fraction read so far (end of the last read / size), reported
    // only when it did not go down.
    std::function<void(double NewProgress)> OnChangeProgress;

    // Copies up to ACount bytes from APosition into ABuffer: the count
    // copied (0 at or past the end, or for a negative position), -1 when
    // the abort test answered True. A reader that delivers more than asked
    // is cut to the count and the size.
    std::int64_t ReadAt(std::int64_t APosition, void* ABuffer, std::int64_t ACount);

    // A sequential cursor for callback interfaces (read, seek, tell).
    // Whence as stdio: SEEK_SET, SEEK_CUR, SEEK_END (from Size()). A seek
    // to a negative position fails and keeps the position.
    std::int64_t Read(void* ABuffer, std::int64_t ACount);
    bool Seek(std::int64_t AOffset, int AWhence);
    std::int64_t Tell() const { return FPosition; }

    // All bytes (for decoders that want them whole); empty on abort.
    bool ReadAll(std::vector<std::uint8_t>& AResult, std::int64_t ALimitBytes);

    bool Aborted() const;

private:
    void ReportProgress(std::int64_t AEndBytes);

    std::int64_t FSize = 0;
    TReader FReader;
    std::mutex FLock;
    std::int64_t FPosition = 0;
    double FLastProgress = 0;
    std::vector<std::uint8_t> FChunk;
    std::shared_ptr<TFileReadContext> FContext;
};

// Bytes in an anonymous memory file, sealed against every change, for a
// library that can only open a path: Path() is /proc/self/fd/N. Nothing
// is written to any disk.
class TSealedMemFile {
public:
    TSealedMemFile() = default;
    ~TSealedMemFile();
    TSealedMemFile(const TSealedMemFile&) = delete;
    TSealedMemFile& operator=(const TSealedMemFile&) = delete;

    // False when the memory file cannot be made.
    bool Create(const std::uint8_t* AData, std::size_t ASizeBytes);
    const std::string& Path() const { return FPath; }
    int Handle() const { return FHandle; }

private:
    int FHandle = -1;
    std::string FPath;
};
