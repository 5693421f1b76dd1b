// Listing a large archive for the archive preview: a zip of 100 000 entries
// (1 000 folders with their folder entries, 99 000 small files, written by
// Python's zipfile) read from memory, its entries built and linked to their
// folders and the top level sorted, beside `unzip -Z1` listing the same file
// in the same run. The preview should stay within twice unzip's time. The
// program loads the local time zone once (KeepLocalTimeZoneLoaded); so does
// this run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/e_uLocalTime.h"
#include "preview/uPreviewArchive.h"
#include "preview/uPreviewByteSource.h"

namespace {

constexpr int FolderCount = 1000;
constexpr int FilesPerFolder = 99;
constexpr int EntryCount = FolderCount * (FilesPerFolder + 1);

struct TBigZip {
    std::filesystem::path Dir, Path;
    std::vector<std::uint8_t> Bytes;
    bool Ok = false;
    TBigZip()
    {
        KeepLocalTimeZoneLoaded();
        Dir = std::filesystem::temp_directory_path() / ("velmora_bench_zip_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
        Path = Dir / "big.zip";
        std::ofstream(Dir / "make.py") << "import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                          "    for d in range(" << FolderCount << "):\n"
                                          "        z.writestr('folder %04d/' % d, b'')\n"
                                          "        for f in range(" << FilesPerFolder << "):\n"
                                          "            z.writestr('folder %04d/file %02d.txt' % (d, f), b'%d' % f)\n";
        if (std::system(("/usr/bin/python3 '" + (Dir / "make.py").string() + "' '" + Path.string() + "'").c_str()) != 0)
            return;
        std::ifstream in(Path, std::ios::binary);
        Bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        Ok = !Bytes.empty();
    }
    ~TBigZip()
    {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
};

TBigZip& BigZip()
{
    static TBigZip zip;
    return zip;
}

void BM_ArchivePreviewList(benchmark::State& AState)
{
    TBigZip& zip = BigZip();
    if (!zip.Ok) {
        AState.SkipWithError("Python could not write the zip");
        return;
    }
    std::size_t listed = 0;
    for (auto _ : AState) {
        auto source = TPreviewByteSource::ForBytes(zip.Bytes);
        const PreviewArchive::TArchiveContent content = PreviewArchive::ListPreviewArchive(*source, "big.zip", {});
        const PreviewArchive::TFilesInfo files = PreviewArchive::BuildArchiveFiles(content.Listing, nullptr);
        const std::vector<int> top = PreviewArchive::ShownItemsOf(files, -1);
        benchmark::DoNotOptimize(PreviewArchive::ArchiveInfoOf(files, top));
        listed += files.size();
        if (files.size() != static_cast<std::size_t>(EntryCount) || top.size() != static_cast<std::size_t>(FolderCount))
            AState.SkipWithError("the listing lost entries or folders");
    }
    AState.counters["entries/s"] = benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArchivePreviewList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UnzipZ1List(benchmark::State& AState)
{
    TBigZip& zip = BigZip();
    if (!zip.Ok) {
        AState.SkipWithError("Python could not write the zip");
        return;
    }
    std::size_t listed = 0;
    const std::string cmd = "unzip -Z1 '" + zip.Path.string() + "' > /dev/null";
    for (auto _ : AState)
        if (std::system(cmd.c_str()) == 0)
            listed += EntryCount;
    AState.counters["entries/s"] = benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UnzipZ1List)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
