// What a RAID description admits and says: the type table, completeness,
// capacity, health, names and data drives.
#include <algorithm>
#include <climits>

#include "core/e_uDrives.h"
#include "core/e_uExternals.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaid_Internal.h"

namespace {

using T = TRaidType;
using O = TRaidBlockOrder;

// The language's text, or its English default when the language has none.
std::string RaidText(std::size_t AIndex, const char* ADefault)
{
    // Bound by reference to avoid a copy for the test; the return builds a new string in either
    // case, so callers keep a valid text if the language changes later.
    const std::string& s = Lang_e_Raid[AIndex];
    return s.empty() ? ADefault : s;
}

// The fixed facts about one RAID type. The functions below read them through Row, so a new type
// needs one new line in the table and not a change in each function.
struct TTypeRow {
    const char* Name;
    const char* Kind;  // empty: none
    int MinimumDisks;
    int SmallestGroup;  // 0: no groups
    bool LargeBlocks;   // block sizes from 8 KiB
};

// Looks a type up by its numeric value, so the order of the rows must match the order of the enum.
// A row inserted at the wrong place would silently shift the names and minimum counts of the types
// after it.
const TTypeRow& Row(TRaidType AType)
{
    static const TTypeRow rows[] = {
        {"", "", 2, 0, false},                              // rtAuto
        {"RAID 0", "Stripe", 2, 0, false},                  // rt0
        {"RAID 1", "Mirror", 2, 0, false},                  // rt1
        {"RAID 4", "", 3, 0, false},                        // rt4
        {"RAID 5", "Parity", 3, 0, false},                  // rt5
        {"RAID 6", "Dual parity", 4, 0, false},             // rt6
        {"RAID 1E", "", 3, 0, false},                       // rt1e
        {"RAID 5E", "", 4, 0, true},                        // rt5e
        {"RAID 5EE", "", 4, 0, true},                       // rt5ee
        {"RAID 01", "Mirror of stripes", 4, 2, false},      // rt01
        {"RAID 10", "Stripe of mirrors", 4, 2, false},      // rt10
        {"RAID 50", "Stripe of RAID 5", 6, 3, true},        // rt50
        {"RAID 60", "Stripe of RAID 6", 8, 4, true},        // rt60
        {"JBOD", "Spanned volume", 1, 0, false},            // rtJbod
    };
    const auto i = static_cast<std::size_t>(AType);
    // A value beyond the table, or a negative one turned into a huge unsigned number, gets the
    // rtAuto row: no name, two disks, no groups. The array is therefore never read outside its
    // bounds.
    return rows[i < std::size(rows) ? i : 0];
}

// Judges the drive number alone, so a placeholder member and a drive that has left the list are
// treated alike.
bool IsMissing(const TRaidDisk& ADisk) { return !RaidInternal::IsDrivePresent(ADisk.DriveNumber); }

bool IsPresentAt(const TRaidInfo& R, std::int64_t AIndex) { return RaidInternal::IsMemberPresent(R, AIndex); }

// The member block that one sector at the start of logical block ABlock is
// read from, with every member as present as it is; false when the mapping
// gives none.
bool MappedBlock(const TRaidInfo& R, std::int64_t ABlock, TRaid::TRaidReadBlock& AResult)
{
    // Sectors are 512 bytes, so a smaller block cannot be mapped. The division tests for overflow
    // before the product below is formed: with 65536-byte blocks, block 3 gives byte 196608 and
    // sector 384.
    if (R.BlockSize < 512 || ABlock > INT64_MAX / R.BlockSize)
        return false;
    TRaid::TRaidReadBlocks blocks;
    TRaid::GetReadBlocks(R, blocks, ABlock * R.BlockSize / 512, 1);
    // An empty list means that no rule maps this sector. front() would be undefined then, so the
    // caller gets false and AResult stays untouched.
    if (blocks.empty())
        return false;
    AResult = blocks.front();
    return true;
}

}  // namespace

