/*
 * Recognises NTFS volumes and turns their boot sector and $MFT into the tables needed to find and
 * read file records. GetDriveInfo tries several places for a boot sector; ReadBootSector takes the
 * sizes from it into TDriveInfo and has FillMFTStructure build the runs, the in-use bitmap and the
 * record-to-sector map. ReadMFTRecord then places a record through those runs, or through the map
 * or scan pairs when there are none, and undoes its fixups. TDriveInfo::NTFSInfo is the shared
 * state: sector, cluster and record sizes must be set before the map is built, and the map before
 * the volume name is read. Sector numbers kept there count from the volume's start, so reads add
 * FirstSector.
 */
#include "e_uNTFS.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

TNTFS* NTFS = nullptr;

namespace {

// Cluster sizes above this are no NTFS volume: Windows formats up to 2 MiB.
constexpr std::int64_t kMaxClusterBytes = 2 * 1024 * 1024;
// Record sizes above this are taken for damage (Windows uses 1 KiB or 4 KiB).
constexpr std::int64_t kMaxRecordBytes = 64 * 1024;
// The map always holds the system records, whatever the bitmap says.
constexpr std::int64_t kMappedSystemRecords = 16;

std::uint32_t U32(const std::uint8_t* b, std::size_t n, std::size_t o) { return static_cast<std::uint32_t>(ReadLE(b, n, o, 4)); }
std::uint16_t U16(const std::uint8_t* b, std::size_t n, std::size_t o) { return static_cast<std::uint16_t>(ReadLE(b, n, o, 2)); }

}  // namespace

// ---- Recognition and record primitives ----

bool TNTFS::IsPartition(const std::uint8_t* buf, std::size_t ALength, std::size_t AStart)
{
    // AStart is compared with ALength first, so the unsigned subtraction after it cannot wrap to a
    // huge length.
    if (!buf || AStart > ALength || ALength - AStart < kBootSectorBytes) return false;
    const std::uint8_t* b = buf + AStart;
    if (b[kBootSignature] != 0x55 || b[kBootSignature + 1] != 0xAA) return false;
    const std::uint64_t bps = ReadLE(b, kBootSectorBytes, kBootBytesPerSector, 2);
    // ReadBootSector divides by and scales with this value, so zero and sizes that are no multiple
    // of 512 are turned away here.
    if (bps == 0 || bps % 512 != 0) return false;
    const std::uint8_t spc = b[kBootSectorsPerCluster];
    if (spc == 0 || (spc != 1 && spc % 2 != 0)) return false;
    // NTFS leaves these BIOS parameter fields zero, while FAT fills in some of them. They tell the
    // two apart, as both end in 55 AA.
    for (std::size_t i = 0; i < kBootReservedCount; ++i)
        if (b[kBootReservedFirst + i] != 0) return false;
    return true;
}

// A negative start is refused before the cast, since as a size_t it would become a huge offset.
bool TNTFS::IsPartition(const TNTFSByteArray& buf, std::int32_t AStart)
{
    return AStart >= 0 && IsPartition(buf.data(), buf.size(), static_cast<std::size_t>(AStart));
}

// Looks at the four signature bytes and nothing else. "BAAD", the mark for a record found damaged,
// counts as a record too, so a true result does not mean that the contents are sound.
bool TNTFS::IsMFT(const std::uint8_t* buf, std::size_t ALength, std::size_t atrStart)
{
    if (!buf || atrStart > ALength || ALength - atrStart < 4) return false;
    const std::uint8_t* b = buf + atrStart;
    return std::memcmp(b, "FILE", 4) == 0 || std::memcmp(b, "BAAD", 4) == 0;
}

bool TNTFS::IsMFT(const TNTFSByteArray& buf, std::int32_t atrStart)
{
    return atrStart >= 0 && IsMFT(buf.data(), buf.size(), static_cast<std::size_t>(atrStart));
}

// Undoes the update sequence of a record in place. On disk the last two bytes of each stride hold
// a check value, and the bytes they replaced are kept in the array at usa: entry 0 is the check
// value, entry i belongs to stride i. Run it once per read: after a first pass the stride ends
// hold real data, which as a rule no longer equals the check value, so a second pass would report
// a mismatch.
bool TNTFS::ApplyFixups(std::uint8_t* buf, std::size_t ALength, std::size_t ARecordStart, std::size_t ARecordBytes)
{
    if (!buf || ARecordStart > ALength || ALength - ARecordStart < 8) return false;
    std::uint8_t* r = buf + ARecordStart;
    const std::size_t n = std::min(ALength - ARecordStart, ARecordBytes);
    const std::size_t usa = U16(r, n, kRecUSAOffset);
    const std::size_t count = U16(r, n, kRecUSACount);
    // The count includes the check value itself, so 3 means two strides, and below 2 there is
    // nothing to restore.
    if (count < 2) return true;
    bool matched = true;
    for (std::size_t i = 1; i < count; ++i) {
        const std::size_t strideEnd = kFixupStride * i;
        const std::size_t entry = usa + 2 * i;
        // A count that reaches past the record or the buffer ends the work without being reported
        // as a mismatch.
        if (strideEnd > n || entry + 2 > n || usa + 2 > n) break;
        if (r[strideEnd - 2] == r[usa] && r[strideEnd - 1] == r[usa + 1]) {
            r[strideEnd - 2] = r[entry];
            r[strideEnd - 1] = r[entry + 1];
        } else {
            // The stride's end stays as read and the loop goes on, so the other strides are still
            // restored although the result is false.
            matched = false;
        }
    }
    return matched;
}

