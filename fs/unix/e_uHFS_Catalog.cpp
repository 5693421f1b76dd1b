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

constexpr std::int64_t kFolderRecord = 88, kFileRecord = 248;
constexpr std::int64_t kMaxReadRun = 1 << 20;  // bytes read from the device at once
constexpr double kDays1904 = 1462.0;

std::uint64_t BE(const std::vector<std::uint8_t>& buf, std::int64_t AAt, std::int64_t ASize)
{
    return UnixFS::Field(buf, AAt, 0, ASize, false);
}

// A catalog date (UTC seconds since 1904) in local time.
TDateTime CatalogDate(std::uint64_t ASeconds)
{
    return ASeconds == 0 ? 0 : UtcToLocalTime(kDays1904 + static_cast<double>(ASeconds) / 86400.0);
}

// ABytes of big-endian UTF-16 at AAt: leading zero characters are passed
// over; a zero after text ends a live name there and empties a stale one.
// Stored as the volume holds it (HFS+ keeps names decomposed).
std::string ReadUnicodeName(const std::vector<std::uint8_t>& buf, std::int64_t AAt, std::int64_t ABytes, bool AStale)
{
    if (ABytes < 2 || AAt < 0 || !UnixFS::Holds(buf, AAt, ABytes)) return {};
    std::u16string units;
    for (std::int64_t i = 0; i + 1 < ABytes; i += 2) {
        const char16_t c = static_cast<char16_t>((buf[static_cast<std::size_t>(AAt + i)] << 8) |
                                                 buf[static_cast<std::size_t>(AAt + i + 1)]);
        if (c == 0) {
            if (units.empty()) continue;
            if (AStale) return {};
            break;
        }
        units.push_back(c);
    }
    std::string name = Utf16ToUtf8(units);
    const std::size_t first = name.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

std::uint64_t EntryKey(std::int64_t AID, std::int64_t AParent)
{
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

std::int64_t THFS::CatalogParentToCluster(std::int64_t AParent)
{
    return AParent == 1 || AParent == 2 ? FileMarkers::Root : AParent;
}

void THFS::ReadForkData(const TDriveInfo* d, const std::vector<THFSFileExtent>& AExtents, std::int32_t IncDataSector,
                        std::vector<std::uint8_t>& AResult, std::int64_t ASize, std::int64_t AStart)
{
    AResult.clear();
    try {
        if (!d || ASize <= 0 || AStart < 0 || d->BytesPerSector <= 0 || d->HFSInfo.BlockSize == 0) return;
        const std::int64_t bs = d->HFSInfo.BlockSize, bps = d->BytesPerSector;
        // Nothing lies past the extents: the result never grows beyond them.
        const std::int64_t reach = ForkBytes(d, AExtents);
        if (AStart >= reach) return;
        ASize = std::min(ASize, reach - AStart);
        AResult.reserve(static_cast<std::size_t>(ASize));
        std::int64_t block = AStart / bs, skip = AStart % bs;
        std::vector<std::uint8_t> run;
        while (static_cast<std::int64_t>(AResult.size()) < ASize) {
            // Map the fork's block through the extents: a run of contiguous blocks.
            std::int64_t rest = block, disk = -1, left = 0;
            for (const THFSFileExtent& e : AExtents) {
                if (rest < e.Count) {
                    disk = e.Start == 0 ? 0 : std::int64_t(e.Start) + rest;
                    left = e.Count - rest;
                    break;
                }
                rest -= e.Count;
            }
            if (disk < 0) break;
            const std::int64_t want = ASize - static_cast<std::int64_t>(AResult.size());
            const std::int64_t blocks = std::min({left, (want + skip + bs - 1) / bs, std::max<std::int64_t>(1, kMaxReadRun / bs)});
            run.assign(static_cast<std::size_t>(blocks * bs), 0);
            if (disk > 0) {
                const std::int64_t sectors = blocks * bs / bps;
                ReadSectors(d, d->FirstSector + BlockToSector(d, disk) + IncDataSector, sectors, run.data(),
                            d->BytesPerSector);
            }
            const std::int64_t take = std::min(want, blocks * bs - skip);
            AResult.insert(AResult.end(), run.begin() + skip, run.begin() + skip + take);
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
        ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, node, 512, 0);
        if (node.size() < 14 + 42 || static_cast<std::int8_t>(node[8]) != 1) return false;
        AHeader.Depth = static_cast<std::uint16_t>(BE(node, 14, 2));
        AHeader.Root = static_cast<std::uint32_t>(BE(node, 16, 4));
        AHeader.NodeSize = static_cast<std::uint16_t>(BE(node, 14 + 18, 2));
        AHeader.BigKeys = (BE(node, 14 + 38, 4) & 0x2) != 0;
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
        p += keyLength + (ABigKeys ? 2 : 1);
        if (!UnixFS::Holds(ANode, p, 4)) break;
        const std::uint32_t child = static_cast<std::uint32_t>(BE(ANode, p, 4));
        if (child == 0) break;
        result.push_back(child);
        p += 4;
    }
    return result;
}

namespace {

// Threads and entries of one pass, with look-ups so that a thread finds the
// entry it names, and a thread met twice is kept once.
struct TLeafSink {
    TFileArray& Files;
    THFS::TThreadRecords& Threads;
    std::unordered_map<std::uint64_t, std::size_t> ByID;
    std::unordered_set<std::string> ThreadKeys;
    // Records met but not taken (a link, a device): their threads name no
    // lost entry.
    std::unordered_set<std::uint64_t>* Skipped = nullptr;

    TLeafSink(TFileArray& AFiles, THFS::TThreadRecords& AThreads) : Files(AFiles), Threads(AThreads)
    {
        for (std::size_t i = 0; i < Files.size(); ++i)
            ByID[EntryKey(Files[i].FileInfo.FirstCluster, Files[i].ParentCluster)] = i;
        for (const THFS::TThreadRecord& t : Threads) ThreadKeys.insert(Key(t));
    }
    static std::string Key(const THFS::TThreadRecord& t)
    {
        return std::to_string(t.ID) + '/' + std::to_string(t.ParentID) + '/' + t.Name;
    }
    // A thread that names a gathered entry renames it and is dropped.
    bool Apply(const THFS::TThreadRecord& t)
    {
        const auto it = ByID.find(EntryKey(t.ID, t.ParentID));
        if (it == ByID.end()) return false;
        if (!t.Name.empty()) Files[it->second].FileInfo.strName = t.Name;
        return true;
    }
    void AddThread(THFS::TThreadRecord&& t)
    {
        if (Apply(t)) return;
        if (ThreadKeys.insert(Key(t)).second) Threads.push_back(std::move(t));
    }
    void AddFile(TFile&& f)
    {
        ByID[EntryKey(f.FileInfo.FirstCluster, f.ParentCluster)] = Files.size();
        Files.push_back(std::move(f));
    }
};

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
            if (stale && (id == 0 || BE(buf, r + 84, 4) != 0 || (!folder && BE(buf, r + 4, 4) != 0))) return;
            const std::uint64_t mode = BE(buf, r + 42, 2) & 0xF000;
            if (mode == (folder ? 0x4000u : 0x8000u)) {
                TFile f;
                TFiles::ClearInfo(f.FileInfo, -1);
                f.ParentCluster = parent;
                f.FileInfo.blnFolder = folder;
                f.FileInfo.blnDeleted = stale;
                f.FileInfo.FirstCluster = id;
                f.FileInfo.strName = name;
                f.FileInfo.TimeStamp.dtCreated = CatalogDate(BE(buf, r + 12, 4));
                f.FileInfo.TimeStamp.dtModified = CatalogDate(BE(buf, r + 16, 4));
                f.FileInfo.TimeStamp.dtAccessed = CatalogDate(BE(buf, r + 24, 4));
                if (!folder) {
                    const std::uint64_t size = BE(buf, r + 88, 8);
                    f.FileInfo.aSize = size > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(size);
                    f.FileInfo.DefaultSize = f.FileInfo.aSize;
                    f.FileInfo.FirstClusters = {APosition};
                }
                ASink.AddFile(std::move(f));
            } else if (ASink.Skipped) {
                ASink.Skipped->insert(EntryKey(id, parent));
            }
            p = r + length;
        } else if (type == 3 || type == 4) {
            if (!UnixFS::Holds(buf, r, 10)) return;
            const std::int64_t chars = static_cast<std::int64_t>(BE(buf, r + 8, 2));
            THFS::TThreadRecord t;
            t.ID = parent;
            t.ParentID = static_cast<std::uint32_t>(BE(buf, r + 4, 4));
            t.Folder = type == 3;
            t.Name = ReadUnicodeName(buf, r + 10, 2 * chars, stale);
            ASink.AddThread(std::move(t));
            p = r + 10 + 2 * chars;
        } else {
            return;
        }
    }
}

