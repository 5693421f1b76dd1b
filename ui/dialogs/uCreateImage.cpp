/*
 * Runs the Create Image dialog, from choosing a target and a sector range to the finished save.
 * ShowCreateImage opens it modally, and showEvent looks up the drive and fills in a default path
 * and the full range. Edits to the path or range lead to CanSaveNow, which alone decides whether
 * Save is enabled. btnSaveClick then calls Drives->Save and reads its result once that call
 * returns. While it runs, the dialog and the engine share Drives->CanSave, the go-ahead flag, and
 * OnSaveProgressChanged. SetSaving turns both on and off together with the controls.
 */
#include "ui/dialogs/uCreateImage.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDiskImage.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/dialogs/uDiskSize.h"
#include "ui/dialogs/uPartitionToolDrives.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Set by btnSaveClick just before accept(), so ShowCreateImage can rely on it only when the dialog
// ended as Accepted.
std::string LastImageFileName;

namespace {

QString Text(const std::string& AText) { return QString::fromStdString(AText); }

// The folder part of a path (what its last "/" leaves), empty without one.
std::string FolderOf(const std::string& APath)
{
    // The slash stays in the result: "/data/a.dsk" gives "/data/" and "/a.dsk" gives "/", so a
    // file name can be appended directly.
    const std::size_t Slash = APath.find_last_of('/');
    return Slash == std::string::npos ? std::string() : APath.substr(0, Slash + 1);
}

}  // namespace

// The text is trimmed first, so a path typed with blanks around it gives the same image name as a
// clean one.
std::string TfCreateImage::ImageName(const std::string& APath) { return DskImage::ImageFileName(TrimText(APath)); }

// Only builds and connects the widgets. Whatever depends on the drive waits for showEvent, because
// the drive may be missing by then and the dialog must be able to close itself.
TfCreateImage::TfCreateImage(std::int32_t ADriveNumber, QWidget* AParent) : QDialog(AParent), FDriveNumber(ADriveNumber)
{
    setObjectName("fCreateImage");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* Column = new QVBoxLayout(this);
    gbDestination = new QGroupBox(this);
    gbDestination->setObjectName("gbDestination");
    auto* Dest = new QVBoxLayout(gbDestination);
    auto* PathRow = new QHBoxLayout();
    edPath = new QLineEdit(gbDestination);
    edPath->setObjectName("edPath");
    btnPath = new QPushButton("...", gbDestination);
    btnPath->setObjectName("btnPath");
    btnPath->setFixedWidth(32);
    PathRow->addWidget(edPath, 1);
    PathRow->addWidget(btnPath);
    Dest->addLayout(PathRow);
    cbCompressData = new QCheckBox(gbDestination);
    cbCompressData->setObjectName("cbCompressData");
    Dest->addWidget(cbCompressData);
    lblSpaceRequired = new QLabel(gbDestination);
    lblSpaceRequired->setObjectName("lblSpaceRequired");
    lblSpaceAvailable = new QLabel(gbDestination);
    lblSpaceAvailable->setObjectName("lblSpaceAvailable");
    Dest->addWidget(lblSpaceRequired);
    Dest->addWidget(lblSpaceAvailable);
    Column->addWidget(gbDestination);
    gbSize = new QGroupBox(this);
    gbSize->setObjectName("gbSize");
    auto* SizeBox = new QVBoxLayout(gbSize);
    SizeBox->setContentsMargins(14, 20, 4, 3);
    frDiskSize = new TfrDiskSize(gbSize);
    // The size frame reports each change of the range here, so the required space and the Save
    // button follow it.
    frDiskSize->OnChanged = [this] { UpdateSpaceRequired(); };
    SizeBox->addWidget(frDiskSize);
    Column->addWidget(gbSize);
    pnProgress = new QWidget(this);
    pnProgress->setObjectName("pnProgress");
    auto* Progress = new QHBoxLayout(pnProgress);
    Progress->setContentsMargins(0, 0, 0, 0);
    pbMain = new QProgressBar(pnProgress);
    pbMain->setObjectName("pbMain");
    pbMain->setRange(0, 100);
    pbMain->setTextVisible(false);
    lblProgress = new QLabel("0%", pnProgress);
    lblProgress->setObjectName("lblProgress");
    lblProgress->setMinimumWidth(40);
    lblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Progress->addWidget(pbMain, 1);
    Progress->addWidget(lblProgress);
    pnProgress->setVisible(false);
    Column->addWidget(pnProgress);
    Column->addStretch(1);
    btnHelp = new QPushButton(this);
    btnSave = new QPushButton(this);
    btnSave->setObjectName("btnSave");
    btnSave->setDefault(true);
    btnClose = new QPushButton(this);
    btnClose->setObjectName("btnClose");
    AddPartitionToolButtons(this, Column, btnHelp, {btnSave, btnClose}, "using_disk_images.htm");
    // textChanged also fires when the program sets the text, so the default path and a path from
    // the file chooser go through edPathChange as typed ones do.
    connect(edPath, &QLineEdit::textChanged, this, [this] { edPathChange(); });
    connect(btnPath, &QPushButton::clicked, this, [this] { btnPathClick(); });
    connect(cbCompressData, &QCheckBox::clicked, this, [this] { UpdateSpaceRequired(); });
    connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });
    gbDestination->setTitle(Text(" " + Lang_s_CreateImage[1] + " "));
    cbCompressData->setText(Text(Lang_s_CreateImage[2]));
    gbSize->setTitle(Text(" " + Lang_s_CreateImage[6] + " "));
    btnSave->setText(Text(Lang_e_Controls[3]));
    btnClose->setText(Text(Lang_e_Controls[11]));
    resize(std::max(sizeHint().width(), 440), std::max(sizeHint().height(), 400));
}

