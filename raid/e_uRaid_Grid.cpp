// The layout table of a description: one column per member, one row per
// block row of the members, each cell naming the logical block it holds
// or marking it parity, second parity or spare. Computed from the layout
// rules alone (no member is read), for the wizard's grid to draw.
#include <algorithm>
#include <climits>

#include "raid/e_uRaid.h"

namespace {

using T = TRaidType;
using O = TRaidBlockOrder;

// The index comes in counted from 0 and is stored counted from 1. Row 2, column 1 of a
// three-member RAID 0 gives Block 7, NameRow 2, NameNumber 2.
TRaidCell Data(std::int64_t ABlock, std::int64_t ANameRow, std::int64_t AIndexInRow)
{
    TRaidCell c;
    c.Type = TRaidCellType::rctData;
    c.Block = ABlock;
    c.NameRow = ANameRow;
    c.NameNumber = AIndexInRow + 1;
    return c;
}

// A spare gets row 0 whatever row is passed. Block keeps the default of TRaidCell, since these
// cells hold no logical block.
TRaidCell Marked(TRaidCellType AType, std::int64_t ARow)
{
    TRaidCell c;
    c.Type = AType;
    c.NameRow = AType == TRaidCellType::rctSpare ? 0 : ARow;
    return c;
}

// Refuses a description whose type is still automatic, or which lacks the block order or group
// size its type depends on, before any column arithmetic uses them.
bool CanShow(const TRaidInfo& R)
{
    if (R.Disks.empty() || R.RaidType == T::rtAuto)
        return false;
    if (R.BlockOrder == O::rboNone && TRaid::HasBlockOrders(R.RaidType))
        return false;
    return R.DisksInGroup > 0 || !TRaid::HasDisksInGroup(R.RaidType);
}

}  // namespace

