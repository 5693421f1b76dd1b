// The APFS scan layer on synthetic inputs: the coincidence search kept as
// objects come against a plain search that recounts every neighbour pair of
// the whole list at each object (the places must be the same, in the same
// order), the places refused, the per-sector tests' geometry, and the
// deleted-file scan's start block, give-up run and progress.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "core/e_uBuffer.h"
#include "fs/unix/e_uAPFSScan.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Writes AValue low byte first, the byte order these tests use for on-disk fields: Put(b, 8, 1234,
// 8) leaves 0xD2 at 8, 0x04 at 9 and zeros up to 15. There is no bounds check, so AAt + ASize must
// stay within b.
void Put(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize)
{
    for (int i = 0; i < ASize; ++i) b[AAt + i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

// The recounting search: every call walks every neighbour pair of the list
// from the start with a fresh count list; a pair of equal blocks ends the
// call with no answer.
std::optional<TAPFSCoincidence> RecountingSearch(const TAPFSPhysicalBlockAddresses& AList, std::int32_t ABytesPerSector,
                                                 const TAPFSPlaces& AExclusions, std::int32_t ARequired)
{
    // n objects make n - 1 neighbour pairs, so ARequired agreeing pairs need at least ARequired +
    // 1 objects: with 4 the fifth object is the earliest that can answer.
    if (static_cast<std::int64_t>(AList.size()) <= ARequired) return std::nullopt;
    TAPFSCoincidences found;
    for (std::size_t i = 1; i < AList.size(); ++i) {
        const std::int64_t dBlocks = AList[i].Block - AList[i - 1].Block;
        // Also keeps the division below from dividing by zero. As the list only grows and each
        // call starts at its front, such a pair stops later calls too, unless a place reaches its
        // count before it.
        if (dBlocks == 0) return std::nullopt;
        const std::int64_t perBlock = (AList[i].Sector - AList[i - 1].Sector) / dBlocks;
        const std::int64_t blockSize = perBlock * ABytesPerSector;
        // A negative size means blocks fall while sectors rise. perBlock was truncated, so an
        // uneven pair is refused only when its rounded size is not a multiple of 4096.
        if (blockSize <= 0 || blockSize % 4096 != 0) continue;
        // Steps back from the object to block 0 of its container. Sectors 1000 and 1016 with
        // blocks 100 and 102 give 8 sectors a block, 4096 bytes, and a start of 1016 - 102 * 8 =
        // 200.
        const std::int64_t first = AList[i].Sector - AList[i].Block * blockSize / ABytesPerSector;
        bool excluded = false;
        for (const TAPFSPlace& e : AExclusions)
            excluded = excluded || (e.FirstSector == first && e.BlockSize == blockSize);
        // Pairs of a place already bound are passed over. Counts are rebuilt from the whole list
        // at each call, so without this the first place found would be returned again for each
        // later object and hide the others.
        if (excluded) continue;
        bool known = false;
        for (TAPFSCoincidence& c : found)
            if (c.FirstSector == first && c.BlockSize == blockSize) {
                known = true;
                if (++c.Count >= ARequired) return c;
            }
        if (!known) {
            found.push_back({first, static_cast<std::uint32_t>(blockSize), 1});
            // With one pair required, a new place is already the answer; the count test above runs
            // only for a place met before.
            if (ARequired <= 1) return found.back();
        }
    }
    return std::nullopt;
}

// Object is the index of the object whose arrival completed the place, so comparing two lists
// checks when each place was found as well as which places and in what order.
struct TFound {
    std::size_t Object;
    std::int64_t FirstSector;
    std::uint32_t BlockSize;
    bool operator==(const TFound&) const = default;
};

// Objects of a few containers interleaved with noise, met in ascending
// sector order; a found place is bound (becomes an exclusion), as the scan
// binds it.
TAPFSPhysicalBlockAddresses MakeObjects(std::uint32_t ASeed, std::int32_t ABytesPerSector, std::size_t ACount)
{
    // The generator is fixed by its seed, so a failing case can be run again with the same
    // objects.
    std::mt19937_64 rng(ASeed);
    struct TContainer { std::int64_t First; std::int64_t SectorsPerBlock; };
    std::vector<TContainer> containers;
    for (int c = 0; c < 3; ++c) {
        const std::int64_t bs = std::int64_t(4096) << (rng() % 3);
        // Blocks are 4, 8 or 16 KiB: 8, 16 or 32 sectors of 512 bytes, or 1, 2 or 4 sectors of
        // 4096. Starts are multiples of 8 below 32768.
        containers.push_back({static_cast<std::int64_t>(rng() % 4096) * 8, std::max<std::int64_t>(bs / ABytesPerSector, 1)});
    }
    TAPFSPhysicalBlockAddresses list;
    std::int64_t sector = 0, lastBlock = -1;
    while (list.size() < ACount) {
        // The position advances even when the object is then dropped, so a container that starts
        // further on is reached in the end and the loop finishes.
        sector += 1 + static_cast<std::int64_t>(rng() % 64);
        TAPFSPhysicalBlockAddress a{sector, 0};
        const auto pick = rng() % 5;
        // Picks 0 to 2 take a container and 3 and 4 make noise, so about two tries in five break
        // up the containers' neighbour pairs.
        if (pick < 3) {
            const TContainer& c = containers[pick];
            if (sector < c.First) continue;
            a.Block = (sector - c.First) / c.SectorsPerBlock;
            // Moves the object back to the start of its block: with First 800 and 8 sectors a
            // block, sector 1003 becomes block 25 at sector 1000. This can land on or before the
            // previous object, which the test below drops.
            a.Sector = c.First + a.Block * c.SectorsPerBlock;
        } else {
            a.Block = 1 + static_cast<std::int64_t>(rng() % 100000);
        }
        // Two neighbours with the same block would silence RecountingSearch for the rest of the
        // list and leave nothing to compare; EqualBlocksDoNotEndTheSearch covers that input apart.
        if (a.Block == lastBlock || (!list.empty() && a.Sector <= list.back().Sector)) continue;
        lastBlock = a.Block;
        list.push_back(a);
    }
    return list;
}

TEST(APFSCoincidence, SamePlacesAsTheRecountingSearchOnVariedInputs)
{
    const struct { std::uint32_t Seed; std::int32_t BytesPerSector; std::int32_t Required; std::size_t Objects; } cases[] = {
        {1, 512, 4, 400}, {2, 512, 4, 600}, {3, 4096, 4, 400}, {4, 512, 2, 300},
        {5, 4096, 2, 300}, {6, 512, 1, 120}, {7, 512, 8, 600}, {8, 4096, 3, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("seed " + std::to_string(c.Seed) + ", " + std::to_string(c.BytesPerSector) + "-byte sectors, n " +
                     std::to_string(c.Required));
        const TAPFSPhysicalBlockAddresses objects = MakeObjects(c.Seed, c.BytesPerSector, c.Objects);
        // RecountingSearch takes no drive limits, so the kept search gets a drive that begins at
        // sector 0 and is far larger than the sectors MakeObjects reaches.
        const TAPFSScanDrive drive{0, INT64_MAX / 2, c.BytesPerSector};
        std::vector<TFound> expected, got;
        // Each search excludes only the places it found itself, so a wrong answer from one cannot
        // steer the other back into agreement.
        TAPFSPlaces boundPlain, boundKept;
        TAPFSPhysicalBlockAddresses list;
        TAPFSCoincidenceSearch search(c.Required);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            list.push_back(objects[i]);
            if (auto r = RecountingSearch(list, c.BytesPerSector, boundPlain, c.Required)) {
                expected.push_back({i, r->FirstSector, r->BlockSize});
                boundPlain.push_back({r->FirstSector, r->BlockSize});
            }
            TAPFSCoincidence r;
            if (search.Add(objects[i], drive, boundKept, r)) {
                got.push_back({i, r.FirstSector, r.BlockSize});
                boundKept.push_back({r.FirstSector, r.BlockSize});
            }
        }
        // Two empty lists would compare equal, so each case must place at least one container.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(got, expected);
    }
}

TEST(APFSCoincidence, PairPlacesAndRefusals)
{
    // Addresses are sector, then block; refused rows end in zeros that are not compared. The 16
    // KiB row has 32 sectors a block, so 2112 - 2 * 32 = 2048. Six sectors a block make 3072
    // bytes, refused. Block 200 at sector 1000 would start at 1000 - 1600 = -600. A start of 3000
    // - 800 = 2200 is refused on a drive beginning at 2500 and taken on one beginning at 2200. In
    // the row with blocks at the 64-bit end, block times 8 sectors no longer fits in 64 bits.
    const struct {
        const char* What;
        TAPFSPhysicalBlockAddress A, B;
        TAPFSScanDrive Drive;
        bool Placed;
        std::int64_t First;
        std::uint32_t BlockSize;
    } cases[] = {
        {"8 sectors a block", {1000, 100}, {1016, 102}, {0, 100000, 512}, true, 200, 4096},
        {"4096-byte sectors", {10, 2}, {12, 4}, {0, 100, 4096}, true, 8, 4096},
        {"16 KiB blocks", {2048 + 64, 2}, {2048 + 96, 3}, {0, 100000, 512}, true, 2048, 16384},
        {"blocks fall while sectors rise", {1000, 102}, {1016, 100}, {0, 100000, 512}, false, 0, 0},
        {"equal blocks", {1000, 100}, {1016, 100}, {0, 100000, 512}, false, 0, 0},
        {"not a multiple of 4096", {1000, 100}, {1012, 102}, {0, 100000, 512}, false, 0, 0},
        {"block too large for its sector", {1000, 200}, {1016, 202}, {0, 100000, 512}, false, 0, 0},
        {"start before the drive's first sector", {3000, 100}, {3016, 102}, {2500, 100000, 512}, false, 0, 0},
        {"start at the drive's first sector", {3000, 100}, {3016, 102}, {2200, 100000, 512}, true, 2200, 4096},
        {"sectors at the 64-bit end", {INT64_MAX - 8, 1}, {INT64_MAX, 2}, {0, INT64_MAX, 512}, true, INT64_MAX - 16, 4096},
        {"blocks at the 64-bit end", {100, INT64_MAX - 1}, {108, INT64_MAX}, {0, INT64_MAX, 512}, false, 0, 0},
        {"no sector size", {1000, 100}, {1016, 102}, {0, 100000, 0}, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TAPFSPlace p;
        ASSERT_EQ(APFSPairPlace(c.A, c.B, c.Drive, p), c.Placed);
        if (c.Placed) {
            EXPECT_EQ(p.FirstSector, c.First);
            EXPECT_EQ(p.BlockSize, c.BlockSize);
        }
    }
}

// A duplicate block number (a copy of an object, or a forged one) ends the
// recounting search for the rest of the disk; kept counts only skip that
// pair, and the container after it is still placed.
TEST(APFSCoincidence, EqualBlocksDoNotEndTheSearch)
{
    // The two objects with block 5 come first, so each recount meets their pair before the
    // container's. The step from block 5 to block 10 gives 2020 / 5 = 404 sectors a block, not a
    // multiple of 4096 bytes, so it adds no place. Blocks 10 to 14 make the four pairs needed.
    TAPFSPhysicalBlockAddresses list = {{100, 5}, {108, 5}};
    for (std::int64_t b = 10; b < 20; ++b) list.push_back({2048 + b * 8, b});
    TAPFSPhysicalBlockAddresses seen;
    TAPFSCoincidenceSearch search(4);
    std::optional<TAPFSCoincidence> kept;
    bool recounted = false;
    for (const auto& a : list) {
        seen.push_back(a);
        recounted = recounted || RecountingSearch(seen, 512, {}, 4).has_value();
        TAPFSCoincidence r;
        // Once a place is kept, Add is no longer called, so the exclusions can stay empty without
        // the same place being reported again.
        if (!kept && search.Add(a, {0, 1 << 20, 512}, {}, r)) kept = r;
    }
    EXPECT_FALSE(recounted);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->FirstSector, 2048);
    EXPECT_EQ(kept->BlockSize, 4096u);
}

TEST(APFSCoincidence, KeepsSixteenBytesAPlaceAndForgetsNothingAgreed)
{
    TAPFSCoincidenceSearch search(4);
    const TAPFSScanDrive drive{0, INT64_MAX / 2, 512};
    std::mt19937_64 rng(9);
    TAPFSCoincidence r;
    std::int64_t sector = 0;
    for (int i = 0; i < 100000; ++i) {
        // Steps of 8 to 64 sectors in multiples of 8 let a share of the random pairs pass as
        // 4096-byte blocks, so the search gathers chance places and not only refusals.
        sector += 8 + static_cast<std::int64_t>(rng() % 8) * 8;
        search.Add({sector, 1 + static_cast<std::int64_t>(rng() % 1000)}, drive, {}, r);
    }
    EXPECT_EQ(search.ObjectCount(), 100000);
    // The limit follows the number of places, not the 100000 objects fed in.
    EXPECT_LE(search.MemoryBytes(), std::size_t(4) * 16 * search.PlaceCount() + 16 * 1024);
    // A container after all that noise is still placed from four pairs.
    bool placed = false;
    // Blocks 1 to 5 give exactly four pairs, so the fifth must place it. The pair from the last
    // noise object to block 1 cannot count: noise blocks are at least 1, so the block number falls
    // or stays equal there.
    for (std::int64_t b = 1; b <= 5 && !placed; ++b) placed = search.Add({sector + 1000 + b * 8, b}, drive, {}, r);
    EXPECT_TRUE(placed);
    EXPECT_EQ(r.FirstSector, sector + 1000);
}

// Builds a 4096-byte block with an object header: identifier 1234 at 8, type at 24, storage bits
// at 26, subtype at 28. The first eight bytes, the checksum in APFS, stay zero, so the cases
// accepted below also show that these tests do not verify it. Storage 0x4000 is the accepted kind;
// the cases use 0 for virtual and 0xC000 for ephemeral.
TBytes Object(int AType, int ASubtype, std::uint16_t AStorage = 0x4000)
{
    TBytes b(4096, 0);
    Put(b, 8, 1234, 8);
    Put(b, 16, 7, 8);
    Put(b, 24, static_cast<std::uint64_t>(AType), 2);
    Put(b, 26, AStorage, 2);
    Put(b, 28, static_cast<std::uint64_t>(ASubtype), 2);
    return b;
}

TEST(APFSScanTests, PhysicalObjects)
{
    // The defaults make an acceptable leaf, level 0 with flag 2, so a case changes only the field
    // it is about. The table offset and length are in bytes.
    auto leaf = [](int AKeys, int ATableOffset, int ATableLength, int ALevel = 0, int AFlags = 2) {
        TBytes b = Object(3, 11);
        Put(b, 32, static_cast<std::uint64_t>(AFlags), 2);
        Put(b, 34, static_cast<std::uint64_t>(ALevel), 2);
        Put(b, 36, static_cast<std::uint64_t>(AKeys), 4);
        Put(b, 40, static_cast<std::uint64_t>(ATableOffset), 2);
        Put(b, 42, static_cast<std::uint64_t>(ATableLength), 2);
        return b;
    };
    // The node size sits at 4060, inside the 40 bytes of tree information that end a root node's
    // block. Flag 1 marks a root without the leaf flag.
    auto root = [](std::uint32_t ANodeSize, int ASubtype = 15) {
        TBytes b = Object(2, ASubtype);
        Put(b, 32, 1, 2);
        Put(b, 4060, ANodeSize, 4);
        return b;
    };
    TBytes emptyMap = Object(11, 0), usedMap = Object(11, 0), ephemeral = root(4096), noObject = root(4096),
           virtualNode = Object(2, 11, 0);
    // One nonzero byte at the very end is enough for the map to count as used, so the zero check
    // has to reach the last byte of the block.
    usedMap[4095] = 1;
    Put(ephemeral, 26, 0xC000, 2);
    Put(noObject, 8, 0, 8);
    // Refused leaves step over one limit at a time. Tables take 8 bytes a key, so 169 keys need
    // 1352 bytes, still below 2000, and only the key count refuses them. A table of 1200 bytes is
    // short enough, but from offset 3000 it runs to 4200, past the 4096-byte node.
    const struct { const char* What; TBytes Bytes; bool Hit; } cases[] = {
        {"object-map leaf", leaf(20, 0, 160), true},
        {"168 keys", leaf(168, 0, 1344), true},
        {"169 keys", leaf(169, 0, 1352), false},
        {"table shorter than its keys", leaf(20, 0, 19), false},
        {"table past 2000 bytes", leaf(20, 0, 2008), false},
        {"table past the node", leaf(20, 3000, 1200), false},
        {"index node", leaf(20, 0, 160, 1), false},
        {"not flagged a leaf", leaf(20, 0, 160, 0, 0), false},
        {"extent-reference root", root(4096), true},
        {"object-map root of 8 KiB nodes", root(8192, 11), true},
        {"root of 1000-byte nodes", root(1000), false},
        {"file-system tree root", root(4096, 14), false},
        {"empty object map", emptyMap, true},
        {"object map with a tree", usedMap, false},
        {"ephemeral", ephemeral, false},
        {"identifier 0", noObject, false},
        {"virtual", virtualNode, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::int64_t oid = 0;
        EXPECT_EQ(APFSIsPhysicalNode(c.Bytes.data(), c.Bytes.size(), 0, oid), c.Hit);
        // The identifier is compared only for accepted blocks; 1234 is what Object writes at
        // offset 8.
        if (c.Hit) {
            EXPECT_EQ(oid, 1234);
        }
    }
    // An object map at a buffer's end: the bytes past it read as zero; an
    // offset past the buffer is nothing.
    TBytes tail(512 + 200, 0);
    std::copy(emptyMap.begin(), emptyMap.begin() + 200, tail.begin() + 512);
    std::int64_t oid = 0;
    EXPECT_TRUE(APFSIsPhysicalNode(tail.data(), tail.size(), 512, oid));
    EXPECT_FALSE(APFSIsPhysicalNode(tail.data(), tail.size(), tail.size(), oid));
}

TEST(APFSScanTests, FileSystemLeaves)
{
    // The leaf lies at offset 100, so the offsets returned must count from the buffer's start, not
    // the block's. The spare 100 bytes let an 8192-byte block from 100 end exactly at the buffer's
    // end, while one from 200 would end 100 bytes past it.
    TBytes b(8192 + 100, 0);
    TBytes leaf = Object(3, 14, 0);
    Put(leaf, 32, 2, 2);
    Put(leaf, 40, 0, 2);
    Put(leaf, 42, 64, 2);
    std::copy(leaf.begin(), leaf.end(), b.begin() + 100);
    std::size_t keys = 0, values = 0;
    ASSERT_TRUE(APFSIsFileSystemLeaf(b.data(), b.size(), 100, 4096, keys, values));
    // Keys begin after the 56-byte node header and the 64-byte table, at 220. Values are measured
    // back from the block's end, so that end, 4196, is returned for them.
    EXPECT_EQ(keys, 100u + 56 + 64);
    EXPECT_EQ(values, 100u + 4096);
    Put(b, 100 + 32, 3, 2);  // a root leaf keeps its tree info at the end
    ASSERT_TRUE(APFSIsFileSystemLeaf(b.data(), b.size(), 100, 4096, keys, values));
    EXPECT_EQ(values, 100u + 4096 - 40);
    EXPECT_TRUE(APFSIsFileSystemLeaf(b.data(), b.size(), 100, 8192, keys, values));
    EXPECT_FALSE(APFSIsFileSystemLeaf(b.data(), b.size(), 200, 8192, keys, values));  // past the buffer
    Put(b, 100 + 42, 8190, 2);  // a table past the block
    EXPECT_FALSE(APFSIsFileSystemLeaf(b.data(), b.size(), 100, 4096, keys, values));
    // Each field is put back before the next is spoiled, so each refusal has a single cause.
    Put(b, 100 + 42, 64, 2);
    Put(b, 100 + 34, 1, 2);  // an index node
    EXPECT_FALSE(APFSIsFileSystemLeaf(b.data(), b.size(), 100, 4096, keys, values));
    Put(b, 100 + 34, 0, 2);
    Put(b, 100 + 28, 11, 2);  // an object-map leaf
    EXPECT_FALSE(APFSIsFileSystemLeaf(b.data(), b.size(), 100, 4096, keys, values));
}

TEST(APFSDeletedScanLimits, StartBlocksGiveUpRunsAndProgress)
{
    // The start lies 2048 blocks before the smallest block for the analysis and 1024 for the
    // listing, never below 0: 10000 gives 7952 and 8976, while 1000 gives 0 in both.
    const struct { std::int64_t Smallest; bool Listing; std::int64_t Start; } starts[] = {
        {1000, false, 0}, {10000, false, 7952}, {2048, false, 0}, {2049, false, 1},
        {1000, true, 0}, {10000, true, 8976}, {0, false, 0},
    };
    for (const auto& s : starts) {
        SCOPED_TRACE(std::to_string(s.Smallest) + (s.Listing ? " listing" : " analysis"));
        EXPECT_EQ(APFSDeletedScanStartBlock(s.Smallest, s.Listing ? APFSListingScanLimits : APFSAnalysisScanLimits),
                  s.Start);
    }
    // A run may reach 8192 or 2048 blocks; the next unproductive block ends the scan.
    const struct { const TAPFSDeletedScanLimits* Limits; std::int64_t EndsAfter; } runs[] = {
        {&APFSAnalysisScanLimits, 8193}, {&APFSListingScanLimits, 2049},
    };
    for (const auto& r : runs) {
        TAPFSUnproductiveRun run;
        std::int64_t blocks = 0;
        while (!run.Unproductive(*r.Limits) && blocks < 100000) ++blocks;
        // The call that gives up ends the loop without being counted, hence the 1 added. The cap
        // of 100000 keeps the loop finite if the limit never triggers.
        EXPECT_EQ(blocks + 1, r.EndsAfter);
        // A productive block clears the current run but keeps the longest, so progress based on it
        // does not go back.
        run.Productive();
        EXPECT_EQ(run.Run, 0);
        EXPECT_EQ(run.Longest, r.EndsAfter);
    }
    // Progress follows the longest run and reaches the volume's share.
    EXPECT_DOUBLE_EQ(APFSDeletedScanProgress(0, 2, 0), 0.6);
    // The scan owns the last 0.4 of the bar, split evenly between volumes. Half of 8192 blocks on
    // the first of two gives 0.6 + 0.4 * 0.5 / 2 = 0.7. Block 8193 is capped at that volume's
    // share, 0.8, and no volumes at all gives 0.6.
    EXPECT_DOUBLE_EQ(APFSDeletedScanProgress(0, 2, 4096), 0.7);
    EXPECT_DOUBLE_EQ(APFSDeletedScanProgress(0, 2, 8193), 0.8);
    EXPECT_DOUBLE_EQ(APFSDeletedScanProgress(1, 2, 8192), 1.0);
    EXPECT_DOUBLE_EQ(APFSDeletedScanProgress(0, 0, 10), 0.6);
    // After a match the scan steps a block, never less than a sector.
    EXPECT_EQ(APFSScanBlockSize(0), 4096u);
    // A size that is not a multiple of 4096 falls back to 4096, as 0 does.
    EXPECT_EQ(APFSScanBlockSize(6000), 4096u);
    EXPECT_EQ(APFSScanBlockSize(16384), 16384u);
    EXPECT_EQ(APFSScanStepSectors(4096, 512), 8);
    // 4096 / 8192 is 0 in whole numbers, and a step of 0 would leave the scan on the same sector.
    EXPECT_EQ(APFSScanStepSectors(4096, 8192), 1);
}

}  // namespace

namespace {

// The plain search the late extent lists make: from the end of the file
// list back to the first file of another drive, the first file of that
// number without leaves (which then has them).
std::int64_t PlainLateTarget(TFileArray& AFiles, std::int32_t ADisk, std::int64_t ANumber)
{
    // The test comes before the decrement, so the unsigned index stops at 0 and an empty list
    // falls through to -1.
    for (std::size_t k = AFiles.size(); k-- > 0;) {
        TFileInfo& f = AFiles[k].FileInfo;
        // Only the drive's last run of files counts: files of ADisk that lie before another
        // drive's are not reached, and if the list ends with the other drive the answer is -1 at
        // once.
        if (f.aDriveNumber != ADisk) break;
        if (f.FirstCluster == ANumber && f.FirstClusters.empty()) {
            // Filling the leaves marks the file as served, so asking for the same number again
            // yields the next earlier file with it, then -1.
            f.FirstClusters = {1};
            return static_cast<std::int64_t>(k);
        }
    }
    return -1;
}

}  // namespace

// Checks that Take gives the same index as the backward search for each request in a long series,
// where an answer depends on the files handed out before.
TEST(APFSLateExtents, SameFilesAsTheBackwardSearch)
{
    // Files of drives 0 and 1 interleaved in runs, numbers repeated (a
    // deleted copy beside a live one), some with leaves already; lists
    // asking for numbers present, repeated and absent.
    std::mt19937 rng(46);
    for (int round = 0; round < 40; ++round) {
        TFileArray files;
        const int n = 1 + static_cast<int>(rng() % 300);
        std::int32_t disk = 0;
        for (int i = 0; i < n; ++i) {
            if (rng() % 40 == 0) disk = 1 - disk;
            TFile f;
            f.FileInfo.aDriveNumber = disk;
            // File numbers run from 0 to 59 and requests from 0 to 69, so requests for 60 and
            // above must find nothing, while up to 300 files share the 60 numbers and repeat them.
            f.FileInfo.FirstCluster = static_cast<std::int64_t>(rng() % 60);
            if (rng() % 3 == 0) f.FileInfo.FirstClusters = {7};
            files.push_back(f);
        }
        const std::int32_t asked = static_cast<std::int32_t>(rng() % 2);
        // PlainLateTarget writes leaves into its array, so it works on a copy and its marks stay
        // out of the list given to targets.
        TFileArray plain = files;
        TAPFSLateExtentTargets targets(files, asked);
        for (int q = 0; q < 200; ++q) {
            const std::int64_t number = static_cast<std::int64_t>(rng() % 70);
            // Stops at the first difference, because from then on the two sides have served
            // different files and later answers would differ for that reason alone.
            ASSERT_EQ(targets.Take(number), PlainLateTarget(plain, asked, number)) << "round " << round << " list " << q;
        }
    }
    // The empty array is a temporary that is gone before Take runs; with no files, a request gives
    // -1.
    TAPFSLateExtentTargets none(TFileArray{}, 0);
    EXPECT_EQ(none.Take(5), -1);
}
