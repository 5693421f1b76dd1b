// APFS's steps of the full analysis (the lost-partition protocol of the
// analyser table): volume superblocks, physical objects that place a lost
// container, and file-system tree leaves met anywhere on the scanned drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

void APFSPartRecDoBeforeAnalyse();
// buf holds consecutive sectors of drive ADriveNumber from absolute sector
// AFirstSector on.
void APFSPartRecAnalyseSectors(const std::vector<std::uint8_t>& buf, std::int32_t ADriveNumber, std::int64_t AFirstSector);
// Binds the newest container the engine found that reaches the sector
// (relative to the drive) as a sub-drive and walks its volumes.
void APFSPartRecAnalyseForNewDrive(std::int32_t ADriveNumber, std::int64_t ASectorNumber);
void APFSPartRecDoAfterAnalyse(std::int32_t ADriveNumber);

// Of the last scan: the tree leaves it parsed (those read by the bound
// volumes' walks are not), and the most bytes its lists held at once.
std::int64_t APFSPartRecLeavesParsed();
std::size_t APFSPartRecPeakBytes();
