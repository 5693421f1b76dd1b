/*
 * Shows modal message boxes and turns the clicked button back into the caller's integer code, and
 * holds small helpers for dialog positions, hints, widths and combo box history. Each box works
 * from one table of button and code pairs: the table fills the box, and after the box closes the
 * same table translates the click. The main form pointer is shared: it is the last choice for a
 * box's parent and the window that dialogs without a remembered position are centred on. Positions
 * live in one list for the whole process without a lock, so these routines belong on the interface
 * thread.
 */
#include "ui/common/uMessages.h"

#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <vector>

using namespace EngineHooks;

const char* const MessageCaption = "Velmora 3.1";

namespace {

struct TFormPos {
    QString Name;
    int Left = 0;
    int Top = 0;
};
// Holds one entry per object name, because saving looks for an existing entry before it appends.
// Dialogs with the same object name therefore share one position.
std::vector<TFormPos> FormPositions;
// A QPointer becomes null when the window is destroyed, so boxes and centring then go on without a
// main form instead of using a dangling pointer.
QPointer<QWidget> PositionsMainForm;

// Compares the whole value, so the caller must pass the icon bits alone; a value with other bits
// set falls to the default and shows no icon.
QMessageBox::Icon IconOf(int AIcon)
{
    switch (AIcon) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// Ties a Qt button to the code the caller receives. The order in a table matters: the default
// button is picked by its index.
struct TButtonCode {
    QMessageBox::StandardButton Button;
    int Code;
};

// The buttons of a message box style, in the order the style names them.
std::vector<TButtonCode> MessageBoxButtons(int AKind)
{
    // An unknown style gives a single OK button, so the table is never empty and reading its first
    // entry is valid.
    switch (AKind) {
    case MB_OKCANCEL: return {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_ABORTRETRYIGNORE:
        return {{QMessageBox::Abort, IDABORT}, {QMessageBox::Retry, IDRETRY},
                {QMessageBox::Ignore, IDIGNORE}};
    case MB_YESNOCANCEL:
        return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
    case MB_YESNO: return {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
    case MB_RETRYCANCEL: return {{QMessageBox::Retry, IDRETRY}, {QMessageBox::Cancel, IDCANCEL}};
    default: return {{QMessageBox::Ok, IDOK}};
    }
}

// The buttons of a question with a check box, as the task dialog shows them.
std::vector<TButtonCode> QuestionButtons(int AButtons)
{
    // This numbering is separate from the message box styles: 2 adds Retry to OK and Cancel. Any
    // number outside 1 to 5 gives OK alone, so this table is never empty either.
    switch (AButtons) {
    case 1: return {{QMessageBox::Ok, mrOk}, {QMessageBox::Cancel, mrCancel}};
    case 2:
        return {{QMessageBox::Ok, mrOk}, {QMessageBox::Cancel, mrCancel},
                {QMessageBox::Retry, mrRetry}};
    case 3:
        return {{QMessageBox::Yes, mrYes}, {QMessageBox::No, mrNo}, {QMessageBox::Cancel, mrCancel}};
    case 4: return {{QMessageBox::Yes, mrYes}, {QMessageBox::No, mrNo}};
    case 5: return {{QMessageBox::Cancel, mrCancel}, {QMessageBox::Retry, mrRetry}};
    default: return {{QMessageBox::Ok, mrOk}};
    }
}

void PrepareBox(QMessageBox& ABox, const std::string& AText, int AIcon,
                const std::vector<TButtonCode>& AButtons)
{
    ABox.setWindowTitle(QString::fromUtf8(MessageCaption));
    // Left to itself, QMessageBox guesses the format, and a text with angle brackets could be
    // rendered as markup.
    ABox.setTextFormat(Qt::PlainText);
    ABox.setText(QString::fromStdString(AText));
    ABox.setIcon(IconOf(AIcon));
    for (const TButtonCode& B : AButtons)
        ABox.addButton(B.Button);
}

// Finds the code by comparing button pointers. AEscapeCode is the answer when no button was
// recorded as clicked or the clicked one is not in the table.
int CodeOf(const QMessageBox& ABox, const std::vector<TButtonCode>& AButtons, int AEscapeCode)
{
    const QAbstractButton* Clicked = ABox.clickedButton();
    for (const TButtonCode& B : AButtons)
        if (Clicked && ABox.button(B.Button) == Clicked)
            return B.Code;
    return AEscapeCode;
}

// The modal widget comes first so that a box opened from a dialog belongs to that dialog and not
// to a window behind it. The result may be null, which gives a box without a parent.
QWidget* ActiveParent()
{
    QWidget* Parent = QApplication::activeModalWidget();
    if (!Parent)
        Parent = QApplication::activeWindow();
    if (!Parent)
        Parent = PositionsMainForm.data();
    return Parent;
}

}  // namespace

int ShowMessageBoxQt(const std::string& AText, int AFlags, int ADefaultButton)
{
    try {
        // AFlags packs three groups of four bits: the lowest choose the buttons, the next the
        // icon, and the third the default button.
        const auto Buttons = MessageBoxButtons(AFlags & 0x0F);
        QMessageBox Box(ActiveParent());
        PrepareBox(Box, AText, AFlags & 0xF0, Buttons);
        // The default may come from either argument. With ADefaultButton 256 and no such bits in
        // AFlags, (256 >> 8) & 15 is 1, the second button; 512 gives 2, which a two-button box
        // does not have, so the first button is taken.
        std::size_t Default = static_cast<std::size_t>(((AFlags | ADefaultButton) >> 8) & 0x0F);
        if (Default >= Buttons.size())
            Default = 0;
        Box.setDefaultButton(Buttons[Default].Button);
        Box.exec();
        // A box closed without a button answers as its only button, else Cancel.
        return CodeOf(Box, Buttons, Buttons.size() == 1 ? Buttons[0].Code : IDCANCEL);
    } catch (...) {
        // A failure answers Cancel even for styles without that button, so a caller that tests for
        // OK or Yes takes it as a refusal.
        return IDCANCEL;
    }
}

void ShowInvalidNameCharsMessage()
{
    // ShowMessageBoxQt catches only what fails inside it; this block covers building the text,
    // which happens before that call.
    try {
        ShowMessageBoxQt(FormatLangText(Lang_e_Message[10], {"\\ / : * ? \" < > |"}),
                         MB_ICONWARNING | MB_OK, 0);
    } catch (...) {
    }
}

int MessageDlgWithCheckBox(const std::string& AMsg, const std::string& ACheckText, int AIcon,
                           int AButtons, bool& AChecked, bool AOnlyOnOK)
{
    try {
        const auto Buttons = QuestionButtons(AButtons);
        QMessageBox Box(ActiveParent());
        PrepareBox(Box, AMsg, AIcon, Buttons);
        // A single ampersand in a caption marks a shortcut key, so each is doubled: "A & B" is set
        // as "A && B" and shows as "A & B".
        auto* Check = new QCheckBox(QString::fromStdString(ACheckText).replace('&', "&&"));
        Check->setChecked(AChecked);
        // The box takes ownership of the check box and deletes it with itself, so the state has to
        // be read before Box goes out of scope.
        Box.setCheckBox(Check);
        Box.setDefaultButton(Buttons[0].Button);
        Box.exec();
        const int Result = CodeOf(Box, Buttons, mrCancel);
        // With AOnlyOnOK set, only mrOk counts; a Yes leaves AChecked as it was, just like Cancel.
        if (!AOnlyOnOK || Result == mrOk)
            AChecked = Check->isChecked();
        return Result;
    } catch (...) {
        return mrCancel;
    }
}

void SetMainFormForPositions(QWidget* AMainForm) { PositionsMainForm = AMainForm; }

void ClearFormPositions() { FormPositions.clear(); }

void SaveRestoreFormPosition(QWidget* AForm, bool ARestore)
{
    try {
        // The name is the key of the list, so a form without one is neither saved nor moved.
        // Trimming serves this test only; the key keeps its blanks.
        if (!AForm || AForm->objectName().trimmed().isEmpty())
            return;
        const QString Name = AForm->objectName();
        auto It = std::find_if(FormPositions.begin(), FormPositions.end(),
                               [&](const TFormPos& P) { return P.Name == Name; });
        if (ARestore) {
            if (It != FormPositions.end()) {
                // move takes the same frame position that pos returned when saving, so a window
                // does not drift by its title bar from one opening to the next.
                AForm->move(It->Left, It->Top);
                return;
            }
            const QWidget* Main = PositionsMainForm.data();
            if (Main) {
                const QRect M = Main->frameGeometry();
                const QSize S = AForm->frameGeometry().size();
                // Half of the spare room goes on each side: a main window at left 100 and 1000
                // wide puts a 400 wide form at 100 + 300 = 400. Without a main form the dialog
                // stays where it is.
                AForm->move(M.left() + (M.width() - S.width()) / 2,
                            M.top() + (M.height() - S.height()) / 2);
            }
            return;
        }
        const QPoint Pos = AForm->pos();
        if (It == FormPositions.end())
            FormPositions.push_back({Name, Pos.x(), Pos.y()});
        else {
            It->Left = Pos.x();
            It->Top = Pos.y();
        }
    } catch (...) {
    }
}

QString PlainToolTip(const QString& AText)
{
    // Empty text has to stay empty, because the markup around it would make a tool tip that is not
    // empty.
    if (AText.isEmpty())
        return QString();
    // Markup of our own around the escaped text: Qt never reads the text
    // itself as markup then, whatever it holds.
    return QStringLiteral("<span style=\"white-space:pre\">") + AText.toHtmlEscaped() +
           QStringLiteral("</span>");
}

namespace {
// The hint shows the text only when the control's font cuts it.
template <typename TControl>
void SetHintIfCut(TControl* AControl)
{
    try {
        if (!AControl)
            return;
        const QString Text = AControl->text();
        const bool Cut = AControl->fontMetrics().horizontalAdvance(Text) > AControl->width();
        // Clears an older hint when the text fits, so this has to be called again after the text
        // or the width changes.
        AControl->setToolTip(Cut ? PlainToolTip(Text) : QString());
    } catch (...) {
    }
}
}  // namespace

void SetLabelHintIfCut(QLabel* ALabel) { SetHintIfCut(ALabel); }
void SetEditHintIfCut(QLineEdit* AEdit) { SetHintIfCut(AEdit); }

void AutoWidthSpeedButton(QToolButton* AButton, int AMargin)
{
    try {
        if (!AButton || AButton->text().isEmpty())
            return;
        // AMargin is the total for both sides. A margin of 10, a 16 pixel icon and a 40 pixel
        // caption give 10 + 16 + 4 + 40 = 70.
        int Width = AMargin;
        if (!AButton->icon().isNull() && AButton->iconSize().width() > 0)
            Width += AButton->iconSize().width() + 4;
        Width += AButton->fontMetrics().horizontalAdvance(AButton->text());
        AButton->setFixedWidth(Width);
    } catch (...) {
    }
}

void AutoWidthCheckBox(QCheckBox* ACheckBox)
{
    try {
        // The width is fixed once and does not follow a later caption or font, so a change of
        // either needs another call.
        if (ACheckBox)
            ACheckBox->setFixedWidth(ACheckBox->fontMetrics().horizontalAdvance(ACheckBox->text()) +
                                     32);
    } catch (...) {
    }
}

bool IsInsideControl(const QWidget* AControl, const QWidget* APanel)
{
    if (!AControl || !APanel)
        return false;
    for (const QWidget* P = AControl->parentWidget(); P; P = P->parentWidget())
        if (P == APanel)
            return true;
    return false;
}

void AddComboBoxHistory(QComboBox* AComboBox)
{
    try {
        if (!AComboBox)
            return;
        // The text is copied before the list changes, because removing the current item can change
        // what the box shows; it is written back at the end.
        const QString Text = AComboBox->currentText();
        if (Text.isEmpty())
            return;
        // Runs from the end because a removal shifts the items after it; going forwards would skip
        // the one that moves into the gap.
        for (int i = AComboBox->count() - 1; i >= 0; --i)
            if (AComboBox->itemText(i) == Text)
                AComboBox->removeItem(i);
        AComboBox->insertItem(0, Text);
        AComboBox->setCurrentIndex(0);
        AComboBox->setEditText(Text);
    } catch (...) {
    }
}
