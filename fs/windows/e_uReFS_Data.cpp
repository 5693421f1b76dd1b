// ReFS file data: an entry's streams from the row where the listing found
// it, their extents (in the row or in a tree of extent pages), the data
// read back, the sector map, the stream list and the size on disk.
#include <algorithm>
#include <limits>

#include "core/e_uBuffer.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uReFS.h"

namespace {

// Turns one directory entry into its list of streams and answers the data, fragment, stream-list
// and size requests from that list. LoadFileExtents reads the page remembered in the entry, finds
// the entry's row and has LoadStreams decode the attribute rows embedded in it; a stream then
// holds either bytes copied from the row or extents gathered by GetStreamExtents. AddExtent keeps
// those extents in file order, which the lookup in GetFileData and the early stop in
// GetFileFragments depend on. A caller's read context can hold the decoded streams between reads
// of the same entry, while calls without one decode the row again.
constexpr std::int64_t kRowDescriptor = 0x10;
constexpr std::int64_t kRowFile = 0x10030;
constexpr std::int64_t kTypeData = 0x80;
// Upper bound on the clusters handled in one pass of GetFileData, and so on its buffer: with
// clusters of 4096 bytes a pass covers at most 1 MiB.
constexpr std::int64_t kRunClusters = 256;

// A field that does not lie whole in the buffer reads as 0, so a truncated row yields zero offsets
// and sizes that the callers test for.
inline std::int64_t Get(const TReFS::TByteDynArray& buf, std::int64_t offset, std::int64_t size)
{
    return ReFSField(buf, offset, size);
}

}  // namespace

// A type without a name here gives an empty string, so code that has to tell streams apart
// compares the number, as GetMainStream does.
std::string TReFS::GetAttributeTypeName(std::int64_t AType)
{
    switch (AType) {
    case 0x10: return "$STANDARD_INFORMATION";
    case 0x30: return "$FILENAME";
    case 0x38: return "$DIR_LINK";
    case 0x40: return "$OBJECT_ID";
    case 0x50: return "$OBSOLETE";
    case 0x60: return "$VOLUME_NAME";
    case 0x70: return "$VOLUME_INFO";
    case 0x80: return "$DATA";
    case 0x90: return "$INDEX_ROOT";
    case 0xA0: return "$INDEX_ALLOCATION";
    case 0xB0: return "$NAMED_DATA";
    case 0xC0: return "$REPARSE_POINT";
    case 0xD0: return "$EA_INFORMATION";
    case 0xE0: return "$EA";
    default: return std::string();
    }
}

// ---- Extents ----

bool TReFS::ReadExtentRow(const TByteDynArray& row, TExtent& extent)
{
    // The last field used, the count, ends at byte 24. A shorter row is refused and leaves the
    // extent as it was.
    if (row.size() < 24) return false;
    extent.Block = Get(row, 0, 8);
    // File offset and count are both in clusters, not bytes; the callers multiply by the cluster
    // size or the sectors per cluster.
    extent.FileOffset = static_cast<std::uint32_t>(Get(row, 12, 4));
    extent.Count = static_cast<std::uint32_t>(Get(row, 20, 4));
    return true;
}

// Inserts by file offset, and the extent that came first wins: a later one with the same offset,
// or one that starts inside its predecessor, is dropped. With clusters 0 to 15 already listed, an
// extent at 8 is ignored and one at 16 is added.
void TReFS::AddExtent(const TExtent& extent, TExtents& extents)
{
    auto it = std::lower_bound(extents.begin(), extents.end(), extent.FileOffset,
                               [](const TExtent& e, std::uint32_t o) { return e.FileOffset < o; });
    if (it != extents.end() && it->FileOffset == extent.FileOffset) return;
    if (it != extents.begin()) {
        const TExtent& before = *(it - 1);
        // The sum is taken in 64 bits because offset plus count of two 32-bit values can pass the
        // 32-bit range.
        if (static_cast<std::int64_t>(before.FileOffset) + before.Count > extent.FileOffset) return;
    }
    extents.insert(it, extent);
}

