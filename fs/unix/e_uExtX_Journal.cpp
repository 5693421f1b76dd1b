// Inode bitmaps of flexible groups, and the ext3/ext4 journal (JBD2): its superblock, the tags of its descriptor
// blocks, and the pass that finds older copies of inode-table blocks in it.
// When a file is deleted its inode loses size and block map, but a copy of
// the inode-table block logged before that often still holds both; the
// pass gives the drive's deleted files of size 0 the copy's size and
// position, and GetDataBlocks then maps the file through that copy.
//
// The journal is read as hostile: the block size must be a power of two
// from 1024 to 65536, the walk ends at the journal file's last block, a tag
// must lie whole inside its block, and a tag naming a block past the
// volume is passed over.
#include <algorithm>
#include <unordered_map>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uExtX.h"
#include "e_uUnixFS_Support.h"

namespace {

constexpr std::uint32_t kJournalMagic = 0xC03B3998;
constexpr std::uint32_t kDescriptorBlock = 1, kSuperblockV1 = 3, kSuperblockV2 = 4;
constexpr std::uint32_t kIncompat64Bit = 0x2, kIncompatCsumV2 = 0x8, kIncompatCsumV3 = 0x10;
constexpr std::uint32_t kTagSameIdentifier = 0x2, kTagLast = 0x8;
// The pass's share of an analysis' progress comes after the walk and scan.
constexpr double kJournalFrom = 0.97, kJournalShare = 0.03;
// Journal bytes read at once.
constexpr std::int64_t kChunkBytes = 1 << 20;

std::uint64_t BigEndian(const std::uint8_t* p, std::size_t ALength, std::int64_t AOffset, std::int64_t ASize)
{
    if (AOffset < 0 || AOffset + ASize > static_cast<std::int64_t>(ALength)) return 0;
    std::uint64_t v = 0;
    for (std::int64_t i = 0; i < ASize; ++i) v = (v << 8) | p[AOffset + i];
    return v;
}

// The journal file as a found file of no drive: its inode and its size.
TFile JournalFile(const TDriveInfo* d)
{
    TFile f;
    TFiles::ClearInfo(f.FileInfo, -1);
    f.FileInfo.blnFolder = false;
    f.FileInfo.FirstCluster = d->ExtXInfo.Journal.Inode;
    f.FileInfo.aSize = d->ExtXInfo.Journal.Size;
    if (f.FileInfo.aSize <= 0) {
        TExtX::TAnalyzedInode inode;
        if (TExtX::ReadInode(d, d->ExtXInfo.Journal.Inode, inode)) f.FileInfo.aSize = inode.Size;
    }
    return f;
}

void ReadJournalBytes(const TDriveInfo* d, const TFile& AJournal, TFileReadContext* AContext,
                      TExtX::TByteDynArray& AResult, std::int64_t ASize, std::int64_t AStart)
{
    AResult.clear();
    if (d->ExtXInfo.Journal.Inode == 0) return;
    // The analyser keeps no state: any instance reads the same.
    const TExtX reader;
    reader.GetFileData(d, AResult, AJournal, AStart, ASize, 0, AContext);
}

// Where each group's inode table lies, to match a logged block to the
// group whose own table holds it.
class TInodeTables {
public:
    explicit TInodeTables(const TDriveInfo* d) : FInodeSize(d->ExtXInfo.InodeSize), FBlockSize(d->ExtXInfo.BlockSize)
    {
        const TExtXInfo& x = d->ExtXInfo;
        const std::int64_t blocks = (static_cast<std::int64_t>(x.InodesPerGroup) * x.InodeSize + x.BlockSize - 1) /
                                    x.BlockSize;
        const std::int64_t flex = std::max<std::int64_t>(x.FlexibleBlockGroupsSize, 1);
        for (std::size_t g = 0; g < x.Groups.size(); ++g) {
            std::int64_t at = x.Groups[g].InodesLocation;
            // A record without locations of its own: its table follows the
            // flexible group's first group's.
            if (at == 0) {
                const std::size_t first = g - g % static_cast<std::size_t>(flex);
                if (x.Groups[first].InodesLocation != 0)
                    at = x.Groups[first].InodesLocation + static_cast<std::int64_t>(g - first) * blocks;
            }
            if (at <= 0 || at >= x.TotalBlockCount) continue;
            FTables.push_back({at, std::min(at + blocks, x.TotalBlockCount),
                               static_cast<std::int64_t>(g) * x.InodesPerGroup + 1});
        }
        std::sort(FTables.begin(), FTables.end(), [](const TTable& a, const TTable& b) { return a.Start < b.Start; });
    }

