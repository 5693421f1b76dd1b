// The drive list's side of the full analysis: sub-drives made while a
// drive is scanned, volume starts recognised on the way, sub-drives closed
// once the scan has passed them, and the tidying after the scan.
#include <algorithm>
#include <array>

#include "e_uAnalyserTable.h"
#include "e_uBuffer.h"
#include "e_uDrives.h"
#include "e_uFiles.h"
#include "e_uAnalyse_Deep.h"

namespace {

constexpr std::int64_t kFloppyFATLimitKiB = 2097152;     // FAT16 up to 2 GiB

// Same kind for the placeholders: any FAT variant counts as FAT.
bool SameKind(TFileSystem A, TFileSystem B)
{
    return A == B || (IsFATFileSystem(A) && IsFATFileSystem(B));
}

// The kinds that keep an open placeholder sub-drive during a scan.
struct TPlaceholderKind {
    TPartRecAnalyseType Type;
    TFileSystem System;
};
std::array<TPlaceholderKind, 3> PlaceholderKinds(TFileSystem ADefaultFATSystem)
{
    return {{{TPartRecAnalyseType::atFAT, ADefaultFATSystem},
             {TPartRecAnalyseType::atExFAT, TFileSystem::fsExFAT},
             {TPartRecAnalyseType::atNTFS, TFileSystem::fsNTFS}}};
}

// Whether a sub-drive of the drive satisfies APredicate (number, record).
template <typename P>
bool HasSubDrive(const TDrives& ADrives, std::int32_t ADriveNumber, P&& APredicate)
{
    if (const TDriveInfo* parent = ADrives.Get(ADriveNumber))
        for (const std::int32_t s : parent->SubDrives)
            if (const TDriveInfo* e = ADrives.Get(s); e && APredicate(s, *e))
                return true;
    return false;
}

// Every sub-drive-related operation of an analyser for this file system.
const TPartRecOps* OpsOfSystem(TFileSystem AFileSystem)
{
    TPartRecAnalyseType kind{};
    return PartRecTypeOf(AFileSystem, kind) ? PartRecOpsOf(kind) : nullptr;
}

// A volume whose start is the scanned drive's own first sector (the drive
// is itself that volume) binds at once to the drive's placeholder of its
// kind, which stands there, described from its boot sector as the drive
// list describes a volume (so it lists what the fast analysis lists).
void BindPlaceholderAtStart(TDrives& ADrives, std::int32_t ADriveNumber, const TAnalyserRow& ARow,
                            TDriveInfo& ACandidate, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    const TDriveInfo* drive = ADrives.Get(ADriveNumber);
    if (!drive || !ARow.DescribeFoundVolume(ACandidate, buf, AStart) || ACandidate.SectorsCount <= 0 ||
        FirstSector512(ACandidate) != FirstSector512(*drive))
        return;
    const TFileSystem fs = ACandidate.FileSystem;
    std::int32_t sub = -1;
    for (const std::int32_t s : drive->SubDrives)
        if (const TDriveInfo* e = ADrives.Get(s); e && e->CanBeAnalysed && SameKind(e->FileSystem, fs) &&
                                                  ADrives.IsEmpty(s) && FirstSector512(*e) == FirstSector512(*drive)) {
            sub = s;
            break;
        }
    if (sub < 0)
        sub = ADrives.PartRecAddSubdrive(ADriveNumber, fs);
    TDriveInfo* d = ADrives.Get(sub);
    if (!d)
        return;
    d->FileSystem = d->DefaultSystem = fs;
    d->FirstSector = d->DefaultFirstSector = ACandidate.FirstSector;
    d->BytesPerSector = d->DefaultBytesPerSector = ACandidate.BytesPerSector;
    d->SectorsCount = d->DefaultSectorsCount = ACandidate.SectorsCount;
    ADrives.GetInfo(d, true, true, true);
    if (ARow.PartRec.PartRecVolumeBound)
        ARow.PartRec.PartRecVolumeBound(sub);
}

}  // namespace

