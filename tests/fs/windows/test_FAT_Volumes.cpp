// The FAT analyser over real volumes: made by mkfs.fat and filled by
// mtools, and the public FAT images; listings and bytes compared with the
// Sleuth Kit and with the files that were copied in.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "FATTestSupport.h"
#include "core/e_uModels.h"
#include "fs/windows/e_uSignatures.h"

using namespace FATTest;

namespace {

// Lists FAT volumes and reads files back from them, then holds the results against separate
// sources: another tool's listing and bytes, the copied-in files and fixed expectations. The
// parameterised fixture opens and lists one generated image before a test body starts, so its
// tests work on an already analysed Drive and its List. Two plain tests cover the repair of FAT32
// first clusters and the route through the global models, which have to be created before use and
// freed afterwards. The public-image cases open their own volumes and repeat the listing and byte
// checks. Several comparisons also demand a minimum count, so that an empty result cannot pass.
const char* const kGenerated[] = {"fat12-512", "fat12-4k", "fat16-512", "fat16-4k",
                                  "fat32-512", "fat32-4k", "fat32-c8"};

// GoogleTest builds a new fixture object for each test and image, so what one test changes in
// Drive or FAT does not reach the next. Globals such as Recovering are outside that protection.
class FATGeneratedVolume : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        Dir = GeneratedFixtures();
        if (Dir.empty()) VELMORA_SKIP_MISSING() << "needs mkfs.fat, mtools and fls (scripts/packages.txt)";
        Image = Dir + "/" + GetParam() + ".img";
        Sources = Dir + "/" + GetParam() + ".src";
        Drive = ImageDrive(Image);
        // ListVolume also leaves its analysis in Drive, which the tests rely on when they check
        // Analysed or pass Drive on to the read calls.
        List = ListVolume(FAT, Drive);
    }
    std::string Dir, Image, Sources;
    TFAT FAT;
    TDriveInfo Drive;
    std::vector<TListed> List;
};

TEST_P(FATGeneratedVolume, ListingAgreesWithFls)
{
    EXPECT_EQ(Drive.Analysed, TAnalyseInformation::aiFull);
    const std::vector<TFlsEntry> fls = Fls(Image);
    const TComparison c = Compare(List, fls);
    EXPECT_TRUE(c.OnlyOurs.empty() && c.OnlyFls.empty()) << Describe(c);
    // Two empty listings would agree perfectly, so a minimum number of matches is needed as well.
    EXPECT_GE(c.Matched.size(), 20u);
}

TEST_P(FATGeneratedVolume, NamesSizesAndTimesAsMtoolsWroteThem)
{
    // Paths are relative to the volume's root. The same text locates the source file when Size is
    // -1, so it has to suit both the listing and the source folder, apart from the two names
    // adjusted in the loop.
    struct TExpect {
        const char* Path;
        bool Deleted;
        std::int64_t Size;  // -1: the source file's size
    } expected[] = {
        {"README.txt", false, -1},  // upper-case base kept, extension in lower case
        {"lower.txt", false, -1},   // case flags: lower-case base
        {"café.txt", false, -1},    // case flags over an OEM character
        {"A long file name with spaces.dat", false, -1},
        {"Ünïcödé naïve 日本語.txt", false, -1},
        {"empty.bin", false, 0},
        {"Docs/Sub/MiXeD.TxT", false, -1},
        {"Docs/one-cluster.bin", false, -1},
        {"Fragmented file.bin", false, -1},
        {"Deleted long name.dat", true, -1},
        {"?ONE1.txt", true, 900},
        {"Gone", true, 0},
        {"Gone/Inner/inner-file.txt", true, 321},
        {"Vacant", true, 0},
    };
    for (const TExpect& e : expected) {
        SCOPED_TRACE(e.Path);
        // The table holds the bare name, while the listing has the file under its deleted folder.
        // The "?" stands where deletion overwrote the first character of a short name; deleted
        // files with a long name keep theirs in full.
        const std::string path = std::string(e.Path) == "?ONE1.txt" ? "Gone/?ONE1.txt" : e.Path;
        const TListed* l = Find(List, path);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->File.FileInfo.blnDeleted, e.Deleted);
        std::int64_t size = e.Size;
        if (size < 0) {
            // Sources of deleted files are kept in a "deleted" subfolder. README is listed with a
            // lower-case extension but its source is README.TXT, which matters on a case-sensitive
            // file system.
            std::string src = Sources + "/" + (e.Deleted ? "deleted/" : "") + e.Path;
            if (src.find("README.txt") != std::string::npos) src = Sources + "/README.TXT";
            size = static_cast<std::int64_t>(std::filesystem::file_size(src));
        }
        EXPECT_EQ(l->File.FileInfo.aSize, size);
        if (!l->File.FileInfo.blnFolder) {
            // The script stamps every file 2024-01-02 15:30:42.
            EXPECT_DOUBLE_EQ(l->File.FileInfo.TimeStamp.dtModified, 45293.0 + (15 * 3600 + 30 * 60 + 42) / 86400.0);
        }
    }
    // rfind with position 0 can only match at the start, so this is a prefix test on the volume
    // label.
    EXPECT_EQ(Drive.VolumeName.rfind("VEL", 0), 0u);
}

