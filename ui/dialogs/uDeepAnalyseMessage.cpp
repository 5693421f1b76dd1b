/*
 * Asks which file types a deep analysis should look for and keeps the answer for the scan.
 * ShowDeepAnalyseMessage runs one modal prompt at a time, which holds a chooser with an "all
 * files" switch and a checkable tree of types in groups. The chooser is rebuilt at each show. Ok
 * checks that something is chosen, has PostInfo turn the ticks into a list of extensions and
 * copies it to DeepAnalyseFileTypes. CanDeepFileBeAdded tests extensions against that copy, so it
 * works after the prompt is gone.
 */
#include "ui/dialogs/uDeepAnalyseMessage.h"

#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "fs/windows/e_uSignatures.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/common/uTreeChecks.h"
#include "ui/main/uPictures.h"
#include "ui/main/uSystemIcons.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItem>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>

// Replaced only when Ok is accepted, so a cancelled prompt leaves the previous choice in force.
TMasterFile DeepAnalyseFileTypes;

namespace {

// Points to the prompt on the stack of ShowDeepAnalyseMessage and is null outside that call. It
// must not be kept or deleted by others.
TfDeepAnalyseMessage* ThePrompt = nullptr;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// A choice other than fcTypes accepts any extension. An exception counts as accepted too, so a
// failed test keeps a file instead of losing it.
bool ChoiceAccepts(const TMasterFile& AChoice, const std::string& AExt)
{
    try {
        if (AChoice.FileChoice != TMasterFileChoice::fcTypes)
            return true;
        return StrInArray(AExt, AChoice.FileTypes, false);
    } catch (...) {
        return true;
    }
}

// Every node of the tree, depth first.
void ForEachNode(const TFolderTreeAdapter& ATree, TTreeNode AParent, const std::function<void(TTreeNode)>& AWork)
{
    // A null parent stands for the top level. A node is handled before its children, so a group
    // comes ahead of its types. The work may change ticks but must not add or remove nodes, as the
    // loop counts by position.
    for (int i = 0; i < ATree.ChildCount(AParent); ++i) {
        const TTreeNode N = ATree.Child(AParent, i);
        AWork(N);
        ForEachNode(ATree, N, AWork);
    }
}

}  // namespace

// ---- Chooser -------------------------------------------------------------------

