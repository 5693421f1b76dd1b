/*
 * Stands between the save and the global file and drive lists: each question or write is a method
 * that calls a replaceable handler. Ask runs most of these calls and puts a neutral value in place
 * of an unset or throwing handler, so callers need no error handling of their own. ResetToDefaults
 * installs handlers that answer from Files and Drives. One link is made at program start and
 * reached through the RecoveryMasterLink pointer.
 */
#include "recovery/e_uRecoveryLink.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"

namespace {

// TResult is deduced from the neutral value, which therefore has to have the exact return type:
// std::int64_t{0}, not a plain 0. The neutral value is built before the handler runs, even when it
// is not needed.
template <typename TResult, typename TEvent, typename... TArgs>
TResult Ask(const TEvent& AEvent, TResult ANeutral, TArgs&&... AArgs)
{
    try {
        if (AEvent)
            return AEvent(std::forward<TArgs>(AArgs)...);
    } catch (...) {
    }
    return ANeutral;
}

// The entry of a valid file number, else nullptr.
TFile* Entry(std::int32_t AFileNumber)
{
    if (!Files || Files->IsWrongNumber(AFileNumber))
        return nullptr;
    // Points into the list itself, so a change made through it stays with the entry.
    return &Files->List[static_cast<std::size_t>(AFileNumber)];
}

// Reports a failure for the path that was asked for, so TFolderSave::Record lists the file as
// failed instead of losing it.
TSaveResult NothingWritten(const TSavePath& APath)
{
    TSaveResult r;
    r.Status = TSaveStatus::ssCreateFailed;
    r.Path = APath;
    return r;
}

}  // namespace

TRecoveryMasterLink* RecoveryMasterLink = nullptr;

bool TRecoveryMasterLink::IsFileWrongNumber(std::int32_t AFileNumber) const
{
    // The false given without a handler differs from the default handler, which calls a number
    // wrong when there is no file list.
    return Ask(OnGetIsFileWrongNumber, false, AFileNumber);
}

bool TRecoveryMasterLink::GetFileIsFolder(std::int32_t AFileNumber) const
{
    return Ask(OnGetFileIsFolder, false, AFileNumber);
}

std::string TRecoveryMasterLink::GetFileName(std::int32_t AFileNumber) const
{
    return Ask(OnGetFileName, std::string(), AFileNumber);
}

std::int64_t TRecoveryMasterLink::GetFileSize(std::int32_t AFileNumber) const
{
    return Ask(OnGetFileSize, std::int64_t{0}, AFileNumber);
}

bool TRecoveryMasterLink::GetFileDeleted(std::int32_t AFileNumber) const
{
    return Ask(OnGetFileDeleted, false, AFileNumber);
}

std::int32_t TRecoveryMasterLink::GetFileIconIndex(std::int32_t AFileNumber) const
{
    return Ask(OnGetFileIconIndex, std::int32_t{-1}, AFileNumber);
}

std::int32_t TRecoveryMasterLink::GetFileDriveNumber(std::int32_t AFileNumber) const
{
    // 0 can also be the number of a real drive, so a caller that must tell them apart has to check
    // the file number first.
    return Ask(OnGetFileDriveNumber, std::int32_t{0}, AFileNumber);
}

std::int64_t TRecoveryMasterLink::GetFileFirstCluster(std::int32_t AFileNumber) const
{
    return Ask(OnGetFileFirstCluster, std::int64_t{0}, AFileNumber);
}

bool TRecoveryMasterLink::IsFiltered(std::int32_t AFileNumber, bool AIsParentDeleted,
                                     bool AShowExisting, bool AShowDeleted) const
{
    // True means the file passes the show switches. The neutral false therefore leaves files out
    // when there is no handler.
    return Ask(OnGetIsFiltered, false, AFileNumber, AIsParentDeleted, AShowExisting, AShowDeleted);
}

bool TRecoveryMasterLink::IsFiltered(bool AIsFileDeleted, bool AIsParentDeleted, bool AShowExisting,
                                     bool AShowDeleted) const
{
    // Chosen when the first argument is a bool: it judges a deleted state alone, without a file
    // number, as RecoverFolder needs for its folders.
    return Ask(OnGetIsFiltered2, false, AIsFileDeleted, AIsParentDeleted, AShowExisting, AShowDeleted);
}

std::vector<std::int64_t> TRecoveryMasterLink::GetParentClusters(std::int32_t ADriveNumber,
                                                                 std::int64_t ANumber) const
{
    return Ask(OnGetParentClusters, std::vector<std::int64_t>(), ADriveNumber, ANumber);
}

std::vector<std::uint8_t> TRecoveryMasterLink::GetFileData(std::int32_t AFileNumber, std::int64_t AStart,
                                                           std::int64_t ASize) const
{
    return Ask(OnGetFileData, std::vector<std::uint8_t>(), AFileNumber, AStart, ASize);
}

TSaveResult TRecoveryMasterLink::Recovery(std::int32_t AFileNumber, const TSaveTarget& ATarget,
                                          const TSavePath& APath, TSaveClash AClash) const
{
    return Ask(OnRecovery, NothingWritten(APath), AFileNumber, ATarget, APath, AClash);
}

