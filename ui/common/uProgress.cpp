/*
 * Runs a job inside a modal dialog on the calling thread. ShowProgress sets the callbacks and
 * enters the dialog's event loop, showing the dialog starts a one-shot timer, and that timer runs
 * the job and ends the loop when it returns. The shared dialog pointer lets the job report its
 * progress through SetProgress and also blocks a second dialog. While the job runs, repainting,
 * the information line and Cancel work only when the job lets events be processed.
 */
#include "ui/common/uProgress.h"

#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "ui/common/uMessages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>

namespace {
// Set by ShowProgress before the job can start and cleared before the dialog is deleted, so a
// non-null value points to a live dialog during the run.
TfProgress* ProgressDialog = nullptr;
QWidget* MainFormOf(QWidget* AForm)
{
    if (AForm)
        return AForm;
    // Looks for the main window by class name, so its type need not be known here. Without a
    // visible one the result is null and the dialog is not centred.
    for (QWidget* W : QApplication::topLevelWidgets())
        if (W->inherits("QMainWindow") && W->isVisible())
            return W;
    return nullptr;
}
}  // namespace

TfProgress::TfProgress(QWidget* AParent) : QDialog(AParent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName("fProgress");
    setFixedSize(320, 110);
    QPalette Pal = palette();
    Pal.setColor(QPalette::Window, QColor(245, 246, 247));
    setPalette(Pal);
    setAutoFillBackground(true);

    lblHeader = new QLabel(this);
    lblHeader->setGeometry(14, 14, 292, 16);
    lblHeader->setTextFormat(Qt::PlainText);
    QFont Bold = lblHeader->font();
    Bold.setBold(true);
    lblHeader->setFont(Bold);

    pgMain = new QProgressBar(this);
    pgMain->setGeometry(14, 40, 292, 17);
    pgMain->setRange(0, 100);
    pgMain->setValue(0);
    pgMain->setTextVisible(false);
    pgMain->setToolTip("0%");

    lblInfo = new QLabel(this);
    lblInfo->setGeometry(30, 76, 187, 28);
    lblInfo->setTextFormat(Qt::PlainText);
    lblInfo->setWordWrap(true);
    QPalette InfoPal = lblInfo->palette();
    InfoPal.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::Text));
    lblInfo->setPalette(InfoPal);
    // Stays hidden until tmrInfoTimer gets a text that is not empty.
    lblInfo->hide();

    btnCancel = new QPushButton(this);
    btnCancel->setGeometry(231, 72, 75, 25);
    btnCancel->setDefault(true);
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

    tmrRunCode = new QTimer(this);
    tmrRunCode->setSingleShot(true);
    tmrRunCode->setInterval(1);
    connect(tmrRunCode, &QTimer::timeout, this, [this] { tmrRunCodeTimer(); });
    tmrInfo = new QTimer(this);
    tmrInfo->setInterval(300);
    connect(tmrInfo, &QTimer::timeout, this, [this] { tmrInfoTimer(); });
}

void TfProgress::paintEvent(QPaintEvent* AEvent)
{
    QDialog::paintEvent(AEvent);
    QPainter P(this);
    P.setPen(QColor(217, 217, 217));
    P.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TfProgress::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    pgMain->setValue(0);
    btnCancel->setText(QString::fromStdString(Lang_e_Controls[1]));
    if (btnCancel->text().isEmpty())
        btnCancel->setText(tr("Cancel"));
    // The job is started by timer and not called here, so that the show event returns and the
    // dialog's event loop is running first.
    tmrRunCode->start();
}

void TfProgress::tmrRunCodeTimer()
{
    tmrRunCode->stop();
    try {
        if (FOnRunCode) {
            if (FOnGetInfo)
                tmrInfo->start();
            // While this is set, closeEvent refuses to close the dialog under the running job.
            FRunning = true;
            FOnRunCode();
        }
    } catch (...) {
    }
    // Also reached when the job throws, so the dialog ends either way. ShowProgress ignores the
    // result code, so the caller must learn the job's outcome from its own state.
    FRunning = false;
    done(QDialog::Accepted);
}

