/*
 * Turns folder-tree nodes and file entries into path text, and path text back into a file number.
 * Upward there are two routes: GetNodePath climbs tree nodes, while GetFileLocation follows
 * ParentCluster numbers through the file list and borrows the tree route when the selected node is
 * already the file's folder. Downward, FindFileByPath descends one name at a time through a
 * drive's parent-cluster index. The models are reached through the TFolders argument, and no state
 * is kept here between calls. Exceptions end inside these functions, so callers see an empty
 * string or a plain default result instead.
 */
#include "e_uFolderPaths.h"

#include <unordered_set>
#include <vector>

#include "e_uDrives.h"
#include "e_uFiles.h"
#include "e_uHooks.h"

namespace {

// "a" + "b/" gives "a/b/"; a part that ends in "/" (the mount point "/")
// takes no second one.
std::string JoinPath(const std::string& APart, const std::string& ARest)
{
    // An empty ARest still gets the delimiter, so the first join of an upward walk yields "docs/"
    // and the next yields "C:/docs/".
    if (!APart.empty() && APart.back() == '/')
        return APart + ARest;
    return APart + "/" + ARest;
}

std::string WithoutTrailingDelimiter(std::string APath)
{
    // The size check keeps a lone "/" whole, since it is the path of the root mount point and not
    // a leftover delimiter.
    if (APath.size() > 1 && APath.back() == '/')
        APath.pop_back();
    return APath;
}

}  // namespace

// Gives one node's share of a path and reports through IsFileSystemNode whether the node stands
// for a file entry. The flag stays as the caller left it when there is no tree or node, or when
// the number lies outside the file list.
std::string GetNodePathPart(const TFolders& AFolders, TTreeNode Node, bool& IsFileSystemNode,
                            bool UseCustomFolderPaths)
{
    try {
        const IFolderTree* tree = AFolders.TreeView();
        const TFiles* files = AFolders.LinkedFiles();
        const TDrives* drives = AFolders.LinkedDrives();
        if (!tree || !Node)
            return {};
        std::string part = tree->Text(Node);
        const std::int32_t data = tree->Data(Node);
        // A custom folder answers with its full path instead of its caption. The data >= 0 test
        // matters because a custom folder without a top entry holds -1, which would otherwise
        // match a node whose data is -1.
        if (UseCustomFolderPaths)
            for (const TCustomFolder& c : AFolders.CustomFolders)
                if (c.FileIndex == data && data >= 0) {
                    IsFileSystemNode = true;
                    return c.Path;
                }
        if (data < 0) {
            IsFileSystemNode = false;
            return part;
        }
        if (!files || files->IsWrongNumber(data))
            return part;
        IsFileSystemNode = true;
        const TFileInfo& f = files->List[static_cast<std::size_t>(data)].FileInfo;
        // A root directory shows its drive's letter or mount point in place of the node caption. A
        // sub-drive takes DriveLetter even when it is empty, while a volume with an empty one
        // keeps the caption.
        if (TFiles::IsRootDir(f) && drives) {
            if (const TDriveInfo* d = drives->Get(f.aDriveNumber)) {
                if (d->IsSubDrive)
                    part = d->DriveLetter;
                else if (d->DriveTypes.Has(TDriveType::dtVolume) && !d->DriveLetter.empty())
                    part = d->DriveLetter;
            }
        }
        return part;
    } catch (...) {
        return {};
    }
}

std::string GetNodePath(const TFolders& AFolders, TTreeNode Node, bool UseCustomFolderPaths)
{
    try {
        const IFolderTree* tree = AFolders.TreeView();
        if (!tree)
            return {};
        std::string path;
        bool isFileSystemNode = false;
        // A tree is finite, but a faulty one must not hold the walk.
        for (std::size_t depth = 0; Node && depth < 4096; ++depth) {
            const std::string part = GetNodePathPart(AFolders, Node, isFileSystemNode, UseCustomFolderPaths);
            // The first node is accepted whatever it is, so a group node alone yields its own
            // caption. After that the climb ends at the first node that is no file entry, which
            // keeps group captions out of a file path.
            if (part.empty() || !(path.empty() || isFileSystemNode))
                break;
            path = JoinPath(part, path);
            Node = tree->Parent(Node);
        }
        return WithoutTrailingDelimiter(path);
    } catch (...) {
        return {};
    }
}

