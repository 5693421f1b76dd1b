// Browsing: the file list's model and ordering, the status bar's texts and
// clock, and the analysis wizard driven end to end on FAT images made by
// mkfs.fat and mtools.
#include "TestSupport.h"
#include "UiWindowTest.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFolderPaths.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "preview/uPreviewLink.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/main/uAnalyseMaster.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"
#include "ui/main/uMasterPages.h"
#include "ui/main/uStatusBar.h"

#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// A FAT16 volume with two folders, a deleted file and a deleted folder.
QString MakeFatImage(const QString& ADir)
{
    // An empty result means that a tool was missing or failed; callers then skip the test instead
    // of failing it.
    const QString Img = ADir + "/fat.img";
    if (!RunTool("mkfs.fat", {"-C", "-F", "16", "-n", "BROWSE", Img, "16384"}))
        return {};
    // The arguments are taken by value and prepended in reverse, so that a call ends up as -i, the
    // image, then the tool's own arguments. The mtools programs need the image named this way to
    // work on a file instead of a drive.
    auto M = [&](const QString& ATool, QStringList AArgs) {
        AArgs.prepend(Img);
        AArgs.prepend("-i");
        return RunTool(ATool, AArgs);
    };
    QFile F(ADir + "/a.txt");
    F.open(QIODevice::WriteOnly);
    F.write(QByteArray(3000, 'a'));
    F.close();
    bool Ok = M("mmd", {"::/DOCS"}) && M("mmd", {"::/PICS"}) && M("mmd", {"::/GONE"});
    for (const char* Name : {"::/DOCS/File2.txt", "::/DOCS/File10.txt", "::/DOCS/Old.txt", "::/PICS/P1.txt",
                             "::/GONE/G1.txt", "::/Top&Name.txt"})
        Ok = Ok && M("mcopy", {ADir + "/a.txt", Name});
    // Deleting comes after all copies, so the old directory entries stay behind marked as deleted.
    // These are the deleted file and folder that the scans are expected to find.
    Ok = Ok && M("mdel", {"::/DOCS/Old.txt"}) && M("mdeltree", {"::/GONE"});
    return Ok ? Img : QString();
}

// Helpers that put an image through the window the way a user would. Mount only adds the drive,
// DriveWizard arms a timer that answers the wizard later, and MountAndScan joins the two and waits
// for the end. DriveWizard returns at once, so it has to be called before the step that opens the
// wizard.
class BrowseTest : public TWindowTest {
protected:
    // The node of the drive's top entry after mounting AImage.
    TTreeNode Mount(TfMain& AMain, const QString& AImage, int& ADrive)
    {
        // The count is compared as well, because a mount that reports success without adding a
        // drive would make the last index point at some other drive.
        const int Before = Drives->Count();
        if (!Drives->Mount(AImage.toStdString()) || Drives->Count() == Before)
            return nullptr;
        ADrive = Drives->Count() - 1;
        Wait(50);
        (void)AMain;
        return Folders->GetRootNode(ADrive);
    }
    // Answers the wizard: Next on the analysis-type page (fast scan unless
    // AFull), then Finish once the finish page shows.
    void DriveWizard(bool AFull, std::function<void(TfAnalyseMaster*)> AOnProgress = {})
    {
        // The timer outlives this call, so it is created on the heap and deletes itself once the
        // finish page has been answered. deleteLater is needed there because the deletion is asked
        // for from within the timer's own timeout.
        auto* Poll = new QTimer();
        // The handler keeps copies of its captures, so the flags are shared pointers: a value set
        // in one tick is seen in the next. Without them each tick would press Next or call
        // AOnProgress again while the page is still showing.
        auto Started = std::make_shared<bool>(false);
        auto Progressed = std::make_shared<bool>(false);
        QObject::connect(Poll, &QTimer::timeout, [=, this] {
            TfAnalyseMaster* M = AnalyseMaster();
            // A message box lies over the wizard, so it is dealt with first and the tick ends
            // there. The stop question is left open on purpose: the test that provokes it gives
            // its own answers.
            if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Other messages than the stop question (the note on the
                // rights to read disks) are answered with OK.
                if (Box->text().toStdString() != Lang_e_Message[4] && Box->button(QMessageBox::Ok))
                    Box->button(QMessageBox::Ok)->click();
                return;
            }
            // Until the wizard shows, a tick does nothing, which is what allows the timer to be
            // started before the wizard exists.
            if (!M || !M->isVisible())
                return;
            // The page numbers used here are 2 for the analysis type, 3 for the progress and 4 for
            // the finish.
            if (M->ActivePage() == 2 && !*Started) {
                *Started = true;
                (AFull ? M->frmMasterAnalyseType->rbFull : M->frmMasterAnalyseType->rbFast)->click();
                // Outside this handler: the analysis runs inside the click.
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            } else if (M->ActivePage() == 3 && AOnProgress && !*Progressed) {
                *Progressed = true;
                // Called once, on the first tick that sees the progress page. A very fast analysis
                // may pass that page between two ticks, and then it is not called at all.
                AOnProgress(M);
            } else if (M->ActivePage() == 4) {
                // The labels are copied before Next is pressed, since that press closes the
                // wizard. Index 0 holds the folder text, index 1 the file text.
                FinishTexts = {M->frmMasterFinish->lblFolders->text(), M->frmMasterFinish->lblFiles->text()};
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
                Poll->deleteLater();
            }
        });
        Poll->start(20);
    }
    // Mounts AImage and runs a fast scan of it through the wizard, opened
    // by expanding the drive's node; nullptr when either fails.
    TTreeNode MountAndScan(TfMain& AMain, const QString& AImage, int& ADrive)
    {
        const TTreeNode Root = Mount(AMain, AImage, ADrive);
        if (!Root)
            return nullptr;
        // Armed before Expand, because expanding the node is what brings up the wizard.
        DriveWizard(false);
        AMain.FolderTree()->Select(Root);
        AMain.FolderTree()->Expand(Root);
        // Both conditions count: the node must have lost its unanalysed state and the wizard must
        // be gone. Waiting for the wizard alone would succeed at once if it had not opened yet.
        if (!WaitFor([&] { return !Folders->NodeCanBeAnalysed(Root) && !AnalyseMaster(); }, 15000))
            return nullptr;
        return Root;
    }
    // Filled by DriveWizard on the finish page; it stays empty if that page is never reached.
    QStringList FinishTexts;
};

