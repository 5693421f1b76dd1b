/*
 * Recognises an XFS superblock in a sector buffer, fills a drive record with its geometry, and
 * turns XFS block and inode numbers into sectors of the volume. Recognition and both forms of
 * GetDriveInfo go through Parse, which reads the big-endian fields and accepts them only after the
 * zero checks and GeometryHolds. The mappings and the structure map then work from the stored
 * geometry, so a record has to be parsed before it is placed, mapped or listed. When the
 * superblock is a copy from a later group, its AGF moves the volume's start back, and
 * SuperBlockSector keeps the copy's distance from that start.
 */
#include "e_uXFS.h"

#include <algorithm>
#include <cstring>

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

// Starts null; the methods defined here are static and work without an instance.
TXFS* XFS = nullptr;

namespace {

// XFS stores these fields big-endian. A field outside the buffer reads as 0, which the geometry
// checks mostly refuse.
std::uint64_t BE(const std::vector<std::uint8_t>& buf, std::int64_t AStart, std::int64_t AOffset, std::int64_t ASize)
{
    return UnixFS::Field(buf, AStart, AOffset, ASize, false);
}

}  // namespace

// True when no geometry field is zero. Parse asks this before GeometryHolds, which subtracts one
// from the unsigned AGCount and would wrap on zero.
bool TXFS::IsSystemFilled(const TDriveInfo* d)
{
    if (!d) return false;
    const TXFSInfo& x = d->XFSInfo;
    return d->BytesPerSector != 0 && x.TotalBlockCount > 0 && x.BlockSize != 0 && x.AGSize != 0 && x.AGCount != 0 &&
           x.InodeSize != 0 && x.InodesPerBlock != 0 && x.DirectoryBlocks != 0 && x.BlockRelativePart != 0 &&
           x.InodeRelativePart != 0;
}

// The magic alone: a cheap test that most scan positions fail before a
// drive record is built for the whole check.
static bool HasMagic(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    // 264 bytes reach the end of the last field Parse copies, the 16-byte UUID at 248, so its
    // memcpy stays inside the buffer once this has passed.
    return UnixFS::Holds(buf, AStart, 264) && std::memcmp(buf.data() + AStart, "XFSB", 4) == 0;
}

// v & (v - 1) clears the lowest set bit: 4096 & 4095 is 0, while 4608 & 4607 leaves 4096. Zero
// would pass that test, hence its own check.
static bool PowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Also 0 when the value is outside 512 to 32768 or past the buffer, so callers must supply their
// own fallback before dividing by it.
std::int32_t TXFS::XFSSectorSize(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    const std::uint64_t v = BE(buf, AStart, 102, 2);
    return v >= 512 && v <= 32768 && PowerOfTwo(v) ? static_cast<std::int32_t>(v) : 0;
}

