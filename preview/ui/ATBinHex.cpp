/*
 * Shows binary data as rows of an offset column, hex cells and a character column, and turns
 * scroll bars, keys, wheel and mouse into calls on FModel, which holds the view position, the
 * selection and the layout. When the model changes it calls back through its hooks: OnInvalidate
 * leads to Redraw, which refreshes the scroll bars and schedules a paint, and paintEvent then asks
 * the model for one row after another. UpdateRuns keeps the measured rows in FRuns, and
 * PosFromPoint reads only that cache, so the cache must be rebuilt after a scroll and before a hit
 * test. The FMouse fields carry a click or drag from one event to the next.
 */
#include "preview/ui/ATBinHex.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QActionGroup>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Shared by the Left and Right keys, the Shift wheel and the single step of the horizontal bar, so
// these move the view equally far.
constexpr int HorizontalStepPixels = 200;
// A scroll bar counts in int while offsets are 64-bit, so the vertical bar works on a scaled range
// with this upper limit.
constexpr int VScrollSteps = 32767;

// Takes the digits from the highest down, so the result has exactly ADigits characters: 0x1A2F
// gives "001A2F" with 6 digits and "A2F" with 3. ADigits must not exceed 16, because a shift by 64
// bits is undefined.
QString OffsetText(std::int64_t APos, int ADigits)
{
    QString s;
    for (int i = ADigits - 1; i >= 0; --i)
        s += QLatin1Char("0123456789ABCDEF"[(APos >> (4 * i)) & 15]);
    return s;
}

}  // namespace

TATBinHex::TATBinHex(QWidget* AParent) : QAbstractScrollArea(AParent)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt does not erase the viewport before a paint, so paintEvent has to fill the whole exposed
    // rectangle itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    FFont = QFont(QStringLiteral("Courier New"));
    FFont.setStyleHint(QFont::Monospace);
    FFont.setFixedPitch(true);
    FFont.setPixelSize(13);
    // From here on a change in the model reaches the widget only through these four hooks.
    FModel.OnInvalidate = [this] { Redraw(); };
    FModel.OnScroll = [this] { emit Scrolled(); };
    FModel.OnSelectionChange = [this] { emit SelectionChanged(); };
    FModel.OnOptionsChange = [this] { emit OptionsChanged(); };
    FTimerAutoScroll.setInterval(50);
    connect(&FTimerAutoScroll, &QTimer::timeout, this, [this] { AutoScrollTick(); });
    FTimerNiceScroll.setInterval(100);
    connect(&FTimerNiceScroll, &QTimer::timeout, this, [this] { NiceScrollTick(); });
    // The action is used and not the value, because one step of the scaled bar can stand for
    // several rows while an arrow click must move exactly one. Setting the value from code
    // triggers no action, so UpdateScrollBars does not come back here.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int a) { OnVerticalAction(a); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        // UpdateScrollBars changes range and value of this bar, which emits valueChanged; without
        // the flag that would re-enter SetLeftPos in the middle of the update.
        if (!FInScrollBarUpdate)
            SetLeftPos(v);
    });
    Measure();
}

// The hooks capture this, so they are cleared before the members go, and nothing can call into a
// widget that is half destroyed.
TATBinHex::~TATBinHex()
{
    FModel.OnInvalidate = nullptr;
    FModel.OnScroll = nullptr;
    FModel.OnSelectionChange = nullptr;
    FModel.OnOptionsChange = nullptr;
}

void TATBinHex::SetTextFont(const QFont& AFont)
{
    FFont = AFont;
    Measure();
    Redraw();
}

// Must run after each change of font or viewport height. The row count is computed from the new
// FontHeight, so it comes last. The 3 extra pixels per row are also added in IncreaseFontSize, and
// the two must agree.
void TATBinHex::Measure()
{
    const QFontMetrics fm(FFont);
    TATBinHexLayout& l = FModel.Layout();
    l.FontHeight = std::max(1, fm.height() + 3);
    l.DigitWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
    FModel.SetVisibleRows(l.VisibleRows(viewport()->height()));
}

// Goes on changing the size until the row height differs from the current one, since neighbouring
// sizes can share a height and a zoom step would then hardly show. At a limit it returns false and
// leaves the font as it was.
bool TATBinHex::IncreaseFontSize(bool AIncrement)
{
    if (!CanZoom)
        return false;
    const int start = FontHeight();
    QFont f = FFont;
    // A font holds its size in pixels or in points, and the unit not in use reads as -1; the loop
    // keeps to the unit the font already has.
    int size = f.pixelSize() > 0 ? f.pixelSize() : f.pointSize();
    for (;;) {
        // Tested before the step, so the largest size reached is 72 and the smallest is 1.
        if ((AIncrement && size > 71) || (!AIncrement && size < 2))
            return false;
        size += AIncrement ? 1 : -1;
        if (f.pixelSize() > 0)
            f.setPixelSize(size);
        else
            f.setPointSize(size);
        if (QFontMetrics(f).height() + 3 != start)
            break;
    }
    SetTextFont(f);
    emit OptionsChanged();
    return true;
}

