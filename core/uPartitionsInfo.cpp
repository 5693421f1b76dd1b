#include "uPartitionsInfo.h"

#include "e_uBuffer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "e_uHooks.h"

namespace {

// ---- On-disk layout ------------------------------------------------------

// MBR and extended boot record.
constexpr std::size_t kMBRTableOffset = 446;  // four 16-byte entries
constexpr std::size_t kMBREntrySize = 16;
constexpr std::size_t kMBREntryBoot = 0;
constexpr std::size_t kMBREntryStartHead = 1;
constexpr std::size_t kMBREntryStartCylSect = 2;
constexpr std::size_t kMBREntryType = 4;
constexpr std::size_t kMBREntryEndHead = 5;
constexpr std::size_t kMBREntryEndCylSect = 6;
constexpr std::size_t kMBREntryStart = 8;
constexpr std::size_t kMBREntryCount = 12;
static_assert(kMBRTableOffset + 4 * kMBREntrySize == 510);

// GPT header (UEFI): signature @0, revision @8, header size @12, header
// CRC32 @16, reserved @20, MyLBA @24, AlternateLBA @32, FirstUsableLBA @40,
// LastUsableLBA @48, DiskGUID @56, PartitionEntryLBA @72,
// NumberOfPartitionEntries @80, SizeOfPartitionEntry @84,
// PartitionEntryArrayCRC32 @88; 92 bytes.
constexpr char kGPTSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr std::size_t kGPTHeaderSize = 12;
constexpr std::size_t kGPTHeaderCrc = 16;
constexpr std::size_t kGPTMyLBA = 24;
constexpr std::size_t kGPTAlternateLBA = 32;
constexpr std::size_t kGPTEntryLBA = 72;
constexpr std::size_t kGPTEntryCount = 80;
constexpr std::size_t kGPTEntrySize = 84;
constexpr std::size_t kGPTEntriesCrc = 88;
constexpr std::size_t kGPTHeaderMinSize = 92;

// GPT partition entry.
constexpr std::size_t kGPTRecordType = 0;
constexpr std::size_t kGPTRecordId = 16;
constexpr std::size_t kGPTRecordStart = 32;
constexpr std::size_t kGPTRecordEnd = 40;
constexpr std::size_t kGPTRecordAttributes = 48;
constexpr std::size_t kGPTRecordName = 56;
constexpr std::size_t kGPTRecordSize = 128;
static_assert(kGPTRecordName + 72 == kGPTRecordSize);

// Limits of the walk.
constexpr std::int64_t kGPTSearchLastSector = 1024;     // header search: sectors 0..1024
constexpr std::int64_t kGPTSearchRunSectors = 64;       // sectors the header search reads at once
constexpr std::uint64_t kGPTEntriesMaxBytes = 262144;   // entries are read in one request
constexpr std::size_t kMaxExtendedBootRecords = 4096;   // bound on an extended chain


}  // namespace

// ---- Pure decoders ---------------------------------------------------------

