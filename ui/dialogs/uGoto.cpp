/*
 * Asks for a position and its unit and remembers the last accepted answer in three globals.
 * ShowGoTo loads the globals into a new dialog, runs it and, on acceptance, writes them back and
 * copies them to the caller. Inside the dialog the hex box switches how the number field works,
 * while the step buttons and Position use the field's numeric value.
 */
#include "ui/dialogs/uGoto.h"

#include "core/e_uLanguage.h"
#include "ui/common/uMessages.h"
#include "ui/common/uNumericEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

bool LastGotoHexMode = false;
std::int64_t LastGotoPosition = 0;
TGotoType LastGotoType = TGotoType::gtByte;

namespace {

// An empty language entry gives way to the built-in English text, so the dialog stays readable
// without a loaded language.
QString L(const TLangTable& ATable, int AIndex, const char* AFallback)
{
    const std::string& S = ATable[AIndex];
    return S.empty() ? QString::fromUtf8(AFallback) : QString::fromStdString(S);
}

}  // namespace

TfGoTo::TfGoTo(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fGoTo");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* Column = new QVBoxLayout(this);
    auto* Grid = new QGridLayout;
    auto* lblPosition = new QLabel(L(Lang_s_Goto, 2, "Position:"), this);
    edPosition = new TNumericEdit(this);
    edPosition->setObjectName("edPosition");
    edPosition->Canonical = true;
    lblPosition->setBuddy(edPosition);
    cmbBytes = new QComboBox(this);
    cmbBytes->setObjectName("cmbBytes");
    // The order of the items matches TGotoType: 0 byte, 1 sector, 2 line. SetGotoType uses the
    // enum value as the index, so both must change together.
    cmbBytes->addItems({L(Lang_s_Goto, 3, "Byte"), L(Lang_s_Goto, 4, "Sector"), L(Lang_s_Goto, 5, "Line")});
    cbHex = new QCheckBox(L(Lang_s_Goto, 6, "Hex mode"), this);
    cbHex->setObjectName("cbHex");
    udPosition = NewStepButtons(this, "udPosition", [this](int AStep) {
        edPosition->SetValue(StepNumericValue(edPosition->Value(), AStep));
    });
    auto* PositionBox = new QHBoxLayout;
    PositionBox->setContentsMargins(0, 0, 0, 0);
    PositionBox->setSpacing(0);
    PositionBox->addWidget(edPosition, 1);
    PositionBox->addWidget(udPosition);
    Grid->addWidget(lblPosition, 0, 0);
    Grid->addLayout(PositionBox, 0, 1);
    Grid->addWidget(cmbBytes, 0, 2);
    Grid->addWidget(cbHex, 1, 1);
    Column->addLayout(Grid);
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    btnGo = new QPushButton(L(Lang_s_Goto, 1, "Go"), this);
    btnGo->setObjectName("btnGo");
    btnGo->setDefault(true);
    btnCancel = new QPushButton(L(Lang_e_Controls, 1, "Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    Buttons->addWidget(btnGo);
    Buttons->addWidget(btnCancel);
    Column->addLayout(Buttons);
    setWindowTitle(L(Lang_s_Goto, 0, "Goto"));
    connect(btnGo, &QPushButton::clicked, this, [this] { btnGoClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbHex, &QCheckBox::toggled, this, [this](bool AOn) { edPosition->SetHexMode(AOn); });
    SetPosition(0);
}

void TfGoTo::showEvent(QShowEvent* AEvent)
{
    // The text is selected on each showing, so typing replaces the remembered position at once.
    QDialog::showEvent(AEvent);
    edPosition->setFocus();
    edPosition->selectAll();
}

void TfGoTo::SetPosition(std::int64_t AValue) { edPosition->SetValue(AValue); }
std::int64_t TfGoTo::Position() const { return edPosition->Value(); }
TGotoType TfGoTo::GotoType() const
{
    const int I = cmbBytes->currentIndex();
    // Any index other than 1 or 2, including -1 for no selection, counts as bytes.
    return I == 1 ? TGotoType::gtSector : I == 2 ? TGotoType::gtLine : TGotoType::gtByte;
}
void TfGoTo::SetGotoType(TGotoType AType) { cmbBytes->setCurrentIndex(static_cast<int>(AType)); }
void TfGoTo::SetHexMode(bool AHex)
{
    // Checking the box signals only when its state changes. The direct call after it covers the
    // case where the box already had the wanted state.
    cbHex->setChecked(AHex);
    edPosition->SetHexMode(AHex);
}

void TfGoTo::btnGoClick()
{
    // Red text never becomes a position.
    if (edPosition->IsValid())
        accept();
}

bool ShowGoTo(std::int64_t& APosition, TGotoType& AGotoType)
{
    try {
        TfGoTo Dialog(QApplication::activeWindow());
        // Hex mode is set before the position, so the number goes into a field that is already in
        // the right mode.
        Dialog.SetHexMode(LastGotoHexMode);
        Dialog.SetPosition(LastGotoPosition);
        Dialog.SetGotoType(LastGotoType);
        SaveRestoreFormPosition(&Dialog, true);
        const bool Ok = Dialog.exec() == QDialog::Accepted;
        SaveRestoreFormPosition(&Dialog, false);
        // A cancelled dialog leaves the globals and both output parameters as they were.
        if (!Ok)
            return false;
        LastGotoHexMode = Dialog.cbHex->isChecked();
        LastGotoPosition = Dialog.Position();
        LastGotoType = Dialog.GotoType();
        APosition = LastGotoPosition;
        AGotoType = LastGotoType;
        return true;
    } catch (...) {
        // An exception is reported to the caller in the same way as Cancel.
        return false;
    }
}
