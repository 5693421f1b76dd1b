// The found-file model: adding with parent clusters and duplicates, the
// virtual folders an analysis ends with, removal and renumbering, type
// names, name rules and the small questions about entries.
#include <map>
#include <random>
#include <set>

#include "ModelsFixture.h"

// Drives the file list through its own calls and checks it against the per-drive index.
// M.Files.Add and the fixture's helpers return an entry's place in M.Files.List, or -1 when it is
// refused, and M.Drives.GetParentClusters gives the places of the entries below a parent cluster.
// Clearing shifts these places, so the tests that clear look entries up again instead of using old
// numbers. Tests of the virtual folders add their entries between DoBeforeAnalyse and
// DoAfterAnalyse. Duplicates are refused under the globals MasterMode and
// PartRecAnalyseInfo.FullAnalyse, which are set outside the model.
class FilesTest : public ModelsTest {};

TEST_F(FilesTest, AddFilesUnderTheParentAndCounts)
{
    const std::int32_t d = AddVolume("/media/usb");
    std::vector<std::int32_t> added;
    M.Files.OnAdded = [&](std::int32_t n) { added.push_back(n); };
    TFileInfo folder;
    // ClearInfo leaves the record marked as a folder: this one sets no flag and still counts as a
    // folder below, while files have to clear blnFolder themselves.
    TFiles::ClearInfo(folder, d);
    folder.strName = "Docs";
    folder.FirstCluster = 12;
    folder.aSize = 0;
    const std::int32_t f = M.Files.Add(folder, FileMarkers::Root, true);
    TFileInfo file;
    TFiles::ClearInfo(file, d);
    file.blnFolder = false;
    file.strName = "a.txt";
    file.aSize = 77;
    file.FirstClusters = {5, 6};
    // The parent is given by its first cluster, 12, not by the list number f that Add returned for
    // it.
    const std::int32_t a = M.Files.Add(file, 12, true);
    file.FirstClusters.push_back(9);  // the entry has its own list

    EXPECT_EQ(added, (std::vector<std::int32_t>{f, a}));
    EXPECT_EQ(M.Files.FoundCount, 2);
    EXPECT_EQ(M.Folders.FoundCount, 1);
    // Despite its name the call returns list numbers, not clusters: the entries whose parent is
    // the given cluster.
    EXPECT_EQ(M.Drives.GetParentClusters(d, FileMarkers::Root), (std::vector<std::int64_t>{f}));
    EXPECT_EQ(M.Drives.GetParentClusters(d, 12), (std::vector<std::int64_t>{a}));
    const TFileInfo& got = M.Files.List[static_cast<std::size_t>(a)].FileInfo;
    // DefaultSize was never set here; Add fills it from aSize.
    EXPECT_EQ(got.DefaultSize, 77);
    EXPECT_EQ(got.FirstClusters.size(), 2u);
    EXPECT_EQ(got.IconIndex, -1);  // files get their icon when listed
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(f)].FileInfo.IconIndex, ModelIcons.FolderNormal);

    // A deleted folder gets the deleted-folder icon; a refused entry is not added.
    const std::int32_t del = AddEntry(d, "Old", FileMarkers::Root, 30, true, true);
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(del)].FileInfo.IconIndex, ModelIcons.FolderDeleted);
    M.Files.OnCanBeAdded = [](const TFileInfo& AInfo) { return AInfo.strName != "no"; };
    EXPECT_EQ(AddFile(d, "no", 12), -1);
    // An exception from the hook counts as a refusal: Add returns -1 and the throw does not reach
    // the caller.
    M.Files.OnCanBeAdded = [](const TFileInfo&) -> bool { throw 1; };
    EXPECT_EQ(AddFile(d, "thrown", 12), -1);
}