// Unpacks the mapping pairs of a non-resident attribute into runs of VCN, LCN and cluster count.
// Decoding stops at the first pair that makes no sense and keeps the runs before it, so a result
// may cover less than the attribute claims. AVolumeClusters of 0 means the size is unknown and
// turns off the check against the volume's end.
void TNTFS::DecodeDataRuns(std::int64_t AVolumeClusters, TNTFSRuns& AResult, const std::uint8_t* buf,
                           std::size_t ALength, std::size_t atrStart)
{
    AResult.clear();
    if (!buf || atrStart >= ALength) return;
    const std::uint8_t* a = buf + atrStart;
    const std::size_t avail = ALength - atrStart;
    const std::size_t atrLength = std::min<std::size_t>(U32(a, avail, kAtrLength), avail);
    if (atrLength < kAtrNonResidentHeaderBytes - 16 || a[kAtrNonResident] != 1) return;
    const auto firstVCN = static_cast<std::int64_t>(ReadLE(a, atrLength, kAtrFirstVCN, 8));
    const auto lastVCN = static_cast<std::int64_t>(ReadLE(a, atrLength, kAtrLastVCN, 8));
    // A last VCN one below the first is let through: it describes an attribute with no clusters,
    // for which the length check below refuses each run.
    if (firstVCN < 0 || lastVCN < firstVCN - 1) return;
    std::int64_t vcn = firstVCN;
    // Offsets are stored as differences from the previous run's LCN, so lcn has to live across the
    // loop. Sparse runs leave it unchanged.
    std::int64_t lcn = 0;
    std::size_t p = U16(a, atrLength, kAtrRunsOffset);
    while (p < atrLength) {
        const std::uint8_t h = a[p];
        if (h == 0) break;
        // The header byte gives the field sizes: low half for the length, high half for the
        // offset. Bytes 21 18 34 56 are a run of 0x18 = 24 clusters at LCN 0x5634 = 22068. If 11
        // 08 F0 follows, that is 8 clusters at 22068 - 16 = 22052.
        const std::size_t lenSize = h & 0x0F, offSize = h >> 4;
        if (lenSize == 0 || lenSize > 8 || offSize > 8 || p + 1 + lenSize + offSize > atrLength) break;
        const std::int64_t length = BufferToSignedInt64(a, atrLength, static_cast<std::int64_t>(p + 1),
                                                        static_cast<std::int64_t>(lenSize));
        // Keeps the runs inside the VCN range the attribute header declares. The test also keeps
        // vcn from running past lastVCN + 1.
        if (length <= 0 || length > lastVCN - vcn + 1) break;
        // LCN -1 marks a sparse run, one without an offset field. Readers test LCN < 0 before they
        // compute a sector from it.
        TNTFSRun run{vcn, -1, length};
        if (offSize > 0) {
            const std::int64_t delta = BufferToSignedInt64(a, atrLength, static_cast<std::int64_t>(p + 1 + lenSize),
                                                           static_cast<std::int64_t>(offSize));
            // Checks the sum before making it, as signed overflow is undefined in C++.
            if ((delta > 0 && lcn > INT64_MAX - delta) || (delta < 0 && lcn < INT64_MIN - delta)) break;
            lcn += delta;
            if (lcn < 0) break;
            if (AVolumeClusters > 0 && (lcn >= AVolumeClusters || length > AVolumeClusters - lcn)) break;
            run.LCN = lcn;
        }
        AResult.push_back(run);
        vcn += length;
        p += 1 + lenSize + offSize;
    }
}

// Takes the volume's cluster count as the limit for the runs. With an unknown volume size that
// count is 0 and the limit is off.
void TNTFS::DecodeDataRuns(const TDriveInfo* d, TNTFSRuns& AResult, std::size_t atrStart,
                           const TNTFSByteArray& buf) const
{
    DecodeDataRuns(VolumeClusters(d), AResult, buf.data(), buf.size(), atrStart);
}

// Tells the unnamed stream from alternate ones by the attribute's name alone; the type is not
// looked at. A name that is empty after trimming, or reads "$DATA", counts as main, and so does a
// header or name that does not fit the buffer.
bool TNTFS::IsMainDataAttribute(const std::uint8_t* buf, std::size_t ALength, std::size_t pos)
{
    if (!buf || pos > ALength || ALength - pos < 12) return true;
    const std::uint8_t* a = buf + pos;
    const std::size_t n = ALength - pos;
    const std::size_t nameLength = a[kAtrNameLength];
    if (nameLength == 0) return true;
    const std::size_t nameOffset = U16(a, n, kAtrNameOffset);
    if (nameOffset + 2 * nameLength > n) return true;
    std::u16string name;
    for (std::size_t i = 0; i < nameLength; ++i) name.push_back(static_cast<char16_t>(U16(a, n, nameOffset + 2 * i)));
    while (!name.empty() && (name.back() == u' ' || name.back() == 0)) name.pop_back();
    while (!name.empty() && name.front() == u' ') name.erase(name.begin());
    return name.empty() || name == u"$DATA";
}

// Takes the front of the pending list, so records are handled in the order they were queued. A
// number already in ADone is dropped from APending and not added twice.
void TNTFS::MoveToAnalysedRecords(TInt64DynArray& APending, TInt64DynArray& ADone)
{
    if (APending.empty()) return;
    const std::int64_t n = APending.front();
    APending.erase(APending.begin());
    if (std::find(ADone.begin(), ADone.end(), n) == ADone.end()) ADone.push_back(n);
}

