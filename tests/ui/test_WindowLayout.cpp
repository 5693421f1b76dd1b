// The main window's layout kept across runs, its minimum sizes, the Where
// bar shown a second after the first analysis and its dialog, and the
// rescans that arriving block devices cause.
#include "TestSupport.h"
#include "UiWindowTest.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uIniFile.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "ui/common/uEngineHooks.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/dialogs/uWhere.h"
#include "ui/main/uMain.h"
#include "ui/main/uStartup.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QElapsedTimer>
#include <QLabel>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Most of these tests drive a real TfMain through its actions and timers, then compare its widgets
// with the global setting variables. Those variables outlive a window: a test sets them before
// building one and reads them back after close(), so the order of these steps matters. The waits
// give event-driven layout and timers time to act before anything is checked.
class WindowLayoutTest : public TWindowTest {
protected:
    void TearDown() override
    {
        TWindowTest::TearDown();
        // Both are globals that tests here change: the Where tests end with MainWhereBar false,
        // and a failed assertion can leave MainMaximize true. Without the reset, the next test
        // would start from them.
        MainMaximize = false;
        MainWhereBar = true;
    }
};

TEST_F(WindowLayoutTest, SizesBarsTabAndTheMaximizedStateComeBackWithTheLastNormalBounds)
{
    {
        TfMain Main(nullptr, {});
        Main.show();
        Wait(100);
        Main.setGeometry(40, 50, 1010, 720);
        Wait(450);
        auto* Splitter = Main.findChild<QSplitter*>("spMain");
        ASSERT_NE(Splitter, nullptr);
        // Only the first width is compared later: the tree column must still count as 222 after
        // the window has been maximized and closed.
        Splitter->setSizes({222, 500, 211});
        Wait(50);
        Main.Action("actImageBar")->trigger();
        ASSERT_TRUE(Main.Action("actImageBar")->isChecked());
        Main.showMaximized();
        Wait(450);
        Main.close();
    }
    // Maximized is stored as a flag of its own, while width and height stay those set before
    // maximizing, not the screen's.
    EXPECT_TRUE(MainMaximize);
    EXPECT_EQ(MainWidth, 1010);
    EXPECT_EQ(MainHeight, 720);
    EXPECT_EQ(MainTreeWidth, 222);
    EXPECT_TRUE(MainImageBar);
    // A settings file written by the first run is read by the second.
    MainWidth = MainHeight = 0;
    MainTreeWidth = 0;
    MainImageBar = false;
    MainMaximize = false;
    // The globals were cleared just above, so the values checked next can only have come from the
    // file.
    LoadSettings();
    EXPECT_EQ(MainWidth, 1010);
    EXPECT_TRUE(MainMaximize);
    {
        TfMain Main(nullptr, {});
        Main.show();
        Wait(200);
        EXPECT_TRUE(Main.isMaximized());
        EXPECT_TRUE(Main.Action("actImageBar")->isChecked());
        auto* Splitter = Main.findChild<QSplitter*>("spMain");
        EXPECT_EQ(Splitter->sizes()[0], 222);
        Main.showNormal();
        Wait(200);
        EXPECT_EQ(Main.width(), 1010);
        // Shrinking keeps the centre and the right column at 130 or more.
        Main.resize(800, 600);
        Wait(100);
        // A tree of 600 leaves at most 200 of the 800 pixels, less than the 260 the other two
        // columns need, so the tree has to give way.
        Splitter->setSizes({600, 10, 10});
        Wait(50);
        EXPECT_GE(Splitter->sizes()[1], 130);
        EXPECT_GE(Splitter->sizes()[2], 130);
        Main.close();
    }
}

