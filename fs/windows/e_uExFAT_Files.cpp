// The exFAT operations that name a drive by its number in the drive list
// or hand entries to the file model, and the dispatch entries.
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uPartRec.h"
#include "e_uExFAT.h"

// Connects callers that know only a drive number to the TexFAT overloads that work on a drive
// record. The member functions look the number up in Drives, pass the record on and let no
// exception out, so a failed call ends quietly with whatever result it had reached. The two tables
// at the end let the rest of the program call exFAT through plain function entries, which forward
// to the global exFAT instance.
void TexFAT::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) {
            ReportAnalyseProgress(0.0);
            return;
        }
        AnalyseDrive(d, ADriveNumber, [](const TFileInfo& AInfo, std::int64_t AParent) {
            if (Files) Files->Add(AInfo, AParent, true);
        });
    } catch (...) {
    }
}

std::int64_t TexFAT::GetSizeOnDisk(const TFile& AFile) const
{
    try {
        return GetSizeOnDisk(Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr, AFile);
    } catch (...) {
        return AFile.FileInfo.aSize;
    }
}

void TexFAT::GetFileFragments(TFile& AFile, TFileFragments& AResult)
{
    // Cleared before the try block, so a lookup that throws cannot leave the fragments of an
    // earlier file in the list.
    AResult.clear();
    try {
        GetFileFragments(Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr, AFile, AResult);
    } catch (...) {
    }
}

// The table is built once, on the first call, but its entries test exFAT each time they run. It
// can therefore be fetched before the instance exists; until then size on disk falls back to the
// file's plain size.
const TAnalyserOps& ExFATAnalyserOps()
{
    static const TAnalyserOps ops{
        [](std::int32_t ADriveNumber) {
            if (exFAT) exFAT->AnalyseSystem(ADriveNumber);
        },
        [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
            if (exFAT) exFAT->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
        },
        [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart, std::int64_t ASize,
           std::int32_t) {
            // The entry's last parameter is ignored and 0 is passed in its place.
            if (exFAT) exFAT->GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0);
        },
        [](const TFile& AFile) { return exFAT ? exFAT->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize; },
        nullptr,
    };
    return ops;
}

const TPartRecOps& ExFATPartRecOps()
{
    static const TPartRecOps ops = [] {
        TPartRecOps o;
        o.PartRecAnalyseForNewDrive = [](const TPartRecBuffer& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                                         std::int64_t ASectorNumber) {
            if (exFAT) exFAT->PartRecAnalyseForNewDrive(buf, AStart, ADriveNumber, ASectorNumber);
        };
        o.PartRecAnalyseSector = [](const TPartRecBuffer& buf, std::int32_t AStart, std::int32_t ASubDrive,
                                    std::int64_t ASectorNumber, bool) {
            if (exFAT) exFAT->PartRecAnalyseSector(buf, AStart, ASubDrive, ASectorNumber);
        };
        // Works from the candidate record alone, ignoring buffer and start position; without an
        // instance it answers false.
        o.PartRecGetFoundDriveInfo = [](TDriveInfo& ACandidate, const TPartRecBuffer&, std::int32_t) {
            return exFAT && exFAT->GetDriveInfo(&ACandidate);
        };
        return o;
    }();
    return ops;
}