// The flag gates Redraw, which does nothing while it is false. So it is set before the redraw when
// enabling, and cleared after the redraw when disabling, which lets one last update through.
void TATBinHex::SetEnabled2(bool AValue)
{
    if (AValue) {
        FEnabled2 = true;
        Redraw();
    } else {
        Redraw();
        FEnabled2 = false;
    }
}

// Drops any drag, click sequence and running timer of the former data first, as their positions
// mean nothing in the new one.
bool TATBinHex::OpenBuf(std::int64_t ASize, bool ARedraw)
{
    FMouseDown = false;
    FMouseStart = FMouseStartShift = FMouseStartDbl = -1;
    FMouseDblClick = FMouseTriClick = false;
    FTimerAutoScroll.stop();
    StopNiceScroll();
    const bool enabled = FEnabled2;
    // With ARedraw false the flag is down while the model opens, so redraws it asks for through
    // OnInvalidate are swallowed. A view that was already disabled stays disabled either way.
    FEnabled2 = ARedraw && enabled;
    const bool r = FModel.OpenBuf(ASize);
    FEnabled2 = enabled;
    if (ARedraw)
        Redraw();
    return r;
}

// The timers stop before the model closes, so no later tick scrolls a closed source.
bool TATBinHex::Close(bool ARedraw)
{
    FTimerAutoScroll.stop();
    StopNiceScroll();
    FModel.Close();
    if (ARedraw)
        Redraw();
    return true;
}

void TATBinHex::GoToByte(std::int64_t AByte, bool ARedraw)
{
    Q_UNUSED(ARedraw);
    FModel.GoToByte(AByte);
}

void TATBinHex::GoToLine(std::int64_t ALine, bool ARedraw)
{
    Q_UNUSED(ARedraw);
    FModel.GoToLine(ALine);
}

void TATBinHex::GoToSector(std::int64_t ASector, bool ARedraw)
{
    Q_UNUSED(ARedraw);
    FModel.GoToSector(ASector);
}

// The model moves vertically first; the runs are then rebuilt, because the horizontal test needs
// the row of APos at its new place. If no run holds APos, the horizontal position stays.
void TATBinHex::Scroll(std::int64_t APos, int AIndentVert, int AIndentHorz)
{
    FModel.Scroll(APos, AIndentVert);
    UpdateRuns();
    // Horizontally: when the position lies left of the data or near the
    // right edge, bring it in with AIndentHorz digits before it.
    for (const TRun& r : FRuns) {
        const std::int64_t n = static_cast<std::int64_t>(r.Ext.size());
        const int cs = FModel.CharSize();
        if (APos < r.Pos || APos >= r.Pos + n * cs)
            continue;
        // Index of the character that holds APos, and below it that character's left edge. With
        // r.Pos 100, two bytes per character and APos 105, k is 2 and the edge is r.X plus Ext[1],
        // the width of the first two characters.
        const std::size_t k = static_cast<std::size_t>((APos - r.Pos) / cs);
        const int x = r.X + (k == 0 ? 0 : r.Ext[k - 1]);
        // x is measured in the viewport, so HViewPos is added to get a scroll position. With x
        // 900, HViewPos 100, DataLeft 0, an indent of 5 and digits 8 wide the new position is 900
        // + 100 - 40 = 960, which SetLeftPos then clamps.
        if (x < FModel.Layout().DataLeft || x >= viewport()->width() - 8)
            SetLeftPos(x + FModel.Layout().HViewPos - FModel.Layout().DataLeft - AIndentHorz * DigitWidth());
        break;
    }
}

void TATBinHex::SetSelection(std::int64_t AStart, std::int64_t ALength, bool AScroll)
{
    FModel.SetSelection(AStart, ALength, false);
    // A start outside 0 to LastCharPos is passed to the model but not scrolled to.
    if (AScroll && AStart >= 0 && AStart <= FModel.LastCharPos())
        Scroll(AStart, FModel.TextSearchIndentVert(), FModel.TextSearchIndentHorz());
}

void TATBinHex::SetHintPatterns(const std::string& AByte, const std::string& ASector, const std::string& AFromStart)
{
    FModel.lngByte = AByte;
    FModel.lngSector = ASector;
    FModel.lngFromStart = AFromStart;
}

// An empty text leaves the clipboard as it is. Building the text of a large selection can run out
// of memory; that exception ends here in a message and does not reach the Qt event loop.
void TATBinHex::CopyToClipboard(bool AAsHex)
{
    try {
        const std::u16string text = FModel.ClipboardText(AAsHex);
        if (text.empty())
            return;
        QGuiApplication::clipboard()->setText(QString::fromStdU16String(text));
    } catch (...) {
        QMessageBox::critical(this, QStringLiteral("Viewer"), QStringLiteral("Cannot copy data to Clipboard"));
    }
}

// ---- Encodings combo ----

