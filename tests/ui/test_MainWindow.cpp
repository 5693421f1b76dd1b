// The main window shell: start-up order, actions with shortcuts and rules,
// the Language menu, commands from the single-instance channel, and the
// order of closing.
#include "TestSupport.h"
#include "UiTestSupport.h"

#include "core/e_uAnalyse.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "core/e_uSystemInfo.h"
#include "core/uSettingVars.h"
#include "fs/windows/e_uSignatures.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uCommandChannel.h"
#include "ui/main/uMain.h"
#include "ui/main/uStartup.h"
#include "ui/main/uSystemIcons.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace {

// Threads of this process.
int ThreadCount()
{
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Sends as a second start does, from another thread so that this one's
// event loop can answer.
TSendResult SendFromSecondStart(const QString& APath, const std::string& AText)
{
    TSendResult Result = TSendResult::srFailed;
    bool Done = false;
    std::thread Sender([&] {
        Result = SendCommandToRunningInstance(APath, AText);
        Done = true;
    });
    WaitFor([&] { return Done; });
    Sender.join();
    return Result;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        ASSERT_TRUE(Dir.isValid());
        SetSettingsFileName((Dir.path() + "/Settings.ini").toStdString());
        MainDontAskOnClose = true;
        MainLanguage = "English";
        SetAppPath(VELMORA_BINARY_DIR "/");
    }
    void TearDown() override
    {
        // Fresh models for every test: the folder model's nodes belonged to
        // the tree of the window that is gone.
        FreeProgramInstances();
        SetSettingsFileName("");
        SetAppPath("");
        Analysing = Recovering = Searching = false;
    }
    QTemporaryDir Dir;
};

TEST_F(MainWindowTest, InstancesExistInOrderBeforeTheWindowUsesThem)
{
    // The window makes sure of them itself: no caller can forget the step.
    FreeProgramInstances();
    {
        TfMain Main(nullptr, {});
        ASSERT_TRUE(ProgramInstancesCreated());
        const std::vector<std::string> Expected = {"uSystemIcons", "e_uSignatures", "e_uFiles",
                                                   "e_uAnalyserTable", "e_uGeneral"};
        EXPECT_EQ(CreatedInstanceModules(), Expected);
        EXPECT_NE(SystemIcons, nullptr);
        EXPECT_NE(FileSignatures, nullptr);
        EXPECT_NE(Files, nullptr);
        EXPECT_NE(Folders, nullptr);
        EXPECT_NE(Drives, nullptr);
        ASSERT_NE(frGeneral, nullptr);
        // The four file lists always hold the same number of pictures.
        EXPECT_GT(frGeneral->ilFiles16.Count(), 0);
        EXPECT_EQ(frGeneral->ilFiles20.Count(), frGeneral->ilFiles16.Count());
        EXPECT_EQ(frGeneral->ilFiles32.Count(), frGeneral->ilFiles16.Count());
        EXPECT_EQ(frGeneral->ilFiles48.Count(), frGeneral->ilFiles16.Count());
        EXPECT_EQ(frGeneral->ilFolders20.Count(), frGeneral->ilFiles20.Count());
        // The models hand out the window's icons.
        EXPECT_EQ(ModelIcons.MyComputer, SystemIcons->MyComputer);
        // The folder model works on the window's tree.
        EXPECT_EQ(Folders->TreeView(), Main.FolderTree());
    }
    EXPECT_EQ(Folders->TreeView(), nullptr) << "no dangling tree after the window went";
    FreeProgramInstances();
    EXPECT_EQ(SystemIcons, nullptr);
    EXPECT_EQ(Drives, nullptr);
    EXPECT_EQ(frGeneral, nullptr);
}

