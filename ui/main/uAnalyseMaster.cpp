/*
 * Runs one modal wizard whose five pages are built on first use and then kept. RunAnalyseMaster
 * hands over the start node and the callbacks, and the first show event picks the starting page. A
 * step forward goes through LeavePage, which stores the choices made on a page, then PreparePage,
 * which fills the next one, then SetActivePage, which sets buttons and texts. The analysis runs
 * inside the click on Next, so further clicks arrive while that call is still active, and
 * FActivePage decides what they mean. TheMaster lets other code reach the open wizard.
 */
#include "ui/main/uAnalyseMaster.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "ui/common/uMessages.h"
#include "ui/main/uMasterPages.h"
#include "ui/common/uWizardFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Points at a dialog on RunAnalyseMaster's stack, so it must not outlive that dialog; while set,
// it also blocks a second wizard.
TfAnalyseMaster* TheMaster = nullptr;

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Button captions from language texts: a literal '&' stays one.
QString ButtonText(const std::string& AText) { return Q(AText).replace("&", "&&"); }

}  // namespace

TfAnalyseMaster* AnalyseMaster() { return TheMaster; }

bool IsAnalyseMasterShowing() { return TheMaster && TheMaster->isVisible(); }

// Until the drive page has been prepared the callback is empty and the number is simply dropped.
// Exceptions end here, so the caller does not see a failure of the page.
void NotifyAnalyseMasterDriveAdded(int ANumber)
{
    try {
        if (TheMaster && TheMaster->FOnDriveAdded)
            TheMaster->FOnDriveAdded(ANumber);
    } catch (...) {
    }
}

void NotifyAnalyseMasterDriveDeleted(int ANumber)
{
    try {
        if (TheMaster && TheMaster->FOnDriveDeleted)
            TheMaster->FOnDriveDeleted(ANumber);
    } catch (...) {
    }
}

bool RunAnalyseMaster(TTreeNode ANode, TAnalyseChosenObject& AChosen,
                      TAnalyseMasterSelectMyComputer OnSelectMyComputer,
                      TAnalyseMasterAddCustomFolder OnAddCustomFolder, QWidget* AParent)
{
    if (TheMaster)
        return false;
    bool Result = false;
    try {
        TfAnalyseMaster Master(AParent);
        TheMaster = &Master;
        // These members must be set before exec, because the show event that runs inside it reads
        // FSelectedNode to choose the first page.
        Master.FSelectedNode = ANode;
        Master.FOnSelectMyComputer = std::move(OnSelectMyComputer);
        Master.FOnAddCustomFolder = std::move(OnAddCustomFolder);
        // The wizard opens where it was last closed.
        SaveRestoreFormPosition(&Master, true);
        // The dialog's result code is ignored: FMasterResult alone says whether an analysis was
        // started, so leaving the finish page with Escape still returns True.
        Master.exec();
        SaveRestoreFormPosition(&Master, false);
        Result = Master.FMasterResult;
        AChosen = Master.FAnalyseObject;
        TheMaster = nullptr;
    } catch (...) {
        TheMaster = nullptr;
        return false;
    }
    return Result;
}

TfAnalyseMaster::TfAnalyseMaster(QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fAnalyseMaster");
    const TWizardFrame frame = BuildWizardFrame(this, 5, "lblComment");
    lblHeading = frame.Heading;
    lblComment = frame.Comment;
    pcMain = frame.Pages;
    btnHelp = frame.Help;
    btnBack = frame.Back;
    btnNext = frame.Next;
    btnClose = frame.Close;
    connect(btnHelp, &QPushButton::clicked, this, [this] { ShowHelpTopic(FHelpPage); });
    connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
    connect(btnClose, &QPushButton::clicked, this, [this] {
        if (FActivePage != 3)
            close();
    });
}

TfAnalyseMaster::~TfAnalyseMaster()
{
    if (TheMaster == this)
        TheMaster = nullptr;
}

