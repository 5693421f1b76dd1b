#include "e_uExtX.h"

#include <algorithm>

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

TExtX* ExtX = nullptr;

namespace {

constexpr std::uint16_t kMagic = 0xEF53;
constexpr std::int64_t kSuperBlockBytes = 376;  // the fields read end before this
constexpr std::uint32_t kCompatJournal = 0x4, kCompatSparseSuper2 = 0x200;
constexpr std::uint32_t kRoCompatSparseSuper = 0x1;
constexpr std::uint32_t kIncompatMetaGroups = 0x10;
constexpr std::uint32_t kIncompatExtents = 0x40, kIncompat64Bit = 0x80, kIncompatFlexGroups = 0x200,
                        kIncompatEAInode = 0x400;

// More groups than this are not taken from a superblock (2^20 groups of
// 32,768 4-KiB blocks: 128 TiB).
constexpr std::int64_t kMaxGroups = std::int64_t{1} << 20;

// 1 when AValue is a power of ABase (1 included).
bool IsPowerOf(std::int64_t AValue, std::int64_t ABase)
{
    if (AValue < 1) return false;
    while (AValue % ABase == 0) AValue /= ABase;
    return AValue == 1;
}

// The superblock's fields the group table needs.
struct TGroupLayout {
    std::int64_t FirstDataBlock = 0;
    std::int64_t Groups = 0;
    std::uint32_t Compat = 0, RoCompat = 0, Incompat = 0;
    std::int64_t ReservedGdtBlocks = 0;
    std::int64_t FirstMetaGroup = 0;
    std::uint32_t Backups[2] = {0, 0};
};

bool HoldsSuperBlockCopy(const TGroupLayout& L, std::int64_t AGroup)
{
    if (AGroup == 0) return true;
    if (L.Compat & kCompatSparseSuper2) return AGroup == L.Backups[0] || AGroup == L.Backups[1];
    if (!(L.RoCompat & kRoCompatSparseSuper)) return true;
    return AGroup == 1 || IsPowerOf(AGroup, 3) || IsPowerOf(AGroup, 5) || IsPowerOf(AGroup, 7);
}

// Where the superblock lies in sectors read from ASector on (ASectorBytes
// each): the primary 1024 bytes into the volume, a copy at the start of its
// group's first block, which on sectors larger than a block need not start
// a sector. -1 when no superblock is there.
std::int64_t SuperblockOffsetIn(const UnixFS::TBytes& buf, std::int64_t ASector, std::int64_t ASectorBytes)
{
    const std::int64_t primary = 1024 - ASector * ASectorBytes;
    if (primary > 0)
        return UnixFS::Holds(buf, primary, 1024) && Field(buf, primary, 56, 2) == kMagic ? primary : -1;
    for (std::int64_t at = 0; at < ASectorBytes && UnixFS::Holds(buf, at, 1024); at += 1024)
        if (Field(buf, at, 56, 2) == kMagic) return at;
    return -1;
}

}  // namespace

std::int64_t TExtX::GroupFirstBlock(const TDriveInfo* d, std::int64_t AGroup)
{
    // Group 0 begins with the first data block: 1 with 1024-byte blocks
    // (block 0 holds the boot area and the superblock), else 0.
    if (!d || AGroup < 0) return 0;
    return AGroup * static_cast<std::int64_t>(d->ExtXInfo.BlocksPerGroup) + (d->ExtXInfo.BlockSize == 1024 ? 1 : 0);
}

std::int64_t TExtX::BlockToSector(const TDriveInfo* d, std::int64_t ABlock)
{
    if (!d || ABlock < 0 || d->BytesPerSector <= 0) return -1;
    const std::int64_t bytes = UnixFS::Bytes(ABlock, d->ExtXInfo.BlockSize);
    if (ABlock > 0 && bytes == INT64_MAX) return -1;
    return bytes / d->BytesPerSector;
}

std::int64_t TExtX::GetMainGroupDescriptorsLocation(const TDriveInfo* d)
{
    if (!d || d->ExtXInfo.BlockSize == 0 || d->BytesPerSector <= 0) return 1;
    const std::int64_t bs = d->ExtXInfo.BlockSize, bps = d->BytesPerSector;
    // A copy in use: the table follows the block that holds it.
    if (d->ExtXInfo.SuperBlockSector * bps > 1024) {
        const std::int64_t superBlock = UnixFS::Bytes(d->ExtXInfo.SuperBlockSector, bps) / bs;
        return superBlock + 1;
    }
    // The primary: the table follows the first data block.
    return bs == 1024 ? 2 : 1;
}

