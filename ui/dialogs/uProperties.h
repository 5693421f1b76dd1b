// The properties dialog: what the program knows of the computer, a drive
// (volume, physical disk, RAID set) or a found file, with the corrections
// the analysis may have guessed wrong (file system, first sector, sector
// count, bytes per sector, cluster size) and a file's data streams. One
// modal instance at a time; nothing is written before OK, except what
// Reset puts in and takes out again within one click.
#pragma once

#include "ui/dialogs/uPropertiesRules.h"
#include "core/e_uAnalyse.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPoint;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QSpinBox;
class QWidget;
class TATBinHex;
class TNumericEdit;
struct TDetail;

class TfProperties : public QDialog {
    Q_OBJECT
protected:
    // The size editor keeps Enter and Esc while it has the focus: OK is no
    // default button then, and Esc leaves the editor, not the dialog.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

public:
    TfProperties(const TPropertiesInfo& AInfo, bool ACanEdit, QWidget* AParent = nullptr);
    ~TfProperties() override;

    QTabWidget* pcMain = nullptr;
    QWidget *tsHardDrive = nullptr, *tsPhysicalDrive = nullptr, *tsRaid = nullptr, *tsSystem = nullptr,
            *tsFile = nullptr, *tsDetails = nullptr, *tsADS = nullptr;
    QPushButton *btnOk = nullptr, *btnCancel = nullptr, *btnReset = nullptr, *btnHelp = nullptr;
    // Volume page.
    QLineEdit *edHardName = nullptr, *edHardType = nullptr, *edHardSize = nullptr, *edHardFree = nullptr,
              *edHardUsed = nullptr, *edHardClusterSize = nullptr;
    QLabel* imgHardUsed = nullptr;
    QComboBox *cbHardFileSystem = nullptr, *cbHardBytesPerSector = nullptr, *cbHardSectorsPerCluster = nullptr;
    QLineEdit *edHardFileSystemRO = nullptr, *edHardBytesPerSectorRO = nullptr, *edHardSectorsPerClusterRO = nullptr;
    TNumericEdit *edHardFirstSector = nullptr, *edHardSectorsCount = nullptr;
    QLabel *lblHardSectorsPerCluster = nullptr, *lblHardClusterSize = nullptr;
    // Physical page.
    QComboBox* cbPhysicalName = nullptr;
    QLineEdit *edPhysicalName = nullptr, *edPhysicalType = nullptr, *edPhysicalSize = nullptr,
              *edPhysicalSerial = nullptr, *edPhysicalBytesPerSectorRO = nullptr;
    TNumericEdit* edPhysicalSectorsCount = nullptr;
    QComboBox* cbPhysicalBytesPerSector = nullptr;
    QLabel* lblPhysicalDrives = nullptr;
    // The 32-pixel pictures beside the volume's, disk's and file's names
    // and on the computer page.
    QLabel *imgHardDrive = nullptr, *imgPhysicalDrive = nullptr, *imgSystem = nullptr, *imgFile = nullptr;
    QTreeWidget* lvPhysicalDrives = nullptr;
    // RAID page (read-only).
    QLineEdit *edRaidType = nullptr, *edRaidBlockOrder = nullptr, *edRaidBlockSize = nullptr,
              *edRaidDisksInGroup = nullptr, *edRaidParityGroupOffset = nullptr, *edRaidRotateParity = nullptr,
              *edRaidStatus = nullptr;
    QWidget* pnRaidStatus = nullptr;
    QTreeWidget* lvRaidDrives = nullptr;
    QComboBox *cbRaidType = nullptr, *cbRaidBlockOrder = nullptr, *cbRaidBlockSize = nullptr,
              *cbRaidDisksInGroup = nullptr, *cbRaidParityGroupOffset = nullptr;
    TNumericEdit* edRaidRotateParityEdit = nullptr;
    // The member options: offset and size in bytes of the selected member.
    TNumericEdit *edRaidDiskOffset = nullptr, *edRaidDiskSize = nullptr;
    QAction *actRaidUp = nullptr, *actRaidDown = nullptr, *actRaidEditInfo = nullptr;
    QSpinBox* udRaidRotateParity = nullptr;
    // Edits the selected member's offset and size in the member options
    // dialog (Ctrl+O).
    void EditSelectedRaidDisk();
    // One step of the rotate-parity count ("none" counts as 1).
    void StepRaidRotateParity(int AStep);

private:
    // Up and Down on the rotate-parity field step the count; true when taken.
    bool RaidRotateParityKey(QObject* AWatched, QEvent* AEvent);

public:
    const TRaidDisks& RaidDisks() const { return FRaidDisks; }
    // Moves the selected members one place (the Move up / Move down actions).
    void MoveSelectedRaidDisks(bool AUp);
    // Computer page.
    QLineEdit *edSystemOS = nullptr, *edSystemComputer = nullptr, *edSystemUser = nullptr;
    QLabel* lblSystemList = nullptr;
    QPushButton *lblSystemDrives = nullptr, *lblSystemPhysicalDrives = nullptr;
    QTreeWidget *lvSystemDrives = nullptr, *lvSystemPhysicalDrives = nullptr;
    // File page.
    QLineEdit *edFileName = nullptr, *edFileType = nullptr, *edFileLocation = nullptr, *edFileStatus = nullptr,
              *edFileSize = nullptr, *edFileSizeOnDisk = nullptr, *edFileCreated = nullptr,
              *edFileModified = nullptr, *edFileAccessed = nullptr, *edFileAttributes = nullptr;
    QToolButton* sbtnChangeFileSize = nullptr;
    TNumericEdit* edChangeFileSize = nullptr;
    // Details page.
    QTreeWidget* lvDetails = nullptr;
    // Streams page.
    QCheckBox* cbShowSystemADS = nullptr;
    QTreeWidget* lvADS = nullptr;
    QLabel* lblNoStreams = nullptr;
    TATBinHex* ADSViewer = nullptr;
    QComboBox* cbADSEncoding = nullptr;
    QPushButton *btnADSGoTo = nullptr, *btnADSSave = nullptr;
    QAction *actADSGoTo = nullptr, *actADSSave = nullptr;

