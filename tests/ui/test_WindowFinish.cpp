// The main window as a user goes through it, on FAT volumes made at test
// time (mkfs.fat + mtools) with folders three levels deep and deleted
// files and folders: browsing at every level, closing with a pending
// command, the drive list after Close Disk, the filters, the edit actions,
// the tree order, colours and the title.
#include "TestSupport.h"
#include "UiWindowTest.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uSecretStore.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "fs/windows/e_uSignatures.h"
#include "ui/dialogs/uDeepAnalyseMessage.h"
#include "ui/main/uAnalyseMaster.h"
#include "ui/main/uBreadcrumbs.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"
#include "ui/main/uMasterPages.h"
#include "ui/main/uStatusBar.h"
#include "ui/main/uStartup.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QItemSelectionModel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTreeView>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QMenu>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// FAT16: folders A, B, C; A/AA/AAA three levels deep with files at every
// level; File2 and File10; a deleted file in B and a deleted folder GONE.
QString MakeNestedImage(const QString& ADir, const QString& AName = "nested.img")
{
    // An empty return value means a tool failed, and callers test isEmpty() and skip. AName exists
    // so that one test can build two volumes side by side in the same directory.
    const QString Img = ADir + "/" + AName;
    // -C makes mkfs.fat create the image file itself, and the size is counted in 1024-byte blocks,
    // so 16384 gives a 16 MiB volume.
    if (!RunTool("mkfs.fat", {"-C", "-F", "16", "-n", "NESTED", Img, "16384"}))
        return {};
    // One 2500-byte file is the source for every copy below. It has to be closed before the
    // copying starts, since mcopy reads it from disk in another process and would miss data still
    // held in the buffer.
    QFile F(ADir + "/f.txt");
    F.open(QIODevice::WriteOnly);
    F.write(QByteArray(2500, 'f'));
    F.close();
    // Both prepends put their argument at the front, so the image goes in first and "-i" second:
    // M("mmd", {"::/A"}) runs "mmd -i <image> ::/A".
    auto M = [&](const char* ATool, QStringList AArgs) {
        AArgs.prepend(Img);
        AArgs.prepend("-i");
        return RunTool(ATool, AArgs);
    };
    // Ok stands on the left of each &&, so after the first failure no further tool is run and the
    // failure is kept to the end. Parents come before their children in the list because mmd does
    // not create missing parent folders.
    bool Ok = true;
    for (const char* D : {"::/A", "::/B", "::/C", "::/A/AA", "::/A/AA/AAA", "::/B/BB", "::/GONE", "::/Dir10", "::/Dir2"})
        Ok = Ok && M("mmd", {D});
    for (const char* N : {"::/File2.txt", "::/File10.txt", "::/A/a1.txt", "::/A/AA/aa1.txt", "::/A/AA/AAA/aaa1.txt",
                          "::/A/AA/AAA/aaa2.txt", "::/B/b1.txt", "::/B/old.txt", "::/B/BB/bb1.txt", "::/C/c1.txt",
                          "::/GONE/g1.txt"})
        Ok = Ok && M("mcopy", {ADir + "/f.txt", N});
    // The deletions come after all the copies. A later copy could reuse the freed directory
    // entries and clusters, and the deleted file and folder would no longer be there to find.
    Ok = Ok && M("mdel", {"::/B/old.txt"}) && M("mdeltree", {"::/GONE"});
    return Ok ? Img : QString();
}

// Mounts test images and answers the analysis wizard from a polling timer while a test drives the
// window. MountAndScan starts that timer and it keeps running afterwards, so wizards opened later
// in the test are answered and counted too. Tests compare Wizards with the number they expect in
// order to prove that an action opened none.
class WindowFinishTest : public TWindowTest {
protected:
    // The timer's callback captures this fixture and clicks in whatever window is open, so it is
    // deleted before the base class tears down. In tests that never started it the pointer is null
    // and the delete does nothing.
    void TearDown() override
    {
        delete WizardWatch;
        WizardWatch = nullptr;
        TWindowTest::TearDown();
    }
    TTreeNode Mount(const QString& AImage, int& ADrive)
    {
        // The count is compared as well as the result, so a mount that reports success without
        // adding a drive is still a failure. On failure ADrive is left as the caller set it; on
        // success it is the index of the drive added last.
        const int Before = Drives->Count();
        if (!Drives->Mount(AImage.toStdString()) || Drives->Count() == Before)
            return nullptr;
        ADrive = Drives->Count() - 1;
        Wait(50);
        return Folders->GetRootNode(ADrive);
    }
    // Answers every wizard that opens: a fast scan, then Finish; counts them.
    void AnswerWizards()
    {
        // The timer has no Qt parent; the fixture owns it through WizardWatch and deletes it in
        // TearDown.
        WizardWatch = new QTimer();
        // Started outlives this function because the callback shares ownership of it. It marks the
        // wizard now on screen as already answered: the timer ticks every 20 ms, and without the
        // mark one wizard that stays on its page for several ticks would be counted several times.
        auto Started = std::make_shared<bool>(false);
        QObject::connect(WizardWatch, &QTimer::timeout, [this, Started] {
            // A message box on top is dealt with before the wizard beneath it, because it blocks
            // the wizard's buttons. A box without an OK button is left alone.
            if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (Box->button(QMessageBox::Ok))
                    Box->button(QMessageBox::Ok)->click();
                return;
            }
            TfAnalyseMaster* M = AnalyseMaster();
            // With no wizard in view the mark is cleared, so the next one that opens is answered
            // and counted afresh.
            if (!M || !M->isVisible()) {
                *Started = false;
                return;
            }
            // Page 2 is where the type of analysis is chosen. The wizard is counted here and not
            // when it opens, so one that is closed on an earlier page does not add to Wizards.
            if (M->ActivePage() == 2 && !*Started) {
                *Started = true;
                ++Wizards;
                M->frmMasterAnalyseType->rbFast->click();
                // The click is queued instead of made directly, so that whatever it starts runs
                // after this callback has returned and not inside it.
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            } else if (M->ActivePage() == 4) {
                // This page needs no mark: a click is queued at each tick for as long as the page
                // stays, and nothing is counted.
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            }
        });
        WizardWatch->start(20);
    }
    // Mounts the image, lets the wizard scan it and returns the drive's node, or null if the mount
    // failed or the scan did not finish in time. It waits for Wizards to be exactly 1, so it suits
    // one call per test, made before any other wizard has been answered.
    TTreeNode MountAndScan(TfMain& AMain, const QString& AImage, int& ADrive)
    {
        const TTreeNode Root = Mount(AImage, ADrive);
        if (!Root)
            return nullptr;
        // The answerer has to be running before the node is selected, since selecting or expanding
        // an unscanned drive can open the wizard.
        AnswerWizards();
        AMain.FolderTree()->Select(Root);
        AMain.FolderTree()->Expand(Root);
        // All three parts are needed: the wizard was answered once, the drive no longer asks to be
        // analysed, and the wizard window is gone. The last keeps a test from going on while the
        // wizard is still closing.
        if (!WaitFor([&] { return Wizards == 1 && !Folders->NodeCanBeAnalysed(Root) && !AnalyseMaster(); }, 15000))
            return nullptr;
        Wait(100);
        // The node is looked up again instead of returning Root, because an analysis can rebuild
        // the drive's nodes and leave the old handle stale.
        return Folders->GetRootNode(ADrive);
    }
    // Clicks a node as the user does: on its row in the tree.
    static void ClickNode(TfMain& AMain, TTreeNode ANode)
    {
        // The row is scrolled into view first, because visualRect is in viewport coordinates and
        // the centre of a row outside the view would not be a point that can be clicked. The click
        // goes to the viewport, the widget that receives the mouse in an item view.
        const QModelIndex Index = AMain.FolderTree()->ModelIndexOf(ANode);
        AMain.tvFolders->scrollTo(Index);
        const QRect R = AMain.tvFolders->visualRect(Index);
        QTest::mouseClick(AMain.tvFolders->viewport(), Qt::LeftButton, Qt::NoModifier, R.center());
    }
    // Names shown in the file list.
    static QStringList ListNames(TfMain& AMain)
    {
        // Group header rows are left out, so the result holds entries alone. The order is that of
        // the model, which the tests of sorting rely on, and the trimming lets names be compared
        // exactly.
        QStringList Names;
        TFileListModel* M = AMain.frFileList->Model();
        for (int r = 0; r < M->rowCount(); ++r)
            if (!IsGroupHeader(M->FileNumberAt(r)))
                Names << M->index(r, 0).data().toString().trimmed();
        return Names;
    }
    // Null until AnswerWizards runs. A test that wants to answer a message box itself has to stop
    // this timer first.
    QTimer* WizardWatch = nullptr;
    int Wizards = 0;
};