// Tells how many clusters from first on, up to AMax, also lie side by side on the volume, so that
// one read or one fragment can cover them. Bad arguments give 0, so callers that step by the
// result raise it to at least 1.
std::int64_t TReFS::ContiguousClusters(const TDriveInfo* d, std::int64_t first, std::int64_t AMax)
{
    // The last test keeps first + n from overflowing in the loop below, where n stays below AMax.
    if (!d || AMax <= 0 || first < 0 || first > std::numeric_limits<std::int64_t>::max() - AMax) return 0;
    const TReFSContainerTable& t = d->ReFSInfo.ContainerTable;
    if (t.BandSize <= 0 || t.Values.empty()) return AMax;  // no translation
    // Within one band the translation is a shift; a following band counts
    // only where it lies right after.
    const std::int64_t physical = TranslateBlock(d, first);
    // Starts with what is left of the first band, then adds whole bands while they follow on. With
    // bands of 100 clusters, first 250 and AMax 120, n begins at 50; if cluster 300 translates to
    // 50 past the physical start, the remaining 70 are added and the result is 120.
    std::int64_t n = std::min(AMax, t.BandSize - first % t.BandSize);
    while (n < AMax && physical >= 0 && TranslateBlock(d, first + n) == physical + n) n += std::min(AMax - n, t.BandSize);
    return n;
}

namespace {

// Live rows always; a deleted row only with a count and a file offset of 0
// or a multiple of 16.
void AddExtentRows(const TReFS::TAnalysedValues& rows, bool AWithDeleted, TReFS::TExtents& extents)
{
    for (const TReFS::TAnalysedValue& v : rows) {
        TReFS::TExtent e;
        if (!TReFS::ReadExtentRow(v.Data, e)) continue;
        // Deleted rows are leftovers, so they have to look plausible: one at file offset 32 with a
        // count of 16 passes, one at offset 8 does not. AddExtent still drops it if an extent
        // listed earlier covers its start.
        if (v.Deleted && (!AWithDeleted || e.Count == 0 || e.FileOffset % 16 != 0)) continue;
        TReFS::AddExtent(e, extents);
    }
}

}  // namespace

// Adds to extents the runs of the table whose index header lies at headerPosition in the row. A
// level of 0 means the extent rows are in the row itself; otherwise its rows point to trees whose
// leaf pages hold them. On an exception the extents found so far stay in the list.
void TReFS::GetStreamExtents(const TDriveInfo* d, const TByteDynArray& row, TExtents& extents,
                             std::int64_t headerPosition)
{
    try {
        TIndexHeader index;
        ReadIndexHeader(row, headerPosition, index);
        TAnalysedValues rows;
        if (index.Level == 0) {
            GetPageValues(row, headerPosition, 24, rows, index);
            AddExtentRows(rows, true, extents);
            return;
        }
        GetPageValues(row, headerPosition, -1, rows, index);
        for (const TAnalysedValue& v : rows) {
            if (v.Deleted) continue;  // leaves reached through deleted rows are skipped
            // The two bytes at 10 give the offset of the row's value, and the value begins with
            // the child's block number. A 0 there means there is no page to follow.
            const std::int64_t child = Get(v.Data, Get(v.Data, 10, 2), 8);
            if (child == 0) continue;
            TPointers leaves;
            // The child is passed as an untranslated block number, as are the leaves read below;
            // the false after the drive says so in both calls.
            CollectLeafPages(d, false, 255, leaves, false, child);
            std::vector<TPointer> live;
            // Deleted leaves are taken out before the loop so that its test for the last leaf
            // finds the last live one.
            for (const TPointer& l : leaves)
                if (!l.Deleted) live.push_back(l);
            for (std::size_t i = 0; i < live.size(); ++i) {
                TByteDynArray page;
                TPageHeader h;
                TIndexHeader ih;
                std::int64_t p = -1;
                if (!ReadPage(d, false, page, live[i].Block) || !ReadTreePage(page, h, ih, p)) continue;
                TAnalysedValues extentRows;
                GetPageValues(page, p, 24, extentRows, ih);
                // Deleted extent rows are considered only in the last live leaf under this child;
                // in the leaves before it live rows alone count.
                AddExtentRows(extentRows, i + 1 == live.size(), extents);
            }
        }
    } catch (...) {
    }
}

// ---- Streams ----

