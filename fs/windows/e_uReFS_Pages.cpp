// ReFS metadata pages: addressing, the page, index and row layouts, the
// rows of a node (live ones from the key index, deleted ones from the free
// space of the data area) and the leaf pages of a tree.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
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

bool TReFS::PageStart(const TDriveInfo* d, bool Physical, std::int64_t block, std::int64_t& AStart)
{
    const std::int64_t cluster = ClusterBytes(d);
    const std::int64_t sector = BlockToSector(d, Physical, block);
    // Only the cluster sizes ReFS has; anything else was refused with the header.
    if (cluster < 4096 || cluster > 65536 || sector < 0 ||
        d->FirstSector > std::numeric_limits<std::int64_t>::max() / 2 - sector)
        return false;
    AStart = d->FirstSector + sector;
    return true;
}

bool TReFS::ReadPage(const TDriveInfo* d, bool Physical, TByteDynArray& buf, std::int64_t block,
                     TReFSPageReadAhead* AAhead, TReFSPageRows* ARows)
{
    if (ARows) ARows->Parsed = false;
    try {
        std::int64_t start = 0;
        if (!PageStart(d, Physical, block, start)) {
            buf.clear();
            return false;
        }
        const std::int64_t page = GetPageSize(d);
        std::uint64_t got = 0;
        if (AAhead && AAhead->Take(start, buf, got, ARows)) {
            if (buf.empty()) return got > 0;  // no tree page: its bytes were not kept
            buf.resize(static_cast<std::size_t>(page));
        } else {
            // The read fills the page; only what it did not fill is cleared.
            buf.resize(static_cast<std::size_t>(page));
            got = ReadSectors(d, start, page / d->BytesPerSector, buf.data(), d->BytesPerSector);
        }
        // A page cut by the end of the volume or image keeps zeros past what was read.
        std::fill(buf.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(got, buf.size())), buf.end(), 0);
        return got > 0;
    } catch (...) {
        buf.clear();
        return false;
    }
}

// ---- Read-ahead ----

struct TReFSPageReadAhead::TState {
    TDriveInfo Drive;
    std::int64_t Count = 0;  // sectors per page
    std::int32_t SectorBytes = 0;
    bool ReadRows = false;

    struct TItem {
        std::int64_t Start = 0;
        bool Done = false;
        std::uint64_t Got = 0;
        bool NoBytes = false;  // read, found no tree page, its bytes not kept
        std::vector<std::uint8_t> Data;
        TReFSPageRows Rows;  // with ReadRows
    };
    mutable std::mutex Lock;
    // Each side sleeps only when it must and is woken only when it sleeps:
    // the thread stops at kAhead pages ready and starts again at kResume.
    std::condition_variable ReaderWake, TakerWake;
    int ReadersWaiting = 0;
    bool TakerWaiting = false;
    std::deque<TItem> Items;   // queued, in order; the first has number FrontSeq
    std::uint64_t FrontSeq = 0;
    std::uint64_t ReadSeq = 0;  // the next number the thread reads
    std::size_t Ready = 0;      // items read and not yet taken
    std::size_t Held = 0;       // of those, the ones that keep their bytes
    std::vector<std::vector<std::uint8_t>> Spare;
    std::vector<TReFSPageRows> SpareRows;
    bool Stop = false;
    // Three readers: a page's read is mostly the kernel's copy, and a reader
    // also finds the page's rows; pages may be done out of order, each on
    // its own. (A fourth gained nothing in trials.)
    std::thread Workers[3];

    // A caller that has caught up waits for kWakeTaker pages (or all that
    // are queued), so that it is woken once per several pages, not for each
    // (on a busy machine a woken thread may wait long for a processor).
    static constexpr std::size_t kAhead = 32, kResume = 16, kWakeTaker = 8;

    // Pages kept without their bytes cost next to nothing: only the ones
    // with bytes count towards kAhead.
    bool HasWork() const { return ReadSeq < FrontSeq + Items.size() && Held < kAhead; }
    // What a waiting caller waits for (with Lock held).
    bool TakerMayGo() const
    {
        return Stop || (!Items.empty() && Items.front().Done &&
                        (Ready >= kWakeTaker || ReadSeq >= FrontSeq + Items.size()));
    }

