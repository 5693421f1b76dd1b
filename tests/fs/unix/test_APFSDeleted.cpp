// APFS deleted-file scan and full analysis over the driver-made container
// tests/fixtures/apfs/apfs-deleted.img: a stop during the deleted-file scan
// leaves the drive partly analysed with no lost directory records added;
// the full analysis of a disk holding the container at 1 MiB does not parse
// again the leaves its volume's walk read; the listing's lighter scan lists
// the removed files whose inodes carry their name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyse_Deep.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/unix/e_uAPFS.h"
#include "fs/unix/e_uAPFSPartRec.h"

namespace {

std::string Fixture()
{
    return std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/apfs/apfs-deleted.img.xz";
}

class APFSDeletedTest : public ::testing::Test {
protected:
    std::string Image;

    void SetUp() override
    {
        CreateEngineModels();
        CreateEngineAnalysers();
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        Analysing = true;
    }
    void TearDown() override
    {
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        OnAnalyseProgress = nullptr;
        EngineHooks::ResetToDefaults();
        FreeEngineAnalysers();
        FreeEngineModels();
    }
    // The container, sparse, 1 MiB into a disk image made once for all the
    // cases (xz takes a few seconds over the gigabyte).
    bool MakeImage()
    {
        static TScratchDir dir{"apfs-deleted-disk"};
        static const std::string path = (dir / "disk.img").string();
        static const bool made = std::system(("xz -dc '" + Fixture() + "' | dd of='" + path +
                                              "' bs=1M seek=1 conv=sparse status=none").c_str()) == 0;
        Image = path;
        return made;
    }
    std::int32_t AddDrive(bool AVolume, std::int64_t ASectors)
    {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "disk";
        d.Drive = Image;
        d.DriveKind = TDriveStringKind::dskImage;
        d.DriveTypes = {AVolume ? TDriveType::dtVolume : TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = ASectors;
        if (AVolume) {
            d.FileSystem = TFileSystem::fsAPFS;
            d.FirstSector = 2048;
        }
        return Drives->Add(d, true);
    }
    std::size_t Named(const std::string& AName, bool ADeleted) const
    {
        std::size_t n = 0;
        for (const TFile& f : Files->List)
            if (f.FileInfo.strName == AName && f.FileInfo.blnDeleted == ADeleted) ++n;
        return n;
    }
};

TEST_F(APFSDeletedTest, AStopDuringTheScanLeavesItPartialWithoutLostRecords)
{
    if (!std::ifstream(Fixture())) VELMORA_SKIP_MISSING() << "apfs-deleted.img.xz missing";
    ASSERT_TRUE(MakeImage());
    {
        // The whole scan: the removed folder comes from its directory record
        // alone (its inode is gone), its subfolder and file from a leaf.
        const std::int32_t n = AddDrive(true, 2097152);
        APFS->AnalyseSystem(n);
        EXPECT_EQ(Drives->Get(n)->Analysed, TAnalyseInformation::aiFull);
        EXPECT_EQ(Named("gone", true), 1u);
        EXPECT_EQ(Named("deep.txt", true), 1u);
        EXPECT_EQ(Named("live1.txt", false), 1u);
        EXPECT_EQ(Named("live1.txt", true), 0u);
        Files->Clear(n, false);
    }
    // Stopped once the scan reports its own progress (past the walk's 0.6).
    const std::int32_t n = AddDrive(true, 2097152);
    OnAnalyseProgress = [](double APosition) {
        if (APosition > 0.6) Analysing = false;
    };
    APFS->AnalyseSystem(n);
    EXPECT_EQ(Drives->Get(n)->Analysed, TAnalyseInformation::aiPartial);
    EXPECT_EQ(Named("gone", true), 0u);
    EXPECT_EQ(Named("live1.txt", false), 1u);
}

TEST_F(APFSDeletedTest, TheListingListsRemovedFilesWithTheirOwnNames)
{
    if (!std::ifstream(Fixture())) VELMORA_SKIP_MISSING() << "apfs-deleted.img.xz missing";
    ASSERT_TRUE(MakeImage());
    const std::int32_t n = AddDrive(true, 2097152);
    TFileArray listed;
    std::size_t called = 0;
    APFS->GetFiles(Drives->Get(n), listed, false,
                   [&](PDriveInfo, const TFileArray& AFiles, bool&) { called += AFiles.size(); });
    std::size_t deleted = 0, deep = 0, live1 = 0;
    for (const TFile& f : listed) {
        deleted += f.FileInfo.blnDeleted;
        deep += f.FileInfo.blnDeleted && f.FileInfo.strName == "deep.txt" && f.FileInfo.aSize == 1500;
        live1 += f.FileInfo.strName == "live1.txt";
    }
    EXPECT_EQ(deep, 1u);
    EXPECT_EQ(live1, 1u);  // its stale copies add nothing
    EXPECT_GE(deleted, 2u);
    EXPECT_EQ(called + 1, listed.size());  // every file but the volume folder
}

TEST_F(APFSDeletedTest, TheFullAnalysisDoesNotParseWalkedLeavesAgain)
{
    if (!std::ifstream(Fixture())) VELMORA_SKIP_MISSING() << "apfs-deleted.img.xz missing";
    ASSERT_TRUE(MakeImage());
    // Leaves of the file-system tree on the disk, and those the volume's
    // walk reads.
    std::int64_t leaves = 0;
    {
        std::ifstream in(Image, std::ios::binary);
        std::vector<std::uint8_t> b(4096);
        for (std::int64_t block = 0; in.read(reinterpret_cast<char*>(b.data()), 4096); ++block)
            leaves += block >= 256 && b[24] == 3 && b[28] == 14 && b[34] == 0 && b[35] == 0;
    }
    std::int64_t walked = 0;
    {
        const std::int32_t v = AddDrive(true, 2097152);
        TDriveInfo* d = Drives->Get(v);
        ASSERT_TRUE(TAPFS::GetDriveInfo(d));
        TAPFS::TWalk w;
        w.Drive = d;
        w.DriveNumber = v;
        TAPFS::PartRecWalkVolume(w, 0);
        for (const auto& set : w.AnalysedBlocks)
            for (const std::int64_t block : set) {
                const TAPFS::TBytes buf = TAPFS::ReadBlock(Drives->Get(v), block);
                walked += buf.size() >= 36 && buf[24] == 3 && buf[28] == 14 && buf[34] == 0 && buf[35] == 0;
            }
        Files->Clear(v, false);
    }
    ASSERT_GT(walked, 0);
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atAPFS};
    const std::int32_t n = AddDrive(false, 2048 + 2097152);
    DeepAnalyseDrive(n);
    EXPECT_EQ(APFSPartRecLeavesParsed(), leaves - walked);
    EXPECT_EQ(Named("live1.txt", false), 1u);
    EXPECT_GT(APFSPartRecPeakBytes(), 0u);
}

}  // namespace
