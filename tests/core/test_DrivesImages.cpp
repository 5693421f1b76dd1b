// Mounting and writing disk images through the drive list: raw images made
// by sfdisk and sgdisk, ".dsk" images written by Save, VMware images from
// qemu-img, and the failures that must be reported.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>

#include "TestSupport.h"
#include "DiskToolsTestSupport.h"
#include "ReadOnlyWatch.h"
#include "fs/e_uAnalyserTable.h"
#include "e_uDrives.h"
#include "e_uHooks.h"
#include "e_uSectors.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace DiskToolsTest;

namespace {

// A drive list of its own, reached by the sector reader, with the message
// boxes recorded.
class DrivesImagesTest : public ::testing::Test {
protected:
    TDrives Drives;
    std::vector<std::string> Messages;

    void SetUp() override
    {
        Drives.RegisterSectorAccess();
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Messages.push_back(AText);
            return EngineHooks::IDOK;
        };
    }
    void TearDown() override
    {
        Drives.Clear();
        Drives.UnregisterSectorAccess();
        EngineHooks::ResetToDefaults();
        CloseDriveHandle();
    }

    // Every byte of an entry read back through ReadSectors.
    std::vector<std::uint8_t> ReadAll(std::int32_t AEntry)
    {
        const TDriveInfo* d = Drives.Get(AEntry);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(d->SectorsCount) * 512);
        for (std::int64_t s = 0; s < d->SectorsCount; s += 300) {
            const std::int64_t n = std::min<std::int64_t>(300, d->SectorsCount - s);
            EXPECT_EQ(ReadSectors(d, s, n, out.data() + s * 512, 512), n * 512) << "sector " << s;
        }
        return out;
    }
};


struct TRange {
    std::int64_t Start, Count;
};

std::vector<TRange> SfdiskPartitions(const std::string& AImage)
{
    std::vector<TRange> r;
    std::istringstream in(Capture(Tool("sfdisk") + " -d " + Q(AImage) + " 2>/dev/null"));
    const std::regex row(R"(start=\s*(\d+),\s*size=\s*(\d+),\s*type=([0-9a-fA-F-]+))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row) && m[3] != "5" && m[3] != "f")
            r.push_back({std::stoll(m[1]), std::stoll(m[2])});
    }
    return r;
}

void FillRandom(const std::string& APath, std::int64_t AOffset, std::size_t ALength, unsigned ASeed)
{
    std::vector<std::uint8_t> b(ALength);
    std::mt19937 rng(ASeed);
    for (auto& c : b)
        c = static_cast<std::uint8_t>(rng());
    PatchFile(APath, AOffset, b);
}

constexpr std::int64_t kMiB = 1024 * 1024;

}  // namespace

// A raw disk image lists the disk, its partitions of at least 100 MiB and
// its gaps of at least 100 MiB, with sfdisk's starts and counts.
TEST_F(DrivesImagesTest, RawDiskImageListsPartitionsAndGaps)
{
    if (!HaveTool("sfdisk"))
        VELMORA_SKIP_MISSING() << "needs sfdisk (package fdisk)";
    const std::string dir = Scratch("drives-raw-disk");
    const std::string img = dir + "/disk.img";
    ASSERT_TRUE(Shell("truncate -s 1200M " + Q(img)));
    // 200 MiB, 99 MiB (left out), 100 MiB exactly, then a 150 MiB gap, 300 MiB, 50 MiB gap... and the rest.
    ASSERT_TRUE(Shell("printf 'label: dos\\nstart=2048,size=200M\\nsize=99M\\nsize=100M\\nstart=1050624,size=300M\\n' | " +
                      Tool("sfdisk") + " -q --no-reread --no-tell-kernel " + Q(img)));
    const auto parts = SfdiskPartitions(img);
    ASSERT_EQ(parts.size(), 4u);
    ASSERT_TRUE(Drives.Mount(img));
    ASSERT_GE(Drives.Count(), 1);
    const TDriveInfo& disk = Drives.List[0];
    EXPECT_TRUE(disk.DriveTypes.Has(TDriveType::dtPhysical));
    EXPECT_TRUE(disk.DriveTypes.Has(TDriveType::dtMounted));
    EXPECT_EQ(disk.SectorsCount, 1200 * kMiB / 512);
    std::vector<TRange> listed, gaps;
    for (std::int32_t i = 1; i < Drives.Count(); ++i) {
        const TDriveInfo& e = Drives.List[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.Drive, img);
        EXPECT_TRUE(e.DriveTypes.Has(TDriveType::dtMounted));
        (e.ReceivedType == TReceivedType::rtByUnallocatedSpace ? gaps : listed).push_back({e.FirstSector, e.SectorsCount});
    }
    ASSERT_EQ(listed.size(), 3u);
    for (std::size_t i = 0, j = 0; i < parts.size(); ++i) {
        if (parts[i].Count * 512 < 100 * kMiB)
            continue;
        EXPECT_EQ(listed[j].Start, parts[i].Start);
        EXPECT_EQ(listed[j].Count, parts[i].Count);
        ++j;
    }
    // The gaps: before the fourth partition (what remains of 150 MiB after the
    // 1 MiB alignment) and after it to the end of the disk.
    const std::int64_t p3End = parts[2].Start + parts[2].Count;
    const std::int64_t p4End = parts[3].Start + parts[3].Count;
    std::vector<TRange> wantGaps;
    if ((parts[3].Start - p3End) * 512 >= 100 * kMiB)
        wantGaps.push_back({p3End, parts[3].Start - p3End});
    wantGaps.push_back({p4End, disk.SectorsCount - p4End});
    ASSERT_EQ(gaps.size(), wantGaps.size());
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        EXPECT_EQ(gaps[i].Start, wantGaps[i].Start);
        EXPECT_EQ(gaps[i].Count, wantGaps[i].Count);
    }
}