// ---- Ordering ----------------------------------------------------------------

TEST(FileListOrder, LogicalNamesCompareDigitsByValue)
{
    // Digits count as numbers and letter case is ignored, so file10 comes after FILE2. When the
    // values are equal, as with x01 and x1, the one with the leading zero comes first.
    struct {
        const char* A;
        const char* B;
        int Sign;
    } Cases[] = {{"File2", "File10", -1}, {"file10", "FILE2", 1}, {"a", "B", -1}, {"x01", "x1", -1},
                 {"abc", "abc", 0},       {"", "a", -1},          {"9", "10", -1}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.A) + " vs " + C.B);
        const int r = CompareLogical(C.A, C.B);
        // Only the sign of the result matters, so it is reduced to -1, 0 or 1 before comparing.
        EXPECT_EQ((r > 0) - (r < 0), C.Sign);
        // Swapping the two names must flip the sign; a sort needs this to give a consistent order.
        const int back = CompareLogical(C.B, C.A);
        EXPECT_EQ((back > 0) - (back < 0), -C.Sign);
    }
}

TEST_F(BrowseTest, OrderIsTheSameBelowAndAboveManyRowsAndReversesWhole)
{
    TfMain Main(nullptr, {});
    int Drive = -1;
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    ASSERT_TRUE(Mount(Main, Img, Drive));
    // Rows of every kind on one drive: the signature folder, lost-and-found,
    // folders, files of equal size, files inside lost-and-found.
    auto Add = [&](const std::string& AName, bool AFolder, std::int64_t AFirst, std::int64_t AParent,
                   std::int64_t ASize) {
        TFileInfo F;
        F.strName = AName;
        F.blnFolder = AFolder;
        F.FirstCluster = AFirst;
        F.aSize = ASize;
        F.aDriveNumber = Drive;
        // The dates follow from the sizes but in another order: 0, 2048, 4096, 6144 and 8192 give
        // 45000, 45004, 45001, 45005 and 45002. Sorting by date therefore cannot pass by sorting
        // on size, and many rows share a date.
        F.TimeStamp.dtModified = 45000 + (ASize % 7);
        return static_cast<std::int64_t>(Files->Add(F, AParent, false));
    };
    std::vector<std::int64_t> Items;
    // These two must stay the first items, as the checks below look them up as Items[0] and
    // Items[1].
    Items.push_back(Add("Signature", true, FileMarkers::SignatureResults, 99, 0));
    Items.push_back(Add("Lost", true, FileMarkers::LostAndFound, 99, 0));
    // As 300 is a multiple of 2, 5 and 10, rows i and i + 300 agree in name, kind and size and
    // differ only in their first cluster. Each name thus occurs five times, and every tenth row is
    // a folder.
    for (int i = 0; i < 1500; ++i)
        Items.push_back(Add("n" + std::to_string(i % 300) + (i % 2 ? "x" : ""), i % 10 == 0, 1000 + i, 99,
                            (i % 5) * 2048));
    for (int i = 0; i < 5; ++i)
        Items.push_back(Add("lf" + std::to_string(i), false, 500 - i, FileMarkers::LostAndFound, 10));
    for (int Column = 0; Column < 6; ++Column)
        for (int Revers : {1, -1}) {
            SCOPED_TRACE("column " + std::to_string(Column) + " direction " + std::to_string(Revers));
            std::vector<std::int64_t> All = Items;
            // Each column and direction has its own fixed seed, so a failing case can be repeated.
            std::shuffle(All.begin(), All.end(), std::mt19937(Column * 7 + Revers));
            TFileListSort S{Column, Revers, false};
            SortFileNumbers(All, S, *Files, *Drives);
            // A small part sorted alone keeps the relative order it has in
            // the whole: one order whatever the number of rows.
            std::vector<std::int64_t> Part;
            // Every 97th of the 1507 rows gives a part of 16 rows, small enough to show a sort
            // that orders short lists differently from long ones.
            for (std::size_t i = 0; i < All.size(); i += 97)
                Part.push_back(All[i]);
            std::vector<std::int64_t> PartSorted = Part;
            // The part is turned round first, so that a sort which leaves its input untouched does
            // not pass.
            std::reverse(PartSorted.begin(), PartSorted.end());
            SortFileNumbers(PartSorted, S, *Files, *Drives);
            if (Column != 1) {  // the type column has ties with no tie-break
                EXPECT_EQ(PartSorted, Part);
            }
            // Column 0 also fixes where the special folders go. Direction -1 reverses the whole
            // list, so they move to the end instead of staying on top.
            if (Column == 0) {
                if (Revers == 1) {
                    EXPECT_EQ(All.front(), Items[0]);  // the signature folder
                    EXPECT_EQ(All[1], Items[1]);       // then lost-and-found
                    EXPECT_TRUE(Files->List[static_cast<std::size_t>(All[2])].FileInfo.blnFolder);
                } else {
                    EXPECT_EQ(All.back(), Items[0]);
                    EXPECT_EQ(All[All.size() - 2], Items[1]);
                }
            }
        }
    // Equal sizes order by name, logically.
    std::vector<std::int64_t> Two = {Add("File10", false, 7000, 98, 4096), Add("File2", false, 7001, 98, 4096)};
    // Column 2 is the size, and both files have 4096 bytes, so the name decides. File10 is put in
    // first, so keeping the input order would fail.
    SortFileNumbers(Two, {2, 1, false}, *Files, *Drives);
    EXPECT_EQ(Files->List[static_cast<std::size_t>(Two.front())].FileInfo.strName, "File2");
}

