// ReFS in the full analysis: lost volumes placed by their container pages
// (a leaf alone at 4 KiB clusters, an inner page whose cluster size is
// probed), folder pages met before their volume or outside every volume,
// the volume name from its information page, header copies moved to the
// volume's start, Windows' real container page, and hostile pages.
//
// The volumes come from the tests' layout builder (ReFSBuilder.h): they
// show agreement with the layouts the analyser reads, not with Windows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "ReFSBuilder.h"
#include "ReFSTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uBuffer.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uScanBlocks.h"
#include "fs/e_uAnalyserTable.h"

using namespace ReFSTest;

namespace {

constexpr std::int64_t kVolumeAt = 2048;
constexpr std::int64_t kChunkSectors = 512;

TBytes ReadBytes(const std::string& APath, std::int64_t AAt, std::int64_t ACount)
{
    TBytes b(static_cast<std::size_t>(ACount), 0);
    const int fd = ::open(APath.c_str(), O_RDONLY);
    if (fd >= 0) {
        (void)!::pread(fd, b.data(), b.size(), AAt);
        ::close(fd);
    }
    return b;
}

void WriteBytes(const std::string& APath, std::int64_t AAt, const TBytes& ABytes)
{
    const int fd = ::open(APath.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, ABytes.data(), ABytes.size(), AAt), static_cast<ssize_t>(ABytes.size()));
    ::close(fd);
}

// A tree page of 16 KiB: header with its own block and table, index root, node.
TBytes TreePage(std::int64_t ABlock, std::int64_t ATable, const TBytes& ANode)
{
    TBytes p(16384, 0);
    std::memcpy(p.data(), "MSB+", 4);
    Put(p, 4, 2, 4);
    Put(p, 32, static_cast<std::uint64_t>(ABlock), 8);
    Put(p, 72, static_cast<std::uint64_t>(ATable), 8);
    Put(p, 80, 0x28, 4);
    std::copy(ANode.begin(), ANode.end(), p.begin() + 80 + 0x28);
    return p;
}

// A volume-information page: the name row and the information row with a creation time.
TBytes VolumePage(const std::string& AName, std::uint64_t ACreated)
{
    TBytes nameKey(8, 0), infoKey(8, 0), info(0xA8, 0);
    Put(nameKey, 0, 0x510, 8);
    Put(infoKey, 0, 0x520, 8);
    Put(info, 128, 3, 1);
    Put(info, 129, 14, 1);
    Put(info, 160, ACreated, 8);
    return TreePage(0x2000, 0x500, MakeNode({MakeRow(nameKey, Utf16(AName)), MakeRow(infoKey, info)}, 0));
}

// A container leaf of one band row (4 KiB-cluster layout).
TBytes ContainerLeaf(std::int64_t ABlock)
{
    TBytes r(0x10 + 0x90 + 0x10, 0);
    Put(r, 0, r.size(), 4);
    Put(r, 4, 0x10, 2);
    Put(r, 6, 0x10, 2);
    Put(r, 10, 0x20, 2);
    Put(r, 12, r.size() - 0x20, 2);
    Put(r, 0x10, 1, 8);
    Put(r, 0x10 + 0x90 + 8, 16384, 8);
    return TreePage(ABlock, 0xB, MakeNode({r}, 0));
}

// The byte offset of the first page of table ATable in an image, -1 when none.
std::int64_t FindPage(const std::string& AImage, std::int64_t ATable, std::int64_t APageBytes)
{
    const std::int64_t size = DiskToolsTest::FileSize(AImage);
    for (std::int64_t at = 0; at + APageBytes <= size; at += APageBytes) {
        const TBytes head = ReadBytes(AImage, at, 80);
        if (std::memcmp(head.data(), "MSB+", 4) == 0 && BufferToInt64(head, true, 72, 8) == ATable) return at;
    }
    return -1;
}

class ReFSPartRecTest : public ::testing::Test {
protected:
    TScratchDir Scratch{"refs-partrec"};

