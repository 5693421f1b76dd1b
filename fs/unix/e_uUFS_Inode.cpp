// UFS inodes of both variants, their block pointers folded into fragment
// runs (a zero pointer at any level is a hole of its span), the
// used-fragment maps and the visited sets of a walk.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uUFS.h"
#include "e_uUFS_Internal.h"

using namespace UFSLayout;

namespace {
// With 512-byte sectors and 256-byte inodes one full window holds 128 inodes.
constexpr std::int64_t kInodeWindowSectors = 64;
}

// BlockSize is the size of one fragment here, and TotalBlocks counts fragments. The result is
// either exactly AFragments * BlockSize bytes or empty, which stands for a range outside the
// volume or a read that returned 0.
std::vector<std::uint8_t> UFSLayout::ReadFragments(const TDriveInfo* d, std::int64_t AFirst, std::int64_t AFragments,
                                                   std::int32_t AIncDataSector)
{
    const TUFSInfo& u = d->UFSInfo;
    // Subtracting from TotalBlocks, instead of adding to AFirst, keeps a huge count from
    // overflowing.
    if (AFirst < 0 || AFragments <= 0 || AFirst >= u.TotalBlocks || AFragments > u.TotalBlocks - AFirst) return {};
    const std::int64_t bps = SectorSize(d);
    const std::int64_t bytes = AFragments * u.BlockSize;
    // Reads go by whole sectors, so the count is rounded up and the buffer trimmed afterwards: 3
    // fragments of 1024 bytes on 4096-byte sectors read 4096 bytes and return 3072.
    const std::int64_t sectors = (bytes + bps - 1) / bps;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(sectors * bps), 0);
    const std::int64_t at = d->FirstSector + TUFS::FragmentToSector(d, AFirst) + AIncDataSector;
    if (at < 0 || ReadSectors(d, at, sectors, buf.data(), static_cast<std::int32_t>(bps)) == 0) return {};
    buf.resize(static_cast<std::size_t>(bytes));
    return buf;
}

// The type sits in the top four bits of the 16-bit mode: 0x81A4 gives 8, a regular file.
TUFS::TFileType TUFS::ModeToFileType(std::uint32_t AMode)
{
    switch ((AMode & 0xF000) >> 12) {
    case 1: return TFileType::ftFIFO;
    case 2: return TFileType::ftCharacterDevice;
    case 4: return TFileType::ftDirectory;
    case 6: return TFileType::ftBlockDevice;
    case 8: return TFileType::ftRegularFile;
    case 10: return TFileType::ftSymbolicLink;
    case 12: return TFileType::ftSocket;
    default: return TFileType::ftUnknown;
    }
}

// A directory entry's type byte holds the same codes as the mode's top bits, but unshifted, and 14
// exists only here. The whole value is compared, so stray high bits make it unknown.
TUFS::TFileType TUFS::DirTypeToFileType(std::uint32_t AType)
{
    switch (AType) {
    case 1: return TFileType::ftFIFO;
    case 2: return TFileType::ftCharacterDevice;
    case 4: return TFileType::ftDirectory;
    case 6: return TFileType::ftBlockDevice;
    case 8: return TFileType::ftRegularFile;
    case 10: return TFileType::ftSymbolicLink;
    case 12: return TFileType::ftSocket;
    case 14: return TFileType::ftDuplicate;
    default: return TFileType::ftUnknown;
    }
}

