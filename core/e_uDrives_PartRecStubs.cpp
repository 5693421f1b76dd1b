// Neutral stand-ins for the drive-list operations of the lost-partition
// search and the full-analysis scan, until those modules land; delete each
// one when its real body exists.
#include "e_uDrives.h"

void TDrives::Find(std::int32_t, std::int64_t, std::int64_t, TFileSystems) {}
void TDrives::PartRecClearInfo(std::int32_t) {}
std::int32_t TDrives::AddSubdrive(std::int32_t, std::int32_t) { return -1; }
std::int32_t TDrives::PartRecAddSubdrive(std::int32_t, TFileSystem) { return -1; }
void TDrives::PartRecApplyFoundDriveInfoToDrive(std::int32_t, std::int32_t) {}
void TDrives::PartRecCheckForExistPartition(std::int32_t, std::int64_t, const std::vector<std::uint8_t>&,
                                            std::int32_t)
{
}
void TDrives::PartRecCheckForNewPartition(std::int32_t, std::int64_t, const std::vector<std::uint8_t>&,
                                          std::int32_t)
{
}
void TDrives::PartRecCheckSubDrivesForEnd(std::int64_t, bool) {}
void TDrives::PartRecDoAfterAnalyse(std::int32_t) {}
