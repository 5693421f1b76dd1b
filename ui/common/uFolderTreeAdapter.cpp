/*
 * Implements the folder tree on a standard item model, with an optional view on top. Handles are
 * the item pointers themselves, and a null handle stands for the invisible root wherever children
 * are counted, fetched, added or sorted. Each item keeps its data number and image number in two
 * roles, from which its icon can be set again when the images change. Sorting goes from the model
 * through the item's comparison back to the adapter's Less. Expansion lives in the view alone,
 * while the selection is also noted in the adapter for use without a view.
 */
#include "ui/common/uFolderTreeAdapter.h"

#include "ui/common/uImageList.h"

#include <QTreeView>

#include <algorithm>
#include <functional>

namespace {

// A node whose order among its siblings comes from the adapter's
// comparison (case-insensitive text when it has none).
class TFolderItem : public QStandardItem {
public:
    TFolderItem(const QString& AText, const TFolderTreeAdapter* AOwner) : QStandardItem(AText), FOwner(AOwner) {}
    bool operator<(const QStandardItem& AOther) const override
    {
        // The casts are needed because a handle is a pointer to a non-const item.
        return FOwner->Less(TFolderTreeAdapter::NodeOf(const_cast<TFolderItem*>(this)),
                            TFolderTreeAdapter::NodeOf(const_cast<QStandardItem*>(&AOther)));
    }

private:
    // Not owned. The items belong to the adapter's model, so the adapter is there for as long as
    // they are sorted.
    const TFolderTreeAdapter* FOwner;
};

}  // namespace

bool TFolderTreeAdapter::Less(TTreeNode A, TTreeNode B) const
{
    // Turns the three-way result into a strict order: equal nodes give 0 and so false both ways
    // round, as sorting requires.
    if (FCompare)
        return FCompare(A, B) < 0;
    return ItemOf(A)->text().compare(ItemOf(B)->text(), Qt::CaseInsensitive) < 0;
}

TFolderTreeAdapter::TFolderTreeAdapter(QTreeView* AView) : FView(AView)
{
    if (FView)
        FView->setModel(&FModel);
}

TFolderTreeAdapter::~TFolderTreeAdapter()
{
    // The model is a member and dies with the adapter, so the view must let go of it first. A view
    // that has since been given another model is left alone. The view itself must still exist at
    // this point.
    if (FView && FView->model() == &FModel)
        FView->setModel(nullptr);
}

void TFolderTreeAdapter::SetImages(const TImageList* AImages)
{
    FImages = AImages;
    RefreshImages();
}

void TFolderTreeAdapter::ApplyImage(QStandardItem* AItem)
{
    // The number stays in the role even when no image fits it, so a later RefreshImages can find
    // the picture once the list has grown. Until then the icon is blank.
    const int Index = AItem->data(ImageRole).toInt();
    if (FImages && Index >= 0 && Index < FImages->Count())
        AItem->setIcon(QIcon(FImages->Get(Index)));
    else
        AItem->setIcon(QIcon());
}

void TFolderTreeAdapter::RefreshImages()
{
    // A std::function and not auto, because the lambda has to call itself by name to go down into
    // the children.
    std::function<void(QStandardItem*)> Walk = [&](QStandardItem* AParent) {
        for (int i = 0; i < AParent->rowCount(); ++i) {
            QStandardItem* Item = AParent->child(i);
            ApplyImage(Item);
            Walk(Item);
        }
    };
    Walk(FModel.invisibleRootItem());
}

QStandardItem* TFolderTreeAdapter::NewItem(const std::string& AText, std::int32_t AImageIndex,
                                           std::int32_t AData)
{
    auto* Item = new TFolderItem(QString::fromStdString(AText), this);
    Item->setEditable(false);
    // A spacer row between groups is never selected, by mouse or keys.
    if (AData == TFolderNodeData::Spacer)
        Item->setFlags(Qt::NoItemFlags);
    Item->setData(AData, DataRole);
    Item->setData(AImageIndex, ImageRole);
    // Decided when the node is made, so nodes added before EnableCheckBoxes stay without a box.
    if (FCheckBoxes) {
        Item->setCheckable(true);
        Item->setCheckState(Qt::Unchecked);
    }
    ApplyImage(Item);
    return Item;
}

void TFolderTreeAdapter::EnableCheckBoxes() { FCheckBoxes = true; }

bool TFolderTreeAdapter::IsNodeChecked(TTreeNode ANode) const
{
    return ANode && ItemOf(ANode)->isCheckable() && ItemOf(ANode)->checkState() == Qt::Checked;
}

void TFolderTreeAdapter::SetNodeChecked(TTreeNode ANode, bool AChecked)
{
    if (ANode && ItemOf(ANode)->isCheckable())
        ItemOf(ANode)->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
}

QStandardItem* TFolderTreeAdapter::ParentItem(TTreeNode ANode) const
{
    // Mapping a null handle to the root spares the callers a special case for top-level nodes.
    return ANode ? ItemOf(ANode) : FModel.invisibleRootItem();
}

TTreeNode TFolderTreeAdapter::NodeAt(const QModelIndex& AIndex) const
{
    return AIndex.isValid() ? NodeOf(FModel.itemFromIndex(AIndex)) : nullptr;
}

QModelIndex TFolderTreeAdapter::ModelIndexOf(TTreeNode ANode) const
{
    return ANode ? ItemOf(ANode)->index() : QModelIndex();
}

