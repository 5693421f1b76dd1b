// Check boxes in tree controls: the folder-tree adapter's nodes (the
// deep-scan prompt's type tree) and any item model's check-state role (the
// lazy lists). A parent ticked with its child, a branch taking the state
// of its top.
#pragma once

#include "core/e_uFolderTree.h"

#include <QModelIndex>

class QAbstractItemModel;
class TFolderTreeAdapter;

// Nodes added from now on carry an unticked box.
void EnableTreeViewCheckBoxes(TFolderTreeAdapter& ATree);
// False for no node or a node without a box.
bool IsTreeNodeChecked(const TFolderTreeAdapter& ATree, TTreeNode ANode);
// Nothing for no node or a node without a box.
void SetTreeNodeChecked(TFolderTreeAdapter& ATree, TTreeNode ANode, bool AChecked);

// The same over an item model's Qt::CheckStateRole; an index whose item
// has no check box (no ItemIsUserCheckable flag) is left alone.
bool IsVirtualNodeChecked(const QModelIndex& ANode);
void SetVirtualNodeChecked(QAbstractItemModel& AModel, const QModelIndex& ANode, bool AChecked);
// Every descendant, depth first, whose state differs takes AChecked.
void SetVirtualChildrenChecked(QAbstractItemModel& AModel, const QModelIndex& ANode, bool AChecked);
// Every ancestor that is not checked becomes checked, up to the top.
void CheckVirtualNodeParents(QAbstractItemModel& AModel, const QModelIndex& ANode);
// After a click on a box: a checked node checks its ancestors; all its
// descendants take its state. False when the node has no box.
bool UpdateVirtualNodeChecks(QAbstractItemModel& AModel, const QModelIndex& ANode);
