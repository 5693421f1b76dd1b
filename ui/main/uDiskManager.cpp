/*
 * Shows the drives as a scrolling map: one row per disk or parentless volume, each row split into
 * lines of proportional cells, with a legend of file-system colours below. UpdateDrives rebuilds
 * legend and rows from the global Drives, and each row turns a drive number into cells and one
 * grid widget per line. Grids hold just a line index and a selected column; painting and input go
 * to their row, which owns the cells. A selection made in a row is reported to the map, which
 * aligns the other rows and then tells its own listener. Selections set from outside travel down
 * the same rows but are not reported.
 */
#include "ui/main/uDiskManager.h"
#include "ui/main/uLiteralText.h"

#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "ui/common/uGeneral.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Unpacks 0xRRGGBB: 0x0078D7 gives red 0, green 120, blue 215, the same colour as kBlue. Bits
// above the lowest 24 are ignored.
QColor Rgb(std::uint32_t A) { return QColor((A >> 16) & 0xFF, (A >> 8) & 0xFF, A & 0xFF); }

const QColor kRowColour(255, 255, 255);
const QColor kLight(247, 247, 247);
const QColor kGrey(217, 217, 217);
const QColor kBlue(0, 120, 215);

// Fills ARect with ABorder, then the rectangle one pixel smaller with AFill.
void Frame(QPainter& APainter, const QRect& ARect, const QColor& AFill, const QColor& ABorder)
{
    // Two fills instead of a pen: what the second one leaves uncovered is a border exactly one
    // pixel wide, inside ARect.
    APainter.fillRect(ARect, ABorder);
    APainter.fillRect(ARect.adjusted(1, 1, -1, -1), AFill);
}

// The file-system triangle: 11-pixel legs, its right angle at ACorner.
void DrawTriangle(QPainter& APainter, const QPoint& ACorner, const QColor& AColour)
{
    // The legend passes the corner (14, 14), which gives the points (15, 4), (15, 15) and (4, 15).
    // The outline pen is near white, so the triangle stands apart from a coloured cell.
    QPainterPath path;
    path.moveTo(ACorner.x() + 1, ACorner.y() - 10);
    path.lineTo(ACorner.x() + 1, ACorner.y() + 1);
    path.lineTo(ACorner.x() - 10, ACorner.y() + 1);
    path.closeSubpath();
    APainter.save();
    APainter.setRenderHint(QPainter::Antialiasing, false);
    APainter.setPen(QColor(252, 252, 252));
    APainter.setBrush(AColour);
    APainter.drawPath(path);
    APainter.restore();
}

std::optional<QColor> TriangleColour(const TDriveInfo* AInfo)
{
    // No drive and no colour for its file system both come back as nullopt; callers then draw no
    // triangle.
    if (!AInfo)
        return std::nullopt;
    if (const auto c = DiskMapFileSystemColour(AInfo->FileSystem, AInfo->ReceivedType))
        return Rgb(*c);
    return std::nullopt;
}

QString SizeAndSystem(int ADriveNumber)
{
    // Uses Drives without a test, so callers must already have obtained a drive from it. The
    // two-argument arg() fills both places in one pass, so a percent sign in the size text is not
    // taken for a place marker. Without a system name the size stands alone, with no empty
    // brackets.
    const QString size = Q(FormatDiskSize(Drives->GetSize(ADriveNumber, false)));
    const std::string system = Drives->GetSystemNameBySystem(ADriveNumber, false);
    return system.empty() ? size : QString("%1 [%2]").arg(size, Q(system));
}

}  // namespace

// ---- One line of a row ------------------------------------------------------

TDiskMapGrid::TDiskMapGrid(TfrDiskManagerDrive* ARow, int ALine, QWidget* AParent)
    : QWidget(AParent), FRow(ARow), FLine(ALine)
{
    setObjectName(QString("dgVolumes%1").arg(ALine));
    // The fixed height is relied on elsewhere: UpdateHeights multiplies it by the number of lines,
    // and PaintLine uses it to work out where this grid lies within its row.
    setFixedHeight(DiskMapLineHeight);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

void TDiskMapGrid::SetCol(int AColumn)
{
    // Stores and repaints but reports nothing; reporting is left to the row's CellSelected. -1
    // means that no cell of this line is selected.
    FCol = AColumn;
    update();
}

std::vector<int> TDiskMapGrid::Widths() const
{
    // Worked out afresh from the shares and the present width on each call, so painting, hit tests
    // and hints agree after a resize. FLine must be a valid index into the row's Lines.
    TDiskMapLine line;
    for (const auto& c : FRow->Lines[std::size_t(FLine)].Cells)
        line.Cells.push_back({c.rSize, c.aDriveNumber});
    return DiskMapColumnWidths(line, width());
}

QRect TDiskMapGrid::CellRect(int AColumn) const
{
    const std::vector<int> w = Widths();
    // The left edge is the sum of the widths before it: with widths 200, 300 and 100, column 2
    // starts at x = 500. A column that does not exist gives a null rectangle.
    int x = 0;
    for (int i = 0; i < int(w.size()); ++i) {
        if (i == AColumn)
            return QRect(x, 0, w[std::size_t(i)], height());
        x += w[std::size_t(i)];
    }
    return QRect();
}

int TDiskMapGrid::ColumnAt(int AX) const
{
    const std::vector<int> w = Widths();
    int x = 0;
    for (int i = 0; i < int(w.size()); ++i) {
        // The left edge belongs to the cell and the right edge to the next one: with widths 200
        // and 300, x = 199 is column 0 and x = 200 is column 1. Past the last cell the answer is
        // -1.
        if (AX >= x && AX < x + w[std::size_t(i)])
            return i;
        x += w[std::size_t(i)];
    }
    return -1;
}

void TDiskMapGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    FRow->PaintLine(this, p);
}

