/*
 * Answers the preview's questions about a found file through replaceable handlers. Each public
 * method of TPreviewLink calls its handler inside a guard, most of them through Forward, and falls
 * back to a neutral value when the handler is empty or throws. ResetToDefaults installs handlers
 * that look at the program-wide Files model, mostly by way of RecordOf, which turns a file number
 * into a record or nullptr. They consult Files, Drives and FAT at the moment of the call, so they
 * follow whatever model is current.
 */
#include "preview/uPreviewLink.h"

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uModels.h"
#include "fs/windows/e_uFAT.h"

// The constructor installs the default handlers. They capture nothing and touch the model only
// when called, so it need not exist yet when this object is built.
TPreviewLink PreviewLink;

namespace {

// R is named at each call instead of being deduced: a neutral value of plain 0 would otherwise
// make R an int and cut a file size above 2 GiB.
template <typename R, typename F, typename... A>
R Forward(const F& AEvent, R ANeutral, A... AArgs)
{
    if (!AEvent)
        return ANeutral;
    try {
        return AEvent(AArgs...);
    } catch (...) {
        return ANeutral;
    }
}

// The record of a valid number, nullptr otherwise.
const TFile* RecordOf(std::int32_t FileNumber)
{
    // Files is tested first because the number can only be checked against an existing model. The
    // pointer leads into the model's own list, so use it at once and do not keep it.
    if (!Files || Files->IsWrongNumber(FileNumber))
        return nullptr;
    return &Files->List[static_cast<std::size_t>(FileNumber)];
}

}  // namespace

bool TPreviewLink::IsFileWrongNumber(std::int32_t FileNumber) const
{
    // Without a handler the answer is false, meaning not wrong; the default handler answers true
    // while there is no file model.
    return Forward<bool>(OnGetIsFileWrongNumber, false, FileNumber);
}
bool TPreviewLink::GetFileIsFolder(std::int32_t FileNumber) const
{
    return Forward<bool>(OnGetFileIsFolder, false, FileNumber);
}
std::string TPreviewLink::GetFileName(std::int32_t FileNumber) const
{
    return Forward<std::string>(OnGetFileName, std::string(), FileNumber);
}
std::int64_t TPreviewLink::GetFileSize(std::int32_t FileNumber) const
{
    return Forward<std::int64_t>(OnGetFileSize, 0, FileNumber);
}
bool TPreviewLink::GetFileDeleted(std::int32_t FileNumber) const
{
    return Forward<bool>(OnGetFileDeleted, false, FileNumber);
}
std::int32_t TPreviewLink::GetFileIconIndex(std::int32_t FileNumber) const
{
    // -1 stands for no icon, since 0 could be a real index; the default handler gives the same for
    // a number without a record.
    return Forward<std::int32_t>(OnGetFileIconIndex, -1, FileNumber);
}
std::int32_t TPreviewLink::GetFileDriveNumber(std::int32_t FileNumber) const
{
    return Forward<std::int32_t>(OnGetFileDriveNumber, 0, FileNumber);
}
bool TPreviewLink::GetFileThumbnailReceived(std::int32_t FileNumber) const
{
    return Forward<bool>(OnGetFileThumbnailReceived, false, FileNumber);
}
bool TPreviewLink::GetFirstClusters(std::int32_t FileIndex) const
{
    return Forward<bool>(OnGetFirstClusters, false, FileIndex);
}

void TPreviewLink::GetFileData(TByteDynArray& AResult, std::int32_t FileNumber, std::int64_t iStart,
                               std::int64_t iSize) const
{
    // Cleared before the handler is looked at, so bytes of an earlier file cannot pass for this
    // one's. After an exception a partly filled buffer is emptied again.
    AResult.clear();
    if (!OnGetFileData)
        return;
    try {
        OnGetFileData(AResult, FileNumber, iStart, iSize);
    } catch (...) {
        AResult.clear();
    }
}

