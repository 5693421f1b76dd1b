// Block reads for the scans that walk a whole drive in order (the signature
// search, the full analysis, the lost-partition search).
#pragma once

#include <cstdint>
#include <functional>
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

// Work on a block that depends on its bytes alone (facts about its
// positions that the scan would otherwise work out itself): done with the
// read, off the scan's thread, so it must touch nothing the scan changes.
// ABlock holds ACount 512-byte sectors; AFacts is the block's own vector to
// fill (its old storage reused).
using TScanBlockPrepare =
    std::function<void(const std::vector<std::uint8_t>& ABlock, std::int64_t ACount, std::vector<std::uint32_t>& AFacts)>;

// The blocks of a drive, read in order ahead of the scan that uses them, on
// threads of their own: the scan's work on one block overlaps the reads of
// the next (on a disk, the wait for them). The reader works on its own copy
// of the drive record, so the drive list may change meanwhile (the full
// analysis adds sub-drives). Each block is what ReadScanBlock gives. When no
// thread can be made the blocks are read (and prepared) in Next itself.
class TScanBlockReader {
public:
    // The blocks of ABlockSectors 512-byte sectors (the last one shorter)
    // from the absolute sector AFirst, ATotal sectors in all. With
    // APrepare, each block is prepared after its read; with AThreads above
    // 1, that many threads read and prepare blocks side by side (a
    // compressed image is read by one).
    TScanBlockReader(const TDriveInfo& ADrive, std::int64_t AFirst, std::int64_t ATotal,
                     std::int64_t ABlockSectors, TScanBlockPrepare APrepare = {}, unsigned AThreads = 1);
    ~TScanBlockReader();
    TScanBlockReader(const TScanBlockReader&) = delete;
    TScanBlockReader& operator=(const TScanBlockReader&) = delete;

    // The next block into ABuffer (whose old storage the reader reuses), its
    // first sector relative to AFirst and its sector count; false after the
    // last block.
    bool Next(std::vector<std::uint8_t>& ABuffer, std::int64_t& ARelativeFirst, std::int64_t& ACount);
    // The same with the block's prepared facts (empty without a preparer).
    bool Next(std::vector<std::uint8_t>& ABuffer, std::vector<std::uint32_t>& AFacts, std::int64_t& ARelativeFirst,
              std::int64_t& ACount);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
