// Filling the drive list from the machine: mounted volumes (in the place of
// lettered volumes), the partitions and gaps of every disk, and the disks.
#include <algorithm>

#include "e_uDrives.h"
#include "e_uDrives_Linux.h"
#include "e_uFiles.h"
#include "e_uFormat.h"
#include "e_uHooks.h"
#include "e_uLanguage.h"
#include "e_uSectors.h"
#include "e_uSystemInfo.h"
#include "linux/e_uLinuxStorage.h"
#include "uPartitionsInfo.h"

namespace {

// Applies to partitions and gaps alike. The test is a strict less-than, so 204800 sectors of 512
// bytes are listed and 204799 are not.
constexpr std::int64_t kSmallestListedBytes = 104857600;  // 100 MiB
constexpr std::uint32_t kRemovableMedia = 11;
constexpr std::int64_t kVolumeProbeBytes = 132 * 512;  // as an image's first bytes are probed

// Gives a divisor that cannot be zero: a disk reporting 0 bytes per sector counts as 512. It also
// keeps the quotient by 512 in GetVolumeExtents at 1 or more.
std::uint32_t DiskSectorBytes(const TPhysicalDrive& ADisk)
{
    return std::max<std::uint32_t>(ADisk.DiskGeometry.BytesPerSector, 512);
}

// A disk whose first sector starts a volume (a loop device of a volume
// image, a disk formatted without a partition table) holds that volume
// alone, as an image of one does: it is recognised from the same first
// bytes, and what its boot code resembles as a partition table is not read.
bool DiskStartsVolume(const TPhysicalDrive& ADisk)
{
    if (ADisk.DriveNumber < 0) return false;  // an image: its mounting decided
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = ADisk.Drive;
    d.DriveKind = TDriveStringKind::dskDevice;
    const std::int64_t bps = DiskSectorBytes(ADisk);
    d.BytesPerSector = static_cast<std::int32_t>(bps);
    d.SectorsCount = ADisk.DiskSize / bps;
    // Rounded up to whole sectors, so the probe covers at least 67584 bytes: 132 sectors of 512
    // bytes, or 17 of 4096 bytes (69632 bytes).
    const std::int64_t sectors = (kVolumeProbeBytes + bps - 1) / bps;
    std::vector<std::uint8_t> probe(static_cast<std::size_t>(sectors * bps), 0);
    // A disk that cannot be read counts as not starting a volume, so its partition entries are
    // still listed.
    if (ReadSectors(&d, 0, sectors, probe.data(), static_cast<std::int32_t>(bps)) == 0) return false;
    TFileSystem fs = TFileSystem::fsUnknown;
    return TDrives::IsPartition(probe, 0, fs, true);
}

}  // namespace

// Removable is tested first, so a drive that is both removable and mounted gets the removable
// icon. DriveTypes must be complete before this is called.
std::int32_t TDrives::DiskIconOf(const TDriveInfo& ADriveInfo)
{
    if (ADriveInfo.DriveTypes.Has(TDriveType::dtRemovable))
        return ModelIcons.DiskRemovable;
    if (ADriveInfo.DriveTypes.Has(TDriveType::dtMounted))
        return ModelIcons.DiskMounted;
    return ModelIcons.DiskNormal;
}

// Maps the kernel's mount type to a file system by exact, case-sensitive match. Other names, vfat
// among them, give fsUnknown, which lets BindVolumeToPartition fall back on the partition's MBR
// type.
TFileSystem FileSystemByMountType(const std::string& AType)
{
    if (AType == "exfat")
        return TFileSystem::fsExFAT;
    if (AType == "ntfs" || AType == "ntfs3")
        return TFileSystem::fsNTFS;
    if (AType == "ext2")
        return TFileSystem::fsExt2;
    if (AType == "ext3")
        return TFileSystem::fsExt3;
    if (AType == "ext4")
        return TFileSystem::fsExt4;
    if (AType == "xfs")
        return TFileSystem::fsXFS;
    if (AType == "hfsplus")
        return TFileSystem::fsHFS;
    if (AType == "apfs")
        return TFileSystem::fsAPFS;
    if (AType == "reiserfs")
        return TFileSystem::fsReiserFS;
    return TFileSystem::fsUnknown;
}

