// Block reads for the scans that walk a whole drive in order (the signature
// search, the full analysis, the lost-partition search).
#pragma once

#include <cstdint>
#include <memory>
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

// The blocks of a drive, read in order one step ahead of the scan that uses
// them, on a thread of its own: the scan's work on one block overlaps the
// read of the next (on a disk, the wait for it). The reader works on its own
// copy of the drive record, so the drive list may change meanwhile (the
// full analysis adds sub-drives). Each block is what ReadScanBlock gives.
// When no thread can be made the blocks are read in Next itself.
class TScanBlockReader {
public:
    // The blocks of ABlockSectors 512-byte sectors (the last one shorter)
    // from the absolute sector AFirst, ATotal sectors in all.
    TScanBlockReader(const TDriveInfo& ADrive, std::int64_t AFirst, std::int64_t ATotal,
                     std::int64_t ABlockSectors);
    ~TScanBlockReader();
    TScanBlockReader(const TScanBlockReader&) = delete;
    TScanBlockReader& operator=(const TScanBlockReader&) = delete;

    // The next block into ABuffer (whose old storage the reader reuses), its
    // first sector relative to AFirst and its sector count; false after the
    // last block.
    bool Next(std::vector<std::uint8_t>& ABuffer, std::int64_t& ARelativeFirst, std::int64_t& ACount);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
