// The main window's file search: the scope (the selected folder, the custom
// folders, or every analysed drive), the breadth-first walk over the found
// entries inside the search progress window, the results in the file list,
// and the way from a hit back to its own folder.
#include "ui/main/uMain.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFolderPaths.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/dialogs/uFind.h"
#include "ui/dialogs/uSearchProgress.h"
#include "ui/main/uBreadcrumbs.h"
#include "ui/main/uFileList.h"
#include "ui/main/uSystemIcons.h"

#include <QAction>
#include <QTreeView>

#include <unordered_set>

namespace {

// A folder is walked once even when its entries lead back to it (a damaged
// volume, a loaded analysis): folders are known by drive and first cluster.
struct TWalkedFolders {
    std::unordered_set<std::uint64_t> Seen;
    bool First(const TFileInfo& AFolder)
    {
        const std::uint64_t key = (std::uint64_t(std::uint32_t(AFolder.aDriveNumber)) << 48) ^
                                  std::uint64_t(AFolder.FirstCluster);
        return Seen.insert(key).second;
    }
};

TWalkedFolders* GWalked = nullptr;

// Appends the children of file AFile when it is a folder not walked yet.
// Pending messages run after each folder, except for the quick test that
// the enabled state of the commands asks (it must never let events run).
void AppendFolderChildren(std::int64_t AFile, std::vector<std::int64_t>& ARoots, bool AProcessMessages = true)
{
    if (!Files || !Drives || Files->IsWrongNumber(AFile))
        return;
    const TFileInfo& f = Files->List[std::size_t(AFile)].FileInfo;
    if (!f.blnFolder || (GWalked && !GWalked->First(f)))
        return;
    const std::vector<std::int64_t> children = Drives->GetParentClusters(f.aDriveNumber, f.FirstCluster);
    ARoots.insert(ARoots.end(), children.begin(), children.end());
    if (AProcessMessages)
        ProcessMessages();
}

}  // namespace

std::string TfMain::GetSearchScopeCaption() const
{
    const TTreeNode node = FFolderTree ? FFolderTree->Selected() : nullptr;
    if (!node)
        return Lang_e_General[15];
    const std::int32_t data = FFolderTree->Data(node);
    if (data >= -9 && data <= -4)
        return Lang_e_General[15];
    return FFolderTree->Text(node);
}

bool TfMain::CollectSearchRoots(bool AQuick, std::vector<std::int64_t>& ARoots)
{
    ARoots.clear();
    if (!Files || !Drives || !FFolderTree)
        return false;
    TWalkedFolders walked;
    TWalkedFolders* saved = GWalked;
    GWalked = AQuick ? nullptr : &walked;
    const TTreeNode node = FFolderTree->Selected();
    const std::int32_t data = node ? FFolderTree->Data(node) : -1;
    const auto everyDrive = [&] {
        for (std::size_t n = 0; n < Files->List.size(); ++n)
            if (TFiles::IsRootDir(Files->List[n].FileInfo)) {
                AppendFolderChildren(std::int64_t(n), ARoots, !AQuick);
                if (AQuick && !ARoots.empty())
                    return;
            }
    };
    if (!node || (data < 0 && data != TFolderNodeData::CustomFolders) ||
        (!Files->IsWrongNumber(data) && Files->IsUnselected(data))) {
        everyDrive();
    } else if (data == TFolderNodeData::CustomFolders) {
        for (int i = 0; i < FFolderTree->ChildCount(node); ++i) {
            AppendFolderChildren(FFolderTree->Data(FFolderTree->Child(node, i)), ARoots, !AQuick);
            if (AQuick && !ARoots.empty())
                break;
        }
    } else if (AQuick) {
        if (!Files->IsWrongNumber(data)) {
            const TDriveInfo* d = Drives->Get(Files->List[std::size_t(data)].FileInfo.aDriveNumber);
            if (d && (d->Analysed != TAnalyseInformation::aiNone || d->DeepAnalysed != TAnalyseInformation::aiNone))
                ARoots.push_back(data);
        }
    } else {
        AppendFolderChildren(data, ARoots);
        if (!Files->IsWrongNumber(data)) {
            const TFileInfo& top = Files->List[std::size_t(data)].FileInfo;
            const TDriveInfo* d = Drives->Get(top.aDriveNumber);
            if (TFiles::IsRootDir(top) && d)
                for (const std::int32_t sub : d->SubDrives)
                    for (std::size_t n = 0; n < Files->List.size(); ++n)
                        if (Files->List[n].FileInfo.aDriveNumber == sub && TFiles::IsRootDir(Files->List[n].FileInfo))
                            AppendFolderChildren(std::int64_t(n), ARoots);
        }
    }
    if (!AQuick)
        FWalkedFolders = std::move(walked.Seen);
    GWalked = saved;
    return !ARoots.empty();
}

