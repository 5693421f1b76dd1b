// The ext2, ext3 and ext4 analyser: recognises a superblock (or a copy of
// it), tells the three apart, fills the drive's facts and its group table,
// reads inodes through block maps and extent trees, walks the folder tree
// with the deleted entries left in directory slack, scans the blocks no
// reached file uses for directory blocks of deleted folders, and reads a
// found file's data back.
//
// Split by concern: e_uExtX.cpp (superblock, placement, group table),
// e_uExtX_Inode.cpp (inodes, block maps, extent trees), e_uExtX_Data.cpp
// (file data, fragments, size on disk), e_uExtX_Dir.cpp (directory blocks,
// the walk, the unreferenced-block scan, listing), e_uExtX_Journal.cpp (the
// journal pass, inode bitmaps), e_uExtX_PartRec.cpp (the full analysis:
// directory blocks collected over a drive and bound to the volumes found),
// e_uExtX_Row.cpp (the analyser row and the structure map).
//
// Whatever a volume holds is hostile: every offset, length and count is
// checked against its buffer and the volume's geometry, a file maps at most
// the volume's blocks, extent index blocks are read once per file, and the
// walks keep a set of directories read and a work list instead of
// recursion. The analyser keeps no per-read state: a reader's run list
// lives in its TFileReadContext.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

class TExtX {
public:
    using TByteDynArray = std::vector<std::uint8_t>;

    enum class TFileType : std::uint8_t {
        ftUnknown,
        ftFIFO,
        ftCharacterDevice,
        ftDirectory,
        ftBlockDevice,
        ftRegularFile,
        ftSymbolicLink,
        ftSocket
    };
    // A run of blocks in file order; Start 0: blocks without data on disk
    // (a hole or an unwritten extent), read as zeros.
    struct TDataBlock {
        std::int64_t Start = 0;
        std::int64_t Count = 0;
    };
    using TDataBlocks = std::vector<TDataBlock>;
    struct TAnalyzedInode {
        TFileType FileType = TFileType::ftUnknown;
        std::int64_t Size = 0;
        TDateTime dtAccessed = 0;
        TDateTime dtInodeChanged = 0;
        TDateTime dtModified = 0;
        bool FileAdded = false;
        TDataBlocks DataBlocks;
    };
    struct TDirectoryEntry {
        std::uint32_t Inode = 0;
        bool Deleted = false;  // found in slack, or a live slot with inode 0
        TFileType FileType = TFileType::ftUnknown;
        std::string FileName;
    };
    using TDirectoryEntries = std::vector<TDirectoryEntry>;

    // What one reader of found files keeps between its reads (in its
    // TFileReadContext): the run list of the file it read last.
    struct TReadState {
        const TDriveInfo* Drive = nullptr;
        std::int64_t FirstSector = -1;
        std::int64_t Inode = -1;
        std::int64_t JournalPosition = 0;
        TDataBlocks DataBlocks;
    };

    // Inode-table blocks read in bulk for a walk: the walk meets inodes in
    // table order, so a chunk read once serves many of them. Belongs to one
    // walk (never to the analyser).
    class TInodeCache {
    public:
        explicit TInodeCache(const TDriveInfo* ADriveInfo) : FDrive(ADriveInfo) {}
        // The bytes of inode-table sector ASector (relative to the volume)
        // onwards, at least ABytes of them, or nullptr when they do not read.
        const std::uint8_t* Sectors(std::int64_t ASector, std::int64_t ABytes);

    private:
        // A few aligned chunks of the tables, the least recently used one
        // making room: a walk meets a folder's entries' inodes and its
        // subfolders' in different tables.
        struct TChunk {
            std::int64_t Index = -1;
            std::uint64_t Used = 0;
            TByteDynArray Data;
        };
        const TDriveInfo* FDrive;
        std::vector<TChunk> FChunks;
        std::uint64_t FClock = 0;
        TByteDynArray FSingle;  // a read that no chunk holds
    };