namespace {

// Folds a file's block pointers into runs. Every pointer is checked
// against the volume (all 64 bits of a UFS2 one); a zero pointer is a
// hole of the span it stands for and mapping goes on after it. An
// indirect block is read at most once per file (one naming itself or an
// ancestor ends the map), and no more indirect blocks than the volume
// holds are read.
class TPointerMap {
public:
    // AFragments is the file's length in fragments. PerBlock is the number of pointers in one
    // indirect block: 4096-byte fragments, 8 to a block, hold 32768 / 8 = 4096 UFS2 pointers, or
    // 8192 of UFS1's 4-byte ones.
    TPointerMap(const TDriveInfo* d, TUFS::TDataBlocks& ARuns, std::int64_t AFragments)
        : D(d), U(d->UFSInfo), Runs(ARuns), Remaining(AFragments), LE(LittleEndian(d)),
          PtrSize(d->FileSystem == TFileSystem::fsUFS1 ? 4 : 8),
          PerBlock(static_cast<std::int64_t>(d->UFSInfo.BlockSize) * d->UFSInfo.FragCount / PtrSize),
          ReadsLeft(d->UFSInfo.TotalBlocks / std::max<std::uint32_t>(d->UFSInfo.FragCount, 1) + 1),
          DataLeft(d->UFSInfo.TotalBlocks)
    {
    }

    // ACount pointers at buf[AOffset..]: false to stop (complete or bad).
    bool Direct(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, std::int64_t ACount)
    {
        for (std::int64_t i = 0; i < ACount; ++i)
            if (!Pointer(UnixFS::Field(buf, AOffset, i * PtrSize, PtrSize, LE))) return false;
        return true;
    }

    // An indirect pointer of ALevel (1 single, 2 double, 3 triple).
    bool Indirect(std::uint64_t APointer, int ALevel)
    {
        if (Remaining <= 0) return false;
        if (APointer == 0) return Hole(Span(ALevel));
        // The tests run in this order on purpose: a pointer is recorded in Seen only once it lies
        // inside the volume, and only a new one spends a read from ReadsLeft.
        if (!Inside(APointer, U.FragCount) || !Seen.insert(APointer).second || ReadsLeft-- <= 0) return false;
        const std::vector<std::uint8_t> block = ReadFragments(D, static_cast<std::int64_t>(APointer), U.FragCount);
        if (block.empty()) return false;
        for (std::int64_t i = 0; i < PerBlock; ++i) {
            const std::uint64_t p = UnixFS::Field(block, 0, i * PtrSize, PtrSize, LE);
            // At level 1 the entries point to data, above it to further indirect blocks. A false
            // from any depth passes straight up, so a finished or broken map stops the whole
            // descent.
            if (!(ALevel == 1 ? Pointer(p) : Indirect(p, ALevel - 1))) return false;
        }
        return true;
    }

    // Fragments of the file not yet mapped. Holes and data both reduce it, and mapping ends when
    // it reaches 0.
    std::int64_t Remaining;

private:
    // The fragments one pointer of ALevel stands for, saturating.
    std::int64_t Span(int ALevel) const
    {
        // With 8 fragments to a block and 4096 pointers to an indirect block, a single indirect
        // pointer spans 8 * 4096 = 32768 fragments. Saturating at INT64_MAX does no harm, since
        // Hole cuts the span to Remaining.
        std::int64_t span = U.FragCount;
        for (int i = 0; i < ALevel; ++i)
            span = span > INT64_MAX / std::max<std::int64_t>(PerBlock, 1) ? INT64_MAX : span * PerBlock;
        return span;
    }
    bool Inside(std::uint64_t APointer, std::int64_t ACount) const
    {
        // The unsigned comparison comes first: it rejects 64-bit values that would turn negative
        // in the cast below. The second test makes sure that the last of ACount fragments also
        // fits.
        return APointer < static_cast<std::uint64_t>(U.TotalBlocks) &&
               static_cast<std::int64_t>(APointer) <= U.TotalBlocks - ACount;
    }
    void Add(std::int64_t AStart, std::int64_t ACount)
    {
        // Data at 100 for 8 fragments followed by a pointer to 108 becomes one run of 16. The test
        // of last.Start against 0 is needed because a leading hole {0, 8} would otherwise seem to
        // end where data at fragment 8 begins.
        if (!Runs.empty()) {
            TUFS::TDataBlock& last = Runs.back();
            // Holes join holes; data joins data that ends where it begins.
            if ((AStart == 0 && last.Start == 0) || (AStart != 0 && last.Start != 0 && last.Start + last.Count == AStart)) {
                last.Count += ACount;
                return;
            }
        }
        Runs.push_back(TUFS::TDataBlock{AStart, ACount});
    }
    bool Hole(std::int64_t ASpan)
    {
        const std::int64_t n = std::min(ASpan, Remaining);
        Add(0, n);
        Remaining -= n;
        return Remaining > 0;
    }
    bool Pointer(std::uint64_t APointer)
    {
        if (Remaining <= 0) return false;
        // A file's last block may be only partly used: with 8 fragments to a block and 10
        // remaining, the first pointer maps 8 and the second 2.
        const std::int64_t n = std::min<std::int64_t>(U.FragCount, Remaining);
        if (APointer == 0) return Hole(n);
        // DataLeft is charged inside the condition, so pointers that repeat the same blocks run
        // out once they add up to more than the volume holds.
        if (!Inside(APointer, n) || (DataLeft -= n) < 0) return false;
        Add(static_cast<std::int64_t>(APointer), n);
        Remaining -= n;
        if ((Runs.size() & 1023) == 0) ProcessMessages();
        return Remaining > 0;
    }