// The geometry every mapping relies on, checked before anything is sized
// by it: sizes within XFS's limits and consistent with their logs, the
// groups covering the volume's blocks (and not many more), the block and
// inode number widths within 64 bits.
static bool GeometryHolds(const std::vector<std::uint8_t>& buf, std::int32_t AStart, const TXFSInfo& x)
{
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) { return BE(buf, AStart, AOffset, ASize); };
    const std::uint64_t blocklog = f(120, 1), sectlog = f(121, 1), inodelog = f(122, 1), inopblog = f(123, 1);
    // A block size of 4096 needs a log of 12. The log is bounded before the shift, which keeps the
    // shift within 32 bits.
    if (x.BlockSize < 512 || x.BlockSize > 65536 || blocklog > 16 || x.BlockSize != (1u << blocklog)) return false;
    // A zero log is accepted as not set. Clamping to 31 keeps the shift defined, and 1 << 31 can
    // never equal a two-byte field, so an absurd log still fails.
    if (TXFS::XFSSectorSize(buf, AStart) == 0 || (sectlog != 0 && (1u << std::min<std::uint64_t>(sectlog, 31)) != f(102, 2)))
        return false;
    if (x.InodeSize < 128 || x.InodeSize > 2048 || !PowerOfTwo(x.InodeSize) || x.InodeSize > x.BlockSize) return false;
    if (inodelog != 0 && (1u << std::min<std::uint64_t>(inodelog, 31)) != x.InodeSize) return false;
    // With 4096-byte blocks and 512-byte inodes there must be 8 inodes per block and a log of 3.
    if (x.InodesPerBlock != x.BlockSize / x.InodeSize || inopblog > 16 || (1u << inopblog) != x.InodesPerBlock)
        return false;
    // A directory block may span several volume blocks but no more than 64 KiB: with 4096-byte
    // blocks the log can reach 4, for 16 blocks.
    if (f(192, 1) > 16 || std::uint64_t(x.DirectoryBlocks) * x.BlockSize > 65536) return false;
    // The in-group part of a block number must have room for every block of a group: 1000 blocks
    // need at least 10 bits. The mapping refuses widths above 31 as well.
    if (x.BlockRelativePart > 31 || (std::uint64_t(1) << x.BlockRelativePart) < x.AGSize) return false;
    if (x.InodeRelativePart > 56) return false;
    // The last group may be short but not empty. With 4 groups of 1000 blocks, the total must lie
    // between 3001 and 4000. The 128-bit products cannot overflow.
    const unsigned __int128 covered = static_cast<unsigned __int128>(x.AGCount) * x.AGSize;
    if (x.TotalBlockCount <= 0 || covered < static_cast<unsigned __int128>(x.TotalBlockCount)) return false;
    if (static_cast<unsigned __int128>(x.AGCount - 1) * x.AGSize >= static_cast<unsigned __int128>(x.TotalBlockCount))
        return false;
    return true;
}

// The geometry fields are written into d before they are checked, so after a false result they
// must not be relied on. AScratch stops after the checks, leaving out the journal, UUID, size and
// label that only a real record needs.
bool TXFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    if (!HasMagic(buf, AStart)) return false;
    TXFSInfo& x = d.XFSInfo;
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) { return BE(buf, AStart, AOffset, ASize); };
    x.BlockSize = static_cast<std::uint32_t>(f(4, 4));
    x.TotalBlockCount = static_cast<std::int64_t>(f(8, 8));
    x.RootInode = static_cast<std::int64_t>(f(56, 8));
    x.AGSize = static_cast<std::uint32_t>(f(84, 4));
    x.AGCount = static_cast<std::uint32_t>(f(88, 4));
    // Only the low four bits hold the version; the bits above them are feature flags.
    x.Version = static_cast<std::uint8_t>(f(101, 1) & 0x0F);
    x.InodeSize = static_cast<std::uint16_t>(f(104, 2));
    x.InodesPerBlock = static_cast<std::uint16_t>(f(106, 2));
    x.BlockRelativePart = static_cast<std::uint8_t>(f(124, 1));
    // An inode number holds the group, the block within the group and the slot within the block.
    // The part below the group is the sum of the last two widths: 10 block bits and 3 slot bits
    // give 13.
    x.InodeRelativePart = static_cast<std::uint8_t>(f(123, 1) + f(124, 1));
    x.AllocatedInodes = static_cast<std::int64_t>(f(128, 8));
    x.FreeBlockCount = static_cast<std::int64_t>(f(144, 8));
    // A log of 32 or more would make the shift undefined; it gives 0 instead, which IsSystemFilled
    // refuses.
    x.DirectoryBlocks = f(192, 1) < 32 ? 1u << f(192, 1) : 0;
    // Sectors stay in the drive's unit: the superblock's sector size only
    // lays out the volume (a volume of 4096-byte XFS sectors in a partition
    // of a 512-byte disk is read in 512-byte sectors).
    if (d.BytesPerSector <= 0) {
        d.BytesPerSector = 512;
        d.DefaultBytesPerSector = 512;
    }
    if (!IsSystemFilled(&d) || !GeometryHolds(buf, AStart, x)) return false;
    if (AScratch) return true;
    x.JournalBlock = static_cast<std::int64_t>(f(48, 8));
    x.JournalSize = static_cast<std::uint32_t>(f(96, 4));
    const std::uint32_t incompat = static_cast<std::uint32_t>(f(216, 4));
    const bool v5 = x.Version >= 5;
    // A version 5 volume whose user-visible UUID was changed keeps the one stamped in its metadata
    // at 248, flagged by incompat bit 0x4. Otherwise the UUID at 32 serves for both.
    std::memcpy(x.MetaUUID.data(), buf.data() + AStart + (v5 && (incompat & 0x4) ? 248 : 32), 16);
    if (v5) {
        x.FlagInodeTypeInDir = (incompat & 0x1) != 0;
    } else {
        // Version 4 keeps the file-type flag in a second features word; the duplicate at 204 is
        // used when the one at 200 is zero.
        const std::uint64_t features = f(200, 4) != 0 ? f(200, 4) : f(204, 4);
        x.FlagInodeTypeInDir = (features & 0x200) != 0;
    }
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(x.TotalBlockCount, x.BlockSize));
    // Only the superblock at the volume's start supplies the free count, since XFS does not keep
    // the counters in the copies current.
    if (x.SuperBlockSector == 0) d.aFreeSize = UnixFS::Bytes(x.FreeBlockCount, x.BlockSize);
    d.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 108, 12);
    return true;
}