    // ---- Superblock and groups (e_uExtX.cpp) ----
    // An ext superblock at AStart (the superblock's own offset).
    static bool IsPartition(const TByteDynArray& buf, std::int32_t AStart);
    static TFileSystem GetFileSystem(const TByteDynArray& buf, std::int32_t AStart);
    // Parses the superblock at AStart into the drive record.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const TByteDynArray& buf, std::int32_t AStart);
    // Re-reads the superblock from the drive (at ExtXInfo.SuperBlockSector)
    // and, with AFillTable, fills ExtXInfo.Groups with data bitmaps.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, bool AFillTable);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    // Sets ExtXInfo.SuperBlockSector for the superblock at AStart (whose
    // geometry the record already holds) and says whether it is a copy;
    // the superblock's byte offset inside its volume, -1 when it cannot be
    // placed.
    static std::int64_t GetFirstSectorFromSuperblock(PDriveInfo ADriveInfo, const TByteDynArray& buf,
                                                     std::int32_t AStart, bool& ACopy);
    // The first block of group AGroup (block 1 of the volume is group 0's
    // first with 1024-byte blocks).
    static std::int64_t GroupFirstBlock(const TDriveInfo* ADriveInfo, std::int64_t AGroup);
    // The block of the group descriptor table that belongs to the
    // superblock in use.
    static std::int64_t GetMainGroupDescriptorsLocation(const TDriveInfo* ADriveInfo);
    // The block groups as their descriptors give them: which ones hold a
    // superblock copy, where each one's bitmaps and inode table lie and
    // where its data begins. With AFillDataBitmap each group with used
    // blocks gets a zeroed bitmap of its data area for the walk's marks.
    // False, with AGroups empty, when the table cannot be had.
    static bool FillGroups(const TDriveInfo* ADriveInfo, bool AFillDataBitmap, TExtXGroups& AGroups,
                           std::int64_t* ATotalFolders = nullptr);
    // Block to sector, relative to the volume; -1 when it cannot be formed.
    static std::int64_t BlockToSector(const TDriveInfo* ADriveInfo, std::int64_t ABlock);
    // The groups whose HasSuperBlockCopy is set, ascending.
    static std::vector<std::uint32_t> CollectSuperBlockGroups(const TExtXGroups& AGroups);

    // ---- Inodes and block maps (e_uExtX_Inode.cpp) ----
    // Inode AInode from its own group's table (through ACache when given).
    static bool ReadInode(const TDriveInfo* ADriveInfo, std::uint32_t AInode, TAnalyzedInode& AResult,
                          TInodeCache* ACache = nullptr);
    // Parses the inode record at AOffset of buf (directories and regular
    // files only) and maps its blocks.
    static bool ParseInode(const TDriveInfo* ADriveInfo, const std::uint8_t* buf, std::size_t ALength,
                           TAnalyzedInode& AResult, std::int64_t AOffset);
    static bool ParseInode(const TDriveInfo* ADriveInfo, const TByteDynArray& buf, TAnalyzedInode& AResult,
                           std::int64_t AOffset)
    {
        return ParseInode(ADriveInfo, buf.data(), buf.size(), AResult, AOffset);
    }
    // The run list of a found file (from AContext's state when it holds
    // the same file).
    static bool GetDataBlocks(const TDriveInfo* ADriveInfo, const TFile& AFile, TDataBlocks& AResult,
                              TReadState* AState = nullptr);
    // One block of the volume (zeros where it does not read); false when
    // nothing of it read.
    static bool ReadBlock(const TDriveInfo* ADriveInfo, std::int64_t ABlock, TByteDynArray& buf,
                          std::int32_t AIncSector = 0);

