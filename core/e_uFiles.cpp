// The found-file model: adding entries, the virtual folders an analysis
// ends with, removing a drive's entries in runs, and the small questions
// the rest of the program asks about an entry.
#include "e_uFiles.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "e_uDrives.h"
#include "e_uAnalyse.h"
#include "e_uExternals.h"
#include "e_uFormat.h"
#include "e_uHooks.h"
#include "e_uModelsCommon.h"

TFiles* Files = nullptr;
TModelIcons ModelIcons;

namespace {

// The local time now as days since 1899-12-30.
TDateTime NowDateTime()
{
    // The local calendar fields are encoded again as if they were UTC, so the result carries the
    // wall-clock time and no zone. Noon on 1970-01-01 local time gives 25569.5.
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // Days from 1899-12-30 to 1970-01-01 are 25569.
    const std::time_t asUtc = timegm(&local);
    return 25569.0 + static_cast<double>(asUtc) / 86400.0;
}

// One reading of the clock serves all three times, so they are exactly equal. dtMetadataModified
// is left alone and stays 0 after ClearInfo.
void StampNow(TFileInfo& AInfo)
{
    const TDateTime now = NowDateTime();
    AInfo.TimeStamp.dtCreated = now;
    AInfo.TimeStamp.dtModified = now;
    AInfo.TimeStamp.dtAccessed = now;
}

std::string UpperAscii(std::string AText)
{
    // toupper is undefined for negative values other than EOF, so each char goes through unsigned
    // char first.
    for (char& c : AText)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AText;
}

// The extension with its dot, as file names carry it ("" when none).
std::string ExtractExtension(const std::string& AFileName)
{
    // Separators are searched together with the dot, so a dot in a directory name does not count:
    // "a.b/c" stops at the slash and gives "", "x.tar.gz" gives ".gz", and "name." gives just ".".
    const std::size_t dot = AFileName.find_last_of(".\\/:");
    if (dot == std::string::npos || AFileName[dot] != '.')
        return {};
    return AFileName.substr(dot);
}

}  // namespace

void TFiles::Link(TDrives* ADrives, TFolders* AFolders)
{
    // Either pointer may be null. The methods below test them before use and then skip the work on
    // drives or folders.
    FDrives = ADrives;
    FFolders = AFolders;
}

// ---- Adding ------------------------------------------------------------

void TFiles::ClearInfo(TFileInfo& AFile, std::int32_t ADriveNumber)
{
    // Every field falls back to its default first, so a record can be used again. The one value
    // that then differs from a fresh TFileInfo, apart from the drive, is blnFolder: callers here
    // build virtual folders with it.
    AFile = TFileInfo{};
    AFile.blnFolder = true;
    AFile.aDriveNumber = ADriveNumber;
    AFile.FirstSector = -1;
    AFile.FirstClusterInfo = TFirstClusterInfo::fciNormal;
    AFile.DataStartingSector = -1;
    AFile.blnChecked = true;
    AFile.IconIndex = -1;
}

// For callers that need not tell a refused entry from a full memory; both come back as -1.
std::int32_t TFiles::Add(const TFileInfo& AFileInfo, std::int64_t ParentCluster, bool CanIncFoundCount)
{
    bool ramFull = false;
    return Add(AFileInfo, ParentCluster, ramFull, CanIncFoundCount);
}

