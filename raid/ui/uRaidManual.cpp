/*
 * Runs the page on which a RAID description is put together by hand, keeping the member rows, the
 * combo boxes, the layout grid and the preview tree in step. Member records sit in FSelectedDisks,
 * while a row of lvSelected holds only an index into it, so row order and record order may differ
 * and RowMembers joins the two. Choice gathers the controls into one value, GetInfo turns it into
 * a TRaidInfo, and the grid, the preview and GetDrives start from that. Change handlers refill
 * dependent lists first and refresh the grid and preview after. FLoading mutes them while code
 * fills the controls. Finished previews come back through OnBuilt to ShowPreview.
 */
#include "raid/ui/uRaidManual.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <set>

#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "preview/ui/uHexViewer.h"
#include "raid/ui/uRaidGraphics.h"
#include "raid/ui/uRaidPages.h"
#include "raid/ui/uRaidPreview.h"
#include "raid/ui/uRaidRules.h"
#include "ui/dialogs/uProperties.h"
#include "ui/dialogs/uRaidInfo.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uSystemIcons.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }
// MemberRole, on column 0 of lvSelected, is an index into FSelectedDisks; DriveRole, on column 0
// of lvAvailable, is a number in Drives. They are different number spaces, so a value read from
// one list means nothing in the other. The preview tree uses Qt::UserRole for its own volume index
// and Qt::UserRole + 2 for a folder flag.
constexpr int MemberRole = Qt::UserRole;
constexpr int DriveRole = Qt::UserRole + 1;

// The program run's layout of the page.
struct TManualLayout {
    // Pixels. The two widths belong to the left pane of spMain and spResult, the height to the
    // lower pane of spBottom; PrepareInfo works out the opposite panes from the size of the page.
    int SelectedWidth = 440, ResultWidth = 440, BottomHeight = 140;
    bool Update = true, OrderAuto = false;
    // Indexed by header section, 0 to 3, so both lists must keep four columns as long as these
    // arrays have four entries.
    int MemberColumns[4] = {240, 140, 120, 120};
    int AvailableColumns[4] = {240, 140, 120, 80};
};
// Held outside the page object, so a page built later in the same run starts with the sizes and
// choices of the one before. The control handlers write it and PrepareInfo reads it back.
TManualLayout ManualLayout;

// A negative index, or a call made before frGeneral exists, gives an empty icon. Callers use this
// by passing -1 when SystemIcons is null.
QIcon DriveIcon(int AIndex)
{
    return frGeneral && AIndex >= 0 ? QIcon(frGeneral->ilFiles20.Get(AIndex)) : QIcon();
}

// Both disk lists are drag source and drop target alike. The page's event filter sees the drag
// events first and decides what a drop does, so the modes set here mainly serve to start a drag
// and let the events in.
QTreeWidget* MakeList(QWidget* AParent, const char* AName)
{
    auto* L = new QTreeWidget(AParent);
    L->setObjectName(AName);
    L->setRootIsDecorated(false);
    L->setSelectionMode(QAbstractItemView::ExtendedSelection);
    L->setSelectionBehavior(QAbstractItemView::SelectRows);
    L->setEditTriggers(QAbstractItemView::NoEditTriggers);
    L->setDragEnabled(true);
    L->setAcceptDrops(true);
    L->viewport()->setAcceptDrops(true);
    L->setDragDropMode(QAbstractItemView::DragDrop);
    L->setDefaultDropAction(Qt::MoveAction);
    L->header()->setSectionsClickable(false);
    return L;
}

}  // namespace

// The callbacks are set before the controls exist, which works because no build is started from
// the constructor; they may touch the tree and the actions only once BuildControls has run.
TfrmRaidManual::TfrmRaidManual(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmRaidManual");
    FPreview = new TRaidPreviewBuilder(this);
    FPreview->OnBuilt = [this](const TRaidPreview& P) { ShowPreview(P); };
    FPreview->OnRunningChanged = [this](bool ARunning) {
        FResultUpdating = ARunning;
        // Qt keeps override cursors on a stack, so each report of a start needs its matching
        // report of an end. An unpaired start would leave the wait cursor on the whole
        // application.
        if (ARunning)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
        UpdateActions();
    };
    // A true result means the offset and size passed by reference were accepted. EditSelectedInfo
    // goes through this callable instead of naming the dialog, so another one can be put in its
    // place.
    ShowMemberOptions = [](std::int64_t& O, std::int64_t& S, std::int32_t D, QWidget* P) {
        return ShowRaidInfo(O, S, D, P);
    };
    BuildControls();
}

// Stops the builder while the page's members still exist, since its callbacks capture this and
// write to them.
TfrmRaidManual::~TfrmRaidManual() { StopPreview(); }

void TfrmRaidManual::StopPreview()
{
    if (FPreview)
        FPreview->Stop();
}

