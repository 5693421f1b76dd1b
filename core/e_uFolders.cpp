// The folder tree: group nodes, drive and folder nodes mirrored from the
// file model, filling on demand, removal in runs and the custom folders.
#include <algorithm>
#include <unordered_set>

#include "e_uDrives.h"
#include "e_uAnalyse.h"
#include "e_uExternals.h"
#include "e_uFiles.h"
#include "e_uFolderPaths.h"
#include "e_uHooks.h"
#include "e_uModelsCommon.h"
#include "e_uPaths.h"

// Keeps a tree of nodes in step with the file model. An entry in List pairs a file number (Id)
// with a node handle (TN), and the node's Data carries the same number, so code can go from either
// side to the other. An unread node holds a placeholder child; AnalyseNode has the drive analysed,
// finds its top node again and calls FillDriveNodes, which swaps placeholders for real folders and
// then resolves and refills the custom folders. Removal collects a subtree, raises
// OnBeforeNodeDeleted, deletes the node and clears the handles that pointed into it. When entries
// leave the file list, FilesDeleted must shift the stored numbers, because they are plain
// positions in that list.
TFolders* Folders = nullptr;

namespace {

// The last element of a path ("/home/anna/" gives "anna").
std::string LastPathPart(std::string APath)
{
    // Stops at one character, so "/" or an empty path cannot run past the start of the string.
    while (APath.size() > 1 && (APath.back() == '/' || APath.back() == '\\'))
        APath.pop_back();
    const std::size_t sep = APath.find_last_of("/\\");
    // For "C:\Data\" the loop has left "C:\Data", the separator is found at position 2 and the
    // text from position 3, "Data", is returned. A text without a separator comes back whole.
    return sep == std::string::npos ? APath : APath.substr(sep + 1);
}

// A number listed here needs a case in GetDefaultCustomFolderCaption. Without one the caption is
// empty: AddCustomFolder then falls back to the last part of the path, and
// UpdateDefaultCustomFolders skips the folder on a language change.
constexpr std::int32_t DefaultCustomFolderNumbers[] = {0, 5, 13, 14, 39};

}  // namespace

// Has to run before nodes are added: while FFiles is null, AddParent and Add make nothing and
// GetRootNode finds nothing.
void TFolders::Link(TDrives* ADrives, TFiles* AFiles)
{
    FDrives = ADrives;
    FFiles = AFiles;
}

void TFolders::AssignTreeView(IFolderTree* ATreeView)
{
    // Assigning the same tree again must not drop the handles, since its nodes are still there.
    if (ATreeView == FolderTreeView)
        return;
    // Node handles belong to the tree that made them: a new tree (or none)
    // starts with no folder shown, so no handle of the old one is used again.
    for (TCustomFolder& c : CustomFolders)
        c.TN = nullptr;
    // The entries and their file numbers stay. With a null TN the lookups pass over them until
    // nodes are made again.
    for (TFolder& e : List)
        e.TN = nullptr;
    FolderTreeView = ATreeView;
}

bool TFolders::IsFileNode(TTreeNode ANode) const
{
    if (!ANode || !FolderTreeView || !FFiles)
        return false;
    // Group nodes, spacers and placeholders carry negative markers as Data, so this relies on
    // IsWrongNumber rejecting negative numbers.
    return !FFiles->IsWrongNumber(FolderTreeView->Data(ANode));
}

// ---- Group nodes ---------------------------------------------------------

TTreeNode TFolders::GetRootGroupNode(std::int32_t ANodeData) const
{
    if (!FolderTreeView)
        return nullptr;
    // Looks at the top level only and returns the first match. A failing tree call counts as "not
    // found".
    try {
        const std::int32_t n = FolderTreeView->ChildCount(nullptr);
        for (std::int32_t i = 0; i < n; ++i) {
            TTreeNode node = FolderTreeView->Child(nullptr, i);
            if (FolderTreeView->Data(node) == ANodeData)
                return node;
        }
    } catch (...) {
    }
    return nullptr;
}

TTreeNode TFolders::AddUnselectedNode()
{
    if (!FolderTreeView)
        return nullptr;
    try {
        return FolderTreeView->AddChild(nullptr, "", -1, TFolderNodeData::Spacer);
    } catch (...) {
        return nullptr;
    }
}

TTreeNode TFolders::InsertUnselectedNode(TTreeNode Sibling)
{
    if (!FolderTreeView)
        return nullptr;
    try {
        // A null Sibling puts the spacer at the very top, which AddGroupNode relies on when the
        // tree is still empty.
        return FolderTreeView->InsertBefore(Sibling, "", -1, TFolderNodeData::Spacer);
    } catch (...) {
        return nullptr;
    }
}

// Makes a top-level group followed by a spacer. DeleteRootGroupNode expects the spacer in that
// position and removes it together with the group.
TTreeNode TFolders::AddGroupNode(std::int32_t AData, const std::string& ACaption, std::int32_t AImage,
                                 bool AtTop)
{
    if (!FolderTreeView)
        return nullptr;
    try {
        // A repeated call for the other groups returns the node already there, so callers need not
        // check first. The custom folders root is exempt and gets a new node on each call.
        if (AData != TFolderNodeData::CustomFolders)
            if (TTreeNode existing = GetRootGroupNode(AData))
                return existing;
        if (AtTop) {
            TTreeNode first = FolderTreeView->ChildCount(nullptr) > 0 ? FolderTreeView->Child(nullptr, 0) : nullptr;
            // The spacer goes in first and the group then goes before it. A top level of [A]
            // becomes [spacer, A] and then [group, spacer, A].
            TTreeNode spacer = InsertUnselectedNode(first);
            return FolderTreeView->InsertBefore(spacer, ACaption, AImage, AData);
        }
        TTreeNode node = FolderTreeView->AddChild(nullptr, ACaption, AImage, AData);
        AddUnselectedNode();
        return node;
    } catch (...) {
        return nullptr;
    }
}