// Appends an entry and returns its file number, which is its index in List, or -1. RamFull tells
// the reasons for -1 apart: it is true when the list is at its limit or memory ran out, and false
// when the filter or the duplicate check refused the entry.
std::int32_t TFiles::Add(const TFileInfo& AFileInfo, std::int64_t ParentCluster, bool& RamFull,
                         bool CanIncFoundCount)
{
    RamFull = false;
    std::int32_t result = -1;
    try {
        // A filter that fails refuses the entry, as any failure of Add does.
        if (OnCanBeAdded && !AskEvent(OnCanBeAdded, false, AFileInfo))
            return -1;
        // The lost-partition scan can meet the same record more than once.
        if (IsPartRecAnalyse() && IsAdded(AFileInfo, ParentCluster))
            return -1;
        if (List.size() >= static_cast<std::size_t>(INT32_MAX)) {
            RamFull = true;  // file numbers are 32-bit
            return -1;
        }
        // Set before the attempt, so the return from the catch below already reports the failed
        // allocation.
        RamFull = true;
        try {
            List.emplace_back();
        } catch (...) {
            return -1;
        }
        RamFull = false;
        TFile& f = List.back();
        f.ParentCluster = ParentCluster;
        // Copying the strings and vectors can fail after the slot was made. The empty slot is
        // taken off again so that no blank entry stays in the list.
        try {
            f.FileInfo = AFileInfo;
        } catch (...) {
            List.pop_back();
            RamFull = true;
            return -1;
        }
        f.FileInfo.DefaultSize = f.FileInfo.aSize;
        // From here on the entry is in the list, so a failure in a later step still returns its
        // number.
        result = static_cast<std::int32_t>(List.size() - 1);

        if (f.FileInfo.blnFolder && f.FileInfo.IconIndex < 0)
            f.FileInfo.IconIndex = f.FileInfo.blnDeleted ? ModelIcons.FolderDeleted : ModelIcons.FolderNormal;
        // These values are copied out before OnAdded runs: a handler that adds entries itself may
        // make List reallocate, and f would then dangle.
        const bool isFolder = f.FileInfo.blnFolder;
        const bool isDeep = f.FileInfo.aDeepAnalyse;
        const std::int64_t firstCluster = f.FileInfo.FirstCluster;
        const std::int32_t driveNumber = f.FileInfo.aDriveNumber;
        RaiseEvent(OnAdded, result);
        if (FDrives) {
            if (TDriveInfo* d = FDrives->Get(driveNumber)) {
                // DoAfterAnalyse compares this list with the parents that entries name; a parent
                // missing from it gets a folder under lost and found.
                if (isFolder)
                    d->FileFirstClusters.push_back(firstCluster);
                FDrives->AddParentCluster(d, ParentCluster, result);
            }
        }
        // The virtual folders made in this file pass false, so they do not raise the counts of
        // found files and folders.
        if (CanIncFoundCount) {
            ++FoundCount;
            if (isFolder && FFolders)
                ++FFolders->FoundCount;
        }
        if (isDeep && isFolder && FFolders)
            FFolders->AddDeep(result);
    } catch (...) {
    }
    return result;
}

namespace {

std::uint64_t NameKindHash(const TFileInfo& AInfo)
{
    // Doubling the hash frees the lowest bit for the kind, so a file and a folder of the same name
    // get different keys. Different names may still share a key, which is why IsAdded compares the
    // real fields afterwards.
    return std::hash<std::string>{}(AInfo.strName) * 2 + (AInfo.blnFolder ? 1 : 0);
}

}  // namespace

// Looks for an equal entry below the same parent without scanning all its children on each call.
// Each drive and parent pair has its own hash index, which is brought up to date here on demand. A
// failure answers false, so the entry is then added.
bool TFiles::IsAdded(const TFileInfo& AFileInfo, std::int64_t AParentCluster) const
{
    try {
        if (!FDrives)
            return false;
        const auto* files = TDrives::FindParentClusterFiles(FDrives->Get(AFileInfo.aDriveNumber), AParentCluster);
        if (!files || files->empty())
            return false;
        // The first question about a parent creates an empty index, which the loop below fills.
        TAddedIndex& index = FAddedIndex[TAddedKey{AFileInfo.aDriveNumber, AParentCluster}];
        // Entries are only appended to a parent during an analysis: anything
        // else (a removal, another list) is read again from the start.
        if (index.Indexed > files->size() ||
            (index.Indexed > 0 && (*files)[index.Indexed - 1] != index.Last) ||
            (index.Indexed == 0 && !index.Children.empty()))
            index = TAddedIndex{};
        // Only children added since the last call are hashed: with 5 indexed and 7 in the list,
        // the loop reads positions 5 and 6.
        for (; index.Indexed < files->size(); ++index.Indexed) {
            const std::int64_t n = (*files)[index.Indexed];
            if (!IsWrongNumber(n))
                index.Children.emplace(NameKindHash(List[static_cast<std::size_t>(n)].FileInfo), n);
        }
        // Kept as a check value: the next call expects this number at position Indexed - 1 and
        // rebuilds the index when another one stands there.
        index.Last = files->back();
        const auto [from, to] = index.Children.equal_range(NameKindHash(AFileInfo));
        for (auto it = from; it != to; ++it) {
            const std::int64_t n = it->second;
            if (IsWrongNumber(n))
                continue;
            const TFileInfo& e = List[static_cast<std::size_t>(n)].FileInfo;
            // The same data means the same first cluster or the same known data sector. A
            // DataStartingSector of -1 stands for unknown, so two unknown sectors do not count as
            // a match.
            const bool sameData = e.FirstCluster == AFileInfo.FirstCluster ||
                                  (AFileInfo.DataStartingSector >= 0 &&
                                   AFileInfo.DataStartingSector == e.DataStartingSector);
            if (sameData && e.blnFolder == AFileInfo.blnFolder && e.strName == AFileInfo.strName)
                return true;
        }
    } catch (...) {
    }
    return false;
}

// ---- Around an analysis --------------------------------------------------