// Creates the controls, actions and connections once; the combo boxes stay empty until PrepareInfo
// fills them. Initial check states are set before the signals are connected, so no handler runs on
// a half-built page.
void TfrmRaidManual::BuildControls()
{
    auto* Main = new QVBoxLayout(this);
    auto* Top = new QGridLayout;
    Main->addLayout(Top);
    auto Combo = [this](const char* AName) {
        auto* C = new QComboBox(this);
        C->setObjectName(AName);
        C->setMaxVisibleItems(16);
        return C;
    };
    cmbRaidType = Combo("cmbRaidType");
    cmbBlockOrder = Combo("cmbBlockOrder");
    cmbBlockSize = Combo("cmbBlockSize");
    cmbDisksInGroup = Combo("cmbDisksInGroup");
    cmbParityGroupOffset = Combo("cmbParityGroupOffset");
    edRotateParity = new QLineEdit(this);
    edRotateParity->setObjectName("edRotateParity");
    udRotateParity = new QSpinBox(this);
    udRotateParity->setObjectName("udRotateParity");
    // Only the arrows of this spin box are used, squeezed to 20 pixels beside the edit. Its value
    // rests at 0 and a change is read as a step, so the range limits one step and not the rotation
    // itself.
    udRotateParity->setRange(-10, 10);
    udRotateParity->setFixedWidth(20);
    // Left: type, order, size; right: groups, rotation, parity-group offset.
    struct TField {
        // Entry picks the caption from Lang_e_Raid and also forms the label's object name. Row and
        // Column place the label, and the field goes one column to the right: entry 21 has its
        // label in column 2 and its combo box in column 3.
        int Entry, Row, Column;
        QWidget* Field;
    };
    // A null Field marks the rotation row, whose place is taken by the edit and the spin box
    // together.
    const TField Fields[] = {{17, 0, 0, cmbRaidType},     {18, 1, 0, cmbBlockOrder}, {19, 2, 0, cmbBlockSize},
                             {20, 0, 2, cmbDisksInGroup}, {22, 1, 2, nullptr},       {21, 2, 2, cmbParityGroupOffset}};
    for (const TField& F : Fields) {
        auto* Label = new QLabel(Q(Lang_e_Raid[F.Entry]), this);
        // The fill methods look labels up by these names, lblRaid18 to lblRaid22, to grey them
        // with their field. Changing an entry number here without changing it there leaves the
        // label enabled.
        Label->setObjectName(QString("lblRaid%1").arg(F.Entry));
        Top->addWidget(Label, F.Row, F.Column);
        if (F.Field) {
            Top->addWidget(F.Field, F.Row, F.Column + 1);
            Label->setBuddy(F.Field);
        } else {
            auto* R = new QHBoxLayout;
            R->setSpacing(0);
            R->addWidget(edRotateParity, 1);
            R->addWidget(udRotateParity);
            Top->addLayout(R, F.Row, F.Column + 1);
            Label->setBuddy(edRotateParity);
        }
    }
    Top->setColumnStretch(1, 1);
    Top->setColumnStretch(3, 1);

    spBottom = new QSplitter(Qt::Vertical, this);
    spBottom->setObjectName("spBottom");
    Main->addWidget(spBottom, 1);
    auto* pnRaidDisks = new QWidget(spBottom);
    auto* DisksLayout = new QVBoxLayout(pnRaidDisks);
    DisksLayout->setContentsMargins(0, 0, 0, 0);
    DisksLayout->addWidget(new QLabel(Q(Lang_e_Raid[24]), pnRaidDisks));
    spMain = new QSplitter(Qt::Horizontal, pnRaidDisks);
    spMain->setObjectName("spMain");
    DisksLayout->addWidget(spMain, 1);

    // An empty key string leaves the action without a shortcut, as for actResultUpdate. The
    // context set here is a default that BuildControls narrows further down for the actions that
    // share keys.
    auto MakeAction = [this](const std::string& AText, const char* AKey, const char* AName) {
        auto* A = new QAction(Q(AText), this);
        A->setObjectName(AName);
        if (AKey && *AKey)
            A->setShortcut(QKeySequence(AKey));
        A->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        A->setToolTip(Q(AText));
        return A;
    };
    actLeftAdd = MakeAction(Lang_RaidManual[7], "Ctrl+N", "actLeftAdd");
    actLeftRemove = MakeAction(Lang_RaidManual[8], "Del", "actLeftRemove");
    actLeftEditInfo = MakeAction(Lang_e_Raid[27], "Ctrl+O", "actLeftEditInfo");
    actLeftUp = MakeAction(Lang_e_Raid[28], "Ctrl+Up", "actLeftUp");
    actLeftDown = MakeAction(Lang_e_Raid[29], "Ctrl+Down", "actLeftDown");
    actLeftHexViewer = MakeAction(Lang_s_HexViewer[0], "Ctrl+H", "actLeftHexViewer");
    actLeftProperties = MakeAction(Lang_e_Controls[36], "Alt+Return", "actLeftProperties");
    actRightAdd = MakeAction(Lang_e_Controls[35], "Ctrl+Left", "actRightAdd");
    actRightRemove = MakeAction(Lang_RaidManual[8], "Ctrl+Right", "actRightRemove");
    actRightHexViewer = MakeAction(Lang_s_HexViewer[0], "Ctrl+H", "actRightHexViewer");
    actRightProperties = MakeAction(Lang_e_Controls[36], "Alt+Return", "actRightProperties");
    actResultUpdate = MakeAction(Lang_RaidManual[11], "", "actResultUpdate");
    actResultHexViewer = MakeAction(Lang_s_HexViewer[0], "Ctrl+H", "actResultHexViewer");
    actResultProperties = MakeAction(Lang_e_Controls[36], "Alt+Return", "actResultProperties");

    // Selected disks.
    auto* pnSelected = new QWidget(spMain);
    auto* SelLayout = new QVBoxLayout(pnSelected);
    SelLayout->setContentsMargins(0, 0, 0, 0);
    SelLayout->addWidget(new QLabel(Q(Lang_RaidManual[2]), pnSelected));
    auto* SelRow = new QHBoxLayout;
    auto* tbLeft = new QToolBar(pnSelected);
    tbLeft->setOrientation(Qt::Vertical);
    for (QAction* A : {actLeftAdd, actLeftRemove, actLeftEditInfo, actLeftUp, actLeftDown})
        tbLeft->addAction(A);
    tbLeft->setToolButtonStyle(Qt::ToolButtonTextOnly);
    SelRow->addWidget(tbLeft);
    lvSelected = MakeList(pnSelected, "lvSelected");
    lvSelected->setHeaderLabels({Q(Lang_s_Properties[42]), Q(Lang_e_Raid[25]), Q(Lang_e_Raid[26]),
                                 Q(Lang_s_Properties[43])});
    lvSelected->headerItem()->setTextAlignment(2, Qt::AlignRight);
    lvSelected->headerItem()->setTextAlignment(3, Qt::AlignRight);
    SelRow->addWidget(lvSelected, 1);
    SelLayout->addLayout(SelRow, 1);
    // A child of the viewport, so it lies over the empty list and receives the drags itself. That
    // is why it accepts drops and why eventFilter treats it like the viewport of lvSelected.
    lblDisksHint = new QLabel(Q(Lang_RaidManual[4]), lvSelected->viewport());
    lblDisksHint->setObjectName("lblDisksHint");
    lblDisksHint->setAlignment(Qt::AlignCenter);
    lblDisksHint->setWordWrap(true);
    lblDisksHint->setAcceptDrops(true);
    QPalette HP = lblDisksHint->palette();
    HP.setColor(QPalette::WindowText, QColor(0x5A, 0x67, 0x79));
    lblDisksHint->setPalette(HP);
    rbOrderManual = new QRadioButton(Q(Lang_RaidManual[5]), pnSelected);
    rbOrderManual->setObjectName("rbOrderManual");
    rbOrderAuto = new QRadioButton(Q(Lang_RaidManual[6]), pnSelected);
    rbOrderAuto->setObjectName("rbOrderAuto");
    rbOrderManual->setChecked(true);
    SelLayout->addWidget(rbOrderManual);
    SelLayout->addWidget(rbOrderAuto);

    // Available disks.
    auto* pnAvailable = new QWidget(spMain);
    auto* AvLayout = new QVBoxLayout(pnAvailable);
    AvLayout->setContentsMargins(0, 0, 0, 0);
    AvLayout->addWidget(new QLabel(Q(Lang_RaidManual[3]), pnAvailable));
    auto* AvRow = new QHBoxLayout;
    auto* tbRight = new QToolBar(pnAvailable);
    tbRight->setOrientation(Qt::Vertical);
    tbRight->addAction(actRightAdd);
    tbRight->addAction(actRightRemove);
    tbRight->setToolButtonStyle(Qt::ToolButtonTextOnly);
    AvRow->addWidget(tbRight);
    lvAvailable = MakeList(pnAvailable, "lvAvailable");
    lvAvailable->setHeaderLabels({Q(Lang_s_Properties[42]), Q(Lang_e_Raid[25]), Q(Lang_s_Properties[43]),
                                  Q(Lang_s_Properties[44])});
    lvAvailable->headerItem()->setTextAlignment(2, Qt::AlignRight);
    AvRow->addWidget(lvAvailable, 1);
    AvLayout->addLayout(AvRow, 1);
    // The panels were created with the splitter as parent and so are already in it. Adding a
    // widget again moves it to the end, so the order of these calls fixes which pane is left and
    // which is right.
    spMain->addWidget(pnSelected);
    spMain->addWidget(pnAvailable);
    spMain->setCollapsible(1, false);

    // Bottom: the preview and the grid.
    spResult = new QSplitter(Qt::Horizontal, spBottom);
    spResult->setObjectName("spResult");
    auto* pnResult = new QWidget(spResult);
    auto* ResLayout = new QVBoxLayout(pnResult);
    ResLayout->setContentsMargins(0, 0, 0, 0);
    auto* ResTop = new QHBoxLayout;
    ResTop->addWidget(new QLabel(Q(Lang_RaidManual[9]), pnResult));
    ResTop->addStretch(1);
    cbUpdate = new QCheckBox(Q(Lang_RaidManual[10]), pnResult);
    cbUpdate->setObjectName("cbUpdate");
    cbUpdate->setChecked(true);
    ResTop->addWidget(cbUpdate);
    auto* tbResult = new QToolBar(pnResult);
    tbResult->addAction(actResultUpdate);
    tbResult->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ResTop->addWidget(tbResult);
    ResLayout->addLayout(ResTop);
    tvResult = new QTreeWidget(pnResult);
    tvResult->setObjectName("tvResult");
    tvResult->setHeaderHidden(true);
    tvResult->setIndentation(19);
    // Qt builds this kind of context menu from the widget's own action list, so the order of the
    // addAction calls is the order of the menu. Being in that list is also what lets a shortcut
    // work while the widget has the focus.
    tvResult->setContextMenuPolicy(Qt::ActionsContextMenu);
    tvResult->addAction(actResultUpdate);
    tvResult->addAction(actResultHexViewer);
    auto* Sep = new QAction(this);
    Sep->setSeparator(true);
    tvResult->addAction(Sep);
    tvResult->addAction(actResultProperties);
    ResLayout->addWidget(tvResult, 1);
    frmRaidGraphics = new TfrmRaidGraphics(spResult);
    frmRaidGraphics->ChangeInterfaceStyle();
    // These four calls settle the pane order as well: preview left of the grid, disk lists above
    // both.
    spResult->addWidget(pnResult);
    spResult->addWidget(frmRaidGraphics);
    spBottom->addWidget(pnRaidDisks);
    spBottom->addWidget(spResult);
    // The disk lists keep 250 pixels and the bottom at least 100; the right
    // side of either splitter keeps 300.
    pnRaidDisks->setMinimumHeight(250);
    spResult->setMinimumHeight(100);
    pnAvailable->setMinimumWidth(300);
    frmRaidGraphics->setMinimumWidth(300);
    // Without this a handle could be dragged until a pane closes completely, in spite of its
    // minimum size.
    for (QSplitter* S : {spBottom, spMain, spResult})
        S->setChildrenCollapsible(false);

    // Pop-up menus.
    lvSelected->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto AddSep = [this](QWidget* W) {
        auto* S = new QAction(this);
        S->setSeparator(true);
        W->addAction(S);
    };
    for (QAction* A : {actLeftAdd, actLeftRemove, actLeftEditInfo})
        lvSelected->addAction(A);
    AddSep(lvSelected);
    lvSelected->addAction(actLeftUp);
    lvSelected->addAction(actLeftDown);
    AddSep(lvSelected);
    lvSelected->addAction(actLeftHexViewer);
    lvSelected->addAction(actLeftProperties);
    lvAvailable->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvAvailable->addAction(actRightAdd);
    AddSep(lvAvailable);
    lvAvailable->addAction(actRightHexViewer);
    lvAvailable->addAction(actRightProperties);
    // The right list's own remove and the left list's add-empty keys.
    auto* AvailableEmpty = new QAction(this);
    AvailableEmpty->setShortcut(QKeySequence("Ctrl+N"));
    AvailableEmpty->setShortcutContext(Qt::WidgetShortcut);
    lvAvailable->addAction(AvailableEmpty);
    connect(AvailableEmpty, &QAction::triggered, this, [this] { AddSelectedDisk(-1, -1, 0, 0); });
    // Ctrl+H and Alt+Return are each given to three actions. Limiting them to the focused widget
    // keeps the keys unambiguous; with a wider context Qt would find several matches and trigger
    // none of them normally.
    for (QAction* A : {actLeftAdd, actLeftRemove, actLeftEditInfo, actLeftUp, actLeftDown, actLeftHexViewer,
                       actLeftProperties, actRightRemove})
        A->setShortcutContext(Qt::WidgetShortcut);
    // The button sits in the right toolbar, yet the action works on the left list: Ctrl+Right
    // there sends the selected members back. It has to be in this list's actions for the key to
    // arrive.
    lvSelected->addAction(actRightRemove);
    actRightRemove->setVisible(true);
    for (QAction* A : {actRightAdd, actRightHexViewer, actRightProperties})
        A->setShortcutContext(Qt::WidgetShortcut);
    for (QAction* A : {actResultHexViewer, actResultProperties})
        A->setShortcutContext(Qt::WidgetShortcut);

    // Drag and drop events reach the viewports, key and resize events the lists themselves, so
    // both levels are watched. The filter compares against these widgets and can end in
    // UpdateActions, so it is installed after the controls have been created.
    lvSelected->installEventFilter(this);
    lvAvailable->installEventFilter(this);
    lvSelected->viewport()->installEventFilter(this);
    lvAvailable->viewport()->installEventFilter(this);
    lblDisksHint->installEventFilter(this);
    edRotateParity->installEventFilter(this);

    // Drive number -1 adds an empty place, which stands for a missing member of the RAID.
    connect(actLeftAdd, &QAction::triggered, this, [this] { AddSelectedDisk(-1, -1, 0, 0); });
    connect(actLeftRemove, &QAction::triggered, this, [this] { RemoveSelected(); });
    connect(actRightRemove, &QAction::triggered, this, [this] { RemoveSelected(); });
    connect(actLeftEditInfo, &QAction::triggered, this, [this] { EditSelectedInfo(); });
    connect(actLeftUp, &QAction::triggered, this, [this] { MoveUp(); });
    connect(actLeftDown, &QAction::triggered, this, [this] { MoveDown(); });
    connect(actRightAdd, &QAction::triggered, this, [this] { AddFromAvailable(-1); });
    connect(lvSelected, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelectedInfo(); });
    connect(actLeftHexViewer, &QAction::triggered, this, [this] {
        const std::vector<int> S = SelectedRows(lvSelected);
        if (S.size() == 1) {
            // The row number can index RowMembers only because each row yields one entry. A row
            // with an invalid MemberRole would be skipped there and shift the rows after it.
            const TRaidDisk M = RowMembers()[static_cast<std::size_t>(S[0])];
            HexViewerOf(M.DriveNumber, M.Offset);
        }
    });
    connect(actLeftProperties, &QAction::triggered, this, [this] {
        const std::vector<int> S = SelectedRows(lvSelected);
        if (S.size() == 1)
            PropertiesOf(RowMembers()[static_cast<std::size_t>(S[0])].DriveNumber);
    });
    connect(actRightHexViewer, &QAction::triggered, this, [this] {
        // In an extended selection the current item can be unselected, so both conditions are
        // asked.
        if (QTreeWidgetItem* I = lvAvailable->currentItem(); I && I->isSelected())
            HexViewerOf(I->data(0, DriveRole).toInt(), 0);
    });
    connect(actRightProperties, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* I = lvAvailable->currentItem(); I && I->isSelected())
            PropertiesOf(I->data(0, DriveRole).toInt());
    });
    connect(actResultUpdate, &QAction::triggered, this, [this] { UpdateResult(); });
    connect(actResultHexViewer, &QAction::triggered, this, [this] { ResultHexViewer(); });
    connect(actResultProperties, &QAction::triggered, this, [this] { ResultProperties(); });
    connect(lvSelected, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(lvAvailable, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(tvResult, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(tvResult, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* I) {
        if (I && I->parent() == nullptr)
            tvResult->expandItem(I);  // the RAID node stays open
    });
    // AddFileNodes gives a folder without listed contents one child with an empty text. Finding it
    // as the first child closes the node again at once.
    connect(tvResult, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* I) {
        // A folder whose contents were not read cannot be opened.
        if (I && I->parent() && I->childCount() > 0 && I->child(0)->text(0).isEmpty())
            tvResult->collapseItem(I);
    });
    connect(cmbRaidType, &QComboBox::currentIndexChanged, this, [this] { TypeChanged(); });
    connect(cmbBlockOrder, &QComboBox::currentIndexChanged, this, [this] { OrderChanged(); });
    for (QComboBox* C : {cmbBlockSize, cmbDisksInGroup, cmbParityGroupOffset})
        connect(C, &QComboBox::currentIndexChanged, this, [this] { OtherChanged(); });
    // textEdited comes from the user's typing and not from setText, so writing the text here does
    // not call the handler again. Clearing the field or typing 0 reads as 0 and puts the text for
    // no rotation back.
    connect(edRotateParity, &QLineEdit::textEdited, this, [this] {
        if (GetRotateParity() == 0 && !FLoading)
            SetRotateParityText(0);
        if (!FLoading) {
            UpdateGraphics();
            ScheduleResultUpdate();
        }
    });
    connect(udRotateParity, &QSpinBox::valueChanged, this, [this](int AValue) {
        if (AValue == 0)
            return;
        // Putting the value back to 0 makes the next click report a step again. Without it ten
        // clicks up would reach the end of the range and an eleventh would change nothing.
        udRotateParity->blockSignals(true);
        udRotateParity->setValue(0);
        udRotateParity->blockSignals(false);
        StepRotateParity(AValue);
    });
    // clicked is not emitted by setChecked, so PrepareInfo can restore the choice without starting
    // a preview. The choice goes into Choice, and from there into HasAutomaticMode, hence the new
    // caption.
    for (QRadioButton* R : {rbOrderManual, rbOrderAuto})
        connect(R, &QRadioButton::clicked, this, [this] {
            if (!FLoading)
                ManualLayout.OrderAuto = rbOrderAuto->isChecked();
            UpdateNextCaption();
            ScheduleResultUpdate();
        });
    // Unticking stores the choice and may enable the manual update, but leaves the tree as it is
    // until the next change. Ticking asks for a preview at once.
    connect(cbUpdate, &QCheckBox::clicked, this, [this] {
        if (FLoading)
            return;
        ManualLayout.Update = cbUpdate->isChecked();
        UpdateActions();
        if (cbUpdate->isChecked())
            ScheduleResultUpdate();
    });
    // A move of one handle stores all three sizes; the second argument of value is the fallback
    // when a splitter reports fewer panes.
    auto SaveSplitters = [this] {
        if (FLoading)
            return;
        ManualLayout.SelectedWidth = spMain->sizes().value(0, 440);
        ManualLayout.ResultWidth = spResult->sizes().value(0, 440);
        ManualLayout.BottomHeight = spBottom->sizes().value(1, 140);
    };
    connect(spMain, &QSplitter::splitterMoved, this, SaveSplitters);
    connect(spResult, &QSplitter::splitterMoved, this, SaveSplitters);
    connect(spBottom, &QSplitter::splitterMoved, this, SaveSplitters);
    // setColumnWidth emits sectionResized as well, so FLoading keeps PrepareInfo from writing back
    // the widths it is restoring. The index test protects the four-entry arrays.
    for (QTreeWidget* L : {lvSelected, lvAvailable})
        connect(L->header(), &QHeaderView::sectionResized, this, [this, L](int AIndex, int, int ANew) {
            if (FLoading || AIndex < 0 || AIndex > 3)
                return;
            (L == lvSelected ? ManualLayout.MemberColumns : ManualLayout.AvailableColumns)[AIndex] = ANew;
        });
}