int TRaid::GetMinimumDisks(TRaidType ARaidType) { return Row(ARaidType).MinimumDisks; }

// Gives the orders that can be chosen for a type. With AddNone, a type without orders gets the
// single entry rboNone, so a selection list is not empty; types that have orders never get that
// entry.
TRaidBlockOrders TRaid::GetBlockOrders(TRaidType ARaidType, bool AddNone)
{
    const TRaidBlockOrders fourWays = {O::rboLeftSynchronous, O::rboLeftAsynchronous, O::rboRightSynchronous,
                                       O::rboRightAsynchronous};
    TRaidBlockOrders r;
    switch (ARaidType) {
    case T::rt4: r = {O::rboLeftParity, O::rboRightParity}; break;
    case T::rt5:
    // RAID 50 takes the same orders as RAID 5, since the order describes the layout inside one
    // group.
    case T::rt50: r = fourWays + TRaidBlockOrders{O::rboHP}; break;
    case T::rt6:
        r = fourWays + TRaidBlockOrders{O::rboHP, O::rboLeftAsynchronousQP, O::rboLeftSynchronousP_Q,
                                        O::rboLeftAsynchronousP_Q};
        break;
    case T::rt60: r = fourWays + TRaidBlockOrders{O::rboHP, O::rboLeftAsynchronousQP}; break;
    case T::rt5e:
    case T::rt5ee: r = fourWays; break;
    case T::rt1e: r = {O::rboNear, O::rboInterleaved, O::rboFar}; break;
    default: break;
    }
    if (r.Empty() && AddNone)
        r = {O::rboNone};
    return r;
}

bool TRaid::HasBlockOrders(TRaidType ARaidType) { return !GetBlockOrders(ARaidType, false).Empty(); }

// Lists the block sizes to offer, in bytes: the powers of two from 16 KiB to 1 MiB, optionally the
// rare small ones, and AddSize when it is positive and not yet listed.
std::vector<int> TRaid::GetAllBlockSizes(TRaidType ARaidType, bool IncludeRare, int AddSize)
{
    std::vector<int> r;
    // These types have no stripes or no known layout. They return before AddSize is looked at, so
    // even a given size is not added, and HasBlockSizes relies on the empty result.
    if (ARaidType == T::rtAuto || ARaidType == T::rt1 || ARaidType == T::rtJbod)
        return r;
    if (IncludeRare) {
        // For the types marked LargeBlocks the small sizes begin at 8 KiB; for the others 2 and 4
        // KiB come first.
        if (Row(ARaidType).LargeBlocks)
            r = {8192};
        else
            r = {2048, 4096, 8192};
    }
    // Doubling from 16384 to 1048576 gives seven sizes. The list is therefore never empty below,
    // which front() needs.
    for (int s = 16384; s <= 1048576; s *= 2)
        r.push_back(s);
    if (AddSize > 0 && std::find(r.begin(), r.end(), AddSize) == r.end()) {
        // A size under the smallest listed one goes to the front, for example 1024; any other
        // unlisted size goes to the end.
        if (AddSize < r.front())
            r.insert(r.begin(), AddSize);
        else
            r.push_back(AddSize);
    }
    return r;
}

// Asks with the rare sizes and with -1, which adds nothing, so the answer depends on the type
// alone.
bool TRaid::HasBlockSizes(TRaidType ARaidType) { return !GetAllBlockSizes(ARaidType, true, -1).empty(); }

