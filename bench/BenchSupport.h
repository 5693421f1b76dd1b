// Helpers shared by the benchmarks: scratch images that never outlive the
// run, scratch files made by a tool and held in memory, a warm page cache,
// and the plain read loop each benchmark is measured against.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uModels.h"

// A path for this run's scratch image NAME. The file is made in the
// temporary folder and unlinked at once; it stays reachable through
// /proc/self/fd while the program runs, so a benchmark that is killed
// leaves nothing behind (these images are gigabytes).
inline std::string BenchImagePath(const std::string& AName)
{
    const std::string made = (std::filesystem::temp_directory_path() /
                              ("velmora_bench_" + AName + "_" + std::to_string(::getpid()) + ".img"))
                                 .string();
    const int fd = ::open(made.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return made;
    ::unlink(made.c_str());
    return "/proc/self/fd/" + std::to_string(fd);  // the descriptor stays open until exit
}

// Files made by a tool into this run's own folder in the temporary folder
// (velmora_bench_NAME_PID), each also read into memory so that a benchmark
// can decode it without the disk. The folder goes when the set does; Ok is
// for the maker to set once every file is made.
struct TBenchFiles {
    std::filesystem::path Dir;
    std::vector<std::string> Paths;
    std::vector<std::vector<std::uint8_t>> Bytes;
    bool Ok = false;
    explicit TBenchFiles(const std::string& AName)
    {
        Dir = std::filesystem::temp_directory_path() / ("velmora_bench_" + AName + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(Dir);
    }
    ~TBenchFiles()
    {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    TBenchFiles(const TBenchFiles&) = delete;
    TBenchFiles& operator=(const TBenchFiles&) = delete;
    // The path of file AFileName in the folder.
    std::string PathOf(const std::string& AFileName) const { return (Dir / AFileName).string(); }
    // Runs the shell command AMake that makes the file at APath and takes the
    // file in; false when the command failed.
    bool Add(const std::string& APath, const std::string& AMake)
    {
        if (std::system(AMake.c_str()) != 0)
            return false;
        std::ifstream in(APath, std::ios::binary);
        Bytes.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        Paths.push_back(APath);
        return true;
    }
};

// Reads ABytes of the file at APath once, so that no contender pays for the
// page cache.
inline void WarmPageCache(const std::string& APath, std::int64_t ABytes)
{
    const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::int64_t at = 0; at < ABytes; at += static_cast<std::int64_t>(buf.size()))
        if (::pread(fd, buf.data(), buf.size(), at) <= 0)
            break;
    ::close(fd);
}

// One plain pread pass over ABytes of AFd in blocks of ABuf's size; returns
// the bytes read and folds one byte of each block into ASum so the reads
// are not optimised away.
inline std::uint64_t PlainReadPass(int AFd, std::vector<std::uint8_t>& ABuf, std::int64_t ABytes,
                                   std::uint64_t& ASum)
{
    std::uint64_t total = 0;
    for (std::int64_t at = 0; at < ABytes; at += static_cast<std::int64_t>(ABuf.size())) {
        const ssize_t got = ::pread(AFd, ABuf.data(), ABuf.size(), at);
        if (got <= 0)
            break;
        total += static_cast<std::uint64_t>(got);
        ASum += ABuf[0];
    }
    return total;
}

// The drive record of a whole-disk image of ABytes in 512-byte sectors, as
// the drive list holds a mounted image before any analysis.
inline TDriveInfo BenchDiskImage(const std::string& APath, std::int64_t ABytes)
{
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = APath;
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    d.SectorsCount = ABytes / 512;
    return d;
}

// Fresh engine models with ADisk in the drive list, set up for a full
// analysis of the one kind AType, as the analysis wizard leaves them; the
// disk's number.
inline std::int32_t PrepareFullAnalysis(const TDriveInfo& ADisk, TPartRecAnalyseType AType)
{
    CreateEngineModels();
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = {AType};
    Analysing = true;
    return Drives->Add(ADisk, true);
}