void TDrives::PartRecClearInfo(std::int32_t aDriveNumber)
{
    try {
        PartRecInfo = TPartRecInfo{};
        FPlaceholderCheckDue = true;
        PartRecInfo.MainDrive = aDriveNumber;
        if (IsWrongNumber(aDriveNumber))
            return;
        PartRecInfo.Volumes = GetPhysicalDriveVolumes(aDriveNumber, false);
        if (IsFloppy(aDriveNumber)) {
            PartRecInfo.DefaultFATSystem = TFileSystem::fsFAT12;
        } else {
            const std::int64_t size = GetSize(aDriveNumber, false);
            PartRecInfo.DefaultFATSystem =
                size == 0 || size / 1024 > kFloppyFATLimitKiB ? TFileSystem::fsFAT32 : TFileSystem::fsFAT16;
        }
        PartRecInfo.LastNTFSFileIsSystem = false;
    } catch (...) {
    }
}

std::int32_t TDrives::PartRecAddSubdrive(std::int32_t AParentDrive, TFileSystem AFileSystem)
{
    try {
        const TDriveInfo* parent = Get(AParentDrive);
        if (!parent)
            return -1;
        const std::int32_t n = AddSubdrive(AParentDrive, parent->DriveIcon);
        TDriveInfo* sub = Get(n);
        if (!sub)
            return -1;
        sub->FileSystem = AFileSystem;
        sub->DefaultSystem = AFileSystem;
        if (FFiles)
            FFiles->DoBeforeAnalyse(n);
        if (const TPartRecOps* ops = OpsOfSystem(AFileSystem))
            if (ops->SubDriveDoBeforeAnalyse)
                ops->SubDriveDoBeforeAnalyse(n);
        return n;
    } catch (...) {
        return -1;
    }
}

std::int32_t TDrives::PartRecAddSubdriveOfFound(std::int32_t ADriveNumber, std::int64_t ASectorNumber,
                                                const std::function<bool(const TDriveInfo&)>& AIsOwn)
{
    try {
        const TDriveInfo* drive = Get(ADriveNumber);
        if (!drive || PartRecInfo.FoundDrives.empty())
            return -1;
        // Found records count in the scanned drive's sectors, which may be
        // larger than the scan's 512 bytes.
        const std::int64_t position = FirstSector512(*drive) + ASectorNumber;
        const auto& found = PartRecInfo.FoundDrives;
        for (std::size_t k = found.size(); k-- > 0;) {
            if (!AIsOwn(found[k]) || FirstSector512(found[k]) + SectorsCount512(found[k]) < position)
                continue;
            const std::int32_t n = PartRecAddSubdrive(PartRecInfo.MainDrive, found[k].FileSystem);
            if (IsWrongNumber(n))
                return -1;
            PartRecApplyFoundDriveInfoToDrive(n, static_cast<std::int32_t>(k));
            return n;
        }
    } catch (...) {
    }
    return -1;
}

