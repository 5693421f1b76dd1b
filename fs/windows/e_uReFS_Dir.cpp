// ReFS directory tables: the object pass over every table the object table
// names, the sweep for directory pages no object reaches any more, the rows
// that become entries, their merging by parent and name, and the hand-over
// to the file model.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>

#include "core/e_uBuffer.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "e_uReFS.h"

namespace {

constexpr std::int64_t kRootObject = 0x600;
constexpr std::int64_t kRowDescriptor = 0x10;
constexpr std::int64_t kRowFile = 0x10030;
constexpr std::int64_t kRowLink = 0x20030;

inline std::int64_t Get(const TReFS::TByteDynArray& buf, std::int64_t offset, std::int64_t size)
{
    return ReFSField(buf, offset, size);
}

// A row's bytes where they lie in their page: a field reads as from a copy
// of the row (0 unless it lies whole in the row).
struct TRowBytes {
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    TRowBytes(const std::uint8_t* AData, std::size_t ASize) : Data(AData), Size(ASize) {}
    TRowBytes(const TReFS::TByteDynArray& ARow) : Data(ARow.data()), Size(ARow.size()) {}
};

inline std::int64_t Get(const TRowBytes& row, std::int64_t offset, std::int64_t size)
{
    return ReFSField(row.Data, row.Size, offset, size);
}

std::int64_t ParentOf(std::int64_t AObject)
{
    return AObject == kRootObject ? FileMarkers::Root : AObject;
}

// A merge keeps what is known: a time of 0 or flags all clear do not
// replace what the listed entry has.
void MergeTimesAndFlags(TTimeStamp& t, TAtributes& a, const TTimeStamp& s, const TAtributes& as)
{
    if (s.dtCreated != 0) t.dtCreated = s.dtCreated;
    if (s.dtModified != 0) t.dtModified = s.dtModified;
    if (s.dtAccessed != 0) t.dtAccessed = s.dtAccessed;
    if (s.dtMetadataModified != 0) t.dtMetadataModified = s.dtMetadataModified;
    if (!(as == TAtributes{})) a = as;
}

// Times and flags of an entry from the fixed fields at AOffset of a row
// (creation 0, modification 8, change 16, access 24, flags 32).
void ReadFixedFields(const TRowBytes& row, std::int64_t AOffset, TTimeStamp& ATimes, TAtributes& AFlags)
{
    ATimes.dtCreated = TReFS::ReadFileTime(static_cast<std::uint64_t>(Get(row, AOffset, 8)));
    ATimes.dtModified = TReFS::ReadFileTime(static_cast<std::uint64_t>(Get(row, AOffset + 8, 8)));
    ATimes.dtMetadataModified = TReFS::ReadFileTime(static_cast<std::uint64_t>(Get(row, AOffset + 16, 8)));
    ATimes.dtAccessed = TReFS::ReadFileTime(static_cast<std::uint64_t>(Get(row, AOffset + 24, 8)));
    AFlags = TReFS::ReadAttributes(static_cast<std::uint32_t>(Get(row, AOffset + 32, 4)));
}

// A UTF-16LE name of up to ABytes bytes at AOffset, as DecodeBytesToString
// gives it, appended to AName; a name of printable ASCII that needs no
// trimming (nearly every name) is copied straight.
void AppendName(const TRowBytes& row, std::int64_t AOffset, std::int64_t ABytes, std::string& AName)
{
    if (AOffset >= 0 && ABytes > 0 && static_cast<std::uint64_t>(AOffset) < row.Size) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(row.Size - static_cast<std::uint64_t>(AOffset), static_cast<std::uint64_t>(ABytes)) / 2);
        const std::uint8_t* p = row.Data + AOffset;
        bool plain = n > 0 && p[0] > 0x20 && p[2 * n - 2] > 0x20;
        for (std::size_t i = 0; plain && i < n; ++i) plain = p[2 * i + 1] == 0 && p[2 * i] >= 0x20 && p[2 * i] < 0x7F;
        if (plain) {
            const std::size_t at = AName.size();
            AName.resize(at + n);
            for (std::size_t i = 0; i < n; ++i) AName[at + i] = static_cast<char>(p[2 * i]);
            return;
        }
    }
    AName += DecodeBytesToString(TTextEncoding::teUTF16LE, row.Data, row.Size, AOffset, ABytes);
}

std::string DecodeName(const TRowBytes& row, std::int64_t AOffset, std::int64_t ABytes)
{
    std::string name;
    AppendName(row, AOffset, ABytes, name);
    return name;
}

std::string KeyName(const TRowBytes& row, const TReFS::TRowHeader& h)
{
    return DecodeName(row, h.KeyOffset + 4, h.KeySize - 4);
}

// A file row's name appended to AName and its fields into AFields; false
// (AName as it was) when the row names nothing, which makes no entry.
bool ReadFileRow(const TRowBytes& row, std::string& AName, TReFSPageRows::TRow& AFields)
{
    // The row header and the index root's fixed-field offset, as
    // ReadRowHeader and ReadIndexRoot give them.
    TReFS::TRowHeader h;
    h.KeyOffset = Get(row, 4, 2);
    h.KeySize = Get(row, 6, 2);
    h.ValueOffset = Get(row, 10, 2);
    const std::size_t before = AName.size();
    AppendName(row, h.KeyOffset + 4, h.KeySize - 4, AName);
    if (AName.size() == before) return false;
    const std::int64_t rootSize = Get(row, h.ValueOffset, 4);
    const std::int64_t fixedOffset = rootSize < 9 ? 0 : Get(row, h.ValueOffset + 4, 2);
    const std::int64_t fixed = h.ValueOffset + fixedOffset;
    AFields.aSize = std::max<std::int64_t>(BufferToSignedInt64(row.Data, row.Size, fixed + 48, 8), 0);
    AFields.FirstCluster = Get(row, fixed + 0x58, 8);
    ReadFixedFields(row, fixed, AFields.TimeStamp, AFields.Atributes);
    return true;
}

}  // namespace