std::vector<std::uint32_t> TExtX::CollectSuperBlockGroups(const TExtXGroups& AGroups)
{
    std::vector<std::uint32_t> result;
    for (std::size_t g = 0; g < AGroups.size(); ++g)
        if (AGroups[g].HasSuperBlockCopy) result.push_back(static_cast<std::uint32_t>(g));
    return result;
}

std::int64_t TExtX::GetFirstSectorFromSuperblock(PDriveInfo d, const TByteDynArray& buf, std::int32_t AStart,
                                                 bool& ACopy)
{
    ACopy = false;
    try {
        if (!d || !IsSystemFilled(d) || d->BytesPerSector <= 0 || !UnixFS::Holds(buf, AStart, 92)) return -1;
        const std::int64_t g = static_cast<std::int64_t>(Field(buf, AStart, 90, 2));
        ACopy = g != 0;
        std::int64_t offset = 1024;
        if (g != 0) {
            offset = UnixFS::Bytes(GroupFirstBlock(d, g), d->ExtXInfo.BlockSize);
            if (offset == INT64_MAX) return -1;
        }
        d->ExtXInfo.SuperBlockSector = offset / d->BytesPerSector;
        return offset;
    } catch (...) {
        return -1;
    }
}

bool TExtX::FillGroups(const TDriveInfo* d, bool AFillDataBitmap, TExtXGroups& AGroups, std::int64_t* ATotalFolders)
{
    AGroups.clear();
    std::int64_t FolderCount = 0;
    if (ATotalFolders) *ATotalFolders = 0;
    try {
        if (!IsSystemFilled(d)) return false;
        const TExtXInfo& x = d->ExtXInfo;
        // More than 2^33 blocks: their bitmaps alone would pass 1 GiB.
        if (x.TotalBlockCount / 8 / 1024 > (std::int64_t{1} << 20)) return false;
        const std::int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        // The superblock in use, for the layout fields the record does not keep.
        const UnixFS::TBytes sb = UnixFS::ReadRelative(d, x.SuperBlockSector, (1024 + bps - 1) / bps + 1);
        const std::int64_t at = SuperblockOffsetIn(sb, x.SuperBlockSector, bps);
        if (at < 0) return false;
        const auto f = [&](std::int64_t AOffset, std::int64_t ASize) { return Field(sb, at, AOffset, ASize); };
        TGroupLayout L;
        L.FirstDataBlock = static_cast<std::int64_t>(f(20, 4));
        L.Compat = static_cast<std::uint32_t>(f(92, 4));
        L.Incompat = static_cast<std::uint32_t>(f(96, 4));
        L.RoCompat = static_cast<std::uint32_t>(f(100, 4));
        L.ReservedGdtBlocks = static_cast<std::int64_t>(f(206, 2));
        L.FirstMetaGroup = static_cast<std::int64_t>(f(260, 4));
        L.Backups[0] = static_cast<std::uint32_t>(f(588, 4));
        L.Backups[1] = static_cast<std::uint32_t>(f(592, 4));
        const std::int64_t bs = x.BlockSize, bpg = x.BlocksPerGroup;
        if (L.FirstDataBlock != (bs == 1024 ? 1 : 0) && L.FirstDataBlock != 0) return false;
        if (L.FirstDataBlock >= x.TotalBlockCount) return false;
        L.Groups = (x.TotalBlockCount - L.FirstDataBlock + bpg - 1) / bpg;
        const std::int64_t descSize = x.GroupDescriptorsRecordSize;
        // The table must fit the volume and the drive that holds it (a
        // hostile superblock may claim any size).
        const std::int64_t held = std::min(UnixFS::Bytes(x.TotalBlockCount, bs), UnixFS::Bytes(d->SectorsCount, bps));
        if (L.Groups <= 0 || L.Groups > kMaxGroups || descSize < 32 || descSize > bs || L.Groups * descSize > held)
            return false;
        const std::int64_t perBlock = bs / descSize;
        const std::int64_t tableBlocks = (L.Groups + perBlock - 1) / perBlock;
        const bool metaGroups = (L.Incompat & kIncompatMetaGroups) != 0;
        const std::int64_t plainBlocks = metaGroups ? std::min(L.FirstMetaGroup, tableBlocks) : tableBlocks;
        const std::int64_t mainTable = GetMainGroupDescriptorsLocation(d);
        // The block that holds descriptor block k of the table.
        const auto descriptorBlock = [&](std::int64_t k) -> std::int64_t {
            if (k < plainBlocks) return mainTable + k;
            // A meta group's descriptors fill the first block of its first
            // group, after that group's superblock copy.
            const std::int64_t g = k * perBlock;
            return L.FirstDataBlock + g * bpg + (HoldsSuperBlockCopy(L, g) ? 1 : 0);
        };
        AGroups.resize(static_cast<std::size_t>(L.Groups));
        const bool wide = descSize >= 44;
        std::int64_t freeSum = 0;
        std::vector<std::int64_t> freeOf(static_cast<std::size_t>(L.Groups), 0);
        // Read in pieces of up to 256 sectors of consecutive table blocks (a
        // meta-group table is scattered); a failed read keeps what was read.
        const std::int64_t blocksPerRead = std::max<std::int64_t>(1, 256 * bps / bs);
        for (std::int64_t k = 0; k < tableBlocks;) {
            std::int64_t n = 1;
            while (k + n < tableBlocks && n < blocksPerRead && descriptorBlock(k + n) == descriptorBlock(k) + n) ++n;
            // A block may start inside a sector larger than itself.
            const std::int64_t byte = UnixFS::Bytes(descriptorBlock(k), bs);
            if (byte == INT64_MAX) break;
            const std::int64_t first = byte / bps, within = byte % bps;
            const UnixFS::TBytes buf = UnixFS::ReadRelative(d, first, (within + n * bs + bps - 1) / bps);
            if (buf.empty()) break;
            for (std::int64_t i = 0; i < n * perBlock; ++i) {
                const std::int64_t g = k * perBlock + i;
                const std::int64_t o = within + (i / perBlock) * bs + (i % perBlock) * descSize;
                if (g >= L.Groups || !UnixFS::Holds(buf, o, descSize)) break;
                const auto loc = [&](std::int64_t ALo, std::int64_t AHi) {
                    return static_cast<std::int64_t>(Field(buf, o, ALo, 4) | (wide ? Field(buf, o, AHi, 4) << 32 : 0));
                };
                TExtXGroup& grp = AGroups[static_cast<std::size_t>(g)];
                // Every group keeps its own locations (a resized volume's
                // flexible groups need not be contiguous).
                grp.BlockBitmapLocation = loc(0x00, 0x20);
                grp.InodeBitmapLocation = loc(0x04, 0x24);
                grp.InodesLocation = loc(0x08, 0x28);
                freeOf[static_cast<std::size_t>(g)] = static_cast<std::int64_t>(Field(buf, o, 0x0C, 2));
                freeSum += freeOf[static_cast<std::size_t>(g)];
                FolderCount += static_cast<std::int64_t>(Field(buf, o, 0x10, 2) | (wide ? Field(buf, o, 0x30, 2) << 16 : 0));
            }
            k += n;
        }
        // Where each group's data begins: after its superblock copy, its
        // descriptor blocks and its reserved ones, and after every bitmap
        // and inode table that lies in it (with flexible groups the first
        // group of each flex group holds them all).
        const std::int64_t inodeTableBlocks =
            (static_cast<std::int64_t>(x.InodesPerGroup) * x.InodeSize + bs - 1) / bs;
        std::vector<std::int64_t> metaEnd(static_cast<std::size_t>(L.Groups));
        const auto groupStart = [&](std::int64_t g) { return L.FirstDataBlock + g * bpg; };
        for (std::int64_t g = 0; g < L.Groups; ++g) {
            TExtXGroup& grp = AGroups[static_cast<std::size_t>(g)];
            grp.HasSuperBlockCopy = HoldsSuperBlockCopy(L, g);
            std::int64_t end = groupStart(g);
            if (grp.HasSuperBlockCopy) {
                end += 1;
                if (!metaGroups) end += tableBlocks + L.ReservedGdtBlocks;
            }
            if (metaGroups && g >= L.FirstMetaGroup * perBlock) {
                const std::int64_t inMeta = g % perBlock;
                if (inMeta == 0 || inMeta == 1 || inMeta == perBlock - 1) end += 1;
            } else if (metaGroups && grp.HasSuperBlockCopy) {
                end += plainBlocks + L.ReservedGdtBlocks;
            }
            metaEnd[static_cast<std::size_t>(g)] = end;
        }
        // A table may run on into the next groups: each one it covers is
        // claimed up to where it ends.
        const auto claim = [&](std::int64_t ABlock, std::int64_t ACount) {
            if (ABlock < L.FirstDataBlock || ACount <= 0 || ACount > x.TotalBlockCount) return;
            const std::int64_t last = std::min(ABlock + ACount, x.TotalBlockCount);
            while (ABlock < last) {
                const std::int64_t g = (ABlock - L.FirstDataBlock) / bpg;
                if (g >= L.Groups) return;
                const std::int64_t groupEnd = groupStart(g) + bpg;
                std::int64_t& end = metaEnd[static_cast<std::size_t>(g)];
                end = std::max(end, std::min(last, groupEnd));
                ABlock = groupEnd;
            }
        };
        for (const TExtXGroup& grp : AGroups) {
            claim(grp.BlockBitmapLocation, 1);
            claim(grp.InodeBitmapLocation, 1);
            claim(grp.InodesLocation, inodeTableBlocks);
        }
        for (std::int64_t g = 0; g < L.Groups; ++g)
            AGroups[static_cast<std::size_t>(g)].DataLocation =
                std::min(metaEnd[static_cast<std::size_t>(g)], std::min(groupStart(g) + bpg, x.TotalBlockCount));
        if (AFillDataBitmap && freeSum > 0) {
            // One bit per block of the data area, for the blocks the walk
            // reaches; a group without used blocks needs none.
            for (std::int64_t g = 0; g < L.Groups; ++g) {
                TExtXGroup& grp = AGroups[static_cast<std::size_t>(g)];
                const std::int64_t blocks = std::min(groupStart(g) + bpg, x.TotalBlockCount) - groupStart(g);
                const std::int64_t meta = grp.DataLocation - groupStart(g);
                if (blocks > meta && blocks - meta > freeOf[static_cast<std::size_t>(g)])
                    grp.DataBitmap.assign(static_cast<std::size_t>((blocks - meta + 7) / 8), 0);
            }
        }
        if (ATotalFolders) *ATotalFolders = FolderCount;
        return true;
    } catch (...) {
        AGroups.clear();
        return false;
    }
}

