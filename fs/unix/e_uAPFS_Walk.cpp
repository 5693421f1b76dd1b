// The APFS walk: every volume's file-system tree into found files (the
// analysis into the file model, the listing into a list).
#include <algorithm>
#include <cstdint>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "e_uAPFS.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

namespace {


// Stands as ParentCluster of each volume's folder in VolumeFolder; it does not go through GetNewID
// as the parents of files do.
constexpr std::int64_t kRootParent = -8;
// Inode numbers as stored in the volume: the root directory, which the volume folder replaces, and
// the private directory. FixFileIDs compares against them before it renumbers.
constexpr std::int64_t kRootID = 2, kPrivateID = 3;
// Level bound for a tree's root node. Since every child must lie strictly below its parent, the
// recursion can't go deeper than 32 nodes.
constexpr std::int32_t kLevelBound = 32;

// Only tests the name and changes nothing: true when a character other than space, tab or line
// break is left, so " a" passes while "" and "  " don't.
bool Trimmed(const std::string& AName)
{
    return AName.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

// AEntries must already be ordered by ID, since the place is found by binary search. The first
// entry of an identifier wins and a later one is dropped.
void TAPFS::InsertDirEntry(TDirEntries& AEntries, const TDirEntry& AEntry)
{
    const auto it = std::lower_bound(AEntries.begin(), AEntries.end(), AEntry.ID,
                                     [](const TDirEntry& e, std::int64_t id) { return e.ID < id; });
    if (it != AEntries.end() && it->ID == AEntry.ID) return;
    AEntries.insert(it, AEntry);
}

// Keeps one record per stream, ordered by ID, with each block once. With 5:[10] in the list,
// adding (5, 12) gives 5:[10, 12], adding (5, 10) changes nothing, and adding (4, 9) puts a new
// record in front.
void TAPFS::InsertFileExtent(TFileExtents& AExtents, std::int64_t AID, std::int64_t ABlock)
{
    const auto it = std::lower_bound(AExtents.begin(), AExtents.end(), AID,
                                     [](const TFileExtent& e, std::int64_t id) { return e.ID < id; });
    if (it != AExtents.end() && it->ID == AID) {
        if (std::find(it->Blocks.begin(), it->Blocks.end(), ABlock) == it->Blocks.end()) it->Blocks.push_back(ABlock);
        return;
    }
    AExtents.insert(it, TFileExtent{AID, {ABlock}});
}

// Every refusal comes before AFile is touched, so on false the caller's file is unchanged. The
// inode's own number isn't in the value: the caller has to take it from the record's key and store
// it in FirstCluster.
bool TAPFS::ReadInode(const TBytes& buf, bool ARootOnly, std::int64_t AValue, std::int64_t ALength, TFile& AFile)
{
    TInodeRecord r;
    if (!ReadInodeValue(buf, AValue, ALength, r)) return false;
    // Symbolic links, devices and the other types are left out; the model gets folders and regular
    // files only.
    if (r.FileType != TFileType::ftDirectory && r.FileType != TFileType::ftRegularFile) return false;
    if (ARootOnly && r.ParentID != kRootID) return false;
    AFile = TFile{};
    TFiles::ClearInfo(AFile.FileInfo, -1);
    AFile.ParentCluster = r.ParentID;
    AFile.FileInfo.blnFolder = r.FileType == TFileType::ftDirectory;
    // Provisional: ReadLeafRecords replaces it with the identifier from the key, while
    // JournalPosition keeps the private one for AttachFileExtents.
    AFile.FileInfo.FirstCluster = r.PrivateID;
    // The private identifier joins the inode to its data stream's extents
    // (a clone's names another inode's stream).
    AFile.FileInfo.JournalPosition = r.PrivateID;
    AFile.FileInfo.TimeStamp.dtCreated = APFSTimeToDateTime(r.Created);
    AFile.FileInfo.TimeStamp.dtModified = APFSTimeToDateTime(r.Modified);
    AFile.FileInfo.TimeStamp.dtAccessed = APFSTimeToDateTime(r.Accessed);
    AFile.FileInfo.strName = r.Name;
    // A negative size counts as 0. A folder, or a file without a data stream, keeps the size
    // ClearInfo left.
    if (r.HasDataStream && !AFile.FileInfo.blnFolder) AFile.FileInfo.aSize = std::max<std::int64_t>(r.Size, 0);
    return true;
}

// ParentID is left for the caller, because the directory's number is in the key. AResult is
// already filled when the last test on the name fails, so only the return value tells whether the
// entry may be used.
bool TAPFS::ReadDirEntry(const TBytes& buf, const TNodeEntry& e, bool AHashedNames, TDirEntry& AResult)
{
    TDirRecord r;
    if (!ReadDirRecord(buf, e.Key, e.KeyLength, e.Value, e.ValueLength, AHashedNames, r)) return false;
    if (r.FileType != TFileType::ftDirectory && r.FileType != TFileType::ftRegularFile) return false;
    AResult = TDirEntry{};
    AResult.ID = r.FileID;
    AResult.FileType = r.FileType;
    AResult.dtAdded = APFSTimeToDateTime(r.DateAdded);
    AResult.Name = r.Name;
    return !AResult.Name.empty() && AResult.Name.find("-dead") == std::string::npos;
}

// The walk appends records as the leaves hold them; before they are
// attached they are ordered by identifier (the first record of an
// identifier kept, the leaf blocks of one stream joined), which costs far
// less than keeping them sorted while a volume of millions is read. The
// deleted-file scan orders its kept records again after every block: only
// the records the block appended are sorted, then merged into the rest.
template <typename TList>
static void SortAppended(TList& AList)
{
    const auto byID = [](const auto& a, const auto& b) { return a.ID < b.ID; };
    // Everything before the first break in the order is sorted already. For 1, 4, 9, 2, 7 the tail
    // starts at 2, is sorted to 2, 7 and merged into 1, 2, 4, 7, 9.
    const auto tail = std::is_sorted_until(AList.begin(), AList.end(), byID);
    if (tail == AList.end()) return;
    // Both this sort and the merge keep equal identifiers in the order they were read;
    // SortGathered needs that to keep the first record of each.
    std::stable_sort(tail, AList.end(), byID);
    std::inplace_merge(AList.begin(), tail, AList.end(), byID);
}

// Afterwards both lists are ordered by ID with each ID once, which the binary searches of
// AttachDirEntries and AttachFileExtents depend on. Calling it again on ordered lists costs only a
// linear pass.
static void SortGathered(TAPFS::TGathered& g)
{
    using TDirEntry = TAPFS::TDirEntry;
    using TFileExtent = TAPFS::TFileExtent;
    SortAppended(g.DirEntries);
    // Equal identifiers are neighbours now and the first is kept, so an inode with several
    // directory records (hard links) gets the name that was read first.
    g.DirEntries.erase(std::unique(g.DirEntries.begin(), g.DirEntries.end(),
                                   [](const TDirEntry& a, const TDirEntry& b) { return a.ID == b.ID; }),
                       g.DirEntries.end());
    SortAppended(g.Extents);
    const auto sameID = [](const TFileExtent& a, const TFileExtent& b) { return a.ID == b.ID; };
    // Without a repeated stream there is nothing to join, and the list isn't rebuilt.
    if (std::adjacent_find(g.Extents.begin(), g.Extents.end(), sameID) == g.Extents.end()) return;
    std::vector<TFileExtent> merged;
    merged.reserve(g.Extents.size());
    // Neighbours of one stream become one record with each block once: 7:[100], 7:[100, 101],
    // 9:[200] turns into 7:[100, 101], 9:[200]. The records are moved from, so g.Extents is only
    // usable again after the swap.
    for (TFileExtent& e : g.Extents) {
        if (merged.empty() || merged.back().ID != e.ID) {
            merged.push_back(std::move(e));
            continue;
        }
        for (const std::int64_t b : e.Blocks)
            if (std::find(merged.back().Blocks.begin(), merged.back().Blocks.end(), b) == merged.back().Blocks.end())
                merged.back().Blocks.push_back(b);
    }
    g.Extents.swap(merged);
}

// Sorts a leaf's records into g by the type in their key. The key's identifier is the inode's own
// number for an inode, the stream for an extent and the containing directory for a directory
// record. ARootOnly limits inodes and directory records but not extents, whose key doesn't tell
// which directory they belong to.
void TAPFS::ReadLeafRecords(TWalk& w, const TBytes& buf, const TNode& ANode, std::int64_t ABlock, TGathered& g,
                            bool ARootOnly, bool AHashedNames)
{
    for (const TNodeEntry& e : ANode.Entries) {
        std::int64_t id = 0;
        std::uint8_t type = 0;
        DecodeRecordKey(Field(buf, e.Key, 0, 8), id, type);
        if (id != 0) {
            if (type == rtInode) {
                TFile f;
                if (ReadInode(buf, ARootOnly, e.Value, e.ValueLength, f)) {
                    // From here FirstCluster is the inode number, by which AttachDirEntries finds
                    // the name; FixFileIDs later replaces it with the model's number.
                    f.FileInfo.FirstCluster = id;
                    g.Files.push_back(std::move(f));
                    ++w.AnalyseCurrent;
                }
            } else if (type == rtFileExtent) {
                // Records of one stream lie together: joined at once when they follow.
                if (!g.Extents.empty() && g.Extents.back().ID == id) {
                    std::vector<std::int64_t>& b = g.Extents.back().Blocks;
                    // What is kept is the leaf block holding the extent records, not the file's
                    // data blocks. Looking at the last block is enough, as a leaf is read in one
                    // go: two records in leaf 100 and one in leaf 101 give [100, 101]. The list is
                    // never empty, since each record is created with one block.
                    if (b.back() != ABlock) b.push_back(ABlock);
                } else {
                    g.Extents.push_back(TFileExtent{id, {ABlock}});
                }
            } else if (type == rtDirRecord && (!ARootOnly || id == kRootID)) {
                TDirEntry d;
                if (ReadDirEntry(buf, e, AHashedNames, d)) {
                    // The key of a directory record names the directory that contains the entry.
                    d.ParentID = id;
                    g.DirEntries.push_back(std::move(d));
                }
            }
        }
        ProcessMessages();
        if (w.Stopped()) return;
    }
    // The walk fills the first 60 percent of the progress: 500 inodes of 1000 report 0.3. The
    // superblocks' counts may be too low, hence the cap at 1.0, and a total of 0 is never divided
    // by.
    if (w.ShowProgress && w.AnalyseTotal > 0)
        ReportAnalyseProgress(0.6 * std::min(1.0, static_cast<double>(w.AnalyseCurrent) / static_cast<double>(w.AnalyseTotal)));
}

// Gathers the tree below ABlock depth first, calling itself through WalkIndexNode. AInfo is a
// copy, so whatever parsing this node changes in it reaches the node's children but not its
// siblings. An unreadable or unparsable node ends only its own branch.
void TAPFS::WalkFileSystemTree(TWalk& w, const TMap& AMap, std::int64_t AMaxTransaction, TGathered& g, TBtreeInfo AInfo,
                               std::int32_t ALevelBound, bool ARootOnly, bool AHashedNames, std::int64_t ABlock)
{
    // A node reached by a second path would otherwise have its records gathered twice.
    if (IsBlockAnalysed(w, true, ABlock)) return;
    const TBytes buf = ReadBlock(w.Drive, ABlock);
    ProcessMessages();
    TNode node;
    // A node must lie below the bound its parent gave: under a parent of level 2 only levels 1 and
    // 0 are accepted.
    if (w.Stopped() || buf.empty() || !ParseNode(buf, AInfo, node) || node.Node.Level >= ALevelBound) return;
    if (node.Node.Level == 0)
        ReadLeafRecords(w, buf, node, ABlock, g, ARootOnly, AHashedNames);
    else
        WalkIndexNode(w, AMap, AMaxTransaction, g, AInfo, ARootOnly, AHashedNames, buf, node);
}

void TAPFS::WalkIndexNode(TWalk& w, const TMap& AMap, std::int64_t AMaxTransaction, TGathered& g, const TBtreeInfo& AInfo,
                          bool ARootOnly, bool AHashedNames, const TBytes& buf, const TNode& ANode)
{
    for (const TNodeEntry& e : ANode.Entries) {
        ProcessMessages();
        if (w.Stopped()) return;
        // The child's identifier takes 8 bytes; an entry too short for it is skipped and the rest
        // of the node still walked.
        if (e.ValueLength < 8) continue;
        std::int64_t child = static_cast<std::int64_t>(Field(buf, e.Value, 0, 8));
        // A virtual tree's children are objects of the volume's map.
        if (!(AInfo.Flags & btPhysical)) {
            // The mapping has to be one not newer than the volume superblock's transaction, so
            // that the walk sees one consistent state of the tree. A child without such a mapping
            // loses only its own subtree.
            const TMapElement* m = LookupObject(AMap, child, AMaxTransaction);
            if (!m) continue;
            child = m->Address;
        }
        // Each child strictly lower than its parent: the walk ends on loops of levels.
        WalkFileSystemTree(w, AMap, AMaxTransaction, g, AInfo, ANode.Node.Level, ARootOnly, AHashedNames, child);
    }
}

// Joins directory records to files by inode number, so it must run before FixFileIDs changes
// FirstCluster. A record only fills gaps: a name or creation time from the inode stays.
void TAPFS::AttachDirEntries(const TWalk& w, TGathered& g)
{
    SortGathered(g);
    // Goes from the last file to the first: if two gathered files have the same number, the later
    // one takes the entry and Used keeps it from the earlier one.
    for (auto f = g.Files.rbegin(); f != g.Files.rend(); ++f) {
        const auto it = std::lower_bound(g.DirEntries.begin(), g.DirEntries.end(), f->FileInfo.FirstCluster,
                                         [](const TDirEntry& e, std::int64_t id) { return e.ID < id; });
        if (it != g.DirEntries.end() && it->ID == f->FileInfo.FirstCluster && !it->Used) {
            if (f->FileInfo.strName.empty()) f->FileInfo.strName = it->Name;
            if (f->FileInfo.TimeStamp.dtCreated == 0) f->FileInfo.TimeStamp.dtCreated = it->dtAdded;
            it->Used = true;
        }
        ProcessMessages();
        // Leaves the loop instead of the method, so entries already used are still removed below.
        if (w.Stopped()) break;
    }
    // Only entries whose inode wasn't among the files stay in the list.
    g.DirEntries.erase(std::remove_if(g.DirEntries.begin(), g.DirEntries.end(), [](const TDirEntry& e) { return e.Used; }),
                       g.DirEntries.end());
}

// Appends to each file's FirstClusters the leaf blocks that hold its stream's extent records, each
// once. With AOnlyIfEmpty, files that already have blocks are passed over. It too needs the
// identifiers as read, before FixFileIDs.
void TAPFS::AttachFileExtents(const TWalk& w, TGathered& g, bool AOnlyIfEmpty)
{
    SortGathered(g);
    // A stream's leaves go to every inode that names it: clones share one.
    for (auto f = g.Files.rbegin(); f != g.Files.rend(); ++f) {
        // The private identifier names the stream, with the inode number as fallback when it isn't
        // positive. A clone with inode 30 and private identifier 20 thus gets the leaves of stream
        // 20, as inode 20 does.
        const std::int64_t stream = f->FileInfo.JournalPosition > 0 ? f->FileInfo.JournalPosition : f->FileInfo.FirstCluster;
        const auto it = std::lower_bound(g.Extents.begin(), g.Extents.end(), stream,
                                         [](const TFileExtent& e, std::int64_t id) { return e.ID < id; });
        // Emptiness is tested once per file, before the first block is added, so all of the
        // stream's blocks go in and not just one.
        if (it != g.Extents.end() && it->ID == stream && !it->Blocks.empty() &&
            (!AOnlyIfEmpty || f->FileInfo.FirstClusters.empty()))
            for (const std::int64_t b : it->Blocks)
                if (std::find(f->FileInfo.FirstClusters.begin(), f->FileInfo.FirstClusters.end(), b) ==
                    f->FileInfo.FirstClusters.end())
                    f->FileInfo.FirstClusters.push_back(b);
        ProcessMessages();
        if (w.Stopped()) break;
    }
}

// Turns the volume's own inode numbers into the drive's through GetNewID, which also takes the
// volume's index because every volume has its own inode 2. Files with blank names and the root
// directory are dropped; the root's times go to ARootTimes for the folder that replaces it.
void TAPFS::FixFileIDs(TWalk& w, std::size_t AVolume, TFileArray& AFiles, TTimeStamp* ARootTimes)
{
    TFileArray kept;
    kept.reserve(AFiles.size());
    for (TFile& f : AFiles) {
        // When stopped, the files not yet renumbered are dropped by the swap at the end, so none
        // leaves with its raw identifiers.
        if (w.Stopped()) break;
        const std::int64_t id = f.FileInfo.FirstCluster;
        if (!Trimmed(f.FileInfo.strName)) continue;
        if (id == kRootID) {
            if (ARootTimes) *ARootTimes = f.FileInfo.TimeStamp;
            continue;
        }
        // The private directory is hung below the root, whatever parent its inode names.
        if (id == kPrivateID) {
            f.FileInfo.FirstCluster = GetNewID(w.Drive, AVolume, true, kPrivateID);
            f.ParentCluster = GetNewID(w.Drive, AVolume, true, kRootID);
        } else {
            // Compares with the raw root number, so it has to come before ParentCluster is
            // renumbered.
            if (TFiles::IsRecycleBin(f, kRootID)) f.FileInfo.IconIndex = ModelIcons.RecycleBin;
            f.FileInfo.FirstCluster = GetNewID(w.Drive, AVolume, true, id);
            f.ParentCluster = GetNewID(w.Drive, AVolume, true, f.ParentCluster);
        }
        kept.push_back(std::move(f));
        ProcessMessages();
    }
    AFiles.swap(kept);
}

// Makes the folder that stands for a volume. Its timestamps aren't known yet; WalkVolume supplies
// them from the root inode.
TFile TAPFS::VolumeFolder(TWalk& w, std::size_t v)
{
    TFile f;
    TFiles::ClearInfo(f.FileInfo, w.DriveNumber);
    const TAPFSVolume& vol = w.Drive->APFSInfo.Volumes[v];
    f.ParentCluster = kRootParent;
    f.FileInfo.blnFolder = true;
    // The same number FixFileIDs gives to a parent of 2, which is how the files of the root
    // directory end up in this folder.
    f.FileInfo.FirstCluster = GetNewID(w.Drive, v, true, kRootID);
    f.FileInfo.aSize = f.FileInfo.DefaultSize = UnixFS::Bytes(vol.AllocBlockCount, w.Drive->APFSInfo.BlockSize);
    f.FileInfo.IconIndex = ModelIcons.DiskNormal;
    f.FileInfo.strName = !vol.VolumeName.empty() ? vol.VolumeName
                                                  : FormatLangText(Lang_e_Drives[21], {std::to_string(v)});
    return f;
}

// AFiles is emptied first and filled only at the end, so a superblock, map or root that can't be
// read, or a stop during the tree walk, gives an empty list. A stop later on gives the files
// finished so far.
void TAPFS::WalkVolume(TWalk& w, std::size_t v, bool ARootOnly, TFile& AVolumeFolder, TFileArray& AFiles)
{
    AFiles.clear();
    TDriveInfo* d = w.Drive;
    w.AnalysedBlocks.emplace_back();
    const TAPFSVolume vol = d->APFSInfo.Volumes[v];
    // The superblock again, for its transaction (the newest mapping not
    // after it is the one in use) and its name hashing.
    const TBytes sb = UnixFS::ReadRelative(d, vol.SuperBlockSector, std::max<std::int64_t>(1, 1024 / std::max(d->BytesPerSector, 512)) + 1);
    TAPFSVolume again;
    TVolumeSuperblock extra;
    if (sb.empty() || !ReadVolumeSuperblock(sb, 0, again, vol.SuperBlockSector, &extra)) return;
    TMap map;
    LoadObjectMap(w, d, map, vol.MapID);
    // RootID is an object identifier, not a block; the volume's map tells where the tree's root
    // lies at this transaction.
    const TMapElement* root = LookupObject(map, vol.RootID, extra.Header.TransactionID);
    if (!root) return;
    TGathered g;
    WalkFileSystemTree(w, map, extra.Header.TransactionID, g, TBtreeInfo{}, kLevelBound, ARootOnly,
                       HasHashedNames(extra.IncompatibleFeatures), root->Address);
    if (w.Stopped()) return;
    // The order matters: both joins look files up by the identifiers on disk, which FixFileIDs
    // then overwrites.
    AttachDirEntries(w, g);
    AttachFileExtents(w, g, true);
    FixFileIDs(w, v, g.Files, &AVolumeFolder.FileInfo.TimeStamp);
    AFiles.swap(g.Files);
}

// Adds the volume's folder to the model before its files, then corrects its timestamps once the
// walk has read the root inode.
void TAPFS::AnalyseVolume(TWalk& w, std::size_t v)
{
    TFile folder = VolumeFolder(w, v);
    const std::int32_t index = Files->Add(folder.FileInfo, folder.ParentCluster, true);
    ProcessMessages();
    if (!Analysing) return;
    TFileArray found;
    WalkVolume(w, v, false, folder, found);
    // Add copied nothing of the later times, so they are written into the stored record, provided
    // the index still lies inside the list.
    if (index >= 0 && static_cast<std::size_t>(index) < Files->List.size())
        Files->List[static_cast<std::size_t>(index)].FileInfo.TimeStamp = folder.FileInfo.TimeStamp;
    for (TFile& f : found) {
        if (!Analysing) break;
        // ReadInode cleared the record with -1 as the drive; the model needs the real number.
        f.FileInfo.aDriveNumber = w.DriveNumber;
        Files->Add(f.FileInfo, f.ParentCluster, true);
        ProcessMessages();
    }
}

// AnalyseCurrent counts inodes against this total: 100 files and 20 folders give 122. The clamps
// keep a damaged count from going negative or overflowing the sum.
void TAPFS::AnalyseVolumes(TWalk& w)
{
    // The progress total from the superblocks' counts, without a counting pass.
    for (const TAPFSVolume& v : w.Drive->APFSInfo.Volumes)
        w.AnalyseTotal += std::clamp<std::int64_t>(v.FilesCount, 0, INT32_MAX) +
                          std::clamp<std::int64_t>(v.FoldersCount, 0, INT32_MAX) + 2;
    for (std::size_t v = 0; v < w.Drive->APFSInfo.Volumes.size() && Analysing; ++v) AnalyseVolume(w, v);
}

// The drive is marked partly analysed before any reading and fully only if Analysing still holds
// after the deleted-file scan. A stop, a failed GetDriveInfo or an exception, which ends here,
// therefore leaves it partial.
void TAPFS::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        ReportAnalyseProgress(0.0);
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d || !Files) return;
        d->Analysed = TAnalyseInformation::aiPartial;
        if (!GetDriveInfo(d)) return;
        TWalk w;
        w.Drive = d;
        w.DriveNumber = ADriveNumber;
        w.ShowProgress = true;
        AnalyseVolumes(w);
        if (Analysing) AnalyseDeletedFiles(w);
        if (Analysing) {
            d->Analysed = TAnalyseInformation::aiFull;
            ReportAnalyseProgress(1.0);
        }
    } catch (...) {
    }
}

