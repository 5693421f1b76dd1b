// The FAT analyser on damaged volumes: copies of the generated volumes with
// a few bytes changed (each case says which), and the faults it mends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

#include "TestSupport.h"
#include "FATTestSupport.h"
#include "core/e_uSectors.h"

using namespace FATTest;
using DiskToolsTest::PatchFile;

namespace {

class FATFaults : public ::testing::Test {
protected:
    // A copy of a generated volume in this test's scratch folder.
    std::string Copy(const std::string& AName)
    {
        const std::string dir = GeneratedFixtures();
        if (dir.empty()) return std::string();
        const std::string scratch = DiskToolsTest::Scratch(
            std::string("fat-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string img = scratch + "/" + AName + ".img";
        std::filesystem::copy_file(dir + "/" + AName + ".img", img);
        Sources = dir + "/" + AName + ".src";
        return img;
    }
    // The described record of an image, table loaded.
    TDriveInfo Described(const std::string& AImage)
    {
        TDriveInfo d = ImageDrive(AImage);
        EXPECT_TRUE(FAT.GetDriveInfo(&d, true));
        return d;
    }
    std::int64_t ClusterOffset(const TDriveInfo& d, std::int64_t c)
    {
        return (d.FATInfo.DataFirstSector + (c - 2) * d.FATInfo.SectorsPerCluster) * d.BytesPerSector;
    }
    // Offset of a table entry in the first table (FAT16 and FAT32).
    std::int64_t EntryOffset(const TDriveInfo& d, std::int64_t c)
    {
        const int w = d.FileSystem == TFileSystem::fsFAT32 ? 4 : 2;
        return static_cast<std::int64_t>(d.FATInfo.FATFirstSector) * d.BytesPerSector + c * w;
    }
    // The entry at APath of the described volume, as the walk lists it.
    TFile Listed(TDriveInfo& d, const std::string& APath)
    {
        const std::vector<TListed> list = ListVolume(FAT, d);
        const TListed* l = Find(list, APath);
        EXPECT_NE(l, nullptr) << APath;
        return l ? l->File : TFile{};
    }
    // Offset of the live fixed-root entry (FAT12/16) whose first cluster is
    // AC (a deleted entry may name the same cluster).
    std::int64_t RootEntryOffset(const std::string& AImage, const TDriveInfo& d, std::int64_t AC)
    {
        const std::int64_t at = static_cast<std::int64_t>(d.FATInfo.RootDirFirstSector) * d.BytesPerSector;
        std::vector<std::uint8_t> root(d.FATInfo.RootDirMaxFiles * 32);
        std::ifstream in(AImage, std::ios::binary);
        in.seekg(at);
        in.read(reinterpret_cast<char*>(root.data()), static_cast<std::streamsize>(root.size()));
        for (std::size_t e = 0; e + 32 <= root.size(); e += 32)
            if (root[e + 11] != 0x0F && root[e] != 0 && root[e] != 0xE5 && (root[e + 26] | root[e + 27] << 8) == AC)
                return at + static_cast<std::int64_t>(e);
        ADD_FAILURE() << "no root entry for cluster " << AC;
        return -1;
    }
    static std::vector<std::uint8_t> LE(std::uint32_t v, int n)
    {
        std::vector<std::uint8_t> b;
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    }
    TFAT FAT;
    std::string Sources;
};

#define NEED_FIXTURES(img) \
    if ((img).empty()) VELMORA_SKIP_MISSING() << "needs mkfs.fat, mtools and fls (scripts/packages.txt)"

TEST_F(FATFaults, AReadThatFailsEndsTheDataInsteadOfGivingOldBytes)
{
    // The image ends inside the file: its third cluster cannot be read.
    const std::string img = Copy("fat16-512");
    NEED_FIXTURES(img);
    TDriveInfo d = Described(img);
    TFile f = Listed(d, "A long file name with spaces.dat");
    const std::int64_t cb = TFAT::ClusterBytes(&d);
    ASSERT_EQ(0, ::truncate(img.c_str(), ClusterOffset(d, f.FileInfo.FirstCluster + 2)));
    const std::vector<std::uint8_t> source = ReadFileBytes(Sources + "/A long file name with spaces.dat");
    std::vector<std::uint8_t> data = ReadAll(FAT, d, f);
    EXPECT_EQ(data, std::vector<std::uint8_t>(source.begin(), source.begin() + 2 * cb));
    FAT.GetFileData(&d, data, f, 2 * cb + 5, 10, 0);  // wholly past the end of the image
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(FAT.GetClusterData(&d, f.FileInfo.FirstCluster, 4 * cb).size(), static_cast<std::size_t>(2 * cb));
}

TEST_F(FATFaults, FAT32EntriesAreReadWithoutTheirTopFourBits)
{
    // Every table entry of the file gets its reserved top four bits set.
    const std::string img = Copy("fat32-512");
    NEED_FIXTURES(img);
    TDriveInfo d = Described(img);
    for (std::uint32_t c = static_cast<std::uint32_t>(Listed(d, "A long file name with spaces.dat").FileInfo.FirstCluster);
         c != 0;) {
        const std::uint32_t v = d.FATInfo.FATTable[c];
        PatchFile(img, EntryOffset(d, c), LE(v | 0xF0000000u, 4));
        c = TFAT::GetNextCluster(&d, c);
    }
    TFAT fresh;
    TDriveInfo patched = ImageDrive(img);
    const std::vector<TListed> again = ListVolume(fresh, patched);
    const TListed* p = Find(again, "A long file name with spaces.dat");
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->File.FileInfo.blnDeleted);
    EXPECT_EQ(ReadAll(fresh, patched, p->File), ReadFileBytes(Sources + "/A long file name with spaces.dat"));
    const std::uint32_t first = static_cast<std::uint32_t>(p->File.FileInfo.FirstCluster);
    EXPECT_EQ(TFAT::GetNextCluster(&patched, first), first + 1);  // the chain is followed, not ended as bad
    EXPECT_TRUE(TFAT::IsClusterEOF(&patched, first + 3));
}

TEST_F(FATFaults, ABootSectorThatDescribesNoVolumeIsRefused)
{
    struct TCase {
        const char* Name;
        const char* Image;
        std::int64_t Offset;  // in the boot sector; also applied to the FAT32 copy at sector 6
        std::vector<std::uint8_t> Bytes;
    } cases[] = {
        {"sectors per table 0", "fat16-512", 22, {0, 0}},
        {"no reserved sector", "fat16-512", 14, {0, 0}},
        {"fewer sectors than the tables take", "fat16-512", 19, {40, 0}},
        {"bytes per sector not a power of two (1536)", "fat16-512", 11, {0x00, 0x06}},
        {"FAT32 root cluster 0", "fat32-512", 44, {0, 0, 0, 0}},
        {"FAT32 root cluster past the volume", "fat32-512", 44, {0xF0, 0xFF, 0xFF, 0x0F}},
        {"FAT32 sectors per table 0", "fat32-512", 36, {0, 0, 0, 0}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string img = Copy(c.Image);
        NEED_FIXTURES(img);
        PatchFile(img, c.Offset, c.Bytes);
        if (std::string(c.Image) == "fat32-512") PatchFile(img, 6 * 512 + c.Offset, c.Bytes);
        TDriveInfo d = ImageDrive(img);
        const TFileSystem system = d.FileSystem;
        EXPECT_FALSE(FAT.GetDriveInfo(&d, true));
        // Nothing of the refused sector stays in the record.
        EXPECT_EQ(d.BytesPerSector, 0);
        EXPECT_EQ(d.SectorsCount, 0);
        EXPECT_EQ(d.FileSystem, system);
        EXPECT_TRUE(d.FATInfo.FATTable.empty());
        std::vector<TListed> list = ListVolume(FAT, d);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(d.Analysed, TAnalyseInformation::aiPartial);
        std::filesystem::remove(img);
    }
}

TEST_F(FATFaults, ADamagedFAT32BootSectorIsReadFromItsCopy)
{
    const std::string img = Copy("fat32-512");
    NEED_FIXTURES(img);
    PatchFile(img, 510, {0, 0});
    TDriveInfo d = ImageDrive(img);
    d.FileSystem = TFileSystem::fsFAT32;
    EXPECT_TRUE(FAT.GetDriveInfo(&d, false));
    EXPECT_EQ(d.BytesPerSector, 512);
}

TEST_F(FATFaults, ClustersOutsideTheDataAreaAreNeverRead)
{
    // README.TXT's entry gets first cluster 1, then one past the last.
    const std::string img = Copy("fat16-512");
    NEED_FIXTURES(img);
    TDriveInfo d = Described(img);
    TFile f = Listed(d, "README.txt");
    for (const std::int64_t c : {std::int64_t(0), std::int64_t(1), std::int64_t(TFAT::LastClusterNumber(&d)) + 1,
                                 std::int64_t(0xFFFFFFF)}) {
        SCOPED_TRACE(c);
        f.FileInfo.FirstCluster = c;
        EXPECT_TRUE(ReadAll(FAT, d, f).empty());
        EXPECT_TRUE(FAT.GetClusterData(&d, c, 512).empty());
        TFileFragments fragments;
        FAT.GetFileFragments(&d, f, fragments);
        EXPECT_TRUE(fragments.empty());
    }
}

TEST_F(FATFaults, TheTableIsSizedByTheDataAreaAndDeletedDataWrapsInsideIt)
{
    const std::string img = Copy("fat16-512");
    NEED_FIXTURES(img);
    TDriveInfo d = Described(img);
    const std::uint32_t last = TFAT::LastClusterNumber(&d);
    // The data area holds fewer clusters than the volume's sectors would.
    EXPECT_LT(last + 1, d.SectorsCount / d.FATInfo.SectorsPerCluster + 2);
    EXPECT_EQ(d.FATInfo.FATTable.size(), static_cast<std::size_t>(last) + 1);
    // A deleted file's data continues past the last cluster at cluster 2,
    // never at a cluster the volume does not have.
    EXPECT_EQ(FAT.GetNextRecoveryCluster(&d, last), 2u);
    Recovering = true;
    const std::uint32_t next = FAT.GetNextRecoveryCluster(&d, last);
    Recovering = false;
    EXPECT_GE(next, 2u);
    EXPECT_LE(next, last);
    EXPECT_EQ(d.FATInfo.FATTable[next], 0u);
}

TEST_F(FATFaults, A4096ByteSectorVolumeCountsItsOwnSectors)
{
    // The drive list counts an image in 512-byte sectors before the volume
    // is described.
    const std::string img = Copy("fat16-4k");
    NEED_FIXTURES(img);
    TDriveInfo d = ImageDrive(img);
    d.SectorsCount = DiskToolsTest::FileSize(img) / 512;
    ASSERT_TRUE(FAT.GetDriveInfo(&d, true));
    EXPECT_EQ(d.BytesPerSector, 4096);
    EXPECT_EQ(d.SectorsCount, DiskToolsTest::FileSize(img) / 4096);
    TDriveInfo fromBoot = ImageDrive(img);
    ASSERT_TRUE(FAT.GetDriveInfo(&fromBoot, true));
    EXPECT_EQ(d.SectorsCount, fromBoot.SectorsCount);
    EXPECT_EQ(d.FATInfo.FATTable.size(), fromBoot.FATInfo.FATTable.size());
}

TEST_F(FATFaults, LoopsAndShortTablesEndTheWalk)
{
    struct TCase {
        const char* Name;
        // Patches the copy, given its described record and listing.
        std::function<void(const std::string&, const TDriveInfo&, const std::vector<TListed>&)> Patch;
        const char* StillListed;
    } cases[] = {
        {"a directory chain that comes back to itself",
         [this](const std::string& img, const TDriveInfo& d, const std::vector<TListed>& list) {
             const std::int64_t docs = Find(list, "Docs")->File.FileInfo.FirstCluster;
             PatchFile(img, EntryOffset(d, docs), LE(static_cast<std::uint32_t>(docs), 2));
         },
         "Docs/Sub/deep.dat"},
        {"a folder whose entry names its parent's cluster",
         [this](const std::string& img, const TDriveInfo& d, const std::vector<TListed>& list) {
             const std::int64_t docs = Find(list, "Docs")->File.FileInfo.FirstCluster;
             // Sub's entry stands in Docs's first cluster after the dot entries.
             const std::int64_t at = ClusterOffset(d, docs);
             std::vector<std::uint8_t> cluster(static_cast<std::size_t>(TFAT::ClusterBytes(&d)));
             std::ifstream in(img, std::ios::binary);
             in.seekg(at);
             in.read(reinterpret_cast<char*>(cluster.data()), static_cast<std::streamsize>(cluster.size()));
             for (std::size_t e = 0; e + 32 <= cluster.size(); e += 32)
                 if (std::memcmp(&cluster[e], "SUB        ", 11) == 0)
                     PatchFile(img, at + static_cast<std::int64_t>(e) + 26, LE(static_cast<std::uint32_t>(docs), 2));
         },
         "Docs/one-cluster.bin"},
        {"a file chain that loops",
         [this](const std::string& img, const TDriveInfo& d, const std::vector<TListed>& list) {
             const std::int64_t c = Find(list, "A long file name with spaces.dat")->File.FileInfo.FirstCluster;
             PatchFile(img, EntryOffset(d, c + 1), LE(static_cast<std::uint32_t>(c), 2));
         },
         "A long file name with spaces.dat"},
        {"a table of one sector, shorter than the volume",
         [](const std::string& img, const TDriveInfo&, const std::vector<TListed>&) { PatchFile(img, 22, {1, 0}); },
         "README.txt"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string img = Copy("fat16-512");
        NEED_FIXTURES(img);
        {
            TDriveInfo d = Described(img);
            c.Patch(img, d, ListVolume(FAT, d));
        }
        TFAT fat;
        TDriveInfo d = ImageDrive(img);
        const std::vector<TListed> list = ListVolume(fat, d);
        EXPECT_EQ(d.Analysed, TAnalyseInformation::aiFull);
        const TListed* kept = Find(list, c.StillListed);
        ASSERT_NE(kept, nullptr);
        EXPECT_LE(list.size(), 40u);  // nothing listed over and over
        for (const TListed& l : list)
            if (!l.File.FileInfo.blnFolder) EXPECT_LE(ReadAll(fat, d, l.File).size(), static_cast<std::size_t>(l.File.FileInfo.aSize));
        std::filesystem::remove(img);
    }
}

// A live file whose chain comes back to itself (a cluster to itself, or
// the second to the first) reads its chain up to the loop, short, and never
// the looped clusters again.
TEST_F(FATFaults, AChainThatLoopsReadsShortUpToTheLoop)
{
    const char* name = "A long file name with spaces.dat";
    for (const std::int64_t back : {0, 1}) {
        SCOPED_TRACE(back == 0 ? "self loop" : "two-cluster cycle");
        const std::string img = Copy("fat16-512");
        NEED_FIXTURES(img);
        const std::int64_t cb = [&] {
            TDriveInfo d = Described(img);
            const std::int64_t c = Listed(d, name).FileInfo.FirstCluster;
            // The chain of this file is contiguous: cluster c + back links to c.
            PatchFile(img, EntryOffset(d, c + back), LE(static_cast<std::uint32_t>(c), 2));
            return TFAT::ClusterBytes(&d);
        }();
        TFAT fat;
        TDriveInfo d = Described(img);
        const TFile f = Listed(d, name);
        const std::vector<std::uint8_t> source = ReadFileBytes(Sources + "/" + name);
        ASSERT_GT(static_cast<std::int64_t>(source.size()), 3 * cb);
        const std::vector<std::uint8_t> data = ReadAll(fat, d, f);
        EXPECT_EQ(data.size(), static_cast<std::size_t>((back + 1) * cb));
        EXPECT_TRUE(data == std::vector<std::uint8_t>(source.begin(), source.begin() + (back + 1) * cb));
        std::filesystem::remove(img);
        CloseDriveHandle();  // the next copy takes the same name
    }
}

// An entry whose size is larger than the volume: a live file gives its
// chain, a deleted one at most the clusters from its first one to the end
// of the data area; never the volume's clusters round and round.
TEST_F(FATFaults, ASizeBeyondTheVolumeGivesNoInventedBytes)
{
    const std::string img = Copy("fat16-512");
    NEED_FIXTURES(img);
    std::int64_t firstDeleted = 0, cb = 0;
    {
        TDriveInfo d = Described(img);
        cb = TFAT::ClusterBytes(&d);
        const TFile live = Listed(d, "Fragmented file.bin");
        const TFile gone = Listed(d, "README.txt");
        PatchFile(img, RootEntryOffset(img, d, live.FileInfo.FirstCluster) + 28, LE(0xFFFFFFFFu, 4));
        const std::int64_t at = RootEntryOffset(img, d, gone.FileInfo.FirstCluster);
        PatchFile(img, at, {0xE5});
        PatchFile(img, at + 28, LE(0xFFFFFFFFu, 4));
        firstDeleted = gone.FileInfo.FirstCluster;
    }
    TFAT fat;
    TDriveInfo d = Described(img);
    const std::vector<std::uint8_t> source = ReadFileBytes(Sources + "/Fragmented file.bin");
    const std::vector<std::uint8_t> data = ReadAll(fat, d, Listed(d, "Fragmented file.bin"));
    // The chain's clusters: the file and the slack of its last cluster.
    ASSERT_EQ(static_cast<std::int64_t>(data.size()), 6 * cb);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), data.begin()));
    for (const bool recovering : {false, true}) {
        Recovering = recovering;
        const std::vector<std::uint8_t> deleted = ReadAll(fat, d, Listed(d, "?EADME.txt"));
        Recovering = false;
        EXPECT_LE(static_cast<std::int64_t>(deleted.size()),
                  (TFAT::LastClusterNumber(&d) - firstDeleted + 1) * cb);
        EXPECT_LT(deleted.size(), static_cast<std::size_t>(DiskToolsTest::FileSize(img)));
    }
}

// A deleted file on a volume without a free cluster: every step of its
// read would scan the whole table; the free-cluster index keeps the read
// linear with the same clusters.
TEST_F(FATFaults, ADeletedFileOnAFullVolumeReadsInLinearTime)
{
    const std::string img = Copy("fat32-512");
    NEED_FIXTURES(img);
    std::int64_t first = 0, last = 0;
    {
        TDriveInfo d = Described(img);
        last = TFAT::LastClusterNumber(&d);
        // Every free cluster becomes an end of chain: the volume is full.
        std::vector<std::uint8_t> table(d.FATInfo.FATTable.size() * 4);
        std::ifstream in(img, std::ios::binary);
        in.seekg(EntryOffset(d, 0));
        in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()));
        for (std::size_t c = 2; c < d.FATInfo.FATTable.size(); ++c)
            if (d.FATInfo.FATTable[c] == 0) std::memcpy(&table[c * 4], LE(0x0FFFFFFF, 4).data(), 4);
        PatchFile(img, EntryOffset(d, 0), table);
        first = Listed(d, "Docs/one-cluster.bin").FileInfo.FirstCluster;
    }
    TFAT fat;
    TDriveInfo d = Described(img);
    TFile f = Listed(d, "Docs/one-cluster.bin");
    f.FileInfo.blnDeleted = true;
    f.FileInfo.aSize = (last - first + 1) * TFAT::ClusterBytes(&d);  // every cluster from it to the end
    ASSERT_GT(last - first, 60000);
    Recovering = true;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::uint8_t> data = ReadAll(fat, d, f);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, VelmoraTest::TimeBound(5));
    // The same answers as the plain scan, at steps that take the index.
    TFATFreeIndex index;
    for (std::uint32_t n = 2; n <= last; n += 997)
        EXPECT_EQ(fat.GetNextRecoveryCluster(&d, n, &index), fat.GetNextRecoveryCluster(&d, n)) << n;
    Recovering = false;
    EXPECT_FALSE(data.empty());
}