bool TPreviewLink::GetFileRecord(std::int32_t FileNumber, TFile& ARecord) const
{
    if (!OnGetFileRecord)
        return false;
    try {
        // ARecord counts only when the result is true; on false it may hold whatever the caller
        // put there.
        return OnGetFileRecord(FileNumber, ARecord);
    } catch (...) {
        return false;
    }
}

void TPreviewLink::SetFileThumbnail(std::int32_t FileNumber, const TThumbnail& AThumbnail) const
{
    if (!OnSetFileThumbnail)
        return;
    // A failure to store is swallowed: the caller gets no sign and the record may stay without its
    // thumbnail.
    try {
        OnSetFileThumbnail(FileNumber, AThumbnail);
    } catch (...) {
    }
}

void TPreviewLink::ResetToDefaults()
{
    OnGetIsFileWrongNumber = [](std::int32_t N) { return !Files || Files->IsWrongNumber(N); };
    OnGetFileIsFolder = [](std::int32_t N) {
        const TFile* F = RecordOf(N);
        return F && F->FileInfo.blnFolder;
    };
    OnGetFileName = [](std::int32_t N) {
        const TFile* F = RecordOf(N);
        return F ? F->FileInfo.strName : std::string();
    };
    OnGetFileSize = [](std::int32_t N) -> std::int64_t {
        const TFile* F = RecordOf(N);
        return F ? F->FileInfo.aSize : 0;
    };
    OnGetFileDeleted = [](std::int32_t N) {
        const TFile* F = RecordOf(N);
        return F && F->FileInfo.blnDeleted;
    };
    OnGetFileIconIndex = [](std::int32_t N) -> std::int32_t {
        const TFile* F = RecordOf(N);
        return F ? F->FileInfo.IconIndex : -1;
    };
    OnGetFileDriveNumber = [](std::int32_t N) -> std::int32_t {
        const TFile* F = RecordOf(N);
        return F ? F->FileInfo.aDriveNumber : 0;
    };
    OnGetFileThumbnailReceived = [](std::int32_t N) {
        const TFile* F = RecordOf(N);
        return F && F->FileInfo.Thumbnail.Received;
    };
    // Not a plain query: on a FAT32 drive it may change the stored record, which is why Info is a
    // reference into the list and not a copy.
    OnGetFirstClusters = [](std::int32_t N) {
        if (!Files || Files->IsWrongNumber(N) || !Drives)
            return false;
        TFileInfo& Info = Files->List[static_cast<std::size_t>(N)].FileInfo;
        // The drive number comes from the record and is checked before it indexes Drives->List.
        if (Drives->IsWrongNumber(Info.aDriveNumber))
            return false;
        // A deleted FAT32 entry may have lost the high half of its first
        // cluster; the analyser picks the likeliest candidate in place.
        if (Drives->List[static_cast<std::size_t>(Info.aDriveNumber)].FileSystem ==
                TFileSystem::fsFAT32 &&
            FAT)
            FAT->ChangeFileFirstCluster(Info);
        // Counted after the possible change above, so the answer describes the updated list. One
        // cluster or none gives false.
        return Info.FirstClusters.size() > 1;
    };
    OnGetFileData = [](TByteDynArray& AResult, std::int32_t N, std::int64_t AStart,
                       std::int64_t ASize) {
        const TFile* F = RecordOf(N);
        // Without a record AResult stays as GetFileData left it, empty.
        if (F)
            ReadFileData(AResult, *F, -1, AStart, ASize);
    };
    OnGetFileRecord = [](std::int32_t N, TFile& ARecord) {
        const TFile* F = RecordOf(N);
        if (!F)
            return false;
        ARecord = *F;
        return true;
    };
    OnSetFileThumbnail = [](std::int32_t N, const TThumbnail& AThumbnail) {
        // The number is checked at the time of storing; a thumbnail for a number that is no longer
        // valid is dropped.
        if (Files && !Files->IsWrongNumber(N))
            Files->List[static_cast<std::size_t>(N)].FileInfo.Thumbnail = AThumbnail;
    };
}
