// The recovery wizard: target choice, folder options, progress and finish
// pages on a stack with hidden tabs. The save runs on the window thread
// inside Next of the options page; Stop, Escape and the close box on the
// progress page ask and clear the busy flag that the save polls.
#pragma once

#include "recovery/e_uFolderSave.h"
#include "recovery/e_uRecoverySelection.h"
#include "recovery/e_uZipSave.h"

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class TfrmFTPRecoveryOptions;
class TfrmFTPFiles;
class TfrmFTPOptions;
class TfrmFTPClient;
class TfrmFTPFinalAction;

enum class TRecoverType : std::uint8_t { rtSave, rtCreateZIP, rtUploadFTP };

// Sheet 0: where the files go.
class TfrmCheckRecoverType : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCheckRecoverType(QWidget* AParent = nullptr);
    void PrepareInfo(bool AShowRemember);
    void ApplySettings(bool AToForm);
    void ShowInfo();
    TRecoverType RecoverType() const { return FRecoverType; }
    void SetRecoverType(TRecoverType AType);
    QLabel* lblComments = nullptr;
    QRadioButton* rbSave = nullptr;
    QRadioButton* rbCreateZIP = nullptr;
    QRadioButton* rbUploadFTP = nullptr;
    QCheckBox* cbRememberMyChoice = nullptr;

private:
    void rbClick(QRadioButton* AButton);
    TRecoverType FRecoverType = TRecoverType::rtSave;
};

// Sheet 3: the output folder and the saving options.
class TfrmSaveOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSaveOptions(QWidget* AParent = nullptr);
    void PrepareInfo(std::int64_t ASpaceRequired);
    void ApplySettings(bool AToForm);
    std::string OutputFolder() const;
    bool DriveFAT() const;
    void edPathChange();
    QLabel* lblPath = nullptr;
    QLineEdit* edPath = nullptr;
    QPushButton* btnPath = nullptr;
    QCheckBox* cbRestoreFolders = nullptr;
    QCheckBox* cbRecoveryADS = nullptr;
    QCheckBox* cbReplaceSymbols = nullptr;
    QLineEdit* edUnknownSymbols = nullptr;
    QLabel* lblSpaceRequired = nullptr;
    QLabel* lblSpaceAvailable = nullptr;
};

// Sheet 4: the saving walk and its progress.
class TfrmSaveProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSaveProgress(QWidget* AParent = nullptr);
    void PrepareInfo();
    void PrepareRecovery();
    void Recovery(const std::string& AFolder);
    void CloseInfo();
    bool LargerThanFAT() const { return Save.LargerThanFAT(); }
    TFolderSave Save;
    QLabel* lblProgress = nullptr;
    QLabel* lblRecoveryFile = nullptr;
    QProgressBar* pbMain = nullptr;
    QTimer* tmrRecoveryHint = nullptr;

private:
    void ShowHint();
};

// Sheet 5: the ZIP archive and how it is written.
class TfrmZIPOptions : public QWidget {
    Q_OBJECT
public:
    explicit TfrmZIPOptions(QWidget* AParent = nullptr);
    void PrepareInfo();
    void ApplySettings(bool AToForm);
    std::string FileName() const;
    TCompressionMethod CompressionMethod() const;
    std::int64_t VolumeSize() const;
    std::string Password() const;
    void cmbVolumesChange();
    QLineEdit* edPath = nullptr;
    QPushButton* btnPath = nullptr;
    QCheckBox* cbRestoreFolders = nullptr;
    QCheckBox* cbReplaceSymbols = nullptr;
    QLineEdit* edUnknownSymbols = nullptr;
    QRadioButton* rbCompressionStore = nullptr;
    QRadioButton* rbCompressionFast = nullptr;
    QRadioButton* rbCompressionNormal = nullptr;
    QRadioButton* rbCompressionBest = nullptr;
    QCheckBox* cbVolumes = nullptr;
    QComboBox* cmbVolumes = nullptr;
    QComboBox* cmbVolumesType = nullptr;
    QCheckBox* cbPassword = nullptr;
    QLineEdit* edPassword = nullptr;
    QLabel* lblPath = nullptr;
    QLabel* lblCompression = nullptr;
};

