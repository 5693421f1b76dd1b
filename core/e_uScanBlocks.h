// Block reads for the scans that walk a whole drive in order (the signature
// search, the full analysis, the lost-partition search).
#pragma once

#include <cstdint>
#include <vector>

#include "e_uDriveInfo.h"

// Reads ACount 512-byte sectors at the absolute sector AStart of the drive
// into ABuffer (resized to ACount * 512 bytes). What the device does not
// deliver is read again sector by sector, and a sector that still fails is
// zero: a failed or short read never leaves bytes of an earlier block in the
// buffer. Returns the sectors delivered.
std::int64_t ReadScanBlock(const TDriveInfo* ADrive, std::int64_t AStart, std::int64_t ACount,
                           std::vector<std::uint8_t>& ABuffer);

// The drive's range in 512-byte sectors: its first sector and its count,
// scaled from the drive's own sector size when that is a multiple of 512.
void ScanRange512(const TDriveInfo* ADrive, std::int64_t& AFirstSector, std::int64_t& ASectorsCount);
