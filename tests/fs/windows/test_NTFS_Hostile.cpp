// The NTFS analyser over hostile volumes made at test time: sizes past what
// a file's runs map, an attribute list whose run is gigabytes long, an $MFT
// that claims the whole volume, a damaged record 0. Each case says what is
// listed, what a read gives (its bytes, and whether it is short) and that
// it costs no more than a few times the intact volume measured in the same
// run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>

#include "HostileTestSupport.h"
#include "NTFSTestSupport.h"

using namespace NTFSTest;
using HostileTest::Measure;
using HostileTest::TCost;

namespace {

// A record of an NTFS image file, patched in place with its update
// sequence kept: a byte at the end of a 512-byte stride goes to the
// stride's sequence entry.
class TRecordPatcher {
public:
    explicit TRecordPatcher(const std::string& APath) : FFile(::open(APath.c_str(), O_RDWR))
    {
        std::uint8_t boot[512] = {};
        if (FFile < 0 || ::pread(FFile, boot, 512, 0) != 512) return;
        auto le = [&boot](int AOffset, int ASize) {
            std::uint64_t v = 0;
            for (int i = ASize - 1; i >= 0; --i) v = v << 8 | boot[AOffset + i];
            return v;
        };
        Bps = static_cast<std::int64_t>(le(11, 2));
        ClusterBytes = Bps * boot[13];
        TotalSectors = static_cast<std::int64_t>(le(40, 8));
        MFTCluster = static_cast<std::int64_t>(le(48, 8));
        const auto r = static_cast<std::int8_t>(boot[64]);
        RecordBytes = r < 0 ? std::int64_t{1} << -r : r * ClusterBytes;
    }
    ~TRecordPatcher()
    {
        if (FFile >= 0) ::close(FFile);
    }
    bool Ok() const { return FFile >= 0 && Bps > 0 && RecordBytes > 0; }
    // The records of a fresh volume lie in the $MFT's first run.
    std::int64_t RecordOffset(std::int64_t ARecord) const { return MFTCluster * ClusterBytes + ARecord * RecordBytes; }
    // The record, fixed up.
    std::vector<std::uint8_t> Read(std::int64_t ARecord) const
    {
        std::vector<std::uint8_t> r(static_cast<std::size_t>(RecordBytes));
        if (::pread(FFile, r.data(), r.size(), RecordOffset(ARecord)) != static_cast<ssize_t>(r.size())) return {};
        const std::size_t usa = r[4] | r[5] << 8;
        for (std::size_t s = 1; s * 512 <= r.size(); ++s) {
            r[s * 512 - 2] = r[usa + 2 * s];
            r[s * 512 - 1] = r[usa + 2 * s + 1];
        }
        return r;
    }
    // Offset of the first attribute of AType (unnamed when ANoName), or 0.
    std::size_t Attribute(std::int64_t ARecord, std::uint32_t AType) const
    {
        const std::vector<std::uint8_t> r = Read(ARecord);
        if (r.empty()) return 0;
        std::size_t p = r[20] | r[21] << 8;
        while (p + 16 <= r.size()) {
            std::uint32_t type = 0, len = 0;
            std::memcpy(&type, r.data() + p, 4);
            std::memcpy(&len, r.data() + p + 4, 4);
            if (type == 0xFFFFFFFF || len == 0 || len > r.size() - p) return 0;
            if (type == AType && r[p + 9] == 0) return p;
            p += len;
        }
        return 0;
    }
    void Put(std::int64_t ARecord, std::size_t AOffset, const std::vector<std::uint8_t>& ABytes)
    {
        const std::vector<std::uint8_t> r = Read(ARecord);
        const std::size_t usa = r[4] | r[5] << 8;
        for (std::size_t i = 0; i < ABytes.size(); ++i) {
            std::size_t at = AOffset + i;
            if (at % 512 >= 510) at = usa + 2 * ((at + 2) / 512) + (at % 512 - 510);  // the stride's entry
            ::pwrite(FFile, &ABytes[i], 1, RecordOffset(ARecord) + static_cast<std::int64_t>(at));
        }
    }
    void PutValue(std::int64_t ARecord, std::size_t AOffset, std::uint64_t AValue, int ASize)
    {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(ASize));
        for (int i = 0; i < ASize; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(AValue >> (8 * i));
        Put(ARecord, AOffset, b);
    }
    void Zero(std::int64_t AByte, std::int64_t ACount)
    {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(ACount), 0);
        ::pwrite(FFile, zeros.data(), zeros.size(), AByte);
    }
    // One run of ACount clusters from cluster ALCN, as a run list.
    static std::vector<std::uint8_t> OneRun(std::int64_t ACount, std::int64_t ALCN)
    {
        auto shortest = [](std::int64_t v) {
            std::vector<std::uint8_t> b;
            do {
                b.push_back(static_cast<std::uint8_t>(v));
                v >>= 8;
            } while (v != 0 || (b.back() & 0x80));
            return b;
        };
        const auto len = shortest(ACount), off = shortest(ALCN);
        std::vector<std::uint8_t> runs{static_cast<std::uint8_t>(len.size() | off.size() << 4)};
        runs.insert(runs.end(), len.begin(), len.end());
        runs.insert(runs.end(), off.begin(), off.end());
        runs.push_back(0);
        return runs;
    }
    std::int64_t Bps = 0, ClusterBytes = 0, TotalSectors = 0, MFTCluster = 0, RecordBytes = 0;

private:
    int FFile = -1;
};

