// The road of a request in the main window: a change of the selected tree
// node refills the file list; expanding a drive that is not analysed yet
// opens the analysis wizard on it; the wizard's end selects and refills.
#include "ui/main/uMain.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFolderPaths.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/common/uProgress.h"
#include "ui/dialogs/uDeepAnalyseMessage.h"
#include "ui/main/uAnalyseMaster.h"
#include "ui/main/uDiskManager.h"
#include "fs/windows/e_uAllFS.h"
#include "raid/e_uRaid.h"
#include "raid/ui/uRaidMaster.h"
#include "ui/common/uMessages.h"
#include "ui/main/uFileList.h"
#include "ui/main/uBreadcrumbs.h"
#include "ui/main/uNavigation.h"
#include "ui/main/uObjectInfo.h"
#include "ui/main/uStatusBar.h"
#include "ui/main/uSystemIcons.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

// The bold font is set in initStyleOption, not in paint, because QStyledItemDelegate builds both
// its painting and its size hint from that option, so the wider bold text gets the room it needs.
class TFolderTreeDelegate : public QStyledItemDelegate {
public:
    TFolderTreeDelegate(TFolderTreeAdapter* ATree, QObject* AParent) : QStyledItemDelegate(AParent), FTree(ATree) {}

protected:
    void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override
    {
        QStyledItemDelegate::initStyleOption(AOption, AIndex);
        const std::int32_t Data = FTree->Data(FTree->NodeAt(AIndex));
        // Group nodes carry negative data that is no index into Files->List, so the number is
        // checked before the list is read.
        if (Files && Data >= 0 && !Files->IsWrongNumber(Data)) {
            const TFileInfo& F = Files->List[static_cast<std::size_t>(Data)].FileInfo;
            if (TFiles::IsDeepAnalyse(F) || TFiles::IsLostAndFound(F))
                AOption->font.setBold(true);
        }
    }

private:
    TFolderTreeAdapter* FTree;
};

}  // namespace