TEST_F(DrivesImagesTest, GptImageWithSgdisk)
{
    if (!HaveTool("sgdisk"))
        VELMORA_SKIP_MISSING() << "needs sgdisk (package gdisk)";
    const std::string dir = Scratch("drives-gpt-disk");
    const std::string img = dir + "/gpt.img";
    ASSERT_TRUE(Shell("truncate -s 800M " + Q(img)));
    ASSERT_TRUE(Shell(Tool("sgdisk") + " -n 1:2048:+100M -t 1:ef00 -n 2:0:+16M -t 2:0c01 -n 3:0:+300M " + Q(img) +
                      " >/dev/null"));
    ASSERT_TRUE(Drives.Mount(img));
    std::vector<std::pair<std::int64_t, TPartitionTypes>> listed;
    for (std::int32_t i = 1; i < Drives.Count(); ++i)
        if (Drives.List[static_cast<std::size_t>(i)].ReceivedType == TReceivedType::rtByMBR)
            listed.push_back({Drives.List[static_cast<std::size_t>(i)].FirstSector,
                              Drives.List[static_cast<std::size_t>(i)].PartitionType});
    // The reserved partition (and nothing under 100 MiB) is left out.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].first, 2048);
    EXPECT_TRUE(listed[0].second.Has(TPartitionType::ptEFI));
    EXPECT_EQ(listed[1].first, 2048 + 204800 + 32768);
}

TEST_F(DrivesImagesTest, FixtureDisksWrittenByOtherTools)
{
    const std::string gz = Fixtures() + "/dfir_ntfs/gpt-512-3p.raw.gz";
    const std::string tgz = Fixtures() + "/dfir_ntfs/mbr-win-512.raw.tgz";
    if (FileSize(gz) < 0 || FileSize(tgz) < 0 || !HaveTool("sfdisk"))
        VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/dfir_ntfs and sfdisk";
    const std::string dir = Scratch("drives-fixtures");
    ASSERT_TRUE(Shell("gzip -dc " + Q(gz) + " > " + Q(dir + "/gpt-512-3p.raw")));
    ASSERT_TRUE(Shell("tar -xf " + Q(tgz) + " -C " + Q(dir)));
    const std::string found = Capture("find " + Q(dir) + " -name 'mbr-win-512*' -type f | head -1");
    for (const std::string& img : {dir + "/gpt-512-3p.raw", found.substr(0, found.find('\n'))}) {
        SCOPED_TRACE(img);
        Drives.Clear();
        ASSERT_TRUE(Drives.Mount(img));
        const std::int64_t sectors = Drives.List[0].SectorsCount;
        EXPECT_EQ(sectors * 512, FileSize(img));
        // What the drive list shows: the partitions and gaps of at least 100 MiB.
        std::size_t want = 1;
        std::int64_t at = 0;
        for (const TRange& p : SfdiskPartitions(img)) {
            want += p.Count * 512 >= 100 * kMiB;
            at = std::max(at, p.Start + p.Count);
        }
        EXPECT_EQ(static_cast<std::size_t>(Drives.Count()), want + ((sectors - at) * 512 >= 100 * kMiB));
    }
}

