// The vendor preset table as the search and the vendor page take it.
#include <gtest/gtest.h>

#include "raid/e_uRaidVendors.h"

namespace {

using M = TRaidManufacturer;
using T = TRaidType;
using O = TRaidBlockOrder;

}  // namespace

// Vendors come in a fixed order, so later checks address them by position: 3 is Intel, 4 is Linux,
// and from 6 (Dell) on come the five treated as DDF. The loop tests rules that hold for each row,
// the spot rows after it test real values, and a second fill at the end must give the same table.
TEST(RaidVendors, PresetTable)
{
    // Three default entries go in beforehand: a fill that appended would end with 14 entries where
    // 11 are expected.
    TRaidVendorInfos v(3);  // what was there goes first
    RaidVendors->FillVendors(v);

    const struct {
        M Manufacturer;
        std::size_t Rows;
    } vendors[] = {{M::rmAdaptec, 10}, {M::rmApple, 4}, {M::rmHP, 7},      {M::rmIntel, 4},
                   {M::rmLinux, 7},    {M::rmWindows, 4}, {M::rmDell, 7},  {M::rmFujitsu, 7},
                   {M::rmIBM, 7},      {M::rmNEC, 7},     {M::rmOracle, 7}};
    // Fatal on a mismatch, since the loop runs to v.size() and would read past the end of vendors.
    ASSERT_EQ(v.size(), std::size(vendors));
    std::size_t rows = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        EXPECT_EQ(v[i].Manufacturer, vendors[i].Manufacturer) << i;
        EXPECT_EQ(v[i].Raids.size(), vendors[i].Rows) << TRaidVendors::GetName(v[i].Manufacturer);
        rows += v[i].Raids.size();
        for (const TRaidVendorType& r : v[i].Raids) {
            SCOPED_TRACE(TRaidVendors::GetName(v[i].Manufacturer) + " " + TRaid::GetType(r.RaidType, false, false));
            // Has to stop the test here, as element 0 is read further down.
            ASSERT_EQ(r.ParityGroupOffsets.size(), 1u);
            EXPECT_EQ(r.RotateFirstParity, 0);
            // Only HP's parity rows keep the parity 16 stripes in place.
            const bool hpParity = v[i].Manufacturer == M::rmHP && r.BlockOrders.Has(O::rboHP);
            // An HP row counts as a parity row by having rboHP among its orders; HP's other rows
            // are held to 0 like those of the other vendors.
            EXPECT_EQ(r.RotateParity, hpParity ? 16 : 0);
            EXPECT_TRUE(std::is_sorted(r.BlockSizes.begin(), r.BlockSizes.end()));
            for (const std::int32_t d : r.DefaultBlockSizes)
                EXPECT_NE(std::find(r.BlockSizes.begin(), r.BlockSizes.end(), d), r.BlockSizes.end());
            // Works both ways: RAID 1 and JBOD must offer no block size, and each other type at
            // least one.
            EXPECT_EQ(r.BlockSizes.empty(), r.RaidType == T::rt1 || r.RaidType == T::rtJbod);
            // DDF RAID 6 is Q before P (md's ddf-N-continue); the parity
            // offset is tried on the DDF group types only.
            const bool ddf = i >= 6;
            if (ddf && (r.RaidType == T::rt6 || r.RaidType == T::rt60))
                EXPECT_EQ(r.BlockOrders, TRaidBlockOrders({O::rboLeftSynchronousQP}));
            // The bool compares as a number: the offset must be 1 for DDF RAID 50 and 60 and 0 for
            // the rest.
            EXPECT_EQ(r.ParityGroupOffsets[0], ddf && (r.RaidType == T::rt50 || r.RaidType == T::rt60));
        }
    }
    // 10 + 4 + 7 + 4 + 7 + 4 for the first six vendors and 5 x 7 for the DDF ones make 71.
    EXPECT_EQ(rows, 71u);

    // Spot rows: sizes in bytes, orders and defaults.
    const TRaidVendorType& linux5 = v[4].Raids[3];
    EXPECT_EQ(linux5.RaidType, T::rt5);
    EXPECT_EQ(linux5.BlockOrders, TRaidBlockOrders({O::rboLeftSynchronous, O::rboLeftAsynchronous,
                                                    O::rboRightSynchronous, O::rboRightAsynchronous}));
    // front() and back() are the smallest and largest size only because the loop has checked the
    // sorting: 4 KB to 1 MB here.
    EXPECT_EQ(linux5.BlockSizes.front(), 4096);
    EXPECT_EQ(linux5.BlockSizes.back(), 1024 * 1024);
    EXPECT_EQ(linux5.DefaultBlockSizes, std::vector<std::int32_t>{512 * 1024});
    EXPECT_EQ(v[0].Raids[3].BlockOrders, TRaidBlockOrders({O::rboLeftAsynchronousQP}));  // Adaptec RAID 6
    EXPECT_EQ(v[3].Raids[2].BlockSizes, (std::vector<std::int32_t>{16384, 32768, 65536, 131072}));  // Intel 5
    EXPECT_EQ(v[8].Raids[0].DefaultBlockSizes, std::vector<std::int32_t>{128 * 1024});             // IBM
    EXPECT_EQ(v[6].Raids[0].BlockSizes.front(), 8192);                                              // DDF

    // This fill starts from an empty vector, the first from three entries; equal results show that
    // neither the old content nor an earlier call leaks into the table.
    TRaidVendorInfos again;
    RaidVendors->FillVendors(again);
    ASSERT_EQ(again.size(), v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        ASSERT_EQ(again[i].Raids.size(), v[i].Raids.size());
        for (std::size_t j = 0; j < v[i].Raids.size(); ++j) {
            const TRaidVendorType &a = again[i].Raids[j], &b = v[i].Raids[j];
            EXPECT_TRUE(a.RaidType == b.RaidType && a.BlockOrders == b.BlockOrders && a.BlockSizes == b.BlockSizes &&
                        a.DefaultBlockSizes == b.DefaultBlockSizes && a.ParityGroupOffsets == b.ParityGroupOffsets &&
                        a.RotateParity == b.RotateParity);
        }
    }
    EXPECT_TRUE(RaidVendors->AutodetectedRaids().empty());
}

TEST(RaidVendors, Names)
{
    const struct {
        M Manufacturer;
        const char* Name;
    } names[] = {{M::rmUnknown, ""},       {M::rmAdaptec, "Adaptec"},  {M::rmApple, "Apple"},
                 {M::rmDDF, "DDF"},        {M::rmDell, "Dell"},        {M::rmFujitsu, "Fujitsu"},
                 {M::rmHP, "HP"},          {M::rmIBM, "IBM"},          {M::rmIntel, "Intel"},
                 {M::rmLinux, "Linux"},    {M::rmNEC, "NEC"},          {M::rmNvidia, "NVidia"},
                 {M::rmOracle, "Oracle"},  {M::rmPanasonic, "Panasonic"}, {M::rmSilicon, "Silicon Image"},
                 {M::rmVia, "VIA"},        {M::rmVMware, "VMware"},    {M::rmWindows, "Microsoft"}};
    for (const auto& n : names)
        EXPECT_EQ(TRaidVendors::GetName(n.Manufacturer), n.Name);
    // A number outside the names above must give the empty name, as rmUnknown does.
    EXPECT_EQ(TRaidVendors::GetName(static_cast<M>(200)), "");
}