// Must run after the tree view has its model: the connection below is made to the selection model
// of that moment, and in Qt a later setModel brings a new one, which would leave FoldersChange
// without its trigger.
void TfMain::WireBrowsing()
{
    tmrtvFoldersChanged = new QTimer(this);
    // Starting a running single-shot timer restarts it, so several requests within 50 ms end in
    // one timeout.
    tmrtvFoldersChanged->setInterval(50);
    tmrtvFoldersChanged->setSingleShot(true);
    connect(tmrtvFoldersChanged, &QTimer::timeout, this, [this] {
        // The newest request waits until the running fill has returned.
        if (FFunctionWorking) {
            // Polls every 50 ms until FFunctionWorking drops, because a nested fill would write
            // into the list that the outer one is still building.
            tmrtvFoldersChanged->start();
            return;
        }
        FoldersChange(true);
    });
    connect(tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& ACurrent) {
                // The current index becomes invalid when the tree loses its current node, and
                // there is then nothing to fill the list from.
                if (ACurrent.isValid())
                    FoldersChange(true);
            });
    connect(tvFolders, &QTreeView::expanded, this, [this](const QModelIndex& AIndex) {
        // The node is looked up now, since the index reference is good only for the duration of
        // the signal.
        const TTreeNode Node = FFolderTree->NodeAt(AIndex);
        // Outside the view's own handling: the node may be collapsed again.
        QTimer::singleShot(0, this, [this, Node] { TreeNodeExpanded(Node); });
    });
    connect(tvFolders, &QTreeView::clicked, this, [this](const QModelIndex& AIndex) {
        // A click selects a node and expands it, which for a drive not yet
        // analysed starts the wizard.
        if (AIndex == tvFolders->currentIndex() && !tvFolders->isExpanded(AIndex))
            tvFolders->expand(AIndex);
    });
    frFileList->OnGetShowExisting = [this] { return ShowExisting; };
    frFileList->OnGetShowDeleted = [this] { return ShowDeleted; };
    frFileList->OnCheckSortAction = [this](int AIndex) { CheckSortActionBySortIndex(AIndex); };
    frFileList->OnViewStyleChanged = [this](int AStyle) {
        // The position in this table is the view style number and has to agree with the Styles
        // table below. A style outside 0 to 5 changes no check mark but still updates the button.
        static const char* const Names[] = {"actViewLargeIcons", "actViewDetails", "actViewIcons",
                                            "actViewList",       "actViewTile",    "actViewThumbnails"};
        if (AStyle >= 0 && AStyle < 6)
            if (QAction* A = Action(Names[AStyle]))
                A->setChecked(true);
        UpdateViewButton();
    };
    frFileList->OnSelectionChanged = [this] {
        // The hint is left alone while an analysis, a recovery or a search runs, except in the
        // search results view, where it still follows the selection.
        if (ViewCategory == TViewCategory::vcSearchResults || !(Analysing || Recovering || Searching))
            ChangeHint();
        CheckActionsEnabled();
        UpdateStatusIcon();
        DiskMapFollowsListSelection();
        ChangePreview();
    };
    // Signature-search and lost-and-found folders are drawn bold.
    tvFolders->setItemDelegate(new TFolderTreeDelegate(FFolderTree, tvFolders));
    // Both objects are needed, because Qt delivers key events to the view itself but mouse events
    // to its viewport.
    tvFolders->installEventFilter(this);
    tvFolders->viewport()->installEventFilter(this);
    // Folders is read at the time of the call, and ALocation stays as the caller set it while
    // there are none.
    ObjectInfoOnGetFileLocation = [](const TFile& AFile, std::string& ALocation) {
        if (Folders)
            ALocation = GetFileLocation(*Folders, AFile);
    };
    frStatusBar->SetStopAction(Action("actStopAnalyse"));
    OnAnalyseProgress = [this](double P) { frStatusBar->SetAnalyseProgress(P); };
    OnTimePause = [this] { frStatusBar->TimePause(); };
    OnTimeContinue = [this] { frStatusBar->TimeContinue(); };
    connect(Action("actMaster"), &QAction::triggered, this, [this] {
        // No node is given, so ShowAnalyseMaster itself selects what the user chose in the wizard.
        ShowAnalyseMaster(nullptr);
        ShowWhereActions(true);
    });
    // The numbers go to ChangeSort as they are. Free size and status share 3, file system and
    // modified share 4, so which of the two is meant is not decided here.
    const std::pair<const char*, int> Sorts[] = {
        {"actSortByName", 0},     {"actSortByType", 1},       {"actSortBySize", 2},
        {"actSortByFreeSize", 3}, {"actSortByFileSystem", 4}, {"actSortByStatus", 3},
        {"actSortByModified", 4}, {"actSortByCreated", 5}};
    // Column is copied into the lambda by an init capture: the binding ends with the loop step,
    // long before the action is triggered.
    for (const auto& [Name, Column] : Sorts)
        if (QAction* A = Action(Name))
            connect(A, &QAction::triggered, this, [this, Column = Column] { frFileList->ChangeSort(Column); });
    for (const auto& [Name, Revers] : {std::pair<const char*, int>{"actSortAscending", 1}, {"actSortDescending", -1}})
        if (QAction* A = Action(Name))
            connect(A, &QAction::triggered, this, [this, Revers = Revers] {
                // The direction has to be stored before AlphaSort is called, so that the sort
                // finds the new value.
                frFileList->FilesSortRevers = Revers;
                frFileList->AlphaSort(true, -1);
            });
    const std::pair<const char*, int> Styles[] = {{"actViewLargeIcons", 0}, {"actViewDetails", 1}, {"actViewIcons", 2},
                                                  {"actViewList", 3},       {"actViewTile", 4},    {"actViewThumbnails", 5}};
    for (const auto& [Name, Style] : Styles)
        if (QAction* A = Action(Name))
            connect(A, &QAction::triggered, this, [this, Style = Style] { frFileList->ChangeViewStyle(Style); });
    // While an analysis runs without the wizard, the status bar's second
    // title row follows the found count.
    auto* tmrAnalyseHint = new QTimer(this);
    // The timer runs for the life of the window; outside an analysis, or with the wizard showing,
    // a tick returns at once.
    tmrAnalyseHint->setInterval(400);
    connect(tmrAnalyseHint, &QTimer::timeout, this, [this] {
        // An exception must not leave a slot, as Qt's event loop does not support that. A failed
        // tick is dropped and the next one tries again.
        try {
            if (!Analysing || IsMasterShowing())
                return;
            if (Files && Files->FoundCount > 0 && ViewCategory != TViewCategory::vcSearchResults)
                frStatusBar->ReplaceInfo(1, FormatLangText(Lang_StatusBar[2], {FormatNumber(Files->FoundCount)}), "");
            frStatusBar->CheckPanelsVisible();
        } catch (...) {
        }
    });
    tmrAnalyseHint->start();
    // A signature find inside a type folder on screen refreshes the list
    // ten seconds later, once for a burst of finds.
    tmrContentAnalyseRefresh = new QTimer(this);
    tmrContentAnalyseRefresh->setSingleShot(true);
    tmrContentAnalyseRefresh->setInterval(10000);
    connect(tmrContentAnalyseRefresh, &QTimer::timeout, this,
            [this] { RefreshListAndSelect(frFileList->GetSelected()); });
    // Comes last so that the callbacks assigned above are in place when the list takes its first
    // category.
    frFileList->ChangeViewCategory(TViewCategory::vcDrives);
}

