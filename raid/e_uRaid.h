// The RAID engine as the sector path sees it: reads of an assembled RAID
// entry are mapped onto its member drives. The program-wide instance Raid is
// created by start-up code (and by tests that need it); until then RAID
// entries read nothing.
#pragma once

#include <cstdint>

#include "core/e_uDriveInfo.h"

class TRaid {
public:
    // Reads SectorCount sectors of BytesPerSector bytes of the RAID entry
    // from StartingSector into Buffer; returns the bytes delivered, 0 on
    // failure. Member disks are read back through ReadDriveSectors.
    std::uint32_t ReadSectors(const TDriveInfo* DriveInfo, std::int64_t StartingSector,
                              std::int64_t SectorCount, void* Buffer, std::uint32_t BytesPerSector);
};

extern TRaid* Raid;
