/*
 * Answers the wizard's questions from plain values: page numbers, typed text, rows of disks or
 * presets and flat file arrays go in, and a decision or a new list comes out. The page functions
 * share the page numbers and the analyse type, so a page added to one switch needs a look at the
 * others. The merge, the duplicate check and the file tree catch exceptions and still return a
 * result. Only the progress bar and the clock keep state between calls.
 */
#include "raid/ui/uRaidRules.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "core/e_uFormat.h"

TRaidPageButtons RaidPageButtons(int APage, bool AEditing)
{
    TRaidPageButtons b;
    switch (APage) {
    case RaidPages::Welcome:
        b.BackVisible = false;
        break;
    case RaidPages::Manual:
        b.BackVisible = !AEditing;
        break;
    case RaidPages::Progress:
        b.BackEnabled = b.NextEnabled = false;
        break;
    case RaidPages::Result:
        b.NextIsAdd = true;
        break;
    default:
        break;
    }
    return b;
}

TRaidStep RaidNextStep(int APage, TRaidAnalyseType AType, bool AManualHasAutomaticMode)
{
    using A = TRaidNextAction;
    switch (APage) {
    case RaidPages::Welcome:
        return {A::rnaShowPage, RaidPages::AnalyseType};
    case RaidPages::AnalyseType:
        switch (AType) {
        case TRaidAnalyseType::ratSearchAuto:
            return {A::rnaShowPage, RaidPages::SelectDrives};
        case TRaidAnalyseType::ratSearchVendor:
            return {A::rnaShowPage, RaidPages::Vendor};
        default:
            return {A::rnaShowPage, RaidPages::Manual};
        }
    case RaidPages::SelectDrives:
        return {A::rnaSearch, RaidPages::Progress};
    case RaidPages::Vendor:
        return {A::rnaShowPage, RaidPages::SelectDrives};
    case RaidPages::Manual:
        // Open choices on the manual page need a search to settle them; otherwise the description
        // is complete and the wizard finishes.
        return AManualHasAutomaticMode ? TRaidStep{A::rnaSearch, RaidPages::Progress} : TRaidStep{A::rnaFinish, -1};
    case RaidPages::Result:
        return {A::rnaFinish, -1};
    default:
        return {};
    }
}

int RaidBackPage(int APage, TRaidAnalyseType AType)
{
    const bool search = AType == TRaidAnalyseType::ratSearchAuto || AType == TRaidAnalyseType::ratSearchVendor;
    switch (APage) {
    case RaidPages::AnalyseType:
        return RaidPages::Welcome;
    case RaidPages::SelectDrives:
        if (AType == TRaidAnalyseType::ratSearchAuto)
            return RaidPages::AnalyseType;
        if (AType == TRaidAnalyseType::ratSearchVendor)
            return RaidPages::Vendor;
        // The manual and autodetected types do not pass through the disk page in RaidNextStep, so
        // there is no page to go back to.
        return -1;
    case RaidPages::Vendor:
    case RaidPages::Manual:
        return RaidPages::AnalyseType;
    case RaidPages::Progress:
    case RaidPages::Result:
        return search ? RaidPages::SelectDrives : RaidPages::Manual;
    default:
        return -1;
    }
}

int RaidPageAfterEmptySearch(TRaidAnalyseType AType)
{
    return AType == TRaidAnalyseType::ratSearchAuto || AType == TRaidAnalyseType::ratSearchVendor
               ? RaidPages::SelectDrives
               : RaidPages::Manual;
}

TRaidDisks RaidCheckedDisks(const std::vector<TRaidDiskRow>& ARows, int ACount, bool IncludeEmpty)
{
    TRaidDisks r;
    // Ticked drives are kept even when there are more than ACount, since the filling below only
    // adds. With 2 ticked rows, a count of 4 and IncludeEmpty, two members with drive -1 and size
    // 0 follow them.
    for (const TRaidDiskRow& row : ARows)
        if (row.Checked)
            r.push_back(TRaidDisk{row.DriveNumber, 0, row.Size});
    // The count is typed: missing members are added up to it, but never
    // past what a set can hold (a count of 999 999 999 asked for 24 GB).
    if (IncludeEmpty)
        while (static_cast<int>(r.size()) < ACount && r.size() < RaidMaxMembers)
            r.push_back(TRaidDisk{-1, 0, 0});
    return r;
}

bool RaidDiskCountAdmits(const std::vector<TRaidDiskRow>& ARows, int ACount)
{
    const auto ticked = std::count_if(ARows.begin(), ARows.end(), [](const TRaidDiskRow& r) { return r.Checked; });
    return ticked <= ACount;
}

