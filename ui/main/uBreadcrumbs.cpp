/*
 * Shows a place as a row of clickable crumbs, lets the user type a path instead, and reports the
 * choice through callbacks. SetPath records the history at once but may delay the redraw;
 * ApplyElements then matches the crumb widgets to the elements and LayoutCrumbs places them. Crumb
 * 0 stands for the top level and for crumbs that do not fit, so element i lives in crumb i + 1.
 * SetEditMode swaps the crumb area with the combo box, while eventFilter handles keys, focus and
 * clicks of the child widgets. Places are opaque pointers owned elsewhere, so DeleteFromHistory
 * must be told before one goes away.
 */
#include "ui/main/uBreadcrumbs.h"

#include "core/e_uLanguage.h"
#include "ui/common/uImageList.h"
#include "ui/main/uLiteralText.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

// Roles for the rows of pmMain. The history in cbMain keeps its pointers under plain Qt::UserRole,
// the default of itemData, so the two lists are read differently.
constexpr int DataRole = Qt::UserRole + 1;
constexpr int SeparatorRole = Qt::UserRole + 2;

// The pointer travels as a number and is compared or handed back, not followed.
QVariant PointerValue(const void* AData)
{
    return QVariant::fromValue(reinterpret_cast<quintptr>(AData));
}
// A row without a stored value yields 0 and so a null pointer, which callers treat as a row that
// leads nowhere.
const void* PointerOf(const QVariant& AValue)
{
    return reinterpret_cast<const void*>(AValue.value<quintptr>());
}

// Separator rows of the drop-down are drawn as a line.
class TCrumbPopupDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        if (AIndex.data(SeparatorRole).toBool()) {
            const int Y = AOption.rect.center().y();
            APainter->setPen(QColor(0xD9, 0xD9, 0xD9));
            APainter->drawLine(AOption.rect.left() + 4, Y, AOption.rect.right() - 4, Y);
            // Returning before the base class paints keeps hover and selection colours off
            // separator rows.
            return;
        }
        QStyledItemDelegate::paint(APainter, AOption, AIndex);
    }
};

}  // namespace

// Text gets 8 extra pixels, and every type except ctText adds the arrow. A 50-pixel caption as
// ctText is 58 wide, or 40 when AMaxWidth is 40; a negative maximum gives 0.
int CrumbWidth(TCrumbType AType, int ATextPixels, int AMaxWidth)
{
    int Width = AType == TCrumbType::ctText || AType == TCrumbType::ctTextArrow ? ATextPixels + 8 : 0;
    if (AType != TCrumbType::ctText)
        Width += CrumbArrowWidth;
    return std::max(0, std::min(Width, AMaxWidth));
}

// Works from the last crumb back to the first, so the deepest levels stay visible. With 300
// available, crumb 0 at 20 and widths 100, 150, 120, the room is 280: 120 leaves 160, 150 leaves
// 10, and the first crumb is hidden, which makes AllVisible false.
TCrumbLayout LayoutCrumbs(int AAvailable, int ACrumb0Width, const std::vector<int>& ANaturalWidths)
{
    TCrumbLayout L;
    const std::size_t N = ANaturalWidths.size();
    L.Visible.assign(N, false);
    L.Widths.assign(N, 0);
    L.MaxWidths.assign(N, 0);
    int Rest = AAvailable - std::min(ACrumb0Width, std::max(AAvailable, 0));
    bool Fits = true;
    // The test runs before the decrement, so the unsigned index stops cleanly at 0, and an empty
    // list leaves AllVisible true.
    for (std::size_t k = N; k-- > 0;) {
        L.MaxWidths[k] = std::max(Rest, 0);
        const int Wanted = ANaturalWidths[k];
        if (Fits && k == N - 1 && Rest > 0) {
            // The place itself is always shown, cut to the room there is.
            L.Widths[k] = std::min(Wanted, Rest);
        } else if (Fits && Wanted <= Rest) {
            L.Widths[k] = Wanted;
        } else {
            // Once one crumb does not fit, all those to its left are hidden too, even shorter
            // ones; otherwise the shown path would have a gap.
            Fits = false;
        }
        L.Visible[k] = Fits;
        if (Fits)
            Rest -= L.Widths[k];
        else
            L.Widths[k] = 0;
    }
    L.AllVisible = Fits;
    return L;
}

// ---- One crumb ----------------------------------------------------------------

TfrBreadcrumb::TfrBreadcrumb(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frBreadcrumb");
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    AdjustWidth();
}

// Ignores FMaxWidth by using a cap of about a million pixels, so a crumb squeezed earlier can ask
// for its full width again when the bar grows.
int TfrBreadcrumb::NaturalWidth() const
{
    return CrumbWidth(FCrumbType, fontMetrics().horizontalAdvance(FCaption), 1 << 20);
}

// The border between the text and the arrow for painting and for mouse presses. It is 0 for ctBack
// and ctArrow, so a press anywhere on them counts as a press on the arrow.
int TfrBreadcrumb::TextPartWidth() const
{
    switch (FCrumbType) {
    case TCrumbType::ctText:
        return width();
    case TCrumbType::ctTextArrow:
        return std::max(0, width() - CrumbArrowWidth);
    case TCrumbType::ctBack:
    case TCrumbType::ctArrow:
        break;
    }
    return 0;
}

// Has to run after a change of type, caption or maximum, since the fixed width depends on all
// three.
void TfrBreadcrumb::AdjustWidth()
{
    setFixedWidth(CrumbWidth(FCrumbType, fontMetrics().horizontalAdvance(FCaption), FMaxWidth));
}

