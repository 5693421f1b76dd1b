/*
 * Keeps a linear list of visited places with a current index and presents it as back, forward,
 * recent and up controls, in the frame and optionally in a menu of the host. The host reports a
 * visit through SetPath, which drops the forward entries, and the frame asks the host to move
 * through OnGoToElement. Menu items, buttons and shortcuts for history jumps meet in GoToIndex,
 * whose FProcessing flag stops the move from being recorded as a new visit. After a change to the
 * history the menus are rebuilt before UpdateActions refreshes enabled states and hints.
 */
#include "ui/main/uNavigation.h"

#include "core/e_uAnalyse.h"
#include "core/e_uLanguage.h"
#include "ui/main/uLiteralText.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

// ---- The history ------------------------------------------------------------

void TNavHistory::SetPath(const std::string& ACaption, const void* AData)
{
    // A new visit made after going back discards the forward branch: with A, B, C, D and B
    // current, visiting E leaves A, B, E with index 2.
    if (FCurrent + 1 < Count())
        FElements.erase(FElements.begin() + (FCurrent + 1), FElements.end());
    // Places are compared by Data alone, so revisiting the last one adds no entry and keeps its
    // stored caption.
    if (FElements.empty() || FElements.back().Data != AData)
        FElements.push_back({ACaption, AData});
    FCurrent = Count() - 1;
}

void TNavHistory::DeleteFromHistory(const void* AData)
{
    // Runs from the end so that an erase does not shift the entries still to be examined.
    for (int i = Count() - 1; i >= 0; --i) {
        if (i >= Count() || FElements[static_cast<std::size_t>(i)].Data != AData)
            continue;
        // Removing B from A, B, A with index 2 leaves A, A with index 1; the merge below then
        // leaves a single A with index 0.
        FElements.erase(FElements.begin() + i);
        // Entries at or after the removed one move down by one. If the current entry itself goes,
        // its predecessor becomes current.
        if (FCurrent >= i)
            --FCurrent;
        // The entries on both sides of the removed one may now be the same
        // place: the second of them goes too.
        if (i > 0 && i < Count() &&
            FElements[static_cast<std::size_t>(i)].Data == FElements[static_cast<std::size_t>(i - 1)].Data) {
            FElements.erase(FElements.begin() + i);
            if (FCurrent >= i)
                --FCurrent;
        }
    }
    // Removing the first entry while it is current takes the index to -1. That value is reserved
    // for an empty history, so the new first entry takes over.
    if (FCurrent < 0 && !FElements.empty())
        FCurrent = 0;
    if (FCurrent >= Count())
        FCurrent = Count() - 1;
}

void TNavHistory::Clear()
{
    FElements.clear();
    FCurrent = -1;
}

bool TNavHistory::SetCurrent(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        return false;
    FCurrent = AIndex;
    return true;
}

// Lists up to nine entries on either side of the current one, newest first. With five entries and
// index 2 the result is 4, 3, 2, 1, 0; an empty history gives an empty list.
std::vector<int> TNavHistory::MenuIndices() const
{
    std::vector<int> Result;
    for (int i = FCurrent + 9; i >= FCurrent - 9; --i)
        if (i >= 0 && i < Count())
            Result.push_back(i);
    return Result;
}

void TNavHistory::SetCaption(int AIndex, const std::string& ACaption)
{
    if (AIndex >= 0 && AIndex < Count())
        FElements[static_cast<std::size_t>(AIndex)].Caption = ACaption;
}

// ---- The frame --------------------------------------------------------------

namespace {

QToolButton* NavButton(QWidget* AParent, const char* AName, QStyle::StandardPixmap AIcon, int AWidth)
{
    auto* B = new QToolButton(AParent);
    B->setObjectName(AName);
    B->setAutoRaise(true);
    B->setIcon(AParent->style()->standardIcon(AIcon));
    B->setIconSize(QSize(16, 16));
    B->setFixedSize(AWidth, 24);
    // Keeps keyboard focus in the view the user was working in when a button is pressed.
    B->setFocusPolicy(Qt::NoFocus);
    B->setEnabled(false);
    return B;
}

}  // namespace

