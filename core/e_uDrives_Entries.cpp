// Entries that tools add and remove: virtual partitions over a sector
// range, assembled RAID sets with their volumes and gaps, and closing
// mounted images, virtual partitions, found volumes and RAID sets.
#include <algorithm>
#include <limits>
#include <memory>

#include "e_uDrives.h"
#include "e_uAnalyse.h"
#include "e_uExternals.h"
#include "e_uFiles.h"
#include "e_uHooks.h"
#include "e_uModelsCommon.h"

namespace {

// A gap shorter than this many bytes gets no entry.
constexpr std::int64_t MinimumGapBytes = 104857600;  // 100 MiB
// Gaps of up to this many sectors are alignment, not space.
constexpr std::int64_t AlignmentSectors = 256;

// Compares in whole sectors, rounding the byte limit up, so no product of sector count and sector
// size can overflow. 100 MiB is 204800 sectors of 512 bytes or 25600 of 4096. A zero or negative
// count or sector size answers false.
bool IsAtLeastBytes(std::int64_t ASectors, std::int64_t ABytesPerSector, std::int64_t ABytes)
{
    if (ASectors <= 0 || ABytesPerSector <= 0)
        return false;
    return ASectors >= (ABytes + ABytesPerSector - 1) / ABytesPerSector;
}

// Adds " (text)" to a caption unless the caption already holds the text.
void AddToCaption(std::string& ACaption, const std::string& AText)
{
    if (!AText.empty() && ACaption.find(AText) == std::string::npos)
        ACaption += " (" + AText + ")";
}

}  // namespace

void TDrives::ClearDefaults(TDriveInfo& ADrive)
{
    ADrive.DefaultSystem = TFileSystem::fsUnknown;
    ADrive.DefaultFirstSector = 0;
    ADrive.DefaultBytesPerSector = 0;
    ADrive.DefaultSectorsCount = 0;
    ADrive.DefaultSectorsPerCluster = 0;
}

// Builds a volume entry over a range of an existing entry's device and returns its index, or -1
// for a wrong number or a failure. The range is stored as given, with no check against the
// source's size.
std::int32_t TDrives::CreateVirtual(std::int32_t aDriveNumber, std::int64_t aFirstSector,
                                    std::int64_t SectorsCount)
{
    try {
        const TDriveInfo* d = Get(aDriveNumber);
        if (!d)
            return -1;
        TDriveInfo rec;
        ClearInfo(rec);
        // The counter moves before probing and adding, so a failure further down leaves a hole in
        // the numbering.
        rec.Caption = FormatLangText(Lang_e_Drives[19], {std::to_string(VirtualPartitionsCount)});
        ++VirtualPartitionsCount;
        rec.Drive = d->Drive;
        rec.DriveKind = d->DriveKind;
        rec.DriveTypes = d->DriveTypes;
        rec.DriveTypes.Exclude(TDriveType::dtPhysical).Include(TDriveType::dtVolume).Include(TDriveType::dtVirtual);
        rec.DriveIcon = ModelIcons.DiskNormal;
        rec.RaidInfo = d->RaidInfo;
        rec.DefaultRaidInfo = d->DefaultRaidInfo;
        rec.FirstSector = aFirstSector;
        rec.SectorsCount = SectorsCount;
        ClearDefaults(rec);
        // Probing comes after the device, range and RAID facts are set, and before the caption is
        // finished, which needs the volume name and file system. Its result is not looked at: a
        // range without a recognised volume is added too.
        GetInfo(&rec, true, false, false);
        if (!rec.VolumeName.empty())
            AddToCaption(rec.Caption, rec.VolumeName);
        else if (rec.FileSystem == TFileSystem::fsAPFS)
            AddToCaption(rec.Caption, GetAPFSContainerCaption(&rec));
        return Add(rec, true);
    } catch (...) {
        return -1;
    }
}

// Only unnamed sets draw a number from the caller's counters, with JBODs counted apart from other
// RAID types. A failure gives an empty name.
std::string TDrives::GetRaidName(const TRaidInfo& ARaidInfo, bool AExclusive, std::int32_t& ARaidCount,
                                 std::int32_t& AJbodCount) const
{
    try {
        if (!ARaidInfo.Name.empty()) {
            std::string name = ARaidInfo.Name;
            // The name becomes the set's Drive, which CreateRaidVolume copies into its volumes, so
            // two sets must not share one. With "Set" and "Set 2" already listed, a further "Set"
            // becomes "Set 3".
            if (AExclusive) {
                auto taken = [this](const std::string& AName) {
                    for (std::int32_t i = 0; i < Count(); ++i)
                        if (IsRaidPhysical(i) && List[static_cast<std::size_t>(i)].Drive == AName)
                            return true;
                    return false;
                };
                // At most one try per entry: one of them is free.
                for (std::int32_t k = 2; taken(name) && k <= Count() + 2; ++k)
                    name = ARaidInfo.Name + " " + std::to_string(k);
            }
            return name;
        }
        if (ARaidInfo.RaidType == TRaidType::rtJbod)
            return FormatLangText(Lang_e_Raid[6], {std::to_string(AJbodCount++)});
        return FormatLangText(Lang_e_Raid[3], {std::to_string(ARaidCount++)});
    } catch (...) {
        return {};
    }
}

