// The UFS share of the full analysis: every place where directory data
// begins is collected, handed live to the sub-drive whose "." inode starts
// exactly there, as deleted to a sub-drive the scan has passed, and what no
// volume took goes to a UFS2 sub-drive of its own at the end.
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uUFS.h"
#include "e_uUFS_Internal.h"

using namespace UFSLayout;

namespace {

bool IsUFS(const TDriveInfo* d)
{
    return d && (d->FileSystem == TFileSystem::fsUFS1 || d->FileSystem == TFileSystem::fsUFS2);
}

}  // namespace

// FPartRecDirectoryEntries gathers directories across the calls of one scan, so a new scan has to
// start from an empty list.
void TUFS::PartRecDoBeforeAnalyse() { FPartRecDirectoryEntries.clear(); }

// Steps through the buffer by sector, with i counted from the buffer's start, and offers each
// directory found to the open sub-drives before storing it. Storing it lets sub-drives found later
// in the scan claim it too.
void TUFS::PartRecAnalyseSectors(const std::vector<std::uint8_t>& buf, std::int32_t ADriveNumber,
                                 std::int64_t ASectorNumber)
{
    // An exception ends the work on this buffer only; directories collected so far stay in the
    // list.
    try {
        const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!drive) return;
        const std::int64_t bps = SectorSize(drive);
        for (std::int64_t i = 0; i * bps < static_cast<std::int64_t>(buf.size());) {
            TPartRecDirectoryEntry entry;
            std::uint32_t consumed = 0;
            // Little-endian first; directory data that parses to nothing
            // is tried big-endian (a big-endian volume's folders).
            ParseDirectoryEntries(buf, i * bps, consumed, entry.DirectoryEntries, true, true, TByteOrder::boLittleEndian);
            if (consumed == 0) {
                entry.DirectoryEntries.clear();
                entry.ByteOrder = TByteOrder::boBigEndian;
                ParseDirectoryEntries(buf, i * bps, consumed, entry.DirectoryEntries, true, true, TByteOrder::boBigEndian);
            }
            // The first two entries are the directory itself and its parent, so a directory with
            // just these has nothing to list and is dropped.
            if (entry.DirectoryEntries.size() > 2 && entry.DirectoryEntries[0].FileName == ".") {
                entry.SectorNumber = ASectorNumber + i;
                // Binding comes before the move into the list: it needs the entry intact, and the
                // Added flag it may set has to travel along.
                PartRecBindToSubDrives(ADriveNumber, entry, true);
                FPartRecDirectoryEntries.push_back(std::move(entry));
            }
            // Continues at the sector after the parsed data, rounded up. With 512-byte sectors,
            // 1024 consumed bytes advance 2 sectors and 1100 advance 3; when nothing parsed, the
            // next sector is tried.
            i += consumed > 0 ? consumed / bps + (consumed % bps != 0 ? 1 : 0) : 1;
            if (!Analysing) return;
        }
        ProcessMessages();
    } catch (...) {
    }
}

// AOnlyOpen has two effects: it skips sub-drives that can no longer be analysed, and it is passed
// on as ACheck, so that the directory must also be proven live.
void TUFS::PartRecBindToSubDrives(std::int32_t ADriveNumber, TPartRecDirectoryEntry& AEntry, bool AOnlyOpen)
{
    const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!drive) return;
    const std::vector<std::int32_t> subs = drive->SubDrives;
    for (const std::int32_t s : subs) {
        const TDriveInfo* d = Drives->Get(s);
        if (!IsUFS(d) || (AOnlyOpen && !d->CanBeAnalysed)) continue;
        PartRecAddDirectory(s, AEntry, AOnlyOpen);
        if (!Analysing) return;
    }
}

