// ext in the full analysis: every directory's first block met on the drive
// is collected (with the whole blocks after it that read as its entries);
// a collected block goes live to the ext volume found whose "." inode
// starts exactly there, to any volume it lies in once the scan has passed
// that volume's end (each entry deleted when its inode is free), and what
// no volume took ends on one ext4 drive of its own. Each volume found then
// gets its journal pass.
#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uExtX.h"

namespace {

constexpr std::uint32_t kRootInode = 2;
constexpr std::int64_t kScanSector = 512;
// Records tile whole blocks; a block is at least this long.
constexpr std::int64_t kMinBlock = 1024;
// What the collected blocks may hold in all: past it no more are
// collected (the volumes found still bind what was).
constexpr std::size_t kMaxNames = std::size_t{1} << 24;
constexpr std::size_t kMaxNamePool = std::size_t{1} << 28;

bool IsExt(const TDriveInfo* d)
{
    return d && (d->FileSystem == TFileSystem::fsExt2 || d->FileSystem == TFileSystem::fsExt3 ||
                 d->FileSystem == TFileSystem::fsExt4);
}

std::uint32_t U16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }

}  // namespace

bool TExtX::ParseCollectedDirectory(const std::uint8_t* buf, std::size_t ALength, std::int64_t AOffset,
                                    std::int64_t& ASpan, TDirectoryEntries& AEntries,
                                    std::vector<std::uint8_t>* AUnits)
{
    ASpan = 0;
    AEntries.clear();
    if (AUnits) AUnits->clear();
    try {
        if (!IsDirectoryStart(buf, ALength, AOffset)) return false;
        const std::int64_t len = static_cast<std::int64_t>(ALength);
        // The entries up to the last block end a record chain met exactly.
        std::size_t kept = 0;
        std::int64_t p = AOffset;
        std::uint32_t consumed = 0;
        // "." and ".." together: ".." holds an indexed folder's tree root
        // in its slack.
        {
            const std::int64_t dots = 12 + U16(buf + AOffset + 16);
            const std::int64_t nameLength = buf[AOffset + 18];
            if (dots - 12 < 12 || dots % 4 != 0 || nameLength + 8 > dots - 12 || AOffset + dots > len) return true;
            if (!ParseDirectoryBlock(buf, static_cast<std::size_t>(AOffset + dots), AOffset, consumed, AEntries, true,
                                     true))
                return true;
            p = AOffset + dots;
        }
        for (;;) {
            if ((p - AOffset) % kMinBlock == 0) {
                kept = AEntries.size();
                ASpan = p - AOffset;
            }
            if (p + 8 > len) break;
            // A live record: a length no record can have, a type byte past
            // the known ones, a name with a NUL or a slash end the chain.
            const std::uint8_t* r = buf + p;
            const std::int64_t recordLength = U16(r + 4), nameLength = r[6];
            // The checksum tail of a block: a 12-byte record of type 0xDE.
            const bool tail = recordLength == 12 && nameLength == 0 && r[7] == 0xDE;
            if (recordLength < 12 || recordLength % 4 != 0 || nameLength + 8 > recordLength || (r[7] > 7 && !tail) ||
                p + recordLength > len)
                break;
            if (std::find_if(r + 8, r + 8 + nameLength, [](std::uint8_t c) { return c == 0 || c == '/'; }) !=
                r + 8 + nameLength)
                break;
            // "." opens the next directory: the chain ends before it.
            if (!ParseDirectoryBlock(buf, static_cast<std::size_t>(p + recordLength), p, consumed, AEntries, true,
                                     false))
                break;
            if (AUnits)
                AUnits->resize(AEntries.size(),
                               static_cast<std::uint8_t>(std::min<std::int64_t>((p - AOffset) / kMinBlock, 255)));
            p += recordLength;
        }
        AEntries.resize(std::max<std::size_t>(kept, std::min<std::size_t>(AEntries.size(), 2)));
        if (ASpan == 0) AEntries.resize(std::min<std::size_t>(AEntries.size(), 2));
        if (AUnits) AUnits->resize(AEntries.size(), 0);
        return true;
    } catch (...) {
        AEntries.clear();
        ASpan = 0;
        return false;
    }
}

