/*
 * Runs a modal wizard that finds or describes RAID sets and adds them to the drive list, or puts
 * them in place of an edited drive. Pages are created when first needed and report back through
 * callbacks, which are heeded only while their page is active. Next asks RaidNextStep whether to
 * show a page, search or finish. Searches run on one background thread through RunJob; their
 * reports and their end are queued to the window's thread. FBusy guards that single job, and
 * closing the window waits until it has ended.
 */
#include "raid/ui/uRaidMaster.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

#include <memory>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "raid/ui/uRaidConfig.h"
#include "raid/ui/uRaidManual.h"
#include "raid/ui/uRaidPages.h"
#include "ui/common/uWizardFrame.h"
#include "ui/main/uPictures.h"

using EngineHooks::IDOK;
using EngineHooks::MB_ICONINFORMATION;
using EngineHooks::MB_ICONQUESTION;
using EngineHooks::MB_OK;
using EngineHooks::MB_OKCANCEL;

namespace {

// The one open wizard, or null. RunRaidMaster sets it before exec and clears it before the delete,
// so drive notifications reach no wizard that is being destroyed.
TfRaidMaster* TheMaster = nullptr;
int FreedCount = 0;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
// Qt takes a single ampersand in a button text as a shortcut mark, so each one is doubled to be
// shown as itself.
QString ButtonText(const std::string& AText) { return Q(AText).replace("&", "&&"); }

// The wizard's placement, kept for the program run.
int RaidMasterLeft = -1, RaidMasterTop = -1, RaidMasterWidth = 900, RaidMasterHeight = 700;
// Kept apart from the four numbers above, which stay at the last normal geometry while the window
// is maximized.
bool RaidMasterMaximized = false;

bool IsSearch(TRaidAnalyseType T)
{
    return T == TRaidAnalyseType::ratSearchAuto || T == TRaidAnalyseType::ratSearchVendor;
}

}  // namespace

TfRaidMaster* RaidMaster() { return TheMaster; }
int RaidMasterFreedCount() { return FreedCount; }

// Does nothing when no wizard is open. Exceptions stop here, so the code deleting the drive is not
// disturbed by the wizard.
void NotifyRaidMasterDriveDeleted(int ANumber)
{
    try {
        if (TheMaster)
            TheMaster->DriveDeleted(ANumber);
    } catch (...) {
    }
}

// Blocks in exec until the wizard closes; a call made while one is open returns at once.
// AEditDrive is the drive to edit, and a number the drive list rejects means that a new set is
// made.
void RunRaidMaster(int AEditDrive, QWidget* AParent)
{
    if (TheMaster)
        return;
    try {
        auto* Master = new TfRaidMaster(AParent);
        TheMaster = Master;
        Master->SetEditDrive(AEditDrive);
        // The inner try lets the clean-up below run even when exec throws.
        try {
            Master->exec();
        } catch (...) {
        }
        TheMaster = nullptr;
        delete Master;
    } catch (...) {
        TheMaster = nullptr;
    }
}

// Builds only the frame and its empty sheets; the pages themselves are made by the Prepare
// methods.
TfRaidMaster::TfRaidMaster(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fRaidMaster");
    setWindowTitle("RAID Constructor Wizard");
    setWindowFlags((windowFlags() | Qt::WindowMaximizeButtonHint) & ~Qt::WindowMinimizeButtonHint);
    setMinimumSize(900, 700);
    const TWizardFrame frame = BuildWizardFrame(this, RaidPages::Count, "lblComments");
    lblHeading = frame.Heading;
    lblComments = frame.Comment;
    pcMain = frame.Pages;
    btnHelp = frame.Help;
    btnBack = frame.Back;
    btnNext = frame.Next;
    btnCancel = frame.Close;
    btnCancel->setObjectName("btnCancel");
    btnNext->setDefault(true);
    // The logo at the right of the heading band; the texts keep clear of it.
    if (QWidget* pnTop = findChild<QWidget*>("pnTop")) {
        imgLogo = new QLabel(pnTop);
        imgLogo->setObjectName("imgLogo");
        imgLogo->setPixmap(RaidPicture().scaled(72, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        imgLogo->setFixedSize(72, 48);
        if (QLayout* L = pnTop->layout()) {
            const QMargins m = L->contentsMargins();
            // The 80 pixels are the logo's 72 plus the gap of 8 that eventFilter leaves at the
            // right edge.
            L->setContentsMargins(m.left(), m.top(), m.right() + 80, m.bottom());
        }
        pnTop->installEventFilter(this);
    }
    // Help (and F1) opens the topic the wizard records for every page.
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic("main_about.htm"); });
    auto* actHelp = new QAction(this);
    actHelp->setShortcut(QKeySequence(Qt::Key_F1));
    addAction(actHelp);
    // ApplyBusy disables the Help button during a job; testing the button here makes F1 follow the
    // same rule.
    connect(actHelp, &QAction::triggered, this, [this] {
        if (btnHelp->isEnabled())
            ShowHelpTopic("main_about.htm");
    });
    connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    // Each move or resize restarts this single-shot timer, so a drag saves the placement once, 300
    // ms after its last event.
    tmrSetWindowPos = new QTimer(this);
    tmrSetWindowPos->setSingleShot(true);
    tmrSetWindowPos->setInterval(300);
    connect(tmrSetWindowPos, &QTimer::timeout, this, [this] { SaveRestorePosition(false); });
}

