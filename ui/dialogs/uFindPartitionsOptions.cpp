/*
 * Builds the options page of the partition search: the disk, the file systems to look for and the
 * sector range. PrepareInfo fills the drive list and passes the selection to cbDrivesChange, which
 * hands the disk's size to the range control and reports to the owner. The getters read the
 * controls at the moment of the call, so nothing has to be applied first. The owner's callbacks
 * may be empty and are tested before each call.
 */
#include "ui/dialogs/uFindPartitionsOptions.h"

#include "core/e_uDrives.h"
#include "core/e_uLanguage.h"
#include "core/e_uSystemInfo.h"
#include "ui/dialogs/uDiskSize.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

namespace {
QString Boxed(const std::string& AText) { return QString::fromStdString(" " + AText + " "); }
}  // namespace

TfrmFindPartitionsOptions::TfrmFindPartitionsOptions(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmFindPartitionsOptions");
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 0);
    gbPhysicalDrive = new QGroupBox(this);
    gbPhysicalDrive->setObjectName("gbPhysicalDrive");
    auto* DriveBox = new QVBoxLayout(gbPhysicalDrive);
    cbDrives = new QComboBox(gbPhysicalDrive);
    cbDrives->setObjectName("cbDrives");
    DriveBox->addWidget(cbDrives);
    Column->addWidget(gbPhysicalDrive);
    gbSystem = new QGroupBox(this);
    gbSystem->setObjectName("gbSystem");
    auto* Systems = new QGridLayout(gbSystem);
    struct TRow {
        QCheckBox** Box;
        const char* Name;
        const char* Text;
        bool Checked;
        std::vector<TFileSystem> Systems;
    };
    using F = TFileSystem;
    // Each row ties a check box to the file systems it stands for, so FAT brings in three. Box is
    // the address of the member, which the loop below fills in. A new file system needs only its
    // member and a row here. ReFS starts ticked only on a server system.
    const TRow Rows[] = {
        {&cbFAT, "cbFAT", "FAT", true, {F::fsFAT12, F::fsFAT16, F::fsFAT32}},
        {&cbExFAT, "cbExFAT", "exFAT", true, {F::fsExFAT}},
        {&cbNTFS, "cbNTFS", "NTFS", true, {F::fsNTFS}},
        {&cbReFS, "cbReFS", "ReFS", IsServerOS(), {F::fsReFS}},
        {&cbAPFS, "cbAPFS", "APFS", false, {F::fsAPFS}},
        {&cbHFS, "cbHFS", "HFS+", false, {F::fsHFS}},
        {&cbExtX, "cbExtX", "Ext2/3/4", false, {F::fsExt2, F::fsExt3, F::fsExt4}},
        {&cbReiserFS, "cbReiserFS", "ReiserFS", false, {F::fsReiserFS}},
        {&cbXFS, "cbXFS", "XFS", false, {F::fsXFS}},
        {&cbUFS, "cbUFS", "UFS", false, {F::fsUFS1, F::fsUFS2}},
    };
    int At = 0;
    for (const TRow& R : Rows) {
        auto* Box = new QCheckBox(QString::fromLatin1(R.Text), gbSystem);
        Box->setObjectName(R.Name);
        Box->setChecked(R.Checked);
        *R.Box = Box;
        // Fills columns of five from top to bottom: ReiserFS, with At 7, lands in row 2 of column
        // 1.
        Systems->addWidget(Box, At % 5, At / 5);
        ++At;
        FSystemBoxes.push_back({Box, R.Systems});
        // clicked reports the user's clicks but not setChecked.
        connect(Box, &QCheckBox::clicked, this, [this] {
            if (OnFileSystemsChanged)
                OnFileSystemsChanged();
        });
    }
    Column->addWidget(gbSystem);
    gbSize = new QGroupBox(this);
    gbSize->setObjectName("gbSize");
    auto* SizeBox = new QVBoxLayout(gbSize);
    SizeBox->setContentsMargins(14, 20, 4, 3);
    frDiskSize = new TfrDiskSize(gbSize);
    frDiskSize->OnChanged = [this] {
        if (OnRangeChanged)
            OnRangeChanged();
    };
    SizeBox->addWidget(frDiskSize);
    Column->addWidget(gbSize);
    Column->addStretch(1);
    // activated fires only for a choice by the user, so refilling the list in PrepareInfo does not
    // run the handler for every step.
    connect(cbDrives, &QComboBox::activated, this, [this] { cbDrivesChange(); });
    ApplyLanguage();
}

