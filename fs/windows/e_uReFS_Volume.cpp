// ReFS volume header and its copy, superblock, checkpoint, the container
// table (virtual to physical clusters), the object table, the volume name
// and the free space.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/e_uBuffer.h"
#include "core/e_uFormat.h"
#include "core/e_uSectors.h"
#include "e_uReFS.h"

namespace {

inline std::int64_t Get(const TReFS::TByteDynArray& buf, std::int64_t offset, std::int64_t size)
{
    return ReFSField(buf, offset, size);
}

// The header's values as read from disk, counted in the volume's own sectors, which can differ
// from the unit of the drive record.
struct THeader {
    std::int64_t SectorsCount = 0;
    std::int64_t BytesPerSector = 0;
    std::int64_t SectorsPerCluster = 0;
    std::uint8_t Major = 0, Minor = 0;
};

// The header at AStart: "ReFS" and four zero bytes at 3, five zero bytes
// at 11, a sector count, a sector size that is a multiple of 512 and a
// cluster of 4 KiB to 64 KiB. One sector per cluster is taken (4 KiB
// clusters on a disk of 4 KiB sectors).
bool CheckHeader(const TReFS::TByteDynArray& buf, std::int32_t AStart, THeader& h)
{
    // The last field read is the byte at offset 41, so 42 bytes have to be there from AStart on.
    if (AStart < 0 || static_cast<std::size_t>(AStart) + 42 > buf.size()) return false;
    static const std::uint8_t sig[8] = {'R', 'e', 'F', 'S', 0, 0, 0, 0};
    static const std::uint8_t zero[5] = {0, 0, 0, 0, 0};
    if (std::memcmp(buf.data() + AStart + 3, sig, 8) != 0 || std::memcmp(buf.data() + AStart + 11, zero, 5) != 0)
        return false;
    h.SectorsCount = Get(buf, AStart + 24, 8);
    h.BytesPerSector = Get(buf, AStart + 32, 4);
    h.SectorsPerCluster = Get(buf, AStart + 36, 4);
    h.Major = static_cast<std::uint8_t>(Get(buf, AStart + 40, 1));
    h.Minor = static_cast<std::uint8_t>(Get(buf, AStart + 41, 1));
    if (h.SectorsCount <= 0 || h.BytesPerSector <= 0 || h.BytesPerSector % 512 != 0) return false;
    if (h.SectorsPerCluster <= 0 || (h.SectorsPerCluster != 1 && h.SectorsPerCluster % 2 != 0)) return false;
    // Both come from the disk: bounded before they are multiplied.
    if (h.BytesPerSector > 65536 || h.SectorsPerCluster > 65536) return false;
    // 8 sectors of 512 bytes and 1 sector of 4096 both give 4096 and pass; 4 sectors of 512 give
    // 2048 and are refused.
    const std::int64_t cluster = h.BytesPerSector * h.SectorsPerCluster;
    return cluster >= 4096 && cluster <= 65536;
}

// One page at a sector of the volume (relative), physical.
bool ReadPageAtSector(const TDriveInfo* d, std::int64_t ASector, TReFS::TByteDynArray& buf)
{
    buf.clear();
    const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
    if (ASector < 0 || spc <= 0) return false;
    // ReadPage takes cluster numbers, so it serves only sectors on a cluster boundary. Sector 979
    // with 8 per cluster lies inside cluster 122 and is read directly by sector below.
    if (ASector % spc == 0) return TReFS::ReadPage(d, true, buf, ASector / spc);
    const std::int64_t page = TReFS::GetPageSize(d);
    buf.assign(static_cast<std::size_t>(page), 0);
    return ReadSectors(d, d->FirstSector + ASector, page / d->BytesPerSector, buf.data(), d->BytesPerSector) > 0;
}

}  // namespace

// ---- Header ----