// Threads that name a gathered entry (same CNID and parent) are dropped:
// the entry was met.
void DropNamedThreads(THFS::TGathered& AResult, std::unordered_set<std::uint64_t> met)
{
    for (const TFile& f : AResult.Files) met.insert(EntryKey(f.FileInfo.FirstCluster, f.ParentCluster));
    std::erase_if(AResult.Threads, [&](const THFS::TThreadRecord& t) { return met.count(EntryKey(t.ID, t.ParentID)) != 0; });
}

}  // namespace

void THFS::ParseLeafRecords(const std::vector<std::uint8_t>& buf, std::int64_t AOffset, bool AAllStale,
                            TThreadRecords& AThreads, TFileArray& AFiles, bool ABigKeys, std::int64_t ALiveCount,
                            std::int64_t ARecordArea, std::int64_t APosition)
{
    try {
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
        TLeafSink sink(AResult.Files, AResult.Threads);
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
        while (!work.empty()) {
            const TStep s = work.back();
            work.pop_back();
            if (s.Node == 0 || s.Node >= nodes || s.Height < 1 || !visited.insert(s.Node).second) continue;
            ProcessMessages();
            if (!Analysing) return;
            const std::vector<std::uint8_t> node = ReadCatalogNode(d, h, s.Node);
            if (node.empty()) continue;
            const std::int64_t height = node[9];
            const std::int8_t kind = static_cast<std::int8_t>(node[8]);
            if (height != s.Height) continue;
            const std::int64_t count = static_cast<std::int64_t>(BE(node, 10, 2));
            if (height < 2) {
                if (kind != -1) continue;
                ParseLeaf(node, 14, false, sink, h.BigKeys, count, h.NodeSize - 2 * count, s.Node);
                if (AReportProgress && total > 0) {
                    ReportAnalyseProgress(0.6 * std::min(double(AResult.Files.size()) / total, 1.0));
                    ProcessMessages();
                }
            } else if (kind == 0) {
                const std::vector<std::uint32_t> children = ReadIndexPointers(node, h.BigKeys);
                for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back({*it, height - 1});
            }
        }
        DropNamedThreads(AResult, std::move(skipped));
    } catch (...) {
    }
}