std::string TDrives::AddRaidManufacturer(const TRaidInfo& ARaidInfo, const std::string& AValue)
{
    if (ARaidInfo.Manufacturer == TRaidManufacturer::rmUnknown)
        return AValue;
    return AValue + " (" + GetRaidVendorName(ARaidInfo.Manufacturer) + ")";
}

std::int32_t TDrives::CreateRaidPhysical(const TRaidInfo& ARaidInfo)
{
    try {
        TDriveInfo rec = GetRaidPhysical(ARaidInfo);
        rec.DriveIcon = ModelIcons.DiskNormal;
        rec.DriveKind = TDriveStringKind::dskRaid;
        // Drive holds the bare unique name; the manufacturer goes into the caption only, so
        // comparisons by Drive are not affected by it.
        rec.Drive = GetRaidName(ARaidInfo, true, PhysicalRaidsCount, PhysicalJbodsCount);
        rec.Caption = AddRaidManufacturer(ARaidInfo, rec.Drive);
        return Add(rec, true);
    } catch (...) {
        return -1;
    }
}

// Completes the caller's record in place and adds it below an already listed set. The caller must
// have filled its range, RaidInfo and ReceivedType; Drive and DriveKind come from the parent.
std::int32_t TDrives::CreateRaidVolume(TDriveInfo* ADriveInfo, std::int32_t AParentDriveNumber,
                                       std::int32_t& ADiskNumber)
{
    try {
        const TDriveInfo* parent = Get(AParentDriveNumber);
        if (!parent || !ADriveInfo)
            return -1;
        TDriveInfo& rec = *ADriveInfo;
        // A gap takes its number from the list-wide counter, replacing the caption
        // AddUnallocatedSpaces gave it, and leaves ADiskNumber alone. Partitions therefore stay
        // numbered in sequence whatever gaps lie between them.
        if (rec.ReceivedType == TReceivedType::rtByUnallocatedSpace) {
            rec.Caption = FormatLangText(Lang_e_Drives[23], {std::to_string(UnallocatedCount)});
            ++UnallocatedCount;
        } else {
            rec.Caption = FormatLangText(Lang_e_Drives[22], {parent->Drive, std::to_string(ADiskNumber)});
            ++ADiskNumber;
        }
        rec.Drive = parent->Drive;
        rec.DriveKind = parent->DriveKind;
        rec.DefaultRaidInfo = rec.RaidInfo;
        GetInfo(&rec, false, true, false);
        if (rec.FileSystem == TFileSystem::fsAPFS)
            rec.Caption += " (" + GetAPFSContainerCaption(&rec) + ")";
        else
            AddToCaption(rec.Caption, rec.VolumeName);
        return Add(rec, true);
    } catch (...) {
        return -1;
    }
}

