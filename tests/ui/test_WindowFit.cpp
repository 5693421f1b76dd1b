// The main window as a new user meets it, over a FAT volume made at test
// time (mkfs.fat + mtools): the tab strip and the disk map in the drive
// list only, the view and sort menus of each kind of list, the Details
// widths, the address bar's buttons, Select All, the search results in the
// status bar, a first start's command, a picture's size, the tree's pop-up
// and the status bar of a small window. With VELMORA_SHOTS_DIR set, one
// test saves the screenshots a reviewer looks at.
#include "TestSupport.h"
#include "UiWindowTest.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFolderTree.h"
#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "preview/ui/ATBinHex.h"
#include "preview/ui/uHexViewer.h"
#include "preview/uHexViewerInfo.h"
#include "ui/common/uElidedLabel.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/dialogs/uFind.h"
#include "ui/main/uDiskManager.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"
#include "ui/main/uRecoveryList.h"
#include "ui/main/uSplash.h"
#include "ui/main/uStatusBar.h"
#include "ui/main/uTabControl.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

class WindowFitTest : public TWindowTest {
protected:
    // A FAT16 volume: DOCS with two texts and a long-named file, PICS with
    // a 37 x 23 picture.
    QString MakeImage()
    {
        const QString Img = Dir.path() + "/fit.img";
        if (!RunTool("mkfs.fat", {"-C", "-F", "16", "-n", "FITVOL", Img, "16384"}))
            return {};
        const auto M = [&](const QString& ATool, QStringList AArgs) {
            AArgs.prepend(Img);
            AArgs.prepend("-i");
            return RunTool(ATool, AArgs);
        };
        QFile F(Dir.path() + "/a.txt");
        F.open(QIODevice::WriteOnly);
        F.write(QByteArray(3000, 'a'));
        F.close();
        QImage Picture(37, 23, QImage::Format_RGB32);
        Picture.fill(QColor(40, 120, 200));
        if (!Picture.save(Dir.path() + "/pic.png"))
            return {};
        bool Ok = M("mmd", {"::/DOCS"}) && M("mmd", {"::/PICS"});
        for (const char* Name : {"::/DOCS/File2.txt", "::/DOCS/Notes.txt",
                                 "::/DOCS/A report with a name far too long for any status bar column.txt"})
            Ok = Ok && M("mcopy", {Dir.path() + "/a.txt", Name});
        Ok = Ok && M("mcopy", {Dir.path() + "/pic.png", "::/PICS/Pic.png"});
        return Ok ? Img : QString();
    }
    // Selects a node and waits for the list to show its content.
    static bool Show(TfMain& AMain, TTreeNode ANode, TViewCategory ACategory)
    {
        AMain.FolderTree()->Select(ANode);
        return WaitFor([&] { return ViewCategory == ACategory && AMain.frFileList->Model()->rowCount() > 0; });
    }
    static TTreeNode MyComputer() { return Folders->GetRootGroupNode(TFolderNodeData::MyComputer); }
    static int RowOf(TfMain& AMain, const std::string& AName)
    {
        TFileListModel* M = AMain.frFileList->Model();
        for (int r = 0; r < M->rowCount(); ++r) {
            const std::int64_t n = M->FileNumberAt(r);
            if (!Files->IsWrongNumber(n) && Files->List[std::size_t(n)].FileInfo.strName == AName)
                return r;
        }
        return -1;
    }
    static void SelectRow(TfMain& AMain, int ARow)
    {
        QAbstractItemView* View = qobject_cast<QAbstractItemView*>(AMain.frFileList->CurrentView());
        AMain.frFileList->SelectionModel()->select(View->model()->index(ARow, 0),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        Wait(400);  // the selection report comes 300 ms later
    }
    static bool HasRow(const TStatusRows& ARows, const std::string& ACaption, std::string* AValue = nullptr)
    {
        for (const TStatusRow& R : ARows)
            if (R.Caption == ACaption) {
                if (AValue)
                    *AValue = R.Value;
                return true;
            }
        return false;
    }
    // A search for AText through the Find dialog, as the user runs one.
    static void Search(TfMain& AMain, const QString& AText)
    {
        AnswerNextModal([AText](QWidget* W) {
            if (auto* F = qobject_cast<TfFind*>(W)) {
                F->cmbText->setEditText(AText);
                F->SetAdvanced(false);
                F->btnFind->click();
            }
        });
        AMain.Action("actFindFile")->trigger();
    }
};

// The Files/Disk Map strip and the map belong to the drive list: a folder
// always shows its files, and the drive list shows the tab chosen there.
TEST_F(WindowFitTest, TabStripAndDiskMapBelongToTheDriveList)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.resize(1000, 700);
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    ASSERT_TRUE(Show(Main, MyComputer(), TViewCategory::vcDrives));
    EXPECT_TRUE(Main.frTabControl->isVisible());
    Main.frTabControl->ClickTab(1);
    EXPECT_TRUE(WaitFor([&] { return Main.frDiskManager->isVisible(); }));
    EXPECT_FALSE(Main.frFileList->isVisible());

