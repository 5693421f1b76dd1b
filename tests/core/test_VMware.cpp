// VMware images: descriptors, sparse extents and the sector map, against
// images written by qemu-img and the dfvfs fixture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>

#include "TestSupport.h"
#include "DiskToolsTestSupport.h"
#include "e_uVMware.h"

using namespace DiskToolsTest;

namespace {

// Reads image sectors the way the sector reader does: piece by piece as
// the map cuts them, zeros for unallocated pieces.
std::vector<std::uint8_t> ReadVirtual(const TVMwareInfo& AInfo, std::int64_t AStart, std::int64_t ACount)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(ACount) * 512, 0);
    std::map<std::string, int> fds;
    std::int64_t done = 0;
    while (done < ACount) {
        std::int64_t n = ACount - done;
        std::string path = AInfo.Drive;
        std::int64_t sector = AStart + done;
        bool allocated = true;
        if (!VMware::MapSector(AInfo, AStart + done, n, path, sector, allocated))
            break;
        EXPECT_GT(n, 0);
        if (allocated) {
            int& fd = fds[path];
            if (fd == 0)
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const ssize_t got = ::pread(fd, out.data() + done * 512, static_cast<std::size_t>(n) * 512, sector * 512);
            EXPECT_EQ(got, n * 512);
        }
        done += n;
    }
    for (auto& [p, fd] : fds)
        ::close(fd);
    return out;
}

// A raw disk with data, holes and a pattern that tells sectors apart.
void MakeSource(const std::string& APath, std::int64_t ABytes, const std::vector<std::pair<std::int64_t, std::int64_t>>& AData)
{
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(ABytes) + " " + Q(APath)));
    std::mt19937 rng(7);
    for (const auto& [off, len] : AData) {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(len));
        for (auto& c : b)
            c = static_cast<std::uint8_t>(rng());
        PatchFile(APath, off, b);
    }
}

void ExpectSameAsSource(const TVMwareInfo& AInfo, const std::string& ASource)
{
    const std::int64_t size = FileSize(ASource);
    const int fd = ::open(ASource.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // 200 sectors at a time: pieces that start and end inside grains.
    const std::int64_t step = 200;
    for (std::int64_t s = 0; s * 512 < size; s += step) {
        const std::int64_t n = std::min<std::int64_t>(step, size / 512 - s);
        const auto got = ReadVirtual(AInfo, s, n);
        std::vector<std::uint8_t> want(static_cast<std::size_t>(n) * 512);
        ASSERT_EQ(::pread(fd, want.data(), want.size(), s * 512), static_cast<ssize_t>(want.size()));
        if (got != want) {
            ::close(fd);
            FAIL() << "differs in sectors " << s << " .. " << s + n;
        }
    }
    ::close(fd);
}

}  // namespace

TEST(VMware, QemuImagesReadBackByteIdentical)
{
    if (!HaveTool("qemu-img"))
        VELMORA_SKIP_MISSING() << "needs qemu-img (package qemu-utils)";
    const std::string dir = Scratch("vmware-qemu");
    const std::string raw = dir + "/source.raw";
    // Not a multiple of a grain table's reach; data at the start, across a
    // grain boundary, after a hole and in the very last sector.
    const std::int64_t size = 9 * 1024 * 1024 + 64 * 1024 + 512 * 3;
    MakeSource(raw, size, {{0, 70000}, {128 * 512 * 5 - 300, 900}, {6 * 1024 * 1024, 200000}, {size - 512, 512}});
    for (const char* sub : {"monolithicSparse", "twoGbMaxExtentSparse", "monolithicFlat"}) {
        SCOPED_TRACE(sub);
        const std::string vmdk = dir + "/" + sub + ".vmdk";
        ASSERT_TRUE(Shell("qemu-img convert -q -f raw -O vmdk -o subformat=" + std::string(sub) + " " + Q(raw) + " " +
                          Q(vmdk)));
        TVMwareInfo info;
        std::int64_t virtualBytes = 0;
        ASSERT_TRUE(VMware::ReadImage(vmdk, info, virtualBytes));
        EXPECT_GE(virtualBytes, size);
        EXPECT_LT(virtualBytes, size + 1024 * 1024);
        ExpectSameAsSource(info, raw);
    }
}

