/*
 * Lists the volumes a search reports, shows its progress and tells the caller which one the user
 * picks. ChangeSearchingStatus(true) raises the shared Drives->CanSearch flag, empties the list
 * and hooks two events of the drive list; these then feed AddFoundDrive and ProgressChanged until
 * the same method is called with false. A double click or Enter leads to Pick, which lowers the
 * same flag and passes on the drive number. Rows hold drive numbers rather than pointers, so
 * Drives is consulted again for each report.
 */
#include "ui/dialogs/uFindPartitionsResults.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "ui/common/uGeneral.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TfrmFindPartitionsResults::TfrmFindPartitionsResults(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmFindPartitionsResults");
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 0);
    lvPartitions = new QTreeWidget(this);
    lvPartitions->setObjectName("lvPartitions");
    lvPartitions->setColumnCount(3);
    lvPartitions->setRootIsDecorated(false);
    lvPartitions->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvPartitions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPartitions->setIconSize(QSize(20, 20));
    lvPartitions->header()->setStretchLastSection(false);
    lvPartitions->setColumnWidth(0, 160);
    lvPartitions->setColumnWidth(1, 80);
    lvPartitions->setColumnWidth(2, 80);
    // Enter is caught by eventFilter below, because itemDoubleClicked covers the mouse alone.
    lvPartitions->installEventFilter(this);
    Column->addWidget(lvPartitions, 1);
    pnProgress = new QWidget(this);
    pnProgress->setObjectName("pnProgress");
    auto* Row = new QHBoxLayout(pnProgress);
    Row->setContentsMargins(0, 4, 0, 0);
    pgMain = new QProgressBar(pnProgress);
    pgMain->setObjectName("pgMain");
    pgMain->setRange(0, 100);
    pgMain->setTextVisible(false);
    lblProgress = new QLabel("0%", pnProgress);
    lblProgress->setObjectName("lblProgress");
    lblProgress->setMinimumWidth(40);
    lblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Row->addWidget(pgMain, 1);
    Row->addWidget(lblProgress);
    pnProgress->setVisible(false);
    Column->addWidget(pnProgress);
    connect(lvPartitions, &QTreeWidget::itemDoubleClicked, this, [this] { Pick(); });
}

void TfrmFindPartitionsResults::PrepareInfo()
{
    lvPartitions->setHeaderLabels({QString::fromStdString(Lang_s_FindPartitions[4]),
                                   QString::fromStdString(Lang_s_FindPartitions[5]),
                                   QString::fromStdString(Lang_s_FindPartitions[7])});
    lvPartitions->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

void TfrmFindPartitionsResults::ChangeSearchingStatus(bool AStatus)
{
    if (Drives)
        Drives->CanSearch = AStatus;
    // The list is cleared when a search starts, not when it ends, so the results stay available
    // for picking afterwards.
    if (AStatus) {
        lvPartitions->clear();
        pgMain->setValue(0);
        lblProgress->setText("0%");
        ReportTaskbarProgressValue(0);
        if (Drives) {
            Drives->OnFound = [this](std::int32_t N) { AddFoundDrive(N); };
            Drives->OnFindProgressChanged = [this](double P) { ProgressChanged(P); };
        }
    } else if (Drives) {
        // Both handlers capture this page, so they are taken off as soon as searching ends; a
        // later event would otherwise still reach it.
        Drives->OnFound = nullptr;
        Drives->OnFindProgressChanged = nullptr;
    }
    ReportTaskbarProgressState(AStatus ? 2 : 0);
    pnProgress->setVisible(AStatus);
    ProcessMessages();
}

void TfrmFindPartitionsResults::AddFoundDrive(std::int32_t ADriveNumber)
{
    try {
        if (!Drives || Drives->IsWrongNumber(ADriveNumber))
            return;
        TDriveInfo* D = Drives->Get(ADriveNumber);
        QTreeWidgetItem* Item = nullptr;
        // A drive already listed keeps its row: the loop stops at the row whose stored number
        // matches, and the texts below are then refreshed in place. A second report of drive 7
        // updates its row instead of adding another.
        for (int i = 0; i < lvPartitions->topLevelItemCount() && !Item; ++i)
            if (lvPartitions->topLevelItem(i)->data(0, Qt::UserRole).toInt() == ADriveNumber)
                Item = lvPartitions->topLevelItem(i);
        const bool New = Item == nullptr;
        if (New)
            Item = new QTreeWidgetItem();
        Item->setText(0, QString::fromStdString(D->Caption));
        Item->setText(1, QString::fromStdString(TDrives::GetSystemNameBySystem(D, true)));
        Item->setText(2, QString::fromStdString(FormatSize(0, Drives->GetSize(D, false))));
        Item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        Item->setData(0, Qt::UserRole, ADriveNumber);
        if (frGeneral)
            Item->setIcon(0, QIcon(frGeneral->ilFiles20.Get(D->DriveIcon)));
        // Scrolling happens for new rows only, so an update of an old row does not move the view.
        if (New) {
            lvPartitions->addTopLevelItem(Item);
            lvPartitions->scrollToItem(Item);
        }
    } catch (...) {
    }
}

void TfrmFindPartitionsResults::ProgressChanged(double ANewPosition)
{
    // The position is a fraction of the whole. 0.427 becomes 42, and 1.2 is first cut to 1.0 and
    // gives 100.
    const double F = std::min(ANewPosition, 1.0);
    const int Position = int(std::trunc(100 * F));
    // Reports that leave the whole percentage unchanged touch neither the bar nor the taskbar,
    // which keeps frequent calls cheap.
    if (Position != pgMain->value()) {
        pgMain->setValue(std::clamp(Position, 0, 100));
        ReportTaskbarProgressValue(Position);
    }
    const QString Text = QString("%1%").arg(Position);
    if (lblProgress->text() != Text)
        lblProgress->setText(Text);
}

void TfrmFindPartitionsResults::Pick()
{
    try {
        // A running search is stopped only when the user agrees.
        if (Drives && Drives->CanSearch &&
            ShowMessageBox(Lang_e_Message[4], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL, 0) !=
                EngineHooks::IDOK)
            return;
        if (Drives)
            Drives->CanSearch = false;
        // Waiting events run after the flag is lowered and before the row is read. The current
        // item is therefore fetched after this call, and with no current item nothing is reported.
        ProcessMessages();
        if (QTreeWidgetItem* Item = lvPartitions->currentItem(); Item && OnLastFoundDriveNumberChange)
            OnLastFoundDriveNumberChange(Item->data(0, Qt::UserRole).toInt());
    } catch (...) {
    }
}

bool TfrmFindPartitionsResults::eventFilter(QObject* AObject, QEvent* AEvent)
{
    if (AObject == lvPartitions && AEvent->type() == QEvent::KeyPress) {
        const int K = static_cast<QKeyEvent*>(AEvent)->key();
        if (K == Qt::Key_Return || K == Qt::Key_Enter) {
            Pick();
            // The key counts as handled here and does not travel on to the list.
            return true;
        }
    }
    return QWidget::eventFilter(AObject, AEvent);
}