void TfMain::SearchFilesInFolder()
{
    // The address bar shows the search as one place of its own, with no
    // node behind it: its caption is also the text of its history row.
    if (frBreadcrumbs) {
        const std::string Caption = FormatLangText(Lang_Main[3], {GetSearchScopeCaption()});
        frBreadcrumbs->SetPath({{Caption, SystemIcons ? SystemIcons->Search : -1, nullptr}}, Caption, false);
    }
    std::vector<std::int64_t> roots;
    if (!CollectSearchRoots(false, roots))
        return;
    TWalkedFolders walked;
    walked.Seen = std::move(FWalkedFolders);
    TWalkedFolders* saved = GWalked;
    GWalked = &walked;
    FSearchResults.clear();
    // One moment for the whole walk: every entry is tested against the same
    // date window, and the clock is read once.
    const TDateTime now = FindCriteriaNow(FilledData);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const std::int64_t n = roots[i] & 0xFFFFFFFF;
        if (!Files->IsWrongNumber(n) && FileMatchesFindCriteria(Files->List[std::size_t(n)].FileInfo, FilledData, now)) {
            FSearchResults.push_back(n);
            Files->UpdateIcon(std::int32_t(n));
        }
        if (i % 100 == 0) {
            ProcessMessages();
            if (!Searching) {
                FSearchResults.clear();
                GWalked = saved;
                return;
            }
        }
        AppendFolderChildren(n, roots);
    }
    GWalked = saved;
    frFileList->AddFindFilesToList(FSearchResults);
}

void TfMain::CancelSearch()
{
    ChangeSearchingStatus(false);
    ProcessMessages();
}

void TfMain::RunFindFiles()
{
    if (Searching) {
        ChangeSearchingStatus(false);
        ProcessMessages();
    }
    if (!Files || Files->List.empty())
        return;
    ChangeSearchingStatus(true);
    try {
        frFileList->setUpdatesEnabled(false);
        frFileList->Clear();
        frFileList->ChangeViewCategory(TViewCategory::vcSearchResults);
        frFileList->setUpdatesEnabled(true);
        ShowSearchProgress(this, GetFindText(), [this] { SearchFilesInFolder(); }, [this] { CancelSearch(); });
    } catch (...) {
    }
    frFileList->setUpdatesEnabled(true);
    const bool nothing = Searching && FSearchResults.empty();
    FSearchResults.clear();
    ChangeSearchingStatus(false);
    UpdateStatusIcon();
    ChangeHint();
    CheckActionsEnabled();
    if (nothing) {
        // The message names the folder searched on its first line (the
        // program's message boxes carry no caption of their own).
        const QString text = QString::fromStdString(GetFindText()).trimmed();
        ShowMessageBox(FormatLangText(Lang_Message[1], {GetSearchScopeCaption()}) + "\r\n\r\n" +
                           FormatLangText(Lang_Message[0], {text.toStdString()}),
                       EngineHooks::MB_ICONINFORMATION | EngineHooks::MB_OK);
    }
}