void TFiles::DoBeforeAnalyse(std::int32_t ADriveNumber)
{
    // The duplicate index relies on children being appended only, so nothing from an earlier run
    // may be carried over.
    ForgetAddedIndex();
    try {
        // The two virtual parents are entered as known from the start; otherwise entries placed
        // directly below them would look orphaned in DoAfterAnalyse.
        if (TDriveInfo* d = FDrives ? FDrives->Get(ADriveNumber) : nullptr)
            d->FileFirstClusters = {FileMarkers::Root, FileMarkers::NTFSSystemData};
    } catch (...) {
    }
}

// Finishes a drive's tree once its entries are in. It marks recycle bins, gives each unknown
// parent a folder under lost and found, and then breaks cycles. The cycle step comes last because
// it must see the folders just added as ways down from the top.
void TFiles::DoAfterAnalyse(std::int32_t ADriveNumber)
{
    ForgetAddedIndex();
    try {
        for (TFile& f : List)
            if (f.FileInfo.aDriveNumber == ADriveNumber && IsRecycleBin(f, FileMarkers::Root))
                f.FileInfo.IconIndex = ModelIcons.RecycleBin;

        LostAndFoundNumbers.clear();
        TDriveInfo* d = FDrives ? FDrives->Get(ADriveNumber) : nullptr;
        if (d) {
            // A parent cluster is lost when entries name it but no folder with that first cluster
            // was added. The gathered set drops repeats, while the vector keeps the order in which
            // they came.
            const std::unordered_set<std::int64_t> known(d->FileFirstClusters.begin(), d->FileFirstClusters.end());
            std::unordered_set<std::int64_t> gathered;
            for (std::int64_t n : FDrives->GetFoundPosParentClusters(d))
                if (n != FileMarkers::Unselected && !known.count(n) && gathered.insert(n).second)
                    LostAndFoundNumbers.push_back(n);
        }
        bool lostAndFoundAdded = !LostAndFoundNumbers.empty();
        if (lostAndFoundAdded) {
            // The common folder goes in first and the lost parents go below it. Each new folder
            // takes the missing number as its FirstCluster, so the orphans become its children
            // unchanged: entries naming parent 500 now find a folder 500.
            AddLostAndFoundDir(ADriveNumber);
            for (std::int64_t n : LostAndFoundNumbers) {
                TFileInfo info;
                ClearInfo(info, ADriveNumber);
                info.blnDeleted = true;
                info.FirstCluster = n;
                info.strName = LostAndFoundFolderName(n);
                StampNow(info);
                Add(info, FileMarkers::LostAndFound, false);
                ProcessMessages();
            }
        }
        BreakParentCycles(ADriveNumber, lostAndFoundAdded);
    } catch (...) {
    }
    // Outside the try block, so the working lists are emptied even when a step above failed.
    LostAndFoundNumbers.clear();
    if (FDrives)
        if (TDriveInfo* d = FDrives->Get(ADriveNumber))
            d->FileFirstClusters.clear();
}

