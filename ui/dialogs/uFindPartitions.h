// The lost-partition search: one disk is searched over a range for volumes
// of the chosen file systems that no partition table lists any more. The
// search is the drive list's Find, which adds each volume it finds to the
// drive list; the dialog shows them as they come and returns the one the
// user picks.
#pragma once

#include <QDialog>

#include <cstdint>

class QPushButton;
class TfrmFindPartitionsOptions;
class TfrmFindPartitionsResults;

enum class TFindPartitionFrame { frOptions, frSearch, frResults };

class TfFindPartitions : public QDialog {
    Q_OBJECT
public:
    explicit TfFindPartitions(std::int32_t ADriveNumber, QWidget* AParent = nullptr);
    ~TfFindPartitions() override;

    TfrmFindPartitionsOptions* frmFindPartitionsOptions = nullptr;
    TfrmFindPartitionsResults* frmFindPartitionsResults = nullptr;
    QPushButton* btnHelp = nullptr;
    QPushButton* btnFind = nullptr;
    QPushButton* btnCancel = nullptr;

    TFindPartitionFrame Frame() const { return FFrame; }
    std::int32_t LastFoundDriveNumber() const { return FLastFoundDriveNumber; }

protected:
    void showEvent(QShowEvent* AEvent) override;
    void reject() override;
    void done(int AResult) override;

private:
    void ApplyLanguage();
    void SetFrame(TFindPartitionFrame AFrame);
    void UpdateButtons();
    void btnFindClick();
    void btnCancelClick();
    TFindPartitionFrame FFrame = TFindPartitionFrame::frOptions;
    std::int32_t FDriveNumber = -1;
    std::int32_t FLastFoundDriveNumber = -1;
    // The result to close with once the running search has returned.
    int FCloseWhenReturned = -1;
};

// Searches for lost partitions of the drive ADriveNumber (a volume selects
// its disk and its range); the drive number of the found volume the user
// picked, else -1.
std::int32_t ShowFindPartitions(std::int32_t ADriveNumber);
// The open dialog, or nullptr (tests).
TfFindPartitions* FindPartitionsDialog();
