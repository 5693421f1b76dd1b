/*
 * Lets the user mark out part of a drive by typing two numbers or dragging two handles, and keeps
 * the boxes, labels and bar in step. Edits and drags go to FRange, which applies its limits, and
 * ShowRange then copies the resulting texts and fractions back to the widgets; Changed does that
 * and also tells the host. The host has to call SetDiskSize before SetFirstSector or
 * SetSectorsCount: with a size of zero FRange caps both at zero, and a new size resets the range
 * to the whole drive.
 */
#include "ui/dialogs/uDiskSize.h"

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QVBoxLayout>

TDiskRangeBar::TDiskRangeBar(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("tbSize");
    setCursor(Qt::SizeHorCursor);
    setMinimumHeight(22);
}

void TDiskRangeBar::SetRange(double AStart, double AEnd)
{
    FStart = AStart;
    FEnd = std::max(AStart, AEnd);
    update();
}

int TDiskRangeBar::StartHandleX() const { return 3 + int(FStart * UsableWidth()); }
int TDiskRangeBar::EndHandleX() const { return 3 + HandleWidth + int(FEnd * UsableWidth()); }
double TDiskRangeBar::FractionAt(int AX) const { return std::clamp(double(AX - 3) / UsableWidth(), 0.0, 1.0); }

void TDiskRangeBar::paintEvent(QPaintEvent*)
{
    QPainter P(this);
    const QPalette& Pal = palette();
    const int Mid = height() / 2;
    P.fillRect(QRect(3, Mid - 3, width() - 6, 6), Pal.color(QPalette::Mid));
    // The highlighted band fills only the gap between the handles, from the start handle's right
    // edge to the end handle's left edge; at equal fractions its width is 0.
    const int L = StartHandleX(), R = EndHandleX();
    P.fillRect(QRect(L + HandleWidth, Mid - 5, std::max(0, R - L - HandleWidth), 10),
               isEnabled() ? Pal.color(QPalette::Highlight).lighter(150) : Pal.color(QPalette::Midlight));
    for (int X : {L, R}) {
        P.setBrush(Pal.color(isEnabled() ? QPalette::Button : QPalette::Window));
        P.setPen(Pal.color(QPalette::Dark));
        P.drawRect(QRect(X, 1, HandleWidth - 1, height() - 3));
    }
}

void TDiskRangeBar::mousePressEvent(QMouseEvent* AEvent)
{
    if (AEvent->button() != Qt::LeftButton)
        return;
    const int X = int(AEvent->position().x());
    if (X >= EndHandleX() && X < EndHandleX() + HandleWidth) {
        FDragging = 2;
    } else if (X >= StartHandleX() && X < StartHandleX() + HandleWidth) {
        FDragging = 1;
        // Remembers how far inside the handle the press fell, so the handle does not jump on the
        // first move. With the handle at 53 and a press at 57 the offset is -4, and a pointer
        // still at 57 gives 53 again.
        FPressOffset = StartHandleX() - X;
    }
}

void TDiskRangeBar::mouseMoveEvent(QMouseEvent* AEvent)
{
    if (!(AEvent->buttons() & Qt::LeftButton) || !FDragging)
        return;
    const int X = int(AEvent->position().x());
    // The bar does not move its own handles. It reports a fraction, and the owner answers through
    // SetRange with the position that the range rules allow. For the end handle the width added in
    // EndHandleX comes off first: 161 - 8 = 153 gives 150 / 200 = 0.75.
    if (FDragging == 1 && OnDragStart)
        OnDragStart(FractionAt(X + FPressOffset));
    else if (FDragging == 2 && OnDragEnd)
        OnDragEnd(FractionAt(X - HandleWidth));
}

