// The folder tree of the main window as the folder model sees it: the
// IFolderTree interface over a QStandardItemModel shown by a QTreeView.
// A node handle is the item itself, so handles stay valid while nodes are
// sorted or moved and die with their node. Texts are shown as plain text.
#pragma once

#include "core/e_uFolderTree.h"

#include <QStandardItemModel>

#include <functional>

class QStandardItem;
class QTreeView;
class TImageList;

class TFolderTreeAdapter : public IFolderTree {
public:
    // AView may be nullptr (the tree then keeps its own selection).
    explicit TFolderTreeAdapter(QTreeView* AView = nullptr);
    ~TFolderTreeAdapter() override;

    // The images that node image indices name (the tree's copy of the
    // 20-pixel file list); nullptr shows none.
    void SetImages(const TImageList* AImages);
    QStandardItemModel& Model() { return FModel; }

    static constexpr int DataRole = Qt::UserRole + 1;
    static constexpr int ImageRole = Qt::UserRole + 2;
    static QStandardItem* ItemOf(TTreeNode ANode) { return reinterpret_cast<QStandardItem*>(ANode); }
    static TTreeNode NodeOf(QStandardItem* AItem) { return reinterpret_cast<TTreeNode>(AItem); }
    TTreeNode NodeAt(const QModelIndex& AIndex) const;
    QModelIndex ModelIndexOf(TTreeNode ANode) const;
    bool IsExpanded(TTreeNode ANode) const;
    // Re-reads every node's picture from the images (after they grew).
    void RefreshImages();

    // The order of two siblings (negative: A first); without one, their
    // texts without regard to case.
    void SetCompare(std::function<int(TTreeNode A, TTreeNode B)> ACompare) { FCompare = std::move(ACompare); }
    bool Less(TTreeNode A, TTreeNode B) const;

    // Check boxes (the file-type tree of the deep-scan prompt, the RAID
    // vendor page): nodes added afterwards carry an unticked box.
    void EnableCheckBoxes();
    // False for no node or a node without a box.
    bool IsNodeChecked(TTreeNode ANode) const;
    // Nothing for no node or a node without a box.
    void SetNodeChecked(TTreeNode ANode, bool AChecked);

    TTreeNode AddChild(TTreeNode AParent, const std::string& AText, std::int32_t AImageIndex,
                       std::int32_t AData) override;
    TTreeNode InsertBefore(TTreeNode ASibling, const std::string& AText, std::int32_t AImageIndex,
                           std::int32_t AData) override;
    void Delete(TTreeNode ANode) override;
    TTreeNode Parent(TTreeNode ANode) const override;
    std::int32_t ChildCount(TTreeNode ANode) const override;
    TTreeNode Child(TTreeNode ANode, std::int32_t AIndex) const override;
    std::int32_t IndexOf(TTreeNode ANode) const override;
    std::int32_t Data(TTreeNode ANode) const override;
    void SetData(TTreeNode ANode, std::int32_t AData) override;
    std::string Text(TTreeNode ANode) const override;
    void SetText(TTreeNode ANode, const std::string& AText) override;
    void SetImageIndex(TTreeNode ANode, std::int32_t AImageIndex) override;
    void SortChildren(TTreeNode ANode) override;
    void Expand(TTreeNode ANode) override;
    void Collapse(TTreeNode ANode) override;
    void Select(TTreeNode ANode) override;
    TTreeNode Selected() const override;

private:
    QStandardItem* NewItem(const std::string& AText, std::int32_t AImageIndex, std::int32_t AData);
    QStandardItem* ParentItem(TTreeNode ANode) const;
    void ApplyImage(QStandardItem* AItem);

    QStandardItemModel FModel;
    QTreeView* FView;
    const TImageList* FImages = nullptr;
    QStandardItem* FSelected = nullptr;  // without a view
    bool FCheckBoxes = false;
    std::function<int(TTreeNode, TTreeNode)> FCompare;
};