// If the disk scan throws, the assignment does not take place and FPhysicalDrives keeps what it
// held before.
void TDrives::FillPartitions()
{
    try {
        FPhysicalDrives = PartitionsInfo.GetPhysicalDrives();
    } catch (...) {
    }
}

// The order matters. The disks come first because mounted volumes are bound to their partitions,
// and the whole-disk entries come last because they check whether a listed volume already starts
// at sector 0 of the disk.
void TDrives::Fill()
{
    try {
        Clear();
        FillPartitions();
        ProcessMessages();
        FillVolumes(false);
        FillPhysicalDrives(false);
        // Raised after all three steps, so a handler sees the complete list and indexes that this
        // fill no longer changes.
        if (OnAdded)
            for (std::int32_t i = 0; i < Count(); ++i)
                OnAdded(i);
    } catch (...) {
    }
}

// Mounted volumes go in first so that the partition pass can skip them. Within a disk, partitions
// go before gaps, because gaps are measured against the list: a partition added later would be
// reported as unallocated space.
void TDrives::FillVolumes(bool CanAddToTreeView)
{
    // The numbers put into generated captions restart at 0 for each fill.
    FNextLocalNumber = FNextRemovableNumber = FNextSystemNumber = FNextAPFSNumber = 0;
    FillLetteredVolumes(CanAddToTreeView);
    for (std::size_t i = 0; i < FPhysicalDrives.size(); ++i) {
        if (DiskStartsVolume(FPhysicalDrives[i])) continue;  // the disk's own entry is the volume
        FillDiskPartitions(FPhysicalDrives[i], false, CanAddToTreeView);
        FillDiskGaps(FPhysicalDrives[i], static_cast<std::int32_t>(i), CanAddToTreeView, false);
    }
}

// Lists each mounted volume as an entry read through its own device, then lets
// BindVolumeToPartition turn it into a range of its disk where the partition table has a match.
// The extents are cleared here because binding collects them afresh.
void TDrives::FillLetteredVolumes(bool CanAddToTreeView)
{
    try {
        FAllPhysicalDrivesByVolume.clear();
        const TLinuxStorage& storage = LinuxStorage();
        std::vector<TBlockDevice> disks = storage.BlockDevices();
        for (const TMountedVolume& v : storage.MountedVolumes()) {
            if (v.DeviceName.rfind("sr", 0) == 0)
                continue;  // optical drives are not listed
            // The removable flag belongs to the parent disk, so it is looked up there by name. A
            // volume whose parent is not found counts as fixed.
            bool removable = false;
            for (const TBlockDevice& d : disks)
                removable = removable || (d.Name == v.ParentDisk && d.Removable);
            TDriveInfo d;
            ClearInfo(d);
            d.Drive = v.DevicePath;
            d.DriveKind = TDriveStringKind::dskVolume;
            d.DriveLetter = v.MountPoint;
            d.ReceivedType = TReceivedType::rtBySystem;
            d.DriveTypes = {TDriveType::dtVolume};
            d.VolumeName = v.Label;
            if (removable)
                d.DriveTypes.Include(TDriveType::dtRemovable);
            d.Caption = !v.Label.empty() ? v.Label : (removable ? Lang_e_Drives[7] : Lang_e_Drives[6]);
            d.FileSystem = FileSystemByMountType(v.FsType);
            // A volume labelled Data and mounted at /mnt/d is shown as "Data (/mnt/d)"; without a
            // label, the generic removable or local name takes the place of Data.
            d.Caption = d.Caption + " (" + v.MountPoint + ")";
            d.SectorsCount = v.SectorsCount;
            if (v.IsBoot)
                d.PartitionType.Include(TPartitionType::ptBoot);
            d.DefaultSystem = d.FileSystem;
            // The icon the desktop shows for the mount point; a plain folder
            // icon (or none) gives way to the disk icon of its kind.
            d.DriveIcon = ModelIcons.GetFolderIconByFullPath ? ModelIcons.GetFolderIconByFullPath(v.MountPoint) : -1;
            if (d.DriveIcon < 0 || d.DriveIcon == ModelIcons.FolderNormal)
                d.DriveIcon = DiskIconOf(d);
            // The entry must be in the list before binding, since BindVolumeToPartition takes its
            // index and changes the listed entry in place.
            const std::int32_t n = Add(d, CanAddToTreeView);
            BindVolumeToPartition(n);
            ProcessMessages();
        }
    } catch (...) {
    }
}