void TfrBreadcrumb::SetCrumbState(TCrumbState AState)
{
    FCrumbState = AState;
    update();
}

void TfrBreadcrumb::SetCrumbType(TCrumbType AType)
{
    FCrumbType = AType;
    AdjustWidth();
    update();
}

void TfrBreadcrumb::SetMaxWidth(int AWidth)
{
    FMaxWidth = std::max(0, AWidth);
    AdjustWidth();
    update();
}

void TfrBreadcrumb::SetFocusHighlight(bool AOn)
{
    if (FFocusHighlight != AOn) {
        FFocusHighlight = AOn;
        update();
    }
}

void TfrBreadcrumb::UpdateData(const QString& ACaption, int AImageIndex, const void* AData, TCrumbType AType,
                               int AMaxWidth)
{
    FImageIndex = AImageIndex;
    FData = AData;
    FMaxWidth = std::max(0, AMaxWidth);
    // A repeated update of the same place keeps its hot or pressed look; a new caption or type
    // starts out normal.
    if (ACaption != FCaption || AType != FCrumbType) {
        FCaption = ACaption;
        FCrumbType = AType;
        FCrumbState = TCrumbState::csNormal;
    }
    AdjustWidth();
    update();
}

void TfrBreadcrumb::paintEvent(QPaintEvent*)
{
    QPainter P(this);
    const QRect R = rect();
    const bool Pressed =
        FCrumbState == TCrumbState::csButtonPressed || FCrumbState == TCrumbState::csArrowPressed;
    const bool Hot = FCrumbState == TCrumbState::csHot;
    if (Hot || Pressed) {
        P.setBrush(Pressed ? QColor(0xCC, 0xE8, 0xFF) : QColor(0xE5, 0xF3, 0xFF));
        P.setPen(Pressed ? QColor(0x99, 0xD1, 0xFF) : QColor(0xCC, 0xE8, 0xFF));
        // A one-pixel pen draws the right and bottom lines just beyond the given size, so the
        // rectangle is made one smaller to stay inside the widget.
        P.drawRect(R.adjusted(0, 0, -1, -1));
        if (FCrumbType == TCrumbType::ctTextArrow)
            P.drawLine(TextPartWidth(), 0, TextPartWidth(), R.height() - 1);
    }
    if (FFocusHighlight) {
        P.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        P.setBrush(Qt::NoBrush);
        P.drawRect(R.adjusted(1, 1, -2, -2));
    }
    if (FCrumbType == TCrumbType::ctText || FCrumbType == TCrumbType::ctTextArrow) {
        QRect Text(0, 0, TextPartWidth(), R.height());
        if (Pressed)
            Text.translate(1, 1);
        const int Pixels = fontMetrics().horizontalAdvance(FCaption);
        int Flags = Qt::AlignVCenter | Qt::TextSingleLine;
        // A caption that lacks 4 free pixels on either side is set left and cut. At its natural
        // width of 58 a 50-pixel text is centred; at 40 it has 50 > 32, so it starts at 4 and is
        // elided to 32 pixels.
        if (Pixels > Text.width() - 8) {
            Text.adjust(4, 0, -4, 0);
            Flags |= Qt::AlignLeft;
        } else {
            Flags |= Qt::AlignHCenter;
        }
        P.setPen(palette().color(QPalette::WindowText));
        // Plain text, cut with "...": a name from a disk is shown as it is.
        P.drawText(Text, Flags, fontMetrics().elidedText(FCaption, Qt::ElideRight, Text.width()));
    }
    if (FCrumbType != TCrumbType::ctText) {
        QStyleOption O;
        O.initFrom(this);
        const int Left = R.width() - (8 + CrumbArrowWidth) / 2 - 4;
        O.rect = QRect(Left, (R.height() - 8) / 2, 8, 8);
        QStyle::PrimitiveElement E = QStyle::PE_IndicatorArrowRight;
        // ctBack keeps its left arrow even while its drop-down is open; the other types turn
        // theirs downwards.
        if (FCrumbType == TCrumbType::ctBack)
            E = QStyle::PE_IndicatorArrowLeft;
        else if (FCrumbState == TCrumbState::csArrowPressed)
            E = QStyle::PE_IndicatorArrowDown;
        style()->drawPrimitive(E, &O, &P, this);
        if (FCrumbType == TCrumbType::ctBack) {
            // A double arrow: some levels are hidden.
            O.rect.translate(-4, 0);
            style()->drawPrimitive(E, &O, &P, this);
        }
    }
}

void TfrBreadcrumb::mousePressEvent(QMouseEvent* AEvent)
{
    // The base handler is not called because it would ignore the event, which would then reach
    // pnObjects, where eventFilter takes a press as a wish to type a path.
    if (AEvent->button() != Qt::LeftButton)
        return;
    if (AEvent->position().x() < TextPartWidth()) {
        if (OnButtonMouseDown)
            OnButtonMouseDown(this);
    } else if (OnArrowMouseDown) {
        OnArrowMouseDown(this);
    }
}

void TfrBreadcrumb::mouseReleaseEvent(QMouseEvent* AEvent)
{
    if (AEvent->button() == Qt::LeftButton && AEvent->position().x() < TextPartWidth() && OnButtonMouseUp)
        OnButtonMouseUp(this);
}

void TfrBreadcrumb::enterEvent(QEnterEvent*)
{
    if (OnMouseEnter)
        OnMouseEnter(this);
}

void TfrBreadcrumb::leaveEvent(QEvent*)
{
    if (OnMouseLeave)
        OnMouseLeave(this);
}

// ---- The bar ------------------------------------------------------------------

