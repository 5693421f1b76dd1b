// XFS directories: short-form (in the inode), block, leaf and node forms
// (their data blocks), with the deleted names their free space still holds.
#include <algorithm>

#include "core/e_uAnalyse.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "e_uXFS.h"
#include "e_uXFS_Layout.h"

using namespace XFSLayout;

namespace {

using TFileType = TXFS::TFileType;

TFileType TypeOfDirectoryByte(std::uint64_t AType)
{
    switch (AType) {
    case 1: return TFileType::ftRegularFile;
    case 2: return TFileType::ftDirectory;
    case 3: return TFileType::ftCharacterDevice;
    case 4: return TFileType::ftBlockDevice;
    case 5: return TFileType::ftFIFO;
    case 6: return TFileType::ftSocket;
    case 7: return TFileType::ftSymbolicLink;
    default: return TFileType::ftUnknown;
    }
}

TFileType TypeOfName(const std::string& AName)
{
    return UnixFS::NameLooksLikeFile(AName) ? TFileType::ftRegularFile : TFileType::ftDirectory;
}

bool Kept(TFileType AType) { return AType == TFileType::ftDirectory || AType == TFileType::ftRegularFile; }

std::string NameAt(const TBytes& buf, std::int64_t AAt, std::int64_t ALength)
{
    return DecodeBytesToString(TTextEncoding::teUTF8, buf, static_cast<std::int32_t>(AAt),
                               static_cast<std::int32_t>(ALength));
}

// A data block's first byte past the header and its data area's end.
struct TArea {
    std::int64_t From = 0, To = 0;
};

// The largest logical block of a directory's data blocks: leaf and
// free-index blocks lie from 32 GiB of the directory's address space on.
std::int64_t DataBlockLimit(const TDriveInfo* d) { return (std::int64_t(32) << 30) / d->XFSInfo.BlockSize; }

}  // namespace

void TXFS::ParseShortFormDirectory(const TBytes& buf, std::int64_t AOffset, std::int64_t AEnd, bool AHasFileType,
                                   TFileEntries& AEntries, bool)
{
    const std::int64_t end = std::min<std::int64_t>(AEnd, static_cast<std::int64_t>(buf.size()));
    if (AOffset < 0 || AOffset + 6 > end) return;
    const std::int64_t count = static_cast<std::int64_t>(Get(buf, AOffset, 1));
    const std::int64_t width = Get(buf, AOffset + 1, 1) != 0 ? 8 : 4;
    std::int64_t p = AOffset + 2 + width;
    for (std::int64_t i = 0; i < count; ++i) {
        if (p + 3 > end) return;
        const std::int64_t len = static_cast<std::int64_t>(Get(buf, p, 1));
        const std::int64_t size = 3 + len + (AHasFileType ? 1 : 0) + width;
        if (len == 0 || p + size > end) return;
        TFileEntry e;
        e.FileName = NameAt(buf, p + 3, len);
        e.FileType = AHasFileType ? TypeOfDirectoryByte(Get(buf, p + 3 + len, 1)) : TypeOfName(e.FileName);
        e.Inode = static_cast<std::int64_t>(Get(buf, p + size - width, width));
        if (Kept(e.FileType) && !e.FileName.empty() && e.FileName != "." && e.FileName != "..") AEntries.push_back(e);
        p += size;
    }
}

int TXFS::GetDirectoryBlockKind(const TBytes& buf, std::int64_t AOffset, std::int32_t& AHeaderSize)
{
    switch (Get(buf, AOffset, 4)) {
    case 0x58443242: AHeaderSize = 16; return 1;  // "XD2B"
    case 0x58444233: AHeaderSize = 64; return 1;  // "XDB3"
    case 0x58443244: AHeaderSize = 16; return 2;  // "XD2D"
    case 0x58444433: AHeaderSize = 64; return 2;  // "XDD3"
    default: AHeaderSize = 0; return 0;
    }
}