TfrDiskSize::TfrDiskSize(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frDiskSize");
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 0);
    auto* Choice = new QHBoxLayout();
    rbFullData = new QRadioButton(this);
    rbFullData->setObjectName("rbFullData");
    rbFullData->setChecked(true);
    rbPartialContent = new QRadioButton(this);
    rbPartialContent->setObjectName("rbPartialContent");
    cmbUnits = new QComboBox(this);
    cmbUnits->setObjectName("cmbUnits");
    // Six blank entries, one per TSizeUnit value and in the same order, because the index is cast
    // to the enum. They are added before the index handler is connected, so the step from no entry
    // to entry 0 does not reach FRange.
    for (int i = 0; i < 6; ++i)
        cmbUnits->addItem(QString());
    Choice->addWidget(rbFullData);
    Choice->addWidget(rbPartialContent);
    Choice->addStretch(1);
    Choice->addWidget(cmbUnits);
    Column->addLayout(Choice);
    auto* Boxes = new QGridLayout();
    lblStart = new QLabel(this);
    lblStart->setObjectName("lblStart");
    edStart = new QLineEdit("0", this);
    edStart->setObjectName("edStart");
    lblSize = new QLabel(this);
    lblSize->setObjectName("lblSize");
    edSize = new QLineEdit("0", this);
    edSize->setObjectName("edSize");
    Boxes->addWidget(lblStart, 0, 0);
    Boxes->addWidget(edStart, 0, 1);
    Boxes->addWidget(lblSize, 0, 2);
    Boxes->addWidget(edSize, 0, 3);
    Column->addLayout(Boxes);
    tbSize = new TDiskRangeBar(this);
    Column->addWidget(tbSize);
    auto* Ends = new QHBoxLayout();
    lblStartData = new QLabel("0", this);
    lblStartData->setObjectName("lblStartData");
    lblEndData = new QLabel(this);
    lblEndData->setObjectName("lblEndData");
    Ends->addWidget(lblStartData);
    Ends->addStretch(1);
    Ends->addWidget(lblEndData);
    Column->addLayout(Ends);
    edStart->installEventFilter(this);
    edSize->installEventFilter(this);
    // textEdited reports only the user's edits, not setText, so the texts that ShowRange writes
    // back do not come round as new input.
    connect(edStart, &QLineEdit::textEdited, this, [this](const QString& T) {
        FRange.TypeStart(T.toStdString());
        Changed();
    });
    connect(edSize, &QLineEdit::textEdited, this, [this](const QString& T) {
        FRange.TypeSize(T.toStdString());
        Changed();
    });
    tbSize->OnDragStart = [this](double F) {
        FRange.DragStart(F);
        Changed();
    };
    tbSize->OnDragEnd = [this](double F) {
        FRange.DragEnd(F);
        Changed();
    };
    // A unit change redraws the range through ShowRange rather than Changed, which is what keeps
    // OnChanged silent here.
    connect(cmbUnits, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        if (AIndex < 0)
            return;
        FRange.SetUnit(static_cast<TSizeUnit>(AIndex));
        ShowRange();
    });
    // One handler serves both buttons and reads rbFullData for the outcome. clicked does not fire
    // on setChecked, so code that switches the buttons must set FRange.FullData and update the
    // controls itself.
    for (QRadioButton* B : {rbFullData, rbPartialContent})
        connect(B, &QRadioButton::clicked, this, [this] {
            FRange.FullData = rbFullData->isChecked();
            UpdateControls(true);
            if (OnChanged)
                OnChanged();
        });
    ApplyLanguage();
    UpdateControls(true);
}

void TfrDiskSize::ApplyLanguage()
{
    rbFullData->setText(QString::fromStdString(Lang_s_DiskSize[0]));
    rbPartialContent->setText(QString::fromStdString(Lang_s_DiskSize[1]));
    lblStart->setText(QString::fromStdString(Lang_s_DiskSize[2]));
    lblSize->setText(QString::fromStdString(Lang_s_DiskSize[3]));
    // The unit names follow the four captions in enum order: entry 3, suMB, takes text 7.
    for (int i = 0; i < 6; ++i)
        cmbUnits->setItemText(i, QString::fromStdString(Lang_s_DiskSize[4 + i]));
}

void TfrDiskSize::PrepareInfo(bool AFullDataByDefault)
{
    ApplyLanguage();
    (AFullDataByDefault ? rbFullData : rbPartialContent)->setChecked(true);
    FRange.FullData = AFullDataByDefault;
    UpdateControls(true);
    // Keeps the index handler from running during the reset. The unit is then set by an explicit
    // call, which is needed anyway: when the index is 0 already no signal would come, and the
    // first SetUnit is what gives FRange a multiplier.
    const QSignalBlocker Quiet(cmbUnits);
    cmbUnits->setCurrentIndex(0);
    FRange.SetUnit(TSizeUnit::suSectors);
    ShowRange();
}

