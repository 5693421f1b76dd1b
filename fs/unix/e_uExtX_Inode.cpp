// ext inodes: reading one by number from its group's inode table, and
// turning its block map or extent tree into runs of blocks in file order.
// Holes (zero pointers at any level, gaps between extents, unwritten
// extents) become runs with Start 0 of the span they stand for, so that a
// sparse file reads its later data at its own place.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/e_uHooks.h"
#include "e_uExtX.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

namespace {

constexpr std::uint32_t kExtentsFlag = 0x80000;
constexpr std::uint16_t kExtentMagic = 0xF30A;
constexpr std::int64_t kMaxExtentDepth = 5;
// The walk's inode-table cache: chunks of this many bytes, this many kept.
constexpr std::int64_t kInodeChunkBytes = 64 * 1024;
constexpr std::size_t kInodeChunks = 16;

// Little-endian field of a raw span; 0 outside it.
std::uint64_t At(const std::uint8_t* p, std::size_t ALength, std::int64_t AOffset, std::int64_t ASize)
{
    if (AOffset < 0 || AOffset + ASize > static_cast<std::int64_t>(ALength)) return 0;
    std::uint64_t v = 0;
    for (std::int64_t i = ASize - 1; i >= 0; --i) v = (v << 8) | p[AOffset + i];
    return v;
}

// Builds one file's run list within what the volume can hold.
struct TMapper {
    const TDriveInfo* Drive;
    std::int64_t Remaining;          // logical blocks of the file not mapped yet
    std::int64_t DataBudget;         // blocks with data the volume can hold
    std::int64_t ReadBudget;         // map blocks (indirect, index) the volume can hold
    std::unordered_set<std::int64_t> MapBlocks;  // every map block read, read once
    TExtX::TDataBlocks& Runs;
    TExtX::TByteDynArray Scratch;

    TMapper(const TDriveInfo* d, std::int64_t ABlocks, TExtX::TDataBlocks& ARuns)
        : Drive(d), Remaining(ABlocks), DataBudget(d->ExtXInfo.TotalBlockCount),
          ReadBudget(d->ExtXInfo.TotalBlockCount), Runs(ARuns)
    {
    }

    std::int64_t Total() const { return Drive->ExtXInfo.TotalBlockCount; }

    // Appends ACount blocks from AStart (0: a hole), within what is left.
    void Add(std::int64_t AStart, std::int64_t ACount)
    {
        ACount = std::min(ACount, Remaining);
        if (ACount <= 0) return;
        if (AStart != 0) {
            ACount = std::min(ACount, DataBudget);
            DataBudget -= ACount;
            if (ACount <= 0) return;
        }
        Remaining -= ACount;
        if (!Runs.empty()) {
            TExtX::TDataBlock& last = Runs.back();
            if ((AStart == 0 && last.Start == 0) || (AStart != 0 && last.Start != 0 && last.Start + last.Count == AStart)) {
                last.Count += ACount;
                return;
            }
        }
        Runs.push_back({AStart, ACount});
    }

    bool Done() const { return Remaining <= 0; }

    // A map block, read once per file; false for a block outside the
    // volume, one met before (a cycle) or one past the budget.
    bool ReadMapBlock(std::int64_t ABlock, TExtX::TByteDynArray& buf)
    {
        if (ABlock <= 0 || ABlock >= Total() || ReadBudget <= 0 || !MapBlocks.insert(ABlock).second) return false;
        --ReadBudget;
        return TExtX::ReadBlock(Drive, ABlock, buf);
    }

    // ---- Block maps ----
    // The span of one pointer at a level: 1 block for a direct one, P, P^2,
    // P^3 for single, double and triple indirect ones (P pointers a block).
    std::int64_t Span(int ALevel) const
    {
        const std::int64_t p = Drive->ExtXInfo.BlockSize / 4;
        std::int64_t s = 1;
        for (int i = 0; i < ALevel; ++i) s = s > INT64_MAX / p ? INT64_MAX : s * p;
        return s;
    }

