// HFS+ and HFSX: the volume header and its copy, placement, the journal's
// position and the structure map.
#include "e_uHFS.h"

#include <algorithm>
#include <utility>

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

THFS* HFS = nullptr;

namespace {

constexpr std::int64_t kHeader = 1024;  // the volume header's offset in the volume (and the copy's from its end)
constexpr std::uint16_t kSignatureHPlus = 0x482B, kSignatureHX = 0x4858;
constexpr double kDays1904 = 1462.0;  // 1904-01-01 as a date-time
constexpr std::uint32_t kMaxBlockSize = 1u << 20;
constexpr std::uint32_t kJournalMagic = 0x4A4E4C78, kJournalEndian = 0x12345678;

std::uint64_t BE(const std::vector<std::uint8_t>& buf, std::int64_t AAt, std::int64_t ASize)
{
    return UnixFS::Field(buf, AAt, 0, ASize, false);
}

// The volume's sectors as its header gives them.
std::int64_t VolumeSectors(const TDriveInfo& d)
{
    return d.BytesPerSector > 0 ? UnixFS::Bytes(d.HFSInfo.TotalBlocks, d.HFSInfo.BlockSize) / d.BytesPerSector : 0;
}

}  // namespace

// The volume's limit is the header's size, and the drive's once it is known.
void THFS::ReadForkExtents(const TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int64_t AFork,
                     std::vector<THFSFileExtent>& AList)
{
    AList.clear();
    // Without a header (a catch-all drive) the drive's size is the limit.
    std::int64_t limit = VolumeSectors(d);
    if (d.SectorsCount > 0) limit = limit > 0 ? std::min(limit, d.SectorsCount) : d.SectorsCount;
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t start = static_cast<std::uint32_t>(BE(buf, AFork + 16 + 8 * i, 4));
        const std::uint32_t count = static_cast<std::uint32_t>(BE(buf, AFork + 20 + 8 * i, 4));
        if (start == 0 || count == 0) return;
        const std::int64_t end = UnixFS::Bytes(std::int64_t(start) + count, d.HFSInfo.BlockSize) / d.BytesPerSector;
        if (end > limit) return;
        AList.push_back({start, count});
    }
}

namespace {

// A block size HFS+ can have: a power of two from 512 bytes to 1 MiB.
bool GoodBlockSize(std::uint32_t ASize)
{
    return ASize >= 512 && ASize <= kMaxBlockSize && (ASize & (ASize - 1)) == 0;
}

}  // namespace


bool THFS::IsSystemFilled(const TDriveInfo* d)
{
    return d && d->HFSInfo.BlockSize != 0 && d->HFSInfo.TotalBlocks != 0;
}

std::int64_t THFS::BlockToSector(const TDriveInfo* d, std::int64_t ABlock)
{
    if (!d || d->BytesPerSector <= 0 || ABlock < 0) return 0;
    const std::int64_t bytes = UnixFS::Bytes(ABlock, d->HFSInfo.BlockSize);
    return bytes == INT64_MAX ? 0 : bytes / d->BytesPerSector;
}

// The signature alone: a cheap test that most scan positions fail before a
// drive record is built for the whole check.
static bool HasSignature(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    const std::int64_t h = std::int64_t(AStart) + kHeader;
    if (!UnixFS::Holds(buf, h, 512)) return false;
    const std::uint64_t signature = BE(buf, h, 2);
    return signature == kSignatureHPlus || signature == kSignatureHX;
}