    void SetUp() override
    {
        CreateEngineModels();
        CreateEngineAnalysers();
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        MasterMode = true;
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atReFS};
        Analysing = true;
    }
    void TearDown() override
    {
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        EngineHooks::ResetToDefaults();
        FreeEngineAnalysers();
        FreeEngineModels();
    }

    std::string Path(const std::string& AName) { return (Scratch / AName).string(); }

    // A disk of ADiskSectors zero sectors holding the volume image at sector AAt.
    std::string Disk(const std::string& AName, const std::string& AVolume, std::int64_t AAt,
                     std::int64_t ADiskSectors)
    {
        const std::string path = Path(AName);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, ADiskSectors * 512), 0);
        ::close(fd);
        if (!AVolume.empty()) {
            const std::int64_t size = DiskToolsTest::FileSize(AVolume);
            WriteBytes(path, AAt * 512, ReadBytes(AVolume, 0, size));
        }
        return path;
    }

    static std::int32_t AddDisk(const std::string& APath)
    {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "disk";
        d.Drive = APath;
        d.DriveKind = TDriveStringKind::dskImage;
        d.DriveTypes = {TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = DiskToolsTest::FileSize(APath) / 512;
        return Drives->Add(d, true);
    }

    static std::vector<std::int32_t> ReFSSubDrives(std::int32_t ADisk)
    {
        std::vector<std::int32_t> r;
        for (const std::int32_t s : Drives->Get(ADisk)->SubDrives)
            if (const TDriveInfo* d = Drives->Get(s); d && d->FileSystem == TFileSystem::fsReFS) r.push_back(s);
        return r;
    }

    // The entries of a drive by path (folders by object number), each counted.
    static std::map<std::string, std::vector<const TFile*>> Entries(std::int32_t ADrive)
    {
        std::map<std::int64_t, const TFile*> folders;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDriveNumber == ADrive && f.FileInfo.blnFolder && f.ParentCluster != FileMarkers::Unselected)
                folders.emplace(f.FileInfo.FirstCluster, &f);
        std::map<std::string, std::vector<const TFile*>> r;
        for (const TFile& f : Files->List) {
            if (f.FileInfo.aDriveNumber != ADrive || f.ParentCluster == FileMarkers::Unselected) continue;
            std::string path = f.FileInfo.strName;
            std::int64_t parent = f.ParentCluster;
            for (int depth = 0; parent != FileMarkers::Root && depth < 64; ++depth) {
                auto it = folders.find(parent);
                if (it == folders.end()) {
                    path = "<lost>/" + path;
                    break;
                }
                path = it->second->FileInfo.strName + "/" + path;
                parent = it->second->ParentCluster;
            }
            r[path].push_back(&f);
        }
        return r;
    }

    static TBytes Data(const TFile& AFile)
    {
        TFileData data;
        ReadFileData(data, AFile, -1, 0, AFile.FileInfo.aSize + 1);
        return TBytes(data.begin(), data.end());
    }

    // A builder volume of nested folders and files of every data layout.
    static void Fill(TBuilder& b)
    {
        TBytes big(3 * b.Cluster + 100);
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const std::int64_t a = b.AddFolder(TBuilder::kRoot, "alpha");
        const std::int64_t c = b.AddFolder(a, "child");
        b.AddFile(a, "big.bin", big, TStore::Extents);
        b.AddFile(c, "gap.bin", big, TStore::Gap);
        b.AddFile(TBuilder::kRoot, "note.txt", TBytes(40, 'n'), TStore::InRow);
        b.AddFile(c, "old.txt", TBytes(20, 'o'), TStore::InRow, {}, true);
    }

    // Every manifest entry once under the drive, deleted (as scan finds are), with its bytes.
    static void ExpectManifest(const TBuilder& b, std::int32_t ASub)
    {
        const auto entries = Entries(ASub);
        for (const TManifestEntry& m : b.Manifest) {
            SCOPED_TRACE(m.Path);
            auto it = entries.find(m.Path);
            ASSERT_NE(it, entries.end());
            ASSERT_EQ(it->second.size(), 1u);
            const TFile& f = *it->second.front();
            EXPECT_EQ(f.FileInfo.blnFolder, m.Folder);
            EXPECT_TRUE(f.FileInfo.blnDeleted);
            if (!m.Folder) {
                EXPECT_EQ(f.FileInfo.aSize, m.Size);
                EXPECT_EQ(Data(f), m.Data);
            }
        }
    }
};