// Gives the rows in ascending order, which selectedItems does not promise. UpdateActions relies on
// it when it takes front and back as the topmost and lowest selected row.
std::vector<int> TfrmRaidManual::SelectedRows(QTreeWidget* AList) const
{
    std::vector<int> Rows;
    for (int i = 0; i < AList->topLevelItemCount(); ++i)
        if (AList->topLevelItem(i)->isSelected())
            Rows.push_back(i);
    return Rows;
}

// Gives the records in the order shown, which is the member order of the description. With records
// A, B, C and rows holding 2, 0, 1 the result is C, A, B.
std::vector<TRaidDisk> TfrmRaidManual::RowMembers() const
{
    std::vector<TRaidDisk> Out;
    for (int i = 0; i < lvSelected->topLevelItemCount(); ++i) {
        const int M = lvSelected->topLevelItem(i)->data(0, MemberRole).toInt();
        if (M >= 0 && static_cast<std::size_t>(M) < FSelectedDisks.size())
            Out.push_back(FSelectedDisks[static_cast<std::size_t>(M)]);
    }
    return Out;
}

// Loads a found RAID for editing, or a blank description for null. The steps depend on each other:
// the available list is filled while there are no members, so that AddEditedDisk can take disks
// out of it; the members come before the group sizes, which count rows; and the type comes before
// the lists that read it.
void TfrmRaidManual::PrepareInfo(const TRaidFound* ARaid)
{
    FLoading = true;
    try {
        // Drops a build still under way, so that a result for the former description does not land
        // in the page being loaded.
        FPreview->Cancel();
        // The other pane gets the rest of the page but asks for at least 300: at a width of 1000,
        // a stored 440 leaves 560, while a stored 800 gives 300 and not 200.
        spMain->setSizes({ManualLayout.SelectedWidth, std::max(300, width() - ManualLayout.SelectedWidth)});
        spResult->setSizes({ManualLayout.ResultWidth, std::max(300, width() - ManualLayout.ResultWidth)});
        spBottom->setSizes({std::max(250, height() - ManualLayout.BottomHeight), ManualLayout.BottomHeight});
        cbUpdate->setChecked(ManualLayout.Update);
        (ManualLayout.OrderAuto ? rbOrderAuto : rbOrderManual)->setChecked(true);
        for (int i = 0; i < 4; ++i) {
            lvSelected->setColumnWidth(i, ManualLayout.MemberColumns[i]);
            lvAvailable->setColumnWidth(i, ManualLayout.AvailableColumns[i]);
        }
        lvSelected->clear();
        ClearResult();
        FSelectedDisks.clear();
        // No row count equals -1, so the first FillDisksInGroup cannot carry a group size over
        // from the description shown before.
        FPreviousRowCount = -1;
        FillAvailable();
        if (ARaid) {
            const TRaidInfo& R = ARaid->Info;
            for (const TRaidDisk& D : R.Disks)
                AddEditedDisk(D);
            FillRaidTypes(R.RaidType);
            FillBlockOrders(R.BlockOrder);
            FillBlockSizes(R.BlockSize);
            FillDisksInGroup(R.DisksInGroup);
            FillParityGroupOffsets(R.ParityGroupOffset ? 1 : 0);
            SetRotateParityControls(R.RotateParity);
        } else {
            FillRaidTypes(TRaidType::rtAuto);
            FillBlockOrders(TRaidBlockOrder::rboNone);
            FillBlockSizes(-1);
            FillDisksInGroup(0);
            FillParityGroupOffsets(0);
            SetRotateParityControls(0);
        }
    } catch (...) {
    }
    // Reached after an exception too, because the catch above swallows it. A flag left at true
    // would mute the change handlers for good.
    FLoading = false;
    UpdateActions();
    UpdateGraphics();
}