    const TTreeNode Docs = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS");
    ASSERT_NE(Docs, nullptr);
    ASSERT_TRUE(Show(Main, Docs, TViewCategory::vcFiles));
    EXPECT_FALSE(Main.frTabControl->isVisible());
    EXPECT_FALSE(Main.frDiskManager->isVisible());
    EXPECT_TRUE(Main.frFileList->isVisible());
    EXPECT_GE(RowOf(Main, "File2.txt"), 0);

    ASSERT_TRUE(Show(Main, MyComputer(), TViewCategory::vcDrives));
    EXPECT_TRUE(Main.frTabControl->isVisible());
    EXPECT_TRUE(Main.frDiskManager->isVisible());
    Main.frTabControl->ClickTab(0);
    EXPECT_TRUE(Main.frFileList->isVisible());
    Main.close();
}

// The View and Filter menus and the address bar's filter button are the
// kind of list's: no List, Thumbnails or filter in the drive list; the
// file list's sort columns in a folder.
TEST_F(WindowFitTest, ViewSortAndFilterFollowTheKindOfList)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    QMenu* View = Main.findChild<QMenu*>("miView");
    QMenu* Filter = Main.findChild<QMenu*>("miFilter");
    ASSERT_TRUE(View && Filter);
    struct TState {
        const char* What;
        TTreeNode Node;
        TViewCategory Category;
        bool FileKind;
    };
    const TTreeNode Docs = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS");
    for (const TState& S : {TState{"drive list", MyComputer(), TViewCategory::vcDrives, false},
                            TState{"folder", Docs, TViewCategory::vcFiles, true},
                            TState{"drive list again", MyComputer(), TViewCategory::vcDrives, false}}) {
        SCOPED_TRACE(S.What);
        ASSERT_TRUE(Show(Main, S.Node, S.Category));
        Main.CheckActionsEnabled();
        for (const char* A : {"actViewList", "actViewThumbnails", "actSortByStatus", "actSortByModified",
                              "actSortByCreated"})
            EXPECT_EQ(Main.Action(A)->isVisible(), S.FileKind) << A;
        for (const char* A : {"actSortByFreeSize", "actSortByFileSystem"})
            EXPECT_EQ(Main.Action(A)->isVisible(), !S.FileKind) << A;
        EXPECT_EQ(Filter->menuAction()->isVisible(), S.FileKind);
        EXPECT_EQ(Main.tbtnFilter->isVisible(), S.FileKind);
        EXPECT_TRUE(Main.tbtnView->isVisible());
        EXPECT_TRUE(Main.tbtnHelp->isVisible());
    }
    Main.close();
}

// Entering Details shows the stored widths of the kind of list, and only a
// user's resize changes what is stored (closing stored the view's 100s).
TEST_F(WindowFitTest, DetailsShowsTheStoredWidthsAndOnlyAResizeChangesThem)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    FileListColumnWidth = {210, 170, 95, 85, 140, 150};
    FileListViewStyle = 2;  // icons
    FileListDisksViewStyle = 4;
    {
        TfMain Main(nullptr, {});
        Main.show();
        const int Drive = MountAndAnalyseInWindow(Img);
        ASSERT_GE(Drive, 0);
        const TTreeNode Docs = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS");
        ASSERT_TRUE(Show(Main, Docs, TViewCategory::vcFiles));
        ASSERT_EQ(Main.frFileList->ViewStyle, 2);
        Main.Action("actViewDetails")->trigger();
        QTreeView* Details = Main.frFileList->DetailsView();
        ASSERT_EQ(Main.frFileList->CurrentView(), Details);
        for (int c = 0; c < 6; ++c)
            EXPECT_EQ(Details->columnWidth(c), FileListColumnWidth[std::size_t(c)]) << c;
        // The user widens the type column.
        Details->header()->resizeSection(1, 222);
        EXPECT_EQ(FileListColumnWidth[1], 222);
        Main.Action("actViewIcons")->trigger();
        Main.Action("actViewDetails")->trigger();
        EXPECT_EQ(Details->columnWidth(1), 222);
        EXPECT_EQ(Details->columnWidth(0), 210);
        // To the drive list and back: each kind keeps its own widths.
        ASSERT_TRUE(Show(Main, MyComputer(), TViewCategory::vcDrives));
        ASSERT_TRUE(Show(Main, Docs, TViewCategory::vcFiles));
        EXPECT_EQ(Details->columnWidth(1), 222);
        Main.close();
    }
    EXPECT_EQ(FileListColumnWidth, (std::array<int, 6>{210, 222, 95, 85, 140, 150}));
    EXPECT_EQ(FileListViewStyle, 1);
}

