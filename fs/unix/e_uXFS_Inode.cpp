// XFS inode cores and data forks: extent lists and B-tree forks.
#include <algorithm>
#include <cmath>

#include "e_uXFS.h"
#include "e_uXFS_Layout.h"

using namespace XFSLayout;

namespace {

// Turns raw inode bytes into a TInodeCore and its data fork into a flat list of extents.
// ReadDataExtents drives this for a regular file: it finds and reads the inode, has ParseInodeCore
// fill the core, then decodes the fork either directly with ParseExtentList or through
// ReadDataBTreeRoot, whose leaves go through ParseExtentList too. The core must be parsed first,
// because its fork offset, fork size and extent count bound the later reads. Lists and the set of
// visited blocks belong to the callers.
constexpr std::uint64_t kBigTimeFlag = 1u << 3;  // flags2: times are one 64-bit count of nanoseconds
constexpr std::uint64_t kLargeExtentCounts = 1u << 4;  // flags2: the data fork's extent count is 64 bits at 24
constexpr std::uint64_t kRealtimeFlag = 1u << 0;  // flags: the data fork's blocks are the realtime device's
constexpr std::int64_t kBigTimeEpochOffset = 2147483648LL;  // 1901-12-13 20:45:52 UTC, before 1970
// The most extents one file's map is allowed to hold (16 bytes each).
constexpr std::size_t kMaxExtents = 1u << 22;

// TDateTime counts days, and 25569 is 1970-01-01. One day and half a second (86400, 500000000)
// gives 25570 plus 500 / 86400000. Nanoseconds that round up to 1000 ms simply carry into the next
// second, since the parts are added.
TDateTime UnixToDateTime(std::int64_t ASeconds, std::int64_t ANanoseconds)
{
    const double ms = std::round(static_cast<double>(ANanoseconds) / 1e6);
    return static_cast<double>(ASeconds) / 86400.0 + 25569.0 + ms / 86400000.0;
}

// A raw value of zero yields 0, not the epoch of its format, so an unset time does not appear as a
// date in 1901 or 1970.
TDateTime InodeTime(const TBytes& buf, std::int64_t AAt, bool ALittleEndian, bool ABigTime)
{
    if (ABigTime) {
        const std::uint64_t t = Get(buf, AAt, 8, ALittleEndian);
        if (t == 0) return 0;
        // The unsigned count starts at the 1901 epoch, so the offset is taken off after the
        // division: 2147483648 whole seconds become 0, which is 1970-01-01.
        return UnixToDateTime(static_cast<std::int64_t>(t / 1000000000u) - kBigTimeEpochOffset,
                              static_cast<std::int64_t>(t % 1000000000u));
    }
    // The cast keeps the sign: 0xFFFFFFFF is -1, one second before 1970.
    const std::int32_t seconds = static_cast<std::int32_t>(Get(buf, AAt, 4, ALittleEndian));
    if (seconds == 0) return 0;
    return UnixToDateTime(seconds, static_cast<std::int64_t>(Get(buf, AAt + 4, 4, ALittleEndian) % 1000000000u));
}

TXFS::TFileType TypeOfMode(std::uint64_t AMode)
{
    using T = TXFS::TFileType;
    // The top four bits of the 16-bit mode hold the type: 0x81A4 >> 12 is 8, a regular file.
    switch (AMode >> 12) {
    case 1: return T::ftFIFO;
    case 2: return T::ftCharacterDevice;
    case 4: return T::ftDirectory;
    case 6: return T::ftBlockDevice;
    case 8: return T::ftRegularFile;
    case 10: return T::ftSymbolicLink;
    case 12: return T::ftSocket;
    default: return T::ftUnknown;
    }
}

}  // namespace