void TfrDiskSize::SetFrameEnabled(bool AEnabled) { UpdateControls(AEnabled); }

// The two choices need an enabled frame and a drive size above zero; the boxes, units and bar also
// need "Partial Content" to be checked. It reads the current state of the button and of FRange, so
// it has to run after either has changed.
void TfrDiskSize::UpdateControls(bool AEnabled)
{
    FEnabled = AEnabled;
    const bool Any = AEnabled && FRange.DiskSize() > 0;
    rbFullData->setEnabled(Any);
    rbPartialContent->setEnabled(Any);
    const bool Part = Any && rbPartialContent->isChecked();
    for (QWidget* W : std::initializer_list<QWidget*>{cmbUnits, lblStart, edStart, lblSize, edSize, lblStartData,
                                                      lblEndData, tbSize})
        W->setEnabled(Part);
}

void TfrDiskSize::SetDiskSize(std::int64_t ABytes)
{
    // The unit goes in first because FRange writes the new texts in it. An index of -1, no entry
    // selected, counts as sectors.
    FRange.SetUnit(static_cast<TSizeUnit>(std::max(0, cmbUnits->currentIndex())));
    FRange.SetDiskSize(ABytes);
    ShowRange();
    UpdateControls(true);
}

// Setting a box's number runs its box's rules, as typing it does.
void TfrDiskSize::SetFirstSector(std::int64_t ASector)
{
    // The sector is turned into the start box's text, so it can push the size down and keeps only
    // the precision the current unit's text has. OnChanged fires as for typing, so a handler of it
    // that calls this setter again would re-enter.
    FRange.SetFirstSector(ASector);
    UpdateControls(true);
    Changed();
}

void TfrDiskSize::SetSectorsCount(std::int64_t ASectors)
{
    FRange.SetSectorsCount(ASectors);
    UpdateControls(true);
    Changed();
}

void TfrDiskSize::ShowRange()
{
    // Only a text that differs is set, so the caret stays while typing.
    for (auto [Edit, Text] : {std::pair{edStart, FRange.StartText()}, std::pair{edSize, FRange.SizeText()}})
        if (Edit->text().toStdString() != Text)
            Edit->setText(QString::fromStdString(Text));
    lblEndData->setText(QString::fromStdString(FRange.TotalText()));
    tbSize->SetRange(FRange.StartFraction(), FRange.EndFraction());
}

void TfrDiskSize::Changed()
{
    ShowRange();
    if (OnChanged)
        OnChanged();
}

bool TfrDiskSize::eventFilter(QObject* AObject, QEvent* AEvent)
{
    // Returning false lets the key reach the box, true swallows it. Minus signs, letters and
    // shortcuts such as Cut are swallowed. Pasted text is not checked here; FRange parses it and
    // leaves its numbers alone when it is not valid.
    if ((AObject == edStart || AObject == edSize) && AEvent->type() == QEvent::KeyPress) {
        auto* Key = static_cast<QKeyEvent*>(AEvent);
        if (Key->matches(QKeySequence::Copy) || Key->matches(QKeySequence::Paste))
            return false;
        const QString T = Key->text();
        const int K = Key->key();
        if (K == Qt::Key_Backspace || K == Qt::Key_Return || K == Qt::Key_Enter || K == Qt::Key_Left ||
            K == Qt::Key_Right || K == Qt::Key_Home || K == Qt::Key_End || K == Qt::Key_Delete || K == Qt::Key_Tab ||
            K == Qt::Key_Backtab)
            return false;
        if (T.size() == 1 && T[0] >= '0' && T[0] <= '9')
            return false;
        // The separator is accepted only from KB upwards, since sectors and bytes are whole
        // numbers.
        if (!FRange.IsWholeUnit() && T == QString::fromStdString(FormatSettings.DecimalSeparator))
            return false;
        return true;  // every other key is discarded
    }
    return QWidget::eventFilter(AObject, AEvent);
}