TfRaidMaster::~TfRaidMaster()
{
    // A job still running (the window was destroyed without closing) is
    // stopped and waited for: its reports go to a window that is gone.
    if (FJob.joinable()) {
        // The flag asks the work to end, and the join must follow: destroying a std::thread that
        // is still joinable terminates the program.
        RaidSearchStop = true;
        FJob.join();
        RaidSearchStop = false;
        Analysing = false;
    }
    ++FreedCount;
    if (TheMaster == this)
        TheMaster = nullptr;
}

// Until the type page exists there is no choice to read, and the automatic search stands in for
// it.
TRaidAnalyseType TfRaidMaster::AnalyseType() const
{
    return frmRaidAnalyseType ? frmRaidAnalyseType->RaidAnalyseType() : TRaidAnalyseType::ratSearchAuto;
}

// A page is created with its sheet as parent before it is in the sheet's layout, so the parent
// alone does not show that it is docked; both are tested.
void TfRaidMaster::DockPage(int ASheet, QWidget* APage)
{
    QWidget* Sheet = pcMain->widget(ASheet);
    if (APage->parentWidget() == Sheet && Sheet->layout()->indexOf(APage) >= 0)
        return;
    Sheet->layout()->addWidget(APage);
    APage->show();
}

void TfRaidMaster::PrepareWelcomePage()
{
    if (!frmRaidWelcome)
        DockPage(RaidPages::Welcome, frmRaidWelcome = new TfrmRaidWelcome(pcMain->widget(RaidPages::Welcome)));
    frmRaidWelcome->PrepareInfo();
}

// Without a vendor list the page is given no autodetected sets. The list is read again at each
// call, while the page object is kept.
void TfRaidMaster::PrepareAnalyseTypePage()
{
    if (!frmRaidAnalyseType)
        DockPage(RaidPages::AnalyseType,
                 frmRaidAnalyseType = new TfrmRaidAnalyseType(pcMain->widget(RaidPages::AnalyseType)));
    frmRaidAnalyseType->PrepareInfo(RaidVendors ? RaidVendors->AutodetectedRaids() : TRaidsFound{});
    frmRaidAnalyseType->SetManualAvailable(TfrmRaidManual::Available());
}

// The callback is set once, on creation. SetNextEnabled drops reports from a page that is not
// active yet, so the callers switch the page first and call PostInfo after that.
void TfRaidMaster::PrepareSelectDrivesPage()
{
    if (!frmRaidSelectDrives) {
        DockPage(RaidPages::SelectDrives,
                 frmRaidSelectDrives = new TfrmRaidSelectDrives(pcMain->widget(RaidPages::SelectDrives)));
        frmRaidSelectDrives->OnSetNextEnabled = [this](QWidget* S, bool E) { SetNextEnabled(S, E); };
    }
    frmRaidSelectDrives->PrepareInfo();
}

void TfRaidMaster::PrepareVendorPage()
{
    if (!frmRaidVendor) {
        DockPage(RaidPages::Vendor, frmRaidVendor = new TfrmRaidVendor(pcMain->widget(RaidPages::Vendor)));
        frmRaidVendor->OnSetNextEnabled = [this](QWidget* S, bool E) { SetNextEnabled(S, E); };
    }
    frmRaidVendor->PrepareInfo();
}

// ARaid is the set to start from: the edited drive's or the autodetected one, and null for a
// manual build from nothing.
void TfRaidMaster::PrepareManualPage(PRaidFound ARaid)
{
    if (!frmRaidManual) {
        DockPage(RaidPages::Manual, frmRaidManual = new TfrmRaidManual(pcMain->widget(RaidPages::Manual)));
        frmRaidManual->OnSetNextEnabled = [this](QWidget* S, bool E) { SetNextEnabled(S, E); };
        frmRaidManual->OnSetNextCaption = [this](QWidget* S, const std::string& C) { SetNextCaption(S, C); };
        // The page's own background work shares the one job slot with the searches, so it is
        // refused with false while another job runs.
        frmRaidManual->RunJob = [this](std::function<void()> W, std::function<void()> D) {
            return RunJob(std::move(W), std::move(D));
        };
    }
    frmRaidManual->PrepareInfo(ARaid);
}

void TfRaidMaster::PrepareProgressPage()
{
    if (!frmRaidProgress) {
        DockPage(RaidPages::Progress,
                 frmRaidProgress = new TfrmRaidProgress(pcMain->widget(RaidPages::Progress)));
        frmRaidProgress->OnSetComments = [this](QWidget* S, const std::string& T) { SetComments(S, T); };
        frmRaidProgress->OnStopSearch = [this] { StopJob(); };
    }
    frmRaidProgress->PrepareInfo();
}

