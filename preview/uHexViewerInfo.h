// The facts the hex viewer's information panel shows that depend on the
// file system: how a file's access time is written, whether its attributes
// mean anything, and the cluster (or block) geometry of a volume.
#pragma once

#include <cstdint>
#include <string>

#include "core/e_uDriveInfo.h"

// A file's access time: the date alone on FAT and exFAT (they keep no
// access time of day), date and time on NTFS to UFS2, empty otherwise.
std::string HexViewerAccessedText(TFileSystem AFileSystem, TDateTime AAccessed);
// The attribute group shows except on the Apple and Unix file systems.
bool HexViewerShowsAttributes(TFileSystem AFileSystem);
// The Apple and Unix file systems count blocks, the others clusters.
bool HexViewerCountsBlocks(TFileSystem AFileSystem);

struct THexViewerClusterGeometry {
    bool Blocks = false;  // the rows say "Sectors per block" and "Block size"
    std::int64_t SectorsPerCluster = 0;
    std::int64_t ClusterSize = 0;  // bytes
};
// From the file system's facts of ADrive; 0 and 0 for an unknown one.
THexViewerClusterGeometry HexViewerClusterGeometry(const TDriveInfo& ADrive);