// Drives outlives the dialog and its progress callback captures this dialog. Without clearing it,
// a later progress report would call into a destroyed object.
TfCreateImage::~TfCreateImage()
{
    if (Drives) {
        Drives->CanSave = false;
        Drives->OnSaveProgressChanged = nullptr;
    }
}

void TfCreateImage::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    try {
        // The drive is looked up by number at each show, and the dialog closes at once if the list
        // or the entry is gone.
        const TDriveInfo* D = Drives ? Drives->Get(FDriveNumber) : nullptr;
        if (!D) {
            QDialog::reject();
            return;
        }
        setWindowTitle(Text(FormatLangText(Lang_s_CreateImage[0], {D->Caption})));
        SetSaving(false);
        // The default name: the drive's caption without the characters a
        // file name may not hold, in the folder of the last image written
        // (the home folder at first).
        std::string Name = D->Caption;
        // RightName gives the 1-based position of a character to drop, so position 3 erases index
        // 2. Each pass shortens the name by one character and the search starts again until no
        // position above 0 comes back.
        for (std::int32_t At = TFiles::RightName(Name); At > 0; At = TFiles::RightName(Name))
            Name.erase(static_cast<std::size_t>(At - 1), 1);
        Name = TrimText(Name);
        // A caption made up wholly of dropped characters and blanks would otherwise leave a bare
        // ".dsk".
        if (Name.empty())
            Name = "disk";
        // FolderOf would cut the last part off a remembered folder without a closing slash:
        // "/mnt/img" would become "/mnt/". The next step therefore takes such a value whole,
        // giving "/mnt/img/".
        std::string Folder = FolderOf(MountImageCreate.empty() ? QDir::homePath().toStdString() + "/" : MountImageCreate);
        if (!MountImageCreate.empty() && MountImageCreate.back() != '/')
            Folder = MountImageCreate + "/";
        edPath->setText(Text(Folder + Name + ".dsk"));
        Drives->GetInfo(Drives->Get(FDriveNumber), true, false, false);
        frDiskSize->PrepareInfo(true);
        frDiskSize->SetDiskSize(Drives->GetSize(FDriveNumber, false));
        UpdateSpaceRequired();
        // Needed besides the setText above, which sends no signal when the text is already the
        // same.
        edPathChange();
    } catch (...) {
        QDialog::reject();
    }
}

// The one rule for enabling Save, checked again in btnSaveClick. It needs no save running, a range
// that is not empty, and an absolute path that does not end in a slash: "/data/a" passes, "a.dsk"
// and "/data/" do not.
bool TfCreateImage::CanSaveNow() const
{
    // A path whose folder is absolute names a place on this machine.
    const std::string Path = TrimText(edPath->text().toStdString());
    return !FSaving && FSpaceRequired > 0 && !Path.empty() && Path[0] == '/' && Path.back() != '/';
}

