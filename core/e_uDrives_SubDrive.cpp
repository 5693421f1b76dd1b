// A sub-drive: a new entry under a drive, for each volume the analysis of
// a whole disk (or the full-analysis scan) finds on it.
#include "e_uDrives.h"
#include "e_uLanguage.h"

std::int32_t TDrives::AddSubdrive(std::int32_t ADriveNumber, std::int32_t ADriveIcon)
{
    try {
        const TDriveInfo* parent = Get(ADriveNumber);
        if (!parent)
            return -1;
        TDriveInfo sub;
        ClearInfo(sub);
        sub.Caption = FormatLangText(Lang_e_Drives[20], {std::to_string(parent->SubDrives.size())});
        sub.Drive = parent->Drive;
        sub.DriveLetter = parent->DriveLetter;
        sub.DriveKind = parent->DriveKind;
        sub.DriveTypes = parent->DriveTypes;
        sub.DriveTypes.Exclude(TDriveType::dtPhysical).Include(TDriveType::dtVolume);
        sub.DriveIcon = ADriveIcon;
        sub.FirstSector = sub.DefaultFirstSector = parent->FirstSector;
        // In the parent's unit, as its FirstSector and SectorsCount count.
        sub.BytesPerSector = static_cast<std::int32_t>(SectorBytesOf(*parent));
        sub.DefaultBytesPerSector = sub.BytesPerSector;
        sub.SectorsCount = sub.DefaultSectorsCount = parent->SectorsCount;
        sub.DefaultSectorsPerCluster = parent->DefaultSectorsPerCluster;
        sub.DeepAnalysed = TAnalyseInformation::aiPartial;
        sub.IsSubDrive = true;
        List[static_cast<std::size_t>(ADriveNumber)].SubDrives.push_back(Count());
        const std::int32_t result = Add(sub, true);
        if (result < 0)
            List[static_cast<std::size_t>(ADriveNumber)].SubDrives.pop_back();
        return result;
    } catch (...) {
        return -1;
    }
}
