// HFS+ catalog B-tree: forks, nodes, the header record, index pointers,
// leaf records (folders, files, threads, stale records past the live ones),
// the walk from the root and the journal area's copies of leaf nodes.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "e_uHFS.h"
#include "e_uUnixFS_Support.h"

namespace {

// Turns the catalog B-tree of an HFS+ volume into lists of entries and threads. Bytes come from
// ReadForkData, which maps fork offsets through the catalog's extents; ReadCatalogHeader must
// succeed first, as it gives the node size and key form the tree readers work with. WalkCatalog
// descends from the root and ScanJournalArea tries journal sectors as leaf copies. Both pass nodes
// to ParseLeaf, which fills one TLeafSink per pass, so threads and entries found in different
// nodes still meet. DropNamedThreads then removes the threads whose entry was met.
constexpr std::int64_t kFolderRecord = 88, kFileRecord = 248;
constexpr std::int64_t kMaxReadRun = 1 << 20;  // bytes read from the device at once
// The day number of 1 January 1904 counted from 30 December 1899, the zero of TDateTime: 2 days to
// 1 January 1900, then four years of 365 days, as 1900 was no leap year.
constexpr double kDays1904 = 1462.0;

std::uint64_t BE(const std::vector<std::uint8_t>& buf, std::int64_t AAt, std::int64_t ASize)
{
    return UnixFS::Field(buf, AAt, 0, ASize, false);
}

// A catalog date (UTC seconds since 1904) in local time.
TDateTime CatalogDate(std::uint64_t ASeconds)
{
    // Zero seconds means no date and stays 0 instead of becoming a day in 1904. A value of 86400
    // gives 1463.0 before the shift to local time.
    return ASeconds == 0 ? 0 : UtcToLocalTime(kDays1904 + static_cast<double>(ASeconds) / 86400.0);
}

// The last date converted: a record's dates, and neighbouring records',
// are often the same second.
struct TDateCache {
    // The starting pair 0 and 0 is already what CatalogDate gives for zero seconds, so the cache
    // needs no flag for being empty.
    std::uint64_t Seconds = 0;
    TDateTime Value = 0;
    TDateTime operator()(std::uint64_t ASeconds)
    {
        if (ASeconds != Seconds) {
            Value = CatalogDate(ASeconds);
            Seconds = ASeconds;
        }
        return Value;
    }
};

// ABytes of big-endian UTF-16 at AAt: leading zero characters are passed
// over; a zero after text ends a live name there and empties a stale one.
// Stored as the volume holds it (HFS+ keeps names decomposed).
std::string ReadUnicodeName(const std::vector<std::uint8_t>& buf, std::int64_t AAt, std::int64_t ABytes, bool AStale)
{
    if (ABytes < 2 || AAt < 0 || !UnixFS::Holds(buf, AAt, ABytes)) return {};
    const std::uint8_t* at = buf.data() + AAt;
    // Most names are ASCII, whose UTF-8 is the same bytes: those are taken
    // directly, the others through UTF-16.
    std::string name;
    bool ascii = true;
    std::int64_t i = 0;
    for (; i + 1 < ABytes; i += 2) {
        const char16_t c = static_cast<char16_t>((at[i] << 8) | at[i + 1]);
        if (c == 0) {
            // The HFS+ private data folder's name starts with four zero characters, for instance;
            // passing over them keeps the readable rest.
            if (name.empty()) continue;
            if (AStale) return {};
            break;
        }
        if (c >= 0x80) {
            ascii = false;
            // The index is not advanced here, so the UTF-16 loop below takes this same character
            // again as its first.
            break;
        }
        name.push_back(static_cast<char>(c));
    }
    if (!ascii) {
        // What was gathered so far is pure ASCII, so each byte widens to one UTF-16 unit of the
        // same value.
        std::u16string units(name.begin(), name.end());
        for (; i + 1 < ABytes; i += 2) {
            const char16_t c = static_cast<char16_t>((at[i] << 8) | at[i + 1]);
            if (c == 0) {
                if (units.empty()) continue;
                if (AStale) return {};
                break;
            }
            units.push_back(c);
        }
        name = Utf16ToUtf8(units);
    }
    const std::size_t first = name.find_first_not_of(' ');
    // A name of spaces alone counts as empty. Otherwise spaces are cut at both ends only, those
    // between words stay.
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

std::uint64_t EntryKey(std::int64_t AID, std::int64_t AParent)
{
    // CNIDs are 32 bits wide, so the two halves do not overlap and each pair has its own key: ID
    // 20 in folder 2 gives 0x0000001400000002.
    return (static_cast<std::uint64_t>(AID) << 32) ^ static_cast<std::uint32_t>(AParent);
}

// The bytes of the catalog file its extents hold.
std::int64_t ForkBytes(const TDriveInfo* d, const std::vector<THFSFileExtent>& AExtents)
{
    std::int64_t blocks = 0;
    for (const THFSFileExtent& e : AExtents) blocks += e.Count;
    return UnixFS::Bytes(blocks, d->HFSInfo.BlockSize);
}

}  // namespace

void THFS::FillFile(const TCatalogRecord& r, TFile& f)
{
    f.ParentCluster = r.Parent;
    f.FileInfo.blnFolder = r.Folder;
    f.FileInfo.blnDeleted = r.Stale;
    f.FileInfo.FirstCluster = r.ID;
    f.FileInfo.strName = r.Name;
    f.FileInfo.TimeStamp.dtCreated = r.Created;
    f.FileInfo.TimeStamp.dtModified = r.Modified;
    f.FileInfo.TimeStamp.dtAccessed = r.Accessed;
    f.FileInfo.aSize = f.FileInfo.DefaultSize = r.Folder ? 0 : r.Size;
    // For a file just one of JournalPosition and FirstClusters is filled: the sector of the node
    // copy or the catalog node number. Folders get neither. Both fields are written on each call,
    // so an AFile used again keeps nothing of the record before.
    f.FileInfo.JournalPosition = !r.Folder && r.ThroughCopy ? r.Position : 0;
    if (!r.Folder && !r.ThroughCopy) f.FileInfo.FirstClusters.assign(1, r.Position);
    else f.FileInfo.FirstClusters.clear();
}

TFile THFS::ToFile(const TCatalogRecord& r)
{
    TFile f;
    // FillFile sets only the fields a catalog record knows, so the others need their cleared
    // values first.
    TFiles::ClearInfo(f.FileInfo, -1);
    FillFile(r, f);
    return f;
}

std::int64_t THFS::CatalogParentToCluster(std::int64_t AParent)
{
    return AParent == 1 || AParent == 2 ? FileMarkers::Root : AParent;
}

void THFS::ReadForkData(const TDriveInfo* d, const std::vector<THFSFileExtent>& AExtents, std::int32_t IncDataSector,
                        std::vector<std::uint8_t>& AResult, std::int64_t ASize, std::int64_t AStart)
{
    // Failures are not reported: the result is then empty or shorter than asked for, and callers
    // that need whole data compare its size.
    AResult.clear();
    try {
        if (!d || ASize <= 0 || AStart < 0 || d->BytesPerSector <= 0 || d->HFSInfo.BlockSize == 0) return;
        const std::int64_t bs = d->HFSInfo.BlockSize, bps = d->BytesPerSector;
        // Nothing lies past the extents: the result never grows beyond them.
        const std::int64_t reach = ForkBytes(d, AExtents);
        if (AStart >= reach) return;
        ASize = std::min(ASize, reach - AStart);
        AResult.reserve(static_cast<std::size_t>(ASize));
        // With blocks of 4096 bytes, a start of 10000 is block 2 of the fork with 1808 bytes to
        // skip in it.
        std::int64_t block = AStart / bs, skip = AStart % bs;
        std::vector<std::uint8_t> run;
        while (static_cast<std::int64_t>(AResult.size()) < ASize) {
            // Map the fork's block through the extents: a run of contiguous blocks.
            std::int64_t rest = block, disk = -1, left = 0;
            for (const THFSFileExtent& e : AExtents) {
                if (rest < e.Count) {
                    // Three outcomes are kept apart: -1 when the block lies past all extents,
                    // which ends the loop; 0 for an extent starting at block 0, which is delivered
                    // as zeros without a read; otherwise the volume block.
                    disk = e.Start == 0 ? 0 : std::int64_t(e.Start) + rest;
                    left = e.Count - rest;
                    break;
                }
                rest -= e.Count;
            }
            if (disk < 0) break;
            const std::int64_t want = ASize - static_cast<std::int64_t>(AResult.size());
            // The run ends at the extent's end, at the last block needed or at kMaxReadRun,
            // whichever comes first. For 6000 bytes wanted after a skip of 1808, (7808 + 4095) /
            // 4096 gives 2 blocks. The inner maximum lets a block larger than kMaxReadRun still be
            // read, so the loop moves on.
            const std::int64_t blocks = std::min({left, (want + skip + bs - 1) / bs, std::max<std::int64_t>(1, kMaxReadRun / bs)});
            run.assign(static_cast<std::size_t>(blocks * bs), 0);
            if (disk > 0) {
                const std::int64_t sectors = blocks * bs / bps;
                ReadSectors(d, d->FirstSector + BlockToSector(d, disk) + IncDataSector, sectors, run.data(),
                            d->BytesPerSector);
            }
            const std::int64_t take = std::min(want, blocks * bs - skip);
            AResult.insert(AResult.end(), run.begin() + skip, run.begin() + skip + take);
            // Only the first run can start inside a block; later ones begin at a block boundary.
            skip = 0;
            block += blocks;
            ProcessMessages();
        }
    } catch (...) {
    }
}

bool THFS::ReadCatalogHeader(const TDriveInfo* d, TCatalogHeader& AHeader)
{
    AHeader = TCatalogHeader{};
    try {
        if (!d || d->HFSInfo.SystemFiles.Catalog.empty()) return false;
        std::vector<std::uint8_t> node;
        // The node size is not known yet, but the fields needed all lie in the first 512 bytes of
        // node 0.
        ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, node, 512, 0);
        // Kind 1 marks a header node. The 14 bytes are the node descriptor, and 42 more reach just
        // past the attributes, the last field read below.
        if (node.size() < 14 + 42 || static_cast<std::int8_t>(node[8]) != 1) return false;
        AHeader.Depth = static_cast<std::uint16_t>(BE(node, 14, 2));
        AHeader.Root = static_cast<std::uint32_t>(BE(node, 16, 4));
        AHeader.NodeSize = static_cast<std::uint16_t>(BE(node, 14 + 18, 2));
        // Attribute bit 0x2 says that key lengths take two bytes; without it they take one, which
        // shifts each key and record that follows.
        AHeader.BigKeys = (BE(node, 14 + 38, 4) & 0x2) != 0;
        // AHeader keeps the values parsed even when they fail this test, so a caller must go by
        // the result and not by the fields.
        return AHeader.NodeSize >= 512 && AHeader.NodeSize <= 32768 && AHeader.NodeSize % 512 == 0;
    } catch (...) {
        return false;
    }
}