std::set<std::string> Keys(const std::vector<TListed>& AListed)
{
    std::set<std::string> keys;
    for (const TListed& l : AListed) keys.insert(Key(l.Path, l.File.FileInfo.blnDeleted, l.File.FileInfo.blnFolder));
    return keys;
}

struct TCase {
    const char* What;
    std::function<void(TRecordPatcher&)> Damage;
    std::function<void(TNTFS&, TDriveInfo&, const std::vector<TListed>&)> Check;  // besides the listing
    std::set<std::string> NotListed;  // intact keys the damage may take away
};

// Lists the intact image (the reference), then each case on a copy: the
// listing holds what the intact one does (less NotListed), the case's
// checks hold, and the cost stays within the bound.
void RunCases(const std::string& AImage, const std::string& ACopy, const std::vector<TCase>& ACases)
{
    TNTFS ntfs;
    std::vector<TListed> intact;
    const TCost reference = Measure([&] {
        TDriveInfo d = ImageDrive(AImage);
        intact = ListVolume(ntfs, d);
    });
    ASSERT_GT(intact.size(), 5u);
    for (const TCase& c : ACases) {
        SCOPED_TRACE(c.What);
        ASSERT_EQ(std::system(("cp --sparse=always '" + AImage + "' '" + ACopy + "'").c_str()), 0);
        {
            TRecordPatcher patch(ACopy);
            ASSERT_TRUE(patch.Ok());
            c.Damage(patch);
        }
        TNTFS hostile;
        TDriveInfo d = ImageDrive(ACopy);
        std::vector<TListed> got;
        const TCost cost = Measure([&] {
            got = ListVolume(hostile, d);
            if (c.Check) c.Check(hostile, d, got);
        });
        std::set<std::string> want = Keys(intact);
        for (const std::string& k : c.NotListed) want.erase(k);
        std::set<std::string> have = Keys(got);
        for (const std::string& k : c.NotListed) have.erase(k);
        EXPECT_EQ(have, want);
        EXPECT_TRUE(HostileTest::WithinBound(cost, reference))
            << cost.Seconds << " s, +" << cost.PeakGrowthKB << " KB against " << reference.Seconds << " s, +"
            << reference.PeakGrowthKB << " KB";
    }
}

// The entry of APath, or nullptr.
const TFile* Entry(const std::vector<TListed>& AListed, const std::string& APath)
{
    const TListed* l = Find(AListed, APath);
    return l ? &l->File : nullptr;
}

}  // namespace

