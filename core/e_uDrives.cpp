// The drive list: maintenance, sub-drives, the parent-cluster index,
// queries and captions. Virtual partitions, RAID entries and closing
// entries are in e_uDrives_Entries.cpp.
#include "e_uDrives.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <unordered_set>

#include "e_uAnalyse.h"
#include "e_uExternals.h"
#include "e_uFiles.h"
#include "e_uHooks.h"
#include "e_uModelsCommon.h"
#include "e_uSectors.h"

namespace {

// Keeps one list of disks, volumes and sub-drives in which an entry is known by its position.
// Sub-drive lists, RAID members and unknown-cluster records store these positions, so DeleteEntry
// rewrites them whenever an entry goes, and TTrackedNumber does the same for numbers held in
// running code. The sector layer reaches the list through hooks that RegisterSectorAccess sets and
// the destructor removes. Each entry also carries an index from parent cluster to file indexes,
// which analysis fills and the queries read. Captions are derived from the entries and rebuilt
// when the language changes. Pointers into the list last only until it is changed.
bool IsDecimalText(const std::string& AText)
{
    if (AText.empty())
        return false;
    return std::all_of(AText.begin(), AText.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// Only entries reported by the system count here. For these the disk can be looked up through the
// extents of DriveLetter; for others only the drive string ties them to a disk.
bool IsLetteredVolume(const TDriveInfo& ADrive)
{
    return ADrive.ReceivedType == TReceivedType::rtBySystem ||
           ADrive.ReceivedType == TReceivedType::rtBySystemAndMBR;
}

// A product of a count and a unit size, clamped to the range of the field.
template <typename T>
T ClampedProduct(std::int64_t A, std::int64_t B)
{
    // Zero or negative input gives 0, which also keeps the division below from dividing by zero.
    if (A <= 0 || B <= 0)
        return T{0};
    // The maximum of T must fit in a signed 64-bit number, as it does for the 16-bit and 32-bit
    // fields used here.
    const auto limit = static_cast<std::int64_t>(std::numeric_limits<T>::max());
    // Dividing the limit instead of multiplying first avoids a signed overflow. For a 16-bit field
    // and B = 512, 65535 / 512 is 127, so A = 127 gives 65024 and A = 128 gives 65535.
    if (A > limit / B)
        return std::numeric_limits<T>::max();
    return static_cast<T>(A * B);
}

// The same clamp for a single value: negatives become 0 and anything above the maximum of T
// becomes that maximum, so the narrowing cast cannot wrap.
template <typename T>
T ClampedValue(std::int64_t A)
{
    if (A <= 0)
        return T{0};
    const auto limit = static_cast<std::int64_t>(std::numeric_limits<T>::max());
    return static_cast<T>(std::min(A, limit));
}

}  // namespace

// Null until other code assigns it. Methods in this file work on their own object and do not go
// through this pointer.
TDrives* Drives = nullptr;

// ---- Numbers that follow deletions ---------------------------------------

TDrives::TTrackedNumber::TTrackedNumber(TDrives& ADrives, std::int32_t AValue)
    : Value(AValue), FDrives(ADrives)
{
    // The list keeps the address of this object, so it must stay where it was built, and the
    // TDrives must outlive it because the destructor goes back to FTracked.
    FDrives.FTracked.push_back(this);
}

// Leaving the scope ends the tracking, also when an exception unwinds the stack; otherwise
// AdjustTrackedNumbers would write through a pointer to a dead local.
TDrives::TTrackedNumber::~TTrackedNumber()
{
    auto& tracked = FDrives.FTracked;
    tracked.erase(std::remove(tracked.begin(), tracked.end(), this), tracked.end());
}

// Called once for each erased entry, right after the erase. With entry 3 deleted, a tracked 5
// becomes 4, a tracked 2 stays, and a tracked 3 is marked Deleted and keeps its old value, which
// then no longer names the same entry. Holders must therefore test Deleted before they use Value.
void TDrives::AdjustTrackedNumbers(std::int32_t ADeleted)
{
    for (TTrackedNumber* t : FTracked) {
        if (t->Deleted)
            continue;
        if (t->Value == ADeleted)
            t->Deleted = true;
        else if (t->Value > ADeleted)
            --t->Value;
    }
}

// ---- Life cycle and links --------------------------------------------------

TDrives::~TDrives()
{
    // The hooks capture this object, so they have to go before it does.
    UnregisterSectorAccess();
}

// Stores the pointers without taking ownership. Either may be null: DeleteEntry tests each one
// before it uses it.
void TDrives::Link(TFiles* AFiles, TFolders* AFolders)
{
    FFiles = AFiles;
    FFolders = AFolders;
}

// Gives the sector layer access to this list through callbacks. They hold a plain pointer to this
// object, and GetDrive and GetDiskImage return pointers into List, which are good only until an
// entry is added or removed.
void TDrives::RegisterSectorAccess()
{
    SectorAccessDriveList.GetDrive = [this](std::int32_t ANumber) -> const TDriveInfo* {
        // A negative number stands for the current drive.
        return Get(ANumber < 0 ? Current : ANumber);
    };
    SectorAccessDriveList.MapVMWareSector = [this](const std::string& ADrive, std::int64_t AStart,
                                                   std::int64_t& ACount, std::int32_t ABytesPerSector,
                                                   std::string& AExtentPath, std::int64_t& AExtentSector,
                                                   bool& AAllocated) {
        return MapVMwareSector(ADrive, AStart, ACount, ABytesPerSector, AExtentPath, AExtentSector,
                               AAllocated);
    };
    // Partitions, gaps and found volumes of a mounted compressed image share
    // its drive string but not its chunk table: the sector path asks here.
    SectorAccessDriveList.GetDiskImage = [this](const std::string& ADrive) -> const TDiskImage* {
        // The first entry with this drive string that has a compressed image answers for all the
        // others that share the string. Null means no such entry is listed.
        for (const TDriveInfo& d : List)
            if (d.Drive == ADrive && d.DiskImage.Compressed)
                return &d.DiskImage;
        return nullptr;
    };
    SectorAccessDriveList.TakeView = [this](const std::string& ADrive) { return DetachedSectorView(ADrive); };
    FSectorAccessRegistered = true;
}

void TDrives::UnregisterSectorAccess()
{
    // The hooks are shared by all lists. One that did not register must leave them alone, or
    // destroying a temporary list would cut the sector layer off from the one in use.
    if (!FSectorAccessRegistered)
        return;
    SectorAccessDriveList.GetDrive = nullptr;
    SectorAccessDriveList.MapVMWareSector = nullptr;
    SectorAccessDriveList.GetDiskImage = nullptr;
    SectorAccessDriveList.TakeView = nullptr;
    FSectorAccessRegistered = false;
}

// ---- List maintenance ------------------------------------------------------

std::int32_t TDrives::Count() const
{
    return static_cast<std::int32_t>(List.size());
}

// Returns the number of the new entry, or -1 if it could not be stored. Once the entry is in the
// list its number is returned even if a handler throws. The push may move the whole list in
// memory, so pointers from Get must be fetched again afterwards.
std::int32_t TDrives::Add(const TDriveInfo& ADrive, bool CanAddToTreeView)
{
    std::int32_t result = -1;
    try {
        List.push_back(ADrive);
        result = Count() - 1;
        ProcessMessages();
        if (CanAddToTreeView)
            RaiseEvent(OnAdded, result);
    } catch (...) {
    }
    return result;
}

// The outer call for other code: it stops exceptions here, while the recursive steps use
// DeleteEntry directly so that a failure inside ends the whole operation.
void TDrives::Delete(std::int32_t Number)
{
    try {
        DeleteEntry(Number);
    } catch (...) {
    }
}

// Removes an entry together with what depends on it, in a fixed order: entries on the same disk,
// sub-drives, files, folder group node, the event before deletion, then the numbers held by other
// entries, and last the record itself. Files and handlers need the old number, so they come before
// the erase. The nested deletions shift positions, which is why the number is tracked and not kept
// as a plain integer.
void TDrives::DeleteEntry(std::int32_t Number)
{
    if (IsWrongNumber(Number))
        return;
    TTrackedNumber n(*this, Number);
    ++FEntriesRevision;
    // Read now, because the record no longer exists when the final event is decided.
    const bool wasSubDrive = List[static_cast<std::size_t>(Number)].IsSubDrive;

    // A disk takes the entries on it: every other entry read through the
    // same drive string (volumes, gaps, mounted partitions, sub-drives).
    // A second disk entry with the same string is not "on" this one.
    if (IsPhysical(n.Value)) {
        // A copy, not a reference: each nested deletion moves the records in List.
        const std::string drive = List[static_cast<std::size_t>(n.Value)].Drive;
        // The search starts again after every deletion, since one call may remove several entries
        // and shift the rest. If the disk is number 4 and its volume number 2, deleting the volume
        // makes n.Value 3 for the next round.
        for (;;) {
            std::int32_t victim = -1;
            for (std::int32_t i = Count() - 1; i >= 0; --i)
                if (i != n.Value && List[static_cast<std::size_t>(i)].Drive == drive && !IsPhysical(i)) {
                    victim = i;
                    break;
                }
            if (victim < 0)
                break;
            DeleteEntry(victim);
            // Nested deletions raise events, and a handler may have removed this very disk in the
            // meantime. Nothing is then left to do.
            if (n.Deleted)
                return;
        }
    }

    // Sub-drives with a different drive string, and those of an entry that is not a disk, were not
    // reached by the loop above.
    DeleteSubdrives(n.Value);
    if (n.Deleted || IsWrongNumber(n.Value))
        return;
    // Must run while the number still names this entry; after the erase it would name the next
    // one.
    if (FFiles)
        FFiles->Clear(n.Value, true);

    const TDriveInfo& d = List[static_cast<std::size_t>(n.Value)];
    if (FFolders) {
        // The tests go from found to mounted to RAID volume and the first hit wins, so an entry
        // that is both found and mounted is handled under the found partitions.
        std::int32_t group = TFolderNodeData::RaidDisks;
        if (d.DriveTypes.Has(TDriveType::dtFound))
            group = TFolderNodeData::FoundPartitions;
        else if (d.DriveTypes.Has(TDriveType::dtMounted))
            group = TFolderNodeData::MountedImages;
        else if (d.DriveTypes.Has(TDriveType::dtVolume) && d.DriveTypes.Has(TDriveType::dtRaid))
            group = TFolderNodeData::RaidVolumes;
        FFolders->DeleteRootGroupNode(group);
    }

    const std::int32_t number = n.Value;
    // Handlers still find the entry under its number. The range is tested again afterwards because
    // a handler may have shortened the list.
    RaiseEvent(OnBeforeDeleted, number);
    if (IsWrongNumber(number))
        return;

    // Renumber what the other entries hold. A RAID member that named the
    // deleted drive becomes a missing member in its own column, so the
    // set's layout (which column holds which data) is kept.
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (i == number)
            continue;
        TDriveInfo& e = List[static_cast<std::size_t>(i)];
        // Entries behind the deleted one move down by one place, and the records they hold name
        // their own entry, so these get the new position i - 1.
        if (i > number)
            for (auto& u : e.NTFSInfo.UnknownFirstClusterFiles)
                u.aDriveNumber = i - 1;
        auto& subs = e.SubDrives;
        // Erase first, then decrement. With 2 deleted, {2, 5} becomes {4}; in the other order a 3
        // would turn into 2 and be erased as well.
        subs.erase(std::remove(subs.begin(), subs.end(), number), subs.end());
        for (auto& s : subs)
            if (s > number)
                --s;
        // Both the working and the default RAID layout hold drive numbers and must move together,
        // as CopyInfo and Same rely on the default values. With drive 2 deleted, members 1, 2, 3
        // become 1, -1, 2.
        for (TRaidInfo* raid : {&e.RaidInfo, &e.DefaultRaidInfo})
            for (auto& member : raid->Disks) {
                if (member.DriveNumber == number)
                    member.DriveNumber = -1;
                else if (member.DriveNumber > number)
                    --member.DriveNumber;
            }
    }

    ClearInfo(List[static_cast<std::size_t>(number)]);
    List.erase(List.begin() + number);
    // Must follow the erase directly, before anything else uses a tracked number. It also updates
    // the numbers held by callers further up the recursion, and marks n itself as Deleted.
    AdjustTrackedNumbers(number);
    CloseDriveHandle();

    // While several entries are closed at once the window hears of it once,
    // at the end of CloseDisks.
    if (!wasSubDrive && !IsUpdating)
        RaiseEvent(OnDeleted, number);
}

// Empties everything in one go: no events, no renumbering and no per-entry clean-up of files and
// folders as DeleteEntry does. The revision is raised so that anything compared against it sees a
// change, and the counters start again from 0.
void TDrives::Clear()
{
    try {
        List.clear();
        FDetachedEntries.clear();
        ++FEntriesRevision;
        UnallocatedCount = 0;
        VirtualPartitionsCount = 0;
        PhysicalRaidsCount = 0;
        PhysicalJbodsCount = 0;
        CloseDriveHandle();
        FAllPhysicalDrivesByVolume.clear();
    } catch (...) {
    }
}

// Value-initialising the record drops all its lists and flags; the assignments after it set the
// fields whose starting value differs from that state.
void TDrives::ClearInfo(TDriveInfo& aDrive)
{
    aDrive = TDriveInfo{};
    aDrive.NTFSInfo.MFTRecordSize = 1024;
    aDrive.NTFSInfo.CanBeTruncated = true;
    aDrive.NTFSInfo.LastMFTNumber = -1;
    aDrive.CanBeAnalysed = true;
}

// Gives Dest the content of Source as it was before any analysis: the Default fields overwrite the
// working ones, and analysis results are dropped. Passing the same record twice is allowed and
// resets it in place.
void TDrives::CopyInfo(const TDriveInfo& Source, TDriveInfo& Dest)
{
    try {
        if (&Source != &Dest)
            Dest = Source;  // every list of the record is copied, none shared
        Dest.Analysed = TAnalyseInformation::aiNone;
        Dest.DeepAnalysed = TAnalyseInformation::aiNone;
        Dest.FileSystem = Dest.DefaultSystem;
        Dest.FirstSector = Dest.DefaultFirstSector;
        Dest.BytesPerSector = ClampedValue<std::int32_t>(Dest.DefaultBytesPerSector);
        Dest.SectorsCount = Dest.DefaultSectorsCount;

        // The default geometry is held in sectors per cluster, but several file systems store a
        // block size in bytes. Those take the product: 8 sectors of 512 bytes give 4096.
        // BytesPerSector has to be restored before this point, since it is a factor.
        const std::int64_t spc = Dest.DefaultSectorsPerCluster;
        const std::int64_t bps = Dest.BytesPerSector;
        switch (Dest.FileSystem) {
        case TFileSystem::fsFAT12:
        case TFileSystem::fsFAT16:
        case TFileSystem::fsFAT32: Dest.FATInfo.SectorsPerCluster = ClampedValue<std::int32_t>(spc); break;
        case TFileSystem::fsExFAT: Dest.exFATInfo.SectorsPerCluster = ClampedValue<std::int32_t>(spc); break;
        case TFileSystem::fsNTFS: Dest.NTFSInfo.SectorsPerCluster = ClampedValue<std::int32_t>(spc); break;
        case TFileSystem::fsReFS: Dest.ReFSInfo.SectorsPerCluster = ClampedValue<std::int32_t>(spc); break;
        case TFileSystem::fsAPFS: Dest.APFSInfo.BlockSize = ClampedProduct<std::uint32_t>(spc, bps); break;
        case TFileSystem::fsHFS: Dest.HFSInfo.BlockSize = ClampedProduct<std::uint32_t>(spc, bps); break;
        case TFileSystem::fsExt2:
        case TFileSystem::fsExt3:
        case TFileSystem::fsExt4: Dest.ExtXInfo.BlockSize = ClampedProduct<std::uint32_t>(spc, bps); break;
        case TFileSystem::fsReiserFS:
            // This field has 16 bits, so a product of 65536 or more is stored as 65535 instead of
            // wrapping to a small number.
            Dest.ReiserFSInfo.BlockSize = ClampedProduct<std::uint16_t>(spc, bps);
            break;
        case TFileSystem::fsXFS: Dest.XFSInfo.BlockSize = ClampedProduct<std::uint32_t>(spc, bps); break;
        case TFileSystem::fsUFS1:
        case TFileSystem::fsUFS2: Dest.UFSInfo.BlockSize = ClampedProduct<std::uint32_t>(spc, bps); break;
        case TFileSystem::fsUnknown: break;
        }
        // With the same record on both sides nothing is copied; the call only clears the waiting
        // lists inside the file-system records.
        CopySystemsInfo(Dest, Dest);
        // These lists describe the source's analysis and its place in the list. Kept in a copy,
        // SubDrives would make two entries parents of the same sub-drives.
        Dest.ParentClusters.clear();
        Dest.FileFirstClusters.clear();
        Dest.SubDrives.clear();
    } catch (...) {
    }
}

// Copies the file-system parameters without the work lists in them: unfinished FAT and exFAT
// sectors and the NTFS files with unknown first cluster belong to the analysis of the source.
// Those lists are cleared in Dest even when both arguments are one record.
void TDrives::CopySystemsInfo(const TDriveInfo& Source, TDriveInfo& Dest)
{
    try {
        if (&Source != &Dest) {
            Dest.FATInfo = Source.FATInfo;
            Dest.exFATInfo = Source.exFATInfo;
            Dest.NTFSInfo = Source.NTFSInfo;
            Dest.ReFSInfo = Source.ReFSInfo;
            Dest.APFSInfo = Source.APFSInfo;
            Dest.HFSInfo = Source.HFSInfo;
            Dest.ExtXInfo = Source.ExtXInfo;
            Dest.ReiserFSInfo = Source.ReiserFSInfo;
            Dest.XFSInfo = Source.XFSInfo;
            Dest.UFSInfo = Source.UFSInfo;
        }
        Dest.FATInfo.WaitingSectors.clear();
        Dest.exFATInfo.WaitingSectors.clear();
        Dest.NTFSInfo.UnknownFirstClusterFiles.clear();
    } catch (...) {
    }
}

// A missing record equals nothing, not even another missing one. RAID entries are compared by
// their default layout, so changes to the working layout do not matter; other entries need the
// same drive string, letter and types. A RAID entry never equals a plain one.
bool TDrives::Same(const TDriveInfo* ADrive1, const TDriveInfo* ADrive2)
{
    if (!ADrive1 || !ADrive2)
        return false;
    const bool raid1 = IsRaid(ADrive1), raid2 = IsRaid(ADrive2);
    if (raid1 != raid2)
        return false;
    if (raid1)
        return RaidInfoSame(ADrive1->DefaultRaidInfo, ADrive2->DefaultRaidInfo);
    return ADrive1->Drive == ADrive2->Drive && ADrive1->DriveLetter == ADrive2->DriveLetter &&
           ADrive1->DriveTypes == ADrive2->DriveTypes;
}

// Not symmetric: with IncludeSubDrives the first number may be a sub-drive of the second, but not
// the other way round.
bool TDrives::IsTheSameDrive(std::int32_t aDriveNumber1, std::int32_t aDriveNumber2,
                             bool IncludeSubDrives) const
{
    if (IsWrongNumber(aDriveNumber1) || IsWrongNumber(aDriveNumber2))
        return false;
    return aDriveNumber1 == aDriveNumber2 ||
           (IncludeSubDrives && IsParentDriveForSubDrive(aDriveNumber2, aDriveNumber1));
}

// ---- Sub-drives ------------------------------------------------------------

bool TDrives::HasSubDrives(std::int32_t aDriveNumber) const
{
    const TDriveInfo* d = Get(aDriveNumber);
    return d && !d->SubDrives.empty();
}

bool TDrives::IsSubDrive(std::int32_t aDriveNumber) const
{
    return IsSubDrive(Get(aDriveNumber));
}

bool TDrives::IsSubDrive(const TDriveInfo* ADriveInfo)
{
    return ADriveInfo && ADriveInfo->IsSubDrive;
}

bool TDrives::IsParentDriveForSubDrive(std::int32_t ParentDrive, std::int32_t SubDrive) const
{
    const TDriveInfo* p = Get(ParentDrive);
    if (!p || IsWrongNumber(SubDrive))
        return false;
    return std::find(p->SubDrives.begin(), p->SubDrives.end(), SubDrive) != p->SubDrives.end();
}

// Sub-drives hold no link to their parent, so the lists of all entries are searched and the first
// one that names this number is returned, or -1.
std::int32_t TDrives::GetParentDriveForSubDrive(std::int32_t SubDrive) const
{
    for (std::int32_t i = 0; i < Count(); ++i) {
        const auto& subs = List[static_cast<std::size_t>(i)].SubDrives;
        if (std::find(subs.begin(), subs.end(), SubDrive) != subs.end())
            return i;
    }
    return -1;
}

// Deletes the sub-drives from the last to the first. DeleteEntry takes each one out of the
// parent's SubDrives and may also shift the parent, so the parent is tracked and its list is read
// anew on each round.
void TDrives::DeleteSubdrives(std::int32_t ADriveNumber)
{
    try {
        TTrackedNumber parent(*this, ADriveNumber);
        if (IsWrongNumber(parent.Value))
            return;
        std::size_t k = List[static_cast<std::size_t>(parent.Value)].SubDrives.size();
        while (k > 0 && !parent.Deleted && !IsWrongNumber(parent.Value)) {
            --k;
            const auto& subs = List[static_cast<std::size_t>(parent.Value)].SubDrives;
            // One deletion may have shortened the list by more than one. With k = 3 and two items
            // left, k is set to 2, and the next round goes on with item 1, the last that remains.
            if (k >= subs.size())
                k = subs.size();
            if (k == subs.size())
                continue;
            const std::int32_t s = subs[k];
            // A sub-drive that has sub-drives of its own is passed over, so entries that name each
            // other cannot send the recursion in circles. The reference subs must not be used
            // after this call, because the record behind it has moved or gone.
            if (!IsWrongNumber(s) && s != parent.Value && !HasSubDrives(s))
                DeleteEntry(s);
        }
    } catch (...) {
    }
}

// ---- Parent-cluster index --------------------------------------------------

void TDrives::AddParentCluster(TDriveInfo* ADriveInfo, std::int64_t Number, std::int64_t FileIndex)
{
    if (!ADriveInfo)
        return;
    try {
        // Children of one folder mostly come together and folders mostly in
        // rising order: the last parent, or a new one after it, is found
        // without a search.
        auto& pcs = ADriveInfo->ParentClusters;
        auto at = pcs.empty() ? pcs.end() : std::prev(pcs.end());
        // With parents 5 and 9 present, 9 is appended to directly, 12 is inserted at the end by
        // the hint, and 5 takes the ordinary search. The empty test comes first because an empty
        // index has no last element to compare.
        if (at == pcs.end() || at->first != Number)
            at = at == pcs.end() || at->first < Number ? pcs.emplace_hint(pcs.end(), Number, std::vector<std::int64_t>{})
                                                      : pcs.try_emplace(Number).first;
        // No check for duplicates: adding the same file twice lists it twice. MergeParentClusters
        // is where repeats are filtered out.
        at->second.push_back(FileIndex);
    } catch (...) {
    }
}

// Removes the first occurrence only. The parent stays in the index with an empty list when its
// last file goes, which is why GetFoundPosParentClusters and MergeParentClusters skip empty lists.
void TDrives::DeleteParentCluster(TDriveInfo* ADriveInfo, std::int64_t Number, std::int64_t FileIndex)
{
    if (auto* files = FindParentClusterFiles(ADriveInfo, Number)) {
        auto it = std::find(files->begin(), files->end(), FileIndex);
        if (it != files->end())
            files->erase(it);
    }
}

void TDrives::ClearParentClusters(TDriveInfo* ADriveInfo)
{
    if (ADriveInfo)
        ADriveInfo->ParentClusters.clear();
}

// Returns a pointer into the entry's own index, or null if the parent is not there. Callers that
// need to keep the list through later changes should take the copy from GetParentClusters.
const std::vector<std::int64_t>* TDrives::FindParentClusterFiles(const TDriveInfo* ADriveInfo,
                                                                 std::int64_t ANumber)
{
    if (!ADriveInfo)
        return nullptr;
    const auto it = ADriveInfo->ParentClusters.find(ANumber);
    return it == ADriveInfo->ParentClusters.end() ? nullptr : &it->second;
}

std::vector<std::int64_t>* TDrives::FindParentClusterFiles(TDriveInfo* ADriveInfo, std::int64_t ANumber)
{
    // Casting const away is sound here, as the record was passed in as non-const. Both versions
    // thus share one lookup.
    return const_cast<std::vector<std::int64_t>*>(
        FindParentClusterFiles(static_cast<const TDriveInfo*>(ADriveInfo), ANumber));
}

std::vector<std::int64_t> TDrives::GetParentClusters(const TDriveInfo* ADriveInfo,
                                                     std::int64_t ANumber) const
{
    try {
        if (const auto* files = FindParentClusterFiles(ADriveInfo, ANumber))
            return *files;
    } catch (...) {
    }
    return {};
}

std::vector<std::int64_t> TDrives::GetParentClusters(std::int32_t ADriveNumber, std::int64_t ANumber) const
{
    return GetParentClusters(Get(ADriveNumber), ANumber);
}

// Lists the parents that still have files, in the order of the index. On failure the partial
// result is dropped, so the caller gets a full list or an empty one.
std::vector<std::int64_t> TDrives::GetFoundPosParentClusters(const TDriveInfo* ADriveInfo) const
{
    std::vector<std::int64_t> result;
    if (!ADriveInfo)
        return result;
    try {
        for (const auto& [number, files] : ADriveInfo->ParentClusters)
            if (!files.empty())
                result.push_back(number);
    } catch (...) {
        result.clear();
    }
    return result;
}

// Adds the files of one entry to another and leaves the source as it was. Parents are matched by
// number, and existing files keep their order with new ones behind them.
void TDrives::MergeParentClusters(std::int32_t SourceNumber, std::int32_t DestNumber)
{
    TDriveInfo* src = Get(SourceNumber);
    TDriveInfo* dst = Get(DestNumber);
    // Merging an entry into itself would append to the lists while reading them.
    if (!src || !dst || src == dst)
        return;
    try {
        for (const auto& [number, from] : src->ParentClusters) {
            if (from.empty())
                continue;
            auto& files = dst->ParentClusters[number];
            // The set is built anew for each parent and also catches repeats within the source:
            // {3, 7} merged with {7, 9, 9} gives {3, 7, 9}.
            std::unordered_set<std::int64_t> held(files.begin(), files.end());
            for (std::int64_t f : from)
                if (held.insert(f).second)
                    files.push_back(f);
        }
    } catch (...) {
    }
}

// Closes the gap left when Count files from aFileNumber on are taken out. Indexes behind the gap
// fall by Count, in every drive. With aFileNumber 100 and Count 20, index 120 becomes 100 and 99
// stays; indexes from 100 to 119 are not touched here.
void TDrives::MoveParentClusters(std::int64_t aFileNumber, std::int64_t Count)
{
    if (Count <= 0)
        return;
    try {
        const std::int64_t limit = aFileNumber + Count;
        for (auto& d : List)
            for (auto& [number, files] : d.ParentClusters)
                for (auto& f : files)
                    if (f >= limit)
                        f -= Count;
    } catch (...) {
    }
}

// ---- Queries ---------------------------------------------------------------

bool TDrives::IsPhysical(std::int32_t ADriveNumber) const { return IsPhysical(Get(ADriveNumber)); }
// The type queries take a null record, which is what a wrong number yields, and answer false for
// it. Callers need no range check of their own.
bool TDrives::IsPhysical(const TDriveInfo* d) { return d && d->DriveTypes.Has(TDriveType::dtPhysical); }
bool TDrives::IsVolume(std::int32_t n) const
{
    const TDriveInfo* d = Get(n);
    return d && d->DriveTypes.Has(TDriveType::dtVolume);
}
bool TDrives::IsRemovable(std::int32_t n) const { return IsRemovable(Get(n)); }
bool TDrives::IsRemovable(const TDriveInfo* d) { return d && d->DriveTypes.Has(TDriveType::dtRemovable); }
bool TDrives::IsRaid(std::int32_t n) const { return IsRaid(Get(n)); }
bool TDrives::IsRaid(const TDriveInfo* d) { return d && d->DriveTypes.Has(TDriveType::dtRaid); }
bool TDrives::IsRaidPhysical(std::int32_t n) const
{
    const TDriveInfo* d = Get(n);
    return d && d->DriveTypes.Has(TDriveType::dtPhysical) && d->DriveTypes.Has(TDriveType::dtRaid);
}
bool TDrives::IsRaidVolume(std::int32_t n) const
{
    const TDriveInfo* d = Get(n);
    return d && d->DriveTypes.Has(TDriveType::dtVolume) && d->DriveTypes.Has(TDriveType::dtRaid);
}
bool TDrives::IsFound(std::int32_t n) const
{
    const TDriveInfo* d = Get(n);
    return d && d->DriveTypes.Has(TDriveType::dtFound);
}
// Tells whether a volume at the same start on the same drive string is already listed. AKind
// chooses which file systems count, disk entries are ignored, and the starts are compared through
// FirstSector512 and not by the raw sector fields.
bool TDrives::IsVolumeListedAt(const TDriveInfo& ACandidate, const std::function<bool(TFileSystem)>& AKind) const
{
    for (const TDriveInfo& e : List)
        if (e.Drive == ACandidate.Drive && !IsPhysical(&e) && AKind(e.FileSystem) &&
            FirstSector512(e) == FirstSector512(ACandidate))
            return true;
    return false;
}
// Found and deleted are one and the same state here, so both queries test dtFound.
bool TDrives::IsDeleted(std::int32_t n) const { return IsFound(n); }
bool TDrives::IsMounted(std::int32_t n) const { return IsMounted(Get(n)); }
bool TDrives::IsMounted(const TDriveInfo* d) { return d && d->DriveTypes.Has(TDriveType::dtMounted); }
bool TDrives::IsVirtual(std::int32_t n) const
{
    const TDriveInfo* d = Get(n);
    return d && d->DriveTypes.Has(TDriveType::dtVirtual);
}
bool TDrives::IsVMware(std::int32_t n) const
{
    const TDriveInfo* d = Get(n);
    return d && d->DriveTypes.Has(TDriveType::dtVMWare);
}
bool TDrives::IsFloppy(std::int32_t n) const { return IsFloppy(Get(n)); }
// Decided by the letter, and only for volumes: a disk entry is not a floppy whatever its letter.
bool TDrives::IsFloppy(const TDriveInfo* d)
{
    return d && d->DriveTypes.Has(TDriveType::dtVolume) && (d->DriveLetter == "A" || d->DriveLetter == "B");
}
bool TDrives::IsReally(std::int32_t n) const { return IsReally(Get(n)); }
// True for entries that are none of RAID, found, mounted, virtual or sub-drive. Removable drives
// do count. GetRealDrivesCount is built on this test.
bool TDrives::IsReally(const TDriveInfo* d)
{
    if (!d || d->IsSubDrive)
        return false;
    const auto& t = d->DriveTypes;
    return !t.Has(TDriveType::dtRaid) && !t.Has(TDriveType::dtFound) && !t.Has(TDriveType::dtMounted) &&
           !t.Has(TDriveType::dtVirtual);
}

// Empty means that analysis has left neither parent clusters nor NTFS files with unknown first
// cluster. A wrong number counts as empty too.
bool TDrives::IsEmpty(std::int32_t ADriveNumber) const
{
    const TDriveInfo* d = Get(ADriveNumber);
    return !d || (d->ParentClusters.empty() && d->NTFSInfo.UnknownFirstClusterFiles.empty());
}

bool TDrives::CanBeAnalysed(std::int32_t aDriveNumber) const
{
    // A file system whose analyser does not exist yet is not recognised
    // either: analysing it would find nothing without a word.
    const TDriveInfo* d = Get(aDriveNumber);
    return d && d->FileSystem != TFileSystem::fsUnknown && HasAnalyser(d->FileSystem);
}

// Partitions can be searched on a disk, or on a volume whose disk is in the list. The const_cast
// is needed because GetParentPhysicalDrives returns changeable records and so is not const.
bool TDrives::CanFindPartitions(std::int32_t ADriveNumber) const
{
    try {
        const TDriveInfo* d = Get(ADriveNumber);
        if (!d)
            return false;
        return IsPhysical(d) || !const_cast<TDrives*>(this)->GetParentPhysicalDrives(d).empty();
    } catch (...) {
        return false;
    }
}

// A mounted disk can be closed, and so can a mounted volume with no disk entry in the list. A
// mounted partition whose disk is listed normally goes with that disk, as DeleteEntry takes it
// along. Virtual, found and RAID disk entries can be closed in any case.
bool TDrives::CanCloseDisk(std::int32_t ADriveNumber) const
{
    try {
        const TDriveInfo* d = Get(ADriveNumber);
        if (!d)
            return false;
        if (IsMounted(d) &&
            (IsPhysical(d) || const_cast<TDrives*>(this)->GetParentPhysicalDrives(d).empty()))
            return true;
        return IsVirtual(ADriveNumber) || IsFound(ADriveNumber) || IsRaidPhysical(ADriveNumber);
    } catch (...) {
        return false;
    }
}

std::int32_t TDrives::GetAnalysedCount() const
{
    return static_cast<std::int32_t>(std::count_if(List.begin(), List.end(), [](const TDriveInfo& d) {
        return d.Analysed != TAnalyseInformation::aiNone;
    }));
}

std::int32_t TDrives::GetRealDrivesCount() const
{
    return static_cast<std::int32_t>(
        std::count_if(List.begin(), List.end(), [](const TDriveInfo& d) { return IsReally(&d); }));
}

// The result is at least 1, also for a wrong number or after a failure, so callers can use it as a
// count of parts to work through.
std::int32_t TDrives::GetFoundSubDrivesCount(std::int32_t ADriveNumber) const
{
    try {
        const TDriveInfo* d = Get(ADriveNumber);
        if (!d)
            return 1;
        if (!IsPartRecAnalyse())
            return std::max<std::int32_t>(1, static_cast<std::int32_t>(d->SubDrives.size()));
        auto volumes = [](const TDriveInfo& e) -> std::int64_t {
            if (e.FileSystem != TFileSystem::fsAPFS || e.APFSInfo.Volumes.empty())
                return 1;
            return static_cast<std::int64_t>(e.APFSInfo.Volumes.size());
        };
        // During partition recovery an APFS container counts once per volume, and sub-drives
        // without content are left out. An NTFS sub-drive and an APFS one with three volumes, both
        // with content, give 4. The sum is kept in 64 bits and clamped at the end.
        std::int64_t total = 0;
        if (d->SubDrives.empty())
            total = volumes(*d);
        else
            for (std::int32_t s : d->SubDrives)
                if (!IsWrongNumber(s) && !IsEmpty(s))
                    total += volumes(List[static_cast<std::size_t>(s)]);
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, 1, std::numeric_limits<std::int32_t>::max()));
    } catch (...) {
        return 1;
    }
}

