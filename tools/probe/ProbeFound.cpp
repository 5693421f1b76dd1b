/*
 * Mounts an image, runs the engine's analysis on its drives and answers questions about the
 * entries that then stand in the global file list: which folder holds one, what its path is, which
 * entry a path names. Open and Adopt settle FDrives and build the folder index; ParentOf reads
 * that index, and PathOf, JoinedPathOf and EntryByPath climb through ParentOf, so they depend on
 * one of the two having run. Entries travel as positions in Files->List, and the index and the
 * cached paths hold such positions too, so they go stale when the list changes. The remaining
 * functions sort out command arguments and escape path text.
 */
#include "ProbeFound.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <unordered_set>

#include "core/e_uAnalyse.h"
#include "ProbeSupport.h"
#include "fs/e_uAnalyserTable.h"
#include "core/e_uFacts.h"
#include "core/e_uFormat.h"
#include "core/e_uModels.h"

namespace {

// Nesting deeper than this is taken as a loop of parent numbers.
constexpr std::size_t MaxPathDepth = 4096;

}  // namespace

TProbeFoundFiles::TProbeFoundFiles()
{
    // The models live until the probe's session closes.
    CreateEngineModels();
    CreateEngineAnalysers();
    Folders->AssignTreeView(&FTree);
    // The main window raises and lowers the flag for each analysis.
    OnChangeAnalysingStatus = [](std::int32_t, bool AStatus) { Analysing = AStatus; };
}

// Takes back the constructor's hooks. FTree dies with this object while Folders may live on, so
// the view is detached first; Folders may also be gone already, hence the test.
TProbeFoundFiles::~TProbeFoundFiles()
{
    OnChangeAnalysingStatus = nullptr;
    if (Folders)
        Folders->AssignTreeView(nullptr);
    FreeEngineAnalysers();
}

bool TProbeFoundFiles::Open(const std::string& AImage, std::int32_t ADrive, const TPartRecAnalyseInfo* AFullAnalysis)
{
    // Mounting appends to Drives, so the image's entries are those from first up to but not
    // including last: with 2 drives before and 5 after, drives 2 to 4 belong to it and 5 is
    // refused.
    const std::int32_t first = Drives->Count();
    if (!OpenProbeImages({AImage}))
        return false;
    const std::int32_t last = Drives->Count();
    if (ADrive >= 0 && (ADrive < first || ADrive >= last)) {
        ProbeMessage("no drive " + std::to_string(ADrive) + " in " + AImage);
        return false;
    }
    for (std::int32_t n = first; n < last; ++n) {
        const TDriveInfo* d = Drives->Get(n);
        const bool holdsVolume = d && d->FileSystem != TFileSystem::fsUnknown;
        // A drive asked for by number is taken even when no file system was recognised on it.
        // Without a number, a full analysis takes the image's first entry alone, and a fast one
        // takes each entry with a known file system.
        if (ADrive >= 0 ? n == ADrive : AFullAnalysis ? n == first : holdsVolume)
            FDrives.push_back(n);
    }
    // The main window runs every analysis in wizard mode.
    if (AFullAnalysis)
        MasterMode = true;
    // Each drive gets its top entry and tree node, then the fast analysis
    // runs on that node as the analysis wizard runs it.
    for (const std::int32_t n : FDrives) {
        const TDriveInfo* d = Drives->Get(n);
        TTreeNode node = Folders->AddParent(d->Caption, n, FileMarkers::Root, d->DriveIcon, nullptr);
        // The settings reach the analysis through this global and not through the call, so they
        // are written afresh for each drive before AnalyseNode starts.
        PartRecAnalyseInfo = AFullAnalysis ? *AFullAnalysis : TPartRecAnalyseInfo{};
        Folders->AnalyseNode(node, false);
    }
    // Has to follow the last analysis, since the index covers only what the file list holds at
    // this moment.
    IndexFolders();
    return true;
}

void TProbeFoundFiles::Adopt(const std::vector<std::int32_t>& ADrives)
{
    FDrives = ADrives;
    IndexFolders();
}