TfrBreadcrumbs::TfrBreadcrumbs(QWidget* AOwner) : QFrame(AOwner)
{
    setObjectName("frBreadcrumbs");
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    auto* Row = new QHBoxLayout(this);
    Row->setContentsMargins(0, 0, 0, 0);
    Row->setSpacing(0);

    pnMain = new QWidget(this);
    pnMain->setObjectName("pnMain");
    auto* MainRow = new QHBoxLayout(pnMain);
    MainRow->setContentsMargins(0, 0, 0, 0);
    MainRow->setSpacing(0);
    pnObjects = new QWidget(pnMain);
    pnObjects->setObjectName("pnObjects");
    // From here on eventFilter can be called while later members do not exist yet, which is why it
    // checks cbMain and pmMain first.
    pnObjects->installEventFilter(this);
    imgMain = new QLabel(pnObjects);
    imgMain->setObjectName("imgMain");
    imgMain->setFixedSize(24, 24);
    imgMain->setAlignment(Qt::AlignCenter);
    imgMain->installEventFilter(this);
    imgMain->hide();
    sbDropDown = new QToolButton(pnMain);
    sbDropDown->setObjectName("sbDropDown");
    sbDropDown->setAutoRaise(true);
    sbDropDown->setArrowType(Qt::DownArrow);
    sbDropDown->setFixedWidth(18);
    sbDropDown->setFocusPolicy(Qt::NoFocus);
    MainRow->addWidget(pnObjects, 1);
    MainRow->addWidget(sbDropDown);

    cbMain = new QComboBox(this);
    cbMain->setObjectName("cbMain");
    cbMain->setEditable(true);
    // Typed text is not added by the combo box itself; rows come from AddToHistory, which attaches
    // the place's pointer.
    cbMain->setInsertPolicy(QComboBox::NoInsert);
    cbMain->setMaxVisibleItems(14);
    cbMain->hide();
    cbMain->lineEdit()->installEventFilter(this);
    cbMain->view()->installEventFilter(this);
    // The history only suggests: typed text is never completed in place,
    // so Enter opens what was typed, not a deeper place visited before.
    auto* Suggestions = new QCompleter(cbMain->model(), cbMain);
    Suggestions->setCompletionMode(QCompleter::PopupCompletion);
    Suggestions->setCaseSensitivity(Qt::CaseInsensitive);
    cbMain->setCompleter(Suggestions);
    // Enter while the suggestions show reaches the line itself.
    connect(cbMain->lineEdit(), &QLineEdit::returnPressed, this, [this] { GoToTypedPath(); });

    auto* pnRefresh = new QWidget(this);
    pnRefresh->setObjectName("pnRefresh");
    pnRefresh->setFixedWidth(20);
    auto* RefreshRow = new QHBoxLayout(pnRefresh);
    RefreshRow->setContentsMargins(0, 0, 0, 0);
    sbRefresh = new QToolButton(pnRefresh);
    sbRefresh->setObjectName("sbRefresh");
    sbRefresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    sbGoto = new QToolButton(pnRefresh);
    sbGoto->setObjectName("sbGoto");
    sbGoto->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
    for (QToolButton* B : {sbRefresh, sbGoto}) {
        B->setAutoRaise(true);
        // Without NoFocus, pressing sbGoto would take the focus from the typed line, and the
        // focus-out handling would close editing before the click could read the text.
        B->setFocusPolicy(Qt::NoFocus);
        RefreshRow->addWidget(B);
    }
    sbGoto->hide();
    Row->addWidget(pnMain, 1);
    Row->addWidget(cbMain, 1);
    Row->addWidget(pnRefresh);

    tmrSetPath = new QTimer(this);
    tmrSetPath->setSingleShot(true);
    // Milliseconds. SetPath uses this interval both as the wait and as the smallest gap between
    // two direct redraws.
    tmrSetPath->setInterval(200);
    connect(tmrSetPath, &QTimer::timeout, this, [this] {
        tmrSetPath->stop();
        ApplyElements(FNextElements);
    });
    connect(sbDropDown, &QToolButton::clicked, this, [this] {
        // The combo box is hidden until editing starts, so this must come before its list is
        // opened.
        SetEditMode(true);
        cbMain->showPopup();
    });
    connect(sbRefresh, &QToolButton::clicked, this, [this] {
        try {
            if (OnRefresh)
                OnRefresh();
        } catch (...) {
        }
    });
    connect(sbGoto, &QToolButton::clicked, this, [this] {
        try {
            const std::string Path = cbMain->currentText().toStdString();
            SetEditMode(false);
            if (OnGoToPath)
                OnGoToPath(Path);
        } catch (...) {
        }
    });
    // The first change to the text swaps the refresh button for the go button. Code that sets the
    // text itself blocks the signals of cbMain to prevent this.
    connect(cbMain, &QComboBox::editTextChanged, this, [this] { UpdateGoButton(); });
    connect(cbMain, qOverload<int>(&QComboBox::activated), this, [this](int ARow) {
        // A row the arrow keys passed over is not a choice.
        if (Now() - FLastUpDownTime <= 100 || ARow < 0)
            return;
        // The pointer is taken now, because the row may have moved or gone by the time the queued
        // call runs. The call waits for the combo box to finish its own handling before
        // SetEditMode hides it.
        const void* Data = PointerOf(cbMain->itemData(ARow));
        QTimer::singleShot(0, this, [this, Data] {
            SetEditMode(false);
            try {
                if (OnGoToElement && Data)
                    OnGoToElement(Data);
            } catch (...) {
            }
        });
    });

    pmMain = new QListWidget(this);
    pmMain->setObjectName("pmMain");
    pmMain->setWindowFlags(Qt::Popup);
    pmMain->setItemDelegate(new TCrumbPopupDelegate(pmMain));
    pmMain->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // All rows share one height, which spares Qt measuring long lists and lets ShowChildPopup work
    // out the list's height from a single row.
    pmMain->setUniformItemSizes(true);
    pmMain->hide();

    // Crumb 0 exists from the start.
    FObjects.push_back(NewCrumb());
    // Other methods use FObjects[0] without a check, so this crumb must stay; ApplyElements keeps
    // at least one.
    FObjects[0]->UpdateData(QString(), -1, nullptr, TCrumbType::ctArrow, 10000);
    ChangeLanguage();
    LayoutCrumbs();
}