// Finds the disk entries a volume lies on. A match by drive string comes first and gives one disk;
// only then are the extents of a system volume consulted, which may lead to several disks. The
// result points into List and must not be kept across an add or a delete.
PDrivesInfo TDrives::GetParentPhysicalDrives(const TDriveInfo* VolumeInfo)
{
    PDrivesInfo result;
    if (!VolumeInfo)
        return result;
    try {
        const bool raid = IsRaid(VolumeInfo);
        for (auto& d : List) {
            // A RAID volume accepts only a RAID disk. A plain entry accepts any disk with the same
            // drive string.
            if (raid ? (IsPhysical(&d) && IsRaid(&d)) : IsPhysical(&d))
                if (d.Drive == VolumeInfo->Drive) {
                    result.push_back(&d);
                    return result;
                }
        }
        // Extents exist only for volumes the system reported. A drive string made of digits alone
        // is excluded as well, so for it the match by string above is final.
        if (raid || !IsLetteredVolume(*VolumeInfo) || IsDecimalText(VolumeInfo->Drive))
            return result;
        for (const auto& extent : GetVolumeExtents(VolumeInfo->DriveLetter)) {
            // The extent gives a disk number, while List is searched by drive string. The string
            // comes from the physical-drive record with that number; without one, the number
            // itself is used, such as "1" for disk 1.
            std::string diskDrive = std::to_string(extent.PhysicalDriveNumber);
            for (const auto& disk : FPhysicalDrives)
                if (disk.DriveNumber == extent.PhysicalDriveNumber) {
                    diskDrive = disk.Drive;
                    break;
                }
            for (auto& d : List)
                if (IsPhysical(&d) && d.Drive == diskDrive)
                    result.push_back(&d);
        }
    } catch (...) {
        result.clear();
    }
    return result;
}