// The address bar's view button steps through the views (never List or
// Thumbnails in the drive list), its hint names the view; the filter
// button shows pressed while a filter is on, and a click on it shows
// everything again.
TEST_F(WindowFitTest, AddressBarViewAndFilterButtons)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    ASSERT_TRUE(Show(Main, MyComputer(), TViewCategory::vcDrives));
    Main.frFileList->ChangeViewStyle(0);
    std::vector<int> Styles;
    for (int i = 0; i < 4; ++i) {
        Main.tbtnView->click();
        Styles.push_back(Main.frFileList->ViewStyle);
    }
    EXPECT_EQ(Styles, (std::vector<int>{2, 1, 4, 0}));
    EXPECT_EQ(Main.tbtnView->toolTip().toStdString(), FormatLangText(Lang_Menu[69], {Lang_Menu[32]}));
    EXPECT_EQ(Main.tbtnView->menu(), Main.pmView);

    const TTreeNode Docs = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS");
    ASSERT_TRUE(Show(Main, Docs, TViewCategory::vcFiles));
    Main.frFileList->ChangeViewStyle(4);
    Main.tbtnView->click();
    EXPECT_EQ(Main.frFileList->ViewStyle, 5);  // files reach the thumbnails
    EXPECT_FALSE(Main.tbtnFilter->isChecked());
    Main.Action("actShowDeleted")->trigger();
    EXPECT_FALSE(Main.ShowDeleted);
    EXPECT_TRUE(Main.tbtnFilter->isChecked());
    Main.tbtnFilter->click();
    EXPECT_TRUE(Main.ShowDeleted);
    EXPECT_TRUE(Main.ShowExisting);
    EXPECT_FALSE(Main.tbtnFilter->isChecked());
    // With no filter on, a click changes nothing.
    Main.tbtnFilter->click();
    EXPECT_TRUE(Main.ShowDeleted && Main.ShowExisting);
    EXPECT_FALSE(Main.tbtnFilter->isChecked());
    EXPECT_EQ(Main.tbtnHelp->defaultAction(), Main.Action("actHelp"));
    Main.close();
}

// Ctrl+A selects all rows of the list that has the focus.
TEST_F(WindowFitTest, SelectAllActsOnTheFocusedList)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    const TTreeNode Docs = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS");
    ASSERT_TRUE(Show(Main, Docs, TViewCategory::vcFiles));
    SelectRow(Main, RowOf(Main, "File2.txt"));
    Main.CheckActionsEnabled();
    Main.Action("actAddToRecoveryList")->trigger();
    SelectRow(Main, RowOf(Main, "Notes.txt"));
    Main.CheckActionsEnabled();
    Main.Action("actAddToRecoveryList")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Main.frRecoveryList->isVisible(); }));
    ASSERT_EQ(Main.frRecoveryList->Items.ShownItems.size(), 2u);
    Main.frFileList->SelectionModel()->clearSelection();
    Main.activateWindow();
    Main.frRecoveryList->lvIcons->setFocus();
    Main.frRecoveryList->lvDetails->setFocus();
    ASSERT_TRUE(WaitFor([&] { return Main.frRecoveryList->IsFocused(); }));
    Main.Action("actSelectAll")->trigger();
    EXPECT_EQ(Main.frRecoveryList->SelectedRows().size(), 2u);
    EXPECT_EQ(Main.frFileList->SelectedCount(), 0);
    // With the file list focused, its rows.
    Main.frFileList->SetFocusEx();
    ASSERT_TRUE(WaitFor([&] { return Main.frFileList->IsFocused(); }));
    Main.Action("actSelectAll")->trigger();
    EXPECT_EQ(Main.frFileList->SelectedCount(), Main.frFileList->Model()->rowCount());
    Main.close();
}