    // The number of the first inode in block ABlock, 0 when no group's
    // table holds it.
    std::int64_t FirstInode(std::int64_t ABlock) const
    {
        auto it = std::upper_bound(FTables.begin(), FTables.end(), ABlock,
                                   [](std::int64_t b, const TTable& t) { return b < t.Start; });
        if (it == FTables.begin()) return 0;
        --it;
        if (ABlock >= it->End) return 0;
        return it->FirstInode + (ABlock - it->Start) * FBlockSize / FInodeSize;
    }

private:
    struct TTable {
        std::int64_t Start, End, FirstInode;
    };
    std::vector<TTable> FTables;
    std::int64_t FInodeSize, FBlockSize;
};

// A logged copy of file-system block ABlock at journal position APosition:
// when some group's inode table holds that block, its regular-file inodes
// of a size above 0 go to AOnInode.
void AddJournalInodes(const TDriveInfo* d, const TInodeTables& AMap, const std::uint8_t* ABlockBytes,
                      std::int64_t AJournalBlockSize, std::int64_t ABlock, std::int64_t APosition, std::uint32_t AAge,
                      const std::function<bool(std::uint32_t)>& AWanted,
                      const std::function<void(const TExtX::TJournalInode&)>& AOnInode)
{
    const TExtXInfo& x = d->ExtXInfo;
    const std::int64_t first = AMap.FirstInode(ABlock);
    if (first <= 0) return;
    for (std::int64_t k = 0; k < AJournalBlockSize / x.InodeSize; ++k) {
        const std::int64_t number = first + k;
        if (number > x.TotalInodeCount) break;
        if (AWanted && !AWanted(static_cast<std::uint32_t>(number))) continue;
        TExtX::TAnalyzedInode inode;
        if (!TExtX::ParseInode(d, ABlockBytes, static_cast<std::size_t>(AJournalBlockSize), inode, k * x.InodeSize))
            continue;
        if (inode.FileType != TExtX::TFileType::ftRegularFile || inode.Size <= 0) continue;
        AOnInode({static_cast<std::uint32_t>(number), inode.Size, APosition + k * x.InodeSize, AAge,
                  std::move(inode.DataBlocks)});
    }
}

bool NewerCopy(const TExtX::TJournalInode& a, const TExtX::TJournalInode& b) { return a.Age < b.Age; }

// The volume's own block bitmaps, read a group at a time: a deleted file's
// blocks are free there unless another file has taken them since.
class TBlocksInUse {
public:
    explicit TBlocksInUse(const TDriveInfo* d) : FDrive(d)
    {
        if (d->ExtXInfo.Groups.empty()) TExtX::FillGroups(d, false, FFilled);
    }