// False has two meanings. A core that fails the magic, version or length test leaves AOffset
// alone; a sound core of another type, such as a link, is still filled in and AOffset advanced.
// ReadInode's caller tells them apart by FileType, so the type must be set before the final
// return.
bool TXFS::ParseInodeCore(const TBytes& buf, std::int32_t& AOffset, bool LE, TInodeCore& c, std::int32_t AInodeSize)
{
    const std::int64_t o = AOffset;
    if (o < 0 || Get(buf, o, 2, LE) != 0x494E) return false;
    c = TInodeCore{};
    c.Version = static_cast<std::uint8_t>(Get(buf, o + 4, 1));
    if (c.Version < 1 || c.Version > 3) return false;
    const std::int32_t coreSize = c.Version >= 3 ? 176 : 100;
    // (A logged version 2 core stops before the 4-byte unlinked pointer.)
    if (!UnixFS::Holds(buf, o, c.Version >= 3 ? 176 : 96)) return false;
    c.FileType = TypeOfMode(Get(buf, o + 2, 2, LE));
    c.DataForkFormat = static_cast<std::uint8_t>(Get(buf, o + 5, 1));
    const std::uint64_t flags2 = c.Version >= 3 ? Get(buf, o + 120, 8, LE) : 0;
    c.BigTime = (flags2 & kBigTimeFlag) != 0;
    c.Realtime = (Get(buf, o + 90, 2, LE) & kRealtimeFlag) != 0;
    c.Size = static_cast<std::int64_t>(Get(buf, o + 56, 8, LE));
    c.DataForkCount = static_cast<std::int64_t>(Get(buf, o + 64, 8, LE));
    // Before version 3 flags2 is taken as 0, so the 32-bit count at 76 is used.
    const std::uint64_t extents = (flags2 & kLargeExtentCounts) ? Get(buf, o + 24, 8, LE) : Get(buf, o + 76, 4, LE);
    c.DataExtentCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(extents, UINT32_MAX));
    c.dtAccessed = InodeTime(buf, o + 32, LE, c.BigTime);
    c.dtModified = InodeTime(buf, o + 40, LE, c.BigTime);
    if (c.Version >= 3) {
        c.InodeNumber = static_cast<std::int64_t>(Get(buf, o + 152, 8, LE));
        c.dtCreated = InodeTime(buf, o + 144, LE, c.BigTime);
    } else {
        // Older cores have no creation time; the inode change time at 48 stands in for it.
        c.dtCreated = InodeTime(buf, o + 48, LE, c.BigTime);
    }
    // The data fork runs to the attribute fork (forkoff × 8 bytes after the
    // core) or to the inode's end.
    const std::int32_t room = std::max<std::int32_t>(AInodeSize - coreSize, 0);
    const std::int32_t forkoff = static_cast<std::int32_t>(Get(buf, o + 82, 1)) * 8;
    c.ForkOffset = coreSize;
    // In a 512-byte version 3 inode the room is 336 bytes. A fork offset byte of 35 gives a
    // 280-byte data fork; 0, or 50 (400 bytes, past the end), gives all 336.
    c.ForkSize = forkoff > 0 && forkoff <= room ? forkoff : room;
    AOffset += coreSize;
    return c.FileType == TFileType::ftDirectory || c.FileType == TFileType::ftRegularFile;
}

// Replaces the list's contents, so a caller gathering several leaves needs a separate list for
// each. The count is cut to the whole records the buffer holds.
void TXFS::ParseExtentList(const TBytes& buf, std::int64_t AOffset, TExtents& AExtents, std::int64_t ACount, bool)
{
    AExtents.clear();
    if (AOffset < 0 || ACount <= 0) return;
    const std::int64_t fit = (static_cast<std::int64_t>(buf.size()) - AOffset) / 16;
    const std::int64_t n = std::min<std::int64_t>(ACount, std::max<std::int64_t>(fit, 0));
    AExtents.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        // 128 bits: unwritten flag (1), file offset (54), first block (52), count (21).
        const std::uint64_t l0 = Get(buf, AOffset + i * 16, 8), l1 = Get(buf, AOffset + i * 16 + 8, 8);
        TExtent e;
        e.Unwritten = (l0 >> 63) != 0;
        e.Offset = static_cast<std::int64_t>((l0 & ((std::uint64_t(1) << 63) - 1)) >> 9);
        // The block number straddles both words: 9 high bits from l0, 43 low bits from l1. With l0
        // = 1024 and l1 = (100 << 21) | 3, the extent is file block 2, volume block 100, 3 blocks
        // long.
        e.Block = static_cast<std::int64_t>(((l0 & 0x1FF) << 43) | (l1 >> 21));
        e.Count = static_cast<std::uint32_t>(l1 & 0x1FFFFF);
        if (e.Count != 0) AExtents.push_back(e);
    }
}