// Finds where a mounted volume lies on the disks in FPhysicalDrives, which must be filled first.
// The result is empty if the volume has no parent disk or that disk is not among them; images,
// with a negative DriveNumber, are passed over.
TDrives::TPhysicalDrivesByVolume TDrives::GetVolumeExtents(const std::string& ADriveLetter)
{
    TPhysicalDrivesByVolume result;
    try {
        for (const TMountedVolume& v : LinuxStorage().MountedVolumes()) {
            if (v.MountPoint != ADriveLetter || v.ParentDisk.empty())
                continue;
            const std::string diskPath = LinuxStorage().Roots().Dev + "/" + v.ParentDisk;
            for (const TPhysicalDrive& disk : FPhysicalDrives) {
                if (disk.Drive != diskPath || disk.DriveNumber < 0)
                    continue;
                // sysfs counts 512-byte units; the table, logical sectors.
                const std::int64_t per = DiskSectorBytes(disk) / 512;
                // On a disk with 4096-byte sectors per is 8, so a start of 2048 units becomes
                // sector 256. With 512-byte sectors per is 1 and the numbers stay as they are.
                result.push_back({disk.DriveNumber, v.StartSector / per, v.SectorsCount / per});
            }
        }
    } catch (...) {
    }
    return result;
}

// Changes a listed volume from its own device to a sector range of the whole disk, taking start,
// length and type from the partition table. If no partition matches, the entry stays as
// FillLetteredVolumes made it.
void TDrives::BindVolumeToPartition(std::int32_t ADriveNumber)
{
    try {
        TDriveInfo* d = Get(ADriveNumber);
        if (FPhysicalDrives.empty() || !d || IsFloppy(d))
            return;
        const TPhysicalDrivesByVolume extents = GetVolumeExtents(d->DriveLetter);
        // Recorded before the count is checked, so that the partition and gap passes treat this
        // space as taken even when the entry goes on using its own device.
        FAllPhysicalDrivesByVolume.insert(FAllPhysicalDrivesByVolume.end(), extents.begin(), extents.end());
        if (extents.size() != 1)
            return;  // read through its own device, FirstSector 0
        for (const TPhysicalDrive& disk : FPhysicalDrives) {
            if (disk.DriveNumber != extents[0].PhysicalDriveNumber)
                continue;
            for (const TVolume& part : disk.Volumes) {
                // The match is on the exact start sector; the length is not compared. Both sides
                // count in the disk's logical sectors.
                if (static_cast<std::int64_t>(part.StartingSector) != extents[0].StartingSector)
                    continue;
                d->Drive = disk.Drive;
                d->DriveKind = TDriveStringKind::dskDevice;
                d->ReceivedType = TReceivedType::rtBySystemAndMBR;
                // The types are joined, so the boot flag set from the mount is kept beside those
                // of the table.
                d->PartitionType = d->PartitionType + part.PartitionType;
                d->FirstSector = static_cast<std::int64_t>(part.StartingSector);
                // The MBR type byte is a fallback: a file system already known from the mount type
                // takes precedence.
                if (disk.PartitionStyle == PARTITION_STYLE::PARTITION_STYLE_MBR &&
                    d->FileSystem == TFileSystem::fsUnknown) {
                    d->FileSystem = GetSystemByMBRType(part.MBRRecord.Structure.SystemIndicator);
                    d->DefaultSystem = d->FileSystem;
                }
                // Read in the disk's own sectors, as its table counts them.
                const std::uint32_t bps = DiskSectorBytes(disk);
                // Zero is stored for 512-byte sectors; any other size is stored as it is.
                d->BytesPerSector = bps != 512 ? static_cast<std::int32_t>(bps) : 0;
                d->SectorsCount = static_cast<std::int64_t>(part.SectorCount);
                // Drive, start and sector size have to be set by now, as they describe where the
                // volume is to be read.
                GetInfo(d, true, true, false);
                // If no usable length comes out of GetInfo, the length from the partition table is
                // put back.
                if (d->SectorsCount <= 0)
                    d->SectorsCount = static_cast<std::int64_t>(part.SectorCount);
                // The defaults are taken after GetInfo, so they hold the values it settled on.
                d->DefaultFirstSector = d->FirstSector;
                d->DefaultSectorsCount = d->SectorsCount;
                d->DefaultBytesPerSector = d->BytesPerSector;
                return;
            }
        }
    } catch (...) {
    }
}

