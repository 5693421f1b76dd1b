// The pages of the analysis wizard: welcome, choose drive, analysis type,
// progress and finish. Each is a widget docked into the wizard's stack and
// prepared every time it is entered.
#pragma once

#include "core/e_uAnalyse.h"
#include "ui/main/uAnalyseMaster.h"

#include <QElapsedTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QCheckBox;
class QMenu;
class QLabel;
class QProgressBar;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

class TfrmMasterWelcome : public QWidget {
public:
    explicit TfrmMasterWelcome(QWidget* AParent);
    void PrepareInfo();
    QCheckBox* cbShowOnStartup = nullptr;
    QLabel* imgMain = nullptr;

private:
    QLabel* lblInfo = nullptr;
};

class TfrmMasterChooseDrive : public QWidget {
public:
    explicit TfrmMasterChooseDrive(QWidget* AParent);
    void PrepareInfo();
    TAnalyseChosenObject ChosenObject() const;
    bool IsSelected() const;
    void SortItems();
    void DriveAdded(int ANumber);
    void DriveDeleted(int ANumber);
    // Selects the drive (a sub-drive's parent) or the custom folder.
    void SelectDrive(int ADriveNumber);
    void SelectCustomFolder(int AIndex);
    // Order of two rows: custom folders first, then drives by rank,
    // letters and captions; a strict weak order.
    static int CompareRows(bool AFolderA, int ANumberA, const std::string& ACaptionA, bool AFolderB, int ANumberB,
                           const std::string& ACaptionB);

    QTreeWidget* lvMain = nullptr;
    QLabel* lblOptions = nullptr;
    QMenu* pmMain = nullptr;
    QAction* actCreateImage = nullptr;
    QAction* actMountImage = nullptr;
    QAction* actFindPartitions = nullptr;
    QAction* actCreateVirtualPartition = nullptr;
    QAction* actCloseDisk = nullptr;
    QAction* actAddCustomFolder = nullptr;
    // Opens the options menu at the label's lower-left corner.
    void ShowOptions();
    void UpdateOptions();
    std::function<void(int, bool)> OnSetNextEnabled;
    std::function<void(int)> OnNextClick;
    std::function<std::int32_t(const std::string&)> OnAddCustomFolder;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void Fill();
    void UpdateActions();
    void MountImageClick();
    void CloseDiskClick();
    // The find-partitions or virtual-partition dialog on the chosen drive;
    // the drive it returns is selected.
    void PartitionToolClick(bool AFind);
    void AddCustomFolderClick();
    QTreeWidgetItem* GroupItem(int AGroup);
    bool FUpdating = false;
    QElapsedTimer FLastPopupClosed;
};

class TfrmMasterAnalyseType : public QWidget {
public:
    explicit TfrmMasterAnalyseType(QWidget* AParent);
    void PrepareInfo(int ADriveNumber);
    TPartRecAnalyseInfo PartRecAnalyseInfo() const;
    std::function<void(int, bool)> OnSetNextEnabled;

    QRadioButton* rbFast = nullptr;
    QRadioButton* rbFull = nullptr;
    QCheckBox* cbDeep = nullptr;
    // The ten file-system boxes in the order of TPartRecAnalyseType.
    QCheckBox* FBoxes[10] = {};
    QLabel* lblDisk = nullptr;

private:
    void UpdateEnabled();
    void ReportNext();
    QLabel* lblInfo = nullptr;
    QLabel* lblPartitionOnly = nullptr;
    int FDriveNumber = -1;
};

// The edition's full-analysis file systems: FAT12/16/32 and exFAT.
bool IsFullAnalysisFileSystem(TFileSystem AFileSystem);

class TfrmMasterProgress : public QWidget {
public:
    explicit TfrmMasterProgress(QWidget* AParent);
    void PrepareInfo(int ADriveNumber, bool AShowDrives);
    void SetAnalyseProgress(double APosition);
    void TimePause();
    void TimeContinue();
    void CloseInfo();
    void UpdateCounters();
    void UpdateBar();
    void TimeTick();

    class TfrmSearchImage* frmSearchImage = nullptr;
    QLabel* lblDrive = nullptr;
    QLabel* lblSize = nullptr;
    QLabel* lblDrives = nullptr;
    QLabel* lblFolders = nullptr;
    QLabel* lblFiles = nullptr;
    QLabel* lblElapsed = nullptr;
    QLabel* lblRemaining = nullptr;
    QLabel* lblProgress = nullptr;
    QProgressBar* pbMain = nullptr;
    QTimer* tmrInfo = nullptr;
    QTimer* tmrProgress = nullptr;
    QTimer* tmrTime = nullptr;

private:
    bool ClockRuns() const;
    int FDriveNumber = -1;
    double FStartMs = 0;
    double FPausedMs = -1;
    double FAnalysePosition = 0;
};

class TfrmMasterFinish : public QWidget {
public:
    explicit TfrmMasterFinish(QWidget* AParent);
    void PrepareInfo(int ADriveNumber, bool AShowDrives);
    QLabel* lblDrives = nullptr;
    QLabel* lblFolders = nullptr;
    QLabel* lblFiles = nullptr;

private:
    QLabel* lblInfo = nullptr;
};

// The counts shown on the progress and finish pages.
struct TMasterCounts {
    std::int64_t Drives = 0, Folders = 0, Files = 0;
};
TMasterCounts MasterCounts(int ADriveNumber);