// The found sets and their root files come from the progress page, so this has to follow a search;
// without that page the result page is left unfilled.
void TfRaidMaster::PrepareResultPage()
{
    if (!frmRaidResult) {
        DockPage(RaidPages::Result, frmRaidResult = new TfrmRaidResult(pcMain->widget(RaidPages::Result)));
        frmRaidResult->OnSetNextEnabled = [this](QWidget* S, bool E) { SetNextEnabled(S, E); };
    }
    if (frmRaidProgress)
        frmRaidResult->PrepareInfo(frmRaidProgress->GetFoundRaids(), frmRaidProgress->GetFiles());
}

// Switches the sheet and resets both buttons and all texts to the page's defaults. A caption or
// comment that a page has set for itself is therefore lost, and the page has to report it again
// after this call.
void TfRaidMaster::SetActivePage(int AIndex)
{
    std::string NextCaption = Lang_e_Controls[18] + " >";
    TRaidPageButtons B;
    try {
        if (AIndex >= 0 && AIndex < pcMain->count())
            pcMain->setCurrentIndex(AIndex);
        // Read back from the widget, so an index out of range leaves the wizard on its current
        // page with that page's buttons.
        FActivePage = pcMain->currentIndex();
        B = RaidPageButtons(FActivePage, Drives && !Drives->IsWrongNumber(FEditDrive));
        if (B.NextIsAdd)
            NextCaption = Lang_e_Controls[35];
    } catch (...) {
    }
    btnBack->setVisible(B.BackVisible);
    FBackEnabled = B.BackEnabled;
    FNextEnabled = B.NextEnabled;
    btnNext->setText(ButtonText(NextCaption));
    ApplyBusy();
    ApplyLanguage();
}

// FBackEnabled and FNextEnabled keep what the page wants, and FBusy only masks them, so the wanted
// state returns by itself when the job ends. Cancel is left out because it is the way to stop a
// job.
void TfRaidMaster::ApplyBusy()
{
    btnBack->setEnabled(FBackEnabled && !FBusy);
    btnNext->setEnabled(FNextEnabled && !FBusy);
    btnHelp->setEnabled(!FBusy);
}

void TfRaidMaster::ApplyLanguage()
{
    try {
        setWindowTitle(Q(Lang_RaidWizard[0]));
        btnHelp->setText(ButtonText(Lang_e_Controls[2]));
        btnBack->setText(ButtonText("< " + Lang_e_Controls[17]));
        btnCancel->setText(ButtonText(Lang_e_Controls[1]));
        // Picked by FActivePage, so the tables must stand in the order of the RaidPages indices; a
        // new page needs its entry at its own index.
        const TLangTable* tables[] = {&Lang_RaidWelcome,  &Lang_RaidAnalyseType, &Lang_RaidSelectDrives,
                                      &Lang_RaidVendor,   &Lang_RaidManual,      &Lang_RaidProgress,
                                      &Lang_RaidResult};
        if (FActivePage < 0 || FActivePage >= RaidPages::Count)
            return;
        const TLangTable& T = *tables[FActivePage];
        lblHeading->setText(Q(T[0]));
        // These two comment texts name the Next button, so the caption filled in must be the one
        // SetActivePage gives the button on that page.
        if (FActivePage == RaidPages::Welcome)
            lblComments->setText(Q(FormatLangText(T[1], {Lang_e_Controls[18]})));
        else if (FActivePage == RaidPages::Result)
            lblComments->setText(Q(FormatLangText(T[1], {Lang_e_Controls[35]})));
        else
            lblComments->setText(Q(T[1]));
    } catch (...) {
    }
}

// Lets the active page switch Next on or off. Pages missing from the switch have no say, and a
// report from a hidden page is dropped, or it would change the button under another page.
void TfRaidMaster::SetNextEnabled(QWidget* ASender, bool AEnabled)
{
    const QWidget* active = nullptr;
    switch (FActivePage) {
    case RaidPages::SelectDrives:
        active = frmRaidSelectDrives;
        break;
    case RaidPages::Vendor:
        active = frmRaidVendor;
        break;
    case RaidPages::Manual:
        active = frmRaidManual;
        break;
    case RaidPages::Result:
        active = frmRaidResult;
        break;
    default:
        break;
    }
    if (!active || ASender != active)
        return;
    // Stored even during a job; the button takes the new state once FBusy is lowered.
    FNextEnabled = AEnabled;
    ApplyBusy();
}

void TfRaidMaster::SetNextCaption(QWidget* ASender, const std::string& ACaption)
{
    // The null test matters: before the page is created, a null sender would compare equal to the
    // null page pointer.
    if (FActivePage == RaidPages::Manual && ASender && ASender == frmRaidManual)
        btnNext->setText(ButtonText(ACaption));
}

void TfRaidMaster::SetComments(QWidget* ASender, const std::string& AText)
{
    if (FActivePage == RaidPages::Progress && ASender && ASender == frmRaidProgress)
        lblComments->setText(Q(AText));
}

