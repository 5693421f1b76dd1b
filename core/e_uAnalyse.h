// Analysis dispatch, file-data read-back and the program-wide state that
// long work shares: the busy flags that stop it, the progress events through
// which it reports, and the mode flags that tell the file model whether a
// full analysis runs.
//
// There is no analyser base class: each dispatcher picks the analyser of a
// drive by its row in the analyser table (e_uAnalyserTable.h). Everything here runs on the
// user-interface thread; a long job lets pending events run
// (ProcessMessages) between steps and polls its busy flag.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e_uDriveInfo.h"
#include "e_uFileInfo.h"
#include "e_uSets.h"

// What a full analysis searches for; atDeep is the signature search.
enum class TPartRecAnalyseType : std::uint8_t {
    atFAT, atExFAT, atNTFS, atReFS, atAPFS, atHFS, atExtX, atReiserFS, atXFS, atUFS, atDeep
};
using TPartRecAnalyseTypes = TEnumSet<TPartRecAnalyseType, std::uint16_t>;

struct TPartRecAnalyseInfo {
    bool FullAnalyse = false;
    TPartRecAnalyseTypes AnalyseTypes;
};

// What the file list shows.
enum class TViewCategory : std::uint8_t { vcDrives, vcSubDrives, vcFiles, vcSearchResults };

// Busy flags: Stop clears one; the work it guards ends at its next check.
extern bool Analysing;
extern bool Recovering;
extern bool Searching;
// The first-cluster chooser's "Don't show in this session": every save
// walk clears it when it starts.
extern bool ChangeFirstClusterDontShow;
// The first-cluster chooser's last modal result (0 before the first).
extern std::int32_t ChangeFirstClusterLastResult;
extern bool MasterMode;
extern TPartRecAnalyseInfo PartRecAnalyseInfo;
extern bool LoadingAnalysisInfo;
extern double AnalyseProgressBase;
extern double AnalyseProgressScale;
extern bool FillingFolderTree;
extern bool FillingFileList;
extern TViewCategory ViewCategory;

using TOnAnalyseProgress = std::function<void(double APosition)>;
using TOnChangeAnalysingStatus = std::function<void(std::int32_t ADriveNumber, bool AStatus)>;
using TOnTaskbarProgressState = std::function<void(std::int32_t AState)>;
using TOnTaskbarProgressValue = std::function<void(std::int64_t AValue)>;
using TOnTimeEvent = std::function<void()>;
using TOnRecoveryProgress = std::function<void(std::int64_t ASize)>;

extern TOnAnalyseProgress OnAnalyseProgress;
extern TOnChangeAnalysingStatus OnChangeAnalysingStatus;
extern TOnTaskbarProgressState OnSetTaskbarProgressState;
extern TOnTaskbarProgressValue OnSetTaskbarProgressValue;
extern TOnTimeEvent OnTimePause;
extern TOnTimeEvent OnTimeContinue;
// Previews the main window's selected file again (after its first cluster
// was changed); unassigned without a window.
extern TOnTimeEvent OnChangePreview;
extern TOnRecoveryProgress OnSetRecoveryProgress;
extern TOnRecoveryProgress OnAddRecoveryProgress;

// Guarded callers of the events above: nothing happens when unassigned,
// and no exception of a receiver comes back.
void ReportAnalyseProgress(double APosition);
void ReportSetRecoveryProgress(std::int64_t ASize);
void ReportAddRecoveryProgress(std::int64_t ASize);
void ReportTaskbarProgressState(std::int32_t AState);
void ReportTaskbarProgressValue(std::int64_t AValue);

// True when the analysis that runs, or is about to run, is a full one.
bool IsPartRecAnalyse();

// The callback of every analyser's GetFiles: setting CanBreak stops it.
using TOnFilesGotten =
    std::function<void(PDriveInfo ADriveInfo, const TFileArray& AFiles, bool& CanBreak)>;