    // True when some block of the runs is marked in use; a bitmap that does
    // not read says nothing. Stops at the first block in use.
    bool AnyInUse(const TExtX::TDataBlocks& ARuns)
    {
        const TExtXInfo& x = FDrive->ExtXInfo;
        const std::int64_t firstData = x.BlockSize == 1024 ? 1 : 0, bpg = x.BlocksPerGroup;
        for (const TExtX::TDataBlock& r : ARuns) {
            if (r.Start <= 0 || r.Count <= 0) continue;
            const std::int64_t end = std::min(r.Start + r.Count, x.TotalBlockCount);
            for (std::int64_t b = std::max(r.Start, firstData); b < end;) {
                const std::int64_t g = (b - firstData) / bpg, groupEnd = firstData + (g + 1) * bpg;
                const TExtX::TByteDynArray& bitmap = Bitmap(g);
                const std::int64_t upto = std::min(end, groupEnd);
                // A hostile map may name the whole volume: the checks of
                // one pass are bounded, past that a copy is taken as it is.
                if (FChecked > kMaxChecks) return false;
                FChecked += upto - b;
                for (std::int64_t k = b - firstData - g * bpg, n = upto - firstData - g * bpg; k < n; ++k)
                    if (k / 8 < static_cast<std::int64_t>(bitmap.size()) &&
                        (bitmap[static_cast<std::size_t>(k / 8)] >> (k % 8)) & 1)
                        return true;
                b = upto;
            }
        }
        return false;
    }

private:
    static constexpr std::int64_t kMaxChecks = std::int64_t{1} << 28;
    // Bitmaps kept at once, in bytes: past it the cache starts afresh.
    static constexpr std::size_t kMaxCached = std::size_t{64} << 20;
    const TExtX::TByteDynArray& Bitmap(std::int64_t AGroup)
    {
        static const TExtX::TByteDynArray kNone;
        const TExtXGroups& groups = FDrive->ExtXInfo.Groups.empty() ? FFilled : FDrive->ExtXInfo.Groups;
        if (AGroup < 0 || AGroup >= static_cast<std::int64_t>(groups.size())) return kNone;
        auto it = FBitmaps.find(AGroup);
        if (it != FBitmaps.end()) return it->second;
        if (FCached > kMaxCached) {
            FBitmaps.clear();
            FCached = 0;
        }
        TExtX::TByteDynArray& bitmap = FBitmaps[AGroup];
        const std::int64_t at = groups[static_cast<std::size_t>(AGroup)].BlockBitmapLocation;
        if (at > 0 && at < FDrive->ExtXInfo.TotalBlockCount && TExtX::ReadBlock(FDrive, at, bitmap))
            // One bit per block of the group.
            bitmap.resize(std::min<std::size_t>(bitmap.size(), (FDrive->ExtXInfo.BlocksPerGroup + 7) / 8));
        else
            bitmap.clear();
        FCached += bitmap.size() + 64;
        return bitmap;
    }
    const TDriveInfo* FDrive;
    TExtXGroups FFilled;
    std::unordered_map<std::int64_t, TExtX::TByteDynArray> FBitmaps;
    std::int64_t FChecked = 0;
    std::size_t FCached = 0;
};

}  // namespace

void TExtX::LoadInodeBitmap(TDriveInfo* d, std::uint32_t AGroup)
{
    try {
        if (!d || !IsSystemFilled(d)) return;
        TExtXInfo& x = d->ExtXInfo;
        const std::int64_t flex = std::max<std::int64_t>(x.FlexibleBlockGroupsSize, 1);
        const std::int64_t groups = static_cast<std::int64_t>(x.Groups.size());
        if (x.InodesPerGroup > 1638400 || AGroup >= groups || AGroup % flex != 0) return;
        const std::int64_t perBytes = (static_cast<std::int64_t>(x.InodesPerGroup) + 7) / 8;
        const std::int64_t members = std::min<std::int64_t>(flex, groups - AGroup);
        TByteDynArray bitmap(static_cast<std::size_t>(members * perBytes), 0);
        const std::int64_t firstLocation = x.Groups[AGroup].InodeBitmapLocation;
        TByteDynArray block;
        for (std::int64_t m = 0; m < members; ++m) {
            // Each member's bitmap is a block of its own (the descriptor's),
            // not the bits after the previous member's.
            std::int64_t at = x.Groups[static_cast<std::size_t>(AGroup + m)].InodeBitmapLocation;
            if (at == 0 && firstLocation != 0) at = firstLocation + m;
            if (at <= 0 || at >= x.TotalBlockCount) continue;
            if (!ReadBlock(d, at, block)) continue;
            std::copy_n(block.begin(), std::min<std::int64_t>(perBytes, static_cast<std::int64_t>(block.size())),
                        bitmap.begin() + m * perBytes);
            ProcessMessages();
            if (!Analysing) break;
        }
        x.Groups[AGroup].InodeBitmap = std::move(bitmap);
    } catch (...) {
    }
}