// Lists one directory's entries under the given drive. With ACheck the directory must be proven
// live, and its entries keep their own deleted state; without it every entry is listed as deleted.
// Added is set only when the loop runs to its end, so a directory refused or interrupted earlier
// stays available to other volumes.
void TUFS::PartRecAddDirectory(std::int32_t ADriveNumber, TPartRecDirectoryEntry& AEntry, bool ACheck)
{
    try {
        const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d || AEntry.DirectoryEntries.size() < 2) return;
        const bool filled = IsSystemFilled(d);
        // A sub-drive without superblock facts spans the scanned drive.
        if (filled && (AEntry.SectorNumber < d->FirstSector || AEntry.SectorNumber > d->FirstSector + d->SectorsCount))
            return;
        if (filled && AEntry.ByteOrder != d->UFSInfo.ByteOrder) return;
        const std::uint32_t self = AEntry.DirectoryEntries[0].Inode;
        bool live = false;
        if (ACheck) {
            // Live: the "." inode's first run starts exactly here.
            if (!filled) return;
            // Sectors per fragment, at least 1 so that the divisions below hold. With 2048-byte
            // fragments and 512-byte sectors it is 4: a directory 40 sectors into the volume is
            // compared with fragment 10, while one at 42 is off the fragment grid and refused.
            const std::int64_t spf = std::max<std::int64_t>(d->UFSInfo.BlockSize / SectorSize(d), 1);
            const std::int64_t r = AEntry.SectorNumber - d->FirstSector;
            TAnalyzedInode inode;
            if (r % spf != 0 || !ReadInode(d, nullptr, true, inode, true, self) || inode.DataBlocks.empty() ||
                inode.DataBlocks.front().Start != r / spf)
                return;
            live = true;
        }
        // Children of inode 2 get the fixed root parent -8; others get their directory's inode
        // number. That number is also what a folder stores as FirstCluster, which is how the tree
        // links up, whatever order the directories are found in.
        const std::int64_t parent = self == kRootInode ? kRootParent : self;
        for (std::size_t i = 2; i < AEntry.DirectoryEntries.size(); ++i) {
            const TDirectoryEntry& e = AEntry.DirectoryEntries[i];
            TFileInfo info;
            TFiles::ClearInfo(info, ADriveNumber);
            info.aDriveNumber = ADriveNumber;
            info.blnFolder = e.FileType == TFileType::ftDirectory;
            info.strName = e.FileName;
            info.blnDeleted = live ? e.Deleted : true;
            TAnalyzedInode inode;
            bool other = false;
            // Size and times come from the inode, which can only be located when the superblock
            // facts are known.
            if (filled && ReadInode(d, nullptr, true, inode, false, e.Inode)) {
                info.FirstCluster = e.Inode;
                info.aSize = inode.Size;
                info.TimeStamp.dtCreated = inode.dtCreated;
                info.TimeStamp.dtModified = inode.dtModified;
                info.TimeStamp.dtAccessed = inode.dtAccessed;
                ProcessMessages();
                if (!Analysing) return;
            } else {
                other = !e.Deleted && e.FileType != TFileType::ftDirectory && e.FileType != TFileType::ftRegularFile &&
                        e.FileType != TFileType::ftUnknown;
                info.blnDeleted = true;
                // Without a readable inode a folder still keeps its inode number, so that its
                // contents, if found, hang below it. A file gets 0, as nothing tells where its
                // data lies.
                info.FirstCluster = info.blnFolder ? e.Inode : 0;
            }
            if (other) continue;  // links, devices, pipes and sockets
            if (Files) Files->Add(info, parent, true);
        }
        AEntry.Added = true;
    } catch (...) {
    }
}

// Called for a volume found during the scan. Directories read before it was known are already in
// the list, so they are offered again, and those whose "." inode starts at their sector are listed
// as live.
void TUFS::PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        const auto isOwn = [](const TDriveInfo& f) { return IsUFS(&f); };
        const std::int32_t n = Drives ? Drives->PartRecAddSubdriveOfFound(ADriveNumber, ASectorNumber, isOwn) : -1;
        if (n < 0) return;
        PartRecAddPending(n, true);
    } catch (...) {
    }
}

void TUFS::PartRecAddPending(std::int32_t ADriveNumber, bool ACheck)
{
    // Counts down with the test before the decrement, so the unsigned index never wraps and an
    // empty list is skipped.
    for (std::size_t k = FPartRecDirectoryEntries.size(); k-- > 0;) {
        PartRecAddDirectory(ADriveNumber, FPartRecDirectoryEntries[k], ACheck);
        ProcessMessages();
        if (!Analysing) return;
    }
}

// Gives the finished volume the directories nobody has claimed yet. The live check is off, so
// those within its sector range and of its byte order are listed as deleted.
void TUFS::PartRecDriveAnalysed(std::int32_t ADriveNumber)
{
    try {
        const TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!IsSystemFilled(d) || Drives->IsEmpty(ADriveNumber)) return;
        for (TPartRecDirectoryEntry& e : FPartRecDirectoryEntries) {
            if (e.Added) continue;
            PartRecAddDirectory(ADriveNumber, e, false);
            ProcessMessages();
            if (!Analysing) return;
        }
    } catch (...) {
    }
}

void TUFS::PartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    try {
        const TDriveInfo* drive = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (drive && Analysing) {
            // Sub-drives still open at the end of the scan get their leftovers first; only what
            // remains after that may go to the extra sub-drive.
            const std::vector<std::int32_t> subs = drive->SubDrives;
            for (const std::int32_t s : subs) {
                const TDriveInfo* d = Drives->Get(s);
                if (IsUFS(d) && d->CanBeAnalysed) PartRecDriveAnalysed(s);
            }
        }
        ProcessMessages();
        bool left = false;
        // The extra sub-drive is created only if at least one directory is still unclaimed.
        for (const TPartRecDirectoryEntry& e : FPartRecDirectoryEntries) left = left || !e.Added;
        if (drive && Analysing && left) {
            const std::int32_t n = Drives->PartRecAddSubdrive(ADriveNumber, TFileSystem::fsUFS2);
            // Only what no volume took: an entry is listed once.
            for (std::size_t k = FPartRecDirectoryEntries.size(); k-- > 0 && Analysing && !Drives->IsWrongNumber(n);)
                if (!FPartRecDirectoryEntries[k].Added) PartRecAddDirectory(n, FPartRecDirectoryEntries[k], false);
        }
    } catch (...) {
    }
    // Stands outside the try block so that the list is emptied after a stop or an exception as
    // well.
    FPartRecDirectoryEntries.clear();
}