TTreeNode TFolders::AddMyComputer()
{
    return AddGroupNode(TFolderNodeData::MyComputer, Lang_e_General[15], ModelIcons.MyComputer, false);
}
TTreeNode TFolders::AddPhysicalDrives()
{
    return AddGroupNode(TFolderNodeData::PhysicalDrives, Lang_e_Drives[1], ModelIcons.DiskNormal, false);
}
TTreeNode TFolders::AddFoundPartitions()
{
    return AddGroupNode(TFolderNodeData::FoundPartitions, Lang_e_Drives[2], ModelIcons.DiskNormal, false);
}
TTreeNode TFolders::AddMountedPartitions()
{
    return AddGroupNode(TFolderNodeData::MountedImages, Lang_e_Drives[3], ModelIcons.DiskMounted, false);
}
TTreeNode TFolders::AddRaidPhysicalDrives()
{
    // Both RAID groups are inserted at the top, so of two newly made ones the later stands above
    // the earlier.
    return AddGroupNode(TFolderNodeData::RaidDisks, Lang_e_Raid[0], ModelIcons.DiskNormal, true);
}
TTreeNode TFolders::AddRaidVolumes()
{
    return AddGroupNode(TFolderNodeData::RaidVolumes, Lang_e_Raid[1], ModelIcons.DiskNormal, true);
}
TTreeNode TFolders::AddCustomFoldersRoot()
{
    return AddGroupNode(TFolderNodeData::CustomFolders, Lang_e_General[10], ModelIcons.FolderNormal, false);
}

void TFolders::DeleteRootGroupNode(std::int32_t ANodeData)
{
    if (!FolderTreeView)
        return;
    try {
        TTreeNode group = GetRootGroupNode(ANodeData);
        // A group that still has children stays, so this can be called after each removal of a
        // child without counting what is left.
        if (!group || FolderTreeView->ChildCount(group) > 0)
            return;
        const std::int32_t index = FolderTreeView->IndexOf(group);
        // The follower is deleted before the group, while the group's index still holds. It goes
        // only if it is a spacer, as the next node may be another group or a drive.
        if (index + 1 < FolderTreeView->ChildCount(nullptr)) {
            TTreeNode next = FolderTreeView->Child(nullptr, index + 1);
            if (FolderTreeView->Data(next) == TFolderNodeData::Spacer)
                FolderTreeView->Delete(next);
        }
        // Raised before the deletion, because handlers get the handle and it is invalid
        // afterwards.
        RaiseEvent(OnBeforeNodeDeleted, group);
        FolderTreeView->Delete(group);
    } catch (...) {
    }
}

// ---- Nodes of entries ----------------------------------------------------

TTreeNode TFolders::AddParent(const std::string& ACaption, std::int32_t ADriveNumber, std::int64_t AFirstCluster,
                              std::int32_t AImageIndex, TTreeNode AParent)
{
    if (!FolderTreeView || !FFiles)
        return nullptr;
    try {
        TFile entry;
        TFiles::ClearInfo(entry.FileInfo, ADriveNumber);
        // Marks an entry that hangs below no folder of the file system. ClearDriveNodes keeps
        // entries with this mark when it empties a drive without deleting it.
        entry.ParentCluster = FileMarkers::Unselected;
        entry.FileInfo.blnFolder = true;
        entry.FileInfo.FirstCluster = AFirstCluster;
        entry.FileInfo.strName = ACaption;
        entry.FileInfo.IconIndex = AImageIndex;
        FFiles->List.push_back(std::move(entry));
        // The entry's number is its position in the file list, so it is taken straight after the
        // append. The tree node, its Data and the List entry are then tied together by it.
        const auto number = static_cast<std::int32_t>(FFiles->List.size() - 1);
        TTreeNode node = FolderTreeView->AddChild(AParent, ACaption, AImageIndex, number);
        List.push_back({number, node});
        // The top level is left unsorted, since sorting would tear the groups away from their
        // spacers.
        if (AParent)
            FolderTreeView->SortChildren(AParent);
        // The placeholder gives the node something to expand and marks its contents as not read
        // yet.
        AddNil(node);
        ProcessMessages();
        return node;
    } catch (...) {
        return nullptr;
    }
}

// Shows an existing file entry as a node, without sorting the parent or adding a placeholder;
// callers do both where needed. After a true result the new pair is List.back(), which
// FillFolderNode uses to reach the node.
bool TFolders::Add(TTreeNode AParent, std::int32_t AFileNumber)
{
    if (!FolderTreeView || !FFiles || FFiles->IsWrongNumber(AFileNumber))
        return false;
    try {
        const TFileInfo& info = FFiles->List[static_cast<std::size_t>(AFileNumber)].FileInfo;
        TTreeNode node = FolderTreeView->AddChild(AParent, info.strName, info.IconIndex, AFileNumber);
        List.push_back({AFileNumber, node});
        return true;
    } catch (...) {
        return false;
    }
}

// Appends without looking for an earlier placeholder, so calling it twice on a node leaves two of
// them.
void TFolders::AddNil(TTreeNode ANode)
{
    if (!FolderTreeView || !ANode)
        return;
    try {
        FolderTreeView->AddChild(ANode, "", -1, TFolderNodeData::Placeholder);
    } catch (...) {
    }
}

// Tells whether a node's contents are still unread. It looks at the first child only, which is
// also the one DeleteNil removes.
bool TFolders::NodeCanBeAnalysed(TTreeNode ANode) const
{
    if (!FolderTreeView || !ANode)
        return false;
    try {
        return FolderTreeView->ChildCount(ANode) > 0 &&
               FolderTreeView->Data(FolderTreeView->Child(ANode, 0)) == TFolderNodeData::Placeholder;
    } catch (...) {
        return false;
    }
}

void TFolders::DeleteNil(TTreeNode ANode)
{
    if (!NodeCanBeAnalysed(ANode))
        return;
    try {
        FolderTreeView->Delete(FolderTreeView->Child(ANode, 0));
    } catch (...) {
    }
}

