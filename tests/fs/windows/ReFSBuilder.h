// A writer of small ReFS volumes for the tests, built from the layouts the
// analyser reads (volume header and copy, superblock and its two copies,
// two checkpoints, a container table, an object table, directory tables
// with descriptor, file and link rows, attribute tables with data in the
// row, extents in the row or in a tree of extent pages).
//
// No Linux tool writes ReFS and no whole Windows-made image is public, so
// these volumes can only show that the analyser agrees with the layouts it
// was written from, not with Windows: the real fragments in the shared
// fixtures (test_ReFS_Fragments.cpp) are what ties it to Windows' bytes.
//
// Addressing: bands of 16,384 clusters; the container table lists band b
// (from 1) at physical cluster (b - 1) * 16,384, so a physical cluster p of
// the first band has the virtual number 32,768 + p and one of the second
// 65,536 + (p - 16,384). On volumes past 32,768 clusters a physical number
// read as a virtual one lands elsewhere (as on Windows' volumes). Metadata
// pages sit from PageBase at multiples of the page size, file data in the
// upper half (below the pages when they start in the upper half).
//
// Keys: the layout the analyser was written from (an attribute's type at
// key + 8, its name from key + 12, a folder link's times at twice its value
// offset), or with WindowsKeys the one Windows writes (0x0002 and 0x8000
// at key + 8, the type at key + 12, the name from key + 16; a link's times
// from its value start), as the real 3.14 root page in the fixtures holds.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ReFSTest {

using TBytes = std::vector<std::uint8_t>;