// ---- Browsing at every level ---------------------------------------------------

TEST_F(WindowFinishTest, ClickingFoldersAtEveryLevelShowsTheirChildrenWithoutTheWizard)
{
    const QString Img = MakeNestedImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.resize(1000, 700);
    Main.show();
    Wait(50);
    int Drive = -1;
    TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    struct TStep {
        std::vector<std::string> Path;
        QStringList Shown;  // names that must be listed
    };
    // Each path is clicked one folder at a time from the drive down: {"A", "AA"} clicks A and then
    // AA. A appears twice with B between, which checks that going back to a folder already shown
    // fills the list again.
    const TStep Steps[] = {
        {{"A"}, {"AA", "a1.txt"}},
        {{"B"}, {"BB", "b1.txt"}},
        {{"A"}, {"AA", "a1.txt"}},
        {{"A", "AA"}, {"AAA", "aa1.txt"}},
        {{"A", "AA", "AAA"}, {"aaa1.txt", "aaa2.txt"}},
        {{"C"}, {"c1.txt"}},
        {{"B", "BB"}, {"bb1.txt"}},
    };
    for (const TStep& S : Steps) {
        SCOPED_TRACE(S.Path.back());
        // Walk from the drive's node each time: a handle kept from before
        // would not prove anything.
        TTreeNode Node = Folders->GetRootNode(Drive);
        for (const std::string& Part : S.Path) {
            ASSERT_NE(Node, nullptr);
            Node = ChildByText(T, Node, Part);
            ASSERT_NE(Node, nullptr) << Part;
            ClickNode(Main, Node);
            Wait(80);
            // Checked after each click on the way down, so a wizard opened by a folder in the
            // middle of the path is caught too, not only one opened by the last folder.
            ASSERT_FALSE(AnalyseMaster());
        }
        ASSERT_TRUE(WaitFor([&] { return T->Selected() == Node; }));
        // The wait is for the expected names to be among those listed, not to be the whole list,
        // so further entries do not fail the step. On a timeout the names really shown are
        // printed.
        ASSERT_TRUE(WaitFor([&] {
            const QStringList Names = ListNames(Main);
            for (const QString& N : S.Shown)
                if (!Names.contains(N))
                    return false;
            return true;
        })) << ListNames(Main).join(",").toStdString();
        // A folder without subfolders, such as AAA, has nothing to expand, so having no children
        // is accepted in place of being expanded.
        EXPECT_TRUE(T->IsExpanded(Node) || T->ChildCount(Node) == 0);
        EXPECT_FALSE(Folders->NodeCanBeAnalysed(Node));
    }
    EXPECT_EQ(Wizards, 1);
    Main.close();
}