// Completes PrepareInfo with what it leaves out: the Next button and the first preview. It has to
// come afterwards, since ScheduleResultUpdate does nothing while FLoading is set.
void TfrmRaidManual::PostInfo()
{
    ScheduleResultUpdate();
    UpdateNextEnabled();
    UpdateNextCaption();
    UpdateGraphics();
}

// Rebuilds the list from Drives and leaves out disks that are members. Callers must bring
// FSelectedDisks up to date first, or a removed disk would still be missing here.
void TfrmRaidManual::FillAvailable()
{
    lvAvailable->clear();
    if (Drives == nullptr)
        return;
    for (int i = 0; i < Drives->Count(); ++i) {
        // The disks the member-disk page offers (a mounted image whose first
        // sector starts a volume included, once).
        if (!TfrmRaidSelectDrives::IsOfferedDisk(i))
            continue;
        const TDriveInfo* D = Drives->Get(i);
        bool Member = false;
        for (const TRaidDisk& M : FSelectedDisks)
            Member = Member || M.DriveNumber == i;
        if (Member)
            continue;
        auto* Item = new QTreeWidgetItem(lvAvailable, {TfrmRaidSelectDrives::GetDiskCaption(i), Q(D->Serial),
                                                       Q(FormatDiskSize(Drives->GetSize(i, false))),
                                                       Q(Drives->GetPhysicalPartitionStyle(i))});
        Item->setData(0, DriveRole, i);
        Item->setIcon(0, DriveIcon(D->DriveIcon));
        Item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    }
}

// Moves the member's disk from the available list to the selected one, keeping its offset and
// size. An empty member, numbered -1, matches no available row and so takes the path for a missing
// disk.
void TfrmRaidManual::AddEditedDisk(const TRaidDisk& ADisk)
{
    for (int i = 0; i < lvAvailable->topLevelItemCount(); ++i)
        if (lvAvailable->topLevelItem(i)->data(0, DriveRole).toInt() == ADisk.DriveNumber) {
            delete lvAvailable->takeTopLevelItem(i);
            AddSelectedDisk(ADisk.DriveNumber, -1, ADisk.Offset, ADisk.Size);
            return;
        }
    // The member's disk is gone: an empty place with its old offset and size.
    const bool Loading = FLoading;
    // The former value is put back afterwards, so a call from within PrepareInfo does not switch
    // the handlers on too early.
    FLoading = true;
    FSelectedDisks.push_back({-1, ADisk.Offset, ADisk.Size});
    auto* Item = new QTreeWidgetItem(lvSelected);
    Item->setData(0, MemberRole, static_cast<int>(FSelectedDisks.size() - 1));
    SetMemberRowTexts(Item, FSelectedDisks.back());
    FLoading = Loading;
}

// Writes a row afresh from its record, so it can be called again after an edit. A member without a
// drive gets the placeholder text and the deleted-disk icon but keeps its MemberRole.
void TfrmRaidManual::SetMemberRowTexts(QTreeWidgetItem* AItem, const TRaidDisk& M) const
{
    const TDriveInfo* D = Drives ? Drives->Get(M.DriveNumber) : nullptr;
    if (!D) {
        AItem->setText(0, Q(Lang_e_Raid[16]));
        AItem->setText(1, QString());
        AItem->setIcon(0, DriveIcon(SystemIcons ? SystemIcons->DiskDeleted : -1));
    } else {
        AItem->setText(0, TfrmRaidSelectDrives::GetDiskCaption(M.DriveNumber));
        AItem->setText(1, Q(D->Serial));
        AItem->setIcon(0, DriveIcon(D->DriveIcon));
    }
    // The offset is shown only for a real drive and above 0. For the size, a real drive with 0
    // bytes shows "0", an empty place with 0 shows nothing, and an empty place with a known size
    // still shows that size.
    AItem->setText(2, D && M.Offset > 0 ? Q(FormatNumber(M.Offset)) : QString());
    AItem->setText(3, M.Size > 0 ? Q(FormatDiskSize(M.Size)) : D ? QString("0") : QString());
    AItem->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    AItem->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
}

// After the member list changed: the group count, Next, the grid, the
// actions, and a new preview.
void TfrmRaidManual::MembersChanged()
{
    // Comes first because the later calls read the group size through Choice; they would otherwise
    // work with a value that may not fit the new number of members.
    FillDisksInGroup(0);
    UpdateNextEnabled();
    UpdateNextCaption();
    UpdateGraphics();
    UpdateActions();
    ScheduleResultUpdate();
}

// Puts the record at the end of FSelectedDisks and only the row at AInsertIndex; a negative index
// or one past the last row appends. During loading the updates are left to PrepareInfo, otherwise
// MembersChanged follows for each disk.
void TfrmRaidManual::AddSelectedDisk(std::int32_t ADriveNumber, int AInsertIndex, std::int64_t AOffset,
                                     std::int64_t ASize)
{
    try {
        // On a disk of 1000 bytes, size 0 with offset 200 becomes 800, and with offset 1200 it
        // becomes 0 and not -200. A negative offset counts as 0 in this sum, and a size other than
        // 0 is kept.
        TRaidDisk M{ADriveNumber, AOffset, ASize};
        // Size 0: the rest of the disk after the offset.
        if (M.Size == 0 && Drives && !Drives->IsWrongNumber(ADriveNumber))
            M.Size = std::max<std::int64_t>(Drives->GetSize(ADriveNumber, false) - std::max<std::int64_t>(M.Offset, 0), 0);
        // An unknown number is stored as -1, so later code has one value to test for an empty
        // place.
        if (!Drives || Drives->IsWrongNumber(ADriveNumber))
            M.DriveNumber = -1;
        FSelectedDisks.push_back(M);
        auto* Item = new QTreeWidgetItem;
        Item->setData(0, MemberRole, static_cast<int>(FSelectedDisks.size() - 1));
        if (AInsertIndex < 0 || AInsertIndex > lvSelected->topLevelItemCount())
            lvSelected->addTopLevelItem(Item);
        else
            lvSelected->insertTopLevelItem(AInsertIndex, Item);
        SetMemberRowTexts(Item, M);
        if (FLoading)
            return;
        MembersChanged();
    } catch (...) {
    }
}

// Moves the selected disks to the member list, in the order shown, before the row AInsertIndex or
// at the end for -1.
void TfrmRaidManual::AddFromAvailable(int AInsertIndex)
{
    try {
        // The focused row counts as selected even when it is not highlighted, so the command acts
        // on it too.
        if (QTreeWidgetItem* F = lvAvailable->currentItem())
            F->setSelected(true);
        std::vector<int> Numbers;
        // Walked from the bottom, so that taking a row out does not shift the rows still to be
        // visited. Inserting at the front turns the order round again: rows 3 and 1 are visited in
        // that order, and Numbers holds the disk of row 1 first.
        for (int i = lvAvailable->topLevelItemCount() - 1; i >= 0; --i)
            if (lvAvailable->topLevelItem(i)->isSelected()) {
                Numbers.insert(Numbers.begin(), lvAvailable->topLevelItem(i)->data(0, DriveRole).toInt());
                delete lvAvailable->takeTopLevelItem(i);
            }
        int Index = AInsertIndex;
        // The index moves on with each disk to keep their order: two disks dropped on row 2 land
        // in rows 2 and 3. A -1 stays as it is, so each one is appended.
        for (int N : Numbers) {
            AddSelectedDisk(N, Index, 0, 0);
            if (Index >= 0)
                ++Index;
        }
        FillDisksInGroup(0);
        UpdateNextEnabled();
        UpdateGraphics();
        UpdateActions();
        ScheduleResultUpdate();
    } catch (...) {
    }
}