// Lists the partitions of one disk that no entry covers yet. It relies on FillLetteredVolumes
// having filled both the list and the extents; without that, mounted partitions would appear
// twice. Mounted has an effect on disks that are not removable.
void TDrives::FillDiskPartitions(const TPhysicalDrive& ADisk, bool Mounted, bool CanAddToTreeView)
{
    try {
        const std::uint32_t bps = DiskSectorBytes(ADisk);
        for (const TVolume& part : ADisk.Volumes) {
            const auto first = static_cast<std::int64_t>(part.StartingSector);
            if (static_cast<std::int64_t>(part.SectorCount) * bps < kSmallestListedBytes ||
                part.PartitionType.Has(TPartitionType::ptReserved))
                continue;
            // Two tests are needed. The list is compared by byte position, since entries may count
            // in other units: sector 256 of 4096 bytes and sector 2048 of 512 bytes are both byte
            // 1048576. The extents catch mounted volumes still read through their own device,
            // whose Drive is not the disk's.
            bool listed = false;
            for (const TDriveInfo& e : List)
                listed = listed || (e.Drive == ADisk.Drive && FirstSector512(e) * 512 == first * std::int64_t(bps));
            for (const TPhysicalDriveByVolume& x : FAllPhysicalDrivesByVolume)
                listed = listed || (ADisk.DriveNumber >= 0 && x.PhysicalDriveNumber == ADisk.DriveNumber &&
                                    x.StartingSector == first);
            if (listed)
                continue;
            TDriveInfo d;
            ClearInfo(d);
            d.Drive = ADisk.Drive;
            // A negative DriveNumber marks a disk image, which is opened as an image and not as a
            // device.
            d.DriveKind = ADisk.DriveNumber >= 0 ? TDriveStringKind::dskDevice : TDriveStringKind::dskImage;
            d.PartitionType = part.PartitionType;
            d.ReceivedType = TReceivedType::rtByMBR;
            d.FirstSector = first;
            d.SectorsCount = static_cast<std::int64_t>(part.SectorCount);
            d.BytesPerSector = bps != 512 ? static_cast<std::int32_t>(bps) : 0;
            d.DriveTypes = {TDriveType::dtVolume};
            // Runs before the caption is chosen, because the code below keeps a caption that is
            // already set and looks at the file system found.
            GetInfo(&d, true, true, false);
            // What the volume was found to count in is its default too.
            d.DefaultBytesPerSector = d.BytesPerSector;
            if (ADisk.DiskGeometry.MediaType == kRemovableMedia) {
                d.DriveTypes.Include(TDriveType::dtRemovable);
                // The counter advances when its number is used, so partitions with a caption of
                // their own leave no holes in the numbering.
                if (d.Caption.empty())
                    d.Caption = FormatLangText(Lang_e_Drives[17], {std::to_string(FNextRemovableNumber++)});
            } else {
                if (Mounted)
                    d.DriveTypes.Include(TDriveType::dtMounted);
                if (d.Caption.empty()) {
                    // The partition type is asked before the file system, so an EFI or recovery
                    // partition gets the system caption whatever it is formatted with.
                    if (d.PartitionType.Has(TPartitionType::ptEFI) || d.PartitionType.Has(TPartitionType::ptRecovery))
                        d.Caption = FormatLangText(Lang_e_Drives[32], {std::to_string(FNextSystemNumber++)});
                    else if (d.FileSystem == TFileSystem::fsAPFS)
                        d.Caption = FormatLangText(Lang_e_Drives[40], {std::to_string(FNextAPFSNumber++), ""});
                    else
                        d.Caption = FormatLangText(Lang_e_Drives[16], {std::to_string(FNextLocalNumber++)});
                }
            }
            d.DriveIcon = DiskIconOf(d);
            const std::int32_t n = Add(d, CanAddToTreeView);
            // From here on the listed entry is changed, not the local d, which would no longer
            // reach the list. The MBR type steps in when the contents gave no file system.
            TDriveInfo* e = Get(n);
            if (e) {
                if (e->FileSystem == TFileSystem::fsUnknown &&
                    ADisk.PartitionStyle == PARTITION_STYLE::PARTITION_STYLE_MBR)
                    e->FileSystem = GetSystemByMBRType(part.MBRRecord.Structure.SystemIndicator);
                e->DefaultSystem = e->FileSystem;
                e->DefaultFirstSector = e->FirstSector;
                e->DefaultSectorsCount = e->SectorsCount;
                if (!e->VolumeName.empty())
                    e->Caption = e->Caption + " (" + e->VolumeName + ")";
            }
            ProcessMessages();
        }
    } catch (...) {
    }
}