void TExtX::PartRecClear()
{
    FPartRecJournalDrive = -1;
    FPartRecJournalFirst = -1;
    FPartRecJournalRuns.clear();
    FPartRecDirectoryEntries = TPartRecDirectoryEntries();
    FPartRecNames = std::vector<TPartRecName>();
    FPartRecNamePool = std::string();
}

std::size_t TExtX::PartRecMemory() const
{
    return FPartRecDirectoryEntries.capacity() * sizeof(TPartRecDirectoryEntry) +
           FPartRecNames.capacity() * sizeof(TPartRecName) + FPartRecNamePool.capacity();
}

void TExtX::PartRecDoBeforeAnalyse() { PartRecClear(); }

void TExtX::PartRecAnalyseSectors(const TByteDynArray& buf, std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        TDirectoryEntries entries;
        std::vector<std::uint8_t> units;
        const std::int64_t n = static_cast<std::int64_t>(buf.size()) / kScanSector;
        for (std::int64_t k = 0; k < n;) {
            std::int64_t span = 0;
            if (!ParseCollectedDirectory(buf.data(), buf.size(), k * kScanSector, span, entries, &units)) {
                ++k;
                continue;
            }
            if (entries.size() > 2 && entries[0].FileName == "." && FPartRecNames.size() < kMaxNames &&
                FPartRecNamePool.size() < kMaxNamePool) {
                TPartRecDirectoryEntry record;
                record.SectorNumber = ASectorNumber + k;
                record.Inode = entries[0].Inode;
                record.FirstName = static_cast<std::uint32_t>(FPartRecNames.size());
                const std::vector<bool> copies = SlackCopies(entries);
                for (std::size_t i = 2; i < entries.size(); ++i) {
                    const TDirectoryEntry& e = entries[i];
                    if (copies[i]) continue;
                    TPartRecName name;
                    name.Inode = e.Inode;
                    name.NameOffset = static_cast<std::uint32_t>(FPartRecNamePool.size());
                    name.NameLength = static_cast<std::uint16_t>(std::min<std::size_t>(e.FileName.size(), 0xFFFF));
                    name.FileType = e.FileType;
                    name.Deleted = e.Deleted;
                    name.Unit = i < units.size() ? units[i] : 0;
                    FPartRecNamePool.append(e.FileName, 0, name.NameLength);
                    FPartRecNames.push_back(name);
                }
                record.NameCount = static_cast<std::uint32_t>(FPartRecNames.size() - record.FirstName);
                if (record.NameCount > 0) {
                    PartRecOfferDirectory(ADriveNumber, record, true);
                    FPartRecDirectoryEntries.push_back(record);
                }
            }
            k += span > 0 ? (span + kScanSector - 1) / kScanSector : 1;
            ProcessMessages();
            if (!Analysing) return;
        }
    } catch (...) {
    }
}

void TExtX::PartRecOfferDirectory(std::int32_t AParentDrive, TPartRecDirectoryEntry& ARecord, bool AStrict)
{
    const TDriveInfo* drive = Drives ? Drives->Get(AParentDrive) : nullptr;
    if (!drive) return;
    const std::vector<std::int32_t> subs = drive->SubDrives;
    for (const std::int32_t s : subs) {
        const TDriveInfo* d = Drives->Get(s);
        if (!IsExt(d) || (AStrict && !d->CanBeAnalysed)) continue;
        PartRecAddDirectory(s, ARecord, AStrict);
        ProcessMessages();
        if (!Analysing) return;
    }
}

