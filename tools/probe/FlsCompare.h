// Our listing against the Sleuth Kit's "fls -r -p": the one comparer of
// the C++ tests (tests/fs/windows/FATTestSupport.h) and of the script
// cases, which reach it through "velmora-probe fls-compare". Header only,
// without the engine, so that both include it as it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FlsCompare {

struct TFlsEntry {
    std::string Path;
    bool Deleted = false;
    bool Folder = false;
    std::string Inode;
};

// One line of fls -r -p ("r/r * 12:\tdir/name"). False for a line that
// names nothing a listing of ours holds: fls's virtual entries ($MBR,
// $FAT1...), $OrphanFiles and the volume label, and lines of another form.
inline bool ParseFlsLine(const std::string& ALine, TFlsEntry& AEntry)
{
    const std::size_t tab = ALine.find('\t');
    if (tab == std::string::npos || tab < 4 || ALine.size() < 4)
        return false;
    AEntry = TFlsEntry();
    AEntry.Path = ALine.substr(tab + 1);
    if (!AEntry.Path.empty() && AEntry.Path.back() == '\r')
        AEntry.Path.pop_back();
    const std::string head = ALine.substr(0, tab);
    if (head[0] == 'v' || head[0] == 'V' || AEntry.Path.rfind("$OrphanFiles", 0) == 0 ||
        AEntry.Path.find("(Volume Label Entry)") != std::string::npos)
        return false;
    AEntry.Folder = head[2] == 'd';
    AEntry.Deleted = head.find(" * ") != std::string::npos;
    const std::size_t colon = head.rfind(':');
    const std::size_t space = colon == std::string::npos ? std::string::npos : head.rfind(' ', colon);
    if (colon != std::string::npos && space != std::string::npos)
        AEntry.Inode = head.substr(space + 1, colon - space - 1);
    return true;
}

inline std::vector<TFlsEntry> ParseFls(const std::string& AText)
{
    std::vector<TFlsEntry> result;
    std::size_t at = 0;
    while (at < AText.size()) {
        std::size_t end = AText.find('\n', at);
        if (end == std::string::npos)
            end = AText.size();
        TFlsEntry e;
        if (ParseFlsLine(AText.substr(at, end - at), e))
            result.push_back(e);
        at = end + 1;
    }
    return result;
}

// Splits UTF-8 into code points (bytes that do not decode stand alone).
inline std::vector<std::uint32_t> CodePoints(const std::string& s)
{
    std::vector<std::uint32_t> r;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
            cp = (cp << 6) | (s[i + k] & 0x3F);
        r.push_back(cp);
        i += n;
    }
    return r;
}

// Our path against fls's: ASCII letters without regard to case, fls's "^"
// (a short name's character beyond ASCII) for any such character, fls's
// "_" opening a name for our "?" of a deleted short name.
inline bool SamePath(const std::string& AOurs, const std::string& AFls)
{
    const std::vector<std::uint32_t> a = CodePoints(AOurs), b = CodePoints(AFls);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint32_t x = a[i], y = b[i];
        if (x < 128 && x >= 'A' && x <= 'Z')
            x += 32;
        if (y < 128 && y >= 'A' && y <= 'Z')
            y += 32;
        if (x == y)
            continue;
        const bool nameStart = i == 0 || a[i - 1] == '/';
        if (y == '^' && x >= 128)
            continue;
        if (y == '_' && x == '?' && nameStart)
            continue;
        return false;
    }
    return true;
}

// One entry of our listing, as far as the comparison goes.
struct TOurEntry {
    std::string Path;
    bool Folder = false;
    bool Deleted = false;
};

// For each of AOurs, the index in AFls of the entry it matches (the first
// one not taken yet, of the same kind and state and the same path by
// SamePath), or -1. Each fls entry matches one of ours at most.
inline std::vector<std::ptrdiff_t> Match(const std::vector<TOurEntry>& AOurs, const std::vector<TFlsEntry>& AFls)
{
    std::vector<std::ptrdiff_t> result(AOurs.size(), -1);
    std::vector<bool> used(AFls.size());
    for (std::size_t o = 0; o < AOurs.size(); ++o)
        for (std::size_t i = 0; i < AFls.size(); ++i)
            if (!used[i] && AFls[i].Deleted == AOurs[o].Deleted && AFls[i].Folder == AOurs[o].Folder &&
                SamePath(AOurs[o].Path, AFls[i].Path)) {
                used[i] = true;
                result[o] = static_cast<std::ptrdiff_t>(i);
                break;
            }
    return result;
}

}  // namespace FlsCompare