// Offers the group sizes that divide the disk count evenly, from the type's smallest group to half
// the disks, rounded up. Twelve disks in RAID 50 give 3, 4 and 6. The result has at least one
// entry, so UpdateDisksCount can take its front.
std::vector<int> TRaid::GetDisksInGroup(TRaidType ARaidType, int ADisksCount)
{
    const int smallest = Row(ARaidType).SmallestGroup;
    // A type without groups is one group of all its disks.
    if (smallest == 0)
        return {ADisksCount};
    // At least two groups are wanted, hence the half. The lower bound keeps the limit from falling
    // below the smallest group when there are few disks.
    const int h = std::max((ADisksCount + 1) / 2, smallest);
    std::vector<int> r;
    for (int e = smallest; e <= h; ++e)
        if (ADisksCount % e == 0)
            r.push_back(e);
    // No divisor fits, as with seven disks in RAID 50: the limit is 4 and neither 3 nor 4 divides
    // 7. The limit itself is returned, and UpdateDisksCount then fills the set up to eight
    // members.
    if (r.empty())
        r.push_back(h);
    return r;
}

// The number of members that share one parity layout. RAID 01 and 10 do have groups but no parity,
// so like the ungrouped types they return the whole member count.
int TRaid::GetDisksInGroup(const TRaidInfo& ARaidInfo)
{
    if (ARaidInfo.RaidType == T::rt50 || ARaidInfo.RaidType == T::rt60)
        return ARaidInfo.DisksInGroup;
    return static_cast<int>(ARaidInfo.Disks.size());
}

bool TRaid::HasDisksInGroup(TRaidType ARaidType) { return Row(ARaidType).SmallestGroup != 0; }

// Rounds up, so an incomplete last group counts: 7 disks in groups of 4 are 2 groups. Testing the
// remainder, instead of adding before dividing, avoids overflow near the top of int.
int TRaid::GetGroupCount(int ADisksCount, int ADisksInGroup)
{
    // Without a group size each disk counts as its own group. This also protects the division from
    // zero.
    if (ADisksInGroup <= 0)
        return ADisksCount;
    return ADisksCount / ADisksInGroup + (ADisksCount % ADisksInGroup != 0 ? 1 : 0);
}

std::vector<bool> TRaid::GetAllParityGroupOffsets(TRaidType ARaidType)
{
    return HasParityGroupOffset(ARaidType) ? std::vector<bool>{false, true} : std::vector<bool>{false};
}

bool TRaid::HasParityGroupOffset(TRaidType ARaidType) { return ARaidType == T::rt50 || ARaidType == T::rt60; }

bool TRaid::HasRotateParity(TRaidType ARaidType)
{
    // RAID 4 is absent although it has parity: its parity stays on one disk, so there is nothing
    // to rotate.
    switch (ARaidType) {
    case T::rt5:
    case T::rt6:
    case T::rt5e:
    case T::rt5ee:
    case T::rt50:
    case T::rt60: return true;
    default: return false;
    }
}

// Tells whether a description still lacks something its type needs. A missing order or block size
// counts only if the type has such a property, so a RAID 1 with neither is complete.
bool TRaid::HasUndetectedFields(const TRaidInfo& R)
{
    return R.RaidType == T::rtAuto || (R.BlockOrder == O::rboNone && HasBlockOrders(R.RaidType)) ||
           (R.BlockSize < 1 && HasBlockSizes(R.RaidType));
}

// Pads the member list with placeholders until it has the minimum for its type and fills whole
// groups. Returns true if members were added. Existing members keep their positions, because
// placeholders go only to the end.
bool TRaid::UpdateDisksCount(TRaidInfo& R)
{
    try {
        bool added = false;
        // Drive number -1 marks a member that is not there, and size 0 keeps it out of the
        // smallest-member calculation in GetSize.
        const TRaidDisk placeholder{-1, 0, 0};
        // A count no real set has: the list is not grown past it.
        constexpr std::size_t kMaxMembers = 1024;
        while (static_cast<int>(R.Disks.size()) < GetMinimumDisks(R.RaidType)) {
            R.Disks.push_back(placeholder);
            added = true;
        }
        const int n = static_cast<int>(R.Disks.size());
        // A missing group size is chosen only after the minimum count is reached, since the
        // candidates depend on the count. front() is the smallest divisor, or the fallback when
        // none fits.
        if (R.DisksInGroup < 1)
            R.DisksInGroup = GetDisksInGroup(R.RaidType, n).front();
        if (R.DisksInGroup > 0) {
            // Group count times group size is the next full multiple: 7 members in groups of 4
            // want 8. The product is formed in 64 bits because a damaged description can hold a
            // huge group size.
            const std::int64_t want = std::int64_t{GetGroupCount(n, R.DisksInGroup)} * R.DisksInGroup;
            while (static_cast<std::int64_t>(R.Disks.size()) < want && R.Disks.size() < kMaxMembers) {
                R.Disks.push_back(placeholder);
                added = true;
            }
        }
        return added;
    } catch (...) {
        return false;
    }
}