// Gives a negative number when ANode1 comes first, a positive one when ANode2 does, and 0 for
// equal. Special rules are tried first and the node texts decide what they leave open. An
// exception counts as equal, so it cannot escape into the sort.
int TfMain::tvFoldersCompare(TTreeNode ANode1, TTreeNode ANode2) const
{
    try {
        const std::int32_t D1 = FFolderTree->Data(ANode1);
        const std::int32_t D2 = FFolderTree->Data(ANode2);
        const std::string T1 = FFolderTree->Text(ANode1);
        const std::string T2 = FFolderTree->Text(ANode2);
        const auto Valid = [](std::int32_t AData) { return Files && AData >= 0 && !Files->IsWrongNumber(AData); };
        int Compare = 0;
        if (!FFolderTree->Parent(ANode1) && !FFolderTree->Parent(ANode2)) {
            // The groups in their fixed order, then drives, then the rest.
            for (const std::int32_t G : {TFolderNodeData::CustomFolders, TFolderNodeData::MyComputer,
                                         TFolderNodeData::PhysicalDrives, TFolderNodeData::FoundPartitions,
                                         TFolderNodeData::MountedImages, TFolderNodeData::RaidVolumes,
                                         TFolderNodeData::RaidDisks}) {
                // The first group in the list that matches either node decides. With D1 =
                // PhysicalDrives and D2 = CustomFolders, the first step matches D2, so Compare
                // becomes 1 and the custom folders come first.
                if (D1 == G || D2 == G) {
                    Compare = D1 == D2 ? 0 : (D1 == G ? -1 : 1);
                    break;
                }
            }
            // Negative data goes before file numbers. Two groups outside the fixed list are
            // ordered by falling data: -3 against -5 gives -5 - -3 = -2, so -3 comes first.
            if (Compare == 0 && (D1 < 0) != (D2 < 0))
                Compare = D1 < 0 ? -1 : 1;
            else if (Compare == 0 && D1 < 0 && D2 < 0)
                Compare = D2 - D1;
        } else if (Valid(D1) && Valid(D2)) {
            const TFileInfo& F1 = Files->List[static_cast<std::size_t>(D1)].FileInfo;
            const TFileInfo& F2 = Files->List[static_cast<std::size_t>(D2)].FileInfo;
            // The parent marker is needed further down to tell children of a lost-and-found folder
            // from ordinary folders.
            const std::int64_t P1 = Files->List[static_cast<std::size_t>(D1)].ParentCluster;
            const std::int64_t P2 = Files->List[static_cast<std::size_t>(D2)].ParentCluster;
            const bool S1 = F1.FirstCluster == FileMarkers::SignatureResults;
            const bool S2 = F2.FirstCluster == FileMarkers::SignatureResults;
            const bool L1 = F1.FirstCluster == FileMarkers::LostAndFound;
            const bool L2 = F2.FirstCluster == FileMarkers::LostAndFound;
            // The markers rank before all rules below: signature results first, then lost and
            // found, then the other folders. If both nodes have the same marker, the chain goes on
            // to the next rule.
            if (S1 != S2) {
                Compare = S1 ? -1 : 1;
            } else if (L1 != L2) {
                Compare = L1 ? -1 : 1;
            } else if (P1 == FileMarkers::LostAndFound && P2 == FileMarkers::LostAndFound) {
                // Ordered by number, not by text. The clusters are compared instead of subtracted
                // because a 64-bit difference may not fit the int result.
                Compare = F1.FirstCluster < F2.FirstCluster ? -1 : F1.FirstCluster > F2.FirstCluster ? 1 : 0;
            } else if (TFiles::IsRootDir(F1) && TFiles::IsRootDir(F2) && Drives &&
                       !Drives->IsWrongNumber(F1.aDriveNumber) && !Drives->IsWrongNumber(F2.aDriveNumber)) {
                const std::int32_t V1 = F1.aDriveNumber, V2 = F2.aDriveNumber;
                // Sub drives keep the order of their drive numbers, whatever their captions say.
                if (Drives->IsSubDrive(V1)) {
                    Compare = V1 - V2;
                } else if (Drives->IsVolume(V1) && Drives->IsVolume(V2)) {
                    const std::string& Letter1 = Drives->Get(V1)->DriveLetter;
                    const std::string& Letter2 = Drives->Get(V2)->DriveLetter;
                    // Volumes with a letter come before those without: "C:" against an empty
                    // letter gives -1. Two letters are compared with each other, and two volumes
                    // without one by their captions.
                    if (Letter1.empty() != Letter2.empty())
                        Compare = Letter1.empty() ? 1 : -1;
                    else if (!Letter1.empty())
                        Compare = CompareLogical(Letter1, Letter2);
                    else
                        Compare = CompareLogical(Drives->Get(V1)->Caption, Drives->Get(V2)->Caption);
                }
            }
        }
        // Reached by ordinary folders, by roots that are not both volumes and by ties of the rules
        // above.
        if (Compare == 0)
            Compare = CompareLogical(T1, T2);
        return Compare;
    } catch (...) {
        return 0;
    }
}

