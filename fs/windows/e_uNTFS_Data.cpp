// Reading a found NTFS file back: its stream gathered over the record chain
// (resident value or runs), sparse stretches and bytes past the initialized
// size as zeros, LZNT1 compression units, the size on disk and the sector
// map.
#include <algorithm>
#include <cstring>

#include "core/e_uAnalyse.h"
#include "core/e_uLZNT1.h"
#include "core/e_uSectors.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

std::uint32_t U32(const std::uint8_t* b, std::size_t n, std::size_t o) { return static_cast<std::uint32_t>(ReadLE(b, n, o, 4)); }
std::uint16_t U16(const std::uint8_t* b, std::size_t n, std::size_t o) { return static_cast<std::uint16_t>(ReadLE(b, n, o, 2)); }

// Largest piece read from the device in one request.
constexpr std::int64_t kReadPieceBytes = 4 * 1024 * 1024;
// An attribute list is read up to this many bytes, in pieces of this many sectors.
constexpr std::int64_t kMaxAttributeListBytes = 4 * 1024 * 1024;
// The buffer grows by at most this many sectors before a read, 64 KiB with 512-byte sectors, so a
// list with a false size costs no memory beyond what the device delivers plus one piece.
constexpr std::int64_t kListPieceSectors = 128;
// Compression units above this are taken for damage (16 clusters of 64 KiB).
constexpr std::int64_t kMaxUnitBytes = 16 * 64 * 1024;

// The run that holds AVCN, or nullptr.
const TNTFSRun* RunOf(const TNTFSRuns& ARuns, std::int64_t AVCN)
{
    // The search finds the first run that starts after AVCN, so the run before it is the one that
    // can hold AVCN. This needs runs sorted by VCN without overlaps, as GatherStreamFromRecord
    // leaves them. With runs at VCN 0 (4 clusters) and VCN 10 (2 clusters), AVCN 11 gives the
    // second run, while AVCN 5 steps back to the first, fails 5 < 4 and gives nullptr.
    auto it = std::upper_bound(ARuns.begin(), ARuns.end(), AVCN,
                               [](std::int64_t v, const TNTFSRun& r) { return v < r.VCN; });
    // No run starts at or before AVCN, which includes the empty list; stepping back from here
    // would leave the vector.
    if (it == ARuns.begin()) return nullptr;
    --it;
    return AVCN < it->VCN + it->Count ? &*it : nullptr;
}

// Bytes of the stream its runs map (sparse runs included): what lies past
// them is on no cluster of the volume.
std::int64_t MappedBytes(const TNTFSStream& AStream, std::int64_t AClusterBytes)
{
    if (AStream.Runs.empty() || AClusterBytes <= 0) return 0;
    const TNTFSRun& last = AStream.Runs.back();
    // The runs are sorted, so the last one ends highest. Gaps between runs are counted as well;
    // RunOf is what finds them.
    const std::int64_t clusters = last.VCN + last.Count;
    // The product saturates instead of overflowing, so callers can use it directly as an upper
    // bound.
    return clusters > INT64_MAX / AClusterBytes ? INT64_MAX : clusters * AClusterBytes;
}

}  // namespace

// Gives the sector relative to the drive's current FirstSector, so callers add FirstSector before
// reading. A FirstSector of 0 or more in the entry marks one found by the scan; the others are
// located through their record number in FirstCluster.
bool TNTFS::GetRecordSector(const TDriveInfo* d, const TFile& aFile, std::int64_t& SectorNumber) const
{
    if (!d) return false;
    if (aFile.FileInfo.FirstSector >= 0) {
        // Found by the full scan: the record's place on the device stays
        // where it was found, whatever the drive's first sector became.
        SectorNumber = aFile.FileInfo.FirstSector + d->DefaultFirstSector - d->FirstSector;
        return true;
    }
    return GetSectorByMFTNumber(d, aFile.FileInfo.FirstCluster, SectorNumber, aFile.FileInfo.strName == "$MFT");
}