void TfrmFindPartitionsOptions::ApplyLanguage()
{
    gbSize->setTitle(Boxed(Lang_s_FindPartitions[1]));
    gbSystem->setTitle(Boxed(Lang_s_FindPartitions[2]));
    gbPhysicalDrive->setTitle(Boxed(Lang_s_FindPartitions[3]));
}

void TfrmFindPartitionsOptions::PrepareInfo(std::int32_t aDriveNumber)
{
    try {
        ApplyLanguage();
        FDriveNumber = aDriveNumber;
        // Opened on a volume: its disk is chosen, and the volume's range.
        const TDriveInfo* Volume = nullptr;
        // Finds the physical entry with the same Drive value as the volume. Volume stays null for
        // a disk, or when no entry fits, and then no range is set at the end.
        if (Drives && !Drives->IsWrongNumber(aDriveNumber) && !Drives->IsPhysical(aDriveNumber)) {
            const TDriveInfo* D = Drives->Get(aDriveNumber);
            for (std::int32_t i = 0; i < Drives->Count(); ++i)
                if (Drives->IsPhysical(i) && Drives->Get(i)->Drive == D->Drive) {
                    FDriveNumber = i;
                    Volume = D;
                    break;
                }
        }
        if (Drives && !Drives->IsWrongNumber(aDriveNumber))
            Drives->GetInfo(Drives->Get(aDriveNumber), true, false, false);
        cbDrives->clear();
        int Selected = 0;
        for (std::int32_t i = 0; Drives && i < Drives->Count(); ++i) {
            if (!Drives->IsPhysical(i))
                continue;
            // The count before the item is added is the index it will get.
            if (i == FDriveNumber)
                Selected = cbDrives->count();
            // Volumes are left out, so list positions differ from drive numbers; the number
            // travels as item data for cbDrivesChange to read.
            cbDrives->addItem(QString::fromStdString(Drives->Get(i)->Caption), i);
        }
        cbDrives->setCurrentIndex(cbDrives->count() > 0 ? Selected : -1);
        frDiskSize->PrepareInfo(Volume == nullptr);
        // Called by hand because setCurrentIndex does not fire activated. It comes before the
        // volume's range, so the range control knows the disk's size first.
        cbDrivesChange();
        if (Volume) {
            frDiskSize->SetFirstSector(FirstSector512(*Volume));
            // Converts to sectors of 512 bytes: 1000 sectors of 4096 bytes become 8000. A sector
            // size below 512, such as an unset 0, counts as 512.
            frDiskSize->SetSectorsCount(Volume->SectorsCount * std::max<std::int32_t>(Volume->BytesPerSector, 512) / 512);
        }
    } catch (...) {
    }
}

// With an empty list the number becomes -1 and the size 0, which disables the file system boxes.
// The owner is told last, so its UpdateButtons sees the new drive and range.
void TfrmFindPartitionsOptions::cbDrivesChange()
{
    FDriveNumber = cbDrives->currentIndex() >= 0 ? cbDrives->currentData().toInt() : -1;
    FDiskSize = Drives && FDriveNumber >= 0 ? Drives->GetSize(FDriveNumber, false) : 0;
    for (auto& [Box, Systems] : FSystemBoxes)
        Box->setEnabled(FDiskSize > 0);
    frDiskSize->SetDiskSize(FDiskSize);
    if (OnDriveChanged)
        OnDriveChanged();
}

// A disabled box that is ticked still counts. An empty set keeps the dialog's Find button off.
TFileSystems TfrmFindPartitionsOptions::FileSystems() const
{
    TFileSystems R;
    for (const auto& [Box, Systems] : FSystemBoxes)
        if (Box->isChecked())
            for (TFileSystem S : Systems)
                R.Include(S);
    return R;
}

std::int64_t TfrmFindPartitionsOptions::FirstSector() const { return frDiskSize ? frDiskSize->FirstSector() : 0; }
std::int64_t TfrmFindPartitionsOptions::SectorsCount() const { return frDiskSize ? frDiskSize->SectorsCount() : 0; }
