/*
 * Turns the recovery selection into a tree of server names and then sends that tree over one FTP
 * session. TFTPFiles fills the tree, asking about unusable or clashing names on the way, and
 * TFTPFinalAction later walks it through a borrowed pointer, so the tree must outlive the run and
 * stay unchanged during it. PrepareInfo comes before AddFiles on the one side and before DoActions
 * on the other, because it resets answers and flags that those methods don't reset themselves.
 * Logging and progress calls pump window messages, so an abort can arrive in the middle of
 * DoActions, which is why the abort flag is tested again after so many steps.
 */
#include "recovery/e_uFTPUpload.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/e_uSaveFile.h"
#include "core/uSettingVars.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/e_uSaveNames.h"

using EngineHooks::TRenameResult;

namespace {

// Compares folded names, so "A.txt" on the server clashes with "a.txt" from the tree even where
// the server itself would keep both.
bool HoldsName(const std::vector<std::string>& ANames, const std::string& AName)
{
    const std::string f = FoldedName(AName);
    return std::any_of(ANames.begin(), ANames.end(), [&](const std::string& N) { return FoldedName(N) == f; });
}

// Children returns a reference, so the answer for an invalid node has to be a vector that outlives
// the call.
const std::vector<int> NoChildren;

}  // namespace

// ---- The tree ---------------------------------------------------------------

void TFTPTree::Clear()
{
    FNodes.clear();
    FRoots.clear();
}

// A parent that is out of range or removed puts the new node at the root. The returned index stays
// valid until Clear, because removal only marks nodes and sorting reorders the index lists, not
// the nodes.
int TFTPTree::AddNode(int AParent, const TFTPNodeData& AData)
{
    TNode n;
    n.Data = AData;
    n.Parent = IsNode(AParent) ? AParent : -1;
    const int parent = n.Parent;
    // The node is stored before its parent's child list is looked up: push_back may move the whole
    // array, and a reference taken earlier would dangle.
    FNodes.push_back(std::move(n));
    const int index = int(FNodes.size()) - 1;
    (parent >= 0 ? FNodes[std::size_t(parent)].Children : FRoots).push_back(index);
    return index;
}

// Unlinks the node from its siblings, then marks it and its whole subtree as removed. The slots
// stay in FNodes so that the indices held elsewhere keep their meaning.
void TFTPTree::RemoveNode(int ANode)
{
    if (!IsNode(ANode))
        return;
    std::vector<int>& siblings = FNodes[std::size_t(ANode)].Parent >= 0
                                     ? FNodes[std::size_t(FNodes[std::size_t(ANode)].Parent)].Children
                                     : FRoots;
    // Unlinking is what hides the subtree from PreOrder and Children, which follow the lists and
    // don't test the Removed mark.
    siblings.erase(std::remove(siblings.begin(), siblings.end(), ANode), siblings.end());
    std::vector<int> stack{ANode};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        FNodes[std::size_t(n)].Removed = true;
        for (const int c : FNodes[std::size_t(n)].Children)
            stack.push_back(c);
    }
}

const std::vector<int>& TFTPTree::Children(int AParent) const
{
    if (AParent < 0)
        return FRoots;
    return IsNode(AParent) ? FNodes[std::size_t(AParent)].Children : NoChildren;
}

// Walks with an explicit stack instead of recursion, so deep folders can't exhaust the call stack.
// Siblings are pushed in reverse to come off in order: with roots 0 and 1 and node 2 under 0, the
// stack goes [1,0], then [1,2], then [1], giving 0, 2, 1. The result is a snapshot that later
// changes to the tree don't update.
std::vector<int> TFTPTree::PreOrder() const
{
    std::vector<int> result, stack;
    for (auto it = FRoots.rbegin(); it != FRoots.rend(); ++it)
        stack.push_back(*it);
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        result.push_back(n);
        const std::vector<int>& c = FNodes[std::size_t(n)].Children;
        for (auto it = c.rbegin(); it != c.rend(); ++it)
            stack.push_back(*it);
    }
    return result;
}