// ".dsk" images written by Save mount again and read back byte-identical,
// raw and compressed, for sizes on and off a 64 KiB boundary.
TEST_F(DrivesImagesTest, SavedImagesMountAndReadBack)
{
    const std::string dir = Scratch("drives-save");
    for (const std::int64_t bytes : {4 * kMiB, 4 * kMiB + 3 * 512}) {
        const std::string src = dir + "/source.img";
        ASSERT_TRUE(Shell("rm -f " + Q(src) + " && truncate -s " + std::to_string(bytes) + " " + Q(src)));
        FillRandom(src, 0, 70000, 1);
        FillRandom(src, 2 * kMiB + 100, 300000, 2);
        FillRandom(src, bytes - 1536, 1536, 3);
        const std::vector<std::uint8_t> want = ReadFileBytes(src);
        for (const bool compressed : {true, false}) {
            SCOPED_TRACE(std::to_string(bytes) + (compressed ? " compressed" : " raw"));
            Drives.Clear();
            ASSERT_TRUE(Drives.Mount(src));
            Drives.CanSave = true;
            double last = 0;
            Drives.OnSaveProgressChanged = [&last](double p) { last = p; };
            const std::string out = dir + (compressed ? "/packed.img" : "/plain.raw");
            // An existing image is replaced only on the user's word; start afresh.
            std::remove((dir + (compressed ? "/packed.dsk" : "/plain.dsk")).c_str());
            Drives.Save(0, 0, Drives.List[0].SectorsCount, out, compressed);
            EXPECT_TRUE(Drives.CanSave);
            EXPECT_DOUBLE_EQ(last, 1.0);
            const std::string written = dir + (compressed ? "/packed.dsk" : "/plain.dsk");
            ASSERT_GE(FileSize(written), 0);
            ASSERT_TRUE(Drives.Mount(written));
            std::int32_t n = 0;
            while (n < Drives.Count() && Drives.List[static_cast<std::size_t>(n)].Drive != written)
                ++n;
            ASSERT_LT(n, Drives.Count());
            EXPECT_EQ(Drives.List[static_cast<std::size_t>(n)].DiskImage.Compressed, compressed);
            EXPECT_EQ(Drives.List[static_cast<std::size_t>(n)].SectorsCount * 512, bytes);
            EXPECT_EQ(Drives.List[static_cast<std::size_t>(n)].DriveLetter, compressed ? "packed" : "plain");
            EXPECT_TRUE(ReadAll(n) == want);
        }
    }
}

// A chunk that cannot be decompressed reads as zeros; later chunks stay in
// place.
TEST_F(DrivesImagesTest, DamagedChunkReadsZerosInPlace)
{
    const std::string dir = Scratch("drives-damaged");
    const std::string src = dir + "/source.img";
    std::vector<std::uint8_t> data(static_cast<std::size_t>(3 * 65536));
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i / 512) * 7 + (i % 13 == 0));
    WriteFileBytes(src, data);
    ASSERT_TRUE(Drives.Mount(src));
    Drives.CanSave = true;
    Drives.Save(0, 0, 384, dir + "/out", true);
    ASSERT_TRUE(Drives.CanSave);
    const std::string dsk = dir + "/out.dsk";
    const auto file = ReadFileBytes(dsk);
    const std::int64_t len0 = file[24] | (file[25] << 8);
    ASSERT_NE(len0, 0xFFFF);
    const std::int64_t chunk1 = 24 + 6 + len0;
    PatchFile(dsk, chunk1, {0, 0});  // an empty first sub-chunk: decodes to nothing
    ASSERT_TRUE(Drives.Mount(dsk));
    const auto got = ReadAll(Drives.Count() - 1);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 65536, data.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 65536, got.begin() + 131072, [](std::uint8_t c) { return c == 0; }));
    EXPECT_TRUE(std::equal(got.begin() + 131072, got.end(), data.begin() + 131072));
}

