// The RAID wizard: its rules as tables (pages and buttons, members, the
// vendor tree's merge, the found-set duplicate rule, file trees, progress
// and clock), and the window driven through its pages over mounted images.
#include "TestSupport.h"
#include "UiWindowTest.h"

#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "raid/e_uRaid.h"
#include "raid/ui/uRaidConfig.h"
#include "raid/ui/uRaidManual.h"
#include "raid/ui/uRaidMaster.h"
#include "raid/ui/uRaidPages.h"
#include "raid/ui/uRaidRules.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/dialogs/uProperties.h"
#include "ui/main/uMain.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

using T = TRaidType;
using O = TRaidBlockOrder;
using A = TRaidAnalyseType;
using N = TRaidNextAction;
namespace P = RaidPages;

}  // namespace

TEST(RaidWizardRules, NavigationByPageAndAnalyseType)
{
    struct Case {
        int Page;
        A Type;
        bool Editing, ManualOpen;
        TRaidPageButtons Buttons;
        TRaidStep Next;
        int Back;
    };
    const TRaidPageButtons plain{true, true, true, false};
    const Case cases[] = {
        {P::Welcome, A::ratSearchAuto, false, false, {false, true, true, false}, {N::rnaShowPage, P::AnalyseType}, -1},
        {P::AnalyseType, A::ratSearchAuto, false, false, plain, {N::rnaShowPage, P::SelectDrives}, P::Welcome},
        {P::AnalyseType, A::ratSearchVendor, false, false, plain, {N::rnaShowPage, P::Vendor}, P::Welcome},
        {P::AnalyseType, A::ratBuildManual, false, false, plain, {N::rnaShowPage, P::Manual}, P::Welcome},
        {P::AnalyseType, A::ratAutodetected, false, false, plain, {N::rnaShowPage, P::Manual}, P::Welcome},
        {P::SelectDrives, A::ratSearchAuto, false, false, plain, {N::rnaSearch, P::Progress}, P::AnalyseType},
        {P::SelectDrives, A::ratSearchVendor, false, false, plain, {N::rnaSearch, P::Progress}, P::Vendor},
        {P::SelectDrives, A::ratBuildManual, false, false, plain, {N::rnaSearch, P::Progress}, -1},
        {P::Vendor, A::ratSearchVendor, false, false, plain, {N::rnaShowPage, P::SelectDrives}, P::AnalyseType},
        {P::Manual, A::ratBuildManual, false, true, plain, {N::rnaSearch, P::Progress}, P::AnalyseType},
        {P::Manual, A::ratBuildManual, false, false, plain, {N::rnaFinish, -1}, P::AnalyseType},
        {P::Manual, A::ratBuildManual, true, false, {false, true, true, false}, {N::rnaFinish, -1}, P::AnalyseType},
        {P::Progress, A::ratSearchAuto, false, false, {true, false, false, false}, {}, P::SelectDrives},
        {P::Progress, A::ratSearchVendor, false, false, {true, false, false, false}, {}, P::SelectDrives},
        {P::Progress, A::ratBuildManual, false, false, {true, false, false, false}, {}, P::Manual},
        {P::Result, A::ratSearchAuto, false, false, {true, true, true, true}, {N::rnaFinish, -1}, P::SelectDrives},
        {P::Result, A::ratAutodetected, false, false, {true, true, true, true}, {N::rnaFinish, -1}, P::Manual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.Page << " type " << int(c.Type) << " editing " << c.Editing);
        EXPECT_EQ(RaidPageButtons(c.Page, c.Editing), c.Buttons);
        EXPECT_EQ(RaidNextStep(c.Page, c.Type, c.ManualOpen), c.Next);
        EXPECT_EQ(RaidBackPage(c.Page, c.Type), c.Back);
    }
    EXPECT_EQ(RaidPageAfterEmptySearch(A::ratSearchAuto), P::SelectDrives);
    EXPECT_EQ(RaidPageAfterEmptySearch(A::ratSearchVendor), P::SelectDrives);
    EXPECT_EQ(RaidPageAfterEmptySearch(A::ratBuildManual), P::Manual);
    EXPECT_EQ(RaidPageAfterEmptySearch(A::ratAutodetected), P::Manual);
}

TEST(RaidWizardRules, CheckedDisksCountAndItsText)
{
    const std::vector<TRaidDiskRow> rows{{3, 100, true}, {4, 200, false}, {5, 300, true}, {7, 400, true}};
    struct Case {
        int Count;
        bool IncludeEmpty;
        std::vector<int> Drives;  // -1: a placeholder
        bool Admits;
    };
    const Case cases[] = {
        {5, true, {3, 5, 7, -1, -1}, true},  // count 5, three ticked: two placeholders
        {5, false, {3, 5, 7}, true},
        {3, true, {3, 5, 7}, true},
        {2, true, {3, 5, 7}, false},  // more ticked than the count
        {0, true, {3, 5, 7}, false},  // an empty count refuses any tick
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count);
        const TRaidDisks d = RaidCheckedDisks(rows, c.Count, c.IncludeEmpty);
        std::vector<int> got;
        for (const TRaidDisk& x : d) {
            got.push_back(x.DriveNumber);
            EXPECT_EQ(x.Offset, 0);
            EXPECT_EQ(x.Size, x.DriveNumber == 3 ? 100 : x.DriveNumber == 5 ? 300 : x.DriveNumber == 7 ? 400 : 0);
        }
        EXPECT_EQ(got, c.Drives);
        EXPECT_EQ(RaidDiskCountAdmits(rows, c.Count), c.Admits);
    }
    // A typed count far past any set pads no further than a set can hold.
    EXPECT_EQ(RaidCheckedDisks(rows, 999999999, true).size(), RaidMaxMembers);
    EXPECT_TRUE(RaidDiskCountAdmits(rows, 999999999));
    const std::pair<const char*, int> texts[] = {{"5", 5}, {" 12 ", 12}, {"", 0}, {"  ", 0}, {"1a", 0},
                                                 {"99999999999", 0}, {"007", 7}};
    for (const auto& [text, value] : texts)
        EXPECT_EQ(RaidCountFromText(text), value) << text;
    EXPECT_EQ(RaidClampCount(-10), 2);
    EXPECT_EQ(RaidClampCount(1), 2);
    EXPECT_EQ(RaidClampCount(12), 12);
}