void TfCreateImage::UpdateSpaceRequired()
{
    // The range is counted in units of 512 bytes: 2048 sectors need 1,048,576 bytes.
    FSpaceRequired = frDiskSize->SectorsCount() * 512;
    btnSave->setEnabled(CanSaveNow());
    // Compression changes the wording only. The figure remains the uncompressed size, since the
    // compressed one is not known beforehand.
    lblSpaceRequired->setText(
        Text(FormatLangText(Lang_s_CreateImage[cbCompressData->isChecked() ? 4 : 3], {FormatSize(0, FSpaceRequired)})));
}

void TfCreateImage::edPathChange()
{
    // Done before the early returns below, so the button follows each edit even when the folder
    // stays the same.
    btnSave->setEnabled(CanSaveNow());
    const std::string Path = TrimText(edPath->text().toStdString());
    const std::string Folder = FolderOf(Path);
    if (Path.empty() || Folder.empty() || Folder[0] != '/') {
        // Forgetting the folder makes the next valid path read the free space anew, even if it
        // names the same folder as before.
        FLastSelectedFolder.clear();
        lblSpaceAvailable->clear();
        return;
    }
    // Free space is read only when the target folder changes.
    if (Folder == FLastSelectedFolder)
        return;
    std::int64_t Free = 0;
    if (TDrives::GetFreeSize(Folder, Free)) {
        // Remembered only after a successful read, so a folder that could not be read is tried
        // again at the next edit.
        FLastSelectedFolder = Folder;
        FSpaceAvailable = Free;
        lblSpaceAvailable->setText(Text(FormatLangText(Lang_s_CreateImage[5], {FormatSize(0, Free)})));
    } else {
        FLastSelectedFolder.clear();
        // -1 stands for unknown, and btnSaveClick then skips its space check.
        FSpaceAvailable = -1;
        lblSpaceAvailable->clear();
    }
}

void TfCreateImage::btnPathClick()
{
    try {
        const QString Chosen = QFileDialog::getSaveFileName(this, QString(), edPath->text(),
                                                            Text(Lang_s_CreateImage[7]) + " (*.dsk)");
        // An empty result means the chooser was cancelled, and the path stays as it was.
        if (!Chosen.isEmpty())
            edPath->setText(Text(ImageName(Chosen.toStdString())));
    } catch (...) {
    }
}

// Switches the whole dialog between editing and saving. It must be called with true before
// Drives->Save and with false on every way out of it, or the controls stay disabled and the engine
// keeps the callback.
void TfCreateImage::SetSaving(bool AValue)
{
    // Set before anything else, because CanSaveNow at the end reads it to set the Save button.
    FSaving = AValue;
    if (Drives) {
        Drives->CanSave = AValue;
        if (AValue)
            Drives->OnSaveProgressChanged = [this](double P) { ProgressChanged(P); };
        else
            Drives->OnSaveProgressChanged = nullptr;
    }
    for (QWidget* W : std::initializer_list<QWidget*>{edPath, btnPath, cbCompressData, lblSpaceRequired,
                                                      lblSpaceAvailable, gbSize})
        W->setEnabled(!AValue);
    frDiskSize->SetFrameEnabled(!AValue);
    // One button serves both states, and btnCloseClick tells them apart by FSaving.
    btnClose->setText(Text(Lang_e_Controls[AValue ? 12 : 11]));
    pnProgress->setVisible(AValue);
    ReportTaskbarProgressState(AValue ? 2 : 0);
    btnSave->setEnabled(CanSaveNow());
    ProcessMessages();
}

void TfCreateImage::ProgressChanged(double ANewPosition)
{
    // The position is a fraction of 1, cut down to whole percent: 0.257 shows 25. Capping it
    // before the conversion keeps a large value inside the range of int, and the clamp takes care
    // of negative ones.
    const double F = std::min(ANewPosition, 1.0);
    const int Position = std::clamp(int(std::trunc(100 * F)), 0, 100);
    // Reports that do not move the percentage leave the bar and the taskbar untouched.
    if (Position != pbMain->value()) {
        pbMain->setValue(Position);
        ReportTaskbarProgressValue(Position);
    }
    const QString T = QString("%1%").arg(Position);
    if (lblProgress->text() != T)
        lblProgress->setText(T);
}

