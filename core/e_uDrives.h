// The drive list: every disk, volume, partition, gap, image, RAID set,
// found volume, virtual partition and sub-drive the program knows, and what
// the rest of the program asks about them.
//
// Entries are known by their index in List; an index stays valid until an
// entry before it is deleted (Delete renumbers the references it knows of).
// The list never calls the window: it raises the On... events, each only
// when assigned. One program-wide instance (Drives, created by
// CreateEngineModels in e_uModels.h); the list makes short-lived second
// instances to merge new devices and to re-caption after a language change.
//
// This header declares the whole class. Its bodies live by concern:
//   e_uDrives.cpp          list maintenance, sub-drives, parent-cluster
//                          index, queries, captions
//   e_uDrives_Entries.cpp  virtual partitions, RAID entries, closing entries
//   e_uDrives_Fill.cpp     filling from the machine
//   e_uDrives_Images.cpp   writing and mounting images
//   e_uDrives_Probe.cpp    volume recognition and probing
//   e_uDrives_SubDrive.cpp sub-drives of a scanned disk
//   e_uDrives_Find.cpp     the lost-partition search
//   e_uDrives_PartRec.cpp  the drive list's steps of the full-analysis scan
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e_uDiskImage.h"
#include "e_uDriveInfo.h"
#include "e_uFileInfo.h"
#include "e_uSectors.h"
#include "e_uVMware.h"

class TFiles;
class TFolders;

// ---- State of a running full analysis -----------------------------------

struct TPartRecInfo {
    std::int32_t MainDrive = -1;
    std::vector<std::int32_t> Volumes;
    TDrivesInfo FoundDrives;
    TFileSystem DefaultFATSystem = TFileSystem::fsUnknown;
    bool LastNTFSFileIsSystem = false;
};

using TDriveEvent = std::function<void(std::int32_t Number)>;
using TDriveProgressEvent = std::function<void(double NewPosition)>;

class TDrives {
public:
    struct TPhysicalDriveByVolume {
        std::int32_t PhysicalDriveNumber = 0;
        std::int64_t StartingSector = 0;
        std::int64_t SectorsCount = 0;
    };
    using TPhysicalDrivesByVolume = std::vector<TPhysicalDriveByVolume>;

    TDrives() = default;
    ~TDrives();
    TDrives(const TDrives&) = delete;
    TDrives& operator=(const TDrives&) = delete;

    // The file model and folder tree this list keeps in step (Delete clears
    // a drive's files and drops empty group nodes). Either may be nullptr.
    void Link(TFiles* AFiles, TFolders* AFolders);
    // Makes the sector path (e_uSectors.h) find entries of this list by
    // index and the Current entry; the program-wide list registers itself.
    void RegisterSectorAccess();
    void UnregisterSectorAccess();

    TDrivesInfo List;
    std::int32_t Current = -1;
    bool CanSearch = false;
    bool CanSave = false;
    std::int32_t FoundCount = 0;
    TPartRecInfo PartRecInfo;
    // The scan's next end check also sees that every chosen kind has an
    // open placeholder (set by PartRecClearInfo).
    bool FPlaceholderCheckDue = true;
    bool IsUpdating = false;
    TVMwares VMwares;

    std::function<void(TDrives* ADrives)> OnBeforeFill;
    std::function<void()> OnBeginUpdate;
    std::function<void()> OnEndUpdate;
    TDriveEvent OnAdded;
    TDriveEvent OnBeforeDeleted;
    TDriveEvent OnDeleted;
    TDriveEvent OnFound;
    TDriveEvent OnShowMounted;
    TDriveProgressEvent OnFindProgressChanged;
    TDriveProgressEvent OnSaveProgressChanged;
    std::function<void(std::int32_t ADriveNumber, const std::string& ANewName)>
        OnPartRecDriveCaptionChanged;

