// The FTP upload of the recovery wizard without its windows: the checked
// tree of folders to create and files to send (each node under the name it
// gets on the server), built from the selection, and the upload run that
// walks it: folders made, every file checked against the names on the
// server and streamed from the file model in pieces (the first stored, the
// later ones appended), with a log of timed lines. The run reports success
// only when every checked file reached the server whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/e_uHooks.h"
#include "recovery/e_uFTPSession.h"

struct TFTPNodeData {
    bool IsFolder = false;
    std::int64_t FileNumber = 0;  // 0 for folders
    std::int32_t ImageIndex = -1;
    std::string Name;  // shown and used on the server
    bool Deleted = false;
};

// A tree of check-box nodes; -1 is the invisible root.
class TFTPTree {
public:
    struct TNode {
        TFTPNodeData Data;
        int Parent = -1;
        std::vector<int> Children;
        bool Checked = true;
        bool Expanded = false;
        bool Removed = false;
    };

    void Clear();
    int AddNode(int AParent, const TFTPNodeData& AData);
    void RemoveNode(int ANode);
    const TNode& Node(int ANode) const { return FNodes[std::size_t(ANode)]; }
    TNode& Node(int ANode) { return FNodes[std::size_t(ANode)]; }
    bool IsNode(int ANode) const { return ANode >= 0 && std::size_t(ANode) < FNodes.size() && !FNodes[std::size_t(ANode)].Removed; }
    const std::vector<int>& Children(int AParent) const;
    // Every node, a folder before its contents, siblings in their order.
    std::vector<int> PreOrder() const;
    // A checked node checks its ancestors; its descendants take its state.
    void SetChecked(int ANode, bool AChecked);
    void SetAllChecked(bool AChecked);
    // Folders before files, then by name without regard to case; all levels.
    void Sort();
    // A child of AParent (other than AExcept) has this name, case ignored.
    bool HasChildNamed(int AParent, const std::string& AName, int AExcept = -1) const;
    // "\" and the names of AParent and its ancestors, outermost first, each
    // followed by "\".
    std::string NodePath(int AParent) const;
    std::size_t Count() const;

private:
    std::vector<TNode> FNodes;
    std::vector<int> FRoots;
};

// Page 8's engine: the tree built from the selection and its counters.
class TFTPFiles {
public:
    TFTPTree Tree;
    EngineHooks::TRenameResult RenameResult = EngineHooks::TRenameResult::rrSkip;
    int AddedNodesCount = 0, FolderCount = 0, FileCount = 0;
    std::int64_t TreeSize = 0;

    void PrepareInfo();
    // Builds the tree from RecoveryMasterLink's selection.
    void AddFiles();
    void ValidateCounters();
    bool ExistSelection() const { return AddedNodesCount > 0; }
    // Renames a node: false with AError 1 for a name that cannot be
    // written (or an empty one), 2 for a sibling of that name.
    bool RenameNode(int ANode, const std::string& ANewName, int& AError);
    // The counters' line (MasterFTPFiles 4).
    std::string InfoText() const;

private:
    struct TFolder {
        std::int32_t aFileNumber = -1;
        int Node = -1;
        int ParentNode = -1;
        std::string Name;
        bool Deleted = false;
    };
    bool CheckName(std::string& AName, bool AIsFolder);
    void AddFile(std::int32_t AFileNumber, int AParent);
    void AddFileNode(const std::string& AName, std::int32_t AFileNumber, int AParent);
    void AddFolder(std::int32_t AFolderNumber, bool ADeleted);

    std::int32_t FNameState = 1;
    bool FShowExisting = true, FShowDeleted = true;
};

enum class TFtpLogKind : std::uint8_t { lkInformation, lkError, lkWarning };

// Page 11's engine: one upload run over a tree.
class TFTPFinalAction {
public:
    TFTPFinalAction() = default;
    TFTPFinalAction(const TFTPFinalAction&) = delete;
    TFTPFinalAction& operator=(const TFTPFinalAction&) = delete;

    TFtpSession Session;
    std::string RemoteDir;  // absolute; empty: the login folder
    std::int64_t SizeToUpload = 0;
    // Bytes per piece: the first piece is stored, the later ones appended.
    std::int64_t PieceSize = 0x40000000;
    const TFTPTree* Tree = nullptr;

    std::function<void(const std::string&, TFtpLogKind)> OnLog;
    // The bar's position 0..100 when it moves.
    std::function<void(int)> OnProgress;

    void PrepareInfo(const TFTPTree* ATree);
    void DoActions();
    void AbortActions();
    bool IsWorking() const { return Session.IsOpen(); }
    bool FinalSuccess() const { return FFinalSuccess; }
    bool LastLogError() const { return FLastLogError; }
    int Position() const { return FPosition; }

private:
    void AddLogLine(const std::string& AText, TFtpLogKind AKind);
    void Line(int AIndex, TFtpLogKind AKind = TFtpLogKind::lkInformation, const std::string& AArg = {});
    void SetUploadProgress(double AFraction);
    // The server folder of a node (-1: the destination itself).
    std::string GetRemoteFolderPath(int ANode) const;
    // Settles a clash; false: skip the file.
    bool SettleClash(std::string& AName, const std::vector<std::string>& ANames);
    bool UploadFile(const TFTPNodeData& AData, const std::string& AName);

    bool FAborted = false;
    bool FFinalSuccess = false;
    bool FLastLogError = false;
    std::string FCurrentDir;
    std::string FBaseDir;  // the destination as entered
    std::string FUploadError;
    std::int64_t FUploadedSize = 0;
    int FPosition = -1;
    EngineHooks::TRenameResult FRenameResult = EngineHooks::TRenameResult::rrSkip;
};
