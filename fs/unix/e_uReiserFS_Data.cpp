// A found ReiserFS file's data: its leaves (FirstClusters) give the data
// blocks of its indirect items and the tail bytes of its direct items; the
// file is the blocks in order, then the tail.
//
// The loaded data is kept in the reader's context, keyed by the drive, the
// object and the leaves it came from: a deleted copy from the journal and
// the live file share an object identifier but not their leaves.
#include <algorithm>

#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uReiserFS.h"
#include "e_uUnixFS_Support.h"

namespace {

// Adjacent data blocks are read in one request of at most this many.
constexpr std::size_t kRunBlocks = 256;

// The most data-block entries holes may take a file to (64 GiB in 4 KiB
// blocks).
constexpr std::uint64_t kMaxHoleBlocks = std::uint64_t{1} << 24;

bool Usable(const TDriveInfo* d)
{
    if (!d || d->BytesPerSector <= 0) return false;
    const TReiserFSInfo& r = d->ReiserFSInfo;
    return r.BlockSize >= d->BytesPerSector && r.BlockSize % d->BytesPerSector == 0;
}

}  // namespace

void TReiserFS::LoadFileData(const TDriveInfo* d, const TFileInfo& AFile, TLastFileData& c)
{
    if (c.Loaded && c.DriveInfo == d && c.FirstCluster == AFile.FirstCluster && c.Leaves == AFile.FirstClusters)
        return;
    c = TLastFileData{};
    c.DriveInfo = d;
    c.FirstCluster = AFile.FirstCluster;
    c.Leaves = AFile.FirstClusters;
    c.Loaded = true;
    if (!Usable(d)) return;
    const TReiserFSInfo& r = d->ReiserFSInfo;
    const std::uint64_t bs = r.BlockSize;
    // Holes are put in front of an item only while the file stays within
    // the volume and a bound on the list: a hostile key offset never makes
    // a list larger than the volume could fill.
    const std::uint64_t driveBlocks =
        d->SectorsCount > 0 ? static_cast<std::uint64_t>(d->SectorsCount) * d->BytesPerSector / bs : r.TotalBlockCount;
    const std::uint64_t maxHoles = std::min<std::uint64_t>({r.TotalBlockCount, driveBlocks, kMaxHoleBlocks});
    TBytes buf;
    for (const std::int64_t leaf : AFile.FirstClusters) {
        ReadBlock(d, leaf, buf);
        std::uint32_t count = 0;
        std::uint16_t level = 0;
        ReadNodeHeader(d, buf, count, level, 0);
        if (level != 1) break;  // no longer a leaf: keep what came before
        for (const TLeafHeader& h : ReadLeafHeaders(buf, count, 0)) {
            if (h.Key.ObjectID != AFile.FirstCluster || !ItemFits(buf, 0, h)) continue;
            const TItemType t = ItemType(h);
            // Items follow each other in key order; one whose key puts its
            // bytes farther on (a journal copy of a file's later leaf, whose
            // earlier leaves are gone) gets holes before it, so that its
            // bytes keep their place in the file.
            const std::uint64_t at = h.Key.Offset > 0 ? h.Key.Offset - 1 : 0;
            if (t == TItemType::itIndirect && h.Length >= 4) {
                // A volume holds no more data blocks than it has blocks.
                const std::size_t n = h.Length / 4;
                std::uint64_t first = c.DataBlocks.size();
                if (c.Tail.empty() && at / bs > first && at / bs <= maxHoles) first = at / bs;
                if (first + n > r.TotalBlockCount) continue;
                c.DataBlocks.resize(static_cast<std::size_t>(first), 0);
                for (std::size_t i = 0; i < n; ++i)
                    c.DataBlocks.push_back(static_cast<std::uint32_t>(UnixFS::Field(buf, h.Offset, std::int64_t(i) * 4, 4)));
            } else if (t == TItemType::itDirect && h.Length != 0) {
                if (c.Tail.empty() && at / bs > c.DataBlocks.size() && at / bs <= maxHoles)
                    c.DataBlocks.resize(static_cast<std::size_t>(at / bs), 0);
                const std::uint64_t end = c.DataBlocks.size() * bs + c.Tail.size();
                if (at > end && at - end < bs) c.Tail.resize(c.Tail.size() + static_cast<std::size_t>(at - end), 0);
                c.Tail.insert(c.Tail.end(), buf.begin() + h.Offset, buf.begin() + h.Offset + h.Length);
            }
        }
    }
}

void TReiserFS::SetSizeFromData(const TDriveInfo* d, TFileInfo& AFile)
{
    if (AFile.aSize != 0 || !d) return;
    TLastFileData c;
    LoadFileData(d, AFile, c);
    AFile.aSize = static_cast<std::int64_t>(c.Tail.size()) +
                  static_cast<std::int64_t>(c.DataBlocks.size()) * d->ReiserFSInfo.BlockSize;
}