bool TReFS::IsPartition(const TByteDynArray& buf, std::int32_t AStart)
{
    try {
        THeader h;
        return CheckHeader(buf, AStart, h);
    } catch (...) {
        return false;
    }
}

// True means that the header was accepted, even if the superblock or the tables could not be read
// afterwards; those parts of the record then stay empty or incomplete. Without a record only the
// header is checked.
bool TReFS::GetDriveInfo(PDriveInfo d, const TByteDynArray& buf, std::int32_t AStart)
{
    try {
        THeader h;
        // A refused header leaves the record as it was, so the copy can still be tried.
        if (!CheckHeader(buf, AStart, h)) return false;
        if (!d) return true;
        // The volume counts in its own sectors: a start given in another unit
        // is taken over (one inside a volume sector is no volume).
        const std::int64_t given = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        // What the drive record already holds bounds the header's count: a
        // header never makes a volume larger than its drive (or partition).
        std::int64_t sectors = h.SectorsCount;
        // The size held is converted to the volume's sectors before comparing: 1000000 sectors of
        // 512 bytes allow at most 125000 sectors of 4096. If the byte count would overflow, the
        // largest 64-bit value stands in for it, and a result of zero sets no bound.
        if (d->SectorsCount > 0) {
            const std::int64_t held = d->SectorsCount <= std::numeric_limits<std::int64_t>::max() / given
                                          ? d->SectorsCount * given / h.BytesPerSector
                                          : std::numeric_limits<std::int64_t>::max() / h.BytesPerSector;
            if (held > 0) sectors = std::min(sectors, held);
        }
        // A start at sector 2048 in 512-byte units becomes 256 in 4096-byte units, while 2049
        // falls inside a sector and is refused. The refusal comes before the first write to the
        // record.
        if (given != h.BytesPerSector) {
            if (d->FirstSector < 0 || d->FirstSector > std::numeric_limits<std::int64_t>::max() / given ||
                d->FirstSector * given % h.BytesPerSector != 0)
                return false;
            d->FirstSector = d->FirstSector * given / h.BytesPerSector;
            if (d->DefaultFirstSector >= 0 && d->DefaultFirstSector <= std::numeric_limits<std::int64_t>::max() / given &&
                d->DefaultFirstSector * given % h.BytesPerSector == 0)
                d->DefaultFirstSector = d->DefaultFirstSector * given / h.BytesPerSector;
        }
        d->SectorsCount = sectors;
        d->BytesPerSector = static_cast<std::int32_t>(h.BytesPerSector);
        d->ReFSInfo.SectorsPerCluster = static_cast<std::int32_t>(h.SectorsPerCluster);
        d->ReFSInfo.FSMajorVersion = h.Major;
        d->ReFSInfo.FSMinorVersion = h.Minor;
        // Whatever an earlier volume left here has to go first: TranslateBlock and FindObject
        // would otherwise answer from the old tables.
        d->ReFSInfo.Checkpoint = TReFSCheckpoint{};
        d->ReFSInfo.ContainerTable = TReFSContainerTable{};
        d->ReFSInfo.ObjectIDTable.clear();
        // The order matters: the checkpoint gives the table roots, the container table translates
        // the virtual blocks of the object table, and the object table locates the object that
        // holds the volume name.
        if (FindSuperblock(d) && ReadContainerTable(d)) {
            ReadObjectIDTable(d);
            ReadVolumeName(d);
        }
        return true;
    } catch (...) {
        return true;
    }
}