    // ---- List maintenance ----
    std::int32_t Count() const;
    // Inline: the scans ask at every position.
    bool IsWrongNumber(std::int64_t ADriveNumber) const
    {
        return ADriveNumber < 0 || ADriveNumber >= static_cast<std::int64_t>(List.size());
    }
    // The entry, or nullptr for a wrong number.
    TDriveInfo* Get(std::int64_t ADriveNumber)
    {
        return IsWrongNumber(ADriveNumber) ? nullptr : &List[static_cast<std::size_t>(ADriveNumber)];
    }
    const TDriveInfo* Get(std::int64_t ADriveNumber) const
    {
        return IsWrongNumber(ADriveNumber) ? nullptr : &List[static_cast<std::size_t>(ADriveNumber)];
    }
    std::int32_t Add(const TDriveInfo& ADrive, bool CanAddToTreeView);
    void Delete(std::int32_t Number);
    void Clear();
    static void ClearInfo(TDriveInfo& aDrive);
    static void CopyInfo(const TDriveInfo& Source, TDriveInfo& Dest);
    static void CopySystemsInfo(const TDriveInfo& Source, TDriveInfo& Dest);
    static bool Same(const TDriveInfo* ADrive1, const TDriveInfo* ADrive2);
    // Same, and for a volume the same first sector: the unlettered
    // partitions and gaps of one disk are told apart.
    static bool SameEntry(const TDriveInfo* ADrive1, const TDriveInfo* ADrive2);
    bool IsTheSameDrive(std::int32_t aDriveNumber1, std::int32_t aDriveNumber2,
                        bool IncludeSubDrives) const;

    // ---- Sub-drives ----
    bool HasSubDrives(std::int32_t aDriveNumber) const;
    bool IsSubDrive(std::int32_t aDriveNumber) const;
    static bool IsSubDrive(const TDriveInfo* ADriveInfo);
    bool IsParentDriveForSubDrive(std::int32_t ParentDrive, std::int32_t SubDrive) const;
    std::int32_t GetParentDriveForSubDrive(std::int32_t SubDrive) const;
    void DeleteSubdrives(std::int32_t ADriveNumber);

    // ---- Parent-cluster index (per drive, by number) ----
    void AddParentCluster(TDriveInfo* ADriveInfo, std::int64_t Number, std::int64_t FileIndex);
    void DeleteParentCluster(TDriveInfo* ADriveInfo, std::int64_t Number, std::int64_t FileIndex);
    void ClearParentClusters(TDriveInfo* ADriveInfo);
    // The file numbers filed under ANumber; empty when absent.
    std::vector<std::int64_t> GetParentClusters(const TDriveInfo* ADriveInfo, std::int64_t ANumber) const;
    std::vector<std::int64_t> GetParentClusters(std::int32_t ADriveNumber, std::int64_t ANumber) const;
    // The same without a copy; nullptr when absent (valid until the index changes).
    static const std::vector<std::int64_t>* FindParentClusterFiles(const TDriveInfo* ADriveInfo,
                                                                  std::int64_t ANumber);
    static std::vector<std::int64_t>* FindParentClusterFiles(TDriveInfo* ADriveInfo, std::int64_t ANumber);
    std::vector<std::int64_t> GetFoundPosParentClusters(const TDriveInfo* ADriveInfo) const;
    void MergeParentClusters(std::int32_t SourceNumber, std::int32_t DestNumber);
    // After Count files from aFileNumber left the file list: lowers every
    // file index at or above aFileNumber + Count by Count in every drive.
    void MoveParentClusters(std::int64_t aFileNumber, std::int64_t Count);