void TReiserFS::GetFileData(PDriveInfo d, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                            std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext) const
{
    AResult.clear();
    try {
        const std::int64_t size = AFile.FileInfo.aSize;
        if (!Usable(d) || size <= 0 || AStart < 0 || ASize <= 0 || AStart >= size) return;
        TLastFileData unkept;
        TLastFileData& c = AContext ? AContext->Get<TLastFileData>() : unkept;
        LoadFileData(d, AFile.FileInfo, c);
        const TReiserFSInfo& r = d->ReiserFSInfo;
        const std::int64_t bs = r.BlockSize;
        const std::int64_t spb = bs / d->BytesPerSector;
        const std::int64_t end = std::min(size, AStart + std::min(ASize, size - AStart));
        AResult.reserve(static_cast<std::size_t>(std::min<std::int64_t>(end - AStart, 16 << 20)));
        const std::int64_t blockBytes = static_cast<std::int64_t>(c.DataBlocks.size()) * bs;
        // Blocks: runs of adjacent block numbers in one read each; holes and
        // blocks past the volume give zeros.
        std::int64_t pos = AStart;
        TBytes buf;
        while (pos < end && pos < blockBytes) {
            const std::size_t i = static_cast<std::size_t>(pos / bs);
            const std::uint32_t first = c.DataBlocks[i];
            std::size_t n = 1;
            const std::int64_t lastIndex = std::min<std::int64_t>(static_cast<std::int64_t>(c.DataBlocks.size()), (end + bs - 1) / bs);
            if (first != 0 && first < r.TotalBlockCount)
                while (n < kRunBlocks && static_cast<std::int64_t>(i + n) < lastIndex && c.DataBlocks[i + n] == first + n &&
                       first + n < r.TotalBlockCount)
                    ++n;
            buf.assign(static_cast<std::size_t>(n * bs), 0);
            if (first != 0 && first < r.TotalBlockCount) {
                const std::uint32_t got = ReadSectors(d, d->FirstSector + IncDataSector + std::int64_t{first} * spb,
                                                      static_cast<std::int64_t>(n) * spb, buf.data(), d->BytesPerSector);
                if (got < buf.size()) {
                    // Keep the whole blocks read; the read ends there.
                    const std::size_t whole = got / static_cast<std::size_t>(bs) * static_cast<std::size_t>(bs);
                    const std::int64_t from = pos - static_cast<std::int64_t>(i) * bs;
                    if (static_cast<std::int64_t>(whole) > from)
                        AResult.insert(AResult.end(), buf.begin() + from,
                                       buf.begin() + std::min<std::int64_t>(whole, end - static_cast<std::int64_t>(i) * bs));
                    return;
                }
            }
            const std::int64_t from = pos - static_cast<std::int64_t>(i) * bs;
            const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(n) * bs, end - static_cast<std::int64_t>(i) * bs);
            AResult.insert(AResult.end(), buf.begin() + from, buf.begin() + to);
            pos = static_cast<std::int64_t>(i) * bs + to;
            ProcessMessages();
        }
        // Then the tail.
        if (pos < end && pos >= blockBytes) {
            const std::int64_t from = pos - blockBytes;
            const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(c.Tail.size()), end - blockBytes);
            if (to > from) AResult.insert(AResult.end(), c.Tail.begin() + from, c.Tail.begin() + to);
        }
    } catch (...) {
        // The bytes gathered so far stay.
    }
}

void TReiserFS::GetFileFragments(PDriveInfo d, const TFile& AFile, TFileFragments& AResult) const
{
    AResult.clear();
    try {
        if (!Usable(d)) return;
        TLastFileData c;
        LoadFileData(d, AFile.FileInfo, c);
        if (c.DataBlocks.empty()) return;  // a tail-only file has no fragments
        const std::int64_t s = d->ReiserFSInfo.BlockSize / d->BytesPerSector;
        const std::int64_t total = (std::max<std::int64_t>(AFile.FileInfo.aSize, 0) + d->BytesPerSector - 1) / d->BytesPerSector;
        std::int64_t done = 0;
        for (const std::uint32_t b : c.DataBlocks) {
            if (done >= total) break;
            const std::int64_t count = std::min(s, total - done);
            const std::int64_t at = b == 0 || b >= d->ReiserFSInfo.TotalBlockCount ? -1 : std::int64_t{b} * s;
            if (!AResult.empty()) {
                TFileFragment& last = AResult.back();
                if ((at >= 0 && last.FirstSectorInDrive >= 0 && at == last.FirstSectorInDrive + last.SectorCount) ||
                    (at < 0 && last.FirstSectorInDrive < 0)) {
                    last.SectorCount += count;
                    done += s;
                    continue;
                }
            }
            if (static_cast<std::int64_t>(AResult.size()) >= MaxStructureRows) break;
            AResult.push_back(TFileFragment{at, done, count});
            done += s;
        }
    } catch (...) {
        AResult.clear();
    }
}

std::int64_t TReiserFS::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile) const
{
    try {
        if (!d) return AFile.FileInfo.aSize;
        TLastFileData c;
        LoadFileData(d, AFile.FileInfo, c);
        const std::int64_t blocks = std::count_if(c.DataBlocks.begin(), c.DataBlocks.end(), [](std::uint32_t b) { return b != 0; });
        return blocks != 0 ? blocks * d->ReiserFSInfo.BlockSize : static_cast<std::int64_t>(c.Tail.size());
    } catch (...) {
        return 0;
    }
}

std::int64_t TReiserFS::GetSizeOnDisk(const TFile& AFile) const
{
    return GetSizeOnDisk(DriveOfFile(AFile), AFile);
}