bool TNTFS::ReadBaseRecord(const TDriveInfo* d, const TFile& aFile, TNTFSByteArray& rec, std::int64_t& ASector) const
{
    // ASector is filled here even if the read below fails, and the scan branch depends on it both
    // for the comparison with the mapped place and for the direct read.
    if (!d || d->BytesPerSector <= 0 || !GetRecordSector(d, aFile, ASector)) return false;
    const std::int64_t number = aFile.FileInfo.FirstCluster;
    if (aFile.FileInfo.FirstSector < 0) return ReadMFTRecord(d, number, rec, &ASector);
    // Found by the full scan: read where it was found (through the $MFT's
    // runs when they place it there, so that a record split over two runs
    // reads whole).
    std::int64_t mapped = -1;
    // The record number of a scanned entry can be an inferred one, so the mapped read counts only
    // when it lands on the sector where the record was found. Otherwise rec may already hold a
    // different record, which is why it is assigned afresh below.
    if (!d->NTFSInfo.MFTRuns.empty() && number >= 0 && ReadMFTRecord(d, number, rec, &mapped) && mapped == ASector)
        return true;
    const std::int64_t bps = d->BytesPerSector, rs = d->NTFSInfo.MFTRecordSize;
    // ReadSectors works in whole sectors, so the record size must be a multiple of the sector
    // size; the upper limit bounds the allocation made from it.
    if (rs <= 0 || rs % bps != 0 || rs > 65536) return false;
    rec.assign(static_cast<std::size_t>(rs), 0);
    // The signature is tested before the fixups because the place may no longer hold a record, and
    // the fixups would then alter bytes that are not a record's.
    if (ReadSectors(d, d->FirstSector + ASector, rs / bps, rec.data(), d->BytesPerSector) != static_cast<std::uint64_t>(rs) ||
        !IsMFT(rec, 0))
        return false;
    // The result is not used: a stride whose end does not match stays as read and the record is
    // still parsed.
    ApplyFixups(rec.data(), rec.size(), 0, rec.size());
    return true;
}

bool TNTFS::GatherStream(const TDriveInfo* d, std::int64_t MFTNumber, std::int32_t ADSNumber, TNTFSStream& s,
                         std::int64_t* ARecordSector) const
{
    // The stream is cleared first, so a failed call leaves nothing of an earlier file in it.
    s = TNTFSStream{};
    if (!d || d->BytesPerSector <= 0) return false;
    TNTFSByteArray rec;
    std::int64_t sector = -1;
    if (!ReadMFTRecord(d, MFTNumber, rec, &sector)) return false;
    // Set as soon as the base record is read, so the caller learns the sector even when the stream
    // asked for does not exist.
    if (ARecordSector) *ARecordSector = sector;
    return GatherStreamFromRecord(d, rec, sector, MFTNumber, ADSNumber, s);
}