inline void Put(TBytes& b, std::size_t at, std::uint64_t v, int n)
{
    if (b.size() < at + n) b.resize(at + n, 0);
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline TBytes Utf16(const std::string& s)
{
    // The tests' names are ASCII.
    TBytes r;
    for (char c : s) {
        r.push_back(static_cast<std::uint8_t>(c));
        r.push_back(0);
    }
    return r;
}

inline std::size_t Align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// A row: size, key offset and size, value offset and size, key, value.
inline TBytes MakeRow(const TBytes& key, const TBytes& value, std::size_t minSize = 0)
{
    const std::size_t keyAt = 0x10;
    const std::size_t valueAt = Align8(keyAt + key.size());
    TBytes r(std::max(Align8(valueAt + value.size()), minSize), 0);
    Put(r, 0, r.size(), 4);
    Put(r, 4, keyAt, 2);
    Put(r, 6, key.size(), 2);
    Put(r, 10, valueAt, 2);
    Put(r, 12, value.size(), 2);
    std::copy(key.begin(), key.end(), r.begin() + keyAt);
    std::copy(value.begin(), value.end(), r.begin() + valueAt);
    return r;
}

// A node: index header (0x28 bytes), the live rows, then the deleted ones
// (not in the key index), then the key index. Offsets are from the header.
inline TBytes MakeNode(const std::vector<TBytes>& live, std::uint8_t level, const std::vector<TBytes>& deleted = {},
                       std::size_t slack = 0)
{
    TBytes n(0x28, 0);
    std::vector<std::size_t> offsets;
    for (const TBytes& r : live) {
        offsets.push_back(n.size());
        n.insert(n.end(), r.begin(), r.end());
    }
    for (const TBytes& r : deleted) n.insert(n.end(), r.begin(), r.end());
    const std::size_t dataEnd = n.size();
    n.resize(Align8(n.size() + slack + 8), 0);  // a zero row size ends the free space
    const std::size_t keyIndex = n.size();
    for (std::size_t o : offsets) {
        const std::size_t at = n.size();
        n.resize(at + 4, 0);
        Put(n, at, o, 4);
    }
    Put(n, 0, 0x28, 4);
    Put(n, 4, dataEnd, 4);
    Put(n, 12, level, 1);
    Put(n, 16, keyIndex, 4);
    Put(n, 20, live.size(), 4);
    Put(n, 32, n.size(), 4);
    return n;
}

// An embedded table: index root (size, fixed-data offset 0x28), fixed data, node.
inline TBytes MakeEmbedded(const TBytes& fixed, const TBytes& node)
{
    TBytes v(0x28, 0);
    v.insert(v.end(), fixed.begin(), fixed.end());
    v.resize(Align8(v.size()), 0);
    Put(v, 0, v.size(), 4);
    Put(v, 4, 0x28, 2);
    v.insert(v.end(), node.begin(), node.end());
    return v;
}

struct TTimes {
    std::uint64_t Created = 0, Modified = 0, Changed = 0, Accessed = 0;
};

inline TBytes TimesAndFlags(const TTimes& t, std::uint32_t flags, std::size_t size)
{
    TBytes f(size, 0);
    Put(f, 0, t.Created, 8);
    Put(f, 8, t.Modified, 8);
    Put(f, 16, t.Changed, 8);
    Put(f, 24, t.Accessed, 8);
    Put(f, 32, flags, 4);
    return f;
}

struct TExtentSpec {
    std::uint32_t FileOffset = 0;  // clusters
    std::int64_t Block = 0;        // virtual; 0 sparse
    std::uint32_t Count = 0;
};

inline TBytes ExtentRow(const TExtentSpec& e)
{
    TBytes r(24, 0);
    Put(r, 0, static_cast<std::uint64_t>(e.Block), 8);
    Put(r, 12, e.FileOffset, 4);
    Put(r, 20, e.Count, 4);
    return r;
}

// How a file's main data is stored.
enum class TStore { InRow, Extents, ExtentTree, Sparse, Gap, Empty };

struct TManifestEntry {
    std::string Path;
    bool Folder = false;
    bool Deleted = false;
    std::int64_t Size = 0;
    TTimes Times;
    TBytes Data;
    std::map<std::string, TBytes> Streams;  // named streams
};

class TBuilder {
public:
    static constexpr std::int64_t kBand = 16384;
    static constexpr std::int64_t kRoot = 0x600;

    TBuilder(std::int32_t ABytesPerSector, std::int32_t ASectorsPerCluster, std::int64_t AClusters)
        : Bps(ABytesPerSector), Spc(ASectorsPerCluster), Clusters(AClusters)
    {
        Cluster = static_cast<std::int64_t>(Bps) * Spc;
        Page = std::max<std::int64_t>(Cluster, 16384);
        PageClusters = Page / Cluster;
        NextPage = Align(40);
        NextData = Clusters / 2;
        DataEnd = Clusters - 4;
        Folders[kRoot] = TFolder{};
        Folders[kRoot].Path = "";
        Folders[kRoot].Times = Stamp(1);
    }

    std::int32_t Bps, Spc;
    std::int64_t Clusters, Cluster = 0, Page = 0, PageClusters = 0;
    std::string Label = "BUILT";
    std::vector<TManifestEntry> Manifest;
    // Faults to write.
    bool WipeHeader = false, DamageSuperblock = false, DamageCheckpoint1 = false;
    // The header copy in the last sector wiped too (a volume only its tables place).
    bool WipeHeaderCopy = false;
    // The container table as an inner page over its leaf (the inner page first).
    bool InnerContainer = false;
    // The volume information's creation time (FILETIME) and version.
    std::uint64_t VolumeCreated = 134118746450000000ULL;
    std::int64_t StaleFolderBlock = -1;
    // Folders whose link row in the parent lies in free space only (a deleted link).
    std::vector<std::int64_t> DeletedLinks;
    // Empty pages left before the stale folder page.
    std::int64_t StaleGapPages = 0;
    // Attribute and link keys as Windows writes them.
    bool WindowsKeys = false;
    // The first cluster of the metadata pages (set before anything is added).
    std::int64_t PageBase = 40;
    // A folder whose table is a two-level tree of FanOutInner inner pages
    // (at most 300: one root page names them),
    // each naming its one leaf FanOutRows times.
    std::int64_t FanOutFolder = -1;
    int FanOutInner = 0, FanOutRows = 0;
    // Further objects whose table is the fan-out folder's (the same root).
    int FanOutObjects = 0;
    // The next file stored as TStore::Extents gets one extent at this
    // virtual cluster, its data not written (the test writes RawClusters).
    std::int64_t NextExtentBlock = -1;
    std::map<std::int64_t, TBytes> RawClusters;  // physical cluster -> bytes written there

    // Physical p lies in band p / kBand + 1, whose virtual clusters start at twice its number of bands.
    static std::int64_t Virtual(std::int64_t p) { return 2 * kBand * (p / kBand + 1) + p % kBand; }
    static TTimes Stamp(int i)
    {
        // 2026-01-02 03:04:05 UTC plus i seconds, and later times for the others.
        const std::uint64_t base = 134118746450000000ULL + static_cast<std::uint64_t>(i) * 10000000ULL;
        return TTimes{base, base + 1000000, base + 2000000, base + 3000000};
    }

    // A folder below AParent; its object number.
    std::int64_t AddFolder(std::int64_t AParent, const std::string& AName)
    {
        const std::int64_t id = 0x700 + static_cast<std::int64_t>(Folders.size()) - 1;
        TFolder f;
        f.Parent = AParent;
        f.Name = AName;
        f.Path = Folders[AParent].Path.empty() ? AName : Folders[AParent].Path + "/" + AName;
        f.Times = Stamp(static_cast<int>(id));
        Folders[id] = f;
        Folders[AParent].Links.push_back(id);
        Manifest.push_back(TManifestEntry{f.Path, true, false, 0, f.Times, {}, {}});
        return id;
    }

    // A file in AFolder; its data stored as asked; named streams beside it.
    void AddFile(std::int64_t AFolder, const std::string& AName, const TBytes& AData, TStore AStore = TStore::Extents,
                 const std::map<std::string, TBytes>& AStreams = {}, bool ADeleted = false)
    {
        TFolder& f = Folders[AFolder];
        const std::int64_t number = NextFileNumber++;
        const TTimes t = Stamp(static_cast<int>(number));
        TBytes expected = AData;
        std::vector<TBytes> attributes;
        attributes.push_back(DataAttribute("", AData, AStore, expected));
        for (const auto& [name, bytes] : AStreams) {
            TBytes e = bytes;
            attributes.push_back(DataAttribute(name, bytes, TStore::Extents, e));
        }
        TBytes fixed = TimesAndFlags(t, 0x20, 0x60);
        Put(fixed, 48, AData.size(), 8);
        Put(fixed, 0x58, static_cast<std::uint64_t>(number), 8);
        TBytes key(4, 0);
        Put(key, 0, 0x10030, 4);
        const TBytes name = Utf16(AName);
        key.insert(key.end(), name.begin(), name.end());
        const TBytes row = MakeRow(key, MakeEmbedded(fixed, MakeNode(attributes, 0)));
        (ADeleted ? f.DeletedRows : f.Rows).push_back(row);
        Manifest.push_back(TManifestEntry{f.Path.empty() ? AName : f.Path + "/" + AName, false, ADeleted,
                                          static_cast<std::int64_t>(AData.size()), t, expected, AStreams});
    }

    // Metadata pages from cluster ABase on; above the volume's middle the
    // file data goes below them.
    void SetPageBase(std::int64_t ABase)
    {
        PageBase = ABase;
        NextPage = Align(ABase);
        if (ABase >= Clusters / 2) {
            NextData = 64;
            DataEnd = NextPage;
        }
    }

    // A folder page that no object names (an old copy): listed only by the sweep.
    void AddStaleFolder(const std::string& AName, const std::string& AFileName, const TBytes& AData)
    {
        StaleName = AName;
        StaleFile = AFileName;
        StaleData = AData;
    }

    // Writes the image.
    void Write(const std::string& APath)
    {
        std::map<std::int64_t, TBytes> pages;  // physical block -> page bytes
        // Directory tables.
        std::map<std::int64_t, std::int64_t> roots;  // object -> virtual root
        for (auto& [id, f] : Folders) roots[id] = Virtual(WriteFolder(id, f, pages));
        for (int i = 0; i < FanOutObjects && FanOutFolder >= 0; ++i) roots[0x8000 + i] = roots[FanOutFolder];
        if (!StaleName.empty()) {
            TFolder s;
            s.Parent = kRoot;
            s.Name = StaleName;
            s.Times = Stamp(900);
            const std::int64_t id = 0x7FF;
            TBytes expected = StaleData;
            std::vector<TBytes> attrs{DataAttribute("", StaleData, TStore::Extents, expected)};
            TBytes fixed = TimesAndFlags(Stamp(901), 0x20, 0x60);
            Put(fixed, 48, StaleData.size(), 8);
            Put(fixed, 0x58, 999, 8);
            TBytes key(4, 0);
            Put(key, 0, 0x10030, 4);
            const TBytes name = Utf16(StaleFile);
            key.insert(key.end(), name.begin(), name.end());
            s.Rows.push_back(MakeRow(key, MakeEmbedded(fixed, MakeNode(attrs, 0))));
            // After every listed page, so the sweep (which starts at the lowest root) meets it.
            for (std::int64_t i = 0; i < StaleGapPages; ++i) AllocPage();
            StaleFolderBlock = WriteFolder(id, s, pages);
            Manifest.push_back(TManifestEntry{StaleName, true, true, 0, s.Times, {}, {}});
            Manifest.push_back(TManifestEntry{StaleName + "/" + StaleFile, false, true,
                                              static_cast<std::int64_t>(StaleData.size()), Stamp(901), expected, {}});
        }
        // Volume information object: the name row 0x510 and the information
        // row 0x520 (version at 128, creation time at 160).
        {
            TBytes key(8, 0);
            Put(key, 0, 0x510, 8);
            TBytes infoKey(8, 0);
            Put(infoKey, 0, 0x520, 8);
            TBytes info(0xA8, 0);
            Put(info, 128, 3, 1);
            Put(info, 129, 14, 1);
            Put(info, 160, VolumeCreated, 8);
            const std::int64_t b = AllocPage();
            VolumeInfoBlock = b;
            pages[b] = MakePage(b, 0x500, MakeNode({MakeRow(key, Utf16(Label)), MakeRow(infoKey, info)}, 0));
            roots[0x500] = Virtual(b);
        }
        // Object table.
        std::vector<TBytes> objectRows;
        for (const auto& [id, block] : roots) {
            TBytes key(16, 0);
            Put(key, 8, static_cast<std::uint64_t>(id), 8);
            TBytes value(0x40, 0);
            Put(value, 32, static_cast<std::uint64_t>(block), 8);
            objectRows.push_back(MakeRow(key, value));
        }
        const std::int64_t objectTable = AllocPage();
        pages[objectTable] = MakePage(objectTable, 2, MakeNode(objectRows, 0));
        // Container table: bands 1 and 2, the clusters in use of the first
        // counted. Its pages name their physical block, as Windows' do.
        const std::int64_t containerInner = InnerContainer ? AllocPage() : -1;
        const std::int64_t container = AllocPage();
        {
            std::vector<TBytes> rows;
            const std::int64_t fields = Cluster == 4096 ? 0x90 : 0xD0;
            const std::int64_t bands = std::max<std::int64_t>(2, (Clusters + kBand - 1) / kBand);
            for (std::int64_t band = 1; band <= bands; ++band) {
                TBytes key(0x10, 0);
                Put(key, 0, static_cast<std::uint64_t>(band), 8);
                TBytes r(0x10 + fields + 0x10, 0);
                Put(r, 0, r.size(), 4);
                Put(r, 4, 0x10, 2);
                Put(r, 6, 0x10, 2);
                Put(r, 10, 0x20, 2);
                Put(r, 12, r.size() - 0x20, 2);
                Put(r, 0x10, static_cast<std::uint64_t>(band), 8);
                if (band == 1) InUseCount = UsedClusters();
                Put(r, 0x10 + 0x20, band == 1 ? static_cast<std::uint64_t>(InUseCount) : 0, 8);
                Put(r, 0x10 + fields, static_cast<std::uint64_t>((band - 1) * kBand), 8);
                Put(r, 0x10 + fields + 8, kBand, 8);
                rows.push_back(r);
            }
            pages[container] = MakePage(container, 0xB, MakeNode(rows, 0), false);
            if (InnerContainer)
                pages[containerInner] = MakePage(containerInner, 0xB, MakeNode({ChildRow(container)}, 1), false);
        }
        const std::int64_t containerRoot = InnerContainer ? containerInner : container;
        // Two checkpoints.
        const std::int64_t cp[2] = {AllocPage(), AllocPage()};
        for (int i = 0; i < 2; ++i) {
            TBytes p(static_cast<std::size_t>(Page), 0);
            Header(p, "CHKP", cp[i], 0);
            Put(p, 0x90, 13, 4);
            for (int r = 0; r < 13; ++r) Put(p, 0x94 + 4 * r, 0x100 + 0x10 * r, 4);
            Put(p, 0x100 + 0x10 * 0, static_cast<std::uint64_t>(Virtual(objectTable)), 8);
            Put(p, 0x100 + 0x10 * 5, static_cast<std::uint64_t>(Virtual(objectTable)), 8);
            Put(p, 0x100 + 0x10 * 7, static_cast<std::uint64_t>(containerRoot), 8);
            Put(p, 0x100 + 0x10 * 8, static_cast<std::uint64_t>(containerRoot), 8);
            if (i == 0 && DamageCheckpoint1) std::memcpy(p.data(), "XXXX", 4);
            pages[cp[i]] = p;
        }
        // Superblock at block 30 and its copies three and two clusters before the end.
        TBytes super(static_cast<std::size_t>(Page), 0);
        Header(super, "SUPB", 30, 0);
        Put(super, 0x70, 0xC0, 4);
        Put(super, 0xC0, static_cast<std::uint64_t>(cp[0]), 8);
        Put(super, 0xC8, static_cast<std::uint64_t>(cp[1]), 8);

        const int fd = ::open(APath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("cannot write " + APath);
        auto write = [&](std::int64_t AByte, const TBytes& b, std::size_t n) {
            n = std::min<std::size_t>(n, static_cast<std::size_t>(Clusters * Cluster - AByte));
            if (::pwrite(fd, b.data(), n, AByte) != static_cast<ssize_t>(n)) throw std::runtime_error("short write");
        };
        if (::ftruncate(fd, Clusters * Cluster) != 0) throw std::runtime_error("cannot size image");
        for (const auto& [block, bytes] : pages) write(block * Cluster, bytes, bytes.size());
        for (const auto& [block, bytes] : Data) write(block * Cluster, bytes, bytes.size());
        for (const auto& [block, bytes] : RawClusters) write(block * Cluster, bytes, bytes.size());
        TBytes damaged = super;
        if (DamageSuperblock) std::memcpy(damaged.data(), "XXXX", 4);
        write(30 * Cluster, damaged, 0x200);
        for (std::int64_t c : {Clusters - 3, Clusters - 2}) write(c * Cluster, super, 0x200);
        TBytes vbr(static_cast<std::size_t>(Bps), 0);
        std::memcpy(vbr.data() + 3, "ReFS\0\0\0\0", 8);
        std::memcpy(vbr.data() + 16, "FSRS", 4);
        Put(vbr, 24, static_cast<std::uint64_t>(Clusters * Spc), 8);
        Put(vbr, 32, static_cast<std::uint64_t>(Bps), 4);
        Put(vbr, 36, static_cast<std::uint64_t>(Spc), 4);
        Put(vbr, 40, 3, 1);
        Put(vbr, 41, 14, 1);
        if (!WipeHeaderCopy) write((Clusters * Spc - 1) * Bps, vbr, vbr.size());
        if (!WipeHeader) write(0, vbr, vbr.size());
        ::close(fd);
        ObjectTableBlock = objectTable;
        ContainerBlock = container;
        ContainerInnerBlock = containerInner;
        Checkpoints[0] = cp[0];
        Checkpoints[1] = cp[1];
    }

    std::int64_t ObjectTableBlock = 0, ContainerBlock = 0, ContainerInnerBlock = -1, VolumeInfoBlock = 0,
                 Checkpoints[2] = {0, 0};
    // The clusters in use the container table holds.
    std::int64_t InUseCount = 0;
    std::int64_t UsedClusters() const
    {
        std::int64_t n = NextPage;
        for (const auto& [b, bytes] : Data) n += static_cast<std::int64_t>((bytes.size() + Cluster - 1) / Cluster);
        return n;
    }
    // Files of one folder per leaf page (then an inner node over the leaves).
    std::size_t RowsPerLeaf = 24;
    // The level of the extent-page tree of TStore::ExtentTree (1 or 2).
    int ExtentTreeDepth = 1;

private:
    struct TFolder {
        std::int64_t Parent = kRoot;
        std::string Name, Path;
        TTimes Times;
        std::vector<std::int64_t> Links;
        std::vector<TBytes> Rows, DeletedRows;
    };
    std::map<std::int64_t, TFolder> Folders;
    std::map<std::int64_t, TBytes> Data;  // physical first cluster -> bytes
    std::int64_t NextPage = 0, NextData = 0, NextFileNumber = 0x1000;
    std::string StaleName, StaleFile;
    TBytes StaleData;
    std::map<std::int64_t, TBytes> ExtraPages;

    std::int64_t Align(std::int64_t b) const { return (b + PageClusters - 1) / PageClusters * PageClusters; }
    std::int64_t DataEnd = 0;
    std::int64_t AllocPage()
    {
        const std::int64_t b = NextPage;
        NextPage += PageClusters;
        if (NextPage >= (PageBase >= Clusters / 2 ? Clusters - 4 : Clusters / 2))
            throw std::runtime_error("volume too small for its pages");
        return b;
    }
    // Data clusters: physical first cluster.
    std::int64_t AllocData(const TBytes& bytes)
    {
        const std::int64_t n = std::max<std::int64_t>(1, static_cast<std::int64_t>((bytes.size() + Cluster - 1) / Cluster));
        const std::int64_t b = NextData;
        NextData += n;
        if (NextData > DataEnd) throw std::runtime_error("volume too small for its data");
        Data[b] = bytes;
        return b;
    }

    void Header(TBytes& p, const char* sig, std::int64_t block, std::int64_t table) const
    {
        std::memcpy(p.data(), sig, 4);
        Put(p, 4, 2, 4);
        Put(p, 32, static_cast<std::uint64_t>(block), 8);
        Put(p, 72, static_cast<std::uint64_t>(table), 8);
    }
    TBytes MakePage(std::int64_t block, std::int64_t table, const TBytes& node, bool AVirtual = true) const
    {
        TBytes p(static_cast<std::size_t>(Page), 0);
        Header(p, "MSB+", AVirtual ? Virtual(block) : block, table);
        Put(p, 80, 0x28, 4);  // index root: the node follows at 80 + 0x28
        if (80 + 0x28 + node.size() > p.size()) throw std::runtime_error("page overflow");
        std::copy(node.begin(), node.end(), p.begin() + 80 + 0x28);
        return p;
    }

    // A $DATA attribute row; AExpected becomes the bytes a reader must give.
    // An attribute row's key: its type and name.
    TBytes AttributeKey(std::uint16_t AType, const std::string& AName) const
    {
        TBytes key(WindowsKeys ? 16 : 12, 0);
        if (WindowsKeys) {
            Put(key, 8, 0x0002, 2);
            Put(key, 10, 0x8000, 2);
        }
        Put(key, WindowsKeys ? 12 : 8, AType, 2);
        const TBytes n = Utf16(AName);
        key.insert(key.end(), n.begin(), n.end());
        return key;
    }

    TBytes DataAttribute(const std::string& AName, const TBytes& AData, TStore AStore, TBytes& AExpected)
    {
        const TBytes key = AttributeKey(0x80, AName);
        if (AStore == TStore::InRow) {
            TBytes value(12, 0);  // no embedded table: a root size of 0
            Put(value, 4, AData.size(), 4);
            value.insert(value.end(), AData.begin(), AData.end());
            return MakeRow(key, value);
        }
        const std::int64_t clusters = static_cast<std::int64_t>((AData.size() + Cluster - 1) / Cluster);
        std::vector<TExtentSpec> extents;
        AExpected = AData;
        if (AStore == TStore::Extents && clusters > 0 && NextExtentBlock >= 0) {
            extents.push_back({0, NextExtentBlock, static_cast<std::uint32_t>(clusters)});
            NextExtentBlock = -1;
        } else if (AStore == TStore::Extents && clusters > 0) {
            extents.push_back({0, Virtual(AllocData(AData)), static_cast<std::uint32_t>(clusters)});
        } else if (AStore == TStore::Sparse || AStore == TStore::Gap) {
            // First cluster stored, second sparse (a Block of 0) or missing (a gap), the rest stored.
            const std::size_t c = static_cast<std::size_t>(Cluster);
            TBytes first(AData.begin(), AData.begin() + std::min(c, AData.size()));
            extents.push_back({0, Virtual(AllocData(first)), 1});
            if (AStore == TStore::Sparse) extents.push_back({1, 0, 1});
            if (AData.size() > 2 * c) {
                TBytes rest(AData.begin() + 2 * c, AData.end());
                extents.push_back({2, Virtual(AllocData(rest)), static_cast<std::uint32_t>(clusters - 2)});
            }
            std::fill(AExpected.begin() + std::min(c, AExpected.size()),
                      AExpected.begin() + std::min(2 * c, AExpected.size()), 0);
        } else if (AStore == TStore::ExtentTree) {
            // One extent per cluster, in extent pages below the attribute.
            for (std::int64_t i = 0; i < clusters; ++i) {
                const std::size_t c = static_cast<std::size_t>(Cluster);
                TBytes piece(AData.begin() + i * c, AData.begin() + std::min<std::size_t>((i + 1) * c, AData.size()));
                // Every other cluster one apart, so no two extents touch.
                extents.push_back({static_cast<std::uint32_t>(i), Virtual(AllocData(piece)), 1});
                AllocData(TBytes(1, 0xEE));
            }
        }
        TBytes node;
        if (AStore == TStore::ExtentTree) {
            node = MakeNode(ExtentTreeChildren(extents), ExtentTreeDepth == 1 ? 1 : 2);
        } else {
            std::vector<TBytes> rows;
            for (const TExtentSpec& e : extents) rows.push_back(ExtentRow(e));
            node = MakeNode(rows, 0);
        }
        TBytes fixed(0x20, 0);
        Put(fixed, 12, static_cast<std::uint64_t>(clusters * Cluster), 8);
        Put(fixed, 20, AData.size(), 8);
        return MakeRow(key, MakeEmbedded(fixed, node));
    }

    // Extent pages holding a few extents each; the rows naming them.
    std::vector<TBytes> ExtentTreeChildren(const std::vector<TExtentSpec>& extents)
    {
        std::vector<TBytes> children;
        std::vector<std::int64_t> leaves;
        for (std::size_t i = 0; i < extents.size(); i += 3) {
            std::vector<TBytes> rows;
            for (std::size_t j = i; j < std::min(i + 3, extents.size()); ++j) rows.push_back(ExtentRow(extents[j]));
            const std::int64_t b = AllocPage();
            PendingPages[b] = MakePage(b, 0x1FFF, MakeNode(rows, 0));
            leaves.push_back(b);
        }
        if (ExtentTreeDepth == 1) {
            for (std::int64_t b : leaves) children.push_back(ChildRow(Virtual(b)));
            return children;
        }
        // Depth 2: one inner extent page over the leaves.
        std::vector<TBytes> rows;
        for (std::int64_t b : leaves) rows.push_back(ChildRow(Virtual(b)));
        const std::int64_t inner = AllocPage();
        PendingPages[inner] = MakePage(inner, 0x1FFF, MakeNode(rows, 1));
        children.push_back(ChildRow(Virtual(inner)));
        return children;
    }

public:
    static TBytes ChildRow(std::int64_t block)
    {
        TBytes key(8, 0);
        Put(key, 0, static_cast<std::uint64_t>(block), 8);
        TBytes value(0x18, 0);
        Put(value, 0, static_cast<std::uint64_t>(block), 8);
        return MakeRow(key, value);
    }
    std::map<std::int64_t, TBytes> PendingPages;

private:
    // Writes a folder's table; its root page's physical block.
    std::int64_t WriteFolder(std::int64_t id, TFolder& f, std::map<std::int64_t, TBytes>& pages)
    {
        for (auto& [b, p] : PendingPages) pages[b] = p;
        PendingPages.clear();
        std::vector<TBytes> rows;
        std::vector<TBytes> deletedRows = f.DeletedRows;
        // The descriptor with its name link.
        {
            TBytes key(4, 0);
            Put(key, 0, 0x10, 4);
            TBytes linkValue(0x10, 0);
            Put(linkValue, 8, 0x10, 2);  // the link's fields start 0x10 further
            TBytes fields(0x52, 0);
            Put(fields, 8, static_cast<std::uint64_t>(f.Parent), 8);
            const TBytes n = Utf16(f.Name);
            Put(fields, 0x48, n.size() / 2, 2);
            fields.insert(fields.end(), n.begin(), n.end());
            linkValue.insert(linkValue.end(), fields.begin(), fields.end());
            const TBytes link = MakeRow(AttributeKey(0x38, ""), linkValue);
            rows.push_back(MakeRow(key, MakeEmbedded(TimesAndFlags(f.Times, 0x10, 0x28), MakeNode({link}, 0))));
        }
        // Links to the sub-folders, with their times at twice the value offset.
        for (std::int64_t child : f.Links) {
            const TFolder& c = Folders[child];
            TBytes key(4, 0);
            Put(key, 0, 0x20030, 4);
            const TBytes n = Utf16(c.Name);
            key.insert(key.end(), n.begin(), n.end());
            TBytes value(WindowsKeys ? 0x30 : 0x10, 0);
            Put(value, 8, static_cast<std::uint64_t>(child), 8);
            TBytes r = MakeRow(key, value);
            // Windows' link holds its times in its value, a row too short
            // for the other layout's places.
            const std::size_t base = WindowsKeys ? 0x10 + Align8(key.size()) : 2 * (0x10 + Align8(key.size()));
            r.resize(Align8(base + 0x30), 0);
            Put(r, 0, r.size(), 4);
            Put(r, base + 0x10, c.Times.Created, 8);
            Put(r, base + 0x18, c.Times.Modified, 8);
            Put(r, base + 0x28, c.Times.Accessed, 8);
            if (std::find(DeletedLinks.begin(), DeletedLinks.end(), child) != DeletedLinks.end())
                deletedRows.push_back(r);
            else
                rows.push_back(r);
        }
        rows.insert(rows.end(), f.Rows.begin(), f.Rows.end());
        // Leaves of RowsPerLeaf rows; deleted rows in the last leaf's free space.
        std::vector<std::int64_t> leaves;
        for (std::size_t i = 0; i < rows.size() || leaves.empty(); i += RowsPerLeaf) {
            std::vector<TBytes> part(rows.begin() + std::min(i, rows.size()),
                                     rows.begin() + std::min(i + RowsPerLeaf, rows.size()));
            const bool last = i + RowsPerLeaf >= rows.size();
            const std::int64_t b = AllocPage();
            pages[b] = MakePage(b, id, MakeNode(part, 0, last ? deletedRows : std::vector<TBytes>{}));
            leaves.push_back(b);
        }
        if (id == FanOutFolder && FanOutInner > 0) {
            // Inner pages that name the one leaf over and over.
            std::vector<TBytes> top;
            for (int i = 0; i < FanOutInner; ++i) {
                const std::int64_t b = AllocPage();
                pages[b] = MakePage(b, id, MakeNode(std::vector<TBytes>(FanOutRows, ChildRow(Virtual(leaves.front()))), 1));
                top.push_back(ChildRow(Virtual(b)));
            }
            const std::int64_t root = AllocPage();
            pages[root] = MakePage(root, id, MakeNode(top, 2));
            return root;
        }
        if (leaves.size() == 1) return leaves.front();
        std::vector<TBytes> inner;
        for (std::int64_t b : leaves) inner.push_back(ChildRow(Virtual(b)));
        const std::int64_t root = AllocPage();
        pages[root] = MakePage(root, id, MakeNode(inner, 1));
        return root;
    }
};

}  // namespace ReFSTest
