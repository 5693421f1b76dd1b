// Neutral stand-ins for the drive-list operations that fill the list,
// write and mount images, map VMware images and recognise volumes. They
// keep the build whole until those modules land; delete each one when its
// real body exists (e_uDrives_Fill.cpp and its neighbours).
#include "e_uDrives.h"

// Weak: a real definition in another object replaces the stub when that
// object is linked. Delete each stub when its real body lands, so that the
// real one is always chosen.
#define VELMORA_STUB __attribute__((weak))

VELMORA_STUB void TDrives::Fill() {}
VELMORA_STUB void TDrives::FillPartitions() {}
VELMORA_STUB void TDrives::DeviceInserted() {}
VELMORA_STUB void TDrives::FillVolumes(bool) {}
VELMORA_STUB void TDrives::FillLetteredVolumes(bool) {}
VELMORA_STUB void TDrives::BindVolumeToPartition(std::int32_t) {}
VELMORA_STUB TDrives::TPhysicalDrivesByVolume TDrives::GetVolumeExtents(const std::string&) { return {}; }
VELMORA_STUB void TDrives::FillDiskPartitions(const TPhysicalDrive&, bool, bool) {}
VELMORA_STUB void TDrives::FillDiskGaps(const TPhysicalDrive&, std::int32_t, bool, bool) {}
VELMORA_STUB TDrives::TPhysicalDrivesByVolume TDrives::GetUnallocatedRanges(const TPhysicalDrive&, std::int32_t) { return {}; }
VELMORA_STUB void TDrives::FillPhysicalDrives(bool) {}
VELMORA_STUB std::string TDrives::GetVolumeName(const std::string&) { return {}; }

VELMORA_STUB void TDrives::Save(std::int32_t, std::int64_t, std::int64_t, const std::string&, bool) {}
VELMORA_STUB bool TDrives::Mount(const std::string&) { return false; }
VELMORA_STUB void TDrives::WriteImageHeader(int, std::int32_t, std::int64_t) {}
VELMORA_STUB std::int64_t TDrives::GetImageFileSize(const std::string&) { return -1; }

VELMORA_STUB void TDrives::FillVMwareStructure(std::int32_t) {}
VELMORA_STUB bool TDrives::MapVMwareSector(const std::string&, std::int64_t, std::int64_t&, std::int32_t, std::string&,
                              std::int64_t&, bool&) const
{
    return false;
}
VELMORA_STUB void TDrives::AddVMware(const std::string&, std::int64_t&) {}
VELMORA_STUB void TDrives::DeleteVMware(const std::string&) {}

VELMORA_STUB bool TDrives::IsPartition(const std::vector<std::uint8_t>&, std::int32_t, TFileSystem&, bool) { return false; }
VELMORA_STUB bool TDrives::GetInfo(TDriveInfo*, bool, bool, bool) { return false; }
VELMORA_STUB std::int64_t TDrives::GetSize(std::int32_t, bool) { return 0; }
VELMORA_STUB std::int64_t TDrives::GetSize(TDriveInfo*, bool) { return 0; }
VELMORA_STUB TFileSystem TDrives::GetSystem(const std::string&) { return TFileSystem::fsUnknown; }
VELMORA_STUB bool TDrives::GetFreeSize(const std::string&, std::int64_t&) { return false; }
VELMORA_STUB bool TDrives::IsDiskIn(std::int32_t, bool) { return true; }
VELMORA_STUB std::vector<std::uint8_t> TDrives::GetDriveData(std::int32_t, std::int64_t, std::int64_t) { return {}; }
VELMORA_STUB std::vector<std::uint8_t> TDrives::GetDriveData(TDriveInfo*, std::int64_t, std::int64_t) { return {}; }
VELMORA_STUB TFileSystem TDrives::GetSystemByMBRType(std::uint8_t) { return TFileSystem::fsUnknown; }
