// The user's side of the file list: how a change of the selection reaches
// the main window, and what the keys do.
#include "ui/main/uFileList.h"

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"

#include "core/e_uDrives.h"
#include "core/e_uLanguage.h"
#include "ui/main/uFileListMenus.h"
#include "ui/main/uLiteralText.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDateTime>
#include <QDropEvent>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>

#include <map>

namespace {

// Whether a dropped path's file name (not its folders) has an extension.
bool HasExtension(const std::string& APath)
{
    // The name is cut off first, so that a dot in a folder is not taken for an extension:
    // "/data/v1.2/image" leaves "image", which has no dot. A path without a slash is all name.
    const std::size_t Slash = APath.find_last_of('/');
    const std::string Name = Slash == std::string::npos ? APath : APath.substr(Slash + 1);
    const std::size_t Dot = Name.find_last_of('.');
    // The last dot must have at least one character after it: "disk.img" has its dot at 4 and 5 <
    // 8 holds, while "disk." gives 5 < 5 and fails. A leading dot counts, so ".img" passes.
    return Dot != std::string::npos && Dot + 1 < Name.size();
}

// Serves the text of the question only; Mount gets the whole path. A path ending in a slash gives
// an empty name.
std::string BaseName(const std::string& APath)
{
    const std::size_t Slash = APath.find_last_of('/');
    return Slash == std::string::npos ? APath : APath.substr(Slash + 1);
}

// The whole local paths of a drop: a URL that is not a local file (a web
// page, a remote share) names nothing to mount.
std::vector<std::string> LocalFilesOf(const QMimeData* AData)
{
    // The order of the URLs is kept, and DropFiles mounts in that order. An empty result makes
    // eventFilter refuse the drag.
    std::vector<std::string> Names;
    if (!AData || !AData->hasUrls())
        return Names;
    for (const QUrl& Url : AData->urls())
        if (Url.isLocalFile() && !Url.toLocalFile().isEmpty())
            Names.push_back(Url.toLocalFile().toStdString());
    return Names;
}

}  // namespace

void TfrFileList::tmrOnChangedTimer()
{
    // The callback below can lead back here, for example by handling events; the nested call
    // leaves at once and does not touch the timer.
    if (FPreviewChanging)
        return;
    FPreviewChanging = true;
    try {
        tmrOnChanged->stop();
        // The whole selection counts: A+B then A+C is a change even though
        // the first row and the count stay.
        std::vector<std::int64_t> Selection = SelectedFileNumbers();
        // The flag tells "nothing reported yet" from "an empty selection was reported". Without it
        // a first empty selection would equal the empty stored list and would not be reported.
        if (!FSelectionReported || Selection != FReportedSelection) {
            // Stored before the callback runs, so that a callback that throws does not cause the
            // same selection to be reported again at the next tick.
            FReportedSelection = std::move(Selection);
            FSelectionReported = true;
            if (OnSelectionChanged)
                OnSelectionChanged();
        }
    } catch (...) {
    }
    // Reached after an exception too, as the catch swallows it. If the flag stayed set, every
    // later tick would return at the top and no selection would be reported again.
    FPreviewChanging = false;
}

