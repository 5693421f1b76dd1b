// The recovery list: its rows over a small model (one row per file, the
// sort rules, rows following the renumbering of found entries), the frame's
// view button, deleting and settings; and in the window, rows from two
// mounted FAT images (mkfs.fat, mtools) that still save the files they were
// added for after the first image is closed.
#include "TestSupport.h"
#include "UiWindowTest.h"
#include "core/ModelsFixture.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "recovery/e_uFolderSave.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/e_uRecoverySelection.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreview_main.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"
#include "ui/main/uRecoveryList.h"
#include "ui/main/uStartup.h"

#include <QAction>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QToolTip>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace {

class RecoveryListItems : public ModelsTest {
protected:
    std::int32_t Add(const std::string& AName, std::int64_t ASize, bool AFolder = false, std::int32_t ADrive = 0,
                     bool ADeep = false)
    {
        TFileInfo f;
        TFiles::ClearInfo(f, ADrive);
        f.strName = AName;
        f.blnFolder = AFolder;
        f.aSize = ASize;
        f.aDeepAnalyse = ADeep;
        return M.Files.Add(f, 5, false);
    }
    std::vector<std::string> Names(const TRecoveryListItems& AItems)
    {
        std::vector<std::string> names;
        for (const TShownItem& i : AItems.ShownItems)
            names.push_back(M.Files.List[std::size_t(i.FileNumber)].FileInfo.strName);
        return names;
    }
};

TEST_F(RecoveryListItems, OneRowPerFileAndTheSortRules)
{
    const std::int32_t a = Add("b.txt", 300), b = Add("a.txt", 300), c = Add("big.bin", 9000), d = Add("Docs", 0, true),
                       e = Add("Alpha", 0, true), f = Add("z.txt", 1);
    TRecoveryListItems items;
    EXPECT_EQ(items.Add(M.Files, {{a, 1}, {b, 1}, {c, 1}, {d, 2}, {e, 2}, {f, 1}}), 6u);
    // The same file again, and a number no entry has: no new row.
    EXPECT_EQ(items.Add(M.Files, {{a, 1}, {9999, 1}, {-1, 1}}), 0u);
    EXPECT_EQ(items.ShownItems.size(), 6u);
    // Size: folders first, then by size, equal sizes by name.
    items.Sort(M.Files, 2, 1);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"Alpha", "Docs", "z.txt", "a.txt", "b.txt", "big.bin"}));
    // Reversed: files first, largest first.
    items.Sort(M.Files, 2, -1);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"big.bin", "b.txt", "a.txt", "z.txt", "Docs", "Alpha"}));
    items.Sort(M.Files, 0, 1);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"Alpha", "Docs", "a.txt", "b.txt", "big.bin", "z.txt"}));
    // The order does not depend on the order the rows came in (a strict
    // weak order gives one answer for every permutation).
    std::mt19937 random(7);
    for (int column = 0; column < 3; ++column)
        for (const int revers : {1, -1}) {
            items.Sort(M.Files, column, revers);
            const std::vector<std::string> want = Names(items);
            for (int round = 0; round < 5; ++round) {
                std::shuffle(items.ShownItems.begin(), items.ShownItems.end(), random);
                items.Sort(M.Files, column, revers);
                EXPECT_EQ(Names(items), want) << column << " " << revers;
            }
        }
}

