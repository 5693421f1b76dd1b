// APFS: the lowest layer against hand-made objects (storage flags, tables
// of contents, object-map look-ups over several transactions, drive-wide
// numbers, times, the coincidence search, recognition and geometry),
// hostile trees in a memory-backed container (loops, levels, tables and
// fields past their bounds, a root outside the container), a file's
// extents, data, fragments and size on disk, and the times of a
// macOS-made tree to the millisecond against istat.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "fs/VolumeTestSupport.h"
#include "fs/unix/e_uAPFS.h"

namespace {

using TBytes = std::vector<std::uint8_t>;
constexpr std::size_t kBlock = 4096;

void Put(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize)
{
    for (int i = 0; i < ASize; ++i) b[AAt + i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

void Checksum(TBytes& b, std::size_t AAt = 0)
{
    Put(b, AAt, TAPFS::ObjectChecksum(b.data() + AAt, kBlock), 8);
}

// An object header at AAt.
void PutHeader(TBytes& b, std::size_t AAt, std::int64_t AID, std::int64_t AXid, std::uint16_t AType,
               std::uint16_t AFlags, std::uint16_t ASubtype)
{
    Put(b, AAt + 8, AID, 8);
    Put(b, AAt + 16, AXid, 8);
    Put(b, AAt + 24, AType, 2);
    Put(b, AAt + 26, AFlags, 2);
    Put(b, AAt + 28, ASubtype, 2);
}

// A B-tree node of one block (variable-size entries unless AFixed), its
// entries' keys and values laid out as the format does.
struct TNodeMaker {
    std::uint16_t Level = 0;
    bool Root = true, Fixed = false;
    std::uint16_t Type = 2, Subtype = 14, StorageFlags = 0x4000;
    std::int64_t ID = 1, Xid = 1;
    std::uint32_t TreeFlags = 0;
    std::vector<std::pair<TBytes, TBytes>> Entries;

    TBytes Make() const
    {
        TBytes b(kBlock, 0);
        PutHeader(b, 0, ID, Xid, Type, StorageFlags, Subtype);
        const std::uint16_t flags = (Root ? 1 : 0) | (Level == 0 ? 2 : 0) | (Fixed ? 4 : 0);
        Put(b, 32, flags, 2);
        Put(b, 34, Level, 2);
        Put(b, 36, Entries.size(), 4);
        const std::size_t width = Fixed ? 4 : 8;
        const std::uint16_t tlen = static_cast<std::uint16_t>(width * Entries.size());
        Put(b, 40, 0, 2);
        Put(b, 42, tlen, 2);
        const std::size_t keys = 56 + tlen, vend = Root ? kBlock - 40 : kBlock;
        std::size_t k = 0, v = 0;
        for (std::size_t i = 0; i < Entries.size(); ++i) {
            const TBytes& key = Entries[i].first;
            const TBytes& val = Entries[i].second;
            v += val.size();
            std::memcpy(b.data() + keys + k, key.data(), key.size());
            std::memcpy(b.data() + vend - v, val.data(), val.size());
            const std::size_t t = 56 + width * i;
            if (Fixed) {
                Put(b, t, k, 2);
                Put(b, t + 2, v, 2);
            } else {
                Put(b, t, k, 2);
                Put(b, t + 2, key.size(), 2);
                Put(b, t + 4, v, 2);
                Put(b, t + 6, val.size(), 2);
            }
            k += key.size();
        }
        if (Root) {
            Put(b, kBlock - 40, TreeFlags, 4);
            Put(b, kBlock - 36, kBlock, 4);
            Put(b, kBlock - 32, Fixed ? 16 : 0, 4);
            Put(b, kBlock - 28, Fixed ? 16 : 0, 4);
        }
        TBytes out = b;
        Checksum(out);
        return out;
    }
};

TBytes Bytes(std::initializer_list<std::pair<std::uint64_t, int>> AFields)
{
    TBytes b;
    for (const auto& [value, size] : AFields)
        for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return b;
}

std::uint64_t KeyWord(std::int64_t AID, std::uint8_t AType) { return std::uint64_t(AID) | std::uint64_t(AType) << 60; }

// An object-map leaf entry: key (oid, xid), value (flags, size, address).
std::pair<TBytes, TBytes> MapEntry(std::int64_t AID, std::int64_t AXid, std::int64_t AAddress)
{
    return {Bytes({{AID, 8}, {AXid, 8}}), Bytes({{0, 4}, {kBlock, 4}, {AAddress, 8}})};
}

// A file-extent record of stream AID.
std::pair<TBytes, TBytes> ExtentEntry(std::int64_t AID, std::int64_t AOffset, std::int64_t ALength, std::int64_t ABlock)
{
    return {Bytes({{KeyWord(AID, 8), 8}, {AOffset, 8}}), Bytes({{ALength, 8}, {ABlock, 8}, {0, 8}})};
}

// A container held in memory, read through the ordinary sector path.
struct TMemContainer {
    int Fd = -1;
    explicit TMemContainer(const std::vector<TBytes>& ABlocks)
    {
        Fd = ::memfd_create("velmora-test-apfs", MFD_CLOEXEC);
        for (std::size_t i = 0; Fd >= 0 && i < ABlocks.size(); ++i)
            if (!ABlocks[i].empty() && ::pwrite(Fd, ABlocks[i].data(), kBlock, off_t(i * kBlock)) != off_t(kBlock)) Fd = -1;
        if (Fd >= 0 && ::ftruncate(Fd, off_t(ABlocks.size() * kBlock)) != 0) Fd = -1;
    }
    ~TMemContainer()
    {
        if (Fd >= 0) ::close(Fd);
    }
    TDriveInfo Drive(std::int64_t ABlocks) const
    {
        TDriveInfo d;
        d.Drive = "/proc/self/fd/" + std::to_string(Fd);
        d.DriveKind = TDriveStringKind::dskImage;
        d.FileSystem = TFileSystem::fsAPFS;
        d.BytesPerSector = 512;
        d.SectorsCount = ABlocks * 8;
        d.APFSInfo.BlockSize = kBlock;
        d.APFSInfo.TotalBlockCount = ABlocks;
        return d;
    }
};

TBytes ObjectMapObject(std::int64_t ABlock, std::int64_t ATreeRoot)
{
    TBytes b(kBlock, 0);
    PutHeader(b, 0, ABlock, 1, 11, 0x4000, 0);
    Put(b, 48, ATreeRoot, 8);
    Checksum(b);
    return b;
}

std::string MillisecondText(TDateTime AValue)
{
    const double ms = std::round((AValue - 25569.0) * 86400000.0);
    const std::time_t s = static_cast<std::time_t>(std::floor(ms / 1000));
    std::tm tm{};
    gmtime_r(&s, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - double(s) * 1000));
    return buf;
}

}  // namespace

TEST(APFS, StorageFlagsNodeTablesAndTimes)
{
    using F = TAPFS::TStorageFlag;
    const struct {
        std::uint16_t Word;
        TAPFS::TStorageFlags Flags;
    } flags[] = {
        {0xC000, {F::sfEphemeral}},  // the ephemeral test wins over the physical one
        {0x4800, {F::sfPhysical, F::sfNonPersistent}},
        {0x0000, {F::sfVirtual}},
        {0x3000, {F::sfVirtual, F::sfNoHeader, F::sfEncrypted}},
    };
    for (const auto& c : flags) EXPECT_EQ(TAPFS::DecodeStorageFlags(c.Word), c.Flags) << std::hex << c.Word;

    // A fixed-size root whose table holds 10 bytes gives 2 entries, whatever its count says.
    TBytes node(kBlock, 0);
    Put(node, 32, 0x7, 2);
    Put(node, 36, 5, 4);
    Put(node, 42, 10, 2);
    const TAPFS::TNodeHeader h = TAPFS::ReadNodeHeader(node, 0);
    TAPFS::TBtreeInfo info;
    info.KeySize = info.ValueSize = 16;
    EXPECT_EQ(TAPFS::ReadTableOfContents(node, 56, info, h).size(), 2u);

    const struct {
        std::int64_t Nanoseconds;
        TDateTime Expected;
    } times[] = {
        {2500000, 25569.0 + 2.0 / 86400000.0},  // 2.5 ms goes to the even 2 ms
        {3500000, 25569.0 + 4.0 / 86400000.0},
        {0, 0},
        {-7, 0},
    };
    for (const auto& t : times) EXPECT_DOUBLE_EQ(TAPFS::APFSTimeToDateTime(t.Nanoseconds), t.Expected) << t.Nanoseconds;
}

// Snapshots keep several mappings of one object: the one in use is the
// newest not after the superblock's transaction, not the first (oldest).
TEST(APFS, ObjectMapLookupTakesNewestMappingNotAfterTransaction)
{
    TAPFS::TMap map = {{7, 9, 900, 4096}, {5, 3, 300, 4096}, {5, 1, 100, 4096}, {5, 6, 600, 4096}};
    TAPFS::SortMap(map);
    const struct {
        std::int64_t ID, MaxXid, Address;
    } cases[] = {{5, 6, 600}, {5, 5, 300}, {5, 100, 600}, {5, 1, 100}, {5, 0, -1}, {6, 100, -1}, {7, 9, 900}};
    for (const auto& c : cases) {
        const TAPFS::TMapElement* m = TAPFS::LookupObject(map, c.ID, c.MaxXid);
        EXPECT_EQ(m ? m->Address : -1, c.Address) << c.ID << " at " << c.MaxXid;
    }
    // The same from a real leaf mapping one object at two transactions.
    TNodeMaker leaf;
    leaf.Fixed = true;
    leaf.Subtype = 11;
    leaf.Entries = {MapEntry(1026, 2, 40), MapEntry(1026, 5, 50), MapEntry(1030, 5, 60)};
    const TMemContainer c({TBytes(kBlock, 0), ObjectMapObject(1, 2), leaf.Make(), TBytes(kBlock, 0)});
    ASSERT_GE(c.Fd, 0);
    TDriveInfo d = c.Drive(4);
    TAPFS::TWalk w;
    w.AnalysedBlocks.emplace_back();
    TAPFS::TMap loaded;
    TAPFS::LoadObjectMap(w, &d, loaded, 1);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(TAPFS::LookupObject(loaded, 1026, 5)->Address, 50);
    EXPECT_EQ(TAPFS::LookupObject(loaded, 1026, 4)->Address, 40);
}

TEST(APFS, DriveWideNumbersAndCoincidence)
{
    TDriveInfo d;
    d.APFSInfo.Volumes.resize(2);
    for (std::int64_t i = 0; i < 5; ++i) d.APFSInfo.Volumes[0].IDs.push_back({10 + i, i});
    for (std::int64_t i = 0; i < 3; ++i) d.APFSInfo.Volumes[1].IDs.push_back({20 + i, 5 + i});
    EXPECT_EQ(TAPFS::GetNewID(&d, 1, false, 99), -1);
    EXPECT_EQ(TAPFS::GetNewID(&d, 1, true, 21), 6);
    EXPECT_EQ(TAPFS::GetNewID(&d, 1, true, 2), 8);
    // The same identifier in the other volume gets a number of its own.
    EXPECT_EQ(TAPFS::GetNewID(&d, 0, true, 2), 9);
    std::size_t volume = 0;
    std::int64_t id = 0;
    ASSERT_TRUE(TAPFS::FindObjectByNewID(&d, 8, volume, id));
    EXPECT_EQ(volume, 1u);
    EXPECT_EQ(id, 2);

    TDriveInfo disk;
    disk.BytesPerSector = 512;
    const struct {
        TAPFS::TPhysicalBlockAddresses Addresses;
        std::int32_t Count;
        bool Found;
        std::uint32_t BlockSize;
        std::int64_t First;
    } cases[] = {
        {{{1000, 100}, {1016, 102}}, 1, true, 4096, 200},
        {{{1000, 100}, {1016, 102}}, 2, false, 0, 0},  // needs more neighbours than it has
        {{{1000, 100}, {1016, 102}, {1032, 104}}, 2, true, 4096, 200},
        {{{1000, 102}, {1016, 100}, {1032, 98}}, 1, false, 0, 0},  // blocks fall while sectors rise
        {{{1000, 100}, {1016, 100}}, 1, false, 0, 0},              // equal blocks end the search
    };
    for (const auto& c : cases) {
        std::uint32_t bs = 0;
        std::int64_t first = 0;
        EXPECT_EQ(TAPFS::FindCoincidence(&disk, c.Addresses, {}, c.Count, bs, first), c.Found);
        if (c.Found) {
            EXPECT_EQ(bs, c.BlockSize);
            EXPECT_EQ(first, c.First);
        }
    }
    const TUUID a{1, 2, 3};
    EXPECT_TRUE(TAPFS::IsSameUUID(a.data(), 16, a.data(), 16));
    EXPECT_FALSE(TAPFS::IsSameUUID(a.data(), 16, a.data(), 15));
    EXPECT_TRUE(TAPFS::IsSameUUID(nullptr, 0, nullptr, 0));
    EXPECT_TRUE(TAPFS::IsEmptyUUID(TUUID{}));
    EXPECT_FALSE(TAPFS::IsEmptyUUID(a));
}

// Recognition from a buffer, geometry checked before use.
TEST(APFS, RecognitionAndGeometry)
{
    const auto container = [](std::uint16_t AType, std::uint32_t ABlockSize, std::int64_t ABlocks) {
        TBytes b(4096, 0);
        PutHeader(b, 0, 1, 1, AType, 0x8000, 0);
        std::memcpy(b.data() + 32, "NXSB", 4);
        Put(b, 36, ABlockSize, 4);
        Put(b, 40, ABlocks, 8);
        return b;
    };
    const auto volume = [](std::int64_t AAllocated) {
        TBytes b(4096, 0);
        PutHeader(b, 0, 1026, 1, 13, 0, 0);
        std::memcpy(b.data() + 32, "APSB", 4);
        Put(b, 88, AAllocated, 8);
        Put(b, 128, 500, 8);
        Put(b, 136, 1028, 8);
        std::memcpy(b.data() + 704, "Data", 4);
        return b;
    };
    const struct {
        const char* Name;
        TBytes Buffer;
        std::int32_t BytesPerSector;
        bool Recognised, Broken;
        std::int64_t Blocks, Sectors;
    } cases[] = {
        {"container of type 2", container(2, 4096, 100), 512, false, false, 0, 0},
        {"4096 on 4096-byte sectors", container(1, 4096, 100), 4096, true, false, 100, 100},
        {"6144 on 4096-byte sectors", container(1, 6144, 100), 4096, false, false, 0, 0},
        {"65536", container(1, 65536, 10), 512, true, false, 10, 1280},
        {"2048", container(1, 2048, 100), 512, false, false, 0, 0},
        {"131072", container(1, 131072, 100), 512, false, false, 0, 0},
        {"12288", container(1, 12288, 100), 512, false, false, 0, 0},
        {"no blocks", container(1, 4096, 0), 512, false, false, 0, 0},
        {"volume without blocks", volume(0), 512, false, false, 0, 0},
        {"lone volume", volume(1000), 512, true, true, 1000, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDriveInfo d;
        d.BytesPerSector = c.BytesPerSector;
        ASSERT_EQ(TAPFS::GetDriveInfo(&d, c.Buffer, 0), c.Recognised);
        if (!c.Recognised) continue;
        EXPECT_EQ(d.APFSInfo.IsContainerBroken, c.Broken);
        EXPECT_EQ(d.APFSInfo.TotalBlockCount, c.Blocks);
        EXPECT_EQ(d.SectorsCount, c.Sectors);
    }
    TDriveInfo named;
    named.APFSInfo.Volumes.resize(1);
    EXPECT_EQ(TAPFS::GetContainerCaption(&named), FormatLangText(Lang_e_Drives[42], {"1"}));
    named.APFSInfo.Volumes[0].VolumeName = "Data";
    EXPECT_EQ(TAPFS::GetContainerCaption(&named), "Data");
    named.APFSInfo.Volumes.clear();
    EXPECT_EQ(TAPFS::GetContainerCaption(&named), Lang_e_Drives[41]);
}

// Records whose lengths run past their key or value keep only what lies inside.
TEST(APFS, RecordsBoundedByTheirKeyAndValue)
{
    TBytes v(160, 0);
    Put(v, 0, 2, 8);
    Put(v, 8, 40, 8);
    Put(v, 80, 0x81A4, 2);
    Put(v, 92, 2, 2);
    Put(v, 96, 4, 1);  // name, 6 bytes
    Put(v, 98, 6, 2);
    Put(v, 100, 8, 1);  // data stream, 40 bytes
    Put(v, 102, 40, 2);
    std::memcpy(v.data() + 104, "hello", 6);
    Put(v, 112, 12345, 8);
    const struct {
        const char* Name;
        std::int64_t Length;
        std::uint16_t Count;
        bool Accepted;
        std::string FileName;
        std::int64_t Size;
    } inodes[] = {
        {"whole", 160, 2, true, "hello", 12345},
        {"stream past the value", 140, 2, true, "hello", 0},
        {"field count past the value", 160, 400, true, "", 0},
        {"descriptors only", 104, 2, true, "", 0},
        {"too short", 80, 2, false, "", 0},
    };
    for (const auto& c : inodes) {
        SCOPED_TRACE(c.Name);
        TBytes b = v;
        Put(b, 92, c.Count, 2);
        TAPFS::TInodeRecord r;
        ASSERT_EQ(TAPFS::ReadInodeValue(b, 0, c.Length, r), c.Accepted);
        if (!c.Accepted) continue;
        EXPECT_EQ(r.PrivateID, 40);
        EXPECT_EQ(r.Name, c.FileName);
        EXPECT_EQ(r.Size, c.Size);
    }
    // Directory records, hashed (length in the low 10 bits at key + 8,
    // name at 12) and plain (2-byte length at 8, name at 10).
    const TBytes value = Bytes({{77, 8}, {0, 8}, {8, 2}});
    const struct {
        const char* Name;
        TBytes Key;
        bool Hashed, Accepted;
        std::string FileName;
    } records[] = {
        {"hashed", Bytes({{KeyWord(2, 9), 8}, {0xABCDE000u | 4, 4}, {0x00636261, 4}}), true, true, "abc"},
        {"plain", Bytes({{KeyWord(2, 9), 8}, {4, 2}, {0x63626178, 4}}), false, true, "xabc"},
        {"hashed name past the key", Bytes({{KeyWord(2, 9), 8}, {40, 4}, {0x63626100, 4}}), true, false, ""},
        {"plain name past the key", Bytes({{KeyWord(2, 9), 8}, {9, 2}, {0x63626100, 4}}), false, false, ""},
    };
    for (const auto& c : records) {
        SCOPED_TRACE(c.Name);
        TBytes b = c.Key;
        b.insert(b.end(), value.begin(), value.end());
        TAPFS::TDirRecord r;
        ASSERT_EQ(TAPFS::ReadDirRecord(b, 0, std::int64_t(c.Key.size()), std::int64_t(c.Key.size()),
                                       std::int64_t(value.size()), c.Hashed, r),
                  c.Accepted);
        if (c.Accepted) {
            EXPECT_EQ(r.Name, c.FileName);
            EXPECT_EQ(r.FileID, 77);
        }
    }
}

// Damaged trees end and keep what they found: a child naming its parent
// (or itself), a child at its parent's level, a table of contents past the
// node, a tree root outside the container.
TEST(APFS, HostileTreesEnd)
{
    const auto index = [](std::int64_t AID, std::uint16_t ALevel, std::vector<std::int64_t> AChildren, bool ARoot) {
        TNodeMaker n;
        n.Fixed = true;
        n.Subtype = 11;
        n.ID = AID;
        n.Level = ALevel;
        n.Root = ARoot;
        for (const std::int64_t c : AChildren) n.Entries.push_back({Bytes({{c, 8}, {1, 8}}), Bytes({{c, 8}})});
        return n.Make();
    };
    TNodeMaker leaf;
    leaf.Fixed = true;
    leaf.Root = false;
    leaf.Subtype = 11;
    leaf.Entries = {MapEntry(1026, 1, 9)};
    TBytes badToc = leaf.Make();
    Put(badToc, 42, 4090, 2);  // its keys would start past the node
    Checksum(badToc);
    const struct {
        const char* Name;
        std::vector<TBytes> Blocks;
        std::size_t Found;
    } cases[] = {
        {"child names its parent", {{}, ObjectMapObject(1, 2), index(2, 1, {3, 2}, true), leaf.Make()}, 1},
        {"child names itself", {{}, ObjectMapObject(1, 2), index(2, 2, {2, 3}, true), leaf.Make()}, 1},
        {"child at its parent's level", {{}, ObjectMapObject(1, 2), index(2, 1, {3, 4}, true), index(3, 1, {4}, false), leaf.Make()}, 1},
        {"table of contents past its node", {{}, ObjectMapObject(1, 2), index(2, 1, {3}, true), badToc}, 0},
        {"root outside the container", {{}, ObjectMapObject(1, 70000)}, 0},
    };
    // All held open at once: the sector path keeps its handle by name, and
    // a closed memfd's number comes back for the next.
    std::vector<std::unique_ptr<TMemContainer>> held;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TBytes> blocks = c.Blocks;
        for (TBytes& b : blocks)
            if (b.empty()) b.assign(kBlock, 0);
        held.push_back(std::make_unique<TMemContainer>(blocks));
        const TMemContainer& m = *held.back();
        ASSERT_GE(m.Fd, 0);
        TDriveInfo d = m.Drive(std::int64_t(blocks.size()));
        TAPFS::TWalk w;
        w.AnalysedBlocks.emplace_back();
        TAPFS::TMap map;
        TAPFS::LoadObjectMap(w, &d, map, 1);
        EXPECT_EQ(map.size(), c.Found);
    }
}

// Extents with holes between them, data read through them, fragments (a
// hole has no place on the drive) and the size on disk.
TEST(APFS, ExtentsDataFragmentsAndSizeOnDisk)
{
    TNodeMaker leaf;
    leaf.Entries = {ExtentEntry(30, 0, 8192, 10), ExtentEntry(30, 16384, 8192, 20), ExtentEntry(30, 40960, 8192, 30),
                    ExtentEntry(31, 0, 8192, 40)};
    TNodeMaker again;  // a second leaf repeating the first extent
    again.Entries = {ExtentEntry(30, 0, 8192, 10)};
    std::vector<TBytes> blocks(48, TBytes(kBlock, 0));
    blocks[2] = leaf.Make();
    blocks[3] = again.Make();
    for (std::size_t b = 10; b < 48; ++b) std::memset(blocks[b].data(), int('a' + b % 26), kBlock);
    const TMemContainer m(blocks);
    ASSERT_GE(m.Fd, 0);
    const TDriveInfo d = m.Drive(48);

    TAPFS::TExtents extents;
    TAPFS::ReadFileExtents(&d, {2, 3}, extents, 30);
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> want = {
        {0, 10, 2}, {8192, 0, 2}, {16384, 20, 2}, {24576, 0, 4}, {40960, 30, 2}};
    ASSERT_EQ(extents.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(std::make_tuple(extents[i].FileOffset, extents[i].Block, extents[i].Count), want[i]) << i;

    TFile f;
    f.FileInfo.aSize = 49152;
    f.FileInfo.JournalPosition = 30;
    f.FileInfo.FirstClusters = {2, 3};
    const struct {
        std::int64_t Start, Size;
        std::size_t Length;
        std::uint8_t First, Last;
    } reads[] = {
        {8192, 100, 100, 0, 0},                                      // a hole reads as zeros
        {5000, 100, 100, 'a' + 11, 'a' + 11},                        // inside block 11
        {4000, 200, 200, 'a' + 10, 'a' + 11},                        // across two blocks
        {16384 + 4095, 2, 2, 'a' + 20, 'a' + 21},
        {49152 - 10, 100, 10, 'a' + 31 % 26, 'a' + 31 % 26},  // cut at the file's end
    };
    for (const auto& r : reads) {
        TFileData data;
        TAPFS::GetFileData(&d, data, f, r.Start, r.Size, 0, nullptr);
        ASSERT_EQ(data.size(), r.Length) << r.Start;
        EXPECT_EQ(data.front(), r.First) << r.Start;
        EXPECT_EQ(data.back(), r.Last) << r.Start;
    }
    TFileFragments fr;
    TAPFS::GetFileFragments(&d, f, fr);
    ASSERT_EQ(fr.size(), 5u);
    EXPECT_EQ(fr[0].FirstSectorInDrive, 80);
    EXPECT_EQ(fr[1].FirstSectorInDrive, -1);  // "[Sparse]"
    EXPECT_EQ(fr[1].FirstSectorInFile, 16);
    EXPECT_EQ(fr[3].FirstSectorInDrive, -1);
    EXPECT_EQ(fr[4].FirstSectorInFile, 80);
    EXPECT_EQ(TAPFS::GetSizeOnDisk(&d, f), 3 * 8192);

    // 6000 bytes in one extent of 2 blocks: one fragment of 12 sectors,
    // 8192 bytes on disk; a file of 0 bytes has no data.
    TFile small;
    small.FileInfo.aSize = 6000;
    small.FileInfo.JournalPosition = 31;
    small.FileInfo.FirstClusters = {2};
    TAPFS::GetFileFragments(&d, small, fr);
    ASSERT_EQ(fr.size(), 1u);
    EXPECT_EQ(fr[0].SectorCount, 12);
    EXPECT_EQ(TAPFS::GetSizeOnDisk(&d, small), 8192);
    // Blocks past the drive's end (a truncated image) are not read: the
    // data ends short, whatever the container claims.
    TDriveInfo cut = d;
    cut.SectorsCount = 40 * 8;
    TFileData shortened;
    TAPFS::GetFileData(&cut, shortened, small, 0, 6000, 0, nullptr);
    EXPECT_TRUE(shortened.empty());
    TAPFS::GetFileData(&d, shortened, small, 0, 6000, 0, nullptr);
    EXPECT_EQ(shortened.size(), 6000u);
    small.FileInfo.aSize = 0;
    TFileData none;
    TAPFS::GetFileData(&d, none, small, 0, 100, 0, nullptr);
    EXPECT_TRUE(none.empty());
}

// The macOS-made tree: sizes as its README gives them, and each file's
// creation, modification and access times to the millisecond as istat
// prints them.
TEST(APFS, MacTreeTimesToTheMillisecond)
{
    const std::string fixture = DiskToolsTest::Fixtures() + "/apfs-forensic/apfs_fstree.bin.xz";
    if (DiskToolsTest::FileSize(fixture) < 0) VELMORA_SKIP_MISSING() << "needs " << fixture;
    if (!DiskToolsTest::HaveTool("istat")) VELMORA_SKIP_MISSING() << "needs istat (package sleuthkit)";
    const std::string img =
        VolumeTest::Unpacked(fixture, std::string(VELMORA_BINARY_DIR) + "/test-scratch/apfs", "apfs_fstree.bin");
    ASSERT_FALSE(img.empty());
    TDriveInfo d = VolumeTest::ImageDrive(img, TFileSystem::fsAPFS, 0, 512);
    VolumeTest::TAnalysingScope busy;
    TFileArray files;
    TAPFS apfs;
    apfs.GetFiles(&d, files, false, nullptr);
    const auto listed = VolumeTest::WithPaths(files);
    const struct {
        const char* Path;
        int Inode;
        std::int64_t Size;
    } known[] = {{"APFSP3/top.txt", 22, 15},
                 {"APFSP3/Dir1", 18, 0},
                 {"APFSP3/Dir1/Beth.txt", 20, 38},
                 {"APFSP3/Dir1/Sub", 19, 0},
                 {"APFSP3/Dir1/Sub/secret.bin", 21, 26}};
    for (const auto& k : known) {
        SCOPED_TRACE(k.Path);
        const VolumeTest::TListed* l = VolumeTest::Find(listed, k.Path);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->File.FileInfo.aSize, k.Size);
        const std::string istat =
            DiskToolsTest::Capture("istat -P apfs -B 371 '" + img + "' " + std::to_string(k.Inode));
        const auto at = [&](const std::string& AField) {
            // "Created:\t\t2026-06-21 16:41:22.608648902 (UTC)" to the millisecond.
            const std::size_t p = istat.find(AField + ":");
            if (p == std::string::npos) return std::string("?");
            const std::size_t t = istat.find_first_of("0123456789", p + AField.size());
            const std::string text = istat.substr(t, 29);
            const long ns = std::stol(text.substr(20, 9));
            std::tm tm{};
            strptime(text.substr(0, 19).c_str(), "%Y-%m-%d %H:%M:%S", &tm);
            const double seconds = double(timegm(&tm)) + double(ns) / 1e9;
            return MillisecondText(25569.0 + std::round(seconds * 1000) / 86400000.0);
        };
        EXPECT_EQ(MillisecondText(l->File.FileInfo.TimeStamp.dtCreated), at("Created"));
        EXPECT_EQ(MillisecondText(l->File.FileInfo.TimeStamp.dtModified), at("Content Modified"));
        EXPECT_EQ(MillisecondText(l->File.FileInfo.TimeStamp.dtAccessed), at("Accessed"));
    }
    // The README's own number for Beth.txt's creation.
    EXPECT_EQ(MillisecondText(VolumeTest::Find(listed, "APFSP3/Dir1/Beth.txt")->File.FileInfo.TimeStamp.dtCreated),
              MillisecondText(TAPFS::APFSTimeToDateTime(1782060082608648902)));
}

// A container whose block 0 is gone, placed from its volume superblock by
// the physical objects after it; a placement that would start before the
// parent drive is refused.
TEST(APFS, PlacedFromALoneVolumeSuperblock)
{
    const std::string fixture = DiskToolsTest::Fixtures() + "/dfvfs/apfs.raw.xz";
    if (DiskToolsTest::FileSize(fixture) < 0) VELMORA_SKIP_MISSING() << "needs " << fixture;
    const std::string dir = std::string(VELMORA_BINARY_DIR) + "/test-scratch/apfs";
    const std::string original = VolumeTest::Unpacked(fixture, dir, "dfvfs-apfs.raw");
    ASSERT_FALSE(original.empty());
    const std::string img = dir + "/dfvfs-apfs-no-block0.raw";
    ASSERT_TRUE(DiskToolsTest::Shell("cp '" + original + "' '" + img + "' && dd if=/dev/zero of='" + img +
                                     "' bs=4096 count=1 conv=notrunc status=none"));
    const TDriveInfo parent = VolumeTest::ImageDrive(img, TFileSystem::fsUnknown, 0, 512);
    const TBytes sb = [&] {
        TBytes b(4096, 0);
        const auto read = DiskToolsTest::FileReader(img);
        read(856, 8, b.data(), 512);  // the volume superblock, block 107
        return b;
    }();
    const struct {
        std::int64_t ParentFirst;
        bool Placed;
        std::int64_t First;
    } cases[] = {{0, true, 0}, {8, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ParentFirst);
        TDriveInfo p = parent;
        p.FirstSector = c.ParentFirst;
        p.SectorsCount -= c.ParentFirst;
        TDriveInfo d;
        d.BytesPerSector = 512;
        ASSERT_TRUE(TAPFS::GetDriveInfo(&d, sb, 0));
        ASSERT_TRUE(d.APFSInfo.IsContainerBroken);
        EXPECT_EQ(d.APFSInfo.TotalBlockCount, 12);  // the volume's blocks, assumed
        ASSERT_EQ(TAPFS::GetDriveInfoVolume(&p, &d, 856 - c.ParentFirst), c.Placed);
        if (!c.Placed) continue;
        EXPECT_EQ(d.FirstSector, c.First);
        EXPECT_EQ(d.APFSInfo.BlockSize, 4096u);
        ASSERT_EQ(d.APFSInfo.Volumes.size(), 1u);
        EXPECT_EQ(d.APFSInfo.Volumes[0].SuperBlockSector, 856);
        // The placed container lists its volume from the superblock alone.
        d.Drive = img;
        d.DriveKind = TDriveStringKind::dskImage;
        d.SectorsCount = parent.SectorsCount;
        VolumeTest::TAnalysingScope busy;
        TAPFS apfs;
        TFileArray files;
        apfs.GetFiles(&d, files, false, nullptr);
        const auto listed = VolumeTest::WithPaths(files);
        EXPECT_NE(VolumeTest::Find(listed, "apfs_test/a_directory/another_file"), nullptr);
    }
}

// The listing: with the root-only flag only the files whose parent is the
// volume's root (not the private folder, whose parent is the container's),
// the whole tree still walked; a callback that sets CanBreak stops it after that file.
TEST(APFS, ListingRootOnlyAndStop)
{
    const std::string fixture = DiskToolsTest::Fixtures() + "/dfvfs/apfs.raw.xz";
    if (DiskToolsTest::FileSize(fixture) < 0) VELMORA_SKIP_MISSING() << "needs " << fixture;
    const std::string img =
        VolumeTest::Unpacked(fixture, std::string(VELMORA_BINARY_DIR) + "/test-scratch/apfs", "dfvfs-apfs.raw");
    ASSERT_FALSE(img.empty());
    VolumeTest::TAnalysingScope busy;
    TAPFS apfs;
    const auto names = [](const TFileArray& AFiles) {
        std::vector<std::string> r;
        for (const VolumeTest::TListed& l : VolumeTest::WithPaths(AFiles)) r.push_back(l.Path);
        std::sort(r.begin(), r.end());
        return r;
    };
    TDriveInfo d = VolumeTest::ImageDrive(img, TFileSystem::fsAPFS, 0, 512);
    TFileArray root;
    apfs.GetFiles(&d, root, true, nullptr);
    EXPECT_EQ(names(root), (std::vector<std::string>{"apfs_test", "apfs_test/.fseventsd", "apfs_test/a_directory",
                                                     "apfs_test/passwords.txt"}));
    TFileArray all;
    apfs.GetFiles(&d, all, false, nullptr);
    EXPECT_EQ(all.size(), 11u);
    int calls = 0;
    TFileArray stopped;
    apfs.GetFiles(&d, stopped, false, [&](PDriveInfo, const TFileArray& AFiles, bool& ACanBreak) {
        EXPECT_EQ(AFiles.size(), 1u);
        ACanBreak = ++calls == 3;
    });
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(stopped.size(), 4u);  // the volume folder and three files
}