bool TExtX::IsInodeFree(TDriveInfo* d, bool ALoad, std::int64_t AInode)
{
    try {
        if (!d || !IsSystemFilled(d) || AInode <= 0) return false;
        TExtXInfo& x = d->ExtXInfo;
        const std::int64_t flex = std::max<std::int64_t>(x.FlexibleBlockGroupsSize, 1);
        std::int64_t g = (AInode - 1) / x.InodesPerGroup;
        g -= g % flex;
        if (g >= static_cast<std::int64_t>(x.Groups.size())) return false;
        if (ALoad && x.Groups[static_cast<std::size_t>(g)].InodeBitmap.empty())
            LoadInodeBitmap(d, static_cast<std::uint32_t>(g));
        const TByteDynArray& bitmap = x.Groups[static_cast<std::size_t>(g)].InodeBitmap;
        const std::int64_t perBytes = (static_cast<std::int64_t>(x.InodesPerGroup) + 7) / 8;
        const std::int64_t within = AInode - 1 - g * x.InodesPerGroup;
        const std::int64_t byte = within / x.InodesPerGroup * perBytes + within % x.InodesPerGroup / 8;
        if (byte >= static_cast<std::int64_t>(bitmap.size())) return false;
        return (bitmap[static_cast<std::size_t>(byte)] & (1u << (within % x.InodesPerGroup % 8))) == 0;
    } catch (...) {
        return false;
    }
}

bool TExtX::ParseJournalSuperblock(const std::uint8_t* buf, std::size_t ALength, TExtXJournal& j)
{
    if (!buf || ALength < 1024) return false;
    if (BigEndian(buf, ALength, 0, 4) != kJournalMagic) return false;
    const std::uint64_t type = BigEndian(buf, ALength, 4, 4);
    if (type != kSuperblockV1 && type != kSuperblockV2) return false;
    const std::uint64_t bs = BigEndian(buf, ALength, 12, 4);
    if (bs < 1024 || bs > 65536 || (bs & (bs - 1)) != 0) return false;
    j.BlockSize = static_cast<std::uint32_t>(bs);
    j.BlocksCount = static_cast<std::uint32_t>(BigEndian(buf, ALength, 16, 4));
    // Version 1 superblocks have no feature words.
    const std::uint64_t incompat = type == kSuperblockV2 ? BigEndian(buf, ALength, 0x28, 4) : 0;
    j.JBD2_FEATURE_INCOMPAT_64BIT = (incompat & kIncompat64Bit) != 0;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V2 = (incompat & kIncompatCsumV2) != 0;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V3 = (incompat & kIncompatCsumV3) != 0;
    return true;
}

bool TExtX::ReadJournalSuperblock(TDriveInfo* d)
{
    try {
        if (!d) return false;
        TExtXJournal& j = d->ExtXInfo.Journal;
        const std::uint32_t inode = j.Inode;
        j = TExtXJournal();
        j.Inode = inode;
        if (inode == 0 || !IsSystemFilled(d)) return false;
        TAnalyzedInode journal;
        if (!ReadInode(d, inode, journal)) return false;
        j.Size = journal.Size;
        TByteDynArray head;
        ReadJournalData(d, head, 1024, 0);
        TExtXJournal parsed = j;
        if (!ParseJournalSuperblock(head.data(), head.size(), parsed)) return false;
        j = parsed;
        return true;
    } catch (...) {
        return false;
    }
}

std::int32_t TExtX::JournalTagSize(const TExtXJournal& j, bool ASameIdentifier)
{
    std::int32_t size = 16;
    if (!j.JBD2_FEATURE_INCOMPAT_CSUM_V3) {
        // Block number, 16-bit checksum, 16-bit flags; the high half of the
        // block number with 64-bit numbers; version 2 adds 2 bytes.
        size = 8 + (j.JBD2_FEATURE_INCOMPAT_64BIT ? 4 : 0) + (j.JBD2_FEATURE_INCOMPAT_CSUM_V2 ? 2 : 0);
    }
    return ASameIdentifier ? size : size + 16;
}

