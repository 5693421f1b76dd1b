// The XFS analyser. So far it recognises the volume and fills the drive's facts; the
// folder walk and file data come with the full analyser.
#pragma once

#include <cstdint>
#include <vector>

#include "core/e_uDriveInfo.h"

class TXFS {
public:
    // An XFS superblock ("XFSB", big-endian) at AStart.
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Parses the structure at AStart of the buffer into the drive record.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Re-reads it from the drive's own sectors.
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);

private:
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch);
};

extern TXFS* XFS;