bool THFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    const std::int64_t h = std::int64_t(AStart) + kHeader;
    if (!HasSignature(buf, AStart)) return false;
    UnixFS::DefaultSectorSize(d);
    THFSInfo& x = d.HFSInfo;
    x.BlockSize = static_cast<std::uint32_t>(BE(buf, h + 40, 4));
    x.TotalBlocks = static_cast<std::uint32_t>(BE(buf, h + 44, 4));
    x.FilesCount = static_cast<std::uint32_t>(BE(buf, h + 32, 4));
    x.FoldersCount = static_cast<std::uint32_t>(BE(buf, h + 36, 4));
    x.Journal.Info = static_cast<std::uint32_t>(BE(buf, h + 12, 4));
    // The header's creation date is the maker's local time already (the
    // catalog's dates are UTC): it is not converted again.
    const std::uint64_t created = BE(buf, h + 16, 4);
    x.CreateDate = created == 0 ? 0 : kDays1904 + static_cast<double>(created) / 86400.0;
    if (!IsSystemFilled(&d) || !GoodBlockSize(x.BlockSize) ||
        x.BlockSize % static_cast<std::uint32_t>(d.BytesPerSector) != 0)
        return false;
    if (AScratch) return true;
    const std::int64_t v = VolumeSectors(d);
    if (d.SectorsCount <= 0) {
        d.SectorsCount = d.DefaultSectorsCount = v;
    } else if (x.IsVolumeHeaderCopy && d.FirstSector == 0 && d.SectorsCount > v) {
        // The copy ends the volume: the volume lies at the end of the drive.
        d.FirstSector += d.SectorsCount - v;
        d.SectorsCount = d.DefaultSectorsCount = v;
    }
    const std::uint64_t freeBlocks = BE(buf, h + 48, 4);
    if (x.TotalBlocks >= freeBlocks) d.aFreeSize = UnixFS::Bytes(static_cast<std::int64_t>(freeBlocks), x.BlockSize);
    ReadForkExtents(d, buf, h + 112, x.SystemFiles.Allocation);
    ReadForkExtents(d, buf, h + 192, x.SystemFiles.Extents);
    ReadForkExtents(d, buf, h + 272, x.SystemFiles.Catalog);
    ReadForkExtents(d, buf, h + 352, x.SystemFiles.Attributes);
    ReadForkExtents(d, buf, h + 432, x.SystemFiles.Startup);
    ReadJournalInfo(d);
    if (d.VolumeName.empty()) d.VolumeName = GetVolumeName(&d);
    return true;
}

void THFS::ReadJournalInfo(TDriveInfo& d)
{
    THFSJournal& j = d.HFSInfo.Journal;
    j.Start = j.Size = 0;
    try {
        if (j.Info == 0 || j.Info >= d.HFSInfo.TotalBlocks || d.BytesPerSector <= 0) return;
        const UnixFS::TBytes info = UnixFS::ReadRelative(&d, BlockToSector(&d, j.Info), 1);
        const std::uint64_t offset = BE(info, 36, 8);
        if (info.size() < 52 || offset == 0) return;
        const std::int64_t sector = static_cast<std::int64_t>(offset / static_cast<std::uint64_t>(d.BytesPerSector));
        if (offset > static_cast<std::uint64_t>(INT64_MAX) || sector >= d.SectorsCount) return;
        // The journal header is little-endian: magic, endianness marker, and
        // the journal's size at 0x18.
        const UnixFS::TBytes head = UnixFS::ReadRelative(&d, sector, 1);
        const std::int64_t at = static_cast<std::int64_t>(offset % static_cast<std::uint64_t>(d.BytesPerSector));
        if (UnixFS::Field(head, at, 0, 4) != kJournalMagic || UnixFS::Field(head, at, 4, 4) != kJournalEndian) return;
        const std::uint64_t size = UnixFS::Field(head, at, 0x18, 8);
        if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX)) return;
        j.Start = static_cast<std::int64_t>(offset);
        j.Size = static_cast<std::int64_t>(size);
    } catch (...) {
        j.Start = j.Size = 0;
    }
}

