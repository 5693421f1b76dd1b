// Logical sectors of a set to member blocks: one rule per RAID type, the
// parity rotation, and the rebuild sources of blocks on missing members.
#include <algorithm>
#include <climits>

#include "core/e_uDrives.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaid_Internal.h"

using RaidInternal::IsMemberPresent;
using RaidInternal::RowSector;

namespace {

using T = TRaidType;
using O = TRaidBlockOrder;
using TBlock = TRaid::TRaidReadBlock;

// A request maps to at most this many blocks; the list ends there (a
// caller asking for more reads in pieces, as ReadSectors does).
constexpr std::size_t kMaxBlocks = std::size_t{1} << 20;

bool IsSynchronous5(O AOrder) { return AOrder == O::rboLeftSynchronous || AOrder == O::rboRightSynchronous; }
// rboHP counts as asynchronous here and as left in IsLeft5, in step with GetParityCol50, which
// rotates it from the last column.
bool IsAsynchronous5(O AOrder)
{
    return AOrder == O::rboLeftAsynchronous || AOrder == O::rboRightAsynchronous || AOrder == O::rboHP;
}
bool IsLeft5(O AOrder)
{
    return AOrder == O::rboLeftSynchronous || AOrder == O::rboLeftAsynchronous || AOrder == O::rboHP;
}

// How the data of a RAID 6 row lies around its P and Q columns.
enum class TData6 { None, FollowsQ, FollowsP, SkipsBoth };

// The synchronous kinds name the parity column that data follows. That must be the second of the
// adjacent pair GetParityCol60 places, or the wrapping data would run into the other parity
// column. None makes the mapping fail.
TData6 Data6(O AOrder)
{
    switch (AOrder) {
    case O::rboLeftSynchronous:
    case O::rboRightSynchronous:
    case O::rboLeftSynchronousP_Q: return TData6::FollowsQ;
    case O::rboLeftSynchronousQP:
    case O::rboRightSynchronousQP: return TData6::FollowsP;
    case O::rboLeftAsynchronous:
    case O::rboRightAsynchronous:
    case O::rboLeftAsynchronousP_Q:
    case O::rboHP:
    case O::rboLeftAsynchronousQP:
    case O::rboRightAsynchronousQP: return TData6::SkipsBoth;
    default: return TData6::None;
    }
}

// The k-th column of 0..W-1 that is neither x nor y (y may be -1).
int SkipColumn(int k, int x, int y)
{
    // The lower column has to be passed first, because the step over it can land on the higher
    // one. For k = 1 with columns 1 and 2 taken, c goes to 2 and then to 3.
    int c = k;
    const int lo = y < 0 ? x : std::min(x, y);
    const int hi = y < 0 ? x : std::max(x, y);
    if (c >= lo)
        ++c;
    if (y >= 0 && lo != hi && c >= hi)
        ++c;
    return c;
}

// Needs a row with at least one column besides x and y, since there is no upper bound in the loop.
// With 0 and 1 taken it returns 2.
int FirstColumnNot(int x, int y)
{
    int c = 0;
    while (c == x || c == y)
        ++c;
    return c;
}

// The column of data block k of a RAID 5 row of AWidth columns whose parity
// is at p, and the row's first data column; false for an order RAID 5 lacks.
bool DataColumn5(O AOrder, std::int64_t k, int p, std::int64_t AWidth, std::int64_t& ACol, int& AStart)
{
    // With five columns and parity at 1, block k = 3 lands in column (1 + 1 + 3) % 5 = 0 when
    // synchronous, and in column 4 when asynchronous. Both results are relative to the row, so for
    // RAID 50 the caller adds the group's first member.
    if (IsSynchronous5(AOrder)) {
        ACol = (p + 1 + k) % AWidth;
        AStart = static_cast<int>((p + 1) % AWidth);
    } else if (IsAsynchronous5(AOrder)) {
        ACol = SkipColumn(static_cast<int>(k), p, -1);
        AStart = FirstColumnNot(p, -1);
    } else {
        return false;
    }
    return true;
}

// The same for a RAID 6 row with P at p and Q at q.
bool DataColumn6(O AOrder, std::int64_t k, int p, int q, std::int64_t AWidth, std::int64_t& ACol, int& AStart)
{
    // k runs from 0 to AWidth - 3, so data that starts after the second parity column wraps round
    // and stops just short of the first.
    switch (Data6(AOrder)) {
    case TData6::FollowsQ:
        ACol = (q + 1 + k) % AWidth;
        AStart = static_cast<int>((q + 1) % AWidth);
        return true;
    case TData6::FollowsP:
        ACol = (p + 1 + k) % AWidth;
        AStart = static_cast<int>((p + 1) % AWidth);
        return true;
    case TData6::SkipsBoth:
        ACol = SkipColumn(static_cast<int>(k), p, q);
        AStart = FirstColumnNot(p, q);
        return true;
    case TData6::None: break;
    }
    return false;
}

// The member block at (column, member row) of the stretch.
void PlaceBlock(const TRaidInfo& R, TBlock& B, std::int64_t AColumn, std::int64_t ASector, std::int64_t ACount)
{
    // Sets the place and the limit only and leaves the other fields of B alone. The limit is the
    // whole member; RAID 5E and the far layout narrow it afterwards, so they must do that after
    // this call.
    const TRaidDisk& d = R.Disks[static_cast<std::size_t>(AColumn)];
    B.DriveNumber = d.DriveNumber;
    B.Offset = d.Offset;
    B.StartingSector = ASector;
    B.SectorCount = ACount;
    B.LimitBytes = d.Size;
}

// A block that starts at or past its member's end is not read.
void MarkPastEnd(TBlock& B)
{
    // A limit of 0 or less means no limit. A partial last sector counts as one: 1100 bytes make 3
    // sectors, so a start at 2 stands and a start at 3 becomes -1. Only the start is tested; the
    // count is not shortened.
    if (B.LimitBytes > 0 && B.StartingSector >= 0 && B.StartingSector >= (B.LimitBytes / 512 + (B.LimitBytes % 512 != 0)))
        B.StartingSector = -1;
}

struct TStretch {
    std::int64_t L = 0;      // logical block
    std::int64_t w = 0;      // sector inside it
    std::int64_t bs = 0;     // sectors per block
    std::int64_t Count = 0;  // sectors of this stretch
};

// Finds the cell of a block (pc, pr) and of its copy (mc, mr), then reads the copy only when the
// first member is absent. No parity is involved, so the result is always a single direct block.
bool MapRaid1E(const TRaidInfo& R, const TStretch& St, TBlock& B)
{
    const std::int64_t n = static_cast<std::int64_t>(R.Disks.size());
    // Unsigned because the near rule needs 2 * L + 1, which can pass the Int64 range but still
    // fits in 64 unsigned bits.
    const std::uint64_t L = static_cast<std::uint64_t>(St.L);
    std::int64_t pc = 0, pr = 0, mc = 0, mr = 0;
    switch (R.BlockOrder) {
    case O::rboNear: {
        // Each block and its copy are two neighbouring cells of the
        // member-major sequence of cells.
        const std::uint64_t cell = 2 * L;
        // With three members, block 1 takes cell 2, which is member 2 in row 0. Its copy in cell 3
        // is member 0 in row 1, so a pair can straddle two rows.
        pc = static_cast<std::int64_t>(cell % n);
        pr = static_cast<std::int64_t>(cell / n);
        mc = static_cast<std::int64_t>((cell + 1) % n);
        mr = static_cast<std::int64_t>((cell + 1) / n);
        break;
    }
    case O::rboInterleaved:
        // Originals take the even rows and copies the odd row below, one member to the right. With
        // three members, block 4 is at member 1, row 2, and its copy at member 2, row 3.
        pc = St.L % n;
        pr = 2 * (St.L / n);
        mc = (pc + 1) % n;
        mr = pr + 1;
        break;
    case O::rboFar:
        pc = St.L % n;
        pr = St.L / n;
        mc = (pc + 1) % n;
        // The copy's row is the same number because it is counted from the start of the second
        // half; that distance goes into B.Offset further down.
        mr = pr;
        break;
    default: return false;
    }
    std::int64_t sector = 0;
    const bool usePrimary = IsMemberPresent(R, pc);
    const TRaidDisk& mirror = R.Disks[static_cast<std::size_t>(mc)];
    // A far copy lies in the second half of its member: without the
    // member's size its place is not known.
    const bool mirrorUsable = R.BlockOrder != O::rboFar || mirror.Size > 0;
    // An absent first member is still chosen when the copy cannot be located, so the block keeps a
    // definite place.
    if (usePrimary || !mirrorUsable) {
        if (!RowSector(pr, St.bs, St.w, sector))
            return false;
        PlaceBlock(R, B, pc, sector, St.Count);
        // Stops a read of an original at the middle of the member, before the copies begin. For a
        // member of unknown size GetFarOffset returns 0, which MarkPastEnd takes as no limit.
        if (R.BlockOrder == O::rboFar)
            B.LimitBytes = TRaid::GetFarOffset(R.Disks[static_cast<std::size_t>(pc)].Size, R.BlockSize);
    } else {
        if (!RowSector(mr, St.bs, St.w, sector))
            return false;
        PlaceBlock(R, B, mc, sector, St.Count);
        if (R.BlockOrder == O::rboFar) {
            // The sector stays relative to the second half, so the offset moves forward by far and
            // the limit shrinks by the same amount.
            const std::int64_t far = TRaid::GetFarOffset(mirror.Size, R.BlockSize);
            B.Offset = mirror.Offset + far;
            B.LimitBytes = mirror.Size - far;
            if (B.LimitBytes <= 0)
                B.StartingSector = -1;
        }
    }
    MarkPastEnd(B);
    return true;
}

// One stretch of the request: the part from logical sector S that lies in
// one block of one member. False when it cannot be mapped.
bool MapStretch(const TRaidInfo& R, std::int64_t S, std::int64_t C, TBlock& B)
{
    // Clears whatever the caller left in B, since the paths below fill only some of its fields.
    B = TBlock{};
    const std::int64_t n = static_cast<std::int64_t>(R.Disks.size());
    // Handled before the block size is checked, because concatenated members need none.
    if (R.RaidType == T::rtJbod) {
        std::int64_t start = 0;
        for (std::int64_t j = 0; j < n; ++j) {
            const TRaidDisk& d = R.Disks[static_cast<std::size_t>(j)];
            // A present member with no size adds nothing to the running start and is passed over.
            if (d.Size <= 0) {
                // A member whose size is not known hides where every later
                // member starts.
                if (!IsMemberPresent(R, j))
                    return false;
                continue;
            }
            // Only whole sectors count, so a partial sector at a member's end takes no logical
            // address.
            const std::int64_t span = d.Size / 512;
            // start never exceeds S here, as it grows only after S was found to lie past the span.
            // With members of 100 and 50 sectors, a request for 30 at sector 90 gives 10 sectors
            // here, and the next call gives 20 from sector 0 of the second member.
            if (S - start < span) {
                PlaceBlock(R, B, j, S - start, std::min(C, span - (S - start)));
                return true;
            }
            start += span;
        }
        return false;
    }

    // A smaller block would make bs zero and the divisions below fail.
    if (R.BlockSize < 512)
        return false;
    TStretch St;
    // With 128 sectors per block, logical sector 1000 is block 7, sector 104 inside it, and at
    // most 24 sectors are left for this stretch.
    St.bs = R.BlockSize / 512;
    St.L = S / St.bs;
    St.w = S % St.bs;
    St.Count = std::min(C, St.bs - St.w);
    const std::int64_t L = St.L;
    const O order = R.BlockOrder;
    const std::int64_t D = R.DisksInGroup;
    std::int64_t col = 0, row = 0, sector = 0;

    // RAID 0, 01 and 10 only set col and row and are placed after the switch. The parity types
    // place their block themselves, because an absent member has to be handed on for rebuilding
    // with its parity columns.
    switch (R.RaidType) {
    case T::rt0:
        col = L % n;
        row = L / n;
        break;
    case T::rt01: {
        // A mirror of striped halves: the first half that has the column.
        if (D < 1 || D > n)
            return false;
        // With four members and D = 2, block 3 has column 1, so members 1 and 3 are tried in turn
        // at row 1. When neither is present col stays at the first.
        const std::int64_t first = L % D;
        col = first;
        for (std::int64_t c = first; c < n; c += D)
            if (IsMemberPresent(R, c)) {
                col = c;
                break;
            }
        row = L / D;
        break;
    }
    case T::rt10: {
        // A stripe over mirror groups of D consecutive members: the first
        // member of the group that is present.
        if (D < 1)
            return false;
        // With four members and D = 2, block 3 belongs to group 1, so members 2 and 3 are tried at
        // row 1. Members beyond the last full group are not used.
        const std::int64_t G = n / D;
        if (G < 1)
            return false;
        const std::int64_t first = D * (L % G);
        col = first;
        for (std::int64_t c = first; c < first + D; ++c)
            if (IsMemberPresent(R, c)) {
                col = c;
                break;
            }
        row = L / G;
        break;
    }
    case T::rt1e: return MapRaid1E(R, St, B);
    case T::rt4: {
        // MappingMinimum has already required two members, so the divisor is at least 1. Parity
        // stays in one column here, and the rotation settings play no part.
        const std::int64_t k = L % (n - 1);
        row = L / (n - 1);
        int p = 0, start = 0;
        if (order == O::rboLeftParity) {
            p = 0;
            col = k + 1;
            start = 1;
        } else if (order == O::rboRightParity) {
            p = static_cast<int>(n - 1);
            col = k;
            start = 0;
        } else {
            return false;
        }
        if (!RowSector(row, St.bs, St.w, sector))
            return false;
        PlaceBlock(R, B, col, sector, St.Count);
        // B must be placed before this call. It gets the lost column, the row's first data column
        // and the parity column, with -1 for a second parity or a spare the type does not have.
        // MarkPastEnd is then reached only by blocks read directly.
        if (!IsMemberPresent(R, col)) {
            TRaid::FillParityBlocks(R, B, static_cast<int>(col), start, p, -1, -1);
            return true;
        }
        break;
    }
    case T::rt5:
    case T::rt5e: {
        if (D < 1 || n > INT_MAX || (R.RaidType == T::rt5e && order == O::rboHP))
            return false;
        const std::int64_t k = L % (n - 1);
        row = L / (n - 1);
        const int p = TRaid::GetParityCol50(row, order, 1, 0, static_cast<int>(D), R.RotateParity,
                                            R.RotateFirstParity, R.ParityGroupOffset);
        // The rotation runs over D columns, so a D above the member count can give a column that
        // no member has; such a row is not mapped.
        if (p >= n)
            return false;
        int start = 0;
        if (!DataColumn5(order, k, p, n, col, start))
            return false;
        if (!RowSector(row, St.bs, St.w, sector))
            return false;
        PlaceBlock(R, B, col, sector, St.Count);
        if (R.RaidType == T::rt5e) {
            // The distributed spare fills each member's last rows.
            const std::int64_t dataRows = TRaid::GetRaid5EDataRows(R);
            // The division guards the product against overflow, and a row count that fails it
            // gives 0.
            B.LimitBytes = dataRows > 0 && dataRows <= INT64_MAX / R.BlockSize ? dataRows * R.BlockSize : 0;
            // Zero would mean no limit to MarkPastEnd, so the block is marked unreadable here
            // instead.
            if (B.LimitBytes <= 0)
                B.StartingSector = -1;
        }
        if (!IsMemberPresent(R, col)) {
            TRaid::FillParityBlocks(R, B, static_cast<int>(col), start, p, -1, -1);
            return true;
        }
        break;
    }
    case T::rt5ee: {
        if (D < 1 || n > INT_MAX)
            return false;
        const std::int64_t k = L % (n - 2);
        row = L / (n - 2);
        const int p = TRaid::GetParityCol50(row, order, 1, 0, static_cast<int>(D), R.RotateParity,
                                            R.RotateFirstParity, R.ParityGroupOffset);
        if (p >= n)
            return false;
        const int N = static_cast<int>(n);
        // The spare side follows the same rule as in the grid: with five members and parity at 0,
        // it is column 4 for a left order and column 1 for a right one.
        const int s = IsLeft5(order) ? (p + N - 1) % N : (p + 1) % N;
        int start = 0;
        // Data starts after whichever of parity and spare comes second, so its n - 2 blocks end
        // just before the pair. For a right order with n = 5, p = 3 and s = 4, the blocks take
        // columns 0, 1 and 2.
        if (order == O::rboLeftSynchronous) {
            col = (p + 1 + k) % n;
            start = (p + 1) % N;
        } else if (order == O::rboRightSynchronous) {
            col = (s + 1 + k) % n;
            start = (s + 1) % N;
        } else if (order == O::rboLeftAsynchronous || order == O::rboRightAsynchronous) {
            col = SkipColumn(static_cast<int>(k), p, s);
            start = FirstColumnNot(p, s);
        } else {
            return false;
        }
        if (!RowSector(row, St.bs, St.w, sector))
            return false;
        PlaceBlock(R, B, col, sector, St.Count);
        if (!IsMemberPresent(R, col)) {
            TRaid::FillParityBlocks(R, B, static_cast<int>(col), start, p, -1, s);
            return true;
        }
        break;
    }
    case T::rt6: {
        if (n > INT_MAX)
            return false;
        const int N = static_cast<int>(n);
        const std::int64_t k = L % (n - 2);
        row = L / (n - 2);
        // Preset because GetParityCol60 leaves both alone for an order it does not know.
        int p = -1, q = -1;
        TRaid::GetParityCol60(row, order, 1, 0, N, R.RotateParity, R.RotateFirstParity, R.ParityGroupOffset, p, q);
        if (p < 0 || q < 0)
            return false;
        int start = 0;
        if (!DataColumn6(order, k, p, q, n, col, start))
            return false;
        if (!RowSector(row, St.bs, St.w, sector))
            return false;
        PlaceBlock(R, B, col, sector, St.Count);
        if (!IsMemberPresent(R, col)) {
            TRaid::FillParityBlocks(R, B, static_cast<int>(col), start, p, q, -1);
            return true;
        }
        break;
    }
    case T::rt50:
    case T::rt60: {
        const bool six = R.RaidType == T::rt60;
        // Must be at least 1, since it divides below; D is also kept within int before W is cast
        // from it.
        const std::int64_t dataPerGroup = D - (six ? 2 : 1);
        if (D < 1 || dataPerGroup < 1 || D > INT_MAX)
            return false;
        const std::int64_t G = n / D;
        if (G < 1 || G > INT_MAX)
            return false;
        const int W = static_cast<int>(D);
        // Blocks fill one group's data columns before moving to the next group of the same row.
        // With eight members in RAID 50 groups of 4, block 10 has l = 3 % 2 = 1, k = 1 and row =
        // 10 / 6 = 1.
        const std::int64_t l = (L / dataPerGroup) % G;
        const std::int64_t k = L % dataPerGroup;
        row = L / (G * dataPerGroup);
        int p = -1, q = -1, start = 0;
        std::int64_t c = 0;
        if (!six) {
            p = TRaid::GetParityCol50(row, order, static_cast<int>(G), static_cast<int>(l), W, R.RotateParity,
                                      R.RotateFirstParity, R.ParityGroupOffset);
            if (!DataColumn5(order, k, p, W, c, start))
                return false;
        } else {
            // RAID 60 has no mapping for these two orders, and the grid leaves their cells blank
            // too.
            if (order == O::rboLeftSynchronousP_Q || order == O::rboLeftAsynchronousP_Q)
                return false;
            TRaid::GetParityCol60(row, order, static_cast<int>(G), static_cast<int>(l), W, R.RotateParity,
                                  R.RotateFirstParity, R.ParityGroupOffset, p, q);
            if (p < 0 || q < 0)
                return false;
            if (!DataColumn6(order, k, p, q, W, c, start))
                return false;
        }
        // Columns up to here count inside the group. The member list and FillGroupParityBlocks
        // take set-wide numbers, so base is added to each of them, while a missing Q stays a plain
        // -1.
        const int base = static_cast<int>(l) * W;
        col = base + c;
        if (!RowSector(row, St.bs, St.w, sector))
            return false;
        PlaceBlock(R, B, col, sector, St.Count);
        if (!IsMemberPresent(R, col)) {
            TRaid::FillGroupParityBlocks(R, B, static_cast<int>(l), static_cast<int>(col), base + start, base + p,
                                         six ? base + q : -1);
            return true;
        }
        break;
    }
    default: return false;
    }
    // Shared end of the three types without parity; the parity types have already set B and only
    // pass on to the end check.
    if (R.RaidType == T::rt0 || R.RaidType == T::rt01 || R.RaidType == T::rt10) {
        if (!RowSector(row, St.bs, St.w, sector))
            return false;
        PlaceBlock(R, B, col, sector, St.Count);
    }
    MarkPastEnd(B);
    return true;
}

// The smallest member count each type's rule can map.
std::int64_t MappingMinimum(T AType)
{
    // Keeps the divisors n, n - 1 and n - 2 in MapStretch above zero. A type without a rule gets a
    // minimum no set can reach, so it maps to nothing.
    switch (AType) {
    case T::rt0:
    case T::rt01:
    case T::rt10:
    case T::rtJbod: return 1;
    case T::rt1e:
    case T::rt4:
    case T::rt5:
    case T::rt5e: return 2;
    case T::rt5ee:
    case T::rt6: return 3;
    case T::rt50: return 4;
    case T::rt60: return 6;
    default: return INT64_MAX;
    }
}

}  // namespace

