// The folder tree over an in-memory tree: group nodes, filling on demand,
// removal with announcements, custom folders; and the folder paths built
// from the model (Linux form: mount point and "/").
#include <set>

#include "ModelsFixture.h"
#include "core/e_uFolderPaths.h"

class FoldersTest : public ModelsTest {};

TEST_F(FoldersTest, GroupNodesAreMadeOnceInTheirPlaces)
{
    Texts.Set(Lang_e_General, 15, "Computer");
    Texts.Set(Lang_e_Raid, 1, "RAID volumes");
    TTreeNode pc = M.Folders.AddMyComputer();
    EXPECT_EQ(M.Folders.AddMyComputer(), pc);
    EXPECT_EQ(Tree.ChildData(nullptr), (std::vector<std::int32_t>{TFolderNodeData::MyComputer, TFolderNodeData::Spacer}));
    M.Folders.AddRaidVolumes();
    EXPECT_EQ(Tree.ChildTexts(nullptr), (std::vector<std::string>{"RAID volumes", "", "Computer", ""}));
    M.Folders.AddFoundPartitions();
    EXPECT_EQ(Tree.ChildCount(nullptr), 6);
    EXPECT_NE(M.Folders.AddCustomFoldersRoot(), M.Folders.AddCustomFoldersRoot());  // always a new one

    // A group that still holds a drive stays; an empty one goes with its spacer.
    TTreeNode found = M.Folders.GetRootGroupNode(TFolderNodeData::FoundPartitions);
    TTreeNode drive = Tree.AddChild(found, "found", 0, 99);
    M.Folders.DeleteRootGroupNode(TFolderNodeData::FoundPartitions);
    EXPECT_EQ(M.Folders.GetRootGroupNode(TFolderNodeData::FoundPartitions), found);
    Tree.Delete(drive);
    std::vector<TTreeNode> announced;
    M.Folders.OnBeforeNodeDeleted = [&](TTreeNode n) { announced.push_back(n); };
    const std::int32_t before = Tree.ChildCount(nullptr);
    M.Folders.DeleteRootGroupNode(TFolderNodeData::FoundPartitions);
    EXPECT_EQ(M.Folders.GetRootGroupNode(TFolderNodeData::FoundPartitions), nullptr);
    EXPECT_EQ(Tree.ChildCount(nullptr), before - 2);
    EXPECT_EQ(announced, (std::vector<TTreeNode>{found}));
}

TEST_F(FoldersTest, FillingADriveNodeOneLevelAhead)
{
    Texts.Set(Lang_e_General, 17, "Lost and found");
    Texts.Set(Lang_e_General, 18, "Found by content");
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/media/usb", &root);
    EXPECT_TRUE(M.Folders.NodeCanBeAnalysed(root));
    M.Files.DoBeforeAnalyse(d);
    AddFolder(d, "b", FileMarkers::Root, 20);
    AddFolder(d, "A", FileMarkers::Root, 10);
    AddFile(d, "file.txt", FileMarkers::Root);
    AddFolder(d, "inner", 10, 11);
    AddFile(d, "orphan", 555);
    M.Files.DoAfterAnalyse(d);
    M.Drives.List[static_cast<std::size_t>(d)].Analysed = TAnalyseInformation::aiFull;

    M.Folders.FillDriveNodes(root);
    // The signature-search folder comes with every filled drive.
    EXPECT_EQ(Tree.ChildTexts(root), (std::vector<std::string>{"A", "b", "Found by content", "Lost and found"}));
    TTreeNode a = Tree.Child(root, 0);
    // One level ahead: A shows its real folder with a placeholder below it;
    // b has nothing and its placeholder is gone.
    EXPECT_EQ(Tree.ChildTexts(a), (std::vector<std::string>{"inner"}));
    EXPECT_TRUE(M.Folders.NodeCanBeAnalysed(Tree.Child(a, 0)));
    EXPECT_EQ(Tree.ChildCount(Tree.Child(root, 1)), 0);

    const std::size_t nodes = M.Folders.List.size();
    M.Folders.FillDriveNodes(root);  // a second fill adds nothing
    EXPECT_EQ(M.Folders.List.size(), nodes);
    EXPECT_EQ(Tree.ChildCount(root), 4);
}

