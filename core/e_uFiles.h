// The found-file model and the folder tree.
//
// TFiles holds every file and folder that any analyser finds, every virtual
// folder the engine makes and every custom folder of the tree, as one list;
// an entry is known everywhere by its index (its file number). The tree
// shape lives in ParentCluster and in each drive's ParentClusters index.
//
// TFolders mirrors the folder entries into the main window's folder tree
// through IFolderTree (e_uFolderTree.h), builds the top-level groups, fills
// a drive's folders on demand and keeps the custom folders.
//
// One program-wide instance of each (Files, Folders), created by
// CreateEngineModels (e_uModels.h); tests make their own through
// TEngineModels. All of it runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "e_uDriveInfo.h"
#include "e_uFileInfo.h"
#include "e_uFolderTree.h"

class TDrives;
class TFolders;

using TFileEvent = std::function<void(std::int32_t FileNumber)>;

// Icon numbers of the program's shared file image lists that the models
// hand out. The window sets them (and GetFileIcon) from its system icons
// when it starts; the defaults are stable small numbers for tests.
struct TModelIcons {
    std::int32_t FileNormal = 0;
    std::int32_t FileDeleted = 1;
    std::int32_t FolderNormal = 2;
    std::int32_t FolderDeleted = 3;
    std::int32_t RecycleBin = 4;
    std::int32_t DeepAnalyse = 5;
    std::int32_t MyComputer = 6;
    std::int32_t DiskNormal = 7;
    std::int32_t DiskMounted = 8;
    std::int32_t DiskRemovable = 9;
    // Name, deleted -> icon number of that file's type, -1 when none.
    std::function<std::int32_t(const std::string&, bool)> GetFileIcon;
    // Full path of a folder -> its icon number, -1 when none.
    std::function<std::int32_t(const std::string&)> GetFolderIconByFullPath;
};
extern TModelIcons ModelIcons;

class TFiles {
public:
    TFiles() = default;
    TFiles(const TFiles&) = delete;
    TFiles& operator=(const TFiles&) = delete;

    // The drive list and folder tree this model keeps in step.
    void Link(TDrives* ADrives, TFolders* AFolders);

    TFileArray List;
    std::int32_t FoundCount = 0;

    std::function<bool(const TFileInfo&)> OnCanBeAdded;
    TFileEvent OnAdded;
    std::function<void(std::int32_t ADriveNumber)> OnBeforeCleared;
    std::function<void(std::int32_t ADriveNumber)> OnBeforeDeepCleared;
    std::function<void()> OnRefreshFileList;
    // Entries [Start, Start + Count) were removed and the later ones moved
    // down by Count: holders of file numbers renumber theirs.
    std::function<void(std::int64_t Count, std::int64_t Start)> OnFilesDeleted;
    std::function<bool()> OnGetIsMasterShowing;

    // Appends an entry under ParentCluster; its file number, or -1 when it
    // was refused or memory ran out (RamFull then True).
    std::int32_t Add(const TFileInfo& AFileInfo, std::int64_t ParentCluster, bool& RamFull,
                     bool CanIncFoundCount);
    std::int32_t Add(const TFileInfo& AFileInfo, std::int64_t ParentCluster, bool CanIncFoundCount);
    static void ClearInfo(TFileInfo& AFile, std::int32_t ADriveNumber);
    // An entry of the same name and kind lies in the folder already, with
    // the same first cluster or (when the new one has one) the same data
    // sector. Answered through a per-folder hash of the names, kept as the
    // folder's index grows.
    bool IsAdded(const TFileInfo& AFileInfo, std::int64_t AParentCluster) const;

    void DoBeforeAnalyse(std::int32_t ADriveNumber);
    void DoAfterAnalyse(std::int32_t ADriveNumber);
    // Folders of the drive that no chain of parents from a top entry
    // reaches stand in a parent cycle (or below one): each cycle is broken
    // at its first entry in list order, which moves below the drive's
    // lost-and-found folder with its subtree. The number of entries moved.
    std::int32_t BreakParentCycles(std::int32_t ADriveNumber, bool& ALostAndFoundAdded);
    void AddLostAndFoundDir(std::int32_t ADriveNumber);
    void AddDeepAnalyseDir(std::int32_t ADriveNumber, bool CanAddNil);

    void Clear(std::int32_t ADriveNumber, bool ADeleteDrive);
    void ClearDeep(std::int32_t ADriveNumber);
    void ClearUnselected(std::int32_t ADriveNumber);

    std::string GetType(const std::string& AFileName);
    std::int64_t GetSizeOnDisk(const TFile& AFile) const;
    std::string GetSizeInKB(std::int32_t AFileNumber) const;
    std::string GetProperties(const TFile& AFile) const;
    // 0 when the name holds none of \ / : * ? " < > |, else the 1-based
    // position of the first of them (in that order) that occurs.
    static std::int32_t RightName(const std::string& AFileName);

