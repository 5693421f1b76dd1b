// The exFAT analyser over hostile volumes made at test time from one
// intact volume: chains that loop or run past the heap, sizes no volume
// holds, damaged first entries of folders. Each case says what is listed,
// what a read gives (its bytes, and whether it is short) and that it costs
// no more than a few times the intact volume measured in the same run.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "ExFATTestSupport.h"
#include "HostileTestSupport.h"
#include "TestSupport.h"
#include "core/e_uAnalyserTable.h"
#include "fs/windows/e_uExFAT.h"

using ExFATTest::TImage;
using HostileTest::Measure;
using HostileTest::TCost;
using VolumeTest::TAnalysingScope;

namespace {

constexpr std::int64_t kTiB = std::int64_t{1} << 40;

struct TRead {
    std::vector<std::uint8_t> Bytes;
    bool Short = false;  // fewer bytes than the entry's size
};

// The file named ANamed as a save reads it: pieces of 128 KiB through one
// read context until a piece comes back empty (at most AMax bytes).
TRead ReadNamed(TexFAT& AFAT, TDriveInfo& ADrive, const std::vector<TFile>& AListed, const std::string& AName,
                std::int64_t AMax)
{
    TRead r;
    for (const TFile& f : AListed) {
        if (f.FileInfo.strName != AName) continue;
        TFileReadContext context;
        std::vector<std::uint8_t> piece;
        const std::int64_t size = f.FileInfo.aSize;
        for (std::int64_t at = 0; at < size && at < AMax; at += static_cast<std::int64_t>(piece.size())) {
            AFAT.GetFileData(&ADrive, piece, f, at, 1 << 17, 0, &context);
            if (piece.empty()) break;
            r.Bytes.insert(r.Bytes.end(), piece.begin(), piece.end());
        }
        r.Short = static_cast<std::int64_t>(r.Bytes.size()) < size;
        return r;
    }
    ADD_FAILURE() << AName << " not listed";
    return r;
}

std::vector<TFile> List(TexFAT& AFAT, TDriveInfo& ADrive)
{
    TAnalysingScope busy;
    std::vector<TFile> files;
    AFAT.AnalyseDrive(&ADrive, 0, [&](const TFileInfo& AInfo, std::int64_t AParent) { files.push_back(TFile{AParent, AInfo}); });
    return files;
}

std::set<std::string> Names(const std::vector<TFile>& AFiles)
{
    std::set<std::string> names;
    for (const TFile& f : AFiles) names.insert(f.FileInfo.strName);
    return names;
}

}  // namespace

