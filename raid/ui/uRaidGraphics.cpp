/*
 * Turns a RAID description into a table of blocks, one column per member disk, with a context menu
 * for the cell under the mouse. UpdateTable copies the description into FStructure, and Rebuild
 * fills its rows from TRaid::GetLayoutGrid and lets UpdateGrid size the grid or show the empty
 * label instead. PaintGrid and PreparePopup both read FStructure and FColumnWidths and must split
 * a column index the same way, or the menu would act on another disk than the one drawn.
 * PreparePopup leaves its result in FPopupDrive and FPopupOffset, which the menu actions read when
 * triggered. A resize of the scroll area runs Rebuild again from the stored copy.
 */
#include "raid/ui/uRaidGraphics.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

#include "core/e_uDrives.h"
#include "core/e_uLanguage.h"
#include "preview/ui/uHexViewer.h"
#include "raid/e_uRaid.h"
#include "ui/dialogs/uProperties.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// Each channel lowered by 51, not below 0.
QColor Darken(const QColor& C)
{
    return QColor(std::max(0, C.red() - 51), std::max(0, C.green() - 51), std::max(0, C.blue() - 51));
}

}  // namespace

// The drawn table: painted by the frame, takes no input of its own (the
// frame's scroll area gets the mouse through the event filter).
class TRaidGridView : public QWidget {
public:
    explicit TRaidGridView(TfrmRaidGraphics* AFrame) : QWidget(nullptr), FFrame(AFrame) {}

protected:
    void paintEvent(QPaintEvent* AEvent) override { FFrame->PaintGrid(this, AEvent->rect()); }

private:
    // Not owned: the grid is itself the content of this frame's scroll area.
    TfrmRaidGraphics* FFrame;
};

// Tells whether a layout can be drawn at all. An exception from the checks counts as incomplete.
bool TfrmRaidGraphics::IsRaidInfoComplete(const TRaidInfo& R)
{
    try {
        if (R.Disks.empty() || R.RaidType == TRaidType::rtAuto)
            return false;
        // A missing block order is an error only for the types that have orders; the others pass
        // without one.
        if (R.BlockOrder == TRaidBlockOrder::rboNone && TRaid::HasBlockOrders(R.RaidType))
            return false;
        return R.DisksInGroup > 0 || !TRaid::HasDisksInGroup(R.RaidType);
    } catch (...) {
        return false;
    }
}

// Never throws: on a failure the structure comes back with CanShowTable false, which FillRows and
// UpdateGrid take as nothing to draw.
TfrmRaidGraphics::TRaidStructure TfrmRaidGraphics::LoadStructure(const TRaidInfo& R)
{
    TRaidStructure S;
    try {
        S.CanShowTable = IsRaidInfoComplete(R);
        S.RaidType = R.RaidType;
        S.BlockOrder = R.BlockOrder;
        // A negative size becomes 0, so the offsets PreparePopup computes from it cannot run
        // backwards.
        S.BlockSize = std::max<std::int32_t>(R.BlockSize, 0);
        S.ParityGroupOffset = R.ParityGroupOffset;
        S.RotateParity = R.RotateParity;
        S.RotateFirstParity = R.RotateFirstParity;
        // The cap bounds the number of columns; S.Disks below still receives the full list.
        const int Members = static_cast<int>(std::min<std::size_t>(R.Disks.size(), 4096));
        // Types without groups count as one group of all members. With groups, 6 disks at 3 per
        // group give 2 groups of 3, while 2 disks at 3 per group give 0 and end in the branch that
        // draws nothing.
        S.GroupCount = 1;
        if (TRaid::HasDisksInGroup(R.RaidType) && R.DisksInGroup > 0)
            S.GroupCount = Members / R.DisksInGroup;
        // Fewer members than one group: nothing to draw (and no division).
        if (S.GroupCount < 1) {
            S.GroupCount = 0;
            S.DisksInGroup = 0;
            S.CanShowTable = false;
        } else {
            S.DisksInGroup = Members / S.GroupCount;
        }
        S.Disks = R.Disks;
    } catch (...) {
        S.CanShowTable = false;
    }
    return S;
}