bool TExtX::IsSystemFilled(const TDriveInfo* d)
{
    if (!d) return false;
    const TExtXInfo& x = d->ExtXInfo;
    return x.TotalInodeCount != 0 && x.TotalBlockCount != 0 && x.BlockSize != 0 && x.BlocksPerGroup != 0 &&
           x.InodesPerGroup != 0 && x.InodeSize != 0 && x.FlexibleBlockGroupsSize != 0 &&
           x.GroupDescriptorsRecordSize != 0;
}

bool TExtX::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    if (!UnixFS::Holds(buf, AStart, kSuperBlockBytes)) return false;
    UnixFS::DefaultSectorSize(d);
    TExtXInfo& x = d.ExtXInfo;
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) { return Field(buf, AStart, AOffset, ASize); };
    const std::uint32_t incompat = static_cast<std::uint32_t>(f(96, 4));
    x.Has64BitSupport = (incompat & kIncompat64Bit) != 0;
    x.TotalInodeCount = static_cast<std::uint32_t>(f(0, 4));
    x.TotalBlockCount = static_cast<std::int64_t>(f(4, 4) | (x.Has64BitSupport ? f(336, 4) << 32 : 0));
    x.FreeBlockCount = static_cast<std::int64_t>(f(12, 4) | (x.Has64BitSupport ? f(344, 4) << 32 : 0));
    // Blocks of 1 KiB to 64 KiB: the kernel's and e2fsprogs' limit.
    const std::uint64_t n = f(24, 4);
    if (n > 6) return false;
    x.BlockSize = 1u << (10 + n);
    x.BlocksPerGroup = static_cast<std::uint32_t>(f(32, 4));
    x.InodesPerGroup = static_cast<std::uint32_t>(f(40, 4));
    x.LastMountTime = UnixFS::UnixSecondsToDateTime(static_cast<std::int64_t>(f(44, 4)));
    x.InodeSize = f(76, 4) != 0 ? static_cast<std::uint16_t>(f(88, 2)) : 128;
    x.FlexibleBlockGroupsSize = (incompat & kIncompatFlexGroups) && f(372, 1) < 31 ? 1u << f(372, 1) : 1;
    const std::uint16_t descriptor = static_cast<std::uint16_t>(f(254, 2));
    x.GroupDescriptorsRecordSize = x.Has64BitSupport && descriptor != 0 ? descriptor : 32;
    if (!IsSystemFilled(&d) || x.BlockSize % 512 != 0) return false;
    // The geometry every later step relies on: a group's block bitmap and
    // inode bitmap fit one block, an inode record is a power of two from 128
    // to the block size, the groups hold every inode, and descriptors are a
    // power of two that fits a block.
    const std::int64_t bs = x.BlockSize;
    if (x.TotalBlockCount <= 0) return false;
    if (x.BlocksPerGroup < 8 || x.BlocksPerGroup > 8 * bs || x.InodesPerGroup > 8 * bs) return false;
    const std::int64_t groups = (x.TotalBlockCount - 1) / x.BlocksPerGroup + 1;
    if (x.InodeSize < 128 || x.InodeSize > bs || (x.InodeSize & (x.InodeSize - 1)) != 0) return false;
    if (x.GroupDescriptorsRecordSize < 32 || x.GroupDescriptorsRecordSize > bs ||
        (x.GroupDescriptorsRecordSize & (x.GroupDescriptorsRecordSize - 1)) != 0)
        return false;
    std::int64_t inodes = 0;
    if (!__builtin_mul_overflow(groups, static_cast<std::int64_t>(x.InodesPerGroup), &inodes) &&
        inodes < static_cast<std::int64_t>(x.TotalInodeCount))
        return false;
    if (AScratch) return true;
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(x.TotalBlockCount, x.BlockSize));
    x.InodesExtendedAttributes = (incompat & kIncompatEAInode) != 0;
    d.DefaultSectorsPerCluster = static_cast<std::int32_t>(x.BlockSize / static_cast<std::uint32_t>(d.BytesPerSector));
    d.aFreeSize = UnixFS::Bytes(x.FreeBlockCount, x.BlockSize);
    d.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 120, 16);
    x.LastMountPath = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 136, 64);
    if (d.VolumeName.empty()) d.VolumeName = x.LastMountPath;
    x.Journal.Inode = (f(92, 4) & kCompatJournal) ? static_cast<std::uint32_t>(f(224, 4)) : 0;
    return true;
}