namespace {

// The attribute rows of the table embedded in a row's value, as streams.
void LoadStreams(const TDriveInfo* d, const TReFS::TByteDynArray& row, TReFS::TADSExtents& streams, bool AFolder,
                 std::int64_t AEntrySize)
{
    // The row's value starts with an index root, and the embedded table's index header follows
    // directly after it, at the value offset plus the root's size.
    TReFS::TRowHeader h;
    TReFS::ReadRowHeader(row, 0, h);
    TReFS::TIndexRoot root;
    TReFS::ReadIndexRoot(row, h.ValueOffset, root);
    const std::int64_t hp = h.ValueOffset + root.Size;
    TReFS::TIndexHeader index;
    TReFS::ReadIndexHeader(row, hp, index);
    TReFS::TAnalysedValues rows;
    TReFS::GetPageValues(row, hp, -1, rows, index);
    const std::int64_t cluster = TReFS::ClusterBytes(d);
    bool unnamedSeen = false;
    for (const TReFS::TAnalysedValue& v : rows) {
        const TReFS::TByteDynArray& a = v.Data;
        TReFS::TRowHeader r;
        TReFS::ReadRowHeader(a, 0, r);
        TReFS::TADSExtent s;
        // The type's place within the key varies, so it is looked up for each row; the name
        // follows 4 bytes after it and runs to the end of the key.
        const std::int64_t typeAt = ReFSAttributeTypeOffset(a.data(), a.size(), r.KeyOffset);
        s.ADS.aType = Get(a, r.KeyOffset + typeAt, 2);
        s.ADS.sType = TReFS::GetAttributeTypeName(s.ADS.aType);
        s.ADS.Name = DecodeBytesToString(TTextEncoding::teUTF16LE, a, r.KeyOffset + typeAt + 4, r.KeySize - typeAt - 4);
        const std::int64_t vs = r.ValueOffset;
        TReFS::TIndexRoot sr;
        TReFS::ReadIndexRoot(a, vs, sr);
        // Data in the row: any type but $DATA, and a $DATA value that holds no
        // embedded table (its root size field below 9).
        const bool resident = s.ADS.aType != kTypeData || sr.Size < 9;
        if (resident) {
            s.ADS.aSize = Get(a, vs + 4, 4);
            const std::int64_t at = vs + 12;
            // The data is copied only if it lies whole in the row. Otherwise the stream keeps its
            // stated size but gets no internal data.
            if (s.ADS.aSize >= 0 && at + s.ADS.aSize <= static_cast<std::int64_t>(a.size())) {
                s.InternalData.assign(a.begin() + at, a.begin() + at + s.ADS.aSize);
                s.HasInternalData = true;
            }
            s.ADS.IsSystem = s.ADS.aType != kTypeData;
        } else {
            // For a stream with its own table, the byte size and the allocated size are among the
            // fixed fields of its root, and the extent table starts right after that root.
            s.ADS.aSize = BufferToSignedInt64(a, vs + sr.FixedOffset + 20, 8);
            s.AllocatedSize = BufferToSignedInt64(a, vs + sr.FixedOffset + 12, 8);
            TReFS::GetStreamExtents(d, a, s.ExternalData, vs + sr.Size);
        }
        if (s.ADS.aType == kTypeData) {
            const bool unnamed = s.ADS.Name.empty();
            // In a file the first unnamed $DATA stream is its ordinary content and is marked as
            // system, unlike named streams or a further unnamed one. In a folder no $DATA stream
            // gets the mark.
            s.ADS.IsSystem = !AFolder && unnamed && !unnamedSeen;
            if (unnamed) unnamedSeen = true;
            // A $DATA stream that states no size gets one from elsewhere. A named or folder stream
            // ends where its furthest extent ends: offset 16 and count 16 with 4096-byte clusters
            // give 131072 bytes. A file's unnamed stream takes the size of the entry.
            if (s.ADS.aSize <= 0) {
                if (!unnamed || AFolder) {
                    std::int64_t end = 0;
                    for (const TReFS::TExtent& e : s.ExternalData)
                        end = std::max<std::int64_t>(end, (static_cast<std::int64_t>(e.FileOffset) + e.Count) * cluster);
                    s.ADS.aSize = end;
                } else {
                    s.ADS.aSize = AEntrySize;
                }
            }
            // This follows the size repair above, so the fallback already uses the repaired size.
            // GetSizeOnDisk returns this value, which for $DATA held in the row is the data's own
            // length.
            if (s.AllocatedSize <= 0) s.AllocatedSize = s.ADS.aSize;
        }
        streams.push_back(std::move(s));
    }
}

}  // namespace

