#include "e_uAPFS.h"

#include <algorithm>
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

bool TAPFS::IsObjectChecksumValid(const std::uint8_t* AData, std::size_t ASize)
{
    if (!AData || ASize < 16 || ASize % 4 != 0) return false;
    constexpr std::uint64_t kMod = 0xFFFFFFFF;
    std::uint64_t sum1 = 0, sum2 = 0;
    for (std::size_t i = 8; i < ASize; i += 4) {
        const std::uint64_t w = std::uint64_t(AData[i]) | std::uint64_t(AData[i + 1]) << 8 |
                                std::uint64_t(AData[i + 2]) << 16 | std::uint64_t(AData[i + 3]) << 24;
        sum1 = (sum1 + w) % kMod;
        sum2 = (sum2 + sum1) % kMod;
    }
    const std::uint64_t c1 = kMod - ((sum1 + sum2) % kMod);
    const std::uint64_t c2 = kMod - ((sum1 + c1) % kMod);
    std::uint64_t stored = 0;
    for (int i = 7; i >= 0; --i) stored = stored << 8 | AData[i];
    return stored == (c2 << 32 | c1);
}

namespace {

constexpr std::uint16_t kOmapType = 0x0B;
constexpr std::uint16_t kNodeRoot = 0x1, kNodeLeaf = 0x2, kNodeFixedSize = 0x4;
constexpr int kMaxTreeDepth = 12;

// One container block, checked: its checksum and, when AType is not 0, its
// object type. Empty when unreadable or wrong.
UnixFS::TBytes ReadObject(const TDriveInfo* d, std::int64_t ABlock, std::uint16_t AType)
{
    const std::int64_t bs = d->APFSInfo.BlockSize;
    const std::int64_t bps = d->BytesPerSector > 512 ? d->BytesPerSector : 512;
    if (ABlock <= 0 && AType != kContainerType) return {};
    if (ABlock < 0 || ABlock >= d->APFSInfo.TotalBlockCount || bs < 4096 || bs % bps != 0) return {};
    UnixFS::TBytes b = UnixFS::ReadRelative(d, ABlock * (bs / bps), bs / bps);
    if (static_cast<std::int64_t>(b.size()) != bs || !TAPFS::IsObjectChecksumValid(b.data(), b.size())) return {};
    if (AType != 0 && (Field(b, 0, 24, 2) & 0xFFFF) != AType) return {};
    return b;
}

// The physical address an object map gives AOid at the newest version not
// after AXid; -1 when it has none. The tree's nodes are physical blocks.
std::int64_t LookUpObject(const TDriveInfo* d, std::int64_t AOmapBlock, std::uint64_t AOid, std::uint64_t AXid)
{
    const UnixFS::TBytes omap = ReadObject(d, AOmapBlock, kOmapType);
    if (omap.empty()) return -1;
    std::int64_t node = static_cast<std::int64_t>(Field(omap, 0, 48, 8));
    const std::int64_t bs = d->APFSInfo.BlockSize;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        const UnixFS::TBytes b = ReadObject(d, node, 0);
        if (b.empty()) return -1;
        const std::uint64_t type = Field(b, 0, 24, 2);
        const std::uint64_t flags = Field(b, 0, 32, 2);
        const std::int64_t count = static_cast<std::int64_t>(Field(b, 0, 36, 4));
        const std::int64_t tocStart = 56 + static_cast<std::int64_t>(Field(b, 0, 40, 2));
        const std::int64_t keyStart = tocStart + static_cast<std::int64_t>(Field(b, 0, 42, 2));
        const std::int64_t valueEnd = bs - ((flags & kNodeRoot) ? 40 : 0);
        // Only fixed-size omap entries (16-byte keys and values) are read.
        if ((type != 2 && type != 3) || !(flags & kNodeFixedSize) || count <= 0 || count > bs / 4 ||
            keyStart > bs || tocStart + 4 * count > keyStart)
            return -1;
        const bool leaf = (flags & kNodeLeaf) != 0;
        // The last entry whose (oid, xid) is not past the one wanted.
        std::int64_t hit = -1;
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t k = keyStart + static_cast<std::int64_t>(Field(b, tocStart + 4 * i, 0, 2));
            if (!UnixFS::Holds(b, k, 16)) return -1;
            const std::uint64_t oid = Field(b, k, 0, 8), xid = Field(b, k, 8, 8);
            if (oid > AOid || (oid == AOid && xid > AXid)) break;
            hit = i;
        }
        if (hit < 0) return -1;
        const std::int64_t v = valueEnd - static_cast<std::int64_t>(Field(b, tocStart + 4 * hit, 2, 2));
        const std::int64_t k = keyStart + static_cast<std::int64_t>(Field(b, tocStart + 4 * hit, 0, 2));
        if (leaf) {
            if (Field(b, k, 0, 8) != AOid || !UnixFS::Holds(b, v, 16)) return -1;
            return static_cast<std::int64_t>(Field(b, v, 8, 8));
        }
        if (!UnixFS::Holds(b, v, 8)) return -1;
        const std::int64_t child = static_cast<std::int64_t>(Field(b, v, 0, 8));
        if (child == node) return -1;
        node = child;
    }
    return -1;
}

}  // namespace