// Clearing a node leaves its ancestors alone, so a folder can stay checked with nothing checked
// inside it and is then still created on the server. Checking goes upwards too, since a file needs
// the folders above it.
void TFTPTree::SetChecked(int ANode, bool AChecked)
{
    if (!IsNode(ANode))
        return;
    std::vector<int> stack{ANode};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        FNodes[std::size_t(n)].Checked = AChecked;
        for (const int c : FNodes[std::size_t(n)].Children)
            stack.push_back(c);
    }
    if (AChecked)
        for (int p = FNodes[std::size_t(ANode)].Parent; p >= 0; p = FNodes[std::size_t(p)].Parent)
            FNodes[std::size_t(p)].Checked = true;
}

void TFTPTree::SetAllChecked(bool AChecked)
{
    for (TNode& n : FNodes)
        n.Checked = AChecked;
}

// Reorders the lists of indices only, so a node keeps its number and its parent link. The sort is
// stable: names that differ only in case keep their present order.
void TFTPTree::Sort()
{
    const auto less = [this](int A, int B) {
        const TFTPNodeData& a = FNodes[std::size_t(A)].Data;
        const TFTPNodeData& b = FNodes[std::size_t(B)].Data;
        if (a.IsFolder != b.IsFolder)
            return a.IsFolder;
        return FoldedName(a.Name) < FoldedName(b.Name);
    };
    std::stable_sort(FRoots.begin(), FRoots.end(), less);
    for (TNode& n : FNodes)
        if (!n.Removed)
            std::stable_sort(n.Children.begin(), n.Children.end(), less);
}

// AParent -1 searches the root level. AExcept is left out of the search; its default of -1 matches
// no node, so then every child counts.
bool TFTPTree::HasChildNamed(int AParent, const std::string& AName, int AExcept) const
{
    const std::string f = FoldedName(AName);
    for (const int c : Children(AParent))
        if (c != AExcept && FoldedName(FNodes[std::size_t(c)].Data.Name) == f)
            return true;
    return false;
}

// Builds the path shown in the clash question, not a server path: for "Docs" inside "A" it gives
// "\A\Docs\", and for -1 just "\".
std::string TFTPTree::NodePath(int AParent) const
{
    std::vector<std::string> names;
    for (int p = AParent; IsNode(p); p = FNodes[std::size_t(p)].Parent)
        names.push_back(FNodes[std::size_t(p)].Data.Name);
    std::string path = "\\";
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += *it + "\\";
    return path;
}

std::size_t TFTPTree::Count() const
{
    return std::size_t(std::count_if(FNodes.begin(), FNodes.end(), [](const TNode& N) { return !N.Removed; }));
}

// ---- Page 8: building the tree ------------------------------------------------

void TFTPFiles::PrepareInfo()
{
    // AddFiles doesn't reset this answer, so without this line a "skip all" from an earlier build
    // would silently drop clashing files in the next one.
    RenameResult = TRenameResult::rrSkip;
    Tree.Clear();
    ValidateCounters();
}

// Returns true when AName can be used, possibly after changing it. A bad name is put to the user,
// and the answer stays in FNameState for the names that follow: after mrSkipAll, later bad names
// are dropped without a question, until AddFiles resets the state.
bool TFTPFiles::CheckName(std::string& AName, bool AIsFolder)
{
    // The whole name check: a name holding any character a saved name may
    // not hold (line breaks and the other control characters included).
    if (IsValidSaveFileName(AName) && IsSafeFtpText(AName))
        return true;
    if (FNameState == mrSkipAll)
        return false;
    FNameState = ValidateSaveFileName(AName, AIsFolder);
    // An accepted name is tested again, and if it is still invalid its bad characters are replaced
    // with the configured symbol, or "_" when none is set.
    if (FNameState == mrOk && !IsValidSaveFileName(AName))
        AName = MakeValidSaveFileName(AName,
                                      MasterRecoveryUnknownSymbols.empty() ? "_" : MasterRecoveryUnknownSymbols);
    return FNameState == mrOk && IsValidSaveFileName(AName);
}