TEST_P(FATGeneratedVolume, LiveFilesReadAsIcatAndMcopyGiveThem)
{
    const std::vector<TFlsEntry> fls = Fls(Image);
    const TComparison c = Compare(List, fls);
    int compared = 0;
    for (const auto& [ours, flsEntry] : c.Matched) {
        // Folders have no source file to compare with, and the clusters of a deleted file may have
        // been reused, so only live files are read here.
        if (ours->File.FileInfo.blnFolder || ours->File.FileInfo.blnDeleted) continue;
        SCOPED_TRACE(ours->Path);
        const std::vector<std::uint8_t> data = ReadAll(FAT, Drive, ours->File);
        EXPECT_EQ(data, Icat(Image, flsEntry->Inode));
        // The name mcopy was given; fls writes "^" for a short name's OEM character.
        const bool oem = flsEntry->Path.find('^') != std::string::npos;
        // This second comparison does not depend on the Sleuth Kit: the bytes must also equal the
        // file that was copied in, not merely what another reader makes of the image.
        EXPECT_EQ(data, ReadFileBytes(Sources + "/" + (oem ? ours->Path : flsEntry->Path)));
        ++compared;
    }
    EXPECT_GE(compared, 10);
}

TEST_P(FATGeneratedVolume, UnfragmentedDeletedFilesReadBack)
{
    for (const char* path : {"Deleted long name.dat", "Gone/?ONE1.txt", "Gone/Inner/inner-file.txt"}) {
        SCOPED_TRACE(path);
        const TListed* l = Find(List, path);
        ASSERT_NE(l, nullptr);
        // The source still has its full short name, so the lost first character is put back here:
        // "?ONE1.txt" is compared with GONE1.TXT.
        const std::string name = std::filesystem::path(path).filename().string() == "?ONE1.txt"
                                     ? "GONE1.TXT"
                                     : std::filesystem::path(path).filename().string();
        const std::vector<std::uint8_t> source = ReadFileBytes(Sources + "/deleted/" + name);
        EXPECT_EQ(ReadAll(FAT, Drive, l->File), source);  // a preview: contiguous clusters
        // Recovering is a global switch that changes how the clusters of a deleted file are
        // chosen. It has to be set back before the next pass and before other tests run; the
        // EXPECT in between does not return early, so the reset is reached.
        Recovering = true;                                  // saving: free clusters only
        EXPECT_EQ(ReadAll(FAT, Drive, l->File), source);
        Recovering = false;
    }
}

