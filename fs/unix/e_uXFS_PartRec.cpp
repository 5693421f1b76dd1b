// XFS in the full analysis: found volumes become sub-drives and are walked
// (live tree, free-space names, log); directory blocks and short-form
// directory inodes met anywhere else on the drive end, with their names as
// deleted files, on an XFS sub-drive of their own.
#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uXFS.h"
#include "e_uXFS_Layout.h"

using namespace XFSLayout;

namespace {

constexpr std::int64_t kScanSector = 512;

// What a directory block outside any known volume is parsed with: its own
// version's header tells whether entries carry a type byte.
TDriveInfo GuessedVolume(bool AVersion5)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.XFSInfo.BlockSize = 4096;
    d.XFSInfo.DirectoryBlocks = 1;
    d.XFSInfo.FlagInodeTypeInDir = AVersion5;
    return d;
}

bool Inside(const TDriveInfo& d, std::int64_t ASector512)
{
    return ASector512 >= FirstSector512(d) && ASector512 < FirstSector512(d) + SectorsCount512(d);
}

}  // namespace

void TXFS::PartRecDoBeforeAnalyse() { FPartRecDirectories.clear(); }

void TXFS::PartRecAnalyseSectors(const TBytes& buf, std::int32_t, std::int64_t AFirstSector)
{
    try {
        const std::int64_t n = static_cast<std::int64_t>(buf.size()) / kScanSector;
        for (std::int64_t i = 0; i < n && Analysing; ++i) {
            const std::int64_t at = i * kScanSector;
            std::int32_t header = 0;
            if (GetDirectoryBlockKind(buf, at, header) != 0) {
                const std::int64_t len = std::min<std::int64_t>(4096, static_cast<std::int64_t>(buf.size()) - at);
                TBytes block(buf.begin() + at, buf.begin() + at + len);
                block.resize(4096, 0);
                const TDriveInfo guess = GuessedVolume(header == 64);
                TDirectoryEntry dir;
                dir.SectorNumber = AFirstSector + i;
                std::int64_t dot = 0;
                ParseDirectoryBlock(&guess, block, dir.FileEntries, dot);
                dir.Inode = header == 64 ? static_cast<std::int64_t>(Get(block, 40, 8)) : dot;
                if (!dir.FileEntries.empty()) FPartRecDirectories.push_back(std::move(dir));
            } else if (Get(buf, at, 2) == 0x494E) {
                // A short-form directory inode (one that starts the sector).
                TBytes inode(buf.begin() + at, buf.begin() + std::min<std::int64_t>(at + 2048, buf.size()));
                TInodeCore core;
                std::int32_t o = 0;
                if (!ParseInodeCore(inode, o, false, core, static_cast<std::int32_t>(inode.size())) ||
                    core.FileType != TFileType::ftDirectory || core.DataForkFormat != XFS_DINODE_FMT_LOCAL)
                    continue;
                TDirectoryEntry dir;
                dir.SectorNumber = AFirstSector + i;
                dir.Inode = core.InodeNumber;
                const std::int64_t end = std::min<std::int64_t>(core.ForkOffset + std::min<std::int64_t>(core.Size, 2048),
                                                                static_cast<std::int64_t>(inode.size()));
                ParseShortFormDirectory(inode, core.ForkOffset, end, core.Version >= 3, dir.FileEntries);
                if (!dir.FileEntries.empty()) FPartRecDirectories.push_back(std::move(dir));
            }
        }
        if (FPartRecDirectories.size() > (1u << 20)) FPartRecDirectories.resize(1u << 20);  // bounded by memory
    } catch (...) {
    }
}

void TXFS::PartRecAnalyseSubDrive(std::int32_t n)
{
    TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
    if (!d || !GetDriveInfo(d)) return;
    TWalk w;
    w.Drive = d;
    w.DriveNumber = n;
    TSink sink;
    sink.IsAdded = [](const TFileInfo& AInfo, std::int64_t AParent) { return Files && Files->IsAdded(AInfo, AParent); };
    sink.Add = [](const TFileInfo& AInfo, std::int64_t AParent) {
        if (Files) Files->Add(AInfo, AParent, true);
    };
    sink.Stop = [] { return !Analysing; };
    TFileEntry root;
    root.Inode = d->XFSInfo.RootInode;
    root.FileType = TFileType::ftDirectory;
    AnalyseFileEntry(w, root, root.Inode, false, false, false, sink);
    if (Analysing) ScanJournal(w, false, sink);
}

void TXFS::PartRecAnalyseForNewDrive(std::int32_t AParentDrive, std::int64_t ASectorNumber)
{
    try {
        if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
        const TDriveInfo* parent = Drives->Get(AParentDrive);
        if (!parent) return;
        const std::int64_t position = FirstSector512(*parent) + ASectorNumber;
        const auto& found = Drives->PartRecInfo.FoundDrives;
        std::int32_t pick = -1;
        for (std::size_t k = found.size(); k-- > 0 && pick < 0;)
            if (found[k].FileSystem == TFileSystem::fsXFS && FirstSector512(found[k]) + SectorsCount512(found[k]) >= position)
                pick = static_cast<std::int32_t>(k);
        if (pick < 0) return;
        const std::int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, TFileSystem::fsXFS);
        if (Drives->IsWrongNumber(n)) return;
        Drives->PartRecApplyFoundDriveInfoToDrive(n, pick);
        PartRecAnalyseSubDrive(n);
    } catch (...) {
    }
}

void TXFS::PartRecDoAfterAnalyse(std::int32_t AParentDrive)
{
    try {
        if (!Analysing || !Drives || FPartRecDirectories.empty()) {
            FPartRecDirectories.clear();
            return;
        }
        // What an XFS volume of the drive holds was read by its own walk.
        std::vector<const TDirectoryEntry*> left;
        for (const TDirectoryEntry& dir : FPartRecDirectories) {
            bool covered = false;
            for (std::int32_t i = 0; i < Drives->Count() && !covered; ++i)
                if (const TDriveInfo* d = Drives->Get(i); d && d->FileSystem == TFileSystem::fsXFS && Inside(*d, dir.SectorNumber))
                    covered = true;
            if (!covered) left.push_back(&dir);
        }
        if (left.empty()) {
            FPartRecDirectories.clear();
            return;
        }
        const std::int32_t n = Drives->PartRecAddSubdrive(AParentDrive, TFileSystem::fsXFS);
        if (Drives->IsWrongNumber(n) || !Files) {
            FPartRecDirectories.clear();
            return;
        }
        for (const TDirectoryEntry* dir : left) {
            for (const TFileEntry& e : dir->FileEntries) {
                if (!Analysing) break;
                // Typed by the extension: nothing else is known of them.
                TFileInfo info;
                TFiles::ClearInfo(info, n);
                info.blnDeleted = true;
                info.FirstCluster = e.Inode;
                info.strName = e.FileName;
                const std::size_t dot = e.FileName.rfind('.');
                const std::size_t ext = dot == std::string::npos ? 0 : e.FileName.size() - dot;
                info.blnFolder = !(dot != std::string::npos && ext >= 2 && ext <= 5);
                const std::int64_t parent = dir->Inode > 0 ? dir->Inode : -8;
                if (Files->IsAdded(info, parent)) continue;
                Files->Add(info, parent, true);
            }
            ProcessMessages();
        }
    } catch (...) {
    }
    FPartRecDirectories.clear();
}
