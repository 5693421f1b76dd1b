// The UFS1 and UFS2 analyser (either byte order): superblock recognition
// and placement, cylinder-group geometry, inodes with their fragment runs,
// directory entries with the deleted names in their slack, the analysis walk
// and the cylinder-group scan, file data and the lost-partition scan.
//
// Everything a walk or a read carries lives in the caller's state (TWalk,
// TReadState), never in the program-wide instance: readers may run on
// several threads, and a walk never sees a read's marks.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

struct TFileReadContext;
struct TStructureGroup;
using TStructureMap = std::vector<TStructureGroup>;

class TUFS {
public:
    enum class TFileType : std::uint8_t {
        ftUnknown, ftFIFO, ftCharacterDevice, ftDirectory, ftBlockDevice, ftRegularFile, ftSymbolicLink, ftSocket,
        ftDuplicate
    };
    // A run of fragments in file order; Start 0 is a hole of Count fragments.
    struct TDataBlock {
        std::int64_t Start = 0;
        std::int64_t Count = 0;
    };
    using TDataBlocks = std::vector<TDataBlock>;
    struct TAnalyzedInode {
        TFileType FileType = TFileType::ftUnknown;
        std::int64_t Size = 0;
        TDateTime dtCreated = 0, dtModified = 0, dtAccessed = 0;
        bool FileAdded = false;
        TDataBlocks DataBlocks;
    };
    struct TDirectoryEntry {
        std::uint32_t Inode = 0;
        bool Deleted = false;
        TFileType FileType = TFileType::ftUnknown;
        std::string FileName;
    };
    using TDirectoryEntries = std::vector<TDirectoryEntry>;
    struct TAnalysedGroup {
        std::vector<std::uint8_t> BlocksBitmap;
    };
    using TAnalysedGroups = std::vector<TAnalysedGroup>;
    // One structure map row per cylinder group, in fragments.
    struct TUFSStructureGroup {
        std::int64_t Offset = 0, SuperBlock = 0, DescriptorGroup = 0, Inodes = 0;
    };
    using TUFSStructure = std::vector<TUFSStructureGroup>;
    // Where directory data begins on a scanned drive (lost-partition scan).
    struct TPartRecDirectoryEntry {
        std::int64_t SectorNumber = 0;
        bool Added = false;
        TDirectoryEntries DirectoryEntries;
        TByteOrder ByteOrder = TByteOrder::boLittleEndian;  // the order the entries parsed in
    };
    using TPartRecDirectoryEntries = std::vector<TPartRecDirectoryEntry>;

    // The state of one walk: visited sets, used-fragment maps, counts.
    struct TWalk {
        std::int64_t TotalInodeCount = 0;
        std::int64_t AnalysedInodeCount = 0;
        std::unordered_set<std::int64_t> AnalysedDirs;    // first fragments of directories read
        std::unordered_set<std::int64_t> AnalysedInodes;  // inode numbers handled
        TAnalysedGroups AnalysedGroups;
        // The inode-table sectors read last: entries of a directory mostly
        // name neighbouring inodes.
        std::int64_t InodeWindowSector = -1;
        std::vector<std::uint8_t> InodeWindow;
    };

