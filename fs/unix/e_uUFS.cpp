// UFS superblocks: recognition in either byte order, the drive's facts, the
// cylinder-group geometry, the placement of a superblock found by a scan
// (the primary or a group's copy) and the structure map.
#include "e_uUFS.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/e_uAnalyserTable.h"
#include "core/e_uFormat.h"
#include "e_uUFS_Internal.h"
#include "e_uUnixFS_Support.h"

// Superblock bytes are turned into drive geometry by Parse, which takes one variant and one byte
// order per call and passes only what IsSystemFilled accepts. The IsPartition tests run it on
// throwaway drive records, while the GetDriveInfo overloads run it on the real one, trying orders,
// variants and places until one fits. SuperBlockSector must be set before Parse, which compares it
// with the primary's place to decide whether the free counts apply. Later methods, for placement
// and for the map, work from the stored UFSInfo, in which BlockSize is the fragment size and
// offsets are counted in fragments.
TUFS* UFS = nullptr;

using namespace UFSLayout;

namespace {

// Divisors throughout use this, so an unset sector size counts as 512 and does not divide by zero.
std::int64_t SectorBytes(const TDriveInfo& d) { return d.BytesPerSector > 0 ? d.BytesPerSector : 512; }

// The byte offset of the primary superblock for the variant: 8192 for UFS1;
// for UFS2 what the superblock names (makefs and newfs -O1 style images put
// UFS2 at 8192 and say so), else 65536.
std::int64_t PrimaryOffset(bool AUFS2, std::int64_t AUFS2Location)
{
    return AUFS2 ? AUFS2Location : kUFS1SuperblockOffset;
}

}  // namespace

// Only the exact value 8192 is honoured. Any other stored location, damaged ones included, gives
// the standard UFS2 place, so the result is one of two offsets.
std::int64_t TUFS::UFS2SuperblockOffset(const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool ALittleEndian)
{
    const std::uint64_t loc = UnixFS::Field(buf, AStart, kSbLocation, 8, ALittleEndian);
    return loc == static_cast<std::uint64_t>(kUFS1SuperblockOffset) ? kUFS1SuperblockOffset : kUFS2SuperblockOffset;
}

// Anything not marked UFS1, a null drive included, gets the 256-byte size. FileSystem must
// therefore be set before any inode table is measured.
std::int32_t TUFS::GetInodeSize(const TDriveInfo* d)
{
    return d && d->FileSystem == TFileSystem::fsUFS1 ? 128 : 256;
}

std::int64_t TUFS::InodeCount(const TDriveInfo* d)
{
    if (!d)
        return 0;
    // Two 32-bit fields from the superblock: their product fits 64 bits
    // unsigned, not always signed (a hostile one is refused by its size).
    const std::uint64_t count = static_cast<std::uint64_t>(d->UFSInfo.TotalGroups) * d->UFSInfo.InodesPerGroup;
    // The cap keeps an oversized product positive, so the 32-bit limit in IsSystemFilled rejects
    // it instead of seeing a negative count.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX));
}