namespace PartitionDecode {

bool IsExtendedType(std::uint8_t AType)
{
    // 0x05 (CHS), 0x0F (LBA) and 0x85 (Linux extended) all chain boot records.
    return AType == 0x05 || AType == 0x0F || AType == 0x85;
}

bool DecodeMBREntries(const std::uint8_t* ASector, std::size_t ALength, TMBRStructure AEntries[4])
{
    if (ALength < kMBRTableOffset + 4 * kMBREntrySize)
        return false;
    for (int i = 0; i < 4; ++i) {
        const std::size_t e = kMBRTableOffset + i * kMBREntrySize;
        TMBRStructure& m = AEntries[i];
        m.BootIndicator = static_cast<std::uint8_t>(BufferToInt64(ASector, ALength, true, e + kMBREntryBoot, 1));
        m.StartingHead = static_cast<std::uint8_t>(BufferToInt64(ASector, ALength, true, e + kMBREntryStartHead, 1));
        m.StartingCylAndSect = static_cast<std::uint16_t>(BufferToInt64(ASector, ALength, true, e + kMBREntryStartCylSect, 2));
        m.SystemIndicator = static_cast<std::uint8_t>(BufferToInt64(ASector, ALength, true, e + kMBREntryType, 1));
        m.EndingHead = static_cast<std::uint8_t>(BufferToInt64(ASector, ALength, true, e + kMBREntryEndHead, 1));
        m.EndingCylAndSect = static_cast<std::uint16_t>(BufferToInt64(ASector, ALength, true, e + kMBREntryEndCylSect, 2));
        m.StartingSector = static_cast<std::uint32_t>(BufferToInt64(ASector, ALength, true, e + kMBREntryStart, 4));
        m.NumberOfSects = static_cast<std::uint32_t>(BufferToInt64(ASector, ALength, true, e + kMBREntryCount, 4));
    }
    return true;
}

TGPTHeader DecodeGPTHeader(const std::uint8_t* ASector, std::size_t ALength)
{
    TGPTHeader h;
    if (ALength < kGPTHeaderMinSize || std::memcmp(ASector, kGPTSignature, sizeof kGPTSignature) != 0)
        return h;
    h.HeaderSize = static_cast<std::uint32_t>(BufferToInt64(ASector, ALength, true, kGPTHeaderSize, 4));
    h.MyLBA = static_cast<std::uint64_t>(BufferToInt64(ASector, ALength, true, kGPTMyLBA, 8));
    h.AlternateLBA = static_cast<std::uint64_t>(BufferToInt64(ASector, ALength, true, kGPTAlternateLBA, 8));
    h.PartitionEntryLBA = static_cast<std::uint64_t>(BufferToInt64(ASector, ALength, true, kGPTEntryLBA, 8));
    h.NumberOfEntries = static_cast<std::uint32_t>(BufferToInt64(ASector, ALength, true, kGPTEntryCount, 4));
    h.EntrySize = static_cast<std::uint32_t>(BufferToInt64(ASector, ALength, true, kGPTEntrySize, 4));
    h.EntriesCrc = static_cast<std::uint32_t>(BufferToInt64(ASector, ALength, true, kGPTEntriesCrc, 4));
    // An entry shorter than the record would overlap its neighbours.
    h.Valid = h.HeaderSize >= 1 && h.HeaderSize <= 4096 && h.PartitionEntryLBA != 0 &&
              h.NumberOfEntries != 0 && h.EntrySize >= kGPTRecordSize;
    if (h.Valid && h.HeaderSize >= kGPTHeaderMinSize && h.HeaderSize <= ALength) {
        std::vector<std::uint8_t> copy(ASector, ASector + h.HeaderSize);
        std::memset(copy.data() + kGPTHeaderCrc, 0, 4);
        const auto crc = static_cast<std::uint32_t>(crc32(0L, copy.data(), static_cast<uInt>(copy.size())));
        h.HeaderCrcOk = crc == static_cast<std::uint32_t>(BufferToInt64(ASector, ALength, true, kGPTHeaderCrc, 4));
    }
    return h;
}

TGPTRecord DecodeGPTRecord(const std::uint8_t* AEntry)
{
    TGPTRecord r;
    std::memcpy(r.PartitionType.data(), AEntry + kGPTRecordType, 16);
    std::memcpy(r.PartitionId.data(), AEntry + kGPTRecordId, 16);
    r.StartingLBA = static_cast<std::uint64_t>(BufferToInt64(AEntry, kGPTRecordSize, true, kGPTRecordStart, 8));
    r.EndingLBA = static_cast<std::uint64_t>(BufferToInt64(AEntry, kGPTRecordSize, true, kGPTRecordEnd, 8));
    r.Attributes = static_cast<std::uint64_t>(BufferToInt64(AEntry, kGPTRecordSize, true, kGPTRecordAttributes, 8));
    std::memcpy(r.Name.data(), AEntry + kGPTRecordName, r.Name.size());
    return r;
}

}  // namespace PartitionDecode

std::string TPartitionsInfo::GuidToString(const TUUID& g)
{
    // The first three groups are stored little-endian, the last two as bytes.
    char s[39];
    std::snprintf(s, sizeof s, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12],
                  g[13], g[14], g[15]);
    return s;
}

