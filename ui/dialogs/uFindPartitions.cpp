/*
 * Runs the modal lost-partition dialog as a machine of three states: options, search and results.
 * The Find handler calls Drives->Find and stays inside it until the search ends, so a Cancel, Esc
 * or pick handled meanwhile cannot close the dialog. Such a request only leaves its result in
 * FCloseWhenReturned, and the Find handler closes with it afterwards. ShowFindPartitions turns the
 * outcome into the picked drive number or -1.
 */
#include "ui/dialogs/uFindPartitions.h"

#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/dialogs/uFindPartitionsOptions.h"
#include "ui/dialogs/uFindPartitionsResults.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {
TfFindPartitions* GFindPartitions = nullptr;
// Qt takes a single & in a button text as the mark of a shortcut key, so "A&B" has to be passed as
// "A&&B" to show one.
QString Caption(const std::string& AText) { return QString::fromStdString(AText).replace('&', "&&"); }
}  // namespace

TfFindPartitions::TfFindPartitions(std::int32_t ADriveNumber, QWidget* AParent)
    : QDialog(AParent), FDriveNumber(ADriveNumber)
{
    setObjectName("fFindPartitions");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* Column = new QVBoxLayout(this);
    auto* pnFrames = new QWidget(this);
    pnFrames->setObjectName("pnFrames");
    auto* Frames = new QVBoxLayout(pnFrames);
    Frames->setContentsMargins(12, 12, 12, 12);
    frmFindPartitionsOptions = new TfrmFindPartitionsOptions(pnFrames);
    frmFindPartitionsResults = new TfrmFindPartitionsResults(pnFrames);
    frmFindPartitionsResults->setVisible(false);
    Frames->addWidget(frmFindPartitionsOptions);
    Frames->addWidget(frmFindPartitionsResults);
    Column->addWidget(pnFrames, 1);
    auto* Line = new QFrame(this);
    Line->setFrameShape(QFrame::HLine);
    Column->addWidget(Line);
    auto* Buttons = new QHBoxLayout();
    btnHelp = new QPushButton(this);
    btnHelp->setObjectName("btnHelp");
    btnFind = new QPushButton(this);
    btnFind->setObjectName("btnFind");
    btnFind->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    Buttons->addWidget(btnHelp);
    Buttons->addStretch(1);
    Buttons->addWidget(btnFind);
    Buttons->addWidget(btnCancel);
    Column->addLayout(Buttons);
    auto Help = [] { ShowHelpTopic("using_find_partitions.htm"); };
    connect(btnHelp, &QPushButton::clicked, this, Help);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, Help);
    connect(btnFind, &QPushButton::clicked, this, [this] { btnFindClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    frmFindPartitionsOptions->OnDriveChanged = [this] { UpdateButtons(); };
    frmFindPartitionsOptions->OnFileSystemsChanged = [this] { UpdateButtons(); };
    frmFindPartitionsOptions->OnRangeChanged = [this] { UpdateButtons(); };
    // A pick can come while the search still runs. The number and the result are stored either
    // way, and the dialog closes here only outside the search; otherwise btnFindClick does it.
    frmFindPartitionsResults->OnLastFoundDriveNumberChange = [this](std::int32_t N) {
        FLastFoundDriveNumber = N;
        FCloseWhenReturned = QDialog::Accepted;
        if (FFrame != TFindPartitionFrame::frSearch)
            done(QDialog::Accepted);
    };
    // Leads to UpdateButtons, which reads the options page, so both pages and the buttons must
    // exist by now.
    ApplyLanguage();
    resize(std::max(sizeHint().width(), 374), std::max(sizeHint().height(), 490));
}

TfFindPartitions::~TfFindPartitions()
{
    // Never leave the drive list bound to a page that is gone.
    if (Drives) {
        Drives->CanSearch = false;
        Drives->OnFound = nullptr;
        Drives->OnFindProgressChanged = nullptr;
    }
}

void TfFindPartitions::ApplyLanguage()
{
    setWindowTitle(QString::fromStdString(Lang_s_FindPartitions[0]));
    btnHelp->setText(Caption(Lang_e_Controls[2]));
    UpdateButtons();
}

// Each showing starts again at the options with no volume picked.
void TfFindPartitions::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    try {
        FLastFoundDriveNumber = -1;
        // Set before PrepareInfo, whose OnDriveChanged callback runs UpdateButtons, and that
        // chooses by FFrame.
        FFrame = TFindPartitionFrame::frOptions;
        frmFindPartitionsOptions->PrepareInfo(FDriveNumber);
        frmFindPartitionsResults->PrepareInfo();
        SetFrame(TFindPartitionFrame::frOptions);
        if (btnFind->isEnabled())
            btnFind->setFocus();
    } catch (...) {
    }
}

