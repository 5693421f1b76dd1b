/*
 * Reads and sets tick state in two kinds of tree: the folder-tree adapter, through wrappers that
 * turn its exceptions into false or no action, and item models, through Qt::CheckStateRole. For
 * models, UpdateVirtualNodeChecks expects the click to have changed the box already: it reads the
 * new state, ticks the ancestors if it is set, then pushes it down the branch.
 */
#include "ui/common/uTreeChecks.h"

#include "ui/common/uFolderTreeAdapter.h"

#include <QAbstractItemModel>

void EnableTreeViewCheckBoxes(TFolderTreeAdapter& ATree) { ATree.EnableCheckBoxes(); }

bool IsTreeNodeChecked(const TFolderTreeAdapter& ATree, TTreeNode ANode)
{
    try {
        return ATree.IsNodeChecked(ANode);
    } catch (...) {
        return false;
    }
}

void SetTreeNodeChecked(TFolderTreeAdapter& ATree, TTreeNode ANode, bool AChecked)
{
    try {
        ATree.SetNodeChecked(ANode, AChecked);
    } catch (...) {
    }
}

namespace {

bool HasBox(const QModelIndex& ANode)
{
    return ANode.isValid() && (ANode.flags() & Qt::ItemIsUserCheckable);
}

}  // namespace

bool IsVirtualNodeChecked(const QModelIndex& ANode)
{
    // Only Qt::Checked matches, so a partially checked box reads as not checked.
    return HasBox(ANode) && ANode.data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

void SetVirtualNodeChecked(QAbstractItemModel& AModel, const QModelIndex& ANode, bool AChecked)
{
    if (HasBox(ANode))
        AModel.setData(ANode, AChecked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

void SetVirtualChildrenChecked(QAbstractItemModel& AModel, const QModelIndex& ANode, bool AChecked)
{
    if (!ANode.isValid())
        return;
    for (int r = 0; r < AModel.rowCount(ANode); ++r) {
        const QModelIndex Child = AModel.index(r, 0, ANode);
        if (HasBox(Child) && IsVirtualNodeChecked(Child) != AChecked)
            SetVirtualNodeChecked(AModel, Child, AChecked);
        // Goes down even when the child already matched or has no box, since nodes below it may
        // still differ.
        SetVirtualChildrenChecked(AModel, Child, AChecked);
    }
}

void CheckVirtualNodeParents(QAbstractItemModel& AModel, const QModelIndex& ANode)
{
    for (QModelIndex P = ANode.parent(); P.isValid(); P = P.parent())
        if (HasBox(P) && !IsVirtualNodeChecked(P))
            SetVirtualNodeChecked(AModel, P, true);
}

bool UpdateVirtualNodeChecks(QAbstractItemModel& AModel, const QModelIndex& ANode)
{
    if (!HasBox(ANode))
        return false;
    const bool Checked = IsVirtualNodeChecked(ANode);
    // Unticking a node leaves its ancestors as they are; only ticking travels upwards.
    if (Checked)
        CheckVirtualNodeParents(AModel, ANode);
    SetVirtualChildrenChecked(AModel, ANode, Checked);
    return true;
}