    // ---- Recognition and drive facts ----
    static bool IsPartitionUFS1(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    static bool IsPartitionUFS2(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // UFS2 little, UFS2 big, UFS1 little, UFS1 big: the first that parses.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // One variant only (both byte orders).
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AUFS2);
    // Re-reads the drive's own superblock.
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    // The geometry is filled and sound (see e_uUFS.cpp).
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    // Places a superblock found at ASuperBlockSector of AParentDrive (the
    // primary, or a cylinder group's copy).
    static void GetFirstSectorFromSuperblock(const TDriveInfo* AParentDrive, TDriveInfo* ADriveInfo,
                                             std::int64_t ASuperBlockSector, bool& ASuperBlockCopy);
    static void FillStructure(const TDriveInfo* ADriveInfo, TUFSStructure& AValue);
    static void FillStructureMap(const TDriveInfo* ADriveInfo, TStructureMap& AResult);
    // The superblock's byte offset from the volume's start that a UFS2
    // superblock names for itself (8192 or 65536), else 65536.
    static std::int64_t UFS2SuperblockOffset(const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool ALittleEndian);

    // ---- Geometry ----
    static std::uint32_t GetGroupBaseOffset(const TDriveInfo* ADriveInfo, std::int64_t AGroup);
    static std::int64_t FragmentToSector(const TDriveInfo* ADriveInfo, std::int64_t AFragment);
    static std::int32_t GetInodeSize(const TDriveInfo* ADriveInfo);
    static std::int64_t InodeCount(const TDriveInfo* ADriveInfo);
    // Inodes in use by the superblock's count of free ones; 0 when it has none.
    static std::int64_t UsedInodeCount(const TDriveInfo* ADriveInfo);

    // ---- Inodes, runs, directories ----
    static TFileType ModeToFileType(std::uint32_t AMode);
    static TFileType DirTypeToFileType(std::uint32_t AType);
    static std::int32_t GetEntryMinimalSize(std::uint32_t ANameLength);
    // Reads inode AInodeNumber; with AReadBlocks (or live, or a directory)
    // its fragment runs too. AWalk (may be null) receives the marks of a
    // live read. False unless it is a directory or a regular file.
    static bool ReadInode(const TDriveInfo* ADriveInfo, TWalk* AWalk, bool AFromScan, TAnalyzedInode& AInode,
                          bool AReadBlocks, std::int64_t AInodeNumber);
    // Parses the inode at buf[AOffset..] of the drive's variant.
    static bool ParseInode(const TDriveInfo* ADriveInfo, const std::vector<std::uint8_t>& buf, std::int64_t AOffset,
                           bool AReadBlocks, TAnalyzedInode& AInode, bool& AOtherType);
    static bool MarkFragments(const TDriveInfo* ADriveInfo, TWalk& AWalk, const TDataBlocks& ARuns, bool AMark);
    static bool IsDirectoryAnalysed(TWalk& AWalk, bool AAdd, std::int64_t AFragment);
    static bool IsInodeAnalysed(TWalk& AWalk, bool AAdd, std::int64_t AInode);
    static void ReadDirectoryBlocks(const TDriveInfo* ADriveInfo, TWalk* AWalk, const TDataBlocks& ARuns,
                                    TDirectoryEntries& AEntries, std::uint32_t& AConsumed, bool AFromScan);
    // True when the whole buffer was walked. AConsumed: bytes walked.
    static bool ParseDirectoryEntries(const std::vector<std::uint8_t>& buf, std::int64_t AStart, std::uint32_t& AConsumed,
                                      TDirectoryEntries& AEntries, bool AFromScan, bool AFirst, TByteOrder AByteOrder);

    // ---- Analysis and files ----
    void AnalyseSystem(std::int32_t ADriveNumber);
    static void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten);
    static void GetFileData(const TDriveInfo* ADriveInfo, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                            std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext);
    static void GetFileFragments(const TDriveInfo* ADriveInfo, const TFile& AFile, TFileFragments& AResult);
    static std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile);
    // The file's runs (its inode read afresh unless AContext holds them).
    static bool LoadDataBlocks(const TDriveInfo* ADriveInfo, const TFile& AFile, TDataBlocks& ARuns,
                               TFileReadContext* AContext);

    // ---- Lost-partition scan ----
    void PartRecDoBeforeAnalyse();
    void PartRecAnalyseSectors(const std::vector<std::uint8_t>& buf, std::int32_t ADriveNumber, std::int64_t ASectorNumber);
    void PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber);
    void PartRecDriveAnalysed(std::int32_t ADriveNumber);
    void PartRecDoAfterAnalyse(std::int32_t ADriveNumber);
    const TPartRecDirectoryEntries& PartRecCollected() const { return FPartRecDirectoryEntries; }

private:
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AUFS2,
                      bool ALittleEndian, bool AScratch);
    void PartRecBindToSubDrives(std::int32_t ADriveNumber, TPartRecDirectoryEntry& AEntry, bool AOnlyOpen);
    void PartRecAddDirectory(std::int32_t ADriveNumber, TPartRecDirectoryEntry& AEntry, bool ACheck);
    void PartRecAddPending(std::int32_t ADriveNumber, bool ACheck);

    TPartRecDirectoryEntries FPartRecDirectoryEntries;
};

extern TUFS* UFS;
