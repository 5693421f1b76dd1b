/*
 * Holds the five wizard pages of an FTP upload: naming options, the tree of files to send, the
 * connection settings, a browser of the server's folders and the progress page. Each constructor
 * builds and wires the widgets, and PrepareInfo later puts in the translated texts and starting
 * values. The option pages copy between widgets and global settings in ApplySettings, while the
 * other pages leave the real work to their Files, Client and Run members and mirror the state of
 * these. Results come back through callbacks such as OnHistory, OnLog and OnChecksChanged, so
 * those are set before any work starts.
 */
#include "recovery/ui/uFTPPages.h"

#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "recovery/e_uRecoveryLink.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uListRoutines.h"
#include "ui/common/uMessages.h"
#include "ui/common/uSecretStore.h"
#include "ui/main/uBitmaps.h"
#include "ui/main/uSystemIcons.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QStyle>
#include <QTime>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>

namespace {

// Q and S convert between the UTF-8 strings of the engine side and the QString of the widgets.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }
std::string S(const QString& AText) { return AText.toStdString(); }

// Also measured in TfrmFTPClient::PrepareInfo to size the history's time column; the fixed
// HH:mm:ss form keeps the texts about equally wide.
QString TimeText() { return QTime::currentTime().toString("HH:mm:ss"); }

QIcon FolderIcon() { return QApplication::style()->standardIcon(QStyle::SP_DirIcon); }
QIcon FileIcon() { return QApplication::style()->standardIcon(QStyle::SP_FileIcon); }

// A picture of the shared 20-pixel file icons, else the style's icon (no
// shared icons, e.g. before start-up made them).
QIcon SharedIcon(int AIndex, const QIcon& AFallback)
{
    // A negative index is how callers say that they have no shared picture; it leads to the
    // fallback, as does an index whose picture comes back null.
    if (frGeneral && AIndex >= 0) {
        const QPixmap P = frGeneral->ilFiles20.Get(AIndex);
        if (!P.isNull())
            return QIcon(P);
    }
    return AFallback;
}

}  // namespace

// ---- Sheet 7 -------------------------------------------------------------------

TfrmFTPRecoveryOptions::TfrmFTPRecoveryOptions(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmFTPRecoveryOptions");
    auto* L = new QVBoxLayout(this);
    cbRestoreFolders = new QCheckBox(this);
    cbRestoreFolders->setObjectName("cbRestoreFolders");
    cbReplaceSymbols = new QCheckBox(this);
    cbReplaceSymbols->setObjectName("cbReplaceSymbols");
    edUnknownSymbols = new QLineEdit(this);
    edUnknownSymbols->setObjectName("edUnknownSymbols");
    edUnknownSymbols->setMaximumWidth(40);
    auto* Row = new QHBoxLayout();
    Row->addWidget(cbReplaceSymbols);
    Row->addWidget(edUnknownSymbols);
    Row->addStretch(1);
    L->addWidget(cbRestoreFolders);
    L->addLayout(Row);
    L->addStretch(1);
    // toggled fires on changes made by the program too, so the edit box follows the check box
    // however it was changed.
    connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this] { cbReplaceSymbolsClick(); });
    // One character that names may hold; any other key leaves the text.
    connect(edUnknownSymbols, &QLineEdit::textEdited, this, [this](const QString& AText) {
        static QString Last;
        if (AText.isEmpty()) {
            Last.clear();
            return;
        }
        // Only the last character of the text is considered: "_-" gives "-".
        const QString typed = AText.size() > Last.size() ? AText.mid(AText.size() - 1) : AText.right(1);
        const std::string c = S(typed);
        // The character must pass both name checks and must not be a dot. A refused one leaves
        // Last untouched, so the line below puts the earlier accepted character back.
        if (TFiles::RightName(c) == 0 && IsValidSaveFileName(c) && c != ".")
            Last = typed;
        // setText does not emit textEdited, so this write does not call the handler again.
        edUnknownSymbols->setText(Last);
    });
}

// Enables the replacement character only while replacing is on. The focus moves there only if the
// page is visible, so loading the settings of a hidden page does not move it.
void TfrmFTPRecoveryOptions::cbReplaceSymbolsClick()
{
    edUnknownSymbols->setEnabled(cbReplaceSymbols->isChecked());
    if (edUnknownSymbols->isEnabled() && isVisible())
        edUnknownSymbols->setFocus();
}

void TfrmFTPRecoveryOptions::PrepareInfo()
{
    cbRestoreFolders->setText(Q(Lang_MasterFTPRecoveryOptions[3]));
    cbReplaceSymbols->setText(Q(Lang_MasterFTPRecoveryOptions[4]));
    ApplySettings(true);
}

// One method for both directions: true loads the globals into the widgets, false stores the
// widgets in the globals. Keeping the two halves side by side helps to keep them in step when an
// option is added.
void TfrmFTPRecoveryOptions::ApplySettings(bool AToForm)
{
    if (AToForm) {
        cbRestoreFolders->setChecked(MasterRecoveryFolders);
        cbReplaceSymbols->setChecked(MasterRecoveryCanReplaceSymbols);
        edUnknownSymbols->setText(Q(MasterRecoveryUnknownSymbols).left(1));
        // Called directly because toggled stays silent when setChecked does not change the state,
        // and the edit box must be right in that case too.
        cbReplaceSymbolsClick();
    } else {
        MasterRecoveryFolders = cbRestoreFolders->isChecked();
        MasterRecoveryCanReplaceSymbols = cbReplaceSymbols->isChecked();
        MasterRecoveryUnknownSymbols = S(edUnknownSymbols->text());
    }
}

// ---- Sheet 8 -------------------------------------------------------------------

TFTPFilesModel::TFTPFilesModel(TFTPFiles& AFiles, QObject* AParent) : QAbstractItemModel(AParent), FFiles(AFiles) {}

// An index carries its node number plus one, so node 0 is stored as 1. An invalid index, which Qt
// uses for the invisible root, becomes -1, and the tree is asked for the children of -1 to get the
// top level.
int TFTPFilesModel::NodeOf(const QModelIndex& AIndex) const
{
    return AIndex.isValid() ? int(AIndex.internalId()) - 1 : -1;
}

// Builds the index of a node by finding its place among its parent's children, since Qt needs the
// row as well as the node. With siblings 4, 7, 9, node 7 becomes row 1 with the id 8. A number
// that is not a node gives an invalid index.
QModelIndex TFTPFilesModel::IndexOf(int ANode) const
{
    if (!FFiles.Tree.IsNode(ANode))
        return {};
    const std::vector<int>& siblings = FFiles.Tree.Children(FFiles.Tree.Node(ANode).Parent);
    const auto it = std::find(siblings.begin(), siblings.end(), ANode);
    return it == siblings.end() ? QModelIndex() : createIndex(int(it - siblings.begin()), 0, quintptr(ANode + 1));
}

// The way down: the row picks a child of the parent node, and the child's number plus one goes
// into the index for NodeOf to read back. Other columns and rows out of range give an invalid
// index.
QModelIndex TFTPFilesModel::index(int ARow, int AColumn, const QModelIndex& AParent) const
{
    const std::vector<int>& c = FFiles.Tree.Children(NodeOf(AParent));
    if (AColumn != 0 || ARow < 0 || std::size_t(ARow) >= c.size())
        return {};
    return createIndex(ARow, 0, quintptr(c[std::size_t(ARow)] + 1));
}