TEST_F(BrowseTest, ModelPassesTheModelTesterAndReportsInsertionsAsRows)
{
    TfMain Main(nullptr, {});
    TFileListModel Model;
    // The tester follows the model's signals and aborts on the first broken rule, so it has to be
    // attached before the model is changed.
    QAbstractItemModelTester Tester(&Model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    int Inserted = 0;
    QObject::connect(&Model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int A, int B) {
        // The signal gives the first and last row, both included, so a single row arrives with A
        // equal to B and counts as 1.
        Inserted += B - A + 1;
    });
    Model.SetItems({0, 1, 2});
    Model.AppendItem(3);
    // One, not four: SetItems must not announce its three rows as insertions, while AppendItem
    // must announce its row.
    EXPECT_EQ(Inserted, 1);
    EXPECT_EQ(Model.rowCount(), 4);
    Model.SetDriveColumns(true);
    EXPECT_EQ(Model.columnCount(), 5);
    Model.SetDriveColumns(false);
    EXPECT_EQ(Model.columnCount(), 6);
    // A reordering carries the same four numbers in a new order; row 0 then stands for file 3.
    Model.ItemsReordered({3, 2, 1, 0});
    EXPECT_EQ(Model.FileNumberAt(0), 3);
    EXPECT_EQ(Model.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), Lang_e_Files[15]);
}

