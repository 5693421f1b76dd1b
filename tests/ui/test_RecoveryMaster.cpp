// The recovery wizard offscreen, end to end on a FAT volume made by mkfs.fat
// and mtools: target page, options with the counted size and free space,
// progress, finish; the stop question on Escape and the close box; the
// remembered target; AutoClose; and the file-exists and rename dialogs.
// With VELMORA_SHOTS_DIR set, each page and dialog is saved there as PNG.
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uMemoryFolderTree.h"
#include "fs/e_uAnalyserTable.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/ui/uFTPPages.h"
#include "recovery/ui/uFileExists.h"
#include "recovery/ui/uRecoveryMaster.h"
#include "recovery/ui/uRename.h"
#include "recovery/ui/uChangeFirstCluster.h"
#include "fs/windows/e_uFAT.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uSystemIcons.h"

#include <cstring>

#include <QCheckBox>
#include <QKeyEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QHeaderView>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace {

// Pending layout and paint events are delivered before the grab, so the picture shows the state
// the test has just set. The widget is grabbed and checked even when no directory is set; the
// variable decides only whether the picture is also written, as the given name plus .png.
void Shot(QWidget* AWidget, const char* AName)
{
    QCoreApplication::processEvents();
    const QPixmap Picture = AWidget->grab();
    EXPECT_FALSE(Picture.isNull());
    if (const char* Dir = std::getenv("VELMORA_SHOTS_DIR"))
        Picture.save(QString(Dir) + "/" + AName + ".png");
}

// True only when the tool started, ended by itself within 20 seconds and returned exit code 0. A
// program that is not installed fails the wait and gives false as well, so callers cannot tell a
// missing tool from a failing one.
bool RunTool(const QString& ATool, const QStringList& AArgs)
{
    QProcess P;
    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    // Tells the mtools programs to leave out their sanity checks of the disk geometry, which an
    // image file may not meet. Other tools started here ignore the variable.
    Env.insert("MTOOLS_SKIP_CHECK", "1");
    P.setProcessEnvironment(Env);
    P.start(ATool, AArgs);
    return P.waitForFinished(20000) && P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
}

// Reads the bytes unchanged, white space included. A file that cannot be opened gives an empty
// string, the same result as an empty file, so comparisons against known contents also show that
// the file exists.
std::string ReadAll(const std::string& APath)
{
    std::ifstream In(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
}

// Gives each test its own temporary folder, fresh engine models and analysers, and a message box
// that answers by itself. The tests set the Master settings they need and start from a volume that
// is really mounted and analysed, so what the wizard saves can be compared byte by byte with the
// source files.
class RecoveryMasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(Dir.isValid());
        SetAppPath(VELMORA_BINARY_DIR "/");
        LoadLanguageFile("English");
        LoadCommonLanguage("English");
        CreateEngineModels();
        CreateEngineAnalysers();
        // The folder model works on the fixture's own tree instead of a window's. TearDown takes
        // the tree away again, because the model is global and must not keep a pointer to a
        // destroyed member.
        Folders->AssignTreeView(&Tree);
        // Passes the engine's status on to the global Analysing flag.
        OnChangeAnalysingStatus = [](std::int32_t, bool AStatus) { Analysing = AStatus; };
        // The order here must match the indexes used in TearDown: path, remember, auto close,
        // type.
        Saved = {MasterRecoveryPath, MasterRecoveryRemember, MasterAutoClose, MasterRecoveryType};
        // The settings file's defaults.
        MasterRecoveryFolders = MasterRecoveryADS = true;
        MasterRecoveryCanReplaceSymbols = false;
        MasterRecoveryUnknownSymbols = "_";
        // Stands in for the modal message box, which would wait for a user who is not there. Each
        // text is kept for the test to count or compare, and the answer is read at the time of the
        // call, so a test can change MessageAnswer while the wizard runs.
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Messages.push_back(AText);
            return MessageAnswer;
        };
    }
    void TearDown() override
    {
        // The message hook captured this fixture, so the hooks are reset before the fixture goes
        // away.
        EngineHooks::ResetToDefaults();
        OnChangeAnalysingStatus = nullptr;
        // TearDown also runs when SetUp stopped at its ASSERT, before the models were created,
        // hence the check for null.
        if (Folders)
            Folders->AssignTreeView(nullptr);
        FreeEngineAnalysers();
        MasterRecoveryPath = std::get<0>(Saved);
        MasterRecoveryRemember = std::get<1>(Saved);
        MasterAutoClose = std::get<2>(Saved);
        MasterRecoveryType = std::get<3>(Saved);
        // The wizard tests set this global to true before they start the wizard; it must not carry
        // over into the next test.
        Recovering = false;
    }
    // A FAT16 image with a.txt, Docs/b.txt and Docs/big.bin, analysed;
    // the drive's top entry, -1 when the tools are missing.
    std::int32_t MakeVolume()
    {
        // Builds the image in a fixed order: an empty file of full size, the file system on it,
        // the Docs folder, then the files copied in. Only then is it mounted and analysed. Returns
        // an index into Files->List, which the tests hand to the wizard as TreeNodeFile.
        const QString Img = Dir.path() + "/vol.img";
        QFile F(Img);
        // 16 << 20 is 16,777,216 bytes. Growing the file by resize fills it without writing the
        // content out, and the file is closed before mkfs.fat opens it.
        if (!F.open(QIODevice::WriteOnly) || !F.resize(16 << 20))
            return -1;
        F.close();
        std::ofstream(Dir.path().toStdString() + "/a.txt") << "alpha\n";
        std::ofstream(Dir.path().toStdString() + "/b.txt") << "bravo\n";
        {
            // The block ends the stream's life, so the last buffered bytes are on disk before
            // mcopy reads the file.
            std::ofstream Big(Dir.path().toStdString() + "/big.bin", std::ios::binary);
            // The shift is done before the comparison, so this writes 3,145,728 bytes. Byte i is i
            // * 7 modulo 256: 0, 7, 14 and so on, repeating after 256 bytes. A large file is
            // needed so that the save reports progress in steps and the archive test fills several
            // volumes.
            for (int i = 0; i < 3 << 20; ++i)
                Big.put(static_cast<char>(i * 7));
        }
        const QString Src = Dir.path();
        // The chain stops at the first tool that fails. A failure is recorded here besides the -1,
        // which by itself only makes the caller skip.
        if (!RunTool("mkfs.fat", {"-F", "16", "-n", "WIZARD", Img}) || !RunTool("mmd", {"-i", Img, "::/Docs"}) ||
            !RunTool("mcopy", {"-i", Img, Src + "/a.txt", "::/a.txt"}) ||
            !RunTool("mcopy", {"-i", Img, Src + "/b.txt", "::/Docs/b.txt"}) ||
            !RunTool("mcopy", {"-i", Img, Src + "/big.bin", "::/Docs/big.bin"})) {
            ADD_FAILURE() << "mtools";
            return -1;
        }
        // A true result from Mount is not taken as enough: the number of drives must have changed
        // too, since the new drive is then looked up as the last one.
        const std::int32_t Before = Drives->Count();
        if (!Drives->Mount(Img.toStdString()) || Drives->Count() == Before) {
            ADD_FAILURE() << "mount";
            return -1;
        }
        const std::int32_t Drive = Drives->Count() - 1;
        const TDriveInfo* D = Drives->Get(Drive);
        // The drive needs a root node in the tree before it can be analysed; AnalyseNode then adds
        // the volume's entries to Files->List.
        TTreeNode Node = Folders->AddParent(D->Caption, Drive, FileMarkers::Root, D->DriveIcon, nullptr);
        // Starts from a blank analysis record, so nothing set by an earlier test takes part in
        // this one.
        PartRecAnalyseInfo = TPartRecAnalyseInfo{};
        Folders->AnalyseNode(Node, false);
        // Entries are matched by drive number as well, because the list can hold more than one
        // drive's files.
        for (std::size_t i = 0; i < Files->List.size(); ++i)
            if (Files->List[i].FileInfo.aDriveNumber == Drive && TFiles::IsRootDir(Files->List[i].FileInfo)) {
                // Kept because the saved files land in a folder of this name below the target, and
                // the tests build their expected paths from it.
                TopName = Files->List[i].FileInfo.strName;
                return static_cast<std::int32_t>(i);
            }
// Reached when the analysis gave no root entry for the drive; the callers treat this like a
// missing tool and skip.
return -1;
    }

    QTemporaryDir Dir;
    TMemoryFolderTree Tree;
    // Texts of the message boxes asked for so far, oldest first.
    std::vector<std::string> Messages;
    // The button reported for the next message box. Tests switch it to IDCANCEL and back while a
    // save is running.
    int MessageAnswer = EngineHooks::IDOK;
    std::string TopName;
    // Settings as they were before the test: path, remember, auto close, type.
    std::tuple<std::string, bool, bool, int> Saved;
};

