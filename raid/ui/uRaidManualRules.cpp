/*
 * Computes row moves, rotation steps and set descriptions purely from the values passed in, with
 * no state kept between calls. The up and down functions turn a selection into an insertion index
 * for RaidManualMoveRows. Their NoMove answer must be caught by the caller, because the move
 * itself reads a negative index as "append". The last two functions read one choice struct: the
 * first tells whether something is left to detect, the second fills the description.
 */
#include "raid/ui/uRaidManualRules.h"

#include <algorithm>
#include <set>

#include "raid/e_uRaid.h"

// With rows 10, 11, 12, 13, row 1 selected and index 3, Work becomes 10, 11, 12, 11, 13; dropping
// the old row 1 gives 10, 12, 11, 13 and the new selection 2.
std::vector<int> RaidManualMoveRows(const std::vector<int>& ARows, const std::vector<int>& ASelected, int AIndex,
                                    std::vector<int>* ANewSelected)
{
    // The set removes duplicates and sorts, so the copies keep list order whatever order the
    // selection came in.
    std::set<int> Sel;
    for (int S : ASelected)
        if (S >= 0 && static_cast<std::size_t>(S) < ARows.size())
            Sel.insert(S);
    // Rows as (value, is a copy); the copies go in at AIndex.
    std::vector<std::pair<int, bool>> Work;
    for (int V : ARows)
        Work.emplace_back(V, false);
    std::size_t At = AIndex < 0 || static_cast<std::size_t>(AIndex) > Work.size() ? Work.size()
                                                                                   : static_cast<std::size_t>(AIndex);
    for (int S : Sel)
        Work.insert(Work.begin() + static_cast<std::ptrdiff_t>(At++), {ARows[static_cast<std::size_t>(S)], true});
    // Remove the originals: the rows that were selected, at their shifted
    // places.
    std::vector<int> Out;
    // Counts originals only, so it still matches the indices in ASelected after the copies went
    // in.
    std::size_t Original = 0;
    if (ANewSelected)
        ANewSelected->clear();
    for (const auto& [V, Copy] : Work) {
        if (!Copy) {
            const bool Drop = Sel.count(static_cast<int>(Original)) > 0;
            ++Original;
            if (Drop)
                continue;
        } else if (ANewSelected) {
            ANewSelected->push_back(static_cast<int>(Out.size()));
        }
        Out.push_back(V);
    }
    return Out;
}

int RaidManualUpIndex(const std::vector<int>& ASelected)
{
    if (ASelected.empty())
        return RaidManualNoMove;
    const int I = *std::min_element(ASelected.begin(), ASelected.end());
    return I > 0 ? I - 1 : RaidManualNoMove;
}

int RaidManualDownIndex(const std::vector<int>& ASelected, int ARowCount)
{
    if (ASelected.empty())
        return RaidManualNoMove;
    const int J = *std::max_element(ASelected.begin(), ASelected.end());
    if (J >= ARowCount - 1)
        return RaidManualNoMove;
    if (J == ARowCount - 2)
        return -1;
    // The originals are still in the list at insertion, so passing one row takes J + 2: row 1 goes
    // to index 3.
    return J + 2;
}

int RaidRotateParityStep(int ACurrent, int AStep)
{
    // Widened so that a large step cannot overflow int; the result is capped at 1048576.
    const long long V = static_cast<long long>(ACurrent < 1 ? 1 : ACurrent) + AStep;
    if (V < 1)
        return 0;
    return static_cast<int>(std::min<long long>(V, 1 << 20));
}

bool RaidManualHasAutomaticMode(const TRaidManualChoice& C)
{
    try {
        if (C.RaidType == TRaidType::rtAuto)
            return true;
        if (C.OrderEnabled && C.BlockOrder == TRaidBlockOrder::rboNone)
            return true;
        if (C.SizeEnabled && C.BlockSize < 0)
            return true;
        if (C.GroupsEnabled && C.DisksInGroup <= 0)
            return true;
        if (C.ParityEnabled && C.ParityGroupOffset < 0)
            return true;
        return C.OrderAuto;
    } catch (...) {
        return true;
    }
}

void RaidManualGetInfo(const TRaidManualChoice& C, TRaidInfo& R, bool& ADetectDisksOrder,
                       bool& ADetectParityGroupOffset)
{
    TRaid::ClearInfo(R);
    R.RaidType = C.RaidType;
    R.BlockOrder = C.OrderEnabled ? C.BlockOrder : TRaidBlockOrder::rboNone;
    R.BlockSize = C.SizeEnabled ? C.BlockSize : -1;
    R.RotateParity = C.RotateParity > 0 ? C.RotateParity : 0;
    R.Disks = C.Disks;
    R.DisksInGroup = C.GroupsEnabled && C.DisksInGroup > 0 ? C.DisksInGroup : 0;
    TRaid::UpdateDisksCount(R);
    R.ParityGroupOffset = C.ParityEnabled && C.ParityGroupOffset > 0;
    ADetectDisksOrder = C.OrderAuto;
    ADetectParityGroupOffset = C.ParityEnabled && C.ParityGroupOffset < 0;
}
