// Message boxes, questions with a check box, remembered dialog positions
// and control sizing. Every box carries the caption "Velmora 3.1" and shows
// its texts as plain text. Every routine swallows its errors.
#pragma once

#include <QString>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

extern const char* const MessageCaption;  // "Velmora 3.1"

// Modal result codes (the same values as the button codes).
constexpr int mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
              mrYes = 6, mrNo = 7;

// The message box: AFlags holds the icon (16, 32, 48, 64) and the buttons
// (0..5), ADefaultButton 0, 256 or 512; returns the button code, IDCANCEL
// when the box cannot be shown.
int ShowMessageBoxQt(const std::string& AText, int AFlags, int ADefaultButton);
// The warning naming the nine characters names may not hold.
void ShowInvalidNameCharsMessage();
// A question with a check box under it; AChecked receives the box's state
// unless AOnlyOnOK is set and the answer was not OK. mrCancel on failure.
int MessageDlgWithCheckBox(const std::string& AMsg, const std::string& ACheckText, int AIcon,
                           int AButtons, bool& AChecked, bool AOnlyOnOK);

// Restores (ARestore) or remembers a dialog's position by its object name
// for this run; a dialog not yet remembered is centred on the main window.
void SaveRestoreFormPosition(QWidget* AForm, bool ARestore);
// Forgets every remembered position (tests; the end of the program).
void ClearFormPositions();
// The window dialogs centre on when they have no remembered position.
void SetMainFormForPositions(QWidget* AMainForm);

// A tool tip that always shows AText literally (never as markup).
QString PlainToolTip(const QString& AText);
// The hint shows the whole text only when it does not fit the control.
void SetLabelHintIfCut(QLabel* ALabel);
void SetEditHintIfCut(QLineEdit* AEdit);
// Widths from the captions.
void AutoWidthSpeedButton(QToolButton* AButton, int AMargin);
void AutoWidthCheckBox(QCheckBox* ACheckBox);
// APanel is one of AControl's parents (the control itself does not count).
bool IsInsideControl(const QWidget* AControl, const QWidget* APanel);
// Moves the box's text to the top of its history, without duplicates.
void AddComboBoxHistory(QComboBox* AComboBox);
