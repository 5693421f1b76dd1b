// libFuzzer target over the layout search's bookkeeping: the input is a
// member list (drive numbers of drives that do not exist, placeholders) and
// families (type, block orders, block sizes, offsets). The lazy member
// orders must be distinct as drive sequences and as many as their count,
// and the search must visit exactly CountVariants variants (searched when
// at most 5 000: each variant reads its volume's table from members that
// cannot be read, about 1 ms here with the sanitizers).
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/e_uAnalyse.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaidVendors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    std::size_t at = 0;
    const auto take = [&]() -> std::uint8_t { return at < ASize ? AData[at++] : 0; };
    // At most 6 members (720 orders) and 3 families, so a run stays quick.
    const int n = 1 + take() % 6;
    TRaidDisks disks;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t b = take();
        // Each present member is its own drive (a drive given twice is not a set).
        disks.push_back({(b & 1) ? -1 : 1000 + i, 0, 1 << 20});
    }
    TRaidVendorTypes families;
    const int count = take() % 4;
    for (int f = 0; f < count; ++f) {
        TRaidVendorType t;
        t.RaidType = static_cast<TRaidType>(take() % 14);
        t.BlockOrders = TRaidBlockOrders::FromBits(static_cast<std::uint32_t>(take()) << (take() % 10));
        for (int s = take() % 3; s > 0; --s)
            t.BlockSizes.push_back(512 << (take() % 12));
        for (int o = take() % 3; o > 0; --o)
            t.ParityGroupOffsets.push_back(take() & 1);
        t.RotateParity = take() % 20;
        families.push_back(t);
    }
    const bool detect = take() & 1;
    const int group = static_cast<int>(take() % 5) - 1;

    Analysing = true;
    TDiskNumbers orders;
    TRaid::GetDiskOrders(disks, detect, orders, 1000000);
    std::set<std::vector<std::int32_t>> seen;
    for (const auto& o : orders) {
        std::vector<std::int32_t> numbers;
        for (const int i : o)
            numbers.push_back(disks[static_cast<std::size_t>(i)].DriveNumber);
        if (!seen.insert(numbers).second)
            std::abort();
    }
    if (static_cast<std::int64_t>(orders.size()) != TRaidDiskOrders::Count(disks, detect, 1000000))
        std::abort();
    const std::int64_t variants = TRaid::CountVariants(families, disks, detect, group);
    if (variants <= 5000) {
        Raid->FindRaids(families, disks, group, detect, nullptr, nullptr);
        if (Raid->FindRaidsCounters().CurrentVariant != variants)
            std::abort();
    }
    Analysing = false;
    return 0;
}
