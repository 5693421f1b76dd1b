#include "e_uFAT.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uFAT_Layout.h"

using namespace FATLayout;

TFAT* FAT = nullptr;

namespace {

bool IsPowerOfTwo(std::int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

std::uint32_t BadClusterValue(TFileSystem AFileSystem)
{
    switch (AFileSystem) {
    case TFileSystem::fsFAT12: return kBad12;
    case TFileSystem::fsFAT16: return kBad16;
    case TFileSystem::fsFAT32: return kBad32;
    default: return 0;
    }
}

// Clusters that a FAT12/16 boot sector's fields describe; the rule that
// tells FAT12 (below 4085 clusters) from FAT16.
std::int64_t ClustersFromFields(std::int64_t ATotal, std::int64_t AReserved, std::int64_t AFATCount,
                                std::int64_t AFATSize, std::int64_t ARootEntries,
                                std::int64_t ABytesPerSector, std::int64_t ASectorsPerCluster)
{
    if (ABytesPerSector <= 0 || ASectorsPerCluster <= 0) return -1;
    const std::int64_t rootSectors = (ARootEntries * 32 + ABytesPerSector - 1) / ABytesPerSector;
    return (ATotal - AReserved - AFATCount * AFATSize - rootSectors) / ASectorsPerCluster;
}

}  // namespace

// ---- Pure tests of a boot sector ----

bool TFAT::IsPartition(const TFATByteArray& buf, std::int32_t AStart)
{
    if (AStart < 0 || static_cast<std::size_t>(AStart) > buf.size() ||
        buf.size() - static_cast<std::size_t>(AStart) < kBootSectorBytes)
        return false;
    const std::uint8_t* b = buf.data() + AStart;
    if (b[kBootSignature] != 0x55 || b[kBootSignature + 1] != 0xAA) return false;
    const std::uint64_t bps = ReadLE(b, kBootSectorBytes, kBootBytesPerSector, 2);
    if (bps == 0 || bps % 512 != 0) return false;
    const std::uint8_t spc = b[kBootSectorsPerCluster];
    return spc != 0 && (spc == 1 || spc % 2 == 0);
}

TFileSystem TFAT::GetFileSystem(const TFATByteArray& buf, std::int32_t AStart)
{
    if (AStart < 0 || static_cast<std::size_t>(AStart) > buf.size() ||
        buf.size() - static_cast<std::size_t>(AStart) < kBootSectorBytes)
        return TFileSystem::fsUnknown;
    const std::uint8_t* b = buf.data() + AStart;
    auto field = [b](std::size_t AOffset, std::size_t ASize) {
        return static_cast<std::int64_t>(ReadLE(b, kBootSectorBytes, AOffset, ASize));
    };
    if (field(kBootFATSize16, 2) == 0) return TFileSystem::fsFAT32;
    if (field(kBootSectorsPerCluster, 1) == 0) return TFileSystem::fsUnknown;
    const std::int64_t clusters = ClustersFromFields(
        field(kBootTotalSectors16, 2) + field(kBootTotalSectors32, 4), field(kBootReservedSectors, 2),
        field(kBootFATCount, 1) == 2 ? 2 : 1, field(kBootFATSize16, 2), field(kBootRootEntries, 2),
        field(kBootBytesPerSector, 2), field(kBootSectorsPerCluster, 1));
    if (clusters < 0 && field(kBootBytesPerSector, 2) == 0) return TFileSystem::fsUnknown;
    return clusters >= kFAT16MinClusters ? TFileSystem::fsFAT16 : TFileSystem::fsFAT12;
}

// ---- Geometry ----

std::uint32_t TFAT::DataClusterCount(const TDriveInfo* d)
{
    // The clusters that the data area holds, not the whole volume divided
    // by the cluster size: what lies before the data area is no cluster.
    // A volume cut short (an image that ends before the volume does) keeps
    // its own clusters: the table is read as far as the image holds it,
    // and clusters past the end read short.
    if (!d || d->FATInfo.SectorsPerCluster <= 0) return 0;
    const std::int64_t sectors = std::max(d->SectorsCount, d->FATInfo.VolumeSectors);
    const std::int64_t dataSectors = sectors - static_cast<std::int64_t>(d->FATInfo.DataFirstSector);
    if (dataSectors <= 0) return 0;
    const std::int64_t n = dataSectors / d->FATInfo.SectorsPerCluster;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, kMaxClusters));
}

