// The options page of the lost-partition search: the disk, the file systems
// to look for and the range.
#pragma once

#include "core/e_uDriveInfo.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class TfrDiskSize;

class TfrmFindPartitionsOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFindPartitionsOptions(QWidget* AParent = nullptr);

    QGroupBox* gbPhysicalDrive = nullptr;
    QComboBox* cbDrives = nullptr;
    QGroupBox* gbSystem = nullptr;
    QCheckBox *cbFAT = nullptr, *cbExFAT = nullptr, *cbNTFS = nullptr, *cbReFS = nullptr, *cbAPFS = nullptr,
              *cbHFS = nullptr, *cbExtX = nullptr, *cbReiserFS = nullptr, *cbXFS = nullptr, *cbUFS = nullptr;
    QGroupBox* gbSize = nullptr;
    TfrDiskSize* frDiskSize = nullptr;

    std::function<void()> OnDriveChanged, OnFileSystemsChanged;
    // The range was changed in the range frame.
    std::function<void()> OnRangeChanged;

    void PrepareInfo(std::int32_t aDriveNumber);
    void ApplyLanguage();
    std::int32_t DriveNumber() const { return FDriveNumber; }
    TFileSystems FileSystems() const;
    std::int64_t FirstSector() const;
    std::int64_t SectorsCount() const;

private:
    void cbDrivesChange();
    // The ten boxes and the file systems each stands for.
    std::vector<std::pair<QCheckBox*, std::vector<TFileSystem>>> FSystemBoxes;
    std::int32_t FDriveNumber = -1;
    std::int64_t FDiskSize = 0;
};