// Deletes the selected rows together with their records, the focused row included. Empty places
// simply vanish, while known drives go back to the available list.
void TfrmRaidManual::RemoveSelected()
{
    try {
        if (QTreeWidgetItem* F = lvSelected->currentItem())
            F->setSelected(true);
        std::vector<int> Numbers;
        for (int i = lvSelected->topLevelItemCount() - 1; i >= 0; --i) {
            QTreeWidgetItem* Item = lvSelected->topLevelItem(i);
            if (!Item->isSelected())
                continue;
            const int M = Item->data(0, MemberRole).toInt();
            if (M >= 0 && static_cast<std::size_t>(M) < FSelectedDisks.size()) {
                Numbers.push_back(FSelectedDisks[static_cast<std::size_t>(M)].DriveNumber);
                // Erasing moves the later records down by one, so rows that hold a higher index
                // must follow. With rows holding 2, 0, 1, removing the one with 0 leaves 1, 0,
                // which still name the same two records.
                FSelectedDisks.erase(FSelectedDisks.begin() + M);
                for (int r = 0; r < lvSelected->topLevelItemCount(); ++r) {
                    QTreeWidgetItem* Other = lvSelected->topLevelItem(r);
                    const int O = Other->data(0, MemberRole).toInt();
                    if (O > M)
                        Other->setData(0, MemberRole, O - 1);
                }
            }
            delete lvSelected->takeTopLevelItem(i);
        }
        // Valid disks go back to the available list, in drive-number order.
        std::vector<int> Back;
        for (int N : Numbers)
            if (Drives && !Drives->IsWrongNumber(N))
                Back.push_back(N);
        // Works because the records are already gone from FSelectedDisks: the refill then finds
        // the drives free. With only empty places removed the available list has not changed and
        // keeps its selection.
        if (!Back.empty())
            FillAvailable();
        MembersChanged();
    } catch (...) {
    }
}

// Reorders the rows and leaves FSelectedDisks alone; only the sequence of MemberRole values
// changes. RaidManualMoveRows works out that sequence and the rows to select afterwards, and the
// list is then rebuilt from it.
void TfrmRaidManual::MoveSelected(int AIndex)
{
    try {
        std::vector<int> Rows;
        for (int i = 0; i < lvSelected->topLevelItemCount(); ++i)
            Rows.push_back(lvSelected->topLevelItem(i)->data(0, MemberRole).toInt());
        const std::vector<int> Selected = SelectedRows(lvSelected);
        if (Selected.empty())
            return;
        const int Focused = lvSelected->indexOfTopLevelItem(lvSelected->currentItem());
        std::vector<int> NewSelected;
        const std::vector<int> Order = RaidManualMoveRows(Rows, Selected, AIndex, &NewSelected);
        // The focus is remembered by record index and not by row, because the row it was in may
        // hold another member after the move.
        const int FocusedValue = Focused >= 0 ? Rows[static_cast<std::size_t>(Focused)] : -1;
        // Clearing and reselecting would otherwise run UpdateActions on a list that is only partly
        // rebuilt; it is called once below instead.
        lvSelected->blockSignals(true);
        lvSelected->clear();
        for (int V : Order) {
            auto* Item = new QTreeWidgetItem(lvSelected);
            Item->setData(0, MemberRole, V);
            // The index is used unchecked, so the values in Order must be the ones read from the
            // rows, each a valid record index.
            SetMemberRowTexts(Item, FSelectedDisks[static_cast<std::size_t>(V)]);
        }
        for (int S : NewSelected) {
            QTreeWidgetItem* Item = lvSelected->topLevelItem(S);
            Item->setSelected(true);
            // With NoUpdate the focus moves without touching the selection; the default would
            // replace a selection of several rows with this one.
            if (Item->data(0, MemberRole).toInt() == FocusedValue)
                lvSelected->setCurrentItem(Item, 0, QItemSelectionModel::NoUpdate);
        }
        lvSelected->blockSignals(false);
        UpdateActions();
        UpdateGraphics();
        ScheduleResultUpdate();
    } catch (...) {
    }
}

// The target row comes from a rule that needs only the selected rows. RaidManualNoMove is tested
// apart from -1, which DropOnSelected passes on as an index of its own.
void TfrmRaidManual::MoveUp()
{
    const int I = RaidManualUpIndex(SelectedRows(lvSelected));
    if (I != RaidManualNoMove)
        MoveSelected(I);
}

void TfrmRaidManual::MoveDown()
{
    const int I = RaidManualDownIndex(SelectedRows(lvSelected), lvSelected->topLevelItemCount());
    if (I != RaidManualNoMove)
        MoveSelected(I);
}

// Works on exactly one selected row. The number of members stays the same, so the group sizes and
// the Next button need no refresh, only the row, the grid and the preview.
void TfrmRaidManual::EditSelectedInfo()
{
    try {
        const std::vector<int> S = SelectedRows(lvSelected);
        if (S.size() != 1)
            return;
        QTreeWidgetItem* Item = lvSelected->topLevelItem(S[0]);
        const int M = Item->data(0, MemberRole).toInt();
        if (M < 0 || static_cast<std::size_t>(M) >= FSelectedDisks.size())
            return;
        TRaidDisk& D = FSelectedDisks[static_cast<std::size_t>(M)];
        // The dialog gets copies, so a cancelled edit leaves the record as it was.
        std::int64_t Offset = D.Offset, Size = D.Size;
        if (ShowMemberOptions && ShowMemberOptions(Offset, Size, D.DriveNumber, this)) {
            D.Offset = Offset;
            D.Size = Size;
            SetMemberRowTexts(Item, D);
            UpdateGraphics();
            ScheduleResultUpdate();
        }
    } catch (...) {
    }
}

// Turns a drop on the member list into an add or a reorder, depending on the source list.
// ARowIndex is the row under the pointer, or -1 below the last row and on the hint label. Passing
// this as the timer's context drops the call if the page is destroyed first.
void TfrmRaidManual::DropOnSelected(TDragSource ASource, int ARowIndex)
{
    // Handled after the drop has ended, as the list's own drag does.
    QTimer::singleShot(1, this, [this, ASource, ARowIndex] {
        // What was dragged is taken from the source list's selection when the timer fires, not
        // from the drop's data, so the selection must last until then.
        if (ASource == TDragSource::dsAvailable && !lvAvailable->selectedItems().isEmpty())
            AddFromAvailable(ARowIndex);
        else if (ASource == TDragSource::dsSelected && !lvSelected->selectedItems().isEmpty())
            MoveSelected(ARowIndex);
        FillDisksInGroup(0);
    });
}

// ---- the lists of the description ----

void TfrmRaidManual::FillRaidTypes(TRaidType AValue)
{
    const bool Loading = FLoading;
    FLoading = true;
    cmbRaidType->blockSignals(true);
    cmbRaidType->clear();
    // Relies on the enum values from rtAuto to rtJbod being consecutive; a type placed outside
    // that range would not be offered. The enum value is stored as item data, so the position in
    // the list carries no meaning.
    for (int T = static_cast<int>(TRaidType::rtAuto); T <= static_cast<int>(TRaidType::rtJbod); ++T)
        cmbRaidType->addItem(Q(TRaid::GetType(static_cast<TRaidType>(T), false, true)), T);
    const int I = cmbRaidType->findData(static_cast<int>(AValue));
    cmbRaidType->setCurrentIndex(I >= 0 ? I : 0);
    cmbRaidType->blockSignals(false);
    FLoading = Loading;
}

namespace {
TRaidType TypeOf(const QComboBox* C) { return static_cast<TRaidType>(C->currentData().toInt()); }
// A value that is not in the list falls back to the first entry, so the fill methods put their
// neutral entry first. They call this with signals blocked, because the change would otherwise
// count as the user's.
void SelectData(QComboBox* C, int AValue)
{
    const int I = C->findData(AValue);
    C->setCurrentIndex(I >= 0 ? I : 0);
}
}  // namespace

// Offers the block orders of the current type, so the type must be selected first. A type without
// orders gets a single rboNone entry and a disabled box, and Choice passes that state on as
// OrderEnabled.
void TfrmRaidManual::FillBlockOrders(TRaidBlockOrder AValue)
{
    cmbBlockOrder->blockSignals(true);
    cmbBlockOrder->clear();
    const TRaidBlockOrders Orders = TRaid::GetBlockOrders(TypeOf(cmbRaidType), false);
    bool Any = false;
    for (int O = static_cast<int>(TRaidBlockOrder::rboNear); O <= static_cast<int>(TRaidBlockOrder::rboHP); ++O)
        if (Orders.Has(static_cast<TRaidBlockOrder>(O))) {
            // The neutral entry is added with the first order found, which puts it on top and
            // leaves it out when there is none.
            if (!Any)
                cmbBlockOrder->addItem(Q(Lang_e_Raid[10]), static_cast<int>(TRaidBlockOrder::rboNone));
            Any = true;
            cmbBlockOrder->addItem(Q(TRaid::GetBlockOrder(static_cast<TRaidBlockOrder>(O))), O);
        }
    if (!Any)
        cmbBlockOrder->addItem(Q(Lang_e_Raid[8]), static_cast<int>(TRaidBlockOrder::rboNone));
    SelectData(cmbBlockOrder, static_cast<int>(AValue));
    cmbBlockOrder->setEnabled(Any);
    if (QWidget* L = findChild<QWidget*>("lblRaid18"))
        L->setEnabled(Any);
    cmbBlockOrder->blockSignals(false);
}

