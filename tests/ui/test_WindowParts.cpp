// Tab strip, search animation, system icons, the folder-tree adapter and
// the list routines.
#include "UiTestSupport.h"

#include "core/e_uDrives.h"
#include "core/e_uFolderTree.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uListRoutines.h"
#include "ui/main/uSearchImage.h"
#include "ui/main/uSystemIcons.h"
#include "ui/main/uTabControl.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStandardItem>
#include <QTreeView>
#include <QStyleOptionViewItem>
#include <QStyle>
#include <QFontMetrics>
#include <gtest/gtest.h>

#include <cmath>

namespace {

class WindowPartsTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApp(); }
};

// Shared image lists and system icons for one test.
struct TIconsScope {
    TfrGeneral General;
    TSystemIcons Icons;
    TIconsScope()
    {
        frGeneral = &General;
        SystemIcons = &Icons;
        Icons.CreateSystemImageList();
    }
    ~TIconsScope()
    {
        SystemIcons = nullptr;
        frGeneral = nullptr;
    }
};

QKeyEvent Key(int AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier)
{
    return QKeyEvent(QEvent::KeyPress, AKey, AMods);
}

// The texts the window shows are taken by index from the language files;
// the shipped English file holds at each index the word the window means
// there (a word at the wrong index shows a primary partition as
// "Volumes").
TEST_F(WindowPartsTest, ShippedEnglishTextsAtTheWindowsIndexes)
{
    const std::string Saved = GetAppPath();
    SetAppPath(VELMORA_BINARY_DIR "/");
    ASSERT_TRUE(LoadLanguageFile("English"));
    ASSERT_TRUE(LoadCommonLanguage("English"));
    struct TCase {
        const TLangTable& Table;
        const char* Name;
        int Index;
        const char* Word;
    };
    const TCase Cases[] = {
        // Disk map cells: the partition kinds.
        {Lang_e_Drives, "e_Drives", 24, "LDM Data"},
        {Lang_e_Drives, "e_Drives", 33, "System"},
        {Lang_e_Drives, "e_Drives", 34, "Primary"},
        {Lang_e_Drives, "e_Drives", 35, "Logical"},
        {Lang_e_Drives, "e_Drives", 36, "EFI"},
        {Lang_e_Drives, "e_Drives", 37, "Recovery"},
        // Disk map rows, legend and the drive-list groups.
        {Lang_e_Drives, "e_Drives", 0, "Other Drives"},
        {Lang_e_Drives, "e_Drives", 1, "Physical Disks"},
        {Lang_DiskManager, "DiskManager", 0, "Disk %s"},
        {Lang_DiskManager, "DiskManager", 1, "Disk image %d"},
        {Lang_DiskManager, "DiskManager", 2, "Unallocated"},
        // File-list columns.
        {Lang_e_Files, "e_Files", 11, "Name"},
        {Lang_e_Files, "e_Files", 12, "Type"},
        {Lang_e_Files, "e_Files", 13, "Size"},
        {Lang_e_Files, "e_Files", 14, "Status"},
        {Lang_e_Files, "e_Files", 15, "Modified"},
        {Lang_e_Files, "e_Files", 16, "Created"},
        {Lang_e_Drives, "e_Drives", 28, "Free Space"},
        {Lang_e_Drives, "e_Drives", 29, "File System"},
        // Tabs, menus and the address bar's buttons.
        {Lang_Menu, "Menu", 74, "Files"},
        {Lang_Menu, "Menu", 75, "Disk Map"},
        {Lang_Menu, "Menu", 48, "Filter"},
        {Lang_Menu, "Menu", 69, "View: %s"},
        {Lang_Menu, "Menu", 60, "Help Topics"},
        {Lang_Menu, "Menu", 34, "List"},
        {Lang_Menu, "Menu", 35, "Details"},
        {Lang_Menu, "Menu", 83, "Thumbnails"},
        {Lang_Menu, "Menu", 78, "Show Existing Files"},
        {Lang_Menu, "Menu", 79, "Show Deleted Files"},
        {Lang_e_Controls, "e_Controls", 33, "Add Custom Folder..."},
        {Lang_Main, "Main", 0, "Expand"},
        {Lang_Main, "Main", 1, "Collapse"},
        // Status bar rows.
        {Lang_StatusBar, "StatusBar", 6, "Search results"},
        {Lang_StatusBar, "StatusBar", 7, "Search results for \"%s\""},
        {Lang_StatusBar, "StatusBar", 8, "Files found: %s"},
        {Lang_StatusBar, "StatusBar", 35, "Resolution:"},
        {Lang_StatusBar, "StatusBar", 37, "Location:"},
        {Lang_StatusBar, "StatusBar", 22, "Status:"},
        {Lang_StatusBar, "StatusBar", 30, "%s items selected"},
    };
    for (const TCase& C : Cases)
        EXPECT_EQ(C.Table[C.Index], C.Word) << C.Name << "[" << C.Index << "]";
    ClearLanguageTables();
    SetAppPath(Saved);
}

