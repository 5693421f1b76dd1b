// The main window's time-driven side: the window placement kept in the
// settings, the panels and tool bars, the Where bar shown a second after the
// first analysis and its dialog, and block devices plugged in meanwhile.
#include "ui/main/uMain.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/linux/e_uDeviceArrival.h"
#include "core/uSettingVars.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/dialogs/uWhere.h"
#include "ui/main/uStatusBar.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMoveEvent>
#include <QSocketNotifier>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>

namespace {

// Ties the main window's delayed reactions to single-shot timers that WireLayout creates, so it
// has to run before anything starts them. Moves and resizes restart one timer, and RecordWindowPos
// copies the geometry into the settings when it runs out. Device events pass through DeviceChanged
// to a rule object, whose next due time sets the timer that calls DeviceRuleTick; this steady
// clock gives them one time base. The choices of the Where dialog and the jumps that follow share
// FindSpecialFolderNode, so both rest on the same search.
std::int64_t SteadyMs()
{
    // The clock starts at the first call, so the values count from there and can only be compared
    // with each other. A change of the system time doesn't move a due time.
    static QElapsedTimer Clock = [] {
        QElapsedTimer T;
        T.start();
        return T;
    }();
    return Clock.elapsed();
}

}  // namespace

void TfMain::WireLayout()
{
    setMinimumSize(800, 600);
    tmrSetWindowPos = new QTimer(this);
    tmrSetWindowPos->setSingleShot(true);
    // Each start() begins the 300 ms again, so a drag that sends dozens of moves is recorded once,
    // 300 ms after the last of them.
    tmrSetWindowPos->setInterval(300);
    connect(tmrSetWindowPos, &QTimer::timeout, this, [this] { RecordWindowPos(); });

    tmrShowWhere = new QTimer(this);
    tmrShowWhere->setSingleShot(true);
    tmrShowWhere->setInterval(1000);
    connect(tmrShowWhere, &QTimer::timeout, this, [this] { SyncWhereBar(); });

    // The connected lambda keeps the bare pointers it gets here. The names must therefore be
    // string literals, and the setting must live as long as the connection.
    const auto BarToggle = [this](const char* AAction, const char* ABar, bool* ASetting) {
        connect(Action(AAction), &QAction::triggered, this, [this, ABar, ASetting, AAction](bool AChecked) {
            // A checked action that is itself hidden keeps its bar hidden, yet the setting below
            // still takes the checked state.
            if (QToolBar* Bar = ToolBar(ABar))
                Bar->setVisible(AChecked && Action(AAction)->isVisible());
            ArrangeToolbars();
            if (ASetting)
                *ASetting = AChecked;
        });
    };
    BarToggle("actFindFileBar", "tbFindFile", nullptr);
    BarToggle("actImageBar", "tbImage", nullptr);
    BarToggle("actWhereBar", "tbWhere", &MainWhereBar);
    connect(Action("actWhere"), &QAction::triggered, this, [this] { WhereClick(); });

    // Block devices: the first source that opens; none at all leaves the
    // drive list as it was filled.
    FDeviceMonitor = std::make_unique<TBlockDeviceMonitor>();
    FDeviceRule = std::make_unique<TDeviceArrivalRule>();
    tmrDeviceInserted = new QTimer(this);
    tmrDeviceInserted->setSingleShot(true);
    connect(tmrDeviceInserted, &QTimer::timeout, this, [this] { DeviceRuleTick(); });
    // The variable switches the watch off by being set at all, even to an empty text, and Open()
    // isn't called then.
    if (!std::getenv("VELMORA_NO_DEVICE_WATCH") && FDeviceMonitor->Open()) {
        if (FDeviceMonitor->Descriptor() >= 0) {
            auto* Notifier = new QSocketNotifier(FDeviceMonitor->Descriptor(), QSocketNotifier::Read, this);
            connect(Notifier, &QSocketNotifier::activated, this, [this] { DeviceChanged(); });
        } else {
            // Without a descriptor there is nothing to wait on, so the monitor is asked every two
            // seconds. Both routes end in DeviceChanged.
            auto* Poll = new QTimer(this);
            Poll->setInterval(2000);
            connect(Poll, &QTimer::timeout, this, [this] { DeviceChanged(); });
            Poll->start();
        }
    }
}

QToolBar* TfMain::ToolBar(const char* AName) const
{
    for (QToolBar* Bar : FToolBars)
        if (Bar->objectName() == AName)
            return Bar;
    return nullptr;
}