// A tree's root page as read and the leaves it leads to, before any is listed.
struct TReFS::TTreePlan {
    bool Ok = false;
    TByteDynArray Root;
    TReFSPageRows RootRows;  // the rows a reader found in Root
    TIndexHeader Index;
    std::int64_t FirstPhysical = 0;
    // The root as a leaf read at a physical position (the sweep's): its
    // block is not translated again.
    bool PhysicalLeaf = false;
    TPointers Leaves;
    std::int64_t LeafPhysical(const TDriveInfo* d, const TPointer& ALeaf) const
    {
        return PhysicalLeaf ? ALeaf.Block : TReFS::TranslateBlock(d, ALeaf.Block);
    }
};

// The entries of one listing, kept compact until they go to the file
// model (a hundred thousand rows make a hundred thousand entries), with an
// index of the last one listed under each (parent, name), so merging costs
// no search through the list. Each parent has its own small
// open-addressing table (a folder's rows arrive together, so its table
// stays in cache); a slot holds the high half of the name's hash beside the
// entry number, so a probe reads no entry unless the hashes agree.
struct TReFS::TListing {
    struct TListed {
        std::int64_t Parent = 0;
        std::int64_t FirstCluster = 0;
        std::int64_t aSize = 0;
        std::int64_t PageBlock = -1;  // the entry's page, -1 for none
        TTimeStamp TimeStamp;
        const char* Name = nullptr;  // NameSize bytes in the listing's Names
        std::uint32_t NameSize = 0;
        TAtributes Atributes;
        bool Folder = true;
        bool Deleted = false;
        std::string_view NameView() const { return std::string_view(Name ? Name : "", NameSize); }
    };
    // Every entry's name, in chunks that never move: a name per entry in a
    // string of its own is a larger entry and a destructor per entry.
    class TNames {
    public:
        const char* Store(std::string_view AName)
        {
            if (AName.size() > FFree) {
                const std::size_t size = std::max(kChunk, AName.size());
                FChunks.push_back(std::make_unique_for_overwrite<char[]>(size));
                FAt = FChunks.back().get();
                FFree = size;
            }
            char* at = FAt;
            if (!AName.empty()) std::memcpy(at, AName.data(), AName.size());
            FAt += AName.size();
            FFree -= AName.size();
            return at;
        }
        void clear()
        {
            FChunks.clear();
            FAt = nullptr;
            FFree = 0;
        }

    private:
        static constexpr std::size_t kChunk = 64 * 1024;
        std::vector<std::unique_ptr<char[]>> FChunks;
        char* FAt = nullptr;
        std::size_t FFree = 0;
    };
    // Entries in blocks of 256 that never move: a growing vector would move
    // every entry (and its name) each time it doubles.
    class TEntries {
    public:
        std::size_t size() const { return FCount; }
        TListed& operator[](std::size_t i) { return FBlocks[i >> kShift][i & (kBlock - 1)]; }
        const TListed& operator[](std::size_t i) const { return FBlocks[i >> kShift][i & (kBlock - 1)]; }
        TListed& emplace_back()
        {
            if (FCount == FBlocks.size() * kBlock) FBlocks.push_back(std::make_unique<TListed[]>(kBlock));
            return (*this)[FCount++];
        }
        void clear()
        {
            FBlocks.clear();
            FCount = 0;
        }

    private:
        static constexpr std::size_t kShift = 8, kBlock = std::size_t{1} << kShift;
        std::vector<std::unique_ptr<TListed[]>> FBlocks;
        std::size_t FCount = 0;
    };
    TEntries Files;
    TNames Names;
    std::vector<std::uint32_t> Hashes;  // per entry: the low half of its name's hash
    // Page buffers kept from tree to tree (the sweep lists one per page).
    TByteDynArray LeafPage;
    TReFSPageRows LeafRows;  // the rows a reader found in LeafPage
    // Pages read ahead, when the pass has a reader: a tree's leaves are
    // queued once they are known (with AheadLeaves).
    TReFSPageReadAhead* Ahead = nullptr;
    bool AheadLeaves = false;
    TTreePlan Plan;  // the tree being listed (its buffers kept too)

    struct TTable {
        std::vector<std::uint64_t> Slots;  // hash high half << 32 | entry number + 1; 0: empty
        std::size_t Used = 0;
    };
    std::unordered_map<std::int64_t, TTable> Tables;
    std::int64_t LastParent = 0;
    TTable* LastTable = nullptr;

