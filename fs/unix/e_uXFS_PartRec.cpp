// XFS in the full analysis. Inode cores and directories (directory blocks,
// short-form directory inodes) are collected wherever they start a sector.
// A found volume becomes a sub-drive and is walked at once; the directories
// the scan meets inside it are parsed with its facts and their names bound
// to the inode cores found at those inodes' own places in it; once the scan
// has passed its end (checked every 64 sectors) its log is scanned. At the
// end, what no core took is added as deleted names: on its volume, or, for
// what lies outside every found volume, on an XFS sub-drive of its own.
#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uXFS.h"
#include "e_uXFS_Layout.h"

using namespace XFSLayout;

namespace {

constexpr std::int64_t kScanSector = 512;
constexpr std::int64_t kRoot = -8;
constexpr std::int64_t kJournalCheck = 64;  // sectors between checks for passed volumes
// Bounds of what a scan keeps (a hostile disk may hold a core or a
// directory block in every sector).
constexpr std::size_t kMaxCores = std::size_t{1} << 20;
constexpr std::size_t kMaxCoresPerInode = 8;
constexpr std::size_t kMaxDirectories = std::size_t{1} << 20;
constexpr std::size_t kMaxSectors = std::size_t{1} << 22;
constexpr std::int32_t kMaxInodeBytes = 2048;

// What a directory block outside every found volume is parsed with: its
// own version's header tells whether entries carry a type byte.
TDriveInfo GuessedVolume(bool AVersion5)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.XFSInfo.BlockSize = 4096;
    d.XFSInfo.DirectoryBlocks = 1;
    d.XFSInfo.FlagInodeTypeInDir = AVersion5;
    return d;
}

bool HasVolume(const TDriveInfo& d)
{
    return d.FileSystem == TFileSystem::fsXFS && d.BytesPerSector > 0 && d.XFSInfo.BlockSize > 0 &&
           d.XFSInfo.AGCount > 0 && d.XFSInfo.AGSize > 0 && d.XFSInfo.DirectoryBlocks > 0;
}

bool Inside(const TDriveInfo& d, std::int64_t ASector512)
{
    return ASector512 >= FirstSector512(d) && ASector512 < FirstSector512(d) + SectorsCount512(d);
}

// Calls AAction(number, record) for every open sub-drive of the parent that
// holds an XFS volume and the 512-byte sector (any sector when negative).
template <typename F>
void ForEachOpenVolume(std::int32_t AParentDrive, std::int64_t ASector512, F&& AAction)
{
    const TDriveInfo* parent = Drives ? Drives->Get(AParentDrive) : nullptr;
    if (!parent) return;
    const std::vector<std::int32_t> subs = parent->SubDrives;  // the action may add drives
    for (const std::int32_t s : subs) {
        TDriveInfo* d = Drives->Get(s);
        if (d && d->IsSubDrive && d->CanBeAnalysed && HasVolume(*d) && (ASector512 < 0 || Inside(*d, ASector512)))
            AAction(s, *d);
    }
}

// The core lies where its inode number puts it on the volume: it is that
// inode as the volume now holds it, not a copy nor another volume's.
bool AtItsPlace(const TDriveInfo& d, const TXFS::TInodeCore& c)
{
    std::uint32_t group = 0;
    std::int64_t relative = 0, sector = 0;
    std::int32_t count = 0, offset = 0;
    if (c.InodeNumber <= 0 || !TXFS::InodeNumberToSectorNumber(&d, c.InodeNumber, group, relative, sector, count, offset))
        return false;
    return (d.FirstSector + sector) * d.BytesPerSector + offset == c.SectorNumber * kScanSector;
}

// One directory block of the volume at a scanned sector: from the scan's
// buffer when it holds it whole, else read from the volume.
TBytes DirectoryBlockAt(const TBytes& buf, std::int64_t AOffset, const TDriveInfo& d, std::int64_t ASector512)
{
    const std::int64_t bytes = std::int64_t(d.XFSInfo.DirectoryBlocks) * d.XFSInfo.BlockSize;
    if (bytes <= 0 || bytes > (64 << 10)) return {};
    if (AOffset + bytes <= static_cast<std::int64_t>(buf.size()))
        return TBytes(buf.begin() + AOffset, buf.begin() + AOffset + bytes);
    const std::int64_t inVolume = ASector512 * kScanSector - d.FirstSector * d.BytesPerSector;
    if (inVolume >= 0 && inVolume % d.BytesPerSector == 0) {
        TBytes read = ReadVolume(&d, inVolume / d.BytesPerSector, bytes);
        if (!read.empty()) return read;
    }
    TBytes part(buf.begin() + std::min<std::int64_t>(AOffset, buf.size()), buf.end());
    part.resize(static_cast<std::size_t>(bytes), 0);
    return part;
}

