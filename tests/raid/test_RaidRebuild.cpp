// Rebuilding missing members: the Galois field, and sets written here
// (data placed by the mapping, P and Q computed with a bitwise field
// multiply) read back with every pattern of lost members.
#include <gtest/gtest.h>

#include "RaidTestSupport.h"

namespace {

using namespace RaidTest;
using T = TRaidType;
using O = TRaidBlockOrder;

// Carry-less multiply modulo x^8 + x^4 + x^3 + x^2 + 1, bit by bit.
std::uint8_t SlowMul(std::uint8_t a, std::uint8_t b)
{
    unsigned r = 0, x = a;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i))
            r ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= 0x11D;
    }
    return static_cast<std::uint8_t>(r);
}

std::uint8_t SlowPower(int e)
{
    std::uint8_t v = 1;
    for (int i = 0; i < e; ++i)
        v = SlowMul(v, 2);
    return v;
}

// The weight slot of a data column in Linux md's Q: counted from the column
// after Q, wrapping, P and Q passed over (the kernel walks the columns).
int MdSlot(int AColumn, int AP, int AQ, int AWidth)
{
    int slot = 0;
    for (int c = (AQ + 1) % AWidth; c != AColumn; c = (c + 1) % AWidth)
        if (c != AP && c != AQ)
            ++slot;
    return slot;
}

// A one-group parity set of ARows rows of one-sector blocks: member images
// with the data the mapping places, P, Q and (RAID 5EE) junk in the spare.
struct TWrittenSet {
    TRaidInfo R;
    TBytes Data;  // the logical disk
    std::vector<TBytes> Members;
};

TWrittenSet WriteSet(T AType, O AOrder, int AMembers, int ARows, bool AMdWeights)
{
    TWrittenSet w;
    std::vector<std::int32_t> numbers;
    for (int i = 0; i < AMembers; ++i)
        numbers.push_back(i);
    w.R = Describe(AType, AOrder, 512, numbers, std::int64_t{ARows} * 512);
    const int parities = AType == T::rt6 ? 2 : AType == T::rt5ee ? 2 : 1;
    const int perRow = AMembers - parities;
    w.Data = RandomBytes(std::size_t(ARows) * perRow * 512, 7);
    w.Members.assign(std::size_t(AMembers), RandomBytes(std::size_t(ARows) * 512, 99));  // spare cells keep junk
    for (int row = 0; row < ARows; ++row) {
        int p = -1, q = -1;
        if (AType == T::rt6)
            TRaid::GetParityCol60(row, AOrder, 1, 0, AMembers, 0, 0, false, p, q);
        else
            p = TRaid::GetParityCol50(row, AOrder, 1, 0, AMembers, 0, 0, false);
        TBytes P(512, 0), Q(512, 0);
        for (int k = 0; k < perRow; ++k) {
            const std::int64_t L = std::int64_t{row} * perRow + k;
            TRaid::TRaidReadBlocks b;
            TRaid::GetReadBlocks(w.R, b, L, 1);
            const int col = b.at(0).DriveNumber;
            const std::uint8_t weight = SlowPower(AMdWeights ? MdSlot(col, p, q, AMembers) : k);
            for (int j = 0; j < 512; ++j) {
                const std::uint8_t byte = w.Data[std::size_t(L) * 512 + j];
                w.Members[std::size_t(col)][std::size_t(row) * 512 + j] = byte;
                P[std::size_t(j)] ^= byte;
                Q[std::size_t(j)] ^= SlowMul(weight, byte);
            }
        }
        std::copy(P.begin(), P.end(), w.Members[std::size_t(p)].begin() + row * 512);
        if (q >= 0)
            std::copy(Q.begin(), Q.end(), w.Members[std::size_t(q)].begin() + row * 512);
    }
    return w;
}

}  // namespace

TEST(RaidRebuild, GaloisField)
{
    EXPECT_EQ(TRaid::GaloisMul(0x80, 2), 0x1D);
    EXPECT_EQ(TRaid::GaloisDiv(0x1D, 2), 0x80);
    EXPECT_EQ(TRaid::GaloisMul(0, 7), 0);
    EXPECT_EQ(TRaid::GaloisDiv(0, 7), 0);
    for (int a = 0; a < 256; ++a)
        for (int b = 1; b < 256; ++b) {
            ASSERT_EQ(TRaid::GaloisMul(std::uint8_t(a), std::uint8_t(b)), SlowMul(std::uint8_t(a), std::uint8_t(b)));
            ASSERT_EQ(TRaid::GaloisDiv(TRaid::GaloisMul(std::uint8_t(a), std::uint8_t(b)), std::uint8_t(b)), a);
        }
    EXPECT_EQ(TRaid::GaloisPower(255), 1);
    EXPECT_EQ(TRaid::GaloisPower(8), 0x1D);
}

