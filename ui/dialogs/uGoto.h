// The go-to dialog: a position in a hex view as bytes, sectors or lines,
// typed in decimal or hexadecimal. The last hex mode, position and kind are
// kept while the program runs (not saved).
#pragma once

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class TNumericEdit;

enum class TGotoType { gtByte, gtSector, gtLine };

extern bool LastGotoHexMode;
extern std::int64_t LastGotoPosition;
extern TGotoType LastGotoType;

class TfGoTo : public QDialog {
    Q_OBJECT
public:
    explicit TfGoTo(QWidget* AParent = nullptr);
    TNumericEdit* edPosition = nullptr;
    QComboBox* cmbBytes = nullptr;
    QCheckBox* cbHex = nullptr;
    // Up-down buttons beside the position: each press steps it by 1.
    QSpinBox* udPosition = nullptr;
    QPushButton* btnGo = nullptr;
    QPushButton* btnCancel = nullptr;

    void SetPosition(std::int64_t AValue);
    std::int64_t Position() const;
    TGotoType GotoType() const;
    void SetGotoType(TGotoType AType);
    void SetHexMode(bool AHex);

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void btnGoClick();
};

// Both parameters are results only; false on Cancel (nothing stored).
bool ShowGoTo(std::int64_t& APosition, TGotoType& AGotoType);
