// APFS containers: recognition of a container or lone volume superblock,
// the drive's facts and volume list, its caption, the placement of a
// container from a lone volume superblock, and the hex viewer's map.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/e_uExternals.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uSectors.h"
#include "e_uAPFS.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;
using UnixFS::Holds;

namespace {

// Parse uses this size when it finds only a volume superblock, as it takes no block size from one.
// GetDriveInfoVolume replaces it once neighbouring objects have shown the real size.
constexpr std::int64_t kAssumedBlockSize = 4096;

}  // namespace

// Parse sets both fields, so this holds after a container is recognised. After a lone volume
// superblock it holds only when that volume's allocated block count is above 0.
bool TAPFS::IsSystemFilled(const TDriveInfo* d)
{
    return d && d->APFSInfo.BlockSize != 0 && d->APFSInfo.TotalBlockCount > 0;
}

// Turns the superblock's volume identifiers into volume records: each identifier is looked up in
// the container's object map, and the block found there is read as a volume superblock. The block
// helpers get only the drive record, so its block size must be set before the call. An identifier
// that can't be resolved or read is passed over, so the list may be shorter than the superblock's.
void TAPFS::ReadVolumes(TDriveInfo& d, const TContainerSuperblock& s)
{
    d.APFSInfo.Volumes.clear();
    if (std::all_of(s.Volumes.begin(), s.Volumes.end(), [](std::int64_t v) { return v == 0; })) return;
    TWalk w;
    w.AnalysedBlocks.emplace_back();
    TMap map;
    LoadObjectMap(w, &d, map, s.ObjectMap);
    for (const std::int64_t id : s.Volumes) {
        if (id == 0) continue;
        const TMapElement* m = LookupObject(map, id, s.Header.TransactionID);
        if (!m) continue;
        const TBytes b = ReadBlock(&d, m->Address);
        TAPFSVolume v;
        if (!b.empty() && ReadVolumeSuperblock(b, 0, v, BlockToSector(&d, m->Address)))
            d.APFSInfo.Volumes.push_back(std::move(v));
    }
}

// Tries the bytes at AStart as a container superblock first, then as a lone volume superblock.
// With AScratch set it works from the buffer alone, without the checkpoint search, the volume
// list, free space or a caption, which makes it cheap enough for probing.
bool TAPFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    UnixFS::DefaultSectorSize(d);
    TAPFSInfo& a = d.APFSInfo;
    TContainerSuperblock s;
    if (ReadContainerSuperblock(buf, AStart, s)) {
        // Geometry first: a block size outside 4 KiB..64 KiB (or not whole
        // sectors) or a block count of 0 is no container this reader reads.
        if (!IsValidBlockSize(s.BlockSize) || s.BlockSize % static_cast<std::uint32_t>(d.BytesPerSector) != 0 ||
            s.BlockCount <= 0)
            return false;
        // These fields must be set before the steps below, which read the disk through the drive
        // record. Until a newer superblock is accepted they describe the copy in the buffer.
        a.BlockSize = s.BlockSize;
        a.TotalBlockCount = s.BlockCount;
        a.MapID = s.ObjectMap;
        a.UUID = s.UUID;
        UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(a.TotalBlockCount, a.BlockSize));
        a.IsContainerBroken = false;
        if (!AScratch) {
            // The superblock in use: block 0 lags behind the checkpoint
            // area after an unclean shutdown.
            TContainerSuperblock newest;
            std::int64_t at = -1;
            // The checkpoint copy replaces the one from the buffer only if its block size agrees
            // and its block count is positive; otherwise the facts already stored stay.
            if (ChooseContainerSuperblock(&d, newest, at) && IsValidBlockSize(newest.BlockSize) &&
                newest.BlockSize == s.BlockSize && newest.BlockCount > 0) {
                s = newest;
                a.TotalBlockCount = s.BlockCount;
                a.MapID = s.ObjectMap;
                a.UUID = s.UUID;
            }
            ReadVolumes(d, s);
            std::int64_t used = 0;
            // The running sum is capped at half the 64-bit range. With 1000 allocated blocks of
            // 4096 bytes on a drive of 100000 sectors of 512 bytes, free space is 51200000 -
            // 4096000 = 47104000 bytes; a negative result is stored as 0.
            for (const TAPFSVolume& v : a.Volumes) used = std::min(used + UnixFS::Bytes(v.AllocBlockCount, a.BlockSize), INT64_MAX / 2);
            const std::int64_t free = UnixFS::Bytes(d.SectorsCount, d.BytesPerSector) - used;
            d.aFreeSize = free > 0 ? free : 0;
            // The drive list shows a container by its caption.
            if (d.VolumeName.empty()) d.VolumeName = GetContainerCaption(&d);
        }
        return true;
    }
    TAPFSVolume volume;
    // The volume is recorded with its superblock at sector 0, because the drive record starts at
    // that superblock until GetDriveInfoVolume finds the container's start.
    if (!ReadVolumeSuperblock(buf, AStart, volume, 0)) return false;
    // This flag makes the one-argument GetDriveInfo keep these facts instead of reading the disk
    // again.
    a.IsContainerBroken = true;
    a.BlockSize = kAssumedBlockSize;
    // The volume's allocated blocks stand for the whole container here, so the size derived from
    // them is only an estimate.
    a.TotalBlockCount = volume.AllocBlockCount;
    a.Volumes = {volume};
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(a.TotalBlockCount, kAssumedBlockSize));
    if (!AScratch && d.VolumeName.empty()) d.VolumeName = GetContainerCaption(&d);
    return true;
}