// Chooses the first page, once: Welcome for a new set, the manual page for an edited one. FShown
// keeps later show events from throwing the user back to the start.
void TfRaidMaster::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    if (FShown)
        return;
    FShown = true;
    try {
        ApplyLanguage();
        SaveRestorePosition(true);
        if (!Drives || Drives->IsWrongNumber(FEditDrive)) {
            PrepareWelcomePage();
            SetActivePage(RaidPages::Welcome);
            frmRaidWelcome->PrepareInfo();
        } else {
            FEditRaid = TRaidFound{};
            FEditRaid.Info = Drives->Get(FEditDrive)->RaidInfo;
            PrepareAnalyseTypePage();
            // AnalyseType reads the choice from this page, so it is set even though the user
            // starts past it; Back and Next then follow the rules of a manual build.
            frmRaidAnalyseType->SetRaidAnalyseType(TRaidAnalyseType::ratBuildManual);
            PrepareManualPage(&FEditRaid);
            SetActivePage(RaidPages::Manual);
            frmRaidManual->PostInfo();
        }
        if (btnNext->isVisible() && btnNext->isEnabled())
            btnNext->setFocus();
    } catch (...) {
    }
}

// Asks RaidNextStep what follows and does it. When a page is shown the order is prepare, activate,
// post: PostInfo comes last because reports from an inactive page are ignored.
void TfRaidMaster::btnNextClick()
{
    if (FBusy || !btnNext->isEnabled())
        return;
    // The hourglass until the click is handled (a search started here
    // shows its own progress and runs on after the click).
    struct TWaitCursor {
        // Override cursors stack in Qt, so each set needs its restore; the destructor gives it on
        // every return and on an exception.
        TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
        ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    } waitCursor;
    // The manual page's preview build ends before the wizard moves on or closes.
    if (frmRaidManual)
        frmRaidManual->StopPreview();
    try {
        if (FActivePage == RaidPages::SelectDrives && frmRaidSelectDrives && !frmRaidSelectDrives->CanGoNext())
            return;
        const TRaidAnalyseType T = AnalyseType();
        // The last argument can be true only on the manual page, when one of its choices is still
        // left to detection.
        const TRaidStep step =
            RaidNextStep(FActivePage, T, FActivePage == RaidPages::Manual && frmRaidManual &&
                                             frmRaidManual->HasAutomaticMode());
        switch (step.Action) {
        case TRaidNextAction::rnaShowPage:
            switch (step.Page) {
            case RaidPages::AnalyseType:
                PrepareAnalyseTypePage();
                SetActivePage(step.Page);
                break;
            case RaidPages::SelectDrives:
                PrepareSelectDrivesPage();
                SetActivePage(step.Page);
                frmRaidSelectDrives->PostInfo();
                break;
            case RaidPages::Vendor:
                PrepareVendorPage();
                SetActivePage(step.Page);
                frmRaidVendor->PostInfo();
                break;
            case RaidPages::Manual:
                // Only the autodetected type hands a set over; the other types open the page with
                // null.
                PrepareManualPage(T == TRaidAnalyseType::ratAutodetected ? frmRaidAnalyseType->AutodetectedRaid()
                                                                         : nullptr);
                SetActivePage(step.Page);
                frmRaidManual->PostInfo();
                break;
            default:
                break;
            }
            break;
        case TRaidNextAction::rnaSearch:
            // The page is tested before the type, because a search from the manual page can run
            // under a type that is neither automatic nor vendor and would otherwise end up in
            // SearchAuto.
            if (FActivePage == RaidPages::Manual)
                SearchManual();
            else if (T == TRaidAnalyseType::ratSearchVendor)
                SearchVendor();
            else
                SearchAuto();
            break;
        case TRaidNextAction::rnaFinish:
            // Finish reads the active page's contents, so it runs before the dialog closes. It
            // catches its own exceptions, and accept follows in either case.
            Finish();
            accept();
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

void TfRaidMaster::btnBackClick()
{
    // Comes before the busy test, so a running preview is told to stop even when the click itself
    // is then refused.
    if (frmRaidManual)
        frmRaidManual->StopPreview();
    if (FBusy)
        return;
    try {
        const TRaidAnalyseType T = AnalyseType();
        const int page = RaidBackPage(FActivePage, T);
        // A negative page means that there is nothing to go back to.
        if (page < 0)
            return;
        SetActivePage(page);
        if (page == RaidPages::SelectDrives && frmRaidSelectDrives)
            frmRaidSelectDrives->PostInfo();
        else if (page == RaidPages::Vendor && frmRaidVendor)
            frmRaidVendor->PostInfo();
    } catch (...) {
    }
}

// Cancel takes the mildest step that fits: on the progress page it stops the search, during
// another job it stops only that job, on the result page it asks first, and elsewhere it closes
// the wizard.
void TfRaidMaster::btnCancelClick()
{
    if (frmRaidManual)
        frmRaidManual->StopPreview();
    try {
        if (FActivePage == RaidPages::Progress && frmRaidProgress) {
            frmRaidProgress->Stop();
            return;
        }
        if (FBusy) {
            StopJob();
            return;
        }
        if (FActivePage == RaidPages::Result) {
            if (ShowMessageBox(Lang_RaidResult[4], MB_ICONQUESTION | MB_OKCANCEL) == IDOK)
                done(QDialog::Rejected);
            return;
        }
        done(QDialog::Rejected);
    } catch (...) {
    }
}

void TfRaidMaster::reject()
{
    if (frmRaidManual)
        frmRaidManual->StopPreview();
    // Escape and the window's close button.
    if (FBusy) {
        // The job's thread still uses this window, so the wish to close is only noted; the finish
        // function in RunJob closes the wizard after joining the thread.
        FCloseAfterJob = true;
        StopJob();
        return;
    }
    QDialog::reject();
}

// Keeps the logo at the right edge of the band, centred in height. In a band 900 wide and 64 high
// the 72 by 48 logo goes to x = 900 - 72 - 8 = 820 and y = (64 - 48) / 2 = 8.
bool TfRaidMaster::eventFilter(QObject* AObject, QEvent* AEvent)
{
    if (imgLogo && AObject == imgLogo->parentWidget() && AEvent->type() == QEvent::Resize) {
        const QWidget* band = imgLogo->parentWidget();
        imgLogo->move(band->width() - imgLogo->width() - 8, (band->height() - imgLogo->height()) / 2);
    }
    return QDialog::eventFilter(AObject, AEvent);
}

// QDialog would turn Escape into reject and close. Sent to btnCancelClick instead, it stops a
// search or asks on the result page, just like the button.
void TfRaidMaster::keyPressEvent(QKeyEvent* AEvent)
{
    if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
        AEvent->accept();
        btnCancelClick();
        return;
    }
    QDialog::keyPressEvent(AEvent);
}

// The last gate for accept, reject and Cancel alike. During a job the result code is not kept: the
// delayed close ends as Rejected.
void TfRaidMaster::done(int AResult)
{
    if (FBusy) {
        FCloseAfterJob = true;
        StopJob();
        return;
    }
    SaveRestorePosition(false);
    QDialog::done(AResult);
}

void TfRaidMaster::closeEvent(QCloseEvent* AEvent)
{
    if (frmRaidManual)
        frmRaidManual->StopPreview();
    if (FBusy) {
        FCloseAfterJob = true;
        StopJob();
        // Ignoring the event keeps the window open until the job has ended; the finish function
        // then closes it through done.
        AEvent->ignore();
        return;
    }
    SaveRestorePosition(false);
    QDialog::closeEvent(AEvent);
}

void TfRaidMaster::moveEvent(QMoveEvent* AEvent)
{
    QDialog::moveEvent(AEvent);
    // Moves before the first show are not the user's and must not replace the kept placement
    // before it has been restored.
    if (FShown)
        tmrSetWindowPos->start();
}

void TfRaidMaster::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    if (FShown)
        tmrSetWindowPos->start();
}

void TfRaidMaster::SaveRestorePosition(bool ARestore)
{
    try {
        if (ARestore) {
            const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1920, 1080);
            // Both at -1 means not placed yet in this run, so the wizard is centred over the
            // parent's window, or on the screen without one. A parent at 100 with width 1200 gives
            // 100 + 600 - 450 = 250 for a width of 900.
            if (RaidMasterLeft == -1 && RaidMasterTop == -1) {
                const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
                const QRect m = main ? main->frameGeometry() : screen;
                RaidMasterLeft = std::clamp(m.left() + m.width() / 2 - RaidMasterWidth / 2, 0,
                                            std::max(0, screen.width() - RaidMasterWidth));
                RaidMasterTop = std::clamp(m.top() + m.height() / 2 - RaidMasterHeight / 2, 0,
                                           std::max(0, screen.height() - RaidMasterHeight));
            }
            setGeometry(RaidMasterLeft, RaidMasterTop, std::max(900, RaidMasterWidth), std::max(700, RaidMasterHeight));
            if (RaidMasterMaximized)
                setWindowState(windowState() | Qt::WindowMaximized);
        } else {
            RaidMasterMaximized = isMaximized();
            // A maximized or minimized geometry is not stored, so leaving the maximized state
            // later returns to the last normal size.
            if (!isMaximized() && !isMinimized()) {
                RaidMasterLeft = geometry().left();
                RaidMasterTop = geometry().top();
                RaidMasterWidth = geometry().width();
                RaidMasterHeight = geometry().height();
            }
        }
    } catch (...) {
    }
}