TfrNavigation::TfrNavigation(QWidget* AOwner) : QFrame(AOwner)
{
    setObjectName("frNavigation");
    setFrameShape(QFrame::NoFrame);
    // The actions are added to the frame itself, so their window-wide shortcuts do not depend on a
    // host menu being attached. They start disabled until UpdateActions decides.
    auto Make = [this](const char* AName, const char* AShortcut) {
        auto* A = new QAction(this);
        A->setObjectName(AName);
        A->setShortcut(QKeySequence(QString::fromLatin1(AShortcut)));
        A->setShortcutContext(Qt::WindowShortcut);
        A->setEnabled(false);
        addAction(A);
        return A;
    };
    actBack = Make("actBack", "Alt+Left");
    actForward = Make("actForward", "Alt+Right");
    actUp = Make("actUp", "Alt+Up");
    connect(actBack, &QAction::triggered, this, [this] {
        // From search results, back is the folder the search was made in.
        const bool Search = OnGetIsSearchResults ? OnGetIsSearchResults()
                                                 : ViewCategory == TViewCategory::vcSearchResults;
        // The search itself is no history entry here, so the current index is still the folder to
        // return to. Otherwise the target is one lower, and GoToIndex ignores -1.
        GoToIndex(Search ? FHistory.Current() : FHistory.Current() - 1);
    });
    connect(actForward, &QAction::triggered, this, [this] { GoToIndex(FHistory.Current() + 1); });
    connect(actUp, &QAction::triggered, this, [this] {
        try {
            if (OnGoUp)
                OnGoUp();
        } catch (...) {
        }
    });

    imgBack = NavButton(this, "imgBack", QStyle::SP_ArrowBack, 24);
    imgForward = NavButton(this, "imgForward", QStyle::SP_ArrowForward, 24);
    imgRecent = NavButton(this, "imgRecent", QStyle::SP_ArrowDown, 20);
    imgUp = NavButton(this, "imgUp", QStyle::SP_ArrowUp, 24);
    connect(imgBack, &QToolButton::pressed, actBack, &QAction::trigger);
    connect(imgForward, &QToolButton::pressed, actForward, &QAction::trigger);
    connect(imgUp, &QToolButton::pressed, actUp, &QAction::trigger);
    connect(imgRecent, &QToolButton::pressed, this, [this] { RecentPressed(); });
    auto* Row = new QHBoxLayout(this);
    Row->setContentsMargins(0, 0, 0, 0);
    Row->setSpacing(0);
    for (QToolButton* B : {imgBack, imgForward, imgRecent, imgUp})
        Row->addWidget(B);
    setFixedWidth(24 * 3 + 20);

    pmMain = new QMenu(this);
    pmMain->setObjectName("pmMain");
    tmrPopupClosed = new QTimer(this);
    tmrPopupClosed->setSingleShot(true);
    tmrPopupClosed->setInterval(100);
    connect(tmrPopupClosed, &QTimer::timeout, this, [this] { FLastPopupSelf = false; });
    // Comes last because it sets texts on the actions and buttons created above and works out
    // their first enabled states.
    ChangeLanguage();
}

// Detaches from the host menu so that no history item or navigation action of this frame stays
// behind in it.
TfrNavigation::~TfrNavigation()
{
    FHistory.Clear();
    ClearHistoryMenus();
    SetMainMenuParentItem(nullptr);
}

// Milliseconds from the host's clock if one is supplied, else from a monotonic timer started on
// first use. Only differences between two readings are meaningful.
std::int64_t TfrNavigation::Now() const
{
    if (OnGetNow)
        return OnGetNow();
    static QElapsedTimer Clock = [] {
        QElapsedTimer T;
        T.start();
        return T;
    }();
    return Clock.elapsed();
}

void TfrNavigation::SetPath(const std::string& ACaption, const void* AData)
{
    // While GoToIndex is running, the visit reported by the host is the jump itself; recording it
    // would cut off the forward entries.
    if (FProcessing)
        return;
    FHistory.SetPath(ACaption, AData);
    FillHistoryMenus();
    UpdateActions();
}

