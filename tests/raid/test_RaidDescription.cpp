// The RAID description rules as tables: group sizes, completing a member
// list, block sizes, capacity, health, undetected fields and type texts.
#include <gtest/gtest.h>

#include "core/e_uDrives.h"
#include "raid/e_uRaid.h"

namespace {

using T = TRaidType;

// Members 0..3 are drives of a four-entry drive list; -1 is a placeholder.
struct TFourDrives {
    // Drives ends up pointing into this object, so a test keeps it as a named local for as long as
    // it asks about members.
    TFourDrives()
    {
        Saved = Drives;
        List.List.resize(4);
        Drives = &List;
    }
    // The pointer goes back before List is destroyed, since members die after the destructor's
    // body; Drives therefore never refers to a dead list.
    ~TFourDrives() { Drives = Saved; }
    TDrives List;
    TDrives* Saved;
};

// Block size and block order stay at their defaults, so a test that needs them sets them itself. A
// group size of 0 is stored as it is.
TRaidInfo Set(T AType, std::vector<std::int32_t> ANumbers, std::int64_t ASize = 1000000000, int AGroup = 0)
{
    TRaidInfo r;
    r.RaidType = AType;
    r.DisksInGroup = AGroup;
    // A placeholder gets size 0, so a capacity rule that took it for the smallest member would
    // give 0.
    for (const std::int32_t n : ANumbers)
        r.Disks.push_back({n, 0, n < 0 ? 0 : ASize});
    return r;
}

}  // namespace

TEST(RaidDescription, GroupSizesAndCompletedMemberLists)
{
    // The sizes offered for nested types leave two groups or more: 12 members of RAID 60 give 4
    // and 6, because groups below four are not offered and 12 would be a single group. Five
    // members of RAID 01 have no such divisor and still get 3, half of a set completed to six.
    const struct {
        T Type;
        int Count;
        std::vector<int> Want;
    } groups[] = {
        {T::rt01, 6, {2, 3}}, {T::rt10, 8, {2, 4}}, {T::rt01, 5, {3}},
        {T::rt50, 6, {3}},    {T::rt60, 12, {4, 6}}, {T::rt5, 5, {5}},
    };
    for (const auto& g : groups)
        EXPECT_EQ(TRaid::GetDisksInGroup(g.Type, g.Count), g.Want) << int(g.Type) << "/" << g.Count;

    // No group size is given, so the call has to choose one: five members become two groups of
    // four, with three placeholders appended.
    TRaidInfo r = Set(T::rt60, {0, 1, 2, 3, 0});
    EXPECT_TRUE(TRaid::UpdateDisksCount(r));
    EXPECT_EQ(r.Disks.size(), 8u);
    EXPECT_EQ(r.DisksInGroup, 4);
    EXPECT_EQ(r.Disks.back().DriveNumber, -1);
    r = Set(T::rt50, {0, 1, 2, 3, 0, 1, 2}, 1000, 3);
    EXPECT_TRUE(TRaid::UpdateDisksCount(r));
    EXPECT_EQ(r.Disks.size(), 9u);  // three groups of three
    r = Set(T::rt5, {0, 1, 2});
    EXPECT_FALSE(TRaid::UpdateDisksCount(r));
    // A group size of 0 must not become a divisor; the member count itself comes back.
    EXPECT_EQ(TRaid::GetGroupCount(7, 0), 7);
}

