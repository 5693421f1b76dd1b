// The main window's side of the recovery wizard: the two recovery actions,
// the selection they hand over, and a double click on a found file.
#include "ui/main/uMain.h"

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "fs/windows/e_uFAT.h"
#include "preview/ui/uPreview.h"
#include "recovery/ui/uChangeFirstCluster.h"
#include "recovery/ui/uRecoveryMaster.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/main/uFileList.h"
#include "ui/main/uObjectInfo.h"
#include "ui/main/uRecoveryList.h"
#include "ui/main/uSystemIcons.h"

#include <QAbstractItemView>
#include <QAction>
#include <QItemSelectionModel>
#include <QListView>
#include <QTreeView>

#include <algorithm>

// Gathers what is selected into one TRecoverySelectionSource, hands it to the recovery wizard, and
// wires the commands that lead there. Every call fills in the list rows, the tree node and the
// recovery list as far as they exist, and ASender says which command asked. The handlers in
// WireRecovery put ChangeRecoveringStatus(true) before the call and false after it; as exceptions
// from the wizard are caught here, the closing call is still reached. The action states are
// refreshed after a failure too.
void TfMain::ShowRecoveryMaster(TRecoverySender ASender)
{
    try {
        TRecoverySelectionSource Source;
        Source.ShowExisting = ShowExisting;
        Source.ShowDeleted = ShowDeleted;
        Source.ListShowsSearchResults = ViewCategory == TViewCategory::vcSearchResults;
        if (frFileList && frFileList->SelectionModel()) {
            QModelIndexList Rows = frFileList->SelectedRows();
            // A selection model lists rows in the order they were selected. Rows picked as 7, 2, 5
            // are handed over as 2, 5, 7, the order seen on screen.
            std::sort(Rows.begin(), Rows.end(),
                      [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
            for (const QModelIndex& I : Rows) {
                bool Ok = false;
                const qlonglong N = I.data(TFileListModel::FileNumberRole).toLongLong(&Ok);
                // A row without a number leaves Ok false and is skipped; the range test keeps the
                // cast from cutting a larger number down to a wrong one.
                if (Ok && N >= 0 && N <= INT32_MAX)
                    Source.ListItems.push_back(static_cast<std::int32_t>(N));
            }
        }
        if (FFolderTree) {
            if (TTreeNode Node = FFolderTree->Selected()) {
                Source.TreeNodeFile = FFolderTree->Data(Node);
                // Whether the folder is deleted is read from its icon in the tree, so a change of
                // that icon changes this answer. Without SystemIcons it counts as not deleted.
                Source.TreeNodeDeleted =
                    SystemIcons && TFolderTreeAdapter::ItemOf(Node)->data(TFolderTreeAdapter::ImageRole).toInt() ==
                                       SystemIcons->FolderDeleted;
            }
        }
        if (frRecoveryList)
            Source.RecoveryListItems = frRecoveryList->FileNumbers();
        RunRecoveryMaster(ASender, Source, this);
    } catch (...) {
    }
    CheckActionsEnabled();
}

void TfMain::WireRecovery()
{
    // Stored by copy in both connections below, because this local is gone once WireRecovery
    // returns.
    const auto Run = [this](bool AFromList) {
        ChangeRecoveringStatus(true);
        // With three rows selected actRecovery sends rsFiles, and with none it falls back to
        // rsFolders. actFoldersRecovery sends rsFolders whatever the list holds.
        ShowRecoveryMaster(AFromList && frFileList && frFileList->SelectedCount() > 0 ? TRecoverySender::rsFiles
                                                                                      : TRecoverySender::rsFolders);
        ChangeRecoveringStatus(false);
    };
    // Saving a deleted FAT32 file with several candidate first clusters asks.
    if (FAT)
        FAT->OnShowChangeFirstClusterForm = [](TFile& AFile, bool ADontShowSensitive, bool ACanChangePreview) {
            return ShowChangeFirstCluster(AFile, ADontShowSensitive, ACanChangePreview);
        };
    connect(Action("actRecovery"), &QAction::triggered, this, [Run] { Run(true); });
    connect(Action("actFoldersRecovery"), &QAction::triggered, this, [Run] { Run(false); });
    // The recovery list: filled from the file list by the command or by
    // dragging rows onto it, saved as a whole through the wizard.
    connect(Action("actAddToRecoveryList"), &QAction::triggered, this, [this] {
        frRecoveryList->AddFiles();
        // The action is a toggle, so it is triggered only while the list is hidden; otherwise
        // adding files would close it.
        if (!FShowRecoveryList)
            Action("actRecoveryList")->trigger();
    });
    connect(Action("actRecoveryFromList"), &QAction::triggered, this, [this] {
        // Returns before the recovering status is set, so a hidden or empty list leaves no state
        // to undo.
        if (!FShowRecoveryList || frRecoveryList->Items.ShownItems.empty())
            return;
        ChangeRecoveringStatus(true);
        ShowRecoveryMaster(TRecoverySender::rsRecoveryList);
        ChangeRecoveringStatus(false);
    });
    frRecoveryList->OnGetAction = [this](const char* AName) { return Action(AName); };
    frRecoveryList->OnPreviewFile = [this](std::int32_t AFileNumber) {
        if (!frPreview)
            return;
        // The pane is opened before the file is sent to it, and only if closed, as the trigger
        // would hide an open one.
        if (!FShowPreview)
            Action("actPreview")->trigger();
        frPreview->PreviewFile(AFileNumber, true);
    };
    frRecoveryList->OnClearPreview = [this] {
        // A preview that came from the file list stays when the recovery list asks for clearing.
        if (frPreview && frPreview->IsRecoveryListPreview())
            frPreview->ClearPreview();
    };
    frRecoveryList->OnActionsChanged = [this] { CheckActionsEnabled(); };
    frRecoveryList->OnGetFileLocation = [](const TFile& AFile, std::string& ALocation) {
        if (ObjectInfoOnGetFileLocation)
            ObjectInfoOnGetFileLocation(AFile, ALocation);
    };
    frRecoveryList->OnGetSelectedListItems = [this] {
        std::vector<TShownItem> Items;
        if (!frFileList || !Files)
            return Items;
        QModelIndexList Rows = frFileList->SelectedRows();
        std::sort(Rows.begin(), Rows.end(),
                  [](const QModelIndex& A, const QModelIndex& B) { return A.row() < B.row(); });
        for (const QModelIndex& I : Rows) {
            bool Ok = false;
            const qlonglong N = I.data(TFileListModel::FileNumberRole).toLongLong(&Ok);
            // The number indexes Files->List on the next lines, so it is checked against Files
            // first.
            if (Ok && !Files->IsWrongNumber(N))
                Items.push_back({static_cast<std::int32_t>(N),
                                 Files->List[static_cast<std::size_t>(N)].FileInfo.IconIndex});
        }
        return Items;
    };
    frRecoveryList->OnCanAcceptDrop = [this](QObject* ASource) {
        // Compared by address: only rows dragged from this window's own file list are taken, from
        // either of its two views, and only while saving is allowed.
        return frFileList && ASource && (ASource == static_cast<QObject*>(frFileList->DetailsView()) ||
                                         ASource == static_cast<QObject*>(frFileList->IconView())) &&
               Action("actRecovery")->isEnabled();
    };
    // A double click on a selected found entry: a folder opens, anything
    // else is saved.
    if (!frFileList)
        return;
    // Connects just the views that exist at this moment, so the file list must have built them
    // before WireRecovery runs.
    for (QAbstractItemView* View : frFileList->findChildren<QAbstractItemView*>()) {
        connect(View, &QAbstractItemView::doubleClicked, this, [this, View](const QModelIndex& AIndex) {
            if (!AIndex.isValid() || !frFileList->IsRowSelected(AIndex.row()))
                return;
            bool Ok = false;
            // The number is read from column 0, so a double click in another column of the row
            // works as well.
            const qlonglong N = AIndex.siblingAtColumn(0).data(TFileListModel::FileNumberRole).toLongLong(&Ok);
            if (!Ok || !Files || Files->IsWrongNumber(N))
                return;
            QAction* A = Action(Files->List[static_cast<std::size_t>(N)].FileInfo.blnFolder ? "actOpen" : "actRecovery");
            // Going through the action keeps its enabled state in force and takes the same route
            // as the menu; for actRecovery that is Run(true).
            if (A && A->isEnabled())
                A->trigger();
        });
    }
}