TEST(RaidWizardRules, DuplicateRuleOfTheFoundList)
{
    auto set = [](T AType, std::vector<int> ADrives, bool ABroken) {
        TRaidFound f;
        f.Info.RaidType = AType;
        f.Info.BlockOrder = O::rboLeftSynchronous;
        f.Info.BlockSize = 65536;
        for (int d : ADrives)
            f.Info.Disks.push_back({d, 0, 1 << 20});
        f.Info.Status = ABroken ? TRaidStatus::rsBroken : TRaidStatus::rsGood;
        return f;
    };
    struct Case {
        const char* What;
        TRaidFound Listed, New;
        bool Added;
    };
    const Case cases[] = {
        {"the same layout twice", set(T::rt5, {0, 1, 2}, false), set(T::rt5, {0, 1, 2}, false), false},
        {"another member order", set(T::rt5, {0, 1, 2}, false), set(T::rt5, {1, 0, 2}, false), true},
        {"another type", set(T::rt5, {0, 1, 2}, false), set(T::rt0, {0, 1, 2}, false), true},
        {"healthy after broken", set(T::rt5, {0, 1, 2}, true), set(T::rt5, {0, 1, 2}, false), true},
        {"broken after healthy", set(T::rt5, {0, 1, 2}, false), set(T::rt5, {0, 1, 2}, true), false},
        {"broken after broken", set(T::rt5, {0, 1, 2}, true), set(T::rt5, {0, 1, 2}, true), false},
        {"both without data drives", set(T::rt5, {}, false), set(T::rt5, {}, false), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanAddRaid({c.Listed}, c.New), c.Added) << c.What;
    EXPECT_TRUE(SameDriveNumbers({1, 2}, {1, 2}));
    EXPECT_FALSE(SameDriveNumbers({}, {}));
    EXPECT_FALSE(SameDriveNumbers({1, 2}, {1, 2, 3}));
}

TEST(RaidWizardRules, VolumeFileTreeFromAFlatArray)
{
    auto file = [](std::int64_t AParent, std::int64_t ACluster, const char* AName, bool AFolder) {
        TFile f;
        f.ParentCluster = AParent;
        f.FileInfo.FirstCluster = ACluster;
        f.FileInfo.strName = AName;
        f.FileInfo.blnFolder = AFolder;
        return f;
    };
    const TFileArray files{
        file(-8, 20, "zeta.txt", false), file(-8, 11, "Docs", true),   file(-8, 12, "empty", true),
        file(-8, 21, "Alpha.txt", false), file(11, 30, "b.pdf", false), file(11, 31, "A.pdf", false),
        file(40, 41, "orphan", false),
        // A hostile loop: a folder naming itself and two naming each other.
        file(-8, 50, "loop", true), file(50, 50, "self", true), file(50, 51, "x", true), file(51, 50, "y", true)};
    const std::vector<TRaidFileNode> tree = RaidBuildFileTree(files);
    auto names = [&](const std::vector<TRaidFileNode>& ANodes) {
        std::vector<std::string> r;
        for (const TRaidFileNode& n : ANodes)
            r.push_back(files[static_cast<std::size_t>(n.Index)].FileInfo.strName + (n.Unread ? "+" : ""));
        return r;
    };
    // Folders first, then names without regard to case; a folder without
    // listed children can be expanded but holds nothing; orphans are left out.
    EXPECT_EQ(names(tree), (std::vector<std::string>{"Docs", "empty+", "loop", "Alpha.txt", "zeta.txt"}));
    EXPECT_EQ(names(tree[0].Children), (std::vector<std::string>{"A.pdf", "b.pdf"}));
    EXPECT_TRUE(tree[1].Children.empty());
    // Each entry is placed once, so the loop ends.
    std::function<int(const std::vector<TRaidFileNode>&)> count = [&](const std::vector<TRaidFileNode>& ANodes) {
        int n = 0;
        for (const TRaidFileNode& x : ANodes)
            n += 1 + count(x.Children);
        return n;
    };
    EXPECT_EQ(count(tree), 10);

    // A root folder of 60 000 folders (a FAT32 root has no limit): each
    // parent is looked up once, not the whole array per folder.
    TFileArray many;
    for (int i = 0; i < 60000; ++i)
        many.push_back(file(-8, 100 + i, ("f" + std::to_string(i)).c_str(), true));
    many.push_back(file(100 + 59999, 7, "inside.txt", false));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<TRaidFileNode> wide = RaidBuildFileTree(many);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(wide.size(), 60000u);
    EXPECT_EQ(count(wide), 60001);
    EXPECT_LT(std::chrono::duration<double>(seconds), VelmoraTest::TimeBound(2));
}

TEST(RaidWizardRules, ProgressNeverMovesBackAndTheClockSkipsPauses)
{
    struct Case {
        double Report;
        int Value;  // the percentage of this report
        int Shown;  // the bar after it
    };
    const Case cases[] = {{0.42, 42, 42}, {0.40, 40, 42}, {0.425, 42, 42}, {0.999, 99, 99},
                          {1.5, 100, 100}, {-3, 0, 100}};
    TRaidProgressBar bar;
    for (const Case& c : cases) {
        EXPECT_EQ(RaidProgressValue(c.Report), c.Value) << c.Report;
        bar.Report(c.Report);
        EXPECT_EQ(bar.Position(), c.Shown) << c.Report;
    }
    bar.Reset();
    EXPECT_TRUE(bar.Report(-1));  // a new search starts at 0
    EXPECT_EQ(bar.Position(), 0);

    double now = 1000;
    TRaidClock clock([&] { return now; });
    clock.Start();
    now += 65;
    EXPECT_DOUBLE_EQ(clock.Elapsed(), 65);
    clock.Pause();
    now += 600;  // a message box open for ten minutes
    EXPECT_DOUBLE_EQ(clock.Elapsed(), 65);
    clock.Continue();
    now += 10;
    EXPECT_DOUBLE_EQ(clock.Elapsed(), 75);
    EXPECT_EQ(TRaidClock::Format(75), "0:01:15");
    EXPECT_EQ(TRaidClock::Format(3600 * 12 + 61), "12:01:01");
    EXPECT_EQ(TRaidClock::Format(-5), "0:00:00");
}

namespace {

class RaidWizardTest : public TWindowTest {
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        ASSERT_TRUE(LoadLanguageFile("English"));
        ASSERT_TRUE(LoadCommonLanguage("English"));
        CreateProgramInstances();
        EngineHooks::ShowMessageBox = [this](const std::string& AText, int, int) {
            Messages.push_back(AText);
            return Answer;
        };
    }
    void TearDown() override
    {
        EngineHooks::ResetToDefaults();
        TWindowTest::TearDown();
    }
    // Mounts ACount blank images of ABytes; their drive numbers.
    std::vector<int> MountBlank(int ACount, qint64 ABytes, const char* APrefix = "b")
    {
        std::vector<int> r;
        for (int i = 0; i < ACount; ++i) {
            const QString Image = Dir.path() + QString("/%1%2.img").arg(APrefix).arg(i);
            QFile F(Image);
            EXPECT_TRUE(F.open(QIODevice::WriteOnly));
            EXPECT_TRUE(F.resize(ABytes));
            F.close();
            EXPECT_TRUE(Drives->Mount(Image.toStdString()));
            for (int n = 0; n < Drives->Count(); ++n)
                if (Drives->IsPhysical(n) && Drives->Get(n)->Drive == Image.toStdString())
                    r.push_back(n);
        }
        return r;
    }
    // The RAID 1 set "Office" over two blank 2 MiB members (its settings in
    // ARaid); its drive number.
    int CreateOfficeMirror(TRaidInfo& ARaid)
    {
        ARaid = TRaidInfo();
        ARaid.RaidType = TRaidType::rt1;
        ARaid.Name = "Office";
        for (int m : MountBlank(2, 2 << 20))
            ARaid.Disks.push_back({m, 0, 2 << 20});
        return Drives->CreateRaidPhysical(ARaid);
    }
    // Runs the wizard modally with ADrive; AStep drives it while it shows.
    void Run(int ADrive, std::function<void(TfRaidMaster&)> AStep)
    {
        QTimer::singleShot(0, [AStep] {
            ASSERT_TRUE(WaitFor([] { return RaidMaster() && RaidMaster()->isVisible(); }));
            AStep(*RaidMaster());
            if (RaidMaster())
                RaidMaster()->done(QDialog::Rejected);
        });
        RunRaidMaster(ADrive);
    }
    std::vector<std::string> Messages;
    int Answer = EngineHooks::IDOK;
};

}  // namespace

TEST_F(RaidWizardTest, PagesButtonsAndNextRequestsOfPagesNotShown)
{
    MountBlank(3, 1 << 20);
    std::vector<std::string> Opened;
    EngineHooks::OpenUrl = [&](const std::string& AUrl) {
        Opened.push_back(AUrl);
        return true;
    };
    Run(-1, [&](TfRaidMaster& W) {
        EXPECT_EQ(W.ActivePage(), P::Welcome);
        EXPECT_FALSE(W.btnBack->isVisible());
        EXPECT_EQ(W.lblHeading->text().toStdString(), Lang_RaidWelcome[0]);
        // Help and F1 open the wizard's help page.
        W.btnHelp->click();
        for (QAction* A : W.actions())
            if (A->shortcut() == QKeySequence(Qt::Key_F1))
                A->trigger();
        ASSERT_EQ(Opened.size(), 2u);
        for (const std::string& U : Opened)
            EXPECT_NE(U.find("main_about.html"), std::string::npos) << U;
        W.btnNext->click();
        EXPECT_EQ(W.ActivePage(), P::AnalyseType);
        // The manual page is offered; the autodetected choice stays hidden.
        EXPECT_TRUE(W.frmRaidAnalyseType->rbBuildManual->isEnabled());
        EXPECT_FALSE(W.frmRaidAnalyseType->rbAutodetected->isVisibleTo(&W));
        W.btnNext->click();
        ASSERT_EQ(W.ActivePage(), P::SelectDrives);
        EXPECT_EQ(W.frmRaidSelectDrives->lvDisks->topLevelItemCount(), 3);
        EXPECT_TRUE(W.btnNext->isEnabled());  // the three start ticked
        // A page that is not shown cannot change Next.
        W.SetNextEnabled(W.frmRaidAnalyseType, false);
        EXPECT_TRUE(W.btnNext->isEnabled());
        W.SetNextEnabled(W.frmRaidSelectDrives, false);
        EXPECT_FALSE(W.btnNext->isEnabled());
        W.frmRaidSelectDrives->PostInfo();
        EXPECT_TRUE(W.btnNext->isEnabled());
        // Count 2 with three ticked: the message, and Next stays here.
        W.btnNext->click();
        EXPECT_EQ(W.ActivePage(), P::SelectDrives);
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages[0], FormatLangText(Lang_RaidSelectDrives[4], {"2"}));
        // The count box: letters and Backspace do nothing; Ctrl+Up adds 10;
        // Down at 2 stays at 2; an empty box counts 0.
        QLineEdit* E = W.frmRaidSelectDrives->edCount;
        E->setFocus();
        E->setCursorPosition(1);
        QTest::keyClick(E, Qt::Key_A);
        QTest::keyClick(E, Qt::Key_Backspace);
        EXPECT_EQ(E->text(), "2");
        QTest::keyClick(E, Qt::Key_Up, Qt::ControlModifier);
        EXPECT_EQ(W.frmRaidSelectDrives->Count(), 12);
        W.frmRaidSelectDrives->SetCount(2);
        QTest::keyClick(E, Qt::Key_Down);
        EXPECT_EQ(W.frmRaidSelectDrives->Count(), 2);
        E->selectAll();
        QTest::keyClick(E, Qt::Key_Delete);
        EXPECT_EQ(W.frmRaidSelectDrives->Count(), 0);
        W.frmRaidSelectDrives->SetCount(5);
        const TRaidDisks D = W.frmRaidSelectDrives->GetCheckedDisks(true);
        ASSERT_EQ(D.size(), 5u);
        EXPECT_EQ(D[3].DriveNumber, -1);
        W.btnBack->click();
        EXPECT_EQ(W.ActivePage(), P::AnalyseType);
    });
    EXPECT_EQ(RaidMaster(), nullptr);
}

