// The ext journal pass over a 128 MiB journal full of transactions (each a
// descriptor, 63 logged copies of inode-table blocks and a commit block,
// written into an mke2fs journal; made once per build folder), as MiB/s
// beside a plain read of the same journal blocks in the same run: with
// every inode of every copy parsed (pass_all_mib_s, the worst case: the
// resize inode's block map is read for each of its copies) and with one
// file waiting for a copy, as the analysis runs it (pass_mib_s).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "fs/unix/e_uExtX.h"

namespace {

// Builds a journal image once with a generated shell and Python script, then times three passes
// over it in each benchmark iteration: a plain sequential read, a scan that takes every inode, and
// a scan with a filter. MakeImage hands back the image path, or an empty string when the script
// fails, and the benchmark then skips. The drive record and the journal superblock are read before
// the loop, since the passes take the journal's size and place from them. Each pass has its own
// clock, and the counters turn the three sums into rates.
std::string MakeImage()
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/bench-scratch";
    const std::string img = dir + "/ext4-journal128.img";
    // The script renames the image to this name as its last step, so a run that broke off leaves
    // only the .part file, which the next run deletes first.
    if (std::filesystem::exists(img)) return img;
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/ext4-journal128.sh";
    {
        // The inner scope closes the stream, so the script is whole on disk before bash reads it.
        std::ofstream out(script);
        // The script stops at the first failing command. Journal blocks 0 and 32767 must lie 32767
        // apart because the Python part finds journal block n at first + n. Block 0 holds the
        // journal superblock, so transactions start at block 1 and take 65 blocks each: 504 of
        // them fill blocks 1 to 32760 and 7 blocks stay over.
        out << "set -e\nexport PATH=$PATH:/usr/sbin:/sbin\nimg='" << img << ".part'\nrm -f \"$img\"\n"
            << "mke2fs -q -F -t ext4 -b 4096 -J size=128 -E lazy_journal_init=0 -N 8192 \"$img\" 1G\n"
            << "first=$(debugfs -R 'bmap <8> 0' \"$img\" 2>/dev/null)\n"
            << "last=$(debugfs -R 'bmap <8> 32767' \"$img\" 2>/dev/null)\n"
            << "[ $((last - first)) = 32767 ]\n"
            << "table=$(dumpe2fs \"$img\" 2>/dev/null | awk '/Inode table at/ { split($4, a, \"-\"); print a[1]; exit }')\n"
            << "python3 - \"$img\" \"$first\" \"$table\" <<'PY'\n"
            << "import struct, sys\nimg, first, table = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
            << "bs, blocks = 4096, 32768\nf = open(img, 'r+b')\nf.seek(table * bs)\ncopy = f.read(bs)\n"
            << "a, seq = 1, 1\n"
            << "while a + 65 <= blocks:\n"
            << "    d = struct.pack('>III', 0xC03B3998, 1, seq)\n"
            << "    for t in range(63):\n"
            << "        flags = (2 if t else 0) | (8 if t == 62 else 0)\n"
            << "        d += struct.pack('>IHHI', table + t % 8, 0, flags, 0) + (b'' if t else b'\\0' * 16)\n"
            << "    f.seek((first + a) * bs); f.write(d.ljust(bs, b'\\0'))\n"
            << "    for t in range(63):\n"
            << "        f.seek((first + a + 1 + t) * bs); f.write(copy)\n"
            << "    f.seek((first + a + 64) * bs); f.write(struct.pack('>III', 0xC03B3998, 2, seq).ljust(bs, b'\\0'))\n"
            << "    a += 65; seq += 1\n"
            << "PY\n"
            << "mv \"$img\" '" << img << "'\n";
    }
    if (std::system(("bash '" + script + "' >/dev/null 2>&1").c_str()) != 0) return std::string();
    return img;
}

void BM_ExtXJournalPass128MiB(benchmark::State& state)
{
    const std::string img = MakeImage();
    if (img.empty()) {
        state.SkipWithError("needs mke2fs, debugfs, dumpe2fs and python3");
        return;
    }
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = img;
    d.DriveKind = TDriveStringKind::dskImage;
    d.FileSystem = TFileSystem::fsExt4;
    Analysing = true;
    // The order matters: the superblock is read through the drive record that GetDriveInfo fills,
    // and Journal.Size below is used only after both succeed.
    if (!TExtX::GetDriveInfo(&d, true) || !TExtX::ReadJournalSuperblock(&d)) {
        state.SkipWithError("the journal does not read");
        Analysing = false;
        return;
    }
    const std::int64_t bytes = d.ExtXInfo.Journal.Size;
    double pass = 0, passAll = 0, plain = 0;
    std::int64_t inodes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        TExtX::TByteDynArray chunk;
        for (std::int64_t at = 0; at < bytes; at += 1 << 20) TExtX::ReadJournalData(&d, chunk, 1 << 20, at);
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        // Reset in each iteration, so the counter reports the inodes of one pass and not the sum
        // of three.
        inodes = 0;
        TExtX::ScanJournal(&d, false, nullptr, [&inodes](const TExtX::TJournalInode&) { ++inodes; });
        passAll += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        // The filter accepts inode 12 alone and the callback does nothing, so the time is that of
        // the scan itself.
        TExtX::ScanJournal(
            &d, false, [](std::uint32_t AInode) { return AInode == 12; }, [](const TExtX::TJournalInode&) {});
        pass += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Analysing = false;
    const double n = static_cast<double>(state.iterations()), mib = static_cast<double>(bytes) / (1 << 20);
    state.counters["journal_mib"] = mib;
    state.counters["inodes_offered"] = static_cast<double>(inodes);
    // The sums cover all n iterations, hence mib * n: 128 MiB in 3 iterations taking 1.5 s
    // together gives 256 MiB/s. A zero sum reports 0 instead of dividing by it.
    state.counters["pass_mib_s"] = pass > 0 ? mib * n / pass : 0;
    state.counters["pass_all_mib_s"] = passAll > 0 ? mib * n / passAll : 0;
    state.counters["plain_read_mib_s"] = plain > 0 ? mib * n / plain : 0;
}
// The library's own time spans all three passes together; only the counters tell them apart.
BENCHMARK(BM_ExtXJournalPass128MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
