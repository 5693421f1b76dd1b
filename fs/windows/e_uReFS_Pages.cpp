// ReFS metadata pages: addressing, the page, index and row layouts, the
// rows of a node (live ones from the key index, deleted ones from the free
// space of the data area) and the leaf pages of a tree.
#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "core/e_uBuffer.h"
#include "core/e_uSectors.h"
#include "e_uReFS.h"

namespace {

inline std::int64_t Get(const TReFS::TByteDynArray& buf, std::int64_t offset, std::int64_t size)
{
    return ReFSField(buf, offset, size);
}

constexpr std::int64_t kMinPageSize = 16384;

}  // namespace

TReFS* ReFS = nullptr;

// ---- Addressing ----

std::int64_t TReFS::ClusterBytes(const TDriveInfo* d)
{
    if (!d || d->BytesPerSector <= 0 || d->ReFSInfo.SectorsPerCluster <= 0) return 0;
    return static_cast<std::int64_t>(d->BytesPerSector) * d->ReFSInfo.SectorsPerCluster;
}

std::int32_t TReFS::GetPageSize(const TDriveInfo* d)
{
    return static_cast<std::int32_t>(std::max<std::int64_t>(ClusterBytes(d), kMinPageSize));
}

std::int64_t TReFS::BlockToSector(const TDriveInfo* d, bool Physical, std::int64_t block)
{
    if (!d) return -1;
    if (!Physical) block = TranslateBlock(d, block);
    const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
    if (block < 0 || spc <= 0 || block > std::numeric_limits<std::int64_t>::max() / 2 / spc) return -1;
    return block * spc;
}

bool TReFS::ReadPage(const TDriveInfo* d, bool Physical, TByteDynArray& buf, std::int64_t block)
{
    try {
        const std::int64_t cluster = ClusterBytes(d);
        const std::int64_t page = GetPageSize(d);
        const std::int64_t sector = BlockToSector(d, Physical, block);
        // Only the cluster sizes ReFS has; anything else was refused with the header.
        if (cluster < 4096 || cluster > 65536 || sector < 0 ||
            d->FirstSector > std::numeric_limits<std::int64_t>::max() / 2 - sector) {
            buf.clear();
            return false;
        }
        // The read fills the page; only what it did not fill is cleared.
        buf.resize(static_cast<std::size_t>(page));
        const std::int64_t count = page / d->BytesPerSector;
        const std::uint64_t got = ReadSectors(d, d->FirstSector + sector, count, buf.data(), d->BytesPerSector);
        // A page cut by the end of the volume or image keeps zeros past what was read.
        std::fill(buf.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(got, buf.size())), buf.end(), 0);
        return got > 0;
    } catch (...) {
        buf.clear();
        return false;
    }
}

// ---- Layouts ----

bool TReFS::ReadPageHeader(const TByteDynArray& buf, std::int64_t offset, TPageHeader& header, const char* signature)
{
    if (offset < 0 || static_cast<std::size_t>(offset) + 80 > buf.size()) return false;
    if (std::memcmp(buf.data() + offset, signature, 4) != 0 || Get(buf, offset + 8, 4) != 0) return false;
    header.Field16 = Get(buf, offset + 16, 8);
    header.Block = Get(buf, offset + 32, 8);
    header.Field56 = Get(buf, offset + 56, 8);
    header.TableID = Get(buf, offset + 72, 8);
    return true;
}

void TReFS::ReadIndexRoot(const TByteDynArray& buf, std::int64_t offset, TIndexRoot& root)
{
    root = TIndexRoot{};
    root.Size = Get(buf, offset, 4);
    if (root.Size < 9) return;
    root.FixedOffset = Get(buf, offset + 4, 2);
    root.Field24 = Get(buf, offset + 24, 8);
    root.Field32 = Get(buf, offset + 32, 8);
}

void TReFS::ReadIndexHeader(const TByteDynArray& buf, std::int64_t offset, TIndexHeader& header)
{
    header.DataStart = Get(buf, offset, 4);
    header.DataEnd = Get(buf, offset + 4, 4);
    header.Level = static_cast<std::uint8_t>(Get(buf, offset + 12, 1));
    header.KeyIndexStart = Get(buf, offset + 16, 4);
    header.KeyCount = Get(buf, offset + 20, 4);
    header.KeyIndexEnd = Get(buf, offset + 32, 4);
}

