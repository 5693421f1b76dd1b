// The RAID wizard: seven pages on a stack with hidden tabs (welcome, how
// to find the set, member disks, vendors, the manual page, the search's
// progress, the sets found), Back / Next / Cancel between them, the three
// layout searches, and at the end the chosen sets added to the drive list
// (replacing the RAID drive being edited).
//
// Long steps run as the wizard's one job: the work on a worker thread,
// its reports queued to the window, every button but Cancel (which then
// means Stop) disabled; a close request during a job stops it, and the
// window closes only after the job has ended.
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "raid/ui/uRaidRules.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class TfrmRaidWelcome;
class TfrmRaidAnalyseType;
class TfrmRaidSelectDrives;
class TfrmRaidVendor;
class TfrmRaidManual;
class TfrmRaidProgress;
class TfrmRaidResult;
class TDrives;

class TfRaidMaster : public QDialog {
    Q_OBJECT
public:
    explicit TfRaidMaster(QWidget* AParent = nullptr);
    ~TfRaidMaster() override;

    // The pages, null until first prepared.
    TfrmRaidWelcome* frmRaidWelcome = nullptr;
    TfrmRaidAnalyseType* frmRaidAnalyseType = nullptr;
    TfrmRaidSelectDrives* frmRaidSelectDrives = nullptr;
    TfrmRaidVendor* frmRaidVendor = nullptr;
    TfrmRaidManual* frmRaidManual = nullptr;
    TfrmRaidProgress* frmRaidProgress = nullptr;
    TfrmRaidResult* frmRaidResult = nullptr;

    QLabel *lblHeading = nullptr, *lblComments = nullptr, *imgLogo = nullptr;
    QPushButton *btnHelp = nullptr, *btnBack = nullptr, *btnNext = nullptr, *btnCancel = nullptr;

    // The RAID drive being edited; any number the drive list rejects
    // means a new set.
    void SetEditDrive(int AValue) { FEditDrive = AValue; }
    int EditDrive() const { return FEditDrive; }
    int ActivePage() const { return FActivePage; }
    TRaidAnalyseType AnalyseType() const;

    void SetActivePage(int AIndex);
    void btnNextClick();
    void btnBackClick();
    void btnCancelClick();
    // Page requests: obeyed only from the page that is shown.
    void SetNextEnabled(QWidget* ASender, bool AEnabled);
    void SetNextCaption(QWidget* ASender, const std::string& ACaption);
    void SetComments(QWidget* ASender, const std::string& AText);

    void PrepareWelcomePage();
    void PrepareAnalyseTypePage();
    void PrepareSelectDrivesPage();
    void PrepareVendorPage();
    void PrepareManualPage(PRaidFound ARaid);
    void PrepareProgressPage();
    void PrepareResultPage();

    // ---- The job ----
    bool IsBusy() const { return FBusy; }
    // AWork on a worker thread, then ADone on the window thread; false
    // (nothing run) while another job runs.
    bool RunJob(std::function<void()> AWork, std::function<void()> ADone);
    // Asks the running job to end (the search's atomic stop).
    void StopJob();
    // Every way out (Finish, Cancel, a close) keeps the placement; during
    // a job it stops the job and closes once it ended.
    void done(int AResult) override;
    // Called with the drive list's number of an entry that went away.
    void DriveDeleted(int ANumber);

    // Searches with more variants than this ask before they start.
    static constexpr std::int64_t AskAboveVariants = 1000000;

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void reject() override;
    // Escape is the Cancel button (it asks on the progress and result pages).
    void keyPressEvent(QKeyEvent* AEvent) override;
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;
    void moveEvent(QMoveEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    void ApplyLanguage();
    void SearchAuto();
    void SearchVendor();
    void SearchManual();
    void RunSearch(const TRaidVendorTypes& AFamilies, const TRaidDisks& ADisks, int ADisksInGroup,
                   bool ADetectDisksOrder);
    void SearchFinished(bool AStopped);
    void Finish();
    void SaveRestorePosition(bool ARestore);
    void ApplyBusy();
    void DockPage(int ASheet, QWidget* APage);
    static TRaidVendorType OpenFamily(TRaidType AType);

    QStackedWidget* pcMain = nullptr;
    QTimer* tmrSetWindowPos = nullptr;
    int FEditDrive = -1;
    TRaidFound FEditRaid;
    int FActivePage = 0;
    bool FBusy = false;
    bool FCloseAfterJob = false;
    bool FStopRequested = false;
    bool FShown = false;
    bool FBackEnabled = true, FNextEnabled = true;
    std::thread FJob;
};

// Runs the wizard modally to build a new set (-1) or to edit RAID drive
// AEditDrive; returns at once when a wizard is open already.
void RunRaidMaster(int AEditDrive, QWidget* AParent = nullptr);
// The open wizard, nullptr when none (tests drive it through this).
TfRaidMaster* RaidMaster();
// How many wizards were freed in this run (tests check a close frees once).
int RaidMasterFreedCount();
void NotifyRaidMasterDriveDeleted(int ANumber);

// Finish on an edited drive: adds the replacement sets first, then removes
// the old drive (which renumbers the list and the members of every RAID
// entry); the first new set takes the old name back once it is free. A
// failed add leaves the old drive as it was. True when the sets were added.
bool RaidReplaceDrive(TDrives& ADrives, int AOldDrive, const TRaidsFound& ARaids);