// ---- Lost volumes placed by their container pages ----

TEST_F(ReFSPartRecTest, LostVolumesArePlacedAtTheirFirstSectorByTheirContainerPages)
{
    struct TCase {
        const char* Name;
        std::int32_t SectorsPerCluster;
        std::int64_t Clusters;
        bool InnerContainer;
    } cases[] = {
        {"4 KiB clusters, a container leaf alone", 8, 6000, false},
        {"64 KiB clusters, an inner container page probed", 128, 600, true},
        // The cluster size at which the volume's superblock lies at its block 30.
        {"64 KiB clusters, a container leaf alone", 128, 600, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBuilder b(512, c.SectorsPerCluster, c.Clusters);
        b.WipeHeader = b.WipeHeaderCopy = true;
        b.InnerContainer = c.InnerContainer;
        Fill(b);
        const std::string volume = Path(std::string("v") + std::to_string(c.SectorsPerCluster) + ".img");
        b.Write(volume);
        const std::int64_t volumeSectors = c.Clusters * c.SectorsPerCluster;
        const std::int32_t disk =
            AddDisk(Disk(std::string("d") + std::to_string(c.SectorsPerCluster) + ".img", volume, kVolumeAt,
                         kVolumeAt + volumeSectors + 4096));
        DeepAnalyseDrive(disk);
        const auto subs = ReFSSubDrives(disk);
        ASSERT_EQ(subs.size(), 1u);
        const TDriveInfo* d = Drives->Get(subs[0]);
        EXPECT_EQ(d->FirstSector, kVolumeAt);
        EXPECT_EQ(d->ReFSInfo.SectorsPerCluster, c.SectorsPerCluster);
        // The information page met before the container page names the volume.
        EXPECT_EQ(d->VolumeName, "BUILT");
        // Both bands of the container leaf, whichever page placed the volume.
        EXPECT_EQ(d->ReFSInfo.ContainerTable.Values.size(), 2u);
        ExpectManifest(b, subs[0]);
    }
}

TEST_F(ReFSPartRecTest, FolderPagesMetBeforeTheirVolumeOrOutsideEveryVolume)
{
    // A stale folder page past 1,024 empty pages: the volume's own sweep
    // stops before it, the scan meets it before the container page.
    TBuilder b(512, 8, 9000);
    b.WipeHeader = b.WipeHeaderCopy = true;
    Fill(b);
    b.StaleGapPages = 1100;
    b.AddStaleFolder("stale", "kept.txt", TBytes(5000, 's'));
    const std::string volume = Path("v.img");
    b.Write(volume);
    const std::string disk = Disk("d.img", volume, kVolumeAt, kVolumeAt + 9000 * 8 + 2048);
    // A copy of that page before the volume: in no volume's range.
    WriteBytes(disk, 64 * 512, ReadBytes(volume, b.StaleFolderBlock * b.Cluster, b.Page));
    const std::int32_t n = AddDisk(disk);
    DeepAnalyseDrive(n);
    const auto subs = ReFSSubDrives(n);
    ASSERT_EQ(subs.size(), 2u);
    const TDriveInfo* volumeDrive = Drives->Get(subs[0]);
    const TDriveInfo* extra = Drives->Get(subs[1]);
    EXPECT_EQ(volumeDrive->FirstSector, kVolumeAt);
    ExpectManifest(b, subs[0]);
    // The extra sub-drive over the whole disk holds only the page no volume took, each entry once.
    EXPECT_EQ(extra->FirstSector, 0);
    EXPECT_EQ(extra->ReFSInfo.SectorsPerCluster, 8);
    const auto found = Entries(subs[1]);
    ASSERT_EQ(found.size(), 2u);
    ASSERT_TRUE(found.count("stale"));
    ASSERT_TRUE(found.count("stale/kept.txt"));
    EXPECT_EQ(found.at("stale").size(), 1u);
    EXPECT_EQ(found.at("stale/kept.txt").size(), 1u);
    EXPECT_EQ(found.at("stale/kept.txt").front()->FileInfo.aSize, 5000);
}

TEST_F(ReFSPartRecTest, StopEndsTheScanAndSkipsTheRemainingFolders)
{
    TBuilder b(512, 8, 6000);
    b.WipeHeader = b.WipeHeaderCopy = true;
    Fill(b);
    const std::string volume = Path("v.img");
    b.Write(volume);
    // The volume's folder pages alone, without its container page: only the
    // remaining-folders step lists them.
    const std::string disk = Disk("d.img", "", 0, 8192);
    WriteBytes(disk, 512 * 512, ReadBytes(volume, 0, b.ContainerBlock * b.Cluster));
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "completed");
        const std::int32_t n = AddDisk(disk);
        auto ops = std::make_shared<TPartRecOps>(ReFSAnalyserRow().PartRec);
        const auto analyse = ops->PartRecAnalyseSectors;
        ops->PartRecAnalyseSectors = [&, analyse](const TPartRecBuffer& buf, std::int32_t ADrive, std::int64_t AFirst) {
            analyse(buf, ADrive, AFirst);
            if (stop && AFirst >= 512) Analysing = false;  // Stop after the chunk of the pages
        };
        SetPartRecOverride(TPartRecAnalyseType::atReFS, ops);
        Analysing = true;
        DeepAnalyseDrive(n);
        SetPartRecOverride(TPartRecAnalyseType::atReFS, nullptr);
        EXPECT_EQ(ReFSSubDrives(n).size(), stop ? 0u : 1u);
        if (!stop) {
            EXPECT_EQ(Drives->Get(ReFSSubDrives(n)[0])->FirstSector, 0);
            EXPECT_TRUE(Entries(ReFSSubDrives(n)[0]).count("alpha/child/gap.bin"));
        }
        // The lists are emptied all the same.
        EXPECT_TRUE(ReFS->FPartRecFoundDirectories.empty());
        EXPECT_TRUE(ReFS->FPartRecAddedDrives.empty());
        EXPECT_TRUE(ReFS->FPartRecAnalysedSectors.empty());
    }
}