void TfAnalyseMaster::PreparePage(int APage)
{
    QWidget* Sheet = pcMain->widget(APage);
    auto Dock = [Sheet](QWidget* APageForm) { Sheet->layout()->addWidget(APageForm); };
    switch (APage) {
    case 0:
        if (!frmMasterWelcome)
            Dock(frmMasterWelcome = new TfrmMasterWelcome(Sheet));
        frmMasterWelcome->PrepareInfo();
        break;
    case 1:
        if (!frmMasterChooseDrive)
            Dock(frmMasterChooseDrive = new TfrmMasterChooseDrive(Sheet));
        frmMasterChooseDrive->OnSetNextEnabled = [this](int P, bool E) { OnSetNextEnabled(P, E); };
        frmMasterChooseDrive->OnNextClick = [this](int) {
            if (FActivePage == 1 && btnNext->isEnabled())
                btnNext->click();
        };
        frmMasterChooseDrive->OnAddCustomFolder = [this](const std::string& APath) {
            return FOnAddCustomFolder ? FOnAddCustomFolder(APath) : -1;
        };
        FOnDriveAdded = [this](int N) { frmMasterChooseDrive->DriveAdded(N); };
        FOnDriveDeleted = [this](int N) { frmMasterChooseDrive->DriveDeleted(N); };
        frmMasterChooseDrive->PrepareInfo();
        break;
    case 2:
        if (!frmMasterAnalyseType)
            Dock(frmMasterAnalyseType = new TfrmMasterAnalyseType(Sheet));
        // Silenced while the page fills, because the wizard is not on page 2 yet and SetActivePage
        // sets Next afterwards. The callers run PrepareInfo again once the page is active, so its
        // reports then reach the button.
        frmMasterAnalyseType->OnSetNextEnabled = nullptr;
        frmMasterAnalyseType->PrepareInfo(FAnalyseObject.DriveNumber);
        frmMasterAnalyseType->OnSetNextEnabled = [this](int P, bool E) { OnSetNextEnabled(P, E); };
        break;
    case 3:
        if (!frmMasterProgress)
            Dock(frmMasterProgress = new TfrmMasterProgress(Sheet));
        frmMasterProgress->PrepareInfo(FAnalyseObject.DriveNumber, ShowDrives());
        break;
    case 4:
        if (!frmMasterFinish)
            Dock(frmMasterFinish = new TfrmMasterFinish(Sheet));
        frmMasterFinish->PrepareInfo(FAnalyseObject.DriveNumber, ShowDrives());
        break;
    default:
        break;
    }
}

bool TfAnalyseMaster::ShowDrives() const
{
    try {
        if (!MasterMode || !PartRecAnalyseInfo.FullAnalyse)
            return Drives && Drives->IsPhysical(FAnalyseObject.DriveNumber);
        // The comparison is with the whole set: atDeep alone gives False, atDeep together with
        // another type gives True.
        return !(PartRecAnalyseInfo.AnalyseTypes == TPartRecAnalyseTypes{TPartRecAnalyseType::atDeep});
    } catch (...) {
        return true;
    }
}

void TfAnalyseMaster::SetActivePage(int AValue)
{
    btnNext->setDefault(true);
    // Each page states only how it differs from these values. They are applied after the try
    // block, so the buttons are set even if a page throws.
    bool BackVisible = true, BackEnabled = true, NextEnabled = true, CloseEnabled = true;
    std::string NextCaption = Lang_e_Controls[18] + " >";
    FHelpPage = "main_about.htm";
    try {
        if (AValue >= 0 && AValue < pcMain->count())
            pcMain->setCurrentIndex(AValue);
        // Read back from the stack, so a number out of range, such as -1, leaves the wizard on its
        // present page and still refreshes the buttons.
        FActivePage = pcMain->currentIndex();
        switch (FActivePage) {
        case 0:
            BackVisible = false;
            FHelpPage = "master_introduction.htm";
            break;
        case 1:
            NextEnabled = frmMasterChooseDrive && frmMasterChooseDrive->IsSelected();
            FHelpPage = "master_choose_drive.htm";
            break;
        case 2:
            BackVisible = FSelectedNode == nullptr;
            FHelpPage = "master_analyse_type.htm";
            break;
        case 3:
            // Next asks to stop on this page. Back and Close are off because StartAnalyse is still
            // at work further up the call stack.
            BackEnabled = CloseEnabled = false;
            NextCaption = Lang_e_Controls[1];
            btnNext->setDefault(false);
            break;
        case 4:
            BackEnabled = FSelectedNode == nullptr;
            CloseEnabled = false;
            NextCaption = Lang_e_Controls[19];
            btnNext->setDefault(true);
            break;
        default:
            break;
        }
    } catch (...) {
    }
    btnBack->setVisible(BackVisible);
    btnBack->setEnabled(BackEnabled);
    btnNext->setEnabled(NextEnabled);
    btnClose->setEnabled(CloseEnabled);
    btnNext->setText(ButtonText(NextCaption));
    RefreshTexts();
}