bool TXFS::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (!HasMagic(buf, AStart)) return false;
        TDriveInfo scratch;
        // The scratch record takes Parse's writes, so a mere test changes nothing for the caller.
        return Parse(scratch, buf, AStart, true);
    } catch (...) {
        return false;
    }
}

bool TXFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        return d && Parse(*d, buf, AStart, false);
    } catch (...) {
        return false;
    }
}

bool TXFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        // SuperBlockSector is relative to the volume's start, so a volume found through a copy is
        // read again from that same copy.
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, d->XFSInfo.SuperBlockSector, 1);
        return !buf.empty() && Parse(*d, buf, 0, false);
    } catch (...) {
        return false;
    }
}

// Splits the number into group and block within the group, then makes it linear, because group
// numbers advance by a power of two while groups may be smaller. With 10 relative bits and groups
// of 1000 blocks, block 2053 is group 2, block 5, linear 2005; 4096-byte blocks on 512-byte
// sectors put it at sector 16040. In-group values 1000 to 1023 name no block and are refused.
bool TXFS::BlockNumberToSectorNumber(const TDriveInfo* d, std::int64_t ABlock, std::int64_t& ASectorNumber)
{
    if (!d || ABlock < 0 || d->BytesPerSector <= 0) return false;
    const TXFSInfo& x = d->XFSInfo;
    if (x.BlockRelativePart == 0 || x.BlockRelativePart > 31) return false;
    const std::uint64_t group = static_cast<std::uint64_t>(ABlock) >> x.BlockRelativePart;
    const std::uint64_t inGroup = static_cast<std::uint64_t>(ABlock) & ((std::uint64_t(1) << x.BlockRelativePart) - 1);
    if (group >= x.AGCount || inGroup >= x.AGSize) return false;
    const std::uint64_t linear = group * x.AGSize + inGroup;
    if (linear >= static_cast<std::uint64_t>(x.TotalBlockCount)) return false;
    ASectorNumber = static_cast<std::int64_t>(static_cast<unsigned __int128>(linear) * x.BlockSize /
                                              static_cast<std::uint32_t>(d->BytesPerSector));
    return true;
}

