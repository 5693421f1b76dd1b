// The FAT operations that name a drive by its number in the drive list or
// hand entries to the file model.
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "e_uFAT.h"

void TFAT::AnalyseSystem(std::int32_t ADriveNumber)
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

std::int64_t TFAT::GetSizeOnDisk(const TFile& AFile) const
{
    try {
        return GetSizeOnDisk(Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr, AFile);
    } catch (...) {
        return AFile.FileInfo.aSize;
    }
}

void TFAT::ChangeFileFirstCluster(TFileInfo& AFileInfo)
{
    try {
        ChangeFileFirstCluster(Drives ? Drives->Get(AFileInfo.aDriveNumber) : nullptr, AFileInfo);
    } catch (...) {
    }
}

void TFAT::GetFileFragments(TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        GetFileFragments(Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr, AFile, AResult);
    } catch (...) {
    }
}

const TAnalyserOps& FATAnalyserOps()
{
    static const TAnalyserOps ops{
        [](std::int32_t ADriveNumber) {
            if (FAT) FAT->AnalyseSystem(ADriveNumber);
        },
        [](PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
            if (FAT) FAT->GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
        },
        [](PDriveInfo ADriveInfo, TFileData& AResult, TFile& AFile, std::int64_t AStart, std::int64_t ASize,
           std::int32_t) {
            if (FAT) FAT->GetFileData(ADriveInfo, AResult, AFile, AStart, ASize, 0);
        },
        [](const TFile& AFile) { return FAT ? FAT->GetSizeOnDisk(AFile) : AFile.FileInfo.aSize; },
        nullptr,
    };
    return ops;
}