TEST_F(RecoveryListItems, RowsFollowTheRenumberingOfFoundEntries)
{
    std::vector<std::int32_t> n;
    for (int i = 0; i < 8; ++i)
        n.push_back(Add("f" + std::to_string(i), i, false, i < 4 ? 0 : 1, i == 6));
    TRecoveryListItems items;
    items.Add(M.Files, {{n[1], 0}, {n[2], 0}, {n[5], 0}, {n[6], 0}, {n[7], 0}});
    // Entries 2..4 go: f2's row goes, the later rows move down by three.
    TRecoveryListItems moved = items;
    moved.FilesDeleted(3, n[2]);
    std::vector<std::int32_t> numbers;
    for (const TShownItem& i : moved.ShownItems)
        numbers.push_back(i.FileNumber);
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{n[1], n[5] - 3, n[6] - 3, n[7] - 3}));
    EXPECT_TRUE(moved.Contains(n[5] - 3));
    EXPECT_FALSE(moved.Contains(n[7]));
    // The model renumbering through its event: clearing drive 0's entries
    // takes f1's row, and every other row still names its file.
    M.Files.OnFilesDeleted = [&](std::int64_t ACount, std::int64_t AStart) { items.FilesDeleted(ACount, AStart); };
    M.Files.Clear(0, false);
    M.Files.OnFilesDeleted = nullptr;
    EXPECT_EQ(Names(items), (std::vector<std::string>{"f5", "f6", "f7"}));
    items.Add(M.Files, {{n[1], 0}});  // numbers are reused by what moved down
    EXPECT_EQ(items.ShownItems.size(), 3u);
    // The signature finds of drive 1, then all of drive 1.
    items.ClearFiles(M.Files, 1, true);
    EXPECT_EQ(Names(items), (std::vector<std::string>{"f5", "f7"}));
    items.ClearFiles(M.Files, 1, false);
    EXPECT_TRUE(items.ShownItems.empty());
}

TEST_F(RecoveryListItems, AHundredThousandRowsAreAddedAndSortedWithinASecond)
{
    std::vector<TShownItem> rows;
    for (int i = 0; i < 100000; ++i)
        rows.push_back({Add("file " + std::to_string((i * 7919) % 100000) + ".txt", i % 1000), 1});
    QElapsedTimer t;
    t.start();
    TRecoveryListItems items;
    items.Add(M.Files, rows);
    items.Add(M.Files, rows);  // every one already there
    items.Sort(M.Files, 2, 1);
#if defined(__SANITIZE_ADDRESS__)
    const int limit = 60000;  // the sanitizer build runs many times slower (and the machine may be busy); a quadratic fill takes hours
#else
    const int limit = 1000;
#endif
    EXPECT_LT(t.elapsed(), limit);
    EXPECT_EQ(items.ShownItems.size(), 100000u);
}

// ---- The frame --------------------------------------------------------------

class RecoveryListFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        CreateEngineModels();
    }
    void TearDown() override { FreeEngineModels(); }
    std::int32_t Add(const std::string& AName, std::int64_t ASize)
    {
        TFileInfo f;
        TFiles::ClearInfo(f, 0);
        f.strName = AName;
        f.aSize = ASize;
        return Files->Add(f, 5, false);
    }
};

