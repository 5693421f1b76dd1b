// The UFS1 and UFS2 analyser. So far it recognises a superblock in either
// byte order and fills the drive's facts; the folder walk and file data
// come with the full analyser.
#pragma once

#include <cstdint>
#include <vector>

#include "core/e_uDriveInfo.h"

class TUFS {
public:
    // A UFS1 or UFS2 superblock (magic at 1372) at AStart, either byte order.
    static bool IsPartitionUFS1(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    static bool IsPartitionUFS2(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Parses the superblock at AStart (UFS2 when AUFS2) into the drive record.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AUFS2);
    // Re-reads it from the drive's own sectors.
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);

private:
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AUFS2,
                      bool ALittleEndian, bool AScratch);
};

extern TUFS* UFS;