TEST_F(FoldersTest, SignatureResultsFolderKeepsItsPlaceholderWhileEmpty)
{
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/v", &root);
    M.Files.AddDeepAnalyseDir(d, true);
    const std::size_t before = M.Files.List.size();
    M.Files.AddDeepAnalyseDir(d, true);  // added once
    EXPECT_EQ(M.Files.List.size(), before);
    ASSERT_EQ(Tree.ChildCount(root), 2);  // the drive's placeholder and the results folder
    TTreeNode results = nullptr;
    for (std::int32_t i = 0; i < Tree.ChildCount(root); ++i)
        if (M.Files.IsDeepAnalyse(Tree.Data(Tree.Child(root, i))))
            results = Tree.Child(root, i);
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->Image, ModelIcons.DeepAnalyse);
    M.Folders.FillDriveNodes(root);
    EXPECT_TRUE(M.Folders.NodeCanBeAnalysed(results));
}

TEST_F(FoldersTest, ClearingADriveAnnouncesEveryRemovedNodeOnce)
{
    Texts.Set(Lang_e_General, 18, "Found by content");
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/v", &root);
    TTreeNode otherRoot = nullptr;
    const std::int32_t other = AddVolume("/w", &otherRoot);
    AddFolder(d, "A", FileMarkers::Root, 10);
    AddFolder(d, "B", 10, 11);
    AddFolder(d, "C", 11, 12);
    AddFolder(other, "X", FileMarkers::Root, 10);
    M.Folders.FillDriveNodes(root);
    M.Folders.FillNodes(Tree.Child(root, 0), false);
    M.Folders.FillDriveNodes(otherRoot);

    std::vector<TTreeNode> announced;
    M.Folders.OnBeforeNodeDeleted = [&](TTreeNode n) { announced.push_back(n); };
    M.Files.Clear(d, false);
    EXPECT_EQ(M.Folders.GetRootNode(d), root);  // the drive's node stays
    EXPECT_EQ(Tree.ChildCount(root), 0);
    std::set<TTreeNode> unique(announced.begin(), announced.end());
    EXPECT_EQ(unique.size(), announced.size());
    EXPECT_EQ(announced.size(), 4u);  // A, B, C and the signature-search folder
    for (const TFolder& e : M.Folders.List)
        EXPECT_NE(e.TN, nullptr);  // no element keeps a handle of a removed node

    announced.clear();
    M.Drives.Delete(d);
    EXPECT_EQ(M.Folders.GetRootNode(0), otherRoot);  // the other drive is now drive 0
    EXPECT_EQ(announced, (std::vector<TTreeNode>{root}));
    EXPECT_EQ(Tree.ChildTexts(otherRoot), (std::vector<std::string>{"Found by content", "X"}));
    for (const TFolder& e : M.Folders.List)
        EXPECT_EQ(Tree.Data(e.TN), e.Id);
}

TEST_F(FoldersTest, AnalyseNodeRunsOrWaits)
{
    TTreeNode root = nullptr;
    AddVolume("/v", &root);
    bool showing = true;
    std::vector<std::int32_t> shown;
    M.Folders.OnGetIsAnalyseProgressShowing = [&] { return showing; };
    M.Folders.OnShowAnalyseProgress = [&](std::int32_t d) { shown.push_back(d); };
    EXPECT_FALSE(M.Folders.AnalyseNode(root, true));
    EXPECT_TRUE(shown.empty());
    showing = false;
    EXPECT_TRUE(M.Folders.AnalyseNode(root, true));
    EXPECT_EQ(shown, (std::vector<std::int32_t>{0}));
    EXPECT_FALSE(M.Folders.AnalyseNode(nullptr, false));
}

