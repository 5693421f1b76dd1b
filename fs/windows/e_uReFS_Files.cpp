// The ReFS operations that name a drive by its number in the drive list or
// hand entries to the file model, and the dispatch entry.
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "e_uReFS.h"

TReFS::TEntrySink TReFS::ModelSink(std::int32_t ADriveNumber)
{
    TEntrySink sink;
    sink.IsAdded = [](const TFileInfo& AInfo, std::int64_t AParent) {
        return Files && Files->IsAdded(AInfo, AParent);
    };
    sink.Add = [](const TFileInfo& AInfo, std::int64_t AParent) {
        if (Files) Files->Add(AInfo, AParent, true);
    };
    // The folders this drive already has at the end of the file model.
    sink.Existing = [ADriveNumber](std::unordered_map<std::int64_t, std::uint8_t>& AFolders) {
        if (!Files) return;
        for (auto it = Files->List.rbegin(); it != Files->List.rend(); ++it) {
            if (it->FileInfo.aDriveNumber != ADriveNumber) break;
            if (it->FileInfo.blnFolder) AFolders[it->FileInfo.FirstCluster] |= it->FileInfo.blnDeleted ? 2 : 1;
        }
    };
    return sink;
}

void TReFS::AnalyseSystem(std::int32_t ADriveNumber)
{
    try {
        TDriveInfo* d = Drives ? Drives->Get(ADriveNumber) : nullptr;
        if (!d) {
            ReportAnalyseProgress(0.0);
            return;
        }
        AnalyseDrive(d, ADriveNumber, true, ModelSink(ADriveNumber));
    } catch (...) {
    }
}

void TReFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult)
{
    GetFileFragments(DriveOfFile(AFile), AFile, AResult);
}

void TReFS::FillADS(const TFile& AFile, TADSDynArray& AResult)
{
    FillADS(DriveOfFile(AFile), AFile, AResult);
}

std::int64_t TReFS::GetSizeOnDisk(const TFile& AFile)
{
    return GetSizeOnDisk(DriveOfFile(AFile), AFile);
}

std::vector<TNamedStream> TReFS::GetNamedStreams(const TFile& AFile)
{
    std::vector<TNamedStream> result;
    TADSDynArray ads;
    FillADS(AFile, ads);
    for (std::size_t i = 0; i < ads.size(); ++i)
        result.push_back(TNamedStream{static_cast<std::int32_t>(i), ads[i].Name, ads[i].aSize, ads[i].IsSystem,
                                      ads[i].aType, ads[i].sType});
    return result;
}