// Sheet 6: writing the archive.
class TfrmZIPProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmZIPProgress(QWidget* AParent = nullptr);
    TZipSave Zip;
    QLabel* lblProgress = nullptr;
    QProgressBar* pbMain = nullptr;
    // Counts the listed entries every 300 ms while the run lists them.
    QTimer* tmrList = nullptr;
    // A text for the wizard's header (the compressing step's comment).
    std::function<void(const std::string& AText)> OnSetComments;

private:
    void ShowListed();
};

// Sheet 1: the finish page.
class TfrmFinish : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFinish(QWidget* AParent = nullptr);
    void PrepareInfo(bool AVCentered, bool AShowAutoClose, bool AShowOpenFolder);
    QLabel* lblMain = nullptr;
    QLabel* lblResult = nullptr;  // the outcome of the save just ended
    QPushButton* imgFacebook = nullptr;
    QPushButton* imgTwitter = nullptr;
    QPushButton* imgVk = nullptr;
    QCheckBox* cbAutoClose = nullptr;
    QCheckBox* cbOpenFolder = nullptr;

private:
    void imgButtonClick(int ATag);
};

class TfRecoveryMaster : public QDialog {
    Q_OBJECT
public:
    TfRecoveryMaster(TRecoverySender ASender, const TRecoverySelectionSource& ASource,
                     QWidget* AParent = nullptr);
    ~TfRecoveryMaster() override;

    TfrmCheckRecoverType* frmCheckRecoverType = nullptr;
    TfrmFinish* frmFinish = nullptr;
    TfrmSaveOptions* frmSaveOptions = nullptr;
    TfrmSaveProgress* frmSaveProgress = nullptr;
    TfrmZIPOptions* frmZIPOptions = nullptr;
    TfrmZIPProgress* frmZIPProgress = nullptr;
    TfrmFTPRecoveryOptions* frmFTPRecoveryOptions = nullptr;
    TfrmFTPFiles* frmFTPFiles = nullptr;
    TfrmFTPOptions* frmFTPOptions = nullptr;
    TfrmFTPClient* frmFTPClient = nullptr;
    TfrmFTPFinalAction* frmFTPFinalAction = nullptr;

    QLabel* lblHeading = nullptr;
    QLabel* lblComments = nullptr;
    QStackedWidget* pcMain = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnClose = nullptr;
    std::string HelpPage;

    int ActivePage() const { return FActivePage; }
    bool Working() const { return FWorking; }
    void ShowPage(int AValue);
    bool ValidatePage();
    void btnNextClick();
    void btnBackClick();
    // The stop question of the work page; OK clears Recovering.
    void AskStop();

    // Escape: on the work page the stop question (every time), else closes.
    void reject() override;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;

private:
    TfrmSaveOptions* SaveOptions();
    TfrmSaveProgress* SaveProgress();
    TfrmFinish* Finish();
    TfrmZIPOptions* ZIPOptions();
    TfrmZIPProgress* ZIPProgress();

public:
    // The FTP pages, made on first use.
    TfrmFTPRecoveryOptions* FTPRecoveryOptions();
    TfrmFTPFiles* FTPFiles();
    TfrmFTPOptions* FTPOptions();
    TfrmFTPClient* FTPClient();
    TfrmFTPFinalAction* FTPFinalAction();

private:
    void RunFTP();
    bool FCloseCancels = true;
    void RunSave();
    void RunZip();
    TRecoverySender FRecoverySender;
    TRecoverySelectionSource FSource;
    int FActivePage = -1;
    bool FWorking = false;
    bool FShownOnce = false;
};

// Runs the wizard modally (returns at once while one exists).
void RunRecoveryMaster(TRecoverySender ASender, const TRecoverySelectionSource& ASource,
                       QWidget* AParent = nullptr);
bool IsRecoveryMasterShowing();
TfRecoveryMaster* RecoveryMaster();