// The reverse of GetParentPhysicalDrives: the numbers of all entries on a disk, matched by drive
// string or, for system volumes, by an extent on the disk's number. Other disks and floppies are
// left out, and sub-drives are included only on request.
std::vector<std::int32_t> TDrives::GetPhysicalDriveVolumes(const TDriveInfo* ADriveInfo,
                                                           bool CanGetSubDrives) const
{
    std::vector<std::int32_t> result;
    if (!IsPhysical(ADriveInfo))
        return result;
    try {
        auto* self = const_cast<TDrives*>(this);
        std::int32_t diskNumber = -1;
        // Fewer than nine digits always fit in an int, so stoi cannot throw for range.
        if (IsDecimalText(ADriveInfo->Drive) && ADriveInfo->Drive.size() < 9)
            diskNumber = std::stoi(ADriveInfo->Drive);
        // A physical-drive record overrides the number read from the text. If neither gives one,
        // diskNumber stays -1 and only the drive string can match.
        for (const auto& disk : FPhysicalDrives)
            if (disk.Drive == ADriveInfo->Drive)
                diskNumber = disk.DriveNumber;
        for (std::int32_t i = 0; i < Count(); ++i) {
            const TDriveInfo& e = List[static_cast<std::size_t>(i)];
            if (IsPhysical(&e) || IsFloppy(&e) || (e.IsSubDrive && !CanGetSubDrives))
                continue;
            bool onDisk = e.Drive == ADriveInfo->Drive;
            if (!onDisk && IsLetteredVolume(e) && diskNumber >= 0)
                for (const auto& extent : self->GetVolumeExtents(e.DriveLetter))
                    if (extent.PhysicalDriveNumber == diskNumber) {
                        onDisk = true;
                        break;
                    }
            if (onDisk)
                result.push_back(i);
        }
    } catch (...) {
        result.clear();
    }
    return result;
}