// Filled and sound: every later computation relies on these bounds, so a
// superblock that fails one is not a volume at all.
bool TUFS::IsSystemFilled(const TDriveInfo* d)
{
    if (!d) return false;
    const TUFSInfo& u = d->UFSInfo;
    // Zero marks a field as not read. It also protects the later divisions by BlockSize and the
    // modular group arithmetic from a zero operand.
    if (u.OffsetSuperblock == 0 || u.OffsetGroupDescriptor == 0 || u.OffsetInodes == 0 || u.TotalGroups == 0 ||
        u.BlockSize == 0 || u.InodesPerGroup == 0 || u.BlocksPerGroup == 0)
        return false;
    // Fragments of 512 to 65536 bytes (a power of two), 1, 2, 4 or 8 of them
    // per block, blocks of at most 65536 bytes.
    if (u.BlockSize < 512 || u.BlockSize > 65536 || (u.BlockSize & (u.BlockSize - 1)) != 0) return false;
    if (u.FragCount != 1 && u.FragCount != 2 && u.FragCount != 4 && u.FragCount != 8) return false;
    // BlockSize is one fragment, so the block is the product: 8 fragments of 8192 bytes just pass,
    // 8 of 16384 do not.
    if (static_cast<std::uint64_t>(u.BlockSize) * u.FragCount > 65536) return false;
    // The groups cover the volume, the headers and the inode table lie inside a group.
    const std::uint64_t covered = static_cast<std::uint64_t>(u.TotalGroups) * u.BlocksPerGroup;
    // The last group may be short but not empty. With 10 groups of 1000 fragments, TotalBlocks
    // must lie between 9001 and 10000.
    if (u.TotalBlocks <= 0 || static_cast<std::uint64_t>(u.TotalBlocks) > covered ||
        covered - u.BlocksPerGroup >= static_cast<std::uint64_t>(u.TotalBlocks))
        return false;  // not covered, or a group past the volume's end
    // The inode table is rounded up to whole fragments: 100 inodes of 256 bytes are 25600 bytes,
    // which take 7 fragments of 4096. The table may end exactly at the group's end.
    const std::uint64_t tableBytes = static_cast<std::uint64_t>(u.InodesPerGroup) * GetInodeSize(d);
    const std::uint64_t tableFrags = (tableBytes + u.BlockSize - 1) / u.BlockSize;
    if (u.OffsetSuperblock >= u.BlocksPerGroup || u.OffsetGroupDescriptor >= u.BlocksPerGroup ||
        u.OffsetInodes + tableFrags > u.BlocksPerGroup)
        return false;
    // Inode numbers are 32-bit in directory entries.
    return covered <= static_cast<std::uint64_t>(INT64_MAX) && InodeCount(d) <= 0xFFFFFFFFLL;
}

// The free count is read afresh from the superblock on disk and subtracted from the inode total. A
// failure also returns 0, so callers cannot tell it from an unused table.
std::int64_t TUFS::UsedInodeCount(const TDriveInfo* d)
{
    try {
        if (!IsSystemFilled(d)) return 0;
        // The sector count is rounded up, so the whole superblock is in the buffer when sectors do
        // not divide it evenly.
        const UnixFS::TBytes buf =
            UnixFS::ReadRelative(d, d->UFSInfo.SuperBlockSector, (kSuperBlockBytes + SectorBytes(*d) - 1) / SectorBytes(*d));
        const bool ufs1 = d->FileSystem == TFileSystem::fsUFS1;
        const std::uint64_t free = UnixFS::Field(buf, 0, ufs1 ? 200 : 1024, ufs1 ? 4 : 8, LittleEndian(d));
        // A free count above the total would make the subtraction negative.
        if (free == 0 || free > static_cast<std::uint64_t>(InodeCount(d))) return 0;
        return InodeCount(d) - static_cast<std::int64_t>(free);
    } catch (...) {
        return 0;
    }
}