void TRaid::ClearInfo(TRaidInfo& ARaidInfo) { ARaidInfo = TRaidInfo{}; }

// Computes the usable capacity in bytes as the smallest member size times the number of members'
// worth of data. JBOD adds the members up instead, and RAID 1E and 5E can count whole blocks.
// Results above the 64-bit range are capped.
std::int64_t TRaid::GetSize(const TRaidInfo& R)
{
    try {
        std::int64_t m = 0, sum = 0;
        for (const TRaidDisk& d : R.Disks)
            if (d.Size > 0) {
                // Members of size 0 or less are skipped, so a placeholder does not reduce the
                // capacity to nothing. With sizes 100, 120 and 0 in a RAID 5, the smallest is 100
                // and the result is 200.
                m = m == 0 ? d.Size : std::min(m, d.Size);
                // The sum is capped before the addition, because signed overflow would be
                // undefined behaviour.
                sum = sum > INT64_MAX - d.Size ? INT64_MAX : sum + d.Size;
            }
        const std::int64_t n = static_cast<std::int64_t>(R.Disks.size());
        const std::int64_t D = R.DisksInGroup;
        // GetGroupCount takes an int, so the count is limited to that range before it is narrowed.
        const std::int64_t G = GetGroupCount(static_cast<int>(std::min<std::int64_t>(n, INT_MAX)), R.DisksInGroup);
        std::int64_t units = 0;
        switch (R.RaidType) {
        case T::rt0: units = n; break;
        case T::rt1: units = 1; break;
        case T::rt4:
        case T::rt5: units = n - 1; break;
        case T::rt6:
        // RAID 5EE loses two members' worth, one for parity and one for the spare spread over the
        // members, so it shares the RAID 6 formula.
        case T::rt5ee: units = n - 2; break;
        case T::rt1e: {
            // Whole blocks: near copies pair the cells of all members, the
            // interleaved and far ones pair each member's rows (a last odd
            // row holds no block and its copy).
            if (R.BlockSize >= 512 && n > 0) {
                // For members of 11 blocks and n = 3, near copies give 11 * 3 / 2 = 16 blocks,
                // while the other orders give 5 * 3 = 15, as the odd eleventh row is lost. The
                // products use 128 bits so that they cannot overflow before the cap.
                const std::int64_t bs = R.BlockSize;
                const __int128 blocks = R.BlockOrder == O::rboNear ? static_cast<__int128>(m / bs) * n / 2
                                                                   : static_cast<__int128>(m / (2 * bs)) * n;
                const __int128 v = blocks * bs;
                return v > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(v);
            }
            // Without a usable block size the rounding to blocks is unknown, so half of the
            // members' total is taken.
            __int128 v = static_cast<__int128>(m) * n / 2;
            return v > INT64_MAX ? INT64_MAX : v < 0 ? 0 : static_cast<std::int64_t>(v);
        }
        // In RAID 01 a group is one striped half, so its width D is the capacity. In RAID 10 a
        // group is one mirror, so the number of groups G counts: six disks in pairs give 3 units.
        case T::rt01: units = D; break;
        case T::rt10: units = G; break;
        // One parity member is lost per group: 6 disks in groups of 3 leave 4 units. RAID 60 loses
        // two per group, so 8 disks in groups of 4 also leave 4.
        case T::rt50: units = n - G; break;
        case T::rt60: units = n - 2 * G; break;
        case T::rt5e: {
            // Data and parity fill each member's first rows, the spare its
            // last ones (GetRaid5EDataRows); without a block size the
            // capacity of RAID 5 over n - 1 members.
            const std::int64_t rows = GetRaid5EDataRows(R);
            if (rows > 0) {
                const __int128 v = static_cast<__int128>(rows) * R.BlockSize * (n - 1);
                return v > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(v);
            }
            units = n - 2;
            break;
        }
        case T::rtJbod: return sum;
        default: return 0;  // rtAuto
        }
        // Too few members can make units negative, for example a RAID 6 of one disk with -1. The
        // clamp turns that into a capacity of 0.
        const __int128 v = static_cast<__int128>(m) * units;
        return v > INT64_MAX ? INT64_MAX : v < 0 ? 0 : static_cast<std::int64_t>(v);
    } catch (...) {
        return 0;
    }
}

