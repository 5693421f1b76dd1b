#include "e_uExFAT.h"

#include <algorithm>
#include <cmath>

#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uExFAT_Layout.h"

using namespace ExFATLayout;

TexFAT* exFAT = nullptr;

namespace {

// Bytes read with one request at most while reading file data.
constexpr std::int64_t kReadChunkBytes = 1 << 20;

std::uint64_t Field(const TExFATByteArray& ABoot, std::size_t AOffset, std::size_t ASize)
{
    return ReadLE(ABoot.data(), ABoot.size(), AOffset, ASize);
}

// The values a boot sector read may fill; put back when the sector turns
// out not to describe a volume, so that the backup copy starts afresh.
struct TBootFacts {
    std::int32_t BytesPerSector;
    std::int64_t SectorsCount, DefaultBytesPerSector, DefaultSectorsCount, DefaultSectorsPerCluster;
    TexFATInfo Info;

    explicit TBootFacts(const TDriveInfo& d)
        : BytesPerSector(d.BytesPerSector), SectorsCount(d.SectorsCount),
          DefaultBytesPerSector(d.DefaultBytesPerSector), DefaultSectorsCount(d.DefaultSectorsCount),
          DefaultSectorsPerCluster(d.DefaultSectorsPerCluster), Info(d.exFATInfo)
    {
    }
    void Restore(TDriveInfo& d) const
    {
        d.BytesPerSector = BytesPerSector;
        d.SectorsCount = SectorsCount;
        d.DefaultBytesPerSector = DefaultBytesPerSector;
        d.DefaultSectorsCount = DefaultSectorsCount;
        d.DefaultSectorsPerCluster = DefaultSectorsPerCluster;
        d.exFATInfo = Info;
    }
};

}  // namespace

// ---- Boot sector ----

bool TexFAT::IsPartition(const TExFATByteArray& buf, std::int32_t AStart)
{
    if (AStart < 0 || static_cast<std::size_t>(AStart) > buf.size() ||
        buf.size() - static_cast<std::size_t>(AStart) < kBootSectorBytes)
        return false;
    const std::uint8_t* b = buf.data() + AStart;
    if (b[0] != 0xEB || b[1] != 0x76 || b[2] != 0x90) return false;
    if (!std::all_of(b + kBootMustBeZero, b + kBootMustBeZero + kBootMustBeZeroBytes,
                     [](std::uint8_t v) { return v == 0; }))
        return false;
    if (b[kBootSignature] != 0x55 || b[kBootSignature + 1] != 0xAA) return false;
    if (ReadLE(b, kBootSectorBytes, kBootVolumeLength, 8) == 0) return false;
    if (ReadLE(b, kBootSectorBytes, kBootFATOffset, 8) == 0) return false;
    // Sizes outside what the format allows describe no volume; a shift past
    // the width of the sizes computed from it must never be applied.
    const std::uint8_t sectorShift = b[kBootSectorShift], clusterShift = b[kBootClusterShift];
    return sectorShift >= kMinSectorShift && sectorShift <= kMaxSectorShift &&
           sectorShift + clusterShift <= kMaxClusterBytesShift;
}

void TexFAT::ReadVolumeLabel(PDriveInfo d)
{
    try {
        if (d->BytesPerSector <= 0) return;
        TExFATByteArray sector(static_cast<std::size_t>(d->BytesPerSector));
        if (ReadSectors(d, d->FirstSector + d->exFATInfo.RootDirFirstSector, 1, sector.data(), d->BytesPerSector) !=
            sector.size())
            return;
        const std::string label = LabelOf(sector.data(), sector.size());
        if (!label.empty()) d->VolumeName = label;
    } catch (...) {
    }
}

std::int64_t TexFAT::GetFreeSpace(PDriveInfo d, std::uint8_t APercentInUse)
{
    std::int64_t reported = 0;
    if (!d->DriveLetter.empty() && TDrives::GetFreeSize(d->DriveLetter, reported)) return reported;
    if (APercentInUse > 100) return 0;
    return static_cast<std::int64_t>(std::trunc((1.0 - APercentInUse / 100.0) * static_cast<double>(d->SectorsCount))) *
           d->BytesPerSector;
}

