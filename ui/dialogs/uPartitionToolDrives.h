// What the partition tools' dialogs share: the disk a drive-list entry
// lies on, the list of disks to choose from, and the button row.
#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>

class QComboBox;
class QDialog;
class QPushButton;
class QVBoxLayout;

struct TPartitionToolDisk {
    std::int32_t DiskNumber = -1;  // the entry itself when it is no volume of a listed disk
    bool Volume = false;           // the entry is a volume of that disk
    std::int64_t VolumeFirstSector = 0, VolumeSectors = 0;  // its range, 512-byte sectors
};
// A volume is replaced by the first physical entry of the same device.
TPartitionToolDisk DiskOfDrive(std::int32_t ADriveNumber);

// Every physical entry of the drive list in list order (text its caption,
// data its number); ADriveNumber's item selected, else the first.
void FillPhysicalDrives(QComboBox* ABox, std::int32_t ADriveNumber);

// A separator line, then Help (and F1, opening AHelpTopic) at the left and
// AButtons at the right.
void AddPartitionToolButtons(QDialog* ADialog, QVBoxLayout* AColumn, QPushButton* AHelp,
                             std::initializer_list<QPushButton*> AButtons, const char* AHelpTopic);