void TATBinHex::FillEncodingsList(QComboBox* ACombo, const QString& ASeparator)
{
    if (ACombo == nullptr)
        return;
    // Only one combo is served at a time. The former one loses its connections to this widget and
    // its filter, so it can no longer change the encoding, and its destruction cannot clear the
    // pointer to the new one.
    if (FCombo && FCombo != ACombo) {
        FCombo->disconnect(this);
        FCombo->removeEventFilter(this);
    }
    FCombo = ACombo;
    int index = -1;
    FComboItems = FModel.EncodingsList(ASeparator.toStdString(), index);
    {
        // Clearing and filling would emit index changes to other listeners of the combo; they are
        // held back until the list is complete.
        const QSignalBlocker block(ACombo);
        ACombo->clear();
        for (const TATEncodingItem& i : FComboItems)
            ACombo->addItem(QString::fromStdString(i.Text), i.Object);
        ACombo->setCurrentIndex(index);
    }
    // The same combo may be filled again. Without this each call would add another connection, and
    // one choice would be applied several times.
    ACombo->disconnect(this);
    connect(ACombo, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
        if (!FCombo)
            return;
        // The model answers with the index to show, which may differ from the one chosen; the
        // combo is then moved there with its signals blocked.
        const int shown = FModel.EncodingListChange(FComboItems, i);
        if (shown != i) {
            const QSignalBlocker block(FCombo);
            FCombo->setCurrentIndex(shown);
        }
    });
    ACombo->installEventFilter(this);
    connect(ACombo, &QObject::destroyed, this, [this] { FCombo = nullptr; });
}

// FComboItems must match the rows of the combo one to one, because the model computes the next row
// from that list. When it gives a negative row, the key goes on to the combo's own handling.
bool TATBinHex::eventFilter(QObject* AObject, QEvent* AEvent)
{
    if (AObject == FCombo && FCombo && AEvent->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(AEvent);
        if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
            const int to = TATBinHexModel::EncodingListKeyDown(FComboItems, FCombo->currentIndex(), k->key() == Qt::Key_Up);
            if (to >= 0) {
                // Only moves the selection; choosing applies it.
                const QSignalBlocker block(FCombo);
                FCombo->setCurrentIndex(to);
                return true;
            }
        }
    }
    return QAbstractScrollArea::eventFilter(AObject, AEvent);
}

// ---- Drawing ----

void TATBinHex::Redraw()
{
    // Model changes arrive here too, through OnInvalidate, so this one test silences them as well.
    if (!FEnabled2)
        return;
    UpdateScrollBars();
    viewport()->update();
}

// Ext holds the running right edges of the characters relative to X: widths 8, 8 and 10 give 8, 16
// and 26. With no data or after a read error the list stays empty, and PosFromPoint then returns
// -1.
void TATBinHex::UpdateRuns()
{
    FRuns.clear();
    if (FModel.IsSourceEmpty() || !FModel.FileReadOK())
        return;
    const TATBinHexLayout& l = FModel.Layout();
    const QFontMetrics fm(FFont);
    // One row more than fits, for the row cut off at the bottom. paintEvent uses the same limit,
    // so the rows that can be hit are the rows that are drawn.
    const int rows = std::min(FModel.VisibleRows() + 1, 200);
    for (int i = 0; i < rows; ++i) {
        const TATBinHexRow r = FModel.BuildRow(i);
        if (r.Count == 0)
            break;
        TRun run;
        run.Pos = r.Pos;
        run.X = l.CharColumnX();
        run.Y = l.RowTop(i);
        int x = 0;
        for (const char16_t c : r.Chars) {
            x += fm.horizontalAdvance(QChar(c));
            run.Ext.push_back(x);
        }
        FRuns.push_back(std::move(run));
    }
}