TEST_F(RaidWizardTest, VendorTreeChecksPropagateInvertAndMerge)
{
    TfrmRaidVendor V;
    TRaidVendorTypes got;
    V.PrepareInfo();
    bool next = true;
    V.OnSetNextEnabled = [&](QWidget*, bool E) { next = E; };
    V.PostInfo();
    EXPECT_FALSE(next);
    EXPECT_FALSE(V.actClearSelection->isEnabled());
    std::vector<std::string> vendors;
    for (int i = 0; i < V.tvMain->topLevelItemCount(); ++i)
        vendors.push_back(V.tvMain->topLevelItem(i)->text(0).toStdString());
    EXPECT_EQ(vendors, (std::vector<std::string>{" Adaptec", " Apple", " Dell", " Fujitsu", " HP", " IBM", " Intel",
                                                 " Linux", " Microsoft", " NEC", " Oracle"}));
    auto vendor = [&](const char* AName) {
        for (int i = 0; i < V.tvMain->topLevelItemCount(); ++i)
            if (V.tvMain->topLevelItem(i)->text(0) == QString(" ") + AName)
                return V.tvMain->topLevelItem(i);
        return static_cast<QTreeWidgetItem*>(nullptr);
    };
    auto type = [&](const char* AVendor, T AType, int AOccurrence = 0) {
        QTreeWidgetItem* Vn = vendor(AVendor);
        for (int i = 0; Vn && i < Vn->childCount(); ++i)
            if (Vn->child(i)->text(0).toStdString() == " " + TRaid::GetType(AType, true, true) && AOccurrence-- == 0)
                return Vn->child(i);
        return static_cast<QTreeWidgetItem*>(nullptr);
    };
    auto check = [&](QTreeWidgetItem* I, bool AOn) {
        ASSERT_NE(I, nullptr);
        I->setCheckState(0, AOn ? Qt::Checked : Qt::Unchecked);
    };
    auto kib = [](std::vector<std::int32_t> A) {
        for (auto& x : A)
            x /= 1024;
        return A;
    };
    // One vendor's RAID 5 alone: the default size first.
    check(type("Adaptec", T::rt5), true);
    EXPECT_TRUE(vendor("Adaptec")->checkState(0) == Qt::Checked);
    EXPECT_TRUE(next);
    got = V.GetCheckedRaids();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].RaidType, T::rt5);
    EXPECT_EQ(got[0].BlockOrders, TRaidBlockOrders{O::rboLeftAsynchronous});
    EXPECT_EQ(kib(got[0].BlockSizes), (std::vector<std::int32_t>{256, 16, 32, 64, 128, 512, 1024}));
    EXPECT_EQ(got[0].ParityGroupOffsets, std::vector<bool>{false});
    EXPECT_EQ(got[0].RotateParity, 0);
    // Unchecking its only size unchecks the type and the vendor.
    QTreeWidgetItem* R5 = type("Adaptec", T::rt5);
    for (int i = 1; i < R5->childCount(); ++i)
        check(R5->child(i), false);
    EXPECT_EQ(R5->checkState(0), Qt::Checked);
    check(R5->child(0), false);
    EXPECT_EQ(R5->checkState(0), Qt::Unchecked);
    EXPECT_EQ(vendor("Adaptec")->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(next);
    // Two vendors merged by type and rotation.
    check(type("Adaptec", T::rt5), true);
    check(type("Dell", T::rt5), true);
    got = V.GetCheckedRaids();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].BlockOrders, (TRaidBlockOrders{O::rboLeftSynchronous, O::rboLeftAsynchronous}));
    EXPECT_EQ(kib(got[0].BlockSizes), (std::vector<std::int32_t>{256, 16, 32, 64, 128, 512, 1024, 8}));
    // HP's rotation stays a family of its own.
    check(type("Dell", T::rt5), false);
    check(type("HP", T::rt5), true);
    got = V.GetCheckedRaids();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].RotateParity, 0);
    EXPECT_EQ(got[0].BlockOrders, TRaidBlockOrders{O::rboLeftAsynchronous});
    EXPECT_EQ(got[1].RotateParity, 16);
    EXPECT_EQ(got[1].BlockOrders, TRaidBlockOrders{O::rboHP});
    // RAID 1: the none order and no block size.
    V.SelectAll(false);
    check(type("Linux", T::rt1), true);
    got = V.GetCheckedRaids();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].BlockOrders, TRaidBlockOrders{O::rboNone});
    EXPECT_EQ(got[0].BlockSizes, std::vector<std::int32_t>{-1});
    // RAID 50 of a DDF vendor (Dell) and of Adaptec: the offsets in the order met.
    V.SelectAll(false);
    check(type("Dell", T::rt50), true);
    check(type("Adaptec", T::rt50), true);
    got = V.GetCheckedRaids();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ParityGroupOffsets, (std::vector<bool>{false, true}));
    // Checking a vendor checks all below; invert on a full tree clears it.
    V.SelectAll(false);
    check(vendor("Intel"), true);
    for (QTreeWidgetItemIterator it(vendor("Intel")); *it && (*it == vendor("Intel") || (*it)->parent()); ++it)
        if ((*it)->parent() == vendor("Intel") || (*it)->parent() && (*it)->parent()->parent() == vendor("Intel"))
            EXPECT_EQ((*it)->checkState(0), Qt::Checked);
    V.SelectAll(true);
    EXPECT_FALSE(V.actSelectAll->isEnabled());
    EXPECT_TRUE(next);
    V.InvertSelection();
    for (QTreeWidgetItemIterator it(V.tvMain); *it; ++it)
        EXPECT_EQ((*it)->checkState(0), Qt::Unchecked) << (*it)->text(0).toStdString();
    EXPECT_FALSE(next);
}

namespace {

// The type, size and path of every entry a drive's analysis found, as
// velmora-probe list prints them (virtual folders left out), sorted.
std::vector<std::string> ListedEntries(int ADrive)
{
    std::map<std::int64_t, std::int32_t> folders;
    for (std::size_t i = 0; i < Files->List.size(); ++i) {
        const TFile& f = Files->List[i];
        if (f.FileInfo.aDriveNumber == ADrive && f.FileInfo.blnFolder && f.FileInfo.FirstCluster >= 0 &&
            f.ParentCluster != f.FileInfo.FirstCluster)
            folders.emplace(f.FileInfo.FirstCluster, static_cast<std::int32_t>(i));
    }
    std::vector<std::string> r;
    for (std::size_t i = 0; i < Files->List.size(); ++i) {
        const TFile& f = Files->List[i];
        if (f.FileInfo.aDriveNumber != ADrive || (f.FileInfo.blnFolder && f.FileInfo.FirstCluster < 0) ||
            f.ParentCluster == FileMarkers::Unselected)
            continue;
        std::string path = f.FileInfo.strName;
        std::int64_t parent = f.ParentCluster;
        for (int depth = 0; depth < 64 && folders.count(parent); ++depth) {
            const TFile& p = Files->List[static_cast<std::size_t>(folders[parent])];
            path = p.FileInfo.strName + "/" + path;
            parent = p.ParentCluster;
        }
        r.push_back(std::string(f.FileInfo.blnFolder ? "d" : "f") + "\t" + std::to_string(f.FileInfo.aSize) + "\t" +
                    path);
    }
    std::sort(r.begin(), r.end());
    return r;
}

void Shoot(QWidget& W, const char* AName)
{
    const char* Dir = std::getenv("VELMORA_RAID_SCREENSHOTS");
    if (!Dir || !*Dir)
        return;
    W.grab().save(QString("%1/%2.png").arg(Dir, AName));
}

}  // namespace

