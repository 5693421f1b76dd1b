/*
 * Prepares a preview job from the link's record of a file and loads its bytes. ForFile fills in
 * the facts and picks a byte source, ConnectSource ties that source to the job's abort flag and
 * progress, and Prefill copies a range into Data in steps. ConnectSource is a separate call and
 * must follow the setting of Source, as it does nothing without one.
 */
#include "preview/uPreviewJob.h"

#include <algorithm>

#include "preview/uPreviewLink.h"

std::shared_ptr<TPreviewJob> TPreviewJob::ForFile(std::int32_t AFileIndex, bool AIsRecoveryList)
{
    if (PreviewLink.IsFileWrongNumber(AFileIndex))
        return nullptr;
    auto Job = std::make_shared<TPreviewJob>();
    Job->FileIndex = AFileIndex;
    Job->IsRecoveryList = AIsRecoveryList;
    // The name must be set before Kind, and Kind before IsRAW, as each is derived from the one
    // before.
    Job->FileName = PreviewLink.GetFileName(AFileIndex);
    Job->Kind = GetPreviewKind(Job->FileName);
    Job->IsRAW = Job->Kind == TPreviewKind::pkRaw;
    Job->FileSize = PreviewLink.GetFileSize(AFileIndex);
    Job->Source = TPreviewByteSource::ForFileNumber(AFileIndex);
    if (!Job->Source) {
        // No record copy (a link that answers by number only): read through
        // the link itself.
        Job->Source = std::make_shared<TPreviewByteSource>(
            Job->FileSize, [AFileIndex](std::vector<std::uint8_t>& AResult, std::int64_t AStart,
                                        std::int64_t ASize) {
                // The callback holds only the file number, so job and source do not keep each
                // other alive.
                PreviewLink.GetFileData(AResult, AFileIndex, AStart, ASize);
            });
    }
    return Job;
}

void TPreviewJob::ConnectSource(bool AReportProgress)
{
    if (!Source)
        return;
    // The hooks hold a bare pointer to this job, so the source must not use them after the job is
    // gone.
    Source->OnCanAbort = [this] { return Aborted(); };
    if (AReportProgress)
        Source->OnChangeProgress = [this](double P) { ChangeProgress(P); };
    else
        Source->OnChangeProgress = nullptr;
}

bool TPreviewJob::Prefill(std::int64_t iStart, std::int64_t iSize)
{
    return Prefill(iStart, iSize, PrefetchLimitOfKind(Kind));
}

bool TPreviewJob::Prefill(std::int64_t iStart, std::int64_t iSize, std::int64_t ALimitBytes)
{
    try {
        Truncated = false;
        Data.clear();
        if (!Source)
            return false;
        const std::int64_t FileBytes = Source->Size();
        // Must be noted before iSize is replaced by the file's size, because the limit treats the
        // two cases differently.
        const bool WholeFile = iSize <= 0;
        if (iSize <= 0 || iSize > FileBytes)
            iSize = FileBytes;
        if (iStart < 0)
            iStart = 0;
        DataStartingByte = iStart;
        // A whole-file read is refused for a file above the limit; a range
        // only when the range itself is above it.
        const std::int64_t Measured = WholeFile ? FileBytes : iSize;
        if (ALimitBytes > 0 && Measured > ALimitBytes) {
            // Being over the limit counts as success with empty Data, so callers must look at
            // Truncated. With a limit of 8 MiB a whole 20 MiB file is refused, but 1 MiB of it is
            // read.
            Truncated = true;
            return true;
        }
        std::vector<std::uint8_t> Chunk;
        while (static_cast<std::int64_t>(Data.size()) < iSize) {
            const auto Held = static_cast<std::int64_t>(Data.size());
            const std::int64_t Step = std::min(PrefetchStepBytes, iSize - Held);
            Chunk.resize(static_cast<std::size_t>(Step));
            const std::int64_t Got = Source->ReadAt(iStart + Held, Chunk.data(), Step);
            // An error and the end of the data both stop the loop; bytes already gathered are
            // kept.
            if (Got <= 0)
                break;
            std::int64_t N = Got;
            // With a start above 0, iSize may reach past the file's end, so the surplus is cut
            // off.
            if (iStart + Held + N > FileBytes)
                N = FileBytes - iStart - Held;
            if (N <= 0)
                break;
            Data.insert(Data.end(), Chunk.begin(), Chunk.begin() + N);
            if (iSize > 0)
                ChangeProgress(static_cast<double>(Data.size()) / static_cast<double>(iSize));
            if (Aborted())
                break;
        }
        // An aborted read that got some bytes also returns true; Aborted() tells the difference.
        return Truncated || !Data.empty();
    } catch (...) {
        Data.clear();
        return false;
    }
}
