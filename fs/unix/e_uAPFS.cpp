#include "e_uAPFS.h"

#include <cstring>

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

TAPFS* APFS = nullptr;

namespace {

constexpr std::uint16_t kContainerType = 1, kVolumeType = 13;
constexpr int kVolumeSlots = 100;

bool HasSignature(const std::vector<std::uint8_t>& buf, std::int64_t AStart, const char* ASignature, std::uint16_t AType)
{
    return UnixFS::Holds(buf, AStart, 36) && std::memcmp(buf.data() + AStart + 32, ASignature, 4) == 0 &&
           (Field(buf, AStart, 24, 2) & 0xFF) == AType;
}

// A volume superblock at AStart: valid when its allocated blocks, object
// map and root tree are all set.
bool ReadVolumeSuperblock(const std::vector<std::uint8_t>& buf, std::int64_t AStart, TAPFSVolume& AVolume,
                          std::int64_t ASuperBlockSector)
{
    AVolume = TAPFSVolume{};
    if (!HasSignature(buf, AStart, "APSB", kVolumeType) || !UnixFS::Holds(buf, AStart, 256)) return false;
    AVolume.SuperBlockSector = ASuperBlockSector;
    AVolume.ID = static_cast<std::int64_t>(Field(buf, AStart, 8, 8));
    std::memcpy(AVolume.UUID.data(), buf.data() + AStart + 240, 16);
    AVolume.AllocBlockCount = static_cast<std::int64_t>(Field(buf, AStart, 88, 8));
    AVolume.MapID = static_cast<std::int64_t>(Field(buf, AStart, 128, 8));
    AVolume.RootID = static_cast<std::int64_t>(Field(buf, AStart, 136, 8));
    AVolume.FilesCount = static_cast<std::int64_t>(Field(buf, AStart, 184, 8));
    AVolume.FoldersCount = static_cast<std::int64_t>(Field(buf, AStart, 192, 8));
    AVolume.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 704, 256);
    return AVolume.AllocBlockCount > 0 && AVolume.MapID > 0 && AVolume.RootID > 0;
}

}  // namespace

bool TAPFS::IsSystemFilled(const TDriveInfo* d)
{
    return d && d->APFSInfo.BlockSize != 0 && d->APFSInfo.TotalBlockCount > 0;
}

bool TAPFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    UnixFS::DefaultSectorSize(d);
    TAPFSInfo& a = d.APFSInfo;
    if (HasSignature(buf, AStart, "NXSB", kContainerType) && UnixFS::Holds(buf, AStart, 184 + 8 * kVolumeSlots)) {
        a.BlockSize = static_cast<std::uint32_t>(Field(buf, AStart, 36, 4));
        a.TotalBlockCount = static_cast<std::int64_t>(Field(buf, AStart, 40, 8));
        a.MapID = static_cast<std::int64_t>(Field(buf, AStart, 160, 8));
        std::memcpy(a.UUID.data(), buf.data() + AStart + 72, 16);
        if (a.BlockSize == 0 || a.BlockSize % static_cast<std::uint32_t>(d.BytesPerSector) != 0) return false;
        UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(a.TotalBlockCount, a.BlockSize));
        a.IsContainerBroken = false;
        // The volume list needs the object map of the container, which the
        // full analyser reads; recognition and the drive facts stand without it.
        (void)AScratch;
        return true;
    }
    TAPFSVolume volume;
    if (!ReadVolumeSuperblock(buf, AStart, volume, 0)) return false;
    a.IsContainerBroken = true;
    a.BlockSize = 4096;
    a.TotalBlockCount = volume.AllocBlockCount;
    a.Volumes = {volume};
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(a.TotalBlockCount, 4096));
    if (!AScratch && !volume.VolumeName.empty() && d.VolumeName.empty()) d.VolumeName = volume.VolumeName;
    return true;
}

bool TAPFS::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        // The signatures first: most scan positions fail them, and a drive
        // record is built only for the rest.
        if (!HasSignature(buf, AStart, "NXSB", kContainerType) && !HasSignature(buf, AStart, "APSB", kVolumeType))
            return false;
        TDriveInfo scratch;
        return Parse(scratch, buf, AStart, true);
    } catch (...) {
        return false;
    }
}

bool TAPFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        return d && Parse(*d, buf, AStart, false);
    } catch (...) {
        return false;
    }
}

bool TAPFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        if (d->APFSInfo.IsContainerBroken) return IsSystemFilled(d);  // facts come from the scan only
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, 0, 1);
        return !buf.empty() && Parse(*d, buf, 0, false);
    } catch (...) {
        return false;
    }
}
