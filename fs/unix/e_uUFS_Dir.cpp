// UFS directory data: live entries one per record, and in the slack after
// each live entry's own bytes the entries deleted after it, walked in
// minimal-size steps.
#include <algorithm>

#include "core/e_uFormat.h"
#include "e_uUFS.h"
#include "e_uUFS_Internal.h"

using namespace UFSLayout;

namespace {

constexpr std::int64_t kChunk = 4096;     // the scan's check interval
constexpr std::int64_t kDirBlock = 512;   // a record never crosses one

std::uint64_t At(const std::vector<std::uint8_t>& buf, std::int64_t APos, std::int64_t ASize, bool ALE)
{
    return UnixFS::Field(buf, APos, 0, ASize, ALE);
}

// The "." and ".." pair of a directory's first entries, or (elsewhere) an
// entry of a file or directory whose record is a whole one.
bool IsDirectoryChunkStart(const std::vector<std::uint8_t>& buf, std::int64_t APos, bool AFirst, bool ALE)
{
    if (!UnixFS::Holds(buf, APos, 24)) return false;
    const std::uint8_t* p = buf.data() + APos;
    if (AFirst)
        return At(buf, APos + 4, 2, ALE) == 12 && p[6] == 4 && p[7] == 1 && p[8] == '.' && p[9] == 0 && p[10] == 0 &&
               p[11] == 0 && p[18] == 4 && p[19] == 2 && p[20] == '.' && p[21] == '.' && p[22] == 0 && p[23] == 0;
    const std::uint64_t reclen = At(buf, APos + 4, 2, ALE);
    const TUFS::TFileType type = TUFS::DirTypeToFileType(p[6]);
    return p[7] > 0 && reclen % 4 == 0 && reclen >= static_cast<std::uint64_t>(TUFS::GetEntryMinimalSize(p[7])) &&
           reclen <= kDirBlock && (type == TUFS::TFileType::ftDirectory || type == TUFS::TFileType::ftRegularFile);
}

}  // namespace

std::int32_t TUFS::GetEntryMinimalSize(std::uint32_t ANameLength)
{
    // The header, the name and its terminating zero, rounded up to 4 bytes
    // (the BSD kernel's DIRSIZ): the next deleted entry begins there.
    return ANameLength == 0 ? 0 : static_cast<std::int32_t>(8 + ((ANameLength + 1 + 3) & ~3u));
}