// Runs one turn of the event loop after the node was expanded. It never moves the selection:
// Analyse is called with ACanSelectNode false and may only fill the node and expand it again.
void TfMain::TreeNodeExpanded(TTreeNode ANode)
{
    try {
        if (!ANode || !Folders || !FFolderTree)
            return;
        const std::int32_t Data = FFolderTree->Data(ANode);
        if (Folders->NodeCanBeAnalysed(ANode)) {
            // A node that is not filled yet is not opened as it is: it is
            // filled or analysed first.
            FFolderTree->Collapse(ANode);
            // One analysis would have to end for another drive to be opened, so the user is asked
            // first. Any answer but OK leaves the node collapsed and the running analysis
            // untouched.
            if (Analysing && Files && !Files->IsWrongNumber(Data) && Drives &&
                Files->List[static_cast<std::size_t>(Data)].FileInfo.aDriveNumber != Drives->Current) {
                if (ShowMessageBox(Lang_Message[2], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL) !=
                    EngineHooks::IDOK)
                    return;
                ChangeAnalysingStatus(Drives->Current, false);
                ProcessMessages();
            }
        }
        // Every expanded node: an analysed folder fills its children's
        // children, so that their expanders are right.
        Analyse(Data, false, false, true, ANode);
    } catch (...) {
    }
}

// Finds a node by what it stands for, which still works after an analysis has replaced the node
// handles. Drive and first cluster must both match; nullptr means that no folder with a node does.
TTreeNode TfMain::FindFolderNode(std::int32_t ADriveNumber, std::int64_t AFirstCluster) const
{
    if (!Folders || !Files)
        return nullptr;
    if (AFirstCluster == FileMarkers::Root)
        return Folders->GetRootNode(ADriveNumber);
    for (const TFolder& F : Folders->List)
        if (F.TN && !Files->IsWrongNumber(F.Id)) {
            const TFileInfo& Info = Files->List[static_cast<std::size_t>(F.Id)].FileInfo;
            if (Info.aDriveNumber == ADriveNumber && Info.FirstCluster == AFirstCluster && Info.blnFolder)
                return F.TN;
        }
    return nullptr;
}

// Has to be called while the node still exists. FoldersChange asks for the parent of
// FSelectedFolder, and the two histories hold nodes to return to, so a handle left behind would be
// used after its node is gone.
void TfMain::FolderNodeBeforeDeleted(TTreeNode ANode)
{
    // No handle outlives its node.
    if (ANode == FSelectedFolder)
        FSelectedFolder = nullptr;
    if (frNavigation)
        frNavigation->DeleteFromHistory(ANode);
    if (frBreadcrumbs)
        frBreadcrumbs->DeleteFromHistory(ANode);
}

