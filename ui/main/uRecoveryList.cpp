/*
 * Shows the files gathered for recovery and lets the user sort, preview, inspect and remove them.
 * Items holds the rows, which name records by their number in the global Files; the model turns a
 * row into text, icon and colour, and an icon view and a details view share that model and one
 * selection. After Items changes the model must be reset, which drops the selection without a
 * signal, so the methods that add or remove rows finish with Changed to refresh the buttons. Work
 * for the main window goes out through the On... callbacks, which are tested before use.
 */
#include "ui/main/uRecoveryList.h"
#include "ui/dialogs/uProperties.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "preview/ui/uHexViewer.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uListRoutines.h"
#include "ui/main/uLiteralText.h"
#include "ui/main/uObjectInfo.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Null stands for a missing file list or a wrong number, and callers test for it. The pointer
// leads into Files->List itself, so use it at once and do not keep it across a change of that
// list.
const TFileInfo* InfoOf(std::int32_t AFileNumber)
{
    if (!Files || Files->IsWrongNumber(AFileNumber))
        return nullptr;
    return &Files->List[std::size_t(AFileNumber)].FileInfo;
}

// The view button steps large icons, simple icons, list, details, tile.
int NextViewStyle(int AStyle)
{
    // The style numbers do not follow the order of the button: it runs 0, 2, 3, 1, 4 and back to
    // 0. The default branch serves 4 and also a number outside the range.
    switch (AStyle) {
    case 0: return 2;
    case 2: return 3;
    case 3: return 1;
    case 1: return 4;
    default: return 0;
    }
}

// The tile style draws a row as the file list draws its tiles: the name,
// then the type and the size; a drive's top folder shows the drive's
// used-space bar in place of the type.
class TRecoveryTileDelegate : public QStyledItemDelegate {
public:
    // The disk sizes are held by reference, so the object passed in must stay alive as long as the
    // delegate paints.
    TRecoveryTileDelegate(TTileInfoDiskSizes& ADiskSizes, QObject* AParent)
        : QStyledItemDelegate(AParent), FDiskSizes(ADiskSizes)
    {
    }
    // Switched by ChangeListViewStyle; it selects both the size hint and the way of painting, so
    // the two stay in step.
    bool Tile = false;
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        // The same 220 x 56 that ChangeListViewStyle sets as the grid of the tile style; change
        // both together.
        if (Tile)
            return QSize(220, 56);
        // Every item takes its whole grid cell: with uniform sizes the view
        // sizes all items by the first one, whose own hint may be narrow
        // (a short name, or one wrapped at its words) and would cut the
        // names of the rows added later.
        const auto* View = qobject_cast<const QListView*>(parent());
        // The list style sets an invalid grid size, so it falls through to the item's own hint.
        if (View && View->gridSize().isValid())
            return View->gridSize();
        return QStyledItemDelegate::sizeHint(AOption, AIndex);
    }
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        if (!Tile) {
            QStyledItemDelegate::paint(APainter, AOption, AIndex);
            return;
        }
        QStyleOptionViewItem O = AOption;
        initStyleOption(&O, AIndex);
        TTileItemPaint T;
        T.Icon = AIndex.data(Qt::DecorationRole).value<QPixmap>();
        T.Caption = AIndex.data(Qt::DisplayRole).toString();
        T.Font = AOption.font;
        T.CaptionColor = TileCaptionColour(AIndex.data(Qt::ForegroundRole));
        T.Line2 = AIndex.siblingAtColumn(1).data(Qt::DisplayRole).toString();
        T.Line3 = AIndex.siblingAtColumn(2).data(Qt::DisplayRole).toString();
        // The number is looked up anew at each paint, and a row whose record is gone keeps the
        // plain lines read above.
        if (const TFileInfo* f = InfoOf(AIndex.data(TRecoveryListModel::FileNumberRole).toInt());
            f && TFiles::IsRootDir(*f)) {
            T.Line2.clear();
            if (!Drives || Drives->IsWrongNumber(f->aDriveNumber)) {
                T.Line3.clear();
            } else {
                // The bar is requested for the width of the tile's text area. The answer is an
                // index into FDiskSizes, and a negative one leaves the tile without a bar.
                const int Bar = GetTileInfoDiskSize(FDiskSizes, f->aDriveNumber, TileTextRect(AOption.rect).width());
                if (Bar >= 0)
                    T.Bar = FDiskSizes[std::size_t(Bar)].Bitmap;
            }
        }
        DrawFileListItem(*APainter, O, T);
    }

private:
    TTileInfoDiskSizes& FDiskSizes;
};

}  // namespace

// ---- Model ------------------------------------------------------------------

int TRecoveryListModel::rowCount(const QModelIndex& AParent) const
{
    // The list is flat: a row has no children, which the tree view needs to hear or it would
    // repeat the whole list under it.
    return AParent.isValid() ? 0 : int(FItems.ShownItems.size());
}