// Judges a set by which members are present now: good when none is missing, recoverable when the
// redundancy of the type covers the gaps, otherwise broken. It returns the result and does not
// store it in R.Status.
TRaidStatus TRaid::GetStatus(const TRaidInfo& R)
{
    try {
        const std::int64_t n = static_cast<std::int64_t>(R.Disks.size());
        if (n == 0)
            return TRaidStatus::rsUnknown;
        std::int64_t missing = 0;
        for (const TRaidDisk& d : R.Disks)
            if (IsMissing(d))
                ++missing;
        if (missing == 0)
            return TRaidStatus::rsGood;
        // A description without a group size is one group of all its
        // members (counting nothing there would call a RAID 5 without any
        // member recoverable).
        const std::int64_t D = R.DisksInGroup > 0 ? R.DisksInGroup : n;
        const std::int64_t groups = n / D;
        // Redundancy works within a group, so the group with the most missing members decides. Two
        // missing disks in different RAID 50 groups are recoverable, while two in the same group
        // are not.
        std::int64_t worst = 0;
        for (std::int64_t g = 0; g < groups; ++g) {
            std::int64_t count = 0;
            for (std::int64_t j = 0; j < D; ++j)
                if (!IsPresentAt(R, g * D + j))
                    ++count;
            worst = std::max(worst, count);
        }
        bool recoverable = false;
        switch (R.RaidType) {
        // One remaining copy is enough for a mirror, whatever the group size says.
        case T::rt1: recoverable = missing < n; break;
        case T::rt4:
        case T::rt5:
        case T::rt5e:
        case T::rt5ee:
        case T::rt50: recoverable = worst <= 1; break;
        case T::rt6:
        case T::rt60: recoverable = worst <= 2; break;
        // Each group is a mirror, so even the worst one must keep at least one member.
        case T::rt10: recoverable = worst < D; break;
        case T::rt01:
            if (R.DisksInGroup >= 1) {
                recoverable = true;
                // Column j of each half holds the same data, at members j, j + D and so on. With
                // four disks and D = 2, losing 0 and 3 leaves both columns readable; losing 0 and
                // 2 removes column 0 and breaks the set.
                for (std::int64_t j = 0; j < D && recoverable; ++j) {
                    bool any = false;
                    for (std::int64_t g = 0; j + g * D < n && !any; ++g)
                        any = IsPresentAt(R, j + g * D);
                    recoverable = any;
                }
            }
            break;
        case T::rt1e:
            // Each of the first n blocks (the layout repeats after them)
            // must be read from a present member: the mapping falls back to
            // the mirror copy itself.
            recoverable = true;
            if (R.BlockSize >= 1)
                for (std::int64_t i = 0; i < n && recoverable; ++i) {
                    TRaid::TRaidReadBlock b;
                    // Success of the mapping is not enough: it may still name an absent drive when
                    // both copies are gone, so the drive is checked as well.
                    recoverable = MappedBlock(R, i, b) && RaidInternal::IsDrivePresent(b.DriveNumber);
                }
            break;
        default: break;  // rt0, rtJbod, rtAuto: any missing member breaks the set
        }
        return recoverable ? TRaidStatus::rsRecoverable : TRaidStatus::rsBroken;
    } catch (...) {
        return TRaidStatus::rsUnknown;
    }
}