void TFTPFiles::AddFile(std::int32_t AFileNumber, int AParent)
{
    std::string name = RecoveryMasterLink->GetFileName(AFileNumber);
    if (!CheckName(name, false))
        return;
    AddFileNode(name, AFileNumber, AParent);
}

// Adds the file under a name no sibling has, or leaves it out. On a clash it looks for a numbered
// candidate, counting from 2, and then follows the stored "all" answer or asks. A name typed by
// the user goes round the loop again, because it may clash as well.
void TFTPFiles::AddFileNode(const std::string& AName, std::int32_t AFileNumber, int AParent)
{
    std::string name = AName;
    if (Tree.HasChildNamed(AParent, name)) {
        if (RenameResult == TRenameResult::rrSkipAll)
            return;
        while (Tree.HasChildNamed(AParent, name)) {
            int n = 2;
            std::string candidate;
            do
                candidate = NumberedFileName(name, n);
            while (Tree.HasChildNamed(AParent, candidate) && ++n <= MaxNumbered);
            // No free number up to MaxNumbered means the file is left out.
            if (n > MaxNumbered)
                return;
            if (RenameResult == TRenameResult::rrRenameAll) {
                name = candidate;
                break;
            }
            TRenameResult answer = RenameResult;
            std::string edited = candidate;
            ShowFileExists(name, Tree.NodePath(AParent), candidate, false, answer, edited);
            // The answer is kept as the preset for the next question; the two "all" answers also
            // stop further questions for the rest of this build.
            RenameResult = answer;
            if (answer == TRenameResult::rrRename)
                name = TrimmedName(edited);
            else if (answer == TRenameResult::rrRenameAll)
                name = candidate;
            else if (answer == TRenameResult::rrSkip || answer == TRenameResult::rrSkipAll)
                return;
            else
                return;  // replacing is not offered here
            if (name.empty() || !IsValidSaveFileName(name))
                return;
        }
    }
    TFTPNodeData d;
    d.IsFolder = false;
    d.FileNumber = AFileNumber;
    d.Deleted = RecoveryMasterLink->GetFileDeleted(AFileNumber);
    // The model's icon, else the type icon of the file's name there (a
    // file the list never showed has none yet).
    d.ImageIndex = RecoveryMasterLink->GetFileIconIndex(AFileNumber);
    // A failing icon lookup costs the file its icon, not its place in the tree.
    if (d.ImageIndex < 0 && ModelIcons.GetFileIcon) {
        try {
            d.ImageIndex = ModelIcons.GetFileIcon(RecoveryMasterLink->GetFileName(AFileNumber), d.Deleted);
        } catch (...) {
            d.ImageIndex = -1;
        }
    }
    d.Name = name;
    Tree.AddNode(AParent, d);
}

