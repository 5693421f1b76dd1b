// Saving the state of an analysis (the analysed drive records and every
// found entry) to a ".dai" file, and merging such a file into a later run:
// saved drives are matched to the drives present now, drives that can stand
// on their own are added, drive numbers are translated, the entries are
// added and the merged drives' folder trees are refilled.
//
// The byte layout is in e_uDaiFormat.h. Both jobs run in the engine's
// progress window (EngineHooks::ShowProgress), which the user can cancel.
// A load reads and checks the whole file before anything is merged: a
// damaged or hostile file changes nothing. A save writes a temporary file
// beside the target and renames it over the target only when complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TDrives;
class TFiles;
class TFolders;

struct TDriveAdded {
    std::int32_t OldNumber = 0;  // the drive's number inside the file
    std::int32_t NewNumber = 0;  // its number in the drive list now
};

class TSaveAnalysisInfo {
public:
    // The models a job works on; the program-wide ones when not linked.
    void Link(TDrives* ADrives, TFiles* AFiles, TFolders* AFolders);

    bool Save(const std::string& FileName, bool CanSaveThumbnails);
    bool Load(const std::string& FileName, bool WithThumbnailsOnly);
    // "Velmora (DATE).EXT" with today's short date, characters that names
    // may not hold replaced by "_"; empty on any failure.
    static std::string GetDefaultFileName(const std::string& FileExt);

    // Fired after a successful load with the new numbers of the merged drives.
    std::function<void(const std::vector<std::int32_t>&)> OnLoaded;

    // The pairs of the last job, kept until its message has been shown; for
    // tests, the pairs of the last load stay readable here.
    const std::vector<TDriveAdded>& LastDrivesAdded() const { return FLastDrivesAdded; }
    // Why the last job failed (empty when it did not), for the probe.
    const std::string& LastError() const { return FLastError; }
    bool LastIncorrectVersion() const { return FIncorrectVersion; }

private:
    bool SaveJob(const std::function<bool(double)>& AProgress);
    bool LoadJob(const std::function<bool(double)>& AProgress);
    void ShowResult(bool ASave);
    TDrives* LinkedDrives() const;
    TFiles* LinkedFiles() const;
    TFolders* LinkedFolders() const;

    std::string FFileName;
    bool FCanSaveThumbnails = false;
    bool FWithThumbnailsOnly = false;
    bool FOperationResult = false;
    bool FIncorrectVersion = false;
    bool FCanAbort = false;
    std::vector<TDriveAdded> FDrivesAdded;
    std::vector<TDriveAdded> FLastDrivesAdded;
    std::string FLastError;
    TDrives* FDrives = nullptr;
    TFiles* FFiles = nullptr;
    TFolders* FFolders = nullptr;
};

// The program-wide instance.
extern TSaveAnalysisInfo SaveAnalysisInfo;