// Walks the base record and the extension records its attribute lists name, and merges the pieces
// of one stream into s. It does not clear s, so the caller must pass a fresh one. The record comes
// by value because the same buffer is reused for the extension records.
bool TNTFS::GatherStreamFromRecord(const TDriveInfo* d, TNTFSByteArray rec, std::int64_t ARecordSector,
                                   std::int64_t MFTNumber, std::int32_t ADSNumber, TNTFSStream& s) const
{
    // The base record starts as pending because the first pass works on the copy passed in;
    // further passes read the front of the list. A negative MFTNumber never adds to the list, so
    // such a chain ends after the base record.
    TInt64DynArray pending{MFTNumber}, done;
    // Starts at -1 so that the first counted attribute gets number 0. GetSizeOnDisk passes numbers
    // from FillADS as ADSNumber, so both must count in the same order.
    std::int32_t counted = -1;
    std::uint32_t chosenType = 0;
    std::u16string chosenName;
    bool chosen = false;
    std::int64_t recordSector = ARecordSector;
    for (int r = 0; r < kMaxChainRecords && !pending.empty(); ++r) {
        if (r > 0) {
            // An unreadable extension record ends the walk, and the pieces gathered so far are
            // kept.
            if (!ReadMFTRecord(d, pending.front(), rec, &recordSector)) break;
            // An extension record must point back to its base record; one reused by another file
            // would otherwise add foreign clusters. The six bytes are the record number without
            // its sequence number. Record 0 is exempt, because base records hold 0 in this field
            // too.
            if (MFTNumber > 0 && static_cast<std::int64_t>(ReadLE(rec.data(), rec.size(), kRecBaseRecord, 6)) != MFTNumber) {
                // The rejected record has to leave the pending list before the next pass, which
                // would otherwise read the same front again.
                MoveToAnalysedRecords(pending, done);
                continue;
            }
        }
        const std::uint8_t* b = rec.data();
        const std::size_t n = rec.size();
        std::size_t p = U16(b, n, kRecFirstAttribute);
        for (int k = 0; k < kMaxAttributes && p + 8 <= n; ++k) {
            const std::uint32_t type = U32(b, n, p + kAtrType);
            const std::uint32_t len = U32(b, n, p + kAtrLength);
            // The minimum length guarantees that the loop advances, and the comparison with n - p
            // keeps the whole attribute inside the record. The reads below that stay within len
            // rely on this.
            if (type == kTypeEnd || len < 16 || len > n - p) break;
            const bool nonResident = b[p + kAtrNonResident] == 1;
            const std::int64_t firstVCN = nonResident ? static_cast<std::int64_t>(ReadLE(b, n, p + kAtrFirstVCN, 8)) : 0;
            if (type == kTypeAttributeList && !nonResident) {
                const std::size_t vl = U32(b, n, p + kAtrValueLength), vo = U16(b, n, p + kAtrValueOffset);
                // The offset is tested first, so the unsigned len - vo cannot wrap round.
                if (vo <= len && vl <= len - vo) {
                    std::size_t q = 0;
                    const std::uint8_t* v = b + p + vo;
                    for (int e = 0; e < kMaxListEntries && q + kAleMinBytes <= vl; ++e) {
                        const std::size_t el = U16(v, vl, q + kAleLength);
                        // A zero length would keep q at the same entry until the entry limit.
                        if (el == 0) break;
                        const auto rn = static_cast<std::int64_t>(ReadLE(v, vl, q + kAleRecord, 6));
                        // A list names one record once for each attribute in it, and it names the
                        // base record too. Checking both lists keeps a record from being parsed
                        // twice and stops records that name each other from looping.
                        if (MFTNumber >= 0 && rn != MFTNumber && std::find(pending.begin(), pending.end(), rn) == pending.end() &&
                            std::find(done.begin(), done.end(), rn) == done.end())
                            pending.push_back(rn);
                        q += el;
                    }
                }
            } else if (type == kTypeAttributeList) {
                TNTFSByteArray value;
                // A value that cannot be read comes back empty or cut short, and the loop below
                // then takes just the entries that are there.
                ReadNonResidentValue(d, b, n, p, value);
                std::size_t q = 0;
                for (int e = 0; e < kMaxListEntries && q + kAleMinBytes <= value.size(); ++e) {
                    const std::size_t el = U16(value.data(), value.size(), q + kAleLength);
                    if (el == 0) break;
                    const auto rn = static_cast<std::int64_t>(ReadLE(value.data(), value.size(), q + kAleRecord, 6));
                    if (MFTNumber >= 0 && rn != MFTNumber && std::find(pending.begin(), pending.end(), rn) == pending.end() &&
                        std::find(done.begin(), done.end(), rn) == done.end())
                        pending.push_back(rn);
                    q += el;
                }
            }
            // Is this attribute (a piece of) the stream asked for?
            bool take = false;
            // Only the start of an attribute gets a number; a later piece belongs to a number
            // already given. Types 0x10, 0x20, 0x30 and 0x80 at VCN 0 get 0 to 3, and a further
            // 0x80 piece at VCN 500 in an extension record leaves the count at 3. This must run
            // for attributes that are not taken as well.
            if (!nonResident || firstVCN == 0) ++counted;
            std::u16string name;
            const std::size_t nameUnits = b[p + kAtrNameLength];
            const std::size_t nameOffset = U16(b, n, p + kAtrNameOffset);
            // A name that reaches beyond the attribute is left empty instead of being read.
            if (nameOffset + 2 * nameUnits <= len)
                for (std::size_t i = 0; i < nameUnits; ++i) name.push_back(static_cast<char16_t>(U16(b, n, p + nameOffset + 2 * i)));
            // The main data needs no number: its pieces are recognised by type and name alone, in
            // whichever record they lie.
            if (ADSNumber < 0) {
                take = type == kTypeData && IsMainDataAttribute(b, n, p);
            } else if (!chosen && counted == ADSNumber && (!nonResident || firstVCN == 0)) {
                take = chosen = true;
                chosenType = type;
                // A later piece has no number of its own, so it is matched by the type and exact
                // name remembered from the chosen start. That start must therefore be met first.
                chosenName = name;
            } else if (chosen && nonResident && firstVCN > 0 && type == chosenType && name == chosenName) {
                take = true;
            }
            if (take) {
                if (!nonResident) {
                    // The first value met wins; a second resident instance changes nothing.
                    if (!s.Found) {
                        const std::size_t vl = U32(b, n, p + kAtrValueLength), vo = U16(b, n, p + kAtrValueOffset);
                        s.Found = s.Resident = true;
                        s.RecordSector = recordSector;
                        // A value that reaches beyond its attribute leaves the stream found but
                        // empty, with its sizes 0.
                        if (vo <= len && vl <= len - vo) s.ResidentData.assign(b + p + vo, b + p + vo + vl);
                        s.RealSize = s.AllocatedSize = s.InitializedSize = static_cast<std::int64_t>(s.ResidentData.size());
                    }
                } else {
                    TNTFSRuns runs;
                    DecodeDataRuns(VolumeClusters(d), runs, b, n, p);
                    // Flags and sizes are valid only in the piece at VCN 0, so they are taken from
                    // there and only once. Such a piece also replaces a resident value found
                    // before it.
                    if (firstVCN == 0 && !(s.Found && !s.Resident)) {
                        const std::uint16_t af = U16(b, n, p + kAtrFlags);
                        s.Found = true;
                        s.Resident = false;
                        s.Compressed = (af & kAtrCompressed) != 0;
                        s.Encrypted = (af & kAtrEncrypted) != 0;
                        s.UnitExponent = U16(b, n, p + kAtrUnitExponent);
                        s.AllocatedSize = static_cast<std::int64_t>(ReadLE(b, n, p + kAtrAllocatedSize, 8));
                        s.RealSize = static_cast<std::int64_t>(ReadLE(b, n, p + kAtrRealSize, 8));
                        s.InitializedSize = static_cast<std::int64_t>(ReadLE(b, n, p + kAtrInitializedSize, 8));
                        s.RecordSector = recordSector;
                    }
                    // A piece met twice would bring the same runs again, so a run whose starting
                    // VCN is already known is skipped.
                    for (const auto& run : runs)
                        if (std::none_of(s.Runs.begin(), s.Runs.end(), [&run](const TNTFSRun& o) { return o.VCN == run.VCN; }))
                            s.Runs.push_back(run);
                }
            }
            p += len;
        }
        MoveToAnalysedRecords(pending, done);
    }
    // Records come in list order, not VCN order, and RunOf and MappedBytes both depend on sorted
    // runs.
    std::sort(s.Runs.begin(), s.Runs.end(), [](const TNTFSRun& x, const TNTFSRun& y) { return x.VCN < y.VCN; });
    // Overlapping pieces (a damaged list naming one twice) keep the first.
    TNTFSRuns clean;
    // An overlapping run is dropped whole, not trimmed. From runs 0-7, 4-11 and 12-15 the middle
    // one goes, and clusters 8 to 11 become a gap at which ReadStreamBytes stops.
    for (const auto& run : s.Runs)
        if (clean.empty() || run.VCN >= clean.back().VCN + clean.back().Count) clean.push_back(run);
    s.Runs = std::move(clean);
    // An initialized size outside 0 to RealSize is taken as damaged, and the stream then counts as
    // fully initialized.
    if (s.InitializedSize < 0 || s.InitializedSize > s.RealSize) s.InitializedSize = s.RealSize;
    // The exponent is a 16-bit field from the disk and later becomes a shift count. Above 16 the
    // stream is read as plain runs, so the shift stays in range.
    if (s.UnitExponent > 16) s.Compressed = false;
    // Found is set by a resident value or by the piece at VCN 0. Later pieces alone leave it
    // false, even though their runs were gathered.
    return s.Found;
}