// A folder node that still has its placeholder, on an analysed drive, is
// filled when expanded; the wizard does not open on it.
TEST_F(WindowFinishTest, ExpandingAnUnfilledFolderOfAnAnalysedDriveFillsIt)
{
    const QString Img = MakeNestedImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Drive = -1;
    ASSERT_NE(MountAndScan(Main, Img, Drive), nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    const TTreeNode A = ChildByText(T, Folders->GetRootNode(Drive), "A");
    ASSERT_NE(A, nullptr);
    // AA sits two levels down: it was never filled.
    TTreeNode AA = ChildByText(T, A, "AA");
    ASSERT_NE(AA, nullptr);
    // Expanding A may replace the nodes below it, so AA is fetched again afterwards and the handle
    // taken before is not used for the selection.
    T->Expand(A);
    Wait(50);
    AA = ChildByText(T, A, "AA");
    ASSERT_NE(AA, nullptr);
    T->Select(AA);
    T->Expand(AA);
    Wait(200);
    EXPECT_FALSE(AnalyseMaster());
    EXPECT_EQ(Wizards, 1);
    // The whole path is walked again from the drive's node, because filling AA may have changed
    // the nodes. Finding AAA by name below it shows that real children stand where the placeholder
    // was.
    AA = ChildByText(T, ChildByText(T, Folders->GetRootNode(Drive), "A"), "AA");
    ASSERT_NE(AA, nullptr);
    EXPECT_NE(ChildByText(T, AA, "AAA"), nullptr);
    Main.close();
}

// Re-analysing a drive from one of its folder nodes rebuilds every node of
// the drive; nothing afterwards uses a node of the old tree.
TEST_F(WindowFinishTest, ReopenFromAFolderNodeRebuildsTheTreeSafely)
{
    const QString Img = MakeNestedImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Drive = -1;
    ASSERT_NE(MountAndScan(Main, Img, Drive), nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    TTreeNode B = ChildByText(T, Folders->GetRootNode(Drive), "B");
    ASSERT_NE(B, nullptr);
    T->Select(B);
    Wait(100);
    // The wizard on the selected folder node re-analyses the whole drive.
    Main.Analyse(T->Data(B), true, true, true, B);
    // The count is 2 because the scan in MountAndScan was the first. The answerer started there is
    // still running and takes this wizard through as well.
    ASSERT_TRUE(WaitFor([&] { return Wizards == 2 && !AnalyseMaster(); }, 15000));
    Wait(200);
    const TTreeNode Root = Folders->GetRootNode(Drive);
    ASSERT_NE(Root, nullptr);
    // B is looked up in the new tree before it is compared. The selection has to have moved to the
    // new node of the same folder, and a comparison with the old handle would say nothing about
    // that.
    B = ChildByText(T, Root, "B");
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(T->Selected(), B);
    // A click on another folder of the rebuilt tree has to fill the list, which shows that the new
    // nodes are connected to the file list and not merely drawn.
    ClickNode(Main, ChildByText(T, Root, "A"));
    ASSERT_TRUE(WaitFor([&] { return ListNames(Main).contains("AA"); }));
    Main.close();
}

// ---- Closing with a pending command ----------------------------------------------

// A "path_" command whose timer has run out when closing begins is never
// carried out inside closing (its message box would hold the close), and
// no step of closing lets events run.
TEST_F(WindowFinishTest, ClosingDropsPendingCommandsAndRunsNoEvents)
{
    const std::string SettingsFile = (Dir.path() + "/Settings.ini").toStdString();
    // Both counters are declared outside the block because the callbacks hold references to them
    // and the window is destroyed at the end of the block.
    int Opened = 0;
    int TimerRan = 0;
    {
        TfMain Main(nullptr, {"path_/nowhere"});
        Main.OnOpenPathInTree = [&](const std::string&) { ++Opened; };
        Main.show();
        // The window is shown; the command waits for its 100 ms timer.
        ASSERT_TRUE(Main.tmrAutoPlay->isActive());
        // The probe detects event processing: it is due at once, so any step of closing that lets
        // events run would fire it and raise TimerRan.
        QTimer Probe;
        Probe.setSingleShot(true);
        QObject::connect(&Probe, &QTimer::timeout, [&] { ++TimerRan; });
        Probe.start(0);
        // msleep blocks the thread without handling events. After 150 ms the 100 ms command timer
        // and the 0 ms probe are both overdue, yet neither has fired. With Wait() here they would
        // fire before closing begins and the test would prove nothing.
        QThread::msleep(150);  // both timers are due now
        Main.FormClose();
        EXPECT_EQ(Opened, 0);
        EXPECT_EQ(TimerRan, 0);
        EXPECT_FALSE(Main.tmrAutoPlay->isActive());
        // Events run again here, so a command that closing had merely postponed would show up now.
        // The probe may fire in this wait, which is why TimerRan is not checked a second time.
        Wait(200);
        EXPECT_EQ(Opened, 0);
    }
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(SettingsFile)));
}

// Column widths and the view of the kind on screen are stored at close.
TEST_F(WindowFinishTest, ColumnWidthsAndViewAreStoredAtClose)
{
    {
        // The block destroys the window before the settings are read, so what is checked below is
        // what closing left behind.
        TfMain Main(nullptr, {});
        Main.show();
        Wait(50);
        // The widths and the view style are kept per kind of list. This check makes sure that the
        // drive list is on screen, since the values read below are those of the drive list.
        ASSERT_EQ(ViewCategory, TViewCategory::vcDrives);
        Main.frFileList->ChangeViewStyle(1);
        Main.frFileList->DetailsView()->setColumnWidth(0, 333);
        Main.close();
    }
    EXPECT_EQ(FileListDisksColumnWidth[0], 333);
    EXPECT_EQ(FileListDisksViewStyle, 1);
    QFile F(Dir.path() + "/Settings.ini");
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    EXPECT_TRUE(F.readAll().contains("Column0Width=333"));
    // These settings are globals that outlive the window, so they are set back for the tests that
    // run after this one in the same process.
    FileListDisksColumnWidth[0] = 200;
    FileListDisksViewStyle = 4;
}

// ---- The drive list after Close Disk ------------------------------------------------