void TExtX::PartRecAddDirectory(std::int32_t ADriveNumber, TPartRecDirectoryEntry& ARecord, bool AStrict)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d || !Files) return;
        // Positions count 512-byte sectors of the scanned drive.
        const std::int64_t first = FirstSector512(*d), offset = ARecord.SectorNumber - first;
        if (offset < 0 || offset > SectorsCount512(*d)) return;
        const bool filled = IsSystemFilled(d);
        // The entries to add: strictly the whole directory as its "."
        // inode maps it (the collected block is its first; the blocks
        // after it need not follow on the drive); of a block of the
        // volume's journal only that block's own (the logged block after
        // it is a copy of some other block); else all that were collected.
        const std::int64_t blockSize = filled ? d->ExtXInfo.BlockSize : 0;
        TDirectoryEntries entries;
        if (AStrict) {
            // Live only where the "." inode's first run starts.
            if (blockSize <= 0 || (offset * kScanSector) % blockSize != 0) return;
            TAnalyzedInode self;
            if (!ReadInode(d, ARecord.Inode, self) || self.DataBlocks.empty() ||
                self.DataBlocks.front().Start != offset * kScanSector / blockSize)
                return;
            ReadDirectoryEntries(d, self.DataBlocks, false, entries);
            if (entries.size() < 2) return;
            const std::vector<bool> copies = SlackCopies(entries);
            std::size_t kept = 0;
            for (std::size_t i = 2; i < entries.size(); ++i)
                if (!copies[i]) entries[kept++] = std::move(entries[i]);
            entries.resize(kept);
        } else {
            const std::int64_t units = blockSize > 0 && InJournal(ADriveNumber, d, offset * kScanSector / blockSize)
                                           ? std::max<std::int64_t>(blockSize / kMinBlock, 1)
                                           : 256;
            const std::size_t end = std::min<std::size_t>(std::size_t{ARecord.FirstName} + ARecord.NameCount,
                                                          FPartRecNames.size());
            for (std::size_t i = ARecord.FirstName; i < end; ++i) {
                const TPartRecName& e = FPartRecNames[i];
                if (std::size_t{e.NameOffset} + e.NameLength > FPartRecNamePool.size() || e.Unit >= units) break;
                TDirectoryEntry entry;
                entry.Inode = e.Inode;
                entry.Deleted = e.Deleted;
                entry.FileType = e.FileType;
                entry.FileName.assign(FPartRecNamePool, e.NameOffset, e.NameLength);
                entries.push_back(std::move(entry));
            }
        }
        std::int64_t parent = ARecord.Inode == kRootInode ? FileMarkers::Root : ARecord.Inode;
        const bool parentFree = IsInodeFree(d, AStrict, ARecord.Inode);
        TInodeCache cache(d);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TDirectoryEntry& e = entries[i];
            // Slack bytes naming no inode of the volume are no entry.
            if (filled && e.Deleted && e.Inode > d->ExtXInfo.TotalInodeCount) continue;
            TFileInfo info;
            TFiles::ClearInfo(info, ADriveNumber);
            info.aDriveNumber = ADriveNumber;
            info.blnFolder = e.FileType == TFileType::ftDirectory;
            info.strName = e.FileName;
            // A block of a volume that is no first block of the folder it
            // names there is no live data of it: its entries are stale
            // (those still live are the folder's own, added already).
            info.blnDeleted = (filled && !AStrict) || parentFree || e.Deleted || IsInodeFree(d, AStrict, e.Inode);
            TAnalyzedInode inode;
            if (filled && e.Inode != 0 && ReadInode(d, e.Inode, inode, &cache)) {
                info.FirstCluster = e.Inode;
                info.aSize = inode.Size;
                info.TimeStamp.dtCreated = inode.dtInodeChanged;
                info.TimeStamp.dtModified = inode.dtModified;
                info.TimeStamp.dtAccessed = inode.dtAccessed;
                // Without the file-type feature the inode tells a folder,
                // as in the walk.
                if (e.FileType == TFileType::ftUnknown) info.blnFolder = inode.FileType == TFileType::ftDirectory;
                if ((i & 63) == 63) ProcessMessages();
                if (!Analysing) return;
            }
            // A stale file entry whose inode is in use names some live file
            // now: the same one under its live name (listed already), or a
            // reuse whose bytes are not this entry's; it keeps its name only.
            if (filled && !AStrict && !info.blnFolder && info.FirstCluster != 0 && !IsInodeFree(d, true, e.Inode)) {
                if (Files->IsAdded(info, parent)) continue;
                info.FirstCluster = 0;
                info.aSize = 0;
                info.TimeStamp.dtCreated = info.TimeStamp.dtModified = info.TimeStamp.dtAccessed = 0;
            }
            // A folder naming the directory itself would hold itself.
            if (info.blnFolder && info.FirstCluster != 0 && info.FirstCluster == parent) parent = 0;
            Files->Add(info, parent, true);
        }
        // Taken by this volume, also when its entries were there already
        // or belong to no directory (the logged blocks after a journal copy).
        ARecord.Added = true;
    } catch (...) {
    }
}