    static std::uint64_t HashOf(std::string_view AName)
    {
        // Eight bytes a step (names are short; a byte a step is a chain of
        // multiplications as long as the name).
        std::uint64_t h = 0xCBF29CE484222325ULL ^ AName.size();
        const char* p = AName.data();
        std::size_t n = AName.size();
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
            h ^= h >> 29;
        }
        if (n >= 4) {
            // The first and the last four bytes (they may overlap).
            std::uint32_t lo, hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + n - 4, 4);
            h = (h ^ (static_cast<std::uint64_t>(hi) << 32 | lo)) * 0x9E3779B97F4A7C15ULL;
        } else if (n > 0) {
            const std::uint64_t w = static_cast<std::uint8_t>(p[0]) | static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n / 2])) << 8 |
                                    static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[n - 1])) << 16;
            h = (h ^ w) * 0x9E3779B97F4A7C15ULL;
        }
        // A full mix: the table takes its slot from the low bits.
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDULL;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ULL;
        return h ^ (h >> 33);
    }
    TTable* TableOf(std::int64_t AParent, bool AAdd)
    {
        if (LastTable && LastParent == AParent) return LastTable;
        auto it = Tables.find(AParent);
        if (it == Tables.end()) {
            if (!AAdd) return nullptr;
            it = Tables.emplace(AParent, TTable{}).first;
        }
        LastParent = AParent;
        LastTable = &it->second;
        return LastTable;
    }
    // The slot of the name in the table: the one holding it, or the empty
    // one where it goes.
    std::size_t SlotOf(const TTable& ATable, std::uint64_t AHash, std::string_view AName) const
    {
        const std::size_t mask = ATable.Slots.size() - 1;
        const std::uint64_t tag = AHash & 0xFFFFFFFF00000000ULL;
        for (std::size_t i = static_cast<std::size_t>(AHash) & mask;; i = (i + 1) & mask) {
            const std::uint64_t s = ATable.Slots[i];
            if (s == 0) return i;
            if ((s & 0xFFFFFFFF00000000ULL) == tag && Files[(s & 0xFFFFFFFFu) - 1].NameView() == AName) return i;
        }
    }
    void Grow(TTable& ATable)
    {
        std::vector<std::uint64_t> old = std::move(ATable.Slots);
        ATable.Slots.assign(std::max<std::size_t>(old.size() * 2, 8), 0);
        const std::size_t mask = ATable.Slots.size() - 1;
        for (const std::uint64_t s : old)
            if (s != 0) {
                std::size_t i = Hashes[(s & 0xFFFFFFFFu) - 1] & mask;
                while (ATable.Slots[i] != 0) i = (i + 1) & mask;
                ATable.Slots[i] = s;
            }
    }

    // The last entry listed under (AParent, AName) (the same parent, the
    // same name exactly), or a new one (a folder of no times) appended for
    // it, ANew then true, to be filled in place: the look-up and the append
    // of a row's entry in one probe. With AAlways a new one is appended even
    // when one is listed, and becomes the one listed.
    TListed& FindOrAppend(std::int64_t AParent, std::string_view AName, bool& ANew, bool AAlways = false)
    {
        return FindOrAppend(AParent, AName, HashOf(AName), ANew, AAlways);
    }
    // The same for a name whose hash (HashOf) is known.
    TListed& FindOrAppend(std::int64_t AParent, std::string_view AName, std::uint64_t h, bool& ANew,
                          bool AAlways = false)
    {
        TTable& t = *TableOf(AParent, true);
        if ((t.Used + 1) * 2 > t.Slots.size()) Grow(t);
        const std::size_t i = SlotOf(t, h, AName);
        ANew = t.Slots[i] == 0 || AAlways;
        if (!ANew) return Files[(t.Slots[i] & 0xFFFFFFFFu) - 1];
        if (t.Slots[i] == 0) ++t.Used;
        t.Slots[i] = (h & 0xFFFFFFFF00000000ULL) | static_cast<std::uint32_t>(Files.size() + 1);
        Hashes.push_back(static_cast<std::uint32_t>(h));
        TListed& e = Files.emplace_back();
        e.Parent = AParent;
        e.Name = Names.Store(AName);
        e.NameSize = static_cast<std::uint32_t>(AName.size());
        return e;
    }
    void Append(TFile&& AFile)
    {
        bool isNew = false;
        TListed& e = FindOrAppend(AFile.ParentCluster, AFile.FileInfo.strName, isNew, true);
        const TFileInfo& f = AFile.FileInfo;
        e.FirstCluster = f.FirstCluster;
        e.aSize = f.aSize;
        e.PageBlock = f.FirstClusters.empty() ? -1 : f.FirstClusters.front();
        e.TimeStamp = f.TimeStamp;
        e.Atributes = f.Atributes;
        e.Folder = f.blnFolder;
        e.Deleted = f.blnDeleted;
    }
    // Entry E as the file model takes it, into AInfo (whose buffers are reused).
    static void Fill(TListed& E, TFileInfo& AInfo)
    {
        AInfo.FirstCluster = E.FirstCluster;
        AInfo.aSize = E.aSize;
        AInfo.strName.assign(E.NameView());
        if (E.PageBlock >= 0)
            AInfo.FirstClusters.assign(1, E.PageBlock);
        else
            AInfo.FirstClusters.clear();
        AInfo.TimeStamp = E.TimeStamp;
        AInfo.Atributes = E.Atributes;
        AInfo.blnFolder = E.Folder;
        AInfo.blnDeleted = E.Deleted;
    }
    // The entries as file records of no drive, in their order.
    void MoveTo(TFileArray& AFiles)
    {
        AFiles.clear();
        AFiles.reserve(Files.size());
        for (std::size_t i = 0; i < Files.size(); ++i) {
            TListed& e = Files[i];
            TFile& f = AFiles.emplace_back();
            f.FileInfo.aDriveNumber = -1;
            f.ParentCluster = e.Parent;
            Fill(e, f.FileInfo);
        }
        Files.clear();
        Names.clear();
    }
};

// ---- Fields ----

TAtributes TReFS::ReadAttributes(std::uint32_t f)
{
    TAtributes a;
    a.blnReadOnly = (f & 0x1) != 0;
    a.blnHidden = (f & 0x2) != 0;
    a.blnSystem = (f & 0x4) != 0;
    a.blnArchive = (f & 0x20) != 0;
    a.blnCompressed = (f & 0x800) != 0;
    a.blnEncrypted = (f & 0x4000) != 0;
    return a;
}