// Walks the folder and what lies below it breadth first, using the growing vector as the queue.
// With MasterRecoveryFolders off no folder nodes are made and the files land at the root, where
// AddFileNode settles clashes between files of different folders. Clearing Recovering ends the
// walk before the next folder.
void TFTPFiles::AddFolder(std::int32_t AFolderNumber, bool ADeleted)
{
    std::vector<TFolder> queue;
    TFolder top;
    top.aFileNumber = AFolderNumber;
    top.Name = RecoveryMasterLink->GetFileName(AFolderNumber);
    // Folder names matter only when folders become nodes, so otherwise no question is asked about
    // them. Refusing the top name drops the whole folder.
    if (MasterRecoveryFolders && !CheckName(top.Name, true))
        return;
    top.Deleted = ADeleted || RecoveryMasterLink->GetFileDeleted(AFolderNumber);
    queue.push_back(top);
    // Each folder is walked once, however the volume links them.
    std::set<std::int32_t> walked;
    for (std::size_t q = 0; q < queue.size() && Recovering; ++q) {
        try {
            TFolder& f = queue[q];
            // Damaged folder data can link a folder to itself or to one of its ancestors; without
            // this test the queue would never run out.
            if (!walked.insert(f.aFileNumber).second)
                continue;
            if (MasterRecoveryFolders) {
                std::string name = f.Name;
                // Clashing folders are numbered without asking: a second "Photos" under the same
                // parent becomes "Photos (2)".
                for (int n = 2; Tree.HasChildNamed(f.ParentNode, name) && n <= MaxNumbered; ++n)
                    name = f.Name + " (" + std::to_string(n) + ")";
                TFTPNodeData d;
                d.IsFolder = true;
                d.ImageIndex = ModelIcons.FolderNormal;
                d.Name = name;
                d.Deleted = f.Deleted;
                f.Node = Tree.AddNode(f.ParentNode, d);
            }
            // Copied out of f because push_back below may reallocate the queue and leave that
            // reference dangling.
            const int node = f.Node;
            const bool deleted = f.Deleted;
            const std::vector<std::int64_t> children = RecoveryMasterLink->GetParentClusters(
                RecoveryMasterLink->GetFileDriveNumber(f.aFileNumber),
                RecoveryMasterLink->GetFileFirstCluster(f.aFileNumber));
            for (const std::int64_t c64 : children) {
                // The list holds 64-bit values while file numbers are 32-bit, so anything outside
                // the range is passed over before the cast.
                if (c64 < 0 || c64 > INT32_MAX)
                    continue;
                const auto c = static_cast<std::int32_t>(c64);
                if (RecoveryMasterLink->GetFileIsFolder(c)) {
                    TFolder sub;
                    sub.aFileNumber = c;
                    sub.ParentNode = MasterRecoveryFolders ? node : -1;
                    sub.Name = RecoveryMasterLink->GetFileName(c);
                    // Everything below a deleted top folder counts as deleted, whatever its own
                    // state says.
                    sub.Deleted = top.Deleted || RecoveryMasterLink->GetFileDeleted(c);
                    if (MasterRecoveryFolders && !CheckName(sub.Name, true))
                        continue;
                    queue.push_back(sub);
                } else if (RecoveryMasterLink->IsFiltered(c, deleted, FShowExisting, FShowDeleted)) {
                    AddFile(c, MasterRecoveryFolders ? node : -1);
                }
            }
        } catch (...) {
        }
        ProcessMessages();
    }
}

// Builds on whatever the tree already holds, so PrepareInfo has to clear it first. With an empty
// selection it still sorts and recounts.
void TFTPFiles::AddFiles()
{
    TSelectedFiles selection;
    FShowExisting = true;
    FShowDeleted = true;
    RecoveryMasterLink->GetSelectedFiles(selection, FShowExisting, FShowDeleted);
    if (!selection.empty()) {
        ChangeFirstClusterDontShow = false;
        FNameState = 1;
        // The walk stops when the user stops the recovery.
        Recovering = true;
        for (const TSelectedFile& s : selection) {
            if (!Recovering)
                break;
            if (RecoveryMasterLink->GetFileIsFolder(s.FileIndex))
                AddFolder(s.FileIndex, s.blnDeleted);
            else if (RecoveryMasterLink->IsFiltered(s.FileIndex, s.blnDeleted, FShowExisting, FShowDeleted))
                AddFile(s.FileIndex, -1);
        }
        Recovering = false;
        // When existing or deleted files are hidden, folders of the hidden kind that ended up
        // empty are taken out. With both kinds shown, empty folders stay.
        if (!(FShowExisting && FShowDeleted)) {
            // One removal per pass, then a fresh walk: removing a folder can empty its parent. If
            // deleted "A" holds only deleted, empty "B", the first pass removes B, the second
            // removes A and the third finds nothing.
            for (bool removed = true; removed;) {
                removed = false;
                for (const int n : Tree.PreOrder()) {
                    const TFTPTree::TNode& node = Tree.Node(n);
                    if (!node.Data.IsFolder || !node.Children.empty())
                        continue;
                    if ((node.Data.Deleted && !FShowDeleted) || (!node.Data.Deleted && !FShowExisting)) {
                        Tree.RemoveNode(n);
                        removed = true;
                        break;
                    }
                }
            }
        }
    }
    Tree.Sort();
    if (Tree.Children(-1).size() == 1)
        Tree.Node(Tree.Children(-1).front()).Expanded = true;
    ValidateCounters();
}