TEST_F(WindowFinishTest, AfterCloseDiskTheDriveListShowsExactlyTheRemainingDrives)
{
    const QString Img1 = MakeNestedImage(Dir.path(), "one.img");
    const QString Img2 = MakeNestedImage(Dir.path(), "two.img");
    if (Img1.isEmpty() || Img2.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int D1 = -1, D2 = -1;
    ASSERT_NE(Mount(Img1, D1), nullptr);
    ASSERT_NE(Mount(Img2, D2), nullptr);
    // The caption is copied before the drive is closed, because afterwards index D1 may belong to
    // another drive or to none.
    const std::string Closed = Drives->Get(D1)->Caption;
    // The drive list, with the first image's row selected.
    const TTreeNode Group = Folders->GetRootGroupNode(TFolderNodeData::MountedImages);
    ASSERT_NE(Group, nullptr);
    Main.FolderTree()->Select(Group);
    ASSERT_TRUE(WaitFor([&] { return ViewCategory == TViewCategory::vcDrives && ListNames(Main).size() >= 2; }));
    // The rows stand in their groups, each under its header with its count.
    auto Headers = [&] {
        QStringList H;
        TFileListModel* M = Main.frFileList->Model();
        for (int r = 0; r < M->rowCount(); ++r)
            if (IsGroupHeader(M->FileNumberAt(r))) {
                H << M->index(r, 0).data().toString();
                EXPECT_FALSE(M->flags(M->index(r, 0)) & Qt::ItemIsSelectable);
                EXPECT_FALSE(IsGroupHeader(M->FileNumberAt(r + 1)));  // never an empty group
            }
        return H;
    };
    const QString Mounted = QString::fromStdString(DriveListGroupText(8));
    // A header reads as its caption followed by the number of rows in brackets, so with both
    // images mounted it ends in " (2)", and in " (1)" once one of them is closed.
    EXPECT_TRUE(Headers().contains(Mounted + " (2)")) << Headers().join(",").toStdString();
    Main.frFileList->SelectItem(Folders->TreeView()->Data(Folders->GetRootNode(D1)));
    ASSERT_EQ(Main.frFileList->SelectedCount(), 1);
    // The confirmation is answered with OK by a replaced hook, as a real box would hold the test.
    // InstallWindowHooks puts the window's own hook back after the action.
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    Main.CheckActionsEnabled();
    Main.Action("actCloseDisk")->trigger();
    InstallWindowHooks();
    Wait(100);
    // Every row names a drive that is there, each drive once, the closed
    // one nowhere.
    QStringList Expected;
    // The expected rows come from the drives themselves: sub-drives and drives without a node in
    // the tree are left out, as the list is not meant to show them.
    for (int d = 0; d < Drives->Count(); ++d)
        if (!Drives->IsSubDrive(d) && Folders->GetRootNode(d))
            Expected << QString::fromStdString(Drives->Get(d)->Caption);
    QStringList Shown = ListNames(Main);
    // Both lists are sorted because only their contents matter here. Comparing lists and not sets
    // means that a drive shown twice fails as well.
    Expected.sort();
    Shown.sort();
    EXPECT_EQ(Shown, Expected);
    EXPECT_FALSE(Shown.contains(QString::fromStdString(Closed)));
    EXPECT_TRUE(Headers().contains(Mounted + " (1)")) << Headers().join(",").toStdString();
    TFileListModel* M = Main.frFileList->Model();
    for (int r = 0; r < M->rowCount(); ++r) {
        const std::int64_t n = M->FileNumberAt(r);
        if (IsGroupHeader(n))
            continue;
        ASSERT_FALSE(Files->IsWrongNumber(n));
        EXPECT_TRUE(TFiles::IsRootDir(Files->List[static_cast<std::size_t>(n)].FileInfo));
    }
    Main.close();
}

// ---- Filters, edit actions, Open, the tree's Close Disk ------------------------------

TEST_F(WindowFinishTest, FiltersRefillAtOnceAndEditActionsSelectWhatTheySay)
{
    const QString Img = MakeNestedImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Drive = -1;
    TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    T->Select(ChildByText(T, Root, "B"));
    ASSERT_TRUE(WaitFor([&] { return ListNames(Main).contains("b1.txt"); }));
    // Deleting a file on FAT overwrites the first character of its directory entry, so old.txt can
    // come back with another first letter. It is therefore found by its ending, "ld.txt", and the
    // name really shown is used from here on.
    const QString Deleted = [&] {
        for (const QString& N : ListNames(Main))
            if (N.endsWith("ld.txt"))
                return N;
        return QString();
    }();
    ASSERT_FALSE(Deleted.isEmpty()) << ListNames(Main).join(",").toStdString();
    // Triggering the action toggles the filter. The list is read straight afterwards without a
    // wait, so the refill has to happen inside the action itself.
    Main.Action("actShowDeleted")->trigger();
    EXPECT_FALSE(Main.ShowDeleted);
    EXPECT_FALSE(ListNames(Main).contains(Deleted));
    EXPECT_TRUE(ListNames(Main).contains("b1.txt"));
    Main.Action("actShowExisting")->trigger();
    EXPECT_FALSE(ListNames(Main).contains("b1.txt"));
    // Both filters are switched on again, since the selection checks below need the existing and
    // the deleted rows together.
    Main.Action("actShowExisting")->trigger();
    Main.Action("actShowDeleted")->trigger();
    EXPECT_TRUE(ListNames(Main).contains(Deleted));

    // Select all, Invert selection.
    const int Rows = Main.frFileList->Model()->rowCount();
    // Folder B should show at least BB, b1.txt and the deleted file. With those 3 rows and row 0
    // selected, inverting leaves 2 selected.
    ASSERT_GE(Rows, 3);
    Main.frFileList->SelectItem(static_cast<int>(Main.frFileList->Model()->FileNumberAt(0)));
    Main.Action("actInvertSelection")->trigger();
    EXPECT_EQ(Main.frFileList->SelectedCount(), Rows - 1);
    EXPECT_FALSE(Main.frFileList->SelectionModel()->isRowSelected(0, {}));
    Main.Action("actSelectAll")->trigger();
    EXPECT_EQ(Main.frFileList->SelectedCount(), Rows);
    Main.Action("actInvertSelection")->trigger();
    EXPECT_EQ(Main.frFileList->SelectedCount(), 0);

    // A click in the icon styles selects one cell of the row: it counts as
    // the row's selection for the status bar and the actions.
    const int StyleBefore = Main.frFileList->ViewStyle;
    Main.frFileList->ChangeViewStyle(2);
    auto* Icons = qobject_cast<QAbstractItemView*>(Main.frFileList->CurrentView());
    ASSERT_NE(Icons, nullptr);
    // Without the Rows flag this selects the single cell in column 0 and not the whole row, which
    // is the case that SelectedCount and GetSelected have to handle.
    Icons->selectionModel()->select(Main.frFileList->Model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(Main.frFileList->SelectedCount(), 1);
    EXPECT_EQ(Main.frFileList->GetSelected(), static_cast<int>(Main.frFileList->Model()->FileNumberAt(1)));
    // The style is put back and the selection cleared, so that the Open check below starts with
    // its own row as the whole selection.
    Main.frFileList->ChangeViewStyle(StyleBefore);
    Main.frFileList->SelectionModel()->clear();

    // Open on a folder row goes into it.
    const TTreeNode BB = ChildByText(T, ChildByText(T, Folders->GetRootNode(Drive), "B"), "BB");
    ASSERT_NE(BB, nullptr);
    Main.frFileList->SelectItem(T->Data(BB));
    // The visibility of the actions is worked out from the current selection in this call, so it
    // has to come after SelectItem and before the action is looked at.
    Main.CheckActionsEnabled();
    EXPECT_TRUE(Main.Action("actOpen")->isVisible());
    Main.Action("actOpen")->trigger();
    ASSERT_TRUE(WaitFor([&] { return ListNames(Main).contains("bb1.txt"); }));
    EXPECT_EQ(T->Text(T->Selected()), "BB");
    EXPECT_FALSE(AnalyseMaster());

    // The tree's Close Disk closes the drive of the selected top entry.
    const int Count = Drives->Count();
    T->Select(Folders->GetRootNode(Drive));
    Wait(100);
    Main.CheckActionsEnabled();
    EXPECT_TRUE(Main.Action("actFoldersCloseDisk")->isVisible());
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    Main.Action("actFoldersCloseDisk")->trigger();
    InstallWindowHooks();
    EXPECT_EQ(Drives->Count(), Count - 1);
    Wait(100);
    // The list and the address bar show the node the tree selects now,
    // not the closed drive's folder.
    const TTreeNode Now = T->Selected();
    ASSERT_NE(Now, nullptr);
    // The last crumb is compared with the node selected after the close, whichever that is; the
    // test does not assume which node the tree moves to.
    EXPECT_TRUE(WaitFor([&] { return Main.frBreadcrumbs->Crumbs().back()->Caption().toStdString() == T->Text(Now); }))
        << Main.frBreadcrumbs->Crumbs().back()->Caption().toStdString();
    EXPECT_FALSE(ListNames(Main).contains("B"));
    // A selected node with negative data is not a folder's file number, and in that case the list
    // has to be showing drives. When another folder is selected instead, this check does not
    // apply.
    if (T->Data(Now) < 0)
        EXPECT_EQ(ViewCategory, TViewCategory::vcDrives);
    Main.close();
}

// ---- Tree order, spacers, colours, title ------------------------------------------------

TEST_F(WindowFinishTest, TreeOrderIsTheFileListsOrderAndSpacersCannotBeSelected)
{
    const QString Img = MakeNestedImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Drive = -1;
    TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    T->Select(Root);
    ASSERT_TRUE(WaitFor([&] { return ListNames(Main).contains("File10.txt"); }));
    QStringList TreeOrder;
    for (int i = 0; i < T->ChildCount(Root); ++i)
        TreeOrder << QString::fromStdString(T->Text(T->Child(Root, i))).trimmed();
    // The folders of the list, in the list's order.
    QStringList ListOrder;
    TFileListModel* M = Main.frFileList->Model();
    for (int r = 0; r < M->rowCount(); ++r)
        if (Files->List[static_cast<std::size_t>(M->FileNumberAt(r))].FileInfo.blnFolder)
            ListOrder << M->index(r, 0).data().toString().trimmed();
    EXPECT_EQ(TreeOrder, ListOrder);
    ASSERT_GE(TreeOrder.size(), 4);
    EXPECT_EQ(TreeOrder.front().toStdString(), Lang_e_General[18]);  // the signature folder first
    // Numbers inside names are compared by value. A plain text comparison would put Dir10 before
    // Dir2, because '1' sorts before '2', and the image also creates Dir10 first, so neither text
    // order nor disk order can pass by chance.
    EXPECT_LT(TreeOrder.indexOf("Dir2"), TreeOrder.indexOf("Dir10"));
    EXPECT_LT(ListNames(Main).indexOf("File2.txt"), ListNames(Main).indexOf("File10.txt"));

    // A spacer row takes no click and no menu.
    TTreeNode Spacer = nullptr;
    // The loop ends at the first spacer found. Spacers are top-level rows recognised by their data
    // value, not by their text.
    for (int i = 0; i < T->ChildCount(nullptr) && !Spacer; ++i)
        if (T->Data(T->Child(nullptr, i)) == TFolderNodeData::Spacer)
            Spacer = T->Child(nullptr, i);
    ASSERT_NE(Spacer, nullptr);
    const TTreeNode Before = T->Selected();
    ClickNode(Main, Spacer);
    Wait(50);
    EXPECT_EQ(T->Selected(), Before);
    EXPECT_FALSE(T->ItemOf(Spacer)->isSelectable());
    Main.close();
}

// Adds two entries straight to the global file list and gives them to a model of its own, so the
// colours are tested without a volume. The same window then serves for the ticks in the View menu
// and for the title.
TEST_F(WindowFinishTest, CompressedAndEncryptedEntryTakesTheCompressedColourAndTitleShowsProgress)
{
    TfMain Main(nullptr, {});
    TFileInfo F;
    F.strName = "both.bin";
    F.aDriveNumber = 0;
    F.Atributes.blnCompressed = true;
    F.Atributes.blnEncrypted = true;
    const std::int64_t Both = Files->Add(F, 1234, false);
    F.strName = "enc.bin";
    // The same record is used again, so the encrypted flag is still set. The first entry is
    // compressed and encrypted, the second is encrypted only.
    F.Atributes.blnCompressed = false;
    const std::int64_t Enc = Files->Add(F, 1234, false);
    TFileListModel Model;
    Model.SetItems({Both, Enc});
    MainEncryptedInColor = true;
    // The first entry is blue although it is encrypted too, so compression decides the colour when
    // both flags are set. Green is left for the entry that is encrypted only.
    EXPECT_EQ(Model.index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0x00, 0x00, 0xFF));
    EXPECT_EQ(Model.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(0x13, 0x92, 0x0D));
    MainEncryptedInColor = false;
    // With the setting off the model returns no colour at all, so the view uses its default text
    // colour. This holds for the compressed entry as well, not just for encrypted ones.
    EXPECT_FALSE(Model.index(0, 0).data(Qt::ForegroundRole).isValid());
    MainEncryptedInColor = true;

    // The View menu ticks the style in use.
    Main.frFileList->ChangeViewStyle(2);
    EXPECT_TRUE(Main.Action("actViewIcons")->isChecked());
    Main.frFileList->ChangeViewStyle(4);
    EXPECT_TRUE(Main.Action("actViewTile")->isChecked());
    EXPECT_FALSE(Main.Action("actViewIcons")->isChecked());

    Main.UpdateTitle(42);
    EXPECT_EQ(Main.windowTitle().toStdString(), "Velmora 3.1 - " + Lang_Main[6] + " 42%");
    // A negative percentage means that no progress is running, and the title goes back to the bare
    // program name.
    Main.UpdateTitle(-1);
    EXPECT_EQ(Main.windowTitle().toStdString(), "Velmora 3.1");
}

// ---- The deep-scan prompt -----------------------------------------------------------------

// Pictures on the volume for the signature search to find.
bool AddPictures(const QString& ADir, const QString& AImage)
{
    // The colour changes from pixel to pixel, and the mask keeps each channel within 0 to 255. For
    // x = 100 and y = 50 red is 750 & 255 = 238, green is 5000 & 255 = 136 and blue is 350 & 255 =
    // 94.
    QImage Picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < Picture.height(); ++y)
        for (int x = 0; x < Picture.width(); ++x)
            Picture.setPixel(x, y, qRgb((x * 7 + y) & 0xFF, (x * y) & 0xFF, (x + y * 5) & 0xFF));
    bool Ok = true;
    for (const char* Name : {"one.jpg", "two.jpg", "pic.png", "pic.bmp"}) {
        const QString File = ADir + "/" + Name;
        // The image format follows from the file extension. The result is false if a picture
        // cannot be saved or copied, and the copy needs folder C, so the image has to come from
        // MakeNestedImage.
        Ok = Ok && Picture.save(File);
        Ok = Ok && RunTool("mcopy", {"-i", AImage, File, QString("::/C/") + Name});
    }
    return Ok;
}

