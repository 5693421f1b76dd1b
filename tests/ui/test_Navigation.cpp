// Getting around the main window: the navigation history, the address bar
// and the file list's keys, alone and in the window over a FAT volume made
// at test time (mkfs.fat + mtools) with a deep path, a deleted folder beside
// a live one of the same name, and a folder whose name holds "&" and "<b>".
#include "TestSupport.h"
#include "UiWindowTest.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFolderPaths.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/dialogs/uWhere.h"
#include "ui/main/uAnalyseMaster.h"
#include "ui/main/uBreadcrumbs.h"
#include "ui/main/uFileList.h"
#include "ui/main/uFileListMenus.h"
#include "ui/main/uMain.h"
#include "ui/main/uMasterPages.h"
#include "ui/main/uNavigation.h"
#include "ui/main/uStartup.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QUrl>
#include <QLabel>
#include <QToolBar>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace {

// ---- The history alone ------------------------------------------------------

const void* P(int AN)
{
    return reinterpret_cast<const void*>(static_cast<quintptr>(0x1000 + AN * 16));
}

TEST(NavigationHistory, SequencesOfVisitsBacksAndDeletions)
{
    struct TStep {
        char Op;   // 'v' visit, 'g' go to index, 'd' delete
        int Arg;
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
        std::vector<int> Expected;  // places, oldest first
        int Current;
    };
    const TCase Cases[] = {
        {"back twice then somewhere new drops the forward part",
         {{'v', 1}, {'v', 2}, {'v', 3}, {'g', 1}, {'g', 0}, {'v', 4}}, {1, 4}, 1},
        {"the current place again adds nothing", {{'v', 1}, {'v', 2}, {'v', 2}}, {1, 2}, 1},
        {"removing B from A B A C leaves A C", {{'v', 1}, {'v', 2}, {'v', 1}, {'v', 3}, {'d', 2}}, {1, 3}, 1},
        {"removing the current place moves back", {{'v', 1}, {'v', 2}, {'v', 3}, {'d', 3}}, {1, 2}, 1},
        {"removing the only place empties it", {{'v', 1}, {'d', 1}}, {}, -1},
        {"removing the first while on it", {{'v', 1}, {'v', 2}, {'g', 0}, {'d', 1}}, {2}, 0},
        {"A B A B A without B is A", {{'v', 1}, {'v', 2}, {'v', 1}, {'v', 2}, {'v', 1}, {'d', 2}}, {1}, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TNavHistory H;
        for (const TStep& S : C.Steps) {
            if (S.Op == 'v')
                H.SetPath("p" + std::to_string(S.Arg), P(S.Arg));
            else if (S.Op == 'g')
                H.SetCurrent(S.Arg);
            else
                H.DeleteFromHistory(P(S.Arg));
        }
        std::vector<int> Got;
        for (const TNavElement& E : H.Elements())
            Got.push_back(static_cast<int>((reinterpret_cast<quintptr>(E.Data) - 0x1000) / 16));
        EXPECT_EQ(Got, C.Expected);
        EXPECT_EQ(H.Current(), C.Current);
    }
}

TEST(NavigationFrame, PopupMenuBackInSearchResultsAndAClosingClick)
{
    EnsureApp();
    TfrNavigation Nav(nullptr);
    std::int64_t Clock = 5000;
    Nav.OnGetNow = [&] { return Clock; };
    std::vector<const void*> Went;
    Nav.OnGoToElement = [&](const void* AData) { Went.push_back(AData); };
    for (int i = 0; i < 30; ++i)
        Nav.SetPath("place " + std::to_string(i), P(i));
    Nav.GoToIndex(15);
    ASSERT_EQ(Nav.History().Current(), 15);
    // 19 entries around the current one, newest at the top, it checked.
    const QList<QAction*> Items = Nav.pmMain->actions();
    ASSERT_EQ(Items.size(), 19);
    EXPECT_EQ(Items.front()->text(), "place 24");
    EXPECT_EQ(Items.back()->text(), "place 6");
    for (QAction* A : Items)
        EXPECT_EQ(A->isChecked(), A->text() == "place 15") << A->text().toStdString();
    EXPECT_TRUE(Nav.actBack->isEnabled());
    EXPECT_TRUE(Nav.actForward->isEnabled());

    // From search results, Back shows the folder the search was made in
    // and does not move in the history.
    bool Search = true;
    Nav.OnGetIsSearchResults = [&] { return Search; };
    Went.clear();
    Nav.actBack->trigger();
    ASSERT_EQ(Went.size(), 1u);
    EXPECT_EQ(Went[0], P(15));
    EXPECT_EQ(Nav.History().Current(), 15);
    Search = false;
    Nav.actBack->trigger();
    EXPECT_EQ(Nav.History().Current(), 14);

    // The press that closes the popup on its own button does not open it
    // again; a later press does.
    int Shown = 0;
    Nav.OnGetPopupPosition = [&](QPoint& APoint) {
        ++Shown;
        APoint = QPoint(10, 10);
        QTimer::singleShot(50, Nav.pmMain, &QMenu::close);
    };
    Nav.RecentPressed();
    EXPECT_EQ(Shown, 1);
    Clock += 60;
    Nav.RecentPressed();
    EXPECT_EQ(Shown, 1);
    Clock += 100;
    Nav.RecentPressed();
    EXPECT_EQ(Shown, 2);

    // The main-menu parent keeps its commands and takes the history.
    QMenu Menu;
    Nav.SetMainMenuParentItem(&Menu);
    EXPECT_EQ(Menu.actions().size(), 4 + 19);
    Nav.ClearHistory();
    EXPECT_EQ(Menu.actions().size(), 4);
    EXPECT_FALSE(Nav.actBack->isEnabled());
    Nav.SetMainMenuParentItem(nullptr);
    EXPECT_TRUE(Menu.actions().isEmpty());
}

// ---- The address bar alone ----------------------------------------------------

TEST(AddressBar, LayoutOfCrumbsByWidth)
{
    struct TCase {
        const char* Name;
        int Available;
        std::vector<int> Natural;
        std::vector<bool> Visible;
        bool AllVisible;
    };
    const TCase Cases[] = {
        {"all fit", 500, {100, 100, 100}, {true, true, true}, true},
        {"exactly fit", 314, {100, 100, 100}, {true, true, true}, true},
        {"one pixel short hides the top", 313, {100, 100, 100}, {false, true, true}, false},
        {"a gap hides everything before it", 250, {20, 200, 100, 50}, {false, false, true, true}, false},
        {"the place itself shows even when too wide", 100, {50, 400}, {false, true}, false},
        {"no room at all", 10, {50}, {false}, false},
        {"no crumbs", 100, {}, {}, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TCrumbLayout L = LayoutCrumbs(C.Available, CrumbArrowWidth, C.Natural);
        EXPECT_EQ(L.Visible, C.Visible);
        EXPECT_EQ(L.AllVisible, C.AllVisible);
        int Sum = CrumbArrowWidth;
        for (int W : L.Widths)
            Sum += W;
        EXPECT_LE(Sum, std::max(C.Available, CrumbArrowWidth));
    }
    EXPECT_EQ(CrumbWidth(TCrumbType::ctText, 50, 1000), 58);
    EXPECT_EQ(CrumbWidth(TCrumbType::ctTextArrow, 50, 1000), 72);
    EXPECT_EQ(CrumbWidth(TCrumbType::ctBack, 50, 1000), 14);
    EXPECT_EQ(CrumbWidth(TCrumbType::ctTextArrow, 50, 30), 30);
}

TEST(AddressBar, ABurstOfPathsRedrawsTwiceAndTheHistoryKeepsEveryPlaceOnce)
{
    EnsureApp();
    TfrBreadcrumbs Bar(nullptr);
    Bar.resize(600, 26);
    std::int64_t Clock = 100000;
    Bar.OnGetNow = [&] { return Clock; };
    const auto Path = [](int AN) {
        return TCrumbElements{{"Top", -1, P(100)}, {"Folder " + std::to_string(AN), -1, P(AN)}};
    };
    const int Before = Bar.AppliedCount();
    Bar.SetPath(Path(1), "Top/Folder 1", false);
    EXPECT_EQ(Bar.AppliedCount(), Before + 1);
    Clock += 50;
    Bar.SetPath(Path(2), "Top/Folder 2", false);
    Clock += 50;
    Bar.SetPath(Path(3), "Top/Folder 3", false);
    EXPECT_EQ(Bar.AppliedCount(), Before + 1);
    EXPECT_EQ(Bar.Crumbs().back()->Caption(), "Folder 1");
    ASSERT_TRUE(WaitFor([&] { return Bar.AppliedCount() == Before + 2; }, 1000));
    Wait(250);
    EXPECT_EQ(Bar.AppliedCount(), Before + 2);
    EXPECT_EQ(Bar.Crumbs().back()->Caption(), "Folder 3");
    EXPECT_EQ(Bar.Crumbs().back()->CrumbType(), TCrumbType::ctText);
    ASSERT_EQ(Bar.cbMain->count(), 3);
    EXPECT_EQ(Bar.cbMain->itemText(0), "Top/Folder 3");
    // The same place again moves to the top with its newest text.
    Clock += 1000;
    Bar.SetPath(Path(1), "Top/Folder 1 again", true);
    ASSERT_EQ(Bar.cbMain->count(), 3);
    EXPECT_EQ(Bar.cbMain->itemText(0), "Top/Folder 1 again");
    EXPECT_EQ(Bar.Crumbs().back()->CrumbType(), TCrumbType::ctTextArrow);
    // A deleted place leaves the history and its crumb leads nowhere.
    Bar.DeleteFromHistory(P(1));
    EXPECT_EQ(Bar.cbMain->count(), 2);
    EXPECT_EQ(Bar.Crumbs().back()->Data(), nullptr);
}

// Runs AInspect on the crumb drop-down once it is open, then closes it.
void InspectNextDropDown(TfrBreadcrumbs& ABar, std::function<void(QListWidget*)> AInspect)
{
    auto Tries = std::make_shared<int>(200);
    auto* Poll = new QTimer(&ABar);
    QObject::connect(Poll, &QTimer::timeout, [&ABar, AInspect, Tries, Poll] {
        if (ABar.pmMain->isVisible() || --*Tries <= 0) {
            if (ABar.pmMain->isVisible())
                AInspect(ABar.pmMain);
            ABar.pmMain->hide();
            Poll->stop();
            Poll->deleteLater();
        }
    });
    Poll->start(10);
}

TEST(AddressBar, ALevelWithTwentyThousandChildrenDropsDownWithinASecond)
{
    EnsureApp();
    TfrBreadcrumbs Bar(nullptr);
    Bar.resize(600, 26);
    Bar.show();
    Bar.OnGetChildElements = [](const void* AData, TCrumbElements& AElements) {
        if (AData != P(1))
            return;
        for (int i = 0; i < 20000; ++i)
            AElements.push_back({"D" + std::to_string(i), -1, P(1000 + i)});
    };
    Bar.SetPath({{"Big", -1, P(1)}}, "Big", true);
    int Rows = 0;
    QElapsedTimer T;
    T.start();
    qint64 OpenedAfter = -1;
    InspectNextDropDown(Bar, [&](QListWidget* AList) {
        OpenedAfter = T.elapsed();
        Rows = AList->count();
    });
    Bar.ShowChildPopup(Bar.Crumbs()[1]);
    EXPECT_EQ(Rows, 20000);
    EXPECT_GE(OpenedAfter, 0);
    EXPECT_LT(std::chrono::milliseconds(OpenedAfter), VelmoraTest::TimeBound(1));
}

// The edit line's history only suggests: typing the start of a deeper
// place visited before and Enter opens what was typed.
TEST(AddressBar, EnterOpensTheTypedPathNotADeeperOneFromTheHistory)
{
    EnsureApp();
    TfrBreadcrumbs Bar(nullptr);
    Bar.resize(600, 26);
    Bar.show();
    std::vector<std::string> Went;
    Bar.OnGoToPath = [&](const std::string& APath) { Went.push_back(APath); };
    Bar.SetPath({{"fat32.img", -1, P(1)}, {"Photos", -1, P(2)}, {"2019", -1, P(3)}}, "fat32.img/Photos/2019", false);
    Bar.SetPath({{"fat32.img", -1, P(1)}}, "fat32.img", true);
    ASSERT_EQ(Bar.cbMain->count(), 2);
    Bar.SetEditMode(true);
    ASSERT_TRUE(WaitFor([&] { return Bar.cbMain->lineEdit()->hasFocus() || Bar.cbMain->hasFocus(); }));
    Bar.cbMain->lineEdit()->clear();
    QTest::keyClicks(Bar.cbMain->lineEdit(), "fat32.img/Photos");
    EXPECT_EQ(Bar.cbMain->lineEdit()->text(), QStringLiteral("fat32.img/Photos"));
    QTest::keyClick(Bar.cbMain->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(Went.size(), 1u);
    EXPECT_EQ(Went[0], "fat32.img/Photos");
    EXPECT_FALSE(Bar.EditMode());
}

// ---- In the window --------------------------------------------------------------

const char* const DeepPath[] = {"Level One Folder", "Level Two Folder", "Level Three Folder", "Level Four Folder",
                                "Level Five Folder", "Level Six Folder", "Level Seven Folder"};
const char* const OddName = "R&D <b>x</b>";

// FAT16 with a deep path of seven levels, "My Photos" live beside a deleted
// "My Photos" (the live one is moved aside with mren while the second is
// made and deleted, so the deleted entries survive), and two folders
// "RAD_XbXxX_bX" (at the root and in "Outer") whose long names are then
// patched to "R&D <b>x</b>": long names on FAT may not hold "<" or ">",
// so no tool writes them. The patch changes only the UTF-16 characters of
// those two long-name entries (same length, the short-name checksum does
// not cover them).
QString MakeNavigationImage(const QString& ADir)
{
    const QString Img = ADir + "/nav.img";
    if (!RunTool("mkfs.fat", {"-C", "-F", "16", "-n", "VELMORA", Img, "16384"}))
        return {};
    QFile F(ADir + "/f.txt");
    F.open(QIODevice::WriteOnly);
    F.write(QByteArray(1500, 'f'));
    F.close();
    auto M = [&](const char* ATool, QStringList AArgs) {
        AArgs.prepend(Img);
        AArgs.prepend("-i");
        return RunTool(ATool, AArgs);
    };
    QString Path = "::";
    bool Ok = true;
    for (const char* Level : DeepPath) {
        Path += "/" + QString::fromLatin1(Level);
        Ok = Ok && M("mmd", {Path});
    }
    Ok = Ok && M("mcopy", {ADir + "/f.txt", Path + "/deep.txt"});
    Ok = Ok && M("mmd", {"::/RAD_XbXxX_bX"}) && M("mmd", {"::/RAD_XbXxX_bX/Inside"}) &&
         M("mcopy", {ADir + "/f.txt", "::/RAD_XbXxX_bX/Inside/in.txt"});
    // The name once more one level down, so that a folder's hint (which
    // lists its sub-folders) holds it.
    Ok = Ok && M("mmd", {"::/Outer"}) && M("mmd", {"::/Outer/RAD_XbXxX_bX"});
    // Last: a later entry would take the deleted one's slots.
    Ok = Ok && M("mmd", {"::/My Photos"}) && M("mcopy", {ADir + "/f.txt", "::/My Photos/new.txt"}) &&
         M("mren", {"::/My Photos", "::/Keep"}) && M("mmd", {"::/My Photos"}) &&
         M("mcopy", {ADir + "/f.txt", "::/My Photos/old.txt"}) && M("mdeltree", {"::/My Photos"}) &&
         M("mren", {"::/Keep", "::/My Photos"});
    if (!Ok)
        return {};
    QFile Image(Img);
    if (!Image.open(QIODevice::ReadWrite))
        return {};
    QByteArray Bytes = Image.readAll();
    const auto Utf16 = [](const QString& AText) {
        QByteArray B;
        for (QChar C : AText) {
            B.append(static_cast<char>(C.unicode() & 0xFF));
            B.append(static_cast<char>(C.unicode() >> 8));
        }
        return B;
    };
    // One long-name entry: characters 1-5 at offset 1, 6-11 at 14, 12-13 at 28.
    // Both entries of the name are patched.
    const QString From = "RAD_XbXxX_bX", To = QString::fromUtf8(OddName);
    int Patched = 0;
    for (qsizetype At = Bytes.indexOf(Utf16(From.left(5))); At >= 1; At = Bytes.indexOf(Utf16(From.left(5)), At + 1)) {
        if (Bytes.mid(At + 13, 12) != Utf16(From.mid(5, 6)) || Bytes.mid(At + 27, 2) != Utf16(From.mid(11, 1)))
            continue;
        Bytes.replace(At, 10, Utf16(To.left(5)));
        Bytes.replace(At + 13, 12, Utf16(To.mid(5, 6)));
        Bytes.replace(At + 27, 2, Utf16(To.mid(11, 1)));
        ++Patched;
    }
    if (Patched != 2)
        return {};
    Image.seek(0);
    Image.write(Bytes);
    return Img;
}

class NavigationTest : public TWindowTest {
protected:
    void TearDown() override
    {
        delete WizardWatch;
        WizardWatch = nullptr;
        TWindowTest::TearDown();
    }
    void AnswerWizards()
    {
        WizardWatch = new QTimer();
        auto Started = std::make_shared<bool>(false);
        QObject::connect(WizardWatch, &QTimer::timeout, [this, Started] {
            if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                if (Box->button(QMessageBox::Ok))
                    Box->button(QMessageBox::Ok)->click();
                return;
            }
            TfAnalyseMaster* M = AnalyseMaster();
            if (!M || !M->isVisible()) {
                *Started = false;
                return;
            }
            if (M->ActivePage() == 2 && !*Started) {
                *Started = true;
                ++Wizards;
                M->frmMasterAnalyseType->rbFast->click();
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            } else if (M->ActivePage() == 4) {
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            }
        });
        WizardWatch->start(20);
    }
    // Mounts and fast-scans the image; the drive's top node.
    TTreeNode MountAndScan(TfMain& AMain, const QString& AImage, int& ADrive)
    {
        const int Before = Drives->Count();
        if (!Drives->Mount(AImage.toStdString()) || Drives->Count() == Before)
            return nullptr;
        ADrive = Drives->Count() - 1;
        Wait(50);
        const TTreeNode Root = Folders->GetRootNode(ADrive);
        if (!Root)
            return nullptr;
        AnswerWizards();
        AMain.FolderTree()->Select(Root);
        AMain.FolderTree()->Expand(Root);
        if (!WaitFor([&] { return Wizards == 1 && !Folders->NodeCanBeAnalysed(Root) && !AnalyseMaster(); }, 15000))
            return nullptr;
        Wait(100);
        return Folders->GetRootNode(ADrive);
    }
    static std::vector<TTreeNode> ChildrenByText(TFolderTreeAdapter* T, TTreeNode AParent, const std::string& AText)
    {
        std::vector<TTreeNode> Result;
        for (int i = 0; i < T->ChildCount(AParent); ++i)
            if (T->Text(T->Child(AParent, i)) == AText)
                Result.push_back(T->Child(AParent, i));
        return Result;
    }
    static TTreeNode ChildByText(TFolderTreeAdapter* T, TTreeNode AParent, const std::string& AText)
    {
        const auto All = ChildrenByText(T, AParent, AText);
        return All.empty() ? nullptr : All.front();
    }
    // Selects ANode as the address bar does, the folders on the way filled.
    static void Go(TfMain& AMain, TTreeNode ANode)
    {
        AMain.GoToCrumb(ANode);
        Wait(250);
    }
    static TTreeNode Deepest(TfMain& AMain, TTreeNode ARoot)
    {
        TTreeNode Node = ARoot;
        for (const char* Level : DeepPath) {
            Go(AMain, Node);
            Node = ChildByText(AMain.FolderTree(), Node, Level);
            if (!Node)
                return nullptr;
        }
        Go(AMain, Node);
        return Node;
    }
    static void CollectNodes(TFolderTreeAdapter* T, TTreeNode ANode, std::set<const void*>& AInto)
    {
        for (int i = 0; i < T->ChildCount(ANode); ++i) {
            AInto.insert(T->Child(ANode, i));
            CollectNodes(T, T->Child(ANode, i), AInto);
        }
    }
    QTimer* WizardWatch = nullptr;
    int Wizards = 0;
};

TEST_F(NavigationTest, DeepFolderCrumbsDropDownTypedPathsAndKeys)
{
    const QString Img = MakeNavigationImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    Main.resize(900, 650);
    Main.show();
    Wait(100);
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    const TTreeNode Deep = Deepest(Main, Root);
    ASSERT_NE(Deep, nullptr);
    TfrBreadcrumbs* Bar = Main.frBreadcrumbs;
    ASSERT_TRUE(WaitFor([&] { return Bar->Crumbs().size() >= 2 && Bar->Crumbs().back()->Data() == Deep; }, 1000));
    Wait(50);
    // Some levels are hidden: crumb 0 is the back symbol and its drop-down
    // lists them deepest first, then a separator, then the top places.
    ASSERT_EQ(Bar->Crumbs()[0]->CrumbType(), TCrumbType::ctBack);
    std::vector<std::string> Hidden;
    for (std::size_t i = 1; i < Bar->Crumbs().size() && !Bar->Crumbs()[i]->isVisibleTo(Bar->pnObjects); ++i)
        Hidden.insert(Hidden.begin(), Bar->Crumbs()[i]->Caption().toStdString());
    ASSERT_FALSE(Hidden.empty());
    EXPECT_TRUE(Bar->Crumbs().back()->isVisibleTo(Bar->pnObjects));
    std::vector<std::string> Expected = Hidden;
    Expected.push_back("");
    TCrumbElements Top;
    Main.GetCrumbChildren(nullptr, Top);
    for (const TCrumbElement& E : Top)
        Expected.push_back(E.Caption);
    std::vector<std::string> Rows;
    InspectNextDropDown(*Bar, [&](QListWidget* AList) {
        for (int i = 0; i < AList->count(); ++i)
            Rows.push_back(AList->item(i)->text().toStdString());
    });
    Bar->ShowChildPopup(Bar->Crumbs()[0]);
    EXPECT_EQ(Rows, Expected);

    // Back, Forward and Up by their keys; Backspace in the list goes back.
    Main.activateWindow();
    QApplication::setActiveWindow(&Main);
    const TTreeNode Level6 = T->Parent(Deep);
    Go(Main, Root);
    ASSERT_EQ(T->Selected(), Root);
    QTest::keyClick(&Main, Qt::Key_Left, Qt::AltModifier);
    Wait(100);
    EXPECT_EQ(T->Selected(), Deep);
    QTest::keyClick(&Main, Qt::Key_Right, Qt::AltModifier);
    Wait(100);
    EXPECT_EQ(T->Selected(), Root);
    QTest::keyClick(&Main, Qt::Key_Left, Qt::AltModifier);
    Wait(100);
    QTest::keyClick(&Main, Qt::Key_Up, Qt::AltModifier);
    Wait(300);
    EXPECT_EQ(T->Selected(), Level6);
    QTest::keyClick(Main.frFileList->CurrentView(), Qt::Key_Backspace);
    Wait(300);
    EXPECT_EQ(T->Selected(), Deep);

    // A typed path plus Enter opens the folder: from the drive's caption
    // as the tree shows it, or from its path as the bar shows it.
    bool IsFileSystemNode = false;
    const std::string Typed[] = {T->Text(Root) + "/" + DeepPath[0],
                                 GetNodePathPart(*Folders, Root, IsFileSystemNode, true) + "/" + DeepPath[0] + "/" +
                                     DeepPath[1]};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(Typed[i]);
        Bar->SetEditMode(true);
        Bar->cbMain->setEditText(QString::fromStdString(Typed[i]).toLower());
        QTest::keyClick(Bar->cbMain->lineEdit(), Qt::Key_Return);
        Wait(300);
        ASSERT_NE(T->Selected(), nullptr);
        EXPECT_EQ(T->Text(T->Selected()), DeepPath[i]);
        EXPECT_FALSE(Bar->EditMode());
    }

    // Esc in the open history puts the place's path back and stays editing.
    ASSERT_TRUE(WaitFor([&] { return Bar->Crumbs().back()->Caption() == DeepPath[1]; }, 1000));
    Bar->SetEditMode(true);
    Bar->cbMain->setEditText("something typed");
    Bar->cbMain->showPopup();
    Wait(50);
    QTest::keyClick(Bar->cbMain->view(), Qt::Key_Escape);
    Wait(50);
    EXPECT_EQ(Bar->cbMain->currentText().toStdString(), GetNodePath(*Folders, T->Selected(), true));
    EXPECT_TRUE(Bar->EditMode());
    QTest::keyClick(Bar->cbMain->lineEdit(), Qt::Key_Escape);
    EXPECT_FALSE(Bar->EditMode());

    // Left on the first crumb moves to the last one.
    Bar->setFocus();
    Wait(100);
    ASSERT_EQ(Bar->FocusControl(), 0);
    QTest::keyClick(Bar, Qt::Key_Left);
    EXPECT_EQ(Bar->FocusControl(), static_cast<int>(Bar->Crumbs().size()) - 1);
    QTest::keyClick(Bar, Qt::Key_Right);
    EXPECT_EQ(Bar->FocusControl(), 0);
    Main.close();
}

TEST_F(NavigationTest, NamesReadLiterallyAndAHistoryEntryOfTheShownPlaceKeepsItsNode)
{
    const QString Img = MakeNavigationImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    Main.resize(1000, 650);
    Main.show();
    Wait(100);
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    Go(Main, Root);

    // "R&D <b>x</b>" in crumbs, drop-downs, both histories, the menu, hints.
    const TTreeNode Odd = ChildByText(T, Root, OddName);
    ASSERT_NE(Odd, nullptr) << "the patched name was not read";
    Go(Main, Odd);
    Go(Main, ChildByText(T, Odd, "Inside"));
    ASSERT_TRUE(WaitFor([&] { return Main.frBreadcrumbs->Crumbs().back()->Caption() == "Inside"; }, 1000));
    TfrBreadcrumbs* Bar = Main.frBreadcrumbs;
    const auto& Crumbs = Bar->Crumbs();
    EXPECT_EQ(Crumbs[Crumbs.size() - 2]->Caption(), QString::fromUtf8(OddName));
    std::vector<std::string> Rows;
    InspectNextDropDown(*Bar, [&](QListWidget* AList) {
        for (int i = 0; i < AList->count(); ++i)
            Rows.push_back(AList->item(i)->text().toStdString());
    });
    Bar->ShowChildPopup(Crumbs[Crumbs.size() - 3]);
    EXPECT_NE(std::find(Rows.begin(), Rows.end(), OddName), Rows.end());
    bool InCombo = false;
    for (int i = 0; i < Bar->cbMain->count(); ++i)
        InCombo = InCombo || Bar->cbMain->itemText(i).endsWith(QString::fromUtf8(OddName) + "/Inside");
    EXPECT_TRUE(InCombo);
    TfrNavigation* Nav = Main.frNavigation;
    bool InMenu = false;
    for (QAction* A : Nav->MainMenuParentItem()->actions())
        InMenu = InMenu || A->text() == "R&&D <b>x</b>";
    EXPECT_TRUE(InMenu);
    // The Back hint names the folder as it is: escaped, not taken as markup.
    EXPECT_TRUE(Nav->imgBack->toolTip().contains("R&amp;D &lt;b&gt;x&lt;/b&gt;"))
        << Nav->imgBack->toolTip().toStdString();

    // The row's hint in the list of the drive's root: the name as it is.
    Go(Main, Root);
    TfrFileList* List = Main.frFileList;
    ASSERT_TRUE(WaitFor([&] { return List->Model()->rowCount() > 3; }));
    int OddRow = -1;
    for (int r = 0; r < List->Model()->rowCount(); ++r)
        if (List->Model()->index(r, 0).data().toString() == "Outer")
            OddRow = r;
    ASSERT_GE(OddRow, 0);
    auto* View = static_cast<QAbstractItemView*>(List->CurrentView());
    View->scrollTo(List->Model()->index(OddRow, 0));
    const QPoint At = View->visualRect(List->Model()->index(OddRow, 0)).center();
    EXPECT_TRUE(List->RowHint(At, View).contains(QString::fromUtf8(OddName)));
    QHelpEvent Help(QEvent::ToolTip, At, View->viewport()->mapToGlobal(At));
    QApplication::sendEvent(View->viewport(), &Help);
    EXPECT_TRUE(QToolTip::text().contains("R&amp;D &lt;b&gt;x&lt;/b&gt;")) << QToolTip::text().toStdString();
    QToolTip::hideText();
    // Below the rows: no file, no hint.
    EXPECT_TRUE(List->RowHint(QPoint(5, View->viewport()->height() - 2), View).isEmpty());

    // The deleted "My Photos" beside the live one: going to the history
    // entry of the place shown keeps that very node, whichever the path
    // text would find first.
    const auto Photos = ChildrenByText(T, Root, "My Photos");
    ASSERT_EQ(Photos.size(), 2u);
    const TTreeNode ByPath = Main.FindNodeByPath(GetNodePath(*Folders, Photos[0], true));
    const TTreeNode Other = ByPath == Photos[0] ? Photos[1] : Photos[0];
    Go(Main, Other);
    ASSERT_EQ(T->Selected(), Other);
    Nav->GoToIndex(Nav->History().Current());
    Wait(300);
    EXPECT_EQ(T->Selected(), Other);
    Main.close();
}

TEST_F(NavigationTest, ClosingADiskTakesItsFoldersOutOfBothHistories)
{
    const QString Img = MakeNavigationImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(100);
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    const TTreeNode Deep = Deepest(Main, Root);
    ASSERT_NE(Deep, nullptr);
    Main.GoToNavigationElement(Root);
    Wait(250);
    TfrNavigation* Nav = Main.frNavigation;
    Nav->GoToIndex(2);
    Wait(250);
    ASSERT_GT(Nav->History().Count(), 5);
    // Close Disk on the drive's node.
    ClickInNextMessageBox(QMessageBox::Ok);
    Drives->CloseDisks({Drive});
    Wait(300);
    ASSERT_EQ(Folders->GetRootNode(Drive), nullptr);
    std::set<const void*> Live;
    CollectNodes(Main.FolderTree(), nullptr, Live);
    for (const TNavElement& E : Nav->History().Elements())
        EXPECT_TRUE(Live.count(E.Data)) << E.Caption;
    QComboBox* Combo = Main.frBreadcrumbs->cbMain;
    for (int i = 0; i < Combo->count(); ++i)
        EXPECT_TRUE(Live.count(reinterpret_cast<const void*>(Combo->itemData(i).value<quintptr>())))
            << Combo->itemText(i).toStdString();
    for (TfrBreadcrumb* C : Main.frBreadcrumbs->Crumbs())
        EXPECT_TRUE(!C->Data() || Live.count(C->Data()));
    // Every way through what is left stays on live nodes.
    for (int i = 0; i < 6; ++i) {
        Nav->actBack->trigger();
        Nav->actForward->trigger();
        Nav->actBack->trigger();
        Wait(20);
    }
    for (int i = 0; i < Nav->History().Count(); ++i)
        Nav->GoToIndex(i);
    if (Main.FolderTree()->Selected()) {
        EXPECT_TRUE(Live.count(Main.FolderTree()->Selected()));
    }
    Main.close();
}

// The address bar's drop-down over the window's own tree: a folder node with
// 20,000 sub-folders (found-file records added to the analysed volume) lists
// them all within a second of the arrow press.
TEST_F(NavigationTest, TheDropDownOfAFolderWithTwentyThousandSubFoldersOpensWithinASecond)
{
    const QString Img = MakeNavigationImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(100);
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    Go(Main, Root);
    const TTreeNode Outer = ChildByText(T, Root, "Outer");
    ASSERT_NE(Outer, nullptr);
    Go(Main, Outer);
    const std::int32_t OuterFile = T->Data(Outer);
    ASSERT_GE(OuterFile, 0);
    constexpr int Count = 20000;
    for (int i = 0; i < Count; ++i) {
        TFileInfo Info;
        Info.strName = "Sub " + std::to_string(i);
        Info.blnFolder = true;
        Info.aDriveNumber = Drive;
        const std::int32_t N = Files->Add(Info, -1, false);
        ASSERT_TRUE(Folders->Add(Outer, N));
    }
    Go(Main, Root);
    Go(Main, Outer);
    TfrBreadcrumbs* Bar = Main.frBreadcrumbs;
    ASSERT_TRUE(WaitFor([&] { return Bar->Crumbs().back()->Data() == Outer; }, 1000));
    ASSERT_EQ(Bar->Crumbs().back()->CrumbType(), TCrumbType::ctTextArrow);
    int Rows = 0;
    QElapsedTimer Clock;
    qint64 OpenedAfter = -1;
    InspectNextDropDown(*Bar, [&](QListWidget* AList) {
        OpenedAfter = Clock.elapsed();
        Rows = AList->count();
    });
    Clock.start();
    Bar->ShowChildPopup(Bar->Crumbs().back());
    EXPECT_GE(Rows, Count);
    EXPECT_GE(OpenedAfter, 0);
    EXPECT_LT(std::chrono::milliseconds(OpenedAfter), VelmoraTest::TimeBound(1));
    Main.close();
}

// Where Are My Files: hidden until the first analysis; its links follow the
// window's questions, and the lost-and-found link selects that folder.
TEST_F(NavigationTest, WhereDialogAfterTheFirstAnalysisLeadsToTheLostAndFoundFolder)
{
    const QString Img = MakeNavigationImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    MainWhereBar = true;
    TfMain Main(nullptr, {});
    Main.show();
    Wait(100);
    EXPECT_FALSE(Main.Action("actWhere")->isVisible());
    EXPECT_FALSE(Main.Action("actWhereBar")->isVisible());
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    EXPECT_TRUE(Main.Action("actWhere")->isVisible());
    EXPECT_TRUE(Main.Action("actWhere")->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return Main.findChild<QToolBar*>("tbWhere")->isVisible(); }, 2500));
    // No lost-and-found folder yet: its link is not offered.
    EXPECT_FALSE(Main.HasLostAndFound());
    std::vector<bool> Links;
    AnswerNextModal([&](QWidget* W) {
        auto* D = qobject_cast<TfWhere*>(W);
        if (!D)
            return;
        for (const TfWhere::TInfoBlock& B : D->InfoBlocks())
            Links.push_back(B.pnSelect->isVisibleTo(D));
        D->reject();
    });
    Main.Action("actWhere")->trigger();
    ASSERT_EQ(Links.size(), 4u);
    EXPECT_FALSE(Links[0]);
    EXPECT_FALSE(Links[1]);
    EXPECT_EQ(Links[2], Main.HasSignatureFolder());
    EXPECT_EQ(Links[3], Main.CanFindFile());
    // The folder the analysis makes for entries whose folder is gone, with
    // its node as the tree's fill gives it.
    Files->AddLostAndFoundDir(Drive);
    ASSERT_TRUE(Files->IsLostAndFound(static_cast<std::int32_t>(Files->List.size()) - 1));
    Folders->Add(Root, static_cast<std::int32_t>(Files->List.size()) - 1);
    Wait(100);
    ASSERT_TRUE(Main.HasLostAndFound());
    const TTreeNode Deep = Deepest(Main, Root);
    ASSERT_NE(Deep, nullptr);
    AnswerNextModal([&](QWidget* W) {
        auto* D = qobject_cast<TfWhere*>(W);
        if (!D)
            return;
        const TfWhere::TInfoBlock& Lost = D->InfoBlocks()[1];
        ASSERT_TRUE(Lost.pnSelect->isVisibleTo(D));
        QTest::mouseClick(Lost.lblSelect, Qt::LeftButton);
    });
    Main.Action("actWhere")->trigger();
    Wait(300);
    const TTreeNode Selected = Main.FolderTree()->Selected();
    ASSERT_NE(Selected, nullptr);
    EXPECT_EQ(Main.FolderTree()->Text(Selected), Lang_e_General[17]);
    EXPECT_EQ(Main.FolderTree()->Parent(Selected), Root);
    // The dialog left the setting as it was, so the bar stays.
    EXPECT_TRUE(Main.findChild<QToolBar*>("tbWhere")->isVisible());
    Main.close();
}