    // The pages shown, in tab order.
    const std::vector<TShownPage>& ShownPages() const { return FPages; }
    bool PropertiesChanged() const { return blnPropertiesChanged; }
    const std::vector<TNamedStream>& Streams() const { return ADS; }
    // The stream list's hint at APos of its viewport (empty: none).
    QString StreamListHint(const QPoint& APos) const;
    // The stream shown (its index in Streams), -1 when none.
    int SelectedStream() const;
    // Runs Go to with a position (the go-to dialog's answer).
    void GoToStream(std::int64_t APosition, int AGotoType);
    // Saves the selected stream to AFileName (the save dialog's answer);
    // the message shown, empty when saved.
    std::string SaveStreamTo(const std::string& AFileName);

    void btnOkClick();
    void btnResetClick();
    void FillPages(bool AUseDefault);

protected:
    void showEvent(QShowEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    // Each read-only field whose text it cuts shows the whole text as its
    // hint (after every filling and resize: the widths change).
    void SetCutHints();

private:
    void BuildVolumePage();
    void BuildPhysicalPage();
    void BuildRaidPage();
    void BuildSystemPage();
    void BuildFilePage();
    void BuildDetailsPage();
    void BuildStreamsPage();
    void ApplyLanguage();

    void FillVolumePage();
    void FillPhysicalPage();
    void FillPhysicalDrive(TDriveInfo* ADisk);
    void FillRaidPage(bool AUseDefault);
    void FillRaidLists(TRaidType AType);
    void FillRaidDisks();
    void UpdateRaidActions();
    void WriteRaidPageBack();
    void FillSystemPage();
    void FillFilePage();
    void FillDetails();
    // The preview's groups and rows of the file (through OnGetPreviewDetails).
    void AddPreviewDetails();
    // The file's own group, after the preview's.
    void AddFileDetails(const TFileInfo& AInfo);
    bool FillStreams();
    void FillStreamList(bool AInitial);
    void ShowStream();
    void ShowSystemDrives(bool AVolumes);
    void UpdateVolumeLabels();
    void UpdateClusterSize();
    void UpdateCaption();
    void UpdateReset();
    void actADSGoToExecute();
    void actADSSaveExecute();

    const TFile* GetFile() const;
    TDriveInfo* ChosenPhysical() const;
    bool Shown(TPropertiesPage APage) const;
    bool WriteVolumePage();
    bool WritePhysicalPage();
    void WriteFilePage();

    TPropertiesInfo FPropertiesInfo;
    bool FCanEdit = false;
    std::vector<TShownPage> FPages;
    std::vector<std::string> Captions;
    PDrivesInfo FPhysicalDrives;
    TRaidDisks FRaidDisks;
    bool FRaidEditable = false;
    std::vector<TNamedStream> ADS;
    // Column widths of the physical page's and computer page's drive lists
    // as built.
    std::vector<std::vector<int>> FDesignColumns;
    bool blnPropertiesChanged = false;
    bool FFilling = false;
    bool FFileSizeChanged = false;
    int iDefaultFormWidth = 0;
    // The width before the streams page widened the dialog; 0 when it did not.
    int FWidthBeforeStreams = 0;
};

// The open dialog, or nullptr: one instance at a time.
extern TfProperties* PropertiesDialog;

// The hint of the open dialog's stream list (the stream's type in decimal
// over the first column, the exact byte count over the size of a stream of
// 1 KiB or more, none elsewhere: AHint empty) or of its stream hex view
// (which shows its own: AHint left as it is). False when no dialog is open
// or AControl (a widget or its viewport) is neither.
bool PropertiesShowHint(const QObject* AControl, const QPoint& APos, QString& AHint);

// The preview's details of a found file (file number -> rows with group
// headings); unset, the details page lists the file's own facts only.
extern std::function<std::vector<TDetail>(std::int32_t AFileNumber)> OnGetPreviewDetails;

// Shows the dialog modally. False at once while another is open, for an
// object that cannot be shown, and unless OK wrote the values back (which
// takes ACanEdit).
bool ShowProperties(const TPropertiesInfo& AInfo, bool ACanEdit);
