// HFS+ volume placement and geometry on hand-made volumes held in a memfd
// (read through the ordinary sector path): the header copy 1024 bytes
// before the volume's end on 512- and 4096-byte sectors, a volume placed
// through its copy (and refused when it would start before the drive),
// and the block sizes a header may have.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "fs/VolumeTestSupport.h"
#include "core/e_uSectors.h"
#include "fs/unix/e_uHFS.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void PutBE(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize)
{
    for (int i = 0; i < ASize; ++i) b[AAt + ASize - 1 - i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

constexpr std::uint32_t kBlock = 4096, kBlocks = 256;  // a 1 MiB volume
constexpr std::size_t kVolumeBytes = std::size_t(kBlock) * kBlocks;

// A volume header (and its catalog's header node at block 4) at byte AAt.
void PutHeader(TBytes& b, std::size_t AAt, std::uint32_t ABlockSize = kBlock, std::uint32_t ABlocks = kBlocks)
{
    PutBE(b, AAt, 0x482B, 2);
    PutBE(b, AAt + 2, 4, 2);
    PutBE(b, AAt + 40, ABlockSize, 4);
    PutBE(b, AAt + 44, ABlocks, 4);
    PutBE(b, AAt + 272, 4 * kBlock, 8);  // catalog: 4 blocks from block 4
    PutBE(b, AAt + 272 + 16, 4, 4);
    PutBE(b, AAt + 272 + 20, 4, 4);
}

// AVolumeAt bytes of something else, then the volume: main header (unless
// AWithoutMain), catalog header node and the copy; a few sectors after it.
TBytes Image(std::size_t AVolumeAt, bool AWithoutMain)
{
    TBytes b(AVolumeAt + kVolumeBytes + 8192, 0);
    if (!AWithoutMain) PutHeader(b, AVolumeAt + 1024);
    PutHeader(b, AVolumeAt + kVolumeBytes - 1024);
    b[AVolumeAt + 4 * kBlock + 8] = 1;  // node kind: header
    return b;
}

struct TMemVolume {
    int Fd = -1;
    explicit TMemVolume(const TBytes& AData)
    {
        Fd = ::memfd_create("velmora-test-hfs", MFD_CLOEXEC);
        if (Fd >= 0 && ::pwrite(Fd, AData.data(), AData.size(), 0) != static_cast<ssize_t>(AData.size())) Fd = -1;
    }
    // The sector path keeps its read handle by path: it is dropped with the
    // file, so a later volume at the same descriptor number is read afresh.
    ~TMemVolume()
    {
        CloseDriveHandle();
        if (Fd >= 0) ::close(Fd);
    }
    TDriveInfo Drive(std::int32_t ABytesPerSector, std::int64_t AFirstSector, std::int64_t ASectors) const
    {
        TDriveInfo d;
        d.Drive = "/proc/self/fd/" + std::to_string(Fd);
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = TFileSystem::fsHFS;
        d.BytesPerSector = ABytesPerSector;
        d.FirstSector = AFirstSector;
        d.SectorsCount = ASectors;
        return d;
    }
};

}  // namespace

// The copy lies 1024 bytes before the volume's end whatever the sector
// size: on 4096-byte sectors it is 3072 bytes into the last sector (the
// 512-byte arithmetic, 2 sectors before the end, missed it there).
TEST(HFS, HeaderCopyOnEitherSectorSize)
{
    const TMemVolume m(Image(0, true));
    ASSERT_GE(m.Fd, 0);
    for (const std::int32_t bps : {512, 4096}) {
        SCOPED_TRACE(bps);
        TDriveInfo d = m.Drive(bps, 0, kVolumeBytes / bps);
        ASSERT_TRUE(THFS::GetDriveInfo(&d));
        EXPECT_TRUE(d.HFSInfo.IsVolumeHeaderCopy);
        EXPECT_EQ(d.HFSInfo.BlockSize, kBlock);
        THFSStructure s;
        ASSERT_TRUE(THFS::FillStructure(&d, s));
        ASSERT_EQ(s.VolumeHeaders.size(), 2u);
        EXPECT_EQ(s.VolumeHeaders[0], 1024 / bps);
        EXPECT_EQ(s.VolumeHeaders[1], std::int64_t(kVolumeBytes - 1024) / bps);
    }
}

// A header found in a buffer from sector S (the header 1024 bytes in) that
// is the copy places the volume at S + 4 - (volume sectors) on 512-byte
// sectors; a copy whose volume would start before the drive is refused.
TEST(HFS, PlacedThroughItsCopy)
{
    const std::size_t at = 100 * 512;
    const TBytes image = Image(at, true);
    const TMemVolume m(image);
    ASSERT_GE(m.Fd, 0);
    const std::int64_t sectors = kVolumeBytes / 512;
    const std::int64_t s = (at + kVolumeBytes - 1024 - 1024) / 512;
    // The sectors from S as the scan holds them, parsed first.
    const TBytes found(image.begin() + s * 512, image.begin() + s * 512 + 2048);
    TDriveInfo d = m.Drive(512, 0, 0);
    ASSERT_TRUE(THFS::GetDriveInfo(&d, found, 0));
    EXPECT_EQ(d.SectorsCount, sectors);
    ASSERT_TRUE(THFS::GetDriveFirstSector(&d, s));
    EXPECT_EQ(d.FirstSector, s + 4 - sectors);
    EXPECT_EQ(d.FirstSector, 100);
    EXPECT_TRUE(d.HFSInfo.IsVolumeHeaderCopy);
    // The same header taken at sector 10: its volume would start before sector 0.
    TDriveInfo early = m.Drive(512, 0, 0);
    ASSERT_TRUE(THFS::GetDriveInfo(&early, found, 0));
    EXPECT_FALSE(THFS::GetDriveFirstSector(&early, 10));
    // The main header found itself places the volume where it is.
    const TBytes wholeImage = Image(at, false);
    const TMemVolume whole(wholeImage);
    TDriveInfo main = whole.Drive(512, 0, 0);
    ASSERT_TRUE(THFS::GetDriveInfo(&main, TBytes(wholeImage.begin() + at, wholeImage.begin() + at + 2048), 0));
    ASSERT_TRUE(THFS::GetDriveFirstSector(&main, 100));
    EXPECT_EQ(main.FirstSector, 100);
    EXPECT_FALSE(main.HFSInfo.IsVolumeHeaderCopy);
}

// Block sizes: a power of two from 512 bytes to 1 MiB (and a multiple of
// the sector size); anything else is no volume.
TEST(HFS, BlockSizeChecked)
{
    struct TCase {
        std::uint32_t BlockSize;
        bool Taken;
    };
    for (const TCase c : {TCase{512, true}, TCase{4096, true}, TCase{1u << 20, true}, TCase{256, false},
                          TCase{3072, false}, TCase{6144, false}, TCase{2u << 20, false}, TCase{0, false}}) {
        SCOPED_TRACE(c.BlockSize);
        TBytes b(4096, 0);
        PutHeader(b, 1024, c.BlockSize, 1000);
        EXPECT_EQ(THFS::IsPartition(b, 0), c.Taken);
    }
    // 512-byte blocks on a drive of 4096-byte sectors do not divide into sectors.
    TBytes b(4096, 0);
    PutHeader(b, 1024, 512, 1000);
    TDriveInfo d;
    d.BytesPerSector = 4096;
    EXPECT_FALSE(THFS::GetDriveInfo(&d, b, 0));
}

// The listing the RAID layout search takes, over a volume made by other
// tools (NESTVOL: TOP.TXT and SUB/NESTED.TXT, as fls lists them): the
// whole tree, only the root's entries, and a callback that breaks at the
// first entry, which is then the only one listed.
TEST(HFS, GetFilesRootOnlyAndBreak)
{
    const std::string fixture = DiskToolsTest::Fixtures() + "/hfsplus-forensic/hfs_plus_nested.bin.xz";
    if (DiskToolsTest::FileSize(fixture) < 0) VELMORA_SKIP_MISSING() << "needs " << fixture;
    const std::string img =
        VolumeTest::Unpacked(fixture, std::string(VELMORA_BINARY_DIR) + "/test-scratch/hfs", "hfs_plus_nested.bin");
    ASSERT_FALSE(img.empty());
    TDriveInfo d = VolumeTest::ImageDrive(img, TFileSystem::fsHFS, 0, 512);
    VolumeTest::TAnalysingScope busy;
    THFS hfs;
    auto names = [](const TFileArray& AFiles, bool AWithPrivate) {
        std::vector<std::string> result;
        for (const VolumeTest::TListed& l : VolumeTest::WithPaths(AFiles))
            if (AWithPrivate || l.Path.find("HFS+ Private") == std::string::npos) result.push_back(l.Path);
        std::sort(result.begin(), result.end());
        return result;
    };
    TFileArray all;
    hfs.GetFiles(&d, all, false, nullptr);
    EXPECT_EQ(names(all, false), (std::vector<std::string>{"SUB", "SUB/NESTED.TXT", "TOP.TXT"}));
    for (const TFile& f : all) EXPECT_FALSE(f.FileInfo.blnDeleted) << f.FileInfo.strName;

    TFileArray root;
    std::size_t calls = 0;
    hfs.GetFiles(&d, root, true, [&](PDriveInfo, const TFileArray& AFiles, bool&) { calls += AFiles.size(); });
    EXPECT_EQ(names(root, false), (std::vector<std::string>{"SUB", "TOP.TXT"}));
    for (const TFile& f : root) EXPECT_EQ(f.ParentCluster, FileMarkers::Root) << f.FileInfo.strName;
    EXPECT_EQ(calls, root.size());

    TFileArray one;
    hfs.GetFiles(&d, one, false, [](PDriveInfo, const TFileArray&, bool& ACanBreak) { ACanBreak = true; });
    EXPECT_EQ(one.size(), 1u);
}