TDateTime TReFS::ReadFileTime(std::uint64_t v)
{
    if ((v & 0xFFFFFFFFu) == 0 || (v >> 32) == 0) return 0;
    // A row's times are often one and the same value.
    thread_local std::uint64_t lastValue = 0;
    thread_local TDateTime lastTime = 0;
    if (v == lastValue) return lastTime;
    // 100-ns units since 1601-01-01; 109,205 days lie between that and 1899-12-30.
    const double days = static_cast<double>(v) / 864000000000.0 - 109205.0;
    // The zone's offset is looked up once per quarter hour of UTC (offsets
    // change only at such instants): a listing holds many close times.
    constexpr std::uint64_t kQuarterHour = 9000000000ULL;
    thread_local std::uint64_t cachedBucket = ~std::uint64_t{0};
    thread_local double cachedOffset = 0;
    const std::uint64_t bucket = v / kQuarterHour;
    if (bucket != cachedBucket) {
        const double start = static_cast<double>(bucket) / 96.0 - 109205.0;
        const TDateTime local = UtcToLocalTime(start);
        if (local == 0) return UtcToLocalTime(days);
        cachedBucket = bucket;
        cachedOffset = local - start;
    }
    lastValue = v;
    lastTime = days + cachedOffset;
    return lastTime;
}

// ---- Rows ----

void TReFS::AddDirectoryRow(bool Deleted, const TByteDynArray& row, TListing& AFiles, std::int64_t tableID,
                            std::int64_t pageBlock)
{
    if (tableID == kRootObject) return;
    TRowHeader h;
    ReadRowHeader(row, 0, h);
    const std::int64_t vs = h.ValueOffset;
    TIndexRoot root;
    ReadIndexRoot(row, vs, root);
    TTimeStamp times;
    TAtributes flags;
    ReadFixedFields(row, vs + root.FixedOffset, times, flags);
    // The name link among the live rows of the embedded table.
    TIndexHeader index;
    ReadIndexHeader(row, vs + root.Size, index);
    TAnalysedValues rows;
    GetPageValues(row, vs + root.Size, -1, rows, index);
    std::string name;
    std::int64_t parent = 0;
    for (const TAnalysedValue& v : rows) {
        if (v.Deleted) continue;
        TRowHeader r;
        ReadRowHeader(v.Data, 0, r);
        const std::int64_t typeAt = ReFSAttributeTypeOffset(v.Data.data(), v.Data.size(), r.KeyOffset);
        if (Get(v.Data, r.KeyOffset + typeAt, 2) != 0x38) continue;
        std::int64_t p = r.ValueOffset;
        p += Get(v.Data, p + 8, 2);
        const std::int64_t length = Get(v.Data, p + 0x48, 2);
        std::string linked = DecodeName(v.Data, p + 0x52, length * 2);
        std::int64_t linkedParent = Get(v.Data, p + 8, 8);
        if (linked.empty() && typeAt == 12) {
            // Windows' own link of a folder to itself keeps the parent at
            // key + 16 and the name from key + 32 to the key's end.
            linked = DecodeName(v.Data, r.KeyOffset + 32, r.KeySize - 32);
            linkedParent = Get(v.Data, r.KeyOffset + 16, 8);
        }
        if (linked.empty()) continue;
        name = std::move(linked);
        parent = ParentOf(linkedParent);
    }
    if (name.empty()) return;
    bool isNew = false;
    TListing::TListed& e = AFiles.FindOrAppend(parent, std::move(name), isNew);
    if (isNew) {
        e.Folder = true;
        e.Deleted = Deleted;
        e.FirstCluster = tableID;
        e.PageBlock = pageBlock;
        e.TimeStamp = times;
        e.Atributes = flags;
        return;
    }
    e.Folder = true;
    MergeTimesAndFlags(e.TimeStamp, e.Atributes, times, flags);
    if (e.Deleted || e.PageBlock < 0) e.PageBlock = pageBlock;
}

void TReFS::MergeFileRow(TListing& AFiles, std::int64_t AParent, std::string_view AName, std::uint64_t AHash,
                         const TReFSPageRows::TRow& f, bool Deleted, std::int64_t pageBlock)
{
    // Nearly every row is a new entry: it is built where the listing keeps it.
    bool isNew = false;
    TListing::TListed& l = AFiles.FindOrAppend(AParent, AName, AHash, isNew);
    if (isNew) {
        l.Folder = false;
        l.Deleted = Deleted;
        l.FirstCluster = f.FirstCluster;
        l.PageBlock = pageBlock;
        l.aSize = f.aSize;
        l.TimeStamp = f.TimeStamp;
        l.Atributes = f.Atributes;
        return;
    }
    l.Folder = false;
    l.aSize = f.aSize;
    MergeTimesAndFlags(l.TimeStamp, l.Atributes, f.TimeStamp, f.Atributes);
    if (!Deleted) {
        l.Deleted = false;
        l.PageBlock = pageBlock;
    } else if (l.PageBlock < 0) {
        l.PageBlock = pageBlock;
    }
}

void TReFS::AddFileRow(bool Deleted, const std::uint8_t* ARow, std::size_t ARowSize, TListing& AFiles,
                       std::int64_t tableID, std::int64_t pageBlock)
{
    std::string name;
    TReFSPageRows::TRow fields;
    if (!ReadFileRow(TRowBytes(ARow, ARowSize), name, fields)) return;
    MergeFileRow(AFiles, ParentOf(tableID), name, TListing::HashOf(name), fields, Deleted, pageBlock);
}