// Several 2 GiB extents: a read crossing from one extent into the next.
TEST(VMware, TwoGbExtentsSplitTheImage)
{
    if (!HaveTool("qemu-img"))
        VELMORA_SKIP_MISSING() << "needs qemu-img (package qemu-utils)";
    const std::string dir = Scratch("vmware-2gb");
    const std::string raw = dir + "/source.raw";
    const std::int64_t twoGb = 2LL * 1024 * 1024 * 1024;
    MakeSource(raw, twoGb + 4 * 1024 * 1024, {{4096, 8192}, {twoGb - 100000, 200000}});
    const std::string vmdk = dir + "/split.vmdk";
    ASSERT_TRUE(Shell("qemu-img convert -q -f raw -O vmdk -o subformat=twoGbMaxExtentSparse " + Q(raw) + " " + Q(vmdk)));
    TVMwareInfo info;
    std::int64_t virtualBytes = 0;
    ASSERT_TRUE(VMware::ReadImage(vmdk, info, virtualBytes));
    ASSERT_GE(info.Files.size(), 2u);
    EXPECT_EQ(info.Files[1].StartingSector, info.Files[0].SectorsCount);
    const int fd = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    for (const std::int64_t s : {std::int64_t(0), (twoGb - 100000) / 512, twoGb / 512 - 3}) {
        SCOPED_TRACE(s);
        const auto got = ReadVirtual(info, s, 400);
        std::vector<std::uint8_t> want(400 * 512);
        ASSERT_EQ(::pread(fd, want.data(), want.size(), s * 512), static_cast<ssize_t>(want.size()));
        EXPECT_TRUE(got == want);
    }
    ::close(fd);
}

TEST(VMware, DfvfsExt2MountsWithItsVirtualSize)
{
    const std::string vmdk = Fixtures() + "/dfvfs/ext2.vmdk";
    if (FileSize(vmdk) < 0)
        VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/dfvfs/ext2.vmdk";
    TVMwareInfo info;
    std::int64_t virtualBytes = 0;
    ASSERT_TRUE(VMware::ReadImage(vmdk, info, virtualBytes));
    EXPECT_EQ(virtualBytes, 4 * 1024 * 1024);
    const auto sb = ReadVirtual(info, 2, 2);  // the ext superblock at byte 1024
    EXPECT_EQ(sb[56], 0x53);
    EXPECT_EQ(sb[57], 0xEF);
}

TEST(VMware, DescriptorExtentLines)
{
    TVMwareFiles files;
    std::int64_t size = 0;
    const std::string text =
        "# Disk DescriptorFile\nversion=1\nCID=fffffffe\ncreateType=\"twoGbMaxExtentSparse\"\n\n"
        "# Extent description\n"
        "RW 600 SPARSE \"a-s001.vmdk\"\n"
        "RW 50 SPARSE \"\"\n"
        "RW many SPARSE \"bad.vmdk\"\n"
        "RW 300 FLAT \"b-flat.vmdk\" 2048\n"
        "\n# The Disk Data Base\nddb.virtualHWVersion = \"4\"\n";
    ASSERT_TRUE(VMware::ParseDescriptor(text, "/images", files, size));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].StartingSector, 0);
    EXPECT_EQ(files[0].SectorsCount, 600);
    EXPECT_EQ(files[0].strPath, "/images/a-s001.vmdk");
    EXPECT_EQ(files[1].StartingSector, 600);
    EXPECT_EQ(files[1].strPath, "/images/b-flat.vmdk");
    EXPECT_EQ(files[1].FlatOffset, 2048);
    EXPECT_EQ(size, 900 * 512);

    for (const char* name : {"/etc/passwd", "../outside.vmdk", "sub/../../x.vmdk", "..\\\\x.vmdk", "C:\\\\x.vmdk"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(VMware::ParseDescriptor("# Extent description\nRW 600 SPARSE \"" + std::string(name) + "\"\n",
                                             "/images", files, size));
        EXPECT_TRUE(files.empty());
    }
    EXPECT_TRUE(VMware::ParseDescriptor("# Extent description\nRW 8 FLAT \"sub/in.vmdk\" 0\n", "/i", files, size));
}

// An image whose descriptor names an extent outside its folder is refused
// as a whole.
TEST(VMware, DescriptorLeavingItsFolderIsRefused)
{
    const std::string dir = Scratch("vmware-escape");
    std::filesystem::create_directories(dir + "/inner");
    WriteFileBytes(dir + "/secret.raw", std::vector<std::uint8_t>(4096, 0x41));
    const std::string d = "# Extent description\nRW 8 FLAT \"../secret.raw\" 0\n";
    WriteFileBytes(dir + "/inner/evil.vmdk", std::vector<std::uint8_t>(d.begin(), d.end()));
    TVMwareInfo info;
    std::int64_t bytes = 0;
    EXPECT_FALSE(VMware::ReadImage(dir + "/inner/evil.vmdk", info, bytes));
    EXPECT_TRUE(info.Files.empty());
    EXPECT_EQ(bytes, 0);
}