std::uint32_t TFAT::LastClusterNumber(const TDriveInfo* d) { return DataClusterCount(d) + 1; }

bool TFAT::IsDataCluster(const TDriveInfo* d, std::int64_t c)
{
    return c >= 2 && c <= static_cast<std::int64_t>(LastClusterNumber(d)) && DataClusterCount(d) > 0;
}

std::int64_t TFAT::ClusterBytes(const TDriveInfo* d)
{
    if (!d || d->BytesPerSector <= 0 || d->FATInfo.SectorsPerCluster <= 0) return 0;
    return static_cast<std::int64_t>(d->BytesPerSector) * d->FATInfo.SectorsPerCluster;
}

bool TFAT::ReadClusters(const TDriveInfo* d, std::int64_t c, std::int64_t ACount, std::uint8_t* ABuffer,
                        std::int32_t IncDataSector) const
{
    // Only clusters of the data area are read: a cluster number below 2 or
    // past the last would reach the tables or beyond the volume.
    if (ACount <= 0 || !IsDataCluster(d, c) || !IsDataCluster(d, c + ACount - 1)) return false;
    const std::int64_t spc = d->FATInfo.SectorsPerCluster;
    const std::int64_t sector =
        d->FirstSector + d->FATInfo.DataFirstSector + (c - 2) * spc + IncDataSector;
    if (sector < 0) return false;
    const std::int64_t bytes = ACount * spc * d->BytesPerSector;
    return ReadSectors(d, sector, ACount * spc, ABuffer, d->BytesPerSector) == bytes;
}

// ---- Allocation table ----

bool TFAT::IsClusterBad(const TDriveInfo* d, std::uint32_t n)
{
    if (!d || !IsFATFileSystem(d->FileSystem) || n >= d->FATInfo.FATTable.size()) return false;
    return d->FATInfo.FATTable[n] == BadClusterValue(d->FileSystem);
}

bool TFAT::IsClusterEOF(const TDriveInfo* d, std::uint32_t n)
{
    if (!d || !IsFATFileSystem(d->FileSystem) || n >= d->FATInfo.FATTable.size()) return false;
    return d->FATInfo.FATTable[n] >= BadClusterValue(d->FileSystem) + 1;
}

std::uint32_t TFAT::GetNextCluster(const TDriveInfo* d, std::uint32_t n)
{
    if (!d) return 0;
    const TLongWordDynArray& t = d->FATInfo.FATTable;
    if (t.empty() || n >= t.size()) return 0;
    const std::uint32_t v = t[n];
    const std::uint32_t bad = BadClusterValue(d->FileSystem);
    if (bad == 0 || v >= bad) return 0;
    // A successor outside the data area is no successor: it would read the
    // tables or past the end of the volume.
    if (v < 2 || v > LastClusterNumber(d)) return 0;
    return v;
}

bool TFAT::IsClusterFree(const TDriveInfo* d, std::uint32_t n)
{
    if (!d) return true;
    const TLongWordDynArray& t = d->FATInfo.FATTable;
    if (t.empty() || n >= t.size()) return true;
    return t[n] == 0 || t[n] == BadClusterValue(d->FileSystem);
}