TEST(NTFSHostile, SizesPastTheRunsAndADamagedRecordZero)
{
    const std::string image = Generated("ntfs-s512-c4k");
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/ntfs-s512-c4k.img.xz";
    TNTFS ntfs;
    TDriveInfo intactDrive = ImageDrive(image);
    const std::vector<TListed> intact = ListVolume(ntfs, intactDrive);
    const TFile* big = Entry(intact, "Docs/big.bin");
    ASSERT_NE(big, nullptr);
    const std::int64_t record = big->FileInfo.FirstCluster;
    const std::vector<std::uint8_t> bigBytes = ReadAll(ntfs, intactDrive, *big);
    ASSERT_EQ(bigBytes.size(), 300000u);
    const std::int64_t volumeBytes = DiskToolsTest::FileSize(image);

    // The stream as a save reads it, at most AMax bytes; short when fewer
    // than the listed size came.
    auto readBig = [&](TNTFS& AN, TDriveInfo& AD, const std::vector<TListed>& AL, std::int64_t AMax) {
        const TFile* f = Entry(AL, "Docs/big.bin");
        EXPECT_NE(f, nullptr);
        if (!f) return std::make_pair(std::vector<std::uint8_t>{}, false);
        auto bytes = ReadAll(AN, AD, *f, -1, std::min(f->FileInfo.aSize, AMax));
        return std::make_pair(bytes, static_cast<std::int64_t>(bytes.size()) < f->FileInfo.aSize);
    };
    auto realSize = [record](std::uint64_t ASize) {
        return [record, ASize](TRecordPatcher& p) {
            const std::size_t data = p.Attribute(record, 0x80);
            ASSERT_GT(data, 0u);
            p.PutValue(record, data + 48, ASize, 8);
        };
    };
    // A size past the runs: the file's bytes, zeros up to its last mapped
    // cluster, then a short read; its map and size on disk stay inside the
    // volume.
    auto pastTheRuns = [&](std::uint64_t AListed) {
        return [&, AListed](TNTFS& AN, TDriveInfo& AD, const std::vector<TListed>& AL) {
            const TFile* f = Entry(AL, "Docs/big.bin");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(static_cast<std::uint64_t>(f->FileInfo.aSize), AListed);
            const auto [bytes, isShort] = readBig(AN, AD, AL, 4 * volumeBytes);
            EXPECT_TRUE(isShort);
            EXPECT_LE(static_cast<std::int64_t>(bytes.size()), volumeBytes);
            ASSERT_GE(bytes.size(), bigBytes.size());
            EXPECT_TRUE(std::equal(bigBytes.begin(), bigBytes.end(), bytes.begin()));
            EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(bigBytes.size()), bytes.end(),
                                    [](std::uint8_t b) { return b == 0; }));
            TFileFragments runs;
            bool resident = true;
            AN.GetFileFragments(&AD, *f, runs, resident, -1);
            std::int64_t sectors = 0;
            for (const TFileFragment& r : runs) {
                EXPECT_GT(r.SectorCount, 0);
                sectors += r.SectorCount;
            }
            EXPECT_FALSE(runs.empty());
            EXPECT_LE(sectors * 512, volumeBytes);
            const std::int64_t onDisk = AN.GetSizeOnDisk(&AD, *f);
            EXPECT_GE(onDisk, 0);
            EXPECT_LE(onDisk, volumeBytes);
        };
    };
    RunCases(image, ScratchDir() + "/hostile-small.img",
             {
                 {"a real size of 2^40 past the runs", realSize(std::uint64_t{1} << 40), pastTheRuns(std::uint64_t{1} << 40), {}},
                 {"a real size of 2^63 - 1", realSize(INT64_MAX), pastTheRuns(INT64_MAX), {}},
                 // Every record reads as free: the map holds the system
                 // records only, and the walk reads on while it meets records.
                 {"the $MFT's bitmap all zeros",
                  [](TRecordPatcher& p) {
                      const std::size_t a = p.Attribute(0, 0xB0);
                      ASSERT_GT(a, 0u);
                      const std::vector<std::uint8_t> r = p.Read(0);
                      if (r[a + 8] == 0) {  // resident: its value
                          const std::size_t length = r[a + 16] | r[a + 17] << 8, at = a + (r[a + 20] | r[a + 21] << 8);
                          p.Put(0, at, std::vector<std::uint8_t>(length, 0));
                          return;
                      }
                      // Non-resident: the clusters of its first run.
                      const std::size_t runs = a + (r[a + 32] | r[a + 33] << 8);
                      const int lenSize = r[runs] & 0x0F, offSize = r[runs] >> 4;
                      std::int64_t count = 0, lcn = 0;
                      for (int i = lenSize - 1; i >= 0; --i) count = count << 8 | r[runs + 1 + static_cast<std::size_t>(i)];
                      for (int i = offSize - 1; i >= 0; --i) lcn = lcn << 8 | r[runs + 1 + static_cast<std::size_t>(lenSize + i)];
                      ASSERT_GT(count, 0);
                      p.Zero(lcn * p.ClusterBytes, count * p.ClusterBytes);
                  },
                  nullptr, {}},
                 {"record 0 without its signature (read from $MFTMirr)",
                  [](TRecordPatcher& p) { p.Put(0, 0, {'X', 'X', 'X', 'X'}); }, nullptr,
                  {Key("$MFT", false, false)}},
             });
}