// Gives a record's sector counted from the volume's start. Sources in order: scan pairs if there
// is no map, the $MFT's runs for records past the map, the map entry, and last an estimate from a
// neighbouring mapped record. The estimate assumes that the $MFT is contiguous there, so callers
// should check what they read.
bool TNTFS::GetSectorByMFTNumber(const TDriveInfo* d, std::int64_t MFTNumber, std::int64_t& SectorNumber,
                                 bool CanBeNull)
{
    if (!d || MFTNumber < 0) return false;
    if (d->NTFSInfo.MFTStructure.empty()) return GetSectorByScanPairs(d, MFTNumber, SectorNumber);
    const auto& map = d->NTFSInfo.MFTStructure;
    if (MFTNumber >= static_cast<std::int64_t>(map.size()) && MFTNumber < d->NTFSInfo.MFTRecordCount &&
        d->BytesPerSector > 0) {
        // Past the map (records after the last one in use): the $MFT's runs
        // place it.
        const std::int64_t cb = static_cast<std::int64_t>(GetSectorsPerCluster(d)) * d->BytesPerSector;
        const std::int64_t pos = MFTNumber * d->NTFSInfo.MFTRecordSize;
        for (const auto& r : d->NTFSInfo.MFTRuns)
            if (r.LCN >= 0 && pos >= r.VCN * cb && pos < (r.VCN + r.Count) * cb) {
                // With 4096-byte clusters, 512-byte sectors and 1 KiB records, record 100 starts
                // at byte 102400 of the $MFT. In a run from VCN 0 at LCN 786432 that is sector
                // 6291456 + 200 = 6291656.
                SectorNumber = (r.LCN * cb + pos - r.VCN * cb) / d->BytesPerSector;
                return true;
            }
        // The record count includes this number but no allocated run holds it, so no estimate is
        // tried.
        return false;
    }
    if (MFTNumber < static_cast<std::int64_t>(map.size())) {
        const std::int64_t e = map[static_cast<std::size_t>(MFTNumber)];
        // A zero entry means that the map has no place for the record. With CanBeNull the caller
        // gets that 0 with a true result and must test for it; otherwise an estimate follows.
        if (e != 0 || CanBeNull) {
            SectorNumber = e;
            return true;
        }
    }
    std::int64_t refIndex = -1, ref = 0;
    // Ends on the first mapped record above MFTNumber or, if there is none, on the last mapped
    // one. For record 40 with a zero entry and record 41 at sector 1000, two sectors per record
    // give 1000 + (40 - 41) * 2 = 998.
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (map[i] <= 0) continue;
        refIndex = static_cast<std::int64_t>(i);
        ref = map[i];
        if (refIndex > MFTNumber) break;
    }
    if (refIndex < 0 || d->BytesPerSector <= 0) return false;
    const std::int64_t perRecord = d->NTFSInfo.MFTRecordSize / d->BytesPerSector;
    const std::int64_t sector = ref + (MFTNumber - refIndex) * perRecord;
    if (sector < 0 || sector > d->SectorsCount) return false;
    SectorNumber = sector;
    return true;
}

bool TNTFS::GetSectorByScanPairs(const TDriveInfo* d, std::int64_t MFTNumber, std::int64_t& SectorNumber)
{
    // A volume met by the full scan has no map: the records whose numbers
    // the scan learnt stand in for it, the nearest one at or below the
    // number first (the MFT is read as contiguous from it).
    const auto& pairs = d->NTFSInfo.PartRecMFTStructure;
    const std::int64_t bps = d->BytesPerSector, rs = d->NTFSInfo.MFTRecordSize;
    if (pairs.empty() || bps <= 0 || rs <= 0 || rs % bps != 0) return false;
    // The binary search needs the pairs sorted by MFTNumber. It finds the first pair above the
    // number, and the one before it is the reference; when all pairs lie above, the first one
    // serves with a negative distance. With pairs (10, sector 500) and (50, sector 900) and two
    // sectors per record, record 12 gives 504 and record 8 gives 496.
    auto it = std::upper_bound(pairs.begin(), pairs.end(), MFTNumber,
                               [](std::int64_t n, const TPartRecMFT& p) { return n < p.MFTNumber; });
    const TPartRecMFT& ref = it == pairs.begin() ? *it : *std::prev(it);
    const std::int64_t distance = MFTNumber - ref.MFTNumber;
    // Limits the distance so that the multiplication below cannot overflow, whatever number a
    // damaged reference supplies.
    if (distance > (INT64_MAX / 2) / rs || distance < -(INT64_MAX / 2) / rs) return false;
    const std::int64_t sector = ref.SectorNumber + distance * (rs / bps);
    if (sector < 0 || (d->SectorsCount > 0 && sector >= d->SectorsCount)) return false;
    SectorNumber = sector;
    return true;
}

// Reads the record's bit in the $MFT bitmap, lowest bit first: record 10 is bit 2 of byte 1. A
// clear bit means not in use. Default is the answer when there is no bitmap or it is too short for
// the number.
bool TNTFS::IsMFTDeleted(const TDriveInfo* d, std::int64_t MFTNumber, bool Default)
{
    if (!d || MFTNumber < 0) return Default;
    const auto& usage = d->NTFSInfo.MFTUsage;
    const auto byte = static_cast<std::uint64_t>(MFTNumber) / 8;
    if (usage.empty() || byte >= usage.size()) return Default;
    return (usage[byte] & (1u << (MFTNumber % 8))) == 0;
}

// Fills buf with one whole record, fixups undone, and sets ASector to the volume-relative sector
// of its first byte. buf is overwritten even when the read fails later on. The record may be a
// deleted one; IsMFTDeleted or the record's flags tell.
bool TNTFS::ReadMFTRecord(const TDriveInfo* d, std::int64_t MFTNumber, TNTFSByteArray& buf,
                          std::int64_t* ASector) const
{
    if (!d || MFTNumber < 0 || d->BytesPerSector <= 0) return false;
    const std::int64_t bps = d->BytesPerSector;
    const std::int64_t rs = d->NTFSInfo.MFTRecordSize;
    // Reads go by whole sectors, so a record has to be a multiple of one. The upper limit keeps a
    // damaged size from causing a large allocation.
    if (rs <= 0 || rs % bps != 0 || rs > kMaxRecordBytes) return false;
    buf.assign(static_cast<std::size_t>(rs), 0);
    const auto& runs = d->NTFSInfo.MFTRuns;
    const std::int64_t spc = GetSectorsPerCluster(d);
    if (runs.empty()) {
        std::int64_t sector = 0;
        if (!GetSectorByMFTNumber(d, MFTNumber, sector, false)) return false;
        if (ReadSectors(d, d->FirstSector + sector, rs / bps, buf.data(), d->BytesPerSector) !=
            static_cast<std::uint64_t>(rs))
            return false;
        if (ASector) *ASector = sector;
    } else {
        // The record's bytes in the $MFT's data, possibly over two runs.
        const std::int64_t clusterBytes = spc * bps;
        if (MFTNumber > INT64_MAX / rs) return false;
        std::int64_t pos = MFTNumber * rs, done = 0;
        bool first = true;
        // Each pass reads up to the end of the record or of the current run. With 512-byte
        // clusters, record 5 of 1 KiB starts at VCN 10; if the run ends after VCN 10, the first
        // pass takes 512 bytes and the second finds VCN 11 in the next run.
        while (done < rs) {
            const std::int64_t vcn = pos / clusterBytes;
            const auto it = std::find_if(runs.begin(), runs.end(),
                                         [vcn](const TNTFSRun& r) { return vcn >= r.VCN && vcn < r.VCN + r.Count; });
            // A hole or a gap in the runs has no sectors on disk, so the record counts as
            // unreadable and is not returned as zeros.
            if (it == runs.end() || it->LCN < 0) return false;
            const std::int64_t inRun = pos - it->VCN * clusterBytes;
            const std::int64_t runBytes = it->Count * clusterBytes;
            const std::int64_t take = std::min(rs - done, runBytes - inRun);
            const std::int64_t byteInVolume = it->LCN * clusterBytes + inRun;
            const std::int64_t sector = byteInVolume / bps;
            if (ReadSectors(d, d->FirstSector + sector, take / bps, buf.data() + done, d->BytesPerSector) !=
                static_cast<std::uint64_t>(take))
                return false;
            // Later pieces lie elsewhere on the disk; callers get the place where the record
            // begins.
            if (first && ASector) *ASector = sector;
            first = false;
            done += take;
            pos += take;
        }
    }
    if (!IsMFT(buf, 0)) return false;
    // The result is not passed on: a record with a mismatched stride is still returned, with that
    // stride's last two bytes as read.
    ApplyFixups(buf.data(), buf.size(), 0, buf.size());
    return true;
}