TEST_F(FilesTest, DuplicatesAreRefusedOnlyInAFullAnalysis)
{
    const std::int32_t d = AddVolume("/v");
    // An entry is a duplicate when folder flag and name agree exactly and either the first cluster
    // or a known data sector is the same. Cluster 8 with sector 100 therefore matches the entry at
    // 7/100, while cluster 8 with sector -1 has nothing left to match by.
    struct Case {
        const char* What;
        std::int64_t FirstCluster;
        std::int64_t DataSector;
        bool Folder;
        std::string Name;
        bool Duplicate;
    };
    // The entry already there: file "x", first cluster 7, data at sector 100.
    const Case cases[] = {
        {"same record", 7, 100, false, "x", true},
        {"other cluster, same data sector", 8, 100, false, "x", true},
        {"other cluster, no data sector", 8, -1, false, "x", false},
        {"other name", 7, 100, false, "X", false},
        {"folder flag differs", 7, 100, true, "x", false},
    };
    for (bool full : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.What) + (full ? " (full)" : " (fast)"));
            // Empties folder 3 again, so each case meets exactly one earlier entry; the drive
            // itself stays and d remains valid.
            M.Files.Clear(d, false);
            TFileInfo first;
            TFiles::ClearInfo(first, d);
            first.blnFolder = false;
            first.strName = "x";
            first.FirstCluster = 7;
            first.DataStartingSector = 100;
            ASSERT_GE(M.Files.Add(first, 3, false), 0);
            // The switches are set only after the first entry is in and put back at the end of the
            // case, so they affect just the second Add.
            MasterMode = full;
            PartRecAnalyseInfo.FullAnalyse = full;
            TFileInfo again = first;
            again.FirstCluster = c.FirstCluster;
            again.DataStartingSector = c.DataSector;
            again.blnFolder = c.Folder;
            again.strName = c.Name;
            const std::int32_t n = M.Files.Add(again, 3, false);
            // In the fast pass even the identical record must be accepted, so a negative number is
            // expected only when both conditions hold.
            EXPECT_EQ(n < 0, full && c.Duplicate);
            MasterMode = false;
            PartRecAnalyseInfo.FullAnalyse = false;
        }
    }
}

TEST_F(FilesTest, DuplicateLookUpAnswersAsAWalkOfTheFolderDoes)
{
    // Random entries over a few folders of two drives, with names, clusters
    // and data sectors drawn from small ranges so that duplicates are
    // common; the answer must be a walk of the folder's index every time,
    // also after an index lost entries in place (as a clean-up step does)
    // and after a drive's entries were cleared.
    const std::int32_t d1 = AddVolume("/a"), d2 = AddVolume("/b");
    MasterMode = true;
    PartRecAnalyseInfo.FullAnalyse = true;
    // The reference answer: a plain search over the index as it stands now. A negative data sector
    // means unknown, so two entries that both carry -1 are not the same data for that reason.
    auto walk = [&](const TFileInfo& AInfo, std::int64_t AParent) {
        for (const std::int64_t n : M.Drives.GetParentClusters(AInfo.aDriveNumber, AParent)) {
            const TFileInfo& e = M.Files.List[static_cast<std::size_t>(n)].FileInfo;
            const bool sameData = e.FirstCluster == AInfo.FirstCluster ||
                                  (AInfo.DataStartingSector >= 0 && AInfo.DataStartingSector == e.DataStartingSector);
            if (sameData && e.blnFolder == AInfo.blnFolder && e.strName == AInfo.strName)
                return true;
        }
        return false;
    };
    // A fixed seed, and a generator whose output the C++ standard defines, make a failing step
    // come back at the same number on each run.
    std::mt19937 rng(17);
    int refused = 0;
    for (int step = 0; step < 20000; ++step) {
        TFileInfo f;
        TFiles::ClearInfo(f, rng() % 2 ? d1 : d2);
        f.blnFolder = rng() % 4 == 0;
        f.strName = "n" + std::to_string(rng() % 300);
        f.FirstCluster = static_cast<std::int64_t>(rng() % 40);
        // About two steps in three leave the sector unknown, so matches by cluster alone and
        // matches by sector both occur.
        f.DataStartingSector = rng() % 3 ? -1 : static_cast<std::int64_t>(rng() % 40);
        // Gives parents -1 to 3, so a negative parent number is covered as well.
        const std::int64_t parent = static_cast<std::int64_t>(rng() % 5) - 1;
        // Has to be taken before Add, which puts the new entry into the index and would make the
        // walk find the entry itself.
        const bool expected = walk(f, parent);
        ASSERT_EQ(M.Files.IsAdded(f, parent), expected) << "step " << step;
        const std::int32_t n = M.Files.Add(f, parent, false);
        ASSERT_EQ(n < 0, expected) << "step " << step;
        refused += expected ? 1 : 0;
        if (step % 2500 == 2499) {
            // Takes six numbers out of the middle of the long indexes without telling M.Files. The
            // entries stay in the list but are no longer below their parent, so a look-up that
            // remembers them from before would wrongly refuse an equal entry. The size test keeps
            // the erased range, places 3 to 8, inside the vector.
            auto& pcs = M.Drives.List[static_cast<std::size_t>(d1)].ParentClusters;
            for (auto& [number, files] : pcs)
                if (files.size() > 20)
                    files.erase(files.begin() + 3, files.begin() + 9);
        }
        // The entries of both drives are mixed in the list, so clearing d2 also shifts those of
        // d1; the remaining steps check that the look-up follows the new numbers.
        if (step == 15000)
            M.Files.Clear(d2, false);
    }
    // Guards the test itself: without enough duplicates the comparisons above would hold for a
    // look-up that finds nothing.
    EXPECT_GT(refused, 500);
}