void TATBinHex::paintEvent(QPaintEvent* AEvent)
{
    QPainter p(viewport());
    const QRect exposed = AEvent->rect();
    const QPalette& pal = palette();
    const bool enabled = isEnabled();
    const QColor background = pal.color(QPalette::Base);
    const QColor text = enabled ? pal.color(QPalette::Text) : pal.color(QPalette::Disabled, QPalette::Text);
    const QColor grey = pal.color(QPalette::Disabled, QPalette::Text);
    const QColor hexBack = TextColorHexBack.isValid() ? TextColorHexBack : background;
    const QColor selBack = ColorSelectedTextBack.isValid() ? ColorSelectedTextBack : pal.color(QPalette::Highlight);
    const QColor selText = ColorSelectedText.isValid() ? ColorSelectedText : pal.color(QPalette::HighlightedText);
    const QColor lines = enabled ? TextColorLines : grey;
    const QColor error = enabled ? TextColorError : grey;
    p.fillRect(exposed, background);

    // Measured again before drawing, so that the row count and FRuns belong to the picture about
    // to appear.
    Measure();
    UpdateRuns();
    if (FModel.IsSourceEmpty() || !FModel.IsSourceAssigned())
        return;
    const TATBinHexLayout& l = FModel.Layout();
    const QFontMetrics fm(FFont);
    p.setFont(FFont);
    if (!FModel.FileReadOK()) {
        const QString msg = QStringLiteral("Read error at offset %1").arg(OffsetText(FModel.PosOffset(), FModel.HexOffsetLen()));
        // Centred, but kept right of DataLeft and below the top edge when the viewport is smaller
        // than the message.
        const int x = std::max((viewport()->width() - fm.horizontalAdvance(msg)) / 2, l.DataLeft);
        const int y = std::max((viewport()->height() - l.FontHeight) / 2, 0);
        p.setPen(error);
        p.drawText(x, y + fm.ascent(), msg);
        return;
    }
    QFont bold = FFont;
    bold.setBold(true);
    const QFontMetrics fmBold(bold);
    const int d = l.DigitWidth;
    const int w = FModel.TextWidthHex();
    const bool utf16 = IsUnicode16Encoding(FModel.TextEncoding());
    const int rows = std::min(FModel.VisibleRows() + 1, 200);
    for (int i = 0; i < rows; ++i) {
        const int top = l.RowTop(i);
        const int h = l.FontHeight;
        // QRect::bottom() is the last row of pixels inside, hence the + 1. Rows below the exposed
        // area end the loop, and rows wholly above it are skipped before the model has to build
        // them.
        if (top >= exposed.bottom() + 1)
            break;
        if (top + h <= exposed.top())
            continue;
        const TATBinHexRow r = FModel.BuildRow(i);
        if (r.Count == 0)
            break;
        const int base = top + fm.ascent() + 1;
        // Offset column, then the hex area's background.
        p.fillRect(QRect(0, top, l.OffsetBackRight(), h), TextColorBackOffset);
        p.setFont(FFont);
        p.setPen(text);
        p.drawText(l.OffsetTextX(), base, OffsetText(r.Pos, FModel.HexOffsetLen()));
        p.fillRect(QRect(l.HexAreaLeft(), top, l.HexAreaWidth(), h), hexBack);
        // Cells.
        p.setFont(bold);
        for (int j = 0; j < r.Count; ++j) {
            const std::int64_t pos = r.Pos + j;
            const int x = l.CellX(j);
            bool selected = FModel.IsSelected(pos);
            // A UTF-16 character fills two cells. The second cell takes the state of the first, so
            // both halves are highlighted together.
            if (utf16 && j % 2 == 1)
                selected = FModel.IsSelected(pos - 1);
            if (selected) {
                int left = 0, right = 0;
                l.CellBand(j, left, right);
                p.fillRect(QRect(left, top, right - left, h), selBack);
                p.setPen(selText);
            } else {
                // Grey marks bytes that the row lists as not delivered; the character column does
                // the same with CharDelivered.
                p.setPen(r.Delivered[static_cast<std::size_t>(j)] ? text : grey);
            }
            p.drawText(x, base, QString::fromStdString(r.Hex[static_cast<std::size_t>(j)]));
        }
        // Character column.
        p.setFont(FFont);
        int x = l.CharColumnX();
        const int cs = FModel.CharSize();
        for (std::size_t k = 0; k < r.Chars.size(); ++k) {
            const std::int64_t pos = r.Pos + static_cast<std::int64_t>(k) * cs;
            const QString ch(QChar(r.Chars[k]));
            // The advance of each character is measured instead of using DigitWidth, as a
            // character can be wider than a digit. UpdateRuns sums the same advances, which keeps
            // clicks in line with the drawing.
            const int cw = fm.horizontalAdvance(ch);
            if (FModel.IsSelected(pos)) {
                p.fillRect(QRect(x, top, cw, h), selBack);
                p.setPen(selText);
            } else {
                p.fillRect(QRect(x, top, cw, h), hexBack);
                p.setPen(r.CharDelivered[k] ? text : grey);
            }
            p.drawText(x, base, ch);
            x += cw;
        }
        // Separator and sector line.
        p.setPen(lines);
        p.drawLine(l.SeparatorX(), top, l.SeparatorX(), top + h - 1);
        if (r.SectorLine)
            p.drawLine(0, top + h - 1, l.SectorLineRight(), top + h - 1);
    }
    // The mark of the middle-button scroll is drawn last, so that it lies above the rows.
    if (FMouseNiceScroll) {
        p.setPen(text);
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(FMouseNiceScrollPos, 12, 12);
        p.drawPoint(FMouseNiceScrollPos);
    }
}

void TATBinHex::resizeEvent(QResizeEvent* AEvent)
{
    // Both values are read before Measure changes the row count. When the view grows at the end of
    // the data, GoEnd moves the top back so that the added rows are filled.
    const bool atEnd = FModel.ViewAtEnd();
    const int oldRows = FModel.VisibleRows();
    QAbstractScrollArea::resizeEvent(AEvent);
    Measure();
    if (FModel.VisibleRows() > oldRows && atEnd && !FModel.IsSourceEmpty())
        FModel.GoEnd();
    Redraw();
}

void TATBinHex::changeEvent(QEvent* AEvent)
{
    QAbstractScrollArea::changeEvent(AEvent);
    // Only colours change here, so a repaint is enough and the scroll bars are left alone.
    if (AEvent->type() == QEvent::EnabledChange || AEvent->type() == QEvent::PaletteChange)
        viewport()->update();
}

