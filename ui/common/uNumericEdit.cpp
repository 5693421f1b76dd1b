/*
 * Converts between text and non-negative 64-bit numbers, and keeps an edit field's value, validity
 * and colour in step with its text. Typed text goes through ParseNumericText, and only a readable
 * result replaces the stored value. Up and Down go from NumericKeyStep through StepNumericValue to
 * SetValue, which writes the text anew. OnValueChanged follows typing and key steps but not the
 * setters, so an owner can call those from its handler without recursion.
 */
#include "ui/common/uNumericEdit.h"

#include "core/e_uFormat.h"

#include <QKeyEvent>
#include <QPalette>
#include <QSpinBox>

#include <limits>

namespace {

constexpr std::int64_t MaxValue = std::numeric_limits<std::int64_t>::max();

std::string Trimmed(const std::string& AText)
{
    std::size_t B = 0, E = AText.size();
    // The cast keeps bytes from 0x80 up, as in UTF-8 letters, from counting as negative and being
    // trimmed as blanks.
    while (B < E && static_cast<unsigned char>(AText[B]) <= ' ')
        ++B;
    while (E > B && static_cast<unsigned char>(AText[E - 1]) <= ' ')
        --E;
    return AText.substr(B, E - B);
}

}  // namespace

std::optional<std::int64_t> ParseNumericText(const std::string& AText, bool AHex)
{
    std::string S = Trimmed(AText);
    if (S.empty())
        return 0;
    if (AHex) {
        if (S.size() >= 2 && S[0] == '0' && (S[1] == 'x' || S[1] == 'X'))
            S.erase(0, 2);
        // A bare "0x" is refused, whereas text that was empty from the start reads as 0.
        if (S.empty())
            return std::nullopt;
    } else {
        // Separators are dropped wherever they stand, without a check of the grouping: if the
        // separator is a comma, "1,2,34" reads as 1234.
        if (!FormatSettings.ThousandSeparator.empty())
            S = RemoveAllOccurrences(S, FormatSettings.ThousandSeparator);
        S = RemoveAllOccurrences(S, " ");
        if (S.empty())
            return std::nullopt;
    }
    const std::int64_t Base = AHex ? 16 : 10;
    std::int64_t V = 0;
    for (char C : S) {
        int D;
        if (C >= '0' && C <= '9')
            D = C - '0';
        else if (AHex && C >= 'a' && C <= 'f')
            D = C - 'a' + 10;
        else if (AHex && C >= 'A' && C <= 'F')
            D = C - 'A' + 10;
        else
            return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. In decimal,
        // 922337203685477580 may still take a 7, which gives the maximum, but with an 8 the limit
        // is one lower and the text is refused.
        if (V > (MaxValue - D) / Base)
            return std::nullopt;  // past the 64-bit range: refused, never wrapped
        V = V * Base + D;
    }
    return V;
}

std::string NumericText(std::int64_t AValue, bool AHex)
{
    if (AValue < 0)
        AValue = 0;
    if (!AHex)
        return std::to_string(AValue);
    static const char Digits[] = "0123456789ABCDEF";
    std::string S;
    // The body runs at least once so that 0 gives "0". For 255 the low four bits give F twice, so
    // the text is "FF".
    do {
        S.insert(S.begin(), Digits[AValue & 15]);
        AValue >>= 4;
    } while (AValue > 0);
    return S;
}

std::int64_t StepNumericValue(std::int64_t AValue, std::int64_t AStep)
{
    // Compares before adding so that the sum cannot overflow. With AValue at 0 or above, a
    // negative step cannot overflow either: 5 with step -10 gives -5, returned as 0.
    if (AStep > 0 && AValue > MaxValue - AStep)
        return MaxValue;
    const std::int64_t R = AValue + AStep;
    return R < 0 ? 0 : R;
}

int NumericKeyStep(int AKey, Qt::KeyboardModifiers AModifiers, bool AHex)
{
    const int Sign = AKey == Qt::Key_Up ? 1 : AKey == Qt::Key_Down ? -1 : 0;
    if (!Sign)
        return 0;
    return Sign * ((AModifiers & Qt::ControlModifier) ? (AHex ? 16 : 10) : 1);
}