// ---- The file list's input -----------------------------------------------------

TEST(ListMenus, WhichItemsShowBySelectionAndActions)
{
    struct TCase {
        TListMenu Menu;
        const char* Item;
        int Selected;
        bool ActionVisible;  // the item's own action
        void (*Facts)(TListMenuFacts&);
        bool Visible;
    };
    const auto None = [](TListMenuFacts&) {};
    const auto AllOn = [](TListMenuFacts& F) {
        F.ReopenVisible = F.StopAnalyseVisible = F.HasCanShowAddCustomFolder = F.CanShowAddCustomFolder = true;
        F.HexViewerEnabled = F.RaidRecoveryVisible = F.CreateVirtualPartitionVisible = F.CloseDiskVisible = true;
        F.CreateImageEnabled = true;
    };
    const auto AskedNo = [](TListMenuFacts& F) { F.HasCanShowAddCustomFolder = true; };
    const auto AnswersYesUnasked = [](TListMenuFacts& F) { F.CanShowAddCustomFolder = true; };
    using M = TListMenu;
    const TCase Cases[] = {
        {M::pmFiles, "actReopen", 1, true, AllOn, true},
        {M::pmFiles, "actReopen", 2, true, AllOn, false},
        {M::pmDiscs, "actReopen", 1, true, None, false},
        {M::pmFiles, "actStopAnalyse", 0, true, AllOn, true},
        {M::pmFiles, "actStopAnalyse", 1, true, AllOn, false},
        {M::pmFiles, "actRecovery", 0, true, AllOn, false},
        {M::pmFiles, "actRecovery", 3, false, None, true},
        {M::pmFiles, "actAddCustomFolder", 0, true, AllOn, true},
        {M::pmFiles, "actAddCustomFolder", 0, true, AskedNo, false},
        {M::pmFiles, "actAddCustomFolder", 0, true, AnswersYesUnasked, false},
        {M::pmFiles, "actAddCustomFolder", 1, true, AllOn, false},
        {M::pmFiles, ListMenuView, 0, false, None, true},
        {M::pmDiscs, ListMenuSort, 1, true, AllOn, false},
        {M::pmDiscs, "actRefresh", 0, false, None, true},
        {M::pmFiles, "actRefresh", 2, true, AllOn, false},
        {M::pmFiles, "actHexViewer", 1, true, AllOn, true},
        {M::pmDiscs, "actHexViewer", 1, true, None, false},
        {M::pmDiscs, "actHexViewer", 0, true, AllOn, false},
        {M::pmDiscs, "actRaidConstructor", 0, false, AllOn, true},
        {M::pmDiscs, "actRaidConstructor", 1, true, AllOn, false},
        {M::pmDiscs, "actFindPartitions", 1, false, None, true},
        {M::pmDiscs, "actFindPartitions", 2, true, AllOn, false},
        {M::pmDiscs, "actCreateVirtualPartition", 1, true, AllOn, true},
        {M::pmDiscs, "actCreateVirtualPartition", 1, true, None, false},
        {M::pmDiscs, "actCloseDisk", 1, true, AllOn, true},
        {M::pmDiscs, "actCloseDisk", 0, true, AllOn, false},
        {M::pmDiscs, "actCreateImage", 1, true, AllOn, true},
        {M::pmDiscs, "actCreateImage", 1, true, None, false},
        {M::pmDiscs, "actMountImage", 0, false, None, true},
        {M::pmDiscs, "actMountImage", 1, true, AllOn, false},
        // Items the rule does not name follow their actions, in either menu.
        {M::pmFiles, "actOpen", 5, true, None, true},
        {M::pmFiles, "actOpen", 0, false, AllOn, false},
        {M::pmDiscs, "actProperties", 2, true, None, true},
        {M::pmFiles, "actFindPartitions", 1, false, AllOn, false},
        {M::pmFiles, "actMountImage", 0, true, None, true},
    };
    for (const TCase& C : Cases) {
        TListMenuFacts F;
        F.SelectedCount = C.Selected;
        C.Facts(F);
        EXPECT_EQ(ListMenuItemVisible(C.Menu, C.Item, F, C.ActionVisible), C.Visible)
            << (C.Menu == M::pmFiles ? "pmFiles " : "pmDiscs ") << C.Item << " n=" << C.Selected;
    }
    // Every action of both menus and their submenus is one of the window's.
    EnsureApp();
    TfMain Main(nullptr, {});
    for (M Menu : {M::pmFiles, M::pmDiscs}) {
        std::vector<std::string> All = ListMenuItems(Menu);
        All.insert(All.end(), ListMenuViewItems(Menu).begin(), ListMenuViewItems(Menu).end());
        All.insert(All.end(), ListMenuSortItems().begin(), ListMenuSortItems().end());
        for (const std::string& Name : All) {
            if (!Name.empty() && Name != ListMenuView && Name != ListMenuSort) {
                EXPECT_NE(Main.Action(Name), nullptr) << Name;
            }
        }
    }
    EXPECT_EQ(ListMenuViewItems(M::pmFiles).size(), 6u);
    EXPECT_EQ(ListMenuViewItems(M::pmDiscs).size(), 5u);
}