    void Run()
    {
        try {
            for (;;) {
                std::uint64_t seq = 0;
                std::int64_t start = 0;
                std::vector<std::uint8_t> data;
                TReFSPageRows rows;
                {
                    std::unique_lock guard(Lock);
                    if (ReadSeq < FrontSeq) ReadSeq = FrontSeq;
                    if (!Stop && !HasWork()) {
                        ++ReadersWaiting;
                        ReaderWake.wait(guard, [&] {
                            if (ReadSeq < FrontSeq) ReadSeq = FrontSeq;
                            return Stop || HasWork();
                        });
                        --ReadersWaiting;
                    }
                    if (Stop) return;
                    seq = ReadSeq++;
                    start = Items[static_cast<std::size_t>(seq - FrontSeq)].Start;
                    if (!Spare.empty()) {
                        data = std::move(Spare.back());
                        Spare.pop_back();
                    }
                    if (ReadRows && !SpareRows.empty()) {
                        rows = std::move(SpareRows.back());
                        SpareRows.pop_back();
                    }
                }
                data.resize(static_cast<std::size_t>(Count * SectorBytes));
                const std::uint64_t got = ReadDetachedSectors(Drive, start, Count, data.data(), SectorBytes);
                rows.Parsed = false;
                if (ReadRows && got > 0) {
                    // The rows are read from the page as the caller gets it:
                    // zeros past what the read delivered.
                    std::fill(data.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(got, data.size())),
                              data.end(), 0);
                    TReFS::ReadPageRows(data, rows);
                }
                // Most pages a sweep reads are no tree pages: only that is kept of them.
                const bool noBytes = rows.Parsed && !rows.Tree;
                bool wake = false;
                {
                    std::lock_guard guard(Lock);
                    if (seq >= FrontSeq) {
                        TItem& item = Items[static_cast<std::size_t>(seq - FrontSeq)];
                        if (noBytes) {
                            Spare.push_back(std::move(data));
                            SpareRows.push_back(std::move(rows));
                        } else {
                            item.Data = std::move(data);
                            item.Rows = std::move(rows);
                            ++Held;
                        }
                        item.NoBytes = noBytes;
                        item.Got = got;
                        item.Done = true;
                        ++Ready;
                        wake = TakerWaiting && TakerMayGo();
                    } else {
                        Spare.push_back(std::move(data));  // dropped while it was read
                        if (ReadRows) SpareRows.push_back(std::move(rows));
                    }
                }
                if (wake) TakerWake.notify_one();
            }
        } catch (...) {
        }
        // A failed thread leaves the rest to the caller's own reads.
        {
            std::lock_guard guard(Lock);
            Stop = true;
        }
        TakerWake.notify_one();
        ReaderWake.notify_all();
    }

    // Drops the first item (with Lock held).
    void PopFront()
    {
        TItem& front = Items.front();
        if (front.Done) {
            --Ready;
            if (!front.NoBytes) {
                --Held;
                Spare.push_back(std::move(front.Data));
                if (ReadRows) SpareRows.push_back(std::move(front.Rows));
            }
        }
        Items.pop_front();
        ++FrontSeq;
    }
};

TReFSPageReadAhead::TReFSPageReadAhead(const TDriveInfo& ADrive, std::int64_t APageSectors, bool AReadRows)
    : FState(std::make_unique<TState>())
{
    FState->Stop = true;
    FState->ReadRows = AReadRows;
    try {
        FState->Drive = ADrive;
        FState->Count = APageSectors;
        FState->SectorBytes = ADrive.BytesPerSector;
        if (APageSectors > 0 && ADrive.BytesPerSector > 0 && APageSectors <= (1 << 20) / ADrive.BytesPerSector &&
            !InDetachedSectorScope() && PrepareDetachedReads(FState->Drive)) {
            FState->Stop = false;
            for (std::thread& w : FState->Workers) w = std::thread([State = FState.get()] { State->Run(); });
        }
    } catch (...) {
        // A reader that did start ends with the others (see the destructor).
        std::lock_guard guard(FState->Lock);
        FState->Stop = true;
    }
}

TReFSPageReadAhead::~TReFSPageReadAhead()
{
    {
        std::lock_guard guard(FState->Lock);
        FState->Stop = true;
    }
    FState->ReaderWake.notify_all();
    for (std::thread& w : FState->Workers)
        if (w.joinable()) w.join();
}

bool TReFSPageReadAhead::Active() const
{
    std::lock_guard guard(FState->Lock);
    return !FState->Stop;
}

void TReFSPageReadAhead::Want(const std::vector<std::int64_t>& AStarts)
{
    if (AStarts.empty()) return;
    TState& st = *FState;
    bool wake = false;
    {
        std::lock_guard guard(st.Lock);
        if (st.Stop) return;
        for (const std::int64_t s : AStarts) st.Items.emplace_back().Start = s;
        wake = st.ReadersWaiting > 0 && st.HasWork();
    }
    if (wake) st.ReaderWake.notify_all();
}

std::size_t TReFSPageReadAhead::Queued() const
{
    std::lock_guard guard(FState->Lock);
    return FState->Items.size();
}