    // One pointer of level ALevel (0: a data block); false ends the mapping.
    bool MapPointer(std::uint32_t APointer, int ALevel)
    {
        if (Done()) return false;
        if (APointer == 0) {
            Add(0, Span(ALevel));
            return true;
        }
        if (APointer >= Total()) return false;
        if (ALevel == 0) {
            Add(APointer, 1);
            return true;
        }
        TExtX::TByteDynArray buf;
        if (!ReadMapBlock(APointer, buf)) return false;
        const std::int64_t n = static_cast<std::int64_t>(buf.size()) / 4;
        for (std::int64_t i = 0; i < n; ++i) {
            if (Done()) return false;
            if (!MapPointer(static_cast<std::uint32_t>(At(buf.data(), buf.size(), i * 4, 4)), ALevel - 1)) return false;
        }
        ProcessMessages();
        return true;
    }

    void MapBlockMap(const std::uint8_t* AMap)
    {
        for (int i = 0; i < 12; ++i)
            if (!MapPointer(static_cast<std::uint32_t>(At(AMap, 60, i * 4, 4)), 0)) return;
        for (int level = 1; level <= 3; ++level)
            if (!MapPointer(static_cast<std::uint32_t>(At(AMap, 60, 44 + level * 4, 4)), level)) return;
    }

    // ---- Extent trees ----
    std::int64_t Logical = 0;  // the next file block the tree should place

    // One node (ANode: its bytes); AParentDepth -1 for the root. False ends
    // the mapping.
    bool MapNode(const std::uint8_t* ANode, std::size_t ALength, std::int64_t AParentDepth)
    {
        if (At(ANode, ALength, 0, 2) != kExtentMagic) return false;
        const std::int64_t count = static_cast<std::int64_t>(At(ANode, ALength, 2, 2));
        const std::int64_t depth = static_cast<std::int64_t>(At(ANode, ALength, 6, 2));
        if (count == 0 || depth > kMaxExtentDepth || (AParentDepth >= 0 && depth >= AParentDepth)) return false;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t e = 12 + i * 12;
            if (e + 12 > static_cast<std::int64_t>(ALength)) return false;
            if (Done()) return false;
            if (depth == 0) {
                const std::int64_t logical = static_cast<std::int64_t>(At(ANode, ALength, e, 4));
                std::int64_t length = static_cast<std::int64_t>(At(ANode, ALength, e + 4, 2));
                const std::int64_t start = static_cast<std::int64_t>(At(ANode, ALength, e + 8, 4) |
                                                                     At(ANode, ALength, e + 6, 2) << 32);
                // Extents stand in file order; one that goes back overlaps
                // what was placed and is passed over.
                if (logical < Logical) continue;
                if (logical > Logical) {
                    Add(0, logical - Logical);
                    Logical = logical;
                }
                const bool unwritten = length > 32768;
                if (unwritten) length -= 32768;
                if (!unwritten && (start <= 0 || start >= Total() || length > Total() - start)) return false;
                Add(unwritten ? 0 : start, length);
                Logical += length;
            } else {
                const std::int64_t child = static_cast<std::int64_t>(At(ANode, ALength, e + 4, 4) |
                                                                     At(ANode, ALength, e + 8, 2) << 32);
                TExtX::TByteDynArray buf;
                if (!ReadMapBlock(child, buf)) return false;
                if (!MapNode(buf.data(), buf.size(), depth)) return false;
                ProcessMessages();
            }
        }
        return true;
    }
};

}  // namespace

