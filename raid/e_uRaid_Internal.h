// Helpers the RAID engine's files share: which members are present, and
// checked sector arithmetic.
#pragma once

#include <cstdint>

#include "core/e_uDriveInfo.h"

namespace RaidInternal {

// A member is present when its drive number names an entry of the
// program-wide drive list.
bool IsDrivePresent(std::int32_t ADriveNumber);
bool IsMemberPresent(const TRaidInfo& R, std::int64_t AColumn);

// ARow * ABlockSectors + AOffsetSectors, false when it does not fit Int64.
inline bool RowSector(std::int64_t ARow, std::int64_t ABlockSectors, std::int64_t AOffsetSectors,
                      std::int64_t& ASector)
{
    if (ARow < 0 || ABlockSectors <= 0)
        return false;
    __int128 v = static_cast<__int128>(ARow) * ABlockSectors + AOffsetSectors;
    if (v > INT64_MAX)
        return false;
    ASector = static_cast<std::int64_t>(v);
    return true;
}

}  // namespace RaidInternal