TEST_P(FATGeneratedVolume, PartialReadsAndFragments)
{
    const TListed* l = Find(List, "Fragmented file.bin");
    ASSERT_NE(l, nullptr);
    const std::vector<std::uint8_t> source = ReadFileBytes(Sources + "/Fragmented file.bin");
    const std::int64_t cluster = TFAT::ClusterBytes(&Drive);
    struct TCase {
        // The cases start in the middle of the third cluster, read a single byte, straddle the
        // first cluster boundary, start exactly on a boundary, and ask for a long range from an
        // odd offset. Each Start has to lie inside the source file, otherwise n below turns
        // negative and the expected range is invalid.
        std::int64_t Start, Size;
    } cases[] = {{cluster * 2 + 7, 100}, {0, 1}, {cluster - 1, 2}, {cluster * 5, 10}, {1, cluster * 9}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Start);
        std::vector<std::uint8_t> data;
        // GetFileData can modify the record it is given, as the repair of a first cluster shows,
        // so each read gets its own copy and List stays as it was.
        TFile f = l->File;
        FAT.GetFileData(&Drive, data, f, c.Start, c.Size, 0);
        // A request that runs past the end of the file must come back shortened to the bytes that
        // exist, neither padded nor refused.
        const std::int64_t n = std::min<std::int64_t>(c.Size, static_cast<std::int64_t>(source.size()) - c.Start);
        EXPECT_EQ(data, std::vector<std::uint8_t>(source.begin() + c.Start, source.begin() + c.Start + n));
    }
    // Piece after piece, as saving reads, then once more from the start.
    for (const std::int64_t piece : {std::int64_t(1000), cluster, cluster + 1}) {
        // A piece of 1000 bytes ignores cluster boundaries, a whole cluster keeps to them, and
        // cluster + 1 drifts one byte further with each read. The buffer is reused, so every call
        // must replace its contents rather than append.
        SCOPED_TRACE(piece);
        std::vector<std::uint8_t> whole, data;
        for (std::int64_t at = 0; at < static_cast<std::int64_t>(source.size()); at += piece) {
            TFile f = l->File;
            FAT.GetFileData(&Drive, data, f, at, piece, 0);
            whole.insert(whole.end(), data.begin(), data.end());
        }
        EXPECT_EQ(whole, source);
        TFile f = l->File;
        // Going back to bytes 3 to 7 after the last piece shows that no position kept from the
        // sequential reads spoils an earlier offset.
        FAT.GetFileData(&Drive, data, f, 3, 5, 0);
        EXPECT_EQ(data, std::vector<std::uint8_t>(source.begin() + 3, source.begin() + 8));
    }
    TFileFragments fragments;
    TFile f = l->File;
    FAT.GetFileFragments(&Drive, f, fragments);
    EXPECT_GE(fragments.size(), 2u);  // written around the hole of a deleted file
    std::int64_t sectors = 0;
    for (const TFileFragment& x : fragments) {
        // Fragments must come in file order without gaps or overlaps: each one starts at the sum
        // of the sector counts before it.
        EXPECT_EQ(x.FirstSectorInFile, sectors);
        sectors += x.SectorCount;
    }
    // Fragments cover the data rounded up to whole sectors, not the slack of the last cluster; the
    // size on disk below is rounded up to whole clusters. With 512-byte sectors and 2048-byte
    // clusters, 700 bytes would give 2 sectors but 2048 bytes on disk.
    EXPECT_EQ(sectors, (static_cast<std::int64_t>(source.size()) + Drive.BytesPerSector - 1) / Drive.BytesPerSector);
    EXPECT_EQ(FAT.GetSizeOnDisk(&Drive, f), (static_cast<std::int64_t>(source.size()) + cluster - 1) / cluster * cluster);
}