TEST_F(DrivesImagesTest, MountRefusalsAndFailures)
{
    const std::string dir = Scratch("drives-refusals");
    EXPECT_FALSE(Drives.Mount(dir + "/absent.img"));
    EXPECT_TRUE(Messages.empty());

    WriteFileBytes(dir + "/small.img", std::vector<std::uint8_t>(511, 1));
    EXPECT_FALSE(Drives.Mount(dir + "/small.img"));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Drives.Count(), 0);

    WriteFileBytes(dir + "/ok.img", std::vector<std::uint8_t>(512 * 40, 0));
    ASSERT_TRUE(Drives.Mount(dir + "/ok.img"));
    std::int32_t shown = -1;
    Drives.OnShowMounted = [&shown](std::int32_t n) { shown = n; };
    EXPECT_FALSE(Drives.Mount(dir + "/ok.img"));
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(Messages.size(), 2u);

    // A VMware descriptor that leads out of its folder: refused, nothing added.
    std::filesystem::create_directories(dir + "/vm");
    const std::string d = "# Disk DescriptorFile\n" + std::string(600, '#') + "\n# Extent description\nRW 40 FLAT \"../ok.img\" 0\n";
    WriteFileBytes(dir + "/vm/evil.vmdk", std::vector<std::uint8_t>(d.begin(), d.end()));
    EXPECT_FALSE(Drives.Mount(dir + "/vm/evil.vmdk"));
    EXPECT_EQ(Drives.Count(), 1);
    EXPECT_EQ(Messages.size(), 3u);
    EXPECT_TRUE(Drives.VMwares.empty());

    // An image that cannot be written is a failure the caller sees.
    Drives.CanSave = true;
    Drives.Save(0, 0, 40, dir + "/no/such/folder/x.dsk", true);
    EXPECT_FALSE(Drives.CanSave);
    WriteFileBytes(dir + "/self.dsk", std::vector<std::uint8_t>(512 * 40, 3));
    ASSERT_TRUE(Drives.Mount(dir + "/self.dsk"));
    Drives.CanSave = true;
    Drives.Save(Drives.Count() - 1, 0, 40, dir + "/self.dsk", false);  // would be written over its own source
    EXPECT_FALSE(Drives.CanSave);
    EXPECT_EQ(ReadFileBytes(dir + "/self.dsk"), std::vector<std::uint8_t>(512 * 40, 3));
}

// Mounting reads the image and never opens it for writing.
TEST_F(DrivesImagesTest, ImagesAreOpenedReadOnly)
{
    const std::string dir = Scratch("drives-readonly");
    WriteFileBytes(dir + "/ro.img", std::vector<std::uint8_t>(512 * 300, 7));
    TReadOnlyWatch watch(dir);
    ASSERT_TRUE(watch.Active());
    ASSERT_TRUE(Drives.Mount(dir + "/ro.img"));
    ReadAll(0);
    CloseDriveHandle();
    watch.Poll();
    EXPECT_GT(watch.Reads, 0);
    EXPECT_EQ(watch.Writes, 0);
}