void TReFS::AddDirectoryLinkRow(bool Deleted, const TByteDynArray& row, TListing& AFiles, std::int64_t tableID,
                                std::int64_t pageBlock)
{
    (void)pageBlock;
    TRowHeader h;
    ReadRowHeader(row, 0, h);
    std::string name = KeyName(row, h);
    if (name.empty()) return;
    // Times and flags of the link at twice its value offset; a row too short
    // for them (as Windows writes it) holds them from its value start.
    const std::int64_t size = static_cast<std::int64_t>(row.size());
    const std::int64_t base = 2 * h.ValueOffset + 0x30 <= size ? 2 * h.ValueOffset : h.ValueOffset;
    auto field = [&](std::int64_t at, std::int64_t n) { return base + at + n <= size ? Get(row, base + at, n) : 0; };
    TTimeStamp times;
    const TAtributes flags = ReadAttributes(static_cast<std::uint32_t>(field(0x20, 4)));
    times.dtCreated = ReadFileTime(static_cast<std::uint64_t>(field(0x10, 8)));
    times.dtModified = ReadFileTime(static_cast<std::uint64_t>(field(0x18, 8)));
    times.dtAccessed = ReadFileTime(static_cast<std::uint64_t>(field(0x28, 8)));
    times.dtMetadataModified = ReadFileTime(static_cast<std::uint64_t>(field(0x20, 8)));
    bool isNew = false;
    TListing::TListed& e = AFiles.FindOrAppend(ParentOf(tableID), std::move(name), isNew);
    if (isNew) {
        e.Folder = true;
        e.Deleted = Deleted;
        e.FirstCluster = Get(row, h.ValueOffset + 8, 8);
        e.TimeStamp = times;
        e.Atributes = flags;
        return;
    }
    e.Folder = true;
    MergeTimesAndFlags(e.TimeStamp, e.Atributes, times, flags);
    if (!Deleted) e.Deleted = false;
}

// ---- Trees and passes ----

bool TReFS::AddPageRows(const TByteDynArray& APage, std::int64_t AIndexPosition, const TIndexHeader& AIndex,
                        std::int64_t ATableID, std::int64_t APageBlock, bool Deleted, TListing& AListing)
{
    bool found = false;
    // One row buffer for the whole page: its capacity is kept from row to row.
    TByteDynArray row;
    ForEachPageValue(APage, AIndexPosition, -1, AIndex, [&](bool ADeleted, std::int64_t AAt, std::int64_t ASize) {
        const std::int64_t kind = Get(APage, AAt + Get(APage, AAt + 4, 2), 4);
        if (kind != kRowDescriptor && kind != kRowFile && kind != kRowLink) return;
        const bool del = Deleted || ADeleted;
        if (kind == kRowFile) {
            // Nearly every row: read where it lies, without a copy.
            AddFileRow(del, APage.data() + AAt, static_cast<std::size_t>(ASize), AListing, ATableID, APageBlock);
        } else {
            row.assign(APage.begin() + AAt, APage.begin() + AAt + ASize);
            if (kind == kRowDescriptor)
                AddDirectoryRow(del, row, AListing, ATableID, APageBlock);
            else
                AddDirectoryLinkRow(del, row, AListing, ATableID, APageBlock);
        }
        found = true;
    });
    return found;
}

void TReFS::ReadPageRows(const TByteDynArray& APage, TReFSPageRows& ARows)
{
    ARows.Parsed = false;
    ARows.Tree = ARows.Leaf = false;
    ARows.TableID = 0;
    ARows.Rows.clear();
    ARows.Names.clear();
    try {
        TPageHeader page;
        TIndexHeader index;
        std::int64_t p = -1;
        ARows.Tree = ReadTreePage(APage, page, index, p);
        if (!ARows.Tree || index.Level != 0) {
            ARows.Parsed = true;
            return;
        }
        ARows.Leaf = true;
        ARows.TableID = page.TableID;
        // A damaged page may make rows overlap many times over: past these
        // bounds the caller reads the page itself.
        const std::size_t maxRows = APage.size() / 16 + 16, maxNames = 2 * APage.size();
        bool whole = true;
        ForEachPageValue(APage, p, -1, index, [&](bool ADeleted, std::int64_t AAt, std::int64_t ASize) {
            if (!whole) return;
            try {
                const std::int64_t kind = Get(APage, AAt + Get(APage, AAt + 4, 2), 4);
                if (kind != kRowDescriptor && kind != kRowFile && kind != kRowLink) return;
                if (ARows.Rows.size() >= maxRows || ARows.Names.size() > maxNames) {
                    whole = false;
                    return;
                }
                TReFSPageRows::TRow& r = ARows.Rows.emplace_back();
                r.At = static_cast<std::uint32_t>(AAt);
                r.Size = static_cast<std::uint32_t>(ASize);
                r.Deleted = ADeleted;
                if (kind != kRowFile) {
                    r.Kind = kind == kRowDescriptor ? TReFSPageRows::kFolder : TReFSPageRows::kLink;
                    return;
                }
                r.Kind = TReFSPageRows::kFile;
                const std::size_t at = ARows.Names.size();
                if (ReadFileRow(TRowBytes(APage.data() + AAt, static_cast<std::size_t>(ASize)), ARows.Names, r)) {
                    r.NameAt = static_cast<std::uint32_t>(at);
                    r.NameSize = static_cast<std::uint32_t>(ARows.Names.size() - at);
                    r.Hash = TListing::HashOf(std::string_view(ARows.Names).substr(at));
                }
            } catch (...) {
                whole = false;
            }
        });
        ARows.Parsed = whole;
    } catch (...) {
        ARows.Parsed = false;
    }
}