// Works like FillBlockOrders, with -1 as the data of the entry that names no size. The wanted size
// is also handed to GetAllBlockSizes; if it is not among the sizes returned, the neutral entry is
// selected.
void TfrmRaidManual::FillBlockSizes(std::int32_t AValue)
{
    cmbBlockSize->blockSignals(true);
    cmbBlockSize->clear();
    const std::vector<int> Sizes = TRaid::GetAllBlockSizes(TypeOf(cmbRaidType), true, AValue);
    if (!Sizes.empty()) {
        cmbBlockSize->addItem(Q(Lang_e_Raid[10]), -1);
        for (int B : Sizes)
            cmbBlockSize->addItem(Q(FormatSize(B)), B);
    } else {
        cmbBlockSize->addItem(Q(Lang_e_Raid[8]), -1);
    }
    SelectData(cmbBlockSize, AValue);
    cmbBlockSize->setEnabled(!Sizes.empty());
    if (QWidget* L = findChild<QWidget*>("lblRaid19"))
        L->setEnabled(!Sizes.empty());
    cmbBlockSize->blockSignals(false);
}

// Offers the group sizes that suit the type and the number of rows. A value below 1 asks to keep
// the present choice, which happens only if the row count is the same as at the last fill: with 8
// rows and 4 chosen a reorder keeps 4, while a ninth row resets it.
void TfrmRaidManual::FillDisksInGroup(std::int32_t AValue)
{
    const TRaidType Type = TypeOf(cmbRaidType);
    const bool Enabled = TRaid::HasDisksInGroup(Type);
    const int Rows = lvSelected->topLevelItemCount();
    // Must be read before the box is cleared and its enabled state changed, as
    // GetSelectedDisksInGroup depends on both.
    if (AValue < 1)
        AValue = Rows == FPreviousRowCount ? GetSelectedDisksInGroup() : 0;
    cmbDisksInGroup->blockSignals(true);
    cmbDisksInGroup->clear();
    if (Enabled) {
        const std::vector<int> Candidates = TRaid::GetDisksInGroup(Type, Rows);
        // The neutral entry appears only when there is something to choose between. With a single
        // candidate SelectData does not find 0, falls back to the first entry and so selects that
        // candidate.
        if (Candidates.size() >= 2)
            cmbDisksInGroup->addItem(Q(Lang_e_Raid[10]), 0);
        for (int N : Candidates)
            cmbDisksInGroup->addItem(QString::number(N), N);
    } else {
        cmbDisksInGroup->addItem(Q(Lang_e_Raid[8]), 0);
    }
    SelectData(cmbDisksInGroup, AValue);
    cmbDisksInGroup->setEnabled(Enabled);
    if (QWidget* L = findChild<QWidget*>("lblRaid20"))
        L->setEnabled(Enabled);
    cmbDisksInGroup->blockSignals(false);
    FPreviousRowCount = Rows;
}

// The data is -1 for the neutral entry and 0 or 1 for the two fixed answers. A blank page and a
// change of type pass 0, so they start on a fixed answer and not on the neutral one.
void TfrmRaidManual::FillParityGroupOffsets(std::int32_t AValue)
{
    const bool Enabled = TRaid::HasParityGroupOffset(TypeOf(cmbRaidType));
    cmbParityGroupOffset->blockSignals(true);
    cmbParityGroupOffset->clear();
    if (Enabled) {
        cmbParityGroupOffset->addItem(Q(Lang_e_Raid[10]), -1);
        cmbParityGroupOffset->addItem(Q(Lang_e_General[22]), 0);
        cmbParityGroupOffset->addItem(Q(Lang_e_General[21]), 1);
    } else {
        cmbParityGroupOffset->addItem(Q(Lang_e_Raid[8]), 0);
    }
    SelectData(cmbParityGroupOffset, AValue);
    cmbParityGroupOffset->setEnabled(Enabled);
    if (QWidget* L = findChild<QWidget*>("lblRaid21"))
        L->setEnabled(Enabled);
    cmbParityGroupOffset->blockSignals(false);
}

// Enables the edit, the arrows and the label together according to the type. The text is written
// even when they are disabled, but GetRotateParity then gives 0 whatever it says.
void TfrmRaidManual::SetRotateParityControls(int AValue)
{
    const bool Enabled = TRaid::HasRotateParity(TypeOf(cmbRaidType));
    edRotateParity->setEnabled(Enabled);
    udRotateParity->setEnabled(Enabled);
    if (QWidget* L = findChild<QWidget*>("lblRaid22"))
        L->setEnabled(Enabled);
    SetRotateParityText(AValue);
}

// Values below 1 are shown as text and not as a number; GetRotateParity cannot parse that text and
// so reads it back as 0.
void TfrmRaidManual::SetRotateParityText(int AValue)
{
    edRotateParity->setText(AValue > 0 ? QString::number(AValue) : Q(Lang_e_Raid[8]));
}

// 0 means no rotation. "16" gives 16 and " 7 " gives 7, while "0", a word, an empty field or a
// number too large for int gives 0.
int TfrmRaidManual::GetRotateParity() const
{
    if (!edRotateParity->isEnabled())
        return 0;
    bool Ok = false;
    const int V = edRotateParity->text().trimmed().toInt(&Ok);
    return Ok && V >= 1 ? V : 0;
}

// Shared by the spin box arrows and by the Up and Down keys, so both follow the limits of
// RaidRotateParityStep. setText does not emit textEdited, hence the explicit updates.
void TfrmRaidManual::StepRotateParity(int AStep)
{
    if (!edRotateParity->isEnabled())
        return;
    SetRotateParityText(RaidRotateParityStep(GetRotateParity(), AStep));
    UpdateGraphics();
    ScheduleResultUpdate();
}

// The other lists depend on the type, so they are refilled before anything reads them through
// Choice. Block order, block size, parity-group offset and rotation go back to their defaults.
void TfrmRaidManual::TypeChanged()
{
    if (FLoading)
        return;
    FillBlockOrders(TRaidBlockOrder::rboNone);
    FillBlockSizes(-1);
    // The group size can survive a change of type: the row count is unchanged, so a chosen 4 is
    // kept if the new type offers 4 as well.
    FillDisksInGroup(0);
    FillParityGroupOffsets(0);
    SetRotateParityControls(0);
    UpdateNextEnabled();
    UpdateNextCaption();
    UpdateGraphics();
    ScheduleResultUpdate();
}

void TfrmRaidManual::OrderChanged()
{
    if (FLoading)
        return;
    // ScheduleResultUpdate does nothing while this flag is set, so changing the rotation cannot
    // ask for a preview of its own; one request follows below.
    FUpdating = true;
    // The order rboHP brings a rotation of 16 with it and any other order clears it. A rotation
    // entered by hand is therefore replaced when the order changes.
    SetRotateParityControls(static_cast<TRaidBlockOrder>(cmbBlockOrder->currentData().toInt()) ==
                                    TRaidBlockOrder::rboHP
                                ? 16
                                : 0);
    FUpdating = false;
    UpdateNextCaption();
    UpdateGraphics();
    ScheduleResultUpdate();
}

// None of the three lists handled here decides what another list offers, so nothing is refilled.
void TfrmRaidManual::OtherChanged()
{
    if (FLoading)
        return;
    UpdateNextCaption();
    UpdateGraphics();
    ScheduleResultUpdate();
}

// A disabled box counts as 0, as does an empty one, whose missing data converts to 0.
int TfrmRaidManual::GetSelectedDisksInGroup() const
{
    if (!cmbDisksInGroup->isEnabled())
        return 0;
    return std::max(0, cmbDisksInGroup->currentData().toInt());
}

// Takes a snapshot of the controls for the rule functions, which then need no widgets. The enabled
// flags go along because a disabled box still holds a neutral entry whose data looks like a value.
TRaidManualChoice TfrmRaidManual::Choice() const
{
    TRaidManualChoice C;
    C.RaidType = TypeOf(cmbRaidType);
    C.OrderEnabled = cmbBlockOrder->isEnabled();
    C.BlockOrder = static_cast<TRaidBlockOrder>(cmbBlockOrder->currentData().toInt());
    C.SizeEnabled = cmbBlockSize->isEnabled();
    C.BlockSize = cmbBlockSize->currentData().toInt();
    C.GroupsEnabled = cmbDisksInGroup->isEnabled();
    C.DisksInGroup = GetSelectedDisksInGroup();
    C.ParityEnabled = cmbParityGroupOffset->isEnabled();
    C.ParityGroupOffset = cmbParityGroupOffset->currentData().toInt();
    C.RotateParity = GetRotateParity();
    C.OrderAuto = rbOrderAuto->isChecked();
    C.Disks = RowMembers();
    return C;
}

// A failure counts as automatic mode, which keeps PreviewDescription from building a preview out
// of choices that could not be read.
bool TfrmRaidManual::HasAutomaticMode() const
{
    try {
        return RaidManualHasAutomaticMode(Choice());
    } catch (...) {
        return true;
    }
}

void TfrmRaidManual::GetInfo(TRaidInfo& ARaidInfo, bool& ADetectDisksOrder, bool& ADetectParityGroupOffset) const
{
    RaidManualGetInfo(Choice(), ARaidInfo, ADetectDisksOrder, ADetectParityGroupOffset);
}