// A run of the window rewrites its settings file: keys it does not know
// (of frames and versions that are not this one) come through unchanged.
TEST_F(WindowLayoutTest, SettingsTheWindowDoesNotKnowPassThroughARun)
{
    const std::string File = (Dir.path() + "/Settings.ini").toStdString();
    {
        // The inner scope closes the file, which puts its text on disk before LoadSettings reads
        // it.
        QFile F(QString::fromStdString(File));
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        // Two kinds of unknown entry are checked: a single key inside [Main], which the window
        // also writes to, and a whole foreign section. The font value holds a comma and a space
        // and must stay one string.
        F.write("[Main]\nWidth=1010\nDontAskOnClose=1\nLaterFrameWidth=321\n[Master]\nShowOnStartup=0\n"
                "[DiskEditor]\nBytesPerRow=24\nFont=Mono, 9\n");
    }
    LoadSettings();
    {
        TfMain Main(nullptr, {});
        Main.show();
        Wait(100);
        Main.close();
    }
    TIniFile Ini;
    ASSERT_TRUE(Ini.LoadFromFile(File));
    EXPECT_EQ(Ini.ReadString("Main", "LaterFrameWidth"), "321");
    EXPECT_EQ(Ini.ReadString("DiskEditor", "BytesPerRow"), "24");
    EXPECT_EQ(Ini.ReadString("DiskEditor", "Font"), "Mono, 9");
    // What the window owns is written as it is now.
    EXPECT_FALSE(Ini.ReadString("Main", "TreeWidth").empty());
}

TEST_F(WindowLayoutTest, TheRecoveryListKeepsItsHeightUnderThePreviewAndFillsTheColumnAlone)
{
    RecoveryListHeight = 200;
    TfMain Main(nullptr, {});
    Main.resize(1200, 800);
    Main.show();
    Wait(100);
    auto* Column = Main.findChild<QSplitter*>("spRecoveryList");
    ASSERT_NE(Column, nullptr);
    QWidget* Preview = Column->widget(0);
    QWidget* List = Column->widget(1);
    ASSERT_FALSE(Main.Action("actRecoveryList")->isChecked());
    Main.Action("actRecoveryList")->trigger();
    Wait(50);
    ASSERT_TRUE(List->isVisible());
    EXPECT_EQ(List->height(), 200);
    // A stored height that leaves the preview less than 150 pixels is
    // lowered; the stored value itself stays for a larger window.
    RecoveryListHeight = 5000;
    // Hiding and showing the list again makes the window apply the changed height.
    Main.Action("actRecoveryList")->trigger();
    Main.Action("actRecoveryList")->trigger();
    Wait(50);
    EXPECT_EQ(Preview->height(), 150);
    EXPECT_EQ(RecoveryListHeight, 5000);
    // The preview hidden: the recovery list fills the column.
    Main.Action("actPreview")->trigger();
    Wait(50);
    EXPECT_FALSE(Preview->isVisible());
    EXPECT_EQ(List->height(), Column->height());
    EXPECT_TRUE(Main.Action("actRecoveryFromList")->isVisible());
    // Both hidden: no right column at all.
    Main.Action("actRecoveryList")->trigger();
    Wait(50);
    EXPECT_FALSE(Main.findChild<QWidget*>("pnRight")->isVisible());
    EXPECT_FALSE(Main.Action("actRecoveryFromList")->isVisible());
    Main.close();
    EXPECT_FALSE(PreviewIsOn);
    EXPECT_FALSE(RecoveryListIsOn);
    // Closing stored the hidden preview in this global, and the TearDown above does not restore
    // it.
    PreviewIsOn = true;
}

TEST_F(WindowLayoutTest, TheWhereBarShowsOnlyAfterAnAnalysisAndOnlyWhenTheSettingSaysSo)
{
    const QString Img = Dir.path() + "/blank.img";
    QFile F(Img);
    ASSERT_TRUE(F.open(QIODevice::WriteOnly));
    F.resize(1 << 20);
    F.close();
    for (const bool Setting : {true, false}) {
        SCOPED_TRACE(Setting);
        TfMain Main(nullptr, {});
        Main.show();
        Wait(100);
        // Set after the window is built, so the setting has to be consulted when the bar is due,
        // not just at construction.
        MainWhereBar = Setting;
        // No drive analysed yet: nothing is shown.
        Main.ShowWhereActions(true);
        EXPECT_FALSE(Main.Action("actWhere")->isVisible());
        EXPECT_FALSE(Main.tmrShowWhere->isActive());
        const int Before = Drives->Count();
        ASSERT_TRUE(Drives->Mount(Img.toStdString()));
        ASSERT_GT(Drives->Count(), Before);
        // No analysis is run; marking the newly mounted drive, the last in the list, is enough for
        // ShowWhereActions to count it as analysed.
        Drives->Get(Drives->Count() - 1)->Analysed = TAnalyseInformation::aiFull;
        Main.ShowWhereActions(true);
        EXPECT_TRUE(Main.Action("actWhere")->isVisible());
        QToolBar* Bar = Main.findChild<QToolBar*>("tbWhere");
        ASSERT_NE(Bar, nullptr);
        EXPECT_FALSE(Bar->isVisible());
        Wait(1200);
        // The action appears in both passes; only the bar and its check mark follow the setting.
        EXPECT_EQ(Bar->isVisible(), Setting);
        EXPECT_EQ(Main.Action("actWhereBar")->isChecked(), Setting);
        Main.close();
        // Rebuilding the engine objects drops the analysed drive. Otherwise the second pass would
        // fail its first check, that nothing is shown yet.
        FreeProgramInstances();
        CreateProgramInstances();
    }
}

