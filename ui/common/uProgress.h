// The modal progress dialog: a long job that must not be interrupted by
// other commands runs inside it, on the interface thread, and lets pending
// events run as it goes (which is when the dialog repaints and its Cancel
// button reacts). At most one dialog exists at a time.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

using TProgressRunCode = std::function<void()>;
using TProgressCancel = std::function<void()>;
using TProgressGetInfo = std::function<std::string()>;

class TfProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfProgress(QWidget* AParent);

    QLabel* lblHeader;
    QProgressBar* pgMain;
    QLabel* lblInfo;
    QPushButton* btnCancel;
    QTimer* tmrRunCode;
    QTimer* tmrInfo;

    TProgressRunCode FOnRunCode;
    TProgressCancel FOnCancel;
    TProgressGetInfo FOnGetInfo;

    void SetPosition(double AFraction);
    // Cancel (button or Esc): asks first; OK stops the job.
    void btnCancelClick();
    // Resets the bar and the information line after the dialog closed.
    void FormClose();

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void paintEvent(QPaintEvent* AEvent) override;
    void reject() override;

private:
    void tmrRunCodeTimer();
    void tmrInfoTimer();
    bool FRunning = false;
};

// Shows the dialog modally over AForm (nullptr: the main window) and runs
// AOnRunCode in it; returns when the job has ended and the dialog is gone.
// Does nothing, and runs no job, while another dialog is showing.
void ShowProgress(QWidget* AForm, const std::string& AHeader, TProgressRunCode AOnRunCode,
                  TProgressCancel AOnCancel, TProgressGetInfo AOnGetInfo);
bool IsProgressShowing();
// Sets the bar of the shown dialog; nothing without one.
void SetProgress(double AFraction);
// The dialog on show, nullptr when none (tests).
TfProgress* CurrentProgressDialog();