// Folders that are each other's ancestors hang below no top entry and could not be reached in the
// tree. An example is folder 10 with parent 20 and folder 20 with parent 10. One folder of each
// such ring is moved to lost and found, and the number moved is returned. ALostAndFoundAdded goes
// in and out so that the common folder is made only once.
std::int32_t TFiles::BreakParentCycles(std::int32_t ADriveNumber, bool& ALostAndFoundAdded)
{
    TDriveInfo* d = FDrives ? FDrives->Get(ADriveNumber) : nullptr;
    if (!d) return 0;
    // The drive's folders by their first cluster (the number their
    // children name as parent), lowest file number first.
    std::unordered_map<std::int64_t, std::vector<std::int32_t>> folders;
    // Virtual folders have negative first clusters and stay out of the map. Several folders may
    // share one cluster, hence a list for each.
    for (std::size_t i = 0; i < List.size(); ++i) {
        const TFile& f = List[i];
        if (f.FileInfo.aDriveNumber == ADriveNumber && f.FileInfo.blnFolder && f.FileInfo.FirstCluster >= 0)
            folders[f.FileInfo.FirstCluster].push_back(static_cast<std::int32_t>(i));
    }
    if (folders.empty()) return 0;
    // Reached from the tops (entries whose parent is no folder of the
    // drive), breadth first over the parent-cluster index.
    std::vector<bool> reached(List.size(), false);
    // Clusters whose children have been queued. This keeps the walk finite and opens a cluster
    // once even when several folders share it.
    std::unordered_set<std::int64_t> opened;
    std::vector<std::int64_t> work;
    // Marks one entry and queues its cluster if it is a folder. The bit list is sized before a
    // lost and found folder can be appended here, so numbers beyond it are ignored.
    auto reach = [&](std::int64_t AIndex) {
        if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= reached.size() || reached[static_cast<std::size_t>(AIndex)])
            return;
        reached[static_cast<std::size_t>(AIndex)] = true;
        const TFile& f = List[static_cast<std::size_t>(AIndex)];
        if (f.FileInfo.blnFolder && f.FileInfo.FirstCluster >= 0 && opened.insert(f.FileInfo.FirstCluster).second)
            work.push_back(f.FileInfo.FirstCluster);
    };
    auto drain = [&]() {
        while (!work.empty()) {
            const std::int64_t c = work.back();
            work.pop_back();
            if (const auto* children = TDrives::FindParentClusterFiles(d, c))
                for (const std::int64_t n : std::vector<std::int64_t>(*children)) reach(n);
        }
    };
    // A parent that is a negative marker is never in the map, so entries below the root or lost
    // and found start the walk as tops.
    for (std::size_t i = 0; i < List.size(); ++i)
        if (List[i].FileInfo.aDriveNumber == ADriveNumber && !folders.count(List[i].ParentCluster))
            reach(static_cast<std::int64_t>(i));
    drain();
    std::int32_t moved = 0;
    // Fixed before the loop, because AddLostAndFoundDir may append an entry that has no bit in
    // reached.
    const std::size_t count = List.size();
    for (std::size_t i = 0; i < count; ++i) {
        const TFile& f = List[i];
        if (reached[i] || f.FileInfo.aDriveNumber != ADriveNumber || !f.FileInfo.blnFolder || f.FileInfo.FirstCluster < 0)
            continue;
        // Up the parents (each an unreached folder) until one comes again:
        // the entries from there on are the cycle.
        std::vector<std::int32_t> up;
        // Maps each visited file number to its place in up. When emplace refuses a number, the
        // climb has come back to a folder it already passed.
        std::unordered_map<std::int32_t, std::size_t> at;
        std::int32_t x = static_cast<std::int32_t>(i);
        while (x >= 0 && at.emplace(x, up.size()).second) {
            up.push_back(x);
            const auto it = folders.find(List[static_cast<std::size_t>(x)].ParentCluster);
            x = -1;
            if (it != folders.end())
                for (const std::int32_t p : it->second)
                    if (!reached[static_cast<std::size_t>(p)]) {
                        x = p;
                        break;
                    }
        }
        if (x < 0) continue;  // no cycle above it (cannot happen: it would be reached)
        // The part of up before the first repeat only leads into the ring and must not be cut.
        // Climbing 7, 4, 9 and then 4 again gives up = {7, 4, 9} and at[4] = 1, so the ring is {4,
        // 9} and folder 4 is moved.
        const std::int32_t breaker = *std::min_element(up.begin() + static_cast<std::ptrdiff_t>(at[x]), up.end());
        if (!ALostAndFoundAdded) {
            AddLostAndFoundDir(ADriveNumber);
            ALostAndFoundAdded = true;
        }
        // The reference is taken only now: adding the lost and found folder may have reallocated
        // List.
        TFile& b = List[static_cast<std::size_t>(breaker)];
        // The index entry must go while ParentCluster still holds the old parent, since that value
        // is the key it is filed under.
        FDrives->DeleteParentCluster(d, b.ParentCluster, breaker);
        b.ParentCluster = FileMarkers::LostAndFound;
        FDrives->AddParentCluster(d, b.ParentCluster, breaker);
        ++moved;
        // Marks the moved folder and all that hangs below it, so the outer loop skips the rest of
        // this ring and does not cut it a second time.
        reach(breaker);
        drain();
    }
    return moved;
}

// The marker in FirstCluster ties the tree together: entries whose ParentCluster is LostAndFound
// become children of this folder, which itself sits below the root.
void TFiles::AddLostAndFoundDir(std::int32_t ADriveNumber)
{
    try {
        TFileInfo info;
        ClearInfo(info, ADriveNumber);
        info.blnDeleted = true;
        info.strName = Lang_e_General[17];
        info.FirstCluster = FileMarkers::LostAndFound;
        StampNow(info);
        Add(info, FileMarkers::Root, false);
    } catch (...) {
    }
}

