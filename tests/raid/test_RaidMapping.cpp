// The block mapping: the layouts' own cases as one table, the parity
// rotation, and a sweep over every type, order, member count and rotation
// that holds the mapping against the layout table cell for cell.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "RaidTestSupport.h"

namespace {

using namespace RaidTest;
using T = TRaidType;
using O = TRaidBlockOrder;

// One expected piece of a read. Offset is in bytes and comes on top of Sector; it defaults to 0,
// so only the cases with a shifted copy spell it out.
struct TWant {
    std::int32_t Drive;
    std::int64_t Sector;  // -1: past the member's end
    std::int64_t Count;
    std::int64_t Offset = 0;
};

// Lets EXPECT_EQ compare whole vectors of pieces, so their order and number count as well.
bool operator==(const TWant& A, const TWant& B)
{
    return A.Drive == B.Drive && A.Sector == B.Sector && A.Count == B.Count && A.Offset == B.Offset;
}

// GoogleTest finds this through the namespace of TWant and prints a failed case with readable
// numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TWant& W)
{
    return os << "(" << W.Drive << ", " << W.Sector << ", " << W.Count << ", +" << W.Offset << ")";
}

// S and C are sectors of the set. The mapper's blocks are copied in its own order, and an empty
// result means it mapped nothing at all.
std::vector<TWant> Map(const TRaidInfo& R, std::int64_t S, std::int64_t C)
{
    TRaid::TRaidReadBlocks blocks;
    TRaid::GetReadBlocks(R, blocks, S, C);
    std::vector<TWant> out;
    for (const auto& b : blocks)
        out.push_back({b.DriveNumber, b.StartingSector, b.SectorCount, b.Offset});
    return out;
}

// One block per logical block of one sector each: (drive, member row).
std::vector<TWant> Cells(std::vector<std::pair<int, int>> ACells)
{
    std::vector<TWant> out;
    // The count of 1 fits only sets with a block size of 512. A row of -1 passes through unchanged
    // and stands for a block past the member's end.
    for (const auto& [col, row] : ACells)
        out.push_back({col, row, 1});
    return out;
}

// Works on its own copy of the description. Sizes are assigned by position, so there may not be
// more of them than members; 0 makes the size of a missing member unknown.
TRaidInfo WithSizes(TRaidInfo R, std::vector<std::int64_t> ASizes)
{
    for (std::size_t i = 0; i < ASizes.size(); ++i)
        R.Disks[i].Size = ASizes[i];
    return R;
}

}  // namespace