// Recounts from scratch over the checked nodes, so it has to run after any change to the tree or
// its check marks before InfoText or ExistSelection is used.
void TFTPFiles::ValidateCounters()
{
    AddedNodesCount = FolderCount = FileCount = 0;
    TreeSize = 0;
    for (const int n : Tree.PreOrder()) {
        const TFTPTree::TNode& node = Tree.Node(n);
        if (!node.Checked)
            continue;
        ++AddedNodesCount;
        if (node.Data.IsFolder) {
            ++FolderCount;
        } else {
            ++FileCount;
            const auto number = static_cast<std::int32_t>(node.Data.FileNumber);
            // A file number the model rejects still counts as a file but adds nothing to the size.
            if (!RecoveryMasterLink->IsFileWrongNumber(number))
                TreeSize += RecoveryMasterLink->GetFileSize(number);
        }
    }
}

std::string TFTPFiles::InfoText() const
{
    return FormatLangText(Lang_MasterFTPFiles[4], {FormatSize(0, TreeSize), FormatNumber(FileCount), FormatNumber(FolderCount)});
}

// AError stays 0 when the node itself doesn't exist, so a false result with 0 means neither of the
// two name errors.
bool TFTPFiles::RenameNode(int ANode, const std::string& ANewName, int& AError)
{
    AError = 0;
    if (!Tree.IsNode(ANode))
        return false;
    const std::string name = ANewName;
    if (TrimmedName(name).empty() || !IsValidSaveFileName(name) || !IsSafeFtpText(name)) {
        AError = 1;
        return false;
    }
    // The edited node itself counts: only another letter case is refused too.
    if (Tree.HasChildNamed(Tree.Node(ANode).Parent, name)) {
        AError = 2;
        return false;
    }
    Tree.Node(ANode).Data.Name = name;
    // The new name may belong elsewhere among its siblings; ANode still denotes the same node
    // afterwards.
    Tree.Sort();
    return true;
}

// ---- Page 11: the upload run --------------------------------------------------

void TFTPFinalAction::PrepareInfo(const TFTPTree* ATree)
{
    if (Session.IsOpen())
        Session.Close();
    // The abort flag is cleared here and not in DoActions, so an abort that arrives between the
    // two calls still keeps the run from connecting.
    FAborted = false;
    FUploadedSize = 0;
    FLastLogError = false;
    // -1 differs from any real position, which makes the next call report 0 even if the last run
    // also ended there.
    FPosition = -1;
    SetUploadProgress(0);
    Tree = ATree;
}

// Remembers whether the latest line was an error, which DoActions uses to decide on its closing
// line. An exception from the log handler is swallowed so that it can't break off the upload.
void TFTPFinalAction::AddLogLine(const std::string& AText, TFtpLogKind AKind)
{
    FLastLogError = AKind == TFtpLogKind::lkError;
    if (OnLog)
        try {
            OnLog(AText, AKind);
        } catch (...) {
        }
    ProcessMessages();
}

void TFTPFinalAction::Line(int AIndex, TFtpLogKind AKind, const std::string& AArg)
{
    std::string text = Lang_MasterFTPClient[AIndex];
    if (text.find("%s") != std::string::npos)
        text = FormatLangText(text, {AArg});
    AddLogLine(text, AKind);
}

