// A numeric edit shared by the dialogs: a 64-bit value that is never
// negative, typed in decimal (thousands separators and blanks allowed) or,
// in hex mode, in hexadecimal with an optional "0x". Text that does not
// read paints the font red and keeps the last valid value; the dialog's OK
// asks IsValid. Up and Down step by 1, with Ctrl by 10 (16 in hex mode);
// a result below 0 becomes 0.
#pragma once

#include <QLineEdit>

class QSpinBox;

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The value a text stands for: trimmed empty text is 0; decimal text may
// hold the locale's thousands separator and blanks; hex text may start
// with "0x"/"0X". Empty optional when it does not read as a value in
// [0, INT64_MAX].
std::optional<std::int64_t> ParseNumericText(const std::string& AText, bool AHex);
// The canonical text: upper-case hex digits without prefix or leading
// zeros, or plain decimal digits.
std::string NumericText(std::int64_t AValue, bool AHex);
// AValue + AStep, 0 when that is below 0, the largest value on overflow.
std::int64_t StepNumericValue(std::int64_t AValue, std::int64_t AStep);
// The step a key press gives (Up +1, Down -1, Ctrl x10 or x16 in hex); 0
// for other keys.
int NumericKeyStep(int AKey, Qt::KeyboardModifiers AModifiers, bool AHex);

class TNumericEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNumericEdit(QWidget* AParent = nullptr);

    std::int64_t Value() const { return FValue; }
    // Shows AValue (below 0: 0) in the canonical form; normal colour.
    void SetValue(std::int64_t AValue);
    // Shows AValue with thousands separators (the properties dialog's form).
    void SetFormattedValue(std::int64_t AValue);
    bool IsValid() const { return FValid; }
    bool HexMode() const { return FHex; }
    // Shows the same value in the other base.
    void SetHexMode(bool AHex);
    // Rewrite the text in canonical form after each valid change (the go-to
    // dialog's behaviour); off keeps what was typed.
    bool Canonical = false;
    // Typed characters other than digits and blanks are dropped (control
    // keys pass), as the dialogs' sector and size fields want.
    bool DigitsOnly = false;
    // Marks the field refused (red) from outside, e.g. a value out of range.
    void SetRefused(bool ARefused);
    std::function<void()> OnValueChanged;

protected:
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    void TextEdited();
    void Paint();
    std::int64_t FValue = 0;
    bool FValid = true;
    bool FRefused = false;
    bool FHex = false;
    bool FUpdating = false;
};

// The small up-down buttons beside a numeric field: they never move
// themselves (range -10 to 10, kept at 0); each press hands its step (+1
// or -1) to AOnStep.
QSpinBox* NewStepButtons(QWidget* AParent, const char* AName, std::function<void(int)> AOnStep);
