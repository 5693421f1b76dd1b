// The NTFS analyser: recognises an NTFS boot sector, fills the drive record
// from it, maps every MFT record to its place through the $MFT's own runs,
// lists live and deleted files and folders from the records, and reads a
// found file's data back (resident, non-resident, sparse, LZNT1-compressed,
// continued in extension records).
//
// Split by concern: e_uNTFS.cpp (boot sector, fixups, runs, MFT map,
// bitmap, volume name, free space), e_uNTFS_Record.cpp (the record parser),
// e_uNTFS_Files.cpp (volume analysis, placement, listing, the table row),
// e_uNTFS_Data.cpp (file data, size on disk, sector maps). Sectors kept in
// NTFSInfo are relative to the drive's FirstSector and count the drive's
// own sectors; every read goes through ReadSectors.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

using TNTFSByteArray = std::vector<std::uint8_t>;
using TInt64DynArray = std::vector<std::int64_t>;

using TNTFSRun = TNTFSExtent;
using TNTFSRuns = std::vector<TNTFSRun>;

// One name of a file in one directory, as the record parser keeps it.
struct TNTFSFileName {
    std::int64_t ParentCluster = 0;
    std::uint8_t NamespacePriority = 0;
    std::string Name;
};
using TNTFSFileNames = std::vector<TNTFSFileName>;

// One data stream of a file gathered over its record chain: the attribute
// instances of one type and name put together.
struct TNTFSStream {
    bool Found = false;
    bool Resident = false;
    bool Compressed = false;
    bool Encrypted = false;
    std::int32_t UnitExponent = 0;      // clusters per compression unit = 2^UnitExponent
    std::int64_t RealSize = 0;          // from the instance at VCN 0
    std::int64_t AllocatedSize = 0;
    std::int64_t InitializedSize = 0;   // bytes past it read as zeros
    TNTFSByteArray ResidentData;
    std::int64_t RecordSector = -1;     // sector of the record holding a resident value
    TNTFSRuns Runs;                     // sorted by VCN
};

// What one read of one file keeps between its pieces: the stream gathered
// from the file's records, keyed by the drive, the record and the stream.
struct TNTFSReadState {
    const TDriveInfo* Drive = nullptr;
    std::int64_t RecordNumber = -1;
    std::int64_t RecordSector = -1;
    std::int32_t ADSNumber = -2;
    TNTFSStream Stream;
};

class TNTFS {
public:
    // ---- Records and primitives ----
    // buf[AStart..] looks like an NTFS boot sector: 55 AA, bytes per sector
    // a non-zero multiple of 512, sectors per cluster 1 or even, the seven
    // reserved BPB bytes zero.
    static bool IsPartition(const TNTFSByteArray& buf, std::int32_t AStart);
    static bool IsPartition(const std::uint8_t* buf, std::size_t ALength, std::size_t AStart);
    // "FILE" or "BAAD" at atrStart.
    static bool IsMFT(const std::uint8_t* buf, std::size_t ALength, std::size_t atrStart);
    static bool IsMFT(const TNTFSByteArray& buf, std::int32_t atrStart);
    // Applies the update sequence of the record of ARecordBytes at
    // buf[ARecordStart..] in place, one entry per 512 bytes. False when a
    // stride did not end in the sequence number (it is left as read).
    static bool ApplyFixups(std::uint8_t* buf, std::size_t ALength, std::size_t ARecordStart,
                            std::size_t ARecordBytes);
    // The runs of the non-resident attribute at atrStart of the record
    // buf[0..ALength): stops, keeping what was good, at the end marker, a
    // field above 8 bytes, a length of 0 or less, a run before cluster 0 or
    // past the volume (AVolumeClusters, 0: no bound) or past the attribute's
    // last VCN.
    static void DecodeDataRuns(std::int64_t AVolumeClusters, TNTFSRuns& AResult, const std::uint8_t* buf,
                               std::size_t ALength, std::size_t atrStart);
    void DecodeDataRuns(const TDriveInfo* ADriveInfo, TNTFSRuns& AResult, std::size_t atrStart,
                        const TNTFSByteArray& buf) const;
    // The attribute at pos has no name or is named "$DATA".
    static bool IsMainDataAttribute(const std::uint8_t* buf, std::size_t ALength, std::size_t pos);
    static void MoveToAnalysedRecords(TInt64DynArray& APending, TInt64DynArray& ADone);
    // Sector of record MFTNumber, relative to the drive, from the record map.
    static bool GetSectorByMFTNumber(const TDriveInfo* ADriveInfo, std::int64_t MFTNumber,
                                     std::int64_t& SectorNumber, bool CanBeNull);
    // The same for a drive without a map, from the records the full scan
    // numbered (PartRecMFTStructure).
    static bool GetSectorByScanPairs(const TDriveInfo* ADriveInfo, std::int64_t MFTNumber, std::int64_t& SectorNumber);
    static bool IsMFTDeleted(const TDriveInfo* ADriveInfo, std::int64_t MFTNumber, bool Default);
    // Reads record MFTNumber (through the $MFT's runs, so a record split over
    // two runs reads whole) into buf and applies its fixups.
    bool ReadMFTRecord(const TDriveInfo* ADriveInfo, std::int64_t MFTNumber, TNTFSByteArray& buf,
                       std::int64_t* ASector = nullptr) const;
    // Attribute names of the name table ("$DATA"...), empty for others.
    static std::string GetAttributeTypeName(std::int64_t AType);

