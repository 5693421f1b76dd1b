// ext directories: the entry parser (live entries and the deleted ones left
// in record-length slack), the folder walk from the root, the scan of the
// blocks no reached file uses for directory blocks of deleted folders, the
// analysis that runs them, and the listing for other callers.
#include <algorithm>
#include <unordered_set>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uExtX.h"
#include "e_uUnixFS_Support.h"

namespace {

constexpr std::uint32_t kRootInode = 2;
// Share of the analysis: the walk, the scan, then the journal pass.
constexpr double kWalkShare = 0.07, kScanShare = 0.9;
// A candidate run of the scan: at most this many blocks.
constexpr std::int64_t kScanRunBlocks = 128;
// The scan reads the unmarked blocks this many at a time.
constexpr std::int64_t kScanBatchBlocks = 256;
// The misses (runs without a directory in a row) all groups share.
constexpr std::int64_t kScanMisses = 262144;

std::uint64_t At(const std::uint8_t* p, std::size_t ALength, std::int64_t AOffset, std::int64_t ASize)
{
    if (AOffset < 0 || AOffset + ASize > static_cast<std::int64_t>(ALength)) return 0;
    std::uint64_t v = 0;
    for (std::int64_t i = ASize - 1; i >= 0; --i) v = (v << 8) | p[AOffset + i];
    return v;
}

TExtX::TFileType EntryType(std::uint8_t AType)
{
    using T = TExtX::TFileType;
    switch (AType) {
    case 1: return T::ftRegularFile;
    case 2: return T::ftDirectory;
    case 3: return T::ftCharacterDevice;
    case 4: return T::ftBlockDevice;
    case 5: return T::ftFIFO;
    case 6: return T::ftSocket;
    case 7: return T::ftSymbolicLink;
    default: return T::ftUnknown;
    }
}

// A name's bytes as they stand (ext names are byte strings, usually
// UTF-8): every byte sequence that is not UTF-8 becomes U+FFFD, nothing is
// trimmed ("a" and "a " are two files).
std::string NameOf(const std::uint8_t* p, std::size_t n)
{
    std::string r;
    r.reserve(n);
    for (std::size_t i = 0; i < n;) {
        const std::uint8_t c = p[i];
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len != 0 && i + len <= n && !(len == 2 && c < 0xC2) && !(len == 4 && c > 0xF4);
        for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) {
            const std::uint32_t cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6);
            ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok && len == 4) {
            const std::uint32_t cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12);
            ok = cp >= 0x10000 && cp <= 0x10FFFF;
        }
        if (!ok) {
            r += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        r.append(reinterpret_cast<const char*>(p + i), len);
        i += len;
    }
    return r;
}

std::int64_t ParentOf(std::uint32_t AInode) { return AInode == kRootInode ? FileMarkers::Root : AInode; }

// What a walk or scan keeps while it runs (never in the analyser).
struct TWalk {
    TDriveInfo* Drive;
    const TExtX::TWalkOptions& Options;
    const TExtX::TEntrySink& Sink;
    TExtX::TInodeCache Cache;
    std::int64_t TotalFolders = 0, AnalyzedFolders = 0;
    std::uint32_t Steps = 0;
    bool Ended = false;

    TWalk(TDriveInfo* d, const TExtX::TWalkOptions& AOptions, const TExtX::TEntrySink& ASink)
        : Drive(d), Options(AOptions), Sink(ASink), Cache(d)
    {
    }

    void Breathe()
    {
        if ((++Steps & 63) == 0) ProcessMessages();
        if (!Analysing) Ended = true;
    }