const std::uint8_t* TExtX::TInodeCache::Sectors(std::int64_t ASector, std::int64_t ABytes)
{
    const std::int64_t bps = FDrive && FDrive->BytesPerSector > 0 ? FDrive->BytesPerSector : 512;
    if (!FDrive || ASector < 0 || ABytes <= 0 || ABytes > kInodeChunkBytes) return nullptr;
    const std::int64_t byte = ASector * bps;
    const std::int64_t index = byte / kInodeChunkBytes, within = byte - index * kInodeChunkBytes;
    ++FClock;
    if (within + ABytes <= kInodeChunkBytes) {
        for (TChunk& c : FChunks)
            if (c.Index == index && within + ABytes <= static_cast<std::int64_t>(c.Data.size())) {
                c.Used = FClock;
                return c.Data.data() + within;
            }
        // Read the chunk whole (it need not start a sector when sectors are
        // larger than a chunk: then the sectors asked for only).
        if (kInodeChunkBytes % bps == 0) {
            TChunk* slot = nullptr;
            if (FChunks.size() < kInodeChunks) {
                FChunks.emplace_back();
                slot = &FChunks.back();
            } else {
                slot = &*std::min_element(FChunks.begin(), FChunks.end(),
                                          [](const TChunk& a, const TChunk& b) { return a.Used < b.Used; });
            }
            slot->Data = UnixFS::ReadRelative(FDrive, index * kInodeChunkBytes / bps, kInodeChunkBytes / bps);
            slot->Index = index;
            slot->Used = FClock;
            if (within + ABytes <= static_cast<std::int64_t>(slot->Data.size())) return slot->Data.data() + within;
            slot->Index = -1;  // cut short (the volume's end): read what is asked
        }
    }
    FSingle = UnixFS::ReadRelative(FDrive, ASector, (ABytes + bps - 1) / bps);
    return static_cast<std::int64_t>(FSingle.size()) >= ABytes ? FSingle.data() : nullptr;
}

bool TExtX::ReadBlock(const TDriveInfo* d, std::int64_t ABlock, TByteDynArray& buf, std::int32_t AIncSector)
{
    buf.clear();
    if (!d || d->BytesPerSector <= 0 || d->ExtXInfo.BlockSize == 0 || ABlock < 0) return false;
    const std::int64_t bs = d->ExtXInfo.BlockSize, bps = d->BytesPerSector;
    buf.assign(static_cast<std::size_t>(bs), 0);
    const std::int64_t byte = UnixFS::Bytes(ABlock, bs);
    if (ABlock > 0 && byte == INT64_MAX) return false;
    // A block may start inside a sector larger than itself.
    const std::int64_t sector = byte / bps + AIncSector, within = byte % bps;
    if (sector < 0) return false;
    const std::int64_t count = (within + bs + bps - 1) / bps;
    // Straight into the buffer only when the sectors cover the block exactly.
    if (within == 0 && bs % bps == 0)
        return ReadSectors(d, d->FirstSector + sector, count, buf.data(), static_cast<std::int32_t>(bps)) != 0;
    TByteDynArray tmp(static_cast<std::size_t>(count * bps));
    if (ReadSectors(d, d->FirstSector + sector, count, tmp.data(), static_cast<std::int32_t>(bps)) == 0) return false;
    std::memcpy(buf.data(), tmp.data() + within, static_cast<std::size_t>(bs));
    return true;
}

bool TExtX::ParseInode(const TDriveInfo* d, const std::uint8_t* buf, std::size_t ALength, TAnalyzedInode& AResult,
                       std::int64_t AOffset)
{
    try {
        AResult = TAnalyzedInode();
        if (!IsSystemFilled(d) || !buf || AOffset < 0 || AOffset + 128 > static_cast<std::int64_t>(ALength)) return false;
        const std::uint8_t* p = buf + AOffset;
        const std::uint64_t mode = At(p, 128, 0, 2) & 0xE000;
        if (mode == 0x4000)
            AResult.FileType = TFileType::ftDirectory;
        else if (mode == 0x8000)
            AResult.FileType = TFileType::ftRegularFile;
        else
            return false;
        const TExtXInfo& x = d->ExtXInfo;
        const bool high = AResult.FileType == TFileType::ftRegularFile || x.Has64BitSupport;
        const std::uint64_t size = At(p, 128, 4, 4) | (high ? At(p, 128, 108, 4) << 32 : 0);
        AResult.Size = size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
        if (!x.InodesExtendedAttributes) {
            AResult.dtAccessed = UnixFS::UnixSecondsToDateTime(static_cast<std::int64_t>(At(p, 128, 8, 4)));
            AResult.dtInodeChanged = UnixFS::UnixSecondsToDateTime(static_cast<std::int64_t>(At(p, 128, 12, 4)));
            AResult.dtModified = UnixFS::UnixSecondsToDateTime(static_cast<std::int64_t>(At(p, 128, 16, 4)));
        }
        const std::int64_t blocks = AResult.Size / x.BlockSize + (AResult.Size % x.BlockSize != 0 ? 1 : 0);
        TMapper m(d, blocks, AResult.DataBlocks);
        if ((At(p, 128, 32, 4) & kExtentsFlag) != 0) {
            // A tree that ends normally leaves the rest of the file a hole.
            if (m.MapNode(p + 40, 60, -1)) m.Add(0, m.Remaining);
        } else {
            m.MapBlockMap(p + 40);
        }
        return true;
    } catch (...) {
        return true;
    }
}

