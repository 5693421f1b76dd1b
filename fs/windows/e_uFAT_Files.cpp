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
        return GetSizeOnDisk(DriveOfFile(AFile), AFile);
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
        GetFileFragments(DriveOfFile(AFile), AFile, AResult);
    } catch (...) {
    }
}
