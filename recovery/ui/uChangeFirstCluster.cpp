/*
 * Lets the user choose among several candidate first clusters of a file by showing the first bytes
 * each one leads to. ShowChangeFirstCluster decides whether a dialog is needed, fills it through
 * SetFile and runs it; choosing a row leads through lbClustersClick to ShowData, which reads the
 * data and writes the cluster into the caller's file record at once. The outcome and the "don't
 * show" choice live in shared variables outside the dialog, so a later call that skips the dialog
 * can still return the last answer.
 */
#include "recovery/ui/uChangeFirstCluster.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "fs/windows/e_uFAT.h"
#include "ui/common/uMessages.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
// Qt takes a single & in a button's text as the mark of a shortcut letter, so each one is doubled:
// "A & B" becomes "A && B" and is drawn with one &.
QString ButtonText(const std::string& AText) { return Q(AText).replace("&", "&&"); }

// These go through done() and come back from exec(). None of them is 0, the value QDialog uses for
// a rejected dialog, so done can tell that case apart.
constexpr int ResultOk = 1, ResultCancel = 2, ResultSaveAll = 14;

}  // namespace

TfChangeFirstCluster::TfChangeFirstCluster(bool ADontShowSensitive, QWidget* AParent) : QDialog(AParent)
{
    setObjectName("fChangeFirstCluster");
    setModal(true);
    auto* Column = new QVBoxLayout(this);
    auto* Lists = new QHBoxLayout();
    auto* Left = new QVBoxLayout();
    Left->addWidget(new QLabel(Q(Lang_s_ChangeFirstCluster[2]), this));
    lbClusters = new QListWidget(this);
    lbClusters->setObjectName("lbClusters");
    lbClusters->setMaximumWidth(150);
    Left->addWidget(lbClusters);
    auto* Right = new QVBoxLayout();
    Right->addWidget(new QLabel(Q(Lang_s_ChangeFirstCluster[3]), this));
    dgData = new QTableWidget(1, 2, this);
    dgData->setObjectName("dgData");
    dgData->horizontalHeader()->hide();
    dgData->verticalHeader()->hide();
    dgData->setShowGrid(false);
    dgData->setColumnWidth(0, 215);
    dgData->setColumnWidth(1, 70);
    dgData->verticalHeader()->setDefaultSectionSize(16);
    dgData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dgData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dgData->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    dgData->setMinimumWidth(305);
    Right->addWidget(dgData);
    Lists->addLayout(Left);
    Lists->addLayout(Right, 1);
    Column->addLayout(Lists, 1);
    cbDontShow = new QCheckBox(Q(Lang_s_ChangeFirstCluster[1]), this);
    cbDontShow->setObjectName("cbDontShow");
    cbDontShow->setVisible(ADontShowSensitive);
    // Loaded even when the box is hidden, because done writes the box's state back whenever the
    // dialog ends.
    cbDontShow->setChecked(ChangeFirstClusterDontShow);
    Column->addWidget(cbDontShow);
    auto* Row = new QHBoxLayout();
    auto* Help = new QPushButton(ButtonText(Lang_e_Controls[2]), this);
    Help->setShortcut(QKeySequence(Qt::Key_F1));
    // Push buttons in a dialog are auto-default unless told otherwise; with that off here, Enter
    // does not press Help merely because it has the focus.
    Help->setAutoDefault(false);
    Row->addWidget(Help);
    Row->addStretch(1);
    btnSaveAll = new QPushButton(ButtonText(Lang_e_Controls[4]), this);
    btnSaveAll->setObjectName("btnSaveAll");
    btnSaveAll->setVisible(ADontShowSensitive);
    btnSaveAll->setAutoDefault(false);
    btnOK = new QPushButton(ButtonText(Lang_e_Controls[0]), this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    btnCancel = new QPushButton(ButtonText(Lang_e_Controls[1]), this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);
    for (QPushButton* B : {btnSaveAll, btnOK, btnCancel})
        Row->addWidget(B);
    Column->addLayout(Row);
    connect(Help, &QPushButton::clicked, this, [] { ShowHelpTopic("using_file_beginning.htm"); });
    connect(btnOK, &QPushButton::clicked, this, [this] { done(ResultOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(ResultCancel); });
    connect(btnSaveAll, &QPushButton::clicked, this, [this] { done(ResultSaveAll); });
    connect(lbClusters, &QListWidget::currentRowChanged, this, [this] { lbClustersClick(); });
    resize(520, 360);
}

// Builds one cell from the eight bytes starting at ARow * 8, stopping at the end of the data. With
// 20 bytes, row 2 covers bytes 16 to 19 and gives four hexadecimal pairs; a row past the end gives
// an empty text.
std::string TfChangeFirstCluster::CellText(const std::vector<std::uint8_t>& AData, int ARow, int AColumn)
{
    std::string text;
    const std::size_t first = std::size_t(ARow) * 8;
    for (std::size_t i = first; i < first + 8 && i < AData.size(); ++i) {
        if (AColumn == 0) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X", AData[i]);
            if (!text.empty())
                text.push_back(' ');
            text += hex;
        } else {
            // Only printable ASCII, 32 to 126, is shown as it is, so control bytes cannot disturb
            // the grid and each byte takes one character.
            text.push_back(AData[i] >= 32 && AData[i] <= 126 ? char(AData[i]) : '.');
        }
    }
    return text;
}

void TfChangeFirstCluster::SetFile(TFile& AFile, bool ACanChangePreview)
{
    FCanChangePreview = ACanChangePreview;
    setWindowTitle(Q(FormatLangText(Lang_s_ChangeFirstCluster[0], {AFile.FileInfo.strName})));
    FFile = &AFile;
    FFirstCluster = AFile.FileInfo.FirstCluster;
    // Filling the list and setting its row fire currentRowChanged; the flag makes lbClustersClick
    // ignore that, and ShowData is called once at the end.
    FFilling = true;
    lbClusters->clear();
    int Selected = 0;
    for (std::size_t i = 0; i < AFile.FileInfo.FirstClusters.size(); ++i) {
        const std::int64_t C = AFile.FileInfo.FirstClusters[i];
        char Text[32];
        // The label shows the low 32 bits padded to 12 digits, so 0x1A2B reads 000000001A2B. The
        // full value is kept in the item's user data, which is what ShowData reads.
        std::snprintf(Text, sizeof Text, "%012llX", static_cast<unsigned long long>(C & 0xFFFFFFFF));
        auto* Item = new QListWidgetItem(Text, lbClusters);
        Item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(C));
        if (C == FFirstCluster && Selected == 0)
            Selected = int(i);
    }
    // Row 0 is taken when no candidate equals the file's present first cluster.
    lbClusters->setCurrentRow(Selected);
    FFilling = false;
    ShowData();
}

