// The main window's side of the address bar and the navigation history:
// the tree's selected node goes to both, and their jumps come back as tree
// nodes.
#include "ui/main/uMain.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFolderPaths.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uBreadcrumbs.h"
#include "ui/main/uDiskManager.h"
#include "ui/main/uFileList.h"
#include "ui/main/uNavigation.h"
#include "ui/main/uTabControl.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>

namespace {

// Links the navigation frame, the breadcrumbs and the file list to the folder tree through
// callbacks set in WireNavigation. The frames carry tree nodes as plain const void pointers, and
// this cast turns them back, so it may only be given pointers that came from the tree.
// UpdateBreadcrumbs and UpdateNavigation send the selected node out, while GoToCrumb,
// GoToNavigationElement and GoUp turn a choice back into a tree selection. The remaining methods
// build the address bar's buttons and keep them in step with the filter settings, the view style
// and the view category.
TTreeNode NodeOf(const void* AData)
{
    return static_cast<TTreeNode>(const_cast<void*>(AData));
}

}  // namespace

void TfMain::WireNavigation()
{
    // Tested with count() first, because operator[] on a missing name would add an empty entry to
    // the map. The other menu look-ups do the same.
    frNavigation->SetMainMenuParentItem(FMenus.count("miNavigation") ? FMenus["miNavigation"] : nullptr);
    // The frame's shortcuts work anywhere in the window.
    addActions({frNavigation->actBack, frNavigation->actForward, frNavigation->actUp});
    frNavigation->OnGetElementCaption = [this](const void* AData, std::string& ACaption) {
        if (AData)
            ACaption = FFolderTree->Text(NodeOf(AData));
    };
    // A top-level node has no parent: the answer is then false and AUpCaption stays as the caller
    // passed it.
    frNavigation->OnGetUpEnabled = [this](std::string& AUpCaption) {
        const TTreeNode Node = FFolderTree ? FFolderTree->Selected() : nullptr;
        const TTreeNode Parent = Node ? FFolderTree->Parent(Node) : nullptr;
        if (Parent)
            AUpCaption = FFolderTree->Text(Parent);
        return Parent != nullptr;
    };
    frNavigation->OnGetPopupPosition = [this](QPoint& APoint) {
        // The point just below the bar's left edge, in screen coordinates, so that a popup hangs
        // from the bar.
        APoint = pnAddressBar->mapToGlobal(QPoint(0, pnAddressBar->height()));
    };
    frNavigation->OnGoToElement = [this](const void* AData) { GoToNavigationElement(NodeOf(AData)); };
    frNavigation->OnGoUp = [this] { GoUp(); };
    frFileList->OnBackClicked = [this] { frNavigation->BackClicked(); };
    frFileList->OnGetAction = [this](const std::string& AName) { return Action(AName); };
    frFileList->OnGetRefreshing = [this] { return FRefreshing; };
    frFileList->OnStopSearching = [this] { ChangeSearchingStatus(false); };
    // The list's context menus hold these actions, brought up to date first.
    frFileList->OnBeforeContextMenu = [this] { CheckActionsEnabled(); };
    frFileList->OnCheckActionsEnabled = [this] { CheckActionsEnabled(); };
    frFileList->OnGetMenuTitle = [this](const std::string& AName) {
        return FMenus.count(AName) ? FMenus[AName]->title() : QString();
    };
    frFileList->OnCanShowAddCustomFolder = [this] { return CanShowAddCustomFolder(); };
    frFileList->OnDropMounted = [this](int AFileNumber) {
        // The drives are brought up to date before the list is refreshed and the dropped file
        // selected in it.
        if (frDiskManager)
            frDiskManager->UpdateDrives(-1);
        RefreshListAndSelect(AFileNumber);
    };

    frBreadcrumbs->SetImages(frGeneral ? &frGeneral->ilFolders20 : nullptr);
    frBreadcrumbs->OnGetElementCaption = [this](const void* AData, std::string& ACaption) {
        if (AData)
            ACaption = GetNodePath(*Folders, NodeOf(AData), true);
    };
    frBreadcrumbs->OnGetChildElements = [this](const void* AData, TCrumbElements& AElements) {
        GetCrumbChildren(NodeOf(AData), AElements);
    };
    frBreadcrumbs->OnGoToElement = [this](const void* AData) { GoToCrumb(NodeOf(AData)); };
    frBreadcrumbs->OnGoToPath = [this](const std::string& APath) { GoToCrumbPath(APath); };
    frBreadcrumbs->OnRefresh = [this] { Action("actRefresh")->trigger(); };
}