TEST_F(FilesTest, LostAndFoundHoldsTheOrphans)
{
    Texts.Set(Lang_e_General, 17, "Lost and found");
    Texts.Set(Lang_e_General, 8, "Folder %d");
    const std::int32_t d = AddVolume("/v");
    M.Files.DoBeforeAnalyse(d);
    const std::int32_t users = AddFolder(d, "Users", FileMarkers::Root, 40);
    AddFile(d, "in-root", FileMarkers::Root);
    AddFile(d, "in-users", 40);
    // No folder entry exists for this parent either, yet it is a known marker and must not be
    // gathered as an orphan.
    AddFile(d, "in-system-data", FileMarkers::NTFSSystemData);
    // Both name cluster 1234, which no folder has, so they must end up sharing one made-up folder.
    const std::int32_t o1 = AddFile(d, "orphan1", 1234);
    const std::int32_t o2 = AddFile(d, "orphan2", 1234);
    AddFile(d, "top", FileMarkers::Unselected);  // never an orphan
    M.Files.DoAfterAnalyse(d);
    (void)users;

    const auto lost = M.Drives.GetParentClusters(d, FileMarkers::Root);
    std::int32_t lf = -1;
    for (std::int64_t n : lost)
        if (M.Files.IsLostAndFound(static_cast<std::int32_t>(n)))
            lf = static_cast<std::int32_t>(n);
    ASSERT_GE(lf, 0);
    const TFileInfo& lfInfo = M.Files.List[static_cast<std::size_t>(lf)].FileInfo;
    EXPECT_EQ(lfInfo.strName, "Lost and found");
    EXPECT_TRUE(lfInfo.blnDeleted && lfInfo.blnFolder);
    // The orphans are not moved. A folder with first cluster 1234 is made below lost and found,
    // and since they already name 1234 as parent they hang below it with their index unchanged.
    const auto inside = M.Drives.GetParentClusters(d, FileMarkers::LostAndFound);
    ASSERT_EQ(inside.size(), 1u);
    const TFileInfo& orphanFolder = M.Files.List[static_cast<std::size_t>(inside[0])].FileInfo;
    EXPECT_EQ(orphanFolder.strName, "Folder 1234");
    EXPECT_EQ(orphanFolder.FirstCluster, 1234);
    EXPECT_GT(orphanFolder.TimeStamp.dtCreated, 40000.0);  // made now
    EXPECT_EQ(M.Drives.GetParentClusters(d, 1234), (std::vector<std::int64_t>{o1, o2}));
    // The drive's FileFirstClusters is working data of the analysis and has to be empty once
    // DoAfterAnalyse is done.
    EXPECT_TRUE(M.Drives.List[static_cast<std::size_t>(d)].FileFirstClusters.empty());
    EXPECT_EQ(M.Files.FoundCount, 0);
}