TEST(RaidDescription, BlockSizesOrdersAndUndetectedFields)
{
    std::vector<int> s = TRaid::GetAllBlockSizes(T::rt5, true, 4000);
    EXPECT_EQ(s.front(), 2048);
    EXPECT_EQ(s.back(), 4000);  // not below the first entry: appended
    // This list starts at 16384; 4000 lies below that and therefore goes in front instead of at
    // the end.
    s = TRaid::GetAllBlockSizes(T::rt5, false, 4000);
    EXPECT_EQ(s.front(), 4000);
    EXPECT_EQ(s[1], 16384);
    // RAID 1 has no stripes, so even a size passed in is not listed.
    EXPECT_TRUE(TRaid::GetAllBlockSizes(T::rt1, true, 4000).empty());
    EXPECT_EQ(TRaid::GetAllBlockSizes(T::rt50, true, -1).front(), 8192);  // large sizes only

    EXPECT_EQ(TRaid::GetBlockOrders(T::rt0, true), TRaidBlockOrders{TRaidBlockOrder::rboNone});
    EXPECT_TRUE(TRaid::GetBlockOrders(T::rt0, false).Empty());
    EXPECT_TRUE(TRaid::GetBlockOrders(T::rt6, false).Has(TRaidBlockOrder::rboLeftSynchronousP_Q));
    EXPECT_FALSE(TRaid::GetBlockOrders(T::rt60, false).Has(TRaidBlockOrder::rboLeftSynchronousP_Q));
    EXPECT_TRUE(TRaid::HasDisksInGroup(T::rt10));
    EXPECT_FALSE(TRaid::HasRotateParity(T::rt4));

    // One description is judged under three types, because what counts as missing depends on the
    // type: RAID 1 needs no block size, while RAID 5 needs an order as well.
    TRaidInfo r = Set(T::rt0, {0, 1});
    EXPECT_TRUE(TRaid::HasUndetectedFields(r));  // no block size
    r.RaidType = T::rt1;
    EXPECT_FALSE(TRaid::HasUndetectedFields(r));
    r.RaidType = T::rt5;
    r.BlockSize = 65536;
    EXPECT_TRUE(TRaid::HasUndetectedFields(r));  // no block order
}