bool TAPFS::FillStructure(const TDriveInfo* d, TAPFSStructure& AStructure)
{
    AStructure = TAPFSStructure{};
    try {
        if (!IsSystemFilled(d) || d->APFSInfo.IsContainerBroken) return false;
        // Block 0, unless a checkpoint holds a newer valid superblock.
        UnixFS::TBytes nx = ReadObject(d, 0, kContainerType);
        std::int64_t at = 0;
        if (nx.empty() || !HasSignature(nx, 0, "NXSB", kContainerType)) return false;
        const std::uint64_t descBlocks = Field(nx, 0, 104, 4);
        const std::int64_t descBase = static_cast<std::int64_t>(Field(nx, 0, 112, 8));
        // A descriptor area kept as a tree (the top bit) is not searched.
        if (!(descBlocks & 0x80000000u) && descBlocks <= 65536) {
            std::uint64_t best = Field(nx, 0, 16, 8);
            for (std::int64_t i = 0; i < static_cast<std::int64_t>(descBlocks); ++i) {
                UnixFS::TBytes c = ReadObject(d, descBase + i, kContainerType);
                if (c.empty() || !HasSignature(c, 0, "NXSB", kContainerType) || Field(c, 0, 16, 8) <= best) continue;
                best = Field(c, 0, 16, 8);
                nx.swap(c);
                at = descBase + i;
            }
        }
        TAPFSContainerStructure& c = AStructure.Container;
        c.Superblock = at;
        c.CheckpointDescriptor = descBase;
        c.CheckpointData = static_cast<std::int64_t>(Field(nx, 0, 120, 8));
        c.ObjectMap = static_cast<std::int64_t>(Field(nx, 0, 160, 8));
        const std::uint64_t xid = Field(nx, 0, 16, 8);
        const std::int64_t slots = std::min<std::int64_t>(static_cast<std::int64_t>(Field(nx, 0, 180, 4)), kVolumeSlots);
        for (std::int64_t i = 0; i < slots; ++i) {
            const std::uint64_t oid = Field(nx, 0, 184 + 8 * i, 8);
            if (oid == 0) continue;
            TAPFSVolumeStructure v;
            v.Superblock = LookUpObject(d, c.ObjectMap, oid, xid);
            const UnixFS::TBytes sb = v.Superblock > 0 ? ReadObject(d, v.Superblock, kVolumeType) : UnixFS::TBytes{};
            if (!sb.empty() && HasSignature(sb, 0, "APSB", kVolumeType)) {
                v.ObjectMap = static_cast<std::int64_t>(Field(sb, 0, 128, 8));
                v.ExtentTree = static_cast<std::int64_t>(Field(sb, 0, 144, 8));
                v.SnapshotTree = static_cast<std::int64_t>(Field(sb, 0, 152, 8));
                v.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, sb, 704, 256);
            }
            AStructure.Volumes.push_back(std::move(v));
        }
        return true;
    } catch (...) {
        AStructure = TAPFSStructure{};
        return false;
    }
}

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
        // The container superblock's volume list runs past a 512-byte
        // sector: its first 4 KiB are read.
        const std::int64_t s = d->BytesPerSector > 512 ? d->BytesPerSector : 512;
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, 0, (4096 + s - 1) / s);
        return !buf.empty() && Parse(*d, buf, 0, false);
    } catch (...) {
        return false;
    }
}