// The way up: IndexOf returns an invalid index for a parent number that is not a node, which Qt
// reads as "this item is at the top level".
QModelIndex TFTPFilesModel::parent(const QModelIndex& AChild) const
{
    const int n = NodeOf(AChild);
    return FFiles.Tree.IsNode(n) ? IndexOf(FFiles.Tree.Node(n).Parent) : QModelIndex();
}

int TFTPFilesModel::rowCount(const QModelIndex& AParent) const
{
    // By Qt's convention only column 0 has children.
    if (AParent.column() > 0)
        return 0;
    return int(FFiles.Tree.Children(NodeOf(AParent)).size());
}

QVariant TFTPFilesModel::data(const QModelIndex& AIndex, int ARole) const
{
    const int n = NodeOf(AIndex);
    if (!FFiles.Tree.IsNode(n))
        return {};
    const TFTPTree::TNode& node = FFiles.Tree.Node(n);
    switch (ARole) {
    case Qt::DisplayRole:
    // The edit role gives the same name as the display role, so the inline editor opens with the
    // present name in it.
    case Qt::EditRole: return Q(node.Data.Name);
    case Qt::CheckStateRole: return node.Checked ? Qt::Checked : Qt::Unchecked;
    case Qt::DecorationRole:
        return SharedIcon(node.Data.ImageIndex, node.Data.IsFolder ? FolderIcon() : FileIcon());
    default: return {};
    }
}

// Receives both kinds of change made in the view: a click on a check mark and a finished name
// edit. Returning false tells the view that nothing was changed, so the old name stays.
bool TFTPFilesModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole)
{
    const int n = NodeOf(AIndex);
    if (!FFiles.Tree.IsNode(n))
        return false;
    if (ARole == Qt::CheckStateRole) {
        FFiles.Tree.SetChecked(n, AValue.toInt() == Qt::Checked);
        // The page connects this signal to Reshow, which applies the stored open and closed states
        // again and repaints the view.
        emit layoutChanged();
        if (OnChecksChanged)
            OnChecksChanged();
        return true;
    }
    if (ARole == Qt::EditRole) {
        int error = 0;
        const std::string name = S(AValue.toString());
        // An edit that ends with the same name is dropped before RenameNode, so it brings up no
        // message.
        if (name == FFiles.Tree.Node(n).Data.Name)
            return false;
        // On failure error selects the message: 1 is for characters that are not allowed, 2 for a
        // text that names the entry and differs for folders and files. Any other code is refused
        // without a message.
        if (!FFiles.RenameNode(n, name, error)) {
            if (error == 1)
                ShowInvalidNameCharsMessage();
            else if (error == 2)
                ShowMessageBox(FormatLangText(Lang_MasterFTPFiles[FFiles.Tree.Node(n).Data.IsFolder ? 3 : 2], {name}),
                               EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            return false;
        }
        emit layoutAboutToBeChanged();
        emit layoutChanged();
        return true;
    }
    return false;
}

// Check marks can be set on every valid row, but names can be edited only while EditingAllowed is
// set, which ValidateButtons does when there is a current node.
Qt::ItemFlags TFTPFilesModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    if (EditingAllowed)
        f |= Qt::ItemIsEditable;
    return f;
}

// Needed after the tree's contents were replaced, because indexes the view still holds carry old
// node numbers. A reset also makes the view forget which folders are open, so AddFiles calls
// Reshow after it.
void TFTPFilesModel::Reset()
{
    beginResetModel();
    endResetModel();
}

TfrmFTPFiles::TfrmFTPFiles(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmFTPFiles");
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    // The model works on the page's own Files member by reference, so changes made directly in
    // Files.Tree are what the model returns next.
    Model = new TFTPFilesModel(Files, this);
    vstFiles = new QTreeView(this);
    vstFiles->setObjectName("vstFiles");
    vstFiles->setModel(Model);
    vstFiles->setHeaderHidden(true);
    vstFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    vstFiles->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    vstFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setText("Added Size: 0 bytes (files: 0, folders: 0)");
    auto* Bar = new QHBoxLayout();
    btnSelectAll = new QToolButton(this);
    btnClearSelection = new QToolButton(this);
    btnRename = new QToolButton(this);
    btnSelectAll->setObjectName("btnSelectAll");
    btnClearSelection->setObjectName("btnClearSelection");
    btnRename->setObjectName("btnRename");
    Bar->addWidget(lblInfo, 1);
    Bar->addWidget(btnSelectAll);
    Bar->addWidget(btnClearSelection);
    Bar->addWidget(btnRename);
    L->addWidget(vstFiles, 1);
    L->addLayout(Bar);
    // Runs only for check marks set through the model. SelectAll and miSelectClick change the tree
    // directly and therefore call both methods themselves.
    Model->OnChecksChanged = [this] {
        ValidateButtons();
        ValidateCounters();
    };
    connect(btnSelectAll, &QToolButton::clicked, this, [this] { SelectAll(true); });
    connect(btnClearSelection, &QToolButton::clicked, this, [this] { SelectAll(false); });
    // Only opens the inline editor; the new name comes back through the model's setData with the
    // edit role.
    connect(btnRename, &QToolButton::clicked, this, [this] {
        if (vstFiles->currentIndex().isValid())
            vstFiles->edit(vstFiles->currentIndex());
    });
    // The open state is kept in the node as well as in the view, so it outlives a model reset and
    // lets ValidateButtons tell which folders are open.
    connect(vstFiles, &QTreeView::expanded, this, [this](const QModelIndex& I) {
        if (Files.Tree.IsNode(Model->NodeOf(I)))
            Files.Tree.Node(Model->NodeOf(I)).Expanded = true;
        ValidateButtons();
    });
    connect(vstFiles, &QTreeView::collapsed, this, [this](const QModelIndex& I) {
        if (Files.Tree.IsNode(Model->NodeOf(I)))
            Files.Tree.Node(Model->NodeOf(I)).Expanded = false;
        ValidateButtons();
    });
    connect(Model, &QAbstractItemModel::layoutChanged, this, [this] { Reshow(); });
    pmMain = new QMenu(this);
    pmMain->setObjectName("pmMain");
    miSelect = pmMain->addAction(QString(), this, [this] { miSelectClick(); });
    pmMain->addSeparator();
    miSelectAll = pmMain->addAction(QString(), this, [this] { SelectAll(true); });
    miClearSelection = pmMain->addAction(QString(), this, [this] { SelectAll(false); });
    pmMain->addSeparator();
    miExpandAll = pmMain->addAction(QString(), this, [this] { ExpandAll(true); });
    miCollapseAll = pmMain->addAction(QString(), this, [this] { ExpandAll(false); });
    pmMain->addSeparator();
    // The menu item presses the button instead of repeating its code; a disabled button ignores
    // click(), so both obey the same condition.
    miRename = pmMain->addAction(QString(), btnRename, &QToolButton::click);
    // The selection model exists only once setModel has run, so these connections must come after
    // it. Giving the view another model would replace the selection model and leave them behind.
    connect(vstFiles->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { ValidateButtons(); });
    connect(vstFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { ValidateButtons(); });
    connect(vstFiles, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        // Brings the texts and enabled states up to date before the menu opens.
        ValidateButtons();
        pmMain->exec(vstFiles->viewport()->mapToGlobal(APos));
    });
}

// Copies the Expanded flags of the nodes into the view. The view's expanded and collapsed signals
// then write the same value back into the node, so the two do not drift apart.
void TfrmFTPFiles::Reshow()
{
    for (const int n : Files.Tree.PreOrder())
        vstFiles->setExpanded(Model->IndexOf(n), Files.Tree.Node(n).Expanded);
    vstFiles->viewport()->update();
}