bool TfrFileList::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        // Keys go to the view that has the focus, whereas drags, drops and hints arrive at its
        // viewport, hence the two separate tests. A key that KeyDown does not take continues to
        // the view's own navigation.
        if (AEvent->type() == QEvent::KeyPress && (AWatched == lvDetails || AWatched == lvIcons) &&
            KeyDown(*static_cast<QKeyEvent*>(AEvent)))
            return true;
        QWidget* View = AWatched == lvDetails->viewport() ? static_cast<QWidget*>(lvDetails)
                        : AWatched == lvIcons->viewport() ? static_cast<QWidget*>(lvIcons)
                                                          : nullptr;
        if (View) {
            // The cases here return true even when they refuse the event, so that the item view
            // does not run its own drag, drop or hint handling afterwards.
            switch (AEvent->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // Only local files from outside the program.
                auto* E = static_cast<QDropEvent*>(AEvent);
                // A drag that started in another program has no source widget, so a non-null
                // source means one of this program's own. The enter and move events both derive
                // from QDropEvent, which is why one cast serves them.
                if (!E->source() && !LocalFilesOf(E->mimeData()).empty())
                    E->acceptProposedAction();
                else
                    E->ignore();
                return true;
            }
            case QEvent::Drop: {
                auto* E = static_cast<QDropEvent*>(AEvent);
                if (E->source()) {
                    E->ignore();
                    return true;
                }
                // The paths are copied now because the mime data belongs to the running drop and
                // may be gone when the queued call starts. With this list as the timer's context,
                // the call is dropped if the list is destroyed first.
                std::vector<std::string> Names = LocalFilesOf(E->mimeData());
                E->acceptProposedAction();
                // After the drop has returned: the question must not hold
                // the file manager's drag.
                if (!Names.empty())
                    QTimer::singleShot(0, this, [this, Names = std::move(Names)] { DropFiles(Names); });
                return true;
            }
            case QEvent::ToolTip: {
                auto* E = static_cast<QHelpEvent*>(AEvent);
                // The event was sent to the viewport, so its position is already in the
                // coordinates that RowHint passes to indexAt. The global position is needed only
                // to place the hint, which stays for up to 10000 ms.
                const QString Hint = RowHint(E->pos(), View);
                if (Hint.isEmpty())
                    QToolTip::hideText();
                else
                    QToolTip::showText(E->globalPos(), PlainHint(Hint), View, {}, 10000);
                return true;
            }
            default:
                break;
            }
        }
    } catch (...) {
    }
    // Events not taken above end here, and so does one whose handling threw: an exception must not
    // pass through Qt's event delivery.
    return QFrame::eventFilter(AWatched, AEvent);
}

// Named keys are handled in the switch and the others are tried as type-to-find. True means the
// view must not see the key, which is also the answer where a key had no effect, such as Enter
// with two rows selected.
bool TfrFileList::KeyDown(QKeyEvent& AKey)
{
    // The action is looked up at each press, so its present state counts. A missing or disabled
    // action does nothing, and the key is still taken.
    const auto Trigger = [this](const char* AName) {
        QAction* A = OnGetAction ? OnGetAction(AName) : nullptr;
        if (A && A->isEnabled())
            A->trigger();
    };
    const bool Alt = AKey.modifiers() & Qt::AltModifier;
    // Runs before the switch, so the type-to-find state is updated for keys that return early as
    // well. 27 is the character code of Escape; any other key passes 0.
    ResetKeyboardNavigation(AKey.key() == Qt::Key_Escape ? 27 : 0, FKbrdNav);
    switch (AKey.key()) {
    case Qt::Key_Backspace:
        if (OnBackClicked)
            OnBackClicked();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // Tested before the selection count, so Alt+Enter is not bound to exactly one selected
        // row; whether it works is up to the action being enabled.
        if (Alt) {
            Trigger("actProperties");
            return true;
        }
        if (SelectedCount() != 1)
            return true;
        const std::int64_t File = GetSelected();
        // A negative number stands for no file record, and the list is indexed below, so the
        // number has to be checked against it first.
        if (!Files || File < 0 || Files->IsWrongNumber(static_cast<std::int32_t>(File)))
            return true;
        Trigger(Files->List[static_cast<std::size_t>(File)].FileInfo.blnFolder ? "actOpen" : "actPreviewFullScreen");
        return true;
    }
    case Qt::Key_Escape:
        // One Escape ends one thing: while an analysis runs, a search is left alone. With neither
        // running the key is taken without effect.
        if (Analysing) {
            Trigger("actStopAnalyse");
        } else if (Searching) {
            if (OnStopSearching)
                OnStopSearching();
            // Waiting events are handled inside this key handler, so other handlers of the program
            // can run before it returns.
            QCoreApplication::processEvents();
        }
        return true;
    case Qt::Key_Delete: {
        // Trigger is not used here because this action must be visible as well as enabled before
        // Delete may close a disk.
        QAction* A = OnGetAction ? OnGetAction("actCloseDisk") : nullptr;
        if (A && A->isVisible() && A->isEnabled())
            A->trigger();
        return true;
    }
    case Qt::Key_F5:
        Trigger("actRefresh");
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // A false result goes straight back to the view, which then moves in its own way; these
        // two keys do not reach type-to-find.
        return HandleGroupArrowKeys(AKey);
    default:
        break;
    }
    return TypeToFind(AKey);
}

// ---- Context menus -----------------------------------------------------------