// Starts from the disks of one group times the parity rotation (at least 1), then raises the
// result to 5 and to the rows that fit, and caps it at MaxRows last. Four disks without rotation
// give 4, raised to 5; if 12 rows fit, 12. The product is taken in 64 bits so that a large
// rotation value cannot overflow before the cap.
int TfrmRaidGraphics::GetRowCount(const TRaidStructure& S, int AFittingRows)
{
    std::int64_t Rows = static_cast<std::int64_t>(std::max(S.DisksInGroup, 0)) * std::max(1, S.RotateParity);
    if (S.RaidType == TRaidType::rt5e)
        Rows += 2;
    Rows = std::max<std::int64_t>(Rows, 5);
    Rows = std::max<std::int64_t>(Rows, AFittingRows);
    return static_cast<int>(std::min<std::int64_t>(Rows, MaxRows));
}

std::string TfrmRaidGraphics::GetRowLetter(std::int64_t ARow)
{
    // The second modulo handles negative rows, since % keeps the sign in C++: -1 gives 25 and so
    // Z, and 26 starts again at A.
    const std::int64_t I = ((ARow % 26) + 26) % 26;
    return std::string(1, static_cast<char>('A' + I));
}

// Rebuilds S.Rows through a reduced TRaidInfo made from the structure. Rows stay empty when the
// table cannot be shown, ARows is not positive or the layout call throws.
void TfrmRaidGraphics::FillRows(TRaidStructure& S, int ARows)
{
    S.Rows.clear();
    try {
        if (!S.CanShowTable || ARows <= 0)
            return;
        const int Shown = S.GroupCount * S.DisksInGroup;
        TRaidInfo R;
        R.RaidType = S.RaidType;
        R.BlockOrder = S.BlockOrder;
        R.BlockSize = S.BlockSize;
        R.ParityGroupOffset = S.ParityGroupOffset;
        R.RotateParity = S.RotateParity;
        R.RotateFirstParity = S.RotateFirstParity;
        R.DisksInGroup = TRaid::HasDisksInGroup(S.RaidType) ? S.DisksInGroup : 0;
        // Only the members that have a column go to the layout; disks left over after the last
        // whole group are cut off.
        R.Disks.assign(S.Disks.begin(), S.Disks.begin() + std::min<std::size_t>(Shown, S.Disks.size()));
        const TRaidGrid Grid = TRaid::GetLayoutGrid(R, ARows);
        // The table gets its full size before it is filled, so a smaller grid from GetLayoutGrid
        // leaves default elements and the loops below need no case for short rows.
        S.Rows.assign(static_cast<std::size_t>(ARows), TElements(static_cast<std::size_t>(Shown)));
        for (std::size_t r = 0; r < Grid.size() && r < S.Rows.size(); ++r)
            for (std::size_t j = 0; j < Grid[r].size() && j < S.Rows[r].size(); ++j) {
                const TRaidCell& C = Grid[r][j];
                TElement& E = S.Rows[r][j];
                switch (C.Type) {
                case TRaidCellType::rctData:
                    E.ElementType = TElementType::etData;
                    // Row letter and number make the name: NameRow 1 with NameNumber 3 gives B3.
                    E.Text = GetRowLetter(C.NameRow) + std::to_string(C.NameNumber);
                    break;
                case TRaidCellType::rctP:
                    E.ElementType = TElementType::etP;
                    E.Text = GetRowLetter(C.NameRow) + "p";
                    break;
                case TRaidCellType::rctQ:
                    E.ElementType = TElementType::etQ;
                    E.Text = GetRowLetter(C.NameRow) + "q";
                    break;
                // A spare keeps an empty text; PaintGrid marks it by colour and ToText by a star.
                case TRaidCellType::rctSpare: E.ElementType = TElementType::etSpare; break;
                case TRaidCellType::rctNone: break;
                }
            }
    } catch (...) {
        S.Rows.clear();
    }
}

