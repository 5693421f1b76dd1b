// The folder tree as the engine sees it. TFolders adds, removes, expands,
// sorts and selects the nodes of the main window's folder tree through this
// interface only; the window implements it over its Qt tree, the probe and
// the tests over an in-memory tree (e_uMemoryFolderTree.h).
//
// A node is an opaque handle owned by the implementation; nullptr means "no
// node", and as a parent it means the top level. Every node carries one
// integer (Data): a file number (0 or more) or a negative marker
// (TFolderNodeData).
#pragma once

#include <cstdint>
#include <string>

struct TTreeNodeHandle;
using TTreeNode = TTreeNodeHandle*;

// Data values of nodes that are not folder entries.
namespace TFolderNodeData {
constexpr std::int32_t Spacer = -1;        // empty top-level separator between groups
constexpr std::int32_t Placeholder = -2;   // child of a node whose children are not read yet
constexpr std::int32_t CustomFolders = -3;
constexpr std::int32_t MyComputer = -4;
constexpr std::int32_t RaidDisks = -5;
constexpr std::int32_t FoundPartitions = -6;
constexpr std::int32_t MountedImages = -7;
constexpr std::int32_t RaidVolumes = -8;
constexpr std::int32_t PhysicalDrives = -9;
}  // namespace TFolderNodeData

class IFolderTree {
public:
    virtual ~IFolderTree() = default;

    // Appends a child at the end of AParent's children (nullptr: top level).
    virtual TTreeNode AddChild(TTreeNode AParent, const std::string& AText, std::int32_t AImageIndex,
                               std::int32_t AData) = 0;
    // Inserts a sibling before ASibling (nullptr: at the very top).
    virtual TTreeNode InsertBefore(TTreeNode ASibling, const std::string& AText,
                                   std::int32_t AImageIndex, std::int32_t AData) = 0;
    // Removes the node with all its descendants; the handles become invalid.
    virtual void Delete(TTreeNode ANode) = 0;

    virtual TTreeNode Parent(TTreeNode ANode) const = 0;
    // Children of ANode (nullptr: the top-level nodes), by position.
    virtual std::int32_t ChildCount(TTreeNode ANode) const = 0;
    virtual TTreeNode Child(TTreeNode ANode, std::int32_t AIndex) const = 0;
    // Position of ANode among its siblings, -1 for nullptr.
    virtual std::int32_t IndexOf(TTreeNode ANode) const = 0;

    virtual std::int32_t Data(TTreeNode ANode) const = 0;
    virtual void SetData(TTreeNode ANode, std::int32_t AData) = 0;
    virtual std::string Text(TTreeNode ANode) const = 0;
    virtual void SetText(TTreeNode ANode, const std::string& AText) = 0;
    // Image and selected image (the tree shows the same for both).
    virtual void SetImageIndex(TTreeNode ANode, std::int32_t AImageIndex) = 0;

    // Sorts ANode's children (nullptr: the top level) alphabetically by text,
    // without regard to case.
    virtual void SortChildren(TTreeNode ANode) = 0;
    virtual void Expand(TTreeNode ANode) = 0;
    virtual void Collapse(TTreeNode ANode) = 0;
    virtual void Select(TTreeNode ANode) = 0;
    virtual TTreeNode Selected() const = 0;
};