TEST(RaidDescription, CapacityHealthAndDataDrives)
{
    TFourDrives drives;
    // Four members of 1000000000 bytes each: RAID 5 gives up one member to parity and RAID 6 two,
    // the mirrored types keep half, and RAID 5E loses one member to parity and one to the spare.
    const struct {
        T Type;
        int Group;
        std::int64_t Want;
    } sizes[] = {
        {T::rt0, 0, 4000000000}, {T::rt5, 0, 3000000000}, {T::rt6, 0, 2000000000},
        {T::rt1e, 0, 2000000000}, {T::rt10, 2, 2000000000}, {T::rtJbod, 0, 4000000000},
        {T::rt5e, 0, 2000000000},  // no block size: as RAID 5 over n - 1 members
    };
    for (const auto& c : sizes)
        EXPECT_EQ(TRaid::GetSize(Set(c.Type, {0, 1, 2, 3}, 1000000000, c.Group)), c.Want) << int(c.Type);
    // A placeholder does not lower the smallest member but counts.
    EXPECT_EQ(TRaid::GetSize(Set(T::rt5, {0, 1, 2, -1})), 3000000000);

    // Nested types are judged by position, not by the number of losses. RAID 01 with halves {0,
    // -1} and {-1, 3} survives, since column 0 is on drive 0 and column 1 on drive 3; {-1, 1} and
    // {-1, 3} has no column 0 left. RAID 10 breaks as soon as one whole mirror is gone.
    const struct {
        T Type;
        std::vector<std::int32_t> Members;
        int Group;
        TRaidStatus Want;
    } health[] = {
        {T::rt5, {0, 1, 2, -1}, 0, TRaidStatus::rsRecoverable},
        {T::rt5, {0, 1, -1, -1}, 0, TRaidStatus::rsBroken},
        {T::rt6, {0, 1, -1, -1}, 0, TRaidStatus::rsRecoverable},
        {T::rt1, {-1, -1}, 0, TRaidStatus::rsBroken},
        {T::rt1, {-1, 2}, 0, TRaidStatus::rsRecoverable},
        {T::rt0, {0, 1, 2, 3}, 0, TRaidStatus::rsGood},
        {T::rt0, {0, -1}, 0, TRaidStatus::rsBroken},
        {T::rt10, {0, -1, 2, -1}, 2, TRaidStatus::rsRecoverable},
        {T::rt10, {-1, -1, 2, 3}, 2, TRaidStatus::rsBroken},
        {T::rt01, {0, -1, -1, 3}, 2, TRaidStatus::rsRecoverable},
        {T::rt01, {-1, 1, -1, 3}, 2, TRaidStatus::rsBroken},
        {T::rt5, {}, 0, TRaidStatus::rsUnknown},
        {T::rt5, {-1, -1, -1}, 0, TRaidStatus::rsBroken},  // no group size: one group of all members
    };
    for (const auto& c : health) {
        TRaidInfo r = Set(c.Type, c.Members, 1000, c.Group);
        r.Status = TRaid::GetStatus(r);
        EXPECT_EQ(r.Status, c.Want) << int(c.Type) << " with " << c.Members.size();
        // An unknown status counts as broken too, which the empty member list checks.
        EXPECT_EQ(TRaid::IsRaidBroken(r), c.Want != TRaidStatus::rsGood && c.Want != TRaidStatus::rsRecoverable);
    }
    // RAID 1E near: block i lies on members 2i and 2i + 1 (mod n).
    TRaidInfo e = Set(T::rt1e, {0, -1, 2, 3}, 1000);
    e.BlockSize = 65536;
    e.BlockOrder = TRaidBlockOrder::rboNear;
    EXPECT_EQ(TRaid::GetStatus(e), TRaidStatus::rsRecoverable);
    e.Disks[0].DriveNumber = -1;
    EXPECT_EQ(TRaid::GetStatus(e), TRaidStatus::rsBroken);  // block 0 had members 0 and 1 only
    e.BlockOrder = TRaidBlockOrder::rboFar;  // block 1 on members 1 and 2, block 2 on 2 and 3...
    EXPECT_EQ(TRaid::GetStatus(e), TRaidStatus::rsBroken);  // block 0: members 0 and 1
    // Without a block size the placement of copies no longer decides, and the same two losses out
    // of four are recoverable.
    e.BlockSize = 0;
    EXPECT_EQ(TRaid::GetStatus(e), TRaidStatus::rsRecoverable);

    // Mirrors are reduced to the drives that would be read: one for RAID 1, one per column for
    // RAID 01 (column 0 from the second half, so 2, then 1), one per mirror for RAID 10, with -1
    // where a mirror has none. RAID 5 keeps its whole list, placeholder included.
    EXPECT_EQ(TRaid::GetDriveNumbers(Set(T::rt1, {-1, 2, 3})), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(TRaid::GetDriveNumbers(Set(T::rt01, {-1, 1, 2, 3}, 1, 2)), (std::vector<std::int32_t>{2, 1}));
    EXPECT_EQ(TRaid::GetDriveNumbers(Set(T::rt10, {-1, 1, -1, -1}, 1, 2)), (std::vector<std::int32_t>{1, -1}));
    EXPECT_EQ(TRaid::GetDriveNumbers(Set(T::rt5, {0, -1, 2})), (std::vector<std::int32_t>{0, -1, 2}));

    TRaidInfo a = Set(T::rt5, {0, 1, 2}), b = a;
    EXPECT_TRUE(TRaid::Same(a, b));
    b.Name = "set";
    EXPECT_FALSE(TRaid::Same(a, b));
    // Reset first, so that the offset is the only difference left.
    b = a;
    b.Disks[2].Offset = 512;
    EXPECT_FALSE(TRaid::Same(a, b));
}

TEST(RaidDescription, Texts)
{
    EXPECT_EQ(TRaid::GetType(T::rt1e, true, true), "RAID 1E");
    EXPECT_EQ(TRaid::GetType(T::rt10, true, true), "RAID 10 (Stripe of mirrors)");
    EXPECT_EQ(TRaid::GetType(T::rt5, true, false), "RAID 5");
    EXPECT_EQ(TRaid::GetType(T::rtJbod, true, true), "JBOD (Spanned volume)");
    // For rtAuto the second argument alone switches the wording.
    EXPECT_EQ(TRaid::GetType(T::rtAuto, true, false), "not detected");
    EXPECT_EQ(TRaid::GetType(T::rtAuto, false, false), "Detect automatically");
    EXPECT_EQ(TRaid::GetBlockOrder(TRaidBlockOrder::rboLeftAsynchronousP_Q), "Left Asynchronous P+Q");
    EXPECT_EQ(TRaid::GetBlockOrder(TRaidBlockOrder::rboNone), "none");
    // The same value is a gap for RAID 5, which needs an order, and a proper answer for RAID 0.
    EXPECT_EQ(TRaid::GetBlockOrderForProperties(T::rt5, TRaidBlockOrder::rboNone), "not detected");
    EXPECT_EQ(TRaid::GetBlockOrderForProperties(T::rt0, TRaidBlockOrder::rboNone), "none");
    TRaidInfo r;
    EXPECT_EQ(TRaid::GetBlockSize(r, true), "not detected");
    EXPECT_EQ(TRaid::GetBlockSize(r, false), "none");
    EXPECT_EQ(TRaid::GetStatus(TRaidStatus::rsBroken), "Broken");
    EXPECT_EQ(TRaid::GetStatus(TRaidStatus::rsUnknown), "");
}