// UFS1 shifts each group's headers by a repeating amount, in fragments. With a cycle of 16 and a
// delta of 32, group 18 is shifted by (18 % 16) * 32 = 64. Other variants have no shift and get 0.
std::uint32_t TUFS::GetGroupBaseOffset(const TDriveInfo* d, std::int64_t AGroup)
{
    if (!d || d->FileSystem != TFileSystem::fsUFS1 || d->UFSInfo.BaseOffsetCycle == 0 || AGroup < 0) return 0;
    const std::uint64_t v = static_cast<std::uint64_t>(AGroup % d->UFSInfo.BaseOffsetCycle) * d->UFSInfo.BaseOffsetDelta;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// Fragment 3 of 2048 bytes starts at byte 6144, which is sector 12 when sectors have 512 bytes.
// The result is relative to the volume, so callers add FirstSector; null or negative input gives
// 0.
std::int64_t TUFS::FragmentToSector(const TDriveInfo* d, std::int64_t AFragment)
{
    if (!d || AFragment < 0) return 0;
    const std::int64_t bytes = UnixFS::Bytes(AFragment, d->UFSInfo.BlockSize);
    return bytes / SectorBytes(*d);
}

// Reads one superblock as the given variant and byte order. With AScratch it stops after the
// geometry checks, before sector count, free space and name are filled in. FileSystem is restored
// when those checks fail.
bool TUFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AUFS2,
                 bool ALittleEndian, bool AScratch)
{
    if (!UnixFS::Holds(buf, AStart, kSuperBlockBytes)) return false;
    UnixFS::DefaultSectorSize(d);
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) {
        return UnixFS::Field(buf, AStart, AOffset, ASize, ALittleEndian);
    };
    // The magic is read in the assumed byte order, so the wrong order fails here, before any
    // UFSInfo field is written. Callers find the order by trying both.
    if (f(kSbMagic, 4) != (AUFS2 ? kMagicUFS2 : kMagicUFS1)) return false;
    TUFSInfo& u = d.UFSInfo;
    // The geometry checks count inodes of this variant's size.
    const TFileSystem previous = d.FileSystem;
    d.FileSystem = AUFS2 ? TFileSystem::fsUFS2 : TFileSystem::fsUFS1;
    u.ByteOrder = ALittleEndian ? TByteOrder::boLittleEndian : TByteOrder::boBigEndian;
    if (!AUFS2) {
        u.BaseOffsetDelta = static_cast<std::uint32_t>(f(24, 4));
        const std::uint32_t mask = static_cast<std::uint32_t>(f(28, 4));
        // This keeps the lowest set bit of the mask, the number of groups after which the shift
        // repeats: 0xFFFFFFF0 gives 16. A zero mask gives a cycle of 1, hence no shift in any
        // group.
        u.BaseOffsetCycle = mask != 0 ? (mask & (~mask + 1)) : 1;
    }
    u.OffsetSuperblock = static_cast<std::uint32_t>(f(8, 4));
    u.OffsetGroupDescriptor = static_cast<std::uint32_t>(f(12, 4));
    u.OffsetInodes = static_cast<std::uint32_t>(f(16, 4));
    u.TotalGroups = static_cast<std::uint32_t>(f(44, 4));
    u.InodesPerGroup = static_cast<std::uint32_t>(f(184, 4));
    u.BlocksPerGroup = static_cast<std::uint32_t>(f(188, 4));
    const std::uint64_t total = AUFS2 ? f(1080, 8) : f(36, 4);
    // A total too large for a signed value becomes 0 and takes the same path as a missing one,
    // which assumes that every group is full.
    u.TotalBlocks = total > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(total);
    if (u.TotalBlocks == 0) {
        const std::uint64_t all = static_cast<std::uint64_t>(u.TotalGroups) * u.BlocksPerGroup;
        u.TotalBlocks = all > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(all);
    }
    u.BlockSize = static_cast<std::uint32_t>(f(52, 4));
    // A UFS1 superblock without a fragment size gets it from its sectors per fragment: 4 sectors
    // of 512 bytes make 2048. A product over 32 bits becomes 0, which the geometry check refuses.
    if (!AUFS2 && u.BlockSize == 0) {
        const std::uint64_t perFrag = f(124, 4) * static_cast<std::uint64_t>(d.BytesPerSector);
        u.BlockSize = perFrag > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(perFrag);
    }
    // Block bytes over fragment bytes, such as 16384 / 2048 = 8. The stored count at offset 56 is
    // used only when this division gives nothing.
    u.FragCount = u.BlockSize ? static_cast<std::uint32_t>(f(48, 4) / u.BlockSize) : 0;
    if (u.FragCount == 0) u.FragCount = static_cast<std::uint32_t>(f(56, 4));
    if (!IsSystemFilled(&d)) {
        d.FileSystem = previous;
        return false;
    }
    if (AScratch) return true;
    // This must come before the free space, since the UFS1 calculation below scales by
    // SectorsCount.
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(u.TotalBlocks, u.BlockSize));
    const std::int64_t primary = PrimaryOffset(AUFS2, AUFS2 ? UFS2SuperblockOffset(buf, AStart, ALittleEndian) : 0);
    // Free counts are taken only from a superblock at the primary's place, because the copies in
    // the groups need not be kept current.
    if (u.SuperBlockSector == primary / SectorBytes(d)) {
        if (AUFS2) {
            // The count is in whole blocks, so it is multiplied by both sizes: 1000 blocks of 8
            // fragments of 2048 bytes are 16384000 bytes. The mask drops the sign bit.
            d.aFreeSize = UnixFS::Bytes(static_cast<std::int64_t>(f(1016, 8) & INT64_MAX), u.BlockSize, u.FragCount);
        } else {
            // The free share of the file system is applied to the drive's own size: a quarter free
            // on a drive of 8000000 bytes gives 2000000. Doubles keep the products from
            // overflowing.
            const double freeBytes = static_cast<double>(f(196, 4)) * static_cast<double>(f(52, 4)) * u.FragCount;
            const double all = static_cast<double>(u.TotalBlocks) * u.BlockSize;
            const double bytes = all > 0 ? static_cast<double>(d.SectorsCount) * d.BytesPerSector * freeBytes / all : 0;
            // The limit lies below INT64_MAX, so llround gets a value it can represent. A zero
            // result leaves aFreeSize as it was.
            if (bytes > 0) d.aFreeSize = bytes < 9.0e18 ? static_cast<std::int64_t>(std::llround(bytes)) : INT64_MAX;
        }
    }
    d.VolumeName = AUFS2 ? DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 680, 32) : std::string();
    // UFS1, and UFS2 without a label, show the start of the last mount path kept at offset 212.
    if (d.VolumeName.empty()) d.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 212, 32);
    return true;
}