void TXFS::ParseDirectoryBlock(const TDriveInfo* d, const TBytes& buf, TFileEntries& AEntries, std::int64_t& ADotInode)
{
    std::int32_t header = 0;
    const int kind = GetDirectoryBlockKind(buf, 0, header);
    if (kind == 0 || !d) return;
    const std::int64_t size = static_cast<std::int64_t>(buf.size());
    TArea area{header, size};
    if (kind == 1) {
        // A single-block directory ends with its leaf entries (8 bytes each)
        // and a tail of count and stale count.
        const std::int64_t leaves = static_cast<std::int64_t>(Get(buf, size - 8, 4));
        area.To = leaves >= 0 && leaves <= (size - header - 8) / 8 ? size - 8 - leaves * 8 : size - 8;
    }
    const bool ftype = d->XFSInfo.FlagInodeTypeInDir;
    std::int64_t p = area.From, freeEnd = 0;
    while (p + 16 <= area.To) {
        const bool regionStart = Get(buf, p, 2) == 0xFFFF;
        if (regionStart) {
            const std::int64_t len = static_cast<std::int64_t>(Get(buf, p + 2, 2));
            // A free region runs to its length (never past the area); regions
            // merged earlier may leave an inner header of a smaller one.
            if (len >= 8 && len % 8 == 0) freeEnd = std::max(freeEnd, std::min(p + len, area.To));
        }
        const bool inFree = p < freeEnd;
        // A deleted entry keeps the low half of its inode number: the free
        // region's tag and length overwrote the high half.
        const std::int64_t inode = static_cast<std::int64_t>(regionStart ? Get(buf, p + 4, 4) : Get(buf, p, 8));
        std::int64_t len = static_cast<std::int64_t>(Get(buf, p + 8, 1));
        bool deleted = inFree;
        std::int64_t cut = len;
        for (std::int64_t i = 0; i < len; ++i)
            if (p + 9 + i >= area.To || buf[static_cast<std::size_t>(p + 9 + i)] == 0) {
                cut = i;
                deleted = true;
                break;
            }
        const std::int64_t entrySize = ((len + 11 + (ftype ? 1 : 0)) + 7) / 8 * 8;
        bool valid = len > 0 && cut > 0 && p + entrySize <= area.To;
        if (valid && inFree) {
            // Inside free space only an entry whose tag still names its own
            // offset (or lies where the region's own tag is) is believed.
            const std::int64_t tagAt = p + entrySize - 2;
            valid = tagAt < freeEnd && (static_cast<std::int64_t>(Get(buf, tagAt, 2)) == p || tagAt == freeEnd - 2);
            // And an inode number that names an inode of the volume.
            std::uint32_t g = 0;
            std::int64_t rel = 0, s = 0;
            std::int32_t c = 0, o = 0;
            valid = valid && inode > 0 && (regionStart || InodeNumberToSectorNumber(d, inode, g, rel, s, c, o));
        }
        if (!valid && !inFree && !regionStart && len > 0 && p + entrySize <= area.To) valid = cut > 0;
        if (valid) {
            TFileEntry e;
            e.FileName = NameAt(buf, p + 9, cut);
            e.Inode = inode;
            e.Deleted = deleted;
            e.FileType = ftype ? TypeOfDirectoryByte(Get(buf, p + 9 + len, 1)) : TypeOfName(e.FileName);
            if (e.FileName == ".") {
                if (!deleted) ADotInode = inode;
            } else if (!e.FileName.empty() && e.FileName != ".." && Kept(e.FileType) &&
                       e.FileName.find('/') == std::string::npos) {
                AEntries.push_back(e);
            }
        }
        // A live entry or a believed deleted one is stepped over whole; else
        // the next 8-byte position is tried (free space, damage).
        p += valid ? entrySize : 8;
        if (freeEnd > 0 && p >= freeEnd) {
            p = freeEnd;
            freeEnd = 0;
        }
    }
}

void TXFS::ReadDirectoryExtents(TWalk& w, const TExtents& AExtents, TFileEntries& AEntries)
{
    const TDriveInfo* d = w.Drive;
    if (!d) return;
    const std::int64_t per = std::max<std::uint32_t>(d->XFSInfo.DirectoryBlocks, 1);
    const std::int64_t bs = d->XFSInfo.BlockSize;
    const std::int64_t limit = DataBlockLimit(d);
    // The physical block of a logical one, -1 when no extent holds it.
    const auto physical = [&](std::int64_t ALogical) -> std::int64_t {
        auto it = std::upper_bound(AExtents.begin(), AExtents.end(), ALogical,
                                   [](std::int64_t v, const TExtent& e) { return v < e.Offset; });
        if (it == AExtents.begin()) return -1;
        --it;
        return ALogical < it->Offset + it->Count && !it->Unwritten ? it->Block + (ALogical - it->Offset) : -1;
    };
    for (const TExtent& e : AExtents) {
        if (e.Offset >= limit) break;
        // Each directory block starts at a multiple of its length in blocks;
        // one begun in an earlier extent is met there (and then seen).
        for (std::int64_t b = e.Offset / per * per; b < e.Offset + e.Count && b < limit; b += per) {
            const std::int64_t start = physical(b);
            if (start < 0 || !w.AnalysedBlocks.insert(start).second) continue;
            TBytes block(static_cast<std::size_t>(per * bs), 0);
            bool any = false;
            // The block's pieces, read where their extents put them.
            for (std::int64_t i = 0; i < per;) {
                const std::int64_t p = physical(b + i);
                std::int64_t run = 1;
                while (i + run < per && physical(b + i + run) == p + run) ++run;
                std::int64_t sector = 0;
                if (p >= 0 && BlockNumberToSectorNumber(d, p, sector)) {
                    const TBytes got = ReadVolume(d, sector, run * bs);
                    if (!got.empty()) {
                        std::copy(got.begin(), got.end(), block.begin() + i * bs);
                        any = true;
                    }
                }
                i += run;
            }
            if (!any) continue;
            std::int64_t dot = 0;
            ParseDirectoryBlock(d, block, AEntries, dot);
        }
    }
}