TEST(NTFSHostile, AListRunOfGigabytesAndAnMFTClaimingTheVolume)
{
    if (!HaveTool("mkntfs")) VELMORA_SKIP_MISSING() << "needs mkntfs (package ntfs-3g)";
    // A 64 GiB volume in a sparse file (some tens of MB on disk).
    const std::string image = ScratchDir() + "/hostile-64g.img";
    std::filesystem::remove(image);
    {
        const int fd = ::open(image.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, std::int64_t{64} << 30), 0);
        ::close(fd);
    }
    ASSERT_EQ(std::system(("mkntfs -F -Q -q -L BIG '" + image + "' >/dev/null 2>&1").c_str()), 0);
    RunCases(image, ScratchDir() + "/hostile-64g-copy.img",
             {
                 // (1 GiB, so that a reader that sized its buffer by the run
                 // would show it in its peak memory rather than be refused.)
                 {"$UpCase's $DATA made an attribute list of one 1 GiB run sized 2^40",
                  [](TRecordPatcher& p) {
                      const std::size_t a = p.Attribute(10, 0x80);
                      ASSERT_GT(a, 0u);
                      const std::vector<std::uint8_t> r = p.Read(10);
                      const std::size_t runsAt = a + (r[a + 32] | r[a + 33] << 8);
                      const auto runs = TRecordPatcher::OneRun(262144, 1000);
                      std::uint32_t len = 0;
                      std::memcpy(&len, r.data() + a + 4, 4);
                      ASSERT_LE(runsAt + runs.size(), a + len);
                      p.PutValue(10, a, 0x20, 4);
                      p.Put(10, runsAt, runs);
                      p.PutValue(10, a + 24, 262144 - 1, 8);
                      for (std::size_t f : {40u, 48u, 56u}) p.PutValue(10, a + f, std::uint64_t{1} << 40, 8);
                  },
                  nullptr, {Key("$UpCase", false, false)}},
                 {"the $MFT's $DATA one run over the whole volume",
                  [](TRecordPatcher& p) {
                      const std::size_t a = p.Attribute(0, 0x80);
                      ASSERT_GT(a, 0u);
                      const std::vector<std::uint8_t> r = p.Read(0);
                      const std::size_t runsAt = a + (r[a + 32] | r[a + 33] << 8);
                      const std::int64_t spc = p.ClusterBytes / p.Bps;
                      const std::int64_t clusters = p.TotalSectors / spc - p.MFTCluster - 16;
                      const auto runs = TRecordPatcher::OneRun(clusters, p.MFTCluster);
                      std::uint32_t len = 0;
                      std::memcpy(&len, r.data() + a + 4, 4);
                      ASSERT_LE(runsAt + runs.size(), a + len);
                      p.Put(0, runsAt, runs);
                      p.PutValue(0, a + 24, static_cast<std::uint64_t>(clusters - 1), 8);
                      for (std::size_t f : {40u, 48u, 56u})
                          p.PutValue(0, a + f, static_cast<std::uint64_t>(clusters * p.ClusterBytes), 8);
                  },
                  nullptr, {Key("$MFT", false, false)}},
             });
    std::filesystem::remove(image);
    std::filesystem::remove(ScratchDir() + "/hostile-64g-copy.img");
}