bool TExtX::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (Field(buf, AStart, 56, 2) != kMagic) return false;
        TDriveInfo scratch;
        return Parse(scratch, buf, AStart, true);
    } catch (...) {
        return false;
    }
}

TFileSystem TExtX::GetFileSystem(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    const std::uint64_t incompat = Field(buf, AStart, 96, 4);
    if (incompat & (kIncompatExtents | kIncompatFlexGroups | kIncompatEAInode)) return TFileSystem::fsExt4;
    if (Field(buf, AStart, 92, 4) & kCompatJournal) return TFileSystem::fsExt3;
    return TFileSystem::fsExt2;
}

bool TExtX::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        return d && Parse(*d, buf, AStart, false);
    } catch (...) {
        return false;
    }
}

bool TExtX::GetDriveInfo(PDriveInfo d, bool AFillTable)
{
    try {
        if (!d) return false;
        const std::int64_t s = d->BytesPerSector > 512 ? d->BytesPerSector : 512;
        if (d->ExtXInfo.SuperBlockSector <= 0) d->ExtXInfo.SuperBlockSector = 1024 / s;
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, d->ExtXInfo.SuperBlockSector, (1024 + s - 1) / s + 1);
        if (buf.empty()) return false;
        // Where the magic is; without one (a file system the user forced)
        // where the superblock belongs.
        std::int64_t at = SuperblockOffsetIn(buf, d->ExtXInfo.SuperBlockSector, s);
        if (at < 0) at = std::max<std::int64_t>(1024 - d->ExtXInfo.SuperBlockSector * s, 0);
        if (!Parse(*d, buf, static_cast<std::int32_t>(at), false)) return false;
        if (AFillTable) FillGroups(d, true, d->ExtXInfo.Groups);
        return true;
    } catch (...) {
        return false;
    }
}