    // One parsed directory into the sink. AInode: the directory read (0 in
    // scan mode, where its "." entry names it). The folders to descend into
    // are appended to ASubfolders (walk mode).
    void AddDirectoryEntries(const TExtX::TDirectoryEntries& AEntries, std::uint32_t AInode, bool AFromScan,
                    std::vector<std::uint32_t>* ASubfolders)
    {
        if (AEntries.size() <= 2 || AEntries[0].FileName != ".") return;
        std::int64_t parent = ParentOf(AInode != 0 ? AInode : AEntries[0].Inode);
        const std::vector<bool> copies = TExtX::SlackCopies(AEntries);
        for (std::size_t i = 2; i < AEntries.size() && !Ended; ++i) {
            const TExtX::TDirectoryEntry& e = AEntries[i];
            // Stale bytes in slack (a hashed folder's old index entries)
            // that name no inode of the volume are no entry.
            if (copies[i] || (e.Deleted && e.Inode > Drive->ExtXInfo.TotalInodeCount)) continue;
            TFileInfo info;
            TFiles::ClearInfo(info, Options.DriveNumber);
            info.blnFolder = e.FileType == TExtX::TFileType::ftDirectory;
            info.blnDeleted = AFromScan || e.Deleted;
            info.strName = e.FileName;
            TExtX::TAnalyzedInode inode;
            const bool read = e.Inode != 0 && TExtX::ReadInode(Drive, e.Inode, inode, &Cache);
            if (read) {
                info.FirstCluster = e.Inode;
                info.aSize = inode.Size;
                if (!Options.Listing) info.TimeStamp.dtCreated = inode.dtInodeChanged;
                info.TimeStamp.dtModified = inode.dtModified;
                info.TimeStamp.dtAccessed = inode.dtAccessed;
                // Without the file-type feature the entry says nothing: the
                // inode tells a folder. A listing takes the inode's word.
                if (e.FileType == TExtX::TFileType::ftUnknown || Options.Listing)
                    info.blnFolder = inode.FileType == TExtX::TFileType::ftDirectory;
            }
            // A folder naming the directory itself would hold itself.
            if (info.blnFolder && info.FirstCluster != 0 && info.FirstCluster == parent) parent = 0;
            if (!(AFromScan && Sink.IsAdded && Sink.IsAdded(info, parent))) {
                if (Sink.Add && !Sink.Add(info, parent)) {
                    Ended = true;
                    return;
                }
                if (info.blnFolder) ++AnalyzedFolders;
            }
            if (!AFromScan && read) {
                if (Options.Mark) TExtX::MarkDataBlocks(Drive, inode.DataBlocks);
                const bool folderEntry =
                    e.FileType == TExtX::TFileType::ftDirectory || e.FileType == TExtX::TFileType::ftUnknown;
                if (ASubfolders && folderEntry && inode.FileType == TExtX::TFileType::ftDirectory)
                    ASubfolders->push_back(e.Inode);
            }
            Breathe();
        }
        if (!AFromScan && Options.Progress && TotalFolders > 0)
            ReportAnalyseProgress(
                kWalkShare * std::min(static_cast<double>(AnalyzedFolders) / static_cast<double>(TotalFolders), 1.0));
    }

    // The tree from the root, depth first through a work list; every
    // directory inode is read once, so a folder linked into its own subtree
    // ends and a deep chain needs no stack.
    void Run()
    {
        TExtX::TAnalyzedInode root;
        if (!TExtX::ReadInode(Drive, kRootInode, root, &Cache) || root.FileType != TExtX::TFileType::ftDirectory)
            return;
        if (Options.Mark) TExtX::MarkDataBlocks(Drive, root.DataBlocks);
        std::unordered_set<std::uint32_t> visited{kRootInode};
        std::vector<std::uint32_t> work{kRootInode};
        std::vector<std::uint32_t> subfolders;
        TExtX::TDirectoryEntries entries;
        bool first = true;
        while (!work.empty() && !Ended && Analysing) {
            const std::uint32_t inode = work.back();
            work.pop_back();
            TExtX::TAnalyzedInode dir;
            if (first) {
                dir = std::move(root);
                first = false;
            } else if (!TExtX::ReadInode(Drive, inode, dir, &Cache)) {
                continue;
            }
            TExtX::ReadDirectoryEntries(Drive, dir.DataBlocks, false, entries);
            subfolders.clear();
            AddDirectoryEntries(entries, inode, false, Options.RootDirOnly ? nullptr : &subfolders);
            // Reversed onto the stack: the subfolders come out in their order.
            for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it)
                if (visited.insert(*it).second) work.push_back(*it);
            ProcessMessages();
        }
    }
};

}  // namespace