// Works like the block mapping, with the slot as a further part. With 13 relative bits, 8 inodes
// of 512 bytes per 4096-byte block and groups of 1000 blocks, inode 16427 is group 2, relative
// inode 43, so block 5, slot 3: sector 16043 at offset 0 on 512-byte sectors. The group and
// relative inode may be set even when the result is false.
bool TXFS::InodeNumberToSectorNumber(const TDriveInfo* d, std::int64_t AInode, std::uint32_t& AGroup,
                                     std::int64_t& ARelativeInode, std::int64_t& ASectorNumber,
                                     std::int32_t& ASectorCount, std::int32_t& AOffset)
{
    if (!d || AInode <= 0 || d->BytesPerSector <= 0) return false;
    const TXFSInfo& x = d->XFSInfo;
    if (x.InodeRelativePart == 0 || x.InodeRelativePart > 56 || x.InodesPerBlock == 0 || x.InodeSize == 0) return false;
    const std::uint64_t group = static_cast<std::uint64_t>(AInode) >> x.InodeRelativePart;
    if (group >= x.AGCount) return false;
    AGroup = static_cast<std::uint32_t>(group);
    ARelativeInode = static_cast<std::int64_t>(static_cast<std::uint64_t>(AInode) &
                                               ((std::uint64_t(1) << x.InodeRelativePart) - 1));
    const std::uint64_t inGroup = static_cast<std::uint64_t>(ARelativeInode) / x.InodesPerBlock;
    const std::uint64_t slot = static_cast<std::uint64_t>(ARelativeInode) % x.InodesPerBlock;
    if (inGroup >= x.AGSize) return false;
    const std::uint64_t linear = group * x.AGSize + inGroup;
    if (linear >= static_cast<std::uint64_t>(x.TotalBlockCount)) return false;
    const unsigned __int128 byte = static_cast<unsigned __int128>(linear) * x.BlockSize + slot * x.InodeSize;
    const std::uint32_t bps = static_cast<std::uint32_t>(d->BytesPerSector);
    ASectorNumber = static_cast<std::int64_t>(byte / bps);
    AOffset = static_cast<std::int32_t>(byte % bps);
    // Rounded up to cover the whole inode from its offset: a 2048-byte inode takes 4 sectors of
    // 512 bytes.
    ASectorCount = static_cast<std::int32_t>((AOffset + x.InodeSize + bps - 1) / bps);
    return true;
}

// Needs d's geometry already parsed. The AGF names its group, and that many whole groups lie
// between the volume's start and this superblock: for group 2 of 1000 blocks of 4096 bytes, 16000
// sectors of 512. On failure SuperBlockSector stays 0, which treats the superblock as the volume's
// first sector.
bool TXFS::PlaceFromAGF(TDriveInfo& d, std::int64_t ASuperBlockSector, std::int32_t AParentBPS,
                        std::int32_t AXFSSectorSize,
                        const std::function<std::vector<std::uint8_t>(std::int64_t, std::int64_t)>& AReadAt,
                        bool& ASuperBlockCopy)
{
    ASuperBlockCopy = false;
    d.XFSInfo.SuperBlockSector = 0;
    const TXFSInfo& x = d.XFSInfo;
    if (AParentBPS <= 0 || AXFSSectorSize <= 0 || x.BlockSize == 0) return false;
    // The AGF lies one XFS sector after the superblock, in the parent's unit.
    const std::int64_t after = std::max<std::int64_t>(AXFSSectorSize / AParentBPS, 1);
    const std::vector<std::uint8_t> agf = AReadAt(ASuperBlockSector + after, 512);
    if (agf.size() < 12 || std::memcmp(agf.data(), "XAGF", 4) != 0) return false;
    const std::uint64_t g = BE(agf, 0, 8, 4);
    if (g >= x.AGCount) return false;
    const unsigned __int128 offset = static_cast<unsigned __int128>(g) * x.AGSize * x.BlockSize / AParentBPS;
    // A volume cannot start before its parent, so a group offset larger than the superblock's own
    // position is refused.
    if (offset > static_cast<unsigned __int128>(ASuperBlockSector)) return false;
    d.XFSInfo.SuperBlockSector = static_cast<std::int64_t>(offset);
    ASuperBlockCopy = g != 0;
    return true;
}

void TXFS::GetFirstSectorFromSuperBlock(const TDriveInfo* AParentDrive, TDriveInfo* d, std::int64_t ASuperBlockSector,
                                        bool& ASuperBlockCopy)
{
    ASuperBlockCopy = false;
    try {
        if (!AParentDrive || !d) return;
        // The default placement, kept when no matching AGF is found. Either way FirstSector plus
        // SuperBlockSector stays the sector the superblock was read from.
        d->FirstSector = AParentDrive->FirstSector + ASuperBlockSector;
        d->XFSInfo.SuperBlockSector = 0;
        const std::int32_t bps = AParentDrive->BytesPerSector > 0 ? AParentDrive->BytesPerSector : 512;
        const UnixFS::TBytes sb = UnixFS::ReadRelative(AParentDrive, ASuperBlockSector, 1);
        const std::int32_t xs = sb.empty() ? 512 : std::max(XFSSectorSize(sb, 0), 512);
        const auto read = [&](std::int64_t ASector, std::int64_t ABytes) {
            return UnixFS::ReadRelative(AParentDrive, ASector, (ABytes + bps - 1) / bps);
        };
        if (PlaceFromAGF(*d, ASuperBlockSector, bps, xs, read, ASuperBlockCopy))
            d->FirstSector = AParentDrive->FirstSector + ASuperBlockSector - d->XFSInfo.SuperBlockSector;
    } catch (...) {
    }
}

