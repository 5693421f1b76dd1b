// The RAID wizard's first pages: welcome, how the set is to be found, the
// member disks of a search, and the controller vendors whose presets the
// vendor search tries. Each is a plain widget docked into its sheet by the
// wizard (raid/ui/uRaidMaster.h).
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "raid/ui/uRaidRules.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QAction;

// A page's request to enable or disable Next; the wizard obeys only the
// page that is shown.
using TRaidSetNextEnabled = std::function<void(QWidget* ASender, bool AEnabled)>;

class TfrmRaidWelcome : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidWelcome(QWidget* AParent = nullptr);
    void PrepareInfo();
    QCheckBox* cbShowOnStartup = nullptr;
};

class TfrmRaidAnalyseType : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidAnalyseType(QWidget* AParent = nullptr);
    // The autodetected sets (always empty in this edition: the fourth
    // choice and its panel stay hidden).
    void PrepareInfo(const TRaidsFound& AAutodetected);
    TRaidAnalyseType RaidAnalyseType() const;
    void SetRaidAnalyseType(TRaidAnalyseType AValue);
    PRaidFound AutodetectedRaid() const;
    // The manual page is not part of this build yet: its choice is shown
    // disabled until the page exists.
    void SetManualAvailable(bool AAvailable);

    QRadioButton *rbSearchAuto = nullptr, *rbSearchVendor = nullptr, *rbBuildManual = nullptr,
                 *rbAutodetected = nullptr;
    QWidget* pnAutodetected = nullptr;
    QLabel* lblInfo = nullptr;

private:
    void UpdateInfo();
    TRaidsFound FAutodetected;
};

class TfrmRaidSelectDrives : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidSelectDrives(QWidget* AParent = nullptr);
    void PrepareInfo();
    void PostInfo();
    // False (after the message) when more disks are ticked than the count.
    bool CanGoNext();
    TRaidDisks GetCheckedDisks(bool IncludeEmpty) const;
    void SetCount(std::int64_t AValue);
    int Count() const { return FCount; }
    // A drive of the list went away (Close Disk): its row shows as missing
    // and is no longer offered; the numbers of the rows after it follow.
    void DriveDeleted(int ANumber);
    // The rows' drives, ticks and sizes (row order).
    std::vector<TRaidDiskRow> Rows() const;

    TRaidSetNextEnabled OnSetNextEnabled;
    QLabel *lblDisks = nullptr, *lblCount = nullptr;
    QLineEdit* edCount = nullptr;
    QToolButton *udUp = nullptr, *udDown = nullptr;
    QTreeWidget* lvDisks = nullptr;
    QAction *actHexViewer = nullptr, *actProperties = nullptr;

    // Whether the drive list's entry can be a member: a physical disk that
    // is not a RAID disk (mounted images are).
    static bool IsOfferedDisk(int ADriveNumber);
    // The disk's caption in the disk lists (the manual page's too).
    static QString GetDiskCaption(int ADriveNumber);

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
    void FillDisks();
    void UpdateState();
    void RefreshDisks();
    void SaveColumns();
    static bool IsDiskFree(int ADriveNumber);
    bool FLoading = false;
    int FCount = 2;
    QTimer* tmrItemResized = nullptr;
};

class TfrmRaidVendor : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRaidVendor(QWidget* AParent = nullptr);
    void PrepareInfo();
    void PostInfo();
    TRaidVendorTypes GetCheckedRaids() const;
    // After AItem's check changed: ancestors and descendants follow.
    void NodeCheckChanged(QTreeWidgetItem* AItem);
    void SelectAll(bool AChecked);
    void InvertSelection();

    TRaidSetNextEnabled OnSetNextEnabled;
    QTreeWidget* tvMain = nullptr;
    QToolButton *sbtnSelectAll = nullptr, *sbtnClearSelection = nullptr, *sbtnInvertSelection = nullptr;
    QAction *actSelect = nullptr, *actSelectAll = nullptr, *actClearSelection = nullptr,
            *actInvertSelection = nullptr;

private:
    void FillTree();
    void UpdateActions();
    TRaidVendorInfos FRaidVendors;
    bool FFilling = false;
};