// Makes sure the drive has its folder for signature results. One that already has a tree node is
// reused and the method ends there; otherwise a new one goes below the root and its node is set
// up.
void TFiles::AddDeepAnalyseDir(std::int32_t ADriveNumber, bool CanAddNil)
{
    try {
        IFolderTree* tree = FFolders ? FFolders->TreeView() : nullptr;
        // Without a handler the master counts as showing, so nothing is selected on that account.
        auto masterHidden = [this] { return OnGetIsMasterShowing && !AskEvent(OnGetIsMasterShowing, true); };
        if (FFolders)
            for (const TFolder& e : FFolders->List) {
                if (!e.TN || IsWrongNumber(e.Id))
                    continue;
                const TFileInfo& info = List[static_cast<std::size_t>(e.Id)].FileInfo;
                if (info.aDriveNumber != ADriveNumber || info.FirstCluster != FileMarkers::SignatureResults)
                    continue;
                if (tree) {
                    if (masterHidden() && !LoadingAnalysisInfo)
                        tree->Select(e.TN);
                    // While a saved analysis is being loaded, a node without children gets its nil
                    // child here, since no new folder is made on this path.
                    if (LoadingAnalysisInfo && tree->ChildCount(e.TN) == 0)
                        FFolders->AddNil(e.TN);
                }
                return;
            }

        TFileInfo info;
        ClearInfo(info, ADriveNumber);
        info.aDeepAnalyse = true;
        info.FirstCluster = FileMarkers::SignatureResults;
        info.strName = Lang_e_General[18];
        info.IconIndex = ModelIcons.DeepAnalyse;
        StampNow(info);
        // Add can refuse the entry, and then number is -1 and no node may be touched.
        const std::int32_t number = Add(info, FileMarkers::Root, false);

        // Only the node made for this folder just now (its parent may have
        // no node, and then the last node is another folder's).
        if (!tree || !FFolders || FFolders->List.empty() || number < 0)
            return;
        const TFolder& last = FFolders->List.back();
        if (last.Id != number || !last.TN)
            return;
        tree->SetImageIndex(last.TN, ModelIcons.DeepAnalyse);
        tree->SortChildren(tree->Parent(last.TN));
        if (CanAddNil)
            FFolders->AddNil(last.TN);
        else if (masterHidden() && !IsPartRecAnalyse())
            tree->Select(last.TN);
    } catch (...) {
    }
}

// ---- Removing ------------------------------------------------------------

void TFiles::DeleteFiles(std::int64_t Count, std::int64_t Start)
{
    // The whole range must lie in the list, or nothing is removed. Start 3 with Count 2 needs both
    // 3 and 4 to exist.
    if (Count <= 0 || IsWrongNumber(Start) || IsWrongNumber(Start + Count - 1))
        return;
    ForgetAddedIndex();
    // The parent index is cleaned while the old numbers still hold; after the erase, i would stand
    // for another entry.
    for (std::int64_t i = Start + Count - 1; i >= Start; --i) {
        TFile& f = List[static_cast<std::size_t>(i)];
        if (FDrives)
            if (TDriveInfo* d = FDrives->Get(f.FileInfo.aDriveNumber)) {
                // The newest occurrence is at the back; removing entries from
                // the last makes each removal cheap.
                if (auto* files = TDrives::FindParentClusterFiles(d, f.ParentCluster)) {
                    // The search runs from the back, and std::next(it).base() turns the reverse
                    // iterator into the forward one for the same element, as erase needs it.
                    auto it = std::find(files->rbegin(), files->rend(), i);
                    if (it != files->rend())
                        files->erase(std::next(it).base());
                }
            }
        f.FileInfo.Thumbnail = TThumbnail{};
        f.FileInfo.FirstClusters.clear();
    }
    // Entries behind the gap now have numbers lower by Count, so the holders of file numbers are
    // told the range next: folders, then the parent index, then the event's handler. With 3 and 4
    // removed, old entry 5 is entry 3.
    List.erase(List.begin() + Start, List.begin() + Start + Count);
    if (FFolders)
        FFolders->FilesDeleted(Count, Start);
    if (FDrives)
        FDrives->MoveParentClusters(Start, Count);
    if (OnFilesDeleted)
        OnFilesDeleted(Count, Start);
}

// Empties a drive of its analysis results. With ADeleteDrive its top entries go as well, and the
// drives after it move down by one.
void TFiles::Clear(std::int32_t ADriveNumber, bool ADeleteDrive)
{
    ForgetAddedIndex();
    try {
        RaiseEvent(OnBeforeCleared, ADriveNumber);
        if (TDriveInfo* d = FDrives ? FDrives->Get(ADriveNumber) : nullptr) {
            d->Analysed = TAnalyseInformation::aiNone;
            d->DeepAnalysed = TAnalyseInformation::aiNone;
            FDrives->ClearParentClusters(d);
        }
        // Folder nodes hold file numbers, so they are cleared while those numbers still match the
        // list.
        if (FFolders)
            FFolders->ClearDriveNodes(ADriveNumber, ADeleteDrive);
        // As long as the drive itself stays, entries with the parent Unselected are kept, as they
        // are its top entries.
        DeleteRunsFromEnd(
            List,
            [&](const TFile& f) {
                return f.FileInfo.aDriveNumber == ADriveNumber &&
                       (ADeleteDrive || f.ParentCluster != FileMarkers::Unselected);
            },
            [this](std::int64_t ACount, std::int64_t AStart) { DeleteFiles(ACount, AStart); });
        // Entries store the drive as a number, so removing drive 2 turns the entries of drive 3
        // into those of drive 2.
        if (ADeleteDrive)
            for (TFile& f : List)
                if (f.FileInfo.aDriveNumber > ADriveNumber)
                    --f.FileInfo.aDriveNumber;
        if (FDrives && ADriveNumber == FDrives->Current)
            RaiseEvent(OnRefreshFileList);
    } catch (...) {
    }
}

