// VMware images: descriptors, sparse extents and the sector map, against
// images written by qemu-img and the dfvfs fixture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <random>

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
        GTEST_SKIP() << "needs qemu-img (package qemu-utils)";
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
        GTEST_SKIP() << "needs qemu-img (package qemu-utils)";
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
        GTEST_SKIP() << "needs ../shared/fixtures/dfvfs/ext2.vmdk";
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