bool TexFAT::ReadBootSector(PDriveInfo d, std::int64_t ASector512)
{
    TExFATByteArray boot(kBootSectorBytes);
    if (ReadSectors(d, ASector512, 1, boot.data(), static_cast<std::int32_t>(kBootSectorBytes)) != kBootSectorBytes ||
        !IsPartition(boot, 0))
        return false;
    try {
        TexFATInfo& xi = d->exFATInfo;
        // The volume counts in its own sectors when the entry gives none or
        // smaller ones (a volume of 4096-byte sectors on a 512-byte image).
        const std::int64_t given = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        const std::int64_t own = std::int64_t{1} << (boot[kBootSectorShift] & 31);
        const bool bytesPerSectorFromBoot = d->BytesPerSector == 0 || (own > given && own % given == 0);
        const std::int64_t ratio = bytesPerSectorFromBoot && own > given ? own / given : 1;
        if (bytesPerSectorFromBoot) {
            d->BytesPerSector = static_cast<std::int32_t>(own);
            d->DefaultBytesPerSector = d->BytesPerSector;
        }
        if (d->BytesPerSector <= 0) return false;
        if (xi.SectorsPerCluster == 0) {
            xi.SectorsPerCluster = 1 << boot[kBootClusterShift];
            d->DefaultSectorsPerCluster = xi.SectorsPerCluster;
        }
        if (xi.SectorsPerCluster <= 0) return false;
        const std::uint64_t length = Field(boot, kBootVolumeLength, 8);
        if (length > static_cast<std::uint64_t>(INT64_MAX) / 4096) return false;
        if (d->SectorsCount <= 0) {
            d->SectorsCount = static_cast<std::int64_t>(length);
            d->DefaultSectorsCount = d->SectorsCount;
        } else if (ratio > 1) {
            // A count given before the sector size was known is in the
            // entry's units; the volume counts in its own sectors.
            d->SectorsCount /= ratio;
            if (d->DefaultSectorsCount > 0) d->DefaultSectorsCount /= ratio;
        }
        if (ratio > 1) {
            // So does the start: a start inside one of its sectors is no volume.
            if (d->FirstSector % ratio != 0) return false;
            d->FirstSector /= ratio;
            if (d->DefaultFirstSector % ratio == 0) d->DefaultFirstSector /= ratio;
        }
        xi.FATFirstSector = static_cast<std::uint32_t>(Field(boot, kBootFATOffset, 4));
        xi.FATSize = static_cast<std::uint32_t>(Field(boot, kBootFATLength, 4));
        xi.DataFirstSector = static_cast<std::uint32_t>(Field(boot, kBootHeapOffset, 4));
        xi.ClusterCount = static_cast<std::uint32_t>(Field(boot, kBootClusterCount, 4));
        xi.RootDirFirstCluster = static_cast<std::uint32_t>(Field(boot, kBootRootCluster, 4));
        const std::int64_t rootFirst = (static_cast<std::int64_t>(xi.RootDirFirstCluster) - 2) * xi.SectorsPerCluster +
                                       xi.DataFirstSector;
        xi.RootDirFirstSector = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rootFirst, 0, UINT32_MAX));
        xi.FATCount = boot[kBootFATCount] == 2 ? 2 : 1;
    } catch (...) {
        return false;
    }
    // What follows only adds facts; a failure there keeps the volume.
    try {
        if (d->VolumeName.empty()) ReadVolumeLabel(d);
    } catch (...) {
    }
    try {
        if (d->aFreeSize <= 0) d->aFreeSize = GetFreeSpace(d, boot[kBootPercentInUse]);
    } catch (...) {
    }
    return true;
}

bool TexFAT::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        // FirstSector counts the drive's own sectors; the boot sector is
        // read as one 512-byte sector at the same byte position.
        const TBootFacts before(*d);
        const std::int64_t unit = d->BytesPerSector >= 512 ? d->BytesPerSector / 512 : 1;
        if (ReadBootSector(d, d->FirstSector * unit)) return true;
        before.Restore(*d);
        // The backup region lies 12 of the volume's sectors in; the sector
        // size is known only from the boot sector, so every size the
        // format allows is tried.
        for (std::int64_t bps = 512; bps <= 4096; bps *= 2) {
            // A volume of larger sectors than the entry's unit keeps its copy
            // further in, in its own sectors.
            if (d->BytesPerSector > 0 && bps < std::max<std::int64_t>(d->BytesPerSector, 512)) continue;
            if (ReadBootSector(d, d->FirstSector * unit + kBackupBootSector * (bps / 512)) &&
                d->BytesPerSector == bps)
                return true;
            before.Restore(*d);
        }
        return false;
    } catch (...) {
        return false;
    }
}

// ---- Geometry ----