void TRaid::GetReadBlocks(const TRaidInfo& R, TRaidReadBlocks& Blocks, std::int64_t AStartingSector,
                          std::int64_t ASectorCount)
{
    // Cleared first, so that a refused request leaves an empty list and not the previous one.
    Blocks.clear();
    try {
        // The sign is tested first, which keeps the subtraction from overflowing. After this check
        // S plus C fits Int64 for the whole loop.
        if (AStartingSector < 0 || ASectorCount <= 0 || ASectorCount > INT64_MAX - AStartingSector)
            return;
        // Any member holds the full data at the same sectors, so the first one present serves the
        // whole request as one block. With none present the list stays empty.
        if (R.RaidType == T::rt1) {
            for (std::size_t j = 0; j < R.Disks.size(); ++j)
                if (IsMemberPresent(R, static_cast<std::int64_t>(j))) {
                    TRaidReadBlock b;
                    PlaceBlock(R, b, static_cast<std::int64_t>(j), AStartingSector, ASectorCount);
                    b.DataBlockNumber = static_cast<std::int32_t>(j);
                    MarkPastEnd(b);
                    Blocks.push_back(std::move(b));
                    break;
                }
            return;
        }
        if (static_cast<std::int64_t>(R.Disks.size()) < MappingMinimum(R.RaidType))
            return;
        std::int64_t S = AStartingSector, C = ASectorCount;
        // Each pass maps the front of what is left and moves on by the sectors it got. The first
        // stretch that fails ends the list, so the blocks returned cover the request from its
        // start without gaps; a count below 1 must stop too, or the loop would not advance.
        while (C > 0 && Blocks.size() < kMaxBlocks) {
            TRaidReadBlock b;
            if (!MapStretch(R, S, C, b) || b.SectorCount < 1)
                break;
            S += b.SectorCount;
            C -= b.SectorCount;
            Blocks.push_back(std::move(b));
        }
    } catch (...) {
        // What was mapped stands; the read returns that much.
    }
}

