#include "e_uExtX.h"

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

TExtX* ExtX = nullptr;

namespace {

constexpr std::uint16_t kMagic = 0xEF53;
constexpr std::int64_t kSuperBlockBytes = 376;  // the fields read end before this
constexpr std::uint32_t kCompatJournal = 0x4;
constexpr std::uint32_t kIncompatExtents = 0x40, kIncompat64Bit = 0x80, kIncompatFlexGroups = 0x200,
                        kIncompatEAInode = 0x400;

}  // namespace

bool TExtX::IsSystemFilled(const TDriveInfo* d)
{
    if (!d) return false;
    const TExtXInfo& x = d->ExtXInfo;
    return x.TotalInodeCount != 0 && x.TotalBlockCount != 0 && x.BlockSize != 0 && x.BlocksPerGroup != 0 &&
           x.InodesPerGroup != 0 && x.InodeSize != 0 && x.FlexibleBlockGroupsSize != 0 &&
           x.GroupDescriptorsRecordSize != 0;
}

bool TExtX::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    if (!UnixFS::Holds(buf, AStart, kSuperBlockBytes)) return false;
    UnixFS::DefaultSectorSize(d);
    TExtXInfo& x = d.ExtXInfo;
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) { return Field(buf, AStart, AOffset, ASize); };
    const std::uint32_t incompat = static_cast<std::uint32_t>(f(96, 4));
    x.Has64BitSupport = (incompat & kIncompat64Bit) != 0;
    x.TotalInodeCount = static_cast<std::uint32_t>(f(0, 4));
    x.TotalBlockCount = static_cast<std::int64_t>(f(4, 4) | (x.Has64BitSupport ? f(336, 4) << 32 : 0));
    x.FreeBlockCount = static_cast<std::int64_t>(f(12, 4) | (x.Has64BitSupport ? f(344, 4) << 32 : 0));
    const std::uint64_t n = f(24, 4);
    if (n > 21) return false;  // 2^(10 + n) does not fit the field
    x.BlockSize = 1u << (10 + n);
    x.BlocksPerGroup = static_cast<std::uint32_t>(f(32, 4));
    x.InodesPerGroup = static_cast<std::uint32_t>(f(40, 4));
    x.LastMountTime = UnixFS::UnixSecondsToDateTime(static_cast<std::int64_t>(f(44, 4)));
    x.InodeSize = f(76, 4) != 0 ? static_cast<std::uint16_t>(f(88, 2)) : 128;
    x.FlexibleBlockGroupsSize = (incompat & kIncompatFlexGroups) && f(372, 1) < 32 ? 1u << f(372, 1) : 1;
    const std::uint16_t descriptor = static_cast<std::uint16_t>(f(254, 2));
    x.GroupDescriptorsRecordSize = x.Has64BitSupport && descriptor != 0 ? descriptor : 32;
    if (!IsSystemFilled(&d) || x.BlockSize % 512 != 0) return false;
    if (AScratch) return true;
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(x.TotalBlockCount, x.BlockSize));
    x.InodesExtendedAttributes = (incompat & kIncompatEAInode) != 0;
    d.DefaultSectorsPerCluster = static_cast<std::int32_t>(x.BlockSize / static_cast<std::uint32_t>(d.BytesPerSector));
    d.aFreeSize = UnixFS::Bytes(x.FreeBlockCount, x.BlockSize);
    d.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 120, 16);
    x.LastMountPath = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 136, 64);
    if (d.VolumeName.empty()) d.VolumeName = x.LastMountPath;
    if (f(92, 4) & kCompatJournal) x.Journal.Inode = static_cast<std::uint32_t>(f(224, 4));
    return true;
}

bool TExtX::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (Field(buf, AStart, 56, 2) != kMagic) return false;
        TDriveInfo scratch;
        return Parse(scratch, buf, AStart, true);
    } catch (...) {
        return false;
    }
}

TFileSystem TExtX::GetFileSystem(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    const std::uint64_t incompat = Field(buf, AStart, 96, 4);
    if (incompat & (kIncompatExtents | kIncompatFlexGroups | kIncompatEAInode)) return TFileSystem::fsExt4;
    if (Field(buf, AStart, 92, 4) & kCompatJournal) return TFileSystem::fsExt3;
    return TFileSystem::fsExt2;
}

bool TExtX::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        return d && Parse(*d, buf, AStart, false);
    } catch (...) {
        return false;
    }
}

bool TExtX::GetDriveInfo(PDriveInfo d, bool)
{
    try {
        if (!d) return false;
        const std::int64_t s = d->BytesPerSector > 512 ? d->BytesPerSector : 512;
        if (d->ExtXInfo.SuperBlockSector == 0) d->ExtXInfo.SuperBlockSector = 1024 / s;
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, d->ExtXInfo.SuperBlockSector, 2);
        if (buf.empty()) return false;
        const std::int64_t at = 1024 - d->ExtXInfo.SuperBlockSector * s;
        return Parse(*d, buf, static_cast<std::int32_t>(at > 0 ? at : 0), false);
    } catch (...) {
        return false;
    }
}
