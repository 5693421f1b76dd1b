// An in-memory folder tree for the programs without a window (the probe)
// and for tests of TFolders: nodes own their children, handles are the node
// addresses, and every call is recorded where a test needs to see it
// (deleted and expanded nodes, the selection). Only one implementation of
// the tree may be linked into a program: the window has its own.
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "e_uFolderTree.h"

// A node is owned by its parent's Children and points back through Parent without owning it. Each
// node is allocated on its own, so its address, which is the handle, stays valid while siblings
// are added, removed or sorted, until the node or one of its ancestors is deleted.
struct TTreeNodeHandle {
    std::string Text;
    std::int32_t Image = -1;
    std::int32_t Data = 0;
    bool Expanded = false;
    // Top-level nodes point to the tree's Root; only Root itself has nullptr here.
    TTreeNodeHandle* Parent = nullptr;
    std::vector<std::unique_ptr<TTreeNodeHandle>> Children;
};

// A null handle stands for the top level wherever children are added, counted, listed or sorted.
// The tree object must stay in place once it has nodes, because the top-level ones store the
// address of Root.
class TMemoryFolderTree : public IFolderTree {
public:
    TTreeNodeHandle Root;  // holds the top-level nodes
    TTreeNode SelectedNode = nullptr;
    // Counts calls of Delete that had a node; removing a node with its whole subtree adds one.
    std::int32_t DeletedCount = 0;

    TTreeNode AddChild(TTreeNode AParent, const std::string& AText, std::int32_t AImage,
                       std::int32_t AData) override
    {
        TTreeNodeHandle* p = AParent ? AParent : &Root;
        p->Children.push_back(Make(p, AText, AImage, AData));
        return p->Children.back().get();
    }
    // With the siblings A and B, inserting before B finds position 1 and gives A, new, B. A null
    // sibling means the front of the top level.
    TTreeNode InsertBefore(TTreeNode ASibling, const std::string& AText, std::int32_t AImage,
                           std::int32_t AData) override
    {
        TTreeNodeHandle* p = ASibling ? ASibling->Parent : &Root;
        const std::int32_t at = ASibling ? IndexOf(ASibling) : 0;
        p->Children.insert(p->Children.begin() + at, Make(p, AText, AImage, AData));
        return p->Children[static_cast<std::size_t>(at)].get();
    }
    void Delete(TTreeNode ANode) override
    {
        if (!ANode)
            return;
        // Must run before the erase: IsBelow walks the Parent pointers of nodes that the erase
        // frees, and the selection would otherwise keep a dangling handle.
        if (SelectedNode && (SelectedNode == ANode || IsBelow(SelectedNode, ANode)))
            SelectedNode = nullptr;
        ++DeletedCount;
        auto& siblings = ANode->Parent->Children;
        // Destroys the node together with everything below it, so handles to its descendants
        // become invalid too.
        siblings.erase(siblings.begin() + IndexOf(ANode));
    }
    // Hides Root from callers: a top-level node reports no parent.
    TTreeNode Parent(TTreeNode ANode) const override
    {
        return ANode && ANode->Parent != &Root ? ANode->Parent : nullptr;
    }
    std::int32_t ChildCount(TTreeNode ANode) const override
    {
        return static_cast<std::int32_t>((ANode ? ANode : &Root)->Children.size());
    }
    TTreeNode Child(TTreeNode ANode, std::int32_t AIndex) const override
    {
        const auto& c = (ANode ? ANode : &Root)->Children;
        return AIndex >= 0 && AIndex < static_cast<std::int32_t>(c.size()) ? c[static_cast<std::size_t>(AIndex)].get()
                                                                            : nullptr;
    }
    // Searches the parent's list, so the cost grows with the number of siblings, and a stored
    // index goes stale after an insert, delete or sort.
    std::int32_t IndexOf(TTreeNode ANode) const override
    {
        if (!ANode)
            return -1;
        const auto& c = ANode->Parent->Children;
        for (std::size_t i = 0; i < c.size(); ++i)
            if (c[i].get() == ANode)
                return static_cast<std::int32_t>(i);
        return -1;
    }
    std::int32_t Data(TTreeNode ANode) const override { return ANode ? ANode->Data : 0; }
    void SetData(TTreeNode ANode, std::int32_t AData) override
    {
        if (ANode)
            ANode->Data = AData;
    }
    std::string Text(TTreeNode ANode) const override { return ANode ? ANode->Text : std::string(); }
    void SetText(TTreeNode ANode, const std::string& AText) override
    {
        if (ANode)
            ANode->Text = AText;
    }
    void SetImageIndex(TTreeNode ANode, std::int32_t AImage) override
    {
        if (ANode)
            ANode->Image = AImage;
    }
    // Sorts one level only, ignoring letter case. Equal texts keep their order, and handles stay
    // valid because only the owning pointers move.
    void SortChildren(TTreeNode ANode) override
    {
        auto& c = (ANode ? ANode : &Root)->Children;
        std::stable_sort(c.begin(), c.end(), [](const auto& A, const auto& B) { return Lower(A->Text) < Lower(B->Text); });
    }
    void Expand(TTreeNode ANode) override
    {
        if (ANode)
            ANode->Expanded = true;
    }
    void Collapse(TTreeNode ANode) override
    {
        if (ANode)
            ANode->Expanded = false;
    }
    void Select(TTreeNode ANode) override { SelectedNode = ANode; }
    TTreeNode Selected() const override { return SelectedNode; }

    // Texts of a node's children (nullptr: top level), "" for spacers and placeholders.
    std::vector<std::string> ChildTexts(TTreeNode ANode) const
    {
        std::vector<std::string> r;
        for (const auto& c : (ANode ? ANode : &Root)->Children)
            r.push_back(c->Text);
        return r;
    }
    // Follows the same order as ChildTexts, so the two results can be compared position by
    // position.
    std::vector<std::int32_t> ChildData(TTreeNode ANode) const
    {
        std::vector<std::int32_t> r;
        for (const auto& c : (ANode ? ANode : &Root)->Children)
            r.push_back(c->Data);
        return r;
    }

private:
    // Sets the parent link but does not insert the node; the caller must put it into the Children
    // of that same parent, or IndexOf cannot find it.
    static std::unique_ptr<TTreeNodeHandle> Make(TTreeNodeHandle* AParent, const std::string& AText,
                                                 std::int32_t AImage, std::int32_t AData)
    {
        auto n = std::make_unique<TTreeNodeHandle>();
        n->Text = AText;
        n->Image = AImage;
        n->Data = AData;
        n->Parent = AParent;
        return n;
    }
    // Starts at the parent, so a node is not below itself, which is why Delete compares the two
    // handles separately. The walk ends after Root, whose Parent is null.
    static bool IsBelow(TTreeNode ANode, TTreeNode AAncestor)
    {
        for (TTreeNode p = ANode->Parent; p; p = p->Parent)
            if (p == AAncestor)
                return true;
        return false;
    }
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of UTF-8 text can have as plain char.
    static std::string Lower(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
};
