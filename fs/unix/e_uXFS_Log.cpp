// The XFS log scan: directories logged in inode and buffer items, whose
// names the live tree may no longer hold. The scan reads the run of valid
// records from the log's start and ends at the first position without a
// record header.
#include <algorithm>
#include <cstring>

#include "core/e_uAnalyse.h"
#include "core/e_uHooks.h"
#include "e_uXFS.h"
#include "e_uXFS_Layout.h"

using namespace XFSLayout;

namespace {

constexpr std::uint32_t kRecordMagic = 0xFEEDBABE;
constexpr std::int64_t kBasicBlock = 512;
constexpr std::int64_t kCycleSpan = 32768;         // data bytes one header block keeps cycle words for
constexpr std::int64_t kMaxRecordBytes = 262144;   // the largest log buffer XFS writes (logbsize=256k)
constexpr std::uint16_t kInodeItem = 0x123B, kBufferItem = 0x123C;
constexpr std::uint32_t kLogCore = 0x1, kLogInline = 0x2, kLogExtents = 0x4, kLogBTreeRoot = 0x8;

// ABytes bytes of the log from byte APosition; empty when unreadable.
TBytes ReadLog(const TDriveInfo* d, std::int64_t ALogSector, std::int64_t APosition, std::int64_t ABytes)
{
    const std::int64_t bps = d->BytesPerSector;
    const std::int64_t skip = APosition % bps;
    TBytes b = ReadVolume(d, ALogSector + APosition / bps, skip + ABytes);
    if (static_cast<std::int64_t>(b.size()) < skip + ABytes) return {};
    b.erase(b.begin(), b.begin() + skip);
    return b;
}

}  // namespace

bool TXFS::ReadJournalRecord(const TDriveInfo* d, TBytes& ABuffer, bool& ALittleEndian, std::int64_t& APosition)
{
    ABuffer.clear();
    const TXFSInfo& x = d->XFSInfo;
    std::int64_t logSector = 0;
    if (!BlockNumberToSectorNumber(d, x.JournalBlock, logSector)) return false;
    const std::int64_t logBytes = UnixFS::Bytes(x.JournalSize, x.BlockSize);
    if (APosition < 0 || APosition + kBasicBlock > logBytes) return false;
    const TBytes head = ReadLog(d, logSector, APosition, kBasicBlock);
    if (head.size() < 324 || Get(head, 0, 4) != kRecordMagic) return false;
    const std::int64_t length = static_cast<std::int64_t>(Get(head, 12, 4));
    const std::uint64_t version = Get(head, 8, 4);
    ALittleEndian = Get(head, 300, 4) == 1;
    // Version 2 logs: the header takes one 512-byte block per 32 KiB of
    // the log buffer (h_size at 320), each extension keeping 64 cycle words.
    std::int64_t headerBlocks = 1;
    if (version & 2) {
        const std::int64_t hsize = static_cast<std::int64_t>(Get(head, 320, 4));
        if (hsize > kMaxRecordBytes) return false;
        headerBlocks = std::max<std::int64_t>((hsize + kCycleSpan - 1) / kCycleSpan, 1);
    }
    const std::int64_t headerBytes = headerBlocks * kBasicBlock;
    const std::int64_t dataBytes = (length + kBasicBlock - 1) / kBasicBlock * kBasicBlock;
    // A record longer than the largest buffer, or than the log, ends the scan.
    if (length <= 0 || length > kMaxRecordBytes || APosition + headerBytes + dataBytes > logBytes) return false;
    const TBytes header = headerBlocks > 1 ? ReadLog(d, logSector, APosition, headerBytes) : head;
    if (static_cast<std::int64_t>(header.size()) < headerBytes) return false;
    ABuffer = ReadLog(d, logSector, APosition + headerBytes, dataBytes);
    if (ABuffer.empty()) return false;
    // Each data block's first word was replaced by the cycle number; the
    // saved words put them back.
    for (std::int64_t i = 0; i * kBasicBlock < dataBytes; ++i) {
        const std::int64_t at = i < 64 ? 44 + 4 * i : (i / 64) * kBasicBlock + 4 + (i % 64) * 4;
        if (at + 4 > static_cast<std::int64_t>(header.size())) break;
        std::memcpy(ABuffer.data() + i * kBasicBlock, header.data() + at, 4);
    }
    ABuffer.resize(static_cast<std::size_t>(length));
    APosition += headerBytes + dataBytes;
    return true;
}