// No drag or drop flags are given, so rows cannot be dragged out of the views; drops onto the list
// are taken by the frame's event filter instead.
Qt::ItemFlags TRecoveryListModel::flags(const QModelIndex& AIndex) const
{
    return AIndex.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Called after the rows have been changed, to make both views read everything again. The shared
// selection is emptied by the reset, so a caller that wants to keep a row must note its file
// number first, as Sort does.
void TRecoveryListModel::Reset()
{
    beginResetModel();
    endResetModel();
}

QVariant TRecoveryListModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid() || AIndex.row() >= int(FItems.ShownItems.size()))
        return {};
    const TShownItem& item = FItems.ShownItems[std::size_t(AIndex.row())];
    const TFileInfo* f = InfoOf(item.FileNumber);
    // Answered before the test of the record, so a row reports its number even when the record can
    // no longer be found.
    if (ARole == FileNumberRole)
        return item.FileNumber;
    if (!f)
        return {};
    switch (ARole) {
    case Qt::DisplayRole:
        // Names from disks are shown as plain text by the views.
        if (AIndex.column() == 0)
            return Q(f->strName);
        if (AIndex.column() == 1)
            return Q(f->blnFolder ? Lang_e_General[6] : Files->GetType(f->strName));
        // A folder shows no size.
        return f->blnFolder ? QString() : Q(Files->GetSizeInKB(item.FileNumber));
    case Qt::DecorationRole:
        // Icons belong to the name column and come from the image lists of frGeneral, so without
        // that form the rows are drawn bare.
        if (AIndex.column() != 0 || !frGeneral)
            return {};
        // IconSize is 48, 32 or 20, set by the view style, and picks the image list of the same
        // size.
        return IconSize >= 48   ? frGeneral->ilFiles48.Get(item.ImageIndex)
               : IconSize >= 32 ? frGeneral->ilFiles32.Get(item.ImageIndex)
                                : frGeneral->ilFiles20.Get(item.ImageIndex);
    case Qt::ForegroundRole:
        // Type and size are greyed with the palette's disabled text colour, which leaves the
        // marking colours to the name.
        if (AIndex.column() > 0)
            return QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
        // Compressed is tested first, so a file marked both compressed and encrypted is shown in
        // blue.
        if (MainEncryptedInColor && f->Atributes.blnCompressed)
            return QColor(Qt::blue);
        if (MainEncryptedInColor && f->Atributes.blnEncrypted)
            return QColor(19, 146, 13);
        return {};
    case Qt::TextAlignmentRole:
        return AIndex.column() == 2 ? int(Qt::AlignRight | Qt::AlignVCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

QVariant TRecoveryListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 || ASection > 2)
        return {};
    // Captions 18, 19 and 20 name the columns 0 to 2; the sort menu and the hint of the sort
    // button use the same three.
    return Q(Lang_RecoveryList[18 + ASection]);
}

// ---- Frame ------------------------------------------------------------------

