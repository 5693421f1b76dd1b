// One preview, thumbnail or details job: a copy of what the job needs of
// its file (number, name, kind, a byte source over a copy of its record),
// its abort flag and progress, and the bytes the prefetch read. The job is
// made on the user-interface thread and worked on by one worker thread; the
// abort flag and the progress are the only fields both touch.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "preview/uPreviewByteSource.h"
#include "preview/uPreviewKinds.h"

using TByteDynArray = std::vector<std::uint8_t>;

class TPreviewJob {
public:
    TPreviewJob() = default;
    TPreviewJob(const TPreviewJob&) = delete;
    TPreviewJob& operator=(const TPreviewJob&) = delete;

    // Made on the user-interface thread from the preview link: name, kind,
    // size and a byte source over a copy of the record. Null for a number
    // the link reports as wrong.
    static std::shared_ptr<TPreviewJob> ForFile(std::int32_t AFileIndex, bool AIsRecoveryList);

    std::int32_t FileIndex = -1;
    bool IsRecoveryList = false;
    std::string FileName;
    TPreviewKind Kind = TPreviewKind::pkNone;
    bool IsRAW = false;
    std::int64_t FileSize = 0;
    std::uint64_t Generation = 0;
    std::shared_ptr<TPreviewByteSource> Source;

    // Set by a newer request, a clear or an abort; the worker stops at its
    // next test.
    std::atomic<bool> CanAbort{false};
    // 0 to 1, read by the dispatcher's progress timer.
    std::atomic<double> Progress{0};

    // Filled by Prefill.
    bool Truncated = false;
    std::int64_t DataStartingByte = 0;
    TByteDynArray Data;

    bool Aborted() const { return CanAbort.load(); }
    void ChangeProgress(double ANewProgress) { Progress.store(ANewProgress); }

    // Reads ASize bytes from AStart (ASize 0: the whole file; a size above
    // the file's becomes the file's) into Data in steps of 128 KiB, stopping
    // after the step in which the abort flag was raised. A whole-file read
    // of a file larger than its kind's limit, or a range larger than the
    // limit, reads nothing and sets Truncated. True when Truncated or when
    // something was read.
    bool Prefill(std::int64_t iStart, std::int64_t iSize);
    // The same with an explicit limit (0: none).
    bool Prefill(std::int64_t iStart, std::int64_t iSize, std::int64_t ALimitBytes);

    // Hands the job's abort flag and progress to its byte source.
    void ConnectSource(bool AReportProgress);
};

constexpr std::int64_t PrefetchStepBytes = 0x20000;