// Gives the widths for G groups of n members within A pixels. Each group is a leading column (30
// for the row letters, 35 for the gap before a later group) followed by its n members, so the
// result has G * (n + 1) entries. For G 2, n 3, A 700 a member gets (700 - 30 - 35) / 6 = 105.
std::vector<int> TfrmRaidGraphics::GetColumnWidths(int G, int n, int A)
{
    std::vector<int> W;
    if (G < 1 || n < 1)
        return W;
    const std::int64_t Members = static_cast<std::int64_t>(G) * n;
    // The lower limit wins over the space available: with 1 group of 10 and A 400 the members get
    // 50 instead of 37, and the total of 530 exceeds A.
    const int Member = static_cast<int>(
        std::clamp<std::int64_t>((static_cast<std::int64_t>(A) - 30 - 35 * (G - 1)) / Members, 50, 360));
    W.assign(static_cast<std::size_t>(G) * (n + 1), Member);
    for (int g = 0; g < G; ++g)
        W[static_cast<std::size_t>(g) * (n + 1)] = g == 0 ? 30 : 35;
    std::int64_t Sum = 0;
    for (int w : W)
        Sum += w;
    // The pixels lost in the division go to the last column: in the example above the sum is 695,
    // so it grows from 105 to 110. It stays as it is if that would take it past 360.
    if (Sum < A) {
        const std::int64_t Last = W.back() + (A - Sum);
        if (Last >= 50 && Last <= 360)
            W.back() = static_cast<int>(Last);
    }
    return W;
}

// Plain text form of the table, one line per row with cells parted by spaces, such as "A0 A1 Ap".
// A spare is a star and a cell without a name a dot, so the columns can still be counted.
std::string TfrmRaidGraphics::ToText(const TRaidStructure& S)
{
    std::string Out;
    for (const TElements& Row : S.Rows) {
        std::string Line;
        for (const TElement& E : Row) {
            if (!Line.empty())
                Line += ' ';
            Line += E.ElementType == TElementType::etSpare ? "*" : E.Text.empty() ? "." : E.Text;
        }
        Out += Line + "\n";
    }
    return Out;
}

TfrmRaidGraphics::TfrmRaidGraphics(QWidget* AParent) : QFrame(AParent)
{
    setObjectName("frmRaidGraphics");
    setFrameShape(QFrame::StyledPanel);
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(1, 1, 1, 1);
    sbMain = new QScrollArea(this);
    sbMain->setObjectName("sbMain");
    sbMain->setFrameShape(QFrame::NoFrame);
    // UpdateGrid sets the grid's size itself; a resizable content widget would be stretched to the
    // viewport instead.
    sbMain->setWidgetResizable(false);
    dgMain = new TRaidGridView(this);
    dgMain->setObjectName("dgMain");
    sbMain->setWidget(dgMain);
    // The filters on the viewport and the grid catch the context menu, the one on the scroll area
    // its resizes.
    sbMain->viewport()->installEventFilter(this);
    sbMain->installEventFilter(this);
    dgMain->installEventFilter(this);
    L->addWidget(sbMain);
    lblEmpty = new QLabel(this);
    lblEmpty->setObjectName("lblEmpty");
    lblEmpty->setAlignment(Qt::AlignCenter);
    lblEmpty->setText(Q(Lang_RaidWizard[1]));
    L->addWidget(lblEmpty);
    actHexViewer = new QAction(Q(Lang_s_HexViewer[0]), this);
    actHexViewer->setObjectName("actHexViewer");
    actProperties = new QAction(Q(Lang_e_Controls[36]), this);
    actProperties->setObjectName("actProperties");
    pmMain = new QMenu(this);
    pmMain->addAction(actHexViewer);
    pmMain->addSeparator();
    pmMain->addAction(actProperties);
    connect(actHexViewer, &QAction::triggered, this, [this] {
        try {
            // Checked again here because the action runs after the menu was opened, and Get must
            // not be called with a wrong number.
            if (Drives == nullptr || Drives->IsWrongNumber(FPopupDrive))
                return;
            THexViewerInfo Info;
            Info.HexViewerObject = THexViewerObject::hvoDrive;
            Info.DriveInfo = Drives->Get(FPopupDrive);
            ShowHexViewer(Info, FPopupOffset, window());
        } catch (...) {
        }
    });
    connect(actProperties, &QAction::triggered, this, [this] {
        try {
            if (Drives == nullptr || Drives->IsWrongNumber(FPopupDrive))
                return;
            TPropertiesInfo Info;
            Info.PropertiesObject = TPropertiesObject::poDrive;
            Info.DriveInfo = Drives->Get(FPopupDrive);
            ShowProperties(Info, true);
        } catch (...) {
        }
    });
    // Until UpdateTable brings a drawable set, only the empty label is visible.
    sbMain->hide();
}