void TExtX::ReadDescriptorTags(const TExtXJournal& j, const std::uint8_t* buf, std::size_t ALength,
                               TJournalTags& ATags)
{
    if (!buf) return;
    // With checksums the block ends in a 4-byte tail no tag may cover.
    const bool tail = j.JBD2_FEATURE_INCOMPAT_CSUM_V2 || j.JBD2_FEATURE_INCOMPAT_CSUM_V3;
    const std::int64_t end = static_cast<std::int64_t>(ALength) - (tail ? 4 : 0);
    const std::int64_t base = JournalTagSize(j, true);
    std::int64_t p = 12;
    while (p + base <= end) {
        const std::uint32_t flags = static_cast<std::uint32_t>(
            j.JBD2_FEATURE_INCOMPAT_CSUM_V3 ? BigEndian(buf, ALength, p + 4, 4) : BigEndian(buf, ALength, p + 6, 2));
        std::int64_t block = static_cast<std::int64_t>(BigEndian(buf, ALength, p, 4));
        if (j.JBD2_FEATURE_INCOMPAT_64BIT) block |= static_cast<std::int64_t>(BigEndian(buf, ALength, p + 8, 4)) << 32;
        const std::int64_t size = JournalTagSize(j, (flags & kTagSameIdentifier) != 0);
        if (p + size > end) break;
        ATags.push_back({block, flags});
        if (flags & kTagLast) break;
        p += size;
    }
}

void TExtX::ReadJournalData(const TDriveInfo* d, TByteDynArray& AResult, std::int64_t ASize, std::int64_t AStart)
{
    AResult.clear();
    try {
        if (!d || d->ExtXInfo.Journal.Inode == 0) return;
        ReadJournalBytes(d, JournalFile(d), nullptr, AResult, ASize, AStart);
    } catch (...) {
        AResult.clear();
    }
}