void TfChangeFirstCluster::ShowData()
{
    try {
        FFileData.clear();
        dgData->setRowCount(1);
        QListWidgetItem* Item = lbClusters->currentItem();
        if (Item && FFile && FAT) {
            const std::int64_t Cluster = Item->data(Qt::UserRole).toLongLong();
            TDriveInfo* Drive = Drives ? Drives->Get(FFile->FileInfo.aDriveNumber) : nullptr;
            if (Drive)
                FFileData = FAT->GetClusterData(Drive, Cluster, 512);
            // The buffer is cut to the file's size, so bytes beyond its end are not shown: a
            // 100-byte file keeps 100 of the 512 bytes. A negative size cuts nothing.
            if (FFile->FileInfo.aSize >= 0 && std::int64_t(FFileData.size()) > FFile->FileInfo.aSize)
                FFileData.resize(std::size_t(FFile->FileInfo.aSize));
            FFile->FileInfo.FirstCluster = Cluster;
        }
        // Rounds up to whole rows of eight, 100 bytes giving 13; without data one blank row
        // remains.
        const int Rows = std::max<int>(1, int((FFileData.size() + 7) / 8));
        dgData->setRowCount(Rows);
        for (int r = 0; r < Rows; ++r)
            for (int c = 0; c < 2; ++c)
                dgData->setItem(r, c, new QTableWidgetItem(Q(CellText(FFileData, r, c))));
        dgData->scrollToTop();
    } catch (...) {
    }
}

void TfChangeFirstCluster::lbClustersClick()
{
    if (FFilling)
        return;
    QListWidgetItem* Item = lbClusters->currentItem();
    // The candidate is already shown, so nothing is read again. With an empty buffer the read is
    // repeated.
    if (Item && FFile && Item->data(Qt::UserRole).toLongLong() == FFile->FileInfo.FirstCluster && !FFileData.empty())
        return;
    ShowData();
    // Opened from the preview: the preview follows each choice.
    if (FCanChangePreview && OnChangePreview)
        OnChangePreview();
}

void TfChangeFirstCluster::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    ChangeFirstClusterLastResult = ResultCancel;
    lbClusters->setFocus();
}

void TfChangeFirstCluster::done(int AResult)
{
    ChangeFirstClusterDontShow = cbDontShow->isChecked();
    // Escape and the window's close button arrive here as 0 and are turned into Cancel.
    QDialog::done(AResult == 0 ? ResultCancel : AResult);
}

std::int32_t ShowChangeFirstCluster(TFile& AFile, bool ADontShowSensitive, bool ACanChangePreview)
{
    try {
        // With fewer than two candidates there is nothing to choose.
        if (AFile.FileInfo.FirstClusters.size() < 2 || (ADontShowSensitive && ChangeFirstClusterDontShow))
            return ChangeFirstClusterLastResult;
        TfChangeFirstCluster Dialog(ADontShowSensitive, QApplication::activeWindow());
        Dialog.SetFile(AFile, ACanChangePreview);
        SaveRestoreFormPosition(&Dialog, true);
        const int Result = Dialog.exec();
        ChangeFirstClusterLastResult = Result == 0 ? ResultCancel : Result;
        SaveRestoreFormPosition(&Dialog, false);
    } catch (...) {
    }
    return ChangeFirstClusterLastResult;
}