void TReFS::ReadRowHeader(const TByteDynArray& buf, std::int64_t offset, TRowHeader& row)
{
    row.Size = Get(buf, offset, 4);
    row.KeyOffset = Get(buf, offset + 4, 2);
    row.KeySize = Get(buf, offset + 6, 2);
    row.ValueOffset = Get(buf, offset + 10, 2);
    row.ValueSize = Get(buf, offset + 12, 2);
}

void TReFS::ReadKeyIndex(const TByteDynArray& buf, std::int64_t offset, TIntegerDynArray& offsets, std::int64_t count)
{
    offsets.clear();
    if (offset < 0 || count <= 0) return;
    const std::int64_t fit = (static_cast<std::int64_t>(buf.size()) - offset) / 4;
    count = std::min(count, fit);
    if (count <= 0) return;
    offsets.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        offsets.push_back(static_cast<std::int32_t>(Get(buf, offset + i * 4, 2)));
}

void TReFS::TAnalysedRecords::Add(std::int64_t AStart, std::int64_t ASize)
{
    const std::int64_t end = AStart + ASize;
    auto it = std::lower_bound(Items.begin(), Items.end(), AStart,
                               [](const TAnalysedRecord& r, std::int64_t s) { return r.Start + r.Size < s; });
    // it: the first range that ends at or after AStart; merge every range that touches [AStart, end].
    std::int64_t s = AStart, e = end;
    auto last = it;
    while (last != Items.end() && last->Start <= e) {
        s = std::min(s, last->Start);
        e = std::max(e, last->Start + last->Size);
        ++last;
    }
    it = Items.erase(it, last);
    Items.insert(it, TAnalysedRecord{s, e - s});
}

void TReFS::GetPageValues(const TByteDynArray& buf, std::int64_t p, std::int64_t fixedRowSize, TAnalysedValues& AValues,
                          const TIndexHeader& header)
{
    VisitPageValues(buf, p, fixedRowSize, header, [&](bool ADeleted, std::int64_t AAt, std::int64_t ASize) {
        AValues.push_back(TAnalysedValue{ADeleted, TByteDynArray(buf.begin() + AAt, buf.begin() + AAt + ASize)});
    });
}

void TReFS::VisitPageValues(const TByteDynArray& buf, std::int64_t p, std::int64_t fixedRowSize,
                            const TIndexHeader& header, const TValueVisitor& AVisit)
{
    try {
        const std::int64_t size = static_cast<std::int64_t>(buf.size());
        if (p < 0 || p >= size) return;
        auto rowSize = [&](std::int64_t at) { return fixedRowSize >= 0 ? fixedRowSize : Get(buf, at, 4); };
        auto take = [&](std::int64_t at, std::int64_t n, bool deleted) { AVisit(deleted, at, n); };
        TAnalysedRecords ranges;
        TIntegerDynArray offsets;
        ReadKeyIndex(buf, p + header.KeyIndexStart, offsets, header.KeyCount);
        for (const std::int32_t o : offsets) {
            const std::int64_t at = p + o;
            const std::int64_t n = rowSize(at);
            if (n <= 0 || at + n > size) continue;
            ranges.Add(at, n);
            take(at, n, false);
        }
        // Free space: the data area (to the key index) less the live rows.
        const std::int64_t areaStart = std::clamp<std::int64_t>(p + header.DataStart, p, size);
        const std::int64_t areaEnd = std::clamp<std::int64_t>(p + header.KeyIndexStart, areaStart, size);
        std::vector<TAnalysedRecord> gaps;
        std::int64_t from = areaStart;
        for (const TAnalysedRecord& r : ranges.Items) {
            if (r.Start > from) gaps.push_back(TAnalysedRecord{from, std::min(r.Start, areaEnd) - from});
            from = std::max(from, r.Start + r.Size);
            if (from >= areaEnd) break;
        }
        if (from < areaEnd) gaps.push_back(TAnalysedRecord{from, areaEnd - from});
        for (const TAnalysedRecord& g : gaps) {
            std::int64_t at = g.Start;
            const std::int64_t end = g.Start + g.Size;
            while (at < end) {
                const std::int64_t n = rowSize(at);
                // A row from free space lies within it: past the stretch are live rows or the key index.
                if (n <= 0 || at + n > size || at + n > end) break;
                take(at, n, true);
                at += n;
            }
        }
    } catch (...) {
    }
}

