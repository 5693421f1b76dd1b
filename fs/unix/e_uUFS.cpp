#include "e_uUFS.h"

#include <climits>
#include <cmath>

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

TUFS* UFS = nullptr;

namespace {

constexpr std::uint32_t kMagicUFS1 = 0x011954, kMagicUFS2 = 0x19540119;
constexpr std::int64_t kSuperBlockBytes = 1376;

std::int64_t DefaultSuperBlockSector(const TDriveInfo& d, bool AUFS2)
{
    return (AUFS2 ? 65536 : 8192) / (d.BytesPerSector > 0 ? d.BytesPerSector : 512);
}

}  // namespace

bool TUFS::IsSystemFilled(const TDriveInfo* d)
{
    if (!d) return false;
    const TUFSInfo& u = d->UFSInfo;
    return u.OffsetSuperblock != 0 && u.OffsetGroupDescriptor != 0 && u.OffsetInodes != 0 && u.TotalGroups != 0 &&
           u.BlockSize != 0 && u.InodesPerGroup != 0 && u.BlocksPerGroup != 0;
}

bool TUFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AUFS2,
                 bool ALittleEndian, bool AScratch)
{
    if (!UnixFS::Holds(buf, AStart, kSuperBlockBytes)) return false;
    UnixFS::DefaultSectorSize(d);
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) {
        return UnixFS::Field(buf, AStart, AOffset, ASize, ALittleEndian);
    };
    if (f(1372, 4) != (AUFS2 ? kMagicUFS2 : kMagicUFS1)) return false;
    TUFSInfo& u = d.UFSInfo;
    u.ByteOrder = ALittleEndian ? TByteOrder::boLittleEndian : TByteOrder::boBigEndian;
    if (!AUFS2) {
        u.BaseOffsetDelta = static_cast<std::uint32_t>(f(24, 4));
        const std::uint32_t mask = static_cast<std::uint32_t>(f(28, 4));
        u.BaseOffsetCycle = mask != 0 ? (mask & (~mask + 1)) : 1;
    }
    u.OffsetSuperblock = static_cast<std::uint32_t>(f(8, 4));
    u.OffsetGroupDescriptor = static_cast<std::uint32_t>(f(12, 4));
    u.OffsetInodes = static_cast<std::uint32_t>(f(16, 4));
    u.TotalGroups = static_cast<std::uint32_t>(f(44, 4));
    u.InodesPerGroup = static_cast<std::uint32_t>(f(184, 4));
    u.BlocksPerGroup = static_cast<std::uint32_t>(f(188, 4));
    u.TotalBlocks = static_cast<std::int64_t>(AUFS2 ? f(1080, 8) : f(36, 4));
    if (u.TotalBlocks == 0) u.TotalBlocks = static_cast<std::int64_t>(u.TotalGroups) * u.BlocksPerGroup;
    u.BlockSize = static_cast<std::uint32_t>(f(52, 4));
    if (!AUFS2 && u.BlockSize == 0) u.BlockSize = static_cast<std::uint32_t>(f(124, 4) * static_cast<std::uint64_t>(d.BytesPerSector));
    if (!IsSystemFilled(&d)) return false;
    if (AScratch) return true;
    u.FragCount = static_cast<std::uint32_t>(f(48, 4) / u.BlockSize);
    if (u.FragCount == 0) u.FragCount = static_cast<std::uint32_t>(f(56, 4));
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(u.TotalBlocks, u.BlockSize));
    if (u.SuperBlockSector == DefaultSuperBlockSector(d, AUFS2)) {
        if (AUFS2) {
            d.aFreeSize = UnixFS::Bytes(static_cast<std::int64_t>(f(1016, 8)), u.BlockSize, u.FragCount);
        } else {
            const double freeBytes = static_cast<double>(f(196, 4)) * static_cast<double>(f(52, 4)) * u.FragCount;
            const double total = static_cast<double>(u.TotalBlocks) * u.BlockSize;
            const double bytes = total > 0 ? static_cast<double>(d.SectorsCount) * d.BytesPerSector * freeBytes / total : 0;
            if (bytes > 0) d.aFreeSize = bytes < 9.0e18 ? static_cast<std::int64_t>(std::llround(bytes)) : INT64_MAX;
        }
    }
    d.VolumeName = AUFS2 ? DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 680, 32) : std::string();
    if (d.VolumeName.empty()) d.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 212, 32);
    return true;
}

// The magic in either byte order: a cheap test that most scan positions fail
// before drive records are built for the whole check.
static bool HasMagic(const std::vector<std::uint8_t>& buf, std::int32_t AStart, std::uint32_t AMagic)
{
    return UnixFS::Holds(buf, AStart, kSuperBlockBytes) &&
           (UnixFS::Field(buf, AStart, 1372, 4, true) == AMagic || UnixFS::Field(buf, AStart, 1372, 4, false) == AMagic);
}

bool TUFS::IsPartitionUFS1(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (!HasMagic(buf, AStart, kMagicUFS1)) return false;
        TDriveInfo le, be;
        return Parse(le, buf, AStart, false, true, true) || Parse(be, buf, AStart, false, false, true);
    } catch (...) {
        return false;
    }
}

bool TUFS::IsPartitionUFS2(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (!HasMagic(buf, AStart, kMagicUFS2)) return false;
        TDriveInfo le, be;
        return Parse(le, buf, AStart, true, true, true) || Parse(be, buf, AStart, true, false, true);
    } catch (...) {
        return false;
    }
}

bool TUFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AUFS2)
{
    try {
        return d && (Parse(*d, buf, AStart, AUFS2, true, false) || Parse(*d, buf, AStart, AUFS2, false, false));
    } catch (...) {
        return false;
    }
}

bool TUFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        UnixFS::DefaultSectorSize(*d);
        const std::int64_t before = d->UFSInfo.SuperBlockSector;
        auto readVariant = [d, before](bool AUFS2) {
            if (before == 0) d->UFSInfo.SuperBlockSector = DefaultSuperBlockSector(*d, AUFS2);
            const UnixFS::TBytes buf = UnixFS::ReadRelative(d, d->UFSInfo.SuperBlockSector, 4);
            return !buf.empty() && GetDriveInfo(d, buf, 0, AUFS2);
        };
        if (d->FileSystem == TFileSystem::fsUFS1) return readVariant(false);
        if (d->FileSystem == TFileSystem::fsUFS2) return readVariant(true);
        return readVariant(true) || readVariant(false);
    } catch (...) {
        return false;
    }
}