std::vector<std::int32_t> TDrives::GetPhysicalDriveVolumes(std::int32_t ADriveNumber,
                                                           bool CanGetSubDrives) const
{
    return GetPhysicalDriveVolumes(Get(ADriveNumber), CanGetSubDrives);
}

// Returns the entry that holds a path, or -1. Paths that start with a slash are matched against
// mount points; for others the first character, in upper case, is taken as the drive letter, so
// "c:\x" looks for "C".
std::int32_t TDrives::GetNumberByPath(const std::string& APath) const
{
    if (APath.empty())
        return -1;
    try {
        if (APath[0] == '/') {
            // A mount point takes the drive letter's place: the longest one
            // that holds the path, on a whole path element.
            std::int32_t best = -1;
            std::size_t bestLength = 0;
            for (std::int32_t i = 0; i < Count(); ++i) {
                const std::string& m = List[static_cast<std::size_t>(i)].DriveLetter;
                if (m.empty() || m[0] != '/' || m.size() > APath.size() || APath.compare(0, m.size(), m) != 0)
                    continue;
                // With mount points "/" and "/home", the path "/home2/x" must not match "/home":
                // the character after it is '2', so "/" is returned. The length test stands first
                // so that the index is used only when the path is longer.
                const bool wholeElement = m.size() == APath.size() || m.back() == '/' || APath[m.size()] == '/';
                if (wholeElement && (best < 0 || m.size() > bestLength)) {
                    best = i;
                    bestLength = m.size();
                }
            }
            return best;
        }
        const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(APath[0]))));
        for (std::int32_t i = 0; i < Count(); ++i)
            if (List[static_cast<std::size_t>(i)].DriveLetter == letter)
                return i;
    } catch (...) {
    }
    return -1;
}