TEST(VMware, RunsOfGrains)
{
    VMware::TRunBuilder b(128);
    for (std::uint32_t g = 0; g < 10; ++g)
        b.Add(g, 1000 + g * 128);
    for (std::uint32_t g = 10; g < 20; ++g)
        b.Add(g, 0);
    b.Add(20, 50000);
    const TVMwareGrains runs = b.Take();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].Number, 0u);
    EXPECT_EQ(runs[1].Number, 10u);
    EXPECT_EQ(runs[1].Location, 0u);
    EXPECT_EQ(runs[2].Number, 20u);

    TVMwareInfo info;
    TVMwareFile f;
    f.SectorsCount = 21 * 128;
    f.strPath = "/x";
    f.Grains = runs;
    info.Files.push_back(f);
    struct TCase {
        std::int64_t Start, Count;
        bool Allocated;
        std::int64_t Sector, CountAfter;
    };
    for (const TCase c : {TCase{5, 10, true, 1005, 10}, TCase{1200, 200, true, 2200, 80}, TCase{1280, 5000, false, 0, 1280},
                          TCase{2560, 500, true, 50000, 128}}) {
        SCOPED_TRACE(c.Start);
        std::int64_t n = c.Count, sector = -1;
        std::string path;
        bool allocated = false;
        ASSERT_TRUE(VMware::MapSector(info, c.Start, n, path, sector, allocated));
        EXPECT_EQ(allocated, c.Allocated);
        if (c.Allocated) {
            EXPECT_EQ(sector, c.Sector);
        }
        EXPECT_EQ(n, c.CountAfter);
    }
    // Leading unallocated grains form no run; past the image nothing maps.
    info.Files[0].Grains = {{3, 7000}};
    std::int64_t n = 600, sector = 0;
    std::string path;
    bool allocated = true;
    ASSERT_TRUE(VMware::MapSector(info, 0, n, path, sector, allocated));
    EXPECT_FALSE(allocated);
    EXPECT_EQ(n, 384);
    EXPECT_FALSE(VMware::MapSector(info, 21 * 128, n, path, sector, allocated));
}

