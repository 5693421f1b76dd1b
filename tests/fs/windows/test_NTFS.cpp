// The NTFS analyser's record primitives and decoders on hand-made bytes:
// recognition, boot-sector sizes, fixups, data runs, the record map and
// the in-use bitmap, and the record parser's handling of damage.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/windows/e_uNTFS.h"

namespace {

std::vector<std::uint8_t> BootSector(std::uint16_t ABytesPerSector, std::uint8_t ASectorsPerCluster,
                                     std::uint8_t ARecordSize)
{
    std::vector<std::uint8_t> b(512, 0);
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    b[11] = ABytesPerSector & 0xFF;
    b[12] = ABytesPerSector >> 8;
    b[13] = ASectorsPerCluster;
    b[64] = ARecordSize;
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(NTFSBoot, RecognitionTestsTheRawFields)
{
    struct {
        std::uint16_t Bps;
        std::uint8_t Spc;
        int ReservedByte;  // -1: none set
        bool Expected;
    } cases[] = {
        {512, 8, -1, true},    {512, 0xF8, -1, true}, {512, 0xF7, -1, false}, {512, 3, -1, false},
        {512, 0, -1, false},   {4096, 1, -1, true},  {1000, 8, -1, false},    {0, 8, -1, false},
        {512, 8, 14, false},   {512, 8, 20, false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> b = BootSector(c.Bps, c.Spc, 0xF6);
        if (c.ReservedByte >= 0) b[static_cast<std::size_t>(c.ReservedByte)] = 1;
        EXPECT_EQ(TNTFS::IsPartition(b, 0), c.Expected) << c.Bps << " " << int(c.Spc) << " " << c.ReservedByte;
    }
    std::vector<std::uint8_t> shortBuffer(300, 0);
    EXPECT_FALSE(TNTFS::IsPartition(shortBuffer, 0));
    EXPECT_FALSE(TNTFS::IsPartition(BootSector(512, 8, 0xF6), 1));
}

TEST(NTFSBoot, ClusterAndRecordSizes)
{
    struct {
        std::uint16_t Bps;
        std::uint8_t Spc, Rec;
        bool Ok;
        std::int64_t SectorsPerCluster, RecordBytes;
    } cases[] = {
        {512, 8, 0xF6, true, 8, 1024},
        {512, 128, 0xF6, true, 128, 1024},
        {512, 0xF4, 0xF6, true, 4096, 1024},     // 2 MiB clusters
        {512, 0xF3, 0xF6, false, 0, 0},          // 4 MiB: no NTFS volume
        {512, 129, 0xF6, false, 0, 0},           // 2^127 sectors
        {4096, 1, 0xF4, true, 1, 4096},
        {4096, 1, 0xF5, true, 1, 4096},          // 2 KiB records on 4 KiB sectors: one sector
        {4096, 1, 0xF6, true, 1, 4096},
        {512, 2, 2, true, 2, 2048},              // clusters per record
        {512, 8, 0, true, 8, 1024},              // no size: 1 KiB
        {512, 8, 0x80, true, 8, 1024},           // 2^128 bytes: 1 KiB
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> b = BootSector(c.Bps, c.Spc, c.Rec);
        std::int64_t spc = 0, rs = 0;
        SCOPED_TRACE(std::to_string(c.Bps) + " " + std::to_string(c.Spc) + " " + std::to_string(c.Rec));
        EXPECT_EQ(TNTFS::DecodeBootSizes(b.data(), c.Bps, spc, rs), c.Ok);
        if (!c.Ok) continue;
        EXPECT_EQ(spc, c.SectorsPerCluster);
        EXPECT_EQ(rs, c.RecordBytes);
    }
}

// A record of ABytes with the update sequence protecting every 512 bytes.
std::vector<std::uint8_t> ProtectedRecord(std::size_t ABytes)
{
    std::vector<std::uint8_t> r(ABytes, 0);
    std::memcpy(r.data(), "FILE", 4);
    const std::size_t entries = ABytes / 512 + 1;
    r[4] = 48;
    r[6] = static_cast<std::uint8_t>(entries);
    r[48] = 0x34;
    r[49] = 0x12;  // the sequence number
    for (std::size_t i = 1; i < entries; ++i) {
        // The true bytes go into the array, the stride ends get the number.
        r[48 + 2 * i] = static_cast<std::uint8_t>(i);
        r[49 + 2 * i] = 0xA0;
        r[512 * i - 2] = 0x34;
        r[512 * i - 1] = 0x12;
    }
    return r;
}

TEST(NTFSFixups, EveryFiveHundredTwelveBytesWhateverTheSectorSize)
{
    // mkntfs -s 4096: 4096-byte records with 9 entries; the sequence number
    // stands at bytes 510, 1022, ... 4094.
    std::vector<std::uint8_t> r = ProtectedRecord(4096);
    EXPECT_TRUE(TNTFS::ApplyFixups(r.data(), r.size(), 0, r.size()));
    for (std::size_t i = 1; i <= 8; ++i) {
        EXPECT_EQ(r[512 * i - 2], i);
        EXPECT_EQ(r[512 * i - 1], 0xA0);
    }
    // A stride whose end does not hold the number keeps its bytes; the rest
    // are still restored.
    r = ProtectedRecord(1024);
    r[510] = 0x99;
    EXPECT_FALSE(TNTFS::ApplyFixups(r.data(), r.size(), 0, r.size()));
    EXPECT_EQ(r[510], 0x99);
    EXPECT_EQ(r[1022], 2);
    // An array that points past the record changes nothing.
    r = ProtectedRecord(1024);
    r[4] = 0xFF;
    r[5] = 0x03;
    const std::vector<std::uint8_t> before = r;
    TNTFS::ApplyFixups(r.data(), r.size(), 0, r.size());
    EXPECT_EQ(r, before);
}

// A non-resident attribute at offset 0 of a buffer holding ARuns as its runs.
std::vector<std::uint8_t> NonResident(std::int64_t AFirstVCN, std::int64_t ALastVCN, const std::vector<std::uint8_t>& ARuns)
{
    std::vector<std::uint8_t> a(64 + ARuns.size() + 8, 0);
    a[0] = 0x80;
    const std::uint32_t len = static_cast<std::uint32_t>(a.size());
    std::memcpy(a.data() + 4, &len, 4);
    a[8] = 1;
    std::memcpy(a.data() + 16, &AFirstVCN, 8);
    std::memcpy(a.data() + 24, &ALastVCN, 8);
    a[32] = 64;
    std::copy(ARuns.begin(), ARuns.end(), a.begin() + 64);
    return a;
}

TEST(NTFSRuns, DecodingAndItsEnds)
{
    struct TCase {
        const char* What;
        std::int64_t VolumeClusters, LastVCN;
        std::vector<std::uint8_t> Runs;
        TNTFSRuns Expected;
    } cases[] = {
        // $Boot's run names cluster 0 with an explicit offset byte: not sparse.
        {"cluster 0", 1000, 1, {0x11, 0x02, 0x00, 0x00}, {{0, 0, 2}}},
        {"sparse by a missing offset", 1000, 9, {0x11, 0x02, 0x10, 0x01, 0x08, 0x00}, {{0, 16, 2}, {2, -1, 8}}},
        {"relative offsets", 1000, 5, {0x11, 0x02, 0x64, 0x11, 0x04, 0xF6, 0x00}, {{0, 100, 2}, {2, 90, 4}}},
        {"a field above 8 bytes stops", 1000, 9, {0x11, 0x02, 0x10, 0x19, 0x01}, {{0, 16, 2}}},
        {"a run before cluster 0 stops", 1000, 9, {0x11, 0x02, 0x10, 0x11, 0x02, 0xE0, 0x00}, {{0, 16, 2}}},
        {"a run past the volume stops", 100, 9, {0x11, 0x02, 0x10, 0x11, 0x02, 0x60, 0x00}, {{0, 16, 2}}},
        {"a run past the attribute stops", 1000, 3, {0x11, 0x02, 0x10, 0x11, 0x04, 0x10, 0x00}, {{0, 16, 2}}},
        {"a zero length stops", 1000, 9, {0x11, 0x00, 0x10, 0x11, 0x02, 0x10}, {}},
        {"the end marker", 1000, 9, {0x11, 0x02, 0x10, 0x00, 0x11, 0x02, 0x10}, {{0, 16, 2}}},
        // More than ten million clusters: a 50 GiB sparse file on 4 KiB clusters.
        {"no length cap", 0, 13107199, {0x04, 0xFF, 0xFF, 0xC7, 0x00, 0x11, 0x01, 0x20}, {{0, -1, 13107199}, {13107199, 32, 1}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (std::string(c.What) == "no length cap") c.LastVCN = 13107199;
        const std::vector<std::uint8_t> a = NonResident(0, c.LastVCN, c.Runs);
        TNTFSRuns runs;
        TNTFS::DecodeDataRuns(c.VolumeClusters, runs, a.data(), a.size(), 0);
        EXPECT_EQ(runs, c.Expected);
    }
    // A continuation piece counts from its own first VCN.
    const std::vector<std::uint8_t> a = NonResident(50, 51, {0x11, 0x02, 0x10, 0x00});
    TNTFSRuns runs;
    TNTFS::DecodeDataRuns(1000, runs, a.data(), a.size(), 0);
    EXPECT_EQ(runs, (TNTFSRuns{{50, 16, 2}}));
}

TEST(NTFSMap, RecordSectorsAndTheInUseBitmap)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.SectorsCount = 100000;
    d.NTFSInfo.MFTRecordSize = 1024;
    d.NTFSInfo.MFTStructure = {100, 102, 0, 0, 200, 202};
    std::int64_t s = 0;
    EXPECT_TRUE(TNTFS::GetSectorByMFTNumber(&d, 1, s, false));
    EXPECT_EQ(s, 102);
    // Inside the map but unknown: from the next known record backwards.
    EXPECT_TRUE(TNTFS::GetSectorByMFTNumber(&d, 3, s, false));
    EXPECT_EQ(s, 198);
    EXPECT_TRUE(TNTFS::GetSectorByMFTNumber(&d, 2, s, true));
    EXPECT_EQ(s, 0);
    // Beyond the map: from the last known record.
    EXPECT_TRUE(TNTFS::GetSectorByMFTNumber(&d, 10, s, false));
    EXPECT_EQ(s, 212);
    EXPECT_FALSE(TNTFS::GetSectorByMFTNumber(&d, -1, s, false));
    EXPECT_FALSE(TNTFS::GetSectorByMFTNumber(&d, 60000, s, false));  // past the volume

    EXPECT_TRUE(TNTFS::IsMFTDeleted(&d, 3, true));  // no bitmap: the default
    EXPECT_FALSE(TNTFS::IsMFTDeleted(&d, 3, false));
    d.NTFSInfo.MFTUsage = {0x05};
    EXPECT_FALSE(TNTFS::IsMFTDeleted(&d, 0, true));
    EXPECT_TRUE(TNTFS::IsMFTDeleted(&d, 1, false));
    EXPECT_FALSE(TNTFS::IsMFTDeleted(&d, 2, true));
    EXPECT_TRUE(TNTFS::IsMFTDeleted(&d, 9, true));
}

TEST(NTFSNames, MainDataAndTypeNames)
{
    std::vector<std::uint8_t> a(80, 0);
    EXPECT_TRUE(TNTFS::IsMainDataAttribute(a.data(), a.size(), 0));
    a[9] = 5;
    a[10] = 64;
    const char16_t data[] = u"$DATA";
    std::memcpy(a.data() + 64, data, 10);
    EXPECT_TRUE(TNTFS::IsMainDataAttribute(a.data(), a.size(), 0));
    const char16_t other[] = u"notes";
    std::memcpy(a.data() + 64, other, 10);
    EXPECT_FALSE(TNTFS::IsMainDataAttribute(a.data(), a.size(), 0));
    EXPECT_TRUE(TNTFS::IsMainDataAttribute(a.data(), 8, 0));  // too short to name it
    EXPECT_EQ(TNTFS::GetAttributeTypeName(0x80), "$DATA");
    EXPECT_EQ(TNTFS::GetAttributeTypeName(0x100), "$LOGGED_UTILITY_STREAM");
    EXPECT_EQ(TNTFS::GetAttributeTypeName(0x110), "");
}

}  // namespace