TEST_F(ReFSPartRecTest, TheSweepOfAVolumeWithoutTablesStartsAtAPageBoundary)
{
    // No object table to start from (as for a volume only its pages place):
    // the sweep starts at the first page boundary past the superblock, where
    // 4 KiB-cluster volumes keep their pages, and finds every folder page.
    TBuilder b(512, 8, 6000);
    Fill(b);
    const std::string volume = Path("v.img");
    b.Write(volume);
    TDriveInfo d = ImageDrive(volume);
    d.ReFSInfo.SectorsPerCluster = 8;
    TReFS refs;
    TAnalysingScope busy;
    refs.DoBeforeAnalyse(&d);
    TFileArray files;
    refs.SweepDirectoryPages(&d, false, files);
    refs.DoAfterAnalyse(&d);
    std::set<std::string> names;
    for (const TFile& f : files) names.insert(f.FileInfo.strName);
    EXPECT_EQ(names, (std::set<std::string>{"alpha", "child", "big.bin", "gap.bin", "note.txt", "old.txt"}));
}

// ---- Header copies ----

TEST_F(ReFSPartRecTest, FindPlacesAVolumeFoundThroughItsHeaderCopyAtItsFirstSector)
{
    struct TCase {
        const char* Name;
        std::int64_t At;  // 0: a bare volume image
        std::int32_t BytesPerSector, SectorsPerCluster;
    } cases[] = {{"inside a disk", kVolumeAt, 512, 8}, {"a bare volume image", 0, 512, 8}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBuilder b(c.BytesPerSector, c.SectorsPerCluster, 6000);
        b.WipeHeader = true;
        Fill(b);
        const std::string name = std::to_string(&c - cases) + ".img";
        const std::string volume = Path("v" + name);
        b.Write(volume);
        const std::string disk = c.At == 0 ? volume : Disk("d" + name, volume, c.At, c.At + 6000 * 8 + 1024);
        const std::int32_t n = AddDisk(disk);
        const std::int32_t before = Drives->Count();
        Drives->Find(n, 0, Drives->Get(n)->SectorsCount, {});
        std::vector<std::int64_t> starts;
        for (std::int32_t i = before; i < Drives->Count(); ++i)
            if (const TDriveInfo* d = Drives->Get(i); d && d->FileSystem == TFileSystem::fsReFS)
                starts.push_back(FirstSector512(*d));
        EXPECT_EQ(starts, std::vector<std::int64_t>{c.At});
        if (!starts.empty()) {
            const TDriveInfo* d = Drives->Get(Drives->Count() - 1);
            EXPECT_EQ(SectorsCount512(*d), 6000 * 8);
            EXPECT_EQ(d->BytesPerSector, c.BytesPerSector);
            EXPECT_TRUE(d->ReFSInfo.IsVolumeHeaderCopy);
        }
    }
}