TEST(ListKeys, EachKeyRunsItsActionOrNothing)
{
    EnsureApp();
    TfrFileList List(nullptr);
    std::map<std::string, std::unique_ptr<QAction>> Actions;
    std::vector<std::string> Ran;
    for (const char* Name : {"actProperties", "actStopAnalyse", "actCloseDisk", "actRefresh"}) {
        auto A = std::make_unique<QAction>();
        QObject::connect(A.get(), &QAction::triggered, [&Ran, Name] { Ran.push_back(Name); });
        Actions[Name] = std::move(A);
    }
    List.OnGetAction = [&](const std::string& AName) {
        return Actions.count(AName) ? Actions[AName].get() : nullptr;
    };
    int Backs = 0, SearchStops = 0;
    List.OnBackClicked = [&] { ++Backs; };
    List.OnStopSearching = [&] { ++SearchStops; };
    struct TCase {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        bool Analysing, Searching, CloseDiskVisible;
        std::vector<std::string> Ran;
        int Backs, SearchStops;
    };
    const TCase Cases[] = {
        {Qt::Key_Backspace, {}, false, false, true, {}, 1, 0},
        {Qt::Key_Return, Qt::AltModifier, false, false, true, {"actProperties"}, 0, 0},
        {Qt::Key_Escape, {}, true, true, true, {"actStopAnalyse"}, 0, 0},
        {Qt::Key_Escape, {}, false, true, true, {}, 0, 1},
        {Qt::Key_Escape, {}, false, false, true, {}, 0, 0},
        {Qt::Key_Delete, {}, false, false, true, {"actCloseDisk"}, 0, 0},
        {Qt::Key_Delete, {}, false, false, false, {}, 0, 0},
        {Qt::Key_F5, {}, false, false, true, {"actRefresh"}, 0, 0},
        // Enter without a selected row does nothing.
        {Qt::Key_Return, {}, false, false, true, {}, 0, 0},
    };
    for (const TCase& C : Cases) {
        Ran.clear();
        Backs = SearchStops = 0;
        Analysing = C.Analysing;
        Searching = C.Searching;
        Actions["actCloseDisk"]->setVisible(C.CloseDiskVisible);
        QKeyEvent E(QEvent::KeyPress, C.Key, C.Modifiers);
        EXPECT_TRUE(List.KeyDown(E)) << C.Key;
        EXPECT_EQ(Ran, C.Ran) << C.Key;
        EXPECT_EQ(Backs, C.Backs) << C.Key;
        EXPECT_EQ(SearchStops, C.SearchStops) << C.Key;
    }
    Analysing = Searching = false;
}