void TNTFS::ReadNonResidentValue(const TDriveInfo* d, const std::uint8_t* b, std::size_t n, std::size_t p,
                                 TNTFSByteArray& AValue) const
{
    AValue.clear();
    if (!d || d->BytesPerSector <= 0) return;
    TNTFSRuns runs;
    DecodeDataRuns(VolumeClusters(d), runs, b, n, p);
    // A list names the attributes of at most a chain of records, so it
    // holds no more than about that many records' bytes; it is read up to
    // that (and its real size) in pieces, never sized by what it claims.
    const std::int64_t rs = std::max<std::int64_t>(d->NTFSInfo.MFTRecordSize, 1024);
    // A real size with its top bit set turns negative in the cast, becomes the minimum and ends
    // the call just below.
    const std::int64_t bound = std::min<std::int64_t>({static_cast<std::int64_t>(ReadLE(b, n, p + kAtrRealSize, 8)),
                                                       std::int64_t{kMaxChainRecords} * rs * 2, kMaxAttributeListBytes});
    if (bound <= 0) return;
    const std::int64_t bps = d->BytesPerSector, spc = GetSectorsPerCluster(d);
    for (const auto& run : runs) {
        // A sparse piece of a list holds nothing; an unreadable one ends it.
        if (run.LCN < 0 || run.Count > INT64_MAX / 2 / spc || run.LCN > INT64_MAX / 2 / spc) break;
        // The limits tested above hold count and start to half the 64-bit range, so these products
        // cannot overflow.
        const std::int64_t runSectors = run.Count * spc;
        bool failed = false;
        for (std::int64_t done = 0; done < runSectors && static_cast<std::int64_t>(AValue.size()) < bound;) {
            const std::int64_t at = static_cast<std::int64_t>(AValue.size());
            // The last piece is rounded up to whole sectors and the excess is cut off at the end.
            // A bound of 1000 bytes with 512-byte sectors reads 2 sectors, and the 1024 bytes are
            // trimmed to 1000.
            const std::int64_t sectors = std::min({runSectors - done, (bound - at + bps - 1) / bps, kListPieceSectors});
            AValue.resize(static_cast<std::size_t>(at + sectors * bps));
            if (ReadSectors(d, d->FirstSector + run.LCN * spc + done, sectors, AValue.data() + at, d->BytesPerSector) !=
                static_cast<std::uint64_t>(sectors * bps)) {
                // The piece is taken back, so the value never ends in bytes that were not read.
                AValue.resize(static_cast<std::size_t>(at));
                failed = true;
                break;
            }
            done += sectors;
        }
        if (failed || static_cast<std::int64_t>(AValue.size()) >= bound) break;
    }
    if (static_cast<std::int64_t>(AValue.size()) > bound) AValue.resize(static_cast<std::size_t>(bound));
}