TEST_F(ReFSPartRecTest, AVolumeOf4KiBSectorsCountedIn512ByteSectorsIsTakenOverThroughItsCopy)
{
    // The copy lies at the start of the volume's own last sector, not in the
    // last 512 bytes; the record is taken over into the volume's sectors.
    TBuilder b(4096, 1, 6000);
    b.WipeHeader = true;
    Fill(b);
    const std::string volume = Path("v.img");
    b.Write(volume);
    const std::string disk = Disk("d.img", volume, kVolumeAt, kVolumeAt + 6000 * 8 + 64);
    TDriveInfo d = ImageDrive(disk);
    d.FirstSector = kVolumeAt;
    d.SectorsCount = 6000 * 8;
    TReFS refs;
    ASSERT_TRUE(refs.GetDriveInfo(&d));
    EXPECT_TRUE(d.ReFSInfo.IsVolumeHeaderCopy);
    EXPECT_EQ(d.BytesPerSector, 4096);
    EXPECT_EQ(d.FirstSector, kVolumeAt / 8);
    EXPECT_EQ(d.SectorsCount, 6000);
    EXPECT_FALSE(d.ReFSInfo.ObjectIDTable.empty());
}

TEST_F(ReFSPartRecTest, TheFullAnalysisListsAVolumeWithAHeaderLive)
{
    TBuilder b(512, 8, 6000);
    Fill(b);
    const std::string volume = Path("v.img");
    b.Write(volume);
    const std::int32_t n = AddDisk(Disk("d.img", volume, kVolumeAt, kVolumeAt + 6000 * 8 + 1024));
    DeepAnalyseDrive(n);
    const auto subs = ReFSSubDrives(n);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(Drives->Get(subs[0])->FirstSector, kVolumeAt);
    EXPECT_EQ(Drives->Get(subs[0])->SectorsCount, 6000 * 8);
    const auto entries = Entries(subs[0]);
    for (const TManifestEntry& m : b.Manifest) {
        SCOPED_TRACE(m.Path);
        ASSERT_TRUE(entries.count(m.Path));
        ASSERT_EQ(entries.at(m.Path).size(), 1u);
        EXPECT_EQ(entries.at(m.Path).front()->FileInfo.blnDeleted, m.Deleted);
        if (!m.Folder) EXPECT_EQ(Data(*entries.at(m.Path).front()), m.Data);
    }
}

// ---- Windows' real container page ----