    // ---- File data (e_uExtX_Data.cpp) ----
    void GetFileData(const TDriveInfo* ADriveInfo, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                     std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext) const;
    void GetFileFragments(const TDriveInfo* ADriveInfo, const TFile& AFile, TFileFragments& AResult) const;
    std::int64_t GetSizeOnDisk(const TFile& AFile) const;
    std::int64_t GetSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile) const;

    // ---- Directories, the walk and the scan (e_uExtX_Dir.cpp) ----
    // Parses entries from AOffset to the end of buf (ALength bytes) and
    // appends them; true when the parse reached the end. With ADeletedScan
    // and AFirstBlock the directory start ("." and "..") must stand at
    // AOffset.
    static bool ParseDirectoryBlock(const std::uint8_t* buf, std::size_t ALength, std::int64_t AOffset,
                                    std::uint32_t& AConsumed, TDirectoryEntries& AEntries, bool ADeletedScan,
                                    bool AFirstBlock);
    static bool ParseDirectoryBlock(const TByteDynArray& buf, std::int64_t AOffset, std::uint32_t& AConsumed,
                                    TDirectoryEntries& AEntries, bool ADeletedScan, bool AFirstBlock)
    {
        return ParseDirectoryBlock(buf.data(), buf.size(), AOffset, AConsumed, AEntries, ADeletedScan,
                                   AFirstBlock);
    }
    // True when buf at AOffset holds a directory's "." and ".." entries (a
    // type byte of 0 passes too: volumes without the file-type feature).
    static bool IsDirectoryStart(const std::uint8_t* buf, std::size_t ALength, std::int64_t AOffset);
    // Which entries are slack copies of live ones (the same name and inode
    // as a live entry of the list): a hashed folder's split leaves copies of
    // the entries it moved in the slack of the block they left.
    static std::vector<bool> SlackCopies(const TDirectoryEntries& AEntries);
    static void ReadDirectoryEntries(const TDriveInfo* ADriveInfo, const TDataBlocks& ARuns, bool ADeletedScan,
                                     TDirectoryEntries& AEntries);
    static void MarkDataBlocks(TDriveInfo* ADriveInfo, const TDataBlocks& ARuns);
    static bool IsBlockMarked(const TDriveInfo* ADriveInfo, std::int64_t ABlock);

    // Where a walk hands its entries: Add returns false to end the walk.
    struct TEntrySink {
        std::function<bool(const TFileInfo& AInfo, std::int64_t AParent)> Add;
        std::function<bool(const TFileInfo& AInfo, std::int64_t AParent)> IsAdded;
    };
    struct TWalkOptions {
        bool Mark = false;         // mark the blocks of every file reached
        bool RootDirOnly = false;  // the root's entries only
        bool Listing = false;      // GetFiles' fields: the inode decides folders, no creation time
        bool Progress = false;     // report the walk's share of the analysis
        std::int32_t DriveNumber = -1;
        std::int64_t TotalFolders = 0;  // the folders the descriptors count, for the progress
    };
    // The folder tree from the root; false when it was ended (Analysing
    // cleared, or the sink said so).
    static bool WalkTree(TDriveInfo* ADriveInfo, const TWalkOptions& AOptions, const TEntrySink& ASink);
    // The unreferenced-block scan over the groups' data bitmaps.
    static void ScanUnreferencedBlocks(TDriveInfo* ADriveInfo, std::int32_t ADriveNumber, const TEntrySink& ASink,
                                       bool AProgress);
    // The journal pass: older copies of inode-table blocks in the JBD2
    // journal give the drive's deleted files of size 0 (matched by drive
    // and inode number) their old size and the copy's journal position.
    static void AnalyseJournal(TDriveInfo* ADriveInfo, std::int32_t ADriveNumber, bool AChangeProgress);

    // ---- Inode bitmaps (e_uExtX_Journal.cpp) ----
    // Loads the inode bitmap of the flexible group that begins with group
    // AGroup into that group's InodeBitmap: each member's own bitmap block,
    // InodesPerGroup bits of it, one member after the other.
    static void LoadInodeBitmap(TDriveInfo* ADriveInfo, std::uint32_t AGroup);
    // True when the inode's bit is loaded and clear (with ALoad the
    // flexible group's bitmap is loaded first when it is not yet).
    static bool IsInodeFree(TDriveInfo* ADriveInfo, bool ALoad, std::int64_t AInode);

    // ---- The journal (e_uExtX_Journal.cpp) ----
    // One descriptor tag: the logged file-system block and the tag's flags.
    struct TJournalTag {
        std::int64_t Block = 0;
        std::uint32_t Flags = 0;
    };
    using TJournalTags = std::vector<TJournalTag>;
    // An older inode found in a logged inode-table block.
    struct TJournalInode {
        std::uint32_t Inode = 0;
        std::int64_t Size = 0;
        std::int64_t Position = 0;  // byte offset of the copy in the journal file
        // The copy's transaction counted back from the newest the log can
        // hold (around its superblock's sequence): smaller is newer.
        std::uint32_t Age = 0;
        TDataBlocks DataBlocks;  // the file's runs as the copy maps them
    };
    // Reads the journal inode's size and the journal superblock into
    // ExtXInfo.Journal; false (fields beyond Inode cleared) when there is
    // no journal or its superblock is not one this pass can walk.
    static bool ReadJournalSuperblock(TDriveInfo* ADriveInfo);
    // Checks the journal superblock in buf (at least 1024 bytes) and fills
    // AJournal's block size, block count and features from it.
    static bool ParseJournalSuperblock(const std::uint8_t* buf, std::size_t ALength, TExtXJournal& AJournal);
    // The size of one descriptor tag under the journal's features.
    static std::int32_t JournalTagSize(const TExtXJournal& AJournal, bool ASameIdentifier);
    // The tags of the descriptor block buf (ALength bytes), appended to
    // ATags; a tag must lie whole inside the block (before the checksum
    // tail when the journal has checksums).
    static void ReadDescriptorTags(const TExtXJournal& AJournal, const std::uint8_t* buf, std::size_t ALength,
                                   TJournalTags& ATags);
    // Bytes of the journal file (of inode Journal.Inode) from AStart.
    static void ReadJournalData(const TDriveInfo* ADriveInfo, TByteDynArray& AResult, std::int64_t ASize,
                                std::int64_t AStart);
    // Walks the journal's blocks (the superblock already read) and hands
    // every regular-file inode of size above 0 in a logged inode-table
    // block to AOnInode; AWanted (when set) says which inode numbers are
    // worth parsing. False when the walk was ended.
    static bool ScanJournal(const TDriveInfo* ADriveInfo, bool AProgress,
                            const std::function<bool(std::uint32_t AInode)>& AWanted,
                            const std::function<void(const TJournalInode& AInode)>& AOnInode);
    // Analyses an entry of the drive list into the file model.
    void AnalyseSystem(std::int32_t ADriveNumber);
    // The drive's entries without touching the file model.
    void GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                  const TOnFilesGotten& OnFilesGotten);

    // ---- The full-analysis scan (e_uExtX_PartRec.cpp) ----
    // One entry of a collected directory block, as much as binding needs:
    // its inode, its name (a piece of the scan's name pool), its type and
    // whether it stood in slack or in a slot freed in place.
    struct TPartRecName {
        std::uint32_t Inode = 0;
        std::uint32_t NameOffset = 0;
        std::uint16_t NameLength : 15 = 0;
        std::uint16_t Deleted : 1 = 0;
        TFileType FileType = TFileType::ftUnknown;
        // The KiB of the collected run the entry stands in (0: the first).
        std::uint8_t Unit = 0;
    };
    // A directory block met on the scanned drive: where it starts (in
    // 512-byte sectors of the scanned drive), the inode its "." entry names,
    // and its entries after "." and ".." (FirstName.. of the scan's names).
    struct TPartRecDirectoryEntry {
        std::int64_t SectorNumber = 0;
        bool Added = false;
        std::uint32_t Inode = 0;
        std::uint32_t FirstName = 0;
        std::uint32_t NameCount = 0;
    };
    using TPartRecDirectoryEntries = std::vector<TPartRecDirectoryEntry>;
    // The collecting parser: a directory's first block at AOffset of buf
    // (its "." and ".." entries) and the whole blocks after it whose
    // records tile them exactly, as far as they read so. ASpan: the bytes
    // the accepted records cover (0 when none). True when a directory
    // start stood there.
    // AUnits (when given) gets each entry's KiB from AOffset (at most 255).
    static bool ParseCollectedDirectory(const std::uint8_t* buf, std::size_t ALength, std::int64_t AOffset,
                                        std::int64_t& ASpan, TDirectoryEntries& AEntries,
                                        std::vector<std::uint8_t>* AUnits = nullptr);
    void PartRecDoBeforeAnalyse();
    void PartRecAnalyseSectors(const TByteDynArray& buf, std::int32_t ADriveNumber, std::int64_t ASectorNumber);
    void PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber);
    // A sub-drive bound to the volume that begins at the scanned drive's
    // own first sector.
    void PartRecVolumeBound(std::int32_t ADriveNumber);
    void PartRecDriveAnalysed(std::int32_t ADriveNumber);
    void PartRecDoAfterAnalyse(std::int32_t ADriveNumber);
    const TPartRecDirectoryEntries& PartRecCollected() const { return FPartRecDirectoryEntries; }
    // The bytes the collected blocks hold (records, entries, names).
    std::size_t PartRecMemory() const;

    // ---- The structure map (e_uExtX_Row.cpp) ----
    static void FillStructure(const TDriveInfo* ADriveInfo, TStructureMap& AResult);