// Loads the streams only if this file row belongs to AFile. On a mismatch it returns false with
// streams untouched, so LoadFileExtents can go on to the next row.
bool TReFS::LoadFileStreams(const TDriveInfo* d, const TByteDynArray& row, TADSExtents& streams, const TFile& AFile)
{
    TRowHeader h;
    ReadRowHeader(row, 0, h);
    TIndexRoot root;
    ReadIndexRoot(row, h.ValueOffset, root);
    // The same field at 0x58 that the listing stored as FirstCluster; for a file it serves as an
    // identifier to match, not as a place to read data from.
    if (Get(row, h.ValueOffset + root.FixedOffset + 0x58, 8) != AFile.FileInfo.FirstCluster) return false;
    LoadStreams(d, row, streams, false, AFile.FileInfo.aSize);
    return true;
}

void TReFS::LoadDirectoryStreams(const TDriveInfo* d, const TByteDynArray& row, TADSExtents& streams)
{
    LoadStreams(d, row, streams, true, 0);
}

// Never returns null: an entry without a page, a row that is not found or a failure gives an empty
// list or what was decoded up to then. The caller must hold the returned pointer for as long as it
// uses a stream inside it.
std::shared_ptr<const TReFS::TADSExtents> TReFS::LoadFileExtents(const TDriveInfo* d, const TFile& AFile,
                                                                 TFileReadContext* AContext)
{
    auto result = std::make_shared<TADSExtents>();
    try {
        const TFileInfo& f = AFile.FileInfo;
        if (!d || f.FirstClusters.empty()) return result;
        TReFSReadState* state = AContext ? &AContext->Get<TReFSReadState>() : nullptr;
        // Every part of the key must match, since one context may be used for different entries or
        // drives in turn. The entry number alone would not do, as the same number can occur on
        // another volume.
        if (state && state->Streams && state->DriveNumber == f.aDriveNumber && state->DriveFirstSector == d->FirstSector &&
            state->Entry == f.FirstCluster && state->PageBlock == f.FirstClusters.front() && state->Folder == f.blnFolder)
            return state->Streams;
        TByteDynArray page;
        TPageHeader ph;
        TIndexHeader ih;
        std::int64_t p = -1;
        // The listing stored the page as a physical block, so it is read with true here and must
        // not be translated a second time.
        if (ReadPage(d, true, page, f.FirstClusters.front()) && ReadTreePage(page, ph, ih, p)) {
            TAnalysedValues rows;
            GetPageValues(page, p, -1, rows, ih);
            for (const TAnalysedValue& v : rows) {
                TRowHeader r;
                ReadRowHeader(v.Data, 0, r);
                const std::int64_t kind = Get(v.Data, r.KeyOffset, 4);
                if (f.blnFolder) {
                    // The descriptor row carries no identifier that is compared here; the page's
                    // table number tells whether the row is this folder's.
                    if (kind == kRowDescriptor && ph.TableID == f.FirstCluster) {
                        LoadDirectoryStreams(d, v.Data, *result);
                        break;
                    }
                } else if (kind == kRowFile && LoadFileStreams(d, v.Data, *result, AFile)) {
                    break;
                }
            }
        }
        // A search that found no row is remembered as well, so repeated reads do not search the
        // page again. An exception skips this step, and the next call tries afresh.
        if (state)
            *state = TReFSReadState{f.aDriveNumber, d->FirstSector, f.FirstCluster, f.FirstClusters.front(),
                                    f.blnFolder, result};
    } catch (...) {
    }
    return result;
}

// Prefers the first unnamed $DATA stream and falls back to the first named one; null if there is
// no $DATA at all. The result points into the list passed in.
const TReFS::TADSExtent* TReFS::GetMainStream(const TADSExtents& streams)
{
    const TADSExtent* first = nullptr;
    for (const TADSExtent& s : streams) {
        if (s.ADS.aType != kTypeData) continue;
        if (s.ADS.Name.empty()) return &s;
        if (!first) first = &s;
    }
    return first;
}

// ---- Reading ----