const std::vector<std::string>& ListMenuItems(TListMenu AMenu)
{
    // The lists give the order of the menu, not what is shown: ListMenuItemVisible decides that
    // for each name. ListMenuView and ListMenuSort stand for submenus. The lists are static, so
    // the returned reference stays valid.
    static const std::vector<std::string> FilesItems = {
        "actOpen", "actReopen", "actStopAnalyse", "", "actRecovery", "actAddToRecoveryList", "",
        "actAddCustomFolder", "", ListMenuView, ListMenuSort, "actRefresh", "", "actHexViewer", "",
        "actPreviewFullScreen", "actFoundFileLocation", "actProperties"};
    // The engineer RAID items of the drive menu belong to a mode this
    // edition does not have: their actions stay hidden and are left out.
    static const std::vector<std::string> DiscsItems = {
        "actOpen", "actReopen", "actRaidConstructor", "", "actCreateImage", "actMountImage", "",
        "actFindPartitions", "actCreateVirtualPartition", "actCloseDisk", "", ListMenuView, ListMenuSort,
        "actRefresh", "", "actHexViewer", "", "actProperties"};
    return AMenu == TListMenu::pmFiles ? FilesItems : DiscsItems;
}

const std::vector<std::string>& ListMenuViewItems(TListMenu AMenu)
{
    // The thumbnail style is offered in the found-file menu only; the other five styles are common
    // to both.
    static const std::vector<std::string> Six = {"actViewThumbnails", "actViewLargeIcons", "actViewIcons",
                                                 "actViewList", "actViewDetails", "actViewTile"};
    static const std::vector<std::string> Five = {"actViewLargeIcons", "actViewIcons", "actViewList",
                                                  "actViewDetails", "actViewTile"};
    return AMenu == TListMenu::pmFiles ? Six : Five;
}

const std::vector<std::string>& ListMenuSortItems()
{
    // Both menus share this list. No name in it has a rule in ListMenuItemVisible, so a sort order
    // that does not fit the present content is left out only if the window has hidden its action.
    static const std::vector<std::string> Items = {
        "actSortByName",      "actSortByType",   "actSortBySize",     "actSortByFreeSize",
        "actSortByFileSystem", "actSortByStatus", "actSortByModified", "actSortByCreated",
        "",                   "actSortAscending", "actSortDescending"};
    return Items;
}

// The first matching rule decides, and a name without a rule follows its action's visibility. With
// two files selected, actRecovery shows, while the submenus, actRefresh, actReopen and
// actHexViewer do not.
bool ListMenuItemVisible(TListMenu AMenu, const std::string& AItem, const TListMenuFacts& F, bool AActionVisible)
{
    const int n = F.SelectedCount;
    const bool Files = AMenu == TListMenu::pmFiles;
    if (AItem == "actReopen")
        return F.ReopenVisible && n == 1;
    // These concern the list as a whole, so they appear only when no row is selected.
    if (AItem == ListMenuView || AItem == ListMenuSort || AItem == "actRefresh")
        return n == 0;
    if (AItem == "actHexViewer")
        return F.HexViewerEnabled && n == 1;
    // The same name can have a rule in one menu and none in the other, so a name added to both
    // lists may need a rule in each branch.
    if (Files) {
        if (AItem == "actStopAnalyse")
            return F.StopAnalyseVisible && n == 0;
        if (AItem == "actRecovery")
            return n > 0;
        if (AItem == "actAddCustomFolder")
            return F.HasCanShowAddCustomFolder && n == 0 && F.CanShowAddCustomFolder;
    } else {
        if (AItem == "actRaidConstructor")
            return F.RaidRecoveryVisible && n == 0;
        // Here, as for actMountImage and actRecovery, the selection alone decides: the visibility
        // of the window's action is not looked at.
        if (AItem == "actFindPartitions")
            return n == 1;
        if (AItem == "actCreateVirtualPartition")
            return F.CreateVirtualPartitionVisible && n == 1;
        if (AItem == "actCloseDisk")
            return F.CloseDiskVisible && n == 1;
        if (AItem == "actCreateImage")
            return F.CreateImageEnabled && n == 1;
        if (AItem == "actMountImage")
            return n == 0;
    }
    return AActionVisible;
}