// Search results: the status bar names the search, a selected hit its
// folder, and a click on the selected tree node shows the node again.
TEST_F(WindowFitTest, SearchResultsInTheStatusBarAndBackToTheNode)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.resize(1200, 800);
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    // The file selected in its folder first: chosen again among the hits,
    // it is a new selection all the same.
    const TTreeNode Docs = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS");
    ASSERT_TRUE(Show(Main, Docs, TViewCategory::vcFiles));
    SelectRow(Main, RowOf(Main, "File2.txt"));
    Search(Main, "File2");
    ASSERT_TRUE(WaitFor([&] { return ViewCategory == TViewCategory::vcSearchResults && !Searching; }, 5000));
    ASSERT_EQ(Main.frFileList->Model()->rowCount(), 1);
    Main.frFileList->SelectionModel()->clearSelection();
    Main.ChangeHint();
    const TStatusRows Title = Main.frStatusBar->Rows();
    ASSERT_FALSE(Title.empty());
    EXPECT_EQ(Title[0].Caption, FormatLangText(Lang_StatusBar[7], {"File2"}));
    SelectRow(Main, 0);
    std::string Location;
    EXPECT_TRUE(HasRow(Main.frStatusBar->Rows(), Lang_StatusBar[37], &Location));
    EXPECT_NE(Location.find("DOCS"), std::string::npos) << Location;

    // The node selected in the tree, clicked: its content again.
    const TTreeNode Selected = Main.FolderTree()->Selected();
    ASSERT_NE(Selected, nullptr);
    const QModelIndex Index = Main.FolderTree()->ModelIndexOf(Selected);
    Main.tvFolders->scrollTo(Index);
    QTest::mouseClick(Main.tvFolders->viewport(), Qt::LeftButton, Qt::NoModifier,
                      Main.tvFolders->visualRect(Index).center());
    EXPECT_TRUE(WaitFor([&] { return ViewCategory == TViewCategory::vcFiles; }));
    EXPECT_GE(RowOf(Main, "Notes.txt"), 0);
    Main.close();
}

// A first start's command waits until the window has been shown: its
// message or wizard never stands over the splash.
TEST_F(WindowFitTest, AFirstStartsCommandWaitsUntilTheWindowIsShown)
{
    bool Ran = false, WasShown = false, SplashGone = false;
    TfMain Main(nullptr, {"path_/nowhere/at/all"});
    auto* Splash = new TfSplash();
    Splash->show();
    Main.SetSplash(Splash, QDateTime::currentMSecsSinceEpoch());
    QPointer<TfSplash> Watch(Splash);
    Main.OnOpenPathInTree = [&](const std::string&) {
        Ran = true;
        WasShown = Main.FormShowDone() && Main.isVisible();
        SplashGone = !Watch || !Watch->isVisible();
    };
    Main.show();
    ASSERT_TRUE(WaitFor([&] { return Ran; }, 4000));
    EXPECT_TRUE(WasShown);
    EXPECT_TRUE(SplashGone);
    Main.close();
}

// A previewed picture: its size in the status bar's "Resolution:" row and
// the picture itself at the left.
TEST_F(WindowFitTest, APreviewedPicturesSizeInTheStatusBar)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.resize(1200, 800);
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    const TTreeNode Pics = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "PICS");
    ASSERT_TRUE(Show(Main, Pics, TViewCategory::vcFiles));
    SelectRow(Main, RowOf(Main, "Pic.png"));
    std::string Size;
    ASSERT_TRUE(WaitFor([&] { return HasRow(Main.frStatusBar->Rows(), Lang_StatusBar[35], &Size); }, 5000));
    EXPECT_EQ(Size, "37 x 23");
    EXPECT_GE(Main.frStatusBar->PhotoResolutionPos(), 0);
    ASSERT_FALSE(Main.frStatusBar->imgIcon->pixmap().isNull());
    const QImage Shown = Main.frStatusBar->imgIcon->pixmap().toImage();
    EXPECT_EQ(Shown.pixelColor(Shown.width() / 2, Shown.height() / 2), QColor(40, 120, 200));
    // The row comes once per selection.
    Main.frStatusBar->ImageReceived(QImage(37, 23, QImage::Format_RGB32));
    int Rows = 0;
    for (const TStatusRow& R : Main.frStatusBar->Rows())
        Rows += R.Caption == Lang_StatusBar[35];
    EXPECT_EQ(Rows, 1);
    Main.close();
}