void TReFS::GetFileData(PDriveInfo d, TByteDynArray& AResult, const TFile& AFile, std::int64_t AStart,
                        std::int64_t ASize, std::int32_t ADSNumber, std::int32_t IncDataSector,
                        TFileReadContext* AContext)
{
    AResult.clear();
    try {
        if (!d || AStart < 0 || ASize <= 0) return;
        const auto streams = LoadFileExtents(d, AFile, AContext);
        const TADSExtent* s = nullptr;
        // A negative number asks for the main stream. Otherwise it is an index into the same order
        // in which FillADS lists the streams, and one past the end reads nothing.
        if (ADSNumber < 0)
            s = GetMainStream(*streams);
        else if (static_cast<std::size_t>(ADSNumber) < streams->size())
            s = &(*streams)[static_cast<std::size_t>(ADSNumber)];
        if (!s) return;
        if (s->HasInternalData) {
            const std::int64_t n = static_cast<std::int64_t>(s->InternalData.size());
            if (AStart >= n) return;
            const std::int64_t take = std::min(ASize, n - AStart);
            AResult.assign(s->InternalData.begin() + AStart, s->InternalData.begin() + AStart + take);
            return;
        }
        // The main stream ends at the entry's size, any other at its own.
        const std::int64_t size = s->ADS.Name.empty() ? AFile.FileInfo.aSize : s->ADS.aSize;
        if (AStart >= size) return;
        ASize = std::min(ASize, size - AStart);
        const std::int64_t cluster = ClusterBytes(d);
        if (cluster <= 0 || s->ExternalData.empty()) return;
        const TExtents& ext = s->ExternalData;
        const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
        // Clusters past the volume's end are none of the file's.
        const std::int64_t volumeClusters = spc > 0 ? d->SectorsCount / spc : 0;
        // The reservation is capped at 64 MiB so that a huge size in a damaged entry does not
        // claim that much memory before any data is read.
        AResult.reserve(static_cast<std::size_t>(std::min<std::int64_t>(ASize, 64 << 20)));
        // Splits the start into a cluster and a byte within it: a start of 10000 with 4096-byte
        // clusters gives n = 2 and skip = 1808.
        std::int64_t n = AStart / cluster;
        std::int64_t skip = AStart % cluster;
        TByteDynArray buf;
        while (static_cast<std::int64_t>(AResult.size()) < ASize) {
            // The extent that holds stream cluster n, by its file offset.
            auto it = std::upper_bound(ext.begin(), ext.end(), n,
                                       [](std::int64_t c, const TExtent& e) { return c < e.FileOffset; });
            const TExtent* e = nullptr;
            std::int64_t runEnd = 0;  // the first cluster after this run
            if (it != ext.begin()) {
                const TExtent& before = *(it - 1);
                if (n < static_cast<std::int64_t>(before.FileOffset) + before.Count) {
                    e = &before;
                    runEnd = static_cast<std::int64_t>(before.FileOffset) + before.Count;
                }
            }
            if (!e) {
                if (it == ext.end()) break;  // past the last extent
                runEnd = it->FileOffset;     // a gap between extents reads as zeros
            }
            const std::int64_t missing = ASize - static_cast<std::int64_t>(AResult.size());
            // Rounds up to whole clusters, counting the skipped bytes: with skip 1808 and 5000
            // bytes missing, (1808 + 5000 + 4095) / 4096 gives 2.
            const std::int64_t wanted = (skip + missing + cluster - 1) / cluster;
            // Each of the three limits is at least 1, since n lies before runEnd in both the
            // extent and the gap case, so every full pass moves forward.
            std::int64_t count = std::min({runEnd - n, wanted, kRunClusters});
            std::int64_t got = count * cluster;  // bytes of the piece that hold the file's data
            // Block 0 marks a sparse extent, which is filled with zeros like a gap.
            if (e && e->Block != 0) {
                // Each cluster is translated on its own: a run may cross into
                // a band that lies elsewhere, so one read goes only as far as
                // the clusters after the first stay next to it.
                // A block no cluster number can reach lies outside the volume too.
                if (e->Block < 0 || e->Block > std::numeric_limits<std::int64_t>::max() / 2) break;
                const std::int64_t first = e->Block + (n - e->FileOffset);
                const std::int64_t physical = TranslateBlock(d, first);
                if (physical < 0 || physical >= volumeClusters) break;  // outside the volume: a short read
                // The test above leaves at least one cluster before the volume's end, so the upper
                // bound of the clamp is never below its lower bound of 1.
                count = std::clamp<std::int64_t>(ContiguousClusters(d, first, count), 1, volumeClusters - physical);
                // The block is already translated, hence true; GetFileFragments passes its
                // untranslated block with false.
                const std::int64_t sector = BlockToSector(d, true, physical);
                if (sector < 0) break;
                buf.assign(static_cast<std::size_t>(count * cluster), 0);
                const std::int64_t at = d->FirstSector + IncDataSector + sector;
                got = at < 0 ? 0
                             : static_cast<std::int64_t>(
                                   ReadSectors(d, at, count * spc, buf.data(), d->BytesPerSector));
                got = std::clamp<std::int64_t>(got, 0, count * cluster);
            } else {
                buf.assign(static_cast<std::size_t>(count * cluster), 0);
            }
            // What the read did not deliver is not the file's data: the read
            // ends with what it has (a short read), never with zeros.
            const std::int64_t take = std::min<std::int64_t>(got - skip, missing);
            if (take > 0) AResult.insert(AResult.end(), buf.begin() + skip, buf.begin() + skip + take);
            if (got < count * cluster) break;
            // Only the first piece starts inside a cluster; the following ones begin at a cluster
            // boundary.
            skip = 0;
            n += count;
            ProcessMessages();
        }
    } catch (...) {
        // Unlike a short read, which keeps the bytes it got, an exception discards them all.
        AResult.clear();
    }
}