// Shows one entry found during an analysis below its folder, if that folder has a node. When no
// node matches, nothing is added.
void TFolders::AddDeep(std::int32_t AFileNumber)
{
    if (!FolderTreeView || !FFiles || FFiles->IsWrongNumber(AFileNumber))
        return;
    try {
        const TFile& f = FFiles->List[static_cast<std::size_t>(AFileNumber)];
        for (const TFolder& e : List) {
            if (!e.TN || FFiles->IsWrongNumber(e.Id))
                continue;
            const TFileInfo& p = FFiles->List[static_cast<std::size_t>(e.Id)].FileInfo;
            // The parent is the entry on the same drive whose first cluster is the file's
            // ParentCluster. A file on drive 2 with ParentCluster 120 goes below the entry of
            // drive 2 whose FirstCluster is 120; a cluster 120 on drive 3 does not count.
            if (p.aDriveNumber != f.FileInfo.aDriveNumber || p.FirstCluster != f.ParentCluster)
                continue;
            TTreeNode parent = e.TN;  // List may grow in Add
            Add(parent, AFileNumber);
            FolderTreeView->SortChildren(parent);
            // Opens the parent for its first child only, so a node the user has closed is not
            // opened again by later finds. A placeholder that is still there counts as a child
            // too.
            if (!IsPartRecAnalyse() && !LoadingAnalysisInfo && FFiles->OnGetIsMasterShowing &&
                !AskEvent(FFiles->OnGetIsMasterShowing, true) && FolderTreeView->ChildCount(parent) == 1)
                FolderTreeView->Expand(parent);
            // The loop has to end here: Add has appended to List, which may have moved its
            // elements and left the loop's iterator invalid.
            return;
        }
    } catch (...) {
    }
}

// ---- Analysing and filling -----------------------------------------------

bool TFolders::AnalyseNode(TTreeNode ANode, bool CanShowProgress)
{
    try {
        if (!ANode || !IsFileNode(ANode))
            return false;
        // Number and drive are read before the analysis starts, because ANode may not outlive it.
        const std::int32_t number = FolderTreeView->Data(ANode);
        const std::int32_t drive = FFiles->List[static_cast<std::size_t>(number)].FileInfo.aDriveNumber;
        auto progressShowing = [this] { return AskEvent(OnGetIsAnalyseProgressShowing, false); };

        for (const TCustomFolder& c : CustomFolders) {
            if (c.TN != ANode)
                continue;
            // With a progress display already up, the match is passed over and control reaches the
            // check further down, which returns false while the display is still showing.
            if (CanShowProgress && progressShowing())
                continue;
            if (CanShowProgress)
                RaiseEvent(OnShowAnalyseProgress, drive);
            else
                AnalyseDrive(drive);
            // Filling from the drive's top node also reaches the custom folder: FillDriveNodes
            // resolves and refills the custom folders of this drive at its end.
            if (TTreeNode root = GetRootNode(drive))
                FillDriveNodes(root);
            return true;
        }
        if (IsPartRecAnalyse()) {
            FolderTreeView->Collapse(ANode);
            DeleteNil(ANode);
        }
        if (CanShowProgress) {
            if (progressShowing())
                return false;
            // The nodes are filled as soon as the event returns, so what the handler has not put
            // into the model by then is not shown by this call.
            RaiseEvent(OnShowAnalyseProgress, drive);
        } else {
            AnalyseDrive(drive);
        }
        // The analysis cleared the drive's entries and every node below its
        // top entry: ANode may be gone. The drive's nodes are filled from
        // its top entry, found again.
        if (TTreeNode root = GetRootNode(drive))
            FillDriveNodes(root);
        return true;
    } catch (...) {
        return false;
    }
}

// True when the drive's folder of signature results already has a node. FFiles must be set;
// FillFolderNode, which calls this, checks it first.
bool TFolders::HasDeepFolder(std::int32_t ADriveNumber) const
{
    for (const TFolder& e : List)
        if (e.TN && !FFiles->IsWrongNumber(e.Id)) {
            const TFileInfo& f = FFiles->List[static_cast<std::size_t>(e.Id)].FileInfo;
            if (f.aDriveNumber == ADriveNumber && f.FirstCluster == FileMarkers::SignatureResults)
                return true;
        }
    return false;
}

// Replaces the placeholder of a node with the subfolders of its entry, each with a placeholder of
// its own. Files among the children get no node. Calling it again on a node that already shows
// real folders adds nothing and only sorts.
void TFolders::FillFolderNode(TTreeNode ANode)
{
    if (!FolderTreeView || !ANode || !FFiles || !FDrives || !IsFileNode(ANode))
        return;
    const std::int32_t number = FolderTreeView->Data(ANode);
    const TFileInfo folder = FFiles->List[static_cast<std::size_t>(number)].FileInfo;
    // A folder moved away shows its old entry, empty: its contents are the
    // live folder's.
    const std::vector<std::int64_t> children = FFiles->IsFolderMovedAway(number)
                                                   ? std::vector<std::int64_t>{}
                                                   : FDrives->GetParentClusters(folder.aDriveNumber, folder.FirstCluster);

    // An ordinary folder loses its placeholder even when it has no children, so it stops looking
    // expandable. The folder of signature results keeps it while empty, as its contents may still
    // come.
    if (folder.FirstCluster != FileMarkers::SignatureResults || !children.empty())
        DeleteNil(ANode);

    if (!children.empty()) {
        bool holdsRealFolders = false;
        const std::int32_t n = FolderTreeView->ChildCount(ANode);
        for (std::int32_t i = 0; i < n && !holdsRealFolders; ++i) {
            const std::int32_t data = FolderTreeView->Data(FolderTreeView->Child(ANode, i));
            if (FFiles->IsWrongNumber(data))
                continue;
            const TFileInfo& c = FFiles->List[static_cast<std::size_t>(data)].FileInfo;
            // A signature results folder or a root entry can stand below a node before that node's
            // own folders are read, so neither proves that the folders are there. With such a
            // child alone, the folders are still added.
            holdsRealFolders = c.FirstCluster != FileMarkers::SignatureResults && c.FirstCluster != FileMarkers::Root;
        }
        // Guards against doubles. With children 12 (folder), 15 (file) and 20 (folder), the first
        // call adds 12 and 20; a second call finds 12 below the node and skips the loop.
        if (!holdsRealFolders)
            for (std::int64_t c : children) {
                if (FFiles->IsWrongNumber(c))
                    continue;
                const TFileInfo& child = FFiles->List[static_cast<std::size_t>(c)].FileInfo;
                if (!child.blnFolder)
                    continue;
                // The results folder may already have a node on this drive, and a second one would
                // show the same contents twice.
                if (child.FirstCluster == FileMarkers::SignatureResults && HasDeepFolder(child.aDriveNumber))
                    continue;
                // Add has just appended the pair, so List.back() holds the new node.
                if (Add(ANode, static_cast<std::int32_t>(c)))
                    AddNil(List.back().TN);
            }
    }
    FolderTreeView->SortChildren(ANode);
}