void TfMain::ArrangeToolbars()
{
    // The bars were added in the order find file, image, where after the
    // standard bar; shown or hidden, they keep it.
}

// ---- Window placement ---------------------------------------------------------

void TfMain::moveEvent(QMoveEvent* AEvent)
{
    QMainWindow::moveEvent(AEvent);
    // Moves before the window is shown or after it is closed must not overwrite the kept
    // placement. The timer is tested too, because Qt can send this event before WireLayout has
    // run.
    if (FShown && !FClosed && tmrSetWindowPos)
        tmrSetWindowPos->start();
}

void TfMain::resizeEvent(QResizeEvent* AEvent)
{
    QMainWindow::resizeEvent(AEvent);
    if (FShown && !FClosed && tmrSetWindowPos)
        tmrSetWindowPos->start();
}

void TfMain::RecordWindowPos()
{
    try {
        // A direct call also cancels a pending tick, which would only record the same placement
        // again.
        tmrSetWindowPos->stop();
        // Written in every state, unlike the bounds: a window at 100, 80 sized 1000 x 700 that is
        // then maximized gives true here and keeps those four numbers.
        MainMaximize = isMaximized();
        // Only the normal state: a maximized window keeps the bounds it had
        // before.
        if (!isMaximized() && !isMinimized() && !isFullScreen()) {
            // geometry() leaves out the window frame, so these bounds belong with setGeometry();
            // move() counts the frame and would shift the window.
            const QRect G = geometry();
            MainLeft = G.left();
            MainTop = G.top();
            MainWidth = G.width();
            MainHeight = G.height();
        }
    } catch (...) {
    }
}

// ---- Device arrival ---------------------------------------------------------

void TfMain::DeviceChanged()
{
    try {
        if (FDeviceMonitor && FDeviceMonitor->ReadArrivals(SteadyMs()) > 0)
            DeviceArrived();
    } catch (...) {
    }
}

void TfMain::DeviceArrived()
{
    // An arrival is only noted here, along with whether an analysis is running. The rescan comes
    // from DeviceRuleTick.
    FDeviceRule->Arrival(SteadyMs(), Analysing);
    ScheduleDeviceRule(SteadyMs());
}

void TfMain::ScheduleDeviceRule(std::int64_t ANowMs)
{
    // A negative due time means that nothing is waiting, and the timer is left as it is.
    const std::int64_t Due = FDeviceRule->NextDueMs();
    if (Due < 0)
        return;
    // Due 5000 at time 3500 waits 1500 ms, and an overdue time gives 0. A wait over a minute is
    // cut to 60000, which also keeps the cast in range; the tick then schedules the remainder.
    // Starting a running timer replaces its earlier wait.
    tmrDeviceInserted->start(static_cast<int>(std::clamp<std::int64_t>(Due - ANowMs, 0, 60000)));
}

void TfMain::DeviceRuleTick()
{
    try {
        const std::int64_t Now = SteadyMs();
        if (FDeviceRule->Tick(Now, Analysing)) {
            ++FDeviceRescans;
            // A hook that is set takes the place of the drive list's own handling; the two don't
            // both run.
            if (OnDeviceRescan)
                OnDeviceRescan();
            else if (Drives)
                Drives->DeviceInserted();
        }
        // The timer fires once per start, so it is set again whether or not a rescan took place;
        // otherwise a due time still open would get no tick.
        ScheduleDeviceRule(Now);
    } catch (...) {
    }
}

// ---- The Where bar and dialog ---------------------------------------------------

void TfMain::SyncWhereBar()
{
    // The bar follows the setting: the action is flipped to the opposite
    // and executed once.
    QAction* A = Action("actWhereBar");
    // setChecked() doesn't emit triggered, so nothing happens to the bar yet. With MainWhereBar
    // true the action goes to unchecked, trigger() flips it to checked, and the handler from
    // WireLayout shows the bar and writes true back.
    A->setChecked(!MainWhereBar);
    A->trigger();
}

void TfMain::WhereClick()
{
    try {
        frStatusBar->TimePause();
        // The three conditions go in as callbacks, so each is worked out when the dialog asks for
        // it, not before it opens.
        const TWhereType Answer = ShowWhere([this] { return HasLostAndFound(); }, [this] { return HasSignatureFolder(); },
                                            [this] { return CanFindFile(); }, this);
        frStatusBar->TimeContinue();
        SyncWhereBar();
        switch (Answer) {
        case TWhereType::wtLostAndFound:
            GoToLostAndFound();
            break;
        case TWhereType::wtDeepAnalyse:
            GoToSignatureFolder();
            break;
        case TWhereType::wtFindFile:
            // Tested again after the dialog, since the action's state can have changed while it
            // was open.
            if (QAction* F = Action("actFindFile"); F && F->isEnabled())
                F->trigger();
            break;
        case TWhereType::wtFolders:
            break;
        }
    } catch (...) {
    }
}