TEST_F(FilesTest, ParentCyclesAreBrokenIntoLostAndFound)
{
    Texts.Set(Lang_e_General, 17, "Lost and found");
    // Each case: folders (name, parent, cluster) in list order, and the
    // folder that must end below the lost-and-found folder ("" for none).
    struct TFolderSpec {
        const char* Name;
        std::int64_t Parent, Cluster;
    };
    // The folder moved is the first member of the cycle in list order, not simply the first
    // folder. In the last case "Under" comes first but only leads into the cycle, so "X" moves,
    // and the chain becomes Under (33), Z (32), Y (31), X (30), lost and found.
    struct {
        const char* What;
        std::vector<TFolderSpec> Folders;
        const char* Moved;
    } cases[] = {
        {"no cycle", {{"A", FileMarkers::Root, 10}, {"B", 10, 11}}, ""},
        {"two folders each other's parent", {{"Large", 11, 10}, {"Dir1", 10, 11}, {"Dir2", 10, 12}}, "Large"},
        {"a folder its own parent", {{"Self", 20, 20}, {"Below", 20, 21}}, "Self"},
        {"a folder below a cycle of three", {{"Under", 32, 33}, {"X", 32, 30}, {"Y", 30, 31}, {"Z", 31, 32}}, "X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::int32_t d = AddVolume("/v");
        M.Files.DoBeforeAnalyse(d);
        std::map<std::string, std::int32_t> byName;
        for (const TFolderSpec& f : c.Folders) {
            byName[f.Name] = AddFolder(d, f.Name, f.Parent, f.Cluster);
            // All the files are called "file", so the folder's name in the key keeps them apart.
            byName[std::string(f.Name) + "/file"] = AddFile(d, "file", f.Cluster);
        }
        M.Files.DoAfterAnalyse(d);
        // Every entry reaches a top entry through the parents.
        std::map<std::int64_t, std::int32_t> folderOf;
        for (const auto& [name, n] : byName)
            if (M.Files.List[static_cast<std::size_t>(n)].FileInfo.blnFolder)
                folderOf[M.Files.List[static_cast<std::size_t>(n)].FileInfo.FirstCluster] = n;
        for (const auto& [name, n] : byName) {
            std::int64_t parent = M.Files.List[static_cast<std::size_t>(n)].ParentCluster;
            // The longest sound chain here takes four steps. The limit of ten turns a cycle that
            // was left in place into a failed check instead of an endless loop.
            for (int depth = 0; folderOf.count(parent) && depth < 10; ++depth)
                parent = M.Files.List[static_cast<std::size_t>(folderOf[parent])].ParentCluster;
            EXPECT_TRUE(parent == FileMarkers::Root || parent == FileMarkers::LostAndFound) << name;
        }
        const auto lost = M.Drives.GetParentClusters(d, FileMarkers::LostAndFound);
        if (*c.Moved) {
            EXPECT_EQ(lost, (std::vector<std::int64_t>{byName[c.Moved]}));
        } else {
            EXPECT_TRUE(lost.empty());
        }
        // The other entries keep their parents.
        for (const TFolderSpec& f : c.Folders)
            if (std::string(f.Name) != c.Moved)
                EXPECT_EQ(M.Files.List[static_cast<std::size_t>(byName[f.Name])].ParentCluster, f.Parent) << f.Name;
        // Removes the drive's top entry too, so the next case does not start with this one's
        // folders in the list.
        M.Files.Clear(d, true);
    }
}

TEST_F(FilesTest, RecycleBinsGetTheirIconOnlyInTheRoot)
{
    const std::int32_t d = AddVolume("/v");
    M.Files.DoBeforeAnalyse(d);
    const std::int32_t bin = AddFolder(d, "recycler", FileMarkers::Root, 50);
    // Differs from the others in its parent, cluster 50, which alone must deny it the icon; letter
    // case does not matter, as "recycler" shows.
    const std::int32_t deep = AddFolder(d, "RECYCLER", 50, 51);
    // FAT overwrites the first character of a deleted entry's name, so the name has to be
    // recognised without its "R".
    const std::int32_t fat = AddFolder(d, "?ECYCLER", FileMarkers::Root, 52);
    M.Files.DoAfterAnalyse(d);
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(bin)].FileInfo.IconIndex, ModelIcons.RecycleBin);
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(fat)].FileInfo.IconIndex, ModelIcons.RecycleBin);
    EXPECT_NE(M.Files.List[static_cast<std::size_t>(deep)].FileInfo.IconIndex, ModelIcons.RecycleBin);
}

