#include "e_uRaid.h"

TRaid* Raid = nullptr;

std::uint32_t TRaid::ReadSectors(const TDriveInfo* DriveInfo, std::int64_t StartingSector,
                                 std::int64_t SectorCount, void* Buffer, std::uint32_t BytesPerSector)
{
    // The set's layout mapping is not built yet: nothing is delivered.
    (void)DriveInfo;
    (void)StartingSector;
    (void)SectorCount;
    (void)Buffer;
    (void)BytesPerSector;
    return 0;
}