// Gives an empty string for types outside the list, 0xF0 among them, so callers can tell an
// unknown type from a named one.
std::string TNTFS::GetAttributeTypeName(std::int64_t AType)
{
    switch (AType) {
    case 0x10: return "$STANDARD_INFORMATION";
    case 0x20: return "$ATTRIBUTE_LIST";
    case 0x30: return "$FILE_NAME";
    case 0x40: return "$OBJECT_ID";
    case 0x50: return "$SECURITY_DESCRIPTOR";
    case 0x60: return "$VOLUME_NAME";
    case 0x70: return "$VOLUME_INFORMATION";
    case 0x80: return "$DATA";
    case 0x90: return "$INDEX_ROOT";
    case 0xA0: return "$INDEX_ALLOCATION";
    case 0xB0: return "$BITMAP";
    case 0xC0: return "$REPARSE_POINT";
    case 0xD0: return "$EA_INFORMATION";
    case 0xE0: return "$EA";
    case 0x100: return "$LOGGED_UTILITY_STREAM";
    default: return {};
    }
}

// ---- Volume parameters ----

std::int32_t TNTFS::GetSectorsPerCluster(const TDriveInfo* d)
{
    return d && d->NTFSInfo.SectorsPerCluster > 0 ? d->NTFSInfo.SectorsPerCluster : 8;
}

// Rounds up, so a partial cluster at the end counts: 1001 sectors of 8 per cluster give 126. The
// result 0 means unknown, which DecodeDataRuns takes as no limit.
std::int64_t TNTFS::VolumeClusters(const TDriveInfo* d)
{
    if (!d || d->SectorsCount <= 0) return 0;
    const std::int64_t spc = GetSectorsPerCluster(d);
    return (d->SectorsCount + spc - 1) / spc;
}

bool TNTFS::IsIndexBlock(const TNTFSByteArray& buf, std::int32_t pos)
{
    return pos >= 0 && static_cast<std::size_t>(pos) + 4 <= buf.size() && std::memcmp(buf.data() + pos, "INDX", 4) == 0;
}

std::uint8_t TNTFS::CountZeroBits(std::uint8_t AByte)
{
    return static_cast<std::uint8_t>(8 - __builtin_popcount(AByte));
}

// Turns the two packed size bytes into sectors per cluster and bytes per record. b must hold a
// whole boot sector, as its length is not checked here. False means an impossible cluster size; a
// bad record size is replaced by a default.
bool TNTFS::DecodeBootSizes(const std::uint8_t* b, std::int64_t bps, std::int64_t& spc, std::int64_t& rs)
{
    if (bps <= 0) return false;
    const std::uint8_t v = b[kBootSectorsPerCluster];
    if (v == 0) return false;
    if (v <= 128) {
        spc = v;
    } else {
        // 2^(256 - v) sectors, for clusters up to 2 MiB only.
        const int shift = 256 - v;
        // Tested before the shift so that the shift and the product below stay in range. Byte 0xF4
        // = 244 gives 2^12 = 4096 sectors, which at 512 bytes is just the 2 MiB allowed.
        if (shift > 21) return false;
        spc = std::int64_t{1} << shift;
    }
    if (spc * bps > kMaxClusterBytes) return false;
    const std::uint8_t r = b[kBootRecordSize];
    std::int64_t bytes = 0;
    // Below 128 the byte counts clusters; from 128 on it is a negative power of two: 0xF6 = 246
    // gives 2^10 = 1024 bytes. Exponents above 16 leave bytes at 0 and so take the default.
    if (r < 128)
        bytes = r * spc * bps;
    else if (256 - r <= 16)
        bytes = std::int64_t{1} << (256 - r);
    // A size that is no whole number of sectors (or none, or an absurd one)
    // falls back to 1 KiB, or to one sector when sectors are larger.
    if (bytes <= 0 || bytes % bps != 0 || bytes > kMaxRecordBytes) bytes = std::max<std::int64_t>(1024, bps);
    rs = bytes;
    return true;
}

// Tries the boot sector at the volume's start, then the copy at its end, then five sectors around
// its middle, where old NTFS versions kept the copy. The first one accepted wins. Exceptions end
// the search and give false.
bool TNTFS::GetDriveInfo(PDriveInfo d, bool AGetFreeSize, bool AForSubDrive)
{
    try {
        if (!d) return false;
        if (ReadBootSector(d, AGetFreeSize, AForSubDrive, d->FirstSector)) return true;
        // The copy fills the volume's last sector, which may be larger than
        // the entry's unit (4096 bytes on a 512-byte image): its last unit,
        // then the start of its last sector of each larger size.
        const std::int64_t given = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        for (std::int64_t k = 1; k * given <= 4096; k *= 2)
            if (d->SectorsCount > k &&
                ReadBootSector(d, AGetFreeSize, AForSubDrive, d->FirstSector + d->SectorsCount - k))
                return true;
        if (d->SectorsCount > 4)
            for (int i = -2; i <= 2; ++i)
                if (ReadBootSector(d, AGetFreeSize, AForSubDrive, d->FirstSector + d->SectorsCount / 2 + i)) return true;
    } catch (...) {
    }
    return false;
}

