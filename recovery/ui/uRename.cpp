/*
 * Asks for a new name for a file or folder and hands the answer back to the caller as a number and
 * an edited string. A key filter on each of the two edit fields screens typing, and the Rename
 * button checks the whole name again, since pasted text and the name given at the start bypass the
 * filter. ShowRenameQt runs the dialog modally and turns its outcome into the result code, and
 * InstallRecoveryDialogHooks makes it reachable through EngineHooks. The replacement checkbox and
 * character are read from global settings on opening and written back only when a rename is
 * accepted.
 */
#include "recovery/ui/uRename.h"

#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "recovery/ui/uFileExists.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
// Qt takes a single ampersand in a button text as a shortcut mark, so each one is doubled to
// appear literally.
QString ButtonText(const std::string& AText) { return Q(AText).replace("&", "&&"); }

// RightName gives 0 for an acceptable name. Only a text of one UTF-16 unit is tested, so a longer
// one is never reported as forbidden here.
bool Forbidden(const QString& AText) { return AText.size() == 1 && TFiles::RightName(AText.toStdString()) != 0; }

// The first character of a text, whole (a pair of UTF-16 halves stays a pair).
QString FirstCharacter(const QString& AText)
{
    return AText.left(!AText.isEmpty() && AText.at(0).isHighSurrogate() ? 2 : 1);
}

// New name: forbidden characters are dropped. Replacement: one allowed
// character replaces the field's text; Backspace and Enter pass.
class TKeyFilter : public QObject {
public:
    TKeyFilter(QObject* AParent, bool AReplacement) : QObject(AParent), FReplacement(AReplacement) {}
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() != QEvent::KeyPress)
            return QObject::eventFilter(AWatched, AEvent);
        auto* Key = static_cast<QKeyEvent*>(AEvent);
        const QString Text = Key->text();
        // Control characters, such as the text of Ctrl+V, are not printable and go on to the
        // field, so shortcuts keep working.
        if (Key->key() == Qt::Key_Backspace || Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter ||
            Text.isEmpty() || !Text.at(0).isPrint())
            return QObject::eventFilter(AWatched, AEvent);
        // Returning true swallows the key; an allowed character returns false and the field
        // inserts it itself.
        if (!FReplacement)
            return Forbidden(Text);
        if (!Forbidden(Text) && Text != "." && Text != "/")
            static_cast<QLineEdit*>(AWatched)->setText(FirstCharacter(Text));
        // The key is swallowed in either case: an allowed character has already been set as the
        // whole text, and a refused one leaves the old text in place.
        return true;
    }

private:
    bool FReplacement;
};

// Selects the character that RightName objects to, or leaves the selection alone if there is none.
void SelectForbidden(QLineEdit* AEdit)
{
    const int At = TFiles::RightName(AEdit->text().toStdString());
    // The position is used as a 1-based byte offset in UTF-8, while the field counts UTF-16 units,
    // so the bytes before it are converted back and measured. For "é:a" a position of 3 leaves two
    // bytes in front, which are one unit, and the colon at index 1 is selected.
    if (At > 0)
        AEdit->setSelection(QString::fromStdString(AEdit->text().toStdString().substr(0, std::size_t(At - 1))).size(), 1);
}

}  // namespace