void TfrmFTPFiles::PrepareInfo()
{
    btnSelectAll->setText(Q(Lang_e_Controls[27]));
    btnSelectAll->setToolTip(Q(Lang_e_Controls[27]));
    btnClearSelection->setText(Q(Lang_e_Controls[28]));
    btnRename->setText(Q(Lang_e_Controls[9]));
    miSelectAll->setText(Q(Lang_e_Controls[27]));
    miClearSelection->setText(Q(Lang_e_Controls[28]));
    miExpandAll->setText(Q(Lang_e_Controls[29]));
    miCollapseAll->setText(Q(Lang_e_Controls[30]));
    miRename->setText(Q(Lang_e_Controls[9]));
    // The order matters: Files prepares its data first, then the model drops its old indexes, and
    // only then are buttons and counters worked out from the new state.
    Files.PrepareInfo();
    Model->Reset();
    ValidateButtons();
    ValidateCounters();
}

// Adds the files to the tree and then rebuilds what the view shows: the reset loses the open
// folders, Reshow restores them from the nodes, and the buttons and the size line follow.
void TfrmFTPFiles::AddFiles()
{
    Files.AddFiles();
    Model->Reset();
    Reshow();
    ValidateButtons();
    ValidateCounters();
}

void TfrmFTPFiles::SelectAll(bool AChecked)
{
    Files.Tree.SetAllChecked(AChecked);
    // The tree was changed behind the model's back, so no signal reaches the view and it has to be
    // told to repaint the check marks.
    vstFiles->viewport()->update();
    ValidateButtons();
    ValidateCounters();
}

// Finds the selected node that stands highest in the tree, because Qt returns the selection in no
// promised order. Returns -1 when nothing is selected.
int TfrmFTPFiles::FirstSelectedNode() const
{
    const QItemSelectionModel* Sel = vstFiles->selectionModel();
    if (!Sel || !Sel->hasSelection())
        return -1;
    const QModelIndexList Selected = Sel->selectedIndexes();
    // The common case of a single selected row is answered without walking the tree.
    if (Selected.size() == 1)
        return Files.Tree.IsNode(Model->NodeOf(Selected.front())) ? Model->NodeOf(Selected.front()) : -1;
    // The tree's order, by rank, without a look-up per node.
    const std::vector<int> Order = Files.Tree.PreOrder();
    std::vector<int> Rank;
    // Turns the order into a table from node number to position. For the order 3, 0, 5 the ranks
    // are 3 to 0, 0 to 1 and 5 to 2, so a selection of 5 and 0 yields node 0. Numbers that do not
    // occur keep -1.
    for (std::size_t r = 0; r < Order.size(); ++r) {
        if (std::size_t(Order[r]) >= Rank.size())
            Rank.resize(std::size_t(Order[r]) + 1, -1);
        Rank[std::size_t(Order[r])] = int(r);
    }
    int First = -1;
    for (const QModelIndex& I : Selected) {
        const int n = Model->NodeOf(I);
        // Nodes without a rank are passed over; among the rest the lowest rank wins.
        if (n >= 0 && std::size_t(n) < Rank.size() && Rank[std::size_t(n)] >= 0 &&
            (First < 0 || Rank[std::size_t(n)] < Rank[std::size_t(First)]))
            First = n;
    }
    return First;
}

// Toggles the selected rows as a group: they all get the opposite of the first one's state, so a
// mixed selection becomes uniform. If the first is checked and the second is not, both end up
// unchecked. Without a selection the current row alone is toggled.
void TfrmFTPFiles::miSelectClick()
{
    const int first = FirstSelectedNode();
    if (first >= 0) {
        // Read once before the loop, because the loop changes the very node it is taken from.
        const bool check = !Files.Tree.Node(first).Checked;
        for (const QModelIndex& I : vstFiles->selectionModel()->selectedIndexes())
            if (Files.Tree.IsNode(Model->NodeOf(I)))
                Files.Tree.SetChecked(Model->NodeOf(I), check);
    } else if (Files.Tree.IsNode(Model->NodeOf(vstFiles->currentIndex()))) {
        const int n = Model->NodeOf(vstFiles->currentIndex());
        Files.Tree.SetChecked(n, !Files.Tree.Node(n).Checked);
    }
    vstFiles->viewport()->update();
    ValidateButtons();
    ValidateCounters();
}

// Sets the flags in the tree first and lets Reshow carry them into the view. Nodes without
// children are left alone, as they have nothing to open.
void TfrmFTPFiles::ExpandAll(bool AExpand)
{
    for (const int n : Files.Tree.PreOrder())
        if (!Files.Tree.Children(n).empty())
            Files.Tree.Node(n).Expanded = AExpand;
    Reshow();
    ValidateButtons();
}

// Works out all button and menu states in one pass over the tree, so that a command is offered
// only when it would change something: Select all needs an unchecked node, Expand all a closed
// node with children. Whatever changes checks, selection, focus or open folders has to end in a
// call of this.
void TfrmFTPFiles::ValidateButtons()
{
    bool someUnchecked = false, someChecked = false, someCollapsed = false, someExpanded = false;
    for (const int n : Files.Tree.PreOrder()) {
        // The conditional picks one of the two variables and the assignment sets it, so each node
        // marks exactly one of them.
        const TFTPTree::TNode& node = Files.Tree.Node(n);
        (node.Checked ? someChecked : someUnchecked) = true;
        if (!node.Children.empty())
            (node.Expanded ? someExpanded : someCollapsed) = true;
    }
    const int focused = Model->NodeOf(vstFiles->currentIndex());
    const bool hasFocused = Files.Tree.IsNode(focused);
    const int first = FirstSelectedNode();
    // Select follows the first selected node, else the focused one.
    const int decides = first >= 0 ? first : focused;
    const bool checked = Files.Tree.IsNode(decides) && Files.Tree.Node(decides).Checked;
    // The item's text tells what miSelectClick will do, so both must go by the same node: 25 is
    // used when that node is checked, 24 when it is not.
    miSelect->setText(Q(Lang_e_Controls[checked ? 25 : 24]));
    miSelect->setEnabled(first >= 0 || hasFocused);
    btnSelectAll->setEnabled(someUnchecked);
    miSelectAll->setEnabled(someUnchecked);
    btnClearSelection->setEnabled(someChecked);
    miClearSelection->setEnabled(someChecked);
    miExpandAll->setEnabled(someCollapsed);
    miCollapseAll->setEnabled(someExpanded);
    btnRename->setEnabled(hasFocused);
    miRename->setEnabled(hasFocused);
    Model->EditingAllowed = hasFocused;
}

// Has the tree's totals counted again before the text is built from them; the label would
// otherwise show the state before the last change.
void TfrmFTPFiles::ValidateCounters()
{
    Files.ValidateCounters();
    lblInfo->setText(Q(Files.InfoText()));
}

// ---- Sheet 9 -------------------------------------------------------------------