void TDrives::PartRecApplyFoundDriveInfoToDrive(std::int32_t ADriveNumber, std::int32_t AFoundDriveNumber)
{
    try {
        TDriveInfo* d = Get(ADriveNumber);
        if (!d || AFoundDriveNumber < 0 || static_cast<std::size_t>(AFoundDriveNumber) >= PartRecInfo.FoundDrives.size())
            return;
        const TDriveInfo& f = PartRecInfo.FoundDrives[static_cast<std::size_t>(AFoundDriveNumber)];
        d->FileSystem = f.FileSystem;
        d->FirstSector = f.FirstSector;
        d->BytesPerSector = f.BytesPerSector;
        d->SectorsCount = f.SectorsCount;
        d->aFreeSize = f.aFreeSize;
        d->VolumeName = f.VolumeName;
        CopySystemsInfo(f, *d);
        d->DefaultSystem = d->FileSystem;
        d->DefaultFirstSector = d->FirstSector;
        d->DefaultBytesPerSector = d->BytesPerSector;
        d->DefaultSectorsCount = d->SectorsCount;
        const std::int64_t bps = std::max<std::int32_t>(d->BytesPerSector, 1);
        switch (d->FileSystem) {
        case TFileSystem::fsFAT12:
        case TFileSystem::fsFAT16:
        case TFileSystem::fsFAT32:
            d->DefaultSectorsPerCluster = d->FATInfo.SectorsPerCluster;
            break;
        case TFileSystem::fsExFAT:
            d->DefaultSectorsPerCluster = d->exFATInfo.SectorsPerCluster;
            break;
        case TFileSystem::fsNTFS:
            d->DefaultSectorsPerCluster = d->NTFSInfo.SectorsPerCluster;
            break;
        case TFileSystem::fsReFS:
            d->DefaultSectorsPerCluster = d->ReFSInfo.SectorsPerCluster;
            break;
        case TFileSystem::fsAPFS:
            d->DefaultSectorsPerCluster = d->APFSInfo.BlockSize / bps;
            break;
        case TFileSystem::fsHFS:
            d->DefaultSectorsPerCluster = d->HFSInfo.BlockSize / bps;
            break;
        case TFileSystem::fsExt2:
        case TFileSystem::fsExt3:
        case TFileSystem::fsExt4:
            d->DefaultSectorsPerCluster = d->ExtXInfo.BlockSize / bps;
            break;
        case TFileSystem::fsReiserFS:
            d->DefaultSectorsPerCluster = d->ReiserFSInfo.BlockSize / bps;
            break;
        case TFileSystem::fsXFS:
            d->DefaultSectorsPerCluster = d->XFSInfo.BlockSize / bps;
            break;
        case TFileSystem::fsUFS1:
        case TFileSystem::fsUFS2:
            d->DefaultSectorsPerCluster = d->UFSInfo.BlockSize / bps;
            break;
        case TFileSystem::fsUnknown:
            break;
        }
        d->CanBeAnalysed = true;
        PartRecInfo.FoundDrives.erase(PartRecInfo.FoundDrives.begin() + AFoundDriveNumber);
    } catch (...) {
    }
}

void TDrives::PartRecCheckForExistPartition(std::int32_t ADriveNumber, std::int64_t ASectorNumber,
                                            const std::vector<std::uint8_t>&, std::int32_t)
{
    try {
        const TDriveInfo* drive = Get(ADriveNumber);
        if (!drive || ASectorNumber == 0)
            return;
        const std::int64_t absolute512 = FirstSector512(*drive) + ASectorNumber;
        bool known = false;
        for (const std::int32_t v : PartRecInfo.Volumes)
            if (const TDriveInfo* e = Get(v); e && FirstSector512(*e) == absolute512)
                known = true;
        if (!known)
            return;
        for (const TPlaceholderKind& kind : PlaceholderKinds(PartRecInfo.DefaultFATSystem)) {
            if (!PartRecChosen(kind.Type) ||
                HasSubDrive(*this, ADriveNumber, [&](std::int32_t s, const TDriveInfo& e) {
                    return e.FileSystem == kind.System && IsEmpty(s);
                }))
                continue;
            const std::int32_t s = PartRecAddSubdrive(ADriveNumber, kind.System);
            TDriveInfo* sub = Get(s);
            const TDriveInfo* parent = Get(ADriveNumber);
            if (!sub || !parent)
                continue;
            // The sub-drive counts in the parent's unit.
            const std::int64_t units = Units512Of(*sub);
            if (absolute512 % units != 0)
                continue;
            sub->FirstSector = sub->DefaultFirstSector = absolute512 / units;
            sub->SectorsCount = sub->DefaultSectorsCount =
                (FirstSector512(*parent) + SectorsCount512(*parent) - absolute512) / units;
            GetInfo(sub, true, true, true);
        }
    } catch (...) {
    }
}