// AByte counts from the start of the volume. On failure the buffer may be partly filled, so
// callers drop the whole range. IncDataSector shifts only these data reads; the file records are
// read without it.
bool TNTFS::ReadVolumeBytes(const TDriveInfo* d, std::int64_t AByte, std::int64_t ACount, std::int32_t IncDataSector,
                            std::uint8_t* ABuffer) const
{
    // Whole sectors around the range, in pieces of bounded size.
    const std::int64_t bps = d->BytesPerSector;
    std::int64_t done = 0;
    TNTFSByteArray piece;
    while (done < ACount) {
        const std::int64_t at = AByte + done;
        const std::int64_t first = at / bps, skip = at % bps;
        // Taking skip off the limit keeps the sectors of one request, leading bytes included,
        // within the piece size.
        const std::int64_t want = std::min(ACount - done, kReadPieceBytes - skip);
        // For byte 700, 1000 bytes and 512-byte sectors, first is 1 and skip is 188. The request
        // covers (188 + 1000 + 511) / 512 = 3 sectors, of which 1000 bytes are copied from offset
        // 188.
        const std::int64_t sectors = (skip + want + bps - 1) / bps;
        std::uint8_t* target = ABuffer + done;
        // Only an aligned piece can go straight into the caller's buffer; otherwise the whole
        // sectors read would spill over its end or bring bytes from before the range.
        const bool direct = skip == 0 && want % bps == 0;
        if (!direct) piece.resize(static_cast<std::size_t>(sectors * bps));
        const std::int64_t sector = d->FirstSector + first + IncDataSector;
        if (sector < 0 ||
            ReadSectors(d, sector, sectors, direct ? target : piece.data(), d->BytesPerSector) !=
                static_cast<std::uint64_t>(sectors * bps))
            return false;
        if (!direct) std::memcpy(target, piece.data() + skip, static_cast<std::size_t>(want));
        done += want;
    }
    return true;
}

