// Saving a found file to the local file system.
//
// Every save happens below one target folder (TSaveTarget) that the user
// chose. Paths below it are lists of components, each one a single file
// name; the save walks them with openat from the target's descriptor,
// creates nothing through a symbolic link (O_NOFOLLOW, O_EXCL) and never
// replaces an existing file unless the caller says so. Data is read in
// pieces of 128 KiB, so memory does not grow with the file size, and every
// failure (create, write, short read, stop) comes back to the caller.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e_uFileInfo.h"

// A path below the target folder: folders first, the file name last.
using TSavePath = std::vector<std::string>;

enum class TSaveStatus : std::uint8_t {
    ssSaved,         // every byte written, file closed
    ssStopped,       // Recovering cleared (or the progress asked to stop): file removed
    ssShortRead,     // the data ended before the size: the file is what could be read
    ssExists,        // the name is taken and the clash rule keeps what is there
    ssBadName,       // a path component is not one valid file name
    ssCreateFailed,  // a folder or the file could not be created
    ssWriteFailed,   // writing or closing failed (full disk, size limit, I/O error)
};

// What to do when the target name is taken.
enum class TSaveClash : std::uint8_t {
    scKeep,     // keep the existing file; the save reports ssExists
    scNumber,   // write "name (2).ext", "name (3).ext", ... instead
    scReplace,  // remove the existing file (never a folder) and write anew
};

// Where a named stream went.
enum class TStreamStore : std::uint8_t { ssNone, ssExtendedAttribute, ssSideFile };

struct TSaveResult {
    TSaveStatus Status = TSaveStatus::ssCreateFailed;
    int Error = 0;                // errno of the call that failed, 0 when none
    TSavePath Path;               // the path actually written (after numbering)
    std::int64_t BytesWritten = 0;
    TStreamStore StreamStore = TStreamStore::ssNone;
    bool Saved() const { return Status == TSaveStatus::ssSaved; }
};

const char* SaveStatusName(TSaveStatus AStatus);

// The folder that a save may not leave. Opening it follows links (the
// user chose it); nothing below it does.
class TSaveTarget {
public:
    explicit TSaveTarget(const std::string& AFolder);
    ~TSaveTarget();
    TSaveTarget(const TSaveTarget&) = delete;
    TSaveTarget& operator=(const TSaveTarget&) = delete;

    bool IsOpen() const { return FFd >= 0; }
    int Error() const { return FError; }
    int Fd() const { return FFd; }
    const std::string& Folder() const { return FFolder; }

    // The folder below the target that the last save walked to stays open,
    // so that the files of one folder are made relative to its descriptor
    // instead of walking the path from the top for each. It is kept for
    // the thread that walked it; its descriptor stays valid until that
    // thread walks another folder or forgets it.
    //
    // The kept descriptor for the folder that walking AFolders with AClash
    // reaches (AUsed: the names used), or -1 when none is kept for it.
    int KeptFolder(const TSavePath& AFolders, TSaveClash AClash, TSavePath& AUsed) const;
    // Keeps AFd (opened by walking ARequested with AClash to AUsed); true
    // when the target took it (and closes it later), false when the caller
    // keeps it.
    bool KeepFolder(const TSavePath& ARequested, TSaveClash AClash, const TSavePath& AUsed, int AFd) const;
    // Closes the kept folder (one that vanished is walked again).
    void ForgetFolder() const;

private:
    int FFd = -1;
    int FError = 0;
    std::string FFolder;
    mutable std::mutex FKeptMutex;
    mutable int FKeptFd = -1;
    mutable TSavePath FKeptRequested, FKeptUsed;
    mutable TSaveClash FKeptClash = TSaveClash::scKeep;
    mutable std::thread::id FKeptThread;
};

// True when AName is taken (by anything, links not followed) in the folder
// AFolder below ATarget; false when it or the folder is missing. Creates
// nothing.
bool SaveNameExists(const TSaveTarget& ATarget, const TSavePath& AFolder, const std::string& AName);

// Reads up to ASize bytes from APos into AResult (cleared by the caller);
// shorter or empty at the end of the data or when it cannot be read.
using TSaveReadData = std::function<void(std::vector<std::uint8_t>& AResult, std::int64_t APos,
                                         std::int64_t ASize)>;
