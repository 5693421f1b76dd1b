// The RAID wizard's rules that need no window: which page follows which,
// the buttons of each page, the member list of the disk page, the merge of
// the vendor page's ticks into search families, the found-set list's
// duplicate rule, the volumes' file trees, the progress bar and the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaidVendors.h"

// How the wizard finds the set (the analyse-type page's choice).
enum class TRaidAnalyseType : std::uint8_t { ratSearchAuto, ratSearchVendor, ratBuildManual, ratAutodetected };

// Per found set, one file array per volume of its Drives: their root files.
using TFilesArray = std::vector<std::vector<TFileArray>>;

// The wizard's pages.
namespace RaidPages {
constexpr int Welcome = 0, AnalyseType = 1, SelectDrives = 2, Vendor = 3, Manual = 4, Progress = 5, Result = 6;
constexpr int Count = 7;
}  // namespace RaidPages

// What a page shows of Back and Next when it becomes the active one.
struct TRaidPageButtons {
    bool BackVisible = true;
    bool BackEnabled = true;
    bool NextEnabled = true;
    bool NextIsAdd = false;  // Next reads the add word instead of "Next >"
    bool operator==(const TRaidPageButtons&) const = default;
};
TRaidPageButtons RaidPageButtons(int APage, bool AEditing);

// Where Next and Back lead from APage; -1: nowhere (Next of the disk page
// and of a manual page without open choices starts a search or finishes,
// which the wizard does itself; see RaidNextAction).
enum class TRaidNextAction : std::uint8_t { rnaNone, rnaShowPage, rnaSearch, rnaFinish };
struct TRaidStep {
    TRaidNextAction Action = TRaidNextAction::rnaNone;
    int Page = -1;  // the page shown (for rnaSearch the progress page)
    bool operator==(const TRaidStep&) const = default;
};
TRaidStep RaidNextStep(int APage, TRaidAnalyseType AType, bool AManualHasAutomaticMode);
int RaidBackPage(int APage, TRaidAnalyseType AType);
// The page a search that found nothing returns to.
int RaidPageAfterEmptySearch(TRaidAnalyseType AType);

// The disk page's members: the ticked drives in row order, each with
// offset 0 and its size; with AIncludeEmpty, missing members up to ACount.
struct TRaidDiskRow {
    std::int32_t DriveNumber = -1;
    std::int64_t Size = 0;
    bool Checked = false;
};
TRaidDisks RaidCheckedDisks(const std::vector<TRaidDiskRow>& ARows, int ACount, bool IncludeEmpty);
// The most members a set is given, missing ones included.
constexpr std::size_t RaidMaxMembers = 1024;
// False when more disks are ticked than the count admits.
bool RaidDiskCountAdmits(const std::vector<TRaidDiskRow>& ARows, int ACount);
// The count box: the trimmed digits as a number, 0 when empty or not one.
int RaidCountFromText(const std::string& AText);
// A count set by the program: never below 2.
int RaidClampCount(std::int64_t AValue);

// One checked type row of the vendor tree: the preset row and its checked
// block sizes (the row's own order).
struct TRaidCheckedRow {
    TRaidVendorType Row;
    std::vector<std::int32_t> CheckedSizes;
};
// Merges rows (vendors in tree order, types in order) into families: one
// per RAID type and rotation count, orders, offsets and sizes united.
TRaidVendorTypes RaidMergeCheckedRows(const std::vector<TRaidCheckedRow>& ARows);

// The found-set list's duplicate rule.
bool SameDriveNumbers(const std::vector<std::int32_t>& A, const std::vector<std::int32_t>& B);
bool CanAddRaid(const TRaidsFound& AListed, const TRaidFound& ANew);

// A volume's file tree built from its flat root-file array: a node per
// entry, children by ParentCluster = FirstCluster, folders first, then by
// name without regard to case. A folder without listed children is marked
// Unread (it shows an expand button that opens nothing). Entries are taken
// once each, so a cycle in hostile parent numbers ends.
struct TRaidFileNode {
    std::int32_t Index = -1;  // into the file array
    bool Unread = false;
    std::vector<TRaidFileNode> Children;
};
std::vector<TRaidFileNode> RaidBuildFileTree(const TFileArray& AFiles);
// The entries of a flat root-file array by their ParentCluster, in array
// order: one pass over the array, however many folders it holds.
using TRaidFilesByParent = std::unordered_map<std::int64_t, std::vector<std::size_t>>;
TRaidFilesByParent RaidFilesByParent(const TFileArray& AFiles);

// The progress bar: the fraction limited to 0..1, then truncated to a
// percent. The bar moves only forward within a search.
int RaidProgressValue(double ANewPosition);
class TRaidProgressBar {
public:
    void Reset() { FLast = -1; }
    // True when the bar moves to the new value.
    bool Report(double ANewPosition);
    int Position() const { return FLast < 0 ? 0 : FLast; }

private:
    int FLast = -1;
};

// The search clock: time spent in pauses does not count.
class TRaidClock {
public:
    // Seconds, from any steady origin.
    using TNow = std::function<double()>;
    explicit TRaidClock(TNow ANow = {});
    void Start();
    void Pause();
    void Continue();
    double Elapsed() const;
    // "h:nn:ss", hours without a leading zero.
    static std::string Format(double ASeconds);

private:
    TNow FNow;
    double FStartTime = 0;
    double FPausedTime = 0;
    bool FPaused = false;
};