TEST(ListKeys, LeftAndRightStayInsideTheDriveGroupInIconStyles)
{
    EnsureApp();
    TfrFileList List(nullptr);
    // Two drive-list groups: hard disks (rows 1-3) and images (rows 5-6).
    List.Model()->SetItems({GroupHeaderItem(4), 10, 11, 12, GroupHeaderItem(7), 20, 21});
    QItemSelectionModel* S = List.SelectionModel();
    const auto Press = [&](Qt::Key AKey, Qt::KeyboardModifiers AMods = {}) {
        QKeyEvent E(QEvent::KeyPress, AKey, AMods);
        return List.KeyDown(E);
    };
    const auto SelectedRowsOf = [&] {
        std::vector<int> Rows;
        for (const QModelIndex& I : List.SelectedRows())
            Rows.push_back(I.row());
        std::sort(Rows.begin(), Rows.end());
        return Rows;
    };
    List.ViewStyle = 0;
    // No focused row: the first row that is not a header.
    EXPECT_TRUE(Press(Qt::Key_Right));
    EXPECT_EQ(S->currentIndex().row(), 1);
    Press(Qt::Key_Right);
    Press(Qt::Key_Right);
    EXPECT_EQ(S->currentIndex().row(), 3);
    // The group's last row: Right goes nowhere (not into the next group).
    EXPECT_TRUE(Press(Qt::Key_Right));
    EXPECT_EQ(S->currentIndex().row(), 3);
    EXPECT_EQ(SelectedRowsOf(), std::vector<int>({3}));
    // Shift keeps the selection; Ctrl moves the focus only.
    Press(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(SelectedRowsOf(), std::vector<int>({2, 3}));
    Press(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(S->currentIndex().row(), 1);
    EXPECT_EQ(SelectedRowsOf(), std::vector<int>({2, 3}));
    // The first row of the second group: Left does not cross the header.
    S->setCurrentIndex(List.Model()->index(5, 0), QItemSelectionModel::ClearAndSelect);
    Press(Qt::Key_Left);
    EXPECT_EQ(S->currentIndex().row(), 5);
    // Details and list styles, and Alt, leave the keys to the view.
    for (int Style : {1, 3}) {
        List.ViewStyle = Style;
        EXPECT_FALSE(Press(Qt::Key_Right)) << Style;
    }
    List.ViewStyle = 4;
    EXPECT_FALSE(Press(Qt::Key_Right, Qt::AltModifier));
    // File rows have no groups: plain neighbours.
    List.Model()->SetItems({30, 31, 32});
    S->setCurrentIndex(List.Model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    Press(Qt::Key_Right);
    EXPECT_EQ(S->currentIndex().row(), 1);
}

// A synthetic drop of file URLs on the list's view, as a file manager
// makes it.
void DropUrls(TfrFileList& AList, const QList<QUrl>& AUrls)
{
    QWidget* Target = static_cast<QAbstractItemView*>(AList.CurrentView())->viewport();
    auto* Data = new QMimeData;
    Data->setUrls(AUrls);
    const QPointF At(20, 20);
    QDragEnterEvent Enter(At.toPoint(), Qt::CopyAction, Data, Qt::LeftButton, {});
    QApplication::sendEvent(Target, &Enter);
    ASSERT_TRUE(Enter.isAccepted());
    QDropEvent Drop(At, Qt::CopyAction, Data, Qt::LeftButton, {});
    QApplication::sendEvent(Target, &Drop);
    EXPECT_TRUE(Drop.isAccepted());
    delete Data;
}

TEST_F(NavigationTest, DroppedImagesAskOnceAndMountEvenUnderALongPath)
{
    const QString Fat = Dir.path() + "/drop.img";
    if (!RunTool("mkfs.fat", {"-C", "-n", "DROPPED", Fat, "2048"}))
        VELMORA_SKIP_MISSING() << "mkfs.fat missing";
    const QString Probe = VELMORA_BINARY_DIR "/tools/velmora-probe";
    if (!QFile::exists(Probe))
        VELMORA_SKIP_MISSING() << "velmora-probe not built";
    QString Out;
    ASSERT_TRUE(RunTool(Probe, {"image", Fat, "0", Dir.path() + "/copy", "--compressed"}, &Out)) << Out.toStdString();
    const QString Dsk = Dir.path() + "/copy.dsk";
    ASSERT_TRUE(QFile::exists(Dsk));
    // The same image under a path of over 300 characters (each folder name
    // well inside the 255 a name may have).
    QString Long = Dir.path();
    while (Long.size() < 300)
        Long += "/" + QString(60, QChar('d'));
    ASSERT_TRUE(QDir().mkpath(Long));
    const QString Deep = Long + "/long-path image.img";
    ASSERT_TRUE(QFile::copy(Fat, Deep));
    ASSERT_GT(Deep.size(), 300);
    const QString NoExtension = Dir.path() + "/plainimage";
    ASSERT_TRUE(QFile::copy(Fat, NoExtension));

    TfMain Main(nullptr, {});
    Main.show();
    Wait(100);
    TfrFileList* List = Main.frFileList;
    std::vector<std::string> Questions;
    const auto AnswerOk = [&] {
        AnswerNextModal([&](QWidget* W) {
            if (auto* Box = qobject_cast<QMessageBox*>(W)) {
                Questions.push_back(Box->text().toStdString());
                Box->button(QMessageBox::Ok)->click();
            }
        });
    };
    const auto Mounted = [&](const QString& AFile) {
        for (int i = 0; i < Drives->Count(); ++i)
            if (QString::fromStdString(Drives->Get(i)->Drive) == AFile)
                return true;
        return false;
    };
    const int Before = Drives->Count();

    // Two images: one question, both mounted, the list shows the last one.
    AnswerOk();
    DropUrls(*List, {QUrl::fromLocalFile(Fat), QUrl::fromLocalFile(Dsk)});
    ASSERT_TRUE(WaitFor([&] { return Mounted(Fat) && Mounted(Dsk); }, 5000));
    Wait(200);
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0], Lang_e_Message[14]);
    EXPECT_EQ(Drives->Count(), Before + 2);
    EXPECT_FALSE(Drives->IsUpdating);

    // A file without extension: no question, nothing mounted; a URL that is
    // not a local file is no file at all.
    Questions.clear();
    DropUrls(*List, {QUrl::fromLocalFile(NoExtension)});
    Wait(400);
    EXPECT_TRUE(Questions.empty());
    EXPECT_FALSE(Mounted(NoExtension));
    {
        auto* Data = new QMimeData;
        Data->setUrls({QUrl("https://example.com/disk.img")});
        QDragEnterEvent Enter(QPoint(20, 20), Qt::CopyAction, Data, Qt::LeftButton, {});
        QApplication::sendEvent(static_cast<QAbstractItemView*>(List->CurrentView())->viewport(), &Enter);
        EXPECT_FALSE(Enter.isAccepted());
        delete Data;
    }

    // One image under the long path: asked by its name, mounted whole.
    AnswerOk();
    DropUrls(*List, {QUrl::fromLocalFile(Deep)});
    ASSERT_TRUE(WaitFor([&] { return Mounted(Deep); }, 5000));
    ASSERT_EQ(Questions.size(), 1u);
    EXPECT_EQ(Questions[0], FormatLangText(Lang_e_Message[13], {"long-path image.img"}));
    EXPECT_EQ(Drives->Count(), Before + 3);
    Main.close();
}

TEST_F(NavigationTest, SelectionReportsOnceABurstAndTheWholeSelectionCounts)
{
    const QString Img = MakeNavigationImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(100);
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    Go(Main, Root);
    TfrFileList* List = Main.frFileList;
    ASSERT_TRUE(WaitFor([&] { return List->Model()->rowCount() >= 3; }));
    Wait(400);
    int Reports = 0;
    const auto Report = List->OnSelectionChanged;
    List->OnSelectionChanged = [&] {
        ++Reports;
        Report();
    };
    QItemSelectionModel* S = List->SelectionModel();
    const auto Select = [&](std::initializer_list<int> ARows) {
        QItemSelection Rows;
        for (int R : ARows)
            Rows.select(List->Model()->index(R, 0), List->Model()->index(R, List->Model()->columnCount() - 1));
        S->select(Rows, QItemSelectionModel::ClearAndSelect);
    };
    // Three changes within 300 ms: one report, after the first change's 300 ms.
    QElapsedTimer T;
    T.start();
    Select({0});
    Wait(50);
    Select({1});
    Wait(50);
    Select({0, 1});
    Wait(150);
    EXPECT_EQ(Reports, 0);
    ASSERT_TRUE(WaitFor([&] { return Reports > 0; }, 1000));
    EXPECT_GE(T.elapsed(), 280);  // a coarse timer may fire 5 % early
    Wait(400);
    EXPECT_EQ(Reports, 1);
    // A+B to A+C: the first row and the count stay, the selection changed.
    Select({0, 2});
    Wait(450);
    EXPECT_EQ(Reports, 2);
    // The same selection again reports nothing.
    Select({0});
    Select({0, 2});
    Wait(450);
    EXPECT_EQ(Reports, 2);

    // The menu for files: with nothing selected View, Sort by and Refresh;
    // with one row Recovery but no View; a click runs the window's action.
    const auto Items = [&](QMenu* AMenu) {
        std::set<std::string> Names;
        for (QAction* A : AMenu->actions())
            Names.insert(A->menu() ? A->menu()->objectName().toStdString() : A->data().toString().toStdString());
        return Names;
    };
    S->clearSelection();
    QMenu* Menu = List->PrepareContextMenu();
    EXPECT_EQ(Menu, List->pmFiles);
    auto Names = Items(Menu);
    EXPECT_TRUE(Names.count("miView") && Names.count("miSort") && Names.count("actRefresh"));
    EXPECT_FALSE(Names.count("actRecovery"));
    Select({1});
    Names = Items(List->PrepareContextMenu());
    EXPECT_TRUE(Names.count("actRecovery"));
    EXPECT_FALSE(Names.count("miView") || Names.count("actRefresh"));
    // The window's own Recovery action keeps its place in the main menu.
    EXPECT_TRUE(Main.Action("actRecovery")->isVisible());
    ASSERT_NE(List->pmFiles->defaultAction(), nullptr);
    EXPECT_EQ(List->pmFiles->defaultAction()->data().toString(), "actOpen");
    // Opening again rebuilds the menu: no submenus pile up.
    S->clearSelection();
    List->PrepareContextMenu();
    List->PrepareContextMenu();
    EXPECT_EQ(List->pmFiles->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);

    // A double click on a folder row not selected before opens it: the
    // press selects the row and the actions follow at once.
    S->clearSelection();
    Wait(400);
    int OuterRow = -1;
    for (int r = 0; r < List->Model()->rowCount(); ++r)
        if (List->Model()->index(r, 0).data().toString() == "Outer")
            OuterRow = r;
    ASSERT_GE(OuterRow, 0);
    auto* View = static_cast<QAbstractItemView*>(List->CurrentView());
    // Typing finds a row by the start of its caption.
    QTest::keyClicks(View, "ou");
    EXPECT_EQ(S->currentIndex().row(), OuterRow);
    EXPECT_EQ(List->SelectedCount(), 1);
    S->clearSelection();
    Wait(400);
    const QPoint At = View->visualRect(List->Model()->index(OuterRow, 0)).center();
    // A press, its release and the double click, as the window system
    // sends them.
    for (QEvent::Type Type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        const bool Up = Type == QEvent::MouseButtonRelease;
        QMouseEvent E(Type, QPointF(At), View->viewport()->mapToGlobal(QPointF(At)), Qt::LeftButton,
                      Up ? Qt::NoButton : Qt::LeftButton, {});
        QApplication::sendEvent(View->viewport(), &E);
    }
    ASSERT_TRUE(WaitFor([&] { return Main.FolderTree()->Selected() != Root; }, 1000));
    EXPECT_EQ(Main.FolderTree()->Text(Main.FolderTree()->Selected()), "Outer");

    // The drive list's menu: one drive selected offers Find partitions and
    // not Mount image.
    TFolderTreeAdapter* Tree = Main.FolderTree();
    for (int i = 0; i < Tree->ChildCount(nullptr); ++i)
        if (Tree->Data(Tree->Child(nullptr, i)) == TFolderNodeData::MyComputer)
            Tree->Select(Tree->Child(nullptr, i));
    ASSERT_TRUE(WaitFor([&] { return ViewCategory == TViewCategory::vcDrives; }));
    List->SelectDrive(Drive);
    Wait(50);
    ASSERT_EQ(List->SelectedCount(), 1);
    Menu = List->PrepareContextMenu();
    EXPECT_EQ(Menu, List->pmDiscs);
    Names = Items(Menu);
    EXPECT_TRUE(Names.count("actFindPartitions"));
    EXPECT_FALSE(Names.count("actMountImage"));
    EXPECT_TRUE(Main.Action("actMountImage")->isVisible());
    Main.close();
}
}  // namespace