void TfCreateImage::btnSaveClick()
{
    try {
        if (!CanSaveNow() || !Drives)
            return;
        const bool Compressed = cbCompressData->isChecked();
        // Checked for raw images only, as a compressed one may fit where the raw size does not.
        if (!Compressed && FSpaceAvailable > 0 && FSpaceAvailable < FSpaceRequired) {
            ShowMessageBox(Lang_s_CreateImage[8] + "\r\n" + Lang_s_CreateImage[9],
                           EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK, 0);
            return;
        }
        const std::string Path = TrimText(edPath->text().toStdString());
        const std::string Image = ImageName(Path);
        bool Replace = false;
        // exists() follows links and is false for a link whose target is gone. The isSymLink test
        // makes sure the question is asked for such a link too.
        if (QFileInfo::exists(Text(Image)) || QFileInfo(Text(Image)).isSymLink()) {
            if (ShowMessageBox(FormatLangText(Lang_s_CreateImage[10] + "\r\n" + Lang_s_CreateImage[11],
                                              {QFileInfo(Text(Image)).fileName().toStdString()}),
                               EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL, 0) != EngineHooks::IDOK)
                return;
            Replace = true;
        }
        // Kept before the write starts, so the next default path uses this folder even if the save
        // fails.
        MountImageCreate = FolderOf(Path);
        SetSaving(true);
        ProgressChanged(0);
        ProcessMessages();
        DskImage::TImageWriteResult Result;
        // A throw ends here, so the progress reset and SetSaving(false) below still run before the
        // outcome is reported.
        try {
            Result = Drives->Save(FDriveNumber, frDiskSize->FirstSector(), frDiskSize->SectorsCount(), Path,
                                  Compressed, Replace);
        } catch (...) {
        }
        // Must be read before SetSaving(false), which clears CanSave and would make a finished
        // image look like a stopped one.
        const bool Whole = static_cast<bool>(Result) && Drives->CanSave;
        ProgressChanged(0);
        ProcessMessages();
        SetSaving(false);
        if (Whole) {
            LastImageFileName = Image;
            accept();
            return;
        }
        // What happened, in words: a stop, or the reason of the failure.
        if (Result.Status == DskImage::TImageWriteResult::TStatus::isStopped || Result)
            ShowMessageBox(Lang_s_CreateImage[14], EngineHooks::MB_ICONINFORMATION | EngineHooks::MB_OK, 0);
        else
            ShowMessageBox(FormatLangText(Lang_s_CreateImage[13], {Result.Error}),
                           EngineHooks::MB_ICONERROR | EngineHooks::MB_OK, 0);
        // Carries out the close that reject() put off during the save. Without such a request the
        // dialog stays open after a stop or a failure, ready for another try.
        if (FCloseAfterSave)
            QDialog::reject();
    } catch (...) {
        SetSaving(false);
    }
}

// During a save this asks first and then only stops the writing. FCloseAfterSave stays unset, so
// the dialog remains open, unlike after reject().
void TfCreateImage::btnCloseClick()
{
    if (FSaving) {
        if (ShowMessageBox(Lang_e_Message[4], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL, 0) ==
            EngineHooks::IDOK && Drives)
            Drives->CanSave = false;  // Save stops at its next block
        return;
    }
    QDialog::reject();
}

// QDialog brings Escape and the window's close button here. Leaving during a save would let exec()
// end while btnSaveClick is still using the dialog.
void TfCreateImage::reject()
{
    // Closing during a save stops it: no partial image is kept, and the
    // dialog closes once the writing has returned.
    if (FSaving) {
        if (Drives)
            Drives->CanSave = false;
        FCloseAfterSave = true;
        return;
    }
    QDialog::reject();
}

bool ShowCreateImage(std::int32_t ADriveNumber)
{
    try {
        TfCreateImage Dialog(ADriveNumber, QApplication::activeWindow());
        SaveRestoreFormPosition(&Dialog, true);
        const int Result = Dialog.exec();
        SaveRestoreFormPosition(&Dialog, false);
        if (Result != QDialog::Accepted)
            return false;
        // Shown only after exec() has returned, and with the bare file name: "/data/a.dsk" is
        // reported as "a.dsk".
        ShowMessageBox(FormatLangText(Lang_s_CreateImage[12], {QFileInfo(QString::fromStdString(LastImageFileName)).fileName().toStdString()}),
                       EngineHooks::MB_ICONINFORMATION | EngineHooks::MB_OK, 0);
        return true;
    } catch (...) {
        return false;
    }
}