    // ---- Volume parameters and MFT map ----
    bool GetDriveInfo(PDriveInfo ADriveInfo, bool AGetFreeSize, bool AForSubDrive);
    bool ReadBootSector(PDriveInfo ADriveInfo, bool AGetFreeSize, bool AForSubDrive, std::int64_t ASector);
    // Decodes the cluster and record sizes of a boot sector; false when they
    // are unusable (cluster above 2 MiB, sizes of 0).
    static bool DecodeBootSizes(const std::uint8_t* ABoot, std::int64_t ABytesPerSector,
                                std::int64_t& ASectorsPerCluster, std::int64_t& ARecordBytes);
    void FillMFTStructure(PDriveInfo ADriveInfo);
    bool ReadVolumeName(PDriveInfo ADriveInfo);
    std::int64_t GetFreeSize(PDriveInfo ADriveInfo);
    static std::int32_t GetSectorsPerCluster(const TDriveInfo* ADriveInfo);
    static std::int64_t VolumeClusters(const TDriveInfo* ADriveInfo);
    static bool IsIndexBlock(const TNTFSByteArray& buf, std::int32_t pos);
    void GetSectorsPerClusterByIndex(PDriveInfo ADriveInfo, std::int32_t& SectorsPerCluster,
                                     std::int64_t ClusterNumber);
    static std::uint8_t CountZeroBits(std::uint8_t AByte);

    // ---- Record parser ----
    // Turns the record at iStart of buf into one entry per name (AFiles
    // appended). HaveMainRecord: the record is an extension record.
    // With ADeclined (a parse off the drive list's thread) nothing is read
    // and nothing written: a record that would need either (extension
    // records, a non-resident attribute list, the cluster size guessed from
    // an index block) sets *ADeclined and gives no entries, for the caller
    // to parse on its own thread.
    void AnalyseMFTRecord(PDriveInfo ADriveInfo, const TNTFSByteArray& buf, std::int32_t iStart,
                          bool CanCheckForAnalysing, TFileArray& AFiles, bool& HaveMainRecord,
                          std::string& sVolumeName, std::int64_t MFTNumber, std::int64_t SectorNumber,
                          bool RootDirFastScan, std::int64_t AChainNumber = -1, bool* ADeclined = nullptr);
    static bool FindDirectoryNumber(const TDriveInfo* ADriveInfo, const std::uint8_t* buf, std::size_t ALength,
                                    std::int64_t& FirstCluster, std::int64_t AIndexBlockSize,
                                    std::int64_t ANodeHeaderStart);