void TProbeFoundFiles::IndexFolders()
{
    FFolderByCluster.clear();
    // The cache is keyed by list position, so paths kept from an earlier list would be given out
    // for the wrong folders.
    FJoinedPaths.clear();
    const TFileArray& list = Files->List;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TFile& f = list[i];
        // A folder whose parent cluster is its own first cluster would become its own parent, so
        // it stays out of the index.
        if (!f.FileInfo.blnFolder || f.ParentCluster == f.FileInfo.FirstCluster)
            continue;
        // A folder cluster that a live entry and a deleted one both name (a
        // folder moved away) is the live entry's: its files list there.
        const auto [it, added] = FFolderByCluster.emplace(TFolderKey{f.FileInfo.aDriveNumber, f.FileInfo.FirstCluster},
                                                          static_cast<std::int32_t>(i));
        // With a deleted entry at 3 and a live one at 7, 7 takes the place. Where both are live or
        // both deleted, 3 stays, being first in the list.
        if (!added && list[static_cast<std::size_t>(it->second)].FileInfo.blnDeleted && !f.FileInfo.blnDeleted)
            it->second = static_cast<std::int32_t>(i);
    }
}

std::vector<std::int32_t> TProbeFoundFiles::Entries() const
{
    const std::unordered_set<std::int32_t> drives(FDrives.begin(), FDrives.end());
    std::vector<std::int32_t> result;
    const TFileArray& list = Files->List;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TFile& f = list[i];
        // Sub-drives of an analysed disk belong to it.
        const TDriveInfo* d = Drives->Get(f.FileInfo.aDriveNumber);
        const bool analysed = drives.count(f.FileInfo.aDriveNumber) ||
                              (d && d->IsSubDrive &&
                               drives.count(Drives->GetParentDriveForSubDrive(f.FileInfo.aDriveNumber)));
        if (analysed && f.ParentCluster != FileMarkers::Unselected)
            result.push_back(static_cast<std::int32_t>(i));
    }
    return result;
}

// Compares escaped text, so APath must be written as list prints it. The drive number has to be
// equal too: an entry on a sub-drive is found under the sub-drive's number, not its parent's.
std::int32_t TProbeFoundFiles::EntryByPath(std::int32_t ADrive, const std::string& APath) const
{
    for (const std::int32_t i : Entries())
        if (Files->List[static_cast<std::size_t>(i)].FileInfo.aDriveNumber == ADrive && ProbeJoinPath(PathOf(i)) == APath)
            return i;
    return -1;
}

int ProbeOpenNamedEntry(const TProbeCommand& ACommand, const std::vector<std::string>& AArgs,
                        const TPartRecAnalyseInfo* AFullAnalysis, bool AFoldersToo, TProbeFoundFiles& AFound,
                        std::int32_t& AIndex)
{
    if (AArgs.size() != 3)
        return ProbeUsageError(ACommand, std::string(ACommand.Name) + " takes an image and a drive and path, or --file N");
    // "IMAGE --file 12" has its number in argument 2 and "IMAGE 3 dir/a.txt" in argument 1; the
    // same parser reads both, though the first is a file-list index and the second a drive.
    const bool byIndex = AArgs[1] == "--file";
    std::int32_t number = -1;
    if (!ProbeOptionalDrive(AArgs, byIndex ? 2 : 1, number))
        return ProbeUsageError(ACommand, "not a number: " + AArgs[byIndex ? 2 : 1]);
    // A full analysis may place the drive it names, so it analyses the whole image.
    if (!AFound.Open(AArgs[0], byIndex || AFullAnalysis ? -1 : number, AFullAnalysis))
        return peFailed;
    AIndex = byIndex ? number : AFound.EntryByPath(number, AArgs[2]);
    // This also catches the -1 that EntryByPath gives when no path matches.
    if (Files->IsWrongNumber(AIndex) ||
        (!AFoldersToo && Files->List[static_cast<std::size_t>(AIndex)].FileInfo.blnFolder)) {
        ProbeMessage(std::string(AFoldersToo ? "no such entry: " : "no such file: ") + AArgs[2]);
        return peFailed;
    }
    return peOK;
}

std::int32_t TProbeFoundFiles::ParentOf(std::int32_t AIndex) const
{
    if (Files->IsWrongNumber(AIndex))
        return -1;
    const TFile& f = Files->List[static_cast<std::size_t>(AIndex)];
    if (f.ParentCluster == FileMarkers::Unselected)
        return -1;
    const auto it = FFolderByCluster.find(TFolderKey{f.FileInfo.aDriveNumber, f.ParentCluster});
    if (it == FFolderByCluster.end() || it->second == AIndex)
        return -1;
    const TFile& parent = Files->List[static_cast<std::size_t>(it->second)];
    // A drive's top entry counts as no parent, which is why paths begin below it.
    return parent.ParentCluster == FileMarkers::Unselected ? -1 : it->second;
}