bool TExtX::ReadInode(const TDriveInfo* d, std::uint32_t AInode, TAnalyzedInode& AResult, TInodeCache* ACache)
{
    try {
        AResult = TAnalyzedInode();
        if (!IsSystemFilled(d) || AInode == 0 || AInode > d->ExtXInfo.TotalInodeCount) return false;
        const TExtXInfo& x = d->ExtXInfo;
        std::int64_t g = (static_cast<std::int64_t>(AInode) - 1) / x.InodesPerGroup;
        if (g >= static_cast<std::int64_t>(x.Groups.size())) return false;
        std::int64_t index = (static_cast<std::int64_t>(AInode) - 1) % x.InodesPerGroup;
        // The inode's own group's table; a group record without locations
        // (one that lists only a flexible group's first) reaches it through
        // the first group's table, which then holds the whole flexible group.
        if (x.Groups[static_cast<std::size_t>(g)].InodesLocation == 0) {
            const std::int64_t first = g - g % x.FlexibleBlockGroupsSize;
            index += (g - first) * x.InodesPerGroup;
            g = first;
        }
        const std::int64_t table = x.Groups[static_cast<std::size_t>(g)].InodesLocation;
        if (table <= 0 || table >= x.TotalBlockCount) return false;
        const std::int64_t bps = d->BytesPerSector;
        const std::int64_t byte = UnixFS::Bytes(table, x.BlockSize) + index * x.InodeSize;
        if (byte < 0 || byte / x.BlockSize >= x.TotalBlockCount) return false;
        const std::int64_t sector = byte / bps, within = byte % bps;
        const std::int64_t bytes = within + x.InodeSize;
        if (ACache) {
            const std::uint8_t* p = ACache->Sectors(sector, bytes);
            return p && ParseInode(d, p + within, static_cast<std::size_t>(x.InodeSize), AResult, 0);
        }
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, sector, (bytes + bps - 1) / bps);
        return static_cast<std::int64_t>(buf.size()) >= bytes && ParseInode(d, buf, AResult, within);
    } catch (...) {
        return false;
    }
}

bool TExtX::GetDataBlocks(const TDriveInfo* d, const TFile& AFile, TDataBlocks& AResult, TReadState* AState)
{
    AResult.clear();
    try {
        if (!d) return false;
        const TFileInfo& f = AFile.FileInfo;
        if (AState && AState->Drive == d && AState->FirstSector == d->FirstSector && AState->Inode == f.FirstCluster &&
            AState->JournalPosition == f.JournalPosition) {
            AResult = AState->DataBlocks;
            return true;
        }
        if (f.FirstCluster <= 0 || f.FirstCluster > UINT32_MAX) return false;
        TAnalyzedInode inode;
        if (f.JournalPosition != 0) {
            // The older copy of the inode the journal pass found: the file
            // is mapped through it, the inode table is not consulted.
            if (f.JournalPosition < 0) return false;
            TByteDynArray copy;
            ReadJournalData(d, copy, d->ExtXInfo.InodeSize, f.JournalPosition);
            if (copy.size() < d->ExtXInfo.InodeSize || !ParseInode(d, copy, inode, 0)) return false;
        } else if (!ReadInode(d, static_cast<std::uint32_t>(f.FirstCluster), inode)) {
            return false;
        }
        AResult = std::move(inode.DataBlocks);
        if (AState) {
            AState->Drive = d;
            AState->FirstSector = d->FirstSector;
            AState->Inode = f.FirstCluster;
            AState->JournalPosition = f.JournalPosition;
            AState->DataBlocks = AResult;
        }
        return true;
    } catch (...) {
        AResult.clear();
        return false;
    }
}
