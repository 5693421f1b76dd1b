// Helpers for tests that build disks and images with the real tools
// (sfdisk, sgdisk, qemu-img) in a scratch folder and read them back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace DiskToolsTest {

inline bool HaveTool(const std::string& ATool)
{
    return std::system(("command -v " + ATool + " >/dev/null 2>&1 || test -x /usr/sbin/" + ATool).c_str()) == 0;
}

inline std::string Tool(const std::string& ATool)
{
    if (std::system(("command -v " + ATool + " >/dev/null 2>&1").c_str()) == 0)
        return ATool;
    return "/usr/sbin/" + ATool;
}

// Runs a shell command; true when it exits with 0.
inline bool Shell(const std::string& ACommand)
{
    return std::system(ACommand.c_str()) == 0;
}

inline std::string Capture(const std::string& ACommand)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(ACommand.c_str(), "r"), pclose);
    if (!p)
        return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;)
        out.append(buf, n);
    return out;
}

// A fresh scratch folder for one test.
inline std::string Scratch(const std::string& AName)
{
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/test-scratch/core/" + AName;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir;
}

inline std::string Q(const std::string& s)
{
    return "'" + s + "'";
}

// Reads sectors of a file with pread, as ReadSectors does for an image.
inline auto FileReader(const std::string& APath)
{
    auto fd = std::make_shared<int>(::open(APath.c_str(), O_RDONLY | O_CLOEXEC));
    return [fd](std::int64_t AStart, std::int64_t ACount, void* ABuf, std::int32_t ABps) -> std::uint32_t {
        if (*fd < 0 || AStart < 0 || ACount <= 0)
            return 0;
        const ssize_t n = ::pread(*fd, ABuf, static_cast<std::size_t>(ACount * ABps), AStart * ABps);
        return n > 0 ? static_cast<std::uint32_t>(n) : 0;
    };
}

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& APath)
{
    std::ifstream f(APath, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& APath, const std::vector<std::uint8_t>& ABytes)
{
    std::ofstream f(APath, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

// Overwrites bytes at an offset of a file in place.
inline void PatchFile(const std::string& APath, std::int64_t AOffset, const std::vector<std::uint8_t>& ABytes)
{
    std::fstream f(APath, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(AOffset);
    f.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

inline std::int64_t FileSize(const std::string& APath)
{
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 ? st.st_size : -1;
}

// The shared fixtures; VELMORA_FIXTURES_DIR in the environment points a
// worktree build at them.
inline std::string Fixtures()
{
    if (const char* env = std::getenv("VELMORA_FIXTURES_DIR"))
        return env;
    return VELMORA_FIXTURES_DIR;
}

}  // namespace DiskToolsTest