// Can be entered again from its own ProcessMessages calls; FFunctionWorking and FRequest keep such
// calls apart. With AShowErrorMessage false it neither asks about a running analysis nor stops it,
// which lets RefreshListAndSelect update the list in the middle of one.
void TfMain::FoldersChange(bool AShowErrorMessage)
{
    // A request in one of these states is dropped, not postponed: FRequest stays and the timer is
    // not started. Whoever ends the state has to refill the list, as ShowAnalyseMaster does.
    if (FLoading || (Drives && Drives->IsUpdating) || IsProgressShowing() || IsMasterShowing() ||
        IsDeepAnalyseMessageShowing())
        return;
    UpdateBreadcrumbs();
    UpdateNavigation();
    // Every call is a new request; a running fill sees the count move on
    // and gives up, and the timer carries out the newest one afterwards.
    const std::uint64_t Request = ++FRequest;
    // For example, fill 7 is running and the user picks another node: FRequest becomes 8 and the
    // timer starts. Fill 7 sees that 7 is not 8 and returns, and the timer then runs the newest
    // selection as request 9.
    if (FFunctionWorking) {
        tmrtvFoldersChanged->start();
        return;
    }
    FFunctionWorking = true;
    // Request is captured by value and FRequest is read afresh, so the answer can turn to true
    // during the fill.
    const auto Superseded = [this, Request] { return Request != FRequest; };
    bool Updating = false;
    try {
        const TTreeNode Node = FFolderTree->Selected();
        if (!Node) {
            CheckActionsEnabled();
            FFunctionWorking = false;
            return;
        }
        const std::int32_t Data = FFolderTree->Data(Node);
        const bool IsFile = Files && !Files->IsWrongNumber(Data);
        // A group node belongs to no drive, so choosing one also counts as leaving the drive under
        // analysis.
        if (AShowErrorMessage && Analysing && Drives &&
            (!IsFile || Files->List[static_cast<std::size_t>(Data)].FileInfo.aDriveNumber != Drives->Current)) {
            if (OnTimePause)
                OnTimePause();
            if (ShowMessageBox(Lang_Message[2], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL) !=
                EngineHooks::IDOK) {
                if (OnTimeContinue)
                    OnTimeContinue();
                // Lowered before the old node is selected again: the selection change may call
                // this method at once, and with the flag still up that call would merely start the
                // timer.
                FFunctionWorking = false;
                if (FSelectedFolder && FSelectedFolder != Node)
                    FFolderTree->Select(FSelectedFolder);
                return;
            }
            ChangeAnalysingStatus(Drives->Current, false);
            ProcessMessages();
        }
        if (Searching) {
            ChangeSearchingStatus(false);
            ProcessMessages();
        }
        // The current drive follows the selected node; a group node leaves it as it was.
        if (IsFile && Drives)
            Drives->Current = Files->List[static_cast<std::size_t>(Data)].FileInfo.aDriveNumber;
        ProcessMessages();
        // Events handled just above may have brought a newer request. Leaving here keeps the old
        // list and the old FSelectedFolder intact.
        if (Superseded()) {
            FFunctionWorking = false;
            return;
        }
        int Preselect = -1;
        // Going up to the parent marks the folder just left: from a child with data 12 to its
        // parent, Preselect becomes 12. In all other cases it stays -1.
        if (Node != FSelectedFolder) {
            if (!FUpdating && FSelectedFolder && FFolderTree->Parent(FSelectedFolder) == Node)
                Preselect = FFolderTree->Data(FSelectedFolder);
            FSelectedFolder = Node;
        }
        // Lets the file list ask during a long fill whether to give up. It belongs to this one
        // request and is therefore removed after the fill, also on an exception.
        frFileList->OnGetCanBeTerminated = Superseded;
        frFileList->BeginUpdateEx();
        // Tells the handler below that BeginUpdateEx still waits for its EndUpdateEx.
        Updating = true;
        frFileList->Clear();
        bool Completed = true;
        // Tested before the general case of negative data, so that this group lists its folders
        // and not the drives.
        if (Data == TFolderNodeData::CustomFolders) {
            frFileList->ChangeViewCategory(TViewCategory::vcFiles);
            frFileList->AddCustomFoldersToList();
        } else if (Data < 0) {
            frFileList->ChangeViewCategory(TViewCategory::vcDrives);
            frFileList->AddDrivesToList(Preselect);
        } else if (IsFile && Files->IsRootDir(Data) && Drives &&
                   Drives->HasSubDrives(Files->List[static_cast<std::size_t>(Data)].FileInfo.aDriveNumber)) {
            // The root of a drive with sub drives shows these in place of files.
            frFileList->ChangeViewCategory(TViewCategory::vcSubDrives);
            frFileList->AddSubDrivesToList(Data, Preselect);
        } else {
            frFileList->ChangeViewCategory(TViewCategory::vcFiles);
            // Whether the folder counts as deleted is read from the icon of its tree node, so a
            // change to how the tree assigns its icons also changes what AddFilesToList is told.
            const bool Deleted = SystemIcons && FFolderTree->ItemOf(Node)->data(TFolderTreeAdapter::ImageRole).toInt() ==
                                                    SystemIcons->FolderDeleted;
            Completed = frFileList->AddFilesToList(Data, Preselect, Deleted);
        }
        frFileList->EndUpdateEx();
        Updating = false;
        frFileList->OnGetCanBeTerminated = nullptr;
        // Counts only fills that ran to their end and were still the newest request.
        if (Completed && !Superseded())
            ++FFills;
        ProcessMessages();
        // Hint, status icon and preview are left to the newer request, which would replace them
        // anyway.
        if (Superseded()) {
            FFunctionWorking = false;
            return;
        }
        CheckActionsEnabled();
        if (!Analysing && !Recovering && !Searching)
            ChangeHint();
        UpdateStatusIcon();
        ChangePreview();
    } catch (...) {
        // Without this an exception would leave the list in its update state.
        if (Updating)
            frFileList->EndUpdateEx();
        frFileList->OnGetCanBeTerminated = nullptr;
    }
    // The early returns above lower the flag themselves. If one path left it up, every later
    // request would do no more than restart the timer.
    FFunctionWorking = false;
}