void TfrNavigation::DeleteFromHistory(const void* AData)
{
    FHistory.DeleteFromHistory(AData);
    FillHistoryMenus();
    UpdateActions();
}

void TfrNavigation::ClearHistory()
{
    FHistory.Clear();
    FillHistoryMenus();
    UpdateActions();
}

// Refreshes the states first, as the up state comes from the host and may have changed. Goes up
// when there is nothing to go back to.
void TfrNavigation::BackClicked()
{
    UpdateActions();
    if (actBack->isEnabled())
        actBack->trigger();
    else if (actUp->isEnabled())
        actUp->trigger();
}

void TfrNavigation::GoToIndex(int AIndex)
{
    if (FProcessing)
        return;
    FProcessing = true;
    try {
        if (AIndex >= 0 && AIndex < FHistory.Count() && OnGoToElement) {
            // The index moves before the handler runs, so code called from it already sees the new
            // current entry.
            FHistory.SetCurrent(AIndex);
            OnGoToElement(FHistory.Elements()[static_cast<std::size_t>(AIndex)].Data);
            FillHistoryMenus();
            UpdateActions();
        }
    } catch (...) {
    }
    // Reached after an exception too, since the handler's errors are swallowed above; otherwise
    // all later visits and jumps would be ignored.
    FProcessing = false;
}

void TfrNavigation::ChangeLanguage()
{
    actBack->setText(MenuText(Lang_Menu[41]));
    actForward->setText(MenuText(Lang_Menu[43]));
    actUp->setText(MenuText(Lang_Menu[46]));
    imgRecent->setToolTip(PlainHint(Lang_Menu[45]));
    UpdateActions();
}

// Asks the host for each caption again. The old caption is passed in, so it remains when there is
// no handler or the handler leaves it alone.
void TfrNavigation::UpdateLanguage()
{
    for (int i = 0; i < FHistory.Count(); ++i) {
        std::string Caption = FHistory.Elements()[static_cast<std::size_t>(i)].Caption;
        try {
            if (OnGetElementCaption)
                OnGetElementCaption(FHistory.Elements()[static_cast<std::size_t>(i)].Data, Caption);
        } catch (...) {
        }
        FHistory.SetCaption(i, Caption);
    }
    FillHistoryMenus();
    UpdateActions();
}

// Moves the navigation entries to another menu; null just detaches them. The three actions belong
// to the frame and are reused, while the separator is deleted and made anew.
void TfrNavigation::SetMainMenuParentItem(QMenu* AMenu)
{
    for (QAction* A : FMainMenuItems)
        if (FMainMenuParentItem)
            FMainMenuParentItem->removeAction(A);
    ClearHistoryMenus();
    for (QAction* A : FMainMenuItems)
        if (A != actBack && A != actForward && A != actUp)
            delete A;
    FMainMenuItems.clear();
    FMainMenuParentItem = AMenu;
    if (!AMenu)
        return;
    AMenu->addAction(actBack);
    AMenu->addAction(actForward);
    AMenu->addAction(actUp);
    QAction* Separator = AMenu->addSeparator();
    FMainMenuItems = {actBack, actForward, actUp, Separator};
    FillHistoryMenus();
}

void TfrNavigation::ClearHistoryMenus()
{
    pmMain->clear();
    if (!FMainMenuParentItem)
        return;
    // The history items follow the last separator.
    QList<QAction*> Items = FMainMenuParentItem->actions();
    // Deletes backwards up to the separator, which is why the host must not append its own items
    // after the history: they would be deleted with it.
    while (!Items.isEmpty() && !Items.last()->isSeparator()) {
        QAction* A = Items.takeLast();
        FMainMenuParentItem->removeAction(A);
        delete A;
    }
}