TEST_F(FoldersTest, CustomFoldersPointIntoTheirDrive)
{
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/home", &root);
    TTreeNode group = M.Folders.AddCustomFoldersRoot();
    EXPECT_EQ(M.Folders.AddCustomFolder(group, "/nowhere/x", "", -1), -1) << "no drive holds it";
    const std::int32_t docs = M.Folders.AddCustomFolder(group, "/home/anna/Documents", "", -1);
    ASSERT_EQ(docs, 0);
    EXPECT_EQ(M.Folders.AddCustomFolder(group, "/home/anna/Documents", "again", -1), 0);
    EXPECT_EQ(M.Folders.CustomFolders.size(), 1u);
    const TCustomFolder& c = M.Folders.CustomFolders[0];
    EXPECT_EQ(c.Caption, "Documents");
    EXPECT_EQ(M.Folders.CustomFoldersInDrive(d), 1);
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(c.FileIndex)].FileInfo.FirstCluster, FileMarkers::Unresolved);

    // After the analysis the custom folder takes the found folder's first
    // cluster and shows its subfolders.
    AddFolder(d, "anna", FileMarkers::Root, 30);
    AddFolder(d, "Documents", 30, 31);
    AddFolder(d, "Letters", 31, 32);
    M.Drives.List[static_cast<std::size_t>(d)].Analysed = TAnalyseInformation::aiFull;
    M.Folders.FillDriveNodes(root);
    EXPECT_EQ(M.Files.List[static_cast<std::size_t>(c.FileIndex)].FileInfo.FirstCluster, 31);
    EXPECT_EQ(Tree.ChildTexts(c.TN), (std::vector<std::string>{"Letters"}));
    EXPECT_TRUE(M.Files.IsCustomFolder(c.FileIndex));
    EXPECT_EQ(GetTreeItemLocation(M.Folders, c.FileIndex), "/home/anna/Documents");
}

// ---- Folder paths ------------------------------------------------------

class FolderPathsTest : public ModelsTest {
protected:
    TTreeNode Root = nullptr;
    std::int32_t D = -1;
    std::int32_t Users = -1, Anna = -1, File = -1, RootFile = -1;

    void SetUp() override
    {
        ModelsTest::SetUp();
        Texts.Set(Lang_e_General, 15, "Computer");
        Texts.Set(Lang_e_General, 18, "Found by content");
        D = AddVolume("/media/usb", &Root);
        Users = AddFolder(D, "Users", FileMarkers::Root, 10);
        Anna = AddFolder(D, "Anna", 10, 11);
        File = AddFile(D, "notes.txt", 11);
        RootFile = AddFile(D, "boot.ini", FileMarkers::Root);
        M.Folders.FillDriveNodes(Root);
    }
    const TFile& F(std::int32_t n) const { return M.Files.List[static_cast<std::size_t>(n)]; }
};

TEST_F(FolderPathsTest, LocationsOfFiles)
{
    EXPECT_EQ(GetFileLocation(M.Folders, F(RootFile)), "/media/usb");
    EXPECT_EQ(GetFileLocation(M.Folders, F(File)), "/media/usb/Users/Anna");
    // From the selected folder's node when the file is listed in it.
    Tree.Select(Tree.Child(Root, 0));
    EXPECT_EQ(GetFileLocation(M.Folders, F(AddFile(D, "x", 10))), "/media/usb/Users");
    Tree.Select(nullptr);

    const std::int32_t broken = AddFile(D, "lost", 999);
    EXPECT_EQ(GetFileLocation(M.Folders, F(broken)), "");
}

TEST_F(FolderPathsTest, ParentCyclesOfAnyLengthEndTheWalk)
{
    // A folder naming itself is skipped; chains that lead back over two and
    // three folders give an empty location instead of looping.
    const std::int32_t self = AddFolder(D, "self", 50, 50);
    EXPECT_EQ(GetFileLocation(M.Folders, F(AddFile(D, "a", 50))), "");
    (void)self;
    AddFolder(D, "p", 61, 60);
    AddFolder(D, "q", 60, 61);
    EXPECT_EQ(GetFileLocation(M.Folders, F(AddFile(D, "b", 60))), "");
    AddFolder(D, "r", 72, 70);
    AddFolder(D, "s", 70, 71);
    AddFolder(D, "t", 71, 72);
    EXPECT_EQ(GetFileLocation(M.Folders, F(AddFile(D, "c", 72))), "");
}