// Sorts the partitions by position and inserts an entry for each large enough gap before, between
// and after them. An empty list on a large enough disk yields one gap over the whole disk.
void TDrives::AddUnallocatedSpaces(const TDriveInfo* APhysicalDrive, TDrivesInfo& APartitions)
{
    if (!APhysicalDrive)
        return;
    try {
        // The walk below relies on ascending starts. They are compared in 512-byte units because
        // entries may count in different sector sizes.
        std::stable_sort(APartitions.begin(), APartitions.end(),
                         [](const TDriveInfo& A, const TDriveInfo& B) { return FirstSector512(A) < FirstSector512(B); });
        std::int32_t k = 0;
        const std::int64_t bytesPerSector = APhysicalDrive->BytesPerSector;
        // Start and length are in the disk's own sectors. The number in the caption restarts at 0
        // with each call.
        auto makeGap = [&](std::int64_t AStart, std::int64_t ALength) {
            TDriveInfo gap;
            ClearInfo(gap);
            gap.Drive = APhysicalDrive->Drive;
            gap.DriveKind = APhysicalDrive->DriveKind;
            gap.DriveTypes = APhysicalDrive->DriveTypes;
            gap.DriveTypes.Exclude(TDriveType::dtPhysical).Include(TDriveType::dtVolume);
            gap.DriveIcon = IsRemovable(APhysicalDrive) && !IsRaid(APhysicalDrive) ? ModelIcons.DiskRemovable
                                                                                  : ModelIcons.DiskNormal;
            gap.Caption = FormatLangText(Lang_e_Drives[23], {std::to_string(k)});
            ++k;
            gap.ReceivedType = TReceivedType::rtByUnallocatedSpace;
            gap.FirstSector = gap.DefaultFirstSector = AStart;
            gap.SectorsCount = gap.DefaultSectorsCount = ALength;
            gap.RaidInfo = APhysicalDrive->RaidInfo;
            gap.RaidInfo.Status = TRaidStatus::rsUnknown;
            gap.DefaultRaidInfo = APhysicalDrive->RaidInfo;
            GetInfo(&gap, true, false, false);
            gap.DefaultSystem = gap.FileSystem;
            return gap;
        };
        // First disk sector after the partition handled last; a gap runs from here to the next
        // start.
        std::int64_t p = 0;
        // A partition may count in its volume's own sectors: its place is
        // taken in the disk's.
        const std::int64_t diskUnits = Units512Of(*APhysicalDrive);
        for (std::size_t i = 0; i < APartitions.size(); ++i) {
            // Starts round down here and ends round up below, so a gap never reaches into a
            // neighbouring partition. With diskUnits 8, a partition at 2049 of length 100 gives
            // start 256 and end 269.
            const std::int64_t start = FirstSector512(APartitions[i]) / diskUnits;
            if (start - p > AlignmentSectors && IsAtLeastBytes(start - p, bytesPerSector, MinimumGapBytes)) {
                APartitions.insert(APartitions.begin() + static_cast<std::ptrdiff_t>(i), makeGap(p, start - p));
                // The insertion moved the partition one place on. Without this step its end would
                // be taken from the gap, and the partition would be visited again.
                ++i;
            }
            p = (FirstSector512(APartitions[i]) + SectorsCount512(APartitions[i]) + diskUnits - 1) / diskUnits;
        }
        const std::int64_t end = APhysicalDrive->SectorsCount;
        if (end - p > AlignmentSectors && IsAtLeastBytes(end - p, bytesPerSector, MinimumGapBytes))
            APartitions.push_back(makeGap(p, end - p));
    } catch (...) {
    }
}

void TDrives::RemoveImageDisk(std::int32_t ADriveNumber)
{
    const TDriveInfo* d = Get(ADriveNumber);
    if (!d || !IsPhysical(d))
        return;
    // Searches from the back, so the last record with this Drive goes. The erase needs a forward
    // iterator to the same element, hence next before base, and it invalidates the loop's
    // iterator, hence the immediate return.
    for (auto it = FPhysicalDrives.rbegin(); it != FPhysicalDrives.rend(); ++it)
        if (it->Drive == d->Drive) {
            FPhysicalDrives.erase(std::next(it).base());
            return;
        }
}

// Asks once for the whole selection; any answer but OK leaves everything as it is.
void TDrives::CloseDisks(std::vector<std::int32_t> DriveNumbers)
{
    try {
        if (DriveNumbers.empty())
            return;
        std::string question;
        if (DriveNumbers.size() == 1) {
            const TDriveInfo* d = Get(DriveNumbers[0]);
            question = FormatLangText(Lang_e_Message[11], {d ? d->Caption : std::string()});
        } else {
            question = Lang_e_Message[12];
        }
        if (::ShowMessageBox(question, EngineHooks::MB_OKCANCEL | EngineHooks::MB_ICONQUESTION) !=
            EngineHooks::IDOK)
            return;

        // Every given number follows the deletions, also those of entries
        // that go with a disk, so each later step names the right entry.
        std::vector<std::unique_ptr<TTrackedNumber>> numbers;
        // Held by pointer because a tracked number cannot be copied or moved, and the list keeps
        // its address while it lives.
        numbers.reserve(DriveNumbers.size());
        for (std::int32_t n : DriveNumbers)
            numbers.push_back(std::make_unique<TTrackedNumber>(*this, n));

        IsUpdating = true;
        try {
            // Goes from the last given number to the first, skipping entries that already went
            // with another. Given 5 and 2, entry 2 goes first and, if it goes alone, the other
            // number has become 4.
            for (std::size_t i = numbers.size(); i-- > 0;) {
                const TTrackedNumber& n = *numbers[i];
                if (n.Deleted || IsWrongNumber(n.Value))
                    continue;
                // This reference points into List and is invalid once DeleteEntry has run, so the
                // image records that are looked up by Drive are removed first.
                const TDriveInfo& d = List[static_cast<std::size_t>(n.Value)];
                if (IsVMware(n.Value))
                    DeleteVMware(d.Drive);
                else if (IsMounted(&d))
                    RemoveImageDisk(n.Value);
                DeleteEntry(n.Value);
            }
        } catch (...) {
        }
        IsUpdating = false;
        // Raised after IsUpdating is cleared, also when a failure cut the loop short. The first
        // given number is handled last, so its Value already reflects the earlier deletions.
        RaiseEvent(OnDeleted, numbers.front()->Value);
    } catch (...) {
        IsUpdating = false;
    }
}