// Members of a real md RAID 5 set (left-symmetric, 128 KiB, FAT32 of 104 MiB)
// found by the automatic search and through the Linux presets, and of a
// second such set holding ext4 found by the automatic search: the set is
// listed with its volume and root files, Finish adds one RAID disk and its
// volume, and the volume's files after analysis are those md's set holds.
TEST_F(RaidWizardTest, RealMdRaid5FoundAutomaticallyAndByVendorAddedAndListed)
{
    const QString Md = Dir.path() + "/md";
    QProcess Make;
    Make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    Make.start(VELMORA_SOURCE_DIR "/tests/ui/raid_wizard_md.sh",
               {VELMORA_BINARY_DIR "/tools/velmora-probe", Md, VELMORA_SOURCE_DIR "/../shared/tools/uml-run"});
    ASSERT_TRUE(Make.waitForFinished(180000));
    if (Make.exitCode() == 77)
        VELMORA_SKIP_MISSING() << "needs uml-run, user-mode-linux, mdadm, mkfs.vfat and mcopy";
    ASSERT_EQ(Make.exitCode(), 0);
    TMemoryFolderTree Tree;
    Folders->AssignTreeView(&Tree);
    // The FAT32 set by both searches, then the ext4 set (same layout, other
    // members) by the automatic one: md's layout comes first in the list.
    struct MdSet {
        const char* Prefix;
        TFileSystem FileSystem;
        std::vector<bool> Searches;  // by vendor or not
    };
    for (const MdSet& S : {MdSet{"m", TFileSystem::fsFAT32, {false, true}}, MdSet{"x", TFileSystem::fsExt4, {false}}}) {
    SCOPED_TRACE(S.Prefix);
    const bool Fat = S.FileSystem == TFileSystem::fsFAT32;
    std::vector<std::string> Want;
    {
        QFile F(Md + (Fat ? "/want.txt" : "/want-ext.txt"));
        ASSERT_TRUE(F.open(QIODevice::ReadOnly));
        for (const QByteArray& L : F.readAll().split('\n'))
            if (!L.isEmpty())
                Want.push_back(L.toStdString());
        std::sort(Want.begin(), Want.end());
    }
    // Mounted shuffled: the disk list shows md's members 2, 0, 1.
    int Member[3] = {-1, -1, -1};
    for (int m : {2, 0, 1}) {
        const std::string Image = QString("%1/%2%3.img").arg(Md).arg(S.Prefix).arg(m).toStdString();
        ASSERT_TRUE(Drives->Mount(Image));
        for (int n = 0; n < Drives->Count(); ++n)
            if (TfrmRaidSelectDrives::IsOfferedDisk(n) && Drives->Get(n)->Drive == Image)
                Member[m] = n;
    }
    for (int m : Member)
        ASSERT_GE(m, 0);
    auto isMdSet = [&](const TRaidFound& F) {
        const TRaidInfo& R = F.Info;
        return R.RaidType == T::rt5 && R.BlockOrder == O::rboLeftSynchronous && R.BlockSize == 131072 &&
               R.Disks.size() == 3 && R.Disks[0].DriveNumber == Member[0] && R.Disks[1].DriveNumber == Member[1] &&
               R.Disks[2].DriveNumber == Member[2];
    };
    for (const bool ByVendor : S.Searches) {
        SCOPED_TRACE(ByVendor ? "vendor search" : "automatic search");
        const int Before = Drives->Count();
        bool SawOnProgress = false;
        Run(-1, [&](TfRaidMaster& W) {
            if (Fat)
                Shoot(W, "1-welcome");
            W.btnNext->click();
            Shoot(W, "2-analyse-type");
            if (ByVendor)
                W.frmRaidAnalyseType->rbSearchVendor->click();
            W.btnNext->click();
            if (ByVendor) {
                ASSERT_EQ(W.ActivePage(), P::Vendor);
                QTreeWidget* Tv = W.frmRaidVendor->tvMain;
                for (int i = 0; i < Tv->topLevelItemCount(); ++i)
                    if (Tv->topLevelItem(i)->text(0) == " Linux")
                        Tv->topLevelItem(i)->setCheckState(0, Qt::Checked);
                Shoot(W, "4-vendors");
                W.btnNext->click();
            }
            ASSERT_EQ(W.ActivePage(), P::SelectDrives);
            if (Fat)
                Shoot(W, "3-members");
            // Only this set's members ticked.
            {
                QTreeWidget* L = W.frmRaidSelectDrives->lvDisks;
                const auto DiskRows = W.frmRaidSelectDrives->Rows();
                for (int i = 0; i < L->topLevelItemCount(); ++i) {
                    const int D = DiskRows[static_cast<std::size_t>(i)].DriveNumber;
                    if (D >= 0)
                        L->topLevelItem(i)->setCheckState(
                            0, std::find(std::begin(Member), std::end(Member), D) != std::end(Member) ? Qt::Checked
                                                                                                     : Qt::Unchecked);
                }
            }
            W.frmRaidSelectDrives->SetCount(3);
            W.btnNext->click();
            // The search runs on its own thread: the window stays live.
            EXPECT_TRUE(W.ActivePage() == P::Progress || W.ActivePage() == P::Result);
            ASSERT_TRUE(WaitFor(
                [&] {
                    if (W.frmRaidProgress && W.frmRaidProgress->frRaidConfig->TotalRaids() > 0)
                        SawOnProgress = true;
                    return W.ActivePage() == P::Result || (W.ActivePage() == P::SelectDrives && !W.IsBusy());
                },
                60000));
            ASSERT_EQ(W.ActivePage(), P::Result) << (Messages.empty() ? "" : Messages.back()) << " variants "
                                                 << Raid->FindRaidsCounters().CurrentVariant << " of "
                                                 << Raid->FindRaidsCounters().TotalVariants;
            EXPECT_TRUE(SawOnProgress || W.frmRaidProgress->frRaidConfig->TotalRaids() > 0);
            if (!ByVendor && Fat) {
                // The progress page with its list shown, as one second after
                // the first set it is.
                W.SetActivePage(P::Progress);
                W.frmRaidProgress->frRaidConfig->show();
                W.frmRaidProgress->frRaidConfig->SelectIndex(0);
                Wait(50);
                Shoot(W, "5-progress");
                W.SetActivePage(P::Result);
            }
            TfrRaidConfig* C = W.frmRaidResult->frRaidConfig;
            const TRaidsFound Found = C->GetCheckedRaids();  // every row starts ticked
            ASSERT_EQ(static_cast<int>(Found.size()), C->TotalRaids());
            int Row = -1;
            for (int i = 0; i < static_cast<int>(Found.size()); ++i)
                if (isMdSet(Found[static_cast<std::size_t>(i)]))
                    Row = i;
            ASSERT_GE(Row, 0) << "md's layout is not among the " << Found.size() << " sets found";
            // The search ranks md's layout first; no other RAID 5 over these
            // members is shown as holding (the list keeps one set per type
            // and data drives, so a wrong one first would hide it).
            EXPECT_EQ(Row, 0);
            for (int i = 1; i < static_cast<int>(Found.size()); ++i)
                if (Found[static_cast<std::size_t>(i)].Info.RaidType == T::rt5)
                    EXPECT_EQ(Found[static_cast<std::size_t>(i)].Info.Status, TRaidStatus::rsBroken) << i;
            EXPECT_GE(Found[static_cast<std::size_t>(Row)].Recoverability, 0.65);
            EXPECT_TRUE(W.btnNext->isEnabled());
            EXPECT_EQ(W.btnNext->text().toStdString(), Lang_e_Controls[35]);
            // Only md's layout stays ticked.
            C->SelectAll(false);
            EXPECT_FALSE(W.btnNext->isEnabled());
            C->lbConfig->item(Row)->setCheckState(Qt::Checked);
            EXPECT_TRUE(W.btnNext->isEnabled());
            C->SelectIndex(Row);
            // Its volume with the root folder's entries, folders first.
            QTreeWidgetItem* SetNode = C->tvFiles->topLevelItem(0);
            ASSERT_NE(SetNode, nullptr);
            EXPECT_EQ(SetNode->text(0).toStdString(), TRaid::GetType(T::rt5, true, false));
            ASSERT_EQ(SetNode->childCount(), 1);
            QTreeWidgetItem* Volume = SetNode->child(0);
            if (Fat)
                EXPECT_NE(Volume->text(0).toStdString().find("FAT32"), std::string::npos) << Volume->text(0).toStdString();
            std::vector<std::string> Root;
            for (int i = 0; i < Volume->childCount(); ++i)
                if (Volume->child(i)->text(0) != "lost+found")
                    Root.push_back(Volume->child(i)->text(0).toStdString());
            EXPECT_EQ(Root, (std::vector<std::string>{"arch", "docs", "pics"}));
            // The properties panel: type first, then size, order, block size.
            const auto Rows = C->PropertyRows();
            ASSERT_GE(Rows.size(), 4u);
            EXPECT_EQ(Rows[0].first->text().toStdString(), Lang_e_Raid[17]);
            EXPECT_EQ(Rows[3].second->text().toStdString(), TRaid::GetBlockSize(Found[static_cast<std::size_t>(Row)].Info, false));
            C->tvFiles->setCurrentItem(Volume);
            Volume->setExpanded(true);
            if (Fat)
                Shoot(W, ByVendor ? "6-result-vendor" : "6-result");
            W.btnNext->click();  // Add
        });
        // One RAID disk and its volume were added.
        ASSERT_EQ(Drives->Count(), Before + 2);
        EXPECT_TRUE(Drives->IsRaidPhysical(Before));
        EXPECT_TRUE(Drives->IsRaidVolume(Before + 1));
        EXPECT_TRUE(isMdSet(TRaidFound{0, Drives->Get(Before)->RaidInfo, {}}));
        const TDriveInfo* V = Drives->Get(Before + 1);
        EXPECT_EQ(V->FileSystem, S.FileSystem);
        Analysing = true;
        Folders->AnalyseNode(Folders->AddParent(V->Caption, Before + 1, FileMarkers::Root, V->DriveIcon, nullptr), false);
        Analysing = false;
        EXPECT_EQ(ListedEntries(Before + 1), Want);
    }
    }
}