TEST_P(FATGeneratedVolume, GetFilesListsWithoutTheFileModel)
{
    TAnalysingScope busy;
    // A newly opened drive is used so that the count does not lean on the analysis already done in
    // set-up.
    TDriveInfo d = ImageDrive(Image);
    TFileArray all;
    FAT.GetFiles(&d, all, false, nullptr);
    EXPECT_EQ(all.size(), List.size());
    // The root folder only: no table is loaded, nothing is told deleted.
    TDriveInfo fresh = ImageDrive(Image);
    TFileArray root;
    std::size_t reported = 0;
    FAT.GetFiles(&fresh, root, true, [&reported](PDriveInfo, const TFileArray& AFiles, bool&) {
        // The callback gets the entries in batches; adding up their sizes must give the final
        // array, so no entry may be reported twice or left out.
        reported += AFiles.size();
    });
    std::size_t inRoot = 0;
    for (const TListed& l : List) inRoot += l.File.ParentCluster == FileMarkers::Root;
    // Without a table a FAT32 root is read for its first cluster only.
    if (d.FileSystem == TFileSystem::fsFAT32) {
        EXPECT_GT(root.size(), 0u);
        EXPECT_LE(root.size(), inRoot);
    } else {
        EXPECT_EQ(root.size(), inRoot);
    }
    EXPECT_EQ(reported, root.size());
    for (const TFile& f : root) EXPECT_FALSE(f.FileInfo.blnDeleted) << f.FileInfo.strName;
    EXPECT_TRUE(fresh.FATInfo.FATTable.empty());
    // CanBreak stops the listing.
    TFileArray few;
    // The break is requested on the first call, so a single entry in the result shows that the
    // flag is obeyed before another one is added.
    FAT.GetFiles(&fresh, few, false, [](PDriveInfo, const TFileArray&, bool& CanBreak) { CanBreak = true; });
    EXPECT_EQ(few.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Generated, FATGeneratedVolume, ::testing::ValuesIn(kGenerated),
                         [](const auto& AInfo) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "fat12-4k" becomes "fat12_4k".
                             std::string n = AInfo.param;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

TEST(FATRepair, DeletedFAT32FilesThatLostTheHighWordAreFoundAgain)
{
    const std::string dir = GeneratedFixtures();
    if (dir.empty()) VELMORA_SKIP_MISSING() << "needs mkfs.fat, mtools and fls";
    TFileSignatures signatures;
    TFAT fat;
    TDriveInfo d = ImageDrive(dir + "/fat32-hiword.img");
    const std::vector<TListed> list = ListVolume(fat, d);
    for (const char* name : {"?HOTO.jpg", "?OTES.bin"}) {
        SCOPED_TRACE(name);
        const TListed* l = Find(list, name);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(l->File.FileInfo.blnDeleted);
        EXPECT_LE(l->File.FileInfo.FirstCluster, 0xFFFF);  // the high word was cleared
        // Reading through a copy keeps the damaged cluster number in the list entry, which the
        // check on the repaired number needs.
        TFile f = l->File;
        const std::string source = std::string(name) == "?HOTO.jpg" ? "PHOTO.JPG" : "NOTES.BIN";
        std::vector<std::uint8_t> data;
        fat.GetFileData(&d, data, f, 0, f.FileInfo.aSize, 0);
        EXPECT_EQ(data, ReadFileBytes(dir + "/fat32-hiword.src/deleted/" + source));
        EXPECT_TRUE(f.FileInfo.FirstClustersChanged);
        ASSERT_EQ(f.FileInfo.FirstClusters.size(), 1u);
        // Only the upper 16 bits were lost, so the right cluster is the stored number plus a
        // multiple of 65536, here exactly one: a stored 5 would become 65541.
        EXPECT_EQ(f.FileInfo.FirstCluster, l->File.FileInfo.FirstCluster + 65536);
        // The repair runs once per record.
        f.FileInfo.FirstCluster = 5;
        // The record is already marked as changed, so a second call must leave even this planted
        // number alone.
        fat.ChangeFileFirstCluster(&d, f.FileInfo);
        EXPECT_EQ(f.FileInfo.FirstCluster, 5);
    }
}

TEST(FATModels, DispatchersAnalyseAndReadThroughTheFileModel)
{
    const std::string dir = GeneratedFixtures();
    if (dir.empty()) VELMORA_SKIP_MISSING() << "needs mkfs.fat, mtools and fls";
    CreateEngineModels();
    TFAT fat;
    // Here FAT is the global pointer that the dispatchers use, not the fixture member of the same
    // name. It points at a local object, so it must be cleared before the test ends; the checks
    // below are all EXPECT, which lets control reach that clean-up.
    FAT = &fat;
    TDriveInfo image = ImageDrive(dir + "/fat16-512.img");
    TDriveInfo record;
    TDrives::ClearInfo(record);
    // Just these three fields are carried over, so the geometry and the table have to come from
    // AnalyseVolume rather than from the image already opened here.
    record.Drive = image.Drive;
    record.DriveKind = image.DriveKind;
    record.FileSystem = image.FileSystem;
    const std::int32_t n = Drives->Add(record, false);
    {
        TAnalysingScope busy;
        AnalyseVolume(n);
    }
    const std::vector<TListed> list = ListVolume(fat, image);
    std::size_t added = 0, read = 0;
    for (const TFile& f : Files->List) {
        if (f.FileInfo.aDriveNumber != n || f.FileInfo.FirstCluster < 0) continue;  // markers of the model
        ++added;
        if (f.FileInfo.strName == "README.txt") {
            EXPECT_EQ(f.ParentCluster, FileMarkers::Root);
            EXPECT_EQ(Files->GetSizeOnDisk(f), 2048);  // 700 bytes in clusters of 2048
            TFileData data;
            // The request is longer than the rest of the file: from offset 100 of 700 bytes, 600
            // remain, and exactly those are expected.
            ReadFileData(data, f, -1, 100, 1000);
            const std::vector<std::uint8_t> source = ReadFileBytes(dir + "/fat16-512.src/README.TXT");
            EXPECT_EQ(data, std::vector<std::uint8_t>(source.begin() + 100, source.end()));
            ++read;
        }
    }
    EXPECT_EQ(added, list.size());
    // Without this count the checks inside the loop would pass unnoticed if README.txt never
    // turned up.
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(Drives->Get(n)->Analysed, TAnalyseInformation::aiFull);
    FAT = nullptr;
    FreeEngineModels();
}

// The public images: every path their list names, fls agreeing, icat's bytes.
struct TPublicCase {
    const char* Image;
    const char* ListFile;  // "" when the image has no list
};

class FATPublicImage : public ::testing::TestWithParam<TPublicCase> {};

TEST_P(FATPublicImage, ListsWhatItsListAndFlsName)
{
    const std::string image = PublicImage(GetParam().Image);
    if (image.empty()) VELMORA_SKIP_MISSING() << "needs ../shared/fixtures/dfir_ntfs/" << GetParam().Image << ".raw.gz";
    if (!HaveTool("fls")) VELMORA_SKIP_MISSING() << "needs fls (sleuthkit)";
    TFAT fat;
    TDriveInfo d = ImageDrive(image);
    ASSERT_NE(d.FileSystem, TFileSystem::fsUnknown);
    const std::vector<TListed> list = ListVolume(fat, d);
    ASSERT_FALSE(list.empty());

    if (*GetParam().ListFile) {
        std::ifstream in(DiskToolsTest::Fixtures() + "/dfir_ntfs/" + GetParam().ListFile);
        std::set<std::string> ours;
        for (const TListed& l : list)
            if (!l.File.FileInfo.blnDeleted) ours.insert("/" + l.Path);
        std::string line;
        int named = 0;
        while (std::getline(in, line)) {
            // Cutting at the last blank keeps spaces inside a path. A line without a blank gives
            // npos, and substr then returns the whole line as the path.
            const std::size_t cut = line.find_last_of(" \t");  // path, then its time
            const std::string path = line.substr(0, cut);
            if (path.empty()) continue;
            ++named;
            // The check runs one way: a listed path has to be among the live entries, while
            // entries the list does not name are left to the fls comparison.
            EXPECT_TRUE(ours.count(path)) << path;
        }
        // A list that could not be opened yields no lines, and this minimum turns that into a
        // failure.
        EXPECT_GT(named, 10);
    }

    const std::vector<TFlsEntry> fls = Fls(image, TskType(d));
    const TComparison c = Compare(list, fls);
    EXPECT_TRUE(c.OnlyFls.empty()) << Describe(c);
    // Entries that only this analyser finds are accepted just when all of them lie below folders
    // that fls did not open; one extra entry elsewhere makes the two counts differ.
    EXPECT_EQ(c.OnlyOurs.size(), BelowFoldersFlsLeftClosed(c).size()) << Describe(c);
    int compared = 0;
    for (const auto& [ours, flsEntry] : c.Matched) {
        // At most 60 files per image are compared, which bounds the number of icat calls on large
        // volumes.
        if (ours->File.FileInfo.blnFolder || ours->File.FileInfo.blnDeleted || compared >= 60) continue;
        SCOPED_TRACE(ours->Path);
        EXPECT_EQ(ReadAll(fat, d, ours->File), Icat(image, flsEntry->Inode, TskType(d)));
        ++compared;
    }
}

INSTANTIATE_TEST_SUITE_P(Public, FATPublicImage,
                         ::testing::Values(TPublicCase{"fat12", "fat12_full_test.txt"},
                                           TPublicCase{"fat16", "fat16_full_test.txt"},
                                           TPublicCase{"fat32_small", ""},
                                           TPublicCase{"fat_lfn_test", ""}, TPublicCase{"fat_dir", ""},
                                           TPublicCase{"fat_deleted_dir", ""}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Image); });

}  // namespace