// A volume image cut short: its table is read as far as the image holds
// it, so a fragmented file inside what is left reads as its chain, not as
// contiguous clusters; clusters past the end read short.
TEST_F(FATFaults, AVolumeCutShortKeepsItsTable)
{
    const std::string img = Copy("fat16-512");
    NEED_FIXTURES(img);
    std::int64_t end = 0;
    {
        TDriveInfo d = Described(img);
        const TFile f = Listed(d, "Fragmented file.bin");
        std::int64_t c = f.FileInfo.FirstCluster, maxc = c;
        for (int i = 0; i < 6 && c >= 2; ++i, c = d.FATInfo.FATTable[static_cast<std::size_t>(c)])
            maxc = std::max(maxc, c);
        end = ClusterOffset(d, maxc + 1);
    }
    ASSERT_EQ(0, ::truncate(img.c_str(), end));
    TFAT fat;
    TDriveInfo d = ImageDrive(img);
    d.SectorsCount = end / 512;  // as the drive list counts the image
    ASSERT_TRUE(fat.GetDriveInfo(&d, true));
    EXPECT_FALSE(d.FATInfo.FATTable.empty());
    const std::vector<std::uint8_t> source = ReadFileBytes(Sources + "/Fragmented file.bin");
    const std::vector<std::uint8_t> data = ReadAll(fat, d, Listed(d, "Fragmented file.bin"));
    EXPECT_EQ(data, source);
}

// One root entry named ".", ".." or all blanks is passed over: the entries
// after it are still listed.
TEST_F(FATFaults, ABadRootEntryHidesNothingAfterIt)
{
    for (const char* bad : {".          ", "..         ", "           "}) {
        SCOPED_TRACE(std::string("'") + bad + "'");
        const std::string img = Copy("fat16-512");
        NEED_FIXTURES(img);
        std::size_t before = 0;
        {
            TDriveInfo d = Described(img);
            const std::vector<TListed> list = ListVolume(FAT, d);
            before = list.size();
            const std::int64_t at = RootEntryOffset(img, d, Find(list, "README.txt")->File.FileInfo.FirstCluster);
            PatchFile(img, at, std::vector<std::uint8_t>(bad, bad + 11));
        }
        TFAT fat;
        TDriveInfo d = Described(img);
        const std::vector<TListed> list = ListVolume(fat, d);
        EXPECT_EQ(list.size(), before - 1);
        EXPECT_NE(Find(list, "Fragmented file.bin"), nullptr);
        EXPECT_NE(Find(list, "Docs/Sub/deep.dat"), nullptr);
        std::filesystem::remove(img);
        CloseDriveHandle();  // the next copy takes the same name
    }
}

}  // namespace