TEST_F(RaidWizardTest, CloseDuringASearchStopsItAndFreesTheWizardOnce)
{
    MountBlank(5, 4 << 20);
    const int Freed = RaidMasterFreedCount();
    bool WasBusy = false, StayedDuringJob = false;
    int PageAfterSecondNext = -1;
    Run(-1, [&](TfRaidMaster& W) {
        W.btnNext->click();
        W.btnNext->click();
        ASSERT_EQ(W.ActivePage(), P::SelectDrives);
        W.frmRaidSelectDrives->SetCount(5);
        W.btnNext->click();
        WasBusy = W.IsBusy();
        ASSERT_TRUE(WasBusy);
        EXPECT_FALSE(W.btnNext->isEnabled());
        EXPECT_FALSE(W.btnBack->isEnabled());
        EXPECT_TRUE(W.btnCancel->isEnabled());
        // Next pressed again while the search runs starts nothing.
        W.btnNextClick();
        PageAfterSecondNext = W.ActivePage();
        W.close();
        StayedDuringJob = W.isVisible();
        EXPECT_TRUE(WaitFor([&] { return !W.isVisible(); }, 20000));
        EXPECT_FALSE(W.IsBusy());
    });
    EXPECT_TRUE(WasBusy);
    EXPECT_TRUE(StayedDuringJob);  // the window waited for the job
    EXPECT_EQ(PageAfterSecondNext, P::Progress);
    EXPECT_EQ(RaidMaster(), nullptr);
    EXPECT_EQ(RaidMasterFreedCount(), Freed + 1);
    EXPECT_FALSE(Analysing);
    EXPECT_FALSE(RaidSearchStop);
    // Nothing found and stopped: no "nothing found" message.
    for (const std::string& M : Messages)
        EXPECT_EQ(M.find(Lang_RaidResult[2]), std::string::npos);
}

TEST_F(RaidWizardTest, CancelOnTheSearchPageAsksAndAVeryLongSearchAsksFirst)
{
    MountBlank(5, 4 << 20);
    Run(-1, [&](TfRaidMaster& W) {
        W.btnNext->click();
        W.btnNext->click();
        W.frmRaidSelectDrives->SetCount(5);
        W.btnNext->click();
        ASSERT_TRUE(W.IsBusy());
        // Nothing found yet: Cancel asks; Cancel in the box goes on.
        Answer = EngineHooks::IDCANCEL;
        W.btnCancel->click();
        ASSERT_EQ(Messages.size(), 1u);
        EXPECT_EQ(Messages.back(), Lang_e_Message[4]);
        EXPECT_TRUE(W.IsBusy());
        EXPECT_EQ(W.ActivePage(), P::Progress);
        // OK stops; a stopped search that found nothing returns to the
        // disk page without the message.
        Answer = EngineHooks::IDOK;
        W.btnCancel->click();
        ASSERT_TRUE(WaitFor([&] { return !W.IsBusy(); }, 20000));
        EXPECT_EQ(W.ActivePage(), P::SelectDrives);
        EXPECT_EQ(Messages.size(), 2u);
        // Ten members: more than a million variants; the question comes
        // before anything starts, and Cancel starts nothing.
        const std::vector<int> More = MountBlank(5, 1 << 20, "more");
        W.frmRaidSelectDrives->PrepareInfo();
        W.frmRaidSelectDrives->SetCount(10);
        Answer = EngineHooks::IDCANCEL;
        W.btnNext->click();
        EXPECT_FALSE(W.IsBusy());
        EXPECT_EQ(W.ActivePage(), P::SelectDrives);
        ASSERT_EQ(Messages.size(), 3u);
        const std::string Head = Lang_RaidWizard[3].substr(0, Lang_RaidWizard[3].find("%s"));
        ASSERT_FALSE(Head.empty());
        EXPECT_EQ(Messages.back().rfind(Head, 0), 0u) << Messages.back();
        EXPECT_EQ(Messages.back().find("%s"), std::string::npos);
        // A count typed far past any set asks the same (and allocates no
        // member list of that size).
        W.frmRaidSelectDrives->edCount->setText("999999999");
        W.btnNext->click();
        EXPECT_FALSE(W.IsBusy());
        ASSERT_EQ(Messages.size(), 4u);
        EXPECT_EQ(Messages.back().rfind(Head, 0), 0u) << Messages.back();
    });
}

// The replacement of an edited set shows under the old name everywhere:
// in its entry, in the folder tree and in its root folder's name.
TEST_F(RaidWizardTest, AReplacedSetShowsItsOldNameInTheTree)
{
    TfMain Main(nullptr, {});
    TRaidInfo R;
    const int Old = CreateOfficeMirror(R);
    ASSERT_GE(Old, 0);
    TRaidFound New;
    New.Info = R;
    New.Info.RaidType = T::rt0;
    New.Info.BlockSize = 65536;
    ASSERT_TRUE(RaidReplaceDrive(*Drives, Old, {New}));
    Wait(50);
    int Set = -1;
    for (int n = 0; n < Drives->Count(); ++n)
        if (Drives->IsRaidPhysical(n))
            Set = n;
    ASSERT_GE(Set, 0);
    EXPECT_EQ(Drives->Get(Set)->Drive, "Office");
    EXPECT_EQ(Drives->Get(Set)->RaidInfo.RaidType, T::rt0);
    const TTreeNode Node = Folders->GetRootNode(Set);
    ASSERT_NE(Node, nullptr);
    EXPECT_EQ(Main.FolderTree()->Text(Node), Drives->Get(Set)->Caption);
    int Roots = 0;
    for (const TFile& F : Files->List)
        if (F.FileInfo.aDriveNumber == Set && F.FileInfo.FirstCluster == FileMarkers::Root) {
            ++Roots;
            EXPECT_EQ(F.FileInfo.strName, Drives->Get(Set)->Caption);
        }
    EXPECT_EQ(Roots, 1);
}

// A drive that goes away while an edit is open renumbers the list: the
// wizard keeps editing the same set, and when the edited set itself goes,
// Finish removes no other drive.
TEST_F(RaidWizardTest, TheEditedDriveIsFollowedWhenTheListChanges)
{
    const std::vector<int> Spare = MountBlank(1, 2 << 20, "spare");
    TRaidInfo R;
    const int Old = CreateOfficeMirror(R);
    ASSERT_GE(Old, 0);
    int Followed = -2, AfterGone = -2;
    Run(Old, [&](TfRaidMaster& W) {
        ASSERT_EQ(W.EditDrive(), Old);
        Drives->Delete(Spare[0]);  // listed before the set
        NotifyRaidMasterDriveDeleted(Spare[0]);
        Followed = W.EditDrive();
        const int Now = Followed;
        Drives->Delete(Now);
        NotifyRaidMasterDriveDeleted(Now);
        AfterGone = W.EditDrive();
        W.btnCancel->click();
    });
    EXPECT_EQ(Followed, Old - 1);
    EXPECT_TRUE(Drives->IsWrongNumber(AfterGone));
}