void TfrmRaidGraphics::ChangeInterfaceStyle()
{
    QPalette P = lblEmpty->palette();
    P.setColor(QPalette::WindowText, QColor(0x5A, 0x67, 0x79));
    lblEmpty->setPalette(P);
}

// Null clears the table and shows the empty label. The description is copied, so the caller's
// object is not needed for later resizes. Painting is switched on again after the catch, hence
// also when the rebuild fails.
void TfrmRaidGraphics::UpdateTable(const TRaidInfo* ARaidInfo)
{
    setUpdatesEnabled(false);
    try {
        FStructure = ARaidInfo ? LoadStructure(*ARaidInfo) : TRaidStructure{};
        Rebuild();
    } catch (...) {
    }
    setUpdatesEnabled(true);
}

void TfrmRaidGraphics::Rebuild()
{
    // The last 1 taken off is the header row. A very low area makes this zero or negative, which
    // GetRowCount raises to its minimum.
    const int Fitting = (sbMain->height() - 2 * sbMain->frameWidth() - 8) / RowHeight - 1;
    FillRows(FStructure, GetRowCount(FStructure, Fitting));
    UpdateGrid();
}

void TfrmRaidGraphics::UpdateGrid()
{
    if (!FStructure.CanShowTable || FStructure.Rows.empty()) {
        // Without widths PreparePopup finds no column, so no menu opens for a table that is no
        // longer shown.
        FColumnWidths.clear();
        dgMain->resize(0, 0);
        sbMain->hide();
        lblEmpty->show();
        return;
    }
    // The width beside a vertical scroll bar when the rows pass the height,
    // so that the grid never needs a horizontal one.
    int Client = sbMain->width() - 2 * sbMain->frameWidth();
    // The row count includes the header, as it does in the grid's height below.
    if (RowHeight * static_cast<int>(FStructure.Rows.size() + 1) > sbMain->height() - 2 * sbMain->frameWidth())
        Client -= sbMain->verticalScrollBar()->sizeHint().width();
    const int Available = Client - 8;
    FColumnWidths = GetColumnWidths(FStructure.GroupCount, FStructure.DisksInGroup, Available);
    int Width = 0;
    for (int W : FColumnWidths)
        Width += W;
    dgMain->resize(Width, RowHeight * static_cast<int>(FStructure.Rows.size() + 1));
    lblEmpty->hide();
    sbMain->show();
    dgMain->update();
}

// True for a member index outside the disk list as well as for a drive number the drive list
// rejects; PaintGrid then writes the header in red.
bool TfrmRaidGraphics::IsMissingMember(int k) const
{
    return k < 0 || static_cast<std::size_t>(k) >= FStructure.Disks.size() || Drives == nullptr ||
           Drives->IsWrongNumber(FStructure.Disks[static_cast<std::size_t>(k)].DriveNumber);
}