void TfrNavigation::FillHistoryMenus()
{
    ClearHistoryMenus();
    for (const int i : FHistory.MenuIndices()) {
        const QString Caption = MenuText(FHistory.Elements()[static_cast<std::size_t>(i)].Caption);
        const bool IsCurrent = i == FHistory.Current();
        auto AddTo = [&](QMenu* AMenu) {
            QAction* A = AMenu->addAction(Caption);
            // The index is fixed when the item is made, so the menus have to be refilled whenever
            // entries are added or removed.
            A->setData(i);
            A->setCheckable(true);
            A->setChecked(IsCurrent);
            if (IsCurrent) {
                QFont F = A->font();
                F.setBold(true);
                A->setFont(F);
            }
            // Outside the menu's own handling: the jump may rebuild it.
            connect(A, &QAction::triggered, this,
                    [this, i] { QTimer::singleShot(0, this, [this, i] { GoToIndex(i); }); });
        };
        AddTo(pmMain);
        if (FMainMenuParentItem)
            AddTo(FMainMenuParentItem);
    }
}

void TfrNavigation::UpdateActions()
{
    const int Current = FHistory.Current();
    const auto CaptionAt = [this](int AIndex) { return FHistory.Elements()[static_cast<std::size_t>(AIndex)].Caption; };
    actBack->setEnabled(FHistory.CanBack());
    actForward->setEnabled(FHistory.CanForward());
    std::string UpCaption;
    bool UpEnabled = false;
    try {
        // The handler both answers whether going up is possible and fills in the caption for the
        // hint; without a handler, up stays disabled.
        UpEnabled = OnGetUpEnabled && OnGetUpEnabled(UpCaption);
    } catch (...) {
    }
    actUp->setEnabled(UpEnabled);
    imgBack->setEnabled(actBack->isEnabled());
    imgForward->setEnabled(actForward->isEnabled());
    imgUp->setEnabled(actUp->isEnabled());
    imgRecent->setEnabled(FHistory.Count() > 1);
    // An index of 0 or -1 has no predecessor to name, so the plain text is used and CaptionAt is
    // not called out of range.
    const std::string BackHint =
        Current < 1 ? Lang_Menu[41] : FormatLangText(Lang_Menu[42], {CaptionAt(Current - 1)});
    const std::string ForwardHint = FHistory.CanForward() ? FormatLangText(Lang_Menu[44], {CaptionAt(Current + 1)})
                                                          : Lang_Menu[43];
    QString Trimmed = QString::fromStdString(UpCaption).trimmed();
    const std::string UpHint =
        Trimmed.isEmpty() ? Lang_Menu[46] : FormatLangText(Lang_Menu[47], {UpCaption});
    auto Hint = [](const std::string& AText, QAction* AAction) {
        return PlainHint(QString::fromStdString(AText) + " (" +
                         AAction->shortcut().toString(QKeySequence::NativeText) + ")");
    };
    imgBack->setToolTip(Hint(BackHint, actBack));
    imgForward->setToolTip(Hint(ForwardHint, actForward));
    imgUp->setToolTip(Hint(UpHint, actUp));
}

// A press on the button while its menu is open first closes the menu and would then open it again.
// With the menu closed at 5000 ms, a press at 5040 is ignored and one at 5101 is accepted.
bool TfrNavigation::RecentPressIgnored() const
{
    return FLastPopupSelf && Now() - FLastPopupClosedTime <= 100;
}

void TfrNavigation::RecentPressed()
{
    if (RecentPressIgnored())
        return;
    ShowHistoryPopup();
}

void TfrNavigation::ShowHistoryPopup()
{
    try {
        if (pmMain->isEmpty() || !OnGetPopupPosition)
            return;
        QPoint Point;
        OnGetPopupPosition(Point);
        // A timeout left from the previous closing would otherwise fire inside the menu's event
        // loop and clear the flag set next.
        tmrPopupClosed->stop();
        FLastPopupSelf = true;
        // Blocks until the menu closes, so the lines below record the moment of closing.
        pmMain->exec(Point);
        // The menu may have taken the mouse release, which would leave the button drawn as
        // pressed.
        imgRecent->setDown(false);
        FLastPopupClosedTime = Now();
        tmrPopupClosed->start();
    } catch (...) {
    }
}