TfrRecoveryList::TfrRecoveryList(QWidget* AOwner) : QFrame(AOwner)
{
    setObjectName("frRecoveryList");
    QFont font = this->font();
    UseSystemUIFont(font);
    setFont(font);
    FModel = new TRecoveryListModel(Items, this);
    // One selection model serves both views, so the selection methods below need not ask which
    // view is shown.
    FSelection = new QItemSelectionModel(FModel, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto bar = [this] {
        auto* w = new QWidget(this);
        // Without this the widget would not paint its palette's window colour, and the bar would
        // look like its parent.
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, QColor(245, 246, 247));
        w->setPalette(p);
        return w;
    };
    const auto line = [this] {
        auto* l = new QFrame(this);
        l->setFixedHeight(1);
        l->setAutoFillBackground(true);
        QPalette p = l->palette();
        p.setColor(QPalette::Window, QColor(217, 217, 217));
        l->setPalette(p);
        return l;
    };
    QWidget* header = bar();
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 2, 2, 2);
    lblTitle = new QLabel(header);
    lblTitle->setObjectName("lblTitle");
    QPalette title = lblTitle->palette();
    title.setColor(QPalette::WindowText, QColor(30, 57, 91));
    lblTitle->setPalette(title);
    btnClose = new QToolButton(header);
    btnClose->setObjectName("btnClose");
    btnClose->setText(QString::fromUtf8("\u2715"));
    btnClose->setAutoRaise(true);
    // The panel does not hide itself: the main window's own action is triggered, so its checked
    // state and the panel can change together.
    connect(btnClose, &QToolButton::clicked, this, [this] {
        if (QAction* a = OnGetAction ? OnGetAction("actRecoveryList") : nullptr)
            a->trigger();
    });
    headerRow->addWidget(lblTitle, 1);
    headerRow->addWidget(btnClose);
    column->addWidget(header);
    column->addWidget(line());

    FViews = new QStackedWidget(this);
    lvIcons = new QListView(FViews);
    lvIcons->setObjectName("lvIcons");
    lvDetails = new QTreeView(FViews);
    lvDetails->setObjectName("lvDetails");
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(lvIcons), static_cast<QAbstractItemView*>(lvDetails)}) {
        // The model must be set before the selection model: setModel gives the view a new
        // selection model of its own, which would replace the shared one.
        v->setModel(FModel);
        v->setSelectionModel(FSelection);
        v->setSelectionMode(QAbstractItemView::ExtendedSelection);
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setEditTriggers(QAbstractItemView::NoEditTriggers);
        v->setFrameShape(QFrame::NoFrame);
        v->setAcceptDrops(true);
        v->viewport()->setAcceptDrops(true);
        // A drop adds to the list as a whole and not at a place in it, so no insertion mark is
        // shown.
        v->setDropIndicatorShown(false);
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        // The filter is needed on both objects: key presses arrive at the view, while drags and
        // tool tips arrive at its viewport.
        v->installEventFilter(this);
        v->viewport()->installEventFilter(this);
        // For a scrolling view the position is given in the viewport's coordinates, hence the
        // mapping from there. The menu is made further down; the member is read when the menu is
        // asked for.
        connect(v, &QWidget::customContextMenuRequested, this,
                [this, v](const QPoint& APos) { pmMain->exec(v->viewport()->mapToGlobal(APos)); });
    }
    lvDetails->setRootIsDecorated(false);
    lvDetails->setUniformRowHeights(true);
    lvDetails->header()->setSectionsClickable(true);
    lvDetails->header()->setMinimumSectionSize(50);
    lvDetails->header()->setSortIndicatorShown(true);
    // The header's clicks are handled here and not by the view's own sorting, because the rows are
    // ordered inside Items and not by the model.
    connect(lvDetails->header(), &QHeaderView::sectionClicked, this, [this](int AColumn) { ColumnClick(AColumn); });
    lvIcons->setUniformItemSizes(true);
    lvIcons->setItemDelegate(new TRecoveryTileDelegate(DiskSizes, lvIcons));
    lvIcons->setResizeMode(QListView::Adjust);
    FViews->addWidget(lvIcons);
    FViews->addWidget(lvDetails);
    column->addWidget(FViews, 1);
    // CheckActionsEnabled uses actions and buttons made further down, so nothing may change the
    // selection before they exist.
    connect(FSelection, &QItemSelectionModel::selectionChanged, this, [this] { CheckActionsEnabled(); });

    // Actions, tool bar and menus.
    const auto make = [this](const char* AName) {
        auto* a = new QAction(this);
        a->setObjectName(AName);
        return a;
    };
    actDelete = make("actDelete");
    actClear = make("actClear");
    actPreview = make("actPreview");
    actHexViewer = make("actHexViewer");
    actProperties = make("actProperties");
    actAscending = make("actAscending");
    actDescending = make("actDescending");
    connect(actDelete, &QAction::triggered, this, [this] { DeleteSelected(); });
    connect(actClear, &QAction::triggered, this, [this] { ClearAll(); });
    connect(actHexViewer, &QAction::triggered, this, [this] { ShowHexViewer(); });
    connect(actPreview, &QAction::triggered, this, [this] { PreviewSelected(); });
    connect(actProperties, &QAction::triggered, this, [this] { ShowProperties(); });
    // An action group is exclusive by default, so checking one style unchecks the one before.
    auto* views = new QActionGroup(this);
    for (int i = 0; i < 5; ++i) {
        actViews[std::size_t(i)] = make("actView");
        actViews[std::size_t(i)]->setCheckable(true);
        views->addAction(actViews[std::size_t(i)]);
        // The signal is triggered, not toggled: setChecked does not emit it, so
        // ChangeListViewStyle can check its action without being called again.
        connect(actViews[std::size_t(i)], &QAction::triggered, this, [this, i] { ChangeListViewStyle(i); });
    }
    auto* sorts = new QActionGroup(this);
    for (int i = 0; i < 3; ++i) {
        actSorts[std::size_t(i)] = make("actSortBy");
        actSorts[std::size_t(i)]->setCheckable(true);
        sorts->addAction(actSorts[std::size_t(i)]);
        // Choosing the column already sorted by turns the order round, just as a second click on
        // its header does.
        connect(actSorts[std::size_t(i)], &QAction::triggered, this, [this, i] { ColumnClick(i); });
    }
    auto* order = new QActionGroup(this);
    for (QAction* a : {actAscending, actDescending}) {
        a->setCheckable(true);
        order->addAction(a);
    }
    // The sort button shows the order (checked by every change of it).
    for (QAction* a : {actAscending, actDescending})
        connect(a, &QAction::toggled, this, [this](bool) {
            // The button is made further down, after this connection.
            if (btnSort)
                btnSort->setIcon(style()->standardIcon(actDescending->isChecked() ? QStyle::SP_ArrowDown
                                                                                  : QStyle::SP_ArrowUp));
        });
    connect(actAscending, &QAction::triggered, this, [this] {
        // 1 stands for ascending and -1 for descending; the -1 given to Sort is something else and
        // means that no file is named for selection.
        lvSortRevers = 1;
        Sort(-1);
    });
    connect(actDescending, &QAction::triggered, this, [this] {
        lvSortRevers = -1;
        Sort(-1);
    });

    QWidget* bottom = bar();
    auto* tools = new QHBoxLayout(bottom);
    tools->setContentsMargins(4, 2, 4, 2);
    const auto button = [bottom](const char* AName) {
        auto* b = new QToolButton(bottom);
        b->setObjectName(AName);
        b->setAutoRaise(true);
        return b;
    };
    btnRecover = button("btnRecover");
    // The button is enabled by the number of rows alone, so the main window's action is asked
    // again whether recovery is possible now.
    connect(btnRecover, &QToolButton::clicked, this, [this] {
        if (QAction* a = OnGetAction ? OnGetAction("actRecoveryFromList") : nullptr)
            if (a->isEnabled())
                a->trigger();
    });
    btnDelete = button("btnDelete");
    // The button takes its text, icon and enabled state from the action, so later changes to
    // actDelete reach it by themselves.
    btnDelete->setDefaultAction(actDelete);
    btnClear = button("btnClear");
    btnClear->setDefaultAction(actClear);
    btnView = button("btnView");
    connect(btnView, &QToolButton::clicked, this, [this] { ChangeListViewStyle(NextViewStyle(lvStyle)); });
    btnSort = button("btnSort");
    // Steps 0, 1, 2 and back to 0. The next column differs from the current one, so ColumnClick
    // starts it ascending.
    connect(btnSort, &QToolButton::clicked, this, [this] { ColumnClick((lvSortIndex + 1) % 3); });
    // Pictures from the style (the captions are the buttons' hints), so that
    // the bar fits the narrow right column.
    QStyle* style = this->style();
    btnRecover->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    actDelete->setIcon(style->standardIcon(QStyle::SP_TrashIcon));
    actClear->setIcon(style->standardIcon(QStyle::SP_DialogResetButton));
    for (QToolButton* b : {btnRecover, btnDelete, btnClear, btnView, btnSort})
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tools->addWidget(btnRecover);
    tools->addSpacing(12);
    for (QToolButton* b : {btnDelete, btnClear, btnView, btnSort})
        tools->addWidget(b);
    tools->addStretch(1);
    column->addWidget(line());
    column->addWidget(bottom);

    pmMain = new QMenu(this);
    FViewMenu = new QMenu(this);
    FSortMenu = new QMenu(this);
    for (QAction* a : actViews)
        FViewMenu->addAction(a);
    for (QAction* a : actSorts)
        FSortMenu->addAction(a);
    FSortMenu->addSeparator();
    FSortMenu->addAction(actAscending);
    FSortMenu->addAction(actDescending);
    // Not kept in a member: ChangeLanguage finds it in pmMain by its object name, so the name must
    // match there.
    auto* recover = new QAction(this);
    recover->setObjectName("actRecover");
    // Going through the button means a disabled button also stops the menu entry, since click does
    // nothing then.
    connect(recover, &QAction::triggered, btnRecover, &QToolButton::click);
    pmMain->addAction(recover);
    pmMain->addSeparator();
    pmMain->addAction(actDelete);
    pmMain->addAction(actClear);
    pmMain->addSeparator();
    pmMain->addMenu(FViewMenu);
    pmMain->addMenu(FSortMenu);
    pmMain->addSeparator();
    pmMain->addAction(actPreview);
    pmMain->addAction(actHexViewer);
    pmMain->addAction(actProperties);

    ChangeLanguage();
    // -1 means no style yet, so the first change of style does not take the details view for the
    // one being left and store its column widths.
    lvStyle = -1;
    ChangeListViewStyle(0);
    CheckSortActionBySortIndex(0);
    // Also gives the sort button its first icon, through the toggled connection above; the button
    // must exist by now.
    actAscending->setChecked(true);
    CheckActionsEnabled();
}