std::int64_t TexFAT::ClusterBytes(const TDriveInfo* d)
{
    if (!d || d->BytesPerSector <= 0 || d->exFATInfo.SectorsPerCluster <= 0) return 0;
    return static_cast<std::int64_t>(d->BytesPerSector) * d->exFATInfo.SectorsPerCluster;
}

std::uint32_t TexFAT::LastClusterNumber(const TDriveInfo* d)
{
    if (!d || d->exFATInfo.SectorsPerCluster <= 0) return 0;
    // The clusters the heap holds inside the volume; the boot sector's count
    // when it names fewer.
    const std::int64_t heapSectors = d->SectorsCount - static_cast<std::int64_t>(d->exFATInfo.DataFirstSector);
    if (heapSectors <= 0) return 0;
    std::int64_t n = heapSectors / d->exFATInfo.SectorsPerCluster;
    if (d->exFATInfo.ClusterCount > 0) n = std::min<std::int64_t>(n, d->exFATInfo.ClusterCount);
    n = std::min<std::int64_t>(n, static_cast<std::int64_t>(kBadCluster) - 3);
    return n > 0 ? static_cast<std::uint32_t>(n + 1) : 0;
}

bool TexFAT::IsDataCluster(const TDriveInfo* d, std::int64_t c)
{
    return c >= 2 && c <= static_cast<std::int64_t>(LastClusterNumber(d));
}

bool TexFAT::ReadClusters(const TDriveInfo* d, std::int64_t c, std::int64_t ACount, std::uint8_t* ABuffer,
                          std::int32_t IncDataSector) const
{
    // Only clusters of the heap are read: a cluster number below 2 or past
    // the last would reach the tables or beyond the volume.
    if (ACount <= 0 || !IsDataCluster(d, c) || !IsDataCluster(d, c + ACount - 1)) return false;
    const std::int64_t spc = d->exFATInfo.SectorsPerCluster;
    const std::int64_t sector = d->FirstSector + d->exFATInfo.DataFirstSector + (c - 2) * spc + IncDataSector;
    if (sector < 0) return false;
    const std::int64_t bytes = ACount * spc * d->BytesPerSector;
    return ReadSectors(d, sector, ACount * spc, ABuffer, d->BytesPerSector) == bytes;
}

// ---- The table window ----

bool TexFAT::LoadFATWindow(const TDriveInfo* d, std::uint32_t n)
{
    TLastFATTable& w = FLastFATTable;
    if (w.Drive == d && w.DriveFirstSector == d->FirstSector && w.FATFirstSector == d->exFATInfo.FATFirstSector &&
        w.BytesPerSector == d->BytesPerSector && w.DriveName == d->Drive && n >= w.StartingCluster &&
        n - w.StartingCluster < w.Data.size())
        return true;
    const std::int64_t bps = d->BytesPerSector;
    if (bps < 4 || d->exFATInfo.FATSize == 0) return false;
    const std::int64_t s = static_cast<std::int64_t>(n) * 4 / bps;
    if (s >= d->exFATInfo.FATSize) return false;  // past the table
    const std::int64_t count = std::min<std::int64_t>(kWindowSectors, d->exFATInfo.FATSize - s);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(count * bps));
    const std::uint32_t got =
        ReadSectors(d, d->FirstSector + d->exFATInfo.FATFirstSector + s, count, raw.data(), static_cast<std::int32_t>(bps));
    ++FWindowLoads;
    // A failed read is not kept: the next request reads again, and nothing
    // is taken as a table of zeros (under which every file would run on).
    const std::size_t entries = got / 4;
    if (got == 0 || got > raw.size() || entries == 0) return false;
    w.Data.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) w.Data[i] = static_cast<std::uint32_t>(ReadLE(raw.data(), got, i * 4, 4));
    w.StartingCluster = static_cast<std::uint32_t>(s * bps / 4);
    w.Drive = d;
    w.DriveName = d->Drive;
    w.DriveFirstSector = d->FirstSector;
    w.FATFirstSector = d->exFATInfo.FATFirstSector;
    w.BytesPerSector = d->BytesPerSector;
    return n >= w.StartingCluster && n - w.StartingCluster < w.Data.size();
}

bool TexFAT::GetTableEntry(const TDriveInfo* d, std::uint32_t n, std::uint32_t& AValue)
{
    try {
        if (!d) return false;
        bool loaded = false;
        std::uint64_t reads = 0;
        {
            std::lock_guard<std::mutex> lock(FWindowLock);
            reads = FWindowLoads;
            loaded = LoadFATWindow(d, n);
            if (loaded) AValue = FLastFATTable.Data[n - FLastFATTable.StartingCluster];
            reads = FWindowLoads - reads;
        }
        // Pending messages after a table read, outside the lock (a message
        // may read a file itself).
        if (reads > 0) ProcessMessages();
        return loaded;
    } catch (...) {
        return false;
    }
}