void TFAT::FillTable(PDriveInfo d, TLongWordDynArray& AFATTable, std::int32_t AFATNumber)
{
    try {
        AFATTable.clear();
        if (!d || d->BytesPerSector <= 0 || d->FATInfo.SectorsPerCluster <= 0 || d->FATInfo.FATSize == 0)
            return;
        double w = 1;
        switch (d->FileSystem) {
        case TFileSystem::fsFAT12: w = 1.5; break;
        case TFileSystem::fsFAT16: w = 2; break;
        case TFileSystem::fsFAT32: w = 4; break;
        default: return;
        }
        const double fatBytes = static_cast<double>(d->FATInfo.FATSize) * d->BytesPerSector;
        // A table cannot hold more than 64 entries per cluster of the volume.
        const std::int64_t sectors = std::max(d->SectorsCount, d->FATInfo.VolumeSectors);
        if (static_cast<double>(sectors / d->FATInfo.SectorsPerCluster) * 64 < fatBytes / w) return;

        // Entries 2 .. N + 1 for the N clusters of the data area, as far as
        // the table's own sectors reach; a table shorter than the data area
        // leaves the rest out (read as free).
        const std::uint64_t n = DataClusterCount(d);
        const std::uint64_t entriesInTable = static_cast<std::uint64_t>(fatBytes / w);
        const std::uint64_t entries = std::min<std::uint64_t>(n + 2, entriesInTable);
        if (entries <= 2) return;

        const std::int64_t bps = d->BytesPerSector;
        const std::int64_t tableStart = d->FirstSector + d->FATInfo.FATFirstSector +
                                        static_cast<std::int64_t>(AFATNumber) * d->FATInfo.FATSize;
        // Sectors that hold the entries needed, read in pieces so that a
        // boot sector claiming a huge table allocates only what is read.
        const std::int64_t neededBytes = static_cast<std::int64_t>(std::ceil(entries * w)) + 1;
        const std::int64_t neededSectors =
            std::min<std::int64_t>((neededBytes + bps - 1) / bps, d->FATInfo.FATSize);
        const std::int64_t chunkSectors = std::max<std::int64_t>(1, (1 << 20) / bps);

        TFATByteArray buf;
        for (std::int64_t s = 0; s < neededSectors; s += chunkSectors) {
            const std::int64_t count = std::min(chunkSectors, neededSectors - s);
            const std::size_t at = buf.size();
            buf.resize(at + static_cast<std::size_t>(count * bps));
            const std::uint32_t got = ReadSectors(d, tableStart + s, count, buf.data() + at, static_cast<std::int32_t>(bps));
            if (got != count * bps) {
                buf.resize(at);  // what could not be read is not table
                break;
            }
        }
        ProcessMessages();
        if (buf.empty()) return;

        const std::uint64_t decodable =
            std::min<std::uint64_t>(entries, static_cast<std::uint64_t>(buf.size() / w));
        AFATTable.assign(decodable, 0);
        const std::uint8_t* b = buf.data();
        const std::size_t len = buf.size();
        for (std::uint64_t c = 2; c < decodable; ++c) {
            std::uint32_t v = 0;
            switch (d->FileSystem) {
            case TFileSystem::fsFAT12: {
                const std::size_t at = static_cast<std::size_t>(c + c / 2);
                if (at + 1 < len) v = DecodeFAT12Entry(b[at], b[at + 1], c % 2 == 0);
                break;
            }
            case TFileSystem::fsFAT16: v = static_cast<std::uint32_t>(ReadLE(b, len, c * 2, 2)); break;
            case TFileSystem::fsFAT32:
                v = static_cast<std::uint32_t>(ReadLE(b, len, c * 4, 4)) & kFAT32Mask;
                break;
            default: break;
            }
            AFATTable[c] = v;
            if (c % 100000 == 0) ProcessMessages();
        }
    } catch (...) {
        // Keeps what was decoded.
    }
}

std::int64_t TFAT::GetFreeSpace(PDriveInfo d)
{
    try {
        // A mounted volume: what the system reports for its mount point.
        std::int64_t reported = 0;
        if (!d->DriveLetter.empty() && TDrives::GetFreeSize(d->DriveLetter, reported)) return reported;
        TLongWordDynArray temp;
        const TLongWordDynArray* t = &d->FATInfo.FATTable;
        if (t->empty()) {
            FillTable(d, temp, 0);
            t = &temp;
        }
        if (t->empty()) return 0;
        const std::int64_t zero = std::count(t->begin(), t->end(), 0u);
        return static_cast<std::int64_t>(static_cast<double>(d->SectorsCount) * zero /
                                         static_cast<double>(t->size())) *
               d->BytesPerSector;
    } catch (...) {
        return 0;
    }
}