// Reads one candidate boot sector and fills the drive entry from it. Values the entry already has
// for cluster size and sector count are kept; the $MFT positions and the record size are replaced.
// AForSubDrive leaves out the $MFT map and the volume name.
bool TNTFS::ReadBootSector(PDriveInfo d, bool AGetFreeSize, bool AForSubDrive, std::int64_t ASector)
{
    if (!d || ASector < 0) return false;
    const std::int32_t unit = d->BytesPerSector >= 512 ? d->BytesPerSector : 512;
    TNTFSByteArray boot(static_cast<std::size_t>(unit), 0);
    if (ReadSectors(d, ASector, 1, boot.data(), unit) == 0) return false;
    if (!IsPartition(boot, 0)) return false;
    const std::uint8_t* b = boot.data();
    const auto bootBps = static_cast<std::int64_t>(ReadLE(b, kBootSectorBytes, kBootBytesPerSector, 2));
    const std::int64_t given = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
    // Read at the start, or as the copy in the volume's last sector.
    const bool atStartOrEnd = ASector == d->FirstSector ||
                              (bootBps % given == 0 && ASector + bootBps / given == d->FirstSector + d->SectorsCount);
    if (bootBps != given && atStartOrEnd && bootBps % given == 0) {
        // A volume of larger sectors than the entry's unit (the 512 bytes of
        // a partition table or an image) counts in its own sectors from here
        // on; a start inside one of them is no such volume.
        const std::int64_t ratio = bootBps / given;
        if (d->FirstSector % ratio != 0) return false;
        d->FirstSector /= ratio;
        if (d->DefaultFirstSector % ratio == 0) d->DefaultFirstSector /= ratio;
        if (d->SectorsCount > 0) d->SectorsCount /= ratio;
        if (d->DefaultSectorsCount > 0) d->DefaultSectorsCount /= ratio;
        d->BytesPerSector = static_cast<std::int32_t>(bootBps);
        d->DefaultBytesPerSector = bootBps;
    }
    const std::int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : bootBps;
    std::int64_t spc = 0, rs = 0;
    if (!DecodeBootSizes(b, bps, spc, rs)) return false;
    if (d->BytesPerSector == 0) {
        d->BytesPerSector = static_cast<std::int32_t>(bps);
        d->DefaultBytesPerSector = bps;
    }
    if (d->NTFSInfo.SectorsPerCluster == 0) {
        d->NTFSInfo.SectorsPerCluster = static_cast<std::int32_t>(spc);
        d->DefaultSectorsPerCluster = spc;
    }
    // The size kept in the entry, which may have been set before and differ from the boot
    // sector's, is the one used to place the $MFT.
    const std::int64_t useSpc = GetSectorsPerCluster(d);
    const auto mftCluster = static_cast<std::int64_t>(ReadLE(b, kBootSectorBytes, kBootMFTCluster, 8));
    const auto total = static_cast<std::int64_t>(ReadLE(b, kBootSectorBytes, kBootTotalSectors, 8));
    // Guards the multiplication below against overflow. A bad $MFT position rejects the boot
    // sector, while a bad mirror position is only stored as -1, since the mirror is just a
    // fallback.
    if (mftCluster < 0 || mftCluster > INT64_MAX / useSpc) return false;
    d->NTFSInfo.MFTFirstSector = mftCluster * useSpc;
    const auto mirrCluster = static_cast<std::int64_t>(ReadLE(b, kBootSectorBytes, kBootMFTMirrCluster, 8));
    d->NTFSInfo.MFTMirrFirstSector = mirrCluster > 0 && mirrCluster <= INT64_MAX / useSpc ? mirrCluster * useSpc : -1;
    d->NTFSInfo.MFTRecordSize = static_cast<std::int32_t>(rs % d->BytesPerSector == 0 ? rs : std::max<std::int64_t>(1024, d->BytesPerSector));
    // The boot sector's total fills in for an unknown size and does not override one given from
    // outside.
    if (d->SectorsCount == 0 && total > 0) {
        d->SectorsCount = total;
        d->DefaultSectorsCount = total;
    }
    // Comes after the sizes and $MFT positions, which it reads from the entry, and before the
    // volume name, which is found through the map.
    if (!AForSubDrive) FillMFTStructure(d);
    if (AGetFreeSize && d->aFreeSize <= 0) d->aFreeSize = GetFreeSize(d);
    if (!AForSubDrive && d->VolumeName.empty()) ReadVolumeName(d);
    return true;
}

// ---- MFT map ----

namespace {

// Gathers what the $MFT's base record and its extension records say about it. CollectMFTAttributes
// adds to it record by record, so pieces may arrive out of order and the caller sorts DataRuns
// afterwards.
struct TMFTAttributes {
    TNTFSRuns DataRuns;                 // every piece of the unnamed $DATA, by VCN
    // Stays -1 until the piece at VCN 0 is met; FillMFTStructure then does not limit the record
    // count by it.
    std::int64_t DataRealSize = -1;     // from the piece at VCN 0
    bool BitmapFound = false;
    bool BitmapResident = false;
    TNTFSByteArray BitmapValue;
    TNTFSRuns BitmapRuns;
    std::int64_t BitmapRealSize = 0;
    // Record numbers named by the attribute list, each once, in the order met. They can include
    // record 0 itself.
    std::vector<std::int64_t> ListedRecords;
};

}  // namespace