// Appends the folder and the files below it to AResult; OnFilesGotten is told of the files but not
// of the folder. w.CanBreak must be set, as GetFiles does, because it is dereferenced for the
// callback.
void TAPFS::ListVolume(TWalk& w, std::size_t v, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    // The folder first: a stopped listing still lists every volume's folder.
    TFile folder = VolumeFolder(w, v);
    const std::size_t index = AResult.size();
    AResult.push_back(folder);
    if (w.Stopped()) return;
    TFileArray found;
    WalkVolume(w, v, ARootDirOnly, folder, found);
    // The folder was pushed as a copy before the walk, so the times found since are carried over
    // by index.
    AResult[index].FileInfo.TimeStamp = folder.FileInfo.TimeStamp;
    for (TFile& f : found) {
        if (w.Stopped()) break;
        AResult.push_back(f);
        if (OnFilesGotten) {
            // The callback takes a list, so each file is handed over in one of its own, along with
            // the flag by which it can end the listing.
            TFileArray one{f};
            OnFilesGotten(w.Drive, one, *w.CanBreak);
        }
    }
}

// Has no stop test of its own: ListVolume must run for every volume to add its folder, and returns
// right after that when stopped.
void TAPFS::ListVolumes(TWalk& w, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    for (std::size_t v = 0; v < w.Drive->APFSInfo.Volumes.size(); ++v) ListVolume(w, v, AResult, ARootDirOnly, OnFilesGotten);
}

// Lists without touching the file model. Results are appended to AResult, which isn't cleared, and
// what was added before a stop or an exception stays there.
void TAPFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten)
{
    try {
        if (!d || !GetDriveInfo(d)) return;
        TWalk w;
        w.Drive = d;
        // The listing belongs to no numbered drive, so its volume folders carry -1, as its files
        // do from ReadInode.
        w.DriveNumber = -1;
        bool canBreak = false;
        // Points to a local variable, so the walk must not be used after this method returns.
        w.CanBreak = &canBreak;
        ListVolumes(w, AResult, ARootDirOnly, OnFilesGotten);
        if (!w.Stopped()) ListDeletedFiles(w, AResult, ARootDirOnly, OnFilesGotten);
    } catch (...) {
    }
}