// ---- The job ----

bool TfRaidMaster::RunJob(std::function<void()> AWork, std::function<void()> ADone)
{
    // One job at a time. On false neither AWork nor ADone runs, and the caller has to undo its own
    // preparations.
    if (FBusy)
        return false;
    FBusy = true;
    FStopRequested = false;
    ApplyBusy();
    try {
        // The job's completion on the window's thread. While the progress
        // page's stop question is open it waits for the answer: run inside
        // the question's event loop it would move the wizard to another
        // page under the question (and the answer would restart the clock
        // of a search that is over).
        auto finish = std::make_shared<std::function<void()>>();
        // The function needs itself for the retry. A shared pointer captured inside it would be a
        // cycle that is never freed, so it holds a weak one, while the thread and the queued calls
        // hold the strong ones.
        const std::weak_ptr<std::function<void()>> again = finish;
        *finish = [this, ADone, again] {
            if (frmRaidProgress && frmRaidProgress->IsAsking()) {
                if (const auto f = again.lock())
                    QTimer::singleShot(20, this, [f] { (*f)(); });
                return;
            }
            // Queuing this call was the thread's last act, so the wait is short. The join is
            // needed before the next job: assigning to a joinable std::thread terminates the
            // program.
            if (FJob.joinable())
                FJob.join();
            // Lowered before ADone, so that ADone can change pages or start another job; the
            // ApplyBusy after it shows whatever state ADone left.
            FBusy = false;
            try {
                if (ADone)
                    ADone();
            } catch (...) {
            }
            ApplyBusy();
            if (FCloseAfterJob) {
                // Reset first, and with FBusy already down, so done now closes the window instead
                // of putting it off again.
                FCloseAfterJob = false;
                done(QDialog::Rejected);
            }
        };
        FJob = std::thread([this, AWork = std::move(AWork), finish] {
            // An exception leaving a thread's function would end the program. Caught here, it
            // still lets the completion be queued, without which the wizard would stay busy.
            try {
                AWork();
            } catch (...) {
            }
            // Delivered after every report the work queued before.
            QMetaObject::invokeMethod(this, [finish] { (*finish)(); }, Qt::QueuedConnection);
        });
    } catch (...) {
        // Reached when the thread could not be started, so the busy state is taken back.
        FBusy = false;
        ApplyBusy();
        return false;
    }
    return true;
}

