// The small modal "Searching file..." window inside which the main window's
// file search runs: the job starts from a one-millisecond timer once the
// window shows, Cancel calls the caller's stop (the job ends at its next
// check), and the window closes when the job returns, also after an error.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;
class QTimer;

class TfSearchProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfSearchProgress(QWidget* AParent = nullptr);
    std::function<void()> OnRunCode;
    std::function<void()> OnCancel;
    QLabel* lblHeader = nullptr;
    QPushButton* btnCancel = nullptr;
    void SetHeading(const std::string& AText);

protected:
    void showEvent(QShowEvent* AEvent) override;
    void reject() override;

private:
    QTimer* tmrRunCode;
    QLabel* imgMain;
};

// Runs ARunCode inside the window, centred over AOwner (the main window
// when null); returns when the job has finished.
void ShowSearchProgress(QWidget* AOwner, const std::string& AText, std::function<void()> ARunCode,
                        std::function<void()> ACancel);
// The open window, or nullptr (tests).
TfSearchProgress* SearchProgress();