void TDiskMapGrid::mousePressEvent(QMouseEvent* AEvent)
{
    setFocus();
    // The cell is selected before the menu opens, so a right click acts on the cell under the
    // pointer and not on the earlier selection. A press beside the cells gives -1 and clears the
    // selection.
    const int c = ColumnAt(int(AEvent->position().x()));
    FRow->CellSelected(this, c);
    if (AEvent->button() == Qt::RightButton)
        FRow->PopupMenu(AEvent->globalPosition().toPoint());
}

void TDiskMapGrid::mouseDoubleClickEvent(QMouseEvent*) { FRow->RunAction("actOpen"); }

void TDiskMapGrid::keyPressEvent(QKeyEvent* AEvent)
{
    switch (AEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: FRow->RunAction("actOpen"); return;
    case Qt::Key_Tab:
    // Left unaccepted, so that the key passes on to the parent instead of being used up here.
    case Qt::Key_Backtab: AEvent->ignore(); return;
    case Qt::Key_Delete: FRow->DeleteKey(); return;
    case Qt::Key_Menu: {
        // With no cell selected the menu opens over column 0.
        const QRect r = CellRect(std::max(0, FCol));
        FRow->PopupMenu(mapToGlobal(r.center()));
        return;
    }
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Handled after the key event has finished, as a click would be.
        const TDiskMapKey key = AEvent->key() == Qt::Key_Left    ? TDiskMapKey::dkLeft
                                : AEvent->key() == Qt::Key_Right ? TDiskMapKey::dkRight
                                : AEvent->key() == Qt::Key_Up    ? TDiskMapKey::dkUp
                                                                 : TDiskMapKey::dkDown;
        // FRow is the timer's context object, so the call is dropped if the row is deleted before
        // the timer fires.
        QTimer::singleShot(1, FRow, [Row = FRow, Grid = this, key] { Row->ArrowKey(Grid, key); });
        return;
    }
    default: QWidget::keyPressEvent(AEvent);
    }
}

bool TDiskMapGrid::event(QEvent* AEvent)
{
    if (AEvent->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(AEvent);
        QPoint at;
        // GetHint returns the position in this grid's coordinates, hence the mapping to the
        // screen. An empty hint also hides a tip still showing from another cell.
        const QString hint = FRow->GetHint(FLine, help->pos(), at);
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(mapToGlobal(at), PlainHint(hint), this);  // a name is not markup
        return true;
    }
    return QWidget::event(AEvent);
}

void TDiskMapGrid::focusInEvent(QFocusEvent* AEvent)
{
    QWidget::focusInEvent(AEvent);
    // The colours of a selected cell depend on the focus, which PaintLine asks for while painting.
    update();
}

// ---- One row ----------------------------------------------------------------

TfrDiskManagerDrive::TfrDiskManagerDrive(QWidget* AParent) : QFrame(AParent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The header's margins live in a layout of its own: margins set on the
    // label itself were lost when the row was placed in the map.
    FHeaderBox = new QWidget(this);
    FHeaderMargins = new QVBoxLayout(FHeaderBox);
    FHeaderMargins->setContentsMargins(4, 48, 4, 8);
    lblHeader = new QLabel(FHeaderBox);
    FHeaderMargins->addWidget(lblHeader);
    lblHeader->setObjectName("lblHeader");
    lblHeader->setTextFormat(Qt::PlainText);
    QFont bold = lblHeader->font();
    bold.setBold(true);
    lblHeader->setFont(bold);
    QPalette pal = lblHeader->palette();
    pal.setColor(QPalette::WindowText, QColor(30, 57, 91));
    lblHeader->setPalette(pal);
    // Hidden until SetHeader supplies a text; UpdateHeights leaves a hidden header out of the
    // row's height.
    FHeaderBox->hide();
    shTop = new QFrame(this);
    shTop->setObjectName("shTop");
    shTop->setFixedHeight(1);
    shTop->setAutoFillBackground(true);
    QPalette line = shTop->palette();
    line.setColor(QPalette::Window, kLight);
    shTop->setPalette(line);
    pnMain = new QWidget(this);
    pnMain->setObjectName("pnMain");
    FLinesLayout = new QVBoxLayout(pnMain);
    FLinesLayout->setContentsMargins(0, 0, 0, 0);
    FLinesLayout->setSpacing(0);
    column->addWidget(FHeaderBox);
    column->addSpacing(0);
    column->addWidget(shTop);
    column->addWidget(pnMain);
    tmrDeleteKeyDown = new QTimer(this);
    // DeleteKey starts this timer, so the disk is closed from the event loop and not from within a
    // grid's key handler. The action is looked up when the timer fires and must be visible and
    // enabled at that moment.
    tmrDeleteKeyDown->setSingleShot(true);
    tmrDeleteKeyDown->setInterval(1);
    connect(tmrDeleteKeyDown, &QTimer::timeout, this, [this] {
        if (QAction* close = OnGetAction ? OnGetAction("actCloseDisk") : nullptr)
            if (close->isVisible() && close->isEnabled())
                close->trigger();
    });
    // Has to follow the creation of the label, the top line and the header margins, since it uses
    // all three. It also gives the still empty row its first fixed height.
    SetIsFirstDrive(false);
}

