// HFS+ in the full analysis: the volumes the engine's own header search
// found are bound as sub-drives and analysed (catalog walk, journal pass).
#include "core/e_uDrives.h"
#include "core/e_uAnalyse.h"
#include "e_uHFS.h"

void THFS::PartRecDoBeforeAnalyse()
{
    FAddedVolumes.clear();
}

void THFS::PartRecBindVolume(std::int32_t ADriveNumber)
{
    FAddedVolumes.push_back(ADriveNumber);
    AnalyseCatalog(ADriveNumber, false);
    if (Analysing) AnalyseJournalArea(ADriveNumber, false);
}

void THFS::PartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber)
{
    try {
        if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
        const TDriveInfo* parent = Drives->Get(ADriveNumber);
        if (!parent) return;
        const std::int64_t position = FirstSector512(*parent) + ASectorNumber;
        const auto& found = Drives->PartRecInfo.FoundDrives;
        std::int32_t pick = -1;
        for (std::size_t k = found.size(); k-- > 0 && pick < 0;)
            if (found[k].FileSystem == TFileSystem::fsHFS && FirstSector512(found[k]) + SectorsCount512(found[k]) >= position)
                pick = static_cast<std::int32_t>(k);
        if (pick < 0) return;
        const std::int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, TFileSystem::fsHFS);
        if (Drives->IsWrongNumber(n)) return;
        Drives->PartRecApplyFoundDriveInfoToDrive(n, pick);
        if (TDriveInfo* d = Drives->Get(n)) GetDriveInfo(d);
        PartRecBindVolume(n);
    } catch (...) {
    }
}

void THFS::PartRecDoAfterAnalyse(std::int32_t)
{
    FAddedVolumes.clear();
}