TfrmMasterFileTypes::TfrmMasterFileTypes(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmMasterFileTypes");
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 0);
    rbAllFiles = new QRadioButton("All files", this);
    rbAllFiles->setObjectName("rbAllFiles");
    rbAllFiles->setChecked(true);
    rbFileTypes = new QRadioButton("Chosen file types", this);
    rbFileTypes->setObjectName("rbFileTypes");
    Column->addWidget(rbAllFiles);
    Column->addWidget(rbFileTypes);
    tvFileTypes = new QTreeView(this);
    tvFileTypes->setObjectName("tvFileTypes");
    tvFileTypes->setHeaderHidden(true);
    tvFileTypes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFileTypes->setIndentation(19);
    tvFileTypes->setIconSize(QSize(20, 20));
    tvFileTypes->setContextMenuPolicy(Qt::CustomContextMenu);
    // Matches the "all files" button ticked above. That happened before the signals were
    // connected, so nothing else would disable the tree.
    tvFileTypes->setEnabled(false);
    FTree = new TFolderTreeAdapter(tvFileTypes);
    // The pictures are optional: without frGeneral the tree is built with no image list.
    FTree->SetImages(frGeneral ? &frGeneral->ilFiles20 : nullptr);
    Column->addWidget(tvFileTypes, 1);

    actSelectAll = new QAction("Select All", this);
    actClearSelection = new QAction("Clear Selection", this);
    actInvertSelection = new QAction("Invert Selection", this);
    auto* pnButtons = new QHBoxLayout();
    // Each button takes its text and enabled state from its action, so UpdateActions keeps the
    // buttons and the menu entries in step by changing the action alone.
    for (auto [Button, Action] : {std::pair{&sbtnSelectAll, actSelectAll}, std::pair{&sbtnClearSelection, actClearSelection},
                                  std::pair{&sbtnInvertSelection, actInvertSelection}}) {
        *Button = new QToolButton(this);
        (*Button)->setDefaultAction(Action);
        (*Button)->setAutoRaise(true);
        pnButtons->addWidget(*Button);
    }
    pnButtons->addStretch(1);
    Column->addLayout(pnButtons);

    pmMain = new QMenu(this);
    miSelect = pmMain->addAction("Select");
    pmMain->addSeparator();
    pmMain->addAction(actSelectAll);
    pmMain->addAction(actClearSelection);
    pmMain->addAction(actInvertSelection);
    pmMain->addSeparator();
    miExpandAll = pmMain->addAction("Expand All");
    miCollapseAll = pmMain->addAction("Collapse All");

    // Listening to one button is enough, because the two exclude each other and each switch
    // toggles this one as well.
    connect(rbAllFiles, &QRadioButton::toggled, this, [this] {
        tvFileTypes->setEnabled(rbFileTypes->isChecked());
        UpdateActions();
    });
    connect(actSelectAll, &QAction::triggered, this, [this] { SelectAll(true); });
    connect(actClearSelection, &QAction::triggered, this, [this] { SelectAll(false); });
    connect(actInvertSelection, &QAction::triggered, this, [this] { InvertSelection(); });
    connect(miExpandAll, &QAction::triggered, this, [this] {
        tvFileTypes->expandAll();
        tvFileTypes->scrollTo(tvFileTypes->currentIndex());
    });
    connect(miCollapseAll, &QAction::triggered, this, [this] { tvFileTypes->collapseAll(); });
    connect(miSelect, &QAction::triggered, this, [this] {
        const TTreeNode N = FTree->Selected();
        if (!N || !FTree->ItemOf(N)->isCheckable())
            return;
        // FPropagating is off here, so the change arrives at NodeCheckChanged through itemChanged,
        // just as a click on the box does.
        SetTreeNodeChecked(*FTree, N, !IsTreeNodeChecked(*FTree, N));
    });
    // A box ticked by a click or the Space key.
    connect(&FTree->Model(), &QStandardItemModel::itemChanged, this, [this](QStandardItem* AItem) {
        // Changes made by the code itself also send itemChanged. Without this test each box set
        // during an update would start another update.
        if (!FPropagating)
            NodeCheckChanged(TFolderTreeAdapter::NodeOf(AItem));
    });
    connect(tvFileTypes, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        const QModelIndex I = tvFileTypes->indexAt(APos);
        // The row under the pointer becomes current first, so the menu's Select entry acts on it.
        // A click on empty space keeps the current row.
        if (I.isValid())
            tvFileTypes->setCurrentIndex(I);
        UpdateActions();
        pmMain->popup(tvFileTypes->viewport()->mapToGlobal(APos));
    });
    connect(tvFileTypes->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateActions(); });
}

TfrmMasterFileTypes::~TfrmMasterFileTypes()
{
    // Deleted here while the tree view still exists. The view is a child widget and goes later, in
    // QWidget's destructor.
    delete FTree;
    FTree = nullptr;
}

void TfrmMasterFileTypes::EnableCheckBoxes() { EnableTreeViewCheckBoxes(*FTree); }

void TfrmMasterFileTypes::ChangeLanguage()
{
    rbAllFiles->setText(Q(Lang_MasterFileTypes[2]));
    rbFileTypes->setText(Q(Lang_MasterFileTypes[4]));
    actSelectAll->setText(Q(Lang_e_Controls[27]));
    actClearSelection->setText(Q(Lang_e_Controls[28]));
    actInvertSelection->setText(Q(Lang_e_Controls[26]));
    miExpandAll->setText(Q(Lang_e_Controls[29]));
    miCollapseAll->setText(Q(Lang_e_Controls[30]));
    // The caption of the Select entry depends on the current node, so it is set there and not in
    // the list above.
    UpdateActions();
}