void THFS::GetCatalogNodeSize(const TDriveInfo* d, std::uint16_t& ANodeSize, bool& ABigKeys)
{
    TCatalogHeader h;
    if (ReadCatalogHeader(d, h)) {
        ANodeSize = h.NodeSize;
        ABigKeys = h.BigKeys;
    } else {
        ANodeSize = 8192;
        ABigKeys = true;
    }
}

std::vector<std::uint8_t> THFS::ReadCatalogNode(const TDriveInfo* d, const TCatalogHeader& AHeader, std::uint32_t ANode)
{
    std::vector<std::uint8_t> node;
    if (!d || AHeader.NodeSize == 0) return node;
    // The node number is widened before multiplying: node 1000000 of 8192 bytes starts past 8 GB,
    // beyond 32 bits.
    ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, node, AHeader.NodeSize, std::int64_t(ANode) * AHeader.NodeSize);
    if (node.size() != AHeader.NodeSize) node.clear();
    return node;
}

std::vector<std::uint32_t> THFS::ReadIndexPointers(const std::vector<std::uint8_t>& ANode, bool ABigKeys)
{
    std::vector<std::uint32_t> result;
    const std::int64_t count = static_cast<std::int64_t>(BE(ANode, 10, 2));
    std::int64_t p = 14;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t keyLength = static_cast<std::int64_t>(BE(ANode, p, ABigKeys ? 2 : 1));
        // Records are packed one after the other, so the walk needs no offset table. With big keys
        // and a key of 20 bytes at 14, the child number is at 36 and the next key at 40.
        p += keyLength + (ABigKeys ? 2 : 1);
        if (!UnixFS::Holds(ANode, p, 4)) break;
        const std::uint32_t child = static_cast<std::uint32_t>(BE(ANode, p, 4));
        // Node 0 is the header node and can be nobody's child, so a zero means the records are no
        // longer sensible. The children read before it are kept.
        if (child == 0) break;
        result.push_back(child);
        p += 4;
    }
    return result;
}