// Reads the stored Status and does not compute it, so the caller must have set it from GetStatus
// first. An unknown status counts as broken.
bool TRaid::IsRaidBroken(const TRaidInfo& R)
{
    return R.Status != TRaidStatus::rsGood && R.Status != TRaidStatus::rsRecoverable;
}

// Lists the drives that stand for the set's data, in an order that depends on the type: one drive
// for a mirror, one per column for RAID 01 and 10, and every member for the rest.
std::vector<std::int32_t> TRaid::GetDriveNumbers(const TRaidInfo& R)
{
    std::vector<std::int32_t> r;
    try {
        const std::int64_t n = static_cast<std::int64_t>(R.Disks.size());
        const auto numberAt = [&](std::int64_t i) { return R.Disks[std::size_t(i)].DriveNumber; };
        switch (R.RaidType) {
        case T::rt1:
            // Takes the first present member and stops. When none is present the list stays empty,
            // unlike the column types, which put -1 in the place of a lost column.
            for (std::int64_t i = 0; i < n; ++i)
                if (IsPresentAt(R, i)) {
                    r.push_back(numberAt(i));
                    break;
                }
            break;
        case T::rt01:
        case T::rt10: {
            // One drive per stripe column: the member the mapping reads the
            // column's first block from (a RAID 01 column from the first
            // half that has it, a RAID 10 group from its first present
            // member), -1 when none of them is present.
            const std::int64_t columns = R.DisksInGroup < 1                ? 0
                                         : R.RaidType == T::rt01 ? std::min<std::int64_t>(R.DisksInGroup, n)
                                                                 : n / R.DisksInGroup;
            // Works on a copy because the block size may be replaced for the mapping, and the
            // caller's description must not change.
            TRaidInfo one = R;
            if (one.BlockSize < 512)
                one.BlockSize = 512;  // the columns do not depend on it
            // Consecutive logical blocks lie in consecutive columns, so the first block of column
            // a is logical block a. Pushing -1 for a lost column keeps the positions in the list
            // equal to the column numbers.
            for (std::int64_t a = 0; a < columns; ++a) {
                TRaid::TRaidReadBlock b;
                r.push_back(MappedBlock(one, a, b) && RaidInternal::IsDrivePresent(b.DriveNumber) ? b.DriveNumber
                                                                                                   : -1);
            }
            break;
        }
        default:
            // Absent members are listed with their stored numbers too, so the index in the result
            // equals the member index.
            for (const TRaidDisk& d : R.Disks)
                r.push_back(d.DriveNumber);
        }
    } catch (...) {
        // A list cut short by an exception would look like a smaller set, so nothing is returned
        // instead.
        r.clear();
    }
    return r;
}

// Compares every setting and then the members one by one. The order of the members matters, as it
// decides the layout, and a changed name or status alone already makes two sets differ.
bool TRaid::Same(const TRaidInfo& A, const TRaidInfo& B)
{
    if (A.Manufacturer != B.Manufacturer || A.Status != B.Status || A.RaidType != B.RaidType ||
        A.BlockOrder != B.BlockOrder || A.BlockSize != B.BlockSize || A.DisksInGroup != B.DisksInGroup ||
        A.ParityGroupOffset != B.ParityGroupOffset || A.RotateParity != B.RotateParity ||
        A.RotateFirstParity != B.RotateFirstParity || A.Name != B.Name || A.Size != B.Size ||
        A.Disks.size() != B.Disks.size())
        return false;
    // The sizes are known to be equal here, so one index is valid in both lists.
    for (std::size_t i = 0; i < A.Disks.size(); ++i)
        if (A.Disks[i].DriveNumber != B.Disks[i].DriveNumber || A.Disks[i].Offset != B.Disks[i].Offset ||
            A.Disks[i].Size != B.Disks[i].Size)
            return false;
    return true;
}