TEST_F(FilesTest, ClearKeepsOrRemovesTheTopEntriesAndRenumbers)
{
    const std::int32_t a = AddVolume("/a");
    const std::int32_t b = AddVolume("/b");
    const std::int32_t c = AddVolume("/c");
    // Each drive ends up with three entries: the top entry from AddVolume, a folder and a file.
    // The states are set to something other than aiNone so that their reset can be seen.
    for (std::int32_t d : {a, b, c}) {
        AddFolder(d, "F", FileMarkers::Root, 10);
        AddFile(d, "f", 10);
        M.Drives.List[static_cast<std::size_t>(d)].Analysed = TAnalyseInformation::aiFull;
        M.Drives.List[static_cast<std::size_t>(d)].DeepAnalysed = TAnalyseInformation::aiPartial;
    }
    auto countOn = [&](std::int32_t d) {
        return std::count_if(M.Files.List.begin(), M.Files.List.end(),
                             [d](const TFile& f) { return f.FileInfo.aDriveNumber == d; });
    };
    // With false the drive survives. The folder and file of b lie before those of c in the list,
    // so c's two move down by two places and its index must be rewritten to match.
    M.Files.Clear(b, false);
    EXPECT_EQ(countOn(b), 1);  // its top entry stays
    EXPECT_EQ(M.Drives.List[static_cast<std::size_t>(b)].Analysed, TAnalyseInformation::aiNone);
    EXPECT_EQ(M.Drives.List[static_cast<std::size_t>(b)].DeepAnalysed, TAnalyseInformation::aiNone);
    // The index of drive c still finds its own entries after the renumbering.
    const auto cFiles = M.Drives.GetParentClusters(c, 10);
    ASSERT_EQ(cFiles.size(), 1u);
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(cFiles[0])].FileInfo.strName, "f");
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(cFiles[0])].FileInfo.aDriveNumber, c);

    // With true the drive itself goes and the later ones move down: b changes from 1 to 0 and c
    // from 2 to 1. The variables keep the old numbers, so a now names b's drive and c names none.
    M.Files.Clear(a, true);
    EXPECT_EQ(countOn(a), 1);  // the entries of b, now drive 0
    EXPECT_EQ(countOn(c), 0);
    EXPECT_EQ(countOn(1), 3);  // c's entries carry 1
    // Folder-tree ids follow the entries.
    for (const TFolder& e : M.Folders.List) {
        ASSERT_FALSE(M.Files.IsWrongNumber(e.Id));
        // The number is kept twice, in the folder element and in its tree node, and renumbering
        // has to change both.
        EXPECT_EQ(Tree.Data(e.TN), e.Id);
    }
}

TEST_F(FilesTest, ClearDeepKeepsTheResultsFolder)
{
    Texts.Set(Lang_e_General, 18, "Found by content");
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/v", &root);
    AddFolder(d, "Docs", FileMarkers::Root, 5);
    M.Files.AddDeepAnalyseDir(d, false);
    TFileInfo jpegs;
    TFiles::ClearInfo(jpegs, d);
    jpegs.aDeepAnalyse = true;
    jpegs.strName = "JPEG";
    jpegs.FirstCluster = FileMarkers::FileTypeFolder(3);
    const std::int32_t typeFolder = M.Files.Add(jpegs, FileMarkers::SignatureResults, false);
    // The copy keeps aDeepAnalyse set, so the photo counts as a result of the signature search
    // like its type folder.
    TFileInfo photo = jpegs;
    photo.blnFolder = false;
    photo.strName = "f1.jpg";
    photo.FirstCluster = 0;
    M.Files.Add(photo, FileMarkers::FileTypeFolder(3), false);
    ASSERT_GE(typeFolder, 0);
    const std::size_t before = M.Files.List.size();
    M.Files.ClearDeep(d);
    // Exactly the type folder and the photo go; "Docs" and the results folder itself stay.
    EXPECT_EQ(M.Files.List.size(), before - 2);
    std::int32_t results = -1;
    for (std::size_t i = 0; i < M.Files.List.size(); ++i)
        if (M.Files.IsDeepAnalyse(static_cast<std::int32_t>(i)))
            results = static_cast<std::int32_t>(i);
    ASSERT_GE(results, 0);
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(results)].FileInfo.strName, "Found by content");
    EXPECT_TRUE(M.Drives.GetParentClusters(d, FileMarkers::SignatureResults).empty());
}

TEST_F(FilesTest, TypeNamesComeFromTheHookOncePerExtension)
{
    Texts.Set(Lang_e_General, 5, "File");
    Texts.Set(Lang_e_General, 7, "%s file");
    std::vector<std::string> asked;
    // The hook is global and holds a reference to the local vector, so it must be reset before
    // this test returns.
    EngineHooks::GetTypeName = [&](const std::string& AExt) {
        asked.push_back(AExt);
        return AExt == "jpg" ? std::string("JPEG image") : std::string();
    };
    EXPECT_EQ(M.Files.GetType("photo.jpg"), "JPEG image");
    EXPECT_EQ(M.Files.GetType("other.jpg"), "JPEG image");
    EXPECT_EQ(M.Files.GetType("photo.JPG"), "JPEG image");  // looked up separately
    EXPECT_EQ(M.Files.GetType("README"), "File");
    EXPECT_EQ(M.Files.GetType("x.abc"), "ABC file");
    EXPECT_EQ(M.Files.GetType("lone."), "File");
    EXPECT_EQ(M.Files.GetType("dir.d/name"), "File");  // a dot in a folder is no extension
    EngineHooks::ResetToDefaults();
    // The cache goes by the extension as written, but the hook is asked in lower case: "JPG"
    // misses the entry for "jpg" and asks for "jpg" again. An empty answer for "abc" leads to the
    // "%s file" text with the extension in capitals. Names without an extension never reach the
    // hook.
    EXPECT_EQ(asked, (std::vector<std::string>{"jpg", "jpg", "abc"}));
}