// RunRecoveryMaster does not return until the wizard is closed, so the test steers it from a timer
// that fires inside the wizard's own event loop. It goes through the pages twice, saving into the
// same folder, and stores what it sees in locals that are checked after the wizard has gone.
TEST_F(RecoveryMasterTest, SavesADriveThroughEveryPage)
{
    const std::int32_t Top = MakeVolume();
    if (Top < 0)
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    const std::string Out = Dir.path().toStdString() + "/out";
    MasterRecoveryPath = Out;
    MasterRecoveryRemember = false;
    MasterAutoClose = false;
    MasterRecoveryType = 7;  // any other value than 1 and 2: a folder
    TRecoverySelectionSource Source;
    Source.TreeNodeFile = Top;

    std::vector<int> Pages;
    std::vector<std::int64_t> TitleValues;
    // Makes sure the page signal is connected once, not on each tick.
    bool Watching = false;
    // The page and save count of the last handled tick; -1 matches no page, so the first page is
    // always handled.
    int LastActed = -1, LastSaves = -1;
    int Saves = 0, StopQuestions = 0;
    bool CloseIgnored = false, FirstBarAtZero = false, SecondBarAtZero = false;
    QString Required, Available;
    // The timer has no parent. It is deleted by deleteLater from its own handler on the last
    // finish page, because an object must not be deleted directly while it is emitting the signal
    // being handled.
    auto* Poll = new QTimer();
    QObject::connect(Poll, &QTimer::timeout, [&] {
        TfRecoveryMaster* M = RecoveryMaster();
        // Nothing is done before the wizard is up or while another modal window lies over it.
        if (!M || !M->isVisible() || QApplication::activeModalWidget() != M)
            return;
        // Every page shown is recorded as it is shown (a quick page may
        // come and go between two ticks); the ticks act on the page shown.
        if (!Watching) {
            Watching = true;
            // currentChanged reports only later changes, so the page already showing is added by
            // hand.
            Pages.push_back(M->ActivePage());
            QObject::connect(M->pcMain, &QStackedWidget::currentChanged, [&](int APage) { Pages.push_back(APage); });
        }
        const int Page = M->ActivePage();
        // A page stays up for many ticks of 10 ms. Without this test its button click would be
        // queued again on each of them.
        if (Page == LastActed && Saves == LastSaves)
            return;
        LastActed = Page;
        LastSaves = Saves;
        if (Page == 0) {
            // Type 7 is neither 1 nor 2, so the folder choice must be the one marked.
            EXPECT_TRUE(M->frmCheckRecoverType->rbSave->isChecked());
            EXPECT_FALSE(M->btnBack->isVisible());
            if (Saves == 0)
                Shot(M, "0-target");
            // The click is queued rather than made here, so this handler returns before the wizard
            // leaves the page.
            QTimer::singleShot(0, M->btnNext, &QPushButton::click);
        } else if (Page == 3) {
            // Read while the page exists and checked once the wizard is closed. The progress bar
            // is read here too, before each save starts: in the second round a zero shows that the
            // first run's end value was cleared.
            Required = M->frmSaveOptions->lblSpaceRequired->text();
            Available = M->frmSaveOptions->lblSpaceAvailable->text();
            (Saves == 0 ? FirstBarAtZero : SecondBarAtZero) = M->frmSaveProgress->pbMain->value() == 0;
            if (Saves == 0) {
                Shot(M, "3-options");
                // A relative folder is refused on leaving the page.
                M->frmSaveOptions->edPath->setText("relative/out");
                // Clicked directly, unlike the other steps, because the refusal is checked in the
                // very next line: the page must still be 3.
                M->btnNext->click();
                EXPECT_EQ(M->ActivePage(), 3);
                M->frmSaveOptions->edPath->setText(QString::fromStdString(Out));
                // The progress page is watched from the save's own progress.
                auto Old = M->frmSaveProgress->Save.OnProgress;
                // Wraps the page's own progress handler. Old and M are locals of this tick and are
                // copied into the new handler; the test's variables can be taken by reference
                // because they live until RunRecoveryMaster has returned.
                M->frmSaveProgress->Save.OnProgress = [&, Old, M](int APosition, std::int64_t APercent) {
                    // The page's handler runs first, so the bar and texts are up to date when the
                    // picture is taken.
                    Old(APosition, APercent);
                    // Runs once in the whole test: afterwards StopQuestions is 2 and no longer 0,
                    // in the second save as well.
                    if (APosition >= 30 && StopQuestions == 0) {
                        Shot(M, "4-progress");
                        // Cancel as the answer to the stop question lets the save go on.
                        MessageAnswer = EngineHooks::IDCANCEL;
                        // Messages may already hold earlier texts, so the questions are counted as
                        // a difference.
                        const std::size_t Asked = Messages.size();
                        M->reject();  // Escape
                        M->reject();  // and again: asked every time
                        // Counted before close() is called, so the close box's own question is
                        // left out and the expected number is 2.
                        StopQuestions = int(Messages.size() - Asked);
                        M->close();  // the close box asks too and is refused
                        // A window still visible after close() has refused it.
                        CloseIgnored = M->isVisible();
                        // Back to OK for whatever is asked later in the run.
                        MessageAnswer = EngineHooks::IDOK;
                    }
                };
            }
            QTimer::singleShot(0, M->btnNext, &QPushButton::click);
        } else if (Page == 1) {
            // Saves changes only here, on the finish page, so the other pages still see 0 during
            // the first round and 1 during the second.
            ++Saves;
            // The title's percentage is taken back when the run ends (a 0).
            EXPECT_EQ(TitleValues.empty() ? -1 : TitleValues.back(), 0) << "save " << Saves;
            if (Saves == 1) {
                Shot(M, "1-finish");
                // Back to the start for a second save into the same folder.
                EXPECT_FALSE(M->btnClose->isEnabled());
                // In the second round the files are already there. Skip All is the answer to the
                // first clash and must cover the rest, so no numbered copies may appear.
                EngineHooks::ShowFileExists = [](const std::string&, const std::string&, const std::string&, bool,
                                                 EngineHooks::TRenameResult& AResult,
                                                 std::string&) { AResult = EngineHooks::TRenameResult::rrSkipAll; };
                QTimer::singleShot(0, M->btnBack, &QPushButton::click);
            } else {
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
                Poll->deleteLater();
            }
        }
    });
    Poll->start(10);
    Recovering = true;
    // The callback is global and the replacement refers to a local vector, so the former one is
    // put back as soon as the wizard returns.
    const auto OldTitle = OnSetTaskbarProgressValue;
    OnSetTaskbarProgressValue = [&](std::int64_t AValue) { TitleValues.push_back(AValue); };
    RunRecoveryMaster(TRecoverySender::rsFolders, Source);
    OnSetTaskbarProgressValue = OldTitle;
    EXPECT_FALSE(RecoveryMaster());
    // Target, options, progress, finish, and the same again for the second save.
    EXPECT_EQ(Pages, (std::vector<int>{0, 3, 4, 1, 0, 3, 4, 1}));
    EXPECT_EQ(Saves, 2);
    EXPECT_EQ(StopQuestions, 2);
    EXPECT_TRUE(CloseIgnored);
    EXPECT_TRUE(FirstBarAtZero);
    EXPECT_TRUE(SecondBarAtZero);
    EXPECT_NE(Required.toStdString().find("MB"), std::string::npos) << Required.toStdString();
    EXPECT_FALSE(Available.isEmpty());
    // This local path hides the fixture member of the same name, which holds the old settings.
    const std::string Saved = Out + "/" + TopName;
    EXPECT_EQ(ReadAll(Saved + "/a.txt"), "alpha\n");
    EXPECT_EQ(ReadAll(Saved + "/Docs/b.txt"), "bravo\n");
    // Compared inside EXPECT_TRUE so that a difference does not print 3 MiB of bytes.
    EXPECT_TRUE(ReadAll(Saved + "/Docs/big.bin") == ReadAll(Dir.path().toStdString() + "/big.bin"));
    EXPECT_FALSE(std::filesystem::exists(Saved + "/a (2).txt")) << "Skip All held in the second save";
}