bool TReFS::AddReadRows(const TByteDynArray& APage, const TReFSPageRows& ARows, std::int64_t APageBlock, bool Deleted,
                        TListing& AListing)
{
    bool found = false;
    try {
        const std::int64_t parent = ParentOf(ARows.TableID);
        const std::string_view names(ARows.Names);
        TByteDynArray row;
        for (const TReFSPageRows::TRow& r : ARows.Rows) {
            if (r.At > APage.size() || r.Size > APage.size() - r.At) continue;
            const bool del = Deleted || r.Deleted;
            if (r.Kind == TReFSPageRows::kFile) {
                if (r.NameSize > 0 && r.NameAt <= names.size() && r.NameSize <= names.size() - r.NameAt)
                    MergeFileRow(AListing, parent, names.substr(r.NameAt, r.NameSize), r.Hash, r, del, APageBlock);
            } else {
                row.assign(APage.begin() + r.At, APage.begin() + r.At + r.Size);
                if (r.Kind == TReFSPageRows::kFolder)
                    AddDirectoryRow(del, row, AListing, ARows.TableID, APageBlock);
                else
                    AddDirectoryLinkRow(del, row, AListing, ARows.TableID, APageBlock);
            }
            found = true;
        }
    } catch (...) {
    }
    return found;
}

void TReFS::ListPageEntries(const TByteDynArray& APage, std::int64_t APageBlock, bool Deleted, TFileArray& AFiles)
{
    TPageHeader page;
    TIndexHeader index;
    std::int64_t p = -1;
    if (!ReadTreePage(APage, page, index, p) || index.Level != 0) return;
    TListing listing;
    AddPageRows(APage, p, index, page.TableID, APageBlock, Deleted, listing);
    listing.MoveTo(AFiles);
}

bool TReFS::PlanDirectoryTree(PDriveInfo d, bool Physical, TListing& AListing, bool Deleted, std::int64_t block,
                              TTreePlan& APlan)
{
    APlan.Ok = false;
    APlan.Leaves.clear();
    try {
        // The root page is read once: a leaf is listed from that read.
        TByteDynArray& first = APlan.Root;
        if (!ReadPage(d, Physical, first, block, AListing.Ahead, &APlan.RootRows)) return false;
        TPageHeader page;
        std::int64_t p = -1;
        if (!ReadTreePage(first, page, APlan.Index, p)) return false;
        APlan.FirstPhysical = Physical ? block : TranslateBlock(d, block);
        APlan.PhysicalLeaf = Physical && APlan.Index.Level == 0;
        if (APlan.Index.Level == 0)
            APlan.Leaves.push_back(TPointer{Deleted, block});
        else
            CollectLeafPages(d, Physical, 255, APlan.Leaves, Deleted, block, &first);
        if (AListing.Ahead && AListing.AheadLeaves) {
            std::vector<std::int64_t> starts;
            starts.reserve(APlan.Leaves.size());
            for (const TPointer& leaf : APlan.Leaves) {
                const std::int64_t t = APlan.LeafPhysical(d, leaf);
                std::int64_t start = 0;
                if ((t != APlan.FirstPhysical || APlan.Index.Level != 0) && PageStart(d, true, t, start))
                    starts.push_back(start);
            }
            AListing.Ahead->Want(starts);
        }
        APlan.Ok = true;
    } catch (...) {
    }
    return APlan.Ok;
}

bool TReFS::ListPlannedTree(PDriveInfo d, TListing& AListing, const TTreePlan& APlan)
{
    bool found = false;
    if (!APlan.Ok) return false;
    try {
        TByteDynArray& buf = AListing.LeafPage;
        for (const TPointer& leaf : APlan.Leaves) {
            if (!Analysing) break;
            const std::int64_t t = APlan.LeafPhysical(d, leaf);
            const TByteDynArray* at = &APlan.Root;
            const TReFSPageRows* rows = &APlan.RootRows;
            if (t != APlan.FirstPhysical || APlan.Index.Level != 0) {
                // Leaves that were not queued are read here: taking one that
                // the sweep queued as a position would drop the pages before it.
                if (!ReadPage(d, true, buf, t, AListing.AheadLeaves ? AListing.Ahead : nullptr, &AListing.LeafRows))
                    continue;
                at = &buf;
                rows = &AListing.LeafRows;
            }
            if (rows->Parsed) {
                // The reader has found the page's rows: only the merge is left.
                if (rows->Leaf && AddReadRows(*at, *rows, t, leaf.Deleted, AListing)) {
                    FindOrAddBlock(FAnalysedBlocks, true, t);
                    found = true;
                }
                ProcessMessages();
                continue;
            }
            TPageHeader ph;
            TIndexHeader ih;
            std::int64_t ip = -1;
            if (!ReadTreePage(*at, ph, ih, ip) || ih.Level != 0) continue;
            // Only pages that hold folder rows count as read folder pages
            // (the full analysis still offers the others to its other checks).
            if (AddPageRows(*at, ip, ih, ph.TableID, t, leaf.Deleted, AListing)) {
                FindOrAddBlock(FAnalysedBlocks, true, t);
                found = true;
            }
            ProcessMessages();
        }
    } catch (...) {
    }
    return found;
}

bool TReFS::ListDirectoryTreeInto(PDriveInfo d, bool Physical, TListing& AListing, bool Deleted, std::int64_t block)
{
    TTreePlan& plan = AListing.Plan;
    return PlanDirectoryTree(d, Physical, AListing, Deleted, block, plan) && ListPlannedTree(d, AListing, plan);
}