// Takes one of three ways: an unfilled folder of an analysed drive is just filled; an unfilled
// root, custom folder or results folder, or a reopened node, goes to an analysis; a node already
// filled has FillNodes run on it. ANode may be null and is then looked up by AFileIndex.
void TfMain::Analyse(int AFileIndex, bool AIsReopen, bool ACanSelectNode, bool ACanExpandNode, TTreeNode ANode)
{
    try {
        if (!Files || !Folders || !FFolderTree || Files->IsWrongNumber(AFileIndex))
            return;
        // The children of the selected node are tried first, then the first entry for this file in
        // the folder list.
        if (!ANode)
            if (const TTreeNode Selected = FFolderTree->Selected())
                for (int i = 0; !ANode && i < FFolderTree->ChildCount(Selected); ++i)
                    if (FFolderTree->Data(FFolderTree->Child(Selected, i)) == AFileIndex)
                        ANode = FFolderTree->Child(Selected, i);
        if (!ANode) {
            for (const TFolder& F : Folders->List)
                if (F.Id == AFileIndex && F.TN) {
                    ANode = F.TN;
                    break;
                }
            if (!ANode)
                return;
        }
        const TFileInfo& Info = Files->List[static_cast<std::size_t>(AFileIndex)].FileInfo;
        if (!Info.blnFolder)
            return;
        // Drive and cluster are copied because both are needed after the wizard, when the analysis
        // may have changed the file list that Info refers to.
        const std::int32_t Drive = Info.aDriveNumber;
        const std::int64_t FirstCluster = Info.FirstCluster;
        const bool DriveAnalysed =
            Drives && !Drives->IsWrongNumber(Drive) &&
            Drives->Get(Drive)->Analysed != TAnalyseInformation::aiNone;
        // These have no parent folder whose analysis would supply their contents, so they go to
        // the analysis branch even when the drive counts as analysed.
        const bool TopOrCustom = TFiles::IsRootDir(Info) || Files->IsCustomFolder(AFileIndex) ||
                                 FirstCluster == FileMarkers::SignatureResults;
        if (!AIsReopen && Folders->NodeCanBeAnalysed(ANode) && DriveAnalysed && !TopOrCustom) {
            // A folder of an analysed drive that was not filled yet: its
            // children are added, no analysis runs.
            if (ACanSelectNode)
                FFolderTree->Select(ANode);
            Folders->FillFolderNode(ANode);
            if (ACanExpandNode && FFolderTree->ChildCount(ANode) > 0)
                FFolderTree->Expand(ANode);
        } else if (AIsReopen || Folders->NodeCanBeAnalysed(ANode)) {
            // Ends quietly, before the wizard can open on an empty floppy drive.
            if (Drives && Drives->IsFloppy(Drive) && !Drives->IsDiskIn(Drive, true))
                return;
            if (Drives && Drives->IsRaid(Drive) && TRaid::HasUndetectedFields(Drives->Get(Drive)->RaidInfo)) {
                // The set's layout is not complete: the RAID wizard opens
                // on it instead of an analysis.
                static bool SkipRaidFieldsMessage = false;
                // The flag is static, so once it is set the message stays away until the program
                // ends. The wizard opens either way.
                if (!SkipRaidFieldsMessage) {
                    frStatusBar->TimePause();
                    MessageDlgWithCheckBox(Lang_Message[5], Lang_e_Message[17], EngineHooks::MB_ICONINFORMATION,
                                           EngineHooks::MB_OK, SkipRaidFieldsMessage, true);
                    frStatusBar->TimeContinue();
                }
                ShowRaidMaster(Drive);
                return;
            }
            // The results folder is filled by a signature search of its own and not by the wizard.
            if (FirstCluster == FileMarkers::SignatureResults) {
                AnalyseSignatureFolder(ANode, Drive);
                return;
            }
            // The analysis rebuilds every node of the drive: from here on
            // the node is found again by the folder it stands for.
            const bool Result = ShowAnalyseMaster(ANode);
            ANode = nullptr;
            if (Result) {
                const TTreeNode Node = FindFolderNode(Drive, FirstCluster);
                // Selecting a node that is already selected reports no change, so the list is
                // refilled directly. For another node, Select leads to FoldersChange through the
                // selection signal.
                if (Node && FFolderTree->Selected() == Node)
                    RefreshListAndSelect(-1);
                else if (Node && (ACanSelectNode || !FFolderTree->Selected()))
                    FFolderTree->Select(Node);
                if (Node && ACanExpandNode)
                    FFolderTree->Expand(Node);
            }
        } else if (FFolderTree->Parent(ANode)) {
            // Reached by a filled node that is not being reopened. Top-level nodes are left out by
            // the parent test.
            if (ACanSelectNode)
                FFolderTree->Select(ANode);
            Folders->FillNodes(ANode, true);
        }
        ShowWhereActions(true);
    } catch (...) {
    }
}

bool TfMain::CanSignatureFileBeAdded(const std::string& AExt)
{
    try {
        // If the check fails with an exception the file is accepted, so an error here does not
        // lose a find.
        return CanDeepFileBeAdded(AExt);
    } catch (...) {
        return true;
    }
}

void TfMain::AnalyseSignatureFolder(TTreeNode ANode, std::int32_t ADriveNumber)
{
    // The prompt first; Cancel leaves the tree as it is.
    if (!ShowDeepAnalyseMessage(this))
        return;
    Folders->DeleteNil(ANode);
    // Selected before the analysing status goes on: FoldersChange can then make this drive the
    // current one without asking whether to stop an analysis.
    FFolderTree->Select(ANode);
    ChangeAnalysingStatus(ADriveNumber, true);
    if (AllFS)
        AllFS->OnCanFileBeAdded = [](const std::string& AExt) { return CanSignatureFileBeAdded(AExt); };
    // The search runs outside the wizard: its finds are shown as they come
    // (FileAdded) while the results folder is on screen.
    try {
        // The exception is caught here so that the filter is removed and the analysing status is
        // cleared on every way out.
        SignatureAnalyseDrive(ADriveNumber);
    } catch (...) {
    }
    if (AllFS)
        AllFS->OnCanFileBeAdded = nullptr;
    ChangeAnalysingStatus(ADriveNumber, false);
}