// With a remembered target the wizard must open on page 3, and with AutoClose it must end by
// itself. The timer therefore clicks Next on the options page and nowhere else; if the wizard
// waited on its finish page, the run would not end.
TEST_F(RecoveryMasterTest, RememberedTargetSkipsTheFirstPageAndAutoCloseEndsTheWizard)
{
    const std::int32_t Top = MakeVolume();
    if (Top < 0)
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    MasterRecoveryPath = Dir.path().toStdString() + "/out2";
    MasterRecoveryRemember = true;
    // Like 7 in the test before, 0 is neither 1 nor 2 and means a folder.
    MasterRecoveryType = 0;
    MasterAutoClose = true;
    TRecoverySelectionSource Source;
    Source.TreeNodeFile = Top;
    std::vector<int> Pages;
    QString Required;
    auto* Poll = new QTimer();
    QObject::connect(Poll, &QTimer::timeout, [&] {
        TfRecoveryMaster* M = RecoveryMaster();
        if (!M || !M->isVisible() || QApplication::activeModalWidget() != M)
            return;
        // Adds a page only when it differs from the last one noted, so the click below is queued
        // once.
        if (Pages.empty() || Pages.back() != M->ActivePage()) {
            Pages.push_back(M->ActivePage());
            if (M->ActivePage() == 3) {
                Required = M->frmSaveOptions->lblSpaceRequired->text();
                QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            }
        }
    });
    Poll->start(10);
    Recovering = true;
    RunRecoveryMaster(TRecoverySender::rsFolders, Source);
    // A direct delete is fine here because the wizard has returned and the timer's handler is not
    // running.
    delete Poll;
    ASSERT_FALSE(Pages.empty());
    EXPECT_EQ(Pages.front(), 3);
    EXPECT_FALSE(Required.isEmpty());
    EXPECT_TRUE(std::filesystem::exists(MasterRecoveryPath + "/" + TopName + "/Docs/big.bin"));
}

// Fills and shows the dialog without the modal call that a save would use, so its fields and
// buttons can be tried one by one. The first dialog allows replacing, the second does not.
TEST_F(RecoveryMasterTest, FileExistsDialog)
{
    TfFileExists D;
    D.Fill("photo.jpg", "/home/user/Recovered//", "photo (2).jpg", true);
    D.show();
    EXPECT_EQ(D.edNewFileName->text(), "photo (2).jpg");
    // The selection stops before the extension, so typing a new name keeps .jpg.
    EXPECT_EQ(D.edNewFileName->selectedText(), "photo (2)");
    // The slashes at the end are cut from the shown path, while the root path in the second dialog
    // keeps its only slash.
    EXPECT_EQ(D.lblPath->text(), "/home/user/Recovered");
    Shot(&D, "dialog-file-exists");
    // Taken from the dialog with the Replace group, as the measure for the narrower one below.
    const int Wide = D.width();
    D.hide();
    // A name without extension is selected whole; without replacing the
    // Replace group is gone and the dialog narrower.
    TfFileExists N;
    N.Fill("README", "/", "README (2)", false);
    N.show();
    EXPECT_EQ(N.edNewFileName->selectedText(), "README (2)");
    EXPECT_EQ(N.lblPath->text(), "/");
    EXPECT_TRUE(N.pnReplace->isHidden());
    EXPECT_LT(N.width(), Wide);
    // Blank and bad names cannot be confirmed with Rename; Rename All closes.
    for (const char* Typed : {"   ", "..", "a/b"}) {
        N.edNewFileName->setText(Typed);
        // Each of the three names must leave the dialog open and bring one message, which gives
        // the count of 3 below.
        N.btnRename->click();
        EXPECT_TRUE(N.isVisible()) << Typed;
    }
    EXPECT_EQ(Messages.size(), 3u);
    EXPECT_EQ(Messages[0], Lang_s_FileExists[1]);
    N.btnRenameAll->click();
    EXPECT_FALSE(N.isVisible());
    EXPECT_EQ(N.FRenameResult, EngineHooks::TRenameResult::rrRenameAll);
}

