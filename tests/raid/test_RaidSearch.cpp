// The layout search: the types and member orders it tries, the variant
// count against the variants it visits, Stop, and the scoring over
// fabricated file lists.
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <chrono>
#include <cstring>
#include <set>

#include "core/e_uAnalyse.h"
#include "fs/windows/e_uSignatures.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaidVendors.h"

namespace {

using T = TRaidType;
using O = TRaidBlockOrder;

TRaidDisks Disks(std::vector<std::int32_t> ANumbers)
{
    TRaidDisks r;
    for (const std::int32_t n : ANumbers)
        r.push_back({n, 0, 1 << 20});
    return r;
}

// The member orders as the recursive generation makes them, with later
// orders that only exchange placeholders removed: the reference the lazy
// generator must equal.
void Permute(std::vector<int> ARemaining, std::vector<int> APrefix, std::vector<std::vector<int>>& AOut)
{
    if (ARemaining.empty()) {
        AOut.push_back(APrefix);
        return;
    }
    for (int i = static_cast<int>(ARemaining.size()) - 1; i >= 0; --i) {
        std::vector<int> rest = ARemaining;
        rest.erase(rest.begin() + i);
        std::vector<int> prefix{ARemaining[static_cast<std::size_t>(i)]};
        prefix.insert(prefix.end(), APrefix.begin(), APrefix.end());
        Permute(rest, prefix, AOut);
    }
}

std::vector<std::vector<int>> ReferenceOrders(const TRaidDisks& ADisks)
{
    std::vector<int> identity;
    for (int i = 0; i < static_cast<int>(ADisks.size()); ++i)
        identity.push_back(i);
    std::vector<std::vector<int>> all, kept;
    Permute(identity, {}, all);
    std::set<std::vector<std::int32_t>> seen;
    for (const auto& o : all) {
        std::vector<std::int32_t> numbers;
        for (const int i : o)
            numbers.push_back(ADisks[static_cast<std::size_t>(i)].DriveNumber);
        if (seen.insert(numbers).second)
            kept.push_back(o);
    }
    return kept;
}

struct TAnalysing {
    TAnalysing() { Analysing = true; }
    ~TAnalysing() { Analysing = false; }
};

TRaidVendorType Family(T AType, TRaidBlockOrders AOrders, std::vector<std::int32_t> ASizes,
                       std::vector<bool> AOffsets = {false})
{
    TRaidVendorType f;
    f.RaidType = AType;
    f.BlockOrders = AOrders;
    f.BlockSizes = std::move(ASizes);
    f.ParityGroupOffsets = std::move(AOffsets);
    return f;
}

}  // namespace

TEST(RaidSearch, AutomaticTypes)
{
    EXPECT_EQ(TRaid::FindRaidsGetRaidVariants(T::rtAuto, Disks({0, 1, 2, 3})),
              (TRaidTypes{T::rt5, T::rt0, T::rt10, T::rt6, T::rt1e, T::rt5ee, T::rtJbod, T::rt01, T::rt4, T::rt5e}));
    EXPECT_EQ(TRaid::FindRaidsGetRaidVariants(T::rtAuto, Disks({0, 1, 2})),
              (TRaidTypes{T::rt5, T::rt1, T::rt0, T::rt1e, T::rtJbod, T::rt4}));
    EXPECT_EQ(TRaid::FindRaidsGetRaidVariants(T::rtAuto, Disks({0, 1})), (TRaidTypes{T::rt1, T::rt0, T::rtJbod}));
    EXPECT_EQ(TRaid::FindRaidsGetRaidVariants(T::rt6, Disks({0, 1})), TRaidTypes{T::rt6});
}