// The directory's own inode: a v5 block names its owner, a v4 one only
// through its "." entry (a directory's first block).
std::int64_t OwnerOf(const TBytes& block, std::int32_t AHeader, std::int64_t ADot)
{
    return AHeader == 64 ? static_cast<std::int64_t>(Get(block, 40, 8)) : ADot;
}

}  // namespace

void TXFS::PartRecDoBeforeAnalyse() { FPartRecInfo = TPartRecInfo{}; }

void TXFS::PartRecAnalyseSectors(const TBytes& buf, std::int32_t AParentDrive, std::int64_t AFirstSector)
{
    const std::int64_t n = static_cast<std::int64_t>(buf.size()) / kScanSector;
    for (std::int64_t i = 0; i < n && Analysing; ++i) {
        // A sector that fails (memory) is skipped; the scan goes on.
        try {
            const std::int64_t at = i * kScanSector;
            const std::uint64_t magic = Get(buf, at, 4);
            if ((magic >> 16) == 0x494E) PartRecCollectInodeCore(buf, at, AParentDrive, AFirstSector + i);
            else if ((magic >> 16) == 0x5844) PartRecCollectDirectoryBlock(buf, at, AParentDrive, AFirstSector + i);
        } catch (...) {
        }
        if ((AFirstSector + i + 1) % kJournalCheck == 0) PartRecScanJournals(AParentDrive, false, AFirstSector + i + 1);
    }
}

void TXFS::PartRecAddInodeCore(const TInodeCore& ACore)
{
    auto& cores = FPartRecInfo.InodeCores;
    if (ACore.InodeNumber <= 0 || cores.size() >= kMaxCores ||
        cores.count(ACore.InodeNumber) >= kMaxCoresPerInode)
        return;
    cores.emplace_hint(cores.upper_bound(ACore.InodeNumber), ACore.InodeNumber, ACore);
}

void TXFS::PartRecCollectInodeCore(const TBytes& buf, std::int64_t AOffset, std::int32_t AParentDrive,
                                   std::int64_t ASector)
{
    const std::int32_t room = static_cast<std::int32_t>(
        std::min<std::int64_t>(kMaxInodeBytes, static_cast<std::int64_t>(buf.size()) - AOffset));
    TInodeCore core;
    std::int32_t o = static_cast<std::int32_t>(AOffset);
    if (room <= 0 || !ParseInodeCore(buf, o, false, core, room)) return;
    core.SectorNumber = ASector;
    PartRecAddInodeCore(core);
    ForEachOpenVolume(AParentDrive, ASector, [&](std::int32_t s, const TDriveInfo&) { PartRecAddFilesOfInode(s, core); });
    if (core.FileType != TFileType::ftDirectory || core.DataForkFormat != XFS_DINODE_FMT_LOCAL ||
        FPartRecInfo.WalkedSectors.count(ASector) != 0)
        return;
    // A short-form directory: parsed with the facts of the volume that
    // holds it, else by its own version.
    TDirectoryEntry dir;
    dir.SectorNumber = ASector;
    dir.Inode = core.InodeNumber;
    dir.Typed = core.Version >= 3;
    std::int64_t end = core.ForkOffset + std::min<std::int64_t>(std::max<std::int64_t>(core.Size, 0), core.ForkSize);
    ForEachOpenVolume(AParentDrive, ASector, [&](std::int32_t s, const TDriveInfo& d) {
        if (dir.Drive >= 0) return;
        TInodeCore again;
        std::int32_t p = static_cast<std::int32_t>(AOffset);
        if (!ParseInodeCore(buf, p, false, again, std::min<std::int32_t>(room, d.XFSInfo.InodeSize))) return;
        dir.Drive = s;
        dir.Typed = d.XFSInfo.FlagInodeTypeInDir;
        end = again.ForkOffset + again.ForkSize;
    });
    ParseShortFormDirectory(buf, AOffset + core.ForkOffset, AOffset + end, dir.Typed, dir.FileEntries);
    const std::int32_t drive = dir.Drive;
    const std::int64_t k = PartRecMergeDirectoryEntry(std::move(dir));
    if (k >= 0 && drive >= 0) PartRecAddDirectoryFiles(drive, static_cast<std::uint32_t>(k), true, true);
}