void TfrmRaidGraphics::PaintGrid(QWidget* AGrid, const QRect& ADirty)
{
    try {
        QPainter P(AGrid);
        const QColor Back = AGrid->palette().color(QPalette::Window);
        P.fillRect(ADirty, Back);
        const int n = FStructure.DisksInGroup;
        if (n < 1)
            return;
        int X = 0;
        for (std::size_t c = 0; c < FColumnWidths.size(); ++c) {
            const int W = FColumnWidths[c];
            // Column index to group g and member m, where m is -1 for a group's leading column.
            // With n 3, column 6 gives g 1, m 1 and so member k 4, while column 4 is the gap
            // before the second group.
            const int g = static_cast<int>(c) / (n + 1), m = static_cast<int>(c) % (n + 1) - 1;
            const int k = n * g + m;
            // Row 0 is the header, so drawn row r shows Rows[r - 1] and the loop runs one past the
            // row count.
            for (std::size_t row = 0; row <= FStructure.Rows.size(); ++row) {
                const QRect Cell(X, static_cast<int>(row) * RowHeight, W, RowHeight);
                if (!Cell.intersects(ADirty))
                    continue;
                QColor Font = AGrid->palette().color(QPalette::WindowText), Fill = Back;
                QString Text;
                if (row == 0) {
                    if (m >= 0) {
                        Text = Q(FormatLangText(Lang_e_Drives[21], {std::to_string(k)}));
                        if (IsMissingMember(k))
                            Font = Qt::red;
                    }
                } else if (c == 0) {
                    Text = Q(GetRowLetter(static_cast<std::int64_t>(row) - 1));
                    Font = QColor(0x7F, 0x7F, 0x7F);
                } else if (m >= 0 && static_cast<std::size_t>(k) < FStructure.Rows[row - 1].size()) {
                    const TElement& E = FStructure.Rows[row - 1][static_cast<std::size_t>(k)];
                    Font = QColor(0x3F, 0x3F, 0x3F);
                    Text = Q(E.Text);
                    switch (E.ElementType) {
                    case TElementType::etData: Fill = QColor(0xD3, 0xDA, 0xE8); break;
                    case TElementType::etP: Fill = QColor(0xFF, 0xF0, 0x89); break;
                    case TElementType::etQ: Fill = QColor(0xF9, 0xBF, 0xA8); break;
                    case TElementType::etSpare: Fill = QColor(0xEF, 0xEF, 0xEF); break;
                    }
                }
                // Cells whose fill was left at the background, such as headers and letters, get no
                // box. The border is the fill darkened: 211, 218, 232 becomes 160, 167, 181.
                if (Fill != Back) {
                    P.setPen(QPen(Darken(Fill)));
                    P.setBrush(Fill);
                    P.drawRoundedRect(Cell.adjusted(4, 4, -4, -4), 2, 2);
                }
                if (!Text.isEmpty()) {
                    P.setPen(Font);
                    P.drawText(Cell, Qt::AlignCenter | Qt::TextSingleLine, Text);
                }
            }
            X += W;
        }
    } catch (...) {
    }
}