std::int64_t TReFS::PageIndexHeaderPosition(const TByteDynArray& buf)
{
    TIndexRoot root;
    ReadIndexRoot(buf, 80, root);
    const std::int64_t p = 80 + root.Size;
    if (root.Size <= 0 || p + 36 > static_cast<std::int64_t>(buf.size())) return -1;
    return p;
}

bool TReFS::ReadTreePage(const TByteDynArray& buf, TPageHeader& APage, TIndexHeader& AIndex, std::int64_t& AIndexPosition)
{
    if (!ReadPageHeader(buf, 0, APage, "MSB+")) return false;
    AIndexPosition = PageIndexHeaderPosition(buf);
    if (AIndexPosition < 0) return false;
    ReadIndexHeader(buf, AIndexPosition, AIndex);
    return true;
}

// ---- Trees ----

namespace {

void Collect(const TDriveInfo* d, bool Physical, std::uint8_t m, TReFS::TPointers& AResult, bool deleted,
             std::int64_t block, std::unordered_set<std::int64_t>& AInner, std::size_t ACap)
{
    if (AResult.size() >= ACap) return;
    TReFS::TByteDynArray buf;
    if (!TReFS::ReadPage(d, Physical, buf, block)) return;
    TReFS::TPageHeader page;
    TReFS::TIndexHeader index;
    std::int64_t p = -1;
    if (!TReFS::ReadTreePage(buf, page, index, p)) return;
    if (m == 0) {
        AResult.push_back(TReFS::TPointer{deleted, block});
        return;
    }
    const std::uint8_t L = index.Level;
    if (L >= m) return;  // a level not below its parent's: a loop in a damaged tree
    if (L == 0) {
        AResult.push_back(TReFS::TPointer{deleted, block});
        return;
    }
    // An inner page reached twice in one collection is a damaged tree too.
    if (!AInner.insert(TReFS::BlockToSector(d, Physical, block)).second) return;
    TReFS::TAnalysedValues rows;
    TReFS::GetPageValues(buf, p, -1, rows, index);
    for (const TReFS::TAnalysedValue& v : rows) {
        if (AResult.size() >= ACap) return;
        const std::int64_t child = BufferToInt64(v.Data, true, BufferToInt64(v.Data, true, 10, 2), 8);
        if (child == 0) continue;
        const bool d2 = deleted || v.Deleted;
        if (L < 2)
            AResult.push_back(TReFS::TPointer{d2, child});
        else
            Collect(d, Physical, L, AResult, d2, child, AInner, ACap);
    }
}

}  // namespace

void TReFS::CollectLeafPages(const TDriveInfo* d, bool Physical, std::uint8_t maxLevel, TPointers& AResult,
                             bool Deleted, std::int64_t block)
{
    try {
        std::unordered_set<std::int64_t> inner;
        // No tree holds more leaves than the volume has pages.
        const std::int64_t page = std::max<std::int64_t>(GetPageSize(d), 1);
        const std::int64_t pages =
            d && d->BytesPerSector > 0 ? d->SectorsCount / std::max<std::int64_t>(page / d->BytesPerSector, 1) : 0;
        const std::size_t cap = static_cast<std::size_t>(std::clamp<std::int64_t>(pages + 16, 16, 1LL << 26));
        Collect(d, Physical, maxLevel, AResult, Deleted, block, inner, AResult.size() + cap);
    } catch (...) {
    }
}

bool TReFS::FindOrAddBlock(TInt64DynArray& set, bool Add, std::int64_t value)
{
    auto it = std::lower_bound(set.begin(), set.end(), value);
    if (it != set.end() && *it == value) return true;
    if (Add) set.insert(it, value);
    return false;
}
