// HFS+ analysis: the catalog walk and the journal pass into the file model,
// and the listing of a volume's entries for the RAID layout search.
#include <set>
#include <unordered_map>
#include <tuple>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "e_uHFS.h"

// Brings catalog records, live and stale, into the file model. WalkCatalog or ScanJournalArea
// fills a TGathered, AddCatalogRecords turns its records and threads into entries, and
// AddCatalogFile merges each deleted one into a matching sibling or adds it as new. The catalog
// has to come before the journal, because the merge only finds entries that are already in the
// model. Clearing Analysing ends the loops between entries and keeps what was added. GetFiles
// takes the same two sources but fills the caller's array and leaves the model alone.
bool THFS::AddCatalogFile(const TFile& AFile)
{
    if (!Files) return false;
    const TFileInfo& e = AFile.FileInfo;
    if (e.blnDeleted && Drives) {
        // A deleted entry that the drive already holds (same number and name
        // under the same parent) completes that one instead.
        const TDriveInfo* d = Drives->Get(e.aDriveNumber);
        const std::vector<std::int64_t>* siblings = d ? TDrives::FindParentClusterFiles(d, AFile.ParentCluster) : nullptr;
        for (const std::int64_t i : siblings ? *siblings : std::vector<std::int64_t>{}) {
            if (i < 0 || i >= static_cast<std::int64_t>(Files->List.size())) continue;
            TFileInfo& o = Files->List[static_cast<std::size_t>(i)].FileInfo;
            if (o.FirstCluster != e.FirstCluster || o.strName != e.strName) continue;
            if (o.blnDeleted) {
                // One without data of its own (a stale record the driver
                // truncated before deleting it) takes the copy's record whole.
                if (o.aSize <= 0 && e.aSize > 0 && e.JournalPosition > 0) {
                    o.aSize = e.aSize;
                    o.JournalPosition = e.JournalPosition;
                    // LoadFileExtents looks at FirstClusters before JournalPosition, so a node
                    // number left here would send reads back to the stale record.
                    o.FirstClusters.clear();
                    return true;
                }
                if (o.aSize <= 0) o.aSize = e.aSize;
                if (o.FirstClusters.empty() && e.aSize > 0) {
                    // Size and position are taken together, so that the length fits the extents of
                    // the same record. A later journal copy replaces an earlier one: position 100
                    // with size 500 becomes 200 with 700. A catalog node is taken only where no
                    // journal position is set.
                    if (e.JournalPosition > 0) {
                        o.aSize = e.aSize;
                        o.JournalPosition = e.JournalPosition;
                    } else if (o.JournalPosition <= 0) {
                        o.aSize = e.aSize;
                        o.FirstClusters = e.FirstClusters;
                    }
                }
            }
            // A live match gets here unchanged: the deleted copy is dropped and the caller still
            // sees success.
            return true;
        }
    }
    return Files->Add(e, AFile.ParentCluster, true) >= 0;
}

// With ADeleted every record is entered as deleted, as for journal copies; without it only the
// stale ones and the threads are. The local tables hold pointers into AGathered.Files, which must
// not change while this runs.
void THFS::AddCatalogRecords(std::int32_t ADriveNumber, bool ADeleted, const TGathered& AGathered)
{
    // Live records first: a stale copy of a live entry (met before or after
    // it in the node order) then merges into it rather than standing beside
    // it. A stale copy of a live entry of this pass is known here already,
    // without looking through the folder's entries.
    std::vector<const TCatalogRecord*> order;
    order.reserve(AGathered.Files.size());
    for (const bool stale : {false, true})
        for (const TCatalogRecord& r : AGathered.Files)
            if (r.Stale == stale && !r.Name.empty() && r.ID != 2) order.push_back(&r);
    // The model grows once for what this pass may add rather than by doubling.
    const std::size_t room = Files ? Files->List.size() + order.size() + AGathered.Threads.size() + 64 : 0;
    if (Files && Files->List.capacity() < room) Files->List.reserve(room);
    std::unordered_map<std::uint64_t, const TCatalogRecord*> live;
    live.reserve(order.size());
    // The ID fills the upper half and the parent is mixed in below, so ID 20 under cluster 5 gives
    // 20 * 2^32 + 5. The key leaves out the name, which is why the lookup compares ID, parent and
    // name in full.
    auto key = [](const TCatalogRecord& r) {
        return (static_cast<std::uint64_t>(r.ID) << 32) ^ static_cast<std::uint64_t>(CatalogParentToCluster(r.Parent));
    };
    TFile e;
    TFiles::ClearInfo(e.FileInfo, -1);
    for (const TCatalogRecord* r : order) {
        if (r->Stale) {
            const auto it = live.find(key(*r));
            if (it != live.end() && it->second->ID == r->ID &&
                CatalogParentToCluster(it->second->Parent) == CatalogParentToCluster(r->Parent) &&
                it->second->Name == r->Name)
                continue;
        }
        FillFile(*r, e);
        e.ParentCluster = CatalogParentToCluster(r->Parent);
        e.FileInfo.blnDeleted = ADeleted || r->Stale;
        e.FileInfo.aDriveNumber = ADriveNumber;
        // Only live entries that the model accepted are remembered, so a stale copy is never
        // skipped in favour of an entry that failed to be added.
        if (AddCatalogFile(e) && !e.FileInfo.blnDeleted) live.emplace(key(*r), r);
        ProcessMessages();
        if (!Analysing) return;
    }
    for (const TThreadRecord& t : AGathered.Threads) {
        if (t.ID == 2 || t.Name.empty()) continue;
        TFile f;
        TFiles::ClearInfo(f.FileInfo, ADriveNumber);
        f.ParentCluster = CatalogParentToCluster(t.ParentID);
        f.FileInfo.FirstCluster = t.ID;
        f.FileInfo.blnFolder = t.Folder;
        // The deleted flag sends the entry through the sibling search in AddCatalogFile, so a
        // thread whose file is already known by that number, parent and name adds no second entry.
        f.FileInfo.blnDeleted = true;
        f.FileInfo.strName = t.Name;
        AddCatalogFile(f);
        ProcessMessages();
        if (!Analysing) return;
    }
}

