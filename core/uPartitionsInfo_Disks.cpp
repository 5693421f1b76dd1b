// The partition reader over drive records and the machine's disks: every
// read goes through ReadSectors.
#include "uPartitionsInfo.h"

#include "e_uHooks.h"
#include "e_uSectors.h"
#include "linux/e_uLinuxStorage.h"

TPartitionsInfo PartitionsInfo;

// Wraps the drive in a reader over ReadSectors and keeps only the volumes of the walk, dropping
// the table style. A null drive and an exception both give an empty list, so the caller can't tell
// a failure from a disk without partitions.
TVolumes TPartitionsInfo::GetVolumes(PDriveInfo ADriveInfo)
{
    try {
        if (!ADriveInfo)
            return {};
        // A sector size below 512, 0 included, is taken as 512; 4096 passes unchanged.
        const std::uint32_t bps = ADriveInfo->BytesPerSector >= 512 ? ADriveInfo->BytesPerSector : 512;
        TSectorReader reader = [ADriveInfo](std::int64_t AStart, std::int64_t ACount, void* ABuf,
                                            std::int32_t ABps) {
            return ReadSectors(ADriveInfo, AStart, ACount, ABuf, ABps);
        };
        return ReadPartitionTable(reader, ADriveInfo->SectorsCount, bps).Volumes;
    } catch (...) {
        return {};
    }
}

// Resets AResult first, so callers must set Drive and DriveNumber after this call; set earlier
// they would be lost.
bool TPartitionsInfo::FillPhysicalDrive(const TDriveInfo& ADrive, const TDiskGeometry& AGeometry,
                                        std::int64_t ADiskSize, TPhysicalDrive& AResult)
{
    AResult = TPhysicalDrive{};
    TDriveInfo work = ADrive;
    const std::uint32_t bps = AGeometry.BytesPerSector >= 512 ? AGeometry.BytesPerSector : 512;
    work.BytesPerSector = static_cast<std::int32_t>(bps);
    // Whole sectors only: 1,000,000 bytes at 512 give 1953, and the last 64 bytes are left out.
    // The lower bound on bps also keeps this from dividing by zero.
    work.SectorsCount = ADiskSize / bps;
    AResult.DiskGeometry = AGeometry;
    AResult.DiskSize = ADiskSize;
    // Holds work by reference, so the reader must not outlive this call.
    TSectorReader reader = [&work](std::int64_t AStart, std::int64_t ACount, void* ABuf, std::int32_t ABps) {
        return ReadSectors(&work, AStart, ACount, ABuf, ABps);
    };
    TPartitionTable t = ReadPartitionTable(reader, work.SectorsCount, bps);
    AResult.Volumes = std::move(t.Volumes);
    AResult.PartitionStyle = t.Style;
    return true;
}

bool TPartitionsInfo::GetPhysicalDrive(PDriveInfo ADriveInfo, TPhysicalDrive& AResult)
{
    try {
        if (!ADriveInfo)
            return false;
        TDriveInfo work;
        work.DriveTypes = {TDriveType::dtPhysical};
        work.Drive = ADriveInfo->Drive;
        work.DriveKind = ADriveInfo->DriveKind;
        // Of the source's drive types only dtRaid is carried over, and only if it was set there;
        // dtPhysical is always present.
        work.DriveTypes = work.DriveTypes + (ADriveInfo->DriveTypes * TDriveTypes{TDriveType::dtRaid});
        work.RaidInfo = ADriveInfo->RaidInfo;
        work.DiskImage = ADriveInfo->DiskImage;
        TDiskGeometry geometry;
        geometry.BytesPerSector = static_cast<std::uint32_t>(ADriveInfo->BytesPerSector);
        // FillPhysicalDrive divides this back into sectors: 2048 sectors of 512 bytes make
        // 1,048,576 bytes, then 2048 again.
        const std::int64_t size = ADriveInfo->SectorsCount * ADriveInfo->BytesPerSector;
        if (!FillPhysicalDrive(work, geometry, size, AResult))
            return false;
        AResult.Drive = ADriveInfo->Drive;
        AResult.DriveNumber = -1;
        return true;
    } catch (...) {
        return false;
    }
}

TPhysicalDrives TPartitionsInfo::GetPhysicalDrives()
{
    // Declared outside the try, so an exception part-way still returns the drives collected before
    // it.
    TPhysicalDrives result;
    try {
        const std::vector<TBlockDevice> devices = LinuxStorage().BlockDevices();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const TBlockDevice& d = devices[i];
            TDriveInfo work;
            work.DriveTypes = {TDriveType::dtPhysical};
            work.Drive = d.Path;
            work.DriveKind = TDriveStringKind::dskDevice;
            TDiskGeometry geometry;
            geometry.BytesPerSector = d.LogicalSectorSize;
            geometry.MediaType = d.Removable ? 11 : 12;  // removable media / fixed hard disk
            TPhysicalDrive drive;
            FillPhysicalDrive(work, geometry, d.SizeBytes, drive);
            drive.Drive = d.Path;
            // The number is the position in this listing, counted from 0, so it can change when
            // the set of devices does.
            drive.DriveNumber = static_cast<std::int32_t>(i);
            result.push_back(std::move(drive));
            ProcessMessages();
        }
    } catch (...) {
    }
    return result;
}