void TXFS::FillStructure(const TDriveInfo* d, TStructureMap& AResult)
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0) return;
        // Copied, since the row makers below run later and must not depend on d still existing.
        const TXFSInfo x = d->XFSInfo;
        if (x.BlockSize == 0 || x.AGSize == 0 || x.AGCount == 0) return;
        const std::int64_t bps = d->BytesPerSector;
        // The AGF, AGI and AGFL lie one, two and three XFS sectors into a
        // group; the superblock tells the XFS sector size.
        std::int64_t xs = bps;
        const UnixFS::TBytes sb = UnixFS::ReadRelative(d, x.SuperBlockSector, 1);
        // When the superblock cannot be read or recognised, the headers are taken to be one drive
        // sector apart.
        if (HasMagic(sb, 0) && XFSSectorSize(sb, 0) > 0) xs = XFSSectorSize(sb, 0);
        const std::int64_t step = std::max<std::int64_t>(xs / bps, 1);
        const auto groupSector = [x, bps](std::int64_t j) {
            return static_cast<std::int64_t>(static_cast<unsigned __int128>(j) * x.AGSize * x.BlockSize /
                                             static_cast<std::uint64_t>(bps));
        };
        // One row per group (and per log block), made when the panel shows it.
        const char* names[] = {"Groups", "Superblocks", "Free space", "Inodes", "Free list"};
        for (int r = 0; r < 5; ++r) {
            TStructureGroup g;
            g.Name = names[r];
            g.Count = std::min<std::int64_t>(x.AGCount, MaxStructureRows);
            g.RecordAt = [r, step, x, groupSector](std::int64_t j) {
                // Groups and superblocks share the group's first sector; the other rows follow at
                // one, two and three steps. With a step of 8, the free list of a group starting at
                // 16000 is at 16024.
                const std::int64_t at = groupSector(j) + (r <= 1 ? 0 : (r - 1) * step);
                // The block shown for a group is linear, j times the group size, not the encoded
                // number that BlockNumberToSectorNumber takes.
                TStructureRecord rec{false, at, "Group " + FormatNumber(j)};
                // A group's row names its first block, the others the sector of their header.
                rec.Value = r == 0 ? "Block " + FormatNumber(j * static_cast<std::int64_t>(x.AGSize))
                                   : "Sector " + FormatNumber(at);
                rec.GoTo = at;
                return rec;
            };
            AResult.push_back(std::move(g));
        }
        // A zero log start means that the log lies on another device, so there is nothing to list
        // in this volume.
        if (x.JournalBlock > 0) {
            TStructureGroup g;
            g.Name = "Journal";
            g.Count = std::min<std::int64_t>(x.JournalSize, MaxStructureRows);
            // Carries only what BlockNumberToSectorNumber reads, the sector size and the geometry,
            // and is captured by value so that rows can be made after this call returns.
            TDriveInfo drive;
            drive.BytesPerSector = d->BytesPerSector;
            drive.XFSInfo = x;
            g.RecordAt = [drive](std::int64_t j) {
                std::int64_t s = 0;
                TStructureRecord rec{false, 0, "Block " + FormatNumber(j)};
                // A log block the volume cannot hold shows no sector and goes nowhere.
                if (BlockNumberToSectorNumber(&drive, drive.XFSInfo.JournalBlock + j, s)) {
                    rec.Address = s;
                    rec.Value = "Sector " + FormatNumber(s);
                    rec.GoTo = s;
                } else {
                    rec.Value = std::string();
                    rec.GoTo = -1;
                }
                return rec;
            };
            AResult.push_back(std::move(g));
        }
    } catch (...) {
        // Drops a half-built map, so the caller gets either the whole list or none.
        AResult.clear();
    }
}