void TXFS::PartRecCollectDirectoryBlock(const TBytes& buf, std::int64_t AOffset, std::int32_t AParentDrive,
                                        std::int64_t ASector)
{
    std::int32_t header = 0;
    if (GetDirectoryBlockKind(buf, AOffset, header) == 0) return;
    if (FPartRecInfo.DirectorySectors.size() < kMaxSectors) FPartRecInfo.DirectorySectors.push_back(ASector);
    bool taken = false;
    ForEachOpenVolume(AParentDrive, ASector, [&](std::int32_t s, const TDriveInfo& d) {
        taken = true;
        if (FPartRecInfo.WalkedSectors.count(ASector) != 0) return;
        const TBytes block = DirectoryBlockAt(buf, AOffset, d, ASector);
        TDirectoryEntry dir;
        dir.SectorNumber = ASector;
        dir.Drive = s;
        dir.Typed = d.XFSInfo.FlagInodeTypeInDir;
        std::int64_t dot = 0;
        ParseDirectoryBlock(&d, block, dir.FileEntries, dot);
        dir.Inode = OwnerOf(block, header, dot);
        const std::int64_t k = PartRecMergeDirectoryEntry(std::move(dir));
        if (k >= 0) PartRecAddDirectoryFiles(s, static_cast<std::uint32_t>(k), true, true);
        ProcessMessages();
    });
    if (taken) return;
    // No found volume holds it (yet): parsed by its own version, kept for
    // the volume found later that holds it, or for the end.
    const std::int64_t len = std::min<std::int64_t>(4096, static_cast<std::int64_t>(buf.size()) - AOffset);
    TBytes block(buf.begin() + AOffset, buf.begin() + AOffset + len);
    block.resize(4096, 0);
    const TDriveInfo guess = GuessedVolume(header == 64);
    TDirectoryEntry dir;
    dir.SectorNumber = ASector;
    dir.Typed = header == 64;
    std::int64_t dot = 0;
    ParseDirectoryBlock(&guess, block, dir.FileEntries, dot);
    dir.Inode = OwnerOf(block, header, dot);
    PartRecMergeDirectoryEntry(std::move(dir));
}

std::int64_t TXFS::PartRecMergeDirectoryEntry(TDirectoryEntry&& ADirectory)
{
    auto& info = FPartRecInfo;
    if (ADirectory.FileEntries.empty()) return -1;
    const auto key = std::make_tuple(ADirectory.SectorNumber, ADirectory.Drive, ADirectory.Inode);
    std::uint32_t k = 0;
    std::size_t from = 0;
    if (const auto it = info.DirectoryAt.find(key); it != info.DirectoryAt.end()) {
        k = it->second;
        TFileEntries& have = info.DirectoryEntries[k].FileEntries;
        from = have.size();
        for (TFileEntry& e : ADirectory.FileEntries)
            if (std::none_of(have.begin(), have.end(), [&](const TFileEntry& h) {
                    return h.Inode == e.Inode && h.FileType == e.FileType && h.FileName == e.FileName;
                }))
                have.push_back(std::move(e));
    } else {
        if (info.DirectoryEntries.size() >= kMaxDirectories) return -1;
        k = static_cast<std::uint32_t>(info.DirectoryEntries.size());
        info.DirectoryAt.emplace(key, k);
        info.DirectoryEntries.push_back(std::move(ADirectory));
    }
    const TFileEntries& entries = info.DirectoryEntries[k].FileEntries;
    for (std::size_t e = from; e < entries.size(); ++e)
        info.Named.emplace(entries[e].Inode, std::make_pair(k, static_cast<std::uint32_t>(e)));
    return k;
}

const TXFS::TInodeCore* TXFS::PartRecFindInodeCore(std::int32_t ADriveNumber, const TFileEntry& AEntry, bool ATyped,
                                                   bool ACheck) const
{
    const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    const auto [from, to] = FPartRecInfo.InodeCores.equal_range(AEntry.Inode);
    for (auto it = from; it != to; ++it) {
        // A type byte that names another kind: the inode is now another file's.
        if (ATyped && it->second.FileType != AEntry.FileType) continue;
        if (ACheck && (!d || !AtItsPlace(*d, it->second))) continue;
        return &it->second;
    }
    return nullptr;
}