// Works on the prompt object directly, without running it as a modal dialog, so each check state
// can be read between steps. Pressing OK writes the choice to a global that CanDeepFileBeAdded
// reads, which is why that global is saved before and restored after.
TEST_F(WindowFinishTest, ChooserChecksPropagateAndTheChoiceFiltersFinds)
{
    TfMain Main(nullptr, {});
    Main.show();  // the language is loaded
    Wait(50);
    TfDeepAnalyseMessage Prompt;
    TfrmMasterFileTypes* C = Prompt.frmMasterFileTypes;
    C->PrepareInfo();
    TFolderTreeAdapter* T = C->Tree();
    ASSERT_EQ(T->ChildCount(nullptr), static_cast<int>(SearchableFileTypeGroupsLanguageID.size()));
    EXPECT_TRUE(C->rbAllFiles->isChecked());
    EXPECT_FALSE(C->tvFileTypes->isEnabled());
    // Groups sorted by caption; the images group holds JPG and PNG.
    TTreeNode Images = nullptr;
    // The group is found by its caption because the groups are sorted by caption and have no fixed
    // position.
    for (int i = 0; i < T->ChildCount(nullptr); ++i)
        if (T->Text(T->Child(nullptr, i)) == Lang_MasterFileTypes[9])
            Images = T->Child(nullptr, i);
    ASSERT_NE(Images, nullptr);
    TTreeNode Jpg = nullptr, Png = nullptr;
    for (int i = 0; i < T->ChildCount(Images); ++i) {
        // The data of a type's node is its index in SearchableFileTypes, so the extension is read
        // from there and not taken from the text of the node.
        const auto& Type = SearchableFileTypes[static_cast<std::size_t>(T->Data(T->Child(Images, i)))];
        if (Type.Ext == ".JPG")
            Jpg = T->Child(Images, i);
        if (Type.Ext == ".PNG")
            Png = T->Child(Images, i);
    }
    ASSERT_TRUE(Jpg && Png);
    C->rbFileTypes->click();
    EXPECT_TRUE(C->tvFileTypes->isEnabled());
    // Nothing chosen: the warning, the prompt stays.
    std::vector<std::string> Shown;
    EngineHooks::ShowMessageBox = [&](const std::string& AText, int, int) {
        Shown.push_back(AText);
        return EngineHooks::IDOK;
    };
    Prompt.btnOkClick();
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], Lang_MasterFileTypes[12]);
    // A checked group whose types are all unchecked does not count.
    T->ItemOf(Images)->setCheckState(Qt::Checked);
    EXPECT_TRUE(T->IsNodeChecked(Jpg));  // checking a group checks its types
    T->ItemOf(Images)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(T->IsNodeChecked(Png));
    // The test has just checked the group and unchecked it again, which unchecked its types with
    // it, so nothing counts as chosen even though the tree was used.
    EXPECT_FALSE(C->IsFilesChosen());
    // Checking a type checks its group.
    T->ItemOf(Jpg)->setCheckState(Qt::Checked);
    EXPECT_TRUE(T->IsNodeChecked(Images));
    T->ItemOf(Png)->setCheckState(Qt::Checked);
    // Invert: the others of the group checked, these two unchecked, the
    // group stays checked.
    C->InvertSelection();
    EXPECT_FALSE(T->IsNodeChecked(Jpg));
    EXPECT_FALSE(T->IsNodeChecked(Png));
    EXPECT_TRUE(T->IsNodeChecked(Images));
    // Everything is unchecked first because the inversion left the other types of the group
    // checked. Without this, .gif could pass the filter and the checks below would fail.
    C->SelectAll(false);
    T->ItemOf(Jpg)->setCheckState(Qt::Checked);
    T->ItemOf(Png)->setCheckState(Qt::Checked);
    const TMasterFile Before = DeepAnalyseFileTypes;
    Prompt.btnOkClick();
    // The count is still 1, so the second OK gave no warning and the prompt was accepted.
    EXPECT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Prompt.result(), QDialog::Accepted);
    // The types are stored as ".JPG" and ".PNG", so ".jpg" passing here shows that the case of an
    // extension does not matter. An extension that belongs to no type is refused while a choice of
    // types is in force.
    EXPECT_TRUE(CanDeepFileBeAdded(".jpg"));
    EXPECT_TRUE(CanDeepFileBeAdded(".PNG"));
    EXPECT_FALSE(CanDeepFileBeAdded(".gif"));
    EXPECT_FALSE(CanDeepFileBeAdded(".xyz"));
    DeepAnalyseFileTypes = Before;
    // With the earlier choice restored .gif passes again, unless that choice was itself limited to
    // certain types, in which case nothing can be said about .gif.
    EXPECT_TRUE(CanDeepFileBeAdded(".gif") || Before.FileChoice == TMasterFileChoice::fcTypes);
    // The replaced message hook refers to the local list Shown, so it has to be gone before this
    // function returns.
    InstallWindowHooks();
}

