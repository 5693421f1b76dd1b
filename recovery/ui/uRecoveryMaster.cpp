/*
 * Runs the modal wizard that saves the selected files to a folder, a ZIP archive or an FTP server.
 * The option pages move values between their controls and the shared Master... settings through
 * ApplySettings, true towards the form and false back. TfRecoveryMaster makes its pages when they
 * are first needed, docks them on numbered sheets of one stack, and btnNextClick validates the
 * current sheet, prepares the next and calls ShowPage. RunSave, RunZip and RunFTP do the work
 * inside that same click, so FActivePage and FWorking decide what Next, Back, Escape and a window
 * close may do meanwhile.
 */
#include "recovery/ui/uRecoveryMaster.h"

#include "core/e_uAnalyse.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"
#include "recovery/e_uRecoveryLink.h"
#include "recovery/ui/uFTPPages.h"
#include "ui/common/uMessages.h"
#include "ui/common/uWizardFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLocale>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// Points at the wizard on the stack of RunRecoveryMaster while that call lasts and is null
// otherwise. It owns nothing; a set value also makes a second RunRecoveryMaster return at once.
TfRecoveryMaster* TheMaster = nullptr;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
// Qt reads a single "&" in a button text as the shortcut mark, so it is doubled to show as itself:
// "Save & Exit" is passed on as "Save && Exit".
QString ButtonText(const std::string& AText) { return Q(AText).replace("&", "&&"); }

std::string Trimmed(const QString& AText) { return AText.trimmed().toStdString(); }

// The replacement field holds one character that names may hold.
class TSymbolFilter : public QObject {
public:
    using QObject::QObject;
    // Sees key presses before the line edit does and decides the field's new content itself. The
    // watched object is cast to QLineEdit without a check, so install this filter on line edits
    // only.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() != QEvent::KeyPress)
            return QObject::eventFilter(AWatched, AEvent);
        auto* Key = static_cast<QKeyEvent*>(AEvent);
        const QString Text = Key->text();
        // Backspace, Enter and keys without printable text, such as the arrows, go on to the edit,
        // so the field can still be emptied and the dialog still gets Enter.
        if (Key->key() == Qt::Key_Backspace || Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter ||
            Text.isEmpty() || !Text.at(0).isPrint())
            return QObject::eventFilter(AWatched, AEvent);
        const std::string ch = Text.left(1).toStdString();
        // setText replaces the whole content instead of inserting, which keeps typed input to one
        // character: with "_" in the field, typing "-" leaves "-" and not "_-". A character that
        // IsValidSaveFileName refuses leaves the field as it was.
        if (IsValidSaveFileName(ch))
            static_cast<QLineEdit*>(AWatched)->setText(Text.left(1));
        // Swallows the key in both cases. Passed on, an accepted character would be typed a second
        // time and a refused one would get in after all.
        return true;
    }
};

// A sheet's path row: its caption above, the line edit "edPath" and the
// "..." button beside it (what the button opens is the sheet's own).
void AddPathRow(QWidget* ASheet, QVBoxLayout* AColumn, QLabel*& ACaption, QLineEdit*& AEdit, QPushButton*& AButton)
{
    // The three reference parameters are the page's own member pointers; they are set here so that
    // the caller can name the widgets and connect signals after the call.
    ACaption = new QLabel(ASheet);
    AColumn->addWidget(ACaption);
    auto* Row = new QHBoxLayout();
    AEdit = new QLineEdit(ASheet);
    AEdit->setObjectName("edPath");
    AButton = new QPushButton("...", ASheet);
    // Push buttons in a QDialog take over Enter when they have the focus; switching that off
    // leaves Enter to the wizard's default button.
    AButton->setAutoDefault(false);
    Row->addWidget(AEdit, 1);
    Row->addWidget(AButton);
    AColumn->addLayout(Row);
}

// A sheet's row for characters names may not hold: the check box and the
// one-character replacement field ("_" at first), which the box enables and,
// while the sheet shows, gives the focus.
void AddSymbolRow(QWidget* ASheet, QVBoxLayout* AColumn, QCheckBox*& ACheck, QLineEdit*& AEdit)
{
    auto* Row = new QHBoxLayout();
    ACheck = new QCheckBox(ASheet);
    AEdit = new QLineEdit("_", ASheet);
    AEdit->setMaximumWidth(40);
    AEdit->setEnabled(false);
    // The filter is a child of the edit it watches, so Qt deletes both together.
    AEdit->installEventFilter(new TSymbolFilter(AEdit));
    Row->addWidget(ACheck);
    Row->addWidget(AEdit);
    Row->addStretch(1);
    AColumn->addLayout(Row);
    QObject::connect(ACheck, &QCheckBox::toggled, ASheet, [ASheet, Edit = AEdit](bool AOn) {
        Edit->setEnabled(AOn);
        // PrepareInfo may tick the box while the sheet is still hidden; the focus moves only when
        // the tick happens on a sheet the user can see.
        if (AOn && ASheet->isVisible())
            Edit->setFocus();
    });
}

}  // namespace

// ---- Target choice ----

TfrmCheckRecoverType::TfrmCheckRecoverType(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmCheckRecoverType");
    auto* Column = new QVBoxLayout(this);
    lblComments = new QLabel(this);
    lblComments->setObjectName("lblComments");
    lblComments->setWordWrap(true);
    // Plain text keeps Qt from guessing that a translated text with angle brackets is HTML.
    lblComments->setTextFormat(Qt::PlainText);
    Column->addWidget(lblComments);
    Column->addSpacing(12);
    rbSave = new QRadioButton(this);
    rbSave->setObjectName("rbSave");
    rbCreateZIP = new QRadioButton(this);
    rbCreateZIP->setObjectName("rbCreateZIP");
    rbUploadFTP = new QRadioButton(this);
    rbUploadFTP->setObjectName("rbUploadFTP");
    // Checked before the signals are connected, so this does not reach rbClick; the direct call at
    // the end of the constructor sets the type and the description.
    rbSave->setChecked(true);
    for (QRadioButton* B : {rbSave, rbCreateZIP, rbUploadFTP}) {
        Column->addWidget(B);
        // A change of choice emits toggled twice, for the button that goes off and for the one
        // that goes on. Only the second is acted on.
        connect(B, &QRadioButton::toggled, this, [this, B](bool AOn) {
            if (AOn)
                rbClick(B);
        });
    }
    Column->addStretch(1);
    cbRememberMyChoice = new QCheckBox(this);
    cbRememberMyChoice->setObjectName("cbRememberMyChoice");
    Column->addWidget(cbRememberMyChoice);
    rbClick(rbSave);
}

// Fills the captions and then loads the settings. In the language table each target has its
// caption at an even entry (2, 4, 6) and its description right after it (3, 5, 7), which rbClick
// reads. With AShowRemember false the box is hidden, and ApplySettings(false) then leaves the
// remembered flag alone.
void TfrmCheckRecoverType::PrepareInfo(bool AShowRemember)
{
    rbSave->setText(Q(Lang_MasterRecoverType[2]));
    rbCreateZIP->setText(Q(Lang_MasterRecoverType[4]));
    rbUploadFTP->setText(Q(Lang_MasterRecoverType[6]));
    cbRememberMyChoice->setText(Q(Lang_MasterRecoverType[8]));
    cbRememberMyChoice->setVisible(AShowRemember);
    ApplySettings(true);
}