// ---- Status bar ---------------------------------------------------------------

TEST(StatusBarClock, RemainingTimeAndRefreshInterval)
{
    // The rest is elapsed time times (1 - position) / position: 60 s at 0.25 leaves 180 s, and
    // 3600 s at 0.02 leaves 176400 s, which is 49 hours or 2d 1:00:00. At position 0.0005 no
    // estimate is given. The interval is 1 for the short rests and 5 for those of hours.
    struct {
        double ElapsedMs;
        double Position;
        const char* Text;
        int Interval;
    } Cases[] = {
        {60000, 0.25, "0:03:00", 1},     {100000, 0.01, "2:45:00", 5},
        {1000, 0.0005, "", 0},           {3600000, 0.02, "2d 1:00:00", 5},
        {1000, 1.0, "0:00:00", 1},       {10000, 0.05, "0:03:10", 1},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Text);
        const std::int64_t r = RemainingSeconds(C.ElapsedMs, C.Position);
        // An empty text marks the case without an estimate. Its result is -1, which must not reach
        // the formatting below.
        if (!*C.Text) {
            EXPECT_EQ(r, -1);
            continue;
        }
        EXPECT_EQ(FormatRemainingTime(r), C.Text);
        EXPECT_EQ(NextRemainingInterval(r), C.Interval);
    }
}