TEST_F(WindowFinishTest, OpeningDeepScanResultsAsksThenSearchesWithTheChosenTypesShowingFindsLive)
{
    const QString Img = MakeNestedImage(Dir.path());
    if (Img.isEmpty() || !AddPictures(Dir.path(), Img))
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.resize(1000, 700);
    Main.show();
    Wait(50);
    int Drive = -1;
    TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    // The results folder is looked up at each use, because the nodes of a drive can be rebuilt
    // while the search runs.
    auto Results = [&] { return ChildByText(T, Folders->GetRootNode(Drive), Lang_e_General[18]); };
    ASSERT_NE(Results(), nullptr);
    EXPECT_TRUE(Folders->NodeCanBeAnalysed(Results()));

    // Cancel first: nothing changes.
    int Prompts = 0;
    AnswerNextModal([&](QWidget* W) {
        if (auto* P = qobject_cast<TfDeepAnalyseMessage*>(W)) {
            ++Prompts;
            EXPECT_TRUE(IsDeepAnalyseMessageShowing());
            EXPECT_FALSE(ShowDeepAnalyseMessage());  // never a second one
            P->btnCancel->click();
        }
    });
    ClickNode(Main, Results());
    // Waits for the prompt to be gone as well as counted. The count goes up while the dialog is
    // still open, so the count alone would be too early for the checks that follow.
    ASSERT_TRUE(WaitFor([&] { return Prompts == 1 && !DeepAnalyseMessage(); }, 5000));
    EXPECT_TRUE(Folders->NodeCanBeAnalysed(Results()));
    EXPECT_EQ(Drives->Get(Drive)->DeepAnalysed, TAnalyseInformation::aiNone);

    // Then JPG only. The list grows while the search runs.
    int RowsDuringScan = 0;
    // The callback in place is kept and called first by the wrapper, because it is what puts the
    // new file into the window. The row count is taken after that, and only while an analysis
    // runs, so it measures growth during the search and not the final fill.
    const auto Added = Files->OnAdded;
    Files->OnAdded = [&](std::int32_t AFile) {
        Added(AFile);
        if (Analysing)
            RowsDuringScan = std::max(RowsDuringScan, Main.frFileList->Model()->rowCount());
    };
    AnswerNextModal([&](QWidget* W) {
        auto* P = qobject_cast<TfDeepAnalyseMessage*>(W);
        if (!P)
            return;
        ++Prompts;
        TfrmMasterFileTypes* C = P->frmMasterFileTypes;
        // The type tree is disabled while all files are chosen, so the button is clicked before
        // any type is checked.
        C->rbFileTypes->click();
        TFolderTreeAdapter* Types = C->Tree();
        for (int g = 0; g < Types->ChildCount(nullptr); ++g)
            for (int i = 0; i < Types->ChildCount(Types->Child(nullptr, g)); ++i) {
                const TTreeNode N = Types->Child(Types->Child(nullptr, g), i);
                if (SearchableFileTypes[static_cast<std::size_t>(Types->Data(N))].Ext == ".JPG")
                    Types->ItemOf(N)->setCheckState(Qt::Checked);
            }
        P->btnOk->click();
    });
    // The results node is already selected from the click above, so the search is asked for in
    // another way this time: by expanding. Collapsing first makes sure that there is a change from
    // closed to open.
    T->Collapse(Results());
    T->Expand(Results());
    ASSERT_TRUE(WaitFor([&] { return Prompts == 2 && !Analysing && !DeepAnalyseMessage(); }, 15000));
    // The wrapper refers to local variables of this test, so the original callback is put back as
    // soon as the search has ended.
    Files->OnAdded = Added;
    Wait(100);
    EXPECT_GT(RowsDuringScan, 0);
    EXPECT_NE(Drives->Get(Drive)->DeepAnalysed, TAnalyseInformation::aiNone);
    // Only JPEG finds: the results folder holds the JPG type folder alone,
    // with both pictures.
    const TTreeNode R = Results();
    ASSERT_NE(R, nullptr);
    int Jpegs = 0, Others = 0;
    // Counts the finds in the engine's own list and not in the view: files, not folders, that came
    // from the deep scan of this drive. A name has to be longer than 4 characters before its last
    // 4 are compared, so "1.jpg" counts and ".jpg" alone does not.
    for (const TFile& F : Files->List)
        if (F.FileInfo.aDeepAnalyse && !F.FileInfo.blnFolder && F.FileInfo.aDriveNumber == Drive) {
            const std::string Name = F.FileInfo.strName;
            (Name.size() > 4 && Name.substr(Name.size() - 4) == ".jpg" ? Jpegs : Others)++;
        }
    EXPECT_GE(Jpegs, 2);
    EXPECT_EQ(Others, 0);
    EXPECT_FALSE(ListNames(Main).isEmpty());
    Main.close();
}