TfrmFTPOptions::TfrmFTPOptions(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmFTPOptions");
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    gbFTP = new QGroupBox(this);
    gbFTP->setObjectName("gbFTP");
    auto* G = new QGridLayout(gbFTP);
    // These three small helpers create a widget and give it its object name, so that each field
    // below takes one line; the last argument of edit hides the typed characters.
    const auto edit = [](QWidget* AParentWidget, const char* AName, bool APassword) {
        auto* E = new QLineEdit(AParentWidget);
        E->setObjectName(AName);
        if (APassword)
            E->setEchoMode(QLineEdit::Password);
        return E;
    };
    const auto label = [](QWidget* AParentWidget, const char* AName) {
        auto* Lb = new QLabel(AParentWidget);
        Lb->setObjectName(AName);
        return Lb;
    };
    const auto box = [](QWidget* AParentWidget, const char* AName) {
        auto* B = new QCheckBox(AParentWidget);
        B->setObjectName(AName);
        return B;
    };
    lblServerName = label(gbFTP, "lblServerName");
    edServerName = edit(gbFTP, "edServerName", false);
    lblUserName = label(gbFTP, "lblUserName");
    edUserName = edit(gbFTP, "edUserName", false);
    lblPassword = label(gbFTP, "lblPassword");
    edPassword = edit(gbFTP, "edPassword", true);
    lblRemoteDir = label(gbFTP, "lblRemoteDir");
    edRemoteDir = edit(gbFTP, "edRemoteDir", false);
    cbPassiveMode = box(gbFTP, "cbPassiveMode");
    cbRememberPassword = box(gbFTP, "cbRememberPassword");
    cbUseTLS = box(gbFTP, "cbUseTLS");
    lblNoKeyring = label(gbFTP, "lblNoKeyring");
    lblNoKeyring->setWordWrap(true);
    G->addWidget(lblServerName, 0, 0);
    G->addWidget(edServerName, 0, 1);
    G->addWidget(cbPassiveMode, 0, 2);
    G->addWidget(lblUserName, 1, 0);
    G->addWidget(edUserName, 1, 1);
    G->addWidget(cbUseTLS, 1, 2);
    G->addWidget(lblPassword, 2, 0);
    G->addWidget(edPassword, 2, 1);
    G->addWidget(cbRememberPassword, 2, 2);
    G->addWidget(lblRemoteDir, 3, 0);
    G->addWidget(edRemoteDir, 3, 1);
    G->addWidget(lblNoKeyring, 4, 0, 1, 3);
    gbProxy = new QGroupBox(this);
    gbProxy->setObjectName("gbProxy");
    auto* P = new QGridLayout(gbProxy);
    cbUseProxy = box(gbProxy, "cbUseProxy");
    lblProxyServerName = label(gbProxy, "lblProxyServerName");
    edProxyServerName = edit(gbProxy, "edProxyServerName", false);
    lblProxyUserName = label(gbProxy, "lblProxyUserName");
    edProxyUserName = edit(gbProxy, "edProxyUserName", false);
    lblProxyPassword = label(gbProxy, "lblProxyPassword");
    edProxyPassword = edit(gbProxy, "edProxyPassword", true);
    cbProxyRememberPassword = box(gbProxy, "cbProxyRememberPassword");
    P->addWidget(cbUseProxy, 0, 0, 1, 2);
    P->addWidget(lblProxyServerName, 1, 0);
    P->addWidget(edProxyServerName, 1, 1);
    P->addWidget(lblProxyUserName, 2, 0);
    P->addWidget(edProxyUserName, 2, 1);
    P->addWidget(lblProxyPassword, 3, 0);
    P->addWidget(edProxyPassword, 3, 1);
    P->addWidget(cbProxyRememberPassword, 3, 2);
    L->addWidget(gbFTP);
    L->addWidget(gbProxy);
    L->addStretch(1);
    cbPassiveMode->setChecked(true);
    connect(cbUseProxy, &QCheckBox::toggled, this, [this] { cbUseProxyClick(); });
    // clicked, unlike toggled, fires only for the user's own clicks, so loading the settings into
    // these boxes does not bring up the message about the keyring.
    connect(cbRememberPassword, &QCheckBox::clicked, this, [this] { RememberClick(cbRememberPassword); });
    connect(cbProxyRememberPassword, &QCheckBox::clicked, this, [this] { RememberClick(cbProxyRememberPassword); });
    // The box starts unchecked and has sent no signal yet, so the proxy fields are disabled here
    // by hand.
    cbUseProxyClick();
}

void TfrmFTPOptions::RememberClick(QCheckBox* ABox)
{
    // Without a keyring nothing can be remembered: say so once.
    if (ABox->isChecked() && SecretStoreMissing())
        TellSecretStoreMissingOnce();
    // The note stays as long as either of the two boxes is ticked, so unticking one does not hide
    // it while the other still asks for a password to be kept.
    lblNoKeyring->setVisible(SecretStoreMissing() &&
                             (cbRememberPassword->isChecked() || cbProxyRememberPassword->isChecked()));
}

// The proxy fields keep their texts while disabled, so switching the proxy off and on again loses
// nothing.
void TfrmFTPOptions::cbUseProxyClick()
{
    const bool on = cbUseProxy->isChecked();
    for (QWidget* W : std::initializer_list<QWidget*>{lblProxyServerName, edProxyServerName, lblProxyUserName,
                                                      edProxyUserName, lblProxyPassword, edProxyPassword,
                                                      cbProxyRememberPassword})
        W->setEnabled(on);
}

void TfrmFTPOptions::PrepareInfo()
{
    gbFTP->setTitle(" " + Q(Lang_MasterFTPOptions[2]) + " ");
    lblServerName->setText(Q(Lang_MasterFTPOptions[3]));
    cbPassiveMode->setText(Q(Lang_MasterFTPOptions[4]));
    lblUserName->setText(Q(Lang_MasterFTPOptions[5]));
    lblPassword->setText(Q(Lang_MasterFTPOptions[6]));
    cbRememberPassword->setText(Q(Lang_MasterFTPOptions[7]));
    lblRemoteDir->setText(Q(Lang_MasterFTPOptions[8]));
    gbProxy->setTitle(" " + Q(Lang_MasterFTPOptions[9]) + " ");
    cbUseProxy->setText(Q(Lang_MasterFTPOptions[10]));
    cbUseTLS->setText(Q(Lang_MasterFTPOptions[12]));
    lblNoKeyring->setText(Q(Lang_MasterFTPOptions[13]));
    // The proxy group shares the texts 3, 5, 6 and 7 with the server group, so a change to one of
    // these changes both groups.
    lblProxyServerName->setText(Q(Lang_MasterFTPOptions[3]));
    lblProxyUserName->setText(Q(Lang_MasterFTPOptions[5]));
    lblProxyPassword->setText(Q(Lang_MasterFTPOptions[6]));
    cbProxyRememberPassword->setText(Q(Lang_MasterFTPOptions[7]));
    ApplySettings(true);
}