std::vector<TSaveResult> TRecoveryMasterLink::RecoveryAllADS(std::int32_t AFileNumber,
                                                             const TSaveTarget& ATarget,
                                                             const TSavePath& APath) const
{
    // An empty list also stands for a file without streams, so the caller finds nothing to record.
    return Ask(OnRecoveryAllADS, std::vector<TSaveResult>(), AFileNumber, ATarget, APath);
}

void TRecoveryMasterLink::GetSelectedFiles(TSelectedFiles& ASelectedFiles, bool& ARecoveryExisting,
                                           bool& ARecoveryDeleted) const
{
    // Does its own catching because the answer comes back through the references and not as a
    // value. Without a handler they keep what the caller put in, which RunRecovery relies on for
    // its show switches.
    try {
        if (OnGetSelectedFiles)
            OnGetSelectedFiles(ASelectedFiles, ARecoveryExisting, ARecoveryDeleted);
    } catch (...) {
    }
}

// OnGetSelectedFiles is not set here, so the owner of the selection has to provide it; until then
// RunRecovery sees an empty selection and ends at once.
void TRecoveryMasterLink::ResetToDefaults()
{
    // The handlers capture nothing and read Files and Drives when called, so they may be installed
    // before those lists exist.
    OnGetIsFileWrongNumber = [](std::int32_t N) { return !Files || Files->IsWrongNumber(N); };
    OnGetFileIsFolder = [](std::int32_t N) {
        const TFile* f = Entry(N);
        return f && f->FileInfo.blnFolder;
    };
    OnGetFileName = [](std::int32_t N) {
        const TFile* f = Entry(N);
        return f ? f->FileInfo.strName : std::string();
    };
    OnGetFileSize = [](std::int32_t N) {
        const TFile* f = Entry(N);
        return f ? f->FileInfo.aSize : std::int64_t{0};
    };
    OnGetFileDeleted = [](std::int32_t N) {
        const TFile* f = Entry(N);
        return f && f->FileInfo.blnDeleted;
    };
    OnGetFileIconIndex = [](std::int32_t N) {
        const TFile* f = Entry(N);
        return f ? f->FileInfo.IconIndex : std::int32_t{-1};
    };
    OnGetFileDriveNumber = [](std::int32_t N) {
        const TFile* f = Entry(N);
        return f ? f->FileInfo.aDriveNumber : std::int32_t{0};
    };
    OnGetFileFirstCluster = [](std::int32_t N) {
        const TFile* f = Entry(N);
        return f ? f->FileInfo.FirstCluster : std::int64_t{0};
    };
    OnGetIsFiltered = [](std::int32_t N, bool AParentDeleted, bool AShowExisting, bool AShowDeleted) {
        return Files && Files->IsFiltered(N, AParentDeleted, AShowExisting, AShowDeleted);
    };
    OnGetIsFiltered2 = [](bool AFileDeleted, bool AParentDeleted, bool AShowExisting, bool AShowDeleted) {
        return TFiles::IsFiltered(AFileDeleted, AParentDeleted, AShowExisting, AShowDeleted);
    };
    OnGetParentClusters = [](std::int32_t ADrive, std::int64_t ANumber) {
        // A wrong drive number gives no children, so a folder on it is walked as empty.
        if (!Drives || Drives->IsWrongNumber(ADrive))
            return std::vector<std::int64_t>();
        return Drives->GetParentClusters(ADrive, ANumber);
    };
    OnGetFileData = [](std::int32_t N, std::int64_t AStart, std::int64_t ASize) {
        std::vector<std::uint8_t> data;
        // For a wrong file number data stays empty, the same answer Ask gives without a handler.
        if (const TFile* f = Entry(N))
            ReadFileData(data, *f, -1, AStart, ASize);
        return data;
    };
    OnRecovery = [](std::int32_t N, const TSaveTarget& ATarget, const TSavePath& APath, TSaveClash AClash) {
        TFile* f = Entry(N);
        if (!f)
            return NothingWritten(APath);
        // The first-cluster choice made while saving stays with the entry.
        return SaveFileToDisk(*f, ATarget, APath, -1, -1, AClash);
    };
    OnRecoveryAllADS = [](std::int32_t N, const TSaveTarget& ATarget, const TSavePath& APath) {
        TFile* f = Entry(N);
        if (!f)
            return std::vector<TSaveResult>();
        // A stream whose name is taken is numbered; no dialog is involved, unlike for the file
        // itself.
        return SaveFileStreams(*f, ATarget, APath, TSaveClash::scNumber);
    };
}

namespace {
// The static object below makes the link before main runs and removes it at exit. The order
// between source files is not fixed, so constructors of other static objects must not count on the
// link being there.
struct TLinkInit {
    TLinkInit()
    {
        RecoveryMasterLink = new TRecoveryMasterLink;
        RecoveryMasterLink->ResetToDefaults();
    }
    ~TLinkInit()
    {
        delete RecoveryMasterLink;
        // Code that runs later during exit finds a null pointer here, not the address of a deleted
        // object.
        RecoveryMasterLink = nullptr;
    }
} LinkInit;
}  // namespace