// Reads one level ahead: it fills the children of ANode, so that those without subfolders lose
// their placeholder before the user tries to open them.
void TFolders::FillNodes(TTreeNode ANode, bool CanChangeCursor)
{
    if (!FolderTreeView || !ANode)
        return;
    try {
        const std::int32_t n = FolderTreeView->ChildCount(ANode);
        // The first child stands for its siblings, because they are filled together in one pass.
        // The test for zero has to come first, as an empty node has no child 0 to ask for.
        if (n == 0 || !NodeCanBeAnalysed(FolderTreeView->Child(ANode, 0)))
            return;
        // The busy flag goes up from 49 children on. The reset below runs for smaller counts too,
        // where it changes nothing of its own.
        if (CanChangeCursor && n > 48) {
            FillingFolderTree = true;
            ProcessMessages();
        }
        // The handles are collected first, so the filling does not depend on positions staying the
        // same.
        std::vector<TTreeNode> children;
        for (std::int32_t i = 0; i < n; ++i)
            children.push_back(FolderTreeView->Child(ANode, i));
        for (TTreeNode c : children)
            FillFolderNode(c);
        if (CanChangeCursor) {
            FillingFolderTree = false;
            ProcessMessages();
        }
    } catch (...) {
        // Without this reset a failure halfway would leave the flag set after the filling has
        // ended.
        if (CanChangeCursor)
            FillingFolderTree = false;
    }
}

void TFolders::FillDriveNodes(TTreeNode ANode)
{
    if (!FolderTreeView)
        return;
    try {
        // The top node comes first, because FillNodes works on the children this call creates.
        FillFolderNode(ANode);
        FillNodes(ANode, false);
        if (IsFileNode(ANode)) {
            const std::int32_t drive =
                FFiles->List[static_cast<std::size_t>(FolderTreeView->Data(ANode))].FileInfo.aDriveNumber;
            // Resolving must come before refilling: it sets the first cluster and possibly the
            // sub-drive by which FillFolderNode looks up the children.
            ResolveCustomFolders(drive);
            RefillCustomFolders(drive);
            FFiles->AddDeepAnalyseDir(drive, true);
        }
    } catch (...) {
    }
}

// ---- Lookups ---------------------------------------------------------------

TTreeNode TFolders::GetRootNode(std::int32_t ADriveNumber) const
{
    if (!FFiles)
        return nullptr;
    // The first entry in List order that has a node wins. Entries whose number FilesDeleted set to
    // -1 are rejected by IsWrongNumber.
    for (const TFolder& e : List)
        if (e.TN && !FFiles->IsWrongNumber(e.Id)) {
            const TFileInfo& f = FFiles->List[static_cast<std::size_t>(e.Id)].FileInfo;
            if (f.aDriveNumber == ADriveNumber && f.FirstCluster == FileMarkers::Root)
                return e.TN;
        }
    return nullptr;
}

TTreeNode TFolders::GetDriveRootNode(std::int32_t ADriveNumber) const
{
    return GetRootNode(ADriveNumber);
}

TTreeNode TFolders::GetSubDriveParentNode(std::int32_t SubDriveNumber) const
{
    if (!FDrives)
        return nullptr;
    const std::int32_t parent = FDrives->GetParentDriveForSubDrive(SubDriveNumber);
    // Null has two meanings here: the drive has no parent, or the parent has no node in the tree.
    return parent < 0 ? nullptr : GetRootNode(parent);
}

void TFolders::GetFilesInside(std::int32_t AFileNumber, bool AExisting, bool ADeleted, std::vector<std::string>& AFiles,
                              std::vector<std::string>& AFolders) const
{
    // Both lists are emptied before the checks, so a wrong number gives empty lists and not the
    // results of an earlier call.
    AFiles.clear();
    AFolders.clear();
    if (!FFiles || !FDrives || FFiles->IsWrongNumber(AFileNumber))
        return;
    try {
        const TFileInfo& folder = FFiles->List[static_cast<std::size_t>(AFileNumber)].FileInfo;
        const auto* children = FFiles->IsFolderMovedAway(AFileNumber)
                                   ? nullptr
                                   : TDrives::FindParentClusterFiles(FDrives->Get(folder.aDriveNumber), folder.FirstCluster);
        if (children)
            for (std::int64_t c : *children) {
                // A child is kept when IsFiltered returns true; the folder's own deleted state is
                // part of that decision.
                if (FFiles->IsWrongNumber(c) ||
                    !FFiles->IsFiltered(static_cast<std::int32_t>(c), folder.blnDeleted, AExisting, ADeleted))
                    continue;
                const TFileInfo& child = FFiles->List[static_cast<std::size_t>(c)].FileInfo;
                (child.blnFolder ? AFolders : AFiles).push_back(child.strName);
            }
        // Plain string order, which heeds case: "Zoo" comes before "apple" here, while the tree
        // sorts without regard to case.
        std::sort(AFiles.begin(), AFiles.end());
        std::sort(AFolders.begin(), AFolders.end());
    } catch (...) {
    }
}