void TXFS::PartRecAddFile(std::int32_t ADriveNumber, const TInodeCore* ACore, bool ACheck, TFileEntry& AFileEntry,
                          std::int64_t AParentInode)
{
    TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d || !Files) return;
    const auto live = FPartRecInfo.LiveInodes.find(ADriveNumber);
    const bool isLive = live != FPartRecInfo.LiveInodes.end() && live->second.count(AFileEntry.Inode) != 0;
    AFileEntry.Added = true;
    // A live name whose inode the volume's walk listed is that listing's;
    // a deleted one keeps nothing of the inode, which is now that file's.
    if (isLive && !AFileEntry.Deleted) return;
    if (isLive) ACore = nullptr;
    TFileInfo info;
    TFiles::ClearInfo(info, ADriveNumber);
    info.blnDeleted = true;
    info.FirstCluster = AFileEntry.Inode;
    info.strName = AFileEntry.FileName;
    info.blnFolder = AFileEntry.FileType == TFileType::ftDirectory;
    if (ACore) {
        info.blnFolder = ACore->FileType == TFileType::ftDirectory;
        info.TimeStamp.dtCreated = ACore->dtCreated;
        info.TimeStamp.dtModified = ACore->dtModified;
        info.TimeStamp.dtAccessed = ACore->dtAccessed;
        // Bytes are offered only when they are the name's own: its inode in
        // its place on this volume, and no live name of the volume has it.
        if (ACheck && !isLive && !info.blnFolder)
            info.aSize = std::max<std::int64_t>(ACore->Size, 0);
    }
    const std::int64_t parent =
        AParentInode <= 0 || (d->XFSInfo.RootInode > 0 && AParentInode == d->XFSInfo.RootInode) ? kRoot : AParentInode;
    if (Files->IsAdded(info, parent)) return;
    if (!ACore) {
        // Its kind is a guess: the walk may hold the name as the other kind.
        TFileInfo other = info;
        other.blnFolder = !info.blnFolder;
        if (Files->IsAdded(other, parent)) return;
    }
    Files->Add(info, parent, true);
}

void TXFS::PartRecAddFilesOfInode(std::int32_t ADriveNumber, const TInodeCore& ACore)
{
    auto& info = FPartRecInfo;
    const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d || ACore.InodeNumber <= 0) return;
    const auto range = info.Named.equal_range(ACore.InodeNumber);
    if (range.first == range.second || !AtItsPlace(*d, ACore)) return;
    // The pairs are copied: adding may not change the index, but stays clear of it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> named;
    for (auto it = range.first; it != range.second; ++it) named.push_back(it->second);
    for (const auto& [k, e] : named) {
        if (!Analysing) return;
        TDirectoryEntry& dir = info.DirectoryEntries[k];
        if (dir.Drive != ADriveNumber || e >= dir.FileEntries.size()) continue;
        TFileEntry& entry = dir.FileEntries[e];
        if (entry.Added || (dir.Typed && entry.FileType != ACore.FileType)) continue;
        PartRecAddFile(ADriveNumber, &ACore, true, entry, dir.Inode);
    }
}

void TXFS::PartRecAddDirectoryFiles(std::int32_t ADriveNumber, std::uint32_t ADirectory, bool ACheck,
                                    bool AOnlyNotAdded)
{
    auto& dirs = FPartRecInfo.DirectoryEntries;
    if (ADirectory >= dirs.size()) return;
    const std::size_t n = dirs[ADirectory].FileEntries.size();
    for (std::size_t e = 0; e < n && Analysing; ++e) {
        TDirectoryEntry& dir = dirs[ADirectory];
        TFileEntry& entry = dir.FileEntries[e];
        if (AOnlyNotAdded && entry.Added) continue;
        if (const TInodeCore* core = PartRecFindInodeCore(ADriveNumber, entry, dir.Typed, ACheck))
            PartRecAddFile(ADriveNumber, core, ACheck, entry, dir.Inode);
    }
}