    // ---- Analysis and placement ----
    // Where a walk hands its entries (the file model, or a test's list):
    // the entry, its parent, and whether it counts as a found file.
    using TEntrySink = std::function<void(const TFileInfo& AInfo, std::int64_t AParent, bool ACount)>;
    void AnalyseSystem(std::int32_t ADriveNumber);
    // The walk of AnalyseSystem over a drive record, entries to ASink.
    // AExpect (may be empty) hears how many entries the walk is likely to
    // hand on, before the first.
    void AnalyseDrive(PDriveInfo ADriveInfo, std::int32_t ADriveNumber, const TEntrySink& ASink,
                      const std::function<void(std::int64_t)>& AExpect = {});
    bool AnalyseRecord(PDriveInfo ADriveInfo, const TNTFSByteArray& buf, std::int32_t iStart, std::int32_t aDriveNumber,
                       std::int64_t MFTNumber, std::int64_t SectorNumber, bool CanCheckNewDrive, const TEntrySink& ASink);
    void CheckRootParent(PDriveInfo ADriveInfo, TFile& AFile, const TEntrySink& ASink);
    // One entry of a parsed record to the sink (or set aside when its
    // number is unknown; the root's own entry dropped).
    void PlaceEntry(PDriveInfo ADriveInfo, TFile& AFile, const TEntrySink& ASink);
    void AddSystemDataFolder(PDriveInfo ADriveInfo, std::int32_t aDriveNumber, const TEntrySink& ASink);
    bool AnalyseRecord(const TNTFSByteArray& buf, std::int32_t iStart, std::int32_t aDriveNumber,
                       std::int64_t MFTNumber, std::int64_t SectorNumber, bool CanCheckNewDrive);
    void DoBeforeAnalyse(PDriveInfo ADriveInfo);
    void DoAfterAnalyse(PDriveInfo ADriveInfo);
    // Root entries named "$..." without an extension go to the system data
    // folder, other root entries below the drive's root marker.
    void CheckRootParent(TFile& AFile);
    static bool IsSystemDataName(const TFile& AFile);
    void AddSystemDataFolder(std::int32_t aDriveNumber);
    static void FillSystemDataFolderInfo(TFileInfo& AInfo);
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                  const TOnFilesGotten& OnFilesGotten);

    // ---- Full-analysis scan ----
    // A record the scan met at sector SectorNumber of sub-drive ASubDrive
    // (in its own sectors), at buf[AStart..]: a cheap look at its magic
    // first, then AnalyseRecord with the number unknown.
    void PartRecAnalyseSector(const TNTFSByteArray& buf, std::int32_t AStart, std::int32_t ASubDrive,
                              std::int64_t SectorNumber, bool CanCheckNewDrive);
    // System files by name ("$MFT" 0 ... "$Extend" 11; "." 5), exactly.
    static bool GetSystemFileNumber(const std::string& AName, std::int64_t& ANumber);
    // An entry of the root named as a system file takes that number.
    static bool GetRootSystemFileNumber(TFile& AFile);
    // A system name after a record that had none (the drive list keeps the
    // previous outcome).
    static bool IsNewSystemRecord(const std::string& AName, std::int64_t& ANumber);
    // Binds a found boot sector whose MFT starts at this record to an NTFS
    // sub-drive; true when the record was analysed there (the call ends).
    bool PartRecCheckNewDrive(const TNTFSByteArray& buf, std::int32_t iStart, const std::string& AName,
                              std::int64_t SectorNumber, std::int32_t aDriveNumber);
    // Infers or records the entry's number from the record's sector.
    static void PartRecSetMFTNumber(PDriveInfo ADriveInfo, TFile& AFile, std::int64_t SectorNumber);
    // The number the last numbered record makes of a record at SectorNumber
    // (forward, fewer than 1024 sectors, on a record boundary); -1 if none.
    static std::int64_t InferMFTNumber(const TDriveInfo* ADriveInfo, std::int64_t SectorNumber);
    // The number of the record at SectorNumber from the $MFT's runs; -1
    // when the runs hold no record there.
    static std::int64_t MFTNumberAtSector(const TDriveInfo* ADriveInfo, std::int64_t SectorNumber);
    static void PartRecAddMFT(PDriveInfo ADriveInfo, std::int64_t SectorNumber, std::int64_t MFTNumber);
    void AddUnknownFirstClusterFile(PDriveInfo ADriveInfo, const TFile& AFile);
    // After the scan: numbers the set-aside entries of the drive's NTFS
    // sub-drives and adds them (under the progress dialog from 50 000 on).
    void AddUFCF(std::int32_t aDriveNumber);
    // AProgress (may be empty) gets the fraction done; false from it stops.
    void AddUFCFFiles(const std::function<bool(double)>& AProgress);
    void CancelUFCF();
    static bool PartRecGetMFTNumber(const TDriveInfo* ADriveInfo, TUnknownFirstClusterFile& AEntry);
    // After the scan: a guessed folder beside a known one of the same name
    // and state leaves its parent's index.
    void RemoveGuessedFolders(PDriveInfo ADriveInfo);
    void PartRecChangeVolumeName(PDriveInfo ADriveInfo);
    // Fills the boot facts of a volume found by the scan from its boot
    // sector at buf[AStart..], in the volume's own sectors where its start
    // allows; false when they are unusable.
    static bool DescribeFoundVolume(TDriveInfo& ACandidate, const TNTFSByteArray& buf, std::int32_t AStart);
    // Describes the volume whose record 0 ($MFT) lies at the disk's byte
    // ARecordByte (buf[AStart..]) when no boot sector is left: the cluster
    // size from its $DATA, the start from the $DATA's first cluster,
    // confirmed by the $MFTMirr's copy of record 0 or the $LogFile's restart
    // page; the size from $Bitmap. AMain is the scanned disk's record; the
    // candidate counts in its sectors. False when nothing confirms it.
    static bool DescribeVolumeFromMFT(const TDriveInfo& AMain, const TNTFSByteArray& buf, std::int32_t AStart,
                                      std::int64_t ARecordByte, TDriveInfo& ACandidate);

    std::function<bool(const TFileInfo&)> OnCanFileBeAddedToUFCF;
    std::int32_t UFCFDriveNumber = -1;
    std::int64_t TotalUFCF = 0;
    // Set-aside entries at which the resolution opens the progress dialog.
    static constexpr std::int64_t kUFCFProgressFrom = 50000;

    // ---- File data ----
    // The stream of the file whose base record is MFTNumber (ADSNumber -1:
    // the main data).
    bool GatherStream(const TDriveInfo* ADriveInfo, std::int64_t MFTNumber, std::int32_t ADSNumber,
                      TNTFSStream& AStream, std::int64_t* ARecordSector = nullptr) const;
    bool GetRecordSector(const TDriveInfo* ADriveInfo, const TFile& aFile, std::int64_t& SectorNumber) const;
    // The entry's base record (a full-scan entry's from where it was found).
    bool ReadBaseRecord(const TDriveInfo* ADriveInfo, const TFile& aFile, TNTFSByteArray& ARecord,
                        std::int64_t& ASector) const;
    // Up to iSize bytes of the stream from iStart; AState (may be nullptr)
    // keeps the gathered stream between the pieces of one read.
    void GetFileData(const TDriveInfo* ADriveInfo, TNTFSByteArray& AResult, const TFile& aFile,
                     std::int64_t iStart, std::int64_t iSize, std::int32_t ADSNumber,
                     std::int32_t IncDataSector, TNTFSReadState* AState = nullptr) const;
    // The main stream's clusters and those of the named data streams.
    std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile) const;
    // The file's attribute instances in stream-number order: each resident
    // attribute and each non-resident one's first piece; only named data
    // streams are not system streams.
    std::vector<TNamedStream> FillADS(const TDriveInfo* ADriveInfo, const TFile& AFile) const;
    void GetFileFragments(const TDriveInfo* ADriveInfo, const TFile& AFile, TFileFragments& AResult,
                          bool& AResident, std::int32_t ADSNumber) const;

    bool GatherStreamFromRecord(const TDriveInfo* ADriveInfo, TNTFSByteArray ARecord, std::int64_t ARecordSector,
                                std::int64_t MFTNumber, std::int32_t ADSNumber, TNTFSStream& AStream) const;
    // The value of a non-resident attribute list (sparse pieces read nothing).
    void ReadNonResidentValue(const TDriveInfo* ADriveInfo, const std::uint8_t* buf, std::size_t ALength,
                              std::size_t atrStart, TNTFSByteArray& AValue) const;

private:
    bool ReadVolumeBytes(const TDriveInfo* ADriveInfo, std::int64_t AByte, std::int64_t ACount,
                         std::int32_t IncDataSector, std::uint8_t* ABuffer) const;
    // Bytes of a stream from AStart (AStart + ASize within what may be read)
    // into AResult.
    bool ReadStreamBytes(const TDriveInfo* ADriveInfo, const TNTFSStream& AStream, std::int64_t AStart,
                         std::int64_t ASize, std::int32_t IncDataSector, TNTFSByteArray& AResult) const;
    bool ReadCompressedBytes(const TDriveInfo* ADriveInfo, const TNTFSStream& AStream, std::int64_t AStart,
                             std::int64_t ASize, std::int32_t IncDataSector, TNTFSByteArray& AResult) const;
};

// The program-wide instance, made by start-up code (tests make their own).
extern TNTFS* NTFS;

// NTFS's row of the analyser table (fs/windows/e_uNTFS_Row.cpp).
struct TAnalyserRow;
const TAnalyserRow& NTFSAnalyserRow();