// ---- Removing nodes --------------------------------------------------------

void TFolders::ForgetNodes(const std::vector<TTreeNode>& ARemoved)
{
    if (ARemoved.empty())
        return;
    // The handles are only compared, not followed, so this may run after the nodes are deleted.
    // The set spares a search through ARemoved for each entry.
    const std::unordered_set<TTreeNode> removed(ARemoved.begin(), ARemoved.end());
    for (TFolder& e : List)
        if (e.TN && removed.count(e.TN))
            e.TN = nullptr;
    for (TCustomFolder& c : CustomFolders)
        if (c.TN && removed.count(c.TN))
            c.TN = nullptr;
}

namespace {

// Appends the node and then its descendants, each parent before its children. It uses its own
// stack, so a deep folder chain cannot exhaust the call stack.
void CollectSubtree(const IFolderTree& ATree, TTreeNode ANode, std::vector<TTreeNode>& AResult)
{
    std::vector<TTreeNode> stack{ANode};
    while (!stack.empty()) {
        TTreeNode n = stack.back();
        stack.pop_back();
        AResult.push_back(n);
        const std::int32_t count = ATree.ChildCount(n);
        // Pushed from last to first so that they come off in display order: R with children A
        // (holding A1) and B gives R, A, A1, B.
        for (std::int32_t i = count - 1; i >= 0; --i)
            stack.push_back(ATree.Child(n, i));
    }
}

}  // namespace

// Removes a node with everything below it, but leaves the entries in List with a null TN; taking
// those out is the work of DeleteFolders. The subtree has to be collected before the deletion,
// since afterwards there is nothing left to walk.
void TFolders::DeleteNodeTree(TTreeNode ANode)
{
    if (!FolderTreeView || !ANode)
        return;
    std::vector<TTreeNode> removed;
    CollectSubtree(*FolderTreeView, ANode, removed);
    // Handlers hear of each node while its handle is still valid. Placeholders are left out, as
    // they stand for no entry.
    for (TTreeNode n : removed)
        if (FolderTreeView->Data(n) != TFolderNodeData::Placeholder)
            RaiseEvent(OnBeforeNodeDeleted, n);
    FolderTreeView->Delete(ANode);
    ForgetNodes(removed);
}

void TFolders::DeleteChildNodes(TTreeNode ANode)
{
    if (!FolderTreeView || !ANode)
        return;
    // The count is read anew on each pass because each removal shortens it. Going from the end
    // keeps the remaining positions unchanged; a placeholder is removed as well.
    while (FolderTreeView->ChildCount(ANode) > 0)
        DeleteNodeTree(FolderTreeView->Child(ANode, FolderTreeView->ChildCount(ANode) - 1));
}

// Erases a run of List entries together with their nodes. Note the order of the arguments: the
// count comes first.
void TFolders::DeleteFolders(std::int64_t Count, std::int64_t Start)
{
    const auto size = static_cast<std::int64_t>(List.size());
    // A run that does not fit is ignored as a whole, not cut short. With 10 entries, Start 8 and
    // Count 2 end at 9 and pass; Count 3 would end at 10 and is refused.
    if (Count <= 0 || Start < 0 || Start + Count - 1 >= size)
        return;
    std::vector<TTreeNode> removed;
    std::unordered_set<TTreeNode> gone;
    if (FolderTreeView)
        for (std::int64_t i = Start + Count - 1; i >= Start; --i) {
            TTreeNode node = List[static_cast<std::size_t>(i)].TN;
            List[static_cast<std::size_t>(i)].TN = nullptr;
            // A run can hold a folder and its subfolder. If the folder came first, its deletion
            // took the subfolder's node along, and deleting that handle again would use an invalid
            // one.
            if (!node || gone.count(node))
                continue;
            std::vector<TTreeNode> subtree;
            CollectSubtree(*FolderTreeView, node, subtree);
            for (TTreeNode n : subtree)
                if (FolderTreeView->Data(n) != TFolderNodeData::Placeholder)
                    RaiseEvent(OnBeforeNodeDeleted, n);
            FolderTreeView->Delete(node);
            gone.insert(subtree.begin(), subtree.end());
            removed.insert(removed.end(), subtree.begin(), subtree.end());
        }
    List.erase(List.begin() + Start, List.begin() + Start + Count);
    // The deleted subtrees may contain nodes of entries outside the run and of custom folders;
    // their handles are cleared here.
    ForgetNodes(removed);
}

// With ADeleteDrive the drive's entries and nodes go completely. Without it, the drive's top node
// and its custom folders stay, emptied, ready for the next analysis.
void TFolders::ClearDriveNodes(std::int32_t ADriveNumber, bool ADeleteDrive)
{
    if (List.empty() || !FFiles)
        return;
    try {
        // Raised while the nodes still exist. When List is empty the method has already returned,
        // so no event is sent.
        RaiseEvent(OnBeforeCleared, ADriveNumber, ADeleteDrive);
        auto onDrive = [&](std::int32_t AFileNumber) {
            return !FFiles->IsWrongNumber(AFileNumber) &&
                   FFiles->List[static_cast<std::size_t>(AFileNumber)].FileInfo.aDriveNumber == ADriveNumber;
        };
        // Nodes below a custom folder are entries of the drive's folders too, but they hang
        // outside the drive's own subtree, so they are removed separately.
        for (const TCustomFolder& c : CustomFolders)
            if (c.TN && onDrive(c.FileIndex))
                DeleteChildNodes(c.TN);
        // Has to come before the entries are removed. Once a custom folder's entry names the
        // parent drive, onDrive no longer matches it and it survives the sub-drive.
        if (ADeleteDrive)
            MoveCustomFoldersToParentDrive(ADriveNumber);
        for (const TFolder& e : List)
            if (e.TN && onDrive(e.Id) &&
                FFiles->List[static_cast<std::size_t>(e.Id)].FileInfo.FirstCluster == FileMarkers::Root) {
                // Neither call changes the length of List, only the TN values, so the loop over it
                // stays valid. Taking the subtree down in one step leaves DeleteFolders mostly
                // entries without a node.
                if (ADeleteDrive)
                    DeleteNodeTree(e.TN);
                else
                    DeleteChildNodes(e.TN);
                break;
            }
        DeleteRunsFromEnd(
            List,
            [&](const TFolder& e) {
                // When the drive stays, entries whose ParentCluster is Unselected are spared, such
                // as those made by AddParent.
                return onDrive(e.Id) &&
                       (ADeleteDrive ||
                        FFiles->List[static_cast<std::size_t>(e.Id)].ParentCluster != FileMarkers::Unselected);
            },
            [this](std::int64_t ACount, std::int64_t AStart) { DeleteFolders(ACount, AStart); });
    } catch (...) {
    }
}