void TDrives::PartRecCheckForNewPartition(std::int32_t ADriveNumber, std::int64_t ASectorNumber,
                                          const std::vector<std::uint8_t>& buf, std::int32_t AStart,
                                          std::uint32_t ARows)
{
    try {
        const TDriveInfo* drive = Get(ADriveNumber);
        if (!drive)
            return;
        TFileSystem fs = TFileSystem::fsUnknown;
        if (!IsPartition(buf, AStart, fs, false, ARows))
            return;
        const TAnalyserRow& row = AnalyserRowOf(fs);
        if (!row.DescribeFoundVolume || !PartRecChosen(row.Kind))
            return;

        TDriveInfo candidate;
        ClearInfo(candidate);
        candidate.Drive = drive->Drive;
        candidate.DriveKind = drive->DriveKind;
        candidate.DriveTypes = drive->DriveTypes;
        candidate.DriveTypes.Exclude(TDriveType::dtPhysical).Include(TDriveType::dtVolume).Include(TDriveType::dtFound);
        candidate.RaidInfo = drive->RaidInfo;
        candidate.DefaultRaidInfo = drive->DefaultRaidInfo;
        // The candidate counts in the drive's unit until its analyser says
        // otherwise; a volume starts at one of the drive's sectors.
        const std::int64_t start512 = FirstSector512(*drive) + ASectorNumber;
        const std::int64_t units = Units512Of(*drive);
        if (start512 % units != 0)
            return;
        candidate.BytesPerSector = static_cast<std::int32_t>(SectorBytesOf(*drive));
        candidate.FileSystem = fs;
        candidate.FirstSector = start512 / units;
        const std::int64_t driveFirst512 = FirstSector512(*drive);
        const std::int64_t driveEnd512 = driveFirst512 + SectorsCount512(*drive);

        // Starts compare in 512-byte units: sub-drives and found volumes may
        // count in different ones.
        auto taken = [&](std::int64_t AStart512) {
            if (HasSubDrive(*this, ADriveNumber,
                            [&](std::int32_t, const TDriveInfo& e) { return FirstSector512(e) == AStart512; }))
                return true;
            for (const TDriveInfo& f : PartRecInfo.FoundDrives)
                if (FirstSector512(f) == AStart512)
                    return true;
            return false;
        };

        // The drive is itself this volume.
        if (start512 == driveFirst512) {
            BindPlaceholderAtStart(*this, ADriveNumber, row, candidate, buf, AStart);
            return;
        }
        // A start already taken, or one that lies where a taken volume of
        // this kind keeps a copy of its start, is no new volume.
        if (taken(start512))
            return;
        if (!row.DescribeFoundVolume(candidate, buf, AStart))
            return;
        const std::int64_t volumeUnits = Units512Of(candidate);
        for (const std::int64_t offset : row.CopyOffsets)
            if (taken(start512 - offset * volumeUnits))
                return;
        // The analyser may have moved the start to the volume's real one.
        const std::int64_t found512 = FirstSector512(candidate);
        if (found512 != start512 && (found512 < driveFirst512 || taken(found512)))
            return;
        const std::int64_t bytes = candidate.SectorsCount * SectorBytesOf(candidate);
        if (candidate.SectorsCount <= 0 || SectorsCount512(candidate) > driveEnd512 - driveFirst512 ||
            bytes < PartRecLayout::MinFoundVolumeBytes)
            return;
        PartRecInfo.FoundDrives.push_back(std::move(candidate));
    } catch (...) {
    }
}

void TDrives::PartRecCheckSubDrivesForEnd(std::int64_t SectorNumber, bool DeleteNTFSTruncated)
{
    try {
        const std::int32_t main = PartRecInfo.MainDrive;
        const TDriveInfo* drive = Get(main);
        if (!drive)
            return;
        const std::int64_t position512 = FirstSector512(*drive) + SectorNumber;
        // Last to first, without a copy of the list at every position. This
        // runs at every position of a scan, so a sub-drive that stays open
        // costs a few reads of its record; the list is read afresh only after
        // a close (which calls an analyser that may change it).
        bool closed = false;
        for (std::size_t k = drive->SubDrives.size(); k-- > 0;) {
            if (static_cast<std::size_t>(main) >= List.size())
                break;
            const std::vector<std::int32_t>& subs = List[static_cast<std::size_t>(main)].SubDrives;
            if (k >= subs.size())
                continue;
            const std::int32_t sub = subs[k];
            if (sub < 0 || static_cast<std::size_t>(sub) >= List.size())
                continue;
            TDriveInfo* d = &List[static_cast<std::size_t>(sub)];
            if (!d->CanBeAnalysed)
                continue;
            bool close;
            if (DeleteNTFSTruncated) {
                close = d->FileSystem == TFileSystem::fsNTFS && d->NTFSInfo.CanBeTruncated;
            } else {
                const std::int64_t units = Units512Of(*d);
                close = (d->FirstSector + d->SectorsCount) * units < position512;
            }
            if (!close)
                continue;
            if (const TPartRecOps* ops = OpsOfSystem(d->FileSystem))
                if (ops->PartRecDriveAnalysed)
                    ops->PartRecDriveAnalysed(sub);
            if ((d = Get(sub)))
                d->CanBeAnalysed = false;
            closed = true;
        }
        // Each chosen kind keeps an open placeholder: only a sub-drive closed
        // here can take the last one away (the scan makes them before it starts).
        if (!closed && !FPlaceholderCheckDue)
            return;
        FPlaceholderCheckDue = false;
        for (const TPlaceholderKind& kind : PlaceholderKinds(PartRecInfo.DefaultFATSystem))
            if (PartRecChosen(kind.Type) && !HasSubDrive(*this, main, [&](std::int32_t, const TDriveInfo& e) {
                    return e.CanBeAnalysed && SameKind(e.FileSystem, kind.System);
                }))
                PartRecAddSubdrive(main, kind.System);
    } catch (...) {
    }
}