TEST(RaidSearch, MemberOrders)
{
    TAnalysing analysing;
    TDiskNumbers orders;
    TRaid::GetDiskOrders(Disks({0, 1, 2}), true, orders, 1000000);
    EXPECT_EQ(orders, (TDiskNumbers{{0, 1, 2}, {1, 0, 2}, {0, 2, 1}, {2, 0, 1}, {1, 2, 0}, {2, 1, 0}}));
    TRaid::GetDiskOrders(Disks({0, 1, 2}), false, orders, 1000000);
    EXPECT_EQ(orders, (TDiskNumbers{{0, 1, 2}}));

    // Placeholders anywhere: the lazy generator equals the reference, and
    // its count is known without making them.
    for (const auto& numbers : std::vector<std::vector<std::int32_t>>{
             {0, -1, 1, -1}, {-1, -1, 0, 1}, {0, 1, 2, 3}, {-1, 0, -1, 1, -1}, {-1, -1, -1}, {0, -1}}) {
        const TRaidDisks d = Disks(numbers);
        TRaid::GetDiskOrders(d, true, orders, 1000000);
        EXPECT_EQ(orders, ReferenceOrders(d)) << numbers.size();
        EXPECT_EQ(TRaidDiskOrders::Count(d, true, 1000000), static_cast<std::int64_t>(orders.size()));
    }
    TRaid::GetDiskOrders(Disks({0, -1, 1, -1}), true, orders, 1000000);
    EXPECT_EQ(orders.size(), 12u);
    // The cap is a count: the first orders, no more.
    TRaid::GetDiskOrders(Disks({0, 1, 2, 3}), true, orders, 5);
    EXPECT_EQ(orders.size(), 5u);
    EXPECT_EQ(orders[0], (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(TRaidDiskOrders::Count(Disks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), true, 1000000), 1000000);
    EXPECT_EQ(TRaidDiskOrders::Count(Disks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), false, 1000000), 1);
}