void TFolders::ClearDeepNodes(std::int32_t ADriveNumber)
{
    if (!FFiles)
        return;
    try {
        for (const TFolder& e : List)
            if (e.TN && !FFiles->IsWrongNumber(e.Id)) {
                const TFileInfo& f = FFiles->List[static_cast<std::size_t>(e.Id)].FileInfo;
                // The results folder itself stays, as the second step excludes it; here it loses
                // just its placeholder, if it has one.
                if (f.aDriveNumber == ADriveNumber && f.FirstCluster == FileMarkers::SignatureResults)
                    DeleteNil(e.TN);
            }
        DeleteRunsFromEnd(
            List,
            [&](const TFolder& e) {
                if (FFiles->IsWrongNumber(e.Id))
                    return false;
                const TFileInfo& f = FFiles->List[static_cast<std::size_t>(e.Id)].FileInfo;
                // Takes out what the deep analysis found and leaves the entries of the ordinary
                // analysis on the same drive.
                return f.aDriveNumber == ADriveNumber && f.aDeepAnalyse &&
                       f.FirstCluster != FileMarkers::SignatureResults;
            },
            [this](std::int64_t ACount, std::int64_t AStart) { DeleteFolders(ACount, AStart); });
    } catch (...) {
    }
}

// Brings the stored file numbers in line after Count entries from Start on have left the file
// list. Skipping this call would make nodes show other files than their own.
void TFolders::FilesDeleted(std::int64_t Count, std::int64_t Start)
{
    if (Count <= 0)
        return;
    const std::int64_t last = Start + Count - 1;
    // A reference into the removed run names no entry any more; it would
    // otherwise name whatever entry moved into its place.
    auto renumber = [&](std::int32_t& ANumber) {
        // With Start 10 and Count 3 the run ends at 12: number 9 stays, 11 becomes -1 and 15
        // becomes 12. A number that is -1 already lies below the run and stays as it is.
        if (ANumber > last)
            ANumber = static_cast<std::int32_t>(ANumber - Count);
        else if (ANumber >= Start)
            ANumber = -1;
    };
    for (TFolder& e : List) {
        const std::int32_t before = e.Id;
        renumber(e.Id);
        // The node must carry the same number as its entry. One whose file is gone gets a marker,
        // so IsFileNode no longer takes it for a file.
        if (e.TN && FolderTreeView && e.Id != before)
            FolderTreeView->SetData(e.TN, e.Id < 0 ? TFolderNodeData::Spacer : e.Id);
    }
    // Only the number is adjusted here: a custom folder's node also has an entry in List, through
    // AddParent, and its Data was set in the loop above.
    for (TCustomFolder& c : CustomFolders)
        renumber(c.FileIndex);
}

void TFolders::PartRecChangeDriveCaption(std::int32_t ADriveNumber, const std::string& ANewName)
{
    if (!FolderTreeView || !FFiles)
        return;
    try {
        for (const TFolder& e : List) {
            if (FFiles->IsWrongNumber(e.Id))
                continue;
            TFileInfo& f = FFiles->List[static_cast<std::size_t>(e.Id)].FileInfo;
            if (f.aDriveNumber == ADriveNumber && f.FirstCluster == FileMarkers::Root) {
                // The model takes the new name even when the entry has no node, so a node made
                // later from that entry shows it too.
                f.strName = ANewName;
                if (e.TN)
                    FolderTreeView->SetText(e.TN, ANewName);
                return;
            }
        }
    } catch (...) {
    }
}

void TFolders::FolderListCleared(std::int32_t ADriveNumber)
{
    try {
        if (FDrives && !FDrives->IsWrongNumber(ADriveNumber)) {
            // A copy, so the loop does not depend on the drive's own list while event handlers
            // run.
            const std::vector<std::int32_t> subs = FDrives->List[static_cast<std::size_t>(ADriveNumber)].SubDrives;
            for (std::int32_t s : subs)
                ClearDriveNodes(s, true);
        }
        // The parent comes after its sub-drives: clearing a sub-drive hands its custom folders to
        // the parent, and this call then covers those entries as well.
        ClearDriveNodes(ADriveNumber, true);
    } catch (...) {
    }
    // Drops the handles of the other drives too, and does so even if the clearing failed.
    // UpdateCustomFolders later makes nodes for the custom folders left without one.
    for (TCustomFolder& c : CustomFolders)
        c.TN = nullptr;
    for (TFolder& e : List)
        e.TN = nullptr;
}

// ---- Custom folders --------------------------------------------------------

std::string TFolders::GetDefaultCustomFolderCaption(std::int32_t ANumber)
{
    switch (ANumber) {
    case 0: return Lang_e_General[9];
    case 5: return Lang_e_General[11];
    case 13: return Lang_e_General[13];
    case 14: return Lang_e_General[14];
    case 39: return Lang_e_General[12];
    default: return {};
    }
}