bool TExtX::IsDirectoryStart(const std::uint8_t* buf, std::size_t ALength, std::int64_t AOffset)
{
    if (!buf || AOffset < 0 || AOffset + 24 > static_cast<std::int64_t>(ALength)) return false;
    const std::uint8_t* p = buf + AOffset;
    // "." with record length 12, then ".."; the type byte is 2, or 0
    // without the file-type feature.
    return p[4] == 0x0C && p[5] == 0 && p[6] == 1 && (p[7] == 2 || p[7] == 0) && p[8] == '.' && p[9] == 0 &&
           p[10] == 0 && p[11] == 0 && p[18] == 2 && (p[19] == 2 || p[19] == 0) && p[20] == '.' && p[21] == '.' &&
           p[22] == 0 && p[23] == 0;
}

bool TExtX::ParseDirectoryBlock(const std::uint8_t* buf, std::size_t ALength, std::int64_t AOffset,
                                std::uint32_t& AConsumed, TDirectoryEntries& AEntries, bool ADeletedScan,
                                bool AFirstBlock)
{
    AConsumed = 0;
    try {
        const std::int64_t len = static_cast<std::int64_t>(ALength);
        if (!buf || AOffset < 0 || AOffset >= len) return false;
        if (ADeletedScan && AFirstBlock && !IsDirectoryStart(buf, ALength, AOffset)) return false;
        std::int64_t p = AOffset, liveEnd = AOffset;
        bool first = true;
        for (;;) {
            // The fixed 8 bytes of an entry must lie in the buffer; fewer
            // left are the slack of a record that ends with the buffer.
            if (p + 8 > len) return liveEnd == len;
            const bool deleted = liveEnd > p;
            const std::int64_t nameLength = buf[p + 6];
            std::int64_t need = nameLength == 0 ? 0 : (nameLength + 8 + 3) / 4 * 4;
            if (deleted) {
                // A deleted entry keeps the record length it had: one that no
                // entry can have is other data in the slack (an indexed
                // folder's tree root after ".."), not an entry.
                const std::int64_t own = static_cast<std::int64_t>(At(buf, ALength, p + 4, 2));
                if (p + need > len || own < 12 || own % 4 != 0 || nameLength + 8 > own || p + own > len) need = 0;
            } else {
                const std::int64_t recordLength = static_cast<std::int64_t>(At(buf, ALength, p + 4, 2));
                if (recordLength == 0) return false;
                liveEnd = p + recordLength;
            }
            if (need == 0) {
                p = liveEnd;
            } else {
                if (p + need > len) return false;
                TDirectoryEntry e;
                e.Inode = static_cast<std::uint32_t>(At(buf, ALength, p, 4));
                e.FileType = EntryType(buf[p + 7]);
                std::int64_t n = nameLength;
                // A deleted entry's name ends where the live one's record does.
                if (deleted && p + 8 + n > liveEnd) n = std::max<std::int64_t>(liveEnd - p - 8, 0);
                if (deleted && n > 0) {
                    const std::uint8_t* z = std::find(buf + p + 8, buf + p + 8 + n, 0);
                    if (z != buf + p + 8 + n) {
                        n = z - (buf + p + 8);
                        need = n + 8;
                    }
                }
                if (n > 0) {
                    e.FileName = NameOf(buf + p + 8, static_cast<std::size_t>(n));
                    // "." only opens a directory's first block.
                    if (e.FileName == "." && !(first && AFirstBlock && !deleted)) return false;
                    // A live slot with inode 0 is an entry deleted in place
                    // (the first entry of a later block keeps its name so).
                    e.Deleted = deleted || (e.Inode == 0 && e.FileName != "." && e.FileName != "..");
                    if (!e.FileName.empty()) AEntries.push_back(std::move(e));
                }
            }
            if (liveEnd < p + need) {
                p = liveEnd;
            } else {
                p += need;
                AConsumed += static_cast<std::uint32_t>(need);
            }
            first = false;
            if (p >= len) return true;
        }
    } catch (...) {
        return false;
    }
}