void TXFS::PartRecAnalyseSubDrive(std::int32_t n)
{
    TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
    if (!d || !GetDriveInfo(d)) return;
    TWalk w;
    w.Drive = d;
    w.DriveNumber = n;
    std::unordered_set<std::int64_t>& live = FPartRecInfo.LiveInodes[n];
    TSink sink;
    sink.IsAdded = [](const TFileInfo& AInfo, std::int64_t AParent) { return Files && Files->IsAdded(AInfo, AParent); };
    sink.Add = [&live](const TFileInfo& AInfo, std::int64_t AParent) {
        if (!AInfo.blnDeleted) live.insert(AInfo.FirstCluster);
        if (Files) Files->Add(AInfo, AParent, true);
    };
    sink.Stop = [] { return !Analysing; };
    TFileEntry root;
    root.Inode = d->XFSInfo.RootInode;
    root.FileType = TFileType::ftDirectory;
    live.insert(root.Inode);
    AnalyseFileEntry(w, root, root.Inode, false, false, false, sink);
    const auto walked = [&](std::int64_t ABytes) {
        if (ABytes >= 0 && ABytes % kScanSector == 0) FPartRecInfo.WalkedSectors.insert(ABytes / kScanSector);
    };
    const std::int64_t bps = d->BytesPerSector;
    for (const std::int64_t b : w.AnalysedBlocks) {
        std::int64_t sector = 0;
        if (BlockNumberToSectorNumber(d, b, sector)) walked((d->FirstSector + sector) * bps);
    }
    for (const std::int64_t i : w.AnalysedInodes) {
        std::uint32_t group = 0;
        std::int64_t relative = 0, sector = 0;
        std::int32_t count = 0, offset = 0;
        if (InodeNumberToSectorNumber(d, i, group, relative, sector, count, offset))
            walked((d->FirstSector + sector) * bps + offset);
    }
    ProcessMessages();
    if (Analysing) PartRecBindToNewDrive(n);
}

void TXFS::PartRecBindToNewDrive(std::int32_t n)
{
    auto& info = FPartRecInfo;
    TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
    if (!d || !HasVolume(*d)) return;
    const TDriveInfo volume = *d;
    // Directories met before the volume was found: blocks are read again
    // with its facts (what their own version gave is set aside), short-form
    // inodes are its own now. The sectors of blocks are in rising order.
    const std::vector<std::int64_t>& blocks = info.DirectorySectors;
    for (TDirectoryEntry& dir : info.DirectoryEntries) {
        if (dir.Drive != -1 || !Inside(volume, dir.SectorNumber)) continue;
        if (std::binary_search(blocks.begin(), blocks.end(), dir.SectorNumber) ||
            info.WalkedSectors.count(dir.SectorNumber) != 0) {
            for (TFileEntry& e : dir.FileEntries) e.Added = true;
            dir.Drive = -2;
        } else {
            dir.Drive = n;
        }
    }
    const std::int64_t bytes = std::int64_t(volume.XFSInfo.DirectoryBlocks) * volume.XFSInfo.BlockSize;
    const auto first = std::lower_bound(blocks.begin(), blocks.end(), FirstSector512(volume));
    const std::vector<std::int64_t> inside(first, std::lower_bound(first, blocks.end(),
                                                                   FirstSector512(volume) + SectorsCount512(volume)));
    for (const std::int64_t sector : inside) {
        if (!Analysing) return;
        if (info.WalkedSectors.count(sector) != 0) continue;
        const std::int64_t inVolume = sector * kScanSector - volume.FirstSector * volume.BytesPerSector;
        if (inVolume < 0 || inVolume % volume.BytesPerSector != 0) continue;
        const TBytes block = ReadVolume(&volume, inVolume / volume.BytesPerSector, bytes);
        std::int32_t header = 0;
        if (block.empty() || GetDirectoryBlockKind(block, 0, header) == 0) continue;
        TDirectoryEntry dir;
        dir.SectorNumber = sector;
        dir.Drive = n;
        dir.Typed = volume.XFSInfo.FlagInodeTypeInDir;
        std::int64_t dot = 0;
        ParseDirectoryBlock(&volume, block, dir.FileEntries, dot);
        dir.Inode = OwnerOf(block, header, dot);
        PartRecMergeDirectoryEntry(std::move(dir));
        ProcessMessages();
    }
    for (auto it = info.InodeCores.begin(); it != info.InodeCores.end() && Analysing; ++it)
        if (Inside(volume, it->second.SectorNumber)) PartRecAddFilesOfInode(n, it->second);
}

void TXFS::PartRecAnalyseForNewDrive(std::int32_t AParentDrive, std::int64_t ASectorNumber)
{
    try {
        const auto isOwn = [](const TDriveInfo& f) { return f.FileSystem == TFileSystem::fsXFS; };
        const std::int32_t n = Drives ? Drives->PartRecAddSubdriveOfFound(AParentDrive, ASectorNumber, isOwn) : -1;
        if (n < 0) return;
        PartRecAnalyseSubDrive(n);
    } catch (...) {
    }
}