TNumericEdit::TNumericEdit(QWidget* AParent) : QLineEdit(AParent)
{
    setText("0");
    connect(this, &QLineEdit::textEdited, this, [this] { TextEdited(); });
}

void TNumericEdit::SetValue(std::int64_t AValue)
{
    FValue = AValue < 0 ? 0 : AValue;
    FUpdating = true;
    setText(QString::fromStdString(NumericText(FValue, FHex)));
    FUpdating = false;
    FValid = true;
    FRefused = false;
    Paint();
}

void TNumericEdit::SetFormattedValue(std::int64_t AValue)
{
    FValue = AValue < 0 ? 0 : AValue;
    FUpdating = true;
    setText(QString::fromStdString(FHex ? NumericText(FValue, true) : FormatNumber(FValue)));
    FUpdating = false;
    FValid = true;
    FRefused = false;
    Paint();
}

void TNumericEdit::SetHexMode(bool AHex)
{
    FHex = AHex;
    // Rewrites the last valid value in the new base, so unreadable text in the field is replaced
    // and the red colour cleared.
    SetValue(FValue);
}

void TNumericEdit::SetRefused(bool ARefused)
{
    FRefused = ARefused;
    Paint();
}

void TNumericEdit::TextEdited()
{
    if (FUpdating)
        return;
    const std::optional<std::int64_t> V = ParseNumericText(text().toStdString(), FHex);
    // Each edit withdraws a refusal set from outside; an owner that checks a range has to call
    // SetRefused again from OnValueChanged.
    FRefused = false;
    FValid = V.has_value();
    if (FValid) {
        FValue = *V;
        // Empty text counts as 0 but is left alone, or a "0" would appear as soon as the user
        // clears the field. Otherwise "007" becomes "7", with the cursor held within the shorter
        // text.
        if (Canonical && !text().trimmed().isEmpty()) {
            const int Cursor = cursorPosition();
            const QString Canon = QString::fromStdString(NumericText(FValue, FHex));
            if (Canon != text()) {
                FUpdating = true;
                setText(Canon);
                setCursorPosition(std::min(Cursor, static_cast<int>(Canon.size())));
                FUpdating = false;
            }
        }
    }
    Paint();
    if (OnValueChanged)
        OnValueChanged();
}

void TNumericEdit::Paint()
{
    QPalette P = palette();
    // The normal colour comes from a fresh default palette, because the field's own palette may
    // still hold the red.
    P.setColor(QPalette::Text, FValid && !FRefused ? QPalette().color(QPalette::Text) : QColor(Qt::red));
    setPalette(P);
}

void TNumericEdit::keyPressEvent(QKeyEvent* AEvent)
{
    // Ctrl and Alt combinations pass so that shortcuts such as paste keep working; pasted text is
    // not filtered here but judged by ParseNumericText.
    if (DigitsOnly && !(AEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        const QString T = AEvent->text();
        if (T.size() == 1 && T[0].isPrint() && !T[0].isDigit() && T[0] != ' ') {
            AEvent->accept();
            return;
        }
    }
    const int Step = NumericKeyStep(AEvent->key(), AEvent->modifiers(), FHex);
    if (Step == 0 || isReadOnly()) {
        QLineEdit::keyPressEvent(AEvent);
        return;
    }
    AEvent->accept();
    // Steps from the last valid value, not from the text on screen, so a press on unreadable text
    // also makes the field valid again.
    SetValue(StepNumericValue(FValue, Step));
    if (OnValueChanged)
        OnValueChanged();
}

QSpinBox* NewStepButtons(QWidget* AParent, const char* AName, std::function<void(int)> AOnStep)
{
    auto* Buttons = new QSpinBox(AParent);
    Buttons->setObjectName(AName);
    Buttons->setRange(-10, 10);
    Buttons->setFixedWidth(20);
    QObject::connect(Buttons, &QSpinBox::valueChanged, Buttons, [Buttons, AOnStep](int AValue) {
        if (AValue == 0)
            return;
        // The buttons return to 0 before the step is handed on, so the next press starts from 0
        // again; blocking the signals keeps this reset from calling the handler.
        Buttons->blockSignals(true);
        Buttons->setValue(0);
        Buttons->blockSignals(false);
        if (AOnStep)
            AOnStep(AValue);
    });
    return Buttons;
}