void TfrDiskManagerDrive::ClearLines()
{
    // The grids are deleted here before the list that points to them is emptied; Qt takes a
    // deleted widget out of its layout by itself.
    for (TLine& l : Lines)
        delete l.DrawGrid;
    Lines.clear();
    FParentDriveNumber = -1;
    FSelectedVolume = -1;
    FFirstCellStateId = 1;
}

void TfrDiskManagerDrive::SetParentDriveNumber(int ADriveNumber)
{
    CanCallOnVolumeNumberChanged = false;
    ClearLines();
    if (Drives && !Drives->IsWrongNumber(ADriveNumber)) {
        FParentDriveNumber = ADriveNumber;
        std::vector<TDiskMapItem> items;
        // Numbers for which Drives has no entry are left out. The remaining volumes are passed on
        // with their first sector and length, from which the lines are built.
        for (const std::int32_t v : Drives->GetPhysicalDriveVolumes(ADriveNumber, false)) {
            const TDriveInfo* d = Drives->Get(v);
            if (d)
                InsertDiskMapItem(items, {v, d->FirstSector, d->SectorsCount, d->Drive});
        }
        std::vector<TDiskMapLine> built = BuildDiskMapLines(ADriveNumber, items);
        const TDriveInfo* disk = Drives->Get(ADriveNumber);
        // Both factors become double before they are multiplied, so the product cannot overflow an
        // integer type: 1,953,525,168 sectors of 512 bytes give 1,000,204,886,016. A number
        // without a drive counts as 0 bytes.
        const auto bytes = [](std::int32_t n) {
            const TDriveInfo* d = Drives->Get(n);
            return d ? double(d->SectorsCount) * double(d->BytesPerSector) : 0.0;
        };
        // Must run before the loop below, which copies rSize into the row's own cells.
        ComputeDiskMapShares(built, disk ? double(disk->SectorsCount) * double(disk->BytesPerSector) : 0.0, bytes);
        for (std::size_t i = 0; i < built.size(); ++i) {
            TLine line;
            for (const TDiskMapCell& c : built[i].Cells)
                line.Cells.push_back({c.rSize, c.aDriveNumber, {}});
            // The index given to the grid must equal the line's place in Lines, because Widths,
            // CellSelected and PaintLine find the cells through it.
            line.DrawGrid = new TDiskMapGrid(this, int(i), pnMain);
            FLinesLayout->addWidget(line.DrawGrid);
            Lines.push_back(std::move(line));
        }
    }
    UpdateHeights();
    RepaintFrame();
    CanCallOnVolumeNumberChanged = true;
}

void TfrDiskManagerDrive::UpdateHeights()
{
    // isHidden() asks whether a part was hidden on purpose, not whether it is on screen, so the
    // sum is right before the map is shown. Two lines with the top line and no header come to 2 *
    // DiskMapLineHeight + 7, the 7 being 1 + 2 + 4.
    int h = int(Lines.size()) * DiskMapLineHeight;
    if (!shTop->isHidden())
        h += shTop->height() + 2 + 4;
    if (!FHeaderBox->isHidden())
        h += FHeaderBox->sizeHint().height();
    setFixedHeight(h);
}

void TfrDiskManagerDrive::SetHeader(const QString& AText)
{
    lblHeader->setText(AText);
    FHeaderBox->setVisible(!AText.isEmpty());
    // The thin line separates a row from the one above. A header already does that, and the first
    // row has nothing above it, so both cases go without the line.
    shTop->setVisible(!FFirstDrive && AText.isEmpty());
    UpdateHeights();
}

QString TfrDiskManagerDrive::Header() const { return FHeaderBox->isHidden() ? QString() : lblHeader->text(); }

void TfrDiskManagerDrive::SetIsFirstDrive(bool AValue)
{
    FFirstDrive = AValue;
    shTop->setVisible(!FFirstDrive && lblHeader->text().isEmpty());
    // A header further down keeps 48 pixels of space above it to set its group apart; at the top
    // of the map 2 are enough.
    FHeaderMargins->setContentsMargins(4, FFirstDrive ? 2 : 48, 4, 8);
    UpdateHeights();
}

bool TfrDiskManagerDrive::IsFocused() const
{
    // Asks Qt for the real focus, while FIsFocused holds what the map last passed down. PaintLine
    // treats the row as focused if either is true.
    if (hasFocus())
        return true;
    for (const TLine& l : Lines)
        if (l.DrawGrid && l.DrawGrid->hasFocus())
            return true;
    return false;
}

void TfrDiskManagerDrive::SetIsFocused(bool AValue)
{
    // Stops a repeated call from taking the focus again. The new value is stored before
    // setFocus(), because that raises focus events which the map's event filter also sees.
    if (AValue == FIsFocused)
        return;
    FIsFocused = AValue;
    for (TLine& l : Lines)
        if (l.DrawGrid && l.DrawGrid->Col() >= 0) {
            if (AValue)
                l.DrawGrid->setFocus();
            l.DrawGrid->update();
        }
}

