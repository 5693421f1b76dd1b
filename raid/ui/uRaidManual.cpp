#include "raid/ui/uRaidManual.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/e_uLanguage.h"

TfrmRaidManual::TfrmRaidManual(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmRaidManual");
    auto* L = new QVBoxLayout(this);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setWordWrap(true);
    L->addWidget(lblInfo);
    L->addStretch(1);
}

bool TfrmRaidManual::Available() { return false; }

void TfrmRaidManual::PrepareInfo(PRaidFound ARaid)
{
    FInfo = ARaid ? ARaid->Info : TRaidInfo{};
    lblInfo->setText(QString::fromStdString(TRaid::GetType(FInfo.RaidType, true, true)));
}

void TfrmRaidManual::PostInfo()
{
    if (OnSetNextEnabled)
        OnSetNextEnabled(this, !FInfo.Disks.empty());
    if (OnSetNextCaption)
        OnSetNextCaption(this, HasAutomaticMode() ? Lang_e_Controls[18] + " >" : Lang_e_Controls[35]);
}

bool TfrmRaidManual::HasAutomaticMode() const { return TRaid::HasUndetectedFields(FInfo); }

void TfrmRaidManual::GetInfo(TRaidInfo& RaidInfo, bool& DetectDisksOrder, bool& DetectParityGroupOffset) const
{
    RaidInfo = FInfo;
    DetectDisksOrder = false;
    DetectParityGroupOffset = false;
}

void TfrmRaidManual::GetDrives(TDrivesInfo& AResult) const { AResult.clear(); }

int TfrmRaidManual::GetSelectedDisksInGroup() const { return FInfo.DisksInGroup > 0 ? FInfo.DisksInGroup : 0; }
