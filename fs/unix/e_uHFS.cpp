#include "e_uHFS.h"

#include <utility>

#include "core/e_uFormat.h"
#include "e_uUnixFS_Support.h"

THFS* HFS = nullptr;

namespace {

constexpr std::int64_t kHeader = 1024;  // the volume header's offset in the volume
constexpr std::uint16_t kSignatureHPlus = 0x482B, kSignatureHX = 0x4858;
constexpr double kDays1904 = 1462.0;  // 1904-01-01 as a date-time

std::uint64_t BE(const std::vector<std::uint8_t>& buf, std::int64_t AAt, std::int64_t ASize)
{
    return UnixFS::Field(buf, AAt, 0, ASize, false);
}

// The first eight extents of a fork, cut where one is empty or runs past
// the volume.
void ReadForkExtents(const TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int64_t AFork,
                     std::vector<THFSFileExtent>& AList)
{
    AList.clear();
    for (int i = 0; i < 8; ++i) {
        const std::uint32_t start = static_cast<std::uint32_t>(BE(buf, AFork + 16 + 8 * i, 4));
        const std::uint32_t count = static_cast<std::uint32_t>(BE(buf, AFork + 20 + 8 * i, 4));
        if (start == 0 || count == 0) return;
        const std::uint64_t end = (std::uint64_t(start) + count) * d.HFSInfo.BlockSize / static_cast<std::uint64_t>(d.BytesPerSector);
        if (end > static_cast<std::uint64_t>(d.SectorsCount)) return;
        AList.push_back({start, count});
    }
}

}  // namespace

bool THFS::IsSystemFilled(const TDriveInfo* d)
{
    return d && d->HFSInfo.BlockSize != 0 && d->HFSInfo.TotalBlocks != 0;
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
    const std::uint64_t created = BE(buf, h + 16, 4);
    x.CreateDate = created == 0 ? 0 : UtcToLocalTime(kDays1904 + static_cast<double>(created) / 86400.0);
    if (!IsSystemFilled(&d) || x.BlockSize % static_cast<std::uint32_t>(d.BytesPerSector) != 0) return false;
    if (AScratch) return true;
    const std::int64_t v = UnixFS::Bytes(x.TotalBlocks, x.BlockSize) / d.BytesPerSector;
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
    return true;
}

bool THFS::FillStructure(const TDriveInfo* d, THFSStructure& AStructure)
{
    AStructure = THFSStructure{};
    try {
        if (!IsSystemFilled(d)) return false;
        const THFSInfo& x = d->HFSInfo;
        const std::int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        const std::int64_t bytes = UnixFS::Bytes(x.TotalBlocks, x.BlockSize);
        AStructure.VolumeHeaders = {kHeader / bps, (bytes - kHeader) / bps};
        const std::pair<std::int64_t, const std::vector<THFSFileExtent>*> files[] = {
            {3, &x.SystemFiles.Extents},   {4, &x.SystemFiles.Catalog},    {6, &x.SystemFiles.Allocation},
            {7, &x.SystemFiles.Startup},   {8, &x.SystemFiles.Attributes},
        };
        for (const auto& f : files)
            if (!f.second->empty()) AStructure.SystemFiles.push_back({f.first, f.second->front().Start});
        // The journal info block gives the journal's byte offset in the
        // volume (big-endian, after the flags and the device signature).
        if (x.Journal.Info != 0 && x.Journal.Info < x.TotalBlocks) {
            const std::int64_t at = UnixFS::Bytes(x.Journal.Info, x.BlockSize);
            const UnixFS::TBytes b = UnixFS::ReadRelative(d, at / bps, (512 + bps - 1) / bps);
            const std::uint64_t offset = BE(b, at % bps + 36, 8);
            if (b.size() >= 52 && offset != 0 && offset / x.BlockSize < x.TotalBlocks)
                AStructure.SystemFiles.push_back({17, static_cast<std::uint32_t>(offset / x.BlockSize)});
        }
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
            const UnixFS::TBytes buf = UnixFS::ReadRelative(d, 0, 3);
            if (!buf.empty() && Parse(*d, buf, 0, false)) return true;
        }
        const std::int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, d->SectorsCount - 1024 / bps - 2, 3);
        if (buf.empty()) return false;
        d->HFSInfo.IsVolumeHeaderCopy = true;
        if (Parse(*d, buf, 0, false)) return true;
        d->HFSInfo.IsVolumeHeaderCopy = false;
        return false;
    } catch (...) {
        return false;
    }
}