// Returns the folder's position in CustomFolders, or -1 for a blank path, a path on no known drive
// or a failure. A path already listed gives its old position, and its caption and icon stay
// unchanged.
std::int32_t TFolders::AddCustomFolder(TTreeNode ParentNode, const std::string& APath, const std::string& ACaption,
                                       std::int32_t IconIndex)
{
    try {
        if (TrimmedText(APath).empty())
            return -1;
        for (std::size_t i = 0; i < CustomFolders.size(); ++i)
            if (CustomFolders[i].Path == APath)
                return static_cast<std::int32_t>(i);
        if (!FDrives || FDrives->GetNumberByPath(APath) < 0)
            return -1;
        TCustomFolder folder;
        folder.Path = APath;
        folder.Caption = ACaption.empty() ? LastPathPart(APath) : ACaption;
        folder.IconIndex = IconIndex == -1 ? ModelIcons.FolderNormal : IconIndex;
        CustomFolders.push_back(folder);
        // Taken before the node is made, because messages run during that step and may change the
        // list.
        const auto index = static_cast<std::int32_t>(CustomFolders.size() - 1);
        AddCustomFolderNode(ParentNode, CustomFolders.back(), -1);
        return index;
    } catch (...) {
        return -1;
    }
}

void TFolders::AddDefaultCustomFolders(TTreeNode ParentNode)
{
    for (std::int32_t number : DefaultCustomFolderNumbers) {
        // Each folder has its own try block, so one that fails does not keep the rest from being
        // added.
        try {
            const std::string path = GetSpecialFolderPath(number);
            std::int32_t icon = -1;
            if (ModelIcons.GetFolderIconByFullPath)
                icon = ModelIcons.GetFolderIconByFullPath(path);
            // An icon of -1 makes AddCustomFolder use the normal folder icon, and a blank path is
            // turned down there.
            AddCustomFolder(ParentNode, path, GetDefaultCustomFolderCaption(number), icon);
        } catch (...) {
        }
    }
}

void TFolders::AddCustomFolderNode(TTreeNode ParentNode, TCustomFolder& AFolder, std::int32_t ADriveNumber)
{
    if (!FDrives || !FFiles || TrimmedText(AFolder.Path).empty())
        return;
    const std::int32_t drive = FDrives->GetNumberByPath(AFolder.Path);
    // A negative ADriveNumber accepts whatever drive holds the path; otherwise folders on other
    // drives are left alone.
    if ((ADriveNumber >= 0 && ADriveNumber != drive) || FDrives->IsWrongNumber(drive))
        return;
    // The element may move while messages run; find it again by its path.
    const std::string path = AFolder.Path;
    // The entry starts with the marker Unresolved, because its real first cluster is known only
    // once the drive has been analysed.
    TTreeNode node = AddParent(AFolder.Caption, drive, FileMarkers::Unresolved, AFolder.IconIndex, ParentNode);
    const std::int32_t fileIndex = node ? static_cast<std::int32_t>(FFiles->List.size() - 1) : -1;
    for (TCustomFolder& c : CustomFolders)
        if (c.Path == path) {
            c.TN = node;
            // If no node could be made, this is -1, and later steps pass over the folder through
            // IsWrongNumber.
            c.FileIndex = fileIndex;
            ProcessMessages();
            // The drive is checked again, since it may have been removed while messages ran.
            if (!FDrives->IsWrongNumber(drive)) {
                const TDriveInfo& d = FDrives->List[static_cast<std::size_t>(drive)];
                // On a drive analysed earlier the contents are known, so the folder is filled at
                // once. Otherwise it keeps its placeholder until AnalyseNode runs.
                if (d.Analysed != TAnalyseInformation::aiNone || d.DeepAnalysed != TAnalyseInformation::aiNone)
                    for (TCustomFolder& again : CustomFolders)
                        if (again.Path == path) {
                            ResolveCustomFolder(again, drive);
                            RefillCustomFolder(again);
                            break;
                        }
            }
            return;
        }
}

void TFolders::UpdateCustomFolders(TTreeNode ParentNode, std::int32_t DriveNumber)
{
    try {
        // Walks by position and reads the size anew on each pass, because adding a node runs
        // messages that may change the list. Folders that have a node are skipped, so repeated
        // calls make no doubles.
        for (std::size_t i = 0; i < CustomFolders.size(); ++i)
            if (!CustomFolders[i].TN)
                AddCustomFolderNode(ParentNode, CustomFolders[i], DriveNumber);
    } catch (...) {
    }
}

std::int32_t TFolders::CustomFoldersInDrive(std::int32_t DriveNumber) const
{
    if (!FDrives)
        return 0;
    return static_cast<std::int32_t>(std::count_if(CustomFolders.begin(), CustomFolders.end(), [&](const TCustomFolder& c) {
        // Goes by the path and not by the file entry, so folders without a node are counted too,
        // and one moved to a sub-drive still counts for the drive its path names.
        return FDrives->GetNumberByPath(c.Path) == DriveNumber;
    }));
}

// Undoes the move to a sub-drive that ResolveCustomFolder makes, for a sub-drive about to
// disappear. Only the drive number changes; the first cluster stays until the folder is resolved
// again.
void TFolders::MoveCustomFoldersToParentDrive(std::int32_t ADriveNumber)
{
    if (!FDrives || !FFiles || !FDrives->IsSubDrive(ADriveNumber))
        return;
    const std::int32_t parent = FDrives->GetParentDriveForSubDrive(ADriveNumber);
    if (parent < 0)
        return;
    for (const TCustomFolder& c : CustomFolders)
        if (!FFiles->IsWrongNumber(c.FileIndex)) {
            TFileInfo& f = FFiles->List[static_cast<std::size_t>(c.FileIndex)].FileInfo;
            if (f.aDriveNumber == ADriveNumber)
                f.aDriveNumber = parent;
        }
}