bool TExtX::ScanJournal(const TDriveInfo* d, bool AProgress, const std::function<bool(std::uint32_t)>& AWanted,
                        const std::function<void(const TJournalInode&)>& AOnInode)
{
    try {
        if (!d || !IsSystemFilled(d)) return true;
        const TExtXJournal& j = d->ExtXInfo.Journal;
        const std::int64_t J = j.BlockSize;
        if (j.Inode == 0 || J < 1024 || J > 65536 || (J & (J - 1)) != 0) return true;
        // The walk ends at the journal file's last block whatever the
        // superblock's count says.
        const std::int64_t n = std::min<std::int64_t>(j.BlocksCount, std::max<std::int64_t>(j.Size, 0) / J);
        if (n <= 1) return true;
        const TExtXInfo& x = d->ExtXInfo;
        // The group table the analysis filled, or one of its own.
        TDriveInfo filled;
        const TDriveInfo* withGroups = d;
        if (x.Groups.empty()) {
            filled = *d;
            FillGroups(d, false, filled.ExtXInfo.Groups);
            withGroups = &filled;
        }
        const TInodeTables map(withGroups);

        const TFile journal = JournalFile(d);
        TFileReadContext context;
        const std::int64_t per = std::max<std::int64_t>(1, kChunkBytes / J);
        TJournalTags pending;
        std::size_t head = 0;
        TByteDynArray chunk;
        // Sequences count from the superblock's one (the next transaction
        // of a clean log, the first to replay of one left unclean), half
        // the sequence space either side, so a log that wrapped still
        // tells its newest copy.
        ReadJournalBytes(d, journal, &context, chunk, 1024, 0);
        const std::uint32_t reference = static_cast<std::uint32_t>(BigEndian(chunk.data(), chunk.size(), 24, 4));
        const auto age = [reference](std::uint32_t ASequence) {
            return static_cast<std::uint32_t>(std::int64_t{INT32_MAX} -
                                              static_cast<std::int32_t>(ASequence - reference));
        };
        std::uint32_t sequence = 0;
        for (std::int64_t a = 1; a < n;) {
            const std::int64_t count = std::min(per, n - a);
            ReadJournalBytes(d, journal, &context, chunk, count * J, a * J);
            const std::int64_t got = static_cast<std::int64_t>(chunk.size()) / J;
            for (std::int64_t i = 0; i < got; ++i) {
                const std::uint8_t* block = chunk.data() + i * J;
                const bool metadata = BigEndian(block, static_cast<std::size_t>(J), 0, 4) == kJournalMagic;
                if (metadata) {
                    pending.clear();
                    head = 0;
                }
                if (head >= pending.size()) {
                    if (metadata && BigEndian(block, static_cast<std::size_t>(J), 4, 4) == kDescriptorBlock) {
                        ReadDescriptorTags(j, block, static_cast<std::size_t>(J), pending);
                        sequence = static_cast<std::uint32_t>(BigEndian(block, static_cast<std::size_t>(J), 8, 4));
                    }
                    continue;
                }
                // The logged copy of the block the next tag names.
                const std::int64_t b = pending[head++].Block;
                if (b <= 0 || b >= x.TotalBlockCount) continue;
                AddJournalInodes(d, map, block, J, b, (a + i) * J, age(sequence), AWanted, AOnInode);
            }
            a += got;
            if (AProgress)
                ReportAnalyseProgress(kJournalFrom +
                                      kJournalShare * std::min(static_cast<double>(a) / static_cast<double>(n), 1.0));
            ProcessMessages();
            if (!Analysing) return false;
            // A read that came short ends the walk there.
            if (got < count) break;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TExtX::AnalyseJournal(TDriveInfo* d, std::int32_t ADriveNumber, bool AChangeProgress)
{
    try {
        if (d && ReadJournalSuperblock(d) && Files) {
            // The drive's deleted files of size 0 by inode number. A live
            // file is never given an older copy's size: a file truncated
            // to 0 on purpose stays empty.
            std::unordered_map<std::uint32_t, std::vector<std::size_t>> waiting;
            for (std::size_t i = 0; i < Files->List.size(); ++i) {
                const TFileInfo& f = Files->List[i].FileInfo;
                if (f.aDriveNumber == ADriveNumber && !f.blnFolder && f.blnDeleted && f.aSize == 0 &&
                    f.JournalPosition == 0 && f.FirstCluster > 0 && f.FirstCluster <= UINT32_MAX)
                    waiting[static_cast<std::uint32_t>(f.FirstCluster)].push_back(i);
            }
            // Every copy of a waiting inode, then the newest first to the
            // first file waiting: a file grown over several transactions
            // has a copy per size, and the oldest in the log's storage
            // order may hold only its first part.
            std::unordered_map<std::uint32_t, std::vector<TJournalInode>> copies;
            if (!waiting.empty())
                ScanJournal(
                    d, AChangeProgress, [&](std::uint32_t AInode) { return waiting.count(AInode) != 0; },
                    [&](const TJournalInode& AInode) {
                        std::vector<TJournalInode>& found = copies[AInode.Inode];
                        found.push_back(AInode);
                        // The newest are kept, some more than files wait:
                        // a copy whose blocks are in use is passed over.
                        const auto w = waiting.find(AInode.Inode);
                        const std::size_t keep = (w == waiting.end() ? 0 : w->second.size()) + 32;
                        if (found.size() >= 2 * keep) {
                            std::stable_sort(found.begin(), found.end(), NewerCopy);
                            found.resize(keep);
                        }
                    });
            TBlocksInUse inUse(d);
            for (auto& [number, found] : copies) {
                auto it = waiting.find(number);
                if (it == waiting.end()) continue;
                std::stable_sort(found.begin(), found.end(), NewerCopy);
                // Each copy fills one file. A copy naming blocks the volume
                // now uses maps another file's bytes: it fills none.
                const std::vector<std::size_t>& files = it->second;
                std::size_t k = 0;
                for (const TJournalInode& copy : found) {
                    if (k >= files.size()) break;
                    if (inUse.AnyInUse(copy.DataBlocks)) continue;
                    if (files[k] < Files->List.size()) {
                        TFileInfo& f = Files->List[files[k]].FileInfo;
                        f.aSize = copy.Size;
                        f.JournalPosition = copy.Position;
                    }
                    ++k;
                }
            }
        }
    } catch (...) {
    }
    if (AChangeProgress) ReportAnalyseProgress(kJournalFrom + kJournalShare);
}