bool TUFS::ParseDirectoryEntries(const std::vector<std::uint8_t>& buf, std::int64_t AStart, std::uint32_t& AConsumed,
                                 TDirectoryEntries& AEntries, bool AFromScan, bool AFirst, TByteOrder AByteOrder)
{
    AConsumed = 0;
    try {
        const bool le = AByteOrder == TByteOrder::boLittleEndian;
        const std::int64_t size = static_cast<std::int64_t>(buf.size());
        if (AStart < 0) return false;
        std::int64_t pos = AStart, recordEnd = AStart;
        for (;;) {
            if (AFromScan && (pos - AStart) % kChunk == 0 && !IsDirectoryChunkStart(buf, pos, AFirst && pos == AStart, le))
                return false;
            // Slack too short for an entry's header: on to the record's end
            // (a live record that ends a fragment often leaves 4 bytes).
            if (pos < recordEnd && pos + 8 > recordEnd) {
                pos = recordEnd;
                AConsumed = static_cast<std::uint32_t>(std::min<std::int64_t>(pos - AStart, UINT32_MAX));
                if (pos >= size) return true;
                continue;
            }
            if (pos + 8 > size) return false;
            const bool deleted = pos < recordEnd;
            std::int64_t nameLength = buf[static_cast<std::size_t>(pos + 7)];
            std::int64_t step = GetEntryMinimalSize(static_cast<std::uint32_t>(nameLength));
            if (deleted) {
                if (pos + step > size) step = 0;
            } else {
                const std::int64_t reclen = static_cast<std::int64_t>(At(buf, pos + 4, 2, le));
                // A record shorter than its own name, or one that crosses
                // its 512-byte block, is no record: the data ends here.
                if (reclen == 0 || reclen < step || reclen % 4 != 0 ||
                    (pos - AStart) / kDirBlock != (pos - AStart + reclen - 1) / kDirBlock)
                    return false;
                recordEnd = pos + reclen;
            }
            if (step > 0) {
                if (pos + step > size) return false;
                const std::uint32_t inode = static_cast<std::uint32_t>(At(buf, pos, 4, le));
                const TFileType type = DirTypeToFileType(buf[static_cast<std::size_t>(pos + 6)]);
                if (deleted && pos + 8 + nameLength > recordEnd) nameLength = std::max<std::int64_t>(recordEnd - pos - 8, 0);
                if (nameLength > 0) {
                    const auto first = buf.begin() + pos + 8;
                    auto last = first + nameLength;
                    if (deleted) {
                        const auto zero = std::find(first, last, std::uint8_t{0});
                        if (zero != last) {
                            last = zero;
                            step = std::max<std::int64_t>(GetEntryMinimalSize(static_cast<std::uint32_t>(zero - first)), 12);
                        }
                    }
                    const std::string name =
                        DecodeBytesToString(TTextEncoding::teUTF8, std::vector<std::uint8_t>(first, last), 0,
                                            static_cast<std::int32_t>(last - first));
                    if (name == "." && !(AFirst && pos == AStart)) return false;
                    // A live record whose inode is 0 is a chunk's first entry,
                    // deleted; slack keeps only what still names an inode, a
                    // known type and a name without a slash.
                    const bool keep = !name.empty() &&
                                      (!deleted || (inode != 0 && type != TFileType::ftUnknown &&
                                                    name.find('/') == std::string::npos));
                    if (keep) AEntries.push_back(TDirectoryEntry{inode, deleted || inode == 0, type, name});
                }
            }
            if (step == 0 || recordEnd < pos + step) pos = recordEnd;
            else pos += step;
            AConsumed = static_cast<std::uint32_t>(std::min<std::int64_t>(pos - AStart, UINT32_MAX));
            if (pos >= size) return true;
        }
    } catch (...) {
        return false;
    }
}

void TUFS::ReadDirectoryBlocks(const TDriveInfo* d, TWalk* AWalk, const TDataBlocks& ARuns, TDirectoryEntries& AEntries,
                               std::uint32_t& AConsumed, bool AFromScan)
{
    AConsumed = 0;
    AEntries.clear();
    try {
        if (!IsSystemFilled(d) || ARuns.empty()) return;
        if (AWalk && !AFromScan) MarkFragments(d, *AWalk, ARuns, true);
        if (AWalk && IsDirectoryAnalysed(*AWalk, true, ARuns.front().Start)) return;
        const std::int64_t fsize = d->UFSInfo.BlockSize;
        constexpr std::int64_t kReadFragments = 64;
        bool first = true;
        for (const TDataBlock& run : ARuns) {
            if (run.Count <= 0) continue;
            if (run.Start <= 0) {
                first = false;  // a hole: nothing to parse
                continue;
            }
            bool goOn = true;
            for (std::int64_t done = 0; done < run.Count && goOn;) {
                // A scan tries the first fragment alone: most are no directory.
                const std::int64_t n = std::min(AFromScan && first ? 1 : kReadFragments, run.Count - done);
                const std::vector<std::uint8_t> data = ReadFragments(d, run.Start + done, n);
                if (data.empty()) break;
                for (std::int64_t k = 0; k < n && goOn; ++k) {
                    const std::vector<std::uint8_t> piece(data.begin() + k * fsize, data.begin() + (k + 1) * fsize);
                    std::uint32_t consumed = 0;
                    goOn = ParseDirectoryEntries(piece, 0, consumed, AEntries, AFromScan, first, d->UFSInfo.ByteOrder);
                    AConsumed = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{AConsumed} + consumed, UINT32_MAX));
                    first = false;
                }
                done += n;
            }
        }
    } catch (...) {
    }
}