// Appends the bytes in order and returns false when it stops early, leaving in AResult what came
// before the stop. GetFileData ignores the result and passes that shorter answer on.
bool TNTFS::ReadStreamBytes(const TDriveInfo* d, const TNTFSStream& s, std::int64_t AStart, std::int64_t ASize,
                            std::int32_t IncDataSector, TNTFSByteArray& AResult) const
{
    const std::int64_t cb = static_cast<std::int64_t>(GetSectorsPerCluster(d)) * d->BytesPerSector;
    std::int64_t pos = AStart;
    const std::int64_t end = AStart + ASize;
    AResult.reserve(static_cast<std::size_t>(ASize));
    while (pos < end) {
        if (pos >= s.InitializedSize) {
            // Bytes past the initialized size were never written: zeros, as
            // far as the runs map the stream. A size past them (damage) is
            // a short read, not zeros without end.
            const std::int64_t zerosEnd = std::min(end, std::max(pos, MappedBytes(s, cb)));
            // Taking the larger of pos and the mapped size above keeps this difference from going
            // negative when pos already lies beyond the runs.
            AResult.resize(AResult.size() + static_cast<std::size_t>(zerosEnd - pos), 0);
            return zerosEnd == end;
        }
        const TNTFSRun* run = RunOf(s.Runs, pos / cb);
        // A gap in the runs is not a sparse run: its content is unknown, so the read ends here
        // instead of giving zeros.
        if (!run) return false;
        const std::int64_t runEnd = (run->VCN + run->Count) * cb;
        // A step ends at the request, the run or the initialized size, whichever comes first. With
        // 4096-byte clusters, one run of 2 clusters, an initialized size of 5000 and 10000 bytes
        // asked for, the first step reads 5000. The next adds zeros up to 8192 and reports a short
        // read.
        const std::int64_t take = std::min({end, runEnd, s.InitializedSize}) - pos;
        const std::size_t at = AResult.size();
        // The new bytes start as zeros, which is already the content of a sparse run; only a run
        // with a real LCN is read over them.
        AResult.resize(at + static_cast<std::size_t>(take), 0);
        if (run->LCN >= 0 &&
            !ReadVolumeBytes(d, run->LCN * cb + (pos - run->VCN * cb), take, IncDataSector, AResult.data() + at)) {
            AResult.resize(at);
            return false;
        }
        pos += take;
    }
    return true;
}

// Rebuilds whole compression units and appends the part of each that the request covers, because
// LZNT1 data cannot be entered in the middle of a unit.
bool TNTFS::ReadCompressedBytes(const TDriveInfo* d, const TNTFSStream& s, std::int64_t AStart, std::int64_t ASize,
                                std::int32_t IncDataSector, TNTFSByteArray& AResult) const
{
    const std::int64_t cb = static_cast<std::int64_t>(GetSectorsPerCluster(d)) * d->BytesPerSector;
    const std::int64_t unitClusters = std::int64_t{1} << s.UnitExponent;
    const std::int64_t unitBytes = unitClusters * cb;
    if (unitBytes > kMaxUnitBytes) return ReadStreamBytes(d, s, AStart, ASize, IncDataSector, AResult);
    const std::int64_t end = AStart + ASize;
    TNTFSByteArray unit, packed;
    // With 16 clusters of 4096 bytes a unit is 65536 bytes. A request for 10000 bytes at 70000
    // starts in unit 1, at VCN 16, and takes that unit's bytes 4464 to 14463.
    for (std::int64_t u = AStart / unitBytes; u * unitBytes < end; ++u) {
        const std::int64_t firstVCN = u * unitClusters;
        // The unit's clusters: real ones up to the first sparse one.
        std::int64_t real = 0, mapped = 0;
        bool sparseSeen = false;
        std::vector<std::pair<std::int64_t, std::int64_t>> pieces;  // (LCN, count) before the first sparse cluster
        for (std::int64_t v = firstVCN; v < firstVCN + unitClusters;) {
            const TNTFSRun* run = RunOf(s.Runs, v);
            // The stream may end inside its last unit, so a missing run ends the unit and what was
            // mapped before it is still used.
            if (!run) break;
            const std::int64_t count = std::min(run->VCN + run->Count, firstVCN + unitClusters) - v;
            mapped += count;
            // Sparse clusters in a unit tell how it is stored. Of 16 clusters, 5 real and 11
            // sparse mean packed data in the first 5, 16 real ones mean plain data, and 16 sparse
            // ones mean zeros. Real clusters after a sparse one are counted as mapped but not
            // read.
            if (run->LCN < 0) {
                sparseSeen = true;
            } else if (!sparseSeen) {
                pieces.emplace_back(run->LCN + (v - run->VCN), count);
                real += count;
            }
            v += count;
        }
        // Nothing of this unit is on the volume, so the read ends with the units already appended.
        if (mapped == 0) return false;
        // Refilled with zeros for each unit, so a short or failed unit shows nothing of the one
        // before it.
        unit.assign(static_cast<std::size_t>(unitBytes), 0);
        if (real > 0) {
            packed.resize(static_cast<std::size_t>(real * cb));
            std::int64_t at = 0;
            bool ok = true;
            for (const auto& [lcn, count] : pieces) {
                if (!ReadVolumeBytes(d, lcn * cb, count * cb, IncDataSector, packed.data() + at)) {
                    ok = false;
                    break;
                }
                at += count * cb;
            }
            if (!ok) return false;
            if (!sparseSeen) {
                // A unit without a sparse tail is stored as it is.
                std::copy(packed.begin(), packed.end(), unit.begin());
            } else {
                // A unit that fails to decompress, or gives fewer bytes,
                // stays zeros past what it gave, so later units keep their
                // place.
                const auto out = DecompressChunk(packed, static_cast<std::size_t>(unitBytes));
                // The copy is held to the unit's size, so a longer output cannot run past the
                // buffer.
                if (out) std::copy(out->begin(), out->begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(out->size(), unit.size())), unit.begin());
            }
        }
        const std::int64_t u0 = u * unitBytes;
        const std::int64_t from = std::max(AStart, u0) - u0;
        const std::int64_t to = std::min(end, u0 + unitBytes) - u0;
        AResult.insert(AResult.end(), unit.begin() + from, unit.begin() + to);
    }
    // Bytes past the initialized size read as zeros.
    if (s.InitializedSize < end) {
        // The units were rebuilt whole, so stale bytes are cleared afterwards. With AStart 4096
        // and an initialized size of 5000, zeros begin at index 904; a request that starts beyond
        // the initialized size is cleared from index 0.
        const std::int64_t zeroFrom = std::max(s.InitializedSize, AStart) - AStart;
        if (zeroFrom < static_cast<std::int64_t>(AResult.size()))
            std::fill(AResult.begin() + zeroFrom, AResult.end(), 0);
    }
    return true;
}