bool TexFAT::IsClusterBad(PDriveInfo d, std::uint32_t n)
{
    std::uint32_t v = 0;
    return GetTableEntry(d, n, v) && v == kBadCluster;
}

bool TexFAT::IsClusterEOF(PDriveInfo d, std::uint32_t n)
{
    std::uint32_t v = 0;
    return GetTableEntry(d, n, v) && v > kBadCluster;
}

std::uint32_t TexFAT::GetNextCluster(const TDriveInfo* d, std::uint32_t n)
{
    try {
        if (!d || !IsDataCluster(d, n)) return 0;
        // A volume known without its table (found by the full analysis from
        // its directories) is read as contiguous.
        std::uint32_t next = n + 1;
        if (d->exFATInfo.FATSize != 0) {
            std::uint32_t e = 0;
            if (!GetTableEntry(d, n, e)) return 0;
            if (e >= kBadCluster) return 0;
            if (e != 0) next = e;
        }
        // A successor outside the heap ends the chain: it would read the
        // table area or what lies past the volume.
        return IsDataCluster(d, next) ? next : 0;
    } catch (...) {
        return 0;
    }
}

std::uint32_t TexFAT::NextFileCluster(const TDriveInfo* d, const TFileInfo& AInfo, std::uint32_t c,
                                      TFATVisited* AVisited)
{
    if (AInfo.blnFragmented) {
        if (AVisited) AVisited->Add(c);
        const std::uint32_t next = GetNextCluster(d, c);
        return AVisited && next != 0 && AVisited->Contains(next) ? 0 : next;
    }
    const std::int64_t next = static_cast<std::int64_t>(c) + 1;
    return IsDataCluster(d, next) ? static_cast<std::uint32_t>(next) : 0;
}

// ---- File data ----

void TexFAT::GetFileData(PDriveInfo d, TExFATByteArray& AResult, const TFile& AFile, std::int64_t AStart,
                         std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext)
{
    AResult.clear();
    try {
        const std::int64_t size = AFile.FileInfo.aSize;
        const std::int64_t b = ClusterBytes(d);
        if (!d || size <= 0 || ASize <= 0 || AStart < 0 || AStart >= size || b <= 0) return;
        if (!IsDataCluster(d, AFile.FileInfo.FirstCluster)) return;
        const std::int64_t want = std::min(ASize, size - AStart);
        const std::int64_t bps = d->BytesPerSector;
        const std::int64_t spc = d->exFATInfo.SectorsPerCluster;
        AResult.reserve(static_cast<std::size_t>(std::min<std::int64_t>(want, 16 << 20)));

        // The cluster that holds AStart: a fragmented file's chain is taken
        // up where the last read of the same file stopped.
        const std::int64_t startIndex = AStart / b;
        std::int64_t index = 0;
        std::uint32_t c = static_cast<std::uint32_t>(AFile.FileInfo.FirstCluster);
        TExFATReadPosition unkept;
        TExFATReadPosition& position = AContext ? AContext->Get<TExFATReadPosition>() : unkept;
        std::shared_ptr<TFATVisited> visited;
        if (AFile.FileInfo.blnFragmented) {
            const TExFATReadPosition& p = position;
            if (p.Drive == d && p.DriveFirstSector == d->FirstSector && p.FirstCluster == AFile.FileInfo.FirstCluster &&
                p.Size == size && p.Index >= 0 && p.Index <= startIndex && IsDataCluster(d, p.Cluster) && p.Visited) {
                index = p.Index;
                c = p.Cluster;
                visited = p.Visited;
            }
            if (!visited) visited = std::make_shared<TFATVisited>();
        }
        if (AFile.FileInfo.blnFragmented) {
            for (; index < startIndex && c != 0; ++index) c = NextFileCluster(d, AFile.FileInfo, c, visited.get());
        } else {
            const std::int64_t at = static_cast<std::int64_t>(c) + startIndex;
            c = IsDataCluster(d, at) ? static_cast<std::uint32_t>(at) : 0;
            index = startIndex;
        }
        if (c == 0) return;

        // Runs of adjacent clusters are read with one request (bounded);
        // a run that cannot be read ends the data there.
        const std::int64_t end = AStart + want;
        std::int64_t runCluster = c, runIndex = index, runCount = 1;
        TExFATByteArray buf;
        auto flush = [&]() -> bool {
            const std::int64_t runStart = runIndex * b;
            const std::int64_t lo = std::max(AStart, runStart);
            const std::int64_t hi = std::min(end, runStart + runCount * b);
            if (hi <= lo) return true;
            const std::int64_t firstSector =
                d->FirstSector + d->exFATInfo.DataFirstSector + (runCluster - 2) * spc + IncDataSector + (lo - runStart) / bps;
            std::int64_t pos = lo - (lo - runStart) % bps;  // the file offset of firstSector
            std::int64_t sector = firstSector;
            while (pos < hi) {
                const std::int64_t sectors = std::min<std::int64_t>((hi - pos + bps - 1) / bps, kReadChunkBytes / bps);
                buf.resize(static_cast<std::size_t>(sectors * bps));
                if (sector < 0 || ReadSectors(d, sector, sectors, buf.data(), static_cast<std::int32_t>(bps)) != buf.size())
                    return false;
                const std::int64_t from = std::max<std::int64_t>(0, lo - pos);
                const std::int64_t to = std::min<std::int64_t>(sectors * bps, hi - pos);
                AResult.insert(AResult.end(), buf.begin() + from, buf.begin() + to);
                pos += sectors * bps;
                sector += sectors;
                ProcessMessages();
            }
            return true;
        };
        const std::int64_t lastIndex = (end - 1) / b;
        const std::int64_t maxRun = std::max<std::int64_t>(1, kReadChunkBytes / b);
        bool ok = true;
        while (index < lastIndex) {
            const std::uint32_t next = NextFileCluster(d, AFile.FileInfo, c, visited.get());
            if (next == 0) break;
            ++index;
            c = next;
            if (static_cast<std::int64_t>(c) == runCluster + runCount && runCount < maxRun) {
                ++runCount;
            } else {
                if (!(ok = flush())) break;
                runCluster = c;
                runIndex = index;
                runCount = 1;
            }
        }
        if (ok) ok = flush();
        if (AFile.FileInfo.blnFragmented)
            position = ok ? TExFATReadPosition{d, d->FirstSector, AFile.FileInfo.FirstCluster, size, index, c, visited}
                          : TExFATReadPosition{};
        if (static_cast<std::int64_t>(AResult.size()) > want) AResult.resize(static_cast<std::size_t>(want));
    } catch (...) {
        // The bytes gathered so far stay.
    }
}