int TRaid::GetParityCol50(std::int64_t ARow, TRaidBlockOrder ABlockOrder, int AGroups, int AGroup,
                          int ADisksInGroup, int ARotateParity, int ARotateFirstParity, bool AParityGroupOffset)
{
    const std::int64_t W = ADisksInGroup;
    // Column 0 is also a valid answer, so callers check the group size and the order themselves.
    if (W <= 0 || ARow < 0)
        return 0;
    std::int64_t r = ARow;
    // Parity stays put for ARotateParity rows at a time, and the first run may have its own
    // length. With 4 and a first run of 2, rows 0 to 1 are step 0, rows 2 to 5 step 1 and rows 6
    // to 9 step 2.
    if (ARotateParity > 1) {
        const std::int64_t f = ARotateFirstParity > 0 ? ARotateFirstParity : ARotateParity;
        r = ARow < f ? 0 : (ARow - f) / ARotateParity + 1;
    }
    // Only r mod W matters below: reduce before adding, so nothing overflows.
    std::int64_t t = r % W;
    // Adds up to (t * AGroups + AGroup) mod W, so the rotation advances from group to group inside
    // a row. With W = 4, two groups, t = 1 and group 1, the result is 3. Without the flag all
    // groups share one column.
    if (AParityGroupOffset) {
        const std::int64_t groupsLess1 = (static_cast<std::int64_t>(AGroups) - 1) % W;
        const std::int64_t shift = (t * ((groupsLess1 + W) % W)) % W;
        t = (t + (static_cast<std::int64_t>(AGroup) % W + W) % W + shift) % W;
    }
    // With W = 4 and t = 1, parity is in column 2 for the left orders and column 1 for the right
    // ones.
    switch (ABlockOrder) {
    case O::rboLeftSynchronous:
    case O::rboLeftAsynchronous:
    case O::rboHP: return static_cast<int>(W - 1 - t);
    case O::rboRightSynchronous:
    case O::rboRightAsynchronous: return static_cast<int>(t);
    default: return 0;
    }
}