TfrBreadcrumbs::~TfrBreadcrumbs()
{
    tmrSetPath->stop();
    cbMain->clear();
    pmMain->clear();
}

// Milliseconds for the pauses measured here. A replacement through OnGetNow must use the same
// unit, as the results are compared with 100 and with the timer's interval. The built-in clock is
// an elapsed timer, not the time of day, and counts from its first use.
std::int64_t TfrBreadcrumbs::Now() const
{
    if (OnGetNow)
        return OnGetNow();
    static QElapsedTimer Clock = [] {
        QElapsedTimer T;
        T.start();
        return T;
    }();
    return Clock.elapsed();
}

TfrBreadcrumb* TfrBreadcrumbs::NewCrumb()
{
    auto* C = new TfrBreadcrumb(pnObjects);
    C->setFixedHeight(24);
    C->OnButtonMouseDown = [this](TfrBreadcrumb* ACrumb) { ACrumb->SetCrumbState(TCrumbState::csButtonPressed); };
    C->OnButtonMouseUp = [this](TfrBreadcrumb* ACrumb) {
        ACrumb->SetCrumbState(TCrumbState::csHot);
        // Read before the callback, which may lead to SetPath and so delete this very crumb;
        // ACrumb must not be used after OnGoToElement.
        const void* Data = ACrumb->Data();
        if (ACrumb == FObjects[0] || !Data)
            return;
        try {
            if (OnGoToElement)
                OnGoToElement(Data);
        } catch (...) {
        }
    };
    C->OnArrowMouseDown = [this](TfrBreadcrumb* ACrumb) {
        // Outside the press: the drop-down runs its own loop.
        QTimer::singleShot(0, this, [this, ACrumb] {
            // The crumb may have been deleted between the press and this call, so the pointer is
            // looked up by value before it is used.
            if (std::find(FObjects.begin(), FObjects.end(), ACrumb) != FObjects.end())
                ShowChildPopup(ACrumb);
        });
    };
    C->OnMouseEnter = [this](TfrBreadcrumb* ACrumb) {
        // While a crumb is pressed or its drop-down is open, passing over others does not change
        // the highlight.
        if (AnyPressed())
            return;
        // When the bar has the keyboard focus, the focus follows the mouse, so the arrow keys go
        // on from the crumb last pointed at.
        if (FFocusControl >= 0) {
            const auto It = std::find(FObjects.begin(), FObjects.end(), ACrumb);
            if (It != FObjects.end())
                FFocusControl = static_cast<int>(It - FObjects.begin());
        }
        SetHot(ACrumb);
    };
    C->OnMouseLeave = [this](TfrBreadcrumb* ACrumb) {
        if (ACrumb->CrumbState() == TCrumbState::csHot)
            ACrumb->SetCrumbState(TCrumbState::csNormal);
        DrawFocus();
    };
    C->show();
    return C;
}

bool TfrBreadcrumbs::AnyPressed() const
{
    for (TfrBreadcrumb* C : FObjects)
        if (C->CrumbState() == TCrumbState::csButtonPressed || C->CrumbState() == TCrumbState::csArrowPressed)
            return true;
    return false;
}

// Keeps at most one crumb hot and leaves pressed ones alone; a null ACrumb just clears the
// highlight.
void TfrBreadcrumbs::SetHot(TfrBreadcrumb* ACrumb)
{
    for (TfrBreadcrumb* C : FObjects)
        if (C != ACrumb && C->CrumbState() == TCrumbState::csHot)
            C->SetCrumbState(TCrumbState::csNormal);
    if (ACrumb)
        ACrumb->SetCrumbState(TCrumbState::csHot);
}

// A focus index of -1 matches no crumb, so the same loop also removes the dotted frame.
void TfrBreadcrumbs::DrawFocus()
{
    for (std::size_t i = 0; i < FObjects.size(); ++i)
        FObjects[i]->SetFocusHighlight(static_cast<int>(i) == FFocusControl && hasFocus());
}