// Called after each piece with the bytes just written and the position;
// returning false stops the save.
using TSaveProgress = std::function<bool(std::int64_t AWritten, std::int64_t APos)>;

inline constexpr std::int64_t SavePieceBytes = 131072;

// Writes ASize bytes from AReadData to APath below ATarget. Missing folders
// are created; a component that is taken by something other than a folder
// (a file, a link) is handled by AClash like a file name. A file of one
// piece (SavePieceBytes) is read first and then made under its name at
// once; a larger one, and any replace, is written under a temporary name
// in the file's folder and takes its name once it holds everything that
// could be read. Either way the name holds the data read (whole, or short
// at a short read); a stop or a write failure leaves nothing under it,
// and BytesWritten tells how far it came. ATimes, when given, are set on a whole file only (times of
// 0 are left as the system sets them). Pieces of zeros are passed over
// with a seek, so the file keeps holes where its file system can.
TSaveResult SaveDataToFile(const TSaveTarget& ATarget, const TSavePath& APath, std::int64_t ASize,
                           const TSaveReadData& AReadData, const TTimeStamp* ATimes,
                           TSaveClash AClash, const TSaveProgress& AProgress = {});

// Creates the folder APath below ATarget (and its missing parents). An
// existing folder is used as it is; a name taken by a file or a link is
// handled by AClash. The result's Path holds the names used.
TSaveResult SaveFolder(const TSaveTarget& ATarget, const TSavePath& APath, TSaveClash AClash);

// A named stream of the saved file APath: a "user." extended attribute of
// that file where the target takes it (and the stream fits one), otherwise
// a side file named like the file with ":" and the stream name, cleaned
// like every file name. The result's StreamStore says which.
TSaveResult SaveStreamData(const TSaveTarget& ATarget, const TSavePath& APath,
                           const std::string& AStreamName, std::int64_t ASize,
                           const TSaveReadData& AReadData, TSaveClash AClash,
                           const TSaveProgress& AProgress = {});

// "name.ext" -> "name (k).ext" (a leading dot starts no extension), cut to
// one valid name length.
std::string NumberedFileName(const std::string& AName, int k);

// Writes one found file (ADSNumber -1) or one of its named streams to
// APath below ATarget, reading through ReadFileData in pieces of 128 KiB;
// ASize -1 takes the entry's size. Components longer than a name may be are
// shortened in place (the folders stay the same). The main data gets the
// entry's times and reports each piece through OnSetRecoveryProgress; a
// stream reports to AStreamProgress (0..1). Stops when Recovering is
// cleared. A deleted FAT32 file whose first-cluster chooser asks for every
// candidate is written once per candidate ("name (2).ext", ...). The
// entry's FirstCluster is the same afterwards. The result tells of every
// failure and of a stop.
TSaveResult SaveFileToDisk(TFile& AFile, const TSaveTarget& ATarget, const TSavePath& APath,
                           std::int32_t ADSNumber = -1, std::int64_t ASize = -1,
                           TSaveClash AClash = TSaveClash::scKeep,
                           const std::function<void(double)>& AStreamProgress = {});

// The bytes a save may pad a file that reads short up to: its size, but no
// more than its volume holds (a size field from a damaged disk may claim
// far more). The file's own size when its drive's size is unknown.
std::int64_t PaddedSizeBound(const TFile& AFile, std::int64_t ASize);

// Writes every named, non-system stream of the saved file APath (see
// SaveStreamData for where each one goes); one result per stream.
std::vector<TSaveResult> SaveFileStreams(TFile& AFile, const TSaveTarget& ATarget,
                                         const TSavePath& APath,
                                         TSaveClash AClash = TSaveClash::scNumber);

// A file-size limit (RLIMIT_FSIZE) kills a process that writes past it
// unless SIGXFSZ is ignored; ignored, the write fails with EFBIG and the
// save reports that file by name. Called first by the program and the probe.
void IgnoreFileSizeLimitSignal();

// Tests switch off extended attributes to reach the side-file form.
extern bool SaveStreamsAsExtendedAttributes;

// A local date-time (days since 1899-12-30) as seconds and nanoseconds
// since 1970 in UTC. False for 0 and for times the system cannot hold.
bool DateTimeToUTCFileTime(struct timespec& AFileTime, TDateTime ADateTime);