// Tries the dialog for names with characters that a file system may refuse. The handler is called
// directly and the result is read from FModalResult, so no modal loop is needed.
TEST_F(RecoveryMasterTest, RenameDialog)
{
    // The dialog writes both settings when Rename is accepted. TearDown does not restore these
    // two, so the test does it at its end.
    const bool SavedReplace = MasterRecoveryCanReplaceSymbols;
    const std::string SavedSymbols = MasterRecoveryUnknownSymbols;
    MasterRecoveryCanReplaceSymbols = false;
    MasterRecoveryUnknownSymbols = "_";
    {
        TfRename D(false, "a:b?.txt");
        D.show();
        EXPECT_FALSE(D.edOldFileName->isEnabled());
        // Of the two bad characters, : and ?, the first one is selected.
        EXPECT_EQ(D.edNewFileName->selectedText(), ":");
        EXPECT_FALSE(D.edUnknownSymbols->isEnabled());
        Shot(&D, "dialog-rename");
        // Bad characters without the replacement box: a warning, the dialog stays.
        D.btnRenameClick();
        EXPECT_TRUE(D.isVisible());
        EXPECT_EQ(Messages.size(), 1u);
        // With the box: replaced, and the setting kept.
        D.cbReplaceSymbols->setChecked(true);
        // Both bad characters are replaced by the new symbol, turning a:b?.txt into a-b-.txt. The
        // same call that was refused before now succeeds, since the box is checked.
        D.edUnknownSymbols->setText("-");
        D.btnRenameClick();
        EXPECT_EQ(D.edNewFileName->text(), "a-b-.txt");
        EXPECT_EQ(D.FModalResult, 1);
        EXPECT_TRUE(MasterRecoveryCanReplaceSymbols);
        EXPECT_EQ(MasterRecoveryUnknownSymbols, "-");
        // A blank name disables Rename.
        D.edNewFileName->setText("  ");
        EXPECT_FALSE(D.btnRename->isEnabled());
    }
    {
        // The first argument alone selects the other window title.
        TfRename F(true, "x|y");
        EXPECT_EQ(F.windowTitle().toStdString(), Lang_s_Rename[1]);
    }
    // The replacement is one whole character, typed or set; an empty one
    // with the box checked keeps the dialog open and the name as it was.
    struct TCase {
        const char* Typed;  // typed into the replacement field (nullptr: set empty)
        const char* Name;   // the new name after Rename
        int Result;         // 7: the dialog is still open, nothing chosen
    };
    // The first replacement is one character of two UTF-8 bytes, the second one of three, so
    // handling single bytes would show up as a broken name. The literals are split before b.txt
    // because b is a hexadecimal digit and would otherwise be read as part of the escape.
    for (const TCase& c : {TCase{"\xc3\xa9", "a\xc3\xa9" "b.txt", 1},
                           TCase{"\xe2\x80\x93", "a\xe2\x80\x93" "b.txt", 1},
                           TCase{nullptr, "a?b.txt", 7}}) {
        TfRename D(false, "a?b.txt");
        D.show();
        D.cbReplaceSymbols->setChecked(true);
        // The field starts out with a symbol from the settings, so it is emptied first; with
        // nullptr it stays empty.
        D.edUnknownSymbols->clear();
        if (c.Typed) {
            // A key press with key code 0 still carries its text, and the line edit inserts that
            // text as if it had been typed. sendEvent delivers it at once, so the field is filled
            // when Rename is called.
            QKeyEvent Key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(c.Typed));
            QApplication::sendEvent(D.edUnknownSymbols, &Key);
        }
        D.btnRenameClick();
        // The pictures end in 2-bytes, 3-bytes and empty, so the three cases do not overwrite each
        // other.
        Shot(&D, (std::string("dialog-rename-replacement-") + (c.Typed ? std::to_string(std::strlen(c.Typed)) + "-bytes" : "empty")).c_str());
        EXPECT_EQ(D.edNewFileName->text().toStdString(), c.Name) << (c.Typed ? c.Typed : "empty");
        EXPECT_EQ(D.FModalResult, c.Result);
        // The dialog is gone only after result 1; in the empty case it must still be showing.
        EXPECT_EQ(D.isVisible(), c.Result != 1);
    }
    MasterRecoveryCanReplaceSymbols = SavedReplace;
    MasterRecoveryUnknownSymbols = SavedSymbols;
}

}  // namespace