QPixmap TfrBreadcrumbs::Image(int AIndex) const
{
    if (!FImageList)
        return {};
    QPixmap P = FImageList->Get(AIndex);
    return P.isNull() ? P : P.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void TfrBreadcrumbs::SetImages(const TImageList* AImages)
{
    FImageList = AImages;
}

void TfrBreadcrumbs::ChangeLanguage()
{
    sbDropDown->setToolTip(QString());
    UpdateGoButton();
}

void TfrBreadcrumbs::SetPath(const TCrumbElements& AElements, const std::string& AEditPath, bool AShowLastArrow)
{
    try {
        // The path, the arrow setting and the history are updated at once; the crumbs alone may
        // lag behind.
        FEditPath = AEditPath;
        FShowLastArrow = AShowLastArrow;
        AddToHistory(AElements, AEditPath);
        // With a redraw at 1000 ms and an interval of 200, a call at 1100 starts the timer, one at
        // 1150 replaces the waiting elements, and those are drawn at about 1300. The active timer
        // has to be checked as well, or its older elements would overwrite a newer direct redraw.
        if (!tmrSetPath->isActive() && Now() - FLastSetPath >= tmrSetPath->interval()) {
            ApplyElements(AElements);
        } else {
            // A burst of changes redraws once more, with the latest place.
            FNextElements = AElements;
            if (!tmrSetPath->isActive())
                tmrSetPath->start();
        }
    } catch (...) {
    }
}

void TfrBreadcrumbs::ApplyElements(const TCrumbElements& AElements)
{
    // Crumbs are about to change or vanish, so a focus index above 0 could point to another place
    // or past the end.
    if (FFocusControl > 0) {
        FFocusControl = 0;
        DrawFocus();
    }
    // Widgets are reused and just added or removed at the end, down to one more than the elements:
    // three elements need four crumbs.
    while (FObjects.size() > AElements.size() + 1) {
        delete FObjects.back();
        FObjects.pop_back();
    }
    while (FObjects.size() < AElements.size() + 1)
        FObjects.push_back(NewCrumb());
    for (std::size_t i = 0; i < AElements.size(); ++i) {
        // The last crumb loses its arrow when the caller asked for none; the others need theirs to
        // list their children.
        const bool Last = i + 1 == AElements.size();
        FObjects[i + 1]->UpdateData(QString::fromStdString(AElements[i].Caption), AElements[i].ImageIndex,
                                    AElements[i].Data,
                                    Last && !FShowLastArrow ? TCrumbType::ctText : TCrumbType::ctTextArrow, 10000);
    }
    const QPixmap Picture = AElements.empty() ? QPixmap() : Image(AElements.back().ImageIndex);
    imgMain->setPixmap(Picture);
    imgMain->setVisible(FImageList && !AElements.empty());
    LayoutCrumbs();
    SetEditMode(false);
    // Set after the work is done, so the pause before the next direct redraw counts from the end
    // of this one.
    FLastSetPath = Now();
    // Counts redraws, not SetPath calls: a burst joined by the timer adds one.
    ++FAppliedCount;
}

void TfrBreadcrumbs::LayoutCrumbs()
{
    // isVisibleTo gives the right answer even before the window is shown, when isVisible would
    // still be false.
    const int ImageWidth = imgMain->isVisibleTo(pnObjects) ? imgMain->width() : 0;
    // The 16 pixels held back keep a free strip to the right of the crumbs, where a press switches
    // to typing.
    const int Available = pnObjects->width() - ImageWidth - 16;
    // Comes before the layout because the width of crumb 0 read below depends on it.
    FObjects[0]->SetMaxWidth(std::max(Available, 0));
    std::vector<int> Natural;
    for (std::size_t i = 1; i < FObjects.size(); ++i)
        Natural.push_back(FObjects[i]->NaturalWidth());
    // The leading :: picks the free function; without it the name would mean this method.
    const TCrumbLayout L = ::LayoutCrumbs(Available, FObjects[0]->width(), Natural);
    // ctArrow and ctBack are equally wide, so changing the type now does not upset the layout just
    // computed.
    FObjects[0]->SetCrumbType(L.AllVisible ? TCrumbType::ctArrow : TCrumbType::ctBack);
    int X = 0;
    if (ImageWidth > 0) {
        imgMain->move(0, (pnObjects->height() - imgMain->height()) / 2);
        X = ImageWidth;
    }
    const int Y = std::max(0, (pnObjects->height() - FObjects[0]->height()) / 2);
    FObjects[0]->move(X, Y);
    X += FObjects[0]->width();
    for (std::size_t i = 1; i < FObjects.size(); ++i) {
        // The limit gives a shown crumb the same width the layout counted on, and cuts the last
        // one if it is longer than the room left.
        FObjects[i]->SetMaxWidth(L.MaxWidths[i - 1]);
        FObjects[i]->setVisible(L.Visible[i - 1]);
        if (L.Visible[i - 1]) {
            FObjects[i]->move(X, Y);
            X += FObjects[i]->width();
        }
    }
}

void TfrBreadcrumbs::resizeEvent(QResizeEvent* AEvent)
{
    QFrame::resizeEvent(AEvent);
    // The crumb area follows in its own resize.
}

void TfrBreadcrumbs::AddToHistory(const TCrumbElements& AElements, const std::string& AEditPath)
{
    if (!AElements.empty()) {
        const TCrumbElement& Last = AElements.back();
        // Changing rows would otherwise emit signals that look like the user editing the path.
        const QSignalBlocker Block(cbMain);
        // Runs downwards, because removing a row shifts the ones after it.
        for (int i = cbMain->count() - 1; i >= 0; --i) {
            const void* Data = PointerOf(cbMain->itemData(i));
            // Drops the place's older row and rows without a pointer, so a place appears once, at
            // the top.
            if (!Data || Data == Last.Data)
                cbMain->removeItem(i);
        }
        cbMain->insertItem(0, QIcon(Image(Last.ImageIndex)), QString::fromStdString(AEditPath), PointerValue(Last.Data));
        cbMain->setCurrentIndex(0);
    }
    const QString Caption = AElements.empty() ? QString() : QString::fromStdString(AElements.back().Caption).trimmed();
    sbRefresh->setToolTip(PlainHint(Caption.isEmpty() ? Lang_Menu[70]
                                                      : FormatLangText(Lang_Menu[71], {Caption.toStdString()})));
}

// Pointers to a place are held in the history, the crumbs, the elements waiting for the timer and
// the rows of the drop-down. All four are cleared here, so it must be called before the caller
// frees AData.
void TfrBreadcrumbs::DeleteFromHistory(const void* AData)
{
    if (!AData)
        return;
    {
        const QSignalBlocker Block(cbMain);
        for (int i = cbMain->count() - 1; i >= 0; --i)
            if (PointerOf(cbMain->itemData(i)) == AData)
                cbMain->removeItem(i);
    }
    // Crumbs and waiting elements of that place lead nowhere any more.
    for (std::size_t i = 1; i < FObjects.size(); ++i)
        if (FObjects[i]->Data() == AData)
            FObjects[i]->UpdateData(FObjects[i]->Caption(), FObjects[i]->ImageIndex(), nullptr, TCrumbType::ctText,
                                    FObjects[i]->MaxWidth());
    // These may still be drawn when tmrSetPath fires.
    for (TCrumbElement& E : FNextElements)
        if (E.Data == AData)
            E.Data = nullptr;
    // The drop-down may be open at this moment, since it lets other events run. A row with a null
    // pointer closes it without going anywhere.
    for (int i = 0; i < pmMain->count(); ++i)
        if (PointerOf(pmMain->item(i)->data(DataRole)) == AData)
            pmMain->item(i)->setData(DataRole, PointerValue(nullptr));
}

void TfrBreadcrumbs::ClearHistory()
{
    const QSignalBlocker Block(cbMain);
    cbMain->clear();
}

void TfrBreadcrumbs::UpdateLanguage()
{
    for (int i = 0; i < cbMain->count(); ++i) {
        // Starts from the present text, so a row keeps it when no callback is set or the callback
        // does not change it.
        std::string Caption = cbMain->itemText(i).toStdString();
        try {
            if (OnGetElementCaption)
                OnGetElementCaption(PointerOf(cbMain->itemData(i)), Caption);
        } catch (...) {
        }
        cbMain->setItemText(i, QString::fromStdString(Caption));
    }
}

// Fills the drop-down, shows it, and returns only when it has closed again. Events run meanwhile,
// so the path may change and crumbs may be deleted before the end.
void TfrBreadcrumbs::ShowChildPopup(TfrBreadcrumb* ACrumb)
{
    if (!ACrumb || FPopupOpen || !ACrumb->HasArrow())
        return;
    // A press on the arrow of an open drop-down closes it first and then arrives here. If it
    // closed at 5000 ms, a call at 5040 is dropped, so the press closes the list instead of
    // reopening it.
    if (ACrumb == FLastPopupSender && Now() - FLastPopupClosedTime < 100)
        return;
    // Guards against a second opening from events handled inside the loop below; each way out has
    // to reset it.
    FPopupOpen = true;
    try {
        ACrumb->SetCrumbState(TCrumbState::csArrowPressed);
        pmMain->clear();
        QFont Bold = pmMain->font();
        Bold.setBold(true);
        auto AddItem = [this](const QString& ACaption, int AImage, const void* AData, int ARow) {
            auto* Item = new QListWidgetItem(QIcon(Image(AImage)), ACaption);
            Item->setData(DataRole, PointerValue(AData));
            pmMain->insertItem(ARow < 0 ? pmMain->count() : ARow, Item);
            return Item;
        };
        const auto Index = static_cast<std::size_t>(std::find(FObjects.begin(), FObjects.end(), ACrumb) - FObjects.begin());
        if (Index == 0 && ACrumb->CrumbType() == TCrumbType::ctBack) {
            // Hidden crumbs are the leading ones, and each goes in at row 0, so the level nearest
            // to the visible part ends up on top: hidden A and B are listed as B, A.
            for (std::size_t i = 1; i < FObjects.size() && !FObjects[i]->isVisibleTo(pnObjects); ++i)
                AddItem(FObjects[i]->Caption(), FObjects[i]->ImageIndex(), FObjects[i]->Data(), 0);
            auto* Separator = new QListWidgetItem();
            Separator->setData(SeparatorRole, true);
            Separator->setFlags(Qt::NoItemFlags);
            pmMain->addItem(Separator);
        }
        TCrumbElements Children;
        // A null pointer asks the callback for the top level, so it is passed for crumb 0 alone;
        // another crumb without data is not asked about.
        if (Index == 0 || ACrumb->Data()) {
            if (OnGetChildElements)
                OnGetChildElements(Index == 0 ? nullptr : ACrumb->Data(), Children);
        }
        // The child the path already runs through is made bold and current, so the keyboard starts
        // from it.
        const void* Next = Index + 1 < FObjects.size() ? FObjects[Index + 1]->Data() : nullptr;
        pmMain->setUpdatesEnabled(false);
        for (const TCrumbElement& E : Children) {
            QListWidgetItem* Item = AddItem(QString::fromStdString(E.Caption), E.ImageIndex, E.Data, -1);
            if (Next && E.Data == Next) {
                Item->setFont(Bold);
                pmMain->setCurrentItem(Item);
            }
        }
        pmMain->setUpdatesEnabled(true);
        if (pmMain->count() > 0) {
            // A 100-pixel crumb with a 20-pixel crumb 0 and the 24-pixel picture gives 56, near
            // its right end. The lower limit, -ACrumb->x(), is the left edge of the crumb area, so
            // the list does not start left of it.
            const int X = ACrumb->width() - FObjects[0]->width() - (imgMain->isVisible() ? imgMain->width() : 0);
            QPoint At = ACrumb->mapToGlobal(QPoint(std::max(X, -ACrumb->x()), ACrumb->height()));
            // Longer lists scroll after 25 rows; the height allows 4 pixels beyond the rows.
            const int Rows = std::min(pmMain->count(), 25);
            const int RowHeight = std::max(pmMain->sizeHintForRow(pmMain->count() - 1), 16);
            int Width = 120;
            // The widest of the first rows: measuring every row of a
            // level with thousands of children would be slow.
            for (int i = 0; i < std::min(pmMain->count(), 200); ++i)
                Width = std::max(Width, pmMain->fontMetrics().horizontalAdvance(pmMain->item(i)->text()) + 48);
            pmMain->resize(std::min(Width, 600), Rows * RowHeight + 4);
            if (const QScreen* S = QApplication::screenAt(At)) {
                const QRect G = S->availableGeometry();
                // std::clamp needs its lower bound to be no greater than the upper one. The inner
                // std::max ensures that when the list is larger than the screen, which then aligns
                // it with the left edge.
                At.setX(std::clamp(At.x(), G.left(), std::max(G.left(), G.right() - pmMain->width())));
                At.setY(std::clamp(At.y(), G.top(), std::max(G.top(), G.bottom() - pmMain->height())));
            }
            pmMain->move(At);
            FLastPopupSender = ACrumb;
            const void* Chosen = nullptr;
            bool Picked = false;
            QEventLoop Loop;
            // Captures local variables by reference, so both connections must be cut before this
            // method returns. Separators can be reached by a click but are not a choice.
            auto Choose = [&](QListWidgetItem* AItem) {
                if (!AItem || AItem->data(SeparatorRole).toBool())
                    return;
                Chosen = PointerOf(AItem->data(DataRole));
                Picked = true;
                pmMain->hide();
            };
            const auto C1 = connect(pmMain, &QListWidget::itemClicked, this, Choose);
            const auto C2 = connect(pmMain, &QListWidget::itemActivated, this, Choose);
            // Qt does not install the same filter twice, so repeating this at every opening adds
            // nothing.
            pmMain->installEventFilter(this);
            pmMain->show();
            pmMain->setFocus();
            // Ends when the list is hidden: by a choice, by Esc in eventFilter, or by Qt closing
            // the popup after a click outside.
            while (pmMain->isVisible())
                Loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
            disconnect(C1);
            disconnect(C2);
            FLastPopupClosedTime = Now();
            // Resets all current crumbs rather than ACrumb, which may have been deleted while the
            // loop ran.
            for (TfrBreadcrumb* C : FObjects)
                C->SetCrumbState(TCrumbState::csNormal);
            DrawFocus();
            // Cleared before the callback, which may change the path or lead to another drop-down.
            FPopupOpen = false;
            if (Picked && Chosen && OnGoToElement)
                OnGoToElement(Chosen);
            return;
        }
        ACrumb->SetCrumbState(TCrumbState::csNormal);
    } catch (...) {
    }
    FPopupOpen = false;
}

void TfrBreadcrumbs::SetEditMode(bool AValue)
{
    if (AValue) {
        // Filling in the path must not count as typing, or the go button would appear at once.
        const QSignalBlocker Block(cbMain);
        cbMain->setEditText(QString::fromStdString(FEditPath));
    } else if (cbMain->hasFocus() || cbMain->lineEdit()->hasFocus()) {
        // Takes the focus back before the combo box is hidden; otherwise Qt would pass it on to
        // another widget.
        setFocus();
    }
    cbMain->setVisible(AValue);
    pnMain->setVisible(!AValue);
    if (!AValue)
        LayoutCrumbs();
    // Both directions start with the refresh button; UpdateGoButton swaps it when the text
    // changes.
    sbRefresh->show();
    sbGoto->hide();
    if (AValue) {
        // Comes after the combo box is shown, since a hidden widget cannot take the focus.
        // Selecting everything lets the first key replace the old path.
        cbMain->setFocus();
        cbMain->lineEdit()->selectAll();
    }
}

bool TfrBreadcrumbs::EditMode() const
{
    return cbMain->isVisibleTo(this);
}

void TfrBreadcrumbs::UpdateGoButton()
{
    // Text also changes outside editing, for instance when history rows are updated, and then the
    // buttons stay as they are.
    if (!cbMain->isVisibleTo(this))
        return;
    const QString Text = cbMain->currentText().trimmed();
    sbRefresh->hide();
    sbGoto->show();
    sbGoto->setToolTip(PlainHint(Text.isEmpty() ? Lang_Menu[65] : FormatLangText(Lang_Menu[66], {Text.toStdString()})));
}

void TfrBreadcrumbs::GoToTypedPath()
{
    // Both eventFilter and returnPressed lead here, so a second call for the same Enter finds
    // editing over and does nothing.
    if (!EditMode())
        return;
    // Holds back painting until the new path and the switch to crumbs can show together.
    setUpdatesEnabled(false);
    // Copied first, because the callback may lead to SetPath, which rewrites the combo box.
    const std::string Path = cbMain->lineEdit()->text().toStdString();
    if (cbMain->completer() && cbMain->completer()->popup())
        cbMain->completer()->popup()->hide();
    try {
        if (OnGoToPath)
            OnGoToPath(Path);
    } catch (...) {
    }
    // Stands outside the try block, so editing ends and painting resumes even when the callback
    // throws.
    SetEditMode(false);
    setUpdatesEnabled(true);
}

bool TfrBreadcrumbs::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (!cbMain || !pmMain)  // still being built
        return QFrame::eventFilter(AWatched, AEvent);
    try {
        if (AWatched == pmMain && AEvent->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Escape) {
            pmMain->hide();
            return true;
        }
        // The event is not consumed; pnObjects still handles its own resize.
        if (AWatched == pnObjects && AEvent->type() == QEvent::Resize)
            LayoutCrumbs();
        if ((AWatched == pnObjects || AWatched == imgMain) && AEvent->type() == QEvent::MouseButtonPress) {
            // The free area and the picture switch to typing a path.
            QTimer::singleShot(0, this, [this] { SetEditMode(true); });
            return true;
        }
        if (AWatched == cbMain->lineEdit()) {
            // Opening the suggestions or the history also takes the focus, with PopupFocusReason,
            // and must not end editing.
            if (AEvent->type() == QEvent::FocusOut &&
                static_cast<QFocusEvent*>(AEvent)->reason() != Qt::PopupFocusReason)
                QTimer::singleShot(0, this, [this] {
                    // Checked once the focus has settled, because it can move between the combo
                    // box, its line and its list without leaving them.
                    if (!cbMain->hasFocus() && !cbMain->lineEdit()->hasFocus() && !cbMain->view()->isVisible())
                        SetEditMode(false);
                });
            if (AEvent->type() == QEvent::KeyPress) {
                auto* Key = static_cast<QKeyEvent*>(AEvent);
                switch (Key->key()) {
                case Qt::Key_Return:
                case Qt::Key_Enter:
                    GoToTypedPath();
                    // Consuming Enter keeps the line from also emitting returnPressed.
                    return true;
                case Qt::Key_Escape:
                    SetEditMode(false);
                    return true;
                case Qt::Key_Up:
                case Qt::Key_Down:
                    cbMain->showPopup();
                    return true;
                default:
                    break;
                }
            }
        }
        if (AWatched == cbMain->view() && AEvent->type() == QEvent::KeyPress) {
            auto* Key = static_cast<QKeyEvent*>(AEvent);
            if (Key->key() == Qt::Key_Escape) {
                // Esc in the open history puts back the place's path.
                cbMain->hidePopup();
                const QSignalBlocker Block(cbMain);
                // Row 0 is the place most recently added by AddToHistory; -1 means no row when the
                // history is empty.
                cbMain->setCurrentIndex(cbMain->count() > 0 ? 0 : -1);
                cbMain->setEditText(QString::fromStdString(FEditPath));
                return true;
            }
            // The key itself goes on to the list; the time lets the activated handler tell
            // stepping through rows from choosing one.
            if (Key->key() == Qt::Key_Up || Key->key() == Qt::Key_Down)
                FLastUpDownTime = Now();
        }
    } catch (...) {
    }
    return QFrame::eventFilter(AWatched, AEvent);
}