// A search that ends while Stop's question is open waits for the answer:
// the wizard stays on the progress page under the question, and only after
// "Cancel" (go on) does it report that nothing was found and go back, with
// the clock stopped.
TEST_F(RaidWizardTest, ASearchEndingUnderTheStopQuestionWaitsForTheAnswer)
{
    MountBlank(3, 1 << 20);
    Run(-1, [&](TfRaidMaster& W) {
        W.btnNext->click();
        W.btnNext->click();
        ASSERT_EQ(W.ActivePage(), P::SelectDrives);
        W.frmRaidSelectDrives->SetCount(3);
        std::vector<int> PagesUnderTheQuestion;
        EngineHooks::ShowMessageBox = [&](const std::string& AText, int, int) {
            Messages.push_back(AText);
            if (AText != Lang_e_Message[4])
                return EngineHooks::IDOK;
            // The box is open: events go on, the search runs to its end.
            const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (std::chrono::steady_clock::now() < Until && W.frmRaidProgress->pbMain->value() < 99) {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                PagesUnderTheQuestion.push_back(W.ActivePage());
            }
            Wait(200);
            PagesUnderTheQuestion.push_back(W.ActivePage());
            return EngineHooks::IDCANCEL;
        };
        W.btnNext->click();
        ASSERT_TRUE(W.IsBusy());
        W.btnCancel->click();
        EXPECT_TRUE(std::all_of(PagesUnderTheQuestion.begin(), PagesUnderTheQuestion.end(),
                                [](int APage) { return APage == P::Progress; }));
        ASSERT_TRUE(WaitFor([&] { return !W.IsBusy(); }, 20000));
        EXPECT_EQ(W.ActivePage(), P::SelectDrives);
        ASSERT_EQ(Messages.size(), 2u);
        EXPECT_EQ(Messages[0], Lang_e_Message[4]);
        EXPECT_EQ(Messages[1], Lang_RaidResult[2] + "\r\n" + Lang_RaidResult[3]);
        EXPECT_FALSE(W.frmRaidProgress->tmrTime->isActive());
    });
}

TEST_F(RaidWizardTest, EditingOpensTheManualPageAndFinishReplacesTheDrive)
{
    // Members m0..m2, the edited set, then m3 after it in the list.
    std::vector<int> M = MountBlank(3, 2 << 20);
    TRaidInfo R;
    R.RaidType = T::rt0;
    R.BlockSize = 65536;
    R.Name = "Office";
    R.Manufacturer = TRaidManufacturer::rmLinux;
    for (int m : M)
        R.Disks.push_back({m, 0, 2 << 20});
    const int Old = Drives->CreateRaidPhysical(R);
    ASSERT_GE(Old, 0);
    Drives->Get(Old)->DefaultRaidInfo = R;
    const QString Extra = Dir.path() + "/extra.img";
    {
        QFile F(Extra);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        ASSERT_TRUE(F.resize(2 << 20));
    }
    ASSERT_TRUE(Drives->Mount(Extra.toStdString()));
    const int ExtraDrive = Drives->Count() - 1;
    ASSERT_GT(ExtraDrive, Old);
    // Editing opens on the manual page without Back; Cancel leaves it.
    Run(Old, [&](TfRaidMaster& W) {
        EXPECT_EQ(W.ActivePage(), P::Manual);
        EXPECT_FALSE(W.btnBack->isVisible());
        EXPECT_EQ(W.AnalyseType(), A::ratBuildManual);
        W.btnCancel->click();
        EXPECT_FALSE(W.isVisible());
    });
    ASSERT_EQ(Drives->Get(Old)->Drive, "Office");
    // The replacement uses m1, m2 and the drive listed after the old set.
    TRaidFound New;
    New.Info = R;
    New.Info.Disks = {{M[1], 0, 2 << 20}, {M[2], 0, 2 << 20}, {ExtraDrive, 0, 2 << 20}};
    ASSERT_TRUE(RaidReplaceDrive(*Drives, Old, {New}));
    int Set = -1;
    for (int n = 0; n < Drives->Count(); ++n)
        if (Drives->IsRaidPhysical(n))
            Set = n;
    ASSERT_GE(Set, 0);
    EXPECT_EQ(Drives->Get(Set)->Drive, "Office");  // the old name, free again
    const TRaidInfo& Now = Drives->Get(Set)->RaidInfo;
    ASSERT_EQ(Now.Disks.size(), 3u);
    for (const TRaidDisk& d : Now.Disks)
        ASSERT_FALSE(Drives->IsWrongNumber(d.DriveNumber)) << d.DriveNumber;
    // The member numbers still name the same images after the removal.
    EXPECT_EQ(Drives->Get(Now.Disks[0].DriveNumber)->Drive, Dir.path().toStdString() + "/b1.img");
    EXPECT_EQ(Drives->Get(Now.Disks[1].DriveNumber)->Drive, Dir.path().toStdString() + "/b2.img");
    EXPECT_EQ(Drives->Get(Now.Disks[2].DriveNumber)->Drive, Extra.toStdString());
    EXPECT_EQ(Drives->Get(Set)->DefaultRaidInfo.Disks[2].DriveNumber, Now.Disks[2].DriveNumber);
    // Nothing to add leaves the drive as it was.
    const int Count = Drives->Count();
    EXPECT_FALSE(RaidReplaceDrive(*Drives, Set, {}));
    EXPECT_EQ(Drives->Count(), Count);
    // Finish in the wizard editing the set, with the add failing: the old
    // set stays as it was, under its name, with its members.
    const TRaidInfo Kept = Drives->Get(Set)->RaidInfo;
    int Refused = 0;
    Raid->RefuseAddForTest = [&Refused](const TRaidFound&) { return ++Refused > 0; };
    Run(Set, [&](TfRaidMaster& W) {
        ASSERT_EQ(W.ActivePage(), P::Manual);
        ASSERT_TRUE(W.btnNext->isEnabled());
        W.btnNext->click();  // Finish
    });
    Raid->RefuseAddForTest = nullptr;
    EXPECT_GE(Refused, 1);
    EXPECT_EQ(Drives->Count(), Count);
    ASSERT_TRUE(Drives->IsRaidPhysical(Set));
    EXPECT_EQ(Drives->Get(Set)->Drive, "Office");
    const TRaidInfo& After = Drives->Get(Set)->RaidInfo;
    EXPECT_EQ(After.RaidType, Kept.RaidType);
    EXPECT_EQ(After.BlockSize, Kept.BlockSize);
    ASSERT_EQ(After.Disks.size(), Kept.Disks.size());
    for (std::size_t i = 0; i < Kept.Disks.size(); ++i)
        EXPECT_EQ(After.Disks[i].DriveNumber, Kept.Disks[i].DriveNumber) << i;
}

TEST_F(RaidWizardTest, TheDiskListOffersEachMemberOnceAndAVanishedOneAsMissing)
{
    {
        // No disk at all: an empty list, and Next stays disabled.
        TfrmRaidSelectDrives Empty;
        bool Next = true;
        Empty.OnSetNextEnabled = [&](QWidget*, bool E) { Next = E; };
        Empty.PrepareInfo();
        EXPECT_EQ(Empty.lvDisks->topLevelItemCount(), 0);
        EXPECT_FALSE(Next);
    }
    // An image that mounts as its own volume (as md's first member does)
    // is offered once; a RAID disk over the blanks is not offered.
    const QString Parted = Dir.path() + "/volume.img";
    {
        QFile F(Parted);
        ASSERT_TRUE(F.open(QIODevice::WriteOnly));
        ASSERT_TRUE(F.resize(40 << 20));
    }
    if (!RunTool("mkfs.vfat", {"-F", "32", Parted}))
        VELMORA_SKIP_MISSING() << "needs mkfs.vfat";
    const std::vector<int> B = MountBlank(2, 2 << 20);
    ASSERT_TRUE(Drives->Mount(Parted.toStdString()));
    TRaidInfo R;
    R.RaidType = T::rt1;
    for (int b : B)
        R.Disks.push_back({b, 0, 2 << 20});
    ASSERT_GE(Drives->CreateRaidPhysical(R), 0);
    int Volume = -1;
    for (int n = 0; n < Drives->Count(); ++n)
        if (Drives->Get(n)->Drive == Parted.toStdString())
            Volume = n;
    ASSERT_GE(Volume, 0);
    EXPECT_FALSE(Drives->IsPhysical(Volume));
    TfrmRaidSelectDrives Page;
    Page.PrepareInfo();
    std::vector<std::string> Offered;
    for (const TRaidDiskRow& Row : Page.Rows())
        Offered.push_back(Drives->Get(Row.DriveNumber)->Drive);
    EXPECT_EQ(Offered, (std::vector<std::string>{Dir.path().toStdString() + "/b0.img",
                                                 Dir.path().toStdString() + "/b1.img", Parted.toStdString()}));
    // Close Disk of the first blank while the page is open: its row shows
    // as missing, and the others still name their own drives.
    const int Gone = Page.Rows()[0].DriveNumber;
    Drives->Delete(Gone);
    Page.DriveDeleted(Gone);
    const std::vector<TRaidDiskRow> Rows = Page.Rows();
    EXPECT_EQ(Rows[0].DriveNumber, -1);
    EXPECT_FALSE(Rows[0].Checked);
    EXPECT_EQ(Page.lvDisks->topLevelItem(0)->text(0).toStdString(), Lang_e_Raid[16]);
    EXPECT_EQ(Drives->Get(Rows[1].DriveNumber)->Drive, Dir.path().toStdString() + "/b1.img");
    EXPECT_EQ(Drives->Get(Rows[2].DriveNumber)->Drive, Parted.toStdString());
    Page.SetCount(3);
    const TRaidDisks D = Page.GetCheckedDisks(true);
    ASSERT_EQ(D.size(), 3u);
    EXPECT_EQ(D[2].DriveNumber, -1);
}