namespace {

// A FAT32 volume holding A.BIN, B.BIN and C.BIN; a deleted 100-byte file
// is given their first clusters as its candidates.
TEST_F(RecoveryMasterTest, FirstClusterChooser)
{
    const QString Img = Dir.path() + "/fat32.img";
    {
        QFile F(Img);
        // 40 << 20 bytes are 81,920 sectors of 512 bytes. With one sector per cluster this lies
        // above the 65,525 clusters a FAT32 volume needs at least. The file is closed at the end
        // of the block, before mkfs.fat writes to it.
        ASSERT_TRUE(F.open(QIODevice::WriteOnly) && F.resize(40 << 20));
    }
    std::vector<std::string> Bodies;
    for (char C : {'A', 'B', 'C'}) {
        std::string Body;
        // Each body repeats three letters from its own start: ABCABC, BCDBCD and CDECDE. The first
        // bytes read from a cluster therefore tell which file it belongs to. With 700 bytes each
        // body is longer than the 100 bytes of the deleted files.
        for (int i = 0; i < 700; ++i)
            Body.push_back(char(C + i % 3));
        Bodies.push_back(Body);
        std::ofstream(Dir.path().toStdString() + "/" + C + ".BIN", std::ios::binary) << Body;
    }
    if (!RunTool("mkfs.fat", {"-F", "32", "-n", "CHOOSER", Img}))
        VELMORA_SKIP_MISSING() << "mkfs.fat missing";
    for (const char* N : {"A.BIN", "B.BIN", "C.BIN"})
        ASSERT_TRUE(RunTool("mcopy", {"-i", Img, Dir.path() + "/" + N, QString("::/") + N}));
    const std::int32_t Before = Drives->Count();
    ASSERT_TRUE(Drives->Mount(Img.toStdString()) && Drives->Count() > Before);
    const std::int32_t Drive = Drives->Count() - 1;
    // The chooser is tested on FAT32, so the test stops if the volume was recognised as something
    // else.
    ASSERT_EQ(Drives->Get(Drive)->FileSystem, TFileSystem::fsFAT32);
    TTreeNode Node = Folders->AddParent(Drives->Get(Drive)->Caption, Drive, FileMarkers::Root,
                                        Drives->Get(Drive)->DriveIcon, nullptr);
    PartRecAnalyseInfo = TPartRecAnalyseInfo{};
    Folders->AnalyseNode(Node, false);
    std::vector<std::int64_t> Clusters;
    std::int64_t Parent = 0;
    // Short names are shown with a lower-case extension.
    for (const char* N : {"A.bin", "B.bin", "C.bin"})
        for (const TFile& F : Files->List)
            if (F.FileInfo.aDriveNumber == Drive && F.FileInfo.strName == N) {
                // The outer loop goes by name, so the clusters come in the order A, B, C whatever
                // the order in the list, and Clusters[k] belongs to Bodies[k].
                Clusters.push_back(F.FileInfo.FirstCluster);
                Parent = F.ParentCluster;
            }
    // Exactly three: neither a missing file nor a name found twice on this drive passes.
    ASSERT_EQ(Clusters.size(), 3u);
    // Adds an entry to the model as if the analysis had found a deleted file with three possible
    // starts, the first one chosen. It returns an index rather than a pointer, since adding
    // another entry may move the earlier ones.
    auto AddDeleted = [&](const std::string& AName) {
        TFile F;
        TFiles::ClearInfo(F.FileInfo, Drive);
        F.FileInfo.blnFolder = false;
        F.FileInfo.strName = AName;
        F.FileInfo.blnDeleted = true;
        F.FileInfo.aSize = 100;
        F.FileInfo.FirstCluster = Clusters[0];
        F.FileInfo.FirstClusters = Clusters;
        F.FileInfo.FirstClustersChanged = true;
        F.ParentCluster = Parent;
        Files->List.push_back(F);
        return std::int32_t(Files->List.size() - 1);
    };
    const std::int32_t One = AddDeleted("one.bin"), Two = AddDeleted("two.bin");

    // The dialog on its own: 13 rows for 100 bytes, the last with 4.
    {
        TfChangeFirstCluster D(true);
        D.SetFile(Files->List[std::size_t(One)], false);
        D.show();
        EXPECT_EQ(D.lbClusters->count(), 3);
        // Eight bytes go into a row: 12 full rows hold 96 bytes and the thirteenth the remaining
        // 4. Four hexadecimal pairs are parted by three spaces.
        EXPECT_EQ(D.dgData->rowCount(), 13);
        EXPECT_EQ(D.dgData->item(12, 0)->text().count(' '), 3);
        // 41, 42 and 43 are the codes of A, B and C, the start of A.BIN.
        EXPECT_EQ(D.dgData->item(0, 0)->text(), "41 42 43 41 42 43 41 42");
        EXPECT_EQ(D.dgData->item(0, 1)->text(), "ABCABCAB");
        Shot(&D, "dialog-first-cluster");
        // Choosing a row changes the entry in Files->List at once and shows the bytes of the new
        // cluster.
        D.lbClusters->setCurrentRow(1);
        EXPECT_EQ(Files->List[std::size_t(One)].FileInfo.FirstCluster, Clusters[1]);
        EXPECT_EQ(D.dgData->item(0, 1)->text(), "BCDBCDBC");
        D.btnCancel->click();  // Cancel keeps the choice
        EXPECT_EQ(Files->List[std::size_t(One)].FileInfo.FirstCluster, Clusters[1]);
        // Puts the first candidate back, because Cancel does not and the next dialogs start from
        // the same entry.
        Files->List[std::size_t(One)].FileInfo.FirstCluster = Clusters[0];
    }
    // Opened from the preview, each new choice previews the file again;
    // opened for saving, never.
    for (const bool FromPreview : {true, false}) {
        int Previewed = 0;
        // The callback refers to a counter that lives for one turn of the loop, so it is cleared
        // before the turn ends.
        OnChangePreview = [&] { ++Previewed; };
        TfChangeFirstCluster D(false);
        D.SetFile(Files->List[std::size_t(One)], FromPreview);
        D.show();
        EXPECT_EQ(Previewed, 0);
        // Row 0 is the current choice, so rows 2 and 1 are two real changes and the preview count
        // must be 2. Showing the dialog alone must not count.
        D.lbClusters->setCurrentRow(2);
        EXPECT_EQ(Files->List[std::size_t(One)].FileInfo.FirstCluster, Clusters[2]);
        D.lbClusters->setCurrentRow(1);
        EXPECT_EQ(Previewed, FromPreview ? 2 : 0);
        D.btnCancel->click();
        OnChangePreview = nullptr;
        Files->List[std::size_t(One)].FileInfo.FirstCluster = Clusters[0];
    }
    // A single candidate never shows it.
    {
        // A copy is cut down to one candidate; the entry in the list keeps its three for the saves
        // below.
        TFile Single = Files->List[std::size_t(One)];
        Single.FileInfo.FirstClusters.resize(1);
        // The last result is a global, set to 0 so that a choice made earlier has no part in this
        // check.
        ChangeFirstClusterLastResult = 0;
        EXPECT_EQ(ShowChangeFirstCluster(Single, true, false), 0);
    }

    // Saving: Save All with "Don't show in this session" writes every
    // candidate of both files and asks once; the next save asks again.
    FAT->OnShowChangeFirstClusterForm = [](TFile& AFile, bool ADontShow, bool APreview) {
        return ShowChangeFirstCluster(AFile, ADontShow, APreview);
    };
    int Asked = 0;
    auto* Poll = new QTimer();
    QObject::connect(Poll, &QTimer::timeout, [&] {
        // Answers the chooser whenever it is the active modal window and counts how often that
        // happens.
        if (auto* D = qobject_cast<TfChangeFirstCluster*>(QApplication::activeModalWidget())) {
            ++Asked;
            D->cbDontShow->setChecked(true);
            D->btnSaveAll->click();
        }
    });
    Poll->start(10);
    // Supplies the selection that the save asks for: both deleted entries, with existing and
    // deleted files allowed.
    RecoveryMasterLink->OnGetSelectedFiles = [&](TSelectedFiles& AFiles, bool& AExisting, bool& ADeleted) {
        AFiles = {{One, true}, {Two, true}};
        AExisting = ADeleted = true;
    };
    // The run number names the output folder and is also the expected count. With the box checked
    // the second file must not bring a question, so one save adds 1, and the second save must ask
    // again and reach 2.
    for (int Run = 1; Run <= 2; ++Run) {
        TFolderSave Save;
        Save.OutputFolder = Dir.path().toStdString() + "/chosen" + std::to_string(Run);
        // The information is gathered first, then the recovery is prepared and run. This is called
        // directly, without the wizard.
        Save.PrepareInfo();
        Save.PrepareRecovery();
        Save.Recovery();
        EXPECT_EQ(Asked, Run);
        for (const char* N : {"one", "two"})
            for (int k = 0; k < 3; ++k) {
                // The first candidate keeps the plain name and the others are numbered from 2:
                // one.bin, one (2).bin, one (3).bin.
                const std::string Name = std::string(N) + (k ? " (" + std::to_string(k + 1) + ")" : "") + ".bin";
                // Each copy must hold the first 100 bytes of its own candidate, which is the size
                // given to the deleted entries.
                EXPECT_EQ(ReadAll(Save.OutputFolder + "/" + Name), Bodies[std::size_t(k)].substr(0, 100)) << Name;
            }
    }
    delete Poll;
    // These hooks and the flag are global, and the selection hook refers to locals of this test,
    // so they are cleared before it ends.
    RecoveryMasterLink->OnGetSelectedFiles = nullptr;
    FAT->OnShowChangeFirstClusterForm = nullptr;
    ChangeFirstClusterDontShow = false;
}

}  // namespace