int RaidCountFromText(const std::string& AText)
{
    std::size_t b = AText.find_first_not_of(" \t");
    std::size_t e = AText.find_last_not_of(" \t");
    if (b == std::string::npos)
        return 0;
    const std::string t = AText.substr(b, e - b + 1);
    // At most nine digits keep the value within 999999999, so stoi cannot overflow an int. Signs,
    // inner blanks and a tenth digit give 0.
    if (t.empty() || t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return std::stoi(t);
}

int RaidClampCount(std::int64_t AValue)
{
    // The limits are applied in 64 bits before the cast, so a huge value becomes 999999999 instead
    // of wrapping.
    return static_cast<int>(std::clamp<std::int64_t>(AValue, 2, 999999999));
}

TRaidVendorTypes RaidMergeCheckedRows(const std::vector<TRaidCheckedRow>& ARows)
{
    TRaidVendorTypes result;
    try {
        for (const TRaidCheckedRow& c : ARows) {
            const TRaidVendorType& W = c.Row;
            auto it = std::find_if(result.begin(), result.end(), [&](const TRaidVendorType& f) {
                return f.RaidType == W.RaidType && f.RotateParity == W.RotateParity;
            });
            if (it == result.end()) {
                TRaidVendorType f;
                f.RaidType = W.RaidType;
                f.RotateParity = W.RotateParity;
                result.push_back(f);
                // push_back may move the vector's storage, so the iterator is taken anew.
                it = result.end() - 1;
            }
            TRaidVendorType& f = *it;
            for (const bool o : W.ParityGroupOffsets)
                if (std::find(f.ParityGroupOffsets.begin(), f.ParityGroupOffsets.end(), o) == f.ParityGroupOffsets.end())
                    f.ParityGroupOffsets.push_back(o);
            for (int o = static_cast<int>(TRaidBlockOrder::rboNone); o <= static_cast<int>(TRaidBlockOrder::rboHP); ++o)
                if (W.BlockOrders.Has(static_cast<TRaidBlockOrder>(o)))
                    f.BlockOrders.Include(static_cast<TRaidBlockOrder>(o));
            // This runs after the row's own orders are in, so a family gets rboNone here only if
            // no row so far named an order.
            if (f.BlockOrders.Empty())
                f.BlockOrders.Include(TRaidBlockOrder::rboNone);
            for (const std::int32_t s : c.CheckedSizes) {
                if (std::find(f.BlockSizes.begin(), f.BlockSizes.end(), s) != f.BlockSizes.end())
                    continue;
                // A default size goes to the front, another one to the back. In a new family with
                // 16, 64 and 128 checked and the last two default, the list grows from 16 to 64,
                // 16 and then to 128, 64, 16.
                if (std::find(W.DefaultBlockSizes.begin(), W.DefaultBlockSizes.end(), s) != W.DefaultBlockSizes.end())
                    f.BlockSizes.insert(f.BlockSizes.begin(), s);
                else
                    f.BlockSizes.push_back(s);
            }
        }
        // A family without a ticked size gets the single entry -1, so a completed merge leaves no
        // size list empty.
        for (TRaidVendorType& f : result)
            if (f.BlockSizes.empty())
                f.BlockSizes = {-1};
    } catch (...) {
    }
    return result;
}

bool SameDriveNumbers(const std::vector<std::int32_t>& A, const std::vector<std::int32_t>& B)
{
    // Two empty lists do not count as the same, and order matters: 1, 2 differs from 2, 1.
    return !A.empty() && A == B;
}

bool CanAddRaid(const TRaidsFound& AListed, const TRaidFound& ANew)
{
    try {
        const bool newBroken = TRaid::IsRaidBroken(ANew.Info);
        const std::vector<std::int32_t> newDrives = TRaid::GetDriveNumbers(ANew.Info);
        for (const TRaidFound& L : AListed) {
            if (L.Info.RaidType != ANew.Info.RaidType)
                continue;
            // A listed broken set does not keep out a whole one on the same drives. In the other
            // three cases (whole then whole, whole then broken, broken then broken) the new set is
            // refused as a duplicate.
            if (!TRaid::IsRaidBroken(L.Info) || newBroken)
                if (SameDriveNumbers(TRaid::GetDriveNumbers(L.Info), newDrives))
                    return false;
        }
    } catch (...) {
    }
    // An exception during the comparison also ends here, so the new set is admitted.
    return true;
}

namespace {

// Lowers the letters A to Z by adding 32, as from A (65) to a (97). Other bytes stay as they are,
// so accented letters still differ by case.
std::u32string Folded(const std::string& AText)
{
    std::u32string r;
    for (unsigned char c : AText)
        r.push_back(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return r;
}

}  // namespace

TRaidFilesByParent RaidFilesByParent(const TFileArray& AFiles)
{
    TRaidFilesByParent byParent;
    for (std::size_t i = 0; i < AFiles.size(); ++i)
        byParent[AFiles[i].ParentCluster].push_back(i);
    return byParent;
}

std::vector<TRaidFileNode> RaidBuildFileTree(const TFileArray& AFiles)
{
    std::vector<TRaidFileNode> roots;
    try {
        // A root folder may list many thousands of entries, each possibly a folder.
        const TRaidFilesByParent byParent = RaidFilesByParent(AFiles);
        std::vector<bool> used(AFiles.size(), false);
        const auto before = [&](const TRaidFileNode& a, const TRaidFileNode& b) {
            const TFileInfo& x = AFiles[static_cast<std::size_t>(a.Index)].FileInfo;
            const TFileInfo& y = AFiles[static_cast<std::size_t>(b.Index)].FileInfo;
            if (x.blnFolder != y.blnFolder)
                return x.blnFolder;
            return Folded(x.strName) < Folded(y.strName);
        };
        // Children of AParent among the entries not yet placed; each entry
        // is placed once, so hostile parent numbers cannot cycle, and the
        // depth is held to 64 levels.
        std::function<void(std::int64_t, std::vector<TRaidFileNode>&, int)> add =
            [&](std::int64_t AParent, std::vector<TRaidFileNode>& AOut, int ADepth) {
                const auto it = byParent.find(AParent);
                if (it != byParent.end())
                    for (const std::size_t i : it->second) {
                        if (used[i])
                            continue;
                        used[i] = true;
                        TRaidFileNode n;
                        n.Index = static_cast<std::int32_t>(i);
                        AOut.push_back(std::move(n));
                    }
                // The siblings are all claimed before the recursion, so none of them can end up
                // below another. The recursive call fills n.Children and leaves AOut alone, which
                // keeps the loop's references valid.
                for (TRaidFileNode& n : AOut) {
                    const TFileInfo& f = AFiles[static_cast<std::size_t>(n.Index)].FileInfo;
                    if (ADepth < 64 && f.FirstCluster != AParent)
                        add(f.FirstCluster, n.Children, ADepth + 1);
                    // Set after the recursion, as it needs the final children. A folder cut off at
                    // the depth limit is marked too.
                    n.Unread = f.blnFolder && n.Children.empty();
                }
                std::stable_sort(AOut.begin(), AOut.end(), before);
            };
        add(FileMarkers::Root, roots, 0);
    } catch (...) {
    }
    return roots;
}

int RaidProgressValue(double ANewPosition)
{
    // Written as a negation because a comparison with NaN is false.
    if (!(ANewPosition > 0))  // also NaN
        ANewPosition = 0;
    if (ANewPosition >= 1)
        ANewPosition = 1;
    // Truncation keeps 100 for a finished run: 0.999 gives 99.
    return static_cast<int>(std::trunc(ANewPosition * 100));
}

bool TRaidProgressBar::Report(double ANewPosition)
{
    const int v = RaidProgressValue(ANewPosition);
    // FLast is -1 after Reset, so a first report of 0 counts as a move. Later values that are
    // equal or lower are ignored.
    if (v <= FLast)
        return false;
    FLast = v;
    return true;
}

TRaidClock::TRaidClock(TNow ANow) : FNow(std::move(ANow))
{
    if (!FNow)
        FNow = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
}

void TRaidClock::Start()
{
    FStartTime = FNow();
    FPaused = false;
}

void TRaidClock::Pause()
{
    FPausedTime = FNow();
    FPaused = true;
}

void TRaidClock::Continue()
{
    if (!FPaused)
        return;
    // Moving the start forward by the length of the pause takes it out of the result. Started at
    // 10, paused at 40 and continued at 100, the start becomes 70, so at 130 Elapsed gives 60.
    FStartTime += FNow() - FPausedTime;
    FPaused = false;
}

double TRaidClock::Elapsed() const { return (FPaused ? FPausedTime : FNow()) - FStartTime; }

std::string TRaidClock::Format(double ASeconds)
{
    // The fraction is cut, and a negative or NaN value becomes 0; 3725.9 gives 1:02:05.
    const std::int64_t s = ASeconds > 0 ? static_cast<std::int64_t>(ASeconds) : 0;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return buf;
}
