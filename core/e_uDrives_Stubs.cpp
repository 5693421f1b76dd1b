// Neutral stand-ins for the drive-list operations that fill the list,
// write and mount images, map VMware images and recognise volumes. They
// keep the build whole until those modules land; delete each one when its
// real body exists (e_uDrives_Fill.cpp and its neighbours).
#include "e_uDrives.h"

void TDrives::Fill() {}
void TDrives::FillPartitions() {}
void TDrives::DeviceInserted() {}
void TDrives::FillVolumes(bool) {}
void TDrives::FillLetteredVolumes(bool) {}
void TDrives::BindVolumeToPartition(std::int32_t) {}
TDrives::TPhysicalDrivesByVolume TDrives::GetVolumeExtents(const std::string&) { return {}; }
void TDrives::FillDiskPartitions(const TPhysicalDrive&, bool, bool) {}
void TDrives::FillDiskGaps(const TPhysicalDrive&, std::int32_t, bool, bool) {}
TDrives::TPhysicalDrivesByVolume TDrives::GetUnallocatedRanges(const TPhysicalDrive&, std::int32_t) { return {}; }
void TDrives::FillPhysicalDrives(bool) {}
std::string TDrives::GetVolumeName(const std::string&) { return {}; }

void TDrives::Save(std::int32_t, std::int64_t, std::int64_t, const std::string&, bool) {}
bool TDrives::Mount(const std::string&) { return false; }
void TDrives::WriteImageHeader(int, std::int32_t, std::int64_t) {}
std::int64_t TDrives::GetImageFileSize(const std::string&) { return -1; }

void TDrives::FillVMwareStructure(std::int32_t) {}
bool TDrives::MapVMwareSector(const std::string&, std::int64_t, std::int64_t&, std::int32_t, std::string&,
                              std::int64_t&, bool&) const
{
    return false;
}
void TDrives::AddVMware(const std::string&, std::int64_t&) {}
void TDrives::DeleteVMware(const std::string&) {}

bool TDrives::IsPartition(const std::vector<std::uint8_t>&, std::int32_t, TFileSystem&, bool) { return false; }
bool TDrives::GetInfo(TDriveInfo*, bool, bool, bool) { return false; }
std::int64_t TDrives::GetSize(std::int32_t, bool) { return 0; }
std::int64_t TDrives::GetSize(TDriveInfo*, bool) { return 0; }
TFileSystem TDrives::GetSystem(const std::string&) { return TFileSystem::fsUnknown; }
bool TDrives::GetFreeSize(const std::string&, std::int64_t&) { return false; }
bool TDrives::IsDiskIn(std::int32_t, bool) { return true; }
std::vector<std::uint8_t> TDrives::GetDriveData(std::int32_t, std::int64_t, std::int64_t) { return {}; }
std::vector<std::uint8_t> TDrives::GetDriveData(TDriveInfo*, std::int64_t, std::int64_t) { return {}; }
TFileSystem TDrives::GetSystemByMBRType(std::uint8_t) { return TFileSystem::fsUnknown; }