TPartitionTypes TPartitionsInfo::GetGPTPartitionType(const TUUID& ATypeGuid)
{
    using P = TPartitionType;
    struct TRow {
        const char* Guid;
        TPartitionTypes Types;
    };
    static const TRow kRows[] = {
        {"{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}", {P::ptEFI}},
        {"{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}", {P::ptReserved}},
        {"{5808C8AA-7E8F-42E0-85D2-E1E90434CFB3}", {P::ptLdmMetadata}},
        {"{AF9B60A0-1431-4F62-BC68-3311714A69AD}", {P::ptPrimary, P::ptLdmData}},
        {"{DE94BBA4-06D1-4D40-A16A-BFD50179D6AC}", {P::ptRecovery}},
        {"{52414944-0000-11AA-AA11-00306543ECAC}", {P::ptPrimary, P::ptAppleRaid}},
        {"{52414944-5F4F-11AA-AA11-00306543ECAC}", {P::ptPrimary, P::ptAppleRaid}},
    };
    const std::string text = GuidToString(ATypeGuid);
    for (const TRow& row : kRows)
        if (text == row.Guid)
            return row.Types;
    return {P::ptPrimary};
}

// ---- The walk --------------------------------------------------------------

namespace {

class TTableWalk {
public:
    TTableWalk(const TSectorReader& AReader, std::int64_t ASectorsCount, std::uint32_t ABytesPerSector)
        : FReader(AReader), FSectorsCount(ASectorsCount),
          FBytesPerSector(ABytesPerSector >= 512 ? ABytesPerSector : 512)
    {
    }

    bool ReadSector(std::int64_t ASector, std::vector<std::uint8_t>& ABuf)
    {
        ABuf.assign(FBytesPerSector, 0);
        if (ASector < 0)
            return false;
        return FReader(ASector, 1, ABuf.data(), static_cast<std::int32_t>(FBytesPerSector)) >= 512;
    }

    PARTITION_STYLE GetPartitionStyle(std::uint32_t& AGPTStart)
    {
        AGPTStart = 0;
        std::vector<std::uint8_t> buf;
        TMBRStructure e[4];
        if (!ReadSector(0, buf) || !PartitionDecode::DecodeMBREntries(buf.data(), buf.size(), e))
            return PARTITION_STYLE::PARTITION_STYLE_RAW;
        if (e[0].SystemIndicator == 0xEE) {
            AGPTStart = e[0].StartingSector;
            return PARTITION_STYLE::PARTITION_STYLE_GPT;
        }
        for (const auto& m : e)
            if (m.StartingSector != 0 && m.NumberOfSects != 0)
                return PARTITION_STYLE::PARTITION_STYLE_MBR;
        return PARTITION_STYLE::PARTITION_STYLE_RAW;
    }

    // The MBR at sector 0 and every extended boot record it leads to. A
    // record already read is not read again, so a chain that loops ends.
    void ReadMBRVolumes(TVolumes& AVolumes)
    {
        struct TPending {
            std::uint32_t Sector;
        };
        std::vector<TPending> queue{{0}};
        std::set<std::uint32_t> visited;
        std::uint32_t extendedBase = 0;
        for (std::size_t qi = 0; qi < queue.size() && visited.size() < kMaxExtendedBootRecords; ++qi) {
            const std::uint32_t sector = queue[qi].Sector;
            if (!visited.insert(sector).second)
                continue;
            std::vector<std::uint8_t> buf;
            TMBRStructure e[4];
            if (!ReadSector(sector, buf) || !PartitionDecode::DecodeMBREntries(buf.data(), buf.size(), e))
                continue;
            for (const TMBRStructure& m : e) {
                if (m.SystemIndicator == 0)
                    continue;
                if (PartitionDecode::IsExtendedType(m.SystemIndicator)) {
                    // In the MBR the extended partition's start is absolute and
                    // becomes the base; links inside the chain count from it.
                    std::uint64_t next;
                    if (sector == 0) {
                        next = m.StartingSector;
                        if (extendedBase == 0)
                            extendedBase = m.StartingSector;
                    } else {
                        next = std::uint64_t(extendedBase) + m.StartingSector;
                    }
                    if (next <= UINT32_MAX)
                        queue.push_back({static_cast<std::uint32_t>(next)});
                    continue;
                }
                // An entry that starts beyond the disk holds nothing that
                // can be read; random bytes in a boot record give such
                // entries. One that starts inside and runs past the end
                // (a cut-short image, or a damaged size field) is kept with
                // its size cut to the disk, so its volume is still read.
                const std::uint64_t start = std::uint64_t(sector) + m.StartingSector;
                if (m.NumberOfSects == 0 || (FSectorsCount > 0 && start >= static_cast<std::uint64_t>(FSectorsCount)))
                    continue;
                TVolume v;
                v.StartingSector = start;
                v.SectorCount = m.NumberOfSects;
                if (FSectorsCount > 0)
                    v.SectorCount = std::min<std::uint64_t>(v.SectorCount, static_cast<std::uint64_t>(FSectorsCount) - start);
                v.MBRRecord.RelativeSector = sector;
                v.MBRRecord.Structure = m;
                if (m.BootIndicator == 0x80)
                    v.PartitionType.Include(TPartitionType::ptBoot);
                v.PartitionType.Include(sector == 0 ? TPartitionType::ptPrimary : TPartitionType::ptLogical);
                AVolumes.push_back(v);
            }
        }
    }