// Gives the name to display. AUseUnknown chooses between two readings of rtAuto, a result that was
// not found or a choice to detect. AWithInfo adds the kind in brackets, as in "RAID 10 (Stripe of
// mirrors)".
std::string TRaid::GetType(TRaidType ARaidType, bool AUseUnknown, bool AWithInfo)
{
    if (ARaidType == T::rtAuto)
        return AUseUnknown ? RaidText(9, "not detected") : RaidText(10, "Detect automatically");
    const TTypeRow& r = Row(ARaidType);
    // Several types, such as RAID 4, have an empty kind; without this test they would end in empty
    // brackets.
    if (AWithInfo && r.Kind[0] != '\0')
        return std::string(r.Name) + " (" + r.Kind + ")";
    return r.Name;
}

std::string TRaid::GetStatus(TRaidStatus AStatus)
{
    switch (AStatus) {
    case TRaidStatus::rsGood: return RaidText(12, "Good");
    case TRaidStatus::rsRecoverable: return RaidText(13, "Recoverable");
    case TRaidStatus::rsBroken: return RaidText(14, "Broken");
    // An unknown status gives an empty text, not a word for it.
    default: return {};
    }
}

std::string TRaid::GetBlockOrder(TRaidBlockOrder ABlockOrder)
{
    // Indexed by the numeric value of the order, so the texts must stay in the order of the enum.
    // The first entry is never shown, because index 0 is answered with the "none" text below.
    static const char* const names[] = {"",
                                        "Near",
                                        "Interleaved",
                                        "Far",
                                        "Left Parity",
                                        "Right Parity",
                                        "Left Synchronous",
                                        "Left Asynchronous",
                                        "Right Synchronous",
                                        "Right Asynchronous",
                                        "Left Synchronous QP",
                                        "Left Asynchronous QP",
                                        "Right Synchronous QP",
                                        "Right Asynchronous QP",
                                        "Left Synchronous P+Q",
                                        "Left Asynchronous P+Q",
                                        "Hewlett Packard"};
    const auto i = static_cast<std::size_t>(ABlockOrder);
    // Values outside the array are treated like rboNone, which keeps the access in bounds.
    if (i == 0 || i >= std::size(names))
        return RaidText(8, "none");
    return names[i];
}

std::string TRaid::GetBlockOrderForProperties(TRaidType ARaidType, TRaidBlockOrder ABlockOrder)
{
    // For a type that needs an order, "none" would be misleading, so the missing order is shown as
    // not detected. For the other types it really is none.
    if (ABlockOrder == O::rboNone && HasBlockOrders(ARaidType))
        return RaidText(9, "not detected");
    return GetBlockOrder(ABlockOrder);
}

std::string TRaid::GetBlockSize(const TRaidInfo& ARaidInfo, bool AUseUnknown)
{
    // A size of 0 or less means that none is set. The caller decides whether that reads as not yet
    // detected or as not applicable.
    if (ARaidInfo.BlockSize > 0)
        return FormatSize(ARaidInfo.BlockSize);
    return AUseUnknown ? RaidText(9, "not detected") : RaidText(8, "none");
}

// The models' view of the RAID engine (core/e_uExternals.h).
bool RaidInfoSame(const TRaidInfo& ARaidInfo1, const TRaidInfo& ARaidInfo2) { return TRaid::Same(ARaidInfo1, ARaidInfo2); }

std::string GetRaidTypeName(TRaidType ARaidType, bool AUseUnknown, bool AWithInfo)
{
    return TRaid::GetType(ARaidType, AUseUnknown, AWithInfo);
}