// The magic in either byte order: a cheap test that most scan positions fail
// before drive records are built for the whole check.
static bool HasMagic(const std::vector<std::uint8_t>& buf, std::int32_t AStart, std::uint32_t AMagic)
{
    // The size test comes first, so the magic is read only when a whole superblock fits in the
    // buffer.
    return UnixFS::Holds(buf, AStart, kSuperBlockBytes) &&
           (UnixFS::Field(buf, AStart, kSbMagic, 4, true) == AMagic ||
            UnixFS::Field(buf, AStart, kSbMagic, 4, false) == AMagic);
}

bool TUFS::IsPartitionUFS1(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (!HasMagic(buf, AStart, kMagicUFS1)) return false;
        // Each byte order gets its own record, because Parse writes into the one it is given.
        TDriveInfo le, be;
        return Parse(le, buf, AStart, false, true, true) || Parse(be, buf, AStart, false, false, true);
    } catch (...) {
        return false;
    }
}

// The superblock's own location field plays no part here; GetDriveInfo compares it with the place
// read.
bool TUFS::IsPartitionUFS2(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (!HasMagic(buf, AStart, kMagicUFS2)) return false;
        TDriveInfo le, be;
        return Parse(le, buf, AStart, true, true, true) || Parse(be, buf, AStart, true, false, true);
    } catch (...) {
        return false;
    }
}

bool TUFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AUFS2)
{
    try {
        return d && (Parse(*d, buf, AStart, AUFS2, true, false) || Parse(*d, buf, AStart, AUFS2, false, false));
    } catch (...) {
        return false;
    }
}

// The variants have different magics, so trying UFS2 first cannot claim a UFS1 superblock.
bool TUFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    return GetDriveInfo(d, buf, AStart, true) || GetDriveInfo(d, buf, AStart, false);
}

// Reads the superblock from disk. A nonzero SuperBlockSector is the only place tried, which lets a
// volume known by a group's copy be read again through it. Zero means unknown, and the standard
// places are probed.
bool TUFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        UnixFS::DefaultSectorSize(*d);
        const std::int64_t before = d->UFSInfo.SuperBlockSector;
        const std::int64_t bps = SectorBytes(*d);
        auto readAt = [d](std::int64_t ASector, bool AUFS2) {
            // Set before parsing, because Parse compares this sector with the primary's place.
            d->UFSInfo.SuperBlockSector = ASector;
            const UnixFS::TBytes buf = UnixFS::ReadRelative(d, ASector, (kSuperBlockBytes + d->BytesPerSector - 1) / d->BytesPerSector);
            if (buf.empty()) return false;
            // A UFS2 superblock at 8192 counts only when it names 8192 as its own place.
            if (AUFS2 && ASector * SectorBytes(*d) == kUFS1SuperblockOffset &&
                UFS2SuperblockOffset(buf, 0, true) != kUFS1SuperblockOffset &&
                UFS2SuperblockOffset(buf, 0, false) != kUFS1SuperblockOffset)
                return false;
            return GetDriveInfo(d, buf, 0, AUFS2);
        };
        auto readVariant = [&](bool AUFS2) {
            if (before != 0) return readAt(before, AUFS2);
            // The usual UFS2 place goes first: with 512-byte sectors, sector 128 and then sector
            // 16.
            if (AUFS2) return readAt(kUFS2SuperblockOffset / bps, true) || readAt(kUFS1SuperblockOffset / bps, true);
            return readAt(kUFS1SuperblockOffset / bps, false);
        };
        bool ok = false;
        // A file system already known limits the search to its variant; otherwise both are tried,
        // UFS2 first.
        if (d->FileSystem == TFileSystem::fsUFS1) ok = readVariant(false);
        else if (d->FileSystem == TFileSystem::fsUFS2) ok = readVariant(true);
        else ok = readVariant(true) || readVariant(false);
        // Each probe leaves its sector behind. Without this reset, the next call would take the
        // last failed place as known and skip the others.
        if (!ok && before == 0) d->UFSInfo.SuperBlockSector = 0;
        return ok;
    } catch (...) {
        return false;
    }
}