TEST_F(MainWindowTest, EveryActionWithItsShortcutAndInTheMenus)
{
    TfMain Main(nullptr, {});
    const std::map<std::string, QString> Shortcuts = {
        {"actMaster", "Ctrl+M"},        {"actRecovery", "Ctrl+R"},
        {"actRecoveryFromList", "Ctrl+Alt+R"}, {"actExit", "Alt+F4"},
        {"actFindPartitions", "Ctrl+P"}, {"actCreateVirtualPartition", "Ctrl+N"},
        {"actHexViewer", "Ctrl+H"},     {"actProperties", "Alt+Return"},
        {"actFindFile", "Ctrl+F"},      {"actSelectAll", "Ctrl+A"},
        {"actHelp", "F1"},
    };
    for (const TActionDef& D : MainActionDefs()) {
        SCOPED_TRACE(D.Name);
        QAction* A = Main.Action(D.Name);
        ASSERT_NE(A, nullptr);
        const auto It = Shortcuts.find(D.Name);
        EXPECT_EQ(A->shortcut(), QKeySequence(It == Shortcuts.end() ? QString() : It->second));
    }
    EXPECT_EQ(Main.Actions().size(), MainActionDefs().size());
    // The File menu holds the recovery and exit actions.
    QMenu* File = Main.menuBar()->findChild<QMenu*>("miFile");
    ASSERT_NE(File, nullptr);
    EXPECT_TRUE(File->actions().contains(Main.Action("actRecovery")));
    EXPECT_TRUE(File->actions().contains(Main.Action("actExit")));
    // Hidden in this edition.
    EXPECT_FALSE(Main.Action("actRaidConstructor")->isVisible());
    EXPECT_FALSE(Main.Action("actStopAnalyse")->isVisible());
    Main.ChangeAnalysingStatus(-1, true);
    EXPECT_TRUE(Main.Action("actStopAnalyse")->isVisible());
    EXPECT_FALSE(Main.Action("actMountImage")->isEnabled());
    Main.ChangeAnalysingStatus(-1, false);
    EXPECT_TRUE(Main.Action("actMountImage")->isEnabled());
    // Actions whose windows are not there yet are never offered enabled.
    Main.CheckActionsEnabled();
    for (const std::string& Name : TfMain::ActionsWithoutTheirWindow()) {
        SCOPED_TRACE(Name);
        ASSERT_NE(Main.Action(Name), nullptr);
        EXPECT_FALSE(Main.Action(Name)->isEnabled());
    }
}

// The status bar's computer rows come from the facts read when the window
// is first shown.
TEST_F(MainWindowTest, FirstShowReadsTheComputerFacts)
{
    SystemInfo = TSystemInfo{};
    TfMain Main(nullptr, {});
    Main.show();
    ASSERT_TRUE(Main.Shown());
    EXPECT_FALSE(SystemInfo.sComputerName.empty());
    EXPECT_FALSE(SystemInfo.sOSName.empty());
    EXPECT_GT(SystemInfo.iRamSize, 0u);
}

TEST_F(MainWindowTest, LanguageMenuListsTheFilesAndSwitchingReCaptions)
{
    // A language folder of its own: English and a second language that
    // names the File menu differently.
    const QString Root = Dir.path() + "/prog/";
    QDir().mkpath(Root + "Language/Common");
    const QString Built = VELMORA_BINARY_DIR "/Language/";
    ASSERT_TRUE(QFile::copy(Built + "English.lng", Root + "Language/English.lng"));
    ASSERT_TRUE(QFile::copy(Built + "Common/English.lng", Root + "Language/Common/English.lng"));
    {
        std::ofstream("" + (Root + "Language/Testish.lng").toStdString())
            << "[Menu]\n0=Fi&le <b>T</b>\n74=Tab one\n";
        std::ofstream("" + (Root + "Language/Common/Testish.lng").toStdString()) << "[e_General]\n";
    }
    SetAppPath(Root.toStdString());
    TfMain Main(nullptr, {});
    Main.show();
    ASSERT_TRUE(Main.Shown());
    QMenu* File = Main.menuBar()->findChild<QMenu*>("miFile");
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(File->title(), "File");
    ASSERT_EQ(Main.miLanguage->actions().size(), 2);
    QAction* English = Main.LanguageItem("English");
    QAction* Testish = Main.LanguageItem("Testish");
    ASSERT_NE(English, nullptr);
    ASSERT_NE(Testish, nullptr);
    EXPECT_TRUE(English->font().bold());
    EXPECT_FALSE(Testish->font().bold());

    Testish->trigger();
    // An "&" of a language text is shown, never taken as a mnemonic.
    EXPECT_EQ(File->title(), "Fi&&le <b>T</b>");
    EXPECT_EQ(MainLanguage, "Testish");
    EXPECT_TRUE(Testish->font().bold());
    EXPECT_FALSE(English->font().bold());

    English->trigger();
    EXPECT_EQ(File->title(), "File");
    EXPECT_FALSE(Main.ApplyLanguage("Missing")) << "no window file: nothing changes";
    EXPECT_EQ(File->title(), "File");
    Main.close();
}

class MainWindowCommandTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        Path = Dir.path() + "/channel";
        Server = std::make_unique<TCommandServer>(Path);
        ASSERT_EQ(Server->Listen(), TCommandServer::TListenResult::lrListening);
    }
    void Record(TfMain& AMain)
    {
        AMain.OnMountImage = [this](const std::string& AFile) {
            Carried.push_back("mount " + AFile);
            return true;
        };
        AMain.OnOpenPathInTree = [this](const std::string& APath) {
            Carried.push_back("path " + APath);
        };
    }
    QString Path;
    std::unique_ptr<TCommandServer> Server;
    std::vector<std::string> Carried;
};

TEST_F(MainWindowCommandTest, EveryWaitingCommandIsCarriedOutWhenItSignals)
{
    TfMain Main(Server.get(), {});
    Record(Main);
    Main.show();
    // Three quick second starts while an analysis runs: they wait.
    Analysing = true;
    EXPECT_EQ(SendFromSecondStart(Path, "dsk_file /img/a.dsk"), TSendResult::srSent);
    EXPECT_EQ(SendFromSecondStart(Path, "PATH_/home/user"), TSendResult::srSent);
    EXPECT_EQ(SendFromSecondStart(Path, "nonsense"), TSendResult::srSent);
    Wait(250);
    EXPECT_TRUE(Carried.empty());
    EXPECT_TRUE(Server->HasCommands());
    // The next signal carries out every waiting command, in order, 100 ms later.
    Analysing = false;
    EXPECT_EQ(SendFromSecondStart(Path, "dsk_file /img/b.dsk"), TSendResult::srSent);
    ASSERT_TRUE(WaitFor([&] { return Carried.size() == 3; }));
    const std::vector<std::string> Expected = {"mount /img/a.dsk", "path /home/user",
                                               "mount /img/b.dsk"};
    EXPECT_EQ(Carried, Expected);
    EXPECT_FALSE(Server->HasCommands());
    Main.close();
}

TEST_F(MainWindowCommandTest, CommandIsCarriedOutAHundredMillisecondsLater)
{
    TfMain Main(Server.get(), {});
    Record(Main);
    Main.show();
    QElapsedTimer T;
    T.start();
    EXPECT_EQ(SendFromSecondStart(Path, "dsk_file /img/c.dsk"), TSendResult::srSent);
    ASSERT_TRUE(WaitFor([&] { return !Carried.empty(); }));
    EXPECT_GE(T.elapsed(), 95);
    EXPECT_EQ(Carried.front(), "mount /img/c.dsk");
    EXPECT_EQ(Main.AutoplayLetter(), "dsk_file /img/c.dsk");
    Main.close();
}

TEST_F(MainWindowCommandTest, FirstStartArgumentIsAPendingCommand)
{
    TfMain Main(Server.get(), {"dsk_file build/samples/sample.img"});
    Record(Main);
    Main.show();
    ASSERT_TRUE(WaitFor([&] { return !Carried.empty(); }));
    EXPECT_EQ(Carried.front(), "mount build/samples/sample.img");
    Main.close();
}

TEST_F(MainWindowCommandTest, ImageCommandMountsIntoTheDriveList)
{
    const std::string Image = VELMORA_BINARY_DIR "/samples/sample.img";
    if (!QFileInfo::exists(QString::fromStdString(Image)))
        VELMORA_SKIP_MISSING() << "no sample image";
    TfMain Main(Server.get(), {});
    Main.show();
    ASSERT_NE(Drives, nullptr);
    const int Before = Drives->Count();
    EXPECT_EQ(SendFromSecondStart(Path, "dsk_file " + Image), TSendResult::srSent);
    ASSERT_TRUE(WaitFor([&] { return Drives->Count() > Before; }));
    // The image's top entry sits under the mounted-images group of the tree.
    TFolderTreeAdapter* Tree = Main.FolderTree();
    TTreeNode Group = nullptr;
    for (int i = 0; i < Tree->ChildCount(nullptr); ++i)
        if (Tree->Data(Tree->Child(nullptr, i)) == TFolderNodeData::MountedImages)
            Group = Tree->Child(nullptr, i);
    ASSERT_NE(Group, nullptr);
    bool Found = false;
    for (int i = 0; i < Tree->ChildCount(Group); ++i)
        Found = Found || Tree->Text(Tree->Child(Group, i)) == "sample.img";
    EXPECT_TRUE(Found);
    Main.close();
}