// ---- The wizard at start ---------------------------------------------------------------------

TEST_F(WindowFinishTest, TheWizardOpensAtStartWhenTheSettingSaysSoAndNoCommandWaits)
{
    // This variable holds the wizard back in the tests, so it is removed here and set again at the
    // end. The end also switches the setting off, or later tests would meet a modal wizard at
    // start.
    unsetenv("VELMORA_NO_STARTUP_WIZARD");
    MasterShowOnStartup = true;
    struct TCase {
        QStringList Arguments;
        bool Expected;
    };
    // The two cases differ only in the argument: with none the wizard has to open, and with a path
    // waiting it has to stay away.
    for (const TCase& C : {TCase{{}, true}, TCase{{"path_/nowhere"}, false}}) {
        SCOPED_TRACE(C.Arguments.join(" ").toStdString());
        TfMain Main(nullptr, C.Arguments);
        // The waiting path gets an empty handler, so the command is consumed without opening
        // anything that could be mistaken for the wizard or block the window.
        Main.OnOpenPathInTree = [](const std::string&) {};
        bool Opened = false;
        AnswerNextModal([&](QWidget* W) {
            if (auto* M = qobject_cast<TfAnalyseMaster*>(W)) {
                Opened = true;
                EXPECT_EQ(M->ActivePage(), 0);
                M->done(QDialog::Rejected);
            }
        }, 60);
        Main.show();
        Wait(800);
        EXPECT_EQ(Opened, C.Expected);
        EXPECT_FALSE(AnalyseMaster());
        Main.close();
    }
    MasterShowOnStartup = false;
    setenv("VELMORA_NO_STARTUP_WIZARD", "1", 1);
}

// ---- Help ---------------------------------------------------------------------------------------

TEST_F(WindowFinishTest, HelpOpensTheShippedPageOfEveryTopic)
{
    TfMain Main(nullptr, {});
    std::vector<std::string> Opened;
    // The addresses are recorded and reported as opened, so no browser is started.
    // InstallWindowHooks at the end removes this hook, which refers to the local list.
    EngineHooks::OpenUrl = [&](const std::string& AUrl) {
        Opened.push_back(AUrl);
        return true;
    };
    Main.Action("actHelp")->trigger();
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], "file://" VELMORA_BINARY_DIR "/help/main_about.html");
    for (const char* Topic : {"master_introduction.htm", "master_choose_drive.htm", "master_analyse_type.htm",
                              "using_content_aware.htm", "rec.htm", "rec_hard_disk.htm"}) {
        SCOPED_TRACE(Topic);
        // The list is emptied for each topic, so a size of 1 means that this topic opened exactly
        // one page. The page also has to exist on disk, which catches a topic name with no file
        // behind it.
        Opened.clear();
        ShowHelpTopic(Topic);
        ASSERT_EQ(Opened.size(), 1u);
        EXPECT_TRUE(QFileInfo::exists(QUrl(QString::fromStdString(Opened[0])).toLocalFile()));
    }
    InstallWindowHooks();
}

// ---- The secret store ----------------------------------------------------------------------------