// Moves the connection settings between the form and the globals, true meaning towards the form.
// The form stays the source for the connection itself: Options reads the widgets, not the globals.
void TfrmFTPOptions::ApplySettings(bool AToForm)
{
    try {
        if (AToForm) {
            edServerName->setText(Q(MasterFTPServerName));
            edUserName->setText(Q(MasterFTPUserName));
            edPassword->setText(Q(MasterFTPPassword));
            cbRememberPassword->setChecked(MasterFTPRememberPassword);
            edRemoteDir->setText(Q(MasterFTPRemoteDir));
            cbPassiveMode->setChecked(MasterFTPPassiveMode);
            cbUseTLS->setChecked(MasterFTPUseTLS);
            cbUseProxy->setChecked(MasterFTPProxyUse);
            // setChecked sends no toggled signal when the value stays the same, so the proxy
            // fields are brought into line here.
            cbUseProxyClick();
            edProxyServerName->setText(Q(MasterFTPProxyServerName));
            edProxyUserName->setText(Q(MasterFTPProxyUserName));
            edProxyPassword->setText(Q(MasterFTPProxyPassword));
            cbProxyRememberPassword->setChecked(MasterFTPProxyRememberPassword);
            lblNoKeyring->setVisible(SecretStoreMissing() && (MasterFTPRememberPassword || MasterFTPProxyRememberPassword));
        } else {
            MasterFTPServerName = ServerName();
            MasterFTPUserName = UserName();
            // Without the tick an empty password is stored, which also wipes one stored earlier.
            // The typed password stays in the edit box, so Options can still pass it on.
            MasterFTPPassword = cbRememberPassword->isChecked() ? Password() : std::string();
            MasterFTPRememberPassword = cbRememberPassword->isChecked();
            MasterFTPRemoteDir = RemoteDir();
            MasterFTPPassiveMode = PassiveMode();
            MasterFTPUseTLS = UseTLS();
            MasterFTPProxyUse = UseProxy();
            MasterFTPProxyServerName = ProxyServerName();
            MasterFTPProxyUserName = ProxyUserName();
            MasterFTPProxyPassword = cbProxyRememberPassword->isChecked() ? ProxyPassword() : std::string();
            MasterFTPProxyRememberPassword = cbProxyRememberPassword->isChecked();
        }
    } catch (...) {
    }
}

void TfrmFTPOptions::ShowInfo() { edServerName->setFocus(); }

// The getters read the widgets at the moment of the call, so an entry counts even before
// ApplySettings(false) has stored it.
std::string TfrmFTPOptions::ServerName() const { return S(edServerName->text()); }
std::string TfrmFTPOptions::UserName() const { return S(edUserName->text()); }
std::string TfrmFTPOptions::Password() const { return S(edPassword->text()); }
std::string TfrmFTPOptions::RemoteDir() const { return S(edRemoteDir->text()); }
bool TfrmFTPOptions::PassiveMode() const { return cbPassiveMode->isChecked(); }
bool TfrmFTPOptions::UseTLS() const { return cbUseTLS->isChecked(); }
bool TfrmFTPOptions::UseProxy() const { return cbUseProxy->isChecked(); }
std::string TfrmFTPOptions::ProxyServerName() const { return S(edProxyServerName->text()); }
std::string TfrmFTPOptions::ProxyUserName() const { return S(edProxyUserName->text()); }
std::string TfrmFTPOptions::ProxyPassword() const { return S(edProxyPassword->text()); }

// Gathers the form into the one structure that describes a connection. Both server texts go
// through ParseServerName, which hands back host and port; the server is parsed with 21, the
// standard FTP control port, and the proxy with 0.
TFtpOptions TfrmFTPOptions::Options() const
{
    TFtpOptions o;
    ParseServerName(ServerName(), 21, o.Host, o.Port);
    o.UserName = UserName();
    o.Password = Password();
    o.PassiveMode = PassiveMode();
    o.UseTLS = UseTLS();
    o.UseProxy = UseProxy();
    ParseServerName(ProxyServerName(), 0, o.ProxyHost, o.ProxyPort);
    o.ProxyUserName = ProxyUserName();
    o.ProxyPassword = ProxyPassword();
    return o;
}

// ---- Sheet 10 ------------------------------------------------------------------

TfrmFTPClient::TfrmFTPClient(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmFTPClient");
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    auto* Bar = new QHBoxLayout();
    // Adds each button to the bar as it is made, so the order of the calls below is the order on
    // screen.
    const auto button = [this, Bar](const char* AName, QStyle::StandardPixmap AIcon) {
        auto* B = new QToolButton(this);
        B->setObjectName(AName);
        B->setIcon(style()->standardIcon(AIcon));
        B->setAutoRaise(true);
        Bar->addWidget(B);
        return B;
    };
    btnRefresh = button("btnRefresh", QStyle::SP_BrowserReload);
    btnSave = button("btnSave", QStyle::SP_DialogSaveButton);
    btnNewDir = button("btnNewDir", QStyle::SP_FileDialogNewFolder);
    btnDelete = button("btnDelete", QStyle::SP_TrashIcon);
    btnRename = button("btnRename", QStyle::SP_FileDialogDetailedView);
    Bar->addStretch(1);
    lvFiles = new QTreeWidget(this);
    lvFiles->setObjectName("lvFiles");
    lvFiles->setColumnCount(3);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The list must not sort itself: row r of the widget stands for Client.Rows()[r] throughout
    // this class. Sorting is done in Client, and FillList then rebuilds the rows.
    lvFiles->setSortingEnabled(false);
    lvFiles->header()->setStretchLastSection(false);
    lvFiles->header()->resizeSection(0, 300);
    lvFiles->header()->resizeSection(1, 100);
    lvFiles->header()->resizeSection(2, 130);
    lvFiles->header()->setSectionsClickable(true);
    ListViewColumnsWidth = ColumnWidths();
    // Leaves the double click free for opening a row.
    lvFiles->setEditTriggers(QAbstractItemView::EditKeyPressed);
    // Sends the list's key presses through eventFilter first, which handles the shortcuts of this
    // page.
    lvFiles->installEventFilter(this);
    lvHistory = new QTreeWidget(this);
    lvHistory->setObjectName("lvHistory");
    lvHistory->setColumnCount(2);
    lvHistory->setHeaderHidden(true);
    lvHistory->setRootIsDecorated(false);
    lvHistory->setFocusPolicy(Qt::NoFocus);
    lvHistory->setFixedHeight(60);
    QPalette Pal = lvHistory->palette();
    Pal.setColor(QPalette::Text, QColor(90, 103, 121));
    lvHistory->setPalette(Pal);
    auto* Dest = new QHBoxLayout();
    lblDestPath = new QLabel(this);
    lblDestPath->setObjectName("lblDestPath");
    edDestPath = new QLineEdit(this);
    edDestPath->setObjectName("edDestPath");
    edDestPath->setReadOnly(true);
    edDestPath->setFrame(false);
    edDestPath->setFocusPolicy(Qt::NoFocus);
    Dest->addWidget(lblDestPath);
    Dest->addWidget(edDestPath, 1);
    L->addLayout(Bar);
    L->addWidget(lvFiles, 1);
    L->addWidget(lvHistory);
    L->addLayout(Dest);
    // Set before any connection is made, so the history gets the client's messages from the first
    // one on.
    Client.OnHistory = [this](const std::string& AText) { AddHistoryLine(AText); };
    connect(btnRefresh, &QToolButton::clicked, this, [this] { actRefresh(); });
    connect(btnSave, &QToolButton::clicked, this, [this] { actSave(); });
    connect(btnNewDir, &QToolButton::clicked, this, [this] { actNewDir(); });
    connect(btnDelete, &QToolButton::clicked, this, [this] { actDelete(); });
    connect(btnRename, &QToolButton::clicked, this, [this] { actRename(); });
    connect(lvFiles, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* I) {
        OpenRow(lvFiles->indexOfTopLevelItem(I));
    });
    // The path comes first, because ValidateControls uses it to decide whether Next is available.
    connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, [this] {
        UpdateDestPath();
        ValidateControls();
    });
    connect(lvFiles, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* I) { ItemChanged(I); });
    connect(lvFiles->header(), &QHeaderView::sectionClicked, this, [this](int AColumn) {
        // A click on the column already sorted by turns the direction round by changing the sign,
        // 1 to -1 and back; another column starts at 1.
        if (AColumn == Client.SortIndex)
            Client.SortRevers = -Client.SortRevers;
        else {
            Client.SortIndex = AColumn;
            Client.SortRevers = 1;
        }
        // Client has to reorder its rows before FillList copies them, so that widget rows and
        // client rows match again.
        Client.Sort();
        FillList();
        ShowSortArrow();
    });
    // A column drawn at a new width gets the arrow again.
    connect(lvFiles->header(), &QHeaderView::sectionResized, this, [this] {
        if (ColumnWidthsChanged(ColumnWidths(), ListViewColumnsWidth, true))
            ShowSortArrow();
    });
}