// Chooses the group number under which an entry is shown. The order of the tests decides for
// entries with several types: RAID goes before found, found before mounted, and mounted before the
// test for volumes, so a mounted disk gets 8 and not 7.
std::int32_t TDrives::GetViewGroup(std::int32_t ADriveNumber) const
{
    const TDriveInfo* d = Get(ADriveNumber);
    if (!d)
        return 4;
    if (IsRaidPhysical(ADriveNumber))
        return 2;
    if (IsRaidVolume(ADriveNumber))
        return 1;
    if (IsFound(ADriveNumber))
        return 6;
    if (IsMounted(d))
        return 8;
    if (!IsVolume(ADriveNumber))
        return 7;
    if (IsFloppy(d) || IsRemovable(d))
        return 5;
    if (IsLetteredVolume(*d))
        return 4;
    // A volume not reported by the system shares the group of the found ones.
    return 6;
}

// ---- Names and captions ----------------------------------------------------

std::string TDrives::GetDriveTypeCaption(const TDriveInfo* d) const
{
    if (!d)
        return {};
    try {
        const auto& t = d->DriveTypes;
        if (t.Has(TDriveType::dtPhysical)) {
            if (t.Has(TDriveType::dtRaid))
                return d->RaidInfo.RaidType == TRaidType::rtJbod ? Lang_e_Raid[5] : Lang_e_Raid[2];
            if (t.Has(TDriveType::dtRemovable))
                return Lang_e_Drives[10];
            if (t.Has(TDriveType::dtMounted))
                return Lang_e_Drives[11];
            return Lang_e_Drives[9];
        }
        if (!t.Has(TDriveType::dtVolume))
            return Lang_e_Drives[12];
        if (d->Drive == "A")
            return Lang_e_Drives[5];
        if (t.Has(TDriveType::dtRaid))
            return d->RaidInfo.RaidType == TRaidType::rtJbod ? Lang_e_Raid[7] : Lang_e_Raid[4];
        if (t.Has(TDriveType::dtVirtual))
            return Lang_e_Drives[13];
        if (t.Has(TDriveType::dtRemovable))
            return Lang_e_Drives[7];
        if (t.Has(TDriveType::dtMounted))
            return Lang_e_Drives[8];
        return Lang_e_Drives[6];
    } catch (...) {
        return {};
    }
}

