/*
 * Lets the user set a RAID member's offset and size as a number and a unit, and hands both back in
 * bytes. FOffset and FSize hold the last readable numbers in the units chosen; GetOffset and
 * GetSize multiply them out and return -1 when the result does not fit. Typing, stepping, unit
 * changes and Reset all end in UpdateState, which refreshes the warning and the Reset button,
 * while CanAccept decides whether OK closes the dialog. Disk limits come from the shared Drives
 * list and apply only when the drive number is valid there. ShowRaidInfo fills the dialog, runs it
 * and touches the caller's values only on success.
 */
#include "ui/dialogs/uRaidInfo.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QVBoxLayout>

#include <charconv>
#include <limits>

#include "core/e_uDrives.h"
#include "core/e_uLanguage.h"
#include "ui/common/uMessages.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

}  // namespace

// AUnit is the row of a unit box: bytes, four binary multiples, then sectors. Any other index,
// such as -1 for no choice, gives 0, which RaidInfoBytes refuses.
std::int64_t RaidInfoUnitBytes(int AUnit, std::int64_t ABytesPerSector)
{
    switch (AUnit) {
    case 0: return 1;
    case 1: return std::int64_t{1} << 10;
    case 2: return std::int64_t{1} << 20;
    case 3: return std::int64_t{1} << 30;
    case 4: return std::int64_t{1} << 40;
    case 5: return ABytesPerSector > 0 ? ABytesPerSector : 512;
    default: return 0;
    }
}

// Blank text counts as 0 and negative numbers are raised to 0, so nullopt means unreadable or too
// large for 64 bits. " +12 " gives 12, "-5" gives 0, and "12a" gives nullopt.
std::optional<std::int64_t> RaidInfoReadNumber(const std::string& AText)
{
    std::size_t B = AText.find_first_not_of(" \t");
    if (B == std::string::npos)
        return 0;
    const std::size_t E = AText.find_last_not_of(" \t");
    const std::string T = AText.substr(B, E - B + 1);
    std::int64_t V = 0;
    const char* First = T.data();
    // std::from_chars accepts neither a leading plus sign nor leading spaces, so both are removed
    // before the call.
    if (!T.empty() && T[0] == '+')
        ++First;
    const auto [End, Error] = std::from_chars(First, T.data() + T.size(), V);
    // Parsing stops quietly at the first foreign character, so the end must be compared too, or
    // "12a" would pass as 12.
    if (Error != std::errc() || End != T.data() + T.size() || First == T.data() + T.size())
        return std::nullopt;
    return V < 0 ? 0 : V;
}

std::optional<std::int64_t> RaidInfoBytes(std::int64_t ANumber, std::int64_t AUnitBytes)
{
    if (ANumber < 0 || AUnitBytes <= 0)
        return std::nullopt;
    // Dividing first avoids the overflow it tests for. With a unit of 2^40 bytes, 8388607 is the
    // largest number accepted; 8388608 would reach 2^63.
    if (ANumber > std::numeric_limits<std::int64_t>::max() / AUnitBytes)
        return std::nullopt;
    return ANumber * AUnitBytes;
}

// Ending exactly at the disk's end is allowed: offset 100 and size 900 fit a disk of 1000, size
// 901 does not. Negative arguments count as not fitting, which covers the -1 of GetOffset and
// GetSize.
bool RaidInfoPassesDisk(std::int64_t AOffset, std::int64_t ASize, std::int64_t ADiskSize)
{
    if (AOffset < 0 || ASize < 0)
        return true;
    if (AOffset > std::numeric_limits<std::int64_t>::max() - ASize)
        return true;
    return AOffset + ASize > ADiskSize;
}