std::string GetFileLocation(const TFolders& AFolders, const TFile& AFile)
{
    try {
        const IFolderTree* tree = AFolders.TreeView();
        const TFiles* files = AFolders.LinkedFiles();
        const TDrives* drives = AFolders.LinkedDrives();
        if (!files)
            return {};
        const std::int32_t drive = AFile.FileInfo.aDriveNumber;
        if (tree) {
            TTreeNode selected = tree->Selected();
            if (selected && !files->IsWrongNumber(tree->Data(selected))) {
                const TFileInfo& s = files->List[static_cast<std::size_t>(tree->Data(selected))].FileInfo;
                // The selected node is the file's own folder, so its tree path serves without
                // searching the list; here a custom folder contributes its full path.
                if (s.aDriveNumber == drive && s.FirstCluster == AFile.ParentCluster)
                    return GetNodePath(AFolders, selected, true);
            }
        }
        if (files->List.empty() || AFolders.List.empty())
            return {};

        std::string path;
        std::int64_t current = AFile.ParentCluster;
        // Parent numbers come from the disk: a chain of folders may lead
        // back to itself over any number of steps.
        std::unordered_set<std::int64_t> visited;
        while (current != FileMarkers::Root) {
            // A cluster met twice means the parents form a loop, and the answer is empty rather
            // than a partial path.
            if (!visited.insert(current).second)
                return {};
            // A folder cluster that a live entry and a deleted one both name
            // (a folder moved away) is the live entry's.
            const TFile* parent = nullptr;
            for (std::size_t i = 0; i < files->List.size(); ++i) {
                const TFile& e = files->List[i];
                // Entries that name themselves as parent are passed over, as are custom folders. A
                // deleted match is kept only as a fallback: the scan goes on and a later live
                // entry replaces it, but a second deleted one does not.
                if (e.FileInfo.aDriveNumber == drive && e.FileInfo.FirstCluster == current && e.FileInfo.blnFolder &&
                    e.ParentCluster != current && !files->IsCustomFolder(static_cast<std::int32_t>(i)) &&
                    (!parent || (parent->FileInfo.blnDeleted && !e.FileInfo.blnDeleted))) {
                    parent = &e;
                    if (!e.FileInfo.blnDeleted)
                        break;
                }
            }
            if (!parent)
                break;
            // Names are put in front, so the path grows from the file towards the root: "b/"
            // becomes "a/b/". Both values are copied out of the entry before ProcessMessages runs,
            // and the next round searches the list afresh.
            path = parent->FileInfo.strName + "/" + path;
            current = parent->ParentCluster;
            ProcessMessages();
        }
        // Chains ending at the Unselected marker get no drive part. Any other end short of Root
        // means a parent was not found, and gives an empty result.
        if (current == FileMarkers::Unselected)
            return WithoutTrailingDelimiter(path);
        if (current != FileMarkers::Root)
            return {};

        // Takes the root's path part from the drive's first root entry that has a tree node;
        // without one the result is empty and the caller adds no prefix.
        auto rootPart = [&](std::int32_t ADrive) -> std::string {
            for (const TFolder& e : AFolders.List) {
                if (!e.TN || files->IsWrongNumber(e.Id))
                    continue;
                const TFileInfo& f = files->List[static_cast<std::size_t>(e.Id)].FileInfo;
                if (f.aDriveNumber == ADrive && TFiles::IsRootDir(f)) {
                    bool isFileSystemNode = false;
                    return GetNodePathPart(AFolders, e.TN, isFileSystemNode, false);
                }
            }
            return {};
        };
        const std::string own = rootPart(drive);
        if (!own.empty())
            path = JoinPath(own, path);
        // A sub-drive's path is also prefixed with the root part of its parent drive, so that part
        // comes first.
        if (drives && drives->IsSubDrive(drive)) {
            const std::string parentPart = rootPart(drives->GetParentDriveForSubDrive(drive));
            if (!parentPart.empty())
                path = JoinPath(parentPart, path);
        }
        return WithoutTrailingDelimiter(path);
    } catch (...) {
        return {};
    }
}

std::string GetTreeItemLocation(const TFolders& AFolders, std::int32_t FileIndex)
{
    try {
        for (const TCustomFolder& c : AFolders.CustomFolders)
            if (c.FileIndex == FileIndex)
                return c.Path;
        const TFiles* files = AFolders.LinkedFiles();
        if (!files || files->IsWrongNumber(FileIndex))
            return {};
        return GetFileLocation(AFolders, files->List[static_cast<std::size_t>(FileIndex)]);
    } catch (...) {
        return {};
    }
}