namespace {

// Entry key to the index of the last entry gathered with it: open
// addressing, as a pass gathers one entry per catalog record.
class TEntryIndex {
public:
    void Reserve(std::size_t ACount)
    {
        // The size must stay a power of two, because Find masks instead of dividing. Ten entries
        // ask for 20 slots and get 32.
        std::size_t size = 16;
        while (size < 2 * ACount) size *= 2;
        if (size > FSlots.size()) Rehash(size);
    }
    void Set(std::uint64_t AKey, std::size_t AIndex)
    {
        // At most half the slots are in use, so Find comes upon a free one and ends. With 16 slots
        // the ninth entry doubles the table, as 2 * 9 is more than 16.
        if (2 * (FCount + 1) > FSlots.size()) Rehash(std::max<std::size_t>(16, 2 * FSlots.size()));
        TSlot& s = Find(AKey);
        if (s.Index == 0) ++FCount;
        s.Key = AKey;
        s.Index = AIndex + 1;
    }
    // The index, or SIZE_MAX.
    std::size_t Get(std::uint64_t AKey) const
    {
        // Without slots the mask in Find would wrap to all ones and index an empty vector.
        if (FSlots.empty()) return SIZE_MAX;
        const TSlot& s = const_cast<TEntryIndex*>(this)->Find(AKey);
        return s.Index == 0 ? SIZE_MAX : s.Index - 1;
    }

private:
    struct TSlot {
        std::uint64_t Key = 0;
        std::size_t Index = 0;  // index + 1; 0 when free
    };
    // Gives the slot holding the key, or the free slot where it belongs. Entries are not removed
    // one by one, so a free slot proves that the key is absent.
    TSlot& Find(std::uint64_t AKey)
    {
        const std::size_t mask = FSlots.size() - 1;
        std::size_t at = static_cast<std::size_t>((AKey * 0x9E3779B97F4A7C15ull) >> 17) & mask;
        while (FSlots[at].Index != 0 && FSlots[at].Key != AKey) at = (at + 1) & mask;
        return FSlots[at];
    }
    void Rehash(std::size_t ASize)
    {
        // The old slots are moved out first, since Find works on the new table. FCount stays as it
        // is because the same entries go back in.
        std::vector<TSlot> old = std::move(FSlots);
        FSlots.assign(ASize, TSlot{});
        for (const TSlot& s : old)
            if (s.Index != 0) Find(s.Key) = s;
    }
    std::vector<TSlot> FSlots;
    std::size_t FCount = 0;
};

// Threads and entries of one pass, with look-ups so that a thread finds the
// entry it names, and a thread met twice is kept once.
struct TLeafSink {
    // Both lists belong to the caller and must outlive the sink. While it is in use, entries may
    // be appended to Files but not removed or reordered, as ByID holds their positions; positions
    // also survive the vector moving its storage.
    THFS::TCatalogRecords& Files;
    THFS::TThreadRecords& Threads;
    TEntryIndex ByID;
    std::unordered_set<std::string> ThreadKeys;
    // Records met but not taken (a link, a device): their threads name no
    // lost entry.
    std::unordered_set<std::uint64_t>* Skipped = nullptr;
    TDateCache Dates;