// Each node carries an index as its data: a group its place in the group table, a type its place
// in SearchableFileTypes. Both start at 0, so the number alone does not tell them apart. Readers
// must check for a parent first.
void TfrmMasterFileTypes::FillTree()
{
    FTree->Model().clear();
    std::vector<TTreeNode> Groups;
    for (std::size_t g = 0; g < SearchableFileTypeGroupsLanguageID.size(); ++g)
        Groups.push_back(FTree->AddChild(nullptr, "", SystemIcons ? SystemIcons->FolderNormal : -1,
                                         static_cast<std::int32_t>(g)));
    for (std::size_t i = 0; i < SearchableFileTypes.size(); ++i) {
        const TMasterFileType& T = SearchableFileTypes[i];
        // A type with a group number outside the table is left out, since it would index past the
        // end of Groups.
        if (T.Group < 0 || static_cast<std::size_t>(T.Group) >= Groups.size())
            continue;
        const int Icon = SystemIcons ? SystemIcons->GetFileIcon("file" + T.Ext, false) : -1;
        FTree->AddChild(Groups[static_cast<std::size_t>(T.Group)], T.Caption, Icon, static_cast<std::int32_t>(i));
    }
    for (std::size_t g = 0; g < Groups.size(); ++g)
        FTree->SetText(Groups[g], Lang_MasterFileTypes[SearchableFileTypeGroupsLanguageID[g]]);
    FTree->RefreshImages();
}

// Starts the chooser afresh: new tree, "all files" ticked, groups collapsed. Ticks from an earlier
// show are lost.
void TfrmMasterFileTypes::PrepareInfo()
{
    try {
        ChangeLanguage();
        // Keeps itemChanged from working on a half-built tree while the nodes are added.
        FPropagating = true;
        FillTree();
        FPropagating = false;
        rbAllFiles->setChecked(true);
        tvFileTypes->collapseAll();
        // Sorted by text at every level, without regard to case.
        FTree->SortChildren(nullptr);
        for (int i = 0; i < FTree->ChildCount(nullptr); ++i)
            FTree->SortChildren(FTree->Child(nullptr, i));
        UpdateActions();
    } catch (...) {
        FPropagating = false;
    }
}

// Carries one ticked box over to its related nodes through UpdateVirtualNodeChecks. The flag is
// raised meanwhile, because that helper changes boxes of its own.
void TfrmMasterFileTypes::NodeCheckChanged(TTreeNode ANode)
{
    try {
        if (!ANode || !FTree->ItemOf(ANode)->isCheckable())
            return;
        FPropagating = true;
        UpdateVirtualNodeChecks(FTree->Model(), FTree->ModelIndexOf(ANode));
        FPropagating = false;
        UpdateActions();
    } catch (...) {
        // If the flag stayed up after an exception, later clicks would no longer be passed on.
        FPropagating = false;
    }
}

void TfrmMasterFileTypes::UpdateActions()
{
    try {
        const TTreeNode Sel = FTree->Selected();
        miSelect->setText(Q(Lang_e_Controls[Sel && IsTreeNodeChecked(*FTree, Sel) ? 25 : 24]));
        bool AnyChecked = false, AnyUnchecked = false;
        // With "all files" chosen the tree is disabled, so the walk is skipped and all three
        // actions go off.
        const bool Enabled = tvFileTypes->isEnabled() && FTree->ChildCount(nullptr) > 0;
        if (Enabled)
            ForEachNode(*FTree, nullptr, [&](TTreeNode N) {
                // Groups count along with types where they have a box. If some boxes are ticked
                // and some not, both Select All and Clear Selection are offered; if all are
                // ticked, only Clear Selection is.
                if (!FTree->ItemOf(N)->isCheckable())
                    return;
                (IsTreeNodeChecked(*FTree, N) ? AnyChecked : AnyUnchecked) = true;
            });
        actSelectAll->setEnabled(Enabled && AnyUnchecked);
        actClearSelection->setEnabled(Enabled && AnyChecked);
        actInvertSelection->setEnabled(Enabled);
    } catch (...) {
    }
}

void TfrmMasterFileTypes::SelectAll(bool AChecked)
{
    // Every node is set directly, so passing each change on would be repeated work. The actions
    // are refreshed once at the end instead.
    FPropagating = true;
    ForEachNode(*FTree, nullptr, [&](TTreeNode N) { SetTreeNodeChecked(*FTree, N, AChecked); });
    FPropagating = false;
    UpdateActions();
}