// Maps the main stream to runs of sectors, each with its place in the file and its length, both in
// sectors. Data held in the row has no sectors of its own and yields an empty map.
void TReFS::GetFileFragments(const TDriveInfo* d, const TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0) return;
        const auto streams = LoadFileExtents(d, AFile);
        const TADSExtent* s = GetMainStream(*streams);
        if (!s || s->HasInternalData) return;
        const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
        // A size is believed only as far as the volume reaches, before any
        // arithmetic on it.
        const std::int64_t bps = d->BytesPerSector;
        // The division tests whether the product would overflow; if it would, or if the volume has
        // no sectors, the size is cut to 0 and no fragments result.
        const std::int64_t volumeBytes =
            d->SectorsCount > 0 && d->SectorsCount <= std::numeric_limits<std::int64_t>::max() / bps
                ? d->SectorsCount * bps
                : 0;
        const std::int64_t size = std::clamp<std::int64_t>(AFile.FileInfo.aSize, 0, volumeBytes);
        // A partly used last sector counts as a whole one: 10000 bytes in 512-byte sectors make
        // 20.
        const std::int64_t total = size / bps + (size % bps != 0 ? 1 : 0);
        for (const TExtent& e : s->ExternalData) {
            const std::int64_t inFile = static_cast<std::int64_t>(e.FileOffset) * spc;
            // The extents are in file order, so the first one past the end of the file ends the
            // work.
            if (inFile >= total) break;
            if (e.Block == 0) continue;  // sparse: no sectors
            if (e.Block < 0 || e.Block > std::numeric_limits<std::int64_t>::max() / 2) continue;
            // One fragment per stretch that stays together across bands.
            const std::int64_t clusters = std::min<std::int64_t>(e.Count, (total - inFile + spc - 1) / spc);
            for (std::int64_t done = 0; done < clusters;) {
                // This sector number does not include d->FirstSector, which GetFileData adds
                // itself before reading.
                const std::int64_t sector = BlockToSector(d, false, e.Block + done);
                if (sector < 0) break;
                // At least 1, so that done advances even where ContiguousClusters gives 0.
                const std::int64_t run = std::max<std::int64_t>(ContiguousClusters(d, e.Block + done, clusters - done), 1);
                const std::int64_t at = inFile + done * spc;
                AResult.push_back(TFileFragment{sector, at, std::min<std::int64_t>(run * spc, total - at)});
                done += run;
            }
        }
    } catch (...) {
    }
}

// Lists streams of all types, not just $DATA, and leaves none out, because a position in this list
// is the ADSNumber that GetFileData expects.
void TReFS::FillADS(const TDriveInfo* d, const TFile& AFile, TADSDynArray& AResult)
{
    AResult.clear();
    try {
        const auto streams = LoadFileExtents(d, AFile);  // held: the loop must not outlive it
        for (const TADSExtent& s : *streams) AResult.push_back(s.ADS);
    } catch (...) {
    }
}

// Reports the main stream alone; named streams beside it are not added in. No $DATA stream or a
// failure gives 0.
std::int64_t TReFS::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile)
{
    try {
        const auto streams = LoadFileExtents(d, AFile);
        const TADSExtent* s = GetMainStream(*streams);
        return s ? s->AllocatedSize : 0;
    } catch (...) {
        return 0;
    }
}