// Walks the disk with p as the current position and c as the nearest later start. A pass that
// changes neither proves p to c free. With 1000000 sectors of 512 bytes and one volume of 500000
// sectors at 2048, c drops to 2048 and 0 to 2048 is a gap; p then jumps to 502048, and the
// remaining 497952 sectors are the second gap.
TDrives::TPhysicalDrivesByVolume TDrives::GetUnallocatedRanges(const TPhysicalDrive& ADisk, std::int32_t AIndex)
{
    TPhysicalDrivesByVolume result;
    try {
        // Without a sector size the divisions below are impossible, so no gaps are reported.
        if (ADisk.DiskGeometry.BytesPerSector == 0)
            return result;
        // Positions in bytes: the entries may count in other units than the
        // disk (a volume of 4096-byte sectors in a table of 512-byte ones).
        const std::int64_t bps = ADisk.DiskGeometry.BytesPerSector;
        // Cut down to whole sectors; a partial sector at the end of the disk belongs to no gap.
        const std::int64_t end = ADisk.DiskSize / bps * bps;
        std::int64_t p = 0, c = end;
        // The limit bounds the walk however many entries there are; the ranges found until then
        // are returned.
        for (int pass = 0; pass < 1025 && p < end; ++pass) {
            bool ended = false;
            auto against = [&](std::int64_t AStart, std::int64_t ACount) {
                if (ended)
                    return;
                // Starts round down and ends round up, so a disk sector an entry uses in part
                // counts as used. With 4096-byte sectors, an entry starting at byte 1049088
                // occupies the disk from byte 1048576.
                if (AStart / bps * bps <= p && AStart + ACount > p) {
                    // On to the end of the entry, rounded up to a disk sector.
                    p = std::min(end, (AStart + ACount + bps - 1) / bps * bps);
                    // The old c may now lie behind p, so the search for the nearest start begins
                    // again.
                    c = end;
                    ended = true;
                } else if (AStart / bps * bps > p && AStart < c) {
                    // One change ends the pass. The next pass tests all entries against the nearer
                    // c, until none starts before it.
                    c = AStart / bps * bps;
                    ended = true;
                }
            };
            // The whole-disk entry is left out, as it would cover every gap.
            for (const TDriveInfo& e : List)
                if (e.Drive == ADisk.Drive && !e.DriveTypes.Has(TDriveType::dtPhysical))
                    against(FirstSector512(e) * 512, SectorsCount512(e) * 512);
            // Adds mounted volumes that are still read through their own device. Their extents
            // count in the disk's sectors, hence the factor bps.
            if (!ended)
                for (const TPhysicalDriveByVolume& x : FAllPhysicalDrivesByVolume)
                    if (ADisk.DriveNumber >= 0 && x.PhysicalDriveNumber == ADisk.DriveNumber)
                        against(x.StartingSector * bps, x.SectorsCount * bps);
            if (!ended) {
                // The first field carries AIndex here, the disk's place in FPhysicalDrives, while
                // in FAllPhysicalDrivesByVolume it holds the DriveNumber. Two entries that touch
                // leave c equal to p and give no gap.
                if (c > p)
                    result.push_back({AIndex, p / bps, (c - p) / bps});
                p = c;
                c = end;
            }
        }
    } catch (...) {
    }
    return result;
}