namespace {

// Every file of drive Number moves to DestNumber, except a drive's top
// entry (which moves only when it is a custom folder); then the source's
// index joins the destination's and the source entry goes.
void MoveDriveFiles(TDrives& ADrives, std::int32_t Number, std::int32_t DestNumber)
{
    if (TFiles* files = ADrives.LinkedFiles())
        for (std::size_t i = 0; i < files->List.size(); ++i) {
            TFile& f = files->List[i];
            if (f.FileInfo.aDriveNumber != Number)
                continue;
            if (f.ParentCluster == FileMarkers::Unselected && !files->IsCustomFolder(static_cast<std::int32_t>(i)))
                continue;
            f.FileInfo.aDriveNumber = DestNumber;
        }
    ADrives.MergeParentClusters(Number, DestNumber);
    ADrives.Delete(Number);
}

}  // namespace

void TDrives::PartRecDoAfterAnalyse(std::int32_t ADriveNumber)
{
    try {
        if (IsWrongNumber(ADriveNumber))
            return;
        {
            const std::vector<std::int32_t> subs = List[static_cast<std::size_t>(ADriveNumber)].SubDrives;
            for (auto it = subs.rbegin(); it != subs.rend(); ++it)
                if (!IsWrongNumber(*it) && *it != ADriveNumber && IsEmpty(*it))
                    Delete(*it);
        }
        for (const TPartRecAnalyseType kind : PartRecAnalyserKinds)
            if (PartRecChosen(kind))
                if (const TPartRecOps* ops = PartRecOpsOf(kind); ops && ops->PartRecDoAfterAnalyse)
                    ops->PartRecDoAfterAnalyse(ADriveNumber);
        if (IsWrongNumber(ADriveNumber))
            return;

        const std::vector<std::int32_t> subs = List[static_cast<std::size_t>(ADriveNumber)].SubDrives;
        std::int32_t matching = -1, matches = 0;
        for (const std::int32_t s : subs) {
            const TDriveInfo* d = Get(s);
            const TDriveInfo* drive = Get(ADriveNumber);
            if (!d || !drive)
                continue;
            const std::int64_t difference = d->SectorsCount - drive->SectorsCount;
            if (d->FileSystem == drive->FileSystem && FirstSector512(*d) == FirstSector512(*drive) &&
                d->BytesPerSector == drive->BytesPerSector && difference >= -1024 && difference <= 1024) {
                matching = s;
                ++matches;
            }
        }
        auto finish = [&](std::int32_t ASub, std::int32_t AOwnRecord) {
            if (const TDriveInfo* d = Get(ASub))
                if (const TPartRecOps* ops = OpsOfSystem(d->FileSystem); ops && ops->SubDriveDoAfterAnalyse)
                    ops->SubDriveDoAfterAnalyse(AOwnRecord);
            if (FFiles)
                FFiles->DoAfterAnalyse(ASub);
        };
        if (!subs.empty() && matches == 1) {
            // The drive is itself that one volume: its files move to the drive.
            finish(matching, ADriveNumber);
            if (const TDriveInfo* d = Get(matching))
                CopySystemsInfo(TDriveInfo(*d), List[static_cast<std::size_t>(ADriveNumber)]);
            MoveDriveFiles(*this, matching, ADriveNumber);
            return;
        }
        for (const std::int32_t s : subs)
            finish(s, s);
    } catch (...) {
    }
}