void TATBinHex::UpdateScrollBars()
{
    FInScrollBarUpdate = true;
    QScrollBar* v = verticalScrollBar();
    const std::int64_t size = FModel.FileSize();
    const std::int64_t r = FModel.RowBytes();
    // Also keeps a row size of zero away from the divisions below.
    if (!FModel.IsSourceAssigned() || !FModel.FileReadOK() || FModel.IsSourceEmpty() || r <= 0) {
        FVScrollMax = 0;
        v->setRange(0, 0);
        v->setPageStep(0);
    } else {
        // The scaled range: at most 32,767 steps over the whole data.
        const std::int64_t max = std::clamp<std::int64_t>(size / r, 4, VScrollSteps);
        // For 1,600,000 bytes in rows of 16, max is 32767, and an offset of 800,000 gives step
        // 16383. The product is formed in long double because it could overflow 64 bits for very
        // large data.
        const std::int64_t pos = std::min<std::int64_t>(
            static_cast<std::int64_t>(static_cast<long double>(FModel.PosOffset()) * max / size), max);
        std::int64_t page = static_cast<std::int64_t>(
            static_cast<long double>(FModel.VisibleRows()) * r * max / size);
        page = std::max<std::int64_t>(page, 1);
        // Everything fits, so the range must shrink to nothing: 32 bytes in rows of 16 give max 4,
        // a page of 80 steps becomes 5, and the maximum is 4 - 5 + 1 = 0.
        if (page >= max)
            page = max + 1;
        page = std::min<std::int64_t>(page, VScrollSteps);
        FVScrollMax = static_cast<int>(max);
        // Qt's maximum is the last thumb position, the document end less
        // the page.
        v->setRange(0, static_cast<int>(std::max<std::int64_t>(max - page + 1, 0)));
        v->setPageStep(static_cast<int>(page));
        v->setSingleStep(1);
        // At the last page the thumb sits at the end.
        v->setValue(FModel.PosOffset() >= FModel.MaxTopPos() ? v->maximum() : static_cast<int>(pos));
    }
    QScrollBar* hbar = horizontalScrollBar();
    const int maxLeft = MaxLeftPos();
    // The range goes in before the value, since Qt clamps a value to the range in force at that
    // moment.
    hbar->setRange(0, maxLeft);
    hbar->setPageStep(viewport()->width());
    hbar->setSingleStep(HorizontalStepPixels);
    hbar->setValue(FModel.Layout().HViewPos);
    FInScrollBarUpdate = false;
}

// Leaves one digit of space after the content: a right edge of 900, digits 8 wide and a viewport
// of 600 give 308. Zero means that the whole width fits.
int TATBinHex::MaxLeftPos() const
{
    if (FModel.IsSourceEmpty() || !FModel.FileReadOK())
        return 0;
    const int right = FModel.Layout().ContentRight(DigitWidth()) + DigitWidth();
    return std::max(0, right - viewport()->width());
}

// Callers may pass a position beyond either end and rely on the clamp. When nothing changes it
// returns early, so no redraw and no Scrolled signal follow.
void TATBinHex::SetLeftPos(int AX)
{
    const int x = std::clamp(AX, 0, MaxLeftPos());
    if (x == FModel.Layout().HViewPos)
        return;
    FModel.Layout().HViewPos = x;
    Redraw();
    emit Scrolled();
}

// Steps and pages go to the model in rows, whatever the scaled bar would do. For 1,600,000 bytes
// one bar step is about 49 bytes, or three rows of 16.
void TATBinHex::OnVerticalAction(int AAction)
{
    QScrollBar* v = verticalScrollBar();
    switch (AAction) {
    case QAbstractSlider::SliderSingleStepAdd: FModel.ScrollRowsDown(1); break;
    case QAbstractSlider::SliderSingleStepSub: FModel.ScrollRowsUp(1); break;
    case QAbstractSlider::SliderPageStepAdd: FModel.PageDown(); break;
    case QAbstractSlider::SliderPageStepSub: FModel.PageUp(); break;
    case QAbstractSlider::SliderToMinimum: FModel.GoBegin(); break;
    case QAbstractSlider::SliderToMaximum: FModel.GoEnd(); break;
    case QAbstractSlider::SliderMove: {
        const std::int64_t max = std::clamp<std::int64_t>(FModel.FileSize() / std::max<std::int64_t>(FModel.RowBytes(), 1),
                                                          1, VScrollSteps);
        // The thumb at its maximum means the last page, and the scaled formula need not land
        // exactly on MaxTopPos, so that offset is taken directly.
        const std::int64_t target = v->sliderPosition() >= v->maximum()
                                        ? FModel.MaxTopPos()
                                        : static_cast<std::int64_t>(static_cast<long double>(FModel.FileSize()) *
                                                                    v->sliderPosition() / max);
        // At the end of the data a move further down is ignored, so that rounding cannot shift the
        // last page.
        if (!(FModel.ViewAtEnd() && target >= FModel.PosOffset()))
            FModel.SetPosOffset(target);
        break;
    }
    default: break;
    }
    emit Scrolled();
    // The slot owns the position: put the thumb where the top now is.
    UpdateScrollBars();
    // Qt takes the slider position as the new value once this slot returns, so it has to match the
    // value just set.
    v->setSliderPosition(v->value());
}