// Selects the radio button for a target and brings FRecoverType and the description in line with
// it.
void TfrmCheckRecoverType::SetRecoverType(TRecoverType AType)
{
    FRecoverType = AType;
    QRadioButton* B = AType == TRecoverType::rtCreateZIP ? rbCreateZIP
                      : AType == TRecoverType::rtUploadFTP ? rbUploadFTP
                                                           : rbSave;
    // A target this build cannot write falls back to the folder.
    if (!B->isEnabled())
        B = rbSave;
    B->setChecked(true);
    // setChecked emits nothing when the button is checked already, so the type and text are
    // updated by a direct call. After a fall back to the folder this also replaces the type stored
    // at the top with rtSave.
    rbClick(B);
}

// MasterRecoveryType holds 1 for ZIP, 2 for FTP and 0 for the folder. Another value, say 7,
// selects the folder and is stored as 0 the next time the page is written back.
void TfrmCheckRecoverType::ApplySettings(bool AToForm)
{
    if (AToForm) {
        SetRecoverType(MasterRecoveryType == 1   ? TRecoverType::rtCreateZIP
                       : MasterRecoveryType == 2 ? TRecoverType::rtUploadFTP
                                                 : TRecoverType::rtSave);
        cbRememberMyChoice->setChecked(MasterRecoveryRemember);
    } else {
        MasterRecoveryType = rbCreateZIP->isChecked() ? 1 : rbUploadFTP->isChecked() ? 2 : 0;
        // isHidden is true only if the box itself was hidden, unlike isVisible, which also depends
        // on its parents. A box that was not offered must not overwrite the user's earlier answer.
        if (!cbRememberMyChoice->isHidden())
            MasterRecoveryRemember = cbRememberMyChoice->isChecked();
    }
}

// Derives the target from the button; whatever is neither the ZIP nor the FTP button counts as the
// folder. The description shown is table entry 3, 5 or 7 accordingly.
void TfrmCheckRecoverType::rbClick(QRadioButton* AButton)
{
    FRecoverType = AButton == rbCreateZIP   ? TRecoverType::rtCreateZIP
                   : AButton == rbUploadFTP ? TRecoverType::rtUploadFTP
                                            : TRecoverType::rtSave;
    lblComments->setText(Q(Lang_MasterRecoverType[FRecoverType == TRecoverType::rtSave        ? 3
                                                  : FRecoverType == TRecoverType::rtCreateZIP ? 5
                                                                                              : 7]));
}

// Runs rbClick again for the checked button, so that the stored type and the description match it
// when the wizard shows this page or comes back to it.
void TfrmCheckRecoverType::ShowInfo()
{
    rbClick(rbCreateZIP->isChecked() ? rbCreateZIP : rbUploadFTP->isChecked() ? rbUploadFTP : rbSave);
}

// ---- Folder options ----

TfrmSaveOptions::TfrmSaveOptions(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmSaveOptions");
    auto* Column = new QVBoxLayout(this);
    AddPathRow(this, Column, lblPath, edPath, btnPath);
    btnPath->setObjectName("btnPath");
    Column->addSpacing(8);
    cbRestoreFolders = new QCheckBox(this);
    cbRestoreFolders->setObjectName("cbRestoreFolders");
    cbRecoveryADS = new QCheckBox(this);
    cbRecoveryADS->setObjectName("cbRecoveryADS");
    Column->addWidget(cbRestoreFolders);
    Column->addWidget(cbRecoveryADS);
    AddSymbolRow(this, Column, cbReplaceSymbols, edUnknownSymbols);
    cbReplaceSymbols->setObjectName("cbReplaceSymbols");
    edUnknownSymbols->setObjectName("edUnknownSymbols");
    Column->addStretch(1);
    lblSpaceRequired = new QLabel(this);
    lblSpaceRequired->setObjectName("lblSpaceRequired");
    lblSpaceAvailable = new QLabel(this);
    lblSpaceAvailable->setObjectName("lblSpaceAvailable");
    Column->addWidget(lblSpaceRequired);
    Column->addWidget(lblSpaceAvailable);
    // Typing, the folder dialog and ApplySettings all change the edit's text, so this one
    // connection keeps the free space figure up to date for the three of them.
    connect(edPath, &QLineEdit::textChanged, this, [this] { edPathChange(); });
    connect(btnPath, &QPushButton::clicked, this, [this] {
        const QString Folder = QFileDialog::getExistingDirectory(this, Q(Lang_MasterSaveOptions[7]), edPath->text().trimmed(),
                                                                 QFileDialog::ShowDirsOnly);
        // A cancelled dialog returns an empty string; the path already entered then stays.
        if (!Folder.isEmpty())
            edPath->setText(Folder);
    });
}

// ASpaceRequired is a byte count that btnNextClick takes from the progress page's Save, so that
// page has to be prepared before this one.
void TfrmSaveOptions::PrepareInfo(std::int64_t ASpaceRequired)
{
    lblPath->setText(Q(Lang_MasterSaveOptions[2]));
    cbRestoreFolders->setText(Q(Lang_MasterSaveOptions[4]));
    cbRecoveryADS->setText(Q(Lang_MasterSaveOptions[5]));
    cbReplaceSymbols->setText(Q(Lang_MasterSaveOptions[6]));
    lblSpaceRequired->setText(Q(FormatLangText(Lang_MasterSaveOptions[9], {FormatSize(0, ASpaceRequired)})));
    ApplySettings(true);
}

// Loads the page from the settings or stores it back. The folders flag and the two symbol settings
// are shared with the ZIP page, so a choice made on one of them shows up on the other.
void TfrmSaveOptions::ApplySettings(bool AToForm)
{
    if (AToForm) {
        const QString Path = Q(MasterRecoveryPath).trimmed();
        // Without a stored path, or with one of blanks only, a default folder is proposed; its
        // name comes from the language table.
        edPath->setText(Path.isEmpty() ? Q(DefaultOutputFolder(Lang_MasterSaveOptions[8])) : Path);
        cbRestoreFolders->setChecked(MasterRecoveryFolders);
        cbRecoveryADS->setChecked(MasterRecoveryADS);
        cbReplaceSymbols->setChecked(MasterRecoveryCanReplaceSymbols);
        edUnknownSymbols->setText(Q(MasterRecoveryUnknownSymbols));
        // toggled is emitted only when the tick changes, so the field's enabled state is set
        // outright instead of relying on that signal.
        edUnknownSymbols->setEnabled(cbReplaceSymbols->isChecked());
        // setText emits nothing when the path is the same as before, yet the free space may have
        // changed since; hence the direct call.
        edPathChange();
    } else {
        MasterRecoveryPath = Trimmed(edPath->text());
        MasterRecoveryFolders = cbRestoreFolders->isChecked();
        MasterRecoveryADS = cbRecoveryADS->isChecked();
        MasterRecoveryCanReplaceSymbols = cbReplaceSymbols->isChecked();
        MasterRecoveryUnknownSymbols = edUnknownSymbols->text().toStdString();
    }
}

std::string TfrmSaveOptions::OutputFolder() const { return Trimmed(edPath->text()); }

// Tests the path as it stands in the edit, not the stored setting. btnNextClick combines the
// result with LargerThanFAT before it starts a folder save.
bool TfrmSaveOptions::DriveFAT() const { return IsFATTarget(OutputFolder()); }

// Shows the free space at the entered target. Where it cannot be found, as with a half typed path,
// the label is cleared so that the figure of an earlier path does not stay behind.
void TfrmSaveOptions::edPathChange()
{
    std::int64_t Free = 0;
    if (GetTargetFreeSpace(OutputFolder(), Free))
        lblSpaceAvailable->setText(Q(FormatLangText(Lang_MasterSaveOptions[10], {FormatSize(0, Free)})));
    else
        lblSpaceAvailable->clear();
}