    PartitionDecode::TGPTHeader ReadGPTHeader(std::int64_t ASector, std::vector<std::uint8_t>& ABuf)
    {
        if (!ReadSector(ASector, ABuf))
            return {};
        return PartitionDecode::DecodeGPTHeader(ABuf.data(), ABuf.size());
    }

    // The header's entries that have a start and an end; sets AEntriesCrcOk
    // when the entry array matches the header's checksum.
    TGPTRecords ReadGPTEntries(const PartitionDecode::TGPTHeader& AHeader, bool& AEntriesCrcOk)
    {
        TGPTRecords result;
        AEntriesCrcOk = false;
        const std::uint64_t bytes = std::uint64_t(AHeader.NumberOfEntries) * AHeader.EntrySize;
        if (bytes == 0 || bytes > kGPTEntriesMaxBytes)
            return result;
        if (AHeader.PartitionEntryLBA > static_cast<std::uint64_t>(INT64_MAX / 2))
            return result;
        const std::int64_t sectors = static_cast<std::int64_t>((bytes + FBytesPerSector - 1) / FBytesPerSector);
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(sectors) * FBytesPerSector, 0);
        const std::uint32_t got = FReader(static_cast<std::int64_t>(AHeader.PartitionEntryLBA), sectors,
                                          buf.data(), static_cast<std::int32_t>(FBytesPerSector));
        const std::size_t read = std::min<std::size_t>(got, buf.size());
        if (read >= bytes)
            AEntriesCrcOk = static_cast<std::uint32_t>(crc32(0L, buf.data(), static_cast<uInt>(bytes))) ==
                            AHeader.EntriesCrc;
        for (std::uint64_t i = 0; i < AHeader.NumberOfEntries; ++i) {
            const std::uint64_t off = i * AHeader.EntrySize;
            if (read < off + kGPTRecordSize)
                break;
            TGPTRecord r = PartitionDecode::DecodeGPTRecord(buf.data() + off);
            if (r.StartingLBA != 0 && r.EndingLBA != 0)
                result.push_back(r);
        }
        return result;
    }

    // Appends the partitions of a header's entries; true when one was added.
    bool AddGPTVolumes(const TGPTRecords& AEntries, TVolumes& AVolumes)
    {
        bool added = false;
        const auto limit = static_cast<std::uint64_t>(FSectorsCount > 0 ? FSectorsCount : 0);
        for (const TGPTRecord& r : AEntries) {
            if (r.StartingLBA > limit || r.EndingLBA > limit || r.EndingLBA < r.StartingLBA)
                continue;
            const std::uint64_t count = r.EndingLBA - r.StartingLBA + 1;
            bool same = false;
            for (const TVolume& v : AVolumes)
                same = same || (v.StartingSector == r.StartingLBA && v.SectorCount == count);
            if (same)
                continue;
            TVolume v;
            v.StartingSector = r.StartingLBA;
            v.SectorCount = count;
            v.GPTRecord = r;
            v.PartitionType = TPartitionsInfo::GetGPTPartitionType(r.PartitionType);
            AVolumes.push_back(v);
            added = true;
        }
        return added;
    }

    // A header with its entries, and whether both checksums hold.
    struct TGPTCandidate {
        bool Found = false;
        bool CrcOk = false;
        PartitionDecode::TGPTHeader Header;
        TGPTRecords Entries;
    };

    TGPTCandidate ReadGPTCandidate(std::int64_t ASector)
    {
        std::vector<std::uint8_t> buf;
        return GPTCandidate(ReadGPTHeader(ASector, buf));
    }

