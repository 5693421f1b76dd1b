// The manual RAID page's rules, without a window: how member rows move,
// how the rotation count steps, what is left to detection and the
// description the page's choices make.
#pragma once

#include <cstdint>
#include <vector>

#include "core/e_uDriveInfo.h"

// Row order after moving the selected rows to AIndex: copies of the
// selected rows (in their order) are inserted at AIndex of the list as it
// is (appended when AIndex is negative), then the originals are removed.
// ARows holds what each row carries; ASelected the selected row indices.
// ANewSelected receives the copies' rows.
std::vector<int> RaidManualMoveRows(const std::vector<int>& ARows, const std::vector<int>& ASelected, int AIndex,
                                    std::vector<int>* ANewSelected = nullptr);
// The index Move up / Move down moves the selection to; NoMove when
// nothing moves (-1 is "to the end").
constexpr int RaidManualNoMove = -2;
int RaidManualUpIndex(const std::vector<int>& ASelected);
int RaidManualDownIndex(const std::vector<int>& ASelected, int ARowCount);
// The rotation count after a step: the current value, taken as 1 when
// below 1, plus AStep; below 1 is 0 ("none"). So "none" + 1 is 2.
int RaidRotateParityStep(int ACurrent, int AStep);

// What the page's lists show.
struct TRaidManualChoice {
    TRaidType RaidType = TRaidType::rtAuto;
    bool OrderEnabled = false;
    TRaidBlockOrder BlockOrder = TRaidBlockOrder::rboNone;  // rboNone: detect (or none)
    bool SizeEnabled = false;
    std::int32_t BlockSize = -1;  // -1: detect (or none)
    bool GroupsEnabled = false;
    std::int32_t DisksInGroup = 0;  // 0: detect (or none)
    bool ParityEnabled = false;
    std::int32_t ParityGroupOffset = 0;  // -1 detect, 0 no, 1 yes
    std::int32_t RotateParity = 0;
    bool OrderAuto = false;
    TRaidDisks Disks;  // in row order
};

bool RaidManualHasAutomaticMode(const TRaidManualChoice& AChoice);
// The description (padded with missing members by TRaid::UpdateDisksCount)
// and the two detection switches.
void RaidManualGetInfo(const TRaidManualChoice& AChoice, TRaidInfo& ARaidInfo, bool& ADetectDisksOrder,
                       bool& ADetectParityGroupOffset);

