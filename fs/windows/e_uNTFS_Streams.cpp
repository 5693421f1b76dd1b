// A found NTFS file's attribute instances as a list of streams: the k-th
// instance counted over the record chain (resident ones and the first
// pieces of non-resident ones) is stream number k, which GetFileData reads.
#include <algorithm>

#include "core/e_uFormat.h"
#include "e_uNTFS.h"
#include "e_uNTFS_Layout.h"

using namespace NTFSLayout;

namespace {

std::uint32_t U32(const std::uint8_t* b, std::size_t n, std::size_t o) { return static_cast<std::uint32_t>(ReadLE(b, n, o, 4)); }
std::uint16_t U16(const std::uint8_t* b, std::size_t n, std::size_t o) { return static_cast<std::uint16_t>(ReadLE(b, n, o, 2)); }

// Walks an attribute list value and queues the file records it names. A number already pending or
// done is passed over, so a record named by many entries is queued once and its attributes are not
// counted twice.
void AddListed(const std::uint8_t* v, std::size_t vl, std::int64_t AOwn, TInt64DynArray& APending, const TInt64DynArray& ADone)
{
    if (AOwn < 0) return;  // a record whose number is unknown: its own attributes only
    std::size_t q = 0;
    for (int e = 0; e < kMaxListEntries && q + kAleMinBytes <= vl; ++e) {
        const std::size_t el = U16(v, vl, q + kAleLength);
        // A zero length would leave q where it is and repeat the same entry up to the entry limit.
        if (el == 0) break;
        // The record number is the low six bytes of the file reference; the upper two are a
        // sequence number.
        const auto rn = static_cast<std::int64_t>(ReadLE(v, vl, q + kAleRecord, 6));
        if (rn != AOwn && std::find(APending.begin(), APending.end(), rn) == APending.end() &&
            std::find(ADone.begin(), ADone.end(), rn) == ADone.end())
            APending.push_back(rn);
        q += el;
    }
}

}  // namespace

std::vector<TNamedStream> TNTFS::FillADS(const TDriveInfo* d, const TFile& AFile) const
{
    std::vector<TNamedStream> result;
    // An exception ends the walk, but the streams gathered before it are still returned.
    try {
        if (!d || d->BytesPerSector <= 0) return result;
        // FirstCluster serves as the file's own record number here. When it is negative, AddListed
        // queues nothing and the base record alone is read.
        const std::int64_t own = AFile.FileInfo.FirstCluster;
        TNTFSByteArray rec;
        TInt64DynArray pending{own}, done;
        for (int r = 0; r < kMaxChainRecords && !pending.empty(); ++r) {
            std::int64_t sector = -1;
            // A record that cannot be read ends the whole walk, not just its own round.
            if (r == 0 ? !ReadBaseRecord(d, AFile, rec, sector) : !ReadMFTRecord(d, pending.front(), rec)) break;
            // An extension record names its base record. One that names another base belongs to a
            // different file, so its attributes must not be numbered here.
            if (r > 0 && own > 0 && static_cast<std::int64_t>(ReadLE(rec.data(), rec.size(), kRecBaseRecord, 6)) != own) {
                MoveToAnalysedRecords(pending, done);
                continue;
            }
            const std::uint8_t* b = rec.data();
            const std::size_t n = rec.size();
            std::size_t p = U16(b, n, kRecFirstAttribute);
            for (int k = 0; k < kMaxAttributes && p + 8 <= n; ++k) {
                const std::uint32_t type = U32(b, n, p + kAtrType);
                const std::uint32_t len = U32(b, n, p + kAtrLength);
                // The minimum length keeps p advancing and the attribute header's direct byte
                // reads inside the record.
                if (type == kTypeEnd || len < 16 || len > n - p) break;
                const bool nonResident = b[p + kAtrNonResident] == 1;
                const std::size_t vl = U32(b, n, p + kAtrValueLength), vo = U16(b, n, p + kAtrValueOffset);
                if (type == kTypeAttributeList) {
                    // vo is tested first because the subtraction is unsigned: with len 64 and vo
                    // 80, len - vo would wrap and let a huge vl pass.
                    if (!nonResident && vo <= len && vl <= len - vo) {
                        AddListed(b + p + vo, vl, own, pending, done);
                    } else if (nonResident) {
                        TNTFSByteArray value;
                        ReadNonResidentValue(d, b, n, p, value);
                        AddListed(value.data(), value.size(), own, pending, done);
                    }
                }
                // Later pieces of a split attribute start above VCN 0. Data split at VCN 0 and VCN
                // 500 gives one stream, taken from the first piece.
                if (!nonResident || ReadLE(b, n, p + kAtrFirstVCN, 8) == 0) {
                    TNamedStream s;
                    s.Number = static_cast<std::int32_t>(result.size());
                    s.Type = type;
                    s.TypeName = GetAttributeTypeName(type);
                    const std::size_t nameUnits = b[p + kAtrNameLength];
                    const std::size_t nameOffset = U16(b, n, p + kAtrNameOffset);
                    // A name that overruns its attribute stays empty, yet the stream is still
                    // listed, since dropping it would shift every later number.
                    if (nameUnits > 0 && nameOffset + 2 * nameUnits <= len) {
                        std::u16string units;
                        for (std::size_t i = 0; i < nameUnits; ++i) units.push_back(static_cast<char16_t>(U16(b, n, p + nameOffset + 2 * i)));
                        s.Name = Utf16ToUtf8(units);
                    }
                    const bool main = type == kTypeData && IsMainDataAttribute(b, n, p);
                    if (main)
                        s.Size = AFile.FileInfo.aSize;
                    else if (nonResident)
                        s.Size = std::max<std::int64_t>(0, static_cast<std::int64_t>(ReadLE(b, n, p + kAtrRealSize, 8)));
                    else
                        s.Size = static_cast<std::int64_t>(vl);
                    // Only data attributes other than the main one count as non-system.
                    s.IsSystem = !(type == kTypeData && !main);
                    result.push_back(std::move(s));
                }
                p += len;
            }
            MoveToAnalysedRecords(pending, done);
        }
    } catch (...) {
    }
    return result;
}