namespace {

// The $DATA, $BITMAP and $ATTRIBUTE_LIST of one $MFT record.
void CollectMFTAttributes(const TNTFS& ntfs, const TDriveInfo* d, const TNTFSByteArray& rec, TMFTAttributes& out,
                          bool AFirst)
{
    // Walks the attributes by their lengths. A zero length would keep the walk in place and one
    // past the record would lead out of the buffer, so both end it, as does the end mark. AFirst
    // is true for record 0 alone, as the attribute list belongs to the base record.
    const std::size_t n = rec.size();
    std::size_t p = U16(rec.data(), n, kRecFirstAttribute);
    for (int k = 0; k < kMaxAttributes && p + 8 <= n; ++k) {
        const std::uint32_t type = U32(rec.data(), n, p + kAtrType);
        const std::uint32_t len = U32(rec.data(), n, p + kAtrLength);
        if (type == kTypeEnd || len == 0 || len > n - p) break;
        const bool nonResident = rec[p + kAtrNonResident] == 1;
        // Named $DATA attributes are other streams and would mix foreign clusters into the $MFT's
        // runs.
        if (type == kTypeData && rec[p + kAtrNameLength] == 0 && nonResident) {
            TNTFSRuns runs;
            ntfs.DecodeDataRuns(d, runs, p, rec);
            // NTFS keeps the sizes in the first piece of a split attribute; in later pieces these
            // fields are not valid.
            if (ReadLE(rec.data(), n, p + kAtrFirstVCN, 8) == 0)
                out.DataRealSize = static_cast<std::int64_t>(ReadLE(rec.data(), n, p + kAtrRealSize, 8));
            // A run whose start VCN is already known is skipped, so the first one met is kept if
            // two pieces overlap there.
            for (const auto& r : runs)
                if (std::none_of(out.DataRuns.begin(), out.DataRuns.end(),
                                 [&r](const TNTFSRun& o) { return o.VCN == r.VCN; }))
                    out.DataRuns.push_back(r);
        } else if (type == kTypeBitmap && !out.BitmapFound) {
            out.BitmapFound = true;
            if (nonResident) {
                ntfs.DecodeDataRuns(d, out.BitmapRuns, p, rec);
                out.BitmapRealSize = static_cast<std::int64_t>(ReadLE(rec.data(), n, p + kAtrRealSize, 8));
            } else {
                out.BitmapResident = true;
                const std::size_t vl = U32(rec.data(), n, p + kAtrValueLength);
                const std::size_t vo = U16(rec.data(), n, p + kAtrValueOffset);
                // The offset is tested first so that len - vo cannot wrap. A value that leaves its
                // attribute is dropped and BitmapValue stays empty.
                if (vo <= len && vl <= len - vo)
                    out.BitmapValue.assign(rec.begin() + static_cast<std::ptrdiff_t>(p + vo),
                                           rec.begin() + static_cast<std::ptrdiff_t>(p + vo + vl));
            }
        } else if (type == kTypeAttributeList && AFirst) {
            // Only resident lists are walked here; a non-resident one is read
            // through its runs.
            TNTFSByteArray value;
            if (!nonResident) {
                const std::size_t vl = U32(rec.data(), n, p + kAtrValueLength);
                const std::size_t vo = U16(rec.data(), n, p + kAtrValueOffset);
                if (vo <= len && vl <= len - vo)
                    value.assign(rec.begin() + static_cast<std::ptrdiff_t>(p + vo),
                                 rec.begin() + static_cast<std::ptrdiff_t>(p + vo + vl));
            } else {
                ntfs.ReadNonResidentValue(d, rec.data(), n, p, value);
            }
            std::size_t q = 0;
            for (int e = 0; e < kMaxListEntries && q + kAleMinBytes <= value.size(); ++e) {
                const std::size_t el = U16(value.data(), value.size(), q + kAleLength);
                // An entry of length zero would be read over and over, so it ends the list.
                if (el == 0) break;
                // A file reference is 8 bytes: the low 6 are the record number, the upper 2 a
                // sequence number that is left out here.
                const auto rn = static_cast<std::int64_t>(ReadLE(value.data(), value.size(), q + kAleRecord, 6));
                if (std::find(out.ListedRecords.begin(), out.ListedRecords.end(), rn) == out.ListedRecords.end())
                    out.ListedRecords.push_back(rn);
                q += el;
            }
        }
        p += len;
    }
}

// Record 0 as read: a fixed-up "FILE" record, in use, a base record, whose
// $DATA maps at least the record itself. Its attributes go to AOut.
bool IsUsableMFTRecord0(const TNTFS& ntfs, const TDriveInfo* d, TNTFSByteArray& rec, TMFTAttributes& AOut)
{
    // Stricter than ReadMFTRecord, which accepts mismatched strides: the whole map depends on this
    // record, and the mirror copy can take its place.
    if (!TNTFS::IsMFT(rec, 0) || !TNTFS::ApplyFixups(rec.data(), rec.size(), 0, rec.size())) return false;
    const std::size_t n = rec.size();
    if ((U16(rec.data(), n, kRecFlags) & kRecInUse) == 0 || ReadLE(rec.data(), n, kRecBaseRecord, 6) != 0) return false;
    CollectMFTAttributes(ntfs, d, rec, AOut, true);
    // Without an allocated run at VCN 0 there would be no place for record 0 itself, nor a base
    // from which to reach the extension records.
    return std::any_of(AOut.DataRuns.begin(), AOut.DataRuns.end(),
                       [](const TNTFSRun& r) { return r.VCN == 0 && r.LCN >= 0; });
}

}  // namespace

