// exFAT's steps of the full-analysis scan over volumes written byte by byte:
// the cluster size, data area and root learnt from directories when the boot
// region is gone, and the refusals that keep a wrong geometry out.
#include <gtest/gtest.h>

#include <fstream>

#include "ExFATTestSupport.h"
#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/e_uExFAT.h"

using ExFATTest::TImage;

namespace {

class ExFATPartRecTest : public ::testing::Test {
protected:
    TScratchDir Scratch{"exfat-partrec"};
    void SetUp() override
    {
        CreateEngineModels();
        CreateEngineAnalysers();
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        MasterMode = true;
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atExFAT};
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
    // The image as a disk and an empty exFAT sub-drive over all of it.
    std::int32_t AddDiskAndPlaceholder(const TImage& AImage)
    {
        const std::string path = (Scratch / ("disk" + std::to_string(Drives->Count()) + ".img")).string();
        EXPECT_TRUE(AImage.Save(path));
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "disk";
        d.Drive = path;
        d.DriveKind = TDriveStringKind::dskImage;
        d.DriveTypes = {TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = static_cast<std::int64_t>(AImage.Bytes.size() / 512);
        const std::int32_t disk = Drives->Add(d, true);
        Drives->PartRecClearInfo(disk);
        return Drives->PartRecAddSubdrive(disk, TFileSystem::fsExFAT);
    }
    // Offers every sector of the image to the sub-drive, as the scan does.
    static void Scan(const TImage& AImage, std::int32_t ASub)
    {
        for (std::int64_t s = 0; s * 512 < static_cast<std::int64_t>(AImage.Bytes.size()); ++s)
            exFAT->PartRecAnalyseSector(AImage.Bytes, static_cast<std::int32_t>(s * 512), ASub, s);
    }
    static std::vector<std::pair<std::string, std::int64_t>> Found(std::int32_t ASub)
    {
        std::vector<std::pair<std::string, std::int64_t>> r;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDriveNumber == ASub && f.ParentCluster != FileMarkers::Unselected)
                r.emplace_back(f.FileInfo.strName, f.ParentCluster);
        return r;
    }
    static bool Has(const std::vector<std::pair<std::string, std::int64_t>>& AFound, const std::string& AName,
                    std::int64_t AParent)
    {
        return std::find(AFound.begin(), AFound.end(), std::make_pair(AName, AParent)) != AFound.end();
    }
};

// A volume with 4 KiB clusters, its heap at sector 100, the up-case table
// in clusters 3-4 and the root at 5, as mkfs.exfat lays them out; folders
// whose first file follows the folder's own cluster. The boot region is
// wiped.
TImage LostVolume()
{
    TImage v;
    v.HeapOffset = 100;
    v.FATOffset = 24;
    v.FATLength = 8;
    v.ClusterCount = 60;
    v.RootCluster = 5;
    v.Format("LOST");
    std::int64_t at = 96;
    at = v.AddSet(5, at, {.Name = "Alpha", .Folder = true, .FirstCluster = 10, .Length = 4096});
    at = v.AddSet(5, at, {.Name = "Beta", .Folder = true, .FirstCluster = 18, .Length = 4096});
    v.AddSet(5, at, {.Name = "root-file.txt", .FirstCluster = 7, .Length = 5000});
    v.AddSet(10, 0, {.Name = "alpha-first.bin", .FirstCluster = 11, .Length = 4096});
    v.AddSet(18, 0, {.Name = "beta-first.bin", .FirstCluster = 19, .Length = 4096});
    std::fill(v.Bytes.begin(), v.Bytes.begin() + 24 * 512, 0);
    return v;
}

}  // namespace

TEST_F(ExFATPartRecTest, LearnsTheGeometryFromTwoFoldersAndTheRootAfterTheUpCaseTable)
{
    const TImage v = LostVolume();
    const std::int32_t sub = AddDiskAndPlaceholder(v);
    ASSERT_GE(sub, 0);
    Scan(v, sub);
    const TDriveInfo* d = Drives->Get(sub);
    ASSERT_NE(d, nullptr);
    // Two folders 64 sectors apart whose first files lie 8 clusters apart.
    EXPECT_EQ(d->exFATInfo.SectorsPerCluster, 8);
    // The root follows the two clusters the 5 836-byte up-case table fills.
    EXPECT_EQ(d->exFATInfo.RootDirFirstCluster, 5u);
    EXPECT_EQ(d->exFATInfo.RootDirFirstSector, 124u);
    EXPECT_EQ(d->exFATInfo.DataFirstSector, 100u);
    const auto found = Found(sub);
    EXPECT_TRUE(Has(found, "Alpha", FileMarkers::Root));
    EXPECT_TRUE(Has(found, "root-file.txt", FileMarkers::Root));
    EXPECT_TRUE(Has(found, "alpha-first.bin", 10));
    EXPECT_TRUE(Has(found, "beta-first.bin", 18));
    for (const TFile& f : Files->List)
        if (f.FileInfo.aDriveNumber == sub && f.FileInfo.strName == "beta-first.bin") {
            EXPECT_TRUE(f.FileInfo.blnDeleted) << "entries found by the scan are reported deleted";
            // The data area is right: the file's bytes are read back.
            std::vector<std::uint8_t> data;
            TFileReadContext context;
            exFAT->GetFileData(Drives->Get(sub), data, f, 0, 16, 0, &context);
            EXPECT_EQ(data, std::vector<std::uint8_t>(v.Bytes.begin() + v.ClusterOffset(19),
                                                      v.Bytes.begin() + v.ClusterOffset(19) + 16));
        }
}