    // ---- Queries ----
    bool IsPhysical(std::int32_t ADriveNumber) const;
    static bool IsPhysical(const TDriveInfo* ADriveInfo);
    bool IsVolume(std::int32_t ADriveNumber) const;
    bool IsRemovable(std::int32_t ADriveNumber) const;
    static bool IsRemovable(const TDriveInfo* ADriveInfo);
    bool IsRaid(std::int32_t ADriveNumber) const;
    static bool IsRaid(const TDriveInfo* ADriveInfo);
    bool IsRaidPhysical(std::int32_t ADriveNumber) const;
    bool IsRaidVolume(std::int32_t ADriveNumber) const;
    bool IsFound(std::int32_t ADriveNumber) const;
    // Whether a volume entry (not physical) of ACandidate's device, of a file
    // system AKind accepts, starts where ACandidate does (512-byte positions):
    // a copy placed there would only report that volume again.
    bool IsVolumeListedAt(const TDriveInfo& ACandidate, const std::function<bool(TFileSystem)>& AKind) const;
    // The same while the lost-partition search runs, else false: the full
    // analysis keeps a copy of a listed volume (it may complete the volume
    // a partition table lists).
    bool IsListedAgainInSearch(const TDriveInfo& ACandidate, const std::function<bool(TFileSystem)>& AKind) const
    {
        return CanSearch && IsVolumeListedAt(ACandidate, AKind);
    }
    bool IsDeleted(std::int32_t ADriveNumber) const;
    bool IsMounted(std::int32_t ADriveNumber) const;
    static bool IsMounted(const TDriveInfo* ADriveInfo);
    // The icon of an entry's kind: removable disk, mounted image or disk.
    static std::int32_t DiskIconOf(const TDriveInfo& ADriveInfo);
    bool IsVirtual(std::int32_t ADriveNumber) const;
    bool IsVMware(std::int32_t ADriveNumber) const;
    bool IsFloppy(std::int32_t ADriveNumber) const;
    static bool IsFloppy(const TDriveInfo* ADriveInfo);
    bool IsReally(std::int32_t ADriveNumber) const;
    static bool IsReally(const TDriveInfo* ADriveInfo);
    bool IsEmpty(std::int32_t ADriveNumber) const;
    bool CanBeAnalysed(std::int32_t aDriveNumber) const;
    bool CanFindPartitions(std::int32_t ADriveNumber) const;
    bool CanCloseDisk(std::int32_t ADriveNumber) const;
    std::int32_t GetAnalysedCount() const;
    std::int32_t GetRealDrivesCount() const;
    std::int32_t GetFoundSubDrivesCount(std::int32_t ADriveNumber) const;
    PDrivesInfo GetParentPhysicalDrives(const TDriveInfo* VolumeInfo);
    std::vector<std::int32_t> GetPhysicalDriveVolumes(const TDriveInfo* ADriveInfo,
                                                      bool CanGetSubDrives) const;
    std::vector<std::int32_t> GetPhysicalDriveVolumes(std::int32_t ADriveNumber,
                                                      bool CanGetSubDrives) const;
    // The entry whose DriveLetter names the path's volume: the longest mount
    // point that is a prefix of an absolute path, else the first entry whose
    // DriveLetter is the path's first character in upper case; -1 when none.
    std::int32_t GetNumberByPath(const std::string& APath) const;
    std::int32_t GetViewGroup(std::int32_t ADriveNumber) const;

    // ---- Names and captions ----
    std::string GetDriveTypeCaption(const TDriveInfo* ADriveInfo) const;
    std::string GetDriveTypeCaption(std::int32_t ADriveNumber) const;
    std::string GetPartitionTypeCaption(std::int32_t aDriveNumber) const;
    std::string GetPhysicalPartitionStyle(const TDriveInfo* ADriveInfo) const;
    std::string GetPhysicalPartitionStyle(std::int32_t ADriveNumber) const;
    static std::string GetSystemNameBySystem(TFileSystem AFileSystem, bool CanGetUnknown);
    static std::string GetSystemNameBySystem(const TDriveInfo* ADriveInfo, bool CanGetUnknown);
    std::string GetSystemNameBySystem(std::int32_t ADriveNumber, bool CanGetUnknown) const;
    static std::string GetVolumeName(const TDriveInfo* ADriveInfo);
    std::string GetVolumeName(std::int32_t ADriveNumber) const;
    // The label of the mounted file system at that mount point, trimmed;
    // empty when none (drives developer).
    static std::string GetVolumeName(const std::string& Drive);
    void UpdateSubDrivesCaptions(std::int32_t ADriveNumber);
    void UpdateLanguage();

    // ---- Virtual partitions, RAID entries, closing entries ----
    std::int32_t CreateVirtual(std::int32_t aDriveNumber, std::int64_t aFirstSector,
                               std::int64_t SectorsCount);
    std::int32_t CreateRaidPhysical(const TRaidInfo& ARaidInfo);
    std::int32_t CreateRaidVolume(TDriveInfo* ADriveInfo, std::int32_t AParentDriveNumber,
                                  std::int32_t& ADiskNumber);
    void AddUnallocatedSpaces(const TDriveInfo* APhysicalDrive, TDrivesInfo& APartitions);
    std::string GetRaidName(const TRaidInfo& ARaidInfo, bool AExclusive, std::int32_t& ARaidCount,
                            std::int32_t& AJbodCount) const;
    static std::string AddRaidManufacturer(const TRaidInfo& ARaidInfo, const std::string& AValue);
    void CloseDisks(std::vector<std::int32_t> DriveNumbers);

    // ---- Filling the list (drives developer) ----
    void Fill();
    void FillPartitions();
    void DeviceInserted();