// ---- Progress ----

TfrmSaveProgress::TfrmSaveProgress(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmSaveProgress");
    auto* Column = new QVBoxLayout(this);
    Column->addStretch(1);
    lblRecoveryFile = new QLabel("Recovering...", this);
    lblRecoveryFile->setObjectName("lblRecoveryFile");
    lblRecoveryFile->setTextFormat(Qt::PlainText);
    lblRecoveryFile->setMinimumWidth(100);
    // An Ignored width keeps a long file name from stretching the wizard; the label takes the
    // width the layout gives it, and ShowHint shortens the text to fit.
    lblRecoveryFile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pbMain = new QProgressBar(this);
    pbMain->setObjectName("pbMain");
    pbMain->setRange(0, 100);
    pbMain->setTextVisible(false);
    lblProgress = new QLabel("Progress: 0%", this);
    lblProgress->setObjectName("lblProgress");
    Column->addWidget(lblRecoveryFile);
    Column->addWidget(pbMain);
    Column->addWidget(lblProgress);
    Column->addStretch(2);
    // Started and stopped by Recovery. Its ticks arrive only when events are processed, so during
    // the save the file name changes no more often than the save lets events through.
    tmrRecoveryHint = new QTimer(this);
    tmrRecoveryHint->setInterval(400);
    connect(tmrRecoveryHint, &QTimer::timeout, this, [this] { ShowHint(); });
    // The bar and the text get separate values: APosition is on the bar's scale of 0 to 100,
    // APercent goes into the caption. Save is a member of this page, so the captured pointer stays
    // valid as long as the callback exists.
    Save.OnProgress = [this](int APosition, std::int64_t APercent) {
        pbMain->setValue(APosition);
        lblProgress->setText(Q(FormatLangText(Lang_MasterSaveProgress[4], {std::to_string(APercent)})));
    };
}

// Returns the page and its Save to the starting state before a new run. An exception ends the
// preparation early but does not reach the wizard, which goes on to its next step.
void TfrmSaveProgress::PrepareInfo()
{
    try {
        lblRecoveryFile->setText(Q(Lang_MasterSaveProgress[2]));
        Save.PrepareInfo();
        pbMain->setValue(0);
        lblProgress->setText(Q(FormatLangText(Lang_MasterSaveProgress[4], {"0"})));
    } catch (...) {
    }
}

// Must come before the folder options are filled: btnNextClick reads Save.RecoverySize straight
// after this call.
void TfrmSaveProgress::PrepareRecovery()
{
    Save.PrepareRecovery();
}

// Polled by the timer and called once by Recovery. A negative index means that no file is in hand,
// and the text shown last is kept.
void TfrmSaveProgress::ShowHint()
{
    const std::int32_t File = Save.CurrentRecoveringFile;
    if (File >= 0) {
        const QString Name = Q(RecoveryMasterLink->GetFileName(File)).trimmed();
        const QString Text = Q(FormatLangText(Lang_MasterSaveProgress[3], {Name.toStdString()}));
        // Cuts the text at its right end to the label's current width, but never plans for less
        // than 100 pixels: a label 60 wide is treated as 100 wide.
        lblRecoveryFile->setText(lblRecoveryFile->fontMetrics().elidedText(Text, Qt::ElideRight,
                                                                          std::max(100, lblRecoveryFile->width())));
    }
}

// Runs the whole save and returns when it has ended or failed. Results are not returned; RunSave
// reads the failure count and the first failure from Save.
void TfrmSaveProgress::Recovery(const std::string& AFolder)
{
    try {
        Save.OutputFolder = AFolder;
        // The timer fires for the first time after 400 ms, so the hint is refreshed once by hand
        // before it starts.
        ShowHint();
        tmrRecoveryHint->start();
        Save.Recovery();
    } catch (...) {
    }
    // Placed after the catch so that the timer also stops when the save throws.
    tmrRecoveryHint->stop();
}

void TfrmSaveProgress::CloseInfo()
{
    // A progress value of 0 returns the window title to its plain form,
    // also after a save that stopped below 100 %.
    ReportTaskbarProgressValue(0);
    ReportTaskbarProgressState(0);
}

// ---- ZIP options ----