void TFTPFinalAction::SetUploadProgress(double AFraction)
{
    // Written as a negation so that NaN, which fails every comparison, also becomes 0.
    if (!(AFraction >= 0))
        AFraction = 0;
    if (AFraction > 1)
        AFraction = 1;
    // Truncates, so 0.999 shows as 99 and 100 appears only when the fraction reaches 1. Handlers
    // are called only when the whole number changes.
    const int position = int(100.0 * AFraction);
    if (position != FPosition) {
        FPosition = position;
        ReportTaskbarProgressValue(position);
        if (OnProgress)
            OnProgress(position);
    }
    ProcessMessages();
}

// Climbs from the node to the root and joins the names in reverse: with the destination "/up",
// node "B" inside "A" gives "/up/A/B". It relies on FBaseDir, which DoActions sets once the
// destination is known.
std::string TFTPFinalAction::GetRemoteFolderPath(int ANode) const
{
    std::vector<std::string> parts;
    for (int p = ANode; Tree && Tree->IsNode(p); p = Tree->Node(p).Parent)
        parts.push_back(Tree->Node(p).Data.Name);
    std::string path = FBaseDir.empty() ? "/" : FBaseDir;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        path = JoinFtpPath(path, *it);
    return path;
}

// Decides the name a file is stored under, given the names in the folder. True means upload as
// AName, which may have changed; false means skip, or that the run was aborted, which the caller
// tells apart by FAborted. The answer is kept in FRenameResult for the files that follow.
bool TFTPFinalAction::SettleClash(std::string& AName, const std::vector<std::string>& ANames)
{
    const std::string nodeName = AName;
    if (!HoldsName(ANames, AName))
        return true;
    // The log text to use: 46 when the existing file is replaced, 47 when the name was changed.
    int line = 46;
    bool skip = false;
    if (FRenameResult == TRenameResult::rrSkipAll) {
        skip = true;
    } else if (FRenameResult != TRenameResult::rrReplaceAll) {
        while (true) {
            int n = 2;
            std::string candidate;
            do
                candidate = NumberedFileName(AName, n);
            while (HoldsName(ANames, candidate) && ++n <= MaxNumbered);
            if (FRenameResult == TRenameResult::rrRenameAll) {
                AName = candidate;
                line = 47;
                break;
            }
            if (FAborted)
                return false;
            TRenameResult answer = FRenameResult;
            std::string edited = candidate;
            ShowFileExists(AName, Session.Options.Host + FCurrentDir, candidate, true, answer, edited);
            FRenameResult = answer;
            if (answer == TRenameResult::rrReplace || answer == TRenameResult::rrReplaceAll) {
                // The user may have typed another clashing name first; replacing goes back to the
                // node's own name.
                AName = nodeName;
                line = 46;
                break;
            }
            if (answer == TRenameResult::rrSkip || answer == TRenameResult::rrSkipAll) {
                skip = true;
                break;
            }
            AName = answer == TRenameResult::rrRename ? TrimmedName(edited) : candidate;
            line = 47;
            // A typed name that can't be written or sent skips the file instead of asking again.
            if (AName.empty() || !IsValidSaveFileName(AName) || !IsSafeFtpText(AName)) {
                skip = true;
                break;
            }
            // A new name that is also taken leads to another question, with a candidate numbered
            // from that name.
            if (!HoldsName(ANames, AName))
                break;
        }
    }
    if (skip)
        Line(49, TFtpLogKind::lkWarning);
    else
        Line(line);
    return !skip;
}