    // ---- Disk images (drives developer) ----
    // Writes the range into the image FileName (its extension made ".dsk")
    // while CanSave holds; a stop clears nothing but ends with isStopped.
    // An existing file is replaced only when AReplaceAsked says the user
    // already agreed, or the question asked here is answered yes.
    DskImage::TImageWriteResult Save(std::int32_t aDriveNumber, std::int64_t aFirstSector, std::int64_t SectorsCount,
                                     const std::string& FileName, bool Compressed, bool AReplaceAsked = false);
    bool Mount(const std::string& FileName);

    // ---- VMware images (drives developer) ----
    void FillVMwareStructure(std::int32_t aDriveNumber);
    // The sector path's VMware mapping (TSectorAccessDriveList::MapVMWareSector).
    bool MapVMwareSector(const std::string& Drive, std::int64_t Start, std::int64_t& Count,
                         std::int32_t BytesPerSector, std::string& ExtentPath,
                         std::int64_t& ExtentSector, bool& Allocated) const;
    // What reads of ADrive need of the list, for a reader on another
    // thread (TSectorAccessDriveList::TakeView). On the list's thread.
    std::shared_ptr<const TDetachedSectorView> DetachedSectorView(const std::string& ADrive);
    // A copy of entry ANumber for readers on other threads (nullptr for a
    // wrong number), without the folder indexes no read needs and, when
    // AView holds it, without the chunk table. The copy is shared: it is
    // handed out again while the entry is unchanged (the same analysis
    // tables, file count and facts, no analysis run or running since), so
    // previews of one volume do not each copy its allocation table. On the
    // list's thread.
    std::shared_ptr<const TDriveInfo> DetachedEntry(std::int32_t ANumber, const TDetachedSectorView* AView);
    // Tells the detached copies that entries changed in ways their facts
    // may not show (an analysis starts or ends).
    void NoteEntriesChanged() { ++FEntriesRevision; }