void TFAT::ReadVolumeLabel(PDriveInfo d, const TFATByteArray& ABootSector)
{
    std::string label;
    try {
        TFATByteArray sector(static_cast<std::size_t>(d->BytesPerSector));
        if (!sector.empty() &&
            ReadSectors(d, d->FirstSector + d->FATInfo.RootDirFirstSector, 1, sector.data(), d->BytesPerSector) ==
                static_cast<std::uint32_t>(d->BytesPerSector)) {
            TFileInfo info;
            const TFATParsedEntry e = ParseDirectoryEntry(d, sector.data(), sector.size(), 0, true, info);
            if (e.Valid && !e.IsLongName) label = info.strName;
        }
        if (label.empty()) {
            const std::size_t at = d->FileSystem == TFileSystem::fsFAT32 ? kBootLabel32 : kBootLabel16;
            if (IsFATFileSystem(d->FileSystem) && ABootSector.size() >= at + kEntryNameBytes) {
                std::string text = OemToUtf8(ABootSector.data() + at, kEntryNameBytes);
                for (char& c : text)
                    if (c == 0) c = ' ';
                const auto b = text.find_first_not_of(' ');
                const auto e = text.find_last_not_of(' ');
                text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
                std::string upper = text;
                for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                if (upper != "NO NAME") label = text;
            }
        }
    } catch (...) {
    }
    if (!label.empty()) d->VolumeName = label;
}