// ---- Keys ----

void TATBinHex::keyPressEvent(QKeyEvent* AEvent)
{
    StopNiceScroll();
    // Arrow and page keys of the numeric keypad carry this flag; without the mask they would not
    // count as unmodified.
    const Qt::KeyboardModifiers mods = AEvent->modifiers() & ~Qt::KeypadModifier;
    const bool none = mods == Qt::NoModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    bool handled = true;
    switch (AEvent->key()) {
    case Qt::Key_PageDown: if (none) FModel.PageDown(); else handled = false; break;
    case Qt::Key_PageUp: if (none) FModel.PageUp(); else handled = false; break;
    case Qt::Key_Down: if (none) FModel.ScrollRowsDown(1); else handled = false; break;
    case Qt::Key_Up: if (none) FModel.ScrollRowsUp(1); else handled = false; break;
    case Qt::Key_Home:
        if (ctrl) {
            FModel.SelectNone();
            FModel.GoBegin();
        } else if (none) {
            SetLeftPos(0);
        } else {
            handled = false;
        }
        break;
    case Qt::Key_End:
        if (ctrl) {
            FModel.SelectNone();
            FModel.GoEnd();
        } else if (none) {
            SetLeftPos(MaxLeftPos());
        } else {
            handled = false;
        }
        break;
    case Qt::Key_Left: if (none) SetLeftPos(FModel.Layout().HViewPos - HorizontalStepPixels); else handled = false; break;
    case Qt::Key_Right: if (none) SetLeftPos(FModel.Layout().HViewPos + HorizontalStepPixels); else handled = false; break;
    case Qt::Key_A: if (ctrl) FModel.SelectAll(); else handled = false; break;
    case Qt::Key_C:
    case Qt::Key_Insert: if (ctrl) CopyToClipboard(false); else handled = false; break;
    default: handled = false; break;
    }
    // Keys not handled here go to the parent, not to the scroll bars
    // (Shift+Down, for one, moves nothing).
    if (handled)
        AEvent->accept();
    else
        AEvent->ignore();
}

void TATBinHex::wheelEvent(QWheelEvent* AEvent)
{
    const Qt::KeyboardModifiers mods = AEvent->modifiers();
    const int dy = AEvent->angleDelta().y();
    if (dy != 0) {
        const bool up = dy > 0;
        if (mods == Qt::ShiftModifier)
            SetLeftPos(FModel.Layout().HViewPos + (up ? -HorizontalStepPixels : HorizontalStepPixels));
        else if (mods == Qt::ControlModifier)
            IncreaseFontSize(up);
        else if (mods == Qt::NoModifier) {
            // A system setting of zero lines still scrolls by one.
            const int lines = std::max(1, QApplication::wheelScrollLines());
            if (up)
                FModel.ScrollRowsUp(lines);
            else
                FModel.ScrollRowsDown(lines);
        }
    }
    // Accepted even when nothing moved, so that the wheel does not start to scroll the parent at
    // either end of the data.
    AEvent->accept();
    emit Scrolled();
}

// ---- Mouse ----

std::int64_t TATBinHex::PosFromPoint(QPoint APoint, bool AStrict) const
{
    // Returns the boundary between characters nearest to the point, not the character under it.
    // AStrict turns a point outside the characters into -1; otherwise such a point goes to the
    // nearest row start or end.
    if (FRuns.empty())
        return -1;
    const int cs = FModel.CharSize();
    const int h = FontHeight();
    if (APoint.y() < FRuns.front().Y)
        return AStrict ? -1 : FRuns.front().Pos;
    for (const TRun& r : FRuns) {
        if (APoint.y() < r.Y || APoint.y() >= r.Y + h)
            continue;
        if (APoint.x() <= r.X)
            return AStrict ? -1 : r.Pos;
        for (std::size_t k = 1; k <= r.Ext.size(); ++k) {
            const int prev = k >= 2 ? r.Ext[k - 2] : 0;
            // The test is against the middle of each character. With X 100, Pos 32, one byte per
            // character and edges 8, 16 and 26, x 103 gives 32, x 104 to 111 gives 33, and x 121
            // or more gives 35, after the last character.
            if (APoint.x() < (prev + r.Ext[k - 1]) / 2 + r.X)
                return r.Pos + static_cast<std::int64_t>(k - 1) * cs;
        }
        return AStrict ? -1 : r.Pos + static_cast<std::int64_t>(cs) * static_cast<std::int64_t>(r.Ext.size());
    }
    const TRun& last = FRuns.back();
    return AStrict ? -1 : last.Pos + static_cast<std::int64_t>(cs) * static_cast<std::int64_t>(last.Ext.size());
}

