/*
 * Collects facts about the machine by reading system text files and calling the C library, and
 * turns what cannot be found into an empty string, zero or false. Each value read from a text file
 * has a parser that takes the text itself and a thin routine that feeds it through ReadText.
 * IsServerOS works from the shared SystemInfo record, so the operating-system name must be stored
 * there before it is asked.
 */
#include "e_uSystemInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "linux/e_uLinuxStorage.h"

std::uint8_t WindowsVersion = 0;
TSystemInfo SystemInfo;

namespace {

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    // Both searches skip the same characters, and b proves that one other character exists, so the
    // second search cannot fail here.
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string ReadText(const char* APath)
{
    std::ifstream f(APath);
    std::ostringstream s;
    // A file that cannot be opened inserts nothing, so the result is an empty string, which the
    // parsers answer with their "not found" value.
    s << f.rdbuf();
    return s.str();
}

std::string Unquote(std::string v)
{
    v = Trim(v);
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

std::uint8_t GetWindowsVersion()
{
    return kCurrentWindowsVersion;
}

void DetectWindowsVersion()
{
    WindowsVersion = GetWindowsVersion();
}

std::string OSNameFromOsRelease(const std::string& AText)
{
    std::istringstream in(AText);
    std::string pretty, name, version;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, eq));
        // Splits at the first '=' only, so a value may contain further ones. When a key is
        // repeated, its last line wins.
        const std::string value = Unquote(line.substr(eq + 1));
        if (key == "PRETTY_NAME")
            pretty = value;
        else if (key == "NAME")
            name = value;
        else if (key == "VERSION")
            version = value;
    }
    if (!pretty.empty())
        return pretty;
    // Trim drops the joining space when either part is missing: NAME=Debian without VERSION gives
    // "Debian", and neither gives an empty string, which sends GetOSName to its next source.
    return Trim(name + " " + version);
}

std::string GetOSName()
{
    try {
        std::string name = OSNameFromOsRelease(ReadText("/etc/os-release"));
        if (name.empty())
            name = OSNameFromOsRelease(ReadText("/usr/lib/os-release"));
        if (name.empty()) {
            struct utsname u {};
            if (::uname(&u) == 0)
                name = Trim(std::string(u.sysname) + " " + u.release);
        }
        return name;
    } catch (...) {
        return {};
    }
}

bool IsServerOS()
{
    std::string s = SystemInfo.sOSName;
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 become where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s.find("server") != std::string::npos;
}

std::string GetLocalComputerName()
{
    char buf[256] = {};
    // The buffer starts zeroed and its last byte is withheld from the call, so the name is
    // terminated even if it was cut.
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    return Trim(buf);
}

std::string GetLocalUserName()
{
    try {
        struct passwd pw {};
        struct passwd* result = nullptr;
        char buf[4096];
        // getpwuid_r also returns 0 when the user has no entry, leaving result null. The strings
        // of pw point into buf, so the name is copied out before buf goes away.
        if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
            return Trim(result->pw_name);
        if (const char* u = std::getenv("USER"))
            return Trim(u);
        return {};
    } catch (...) {
        return {};
    }
}

std::string CPUNameFromCpuInfo(const std::string& AText)
{
    // x86 gives "model name"; other machines "Processor", "cpu model" or
    // "Model" (the board's name).
    std::istringstream in(AText);
    std::string fallback;
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, colon));
        const std::string value = Trim(line.substr(colon + 1));
        if (value.empty())
            continue;
        if (key == "model name")
            return value;
        // Only the first of these is kept, and a later "model name" still beats it. The comparison
        // is case-sensitive, so the numeric "model" line of x86 is not mistaken for "Model".
        if (fallback.empty() && (key == "Processor" || key == "cpu model" || key == "Model" || key == "cpu"))
            fallback = value;
    }
    return fallback;
}

std::string GetCPUName()
{
    try {
        return CPUNameFromCpuInfo(ReadText("/proc/cpuinfo"));
    } catch (...) {
        return {};
    }
}

std::uint64_t RamSizeFromMemInfo(const std::string& AText)
{
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("MemTotal:", 0) != 0)
            continue;
        // Skips the nine characters of "MemTotal:". The file counts in KiB: "MemTotal: 2048 kB"
        // gives 2048 * 1024 = 2097152 bytes.
        std::istringstream v(line.substr(9));
        std::uint64_t kib = 0;
        std::string unit;
        if (v >> kib)
            return kib * 1024;
    }
    return 0;
}

std::uint64_t GetTotalRAMSize()
{
    try {
        return RamSizeFromMemInfo(ReadText("/proc/meminfo"));
    } catch (...) {
        return 0;
    }
}

bool GetDiskModelSerial(const std::string& ADevicePath, std::string& AModel, std::string& ASerial)
{
    AModel.clear();
    ASerial.clear();
    try {
        for (const TBlockDevice& d : LinuxStorage().BlockDevices()) {
            if (d.Path != ADevicePath)
                continue;
            AModel = Trim(d.Model);
            ASerial = Trim(d.Serial);
            break;
        }
        // The text "null" in any case counts as no value, so it cannot make the routine report
        // success.
        auto nullToEmpty = [](std::string& s) {
            std::string u = s;
            std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return std::toupper(c); });
            if (u == "NULL")
                s.clear();
        };
        nullToEmpty(AModel);
        nullToEmpty(ASerial);
        return !AModel.empty() || !ASerial.empty();
    } catch (...) {
        return false;
    }
}

std::string SwapAtaString(const std::uint8_t* ABuffer, std::size_t ALength)
{
    std::string s;
    // Writing the bound as i + 1 keeps a length of 0 from wrapping and drops an odd last byte. The
    // bytes "DW C" become "WDC ", trimmed to "WDC".
    for (std::size_t i = 0; i + 1 < ALength; i += 2) {
        s += static_cast<char>(ABuffer[i + 1]);
        s += static_cast<char>(ABuffer[i]);
    }
    return Trim(s);
}