TEST_F(ReFSPartRecTest, RealContainerPagePlacesItsVolumeAndThePagesBesideItAreNoFolders)
{
    REFS_FRAGMENT_OR_SKIP(container, "refs_v314_container_tree_page.bin");
    REFS_FRAGMENT_OR_SKIP(objects, "refs_v314_object_table_0x600.bin");
    REFS_FRAGMENT_OR_SKIP(root, "refs_v314_dir_0x600_root.bin");
    // 200 MiB, the partition at 2048 holding no header, the pages at their own clusters.
    const std::string disk = Disk("real.img", "", 0, 200 * 2048);
    WriteBytes(disk, (kVolumeAt + 16384 * 8) * 512, container);
    WriteBytes(disk, (kVolumeAt + 2052 * 8) * 512, objects);
    WriteBytes(disk, (kVolumeAt + 14848 * 8) * 512, root);
    const std::int32_t n = AddDisk(disk);
    Drives->PartRecClearInfo(n);
    ReFS->PartRecDoBeforeAnalyse();
    std::vector<std::uint8_t> buf;
    for (std::int64_t s = 0; s < 200 * 2048; s += kChunkSectors) {
        ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
        ReFS->PartRecAnalyseSectors(buf, n, s);
    }
    // Before the end step (which drops sub-drives that stayed empty).
    const auto subs = ReFSSubDrives(n);
    ASSERT_EQ(subs.size(), 1u);
    const TDriveInfo* d = Drives->Get(subs[0]);
    EXPECT_EQ(d->FirstSector, kVolumeAt);
    EXPECT_EQ(d->ReFSInfo.SectorsPerCluster, 8);
    ASSERT_EQ(d->ReFSInfo.ContainerTable.Values.size(), 88u);
    EXPECT_EQ(d->ReFSInfo.ContainerTable.Values.front().BandID, 2);
    EXPECT_EQ(d->ReFSInfo.ContainerTable.Values.back().BandID, 89);
    EXPECT_TRUE(Entries(subs[0]).empty());
    EXPECT_TRUE(ReFS->FPartRecFoundDirectories.empty());
    ReFS->PartRecDoAfterAnalyse(n);
    EXPECT_EQ(ReFSSubDrives(n).size(), 1u);  // no extra sub-drive
}

// Container leaves of noise: each names its own block so that its volume
// would start inside the disk, and rows whose band fields are random. None
// names a band layout a volume can have, so none becomes a volume, and the
// scan costs about what reading the disk does.
TEST_F(ReFSPartRecTest, ContainerPagesNamingNoPlausibleBandsMakeNoVolume)
{
    constexpr std::int64_t kSectors = 9 * 2048;
    const std::string disk = Disk("noise.img", "", 0, kSectors);
    std::mt19937_64 random(11);
    TBytes all(kSectors * 512, 0);
    for (std::int64_t s = 64; s + 32 <= kSectors; s += 32) {
        std::vector<TBytes> rows;
        for (int i = 0; i < 20; ++i) {
            TBytes r(0x10 + 0xD0 + 0x10, 0);
            Put(r, 0, r.size(), 4);
            Put(r, 4, 0x10, 2);
            Put(r, 6, 0x10, 2);
            Put(r, 10, 0x20, 2);
            Put(r, 12, r.size() - 0x20, 2);
            for (std::size_t at = 0x10; at + 8 <= r.size(); at += 8) Put(r, at, random(), 8);
            rows.push_back(r);
        }
        const TBytes page = TreePage(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(s / 8)),
                                     (random() & 1) ? 0xB : 0xC, MakeNode(rows, 0));
        std::copy(page.begin(), page.end(), all.begin() + s * 512);
    }
    WriteBytes(disk, 0, all);
    const std::int32_t n = AddDisk(disk);
    auto plainStart = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buf;
    for (std::int64_t s = 0; s < kSectors; s += kChunkSectors) ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
    const auto plain = std::chrono::steady_clock::now() - plainStart;
    // The scan's step over the chunks, before the end step drops the
    // sub-drives that stayed empty.
    const auto start = std::chrono::steady_clock::now();
    Drives->PartRecClearInfo(n);
    ReFS->PartRecDoBeforeAnalyse();
    for (std::int64_t s = 0; s < kSectors; s += kChunkSectors) {
        ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
        ReFS->PartRecAnalyseSectors(buf, n, s);
    }
    const auto scan = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(ReFSSubDrives(n).empty());
    ReFS->PartRecDoAfterAnalyse(n);
    // Generous: the pages' own parsing and a loaded machine's noise.
    EXPECT_LT(scan, 20 * plain + std::chrono::milliseconds(500));
}