void TRaid::GetParityCol60(std::int64_t ARow, TRaidBlockOrder ABlockOrder, int AGroups, int AGroup,
                           int ADisksInGroup, int ARotateParity, int ARotateFirstParity, bool AParityGroupOffset,
                           int& AParityP, int& AParityQ)
{
    const int W = ADisksInGroup;
    // The outputs stay untouched here and for an unknown order, so a caller has to preset them to
    // tell failure from a column.
    if (W <= 0)
        return;
    // The rotation step's column from the last one leftwards, and from the
    // first one rightwards.
    const int left = GetParityCol50(ARow, O::rboLeftSynchronous, AGroups, AGroup, W, ARotateParity,
                                    ARotateFirstParity, AParityGroupOffset);
    const int right = GetParityCol50(ARow, O::rboRightSynchronous, AGroups, AGroup, W, ARotateParity,
                                     ARotateFirstParity, AParityGroupOffset);
    // One column comes from the rotation and the other is its neighbour, wrapping at the edge. In
    // row 0 of five columns without a group offset, the plain left orders give P 3 and Q 4, the
    // left QP orders P 4 and Q 3, and the P_Q orders P 4 and Q 0.
    switch (ABlockOrder) {
    case O::rboLeftSynchronous:
    case O::rboLeftAsynchronous:
    case O::rboHP:
        AParityQ = left;
        AParityP = (AParityQ + W - 1) % W;
        break;
    case O::rboRightSynchronous:
    case O::rboRightAsynchronous:
        AParityP = right;
        AParityQ = (AParityP + 1) % W;
        break;
    case O::rboLeftSynchronousQP:
    case O::rboLeftAsynchronousQP:
        AParityP = left;
        AParityQ = (AParityP + W - 1) % W;
        break;
    case O::rboRightSynchronousQP:
    case O::rboRightAsynchronousQP:
        AParityQ = right;
        AParityP = (AParityQ + 1) % W;
        break;
    case O::rboLeftSynchronousP_Q:
    case O::rboLeftAsynchronousP_Q:
        AParityP = left;
        AParityQ = (AParityP + 1) % W;
        break;
    default: break;
    }
}