// Takes the widths in the header's own column order; the constructor keeps such a list as the
// starting point against which later resizes are compared.
std::vector<int> TfrmFTPClient::ColumnWidths() const
{
    std::vector<int> Widths;
    for (int c = 0; c < lvFiles->header()->count(); ++c)
        Widths.push_back(lvFiles->header()->sectionSize(c));
    return Widths;
}

void TfrmFTPClient::ShowSortArrow()
{
    SetListViewSortArrow(lvFiles->header(), Client.SortIndex, Client.SortRevers > 0);
}

// Adds a timed line to the history and keeps it in view.
void TfrmFTPClient::AddHistoryLine(const std::string& AText)
{
    auto* I = new QTreeWidgetItem(lvHistory, QStringList{TimeText(), Q(AText)});
    lvHistory->scrollToItem(I);
    // The client's calls run in the GUI thread, so the new line would not be painted until they
    // end. This also lets clicks and keys through in the middle of a call, so actions that clear
    // FControlsEnabled beforehand keep the list and buttons from starting another one.
    QApplication::processEvents();
}

void TfrmFTPClient::PrepareInfo()
{
    btnRefresh->setToolTip(Q(Lang_MasterFTPClient[2]));
    btnSave->setToolTip(Q(Lang_MasterFTPClient[3]));
    btnNewDir->setToolTip(Q(Lang_MasterFTPClient[4]));
    btnDelete->setToolTip(Q(Lang_MasterFTPClient[5]));
    btnRename->setToolTip(Q(Lang_MasterFTPClient[6]));
    lvFiles->setHeaderLabels({Q(Lang_MasterFTPClient[7]), Q(Lang_MasterFTPClient[8]), Q(Lang_MasterFTPClient[9])});
    lvFiles->headerItem()->setTextAlignment(1, Qt::AlignRight);
    lblDestPath->setText(Q(Lang_MasterFTPClient[11]));
    // Set before ValidateControls below, which would otherwise keep everything disabled.
    FControlsEnabled = true;
    Client.PrepareInfo();
    ShowSortArrow();
    lvFiles->clear();
    lvHistory->clear();
    // Makes the time column as wide as a time text in the page's font plus 14 pixels.
    lvHistory->header()->resizeSection(0, fontMetrics().horizontalAdvance(TimeText()) + 14);
    UpdateDestPath();
    ValidateControls();
}

// FillList runs after a failed attempt too, so the list shows whatever rows the client has then,
// and the buttons are worked out again from that.
void TfrmFTPClient::Connect()
{
    if (!Client.Connect()) {
        if (OnSetNextEnabled)
            OnSetNextEnabled(false);
    }
    FillList();
}

// After the client has closed the connection the list is emptied, which leaves no selected row;
// the path and the buttons are then worked out from that state, in this order.
void TfrmFTPClient::Disconnect()
{
    Client.Disconnect();
    lvFiles->clear();
    UpdateDestPath();
    ValidateControls();
}

// Rebuilds the list from the client's rows, one widget row for each in the same order. Row 0 is
// the entry that leads to the parent folder: it gets the Up icon, no size or date, and cannot be
// renamed. The old items are deleted here, so no item pointer may be kept across a call.
void TfrmFTPClient::FillList()
{
    // Setting texts and icons fires itemChanged, which would look like a rename by the user;
    // ItemChanged returns at once while this is set.
    FFilling = true;
    lvFiles->clear();
    const std::vector<TFilesList>& rows = Client.Rows();
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const TFilesList& e = rows[r];
        auto* I = new QTreeWidgetItem(lvFiles);
        I->setText(0, Q(e.FileName));
        if (r == 0)
            I->setIcon(0, SharedIcon(SystemIcons ? SystemIcons->Up : -1,
                                     style()->standardIcon(QStyle::SP_FileDialogToParent)));
        else if (e.IsFolder)
            I->setIcon(0, SharedIcon(SystemIcons ? SystemIcons->FolderNormal : -1, FolderIcon()));
        else
            I->setIcon(0, SharedIcon(SystemIcons ? SystemIcons->GetFileIcon(e.FileName, false) : -1, FileIcon()));
        if (r > 0) {
            if (!e.IsFolder)
                I->setText(1, Q(FtpSizeText(e.Size)));
            // The client's times are in UTC and are shown in local time.
            I->setText(2, Q(FormatFileDate("ddddd t", UtcToLocalTime(e.ModifiedDate))));
            I->setFlags(I->flags() | Qt::ItemIsEditable);
        }
        I->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        for (int c = 1; c < 3; ++c)
            I->setForeground(c, palette().color(QPalette::Disabled, QPalette::Text));
    }
    FFilling = false;
    // Gives the keyboard a row to start from when the rebuild left no current one.
    if (lvFiles->topLevelItemCount() > 0 && !lvFiles->currentItem())
        lvFiles->setCurrentItem(lvFiles->topLevelItem(0));
    // Called directly as well, because an empty list brings no selection change that would do it.
    UpdateDestPath();
    ValidateControls();
}

// Reads the folder from the server again and, when a name is given, puts the cursor on the first
// row with that name. The search starts at 1 to leave out the parent entry.
void TfrmFTPClient::ListCurrentFolder(const std::string& ASelect)
{
    Client.ListCurrentFolder();
    FillList();
    if (!ASelect.empty())
        for (int r = 1; r < lvFiles->topLevelItemCount(); ++r)
            if (S(lvFiles->topLevelItem(r)->text(0)) == ASelect) {
                lvFiles->setCurrentItem(lvFiles->topLevelItem(r));
                lvFiles->scrollToItem(lvFiles->topLevelItem(r));
                break;
            }
    lvFiles->setFocus();
}