// Lists the larger gaps of one disk as entries of their own. The ranges are worked out in full
// before the loop, so the entries added inside it do not disturb the walk.
void TDrives::FillDiskGaps(const TPhysicalDrive& ADisk, std::int32_t AIndex, bool CanAddToTreeView, bool Mounted)
{
    try {
        const std::uint32_t bps = DiskSectorBytes(ADisk);
        for (const TPhysicalDriveByVolume& gap : GetUnallocatedRanges(ADisk, AIndex)) {
            // Multiplied by the disk's own sector size, the unit GetUnallocatedRanges counts in.
            // The 2048 sectors of 512 bytes in front of a first partition come to 1 MiB and are
            // left out.
            if (gap.SectorsCount * ADisk.DiskGeometry.BytesPerSector < kSmallestListedBytes)
                continue;
            TDriveInfo d;
            ClearInfo(d);
            d.Drive = ADisk.Drive;
            d.DriveKind = ADisk.DriveNumber >= 0 ? TDriveStringKind::dskDevice : TDriveStringKind::dskImage;
            if (ADisk.DiskGeometry.MediaType == kRemovableMedia) {
                d.DriveTypes = {TDriveType::dtVolume, TDriveType::dtRemovable};
            } else {
                d.DriveTypes = {TDriveType::dtVolume};
                if (Mounted)
                    d.DriveTypes.Include(TDriveType::dtMounted);
            }
            d.Caption = FormatLangText(Lang_e_Drives[23], {std::to_string(UnallocatedCount++)});
            d.ReceivedType = TReceivedType::rtByUnallocatedSpace;
            // Current and default values are both set from the gap before GetInfo sees the entry,
            // so the defaults keep the gap's own bounds.
            d.FirstSector = d.DefaultFirstSector = gap.StartingSector;
            d.SectorsCount = d.DefaultSectorsCount = gap.SectorsCount;
            d.BytesPerSector = bps != 512 ? static_cast<std::int32_t>(bps) : 0;
            d.DefaultSystem = TFileSystem::fsUnknown;
            d.DriveIcon = DiskIconOf(d);
            const std::int32_t n = Add(d, CanAddToTreeView);
            GetInfo(Get(n), true, true, false);
        }
    } catch (...) {
    }
}