// Reports no error: a failure gives an empty or shorter result. A caller that reads a file in
// pieces passes the same AState, so the record chain is walked once and not for each piece.
void TNTFS::GetFileData(const TDriveInfo* d, TNTFSByteArray& AResult, const TFile& aFile, std::int64_t iStart,
                        std::int64_t iSize, std::int32_t ADSNumber, std::int32_t IncDataSector, TNTFSReadState* AState) const
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0 || iStart < 0 || iSize <= 0) return;
        if (ADSNumber < 0 && iStart >= aFile.FileInfo.aSize) return;
        TNTFSReadState local;
        TNTFSReadState& st = AState ? *AState : local;
        std::int64_t recordSector = -1;
        if (!GetRecordSector(d, aFile, recordSector)) return;
        // The sector is part of the key, so entries with the same record number found at different
        // places do not share a stream.
        if (st.Drive != d || st.RecordNumber != aFile.FileInfo.FirstCluster || st.RecordSector != recordSector ||
            st.ADSNumber != ADSNumber) {
            // The state is cleared before gathering and its key is written only after success. A
            // failed attempt therefore never looks like a cached stream, and the next call tries
            // again.
            st = TNTFSReadState{};
            bool found = false;
            TNTFSByteArray rec;
            if (ReadBaseRecord(d, aFile, rec, recordSector))
                found = GatherStreamFromRecord(d, rec, recordSector, aFile.FileInfo.FirstCluster, ADSNumber, st.Stream);
            if (!found) return;
            st.Drive = d;
            st.RecordNumber = aFile.FileInfo.FirstCluster;
            st.RecordSector = recordSector;
            st.ADSNumber = ADSNumber;
        }
        const TNTFSStream& s = st.Stream;
        // The main data is bounded by the size in the file entry, a numbered stream by the size in
        // its own attribute.
        const std::int64_t size = ADSNumber < 0 ? aFile.FileInfo.aSize : s.RealSize;
        if (iStart >= size) return;
        const std::int64_t n = std::min(iSize, size - iStart);
        if (s.Resident) {
            // The entry's size can exceed the value held in the record, so both ends are limited
            // by the value itself.
            if (iStart < static_cast<std::int64_t>(s.ResidentData.size()))
                AResult.assign(s.ResidentData.begin() + iStart,
                               s.ResidentData.begin() + std::min<std::int64_t>(iStart + n, static_cast<std::int64_t>(s.ResidentData.size())));
            return;
        }
        if (s.Compressed && s.UnitExponent > 0)
            ReadCompressedBytes(d, s, iStart, n, IncDataSector, AResult);
        else
            ReadStreamBytes(d, s, iStart, n, IncDataSector, AResult);
        if (static_cast<std::int64_t>(AResult.size()) > n) AResult.resize(static_cast<std::size_t>(n));
    } catch (...) {
        // Whatever was read before the exception is kept. The limit is iSize because n no longer
        // exists here.
        if (static_cast<std::int64_t>(AResult.size()) > iSize) AResult.resize(static_cast<std::size_t>(iSize));
    }
}

