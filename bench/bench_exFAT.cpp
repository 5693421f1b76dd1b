// The exFAT walk over a volume of 100 000 files (100 folders of 1 000 files,
// one 512-byte cluster each): files listed per second. The volume is made
// once by mkfs.exfat and filled by the writer below (exfat-fuse takes about
// 25 s per folder of 1 000); fsck.exfat -n finds it clean, and fls -r -p
// lists the same image, so ../shared/tools/peers.sh list IMAGE gives the
// peer's figure beside ours. The image stays in bench-scratch/ of the build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchWalk.h"
#include "core/e_uAnalyse.h"
#include "fs/windows/e_uExFAT.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
// Room for about 125000 clusters: each folder takes 1000 for its files and 250 for its entries.
// The rest holds the root, the tables and free space.
constexpr std::int64_t kImageBytes = 96ll << 20;

// Edits a formatted volume held wholly in memory. The offsets count 512-byte sectors and a cluster
// is taken to be one sector. The geometry fields and BitmapCluster must be set before anything is
// allocated.
struct TWriter {
    std::vector<std::uint8_t> Image;
    std::uint32_t FATOffset = 0, HeapOffset = 0, ClusterCount = 0, RootCluster = 0, BitmapCluster = 0;
    std::uint32_t NextFree = 0;

    // Little-endian read, from the highest byte down: the bytes 00 08 00 00 give 0x800.
    std::uint64_t Get(std::size_t AAt, int ASize) const
    {
        std::uint64_t v = 0;
        for (int i = ASize; i-- > 0;) v = (v << 8) | Image[AAt + i];
        return v;
    }
    // The counterpart of Get. It takes a bare pointer because entry sets are built outside Image.
    static void Put(std::uint8_t* e, std::size_t AAt, std::uint64_t v, int ASize)
    {
        for (int i = 0; i < ASize; ++i) e[AAt + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // The heap's first cluster has number 2, hence the subtraction. Neighbouring clusters are
    // adjacent in Image, so a contiguous run can be copied in one go from this pointer.
    std::uint8_t* Cluster(std::uint32_t c) { return &Image[(HeapOffset + (c - 2)) * 512ull]; }
    // Unlike the heap and the bitmap, the table is indexed by the cluster number itself, four
    // bytes each.
    void SetFAT(std::uint32_t c, std::uint32_t v) { Put(&Image[FATOffset * 512ull], c * 4ull, v, 4); }
    // Bit 0 stands for cluster 2. Cluster 13 gives 11, so bit 3 of byte 1.
    void MarkUsed(std::uint32_t c)
    {
        std::uint8_t* bitmap = Cluster(BitmapCluster);
        bitmap[(c - 2) / 8] |= static_cast<std::uint8_t>(1u << ((c - 2) % 8));
    }
    // n contiguous clusters, marked used (no chain: their sets say so).
    std::uint32_t Allocate(std::uint32_t n)
    {
        while (Cluster(BitmapCluster)[(NextFree - 2) / 8] & (1u << ((NextFree - 2) % 8))) ++NextFree;
        // Just the first cluster was tested; the others are taken as they come, so no cluster
        // beyond this point may be in use already.
        const std::uint32_t first = NextFree;
        for (std::uint32_t i = 0; i < n; ++i) MarkUsed(first + i);
        NextFree += n;
        return first;
    }
    // One entry set: File, Stream Extension, File Names, with its checksum
    // and name hash.
    static void AddSet(std::vector<std::uint8_t>& ADir, const std::string& AName, bool AFolder, std::uint32_t ACluster,
                       std::uint64_t ALength)
    {
        // A name entry holds 15 characters, rounded up: 15 need one entry, 16 need two.
        const std::size_t names = (AName.size() + 14) / 15;
        std::vector<std::uint8_t> set(32 * (2 + names), 0);
        std::uint8_t* f = set.data();
        f[0] = 0x85;
        // Counts the entries after this one: the stream extension and the names.
        f[1] = static_cast<std::uint8_t>(1 + names);
        Put(f, 4, AFolder ? 0x10 : 0x20, 2);
        // Packed time: years since 1980 from bit 25, month from 21, day from 16, hour from 11,
        // minute from 5.
        const std::uint32_t stamp = (44u << 25) | (1u << 21) | (2u << 16) | (15u << 11) | (30u << 5);
        Put(f, 8, stamp, 4), Put(f, 12, stamp, 4), Put(f, 16, stamp, 4);
        std::uint8_t* s = f + 32;
        s[0] = 0xC0;
        s[1] = 0x03;  // allocation possible, no chain in the table
        s[3] = static_cast<std::uint8_t>(AName.size());
        std::uint16_t hash = 0;
        for (const char ch : AName) {
            const std::uint16_t u = static_cast<std::uint16_t>(std::toupper(static_cast<unsigned char>(ch)));
            for (const std::uint8_t b : {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)})
                hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
        }
        Put(s, 4, hash, 2);
        // The valid length and the full length are equal because no part of the data is left
        // unwritten.
        Put(s, 8, ALength, 8), Put(s, 20, ACluster, 4), Put(s, 24, ALength, 8);
        for (std::size_t k = 0; k < names; ++k) {
            std::uint8_t* n = f + 64 + 32 * k;
            n[0] = 0xC1;
            for (std::size_t i = 0; i < 15 && 15 * k + i < AName.size(); ++i)
                Put(n, 2 + 2 * i, static_cast<unsigned char>(AName[15 * k + i]), 2);
        }
        // Must come after all other fields are filled in, since it covers the whole set. Bytes 2
        // and 3 are left out because they hold the sum itself.
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < set.size(); ++i)
            if (i != 2 && i != 3) sum = static_cast<std::uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
        Put(f, 2, sum, 2);
        ADir.insert(ADir.end(), set.begin(), set.end());
    }
};