void TfrmMasterFileTypes::InvertSelection()
{
    FPropagating = true;
    for (int g = 0; g < FTree->ChildCount(nullptr); ++g) {
        const TTreeNode Group = FTree->Child(nullptr, g);
        // Read before the children are flipped, so it holds the group's state from before the
        // inversion.
        const bool WasChecked = IsTreeNodeChecked(*FTree, Group);
        bool AnyChild = false;
        for (int c = 0; c < FTree->ChildCount(Group); ++c) {
            const TTreeNode Child = FTree->Child(Group, c);
            SetTreeNodeChecked(*FTree, Child, !IsTreeNodeChecked(*FTree, Child));
            AnyChild = AnyChild || IsTreeNodeChecked(*FTree, Child);
        }
        // A group that was ticked stays so only if a child is ticked after the flip. With A and B
        // ticked out of A, B and C, C ends up ticked and the group stays ticked; with all three
        // ticked none is left and the group is cleared. A group without children simply flips.
        SetTreeNodeChecked(*FTree, Group, !WasChecked || AnyChild);
    }
    FPropagating = false;
    UpdateActions();
}

bool TfrmMasterFileTypes::IsFilesChosen() const
{
    if (rbAllFiles->isChecked())
        return true;
    bool Any = false;
    ForEachNode(*FTree, nullptr, [&](TTreeNode N) {
        // Only nodes with a parent count, since a ticked group without a ticked type gives no
        // extension to search for.
        Any = Any || (FTree->Parent(N) && IsTreeNodeChecked(*FTree, N));
    });
    return Any;
}

// Freezes the ticks into FFileTypes. Later clicks do not reach it until the next call, so callers
// must run this before reading the choice.
void TfrmMasterFileTypes::PostInfo()
{
    FFileTypes.FileChoice = rbAllFiles->isChecked() ? TMasterFileChoice::fcAll : TMasterFileChoice::fcTypes;
    // Emptied first, so a second call does not add the same extensions twice. For "all files" the
    // list stays empty.
    FFileTypes.FileTypes.clear();
    if (FFileTypes.FileChoice != TMasterFileChoice::fcTypes)
        return;
    ForEachNode(*FTree, nullptr, [&](TTreeNode N) {
        const std::int32_t Index = FTree->Data(N);
        if (FTree->Parent(N) && IsTreeNodeChecked(*FTree, N) && Index >= 0 &&
            static_cast<std::size_t>(Index) < SearchableFileTypes.size())
            FFileTypes.FileTypes.push_back(SearchableFileTypes[static_cast<std::size_t>(Index)].Ext);
    });
}

// Answers from the last PostInfo, not from the boxes as they stand now.
bool TfrmMasterFileTypes::CanFileBeAdded(const std::string& anExt) const
{
    return ChoiceAccepts(FFileTypes, anExt);
}

// ---- Prompt --------------------------------------------------------------------