// A disk that carries a volume the system has mounted (the root file
// system on the system disk) starts unticked, also when the volume's free
// space was never read; a disk without one starts ticked.
TEST_F(RaidWizardTest, ADiskCarryingAMountedSystemVolumeStartsUnticked)
{
    auto disk = [](const char* ADrive) {
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Drive = d.DriveLetter = ADrive;
        d.Caption = ADrive;
        d.DriveTypes = {TDriveType::dtPhysical};
        return d;
    };
    auto volume = [](const char* ADrive, const char* AMountPoint, TReceivedType AHow, std::int64_t AFree) {
        TDriveInfo v;
        TDrives::ClearInfo(v);
        v.Drive = ADrive;
        v.DriveLetter = AMountPoint;
        v.Caption = AMountPoint;
        v.DriveTypes = {TDriveType::dtVolume};
        v.ReceivedType = AHow;
        v.aFreeSize = AFree;
        return v;
    };
    struct Case {
        const char* Disk;
        bool HasVolume;
        TReceivedType How;
        std::int64_t Free;
        bool Ticked;
    };
    const Case cases[] = {
        {"/dev/velmora-sys", true, TReceivedType::rtBySystem, 0, false},  // free space not read
        {"/dev/velmora-part", true, TReceivedType::rtBySystemAndMBR, 0, false},
        {"/dev/velmora-free", true, TReceivedType::rtByMBR, 4096, false},  // free space known
        {"/dev/velmora-found", true, TReceivedType::rtByMBR, 0, true},     // a partition nobody mounted
        {"/dev/velmora-bare", false, TReceivedType::rtUnknown, 0, true},
    };
    for (const Case& c : cases) {
        ASSERT_GE(Drives->Add(disk(c.Disk), false), 0);
        if (c.HasVolume)
            ASSERT_GE(Drives->Add(volume(c.Disk, c.HasVolume ? "/mnt/x" : "", c.How, c.Free), false), 0);
    }
    TfrmRaidSelectDrives Page;
    Page.PrepareInfo();
    std::map<std::string, bool> Ticked;
    for (const TRaidDiskRow& Row : Page.Rows())
        Ticked[Drives->Get(Row.DriveNumber)->Drive] = Row.Checked;
    for (const Case& c : cases) {
        ASSERT_EQ(Ticked.count(c.Disk), 1u) << c.Disk;
        EXPECT_EQ(Ticked[c.Disk], c.Ticked) << c.Disk;
    }
}

namespace {

// A second language made from the shipped English files: every value
// gets a mark in front, so a text that does not come from the language
// files shows without it.
bool WriteMarkedLanguage(const QString& AAppDir)
{
    const char* Files[][2] = {{"/resources/Language/English.lng", "/Language/Marked.lng"},
                              {"/resources/Language/Common/English.lng", "/Language/Common/Marked.lng"}};
    QDir().mkpath(AAppDir + "/Language/Common");
    for (const auto& F : Files) {
        QFile In(QString(VELMORA_SOURCE_DIR) + F[0]);
        QFile Out(AAppDir + F[1]);
        if (!In.open(QIODevice::ReadOnly) || !Out.open(QIODevice::WriteOnly))
            return false;
        for (QByteArray L : In.readAll().split('\n')) {
            const int Eq = L.indexOf('=');
            if (Eq > 0 && !L.startsWith('[') && !L.startsWith(';') && L.mid(Eq + 1, 1) != "@")
                L.insert(Eq + 1, "~");
            Out.write(L + "\n");
        }
    }
    return true;
}

// The texts of the wizard's labels and buttons that do not carry the mark
// (empty ones, numbers, percentages and file names from the drive list are
// not language texts).
std::vector<std::string> UnmarkedTexts(QWidget& W)
{
    std::vector<std::string> r;
    auto check = [&](const QString& AText, const QObject* O) {
        const QString T = AText.trimmed();
        static const QRegularExpression NotText("^[0-9%: .,>]*$|\\.img");
        if (T.isEmpty() || NotText.match(T).hasMatch() || T.contains('~'))
            return;
        r.push_back(O->objectName().toStdString() + ": " + T.toStdString());
    };
    for (QLabel* L : W.findChildren<QLabel*>())
        if (L->isVisibleTo(&W))
            check(L->text(), L);
    for (QAbstractButton* B : W.findChildren<QAbstractButton*>())
        if (B->isVisibleTo(&W))
            check(B->text(), B);
    for (QTreeWidget* T : W.findChildren<QTreeWidget*>())
        if (T->isVisibleTo(&W) && !T->isHeaderHidden())
            for (int c = 0; c < T->columnCount(); ++c)
                check(T->headerItem()->text(c), T);
    check(W.windowTitle(), &W);
    return r;
}

}  // namespace

TEST_F(RaidWizardTest, EveryTextComesFromTheLanguageFiles)
{
    QTemporaryDir App;
    ASSERT_TRUE(WriteMarkedLanguage(App.path()));
    SetAppPath((App.path() + "/").toStdString());
    ASSERT_TRUE(LoadLanguageFile("Marked"));
    ASSERT_TRUE(LoadCommonLanguage("Marked"));
    MountBlank(3, 1 << 20);
    std::vector<std::string> Unmarked;
    auto collect = [&](TfRaidMaster& W, const char* APage) {
        for (const std::string& T : UnmarkedTexts(W))
            Unmarked.push_back(std::string(APage) + " " + T);
    };
    Run(-1, [&](TfRaidMaster& W) {
        collect(W, "welcome");
        W.btnNext->click();
        collect(W, "analyse type");
        W.frmRaidAnalyseType->rbSearchVendor->click();
        collect(W, "analyse type (vendor)");
        W.btnNext->click();
        collect(W, "vendors");
        W.frmRaidVendor->SelectAll(true);
        W.btnNext->click();
        collect(W, "members");
        // The found-set pages over a fabricated set.
        TRaidFound F;
        F.Info.RaidType = T::rt5;
        F.Info.BlockOrder = O::rboLeftSynchronous;
        F.Info.BlockSize = 65536;
        F.Info.Status = TRaidStatus::rsGood;
        for (const TRaidDisk& D : W.frmRaidSelectDrives->GetCheckedDisks(false))
            F.Info.Disks.push_back({D.DriveNumber, 0, 1 << 20});
        W.PrepareProgressPage();
        W.SetActivePage(P::Progress);
        W.frmRaidProgress->RaidFound(F);
        W.frmRaidProgress->frRaidConfig->show();
        collect(W, "progress");
        W.frmRaidProgress->CloseInfo();
        W.PrepareResultPage();
        W.SetActivePage(P::Result);
        collect(W, "result");
    });
    // The engine's own names of RAID types and block orders (the set's
    // properties) are not the window's texts.
    std::erase_if(Unmarked, [](const std::string& AText) {
        return AText.ends_with(": " + TRaid::GetType(T::rt5, true, true)) ||
               AText.ends_with(": " + TRaid::GetBlockOrder(O::rboLeftSynchronous));
    });
    EXPECT_TRUE(Unmarked.empty()) << testing::PrintToString(Unmarked);
    // English again for the tests after this one.
    SetAppPath(VELMORA_BINARY_DIR "/");
    ASSERT_TRUE(LoadLanguageFile("English"));
    ASSERT_TRUE(LoadCommonLanguage("English"));
}