std::string MakeImage()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/bench-scratch";
    const std::string img = dir + "/exfat-100k.img";
    // A kept image is returned as it is, so a change to the counts or the layout shows only after
    // it is deleted. An empty string means failure.
    if (std::filesystem::exists(img)) return img;
    std::filesystem::create_directories(dir);
    const std::string tmp = img + ".part";
    // A part file left by a broken run would carry its old contents into the new volume.
    std::filesystem::remove(tmp);
    const std::string cmd = "truncate -s " + std::to_string(kImageBytes) + " '" + tmp +
                            "' && PATH=$PATH:/usr/sbin mkfs.exfat -c 512 -L BENCH '" + tmp + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    TWriter w;
    {
        std::ifstream in(tmp, std::ios::binary);
        w.Image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    w.FATOffset = static_cast<std::uint32_t>(w.Get(80, 4));
    w.HeapOffset = static_cast<std::uint32_t>(w.Get(88, 4));
    w.ClusterCount = static_cast<std::uint32_t>(w.Get(92, 4));
    w.RootCluster = static_cast<std::uint32_t>(w.Get(96, 4));
    // Both values are powers of two: 9 means 512-byte sectors and 0 means one sector per cluster.
    // The writer's arithmetic holds for no other geometry.
    if (w.Get(108, 1) != 9 || w.Get(109, 1) != 0) return std::string();
    // The root's label, bitmap and up-case entries stay first.
    std::vector<std::uint8_t> root(w.Cluster(w.RootCluster), w.Cluster(w.RootCluster) + 512);
    std::size_t used = 0;
    while (used < root.size() && root[used] != 0) {
        // The temporary TWriter wraps a copy of the root's bytes just so that Get can read the
        // bitmap's first cluster from them.
        if (root[used] == 0x81) w.BitmapCluster = static_cast<std::uint32_t>(TWriter{root}.Get(used + 20, 4));
        used += 32;
    }
    // Cut at the end mark, so the folder sets follow the formatter's entries without a gap; a zero
    // type byte would end the listing early.
    root.resize(used);
    if (w.BitmapCluster < 2) return std::string();
    // Starts at the lowest cluster number; Allocate steps over those the formatter has taken.
    w.NextFree = 2;
    for (int f = 0; f < kFolders; ++f) {
        std::vector<std::uint8_t> entries;
        std::vector<std::uint32_t> clusters;
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const std::uint32_t c = w.Allocate(1);
            // The text's length becomes the file's size, without the terminator: folder 3, file 42
            // gives 17 bytes.
            std::snprintf(reinterpret_cast<char*>(w.Cluster(c)), 512, "folder %d file %d\n", f, i);
            TWriter::AddSet(entries, "file number " + std::to_string(i) + ".txt", false, c,
                            std::strlen(reinterpret_cast<char*>(w.Cluster(c))));
        }
        // Each file name here needs two name entries, so a set is 128 bytes and 1000 of them fill
        // exactly 250 clusters.
        const std::uint32_t n = static_cast<std::uint32_t>((entries.size() + 511) / 512);
        entries.resize(n * 512ull, 0);
        const std::uint32_t first = w.Allocate(n);
        std::memcpy(w.Cluster(first), entries.data(), entries.size());
        TWriter::AddSet(root, "Folder number " + std::to_string(f), true, first, n * 512ull);
    }
    // The root keeps its first cluster and goes on through a chain.
    const std::uint32_t n = static_cast<std::uint32_t>((root.size() + 511) / 512);
    root.resize(n * 512ull, 0);
    // No entry set describes the root, so nothing can mark it contiguous and its clusters must be
    // linked in the table. Each new cluster is entered under the one before it, and the last gets
    // the end mark.
    std::uint32_t previous = w.RootCluster;
    std::memcpy(w.Cluster(w.RootCluster), root.data(), 512);
    for (std::uint32_t k = 1; k < n; ++k) {
        const std::uint32_t c = w.Allocate(1);
        std::memcpy(w.Cluster(c), root.data() + 512ull * k, 512);
        w.SetFAT(previous, c);
        previous = c;
    }
    w.SetFAT(previous, 0xFFFFFFFF);
    WriteBenchImage(tmp, img, w.Image);
    return img;
}

// MakeImage runs as an argument, so the volume is ready before RunVolumeWalk begins.
void BM_ExFATWalk100kFiles(benchmark::State& state)
{
    RunVolumeWalk<TexFAT>(state, MakeImage(), TFileSystem::fsExFAT, "needs mkfs.exfat (exfatprogs)");
}
BENCHMARK(BM_ExFATWalk100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