std::string TDrives::GetDriveTypeCaption(std::int32_t ADriveNumber) const
{
    return GetDriveTypeCaption(Get(ADriveNumber));
}

std::string TDrives::GetPartitionTypeCaption(std::int32_t aDriveNumber) const
{
    const TDriveInfo* d = Get(aDriveNumber);
    if (!d)
        return {};
    try {
        std::string result;
        // Puts a comma between words, but replaces the text so far if it is empty or only spaces,
        // so a blank language string leaves no stray comma at the start.
        auto join = [&result](const std::string& AWord) {
            const bool blank = std::all_of(result.begin(), result.end(),
                                           [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
            result = blank ? AWord : result + ", " + AWord;
        };
        const auto& p = d->PartitionType;
        if (p.Has(TPartitionType::ptBoot))
            join(Lang_e_Drives[33]);
        // LDM data, primary and logical exclude each other in this order, and at most one of them
        // is named. Boot, EFI and recovery are added independently.
        if (p.Has(TPartitionType::ptLdmData))
            join(Lang_e_Drives[24]);
        else if (p.Has(TPartitionType::ptPrimary))
            join(Lang_e_Drives[34]);
        else if (p.Has(TPartitionType::ptLogical))
            join(Lang_e_Drives[35]);
        if (p.Has(TPartitionType::ptEFI))
            join(Lang_e_Drives[36]);
        if (p.Has(TPartitionType::ptRecovery))
            join(Lang_e_Drives[37]);
        return result;
    } catch (...) {
        return {};
    }
}

// A RAID entry gives the name of its RAID type in place of a partition style. Others are looked up
// by drive string in the physical-drive records, and an entry without a record gives an empty
// text.
std::string TDrives::GetPhysicalPartitionStyle(const TDriveInfo* ADriveInfo) const
{
    if (!ADriveInfo)
        return {};
    try {
        if (IsRaid(ADriveInfo))
            return GetRaidTypeName(ADriveInfo->RaidInfo.RaidType, true, false);
        for (const auto& disk : FPhysicalDrives)
            if (disk.Drive == ADriveInfo->Drive)
                switch (disk.PartitionStyle) {
                case PARTITION_STYLE::PARTITION_STYLE_MBR: return "MBR";
                case PARTITION_STYLE::PARTITION_STYLE_GPT: return "GPT";
                case PARTITION_STYLE::PARTITION_STYLE_RAW: return "RAW";
                }
    } catch (...) {
    }
    return {};
}

std::string TDrives::GetPhysicalPartitionStyle(std::int32_t ADriveNumber) const
{
    return GetPhysicalPartitionStyle(Get(ADriveNumber));
}

std::string TDrives::GetSystemNameBySystem(TFileSystem AFileSystem, bool CanGetUnknown)
{
    switch (AFileSystem) {
    case TFileSystem::fsFAT12: return "FAT12";
    case TFileSystem::fsFAT16: return "FAT16";
    case TFileSystem::fsFAT32: return "FAT32";
    case TFileSystem::fsExFAT: return "exFAT";
    case TFileSystem::fsNTFS: return "NTFS";
    case TFileSystem::fsReFS: return "ReFS";
    case TFileSystem::fsAPFS: return "APFS";
    case TFileSystem::fsHFS: return "HFS+";
    case TFileSystem::fsExt2: return "Ext2";
    case TFileSystem::fsExt3: return "Ext3";
    case TFileSystem::fsExt4: return "Ext4";
    case TFileSystem::fsReiserFS: return "ReiserFS";
    case TFileSystem::fsXFS: return "XFS";
    case TFileSystem::fsUFS1: return "UFS1";
    case TFileSystem::fsUFS2: return "UFS2";
    case TFileSystem::fsUnknown: break;
    }
    // An empty result for an unknown system, when CanGetUnknown is false, is what SubDriveFamily
    // relies on to leave such sub-drives unnumbered.
    return CanGetUnknown ? Lang_s_Properties[4] : std::string();
}

std::string TDrives::GetSystemNameBySystem(const TDriveInfo* ADriveInfo, bool CanGetUnknown)
{
    return GetSystemNameBySystem(ADriveInfo ? ADriveInfo->FileSystem : TFileSystem::fsUnknown, CanGetUnknown);
}

std::string TDrives::GetSystemNameBySystem(std::int32_t ADriveNumber, bool CanGetUnknown) const
{
    return GetSystemNameBySystem(Get(ADriveNumber), CanGetUnknown);
}

// Falls back to the caption when the volume has no name of its own, so the result may be a
// generated text and not a real label.
std::string TDrives::GetVolumeName(const TDriveInfo* ADriveInfo)
{
    if (!ADriveInfo)
        return {};
    return ADriveInfo->VolumeName.empty() ? ADriveInfo->Caption : ADriveInfo->VolumeName;
}

std::string TDrives::GetVolumeName(std::int32_t ADriveNumber) const
{
    return GetVolumeName(Get(ADriveNumber));
}

namespace {

// The family a sub-drive is numbered in; empty for an unknown file system.
std::string SubDriveFamily(TFileSystem AFileSystem)
{
    switch (AFileSystem) {
    case TFileSystem::fsFAT12:
    case TFileSystem::fsFAT16:
    case TFileSystem::fsFAT32: return "FAT";
    case TFileSystem::fsExt2:
    case TFileSystem::fsExt3:
    case TFileSystem::fsExt4: return "Ext";
    case TFileSystem::fsUFS1:
    case TFileSystem::fsUFS2: return "UFS";
    // The remaining systems form a family of their own under their plain name.
    default: return TDrives::GetSystemNameBySystem(AFileSystem, false);
    }
}

}  // namespace

// Labels the sub-drives of one entry. The first pass counts each family, because a label carries a
// number only if its family has more than one member; the second assigns numbers in list order.
// FAT32, NTFS, FAT16 thus become FAT number 0, NTFS without a number and FAT number 1.
void TDrives::UpdateSubDrivesCaptions(std::int32_t ADriveNumber)
{
    try {
        if (!HasSubDrives(ADriveNumber))
            return;
        // A copy, because the event raised in the loop below runs outside code that may change the
        // list; each record is fetched again by number for the same reason.
        const std::vector<std::int32_t> subs = List[static_cast<std::size_t>(ADriveNumber)].SubDrives;
        std::map<std::string, std::int32_t> total, running;
        for (std::int32_t s : subs)
            if (const TDriveInfo* d = Get(s)) {
                const std::string family = SubDriveFamily(d->FileSystem);
                if (!family.empty())
                    ++total[family];
            }
        for (std::int32_t s : subs) {
            TDriveInfo* d = Get(s);
            if (!d)
                continue;
            const std::string family = SubDriveFamily(d->FileSystem);
            std::string label;
            if (!family.empty()) {
                // Numbers start at 0, as a new map element is zero, and they grow even where the
                // label does not show them.
                const std::int32_t number = running[family]++;
                const bool only = total[family] == 1;
                if (d->FileSystem == TFileSystem::fsAPFS)
                    label = only ? Lang_e_Drives[38]
                                 : FormatLangText(Lang_e_Drives[39], {std::to_string(number)});
                else
                    label = only ? FormatLangText(Lang_e_Drives[14], {family})
                                 : FormatLangText(Lang_e_Drives[15], {family, std::to_string(number)});
            }
            // For a sub-drive the letter field holds the generated label. With an unknown file
            // system it becomes empty, and the caption is then the volume name alone, or stays
            // unchanged if there is no name either.
            d->DriveLetter = label;
            std::string caption = label;
            if (!d->VolumeName.empty())
                caption = label.empty() ? d->VolumeName : label + " (" + d->VolumeName + ")";
            if (!caption.empty()) {
                d->Caption = caption;
                RaiseEvent(OnPartRecDriveCaptionChanged, s, caption);
            }
        }
    } catch (...) {
    }
}

// Rebuilds the texts after a change of language. Sub-drive labels are composed again from the
// language strings; for the rest a second list is filled anew, and its names and captions are
// copied to the entries that match.
void TDrives::UpdateLanguage()
{
    try {
        for (std::int32_t i = 0; i < Count(); ++i)
            UpdateSubDrivesCaptions(i);
        TDrives fresh;
        // The inner block makes sure the temporary list is cleared even if filling it or a caption
        // handler throws. Captions copied before the failure stay.
        try {
            fresh.Fill();
            for (std::int32_t i = 0; i < Count(); ++i) {
                TDriveInfo& d = List[static_cast<std::size_t>(i)];
                // Only the first matching entry is used, and entries without a counterpart in the
                // new list keep their present names.
                for (const TDriveInfo& f : fresh.List)
                    if (SameEntry(&d, &f)) {
                        d.VolumeName = f.VolumeName;
                        d.Caption = f.Caption;
                        RaiseEvent(OnPartRecDriveCaptionChanged, i, d.Caption);
                        break;
                    }
            }
        } catch (...) {
        }
        fresh.Clear();
    } catch (...) {
    }
}