    // ---- Volume recognition and probing (drives developer) ----
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart,
                            TFileSystem& AFileSystem, bool AddSuperblockOffset);
    // The same test asked only of the rows of ARows (a TStartMarkTest
    // answer); rows past the 32nd are always asked.
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart,
                            TFileSystem& AFileSystem, bool AddSuperblockOffset, std::uint32_t ARows);
    bool GetInfo(TDriveInfo* ADriveInfo, bool CanGetFloppy, bool CanGetIfAnalyzed,
                 bool CanFillClustersUsage);
    std::int64_t GetSize(std::int32_t ADriveNumber, bool CanGetFloppy);
    std::int64_t GetSize(TDriveInfo* ADriveInfo, bool CanGetFloppy);
    static TFileSystem GetSystem(const std::string& Drive);
    static bool GetFreeSize(const std::string& ADrive, std::int64_t& ASize);
    bool IsDiskIn(std::int32_t aDriveNumber, bool CanShowMessages);
    std::vector<std::uint8_t> GetDriveData(std::int32_t ADriveNumber, std::int64_t iStart,
                                           std::int64_t iSize);
    std::vector<std::uint8_t> GetDriveData(TDriveInfo* ADriveInfo, std::int64_t iStart,
                                           std::int64_t iSize);

    // ---- Lost-partition search and full-analysis scan ----
    void Find(std::int32_t ADriveNumber, std::int64_t AFirstSector, std::int64_t ASectorsCount,
              TFileSystems ASystems);
    void PartRecClearInfo(std::int32_t aDriveNumber);
    std::int32_t AddSubdrive(std::int32_t ADriveNumber, std::int32_t ADriveIcon);
    std::int32_t PartRecAddSubdrive(std::int32_t AParentDrive, TFileSystem AFileSystem);
    void PartRecApplyFoundDriveInfoToDrive(std::int32_t ADriveNumber, std::int32_t AFoundDriveNumber);
    // An analyser's step when the scan of ADriveNumber reaches ASectorNumber
    // (512-byte units from that drive's start): the last found drive that
    // AIsOwn takes and that reaches the position becomes a new sub-drive of
    // the main drive with the found record's facts. Its number, or -1.
    std::int32_t PartRecAddSubdriveOfFound(std::int32_t ADriveNumber, std::int64_t ASectorNumber,
                                           const std::function<bool(const TDriveInfo&)>& AIsOwn);
    void PartRecCheckForExistPartition(std::int32_t ADriveNumber, std::int64_t ASectorNumber,
                                       const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // ARows: the rows whose recognition is asked (a TStartMarkTest answer).
    void PartRecCheckForNewPartition(std::int32_t ADriveNumber, std::int64_t ASectorNumber,
                                     const std::vector<std::uint8_t>& buf, std::int32_t AStart,
                                     std::uint32_t ARows = ~std::uint32_t{0});
    void PartRecCheckSubDrivesForEnd(std::int64_t SectorNumber, bool DeleteNTFSTruncated);
    void PartRecDoAfterAnalyse(std::int32_t ADriveNumber);

    // The files and folder tree linked to this list (may be nullptr).
    TFiles* LinkedFiles() const { return FFiles; }
    TFolders* LinkedFolders() const { return FFolders; }

public:
    // A drive number that follows deletions while it lives: lowered when an
    // entry before it goes, Deleted set (Value kept) when its own entry goes.
    struct TTrackedNumber {
        TTrackedNumber(TDrives& ADrives, std::int32_t AValue);
        ~TTrackedNumber();
        TTrackedNumber(const TTrackedNumber&) = delete;
        TTrackedNumber& operator=(const TTrackedNumber&) = delete;
        std::int32_t Value;
        bool Deleted = false;

    private:
        TDrives& FDrives;
    };

private:
    // Filling steps (drives developer).
    void FillVolumes(bool CanAddToTreeView);
    void FillLetteredVolumes(bool CanAddToTreeView);
    void BindVolumeToPartition(std::int32_t ADriveNumber);
    TPhysicalDrivesByVolume GetVolumeExtents(const std::string& ADriveLetter);
    void FillDiskPartitions(const TPhysicalDrive& ADisk, bool Mounted, bool CanAddToTreeView);
    void FillDiskGaps(const TPhysicalDrive& ADisk, std::int32_t AIndex, bool CanAddToTreeView,
                      bool Mounted);
    TPhysicalDrivesByVolume GetUnallocatedRanges(const TPhysicalDrive& ADisk, std::int32_t AIndex);
    void FillPhysicalDrives(bool CanAddToTreeView);
    // Images (drives developer).
    void WriteImageHeader(int AFile, std::int32_t ABytesPerSector, std::int64_t ATotalSize);
    static std::int64_t GetImageFileSize(const std::string& AFileName);
    void AddVMware(const std::string& FileName, std::int64_t& Size, std::string* AReason = nullptr);
    void DeleteVMware(const std::string& APath);
    static TFileSystem GetSystemByMBRType(std::uint8_t AType);
    // Closing entries.
    void RemoveImageDisk(std::int32_t ADriveNumber);
    static void ClearDefaults(TDriveInfo& ADrive);
    // Delete with the group-node and event steps; Delete wraps it in a guard.
    void DeleteEntry(std::int32_t Number);

    void AdjustTrackedNumbers(std::int32_t ADeleted);
    std::vector<TTrackedNumber*> FTracked;

    TPhysicalDrives FPhysicalDrives;
    TPhysicalDrivesByVolume FAllPhysicalDrivesByVolume;
    std::int32_t UnallocatedCount = 0;
    std::int32_t VirtualPartitionsCount = 0;
    std::int32_t PhysicalRaidsCount = 0;
    std::int32_t PhysicalJbodsCount = 0;
    std::int32_t FNextLocalNumber = 0;
    std::int32_t FNextRemovableNumber = 0;
    std::int32_t FNextSystemNumber = 0;
    std::int32_t FNextAPFSNumber = 0;
    TFiles* FFiles = nullptr;
    TFolders* FFolders = nullptr;
    bool FSectorAccessRegistered = false;
    // Views handed to detached readers, reused while their source holds.
    struct TDetachedViewCache {
        std::shared_ptr<const TDetachedSectorView> View;
        std::uint64_t VMwareGeneration = 0;
        const std::int64_t* ImageTable = nullptr;
    };
    std::vector<TDetachedViewCache> FDetachedViews;
    std::uint64_t FVMwareGeneration = 0;  // moves on every change of VMwares
    struct TDetachedEntryCache {
        std::int32_t Number = -1;
        std::uint64_t Stamp = 0;
        std::shared_ptr<const TDriveInfo> Entry;
    };
    std::vector<TDetachedEntryCache> FDetachedEntries;
    std::uint64_t FEntriesRevision = 0;
};

// The program-wide drive list (nullptr until CreateEngineModels).
extern TDrives* Drives;

// The drive a found file lies on in the program-wide list; nullptr without one.
inline TDriveInfo* DriveOfFile(const TFile& AFile)
{
    return Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
}