// Builds MFTRuns, MFTUsage, MFTRecordCount and MFTStructure from the $MFT's own record. The steps
// depend on each other: runs of record 0, extension records read through these runs, bitmap, then
// the map. If no usable record 0 is found, the tables stay empty.
void TNTFS::FillMFTStructure(PDriveInfo d)
{
    if (!d || d->NTFSInfo.SectorsPerCluster == 0 || d->NTFSInfo.MFTFirstSector <= 0 || d->BytesPerSector <= 0) return;
    auto& info = d->NTFSInfo;
    // Set before the work starts, so it says that a fill was tried. After a failed one the flag is
    // true and the map empty.
    info.IsMFTStructureFilled = true;
    // Old tables must go first: ReadMFTRecord and GetSectorByMFTNumber choose their way by whether
    // runs and map are empty.
    info.MFTStructure.clear();
    info.MFTUsage.clear();
    info.MFTRuns.clear();
    info.MFTRecordCount = 0;
    try {
        const std::int64_t bps = d->BytesPerSector;
        const std::int64_t rs = info.MFTRecordSize;
        const std::int64_t spc = GetSectorsPerCluster(d);
        const std::int64_t cb = spc * bps;
        if (rs <= 0 || rs % bps != 0) return;
        // Record 0 lies at the $MFT's first cluster; when that copy fails its
        // checks, the one $MFTMirr keeps stands in for it.
        TNTFSByteArray rec(static_cast<std::size_t>(rs));
        TMFTAttributes a;
        bool usable = false;
        for (const std::int64_t at : {info.MFTFirstSector, info.MFTMirrFirstSector}) {
            if (at <= 0 || usable) continue;
            // The first copy may have added runs before it failed its last check; they must not
            // mix with those of the mirror.
            a = TMFTAttributes{};
            usable = ReadSectors(d, d->FirstSector + at, rs / bps, rec.data(), d->BytesPerSector) ==
                         static_cast<std::uint64_t>(rs) &&
                     IsUsableMFTRecord0(*this, d, rec, a);
        }
        if (!usable) return;
        auto sortRuns = [&a]() {
            std::sort(a.DataRuns.begin(), a.DataRuns.end(),
                      [](const TNTFSRun& x, const TNTFSRun& y) { return x.VCN < y.VCN; });
        };
        sortRuns();
        // Published at this point because ReadMFTRecord, called below for the extension records,
        // finds them through info.MFTRuns.
        info.MFTRuns = a.DataRuns;
        // Extension records of the $MFT, placed through the runs known so
        // far; one that cannot be placed is skipped.
        std::vector<std::int64_t> done{0};
        bool grew = true;
        // Repeats as long as a round brought in a new extension record. If one lies in a part of
        // the $MFT that only a later one maps, the first round skips it and the next can read it.
        // The round limit bounds the work on damaged lists.
        for (int round = 0; grew && round < kMaxChainRecords; ++round) {
            grew = false;
            for (const std::int64_t rn : std::vector<std::int64_t>(a.ListedRecords)) {
                if (std::find(done.begin(), done.end(), rn) != done.end()) continue;
                TNTFSByteArray ext;
                if (!ReadMFTRecord(d, rn, ext)) continue;
                // Marked after a successful read, so a record that could not be placed yet is
                // tried again in the next round.
                done.push_back(rn);
                // The $MFT's extension records name record 0 as their base
                // (with a sequence number beside it).
                if (ReadLE(ext.data(), ext.size(), kRecBaseRecord, 6) == 0 &&
                    ReadLE(ext.data(), ext.size(), kRecBaseRecord, 8) != 0) {
                    CollectMFTAttributes(*this, d, ext, a, false);
                    sortRuns();
                    // Updated at once, so the next record of the same round can already be found
                    // through the new runs.
                    info.MFTRuns = a.DataRuns;
                    grew = true;
                }
                if (done.size() > static_cast<std::size_t>(kMaxChainRecords)) break;
            }
        }
        // The records the $MFT's data holds.
        std::int64_t covered = 0;
        // Takes the highest end of the runs, so gaps between them count as covered. 64 clusters of
        // 4096 bytes with a real size of 200000 bytes give 200000 / 1024 = 195 records.
        for (const auto& r : info.MFTRuns) covered = std::max(covered, r.VCN + r.Count);
        std::int64_t bytes = covered * cb;
        if (a.DataRealSize > 0) bytes = std::min(bytes, a.DataRealSize);
        const std::int64_t volumeBytes = d->SectorsCount * bps;
        if (volumeBytes > 0) bytes = std::min(bytes, volumeBytes);
        const std::int64_t records = std::max<std::int64_t>(bytes / rs, 0);
        // The $MFT's bitmap of records in use; sparse pieces read as free.
        if (a.BitmapResident) {
            info.MFTUsage = a.BitmapValue;
        } else if (a.BitmapFound) {
            // Limits the bitmap to what the records need plus some slack, whatever size it claims:
            // 1000 records allow at most 125 + 8 = 133 bytes.
            const std::int64_t want = std::min<std::int64_t>(std::max<std::int64_t>(a.BitmapRealSize, 0), records / 8 + 8);
            for (const auto& r : a.BitmapRuns) {
                if (static_cast<std::int64_t>(info.MFTUsage.size()) >= want) break;
                const std::size_t at = info.MFTUsage.size();
                // Clusters still needed, rounded up: with 133 bytes wanted and 4096-byte clusters
                // this is 1, and the resize after the loop cuts the excess off.
                const std::int64_t count = std::min<std::int64_t>(r.Count, (want - static_cast<std::int64_t>(at) + cb - 1) / cb);
                info.MFTUsage.resize(at + static_cast<std::size_t>(count * cb), 0);
                if (r.LCN >= 0 &&
                    ReadSectors(d, d->FirstSector + r.LCN * spc, count * spc, info.MFTUsage.data() + at,
                                d->BytesPerSector) == 0)
                    std::fill(info.MFTUsage.begin() + static_cast<std::ptrdiff_t>(at), info.MFTUsage.end(), 0);
            }
            if (static_cast<std::int64_t>(info.MFTUsage.size()) > want) info.MFTUsage.resize(static_cast<std::size_t>(want));
        }
        // One map element per record up to the last one in use (the system
        // records at least): a $MFT that claims far more than it uses (a
        // damaged size) costs no memory for what it never held. The walk
        // reads on past the map while it meets records (deleted ones).
        info.MFTRecordCount = records;
        std::int64_t mapped = records;
        if (!info.MFTUsage.empty()) {
            std::int64_t inUse = 0;
            // Goes from the last byte downwards, so the first byte that is not zero holds the
            // highest record in use. For byte 2 with bits 0x05, bit_width is 3 and inUse is 2 * 8
            // + 3 = 19, which covers records 0 to 18.
            for (std::int64_t i = std::min<std::int64_t>(static_cast<std::int64_t>(info.MFTUsage.size()), (records + 7) / 8);
                 i-- > 0;)
                if (const std::uint8_t bits = info.MFTUsage[static_cast<std::size_t>(i)]; bits != 0) {
                    inUse = i * 8 + std::bit_width(bits);
                    break;
                }
            mapped = std::min(records, std::max(inUse, kMappedSystemRecords));
        }
        // Zero stands for a record without a known place; records in sparse runs or gaps keep it.
        info.MFTStructure.assign(static_cast<std::size_t>(mapped), 0);
        for (const auto& r : info.MFTRuns) {
            if (r.LCN < 0) continue;
            const std::int64_t startByte = r.VCN * cb, endByte = (r.VCN + r.Count) * cb;
            // Starts at the first record that begins inside the run. With 512-byte clusters and 1
            // KiB records, a run from VCN 11 starts at byte 5632, and (5632 + 1023) / 1024 = 6:
            // record 5 begins in the run before and gets its sector from there.
            for (std::int64_t n = (startByte + rs - 1) / rs; n < mapped && n * rs < endByte; ++n)
                info.MFTStructure[static_cast<std::size_t>(n)] = (r.LCN * cb + (n * rs - startByte)) / bps;
        }
    } catch (...) {
    }
}

