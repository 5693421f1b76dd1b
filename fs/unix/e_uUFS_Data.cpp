// A found UFS file's data, fragments and size on disk, from its inode's
// fragment runs (holes read as zeros and have no sectors).
#include <algorithm>

#include "core/e_uAnalyserTable.h"
#include "core/e_uHooks.h"
#include "e_uUFS.h"
#include "e_uUFS_Internal.h"

using namespace UFSLayout;

namespace {

// The runs one reader keeps between its reads of one file.
struct TReadState {
    std::int64_t FirstSector = -1;
    std::string Drive;
    // Inode starts at -1 and LoadRuns refuses numbers below 1, so a fresh state matches no file.
    std::int64_t Inode = -1;
    std::int64_t Size = 0;
    TUFS::TDataBlocks Runs;
};

// The inode number travels in FirstCluster. A matching state answers with copies of its runs and
// size; otherwise the inode is read and, on success, replaces the state. A failed read leaves the
// state on the earlier file, whose key still fits its runs. ASize is the inode's own size, not the
// one recorded in AFile.
bool LoadRuns(const TDriveInfo* d, const TFile& AFile, TUFS::TDataBlocks& ARuns, std::int64_t& ASize,
              TFileReadContext* AContext)
{
    ARuns.clear();
    ASize = 0;
    const std::int64_t inode = AFile.FileInfo.FirstCluster;
    if (!d || inode <= 0 || inode > 0xFFFFFFFFLL) return false;
    TReadState* state = AContext ? &AContext->Get<TReadState>() : nullptr;
    // Inode numbers repeat from volume to volume, so the drive and its first sector belong to the
    // key.
    if (state && state->Inode == inode && state->FirstSector == d->FirstSector && state->Drive == d->Drive) {
        ARuns = state->Runs;
        ASize = state->Size;
        return true;
    }
    TUFS::TAnalyzedInode node;
    // The null walk keeps a file read from marking fragments or touching a walk's inode window.
    // AReadBlocks must be true here, because a scan read of a regular file would otherwise return
    // no runs.
    if (!TUFS::ReadInode(d, nullptr, true, node, true, inode)) return false;
    ASize = node.Size;
    if (state) {
        state->FirstSector = d->FirstSector;
        state->Drive = d->Drive;
        state->Inode = inode;
        state->Size = node.Size;
        // This copy has to come before the move below, which takes the runs out of node.
        state->Runs = node.DataBlocks;
    }
    ARuns = std::move(node.DataBlocks);
    return true;
}

}  // namespace

bool TUFS::LoadDataBlocks(const TDriveInfo* d, const TFile& AFile, TDataBlocks& ARuns, TFileReadContext* AContext)
{
    std::int64_t size = 0;
    try {
        return LoadRuns(d, AFile, ARuns, size, AContext);
    } catch (...) {
        return false;
    }
}

// The read position is always AStart plus the bytes gathered so far. The result is shorter than
// ASize when the file ends first or a fragment read comes back empty, and an exception keeps what
// was already gathered.
void TUFS::GetFileData(const TDriveInfo* d, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                       std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext)
{
    AResult.clear();
    try {
        TDataBlocks runs;
        std::int64_t size = 0;
        if (ASize <= 0 || AStart < 0 || !IsSystemFilled(d) || !LoadRuns(d, AFile, runs, size, AContext)) return;
        // The overflow test precedes the addition, so a huge ASize becomes INT64_MAX and is then
        // cut to the file's size.
        const std::int64_t end = std::min(size, AStart > INT64_MAX - ASize ? INT64_MAX : AStart + ASize);
        if (end <= AStart) return;
        AResult.reserve(static_cast<std::size_t>(std::min<std::int64_t>(end - AStart, 64 << 20)));
        const std::int64_t fsize = d->UFSInfo.BlockSize;
        constexpr std::int64_t kReadFragments = 256;
        std::int64_t fileFragment = 0;  // the first file fragment of the run
        for (const TDataBlock& run : runs) {
            const std::int64_t runBytes = UnixFS::Bytes(run.Count, fsize);
            const std::int64_t runFrom = fileFragment * fsize;
            fileFragment += run.Count;
            const std::int64_t pos = AStart + static_cast<std::int64_t>(AResult.size());
            if (runFrom + runBytes <= pos) continue;
            // Whole fragments of this run from the one holding pos.
            for (std::int64_t k = (pos - runFrom) / fsize; k < run.Count;) {
                const std::int64_t at = AStart + static_cast<std::int64_t>(AResult.size());
                if (at >= end) return;
                const std::int64_t n = std::min(kReadFragments, run.Count - k);
                // With 4096-byte fragments and AStart 10000 in a run that begins the file, k is 2
                // and skip is 10000 - 8192 = 1808. Later pieces begin on a fragment boundary, so
                // their skip is 0.
                const std::int64_t skip = at - (runFrom + k * fsize);
                const std::int64_t take = std::min(n * fsize - skip, end - at);
                if (run.Start == 0) {
                    AResult.insert(AResult.end(), static_cast<std::size_t>(take), 0);
                } else {
                    const std::vector<std::uint8_t> data = ReadFragments(d, run.Start + k, n, IncDataSector);
                    if (data.empty()) return;  // a short read, never zeros in place of data
                    AResult.insert(AResult.end(), data.begin() + skip, data.begin() + skip + take);
                }
                k += n;
                ProcessMessages();
            }
        }
    } catch (...) {
    }
}

void TUFS::GetFileFragments(const TDriveInfo* d, const TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        TDataBlocks runs;
        std::int64_t size = 0;
        if (!IsSystemFilled(d) || !LoadRuns(d, AFile, runs, size, nullptr) || runs.empty()) return;
        const std::int64_t bps = SectorSize(d);
        const std::int64_t bytes = AFile.FileInfo.aSize > 0 ? AFile.FileInfo.aSize : size;
        const std::int64_t sectors = bytes / bps + (bytes % bps != 0 ? 1 : 0);
        std::int64_t done = 0;
        for (const TDataBlock& run : runs) {
            if (done >= sectors) break;
            // Runs cover whole fragments, so the last one is cut to the file's sectors: 5000 bytes
            // take 10 sectors of 512, though two 4096-byte fragments hold 16.
            const std::int64_t count = std::min(UnixFS::Bytes(run.Count, d->UFSInfo.BlockSize) / bps, sectors - done);
            // A hole has no sectors on the drive.
            AResult.push_back(TFileFragment{run.Start == 0 ? -1 : FragmentToSector(d, run.Start), done, count});
            done += count;
        }
    } catch (...) {
        // A list cut short by an exception would look complete, so it is dropped.
        AResult.clear();
    }
}

// Counts data fragments in full and leaves out holes and the indirect blocks: 5000 bytes in two
// 4096-byte fragments give 8192. Without a drive the recorded size is returned; an inode that
// cannot be loaded gives 0.
std::int64_t TUFS::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile)
{
    if (!d) return AFile.FileInfo.aSize;
    try {
        TDataBlocks runs;
        std::int64_t size = 0;
        if (!IsSystemFilled(d) || !LoadRuns(d, AFile, runs, size, nullptr)) return 0;
        std::int64_t total = 0;
        for (const TDataBlock& run : runs)
            if (run.Start > 0) total += UnixFS::Bytes(run.Count, d->UFSInfo.BlockSize);
        return total;
    } catch (...) {
        return 0;
    }
}
