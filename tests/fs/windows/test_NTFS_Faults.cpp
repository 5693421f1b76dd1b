// The NTFS analyser over damaged input: records with broken attributes,
// fixups and runs, an attribute list that names its own record, an $MFT
// that cannot be read. Nothing hangs or crashes and what was found stays.
#include <gtest/gtest.h>

#include <cstring>

#include "NTFSTestSupport.h"

using namespace NTFSTest;

namespace {

// Offset of the first attribute of AType in a fixed-up record, or 0.
std::size_t AttributeOffset(const std::vector<std::uint8_t>& r, std::uint32_t AType)
{
    std::size_t p = r[20] | (r[21] << 8);
    while (p + 8 <= r.size()) {
        std::uint32_t type = 0, len = 0;
        std::memcpy(&type, r.data() + p, 4);
        std::memcpy(&len, r.data() + p + 4, 4);
        if (type == 0xFFFFFFFF || len == 0 || len > r.size() - p) return 0;
        if (type == AType) return p;
        p += len;
    }
    return 0;
}

class NTFSFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        Image = Generated("ntfs-s512-c4k");
        if (Image.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/ntfs-s512-c4k.img.xz";
        Drive = ImageDrive(Image);
        List = ListVolume(NTFS, Drive);
    }
    std::vector<TFile> Parse(std::vector<std::uint8_t> ARecord, std::int64_t ANumber)
    {
        TAnalysingScope busy;
        TFileArray files;
        bool extension = false;
        std::string name;
        NTFS.AnalyseMFTRecord(&Drive, ARecord, 0, true, files, extension, name, ANumber, -1, false);
        return files;
    }
    std::string Image;
    TNTFS NTFS;
    TDriveInfo Drive;
    std::vector<TListed> List;
};

TEST_F(NTFSFaults, BrokenAttributesKeepWhatCameBefore)
{
    const TListed* big = Find(List, "Docs/big.bin");
    ASSERT_NE(big, nullptr);
    const std::int64_t n = big->File.FileInfo.FirstCluster;
    std::vector<std::uint8_t> rec;
    ASSERT_TRUE(NTFS.ReadMFTRecord(&Drive, n, rec));
    const std::size_t data = AttributeOffset(rec, 0x80);
    ASSERT_GT(data, 0u);
    ASSERT_EQ(Parse(rec, n).size(), 2u);  // big.bin and big-link.bin

    struct {
        const char* What;
        std::size_t Offset;
        std::vector<std::uint8_t> Bytes;
    } damage[] = {
        {"$DATA of length 0", data + 4, {0, 0, 0, 0}},
        {"$DATA past the record", data + 4, {0xF0, 0xFF, 0, 0}},
        {"$DATA's runs at its end", data + 32, {0xFF, 0xFF}},
        {"a run field of 15 bytes", data + 64, {0xFF}},
        {"first attribute past the record", 20, {0xF0, 0x7F}},
        {"update sequence past the record", 4, {0xF0, 0x7F}},
        {"update sequence of 65535 entries", 6, {0xFF, 0xFF}},
    };
    for (const auto& d : damage) {
        SCOPED_TRACE(d.What);
        std::vector<std::uint8_t> r = rec;
        std::copy(d.Bytes.begin(), d.Bytes.end(), r.begin() + static_cast<std::ptrdiff_t>(d.Offset));
        const std::vector<TFile> files = Parse(r, n);
        if (d.Offset != 20) {
            // The names come before $DATA: they stay.
            ASSERT_EQ(files.size(), 2u);
            EXPECT_EQ(files[0].FileInfo.strName, "big.bin");
        }
    }
    // A stride whose end lost its sequence number is parsed as read.
    std::vector<std::uint8_t> raw(1024);
    std::int64_t sector = 0;
    ASSERT_TRUE(TNTFS::GetSectorByMFTNumber(&Drive, n, sector, false));
    ASSERT_EQ(ReadSectors(&Drive, sector, 2, raw.data(), 512), 1024u);
    raw[1022] ^= 0xFF;
    EXPECT_EQ(Parse(raw, n).size(), 2u);
}