namespace {

// A cylinder-group header at the absolute sector: its magic and a group
// number inside the volume; AGroup receives the number.
bool CheckGroupHeader(const TDriveInfo* d, std::int64_t ASector, std::int64_t& AGroup)
{
    if (ASector < 0) return false;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(SectorBytes(*d)), 0);
    // One sector is enough, since the magic and the group number lie near the header's start. A
    // short read is refused before either is looked at.
    if (ReadSectors(d, ASector, 1, buf.data(), static_cast<std::int32_t>(SectorBytes(*d))) < 16) return false;
    const bool le = d->UFSInfo.ByteOrder == TByteOrder::boLittleEndian;
    if (UnixFS::Field(buf, 0, kCgMagicOffset, 4, le) != kCgMagic) return false;
    AGroup = static_cast<std::int64_t>(UnixFS::Field(buf, 0, kCgNumberOffset, 4, le));
    // The number was read as unsigned 32-bit, so only the upper bound needs a test. AGroup has
    // been written even when this returns false.
    return AGroup < d->UFSInfo.TotalGroups;
}

}  // namespace

// Works out where the volume starts from a superblock found at a sector relative to AParentDrive.
// It first assumes the primary and confirms that by group 0's header; failing that, it looks for a
// header just after the superblock and counts back from its group number. If neither is found, the
// primary assumption stands and ASuperBlockCopy stays false.
void TUFS::GetFirstSectorFromSuperblock(const TDriveInfo* AParentDrive, TDriveInfo* d, std::int64_t ASuperBlockSector,
                                        bool& ASuperBlockCopy)
{
    ASuperBlockCopy = false;
    if (!AParentDrive || !d) return;
    try {
        const std::int64_t bps = SectorBytes(*d);
        // What the superblock names as the primary's place (UFS2), read back.
        std::int64_t primary = kUFS1SuperblockOffset;
        if (d->FileSystem != TFileSystem::fsUFS1) {
            std::vector<std::uint8_t> sb(static_cast<std::size_t>(((kSuperBlockBytes + bps - 1) / bps) * bps), 0);
            const bool le = d->UFSInfo.ByteOrder == TByteOrder::boLittleEndian;
            // If the superblock cannot be read again, the standard UFS2 place is assumed.
            primary = ReadSectors(AParentDrive, AParentDrive->FirstSector + ASuperBlockSector,
                                  static_cast<std::int64_t>(sb.size()) / bps, sb.data(), static_cast<std::int32_t>(bps)) > 0
                          ? UFS2SuperblockOffset(sb, 0, le)
                          : kUFS2SuperblockOffset;
        }
        const std::int64_t defaultOffset = primary / bps;
        const std::int64_t at = AParentDrive->FirstSector + ASuperBlockSector;
        // A UFS1 superblock found at absolute sector 2064 with 512-byte sectors puts the start at
        // 2064 - 16 = 2048.
        d->FirstSector = at - defaultOffset;
        d->UFSInfo.SuperBlockSector = defaultOffset;
        std::int64_t g = 0;
        // The start may come out negative when the superblock is near the disk's beginning, so
        // that is tested before reading. The number must be 0, as another group's header here
        // would disprove the assumption.
        if (d->FirstSector >= 0 &&
            CheckGroupHeader(d, d->FirstSector + FragmentToSector(d, d->UFSInfo.OffsetGroupDescriptor), g) && g == 0)
            return;
        // The header that would follow this superblock if it were group g's copy.
        const std::int64_t delta = static_cast<std::int64_t>(d->UFSInfo.OffsetGroupDescriptor) - d->UFSInfo.OffsetSuperblock;
        // A descriptor that does not follow the superblock gives no distance to search by.
        if (delta <= 0) return;
        if (!CheckGroupHeader(d, at + FragmentToSector(d, delta), g)) return;
        // The copy's fragment number within the volume. For UFS2 with g = 2, 1000 fragments per
        // group and a superblock offset of 8 it is 2008, which is 8032 sectors at 2048 bytes per
        // fragment and 512 per sector.
        const std::int64_t v = GetGroupBaseOffset(d, g) + g * static_cast<std::int64_t>(d->UFSInfo.BlocksPerGroup) +
                               d->UFSInfo.OffsetSuperblock;
        d->FirstSector = at - FragmentToSector(d, v);
        // The copy's own place is kept, so later reads return to this superblock, and Parse does
        // not take its free counts.
        d->UFSInfo.SuperBlockSector = at - d->FirstSector;
        ASuperBlockCopy = true;
    } catch (...) {
    }
}