using TFileData = std::vector<std::uint8_t>;

// A named data stream of a found file (NTFS and ReFS); Number is what
// ReadFileData takes as ADSNumber.
struct TNamedStream {
    std::int32_t Number = -1;
    std::string Name;
    std::int64_t Size = 0;
    bool IsSystem = false;
    std::int64_t Type = 0;   // the attribute type (0x80 for data)
    std::string TypeName;    // "$DATA"; empty when the type has none
};

struct TFileReadContext;  // e_uAnalyserTable.h

// What the dispatchers call on an analyser: the found-file operations of
// its row in the analyser table (e_uAnalyserTable.h).
struct TAnalyserOps {
    std::function<void(std::int32_t ADriveNumber)> AnalyseSystem;
    std::function<void(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                       const TOnFilesGotten& OnFilesGotten)>
        GetFiles;
    std::function<void(PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart,
                       std::int64_t ASize, std::int32_t ADSNumber, TFileReadContext& AContext)>
        GetFileData;
    std::function<std::int64_t(const TFile& AFile)> GetSizeOnDisk;
    std::function<std::vector<TNamedStream>(const TFile& AFile)> GetNamedStreams;
};

// Whether the file system has an analyser that analyses volumes (its row
// in the analyser table, or a test's stand-in); false for fsUnknown and for
// file systems whose row is empty or only recognises them.
bool HasAnalyser(TFileSystem AFileSystem);

// Tests: an analyser standing in for one file system (nullptr removes it).
void SetAnalyserOverride(TFileSystem AFileSystem, std::shared_ptr<const TAnalyserOps> AOps);

// Every analysis of a drive starts here: raises the analysing status,
// clears the drive's earlier results and runs the fast analysis of the
// volume or of every volume of a disk (or the full analysis when asked);
// always lowers the status and resets the progress at the end.
void AnalyseDrive(std::int32_t ADriveNumber);
void AnalyseVolume(std::int32_t ADriveNumber);
void AnalysePhysicalDrive(std::int32_t ADriveNumber);
// The signature scan of a drive alone; the caller raises Analysing.
void SignatureAnalyseDrive(std::int32_t ADriveNumber);
// After an analysis of the drive: Lang_e_Message[7] when nothing was found
// because its block device refused to open for lack of rights.
void WarnAboutRights(std::int32_t ADriveNumber);
// The drive's entries without touching the file model; empty for an
// unknown file system.
void GetDriveFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                   const TOnFilesGotten& OnFilesGotten);
// The one way to read a found file's data: up to ASize bytes from AStart
// (ADSNumber -1: the main data, else a named stream's number). AResult is
// shorter or empty at the end of the data or on a read failure, and left
// as passed for a drive whose analyser does not exist.
void ReadFileData(TFileData& AResult, const TFile& AFile, std::int32_t ADSNumber,
                  std::int64_t AStart, std::int64_t ASize);
// The same for a reader that reads one file piece after piece: AContext
// keeps the read's own state between the calls (one context per reader and
// file; see e_uAnalyserTable.h).
void ReadFileData(TFileData& AResult, const TFile& AFile, std::int32_t ADSNumber,
                  std::int64_t AStart, std::int64_t ASize, TFileReadContext& AContext);
// Makes AContext's reads of AFile independent of the drive list (see
// TDetachedFileRead), so that a reader may run them on another thread.
// Call on the drive list's thread. False when the file's drive is unknown
// or a RAID set (whose reads go through the RAID module); the reads then
// ask the drive list as before.
bool DetachFileRead(TFileReadContext& AContext, const TFile& AFile);
// The bytes the file occupies on its volume (ADriveInfo: its drive); the
// file's own size when no analyser knows.
std::int64_t GetFileSizeOnDisk(const TDriveInfo* ADriveInfo, const TFile& AFile);
// The file's named streams; empty for file systems without them.
std::vector<TNamedStream> GetNamedStreams(const TFile& AFile);