TEST_F(RecoveryListFrame, ViewButtonDeletingAndSettings)
{
    TfrRecoveryList List(nullptr);
    // Five presses of the view button come back to large icons.
    std::vector<int> styles;
    for (int i = 0; i < 5; ++i) {
        List.btnView->click();
        styles.push_back(List.lvStyle);
    }
    EXPECT_EQ(styles, (std::vector<int>{2, 3, 1, 4, 0}));
    // The tool bar shows pictures (its captions become hints) and fits a narrow
    // right column; the sort button's picture follows the order.
    const auto* Recover = List.findChild<QToolButton*>("btnRecover");
    const auto* Delete = List.findChild<QToolButton*>("btnDelete");
    ASSERT_TRUE(Recover && Delete);
    EXPECT_LE(Recover->parentWidget()->sizeHint().width(), 240);
    EXPECT_FALSE(Delete->icon().isNull());
    const qint64 Ascending = List.btnSort->icon().cacheKey();
    List.actDescending->trigger();
    EXPECT_NE(List.btnSort->icon().cacheKey(), Ascending);
    List.actAscending->trigger();
    // Deleting the last selected rows reselects the new last one.
    std::vector<TShownItem> rows;
    for (int i = 0; i < 5; ++i)
        rows.push_back({Add("n" + std::to_string(i), i), 0});
    List.OnGetSelectedListItems = [&] { return rows; };
    List.AddFiles();
    ASSERT_EQ(List.Items.ShownItems.size(), 5u);
    EXPECT_TRUE(List.actClear->isEnabled());
    EXPECT_FALSE(List.actDelete->isEnabled());
    QItemSelectionModel* Selection = List.lvIcons->selectionModel();
    for (const int r : {3, 4})
        Selection->select(List.lvIcons->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_TRUE(List.actDelete->isEnabled());
    List.actDelete->trigger();
    EXPECT_EQ(List.Items.ShownItems.size(), 3u);
    EXPECT_EQ(List.SelectedRows(), std::vector<int>{2});
    // Settings out of their ranges give the defaults.
    List.ApplySettings(9, 7, 5);
    EXPECT_EQ(List.lvStyle, 0);
    EXPECT_EQ(List.lvSortIndex, 0);
    EXPECT_EQ(List.lvSortRevers, 1);
    List.ApplySettings(1, 2, -1);
    EXPECT_EQ(List.lvStyle, 1);
    EXPECT_EQ(List.lvSortIndex, 2);
    EXPECT_TRUE(List.actDescending->isChecked());
    List.actClear->trigger();
    EXPECT_TRUE(List.Items.ShownItems.empty());
    EXPECT_FALSE(List.actClear->isEnabled());
}

TEST_F(RecoveryListFrame, LeftAndRightStepThroughTheRowsInTheIconStylesOnly)
{
    TfrRecoveryList List(nullptr);
    std::vector<TShownItem> rows;
    for (int i = 0; i < 4; ++i)
        rows.push_back({Add("k" + std::to_string(i), i), 0});
    List.OnGetSelectedListItems = [&] { return rows; };
    List.AddFiles();
    ASSERT_EQ(List.lvStyle, 0);
    QListView* view = List.lvIcons;
    auto press = [&](int AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, AKey, AMods);
        QCoreApplication::sendEvent(view, &e);
        return view->selectionModel()->currentIndex().row();
    };
    EXPECT_EQ(press(Qt::Key_Right), 0);  // nothing focused: the first row
    EXPECT_EQ(press(Qt::Key_Right), 1);
    EXPECT_EQ(List.SelectedRows(), std::vector<int>{1});
    EXPECT_EQ(press(Qt::Key_Right, Qt::ShiftModifier), 2);  // Shift keeps the old row selected
    EXPECT_EQ(List.SelectedRows(), (std::vector<int>{1, 2}));
    EXPECT_EQ(press(Qt::Key_Right, Qt::ControlModifier), 3);  // Ctrl moves the focus only
    EXPECT_EQ(List.SelectedRows(), (std::vector<int>{1, 2}));
    EXPECT_EQ(press(Qt::Key_Right), 3);  // the last row stays
    EXPECT_EQ(press(Qt::Key_Left), 2);
    EXPECT_EQ(List.SelectedRows(), std::vector<int>{2});
    EXPECT_TRUE(List.actDelete->isEnabled());
}

// Rows added after a short first one keep their whole place: in the icon
// styles every row has its whole grid cell, in the list style a row is as
// wide as its own name.
TEST_F(RecoveryListFrame, RowsAddedLaterKeepTheirWholeWidth)
{
    TfrRecoveryList List(nullptr);
    List.resize(600, 400);
    List.show();
    std::vector<TShownItem> rows{{Add("a", 1), 0}};
    List.OnGetSelectedListItems = [&] { return rows; };
    List.AddFiles();
    rows = {{Add("File with a long name.txt", 2), 0}, {Add("Filename2.doc", 3), 0}};
    List.AddFiles();
    ASSERT_EQ(List.Items.ShownItems.size(), 3u);
    for (const int Style : {0, 2, 3}) {
        SCOPED_TRACE(Style);
        List.ChangeListViewStyle(Style);
        Wait(20);
        QListView* View = List.lvIcons;
        for (int r = 0; r < View->model()->rowCount(); ++r) {
            const QModelIndex I = View->model()->index(r, 0);
            const QRect Cell = View->visualRect(I);
            if (View->gridSize().isValid()) {
                EXPECT_EQ(Cell.width(), View->gridSize().width()) << r;
            } else {
                const int Text = View->fontMetrics().horizontalAdvance(I.data().toString());

                EXPECT_GE(Cell.width(), Text) << r;
            }
        }
    }
}

