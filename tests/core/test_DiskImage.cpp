// The ".dsk" image format: what the writer stores, the chunk table read
// back from it, and the image's file name.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "DiskToolsTestSupport.h"
#include "e_uBuffer.h"
#include "e_uDiskImage.h"
#include "e_uLZNT1.h"

using namespace DiskToolsTest;

namespace {

// The image's bytes rebuilt from its chunk table, chunk by chunk.
std::vector<std::uint8_t> Unpack(const std::string& AImage)
{
    TDiskImage image;
    std::int64_t total = 0;
    EXPECT_TRUE(DskImage::ReadChunkTable(AImage, image, total));
    const std::vector<std::uint8_t> file = ReadFileBytes(AImage);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < image.Table.size(); ++i) {
        // The size of an entry is the chunk's offset in the file; a negative sign marks a chunk
        // stored uncompressed.
        const std::int64_t at = std::llabs(image.Table[i]);
        // Entries hold no lengths: a chunk ends where the next one starts, and the last one ends
        // with the file.
        const std::int64_t next = i + 1 < image.Table.size() ? std::llabs(image.Table[i + 1]) : image.CompressedFileSize;
        const std::vector<std::uint8_t> stored(file.begin() + at, file.begin() + next);
        if (image.Table[i] < 0) {
            out.insert(out.end(), stored.begin(), stored.end());
        } else {
            auto plain = DecompressChunk(stored);
            // An EXPECT, because gtest's fatal ASSERT macros cannot be used in a function that
            // returns a value.
            EXPECT_TRUE(plain.has_value()) << "chunk " << i;
            if (plain)
                out.insert(out.end(), plain->begin(), plain->end());
        }
    }
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), total);
    return out;
}

// The random form uses a fixed seed, so each run gets the same bytes. The other form fills every
// seventh sector with a repeating count and leaves the rest zero, which compresses well.
std::vector<std::uint8_t> Pattern(std::size_t ABytes, bool ARandom)
{
    std::vector<std::uint8_t> b(ABytes, 0);
    std::mt19937 rng(11);
    for (std::size_t i = 0; i < ABytes; ++i)
        b[i] = ARandom ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>((i / 512) % 7 == 0 ? i : 0);
    return b;
}

}  // namespace

// Chunks hold 65536 bytes, or 128 sectors. 1000 sectors are 512000 bytes: seven full chunks take
// 458752 and the eighth holds the remaining 53248. The file starts with an 8-byte signature, the
// unpacked size at 8 and the chunk count at 16, followed from 24 by one 2-byte entry per chunk.
TEST(DiskImage, ThousandSectorsMakeEightChunks)
{
    const std::string dir = Scratch("dsk-format");
    for (const bool random : {false, true}) {
        SCOPED_TRACE(random ? "random" : "compressible");
        const std::string src = dir + "/src.raw", dsk = dir + "/out.dsk";
        WriteFileBytes(src, Pattern(1000 * 512, random));
        ASSERT_TRUE(DskImage::WriteImage(FileReader(src), 0, 1000, 1024, true, dsk, src, nullptr));
        const std::vector<std::uint8_t> f = ReadFileBytes(dsk);
        ASSERT_GE(f.size(), 24u + 16u);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "DSK FILE");
        EXPECT_EQ(BufferToInt64(f, true, 8, 8), 1000 * 512);
        EXPECT_EQ(BufferToInt64(f, true, 16, 8), 8);
        for (int i = 0; i < 8; ++i) {
            const std::int64_t entry = BufferToInt64(f, true, 24 + 2 * i, 2);
            // 0xFFFF marks a chunk stored as it is, which is what random bytes come to. A
            // compressed chunk's entry must be below the chunk's plain size, and that is smaller
            // for the last one.
            EXPECT_TRUE(random ? entry == 0xFFFF : entry < (i < 7 ? 65536 : 53248)) << i << ": " << entry;
        }
        // With nothing compressed the size is exact: 24 + 16 + 512000 = 512040 bytes.
        EXPECT_TRUE(!random || f.size() == 24u + 16u + 1000u * 512);
        EXPECT_EQ(Unpack(dsk), ReadFileBytes(src));
    }
}

TEST(DiskImage, RawAndCompressedOfEverySize)
{
    // The counts cover an empty image, a single sector, exactly one chunk, the 1024 passed to the
    // writer and one sector more, and nine chunks with a partial tenth. Odd counts get random
    // bytes and even ones compressible bytes.
    const std::string dir = Scratch("dsk-sizes");
    for (const std::int64_t sectors : {std::int64_t(0), std::int64_t(1), std::int64_t(128), std::int64_t(1024),
                                       std::int64_t(1025), std::int64_t(128 * 9 + 77)}) {
        SCOPED_TRACE(sectors);
        const std::string src = dir + "/src.raw";
        WriteFileBytes(src, Pattern(static_cast<std::size_t>(sectors) * 512, sectors % 2 == 1));
        std::vector<double> progress;
        auto record = [&progress](double p) {
            // Returning true lets the writer go on; false would stop it.
            progress.push_back(p);
            return true;
        };
        ASSERT_TRUE(DskImage::WriteImage(FileReader(src), 0, sectors, 1024, false, dir + "/raw.dsk", src, record));
        // Without compression the output is a plain copy, with no header or chunk table.
        EXPECT_EQ(ReadFileBytes(dir + "/raw.dsk"), ReadFileBytes(src));
        // An empty image may report no progress at all, and back() on an empty vector is
        // undefined.
        if (sectors > 0) {
            EXPECT_DOUBLE_EQ(progress.back(), 1.0);
        }
        ASSERT_TRUE(DskImage::WriteImage(FileReader(src), 0, sectors, 1024, true, dir + "/packed.dsk", src, nullptr));
        EXPECT_EQ(Unpack(dir + "/packed.dsk"), ReadFileBytes(src));
    }
}