bool TFAT::ReadBootSector(PDriveInfo d, bool AFillTable, std::int64_t ASector512)
{
    TFATByteArray boot(kBootSectorBytes);
    if (ReadSectors(d, ASector512, 1, boot.data(), static_cast<std::int32_t>(kBootSectorBytes)) !=
            kBootSectorBytes ||
        !IsPartition(boot, 0))
        return false;
    auto field = [&boot](std::size_t AOffset, std::size_t ASize) {
        return ReadLE(boot.data(), boot.size(), AOffset, ASize);
    };
    try {
        TFATInfo& fi = d->FATInfo;
        // The volume counts in its own sectors, whatever unit the drive list
        // gave the entry (0: 512-byte sectors): start and size are taken over
        // into them. A start inside one of the volume's sectors is no volume.
        // Reads shift by the sector size: it must be a power of two.
        const std::int64_t own = static_cast<std::int64_t>(field(kBootBytesPerSector, 2));
        if (own < 512 || own > 32768 || !IsPowerOfTwo(static_cast<std::int32_t>(own))) return false;
        const std::int64_t given = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        if (own != given) {
            if (d->FirstSector * given % own != 0) return false;
            d->FirstSector = d->FirstSector * given / own;
            if (d->DefaultFirstSector * given % own == 0) d->DefaultFirstSector = d->DefaultFirstSector * given / own;
            if (d->SectorsCount > 0) d->SectorsCount = d->SectorsCount * given / own;
            if (d->DefaultSectorsCount > 0) d->DefaultSectorsCount = d->DefaultSectorsCount * given / own;
        }
        d->BytesPerSector = static_cast<std::int32_t>(own);
        d->DefaultBytesPerSector = d->BytesPerSector;
        if (fi.SectorsPerCluster == 0) {
            fi.SectorsPerCluster = static_cast<std::int32_t>(field(kBootSectorsPerCluster, 1));
            d->DefaultSectorsPerCluster = fi.SectorsPerCluster;
        }
        if (fi.SectorsPerCluster <= 0) return false;
        if (d->SectorsCount <= 0) {
            d->SectorsCount = static_cast<std::int64_t>(field(kBootTotalSectors32, 4) + field(kBootTotalSectors16, 2));
            d->DefaultSectorsCount = d->SectorsCount;
        }
        if (d->SectorsCount <= 0 || d->SectorsCount / fi.SectorsPerCluster > kMaxClusters) return false;
        {
            // The boot sector's own count, in the drive's sectors.
            const std::int64_t bootBps = static_cast<std::int64_t>(field(kBootBytesPerSector, 2));
            const std::int64_t total = static_cast<std::int64_t>(field(kBootTotalSectors32, 4) + field(kBootTotalSectors16, 2));
            const std::int64_t own = bootBps > 0 ? total * bootBps / d->BytesPerSector : 0;
            fi.VolumeSectors = own / fi.SectorsPerCluster <= kMaxClusters ? own : 0;
        }

        fi.FATFirstSector = static_cast<std::uint32_t>(field(kBootReservedSectors, 2));
        fi.FATCount = field(kBootFATCount, 1) == 2 ? 2 : 1;
        std::int64_t dataFirst = 0;
        if (d->FileSystem == TFileSystem::fsFAT32) {
            fi.FATSize = static_cast<std::uint32_t>(field(kBootFATSize32, 4));
            fi.RootDirFirstCluster = static_cast<std::uint32_t>(field(kBootRootCluster32, 4));
            fi.BackupBootSector = static_cast<std::uint32_t>(field(kBootBackupBoot32, 2));
            dataFirst = static_cast<std::int64_t>(fi.FATSize) * fi.FATCount + fi.FATFirstSector;
            fi.DataFirstSector = static_cast<std::uint32_t>(std::min<std::int64_t>(dataFirst, UINT32_MAX));
            fi.RootDirFirstSector = static_cast<std::uint32_t>(std::min<std::int64_t>(
                dataFirst + (static_cast<std::int64_t>(fi.RootDirFirstCluster) - 2) * fi.SectorsPerCluster,
                UINT32_MAX));
        } else {
            fi.FATSize = static_cast<std::uint32_t>(field(kBootFATSize16, 2));
            if (d->FileSystem == TFileSystem::fsUnknown) {
                const std::int64_t clusters = ClustersFromFields(
                    d->SectorsCount, fi.FATFirstSector, fi.FATCount, fi.FATSize,
                    static_cast<std::int64_t>(field(kBootRootEntries, 2)), d->BytesPerSector, fi.SectorsPerCluster);
                d->FileSystem = clusters >= kFAT16MinClusters ? TFileSystem::fsFAT16 : TFileSystem::fsFAT12;
                d->DefaultSystem = d->FileSystem;
            }
            const std::int64_t rootFirst = static_cast<std::int64_t>(fi.FATSize) * fi.FATCount + fi.FATFirstSector;
            fi.RootDirFirstSector = static_cast<std::uint32_t>(rootFirst);
            fi.RootDirMaxFiles = static_cast<std::uint32_t>(field(kBootRootEntries, 2));
            dataFirst = rootFirst + (static_cast<std::int64_t>(fi.RootDirMaxFiles) * 32 + d->BytesPerSector - 1) /
                                        d->BytesPerSector;
            fi.DataFirstSector = static_cast<std::uint32_t>(dataFirst);
        }

        // A boot sector whose layout leaves no table or no data area inside
        // the volume, or whose FAT32 root lies outside the data area, does
        // not describe a volume that can be read.
        if (fi.FATFirstSector == 0 || fi.FATSize == 0 || dataFirst >= d->SectorsCount) return false;
        if (d->FileSystem == TFileSystem::fsFAT32 && !IsDataCluster(d, fi.RootDirFirstCluster)) return false;
    } catch (...) {
        return false;
    }
    // What follows only adds facts; a failure there keeps the volume.
    try {
        if (d->VolumeName.empty()) ReadVolumeLabel(d, boot);
    } catch (...) {
    }
    try {
        if (AFillTable && d->FATInfo.FATTable.empty()) FillTable(d, d->FATInfo.FATTable, 0);
    } catch (...) {
    }
    try {
        if (d->aFreeSize <= 0) d->aFreeSize = GetFreeSpace(d);
    } catch (...) {
    }
    return true;
}

