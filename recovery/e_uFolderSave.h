// Saving a selection of found files into a folder: the counting walk (the
// bytes a save needs) and the saving walk, breadth first through a queue of
// folders, with the folder structure rebuilt below the output folder, the
// show switches applied, every name checked whole (ValidateSaveFileName),
// name clashes settled with the file-exists dialog and its numbered names,
// and every file that could not be written counted. All questions about
// files and both writes go through RecoveryMasterLink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/e_uFileInfo.h"
#include "core/e_uHooks.h"
#include "core/e_uSaveFile.h"

// The largest file a FAT volume holds.
inline constexpr std::int64_t MaxFATFileSize = 4294967295LL;

// What became of one file of a save.
enum class TRecoveredKind : std::uint8_t {
    rkSaved,    // written whole
    rkSkipped,  // its name was refused (rename dialog: skip)
    rkExists,   // the name was taken and the file-exists answer kept what is there
    rkShort,    // written in part: the data ended early or Stop was pressed
    rkFailed,   // could not be written
};
const char* RecoveredKindName(TRecoveredKind AKind);

struct TRecoveredRecord {
    TRecoveredKind Kind = TRecoveredKind::rkFailed;
    TSavePath Path;  // below the output folder
    std::int64_t Bytes = 0;
    std::int32_t FileIndex = -1;
    TSaveStatus Status = TSaveStatus::ssSaved;
    int Error = 0;
    std::string Stream;  // a named stream's name; empty for the main data
};

// The folder save of the recovery wizard, without its window: the wizard's
// progress page shows what it reports.
class TFolderSave {
public:
    TFolderSave() = default;
    TFolderSave(const TFolderSave&) = delete;
    TFolderSave& operator=(const TFolderSave&) = delete;

    // The output folder: an absolute path, made with its parents when the
    // save starts. Empty or relative folders are refused (nothing written).
    std::string OutputFolder;

    std::int64_t RecoverySize = 0;   // bytes the save is expected to write
    std::int64_t RecoveredSize = 0;  // bytes written so far
    std::int32_t CurrentRecoveringFile = -1;
    EngineHooks::TRenameResult RenameResult = EngineHooks::TRenameResult::rrSkip;
    bool LargerThanFAT() const { return FLargerThanFAT; }
    bool DriveNTFS() const { return FDriveNTFS; }
    // The bar's position (0..100); it only ever rises within one save.
    int Position() const { return FPosition; }
    // Called when the position rises: position and whole percentage.
    std::function<void(int APosition, std::int64_t APercent)> OnProgress;

    // One record per file of the saving walk, in walk order.
    const std::vector<TRecoveredRecord>& Records() const { return FRecords; }
    // Files that failed or came out short, and the first reason as text.
    int FailedCount() const;
    std::string FirstFailure() const;

    // Resets the counters, the bar and the clash answer for a new save.
    void PrepareInfo();
    // The counting walk: RecoverySize and LargerThanFAT.
    void PrepareRecovery();
    // The saving walk; ends with a warning when files failed or came out
    // short. False when the output folder could not be used at all.
    bool Recovery();

    void SetRecoveryProgress(std::int64_t ASize);
    void AddRecoveryProgress(std::int64_t ASize);

private:
    struct TFolder {
        std::int32_t AFileNumber = -1;
        std::int32_t AParent = -1;  // the queued folder it lies in, -1 for the top
        std::string AName;          // its checked name
        bool ADeleted = false;
    };

    bool RunRecovery(bool ACountOnly);
    void RecoverFile(std::int32_t AFileNumber, const TSavePath& AFolder, std::int32_t& ANameAnswer,
                     bool ACountOnly);
    void SaveRecoveredFile(std::int32_t AFileNumber, const std::string& AName, const TSavePath& AFolder);
    void RecoverFolder(std::int32_t AFolderNumber, bool ADeleted, std::int32_t& ANameAnswer,
                       bool ACountOnly, bool AShowExisting, bool AShowDeleted);
    bool CheckName(std::string& AName, bool AIsFolder, std::int32_t& ANameAnswer);
    // Makes the folder (a name taken by a file is numbered); APath becomes
    // the path used. The found folder AFolderNumber (-1: none) gives it its
    // named streams when streams are saved.
    void CreateFolder(TSavePath& APath, std::int32_t AFolderNumber = -1);
    bool Exists(const TSavePath& AFolder, const std::string& AName) const;
    std::string FolderText(const TSavePath& AFolder) const;
    void Record(std::int32_t AFileNumber, const TSaveResult& AResult, const std::string& AStream = {});

    std::unique_ptr<TSaveTarget> FTarget;
    bool FLargerThanFAT = false;
    bool FDriveNTFS = false;
    int FPosition = 0;
    std::vector<TRecoveredRecord> FRecords;
};

// ---- The output folder's volume ----

// "~/<name>/" in the user's home folder (the default output folder).
std::string DefaultOutputFolder(const std::string& AName);
// An output folder the save accepts: absolute after trimming.
bool IsUsableOutputFolder(const std::string& AFolder);
// The folder's volume is a FAT one (vfat, msdos): no file over 4 GiB - 1.
bool IsFATTarget(const std::string& AFolder);
// The folder's volume is NTFS (ntfs3, ntfs, an ntfs-3g fuseblk mount):
// only there are named streams saved as streams.
bool IsNTFSTarget(const std::string& AFolder);
// The rule behind it: a mount's file-system type and source (and its
// device, read through AIsNTFSBootSector for a FUSE block mount, which
// every FUSE file system shows as "fuseblk").
bool IsNTFSFileSystem(const std::string& AFsType, const std::string& ASource, const std::string& ADevice,
                      const std::function<bool(const std::string&)>& AIsNTFSBootSector);
// The same for one line of /proc/self/mountinfo.
bool IsNTFSMountLine(const std::string& ALine, const std::function<bool(const std::string&)>& AIsNTFSBootSector);
// The boot sector of ADevice (opened read-only) is an NTFS one.
bool IsNTFSBootSector(const std::string& ADevice);
// Free bytes where the folder lies (its nearest existing parent).
bool GetTargetFreeSpace(const std::string& AFolder, std::int64_t& ABytes);
// The folder lies where one of the selected files is read from: the same
// partition, or any partition of a disk the file's volume was found on.
// Files of images never do.
bool IsTargetOnSourceDrive(const std::string& AFolder, const TSelectedFiles& ASelection);