std::int64_t TRaid::GetRaid5EDataRows(const TRaidInfo& R)
{
    // The spare space of one member is spread over the ends of all n
    // members, so that after a failure the set still fits RAID 5 over the
    // n - 1 left: each member keeps (n - 2) / (n - 1) of its rows for data
    // and parity.
    const std::int64_t n = static_cast<std::int64_t>(R.Disks.size());
    // Also keeps n - 1 from being zero below. MapStretch treats the 0 as a set with no readable
    // data rows.
    if (R.BlockSize < 512 || n < 3)
        return 0;
    std::int64_t m = 0;
    // The smallest known size decides, as every row needs a block on each member. Members of
    // unknown size are passed over, and if none is known the result is 0.
    for (const TRaidDisk& d : R.Disks)
        if (d.Size > 0)
            m = m == 0 ? d.Size : std::min(m, d.Size);
    const std::int64_t rows = m / R.BlockSize;
    // Multiplying first keeps the rounding to the end, and the wide type holds the product. With
    // 1000 rows and five members, 750 rows remain.
    return static_cast<std::int64_t>(static_cast<__int128>(rows) * (n - 2) / (n - 1));
}

std::int64_t TRaid::GetFarOffset(std::int64_t AMemberSize, std::int64_t ABlockSize)
{
    // 0 stands for an unknown place; MapRaid1E tests the copy's member size itself before relying
    // on the offset.
    if (AMemberSize <= 0 || ABlockSize <= 0)
        return 0;
    // Rounds half the member down to whole blocks. A member of 1000000 bytes with 65536-byte
    // blocks gives 7 blocks, so the copies start at byte 458752.
    return (AMemberSize / (2 * ABlockSize)) * ABlockSize;
}