void THFS::AnalyseCatalog(std::int32_t ADriveNumber, bool AReportProgress)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) return;
        TGathered g;
        WalkCatalog(d, AReportProgress, g);
        AddCatalogRecords(ADriveNumber, false, g);
    } catch (...) {
    }
}

void THFS::AnalyseJournalArea(std::int32_t ADriveNumber, bool AReportProgress)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) return;
        TGathered g;
        ScanJournalArea(d, AReportProgress, g);
        AddCatalogRecords(ADriveNumber, true, g);
    } catch (...) {
    }
}

void THFS::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        ReportAnalyseProgress(0);
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) return;
        // Set first and raised to aiFull only when Analysing is still on after both passes, so a
        // stopped run or a failed GetDriveInfo leaves the drive marked partial.
        d->Analysed = TAnalyseInformation::aiPartial;
        if (!GetDriveInfo(d)) return;
        AnalyseCatalog(ADriveNumber, true);
        // An exception in the catalog pass is swallowed there, so this pass still runs after it,
        // with whatever entries the catalog gave.
        if (Analysing) AnalyseJournalArea(ADriveNumber, true);
        if (Analysing) {
            d->Analysed = TAnalyseInformation::aiFull;
            ReportAnalyseProgress(1);
        }
    } catch (...) {
    }
}

// Appends to AResult without clearing it; entries the caller passes in count as already listed.
// The stop flag handed to the callback is looked at before the next record.
void THFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!d || !GetDriveInfo(d)) return;
        bool stop = false;
        // Entries already listed: a deleted one met again is not listed twice.
        std::set<std::tuple<std::int64_t, std::int64_t, bool, std::string>> listed;
        for (const TFile& f : AResult)
            listed.insert({f.ParentCluster, f.FileInfo.FirstCluster, f.FileInfo.blnFolder, f.FileInfo.strName});
        auto list = [&](TFile& f) {
            if (ARootDirOnly && f.ParentCluster != FileMarkers::Root) return;
            // Live entries are noted too, so a deleted twin that follows is dropped; a live entry
            // itself is appended even when it was noted before.
            const bool fresh =
                listed.insert({f.ParentCluster, f.FileInfo.FirstCluster, f.FileInfo.blnFolder, f.FileInfo.strName}).second;
            if (f.FileInfo.blnDeleted && !fresh) return;
            AResult.push_back(f);
            if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, stop);
        };
        auto listRecords = [&](TGathered& g, bool ADeleted) {
            for (const bool stale : {false, true})
                for (const TCatalogRecord& r : g.Files) {
                    if (stop) return;
                    if (r.Stale != stale || r.Name.empty() || r.ID == 2) continue;
                    TFile e = ToFile(r);
                    e.ParentCluster = CatalogParentToCluster(r.Parent);
                    e.FileInfo.blnDeleted = ADeleted || stale;
                    // Listed entries carry -1 as drive number, unlike those AddCatalogRecords puts
                    // into the model.
                    e.FileInfo.aDriveNumber = -1;
                    list(e);
                }
            for (const TThreadRecord& t : g.Threads) {
                if (stop || !Analysing) return;
                if (t.ID == 2 || t.Name.empty()) continue;
                TFile f;
                TFiles::ClearInfo(f.FileInfo, -1);
                f.ParentCluster = CatalogParentToCluster(t.ParentID);
                f.FileInfo.FirstCluster = t.ID;
                f.FileInfo.blnFolder = t.Folder;
                f.FileInfo.blnDeleted = true;
                f.FileInfo.strName = t.Name;
                list(f);
            }
        };
        TGathered catalog;
        WalkCatalog(d, false, catalog);
        // The catalog goes first, so a journal copy of an entry it listed is recognised as a
        // repeat and left out.
        listRecords(catalog, false);
        if (!Analysing || stop) return;
        TGathered journal;
        ScanJournalArea(d, false, journal);
        listRecords(journal, true);
    } catch (...) {
    }
}
