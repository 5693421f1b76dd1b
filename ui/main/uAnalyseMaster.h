// The analysis wizard: welcome, drive, analysis type, progress and finish
// pages on a stack with hidden tabs. The analysis runs on the window thread
// inside Next of the analysis-type page; Stop (or Escape) on the progress
// page asks and clears the busy flag that the analysis polls.
#pragma once

#include "core/e_uFolderTree.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QStackedWidget;
class TfrmMasterWelcome;
class TfrmMasterChooseDrive;
class TfrmMasterAnalyseType;
class TfrmMasterProgress;
class TfrmMasterFinish;

enum class TAnalyseChosenType : std::uint8_t { actDrive, actCustomFolder };

struct TAnalyseChosenObject {
    TAnalyseChosenType aType = TAnalyseChosenType::actDrive;
    std::int32_t DriveNumber = -1;
    std::int32_t CustomFolderNumber = -1;
};

using TAnalyseMasterSelectMyComputer = std::function<void()>;
using TAnalyseMasterAddCustomFolder = std::function<std::int32_t(const std::string& APath)>;

class TfAnalyseMaster : public QDialog {
    Q_OBJECT
public:
    explicit TfAnalyseMaster(QWidget* AParent = nullptr);
    ~TfAnalyseMaster() override;

    TfrmMasterWelcome* frmMasterWelcome = nullptr;
    TfrmMasterChooseDrive* frmMasterChooseDrive = nullptr;
    TfrmMasterAnalyseType* frmMasterAnalyseType = nullptr;
    TfrmMasterProgress* frmMasterProgress = nullptr;
    TfrmMasterFinish* frmMasterFinish = nullptr;

    std::function<void(int)> FOnDriveAdded;
    std::function<void(int)> FOnDriveDeleted;
    TAnalyseMasterAddCustomFolder FOnAddCustomFolder;
    TAnalyseMasterSelectMyComputer FOnSelectMyComputer;
    TTreeNode FSelectedNode = nullptr;
    TAnalyseChosenObject FAnalyseObject;
    bool FMasterResult = false;
    int ActivePage() const { return FActivePage; }

    QPushButton* btnHelp = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnClose = nullptr;
    QLabel* lblHeading = nullptr;
    QLabel* lblComment = nullptr;

    void SetActivePage(int AValue);
    void btnNextClick();
    void btnBackClick();
    // Next on the progress page, Stop and Escape there: asks, then stops.
    void StopConfirmation();
    void OnSetNextEnabled(int APage, bool AEnabled);
    // The show-drives flag of the progress and finish pages.
    bool ShowDrives() const;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void reject() override;
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void PreparePage(int APage);
    bool LeavePage();
    void StartAnalyse();
    void RefreshTexts();

    QStackedWidget* pcMain = nullptr;
    int FActivePage = 0;
    bool FShownOnce = false;
    std::string FHelpPage = "main_about.htm";
};

// Runs the wizard modally on ANode (nullptr: from the welcome page); False
// at once when a wizard exists already, or when no analysis was started.
bool RunAnalyseMaster(TTreeNode ANode, TAnalyseChosenObject& AChosen,
                      TAnalyseMasterSelectMyComputer OnSelectMyComputer,
                      TAnalyseMasterAddCustomFolder OnAddCustomFolder, QWidget* AParent = nullptr);
bool IsAnalyseMasterShowing();
// The open wizard, nullptr when none (tests drive it through this).
TfAnalyseMaster* AnalyseMaster();
void NotifyAnalyseMasterDriveAdded(int ANumber);
void NotifyAnalyseMasterDriveDeleted(int ANumber);