void TXFS::ReadDirectory(TWalk& w, const TBytes& buf, std::int64_t ACoreOffset, const TInodeCore& c,
                         TFileEntries& AEntries, bool)
{
    const TDriveInfo* d = w.Drive;
    const std::int64_t fork = ACoreOffset + c.ForkOffset;
    switch (c.DataForkFormat) {
    case XFS_DINODE_FMT_LOCAL:
        ParseShortFormDirectory(buf, fork, fork + c.ForkSize, d->XFSInfo.FlagInodeTypeInDir, AEntries);
        break;
    case XFS_DINODE_FMT_EXTENTS: {
        TExtents extents;
        ParseExtentList(buf, fork, extents, std::min<std::int64_t>(c.DataExtentCount, c.ForkSize / 16));
        std::stable_sort(extents.begin(), extents.end(), [](const TExtent& a, const TExtent& b) { return a.Offset < b.Offset; });
        ReadDirectoryExtents(w, extents, AEntries);
        break;
    }
    case XFS_DINODE_FMT_BTREE: {
        TExtents extents;
        ReadDataBTreeRoot(d, buf, fork, c.ForkSize, false, extents, w.AnalysedBlocks);
        std::stable_sort(extents.begin(), extents.end(), [](const TExtent& a, const TExtent& b) { return a.Offset < b.Offset; });
        ReadDirectoryExtents(w, extents, AEntries);
        break;
    }
    default: break;
    }
}

bool TXFS::ReadInode(TWalk& w, std::int64_t AInode, TInodeCore& ACore, bool AReadDirectory, bool& AAlreadyAnalysed,
                     bool AFromScan, TFileEntries& AEntries)
{
    AEntries.clear();
    AAlreadyAnalysed = false;
    ACore = TInodeCore{};
    try {
        const TDriveInfo* d = w.Drive;
        std::uint32_t group = 0;
        std::int64_t rel = 0, sector = 0;
        std::int32_t count = 0, offset = 0;
        if (!InodeNumberToSectorNumber(d, AInode, group, rel, sector, count, offset)) return false;
        AAlreadyAnalysed = AFromScan ? w.AnalysedInodes.count(AInode) != 0 : !w.AnalysedInodes.insert(AInode).second;
        // Inodes are read in chunks of 16 KiB: a walk meets neighbours.
        const std::int64_t bps = d->BytesPerSector;
        const std::int64_t chunkSectors = std::max<std::int64_t>((16 << 10) / bps, 1);
        const std::int64_t chunk = sector / chunkSectors * chunkSectors;
        const std::int64_t at = (sector - chunk) * bps + offset;
        if (w.ChunkSector != chunk || static_cast<std::int64_t>(w.Chunk.size()) < at + d->XFSInfo.InodeSize) {
            w.Chunk = ReadVolume(d, chunk, std::max<std::int64_t>(chunkSectors * bps, at + d->XFSInfo.InodeSize));
            w.ChunkSector = w.Chunk.empty() ? -1 : chunk;
        }
        if (static_cast<std::int64_t>(w.Chunk.size()) < at + d->XFSInfo.InodeSize) return false;
        const TBytes inode(w.Chunk.begin() + at, w.Chunk.begin() + at + d->XFSInfo.InodeSize);
        std::int32_t o = 0;
        if (!ParseInodeCore(inode, o, false, ACore, d->XFSInfo.InodeSize)) return false;
        // A scan's visit of an inode the walk has seen gives its core only.
        if (AFromScan && AAlreadyAnalysed) return false;
        if (ACore.FileType == TFileType::ftDirectory && AReadDirectory && !AAlreadyAnalysed)
            ReadDirectory(w, inode, 0, ACore, AEntries);
        return true;
    } catch (...) {
        return false;
    }
}