TEST_F(WindowPartsTest, TabStripKeysClicksAndRenames)
{
    QWidget Window;
    TfrTabControl Strip(&Window);
    std::vector<int> Fired;
    Strip.OnActiveTabChanged = [&](int ATab) { Fired.push_back(ATab); };
    Strip.AddButtons({"Files", "Disk Map", "Third"});
    Window.show();
    EXPECT_EQ(Strip.ActiveTab(), -1);
    // Without focus the arrows are not the strip's.
    EXPECT_FALSE(Strip.AppMessage(Key(Qt::Key_Right)));
    Strip.pnMain->setFocus();
    Window.activateWindow();
    if (Strip.pnMain->hasFocus()) {
        // Right with nothing active activates tab 0; Left on the first is consumed.
        EXPECT_TRUE(Strip.AppMessage(Key(Qt::Key_Right)));
        EXPECT_EQ(Strip.ActiveTab(), 0);
        EXPECT_TRUE(Strip.AppMessage(Key(Qt::Key_Left)));
        EXPECT_EQ(Strip.ActiveTab(), 0);
    } else {
        Strip.SetActiveTab(0);
    }
    Fired.clear();
    // Ctrl+Shift+Tab on the first wraps to the last; Ctrl+Tab on the last to the first.
    EXPECT_TRUE(Strip.AppMessage(Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_EQ(Strip.ActiveTab(), 2);
    EXPECT_TRUE(Strip.AppMessage(Key(Qt::Key_Tab, Qt::ControlModifier)));
    EXPECT_EQ(Strip.ActiveTab(), 0);
    EXPECT_FALSE(Strip.AppMessage(Key(Qt::Key_Tab)));  // plain Tab is left to others
    // A click on the active tab fires nothing; SetActiveTab with it does.
    Fired.clear();
    Strip.ClickTab(0);
    EXPECT_TRUE(Fired.empty());
    Strip.SetActiveTab(0);
    EXPECT_EQ(Fired, std::vector<int>{0});
    Strip.ClickTab(1);
    EXPECT_EQ(Strip.ActiveTab(), 1);
    Strip.SetActiveTab(7);  // outside: ignored
    EXPECT_EQ(Strip.ActiveTab(), 1);
    // The active tab is filled with the window colour, others with the panel's.
    EXPECT_EQ(Strip.TabPicture(1).toImage().pixelColor(5, 12), Strip.FActiveColor);
    EXPECT_EQ(Strip.TabPicture(0).toImage().pixelColor(5, 12), Strip.FPanelColor);
    // Fewer captions rename only the first tabs.
    Strip.RenameButtons({"Dateien"});
    EXPECT_EQ(Strip.Caption(0), "Dateien");
    EXPECT_EQ(Strip.Caption(1), "Disk Map");
}

TEST_F(WindowPartsTest, SearchImageStepsBySpeed)
{
    TIconsScope Scope;
    TSystemIcons& Icons = Scope.Icons;
    TfrmSearchImage Image(nullptr);
    Image.SetSpeed(0);
    EXPECT_EQ(Image.Speed(), 1.0);
    Image.SetSpeed(-3);
    EXPECT_EQ(Image.Speed(), 1.0);
    Image.SetIconIndex(Icons.DiskNormal);
    const qint64 Start = TfrmSearchImage::NowMs();
    const double Angle = TfrmSearchImage::Angle();
    Image.tmrMoveTimer(Start + 50);  // too early: nothing
    EXPECT_EQ(TfrmSearchImage::Angle(), Angle);
    Image.tmrMoveTimer(Start + 100);
    EXPECT_NEAR(TfrmSearchImage::Angle(), Angle + 0.12, 1e-9);
    Image.SetSpeed(2);  // 50 ms between steps
    Image.tmrMoveTimer(Start + 150);
    EXPECT_NEAR(TfrmSearchImage::Angle(), Angle + 0.24, 1e-9);
    EXPECT_FALSE(Image.Picture().isNull());
    EXPECT_FALSE(Image.Moving());
    Image.SetMoving(true);
    EXPECT_TRUE(Image.Moving());
}

TEST_F(WindowPartsTest, SystemIconsShareIndicesAcrossSizesAndCacheByKey)
{
    TfrGeneral General;
    frGeneral = &General;
    TSystemIcons Icons;
    Icons.CreateSystemImageList();
    auto SameCounts = [&] {
        return General.ilFiles16.Count() == General.ilFiles20.Count() &&
               General.ilFiles16.Count() == General.ilFiles32.Count() &&
               General.ilFiles16.Count() == General.ilFiles48.Count();
    };
    EXPECT_TRUE(SameCounts());
    EXPECT_NE(Icons.FileNormal, Icons.FileDeleted);
    EXPECT_NE(Icons.FolderNormal, Icons.FolderDeleted);
    EXPECT_EQ(Icons.DiskMounted, Icons.DiskNormal);
    EXPECT_GE(Icons.DeepAnalyse, 0);
    EXPECT_EQ(Icons.GetFileIcon("README", false), Icons.FileNormal);
    EXPECT_EQ(Icons.GetFileIcon("README", true), Icons.FileDeleted);
    // Capitals and small letters share one entry; the deleted variant is another.
    const int Jpg = Icons.GetFileIcon("a.JPG", false);
    const std::size_t Cached = Icons.CacheSize();
    EXPECT_EQ(Icons.GetFileIcon("b.jpg", false), Jpg);
    EXPECT_EQ(Icons.CacheSize(), Cached);
    Icons.GetFileIcon("c.jpg", true);
    EXPECT_EQ(Icons.CacheSize(), Cached + 1);
    EXPECT_TRUE(SameCounts());
    EXPECT_GE(Icons.GetFolderIconByFullPath("/no/such/folder", false), 0);
    Icons.UpdateFolderList();
    EXPECT_EQ(General.ilFolders20.Count(), General.ilFiles20.Count());
    frGeneral = nullptr;
}

TEST_F(WindowPartsTest, FolderTreeAdapterKeepsHandlesAndShowsPlainText)
{
    QTreeView View;
    TFolderTreeAdapter Tree(&View);
    const TTreeNode My = Tree.AddChild(nullptr, "My Computer", 0, TFolderNodeData::MyComputer);
    const TTreeNode B = Tree.AddChild(My, "beta <b>", 1, 7);
    const TTreeNode A = Tree.AddChild(My, "Alpha", 1, 8);
    const TTreeNode Top = Tree.InsertBefore(nullptr, "Custom", 2, TFolderNodeData::CustomFolders);
    EXPECT_EQ(Tree.Child(nullptr, 0), Top);
    EXPECT_EQ(Tree.IndexOf(My), 1);
    EXPECT_EQ(Tree.ChildCount(My), 2);
    Tree.SortChildren(My);  // case ignored; handles survive
    EXPECT_EQ(Tree.Child(My, 0), A);
    EXPECT_EQ(Tree.Child(My, 1), B);
    EXPECT_EQ(Tree.Text(B), "beta <b>");
    EXPECT_EQ(Tree.Parent(B), My);
    EXPECT_EQ(Tree.Data(A), 8);
    Tree.SetData(A, 9);
    EXPECT_EQ(Tree.Data(A), 9);
    Tree.Select(B);
    EXPECT_EQ(Tree.Selected(), B);
    Tree.Expand(My);
    EXPECT_TRUE(Tree.IsExpanded(My));
    Tree.Collapse(My);
    EXPECT_FALSE(Tree.IsExpanded(My));
    Tree.Delete(My);
    EXPECT_EQ(Tree.ChildCount(nullptr), 1);
    EXPECT_EQ(Tree.Child(nullptr, 1), nullptr);
    // Check boxes only on nodes added after they were switched on.
    const TTreeNode Plain = Tree.AddChild(nullptr, "plain", -1, 1);
    Tree.EnableCheckBoxes();
    const TTreeNode Boxed = Tree.AddChild(nullptr, "boxed", -1, 2);
    Tree.SetNodeChecked(Plain, true);
    EXPECT_FALSE(Tree.IsNodeChecked(Plain));
    EXPECT_FALSE(Tree.IsNodeChecked(Boxed));
    Tree.SetNodeChecked(Boxed, true);
    EXPECT_TRUE(Tree.IsNodeChecked(Boxed));
    EXPECT_FALSE(Tree.IsNodeChecked(nullptr));
    // Without a view the tree keeps its own selection, which a deletion clears.
    TFolderTreeAdapter Bare;
    const TTreeNode N = Bare.AddChild(nullptr, "n", -1, 1);
    const TTreeNode C = Bare.AddChild(N, "c", -1, 2);
    Bare.Select(C);
    EXPECT_EQ(Bare.Selected(), C);
    Bare.Delete(N);
    EXPECT_EQ(Bare.Selected(), nullptr);
}

TEST_F(WindowPartsTest, ListRoutines)
{
    // Theme states.
    EXPECT_EQ(ListItemThemeState({true, true, false, false}), 5);
    EXPECT_EQ(ListItemThemeState({true, false, true, false}), 6);
    EXPECT_EQ(ListItemThemeState({true, false, false, false}), 3);
    EXPECT_EQ(ListItemThemeState({false, false, false, true}), 2);
    EXPECT_EQ(ListItemThemeState({false, false, true, false}), 0);
    // The thumbnail check box sits 2 pixels inside the item's corner.
    EXPECT_EQ(GetItemCheckBoxRect(QRect(), QRect(10, 20, 100, 100), 5, 48, 16),
              QRect(12, 22, 13, 13));
    // Groups.
    const std::vector<int> Groups = {1, 2, 1, 2, -1, -1};
    EXPECT_EQ(PrevItemInGroup(Groups, 2), 0);
    EXPECT_EQ(PrevItemInGroup(Groups, 0), -1);
    EXPECT_EQ(NextItemInGroup(Groups, 1), 3);
    EXPECT_EQ(NextItemInGroup(Groups, 3), -1);
    EXPECT_EQ(NextItemInGroup(Groups, 4), 5);
    EXPECT_EQ(NextItemInGroup(Groups, 5), -1);
    // Left and Right inside groups: the key table (style, key, modifiers,
    // focused item) -> consumed, target.
    struct TArrowCase {
        int Style, Key;
        Qt::KeyboardModifiers Shift;
        int Focused;
        bool Consumed;
        int Target;
    };
    const TArrowCase ArrowCases[] = {
        {0, Qt::Key_Right, Qt::NoModifier, 1, true, 3},     // next of the same group
        {0, Qt::Key_Left, Qt::NoModifier, 0, true, -1},     // first of its group: stays, key used up
        {4, Qt::Key_Left, Qt::NoModifier, 2, true, 0},
        {2, Qt::Key_Right, Qt::NoModifier, 4, true, 5},     // no group: the next item
        {5, Qt::Key_Right, Qt::NoModifier, 5, true, -1},    // the last item
        {0, Qt::Key_Right, Qt::NoModifier, -1, true, 0},    // nothing focused: item 0
        {1, Qt::Key_Right, Qt::NoModifier, 1, false, -1},   // details: the list's own keys
        {3, Qt::Key_Left, Qt::NoModifier, 2, false, -1},    // list style too
        {0, Qt::Key_Right, Qt::AltModifier, 1, false, -1},  // Alt held
        {0, Qt::Key_Up, Qt::NoModifier, 1, false, -1},
    };
    for (const TArrowCase& c : ArrowCases) {
        const TGroupArrowMove m = GroupArrowKeyMove(c.Style, c.Key, c.Shift, Groups, c.Focused);
        EXPECT_EQ(m.Consumed, c.Consumed) << c.Style << " " << c.Key << " " << c.Focused;
        EXPECT_EQ(m.Target, c.Target) << c.Style << " " << c.Key << " " << c.Focused;
    }
    EXPECT_FALSE(GroupArrowKeyMove(0, Qt::Key_Right, Qt::NoModifier, {}, -1).Consumed);
    // Type-to-find: "d" then "o" within a second; "d" twice moves on.
    const QStringList Names = {"alpha", "delta", "dog", "Door"};
    auto Text = [&](int i) { return Names[i]; };
    TKeyboardNavigation Nav;
    InitKeyboardNavigation(Nav);
    EXPECT_EQ(ListViewKeyboardNavigation('d', 10000, Nav, 4, -1, Text), 1);
    EXPECT_EQ(ListViewKeyboardNavigation('o', 10500, Nav, 4, 1, Text), 2);
    InitKeyboardNavigation(Nav);
    EXPECT_EQ(ListViewKeyboardNavigation('d', 20000, Nav, 4, 0, Text), 1);
    EXPECT_EQ(ListViewKeyboardNavigation('d', 20100, Nav, 4, 1, Text), 2);
    EXPECT_EQ(ListViewKeyboardNavigation('D', 20200, Nav, 4, 2, Text), 3);
    ResetKeyboardNavigation(27, Nav);
    EXPECT_TRUE(Nav.Name.isEmpty());
    EXPECT_EQ(ListViewKeyboardNavigation('x', 30000, Nav, 4, -1, Text), -1);
    // Column widths.
    std::vector<int> Stored = {100, 50};
    EXPECT_FALSE(ColumnWidthsChanged({100, 50}, Stored, true));
    EXPECT_TRUE(ColumnWidthsChanged({100, 60}, Stored, true));
    EXPECT_EQ(Stored[1], 60);
    EXPECT_FALSE(ColumnWidthsChanged({1, 2}, Stored, false));
    // Unknown group ids have no header.
    EXPECT_EQ(DriveListGroupHeader(9, 1), "");
    // Without a drive list a drive has no bar, and the cache remembers it.
    TTileInfoDiskSizes Sizes;
    EXPECT_EQ(GetTileInfoDiskSize(Sizes, 0, 100), -1);
    EXPECT_EQ(Sizes.size(), 1u);
    EXPECT_EQ(GetTileInfoDiskSize(Sizes, 0, 100), -1);
    EXPECT_EQ(Sizes.size(), 1u);
    ClearTileInfoDiskSizes(Sizes);
    EXPECT_TRUE(Sizes.empty());
}

TEST_F(WindowPartsTest, ListItemAndThumbnailDrawing)
{
    TIconsScope Scope;
    TfrGeneral& General = Scope.General;
    TSystemIcons& Icons = Scope.Icons;
    const QColor Window = QApplication::palette().color(QPalette::Base);

    QImage Canvas(300, 40, QImage::Format_ARGB32);
    Canvas.fill(Qt::magenta);
    TListItemPaint Item;
    Item.Bounds = QRect(0, 0, 300, 20);
    Item.IconRect = QRect(2, 2, 16, 16);
    Item.LabelRect = QRect(20, 0, 80, 20);
    Item.ViewCode = 1;
    Item.ImageIndex = Icons.FolderNormal;
    Item.SmallImages = &General.ilFiles16;
    Item.Caption = "&name";
    Item.SubItems = {"12 KB"};
    Item.ColumnWidths = {100, 80};
    {
        QPainter P(&Canvas);
        Item.StateEmpty = true;
        EXPECT_FALSE(DrawListViewItem(P, Item, true));  // the list draws it
    }
    EXPECT_EQ(Canvas.pixelColor(150, 5), QColor(Qt::magenta));
    {
        QPainter P(&Canvas);
        Item.StateEmpty = false;
        Item.State.Selected = true;
        EXPECT_TRUE(DrawListViewItem(P, Item, true));
    }
    // Selected: the themed fill over the whole row.
    EXPECT_EQ(Canvas.pixelColor(299, 19), QColor(0xCC, 0xE8, 0xFF));
    EXPECT_EQ(Canvas.pixelColor(150, 30), QColor(Qt::magenta));

    // A thumbnail: shadow on its right and bottom, the picture centred.
    QImage Card(200, 200, QImage::Format_ARGB32);
    Card.fill(Window);
    QImage Picture(50, 40, QImage::Format_ARGB32);
    Picture.fill(Qt::red);
    {
        QPainter P(&Card);
        DrawFileThumbnailItem(P, QRect(0, 0, 200, 200), Picture, QString(), true, -1,
                              General.ilFiles48, true);
    }
    EXPECT_EQ(Card.pixelColor(100, 100), QColor(Qt::red));
    EXPECT_NE(Card.pixelColor(75 + 50 + 1, 100), Window);  // shadow right of it
    EXPECT_EQ(Card.pixelColor(10, 10), Window);
    // Neither picture nor text: the file's icon.
    Card.fill(Window);
    {
        QPainter P(&Card);
        DrawFileThumbnailItem(P, QRect(0, 0, 200, 200), QImage(), QString(), false,
                              Icons.FileNormal, General.ilFiles48, true);
    }
    EXPECT_NE(Card, [&] {
        QImage Empty(200, 200, QImage::Format_ARGB32);
        Empty.fill(Window);
        return Empty;
    }());
}

TEST_F(WindowPartsTest, TileItemsCentreTheirLinesAndADrivesBarTakesLineTwo)
{
    const QColor Paper(Qt::white);
    QStyleOptionViewItem O;
    O.rect = QRect(0, 0, 260, 56);
    O.palette = QApplication::palette();
    O.state = QStyle::State_Enabled;
    O.font = QApplication::font();
    const int L = std::max(TileLineHeight, QFontMetrics(O.font).height());
    const QRect Text = TileTextRect(O.rect);
    // The rows of the text area holding ink.
    const auto InkRows = [&](const QImage& AImage) {
        int First = -1, Last = -1;
        for (int y = 0; y < AImage.height(); ++y)
            for (int x = Text.left(); x <= Text.right(); ++x)
                if (AImage.pixelColor(x, y) != Paper) {
                    if (First < 0)
                        First = y;
                    Last = y;
                    break;
                }
        return std::make_pair(First, Last);
    };
    const auto Draw = [&](const TTileItemPaint& ATile) {
        QImage Canvas(O.rect.size(), QImage::Format_ARGB32);
        Canvas.fill(Paper);
        QPainter P(&Canvas);
        DrawFileListItem(P, O, ATile);
        P.end();
        return Canvas;
    };
    TTileItemPaint T;
    T.Font = O.font;
    T.Caption = "Holiday photos";
    QPixmap Icon(48, 48);
    Icon.fill(Qt::blue);
    T.Icon = Icon;
    struct TCase {
        const char* What;
        QString Line2, Line3;
        int Lines;
    };
    for (const TCase& C : std::vector<TCase>{{"the caption alone", "", "", 1},
                                             {"caption and type", "JPEG picture", "", 2},
                                             {"caption, type and size", "JPEG picture", "3 KB", 3}}) {
        T.Line2 = C.Line2;
        T.Line3 = C.Line3;
        const QImage Tile = Draw(T);
        const int Top = Text.top() + (Text.height() - C.Lines * L) / 2;
        const auto [First, Last] = InkRows(Tile);
        EXPECT_GE(First, Top) << C.What;
        EXPECT_LT(Last, Top + C.Lines * L) << C.What;
        EXPECT_GE(Last, Top + (C.Lines - 1) * L) << C.What << ": the last line has ink";
        EXPECT_EQ(Tile.pixelColor(10, 10), QColor(Qt::blue)) << C.What << ": the icon at the left";
    }
    // A drive's bar is line 2 (its text is not drawn), centred in its line.
    QImage Bar(100, 8, QImage::Format_ARGB32);
    Bar.fill(Qt::red);
    T.Bar = Bar;
    T.Line2 = "never drawn";
    T.Line3 = "3 KB";
    const QImage Tile = Draw(T);
    const int Top = Text.top() + (Text.height() - 3 * L) / 2;
    EXPECT_EQ(Tile.pixelColor(Text.left() + 50, Top + L + (L - 8) / 2 + 4), QColor(Qt::red));
    EXPECT_NE(Tile.pixelColor(Text.left() + 101, Top + L + (L - 8) / 2 + 4), QColor(Qt::red));
}

}  // namespace