bool THFS::FillStructure(const TDriveInfo* d, THFSStructure& AStructure)
{
    AStructure = THFSStructure{};
    try {
        if (!IsSystemFilled(d) || d->BytesPerSector <= 0) return false;
        const THFSInfo& x = d->HFSInfo;
        const std::int64_t bps = d->BytesPerSector;
        // The copy lies 1024 bytes before the volume's end, whatever the sector size.
        const std::int64_t bytes = d->SectorsCount > 0 ? d->SectorsCount * bps : UnixFS::Bytes(x.TotalBlocks, x.BlockSize);
        AStructure.VolumeHeaders = {kHeader / bps, std::max<std::int64_t>(bytes - kHeader, 0) / bps};
        const std::pair<std::int64_t, const std::vector<THFSFileExtent>*> files[] = {
            {3, &x.SystemFiles.Extents},   {4, &x.SystemFiles.Catalog},    {6, &x.SystemFiles.Allocation},
            {7, &x.SystemFiles.Startup},   {8, &x.SystemFiles.Attributes},
        };
        auto insert = [&](std::int64_t AID, std::uint32_t ABlock) {
            auto& list = AStructure.SystemFiles;
            auto at = std::find_if(list.begin(), list.end(), [&](const THFSSystemFileOffset& o) { return o.Block > ABlock; });
            list.insert(at, {AID, ABlock});
        };
        for (const auto& f : files)
            if (!f.second->empty()) insert(f.first, f.second->front().Start);
        if (x.Journal.Start > 0) insert(17, static_cast<std::uint32_t>(x.Journal.Start / x.BlockSize));
        return true;
    } catch (...) {
        AStructure = THFSStructure{};
        return false;
    }
}

bool THFS::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        if (!HasSignature(buf, AStart)) return false;
        TDriveInfo scratch;
        return Parse(scratch, buf, AStart, true);
    } catch (...) {
        return false;
    }
}

bool THFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        return d && Parse(*d, buf, AStart, false);
    } catch (...) {
        return false;
    }
}

bool THFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        if (!d->HFSInfo.IsVolumeHeaderCopy) {
            const UnixFS::TBytes buf = UnixFS::ReadRelative(d, 0, std::max<std::int64_t>(1, 3 * 512 / std::max(d->BytesPerSector, 1)));
            if (!buf.empty() && Parse(*d, buf, 0, false)) return true;
        }
        // The copy: 1024 bytes before the volume's end, in whichever sector
        // holds that byte.
        const std::int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        const std::int64_t at = d->SectorsCount * bps - kHeader;
        if (d->SectorsCount <= 0 || at < kHeader) return false;
        const std::int64_t within = at % bps;
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, at / bps, (within + 512 + bps - 1) / bps);
        if (buf.empty()) return false;
        d->HFSInfo.IsVolumeHeaderCopy = true;
        if (Parse(*d, buf, static_cast<std::int32_t>(within - kHeader), false)) return true;
        d->HFSInfo.IsVolumeHeaderCopy = false;
        return false;
    } catch (...) {
        return false;
    }
}

// The catalog's header node: node kind 1 in its first 512 bytes.
static bool CatalogHeaderReads(const TDriveInfo* d)
{
    if (d->HFSInfo.SystemFiles.Catalog.empty()) return false;
    std::vector<std::uint8_t> node;
    THFS::ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, node, 512, 0);
    return node.size() >= 14 && static_cast<std::int8_t>(node[8]) == 1;
}

bool THFS::GetDriveFirstSector(PDriveInfo d, std::int64_t ASector)
{
    try {
        if (!d || d->BytesPerSector <= 0 || ASector < 0) return false;
        d->FirstSector = ASector;
        if (CatalogHeaderReads(d)) return true;
        // The header at ASector + 1024 bytes as the copy, 1024 bytes before
        // the volume's end: the volume starts that far back, never before
        // the drive's first sector and only on a sector boundary.
        const std::int64_t bps = d->BytesPerSector;
        const std::int64_t volume = d->SectorsCount * bps;
        const std::int64_t start = ASector * bps + 2 * kHeader - volume;
        if (d->SectorsCount <= 0 || start < 0 || start % bps != 0) return false;
        d->FirstSector = start / bps;
        d->HFSInfo.IsVolumeHeaderCopy = true;
        if (CatalogHeaderReads(d)) return true;
        d->FirstSector = ASector;
        d->HFSInfo.IsVolumeHeaderCopy = false;
        return false;
    } catch (...) {
        return false;
    }
}