TTreeNode TfMain::FolderNodeOf(std::int32_t AFolderFile)
{
    if (!Files || !Folders || !FFolderTree || Files->IsWrongNumber(AFolderFile))
        return nullptr;
    // The chain of folders from the volume's top entry down to AFolderFile,
    // each found by the cluster its child names (a live folder wins over a
    // deleted one naming the same cluster); cycle-guarded.
    std::vector<std::int32_t> chain{AFolderFile};
    std::unordered_set<std::int64_t> visited;
    const std::int32_t drive = Files->List[std::size_t(AFolderFile)].FileInfo.aDriveNumber;
    std::int32_t current = AFolderFile;
    while (!TFiles::IsRootDir(Files->List[std::size_t(current)].FileInfo)) {
        const std::int64_t parent = Files->List[std::size_t(current)].ParentCluster;
        if (!visited.insert(parent).second)
            return nullptr;
        std::int32_t found = -1;
        for (std::size_t i = 0; i < Files->List.size(); ++i) {
            const TFile& e = Files->List[i];
            if (e.FileInfo.aDriveNumber == drive && e.FileInfo.blnFolder && e.FileInfo.FirstCluster == parent &&
                std::int32_t(i) != current &&
                (found < 0 || (Files->List[std::size_t(found)].FileInfo.blnDeleted && !e.FileInfo.blnDeleted)))
                found = std::int32_t(i);
        }
        if (found < 0)
            return nullptr;
        chain.push_back(found);
        current = found;
    }
    TTreeNode node = Folders->GetRootNode(drive);
    const auto childWith = [this](TTreeNode AParent, std::int32_t AData) -> TTreeNode {
        for (int i = 0; i < FFolderTree->ChildCount(AParent); ++i)
            if (FFolderTree->Data(FFolderTree->Child(AParent, i)) == AData)
                return FFolderTree->Child(AParent, i);
        return nullptr;
    };
    for (auto it = chain.rbegin() + 1; node && it != chain.rend(); ++it) {
        TTreeNode next = childWith(node, *it);
        if (!next) {  // a folder whose children were never shown yet
            Folders->FillFolderNode(node);
            next = childWith(node, *it);
        }
        node = next;
    }
    return node;
}

void TfMain::GoToFoundFileLocation()
{
    const int hit = frFileList ? frFileList->GetSelected() : -1;
    if (!Files || Files->IsWrongNumber(hit) || !FFolderTree)
        return;
    // The hit's own folder: the parent entry it lies in, never a look-up of
    // its path text (two folders may share a name).
    const TFile& file = Files->List[std::size_t(hit)];
    std::int32_t folder = -1;
    for (std::size_t i = 0; i < Files->List.size(); ++i) {
        const TFileInfo& e = Files->List[i].FileInfo;
        if (e.aDriveNumber == file.FileInfo.aDriveNumber && e.blnFolder && e.FirstCluster == file.ParentCluster &&
            std::int32_t(i) != hit && (folder < 0 || (Files->List[std::size_t(folder)].FileInfo.blnDeleted && !e.blnDeleted)))
            folder = std::int32_t(i);
    }
    const TTreeNode node = folder >= 0 ? FolderNodeOf(folder) : nullptr;
    if (!node)
        return;
    ExpandNodeParents(*FFolderTree, node);
    SelectNode(node, false);
    ProcessMessages();
    frFileList->SelectItem(hit);
    frFileList->setFocus();
    // The selection was made here, not by the user: the commands, the
    // status bar and the preview follow it at once.
    CheckActionsEnabled();
    UpdateStatusIcon();
    ChangeHint();
    ChangePreview();
}

void TfMain::WireSearch()
{
    connect(Action("actFindFile"), &QAction::triggered, this, [this] {
        try {
            if (OnTimePause)
                OnTimePause();
            const int Result = ShowFind(GetSearchScopeCaption(), this);
            if (OnTimeContinue)
                OnTimeContinue();
            if (Result == 1)
                RunFindFiles();
        } catch (...) {
        }
    });
    connect(Action("actFoundFileLocation"), &QAction::triggered, this, [this] {
        try {
            if (ViewCategory == TViewCategory::vcSearchResults && frFileList->SelectedCount() == 1)
                GoToFoundFileLocation();
        } catch (...) {
        }
    });
}