// Takes the name from the $VOLUME_NAME attribute of the volume record. It needs the map filled for
// records 0 to 3, so it must run after FillMFTStructure. VolumeName is left as it was when the
// result is false.
bool TNTFS::ReadVolumeName(PDriveInfo d)
{
    try {
        if (!d || d->NTFSInfo.SectorsPerCluster == 0 || d->NTFSInfo.MFTStructure.size() < 4 ||
            d->NTFSInfo.MFTStructure[3] == 0)
            return false;
        TNTFSByteArray rec;
        if (!ReadMFTRecord(d, kRecordVolume, rec)) return false;
        const std::size_t n = rec.size();
        std::size_t p = U16(rec.data(), n, kRecFirstAttribute);
        for (int k = 0; k < kMaxAttributes && p + 8 <= n; ++k) {
            const std::uint32_t type = U32(rec.data(), n, p + kAtrType);
            const std::uint32_t len = U32(rec.data(), n, p + kAtrLength);
            if (type == kTypeEnd || len == 0 || len > n - p) break;
            if (type == kTypeVolumeName) {
                const std::size_t vl = U32(rec.data(), n, p + kAtrValueLength);
                const std::size_t vo = U16(rec.data(), n, p + kAtrValueOffset);
                // The value has to lie inside its attribute; the order of the two tests keeps the
                // subtraction from wrapping.
                if (vo > len || vl > len - vo) return false;
                const std::string name = DecodeBytesToString(TTextEncoding::teUTF16LE, rec.data(), n,
                                                             static_cast<std::int64_t>(p + vo), static_cast<std::int64_t>(vl));
                if (name.empty()) return false;
                d->VolumeName = name;
                return true;
            }
            p += len;
        }
    } catch (...) {
    }
    return false;
}

// Gives the free bytes of the volume, taken from Drives when it can answer for the drive letter,
// otherwise counted from the zero bits of $Bitmap. The result 0 also stands for unknown.
std::int64_t TNTFS::GetFreeSize(PDriveInfo d)
{
    try {
        if (!d || d->SectorsCount <= 0 || d->NTFSInfo.SectorsPerCluster <= 0 || d->BytesPerSector <= 0) return 0;
        std::int64_t free = 0;
        if (Drives && !d->DriveLetter.empty() && Drives->GetFreeSize(d->DriveLetter, free)) return free;
        // The zero bits of $Bitmap over the volume's clusters.
        const std::int64_t clusters = d->SectorsCount / d->NTFSInfo.SectorsPerCluster;
        // A made-up file entry lets GetFileData read $Bitmap like an ordinary file. FirstCluster
        // carries the MFT record number here.
        TFile bitmap;
        TFiles::ClearInfo(bitmap.FileInfo, -1);
        bitmap.FileInfo.FirstCluster = kRecordBitmap;
        bitmap.FileInfo.aSize = (clusters + 7) / 8;
        // One state serves all the calls below, which ask for consecutive pieces of the same file.
        TNTFSReadState state;
        std::int64_t freeBits = 0, bits = 0;
        const std::int64_t piece = 1 << 20;
        TNTFSByteArray chunk;
        // Reads 1 MiB at a time, which is 8388608 clusters, so the bitmap of a large volume is not
        // held in memory as a whole.
        for (std::int64_t pos = 0; pos < bitmap.FileInfo.aSize; pos += piece) {
            GetFileData(d, chunk, bitmap, pos, std::min(piece, bitmap.FileInfo.aSize - pos), -1, 0, &state);
            if (chunk.empty()) break;
            for (const std::uint8_t b : chunk) {
                const std::int64_t left = clusters - bits;
                if (left <= 0) break;
                // The last byte may hold bits past the volume's end, which must not count as free
                // or used. 1003 clusters take 126 bytes, and only 3 bits of the last one are
                // looked at.
                if (left >= 8) {
                    freeBits += CountZeroBits(b);
                    bits += 8;
                } else {
                    for (int i = 0; i < left; ++i) freeBits += (b >> i & 1) ? 0 : 1;
                    bits += left;
                }
            }
        }
        if (bits <= 0) return 0;
        // Covers the clusters whose bits were read; if reading stopped early, the rest are not
        // counted as free.
        return freeBits * d->NTFSInfo.SectorsPerCluster * d->BytesPerSector;
    } catch (...) {
        return 0;
    }
}

// Finds an unknown cluster size from a cluster known to hold an index block: the size for which
// that cluster's first sector starts with "INDX" is taken. The first match wins, so the order of
// the candidates matters. SectorsPerCluster is left unchanged if it is already set or nothing
// matches.
void TNTFS::GetSectorsPerClusterByIndex(PDriveInfo d, std::int32_t& SectorsPerCluster, std::int64_t ClusterNumber)
{
    if (!d || SectorsPerCluster > 0 || d->BytesPerSector <= 0 || ClusterNumber < 0) return;
    static const std::int32_t candidates[] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 1, 2, 4};
    TNTFSByteArray sector(static_cast<std::size_t>(d->BytesPerSector));
    for (const std::int32_t c : candidates) {
        // Dividing in place of multiplying avoids overflow and skips sizes that put the cluster
        // past the volume's end. For cluster 1000 on 100000 sectors, 64 is tried (limit 1562) and
        // 128 is not (limit 781).
        if (ClusterNumber > (d->SectorsCount > 0 ? d->SectorsCount : INT64_MAX) / c) continue;
        if (ReadSectors(d, d->FirstSector + ClusterNumber * c, 1, sector.data(), d->BytesPerSector) == 0) continue;
        if (IsIndexBlock(sector, 0)) {
            SectorsPerCluster = c;
            return;
        }
    }
}