TEST_F(NTFSFaults, AnAttributeListThatNamesItsOwnRecord)
{
    // A resident list added after the record's last attribute, whose
    // entries name the record itself and $Volume, which belongs to no one.
    const TListed* readme = Find(List, "Docs/Sub/deep.txt");
    ASSERT_NE(readme, nullptr);
    const std::int64_t n = readme->File.FileInfo.FirstCluster;
    std::vector<std::uint8_t> rec;
    ASSERT_TRUE(NTFS.ReadMFTRecord(&Drive, n, rec));
    const std::size_t end = AttributeOffset(rec, 0xFFFFFFFF) ? 0 : [&rec] {
        std::size_t p = rec[20] | (rec[21] << 8);
        for (std::uint32_t type = 0, len = 0; p + 8 <= rec.size(); p += len) {
            std::memcpy(&type, rec.data() + p, 4);
            std::memcpy(&len, rec.data() + p + 4, 4);
            if (type == 0xFFFFFFFF || len == 0) break;
        }
        return p;
    }();
    ASSERT_LT(end + 88 + 8, 1022u);
    std::vector<std::uint8_t> a(88, 0);
    a[0] = 0x20;
    a[4] = 88;
    a[16] = 64;  // value length
    a[20] = 24;  // value offset
    for (int e = 0; e < 2; ++e) {
        std::uint8_t* entry = a.data() + 24 + 32 * e;
        entry[0] = 0x30;
        entry[4] = 32;
        const std::int64_t target = e == 0 ? n : 3;
        std::memcpy(entry + 16, &target, 6);
    }
    std::copy(a.begin(), a.end(), rec.begin() + static_cast<std::ptrdiff_t>(end));
    std::memset(rec.data() + end + 88, 0xFF, 4);
    const std::vector<TFile> files = Parse(rec, n);
    // $Volume's record belongs to no one else: its names are not taken,
    // and the record's own name stays.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].FileInfo.strName, "deep.txt");
}

TEST_F(NTFSFaults, RunsPastTheVolumeReadNothingOfThem)
{
    const TListed* big = Find(List, "Docs/big.bin");
    ASSERT_NE(big, nullptr);
    const std::string copy = ScratchDir() + "/faults-" + std::to_string(::getpid()) + ".img";
    ASSERT_TRUE(DiskToolsTest::Shell("cp '" + Image + "' '" + copy + "'"));
    std::int64_t sector = 0;
    ASSERT_TRUE(TNTFS::GetSectorByMFTNumber(&Drive, big->File.FileInfo.FirstCluster, sector, false));
    std::vector<std::uint8_t> rec;
    ASSERT_TRUE(NTFS.ReadMFTRecord(&Drive, big->File.FileInfo.FirstCluster, rec));
    const std::size_t data = AttributeOffset(rec, 0x80);
    const std::size_t runs = data + (rec[data + 32] | (rec[data + 33] << 8));
    // The first run's offset field made 8 bytes of 0x7F...: far past the volume.
    const std::uint8_t header = rec[runs];
    const std::size_t lenSize = header & 0x0F;
    DiskToolsTest::PatchFile(copy, sector * 512 + static_cast<std::int64_t>(runs + 1 + lenSize),
                             std::vector<std::uint8_t>((header >> 4), 0x7F));
    TDriveInfo d = ImageDrive(copy);
    const std::vector<TListed> list = ListVolume(NTFS, d);
    const TListed* broken = Find(list, "Docs/big.bin");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->File.FileInfo.aSize, 300000);
    EXPECT_TRUE(ReadAll(NTFS, d, broken->File).empty());
    EXPECT_EQ(list.size(), List.size());
    std::filesystem::remove(copy);
}

TEST_F(NTFSFaults, UnreadableMFTEndsWithoutEntries)
{
    const std::string copy = ScratchDir() + "/nomft-" + std::to_string(::getpid()) + ".img";
    ASSERT_TRUE(DiskToolsTest::Shell("cp '" + Image + "' '" + copy + "'"));
    // The clusters of the $MFT and of its mirror (boot offsets 48 and 56)
    // past the end of the image, in both boot sectors.
    const std::vector<std::uint8_t> far = {0, 0, 0, 0, 0, 0, 1, 0};
    for (const std::int64_t field : {48, 56}) {
        DiskToolsTest::PatchFile(copy, field, far);
        DiskToolsTest::PatchFile(copy, DiskToolsTest::FileSize(copy) - 512 + field, far);
    }
    TDriveInfo d = ImageDrive(copy);
    const std::vector<TListed> list = ListVolume(NTFS, d);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(d.Analysed, TAnalyseInformation::aiPartial);
    std::filesystem::remove(copy);
}

}  // namespace