// Returns -1 for an empty path, a missing group or an error. It is also handed to the analysis
// wizard as a callback.
std::int32_t TfMain::AddCustomFolderPath(const std::string& APath)
{
    try {
        if (APath.empty() || !Folders)
            return -1;
        const TTreeNode Group = Folders->GetRootGroupNode(TFolderNodeData::CustomFolders);
        return Group ? Folders->AddCustomFolder(Group, APath, "", -1) : -1;
    } catch (...) {
        return -1;
    }
}

void TfMain::ShowRaidMaster(int ADriveNumber)
{
    try {
        frStatusBar->TimePause();
        RunRaidMaster(ADriveNumber, this);
    } catch (...) {
    }
    // A second try block, so that the status bar's time goes on even when the wizard ended with an
    // exception.
    try {
        frStatusBar->TimeContinue();
        CheckActionsEnabled();
    } catch (...) {
    }
}

// With a node given, selecting the result is left to the caller, which finds the node again by
// drive and cluster. With nullptr the object chosen in the wizard is selected here.
bool TfMain::ShowAnalyseMaster(TTreeNode ANode)
{
    bool Result = false;
    try {
        frStatusBar->TimePause();
        TAnalyseChosenObject Chosen;
        Result = RunAnalyseMaster(
            ANode, Chosen,
            [this] {
                // FoldersChange does nothing while the wizard is showing, so selecting My Computer
                // would not empty the list by itself; hence the explicit Clear.
                if (ViewCategory != TViewCategory::vcDrives) {
                    SelectMyComputer();
                    frFileList->Clear();
                }
            },
            [this](const std::string& APath) { return AddCustomFolderPath(APath); }, this);
        if (Result && !ANode && Folders) {
            // A drive is selected and expanded, a custom folder only selected. The folder number
            // is checked against the list before it is used.
            if (Chosen.aType == TAnalyseChosenType::actDrive)
                SelectNode(Folders->GetRootNode(Chosen.DriveNumber), true);
            else if (Chosen.CustomFolderNumber >= 0 &&
                     Chosen.CustomFolderNumber < static_cast<int>(Folders->CustomFolders.size()))
                SelectNode(Folders->CustomFolders[static_cast<std::size_t>(Chosen.CustomFolderNumber)].TN, false);
        }
    } catch (...) {
    }
    // Assigns the same handler as WireBrowsing, so progress reaches the status bar again whatever
    // was assigned in the meantime.
    OnAnalyseProgress = [this](double P) { frStatusBar->SetAnalyseProgress(P); };
    frStatusBar->TimeContinue();
    // Selection changes made while the wizard was showing were dropped by FoldersChange, so the
    // list is filled now.
    if (Result)
        RefreshListAndSelect(frFileList->GetSelected());
    CheckActionsEnabled();
    return Result;
}

void TfMain::SelectNode(TTreeNode ANode, bool AExpand)
{
    if (!ANode || !FFolderTree)
        return;
    FFolderTree->Select(ANode);
    // Expanding also sends the tree's signal, so TreeNodeExpanded follows later and may start an
    // analysis of an unfilled node.
    if (AExpand)
        FFolderTree->Expand(ANode);
    tvFolders->scrollTo(FFolderTree->ModelIndexOf(ANode));
}

void TfMain::RefreshListAndSelect(int AData)
{
    try {
        FoldersChange(false);
        ProcessMessages();
        // A negative AData refreshes without selecting. The focus moves only if the item is really
        // selected afterwards, since it may have gone from the refilled list.
        if (AData >= 0) {
            frFileList->SelectItem(AData);
            if (frFileList->GetSelected() == AData)
                SetFocusToFileList();
        }
    } catch (...) {
    }
}

// ---- Paths of the "path_" command ------------------------------------------

namespace {

std::string UpperAscii(std::string AText)
{
    for (char& C : AText)
        C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return AText;
}

// The path's elements below its start, split at "/": a trailing "/" adds
// no empty element, two in a row give one.
std::vector<std::string> PathElements(const std::string& APath)
{
    // For example, "C:/Docs//a/" gives "C:", "Docs", an empty element and "a". An empty path gives
    // no elements.
    std::vector<std::string> Result;
    std::size_t Start = 0;
    while (Start < APath.size()) {
        const std::size_t End = APath.find('/', Start);
        if (End == std::string::npos) {
            Result.push_back(APath.substr(Start));
            break;
        }
        Result.push_back(APath.substr(Start, End - Start));
        Start = End + 1;
    }
    return Result;
}

}  // namespace

