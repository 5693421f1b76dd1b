/*
 * Lets the user pick a disk and a sector range and has Drives->CreateVirtual make a drive-list
 * entry over it. showEvent turns the given drive number into its disk and preselects that disk,
 * along with the volume's own range if the number named a volume. Changes of disk or range end in
 * UpdateCreate, which enables Create only for a range that is not empty. The outcome travels as a
 * number: btnCreateClick stores it, and ShowCreateVirtualPartition returns it once the modal
 * dialog has closed.
 */
#include "ui/dialogs/uCreateVirtualPartition.h"

#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/dialogs/uDiskSize.h"
#include "ui/dialogs/uPartitionToolDrives.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

TfCreateVirtualPartition::TfCreateVirtualPartition(std::int32_t ADriveNumber, QWidget* AParent)
    : QDialog(AParent), FDriveNumber(ADriveNumber)
{
    setObjectName("fCreateVirtualPartition");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* Column = new QVBoxLayout(this);
    gbPhysicalDrive = new QGroupBox(this);
    gbPhysicalDrive->setObjectName("gbPhysicalDrive");
    auto* DriveBox = new QVBoxLayout(gbPhysicalDrive);
    cbDrives = new QComboBox(gbPhysicalDrive);
    cbDrives->setObjectName("cbDrives");
    cbDrives->setMaxVisibleItems(14);
    DriveBox->addWidget(cbDrives);
    Column->addWidget(gbPhysicalDrive);
    gbSize = new QGroupBox(this);
    gbSize->setObjectName("gbSize");
    auto* SizeBox = new QVBoxLayout(gbSize);
    SizeBox->setContentsMargins(14, 20, 4, 3);
    frDiskSize = new TfrDiskSize(gbSize);
    frDiskSize->OnChanged = [this] { UpdateCreate(); };
    SizeBox->addWidget(frDiskSize);
    Column->addWidget(gbSize);
    Column->addStretch(1);
    btnHelp = new QPushButton(this);
    btnCreate = new QPushButton(this);
    btnCreate->setObjectName("btnCreate");
    btnCreate->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    AddPartitionToolButtons(this, Column, btnHelp, {btnCreate, btnCancel}, "main_about.htm");
    connect(btnCreate, &QPushButton::clicked, this, [this] { btnCreateClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // activated is sent only for a choice by the user, so showEvent has to call cbDrivesChange
    // itself after filling the list.
    connect(cbDrives, &QComboBox::activated, this, [this] { cbDrivesChange(); });
    setWindowTitle(QString::fromStdString(Lang_s_CreateVirtual[0]));
    gbPhysicalDrive->setTitle(QString::fromStdString(" " + Lang_s_CreateVirtual[1] + " "));
    gbSize->setTitle(QString::fromStdString(" " + Lang_s_CreateVirtual[2] + " "));
    btnCreate->setText(QString::fromStdString(Lang_e_Controls[13]));
    btnCancel->setText(QString::fromStdString(Lang_e_Controls[11]));
    resize(std::max(sizeHint().width(), 374), std::max(sizeHint().height(), 280));
}

void TfCreateVirtualPartition::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    try {
        // Cleared at each show, so a result from an earlier run cannot be returned again.
        FCreatedDriveNumber = -1;
        const TPartitionToolDisk Disk = DiskOfDrive(FDriveNumber);
        // From here on the number means the whole disk. The volume it may have named lives on in
        // Disk, whose range is applied below.
        FDriveNumber = Disk.DiskNumber;
        if (Drives && !Drives->IsWrongNumber(FDriveNumber))
            Drives->GetInfo(Drives->Get(FDriveNumber), true, false, false);
        FillPhysicalDrives(cbDrives, FDriveNumber);
        frDiskSize->PrepareInfo(false);
        // Comes before the volume's range is set, so the frame knows the size of the disk that the
        // range lies on.
        cbDrivesChange();
        if (Disk.Volume) {
            frDiskSize->SetFirstSector(Disk.VolumeFirstSector);
            frDiskSize->SetSectorsCount(Disk.VolumeSectors);
        }
        UpdateCreate();
        cbDrives->setFocus();
    } catch (...) {
    }
}

void TfCreateVirtualPartition::cbDrivesChange()
{
    // Each list item carries its drive number as data. With nothing selected the number is -1 and
    // the size 0, which disables Create.
    FSelectedDriveNumber = cbDrives->currentIndex() >= 0 ? cbDrives->currentData().toInt() : -1;
    frDiskSize->SetDiskSize(Drives && FSelectedDriveNumber >= 0 ? Drives->GetSize(FSelectedDriveNumber, false) : 0);
    UpdateCreate();
}

void TfCreateVirtualPartition::UpdateCreate()
{
    // Nothing to make over an empty range.
    btnCreate->setEnabled(frDiskSize->DiskSize() > 0 && frDiskSize->SectorsCount() > 0);
}

void TfCreateVirtualPartition::btnCreateClick()
{
    try {
        // Disabled before the pending events are processed, so a second click waiting in the queue
        // cannot start another creation.
        btnCreate->setEnabled(false);
        ProcessMessages();
        FCreatedDriveNumber =
            Drives ? Drives->CreateVirtual(FSelectedDriveNumber, frDiskSize->FirstSector(), frDiskSize->SectorsCount())
                   : -1;
    } catch (...) {
        FCreatedDriveNumber = -1;
    }
    // The dialog closes as Accepted even when nothing was made, and -1 in FCreatedDriveNumber
    // tells the caller so.
    accept();
}

std::int32_t ShowCreateVirtualPartition(std::int32_t ADriveNumber)
{
    try {
        TfCreateVirtualPartition Dialog(ADriveNumber, QApplication::activeWindow());
        SaveRestoreFormPosition(&Dialog, true);
        const int Result = Dialog.exec();
        SaveRestoreFormPosition(&Dialog, false);
        return Result == QDialog::Accepted ? Dialog.CreatedDriveNumber() : -1;
    } catch (...) {
        return -1;
    }
}