    TLeafSink(THFS::TCatalogRecords& AFiles, THFS::TThreadRecords& AThreads) : Files(AFiles), Threads(AThreads)
    {
        ByID.Reserve(Files.size());
        for (std::size_t i = 0; i < Files.size(); ++i)
            ByID.Set(EntryKey(Files[i].ID, Files[i].Parent), i);
        for (const THFS::TThreadRecord& t : Threads) ThreadKeys.insert(Key(t));
    }
    static std::string Key(const THFS::TThreadRecord& t)
    {
        // The slashes keep number pairs apart: 1 and 23 give 1/23/, while 12 and 3 give 12/3/.
        return std::to_string(t.ID) + '/' + std::to_string(t.ParentID) + '/' + t.Name;
    }
    // A thread that names a gathered entry renames it and is dropped.
    bool Apply(const THFS::TThreadRecord& t)
    {
        // Only entries gathered before the thread are found here. A thread met ahead of its entry
        // stays in the list until DropNamedThreads.
        const std::size_t at = ByID.Get(EntryKey(t.ID, t.ParentID));
        if (at == SIZE_MAX) return false;
        if (!t.Name.empty()) Files[at].Name = t.Name;
        return true;
    }
    void AddThread(THFS::TThreadRecord&& t)
    {
        if (Apply(t)) return;
        if (ThreadKeys.insert(Key(t)).second) Threads.push_back(std::move(t));
    }
    void AddFile(THFS::TCatalogRecord&& f)
    {
        // The index is taken before the append, when the size equals the position the entry will
        // get. If the same CNID and parent come again, the key moves to the newer entry, and later
        // threads rename that one.
        ByID.Set(EntryKey(f.ID, f.Parent), Files.size());
        Files.push_back(std::move(f));
    }
};

// Steps from record to record by their lengths and not by the node's offset table, since stale
// records past the live ones are no longer counted there. The first bytes that make no sensible
// record end the parse, because the start of the next one is then unknown; what was gathered
// before stays.
void ParseLeaf(const std::vector<std::uint8_t>& buf, std::int64_t p, bool AAllStale, TLeafSink& ASink, bool ABigKeys,
               std::int64_t ALiveCount, std::int64_t AEnd, std::int64_t APosition)
{
    const std::int64_t keySize = ABigKeys ? 2 : 1;
    AEnd = std::min<std::int64_t>(AEnd, static_cast<std::int64_t>(buf.size()));
    for (std::int64_t i = 0; p < AEnd && UnixFS::Holds(buf, p, 2); ++i) {
        const bool stale = AAllStale || i >= ALiveCount;
        const std::int64_t keyLength = static_cast<std::int64_t>(BE(buf, p, keySize));
        if (!UnixFS::Holds(buf, p, keySize + keyLength)) return;
        std::uint32_t parent = 0;
        std::string name;
        if (keyLength > 0) parent = static_cast<std::uint32_t>(BE(buf, p + keySize, 4));
        // A key holds the parent CNID in 4 bytes, the name's character count in 2 and then the
        // name, so only a key longer than 6 bytes carries one. The name is bounded by the count
        // and by the key length, whichever is smaller.
        if (keyLength > 6) {
            const std::int64_t chars = static_cast<std::int64_t>(BE(buf, p + keySize + 4, 2));
            name = ReadUnicodeName(buf, p + keySize + 6, std::min(2 * chars, keyLength - 6), stale);
        }
        const std::int64_t r = p + keySize + keyLength;
        const std::uint64_t type = BE(buf, r, 2);
        if (type == 1 || type == 2) {
            const bool folder = type == 1;
            const std::int64_t length = folder ? kFolderRecord : kFileRecord;
            if (!UnixFS::Holds(buf, r, length)) return;
            const std::uint32_t id = static_cast<std::uint32_t>(BE(buf, r + 8, 4));
            // Bytes 84 to 87 are reserved, save a folder's count of
            // subfolders when its flags say it keeps one (HFSX, and HFS+
            // since the driver keeps it too).
            const bool folderCount = folder && (BE(buf, r + 2, 2) & 0x10) != 0;
            // Leftover bytes may be half overwritten, so a stale record must have a CNID and zeros
            // in its reserved fields. Bytes 4 to 7 are tested for files only, as a folder keeps
            // its item count there. Live records skip these tests.
            if (stale && (id == 0 || (!folderCount && BE(buf, r + 84, 4) != 0) || (!folder && BE(buf, r + 4, 4) != 0)))
                return;
            // The top four bits of the mode are the Unix file type: 0x4000 a directory, 0x8000 a
            // regular file. A symbolic link with mode 0xA1ED gives 0xA000 and goes to Skipped.
            const std::uint64_t mode = BE(buf, r + 42, 2) & 0xF000;
            if (mode == (folder ? 0x4000u : 0x8000u)) {
                THFS::TCatalogRecord f;
                f.ID = id;
                f.Parent = parent;
                f.Folder = folder;
                f.Stale = stale;
                f.Position = APosition;
                f.Name = std::move(name);
                f.Created = ASink.Dates(BE(buf, r + 12, 4));
                f.Modified = ASink.Dates(BE(buf, r + 16, 4));
                f.Accessed = ASink.Dates(BE(buf, r + 24, 4));
                if (!folder) {
                    const std::uint64_t size = BE(buf, r + 88, 8);
                    // A size with the top bit set would turn negative in the signed field, so it
                    // is stored as 0.
                    f.Size = size > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(size);
                }
                ASink.AddFile(std::move(f));
            } else if (ASink.Skipped) {
                ASink.Skipped->insert(EntryKey(id, parent));
            }
            // For a folder whose key of 16 bytes starts at 14, the record is at 32 and the next
            // key at 120.
            p = r + length;
        } else if (type == 3 || type == 4) {
            if (!UnixFS::Holds(buf, r, 10)) return;
            const std::int64_t chars = static_cast<std::int64_t>(BE(buf, r + 8, 2));
            THFS::TThreadRecord t;
            // In a thread record the key's parent field holds the entry's own CNID; the folder it
            // lies in comes from the record body.
            t.ID = parent;
            t.ParentID = static_cast<std::uint32_t>(BE(buf, r + 4, 4));
            t.Folder = type == 3;
            t.Name = ReadUnicodeName(buf, r + 10, 2 * chars, stale);
            ASink.AddThread(std::move(t));
            p = r + 10 + 2 * chars;
        } else {
            // Zeroed free space ends here: a key length of 0 is followed by a record type of 0.
            return;
        }
    }
}

// Catalog nodes read through a window that grows while the walk goes
// forward node by node (driver-written catalogs mostly lie in that order)
// and shrinks to one node on a jump, so a scattered tree reads each node
// about once.
class TNodeWindow {
public:
    // The header is held by reference, so it must outlive the window.
    TNodeWindow(const TDriveInfo* d, const THFS::TCatalogHeader& h) : FDrive(d), FHeader(h) {}
    // Node ANode whole, or false.
    bool Read(std::uint32_t ANode, std::vector<std::uint8_t>& ANodeBytes)
    {
        const std::int64_t size = FHeader.NodeSize, at = std::int64_t(ANode) * size;
        if (at < FStart || at + size > FStart + static_cast<std::int64_t>(FBytes.size())) {
            const bool forward = at == FStart + static_cast<std::int64_t>(FBytes.size());
            // With nodes of 8192 bytes, a jump to node 3 reads one node, going on to 4 reads two
            // (4 and 5), and 6 reads four, up to 32 nodes at a time.
            FNodes = forward ? std::min<std::int64_t>(FNodes * 2, std::max<std::int64_t>(kMaxWindow / size, 1)) : 1;
            THFS::ReadForkData(FDrive, FDrive->HFSInfo.SystemFiles.Catalog, 0, FBytes, FNodes * size, at);
            FStart = at;
            // Near the fork's end the window may come back shorter than asked for; that is enough
            // as long as it holds the one node wanted.
            if (static_cast<std::int64_t>(FBytes.size()) < size) return false;
        }
        const auto from = FBytes.begin() + (at - FStart);
        ANodeBytes.assign(from, from + size);
        return true;
    }

private:
    static constexpr std::int64_t kMaxWindow = 256 * 1024;
    const TDriveInfo* FDrive;
    const THFS::TCatalogHeader& FHeader;
    std::vector<std::uint8_t> FBytes;
    std::int64_t FStart = 0, FNodes = 1;
};

// Threads that name a gathered entry (same CNID and parent) are dropped:
// the entry was met.
void DropNamedThreads(THFS::TGathered& AResult, std::unordered_set<std::uint64_t> met)
{
    // The set arrives with the keys of the skipped records, so threads of links and devices are
    // dropped along with those of gathered entries.
    for (const THFS::TCatalogRecord& f : AResult.Files) met.insert(EntryKey(f.ID, f.Parent));
    std::erase_if(AResult.Threads, [&](const THFS::TThreadRecord& t) { return met.count(EntryKey(t.ID, t.ParentID)) != 0; });
}

}  // namespace