bool TAPFS::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        // The magic first: most scan positions fail it, and a drive record
        // is built only for the rest.
        if (!Holds(buf, AStart + 32, 4) || (std::memcmp(buf.data() + AStart + 32, "NXSB", 4) != 0 &&
                                            std::memcmp(buf.data() + AStart + 32, "APSB", 4) != 0))
            return false;
        // A throwaway record keeps the caller's drive untouched. The block size is therefore
        // checked against the default sector size.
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
        // Once the drive has been moved to the container's start, its first sector need not hold
        // the volume superblock any more, so parsing it again could lose a valid placement.
        if (d->APFSInfo.IsContainerBroken) return IsSystemFilled(d);  // facts come from the recognition only
        // The volume list runs to byte 984: at least 4 KiB are read.
        const std::int64_t s = d->BytesPerSector > 512 ? d->BytesPerSector : 512;
        // Rounds 4096 bytes up to whole sectors, with a minimum of two: 512-byte sectors give
        // (4096 + 511) / 512 = 8, while 4096-byte sectors give 1, raised to 2. A sector size below
        // 512 is counted as 512.
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, 0, std::max<std::int64_t>(2, (4096 + s - 1) / s));
        return !buf.empty() && Parse(*d, buf, 0, false);
    } catch (...) {
        return false;
    }
}

std::string TAPFS::GetContainerCaption(const TDriveInfo* d)
{
    try {
        if (!d) return {};
        const std::vector<TAPFSVolume>& v = d->APFSInfo.Volumes;
        if (v.empty()) return Lang_e_Drives[41];
        if (v.size() == 1 && !v[0].VolumeName.empty()) return v[0].VolumeName;
        // A single volume without a name also ends here and is shown as a count of 1.
        return FormatLangText(Lang_e_Drives[42], {std::to_string(v.size())});
    } catch (...) {
        return {};
    }
}

std::string GetAPFSContainerCaption(const TDriveInfo* ADriveInfo) { return TAPFS::GetContainerCaption(ADriveInfo); }

bool TAPFS::IsSameUUID(const std::uint8_t* a, std::size_t na, const std::uint8_t* b, std::size_t nb)
{
    // Two empty ranges are equal, and the length test keeps memcmp from being called with pointers
    // that may be null.
    return na == nb && (na == 0 || std::memcmp(a, b, na) == 0);
}

bool TAPFS::IsEmptyUUID(const TUUID& AUUID)
{
    return std::all_of(AUUID.begin(), AUUID.end(), [](std::uint8_t c) { return c == 0; });
}

// Accepts a block only when its header and its body both fit one of three shapes. AObjectID is
// written only on success; for a physical object it is the block's own number, which
// FindCoincidence pairs with the sector where it was met.
bool TAPFS::IsPhysicalNode(const TBytes& buf, std::int64_t o, std::int64_t& AObjectID)
{
    if (!Holds(buf, o, 4096)) return false;
    const TObjectHeader h = ReadObjectHeader(buf, o);
    if (h.ObjectID <= 0 || h.TransactionID <= 0 || !h.StorageFlags.Has(TStorageFlag::sfPhysical)) return false;
    const std::uint16_t flags = static_cast<std::uint16_t>(Field(buf, o, 32, 2));
    const bool treeSubtype = h.ObjectSubtype == ostObjectMapTree || h.ObjectSubtype == ostExtentRefTree;
    bool ok = false;
    if (h.ObjectType == otBtreeRoot && treeSubtype) {
        // The node size is taken from the tree information that closes a 4096-byte root. In a
        // larger root that information lies further on, so such a root passes here only by chance.
        const std::uint64_t nodeSize = Field(buf, o, 4060, 4);
        ok = (flags & 0x1) && nodeSize > 0 && nodeSize % 4096 == 0;
    } else if (h.ObjectType == otBtreeNode && treeSubtype) {
        const std::uint64_t count = Field(buf, o, 36, 4), t = Field(buf, o, 40, 2), l = Field(buf, o, 42, 2);
        // The table must end within 4096 bytes and have at least one byte per entry: 100 entries
        // with a table of 448 bytes at offset 0 pass, but 100 entries with 64 bytes do not.
        ok = (flags & 0x2) && Field(buf, o, 34, 2) == 0 && count >= 1 && count <= 168 && t + l <= 4096 && l >= count &&
             l <= 2000;
    } else if (h.ObjectType == otObjectMap && h.ObjectSubtype == 0) {
        ok = std::all_of(buf.begin() + o + 96, buf.begin() + o + 4096, [](std::uint8_t c) { return c == 0; });
    }
    if (ok) AObjectID = h.ObjectID;
    return ok;
}