void TfProgress::tmrInfoTimer()
{
    try {
        if (!FOnGetInfo)
            return;
        const QString Text = QString::fromStdString(FOnGetInfo());
        lblInfo->setText(Text);
        // Once shown the line stays, also when a later text is empty.
        if (!Text.isEmpty())
            lblInfo->show();
    } catch (...) {
    }
}

void TfProgress::btnCancelClick()
{
    try {
        // During a job this runs inside the job's own event processing, so the job stands still
        // until the question is answered.
        if (ShowMessageBoxQt(Lang_e_Message[4], EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL,
                             0) != EngineHooks::IDOK)
            return;
        // Nothing here can break the job off: the callback has to leave a sign that the job itself
        // looks at in order to return.
        if (FOnCancel)
            FOnCancel();
        QCoreApplication::processEvents();
        // While the job runs this only ends the modal loop once it returns.
        done(QDialog::Rejected);
    } catch (...) {
    }
}

// Esc arrives here, so it asks the same question as the button instead of closing the dialog at
// once.
void TfProgress::reject() { btnCancelClick(); }

void TfProgress::closeEvent(QCloseEvent* AEvent)
{
    if (FRunning) {
        AEvent->ignore();
        return;
    }
    FormClose();
    QDialog::closeEvent(AEvent);
}

void TfProgress::FormClose()
{
    // Stopping the timer ends the calls to FOnGetInfo. This may run twice for one dialog, from
    // closeEvent and from ShowProgress, with the same result.
    tmrInfo->stop();
    pgMain->setValue(0);
    lblInfo->hide();
}

void TfProgress::SetPosition(double AFraction)
{
    if (!isVisible())
        return;
    // NaN fails every comparison and must not reach the conversion to int, so it is tested by name
    // and shown as a full bar.
    if (std::isnan(AFraction) || AFraction > 1)
        AFraction = 1;
    else if (AFraction < 0)
        AFraction = 0;
    // Rounds down, so 0.999 shows 99 and the bar is full only at 1. An unchanged whole step
    // returns early, which spares redraws when a job reports often.
    const int V = static_cast<int>(AFraction * pgMain->maximum());
    if (V == pgMain->value())
        return;
    pgMain->setValue(V);
    pgMain->setToolTip(QString("%1%").arg(static_cast<int>(AFraction * 100)));
}

void ShowProgress(QWidget* AForm, const std::string& AHeader, TProgressRunCode AOnRunCode,
                  TProgressCancel AOnCancel, TProgressGetInfo AOnGetInfo)
{
    if (ProgressDialog)
        return;
    TfProgress* Dialog = nullptr;
    try {
        QWidget* Owner = MainFormOf(AForm);
        Dialog = new TfProgress(Owner);
        ProgressDialog = Dialog;
        Dialog->lblHeader->setText(QString::fromStdString(AHeader));
        // The callbacks must be in place before exec, because the timers it sets going read them.
        Dialog->FOnRunCode = std::move(AOnRunCode);
        Dialog->FOnCancel = std::move(AOnCancel);
        Dialog->FOnGetInfo = std::move(AOnGetInfo);
        if (Owner) {
            const QRect O = Owner->frameGeometry();
            Dialog->move(O.left() + (O.width() - Dialog->width()) / 2,
                         O.top() + (O.height() - Dialog->height()) / 2);
        }
        Dialog->exec();
        Dialog->FormClose();
    } catch (...) {
    }
    // Cleared before the delete so that later calls to SetProgress find no dialog. If the
    // constructor threw, Dialog is still null and the delete does nothing.
    ProgressDialog = nullptr;
    delete Dialog;
}

bool IsProgressShowing() { return ProgressDialog && ProgressDialog->isVisible(); }

void SetProgress(double AFraction)
{
    try {
        if (ProgressDialog)
            ProgressDialog->SetPosition(AFraction);
    } catch (...) {
    }
}

TfProgress* CurrentProgressDialog() { return ProgressDialog; }