TEST(RaidRebuild, EveryLossPatternOfParitySets)
{
    const struct {
        T Type;
        O Order;
        int Members;
        bool MdWeights;
    } sets[] = {
        {T::rt5, O::rboLeftSynchronous, 3, false},   {T::rt5, O::rboRightAsynchronous, 4, false},
        {T::rt5ee, O::rboLeftAsynchronous, 5, false}, {T::rt6, O::rboLeftSynchronous, 4, false},
        {T::rt6, O::rboLeftAsynchronous, 5, false},   {T::rt6, O::rboHP, 6, false},
        {T::rt6, O::rboLeftAsynchronousP_Q, 5, true}, {T::rt6, O::rboRightAsynchronous, 6, true},
        {T::rt6, O::rboLeftSynchronousP_Q, 5, true},
    };
    const int rows = 24;
    for (const auto& s : sets) {
        const TWrittenSet w = WriteSet(s.Type, s.Order, s.Members, rows, s.MdWeights);
        TMemberDrives drives(s.Members);
        for (int i = 0; i < s.Members; ++i)
            drives.SetImage(i, w.Members[std::size_t(i)]);
        const std::int64_t sectors = std::int64_t(w.Data.size() / 512);
        const int canLose = s.Type == T::rt6 ? 2 : 1;
        // Every set of lost members up to one past what the set survives.
        for (unsigned mask = 0; mask < (1u << s.Members); ++mask) {
            const int lost = __builtin_popcount(mask);
            if (lost > canLose + 1)
                continue;
            TRaidInfo R = w.R;
            for (int i = 0; i < s.Members; ++i)
                if (mask & (1u << i))
                    R.Disks[std::size_t(i)].DriveNumber = -1;
            bool incomplete = false;
            std::uint32_t got = 0;
            const TBytes read = ReadSet(R, 0, sectors, incomplete, &got);
            const std::string what = TRaid::GetType(s.Type, true, false) + " " + TRaid::GetBlockOrder(s.Order) +
                                     " n=" + std::to_string(s.Members) + " lost mask " + std::to_string(mask);
            EXPECT_EQ(got, w.Data.size()) << what;
            if (lost <= canLose) {
                EXPECT_FALSE(incomplete) << what;
                EXPECT_TRUE(read == w.Data) << what;
                continue;
            }
            EXPECT_TRUE(incomplete) << what;
            // Blocks of present members still read; those of lost ones are
            // zero unless the row's lost members were its spare.
            for (std::int64_t L = 0; L < sectors; ++L) {
                TRaid::TRaidReadBlocks b;
                TRaid::GetReadBlocks(R, b, L, 1);
                const bool onLost = b[0].DriveNumber < 0;
                const auto at = read.begin() + L * 512;
                if (!onLost)
                    ASSERT_TRUE(std::equal(at, at + 512, w.Data.begin() + L * 512)) << what << " block " << L;
                else if (s.Type != T::rt5ee)
                    ASSERT_TRUE(std::all_of(at, at + 512, [](std::uint8_t c) { return c == 0; }))
                        << what << " block " << L;
            }
        }
    }
}

TEST(RaidRebuild, ShortSourcesMarkTheReadIncomplete)
{
    // A parity source that ends early gives zeros for its part, and the
    // read says so instead of returning a silently wrong block.
    const TWrittenSet w = WriteSet(T::rt5, O::rboLeftSynchronous, 3, 16, false);
    TMemberDrives drives(3);
    drives.SetImage(0, w.Members[0]);
    drives.SetImage(1, TBytes(w.Members[1].begin(), w.Members[1].begin() + 8 * 512));
    drives.SetImage(2, w.Members[2]);
    TRaidInfo R = w.R;
    R.Disks[0].DriveNumber = -1;
    bool incomplete = false;
    ReadSet(R, 0, 8, incomplete);  // rows 0..3: member 1 has them
    EXPECT_FALSE(incomplete);
    ReadSet(R, 20, 8, incomplete);  // rows 10..13 need member 1's missing rows
    EXPECT_TRUE(incomplete);
}