TEST(DiskImage, WriterFailuresAreReported)
{
    const std::string dir = Scratch("dsk-fail");
    const std::string src = dir + "/src.raw";
    WriteFileBytes(src, Pattern(64 * 512, false));
    EXPECT_FALSE(DskImage::WriteImage(FileReader(src), 0, 64, 1024, true, dir + "/missing/x.dsk", src, nullptr));
    // Never over the image being read.
    const auto before = ReadFileBytes(src);
    EXPECT_FALSE(DskImage::WriteImage(FileReader(src), 0, 64, 1024, false, src, src, nullptr));
    EXPECT_EQ(ReadFileBytes(src), before);
    // Stopping part-way leaves no file, under its name or any other.
    int calls = 0;
    // The callback agrees to the first call and refuses the second. Steps of 16 out of 64 sectors
    // leave work to do at that point, so the stop comes in mid-write.
    const DskImage::TImageWriteResult stopped = DskImage::WriteImage(
        FileReader(src), 0, 64, 16, false, dir + "/part.dsk", src, [&calls](double) { return ++calls < 2; });
    EXPECT_EQ(stopped.Status, DskImage::TImageWriteResult::TStatus::isStopped);
    // The single entry is src.raw, so the two refused writes above left nothing behind either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST(DiskImage, HostileChunkTable)
{
    const std::string dir = Scratch("dsk-hostile");
    TDiskImage image;
    std::int64_t total = 0;
    // A count far beyond the file: the table is cut to what the file holds,
    // and no chunk starts inside it.
    std::vector<std::uint8_t> f = DskImage::EncodeHeader(1LL << 50);
    Int64ToBuffer(f, 16, 8, 1LL << 60);
    // After the 24-byte header come ten 0xFF bytes, which read as five entries for raw chunks. The
    // first chunk would start at 34, exactly the end of the file, so none is kept.
    f.resize(24 + 10, 0xFF);
    WriteFileBytes(dir + "/h.dsk", f);
    ASSERT_TRUE(DskImage::ReadChunkTable(dir + "/h.dsk", image, total));
    EXPECT_TRUE(image.Table.empty());
    EXPECT_EQ(total, 0);
    // Five raw chunks listed, the first 100 bytes of chunk 0 present: only
    // chunk 0 starts inside the file, and the size is what it can hold, not
    // the 2^50 bytes the header claims.
    Int64ToBuffer(f, 16, 8, 5);
    // The file is now 134 bytes long. Chunk 0 starts at 34 and is kept; chunk 1 would start at 34
    // + 65536, far past the end.
    f.resize(24 + 10 + 100, 0x11);
    WriteFileBytes(dir + "/h.dsk", f);
    ASSERT_TRUE(DskImage::ReadChunkTable(dir + "/h.dsk", image, total));
    ASSERT_EQ(image.Table.size(), 1u);
    EXPECT_EQ(image.Table[0], -(24 + 10));
    EXPECT_EQ(total, 65536);
    // The signature is right, but the file ends before the size and the chunk count, so reading
    // must fail.
    WriteFileBytes(dir + "/short.dsk", {'D', 'S', 'K', ' ', 'F', 'I', 'L', 'E'});
    EXPECT_FALSE(DskImage::ReadChunkTable(dir + "/short.dsk", image, total));
}

TEST(DiskImage, ImageFileNames)
{
    struct TCase {
        const char* In;
        const char* Out;
    };
    // Only an extension in the last part of the path is replaced, so the dot in "my.images" does
    // not count, nor does the leading dot of ".hidden". A name with several dots loses just the
    // last piece. "disk.dsk" maps to itself, which is how the target can become the file being
    // read, the case WriteImage refuses.
    for (const TCase c : {TCase{"/tmp/disk.img", "/tmp/disk.dsk"}, TCase{"/tmp/disk", "/tmp/disk.dsk"},
                          TCase{"/tmp/my.images/disk", "/tmp/my.images/disk.dsk"},
                          TCase{"/tmp/my.images/disk.raw", "/tmp/my.images/disk.dsk"},
                          TCase{"/tmp/.hidden", "/tmp/.hidden.dsk"}, TCase{"a.b.c", "a.b.dsk"},
                          TCase{"disk.dsk", "disk.dsk"}, TCase{"noext", "noext.dsk"}})
        EXPECT_EQ(DskImage::ImageFileName(c.In), c.Out) << c.In;
}