void TfrBreadcrumbs::focusInEvent(QFocusEvent* AEvent)
{
    QFrame::focusInEvent(AEvent);
    // Keyboard focus starts at crumb 0, whichever crumb had it before.
    FFocusControl = 0;
    if (!AnyPressed())
        SetHot(nullptr);
    DrawFocus();
}

void TfrBreadcrumbs::focusOutEvent(QFocusEvent* AEvent)
{
    QFrame::focusOutEvent(AEvent);
    // -1 means no crumb has the focus, which makes keyPressEvent pass keys on.
    FFocusControl = -1;
    DrawFocus();
}

void TfrBreadcrumbs::MoveFocus(int ADelta)
{
    // Steps over visible crumbs alone, as hidden ones could not show the focus frame.
    std::vector<int> Visible;
    for (std::size_t i = 0; i < FObjects.size(); ++i)
        if (FObjects[i]->isVisibleTo(pnObjects))
            Visible.push_back(static_cast<int>(i));
    if (Visible.empty())
        return;
    auto It = std::find(Visible.begin(), Visible.end(), FFocusControl);
    int Pos = It == Visible.end() ? 0 : static_cast<int>(It - Visible.begin());
    const int N = static_cast<int>(Visible.size());
    // The remainder of a negative number is negative in C++, so N is added: from position 0 of 4,
    // a step of -1 gives -1 + 4 = 3, the last crumb.
    Pos = ((Pos + ADelta) % N + N) % N;
    FFocusControl = Visible[static_cast<std::size_t>(Pos)];
    DrawFocus();
}