bool TfrDiskManagerDrive::SetVolumeNumber(int ANewNumber, bool ACalledByOutside)
{
    // Marks the cell without calling OnVolumeNumberChanged. The flag is saved and put back, so a
    // call made while reports are off does not turn them on.
    const bool reports = CanCallOnVolumeNumberChanged;
    if (ACalledByOutside)
        CanCallOnVolumeNumberChanged = false;
    FSelectedVolume = -1;
    bool found = false;
    // Each line is cleared first, so an unknown number leaves the row without a selection and
    // returns false; the map clears its other rows this way. The break leaves just the cell loop,
    // so a drive shown in several lines is marked in each of them.
    for (TLine& l : Lines) {
        l.DrawGrid->SetCol(-1);
        for (std::size_t c = 0; c < l.Cells.size(); ++c)
            if (l.Cells[c].aDriveNumber == ANewNumber) {
                l.DrawGrid->SetCol(int(c));
                FSelectedVolume = ANewNumber;
                found = true;
                break;
            }
    }
    CanCallOnVolumeNumberChanged = reports;
    return found;
}

void TfrDiskManagerDrive::SelectSell(bool ASelectFirstLine, bool ASelectFirstCell)
{
    if (Lines.empty())
        return;
    TLine& l = ASelectFirstLine ? Lines.front() : Lines.back();
    // Column 0 belongs to the disk and column 1 is the first volume. With three cells and
    // ASelectFirstCell false the choice is 1; with a single cell it is 0.
    const int c = ASelectFirstCell || l.Cells.size() == 1 ? 0 : 1;
    l.DrawGrid->setFocus();
    CellSelected(l.DrawGrid, c);
}

bool TfrDiskManagerDrive::SetFocusToSelectedDrive()
{
    // Puts the keyboard focus on the first line that shows the selected drive. The test for >= 0
    // keeps the "nothing selected" value -1 from matching a cell.
    for (TLine& l : Lines)
        for (const TCell& c : l.Cells)
            if (c.aDriveNumber == FSelectedVolume && FSelectedVolume >= 0) {
                l.DrawGrid->setFocus();
                return true;
            }
    return false;
}

void TfrDiskManagerDrive::CellSelected(TDiskMapGrid* AGrid, int AColumn)
{
    // One selected cell in the row: the other lines' selections go.
    for (TLine& l : Lines)
        if (l.DrawGrid != AGrid)
            l.DrawGrid->SetCol(-1);
    const auto& cells = Lines[std::size_t(AGrid->Line())].Cells;
    // A column outside the line becomes -1, and the drive number with it, so a click beside the
    // cells is reported as "nothing selected".
    AGrid->SetCol(AColumn >= 0 && AColumn < int(cells.size()) ? AColumn : -1);
    FSelectedVolume = AGrid->Col() >= 0 ? cells[std::size_t(AGrid->Col())].aDriveNumber : -1;
    for (TLine& l : Lines)
        l.DrawGrid->update();
    // Called last, when the row's state is complete: the map answers by calling SetVolumeNumber on
    // its rows, this one included.
    if (CanCallOnVolumeNumberChanged && OnVolumeNumberChanged)
        OnVolumeNumberChanged(this, FSelectedVolume);
}

void TfrDiskManagerDrive::ArrowKey(TDiskMapGrid* AGrid, TDiskMapKey AKey)
{
    std::vector<int> counts;
    for (const TLine& l : Lines)
        counts.push_back(int(l.Cells.size()));
    // With nothing selected the move starts from column 0. The result either stays in this row or
    // is handed to the map, which knows the neighbouring rows; for other results nothing happens.
    const TDiskMapMove move = DiskMapArrow(AKey, AGrid->Line(), std::max(0, AGrid->Col()), counts);
    if (move.Kind == TDiskMapMove::mkSelect) {
        TDiskMapGrid* grid = Lines[std::size_t(move.Line)].DrawGrid;
        grid->setFocus();
        CellSelected(grid, move.Column);
    } else if (move.Kind == TDiskMapMove::mkNextDrive && OnSelectNextPhysicalDrive) {
        OnSelectNextPhysicalDrive(this, move.Down, move.SelectFirstCell);
    }
}

void TfrDiskManagerDrive::PopupMenu(const QPoint& AGlobal)
{
    if (!OnGetAction)
        return;
    QMenu menu(this);
    // A null entry stands for a separator. Actions that OnGetAction does not supply are skipped,
    // and so are the names starting with "actEngineerRaid" unless MainEngineerMode is on.
    // Separators that then meet are shown as one, which is QMenu's default.
    static const char* const kItems[] = {"actOpen", "actReopen", nullptr, "actCreateImage", "actMountImage", nullptr,
                                         "actFindPartitions", "actCreateVirtualPartition", "actCloseDisk", nullptr,
                                         "actEngineerRaidReadBlocks", "actEngineerRaidWriteBlocks",
                                         "actEngineerRaidsInfo", nullptr, "actHexViewer", nullptr, "actProperties"};
    for (const char* name : kItems) {
        if (!name) {
            menu.addSeparator();
            continue;
        }
        QAction* a = OnGetAction(name);
        if (!a || (std::string(name).rfind("actEngineerRaid", 0) == 0 && !MainEngineerMode))
            continue;
        menu.addAction(a);
    }
    menu.exec(AGlobal);
}

void TfrDiskManagerDrive::RunAction(const char* AName)
{
    // A missing callback, a missing action and a disabled action all do nothing.
    if (QAction* a = OnGetAction ? OnGetAction(AName) : nullptr)
        if (a->isEnabled())
            a->trigger();
}

// Starting a timer that already runs restarts it, so presses that come before it fires lead to one
// close.
void TfrDiskManagerDrive::DeleteKey() { tmrDeleteKeyDown->start(); }

