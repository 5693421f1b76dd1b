// The HFS+ and HFSX analyser. So far it recognises the volume and fills the drive's facts; the
// folder walk and file data come with the full analyser.
#pragma once

#include <cstdint>
#include <vector>

#include "core/e_uDriveInfo.h"

// A special file of the volume: its catalog node ID and its first block.
struct THFSSystemFileOffset {
    std::int64_t ID = 0;
    std::uint32_t Block = 0;
};
// The volume header and its copy (sectors of the volume) and the special
// files the header names.
struct THFSStructure {
    std::vector<std::int64_t> VolumeHeaders;
    std::vector<THFSSystemFileOffset> SystemFiles;
};

class THFS {
public:
    // A volume header ("H+" or "HX") at AStart + 1024.
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Parses the structure at AStart of the buffer into the drive record.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Re-reads it from the drive's own sectors.
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    // The volume header and its copy, and the first blocks of the extents
    // (3), catalog (4), allocation (6), startup (7) and attributes (8)
    // files and of the journal (17, through the journal info block), each
    // only when the volume has it.
    static bool FillStructure(const TDriveInfo* ADriveInfo, THFSStructure& AStructure);

private:
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch);
};

extern THFS* HFS;