void THFS::ParseLeafRecords(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, bool AAllStale,
                            TThreadRecords& AThreads, TCatalogRecords& AFiles, bool ABigKeys, std::int64_t ALiveCount,
                            std::int64_t ARecordArea, std::int64_t APosition)
{
    try {
        // A fresh sink indexes all that the lists already hold, so threads can name entries from
        // earlier calls, at a cost that grows with the lists.
        TLeafSink sink(AFiles, AThreads);
        ParseLeaf(buf, AOffset, AAllStale, sink, ABigKeys, ALiveCount, ARecordArea, APosition);
    } catch (...) {
    }
}

void THFS::WalkCatalog(const TDriveInfo* d, bool AReportProgress, TGathered& AResult)
{
    try {
        TCatalogHeader h;
        if (!ReadCatalogHeader(d, h)) return;
        const std::int64_t nodes = ForkBytes(d, d->HFSInfo.SystemFiles.Catalog) / h.NodeSize;
        const double total = double(d->HFSInfo.FilesCount) + double(d->HFSInfo.FoldersCount);
        // Room for the header's counts and half as many stale records again,
        // never more than the catalog can hold (a record takes 96 bytes at least).
        const double room = std::min({total * 1.5, double(nodes) * h.NodeSize / 96.0, double(1 << 20)});
        AResult.Files.reserve(AResult.Files.size() + static_cast<std::size_t>(room));
        TLeafSink sink(AResult.Files, AResult.Threads);
        // The index starts with room for at most 262144 entries and grows by itself past that.
        sink.ByID.Reserve(std::min<std::size_t>(AResult.Files.capacity(), 1 << 18));
        std::unordered_set<std::uint64_t> skipped;
        sink.Skipped = &skipped;
        // A work list in the tree's order; each node is read once, so a node
        // naming itself or an ancestor ends.
        struct TStep {
            std::uint32_t Node;
            std::int64_t Height;
        };
        std::vector<TStep> work{{h.Root, h.Depth}};
        std::unordered_set<std::uint32_t> visited;
        TNodeWindow window(d, h);
        std::vector<std::uint8_t> node;
        while (!work.empty()) {
            const TStep s = work.back();
            work.pop_back();
            // Rejects the header node, nodes past the catalog's extents and levels below the
            // leaves. The visited set is asked last, so only numbers that pass the other tests
            // enter it.
            if (s.Node == 0 || s.Node >= nodes || s.Height < 1 || !visited.insert(s.Node).second) continue;
            ProcessMessages();
            if (!Analysing) return;
            // An unreadable node costs only its own branch; the rest of the work list goes on.
            if (!window.Read(s.Node, node)) continue;
            const std::int64_t height = node[9];
            const std::int8_t kind = static_cast<std::int8_t>(node[8]);
            if (height != s.Height) continue;
            const std::int64_t count = static_cast<std::int64_t>(BE(node, 10, 2));
            if (height < 2) {
                if (kind != -1) continue;
                // The offset table takes two bytes per record at the node's end: 30 records in
                // 8192 bytes leave 8132. A count too large for the node, such as 5000, makes the
                // bound negative, and nothing is parsed.
                ParseLeaf(node, 14, false, sink, h.BigKeys, count, h.NodeSize - 2 * count, s.Node);
                if (AReportProgress && total > 0) {
                    // The walk fills the first 0.6 of the progress and the journal scan the rest.
                    // The entry count is capped at the header's total, since stale records can
                    // push it higher.
                    ReportAnalyseProgress(0.6 * std::min(double(AResult.Files.size()) / total, 1.0));
                    ProcessMessages();
                }
            } else if (kind == 0) {
                const std::vector<std::uint32_t> children = ReadIndexPointers(node, h.BigKeys);
                // The list is taken from its end, so children 5, 9, 12 are pushed as 12, 9, 5 and
                // node 5 comes next. Leaves are thus met in key order, the order that suits the
                // node window.
                for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back({*it, height - 1});
            }
        }
        DropNamedThreads(AResult, std::move(skipped));
    } catch (...) {
    }
}