std::vector<std::string> TProbeFoundFiles::PathOf(std::int32_t AIndex) const
{
    // The entries met, looked through in turn while the chain is short
    // (as it nearly always is), in a set past that.
    constexpr std::size_t kShortChain = 32;
    std::vector<std::int32_t> chain;
    std::unordered_set<std::int32_t> visited;
    for (std::int32_t i = AIndex; i >= 0; i = ParentOf(i)) {
        // Tested before the push, so a chain may reach 4097 entries; one more gives the empty
        // result. JoinedPathOf relies on the same limit.
        if (chain.size() > MaxPathDepth)
            return {};
        if (chain.size() < kShortChain) {
            if (std::find(chain.begin(), chain.end(), i) != chain.end())
                return {};
        } else {
            // The set is empty only on the first pass here, when it takes over the 32 entries
            // collected so far. From then on a failed insert means the entry was met before, so
            // the parents form a loop.
            if (visited.empty())
                visited.insert(chain.begin(), chain.end());
            if (!visited.insert(i).second)
                return {};
        }
        chain.push_back(i);
    }
    std::vector<std::string> names;
    names.reserve(chain.size());
    // The chain was collected from the entry upwards, so it is read backwards to put the outermost
    // folder first.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        names.push_back(Files->List[static_cast<std::size_t>(*it)].FileInfo.strName);
    return names;
}

std::string TProbeFoundFiles::JoinedPathOf(std::int32_t AIndex) const
{
    const std::int32_t parent = ParentOf(AIndex);
    if (parent < 0)
        return ProbeJoinPath(PathOf(AIndex));
    auto it = FJoinedPaths.find(parent);
    // Files of one folder share this record, and a failed path is kept as well, so a broken chain
    // is climbed once and not for each file below it.
    if (it == FJoinedPaths.end()) {
        const std::vector<std::string> names = PathOf(parent);
        it = FJoinedPaths.emplace(parent, TJoinedPath{!names.empty(), names.size(), ProbeJoinPath(names)}).first;
    }
    // The entry's chain is its parent's and itself: it fails where the
    // parent's does (a loop through the entry is one through the parent)
    // or grows past the depth limit.
    const TJoinedPath& p = it->second;
    // A parent path of 4096 names still passes, as the entry makes it 4097, the most that PathOf
    // allows.
    if (!p.Ok || p.Depth > MaxPathDepth)
        return std::string();
    const std::string name = EscapeFieldText(Files->List[static_cast<std::size_t>(AIndex)].FileInfo.strName, true);
    return p.Text.empty() ? name : p.Text + "/" + name;
}

std::string ProbeJoinPath(const std::vector<std::string>& ANames)
{
    std::string path;
    for (const std::string& name : ANames) {
        if (!path.empty())
            path += '/';
        path += EscapeFieldText(name, true);
    }
    return path;
}

std::string ProbeDateTimeText(TDateTime ADateTime)
{
    return FactDateTimeText(ADateTime);
}

bool ProbeOptionalDrive(const std::vector<std::string>& AArgs, std::size_t AIndex, std::int32_t& ADrive)
{
    ADrive = -1;
    if (AIndex >= AArgs.size())
        return true;
    std::int64_t n = -1;
    // The range is checked before the value is narrowed. A typed -1 is refused, so -1 in ADrive
    // can only mean that the argument was absent.
    if (!ParseInt64Arg(AArgs[AIndex], n) || n < 0 || n > INT32_MAX)
        return false;
    ADrive = static_cast<std::int32_t>(n);
    return true;
}

bool ProbeTakeFullOptions(const std::vector<std::string>& AArgs, std::vector<std::string>& ARest, bool& AFull,
                          TPartRecAnalyseInfo& AAnalysis)
{
    AFull = false;
    ARest.clear();
    AAnalysis = TPartRecAnalyseInfo{};
    AAnalysis.FullAnalyse = true;
    AAnalysis.AnalyseTypes = {TPartRecAnalyseType::atFAT, TPartRecAnalyseType::atExFAT, TPartRecAnalyseType::atDeep};
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        // The first argument is the image and is kept even if it reads "--full". From "a.img
        // --types fat --full 3" the rest is "a.img 3", with AFull set.
        if (i > 0 && AArgs[i] == "--full") {
            AFull = true;
        } else if (AArgs[i] == "--types") {
            if (i + 1 >= AArgs.size() || !ProbeParseTypes(AArgs[i + 1], AAnalysis.AnalyseTypes))
                return false;
            ++i;
        } else {
            ARest.push_back(AArgs[i]);
        }
    }
    return true;
}

std::vector<std::string> ProbeTakeFullFlag(const std::vector<std::string>& AArgs, bool& AFull)
{
    AFull = false;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < AArgs.size(); ++i) {
        if (i > 0 && AArgs[i] == "--full")
            AFull = true;
        else
            rest.push_back(AArgs[i]);
    }
    return rest;
}
