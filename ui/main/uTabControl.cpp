/*
 * Draws a strip of tabs and keeps track of the active one, the hovered one and the keyboard focus.
 * Each tab is a child widget of pnMain that only shows a ready-made picture; DrawTab renders that
 * picture, so a change of state becomes visible only after DrawTab or DrawTabs. Mouse events come
 * in through the tab widgets, keys through AppMessage, and focus and application activation
 * through the event filter. Each way of choosing a tab stores FActiveTab, redraws and then calls
 * FireActiveTabChanged, so the handler already sees the new state.
 */
#include "ui/main/uTabControl.h"

#include "ui/common/uGeneral.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

constexpr int TabStripHeight = 24;

// One tab: shows its picture and reports the mouse to the strip.
class TfrTabControl::TTabImage : public QWidget {
public:
    // AIndex is the tab's position in FTabButtons and is sent back with each mouse event, so the
    // two must stay in step.
    TTabImage(TfrTabControl* AStrip, QWidget* AParent, int AIndex)
        : QWidget(AParent), Strip(AStrip), Index(AIndex)
    {
        setAttribute(Qt::WA_Hover);
    }
    QPixmap Picture;
    TfrTabControl* Strip;
    int Index;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter P(this);
        P.drawPixmap(0, 0, Picture);
    }
    void mousePressEvent(QMouseEvent* AEvent) override
    {
        if (AEvent->button() == Qt::LeftButton)
            Strip->ClickTab(Index);
    }
    void enterEvent(QEnterEvent*) override { Strip->SetHoverTab(Index); }
    // Moving from one tab to the next sends a leave before the enter, so the hover passes through
    // -1 and ends on the new tab.
    void leaveEvent(QEvent*) override { Strip->SetHoverTab(-1); }
};

TfrTabControl::TfrTabControl(QWidget* AOwner) : QWidget(AOwner)
{
    setObjectName("frTabControl");
    QFont F = font();
    UseSystemUIFont(F);
    // The font has to be set before tabs are added, since AddButton measures captions with it.
    setFont(F);
    FActiveColor = QApplication::palette().color(QPalette::Base);
    setFixedHeight(TabStripHeight);
    pnMain = new QWidget(this);
    pnMain->setObjectName("pnMain");
    // The panel takes focus by the Tab key only; a mouse click gets it through the explicit
    // setFocus in ClickTab.
    pnMain->setFocusPolicy(Qt::TabFocus);
    pnMain->installEventFilter(this);
    pnMain->setGeometry(0, 0, width(), TabStripHeight);
    qApp->installEventFilter(this);
}

TfrTabControl::~TfrTabControl()
{
    // The filter sits on the application object, which can outlive the strip.
    qApp->removeEventFilter(this);
}

void TfrTabControl::paintEvent(QPaintEvent*)
{
    QPainter P(this);
    // This background and bottom line show through pnMain to the right of the last tab, where the
    // line continues the one the inactive tabs draw.
    P.fillRect(rect(), FPanelColor);
    P.setPen(FLineColor);
    P.drawLine(0, height() - 1, width(), height() - 1);
}