// Adds one entry for each real disk, as a physical drive or, if a volume starts at its first
// sector, as that volume. It has to follow FillVolumes, whose entries decide whether the second
// case applies.
void TDrives::FillPhysicalDrives(bool CanAddToTreeView)
{
    try {
        // Numbers the disks without a model name, starting at 1; disks with a model do not use up
        // a number.
        std::int32_t k = 1;
        for (const TPhysicalDrive& disk : FPhysicalDrives) {
            if (disk.DriveNumber < 0)
                continue;  // a mounted image: its entry exists already
            TDriveInfo d;
            ClearInfo(d);
            d.DiskGeometry = disk.DiskGeometry;
            const std::uint32_t bps = disk.DiskGeometry.BytesPerSector;
            d.BytesPerSector = static_cast<std::int32_t>(bps);
            d.DefaultBytesPerSector = bps;
            // A disk with an unknown sector size is still listed, with a length of 0 sectors.
            d.SectorsCount = d.DefaultSectorsCount = bps != 0 ? disk.DiskSize / bps : 0;
            std::string model, serial;
            GetDiskModelSerial(disk.Drive, model, serial);
            if (!model.empty()) {
                d.VolumeName = d.Caption = model;
            } else {
                d.VolumeName = FormatLangText(Lang_e_Drives[18], {std::to_string(k)});
                d.Caption = d.VolumeName + " (" + FormatSize(0, d.SectorsCount * d.BytesPerSector) + ")";
                ++k;
            }
            d.Serial = serial;
            d.Drive = d.DriveLetter = disk.Drive;
            d.DriveKind = TDriveStringKind::dskDevice;
            d.DriveTypes = {TDriveType::dtPhysical};
            if (disk.DiskGeometry.MediaType == kRemovableMedia)
                d.DriveTypes.Include(TDriveType::dtRemovable);
            d.FileSystem = d.DefaultSystem = TFileSystem::fsUnknown;
            d.FirstSector = d.DefaultFirstSector = 0;
            // (Unless a mounted volume already reads the whole disk.)
            bool listed = false;
            // If an entry for the same device already starts at sector 0, such as a mounted loop
            // device, the disk stays a physical entry and is not probed.
            for (const TDriveInfo& e : List)
                listed = listed || (e.Drive == disk.Drive && e.FirstSector == 0);
            if (!listed && DiskStartsVolume(disk)) {
                d.DriveTypes.Exclude(TDriveType::dtPhysical);
                d.DriveTypes.Include(TDriveType::dtVolume);
                // The model name is set aside and VolumeName emptied, so that a name present after
                // GetInfo is the volume's own. Model M with label Data gives the caption "M
                // (Data)" and the name Data; without a label, the model name is put back.
                const std::string name = d.VolumeName;
                d.VolumeName.clear();
                GetInfo(&d, true, true, false);
                // The volume may count in other sectors than the disk, so the defaults set above
                // from the disk's geometry are replaced.
                d.DefaultSystem = d.FileSystem;
                d.DefaultBytesPerSector = d.BytesPerSector;
                d.DefaultSectorsCount = d.SectorsCount;
                if (!d.VolumeName.empty())
                    d.Caption += " (" + d.VolumeName + ")";
                else
                    d.VolumeName = name;
            }
            d.DriveIcon = DiskIconOf(d);
            Add(d, CanAddToTreeView);
            ProcessMessages();
        }
    } catch (...) {
    }
}

bool TDrives::SameEntry(const TDriveInfo* ADrive1, const TDriveInfo* ADrive2)
{
    // Unlettered partitions and gaps of one disk share Drive, DriveLetter and
    // DriveTypes; their first sector tells them apart.
    if (!Same(ADrive1, ADrive2))
        return false;
    // For whole disks and arrays the match by Same is enough. Two gaps of one disk at sectors
    // 502048 and 900000 pass Same but are different entries here.
    return ADrive1->DriveTypes.Has(TDriveType::dtPhysical) || ADrive1->DriveTypes.Has(TDriveType::dtRaid) ||
           ADrive1->FirstSector == ADrive2->FirstSector;
}

// Builds a second list from the machine's present state and copies over what this one lacks.
// Entries already here are not changed or removed, so their indexes stay valid.
void TDrives::DeviceInserted()
{
    try {
        TDrives temp;
        ProcessMessages();
        // A handler takes the place of FillPartitions, so with one set the disks of the temporary
        // list are those the handler provides.
        if (OnBeforeFill)
            OnBeforeFill(&temp);
        else
            temp.FillPartitions();
        temp.FillVolumes(true);
        temp.FillPhysicalDrives(true);
        // Every entry not listed yet goes in, whatever the count of devices:
        // one may have been unplugged (its entries stay) before another came.
        for (const TDriveInfo& e : temp.List) {
            // Compared with the list as it grows, so an entry that occurs twice in the temporary
            // list is added once.
            bool known = false;
            for (const TDriveInfo& mine : List)
                known = known || SameEntry(&mine, &e);
            if (!known)
                Add(e, true);
        }
        temp.Clear();
    } catch (...) {
    }
}