TEST_F(FolderPathsTest, NodePathsAndBack)
{
    TTreeNode users = Tree.Child(Root, 1);
    ASSERT_EQ(Tree.Text(users), "Users");
    EXPECT_EQ(GetNodePath(M.Folders, Root, false), "/media/usb");
    EXPECT_EQ(GetNodePath(M.Folders, users, false), "/media/usb/Users");
    EXPECT_EQ(GetNodePath(M.Folders, M.Folders.GetRootGroupNode(TFolderNodeData::MyComputer), false), "Computer");

    std::int32_t found = -1;
    EXPECT_TRUE(FindFileByPath(M.Folders, D, "/media/usb/Users/Anna", found));
    EXPECT_EQ(found, Anna);
    EXPECT_TRUE(FindFileByPath(M.Folders, D, "/media/usb/Users/Anna/notes.txt", found));
    EXPECT_EQ(found, File);
    EXPECT_FALSE(FindFileByPath(M.Folders, D, "/media/usb/users", found));  // names compare exactly
    EXPECT_EQ(found, -1);
    EXPECT_FALSE(FindFileByPath(M.Folders, D, "/media/usb", found));
    EXPECT_TRUE(FindFileByPath(M.Folders, D, "X:\\Users\\Anna", found));  // first element names the drive
    EXPECT_EQ(found, Anna);
    EXPECT_FALSE(FindFileByPath(M.Folders, D, "X:", found));
    (void)Users;

    // A node and its own child compare at the node's level: not before.
    EXPECT_FALSE(IsNodeBefore(Tree, users, Tree.Child(users, 0)));
    EXPECT_TRUE(IsNodeBefore(Tree, Tree.Child(Root, 0), Tree.Child(users, 0)));
    EXPECT_TRUE(IsNodeBefore(Tree, nullptr, users));
    ExpandNodeParents(Tree, Tree.Child(users, 0));
    EXPECT_TRUE(users->Expanded && Root->Expanded);
}

TEST_F(FoldersTest, SignatureFoldersAppearWhileTheScanRuns)
{
    Texts.Set(Lang_e_General, 18, "Found by content");
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/v", &root);
    M.Files.OnGetIsMasterShowing = [] { return false; };
    M.Files.AddDeepAnalyseDir(d, false);  // a scan starts: the folder is selected
    TTreeNode results = Tree.Selected();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(Tree.Text(results), "Found by content");
    EXPECT_EQ(Tree.ChildCount(results), 0);

    TFileInfo type;
    TFiles::ClearInfo(type, d);
    type.aDeepAnalyse = true;
    type.strName = "JPEG images";
    type.FirstCluster = FileMarkers::FileTypeFolder(4);
    M.Files.Add(type, FileMarkers::SignatureResults, true);
    EXPECT_EQ(Tree.ChildTexts(results), (std::vector<std::string>{"JPEG images"}));
    EXPECT_TRUE(results->Expanded);  // its first child opens it
    type.strName = "Archives";
    type.FirstCluster = FileMarkers::FileTypeFolder(9);
    M.Files.Add(type, FileMarkers::SignatureResults, true);
    EXPECT_EQ(Tree.ChildTexts(results), (std::vector<std::string>{"Archives", "JPEG images"}));
    EXPECT_EQ(M.Folders.FoundCount, 2);

    // A second start selects the existing folder and adds nothing.
    Tree.Select(nullptr);
    M.Files.AddDeepAnalyseDir(d, false);
    EXPECT_EQ(Tree.Selected(), results);
    M.Files.ClearDeep(d);
    EXPECT_EQ(Tree.ChildCount(results), 0);
    EXPECT_EQ(M.Folders.GetRootNode(d), root);
}