// Tries the header at the first sector, then its copy at the end of the volume. The copy can only
// be looked for when the record already has a sector count, since that gives the end.
bool TReFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        const std::int32_t b = std::max<std::int32_t>(d->BytesPerSector, 512);
        TByteDynArray buf;
        auto test = [&](std::int64_t ASector) {
            buf.assign(static_cast<std::size_t>(b) * 2, 0);
            // Two sectors are asked for but one is enough, because the copy sits in the last
            // sector and the second may lie beyond what can be read.
            if (ASector < 0 || ReadSectors(d, ASector, 2, buf.data(), b) < static_cast<std::uint32_t>(b)) return false;
            return GetDriveInfo(d, buf, 0);
        };
        // A record already marked as found by its copy skips the main header and goes straight to
        // the end of the volume.
        if (!d->ReFSInfo.IsVolumeHeaderCopy && test(d->FirstSector)) return true;
        if (d->SectorsCount <= 0) {
            d->ReFSInfo.IsVolumeHeaderCopy = false;
            return false;
        }
        // Set before the copies are tried, so it is in place while the tables load, and taken back
        // below if no copy is accepted.
        d->ReFSInfo.IsVolumeHeaderCopy = true;
        const std::int64_t end = d->FirstSector + d->SectorsCount;
        if (test(end - 1)) return true;
        // A volume of 4 KiB sectors counted in smaller ones keeps its copy at
        // the start of its own last sector.
        if (b < 4096 && 4096 % b == 0 && test(end - 4096 / b)) return true;
        d->ReFSInfo.IsVolumeHeaderCopy = false;
        return false;
    } catch (...) {
        return false;
    }
}

// ---- Superblock and checkpoint ----

bool TReFS::ReadSuperblock(const TByteDynArray& page, std::int64_t& ACheckpoint1, std::int64_t& ACheckpoint2,
                           std::int64_t APageSize)
{
    // Both results are cleared first, so a refused page hands back zeros, which FindSuperblock
    // skips as no block.
    ACheckpoint1 = ACheckpoint2 = 0;
    TPageHeader h;
    if (!ReadPageHeader(page, 0, h, "SUPB")) return false;
    // The field at 0x70 holds the offset of the two checkpoint block numbers, eight bytes each. It
    // comes from disk, so it is checked against the smaller of the page size and the bytes
    // actually held.
    const std::int64_t o = Get(page, 0x70, 4);
    if (o + 17 > std::min<std::int64_t>(APageSize, static_cast<std::int64_t>(page.size()))) return false;
    ACheckpoint1 = Get(page, o, 8);
    ACheckpoint2 = Get(page, o + 8, 8);
    return true;
}

// Fills the table roots that the rest of the volume code reads by slot number. Slots it cannot
// read are left alone, so the caller passes a cleared record. A page with nothing but zero
// pointers counts as a failure.
bool TReFS::ReadCheckpoint(const TByteDynArray& page, TReFSCheckpoint& ACheckpoint, std::int64_t APageSize)
{
    TPageHeader h;
    if (!ReadPageHeader(page, 0, h, "CHKP")) return false;
    const std::int64_t size = std::min<std::int64_t>(APageSize, static_cast<std::int64_t>(page.size()));
    // The count comes from disk; the cap keeps the slot number at 12 or below.
    const std::int64_t count = std::min<std::int64_t>(Get(page, 0x90, 4), 13);
    bool any = false;
    for (std::int64_t i = 0; i < count; ++i) {
        // Each entry is an offset to a pointer, not the pointer itself: for slot 7 the offset is
        // read at 0x94 + 28 = 0xB0, and the block number at the place it names.
        const std::int64_t offset = Get(page, 0x94 + i * 4, 4);
        if (offset + 9 > size) continue;
        ACheckpoint.Pointers[static_cast<std::size_t>(i)] = Get(page, offset, 8);
        any = any || ACheckpoint.Pointers[static_cast<std::size_t>(i)] != 0;
    }
    return any;
}