TfrmZIPOptions::TfrmZIPOptions(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmZIPOptions");
    auto* Column = new QVBoxLayout(this);
    AddPathRow(this, Column, lblPath, edPath, btnPath);
    cbRestoreFolders = new QCheckBox(this);
    cbRestoreFolders->setChecked(true);
    Column->addWidget(cbRestoreFolders);
    AddSymbolRow(this, Column, cbReplaceSymbols, edUnknownSymbols);
    lblCompression = new QLabel(this);
    Column->addWidget(lblCompression);
    auto* MethodRow = new QHBoxLayout();
    rbCompressionStore = new QRadioButton(this);
    rbCompressionFast = new QRadioButton(this);
    rbCompressionNormal = new QRadioButton(this);
    rbCompressionBest = new QRadioButton(this);
    rbCompressionNormal->setChecked(true);
    for (QRadioButton* B : {rbCompressionStore, rbCompressionFast, rbCompressionNormal, rbCompressionBest})
        MethodRow->addWidget(B);
    MethodRow->addStretch(1);
    Column->addLayout(MethodRow);
    auto* VolumeRow = new QHBoxLayout();
    cbVolumes = new QCheckBox(this);
    cbVolumes->setObjectName("cbVolumes");
    cmbVolumes = new QComboBox(this);
    cmbVolumes->setObjectName("cmbVolumes");
    cmbVolumes->setEditable(true);
    cmbVolumesType = new QComboBox(this);
    cmbVolumesType->setObjectName("cmbVolumesType");
    // The entries are added blank to give both boxes their fixed number of items and a selectable
    // index; PrepareInfo puts in the translated captions.
    for (int i = 0; i < 6; ++i)
        cmbVolumes->addItem(QString());
    for (int i = 0; i < 4; ++i)
        cmbVolumesType->addItem(QString());
    // Index 2 in both boxes belongs together: the third preset is "1 MB" and the third unit is the
    // same MB text, Lang_e_General[2].
    cmbVolumes->setCurrentIndex(2);
    cmbVolumesType->setCurrentIndex(2);
    cmbVolumes->setEnabled(false);
    cmbVolumesType->setEnabled(false);
    VolumeRow->addWidget(cbVolumes);
    VolumeRow->addWidget(cmbVolumes);
    VolumeRow->addWidget(cmbVolumesType);
    VolumeRow->addStretch(1);
    Column->addLayout(VolumeRow);
    auto* PasswordRow = new QHBoxLayout();
    cbPassword = new QCheckBox(this);
    cbPassword->setObjectName("cbPassword");
    edPassword = new QLineEdit(this);
    edPassword->setObjectName("edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setEnabled(false);
    PasswordRow->addWidget(cbPassword);
    PasswordRow->addWidget(edPassword, 1);
    Column->addLayout(PasswordRow);
    Column->addStretch(1);
    connect(cbVolumes, &QCheckBox::toggled, this, [this](bool AOn) {
        cmbVolumes->setEnabled(AOn);
        cmbVolumesType->setEnabled(AOn);
    });
    connect(cbPassword, &QCheckBox::toggled, edPassword, &QLineEdit::setEnabled);
    connect(cmbVolumes, &QComboBox::currentTextChanged, this, [this] { cmbVolumesChange(); });
    connect(btnPath, &QPushButton::clicked, this, [this] {
        const QString Name = QFileDialog::getSaveFileName(this, QString(), edPath->text().trimmed(),
                                                          Q(Lang_MasterZIPOptions[12]) + " (*.zip)");
        // Adds the extension only when it is missing, whatever its case: "a" becomes "a.zip",
        // "a.ZIP" stays, "a.rar" becomes "a.rar.zip". An empty name means the dialog was
        // cancelled.
        if (!Name.isEmpty())
            edPath->setText(Name.endsWith(".zip", Qt::CaseInsensitive) ? Name : Name + ".zip");
    });
}

void TfrmZIPOptions::PrepareInfo()
{
    lblPath->setText(Q(Lang_MasterZIPOptions[2]));
    cbRestoreFolders->setText(Q(Lang_MasterZIPOptions[3]));
    cbReplaceSymbols->setText(Q(Lang_MasterZIPOptions[4]));
    lblCompression->setText(Q(Lang_MasterZIPOptions[5]));
    rbCompressionStore->setText(Q(Lang_MasterZIPOptions[6]));
    rbCompressionFast->setText(Q(Lang_MasterZIPOptions[7]));
    rbCompressionNormal->setText(Q(Lang_MasterZIPOptions[8]));
    rbCompressionBest->setText(Q(Lang_MasterZIPOptions[9]));
    cbVolumes->setText(Q(Lang_MasterZIPOptions[10]));
    cbPassword->setText(Q(Lang_MasterZIPOptions[11]));
    const QString KB = Q(Lang_e_General[1]), MB = Q(Lang_e_General[2]);
    // The order is fixed, because VolumeSize passes the index of the preset to PresetVolumeSize.
    // The last caption follows the locale, for example "4,095 MB (FAT32)"; 4096 MB would be one
    // byte more than a FAT32 file can hold.
    const QString Presets[] = {"100 " + KB, "512 " + KB, "1 " + MB, "5 " + MB, "100 " + MB,
                               QLocale().toString(4095) + " " + MB + " (FAT32)"};
    // The index is kept across the renaming, so the page shows the same preset with its new
    // caption.
    const int Selected = cmbVolumes->currentIndex();
    for (int i = 0; i < 6; ++i)
        cmbVolumes->setItemText(i, Presets[i]);
    cmbVolumes->setCurrentIndex(Selected);
    for (int i = 0; i < 4; ++i)
        cmbVolumesType->setItemText(i, Q(Lang_e_General[i]));
    ApplySettings(true);
}

// Only the path, the folders flag and the symbol settings are stored. Compression, volumes and
// password live in the controls alone: they last as long as this wizard, and RunZip reads them
// from there.
void TfrmZIPOptions::ApplySettings(bool AToForm)
{
    if (AToForm) {
        edPath->setText(Q(MasterZIPFile).trimmed());
        cbRestoreFolders->setChecked(MasterRecoveryFolders);
        cbReplaceSymbols->setChecked(MasterRecoveryCanReplaceSymbols);
        // The field is meant for one character, so a longer stored value is cut: "__" loads as
        // "_".
        edUnknownSymbols->setText(Q(MasterRecoveryUnknownSymbols).left(1));
    } else {
        MasterZIPFile = Trimmed(edPath->text());
        MasterRecoveryFolders = cbRestoreFolders->isChecked();
        MasterRecoveryCanReplaceSymbols = cbReplaceSymbols->isChecked();
        MasterRecoveryUnknownSymbols = edUnknownSymbols->text().toStdString();
    }
}

std::string TfrmZIPOptions::FileName() const { return edPath->text().toStdString(); }

// Normal is the answer whenever none of the other three buttons is checked.
TCompressionMethod TfrmZIPOptions::CompressionMethod() const
{
    return rbCompressionStore->isChecked() ? TCompressionMethod::cmStore
           : rbCompressionFast->isChecked() ? TCompressionMethod::cmFast
           : rbCompressionBest->isChecked() ? TCompressionMethod::cmBest
                                            : TCompressionMethod::cmNormal;
}

// Gives the size of one volume, or 0 when splitting is off, even if a size is still shown in the
// disabled box.
std::int64_t TfrmZIPOptions::VolumeSize() const
{
    if (!cbVolumes->isChecked())
        return 0;
    // A preset stands for the size it names under every number format.
    const int Preset = cmbVolumes->findText(cmbVolumes->currentText());
    // findText gives -1 for a size the user typed himself; a text equal to a caption is looked up
    // by its index and never parsed.
    if (Preset >= 0 && cmbVolumes->currentText() == cmbVolumes->itemText(Preset))
        return PresetVolumeSize(Preset);
    const QLocale L;
    // A typed size takes its unit from the second box. The locale's separators go along because
    // "1.500" is fifteen hundred in one locale and one and a half in another.
    return ParseVolumeSize(cmbVolumes->currentText().toStdString(), cmbVolumesType->currentIndex(),
                           QString(L.groupSeparator()).toStdString(), QString(L.decimalPoint()).toStdString());
}

// An unticked box gives an empty password even though the disabled edit may still hold text.
// Blanks at both ends are dropped: " abc " is used as "abc".
std::string TfrmZIPOptions::Password() const
{
    return cbPassword->isChecked() ? Trimmed(edPassword->text()) : std::string();
}

// Sets the unit box from the unit written in the size box. "4,095 MB (FAT32)" is lowered, cut
// after the first blank to "mb (fat32)", then cut at the next blank to "mb", which matches unit 2.
void TfrmZIPOptions::cmbVolumesChange()
{
    QString Text = cmbVolumes->currentText().toLower().trimmed();
    const int Blank = Text.indexOf(' ');
    // A bare number such as "700" names no unit, so the unit chosen before stays.
    if (Blank < 0)
        return;
    Text = Text.mid(Blank + 1).trimmed();
    Text = Text.left(Text.indexOf(' ') < 0 ? Text.size() : Text.indexOf(' '));
    // Both sides are compared in lower case, so "100 mb" typed by hand works too. An unknown unit
    // matches nothing and leaves the box unchanged.
    for (int i = 0; i < cmbVolumesType->count(); ++i)
        if (cmbVolumesType->itemText(i).toLower() == Text) {
            cmbVolumesType->setCurrentIndex(i);
            break;
        }
}

TfrmZIPProgress::TfrmZIPProgress(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmZIPProgress");
    auto* Column = new QVBoxLayout(this);
    Column->addStretch(1);
    pbMain = new QProgressBar(this);
    pbMain->setRange(0, 100);
    pbMain->setTextVisible(false);
    lblProgress = new QLabel("Progress: 0%", this);
    Column->addWidget(pbMain);
    Column->addWidget(lblProgress);
    Column->addStretch(2);
    // Shows the growing file count while the ZIP run lists its files. OnStep starts and stops it,
    // so it does not tick during compression.
    tmrList = new QTimer(this);
    tmrList->setInterval(300);
    connect(tmrList, &QTimer::timeout, this, &TfrmZIPProgress::ShowListed);
    Zip.OnProgress = [this](int APosition) {
        pbMain->setValue(APosition);
        // The bar moves in every step, but the label shows a percentage only while compressing;
        // during listing it belongs to the file count.
        if (Zip.Step() == TRecoveryStep::rsCompress)
            lblProgress->setText(Q(FormatLangText(Lang_MasterZIPProgress[4], {std::to_string(APosition)})));
    };
    // The run reports a change of step here. Listing resets the count to 0 and starts the timer;
    // any other step stops it and changes the wizard's comment line, if the wizard has set
    // OnSetComments.
    Zip.OnStep = [this](TRecoveryStep AStep) {
        if (AStep == TRecoveryStep::rsList) {
            lblProgress->setText(Q(FormatLangText(Lang_MasterZIPProgress[3], {FormatNumber(0)})));
            tmrList->start();
        } else {
            tmrList->stop();
            if (OnSetComments)
                OnSetComments(Lang_MasterZIPProgress[2]);
        }
    };
}

// Reads the count at each tick instead of being told about each file. The step is checked again so
// that a late tick cannot overwrite the percentage with a count.
void TfrmZIPProgress::ShowListed()
{
    if (Zip.Step() == TRecoveryStep::rsList)
        lblProgress->setText(Q(FormatLangText(Lang_MasterZIPProgress[3],
                                              {FormatNumber(static_cast<std::int64_t>(Zip.ListedCount()))})));
}

// ---- Finish ----

TfrmFinish::TfrmFinish(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmFinish");
    auto* Column = new QVBoxLayout(this);
    Column->addStretch(1);
    lblResult = new QLabel(this);
    lblResult->setObjectName("lblResult");
    lblResult->setWordWrap(true);
    lblResult->setAlignment(Qt::AlignCenter);
    lblResult->setTextFormat(Qt::PlainText);
    Column->addWidget(lblResult);
    lblMain = new QLabel(this);
    lblMain->setObjectName("lblMain");
    lblMain->setAlignment(Qt::AlignCenter);
    lblMain->setWordWrap(true);
    Column->addWidget(lblMain);
    auto* Row = new QHBoxLayout();
    Row->addStretch(1);
    int Tag = 0;
    // Each pair holds the address of a member pointer, so the loop can fill the members. Tag runs
    // 0, 1, 2 in this order and is what ShareAddress receives; reordering the pairs would send a
    // click to the wrong service.
    for (auto [Button, Name] : {std::pair{&imgFacebook, "Facebook"}, std::pair{&imgTwitter, "Twitter"},
                                std::pair{&imgVk, "VK"}}) {
        *Button = new QPushButton(Name, this);
        (*Button)->setObjectName(QString("img") + (Tag == 2 ? "Vk" : Name));
        (*Button)->setToolTip(Name);
        (*Button)->setCursor(Qt::PointingHandCursor);
        (*Button)->setAutoDefault(false);
        (*Button)->setMinimumSize(63, 40);
        // Tag is captured by value, so each button keeps its own number although the loop goes on
        // counting.
        connect(*Button, &QPushButton::clicked, this, [this, Tag] { imgButtonClick(Tag); });
        Row->addWidget(*Button);
        ++Tag;
    }
    Row->addStretch(1);
    Column->addLayout(Row);
    Column->addStretch(1);
    auto* Bottom = new QHBoxLayout();
    cbAutoClose = new QCheckBox(this);
    cbAutoClose->setObjectName("cbAutoClose");
    cbOpenFolder = new QCheckBox(this);
    cbOpenFolder->setObjectName("cbOpenFolder");
    Bottom->addWidget(cbAutoClose);
    Bottom->addWidget(cbOpenFolder);
    Bottom->addStretch(1);
    Column->addLayout(Bottom);
    connect(cbAutoClose, &QCheckBox::toggled, this, [this](bool AOn) {
        // The setting follows the box at once, but only where the box is offered; setChecked on a
        // hidden box must not change it.
        if (!cbAutoClose->isHidden())
            MasterAutoClose = AOn;
    });
}

// The two boxes exclude each other: the one for opening the folder shows only if it is asked for
// and auto-close is not. Visibility is set before the tick because the toggled handler looks at
// it.
void TfrmFinish::PrepareInfo(bool, bool AShowAutoClose, bool AShowOpenFolder)
{
    lblMain->setText(Q(Lang_s_Community[4]));
    cbAutoClose->setText(Q(Lang_MasterFinish[2]));
    cbOpenFolder->setText(Q(Lang_MasterFinish[3]));
    cbAutoClose->setVisible(AShowAutoClose);
    cbOpenFolder->setVisible(AShowOpenFolder && !AShowAutoClose);
    cbAutoClose->setChecked(MasterAutoClose);
    imgVk->setVisible(IsRussianOrUkrainian());
}

void TfrmFinish::imgButtonClick(int ATag)
{
    // bounded(3) gives 0, 1 or 2, so one of the message texts 5, 6 and 7 is picked at random.
    const std::string Message = FormatLangText(Lang_s_Community[5 + QRandomGenerator::global()->bounded(3)], {"Velmora"});
    ShellOpen(ShareAddress(ATag, Message));
}

// ---- The wizard ----

TfRecoveryMaster* RecoveryMaster() { return TheMaster; }

bool IsRecoveryMasterShowing() { return TheMaster && TheMaster->isVisible(); }

// Shows the wizard modally and returns after it has closed. The wizard lives on this call's stack,
// so a pointer from RecoveryMaster() must not be kept beyond it.
void RunRecoveryMaster(TRecoverySender ASender, const TRecoverySelectionSource& ASource, QWidget* AParent)
{
    if (TheMaster)
        return;
    try {
        TfRecoveryMaster Master(ASender, ASource, AParent);
        // Set before exec so that code running while the wizard is open can find it through
        // RecoveryMaster().
        TheMaster = &Master;
        SaveRestoreFormPosition(&Master, true);
        Master.exec();
        SaveRestoreFormPosition(&Master, false);
    } catch (...) {
    }
    // Reached after a normal end and after an exception alike. Left set, it would point at a
    // destroyed wizard and block each later call.
    TheMaster = nullptr;
}

TfRecoveryMaster::TfRecoveryMaster(TRecoverySender ASender, const TRecoverySelectionSource& ASource,
                                   QWidget* AParent)
    : QDialog(AParent), FRecoverySender(ASender), FSource(ASource)
{
    setObjectName("fRecoveryMaster");
    // Makes 12 sheets, numbered 0 to 11. The page getters, ShowPage and the click handlers use
    // these bare numbers: 0 target choice, 1 finish, 3 and 4 folder, 5 and 6 ZIP, 7 to 11 FTP.
    const TWizardFrame frame = BuildWizardFrame(this, 12, "lblComments");
    lblHeading = frame.Heading;
    lblComments = frame.Comment;
    pcMain = frame.Pages;
    btnHelp = frame.Help;
    btnBack = frame.Back;
    btnNext = frame.Next;
    btnClose = frame.Close;
    connect(btnHelp, &QPushButton::clicked, this, [this] { ShowHelpTopic(HelpPage); });
    connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
    // Goes through close() and so through closeEvent, which gives the button the same questions
    // during a save as the window's own close box.
    connect(btnClose, &QPushButton::clicked, this, [this] { close(); });

    // The link outlives the wizard while this callback captures it, so the destructor has to take
    // the callback away again.
    RecoveryMasterLink->OnGetSelectedFiles = [this](TSelectedFiles& AFiles, bool& AExisting, bool& ADeleted) {
        GetRecoverySelection(FRecoverySender, FSource, AFiles, AExisting, ADeleted);
    };
}

// Ends a browser session that may still be open, if that page was ever made, and detaches from the
// link, whose callback would otherwise call into a destroyed object.
TfRecoveryMaster::~TfRecoveryMaster()
{
    if (frmFTPClient)
        frmFTPClient->Disconnect();
    RecoveryMasterLink->OnGetSelectedFiles = nullptr;
}

namespace {
// Moves a page into the layout of its sheet. setParent hides a widget, hence the show() at the
// end; a page already on its sheet is not added again.
void Dock(QStackedWidget* APages, int ASheet, QWidget* APage)
{
    QWidget* Sheet = APages->widget(ASheet);
    if (APage->parentWidget() != Sheet) {
        APage->setParent(Sheet);
        Sheet->layout()->addWidget(APage);
    }
    APage->show();
}

// A page made on first use and docked on its sheet.
template <typename TPage>
TPage* DockOnce(TfRecoveryMaster* AOwner, QStackedWidget* APages, int ASheet, TPage*& APage)
{
    // APage is a reference to the wizard's member, so the first call fills it and later calls
    // return the same page with its contents. Once docked, the page belongs to its sheet and is
    // deleted with the wizard's widgets.
    if (!APage) {
        APage = new TPage(AOwner);
        Dock(APages, ASheet, APage);
    }
    return APage;
}
}  // namespace

TfrmSaveOptions* TfRecoveryMaster::SaveOptions() { return DockOnce(this, pcMain, 3, frmSaveOptions); }

TfrmSaveProgress* TfRecoveryMaster::SaveProgress() { return DockOnce(this, pcMain, 4, frmSaveProgress); }

TfrmZIPOptions* TfRecoveryMaster::ZIPOptions() { return DockOnce(this, pcMain, 5, frmZIPOptions); }

TfrmZIPProgress* TfRecoveryMaster::ZIPProgress()
{
    // Tested here as well as in DockOnce, so that the callback is set once, when the page is made.
    if (!frmZIPProgress) {
        DockOnce(this, pcMain, 6, frmZIPProgress);
        // Honoured only while the progress page is shown.
        frmZIPProgress->OnSetComments = [this](const std::string& AText) {
            if (FActivePage == 6)
                lblComments->setText(Q(AText));
        };
    }
    return frmZIPProgress;
}

TfrmFinish* TfRecoveryMaster::Finish() { return DockOnce(this, pcMain, 1, frmFinish); }

TfrmFTPRecoveryOptions* TfRecoveryMaster::FTPRecoveryOptions()
{
    return DockOnce(this, pcMain, 7, frmFTPRecoveryOptions);
}

TfrmFTPFiles* TfRecoveryMaster::FTPFiles() { return DockOnce(this, pcMain, 8, frmFTPFiles); }

TfrmFTPOptions* TfRecoveryMaster::FTPOptions() { return DockOnce(this, pcMain, 9, frmFTPOptions); }

TfrmFTPClient* TfRecoveryMaster::FTPClient()
{
    if (!frmFTPClient) {
        DockOnce(this, pcMain, 10, frmFTPClient);
        // Each acts only while the browser is shown.
        frmFTPClient->OnSetNextDefault = [this](bool AValue) {
            if (FActivePage == 10)
                btnNext->setDefault(AValue);
        };
        frmFTPClient->OnSetNextEnabled = [this](bool AValue) {
            if (FActivePage == 10)
                btnNext->setEnabled(AValue);
        };
        // Stored whatever page is showing; reject looks at it only on page 10, where false means
        // that Escape belongs to the name being edited.
        frmFTPClient->OnSetCloseCancel = [this](bool AValue) { FCloseCancels = AValue; };
    }
    return frmFTPClient;
}

TfrmFTPFinalAction* TfRecoveryMaster::FTPFinalAction() { return DockOnce(this, pcMain, 11, frmFTPFinalAction); }

void TfRecoveryMaster::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // A dialog gets a show event each time it is shown again; the captions, the first page and the
    // automatic Next must happen only once.
    if (FShownOnce)
        return;
    FShownOnce = true;
    setWindowTitle(Q(Lang_Master[0].empty() ? "File Recovery Wizard" : Lang_Master[0]));
    btnHelp->setText(ButtonText(Lang_e_Controls[2]));
    btnBack->setText("< " + ButtonText(Lang_e_Controls[17]));
    btnClose->setText(ButtonText(Lang_e_Controls[11]));
    frmCheckRecoverType = new TfrmCheckRecoverType(this);
    Dock(pcMain, 0, frmCheckRecoverType);
    frmCheckRecoverType->PrepareInfo(true);
    ShowPage(0);
    frmCheckRecoverType->ShowInfo();
    // With a remembered choice the wizard presses Next by itself. The zero timer puts this off
    // until the event loop runs, so the show event is finished before the next page or a message
    // box comes up.
    if (MasterRecoveryRemember && btnNext->isEnabled())
        QTimer::singleShot(0, this, [this] { btnNextClick(); });
    else if (btnNext->isVisible() && btnNext->isEnabled())
        btnNext->setFocus();
}