// Each pair of neighbours in the list proposes a block size and a container start, and the first
// proposal made by ACount pairs wins, even if a later one would gather more. The outputs are
// written only on success.
bool TAPFS::FindCoincidence(const TDriveInfo* d, const TPhysicalBlockAddresses& a, const TCoincidences& AExclusions,
                            std::int32_t ACount, std::uint32_t& ABlockSize, std::int64_t& AFirstSector)
{
    try {
        // A list of n objects has n - 1 pairs, so ACount agreeing pairs need at least ACount + 1
        // objects.
        if (!d || d->BytesPerSector <= 0 || static_cast<std::int64_t>(a.size()) <= ACount) return false;
        const std::int64_t bps = d->BytesPerSector;
        TCoincidences found;
        for (std::size_t i = 1; i < a.size(); ++i) {
            const std::int64_t db = a[i].Block - a[i - 1].Block;
            if (db == 0) return false;
            // Block 12 at sector 2096 and block 17 at sector 2136 give 40 / 5 = 8 sectors per
            // block, which is 4096 bytes at 512 per sector. If sector and block both fall, the
            // quotient is still positive, so pairs met in backward order count too.
            const std::int64_t spb = (a[i].Sector - a[i - 1].Sector) / db;
            if (spb <= 0 || spb > 65536 / bps) continue;
            const std::int64_t bs = spb * bps;
            if (bs % 4096 != 0) continue;
            // Keeps the product on the next line within 64 bits. For block 17 at sector 2136 the
            // start is 2136 - 17 * 8 = 2000. The start may come out negative, which
            // GetDriveInfoVolume rejects.
            if (a[i].Block < 0 || a[i].Block > INT64_MAX / spb) continue;
            const std::int64_t first = a[i].Sector - a[i].Block * spb;
            if (std::any_of(AExclusions.begin(), AExclusions.end(), [&](const TCoincidence& c) {
                    return c.FirstSector == first && c.BlockSize == static_cast<std::uint32_t>(bs);
                }))
                continue;
            auto it = std::find_if(found.begin(), found.end(), [&](const TCoincidence& c) {
                return c.FirstSector == first && c.BlockSize == static_cast<std::uint32_t>(bs);
            });
            if (it == found.end()) {
                found.push_back(TCoincidence{first, static_cast<std::uint32_t>(bs), 1});
                it = std::prev(found.end());
            } else {
                ++it->Count;
            }
            if (it->Count >= ACount) {
                ABlockSize = it->BlockSize;
                AFirstSector = it->FirstSector;
                return true;
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

// Collects physical objects around the volume superblock until two pairs agree on a place, so at
// least three objects are needed. ASuperBlockSector and the resulting AFirstSector are both
// relative to the start of p.
bool TAPFS::FindContainerStart(const TDriveInfo* p, std::int64_t ASuperBlockSector, std::uint32_t& ABlockSize,
                               std::int64_t& AFirstSector)
{
    try {
        if (!p || p->BytesPerSector <= 0 || ASuperBlockSector < 0) return false;
        const std::int64_t bps = p->BytesPerSector;
        constexpr std::int64_t kChunk = 256, kReach = 65536;
        TBytes buf(static_cast<std::size_t>(kChunk * bps));
        TPhysicalBlockAddresses found;
        // The 65 536 sectors after the superblock, then (a small container
        // keeps few objects after its volume's) the 65 536 before it.
        std::vector<std::int64_t> starts;
        for (std::int64_t i = 0; i < kReach / kChunk; ++i) starts.push_back(ASuperBlockSector + kChunk * i);
        for (std::int64_t at = std::max<std::int64_t>(0, ASuperBlockSector - kReach); at < ASuperBlockSector; at += kChunk)
            starts.push_back(at);
        for (const std::int64_t at : starts) {
            if (p->SectorsCount > 0 && at >= p->SectorsCount) continue;
            // The result of the read is not checked. Without clearing, a failed read could leave
            // the previous chunk's nodes in the buffer, and they would be recorded at wrong
            // sectors.
            std::fill(buf.begin(), buf.end(), 0);
            ReadSectors(p, p->FirstSector + at, kChunk, buf.data(), static_cast<std::int32_t>(bps));
            for (std::int64_t pos = 0; pos + 4096 <= static_cast<std::int64_t>(buf.size()); pos += 4096) {
                std::int64_t id = 0;
                if (!IsPhysicalNode(buf, pos, id)) continue;
                // The sector is stored relative to the parent drive: at 512 bytes per sector, a
                // node 8192 bytes into a chunk lies 16 sectors after the chunk's start.
                found.push_back(TPhysicalBlockAddress{at + pos / bps, id});
                std::uint32_t bs = 0;
                std::int64_t first = 0;
                if (!FindCoincidence(p, found, {}, 2, bs, first)) continue;
                ABlockSize = bs;
                AFirstSector = first;
                return true;
            }
            ProcessMessages();
        }
        return false;
    } catch (...) {
        return false;
    }
}

// Moves a drive recognised from a lone volume superblock to the start of its container; d is left
// unchanged on failure. If the parent begins at sector 2048, the container at 1000 within it and
// the superblock at 5000, then d starts at 3048 and its volumes' superblock sector becomes 4000.
bool TAPFS::GetDriveInfoVolume(const TDriveInfo* p, TDriveInfo* d, std::int64_t ASuperBlockSector)
{
    std::uint32_t bs = 0;
    std::int64_t first = 0;
    // A start before the parent drive's is no placement.
    if (!d || !FindContainerStart(p, ASuperBlockSector, bs, first) || first < 0 || first > ASuperBlockSector) return false;
    d->FirstSector = p->FirstSector + first;
    d->APFSInfo.BlockSize = bs;
    for (TAPFSVolume& v : d->APFSInfo.Volumes) v.SuperBlockSector = ASuperBlockSector - first;
    return true;
}

// Gathers the block addresses for the map straight from the superblocks' raw fields. It returns
// true even if no superblock could be read, leaving those entries at zero; false means a null
// drive or an exception.
bool TAPFS::FillStructure(const TDriveInfo* d, TAPFSStructure& AStructure)
{
    AStructure = TAPFSStructure{};
    try {
        if (!d) return false;
        const std::int64_t s = d->BytesPerSector;
        const TBytes first = UnixFS::ReadRelative(d, 0, 1);
        TAPFSContainerStructure& c = AStructure.Container;
        c = TAPFSContainerStructure{0, 0, 0, 0};
        if (Holds(first, 32, 4) && std::memcmp(first.data() + 32, "NXSB", 4) == 0) {
            c.Superblock = 0;
            c.ObjectMap = static_cast<std::int64_t>(Field(first, 0, 160, 8));
            c.CheckpointDescriptor = static_cast<std::int64_t>(Field(first, 0, 112, 8));
            c.CheckpointData = static_cast<std::int64_t>(Field(first, 0, 120, 8));
        }
        const std::int64_t bs = d->APFSInfo.BlockSize;
        for (const TAPFSVolume& v : d->APFSInfo.Volumes) {
            TAPFSVolumeStructure e{0, 0, 0, 0, {}};
            const TBytes b = UnixFS::ReadRelative(d, v.SuperBlockSector, 1);
            if (bs > 0 && s > 0 && Holds(b, 32, 4) && std::memcmp(b.data() + 32, "APSB", 4) == 0) {
                // Converts sectors to blocks, in 128 bits so that the product can't overflow:
                // sector 8000 at 512 bytes is block 1000 of 4096 bytes.
                e.Superblock = static_cast<std::int64_t>(static_cast<__int128>(v.SuperBlockSector) * s / bs);
                e.ObjectMap = static_cast<std::int64_t>(Field(b, 0, 128, 8));
                e.ExtentTree = static_cast<std::int64_t>(Field(b, 0, 144, 8));
                e.SnapshotTree = static_cast<std::int64_t>(Field(b, 0, 152, 8));
                e.VolumeName = v.VolumeName;
            }
            // An entry is added even when its superblock failed the test, so that positions match
            // the drive's volume list.
            AStructure.Volumes.push_back(std::move(e));
        }
        return true;
    } catch (...) {
        return false;
    }
}
