// Saving a selection of found files into one ZIP archive, or into volumes
// "name.001", "name.002"... cut from the one archive stream: the counting
// walk, the listing walk (the archive paths, every name checked whole and
// clashes settled in the archive), then the writing through libarchive,
// each entry's data streamed from the file model in pieces of 128 KiB.
// The new archive is written under temporary names beside the target and
// replaces an older archive or volume set only once it is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/e_uHooks.h"

enum class TCompressionMethod : std::uint8_t { cmStore, cmFast, cmNormal, cmBest };

// What a run is doing: listing the entries, then compressing them.
enum class TRecoveryStep : std::uint8_t { rsList, rsCompress };

// Volume names run from ".001" to ".999".
inline constexpr int MaxZipVolumes = 999;

// FAT volumes hold no file over this: larger archives go into volumes.
inline constexpr std::int64_t MaxFATVolumeSize = 4293918720LL;

struct TZipEntry {
    std::string Path;          // inside the archive, names joined by "/"
    std::int32_t FileIndex = -1;  // -1 for a folder entry
    std::int64_t Size = 0;
    std::int64_t Written = 0;  // bytes of the found file read (the rest padded)
    bool Short = false;        // its data ended before its size
};

class TZipSave {
public:
    std::string FileName;  // the archive (absolute path)
    TCompressionMethod CompressionMethod = TCompressionMethod::cmNormal;
    std::int64_t VolumeSize = 0;  // 0: one file
    std::string Password;         // empty: none
    // The target's file system is FAT (volumes above 4,095 MiB); detected
    // from the mount when not set.
    int TargetIsFAT = -1;

    EngineHooks::TRenameResult RenameResult = EngineHooks::TRenameResult::rrSkip;
    std::int64_t TotalSize = 0;
    // Position 0..100, only rising within a run.
    std::function<void(int APosition)> OnProgress;
    // A new step: rsList from PrepareInfo, rsCompress once the listing is done.
    std::function<void(TRecoveryStep AStep)> OnStep;

    void PrepareInfo();
    // The run; true when the archive is complete with every entry whole.
    bool Recovery();
    void Stop();

    TRecoveryStep Step() const { return FRecoveryStep; }
    // Files and folders listed so far in this run.
    std::size_t ListedCount() const { return FEntries.size(); }
    const std::vector<TZipEntry>& Entries() const { return FEntries; }
    // The files written, in order (one, or the volumes).
    const std::vector<std::string>& Volumes() const { return FVolumes; }
    // Why the run did not give a complete archive; after a run whose only
    // fault is short data, the warning that names every short entry.
    std::string Error() const { return FError; }
    // Archive paths of the entries whose data ended early (padded).
    const std::vector<std::string>& ShortEntries() const { return FShort; }

private:
    struct TFolder {
        std::int32_t FileNumber = -1;
        std::string Path;
        bool Deleted = false;
    };
    void ZIPRun(bool ACountOnly);
    void ZIPFile(const std::string& AFolder, std::int32_t AFileNumber, bool ACountOnly, std::int32_t& ANameAnswer);
    void ZIPFolder(const std::string& AFolder, std::int32_t AFolderNumber, std::int32_t& ANameAnswer, bool ADeleted,
                   bool AShowExisting, bool AShowDeleted, bool ACountOnly);
    bool ResolveArchiveName(const std::string& AFolder, std::string& AName);
    // The archive path a folder takes (numbered past a file's path).
    std::string ResolveFolderPath(const std::string& APath);
    std::string ArchivePath(const std::string& AFolder, const std::string& AName) const;
    bool CheckName(std::string& AName, bool AIsFolder, std::int32_t& ANameAnswer);
    bool Write();
    void SetProgress(double ARatio);
    std::string ShortEntriesText() const;
    void SetStep(TRecoveryStep AStep);

    std::vector<TZipEntry> FEntries;
    std::unordered_set<std::string> FTaken;  // case-folded paths of files and folders
    std::unordered_set<std::string> FFolders;        // case-folded paths of folders
    std::unordered_set<std::string> FListedFolders;  // folders with a directory entry
    std::vector<std::string> FVolumes;
    std::vector<std::string> FShort;
    std::string FError;
    int FLastPosition = -1;
    TRecoveryStep FRecoveryStep = TRecoveryStep::rsList;
    bool FStopped = false;
};

// A volume name: "name.001" for AIndex 1.
std::string ZipVolumeName(const std::string& AFileName, int AIndex);

// Bytes per volume from the volume box's text and the unit list's index
// (0 bytes, 1 KB, 2 MB, 3 GB; any other: MB) under the system's separators.
// The text is cut before its first blank and the thousands separators are
// removed; with a decimal separator it is read as a number and rounded
// (halves to even). Text that cannot be read, and a size that does not fit
// 64 bits, give 0.
std::int64_t ParseVolumeSize(const std::string& AText, int AUnitIndex, const std::string& AThousands,
                             const std::string& ADecimal);
// The preset sizes of the volume box, by index (100 KB ... 4,095 MB).
std::int64_t PresetVolumeSize(int AIndex);

// The archive file check when the options page is left. AExisted tells
// whether the archive (or its first volume) is there, and AAskReplace is
// then asked; nothing is deleted here: a complete new archive replaces
// the old set. False keeps the page: a Cancel, an empty or relative name,
// or a folder where the archive cannot be created (AError says why).
bool CheckZIPTarget(const std::string& AFileName, std::int64_t AVolumeSize, bool& AExisted,
                    const std::function<bool()>& AAskReplace, std::string& AError);