TfRaidInfo::TfRaidInfo(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fRaidInfo");
    setWindowTitle(Q(Lang_e_Raid[31]));
    auto* V = new QVBoxLayout(this);
    auto* G = new QGridLayout;
    V->addLayout(G);
    auto Units = [this](const char* AName) {
        auto* C = new QComboBox(this);
        C->setObjectName(AName);
        // The row in the box, not the number listed here, goes to RaidInfoUnitBytes. The two
        // orders must match, so the entry for sectors stays last, at index 5.
        for (int Entry : {5, 6, 7, 8, 9, 4})
            C->addItem(Q(Lang_s_DiskSize[Entry]));
        return C;
    };
    auto UpDown = [this](const char* AName) {
        auto* S = new QSpinBox(this);
        S->setObjectName(AName);
        // The range needs room on both sides of 0, where the control rests, so that a press in
        // either direction produces a change.
        S->setRange(-10, 10);
        S->setValue(0);
        S->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        S->setFixedWidth(20);
        return S;
    };
    lblOffset = new QLabel(Q(Lang_e_Raid[32]), this);
    edOffset = new QLineEdit(this);
    edOffset->setObjectName("edOffset");
    udOffset = UpDown("udOffset");
    cmbOffsetType = Units("cmbOffsetType");
    auto* lblSize = new QLabel(Q(Lang_e_Raid[33]), this);
    edSize = new QLineEdit(this);
    edSize->setObjectName("edSize");
    udSize = UpDown("udSize");
    cmbSizeType = Units("cmbSizeType");
    G->addWidget(lblOffset, 0, 0);
    G->addWidget(edOffset, 0, 1);
    G->addWidget(udOffset, 0, 2);
    G->addWidget(cmbOffsetType, 0, 3);
    G->addWidget(lblSize, 1, 0);
    G->addWidget(edSize, 1, 1);
    G->addWidget(udSize, 1, 2);
    G->addWidget(cmbSizeType, 1, 3);
    G->setColumnStretch(1, 1);
    lblWarning = new QLabel(Q(Lang_e_Raid[34]), this);
    lblWarning->setObjectName("lblWarning");
    lblWarning->setWordWrap(true);
    QPalette WP = lblWarning->palette();
    WP.setColor(QPalette::WindowText, Qt::red);
    lblWarning->setPalette(WP);
    // The warning keeps its room while hidden, so that showing it does not
    // squeeze the edits of a dialog already laid out.
    QSizePolicy WarningPolicy = lblWarning->sizePolicy();
    WarningPolicy.setRetainSizeWhenHidden(true);
    lblWarning->setSizePolicy(WarningPolicy);
    lblWarning->setVisible(false);
    V->addWidget(lblWarning);
    auto* B = new QHBoxLayout;
    btnReset = new QPushButton(Q(Lang_e_Controls[14]), this);
    btnReset->setObjectName("btnReset");
    btnOk = new QPushButton(Q(Lang_e_Controls[0]), this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(Q(Lang_e_Controls[1]), this);
    btnCancel->setObjectName("btnCancel");
    B->addWidget(btnReset);
    B->addStretch(1);
    B->addWidget(btnOk);
    B->addWidget(btnCancel);
    V->addLayout(B);
    // Taken while the edit still has its ordinary colour, since Typed later turns the text red and
    // needs this to restore it.
    FNormalFontColor = edOffset->palette().color(QPalette::Text);
    edOffset->installEventFilter(this);
    edSize->installEventFilter(this);
    // textEdited reports user input only, so the setText calls in SetOffset, SetSize and Typed do
    // not come back here.
    connect(edOffset, &QLineEdit::textEdited, this, [this] { Typed(edOffset, FOffset); });
    connect(edSize, &QLineEdit::textEdited, this, [this] { Typed(edSize, FSize); });
    // The up-down controls never move: each press adds its +1 or -1.
    for (auto [S, E, Value] : {std::tuple{udOffset, edOffset, &FOffset}, std::tuple{udSize, edSize, &FSize}})
        connect(S, &QSpinBox::valueChanged, this, [this, S, E, Value](int AValue) {
            if (AValue == 0)
                return;
            // Going back to 0 would emit valueChanged again from inside this handler, so the
            // signal is held off while the control is reset.
            S->blockSignals(true);
            S->setValue(0);
            S->blockSignals(false);
            Step(E, *Value, AValue);
        });
    // A unit change keeps the number and alters what it stands for: 2 goes from 2 bytes to 2048.
    // The warning and the Reset button must therefore be worked out again.
    connect(cmbOffsetType, &QComboBox::currentIndexChanged, this, [this] { UpdateState(); });
    connect(cmbSizeType, &QComboBox::currentIndexChanged, this, [this] { UpdateState(); });
    connect(btnReset, &QPushButton::clicked, this, [this] { Reset(); });
    // Refused values leave the dialog open with the entries as typed.
    connect(btnOk, &QPushButton::clicked, this, [this] {
        if (CanAccept())
            accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// AValue is a number in the unit now selected, so a byte count is right only while the box is at
// its first row. The "invalid" mark and the warning are left to the caller, as Step and Reset
// show.
void TfRaidInfo::SetOffset(std::int64_t AValue)
{
    FOffset = AValue < 0 ? 0 : AValue;
    edOffset->setText(QString::number(FOffset));
    QPalette P = edOffset->palette();
    P.setColor(QPalette::Text, FNormalFontColor);
    edOffset->setPalette(P);
}

void TfRaidInfo::SetSize(std::int64_t AValue)
{
    FSize = AValue < 0 ? 0 : AValue;
    edSize->setText(QString::number(FSize));
    QPalette P = edSize->palette();
    P.setColor(QPalette::Text, FNormalFontColor);
    edSize->setPalette(P);
}

// Without a known disk the offset row is disabled while the size stays editable. ShowRaidInfo
// calls this after both setters, so that the closing UpdateState sees the final numbers.
void TfRaidInfo::SetDriveNumber(std::int32_t ADriveNumber)
{
    FDriveNumber = ADriveNumber;
    for (QWidget* W : std::initializer_list<QWidget*>{lblOffset, edOffset, udOffset, cmbOffsetType})
        W->setEnabled(DriveValid());
    UpdateState();
}

// The null test must come first. The other methods reach Drives only after this returns true.
bool TfRaidInfo::DriveValid() const { return Drives != nullptr && !Drives->IsWrongNumber(FDriveNumber); }

std::int64_t TfRaidInfo::DiskSize() const
{
    return DriveValid() ? Drives->GetSize(FDriveNumber, false) : 0;
}

std::int64_t TfRaidInfo::BytesPerSector() const
{
    const TDriveInfo* D = DriveValid() ? Drives->Get(FDriveNumber) : nullptr;
    return D && D->BytesPerSector > 0 ? D->BytesPerSector : 512;
}

std::int64_t TfRaidInfo::GetOffset() const
{
    return RaidInfoBytes(FOffset, RaidInfoUnitBytes(cmbOffsetType->currentIndex(), BytesPerSector())).value_or(-1);
}

std::int64_t TfRaidInfo::GetSize() const
{
    return RaidInfoBytes(FSize, RaidInfoUnitBytes(cmbSizeType->currentIndex(), BytesPerSector())).value_or(-1);
}

// Unreadable text leaves the last good number in AValue: typing "12a" after 12 keeps 12 and turns
// the text red. The "invalid" property then stops CanAccept from taking that older number.
void TfRaidInfo::Typed(QLineEdit* AEdit, std::int64_t& AValue)
{
    const std::optional<std::int64_t> V = RaidInfoReadNumber(AEdit->text().toStdString());
    QPalette P = AEdit->palette();
    if (V) {
        AValue = *V;
        P.setColor(QPalette::Text, FNormalFontColor);
        // A negative number reads as 0, and shows so.
        if (AEdit->text().trimmed().startsWith('-'))
            AEdit->setText(QString::number(AValue));
    } else {
        P.setColor(QPalette::Text, Qt::red);
    }
    AEdit->setPalette(P);
    AEdit->setProperty("invalid", !V.has_value());
    UpdateState();
}

// Stepping starts from the last good number, so it also replaces unreadable text. The result stays
// between 0 and the 64-bit maximum: 4 with a step of -10 gives 0. AEdit and AValue must belong
// together, because the result is stored through the edit's setter.
void TfRaidInfo::Step(QLineEdit* AEdit, std::int64_t& AValue, int AStep)
{
    std::int64_t V = AValue;
    if (AStep > 0 && V > std::numeric_limits<std::int64_t>::max() - AStep)
        V = std::numeric_limits<std::int64_t>::max();
    else
        V = std::max<std::int64_t>(V + AStep, 0);
    if (AEdit == edOffset)
        SetOffset(V);
    else
        SetSize(V);
    AEdit->setProperty("invalid", false);
    UpdateState();
}

void TfRaidInfo::UpdateState()
{
    const std::int64_t Disk = DiskSize(), Offset = GetOffset(), Size = GetSize();
    // The comparison is in bytes, so 1 KiB on a disk of 1024 bytes also counts as the reset state.
    btnReset->setEnabled(!(Offset == 0 && Size == Disk));
    lblWarning->setVisible(DriveValid() && (Offset < 0 || Size < 0 || RaidInfoPassesDisk(Offset, Size, Disk)));
}

bool TfRaidInfo::CanAccept() const
{
    // GetOffset and GetSize know nothing of unreadable text and would return the number before it,
    // so this test has to come first.
    if (edOffset->property("invalid").toBool() || edSize->property("invalid").toBool())
        return false;
    const std::int64_t Offset = GetOffset(), Size = GetSize();
    if (Offset < 0 || Size < 0)
        return false;
    if (!DriveValid())
        return true;
    // A member may not pass its disk, and a size of 0 (the rest of the
    // disk) needs something left after the offset.
    const std::int64_t Disk = DiskSize();
    return !RaidInfoPassesDisk(Offset, Size, Disk) && (Size > 0 || Offset < Disk);
}

// The size is set in bytes, which is why both unit boxes return to their first row. The final
// UpdateState is still needed, as a box already on that row sends no signal.
void TfRaidInfo::Reset()
{
    SetOffset(0);
    SetSize(DiskSize());
    edOffset->setProperty("invalid", false);
    edSize->setProperty("invalid", false);
    cmbOffsetType->setCurrentIndex(0);
    cmbSizeType->setCurrentIndex(0);
    UpdateState();
}

bool TfRaidInfo::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() == QEvent::KeyPress && (AWatched == edOffset || AWatched == edSize)) {
        auto* K = static_cast<QKeyEvent*>(AEvent);
        if (K->key() == Qt::Key_Up || K->key() == Qt::Key_Down) {
            // Up and Down step by 1, or by 10 with Ctrl held. Returning true afterwards keeps the
            // key from the edit itself.
            const int S = (K->key() == Qt::Key_Up ? 1 : -1) * (K->modifiers() & Qt::ControlModifier ? 10 : 1);
            if (AWatched == edOffset)
                Step(edOffset, FOffset, S);
            else
                Step(edSize, FSize, S);
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfRaidInfo::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // The offset edit is disabled when the disk is unknown and could not take the focus, so the
    // size edit gets it instead.
    if (edOffset->isEnabled()) {
        edOffset->setFocus();
        edOffset->selectAll();
    } else {
        edSize->setFocus();
    }
}

// Cancel, a value that does not fit and an exception all return false with AOffset and ASize
// unchanged.
bool ShowRaidInfo(std::int64_t& AOffset, std::int64_t& ASize, std::int32_t ADriveNumber, QWidget* AParent)
{
    try {
        TfRaidInfo Dialog(AParent);
        Dialog.SetOffset(AOffset);
        Dialog.SetSize(ASize);
        Dialog.SetDriveNumber(ADriveNumber);
        SaveRestoreFormPosition(&Dialog, true);
        const bool Ok = Dialog.exec() == QDialog::Accepted;
        SaveRestoreFormPosition(&Dialog, false);
        if (!Ok)
            return false;
        std::int64_t Offset = Dialog.GetOffset(), Size = Dialog.GetSize();
        if (Offset < 0 || Size < 0)
            return false;
        // A size of 0 stands for the rest of the disk and is resolved here: offset 200 on a disk
        // of 1000 returns 800. With an unknown disk the 0 is returned as it is.
        if (Size == 0 && Drives != nullptr && !Drives->IsWrongNumber(ADriveNumber))
            Size = std::max<std::int64_t>(Drives->GetSize(ADriveNumber, false) - Offset, 0);
        AOffset = Offset;
        ASize = Size;
        return true;
    } catch (...) {
        return false;
    }
}