namespace {

// The values a boot sector read may fill; put back when the sector turns
// out not to describe a volume, so that the backup copy starts afresh.
struct TBootFacts {
    std::int32_t BytesPerSector;
    std::int64_t FirstSector, DefaultFirstSector;
    std::int64_t SectorsCount, DefaultBytesPerSector, DefaultSectorsCount, DefaultSectorsPerCluster;
    TFileSystem FileSystem, DefaultSystem;
    std::int32_t SectorsPerCluster, FATCount;
    std::uint32_t FATFirstSector, FATSize, RootDirFirstSector, RootDirFirstCluster, RootDirMaxFiles,
        DataFirstSector, BackupBootSector;

    explicit TBootFacts(const TDriveInfo& d)
        : BytesPerSector(d.BytesPerSector), FirstSector(d.FirstSector), DefaultFirstSector(d.DefaultFirstSector),
          SectorsCount(d.SectorsCount),
          DefaultBytesPerSector(d.DefaultBytesPerSector), DefaultSectorsCount(d.DefaultSectorsCount),
          DefaultSectorsPerCluster(d.DefaultSectorsPerCluster), FileSystem(d.FileSystem),
          DefaultSystem(d.DefaultSystem), SectorsPerCluster(d.FATInfo.SectorsPerCluster),
          FATCount(d.FATInfo.FATCount), FATFirstSector(d.FATInfo.FATFirstSector), FATSize(d.FATInfo.FATSize),
          RootDirFirstSector(d.FATInfo.RootDirFirstSector), RootDirFirstCluster(d.FATInfo.RootDirFirstCluster),
          RootDirMaxFiles(d.FATInfo.RootDirMaxFiles), DataFirstSector(d.FATInfo.DataFirstSector),
          BackupBootSector(d.FATInfo.BackupBootSector)
    {
    }
    void Restore(TDriveInfo& d) const
    {
        d.BytesPerSector = BytesPerSector;
        d.FirstSector = FirstSector;
        d.DefaultFirstSector = DefaultFirstSector;
        d.SectorsCount = SectorsCount;
        d.DefaultBytesPerSector = DefaultBytesPerSector;
        d.DefaultSectorsCount = DefaultSectorsCount;
        d.DefaultSectorsPerCluster = DefaultSectorsPerCluster;
        d.FileSystem = FileSystem;
        d.DefaultSystem = DefaultSystem;
        d.FATInfo.SectorsPerCluster = SectorsPerCluster;
        d.FATInfo.FATCount = FATCount;
        d.FATInfo.FATFirstSector = FATFirstSector;
        d.FATInfo.FATSize = FATSize;
        d.FATInfo.RootDirFirstSector = RootDirFirstSector;
        d.FATInfo.RootDirFirstCluster = RootDirFirstCluster;
        d.FATInfo.RootDirMaxFiles = RootDirMaxFiles;
        d.FATInfo.DataFirstSector = DataFirstSector;
        d.FATInfo.BackupBootSector = BackupBootSector;
    }
};

}  // namespace

bool TFAT::GetDriveInfo(PDriveInfo d, bool AFillTable)
{
    try {
        if (!d) return false;
        // FirstSector counts the drive's own sectors; the boot sector is read
        // as one 512-byte sector at the same byte position.
        const TBootFacts before(*d);
        const std::int64_t unit = d->BytesPerSector >= 512 ? d->BytesPerSector / 512 : 1;
        if (ReadBootSector(d, AFillTable, d->FirstSector * unit)) return true;
        before.Restore(*d);
        if (ReadBootSector(d, AFillTable, (d->FirstSector + kBackupBootSector) * unit)) return true;
        before.Restore(*d);
        // On an entry counted in 512-byte sectors the copy of a volume of
        // 4096-byte sectors lies 48 of them in.
        if (unit == 1 && ReadBootSector(d, AFillTable, d->FirstSector + kBackupBootSector * 8)) return true;
        before.Restore(*d);
        return false;
    } catch (...) {
        return false;
    }
}

std::int64_t TFAT::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile)
{
    const std::int64_t size = AFile.FileInfo.aSize;
    const std::int64_t b = ClusterBytes(d);
    if (b <= 0 || size <= 0) return size;
    return (size + b - 1) / b * b;
}