TEST_F(FoldersTest, CustomFolderOfADiskAnalysedAsAWholeUsesTheSubDrive)
{
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/data", &root);
    TDriveInfo& disk = M.Drives.List[static_cast<std::size_t>(d)];
    disk.FileSystem = TFileSystem::fsFAT32;
    disk.FirstSector = 2048;
    disk.BytesPerSector = 512;
    TDriveInfo sub = disk;
    sub.IsSubDrive = true;
    sub.ParentClusters.clear();
    const std::int32_t s = M.Drives.Add(sub, false);
    M.Drives.List[static_cast<std::size_t>(d)].SubDrives = {s};
    M.Drives.List[static_cast<std::size_t>(d)].Analysed = TAnalyseInformation::aiFull;
    AddFolder(s, "Photos", FileMarkers::Root, 70);
    AddFolder(s, "2024", 70, 71);

    M.Folders.AddCustomFolder(M.Folders.AddCustomFoldersRoot(), "/data/Photos", "", -1);
    const TCustomFolder& c = M.Folders.CustomFolders.at(0);
    const TFileInfo& top = M.Files.List[static_cast<std::size_t>(c.FileIndex)].FileInfo;
    EXPECT_EQ(top.aDriveNumber, s);
    EXPECT_EQ(top.FirstCluster, 70);
    EXPECT_EQ(Tree.ChildTexts(c.TN), (std::vector<std::string>{"2024"}));

    std::vector<std::string> files, folders;
    AddFile(s, "b.jpg", 70);
    AddFile(s, "a.jpg", 70);
    M.Folders.GetFilesInside(c.FileIndex, true, false, files, folders);
    EXPECT_EQ(files, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(folders, (std::vector<std::string>{"2024"}));
}

TEST_F(FoldersTest, ANewTreeNeverSeesTheHandlesOfTheOldOne)
{
    // A window that goes away takes its tree along; a language change after
    // a new tree was assigned must not touch a node of the old one.
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/media/usb", &root);
    ASSERT_NE(root, nullptr);
    {
        TMemoryFolderTree Other;
        M.Folders.AssignTreeView(&Other);
    }
    M.Folders.AssignTreeView(nullptr);
    TMemoryFolderTree Fresh;
    M.Folders.AssignTreeView(&Fresh);
    M.Folders.PartRecChangeDriveCaption(d, "renamed");
    EXPECT_EQ(Fresh.ChildCount(nullptr), 0);
    EXPECT_NE(Tree.Text(root), "renamed");
}

// A FAT folder moved away leaves a deleted entry naming the cluster the live
// entry names: the files there are shown under the live folder only.
TEST_F(FoldersTest, AMovedFolderShowsItsFilesUnderTheLiveEntryOnly)
{
    TTreeNode root = nullptr;
    const std::int32_t d = AddVolume("/media/fat", &root);
    M.Drives.List[static_cast<std::size_t>(d)].FileSystem = TFileSystem::fsFAT16;
    M.Files.DoBeforeAnalyse(d);
    AddFolder(d, "test", FileMarkers::Root, 3);
    AddFolder(d, "1", 3, 4);
    AddFolder(d, "2", 3, 5);
    const std::int32_t old = AddEntry(d, "?1", 4, 6, true, true);
    const std::int32_t live = AddFolder(d, "11", 5, 6);
    AddFile(d, "1.txt", 6, 7);
    // A deleted folder whose cluster no live entry names keeps its files.
    const std::int32_t gone = AddEntry(d, "?old", 4, 8, true, true);
    AddFile(d, "kept.txt", 8, 9);
    M.Files.DoAfterAnalyse(d);
    M.Drives.List[static_cast<std::size_t>(d)].Analysed = TAnalyseInformation::aiFull;

    EXPECT_TRUE(M.Files.IsFolderMovedAway(old));
    EXPECT_FALSE(M.Files.IsFolderMovedAway(live));
    EXPECT_FALSE(M.Files.IsFolderMovedAway(gone));
    std::vector<std::string> files, folders;
    M.Folders.GetFilesInside(old, true, true, files, folders);
    EXPECT_TRUE(files.empty());
    M.Folders.GetFilesInside(live, true, true, files, folders);
    EXPECT_EQ(files, (std::vector<std::string>{"1.txt"}));
    M.Folders.GetFilesInside(gone, true, true, files, folders);
    EXPECT_EQ(files, (std::vector<std::string>{"kept.txt"}));
    // The same on another file system: nothing is taken away there.
    M.Drives.List[static_cast<std::size_t>(d)].FileSystem = TFileSystem::fsExt4;
    EXPECT_FALSE(M.Files.IsFolderMovedAway(old));
}
