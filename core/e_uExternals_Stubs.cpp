// Neutral stand-ins for the routines of e_uExternals.h until their own
// modules land. Delete each definition when the real one exists.
#include "e_uExternals.h"

bool MasterMode = false;
TPartRecAnalyseInfo PartRecAnalyseInfo;
bool Analysing = false;
bool LoadingAnalysisInfo = false;
bool FillingFolderTree = false;
bool FillingFileList = false;

bool IsPartRecAnalyse() { return MasterMode && PartRecAnalyseInfo.FullAnalyse; }
void AnalyseDrive(std::int32_t) {}
std::string GetSpecialFolderPath(std::int32_t) { return {}; }

bool RaidInfoSame(const TRaidInfo& A, const TRaidInfo& B)
{
    if (A.Manufacturer != B.Manufacturer || A.Status != B.Status || A.RaidType != B.RaidType ||
        A.BlockOrder != B.BlockOrder || A.BlockSize != B.BlockSize || A.DisksInGroup != B.DisksInGroup ||
        A.ParityGroupOffset != B.ParityGroupOffset || A.RotateParity != B.RotateParity ||
        A.RotateFirstParity != B.RotateFirstParity || A.Name != B.Name || A.Size != B.Size ||
        A.Disks.size() != B.Disks.size())
        return false;
    for (std::size_t i = 0; i < A.Disks.size(); ++i)
        if (A.Disks[i].DriveNumber != B.Disks[i].DriveNumber || A.Disks[i].Offset != B.Disks[i].Offset ||
            A.Disks[i].Size != B.Disks[i].Size)
            return false;
    return true;
}

std::string GetRaidTypeName(TRaidType, bool, bool) { return {}; }
std::string GetRaidVendorName(TRaidManufacturer) { return {}; }

TDriveInfo GetRaidPhysical(const TRaidInfo& ARaidInfo)
{
    // The disk record as the RAID engine builds it, without the level's name.
    TDriveInfo d;
    d.DriveTypes = {TDriveType::dtPhysical, TDriveType::dtRaid};
    d.FirstSector = 0;
    d.BytesPerSector = 512;
    d.SectorsCount = ARaidInfo.Size > 0 ? ARaidInfo.Size / 512 : 0;
    d.RaidInfo = ARaidInfo;
    d.DefaultRaidInfo = ARaidInfo;
    d.DefaultFirstSector = 0;
    d.DefaultBytesPerSector = 512;
    d.DefaultSectorsCount = d.SectorsCount;
    return d;
}

std::string GetAPFSContainerCaption(const TDriveInfo*) { return {}; }