// Switches the sheet and sets buttons, help page and heading to match. It starts from the values
// of an ordinary page, and each case changes only what differs. A number out of range keeps the
// current sheet but still resets the buttons.
void TfRecoveryMaster::ShowPage(int AValue)
{
    btnNext->setDefault(true);
    bool BackVisible = true, BackEnabled = true, NextEnabled = true, CloseEnabled = true;
    QString NextCaption = ButtonText(Lang_e_Controls[18]) + " >";
    HelpPage = "rec.htm";
    if (AValue >= 0 && AValue < pcMain->count()) {
        pcMain->setCurrentIndex(AValue);
        FActivePage = AValue;
    }
    switch (FActivePage) {
    case 0: BackVisible = false; break;
    case 1:
        // With auto-close on, the finish page ends the dialog instead of being set up. Callers
        // must therefore have done everything else before ShowPage(1).
        if (MasterAutoClose) {
            accept();
            return;
        }
        CloseEnabled = false;
        NextCaption = ButtonText(Lang_e_Controls[19]);
        break;
    case 3:
    case 5:
        NextCaption = ButtonText(Lang_e_Controls[21]);
        HelpPage = FActivePage == 3 ? "rec_hard_disk.htm" : "rec_zip.htm";
        break;
    case 7: HelpPage = "rec_ftp_rec_options.htm"; break;
    case 8: HelpPage = "rec_ftp_file_selection.htm"; break;
    case 9: HelpPage = "rec_ftp_options.htm"; break;
    case 10:
        HelpPage = "rec_ftp_client.htm";
        NextCaption = ButtonText(Lang_e_Controls[23]);
        break;
    case 4:
    case 6:
    case 11:
        // On the work pages Next turns into the stop button, and Back and Close are off. It is not
        // the default button, so a stray Enter does not bring up the stop question.
        BackEnabled = CloseEnabled = false;
        NextCaption = ButtonText(Lang_e_Controls[1]);
        btnNext->setDefault(false);
        break;
    default: break;
    }
    btnBack->setVisible(BackVisible);
    btnBack->setEnabled(BackEnabled);
    btnNext->setEnabled(NextEnabled);
    btnClose->setEnabled(CloseEnabled);
    btnNext->setText(NextCaption);
    const TLangTable* Table = FActivePage == 0   ? &Lang_MasterRecoverType
                              : FActivePage == 3 ? &Lang_MasterSaveOptions
                              : FActivePage == 4 ? &Lang_MasterSaveProgress
                              : FActivePage == 5 ? &Lang_MasterZIPOptions
                              : FActivePage == 6 ? &Lang_MasterZIPProgress
                              : FActivePage == 7 ? &Lang_MasterFTPRecoveryOptions
                              : FActivePage == 8 ? &Lang_MasterFTPFiles
                              : FActivePage == 9 ? &Lang_MasterFTPOptions
                              : FActivePage == 10 ? &Lang_MasterFTPClient
                              : FActivePage == 11 ? &Lang_MasterFTPFinalAction
                                                 : nullptr;
    // Handled apart from the other tables because its comment has places for two button captions
    // to be filled in.
    if (FActivePage == 1) {
        lblHeading->setText(Q(Lang_MasterFinish[0]));
        lblComments->setText(Q(FormatLangText(Lang_MasterFinish[1], {Lang_e_Controls[19], Lang_e_Controls[17]})));
    } else if (Table) {
        // The page tables share one layout: entry 0 is the heading, entry 1 the comment line.
        lblHeading->setText(Q((*Table)[0]));
        lblComments->setText(Q((*Table)[1]));
    }
}