QString TfrDiskManagerDrive::GetHint(int ALine, const QPoint& APos, QPoint& AHintPos) const
{
    if (ALine < 0 || ALine >= int(Lines.size()))
        return QString();
    const TDiskMapGrid* grid = Lines[std::size_t(ALine)].DrawGrid;
    const int c = grid->ColumnAt(APos.x());
    if (c < 0)
        return QString();
    const QRect cell = grid->CellRect(c);
    // Hint rectangles are stored relative to their cell, so the position is converted first. They
    // come from the last painting; a cell not yet painted has none.
    const QPoint inCell = APos - cell.topLeft();
    for (const TCellHintInfo& h : Lines[std::size_t(ALine)].Cells[std::size_t(c)].Hints)
        // Edges included; a text with no room at all has no area.
        if (inCell.x() >= h.aRect.left() && inCell.x() <= h.aRect.right() && inCell.y() >= h.aRect.top() &&
            inCell.y() <= h.aRect.bottom()) {
            // Back to grid coordinates, 3 pixels up and left of the text: in a cell at x = 200, a
            // text at (30, 10) gives (227, 7). AHintPos is left unchanged when no hint is found.
            AHintPos = cell.topLeft() + h.aRect.topLeft() - QPoint(3, 3);
            return h.Hint;
        }
    return QString();
}

void TfrDiskManagerDrive::RepaintFrame()
{
    for (TLine& l : Lines)
        if (l.DrawGrid)
            l.DrawGrid->update();
}

void TfrDiskManagerDrive::resizeEvent(QResizeEvent* AEvent)
{
    QFrame::resizeEvent(AEvent);
    RepaintFrame();
}

void TfrDiskManagerDrive::DrawText(QPainter& APainter, TCell& ACell, int AX, int AY, int ARightLimit,
                                   const QString& AText, const QColor& AColour, const QPoint& ACellOrigin)
{
    const QFontMetrics fm(APainter.font());
    // AX, AY and ARightLimit count from the cell's corner; ACellOrigin is added just for drawing.
    // A volume caption in a cell 120 wide runs from 30 to 110, so its room is 80.
    const int room = ARightLimit - AX;
    APainter.setPen(AColour);
    APainter.drawText(QRect(ACellOrigin.x() + AX, ACellOrigin.y() + AY, std::max(0, room), fm.height()),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, AText);
    // A text too wide for its room is cut off by drawText, so the full text is kept as a hint over
    // the same area. This also holds when the room is zero or negative.
    if (fm.horizontalAdvance(AText) > room)
        ACell.Hints.push_back({QRect(QPoint(AX, AY), QPoint(ARightLimit, AY + fm.height())), AText});
}

void TfrDiskManagerDrive::DrawDiskCell(QPainter& APainter, TCell& ACell, const QRect& ARect)
{
    // Every painting records the hints anew; without clearing, they would pile up and show texts
    // from an earlier width.
    ACell.Hints.clear();
    const TDriveInfo* d = Drives ? Drives->Get(ACell.aDriveNumber) : nullptr;
    if (!d)
        return;
    const QPoint at = ARect.topLeft() + QPoint(8, 4);
    const int right = ARect.width() - 8;
    // Texts are placed from the work area's origin, 8 pixels in.
    const QPoint origin = at - ARect.topLeft();
    APainter.save();
    APainter.setClipRect(ARect);
    if (frGeneral)
        frGeneral->ilFiles32.Draw(APainter, at.x(), at.y(), d->DriveIcon);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor grey = palette().color(QPalette::Disabled, QPalette::WindowText);
    const bool physical = TDrives::IsPhysical(d);
    const bool raid = TDrives::IsRaid(d);
    const auto put = [&](int x, int y, const QString& s, const QColor& c) {
        DrawText(APainter, ACell, origin.x() + x, origin.y() + y, right, s, c, ARect.topLeft());
    };
    if (physical) {
        const QString style = Q(Drives->GetPhysicalPartitionStyle(ACell.aDriveNumber));
        // A disk shows its name with the partition style and its caption below; a RAID has its
        // caption as name already, so its second line holds the style instead.
        put(40, 6, raid ? FParentDriveName : QString("%1 (%2)").arg(FParentDriveName, style), text);
        put(40, 20, raid ? style : Q(d->Caption), text);
        put(0, 38, Q(FormatDiskSize(Drives->GetSize(ACell.aDriveNumber, false))), grey);
    } else {
        put(40, 6, Q(d->Caption), text);
        put(0, 38, SizeAndSystem(ACell.aDriveNumber), grey);
    }
    put(0, 54, Q(Drives->GetDriveTypeCaption(ACell.aDriveNumber)), grey);
    // Physical disks get no triangle; a volume with a row of its own is drawn by this method too
    // and does.
    if (!physical)
        if (const auto c = TriangleColour(d))
            DrawTriangle(APainter, QPoint(ARect.right() - 8, ARect.bottom() - 8), *c);
    APainter.restore();
}