// Goes from cell to block number, the reverse of MapStretch, which goes from block to member. The
// two hold the same rules separately, so a change to a layout has to be made in both or the grid
// stops showing what a read does.
TRaidGrid TRaid::GetLayoutGrid(const TRaidInfo& R, std::int64_t ARows)
{
    TRaidGrid grid;
    try {
        // Both sizes are bounded before anything is allocated; the member limit also keeps the
        // narrowing to int and the block products within range. A refusal returns an empty grid.
        if (!CanShow(R) || ARows <= 0 || ARows > (std::int64_t{1} << 24) || R.Disks.size() > 4096)
            return grid;
        const int members = static_cast<int>(R.Disks.size());
        int G = 1;
        if (HasDisksInGroup(R.RaidType) && R.DisksInGroup > 0)
            G = members / R.DisksInGroup;
        if (G < 1)
            return grid;  // fewer members than one group
        // With 7 members in groups of 3, G is 2 and n is 3, so six columns are drawn. For a type
        // without groups G stays 1 and n is the member count.
        const int n = members / G;  // members per group; the rest are not shown
        const std::int64_t rows = ARows;
        const O order = R.BlockOrder;
        // An order in neither set leaves k at -1 in the RAID 5 branch below, and the cell keeps
        // its default.
        const bool sync5 = order == O::rboLeftSynchronous || order == O::rboRightSynchronous;
        const bool async5 = order == O::rboLeftAsynchronous || order == O::rboRightAsynchronous || order == O::rboHP;
        // RAID 5E: the members are taken to be ARows blocks long, so their
        // last rows are the distributed spare.
        const std::int64_t dataRows5E = n >= 3 ? rows * (n - 2) / (n - 1) : 0;
        // RAID 1E far: the copies start half the member (in whole blocks) in.
        const std::int64_t farHalf = rows / 2;

        // Every cell starts as a default TRaidCell, and a branch that breaks early leaves it that
        // way.
        grid.assign(static_cast<std::size_t>(rows), TRaidGridRow(static_cast<std::size_t>(G) * n));
        for (std::int64_t r = 0; r < rows; ++r) {
            TRaidGridRow& row = grid[static_cast<std::size_t>(r)];
            for (int j = 0; j < G * n; ++j) {
                const int g = j / n, m = j % n;
                TRaidCell& cell = row[static_cast<std::size_t>(j)];
                switch (R.RaidType) {
                case T::rt0: cell = Data(r * n + j, r, j); break;
                case T::rt1: cell = Data(r, r, 0); break;
                // RAID 01 numbers by the column inside the group, RAID 10 by the group. With four
                // members in groups of 2, row 1 reads 2 3 2 3 for the first and 2 2 3 3 for the
                // second.
                case T::rt01: cell = Data(r * n + m, r, m); break;
                case T::rt10: cell = Data(r * G + g, r, g); break;
                // Each member is taken to be ARows blocks long, and its number serves as the name
                // row. With 4 rows, row 2 of member 1 is block 6.
                case T::rtJbod: cell = Data(j * rows + r, j, r); break;
                case T::rt4:
                    if (order == O::rboLeftParity)
                        cell = j == 0 ? Marked(TRaidCellType::rctP, r) : Data(r * (n - 1) + j - 1, r, j - 1);
                    else if (order == O::rboRightParity)
                        cell = j == n - 1 ? Marked(TRaidCellType::rctP, r) : Data(r * (n - 1) + j, r, j);
                    break;
                case T::rt5:
                case T::rt5e:
                case T::rt50: {
                    // Rows from dataRows5E on are spare for any order. The rows above stay blank
                    // under rboHP, a combination MapStretch refuses as well.
                    if (R.RaidType == T::rt5e && (r >= dataRows5E || order == O::rboHP)) {
                        if (r >= dataRows5E)
                            cell = Marked(TRaidCellType::rctSpare, r);
                        break;
                    }
                    const int p = GetParityCol50(r, order, G, g, n, R.RotateParity, R.RotateFirstParity,
                                                 R.ParityGroupOffset);
                    // k counts data blocks across all groups of the row, so group g begins at g *
                    // (n - 1). With n = 4 and parity at 2, synchronous data fills columns 3, 0, 1
                    // in that order and asynchronous data 0, 1, 3.
                    std::int64_t k = -1;
                    if (m == p && (sync5 || async5))
                        cell = Marked(TRaidCellType::rctP, r);
                    else if (sync5)
                        k = (m + n - p - 1) % n + static_cast<std::int64_t>(g) * (n - 1);
                    else if (async5)
                        k = m - (m > p ? 1 : 0) + static_cast<std::int64_t>(g) * (n - 1);
                    // With two groups of 4, row 1 of group 1 starts at k = 3, which gives block 1
                    // * 2 * 3 + 3 = 9.
                    if (k >= 0)
                        cell = Data(r * G * (n - 1) + k, r, k);
                    break;
                }
                case T::rt5ee: {
                    const int p = GetParityCol50(r, order, 1, 0, n, R.RotateParity, R.RotateFirstParity,
                                                 R.ParityGroupOffset);
                    // The spare lies just before the parity for left orders and just after it for
                    // right orders, wrapping at the edges. Any other order leaves s at -1 and the
                    // cell blank.
                    int s = -1;
                    if (order == O::rboLeftSynchronous || order == O::rboLeftAsynchronous)
                        s = (p + n - 1) % n;
                    else if (order == O::rboRightSynchronous || order == O::rboRightAsynchronous)
                        s = (p + 1) % n;
                    if (s < 0)
                        break;
                    if (j == p) {
                        cell = Marked(TRaidCellType::rctP, r);
                        break;
                    }
                    if (j == s) {
                        cell = Marked(TRaidCellType::rctSpare, r);
                        break;
                    }
                    int k = 0;
                    if (order == O::rboLeftSynchronous)
                        k = (j + n - p - 1) % n;
                    else if (order == O::rboRightSynchronous)
                        k = (j + n - s - 1) % n;
                    else {
                        // Columns p and s have already left the loop body, so after the first
                        // decrement k >= s still means that the column lay beyond the spare. With
                        // p = 1 and s = 2, column 3 becomes 2 and then 1.
                        k = j % n;
                        if (k >= p)
                            --k;
                        if (k >= s)
                            --k;
                    }
                    cell = Data(r * (n - 2) + k, r, k);
                    break;
                }
                case T::rt6:
                case T::rt60: {
                    // GetParityCol60 does not write its outputs for an order it has no rule for,
                    // so the -1 shows that case.
                    int p = -1, q = -1;
                    GetParityCol60(r, order, G, g, n, R.RotateParity, R.RotateFirstParity, R.ParityGroupOffset, p,
                                   q);
                    if (p < 0 || q < 0)
                        break;
                    if (R.RaidType == T::rt60 && (order == O::rboLeftSynchronousP_Q || order == O::rboLeftAsynchronousP_Q))
                        break;
                    if (m == p) {
                        cell = Marked(TRaidCellType::rctP, r);
                        break;
                    }
                    if (m == q) {
                        cell = Marked(TRaidCellType::rctQ, r);
                        break;
                    }
                    // Synchronous data starts after the second column of the P and Q pair: Q for
                    // the plain and P_Q orders, P for the QP ones. Asynchronous data keeps member
                    // order and subtracts the parity columns to its left.
                    std::int64_t k = -1;
                    switch (order) {
                    case O::rboLeftSynchronous:
                    case O::rboRightSynchronous:
                    case O::rboLeftSynchronousP_Q: k = (m + n - q - 1) % n; break;
                    case O::rboLeftSynchronousQP:
                    case O::rboRightSynchronousQP: k = (m + n - p - 1) % n; break;
                    case O::rboLeftAsynchronous:
                    case O::rboRightAsynchronous:
                    case O::rboLeftAsynchronousQP:
                    case O::rboRightAsynchronousQP:
                    case O::rboLeftAsynchronousP_Q:
                    case O::rboHP: k = m - (m >= p ? 1 : 0) - (m >= q ? 1 : 0); break;
                    default: break;
                    }
                    if (k >= 0) {
                        k += static_cast<std::int64_t>(g) * (n - 2);
                        cell = Data(r * G * (n - 2) + k, r, k);
                    }
                    break;
                }
                // For three members, near gives rows 0 0 1 and 1 2 2, while interleaved gives 0 1
                // 2 and 2 0 1, the copy moved one column right. Far shifts its copies the same way
                // but starts them at row farHalf; with an odd ARows the last row stays blank.
                case T::rt1e: {
                    std::int64_t k = -1, nameRow = r / 2;
                    if (order == O::rboNear)
                        k = r % 2 == 0 ? j / 2 : (j + n) / 2;
                    else if (order == O::rboInterleaved)
                        k = r % 2 == 0 ? j : (j + n - 1) % n;
                    else if (order == O::rboFar && r < 2 * farHalf) {
                        nameRow = r < farHalf ? r : r - farHalf;
                        k = r < farHalf ? j : (j + n - 1) % n;
                    }
                    if (k >= 0)
                        cell = Data(nameRow * n + k, nameRow, k);
                    break;
                }
                default: break;
                }
            }
        }
    } catch (...) {
        // A half-filled table is dropped, so the caller gets either a complete grid or an empty
        // one.
        grid.clear();
    }
    return grid;
}