void TFiles::ClearDeep(std::int32_t ADriveNumber)
{
    try {
        RaiseEvent(OnBeforeDeepCleared, ADriveNumber);
        if (TDriveInfo* d = FDrives ? FDrives->Get(ADriveNumber) : nullptr)
            d->DeepAnalysed = TAnalyseInformation::aiNone;
        if (FFolders)
            FFolders->ClearDeepNodes(ADriveNumber);
        DeleteRunsFromEnd(
            List,
            [&](const TFile& f) {
                // The signature results folder is itself flagged as deep, so its marker is tested
                // to keep it while the entries found go.
                return f.FileInfo.aDriveNumber == ADriveNumber && f.FileInfo.aDeepAnalyse &&
                       f.FileInfo.FirstCluster != FileMarkers::SignatureResults;
            },
            [this](std::int64_t ACount, std::int64_t AStart) { DeleteFiles(ACount, AStart); });
        if (FDrives && ADriveNumber == FDrives->Current)
            RaiseEvent(OnRefreshFileList);
    } catch (...) {
    }
}

void TFiles::ClearUnselected(std::int32_t ADriveNumber)
{
    try {
        // Runs from the end so that a removal does not shift the entries still to be visited. The
        // number is tested again on each pass because removal calls out to handlers, which may
        // shorten the list.
        for (std::int64_t i = static_cast<std::int64_t>(List.size()) - 1; i >= 0; --i) {
            if (IsWrongNumber(i))
                continue;
            const TFile& f = List[static_cast<std::size_t>(i)];
            if (f.FileInfo.aDriveNumber == ADriveNumber && f.ParentCluster == FileMarkers::Unselected)
                DeleteFiles(1, i);
        }
        if (List.empty() || !FDrives || FDrives->IsWrongNumber(ADriveNumber))
            return;
        // A copy, so that a handler changing the drive list during a removal cannot invalidate the
        // loop.
        const std::vector<std::int32_t> subs = FDrives->List[static_cast<std::size_t>(ADriveNumber)].SubDrives;
        for (std::int32_t s : subs)
            for (std::int64_t i = static_cast<std::int64_t>(List.size()) - 1; i >= 0; --i) {
                if (IsWrongNumber(i))
                    continue;
                const TFile& f = List[static_cast<std::size_t>(i)];
                // In sub-drives it is the root folder that goes, told by its marker and not by its
                // parent.
                if (f.FileInfo.aDriveNumber == s && f.FileInfo.FirstCluster == FileMarkers::Root)
                    DeleteFiles(1, i);
            }
    } catch (...) {
    }
}

// ---- Questions about entries -----------------------------------------------

std::string TFiles::GetType(const std::string& AFileName)
{
    try {
        // Answers are cached by extension exactly as written, so ".JPG" and ".jpg" get separate
        // records, although the hook is asked with the lower-case key for both.
        const std::string ext = TrimmedText(ExtractExtension(AFileName));
        for (const TFileTypes& t : FileTypes)
            if (t.sExt == ext)
                return t.sType;
        std::string result;
        // A size above 1 rules out both a missing extension and a lone dot.
        if (ext.size() > 1 && EngineHooks::GetTypeName) {
            std::string key = ext.substr(1);
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            try {
                result = EngineHooks::GetTypeName(key);
            } catch (...) {
                result.clear();
            }
        }
        // When nobody knows the type, the upper-case extension is put into a general text ("a.xyz"
        // uses "XYZ"); a name without an extension gets a fixed text.
        if (TrimmedText(result).empty())
            result = ext.size() > 1 ? FormatLangText(Lang_e_General[7], {UpperAscii(ext.substr(1))})
                                    : Lang_e_General[5];
        if (!result.empty())
            FileTypes.push_back({ext, result});
        return result;
    } catch (...) {
        return {};
    }
}

std::int64_t TFiles::GetSizeOnDisk(const TFile& AFile) const
{
    try {
        // The dispatch asks the signature scan or the drive's analyser, and
        // answers the size itself where none knows.
        return GetFileSizeOnDisk(FDrives ? FDrives->Get(AFile.FileInfo.aDriveNumber) : nullptr, AFile);
    } catch (...) {
        // If the dispatch fails, the logical size is the answer, so callers still get a number.
        return AFile.FileInfo.aSize;
    }
}

std::string TFiles::GetSizeInKB(std::int32_t AFileNumber) const
{
    try {
        if (IsWrongNumber(AFileNumber))
            return {};
        const TFileInfo& f = List[static_cast<std::size_t>(AFileNumber)].FileInfo;
        if (f.blnFolder)
            return {};
        // Rounded to the nearest kilobyte, halves upwards: 511 bytes show as 0, 512 as 1 and 1536
        // as 2.
        const long long kb = std::llround(static_cast<double>(f.aSize) / 1024.0);
        return FormatNumber(kb) + " " + Lang_e_General[1];
    } catch (...) {
        return {};
    }
}