void TfrDiskManagerDrive::DrawVolumeCell(QPainter& APainter, TCell& ACell, const QRect& ARect, int AState)
{
    ACell.Hints.clear();
    QColor fill = kRowColour, border = kGrey;
    // AState is 1 for a plain cell, 3 for a selected one with focus and 5 for a selected one
    // without. A focused disk cell comes first: the row is then grey, and its volumes turn light
    // whatever their own state. PaintLine must have set FFirstCellStateId before.
    if (FFirstCellStateId == 3) {
        fill = kLight;
    } else if (AState == 3) {
        fill = kGrey;
        border = kBlue;
    } else if (AState == 5) {
        fill = kLight;
    }
    const QRect framed = ARect.adjusted(4, 4, -4, -4);
    // The frame is drawn even if the drive cannot be found, so the cell's place in the line stays
    // visible.
    Frame(APainter, framed, fill, border);
    const TDriveInfo* d = Drives ? Drives->Get(ACell.aDriveNumber) : nullptr;
    if (!d)
        return;
    APainter.save();
    // Clipped one pixel inside the frame, so that icon and text cannot paint over the border.
    APainter.setClipRect(framed.adjusted(1, 1, -1, -1));
    const int left = 10, right = ARect.width() - 10;
    if (frGeneral)
        frGeneral->ilFiles16.Draw(APainter, ARect.left() + left, ARect.top() + 10 - 2, d->DriveIcon);
    const QColor text = palette().color(QPalette::WindowText);
    const QColor grey = palette().color(QPalette::Disabled, QPalette::WindowText);
    DrawText(APainter, ACell, left + 20, 10, right, Q(d->Caption), text, ARect.topLeft());
    DrawText(APainter, ACell, left, 10 + 22, right, SizeAndSystem(ACell.aDriveNumber), grey, ARect.topLeft());
    DrawText(APainter, ACell, left, 10 + 38, right, Q(Drives->GetPartitionTypeCaption(ACell.aDriveNumber)), grey,
             ARect.topLeft());
    APainter.restore();
    if (const auto c = TriangleColour(d))
        DrawTriangle(APainter, QPoint(framed.right() - 4, framed.bottom() - 4), *c);
}

void TfrDiskManagerDrive::PaintLine(TDiskMapGrid* AGrid, QPainter& APainter)
{
    const bool focused = FIsFocused || IsFocused();
    // The disk cell's state frames the whole row.
    FFirstCellStateId = 1;
    // Looks through all lines, not just the one being painted, because the selected disk cell may
    // be in another grid and its colour covers the whole row.
    for (const TLine& l : Lines)
        if (l.DrawGrid->Col() == 0)
            FFirstCellStateId = focused ? 3 : 5;
    const int line = AGrid->Line();
    const QRect row(0, -line * DiskMapLineHeight, AGrid->width(), int(Lines.size()) * DiskMapLineHeight);
    switch (FFirstCellStateId) {
    case 3: Frame(APainter, row, kGrey, kBlue); break;
    case 5: Frame(APainter, row, kLight, kLight); break;
    default: APainter.fillRect(row, kRowColour); break;
    }
    QFont f = font();
    UseSystemUIFont(f);
    APainter.setFont(f);
    TLine& l = Lines[std::size_t(line)];
    for (int c = 0; c < int(l.Cells.size()); ++c) {
        const QRect r = AGrid->CellRect(c);
        if (r.isEmpty())
            continue;
        const int state = AGrid->Col() == c ? (focused ? 3 : 5) : 1;
        if (c == 0) {
            if (line == 0)
                DrawDiskCell(APainter, l.Cells[0], r);
        } else {
            DrawVolumeCell(APainter, l.Cells[std::size_t(c)], r, state);
        }
    }
}

// ---- The map ----------------------------------------------------------------

TfrDiskManager::TfrDiskManager(QWidget* AOwner) : QFrame(AOwner)
{
    setObjectName("frDiskManager");
    QFont f = font();
    UseSystemUIFont(f);
    setFont(f);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    sbMain = new QScrollArea(this);
    sbMain->setObjectName("sbMain");
    sbMain->setFrameShape(QFrame::NoFrame);
    sbMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sbMain->setWidgetResizable(true);
    FRowsHost = new QWidget(sbMain);
    FRowsHost->setAutoFillBackground(true);
    QPalette white = FRowsHost->palette();
    white.setColor(QPalette::Window, kRowColour);
    FRowsHost->setPalette(white);
    FRowsLayout = new QVBoxLayout(FRowsHost);
    FRowsLayout->setContentsMargins(8, 4, 8, 4);
    FRowsLayout->setSpacing(0);
    // The stretch stays the last item and holds the rows at the top when they do not fill the
    // view. AddRow relies on it.
    FRowsLayout->addStretch(1);
    sbMain->setWidget(FRowsHost);
    FRowsHost->installEventFilter(this);
    auto* shLegend = new QFrame(this);
    shLegend->setFixedHeight(1);
    shLegend->setAutoFillBackground(true);
    QPalette line = shLegend->palette();
    line.setColor(QPalette::Window, kGrey);
    shLegend->setPalette(line);
    pnLegend = new QWidget(this);
    pnLegend->setObjectName("pnLegend");
    pnLegend->setFixedHeight(26);
    pnLegend->setAutoFillBackground(true);
    QPalette legend = pnLegend->palette();
    legend.setColor(QPalette::Window, QColor(245, 246, 247));
    pnLegend->setPalette(legend);
    // A layout created with a parent installs itself there; BuildLegend fetches it through
    // layout() and casts it to QHBoxLayout, so the type must stay the same.
    new QHBoxLayout(pnLegend);
    pnLegend->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(sbMain, 1);
    column->addWidget(shLegend);
    column->addWidget(pnLegend);
    // Focus events go to the grids, not to this frame, so they are watched for the whole
    // application and eventFilter picks out those of the map's own widgets.
    qApp->installEventFilter(this);
}

void TfrDiskManager::ClearRows()
{
    for (TfrDiskManagerDrive* r : PhysicalDrives)
        delete r;
    PhysicalDrives.clear();
    // Starts the numbering of mounted disks again at 0 for the next build.
    FMountedDrivesCount = 0;
}

