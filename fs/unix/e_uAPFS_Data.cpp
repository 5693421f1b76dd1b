// A found APFS file's data, fragments and size on disk, through the extent
// records of the leaves its walk noted (FirstClusters).
#include <algorithm>
#include <climits>

#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uAPFS.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

namespace {

// Rounds up for a non-negative a and a positive b: 4097 / 4096 gives 1 + 1 = 2, while 8192 / 4096
// stays 2. Testing the remainder avoids the overflow that a + b - 1 could cause.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// With a context, the list lives there and further reads of the same file skip the leaves. Without
// one it lives in ALocal, so the caller's ALocal must outlive the returned reference.
const TAPFS::TExtents& CachedExtents(const TDriveInfo* d, const TFile& AFile, TFileReadContext* AContext,
                                     TAPFS::TLastDataExtents& ALocal)
{
    TAPFS::TLastDataExtents& last = AContext ? AContext->Get<TAPFS::TLastDataExtents>() : ALocal;
    // Drive and file number together are the cache key. A load that fails leaves an empty list
    // under that key, which the next call returns without trying again.
    if (last.DriveInfo != d || last.FileID != AFile.FileInfo.FirstCluster) {
        last.DriveInfo = d;
        last.FileID = AFile.FileInfo.FirstCluster;
        TAPFS::LoadFileExtents(d, AFile, last.Extents);
    }
    return last.Extents;
}

}  // namespace

// Keeps the list ascending by file offset, with one extent per offset. The first extent inserted
// at an offset wins, so the order in which leaves are read matters.
void TAPFS::InsertExtent(TExtents& AExtents, const TExtent& AExtent)
{
    const auto it = std::lower_bound(AExtents.begin(), AExtents.end(), AExtent.FileOffset,
                                     [](const TExtent& e, std::int64_t o) { return e.FileOffset < o; });
    if (it != AExtents.end() && it->FileOffset == AExtent.FileOffset) return;
    AExtents.insert(it, AExtent);
}

void TAPFS::ReadExtentsFromBlock(const TDriveInfo* d, TExtents& AExtents, std::int64_t AObjectID, std::int64_t ABlock)
{
    const TBytes buf = ReadBlock(d, ABlock);
    TBtreeInfo info;
    TNode node;
    // Only leaves (level 0) hold file records; an unreadable block or an inner node adds nothing
    // and leaves the list as it was.
    if (buf.empty() || !ParseNode(buf, info, node) || node.Node.Level != 0) return;
    const std::int64_t bs = d->APFSInfo.BlockSize;
    const std::int64_t blocks = ReadableBlocks(d);
    for (const TNodeEntry& e : node.Entries) {
        std::int64_t id = 0;
        std::uint8_t type = 0;
        DecodeRecordKey(Field(buf, e.Key, 0, 8), id, type);
        // One leaf can hold records of several objects and types, so each key is matched on both.
        if (id != AObjectID || type != rtFileExtent) continue;
        TFileExtentRecord r;
        if (!ReadFileExtentRecord(buf, e.Key, e.KeyLength, e.Value, e.ValueLength, r)) continue;
        // An extent longer than the container, or past 64-bit offsets, is damage.
        const std::int64_t count = CeilDiv(r.Length, bs);
        // The offset is compared by subtraction so that offset plus length is not formed before it
        // is known to fit.
        if (count <= 0 || count > std::max<std::int64_t>(d->APFSInfo.TotalBlockCount, blocks) ||
            r.LogicalOffset > INT64_MAX - count * bs)
            continue;
        InsertExtent(AExtents, TExtent{r.LogicalOffset, r.PhysicalBlock, count});
    }
}