TEST_F(RaidWizardTest, TheFirstSetShowsAfterASecondAndTheCommentsChangeOnce)
{
    const std::vector<int> B = MountBlank(2, 1 << 20);
    auto set = [&](int ABlockSize, bool ABroken) {
        TRaidFound F;
        F.Info.RaidType = T::rt0;
        F.Info.BlockSize = ABlockSize;
        F.Info.Status = ABroken ? TRaidStatus::rsBroken : TRaidStatus::rsGood;
        F.Info.Disks = {{ABroken ? -1 : B[0], 0, 1 << 20}, {B[1], 0, 1 << 20}};
        return F;
    };
    TfrmRaidProgress Page;
    std::vector<std::string> Comments;
    Page.OnSetComments = [&](QWidget*, const std::string& T) { Comments.push_back(T); };
    Page.show();
    Page.PrepareInfo();
    const std::string Zero = FormatLangText(Lang_RaidProgress[3], {"0"});
    EXPECT_EQ(Page.lblFound->text().toStdString(), Zero);
    Page.RaidFound(set(65536, true));  // broken: the comments stay
    EXPECT_EQ(Page.lblFound->text().toStdString(), Zero);
    EXPECT_FALSE(Page.frRaidConfig->isVisible());
    Page.RaidFound(set(65536, true));  // the same again: refused
    Page.RaidFound(set(32768, false));  // a second set within the second: at once
    EXPECT_EQ(Page.frRaidConfig->TotalRaids(), 2);
    EXPECT_EQ(Page.lblFound->text().toStdString(), FormatLangText(Lang_RaidProgress[3], {"2"}));
    EXPECT_TRUE(Comments.empty());
    ASSERT_TRUE(WaitFor([&] { return Page.frRaidConfig->isVisible(); }, 3000));
    EXPECT_EQ(Page.frRaidConfig->SelectedIndex(), 0);
    ASSERT_TRUE(WaitFor([&] { return !Comments.empty(); }, 3000));
    EXPECT_EQ(Comments, std::vector<std::string>{Lang_RaidProgress[2]});
    // A later search in the same page leaves the comments alone.
    Page.PrepareInfo();
    Page.RaidFound(set(65536, false));
    Wait(1300);
    EXPECT_EQ(Comments.size(), 1u);
    // The bar ends full when the search is closed.
    Page.ProgressChanged(0.3);
    Page.CloseInfo();
    EXPECT_EQ(Page.pbMain->value(), 100);
}

TEST_F(RaidWizardTest, TheFoundSetsPropertiesShowTheRaidPageReadOnly)
{
    const std::vector<int> B = MountBlank(3, 1 << 20);
    TRaidFound F;
    F.Info.RaidType = T::rt5;
    F.Info.BlockOrder = O::rboLeftSynchronous;
    F.Info.BlockSize = 65536;
    F.Info.Status = TRaidStatus::rsGood;
    for (int b : B)
        F.Info.Disks.push_back({b, 0, 1 << 20});
    TfrRaidConfig C;
    C.SetShowCheckBoxes(true);
    C.PrepareInfo();
    C.AddRaids({F}, {});
    ASSERT_EQ(C.TotalRaids(), 1);
    C.tvFiles->setCurrentItem(C.tvFiles->topLevelItem(0));  // the set node
    ASSERT_TRUE(C.actProperties->isEnabled());
    std::vector<TShownPage> Pages;
    AnswerNextModal([&](QWidget* W) {
        if (auto* D = qobject_cast<TfProperties*>(W)) {
            Pages = D->ShownPages();
            D->reject();
        }
    });
    C.actProperties->trigger();
    EXPECT_TRUE(std::any_of(Pages.begin(), Pages.end(),
                            [](const TShownPage& P) { return P.Page == TPropertiesPage::ppRaid && !P.Editable; }))
        << Pages.size() << " pages";
    EXPECT_TRUE(std::none_of(Pages.begin(), Pages.end(), [](const TShownPage& P) { return P.Editable; }));
}

// The main window opens the wizard on a RAID drive whose layout is not
// complete instead of analysing it (after its note), on the manual page.
TEST_F(RaidWizardTest, AnalysingAnIncompleteRaidDriveOpensTheWizardOnIt)
{
    TfMain Main(nullptr, {});
    const std::vector<int> B = MountBlank(2, 1 << 20);
    TRaidInfo R;
    R.RaidType = TRaidType::rtAuto;
    for (int b : B)
        R.Disks.push_back({b, 0, 1 << 20});
    const int Set = Drives->CreateRaidPhysical(R);
    ASSERT_GE(Set, 0);
    Wait(50);
    const TTreeNode Root = Folders->GetRootNode(Set);
    ASSERT_NE(Root, nullptr);
    bool Noted = false;
    int Page = -1, Edit = -2;
    bool BackShown = true;
    auto* Poll = new QTimer();
    QObject::connect(Poll, &QTimer::timeout, [&, Poll] {
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Noted = Noted || Box->text().toStdString() == Lang_Message[5];
            if (Box->button(QMessageBox::Ok))
                Box->button(QMessageBox::Ok)->click();
            return;
        }
        if (TfRaidMaster* W = RaidMaster(); W && W->isVisible()) {
            Page = W->ActivePage();
            Edit = W->EditDrive();
            BackShown = W->btnBack->isVisible();
            W->btnCancel->click();
            Poll->deleteLater();
        }
    });
    Poll->start(20);
    Main.FolderTree()->Select(Root);
    Main.FolderTree()->Expand(Root);
    ASSERT_TRUE(WaitFor([&] { return Page >= 0 && !RaidMaster(); }, 10000));
    EXPECT_TRUE(Noted);
    EXPECT_EQ(Page, P::Manual);
    EXPECT_EQ(Edit, Set);
    EXPECT_FALSE(BackShown);
    EXPECT_EQ(Drives->Get(Set)->RaidInfo.RaidType, TRaidType::rtAuto);  // Cancel left it
}

// The RAID constructor action stays hidden and disabled in this edition,
// but it is wired: once enabled, it opens the wizard for a new set.
TEST_F(RaidWizardTest, TheRaidConstructorActionOpensANewSet)
{
    TfMain Main(nullptr, {});
    Main.CheckActionsEnabled();
    QAction* A = Main.Action("actRaidConstructor");
    ASSERT_NE(A, nullptr);
    EXPECT_FALSE(A->isVisible());
    EXPECT_FALSE(A->isEnabled());
    int Page = -1, Edit = 0;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(WaitFor([] { return RaidMaster() && RaidMaster()->isVisible(); }));
        Page = RaidMaster()->ActivePage();
        Edit = RaidMaster()->EditDrive();
        RaidMaster()->done(QDialog::Rejected);
    });
    A->setEnabled(true);
    A->trigger();
    EXPECT_EQ(Page, P::Welcome);
    EXPECT_EQ(Edit, -1);
    EXPECT_EQ(RaidMaster(), nullptr);
}

TEST_F(RaidWizardTest, PlacementAndTheMaximizedStateLastForTheRun)
{
    QRect Normal;
    Run(-1, [&](TfRaidMaster& W) {
        EXPECT_GE(W.width(), 900);
        EXPECT_GE(W.height(), 700);
        W.move(W.x() + 7, W.y() + 5);
        Wait(400);  // saved 300 ms after the move
        Normal = W.geometry();
        W.showMaximized();
        Wait(50);
    });
    bool Maximized = false;
    Run(-1, [&](TfRaidMaster& W) {
        Maximized = W.isMaximized();
        W.showNormal();
        Wait(50);
    });
    EXPECT_TRUE(Maximized);
    Run(-1, [&](TfRaidMaster& W) {
        EXPECT_FALSE(W.isMaximized());
        EXPECT_EQ(W.geometry().topLeft(), Normal.topLeft());
    });
}

TEST_F(RaidWizardTest, CancelOnTheResultPageClosesOnlyAfterOk)
{
    const std::vector<int> B = MountBlank(2, 1 << 20);
    bool StayedOnCancel = false, ClosedOnOk = false;
    Run(-1, [&](TfRaidMaster& W) {
        TRaidFound F;
        F.Info.RaidType = T::rt0;
        F.Info.BlockSize = 65536;
        F.Info.Status = TRaidStatus::rsGood;
        F.Info.Disks = {{B[0], 0, 1 << 20}, {B[1], 0, 1 << 20}};
        W.PrepareProgressPage();
        W.frmRaidProgress->RaidFound(F);
        W.PrepareResultPage();
        W.SetActivePage(P::Result);
        Answer = EngineHooks::IDCANCEL;
        W.btnCancel->click();
        StayedOnCancel = W.isVisible() && Messages.size() == 1 && Messages[0] == Lang_RaidResult[4];
        // Escape is Cancel: it asks too.
        QTest::keyClick(&W, Qt::Key_Escape);
        StayedOnCancel = StayedOnCancel && W.isVisible() && Messages.size() == 2 && Messages[1] == Lang_RaidResult[4];
        Answer = EngineHooks::IDOK;
        W.btnCancel->click();
        ClosedOnOk = !W.isVisible();
    });
    EXPECT_TRUE(StayedOnCancel);
    EXPECT_TRUE(ClosedOnOk);
    EXPECT_EQ(Drives->Count(), 2);  // nothing added
}