// Not a plain lookup: it fills nodes on its way down and may open the wizard. Nullptr means that
// some element was not found or a node could not be filled. The last node is returned without
// being filled.
TTreeNode TfMain::FindNodeByPath(const std::string& APath)
{
    if (!Folders || !FFolderTree || !Drives || APath.empty())
        return nullptr;
    // Both sides are put in upper case, so names differing only in the case of ASCII letters match
    // and the first such child wins.
    auto PathPart = [](TTreeNode ANode) {
        bool IsFileSystemNode = false;
        return UpperAscii(GetNodePathPart(*Folders, ANode, IsFileSystemNode, true));
    };
    TTreeNode Node = nullptr;
    std::vector<std::string> Rest;
    // A volume's mount point stands where a drive letter would: the longest
    // one that holds the path names the volume, the rest are its folders.
    const std::int32_t Drive = APath[0] == '/' ? Drives->GetNumberByPath(APath) : -1;
    if (Drive >= 0) {
        Node = Folders->GetRootNode(Drive);
        const std::string& Mount = Drives->Get(Drive)->DriveLetter;
        // With the mount point "/mnt/data", the path "/mnt/data/Docs" leaves "/Docs", split into
        // an empty element and "Docs". With "/" it leaves "Docs" and no empty element. The
        // std::min keeps substr from throwing when the mount point is longer than the path.
        Rest = PathElements(APath.substr(std::min(Mount.size(), APath.size())));
        if (!Rest.empty() && Rest.front().empty())
            Rest.erase(Rest.begin());  // the "/" after the mount point
    } else {
        Rest = PathElements(APath);
        if (Rest.empty())
            return nullptr;
        const std::string First = UpperAscii(Rest.front());
        Rest.erase(Rest.begin());
        // The first element is looked for in widening steps: top-level nodes, then every folder
        // that has a node, at whatever depth, and last the displayed captions. A later step runs
        // only if the earlier ones found nothing.
        for (std::int32_t i = 0; !Node && i < FFolderTree->ChildCount(nullptr); ++i)
            if (PathPart(FFolderTree->Child(nullptr, i)) == First)
                Node = FFolderTree->Child(nullptr, i);
        for (std::size_t i = 0; !Node && i < Folders->List.size(); ++i)
            if (Folders->List[i].TN && PathPart(Folders->List[i].TN) == First)
                Node = Folders->List[i].TN;
        // A path typed in the address bar may start with a drive's caption
        // as the tree shows it ("Local Disk 0 (LABEL)/Docs").
        for (std::size_t i = 0; !Node && i < Folders->List.size(); ++i)
            if (const TTreeNode N = Folders->List[i].TN)
                if (!FFolderTree->Parent(N) || Files->IsRootDir(Folders->List[i].Id))
                    if (UpperAscii(FFolderTree->Text(N)) == First)
                        Node = N;
    }
    for (const std::string& Element : Rest) {
        if (!Node)
            return nullptr;
        // Filling the node first: an unanalysed drive opens the wizard.
        Analyse(FFolderTree->Data(Node), false, false, false, Node);
        // A node that still can be analysed was not filled, for instance because the wizard was
        // cancelled, so the path cannot be followed further.
        if (FFolderTree->ChildCount(Node) == 0 || Folders->NodeCanBeAnalysed(Node))
            return nullptr;
        const std::string Wanted = UpperAscii(Element);
        TTreeNode Next = nullptr;
        for (std::int32_t i = 0; !Next && i < FFolderTree->ChildCount(Node); ++i)
            if (PathPart(FFolderTree->Child(Node, i)) == Wanted)
                Next = FFolderTree->Child(Node, i);
        Node = Next;
    }
    return Node;
}

void TfMain::OpenPathInTree(const std::string& APath)
{
    try {
        if (!FFolderTree || !Folders)
            return;
        const TTreeNode Node = FindNodeByPath(APath);
        if (!Node) {
            ShowMessageBox(FormatLangText(Lang_Message[3], {APath}),
                           EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            return;
        }
        // The node is already current, so no selection signal would come and the refill is called
        // directly.
        if (FFolderTree->Selected() == Node) {
            FoldersChange(true);
        } else {
            // The parents are opened first, so that the node has a visible row when SelectNode
            // scrolls to it.
            ExpandNodeParents(*FFolderTree, Node);
            SelectNode(Node, false);
        }
        ProcessMessages();
        // FindNodeByPath leaves the last node unfilled, so this is done here, after the node has
        // been selected.
        if (Folders->NodeCanBeAnalysed(Node))
            Analyse(FFolderTree->Data(Node), false, true, true, Node);
    } catch (...) {
    }
}

void TfMain::DiskMapFollowsListSelection()
{
    if (!frDiskManager || ViewCategory != TViewCategory::vcDrives || !Files)
        return;
    // Stays -1 when nothing, several items or an item without a valid file number is selected, and
    // SelectDrive is still called with it.
    int Drive = -1;
    if (frFileList->SelectedCount() == 1) {
        const int N = frFileList->GetSelected();
        if (!Files->IsWrongNumber(N))
            Drive = Files->List[static_cast<std::size_t>(N)].FileInfo.aDriveNumber;
    }
    frDiskManager->SelectDrive(nullptr, Drive);
}
