// The APFS analyser. So far it recognises the volume and fills the drive's facts; the
// folder walk and file data come with the full analyser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"

// Where a container's and its volumes' metadata lie, in container blocks
// (-1: not found).
struct TAPFSContainerStructure {
    std::int64_t Superblock = -1, ObjectMap = -1, CheckpointDescriptor = -1, CheckpointData = -1;
};
struct TAPFSVolumeStructure {
    std::int64_t Superblock = -1, ObjectMap = -1, ExtentTree = -1, SnapshotTree = -1;
    std::string VolumeName;
};
struct TAPFSStructure {
    TAPFSContainerStructure Container;
    std::vector<TAPFSVolumeStructure> Volumes;
};

class TAPFS {
public:
    // A container superblock, or a lone volume superblock, at AStart.
    static bool IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Parses the structure at AStart of the buffer into the drive record.
    static bool GetDriveInfo(PDriveInfo ADriveInfo, const std::vector<std::uint8_t>& buf, std::int32_t AStart);
    // Re-reads it from the drive's own sectors.
    static bool GetDriveInfo(PDriveInfo ADriveInfo);
    static bool IsSystemFilled(const TDriveInfo* ADriveInfo);
    // The container's newest valid superblock (block 0 or a checkpoint's
    // copy), its object map and checkpoint areas, and each volume the
    // superblock names, found through the object map. False when no
    // container superblock can be read (a lone volume's drive included).
    static bool FillStructure(const TDriveInfo* ADriveInfo, TAPFSStructure& AStructure);
    // The Fletcher-64 checksum an APFS object keeps in its first 8 bytes.
    static bool IsObjectChecksumValid(const std::uint8_t* AData, std::size_t ASize);

private:
    static bool Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch);
};

extern TAPFS* APFS;