// Finds the disk and offset under a point in grid coordinates. False means there is no member
// column there and no menu should open; true only promises a member, whose drive number may still
// be wrong.
bool TfrmRaidGraphics::PreparePopup(const QPoint& AGridPoint)
{
    // Reset first, so that an early return does not leave the drive of the previous menu behind.
    FPopupDrive = -1;
    FPopupOffset = 0;
    try {
        if (!sbMain->isVisible() && !isHidden() && FColumnWidths.empty())
            return false;
        if (FColumnWidths.empty() || AGridPoint.x() < 0 || AGridPoint.y() < 0)
            return false;
        const int n = FStructure.DisksInGroup;
        const std::int64_t Row = AGridPoint.y() / RowHeight;
        if (n < 1 || Row > static_cast<std::int64_t>(FStructure.Rows.size()))
            return false;
        // The same walk over the widths as in PaintGrid; a point right of the last column leaves
        // Column at -1.
        int X = 0, Column = -1;
        for (std::size_t c = 0; c < FColumnWidths.size(); ++c) {
            if (AGridPoint.x() < X + FColumnWidths[c]) {
                Column = static_cast<int>(c);
                break;
            }
            X += FColumnWidths[c];
        }
        if (Column < 0)
            return false;
        const int g = Column / (n + 1), m = Column % (n + 1) - 1;
        // The letter column and the gaps between groups belong to no disk.
        if (m < 0)
            return false;
        const int k = n * g + m;
        if (static_cast<std::size_t>(k) >= FStructure.Disks.size())
            return false;
        const TRaidDisk& D = FStructure.Disks[static_cast<std::size_t>(k)];
        FPopupDrive = D.DriveNumber;
        // The action is shared by all cells, so a block name set for an earlier menu has to be
        // removed before this one may set its own.
        actHexViewer->setText(Q(Lang_s_HexViewer[0]));
        if (Drives != nullptr && !Drives->IsWrongNumber(FPopupDrive)) {
            if (Row > 0) {
                const std::int64_t Block = std::max<std::int32_t>(FStructure.BlockSize, 0);
                // Row 1 is the first block and starts at the disk's own offset: with offset 1000
                // and block size 512, row 3 gives 1000 + 2 * 512 = 2024. On the header the offset
                // stays 0.
                FPopupOffset = D.Offset + (Row - 1) * Block;
                const TElements& Cells = FStructure.Rows[static_cast<std::size_t>(Row - 1)];
                if (static_cast<std::size_t>(k) < Cells.size() && !Cells[static_cast<std::size_t>(k)].Text.empty())
                    actHexViewer->setText(
                        Q(FormatLangText(Lang_RaidWizard[2], {Cells[static_cast<std::size_t>(k)].Text})));
            }
        }
        return true;
    } catch (...) {
        FPopupDrive = -1;
        FPopupOffset = 0;
        return false;
    }
}

bool TfrmRaidGraphics::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        if (AEvent->type() == QEvent::ContextMenu && (AWatched == dgMain || AWatched == sbMain->viewport())) {
            auto* E = static_cast<QContextMenuEvent*>(AEvent);
            // The global position is used because the event may come from the viewport or the
            // grid; the mapping also accounts for scrolling.
            const QPoint GridPoint = dgMain->mapFromGlobal(E->globalPos());
            if (PreparePopup(GridPoint)) {
                // The menu still opens for a member with a wrong drive number, with both actions
                // disabled.
                const bool Valid = Drives != nullptr && !Drives->IsWrongNumber(FPopupDrive);
                actHexViewer->setEnabled(Valid);
                actProperties->setEnabled(Valid);
                pmMain->popup(E->globalPos());
            }
            // The event is consumed even when no menu opened, so it does not travel on to a
            // parent.
            return true;
        }
        // Both the fitting rows and the column widths depend on the area's size, so the rows are
        // filled anew and not just stretched. The event is then passed on, since the scroll area
        // must handle its own resize.
        if (AEvent->type() == QEvent::Resize && AWatched == sbMain) {
            setUpdatesEnabled(false);
            Rebuild();
            setUpdatesEnabled(true);
        }
    } catch (...) {
    }
    return QFrame::eventFilter(AWatched, AEvent);
}

// Nothing is rebuilt here: the layout resizes the scroll area, and eventFilter reacts to that.
void TfrmRaidGraphics::resizeEvent(QResizeEvent* AEvent)
{
    QFrame::resizeEvent(AEvent);
}