bool TReFS::ListDirectoryTree(PDriveInfo d, bool Physical, TFileArray& AFiles, bool Deleted, std::int64_t block)
{
    TListing listing;
    for (TFile& f : AFiles) listing.Append(std::move(f));
    const bool r = ListDirectoryTreeInto(d, Physical, listing, Deleted, block);
    listing.MoveTo(AFiles);
    return r;
}

void TReFS::ListObjectTreesInto(PDriveInfo d, bool WithProgress, TListing& AListing)
{
    const auto objects = d->ReFSInfo.ObjectIDTable;  // a copy: listing must not see the table change
    std::size_t done = 0;
    // Each tree is planned (its root read, its leaves found and queued for
    // the reader) one tree ahead of the one listed, so that the reader never
    // waits for the next tree's leaves.
    TTreePlan& current = AListing.Plan;
    TTreePlan next;
    if (!objects.empty() && Analysing)
        PlanDirectoryTree(d, false, AListing, objects[0].Deleted, objects[0].Block, current);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        if (!Analysing) break;
        next.Ok = false;
        if (i + 1 < objects.size())
            PlanDirectoryTree(d, false, AListing, objects[i + 1].Deleted, objects[i + 1].Block, next);
        ListPlannedTree(d, AListing, current);
        std::swap(current, next);
        ++done;
        if (WithProgress) ReportAnalyseProgress(static_cast<double>(done) / objects.size() * 0.9);
        ProcessMessages();
    }
}

void TReFS::ListObjectTrees(PDriveInfo d, bool WithProgress, TFileArray& AFiles)
{
    TListing listing;
    ListObjectTreesInto(d, WithProgress, listing);
    listing.MoveTo(AFiles);
}

// Where the sweep stands: set up by BeginSweep, which also queues its
// first pages, so that they are read while the object pass's entries go to
// the file model.
struct TReFS::TSweep {
    bool Ok = false;
    TInt64DynArray Roots;
    std::int64_t Step = 1, Position = 30, End = 0;
    std::int64_t Misses = 0, Largest = 0;
    std::int64_t Queued = 0;  // the next position to queue
    // With a reader, the next positions that will be read are queued ahead
    // (a position the sweep later skips is passed over), but never past
    // where the sweep would stop if it met no tree page any more.
    void QueueAhead(const TDriveInfo* d, TInt64DynArray& AAnalysed, TReFSPageReadAhead* AAhead)
    {
        if (!AAhead) return;
        constexpr std::int64_t kAhead = 1024;
        const std::size_t limit = static_cast<std::size_t>(std::clamp<std::int64_t>(1025 - Misses, 0, kAhead));
        const std::size_t queued = AAhead->Queued();
        if (queued * 2 > limit) return;
        std::vector<std::int64_t> starts;
        for (Queued = std::max(Queued, Position); Queued < End && queued + starts.size() < limit; Queued += Step) {
            if (FindOrAddBlock(Roots, false, Queued) || FindOrAddBlock(AAnalysed, false, Queued))
                continue;
            std::int64_t start = 0;
            if (PageStart(d, true, Queued, start)) starts.push_back(start);
        }
        AAhead->Want(starts);
    }
};

void TReFS::BeginSweep(PDriveInfo d, TListing& AListing, TSweep& ASweep)
{
    ASweep = TSweep{};
    const std::int64_t spc = d->ReFSInfo.SectorsPerCluster;
    const std::int64_t cluster = ClusterBytes(d);
    if (spc <= 0 || cluster <= 0) return;
    const std::int64_t page = GetPageSize(d);
    ASweep.Step = page / cluster + (page % cluster != 0 ? 1 : 0);
    for (const TReFSObjectIDValue& o : d->ReFSInfo.ObjectIDTable)
        FindOrAddBlock(ASweep.Roots, true, TranslateBlock(d, o.Block));
    // From the lowest root, or without one from the first page boundary past
    // the superblock's block (metadata pages lie at multiples of their size).
    ASweep.Position = 30;
    if (!ASweep.Roots.empty() && ASweep.Roots.front() >= 30)
        ASweep.Position = ASweep.Roots.front();
    else if (ASweep.Step > 1)
        ASweep.Position = (30 + ASweep.Step - 1) / ASweep.Step * ASweep.Step;
    ASweep.End = d->SectorsCount / spc;
    ASweep.Queued = ASweep.Position;
    ASweep.Ok = true;
    ASweep.QueueAhead(d, FAnalysedBlocks, AListing.Ahead);
}

void TReFS::RunSweep(PDriveInfo d, bool WithProgress, TListing& AListing, TSweep& ASweep)
{
    if (!ASweep.Ok) return;
    TSweep& w = ASweep;
    for (; w.Position < w.End && Analysing; w.Position += w.Step) {
        w.QueueAhead(d, FAnalysedBlocks, AListing.Ahead);
        // Pages the object pass read, and the objects' roots, are not read again.
        if (FindOrAddBlock(w.Roots, false, w.Position) || FindOrAddBlock(FAnalysedBlocks, false, w.Position)) continue;
        if (ListDirectoryTreeInto(d, true, AListing, true, w.Position)) {
            w.Misses = 0;
        } else {
            ++w.Misses;
            w.Largest = std::max(w.Largest, w.Misses);
            if (WithProgress) ReportAnalyseProgress(0.9 + 0.1 * std::min(w.Largest / 1024.0, 1.0));
            if (w.Misses > 1024) break;
        }
        ProcessMessages();
    }
}

void TReFS::SweepDirectoryPagesInto(PDriveInfo d, bool WithProgress, TListing& AListing)
{
    TSweep sweep;
    BeginSweep(d, AListing, sweep);
    RunSweep(d, WithProgress, AListing, sweep);
}