// AObjectID is the number the extent records are keyed by, which can differ from the file's own
// number.
void TAPFS::ReadFileExtents(const TDriveInfo* d, const std::vector<std::int64_t>& ABlocks, TExtents& AExtents,
                            std::int64_t AObjectID)
{
    AExtents.clear();
    if (!d || !IsValidBlockSize(d->APFSInfo.BlockSize)) return;
    for (const std::int64_t b : ABlocks) ReadExtentsFromBlock(d, AExtents, AObjectID, b);
    // Holes between extents (an extent overlapping its predecessor starts
    // where that one ends, so each byte has one place).
    const std::int64_t bs = d->APFSInfo.BlockSize;
    TExtents filled;
    filled.reserve(AExtents.size());
    std::int64_t end = 0;
    for (TExtent e : AExtents) {
        // Block 0 marks a hole. With 4096-byte blocks, an extent of 2 blocks at 0 followed by one
        // at 16384 leaves end at 8192, so a hole of 2 blocks is put in at 8192.
        if (e.FileOffset > end) filled.push_back(TExtent{end, 0, CeilDiv(e.FileOffset - end, bs)});
        if (!filled.empty() && e.FileOffset < end) continue;  // overlaps the one before
        filled.push_back(e);
        end = e.FileOffset + e.Count * bs;
    }
    AExtents.swap(filled);
}

void TAPFS::LoadFileExtents(const TDriveInfo* d, const TFile& AFile, TExtents& AExtents)
{
    AExtents.clear();
    try {
        // JournalPosition carries the object number of the file's extent records; when it is not
        // positive, the number is looked up from FirstCluster.
        std::int64_t stream = AFile.FileInfo.JournalPosition;
        if (stream <= 0) {
            std::size_t volume = 0;
            if (!FindObjectByNewID(d, AFile.FileInfo.FirstCluster, volume, stream)) return;
        }
        ReadFileExtents(d, AFile.FileInfo.FirstClusters, AExtents, stream);
    } catch (...) {
        // A list half built when something throws is dropped, so callers see either a full result
        // or an empty one.
        AExtents.clear();
    }
}

// Takes each extent's count off f until f falls inside one: with counts 2 and 3, file block 3
// becomes block 1 of the second extent. This relies on holes being in the list. A hole returns
// true with 0; a block past the last extent returns false.
bool TAPFS::FileBlockToPhysicalBlock(const TExtents& AExtents, std::int64_t f, std::int64_t& APhysical)
{
    for (const TExtent& e : AExtents) {
        if (f < e.Count) {
            APhysical = e.Block == 0 ? 0 : e.Block + f;
            return true;
        }
        f -= e.Count;
    }
    return false;
}