TfDeepAnalyseMessage::TfDeepAnalyseMessage(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fDeepAnalyseMessage");
    setModal(true);
    setFixedSize(620, 443);
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 8);
    auto* pnTop = new QWidget(this);
    pnTop->setAutoFillBackground(true);
    QPalette P = pnTop->palette();
    P.setColor(QPalette::Window, Qt::white);
    pnTop->setPalette(P);
    auto* TopRow = new QHBoxLayout(pnTop);
    lblInfo = new QLabel("Using deep analysis, the program will search for deleted files based on signatures (file "
                         "contents search). The task may take up to several hours (depending on the size of the drive).",
                         pnTop);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setTextFormat(Qt::PlainText);
    lblInfo->setWordWrap(true);
    imgLogo = new QLabel(pnTop);
    imgLogo->setFixedSize(48, 48);
    imgLogo->setPixmap(ProgramIcon48());
    TopRow->addWidget(lblInfo, 1);
    TopRow->addWidget(imgLogo);
    Column->addWidget(pnTop);

    auto* Middle = new QHBoxLayout();
    Middle->setContentsMargins(12, 8, 12, 8);
    imgWizard = new QLabel(this);
    imgWizard->setFixedWidth(150);
    imgWizard->setAlignment(Qt::AlignCenter);
    imgWizard->setPixmap(MasterPicture());
    Middle->addWidget(imgWizard);
    frmMasterFileTypes = new TfrmMasterFileTypes(this);
    // Comes before the first show, where PrepareInfo fills the tree with nodes.
    frmMasterFileTypes->EnableCheckBoxes();
    Middle->addWidget(frmMasterFileTypes, 1);
    Column->addLayout(Middle, 1);

    auto* Line = new QFrame(this);
    Line->setFrameShape(QFrame::HLine);
    Line->setFrameShadow(QFrame::Sunken);
    Column->addWidget(Line);
    auto* pnButtons = new QHBoxLayout();
    pnButtons->setContentsMargins(12, 0, 12, 0);
    btnHelp = new QPushButton("Help", this);
    btnHelp->setShortcut(QKeySequence(Qt::Key_F1));
    btnOk = new QPushButton("Ok", this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", this);
    pnButtons->addWidget(btnHelp);
    pnButtons->addStretch(1);
    pnButtons->addWidget(btnOk);
    pnButtons->addWidget(btnCancel);
    Column->addLayout(pnButtons);
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic("using_content_aware.htm"); });
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Last, because it sets the text of widgets that must already exist.
    ApplyLanguage();
}

TfDeepAnalyseMessage::~TfDeepAnalyseMessage() = default;

void TfDeepAnalyseMessage::ApplyLanguage()
{
    setWindowTitle(Q(Lang_e_General[18]));
    // An empty language entry keeps the English text given in the constructor.
    if (!Lang_Message[4].empty())
        lblInfo->setText(Q(Lang_Message[4]));
    btnOk->setText(Q(Lang_e_Controls[0]));
    btnCancel->setText(Q(Lang_e_Controls[1]));
    btnHelp->setText(Q(Lang_e_Controls[2]));
}

void TfDeepAnalyseMessage::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    frmMasterFileTypes->PrepareInfo();
    btnOk->setFocus();
}

void TfDeepAnalyseMessage::btnOkClick()
{
    try {
        // Checked before PostInfo, because an empty list of types would make the scan look for
        // nothing. In that case a message is shown and the prompt stays open.
        if (frmMasterFileTypes->IsFilesChosen()) {
            frmMasterFileTypes->PostInfo();
            // Copied before accept(), so the choice is in place when ShowDeepAnalyseMessage
            // returns true.
            DeepAnalyseFileTypes = frmMasterFileTypes->FileTypes();
            accept();
            return;
        }
        ShowMessageBox(Lang_MasterFileTypes[12], EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
        frmMasterFileTypes->tvFileTypes->setFocus();
    } catch (...) {
    }
}

bool ShowDeepAnalyseMessage(QWidget* AParent)
{
    // A call made while a prompt is open returns false, which the caller cannot tell from Cancel.
    if (ThePrompt)
        return false;
    bool Result = false;
    try {
        TfDeepAnalyseMessage Prompt(AParent);
        ThePrompt = &Prompt;
        SaveRestoreFormPosition(&Prompt, true);
        Result = Prompt.exec() == QDialog::Accepted;
        SaveRestoreFormPosition(&Prompt, false);
    } catch (...) {
        Result = false;
    }
    // Placed after the try block so that it also runs after an exception. The prompt is already
    // destroyed here, and a pointer left behind would block later calls and be handed out by
    // DeepAnalyseMessage().
    ThePrompt = nullptr;
    return Result;
}

// The pointer is set a little before exec() shows the window, so visibility is tested as well.
bool IsDeepAnalyseMessageShowing() { return ThePrompt && ThePrompt->isVisible(); }

TfDeepAnalyseMessage* DeepAnalyseMessage() { return ThePrompt; }

bool CanDeepFileBeAdded(const std::string& AExt) { return ChoiceAccepts(DeepAnalyseFileTypes, AExt); }