void TfMain::UpdateBreadcrumbs()
{
    try {
        if (!frBreadcrumbs || !FFolderTree || !Folders)
            return;
        const TTreeNode Node = FFolderTree->Selected();
        // With nothing selected the bar keeps the path it had.
        if (!Node)
            return;
        TCrumbElements Elements;
        // Climbs from the selected node to the root and puts each one in front, so a node C in B
        // in A gives A, B, C. The node pointer goes along as the element's data and comes back
        // through the callbacks.
        for (TTreeNode N = Node; N; N = FFolderTree->Parent(N))
            Elements.insert(Elements.begin(),
                            {FFolderTree->Text(N), FFolderTree->ItemOf(N)->data(TFolderTreeAdapter::ImageRole).toInt(), N});
        // A node that can still be analysed gets no arrow even if it has child rows.
        const bool LastArrow = FFolderTree->ChildCount(Node) > 0 && !Folders->NodeCanBeAnalysed(Node);
        frBreadcrumbs->SetPath(Elements, GetNodePath(*Folders, Node, true), LastArrow);
    } catch (...) {
    }
}

void TfMain::UpdateNavigation()
{
    try {
        if (frNavigation && FFolderTree)
            if (const TTreeNode Node = FFolderTree->Selected())
                frNavigation->SetPath(FFolderTree->Text(Node), Node);
    } catch (...) {
    }
}

void TfMain::GetCrumbChildren(TTreeNode ANode, std::vector<TCrumbElement>& AElements)
{
    try {
        if (!FFolderTree)
            return;
        const std::int32_t Count = FFolderTree->ChildCount(ANode);
        // max() keeps a negative count from turning into a huge unsigned size.
        AElements.reserve(static_cast<std::size_t>(std::max(Count, 0)));
        for (std::int32_t i = 0; i < Count; ++i) {
            const TTreeNode Child = FFolderTree->Child(ANode, i);
            const std::int32_t Data = FFolderTree->Data(Child);
            // These are filler rows of the tree, not places to go to, so the result can be shorter
            // than Count.
            if (Data == TFolderNodeData::Spacer || Data == TFolderNodeData::Placeholder)
                continue;
            AElements.push_back(
                {FFolderTree->Text(Child), FFolderTree->ItemOf(Child)->data(TFolderTreeAdapter::ImageRole).toInt(), Child});
        }
    } catch (...) {
    }
}

void TfMain::GoToCrumb(TTreeNode ANode)
{
    try {
        if (!ANode || !FFolderTree || !Folders)
            return;
        FFolderTree->Select(ANode);
        tvFolders->scrollTo(FFolderTree->ModelIndexOf(ANode));
        // Pending events are handled between the selection and the analysis, so the tree can show
        // its new selection first.
        ProcessMessages();
        const std::int32_t Data = FFolderTree->Data(ANode);
        // Top-level nodes and nodes with negative data skip the fill and go straight to Analyse,
        // which gets the data value in either case.
        if (FFolderTree->Parent(ANode) && Data >= 0)
            Folders->FillNodes(ANode, true);
        Analyse(Data, false, true, false, ANode);
        SetFocusToFileList();
    } catch (...) {
    }
}

void TfMain::GoToNavigationElement(TTreeNode ANode)
{
    try {
        if (!ANode || !FFolderTree)
            return;
        // Selecting the selected node again would bring no change signal, so this case has to ask
        // for the refresh itself.
        if (FFolderTree->Selected() == ANode) {
            // The place shown already: the node itself is shown again. Its
            // path text could name a same-named sibling (a deleted folder
            // beside a live one of that name).
            FoldersChange(true);
            SetFocusToFileList();
            return;
        }
        GoToCrumb(ANode);
    } catch (...) {
    }
}

void TfMain::GoToCrumbPath(const std::string& APath)
{
    // The path is found by its text here, as there is no node to start from. The focus moves to
    // the list whatever comes of it.
    OpenPathInTree(APath);
    SetFocusToFileList();
}

void TfMain::GoUp()
{
    try {
        const TTreeNode Node = FFolderTree ? FFolderTree->Selected() : nullptr;
        const TTreeNode Parent = Node ? FFolderTree->Parent(Node) : nullptr;
        if (!Parent)
            return;
        // Only the selection moves. Unlike GoToCrumb, this neither calls Analyse nor takes the
        // focus away from where it is.
        FFolderTree->Select(Parent);
        tvFolders->scrollTo(FFolderTree->ModelIndexOf(Parent));
    } catch (...) {
    }
}

bool TfMain::CanShowAddCustomFolder() const
{
    const TTreeNode Node = FFolderTree ? FFolderTree->Selected() : nullptr;
    return !Analysing && Node && FFolderTree->Data(Node) == TFolderNodeData::CustomFolders;
}