// Walks the three superblock places and both checkpoints of each, and stops at the first
// checkpoint with a usable pointer. Failure leaves the checkpoint cleared.
bool TReFS::FindSuperblock(PDriveInfo d)
{
    try {
        const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
        const std::int64_t page = GetPageSize(d);
        TByteDynArray buf;
        for (const std::int64_t at : {spc * 30, d->SectorsCount - 3 * spc, d->SectorsCount - 2 * spc}) {
            if (!ReadPageAtSector(d, at, buf)) continue;
            std::int64_t c[2] = {0, 0};
            if (!ReadSuperblock(buf, c[0], c[1], page)) continue;
            for (const std::int64_t block : c) {
                TByteDynArray cp;
                if (block <= 0 || !ReadPage(d, true, cp, block)) continue;
                d->ReFSInfo.Checkpoint = TReFSCheckpoint{};
                if (ReadCheckpoint(cp, d->ReFSInfo.Checkpoint, page)) return true;
            }
        }
        d->ReFSInfo.Checkpoint = TReFSCheckpoint{};
    } catch (...) {
    }
    return false;
}

// ---- Container table ----

bool TReFS::ReadContainerPage(PDriveInfo d, const TByteDynArray& page, std::int64_t& ATotal, bool& APlausible)
{
    TPageHeader h;
    TIndexHeader index;
    std::int64_t p = -1;
    // Only leaf pages, level 0, hold container rows.
    if (!ReadTreePage(page, h, index, p) || index.Level != 0) return false;
    const std::int64_t size = static_cast<std::int64_t>(page.size());
    // The place of the cluster offset within a row depends on the cluster size; the band size
    // follows it eight bytes later.
    const std::int64_t fields = ClusterBytes(d) == 4096 ? 0x90 : 0xD0;
    TReFSContainerTable& t = d->ReFSInfo.ContainerTable;
    std::int64_t at = p + index.DataStart;
    bool any = false;
    for (std::int64_t i = 0; i < index.KeyCount && at >= 0 && at < size; ++i) {
        TRowHeader row;
        ReadRowHeader(page, at, row);
        // Rows follow one another by their own size. A size of zero would keep the loop on the
        // same row, and one past the page end would read beyond it.
        if (row.Size <= 0 || at + row.Size > size) break;
        const std::int64_t key = at + row.KeyOffset;
        const std::int64_t band = Get(page, key, 8);
        const std::int64_t inUse = Get(page, key + 0x20, 8);
        const std::int64_t offset = Get(page, key + fields, 8);
        const std::int64_t bandSize = Get(page, key + fields + 8, 8);
        // A count above its band is no count (Windows 3.14 rows hold all ones).
        if (inUse >= 0 && bandSize > 0 && inUse <= bandSize) {
            ATotal += inUse;
            APlausible = true;
        }
        // The first band size found serves the whole table, as TranslateBlock divides by a single
        // value.
        if (t.BandSize <= 0 && bandSize > 0) t.BandSize = bandSize;
        // Values stays sorted by BandID because TranslateBlock searches it by halves. For a
        // repeated band the entry read first is kept.
        auto it = std::lower_bound(t.Values.begin(), t.Values.end(), band,
                                   [](const TReFSContainerValue& v, std::int64_t b) { return v.BandID < b; });
        if (it == t.Values.end() || it->BandID != band) t.Values.insert(it, TReFSContainerValue{band, offset});
        any = true;
        at += row.Size;
    }
    return any;
}

