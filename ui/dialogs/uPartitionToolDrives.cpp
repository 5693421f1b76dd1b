/*
 * Maps drive-list entries to physical disks and builds controls for dialogs that work on them.
 * Disks are identified by their index in Drives, which is also the data of the combo box items.
 */
#include "ui/dialogs/uPartitionToolDrives.h"

#include "core/e_uDrives.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"

#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

TPartitionToolDisk DiskOfDrive(std::int32_t ADriveNumber)
{
    TPartitionToolDisk R;
    R.DiskNumber = ADriveNumber;
    if (!Drives || Drives->IsWrongNumber(ADriveNumber) || Drives->IsPhysical(ADriveNumber))
        return R;
    const TDriveInfo* D = Drives->Get(ADriveNumber);
    for (std::int32_t i = 0; i < Drives->Count(); ++i)
        if (Drives->IsPhysical(i) && Drives->Get(i)->Drive == D->Drive) {
            R.DiskNumber = i;
            R.Volume = true;
            R.VolumeFirstSector = FirstSector512(*D);
            // Sectors are converted to 512-byte units: 1000 sectors of 4096 bytes give 8000. A
            // sector size below 512, such as an unset 0, counts as 512.
            R.VolumeSectors = D->SectorsCount * std::max<std::int32_t>(D->BytesPerSector, 512) / 512;
            break;
        }
    return R;
}

void FillPhysicalDrives(QComboBox* ABox, std::int32_t ADriveNumber)
{
    ABox->clear();
    int Selected = 0;
    for (std::int32_t i = 0; Drives && i < Drives->Count(); ++i) {
        if (!Drives->IsPhysical(i))
            continue;
        // The count before adding is the new item's position, which differs from the drive number
        // once volumes are skipped: if entries 1 and 3 are the disks, drive 3 selects item 1.
        if (i == ADriveNumber)
            Selected = ABox->count();
        ABox->addItem(QString::fromStdString(Drives->Get(i)->Caption), i);
    }
    ABox->setCurrentIndex(ABox->count() > 0 ? Selected : -1);
}

void AddPartitionToolButtons(QDialog* ADialog, QVBoxLayout* AColumn, QPushButton* AHelp,
                             std::initializer_list<QPushButton*> AButtons, const char* AHelpTopic)
{
    auto* Line = new QFrame(ADialog);
    Line->setFrameShape(QFrame::HLine);
    AColumn->addWidget(Line);
    auto* Row = new QHBoxLayout();
    AHelp->setObjectName("btnHelp");
    AHelp->setText(QString::fromStdString(Lang_e_Controls[2]));
    Row->addWidget(AHelp);
    Row->addStretch(1);
    for (QPushButton* B : AButtons)
        Row->addWidget(B);
    AColumn->addLayout(Row);
    // The handler outlives this call, so it keeps its own copy of the topic text.
    const std::string Topic = AHelpTopic;
    auto Help = [Topic] { ShowHelpTopic(Topic); };
    QObject::connect(AHelp, &QPushButton::clicked, ADialog, Help);
    QObject::connect(new QShortcut(QKeySequence(Qt::Key_F1), ADialog), &QShortcut::activated, ADialog, Help);
}