namespace {

// Runs the wizard with type 1, which leads from the target page to the ZIP options on page 5. The
// archive is stored without compression, so the number and size of its volumes follow from the
// size of the data.
TEST_F(RecoveryMasterTest, SavesIntoAZipArchiveInVolumesWithAPassword)
{
    const std::int32_t Top = MakeVolume();
    if (Top < 0)
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    const QString Archive = Dir.path() + "/out/files.zip";
    MasterZIPFile = "";
    MasterRecoveryRemember = false;
    MasterAutoClose = false;
    MasterRecoveryType = 1;
    // big.bin claims 200,000 bytes more than its chain holds: the archive
    // pads it and the finish page names it.
    for (TFile& F : Files->List)
        if (F.FileInfo.strName == "big.bin")
            F.FileInfo.aSize += 200000;
    TRecoverySelectionSource Source;
    Source.TreeNodeFile = Top;
    std::vector<int> Pages;
    QString Result;
    auto* Poll = new QTimer();
    QObject::connect(Poll, &QTimer::timeout, [&] {
        TfRecoveryMaster* M = RecoveryMaster();
        if (!M || !M->isVisible() || QApplication::activeModalWidget() != M)
            return;
        // The last noted page doubles as the mark that it has been handled, so each page is acted
        // on once.
        if (!Pages.empty() && Pages.back() == M->ActivePage())
            return;
        Pages.push_back(M->ActivePage());
        if (M->ActivePage() == 0) {
            EXPECT_TRUE(M->frmCheckRecoverType->rbCreateZIP->isChecked());
            QTimer::singleShot(0, M->btnNext, &QPushButton::click);
        } else if (M->ActivePage() == 5) {
            TfrmZIPOptions* O = M->frmZIPOptions;
            O->edPath->setText(Archive);
            O->cbVolumes->setChecked(true);
            O->cmbVolumes->setCurrentIndex(2);  // 1 MB
            EXPECT_EQ(O->VolumeSize(), 1048576);
            // 4,293,918,720 is 4,095 times 1,048,576, one MiB below 4 GiB, and so within the
            // largest file FAT32 can hold.
            O->cmbVolumes->setCurrentIndex(5);  // the FAT32 preset, in any locale
            EXPECT_EQ(O->VolumeSize(), 4293918720LL);
            // Back to volumes of 1 MB for the archive that is really written.
            O->cmbVolumes->setCurrentIndex(2);
            O->rbCompressionStore->setChecked(true);
            O->cbPassword->setChecked(true);
            // The blanks around the password are dropped, and the archive is opened with the short
            // form below.
            O->edPassword->setText("  secret  ");
            EXPECT_EQ(O->Password(), "secret");
            Shot(M, "5-zip-options");
            QTimer::singleShot(0, M->btnNext, &QPushButton::click);
        } else if (M->ActivePage() == 1) {
            // The text is copied now because the page is gone once the wizard has closed.
            Result = M->frmFinish->lblResult->text();
            Shot(M, "1-zip-finish-short");
            QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            Poll->deleteLater();
        }
    });
    Poll->start(10);
    Recovering = true;
    RunRecoveryMaster(TRecoverySender::rsFolders, Source);
    // The progress page may pass between two ticks, so only the second and the last page are
    // checked, not the full list.
    ASSERT_GE(Pages.size(), 3u);
    EXPECT_EQ(Pages[1], 5);
    EXPECT_EQ(Pages.back(), 1);
    // The setting keeps the name as typed, without the volume number.
    EXPECT_EQ(MasterZIPFile, Archive.toStdString());
    EXPECT_TRUE(Result.contains("Docs/big.bin")) << Result.toStdString();
    // 3 MiB of data stored in 1 MiB volumes.
    EXPECT_EQ(QFileInfo(Archive + ".001").size(), 1048576);
    EXPECT_TRUE(QFileInfo::exists(Archive + ".003"));
    EXPECT_FALSE(QFileInfo::exists(Archive));
    // The check with 7z is extra and is left out where the tool is not installed.
    if (RunTool("7z", {"--help"}) || QFileInfo::exists("/usr/bin/7z")) {
        EXPECT_TRUE(RunTool("7z", {"t", "-psecret", Archive + ".001"}));
        // The wrong password must fail; otherwise the success above would not show that the
        // archive is encrypted.
        EXPECT_FALSE(RunTool("7z", {"t", "-pwrong", Archive + ".001"}));
    }
}

// An archive of the same name already lies in the target folder. The run is stopped while the new
// one is being compressed, and afterwards the old one must be unchanged.
TEST_F(RecoveryMasterTest, StopDuringCompressionKeepsTheOlderArchive)
{
    const std::int32_t Top = MakeVolume();
    if (Top < 0)
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    const QString Out = Dir.path() + "/out";
    const QString Archive = Out + "/files.zip";
    ASSERT_TRUE(QDir().mkpath(Out));
    // Short, known content that is no archive, so that any overwriting shows in the comparison at
    // the end.
    std::ofstream(Archive.toStdString()) << "older";
    MasterZIPFile = "";
    MasterRecoveryRemember = false;
    MasterAutoClose = false;
    MasterRecoveryType = 1;
    TRecoverySelectionSource Source;
    Source.TreeNodeFile = Top;
    bool Watching = false, Stopped = false, Finished = false;
    int LastActed = -1;
    auto* Poll = new QTimer();
    QObject::connect(Poll, &QTimer::timeout, [&] {
        TfRecoveryMaster* M = RecoveryMaster();
        if (!M || !M->isVisible() || QApplication::activeModalWidget() != M)
            return;
        if (!Watching) {
            Watching = true;
            // The progress page's frame exists once it is shown: the stop is
            // asked from the archive's own progress, halfway through.
            QObject::connect(M->pcMain, &QStackedWidget::currentChanged, [&, M](int APage) {
                // Page 6 shows the ZIP progress; other pages, or a frame not there yet, are passed
                // over.
                if (APage != 6 || !M->frmZIPProgress)
                    return;
                // The page's handler is kept and called first, so the header and the label already
                // show the current step when they are compared.
                auto Old = M->frmZIPProgress->Zip.OnProgress;
                M->frmZIPProgress->Zip.OnProgress = [&, Old, M](int APosition) {
                    Old(APosition);
                    if (APosition >= 20 && !Stopped) {
                        // The compressing step names itself in the header.
                        EXPECT_EQ(M->lblComments->text().toStdString(), Lang_MasterZIPProgress[2]);
                        // The label must carry the same position that was reported to this call.
                        EXPECT_EQ(M->frmZIPProgress->lblProgress->text().toStdString(),
                                  FormatLangText(Lang_MasterZIPProgress[4], {std::to_string(APosition)}));
                        // Set before reject(), so later progress calls do not ask a second time.
                        Stopped = true;
                        MessageAnswer = EngineHooks::IDOK;
                        // Unlike in the folder test the answer is OK, which really stops the run.
                        M->reject();  // Escape, and OK to the stop question
                    }
                };
            });
        }
        // Keeps a page that stays up for several ticks from being handled again.
        if (M->ActivePage() == LastActed)
            return;
        LastActed = M->ActivePage();
        if (M->ActivePage() == 0) {
            QTimer::singleShot(0, M->btnNext, &QPushButton::click);
        } else if (M->ActivePage() == 5) {
            M->frmZIPOptions->edPath->setText(Archive);
            M->frmZIPOptions->cbVolumes->setChecked(false);
            M->frmZIPOptions->cbPassword->setChecked(false);
            // The choices are set outright, so the run does not depend on what the page starts
            // with.
            M->frmZIPOptions->rbCompressionStore->setChecked(true);
            // Answers the question about the archive already there.
            MessageAnswer = EngineHooks::IDOK;
            QTimer::singleShot(0, M->btnNext, &QPushButton::click);
        } else if (M->ActivePage() == 1) {
            // Shows that a stopped run still leads to the finish page and does not just close the
            // wizard.
            Finished = true;
            QTimer::singleShot(0, M->btnNext, &QPushButton::click);
            Poll->deleteLater();
        }
    });
    Poll->start(10);
    Recovering = true;
    RunRecoveryMaster(TRecoverySender::rsFolders, Source);
    EXPECT_TRUE(Stopped);
    EXPECT_TRUE(Finished);
    // The older archive is whole and nothing new is left beside it.
    EXPECT_EQ(ReadAll(Archive.toStdString()), "older");
    // Hidden files are listed as well, so a temporary file with a leading dot would be noticed.
    EXPECT_EQ(QDir(Out).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"files.zip"});
}


// A pyftpdlib server on loopback for the FTP pages; its port, 0 when it
// could not start.
int StartFtpServer(QProcess& AServer, const QString& ARoot, const QString& APasswordFile, const QString& APortFile)
{
    // Both the interpreter and the library are tried first, so a machine without them gives 0 at
    // once and does not wait for the time limit.
    if (!QFileInfo::exists("/usr/bin/python3") ||
        !RunTool("/usr/bin/python3", {"-c", "import pyftpdlib"}))
        return 0;
    AServer.start("/usr/bin/python3", {VELMORA_SOURCE_DIR "/tests/scripts/support/ftp_server.py", ARoot, "velmora",
                                       APasswordFile, APortFile});
    // The server chooses its port and writes it to the file, so a file with content means it is
    // up. A file that does not exist yet has size 0, and the wait ends after 5 seconds.
    if (!WaitFor([&] { return QFileInfo(APortFile).size() > 0; }, 5000))
        return 0;
    // Text that is not a number also gives 0, the value for a server that did not start.
    return std::atoi(ReadAll(APortFile.toStdString()).c_str());
}