void TexFAT::GetFileFragments(PDriveInfo d, const TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0 || d->exFATInfo.SectorsPerCluster <= 0) return;
        const std::int64_t spc = d->exFATInfo.SectorsPerCluster;
        // The map covers at most the heap: a larger size (up to 2^63 - 1)
        // is bounded before its sectors are counted.
        const std::int64_t heapClusters = std::max<std::int64_t>(static_cast<std::int64_t>(LastClusterNumber(d)) - 1, 0);
        const std::int64_t heapBytes = heapClusters * ClusterBytes(d);
        const std::int64_t size = std::clamp<std::int64_t>(AFile.FileInfo.aSize, 0, heapBytes);
        const std::int64_t v = (size + d->BytesPerSector - 1) / d->BytesPerSector;
        if (v == 0 || !IsDataCluster(d, AFile.FileInfo.FirstCluster)) return;
        TFATVisited visited;
        std::int64_t done = 0;
        std::uint32_t c = static_cast<std::uint32_t>(AFile.FileInfo.FirstCluster);
        std::int64_t previous = -1;
        while (c != 0 && done < v) {
            if (AResult.empty() || c != previous + 1)
                AResult.push_back(TFileFragment{d->exFATInfo.DataFirstSector + (static_cast<std::int64_t>(c) - 2) * spc, done, 0});
            const std::int64_t take = std::min(spc, v - done);
            AResult.back().SectorCount += take;
            done += take;
            previous = c;
            if (done < v) c = NextFileCluster(d, AFile.FileInfo, c, &visited);
        }
    } catch (...) {
    }
}

std::int64_t TexFAT::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile)
{
    const std::int64_t b = ClusterBytes(d);
    if (b <= 0 || AFile.FileInfo.aSize <= 0) return AFile.FileInfo.aSize;
    // A file occupies at most the heap, whatever size its entry claims.
    const std::int64_t heapClusters = std::max<std::int64_t>(static_cast<std::int64_t>(LastClusterNumber(d)) - 1, 0);
    const std::int64_t size = std::min(AFile.FileInfo.aSize, heapClusters * b);
    return (size + b - 1) / b * b;
}