// The rows come back in ascending order, whatever order they were selected in. Callers rely on
// this: if the parent entry is among them, it is at the front.
std::vector<int> TfrmFTPClient::SelectedRows() const
{
    std::vector<int> rows;
    for (QTreeWidgetItem* I : lvFiles->selectedItems())
        rows.push_back(lvFiles->indexOfTopLevelItem(I));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Stands for "exactly one row": with none or several selected the result is -1, which
// UpdateDestPath passes on to the client.
int TfrmFTPClient::SelectedRow() const
{
    const std::vector<int> rows = SelectedRows();
    return rows.size() == 1 ? rows.front() : -1;
}

// Asks the client which folder the upload would go to for the present selection and hides the
// field when there is none. FDestPath must be fresh before ValidateControls reads it.
void TfrmFTPClient::UpdateDestPath()
{
    FDestPath = Client.DestPath(SelectedRow());
    edDestPath->setText(Q(FDestPath));
    edDestPath->setVisible(!FDestPath.empty());
}

// Derives every button from three things: whether an operation is running, what is selected, and
// whether there is a destination. The parent entry cannot be saved, deleted or renamed, so a
// selection that includes it blocks these three. Next needs a destination path.
void TfrmFTPClient::ValidateControls()
{
    const std::vector<int> rows = SelectedRows();
    const bool upSelected = std::find(rows.begin(), rows.end(), 0) != rows.end();
    btnRefresh->setEnabled(FControlsEnabled);
    btnSave->setEnabled(FControlsEnabled && !rows.empty() && !upSelected);
    btnDelete->setEnabled(FControlsEnabled && !rows.empty() && !upSelected);
    btnNewDir->setEnabled(FControlsEnabled && Client.IsConnected());
    btnRename->setEnabled(FControlsEnabled && rows.size() == 1 && !upSelected);
    lvFiles->setEnabled(FControlsEnabled);
    if (OnSetNextEnabled)
        OnSetNextEnabled(FControlsEnabled && !FDestPath.empty());
}

// Enters a folder, or offers to save when the row is a file. Calls without a valid row, such as -1
// for no current item, and calls during a running operation do nothing.
void TfrmFTPClient::OpenRow(int ARow)
{
    if (!FControlsEnabled || ARow < 0 || std::size_t(ARow) >= Client.Rows().size())
        return;
    // A copy, not a reference, because changing the folder replaces the client's rows while the
    // name is still in use.
    const TFilesList row = Client.Rows()[std::size_t(ARow)];
    if (!row.IsFolder) {
        if (btnSave->isEnabled())
            actSave();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string remembered;
    // On the way up, the name of the folder being left is kept so that the cursor can land on it:
    // "/pub/docs/" loses its last slash and gives "docs". At "/" the result is empty and nothing
    // is looked for.
    if (ARow == 0) {
        std::string dir = Client.CurrentDir();
        if (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        remembered = dir.substr(dir.rfind('/') + 1);
    }
    Client.ChangeFolder(ARow == 0 ? std::string("..") : row.FileName);
    FillList();
    if (!remembered.empty())
        for (int r = 1; r < lvFiles->topLevelItemCount(); ++r)
            if (S(lvFiles->topLevelItem(r)->text(0)) == remembered && Client.Rows()[std::size_t(r)].IsFolder) {
                lvFiles->setCurrentItem(lvFiles->topLevelItem(r));
                break;
            }
    QApplication::restoreOverrideCursor();
}

// Goes up like OpenRow does for row 0, but the client itself reports the name of the folder just
// left, and the row found is also scrolled into view.
void TfrmFTPClient::GoToParentFolder()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::string remembered;
    Client.GoToParentFolder(remembered);
    FillList();
    for (int r = 1; r < lvFiles->topLevelItemCount(); ++r)
        if (S(lvFiles->topLevelItem(r)->text(0)) == remembered && Client.Rows()[std::size_t(r)].IsFolder) {
            lvFiles->setCurrentItem(lvFiles->topLevelItem(r));
            lvFiles->scrollToItem(lvFiles->topLevelItem(r));
            break;
        }
    QApplication::restoreOverrideCursor();
}

// Lets the Next button act as "open" while the list has the focus. True means that the click has
// been used up here, false that it is left to the caller.
bool TfrmFTPClient::NextClick()
{
    if (!lvFiles->hasFocus())
        return false;
    OpenRow(lvFiles->indexOfTopLevelItem(lvFiles->currentItem()));
    return true;
}

// Reads the folder again and puts the cursor back on the same row number, not the same name, so it
// may stand on another entry if the folder has changed. Row 0 needs no restoring.
void TfrmFTPClient::actRefresh()
{
    if (!FControlsEnabled)
        return;
    const int keep = lvFiles->indexOfTopLevelItem(lvFiles->currentItem());
    Client.Refresh();
    FillList();
    if (keep > 0 && keep < lvFiles->topLevelItemCount())
        lvFiles->setCurrentItem(lvFiles->topLevelItem(keep));
    if (OnSetNextEnabled)
        OnSetNextEnabled(!FDestPath.empty());
}

// A name passed in skips the question; an empty one asks the user, and cancelling ends without any
// change.
void TfrmFTPClient::actNewDir(const std::string& AName)
{
    std::string name = AName;
    if (name.empty()) {
        bool ok = false;
        const QString text = QInputDialog::getText(this, Q(Lang_MasterFTPClient[42]), Q(Lang_MasterFTPClient[43]),
                                                   QLineEdit::Normal, Q(Lang_MasterFTPClient[42]), &ok);
        if (!ok)
            return;
        name = S(text);
    }
    const bool made = Client.NewFolder(name);
    // The list is refilled whether or not the folder was made. After a success the folder is read
    // again to find the new entry, by its name without outer blanks.
    FillList();
    if (made)
        ListCurrentFolder(S(QString::fromStdString(name).trimmed()));
}

// Opens the inline editor on the one selected row; the rename itself follows in ItemChanged. Row 0
// and a multiple selection, which gives -1, are refused.
void TfrmFTPClient::actRename()
{
    const int row = SelectedRow();
    if (row <= 0 || !FControlsEnabled)
        return;
    lvFiles->setFocus();
    lvFiles->editItem(lvFiles->topLevelItem(row), 0);
    // While the editor is open, Enter and Escape belong to it, so the wizard is told through these
    // two callbacks to give up its default and cancel buttons; ItemChanged hands them back.
    if (OnSetNextDefault)
        OnSetNextDefault(false);
    if (OnSetCloseCancel)
        OnSetCloseCancel(false);
}

// Turns a finished edit into a rename on the server. The item already shows the new text, so the
// old name has to be taken from the client's row.
void TfrmFTPClient::ItemChanged(QTreeWidgetItem* AItem)
{
    if (FFilling)
        return;
    const int row = lvFiles->indexOfTopLevelItem(AItem);
    if (row <= 0 || std::size_t(row) >= Client.Rows().size())
        return;
    if (OnSetNextDefault)
        OnSetNextDefault(true);
    if (OnSetCloseCancel)
        OnSetCloseCancel(true);
    const std::string oldName = Client.Rows()[std::size_t(row)].FileName;
    const std::string newName = S(AItem->text(0).trimmed());
    if (newName == oldName)
        return;
    const bool folder = Client.Rows()[std::size_t(row)].IsFolder;
    // Deferred: the editor is still closing.
    QMetaObject::invokeMethod(this, [this, row, newName, folder] {
        // The lambda holds the row number and names, not the item, since FillList deletes the
        // items. Filling again shows the client's names, so a refused rename does not leave the
        // typed text standing.
        Client.RenameRow(row, newName);
        FillList();
        for (int r = 1; r < lvFiles->topLevelItemCount(); ++r)
            if (S(lvFiles->topLevelItem(r)->text(0)) == newName && Client.Rows()[std::size_t(r)].IsFolder == folder) {
                lvFiles->setCurrentItem(lvFiles->topLevelItem(r));
                lvFiles->scrollToItem(lvFiles->topLevelItem(r));
                break;
            }
    }, Qt::QueuedConnection);
}

// Asks first and then deletes the selected rows. As the rows are sorted, looking at the front one
// is enough to refuse a selection that holds the parent entry.
void TfrmFTPClient::actDelete()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || rows.front() == 0 || Client.Rows().size() < 2)
        return;
    const TFilesList& first = Client.Rows()[std::size_t(rows.front())];
    // Several rows get a general question; a single one is named, with separate texts for a folder
    // and a file.
    const std::string question = rows.size() > 1 ? Lang_MasterFTPClient[36]
                                 : FormatLangText(Lang_MasterFTPClient[first.IsFolder ? 38 : 32], {first.FileName});
    if (ShowMessageBox(question, EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL) != EngineHooks::IDOK)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Locks the list and the buttons during the deletion, because the history lines process events
    // and a second action could otherwise start in between.
    FControlsEnabled = false;
    ValidateControls();
    const int keep = rows.front();
    const bool ok = Client.DeleteRows(rows);
    // Has to be set before FillList, whose ValidateControls enables the buttons according to it.
    FControlsEnabled = true;
    FillList();
    // The cursor goes to the row number of the first deleted entry, where the next one has moved
    // up: after deleting rows 3 and 4 it stands on the former row 5, if there is one.
    if (ok && keep > 0 && keep < lvFiles->topLevelItemCount())
        lvFiles->setCurrentItem(lvFiles->topLevelItem(keep));
    QApplication::restoreOverrideCursor();
}