// Runs the wizard with type 2 against a real server: upload options, file choice, connection,
// remote folder and log. The uploaded files are then read from the server's folder on disk. The
// TLS and password settings are checked after the run.
TEST_F(RecoveryMasterTest, UploadsToAnFTPServerThroughEveryPage)
{
    // The shared icons the window makes at start, given to the file model
    // before the volume is read.
    TfrGeneral General;
    TSystemIcons Icons;
    // The globals point to locals of this test, which is why they must be cleared before those are
    // destroyed.
    frGeneral = &General;
    SystemIcons = &Icons;
    Icons.CreateSystemImageList();
    const TModelIcons SavedIcons = ModelIcons;
    ModelIcons.FolderNormal = Icons.FolderNormal;
    ModelIcons.GetFileIcon = [&](const std::string& AName, bool ADeleted) { return Icons.GetFileIcon(AName, ADeleted); };
    // Restores the icons and clears the pointers on every way out, including a skip or a failed
    // ASSERT. Restore is declared after General and Icons, so it is destroyed before them.
    struct TRestore {
        TModelIcons Saved;
        ~TRestore()
        {
            ModelIcons = Saved;
            SystemIcons = nullptr;
            frGeneral = nullptr;
        }
    } Restore{SavedIcons};
    // Compares the drawn pixels at 20 by 20, because an icon does not tell which list index it
    // came from. A negative index never matches.
    const auto sameIcon = [&](const QIcon& AIcon, int AIndex) {
        return AIndex >= 0 && AIcon.pixmap(20, 20).toImage() == General.ilFiles20.Get(AIndex).toImage();
    };
    const std::int32_t Top = MakeVolume();
    if (Top < 0)
        VELMORA_SKIP_MISSING() << "mkfs.fat or mtools missing";
    const QString Root = Dir.path() + "/server";
    // The server starts with two folders and a file, so the remote list has folders and a file
    // type to show and a folder to choose.
    QDir().mkpath(Root + "/up");
    QDir().mkpath(Root + "/other");
    std::ofstream((Root + "/notes.txt").toStdString()) << "server file\n";
    const std::string Password = "wizard-Pass-42";
    std::ofstream(Dir.path().toStdString() + "/pw") << Password << "\n";
    QProcess Server;
    const int Port = StartFtpServer(Server, Root, Dir.path() + "/pw", Dir.path() + "/port");
    if (Port == 0)
        VELMORA_SKIP_MISSING() << "python3-pyftpdlib missing";
    MasterRecoveryRemember = false;
    MasterAutoClose = false;
    MasterRecoveryType = 2;
    // Starts from empty connection settings, so what is found after the run was typed on the
    // pages.
    MasterFTPServerName = MasterFTPUserName = MasterFTPPassword = MasterFTPRemoteDir = "";
    MasterFTPRememberPassword = false;
    MasterFTPPassiveMode = true;
    // Starts as true so that the box unticked on the connection page can be seen to reach the
    // setting.
    MasterFTPUseTLS = true;
    MasterFTPProxyUse = false;
    TRecoverySelectionSource Source;
    Source.TreeNodeFile = Top;
    std::vector<int> Pages;
    std::vector<std::string> Log;
    bool ProxyFollows = false, Passive = false, Listed = false;
    auto* Poll = new QTimer();
    QObject::connect(Poll, &QTimer::timeout, [&] {
        TfRecoveryMaster* M = RecoveryMaster();
        if (!M || !M->isVisible() || QApplication::activeModalWidget() != M)
            return;
        if (!Pages.empty() && Pages.back() == M->ActivePage())
            return;
        const int Page = M->ActivePage();
        // The list arrives from the server after the page is shown. Returning before the page is
        // noted lets the next tick try again.
        if (Page == 10 && !WaitFor([&] { return M->frmFTPClient->lvFiles->topLevelItemCount() >= 3; }, 50))
            return;
        // The run has ended when its closing line is there.
        if (Page == 11 && (M->Working() || M->frmFTPFinalAction->lvLog->topLevelItemCount() == 0 ||
                           M->frmFTPFinalAction->lblProgressValie->text() != "100%"))
            return;
        Pages.push_back(Page);
        if (Page == 0) {
            EXPECT_TRUE(M->frmCheckRecoverType->rbUploadFTP->isEnabled());
            EXPECT_TRUE(M->frmCheckRecoverType->rbUploadFTP->isChecked());
        } else if (Page == 7) {
            Shot(M, "7-ftp-upload-options");
        } else if (Page == 8) {
            TfrmFTPFiles* F = M->frmFTPFiles;
            EXPECT_TRUE(F->ExistSelection());
            // The menu's items follow their rules: the only top folder is
            // open, Docs below it closed, every node checked, none focused.
            F->vstFiles->selectionModel()->clear();
            // Brings the menu items up to date after the selection was cleared.
            F->ValidateButtons();
            // The flags come in the order select, select all, clear selection, expand all,
            // collapse all, rename.
            const auto enabled = [F] {
                std::vector<bool> E;
                for (QAction* A : {F->miSelect, F->miSelectAll, F->miClearSelection, F->miExpandAll,
                                   F->miCollapseAll, F->miRename})
                    E.push_back(A->isEnabled());
                return E;
            };
            // All nodes are checked, so Select All is off and Clear Selection on. The tree is
            // partly open, so it can be both expanded and collapsed. Without a current row, Select
            // and Rename are off.
            EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true, true, false}));
            F->ExpandAll(true);
            EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, false, true, false}));
            F->ExpandAll(false);
            EXPECT_EQ(enabled(), (std::vector<bool>{false, false, true, true, false, false}));
            F->SelectAll(false);
            // With nothing checked, Select All and Clear Selection change places.
            EXPECT_EQ(enabled(), (std::vector<bool>{false, true, false, true, false, false}));
            // A current row turns on Select and Rename; the text of Select then changes with the
            // row's check mark.
            F->vstFiles->setCurrentIndex(F->Model->index(0, 0));
            EXPECT_EQ(enabled(), (std::vector<bool>{true, true, false, true, false, true}));
            EXPECT_EQ(F->miSelect->text().toStdString(), Lang_e_Controls[24]);
            // Besides the text check, this marks the files again for the upload that follows.
            F->SelectAll(true);
            EXPECT_EQ(F->miSelect->text().toStdString(), Lang_e_Controls[25]);
            F->ExpandAll(true);
            // Folders carry the folder picture, files their type's.
            const QModelIndex TopIndex = F->Model->index(0, 0);
            EXPECT_TRUE(sameIcon(F->Model->data(TopIndex, Qt::DecorationRole).value<QIcon>(), Icons.FolderNormal));
            bool FileIcons = false;
            // a.txt is looked for by name, as its row depends on the sorting. If it is not there,
            // FileIcons stays false and the check fails.
            for (int r = 0; r < F->Model->rowCount(TopIndex); ++r) {
                const QModelIndex I = F->Model->index(r, 0, TopIndex);
                if (I.data().toString() == "a.txt")
                    FileIcons = sameIcon(I.data(Qt::DecorationRole).value<QIcon>(), Icons.GetFileIcon("a.txt", false));
            }
            EXPECT_TRUE(FileIcons);
            Shot(M, "8-ftp-files");
        } else if (Page == 9) {
            TfrmFTPOptions* O = M->frmFTPOptions;
            // A first start: passive on, the proxy controls off until asked for.
            Passive = O->cbPassiveMode->isChecked();
            O->cbUseProxy->setChecked(true);
            // The proxy fields must be enabled with the box and disabled again without it, so both
            // directions are joined in one flag.
            ProxyFollows = O->edProxyServerName->isEnabled() && O->cbProxyRememberPassword->isEnabled();
            O->cbUseProxy->setChecked(false);
            ProxyFollows = ProxyFollows && !O->edProxyServerName->isEnabled();
            O->edServerName->setText(QString("127.0.0.1:%1").arg(Port));
            O->edUserName->setText("velmora");
            O->edPassword->setText(QString::fromStdString(Password));
            O->cbUseTLS->setChecked(false);
            Shot(M, "9-ftp-connection");
        } else if (Page == 10) {
            TfrmFTPClient* C = M->frmFTPClient;
            Listed = true;
            // Row 0 is the entry that leads up, so the search for the folder begins at 1.
            for (int r = 1; r < C->lvFiles->topLevelItemCount(); ++r)
                if (C->lvFiles->topLevelItem(r)->text(0) == "up")
                    C->lvFiles->setCurrentItem(C->lvFiles->topLevelItem(r));
            EXPECT_EQ(C->DestPath(), "/up");
            // Icons: the up row's, folders', and a file's type.
            QHeaderView* H = C->lvFiles->header();
            for (int r = 0; r < C->lvFiles->topLevelItemCount(); ++r) {
                const QTreeWidgetItem* I = C->lvFiles->topLevelItem(r);
                // Row 0 must have the up picture, notes.txt its file type's and the remaining rows
                // the folder picture.
                const int Want = r == 0                  ? Icons.Up
                                 : I->text(0) == "notes.txt" ? Icons.GetFileIcon("notes.txt", false)
                                                             : Icons.FolderNormal;
                EXPECT_TRUE(sameIcon(I->icon(0), Want)) << I->text(0).toStdString();
            }
            // The sort arrow follows the header clicks; widths are kept.
            const auto arrow = [H] { return std::make_pair(H->sortIndicatorSection(), H->sortIndicatorOrder()); };
            EXPECT_TRUE(H->isSortIndicatorShown());
            EXPECT_EQ(arrow(), std::make_pair(0, Qt::AscendingOrder));
            // A click on the sorted column reverses it, and a click on another column starts
            // ascending: 0 down, 2 up, 2 down, 0 up. This ends in the order it began with.
            for (const auto& [Column, Order] : {std::make_pair(0, Qt::DescendingOrder), std::make_pair(2, Qt::AscendingOrder),
                                                std::make_pair(2, Qt::DescendingOrder), std::make_pair(0, Qt::AscendingOrder)}) {
                // The header's signal is emitted directly, in place of a mouse click.
                emit H->sectionClicked(Column);
                EXPECT_EQ(arrow(), std::make_pair(Column, Order));
            }
            // Widening the first column must change its stored width alone and leave the sort
            // arrow as it was.
            H->resizeSection(0, 250);
            EXPECT_EQ(C->ListViewColumnsWidth, (std::vector<int>{250, 100, 130}));
            EXPECT_EQ(arrow(), std::make_pair(0, Qt::AscendingOrder));
            // The target folder is chosen again by name after the sorting, because the upload goes
            // to the current row.
            for (int r = 1; r < C->lvFiles->topLevelItemCount(); ++r)
                if (C->lvFiles->topLevelItem(r)->text(0) == "up")
                    C->lvFiles->setCurrentItem(C->lvFiles->topLevelItem(r));
            EXPECT_EQ(C->DestPath(), "/up");
            Shot(M, "10-ftp-browser");
            M->btnNext->setFocus();
        } else if (Page == 11) {
            TfrmFTPFinalAction* F = M->frmFTPFinalAction;
            // The lines are copied because the page no longer exists when they are checked.
            for (int i = 0; i < F->lvLog->topLevelItemCount(); ++i)
                Log.push_back(F->lvLog->topLevelItem(i)->text(0).toStdString());
            EXPECT_EQ(F->lblProgressValie->text(), "100%");
            Shot(M, "11-ftp-upload-log");
            Poll->deleteLater();
        }
        QTimer::singleShot(0, M->btnNext, &QPushButton::click);
    });
    Poll->start(10);
    Recovering = true;
    RunRecoveryMaster(TRecoverySender::rsFolders, Source);
    // The waits above come before a page is noted, and each page waits for a click on Next, so
    // here the full list can be compared.
    EXPECT_EQ(Pages, (std::vector<int>{0, 7, 8, 9, 10, 11}));
    EXPECT_TRUE(Passive);
    EXPECT_TRUE(ProxyFollows);
    EXPECT_TRUE(Listed);
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back(), Lang_MasterFTPClient[55]);
    // The page's comment after the run is the same for every outcome: it
    // must not say the upload failed (the log tells how it went).
    EXPECT_EQ(Lang_MasterFTPFinalAction[2].find(Lang_MasterFTPClient[56]), std::string::npos);
    // One folder for the drive's top entry, named as the tree showed it.
    const QStringList Tops = QDir(Root + "/up").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The log is printed only when the number of folders is wrong, to show how the upload went
    // before the ASSERT ends the test.
    if (Tops.size() != 1)
        for (const std::string& Line : Log)
            ADD_FAILURE() << Line;
    ASSERT_EQ(Tops.size(), 1);
    // The folder's name is taken from the server's disk, so the check does not depend on how the
    // upload writes the drive's name.
    const std::string Up = (Root + "/up/" + Tops.front()).toStdString();
    EXPECT_EQ(ReadAll(Up + "/a.txt"), "alpha\n");
    EXPECT_EQ(ReadAll(Up + "/Docs/b.txt"), "bravo\n");
    EXPECT_TRUE(ReadAll(Up + "/Docs/big.bin") == ReadAll(Dir.path().toStdString() + "/big.bin"));
    // "Remember password" was off: the settings keep no password, and the
    // file written holds none either way (no keyring here).
    EXPECT_EQ(MasterFTPPassword, "");
    EXPECT_EQ(MasterFTPServerName, QString("127.0.0.1:%1").arg(Port).toStdString());
    EXPECT_FALSE(MasterFTPUseTLS);
    // The file is written once without and once with a remembered password. In the second round
    // the setting does hold the password, and the text must still not contain it.
    for (const bool Remember : {false, true}) {
        MasterFTPRememberPassword = Remember;
        MasterFTPPassword = Remember ? Password : "";
        const std::string Ini = Dir.path().toStdString() + "/Settings.ini";
        SetSettingsFileName(Ini);
        SaveSettings();
        SetSettingsFileName("");
        const std::string Text = ReadAll(Ini);
        // Shows that the FTP settings were really written; without this, an empty file would pass
        // the password check.
        EXPECT_NE(Text.find("Master_FTP"), std::string::npos);
        EXPECT_EQ(Text.find(Password), std::string::npos) << "remember " << Remember;
        EXPECT_NE(Text.find("UseTLS"), std::string::npos);
    }
    MasterFTPPassword.clear();
    // The server runs until it is killed. The short wait lets the process end before its QProcess
    // object is destroyed.
    Server.kill();
    Server.waitForFinished(2000);
}

}  // namespace