namespace {
// Members are compared position by position, so the same disks in another order make a different
// description, as they do for the RAID itself.
bool SameDescription(const TRaidInfo& A, const TRaidInfo& B)
{
    if (A.RaidType != B.RaidType || A.BlockOrder != B.BlockOrder || A.BlockSize != B.BlockSize ||
        A.DisksInGroup != B.DisksInGroup || A.ParityGroupOffset != B.ParityGroupOffset ||
        A.RotateParity != B.RotateParity || A.Disks.size() != B.Disks.size())
        return false;
    for (std::size_t i = 0; i < A.Disks.size(); ++i)
        if (A.Disks[i].DriveNumber != B.Disks[i].DriveNumber || A.Disks[i].Offset != B.Disks[i].Offset ||
            A.Disks[i].Size != B.Disks[i].Size)
            return false;
    return true;
}
}  // namespace

void TfrmRaidManual::GetDrives(TDrivesInfo& AResult) const
{
    // Only volumes found on the description as it now stands: an edit the
    // preview has not caught up with gives none (the wizard then finds them).
    TRaidInfo Now;
    bool A = false, B = false;
    GetInfo(Now, A, B);
    // FResultInfo is the description that FResultDrives was found on, and ShowPreview stores the
    // two together. If the block size has been changed since, the comparison fails and the result
    // is empty until the next preview arrives.
    AResult = SameDescription(Now, FResultInfo) ? FResultDrives : TDrivesInfo{};
}

void TfrmRaidManual::UpdateNextCaption()
{
    if (!OnSetNextCaption)
        return;
    OnSetNextCaption(this, HasAutomaticMode() ? Lang_e_Controls[18] + " >" : Lang_e_Controls[35]);
}

// One row with a real drive is enough. Rows that are only empty places keep Next disabled.
void TfrmRaidManual::UpdateNextEnabled()
{
    if (!OnSetNextEnabled)
        return;
    bool Any = false;
    for (const TRaidDisk& M : RowMembers())
        Any = Any || M.DriveNumber >= 0;
    OnSetNextEnabled(this, Any);
}

// R is a local, so the grid must copy what it needs before UpdateTable returns. The two detection
// flags are dropped, as the drawing has no use for them.
void TfrmRaidManual::UpdateGraphics()
{
    TRaidInfo R;
    bool A = false, B = false;
    GetInfo(R, A, B);
    frmRaidGraphics->UpdateTable(&R);
}

// Works out the action states from the current controls rather than from what changed, so it can
// be called at any time after BuildControls. It also shows and places the hint, which is why a
// resize of the list calls it.
void TfrmRaidManual::UpdateActions()
{
    const std::vector<int> Sel = SelectedRows(lvSelected);
    const std::vector<TRaidDisk> Members = RowMembers();
    // Asks for one selected row with a drive that still exists; an empty place has nothing to
    // open.
    const bool OneValid = Sel.size() == 1 && static_cast<std::size_t>(Sel[0]) < Members.size() && Drives &&
                          !Drives->IsWrongNumber(Members[static_cast<std::size_t>(Sel[0])].DriveNumber);
    actLeftHexViewer->setEnabled(OneValid);
    actLeftProperties->setEnabled(OneValid);
    actLeftRemove->setEnabled(!Sel.empty());
    actRightRemove->setEnabled(!Sel.empty());
    actLeftEditInfo->setEnabled(Sel.size() == 1);
    // Up needs the topmost selected row to have one above it, Down the lowest one to have one
    // below. With rows 0 and 2 selected out of 4, Up is disabled and Down enabled.
    actLeftUp->setEnabled(!Sel.empty() && Sel.front() > 0);
    actLeftDown->setEnabled(!Sel.empty() && Sel.back() < lvSelected->topLevelItemCount() - 1);
    const std::vector<int> Av = SelectedRows(lvAvailable);
    actRightHexViewer->setEnabled(Av.size() == 1);
    actRightProperties->setEnabled(Av.size() == 1);
    actRightAdd->setEnabled(!Av.empty());
    // The manual update makes sense only with the automatic one switched off, and a second build
    // is not offered while one is running.
    actResultUpdate->setEnabled(!cbUpdate->isChecked() && !FResultUpdating);
    QTreeWidgetItem* Node = tvResult->currentItem();
    // True for the RAID node and the volumes directly below it; files and folders lie deeper and
    // have no drive behind them.
    const bool DriveNode = Node && Node->isSelected() && (Node->parent() == nullptr || Node->parent()->parent() == nullptr);
    actResultHexViewer->setEnabled(DriveNode);
    actResultProperties->setEnabled(DriveNode);
    lblDisksHint->setVisible(lvSelected->topLevelItemCount() == 0);
    const QRect V = lvSelected->viewport()->rect();
    // Centres a strip 60 pixels high with margins of 8: a viewport of 300 by 200 gives the
    // position 8, 70 and a width of 284. The width is kept from going below 0 in a very narrow
    // list.
    lblDisksHint->setGeometry(8, V.height() / 2 - 30, std::max(0, V.width() - 16), 60);
}

// ---- the preview ----

void TfrmRaidManual::ScheduleResultUpdate()
{
    if (FLoading || FUpdating)
        return;
    if (!cbUpdate->isChecked()) {
        // Unticked: the tree empties with the next change.
        FPreview->Cancel();
        // The box is asked again when the delay is over, so ticking it in the meantime keeps the
        // tree.
        QTimer::singleShot(TRaidPreviewBuilder::DebounceMs, this, [this] {
            if (!cbUpdate->isChecked())
                ClearResult();
        });
        return;
    }
    TRaidInfo R;
    if (PreviewDescription(R))
        FPreview->Schedule(R);
}

// The common gate for scheduled and immediate builds. With a value left to automatic detection, or
// with no members, it cancels the pending build and empties the tree; AInfo is filled only when
// the result is true.
bool TfrmRaidManual::PreviewDescription(TRaidInfo& AInfo)
{
    if (HasAutomaticMode() || lvSelected->topLevelItemCount() == 0) {
        FPreview->Cancel();
        ClearResult();
        return false;
    }
    bool A = false, B = false;
    GetInfo(AInfo, A, B);
    return true;
}

// Builds without the delay and regardless of cbUpdate, since the user asked for it directly.
void TfrmRaidManual::UpdateResult()
{
    TRaidInfo R;
    if (PreviewDescription(R))
        FPreview->BuildNow(R);
}

// The tree, the volumes and their description go together: the nodes hold indexes into
// FResultDrives, and GetDrives trusts FResultInfo to describe it.
void TfrmRaidManual::ClearResult()
{
    tvResult->clear();
    FResultDrives.clear();
    FResultInfo = TRaidInfo{};
    UpdateActions();
}

namespace {

// Lets entries that are not marked as folders but carry a folder or recycle bin icon sort among
// the folders. Without SystemIcons there is nothing to compare with.
bool IsFolderIcon(int AIcon)
{
    return SystemIcons && (AIcon == SystemIcons->FolderNormal || AIcon == SystemIcons->FolderDeleted ||
                           AIcon == SystemIcons->RecycleBin);
}

// Folders first, then by name without regard to case.
void SortChildren(QTreeWidgetItem* AParent)
{
    // The nodes are detached, sorted and added back under the same parent. The flag in
    // Qt::UserRole + 2 comes from AddFileNodes, and the stable sort leaves names that differ only
    // in case in their former order.
    QList<QTreeWidgetItem*> Kids = AParent->takeChildren();
    std::stable_sort(Kids.begin(), Kids.end(), [](QTreeWidgetItem* A, QTreeWidgetItem* B) {
        const bool FA = A->data(0, Qt::UserRole + 2).toBool(), FB = B->data(0, Qt::UserRole + 2).toBool();
        if (FA != FB)
            return FA;
        return A->text(0).compare(B->text(0), Qt::CaseInsensitive) < 0;
    });
    AParent->addChildren(Kids);
}

// Adds the entries whose parent is AParentCluster and descends into folders by their FirstCluster.
// AIndex maps a parent cluster to positions in AFiles, so the whole list is not searched at each
// level. AVisited is shared by the whole walk of a volume.
void AddFileNodes(QTreeWidgetItem* AParent, const TFileArray& AFiles, const TRaidFilesByParent& AIndex,
                  std::int64_t AParentCluster, std::set<std::int64_t>& AVisited, int ADepth)
{
    // Directories read from a disk may point back at themselves. A cluster is therefore expanded
    // once per walk, and the depth limit bounds the recursion; a second folder with the same first
    // cluster appears without its contents.
    if (ADepth > 64 || !AVisited.insert(AParentCluster).second)
        return;
    const auto Children = AIndex.find(AParentCluster);
    if (Children == AIndex.end())
        return;
    for (const std::size_t k : Children->second) {
        const TFileInfo& I = AFiles[k].FileInfo;
        auto* Node = new QTreeWidgetItem(AParent, {QString::fromStdString(I.strName)});
        Node->setIcon(0, DriveIcon(I.IconIndex));
        Node->setData(0, Qt::UserRole + 2, I.blnFolder || IsFolderIcon(I.IconIndex));
        if (I.blnFolder && I.FirstCluster != AParentCluster)
            AddFileNodes(Node, AFiles, AIndex, I.FirstCluster, AVisited, ADepth + 1);
        // Sorting waits until the folder's entries are complete. The top level is sorted by
        // ShowPreview, since this loop handles only the nodes it creates.
        if (Node->childCount() > 0)
            SortChildren(Node);
        else if (I.blnFolder)
            new QTreeWidgetItem(Node, {QString()});  // shows an expand button
    }
}

}  // namespace