void TfFindPartitions::UpdateButtons()
{
    switch (FFrame) {
    case TFindPartitionFrame::frOptions: {
        const std::int32_t D = frmFindPartitionsOptions->DriveNumber();
        // Find needs a file system, a valid drive with a known size and a range that is not empty.
        // The order counts: Drives and the number are checked before GetSize uses them.
        btnFind->setEnabled(!frmFindPartitionsOptions->FileSystems().Empty() && Drives && !Drives->IsWrongNumber(D) &&
                            Drives->GetSize(D, false) > 0 && frmFindPartitionsOptions->SectorsCount() > 0);
        btnFind->setText(Caption(Lang_e_Controls[15]));
        btnCancel->setText(Caption(Lang_e_Controls[1]));
        break;
    }
    case TFindPartitionFrame::frSearch:
        // Only Find is switched off; Cancel keeps its caption and stays usable to stop the search.
        btnFind->setEnabled(false);
        break;
    case TFindPartitionFrame::frResults:
        btnFind->setEnabled(true);
        btnFind->setText(Caption(Lang_e_Controls[17]));
        btnCancel->setText(Caption(Lang_e_Controls[11]));
        break;
    }
}

// Search and results share one page, and ChangeSearchingStatus tells it which of the two applies.
// FFrame is set first because UpdateButtons reads it, and ProcessMessages comes last so that
// events handled there meet a finished switch.
void TfFindPartitions::SetFrame(TFindPartitionFrame AFrame)
{
    FFrame = AFrame;
    const bool Options = AFrame == TFindPartitionFrame::frOptions;
    frmFindPartitionsOptions->setVisible(Options);
    frmFindPartitionsResults->setVisible(!Options);
    frmFindPartitionsResults->ChangeSearchingStatus(AFrame == TFindPartitionFrame::frSearch);
    if (AFrame == TFindPartitionFrame::frResults && btnCancel->isEnabled())
        btnCancel->setFocus();
    UpdateButtons();
    ProcessMessages();
}

void TfFindPartitions::btnFindClick()
{
    try {
        // On the results page the same button leads back to the options.
        if (FFrame == TFindPartitionFrame::frResults) {
            SetFrame(TFindPartitionFrame::frOptions);
            return;
        }
        if (FFrame != TFindPartitionFrame::frOptions || !Drives)
            return;
        SetFrame(TFindPartitionFrame::frSearch);
        const std::int32_t D = frmFindPartitionsOptions->DriveNumber();
        // A failed search must still reach the results frame. If the exception left the handler
        // here, FFrame would stay frSearch and done would go on postponing every close.
        try {
            if (Drives->IsVMware(D))
                Drives->FillVMwareStructure(D);
            Drives->Find(D, frmFindPartitionsOptions->FirstSector(), frmFindPartitionsOptions->SectorsCount(),
                         frmFindPartitionsOptions->FileSystems());
        } catch (...) {
        }
        SetFrame(TFindPartitionFrame::frResults);
        // A pick or a Cancel during the search closes now that it returned.
        if (FCloseWhenReturned >= 0)
            done(FCloseWhenReturned);
    } catch (...) {
    }
}

// Asks for confirmation only during a search; any answer but OK lets it go on.
void TfFindPartitions::btnCancelClick()
{
    try {
        if (FFrame == TFindPartitionFrame::frSearch &&
            ShowMessageBox(Lang_e_Message[4], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL, 0) !=
                EngineHooks::IDOK)
            return;
        if (Drives)
            Drives->CanSearch = false;
        ProcessMessages();
        // The Find handler is still running on this dialog, so the close is left to it.
        if (FFrame == TFindPartitionFrame::frSearch)
            FCloseWhenReturned = QDialog::Rejected;
        else
            done(QDialog::Rejected);
    } catch (...) {
    }
}

// Unlike the Cancel button, this stops a running search without asking. Outside a search it goes
// through btnCancelClick, which calls done and not reject, so the two do not call each other in a
// circle.
void TfFindPartitions::reject()
{
    // Esc and the close box act as Cancel; during a search the dialog
    // closes once the search has returned.
    if (FFrame == TFindPartitionFrame::frSearch) {
        if (Drives)
            Drives->CanSearch = false;
        FCloseWhenReturned = QDialog::Rejected;
        return;
    }
    btnCancelClick();
}

// QDialog's own closing comes through here as well, so no path can end exec during a search. If
// several requests arrive, the last result wins.
void TfFindPartitions::done(int AResult)
{
    if (FFrame == TFindPartitionFrame::frSearch) {
        FCloseWhenReturned = AResult;
        return;
    }
    SetFrame(TFindPartitionFrame::frOptions);
    QDialog::done(AResult);
}

TfFindPartitions* FindPartitionsDialog() { return GFindPartitions; }

std::int32_t ShowFindPartitions(std::int32_t ADriveNumber)
{
    try {
        TfFindPartitions Dialog(ADriveNumber, QApplication::activeWindow());
        SaveRestoreFormPosition(&Dialog, true);
        GFindPartitions = &Dialog;
        Dialog.exec();
        GFindPartitions = nullptr;
        SaveRestoreFormPosition(&Dialog, false);
        // The number is set only by a pick, so an accepted dialog returns that volume's drive
        // number. Cancel gives -1 even if volumes were found, and so does an exception.
        return Dialog.result() == QDialog::Accepted ? Dialog.LastFoundDriveNumber() : -1;
    } catch (...) {
        GFindPartitions = nullptr;
        return -1;
    }
}