// The result can be shorter than asked for: it is cut at the file's end, and a failed read keeps
// the bytes gathered before it. An exception empties it.
void TAPFS::GetFileData(const TDriveInfo* d, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                        std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext)
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0 || !IsValidBlockSize(d->APFSInfo.BlockSize)) return;
        const std::int64_t size = AFile.FileInfo.aSize;
        if (size <= 0 || AStart < 0 || AStart >= size || ASize <= 0) return;
        TLastDataExtents local;
        const TExtents& extents = CachedExtents(d, AFile, AContext, local);
        if (extents.empty()) return;
        const std::int64_t bs = d->APFSInfo.BlockSize;
        // Cutting against size - AStart avoids adding AStart and ASize, which could overflow. For
        // size 10000, start 8192 and ASize 4096, want is 1808.
        const std::int64_t want = std::min(ASize, size - AStart);
        const std::int64_t end = AStart + want;
        // The reservation stops at 16 MiB, so a huge size in a damaged record does not claim that
        // memory up front.
        AResult.reserve(static_cast<std::size_t>(std::min<std::int64_t>(want, 16 << 20)));
        // The extent holding a file offset; runs of one extent are read at once.
        constexpr std::int64_t kRunBlocks = 256;
        // k only moves forward, as the extents are sorted and pos only grows.
        std::size_t k = 0;
        std::int64_t pos = AStart;
        while (pos < end) {
            while (k < extents.size() && extents[k].FileOffset + extents[k].Count * bs <= pos) ++k;
            if (k < extents.size() && extents[k].FileOffset > pos) break;  // cannot be: holes are filled
            std::int64_t take = 0;
            if (k == extents.size()) {
                // Past the last extent, inside the file: a hole at its end.
                take = end - pos;
                AResult.insert(AResult.end(), static_cast<std::size_t>(take), 0);
            } else {
                const TExtent& e = extents[k];
                // For pos 5000 in an extent at 0 with 4096-byte blocks, inBlock is 1 and skip is
                // 904.
                const std::int64_t inBlock = (pos - e.FileOffset) / bs, skip = (pos - e.FileOffset) % bs;
                const std::int64_t run = std::min(e.Count - inBlock, kRunBlocks);
                // A run starts on a block boundary, so the skipped bytes come off its length: 2
                // blocks with skip 904 give at most 7288 bytes.
                take = std::min(run * bs - skip, end - pos);
                if (e.Block == 0) {
                    AResult.insert(AResult.end(), static_cast<std::size_t>(take), 0);
                } else {
                    const std::int64_t first = e.Block + inBlock;
                    const std::int64_t blocks = CeilDiv(skip + take, bs);
                    if (first < 0 || first + blocks > ReadableBlocks(d)) break;  // outside the container or drive
                    TBytes buf(static_cast<std::size_t>(blocks * bs), 0);
                    const std::uint32_t got = ReadSectors(d, d->FirstSector + IncDataSector + BlockToSector(d, first),
                                                          blocks * bs / d->BytesPerSector, buf.data(), d->BytesPerSector);
                    // A short read is accepted as long as it covers the wanted bytes; otherwise
                    // the whole run is left out and reading ends.
                    if (static_cast<std::int64_t>(got) < skip + take) break;
                    AResult.insert(AResult.end(), buf.begin() + skip, buf.begin() + skip + take);
                }
            }
            pos += take;
            ProcessMessages();
        }
    } catch (...) {
        AResult.clear();
    }
}

void TAPFS::GetFileFragments(const TDriveInfo* d, const TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0 || !IsValidBlockSize(d->APFSInfo.BlockSize)) return;
        TExtents extents;
        LoadFileExtents(d, AFile, extents);
        if (extents.empty()) return;
        const std::int64_t bps = d->BytesPerSector, bs = d->APFSInfo.BlockSize;
        // The file's size in sectors, rounded up, caps the fragments: 5000 bytes at 512 are 10
        // sectors, so a single extent of two 4096-byte blocks (16 sectors) is reported as 10.
        const std::int64_t total = CeilDiv(std::max<std::int64_t>(AFile.FileInfo.aSize, 0), bps);
        std::int64_t done = 0;
        for (const TExtent& e : extents) {
            if (static_cast<std::int64_t>(AResult.size()) >= MaxStructureRows) break;
            const std::int64_t sectors = e.Count > INT64_MAX / bs ? INT64_MAX / bps : e.Count * bs / bps;
            const std::int64_t n = std::max<std::int64_t>(0, std::min(sectors, total - done));
            // A hole has no place on the drive.
            AResult.push_back(TFileFragment{e.Block == 0 ? -1 : BlockToSector(d, e.Block), done, n});
            done += n;
        }
    } catch (...) {
        AResult.clear();
    }
}

// Counts whole allocated blocks and leaves holes out, so a sparse file can take less than its
// size. Without a drive the file's size is returned.
std::int64_t TAPFS::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile)
{
    try {
        if (!d) return AFile.FileInfo.aSize;
        TExtents extents;
        LoadFileExtents(d, AFile, extents);
        // The sum stays at INT64_MAX instead of wrapping. Extents of 2 and 1 blocks around a hole
        // give 12288 with 4096-byte blocks.
        std::int64_t sum = 0;
        for (const TExtent& e : extents)
            if (e.Block != 0) sum = UnixFS::Bytes(e.Count, d->APFSInfo.BlockSize) > INT64_MAX - sum ? INT64_MAX : sum + e.Count * d->APFSInfo.BlockSize;
        return sum;
    } catch (...) {
        return 0;
    }
}