TEST_F(ExFATPartRecTest, QuotientsAndDataAreasThatDescribeNoVolumeAreRefused)
{
    struct TCase {
        const char* What;
        std::int64_t FirstSector, SecondSector;
        std::uint32_t FirstCluster, SecondCluster;
        std::int32_t Expected;  // sectors per cluster learnt, 0 for none
    } cases[] = {
        {"eight", 300, 364, 10, 18, 8},
        {"two", 300, 316, 10, 18, 2},
        {"one", 300, 308, 10, 18, 0},
        {"three", 300, 324, 10, 18, 0},
        {"131072", 300, 300 + 131072, 10, 11, 0},
        {"the same cluster", 300, 364, 10, 10, 0},
        {"a data area before the drive", 40, 104, 10, 18, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TImage v;
        v.HeapOffset = 100;
        v.ClusterShift = 0;
        v.ClusterCount = 1000;
        v.Format();
        std::fill(v.Bytes.begin(), v.Bytes.end(), 0);
        auto dirAt = [&](std::int64_t ASector, std::uint32_t AFirst) {
            std::vector<std::uint8_t> sector(512, 0);
            TImage one;
            one.Bytes.assign(8192, 0);
            one.HeapOffset = 0;
            one.ClusterShift = 0;
            one.AddSet(2, 0, {.Name = "f", .FirstCluster = AFirst, .Length = 1});
            std::copy(one.Bytes.begin(), one.Bytes.begin() + 512, sector.begin());
            return std::make_pair(ASector, sector);
        };
        const auto a = dirAt(c.FirstSector, c.FirstCluster), b = dirAt(c.SecondSector, c.SecondCluster);
        const std::int32_t sub = AddDiskAndPlaceholder(v);
        exFAT->PartRecAnalyseSector(a.second, 0, sub, a.first);
        exFAT->PartRecAnalyseSector(b.second, 0, sub, b.first);
        const TDriveInfo* d = Drives->Get(sub);
        EXPECT_EQ(d->exFATInfo.SectorsPerCluster, c.Expected);
        if (c.Expected > 0) {
            // No root evidence: the root is taken as cluster 4, two clusters
            // into the data area, which starts a cluster before the first
            // file's folder.
            EXPECT_EQ(d->exFATInfo.DataFirstSector, static_cast<std::uint32_t>(c.SecondSector - c.Expected * (c.SecondCluster - 3)));
            EXPECT_EQ(d->exFATInfo.RootDirFirstCluster, 4u);
            EXPECT_EQ(d->exFATInfo.RootDirFirstSector, d->exFATInfo.DataFirstSector + 2u * c.Expected);
        }
        FreeEngineAnalysers();
        FreeEngineModels();
        CreateEngineModels();
        CreateEngineAnalysers();
    }
}

TEST_F(ExFATPartRecTest, AFoundBootSectorIsBoundAtAFolderOnItsClusterBoundary)
{
    // The partition table is gone, the boot sector is not: the scan's
    // volume check finds it and a folder on a cluster boundary binds it.
    TImage v = LostVolume();
    v.WriteBoot(0);
    TImage disk;
    disk.Bytes.assign(v.Bytes.size() + 2048 * 512, 0);
    std::copy(v.Bytes.begin(), v.Bytes.end(), disk.Bytes.begin() + 2048 * 512);
    const std::string path = (Scratch / "bound.img").string();
    ASSERT_TRUE(disk.Save(path));
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = path;
    d.DriveKind = TDriveStringKind::dskImage;
    d.DriveTypes = {TDriveType::dtPhysical};
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<std::int64_t>(disk.Bytes.size() / 512) + 30000;  // room for a 10 MiB volume
    const std::int32_t n = Drives->Add(d, true);
    // The volume claims 10 MiB so that the scan takes it.
    TImage big = v;
    big.ClusterCount = 2560;
    big.WriteBoot(0);
    std::copy(big.Bytes.begin(), big.Bytes.begin() + 512, disk.Bytes.begin() + 2048 * 512);
    ASSERT_TRUE(disk.Save(path));
    DeepAnalyseDrive(n);
    std::int32_t sub = -1;
    for (const std::int32_t s : Drives->Get(n)->SubDrives)
        if (const TDriveInfo* e = Drives->Get(s); e && e->FileSystem == TFileSystem::fsExFAT && e->FirstSector == 2048)
            sub = s;
    ASSERT_GE(sub, 0);
    const auto found = Found(sub);
    EXPECT_TRUE(Has(found, "Alpha", FileMarkers::Root));
    EXPECT_TRUE(Has(found, "alpha-first.bin", 10));
    EXPECT_TRUE(Has(found, "beta-first.bin", 18));
}