namespace {

// An item standing for a window action: the action's text, icon, state and
// shortcut (as text only: the window's action keeps the key), a click
// triggering the action. The window's actions are not put in the menu
// themselves, as hiding one here would hide it in the main menu too.
QAction* AddProxy(QMenu* AMenu, QAction* AAction)
{
    // QMenu draws what follows a tab in its shortcut column, so the key can be shown without being
    // assigned to the item.
    QString Text = AAction->text();
    if (!AAction->shortcut().isEmpty())
        Text += '\t' + AAction->shortcut().toString(QKeySequence::NativeText);
    QAction* P = AMenu->addAction(AAction->icon(), Text);
    // The state is copied once and does not follow the action later, which is why the menu is
    // built anew for each opening.
    P->setEnabled(AAction->isEnabled());
    P->setCheckable(AAction->isCheckable());
    P->setChecked(AAction->isChecked());
    P->setData(AAction->objectName());
    // The action is the connection's context, so the connection ends with it and the captured
    // pointer is not used after that. It may have been disabled while the menu was open, so it is
    // asked again at the click.
    QObject::connect(P, &QAction::triggered, AAction, [AAction] {
        if (AAction->isEnabled())
            AAction->trigger();
    });
    return P;
}

}  // namespace

// Empties the menu of the current category, lets the window update its actions, reads their state
// and then builds the items from it. The returned menu stays owned by this list.
QMenu* TfrFileList::PrepareContextMenu()
{
    const bool DriveList = ViewCategory == TViewCategory::vcDrives || ViewCategory == TViewCategory::vcSubDrives;
    const TListMenu Kind = DriveList ? TListMenu::pmDiscs : TListMenu::pmFiles;
    QMenu* Menu = DriveList ? pmDiscs : pmFiles;
    // The submenus and groups of the last opening go with its items.
    Menu->clear();
    // clear() does not delete the submenus and groups, which are child objects of the menu; they
    // would pile up with each opening.
    for (QMenu* Sub : Menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        delete Sub;
    for (QActionGroup* G : Menu->findChildren<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly))
        delete G;
    // Must come before the facts are read, as they depend on the visible and enabled state that
    // the window sets here.
    if (OnBeforeContextMenu)
        OnBeforeContextMenu();
    const auto Get = [this](const std::string& AName) { return OnGetAction ? OnGetAction(AName) : nullptr; };
    const auto Visible = [&](const char* AName) {
        QAction* A = Get(AName);
        return A && A->isVisible();
    };
    const auto Enabled = [&](const char* AName) {
        QAction* A = Get(AName);
        return A && A->isEnabled();
    };
    // Collected once, so that all items are judged by the same selection and the same action
    // states.
    TListMenuFacts F;
    F.SelectedCount = SelectedCount();
    F.ReopenVisible = Visible("actReopen");
    F.StopAnalyseVisible = Visible("actStopAnalyse");
    F.HasCanShowAddCustomFolder = static_cast<bool>(OnCanShowAddCustomFolder);
    F.CanShowAddCustomFolder = OnCanShowAddCustomFolder && OnCanShowAddCustomFolder();
    F.HexViewerEnabled = Enabled("actHexViewer");
    F.RaidRecoveryVisible = Visible("actRaidConstructor");
    F.CreateVirtualPartitionVisible = Visible("actCreateVirtualPartition");
    F.CloseDiskVisible = Visible("actCloseDisk");
    F.CreateImageEnabled = Enabled("actCreateImage");
    const auto Fill = [&](QMenu* AInto, const std::vector<std::string>& AItems) {
        // Items of one exclusive group of the window (the view styles, the
        // directions) show as radio items here too.
        std::map<QActionGroup*, QActionGroup*> Groups;
        for (const std::string& Name : AItems) {
            if (Name.empty()) {
                // Separators are added even when the items around them are hidden. QMenu by
                // default collapses neighbouring separators and drops those at the ends, so no
                // double lines appear.
                AInto->addSeparator();
                continue;
            }
            QAction* A = Get(Name);
            if (!A || !ListMenuItemVisible(Kind, Name, F, A->isVisible()))
                continue;
            QAction* P = AddProxy(AInto, A);
            if (QActionGroup* G = A->actionGroup(); G && G->isExclusive()) {
                // The map gives a null pointer for a group met for the first time, and the
                // reference stores the new one for the items that follow. The map lives for one
                // Fill call, so only items filled together, such as those of a submenu, share a
                // group.
                QActionGroup*& Mine = Groups[G];
                if (!Mine)
                    Mine = new QActionGroup(AInto);
                Mine->addAction(P);
            }
            if (Name == "actOpen")
                AInto->setDefaultAction(P);
        }
    };
    for (const std::string& Name : ListMenuItems(Kind)) {
        if (Name == ListMenuView || Name == ListMenuSort) {
            // A submenu has no action of its own whose visibility could count, so true is passed;
            // its rule looks at the selection alone.
            if (!ListMenuItemVisible(Kind, Name, F, true))
                continue;
            const bool View = Name == ListMenuView;
            QMenu* Sub = Menu->addMenu(OnGetMenuTitle ? OnGetMenuTitle(Name) : QString::fromStdString(Name));
            Sub->setObjectName(QString::fromStdString(Name));
            Fill(Sub, View ? ListMenuViewItems(Kind) : ListMenuSortItems());
            continue;
        }
        if (Name.empty()) {
            Menu->addSeparator();
            continue;
        }
        Fill(Menu, {Name});
    }
    return Menu;
}