void TfrBreadcrumbs::keyPressEvent(QKeyEvent* AEvent)
{
    try {
        // Keys are passed on when no crumb has the focus, while one is pressed, or when the index
        // lies past the end of the crumbs.
        if (FFocusControl < 0 || AnyPressed() || FFocusControl >= static_cast<int>(FObjects.size())) {
            QFrame::keyPressEvent(AEvent);
            return;
        }
        TfrBreadcrumb* Focused = FObjects[static_cast<std::size_t>(FFocusControl)];
        switch (AEvent->key()) {
        case Qt::Key_Left:
            MoveFocus(-1);
            return;
        case Qt::Key_Right:
            MoveFocus(1);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Crumb 0 has no place of its own to open, so Enter on it starts typing a path.
            if (FFocusControl == 0) {
                SetEditMode(true);
            } else {
                Focused->SetCrumbState(TCrumbState::csHot);
                if (OnGoToElement && Focused->Data())
                    OnGoToElement(Focused->Data());
            }
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
            // Returns after the list has closed; Focused may be gone by then and must not be used
            // again.
            if (Focused->HasArrow())
                ShowChildPopup(Focused);
            return;
        default:
            break;
        }
    } catch (...) {
    }
    QFrame::keyPressEvent(AEvent);
}

void TfrBreadcrumbs::mousePressEvent(QMouseEvent* AEvent)
{
    QFrame::mousePressEvent(AEvent);
}