bool TfrTabControl::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        if (AWatched == pnMain) {
            if (AEvent->type() == QEvent::FocusIn) {
                // Focus arriving at the panel turns the frame on; ClickTab turns it off again
                // after a mouse click.
                FShowFocus = true;
                DrawTabs();
            } else if (AEvent->type() == QEvent::FocusOut) {
                DrawTabs();
            }
        } else if (AWatched == qApp) {
            // A filter on qApp sees the events of every object, hence the test for AWatched ==
            // qApp above. Nothing is consumed here.
            if (AEvent->type() == QEvent::ApplicationActivate)
                SetAppActive(true);
            else if (AEvent->type() == QEvent::ApplicationDeactivate)
                SetAppActive(false);
        }
    } catch (...) {
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TfrTabControl::SetAppActive(bool AActive)
{
    FAppActive = AActive;
    // Only the active tab can carry the focus frame, so it alone needs redrawing.
    if (FActiveTab >= 0)
        DrawTab(FActiveTab);
}

void TfrTabControl::LayoutTabs()
{
    int Left = 0;
    for (TTabButton& B : FTabButtons) {
        B.Image->move(Left, 0);
        Left += B.Image->width();
    }
    // The panel covers at least the whole strip: tabs of 60 and 80 pixels in a 300 pixel strip
    // leave it 300 wide.
    pnMain->setGeometry(0, 0, std::max(Left, width()), TabStripHeight);
    for (TTabButton& B : FTabButtons)
        B.Image->raise();
}

void TfrTabControl::AddButtons(const std::vector<QString>& ACaptions)
{
    for (const QString& C : ACaptions)
        AddButton(C);
}

void TfrTabControl::AddButton(const QString& ACaption)
{
    try {
        const int Index = TabCount();
        auto* Image = new TTabImage(this, pnMain, Index);
        // The 20 extra pixels give a margin of 10 on either side of the caption, which DrawTab
        // starts at x 10. The size must be set before LayoutTabs, which adds up the widths.
        Image->resize(fontMetrics().horizontalAdvance(ACaption) + 20, TabStripHeight);
        // A child created after its parent is on screen stays hidden until shown.
        Image->show();
        // The entry must be in the list before LayoutTabs and DrawTab, which both work from
        // FTabButtons.
        FTabButtons.push_back({Image, ACaption});
        LayoutTabs();
        DrawTab(Index);
    } catch (...) {
    }
}

void TfrTabControl::RenameButtons(const std::vector<QString>& ACaptions)
{
    try {
        // Surplus captions are ignored, and tabs without a new caption keep the old one.
        const std::size_t n = std::min(ACaptions.size(), FTabButtons.size());
        for (std::size_t i = 0; i < n; ++i) {
            FTabButtons[i].Caption = ACaptions[i];
            FTabButtons[i].Image->resize(fontMetrics().horizontalAdvance(ACaptions[i]) + 20,
                                         TabStripHeight);
        }
        LayoutTabs();
        DrawTabs();
    } catch (...) {
    }
}

QString TfrTabControl::Caption(int AIndex) const
{
    if (AIndex < 0 || AIndex >= TabCount())
        return QString();
    return FTabButtons[static_cast<std::size_t>(AIndex)].Caption;
}

QPixmap TfrTabControl::TabPicture(int AIndex) const
{
    if (AIndex < 0 || AIndex >= TabCount())
        return QPixmap();
    return FTabButtons[static_cast<std::size_t>(AIndex)].Image->Picture;
}

void TfrTabControl::FireActiveTabChanged()
{
    // An exception from the handler stops here; the new tab stays active.
    try {
        if (OnActiveTabChanged)
            OnActiveTabChanged(FActiveTab);
    } catch (...) {
    }
}

void TfrTabControl::SetActiveTab(int AValue)
{
    // Out-of-range values are ignored, but choosing the tab that is already active still redraws
    // and notifies, unlike ClickTab.
    if (AValue < 0 || AValue >= TabCount())
        return;
    FActiveTab = AValue;
    DrawTabs();
    FireActiveTabChanged();
}

void TfrTabControl::SelectTabWrapped(int AValue)
{
    if (TabCount() == 0)
        return;
    // With three tabs, 3 becomes 0 and -1 becomes 2. A single tab wraps to itself and still
    // notifies.
    if (AValue < 0)
        AValue = TabCount() - 1;
    else if (AValue >= TabCount())
        AValue = 0;
    FActiveTab = AValue;
    DrawTabs();
    FireActiveTabChanged();
}

void TfrTabControl::ClickTab(int AIndex)
{
    if (AIndex < 0 || AIndex >= TabCount() || AIndex == FActiveTab)
        return;
    // Must come before FShowFocus is cleared: gaining focus runs the FocusIn branch of
    // eventFilter, which sets the flag to true.
    pnMain->setFocus(Qt::MouseFocusReason);
    FActiveTab = AIndex;
    FShowFocus = false;  // no focus frame after a mouse click
    DrawTabs();
    FireActiveTabChanged();
}

void TfrTabControl::SetHoverTab(int AIndex)
{
    // Just the tab losing the hover and the one gaining it are redrawn; -1 means no tab is
    // hovered.
    const int Old = FHoverTab;
    FHoverTab = AIndex;
    if (Old >= 0 && Old < TabCount())
        DrawTab(Old);
    if (AIndex >= 0 && AIndex < TabCount())
        DrawTab(AIndex);
}

bool TfrTabControl::IsKeyboardActive() const { return FAppActive && pnMain->hasFocus(); }

// Returns true when the key was used. Ctrl+Tab works wherever the focus is and wraps around, while
// the arrow keys need the focus on the panel and stop at the ends.
bool TfrTabControl::AppMessage(const QKeyEvent& AKey)
{
    try {
        if (AKey.type() != QEvent::KeyPress)
            return false;
        const bool Ctrl = AKey.modifiers() & Qt::ControlModifier;
        if ((AKey.key() == Qt::Key_Tab || AKey.key() == Qt::Key_Backtab) && Ctrl) {
            // Qt reports Shift+Tab as Key_Backtab, so either that key or the Shift modifier means
            // backwards.
            const bool Back = AKey.key() == Qt::Key_Backtab || (AKey.modifiers() & Qt::ShiftModifier);
            SelectTabWrapped(Back ? FActiveTab - 1 : FActiveTab + 1);
            return true;
        }
        if (AKey.key() == Qt::Key_Left && IsKeyboardActive()) {
            if (FActiveTab != 0)
                SetActiveTab(FActiveTab - 1);
            // The key counts as used even on the first tab, so it does not go on to move something
            // else.
            return true;
        }
        if (AKey.key() == Qt::Key_Right && IsKeyboardActive()) {
            if (FActiveTab != TabCount() - 1)
                SetActiveTab(FActiveTab + 1);
            return true;
        }
    } catch (...) {
    }
    return false;
}

void TfrTabControl::DrawTabs()
{
    for (int i = 0; i < TabCount(); ++i)
        DrawTab(i);
}

// The index must be valid, as it is not checked here. The picture takes its size from the tab
// widget, so resizing has to come first.
void TfrTabControl::DrawTab(int i)
{
    try {
        TTabButton& B = FTabButtons[static_cast<std::size_t>(i)];
        const int W = B.Image->width(), H = B.Image->height();
        QPixmap Picture(W, H);
        QPainter P(&Picture);
        const bool Active = i == FActiveTab;
        P.fillRect(0, 0, W, H, Active ? FActiveColor : FPanelColor);
        // The top two rows keep the panel colour, which makes inactive tabs look lower than the
        // active one; their captions sit two pixels lower too.
        if (!Active && i == FHoverTab)
            P.fillRect(0, 2, W, H - 2, FHoverColor);
        P.setFont(font());
        P.setPen(FCaptionColor);
        const int Top = Active ? 4 : 6;
        P.drawText(QRect(10, Top, W - 10, H - Top), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   B.Caption);
        P.setPen(QPen(FLineColor, 1));
        // Lines follow pixel centres: an edge at x covers column x.
        if (Active) {
            if (i != 0)
                P.drawLine(0, 0, 0, H - 1);
            P.drawLine(W - 1, 0, W - 1, H - 1);
        } else if (FActiveTab >= 0 && i < FActiveTab) {
            P.drawLine(0, H - 1, W - 1, H - 1);
            P.drawLine(0, 2, 0, H - 1);
            P.drawLine(0, 2, W - 1, 2);
        } else {
            P.drawLine(0, H - 1, W - 1, H - 1);
            P.drawLine(W - 1, 2, W - 1, H - 1);
            P.drawLine(0, 2, W - 1, 2);
        }
        if (Active && FShowFocus && IsKeyboardActive()) {
            QPen Dots(Qt::black, 1, Qt::DotLine, Qt::RoundCap, Qt::BevelJoin);
            P.setPen(Dots);
            P.setBrush(Qt::NoBrush);
            // A one pixel outline covers one column and row more than its rectangle, hence the
            // extra -1: the frame spans x 3 to W - 4 and y 2 to H - 3.
            P.drawRect(QRect(3, 2, W - 6 - 1, H - 4 - 1));
        }
        // Painting has to end before the pixmap is copied into the tab.
        P.end();
        B.Image->Picture = Picture;
        B.Image->update();
    } catch (...) {
    }
}