// Connects a custom folder's entry with the real folder at its path, by giving it that folder's
// first cluster. From then on FillFolderNode lists the real folder's contents below the custom
// node.
void TFolders::ResolveCustomFolder(TCustomFolder& AFolder, std::int32_t ADriveNumber)
{
    if (!FFiles || !FDrives || FFiles->IsWrongNumber(AFolder.FileIndex))
        return;
    TFileInfo& entry = FFiles->List[static_cast<std::size_t>(AFolder.FileIndex)].FileInfo;
    // An entry already moved to a sub-drive no longer matches its disk's number and is left as it
    // is.
    if (entry.aDriveNumber != ADriveNumber || FDrives->IsWrongNumber(ADriveNumber))
        return;
    // A disk analysed as a whole keeps its files on the sub-drive that holds
    // the same volume.
    const TDriveInfo& d = FDrives->List[static_cast<std::size_t>(ADriveNumber)];
    // Searched from the end, so of several matching sub-drives the last one is taken. File system,
    // first sector and sector size must all agree.
    for (auto it = d.SubDrives.rbegin(); it != d.SubDrives.rend(); ++it) {
        const TDriveInfo* s = FDrives->Get(*it);
        if (s && s->FileSystem == d.FileSystem && s->FirstSector == d.FirstSector &&
            s->BytesPerSector == d.BytesPerSector) {
            entry.aDriveNumber = *it;
            break;
        }
    }
    std::int32_t found = -1;
    // The search runs on the drive chosen above. If the folder at the path has FirstCluster 85,
    // the entry gets 85 too; if nothing is found, the earlier value stays.
    if (FindFileByPath(*this, entry.aDriveNumber, AFolder.Path, found) && !FFiles->IsWrongNumber(found))
        entry.FirstCluster = FFiles->List[static_cast<std::size_t>(found)].FileInfo.FirstCluster;
}

void TFolders::RefillCustomFolder(TCustomFolder& AFolder)
{
    if (!AFolder.TN)
        return;
    // Removing first keeps an unread node from ending up with two placeholders, as AddNil does not
    // check for one.
    DeleteNil(AFolder.TN);
    AddNil(AFolder.TN);
    FillFolderNode(AFolder.TN);
}

void TFolders::ResolveCustomFolders(std::int32_t ADriveNumber)
{
    for (std::size_t i = 0; i < CustomFolders.size(); ++i)
        ResolveCustomFolder(CustomFolders[i], ADriveNumber);
}

void TFolders::RefillCustomFolders(std::int32_t ADriveNumber)
{
    if (!FFiles || !FDrives)
        return;
    for (std::size_t i = 0; i < CustomFolders.size(); ++i) {
        TCustomFolder& c = CustomFolders[i];
        if (FFiles->IsWrongNumber(c.FileIndex))
            continue;
        const std::int32_t drive = FFiles->List[static_cast<std::size_t>(c.FileIndex)].FileInfo.aDriveNumber;
        // The second test catches folders that resolving moved to a sub-drive: after an analysis
        // of drive 3, an entry that now names its sub-drive 4 is still refilled.
        if (drive == ADriveNumber || FDrives->IsParentDriveForSubDrive(ADriveNumber, drive))
            RefillCustomFolder(c);
    }
}

void TFolders::UpdateDefaultCustomFolders()
{
    for (std::int32_t number : DefaultCustomFolderNumbers) {
        const std::string caption = GetDefaultCustomFolderCaption(number);
        if (caption.empty())
            continue;
        const std::string path = GetSpecialFolderPath(number);
        // Matched by path alone, so a folder added by hand at the same path takes the default
        // caption as well. Caption, node text and file entry change together, because each holds
        // its own copy of the name.
        for (TCustomFolder& c : CustomFolders)
            if (c.Path == path) {
                c.Caption = caption;
                if (c.TN && FolderTreeView)
                    FolderTreeView->SetText(c.TN, caption);
                if (FFiles && !FFiles->IsWrongNumber(c.FileIndex))
                    FFiles->List[static_cast<std::size_t>(c.FileIndex)].FileInfo.strName = caption;
            }
    }
}

void TFolders::SortCustomFolders()
{
    // The first custom folder's parent is taken as the common parent, so nothing is sorted while
    // that folder has no node.
    if (!FolderTreeView || CustomFolders.empty() || !CustomFolders.front().TN)
        return;
    FolderTreeView->SortChildren(FolderTreeView->Parent(CustomFolders.front().TN));
}

void TFolders::SortParentOf(TTreeNode ANode)
{
    if (FolderTreeView && ANode)
        FolderTreeView->SortChildren(FolderTreeView->Parent(ANode));
}

void TFolders::UpdateLanguage()
{
    try {
        // Captions change before the sorting, because the tree sorts by the text it shows.
        UpdateDefaultCustomFolders();
        SortCustomFolders();
        if (!FolderTreeView || !FFiles)
            return;
        for (const TFolder& e : List) {
            if (!e.TN || FFiles->IsWrongNumber(e.Id))
                continue;
            const TFile& f = FFiles->List[static_cast<std::size_t>(e.Id)];
            // Entries with a special marker in FirstCluster have translated names. Only the node's
            // text is changed here, and its siblings are sorted again; that moves nodes but not
            // List, so the loop stays valid.
            switch (f.FileInfo.FirstCluster) {
            case FileMarkers::NTFSSystemData:
                FolderTreeView->SetText(e.TN, NTFSSystemDataName());
                SortParentOf(e.TN);
                break;
            case FileMarkers::LostAndFound:
                FolderTreeView->SetText(e.TN, Lang_e_General[17]);
                SortParentOf(e.TN);
                break;
            case FileMarkers::SignatureResults:
                FolderTreeView->SetText(e.TN, Lang_e_General[18]);
                SortParentOf(e.TN);
                break;
            default:
                // Folders below the lost and found entry have a name built from their first
                // cluster, so it is built anew in the current language. Other folders keep the
                // name from the file system.
                if (f.ParentCluster == FileMarkers::LostAndFound)
                    FolderTreeView->SetText(e.TN, LostAndFoundFolderName(f.FileInfo.FirstCluster));
            }
        }
    } catch (...) {
    }
}
