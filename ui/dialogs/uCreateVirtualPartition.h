// Create Virtual Partition: a new drive-list entry over a sector range of a
// disk, which the analysers then treat like any volume.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QGroupBox;
class QPushButton;
class TfrDiskSize;

class TfCreateVirtualPartition : public QDialog {
    Q_OBJECT
public:
    explicit TfCreateVirtualPartition(std::int32_t ADriveNumber, QWidget* AParent = nullptr);
    QGroupBox* gbPhysicalDrive = nullptr;
    QComboBox* cbDrives = nullptr;
    QGroupBox* gbSize = nullptr;
    TfrDiskSize* frDiskSize = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnCreate = nullptr;
    QPushButton* btnCancel = nullptr;
    std::int32_t CreatedDriveNumber() const { return FCreatedDriveNumber; }

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void cbDrivesChange();
    void UpdateCreate();
    void btnCreateClick();
    std::int32_t FDriveNumber = -1;
    std::int32_t FSelectedDriveNumber = -1;
    std::int32_t FCreatedDriveNumber = -1;
};

// The new entry's drive number, -1 when none was made or on Cancel.
std::int32_t ShowCreateVirtualPartition(std::int32_t ADriveNumber);