// Style 1 is the details view; the other four styles are all drawn by lvIcons.
QAbstractItemView* TfrRecoveryList::CurrentView() const
{
    return lvStyle == 1 ? static_cast<QAbstractItemView*>(lvDetails) : static_cast<QAbstractItemView*>(lvIcons);
}

bool TfrRecoveryList::IsFocused() const
{
    return (lvDetails && lvDetails->hasFocus()) || (lvIcons && lvIcons->hasFocus());
}

void TfrRecoveryList::SelectAll()
{
    if (QAbstractItemView* View = CurrentView())
        View->selectAll();
}

// The numbers come in the order shown, so they follow the current sorting.
std::vector<std::int32_t> TfrRecoveryList::FileNumbers() const
{
    std::vector<std::int32_t> numbers;
    for (const TShownItem& i : Items.ShownItems)
        numbers.push_back(i.FileNumber);
    return numbers;
}

std::vector<int> TfrRecoveryList::SelectedRows() const
{
    std::vector<int> rows;
    for (const QModelIndex& i : FSelection->selectedRows())
        rows.push_back(i.row());
    // Qt returns the rows in the order of the selection ranges. Callers rely on ascending order,
    // taking front() as the topmost selected row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TfrRecoveryList::SelectRow(int ARow)
{
    // Cleared before the range test, so a row outside the list, such as -1, leaves nothing
    // selected.
    FSelection->clearSelection();
    if (ARow < 0 || ARow >= FModel->rowCount())
        return;
    const QModelIndex i = FModel->index(ARow, 0);
    // The current index moves along with the selection, so the arrow keys go on from this row.
    FSelection->setCurrentIndex(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    CurrentView()->scrollTo(i);
}

void TfrRecoveryList::Changed()
{
    // The panel's own actions come first, so the owner's callback finds them already up to date.
    CheckActionsEnabled();
    if (OnActionsChanged)
        OnActionsChanged();
}

void TfrRecoveryList::AddFiles()
{
    if (!Files || !OnGetSelectedListItems)
        return;
    const std::vector<TShownItem> rows = OnGetSelectedListItems();
    // A wait cursor appears from 513 rows on; smaller additions are made without it.
    const bool busy = rows.size() > 512;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    // An exception is held here because override cursors are stacked: leaving early would keep the
    // wait cursor over the whole program.
    try {
        Items.Add(*Files, rows);
        // Sorting puts the new rows in their places, resets the model and keeps a single selected
        // file selected.
        Sort(-1);
    } catch (...) {
    }
    if (busy)
        QApplication::restoreOverrideCursor();
    Changed();
}

void TfrRecoveryList::ClearFiles(std::int32_t ADriveNumber)
{
    if (!Files)
        return;
    // The last argument is false here and true in ClearDeepFiles, which also leaves the cached
    // disk bars alone.
    Items.ClearFiles(*Files, ADriveNumber, false);
    ClearTileInfoDiskSizes(DiskSizes);
    FModel->Reset();
    Changed();
}

void TfrRecoveryList::ClearDeepFiles(std::int32_t ADriveNumber)
{
    if (!Files)
        return;
    Items.ClearFiles(*Files, ADriveNumber, true);
    FModel->Reset();
    Changed();
}

void TfrRecoveryList::FilesDeleted(std::int64_t ACount, std::int64_t AStart)
{
    const std::size_t before = Items.ShownItems.size();
    Items.FilesDeleted(ACount, AStart);
    ClearTileInfoDiskSizes(DiskSizes);
    FModel->Reset();
    // The views are refreshed in either case, but the owner is told only when the number of rows
    // differs.
    if (Items.ShownItems.size() != before)
        Changed();
}

void TfrRecoveryList::Sort(std::int32_t AFileToSelect)
{
    // Sorting moves rows, so a lone selected row is remembered by its file number. If file 40
    // stands in row 2 and sorting brings it to row 0, RowOf finds it there and row 0 is selected.
    // With several rows selected none is remembered.
    if (AFileToSelect < 0 && FSelection->selectedRows().size() == 1) {
        const int row = FSelection->selectedRows().front().row();
        // The selection may still point past the end when Items has shrunk since.
        if (row < int(Items.ShownItems.size()))
            AFileToSelect = Items.ShownItems[std::size_t(row)].FileNumber;
    }
    // Without a file list the rows keep their order, but the views and the indicator are refreshed
    // all the same.
    if (Files)
        Items.Sort(*Files, lvSortIndex, lvSortRevers);
    FModel->Reset();
    // No file to keep: the selection is emptied and the view goes back to its first row.
    if (AFileToSelect < 0) {
        FSelection->clear();
        CurrentView()->scrollToTop();
    } else {
        SelectRow(Items.RowOf(AFileToSelect));
    }
    lvDetails->header()->setSortIndicator(lvSortIndex, lvSortRevers > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TfrRecoveryList::ColumnClick(int AColumn)
{
    if (AColumn < 0 || AColumn > 2)
        return;
    // A click on the current column flips the order, and a new column starts ascending. From
    // column 0 ascending, a click on 0 gives descending, and a click on 2 then gives column 2
    // ascending.
    if (AColumn == lvSortIndex) {
        lvSortRevers = lvSortRevers > 0 ? -1 : 1;
    } else {
        lvSortIndex = AColumn;
        lvSortRevers = 1;
        CheckSortActionBySortIndex(AColumn);
    }
    // The order action is checked after this; setChecked does not emit triggered, so the rows are
    // not sorted a second time.
    Sort(-1);
    (lvSortRevers > 0 ? actAscending : actDescending)->setChecked(true);
}

void TfrRecoveryList::CheckSortActionBySortIndex(int AIndex)
{
    // Checking the action by code does not trigger it, so ColumnClick is not entered again from
    // here.
    if (AIndex >= 0 && AIndex < 3)
        actSorts[std::size_t(AIndex)]->setChecked(true);
    btnSort->setToolTip(Q(FormatLangText(Lang_RecoveryList[17], {Lang_RecoveryList[18 + std::clamp(AIndex, 0, 2)]})));
}

void TfrRecoveryList::ChangeListViewStyle(int AStyle)
{
    if (AStyle < 0 || AStyle > 4)
        AStyle = 0;
    // Must run before lvStyle is overwritten, since the old style tells whether the details view
    // is being left and its column widths need storing.
    if (lvStyle == 1 && AStyle != 1)
        lvApplyColumnsWidth(false);
    lvStyle = AStyle;
    // Caption numbers by style: they follow the order of the view button, so styles 0, 2, 3, 1, 4
    // have captions 11 to 15. ChangeLanguage holds the same table, and the two must agree.
    static const int kCaptions[5] = {11, 14, 12, 13, 15};
    actViews[std::size_t(AStyle)]->setChecked(true);
    switch (AStyle) {
    case 1:
        FViews->setCurrentWidget(lvDetails);
        // The model hands out icons by this size, so it is set before the reset at the end makes
        // the views ask again.
        FModel->IconSize = 20;
        lvApplyColumnsWidth(true);
        break;
    case 3:
        FModel->IconSize = 20;
        lvIcons->setViewMode(QListView::ListMode);
        lvIcons->setFlow(QListView::TopToBottom);
        lvIcons->setWrapping(true);
        lvIcons->setIconSize(QSize(20, 20));
        // An invalid size turns the grid off, which also tells the delegate to use the row's own
        // width.
        lvIcons->setGridSize(QSize());
        FViews->setCurrentWidget(lvIcons);
        break;
    case 4:
        FModel->IconSize = 48;
        lvIcons->setViewMode(QListView::ListMode);
        lvIcons->setFlow(QListView::LeftToRight);
        lvIcons->setWrapping(true);
        lvIcons->setIconSize(QSize(48, 48));
        lvIcons->setGridSize(QSize(220, 56));
        FViews->setCurrentWidget(lvIcons);
        break;
    default:
        // Style 0 puts 48-pixel icons into cells of 96 x 84, and style 2 puts 32-pixel icons into
        // cells of 84 x 64; the rest of a cell is for the name.
        FModel->IconSize = AStyle == 0 ? 48 : 32;
        lvIcons->setViewMode(QListView::IconMode);
        lvIcons->setFlow(QListView::LeftToRight);
        lvIcons->setWrapping(true);
        lvIcons->setIconSize(QSize(FModel->IconSize, FModel->IconSize));
        lvIcons->setGridSize(AStyle == 0 ? QSize(96, 84) : QSize(84, 64));
        FViews->setCurrentWidget(lvIcons);
        break;
    }
    // The cast relies on the delegate the constructor gave to lvIcons; installing one of another
    // class there would break it.
    static_cast<TRecoveryTileDelegate*>(lvIcons->itemDelegate())->Tile = AStyle == 4;
    // The list style has no grid: each row is as wide as its own name.
    lvIcons->setUniformItemSizes(AStyle != 3);
    // The view button shows the style chosen.
    static const QStyle::StandardPixmap kViewPictures[5] = {
        QStyle::SP_FileDialogContentsView, QStyle::SP_FileDialogDetailedView, QStyle::SP_FileDialogInfoView,
        QStyle::SP_FileDialogListView, QStyle::SP_FileDialogContentsView};
    btnView->setIcon(style()->standardIcon(kViewPictures[AStyle]));
    // A new view mode turns drops off (and a movable icon view would let
    // rows be dragged about): rows stay put and drops stay on.
    lvIcons->setMovement(QListView::Static);
    lvIcons->viewport()->setAcceptDrops(true);
    // The views must measure and draw all rows again, because icon size, grid and delegate mode
    // have changed.
    FModel->Reset();
    btnView->setToolTip(Q(FormatLangText(Lang_RecoveryList[10], {Lang_RecoveryList[kCaptions[AStyle]]})));
    lvDetails->header()->setSortIndicator(lvSortIndex, lvSortRevers > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TfrRecoveryList::lvApplyColumnsWidth(bool AToListView)
{
    for (int i = 0; i < 3; ++i) {
        if (AToListView) {
            const int w = RecoveryListColumnWidth[std::size_t(i)];
            // A stored width of 0 or less counts as not set and gives way to the file list's width
            // for that column. At least 50 is used, so a stored 30 becomes 50, the header's own
            // minimum.
            lvDetails->setColumnWidth(i, std::max(50, w > 0 ? w : ListViewColumnsWidth[std::size_t(i)]));
        } else {
            RecoveryListColumnWidth[std::size_t(i)] = lvDetails->columnWidth(i);
        }
    }
}

void TfrRecoveryList::ApplySettings(int AViewStyle, int ASortIndex, int ASortRevers)
{
    // Values from the settings file that lie outside their ranges count as
    // the defaults.
    lvSortIndex = ASortIndex >= 0 && ASortIndex <= 2 ? ASortIndex : 0;
    // Anything but -1 counts as ascending, so the value is 1 or -1 from here on.
    lvSortRevers = ASortRevers == -1 ? -1 : 1;
    // Forgets the current style, so that the change below does not store the widths on screen over
    // those loaded from the settings.
    lvStyle = -1;
    ChangeListViewStyle(AViewStyle >= 0 && AViewStyle <= 4 ? AViewStyle : 0);
    // Done for any style, so the details view has the loaded widths even while it is hidden.
    lvApplyColumnsWidth(true);
    // Only the marks of the sorting are set here; the rows themselves are ordered at the next
    // Sort, such as the one in AddFiles.
    CheckSortActionBySortIndex(lvSortIndex);
    (lvSortRevers > 0 ? actAscending : actDescending)->setChecked(true);
    CheckActionsEnabled();
}

void TfrRecoveryList::DeleteSelected()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // The topmost deleted row tells where the selection goes next. Deleting rows 2 and 4 of 6
    // leaves 4 rows and selects the new row 2, the old row 3; deleting rows 4 and 5 also leaves 4,
    // and row 3, the last, is selected.
    const int noted = rows.front();
    // The preview may show a file that is about to leave the list, so it is cleared while the rows
    // are still there.
    if (OnClearPreview)
        OnClearPreview();
    Items.RemoveRows(rows);
    // The reset comes before Sort, which would otherwise read the old selection against the
    // shortened list.
    FModel->Reset();
    int row = noted;
    if (row >= int(Items.ShownItems.size()))
        row = int(Items.ShownItems.size()) - 1;
    // The file is handed over by number because sorting may move it. An empty list gives row -1,
    // and Sort then selects nothing.
    Sort(row >= 0 ? Items.ShownItems[std::size_t(row)].FileNumber : -1);
    Changed();
}

void TfrRecoveryList::ClearAll()
{
    if (OnClearPreview)
        OnClearPreview();
    // No Sort is needed for an empty list; the reset alone empties the views and the selection.
    Items.Clear();
    FModel->Reset();
    Changed();
}

void TfrRecoveryList::CheckActionsEnabled()
{
    const bool rows = !Items.ShownItems.empty();
    const std::vector<int> selected = SelectedRows();
    actDelete->setEnabled(!selected.empty());
    actPreview->setEnabled(!selected.empty());
    actClear->setEnabled(rows);
    btnRecover->setEnabled(rows);
    bool hex = false;
    // The hex viewer needs exactly one selected row and a file in it. The range test covers a
    // selection left from before the rows were removed.
    if (selected.size() == 1 && selected.front() < int(Items.ShownItems.size()))
        if (const TFileInfo* f = InfoOf(Items.ShownItems[std::size_t(selected.front())].FileNumber))
            hex = !f->blnFolder;
    actHexViewer->setEnabled(hex);
    // Unlike the hex viewer, properties are offered for a folder as well.
    actProperties->setEnabled(selected.size() == 1);
    for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(lvIcons), static_cast<QAbstractItemView*>(lvDetails)})
        v->setFocusPolicy(rows ? Qt::StrongFocus : Qt::ClickFocus);
}

void TfrRecoveryList::ChangeLanguage()
{
    lblTitle->setText(Q(Lang_RecoveryList[0]));
    btnClose->setToolTip(Q(Lang_Menu[30]));
    btnRecover->setText(Q(Lang_RecoveryList[1]));
    btnRecover->setToolTip(Q(Lang_RecoveryList[1]));
    // The menu's recover entry has no member, so it is found by the object name the constructor
    // gave it.
    for (QAction* a : pmMain->actions())
        if (a->objectName() == "actRecover")
            a->setText(Q(Lang_RecoveryList[1]));
    // The delete and clear buttons are not set here: they follow these actions as their default
    // actions.
    actDelete->setText(Q(Lang_RecoveryList[2]));
    actClear->setText(Q(Lang_RecoveryList[3]));
    actProperties->setText(Q(Lang_RecoveryList[7]));
    actPreview->setText(Q(Lang_RecoveryList[8]));
    actHexViewer->setText(Q(Lang_Menu[73]));
    FViewMenu->setTitle(Q(Lang_RecoveryList[9]));
    static const int kCaptions[5] = {11, 14, 12, 13, 15};
    for (int i = 0; i < 5; ++i)
        actViews[std::size_t(i)]->setText(Q(Lang_RecoveryList[kCaptions[i]]));
    FSortMenu->setTitle(Q(Lang_RecoveryList[16]));
    for (int i = 0; i < 3; ++i)
        actSorts[std::size_t(i)]->setText(Q(Lang_RecoveryList[18 + i]));
    actAscending->setText(Q(Lang_RecoveryList[21]));
    actDescending->setText(Q(Lang_RecoveryList[22]));
    btnView->setText(Q(Lang_RecoveryList[9]));
    btnSort->setText(Q(Lang_RecoveryList[16]));
    // The constructor calls this before a style has been chosen, hence the range test ahead of the
    // table.
    if (lvStyle >= 0 && lvStyle <= 4)
        btnView->setToolTip(Q(FormatLangText(Lang_RecoveryList[10], {Lang_RecoveryList[kCaptions[lvStyle]]})));
    // Called for the hint of the sort button, whose text contains the column's caption in the new
    // language.
    CheckSortActionBySortIndex(lvSortIndex);
    // The model reads the captions when asked, so the header must be told to ask again.
    FModel->headerDataChanged(Qt::Horizontal, 0, 2);
}

std::int32_t TfrRecoveryList::SelectedFile() const
{
    const std::vector<int> rows = SelectedRows();
    // With several rows selected the topmost one counts; -1 means that there is none.
    if (rows.empty() || rows.front() >= int(Items.ShownItems.size()))
        return -1;
    return Items.ShownItems[std::size_t(rows.front())].FileNumber;
}

int TfrRecoveryList::SelectedImageIndex() const
{
    const std::vector<int> rows = SelectedRows();
    // Stricter than SelectedFile: with more than one row selected the answer is -1, not the
    // topmost row's image.
    if (rows.size() != 1 || rows.front() >= int(Items.ShownItems.size()))
        return -1;
    return Items.ShownItems[std::size_t(rows.front())].ImageIndex;
}

void TfrRecoveryList::PreviewSelected()
{
    // Cleared before the selection is examined, so choosing a folder leaves an empty preview and
    // not the previous file.
    if (OnClearPreview)
        OnClearPreview();
    const std::int32_t n = SelectedFile();
    // Number 0 is skipped; the -1 of an empty selection is left to the number check in InfoOf.
    const TFileInfo* f = n != 0 ? InfoOf(n) : nullptr;
    if (f && !f->blnFolder && OnPreviewFile)
        OnPreviewFile(n);
}

void TfrRecoveryList::ShowHexViewer()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1 || rows.front() >= int(Items.ShownItems.size()) || !Drives)
        return;
    const std::int32_t n = Items.ShownItems[std::size_t(rows.front())].FileNumber;
    const TFileInfo* f = InfoOf(n);
    // A record found by InfoOf also proves that Files exists and that n is valid in it, so the
    // list is indexed below without another test.
    if (!f || f->blnFolder || Drives->IsWrongNumber(f->aDriveNumber))
        return;
    // Filled for the free function of the same name. The leading :: in the call is needed, or the
    // compiler would find this method instead.
    THexViewerInfo hex;
    hex.HexViewerObject = THexViewerObject::hvoFile;
    hex.DriveInfo = Drives->Get(f->aDriveNumber);
    hex.aFile = Files->List[std::size_t(n)];
    ::ShowHexViewer(hex, 0, window());
}

void TfrRecoveryList::ShowProperties()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1 || rows.front() >= int(Items.ShownItems.size()) || !Drives)
        return;
    const std::int32_t n = Items.ShownItems[std::size_t(rows.front())].FileNumber;
    const TFileInfo* f = InfoOf(n);
    // Folders pass here, unlike in ShowHexViewer, but the drive number must still be valid because
    // its information is fetched next.
    if (!f || Drives->IsWrongNumber(f->aDriveNumber))
        return;
    TPropertiesInfo info;
    info.PropertiesObject = TPropertiesObject::poFile;
    info.DriveInfo = Drives->Get(f->aDriveNumber);
    info.FileNumber = n;
    info.IsFileDeleted = f->blnDeleted;
    // The folder the file was found in, as the list's location column shows it.
    if (OnGetFileLocation && Files && !Files->IsWrongNumber(n))
        OnGetFileLocation(Files->List[static_cast<std::size_t>(n)], info.Location);
    ::ShowProperties(info, true);
}

