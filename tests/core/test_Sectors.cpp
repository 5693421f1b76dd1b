/*
 * Tests sector reads and writes against scratch files whose contents can be recomputed from offset
 * and seed, so the expected bytes need no stored reference. The cases go through ReadSectors,
 * which takes a drive entry, and ReadDriveSectors, which takes a drive string and an entry index,
 * over plain, chunk-compressed, mapped and RAID drives. Both rely on process-wide state: the
 * cached handles and the callbacks in SectorAccessDriveList. The fixture therefore closes handles
 * around each test and clears the callbacks afterwards. Helpers build compressed images by hand
 * together with the bytes a reader should see.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "core/e_uBuffer.h"
#include "core/e_uDiskImage.h"
#include "core/e_uLZNT1.h"
#include "core/e_uSectors.h"
#include "raid/e_uRaid.h"

namespace {

using TBytes = std::vector<std::uint8_t>;
// Uncompressed bytes per chunk of a compressed image, equal to 128 sectors of 512 bytes. The
// sector numbers in the compressed tests are chosen around multiples of 128.
constexpr std::int64_t kChunk = 65536;

// The byte at Offset of a test image: differs between sectors, files and
// positions inside a sector, so a misplaced read shows.
std::uint8_t PatternByte(std::int64_t Offset, unsigned Seed)
{
    // Unsigned arithmetic wraps without undefined behaviour. The top byte of the product depends
    // on every bit of the offset, so neighbouring positions and far apart sectors both get
    // differing values.
    const std::uint64_t x = static_cast<std::uint64_t>(Offset) * 0x9E3779B97F4A7C15ULL + Seed * 0x632BE59BD9B4E019ULL;
    return static_cast<std::uint8_t>(x >> 56);
}

// Returns the bytes that a file written as Pattern(0, n, Seed) holds from Offset on. A read at
// sector s is checked against Pattern(s * 512, got, Seed) without opening the file again.
TBytes Pattern(std::int64_t Offset, std::int64_t Size, unsigned Seed)
{
    TBytes b(static_cast<std::size_t>(Size));
    for (std::int64_t i = 0; i < Size; ++i)
        b[i] = PatternByte(Offset + i, Seed);
    return b;
}

// Replaces the whole file. The stream is flushed and closed on return, which matters because the
// tests then read the file through separate descriptors.
void WriteFile(const std::string& Path, const TBytes& Data)
{
    std::ofstream f(Path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

// Descriptors of this process open on Path, with their flags from fdinfo.
std::vector<int> OpenFlagsOf(const std::string& Path)
{
    std::vector<int> flags;
    // The links in /proc/self/fd hold resolved paths, so Path is resolved too before comparing.
    // The weak form also accepts a path whose file does not exist.
    const auto target = std::filesystem::weakly_canonical(Path);
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor may be gone by the time its link is read. The error code turns that into a
        // skipped entry instead of an exception.
        const auto link = std::filesystem::read_symlink(e.path(), ec);
        if (ec || link != target)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                // The kernel prints the flags in octal, hence base 8. The value can then be tested
                // with O_ACCMODE and O_CLOEXEC.
                flags.push_back(static_cast<int>(std::stol(octal, nullptr, 8)));
                break;
            }
        }
    }
    return flags;
}

class SectorsTest : public testing::Test {
protected:
    void SetUp() override
    {
        Dir = DiskToolsTest::Scratch(std::string("sectors_") +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
        // Cached handles outlive a single test, and so does the memory of a failed open. Closing
        // them here gives each test a cold cache.
        CloseSectorHandles();
    }
    void TearDown() override
    {
        // Tests install lambdas that capture their local variables by reference. Those locals are
        // gone once the test body returns, so the callbacks must be dropped before anything can
        // call them again.
        SectorAccessDriveList = {};
        CloseSectorHandles();
    }
    std::string Dir;
};

// Gives the smallest entry the tests need for an image mounted as a whole disk. Callers change the
// drive types or fill in DiskImage for the other kinds of drive.
TDriveInfo ImageEntry(const std::string& Path)
{
    TDriveInfo d;
    d.Drive = Path;
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtMounted, TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    return d;
}

} // namespace

// ---------------------------------------------------------------------------
// Plain images

TEST_F(SectorsTest, RawImageReads)
{
    // The file has 51400 bytes. A read of 8 sectors from sector 96 starts at byte 49152 and finds
    // 2248 bytes, that is 4 whole sectors and 200 bytes.
    const std::int64_t size = 100 * 512 + 200;  // a partial sector at the end
    const std::string path = Dir + "/raw.img";
    WriteFile(path, Pattern(0, size, 1));
    const TDriveInfo d = ImageEntry(path);
    struct TCase {
        const char* What;
        std::int64_t Start, Count;
        std::int32_t Bps;
        std::int64_t ExpectedBytes;
    };
    // The last two rows guard the arithmetic. The offset row multiplies to about 2^64, beyond a
    // signed 64-bit value. The length row asks for 2^32 + 512 bytes, which would shrink to 512 if
    // cut to the 32 bits of the return value.
    const TCase cases[] = {
        {"first sector", 0, 1, 512, 512},
        {"a block in the middle", 10, 64, 512, 64 * 512},
        {"short read at the end", 96, 8, 512, 4 * 512 + 200},
        {"the partial last sector", 100, 1, 512, 200},
        {"starts past the end", 101, 4, 512, 0},
        {"far past the end", 1LL << 40, 1, 512, 0},
        {"Count 0", 0, 0, 512, 0},
        {"negative Count", 0, -1, 512, 0},
        {"negative Start", -1, 1, 512, 0},
        {"sector size 0", 0, 1, 0, 0},
        {"4096-byte sectors", 2, 3, 4096, 3 * 4096},
        {"offset overflows", std::numeric_limits<std::int64_t>::max() / 256, 1, 512, 0},
        {"length beyond 4 GiB", 0, (1LL << 23) + 1, 512, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TBytes buf(static_cast<std::size_t>(std::max<std::int64_t>(c.ExpectedBytes, 1)), 0xEE);
        // The buffer covers the full request, not just the expected bytes, so a short read still
        // has room for what was asked. The huge count is left out: its buffer stays at one byte
        // and the call has to refuse before writing.
        if (c.Count > 0 && c.Count < (1LL << 20) && c.Bps > 0)
            buf.resize(static_cast<std::size_t>(c.Count * c.Bps), 0xEE);
        const std::uint32_t got = ReadSectors(&d, c.Start, c.Count, buf.data(), c.Bps);
        EXPECT_EQ(got, c.ExpectedBytes);
        if (got > 0) {
            EXPECT_EQ(TBytes(buf.begin(), buf.begin() + got), Pattern(c.Start * c.Bps, got, 1));
        }
        // The same through the device read.
        std::fill(buf.begin(), buf.end(), 0xEE);
        // The argument order differs from ReadSectors: sector size comes before start and count.
        // The final -1 names no particular entry and stands for the current one.
        EXPECT_EQ(ReadDriveSectors(path, buf.data(), c.Bps, c.Start, c.Count, -1), c.ExpectedBytes);
    }
    EXPECT_EQ(ReadSectors(nullptr, 0, 1, nullptr, 512), 0u);
    TBytes one(512);
    EXPECT_EQ(ReadSectors(&d, 0, 1, nullptr, 512), 0u);
}

TEST_F(SectorsTest, BadDriveStringsReadNothing)
{
    // Opening a FIFO for reading normally blocks until a writer appears. A reader that opened it
    // that way would hang this test instead of failing it.
    const std::string fifo = Dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string cases[] = {"", Dir + "/missing.img", Dir, fifo, "/dev/null"};
    for (const auto& drive : cases) {
        SCOPED_TRACE(drive);
        TBytes buf(512, 0xEE);
        EXPECT_EQ(ReadDriveSectors(drive, buf.data(), 512, 0, 1, -1), 0u);
        EXPECT_EQ(buf, TBytes(512, 0xEE));  // left untouched
    }
}

TEST_F(SectorsTest, OneReadOnlyHandleIsCachedPerDrive)
{
    const std::string a = Dir + "/a.img", b = Dir + "/b.img";
    WriteFile(a, Pattern(0, 8192, 2));
    WriteFile(b, Pattern(0, 8192, 3));
    // With write permission removed, an ordinary user can open the file only for reading, so the
    // read path must not ask for more.
    ASSERT_EQ(::chmod(a.c_str(), 0444), 0);
    TBytes buf(512);
    ASSERT_EQ(ReadDriveSectors(a, buf.data(), 512, 1, 1, -1), 512u);
    ASSERT_EQ(ReadDriveSectors(a, buf.data(), 512, 2, 1, -1), 512u);
    // Counting descriptors in /proc shows the caching from outside: two reads of different sectors
    // must leave exactly one open on the file.
    auto flags = OpenFlagsOf(a);
    ASSERT_EQ(flags.size(), 1u);  // reused, not reopened
    EXPECT_EQ(flags[0] & O_ACCMODE, O_RDONLY);
    EXPECT_NE(flags[0] & O_CLOEXEC, 0);
    // Reading another drive closes the first handle.
    ASSERT_EQ(ReadDriveSectors(b, buf.data(), 512, 0, 1, -1), 512u);
    EXPECT_TRUE(OpenFlagsOf(a).empty());
    EXPECT_EQ(OpenFlagsOf(b).size(), 1u);
    EXPECT_EQ(buf, Pattern(0, 512, 3));
    CloseDriveHandle();
    EXPECT_TRUE(OpenFlagsOf(b).empty());
    // A failed open is not retried for the same drive string until the
    // handle is closed.
    const std::string late = Dir + "/late.img";
    EXPECT_EQ(ReadDriveSectors(late, buf.data(), 512, 0, 1, -1), 0u);
    WriteFile(late, Pattern(0, 512, 4));
    EXPECT_EQ(ReadDriveSectors(late, buf.data(), 512, 0, 1, -1), 0u);
    CloseDriveHandle();
    EXPECT_EQ(ReadDriveSectors(late, buf.data(), 512, 0, 1, -1), 512u);
}

TEST_F(SectorsTest, SectorsBeyondTwoToThe32)
{
    const std::string path = Dir + "/big.img";
    // The byte offset is 2^41 + 2560, just above 2 TiB. Cut to 32 bits the sector number becomes
    // 5, which lies in the hole of the sparse file and reads as zeros.
    const std::int64_t sector = (1LL << 32) + 5;
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const TBytes data = Pattern(sector * 512, 2 * 512, 5);
        // Writing far past the end leaves a hole, so just the two data sectors need real space. A
        // file system with a lower size limit fails here, and the test is skipped.
        const bool ok = ::pwrite(fd, data.data(), data.size(), sector * 512) == static_cast<ssize_t>(data.size());
        ::close(fd);
        if (!ok) {
            std::filesystem::remove(path);
            GTEST_SKIP() << "the scratch file system holds no 2 TiB sparse file";
        }
    }
    TDriveInfo d = ImageEntry(path);
    TBytes buf(2 * 512);
    EXPECT_EQ(ReadSectors(&d, sector, 2, buf.data(), 512), 1024u);
    EXPECT_EQ(buf, Pattern(sector * 512, 1024, 5));
    // The same sector number cut to 32 bits holds zeros.
    EXPECT_EQ(ReadSectors(&d, 5, 1, buf.data(), 512), 512u);
    EXPECT_EQ(TBytes(buf.begin(), buf.begin() + 512), TBytes(512, 0));
    // The cached handle would keep the deleted file's storage alive, so it is closed before the
    // removal.
    CloseSectorHandles();
    std::filesystem::remove(path);
}

TEST_F(SectorsTest, ReadsFromManyThreads)
{
    // 4 MiB is 8192 sectors. Starts run from 0 to 8175 and counts from 1 to 16, so the furthest
    // read ends at sector 8191 and each read must return its full length.
    const std::int64_t size = 4 << 20;
    const std::string paths[] = {Dir + "/t0.img", Dir + "/t1.img"};
    WriteFile(paths[0], Pattern(0, size, 10));
    WriteFile(paths[1], Pattern(0, size, 11));
    const TDriveInfo drives[] = {ImageEntry(paths[0]), ImageEntry(paths[1])};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing t. It also
        // seeds the generator, so a thread draws the same requests on each run, though their
        // interleaving varies.
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            TBytes buf(16 * 512);
            for (int i = 0; i < 400; ++i) {
                // Half the threads stay on one drive, half switch, so the
                // cache is replaced while others read through it.
                const int which = t % 2 == 0 ? 0 : static_cast<int>(rng() % 2);
                const std::int64_t start = rng() % (size / 512 - 16);
                const std::int64_t count = 1 + rng() % 16;
                const std::uint32_t got = ReadSectors(&drives[which], start, count, buf.data(), 512);
                // The length is compared first, so memcmp runs just for full reads. Seed 10 +
                // which matches the file of that drive, so bytes from the other file count as
                // wrong.
                if (got != count * 512 ||
                    std::memcmp(buf.data(), Pattern(start * 512, got, 10 + which).data(), got) != 0)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------------------
// Compressed images

namespace {

// What a chunk of a hand-made ".dsk" holds.
enum class TChunkKind { Compressed, Raw, Damaged };

// Builds a ".dsk" file of the given chunks and the entry that mounting it
// gives. Returns the image bytes a reader should see: a damaged chunk reads
// as zeros.
struct TCompressedImage {
    TDriveInfo Entry;
    TBytes Expected;
};

// Must pack well below 65535 bytes: the image's length field has two bytes, and 0xFFFF there marks
// a raw chunk.
TBytes CompressibleChunk(std::int64_t Offset, std::int64_t Size, unsigned Seed)
{
    // 512-byte sectors of one pattern byte repeated, then the pattern: each
    // sector distinct, the whole well compressible.
    TBytes b(static_cast<std::size_t>(Size));
    for (std::int64_t i = 0; i < Size; ++i)
        b[i] = (i % 512) < 448 ? PatternByte((Offset + i) / 512, Seed) : PatternByte(Offset + i, Seed);
    return b;
}

// Lays the file out as an 8-byte signature, the total size, the chunk count, two bytes per chunk
// and then the chunk data. With 5 chunks the data starts at 24 + 10 = 34. TotalBytes must reach
// into the last chunk, or that chunk's length would come out as zero or negative.
TCompressedImage MakeCompressedImage(const std::string& Path, const std::vector<TChunkKind>& Kinds,
                                     std::int64_t TotalBytes, unsigned Seed = 20)
{
    const auto n = static_cast<std::int64_t>(Kinds.size());
    TBytes file(24 + 2 * n, 0);
    std::memcpy(file.data(), "DSK FILE", 8);
    Int64ToBuffer(file, 8, 8, TotalBytes);
    Int64ToBuffer(file, 16, 8, n);
    TCompressedImage r;
    r.Entry = ImageEntry(Path);
    r.Entry.DiskImage.Compressed = true;
    for (std::int64_t i = 0; i < n; ++i) {
        // All chunks but the last are full. The last one takes what remains, for example 20480
        // bytes when the total is 4 * 65536 + 20480.
        const std::int64_t length = std::min(kChunk, TotalBytes - i * kChunk);
        TBytes data = Kinds[i] == TChunkKind::Raw ? Pattern(i * kChunk, length, Seed)
                                                  : CompressibleChunk(i * kChunk, length, Seed + 1);
        const std::int64_t at = static_cast<std::int64_t>(file.size());
        TBytes stored;
        if (Kinds[i] == TChunkKind::Raw) {
            stored = data;
            Int64ToBuffer(file, 24 + 2 * i, 2, 0xFFFF);
            // The table in memory tells the kinds apart by sign: a raw chunk has its file offset
            // negated, a packed one has it positive. Data begins after the header, so no offset is
            // 0 and the sign is unambiguous.
            r.Entry.DiskImage.Table.push_back(-at);
        } else {
            auto packed = CompressChunk(data);
            EXPECT_TRUE(packed.has_value());
            stored = *packed;
            if (Kinds[i] == TChunkKind::Damaged) {
                // A back-reference before the sub-chunk's start.
                stored[2] = 0x01;
                // Bytes 0 and 1 are the sub-chunk header and byte 2 holds flags for the next
                // tokens. Its low bit makes the first token a two-byte back-reference, here
                // 0xFFFF, while nothing has been unpacked yet for it to point to.
                stored[3] = 0xFF;
                stored[4] = 0xFF;
                // The zeros keep the chunk's full length, so the chunks after it stay at their
                // proper positions in Expected.
                data.assign(data.size(), 0);
            }
            Int64ToBuffer(file, 24 + 2 * i, 2, static_cast<std::int64_t>(stored.size()));
            r.Entry.DiskImage.Table.push_back(at);
        }
        file.insert(file.end(), stored.begin(), stored.end());
        r.Expected.insert(r.Expected.end(), data.begin(), data.end());
    }
    WriteFile(Path, file);
    // A chunk's stored length follows from the next chunk's offset. The last chunk has no
    // successor, so the file size marks its end.
    r.Entry.DiskImage.CompressedFileSize = static_cast<std::int64_t>(file.size());
    r.Entry.SectorsCount = TotalBytes / 512;
    return r;
}

// The range must lie inside B; it is not checked here. Callers pass lengths they have already
// compared with the expected count, or literals within the buffer.
TBytes Slice(const TBytes& B, std::int64_t From, std::int64_t Size)
{
    return TBytes(B.begin() + From, B.begin() + From + Size);
}

} // namespace

TEST_F(SectorsTest, CompressedImageReads)
{
    using K = TChunkKind;
    const std::int64_t total = 4 * kChunk + 20480;  // a last chunk of 40 sectors
    const auto img = MakeCompressedImage(Dir + "/c.dsk", {K::Compressed, K::Raw, K::Compressed, K::Damaged, K::Compressed},
                                         total);
    ASSERT_EQ(img.Expected.size(), static_cast<std::size_t>(total));
    struct TCase {
        const char* What;
        std::int64_t Start, Count;
        std::int64_t ExpectedBytes;
    };
    // The image has 552 sectors, with chunk 3 (sectors 384 to 511) damaged. Reading 140 sectors
    // from 380 takes 4 from chunk 2, 128 zeros and 8 from chunk 4. Reading 64 from 520 stops after
    // 32.
    const TCase cases[] = {
        {"a whole compressed chunk", 0, 128, 128 * 512},
        {"one sector of a compressed chunk", 77, 1, 512},
        {"a raw chunk first", 128, 128, 128 * 512},
        {"mid-chunk start across into the raw chunk", 100, 60, 60 * 512},
        {"across a damaged chunk: zeros, later chunks in place", 380, 140, 140 * 512},
        {"the damaged chunk alone", 400, 8, 8 * 512},
        {"runs past the last chunk", 520, 64, 32 * 512},
        {"the whole image and more", 0, 1000, total},
        {"starts past the image", 680, 8, 0},
        {"starts past the chunk table", 2000, 8, 0},
        {"Count 0", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TBytes buf(static_cast<std::size_t>(std::max<std::int64_t>(c.Count, 1) * 512), 0xEE);
        const std::uint32_t got = ReadSectors(&img.Entry, c.Start, c.Count, buf.data(), 512);
        EXPECT_EQ(got, c.ExpectedBytes);
        if (got > 0) {
            EXPECT_EQ(Slice(buf, 0, got), Slice(img.Expected, c.Start * 512, got));
        }
    }
    // Sector-sized reads with 4096-byte sectors meet the same bytes.
    TBytes big(4096);
    // Sector 31 of 4096 bytes starts at byte 126976, the last 4 KiB of raw chunk 1. The chunk must
    // be found from the byte offset: 31 taken as a 512-byte sector would fall in chunk 0.
    ASSERT_EQ(ReadSectors(&img.Entry, 31, 1, big.data(), 4096), 4096u);
    EXPECT_EQ(big, Slice(img.Expected, 31 * 4096, 4096));
    // Without the compressed flag the file is read as it lies.
    TDriveInfo plain = img.Entry;
    plain.DiskImage.Compressed = false;
    ASSERT_EQ(ReadSectors(&plain, 0, 1, big.data(), 512), 512u);
    EXPECT_EQ(std::memcmp(big.data(), "DSK FILE", 8), 0);
}

TEST_F(SectorsTest, DamagedLastChunkReadsZerosUpToTheImageEnd)
{
    using K = TChunkKind;
    const std::int64_t total = kChunk + 3 * 512;
    const auto img = MakeCompressedImage(Dir + "/d.dsk", {K::Raw, K::Damaged}, total);
    TBytes buf(16 * 512, 0xEE);
    // The image ends at sector 131, so 5 of the 16 sectors exist: 126 and 127 from the raw chunk
    // and three from the damaged one. As the buffer was filled with 0xEE, the zeros must have been
    // written by the read.
    EXPECT_EQ(ReadSectors(&img.Entry, 126, 16, buf.data(), 512), 5u * 512);
    EXPECT_EQ(Slice(buf, 0, 5 * 512), Slice(img.Expected, 126 * 512, 5 * 512));
    EXPECT_EQ(Slice(buf, 2 * 512, 3 * 512), TBytes(3 * 512, 0));
}

TEST_F(SectorsTest, DamagedTablesReadNothingUnsafe)
{
    using K = TChunkKind;
    const auto img = MakeCompressedImage(Dir + "/t.dsk", {K::Compressed, K::Compressed, K::Raw}, 3 * kChunk);
    struct TCase {
        const char* What;
        std::vector<std::int64_t> Table;
        std::int64_t FileSize;
    };
    const auto& t = img.Entry.DiskImage.Table;
    // Raw offsets are stored negated, and the smallest Int64 has no positive counterpart, so
    // turning it back into an offset would overflow. The other rows give chunks an end before
    // their start or a position outside the file.
    const TCase cases[] = {
        {"offsets beyond the file", {t[0], t[1] + (1LL << 40), t[2]}, img.Entry.DiskImage.CompressedFileSize},
        {"decreasing offsets", {t[1], t[0], t[2]}, img.Entry.DiskImage.CompressedFileSize},
        {"smallest Int64", {std::numeric_limits<std::int64_t>::min(), t[1], t[2]}, 0},
        {"file size below the last offset", t, 10},
        {"empty table", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TDriveInfo d = img.Entry;
        d.DiskImage.Table = c.Table;
        d.DiskImage.CompressedFileSize = c.FileSize;
        TBytes buf(3 * kChunk);
        const std::uint32_t got = ReadSectors(&d, 0, 3 * 128, buf.data(), 512);
        EXPECT_LE(got, buf.size());
        // How many chunks such a table yields is left open, and 0 passes as well. What is fixed is
        // that the result fits the buffer and does not stop inside a chunk.
        EXPECT_EQ(got % kChunk, 0u);  // whole chunks, zeros where damaged
    }
}

TEST_F(SectorsTest, CompressedReadUsesItsOwnEntry)
{
    using K = TChunkKind;
    const auto one = MakeCompressedImage(Dir + "/one.dsk", {K::Compressed, K::Raw}, 2 * kChunk);
    const auto two = MakeCompressedImage(Dir + "/two.dsk", {K::Raw, K::Compressed}, 2 * kChunk);
    // The drive list's current entry is the other image.
    std::vector<TDriveInfo> list = {two.Entry, one.Entry};
    // Mimics a drive list in which -1 means the current entry, here index 0, the second image.
    // Index 1 is the first image. The returned pointer refers into list, which must stay unchanged
    // while reads use it.
    SectorAccessDriveList.GetDrive = [&list](std::int32_t n) -> const TDriveInfo* {
        if (n == -1)
            n = 0;
        return n >= 0 && n < static_cast<std::int32_t>(list.size()) ? &list[n] : nullptr;
    };
    TBytes buf(256 * 512);
    ASSERT_EQ(ReadSectors(&one.Entry, 0, 256, buf.data(), 512), 256u * 512);
    EXPECT_EQ(buf, one.Expected);
    ASSERT_EQ(ReadSectors(&two.Entry, 0, 256, buf.data(), 512), 256u * 512);
    EXPECT_EQ(buf, two.Expected);
    // The device read takes the facts of the entry it is told, or of the
    // current one; an entry of another drive string leaves the file plain.
    ASSERT_EQ(ReadDriveSectors(one.Entry.Drive, buf.data(), 512, 0, 256, 1), 256u * 512);
    EXPECT_EQ(buf, one.Expected);
    ASSERT_EQ(ReadDriveSectors(two.Entry.Drive, buf.data(), 512, 0, 256, -1), 256u * 512);
    EXPECT_EQ(buf, two.Expected);
    // Index -1 gives the entry of the other image, whose drive string does not match. Its table
    // must not be applied, so the start of the file itself comes back.
    ASSERT_EQ(ReadDriveSectors(one.Entry.Drive, buf.data(), 512, 0, 1, -1), 512u);
    EXPECT_EQ(std::memcmp(buf.data(), "DSK FILE", 8), 0);

    // A partition of image one carries no table of its own: the mounted
    // image of its drive string lends it, whatever entry is current.
    TDriveInfo partition = ImageEntry(one.Entry.Drive);
    partition.DriveTypes = {TDriveType::dtMounted, TDriveType::dtVolume};
    // Sector numbers passed to ReadSectors count from the start of the drive. The read at 100
    // below must return sector 100 of the image; adding FirstSector once more would give sector
    // 200.
    partition.FirstSector = 100;
    SectorAccessDriveList.GetDiskImage = [&list](const std::string& Drive) -> const TDiskImage* {
        for (const auto& e : list)
            if (e.Drive == Drive && e.DiskImage.Compressed)
                return &e.DiskImage;
        return nullptr;
    };
    ASSERT_EQ(ReadSectors(&partition, 100, 50, buf.data(), 512), 50u * 512);
    EXPECT_EQ(Slice(buf, 0, 50 * 512), Slice(one.Expected, 100 * 512, 50 * 512));
    // The same kind of call returned plain file bytes above. With GetDiskImage installed, the
    // table is found by drive string even though the current entry is still the other image.
    ASSERT_EQ(ReadDriveSectors(one.Entry.Drive, buf.data(), 512, 100, 50, -1), 50u * 512);
    EXPECT_EQ(Slice(buf, 0, 50 * 512), Slice(one.Expected, 100 * 512, 50 * 512));
}

// ---------------------------------------------------------------------------
// Mapped images, RAID entries, writing

TEST_F(SectorsTest, MappedImageReadsPieceByPiece)
{
    // A fake mapping: sectors 0-127 in extent A from its sector 10, 128-255
    // unallocated, 256-383 in extent B from its sector 0.
    const std::string a = Dir + "/a.ext", b = Dir + "/b.ext", image = Dir + "/disk.vmdk";
    WriteFile(a, Pattern(0, 200 * 512, 30));
    WriteFile(b, Pattern(0, 128 * 512, 31));
    WriteFile(image, TBytes(512, 'V'));
    // Count goes in as the sectors wanted and comes out cut to the end of the 128-sector grain, so
    // a longer read needs several calls. For Start 300 the grain is 2 and the position in it 44,
    // which gives sector 44 of extent B.
    SectorAccessDriveList.MapVMWareSector = [&](const std::string& Drive, std::int64_t Start, std::int64_t& Count,
                                                std::int32_t, std::string& Path, std::int64_t& Sector,
                                                bool& Allocated) {
        if (Drive != image || Start >= 384)
            return false;
        const std::int64_t grain = Start / 128, inGrain = Start % 128;
        Count = std::min(Count, 128 - inGrain);
        Allocated = grain != 1;
        Path = grain == 0 ? a : b;
        Sector = grain == 0 ? 10 + inGrain : inGrain;
        return true;
    };
    TDriveInfo d = ImageEntry(image);
    d.DriveTypes = {TDriveType::dtMounted, TDriveType::dtPhysical, TDriveType::dtVMWare};
    // The 0xEE fill shows that the unallocated grain is actively zeroed and not merely skipped.
    TBytes buf(384 * 512, 0xEE);
    ASSERT_EQ(ReadSectors(&d, 0, 384, buf.data(), 512), 384u * 512);
    EXPECT_EQ(Slice(buf, 0, 128 * 512), Pattern(10 * 512, 128 * 512, 30));
    EXPECT_EQ(Slice(buf, 128 * 512, 128 * 512), TBytes(128 * 512, 0));
    EXPECT_EQ(Slice(buf, 256 * 512, 128 * 512), Pattern(0, 128 * 512, 31));
    // Inside one grain, through the device read.
    ASSERT_EQ(ReadDriveSectors(image, buf.data(), 512, 300, 4, -1), 4u * 512);
    EXPECT_EQ(Slice(buf, 0, 4 * 512), Pattern(44 * 512, 4 * 512, 31));
    // Past the mapping the read goes to the image file itself.
    ASSERT_EQ(ReadSectors(&d, 0, 1, buf.data(), 512), 512u);
    SectorAccessDriveList.MapVMWareSector = nullptr;
    ASSERT_EQ(ReadSectors(&d, 0, 1, buf.data(), 512), 512u);
    EXPECT_EQ(Slice(buf, 0, 512), TBytes(512, 'V'));
}

TEST_F(SectorsTest, RaidEntriesGoToTheRaidEngine)
{
    const std::string path = Dir + "/member.img";
    WriteFile(path, Pattern(0, 4096, 40));
    TDriveInfo d = ImageEntry(path);
    d.DriveTypes = {TDriveType::dtPhysical, TDriveType::dtRaid};
    TBytes buf(512);
    // Raid is a global that is pointed at a local object below, so it must be restored before that
    // object goes away. The checks in between use EXPECT, which continues after a failure and lets
    // the restoring line run.
    TRaid* const saved = Raid;
    Raid = nullptr;
    EXPECT_EQ(ReadSectors(&d, 0, 1, buf.data(), 512), 0u);  // no engine
    TRaid raid;
    Raid = &raid;
    EXPECT_EQ(ReadSectors(&d, 0, 1, buf.data(), 512), 0u);  // never read as a plain file
    Raid = saved;
}

TEST_F(SectorsTest, WriteDriveSectorsUsesItsOwnHandle)
{
    const std::string path = Dir + "/w.img";
    WriteFile(path, TBytes(4096, 0));
    TBytes buf(512);
    // This read puts a read-only handle in the cache first, so the write that follows has to open
    // a second one beside it.
    ASSERT_EQ(ReadDriveSectors(path, buf.data(), 512, 0, 1, -1), 512u);
    const TBytes data = Pattern(0, 1024, 50);
    EXPECT_EQ(WriteDriveSectors(path, data.data(), 512, 3, 2), 1024u);
    const auto flags = OpenFlagsOf(path);
    ASSERT_EQ(flags.size(), 2u);
    // The order in which /proc lists descriptors is not fixed. Comparing the two conditions for
    // inequality demands exactly one read-only handle, whichever comes first.
    EXPECT_NE((flags[0] & O_ACCMODE) == O_RDONLY, (flags[1] & O_ACCMODE) == O_RDONLY);
    CloseDriveWriteHandle();
    ASSERT_EQ(OpenFlagsOf(path).size(), 1u);
    EXPECT_EQ(OpenFlagsOf(path)[0] & O_ACCMODE, O_RDONLY);
    TBytes back(1024);
    // The read handle was opened before the write and is still cached, yet it must deliver the new
    // data at sectors 3 and 4.
    ASSERT_EQ(ReadDriveSectors(path, back.data(), 512, 3, 2, -1), 1024u);
    EXPECT_EQ(back, data);
    EXPECT_EQ(WriteDriveSectors(Dir + "/missing", data.data(), 512, 0, 1), 0u);
}

// ---------------------------------------------------------------------------
// A real volume through the image writer and back

TEST_F(SectorsTest, WrittenImageOfARealVolumeReadsBackAlike)
{
    using namespace DiskToolsTest;
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy"))
        VELMORA_SKIP_MISSING() << "mkfs.fat and mtools are needed (packages dosfstools, mtools)";
    // A FAT volume of 4 MiB + 20 sectors (a partial last chunk) holding a
    // text file and a random one: compressed and raw chunks both occur.
    const std::string raw = Dir + "/fat.img", dsk = Dir + "/fat.dsk";
    // 8212 sectors make 64 full chunks of 128 and a last one of 20. The number is even because
    // mkfs.fat takes the size in blocks of 1 KiB, here 4106.
    const std::int64_t sectors = 8192 + 20;
    ASSERT_TRUE(Shell(Tool("mkfs.fat") + " -C -n SECTORS " + Q(raw) + " " + std::to_string(sectors / 2) +
                      " >/dev/null"));
    ASSERT_EQ(::truncate(raw.c_str(), sectors * 512), 0);
    std::string text;
    while (text.size() < 300000)
        text += "line " + std::to_string(text.size()) + " of a text file in the volume\n";
    WriteFile(Dir + "/text.txt", TBytes(text.begin(), text.end()));
    std::mt19937 rng(60);
    // Random bytes do not compress, and 700000 of them cover several whole chunks, so the writer
    // has to store some chunks raw.
    TBytes random(700000);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    WriteFile(Dir + "/random.bin", random);
    ASSERT_TRUE(Shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + Q(raw) + " " + Q(Dir + "/text.txt") + " " +
                      Q(Dir + "/random.bin") + " ::/"));
    ASSERT_TRUE(DskImage::WriteImage(FileReader(raw), 0, sectors, 128, true, dsk, raw, nullptr));

    TDriveInfo entry = ImageEntry(dsk);
    std::int64_t total = 0;
    ASSERT_TRUE(DskImage::ReadChunkTable(dsk, entry.DiskImage, total));
    ASSERT_TRUE(entry.DiskImage.Compressed);
    ASSERT_EQ(total, sectors * 512);
    const TBytes expected = ReadFileBytes(raw);
    bool sawRaw = false, sawPacked = false;
    // Negative table entries are raw chunks and the others packed ones. Both must occur, or the
    // comparison below would leave one of the read paths untried.
    for (const auto t : entry.DiskImage.Table)
        (t < 0 ? sawRaw : sawPacked) = true;
    EXPECT_TRUE(sawRaw && sawPacked);
    // The block sizes meet chunk borders differently: 1 stays inside a chunk, 7 straddles borders,
    // 128 matches them and 300 spans several chunks. The final block is shorter for some sizes,
    // such as 20 sectors for 128.
    for (const std::int64_t block : {1, 7, 128, 300}) {
        SCOPED_TRACE(block);
        TBytes image;
        TBytes buf(static_cast<std::size_t>(block * 512));
        for (std::int64_t s = 0; s < sectors; s += block) {
            const std::uint32_t got = ReadSectors(&entry, s, block, buf.data(), 512);
            ASSERT_EQ(got, std::min(block, sectors - s) * 512) << "sector " << s;
            image.insert(image.end(), buf.begin(), buf.begin() + got);
        }
        EXPECT_TRUE(image == expected);
    }
}

TEST_F(SectorsTest, CompressedImagesFromManyThreads)
{
    // Two images of the same layout: equal chunk offsets and lengths, other
    // bytes. Threads switching between them must never get the other's
    // unpacked chunk.
    using K = TChunkKind;
    const std::vector<TChunkKind> kinds = {K::Compressed, K::Compressed, K::Compressed, K::Compressed};
    TCompressedImage images[2] = {MakeCompressedImage(Dir + "/m0.dsk", kinds, 4 * kChunk, 70), {}};
    // The second: the same file with the first literal of every chunk
    // changed (it follows the sub-chunk header and the first flag byte).
    TBytes file = DiskToolsTest::ReadFileBytes(images[0].Entry.Drive);
    // The copied table stays valid because changing a byte in place moves no chunk and alters no
    // stored length.
    images[1].Entry = images[0].Entry;
    images[1].Entry.Drive = Dir + "/m1.dsk";
    const auto& table = images[0].Entry.DiskImage.Table;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // XOR with a nonzero value is sure to change the byte. It is a literal, since the first
        // token has nothing before it to refer to, so the chunk still unpacks.
        file[table[i] + 3] ^= 0x5A;
        const std::int64_t next = i + 1 < table.size() ? table[i + 1] : static_cast<std::int64_t>(file.size());
        // Later back-references may copy the changed literal further on, so the expected bytes
        // come from unpacking the chunk again and not from patching one byte.
        const auto chunk = DecompressChunk(file.data() + table[i], next - table[i]);
        ASSERT_TRUE(chunk.has_value());
        images[1].Expected.insert(images[1].Expected.end(), chunk->begin(), chunk->end());
    }
    WriteFile(images[1].Entry.Drive, file);
    ASSERT_NE(images[0].Expected, images[1].Expected);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t);
            TBytes buf(8 * 512);
            for (int i = 0; i < 200; ++i) {
                const int which = static_cast<int>(rng() % 2);
                const TCompressedImage& img = images[which];
                // Starts run from 0 to 503, so 8 sectors always fit into the 512 of the image, and
                // some reads cross from one chunk into the next.
                const std::int64_t start = rng() % (4 * 128 - 8);
                if (ReadSectors(&img.Entry, start, 8, buf.data(), 512) != 8 * 512 ||
                    std::memcmp(buf.data(), img.Expected.data() + start * 512, 8 * 512) != 0)
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}