void THFS::ScanJournalArea(const TDriveInfo* d, bool AReportProgress, TGathered& AResult)
{
    // Starts from empty lists, where WalkCatalog adds to what the caller passes in. The loop near
    // the end marks each entry as read through a copy, so none from another pass may be among
    // them.
    AResult = TGathered{};
    try {
        if (!d || d->BytesPerSector <= 0) return;
        const THFSJournal& j = d->HFSInfo.Journal;
        if (j.Start <= 0 || j.Size <= 0) return;
        std::uint16_t nodeSize = 8192;
        bool bigKeys = true;
        GetCatalogNodeSize(d, nodeSize, bigKeys);
        const std::int64_t bps = d->BytesPerSector;
        // The journal's start is a byte offset within the volume; the drive's first sector is
        // added only when reading.
        const std::int64_t first = j.Start / bps;
        // The journal never reaches past the volume.
        const std::int64_t sectors = std::min(j.Size / bps, std::max<std::int64_t>(d->SectorsCount - first, 0));
        TLeafSink sink(AResult.Files, AResult.Threads);
        std::unordered_set<std::uint64_t> skipped;
        sink.Skipped = &skipped;
        std::vector<std::uint8_t> chunk;
        std::int64_t chunkSectors = 0;
        for (std::int64_t i = 0; i < sectors; ++i) {
            if (i % 256 == 0) {
                if (AReportProgress) ReportAnalyseProgress(0.6 + 0.4 * std::min(double(i) / double(sectors), 1.0));
                ProcessMessages();
                if (!Analysing) break;
                const std::int64_t n = std::min<std::int64_t>(256, sectors - i);
                chunk.assign(static_cast<std::size_t>(n * bps), 0);
                // A read that returns 0 ends the scan but not the method: the entries gathered so
                // far are still marked and their threads filtered.
                if (ReadSectors(d, d->FirstSector + first + i, n, chunk.data(), d->BytesPerSector) == 0) break;
                chunkSectors = n;
            }
            // The journal's first sector holds its own header, not a node copy.
            if (i == 0) continue;
            const std::int64_t at = (i % 256) * bps;
            if (i % 256 >= chunkSectors) break;
            // Each sector is tried as the start of a node: 0xFF is the leaf kind -1 as an unsigned
            // byte, and 1 is the height of a leaf.
            if (chunk[static_cast<std::size_t>(at + 8)] != 0xFF || chunk[static_cast<std::size_t>(at + 9)] != 1) continue;
            const std::int64_t count = static_cast<std::int64_t>(BE(chunk, at + 10, 2));
            if (count == 0) continue;
            const std::int64_t end = std::min<std::int64_t>(at + nodeSize - 2 * count, static_cast<std::int64_t>(chunk.size()));
            // Even the live records of a copy are marked stale, since the catalog may have changed
            // after it was written. The position passed is the copy's sector counted from the
            // volume's start.
            ParseLeaf(chunk, at + 14, true, sink, bigKeys, count, end, first + i);
        }
        DropNamedThreads(AResult, std::move(skipped));
        // What a copy gathered is read back through that copy.
        for (TCatalogRecord& f : AResult.Files) f.ThroughCopy = true;
    } catch (...) {
    }
}