TEST_F(DrivesImagesTest, VMwareImagesMount)
{
    if (!HaveTool("qemu-img") || !HaveTool("sfdisk"))
        VELMORA_SKIP_MISSING() << "needs qemu-img and sfdisk";
    const std::string dir = Scratch("drives-vmware");
    const std::string raw = dir + "/disk.raw";
    ASSERT_TRUE(Shell("truncate -s 400M " + Q(raw)));
    ASSERT_TRUE(Shell("printf 'label: dos\\nstart=2048,size=200M\\n' | " + Tool("sfdisk") +
                      " -q --no-reread --no-tell-kernel " + Q(raw)));
    FillRandom(raw, 2048 * 512, 100000, 4);
    FillRandom(raw, 300 * kMiB - 7, 70000, 5);
    for (const char* sub : {"monolithicSparse", "twoGbMaxExtentSparse", "monolithicFlat"}) {
        SCOPED_TRACE(sub);
        Drives.Clear();
        const std::string vmdk = dir + "/" + sub + ".vmdk";
        ASSERT_TRUE(Shell("qemu-img convert -q -f raw -O vmdk -o subformat=" + std::string(sub) + " " + Q(raw) + " " +
                          Q(vmdk)));
        ASSERT_TRUE(Drives.Mount(vmdk));
        const TDriveInfo& v = Drives.List[0];
        EXPECT_TRUE(v.DriveTypes.Has(TDriveType::dtVMWare));
        EXPECT_EQ(v.BytesPerSector, 512);
        EXPECT_EQ(v.SectorsCount, 400 * kMiB / 512);
        // Its partition is listed from the image's own table, and the data
        // read through the image equal the raw disk's.
        ASSERT_GE(Drives.Count(), 2);
        EXPECT_EQ(Drives.List[1].FirstSector, 2048);
        EXPECT_EQ(Drives.List[1].SectorsCount, 200 * kMiB / 512);
        for (const std::int64_t s : {std::int64_t(2048), (300 * kMiB - 7) / 512}) {
            std::vector<std::uint8_t> got(400 * 512), want(400 * 512);
            EXPECT_EQ(ReadSectors(&v, s, 400, got.data(), 512), 400u * 512);
            const int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::pread(fd, want.data(), want.size(), s * 512), static_cast<ssize_t>(want.size()));
            ::close(fd);
            EXPECT_TRUE(got == want) << "sector " << s;
        }
    }
    const std::string ext2 = Fixtures() + "/dfvfs/ext2.vmdk";
    if (FileSize(ext2) >= 0) {
        Drives.Clear();
        ASSERT_TRUE(Drives.Mount(ext2));
        EXPECT_EQ(Drives.List[0].SectorsCount * 512, 4 * kMiB);
        const auto sb = Drives.GetDriveData(0, 1024, 512);
        ASSERT_EQ(sb.size(), 512u);
        EXPECT_EQ(sb[56] | (sb[57] << 8), 0xEF53);
    }
}

// Probing a volume image: its own boot sector, the FAT32 backup at sector
// 6, and a backup location holding what it may not hold.
TEST_F(DrivesImagesTest, ProbesBootSectorsAndTheirBackups)
{
    if (!HaveTool("mkfs.fat"))
        VELMORA_SKIP_MISSING() << "needs mkfs.fat (package dosfstools)";
    TEngineAnalysers analysers;
    const std::string dir = Scratch("drives-probe");
    const std::string fat32 = dir + "/fat32.img", fat16 = dir + "/fat16.img";
    ASSERT_TRUE(Shell("truncate -s 300M " + Q(fat32) + " && " + Tool("mkfs.fat") + " -F 32 -n VELMORA " + Q(fat32) +
                      " >/dev/null"));
    ASSERT_TRUE(Shell("truncate -s 64M " + Q(fat16) + " && " + Tool("mkfs.fat") + " -F 16 " + Q(fat16) + " >/dev/null"));
    ASSERT_TRUE(Drives.Mount(fat32));
    EXPECT_EQ(Drives.List[0].FileSystem, TFileSystem::fsFAT32);
    EXPECT_TRUE(Drives.List[0].DriveTypes.Has(TDriveType::dtVolume));

    // The boot sector destroyed, its backup at sector 6 intact.
    const std::string broken = dir + "/broken32.img";
    ASSERT_TRUE(Shell("cp --sparse=always " + Q(fat32) + " " + Q(broken)));
    PatchFile(broken, 0, std::vector<std::uint8_t>(512, 0));
    ASSERT_TRUE(Drives.Mount(broken));
    EXPECT_EQ(Drives.List.back().FileSystem, TFileSystem::fsFAT32);

    // A FAT16 boot sector at sector 12, where only exFAT's backup region is
    // taken: nothing is recognised, and the entry does not claim FAT16.
    const std::string misplaced = dir + "/misplaced.img";
    ASSERT_TRUE(Shell("truncate -s 64M " + Q(misplaced)));
    std::vector<std::uint8_t> boot = ReadFileBytes(fat16);
    boot.resize(512);
    PatchFile(misplaced, 12 * 512, boot);
    ASSERT_TRUE(Drives.Mount(misplaced));
    const TDriveInfo& m = Drives.List.back();
    EXPECT_EQ(m.FileSystem, TFileSystem::fsUnknown);
    EXPECT_TRUE(m.DriveTypes.Has(TDriveType::dtPhysical));
}

