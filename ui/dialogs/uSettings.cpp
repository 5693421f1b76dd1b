/*
 * Edits a group of global settings through check boxes in a modal dialog. ShowSettings builds the
 * dialog on its stack and runs it; showEvent copies the variables into the boxes and keeps the
 * starting state of two of them, and OK writes the boxes back before it acts on what differs.
 * Cancel goes straight to reject(), so the variables stay as they were.
 */
#include "ui/dialogs/uSettings.h"

#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "ui/common/uMessages.h"
#include "ui/dialogs/uContextMenu.h"
#include "core/e_uHooks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Points at the dialog on ShowSettings' stack and owns nothing; it is null again once exec() has
// returned or thrown.
TfSettings* GSettings = nullptr;

// The box gets no text here; ApplyLanguage supplies it. The parent owns the box, and the column
// only places it in the order of the calls.
QCheckBox* NewBox(QWidget* AParent, QVBoxLayout* AColumn, const char* AName)
{
    auto* Box = new QCheckBox(AParent);
    Box->setObjectName(AName);
    AColumn->addWidget(Box);
    return Box;
}

// A box's text is a language text, shown literally ("&" is no mnemonic);
// the dialog grows to fit it.
void SetBoxText(QCheckBox* ABox, const std::string& AText)
{
    const QString Text = QString::fromStdString(AText).replace('&', "&&");
    ABox->setText(Text);
    ABox->setToolTip(PlainToolTip(QString::fromStdString(AText)));
}

}  // namespace

TfSettings::TfSettings(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fSettings");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // These three are defaults set at construction, so ShowSettings' AOnDialog can replace them
    // before showEvent first reads the paths.
    DataHome = ContextMenuDataHome();
    ProgramPath = QCoreApplication::applicationFilePath().toStdString();
    OnColourSettingChanged = RepaintMainFileLists;
    auto* Column = new QVBoxLayout(this);
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");
    tsMain = new QWidget(pcMain);
    tsMain->setObjectName("tsMain");
    tsMaster = new QWidget(pcMain);
    tsMaster->setObjectName("tsMaster");
    auto* MainColumn = new QVBoxLayout(tsMain);
    cbDontAskOnClose = NewBox(tsMain, MainColumn, "cbDontAskOnClose");
    cbEncryptedInColor = NewBox(tsMain, MainColumn, "cbEncryptedInColor");
    cbContextMenu = NewBox(tsMain, MainColumn, "cbContextMenu");
    MainColumn->addStretch(1);
    auto* MasterColumn = new QVBoxLayout(tsMaster);
    cbMasterShowOnStartup = NewBox(tsMaster, MasterColumn, "cbMasterShowOnStartup");
    cbMasterRemember = NewBox(tsMaster, MasterColumn, "cbMasterRemember");
    cbMasterAutoclose = NewBox(tsMaster, MasterColumn, "cbMasterAutoclose");
    MasterColumn->addStretch(1);
    // The sheets are added untitled, and ApplyLanguage titles them by index, so tsMain must stay
    // at 0 and tsMaster at 1.
    pcMain->addTab(tsMain, QString());
    pcMain->addTab(tsMaster, QString());
    Column->addWidget(pcMain, 1);
    auto* Buttons = new QHBoxLayout();
    Buttons->addStretch(1);
    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    Buttons->addWidget(btnOk);
    Buttons->addWidget(btnCancel);
    Column->addLayout(Buttons);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last because it writes to the tabs, boxes and buttons created above and measures the
    // finished layout.
    ApplyLanguage();
}

void TfSettings::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(Lang_ProgramSettings[0]));
    pcMain->setTabText(0, QString::fromStdString(Lang_ProgramSettings[1]).replace('&', "&&"));
    SetBoxText(cbDontAskOnClose, Lang_ProgramSettings[2]);
    SetBoxText(cbEncryptedInColor, Lang_ProgramSettings[3]);
    SetBoxText(cbContextMenu, Lang_ProgramSettings[4]);
    pcMain->setTabText(1, QString::fromStdString(Lang_ProgramSettings[5]).replace('&', "&&"));
    SetBoxText(cbMasterShowOnStartup, Lang_ProgramSettings[6]);
    SetBoxText(cbMasterRemember, Lang_ProgramSettings[7]);
    SetBoxText(cbMasterAutoclose, Lang_ProgramSettings[8]);
    btnOk->setText(QString::fromStdString(Lang_e_Controls[0]).replace('&', "&&"));
    btnCancel->setText(QString::fromStdString(Lang_e_Controls[1]).replace('&', "&&"));
    // At least the designed client area; wider where the texts need it.
    adjustSize();
    // Each side is taken separately: a layout that needs 400 x 200 gives a dialog of 400 x 241.
    setFixedSize(std::max(width(), 362), std::max(height(), 241));
}

