// The RAID wizard's manual page: the user describes a set by hand (type,
// block order and size, groups, parity-group offset, rotation, the members
// in order with their offsets and sizes) and sees its layout grid and a
// preview of the volumes it gives.
#pragma once

#include <QWidget>

#include <functional>

#include "raid/e_uRaid.h"
#include "raid/ui/uRaidManualRules.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TfrmRaidGraphics;
class TRaidPreviewBuilder;
struct TRaidPreview;

class TfrmRaidManual : public QWidget {
    Q_OBJECT
public:
    enum class TDragSource { dsAvailable, dsSelected };

    explicit TfrmRaidManual(QWidget* AParent = nullptr);
    ~TfrmRaidManual() override;
    // The page is built: the wizard offers "Build manually".
    static bool Available() { return true; }

    void PrepareInfo(const TRaidFound* ARaid);
    void PostInfo();
    bool HasAutomaticMode() const;
    void GetInfo(TRaidInfo& ARaidInfo, bool& ADetectDisksOrder, bool& ADetectParityGroupOffset) const;
    void GetDrives(TDrivesInfo& AResult) const;
    int GetSelectedDisksInGroup() const;
    // Ends a running preview build before the wizard finishes or closes.
    void StopPreview();

    std::function<void(QWidget*, bool)> OnSetNextEnabled;
    std::function<void(QWidget*, const std::string&)> OnSetNextCaption;
    // The wizard's runner of long jobs. The preview keeps its own worker
    // (it restarts on every edit, which a one-job runner cannot); the
    // wizard ends it through StopPreview before it moves on or closes.
    std::function<bool(std::function<void()> AWork, std::function<void()> ADone)> RunJob;

    // ---- parts the wizard and tests reach ----
    TRaidManualChoice Choice() const;
    void AddSelectedDisk(std::int32_t ADriveNumber, int AInsertIndex, std::int64_t AOffset, std::int64_t ASize);
    void AddFromAvailable(int AInsertIndex);
    void RemoveSelected();
    void MoveSelected(int AIndex);
    void MoveUp();
    void MoveDown();
    void EditSelectedInfo();
    void DropOnSelected(TDragSource ASource, int ARowIndex);
    void UpdateResult();
    void SetRotateParityText(int AValue);
    int GetRotateParity() const;
    void StepRotateParity(int AStep);
    // The member rows in order: each row's member.
    std::vector<TRaidDisk> RowMembers() const;
    const TRaidDisks& SelectedDisks() const { return FSelectedDisks; }
    TRaidPreviewBuilder* Preview() const { return FPreview; }
    // Shows the member options dialog; tests replace it.
    std::function<bool(std::int64_t&, std::int64_t&, std::int32_t, QWidget*)> ShowMemberOptions;

    QComboBox *cmbRaidType = nullptr, *cmbBlockOrder = nullptr, *cmbBlockSize = nullptr,
              *cmbDisksInGroup = nullptr, *cmbParityGroupOffset = nullptr;
    QLineEdit* edRotateParity = nullptr;
    QSpinBox* udRotateParity = nullptr;
    QTreeWidget *lvSelected = nullptr, *lvAvailable = nullptr, *tvResult = nullptr;
    QLabel* lblDisksHint = nullptr;
    QRadioButton *rbOrderManual = nullptr, *rbOrderAuto = nullptr;
    QCheckBox* cbUpdate = nullptr;
    QAction *actLeftAdd = nullptr, *actLeftRemove = nullptr, *actLeftEditInfo = nullptr, *actLeftUp = nullptr,
            *actLeftDown = nullptr, *actLeftHexViewer = nullptr, *actLeftProperties = nullptr,
            *actRightAdd = nullptr, *actRightRemove = nullptr, *actRightHexViewer = nullptr,
            *actRightProperties = nullptr, *actResultUpdate = nullptr, *actResultHexViewer = nullptr,
            *actResultProperties = nullptr;
    TfrmRaidGraphics* frmRaidGraphics = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildControls();
    void ApplyLanguage();
    void FillRaidTypes(TRaidType AValue);
    void FillBlockOrders(TRaidBlockOrder AValue);
    void FillBlockSizes(std::int32_t AValue);
    void FillDisksInGroup(std::int32_t AValue);
    void FillParityGroupOffsets(std::int32_t AValue);
    void SetRotateParityControls(int AValue);
    void FillAvailable();
    void AddEditedDisk(const TRaidDisk& ADisk);
    QTreeWidgetItem* MemberRow(int AMemberIndex) const;
    void SetMemberRowTexts(QTreeWidgetItem* AItem, const TRaidDisk& AMember) const;
    void UpdateNextCaption();
    void UpdateNextEnabled();
    void UpdateGraphics();
    void UpdateActions();
    void ScheduleResultUpdate();
    void MembersChanged();
    // The description to preview; false (the preview cancelled and cleared)
    // while a field is on detect or no member is chosen.
    bool PreviewDescription(TRaidInfo& AInfo);
    void ClearResult();
    void ShowPreview(const TRaidPreview& APreview);
    void TypeChanged();
    void OrderChanged();
    void OtherChanged();
    void HexViewerOf(std::int32_t ADriveNumber, std::int64_t AOffset);
    void PropertiesOf(std::int32_t ADriveNumber);
    void ResultHexViewer();
    void ResultProperties();
    std::vector<int> SelectedRows(QTreeWidget* AList) const;

    bool FLoading = false;
    bool FUpdating = false;
    bool FResultUpdating = false;
    TRaidDisks FSelectedDisks;
    TDriveInfo FResultPhysical;
    TDrivesInfo FResultDrives;
    TRaidInfo FResultInfo;  // the description FResultDrives was found on
    TDragSource FDragSource = TDragSource::dsAvailable;
    int FPreviousRowCount = -1;
    TRaidPreviewBuilder* FPreview = nullptr;
    QSplitter *spMain = nullptr, *spBottom = nullptr, *spResult = nullptr;
};