    // The candidate of a header read: its entries read and checked.
    TGPTCandidate GPTCandidate(const PartitionDecode::TGPTHeader& AHeader)
    {
        TGPTCandidate c;
        c.Header = AHeader;
        if (!c.Header.Valid)
            return c;
        bool entriesOk = false;
        c.Entries = ReadGPTEntries(c.Header, entriesOk);
        c.Found = true;
        c.CrcOk = c.Header.HeaderCrcOk && entriesOk;
        return c;
    }

    // The GPT: the header is searched from AGPTStart to sector 1024; a header
    // whose checksums fail gives way to a sound backup header; with no header
    // in that range the backup in the last sector is tried.
    void ReadGPTVolumes(std::uint32_t AGPTStart, TVolumes& AVolumes)
    {
        const std::int64_t last = FSectorsCount - 1;
        // The range is read in runs of sectors, one read a run instead of
        // one a sector (a RAID search reads every candidate layout's table);
        // a sector the run did not bring whole is read on its own, so a bad
        // sector hides no other.
        std::vector<std::uint8_t> run;
        std::int64_t runStart = 0, runEnd = 0, runWhole = 0;  // runWhole: its sectors that came whole
        for (std::int64_t s = AGPTStart; s <= kGPTSearchLastSector; ++s) {
            if (FSectorsCount > 0 && s > last)
                break;
            if (s >= runEnd) {
                std::int64_t count = std::min(kGPTSearchRunSectors, kGPTSearchLastSector - s + 1);
                if (FSectorsCount > 0)
                    count = std::min(count, last - s + 1);
                run.assign(static_cast<std::size_t>(count) * FBytesPerSector, 0);
                const std::uint32_t got = FReader(s, count, run.data(), static_cast<std::int32_t>(FBytesPerSector));
                runStart = s;
                runEnd = s + count;
                runWhole = std::min<std::int64_t>(got / FBytesPerSector, count);
            }
            TGPTCandidate primary =
                s - runStart < runWhole
                    ? GPTCandidate(PartitionDecode::DecodeGPTHeader(
                          run.data() + static_cast<std::size_t>(s - runStart) * FBytesPerSector, FBytesPerSector))
                    : ReadGPTCandidate(s);
            if (!primary.Found)
                continue;
            if (!primary.CrcOk) {
                std::int64_t backupSector = last;
                if (primary.Header.AlternateLBA > 0 &&
                    primary.Header.AlternateLBA < static_cast<std::uint64_t>(FSectorsCount))
                    backupSector = static_cast<std::int64_t>(primary.Header.AlternateLBA);
                if (backupSector > s) {
                    TGPTCandidate backup = ReadGPTCandidate(backupSector);
                    if (backup.Found && backup.CrcOk && AddGPTVolumes(backup.Entries, AVolumes))
                        return;
                }
            }
            if (AddGPTVolumes(primary.Entries, AVolumes))
                return;
            ProcessMessages();
        }
        if (last > kGPTSearchLastSector) {
            TGPTCandidate backup = ReadGPTCandidate(last);
            if (backup.Found)
                AddGPTVolumes(backup.Entries, AVolumes);
        }
    }

private:
    const TSectorReader& FReader;
    std::int64_t FSectorsCount;
    std::uint32_t FBytesPerSector;
};

}  // namespace

TPartitionTable TPartitionsInfo::ReadPartitionTable(const TSectorReader& AReader, std::int64_t ASectorsCount,
                                                    std::uint32_t ABytesPerSector)
{
    TPartitionTable t;
    try {
        TTableWalk walk(AReader, ASectorsCount, ABytesPerSector);
        std::uint32_t gptStart = 0;
        t.Style = walk.GetPartitionStyle(gptStart);
        if (t.Style == PARTITION_STYLE::PARTITION_STYLE_MBR)
            walk.ReadMBRVolumes(t.Volumes);
        else
            walk.ReadGPTVolumes(gptStart, t.Volumes);
        // A GPT found by the header search on a disk without a protective MBR.
        if (t.Style == PARTITION_STYLE::PARTITION_STYLE_RAW && !t.Volumes.empty())
            t.Style = PARTITION_STYLE::PARTITION_STYLE_GPT;
    } catch (...) {
    }
    return t;
}