// Takes over a finished preview: first the stored volumes and description, then a tree with the
// RAID node, its volumes and their files. The three results must come from the same preview, as
// node indexes and GetDrives rely on it.
void TfrmRaidManual::ShowPreview(const TRaidPreview& P)
{
    try {
        tvResult->setUpdatesEnabled(false);
        tvResult->clear();
        FResultPhysical = P.Physical;
        FResultDrives = P.Drives;
        FResultInfo = P.Info;
        auto* Root = new QTreeWidgetItem(tvResult);
        Root->setIcon(0, DriveIcon(SystemIcons ? SystemIcons->DiskNormal : -1));
        Root->setText(0, Q(TRaid::GetType(P.Info.RaidType, true, false) + " (" +
                           FormatLangText(Lang_e_Drives[43], {FormatSize(TRaid::GetSize(P.Info))}) + ")"));
        // -1 marks the RAID node. Volumes carry their index in FResultDrives and are not sorted,
        // only their contents are.
        Root->setData(0, Qt::UserRole, -1);
        for (std::size_t i = 0; i < FResultDrives.size(); ++i) {
            auto* V = new QTreeWidgetItem(Root);
            V->setData(0, Qt::UserRole, static_cast<int>(i));
            V->setIcon(0, DriveIcon(SystemIcons ? SystemIcons->DiskNormal : -1));
            // There may be fewer file lists than volumes; a volume without one is still shown,
            // with no entries below it.
            if (i < P.Files.size()) {
                // A fresh set for each volume, because cluster numbers start again on every volume
                // and a shared set would hide folders.
                std::set<std::int64_t> Visited;
                AddFileNodes(V, P.Files[i], RaidFilesByParent(P.Files[i]), -8, Visited, 0);
                SortChildren(V);
            }
            // Set last because the caption includes the number of top-level entries, known only
            // once they have been added.
            V->setText(0, Q(TRaid::GetDriveCaption(FResultDrives[i], V->childCount())));
        }
        if (!FResultDrives.empty())
            Root->setExpanded(true);
        tvResult->setUpdatesEnabled(true);
    } catch (...) {
        // Needed here too, or a failure would leave the tree no longer repainting.
        tvResult->setUpdatesEnabled(true);
    }
    UpdateActions();
}

// Does nothing for an empty place or a drive that is no longer there, so callers can pass a
// member's number unchecked.
void TfrmRaidManual::HexViewerOf(std::int32_t ADriveNumber, std::int64_t AOffset)
{
    if (!Drives || Drives->IsWrongNumber(ADriveNumber))
        return;
    THexViewerInfo Info;
    Info.HexViewerObject = THexViewerObject::hvoDrive;
    Info.DriveInfo = Drives->Get(ADriveNumber);
    ShowHexViewer(Info, AOffset, window());
}

void TfrmRaidManual::PropertiesOf(std::int32_t ADriveNumber)
{
    if (!Drives || Drives->IsWrongNumber(ADriveNumber))
        return;
    TPropertiesInfo Info;
    Info.PropertiesObject = TPropertiesObject::poDrive;
    Info.DriveInfo = Drives->Get(ADriveNumber);
    ShowProperties(Info, false);
}

// Opens the RAID as a whole, together with its volumes, or a single volume. Info points into
// FResultPhysical and FResultDrives instead of copying them, so those must stay in place while the
// viewer uses the pointers.
void TfrmRaidManual::ResultHexViewer()
{
    QTreeWidgetItem* Node = tvResult->currentItem();
    // Repeats the depth test of UpdateActions: a node with a grandparent is a file or folder.
    if (!Node || (Node->parent() && Node->parent()->parent()))
        return;
    THexViewerInfo Info;
    Info.HexViewerObject = THexViewerObject::hvoDrive;
    const int I = Node->data(0, Qt::UserRole).toInt();
    if (Node->parent() == nullptr) {
        Info.DriveInfo = &FResultPhysical;
        for (TDriveInfo& D : FResultDrives)
            Info.PhysicalVolumes.push_back(&D);
    } else if (I >= 0 && static_cast<std::size_t>(I) < FResultDrives.size()) {
        Info.DriveInfo = &FResultDrives[static_cast<std::size_t>(I)];
    } else {
        return;
    }
    ShowHexViewer(Info, 0, window());
}

// Chooses the drive in the same way as ResultHexViewer, but passes no list of volumes for the RAID
// node.
void TfrmRaidManual::ResultProperties()
{
    QTreeWidgetItem* Node = tvResult->currentItem();
    if (!Node || (Node->parent() && Node->parent()->parent()))
        return;
    TPropertiesInfo Info;
    Info.PropertiesObject = TPropertiesObject::poDrive;
    const int I = Node->data(0, Qt::UserRole).toInt();
    if (Node->parent() == nullptr)
        Info.DriveInfo = &FResultPhysical;
    else if (I >= 0 && static_cast<std::size_t>(I) < FResultDrives.size())
        Info.DriveInfo = &FResultDrives[static_cast<std::size_t>(I)];
    else
        return;
    ShowProperties(Info, false);
}

// Handles drags between the two lists, the keys of the rotation edit and select-all in the lists.
// Returning true ends the event here; what is not handled, or fails with an exception, goes on to
// its widget.
bool TfrmRaidManual::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        const QEvent::Type T = AEvent->type();
        const bool OnSelected = AWatched == lvSelected->viewport() || AWatched == lblDisksHint;
        const bool OnAvailable = AWatched == lvAvailable->viewport();
        if ((OnSelected || OnAvailable) && (T == QEvent::DragEnter || T == QEvent::DragMove)) {
            // Drag enter and drag move events both derive from QDropEvent, so one cast serves the
            // two.
            auto* E = static_cast<QDropEvent*>(AEvent);
            QObject* Src = E->source();
            const bool FromSelected = Src == lvSelected;
            const bool FromAvailable = Src == lvAvailable;
            if (FromSelected)
                FDragSource = TDragSource::dsSelected;
            else if (FromAvailable)
                FDragSource = TDragSource::dsAvailable;
            // Three drags are allowed: within the members to reorder, from available to members to
            // add, and from members to available to remove. A drag within the available list or
            // from anywhere else is refused.
            if ((OnSelected && (FromSelected || FromAvailable)) || (OnAvailable && FromSelected)) {
                E->setDropAction(Qt::MoveAction);
                E->accept();
            } else {
                E->ignore();
            }
            return true;
        }
        if ((OnSelected || OnAvailable) && T == QEvent::Drop) {
            auto* E = static_cast<QDropEvent*>(AEvent);
            const bool FromSelected = E->source() == lvSelected;
            // On a move QAbstractItemView deletes the dragged rows itself when the drag ends. The
            // delayed handlers still need those rows and their selection, so a copy is reported.
            E->setDropAction(Qt::CopyAction);  // the lists themselves move nothing
            E->accept();
            if (OnAvailable) {
                // Delayed as in DropOnSelected, so the rows are not deleted while the source list
                // is still inside its drag.
                if (FromSelected)
                    QTimer::singleShot(1, this, [this] { RemoveSelected(); });
                return true;
            }
            int Row = -1;
            // Only the viewport can have a row under the pointer. The hint label is visible just
            // while the list is empty, so -1, which appends, fits there.
            if (AWatched == lvSelected->viewport())
                if (QTreeWidgetItem* I = lvSelected->itemAt(E->position().toPoint()))
                    Row = lvSelected->indexOfTopLevelItem(I);
            DropOnSelected(FromSelected ? TDragSource::dsSelected : TDragSource::dsAvailable, Row);
            return true;
        }
        if (AWatched == edRotateParity && T == QEvent::KeyPress) {
            auto* K = static_cast<QKeyEvent*>(AEvent);
            if (K->key() == Qt::Key_Up || K->key() == Qt::Key_Down) {
                // Up gives 1 and Down -1, ten times as much with Ctrl: Ctrl+Down steps by -10.
                const int S = (K->key() == Qt::Key_Up ? 1 : -1) * (K->modifiers() & Qt::ControlModifier ? 10 : 1);
                StepRotateParity(S);
                return true;
            }
            if (K->matches(QKeySequence::SelectAll)) {
                edRotateParity->selectAll();
                return true;
            }
            // Backspace and control combinations carry no printable text, so they pass both tests
            // and reach the edit.
            const QString Text = K->text();
            if (!Text.isEmpty() && Text[0].isPrint() && !Text[0].isDigit())
                return true;  // only digits are typed
            // A digit typed while the edit shows "none" starts the number:
            // typed after the text it would read as none again.
            if (!Text.isEmpty() && Text[0].isDigit() && GetRotateParity() == 0)
                edRotateParity->selectAll();
        }
        if ((AWatched == lvSelected || AWatched == lvAvailable) && T == QEvent::KeyPress) {
            auto* K = static_cast<QKeyEvent*>(AEvent);
            if (K->matches(QKeySequence::SelectAll)) {
                static_cast<QTreeWidget*>(AWatched)->selectAll();
                return true;
            }
        }
        // Calls it for the hint, whose position depends on the viewport's size; the resize itself
        // still goes on to the list.
        if (AWatched == lvSelected && T == QEvent::Resize)
            UpdateActions();
    } catch (...) {
    }
    return QWidget::eventFilter(AWatched, AEvent);
}