TEST(ExFATHostile, LoopsSizesAndBadEntriesCostNothingAndHideNothing)
{
    TScratchDir dir("exfat-hostile");
    // The intact volume: a fragmented file, a contiguous one, a folder of
    // thirty files and twenty empty root files.
    TImage v;
    v.Format("HOSTILE");
    const std::int64_t cb = v.ClusterBytes();
    const std::vector<std::uint32_t> chain{20, 23, 27, 30, 31};
    const auto frag = v.Fill(chain, 5 * cb - 100, 1);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) v.SetTable(chain[i], chain[i + 1]);
    v.SetTable(chain.back(), 0xFFFFFFFF);
    const auto flat = v.Fill({40, 41}, 2 * cb, 2);
    const std::uint32_t sub = 50;
    std::int64_t at = 96;
    const std::int64_t fragSet = at;
    at = v.AddSet(v.RootCluster, at, {.Name = "frag.bin", .NoChain = false, .FirstCluster = 20,
                                      .Length = frag.size()});
    const std::int64_t flatSet = at;
    at = v.AddSet(v.RootCluster, at, {.Name = "flat.bin", .FirstCluster = 40, .Length = flat.size()});
    at = v.AddSet(v.RootCluster, at, {.Name = "Sub", .Folder = true, .FirstCluster = sub, .Length = static_cast<std::uint64_t>(cb)});
    for (int i = 0; i < 20; ++i) at = v.AddSet(v.RootCluster, at, {.Name = "r" + std::to_string(100 + i) + ".txt"});
    std::int64_t p = 0;
    for (int i = 0; i < 30; ++i) p = v.AddSet(sub, p, {.Name = "s" + std::to_string(100 + i) + ".txt"});
    const std::size_t entries = 3 + 20 + 30;
    const std::int64_t heapBytes = static_cast<std::int64_t>(v.ClusterCount) * cb;
    // The data length of an entry set's stream entry (and its valid length).
    auto setLength = [](TImage& AImage, std::int64_t ASet, std::uint64_t ALength) {
        const std::int64_t stream = AImage.ClusterOffset(AImage.RootCluster) + ASet + 32;
        AImage.Put(stream + 8, ALength, 8);
        AImage.Put(stream + 24, ALength, 8);
    };

    ASSERT_TRUE(v.Save(dir / "intact.img"));
    TDriveInfo intact = ExFATTest::ImageDrive((dir / "intact.img").string());
    TexFAT fat;
    std::vector<TFile> listed;
    TRead read;
    const TCost reference = Measure([&] {
        listed = List(fat, intact);
        read = ReadNamed(fat, intact, listed, "frag.bin", kTiB);
    });
    ASSERT_EQ(listed.size(), entries);
    ASSERT_EQ(read.Bytes, frag);

    auto prefix = [](const std::vector<std::uint8_t>& AData, std::int64_t ALength) {
        return std::vector<std::uint8_t>(AData.begin(), AData.begin() + ALength);
    };
    struct TCase {
        const char* What;
        std::function<void(TImage&)> Damage;
        std::string File;                      // read this one ("" reads nothing)
        std::vector<std::uint8_t> Want;        // what the read gives
        bool Short;
        std::size_t Listed;                    // entries listed
    } cases[] = {
        {"a chain that names its own first cluster", [](TImage& i) { i.SetTable(20, 20); },
         "frag.bin", prefix(frag, cb), true, entries},
        {"a two-cluster cycle", [](TImage& i) { i.SetTable(23, 20); }, "frag.bin", prefix(frag, 2 * cb), true, entries},
        {"a ring with a data length of three volumes",
         [&](TImage& i) {
             i.SetTable(31, 20);
             setLength(i, fragSet, 3 * static_cast<std::uint64_t>(i.Bytes.size()));
         },
         "frag.bin", {}, true, entries},
        {"a self-looping chain of 1 TiB",
         [&](TImage& i) {
             i.SetTable(20, 20);
             setLength(i, fragSet, kTiB);
         },
         "frag.bin", prefix(frag, cb), true, entries},
        {"a contiguous file of 1 TiB", [&](TImage& i) { setLength(i, flatSet, kTiB); }, "flat.bin", {}, true, entries},
        {"a data length of 2^63 - 1", [&](TImage& i) { setLength(i, fragSet, INT64_MAX); }, "frag.bin", {}, true, entries},
        {"the root's label entry typed 0x00", [](TImage& i) { i.At(i.RootCluster)[0] = 0x00; },
         "", {}, false, entries},
        {"the root's label entry typed 0xA0", [](TImage& i) { i.At(i.RootCluster)[0] = 0xA0; }, "", {}, false, entries},
        {"the root's label entry typed 0xFF", [](TImage& i) { i.At(i.RootCluster)[0] = 0xFF; }, "", {}, false, entries},
        {"a sub-folder's first entry typed 0xA0", [sub](TImage& i) { i.At(sub)[0] = 0xA0; }, "", {}, false, entries - 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TImage h = v;
        c.Damage(h);
        ASSERT_TRUE(h.Save(dir / "hostile.img"));
        TDriveInfo d = ExFATTest::ImageDrive((dir / "hostile.img").string());
        TexFAT hostileFAT;
        std::vector<TFile> got;
        TRead r;
        const TCost cost = Measure([&] {
            got = List(hostileFAT, d);
            if (!c.File.empty()) r = ReadNamed(hostileFAT, d, got, c.File, 4 * heapBytes);
        });
        EXPECT_EQ(got.size(), c.Listed);
        if (c.Listed == entries) EXPECT_EQ(Names(got), Names(listed));
        if (!c.File.empty()) {
            // Never more than the heap holds, the data as far as it is the
            // file's, and a short read.
            EXPECT_LE(static_cast<std::int64_t>(r.Bytes.size()), heapBytes);
            EXPECT_EQ(r.Short, c.Short);
            if (!c.Want.empty()) EXPECT_EQ(r.Bytes, c.Want);
            const std::vector<std::uint8_t>& own = c.File == "frag.bin" ? frag : flat;
            const std::size_t common = std::min(own.size(), r.Bytes.size());
            EXPECT_TRUE(std::equal(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(common), r.Bytes.begin()));
            // The file's map and size on disk stay within the heap.
            for (const TFile& f : got) {
                if (f.FileInfo.strName != c.File) continue;
                TFileFragments runs;
                hostileFAT.GetFileFragments(&d, f, runs);
                std::int64_t sectors = 0;
                for (const TFileFragment& run : runs) {
                    EXPECT_GT(run.SectorCount, 0);
                    EXPECT_GE(run.FirstSectorInDrive, 0);
                    sectors += run.SectorCount;
                }
                EXPECT_LE(sectors * v.SectorBytes(), heapBytes);
                EXPECT_LE(TexFAT::GetSizeOnDisk(&d, f), heapBytes);
                EXPECT_GE(TexFAT::GetSizeOnDisk(&d, f), 0);
            }
        }
        EXPECT_TRUE(HostileTest::WithinBound(cost, reference))
            << cost.Seconds << " s, +" << cost.PeakGrowthKB << " KB against " << reference.Seconds << " s, +"
            << reference.PeakGrowthKB << " KB";
    }
}