TEST_F(FilesTest, NameRulesSizesAndFlags)
{
    // Zero means the name is allowed; otherwise the number is the position, counted from 1, of a
    // forbidden character. It is neither always the first nor always the last: "a:b\c" gives 4
    // rather than 2, but "<a>" gives 1 rather than 3.
    const std::pair<const char*, std::int32_t> names[] = {
        {"abc", 0}, {"a:b\\c", 4}, {"a|b", 2}, {"x?y*", 4}, {"<a>", 1}, {"\"q\"", 1}, {"", 0}};
    for (const auto& [name, pos] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TFiles::RightName(name), pos);
    }

    Texts.Set(Lang_e_General, 1, "KB");
    const std::int32_t d = AddVolume("/v");
    TFileInfo f;
    TFiles::ClearInfo(f, d);
    f.blnFolder = false;
    f.strName = "a";
    f.aSize = 1536;
    f.Atributes.blnReadOnly = true;
    f.Atributes.blnArchive = true;
    const std::int32_t n = M.Files.Add(f, FileMarkers::Root, false);
    // 1536 bytes are 1.5 KB, so the fraction is not cut off.
    EXPECT_EQ(M.Files.GetSizeInKB(n), "2 KB");
    EXPECT_EQ(M.Files.GetSizeInKB(0), "");  // the drive's top entry is a folder
    EXPECT_EQ(M.Files.GetSizeInKB(999), "");
    Texts.Set(Lang_e_Files, 5, "read-only");
    Texts.Set(Lang_e_Files, 8, "archive");
    EXPECT_EQ(M.Files.GetProperties(M.Files.List[static_cast<std::size_t>(n)]), "read-only, archive");
    EXPECT_EQ(M.Files.GetSizeOnDisk(M.Files.List[static_cast<std::size_t>(n)]), 1536);

    const std::int32_t folder = AddFolder(d, "F", FileMarkers::Root, 5);
    // True means that the entry passes the filter and stays in view, not that it is filtered out.
    // A number outside the list, such as 999, gives false whatever the other arguments are.
    EXPECT_TRUE(M.Files.IsFiltered(folder, false, false, true));   // existing folder may hold deleted files
    EXPECT_FALSE(M.Files.IsFiltered(n, false, false, true));
    EXPECT_TRUE(M.Files.IsFiltered(n, true, false, true));         // its parent is deleted
    EXPECT_FALSE(M.Files.IsFiltered(999, false, true, true));
    // This form takes no entry, only flags; the two calls differ in the first one alone, and that
    // decides the answer.
    EXPECT_TRUE(TFiles::IsFiltered(true, false, false, true));
    EXPECT_FALSE(TFiles::IsFiltered(false, false, false, true));
}

TEST_F(FilesTest, UpdateLanguageRenamesTheVirtualFolders)
{
    const std::int32_t d = AddVolume("/v");
    M.Files.DoBeforeAnalyse(d);
    AddFile(d, "orphan", 77);
    M.Files.DoAfterAnalyse(d);
    // The texts change after the virtual folders were made, so the new names can only come from
    // UpdateLanguage.
    Texts.Set(Lang_e_General, 17, "Verloren");
    Texts.Set(Lang_e_General, 8, "Ordner %d");
    Texts.Set(Lang_e_General, 19, "Systemdaten");
    // Named "old" on purpose: the folder is recognised by its first cluster, not by its present
    // name.
    const std::int32_t sys = AddFolder(d, "old", FileMarkers::Root, FileMarkers::NTFSSystemData);
    M.Files.UpdateLanguage();
    std::set<std::string> names;
    for (const TFile& f : M.Files.List)
        names.insert(f.FileInfo.strName);
    EXPECT_TRUE(names.count("Verloren"));
    EXPECT_TRUE(names.count("Ordner 77"));
    // The two escaped bytes are a no-break space in UTF-8. A hex escape runs on over following hex
    // digits, so a text beginning with a letter from A to F would need the literal split here.
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(sys)].FileInfo.strName, "$\xC2\xA0Systemdaten");
}