// Only asks: the wizard stays busy until the work notices RaidSearchStop and its completion
// arrives. FStopRequested lets SearchFinished tell a stopped search from one that ran to its end.
void TfRaidMaster::StopJob()
{
    if (!FBusy)
        return;
    FStopRequested = true;
    RaidSearchStop = true;
}

// While drive 5 is edited, deleting drive 3 makes it 4, deleting 7 changes nothing and deleting 5
// makes it -1.
void TfRaidMaster::DriveDeleted(int ANumber)
{
    // The edited drive's number follows the list; once the drive itself is
    // gone, Finish adds the sets as new ones instead of removing another.
    if (ANumber == FEditDrive)
        FEditDrive = -1;
    else if (ANumber >= 0 && ANumber < FEditDrive)
        --FEditDrive;
    if (frmRaidSelectDrives)
        frmRaidSelectDrives->DriveDeleted(ANumber);
}

// ---- Searches ----

TRaidVendorType TfRaidMaster::OpenFamily(TRaidType AType)
{
    // A family with nothing fixed: it holds all the orders, sizes and parity offsets that TRaid
    // lists for the type.
    TRaidVendorType f;
    f.RaidType = AType;
    f.BlockOrders = TRaid::GetBlockOrders(AType, true);
    const std::vector<int> sizes = TRaid::GetAllBlockSizes(AType, false, -1);
    f.BlockSizes.assign(sizes.begin(), sizes.end());
    // A type without sizes gets the single entry -1, so the list always has one value to try.
    if (f.BlockSizes.empty())
        f.BlockSizes = {-1};
    f.ParityGroupOffsets = TRaid::GetAllParityGroupOffsets(AType);
    return f;
}

void TfRaidMaster::SearchAuto()
{
    if (!frmRaidSelectDrives)
        return;
    const TRaidDisks disks = frmRaidSelectDrives->GetCheckedDisks(true);
    TRaidVendorTypes families;
    // One open family for each type that TRaid proposes for the checked disks; the group size
    // stays open as -1 and the disk order is detected.
    for (const TRaidType t : TRaid::FindRaidsGetRaidVariants(TRaidType::rtAuto, disks))
        families.push_back(OpenFamily(t));
    RunSearch(families, disks, -1, true);
}

void TfRaidMaster::SearchVendor()
{
    if (!frmRaidSelectDrives || !frmRaidVendor)
        return;
    RunSearch(frmRaidVendor->GetCheckedRaids(), frmRaidSelectDrives->GetCheckedDisks(true), -1, true);
}