    // D, U and Runs refer to the caller's objects, which must outlive the map.
    const TDriveInfo* D;
    const TUFSInfo& U;
    TUFS::TDataBlocks& Runs;
    bool LE;
    // PtrSize must stay declared before PerBlock, whose initializer divides by it; members are
    // initialized in declaration order.
    std::int64_t PtrSize, PerBlock, ReadsLeft;
    std::int64_t DataLeft;  // no file holds more data fragments than the volume
    std::unordered_set<std::uint64_t> Seen;
};

// Zero seconds means no time and gives 0. Nanoseconds are clamped below one second, rounded to
// milliseconds and added as a fraction of a day.
TDateTime InodeTime(std::int64_t ASeconds, std::uint32_t ANanoseconds)
{
    if (ASeconds == 0) return 0;
    const double ms = std::round(static_cast<double>(std::min<std::uint32_t>(ANanoseconds, 999999999)) / 1e6);
    return UnixFS::UnixSecondsToDateTime(ASeconds) + ms / 86400000.0;
}

}  // namespace

// Returns true once the type is accepted, even if the block map broke off early; DataBlocks then
// holds the runs found up to that point. AOtherType tells a known type that is not handled, such
// as a symbolic link, from an unknown one.
bool TUFS::ParseInode(const TDriveInfo* d, const std::vector<std::uint8_t>& buf, std::int64_t AOffset, bool AReadBlocks,
                      TAnalyzedInode& AInode, bool& AOtherType)
{
    AOtherType = false;
    AInode = TAnalyzedInode{};
    if (!IsSystemFilled(d) || !UnixFS::Holds(buf, AOffset, GetInodeSize(d))) return false;
    const bool le = LittleEndian(d), ufs1 = d->FileSystem == TFileSystem::fsUFS1;
    const auto f = [&](std::int64_t AAt, std::int64_t ASize) { return UnixFS::Field(buf, AOffset, AAt, ASize, le); };
    const TFileType type = ModeToFileType(static_cast<std::uint32_t>(f(0, 2)));
    if (type != TFileType::ftDirectory && type != TFileType::ftRegularFile) {
        AOtherType = type != TFileType::ftUnknown;
        return false;
    }
    AInode.FileType = type;
    const std::uint64_t size = f(ufs1 ? 8 : 16, 8);
    // A size that does not fit a signed 64-bit value becomes 0, which also leaves the block map
    // empty.
    AInode.Size = size > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(size);
    const auto seconds = [&](std::int64_t AAt) {
        // UFS1 seconds are 32 bits wide and are sign-extended, so times before 1970 stay negative.
        return ufs1 ? static_cast<std::int64_t>(static_cast<std::int32_t>(f(AAt, 4))) : static_cast<std::int64_t>(f(AAt, 8));
    };
    const auto nanos = [&](std::int64_t AAt) { return static_cast<std::uint32_t>(f(AAt, 4)); };
    AInode.dtAccessed = InodeTime(seconds(ufs1 ? 16 : 32), nanos(ufs1 ? 20 : 68));
    AInode.dtModified = InodeTime(seconds(ufs1 ? 24 : 40), nanos(ufs1 ? 28 : 64));
    // UFS1 inodes have no creation time, so the inode change time stands in for it; UFS2 supplies
    // its birth time.
    AInode.dtCreated = InodeTime(seconds(ufs1 ? 32 : 56), nanos(ufs1 ? 36 : 76));
    if (!AReadBlocks && type != TFileType::ftDirectory) return true;
    const std::int64_t fsize = d->UFSInfo.BlockSize;
    // The length is rounded up to whole fragments: 10000 bytes at 4096 per fragment need 3.
    TPointerMap map(d, AInode.DataBlocks, AInode.Size / fsize + (AInode.Size % fsize != 0 ? 1 : 0));
    const std::int64_t direct = ufs1 ? 40 : 112, indirect = ufs1 ? 88 : 208, step = ufs1 ? 4 : 8;
    // The 12 direct pointers end where the single, double and triple indirect ones begin: 40 + 12
    // * 4 = 88 for UFS1 and 112 + 12 * 8 = 208 for UFS2. File order requires this sequence.
    if (map.Direct(buf, AOffset + direct, 12))
        for (int level = 1; level <= 3; ++level)
            if (!map.Indirect(f(indirect + (level - 1) * step, static_cast<std::int32_t>(step)), level)) break;
    return true;
}