bool TReFSPageReadAhead::Take(std::int64_t AStart, std::vector<std::uint8_t>& ABuf, std::uint64_t& AGot,
                              TReFSPageRows* ARows)
{
    TState& st = *FState;
    std::unique_lock guard(st.Lock);
    if (st.Stop) return false;
    std::size_t i = 0;
    while (i < st.Items.size() && st.Items[i].Start != AStart) ++i;
    if (i == st.Items.size()) return false;
    // The pages queued before it were passed over.
    while (i-- > 0) st.PopFront();
    if (!st.Items.front().Done) {
        if (st.ReadersWaiting > 0 && st.HasWork()) st.ReaderWake.notify_all();
        st.TakerWaiting = true;
        st.TakerWake.wait(guard, [&] { return st.TakerMayGo(); });
        st.TakerWaiting = false;
        if (!st.Items.front().Done) return false;
    }
    TState::TItem& item = st.Items.front();
    if (item.NoBytes) {
        if (!ARows) return false;  // the caller needs bytes the readers did not keep
        ABuf.clear();
        AGot = item.Got;
        ARows->Parsed = true;
        ARows->Tree = ARows->Leaf = false;
        ARows->Rows.clear();
        ARows->Names.clear();
        st.PopFront();
        return true;
    }
    ABuf.swap(item.Data);
    AGot = item.Got;
    if (ARows) {
        // A page read without its rows (or by a reader that read none) has Parsed false.
        if (st.ReadRows)
            std::swap(*ARows, item.Rows);
        else
            ARows->Parsed = false;
    }
    st.PopFront();  // gives ABuf's old storage to the thread
    const bool wake = st.ReadersWaiting > 0 && st.Held <= TState::kResume && st.HasWork();
    guard.unlock();
    if (wake) st.ReaderWake.notify_all();
    return true;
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
    ForEachPageValue(buf, p, fixedRowSize, header, [&](bool ADeleted, std::int64_t AAt, std::int64_t ASize) {
        AValues.push_back(TAnalysedValue{ADeleted, TByteDynArray(buf.begin() + AAt, buf.begin() + AAt + ASize)});
    });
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

// What one collection has met: inner pages by their sector, leaves by
// their block (with their place in the result).
struct TCollected {
    std::unordered_set<std::int64_t> Inner;
    std::unordered_map<std::int64_t, std::size_t> Leaves;
    std::size_t Cap = 0;
};

// A leaf goes into the result once per tree, however many rows name it;
// reached live once, it counts as live.
void AddLeaf(TReFS::TPointers& AResult, TCollected& AMet, bool deleted, std::int64_t block)
{
    const auto [it, added] = AMet.Leaves.emplace(block, AResult.size());
    if (added) {
        AResult.push_back(TReFS::TPointer{deleted, block});
        return;
    }
    if (!deleted) AResult[it->second].Deleted = false;
}

void Collect(const TDriveInfo* d, bool Physical, std::uint8_t m, TReFS::TPointers& AResult, bool deleted,
             std::int64_t block, TCollected& AMet, const TReFS::TByteDynArray* ARead = nullptr)
{
    if (AResult.size() >= AMet.Cap) return;
    TReFS::TByteDynArray own;
    if (!ARead && !TReFS::ReadPage(d, Physical, own, block)) return;
    const TReFS::TByteDynArray& buf = ARead ? *ARead : own;
    TReFS::TPageHeader page;
    TReFS::TIndexHeader index;
    std::int64_t p = -1;
    if (!TReFS::ReadTreePage(buf, page, index, p)) return;
    if (m == 0) {
        AddLeaf(AResult, AMet, deleted, block);
        return;
    }
    const std::uint8_t L = index.Level;
    if (L >= m) return;  // a level not below its parent's: a loop in a damaged tree
    if (L == 0) {
        AddLeaf(AResult, AMet, deleted, block);
        return;
    }
    // An inner page reached twice in one collection is a damaged tree too.
    if (!AMet.Inner.insert(TReFS::BlockToSector(d, Physical, block)).second) return;
    TReFS::TAnalysedValues rows;
    TReFS::GetPageValues(buf, p, -1, rows, index);
    for (const TReFS::TAnalysedValue& v : rows) {
        if (AResult.size() >= AMet.Cap) return;
        const std::int64_t child = BufferToInt64(v.Data, true, BufferToInt64(v.Data, true, 10, 2), 8);
        if (child == 0) continue;
        const bool d2 = deleted || v.Deleted;
        if (L < 2)
            AddLeaf(AResult, AMet, d2, child);
        else
            Collect(d, Physical, L, AResult, d2, child, AMet);
    }
}

}  // namespace

void TReFS::CollectLeafPages(const TDriveInfo* d, bool Physical, std::uint8_t maxLevel, TPointers& AResult,
                             bool Deleted, std::int64_t block, const TByteDynArray* ARootPage)
{
    try {
        TCollected met;
        // No tree holds more leaves than the volume has pages (its size
        // bounded by what the drive holds when the header was read).
        const std::int64_t page = std::max<std::int64_t>(GetPageSize(d), 1);
        const std::int64_t pages =
            d && d->BytesPerSector > 0 ? d->SectorsCount / std::max<std::int64_t>(page / d->BytesPerSector, 1) : 0;
        met.Cap = AResult.size() + static_cast<std::size_t>(std::clamp<std::int64_t>(pages + 16, 16, 1LL << 26));
        Collect(d, Physical, maxLevel, AResult, Deleted, block, met, ARootPage);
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