std::string THFS::GetVolumeName(const TDriveInfo* d)
{
    try {
        TCatalogHeader h;
        if (!ReadCatalogHeader(d, h)) return {};
        std::uint32_t n = h.Root;
        std::unordered_set<std::uint32_t> visited;
        for (std::int64_t height = h.Depth; height >= 1; --height) {
            if (n == 0 || !visited.insert(n).second) return {};
            const std::vector<std::uint8_t> node = ReadCatalogNode(d, h, n);
            // Each step must land exactly one level lower, so a damaged pointer gives an empty
            // name and not one from the wrong node.
            if (node.empty() || node[9] != height) return {};
            if (height == 1) {
                TCatalogRecords files;
                TThreadRecords threads;
                TLeafSink sink(files, threads);
                const std::int64_t count = static_cast<std::int64_t>(BE(node, 10, 2));
                ParseLeaf(node, 14, false, sink, h.BigKeys, count, h.NodeSize - 2 * count, n);
                // Live records are parsed before stale ones, so a live root folder, CNID 2, is
                // found ahead of an old copy of its record.
                for (const TCatalogRecord& f : files)
                    if (f.ID == 2) return f.Name;
                return {};
            }
            const std::vector<std::uint32_t> children = ReadIndexPointers(node, h.BigKeys);
            if (children.empty()) return {};
            // The root folder's record has parent CNID 1, the lowest in the tree's key order, so
            // the first child at each level leads to its leaf.
            n = children.front();
        }
    } catch (...) {
    }
    return {};
}