// Splits the number into a cylinder group and an index within its inode table, reads the sectors
// holding that inode and hands them to ParseInode. With a walk the sectors come from its window,
// so one walk must not be used by two threads at once.
bool TUFS::ReadInode(const TDriveInfo* d, TWalk* AWalk, bool AFromScan, TAnalyzedInode& AInode, bool AReadBlocks,
                     std::int64_t AInodeNumber)
{
    try {
        AInode = TAnalyzedInode{};
        if (!IsSystemFilled(d) || AInodeNumber < kRootInode || AInodeNumber >= InodeCount(d)) return false;
        const TUFSInfo& u = d->UFSInfo;
        const std::int64_t g = AInodeNumber / u.InodesPerGroup, i = AInodeNumber % u.InodesPerGroup;
        const std::int64_t isz = GetInodeSize(d), bps = SectorSize(d);
        const std::int64_t frag = GetGroupBaseOffset(d, g) + g * static_cast<std::int64_t>(u.BlocksPerGroup) + u.OffsetInodes;
        if (frag >= u.TotalBlocks) return false;
        // For index 5 with 256-byte inodes and 512-byte sectors, the byte position is 1280: sector
        // 2 of the table, offset 256, and one sector to read.
        const std::int64_t sector = FragmentToSector(d, frag) + i * isz / bps;
        const std::int64_t offset = i * isz % bps;
        const std::int64_t count = (offset + isz + bps - 1) / bps;
        bool other = false, ok = false;
        if (AWalk) {
            // A window of the group's table from this inode on, read once.
            const std::int64_t tableEnd = FragmentToSector(d, frag) + (u.InodesPerGroup * isz + bps - 1) / bps;
            std::vector<std::uint8_t>& w = AWalk->InodeWindow;
            const std::int64_t at = AWalk->InodeWindowSector;
            // The window only extends forward from the inode that loaded it, so an earlier inode,
            // or one reaching past its end, loads a new one.
            if (at < 0 || sector < at || (sector - at + count) * bps > static_cast<std::int64_t>(w.size())) {
                const std::int64_t n = std::max(count, std::min<std::int64_t>(kInodeWindowSectors, tableEnd - sector));
                w.assign(static_cast<std::size_t>(n * bps), 0);
                const std::uint32_t got = ReadSectors(d, d->FirstSector + sector, n, w.data(), static_cast<std::int32_t>(bps));
                // A short read is accepted as long as it covers this inode. Otherwise the window
                // is emptied, so no later call can take its zero fill for inodes.
                if (got < static_cast<std::uint32_t>(count * bps)) {
                    AWalk->InodeWindowSector = -1;
                    w.clear();
                    return false;
                }
                // Only whole sectors actually read stay in the window, as the reuse test above
                // relies on its size.
                w.resize(got / bps * bps);
                AWalk->InodeWindowSector = sector;
            }
            ok = ParseInode(d, w, (sector - AWalk->InodeWindowSector) * bps + offset, AReadBlocks || !AFromScan, AInode, other);
        } else {
            std::vector<std::uint8_t> buf(static_cast<std::size_t>(count * bps), 0);
            if (ReadSectors(d, d->FirstSector + sector, count, buf.data(), static_cast<std::int32_t>(bps)) == 0) return false;
            ok = ParseInode(d, buf, offset, AReadBlocks || !AFromScan, AInode, other);
        }
        // Only an inode that was read but not accepted is counted here; the earlier returns leave
        // the count alone.
        if (!ok && AWalk) ++AWalk->AnalysedInodeCount;
        if (ok && !AFromScan && AWalk) MarkFragments(d, *AWalk, AInode.DataBlocks, true);
        return ok;
    } catch (...) {
        return false;
    }
}

