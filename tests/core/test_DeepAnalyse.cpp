// The full-analysis scan over small images: every sector is offered to the
// signature search once, whatever the drive's size, a failed read hands
// over no stale bytes, progress only rises, and Stop keeps what was found.
#include <gtest/gtest.h>

#include <fstream>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "fs/e_uAnalyserTable.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uAnalyse_Deep.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// A PNG start and non-zero bytes: the signature search ends it after its
// last non-zero byte.
TBytes Png(std::size_t ASize)
{
    TBytes b(ASize, 0x22);
    const std::uint8_t head[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(head), std::end(head), b.begin());
    return b;
}

class DeepAnalyseTest : public ::testing::Test {
protected:
    TScratchDir Scratch{"deep"};
    std::vector<double> Progress;

    void SetUp() override
    {
        CreateEngineModels();
        CreateEngineAnalysers();
        Lang_e_General.Assign(5, "File");
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        OnAnalyseProgress = [this](double APosition) { Progress.push_back(APosition); };
        MasterMode = true;
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atFAT, TPartRecAnalyseType::atDeep};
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

    // An image of AFileSectors zero sectors with PNGs at the given sectors,
    // listed as a disk of ADriveSectors sectors.
    std::int32_t AddDisk(std::int64_t AFileSectors, const std::vector<std::int64_t>& APngSectors,
                         std::int64_t ADriveSectors = -1)
    {
        TBytes image(static_cast<std::size_t>(AFileSectors * 512), 0);
        for (const std::int64_t s : APngSectors) {
            const TBytes png = Png(700);
            std::copy(png.begin(), png.end(), image.begin() + s * 512);
        }
        const std::string path = (Scratch / ("disk" + std::to_string(Drives->Count()) + ".img")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    static_cast<std::streamsize>(image.size()));
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "disk";
        d.Drive = path;
        d.DriveKind = TDriveStringKind::dskImage;
        d.DriveTypes = {TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = ADriveSectors < 0 ? AFileSectors : ADriveSectors;
        return Drives->Add(d, true);
    }

    std::vector<std::int64_t> FoundSectors() const
    {
        std::vector<std::int64_t> result;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder)
                result.push_back(f.FileInfo.FirstCluster);
        return result;
    }
};

TEST_F(DeepAnalyseTest, EverySectorIsScannedOnceWhateverTheDriveSize)
{
    struct TCase {
        const char* Name;
        std::int64_t FileSectors, DriveSectors;
        std::vector<std::int64_t> Planted, Expected;
    };
    const std::vector<TCase> cases = {
        {"a drive smaller than one block", 300, 300, {0, 10, 290}, {0, 10, 290}},
        {"the last sectors after the whole blocks", 1000, 1000, {5, 600, 990}, {5, 600, 990}},
        // The drive claims more than the image holds: the short and the
        // failed reads at its end must not hand the sector at 518 over
        // again as if it lay at 1030.
        {"a short read and a failed one", 1000, 1100, {518}, {518}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Progress.clear();
        const std::int32_t n = AddDisk(c.FileSectors, c.Planted, c.DriveSectors);
        DeepAnalyseDrive(n);
        EXPECT_EQ(FoundSectors(), c.Expected);
        EXPECT_EQ(Drives->Get(n)->DeepAnalysed, TAnalyseInformation::aiFull);
        ASSERT_FALSE(Progress.empty());
        EXPECT_EQ(Progress.front(), 0);
        EXPECT_EQ(Progress.back(), 1);
        for (std::size_t i = 1; i < Progress.size(); ++i)
            EXPECT_GE(Progress[i], Progress[i - 1]);
        // The placeholder that collected nothing is gone.
        EXPECT_TRUE(Drives->Get(n)->SubDrives.empty());
        Files->Clear(n, false);
    }
}

TEST_F(DeepAnalyseTest, TheSignatureSearchAloneMakesNoSubDrives)
{
    PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atDeep};
    const std::int32_t n = AddDisk(700, {0, 650});
    std::int32_t added = 0;
    Drives->OnAdded = [&](std::int32_t) { ++added; };
    DeepAnalyseDrive(n);
    Drives->OnAdded = nullptr;
    EXPECT_EQ(added, 0);
    EXPECT_EQ(FoundSectors(), (std::vector<std::int64_t>{0, 650}));
}

TEST_F(DeepAnalyseTest, StopEndsTheScanAtItsNextStepAndKeepsWhatWasFound)
{
    std::vector<std::int64_t> planted;
    for (int i = 0; i < 8; ++i)
        planted.push_back(i * 512 + 3);
    const std::int32_t n = AddDisk(8 * 512, planted);
    std::vector<std::int64_t> seenAt;
    Files->OnAdded = [&](std::int32_t AFile) {
        const TFileInfo& f = Files->List[static_cast<std::size_t>(AFile)].FileInfo;
        if (!f.blnFolder && f.aDeepAnalyse && f.FirstCluster == planted[2])
            Analysing = false;
    };
    DeepAnalyseDrive(n);
    Files->OnAdded = nullptr;
    EXPECT_EQ(FoundSectors(), (std::vector<std::int64_t>{planted[0], planted[1], planted[2]}));
    EXPECT_EQ(Drives->Get(n)->DeepAnalysed, TAnalyseInformation::aiPartial);
    for (std::size_t i = 1; i < Progress.size(); ++i)
        EXPECT_GE(Progress[i], Progress[i - 1]);
    EXPECT_EQ(Progress.back(), 1);
}

}  // namespace