// Pages are read physically here, since virtual numbers cannot be translated before this table
// exists. The copy in slot 8 is used only when slot 7 yields no entry.
bool TReFS::ReadContainerTable(PDriveInfo d)
{
    try {
        TReFSContainerTable& t = d->ReFSInfo.ContainerTable;
        t = TReFSContainerTable{};
        std::int64_t total = 0;
        bool plausible = false;
        for (const std::size_t ref : {std::size_t{7}, std::size_t{8}}) {
            const std::int64_t root = d->ReFSInfo.Checkpoint.Pointers[ref];
            if (root <= 0) continue;
            TPointers leaves;
            CollectLeafPages(d, true, 255, leaves, false, root);
            // The counts start afresh for each root, so clusters counted under the main table are
            // not added to those of its copy.
            total = 0;
            plausible = false;
            for (const TPointer& l : leaves) {
                TByteDynArray page;
                if (ReadPage(d, true, page, l.Block)) ReadContainerPage(d, page, total, plausible);
            }
            if (!t.Values.empty()) break;
        }
        if (t.Values.empty()) return false;
        const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
        std::int64_t free = 0;
        // Used clusters turn into free bytes: of 1000000 sectors with 8 per cluster, 50000 used
        // clusters leave 600000 sectors, or 307200000 bytes at 512 each. The bound on total also
        // keeps total * spc from overflowing. Without a plausible count the free size is not
        // touched.
        if (plausible && spc > 0 && total >= 0 && total <= d->SectorsCount / spc &&
            !__builtin_mul_overflow(d->SectorsCount - total * spc, static_cast<std::int64_t>(d->BytesPerSector), &free))
            d->aFreeSize = free;
        return true;
    } catch (...) {
        return false;
    }
}

// Turns a virtual cluster number into a physical one. A number comes back unchanged when there is
// no table, when it is negative or when its band is not listed, so callers cannot tell from the
// result that no translation took place.
std::int64_t TReFS::TranslateBlock(const TDriveInfo* d, std::int64_t v)
{
    if (!d) return v;
    const TReFSContainerTable& t = d->ReFSInfo.ContainerTable;
    if (t.BandSize <= 0 || t.Values.empty() || v < 0) return v;
    // Two band-sized stretches of virtual numbers share one BandID. With a band size of 16384,
    // block 100000 gives 6 and so band 3, remainder 1696; a container offset of 500000 makes it
    // 501696.
    const std::int64_t band = (v / t.BandSize) / 2;
    auto it = std::lower_bound(t.Values.begin(), t.Values.end(), band,
                               [](const TReFSContainerValue& x, std::int64_t b) { return x.BandID < b; });
    if (it == t.Values.end() || it->BandID != band) return v;
    const std::int64_t r = v % t.BandSize;
    // An offset that is negative or would overflow the sum gives -1 instead of a wrong cluster.
    if (it->Offset < 0 || it->Offset > std::numeric_limits<std::int64_t>::max() - r) return -1;
    return r + it->Offset;
}

// ---- Object table ----

namespace {

// Keeps the list sorted by ID for FindObject. One ID may appear with several blocks, but the same
// pair is stored once.
void AddObject(std::vector<TReFSObjectIDValue>& list, const TReFSObjectIDValue& v)
{
    auto first = std::lower_bound(list.begin(), list.end(), v.ID,
                                  [](const TReFSObjectIDValue& x, std::int64_t id) { return x.ID < id; });
    auto it = first;
    for (; it != list.end() && it->ID == v.ID; ++it)
        if (it->Block == v.Block) return;
    // The loop has run past all entries of this ID, so the new one goes behind them and the first
    // one added stays first.
    list.insert(it, v);
}

// One reading of an object tree: the live pass, then the full pass.
void ReadObjectTree(const TDriveInfo* d, std::int64_t root, std::vector<TReFSObjectIDValue>& list)
{
    TReFS::TPointers leaves;
    TReFS::CollectLeafPages(d, false, 255, leaves, false, root);
    // The rows of each page are kept, so the second pass needs no further reading.
    std::vector<std::pair<TReFS::TPointer, TReFS::TAnalysedValues>> pages;
    for (const TReFS::TPointer& l : leaves) {
        TReFS::TByteDynArray buf;
        TReFS::TPageHeader h;
        TReFS::TIndexHeader index;
        std::int64_t p = -1;
        if (!TReFS::ReadPage(d, false, buf, l.Block) || !TReFS::ReadTreePage(buf, h, index, p)) continue;
        TReFS::TAnalysedValues rows;
        TReFS::GetPageValues(buf, p, -1, rows, index);
        pages.emplace_back(l, std::move(rows));
    }
    // Live rows of live pages go in first. AddObject keeps that order within an ID, so a deleted
    // row is placed behind a live one.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& [leaf, rows] : pages) {
            if (pass == 0 && leaf.Deleted) continue;
            for (const TReFS::TAnalysedValue& v : rows) {
                if (pass == 0 && v.Deleted) continue;
                // The row's header gives the offset of its key at byte 4 and of its value at byte
                // 10, both counted from the row's start. The ID lies 8 bytes into the key, the
                // block 32 bytes into the value.
                const std::int64_t key = BufferToInt64(v.Data, true, 4, 2);
                const std::int64_t value = BufferToInt64(v.Data, true, 10, 2);
                const std::int64_t id = BufferToInt64(v.Data, true, key + 8, 8);
                const std::int64_t block = BufferToInt64(v.Data, true, value + 32, 8);
                if (block == 0) continue;
                AddObject(list, TReFSObjectIDValue{leaf.Deleted, id, block});
            }
        }
}

}  // namespace