// Hostile sparse headers: huge capacity, directory past the file.
TEST(VMware, HostileSparseHeaders)
{
    const std::string dir = Scratch("vmware-hostile");
    struct TCase {
        std::uint64_t Capacity, GrainSize, GDOffset;
        std::uint32_t PerTable;
    };
    for (const TCase c : {TCase{1ull << 49, 128, 1, 512}, TCase{1000, 0, 1, 512}, TCase{1000, 128, 1ull << 60, 0},
                          TCase{1ull << 40, 1, 1, 1}}) {
        std::vector<std::uint8_t> b(4096, 0);
        auto put = [&b](std::size_t off, std::uint64_t v, int n) {
            for (int i = 0; i < n; ++i)
                b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(0, VMware::kSparseMagic, 4);
        put(12, c.Capacity, 8);
        put(20, c.GrainSize, 8);
        put(44, c.PerTable, 4);
        put(56, c.GDOffset, 8);
        put(512, 2, 4);  // a directory entry pointing at a table at sector 2
        const std::string path = dir + "/h.vmdk";
        WriteFileBytes(path, b);
        TVMwareInfo info;
        std::int64_t bytes = 0;
        VMware::ReadImage(path, info, bytes);
        std::int64_t n = 1000, sector = 0;
        std::string p;
        bool allocated = false;
        VMware::MapSector(info, 0, n, p, sector, allocated);
    }
}

namespace {

// A hand-made monolithic sparse file: the 512-byte header, then whatever
// the case puts after it.
std::vector<std::uint8_t> SparseHeader(std::uint64_t ACapacity, std::uint64_t AGrainSize, std::uint32_t APerTable,
                                       std::uint64_t AGDSector)
{
    std::vector<std::uint8_t> b(512, 0);
    auto put = [&b](std::size_t off, std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i)
            b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, VMware::kSparseMagic, 4);
    put(4, 1, 4);
    put(12, ACapacity, 8);
    put(20, AGrainSize, 8);
    put(44, APerTable, 4);
    put(56, AGDSector, 8);
    return b;
}

void PutU32(std::vector<std::uint8_t>& AB, std::size_t AOffset, std::uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        AB[AOffset + i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

}  // namespace

// The grain map costs what the file holds, not what its header claims:
// 2^32 one-sector grains whose directory names one table 65536 times (every
// grain a run of its own, allocated or not) are refused at once; a 2 TiB
// header whose directory names no table mounts at once with no runs; a
// directory that cannot fit in the file is refused.
TEST(VMware, GrainMapIsBoundedByTheFile)
{
    const std::string dir = Scratch("vmware-grain-bounds");
    struct TCase {
        const char* What;
        bool Allocated;  // the shared table's entries 2, 4, 6 ... (else 0)
    };
    for (const TCase c : {TCase{"runs blow-up", true}, TCase{"unallocated walk", false}}) {
        SCOPED_TRACE(c.What);
        std::vector<std::uint8_t> b = SparseHeader(1ull << 32, 1, 65536, 1);
        b.resize(512 + 65536 * 4 + 65536 * 4, 0);
        for (std::uint32_t k = 0; k < 65536; ++k)
            PutU32(b, 512 + 4 * k, 1 + 512);  // every directory entry: the table after it
        if (c.Allocated)
            for (std::uint32_t i = 0; i < 65536; ++i)
                PutU32(b, 512 + 65536 * 4 + 4 * i, 2 * (i + 1) + 2000);
        WriteFileBytes(dir + "/s.vmdk", b);
        TVMwareInfo info;
        std::int64_t bytes = 0;
        std::string reason;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(VMware::ReadImage(dir + "/s.vmdk", info, bytes, &reason));
        EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(1));
        EXPECT_NE(reason.find("grain tables do not fit"), std::string::npos) << reason;
    }
    {
        // 2^32 sectors of 128-sector grains, 512 per table: 65536 directory
        // entries, all 0.
        std::vector<std::uint8_t> b = SparseHeader(1ull << 32, 128, 512, 1);
        b.resize(512 + 65536 * 4, 0);
        WriteFileBytes(dir + "/empty.vmdk", b);
        TVMwareInfo info;
        std::int64_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(VMware::ReadImage(dir + "/empty.vmdk", info, bytes));
        EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(1));
        EXPECT_EQ(bytes, (std::int64_t(1) << 32) * 512);
        ASSERT_EQ(info.Files.size(), 1u);
        EXPECT_LE(info.Files[0].Grains.size(), 1u);
        std::int64_t n = 1000, sector = 0;
        std::string p;
        bool allocated = true;
        ASSERT_TRUE(VMware::MapSector(info, 12345678, n, p, sector, allocated));
        EXPECT_FALSE(allocated);
    }
    {
        // 2^50 - 1 sectors: a directory of 2^34 entries, not in a 4 KiB file.
        std::vector<std::uint8_t> b = SparseHeader((1ull << 50) - 1, 128, 512, 1);
        b.resize(4096, 0);
        WriteFileBytes(dir + "/huge.vmdk", b);
        TVMwareInfo info;
        std::int64_t bytes = 0;
        std::string reason;
        EXPECT_FALSE(VMware::ReadImage(dir + "/huge.vmdk", info, bytes, &reason));
        EXPECT_NE(reason.find("grain directory does not fit"), std::string::npos) << reason;
    }
}

// Each extent holds what backs it: a flat extent its file, a sparse one its
// capacity; the extents after an over-claimed one follow it directly.
TEST(VMware, ExtentSizesAreWhatBacksThem)
{
    const std::string dir = Scratch("vmware-backed");
    WriteFileBytes(dir + "/a.raw", std::vector<std::uint8_t>(512 * 10, 0xAA));
    WriteFileBytes(dir + "/b.raw", std::vector<std::uint8_t>(512 * 20, 0xBB));
    const std::string d = "# Extent description\nRW 1000000 FLAT \"a.raw\" 0\nRW 20 FLAT \"b.raw\" 0\n";
    WriteFileBytes(dir + "/two.vmdk", std::vector<std::uint8_t>(d.begin(), d.end()));
    TVMwareInfo info;
    std::int64_t bytes = 0;
    ASSERT_TRUE(VMware::ReadImage(dir + "/two.vmdk", info, bytes));
    EXPECT_EQ(bytes, 30 * 512);
    ASSERT_EQ(info.Files.size(), 2u);
    EXPECT_EQ(info.Files[1].StartingSector, 10);
    const auto got = ReadVirtual(info, 0, 30);
    EXPECT_EQ(got[10 * 512 - 1], 0xAA);
    EXPECT_EQ(got[10 * 512], 0xBB);
    // An extent reached through a link that leaves the folder is refused.
    std::filesystem::create_directories(dir + "/in");
    ASSERT_EQ(::symlink((dir + "/a.raw").c_str(), (dir + "/in/link.raw").c_str()), 0);
    const std::string l = "# Extent description\nRW 10 FLAT \"link.raw\" 0\n";
    WriteFileBytes(dir + "/in/l.vmdk", std::vector<std::uint8_t>(l.begin(), l.end()));
    std::string reason;
    EXPECT_FALSE(VMware::ReadImage(dir + "/in/l.vmdk", info, bytes, &reason));
    EXPECT_NE(reason.find("outside"), std::string::npos) << reason;
}