TfRename::TfRename(bool AIsFolder, const std::string& AFileName, QWidget* AParent)
    : QDialog(AParent), FIsFolder(AIsFolder)
{
    setObjectName("fRename");
    setModal(true);
    setWindowTitle(Q(Lang_s_Rename[AIsFolder ? 1 : 0]));
    auto* Grid = new QGridLayout(this);
    Grid->addWidget(new QLabel(Q(Lang_s_Rename[AIsFolder ? 4 : 2]), this), 0, 0);
    edOldFileName = new QLineEdit(Q(AFileName), this);
    edOldFileName->setObjectName("edOldFileName");
    edOldFileName->setReadOnly(true);
    edOldFileName->setEnabled(false);
    Grid->addWidget(edOldFileName, 0, 1, 1, 2);
    Grid->addWidget(new QLabel(Q(Lang_s_Rename[AIsFolder ? 5 : 3]), this), 1, 0);
    edNewFileName = new QLineEdit(this);
    edNewFileName->setObjectName("edNewFileName");
    // The field is the filter's parent and so deletes it.
    edNewFileName->installEventFilter(new TKeyFilter(edNewFileName, false));
    Grid->addWidget(edNewFileName, 1, 1, 1, 2);
    cbReplaceSymbols = new QCheckBox(Q(Lang_s_Rename[6]), this);
    cbReplaceSymbols->setObjectName("cbReplaceSymbols");
    edUnknownSymbols = new QLineEdit(this);
    edUnknownSymbols->setObjectName("edUnknownSymbols");
    edUnknownSymbols->setMaximumWidth(40);
    edUnknownSymbols->installEventFilter(new TKeyFilter(edUnknownSymbols, true));
    Grid->addWidget(cbReplaceSymbols, 2, 0, 1, 2);
    Grid->addWidget(edUnknownSymbols, 2, 2);
    auto* Row = new QHBoxLayout();
    Row->addStretch(1);
    btnSkip = new QPushButton(ButtonText(Lang_e_Controls[7]), this);
    btnSkipAll = new QPushButton(ButtonText(Lang_e_Controls[8]), this);
    btnRename = new QPushButton(ButtonText(Lang_e_Controls[9]), this);
    btnRename->setObjectName("btnRename");
    btnRename->setDefault(true);
    for (QPushButton* B : {btnRename, btnSkip, btnSkipAll})
        Row->addWidget(B);
    Grid->addLayout(Row, 3, 0, 1, 3);
    connect(btnRename, &QPushButton::clicked, this, [this] { btnRenameClick(); });
    connect(btnSkip, &QPushButton::clicked, this, [this] { FModalResult = 7; done(7); });
    connect(btnSkipAll, &QPushButton::clicked, this, [this] { FModalResult = 13; done(13); });
    connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this](bool AOn) {
        edUnknownSymbols->setEnabled(AOn);
        // The constructor also triggers this handler while the dialog is still hidden; the
        // visibility test keeps that from moving the focus.
        if (AOn && isVisible())
            edUnknownSymbols->setFocus();
    });
    connect(edNewFileName, &QLineEdit::textChanged, this, [this] { UpdateRename(); });
    cbReplaceSymbols->setChecked(MasterRecoveryCanReplaceSymbols);
    edUnknownSymbols->setText(Q(MasterRecoveryUnknownSymbols));
    // Needed although the handler does the same: toggled is not emitted when the stored setting
    // equals the box's initial unchecked state, and the field would stay enabled.
    edUnknownSymbols->setEnabled(cbReplaceSymbols->isChecked());
    edNewFileName->setText(Q(AFileName).trimmed());
    resize(480, 160);
}

void TfRename::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    edNewFileName->setFocus();
    SelectForbidden(edNewFileName);
}

// Spaces alone count as empty, because the click trims the name too.
void TfRename::UpdateRename()
{
    btnRename->setEnabled(!edNewFileName->text().trimmed().isEmpty());
}

// Accepts the name as typed or with its forbidden characters replaced; on an early return the
// dialog stays open and the settings are untouched.
void TfRename::btnRenameClick()
{
    edNewFileName->setText(edNewFileName->text().trimmed());
    std::string name = edNewFileName->text().toStdString();
    if (TFiles::RightName(name) != 0) {
        if (!cbReplaceSymbols->isChecked()) {
            edNewFileName->setFocus();
            ShowMessageBox(FormatLangText(Lang_e_Message[10], {"\\ / : * ? \" < > |"}),
                           EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            SelectForbidden(edNewFileName);
            return;
        }
        // The replacement is one character, whole in UTF-8 ("é" is two
        // bytes); with none there is nothing to replace with, and the
        // dialog stays open.
        const QString ch = FirstCharacter(edUnknownSymbols->text());
        if (ch.isEmpty()) {
            edUnknownSymbols->setFocus();
            return;
        }
        edNewFileName->setText(Q(ReplaceInvalidNameChars(name, ch.toStdString())));
    }
    MasterRecoveryCanReplaceSymbols = cbReplaceSymbols->isChecked();
    MasterRecoveryUnknownSymbols = edUnknownSymbols->text().toStdString();
    FModalResult = 1;
    done(1);
}

// Returns 1 for Rename, 7 for Skip, 13 for Skip all and 2 when the dialog is dismissed. AFileName
// receives the field's text after each of these, so the caller must look at the result before
// using it.
int ShowRenameQt(bool AIsFolder, std::string& AFileName)
{
    try {
        TfRename Dialog(AIsFolder, AFileName, QApplication::activeWindow());
        int Result = Dialog.exec();
        AFileName = Dialog.edNewFileName->text().toStdString();
        if (Result == 0)
            Result = 2;  // the close box
        return Result;
    } catch (...) {
        // An exception must not reach the caller through the hook, so it counts as Skip for this
        // one item.
        return 7;
    }
}

void InstallRecoveryDialogHooks()
{
    EngineHooks::ShowFileExists = ShowFileExistsQt;
    EngineHooks::ShowRename = ShowRenameQt;
}
