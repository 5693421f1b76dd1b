// Sector reading: ReadSectors over a 1 GiB sparse image in scan-sized blocks
// beside a plain pread loop over the same file, and the LZNT1 codec on one
// 64 KiB chunk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/e_uDiskImage.h"
#include "core/e_uLZNT1.h"
#include "core/e_uSectors.h"

namespace {

// A whole number of read blocks: 1 GiB / (128 * 512 bytes) = 16384. The benchmarks compare a
// pass's byte total with this figure, so a size with a remainder would make the block loop fall
// short.
constexpr std::int64_t kImageBytes = 1LL << 30;
constexpr std::int64_t kBlockSectors = 128;
constexpr std::int32_t kSectorBytes = 512;

// A sparse 1 GiB image with a little data, made once per run.
const std::string& ImagePath()
{
    // The initialiser runs on the first call only, so the benchmarks that ask for this path share
    // one file. They ask before their loops start, which keeps its making out of the timings.
    static const std::string path = [] {
        const std::string p = BenchImagePath("sectors");
        const int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Setting the length first leaves holes that read as zeros. The loop then fills 1 MiB
            // at each 64 MiB step, 16 stretches in all, and is passed over when the length could
            // not be set.
            const bool sized = ::ftruncate(fd, kImageBytes) == 0;
            std::vector<std::uint8_t> data(1 << 20, 0x5A);
            for (std::int64_t at = 0; sized && at < kImageBytes; at += 64LL << 20)
                if (::pwrite(fd, data.data(), data.size(), at) < 0)
                    break;
            ::close(fd);
        }
        WarmPageCache(p, kImageBytes);
        return p;
    }();
    return path;
}

// Positions are passed in sectors while the results add up in bytes: block 3 starts at sector 384,
// which is byte 196608.
void BM_ReadSectors(benchmark::State& State)
{
    TDriveInfo drive;
    drive.Drive = ImagePath();
    drive.DriveKind = TDriveStringKind::dskImage;
    drive.BytesPerSector = kSectorBytes;
    std::vector<std::uint8_t> buf(kBlockSectors * kSectorBytes);
    const std::int64_t blocks = kImageBytes / (kBlockSectors * kSectorBytes);
    for (auto _ : State) {
        std::uint64_t total = 0;
        for (std::int64_t b = 0; b < blocks; ++b)
            total += ReadSectors(&drive, b * kBlockSectors, kBlockSectors, buf.data(), kSectorBytes);
        benchmark::DoNotOptimize(total);
        if (total != static_cast<std::uint64_t>(kImageBytes))
            State.SkipWithError("short read");
    }
    State.SetBytesProcessed(State.iterations() * kImageBytes);
    CloseSectorHandles();
}
BENCHMARK(BM_ReadSectors)->Unit(benchmark::kMillisecond);

// Uses the same 64 KiB buffer size as BM_ReadSectors, so the two differ in the reading path and
// not in the request size.
void BM_PlainPread(benchmark::State& State)
{
    const int fd = ::open(ImagePath().c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::uint8_t> buf(kBlockSectors * kSectorBytes);
    for (auto _ : State) {
        std::uint64_t sum = 0;
        const std::uint64_t total = PlainReadPass(fd, buf, kImageBytes, sum);
        benchmark::DoNotOptimize(sum);
        if (total != static_cast<std::uint64_t>(kImageBytes))
            State.SkipWithError("short read");
    }
    State.SetBytesProcessed(State.iterations() * kImageBytes);
    ::close(fd);
}
BENCHMARK(BM_PlainPread)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> TextChunk();

// A compressed image of 64 MiB of text-like data, read in scan-sized blocks
// (each block unpacks one chunk).
void BM_ReadSectorsCompressed(benchmark::State& State)
{
    // 131072 sectors, read as 1024 blocks of 128 in each pass.
    constexpr std::int64_t kSectors = (64LL << 20) / kSectorBytes;
    // The process id keeps two runs at the same time from writing to one file.
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("velmora_bench_dsk_" + std::to_string(::getpid())))
                                 .string();
    const auto chunk = TextChunk();
    // Ignores the start sector: a request is filled with copies of the chunk from its first byte,
    // and the last copy is cut to what remains. The chunk is held by reference, so it must outlive
    // the write below.
    TSectorReader source = [&chunk](std::int64_t, std::int64_t ACount, void* ABuf, std::int32_t ABps) {
        const std::size_t bytes = static_cast<std::size_t>(ACount * ABps);
        for (std::size_t at = 0; at < bytes; at += chunk.size())
            std::memcpy(static_cast<std::uint8_t*>(ABuf) + at, chunk.data(), std::min(chunk.size(), bytes - at));
        return static_cast<std::uint32_t>(bytes);
    };
    TDriveInfo drive;
    drive.Drive = base + ".dsk";
    std::int64_t total = 0;
    // The order matters: the chunk table can be read only once the image is written, and it fills
    // the drive's DiskImage before the first ReadSectors call.
    if (!DskImage::WriteImage(source, 0, kSectors, kBlockSectors, true, drive.Drive, base + ".src", nullptr) ||
        !DskImage::ReadChunkTable(drive.Drive, drive.DiskImage, total)) {
        State.SkipWithError("cannot write the image");
        return;
    }
    std::vector<std::uint8_t> buf(kBlockSectors * kSectorBytes);
    for (auto _ : State) {
        std::uint64_t read = 0;
        for (std::int64_t s = 0; s < kSectors; s += kBlockSectors)
            read += ReadSectors(&drive, s, kBlockSectors, buf.data(), kSectorBytes);
        benchmark::DoNotOptimize(read);
    }
    State.SetBytesProcessed(State.iterations() * kSectors * kSectorBytes);
    // The handles are closed before the image file they may refer to is removed.
    CloseSectorHandles();
    std::filesystem::remove(drive.Drive);
}
BENCHMARK(BM_ReadSectorsCompressed)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> TextChunk()
{
    const std::string words = "sector cluster folder deleted record the of image volume table ";
    std::vector<std::uint8_t> b;
    // Repetitive but not constant text. The word list has 63 characters, so i = 1 starts at offset
    // 7 (cluster) and i = 9 is back at 0. The low byte of i ends each piece, so neighbouring
    // pieces differ.
    for (std::uint32_t i = 0; b.size() < LZNT1ChunkBytes; ++i) {
        const std::size_t from = (i * 7) % words.size();
        b.insert(b.end(), words.begin() + from, words.end());
        b.push_back(static_cast<std::uint8_t>(i));
    }
    // The last piece may run past the chunk size; the excess is cut so the input is exactly one
    // chunk.
    b.resize(LZNT1ChunkBytes);
    return b;
}

void BM_CompressChunk(benchmark::State& State)
{
    const auto input = TextChunk();
    for (auto _ : State)
        benchmark::DoNotOptimize(CompressChunk(input));
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_CompressChunk);

void BM_DecompressChunk(benchmark::State& State)
{
    // Packed once, outside the loop, so only unpacking is timed. The dereference needs
    // CompressChunk to have given a result for this text.
    const auto packed = *CompressChunk(TextChunk());
    for (auto _ : State)
        benchmark::DoNotOptimize(DecompressChunk(packed));
    // Counts unpacked bytes, as BM_CompressChunk does, so the two rates can be compared directly.
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(LZNT1ChunkBytes));
}
BENCHMARK(BM_DecompressChunk);

} // namespace