void TATBinHex::PressLogic(QMouseEvent* AEvent)
{
    const std::int64_t p = PosFromPoint(AEvent->position().toPoint());
    // The anchor stays where the last plain press put it, so further Shift clicks measure from the
    // same place. No drag starts here.
    if (AEvent->modifiers() == Qt::ShiftModifier) {
        const std::int64_t a = FMouseStartShift;
        FModel.SetSelection(std::max<std::int64_t>(0, std::min(a, p)), std::llabs(p - a), false);
        return;
    }
    // A third press counts only within the double-click interval, measured from the second one.
    // FMouseStartDbl still belongs to the earlier press, because it is only replaced at the end.
    if (FMouseTriClick && FMouseTriTime.isValid() &&
        FMouseTriTime.elapsed() <= QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
        FModel.SelectAround(FMouseStartDbl, true);
        FMouseTriClick = false;
        FMouseDblClick = false;
    } else if (FMouseDblClick) {
        // mouseDoubleClickEvent has already selected the word; this press must not clear it and
        // only starts the wait for a third one.
        FMouseTriClick = true;
        FMouseTriTime.start();
    } else {
        FModel.SetSelection(0, 0, false);
        FMouseTriClick = false;
    }
    FMouseDown = true;
    FMouseStart = p;
    FMouseStartShift = p;
    FMouseStartDbl = p - FModel.CharSize();
    FMouseDblClick = false;
}

void TATBinHex::mousePressEvent(QMouseEvent* AEvent)
{
    setFocus(Qt::MouseFocusReason);
    // A press of any button during the middle-button scroll only ends it and neither selects nor
    // starts anything.
    if (FMouseNiceScroll) {
        StopNiceScroll();
        return;
    }
    UpdateRuns();
    if (AEvent->button() == Qt::LeftButton) {
        PressLogic(AEvent);
    } else if (AEvent->button() == Qt::MiddleButton) {
        // The scroll goes on after the button is released; NiceScrollTick measures its speed from
        // this point.
        FMouseNiceScroll = true;
        FMouseNiceScrollPos = AEvent->position().toPoint();
        FTimerNiceScroll.start();
        viewport()->update();
    }
}