// The tree's pop-up offers Add Custom Folder on the custom-folders group
// only.
TEST_F(WindowFitTest, TreePopupOffersAddCustomFolderOnItsGroupOnly)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.resize(1000, 700);
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    struct TCase {
        const char* What;
        TTreeNode Node;
        bool Offered;
    };
    const TCase Cases[] = {
        {"custom folders", Folders->GetRootGroupNode(TFolderNodeData::CustomFolders), true},
        {"my computer", MyComputer(), false},
        {"a drive", Folders->GetRootNode(Drive), false},
        {"a folder", ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS"), false},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        ASSERT_NE(C.Node, nullptr);
        const QModelIndex Index = Main.FolderTree()->ModelIndexOf(C.Node);
        Main.tvFolders->scrollTo(Index);
        emit Main.tvFolders->customContextMenuRequested(Main.tvFolders->visualRect(Index).center());
        ASSERT_TRUE(WaitFor([&] { return Main.FoldersPopup()->isVisible(); }));
        EXPECT_EQ(Main.miAddCustomFolder2->isVisible(), C.Offered);
        if (C.Offered)
            EXPECT_EQ(Main.miAddCustomFolder2->text(), Main.Action("actAddCustomFolder")->text());
        Main.FoldersPopup()->hide();
        Wait(20);
    }
    Main.close();
}

// At 800 x 600 no status-bar text is cut mid-word: what does not fit ends
// in "…" and shows whole as its hint.
TEST_F(WindowFitTest, StatusBarTextsOfASmallWindowEndInAnEllipsis)
{
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.resize(800, 600);
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    const TTreeNode Docs = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS");
    ASSERT_TRUE(Show(Main, Docs, TViewCategory::vcFiles));
    SelectRow(Main, RowOf(Main, "A report with a name far too long for any status bar column.txt"));
    Main.resize(800, 600);
    Wait(50);
    int Visible = 0, Elided = 0;
    for (QLabel* L : Main.frStatusBar->InfoLabels()) {
        auto* E = dynamic_cast<TElidedLabel*>(L);
        ASSERT_NE(E, nullptr);
        if (!E->isVisible() || E->text().isEmpty())
            continue;
        ++Visible;
        SCOPED_TRACE(E->text().toStdString());
        EXPECT_LE(E->fontMetrics().horizontalAdvance(E->ShownText()), E->contentsRect().width());
        if (E->IsElided()) {
            ++Elided;
            EXPECT_TRUE(E->ShownText().endsWith(QChar(0x2026)));
            EXPECT_FALSE(E->EffectiveToolTip().isEmpty());
        }
    }
    EXPECT_GE(Visible, 2);
    EXPECT_GE(Elided, 1);  // the long name
    // A search hit brings a column more: a column that does not fit goes
    // whole rather than squeezing the others' captions.
    Search(Main, "txt");
    ASSERT_TRUE(WaitFor([&] { return ViewCategory == TViewCategory::vcSearchResults && !Searching; }, 5000));
    SelectRow(Main, RowOf(Main, "A report with a name far too long for any status bar column.txt"));
    ASSERT_TRUE(HasRow(Main.frStatusBar->Rows(), Lang_StatusBar[37]));
    Wait(50);
    const std::vector<QLabel*> Labels = Main.frStatusBar->InfoLabels();
    for (std::size_t i = 4; i < Labels.size(); i += 2) {  // the captions after the title column
        auto* E = dynamic_cast<TElidedLabel*>(Labels[i]);
        if (E && E->isVisible() && !E->text().isEmpty())
            EXPECT_FALSE(E->IsElided()) << E->text().toStdString();
    }
    Main.close();
}

