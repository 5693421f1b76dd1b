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
#include <map>
#include <random>

#include "ReFSBuilder.h"
#include "ReFSTestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uPartRec.h"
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

// ---- Header copies ----

TEST_F(ReFSPartRecTest, FindPlacesAVolumeFoundThroughItsHeaderCopyAtItsFirstSector)
{
    struct TCase {
        const char* Name;
        std::int64_t At;  // 0: a bare volume image
    } cases[] = {{"inside a disk", kVolumeAt}, {"a bare volume image", 0}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBuilder b(512, 8, 6000);
        b.WipeHeader = true;
        Fill(b);
        const std::string volume = Path("v" + std::to_string(c.At) + ".img");
        b.Write(volume);
        const std::string disk =
            c.At == 0 ? volume : Disk("d" + std::to_string(c.At) + ".img", volume, c.At, c.At + 6000 * 8 + 1024);
        const std::int32_t n = AddDisk(disk);
        const std::int32_t before = Drives->Count();
        Drives->Find(n, 0, Drives->Get(n)->SectorsCount, {});
        std::vector<std::int64_t> starts;
        for (std::int32_t i = before; i < Drives->Count(); ++i)
            if (const TDriveInfo* d = Drives->Get(i); d && d->FileSystem == TFileSystem::fsReFS)
                starts.push_back(d->FirstSector);
        EXPECT_EQ(starts, std::vector<std::int64_t>{c.At});
        if (!starts.empty()) {
            const TDriveInfo* d = Drives->Get(Drives->Count() - 1);
            EXPECT_EQ(d->SectorsCount, 6000 * 8);
            EXPECT_TRUE(d->ReFSInfo.IsVolumeHeaderCopy);
        }
    }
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

}  // namespace