TEST_F(MainWindowCommandTest, ClosingClosesTheChannelAndWritesSettingsDespiteAFailingStep)
{
    const std::string SettingsFile = (Dir.path() + "/Settings.ini").toStdString();
    ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(SettingsFile)));
    int ThreadsRunning = 0;
    {
        TfMain Main(Server.get(), {});
        Main.show();
        Wait(50);
        ThreadsRunning = ThreadCount();
        std::vector<std::string> Steps;
        Main.OnCloseStep = [&](const std::string& AStep) {
            Steps.push_back(AStep);
            if (AStep == "SaveLayout")
                throw std::runtime_error("layout failed");
        };
        MainLanguage = "English";
        MainFindFileBar = true;  // a value to find in the file
        EXPECT_TRUE(Main.close());
        const std::vector<std::string> Expected = {"StopCommands", "StopAnalysis", "StopRecovery", "StopSearch",
                                                   "AbortThumbnails", "CloseChannel", "SaveLayout",
                                                   "SaveSettings"};
        EXPECT_EQ(Steps, Expected);
    }
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(SettingsFile)));
    std::ifstream In(SettingsFile);
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    EXPECT_NE(Text.find("FindFileBar=1"), std::string::npos);
    // The channel is closed, its socket gone, and no thread of ours runs.
    EXPECT_FALSE(Server->IsListening());
    EXPECT_FALSE(QFileInfo::exists(Path));
    EXPECT_EQ(SendCommandToRunningInstance(Path, "path_/x"), TSendResult::srNoInstance);
    EXPECT_LE(ThreadCount(), ThreadsRunning);
}

TEST_F(MainWindowTest, ClosingAsksUnlessToldNotTo)
{
    MainDontAskOnClose = false;
    TfMain Main(nullptr, {});
    Main.show();
    ClickInNextMessageBox(QMessageBox::Cancel);
    EXPECT_FALSE(Main.close());
    EXPECT_TRUE(Main.isVisible());
    // OK with the box ticked closes and stops asking.
    AnswerNextModal([](QWidget* W) {
        auto* Box = qobject_cast<QMessageBox*>(W);
        ASSERT_NE(Box, nullptr);
        Box->checkBox()->setChecked(true);
        Box->button(QMessageBox::Ok)->click();
    });
    EXPECT_TRUE(Main.close());
    EXPECT_TRUE(MainDontAskOnClose);
}

// Under Xvfb (or offscreen) the started window is saved as a picture to
// look at: VELMORA_SCREENSHOT=file.png.
TEST_F(MainWindowTest, Screenshot)
{
    const char* File = std::getenv("VELMORA_SCREENSHOT");
    TfMain Main(nullptr, {});
    Main.resize(1000, 700);
    Main.show();
    Wait(100);
    const QPixmap Picture = Main.grab();
    EXPECT_EQ(Picture.size(), Main.size());
    if (File) {
        EXPECT_TRUE(Picture.save(File));
    }
    Main.close();
}

// With VELMORA_GRAB_SCREEN=file.png, saves what the whole screen shows
// (under Xvfb: the program started beside this test); else nothing.
TEST(Screen, Grab)
{
    const char* File = std::getenv("VELMORA_GRAB_SCREEN");
    if (!File)
        GTEST_SKIP() << "VELMORA_GRAB_SCREEN not set";
    EnsureApp();
    QScreen* Screen = QGuiApplication::primaryScreen();
    ASSERT_NE(Screen, nullptr);
    EXPECT_TRUE(Screen->grabWindow(0).save(File));
}

}  // namespace