void TNTFS::GetFileFragments(const TDriveInfo* d, const TFile& AFile, TFileFragments& AResult, bool& AResident,
                             std::int32_t ADSNumber) const
{
    AResult.clear();
    // Stays true, with an empty result, when the record or stream cannot be read; GetSizeOnDisk
    // then adds nothing for that stream.
    AResident = true;
    try {
        if (!d || d->BytesPerSector <= 0) return;
        std::int64_t recordSector = -1;
        if (!GetRecordSector(d, AFile, recordSector)) return;
        TNTFSStream s;
        TNTFSByteArray rec;
        if (!ReadBaseRecord(d, AFile, rec, recordSector) ||
            !GatherStreamFromRecord(d, rec, recordSector, AFile.FileInfo.FirstCluster, ADSNumber, s))
            return;
        if (s.Resident) {
            // A resident value has no clusters, so the map is the one sector where its record
            // starts, whatever the size of the record.
            AResult.push_back({s.RecordSector >= 0 ? s.RecordSector : recordSector, 0, 1});
            return;
        }
        AResident = false;
        const std::int64_t bps = d->BytesPerSector;
        const std::int64_t spc = GetSectorsPerCluster(d);
        // The map covers what the runs map: a larger size (up to 2^63 - 1)
        // is bounded before its sectors are counted.
        const std::int64_t size = std::clamp<std::int64_t>(ADSNumber < 0 ? AFile.FileInfo.aSize : s.RealSize, 0,
                                                           MappedBytes(s, spc * bps));
        // A partly filled last sector counts in full: 5000 bytes in 512-byte sectors give 10.
        const std::int64_t total = (size + bps - 1) / bps;
        std::int64_t doneSectors = 0;
        for (const auto& run : s.Runs) {
            if (doneSectors >= total) break;
            const std::int64_t firstInFile = run.VCN * spc;
            // The gap gets no fragment of its own; it shows only as a jump in the sectors counted
            // within the file.
            if (firstInFile > doneSectors) doneSectors = firstInFile;  // an unmapped gap
            // The last run is cut to the file's size, and a run that begins beyond it gives 0 or
            // less and ends the map.
            const std::int64_t count = std::min(run.Count * spc, total - doneSectors);
            if (count <= 0) break;
            // A start of -1 marks a sparse fragment, which GetSizeOnDisk leaves out of its sum.
            const std::int64_t start = run.LCN < 0 ? -1 : run.LCN * spc;
            // A run that continues the last fragment both in the file and on the drive extends it.
            // With 8 sectors per cluster, 2 clusters at LCN 10 end at sector 96, where 3 clusters
            // at LCN 12 begin, so they become one fragment of 40 sectors. Neighbouring sparse runs
            // merge as well.
            TFileFragment* last = AResult.empty() ? nullptr : &AResult.back();
            if (last && last->FirstSectorInFile + last->SectorCount == doneSectors &&
                ((start < 0 && last->FirstSectorInDrive < 0) ||
                 (start >= 0 && last->FirstSectorInDrive >= 0 && last->FirstSectorInDrive + last->SectorCount == start)))
                last->SectorCount += count;
            else
                AResult.push_back({start, doneSectors, count});
            doneSectors += count;
        }
    } catch (...) {
    }
}

// Adds up allocated clusters, so sparse stretches and resident streams count nothing. Without a
// usable drive, or after an exception, the entry's own size is returned instead.
std::int64_t TNTFS::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile) const
{
    try {
        if (!d || d->BytesPerSector <= 0) return AFile.FileInfo.aSize;
        TFileFragments fragments;
        bool resident = true;
        GetFileFragments(d, AFile, fragments, resident, -1);
        const std::int64_t spc = GetSectorsPerCluster(d);
        std::int64_t bytes = 0;
        // GetFileFragments cuts the last run at the file's size, so the sectors are rounded back
        // up to clusters: 10 sectors with 8 per cluster count as 16, or 8192 bytes at 512 per
        // sector.
        auto add = [&](const TFileFragments& AFragments) {
            for (const auto& f : AFragments)
                if (f.FirstSectorInDrive >= 0) bytes += (f.SectorCount + spc - 1) / spc * spc * d->BytesPerSector;
        };
        if (!resident) add(fragments);
        for (const TNamedStream& s : FillADS(d, AFile)) {
            // The main data was added above, so only data attributes (type 0x80) that are not
            // marked as system streams remain to be counted.
            if (s.IsSystem || s.Type != 0x80) continue;
            // Both outputs are reset by the call, so the variables can be reused without carrying
            // over the previous stream's map.
            GetFileFragments(d, AFile, fragments, resident, s.Number);
            if (!resident) add(fragments);
        }
        return bytes;
    } catch (...) {
        return AFile.FileInfo.aSize;
    }
}