// Sends the file in pieces, then compares sizes with the server. With the default piece of
// 0x40000000 bytes (1 GiB), a file of 2.5 GiB takes one STOR from 0 and two APPE from 1 and 2 GiB,
// the last of half a GiB.
bool TFTPFinalAction::UploadFile(const TFTPNodeData& AData, const std::string& AName)
{
    const auto number = static_cast<std::int32_t>(AData.FileNumber);
    const std::int64_t size = RecoveryMasterLink->GetFileSize(number);
    const std::string path = JoinFtpPath(FCurrentDir, AName);
    // Captures only the number by value; APos counts from the start of the file, not of the piece,
    // because Store is given pos as its source position.
    const TFtpSession::TReadPiece read = [number](std::vector<std::uint8_t>& ABuffer, std::int64_t APos,
                                                  std::int64_t AMax) {
        ABuffer = RecoveryMasterLink->GetFileData(number, APos, AMax);
        return true;
    };
    // An empty file never enters the piece loop, so it gets its own STOR to appear on the server
    // at all.
    if (size <= 0) {
        if (!Session.Store(path, 0, 0, false, read))
            return false;
    } else {
        // A piece size of 0 or less would never move pos forward, so the default takes its place.
        const std::int64_t piece = PieceSize > 0 ? PieceSize : 0x40000000;
        for (std::int64_t pos = 0; pos < size;) {
            if (FAborted)
                return false;
            const std::int64_t length = std::min(piece, size - pos);
            if (!Session.Store(path, pos, length, pos > 0, read))
                return false;
            pos += length;
            FUploadedSize += length;
            // The sum runs over all files of the run, measured against the total the caller put in
            // SizeToUpload.
            SetUploadProgress(SizeToUpload > 0 ? double(FUploadedSize) / double(SizeToUpload) : 1.0);
        }
    }
    // A transfer the server closed early can still end with its success
    // reply: the file counts as uploaded only when the server holds all of
    // it (servers without SIZE are taken at their word).
    std::int64_t held = -1;
    if (!FAborted && Session.RemoteSize(path, held) && held != size) {
        FUploadError = "The server holds " + std::to_string(held) + " of the file's " + std::to_string(size) + " bytes";
        return false;
    }
    return true;
}