TEST(RaidMapping, LayoutCases)
{
    // No entry gets an image: nothing is read here, only drive numbers 0 to 7 have to exist.
    TMemberDrives drives(8);
    // One TiB per member, which keeps the member's end out of the cases that are about the layout.
    const std::int64_t big = std::int64_t{1} << 40;
    // Half the member is 15.875 blocks, cut to 15, so the copy of block 0 begins at byte 15 *
    // 65536 of the next member. Sector 51 * 128 opens block 51, which is row 17 over three
    // members; its copy would start 32 blocks in, past the 31.75 there are, hence -1.
    const std::int64_t far = 2080768;  // 31.75 blocks of 64 KiB: md's far copies start 15 blocks in
    // In the first case a block is 128 sectors, so a start at 100 leaves 28 in block 0, then 128
    // in block 1 and 44 in block 2, together 200. The two RAID 5 cases share their parity, on
    // member 2, 1, 0 by row, and differ in where data begins: row 1 is members 0, 2 when
    // asynchronous, but 2, 0 when synchronous, starting right after the parity.
    const struct {
        const char* What;
        TRaidInfo R;
        std::int64_t S, C;
        // The pieces in the order of the request; an empty list means the description or the range
        // maps to nothing.
        std::vector<TWant> Want;
    } cases[] = {
        {"RAID 0 across three blocks", Describe(T::rt0, O::rboNone, 65536, {0, 1}, big), 100, 200,
         {{0, 100, 28}, {1, 0, 128}, {0, 128, 44}}},
        {"RAID 5 left asynchronous", Describe(T::rt5, O::rboLeftAsynchronous, 512, {0, 1, 2}, big), 0, 6,
         Cells({{0, 0}, {1, 0}, {0, 1}, {2, 1}, {1, 2}, {2, 2}})},
        {"RAID 5 left synchronous", Describe(T::rt5, O::rboLeftSynchronous, 512, {0, 1, 2}, big), 0, 6,
         Cells({{0, 0}, {1, 0}, {2, 1}, {0, 1}, {1, 2}, {2, 2}})},
        {"RAID 6 left synchronous, rows 0, 1", Describe(T::rt6, O::rboLeftSynchronous, 512, {0, 1, 2, 3}, big), 0, 4,
         Cells({{0, 0}, {1, 0}, {3, 1}, {0, 1}})},
        {"RAID 6 left synchronous, row 3", Describe(T::rt6, O::rboLeftSynchronous, 512, {0, 1, 2, 3}, big), 6, 2,
         Cells({{1, 3}, {2, 3}})},
        {"RAID 6 left synchronous P+Q, row 0",
         Describe(T::rt6, O::rboLeftSynchronousP_Q, 512, {0, 1, 2, 3, 4}, big), 0, 3, Cells({{1, 0}, {2, 0}, {3, 0}})},
        {"RAID 5EE right asynchronous, parity on 1, spare on 2",
         Describe(T::rt5ee, O::rboRightAsynchronous, 512, {0, 1, 2, 3, 4}, big), 3, 3,
         Cells({{0, 1}, {3, 1}, {4, 1}})},
        // Four members of ten blocks: six rows of data and parity, four of
        // spare at the end; stripe row 6 lies in the spare.
        {"RAID 5E rows before the spare", Describe(T::rt5e, O::rboLeftAsynchronous, 512, {0, 1, 2, 3}, 5120), 15,
         4, Cells({{0, 5}, {1, 5}, {3, 5}, {0, -1}})},
        {"JBOD over two members", WithSizes(Describe(T::rtJbod, O::rboNone, 0, {0, 1}, 0), {512000, 1024000}), 990,
         20, {{0, 990, 10}, {1, 0, 10}}},
        {"JBOD past its end", WithSizes(Describe(T::rtJbod, O::rboNone, 0, {0, 1}, 0), {512000, 1024000}), 3000, 5,
         {}},
        {"JBOD: a missing member of known size keeps its span",
         WithSizes(Describe(T::rtJbod, O::rboNone, 0, {0, -1, 2}, 0), {512000, 512000, 512000}), 1990, 20,
         {{-1, 990, 10}, {2, 0, 10}}},
        {"JBOD: a missing member of unknown size ends the set",
         WithSizes(Describe(T::rtJbod, O::rboNone, 0, {0, -1, 2}, 0), {512000, 0, 512000}), 990, 20, {{0, 990, 10}}},
        {"block size below a sector", Describe(T::rt0, O::rboNone, 511, {0, 1}, big), 0, 4, {}},
        {"RAID 1 without a present member", Describe(T::rt1, O::rboNone, 0, {-1, -1}, big), 0, 4, {}},
        {"RAID 1 reads its first present member", Describe(T::rt1, O::rboNone, 0, {-1, 1}, big), 7, 4, {{1, 7, 4}}},
        {"RAID 4 an order it does not know", Describe(T::rt4, O::rboLeftSynchronous, 512, {0, 1, 2}, big), 0, 4, {}},
        {"RAID 0 a block past the member's end", Describe(T::rt0, O::rboNone, 512, {0, 1}, 1024), 3, 2,
         {{1, 1, 1}, {0, -1, 1}}},
        {"RAID 0 a block starting exactly at the end", Describe(T::rt0, O::rboNone, 65536, {0, 1}, 65536), 256, 1,
         {{0, -1, 1}}},
        {"RAID 10 of 3-way mirrors: the group's third member",
         Describe(T::rt10, O::rboNone, 512, {-1, -1, 2, 3, 4, 5}, big, 3), 0, 2, {{2, 0, 1}, {3, 0, 1}}},
        {"RAID 01 of three halves: the third half",
         Describe(T::rt01, O::rboNone, 512, {-1, 1, -1, 3, 4, 5}, big, 2), 0, 2, {{4, 0, 1}, {1, 0, 1}}},
        {"RAID 1E far: a copy starts half the member in, whole blocks",
         Describe(T::rt1e, O::rboFar, 65536, {-1, 1, 2}, far), 0, 1, {{1, 0, 1, 15 * 65536}}},
        {"RAID 1E far: a copy past its own half",
         Describe(T::rt1e, O::rboFar, 65536, {-1, 1, 2}, far), 51 * 128, 1, {{1, -1, 1, 15 * 65536}}},
        {"RAID 1E near: a block and its copy are neighbouring cells",
         Describe(T::rt1e, O::rboNear, 512, {0, -1, 2}, big), 0, 2, {{0, 0, 1}, {2, 0, 1}}},
        {"RAID 1E interleaved: the copy on the next member, next row",
         Describe(T::rt1e, O::rboInterleaved, 512, {-1, 1, 2}, big), 0, 2, {{1, 1, 1}, {1, 0, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Map(c.R, c.S, c.C), c.Want) << c.What;
}

TEST(RaidMapping, ParityRotation)
{
    // Rotate is how many rows the parity stays on one member, and First, unless 0, shortens or
    // stretches the first stay alone. With 16 and 4 over four members, rows 0 to 3 have it on
    // column 3, rows 4 to 19 on column 2, and row 20 begins column 1. With 1 it moves on every
    // row, so row 5 is back on column 1.
    const struct {
        O Order;
        int Rotate, First;
        std::vector<std::pair<std::int64_t, int>> RowColumn;
    } rotations[] = {
        {O::rboLeftSynchronous, 16, 0, {{0, 3}, {15, 3}, {16, 2}, {31, 2}, {32, 1}}},
        {O::rboLeftSynchronous, 16, 4, {{0, 3}, {3, 3}, {4, 2}, {19, 2}, {20, 1}}},
        {O::rboRightAsynchronous, 1, 0, {{0, 0}, {1, 1}, {5, 1}}},
    };
    for (const auto& r : rotations)
        for (const auto& [row, col] : r.RowColumn)
            EXPECT_EQ(TRaid::GetParityCol50(row, r.Order, 1, 0, 4, r.Rotate, r.First, false), col)
                << int(r.Order) << " row " << row;
    // RAID 6 of four members, left synchronous: (P, Q) by row.
    const std::pair<int, int> pq[] = {{2, 3}, {1, 2}, {0, 1}, {3, 0}};
    // Both columns move one to the left per row. In row 3 P wraps round to column 3 while Q is on
    // 0, so the pair is not always in rising order.
    for (int row = 0; row < 4; ++row) {
        // -7 cannot be a column, so a result that was not written shows up.
        int p = -7, q = -7;
        TRaid::GetParityCol60(row, O::rboLeftSynchronous, 1, 0, 4, 0, 0, false, p, q);
        EXPECT_EQ(std::make_pair(p, q), pq[row]) << row;
    }
    int p = -7, q = -7;
    TRaid::GetParityCol60(0, O::rboNear, 1, 0, 4, 0, 0, false, p, q);
    EXPECT_EQ(std::make_pair(p, q), std::make_pair(-7, -7));  // an order without P and Q leaves them
    // No particular column is expected at these extremes; the call has to return, and give the
    // same answer twice.
    EXPECT_EQ(TRaid::GetParityCol50(INT64_MAX, O::rboLeftSynchronous, INT32_MAX, INT32_MAX, 7, 0, 0, true),
              TRaid::GetParityCol50(INT64_MAX, O::rboLeftSynchronous, INT32_MAX, INT32_MAX, 7, 0, 0, true));
}

namespace {

// Lists the orders a type is swept with, in the order of their enumerators.
std::vector<O> OrdersOf(T AType)
{
    std::vector<O> out;
    TRaidBlockOrders orders = TRaid::GetBlockOrders(AType, true);
    // The three Q+P orders are added explicitly, so the sweep covers them whether or not
    // GetBlockOrders lists them.
    if (AType == T::rt6 || AType == T::rt60)
        orders = orders + TRaidBlockOrders{O::rboLeftSynchronousQP, O::rboRightSynchronousQP, O::rboRightAsynchronousQP};
    // Runs up to and including rboHP, which is left out for RAID 5E.
    for (unsigned o = 0; o <= static_cast<unsigned>(O::rboHP); ++o)
        if (orders.Has(static_cast<O>(o)) && !(AType == T::rt5e && o == unsigned(O::rboHP)))
            out.push_back(static_cast<O>(o));
    return out;
}

// For these types a block has more than one cell. RAID 1E is among them, but the checks below take
// it out again, because there both copies are mapped and can be counted.
bool IsMirror(T AType) { return AType == T::rt1 || AType == T::rt01 || AType == T::rt10 || AType == T::rt1e; }

// Every logical block of the set (one sector each) lands on its own cell,
// and that cell of the layout table names it; RAID 1E's copies too.
void CheckLayout(const TRaidInfo& R, std::int64_t ARows, const std::string& AWhat)
{
    const TRaidGrid grid = TRaid::GetLayoutGrid(R, ARows);
    ASSERT_EQ(static_cast<std::int64_t>(grid.size()), ARows) << AWhat;
    // Each block is one sector here, so capacity in sectors is also the number of logical blocks.
    const std::int64_t blocks = TRaid::GetSize(R) / 512;
    ASSERT_GT(blocks, 0) << AWhat;
    TRaid::TRaidReadBlocks mapped;
    if (R.RaidType == T::rt1 || R.RaidType == T::rtJbod) {
        // These read a whole request (or member) as one block: block by
        // block here.
        for (std::int64_t L = 0; L < blocks; ++L) {
            TRaid::TRaidReadBlocks one;
            TRaid::GetReadBlocks(R, one, L, 1);
            mapped.insert(mapped.end(), one.begin(), one.end());
        }
    } else {
        // One call for the whole set yields a piece per block, so the position in mapped is the
        // logical block number.
        TRaid::GetReadBlocks(R, mapped, 0, blocks);
    }
    // Has to stop here on a mismatch, as the loops below index mapped by block number.
    ASSERT_EQ(static_cast<std::int64_t>(mapped.size()), blocks) << AWhat;
    // Cells already taken, as member and row, shared by the primary blocks and the RAID 1E copies.
    std::set<std::pair<std::int32_t, std::int64_t>> seen;
    // An ASSERT inside leaves only the lambda, which is enough to keep the row from being used as
    // an index out of range.
    auto check = [&](const TRaid::TRaidReadBlock& b, std::int64_t L, const char* AKind) {
        ASSERT_GE(b.StartingSector, 0) << AWhat << " " << AKind << " block " << L;
        // A far copy is given as a sector plus a byte offset, and only their sum is its real row.
        const std::int64_t row = b.StartingSector + b.Offset / 512;
        ASSERT_LT(row, ARows) << AWhat << " block " << L;
        if (!IsMirror(R.RaidType) || R.RaidType == T::rt1e)
            EXPECT_TRUE(seen.insert({b.DriveNumber, row}).second)
                << AWhat << " " << AKind << " block " << L << " shares a cell";
        // The drive number serves as the column, which works because the sweep numbers its members
        // 0 to n - 1 in list order.
        const TRaidCell& cell = grid[std::size_t(row)][std::size_t(b.DriveNumber)];
        EXPECT_TRUE(cell.Type == TRaidCellType::rctData && cell.Block == L)
            << AWhat << " " << AKind << " block " << L << " at member " << b.DriveNumber << " row " << row
            << ": the table has type " << int(cell.Type) << " block " << cell.Block;
    };
    for (std::int64_t L = 0; L < blocks; ++L)
        check(mapped[std::size_t(L)], L, "primary");
    if (R.RaidType == T::rt1e) {
        // Each copy, read with its primary member missing.
        for (std::int64_t L = 0; L < blocks; ++L) {
            // Each round loses just one member, on a fresh copy of the description. With the
            // primary gone the mapper has to answer with the other copy, and as check uses the
            // same seen set, that copy may not lie on any cell already taken.
            TRaidInfo without = R;
            without.Disks[std::size_t(mapped[std::size_t(L)].DriveNumber)].DriveNumber = -1;
            TRaid::TRaidReadBlocks copy;
            TRaid::GetReadBlocks(without, copy, L, 1);
            ASSERT_EQ(copy.size(), 1u);
            check(copy[0], L, "copy");
        }
    }
    // The other way round: every data cell of the table is a block's cell.
    if (!IsMirror(R.RaidType) || R.RaidType == T::rt1e) {
        // Cells with a block number beyond the capacity are not counted, since no request reaches
        // them. The cells in seen are distinct, so equal counts leave no data cell unmapped; for
        // RAID 1E both sides hold twice the number of blocks.
        std::int64_t dataCells = 0;
        for (const auto& row : grid)
            for (const auto& cell : row)
                dataCells += cell.Type == TRaidCellType::rctData && cell.Block < blocks ? 1 : 0;
        EXPECT_EQ(dataCells, static_cast<std::int64_t>(seen.size())) << AWhat;
    }
}

}  // namespace

TEST(RaidMapping, EveryLayoutAgreesWithItsTable)
{
    TMemberDrives drives(8);
    int checked = 0;
    // Starts at 1, so the enumerator with value 0 is not swept.
    for (unsigned t = 1; t <= static_cast<unsigned>(T::rtJbod); ++t) {
        const T type = static_cast<T>(t);
        const bool rotates = TRaid::HasRotateParity(type);
        for (const O order : OrdersOf(type))
            for (int n = 2; n <= 8; ++n) {
                TRaidInfo probe = Describe(type, order, 512, std::vector<std::int32_t>(std::size_t(n), 0), 512);
                TRaid::TRaidReadBlocks one;
                // A type without groups is tried once, with all members as its single group.
                std::vector<int> groups = {n};
                if (TRaid::HasDisksInGroup(type)) {
                    groups.clear();
                    // Every divisor from 2 up is a group size, with at least three members for
                    // RAID 50 and four for RAID 60. Eight members of RAID 60 are thus tried as 4
                    // and 8, the single group included.
                    for (int D = 2; D <= n; ++D)
                        if (n % D == 0 && (type != T::rt50 || D >= 3) && (type != T::rt60 || D >= 4))
                            groups.push_back(D);
                }
                for (const int D : groups)
                    for (const int rotate : rotates ? std::vector<int>{0, 1, 4, 16} : std::vector<int>{0})
                        for (const int first : rotates ? std::vector<int>{0, 4} : std::vector<int>{0})
                            for (const bool offset : TRaid::GetAllParityGroupOffsets(type)) {
                                // Member i is drive i; CheckLayout depends on this when it uses
                                // drive numbers as columns and as indexes into Disks.
                                std::vector<std::int32_t> numbers;
                                for (int i = 0; i < n; ++i)
                                    numbers.push_back(i);
                                // Enough rows for two full turns of the parity and three more, so
                                // the wrap and a broken-off turn are both covered. Four members
                                // with a rotation of 16 need 64 rows per turn and get 131.
                                const std::int64_t rows = 2 * n * std::max(1, rotate) + 3;
                                // With blocks of one sector, a row of the table, a sector of the
                                // member and a block in it are the same number.
                                TRaidInfo R = Describe(type, order, 512, numbers, rows * 512, D);
                                R.RotateParity = rotate;
                                R.RotateFirstParity = first;
                                R.ParityGroupOffset = offset;
                                TRaid::GetReadBlocks(R, one, 0, 1);
                                if (one.empty() || TRaid::GetSize(R) == 0)
                                    continue;  // fewer members than the type's rule maps
                                // The text names every parameter of the sweep, so a failure can be
                                // rebuilt from its message.
                                CheckLayout(R, rows,
                                            TRaid::GetType(type, true, false) + " " + TRaid::GetBlockOrder(order) +
                                                " n=" + std::to_string(n) + " D=" + std::to_string(D) +
                                                " rotate=" + std::to_string(rotate) + "/" + std::to_string(first) +
                                                (offset ? " offset" : ""));
                                ++checked;
                                // A failed ASSERT in CheckLayout returns only from there. Stopping
                                // at the first bad layout spares the output of all that follow.
                                if (HasFailure())
                                    return;
                            }
            }
    }
    EXPECT_GT(checked, 2000);  // the sweep did not skip its layouts (2408 here)
}

TEST(RaidMapping, HostileDescriptionsMapNothingOutside)
{
    TMemberDrives drives(4);
    TRaidInfo r = Describe(T::rt50, O::rboLeftSynchronous, 512, {0, 1, 2, 3}, 1 << 20);
    // Has to be set afterwards, because Describe turns a group size of 0 into the number of
    // members.
    r.DisksInGroup = 0;
    EXPECT_TRUE(Map(r, 0, 8).empty());  // a group size of 0
    // A group of nine over three members may be refused or mapped, but its first piece has to be
    // on a member that exists.
    r = Describe(T::rt5, O::rboLeftSynchronous, 512, {0, 1, 2}, 1 << 20, 9);
    EXPECT_TRUE(Map(r, 0, 64).empty() || Map(r, 0, 64).front().Drive < 3);  // parity modulus past the members
    // The block size is the largest multiple of 512 that fits 32 bits. The request ends exactly at
    // INT64_MAX, so start plus count itself does not overflow; an empty result passes as well.
    r = Describe(T::rt1e, O::rboNear, INT32_MAX & ~511, {0, 1, 2}, INT64_MAX);
    for (const TWant& w : Map(r, INT64_MAX - 10, 10))
        EXPECT_TRUE(w.Drive >= 0 && w.Drive < 3);
    // A negative start or count gives no pieces at all, rather than a part of the range.
    EXPECT_TRUE(Map(r, -1, 10).empty());
    EXPECT_TRUE(Map(r, 0, -1).empty());
}