void TfrDiskManager::AddRow(int ADriveNumber, const QString& AHeader)
{
    auto* row = new TfrDiskManagerDrive(FRowsHost);
    const int index = int(PhysicalDrives.size());
    row->setObjectName(QString("frDiskManagementDrive%1").arg(index));
    row->setProperty("tag", index);
    row->OnGetAction = OnGetAction;
    row->SetIsFirstDrive(index == 0);
    const TDriveInfo* d = Drives->Get(ADriveNumber);
    if (TDrives::IsPhysical(d)) {
        // RAIDs are named by their caption, other disks by their drive number. Mounted ones are
        // counted in the order they are added, the first receiving 0; the counter moves on for
        // mounted disks only.
        if (TDrives::IsRaid(d))
            row->SetParentDriveName(Q(d->Caption));
        else if (TDrives::IsMounted(d))
            row->SetParentDriveName(Q(FormatLangText(Lang_DiskManager[1], {std::to_string(FMountedDrivesCount++)})));
        else
            row->SetParentDriveName(Q(FormatLangText(Lang_DiskManager[0], {d->Drive})));
    }
    row->SetHeader(AHeader);
    row->SetParentDriveNumber(ADriveNumber);
    row->SetIsFocused(FFocused);
    row->OnVolumeNumberChanged = [this](TfrDiskManagerDrive* ASender, int ADrive) { SelectDrive(ASender, ADrive); };
    row->OnSelectNextPhysicalDrive = [this](TfrDiskManagerDrive* ASender, bool ADown, bool AFirst) {
        SelectNextPhysicalDrive(ASender, ADown, AFirst);
    };
    // Inserted before the closing stretch: with two rows present the layout counts 3 items and the
    // new row goes to index 2.
    FRowsLayout->insertWidget(FRowsLayout->count() - 1, row);
    PhysicalDrives.push_back(row);
}

void TfrDiskManager::UpdateDrives(int ACanSelectNumber)
{
    setUpdatesEnabled(false);
    BuildLegend();
    ClearRows();
    if (Drives && Drives->Count() > 0) {
        // Three passes fix the order: RAIDs, other physical disks, then volumes without a disk.
        // The header goes to the first row of each group, so one RAID and two disks give a header,
        // a header and an empty text.
        bool first = true;
        for (std::int32_t n = 0; n < Drives->Count(); ++n)
            if (Drives->IsPhysical(n) && Drives->IsRaid(n)) {
                AddRow(n, first ? Q(Lang_e_Raid[0]) : QString());
                first = false;
            }
        first = true;
        for (std::int32_t n = 0; n < Drives->Count(); ++n)
            if (Drives->IsPhysical(n) && !Drives->IsRaid(n)) {
                AddRow(n, first ? Q(Lang_e_Drives[1]) : QString());
                first = false;
            }
        first = true;
        for (std::int32_t n = 0; n < Drives->Count(); ++n) {
            TDriveInfo* d = Drives->Get(n);
            // A volume that lies on a physical drive is skipped here, as it is a cell in that
            // drive's row.
            if (!d || Drives->IsPhysical(n) || !Drives->GetParentPhysicalDrives(d).empty())
                continue;
            AddRow(n, first ? Q(Lang_e_Drives[0]) : QString());
            first = false;
        }
        sbMain->verticalScrollBar()->setValue(0);
    }
    // Needs the new rows in place. The null sender keeps the rebuild from being reported as a
    // choice by the user.
    SelectDrive(nullptr, ACanSelectNumber);
    setUpdatesEnabled(true);
}

void TfrDiskManager::SelectDrive(TfrDiskManagerDrive* ASender, int ADriveNumber)
{
    for (std::size_t i = 0; i < PhysicalDrives.size(); ++i) {
        TfrDiskManagerDrive* row = PhysicalDrives[i];
        // All rows are visited, even after a match, because the call also removes the old
        // selection from rows that do not hold the drive.
        if (row->SetVolumeNumber(ADriveNumber, true)) {
            // For the first row the view goes right to the top, so the margin above it shows as
            // well.
            if (i == 0)
                sbMain->verticalScrollBar()->setValue(0);
            else
                sbMain->ensureWidgetVisible(row, 0, 0);
        }
    }
    // A null sender marks a selection made by the program, which is not reported back.
    if (ASender && OnDriveNumberChanged)
        OnDriveNumberChanged(ADriveNumber);
}

void TfrDiskManager::SelectNextPhysicalDrive(TfrDiskManagerDrive* ASender, bool ADown, bool ASelectFirstCell)
{
    const auto it = std::find(PhysicalDrives.begin(), PhysicalDrives.end(), ASender);
    if (it == PhysicalDrives.end())
        return;
    const std::ptrdiff_t i = it - PhysicalDrives.begin();
    // Going down enters the next row at its first line, going up enters the one above at its last
    // line. At either end of the map nothing happens. SelectSell reports the new selection in the
    // usual way.
    if (ADown && i + 1 < std::ptrdiff_t(PhysicalDrives.size()))
        PhysicalDrives[std::size_t(i + 1)]->SelectSell(true, ASelectFirstCell);
    else if (!ADown && i > 0)
        PhysicalDrives[std::size_t(i - 1)]->SelectSell(false, ASelectFirstCell);
}