// Lists each group's parts as fragment numbers from the volume's start. The result is empty for a
// null or unsound drive and after an exception, not partly filled.
void TUFS::FillStructure(const TDriveInfo* d, TUFSStructure& AValue)
{
    AValue.clear();
    try {
        if (!IsSystemFilled(d)) return;
        const TUFSInfo& u = d->UFSInfo;
        // The map's rows stop at a number a window can show.
        const std::int64_t groups = std::min<std::int64_t>(u.TotalGroups, kMaxStructureGroups);
        AValue.reserve(static_cast<std::size_t>(groups));
        for (std::int64_t g = 0; g < groups; ++g) {
            TUFSStructureGroup s;
            s.Offset = g * static_cast<std::int64_t>(u.BlocksPerGroup);
            // The UFS1 shift moves the headers and the inode table, but not the group's own start
            // in Offset.
            const std::int64_t start = s.Offset + GetGroupBaseOffset(d, g);
            s.DescriptorGroup = start + u.OffsetGroupDescriptor;
            s.Inodes = start + u.OffsetInodes;
            // Group 0's superblock is the primary, at its own place.
            const std::int64_t primary = d->FileSystem == TFileSystem::fsUFS1 ||
                                                 u.SuperBlockSector * SectorBytes(*d) == kUFS1SuperblockOffset
                                             ? kUFS1SuperblockOffset
                                             : kUFS2SuperblockOffset;
            // The primary's byte offset becomes a fragment number: 65536 / 2048 = 32, or 8192 /
            // 2048 = 4.
            s.SuperBlock = g > 0 ? start + u.OffsetSuperblock : primary / u.BlockSize;
            AValue.push_back(s);
        }
    } catch (...) {
        AValue.clear();
    }
}

// Turns the list per group into four lists per kind of structure, each with one record for every
// group.
void TUFS::FillStructureMap(const TDriveInfo* d, TStructureMap& AResult)
{
    AResult.clear();
    TUFSStructure groups;
    FillStructure(d, groups);
    if (groups.empty()) return;
    try {
        static const char* const names[] = {"Groups", "Superblocks", "Group descriptors", "Inodes"};
        for (int r = 0; r < 4; ++r) {
            TStructureGroup group{false, names[r], {}};
            group.Records.reserve(groups.size());
            for (std::size_t g = 0; g < groups.size(); ++g) {
                const TUFSStructureGroup& s = groups[g];
                // The order must match names above, since r indexes both.
                const std::int64_t block[] = {s.Offset, s.SuperBlock, s.DescriptorGroup, s.Inodes};
                TStructureRecord rec{false, block[r], "Group " + std::to_string(g)};
                rec.Value = "Block " + FormatNumber(block[r]);
                // Block numbers here are fragments, so the fragment size is passed for the
                // conversion to a sector.
                rec.GoTo = StructureBlockSector(block[r], d->UFSInfo.BlockSize, d->BytesPerSector);
                group.Records.push_back(std::move(rec));
            }
            AResult.push_back(std::move(group));
        }
    } catch (...) {
        AResult.clear();
    }
}