// Checks the current page before Next leaves it and stores its settings. False means the wizard
// stays where it is, the user having been told or asked already. Settings are stored after the
// checks, so a refused path does not replace the last good one.
bool TfRecoveryMaster::ValidatePage()
{
    switch (FActivePage) {
    case 0: frmCheckRecoverType->ApplySettings(false); break;
    case 3: {
        const std::string Folder = SaveOptions()->OutputFolder();
        if (!IsUsableOutputFolder(Folder)) {
            ShowMessageBox(Lang_e_Message[20], EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            SaveOptions()->edPath->setFocus();
            return false;
        }
        TSelectedFiles Files;
        bool Existing = true, Deleted = true;
        // Fetches the selection through the link, which calls the handler set in the constructor.
        // Only the file list is used here; the two flags are needed just for the call.
        RecoveryMasterLink->GetSelectedFiles(Files, Existing, Deleted);
        // Asked whatever the selection came from: the target must not lie
        // where a selected file is read from.
        if (IsTargetOnSourceDrive(Folder, Files) &&
            ShowMessageBox(Lang_e_Message[2] + "\r\n" + Lang_e_Message[3],
                           EngineHooks::MB_ICONWARNING | EngineHooks::MB_OKCANCEL) != EngineHooks::IDOK)
            return false;
        SaveOptions()->ApplySettings(false);
        break;
    }
    case 5: {
        bool Existed = false;
        std::string Error;
        const std::string File = ZIPOptions()->FileName();
        // The passed function asks the user and returns true for OK. Existed and Error are filled
        // by the call, and Existed also steers the messages that follow.
        if (!CheckZIPTarget(File, ZIPOptions()->VolumeSize(), Existed,
                            [] {
                                return ShowMessageBox(Lang_MasterZIPOptions[13], EngineHooks::MB_ICONWARNING |
                                                                                     EngineHooks::MB_OKCANCEL) ==
                                       EngineHooks::IDOK;
                            },
                            Error)) {
            // A target that existed gets no further message, so a user who declined the question
            // is not told again. For the others the text depends on IsUsableOutputFolder.
            if (!Existed)
                ShowMessageBox(IsUsableOutputFolder(File) ? Lang_MasterZIPOptions[14] : Lang_e_Message[20],
                               EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            ZIPOptions()->edPath->setFocus();
            return false;
        }
        TSelectedFiles Files;
        bool Existing = true, Deleted = true;
        RecoveryMasterLink->GetSelectedFiles(Files, Existing, Deleted);
        // The drive is checked by the folder that holds the archive: "/mnt/out/a.zip" is tested as
        // "/mnt/out". A file that existed already skips this question.
        if (!Existed && IsTargetOnSourceDrive(std::filesystem::path(Trimmed(Q(File))).parent_path().string(), Files) &&
            ShowMessageBox(Lang_e_Message[2] + "\r\n" + Lang_e_Message[3],
                           EngineHooks::MB_ICONWARNING | EngineHooks::MB_OKCANCEL) != EngineHooks::IDOK)
            return false;
        ZIPOptions()->ApplySettings(false);
        break;
    }
    case 7: FTPRecoveryOptions()->ApplySettings(false); break;
    case 8:
        if (!FTPFiles()->ExistSelection()) {
            ShowMessageBox(Lang_MasterFTPFiles[5], EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            return false;
        }
        break;
    case 9:
        if (FTPOptions()->ServerName().empty()) {
            ShowMessageBox(Lang_MasterFTPOptions[11], EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            FTPOptions()->ShowInfo();
            return false;
        }
        FTPOptions()->ApplySettings(false);
        break;
    case 10:
        if (FTPClient()->DestPath().empty()) {
            ShowMessageBox(Lang_MasterFTPClient[12], EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            return false;
        }
        break;
    default: break;
    }
    return true;
}

// Asks, and on OK clears the shared Recovering flag. It does not change the page: the save is
// still running further up the call stack, and RunSave or RunZip moves on to the finish page once
// it returns.
void TfRecoveryMaster::AskStop()
{
    if (ShowMessageBox(Lang_e_Message[4], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL) ==
        EngineHooks::IDOK) {
        Recovering = false;
        QApplication::processEvents();
    }
}

// Carries out the folder save from the first paint of the progress page to the finish page. It
// returns only when the save is over.
void TfRecoveryMaster::RunSave()
{
    ShowPage(4);
    // Lets the progress page be painted before the save takes hold of the thread.
    QApplication::processEvents();
    // While this is set, Back does nothing, and Escape and a window close ask first instead of
    // destroying a wizard whose save is still running.
    FWorking = true;
    try {
        SaveProgress()->Recovery(SaveOptions()->OutputFolder());
    } catch (...) {
    }
    // Stands after the catch so that an exception cannot leave the wizard locked in its working
    // state.
    FWorking = false;
    SaveProgress()->CloseInfo();
    QApplication::processEvents();
    const TFolderSave& Save = SaveProgress()->Save;
    Finish()->PrepareInfo(false, true, false);
    // Shows the number of failed files with the first failure, or clears a text left from an
    // earlier run. The text is set before ShowPage(1), which may close the dialog.
    Finish()->lblResult->setText(Save.FailedCount() > 0
                                     ? Q(FormatLangText(Lang_e_Message[19], {std::to_string(Save.FailedCount()),
                                                                             Save.FirstFailure()}))
                                     : QString());
    ShowPage(1);
}

// Copies the options from the controls into the ZIP run before the progress page appears, then
// works like RunSave.
void TfRecoveryMaster::RunZip()
{
    TZipSave& Zip = ZIPProgress()->Zip;
    Zip.FileName = Trimmed(Q(ZIPOptions()->FileName()));
    Zip.CompressionMethod = ZIPOptions()->CompressionMethod();
    Zip.VolumeSize = ZIPOptions()->VolumeSize();
    Zip.Password = ZIPOptions()->Password();
    Zip.PrepareInfo();
    ShowPage(6);
    QApplication::processEvents();
    FWorking = true;
    bool Ok = false;
    try {
        // Ok stays false if the run throws, so the finish page then shows Zip.Error() just as it
        // does for a reported failure.
        Ok = Zip.Recovery();
    } catch (...) {
    }
    FWorking = false;
    QApplication::processEvents();
    Finish()->PrepareInfo(false, true, false);
    Finish()->lblResult->setText(Ok ? QString() : Q(Zip.Error()));
    ShowPage(1);
}

// Uploads to the folder chosen in the browser. Unlike the other two runs it stays on its own page
// afterwards, unless auto-close is on and the upload succeeded as a whole.
void TfRecoveryMaster::RunFTP()
{
    // The target is read before the browser disconnects. The upload does not reuse the browser's
    // session: it gets its own, with the same connection options.
    const std::string Dest = FTPClient()->DestPath();
    FTPClient()->Disconnect();
    TfrmFTPFinalAction* Page = FTPFinalAction();
    Page->Run.Session.Options = FTPOptions()->Options();
    Page->Run.RemoteDir = Dest;
    Page->Run.SizeToUpload = FTPFiles()->TreeSize();
    // Only a pointer to the file list is passed. The list belongs to the file page, which lives as
    // long as the wizard, so it is still there during the upload.
    Page->PrepareInfo(&FTPFiles()->FileList());
    ShowPage(11);
    QApplication::processEvents();
    FWorking = true;
    try {
        Page->DoActions();
    } catch (...) {
    }
    FWorking = false;
    Page->CloseInfo();
    QApplication::processEvents();
    if (MasterAutoClose && Page->FinalSuccess()) {
        accept();
        return;
    }
    lblComments->setText(Q(FormatLangText(Lang_MasterFTPFinalAction[2], {Lang_e_Controls[19], Lang_e_Controls[17]})));
    // Undoes what ShowPage(11) set for the work: Back and Close can be used again, and Next
    // changes from stopping to finishing, which btnNextClick handles by accepting the dialog.
    btnBack->setEnabled(true);
    btnClose->setEnabled(true);
    btnNext->setText(ButtonText(Lang_e_Controls[19]));
}

void TfRecoveryMaster::btnNextClick()
{
    // The browser gets the click first; true means it has dealt with it and the wizard must not
    // move on.
    if (FActivePage == 10 && FTPClient()->NextClick())
        return;
    if (FActivePage == 11) {
        // Once the upload has ended, Next closes the wizard. During the upload the same button
        // asks and then aborts, and the page stays so that RunFTP can finish its work.
        if (!FTPFinalAction()->IsWorking() && !FWorking) {
            accept();
            return;
        }
        if (ShowMessageBox(Lang_e_Message[4], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL) ==
            EngineHooks::IDOK) {
            FTPFinalAction()->AbortActions();
            QApplication::processEvents();
        }
        return;
    }
    // Override cursors form a stack, so each way out below has to restore this one. Branches that
    // start a save, a connection or a question restore it first, since those can last long.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        if (FActivePage == 4 || FActivePage == 6) {
            QApplication::restoreOverrideCursor();
            AskStop();
            return;
        }
        if (!ValidatePage()) {
            QApplication::restoreOverrideCursor();
            return;
        }
        switch (FActivePage) {
        case 0:
            if (frmCheckRecoverType->RecoverType() == TRecoverType::rtSave) {
                // The order matters: the progress page's Save is prepared first, because its
                // RecoverySize is shown on the options page that opens next.
                SaveProgress()->PrepareInfo();
                SaveProgress()->PrepareRecovery();
                SaveOptions()->PrepareInfo(SaveProgress()->Save.RecoverySize);
                ShowPage(3);
            } else if (frmCheckRecoverType->RecoverType() == TRecoverType::rtCreateZIP) {
                ZIPOptions()->PrepareInfo();
                ShowPage(5);
            } else {
                FTPRecoveryOptions()->PrepareInfo();
                ShowPage(7);
            }
            break;
        case 7:
            ShowPage(8);
            FTPFiles()->PrepareInfo();
            FTPFiles()->AddFiles();
            break;
        case 8:
            FTPOptions()->PrepareInfo();
            ShowPage(9);
            FTPOptions()->ShowInfo();
            break;
        case 9:
            FTPClient()->Client.Session.Options = FTPOptions()->Options();
            FTPClient()->Client.RemoteDir = FTPOptions()->RemoteDir();
            FTPClient()->PrepareInfo();
            ShowPage(10);
            // Paints the browser page before Connect, so that the user sees it while the
            // connection is being made.
            QApplication::processEvents();
            QApplication::restoreOverrideCursor();
            FTPClient()->Connect();
            return;
        case 10:
            QApplication::restoreOverrideCursor();
            RunFTP();
            return;
        case 5:
            QApplication::restoreOverrideCursor();
            RunZip();
            return;
        case 1: accept(); break;
        case 3:
            // Both must hold for the warning: a file too big for FAT does no harm on another file
            // system, and a FAT target is fine for smaller files.
            if (SaveProgress()->LargerThanFAT() && SaveOptions()->DriveFAT()) {
                QApplication::restoreOverrideCursor();
                if (ShowMessageBox(Lang_e_Message[18] + "\r\n" + Lang_e_Message[3],
                                   EngineHooks::MB_ICONWARNING | EngineHooks::MB_OKCANCEL) != EngineHooks::IDOK)
                    return;
                // Set again after the question so that the restore below has a cursor to take off
                // on both paths.
                QApplication::setOverrideCursor(Qt::WaitCursor);
            }
            QApplication::restoreOverrideCursor();
            RunSave();
            return;
        default: break;
        }
    } catch (...) {
    }
    // Reached by the cases that end in break and after an exception.
    QApplication::restoreOverrideCursor();
}

// The first page of each target, the finish page and the FTP result page go back to the target
// choice; the FTP pages between them go back one step.
void TfRecoveryMaster::btnBackClick()
{
    if (FWorking)
        return;
    if (FActivePage == 1 || FActivePage == 3 || FActivePage == 5 || FActivePage == 7 || FActivePage == 11)
        ShowPage(0);
    else if (FActivePage == 8)
        ShowPage(7);
    else if (FActivePage == 9)
        ShowPage(8);
    else if (FActivePage == 10) {
        // Connection options can be changed on page 9, so the session is closed here; Next on that
        // page connects afresh.
        FTPClient()->Disconnect();
        QApplication::processEvents();
        ShowPage(9);
    }
    if (FActivePage == 0)
        frmCheckRecoverType->ShowInfo();
}

// Escape ends here, and so does a window close through QDialog::closeEvent. The checks run from
// the upload through the browser to the other saves, and only an idle wizard reaches the base
// class and closes.
void TfRecoveryMaster::reject()
{
    // Escape on the work page asks every time; the wizard stays.
    if (FActivePage == 11 && FWorking) {
        if (ShowMessageBox(Lang_e_Message[4], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL) ==
            EngineHooks::IDOK)
            FTPFinalAction()->AbortActions();
        return;
    }
    // Escape while a name is edited in the browser reaches the editor.
    if (FActivePage == 10 && !FCloseCancels)
        return;
    if (FActivePage == 4 || FActivePage == 6 || FWorking) {
        // The window stays open even after OK; the stopped save returns to RunSave or RunZip,
        // which shows the finish page.
        AskStop();
        return;
    }
    QDialog::reject();
}

// Keeps the window from closing while work is going on. An upload goes to reject for its abort
// question, the other saves to AskStop.
void TfRecoveryMaster::closeEvent(QCloseEvent* AEvent)
{
    if (FActivePage == 11 && FWorking) {
        // An ignored close event leaves the window open, whatever the user answers.
        AEvent->ignore();
        reject();
        return;
    }
    if (FWorking || FActivePage == 4 || FActivePage == 6) {
        AEvent->ignore();
        AskStop();
        return;
    }
    if (frmFTPClient)
        frmFTPClient->Disconnect();
    // The base class calls reject, here the override above, and ignores the event if the dialog is
    // still visible afterwards.
    QDialog::closeEvent(AEvent);
}