// Turns the page's choices into search families. What the user fixed becomes a list of one entry,
// and what was left open gets the full list for the type.
void TfRaidMaster::SearchManual()
{
    if (!frmRaidManual)
        return;
    TRaidInfo info;
    bool detectOrder = false, detectOffset = false;
    frmRaidManual->GetInfo(info, detectOrder, detectOffset);
    TRaidDisks disks = info.Disks;
    TRaidVendorTypes families;
    // With the type open, order, size, parity offset and rotation are left open too; of the page's
    // choices only the disks, the group size and the order switch still count.
    if (info.RaidType == TRaidType::rtAuto) {
        for (const TRaidType t : TRaid::FindRaidsGetRaidVariants(TRaidType::rtAuto, disks))
            families.push_back(OpenFamily(t));
    } else {
        TRaidVendorType f;
        f.RaidType = info.RaidType;
        if (info.BlockOrder != TRaidBlockOrder::rboNone)
            f.BlockOrders = TRaidBlockOrders{info.BlockOrder};
        else
            f.BlockOrders = TRaid::GetBlockOrders(info.RaidType, true);
        // A size of 0 counts as a choice only for types without block sizes. For the others it is
        // treated like -1, and all sizes are tried.
        if (info.BlockSize >= 0 && !(info.BlockSize == 0 && TRaid::HasBlockSizes(info.RaidType))) {
            f.BlockSizes = {info.BlockSize};
        } else {
            const std::vector<int> sizes = TRaid::GetAllBlockSizes(info.RaidType, false, -1);
            f.BlockSizes.assign(sizes.begin(), sizes.end());
        }
        if (f.BlockSizes.empty())
            f.BlockSizes = {-1};
        f.ParityGroupOffsets = detectOffset ? TRaid::GetAllParityGroupOffsets(info.RaidType)
                                            : std::vector<bool>{info.ParityGroupOffset};
        f.RotateParity = info.RotateParity;
        families.push_back(f);
    }
    const int group = frmRaidManual->GetSelectedDisksInGroup();
    RunSearch(families, disks, group > 0 ? group : -1, detectOrder);
}

// Starts the search job after an optional question and shows its progress. The first function
// given to RunJob works on the job's thread and touches the window only through queued calls; the
// second runs on the window's thread once the job is over.
void TfRaidMaster::RunSearch(const TRaidVendorTypes& AFamilies, const TRaidDisks& ADisks, int ADisksInGroup,
                             bool ADetectDisksOrder)
{
    if (!Raid)
        return;
    const TRaidAnalyseType type = AnalyseType();
    // Counting visits nothing: a search far too long asks first.
    const std::int64_t total = TRaid::CountVariants(AFamilies, ADisks, ADetectDisksOrder, ADisksInGroup);
    // Asked before anything is changed, so a refusal leaves the wizard on its page.
    if (total > AskAboveVariants &&
        ShowMessageBox(FormatLangText(Lang_RaidWizard[3], {FormatNumber(total)}), MB_ICONQUESTION | MB_OKCANCEL) !=
            IDOK)
        return;
    PrepareProgressPage();
    SetActivePage(RaidPages::Progress);
    Analysing = true;
    // Lowered before the thread starts, or a stop left from an earlier job would end this search
    // at once.
    RaidSearchStop = false;
    // Reports wait in the event queue, so the page may be gone when one is delivered; the QPointer
    // then reads null and the report is dropped.
    QPointer<TfrmRaidProgress> progress(frmRaidProgress);
    // Shared because the callback's copies must see one value. Starting at -1 lets a first report
    // of 0 through.
    auto lastPercent = std::make_shared<std::atomic<int>>(-1);
    const bool started = RunJob(
        [AFamilies, ADisks, ADisksInGroup, ADetectDisksOrder, progress, lastPercent] {
            Raid->FindRaids(
                AFamilies, ADisks, ADisksInGroup, ADetectDisksOrder,
                [progress](const TRaidFound& AFound) {
                    // The volumes' root files are read here, off the window.
                    TRaidFound copy = AFound;
                    // One entry for the found set, holding one root file list per volume in the
                    // order of copy.Drives.
                    TFilesArray files(1);
                    for (TDriveInfo& v : copy.Drives)
                        files[0].push_back(Raid->FindRootFiles(&v));
                    QMetaObject::invokeMethod(
                        progress.data(),
                        [progress, copy = std::move(copy), files = std::move(files)] {
                            if (progress)
                                progress->RaidFound(copy, files);
                        },
                        Qt::QueuedConnection);
                },
                [progress, lastPercent](double APosition) {
                    // Only reports that move the bar cross to the window.
                    const int v = RaidProgressValue(APosition);
                    // After 12 has been sent, positions that still map to 12 or less are dropped,
                    // and the next one sent maps to at least 13.
                    if (v <= lastPercent->load())
                        return;
                    lastPercent->store(v);
                    QMetaObject::invokeMethod(
                        progress.data(),
                        [progress, APosition] {
                            if (progress)
                                progress->ProgressChanged(APosition);
                        },
                        Qt::QueuedConnection);
                });
        },
        [this] {
            try {
                // Comes before CloseInfo, because it still reads the found sets from the progress
                // page.
                SearchFinished(FStopRequested);
            } catch (...) {
            }
            Analysing = false;
            RaidSearchStop = false;
            if (frmRaidProgress)
                frmRaidProgress->CloseInfo();
        });
    // The completion above never runs for a job that did not start, so its flag and page are reset
    // here.
    if (!started) {
        Analysing = false;
        SetActivePage(RaidPageAfterEmptySearch(type));
    }
    (void)type;
}