void TReFS::SweepDirectoryPages(PDriveInfo d, bool WithProgress, TFileArray& AFiles)
{
    TListing listing;
    SweepDirectoryPagesInto(d, WithProgress, listing);
    listing.MoveTo(AFiles);
}

// ---- Into the file model ----

void TReFS::AddToModel(PDriveInfo d, std::int32_t ADriveNumber, TListing& AListing, bool DuplicateTest,
                       const TEntrySink& ASink, std::unordered_map<std::int64_t, std::uint8_t>& AFolders)
{
    (void)d;
    // One record carries every entry to the sink: the fields the listing
    // does not keep stay as a cleared record has them.
    TFileInfo info;
    info.aDriveNumber = ADriveNumber;
    // A folder's entries follow one another: its state is looked up once
    // for them (and again after any folder is added).
    std::int64_t stateOf = 0;
    std::uint8_t state = 0;
    bool stateKnown = false;
    for (std::size_t i = 0; i < AListing.Files.size(); ++i) {
        if (!Analysing) break;
        TListing::TListed& e = AListing.Files[i];
        TListing::Fill(e, info);
        if (DuplicateTest && ASink.IsAdded && ASink.IsAdded(info, e.Parent)) continue;
        // An entry whose parent folder is known only as deleted is deleted too.
        if (!info.blnDeleted) {
            if (!stateKnown || stateOf != e.Parent) {
                auto it = AFolders.find(e.Parent);
                state = it != AFolders.end() ? it->second : 0;
                stateOf = e.Parent;
                stateKnown = true;
            }
            if ((state & 1) == 0 && (state & 2) != 0) info.blnDeleted = true;
        }
        if (ASink.Add) ASink.Add(info, e.Parent);
        if (info.blnFolder) {
            AFolders[info.FirstCluster] |= info.blnDeleted ? 2 : 1;
            stateKnown = false;
        }
        ProcessMessages();
    }
    AListing.Files.clear();
    AListing.Names.clear();
}

void TReFS::DoBeforeAnalyse(PDriveInfo)
{
    FAnalysedBlocks.clear();
}

void TReFS::DoAfterAnalyse(PDriveInfo)
{
    FAnalysedBlocks.clear();
}

void TReFS::AnalyseFiles(PDriveInfo d, std::int32_t ADriveNumber, bool WithProgress, const TEntrySink& ASink)
{
    try {
        std::unordered_map<std::int64_t, std::uint8_t> folders;
        if (ASink.Existing) ASink.Existing(folders);
        if (!Analysing) return;
        // The pages of both passes are read ahead on other threads (they
        // stop and are joined when this returns, however it returns).
        // The readers also find each page's rows, so that here only their
        // merge is left (when their reads are whole pages, as ReadPage's are).
        const std::int64_t pageSectors = d->BytesPerSector > 0 ? GetPageSize(d) / d->BytesPerSector : 0;
        TReFSPageReadAhead ahead(*d, pageSectors, pageSectors * d->BytesPerSector == GetPageSize(d));
        // Without readers (a RAID set, a VMware image) nothing is queued at all.
        TReFSPageReadAhead* const reader = ahead.Active() ? &ahead : nullptr;
        TListing objects;
        objects.Ahead = reader;
        objects.AheadLeaves = true;
        ListObjectTreesInto(d, WithProgress, objects);
        if (!Analysing) return;
        // The sweep's first pages are read while the entries go to the model.
        TListing swept;
        swept.Ahead = reader;
        TSweep sweep;
        BeginSweep(d, swept, sweep);
        AddToModel(d, ADriveNumber, objects, false, ASink, folders);
        if (!Analysing) return;
        RunSweep(d, WithProgress, swept, sweep);
        if (!Analysing) return;
        AddToModel(d, ADriveNumber, swept, true, ASink, folders);
    } catch (...) {
    }
}

bool TReFS::AnalyseDrive(PDriveInfo d, std::int32_t ADriveNumber, bool WithProgress, const TEntrySink& ASink)
{
    if (!d) return false;
    if (WithProgress) ReportAnalyseProgress(0);
    d->Analysed = TAnalyseInformation::aiPartial;
    if (!GetDriveInfo(d)) return false;
    DoBeforeAnalyse(d);
    AnalyseFiles(d, ADriveNumber, WithProgress, ASink);
    DoAfterAnalyse(d);
    if (Analysing) {
        d->Analysed = TAnalyseInformation::aiFull;
        if (WithProgress) ReportAnalyseProgress(1.0);
    }
    return true;
}

void TReFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!d || !GetDriveInfo(d)) return;
        DoBeforeAnalyse(d);
        TListing listing;
        if (ARootDirOnly) {
            for (const std::int64_t id : {kRootObject, std::int64_t{0x520}}) {
                std::int64_t block = 0;
                if (FindObject(d, block, id)) ListDirectoryTreeInto(d, false, listing, false, block);
            }
        } else {
            ListObjectTreesInto(d, false, listing);
        }
        for (std::size_t i = 0; i < listing.Files.size(); ++i) {
            if (!Analysing) break;
            TListing::TListed& e = listing.Files[i];
            TFile f;
            f.FileInfo.aDriveNumber = -1;
            f.ParentCluster = e.Parent;
            TListing::Fill(e, f.FileInfo);
            AResult.push_back(f);
            if (OnFilesGotten) {
                bool stop = false;
                OnFilesGotten(d, TFileArray{f}, stop);
                if (stop) break;
            }
        }
    } catch (...) {
    }
    DoAfterAnalyse(d);
}