// Covers the boxes that mirror a variable. The context menu box is left out because its state
// comes from IsContextMenuRegistered; see UpdateContextMenuState.
void TfSettings::LoadSettings()
{
    cbDontAskOnClose->setChecked(MainDontAskOnClose);
    cbEncryptedInColor->setChecked(MainEncryptedInColor);
    cbMasterShowOnStartup->setChecked(MasterShowOnStartup);
    cbMasterRemember->setChecked(MasterRecoveryRemember);
    cbMasterAutoclose->setChecked(MasterAutoClose);
}

// The exact reverse of LoadSettings: a box added to one needs its line in the other, or the
// setting is lost or shown wrongly.
void TfSettings::SaveSettings()
{
    MainDontAskOnClose = cbDontAskOnClose->isChecked();
    MainEncryptedInColor = cbEncryptedInColor->isChecked();
    MasterShowOnStartup = cbMasterShowOnStartup->isChecked();
    MasterRecoveryRemember = cbMasterRemember->isChecked();
    MasterAutoClose = cbMasterAutoclose->isChecked();
}

void TfSettings::UpdateContextMenuState()
{
    try {
        // The entry needs a home folder to put its files in and a program
        // it can start; without them the box is hidden.
        const bool Possible = !DataHome.empty() && !ProgramPath.empty() && ProgramPath[0] == '/';
        // ProgramPath must be absolute; the test for an empty path comes first, so that [0] is
        // read only from a path with text.
        cbContextMenu->setVisible(Possible);
        cbContextMenu->setChecked(Possible && IsContextMenuRegistered(DataHome));
    } catch (...) {
        // A failed lookup counts as not registered.
        cbContextMenu->setChecked(false);
    }
    // Taken from the box after either path above, so the baseline equals what the user first sees,
    // even after an exception.
    FContextMenu = cbContextMenu->isChecked();
}

void TfSettings::RegisterContextMenu(bool ARegister)
{
    try {
        std::string Error;
        // The leading :: selects the free function; without it the name would find this
        // one-argument member. Error is filled by the call and shown beneath the general message.
        if (!::RegisterContextMenu(ARegister, DataHome, ProgramPath, Error))
            ShowMessageBoxQt(Lang_e_Message[5] + "\n" + Error, EngineHooks::MB_ICONERROR | EngineHooks::MB_OK, 0);
    } catch (...) {
    }
}

void TfSettings::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    try {
        pcMain->setCurrentIndex(0);
        LoadSettings();
        // The colour setting as it was before editing, which btnOkClick compares with the new
        // value.
        FEncryptedInColor = MainEncryptedInColor;
        UpdateContextMenuState();
    } catch (...) {
    }
}

void TfSettings::btnOkClick()
{
    try {
        // Saving comes first because the colour callback makes the lists repaint, and they should
        // find the new value. With the setting true at showEvent and the box now cleared, false
        // differs from true and the callback runs; an equal value or an unset callback skips it.
        SaveSettings();
        if (MainEncryptedInColor != FEncryptedInColor && OnColourSettingChanged)
            OnColourSettingChanged();
        if (cbContextMenu->isVisible() && cbContextMenu->isChecked() != FContextMenu)
            RegisterContextMenu(cbContextMenu->isChecked());
    } catch (...) {
    }
    // Stands outside the try, so the dialog closes even when a step above threw.
    accept();
}

void RepaintMainFileLists()
{
    for (QWidget* Top : QApplication::topLevelWidgets()) {
        if (Top->objectName() != "fMain")
            continue;
        // Item views draw their rows on the viewport, so that is the widget to update. update()
        // only queues the repaint, and without a window named fMain nothing happens.
        for (const char* Name : {"lvFiles", "lvFilesIcons"})
            for (auto* View : Top->findChildren<QAbstractItemView*>(Name))
                View->viewport()->update();
    }
}

TfSettings* SettingsDialog() { return GSettings; }

void ShowSettings(const std::function<void(TfSettings&)>& AOnDialog)
{
    try {
        // activeWindow() may be null, which leaves the dialog without a parent.
        TfSettings Dialog(QApplication::activeWindow());
        if (AOnDialog)
            AOnDialog(Dialog);
        SaveRestoreFormPosition(&Dialog, true);
        GSettings = &Dialog;
        Dialog.exec();
        GSettings = nullptr;
        SaveRestoreFormPosition(&Dialog, false);
    } catch (...) {
        // Dialog is already destroyed when the handler runs, so the pointer must be cleared here
        // too.
        GSettings = nullptr;
    }
}