void TXFS::ParseJournalRecord(TWalk& w, const TBytes& buf, bool LE, TDirectoryEntries& ADirectories)
{
    const TDriveInfo* d = w.Drive;
    const std::int64_t size = static_cast<std::int64_t>(buf.size());
    // One operation: a 12-byte header (big-endian) and its region.
    struct TRegion {
        std::int64_t From = 0, Length = 0;
    };
    std::int64_t p = 0;
    const auto next = [&](TRegion& ARegion) {
        if (p + 12 > size || Get(buf, p + 10, 2) != 0) return false;
        const std::int64_t len = static_cast<std::int64_t>(Get(buf, p + 4, 4));
        if (len < 0 || p + 12 + len > size) return false;
        ARegion = {p + 12, len};
        p += 12 + len;
        return true;
    };
    const auto slice = [&](const TRegion& r) { return TBytes(buf.begin() + r.From, buf.begin() + r.From + r.Length); };
    TRegion op;
    while (next(op)) {
        if (op.Length < 4) continue;
        const std::uint64_t type = Get(buf, op.From, 2, LE);
        const std::int64_t regions = static_cast<std::int64_t>(Get(buf, op.From + 2, 2, LE));
        if (type == kInodeItem && regions >= 1 && regions <= 8) {
            const std::uint64_t fields = Get(buf, op.From + 4, 4, LE);
            const std::int64_t inode = static_cast<std::int64_t>(Get(buf, op.From + 16, 8, LE));
            TInodeCore core;
            bool isDirectory = false;
            TFileEntries entries;
            for (std::int64_t r = 1; r < regions; ++r) {
                TRegion region;
                if (!next(region)) return;
                const TBytes b = slice(region);
                if (r == 1 && (fields & kLogCore)) {
                    std::int32_t o = 0;
                    isDirectory = ParseInodeCore(b, o, LE, core, static_cast<std::int32_t>(b.size()) + 176) &&
                                  core.FileType == TFileType::ftDirectory;
                    continue;
                }
                if (!isDirectory || r != 2) continue;
                // The data fork, as the disk holds it (big-endian).
                if (fields & kLogInline) {
                    ParseShortFormDirectory(b, 0, region.Length, d->XFSInfo.FlagInodeTypeInDir, entries);
                } else if (fields & kLogExtents) {
                    TExtents extents;
                    ParseExtentList(b, 0, extents, std::min<std::int64_t>(core.DataExtentCount, region.Length / 16));
                    std::stable_sort(extents.begin(), extents.end(),
                                     [](const TExtent& a, const TExtent& c) { return a.Offset < c.Offset; });
                    ReadDirectoryExtents(w, extents, entries);
                } else if (fields & kLogBTreeRoot) {
                    // The root as memory holds it: a whole B-tree block header,
                    // keys and pointers for as many records as it has room for.
                    std::int64_t header = Get(b, 0, 4) == 0x424D4133 ? 72 : Get(b, 0, 4) == 0x424D4150 ? 24 : 0;
                    if (header == 0 || region.Length < header + 16) continue;
                    const std::int64_t max = (region.Length - header) / 16;
                    TBytes root(static_cast<std::size_t>(4 + 16 * max), 0);
                    std::copy(b.begin() + 4, b.begin() + 8, root.begin());
                    std::copy(b.begin() + header, b.begin() + header + 16 * max, root.begin() + 4);
                    TExtents extents;
                    ReadDataBTreeRoot(d, root, 0, static_cast<std::int64_t>(root.size()), false, extents, w.AnalysedBlocks);
                    std::stable_sort(extents.begin(), extents.end(),
                                     [](const TExtent& a, const TExtent& c) { return a.Offset < c.Offset; });
                    ReadDirectoryExtents(w, extents, entries);
                }
            }
            if (!entries.empty() && inode > 0) ADirectories.push_back(TDirectoryEntry{0, inode, std::move(entries)});
        } else if (type == kBufferItem && regions >= 1 && regions <= 64 && op.Length >= 20) {
            // The logged 128-byte chunks, put back at their places in the block.
            const std::int64_t blockBytes = static_cast<std::int64_t>(Get(buf, op.From + 6, 2, LE)) * kBasicBlock;
            const std::int64_t mapWords = std::min<std::int64_t>(static_cast<std::int64_t>(Get(buf, op.From + 16, 4, LE)),
                                                                 (op.Length - 20) / 4);
            std::vector<std::int64_t> runs;  // first chunk of each run of set bits
            for (std::int64_t bit = 0; bit < mapWords * 32; ++bit) {
                const bool set = (Get(buf, op.From + 20 + (bit / 32) * 4, 4, LE) >> (bit % 32)) & 1;
                const bool before = bit > 0 && ((Get(buf, op.From + 20 + ((bit - 1) / 32) * 4, 4, LE) >> ((bit - 1) % 32)) & 1);
                if (set && !before) runs.push_back(bit);
            }
            TBytes block(static_cast<std::size_t>(std::clamp<std::int64_t>(blockBytes, 0, 65536)), 0);
            for (std::int64_t r = 1; r < regions; ++r) {
                TRegion region;
                if (!next(region)) return;
                const std::size_t k = static_cast<std::size_t>(r - 1);
                if (k >= runs.size()) continue;
                const std::int64_t at = runs[k] * 128;
                const std::int64_t n = std::min<std::int64_t>(region.Length, static_cast<std::int64_t>(block.size()) - at);
                if (n > 0) std::copy(buf.begin() + region.From, buf.begin() + region.From + n, block.begin() + at);
            }
            std::int32_t header = 0;
            const int kind = GetDirectoryBlockKind(block, 0, header);
            if (kind == 0) continue;
            TFileEntries entries;
            std::int64_t dot = 0;
            ParseDirectoryBlock(d, block, entries, dot);
            // A v5 block names its directory (its owner); a v4 one by ".".
            const std::int64_t owner = header == 64 ? static_cast<std::int64_t>(Get(block, 40, 8)) : dot;
            if (!entries.empty() && owner > 0) ADirectories.push_back(TDirectoryEntry{0, owner, std::move(entries)});
        }
    }
}

void TXFS::ScanJournal(TWalk& w, bool AShowProgress, const TSink& ASink)
{
    const TDriveInfo* d = w.Drive;
    if (!d || d->XFSInfo.JournalBlock <= 0 || d->XFSInfo.JournalSize == 0) return;
    const std::int64_t logBytes = UnixFS::Bytes(d->XFSInfo.JournalSize, d->XFSInfo.BlockSize);
    std::int64_t position = 0;
    TBytes record;
    while (position < logBytes) {
        bool little = false;
        if (!ReadJournalRecord(d, record, little, position)) break;
        TDirectoryEntries directories;
        ParseJournalRecord(w, record, little, directories);
        for (const TDirectoryEntry& dir : directories)
            for (const TFileEntry& e : dir.FileEntries) {
                if (ASink.Stop && ASink.Stop()) return;
                AnalyseFileEntry(w, e, dir.Inode, true, false, false, ASink);
            }
        if (AShowProgress) ReportAnalyseProgress(0.6 + 0.4 * static_cast<double>(position) / static_cast<double>(logBytes));
        ProcessMessages();
        if (ASink.Stop && ASink.Stop()) return;
    }
}