// ---- Pages cut by the chunk, volume names, hostile pages ----

TEST_F(ReFSPartRecTest, APageRunningPastTheChunkIsReadWholeAndLosesNoRows)
{
    TBuilder b(512, 8, 6000);
    b.RowsPerLeaf = 50;
    const std::int64_t folder = b.AddFolder(TBuilder::kRoot, "full");
    for (int i = 0; i < 49; ++i) b.AddFile(folder, "file number " + std::to_string(i), TBytes(10, 'f'), TStore::InRow);
    const std::string volume = Path("v.img");
    b.Write(volume);
    const std::int64_t at = FindPage(volume, 0x700, b.Page);
    ASSERT_GE(at, 0);
    const TBytes page = ReadBytes(volume, at, b.Page);
    ASSERT_GT(BufferToInt64(page, true, 80 + 0x28 + 4, 4), 8192) << "the rows reach past the chunk's end";
    // The page starts 4 KiB before the end of the first chunk.
    const std::string disk = Disk("d.img", "", 0, 4096);
    WriteBytes(disk, (kChunkSectors - 8) * 512, page);
    const std::int32_t n = AddDisk(disk);
    DeepAnalyseDrive(n);
    const auto subs = ReFSSubDrives(n);
    ASSERT_EQ(subs.size(), 1u);
    std::size_t files = 0;
    for (const auto& [path, list] : Entries(subs[0])) files += list.size();
    EXPECT_EQ(files, 50u);  // the folder and its 49 files
}

TEST_F(ReFSPartRecTest, VolumeInformationPagesNameAVolumeOnceAndOnlyANewerPageRenamesIt)
{
    // A volume a container leaf places whose analysis reads no folder page,
    // then information pages inside it: the first names it, an older one
    // does not, a newer one does; an equal name changes nothing.
    const std::int64_t t = 134118746450000000ULL;
    const std::string disk = Disk("d.img", "", 0, 32768);
    WriteBytes(disk, 4096 * 512, ContainerLeaf(100));  // the volume at 4096 - 800
    const std::int64_t first = 4096 - 800;
    WriteBytes(disk, 8192 * 512, VolumePage("FIRST", t));
    WriteBytes(disk, 12288 * 512, VolumePage("OLDER", t - 1000000000));
    WriteBytes(disk, 16384 * 512, VolumePage("FIRST", t + 5000000000));
    WriteBytes(disk, 20480 * 512, VolumePage("NEWER", t + 2000000000));
    const std::int32_t n = AddDisk(disk);
    Drives->PartRecClearInfo(n);
    ReFS->PartRecDoBeforeAnalyse();
    std::vector<std::uint8_t> buf;
    std::vector<std::string> names;
    for (std::int64_t s = 0; s < 32768; s += kChunkSectors) {
        ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
        ReFS->PartRecAnalyseSectors(buf, n, s);
        const auto subs = ReFSSubDrives(n);
        ASSERT_LE(subs.size(), 1u);
        if (!subs.empty() && (names.empty() || names.back() != Drives->Get(subs[0])->VolumeName))
            names.push_back(Drives->Get(subs[0])->VolumeName);
    }
    ASSERT_EQ(ReFSSubDrives(n).size(), 1u);
    EXPECT_EQ(Drives->Get(ReFSSubDrives(n)[0])->FirstSector, first);
    EXPECT_EQ(names, (std::vector<std::string>{"", "FIRST", "NEWER"}));
    // The older page is kept for a volume placed later around it.
    ASSERT_EQ(ReFS->FPartRecFoundDrives.size(), 1u);
    EXPECT_EQ(ReFS->FPartRecFoundDrives[0].Name, "OLDER");
    ReFS->PartRecDoAfterAnalyse(n);
}