TEST_F(BrowseTest, StatusTextsForFilesFoldersAndDrives)
{
    TfMain Main(nullptr, {});
    int Drive = -1;
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    ASSERT_TRUE(Mount(Main, Img, Drive));
    TFileInfo F;
    // The name holds markup, so a label that interprets rich text would show it in bold and lose
    // the tags.
    F.strName = "<b>bold</b>";
    F.aSize = 2048;
    F.aDriveNumber = Drive;
    F.blnDeleted = true;
    const std::int64_t A = Files->Add(F, 77, false);
    F.strName = "two";
    F.blnDeleted = false;
    F.aSize = 1024;
    const std::int64_t B = Files->Add(F, 77, false);
    // A is deleted itself, while B is not but lies in a deleted parent, and both get the same
    // deleted row. A count of -1 leaves out the count row and 5 adds it. For two files the sizes
    // are summed: 2048 + 1024 = 3072.
    struct {
        std::vector<std::int64_t> Files;
        bool ParentDeleted;
        std::int64_t Count;
        TStatusRows Expected;
    } Cases[] = {
        {{A}, false, -1,
         {{"<b>bold</b>", ""}, {Files->GetType("<b>bold</b>"), ""}, {Lang_StatusBar[31], FormatSize(2048)},
          {Lang_StatusBar[22], Lang_StatusBar[24]}}},
        {{B}, true, 5,
         {{"two", ""}, {Files->GetType("two"), ""}, {Lang_StatusBar[31], FormatSize(1024)},
          {Lang_StatusBar[22], Lang_StatusBar[24]}, {Lang_StatusBar[29], "5"}}},
        {{A, B}, false, -1,
         {{FormatLangText(Lang_StatusBar[30], {"2"}), ""}, {Lang_StatusBar[32] + " " + FormatSize(3072), ""}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Files.size());
        EXPECT_EQ(FileInfoRows(C.Files, C.ParentDeleted, C.Count), C.Expected);
    }
    const TStatusRows DriveRows = DriveInfoRows({Drive});
    ASSERT_GE(DriveRows.size(), 2u);
    EXPECT_EQ(DriveRows[0].Caption, Drives->Get(Drive)->Caption);
    EXPECT_EQ(DriveRows[1].Caption, Drives->GetDriveTypeCaption(Drive));
    // Names are shown as plain text: the markup stays visible.
    Main.frStatusBar->ClearInfo();
    Main.frStatusBar->AddRows(FileInfoRows({A}, false, -1));
    // The flag proves that the label was met at all; otherwise the format check inside the loop
    // might never have run.
    bool Found = false;
    for (QLabel* L : Main.frStatusBar->findChildren<QLabel*>())
        if (L->text() == "<b>bold</b>") {
            Found = true;
            EXPECT_EQ(L->textFormat(), Qt::PlainText);
        }
    EXPECT_TRUE(Found);
}

// ---- Wizard and the road of a request ------------------------------------------

TEST_F(BrowseTest, WizardAnalysesAGeneratedImageAndTheListShowsItsFiles)
{
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Drive = -1;
    const TTreeNode Root = Mount(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    // A drive that is already analysed would open no wizard, and the wait below would prove
    // nothing.
    ASSERT_TRUE(Folders->NodeCanBeAnalysed(Root));

    // Events keep flowing while the analysis runs.
    QElapsedTimer Gap;
    Gap.start();
    qint64 MaxGap = 0;
    QTimer Beat;
    QObject::connect(&Beat, &QTimer::timeout, [&] {
        // restart returns the time since the last beat, so the maximum is the longest stretch in
        // which the event loop was held up.
        MaxGap = std::max(MaxGap, Gap.restart());
    });
    DriveWizard(false, [&](TfAnalyseMaster*) {
        // Measuring starts when the progress page is first seen, which keeps the time spent
        // opening the wizard out of the result.
        Gap.restart();
        Beat.start(5);
    });
    T->Select(Root);
    T->Expand(Root);  // the road: expanding an unanalysed drive opens the wizard
    ASSERT_TRUE(WaitFor([&] { return !Folders->NodeCanBeAnalysed(Root) && !AnalyseMaster(); }, 15000));
    Beat.stop();
    EXPECT_LE(MaxGap, 50);
    ASSERT_EQ(FinishTexts.size(), 2);
    // The three folders are DOCS, PICS and the deleted GONE, so deleted folders count as found.
    EXPECT_EQ(FinishTexts[0].toStdString(), FormatLangText(Lang_MasterAnalyseFinish[5], {"3"}));

    const TTreeNode Docs = ChildByText(T, Root, "DOCS");
    TTreeNode Gone = nullptr;
    for (int i = 0; i < T->ChildCount(Root); ++i) {
        // A node's data is a number into Files->List only for some nodes, so it is checked before
        // it is used as an index. The folder is looked for by its deleted flag, because deleting
        // on FAT overwrites the first character of the short name and GONE no longer reads as
        // such.
        const std::int32_t n = T->Data(T->Child(Root, i));
        if (!Files->IsWrongNumber(n) && Files->List[static_cast<std::size_t>(n)].FileInfo.blnDeleted)
            Gone = T->Child(Root, i);
    }
    ASSERT_NE(Docs, nullptr);
    ASSERT_NE(Gone, nullptr);
    EXPECT_EQ(T->ItemOf(Gone)->data(TFolderTreeAdapter::ImageRole).toInt(), ModelIcons.FolderDeleted);

    T->Select(Docs);
    // The three rows are File2.txt, File10.txt and the deleted Old.txt. The selection fills the
    // list through the event loop, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return Main.frFileList->Model()->rowCount() >= 3; }));
    TFileListModel* M = Main.frFileList->Model();
    EXPECT_EQ(M->columnCount(), 6);
    // File2 before File10 (logical order); the deleted file shows its status.
    QStringList Names;
    for (int r = 0; r < M->rowCount(); ++r)
        Names << M->index(r, 0).data().toString();
    EXPECT_LT(Names.indexOf("File2.txt"), Names.indexOf("File10.txt")) << Names.join(",").toStdString();
    for (int r = 0; r < M->rowCount(); ++r) {
        const std::int64_t n = M->FileNumberAt(r);
        const bool Deleted = Files->List[static_cast<std::size_t>(n)].FileInfo.blnDeleted;
        EXPECT_EQ(M->index(r, 3).data().toString().toStdString(), Lang_e_Files[Deleted ? 1 : 0]);
    }
    // All six styles show the same model: style 1 uses the details view, the others share the icon
    // view. Changing the style must not change the number of rows.
    for (int Style = 0; Style < 6; ++Style) {
        SCOPED_TRACE(Style);
        Main.frFileList->ChangeViewStyle(Style);
        Wait(20);
        QWidget* V = Main.frFileList->CurrentView();
        EXPECT_TRUE(V->isVisible());
        EXPECT_EQ(V, Style == 1 ? static_cast<QWidget*>(Main.frFileList->DetailsView())
                                : static_cast<QWidget*>(Main.frFileList->IconView()));
        EXPECT_EQ(M->rowCount(), Names.size());
        // In the icon views every name gets its whole grid cell, whatever
        // the first item's name is.
        if (Style == 0 || Style == 2 || Style == 5) {
            auto* L = qobject_cast<QListView*>(V);
            ASSERT_NE(L, nullptr);
            for (int r = 0; r < M->rowCount(); ++r)
                EXPECT_EQ(L->visualRect(M->index(r, 0)).size(), L->gridSize()) << r;
        }
    }
    // The status bar describes the folder.
    Main.frFileList->ChangeViewStyle(1);
    Main.ChangeHint();
    const TStatusRows Rows = Main.frStatusBar->Rows();
    ASSERT_FALSE(Rows.empty());
    EXPECT_EQ(Rows[0].Caption, "DOCS");

    // Names from disks are plain text: a '&' in a name stays as it is.
    T->Select(Root);
    // DOCS was given three files, while the top level holds three folders and one file. Four rows
    // therefore mean that the list has moved on from DOCS.
    ASSERT_TRUE(WaitFor([&] { return Main.frFileList->Model()->RowOf(-5) == -1 && M->rowCount() >= 4; }));
    bool Amp = false;
    for (int r = 0; r < M->rowCount(); ++r)
        Amp = Amp || M->index(r, 0).data().toString() == "Top&Name.txt";
    EXPECT_TRUE(Amp);
    Main.close();
}

TEST_F(BrowseTest, EscapeOnTheProgressPageAsksEveryTimeAndStopKeepsWhatWasFound)
{
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    int Drive = -1;
    const TTreeNode Root = Mount(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    // A slow analysis: it finds one folder, then runs until stopped.
    auto Ops = std::make_shared<TAnalyserOps>();
    int Loops = 0;
    Ops->AnalyseSystem = [&](std::int32_t ADrive) {
        TFileInfo F;
        F.strName = "Found";
        F.blnFolder = true;
        F.FirstCluster = 40;
        F.aDriveNumber = ADrive;
        Files->Add(F, FileMarkers::Root, true);
        QElapsedTimer T;
        T.start();
        // The analysis runs on the window's own thread, so it must process events itself, or
        // neither the timers nor the Escape key would get through. The 8 seconds end the loop if
        // stopping does not work, so the test fails instead of hanging.
        while (Analysing && T.elapsed() < 8000) {
            ++Loops;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    };
    // Kept so that the override is later removed from the same file system it was set for.
    const TFileSystem FS = Drives->Get(Drive)->FileSystem;
    SetAnalyserOverride(FS, Ops);
    int Asked = 0;
    DriveWizard(false, [&](TfAnalyseMaster* M) {
        // First Escape: Cancel, the analysis goes on; second: OK, it stops.
        QTimer::singleShot(100, [&, M] {
            // The answer is arranged before the key is sent, because the question opens while the
            // key is being handled and would otherwise wait with nobody to answer it.
            AnswerNextModal([&](QWidget* W) {
                ++Asked;
                if (auto* Box = qobject_cast<QMessageBox*>(W))
                    Box->button(QMessageBox::Cancel)->click();
            });
            QKeyEvent Esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(M, &Esc);
            QTimer::singleShot(300, [&, M] {
                // Cancel must leave everything as it was: the analysis still running and the
                // progress page still showing.
                EXPECT_TRUE(Analysing);
                EXPECT_EQ(M->ActivePage(), 3);
                AnswerNextModal([&](QWidget* W) {
                    ++Asked;
                    if (auto* Box = qobject_cast<QMessageBox*>(W))
                        Box->button(QMessageBox::Ok)->click();
                });
                QKeyEvent Esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(M, &Esc2);
            });
        });
    });
    Main.FolderTree()->Select(Root);
    Main.FolderTree()->Expand(Root);
    // Loops above zero shows that the slow analysis really ran. Without it the wait would end at
    // once, before the wizard has opened.
    const bool Done = WaitFor([&] { return !AnalyseMaster() && Loops > 0; }, 15000);
    // Removed before the assertion, which leaves the test when it fails. The override refers to
    // local variables of this test and must not be left behind for a later one.
    SetAnalyserOverride(FS, nullptr);
    ASSERT_TRUE(Done);
    // Two questions for two key presses: an earlier Cancel does not silence the next one.
    EXPECT_EQ(Asked, 2);
    EXPECT_FALSE(Analysing);
    // What was found before the stop stays in the tree.
    EXPECT_NE(ChildByText(Main.FolderTree(), Root, "Found"), nullptr);
    Main.close();
}

TEST_F(BrowseTest, FillsNeverInterleaveAndALargeFolderFillsFast)
{
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    const TTreeNode Pics = ChildByText(T, Root, "PICS");
    const TTreeNode Docs = ChildByText(T, Root, "DOCS");
    ASSERT_TRUE(Pics && Docs);
    // 100 000 files into PICS.
    const std::int64_t PicsCluster =
        Files->List[static_cast<std::size_t>(T->Data(Pics))].FileInfo.FirstCluster;
    TFileInfo F;
    F.aDriveNumber = Drive;
    F.aSize = 100;
    for (int i = 0; i < 100000; ++i) {
        F.strName = "img" + std::to_string(i) + ".jpg";
        // Distinct first clusters, from 100000 on, keep the files apart from one another.
        F.FirstCluster = 100000 + i;
        Files->Add(F, PicsCluster, false);
    }
    QElapsedTimer Clock;
    Clock.start();
    T->Select(Pics);
    // The 100 000 added files and P1.txt, which the image already had in PICS.
    ASSERT_TRUE(WaitFor([&] { return Main.frFileList->Model()->rowCount() == 100001; }, 20000));
    const qint64 FillMs = Clock.elapsed();
    std::printf("[ figure ] 100 000 files filled the list in %lld ms\n", static_cast<long long>(FillMs));
#if !defined(__SANITIZE_ADDRESS__)
    // The time limit is left out under the address sanitizer, which slows the program too much for
    // the figure to mean anything.
    EXPECT_LT(FillMs, 1000);
#endif
    // While the large folder fills, the user picks another one: only the
    // last request's content ends in the list.
    T->Select(Root);
    // Back to a short list first, so that the rows of the first fill cannot be taken for those of
    // the next.
    ASSERT_TRUE(WaitFor([&] { return Main.frFileList->Model()->rowCount() < 100; }));
    const std::uint64_t FillsBefore = Main.FolderFills();
    // Queued before PICS is selected, so DOCS is picked at the first chance the event loop gets,
    // which can be in the middle of the large fill.
    QTimer::singleShot(0, [&] { T->Select(Docs); });
    T->Select(Pics);
    ASSERT_TRUE(WaitFor([&] {
        // The fill counter has to grow as well, because the short list of the top level already
        // meets both limits on the row count.
        return Main.FolderFills() > FillsBefore && Main.frFileList->Model()->rowCount() > 0 &&
               Main.frFileList->Model()->rowCount() < 100;
    }, 20000));
    // Time for any late rows of the large folder to arrive, so that the check below would catch
    // them.
    Wait(300);
    EXPECT_EQ(T->Selected(), Docs);
    const TFileListModel* M = Main.frFileList->Model();
    for (int r = 0; r < M->rowCount(); ++r) {
        const std::int64_t n = M->FileNumberAt(r);
        // The parent cluster tells where a row comes from: a single file of PICS in the list means
        // that two fills were mixed.
        EXPECT_NE(Files->List[static_cast<std::size_t>(n)].ParentCluster, PicsCluster);
    }
    Main.close();
}

}  // namespace

namespace {

// With VELMORA_BROWSE_SCREENSHOT=file.png: the bundled sample analysed by a
// fast scan through the wizard, its first folder open, saved as a picture.
TEST_F(BrowseTest, AnalysedSampleScreenshot)
{
    const char* File = std::getenv("VELMORA_BROWSE_SCREENSHOT");
    if (!File)
        GTEST_SKIP() << "VELMORA_BROWSE_SCREENSHOT not set";
    const QString Sample = VELMORA_BINARY_DIR "/samples/sample.img";
    if (!QFileInfo::exists(Sample))
        VELMORA_SKIP_MISSING() << "no sample image";
    TfMain Main(nullptr, {});
    Main.resize(1100, 700);
    Main.show();
    Wait(100);
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Sample, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    // A found folder with files (the signature-results folder sorts first).
    const TTreeNode Shown = ChildByText(T, Root, "Documents");
    // Without a Documents folder the last child is taken, which steers clear of the signature
    // folder at the top.
    T->Select(Shown ? Shown : T->Child(Root, T->ChildCount(Root) - 1));
    Wait(500);
    Main.frFileList->SelectItem(static_cast<int>(Main.frFileList->Model()->FileNumberAt(0)));
    Wait(500);
    EXPECT_TRUE(Main.grab().save(File));
    Main.close();
}

}  // namespace

// The "path_" command: a path below an unanalysed drive analyses the drive
// through the wizard, then selects the folder; a missing part is reported
// with the whole path. Letter case does not matter.
TEST_F(BrowseTest, PathCommandAnalysesTheDriveAndSelectsTheFolder)
{
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Drive = -1;
    const TTreeNode Root = Mount(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    TFolderTreeAdapter* T = Main.FolderTree();
    bool IsFileSystemNode = false;
    // The drive's own part of the path is asked from the tree instead of being written out, so the
    // test does not depend on how the drive is named.
    const std::string Top = GetNodePathPart(*Folders, Root, IsFileSystemNode, true);
    ASSERT_FALSE(Top.empty());

    // The path command opens the wizard on its own, so the answers have to be ready before it is
    // given.
    DriveWizard(false);
    Main.OpenPathInTree(Top + "/docs");
    ASSERT_TRUE(WaitFor([&] { return !AnalyseMaster(); }, 15000));
    const TTreeNode Docs = ChildByText(T, Root, "DOCS");
    ASSERT_NE(Docs, nullptr);
    EXPECT_EQ(T->Selected(), Docs);

    std::vector<std::string> Shown;
    // Replaces the message box by a recorder: the text can be compared, and no modal window holds
    // up the test.
    EngineHooks::ShowMessageBox = [&](const std::string& AText, int, int) {
        Shown.push_back(AText);
        return EngineHooks::IDOK;
    };
    // DOCS exists and only the last part is missing, yet the message must name the whole path.
    const std::string Missing = Top + "/DOCS/nothing here";
    Main.OpenPathInTree(Missing);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0], FormatLangText(Lang_Message[3], {Missing}));
    // A path that fails leaves the selection where it was.
    EXPECT_EQ(T->Selected(), Docs);
    // Puts the window's hooks back, since the recorder refers to Shown, which ends with this test.
    InstallWindowHooks();
}

// A window that starts in the thumbnail style (kept from the last run) draws
// thumbnails before anything was previewed: the file list's thumbnail runs
// reach the preview pane from the start.
TEST_F(BrowseTest, ThumbnailStyleKeptFromTheLastRunDrawsThumbnailsAtOnce)
{
    const QString Img = MakeFatImage(Dir.path());
    if (Img.isEmpty())
        VELMORA_SKIP_MISSING() << "mkfs.fat/mtools failed";
    // Both settings are made before the window is created, as if a former run had left them. With
    // the preview off, nothing has been previewed when the first thumbnails are asked for.
    FileListViewStyle = 5;
    PreviewIsOn = false;
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Drive = -1;
    const TTreeNode Root = MountAndScan(Main, Img, Drive);
    ASSERT_NE(Root, nullptr);
    const TTreeNode Docs = ChildByText(Main.FolderTree(), Root, "DOCS");
    ASSERT_NE(Docs, nullptr);
    Main.FolderTree()->Select(Docs);
    TFileListModel* M = Main.frFileList->Model();
    ASSERT_TRUE(WaitFor([&] { return M->rowCount() >= 3; }));
    EXPECT_EQ(Main.frFileList->ViewStyle, 5);
    // Thumbnails are looked up by file number, not by row. One is enough, as the test asks whether
    // the runs reach the preview at all.
    const auto AnyThumbnail = [&] {
        for (int r = 0; r < M->rowCount(); ++r)
            if (PreviewLink.GetFileThumbnailReceived(static_cast<std::int32_t>(M->FileNumberAt(r))))
                return true;
        return false;
    };
    // The thumbnails come in after the rows are listed, so the check is repeated for up to 10
    // seconds.
    EXPECT_TRUE(WaitFor(AnyThumbnail, 10000));
    Main.close();
}