private:
    static bool Parse(TDriveInfo& d, const TByteDynArray& buf, std::int32_t AStart, bool AScratch);
    void PartRecAddDirectory(std::int32_t ADriveNumber, TPartRecDirectoryEntry& ARecord, bool AStrict);
    void PartRecAddDirectories(std::int32_t ADriveNumber, bool AStrict);
    void PartRecOfferDirectory(std::int32_t AParentDrive, TPartRecDirectoryEntry& ARecord, bool AStrict);
    void PartRecClear();
    // Whether block ABlock of the volume is one of its journal file's.
    bool InJournal(std::int32_t ADriveNumber, const TDriveInfo* ADriveInfo, std::int64_t ABlock);

    // The running full-analysis scan's collected directory blocks (the
    // scan runs on the analysing thread alone; readers of found files never
    // touch them).
    TPartRecDirectoryEntries FPartRecDirectoryEntries;
    std::vector<TPartRecName> FPartRecNames;
    std::string FPartRecNamePool;
    // The journal file's runs of the volume bound last leniently (its
    // logged blocks follow each other without belonging together).
    std::int32_t FPartRecJournalDrive = -1;
    std::int64_t FPartRecJournalFirst = -1;
    TDataBlocks FPartRecJournalRuns;
};

extern TExtX* ExtX;