std::string TFiles::GetProperties(const TFile& AFile) const
{
    try {
        const TAtributes& a = AFile.FileInfo.Atributes;
        // Pairs each attribute with the index of its text in Lang_e_Files; the order here is the
        // order in the result.
        const std::pair<bool, int> flags[] = {{a.blnReadOnly, 5},   {a.blnHidden, 6},     {a.blnSystem, 7},
                                              {a.blnArchive, 8},    {a.blnCompressed, 9}, {a.blnEncrypted, 10}};
        std::string result;
        for (const auto& [set, text] : flags)
            if (set)
                result += Lang_e_Files[text] + ", ";
        // Every text was added with ", " behind it, so the last two characters are cut.
        if (!result.empty())
            result.resize(result.size() - 2);
        return result;
    } catch (...) {
        return {};
    }
}

// Returns the 1-based position of a character not allowed in names, or 0 when there is none.
// Characters are tried in the order of the string below, not by place in the name: "a?b:c" gives 4
// for the colon, not 2.
std::int32_t TFiles::RightName(const std::string& AFileName)
{
    for (char c : std::string("\\/:*?\"<>|")) {
        const std::size_t pos = AFileName.find(c);
        if (pos != std::string::npos)
            return static_cast<std::int32_t>(pos + 1);
    }
    return 0;
}

// Takes 64 bits so that sums such as Start + Count - 1 and index values can be tested before they
// are narrowed.
bool TFiles::IsWrongNumber(std::int64_t AFileNumber) const
{
    return AFileNumber < 0 || AFileNumber >= static_cast<std::int64_t>(List.size());
}

bool TFiles::IsRootDir(const TFileInfo& f) { return f.FirstCluster == FileMarkers::Root; }
bool TFiles::IsNTFSSystemData(const TFileInfo& f) { return f.FirstCluster == FileMarkers::NTFSSystemData; }
bool TFiles::IsLostAndFound(const TFileInfo& f) { return f.FirstCluster == FileMarkers::LostAndFound; }
bool TFiles::IsDeepAnalyse(const TFileInfo& f) { return f.FirstCluster == FileMarkers::SignatureResults; }
bool TFiles::IsUnselected(const TFileInfo& f) { return f.FirstCluster == FileMarkers::Unselected; }

// The overloads by number answer false for a number outside the list, so callers need no test of
// their own.
bool TFiles::IsRootDir(std::int32_t n) const
{
    return !IsWrongNumber(n) && IsRootDir(List[static_cast<std::size_t>(n)].FileInfo);
}
bool TFiles::IsNTFSSystemData(std::int32_t n) const
{
    return !IsWrongNumber(n) && IsNTFSSystemData(List[static_cast<std::size_t>(n)].FileInfo);
}
bool TFiles::IsLostAndFound(std::int32_t n) const
{
    return !IsWrongNumber(n) && IsLostAndFound(List[static_cast<std::size_t>(n)].FileInfo);
}
bool TFiles::IsDeepAnalyse(std::int32_t n) const
{
    return !IsWrongNumber(n) && IsDeepAnalyse(List[static_cast<std::size_t>(n)].FileInfo);
}
bool TFiles::IsUnselected(std::int32_t n) const
{
    return !IsWrongNumber(n) && IsUnselected(List[static_cast<std::size_t>(n)].FileInfo);
}

bool TFiles::IsCustomFolder(std::int32_t AFileNumber) const
{
    if (!FFolders || IsWrongNumber(AFileNumber))
        return false;
    for (const TCustomFolder& c : FFolders->CustomFolders)
        if (c.FileIndex == AFileNumber)
            return true;
    return false;
}

// On FAT, moving a folder leaves a deleted entry in the old directory while the new entry points
// to the same first cluster. A deleted folder at cluster 1200 therefore counts as moved when an
// existing folder of the same drive also starts at 1200.
bool TFiles::IsFolderMovedAway(std::int32_t AFileNumber) const
{
    if (IsWrongNumber(AFileNumber))
        return false;
    const TFileInfo& f = List[static_cast<std::size_t>(AFileNumber)].FileInfo;
    // First clusters of 0 and below are left out: negative ones are virtual folders, and 0 names
    // no data cluster.
    if (!f.blnFolder || !f.blnDeleted || f.FirstCluster <= 0 || IsCustomFolder(AFileNumber))
        return false;
    const TDriveInfo* d = FDrives ? FDrives->Get(f.aDriveNumber) : nullptr;
    if (!d || !IsFATFileSystem(d->FileSystem))
        return false;
    for (std::size_t i = 0; i < List.size(); ++i) {
        const TFile& e = List[i];
        if (static_cast<std::int32_t>(i) == AFileNumber || e.FileInfo.aDriveNumber != f.aDriveNumber ||
            !e.FileInfo.blnFolder || e.FileInfo.blnDeleted || e.FileInfo.FirstCluster != f.FirstCluster)
            continue;
        // Not the folder's own "." entry, a drive's top entry or a custom folder's.
        if (e.ParentCluster == f.FirstCluster || e.ParentCluster == FileMarkers::Unselected ||
            IsCustomFolder(static_cast<std::int32_t>(i)))
            continue;
        return true;
    }
    return false;
}