// Appends to AExtents without clearing or sorting it. AVisited may come from a wider walk, as with
// directories, and a block already in it is skipped.
void TXFS::ReadDataBTreeRoot(const TDriveInfo* d, const TBytes& buf, std::int64_t AOffset, std::int64_t ASize, bool,
                            TExtents& AExtents, std::set<std::int64_t>& AVisited)
{
    if (!d || AOffset < 0 || ASize < 20 || !UnixFS::Holds(buf, AOffset, ASize)) return;
    const std::uint32_t blockSize = d->XFSInfo.BlockSize;
    // The root in the fork: level, record count, then as many keys as the
    // fork could hold before the pointers.
    const std::int64_t rootLevel = static_cast<std::int64_t>(Get(buf, AOffset, 2));
    // Pointers start after room for rootMax keys, however few are used: a 336-byte fork has room
    // for 20, so they begin at 4 + 160 = 164.
    const std::int64_t rootMax = (ASize - 4) / 16;
    const std::int64_t rootCount = std::min<std::int64_t>(static_cast<std::int64_t>(Get(buf, AOffset + 2, 2)), rootMax);
    if (rootLevel < 1 || rootLevel > 16) return;
    struct TNode {
        std::int64_t Block, ParentLevel;
    };
    std::vector<TNode> work;
    // Pushed last to first, so the stack hands back the leftmost child first and leaves are met in
    // key order.
    for (std::int64_t i = rootCount - 1; i >= 0; --i)
        work.push_back({static_cast<std::int64_t>(Get(buf, AOffset + 4 + rootMax * 8 + i * 8, 8)), rootLevel});
    // The limit is tested between nodes, so a leaf once begun is added whole.
    while (!work.empty() && AExtents.size() < kMaxExtents) {
        const TNode node = work.back();
        work.pop_back();
        std::int64_t sector = 0;
        if (node.Block <= 0 || !AVisited.insert(node.Block).second || !BlockNumberToSectorNumber(d, node.Block, sector))
            continue;
        const TBytes b = ReadVolume(d, sector, blockSize);
        if (b.size() < 24) continue;
        std::int64_t header = 0;
        if (Get(b, 0, 4) == 0x424D4150) header = 24;       // "BMAP"
        else if (Get(b, 0, 4) == 0x424D4133) header = 72;  // "BMA3"
        else continue;
        const std::int64_t level = static_cast<std::int64_t>(Get(b, 4, 2));
        // A child lies below its parent: a node naming itself or an ancestor ends there.
        if (level >= node.ParentLevel) continue;
        // As in the root, capacity and not the count places the pointers: 4096 bytes with a
        // 72-byte header hold 251 records, putting pointers at 2080.
        const std::int64_t maxRecs = (static_cast<std::int64_t>(b.size()) - header) / 16;
        const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(Get(b, 6, 2)), maxRecs);
        if (level == 0) {
            TExtents leaf;
            ParseExtentList(b, header, leaf, count);
            AExtents.insert(AExtents.end(), leaf.begin(), leaf.end());
        } else {
            for (std::int64_t i = count - 1; i >= 0; --i)
                work.push_back({static_cast<std::int64_t>(Get(b, header + maxRecs * 8 + i * 8, 8)), level});
        }
    }
}

// True with an empty list is a valid result, for instance for a realtime file; false means the
// inode could not be read or is not a regular file.
bool TXFS::ReadDataExtents(const TDriveInfo* d, std::int64_t AInode, TExtents& AExtents, TInodeCore* ACore)
{
    AExtents.clear();
    try {
        std::uint32_t group = 0;
        std::int64_t rel = 0, sector = 0;
        std::int32_t count = 0, offset = 0;
        if (!InodeNumberToSectorNumber(d, AInode, group, rel, sector, count, offset)) return false;
        const TBytes buf = ReadVolume(d, sector, std::int64_t(count) * d->BytesPerSector);
        TInodeCore core;
        std::int32_t at = offset;
        const std::int32_t inodeEnd = offset + d->XFSInfo.InodeSize;
        if (buf.size() < static_cast<std::size_t>(inodeEnd)) return false;
        // Cutting out just this inode makes fork offsets relative to its start and stops the
        // parsers' length checks at its end, before a neighbouring inode.
        const TBytes inode(buf.begin() + offset, buf.begin() + inodeEnd);
        at = 0;
        if (!ParseInodeCore(inode, at, false, core, d->XFSInfo.InodeSize) || core.FileType != TFileType::ftRegularFile)
            return false;
        if (ACore) *ACore = core;
        // Blocks of the realtime device: the data device's blocks of those
        // numbers are other files' or metadata, so nothing is read.
        if (core.Realtime) return true;
        if (core.DataForkFormat == XFS_DINODE_FMT_EXTENTS) {
            // The count is capped by the fork's size, so attribute fork bytes are not decoded as
            // extents.
            ParseExtentList(inode, core.ForkOffset, AExtents, std::min<std::int64_t>(core.DataExtentCount, core.ForkSize / 16));
        } else if (core.DataForkFormat == XFS_DINODE_FMT_BTREE) {
            std::set<std::int64_t> visited;
            ReadDataBTreeRoot(d, inode, core.ForkOffset, core.ForkSize, false, AExtents, visited);
        }
        // Extents are placed by their file offsets.
        std::stable_sort(AExtents.begin(), AExtents.end(),
                         [](const TExtent& a, const TExtent& b) { return a.Offset < b.Offset; });
        return true;
    } catch (...) {
        // A failure midway drops the extents gathered so far, so no partial map is returned.
        AExtents.clear();
        return false;
    }
}
