// The lost-partition search over disks laid out with sfdisk and volumes
// made by mkfs.fat: what is added, what is reported again, what is passed
// over, and how a range and Stop bound the search.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "fs/e_uAnalyserTable.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"

namespace {

// Shell commands lay out a 100 MiB disk image with one partition table entry and three FAT
// volumes, which the global drive list then mounts as entry 0. Each test runs Find on that entry
// while callbacks append to Reports and Progress. The assertions compare those records with the
// entries flagged dtFound. Engine models and analysers must exist before Mount, and the callbacks
// capture the fixture, so TearDown detaches them before the engine is freed.
bool Shell(const std::string& ACommand)
{
    // The parentheses put the whole chain in a subshell, so the redirection silences each command
    // in it and not just the last.
    return std::system(("(" + ACommand + ") >/dev/null 2>&1").c_str()) == 0;
}

struct TReport {
    std::int32_t Index;
    std::int64_t FirstSector;
    TFileSystem FileSystem;
    bool operator==(const TReport&) const = default;
};

void PrintTo(const TReport& R, std::ostream* os)
{
    *os << R.Index << ":" << R.FirstSector << ":" << FileSystemName(R.FileSystem);
}

class DrivesFindTest : public ::testing::Test {
protected:
    TScratchDir Scratch{"find"};
    std::vector<TReport> Reports;
    std::vector<double> Progress;
    std::string Image;

    // FAT32 (64 MiB) at 2048, listed in the table; FAT16 of 9 MiB at
    // 133120 and FAT16 of 20 MiB at 163840, in no table.
    static constexpr std::int64_t kFAT32 = 2048, kSmall = 133120, kFAT16 = 163840;

    void SetUp() override
    {
        for (const char* tool : {"mkfs.fat", "sfdisk"})
            if (!Shell(std::string("command -v ") + tool))
                VELMORA_SKIP_MISSING() << "needs " << tool;
        Image = (Scratch / "disk.img").string();
        const std::string part = (Scratch / "part.img").string();
        // Formats a volume in its own file, then copies it to sector AStart of the disk. Without
        // conv=notrunc, dd would cut the image off at the seek point and lose what lies behind it.
        auto volume = [&](const std::string& AFormat, std::int64_t AStart, std::int64_t ASectors) {
            return Shell("rm -f '" + part + "' && truncate -s " + std::to_string(ASectors * 512) + " '" + part +
                         "' && mkfs.fat " + AFormat + " '" + part + "' && dd if='" + part + "' of='" + Image +
                         "' bs=512 seek=" + std::to_string(AStart) + " conv=notrunc status=none");
        };
        ASSERT_TRUE(Shell("truncate -s 100M '" + Image + "' && printf 'label: dos\\nstart=2048, size=131072, type=c\\n' | "
                          "sfdisk -q --no-reread --no-tell-kernel '" + Image + "'"));
        // One sector per cluster keeps this a valid FAT32: two would give at most 65536 clusters
        // before overhead, too few once the reserved sectors and FATs are taken off.
        ASSERT_TRUE(volume("-F 32 -s 1", kFAT32, 131072));
        ASSERT_TRUE(volume("-F 16", kSmall, 18432));
        // 163840 + 40960 = 204800 sectors, so this volume ends exactly at the end of the disk.
        ASSERT_TRUE(volume("-F 16", kFAT16, 40960));

        CreateEngineModels();
        CreateEngineAnalysers();
        ASSERT_TRUE(Drives->Mount(Image));
        Drives->OnFound = [this](std::int32_t AIndex) {
            const TDriveInfo* d = Drives->Get(AIndex);
            // An index without an entry is recorded as -1 and fsUnknown, so it fails a comparison
            // instead of crashing the callback.
            Reports.push_back({AIndex, d ? d->FirstSector : -1, d ? d->FileSystem : TFileSystem::fsUnknown});
        };
        Drives->OnFindProgressChanged = [this](double APosition) { Progress.push_back(APosition); };
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp left early, before the models were created.
        if (Drives) {
            Drives->OnFound = nullptr;
            Drives->OnFindProgressChanged = nullptr;
        }
        EngineHooks::ResetToDefaults();
        FreeEngineAnalysers();
        FreeEngineModels();
    }

    std::vector<std::int64_t> FoundEntries() const
    {
        std::vector<std::int64_t> result;
        for (const TDriveInfo& d : Drives->List)
            if (d.DriveTypes.Has(TDriveType::dtFound))
                result.push_back(d.FirstSector);
        return result;
    }
};

TEST_F(DrivesFindTest, FindsEachVolumeOnceAndReportsAListedOneAgain)
{
    Drives->Find(0, 0, Drives->Get(0)->SectorsCount, {});
    // The FAT32 volume from the table (stage 1), then found again by the
    // chain and the sweep; its backup boot sector 6 sectors in adds nothing;
    // the 9 MiB volume is passed over.
    EXPECT_EQ(FoundEntries(), (std::vector<std::int64_t>{kFAT32, kFAT16}));
    ASSERT_GE(Reports.size(), 3u);
    const TReport fat32 = Reports.front();
    EXPECT_EQ(fat32.FirstSector, kFAT32);
    EXPECT_EQ(fat32.FileSystem, TFileSystem::fsFAT32);
    // Equality includes Index, so a repeated report must name the same list entry, not a
    // duplicate.
    for (const TReport& r : Reports)
        EXPECT_TRUE(r == fat32 || (r.FirstSector == kFAT16 && r.FileSystem == TFileSystem::fsFAT16)) << r.FirstSector;
    EXPECT_FALSE(Drives->CanSearch);
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back(), 0);
    // The closing 0 is a reset and stays out of the comparison: for 0.2, 0.6, 1, 0 only the first
    // three must rise.
    for (std::size_t i = 1; i + 1 < Progress.size(); ++i)
        EXPECT_GE(Progress[i], Progress[i - 1]);
}

TEST_F(DrivesFindTest, OnlyTheChosenFileSystemsAreTaken)
{
    Drives->Find(0, 0, Drives->Get(0)->SectorsCount, {TFileSystem::fsFAT16});
    EXPECT_EQ(FoundEntries(), (std::vector<std::int64_t>{kFAT16}));
}

TEST_F(DrivesFindTest, StopEndsTheSearchAndKeepsWhatWasFound)
{
    // Replaces the recorder from SetUp, so it must fill Reports itself.
    Drives->OnFound = [this](std::int32_t AIndex) {
        Reports.push_back({AIndex, Drives->Get(AIndex)->FirstSector, Drives->Get(AIndex)->FileSystem});
        Drives->CanSearch = false;
    };
    Drives->Find(0, 0, Drives->Get(0)->SectorsCount, {});
    EXPECT_EQ(Reports.size(), 1u);
    EXPECT_EQ(FoundEntries(), (std::vector<std::int64_t>{kFAT32}));
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back(), 0);
}

TEST_F(DrivesFindTest, AnEmptyRangeDoesNothing)
{
    Drives->Find(0, 0, 0, {});
    EXPECT_TRUE(Reports.empty());
    // Not even the closing 0 of a normal run is reported.
    EXPECT_TRUE(Progress.empty());
    EXPECT_FALSE(Drives->CanSearch);
}

}  // namespace