// An NTFS volume whose first sector is wiped is still recognised by the
// copy in its last sector, whatever its sector size: a volume of 4096-byte
// sectors read in 512-byte units keeps that copy in its last 4096 bytes,
// not in its last 512.
TEST_F(DrivesImagesTest, ProbesTheBackupInTheLastSectorOfTheVolumesOwnSize)
{
    if (!HaveTool("mkntfs"))
        VELMORA_SKIP_MISSING() << "needs mkntfs (package ntfs-3g)";
    TEngineAnalysers analysers;
    const std::string dir = Scratch("drives-last-sector");
    for (const int sectorBytes : {512, 4096}) {
        SCOPED_TRACE(sectorBytes);
        Drives.Clear();
        CloseDriveHandle();
        const std::string volume = dir + "/ntfs-" + std::to_string(sectorBytes) + ".img";
        ASSERT_TRUE(Shell("rm -f " + Q(volume) + " && truncate -s 16M " + Q(volume) + " && " + Tool("mkntfs") +
                          " -F -Q -q -s " + std::to_string(sectorBytes) + " -L LAST " + Q(volume) +
                          " >/dev/null 2>&1"));
        // The copy is where the volume's own sector size puts it.
        const std::vector<std::uint8_t> bytes = ReadFileBytes(volume);
        ASSERT_EQ(std::string(bytes.end() - sectorBytes + 3, bytes.end() - sectorBytes + 7), "NTFS");
        PatchFile(volume, 0, std::vector<std::uint8_t>(4096, 0));
        ASSERT_TRUE(Drives.Mount(volume));
        EXPECT_EQ(Drives.List[0].FileSystem, TFileSystem::fsNTFS);
        EXPECT_TRUE(Drives.List[0].DriveTypes.Has(TDriveType::dtVolume));
    }
}

// The hex viewer's bytes of an entry: from any byte offset, never past what
// was read; free space only for a mount point.
TEST_F(DrivesImagesTest, DriveDataAndFreeSpace)
{
    const std::string dir = Scratch("drives-data");
    std::vector<std::uint8_t> bytes(40 * 512);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 512);
    WriteFileBytes(dir + "/d.img", bytes);
    ASSERT_TRUE(Drives.Mount(dir + "/d.img"));
    auto got = Drives.GetDriveData(0, 700, 1000);
    EXPECT_TRUE(got == std::vector<std::uint8_t>(bytes.begin() + 700, bytes.begin() + 1700));
    got = Drives.GetDriveData(0, 40 * 512 - 100, 1000);
    EXPECT_TRUE(got == std::vector<std::uint8_t>(bytes.end() - 100, bytes.end()));
    EXPECT_TRUE(Drives.GetDriveData(0, 40 * 512, 10).empty());
    EXPECT_TRUE(Drives.GetDriveData(0, 0, 0).empty());
    EXPECT_TRUE(Drives.GetDriveData(5, 0, 10).empty());

    std::int64_t free = 0;
    EXPECT_TRUE(TDrives::GetFreeSize("/", free));
    EXPECT_GT(free, 0);
    EXPECT_FALSE(TDrives::GetFreeSize("c", free));
    EXPECT_FALSE(TDrives::GetFreeSize("", free));
    EXPECT_EQ(Drives.GetSize(0, false), 40 * 512);
}

namespace {

// A descriptor naming one flat extent, padded past one sector as VMware's
// own descriptors are.
void WriteFlatDescriptor(const std::string& APath, const std::string& AExtent, std::int64_t ASectors)
{
    const std::string d = "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n" + std::string(600, '#') +
                          "\n# Extent description\nRW " + std::to_string(ASectors) + " FLAT \"" + AExtent + "\" 0\n\n";
    WriteFileBytes(APath, std::vector<std::uint8_t>(d.begin(), d.end()));
}

}  // namespace