// ---- In the window ----------------------------------------------------------

std::string ReadAll(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RecoveryListWindow : public TWindowTest {
protected:
    // A FAT16 image holding NAME.txt and NAME.bin with bytes of its own.
    QString MakeImage(const QString& AName)
    {
        const QString img = Dir.path() + "/" + AName + ".img";
        QFile F(img);
        if (!F.open(QIODevice::WriteOnly) || !F.resize(16 << 20))
            return {};
        F.close();
        const std::string src = (Dir.path() + "/" + AName).toStdString();
        std::ofstream(src + ".txt") << "text of " << AName.toStdString() << "\n";
        {
            std::ofstream bin(src + ".bin", std::ios::binary);
            for (int i = 0; i < 70000; ++i)
                bin.put(char(i * 31 + AName.size()));
        }
        if (!RunTool("mkfs.fat", {"-F", "16", "-n", AName.toUpper(), img}) ||
            !RunTool("mcopy", {"-i", img, QString::fromStdString(src + ".txt"), "::/" + AName + ".txt"}) ||
            !RunTool("mcopy", {"-i", img, QString::fromStdString(src + ".bin"), "::/" + AName + ".bin"}))
            return {};
        return img;
    }
    // Mounts and fast-analyses IMAGE; its drive number.
    int MountAndAnalyse(const QString& AImage)
    {
        const int before = Drives->Count();
        if (!Drives->Mount(AImage.toStdString()) || Drives->Count() == before)
            return -1;
        int drive = -1;
        for (int n = before; n < Drives->Count(); ++n)
            if (Drives->Get(n)->FileSystem != TFileSystem::fsUnknown)
                drive = n;
        if (drive < 0)
            return -1;
        Folders->AnalyseNode(Folders->GetRootNode(drive), false);
        return drive;
    }
    std::int32_t FileOf(int ADrive, const std::string& AName)
    {
        for (std::size_t i = 0; i < Files->List.size(); ++i)
            if (Files->List[i].FileInfo.aDriveNumber == ADrive && Files->List[i].FileInfo.strName == AName)
                return std::int32_t(i);
        return -1;
    }
};

TEST_F(RecoveryListWindow, RowsOfTwoImagesStillSaveTheirFilesAfterTheFirstIsClosed)
{
    const QString A = MakeImage("alpha"), B = MakeImage("bravo");
    if (A.isEmpty() || B.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    const int DA = MountAndAnalyse(A), DB = MountAndAnalyse(B);
    ASSERT_GE(DA, 0);
    ASSERT_GE(DB, 0);
    TfrRecoveryList* List = Main.frRecoveryList;
    // Rows from both drives, as the add command takes them from the file list.
    std::vector<TShownItem> Rows;
    for (const auto& [Drive, Name] : std::vector<std::pair<int, std::string>>{
             {DA, "alpha.txt"}, {DB, "bravo.txt"}, {DB, "bravo.bin"}, {DA, "alpha.bin"}})
        Rows.push_back({FileOf(Drive, Name), 0});
    List->OnGetSelectedListItems = [&] { return Rows; };
    List->AddFiles();
    List->AddFiles();  // the same rows again add nothing
    ASSERT_EQ(List->Items.ShownItems.size(), 4u);

    // Closing the first image removes its entries and renumbers the rest:
    // its rows go, the second image's rows still name their files.
    EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
    Drives->CloseDisks({DA});
    Wait(20);
    ASSERT_EQ(List->Items.ShownItems.size(), 2u);
    std::vector<std::string> Names;
    for (const std::int32_t N : List->FileNumbers())
        Names.push_back(Files->List[std::size_t(N)].FileInfo.strName);
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"bravo.bin", "bravo.txt"}));

    // Recover from the list saves exactly its rows, byte for byte.
    TRecoverySelectionSource Source;
    Source.RecoveryListItems = List->FileNumbers();
    TSelectedFiles Selected;
    bool Existing = true, Deleted = true;
    GetRecoverySelection(TRecoverySender::rsRecoveryList, Source, Selected, Existing, Deleted);
    RecoveryMasterLink->OnGetSelectedFiles = [&](TSelectedFiles& AFiles, bool& AExisting, bool& ADeleted) {
        AFiles = Selected;
        AExisting = Existing;
        ADeleted = Deleted;
    };
    TFolderSave Save;
    Save.OutputFolder = (Dir.path() + "/out").toStdString();
    Save.PrepareInfo();
    Save.PrepareRecovery();
    Save.Recovery();
    RecoveryMasterLink->OnGetSelectedFiles = nullptr;
    EXPECT_EQ(Save.FailedCount(), 0);
    const std::string Out = Save.OutputFolder;
    EXPECT_EQ(ReadAll(Out + "/bravo.txt"), ReadAll((Dir.path() + "/bravo.txt").toStdString()));
    EXPECT_EQ(ReadAll(Out + "/bravo.bin"), ReadAll((Dir.path() + "/bravo.bin").toStdString()));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Out + "/alpha.txt")));
}