    bool IsWrongNumber(std::int64_t AFileNumber) const;
    static bool IsRootDir(const TFileInfo& AFileInfo);
    static bool IsNTFSSystemData(const TFileInfo& AFileInfo);
    static bool IsLostAndFound(const TFileInfo& AFileInfo);
    static bool IsDeepAnalyse(const TFileInfo& AFileInfo);
    static bool IsUnselected(const TFileInfo& AFileInfo);
    bool IsRootDir(std::int32_t AFileNumber) const;
    bool IsNTFSSystemData(std::int32_t AFileNumber) const;
    bool IsLostAndFound(std::int32_t AFileNumber) const;
    bool IsDeepAnalyse(std::int32_t AFileNumber) const;
    bool IsUnselected(std::int32_t AFileNumber) const;
    bool IsCustomFolder(std::int32_t AFileNumber) const;
    // A deleted folder entry of a FAT drive whose folder cluster a live folder
    // entry names too (the folder was moved away): what that cluster holds
    // belongs to the live folder and is listed only there.
    bool IsFolderMovedAway(std::int32_t AFileNumber) const;
    static bool IsRecycleBin(const TFile& AFile, std::int64_t ParentCluster);
    static bool IsFiltered(bool AFileDeleted, bool AParentDeleted, bool AShowExisting,
                           bool AShowDeleted);
    bool IsFiltered(std::int32_t AFileNumber, bool AParentDeleted, bool AShowExisting,
                    bool AShowDeleted) const;

    static void UpdateIcon(TFileInfo& AFile);
    void UpdateIcon(std::int32_t AFileNumber);
    void UpdateLanguage();

private:
    friend class TFolders;
    // Removes Count entries from Start and renumbers the folder tree and
    // every drive's parent-cluster index once for the whole run.
    void DeleteFiles(std::int64_t Count, std::int64_t Start);

    // IsAdded's look-up: per drive and parent, the children's numbers by a
    // hash of name and kind, for the first Indexed entries of the parent's
    // index (whose last was Last; an index that changed otherwise is read
    // again). Dropped whenever entries are removed or an analysis begins or
    // ends.
    struct TAddedIndex {
        std::size_t Indexed = 0;
        std::int64_t Last = -1;
        std::unordered_multimap<std::uint64_t, std::int64_t> Children;
    };
    struct TAddedKey {
        std::int32_t Drive;
        std::int64_t Parent;
        bool operator==(const TAddedKey&) const = default;
    };
    struct TAddedKeyHash {
        std::size_t operator()(const TAddedKey& AKey) const
        {
            return std::hash<std::int64_t>{}(AKey.Parent) * 31 + static_cast<std::size_t>(AKey.Drive);
        }
    };
    void ForgetAddedIndex() const { FAddedIndex.clear(); }
    mutable std::unordered_map<TAddedKey, TAddedIndex, TAddedKeyHash> FAddedIndex;

    std::vector<std::int64_t> LostAndFoundNumbers;
    std::vector<TFileTypes> FileTypes;
    TDrives* FDrives = nullptr;
    TFolders* FFolders = nullptr;
};

struct TFolder {
    std::int32_t Id = -1;  // file number
    TTreeNode TN = nullptr;
};

struct TCustomFolder {
    std::string Path;  // full path on a mounted volume
    std::string Caption;
    std::int32_t IconIndex = -1;
    std::int32_t FileIndex = -1;  // the custom folder's top entry, -1 before it has one
    TTreeNode TN = nullptr;
};
using TCustomFolders = std::vector<TCustomFolder>;

class TFolders {
public:
    TFolders() = default;
    TFolders(const TFolders&) = delete;
    TFolders& operator=(const TFolders&) = delete;

    void Link(TDrives* ADrives, TFiles* AFiles);

    std::vector<TFolder> List;
    std::int32_t FoundCount = 0;
    TCustomFolders CustomFolders;

    std::function<void(std::int32_t ADriveNumber, bool ADeleteDrive)> OnBeforeCleared;
    std::function<void(TTreeNode ANode)> OnBeforeNodeDeleted;
    std::function<bool()> OnGetIsAnalyseProgressShowing;
    std::function<void(std::int32_t ADriveNumber)> OnShowAnalyseProgress;

    void AssignTreeView(IFolderTree* ATreeView);
    IFolderTree* TreeView() const { return FolderTreeView; }