TTreeNode TFolderTreeAdapter::AddChild(TTreeNode AParent, const std::string& AText,
                                       std::int32_t AImageIndex, std::int32_t AData)
{
    QStandardItem* Item = NewItem(AText, AImageIndex, AData);
    // The parent item takes ownership of the new row, so nothing here deletes it.
    ParentItem(AParent)->appendRow(Item);
    return NodeOf(Item);
}

TTreeNode TFolderTreeAdapter::InsertBefore(TTreeNode ASibling, const std::string& AText,
                                           std::int32_t AImageIndex, std::int32_t AData)
{
    QStandardItem* Item = NewItem(AText, AImageIndex, AData);
    // Without a sibling the node becomes the first at top level.
    if (!ASibling) {
        FModel.invisibleRootItem()->insertRow(0, Item);
    } else {
        QStandardItem* Sibling = ItemOf(ASibling);
        // Qt returns a null parent for top-level items, so the root has to be put in by hand;
        // Delete does the same.
        QStandardItem* Parent = Sibling->parent() ? Sibling->parent() : FModel.invisibleRootItem();
        // Taking the sibling's row pushes it down by one: a sibling at row 2 moves to 3 and the
        // new node gets 2.
        Parent->insertRow(Sibling->row(), Item);
    }
    return NodeOf(Item);
}

void TFolderTreeAdapter::Delete(TTreeNode ANode)
{
    if (!ANode)
        return;
    // The walk goes up from the selected item to the top and clears FSelected if it meets the
    // node. It must come before the removal, which would leave FSelected pointing at a deleted
    // item.
    QStandardItem* Item = ItemOf(ANode);
    // A selection inside the removed branch goes with it.
    for (QStandardItem* S = FSelected; S; S = S->parent())
        if (S == Item) {
            FSelected = nullptr;
            break;
        }
    QStandardItem* Parent = Item->parent() ? Item->parent() : FModel.invisibleRootItem();
    // Deletes the item with its whole branch, so handles to the node and to anything below it are
    // no longer valid.
    Parent->removeRow(Item->row());
}

TTreeNode TFolderTreeAdapter::Parent(TTreeNode ANode) const
{
    // Null for a top-level node as well as for no node, since the root is never handed out as a
    // parent.
    return ANode ? NodeOf(ItemOf(ANode)->parent()) : nullptr;
}

std::int32_t TFolderTreeAdapter::ChildCount(TTreeNode ANode) const
{
    return ParentItem(ANode)->rowCount();
}

TTreeNode TFolderTreeAdapter::Child(TTreeNode ANode, std::int32_t AIndex) const
{
    QStandardItem* Parent = ParentItem(ANode);
    if (AIndex < 0 || AIndex >= Parent->rowCount())
        return nullptr;
    return NodeOf(Parent->child(AIndex));
}

std::int32_t TFolderTreeAdapter::IndexOf(TTreeNode ANode) const
{
    return ANode ? ItemOf(ANode)->row() : -1;
}

std::int32_t TFolderTreeAdapter::Data(TTreeNode ANode) const
{
    // No node reads as a spacer, so callers need no separate null check before comparing the
    // value.
    return ANode ? ItemOf(ANode)->data(DataRole).toInt() : TFolderNodeData::Spacer;
}

void TFolderTreeAdapter::SetData(TTreeNode ANode, std::int32_t AData)
{
    if (ANode)
        ItemOf(ANode)->setData(AData, DataRole);
}

std::string TFolderTreeAdapter::Text(TTreeNode ANode) const
{
    return ANode ? ItemOf(ANode)->text().toStdString() : std::string();
}

void TFolderTreeAdapter::SetText(TTreeNode ANode, const std::string& AText)
{
    if (ANode)
        ItemOf(ANode)->setText(QString::fromStdString(AText));
}

void TFolderTreeAdapter::SetImageIndex(TTreeNode ANode, std::int32_t AImageIndex)
{
    if (!ANode)
        return;
    // Stored first, because ApplyImage reads the number back from the role.
    ItemOf(ANode)->setData(AImageIndex, ImageRole);
    ApplyImage(ItemOf(ANode));
}

void TFolderTreeAdapter::SortChildren(TTreeNode ANode)
{
    // In place: the selection and the expanded state stay with their rows.
    ParentItem(ANode)->sortChildren(0, Qt::AscendingOrder);
}

void TFolderTreeAdapter::Expand(TTreeNode ANode)
{
    if (FView && ANode)
        FView->expand(ModelIndexOf(ANode));
}

void TFolderTreeAdapter::Collapse(TTreeNode ANode)
{
    if (FView && ANode)
        FView->collapse(ModelIndexOf(ANode));
}

bool TFolderTreeAdapter::IsExpanded(TTreeNode ANode) const
{
    return FView && ANode && FView->isExpanded(ModelIndexOf(ANode));
}

void TFolderTreeAdapter::Select(TTreeNode ANode)
{
    // Noted even with a view, though Selected then asks the view, which also knows what the user
    // picked by mouse or keys.
    FSelected = ANode ? ItemOf(ANode) : nullptr;
    // A null handle becomes an invalid index, which clears the view's current row.
    if (FView)
        FView->setCurrentIndex(ModelIndexOf(ANode));
}

TTreeNode TFolderTreeAdapter::Selected() const
{
    if (FView)
        return NodeAt(FView->currentIndex());
    return NodeOf(FSelected);
}
