/*
 * Runs whole-drive analysis, reading back and saving of found files against the global engine
 * models, with a fake analyser put in place of a real file system. The fixture creates the models,
 * registers the fake for FAT16 and points the engine's hooks at its own records of messages,
 * status changes and progress. A test then adds volumes or a disk, calls AnalyseDrive and compares
 * those records and the Files and Drives lists with what the fake is known to produce. The
 * Analysing and Recovering flags are shared state: clearing one from inside a callback is how a
 * test plays a pressed Stop.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uSectors.h"
#include "core/e_uAnalyserTable.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/e_uFAT.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "core/e_uSaveFile.h"

namespace fs = std::filesystem;

namespace {

// Content of the fake volume: byte i of the file whose first cluster is c.
std::uint8_t FakeByte(std::int64_t c, std::int64_t i)
{
    // The multiplier alone would repeat every 256 bytes, so the shifted term changes the pattern
    // every 2048 bytes and a piece read from the wrong offset shows. For c = 100, byte 0 is 1300
    // mod 256 = 20, while byte 131072, the start of the second saved piece, is 20 ^ 64 = 84.
    return static_cast<std::uint8_t>((i * 7 + c * 13) ^ (i >> 11));
}

// A small analyser over an in-memory volume, standing in for one file
// system: two files in the root and one folder; it records the progress
// base and scale it ran under.
struct TFakeAnalyser {
    std::vector<std::pair<double, double>> Runs;  // base, scale per AnalyseSystem
    // Called between the first and second entry of a run, so a test can change state in the middle
    // of an analysis.
    std::function<void(std::int32_t)> DuringRun;
    // An offset within the file, not a running total over reads; -1 means no limit.
    std::int64_t ReadLimit = -1;  // bytes the volume gives before reads fail
    std::int64_t ShortCluster = -1, ShortLimit = 0;  // the file starting there gives only ShortLimit bytes

    // The functions capture this object by pointer, so the override that holds them must be
    // removed before the fake is destroyed.
    std::shared_ptr<const TAnalyserOps> Ops()
    {
        auto ops = std::make_shared<TAnalyserOps>();
        ops->AnalyseSystem = [this](std::int32_t n) {
            // Recorded on entry, so the number of runs already includes the current one when
            // DuringRun is called.
            Runs.emplace_back(AnalyseProgressBase, AnalyseProgressScale);
            // The drive starts as partial and is raised to full at the end if Analysing still
            // holds; a stopped run therefore stays at aiPartial.
            Drives->Get(n)->Analysed = TAnalyseInformation::aiPartial;
            ReportAnalyseProgress(0);
            AddFile(n, "a.txt", 100, 300000, false);
            if (DuringRun)
                DuringRun(n);
            // These two are added even after a stop in DuringRun, so a stopped volume still ends
            // up with three entries.
            AddFile(n, "docs", 101, 0, true);
            AddFile(n, "b.bin", 102, 5, false);
            if (Analysing) {
                Drives->Get(n)->Analysed = TAnalyseInformation::aiFull;
                ReportAnalyseProgress(1);
            }
        };
        ops->GetFileData = [this](PDriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                                  std::int64_t ASize, std::int32_t, TFileReadContext&) {
            // The end is the smallest of the file size, the requested end and the limits in force.
            // Asking for 100 bytes at 299990 of a 300000-byte file ends at 300000 and gives 10
            // bytes.
            std::int64_t end = std::min(AFile.FileInfo.aSize, AStart + ASize);
            if (ReadLimit >= 0)
                end = std::min(end, ReadLimit);
            if (AFile.FileInfo.FirstCluster == ShortCluster)
                end = std::min(end, ShortLimit);
            // Clearing first means a start at or past the end returns an empty buffer, not the
            // caller's old contents.
            AResult.clear();
            for (std::int64_t i = AStart; i < end; ++i)
                AResult.push_back(FakeByte(AFile.FileInfo.FirstCluster, i));
        };
        ops->GetFiles = [](PDriveInfo, TFileArray& AResult, bool, const TOnFilesGotten&) {
            // Appends without clearing, so any entries the caller left in the array would show up
            // in its size.
            AResult.push_back(TFile{});
        };
        return ops;
    }

    // Works on the global Files list and needs no fake object, so tests also use it to place
    // entries before an analysis.
    static void AddFile(std::int32_t n, const std::string& AName, std::int64_t ACluster,
                        std::int64_t ASize, bool AFolder)
    {
        TFileInfo info;
        TFiles::ClearInfo(info, n);
        info.strName = AName;
        info.FirstCluster = ACluster;
        info.aSize = ASize;
        info.blnFolder = AFolder;
        info.TimeStamp.dtModified = 45000.5;
        Files->Add(info, FileMarkers::Root, true);
    }
};

class Analyse : public testing::Test {
protected:
    void SetUp() override
    {
        // The models come first because the calls and tests below work through the globals they
        // set up.
        CreateEngineModels();
        // Known texts at the two indexes the tests care about, so a recorded message can be
        // compared word for word.
        Lang_e_Message.Assign(0, "not recognised");
        Lang_e_Message.Assign(7, "no rights");
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Messages.push_back(AText);
            return EngineHooks::IDOK;
        };
        OnChangeAnalysingStatus = [this](std::int32_t, bool AStatus) {
            // The handler itself sets the flag that the fake reads to decide between a full and a
            // partial result; without this line the fake's runs would end as partial.
            Analysing = AStatus;
            Status.push_back(AStatus);
        };
        OnAnalyseProgress = [this](double APosition) { Progress.push_back(APosition); };
        SetAnalyserOverride(TFileSystem::fsFAT16, Fake.Ops());
    }
    void TearDown() override
    {
        // The override and the hooks hold pointers to this fixture and its fake, so they are
        // dropped before the object goes away, and before the models are freed.
        SetAnalyserOverride(TFileSystem::fsFAT16, nullptr);
        OnChangeAnalysingStatus = nullptr;
        OnAnalyseProgress = nullptr;
        OnSetRecoveryProgress = nullptr;
        Analysing = Recovering = false;
        EngineHooks::ResetToDefaults();
        FreeEngineModels();
    }

    // The default device path is the one AddDisk uses, which is what makes a volume part of that
    // disk. Passing another path makes a volume that the disk's analysis must leave alone.
    std::int32_t AddVolume(TFileSystem AFileSystem, std::int64_t ASectors,
                           const std::string& ADevice = "/images/disk.img")
    {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "volume";
        d.Drive = ADevice;
        d.DriveTypes = {TDriveType::dtVolume};
        // The current and default values are set alike, so the volume looks the same whichever of
        // the two the engine reads.
        d.FileSystem = d.DefaultSystem = AFileSystem;
        d.BytesPerSector = 512;
        d.DefaultBytesPerSector = 512;
        d.SectorsCount = d.DefaultSectorsCount = ASectors;
        return Drives->Add(d, true);
    }
    std::int32_t AddDisk(std::int64_t ASectors)
    {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "disk";
        d.Drive = "/images/disk.img";
        d.DriveTypes = {TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = ASectors;
        return Drives->Add(d, true);
    }
    // Lists entries directly in the root, in list order, so a comparison also checks the order in
    // which they were added.
    std::vector<std::string> NamesOn(std::int32_t ADrive) const
    {
        std::vector<std::string> names;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDriveNumber == ADrive && f.ParentCluster == FileMarkers::Root)
                names.push_back(f.FileInfo.strName);
        return names;
    }
    // Returns the first match on whatever drive it lies, or null. The pointer leads into
    // Files->List and is good only while that list is unchanged; the saving test takes a copy.
    const TFile* FileNamed(const std::string& AName) const
    {
        for (const TFile& f : Files->List)
            if (f.FileInfo.strName == AName)
                return &f;
        return nullptr;
    }
    TFakeAnalyser Fake;
    std::vector<std::string> Messages;
    std::vector<bool> Status;
    std::vector<double> Progress;
};

}  // namespace

TEST_F(Analyse, UnrecognisedVolumeIsMarkedWarnedAndKeepsItsEntries)
{
    const std::int32_t v = AddVolume(TFileSystem::fsUnknown, 100);
    // Placed before the analysis to show that an unrecognised volume does not have its existing
    // entries cleared.
    TFakeAnalyser::AddFile(v, "kept", 5, 1, false);
    const std::size_t before = Files->List.size();
    AnalyseDrive(v);
    EXPECT_EQ(Drives->Get(v)->Analysed, TAnalyseInformation::aiFull);
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages.front(), "not recognised");
    EXPECT_EQ(Files->List.size(), before);
    EXPECT_EQ(Status, (std::vector<bool>{true, false}));
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back(), 0);
    // The fake is registered for FAT16, so a run recorded here would mean the unknown volume had
    // been sent to the wrong analyser.
    EXPECT_TRUE(Fake.Runs.empty());
}

TEST_F(Analyse, VolumeRunsItsAnalyserAndReadsBackThroughIt)
{
    const std::int32_t v = AddVolume(TFileSystem::fsFAT16, 1000);
    AnalyseDrive(v);
    ASSERT_EQ(Fake.Runs.size(), 1u);
    EXPECT_EQ(Drives->Get(v)->Analysed, TAnalyseInformation::aiFull);
    EXPECT_EQ(NamesOn(v), (std::vector<std::string>{"a.txt", "docs", "b.bin"}));
    EXPECT_EQ(Messages, std::vector<std::string>{});  // files found: no rights warning
    EXPECT_EQ(Progress.back(), 0);

    const TFile* a = FileNamed("a.txt");
    ASSERT_NE(a, nullptr);
    TFileData data;
    // 299990 + 100 passes the end of the 300000-byte file, so 10 bytes come back, and the first
    // must be the one at offset 299990 rather than at 0.
    ReadFileData(data, *a, -1, 299990, 100);
    ASSERT_EQ(data.size(), 10u);
    EXPECT_EQ(data[0], FakeByte(100, 299990));

    // Found by signature: not read by the file system's analyser but by
    // the signature scan, from sectors this made-up volume does not have;
    // an unknown file system leaves the buffer.
    TFile deep = *a;
    deep.FileInfo.aDeepAnalyse = true;
    // The 0xEE filler separates two outcomes: an empty buffer afterwards means the read cleared
    // it, three 0xEE bytes mean it was left untouched.
    data.assign(3, 0xEE);
    ReadFileData(data, deep, -1, 0, 100);
    EXPECT_TRUE(data.empty());
    data.assign(3, 0xEE);
    TFile elsewhere = *a;
    elsewhere.FileInfo.aDriveNumber = AddVolume(TFileSystem::fsUnknown, 10);
    ReadFileData(data, elsewhere, -1, 0, 100);
    EXPECT_EQ(data, TFileData(3, 0xEE));
    // An index with no drive behind it must be handled like an unknown file system, leaving the
    // buffer as it was.
    elsewhere.FileInfo.aDriveNumber = 999;
    ReadFileData(data, elsewhere, -1, 0, 100);
    EXPECT_EQ(data, TFileData(3, 0xEE));

    // Starts with four blank entries. The fake appends one, so a size of 1 shows that the old ones
    // were removed first; otherwise it would be 5.
    TFileArray listed(4);
    GetDriveFiles(Drives->Get(v), listed, false, {});
    EXPECT_EQ(listed.size(), 1u);
    GetDriveFiles(Drives->Get(1), listed, false, {});
    GetDriveFiles(nullptr, listed, false, {});
    EXPECT_TRUE(listed.empty());
}

TEST_F(Analyse, ReanalysingReplacesTheDrivesEntriesAndNothingElse)
{
    const std::int32_t v1 = AddVolume(TFileSystem::fsFAT16, 100);
    const std::int32_t v2 = AddVolume(TFileSystem::fsFAT16, 100);
    AnalyseDrive(v1);
    AnalyseDrive(v2);
    // The second pass over v1 has to remove its first three entries, or it would hold six, and has
    // to leave those of v2 in place.
    AnalyseDrive(v1);
    EXPECT_EQ(NamesOn(v1).size(), 3u);
    EXPECT_EQ(NamesOn(v2).size(), 3u);
}

TEST_F(Analyse, DiskVolumesShareTheProgressByTheirSizes)
{
    const std::int32_t disk = AddDisk(2000);
    AddVolume(TFileSystem::fsFAT16, 100);
    AddVolume(TFileSystem::fsFAT16, 300);
    AddVolume(TFileSystem::fsFAT16, 0);
    AddVolume(TFileSystem::fsFAT16, 600);
    AddVolume(TFileSystem::fsFAT16, 50, "/images/other.img");
    AnalyseDrive(disk);
    ASSERT_EQ(Fake.Runs.size(), 4u);
    // The volumes on the disk's device total 100 + 300 + 0 + 600 = 1000 sectors, so the scales are
    // 0.1, 0.3, 0 and 0.6, and each base is the sum of the scales before it. Neither the disk's
    // own 2000 sectors nor the 50 on the other image enter the total. The empty volume is still
    // analysed, with a zero share.
    const std::pair<double, double> want[] = {{0, 0.1}, {0.1, 0.3}, {0.4, 0}, {0.4, 0.6}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(Fake.Runs[i].first, want[i].first, 1e-12) << i;
        EXPECT_NEAR(Fake.Runs[i].second, want[i].second, 1e-12) << i;
    }
    // After the last volume the base has moved on by its share too: 0.4 + 0.6.
    EXPECT_NEAR(AnalyseProgressBase, 1.0, 1e-12);
    EXPECT_EQ(Drives->Get(disk)->SubDrives.size(), 4u);
    EXPECT_EQ(Drives->Get(disk)->DeepAnalysed, TAnalyseInformation::aiFull);
    // The found entries belong to the sub-drives made for the disk, so names are looked up under
    // those indexes.
    for (std::int32_t s : Drives->Get(disk)->SubDrives) {
        EXPECT_TRUE(Drives->Get(s)->IsSubDrive);
        EXPECT_EQ(NamesOn(s).size(), 3u);
    }
}

TEST_F(Analyse, StopKeepsWhatWasFoundAndLowersTheFlag)
{
    const std::int32_t disk = AddDisk(1000);
    AddVolume(TFileSystem::fsFAT16, 100);
    AddVolume(TFileSystem::fsFAT16, 300);
    AddVolume(TFileSystem::fsFAT16, 600);
    Fake.DuringRun = [&](std::int32_t) {
        // The run is recorded before this callback, so a size of 2 means the second volume is in
        // progress with one of its three entries added.
        if (Fake.Runs.size() == 2)
            Analysing = false;  // Stop pressed during the second volume
    };
    AnalyseDrive(disk);
    const auto& subs = Drives->Get(disk)->SubDrives;
    ASSERT_EQ(subs.size(), 2u);  // the third volume got no sub-drive
    EXPECT_EQ(Drives->Get(disk)->DeepAnalysed, TAnalyseInformation::aiPartial);
    // The stop came after the first volume had finished, so its full state stands and the second
    // is the partial one.
    EXPECT_EQ(Drives->Get(subs[0])->Analysed, TAnalyseInformation::aiFull);
    EXPECT_EQ(Drives->Get(subs[1])->Analysed, TAnalyseInformation::aiPartial);
    EXPECT_EQ(NamesOn(subs[0]).size(), 3u);
    EXPECT_EQ(NamesOn(subs[1]).size(), 3u);  // what was found stays found
    EXPECT_FALSE(Analysing);
    EXPECT_EQ(Status.back(), false);
}

// A file system whose analyser does not exist yet (its row recognises it at
// most) is not recognised: the same warning as an unknown one, not an
// analysis that finds nothing without a word.
TEST_F(Analyse, AFileSystemWithoutAnalyserIsNotRecognised)
{
    // An operations table with no functions set: it is registered, yet has no AnalyseSystem to
    // call.
    SetAnalyserOverride(TFileSystem::fsNTFS, std::make_shared<TAnalyserOps>());
    const std::int32_t v = AddVolume(TFileSystem::fsNTFS, 100);
    AnalyseDrive(v);
    // The fixture's teardown removes the FAT16 override alone, so a test that registers another
    // file system takes it off itself.
    SetAnalyserOverride(TFileSystem::fsNTFS, nullptr);
    EXPECT_EQ(Messages, std::vector<std::string>{"not recognised"});
    EXPECT_EQ(Drives->Get(v)->Analysed, TAnalyseInformation::aiFull);
    EXPECT_EQ(Status, (std::vector<bool>{true, false}));
}

// Nothing found on an image that was read is no matter of rights, whoever
// runs the program: the rights warning is for a refused block device only.
TEST_F(Analyse, NothingFoundOnAReadImageSaysNothingOfRights)
{
    TScratchDir scratch("rights");
    const std::string image = (scratch / "empty.img").string();
    // 100 sectors of 512 zero bytes, the same size as the volume added below, so the image exists
    // and can be read in full.
    std::ofstream(image, std::ios::binary) << std::string(100 * 512, '\0');
    auto nothing = std::make_shared<TAnalyserOps>();
    // Finishes normally but adds no entries, which leaves an empty result as the sole reason a
    // warning could appear.
    nothing->AnalyseSystem = [](std::int32_t n) { Drives->Get(n)->Analysed = TAnalyseInformation::aiFull; };
    SetAnalyserOverride(TFileSystem::fsFAT12, nothing);
    const std::int32_t v = AddVolume(TFileSystem::fsFAT12, 100, image);
    AnalyseDrive(v);
    SetAnalyserOverride(TFileSystem::fsFAT12, nullptr);
    EXPECT_EQ(Messages, std::vector<std::string>{});
    EXPECT_FALSE(IsDeviceDeniedForRights(image));
    // A path that does not exist is a failure to open, but not one of rights.
    EXPECT_FALSE(IsDeviceDeniedForRights("/no/such/device"));
}

TEST_F(Analyse, SavingAFoundFileReadsItInPiecesAndStopsOnRequest)
{
    const std::int32_t v = AddVolume(TFileSystem::fsFAT16, 1000);
    AnalyseDrive(v);
    const fs::path dest = fs::path(testing::TempDir()) / "velmora-save-found";
    // Leftovers of an earlier run would turn a plain save into a name clash, so the folder is
    // emptied first.
    fs::remove_all(dest);
    fs::create_directories(dest);
    TSaveTarget target(dest.string());
    std::vector<std::int64_t> reports;
    OnSetRecoveryProgress = [&](std::int64_t ASize) { reports.push_back(ASize); };
    // Saving goes on while this flag is true, so it has to be raised before each save that follows
    // a stop.
    Recovering = true;
    TFile a = *FileNamed("a.txt");
    auto r = SaveFileToDisk(a, target, {"vol", "a.txt"});
    ASSERT_TRUE(r.Saved()) << SaveStatusName(r.Status);
    // 300000 bytes go in pieces of 131072: two full ones make 262144, and the last holds the
    // remaining 37856. The reports are piece sizes, not running totals.
    EXPECT_EQ(reports, (std::vector<std::int64_t>{131072, 131072, 37856}));
    std::ifstream in(dest / "vol" / "a.txt", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(bytes.size(), 300000u);
    // A step of 4999 samples all three pieces at changing positions within the byte pattern,
    // without comparing every byte.
    for (std::size_t i = 0; i < bytes.size(); i += 4999)
        ASSERT_EQ(static_cast<std::uint8_t>(bytes[i]), FakeByte(100, i)) << i;

    // The same name again: kept apart, never replaced silently.
    r = SaveFileToDisk(a, target, {"vol", "a.txt"}, -1, -1, TSaveClash::scKeep);
    EXPECT_EQ(r.Status, TSaveStatus::ssExists);

    // Stop after the first piece: the flag honoured, the piece counted, and
    // no cut file left under the name.
    OnSetRecoveryProgress = [&](std::int64_t) { Recovering = false; };
    Recovering = true;
    r = SaveFileToDisk(a, target, {"vol", "stopped.txt"});
    EXPECT_EQ(r.Status, TSaveStatus::ssStopped);
    EXPECT_EQ(r.BytesWritten, 131072);
    EXPECT_FALSE(fs::exists(dest / "vol" / "stopped.txt"));
    EXPECT_EQ(a.FileInfo.FirstCluster, 100);

    // A volume that stops giving data: reported, the file holds what came.
    Recovering = true;
    OnSetRecoveryProgress = nullptr;
    // The limit falls inside the second piece: 131072 bytes come whole, then 68928 more, and then
    // nothing. Unlike a stopped save, the short file is kept.
    Fake.ReadLimit = 200000;
    r = SaveFileToDisk(a, target, {"vol", "short.txt"});
    EXPECT_EQ(r.Status, TSaveStatus::ssShortRead);
    EXPECT_EQ(fs::file_size(dest / "vol" / "short.txt"), 200000u);
    fs::remove_all(dest);
}

TEST_F(Analyse, DeletedFAT32FileIsSavedOncePerCandidateWhenAllAreChosen)
{
    // FAT must exist because the question about first clusters is asked through its hook, although
    // the data itself comes from the fake registered for FAT32.
    CreateEngineAnalysers();
    ASSERT_NE(FAT, nullptr);
    SetAnalyserOverride(TFileSystem::fsFAT32, Fake.Ops());
    const std::int32_t v = AddVolume(TFileSystem::fsFAT32, 1000);
    const fs::path dest = fs::path(testing::TempDir()) / "velmora-save-candidates";
    fs::remove_all(dest);
    fs::create_directories(dest);
    TSaveTarget target(dest.string());

    TFile photo;
    TFiles::ClearInfo(photo.FileInfo, v);
    photo.FileInfo.strName = "photo.jpg";
    photo.FileInfo.blnDeleted = true;
    photo.FileInfo.aSize = 200000;
    photo.FileInfo.FirstCluster = 100;
    // The candidates are 100, 100 + 65536 and 100 + 2 * 65536: the low 16 bits agree and the high
    // ones differ, and FAT32 directory entries keep those two halves in separate fields.
    photo.FileInfo.FirstClusters = {100, 65636, 131172};
    photo.FileInfo.FirstClustersChanged = true;  // worked out once already
    std::int64_t added = 0;
    OnAddRecoveryProgress = [&](std::int64_t ASize) { added += ASize; };
    std::int32_t answer = 14;  // yes to all
    int asked = 0;
    // The answer is captured by reference, so later parts of the test change the reply by
    // assigning to it, without setting the hook again.
    FAT->OnShowChangeFirstClusterForm = [&](TFile&, bool ADontShowSensitive, bool ACanChangePreview) {
        ++asked;
        EXPECT_TRUE(ADontShowSensitive);
        EXPECT_FALSE(ACanChangePreview);
        return answer;
    };
    Recovering = true;
    auto r = SaveFileToDisk(photo, target, {"all", "photo.jpg"});
    ASSERT_TRUE(r.Saved()) << SaveStatusName(r.Status);
    EXPECT_EQ(asked, 1);
    // The first copy is not announced as extra work; the two further ones add 200000 bytes each,
    // which makes 400000.
    EXPECT_EQ(added, 2 * 200000);
    // Each copy is read from its own candidate, yet the caller's file must come back with the
    // first cluster it had.
    EXPECT_EQ(photo.FileInfo.FirstCluster, 100);
    // The first candidate gets the plain name and the later ones are numbered from 2, in the order
    // of FirstClusters.
    const std::pair<const char*, std::int64_t> copies[] = {
        {"photo.jpg", 100}, {"photo (2).jpg", 65636}, {"photo (3).jpg", 131172}};
    for (const auto& [name, cluster] : copies) {
        SCOPED_TRACE(name);
        std::ifstream in(dest / "all" / name, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(bytes.size(), 200000u);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[1234]), FakeByte(cluster, 1234));
    }

    // Any other answer: one file with the current first cluster.
    answer = 6;
    added = 0;
    r = SaveFileToDisk(photo, target, {"one", "photo.jpg"});
    ASSERT_TRUE(r.Saved());
    EXPECT_EQ(added, 0);
    EXPECT_EQ(fs::directory_entry(dest / "one" / "photo (2).jpg").exists(), false);

    // An empty file: one copy even when all are chosen.
    answer = 14;
    photo.FileInfo.aSize = 0;
    r = SaveFileToDisk(photo, target, {"empty", "photo.jpg"});
    ASSERT_TRUE(r.Saved());
    EXPECT_EQ(fs::file_size(dest / "empty" / "photo.jpg"), 0u);
    EXPECT_FALSE(fs::exists(dest / "empty" / "photo (2).jpg"));

    // Stop during the second copy: the first complete, the second not kept, no third.
    photo.FileInfo.aSize = 200000;
    int pieces = 0;
    OnSetRecoveryProgress = [&](std::int64_t) {
        // A 200000-byte copy takes two pieces, 131072 and 68928, so the third report is the first
        // piece of the second copy.
        if (++pieces == 3)
            Recovering = false;
    };
    r = SaveFileToDisk(photo, target, {"stop", "photo.jpg"});
    EXPECT_EQ(r.Status, TSaveStatus::ssStopped);
    EXPECT_EQ(fs::file_size(dest / "stop" / "photo.jpg"), 200000u);
    EXPECT_FALSE(fs::exists(dest / "stop" / "photo (2).jpg"));
    EXPECT_FALSE(fs::exists(dest / "stop" / "photo (3).jpg"));
    EXPECT_EQ(photo.FileInfo.FirstCluster, 100);

    // A copy that reads short ends only itself: the later candidates are
    // still written.
    Recovering = true;
    OnSetRecoveryProgress = nullptr;
    // The limit is tied to first cluster 100, so the first copy ends at 5000 bytes while the other
    // two candidates read in full. The overall status still tells of the short one.
    Fake.ShortCluster = 100;
    Fake.ShortLimit = 5000;
    r = SaveFileToDisk(photo, target, {"short", "photo.jpg"});
    EXPECT_EQ(r.Status, TSaveStatus::ssShortRead);
    EXPECT_EQ(fs::file_size(dest / "short" / "photo.jpg"), 5000u);
    EXPECT_EQ(fs::file_size(dest / "short" / "photo (2).jpg"), 200000u);
    EXPECT_EQ(fs::file_size(dest / "short" / "photo (3).jpg"), 200000u);
    EXPECT_EQ(photo.FileInfo.FirstCluster, 100);

    // This hook refers to a local variable of the test, so it is cleared before that variable goes
    // out of scope.
    OnAddRecoveryProgress = nullptr;
    SetAnalyserOverride(TFileSystem::fsFAT32, nullptr);
    FreeEngineAnalysers();
    fs::remove_all(dest);
}