void TfrFileList::ShowContextMenu(const QPoint& AGlobalPos)
{
    try {
        QMenu* Menu = PrepareContextMenu();
        // popup() returns while the menu is still open, so the menu has to outlive this call; it
        // does, as a child of this list. A menu without items is not opened.
        if (!Menu->isEmpty())
            Menu->popup(AGlobalPos);
    } catch (...) {
    }
}

// ---- Arrow keys inside groups and type-to-find -------------------------------

bool TfrFileList::HandleGroupArrowKeys(QKeyEvent& AKey)
{
    // The details and list styles move by rows and columns of their own.
    if (AKey.modifiers() & Qt::AltModifier || ViewStyle == 1 || ViewStyle == 3)
        return false;
    // Being callable from outside KeyDown, the method checks the key itself: further down, a key
    // that is not Left would count as Right.
    if (AKey.key() != Qt::Key_Left && AKey.key() != Qt::Key_Right)
        return false;
    const int Count = FModel->rowCount();
    if (Count == 0)
        return false;
    // A drive-list row belongs to the group of the header before it; a
    // header row is a group of its own, so no move lands on one.
    std::vector<int> Groups(static_cast<std::size_t>(Count), -1);
    int Group = -1;
    // Headers get 100 + row, which is above the group numbers 1 to 8 and differs for each header.
    // Rows "header 4, a, b, header 5, c" give 100, 4, 4, 103, 5. In a list without headers all
    // rows keep -1 and so form one group.
    for (int r = 0; r < Count; ++r) {
        const std::int64_t Item = FModel->FileNumberAt(r);
        if (IsGroupHeader(Item)) {
            Group = GroupOfHeader(Item);
            Groups[static_cast<std::size_t>(r)] = 100 + r;
        } else {
            Groups[static_cast<std::size_t>(r)] = Group;
        }
    }
    QItemSelectionModel* Selection = SelectionModel();
    const QModelIndex Current = Selection->currentIndex();
    const bool Ctrl = AKey.modifiers() & Qt::ControlModifier;
    const bool Shift = AKey.modifiers() & Qt::ShiftModifier;
    // Without a focused row: the first row (past a group header).
    int Target = 0;
    // The last row ends the search in any case, so Target stays a valid row even if the list held
    // nothing but headers.
    while (Target < Count - 1 && IsGroupHeader(FModel->FileNumberAt(Target)))
        ++Target;
    if (Current.isValid()) {
        Target = AKey.key() == Qt::Key_Left ? PrevItemInGroup(Groups, Current.row())
                                            : NextItemInGroup(Groups, Current.row());
        // No row to go to: the selection and the focus stay, and the key is taken so that the view
        // does not move instead.
        if (Target < 0 || Target >= Count)
            return true;
        // clearSelection() leaves the current index in place, unlike clear(). With Shift the old
        // rows stay selected and the target joins them.
        if (!Ctrl && !Shift)
            Selection->clearSelection();
    }
    const QModelIndex To = FModel->index(Target, 0);
    // Ctrl moves the focus without changing the selection, and it wins when Shift is held too.
    // Otherwise the target is added to what is still selected.
    Selection->setCurrentIndex(To, Ctrl ? QItemSelectionModel::NoUpdate
                                        : QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (auto* View = qobject_cast<QAbstractItemView*>(CurrentView()))
        View->scrollTo(To);
    return true;
}

bool TfrFileList::TypeToFind(QKeyEvent& AKey)
{
    const QString Text = AKey.text();
    // Shift is not excluded, so capitals can be typed. Space and keys with Ctrl, Alt or Meta are
    // left to the view. A character of two UTF-16 units has size 2 and is not searched for.
    if (Text.size() != 1 || !Text[0].isPrint() || Text[0].isSpace() ||
        AKey.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const int Count = FModel->rowCount();
    if (Count == 0)
        return false;
    // The search is told the focused row, or -1 when there is none. The row texts are fetched
    // through the callback from the first column, so the search sees the names as displayed.
    const QModelIndex Current = SelectionModel()->currentIndex();
    const int Found = ListViewKeyboardNavigation(
        Text[0], QDateTime::currentMSecsSinceEpoch(), FKbrdNav, Count, Current.isValid() ? Current.row() : -1,
        [this](int ARow) { return FModel->index(ARow, 0).data(Qt::DisplayRole).toString(); });
    if (Found < 0)
        return true;  // nothing starts so: the selection stays
    const QModelIndex To = FModel->index(Found, 0);
    // The found row replaces the whole selection. The Rows flag is needed for the details view,
    // where a selected row covers all its columns.
    SelectionModel()->setCurrentIndex(To, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (auto* View = qobject_cast<QAbstractItemView*>(CurrentView()))
        View->scrollTo(To);
    return true;
}

// ---- Dropped files ----------------------------------------------------------


void TfrFileList::DropFiles(const std::vector<std::string>& ANames)
{
    if (!Drives || ANames.empty())
        return;
    // Stays set during the question and all mounts, and is cleared below on every way out: after
    // Cancel, a failed mount or an exception.
    Drives->IsUpdating = true;
    bool Mounted = false;
    try {
        const auto Ask = [](const std::string& AText) {
            return ShowMessageBox(AText, EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL) ==
                   EngineHooks::IDOK;
        };
        // The extension is tested before asking, so a single name without one raises no question.
        // With several names the question comes first: for "a.img", "b" and "c.iso" it is asked
        // once, then the first and third are mounted.
        if (ANames.size() == 1) {
            if (HasExtension(ANames[0]) && Ask(FormatLangText(Lang_e_Message[13], {BaseName(ANames[0])})))
                Mounted = Drives->Mount(ANames[0]);
        } else if (Ask(Lang_e_Message[14])) {
            // A mount that returns false does not stop the others. An exception does, but Mounted
            // keeps what was achieved before it, so the window still hears of those images.
            for (const std::string& Name : ANames)
                if (HasExtension(Name) && Drives->Mount(Name))
                    Mounted = true;
        }
    } catch (...) {
    }
    Drives->IsUpdating = false;
    try {
        // Called only after IsUpdating is cleared. With 120 records in the list, the number passed
        // is 119.
        if (Mounted && OnDropMounted && Files)
            OnDropMounted(static_cast<int>(Files->List.size()) - 1);
    } catch (...) {
    }
}

// ---- Hints ---------------------------------------------------------------------

QString TfrFileList::RowHint(const QPoint& AViewportPos, QWidget* AView)
{
    auto* View = qobject_cast<QAbstractItemView*>(AView);
    const QModelIndex At = View ? View->indexAt(AViewportPos) : QModelIndex();
    // A group header's item is below every file number, so it ends in the branch below like a
    // position outside the rows and shows no hint.
    const std::int64_t File = At.isValid() ? FModel->FileNumberAt(At.row()) : -1;
    if (File < 0 || !Files || Files->IsWrongNumber(File)) {
        FHintFileIndex = -1;
        return {};
    }
    FHintFileIndex = File;
    // Taken from the first column whichever cell the mouse is over, so a row has one hint in all
    // its columns.
    return FModel->index(At.row(), 0).data(Qt::ToolTipRole).toString();
}

// Needs both views to exist already. The menus are children of this list and are destroyed with
// it; PrepareContextMenu fills them later.
void TfrFileList::WireInput()
{
    pmFiles = new QMenu(this);
    pmFiles->setObjectName("pmFiles");
    pmDiscs = new QMenu(this);
    pmDiscs->setObjectName("pmDiscs");
    QAbstractItemView* const Views[] = {lvDetails, lvIcons};
    for (QAbstractItemView* View : Views) {
        View->setContextMenuPolicy(Qt::CustomContextMenu);
        // An item view reports this position in viewport coordinates, so it is mapped by the
        // viewport; mapping by the view would be off by its frame and header.
        connect(View, &QWidget::customContextMenuRequested, this, [this, View](const QPoint& APos) {
            ShowContextMenu(View->viewport()->mapToGlobal(APos));
        });
        // Drops from the file manager land on the viewport; the list's own
        // rows dragged onto it are no drop of files.
        View->setAcceptDrops(true);
        View->viewport()->setAcceptDrops(true);
        // Brings the viewport's drag, drop and hint events to eventFilter, which tells the two
        // views apart by comparing the watched object with each viewport.
        View->viewport()->installEventFilter(this);
    }
}
