// velmora-probe over a builder ReFS volume (layouts only, see
// ReFSBuilder.h): the image is recognised through the analyser table,
// list gives the manifest, cat the bytes (whole, --range), streams the
// main stream as system and the named ones, cat --stream their bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "ReFSBuilder.h"
#include "ReFSTestSupport.h"

using namespace ReFSTest;

namespace {

std::string Probe()
{
    if (const char* p = std::getenv("VELMORA_PROBE")) return p;
    return std::string(VELMORA_BINARY_DIR) + "/tools/velmora-probe";
}

std::string RunProbe(const std::string& AArgs)
{
    return DiskToolsTest::Capture("'" + Probe() + "' " + AArgs + " 2>/dev/null");
}

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

}  // namespace

TEST(ReFSProbe, ListCatRangeAndStreams)
{
    TScratchDir dir("refs-probe");
    TBuilder b(512, 8, 6000);
    TBytes big(30000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13 + 1);
    const std::int64_t a = b.AddFolder(TBuilder::kRoot, "dir_a");
    b.AddFile(a, "big.bin", big, TStore::Gap, {{"alt", TBytes(5000, 'x')}});
    b.AddFile(TBuilder::kRoot, "small.txt", Bytes("hello refs"), TStore::InRow);
    b.AddFile(a, "gone.txt", Bytes("deleted one"), TStore::InRow, {}, true);
    const std::string img = (dir / "v.img").string();
    b.Write(img);

    const std::string list = RunProbe("list '" + img + "'");
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fs(line);
        for (std::string x; std::getline(fs, x, '\t');) f.push_back(x);
        ASSERT_GE(f.size(), 8u) << line;
        EXPECT_EQ(f[1], "fsReFS");
        if (f[2] != "v") rows[f[6]] = f;  // virtual folders (the signature scan's) aside
    }
    ASSERT_EQ(rows.size(), b.Manifest.size()) << list;
    for (const TManifestEntry& m : b.Manifest) {
        SCOPED_TRACE(m.Path);
        ASSERT_TRUE(rows.count(m.Path));
        const auto& f = rows[m.Path];
        EXPECT_EQ(f[2], m.Folder ? "d" : "f");
        EXPECT_EQ(f[3], m.Deleted ? "deleted" : "live");
        if (!m.Folder) EXPECT_EQ(f[4], std::to_string(m.Size));
    }
    // The gap reads as zeros; a range comes back exact.
    TBytes expected = big;
    std::fill(expected.begin() + 4096, expected.begin() + 8192, 0);
    EXPECT_EQ(Bytes(RunProbe("cat '" + img + "' 0 dir_a/big.bin")), expected);
    EXPECT_EQ(Bytes(RunProbe("cat '" + img + "' 0 dir_a/big.bin --range 5000 100")),
              TBytes(expected.begin() + 5000, expected.begin() + 5100));
    EXPECT_EQ(RunProbe("cat '" + img + "' 0 small.txt"), "hello refs");
    EXPECT_EQ(RunProbe("cat '" + img + "' 0 dir_a/gone.txt"), "deleted one");

    EXPECT_EQ(RunProbe("streams '" + img + "' 0 dir_a/big.bin"),
              "0\t0x80\t$DATA\t30000\tsystem\t\n1\t0x80\t$DATA\t5000\tnamed\talt\n");
    EXPECT_EQ(RunProbe("cat '" + img + "' 0 dir_a/big.bin --stream 1"), std::string(5000, 'x'));
    EXPECT_EQ(RunProbe("cat '" + img + "' 0 dir_a/big.bin --stream 1 --range 4990 100"), std::string(10, 'x'));
}