void TATBinHex::mouseDoubleClickEvent(QMouseEvent* AEvent)
{
    // Qt sends a double click in place of the second press, so other buttons are passed on as
    // ordinary presses and lose no click.
    if (AEvent->button() != Qt::LeftButton || FMouseNiceScroll) {
        mousePressEvent(AEvent);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    UpdateRuns();
    // The word around the first press, then the press itself.
    if (FMouseStartDbl >= 0) {
        FMouseDblClick = true;
        FMouseTriClick = false;
        FModel.SelectAround(FMouseStartDbl, false);
    }
    PressLogic(AEvent);
}

// Works in both directions: a start of 40 and a point at 32 select 8 bytes from 32. FRuns must be
// current, and a drag without a start does nothing.
void TATBinHex::ExtendDragTo(QPoint APoint)
{
    const std::int64_t p = PosFromPoint(APoint);
    if (FMouseStart < 0 || p < 0)
        return;
    FModel.SetSelection(std::min(FMouseStart, p), std::llabs(p - FMouseStart), false);
}

void TATBinHex::mouseMoveEvent(QMouseEvent* AEvent)
{
    FLastMouse = AEvent->position().toPoint();
    if (!FMouseDown || !(AEvent->buttons() & Qt::LeftButton)) {
        FTimerAutoScroll.stop();
        return;
    }
    const QPoint pt = FLastMouse;
    // The outermost pixels already count as outside, so a drag still scrolls when the view touches
    // the edge of the screen and the mouse can go no further. In a corner the vertical direction
    // wins.
    if (pt.y() <= 0)
        FMouseRelativePos = TATMouseRelativePosition::vmPosUpper;
    else if (pt.y() >= viewport()->height() - 1)
        FMouseRelativePos = TATMouseRelativePosition::vmPosLower;
    else if (pt.x() <= FModel.Layout().DataLeft)
        FMouseRelativePos = TATMouseRelativePosition::vmPosLefter;
    else if (pt.x() >= viewport()->width() - 1)
        FMouseRelativePos = TATMouseRelativePosition::vmPosRighter;
    else
        FMouseRelativePos = TATMouseRelativePosition::vmPosInner;
    if (FMouseRelativePos == TATMouseRelativePosition::vmPosInner) {
        FTimerAutoScroll.stop();
        UpdateRuns();
        ExtendDragTo(pt);
    } else if (!FTimerAutoScroll.isActive()) {
        // Started only when idle; restarting it on each move would put off the next tick for as
        // long as the mouse keeps moving.
        FTimerAutoScroll.start();
    }
}

void TATBinHex::AutoScrollTick()
{
    if (!FMouseDown) {
        FTimerAutoScroll.stop();
        return;
    }
    // Each direction scrolls first, rebuilds the runs, then extends the selection to a point just
    // outside that edge. With the old runs the point would give the offset of a row that has
    // already moved.
    switch (FMouseRelativePos) {
    case TATMouseRelativePosition::vmPosUpper:
        FModel.ScrollRowsUp(1);
        UpdateRuns();
        ExtendDragTo(QPoint(0, -1));
        break;
    case TATMouseRelativePosition::vmPosLower:
        FModel.ScrollRowsDown(1);
        UpdateRuns();
        ExtendDragTo(QPoint(0, viewport()->height() + 1));
        break;
    case TATMouseRelativePosition::vmPosLefter:
        SetLeftPos(FModel.Layout().HViewPos - 20);
        UpdateRuns();
        // The last known height of the mouse is used, since a mouse held still sends no move
        // events.
        ExtendDragTo(QPoint(-1, FLastMouse.y()));
        break;
    case TATMouseRelativePosition::vmPosRighter:
        SetLeftPos(FModel.Layout().HViewPos + 20);
        UpdateRuns();
        ExtendDragTo(QPoint(viewport()->width() + 1, FLastMouse.y()));
        break;
    case TATMouseRelativePosition::vmPosInner:
        break;
    }
}

void TATBinHex::mouseReleaseEvent(QMouseEvent* AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    // FMouseStartShift and FMouseStartDbl are kept, because a later Shift click or double click
    // needs them.
    FMouseDown = false;
    FMouseStart = -1;
    FTimerAutoScroll.stop();
    emit SelectionChanged();
}

// Does nothing when no such scroll is running, so keys, focus loss, leaving and opening can call
// it freely. The repaint removes the mark.
void TATBinHex::StopNiceScroll()
{
    if (!FMouseNiceScroll)
        return;
    FMouseNiceScroll = false;
    FTimerNiceScroll.stop();
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->update();
}

void TATBinHex::NiceScrollTick()
{
    // The pointer is asked for at each tick, since a mouse held still must keep scrolling.
    const QPoint c = viewport()->mapFromGlobal(QCursor::pos());
    const int dx = c.x() - FMouseNiceScrollPos.x();
    const int dy = c.y() - FMouseNiceScrollPos.y();
    // Within 16 pixels of the start nothing moves. Beyond that the larger distance picks the
    // direction and the speed: 50 pixels down give 50 / 16 = 3 rows a tick, 50 pixels sideways
    // give 3 * 8 = 24 pixels.
    if (std::hypot(dx, dy) <= 16) {
        viewport()->setCursor(Qt::SizeAllCursor);
        return;
    }
    if (std::abs(dy) >= std::abs(dx)) {
        viewport()->setCursor(Qt::SizeVerCursor);
        if (dy <= 0)
            FModel.ScrollRowsUp(std::abs(dy) / 16);
        else
            FModel.ScrollRowsDown(std::abs(dy) / 16);
    } else {
        viewport()->setCursor(Qt::SizeHorCursor);
        SetLeftPos(FModel.Layout().HViewPos + (dx >= 0 ? 1 : -1) * (std::abs(dx) / 16) * 8);
    }
}

void TATBinHex::focusOutEvent(QFocusEvent* AEvent)
{
    StopNiceScroll();
    QAbstractScrollArea::focusOutEvent(AEvent);
}

void TATBinHex::leaveEvent(QEvent* AEvent)
{
    StopNiceScroll();
    QAbstractScrollArea::leaveEvent(AEvent);
}

// Qt delivers the viewport's tooltip events here with viewport coordinates, which HintText takes
// as they are. An empty hint also hides a tooltip left from another spot.
bool TATBinHex::viewportEvent(QEvent* AEvent)
{
    if (AEvent->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(AEvent);
        const std::string hint = FModel.HintText(help->pos().x(), help->pos().y());
        if (hint.empty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QString::fromStdString(hint), viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(AEvent);
}

// The menu belongs to AParent, and the caller decides when to delete it. The actions are connected
// with this widget as context, so they go dead if it is destroyed before the menu.
QMenu* TATBinHex::MakeEncodingsMenu(QWidget* AParent)
{
    auto* menu = new QMenu(AParent);
    menu->setObjectName(QStringLiteral("EncodingsMenu"));
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (const TATEncodingMenuItem& item : FModel.EncodingsMenu()) {
        // Qt menus have no column breaks: a new column starts after a
        // separator instead (Qt splits a menu taller than the screen into
        // columns by itself).
        if (item.Object < 0 || item.BarBreak)
            menu->addSeparator();
        if (item.Object < 0)
            continue;
        QAction* a = menu->addAction(QString::fromStdString(item.Text));
        a->setCheckable(true);
        a->setChecked(item.Checked);
        a->setEnabled(item.Enabled);
        a->setData(item.Object);
        group->addAction(a);
        // Copied for the lambda, which runs long after the loop's reference has gone.
        const int object = item.Object;
        connect(a, &QAction::triggered, this, [this, object] {
            FModel.EncodingsMenuClick(object);
            viewport()->update();
        });
    }
    return menu;
}

// AX and AY are screen coordinates. The call returns only when the menu has closed, and a choice
// has been applied by then.
void TATBinHex::TextEncodingsMenu(int AX, int AY)
{
    QMenu* menu = MakeEncodingsMenu(this);
    menu->exec(QPoint(AX, AY));
    menu->deleteLater();
    QCoreApplication::processEvents();
}