void THFS::ScanJournalArea(const TDriveInfo* d, bool AReportProgress, TGathered& AResult)
{
    AResult = TGathered{};
    try {
        if (!d || d->BytesPerSector <= 0) return;
        const THFSJournal& j = d->HFSInfo.Journal;
        if (j.Start <= 0 || j.Size <= 0) return;
        std::uint16_t nodeSize = 8192;
        bool bigKeys = true;
        GetCatalogNodeSize(d, nodeSize, bigKeys);
        const std::int64_t bps = d->BytesPerSector;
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
                if (ReadSectors(d, d->FirstSector + first + i, n, chunk.data(), d->BytesPerSector) == 0) break;
                chunkSectors = n;
            }
            if (i == 0) continue;
            const std::int64_t at = (i % 256) * bps;
            if (i % 256 >= chunkSectors) break;
            if (chunk[static_cast<std::size_t>(at + 8)] != 0xFF || chunk[static_cast<std::size_t>(at + 9)] != 1) continue;
            const std::int64_t count = static_cast<std::int64_t>(BE(chunk, at + 10, 2));
            if (count == 0) continue;
            const std::int64_t end = std::min<std::int64_t>(at + nodeSize - 2 * count, static_cast<std::int64_t>(chunk.size()));
            ParseLeaf(chunk, at + 14, true, sink, bigKeys, count, end, first + i);
        }
        DropNamedThreads(AResult, std::move(skipped));
        // What a copy gathered is read back through that copy.
        for (TFile& f : AResult.Files) {
            f.FileInfo.JournalPosition = f.FileInfo.FirstClusters.empty() ? 0 : f.FileInfo.FirstClusters.front();
            f.FileInfo.FirstClusters.clear();
        }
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
            if (node.empty() || node[9] != height) return {};
            if (height == 1) {
                TFileArray files;
                TThreadRecords threads;
                TLeafSink sink(files, threads);
                const std::int64_t count = static_cast<std::int64_t>(BE(node, 10, 2));
                ParseLeaf(node, 14, false, sink, h.BigKeys, count, h.NodeSize - 2 * count, n);
                for (const TFile& f : files)
                    if (f.FileInfo.FirstCluster == 2) return f.FileInfo.strName;
                return {};
            }
            const std::vector<std::uint32_t> children = ReadIndexPointers(node, h.BigKeys);
            if (children.empty()) return {};
            n = children.front();
        }
    } catch (...) {
    }
    return {};
}
