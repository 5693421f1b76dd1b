// Saving a found file: its data through ReadFileData, its times, the
// copies per candidate first cluster of a deleted FAT32 file, and its
// named streams.
#include <algorithm>
#include <climits>

#include "e_uAnalyse.h"
#include "e_uAnalyserTable.h"
#include "e_uDrives.h"
#include "e_uHooks.h"
#include "e_uPaths.h"
#include "e_uSaveFile.h"

namespace {

// How many copies of AFile to write: one per candidate first cluster when
// its analyser's save step asks for all of them, else one.
std::size_t CopiesToSave(TFile& AFile)
{
    TDriveInfo* drive = DriveOfFile(AFile);
    if (!drive || AFile.FileInfo.aDeepAnalyse)
        return 1;
    const TAnalyserRow& row = AnalyserRowOf(drive->FileSystem);
    if (!row.SaveCopies)
        return 1;
    const std::size_t copies = row.SaveCopies(drive, AFile);
    return copies >= 1 && copies <= AFile.FileInfo.FirstClusters.size() ? copies : 1;
}

// A save path whose components are cut to what one name may hold; the
// folders stay the same folders.
TSavePath ShortenedPath(const TSavePath& APath)
{
    TSavePath path = APath;
    for (std::string& component : path)
        component = ShortenFileName(component);
    return path;
}

}  // namespace

std::int64_t PaddedSizeBound(const TFile& AFile, std::int64_t ASize)
{
    const TDriveInfo* drive = DriveOfFile(AFile);
    if (!drive || drive->SectorsCount <= 0 || ASize <= 0)
        return std::max<std::int64_t>(ASize, 0);
    const std::int64_t unit = SectorBytesOf(*drive);
    const std::int64_t volume = drive->SectorsCount > INT64_MAX / unit ? INT64_MAX : drive->SectorsCount * unit;
    return std::min(ASize, volume);
}

TSaveResult SaveFileToDisk(TFile& AFile, const TSaveTarget& ATarget, const TSavePath& APath,
                           std::int32_t ADSNumber, std::int64_t ASize, TSaveClash AClash,
                           const std::function<void(double)>& AStreamProgress)
{
    TSaveResult result;
    result.Path = APath;
    const std::int64_t savedFirstCluster = AFile.FileInfo.FirstCluster;
    try {
        const std::int64_t size = ASize == -1 ? AFile.FileInfo.aSize : std::max<std::int64_t>(ASize, 0);
        const std::size_t copies = ADSNumber == -1 ? CopiesToSave(AFile) : 1;
        if (copies > 1)
            ReportAddRecoveryProgress(size * static_cast<std::int64_t>(copies - 1));
        const TSavePath basePath = ShortenedPath(APath);
        for (std::size_t k = 0; k < copies; ++k) {
            TSavePath path = basePath;
            if (k >= 1) {
                path.back() = NumberedFileName(basePath.back(), static_cast<int>(k + 1));
                AFile.FileInfo.FirstCluster = AFile.FileInfo.FirstClusters[k];
            }
            // This copy's own read state, kept from one piece to the next.
            TFileReadContext context;
            const TSaveReadData read = [&](std::vector<std::uint8_t>& AResult, std::int64_t APos,
                                           std::int64_t ACount) {
                ReadFileData(AResult, AFile, ADSNumber, APos, ACount, context);
            };
            const TSaveProgress progress = [&](std::int64_t AWritten, std::int64_t APos) {
                if (ADSNumber == -1) {
                    ReportSetRecoveryProgress(AWritten);
                } else if (AStreamProgress && size > 0) {
                    AStreamProgress((double(k) * double(size) + double(APos)) /
                                    (double(size) * double(copies)));
                }
                ProcessMessages();
                return Recovering;
            };
            const TSaveResult copy = SaveDataToFile(ATarget, path, size, read,
                                                    ADSNumber == -1 ? &AFile.FileInfo.TimeStamp : nullptr,
                                                    AClash, progress);
            // The result is the first copy that did not save whole, else the last.
            if (k == 0 || result.Saved())
                result = copy;
            // A stop or a create or write failure ends the routine; a copy
            // that read short (or whose name was kept) ends only itself.
            const bool goOn = copy.Status == TSaveStatus::ssSaved || copy.Status == TSaveStatus::ssShortRead ||
                              copy.Status == TSaveStatus::ssExists;
            if (!goOn || size == 0)
                break;
        }
    } catch (...) {
        result.Status = TSaveStatus::ssWriteFailed;
    }
    AFile.FileInfo.FirstCluster = savedFirstCluster;
    return result;
}

std::vector<TSaveResult> SaveFileStreams(TFile& AFile, const TSaveTarget& ATarget,
                                         const TSavePath& APath, TSaveClash AClash)
{
    std::vector<TSaveResult> results;
    try {
        for (const TNamedStream& stream : GetNamedStreams(AFile)) {
            if (stream.IsSystem || stream.Name.empty())
                continue;
            TFileReadContext context;
            const TSaveReadData read = [&](std::vector<std::uint8_t>& AResult, std::int64_t APos,
                                           std::int64_t ACount) {
                ReadFileData(AResult, AFile, stream.Number, APos, ACount, context);
            };
            results.push_back(SaveStreamData(ATarget, ShortenedPath(APath), stream.Name, stream.Size,
                                             read, AClash,
                                             [](std::int64_t, std::int64_t) {
                                                 ProcessMessages();
                                                 return Recovering;
                                             }));
        }
    } catch (...) {
    }
    return results;
}