bool TFiles::IsRecycleBin(const TFile& AFile, std::int64_t ParentCluster)
{
    if (!AFile.FileInfo.blnFolder || AFile.ParentCluster != ParentCluster)
        return false;
    const std::string name = UpperAscii(AFile.FileInfo.strName);
    // Deleting a FAT entry overwrites the first byte of its short name, so a deleted RECYCLER can
    // appear as "?ECYCLER".
    return name == "$RECYCLE.BIN" || name == "RECYCLER" || name == "?ECYCLER" || name == ".TRASHES";
}

// True means the entry is shown. A deleted parent makes its content count as deleted too.
bool TFiles::IsFiltered(bool AFileDeleted, bool AParentDeleted, bool AShowExisting, bool AShowDeleted)
{
    return (AFileDeleted || AParentDeleted) ? AShowDeleted : AShowExisting;
}

bool TFiles::IsFiltered(std::int32_t AFileNumber, bool AParentDeleted, bool AShowExisting,
                        bool AShowDeleted) const
{
    if (IsWrongNumber(AFileNumber))
        return false;
    if (IsCustomFolder(AFileNumber))
        return true;
    const TFileInfo& f = List[static_cast<std::size_t>(AFileNumber)].FileInfo;
    if (AParentDeleted || f.blnDeleted)
        return AShowDeleted;
    // An existing folder stays visible even when only deleted entries are wanted, so deleted files
    // below it can still be reached.
    if (f.blnFolder)
        return AShowExisting || AShowDeleted;
    return AShowExisting;
}

// For a file, an icon from GetFileIcon replaces the present one; without an answer the present
// icon stays, and the default fills in only for -1. Folders are never asked about, so the special
// icons set by DoAfterAnalyse and AddDeepAnalyseDir survive.
void TFiles::UpdateIcon(TFileInfo& AFile)
{
    try {
        if (!AFile.blnFolder) {
            std::int32_t icon = -1;
            if (ModelIcons.GetFileIcon) {
                try {
                    icon = ModelIcons.GetFileIcon(AFile.strName, AFile.blnDeleted);
                } catch (...) {
                    icon = -1;
                }
            }
            if (icon >= 0)
                AFile.IconIndex = icon;
            else if (AFile.IconIndex < 0)
                AFile.IconIndex = AFile.blnDeleted ? ModelIcons.FileDeleted : ModelIcons.FileNormal;
        } else if (AFile.IconIndex < 0) {
            AFile.IconIndex = AFile.blnDeleted ? ModelIcons.FolderDeleted : ModelIcons.FolderNormal;
        }
    } catch (...) {
    }
}

void TFiles::UpdateIcon(std::int32_t AFileNumber)
{
    if (!IsWrongNumber(AFileNumber))
        UpdateIcon(List[static_cast<std::size_t>(AFileNumber)].FileInfo);
}

std::string NTFSSystemDataName()
{
    // The two escaped bytes are a no-break space in UTF-8, placed between the dollar sign and the
    // text.
    return std::string("$\xC2\xA0") + Lang_e_General[19];
}

// Shared by DoAfterAnalyse and UpdateLanguage, so a folder gets the same form of name when it is
// made and when the language changes.
std::string LostAndFoundFolderName(std::int64_t AFirstCluster)
{
    return FormatLangText(Lang_e_General[8], {std::to_string(AFirstCluster)});
}

void TFiles::UpdateLanguage()
{
    try {
        for (TFile& f : List) {
            // Virtual folders are recognised by their marker and not by their name, which may
            // still be in the previous language.
            switch (f.FileInfo.FirstCluster) {
            case FileMarkers::NTFSSystemData: f.FileInfo.strName = NTFSSystemDataName(); break;
            case FileMarkers::LostAndFound: f.FileInfo.strName = Lang_e_General[17]; break;
            case FileMarkers::SignatureResults: f.FileInfo.strName = Lang_e_General[18]; break;
            default:
                if (f.ParentCluster == FileMarkers::LostAndFound)
                    f.FileInfo.strName = LostAndFoundFolderName(f.FileInfo.FirstCluster);
            }
        }
    } catch (...) {
    }
}