// Runs the upload from connecting to the closing log line. Inside the try block "throw 0" serves
// as the jump to the common ending, so the session is closed and the result logged on each way
// out. Failures set FFinalSuccess to false before they jump; aborts are accounted for after the
// catch.
void TFTPFinalAction::DoActions()
{
    FFinalSuccess = true;
    FCurrentDir.clear();
    FRenameResult = TRenameResult::rrSkip;
    // The folder whose listing names currently holds. Files of one folder follow each other
    // closely in the walk, so the listing can be shared instead of fetched for each file.
    std::optional<std::string> namesKey;
    std::vector<std::string> names;
    try {
        Line(13, TFtpLogKind::lkInformation, Session.Options.Host);
        Line(17);
        const bool opened = !FAborted && Session.Open();
        if (!opened) {
            if (!FAborted) {
                if (!Session.Error().empty())
                    AddLogLine(Session.Error(), TFtpLogKind::lkError);
                Line(15, TFtpLogKind::lkError);
            }
            FFinalSuccess = false;
            throw 0;
        }
        Line(14);
        if (FAborted)
            throw 0;
        const std::string remote = TrimmedName(RemoteDir);
        if (remote.empty()) {
            FCurrentDir = Session.HomeDir();
        } else if (remote == "/") {
            FCurrentDir = "/";
        } else {
            Line(18);
            if (!Session.FolderExists(remote)) {
                if (!FAborted)
                    Line(19, TFtpLogKind::lkError);
                FFinalSuccess = false;
                throw 0;
            }
            FCurrentDir = remote;
            // Drops trailing slashes, so "/up/" becomes "/up"; the length test keeps a lone "/".
            while (FCurrentDir.size() > 1 && FCurrentDir.back() == '/')
                FCurrentDir.pop_back();
            Line(20);
        }
        FBaseDir = FCurrentDir;
        if (FAborted || !Tree)
            throw 0;
        // PreOrder gives a folder before its contents, so its MKD has been sent by the time its
        // first child needs it.
        for (const int n : Tree->PreOrder()) {
            if (FAborted)
                throw 0;
            const TFTPTree::TNode& node = Tree->Node(n);
            // Skips this node only; its descendants are judged by their own marks.
            if (!node.Checked)
                continue;
            const std::string parentPath = GetRemoteFolderPath(node.Parent);
            // FCurrentDir is this run's own note of the last folder confirmed, used to build
            // absolute paths. The server is asked again only when the walk moves to another
            // folder.
            if (parentPath != FCurrentDir) {
                Line(18);
                if (!Session.FolderExists(parentPath)) {
                    if (!FAborted)
                        Line(59, TFtpLogKind::lkError, parentPath);
                    FFinalSuccess = false;
                    throw 0;
                }
                FCurrentDir = parentPath;
                Line(20);
            }
            if (FAborted)
                throw 0;
            // One name per node, exactly as the tree shows it.
            const std::string& name = node.Data.Name;
            if (node.Data.IsFolder) {
                Line(23, TFtpLogKind::lkInformation, name);
                // The result is ignored because MKD also fails for a folder that is already there.
                // Whether the folder is usable shows when its first checked child tests it with
                // FolderExists.
                Session.MakeDir(JoinFtpPath(FCurrentDir, name));
                continue;
            }
            Line(52, TFtpLogKind::lkInformation, name);
            bool ok = false;
            FUploadError.clear();
            try {
                if (!namesKey || *namesKey != FCurrentDir) {
                    names.clear();
                    std::vector<TFilesList> entries;
                    // Every name of the folder, with or without a dot.
                    if (Session.List(FCurrentDir, entries)) {
                        for (const TFilesList& e : entries)
                            names.push_back(e.FileName);
                        namesKey = FCurrentDir;
                    } else {
                        // Forgets the key so that the next file in this folder asks for the
                        // listing again.
                        namesKey.reset();
                    }
                }
                // A copy, since SettleClash may change the name while the tree must keep its own.
                std::string target = name;
                if (!SettleClash(target, names)) {
                    if (FAborted)
                        throw 0;
                    continue;
                }
                if (FAborted)
                    throw 0;
                ok = UploadFile(node.Data, target);
                if (ok)
                    Line(53);
            } catch (int) {
                throw;
            } catch (...) {
                ok = false;
            }
            // The first failed file ends the run, while a skipped one doesn't. The size mismatch
            // text comes before the session's error, which wouldn't mention it, and an aborted run
            // adds no lines here.
            if (!ok) {
                if (!FAborted) {
                    if (!FUploadError.empty())
                        AddLogLine(FUploadError, TFtpLogKind::lkError);
                    else if (!Session.Error().empty())
                        AddLogLine(Session.Error(), TFtpLogKind::lkError);
                    Line(54, TFtpLogKind::lkError);
                }
                FFinalSuccess = false;
                throw 0;
            }
        }
    } catch (...) {
    }
    // Covers aborts that jumped out without touching the result, and one that arrived after the
    // last file.
    if (FAborted)
        FFinalSuccess = false;
    // The bar is filled on failure too; FinalSuccess, not Position, tells how the run ended.
    SetUploadProgress(1);
    if (Session.IsOpen()) {
        Session.Close();
        if (!FAborted)
            Line(58);
    }
    FCurrentDir.clear();
    if (FFinalSuccess)
        Line(55);
    else if (!FLastLogError)
        Line(56, TFtpLogKind::lkError);
}

// Can be called from a message handler while DoActions is still on the call stack, so it only
// signals: the step under way fails, and DoActions sees the flag and does the closing work itself.
void TFTPFinalAction::AbortActions()
{
    // Set before Line and Session.Abort, because Line pumps messages and the run must already see
    // the flag when its step fails.
    FAborted = true;
    FFinalSuccess = false;
    Line(16, TFtpLogKind::lkError);
    Session.Abort();
    ProcessMessages();
}