TEST(ReFSProbe, FullAnalysisAndFindPlaceLostVolumes)
{
    TScratchDir dir("refs-probe-full");
    // 64 KiB clusters, the container tree an inner page over its leaf; both
    // headers wiped in one disk, only the first in the other.
    const TBytes big(70000, 'b');
    for (const bool copyKept : {false, true}) {
        SCOPED_TRACE(copyKept ? "header copy kept" : "no header");
        TBuilder b(512, 128, 600);
        b.WipeHeader = true;
        b.WipeHeaderCopy = !copyKept;
        b.InnerContainer = true;
        const std::int64_t a = b.AddFolder(TBuilder::kRoot, "alpha");
        b.AddFile(a, "big.bin", big, TStore::Extents);
        const std::string volume = (dir / "v.img").string();
        const std::string disk = (dir / (copyKept ? "copy.img" : "lost.img")).string();
        b.Write(volume);
        ASSERT_TRUE(DiskToolsTest::Shell("truncate -s 60M '" + disk + "' && dd if='" + volume + "' of='" + disk +
                                         "' bs=512 seek=2048 conv=notrunc status=none"));
        if (copyKept) {
            // The copy in the last sector places the volume at its first sector.
            const std::string found = RunProbe("find '" + disk + "'");
            EXPECT_EQ(found.rfind("1\tdtVolume,dtFound,dtMounted\tfsReFS\t2048\t76800\t512\t", 0), 0u) << found;
            EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
            // The full analysis meets the container page first, the copy
            // last: the copy gives the volume its size, name and tables, as
            // find does, and its entries are live.
            const std::string full = RunProbe("full '" + disk + "' --types refs");
            EXPECT_NE(full.find("1\tdtVolume,dtMounted\tfsReFS\t2048\t76800\t512\tReFS partition (BUILT)\n"),
                      std::string::npos)
                << full;
            EXPECT_NE(full.find("\tlive\t70000\t"), std::string::npos) << full;
            EXPECT_EQ(full.find("\tdeleted\t"), std::string::npos) << full;
            EXPECT_EQ(Bytes(RunProbe("cat '" + disk + "' 1 alpha/big.bin --full --types refs")), big);
            continue;
        }
        const std::string full = RunProbe("full '" + disk + "' --types refs");
        EXPECT_NE(full.find("1\tdtVolume,dtMounted\tfsReFS\t2048\t120832\t512\tReFS partition (BUILT)\n"),
                  std::string::npos)
            << full;
        EXPECT_NE(full.find("\tdeleted\t70000\t"), std::string::npos) << full;
        EXPECT_EQ(Bytes(RunProbe("cat '" + disk + "' 1 alpha/big.bin --full --types refs")), big);
    }
}

// A tree whose 300 inner pages name one leaf 250 times each, the table of
// 20 objects, in a volume whose header claims 2^40 sectors: 1.5 million
// names of one page, listed in bounded time and memory.
TEST(ReFSProbe, AFanOutTreeListsInBoundedTimeAndMemory)
{
    TScratchDir dir("refs-probe-fan");
    TBuilder b(512, 8, 6000);
    const std::int64_t fan = b.AddFolder(TBuilder::kRoot, "fan");
    b.AddFile(fan, "in.txt", Bytes("inside"), TStore::InRow);
    b.FanOutFolder = fan;
    b.FanOutInner = 300;
    b.FanOutRows = 250;
    b.FanOutObjects = 20;
    const std::string img = (dir / "v.img").string();
    b.Write(img);
    TBytes claimed(8);
    Put(claimed, 0, std::uint64_t{1} << 40, 8);
    DiskToolsTest::PatchFile(img, 24, claimed);
    const std::string out = DiskToolsTest::Capture("/usr/bin/time -f 'TIME %e %M' timeout -s KILL 20 '" + Probe() +
                                                   "' list '" + img + "' 2>&1 >/dev/null | tail -1");
    double seconds = 0;
    long kib = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "TIME %lf %ld", &seconds, &kib), 2) << out;
    EXPECT_LT(std::chrono::duration<double>(seconds), VelmoraTest::TimeBound(2));
    EXPECT_LT(kib, 100 * 1024 * VelmoraTest::SanitizerMemoryFactor);
    EXPECT_EQ(RunProbe("cat '" + img + "' 0 fan/in.txt"), "inside");
}

// An image cut inside a file: what lies before the cut is written and the
// read is reported short; the hex view shows the rest as unreadable.
TEST(ReFSProbe, AFilePastTheImagesEndIsAShortRead)
{
    TScratchDir dir("refs-probe-cut");
    TBuilder b(512, 8, 6000);
    TBytes data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5 + 1);
    b.NextExtentBlock = TBuilder::Virtual(5000);
    b.AddFile(TBuilder::kRoot, "cut.bin", data);
    b.RawClusters[5000] = data;
    const std::string img = (dir / "v.img").string();
    b.Write(img);
    ASSERT_EQ(::truncate(img.c_str(), 5001 * 4096), 0);
    const std::string got = (dir / "got").string();
    const std::string rc =
        DiskToolsTest::Capture("'" + Probe() + "' cat '" + img + "' 0 cut.bin > '" + got + "' 2>/dev/null; echo $?");
    EXPECT_EQ(rc, "3\n");
    EXPECT_EQ(DiskToolsTest::ReadFileBytes(got), TBytes(data.begin(), data.begin() + 4096));
    const std::string hex = RunProbe("hex '" + img + "' 0 4080 2 --path cut.bin");
    std::istringstream rows(hex);
    std::string before, after;
    std::getline(rows, before);
    std::getline(rows, after);
    EXPECT_EQ(before.find("??"), std::string::npos) << hex;
    EXPECT_NE(after.find("?? ?? ??"), std::string::npos) << hex;
}