// The offscreen platform's drag ends at once and a synthetic drop event
// carries no source, so the drag's two halves are checked apart: the file
// list's rows can start a drag (a drag starts only with their mime data),
// and the recovery list's drop handler takes the drag's source as a drop
// would hand it over.
TEST_F(RecoveryListWindow, RowsDraggedFromTheFileListAreAdded)
{
    const QString A = MakeImage("alpha");
    if (A.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    Main.resize(1200, 800);
    Main.show();
    Wait(50);
    const int DA = MountAndAnalyse(A);
    ASSERT_GE(DA, 0);
    Main.SelectNode(Folders->GetRootNode(DA), false);
    Wait(50);
    const std::int32_t Txt = FileOf(DA, "alpha.txt");
    ASSERT_GE(Txt, 0);
    Main.frFileList->SelectItem(Txt);
    Main.CheckActionsEnabled();
    ASSERT_TRUE(Main.Action("actRecovery")->isEnabled());
    TfrRecoveryList* List = Main.frRecoveryList;

    QTreeView* Details = Main.frFileList->DetailsView();
    QModelIndex Row;
    for (int r = 0; r < Details->model()->rowCount(); ++r)
        if (Details->model()->index(r, 0).data(TFileListModel::FileNumberRole).toLongLong() == Txt)
            Row = Details->model()->index(r, 0);
    ASSERT_TRUE(Row.isValid());
    EXPECT_TRUE(Details->model()->flags(Row) & Qt::ItemIsDragEnabled);
    std::unique_ptr<QMimeData> Mime(Details->model()->mimeData({Row}));
    EXPECT_NE(Mime, nullptr);

    struct TCase {
        const char* What;
        QObject* Source;
        bool Accepted;
    };
    const std::vector<TCase> Cases = {
        {"another program (no source)", nullptr, false},
        {"the folder tree", Main.tvFolders, false},
        {"the file list's details", Details, true},
        {"the file list's icons, the same row again", Main.frFileList->IconView(), true},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(List->AcceptsDropFrom(C.Source), C.Accepted) << C.What;
        EXPECT_EQ(List->DropFrom(C.Source), C.Accepted) << C.What;
    }
    EXPECT_EQ(List->FileNumbers(), std::vector<std::int32_t>{Txt});

    // A drag event of another program is ignored and adds nothing.
    List->ClearAll();
    QMimeData Other;
    Other.setText("alpha.txt");
    QWidget* Target = List->lvIcons->viewport();
    QDragEnterEvent Enter(Target->rect().center(), Qt::CopyAction, &Other, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &Enter);
    EXPECT_FALSE(Enter.isAccepted());
    QDropEvent Drop(QPointF(Target->rect().center()), Qt::CopyAction, &Other, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &Drop);
    EXPECT_TRUE(List->FileNumbers().empty());

    // Every view style of both lists keeps the drag and the drop (a new
    // view mode of a list view turns them off).
    for (int Style = 0; Style <= 5; ++Style) {
        Main.frFileList->ChangeViewStyle(Style);
        EXPECT_TRUE(Main.frFileList->IconView()->dragEnabled()) << "file list style " << Style;
    }
    for (int Style = 0; Style < 5; ++Style) {
        List->ChangeListViewStyle(Style);
        QAbstractItemView* Shown = Style == 1 ? static_cast<QAbstractItemView*>(List->lvDetails) : List->lvIcons;
        EXPECT_TRUE(Shown->viewport()->acceptDrops()) << "recovery list style " << Style;
    }

    // While saving is not possible (a group of the tree, no row chosen)
    // nothing drops.
    Main.SelectNode(Main.FolderTree()->Parent(Folders->GetRootNode(DA)), false);
    Wait(50);
    Main.frFileList->SelectItem(-1);
    Main.CheckActionsEnabled();
    ASSERT_FALSE(Main.Action("actRecovery")->isEnabled());
    EXPECT_FALSE(List->DropFrom(Details));
    EXPECT_TRUE(List->FileNumbers().empty());
}

// A name read from a disk that looks like markup stands as written in the
// row and in its hint.
TEST_F(RecoveryListWindow, NamesLookingLikeMarkupArePlainTextInTheRowsAndTheirHints)
{
    const QString A = MakeImage("alpha");
    if (A.isEmpty() || !RunTool("mmd", {"-i", A, "::/Docs"}) ||
        !RunTool("mcopy", {"-i", A, Dir.path() + "/alpha.txt", "::/Docs/inner.txt"}))
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    Main.resize(1200, 800);
    Main.show();
    Wait(50);
    const int DA = MountAndAnalyse(A);
    ASSERT_GE(DA, 0);
    const std::int32_t Folder = FileOf(DA, "Docs"), Inner = FileOf(DA, "inner.txt");
    ASSERT_GE(Folder, 0);
    ASSERT_GE(Inner, 0);
    // Names as a damaged or hostile volume may hold them: the folder's hint
    // lists what it holds, the file's names its folder.
    const std::string FolderName = "<i>Docs</i> & co", FileName = "<b>R&D</b> <img src=x> notes.txt";
    Files->List[std::size_t(Folder)].FileInfo.strName = FolderName;
    Files->List[std::size_t(Inner)].FileInfo.strName = FileName;
    TfrRecoveryList* List = Main.frRecoveryList;
    List->OnGetSelectedListItems = [&] { return std::vector<TShownItem>{{Inner, 0}, {Folder, 0}}; };
    List->AddFiles();
    List->ChangeListViewStyle(1);
    if (!List->isVisible())
        Main.Action("actRecoveryList")->trigger();
    QTreeView* View = List->lvDetails;
    ASSERT_TRUE(WaitFor([&] { return View->isVisible(); }));
    struct TCase {
        std::int32_t Row;
        std::string Shown, InHint;
    };
    for (const TCase& C : {TCase{Folder, FolderName, FileName}, TCase{Inner, FileName, FolderName}}) {
        const QModelIndex Row = View->model()->index(List->Items.RowOf(C.Row), 0);
        EXPECT_EQ(Row.data(Qt::DisplayRole).toString().toStdString(), C.Shown);
        const QPoint At = View->visualRect(Row).center();
        QHelpEvent Help(QEvent::ToolTip, At, View->viewport()->mapToGlobal(At));
        QCoreApplication::sendEvent(View->viewport(), &Help);
        const QString Hint = QToolTip::text();
        EXPECT_TRUE(Hint.contains(QString::fromStdString(C.InHint).toHtmlEscaped())) << Hint.toStdString();
        EXPECT_FALSE(Hint.contains("<b>R") || Hint.contains("<i>D")) << Hint.toStdString();
        if (C.Row == Inner) {
            // It stays longer than a second (the time before it shows again
            // is no time to hide it).
            Wait(1300);
            EXPECT_TRUE(QToolTip::isVisible());
        }
        QToolTip::hideText();
    }
}

TEST_F(RecoveryListWindow, ThePreviewItemShowsARowsFileAndGoesWithTheRowAndTilesAreTheFileListsTiles)
{
    const QString A = MakeImage("alpha");
    if (A.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    TfMain Main(nullptr, {});
    Main.resize(1200, 800);
    Main.show();
    Wait(50);
    const int DA = MountAndAnalyse(A);
    ASSERT_GE(DA, 0);
    const std::int32_t Txt = FileOf(DA, "alpha.txt"), Bin = FileOf(DA, "alpha.bin");
    std::int32_t Root = -1;
    for (std::size_t i = 0; i < Files->List.size(); ++i)
        if (Files->List[i].FileInfo.aDriveNumber == DA && TFiles::IsRootDir(Files->List[i].FileInfo))
            Root = std::int32_t(i);
    ASSERT_GE(Txt, 0);
    ASSERT_GE(Root, 0);
    TfrRecoveryList* List = Main.frRecoveryList;
    std::vector<TShownItem> Rows{{Txt, 7}, {Bin, 0}, {Root, 0}};
    List->OnGetSelectedListItems = [&] { return Rows; };
    List->AddFiles();
    // The preview pane is off; the item switches it on and shows the file
    // as one of the list, with the icon its row shows.
    if (Main.Action("actPreview")->isChecked())
        Main.Action("actPreview")->trigger();
    ASSERT_FALSE(Main.frPreview->isVisible());
    const auto Shown = [&] { return Main.frPreview->frPreview_main->PreviewedFile.FileIndex; };
    EXPECT_FALSE(List->actPreview->isEnabled()) << "no row selected";
    List->SelectRow(List->Items.RowOf(Txt));
    EXPECT_TRUE(List->actPreview->isVisible() && List->actPreview->isEnabled());
    List->actPreview->trigger();
    EXPECT_TRUE(Main.Action("actPreview")->isChecked());
    EXPECT_TRUE(Main.frPreview->isVisible());
    EXPECT_TRUE(Main.frPreview->IsRecoveryListPreview());
    EXPECT_EQ(Shown(), Txt);
    EXPECT_EQ(Main.frPreview->OnGetSelectedIconIndex(true), 7);
    Wait(100);
    // A folder's row shows nothing.
    List->SelectRow(List->Items.RowOf(Root));
    List->actPreview->trigger();
    EXPECT_EQ(Shown(), -1);
    // Deleting the shown file's row clears the preview.
    List->SelectRow(List->Items.RowOf(Txt));
    List->actPreview->trigger();
    ASSERT_EQ(Shown(), Txt);
    List->actDelete->trigger();
    EXPECT_EQ(Shown(), -1);
    EXPECT_EQ(List->Items.RowOf(Txt), -1);
    // The tile style draws rows with the file list's tiles: the drive's top
    // folder asks for the drive's used-space bar.
    if (!Main.Action("actRecoveryList")->isChecked())
        Main.Action("actRecoveryList")->trigger();
    List->ChangeListViewStyle(4);
    // The list lays its rows out after the style change (on a busy machine
    // later than a fixed pause), and the pane may be short: the folder's
    // tile is brought into view and drawn until the drive's row asked.
    EXPECT_TRUE(WaitFor([&] {
        List->lvIcons->scrollTo(List->lvIcons->model()->index(List->Items.RowOf(Root), 0));
        List->lvIcons->viewport()->grab();
        return std::any_of(List->DiskSizes.begin(), List->DiskSizes.end(),
                           [&](const TTileInfoDiskSize& E) { return E.aDriveNumber == DA; });
    }));
    // A preview of the file list stays when the list is cleared.
    Main.frPreview->PreviewFile(Bin, false);
    List->ClearAll();
    EXPECT_EQ(Shown(), Bin);
    Main.frPreview->ClearPreview();
    Wait(50);
}

}  // namespace