void TfAnalyseMaster::RefreshTexts()
{
    setWindowTitle(Q(Lang_Master[0]));
    btnHelp->setText(ButtonText(Lang_e_Controls[2]));
    btnBack->setText(ButtonText("< " + Lang_e_Controls[17]));
    btnClose->setText(ButtonText(Lang_e_Controls[11]));
    static const TLangTable* Tables[] = {&Lang_MasterWelcome, &Lang_MasterChooseDrive, &Lang_MasterAnalyseType,
                                         &Lang_MasterProgress, &Lang_MasterAnalyseFinish};
    const int p = std::clamp(FActivePage, 0, 4);
    lblHeading->setText(Q((*Tables[p])[0]));
    std::string Comment = (*Tables[p])[1];
    // The captions inserted here are those of the buttons, so text and button agree in each
    // language. On the finish page the text for a given node leaves out the Back caption, as Back
    // is disabled then.
    if (p == 0)
        Comment = FormatLangText(Lang_MasterWelcome[1], {Lang_e_Controls[18]});
    else if (p == 4)
        Comment = FSelectedNode ? FormatLangText(Lang_MasterAnalyseFinish[2], {Lang_e_Controls[19]})
                                : FormatLangText(Lang_MasterAnalyseFinish[1], {Lang_e_Controls[19], Lang_e_Controls[17]});
    lblComment->setText(Q(Comment));
}

void TfAnalyseMaster::OnSetNextEnabled(int APage, bool AEnabled)
{
    if (APage == FActivePage && (APage == 1 || APage == 2))
        btnNext->setEnabled(AEnabled);
}

// True means the page may be left. This has to run before the next page is prepared: pages 2 to 4
// are filled from FAnalyseObject.DriveNumber, and ShowDrives reads the PartRecAnalyseInfo stored
// here.
bool TfAnalyseMaster::LeavePage()
{
    if (FActivePage == 1 && frmMasterChooseDrive) {
        if (!frmMasterChooseDrive->IsSelected()) {
            ShowMessageBox(Lang_MasterChooseDrive[2], EngineHooks::MB_ICONWARNING | EngineHooks::MB_OK);
            frmMasterChooseDrive->lvMain->setFocus();
            return false;
        }
        FAnalyseObject = frmMasterChooseDrive->ChosenObject();
        // A custom folder whose entry is not on a drive cannot be analysed.
        if (Drives && Drives->IsWrongNumber(FAnalyseObject.DriveNumber))
            return false;
    } else if (FActivePage == 2 && frmMasterAnalyseType) {
        ::PartRecAnalyseInfo = frmMasterAnalyseType->PartRecAnalyseInfo();
    }
    return true;
}

