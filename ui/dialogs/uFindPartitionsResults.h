// The results page of the lost-partition search: the volumes found, as
// they are found, and the search's progress.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QTreeWidget;

class TfrmFindPartitionsResults : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFindPartitionsResults(QWidget* AParent = nullptr);

    QTreeWidget* lvPartitions = nullptr;
    QWidget* pnProgress = nullptr;
    QProgressBar* pgMain = nullptr;
    QLabel* lblProgress = nullptr;

    // The drive number of the volume the user picked.
    std::function<void(std::int32_t)> OnLastFoundDriveNumberChange;

    void PrepareInfo();
    // Searching mode: the drive list's search flag and its two events are
    // this page's while it is on.
    void ChangeSearchingStatus(bool AStatus);
    void AddFoundDrive(std::int32_t ADriveNumber);
    void ProgressChanged(double ANewPosition);

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
    void Pick();
};