// Downloads the selected rows. A single file gets a save dialog and may be given a new name;
// several rows or a folder get a folder dialog, and a folder passed in skips both. Cancelling
// either dialog ends without a download.
void TfrmFTPClient::actSave(const std::string& AFolder)
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty() || rows.front() == 0)
        return;
    std::string folder = AFolder, single;
    const TFilesList& first = Client.Rows()[std::size_t(rows.front())];
    if (folder.empty() && rows.size() == 1 && !first.IsFolder) {
        const QString file = QFileDialog::getSaveFileName(this, QString(), Q(first.FileName),
                                                          Q(Lang_MasterFTPClient[10]) + " (*)");
        if (file.isEmpty())
            return;
        // Splits the chosen path into its folder and the new file name: "/tmp/a.txt" gives "/tmp"
        // and "a.txt". In the other cases single stays empty.
        const std::filesystem::path p(S(file));
        folder = p.parent_path().string();
        single = p.filename().string();
    } else if (folder.empty()) {
        folder = S(QFileDialog::getExistingDirectory(this, Q(Lang_MasterFTPClient[45])));
        if (folder.empty())
            return;
    }
    // The same lock as in actDelete, but no refill follows, so ValidateControls has to be called
    // after the download to release the controls.
    FControlsEnabled = false;
    ValidateControls();
    Client.DownloadRows(rows, folder, single);
    FControlsEnabled = true;
    ValidateControls();
}

// Handles the list's shortcuts before the list sees them. True swallows the key, so the list does
// not act on it as well; all other events take their usual way. During a running operation the
// shortcuts are off.
bool TfrmFTPClient::eventFilter(QObject* AObject, QEvent* AEvent)
{
    // While a name is edited the keys go to the editor, not to the list.
    if (AObject == lvFiles && AEvent->type() == QEvent::KeyPress && FControlsEnabled) {
        auto* K = static_cast<QKeyEvent*>(AEvent);
        if (K->key() == Qt::Key_Backspace) {
            GoToParentFolder();
            return true;
        }
        if (K->key() == Qt::Key_Return || K->key() == Qt::Key_Enter) {
            OpenRow(lvFiles->indexOfTopLevelItem(lvFiles->currentItem()));
            return true;
        }
        if (K->key() == Qt::Key_Delete) {
            actDelete();
            return true;
        }
        if (K->key() == Qt::Key_F2) {
            actRename();
            return true;
        }
        if (K->key() == Qt::Key_F5) {
            actRefresh();
            return true;
        }
        if (K->matches(QKeySequence::SelectAll)) {
            // Replaces the list's own "select all", which would include row 0 and thereby disable
            // Save and Delete.
            lvFiles->clearSelection();
            for (int r = 1; r < lvFiles->topLevelItemCount(); ++r)
                lvFiles->topLevelItem(r)->setSelected(true);
            return true;
        }
        // Compares the modifiers exactly, so Ctrl+Shift+S is not taken for Ctrl+S.
        if (K->modifiers() == Qt::ControlModifier && K->key() == Qt::Key_S) {
            actSave();
            return true;
        }
    }
    return QWidget::eventFilter(AObject, AEvent);
}

// ---- Sheet 11 ------------------------------------------------------------------

TfrmFTPFinalAction::TfrmFTPFinalAction(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmFTPFinalAction");
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    lblProgress = new QLabel("Progress:", this);
    lblProgress->setObjectName("lblProgress");
    pbMain = new QProgressBar(this);
    pbMain->setObjectName("pbMain");
    pbMain->setRange(0, 100);
    pbMain->setTextVisible(false);
    lblProgressValie = new QLabel("0%", this);
    lblProgressValie->setObjectName("lblProgressValie");
    lblProgressValie->setAlignment(Qt::AlignCenter);
    lblUploadingLog = new QLabel("Uploading log:", this);
    lblUploadingLog->setObjectName("lblUploadingLog");
    lvLog = new QTreeWidget(this);
    lvLog->setObjectName("lvLog");
    lvLog->setColumnCount(2);
    lvLog->setRootIsDecorated(false);
    lvLog->header()->resizeSection(0, 500);
    cbAutoClose = new QCheckBox(this);
    cbAutoClose->setObjectName("cbAutoClose");
    L->addWidget(lblProgress);
    L->addWidget(pbMain);
    L->addWidget(lblProgressValie);
    L->addWidget(lblUploadingLog);
    L->addWidget(lvLog, 1);
    L->addWidget(cbAutoClose);
    // Stored with each click, so a change made while the upload is running takes effect in the
    // global at once.
    connect(cbAutoClose, &QCheckBox::clicked, this, [this] { MasterAutoClose = cbAutoClose->isChecked(); });
    // Each message becomes a row with its text and the time; errors and warnings get their own
    // icons and any other kind the information icon.
    Run.OnLog = [this](const std::string& AText, TFtpLogKind AKind) {
        auto* I = new QTreeWidgetItem(lvLog, QStringList{Q(AText), TimeText()});
        I->setIcon(0, style()->standardIcon(AKind == TFtpLogKind::lkError     ? QStyle::SP_MessageBoxCritical
                                            : AKind == TFtpLogKind::lkWarning ? QStyle::SP_MessageBoxWarning
                                                                              : QStyle::SP_MessageBoxInformation));
        lvLog->scrollToItem(I);
    };
    // The position is shown both in the bar and as a percentage, which fits because the bar's
    // range is 0 to 100.
    Run.OnProgress = [this](int APosition) {
        pbMain->setValue(APosition);
        lblProgressValie->setText(QString("%1%").arg(APosition));
    };
}

// Clears what an earlier run has left in the log, bar and percentage, and only then hands the tree
// to Run, so that anything Run reports from here on lands on a clean page.
void TfrmFTPFinalAction::PrepareInfo(const TFTPTree* ATree)
{
    lblProgress->setText(Q(Lang_MasterFTPFinalAction[3]));
    lblUploadingLog->setText(Q(Lang_MasterFTPFinalAction[4]));
    lvLog->setHeaderLabels({Q(Lang_MasterFTPFinalAction[6]), Q(Lang_MasterFTPFinalAction[5])});
    cbAutoClose->setText(Q(Lang_MasterFTPFinalAction[7]));
    cbAutoClose->setChecked(MasterAutoClose);
    lvLog->clear();
    pbMain->setValue(0);
    lblProgressValie->setText("0%");
    ReportTaskbarProgressState(1);
    Run.PrepareInfo(ATree);
}

// The page only starts and stops the run; progress and messages come back through the two
// callbacks set in the constructor.
void TfrmFTPFinalAction::DoActions() { Run.DoActions(); }

void TfrmFTPFinalAction::AbortActions() { Run.AbortActions(); }

void TfrmFTPFinalAction::CloseInfo()
{
    ReportTaskbarProgressValue(0);  // the plain window title again
    ReportTaskbarProgressState(0);
}