// Imaging never writes over a file the source is read from: not the extent
// a descriptor names (under the default output name, the extent's own name
// beside the descriptor), nor through a symbolic or a hard link to it. An
// unrelated existing file is replaced only when the user says so.
TEST_F(DrivesImagesTest, ImageNeverWritesOverAFileOfItsSource)
{
    const std::string dir = Scratch("drives-image-source");
    std::vector<std::uint8_t> evidence(512 * 64);
    for (std::size_t i = 0; i < evidence.size(); ++i)
        evidence[i] = static_cast<std::uint8_t>(i * 7 + 1);
    WriteFileBytes(dir + "/disk.dsk", evidence);
    WriteFlatDescriptor(dir + "/disk.vmdk", "disk.dsk", 64);
    ASSERT_EQ(::symlink((dir + "/disk.dsk").c_str(), (dir + "/soft.dsk").c_str()), 0);
    ASSERT_EQ(::link((dir + "/disk.dsk").c_str(), (dir + "/hard.dsk").c_str()), 0);
    WriteFileBytes(dir + "/other.dsk", {1, 2, 3});
    ASSERT_TRUE(Drives.Mount(dir + "/disk.vmdk"));
    ASSERT_EQ(Drives.List[0].SectorsCount, 64);
    TReadOnlyWatch watch(dir);
    for (const char* out : {"/disk", "/disk.img", "/soft.img", "/hard", "/other"}) {
        SCOPED_TRACE(out);
        Drives.CanSave = true;
        Drives.Save(0, 0, 64, dir + out, false);
        EXPECT_FALSE(Drives.CanSave);
    }
    EXPECT_EQ(ReadFileBytes(dir + "/disk.dsk"), evidence);
    EXPECT_EQ(ReadFileBytes(dir + "/other.dsk"), (std::vector<std::uint8_t>{1, 2, 3}));
    if (watch.Active()) {
        watch.Poll();
        EXPECT_EQ(watch.Writes, 0);
    }
    // The user agrees: the unrelated file is replaced; a source never is.
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDYES; };
    Drives.CanSave = true;
    Drives.Save(0, 0, 64, dir + "/other", false);
    EXPECT_TRUE(Drives.CanSave);
    EXPECT_EQ(ReadFileBytes(dir + "/other.dsk"), evidence);
    Drives.CanSave = true;
    Drives.Save(0, 0, 64, dir + "/hard", false);
    EXPECT_FALSE(Drives.CanSave);
    EXPECT_EQ(ReadFileBytes(dir + "/disk.dsk"), evidence);
}

// A FIFO, a folder, a device or a missing file as the image or as an
// extent: refused at once with a message that says why, never read as zeros
// and never waited on.
TEST_F(DrivesImagesTest, FilesThatAreNoImageAreRefusedAtOnce)
{
    const std::string dir = Scratch("drives-not-files");
    ASSERT_EQ(::mkfifo((dir + "/fifo.img").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo-flat.vmdk").c_str(), 0600), 0);
    std::filesystem::create_directories(dir + "/folder-flat.vmdk");
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero-flat.vmdk").c_str()), 0);
    WriteFileBytes(dir + "/empty.img", {});
    struct TCase {
        const char* Image;
        const char* Extent;  // nullptr: the image itself is the case
        const char* Reason;
    };
    for (const TCase c : {TCase{"fifo.img", nullptr, "not a regular file"},
                          TCase{"fifo.vmdk", "fifo-flat.vmdk", "not a regular file"},
                          TCase{"folder.vmdk", "folder-flat.vmdk", "is a folder"},
                          TCase{"zero.vmdk", "zero-flat.vmdk", "outside"},
                          TCase{"missing.vmdk", "missing-flat.vmdk", "No such file"},
                          TCase{"empty.img", nullptr, ""}}) {
        SCOPED_TRACE(c.Image);
        if (c.Extent)
            WriteFlatDescriptor(dir + "/" + c.Image, c.Extent, 32768);
        Messages.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Drives.Mount(dir + "/" + c.Image));
        EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(1));
        EXPECT_EQ(Drives.Count(), 0);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_NE(Messages[0].find(c.Reason), std::string::npos) << Messages[0];
    }
}

// Sizes no file backs: a descriptor claiming 2^50 - 1 sectors over a small
// flat extent mounts with the extent's real size, so scans end.
TEST_F(DrivesImagesTest, ClaimedSizesAreCutToWhatBacksTheImage)
{
    const std::string dir = Scratch("drives-claimed-size");
    WriteFileBytes(dir + "/big-flat.vmdk", std::vector<std::uint8_t>(512 * 100, 5));
    WriteFlatDescriptor(dir + "/big.vmdk", "big-flat.vmdk", (std::int64_t(1) << 50) - 1);
    ASSERT_TRUE(Drives.Mount(dir + "/big.vmdk"));
    EXPECT_EQ(Drives.List[0].SectorsCount, 100);
    EXPECT_EQ(ReadAll(0), std::vector<std::uint8_t>(512 * 100, 5));
}