bool TfMain::CanFindFile() const
{
    const QAction* A = Action("actFindFile");
    return A && A->isEnabled() && !Searching;
}

// Searches only the direct children of a drive's root node: first the current drive, then the
// others in order. Returns null when there is no such folder or a look-up throws.
TTreeNode TfMain::FindSpecialFolderNode(bool ASignature) const
{
    try {
        if (!Folders || !Files || !Drives || !FFolderTree)
            return nullptr;
        const auto Search = [&](std::int32_t ADrive) -> TTreeNode {
            const TTreeNode Root = Folders->GetDriveRootNode(ADrive);
            if (!Root)
                return nullptr;
            for (std::int32_t i = 0; i < FFolderTree->ChildCount(Root); ++i) {
                const TTreeNode Child = FFolderTree->Child(Root, i);
                const std::int32_t Data = FFolderTree->Data(Child);
                // Only data that isn't negative can be a file number, so other nodes are skipped
                // before Files is asked about them.
                if (Data < 0 || Files->IsWrongNumber(Data))
                    continue;
                if (ASignature ? Files->IsDeepAnalyse(Data) : Files->IsLostAndFound(Data))
                    return Child;
            }
            return nullptr;
        };
        const std::int32_t Current = Drives->Current;
        if (!Drives->IsWrongNumber(Current)) {
            if (const TTreeNode Node = Search(Current))
                return Node;
            // An analysed current drive settles the answer. With drives 0, 1 and 2 and drive 1
            // current, a miss on an analysed drive 1 returns null; if it isn't analysed yet, 0 and
            // then 2 are searched.
            if (Drives->Get(Current)->Analysed != TAnalyseInformation::aiNone)
                return nullptr;
        }
        for (std::int32_t d = 0; d < Drives->Count(); ++d)
            if (d != Current)
                if (const TTreeNode Node = Search(d))
                    return Node;
    } catch (...) {
    }
    return nullptr;
}

bool TfMain::HasSignatureFolder() const
{
    return FindSpecialFolderNode(true) != nullptr;
}

bool TfMain::HasLostAndFound() const
{
    return FindSpecialFolderNode(false) != nullptr;
}

void TfMain::GoToSignatureFolder()
{
    // The node is looked up afresh rather than kept from the dialog's question; if it has gone,
    // nothing happens.
    if (const TTreeNode Node = FindSpecialFolderNode(true)) {
        SelectNode(Node, false);
        // Expanding a results folder that is still to be searched leads to
        // the deep-scan prompt.
        if (Folders->NodeCanBeAnalysed(Node))
            FFolderTree->Expand(Node);
    }
}

void TfMain::GoToLostAndFound()
{
    if (const TTreeNode Node = FindSpecialFolderNode(false))
        SelectNode(Node, false);
}

// ---- The right column -----------------------------------------------------------

void TfMain::RightColumnChanged()
{
    if (pnRight)
        pnRight->setVisible(FShowPreview || FShowRecoveryList);
    pnRightFramesResize();
}

void TfMain::pnRightFramesResize()
{
    try {
        auto* Splitter = findChild<QSplitter*>("spRecoveryList");
        if (!Splitter || !FShowPreview || !FShowRecoveryList || !pnRight || !pnRight->isVisible())
            return;
        // The splitter's sizes don't include its handle, so that is taken off before the height is
        // shared out.
        const int Total = Splitter->height() - Splitter->handleWidth();
        if (Total <= 0)
            return;
        // The preview above should keep 150 pixels. With a Total of 600, a list height of 200
        // stays, while 500 would leave 100 and becomes 450. With a Total of 250 and a height of
        // 200, the list gets 150 and the preview the remaining 100.
        int Height = std::max(RecoveryListHeight, 1);
        if (Total - Height < 150)
            Height = std::max(Total - 150, 150);
        const QList<int> Sizes = Splitter->sizes();
        // Sizes[1] is the recovery list. Equal sizes aren't set again, which spares a needless
        // layout pass.
        if (Sizes.size() == 2 && Sizes[1] != Height)
            Splitter->setSizes({std::max(Total - Height, 0), Height});
    } catch (...) {
    }
}