// The disk map's legend follows the drive list: an exFAT volume that comes
// after start brings its entry, without a Refresh.
TEST_F(WindowFitTest, TheDiskMapLegendFollowsTheDriveList)
{
    const QString Fat = MakeImage();
    const QString ExFat = Dir.path() + "/exfat.img";
    QFile F(ExFat);
    if (Fat.isEmpty() || !F.open(QIODevice::WriteOnly) || !F.resize(32 << 20))
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    F.close();
    if (!RunTool("mkfs.exfat", {"-n", "LATER", ExFat}))
        VELMORA_SKIP_MISSING() << "mkfs.exfat failed";
    TfMain Main(nullptr, {});
    Main.resize(1000, 700);
    Main.show();
    ASSERT_TRUE(Drives->Mount(Fat.toStdString()));
    Wait(50);
    const auto Has = [&](const char* AText) {
        const std::vector<QString> L = Main.frDiskManager->LegendTexts();
        return std::find(L.begin(), L.end(), QString(AText)) != L.end();
    };
    EXPECT_TRUE(Has("FAT"));
    ASSERT_FALSE(Has("exFAT"));
    // Added inside a drive-list update, as the entries of a disk, a
    // rescan or a search for partitions come: the map's rows wait for the
    // update's end, the legend does not.
    Drives->OnBeginUpdate();
    ASSERT_TRUE(Drives->Mount(ExFat.toStdString()));
    EXPECT_TRUE(Has("exFAT"));
    Drives->OnEndUpdate();
    EXPECT_TRUE(Has("exFAT"));
    EXPECT_EQ(Main.frDiskManager->LegendTexts().back().toStdString(), Lang_DiskManager[2]);
    ASSERT_TRUE(Show(Main, MyComputer(), TViewCategory::vcDrives));
    Main.frTabControl->ClickTab(1);
    EXPECT_TRUE(Has("exFAT"));
    Main.close();
}

// Screenshots for a reviewer (VELMORA_SHOTS_DIR): the drive list with its
// files and its disk map, a folder in Details after Icons, search results
// with a hit selected and the hex viewer with its panels, at 1600 x 1000
// and at 800 x 600.
TEST_F(WindowFitTest, Screenshots)
{
    const char* Shots = std::getenv("VELMORA_SHOTS_DIR");
    if (!Shots)
        GTEST_SKIP() << "VELMORA_SHOTS_DIR not set";
    const QString Img = MakeImage();
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    const auto Save = [&](QWidget& AWindow, const QString& AName) {
        Wait(300);
        EXPECT_TRUE(AWindow.grab().save(QString(Shots) + "/" + AName + ".png"));
    };
    TfMain Main(nullptr, {});
    Main.show();
    const int Drive = MountAndAnalyseInWindow(Img);
    ASSERT_GE(Drive, 0);
    Main.frDiskManager->UpdateDrives(-1);
    for (const QSize Size : {QSize(1600, 1000), QSize(800, 600)}) {
        const QString Tag = QString("%1x%2").arg(Size.width()).arg(Size.height());
        Main.resize(Size);
        ASSERT_TRUE(Show(Main, MyComputer(), TViewCategory::vcDrives));
        Main.frTabControl->ClickTab(0);
        SelectRow(Main, 1);
        Save(Main, "drives-files-" + Tag);
        Main.frTabControl->ClickTab(1);
        Save(Main, "drives-map-" + Tag);
        Main.frTabControl->ClickTab(0);
        const TTreeNode Docs = ChildByText(Main.FolderTree(), Folders->GetRootNode(Drive), "DOCS");
        ASSERT_TRUE(Show(Main, Docs, TViewCategory::vcFiles));
        Main.Action("actViewIcons")->trigger();
        Main.Action("actViewDetails")->trigger();
        SelectRow(Main, RowOf(Main, "A report with a name far too long for any status bar column.txt"));
        Save(Main, "folder-details-" + Tag);
        Search(Main, "txt");
        ASSERT_TRUE(WaitFor([&] { return ViewCategory == TViewCategory::vcSearchResults && !Searching; }, 5000));
        SelectRow(Main, 0);
        EXPECT_TRUE(HasRow(Main.frStatusBar->Rows(), Lang_StatusBar[37]));
        Save(Main, "search-hit-" + Tag);
        const TTreeNode Root = Folders->GetRootNode(Drive);
        Show(Main, Root, TViewCategory::vcFiles);
    }
    HexViewerInfoIsOn = true;
    HexViewerGotoIsOn = true;
    for (const QSize Size : {QSize(1600, 1000), QSize(800, 600)}) {
        THexViewerInfo Info;
        Info.DriveInfo = Drives->Get(Drive);
        HexViewerWidth = Size.width();
        HexViewerHeight = Size.height();
        HexViewerMaximize = false;
        TfHexViewer Viewer(Info, 0);
        Viewer.show();
        Viewer.resize(Size);
        Save(Viewer, QString("hex-viewer-%1x%2").arg(Size.width()).arg(Size.height()));
        Viewer.close();
    }
    Main.close();
}

}  // namespace
