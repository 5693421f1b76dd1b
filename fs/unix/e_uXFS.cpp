#include "e_uXFS.h"

#include <cstring>

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

TXFS* XFS = nullptr;

namespace {

std::uint64_t BE(const std::vector<std::uint8_t>& buf, std::int64_t AStart, std::int64_t AOffset, std::int64_t ASize)
{
    return UnixFS::Field(buf, AStart, AOffset, ASize, false);
}

}  // namespace

bool TXFS::IsSystemFilled(const TDriveInfo* d)
{
    if (!d) return false;
    const TXFSInfo& x = d->XFSInfo;
    return d->BytesPerSector != 0 && x.TotalBlockCount > 0 && x.BlockSize != 0 && x.AGSize != 0 && x.AGCount != 0 &&
           x.InodeSize != 0 && x.InodesPerBlock != 0 && x.DirectoryBlocks != 0 && x.BlockRelativePart != 0 &&
           x.InodeRelativePart != 0;
}

// The magic alone: a cheap test that most scan positions fail before a
// drive record is built for the whole check.
static bool HasMagic(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    return UnixFS::Holds(buf, AStart, 264) && std::memcmp(buf.data() + AStart, "XFSB", 4) == 0;
}

bool TXFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    if (!HasMagic(buf, AStart)) return false;
    TXFSInfo& x = d.XFSInfo;
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) { return BE(buf, AStart, AOffset, ASize); };
    x.BlockSize = static_cast<std::uint32_t>(f(4, 4));
    x.TotalBlockCount = static_cast<std::int64_t>(f(8, 8));
    x.RootInode = static_cast<std::int64_t>(f(56, 8));
    x.AGSize = static_cast<std::uint32_t>(f(84, 4));
    x.AGCount = static_cast<std::uint32_t>(f(88, 4));
    x.Version = static_cast<std::uint8_t>(f(101, 1) & 0x0F);
    x.InodeSize = static_cast<std::uint16_t>(f(104, 2));
    x.InodesPerBlock = static_cast<std::uint16_t>(f(106, 2));
    x.BlockRelativePart = static_cast<std::uint8_t>(f(124, 1));
    x.InodeRelativePart = static_cast<std::uint8_t>(f(123, 1) + f(124, 1));
    x.AllocatedInodes = static_cast<std::int64_t>(f(128, 8));
    x.FreeBlockCount = static_cast<std::int64_t>(f(144, 8));
    x.DirectoryBlocks = f(192, 1) < 32 ? 1u << f(192, 1) : 0;
    d.BytesPerSector = static_cast<std::int32_t>(f(102, 2));
    d.DefaultBytesPerSector = d.BytesPerSector;
    if (!IsSystemFilled(&d)) return false;
    if (AScratch) return true;
    x.JournalBlock = static_cast<std::int64_t>(f(48, 8));
    x.JournalSize = static_cast<std::uint32_t>(f(96, 4));
    const std::uint32_t incompat = static_cast<std::uint32_t>(f(216, 4));
    const bool v5 = x.Version >= 5;
    std::memcpy(x.MetaUUID.data(), buf.data() + AStart + (v5 && (incompat & 0x4) ? 248 : 32), 16);
    if (v5) {
        x.FlagInodeTypeInDir = (incompat & 0x1) != 0;
    } else {
        const std::uint64_t features = f(200, 4) != 0 ? f(200, 4) : f(204, 4);
        x.FlagInodeTypeInDir = (features & 0x200) != 0;
    }
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(x.TotalBlockCount, x.BlockSize));
    if (x.SuperBlockSector == 0) d.aFreeSize = UnixFS::Bytes(x.FreeBlockCount, x.BlockSize);
    d.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 108, 12);
    return true;
}

bool TXFS::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (!HasMagic(buf, AStart)) return false;
        TDriveInfo scratch;
        return Parse(scratch, buf, AStart, true);
    } catch (...) {
        return false;
    }
}

bool TXFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        return d && Parse(*d, buf, AStart, false);
    } catch (...) {
        return false;
    }
}

bool TXFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, d->XFSInfo.SuperBlockSector, 1);
        return !buf.empty() && Parse(*d, buf, 0, false);
    } catch (...) {
        return false;
    }
}
