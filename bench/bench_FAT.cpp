// The FAT walk over a FAT32 volume of 100 000 files (100 folders of 1 000
// files with long names, one 512-byte cluster each): files listed per
// second. The volume is made once by mkfs.fat and filled by the writer
// below (mtools takes minutes per 10 000 names in one folder); fls -r -p
// lists the same image, so ../shared/tools/peers.sh list IMAGE gives the
// peer's figure beside ours. The image stays in bench-scratch/ of the build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchFATImage.h"
#include "bench/BenchWalk.h"
#include "core/e_uAnalyse.h"
#include "fs/windows/e_uFAT.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr std::uint32_t kSectors = 140000;  // 512-byte sectors and clusters

struct TWriter {
    std::vector<std::uint8_t> Image;
    std::uint32_t Reserved = 0, FATSize = 0, FATCount = 0, DataFirst = 0, NextFree = 3;

    std::uint8_t* Cluster(std::uint32_t c) { return &Image[(DataFirst + (c - 2)) * 512ull]; }
    void SetFAT(std::uint32_t c, std::uint32_t v)
    {
        for (std::uint32_t t = 0; t < FATCount; ++t)
            std::memcpy(&Image[(Reserved + t * FATSize) * 512ull + c * 4ull], &v, 4);
    }
    // A chain of n clusters, the last one ending it.
    std::uint32_t Allocate(std::uint32_t n)
    {
        const std::uint32_t first = NextFree;
        for (std::uint32_t i = 0; i < n; ++i) SetFAT(first + i, i + 1 == n ? 0x0FFFFFFF : first + i + 1);
        NextFree += n;
        return first;
    }
    static void Put16(std::uint8_t* e, std::size_t at, std::uint32_t v)
    {
        e[at] = static_cast<std::uint8_t>(v);
        e[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    // Appends the long-name pieces and the short entry of one name.
    static void AddEntry(std::vector<std::uint8_t>& ADir, const std::string& ALong, const char* AShort11,
                         std::uint8_t AAttr, std::uint32_t ACluster, std::uint32_t ASize)
    {
        const std::uint8_t sum = TFAT::ShortNameCheckSum(reinterpret_cast<const std::uint8_t*>(AShort11));
        std::vector<std::uint16_t> units(ALong.begin(), ALong.end());
        units.push_back(0);
        while (units.size() % 13) units.push_back(0xFFFF);
        const std::size_t pieces = units.size() / 13;
        static const std::size_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t p = pieces; p-- > 0;) {
            std::uint8_t e[32] = {};
            e[0] = static_cast<std::uint8_t>((p + 1) | (p + 1 == pieces ? 0x40 : 0));
            e[11] = 0x0F;
            e[13] = sum;
            for (int k = 0; k < 13; ++k) Put16(e, kAt[k], units[p * 13 + k]);
            ADir.insert(ADir.end(), e, e + 32);
        }
        std::uint8_t e[32] = {};
        std::memcpy(e, AShort11, 11);
        e[11] = AAttr;
        Put16(e, 24, (44 << 9) | (1 << 5) | 2);  // 2024-01-02
        Put16(e, 20, ACluster >> 16);
        Put16(e, 26, ACluster & 0xFFFF);
        std::memcpy(e + 28, &ASize, 4);
        ADir.insert(ADir.end(), e, e + 32);
    }
    // Writes a folder's entries into a chain of its own; its first cluster.
    std::uint32_t WriteFolder(const std::vector<std::uint8_t>& AEntries, std::uint32_t AFirst = 0)
    {
        const std::uint32_t n = static_cast<std::uint32_t>((AEntries.size() + 511) / 512) + 1;
        const std::uint32_t first = AFirst ? AFirst : Allocate(n);
        if (AFirst) {  // the root keeps its cluster 2 and continues after it
            const std::uint32_t rest = Allocate(n - 1);
            SetFAT(AFirst, rest);
            for (std::uint32_t i = 0; i < n; ++i) std::memset(Cluster(i == 0 ? AFirst : rest + i - 1), 0, 512);
            std::memcpy(Cluster(AFirst), AEntries.data(), std::min<std::size_t>(512, AEntries.size()));
            if (AEntries.size() > 512) std::memcpy(Cluster(rest), AEntries.data() + 512, AEntries.size() - 512);
            return first;
        }
        std::memcpy(Cluster(first), AEntries.data(), AEntries.size());
        return first;
    }
};

}  // namespace

std::string MakeFAT32Bench100kImage()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/bench-scratch";
    const std::string img = dir + "/fat32-100k.img";
    if (std::filesystem::exists(img)) return img;
    std::filesystem::create_directories(dir);
    const std::string tmp = img + ".part";
    std::filesystem::remove(tmp);
    const std::string cmd = "PATH=$PATH:/usr/sbin mkfs.fat -C -F 32 -S 512 -s 1 -n BENCH '" + tmp + "' " +
                            std::to_string(kSectors / 2) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    TWriter w;
    {
        std::ifstream in(tmp, std::ios::binary);
        w.Image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    w.Reserved = w.Image[14] | (w.Image[15] << 8);
    w.FATCount = w.Image[16];
    std::memcpy(&w.FATSize, &w.Image[36], 4);
    w.DataFirst = w.Reserved + w.FATCount * w.FATSize;
    std::vector<std::uint8_t> root;
    char shortName[12];
    for (int f = 0; f < kFolders; ++f) {
        std::vector<std::uint8_t> entries;
        std::uint8_t dot[32] = {}, dotdot[32] = {};
        std::memset(dot, ' ', 11);
        std::memset(dotdot, ' ', 11);
        dot[0] = dotdot[0] = dotdot[1] = '.';
        dot[11] = dotdot[11] = 0x10;
        entries.insert(entries.end(), dot, dot + 32);
        entries.insert(entries.end(), dotdot, dotdot + 32);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            const std::uint32_t c = w.Allocate(1);
            std::snprintf(reinterpret_cast<char*>(w.Cluster(c)), 512, "folder %d file %d\n", f, i);
            std::snprintf(shortName, sizeof shortName, "F%07dTXT", i);
            w.AddEntry(entries, "file number " + std::to_string(i) + ".txt", shortName, 0x20, c,
                       static_cast<std::uint32_t>(std::strlen(reinterpret_cast<char*>(w.Cluster(c)))));
        }
        const std::uint32_t first = w.WriteFolder(entries);
        TWriter::Put16(w.Cluster(first), 26, first & 0xFFFF);  // "." names the folder itself
        TWriter::Put16(w.Cluster(first), 20, first >> 16);
        std::snprintf(shortName, sizeof shortName, "D%07d   ", f);
        w.AddEntry(root, "Folder number " + std::to_string(f), shortName, 0x10, first, 0);
    }
    w.WriteFolder(root, 2);
    WriteBenchImage(tmp, img, w.Image);
    return img;
}

namespace {

void BM_FATWalk100kFiles(benchmark::State& state)
{
    RunVolumeWalk<TFAT>(state, MakeFAT32Bench100kImage(), TFileSystem::fsFAT32, "needs mkfs.fat (dosfstools)");
}
BENCHMARK(BM_FATWalk100kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
