// Weak neutral stand-ins for the routines of e_uExternals.h until their
// own modules land. A real (strong) definition replaces one when its object
// is linked; delete each stub when its real routine exists.
#include "e_uExternals.h"

#define VELMORA_STUB __attribute__((weak))

VELMORA_STUB std::string GetRaidVendorName(TRaidManufacturer) { return {}; }

VELMORA_STUB TDriveInfo GetRaidPhysical(const TRaidInfo& ARaidInfo)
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

VELMORA_STUB std::string GetAPFSContainerCaption(const TDriveInfo*) { return {}; }