// Sets found before a stop still count: the result page opens whether or not the search was
// stopped.
void TfRaidMaster::SearchFinished(bool AStopped)
{
    const TRaidAnalyseType type = AnalyseType();
    const TRaidsFound found = frmRaidProgress ? frmRaidProgress->GetFoundRaids() : TRaidsFound{};
    if (!found.empty()) {
        PrepareResultPage();
        SetActivePage(RaidPages::Result);
        return;
    }
    // The window is about to close, so no message is shown and no page is changed.
    if (FCloseAfterJob)
        return;
    if (!AStopped && frmRaidProgress) {
        // The clock pauses while the message is open, so the time spent reading it is not added to
        // the search.
        frmRaidProgress->TimePause();
        ShowMessageBox(Lang_RaidResult[2] + "\r\n" + Lang_RaidResult[3], MB_ICONINFORMATION | MB_OK);
        frmRaidProgress->TimeContinue();
    }
    const int page = RaidPageAfterEmptySearch(type);
    SetActivePage(page);
    if (page == RaidPages::SelectDrives && frmRaidSelectDrives)
        frmRaidSelectDrives->PostInfo();
}

// Collects the sets from the manual or result page, then replaces the edited drive with them or
// adds them as new. From any other page the list stays empty and nothing happens.
void TfRaidMaster::Finish()
{
    try {
        TRaidsFound list;
        if (FActivePage == RaidPages::Manual && frmRaidManual) {
            TRaidFound f;
            bool a = false, b = false;
            frmRaidManual->GetInfo(f.Info, a, b);
            frmRaidManual->GetDrives(f.Drives);
            // The page may have no volumes yet; they are then looked up from the description.
            if (f.Drives.empty() && Raid)
                f.Drives = Raid->FindDrives(f.Info, true);
            list.push_back(std::move(f));
        } else if (FActivePage == RaidPages::Result && frmRaidResult) {
            list = frmRaidResult->GetRaids();
        }
        if (list.empty() || !Raid)
            return;
        if (Drives && !Drives->IsWrongNumber(FEditDrive)) {
            const TDriveInfo* old = Drives->Get(FEditDrive);
            // Copied, not referenced: the old entry is removed during the replacement. A set
            // without a name of its own lends its drive string.
            const std::string name = old->RaidInfo.Name.empty() ? old->Drive : old->RaidInfo.Name;
            for (TRaidFound& f : list) {
                f.Info.Name = name;
                f.Info.Manufacturer = old->RaidInfo.Manufacturer;
            }
            RaidReplaceDrive(*Drives, FEditDrive, list);
            FEditDrive = -1;
        } else {
            Raid->AddRaids(list);
        }
    } catch (...) {
    }
}

// ---- Replacing an edited drive ----

bool RaidReplaceDrive(TDrives& ADrives, int AOldDrive, const TRaidsFound& ARaids)
{
    // The new sets are added first and the old drive is deleted after that, so a failed addition
    // returns false with the old drive still in the list.
    if (!Raid || ADrives.IsWrongNumber(AOldDrive) || ARaids.empty())
        return false;
    const std::string oldName = ADrives.Get(AOldDrive)->Drive;
    const int before = ADrives.Count();
    const std::int32_t first = Raid->AddRaids(ARaids);
    if (first < 0 || ADrives.Count() <= before)
        return false;
    try {
        // The new sets' disk entries, known by their drive strings.
        std::vector<std::string> added;
        // New entries stand from the old count on: with 6 before and 3 added, 6 to 8 are looked
        // at. Strings are kept instead of indices because the deletion shifts the numbers.
        for (int i = before; i < ADrives.Count(); ++i)
            if (ADrives.IsRaidPhysical(i))
                added.push_back(ADrives.Get(i)->Drive);
        // The removal renumbers the list and every RAID entry's members
        // with it (TDrives::Delete), the new sets' included.
        ADrives.Delete(AOldDrive);
        // The first new set takes the old name back once it is free.
        if (!added.empty() && added.front() != oldName) {
            // Another set may already carry the old name; two sets with one drive string could not
            // be told apart, so the new set then keeps its own.
            bool taken = false;
            for (int i = 0; i < ADrives.Count(); ++i)
                taken = taken || (ADrives.IsRaidPhysical(i) && ADrives.Get(i)->Drive == oldName);
            if (!taken)
                for (int i = 0; i < ADrives.Count(); ++i) {
                    TDriveInfo* D = ADrives.Get(i);
                    // The set's volumes can carry the same drive string as its disk entry, so the
                    // loop goes on after the first match and renames each of them.
                    if (D->Drive != added.front() || !D->DriveTypes.Has(TDriveType::dtRaid))
                        continue;
                    D->Drive = oldName;
                    // A caption that begins with the new name has that part exchanged: with R2
                    // added and R1 replaced, "R2 Data" becomes "R1 Data". Otherwise the first
                    // place where the name occurs is exchanged.
                    if (D->Caption.rfind(added.front(), 0) == 0)
                        D->Caption = oldName + D->Caption.substr(added.front().size());
                    else if (const std::size_t at = D->Caption.find(added.front()); at != std::string::npos)
                        D->Caption.replace(at, added.front().size(), oldName);
                    // Its tree node and root folder were named when it was added.
                    if (Folders)
                        Folders->PartRecChangeDriveCaption(i, D->Caption);
                }
        }
    } catch (...) {
    }
    // Says that the sets were added; an exception during the renaming does not change the answer.
    return true;
}