void TReFS::ReadObjectIDTable(PDriveInfo d)
{
    try {
        // The main tree; its copy only when the main one gives nothing.
        std::vector<TReFSObjectIDValue>& list = d->ReFSInfo.ObjectIDTable;
        list.clear();
        for (const std::size_t ref : {std::size_t{0}, std::size_t{5}}) {
            const std::int64_t root = d->ReFSInfo.Checkpoint.Pointers[ref];
            if (root != 0) ReadObjectTree(d, root, list);
            if (!list.empty()) break;
        }
    } catch (...) {
    }
}

// Returns the first entry of the ID, which is a live one where the live pass found any. Block is
// not changed when the ID is missing.
bool TReFS::FindObject(const TDriveInfo* d, std::int64_t& Block, std::int64_t ID)
{
    if (!d) return false;
    const auto& list = d->ReFSInfo.ObjectIDTable;
    auto it = std::lower_bound(list.begin(), list.end(), ID,
                               [](const TReFSObjectIDValue& x, std::int64_t id) { return x.ID < id; });
    if (it == list.end() || it->ID != ID) return false;
    Block = it->Block;
    return true;
}

// ---- Volume name ----

bool TReFS::ReadVolumeNameFromObject(PDriveInfo d, std::int64_t block)
{
    // Cleared up front, so a search without result leaves no name from before.
    d->VolumeName.clear();
    TPointers leaves;
    CollectLeafPages(d, false, 255, leaves, false, block);
    for (const TPointer& l : leaves) {
        TByteDynArray buf;
        TPageHeader h;
        TIndexHeader index;
        std::int64_t p = -1;
        if (!ReadPage(d, false, buf, l.Block) || !ReadTreePage(buf, h, index, p)) continue;
        TAnalysedValues rows;
        GetPageValues(buf, p, -1, rows, index);
        for (const TAnalysedValue& v : rows) {
            TRowHeader row;
            ReadRowHeader(v.Data, 0, row);
            // The name is the value of the row whose key starts with 0x510. An empty one does not
            // end the search.
            if (BufferToInt64(v.Data, true, row.KeyOffset, 8) != 0x510) continue;
            const std::string name =
                DecodeBytesToString(TTextEncoding::teUTF16LE, v.Data, row.ValueOffset, row.ValueSize);
            if (!name.empty()) {
                d->VolumeName = name;
                return true;
            }
        }
    }
    return false;
}

// Object 0x500 is tried first; 0x501 is used when the first is not listed or gives no name. Needs
// the object table to be loaded.
void TReFS::ReadVolumeName(PDriveInfo d)
{
    try {
        for (const std::int64_t id : {std::int64_t{0x500}, std::int64_t{0x501}}) {
            std::int64_t block = 0;
            if (FindObject(d, block, id) && ReadVolumeNameFromObject(d, block)) return;
        }
    } catch (...) {
    }
}