bool TExtX::InJournal(std::int32_t ADriveNumber, const TDriveInfo* d, std::int64_t ABlock)
{
    if (FPartRecJournalDrive != ADriveNumber || FPartRecJournalFirst != d->FirstSector) {
        FPartRecJournalDrive = ADriveNumber;
        FPartRecJournalFirst = d->FirstSector;
        FPartRecJournalRuns.clear();
        TAnalyzedInode journal;
        if (d->ExtXInfo.Journal.Inode != 0 && ReadInode(d, d->ExtXInfo.Journal.Inode, journal))
            FPartRecJournalRuns = std::move(journal.DataBlocks);
    }
    return std::any_of(FPartRecJournalRuns.begin(), FPartRecJournalRuns.end(), [&](const TDataBlock& r) {
        return r.Start > 0 && ABlock >= r.Start && ABlock - r.Start < r.Count;
    });
}

void TExtX::PartRecAddDirectories(std::int32_t ADriveNumber, bool AStrict)
{
    for (std::size_t k = FPartRecDirectoryEntries.size(); k-- > 0;) {
        PartRecAddDirectory(ADriveNumber, FPartRecDirectoryEntries[k], AStrict);
        ProcessMessages();
        if (!Analysing) return;
    }
}

void TExtX::PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        const auto isOwn = [](const TDriveInfo& f) { return IsExt(&f); };
        const std::int32_t n = Drives ? Drives->PartRecAddSubdriveOfFound(ADriveNumber, ASectorNumber, isOwn) : -1;
        if (n < 0) return;
        TDriveInfo* sub = Drives->Get(n);
        if (!sub) return;
        FillGroups(sub, false, sub->ExtXInfo.Groups);
        PartRecAddDirectories(n, true);
    } catch (...) {
    }
}

void TExtX::PartRecVolumeBound(std::int32_t ADriveNumber)
{
    try {
        // The scanned drive is itself this volume: it takes the scan's
        // blocks as a found volume does, until the scan passes its end.
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!IsExt(d) || !IsSystemFilled(d)) return;
        d->CanBeAnalysed = true;
        FillGroups(d, false, d->ExtXInfo.Groups);
        PartRecAddDirectories(ADriveNumber, true);
    } catch (...) {
    }
}

void TExtX::PartRecDriveAnalysed(std::int32_t ADriveNumber)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!IsSystemFilled(d) || Drives->IsEmpty(ADriveNumber)) return;
        for (TPartRecDirectoryEntry& record : FPartRecDirectoryEntries) {
            if (record.Added) continue;
            PartRecAddDirectory(ADriveNumber, record, false);
            ProcessMessages();
            if (!Analysing) return;
        }
        if ((d = Drives->Get(ADriveNumber))) AnalyseJournal(d, ADriveNumber, false);
    } catch (...) {
    }
}

void TExtX::PartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    try {
        const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (drive && Analysing) {
            const std::vector<std::int32_t> subs = drive->SubDrives;
            for (const std::int32_t s : subs) {
                const TDriveInfo* d = Drives->Get(s);
                if (IsExt(d) && d->CanBeAnalysed) {
                    PartRecDriveAnalysed(s);
                    if (TDriveInfo* e = Drives->Get(s)) e->CanBeAnalysed = false;
                }
                if (!Analysing) break;
            }
        }
        ProcessMessages();
        const bool left = std::any_of(FPartRecDirectoryEntries.begin(), FPartRecDirectoryEntries.end(),
                                      [](const TPartRecDirectoryEntry& r) { return !r.Added; });
        if (drive && Analysing && left) {
            // The blocks no volume took, once each: those a volume took are
            // listed there already.
            const std::int32_t n = Drives->PartRecAddSubdrive(ADriveNumber, TFileSystem::fsExt4);
            for (std::size_t k = 0; k < FPartRecDirectoryEntries.size() && Analysing && !Drives->IsWrongNumber(n); ++k)
                if (!FPartRecDirectoryEntries[k].Added) PartRecAddDirectory(n, FPartRecDirectoryEntries[k], false);
        }
    } catch (...) {
    }
    PartRecClear();
}