void TXFS::PartRecScanJournals(std::int32_t AParentDrive, bool AAll, std::int64_t ABound)
{
    try {
        std::vector<std::int32_t> due;
        ForEachOpenVolume(AParentDrive, -1, [&](std::int32_t s, TDriveInfo& d) {
            if (AAll || FirstSector512(d) + SectorsCount512(d) < ABound) due.push_back(s);
        });
        for (const std::int32_t s : due) {
            TDriveInfo* d = Drives->Get(s);
            if (!d || !Analysing) return;
            d->CanBeAnalysed = false;
            TWalk w;
            w.Drive = d;
            w.DriveNumber = s;
            TSink sink;
            sink.IsAdded = [](const TFileInfo& AInfo, std::int64_t AParent) { return Files && Files->IsAdded(AInfo, AParent); };
            sink.Add = [](const TFileInfo& AInfo, std::int64_t AParent) {
                if (Files) Files->Add(AInfo, AParent, true);
            };
            sink.Stop = [] { return !Analysing; };
            ScanJournal(w, false, sink);
        }
    } catch (...) {
    }
}

void TXFS::PartRecAddRemaining(std::int32_t AParentDrive)
{
    auto& dirs = FPartRecInfo.DirectoryEntries;
    const auto waiting = [](const TDirectoryEntry& dir) {
        return std::any_of(dir.FileEntries.begin(), dir.FileEntries.end(), [](const TFileEntry& e) { return !e.Added; });
    };
    // In the order of their folders' inodes: the model's list of parents
    // then grows at its end.
    std::vector<std::uint32_t> byInode(dirs.size());
    for (std::size_t k = 0; k < dirs.size(); ++k) byInode[k] = static_cast<std::uint32_t>(k);
    std::stable_sort(byInode.begin(), byInode.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return dirs[a].Inode < dirs[b].Inode; });
    // On its volume: the names no core took there, as deleted names.
    for (const std::uint32_t k : byInode) {
        TDirectoryEntry& dir = dirs[k];
        if (dir.Drive < 0 || !waiting(dir)) continue;
        const TDriveInfo* d = Drives->Get(dir.Drive);
        if (!d || !HasVolume(*d)) continue;
        for (TFileEntry& e : dir.FileEntries) {
            if (!Analysing) return;
            if (!e.Added) PartRecAddFile(dir.Drive, nullptr, false, e, dir.Inode);
        }
        ProcessMessages();
    }
    // Outside every found volume: one XFS sub-drive of their own. Their
    // names take kind and times from a core of the same inode number
    // wherever it was found, no bytes (nothing maps their blocks), else
    // their kind from the name.
    if (std::none_of(dirs.begin(), dirs.end(), [&](const TDirectoryEntry& dir) { return dir.Drive == -1 && waiting(dir); }))
        return;
    const std::int32_t n = Drives->PartRecAddSubdrive(AParentDrive, TFileSystem::fsXFS);
    if (Drives->IsWrongNumber(n) || !Files) return;
    std::vector<std::uint32_t> order;
    for (const std::uint32_t k : byInode)
        if (dirs[k].Drive == -1) order.push_back(k);
    for (std::size_t k = 0; k < order.size() && Analysing; ++k) PartRecAddDirectoryFiles(n, order[k], false, true);
    ProcessMessages();
    for (const std::uint32_t k : order) {
        TDirectoryEntry& dir = dirs[k];
        for (TFileEntry& e : dir.FileEntries) {
            if (!Analysing) return;
            if (e.Added) continue;
            e.Added = true;
            TFileInfo info;
            TFiles::ClearInfo(info, n);
            info.blnDeleted = true;
            info.FirstCluster = e.Inode;
            info.strName = e.FileName;
            info.blnFolder = !UnixFS::NameLooksLikeFile(e.FileName);
            const std::int64_t parent = dir.Inode > 0 ? dir.Inode : kRoot;
            if (Files->IsAdded(info, parent)) continue;
            Files->Add(info, parent, true);
        }
        ProcessMessages();
    }
}

void TXFS::PartRecDoAfterAnalyse(std::int32_t AParentDrive)
{
    try {
        if (Analysing && Drives) PartRecScanJournals(AParentDrive, true, 0);
        if (Analysing && Drives) PartRecAddRemaining(AParentDrive);
    } catch (...) {
    }
    FPartRecInfo = TPartRecInfo{};
}