std::vector<bool> TExtX::SlackCopies(const TDirectoryEntries& AEntries)
{
    std::vector<bool> result(AEntries.size(), false);
    if (std::none_of(AEntries.begin(), AEntries.end(), [](const TDirectoryEntry& e) { return e.Deleted; }))
        return result;
    const auto key = [](const TDirectoryEntry& e) { return std::to_string(e.Inode) + '/' + e.FileName; };
    std::unordered_set<std::string> live;
    for (const TDirectoryEntry& e : AEntries)
        if (!e.Deleted) live.insert(key(e));
    for (std::size_t i = 0; i < AEntries.size(); ++i)
        result[i] = AEntries[i].Deleted && AEntries[i].Inode != 0 && live.count(key(AEntries[i])) != 0;
    return result;
}

void TExtX::ReadDirectoryEntries(const TDriveInfo* d, const TDataBlocks& ARuns, bool ADeletedScan,
                                 TDirectoryEntries& AEntries)
{
    AEntries.clear();
    try {
        if (!IsSystemFilled(d)) return;
        TByteDynArray buf;
        bool firstBlock = true;
        // A directory larger than the volume is not read past it.
        std::int64_t budget = d->ExtXInfo.TotalBlockCount;
        for (const TDataBlock& r : ARuns) {
            if (r.Count <= 0 || r.Start <= 0) {
                firstBlock = false;
                continue;
            }
            for (std::int64_t b = 0; b < r.Count && budget > 0; ++b, --budget) {
                const std::int64_t block = r.Start + b;
                if (block >= d->ExtXInfo.TotalBlockCount) break;
                ReadBlock(d, block, buf);
                std::uint32_t consumed = 0;
                const bool ok = ParseDirectoryBlock(buf, 0, consumed, AEntries, ADeletedScan, firstBlock);
                firstBlock = false;
                if (!ok) break;
            }
        }
    } catch (...) {
    }
}

namespace {

// The group of a block and its bit in that group's data bitmap; false
// outside every bitmap.
bool DataBit(const TDriveInfo* d, std::int64_t ABlock, std::size_t& AGroup, std::int64_t& ABit)
{
    const TExtXInfo& x = d->ExtXInfo;
    const std::int64_t firstData = x.BlockSize == 1024 ? 1 : 0;
    if (ABlock < firstData || x.BlocksPerGroup == 0) return false;
    const std::int64_t g = (ABlock - firstData) / x.BlocksPerGroup;
    if (g >= static_cast<std::int64_t>(x.Groups.size())) return false;
    const TExtXGroup& grp = x.Groups[static_cast<std::size_t>(g)];
    const std::int64_t bit = ABlock - grp.DataLocation;
    if (bit < 0 || bit / 8 >= static_cast<std::int64_t>(grp.DataBitmap.size())) return false;
    AGroup = static_cast<std::size_t>(g);
    ABit = bit;
    return true;
}

// ACount blocks from ABlock into buf (whole blocks); false when they do
// not read as one piece.
bool ReadBlockRun(const TDriveInfo* d, std::int64_t ABlock, std::int64_t ACount, TExtX::TByteDynArray& buf)
{
    const std::int64_t bs = d->ExtXInfo.BlockSize, bps = d->BytesPerSector;
    buf.assign(static_cast<std::size_t>(ACount * bs), 0);
    const std::int64_t sector = TExtX::BlockToSector(d, ABlock);
    if (sector < 0 || bs % bps != 0) return false;
    return ReadSectors(d, d->FirstSector + sector, ACount * bs / bps, buf.data(), static_cast<std::int32_t>(bps)) ==
           static_cast<std::uint32_t>(ACount * bs);
}

// The blocks of the reserved inodes (1 to 10: the journal, the resize
// inode's reserve, quotas) and of the journal's own inode count as
// referenced: the journal holds logged copies of live directory blocks,
// which the scan would otherwise list a second time as deleted.
void MarkReservedInodes(TDriveInfo* d)
{
    std::vector<std::uint32_t> inodes;
    for (std::uint32_t i = 1; i <= 10; ++i)
        if (i != kRootInode) inodes.push_back(i);
    if (d->ExtXInfo.Journal.Inode > 10) inodes.push_back(d->ExtXInfo.Journal.Inode);
    for (const std::uint32_t i : inodes) {
        TExtX::TAnalyzedInode inode;
        if (TExtX::ReadInode(d, i, inode)) TExtX::MarkDataBlocks(d, inode.DataBlocks);
    }
}

}  // namespace