TEST_F(WindowFinishTest, WithoutAKeyringPasswordsAreNotRememberedAndNeverWrittenToTheSettings)
{
    const QByteArray Bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The keyring is reached over the session bus, so removing its address before the store is
    // installed makes the keyring unreachable. The old value is kept and put back at the end if
    // there was one.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    InstallSecretStore();
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_FALSE(SaveKeyringSecret("ftp", "s3cret"));
    EXPECT_FALSE(LoadKeyringSecret("ftp").has_value());
    // The bound catches a store that tries to reach a bus that is not there and waits for a
    // timeout, which would freeze the window on each save and load.
    EXPECT_LT(std::chrono::milliseconds(Clock.elapsed()), VelmoraTest::TimeBound(1));  // nothing to wait for
    EXPECT_TRUE(SecretStoreMissing());
    int Told = 0;
    EngineHooks::ShowMessageBox = [&](const std::string&, int, int) {
        ++Told;
        return EngineHooks::IDOK;
    };
    // Two calls but one message: the function remembers that the user has been told.
    TellSecretStoreMissingOnce();
    TellSecretStoreMissingOnce();
    EXPECT_EQ(Told, 1);
    MasterFTPPassword = "s3cret";
    MasterFTPRememberPassword = true;
    SaveSettings();
    QFile F(Dir.path() + "/Settings.ini");
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    const QByteArray Text = F.readAll();
    EXPECT_FALSE(Text.contains("s3cret"));
    // The leading line break ties the match to a key named exactly Password, so a longer key that
    // merely ends in that word does not fail the test. Together with the check above, neither the
    // value nor an empty entry for it may be written.
    EXPECT_FALSE(Text.contains("\nPassword="));
    MasterFTPPassword.clear();
    MasterFTPRememberPassword = false;
    if (!Bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", Bus);
    // Both secret hooks are cleared because InstallSecretStore was called for this test alone.
    EngineHooks::LoadSecret = nullptr;
    EngineHooks::SaveSecret = nullptr;
    InstallWindowHooks();
}

// ---- Keys, hints and the status picture ------------------------------------------------------------

TEST_F(WindowFinishTest, TreeKeysRowHintsAndTheStatusPicture)
{
    const QString Img = MakeNestedImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Drive = -1;
    TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    const TTreeNode A = ChildByText(T, Root, "A");
    T->Select(A);
    ASSERT_TRUE(WaitFor([&] { return ListNames(Main).contains("a1.txt"); }));
    Main.tvFolders->setFocus();
    // A typed letter is not a search of the tree: the selection stays.
    QTest::keyClick(Main.tvFolders, Qt::Key_B);
    EXPECT_EQ(T->Selected(), A);
    // Enter on the node fills its children's children, no wizard.
    QTest::keyClick(Main.tvFolders, Qt::Key_Return);
    Wait(50);
    EXPECT_FALSE(AnalyseMaster());
    // AA is one level below the selected node, so this shows that Enter filled the level below the
    // one on screen.
    EXPECT_FALSE(Folders->NodeCanBeAnalysed(ChildByText(T, A, "AA")));
    // Esc while an analysis runs asks to stop it (the wizard answerer,
    // which says OK to every box, is stopped first).
    WizardWatch->stop();
    int Asked = 0;
    AnswerNextModal([&](QWidget* W) {
        if (auto* Box = qobject_cast<QMessageBox*>(W)) {
            ++Asked;
            Box->button(QMessageBox::Cancel)->click();
        }
    });
    // No analysis is really running; the flag alone is set, which is enough for Esc to ask. It is
    // cleared by hand afterwards because nothing else would end this analysis.
    Analysing = true;
    // The question is modal, so this call returns once the box has been answered, and the flag can
    // be checked on the next line without a wait.
    QTest::keyClick(Main.tvFolders, Qt::Key_Escape);
    EXPECT_TRUE(Analysing);  // Cancel: the analysis goes on
    Analysing = false;
    EXPECT_EQ(Asked, 1);
    // A file row's hint names its type and size; the status picture is
    // the selected row's icon.
    TFileListModel* M = Main.frFileList->Model();
    int Row = -1;
    for (int r = 0; r < M->rowCount(); ++r)
        if (M->index(r, 0).data().toString() == "a1.txt")
            Row = r;
    ASSERT_GE(Row, 0);
    const QString Hint = M->index(Row, 0).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(Hint.contains(QString::fromStdString(Lang_Main[13]))) << Hint.toStdString();
    EXPECT_TRUE(Hint.contains(QString::fromStdString(Lang_Main[14])));
    Main.frFileList->SelectItem(static_cast<int>(M->FileNumberAt(Row)));
    // The picture is updated directly here instead of waiting for the window to do it after the
    // selection.
    Main.UpdateStatusIcon();
    EXPECT_FALSE(Main.frStatusBar->imgIcon->pixmap().isNull());
    Main.close();
}

// ---- The wizard's drive page -------------------------------------------------------------------

TEST_F(WindowFinishTest, DrivePagePreselectsTheListsDriveAndOffersItsOptions)
{
    const QString Img1 = MakeNestedImage(Dir.path(), "one.img");
    const QString Img2 = MakeNestedImage(Dir.path(), "two.img");
    if (Img1.isEmpty() || Img2.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int D1 = -1, D2 = -1;
    ASSERT_NE(Mount(Img1, D1), nullptr);
    ASSERT_NE(Mount(Img2, D2), nullptr);
    Main.FolderTree()->Select(Folders->GetRootGroupNode(TFolderNodeData::MountedImages));
    ASSERT_TRUE(WaitFor([&] { return ViewCategory == TViewCategory::vcDrives && ListNames(Main).size() >= 2; }));
    // The second image is selected and not the first, so a page that simply starts on the first
    // mounted drive would fail the check of the chosen drive below.
    Main.frFileList->SelectItem(Folders->TreeView()->Data(Folders->GetRootNode(D2)));
    ASSERT_EQ(Main.frFileList->SelectedCount(), 1);
    bool Checked = false;
    // This runs while the wizard is open. Triggering the action further down does not return until
    // the wizard is closed, so every check of the page has to be made in here.
    AnswerNextModal([&](QWidget* W) {
        auto* M = qobject_cast<TfAnalyseMaster*>(W);
        if (!M)
            return;
        M->btnNext->click();  // welcome -> drive page
        TfrmMasterChooseDrive* P = M->frmMasterChooseDrive;
        EXPECT_EQ(M->ActivePage(), 1);
        EXPECT_EQ(P->ChosenObject().DriveNumber, D2);  // the drive list's selected drive
        EXPECT_EQ(P->lblOptions->text().toStdString(), Lang_e_Controls[32]);
        P->ShowOptions();
        EXPECT_TRUE(P->pmMain->isVisible());
        EXPECT_TRUE(P->actCloseDisk->isEnabled());
        EXPECT_TRUE(P->actMountImage->isEnabled());
        EXPECT_TRUE(P->actAddCustomFolder->isEnabled());
        EXPECT_FALSE(P->actCreateImage->isEnabled());  // its dialog is not built
        // A drive that goes while the page shows leaves it at once.
        P->pmMain->hide();
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        P->actCloseDisk->trigger();
        InstallWindowHooks();
        bool Listed = false;
        // The page is read straight after the action, with no wait, so the closed drive has to be
        // taken out of the list before the action returns.
        for (QTreeWidgetItemIterator It(P->lvMain); *It; ++It)
            Listed = Listed || (*It)->text(0).contains("two.img");
        EXPECT_FALSE(Listed);
        // Set after the last check, so the test fails if no wizard opened or if a different window
        // was met. Closing the wizard on the next line lets the blocked trigger return.
        Checked = true;
        M->done(QDialog::Rejected);
    });
    Main.Action("actMaster")->trigger();
    EXPECT_TRUE(Checked);
    Main.close();
}

}  // namespace