// FileIndex is -1 unless the whole path resolves. The volume found from Path serves only to strip
// the mount point; the search itself runs in DriveNumber.
bool FindFileByPath(const TFolders& AFolders, std::int32_t DriveNumber, const std::string& Path,
                    std::int32_t& FileIndex)
{
    FileIndex = -1;
    try {
        const TFiles* files = AFolders.LinkedFiles();
        const TDrives* drives = AFolders.LinkedDrives();
        if (!files || !drives)
            return false;
        // Both slash kinds separate names, and a trailing one adds no element. With ASkipEmpty,
        // "/a//b" gives "a" and "b"; without it the empty elements stay, so a leading slash leaves
        // an empty first element.
        auto split = [](const std::string& AText, bool ASkipEmpty) {
            std::vector<std::string> parts;
            std::string cur;
            for (char c : AText) {
                if (c == '/' || c == '\\') {
                    if (!(ASkipEmpty && cur.empty()))
                        parts.push_back(cur);
                    cur.clear();
                } else {
                    cur += c;
                }
            }
            if (!cur.empty())
                parts.push_back(cur);
            return parts;
        };
        std::vector<std::string> names;
        const std::int32_t volume = drives->GetNumberByPath(Path);
        const std::string mount = volume >= 0 ? drives->List[static_cast<std::size_t>(volume)].DriveLetter : "";
        if (!mount.empty() && mount[0] == '/' && Path.compare(0, mount.size(), mount) == 0) {
            names = split(Path.substr(mount.size()), true);
        } else {
            // "C:/docs/x" splits into "C:", "docs" and "x", and the search starts at "docs". A
            // path with fewer than two elements names no entry below the drive.
            names = split(Path, false);
            if (names.size() < 2)
                return false;
            names.erase(names.begin());  // the first element names the drive
        }
        // A path equal to the mount point leaves no names, so the root itself is not found this
        // way.
        if (names.empty())
            return false;
        const TDriveInfo* d = drives->Get(DriveNumber);
        std::int64_t parent = FileMarkers::Root;
        std::int32_t candidate = -1;
        for (const std::string& name : names) {
            const auto* children = TDrives::FindParentClusterFiles(d, parent);
            if (!children)
                return false;
            candidate = -1;
            // Names must match exactly, and among children of the same name the first in the index
            // wins.
            for (std::int64_t c : *children)
                if (!files->IsWrongNumber(c) && files->List[static_cast<std::size_t>(c)].FileInfo.strName == name) {
                    candidate = static_cast<std::int32_t>(c);
                    break;
                }
            if (candidate < 0)
                return false;
            // The match's first cluster is the key under which its own children are indexed, so it
            // becomes the parent for the next name.
            parent = files->List[static_cast<std::size_t>(candidate)].FileInfo.FirstCluster;
        }
        FileIndex = candidate;
        return true;
    } catch (...) {
        FileIndex = -1;
        return false;
    }
}

bool IsNodeBefore(const IFolderTree& ATree, TTreeNode A, TTreeNode B)
{
    try {
        if (!A || !B)
            return true;
        // Counts the ancestors, 0 for a top node; the limit ends the count even if the parent
        // links loop.
        auto depth = [&ATree](TTreeNode N) {
            std::int32_t d = 0;
            for (TTreeNode p = ATree.Parent(N); p && d < 4096; p = ATree.Parent(p))
                ++d;
            return d;
        };
        std::int32_t da = depth(A), db = depth(B);
        // The deeper node is replaced by its ancestor at the other's depth before indexes are
        // compared. With A at depth 3 and B at depth 1, A climbs two levels.
        while (da > db) {
            A = ATree.Parent(A);
            --da;
        }
        while (db > da) {
            B = ATree.Parent(B);
            --db;
        }
        return ATree.IndexOf(A) < ATree.IndexOf(B);
    } catch (...) {
        return true;
    }
}

void ExpandNodeParents(IFolderTree& ATree, TTreeNode Node)
{
    try {
        // Node itself is expanded too, then each ancestor up to the top, within the same depth
        // limit as the other climbs.
        for (std::int32_t d = 0; Node && d < 4096; ++d) {
            ATree.Expand(Node);
            Node = ATree.Parent(Node);
        }
    } catch (...) {
    }
}