TEST_F(ReFSPartRecTest, HostilePagesNeverHangCrashOrPlaceAVolumeOutsideTheDisk)
{
    constexpr std::int64_t kSectors = 8192;
    struct TCase {
        const char* Name;
        std::function<void(const std::string&)> Write;
        bool AnyVolume;
    };
    const TCase cases[] = {
        {"noise full of page signatures",
         [](const std::string& APath) {
             std::mt19937_64 random(7);
             TBytes noise(kSectors * 512);
             for (auto& x : noise) x = static_cast<std::uint8_t>(random());
             for (std::int64_t s = 0; s < kSectors; ++s) {
                 std::memcpy(noise.data() + s * 512, "MSB+", 4);
                 std::memset(noise.data() + s * 512 + 8, 0, 4);
                 if (s % 3 == 0) Put(noise, s * 512 + 72, 0xB, 8);
             }
             WriteBytes(APath, 0, noise);
         },
         true},
        {"a container page giving a negative start",
         [](const std::string& APath) { WriteBytes(APath, 100 * 512, ContainerLeaf(1000000)); }, false},
        {"a container page giving a block past the disk",
         [](const std::string& APath) { WriteBytes(APath, 100 * 512, ContainerLeaf(-5)); }, false},
        {"pages cut by the disk's end",
         [](const std::string& APath) {
             const TBytes leaf = ContainerLeaf(1);
             WriteBytes(APath, (kSectors - 1) * 512, TBytes(leaf.begin(), leaf.begin() + 512));
             TBytes dir = TreePage(5, 0x700, MakeNode({MakeRow(TBytes{0x30, 0, 1, 0, 'a', 0}, TBytes(64, 1))}, 0));
             WriteBytes(APath, (kSectors - 3) * 512, TBytes(dir.begin(), dir.begin() + 1536));
         },
         true},
        {"cyclic inner container nodes",
         [](const std::string& APath) {
             // Each names itself and the other, at every cluster size.
             WriteBytes(APath, 800 * 512, TreePage(50, 0xB, MakeNode({TBuilder::ChildRow(50), TBuilder::ChildRow(60)}, 1)));
             WriteBytes(APath, 880 * 512, TreePage(60, 0xB, MakeNode({TBuilder::ChildRow(50), TBuilder::ChildRow(60)}, 1)));
         },
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string disk = Disk(std::string("h") + std::to_string(&c - cases) + ".img", "", 0, kSectors);
        c.Write(disk);
        const std::int32_t n = AddDisk(disk);
        const auto start = std::chrono::steady_clock::now();
        DeepAnalyseDrive(n);
        EXPECT_LT(std::chrono::steady_clock::now() - start, VelmoraTest::TimeBound(10));
        // Sub-drives that stayed empty are gone; what is left lies in the disk.
        Drives->PartRecClearInfo(n);
        ReFS->PartRecDoBeforeAnalyse();
        std::vector<std::uint8_t> buf;
        for (std::int64_t s = 0; s < kSectors; s += kChunkSectors) {
            ReadScanBlock(Drives->Get(n), s, kChunkSectors, buf);
            ReFS->PartRecAnalyseSectors(buf, n, s);
        }
        const auto subs = ReFSSubDrives(n);
        if (!c.AnyVolume) EXPECT_TRUE(subs.empty());
        for (const std::int32_t s : subs) {
            const TDriveInfo* d = Drives->Get(s);
            EXPECT_GE(d->FirstSector, 0);
            EXPECT_LT(d->FirstSector, kSectors);
            EXPECT_LE(d->FirstSector + d->SectorsCount, kSectors);
        }
        ReFS->PartRecDoAfterAnalyse(n);
    }
}

}  // namespace