TEST_F(WindowLayoutTest, WhereDialogLinksFollowTheirQuestionsAndTheCheckBoxIsTheSetting)
{
    struct TCase {
        bool Lost, Deep, Find;
    };
    for (const TCase C : {TCase{false, false, false}, TCase{true, false, true}, TCase{false, true, false}}) {
        MainWhereBar = true;
        // Got and Checked start at values the test does not expect, so a dialog that never appears
        // cannot pass unnoticed.
        TWhereType Got = TWhereType::wtDeepAnalyse;
        bool Checked = true;
        std::vector<bool> Links;
        // The answer has to be set up before ShowWhere, which returns only once the dialog has
        // ended.
        AnswerNextModal([&](QWidget* W) {
            auto* D = qobject_cast<TfWhere*>(W);
            if (!D)
                return;
            Checked = D->cbDontShow->isChecked();
            for (const TfWhere::TInfoBlock& B : D->InfoBlocks())
                Links.push_back(B.pnSelect->isVisibleTo(D));
            D->cbDontShow->setChecked(true);
            // The ticked box must take effect although the dialog is rejected; rejecting gives
            // wtFolders.
            D->reject();
        });
        Got = ShowWhere([&] { return C.Lost; }, [&] { return C.Deep; }, [&] { return C.Find; });
        EXPECT_EQ(Got, TWhereType::wtFolders);
        EXPECT_FALSE(Checked);
        // The first block has no link in any case; the others follow the three callbacks in order.
        // Lost and Find true, for example, give false, true, false, true.
        EXPECT_EQ(Links, (std::vector<bool>{false, C.Lost, C.Deep, C.Find}));
        EXPECT_FALSE(MainWhereBar);
    }
    // A link closes it and names its block.
    AnswerNextModal([](QWidget* W) {
        if (auto* D = qobject_cast<TfWhere*>(W))
            D->SelectClick(TWhereType::wtLostAndFound);
    });
    EXPECT_EQ(ShowWhere([] { return true; }, [] { return false; }, [] { return false; }),
              TWhereType::wtLostAndFound);
}

TEST_F(WindowLayoutTest, TwoArrivalsWithinASecondGiveOneRescanAboutASecondLater)
{
    TfMain Main(nullptr, {});
    Main.show();
    Wait(50);
    int Rescans = 0;
    QElapsedTimer T;
    T.start();
    qint64 At = -1;
    Main.OnDeviceRescan = [&] {
        ++Rescans;
        At = T.elapsed();
    };
    Main.DeviceArrived();
    Wait(200);
    Main.DeviceArrived();
    ASSERT_TRUE(WaitFor([&] { return Rescans > 0; }, 3000));
    // A second rescan caused by the later arrival would come about 200 ms after the first, well
    // inside this wait.
    Wait(1300);
    EXPECT_EQ(Rescans, 1);
    // The range is wide enough for a second counted from either arrival, about 1000 or 1200 ms.
    EXPECT_GE(At, 800);
    EXPECT_LE(At, 2000);

    // An arrival while an analysis runs waits for its end, then a second.
    Rescans = 0;
    Analysing = true;
    Main.DeviceArrived();
    // Longer than the usual second, so a rescan that ignored Analysing would show up here.
    Wait(1500);
    EXPECT_EQ(Rescans, 0);
    Analysing = false;
    // The callback reads this same timer, so At now counts from the end of the analysis.
    T.restart();
    ASSERT_TRUE(WaitFor([&] { return Rescans > 0; }, 3000));
    EXPECT_GE(At, 800);
    EXPECT_LE(At, 2000);
    Main.close();
}

}  // namespace