// Members of no drive: every variant is visited and finds no volume.
TEST(RaidSearch, CountEqualsTheVariantsVisited)
{
    TAnalysing analysing;
    const TRaidBlockOrders five{O::rboLeftSynchronous, O::rboLeftAsynchronous, O::rboRightSynchronous,
                                O::rboRightAsynchronous, O::rboHP};
    const std::vector<std::int32_t> seven{4096, 8192, 16384, 32768, 65536, 131072, 262144};
    const struct {
        const char* Name;
        TRaidVendorTypes Families;
        std::vector<std::int32_t> Members;
        int Group;
        bool Detect;
        std::int64_t Expected;
    } cases[] = {
        {"5 orders × 7 sizes × 6 orders", {Family(T::rt5, five, seven)}, {-1, -1, -1}, -1, false, 5 * 7},
        {"the same with member order detection", {Family(T::rt5, five, seven)}, {100, 101, 102}, -1, true, 210},
        {"RAID 50 of 6: two group sizes, two offsets",
         {Family(T::rt50, {O::rboLeftSynchronous}, {65536}, {false, true})}, {-1, -1, -1, -1, -1, -1}, -1, false,
         static_cast<std::int64_t>(TRaid::GetDisksInGroup(T::rt50, 6).size()) * 2},
        {"fixed group", {Family(T::rt50, {O::rboLeftSynchronous}, {65536}, {false, true})}, {-1, -1, -1, -1, -1, -1}, 3,
         false, 2},
        {"no block orders, no sizes", {Family(T::rt0, {}, {65536, 131072}), Family(T::rt1, {}, {})},
         {100, -1, -1, 101}, -1, true, 2 * 12},
        {"the automatic families", TRaid::GetAutoFamilies(Disks({100, 101, 102, 103})), {100, 101, 102, 103}, -1, true,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRaidDisks d = Disks(c.Members);
        const std::int64_t count = TRaid::CountVariants(c.Families, d, c.Detect, c.Group);
        if (c.Expected >= 0)
            EXPECT_EQ(count, c.Expected);
        int reported = 0;
        Raid->FindRaids(c.Families, d, c.Group, c.Detect, [&](const TRaidFound&) { ++reported; }, nullptr);
        EXPECT_EQ(Raid->FindRaidsCounters().CurrentVariant, count);
        EXPECT_EQ(Raid->FindRaidsCounters().TotalVariants, count);
        EXPECT_EQ(reported, 0);
    }
}

// Ten members: more than a million variants, none made in advance; Stop
// through the progress hook ends the search at once.
TEST(RaidSearch, StopThroughTheProgressHook)
{
    TAnalysing analysing;
    const TRaidDisks d = Disks({100, 101, 102, 103, 104, 105, 106, 107, 108, 109});
    const TRaidVendorTypes families{Family(T::rt0, {}, {65536})};
    EXPECT_EQ(TRaid::CountVariants(families, d, true, -1), 1000000);
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    Raid->FindRaids(families, d, -1, true, nullptr, [&](double APosition) {
        EXPECT_GE(APosition, 0.0);
        EXPECT_LE(APosition, 1.0);
        if (++calls == 2000)
            Analysing = false;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(5));
    EXPECT_EQ(Raid->FindRaidsCounters().CurrentVariant, 2000);
}

TEST(RaidSearch, RecoverabilityAndThreshold)
{
    const struct {
        std::int32_t ST, SF, GT, GF;
        double Recoverability;
        bool Broken;
    } cases[] = {
        {30, 3, 100, 50, 0.9, false},       // 30 > 100 / 5: by signatures
        {10, 9, 100, 20, 0.8, false},       // 10 <= 20: by the general test
        {20, 0, 100, 50, 0.5, true},        // 20 is not above 20
        {20, 7, 20, 7, 0.65, false},        // exactly 0.65: not broken
        {10000, 3501, 10000, 3501, 0.6499, true},
        {0, 0, 20, 7, 0.65, false},         // the general form of the boundary
        {0, 0, 10000, 3501, 0.6499, true},
        {0, 0, 0, 0, 0, true},              // nothing sampled
    };
    for (const auto& c : cases) {
        TFindRaids f;
        f.FilesSignaturesTotal = c.ST;
        f.FilesSignaturesFailed = c.SF;
        f.FilesGeneralTotal = c.GT;
        f.FilesGeneralFailed = c.GF;
        EXPECT_NEAR(TRaid::GetRecoverability(f), c.Recoverability, 1e-9) << c.ST << " " << c.GT;
        EXPECT_EQ(TRaid::IsBrokenScore(f), c.Broken) << c.ST << " " << c.SF << " " << c.GT << " " << c.GF;
    }
}

namespace {

// A file list whose contents the test decides: "good.png" reads as a PNG,
// "bad.png" does not; files without a known extension start with zeros
// ("zero...") or follow a non-empty sector ("dirty...") or neither.
struct TFabricatedFiles {
    TFabricatedFiles()
    {
        Saved = FileSignatures;
        FileSignatures = &Signatures;
        Raid->SampleReader = [](PDriveInfo, const TFile& AFile, std::vector<std::uint8_t>& ABytes) {
            ABytes.assign(1024, 0);
            const std::string& n = AFile.FileInfo.strName;
            if (n.rfind("short", 0) == 0)
                return false;
            if (n.rfind("good", 0) == 0)
                std::memcpy(ABytes.data() + 512, "\x89PNG\r\n\x1a\n", 8);
            else if (n.rfind("zero", 0) != 0)
                std::memset(ABytes.data() + 512, 'x', 512);
            if (n.rfind("dirty", 0) == 0)
                ABytes[505] = 1;
            return true;
        };
    }
    ~TFabricatedFiles()
    {
        Raid->SampleReader = nullptr;
        FileSignatures = Saved;
    }
    TFileSignatures Signatures;
    TFileSignatures* Saved;
};

TFile MakeFile(const std::string& AName, std::int64_t ASize, bool ADeleted = false, bool AFolder = false)
{
    TFile f;
    f.FileInfo.strName = AName;
    f.FileInfo.aSize = ASize;
    f.FileInfo.blnDeleted = ADeleted;
    f.FileInfo.blnFolder = AFolder;
    return f;
}

}  // namespace

TEST(RaidSearch, SamplingOverFabricatedFiles)
{
    TAnalysing analysing;
    TFabricatedFiles fabricated;
    TFindRaids& c = Raid->FindRaidsCounters();
    const struct {
        TFile File;
        int ST, SF, GT, GF;
    } cases[] = {
        {MakeFile("good.PNG", 5000), 1, 0, 1, 0},       // extension compared in lower case
        {MakeFile("bad.png", 5000), 1, 1, 1, 1},
        {MakeFile("small.png", 1023), 0, 0, 0, 0},      // under 1024 bytes
        {MakeFile("gone.png", 5000, true), 0, 0, 0, 0}, // deleted
        {MakeFile("$MFT", 50000), 0, 0, 0, 0},          // system name
        {MakeFile("short.png", 5000), 0, 0, 0, 0},      // an incomplete read
        {MakeFile("zero.dat", 5000), 0, 0, 1, 1},       // starts with zeros
        {MakeFile("dirty.dat", 5000), 0, 0, 1, 1},      // the sector before is not empty
        {MakeFile("plain.dat", 5000), 0, 0, 1, 0},
        {MakeFile("folder", 4096, false, true), 0, 0, 1, 0},  // a folder of 4096 bytes, general test
    };
    for (const auto& k : cases) {
        c = TFindRaids{};
        c.DrivesTotal = 1;
        c.DriveCurrent = 1;
        bool canBreak = false;
        TDriveInfo drive;
        Raid->CheckFilesData(&drive, TFileArray{k.File}, canBreak);
        EXPECT_EQ(c.FilesSignaturesTotal, k.ST) << k.File.FileInfo.strName;
        EXPECT_EQ(c.FilesSignaturesFailed, k.SF) << k.File.FileInfo.strName;
        EXPECT_EQ(c.FilesGeneralTotal, k.GT) << k.File.FileInfo.strName;
        EXPECT_EQ(c.FilesGeneralFailed, k.GF) << k.File.FileInfo.strName;
        EXPECT_FALSE(canBreak);
    }

    // The sample limit: 400 with one volume; 200 from the first of two and
    // 100 more from the second.
    const struct {
        int Drives, Current, StopsAt;
    } limits[] = {{1, 1, 400}, {2, 1, 200}, {2, 2, 300}};
    for (const auto& l : limits) {
        c = TFindRaids{};
        c.DrivesTotal = l.Drives;
        c.DriveCurrent = l.Current;
        if (l.Current == 2)
            c.FilesGeneralTotal = c.FilesSignaturesTotal = 200;
        bool canBreak = false;
        TDriveInfo drive;
        int handed = 0;
        while (!canBreak && handed < 1000) {
            Raid->CheckFilesData(&drive, TFileArray{MakeFile("good.png", 5000)}, canBreak);
            ++handed;
        }
        EXPECT_EQ(c.FilesSignaturesTotal, l.StopsAt) << l.Drives << " " << l.Current;
    }
}

// The ranking over one search: a candidate that reads fewer files right, or
// lists fewer entries, or whose redundancy does not rebuild what it reads, is
// let go as soon as a better one is offered; equals are kept in order.
TEST(RaidSearch, YieldRankingKeepsTheBestAndItsEquals)
{
    struct Offer {
        std::int32_t Passed;
        std::int64_t Entries;
        std::int32_t Redundancy;
    };
    struct Case {
        const char* Name;
        std::vector<Offer> Offers;
        std::vector<int> Kept;     // tags (offer indexes) kept, in order
        std::vector<int> Dropped;  // tags let go, in the order let go
    };
    const std::vector<Case> cases = {
        // A wrong layout showing a fragment of the tree (2 of 2 files right)
        // before the true one (400 of 400).
        {"fragment first", {{2, 17, 2}, {400, 403, 2}}, {1}, {0}},
        {"fragment after", {{400, 403, 2}, {2, 17, 2}}, {0}, {1}},
        {"same files, fewer entries", {{400, 400, 2}, {400, 403, 2}}, {1}, {0}},
        {"same data, redundancy elsewhere", {{400, 403, 0}, {400, 403, 2}, {400, 403, 1}}, {1}, {0, 2}},
        {"equivalents kept in order", {{400, 403, 2}, {400, 403, 2}, {13, 65, 0}, {400, 403, 2}}, {0, 1, 3}, {2}},
        {"a better one lets all equals go", {{300, 310, 2}, {300, 310, 2}, {343, 403, 0}}, {2}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRaidYieldRanking ranking;
        std::vector<int> dropped;
        for (std::size_t i = 0; i < c.Offers.size(); ++i) {
            TRaidFound f;
            f.FilesPassed = c.Offers[i].Passed;
            f.FilesSampled = c.Offers[i].Passed;
            f.EntriesListed = c.Offers[i].Entries;
            f.RedundancyAgrees = c.Offers[i].Redundancy;
            ranking.Offer(f, static_cast<int>(i), [&dropped](const TRaidFound&, int ATag) { dropped.push_back(ATag); });
        }
        EXPECT_EQ(ranking.BestTags(), c.Kept);
        EXPECT_EQ(dropped, c.Dropped);
        EXPECT_EQ(ranking.Best().size(), c.Kept.size());
    }
}