// The filter and view menus and the help action must exist before this runs, because the buttons
// take them over here. The order of the Button calls is the order from left to right.
void TfMain::CreateAddressButtons()
{
    // At the right of the address bar: the filter drop-down, the view
    // drop-down and Help.
    auto* Buttons = new QWidget(pnAddressBar);
    Buttons->setObjectName("pnAddressButtons");
    auto* Row = new QHBoxLayout(Buttons);
    Row->setContentsMargins(4, 0, 0, 0);
    Row->setSpacing(2);
    auto Button = [&](const char* AName) {
        auto* B = new QToolButton(Buttons);
        B->setObjectName(AName);
        B->setAutoRaise(true);
        // A click on these buttons leaves the keyboard focus in the list or tree.
        B->setFocusPolicy(Qt::NoFocus);
        B->setFixedHeight(26);
        Row->addWidget(B);
        return B;
    };
    tbtnFilter = Button("tbtnFilter");
    tbtnFilter->setCheckable(true);
    // In this mode the arrow opens the menu and the rest of the button emits clicked, which is
    // what the handler below relies on.
    tbtnFilter->setPopupMode(QToolButton::MenuButtonPopup);
    tbtnFilter->setMenu(pmFilter);
    tbtnFilter->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    // A click while a filter is on shows everything again; otherwise it
    // changes nothing.
    connect(tbtnFilter, &QToolButton::clicked, this, [this] {
        try {
            // Each action is triggered only while its kind is hidden, since triggering it
            // otherwise would hide that kind.
            if (!ShowExisting)
                Action("actShowExisting")->trigger();
            if (!ShowDeleted)
                Action("actShowDeleted")->trigger();
            // The button is checkable, so the click itself has already flipped it. With both kinds
            // shown, a click checks it, neither action runs, and this call unchecks it again.
            UpdateFilterButton();
        } catch (...) {
        }
    });
    tbtnView = Button("tbtnView");
    tbtnView->setPopupMode(QToolButton::MenuButtonPopup);
    tbtnView->setMenu(pmView);
    tbtnView->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    connect(tbtnView, &QToolButton::clicked, this, [this] {
        if (frFileList)
            frFileList->SetNextViewStyle();
    });
    tbtnHelp = Button("tbtnHelp");
    tbtnHelp->setDefaultAction(Action("actHelp"));
    tbtnHelp->setToolButtonStyle(Qt::ToolButtonIconOnly);
    if (auto* Address = qobject_cast<QHBoxLayout*>(pnAddressBar->layout()))
        Address->addWidget(Buttons);
    UpdateFilterButton();
    UpdateViewButton();
}

void TfMain::UpdateFilterButton()
{
    if (!tbtnFilter)
        return;
    // Pressed as soon as one of the two kinds is hidden.
    tbtnFilter->setChecked(!ShowExisting || !ShowDeleted);
    tbtnFilter->setToolTip(QString::fromStdString(Lang_Menu[48]));
}

void TfMain::UpdateViewButton()
{
    if (!tbtnView || !frFileList)
        return;
    // The order must match the numbers of ViewStyle, which index this table: 1 gives
    // actViewDetails. A value such as -1 or 6 gives no action and an empty tool tip.
    static const char* const Names[] = {"actViewLargeIcons", "actViewDetails", "actViewIcons",
                                        "actViewList",       "actViewTile",    "actViewThumbnails"};
    const int Style = frFileList->ViewStyle;
    const QAction* A = Style >= 0 && Style < 6 ? Action(Names[Style]) : nullptr;
    // In an action's text a doubled ampersand stands for a literal one; a tool tip would show
    // both, so "A && B" becomes "A & B".
    const QString Caption = A ? QString(A->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) : QString();
    tbtnView->setToolTip(A ? QString::fromStdString(FormatLangText(Lang_Menu[69], {Caption.toStdString()})) : QString());
}

void TfMain::ViewCategoryChanged(TViewCategory ACategory)
{
    try {
        const bool DriveList = ACategory == TViewCategory::vcDrives;
        // setChecked() doesn't emit triggered, so the menu mark follows the list's order without a
        // command to sort again. A value of 1 marks ascending, anything else descending.
        if (frFileList)
            Action(frFileList->FilesSortRevers == 1 ? "actSortAscending" : "actSortDescending")->setChecked(true);
        // The filter acts on found files only.
        if (tbtnFilter)
            tbtnFilter->setVisible(!DriveList);
        if (FMenus.count("miFilter"))
            FMenus["miFilter"]->menuAction()->setVisible(!DriveList);
        // The Files/Disk Map strip and the map belong to the drive list.
        if (frTabControl) {
            frTabControl->setVisible(DriveList);
            // The tab handler is called although the tab is the same, because what it has to show
            // also depends on the category that has just changed.
            if (frTabControl->OnActiveTabChanged)
                frTabControl->OnActiveTabChanged(frTabControl->ActiveTab());
        }
        if (!FLoading)
            CheckActionsEnabled();
    } catch (...) {
    }
}