void TExtX::MarkDataBlocks(TDriveInfo* d, const TDataBlocks& ARuns)
{
    if (!IsSystemFilled(d)) return;
    for (const TDataBlock& r : ARuns) {
        if (r.Count <= 0 || r.Start <= 0) continue;
        const std::int64_t end = std::min(r.Start + r.Count, d->ExtXInfo.TotalBlockCount);
        for (std::int64_t b = r.Start; b < end;) {
            std::size_t g = 0;
            std::int64_t bit = 0;
            if (!DataBit(d, b, g, bit)) {
                ++b;
                continue;
            }
            std::vector<std::uint8_t>& map = d->ExtXInfo.Groups[g].DataBitmap;
            // The run's blocks inside this group's bitmap.
            const std::int64_t upto = std::min(end - b, static_cast<std::int64_t>(map.size()) * 8 - bit);
            for (std::int64_t k = 0; k < upto; ++k)
                map[static_cast<std::size_t>((bit + k) / 8)] |= static_cast<std::uint8_t>(1u << ((bit + k) % 8));
            b += std::max<std::int64_t>(upto, 1);
        }
    }
}

bool TExtX::IsBlockMarked(const TDriveInfo* d, std::int64_t ABlock)
{
    if (!IsSystemFilled(d)) return false;
    std::size_t g = 0;
    std::int64_t bit = 0;
    if (!DataBit(d, ABlock, g, bit)) return false;
    return (d->ExtXInfo.Groups[g].DataBitmap[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1;
}

bool TExtX::WalkTree(TDriveInfo* d, const TWalkOptions& AOptions, const TEntrySink& ASink)
{
    try {
        if (!IsSystemFilled(d) || d->ExtXInfo.Groups.empty()) return false;
        TWalk walk(d, AOptions, ASink);
        walk.TotalFolders = AOptions.TotalFolders;
        walk.Run();
        return !walk.Ended && Analysing;
    } catch (...) {
        return false;
    }
}

void TExtX::ScanUnreferencedBlocks(TDriveInfo* d, std::int32_t ADriveNumber, const TEntrySink& ASink, bool AProgress)
{
    try {
        if (!IsSystemFilled(d)) return;
        const TExtXGroups& groups = d->ExtXInfo.Groups;
        std::int64_t n = 0;
        for (const TExtXGroup& g : groups)
            if (!g.DataBitmap.empty()) ++n;
        if (n == 0) return;
        const std::int64_t maxMisses = kScanMisses / n;
        const std::int64_t bs = d->ExtXInfo.BlockSize, total = d->ExtXInfo.TotalBlockCount;
        TWalkOptions options;
        options.DriveNumber = ADriveNumber;
        TWalk walk(d, options, ASink);
        TByteDynArray batch, block;
        TDirectoryEntries entries;
        std::int64_t done = 0;
        for (std::size_t gi = 0; gi < groups.size() && !walk.Ended && Analysing; ++gi) {
            if (groups[gi].DataBitmap.empty()) continue;
            const std::int64_t first = groups[gi].DataLocation;
            const std::int64_t blocks = std::min(static_cast<std::int64_t>(groups[gi].DataBitmap.size()) * 8, total - first);
            std::int64_t misses = 0;
            for (std::int64_t pos = 0; pos < blocks && !walk.Ended && Analysing;) {
                if (IsBlockMarked(d, first + pos)) {
                    ++pos;
                    continue;
                }
                // The unmarked blocks from here, read at once where they can be.
                std::int64_t count = 1;
                while (count < kScanBatchBlocks && pos + count < blocks && !IsBlockMarked(d, first + pos + count)) ++count;
                if (!ReadBlockRun(d, first + pos, count, batch)) {
                    for (std::int64_t k = 0; k < count; ++k) {
                        ReadBlock(d, first + pos + k, block);
                        if (!block.empty()) std::copy(block.begin(), block.end(), batch.begin() + k * bs);
                    }
                }
                bool groupEnded = false;
                for (std::int64_t k = 0; k < count && !walk.Ended; ++k) {
                    const std::int64_t b = first + pos + k;
                    entries.clear();
                    std::uint32_t consumed = 0;
                    // Only a block that opens a directory starts one; its
                    // further unmarked blocks belong to it while they parse.
                    if (ParseDirectoryBlock(batch.data() + k * bs, static_cast<std::size_t>(bs), 0, consumed, entries,
                                            true, true) ||
                        !entries.empty()) {
                        for (std::int64_t more = 1; more < kScanRunBlocks && b + more < total; ++more) {
                            if (IsBlockMarked(d, b + more)) break;
                            bool ok;
                            if (k + more < count) {
                                ok = ParseDirectoryBlock(batch.data() + (k + more) * bs, static_cast<std::size_t>(bs), 0,
                                                         consumed, entries, true, false);
                            } else {
                                ReadBlock(d, b + more, block);
                                ok = ParseDirectoryBlock(block, 0, consumed, entries, true, false);
                            }
                            if (!ok) break;
                        }
                    }
                    if (entries.size() > 2 && entries[0].FileName == ".") {
                        misses = 0;
                        walk.AddDirectoryEntries(entries, 0, true, nullptr);
                    } else if (++misses > maxMisses) {
                        groupEnded = true;
                        break;
                    }
                    if (AProgress && (b & 255) == 0)
                        ReportAnalyseProgress(kWalkShare + kScanShare * std::min((static_cast<double>(done) +
                                                                                  static_cast<double>(pos + k) /
                                                                                      static_cast<double>(blocks)) /
                                                                                     static_cast<double>(n),
                                                                                 1.0));
                }
                if (groupEnded) break;
                pos += count;
                ProcessMessages();
            }
            ++done;
        }
    } catch (...) {
    }
}

void TExtX::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        ReportAnalyseProgress(0);
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) return;
        d->Analysed = TAnalyseInformation::aiPartial;
        if (!GetDriveInfo(d, false)) return;
        TWalkOptions options;
        // The group table with the data bitmaps the walk marks, and the
        // folder count the walk's progress runs against.
        FillGroups(d, true, d->ExtXInfo.Groups, &options.TotalFolders);
        TEntrySink sink;
        sink.Add = [](const TFileInfo& AInfo, std::int64_t AParent) {
            if (Files) Files->Add(AInfo, AParent, true);
            return true;
        };
        sink.IsAdded = [](const TFileInfo& AInfo, std::int64_t AParent) {
            return Files && Files->IsAdded(AInfo, AParent);
        };
        options.Mark = true;
        options.Progress = true;
        options.DriveNumber = ADriveNumber;
        WalkTree(d, options, sink);
        if (Analysing) {
            MarkReservedInodes(d);
            ScanUnreferencedBlocks(d, ADriveNumber, sink, true);
            AnalyseJournal(d, ADriveNumber, true);
        }
        if (Analysing) {
            d->Analysed = TAnalyseInformation::aiFull;
            ReportAnalyseProgress(1);
        }
    } catch (...) {
    }
}

void TExtX::GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                     const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!ADriveInfo || !GetDriveInfo(ADriveInfo, true)) return;
        TEntrySink sink;
        sink.Add = [&](const TFileInfo& AInfo, std::int64_t AParent) {
            TFile f;
            f.ParentCluster = AParent;
            f.FileInfo = AInfo;
            f.FileInfo.aDriveNumber = -1;
            AResult.push_back(f);
            bool canBreak = false;
            if (OnFilesGotten) OnFilesGotten(ADriveInfo, TFileArray{f}, canBreak);
            return !canBreak;
        };
        TWalkOptions options;
        options.RootDirOnly = ARootDirOnly;
        options.Listing = true;
        WalkTree(ADriveInfo, options, sink);
    } catch (...) {
    }
}