void TfrDiskManager::BuildLegend()
{
    for (QWidget* w : FLegends)
        delete w;
    FLegends.clear();
    std::vector<TFileSystem> present;
    if (Drives)
        for (std::int32_t n = 0; n < Drives->Count(); ++n)
            if (const TDriveInfo* d = Drives->Get(n))
                present.push_back(d->FileSystem);
    auto* layout = static_cast<QHBoxLayout*>(pnLegend->layout());
    // Removes what is left in the layout, such as the spacings and the stretch; otherwise they
    // would add up with each rebuild.
    while (QLayoutItem* item = layout->takeAt(0))
        delete item;
    for (const TDiskMapLegendEntry& e : DiskMapLegend(present, Lang_DiskManager[2])) {
        auto* panel = new QWidget(pnLegend);
        panel->setObjectName("pnLegendEntry");
        auto* image = new QLabel(panel);
        QPixmap triangle(16, 16);
        triangle.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixmap is handed to the label.
            QPainter p(&triangle);
            DrawTriangle(p, QPoint(14, 14), Rgb(e.Colour));
        }
        image->setPixmap(triangle);
        image->setGeometry(0, 1, 16, 16);
        auto* caption = new QLabel(Q(e.Text), panel);
        caption->setObjectName("lblLegend");
        caption->setTextFormat(Qt::PlainText);
        QPalette grey = caption->palette();
        grey.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::WindowText));
        caption->setPalette(grey);
        caption->adjustSize();
        caption->move(22, 5 - 4);
        // The caption starts at 22, past the 16-pixel triangle, so a caption 60 wide makes a panel
        // of 82. With 20 pixels after one entry and 8 before the next, entries stand 28 apart.
        panel->setFixedSize(22 + caption->width(), 24);
        layout->addSpacing(8);
        layout->addWidget(panel);
        layout->addSpacing(28 - 8);
        FLegends.push_back(panel);
    }
    layout->addStretch(1);
}

void TfrDiskManager::UpdateLegend()
{
    std::vector<TFileSystem> present;
    if (Drives)
        for (std::int32_t n = 0; n < Drives->Count(); ++n)
            if (const TDriveInfo* d = Drives->Get(n))
                present.push_back(d->FileSystem);
    std::vector<QString> wanted;
    for (const TDiskMapLegendEntry& e : DiskMapLegend(present, Lang_DiskManager[2]))
        wanted.push_back(Q(e.Text));
    // The widgets are rebuilt just when the texts or their order differ from what is shown, so an
    // unchanged legend keeps its labels.
    if (wanted != LegendTexts())
        BuildLegend();
}

std::vector<QString> TfrDiskManager::LegendTexts() const
{
    std::vector<QString> texts;
    // Read back from the labels rather than from a stored list, so a text replaced by
    // ChangeLanguage counts as the current one.
    for (QWidget* w : FLegends)
        if (auto* l = w->findChild<QLabel*>("lblLegend"))
            texts.push_back(l->text());
    return texts;
}

void TfrDiskManager::RepaintFrame()
{
    for (TfrDiskManagerDrive* r : PhysicalDrives)
        r->RepaintFrame();
}

void TfrDiskManager::ChangeLanguage()
{
    // With two or more entries the last one takes the current Lang_DiskManager[2]; the entries
    // before it keep their text.
    if (FLegends.size() >= 2)
        if (auto* l = FLegends.back()->findChild<QLabel*>("lblLegend")) {
            l->setText(Q(Lang_DiskManager[2]));
            l->adjustSize();
        }
}

bool TfrDiskManager::IsFocused() const
{
    if (hasFocus())
        return true;
    return std::any_of(PhysicalDrives.begin(), PhysicalDrives.end(),
                       [](const TfrDiskManagerDrive* r) { return r->IsFocused(); });
}

void TfrDiskManager::SetFocusEx()
{
    // Stops at the first row that can take the focus; with nothing selected the focus stays where
    // it is.
    for (TfrDiskManagerDrive* r : PhysicalDrives)
        if (r->SetFocusToSelectedDrive())
            return;
}

void TfrDiskManager::SetFocused(bool AValue)
{
    // Stored before the rows are told, since their setFocus() calls bring focus events to
    // eventFilter, which compares with this value. AddRow also passes it to new rows.
    FFocused = AValue;
    for (TfrDiskManagerDrive* r : PhysicalDrives)
        r->SetIsFocused(AValue);
}

bool TfrDiskManager::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FRowsHost && AEvent->type() == QEvent::MouseButtonPress) {
        // A press on the empty area: nothing selected, -1 reported.
        auto* e = static_cast<QMouseEvent*>(AEvent);
        // The first row serves as sender just to have -1 reported; without rows there is no sender
        // and no report.
        SelectDrive(PhysicalDrives.empty() ? nullptr : PhysicalDrives.front(), -1);
        // Runs after the report, so the rows end up unselected even if OnDriveNumberChanged
        // selected something.
        for (TfrDiskManagerDrive* r : PhysicalDrives)
            r->SetVolumeNumber(-1, true);
        if (e->button() == Qt::RightButton && !PhysicalDrives.empty())
            PhysicalDrives.front()->PopupMenu(e->globalPosition().toPoint());
        return false;
    }
    if (AEvent->type() == QEvent::FocusIn || AEvent->type() == QEvent::FocusOut) {
        auto* w = qobject_cast<QWidget*>(AWatched);
        if (w && (w == this || isAncestorOf(w))) {
            // Qt changes the focus widget before it sends these events, so moving from one grid to
            // another leaves IsFocused() true even on FocusOut, and the rows are not touched.
            const bool in = IsFocused() || (AEvent->type() == QEvent::FocusIn);
            if (in != FFocused)
                SetFocused(in && isAncestorOf(QApplication::focusWidget()));
        }
    }
    return QFrame::eventFilter(AWatched, AEvent);
}