    TTreeNode AddMyComputer();
    TTreeNode AddPhysicalDrives();
    TTreeNode AddFoundPartitions();
    TTreeNode AddMountedPartitions();
    TTreeNode AddRaidPhysicalDrives();
    TTreeNode AddRaidVolumes();
    TTreeNode AddCustomFoldersRoot();
    TTreeNode GetRootGroupNode(std::int32_t ANodeData) const;
    void DeleteRootGroupNode(std::int32_t ANodeData);
    TTreeNode AddUnselectedNode();
    TTreeNode InsertUnselectedNode(TTreeNode Sibling);

    TTreeNode AddParent(const std::string& ACaption, std::int32_t ADriveNumber,
                        std::int64_t AFirstCluster, std::int32_t AImageIndex, TTreeNode AParent);
    bool Add(TTreeNode AParent, std::int32_t AFileNumber);
    void AddNil(TTreeNode ANode);
    void DeleteNil(TTreeNode ANode);
    bool NodeCanBeAnalysed(TTreeNode ANode) const;
    void AddDeep(std::int32_t AFileNumber);

    bool AnalyseNode(TTreeNode ANode, bool CanShowProgress);
    void FillDriveNodes(TTreeNode ANode);
    void FillNodes(TTreeNode ANode, bool CanChangeCursor);
    // Adds the sub-folders of one folder node (each with its placeholder)
    // and removes the node's own placeholder.
    void FillFolderNode(TTreeNode ANode);

    TTreeNode GetDriveRootNode(std::int32_t ADriveNumber) const;
    TTreeNode GetRootNode(std::int32_t ADriveNumber) const;
    TTreeNode GetSubDriveParentNode(std::int32_t SubDriveNumber) const;
    void GetFilesInside(std::int32_t AFileNumber, bool AExisting, bool ADeleted,
                        std::vector<std::string>& AFiles, std::vector<std::string>& AFolders) const;

    std::int32_t AddCustomFolder(TTreeNode ParentNode, const std::string& APath,
                                 const std::string& ACaption, std::int32_t IconIndex);
    void AddDefaultCustomFolders(TTreeNode ParentNode);
    void UpdateCustomFolders(TTreeNode ParentNode, std::int32_t DriveNumber);
    std::int32_t CustomFoldersInDrive(std::int32_t DriveNumber) const;

    // The drive list's OnPartRecDriveCaptionChanged.
    void PartRecChangeDriveCaption(std::int32_t ADriveNumber, const std::string& ANewName);
    void FolderListCleared(std::int32_t ADriveNumber);
    void UpdateLanguage();

    TFiles* LinkedFiles() const { return FFiles; }
    TDrives* LinkedDrives() const { return FDrives; }

    // The tree-node data is a valid file number.
    bool IsFileNode(TTreeNode ANode) const;

private:
    friend class TFiles;
    void ClearDriveNodes(std::int32_t ADriveNumber, bool ADeleteDrive);
    void ClearDeepNodes(std::int32_t ADriveNumber);
    void FilesDeleted(std::int64_t Count, std::int64_t Start);
    void DeleteFolders(std::int64_t Count, std::int64_t Start);

    TTreeNode AddGroupNode(std::int32_t AData, const std::string& ACaption, std::int32_t AImage,
                           bool AtTop);
    bool HasDeepFolder(std::int32_t ADriveNumber) const;
    void MoveCustomFoldersToParentDrive(std::int32_t ADriveNumber);
    void AddCustomFolderNode(TTreeNode ParentNode, TCustomFolder& AFolder, std::int32_t ADriveNumber);
    void ResolveCustomFolder(TCustomFolder& AFolder, std::int32_t ADriveNumber);
    void RefillCustomFolder(TCustomFolder& AFolder);
    void ResolveCustomFolders(std::int32_t ADriveNumber);
    void RefillCustomFolders(std::int32_t ADriveNumber);
    static std::string GetDefaultCustomFolderCaption(std::int32_t ANumber);
    void UpdateDefaultCustomFolders();
    void SortCustomFolders();
    // Announces ANode and every descendant through OnBeforeNodeDeleted,
    // deletes ANode and forgets every handle into the removed subtree.
    void DeleteNodeTree(TTreeNode ANode);
    void DeleteChildNodes(TTreeNode ANode);
    void ForgetNodes(const std::vector<TTreeNode>& ARemoved);
    void SortParentOf(TTreeNode ANode);

    IFolderTree* FolderTreeView = nullptr;
    TDrives* FDrives = nullptr;
    TFiles* FFiles = nullptr;
};

// Names of virtual folders in the current language.
std::string NTFSSystemDataName();  // "$", a no-break space, the text
std::string LostAndFoundFolderName(std::int64_t AFirstCluster);

// The program-wide instances (nullptr until CreateEngineModels).
extern TFiles* Files;
extern TFolders* Folders;