void TfAnalyseMaster::btnNextClick()
{
    try {
        // Checked before LeavePage and the wait cursor: while an analysis runs, this is a second
        // click nested inside the first one, and it must only ask.
        if (FActivePage == 3) {
            StopConfirmation();
            return;
        }
        if (FActivePage == 4) {
            accept();
            return;
        }
        if (!LeavePage())
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Takes the cursor off again on every way out, including an exception. StartAnalyse swaps
        // the cursor but leaves one on Qt's stack, so this removes exactly that one.
        struct TRestore {
            ~TRestore() { QApplication::restoreOverrideCursor(); }
        } Restore;
        switch (FActivePage) {
        case 0:
            PreparePage(1);
            SetActivePage(1);
            frmMasterChooseDrive->SortItems();
            break;
        case 1:
            PreparePage(2);
            SetActivePage(2);
            frmMasterAnalyseType->PrepareInfo(FAnalyseObject.DriveNumber);
            break;
        case 2:
            PreparePage(3);
            SetActivePage(3);
            ProcessMessages();
            StartAnalyse();
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

void TfAnalyseMaster::btnBackClick()
{
    switch (FActivePage) {
    case 1:
        SetActivePage(0);
        break;
    case 2:
    case 4:
        // PreparePage is not called on the way back, so the drive page is not filled anew; from
        // the finish page this also allows another run.
        SetActivePage(1);
        break;
    default:
        break;
    }
}

void TfAnalyseMaster::StartAnalyse()
{
    QApplication::restoreOverrideCursor();
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    // Set before the work starts, so a stopped or failed analysis still counts as started.
    FMasterResult = true;
    try {
        if (!FSelectedNode && FOnSelectMyComputer)
            FOnSelectMyComputer();
        TTreeNode Node = FSelectedNode;
        if (!Node && Folders)
            Node = Folders->GetRootNode(FAnalyseObject.DriveNumber);
        if (Folders && Node) {
            Folders->AnalyseNode(Node, false);
            // The analysis rebuilt the drive's nodes: a second run in this
            // wizard starts from the drive's top entry, found again.
            if (FSelectedNode)
                FSelectedNode = Folders->GetRootNode(FAnalyseObject.DriveNumber);
        } else
            AnalyseDrive(FAnalyseObject.DriveNumber);
    } catch (...) {
    }
    // A separate try block, so that an exception in the analysis still leads to the finish page.
    // Staying on page 3 would leave no way out: Close is disabled there and Escape only asks.
    try {
        if (frmMasterProgress)
            frmMasterProgress->CloseInfo();
        ProcessMessages();
        PreparePage(4);
        SetActivePage(4);
    } catch (...) {
    }
}

void TfAnalyseMaster::StopConfirmation()
{
    try {
        if (FActivePage != 3 || !Analysing)
            return;
        // The clock is paused for the question; since the analysis shares this thread, it stands
        // still as well. Only a refusal starts the clock again.
        if (frmMasterProgress)
            frmMasterProgress->TimePause();
        if (ShowMessageBox(Lang_e_Message[4], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL) ==
            EngineHooks::IDOK) {
            Analysing = false;
            ProcessMessages();
        } else if (frmMasterProgress) {
            frmMasterProgress->TimeContinue();
        }
    } catch (...) {
    }
}

void TfAnalyseMaster::reject()
{
    // Escape: on the progress page it always asks to stop, never closes;
    // on the finish page it closes like Finish.
    if (FActivePage == 3) {
        StopConfirmation();
        return;
    }
    QDialog::reject();
}

void TfAnalyseMaster::closeEvent(QCloseEvent* AEvent)
{
    if (FActivePage == 3) {
        AEvent->ignore();
        StopConfirmation();
        return;
    }
    // TheMaster still points here until RunAnalyseMaster ends, so a late drive notice would
    // otherwise reach the page of a closed wizard.
    FOnDriveAdded = nullptr;
    FOnDriveDeleted = nullptr;
    QDialog::closeEvent(AEvent);
}

void TfAnalyseMaster::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    // A later show event, for instance after hiding, would otherwise throw the wizard back to its
    // starting page and clear FMasterResult.
    if (FShownOnce)
        return;
    FShownOnce = true;
    try {
        FMasterResult = false;
        if (FSelectedNode && Folders && Folders->TreeView() && Files && Drives) {
            FAnalyseObject.aType = TAnalyseChosenType::actDrive;
            const std::int32_t n = Folders->TreeView()->Data(FSelectedNode);
            // A node with a valid file number gives that file's drive; any other node, such as a
            // group marker, falls back to the current drive.
            FAnalyseObject.DriveNumber =
                Files->IsWrongNumber(n) ? Drives->Current : Files->List[static_cast<std::size_t>(n)].FileInfo.aDriveNumber;
            PreparePage(2);
            SetActivePage(2);
            frmMasterAnalyseType->PrepareInfo(FAnalyseObject.DriveNumber);
        } else {
            PreparePage(0);
            SetActivePage(0);
        }
        if (btnNext->isVisible() && btnNext->isEnabled())
            btnNext->setFocus();
    } catch (...) {
    }
}