// Returns true when at least one fragment was already marked. With AMark, fragments still unmarked
// are marked as well, and a group beyond the volume's last ends the work.
bool TUFS::MarkFragments(const TDriveInfo* d, TWalk& AWalk, const TDataBlocks& ARuns, bool AMark)
{
    bool found = false;
    try {
        if (!IsSystemFilled(d)) return false;
        const std::int64_t fpg = d->UFSInfo.BlocksPerGroup;
        for (const TDataBlock& run : ARuns) {
            if (run.Start <= 0 || run.Count <= 0) continue;  // holes use no fragment
            for (std::int64_t f = run.Start; f < run.Start + run.Count; ++f) {
                const std::size_t group = static_cast<std::size_t>(f / fpg);
                // With 1000 fragments per group, fragment 2005 is bit 5 of group 2: byte 0, mask
                // 0x20.
                const std::int64_t bit = f % fpg;
                if (group >= AWalk.AnalysedGroups.size()) {
                    if (!AMark || group >= d->UFSInfo.TotalGroups) return found;
                    AWalk.AnalysedGroups.resize(group + 1);
                }
                std::vector<std::uint8_t>& map = AWalk.AnalysedGroups[group].BlocksBitmap;
                // A group's bitmap is allocated at its first mark; until then a query finds it
                // empty and treats its fragments as unmarked.
                if (map.empty() && AMark) map.assign(static_cast<std::size_t>((fpg + 7) / 8), 0);
                const std::size_t byte = static_cast<std::size_t>(bit / 8);
                if (byte >= map.size()) continue;
                const std::uint8_t mask = static_cast<std::uint8_t>(1u << (bit % 8));
                if (map[byte] & mask) found = true;
                else if (AMark) map[byte] |= mask;
            }
        }
    } catch (...) {
    }
    return found;
}

// True means already visited. With AAdd the test and the insertion are one step, so the first call
// for a fragment returns false and later ones true.
bool TUFS::IsDirectoryAnalysed(TWalk& AWalk, bool AAdd, std::int64_t AFragment)
{
    return AAdd ? !AWalk.AnalysedDirs.insert(AFragment).second : AWalk.AnalysedDirs.count(AFragment) != 0;
}

bool TUFS::IsInodeAnalysed(TWalk& AWalk, bool AAdd, std::int64_t AInode)
{
    return AAdd ? !AWalk.AnalysedInodes.insert(AInode).second : AWalk.AnalysedInodes.count(AInode) != 0;
}