void TfrRecoveryList::ShowHint(QAbstractItemView* AView, const QPoint& APos, const QPoint& AGlobal)
{
    const QModelIndex i = AView->indexAt(APos);
    // Over empty space the hint is hidden and FHintRow becomes -1, the mark for no row.
    if (!i.isValid() || i.row() >= int(Items.ShownItems.size())) {
        QToolTip::hideText();
        FHintRow = -1;
        return;
    }
    std::string text;
    // The place is asked for but not the status, so a file's deleted or existing state does not
    // appear in this hint.
    GetObjectInfoText(Items.ShownItems[std::size_t(i.row())].FileNumber, true, false, false, text);
    FHintRow = i.row();
    if (text.empty())
        QToolTip::hideText();
    else
        // A name is not markup. The row's rectangle is in the viewport's
        // coordinates (below the details header); the hint stays for the
        // usual time.
        QToolTip::showText(AGlobal, PlainHint(Q(text).replace("\r\n", "\n")), AView->viewport(), AView->visualRect(i));
}

bool TfrRecoveryList::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The event may come from a view or from its viewport, whose parent is the view; either way
    // the code below works with the view. Other objects go to the base class.
    auto* view = qobject_cast<QAbstractItemView*>(AWatched);
    if (!view && AWatched->parent())
        view = qobject_cast<QAbstractItemView*>(AWatched->parent());
    if (!view)
        return QFrame::eventFilter(AWatched, AEvent);
    switch (AEvent->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        if (key->key() == Qt::Key_Delete) {
            if (actDelete->isEnabled())
                actDelete->trigger();
            // The key is used up even when nothing is selected, so it does not travel on to
            // another handler.
            return true;
        }
        if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right) {
            // The list has no groups: in the icon styles Left and Right step
            // through the rows in order, across the lines.
            if (HandleGroupArrowKeys(view, lvStyle, key->key(), key->modifiers(),
                                     std::vector<int>(Items.ShownItems.size(), -1)))
                return true;
            break;
        }
        // Only Enter with Alt opens the properties and is kept from the view; plain Enter goes on
        // to it.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::AltModifier)) {
            if (actProperties->isVisible() && actProperties->isEnabled())
                actProperties->trigger();
            return true;
        }
        break;
    }
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(AEvent);
        // The viewport's event gives its position in viewport coordinates, which is what indexAt
        // and visualRect work with.
        ShowHint(view, help->pos(), help->globalPos());
        return true;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
        auto* drag = static_cast<QDragMoveEvent*>(AEvent);
        if (AcceptsDropFrom(drag->source()))
            drag->acceptProposedAction();
        else
            drag->ignore();
        // The view must not see the drag: its own handling would refuse it, since the model's rows
        // carry no drop flag.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(AEvent);
        if (DropFrom(drop->source()))
            drop->acceptProposedAction();
        return true;
    }
    default: break;
    }
    return QFrame::eventFilter(AWatched, AEvent);
}

bool TfrRecoveryList::AcceptsDropFrom(QObject* ASource) const
{
    // Only rows dragged from the file list, while saving is possible.
    return ASource && OnCanAcceptDrop && OnCanAcceptDrop(ASource);
}

bool TfrRecoveryList::DropFrom(QObject* ASource)
{
    // Asked again at the drop itself, because the answer may have changed since the last move of
    // the drag.
    if (!AcceptsDropFrom(ASource))
        return false;
    // Nothing is read from the dragged data: AddFiles takes the rows now selected in the file
    // list, and ASource serves only for the test above.
    AddFiles();
    return true;
}
