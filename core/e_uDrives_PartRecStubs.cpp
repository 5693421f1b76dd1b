// Neutral stand-ins for the drive-list operations of the lost-partition
// search and the full-analysis scan, until those modules land; delete each
// one when its real body exists.
#include "e_uDrives.h"

// Weak: a real definition in another object replaces the stub when that
// object is linked. Delete each stub when its real body lands, so that the
// real one is always chosen.
#define VELMORA_STUB __attribute__((weak))

VELMORA_STUB void TDrives::Find(std::int32_t, std::int64_t, std::int64_t, TFileSystems) {}
VELMORA_STUB void TDrives::PartRecClearInfo(std::int32_t) {}
VELMORA_STUB std::int32_t TDrives::PartRecAddSubdrive(std::int32_t, TFileSystem) { return -1; }
VELMORA_STUB void TDrives::PartRecApplyFoundDriveInfoToDrive(std::int32_t, std::int32_t) {}
VELMORA_STUB void TDrives::PartRecCheckForExistPartition(std::int32_t, std::int64_t, const std::vector<std::uint8_t>&,
                                            std::int32_t)
{
}
VELMORA_STUB void TDrives::PartRecCheckForNewPartition(std::int32_t, std::int64_t, const std::vector<std::uint8_t>&,
                                          std::int32_t)
{
}
VELMORA_STUB void TDrives::PartRecCheckSubDrivesForEnd(std::int64_t, bool) {}
VELMORA_STUB void TDrives::PartRecDoAfterAnalyse(std::int32_t) {}
