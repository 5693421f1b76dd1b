// The manual RAID page of the wizard: the user describes the set (type,
// member order, block size...) and sees the result. This build holds only
// its slot: the page keeps the description it was prepared with, so that
// editing a RAID drive and the wizard's flow work, and the analyse-type
// page offers "Build manually" only once Available() says so.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "raid/ui/uRaidPages.h"
#include "raid/ui/uRaidRules.h"

class QLabel;

class TfrmRaidManual : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidManual(QWidget* AParent = nullptr);
    // Whether the page is built and may be offered for a new set.
    static bool Available();

    // ARaid null: a new set.
    void PrepareInfo(PRaidFound ARaid);
    void PostInfo();
    // Something is left to detection: Next searches instead of adding.
    bool HasAutomaticMode() const;
    void GetInfo(TRaidInfo& RaidInfo, bool& DetectDisksOrder, bool& DetectParityGroupOffset) const;
    // The volumes the page's preview found (empty: none built).
    void GetDrives(TDrivesInfo& AResult) const;
    // The group size chosen, 0 when none or left to detection.
    int GetSelectedDisksInGroup() const;

    TRaidSetNextEnabled OnSetNextEnabled;
    std::function<void(QWidget* ASender, const std::string& ACaption)> OnSetNextCaption;
    // The wizard's job runner for long steps (a preview build): AWork runs
    // on a worker thread, ADone on the window thread after it; false when
    // another job runs. Set by the wizard when it creates the page.
    std::function<bool(std::function<void()> AWork, std::function<void()> ADone)> RunJob;

private:
    TRaidInfo FInfo;
    QLabel* lblInfo = nullptr;
};
