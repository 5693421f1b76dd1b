/*
 * Gives a hex viewer the size of its source and any byte range of it, the source being either a
 * file or a drive. File reads pass through a temporary vector and are copied out; drive reads go
 * straight into the caller's buffer, split at 512-byte sector borders. Exceptions stop here: the
 * size becomes 0 and a read reports failure through its result.
 */
#include "preview/uHexViewerData.h"

#include <algorithm>
#include <cstring>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uSectors.h"

namespace {

// A drive's bytes read straight into ABuffer: the whole sectors in one
// read, a partial first and last sector through a sector of their own.
// Stops at the first short read; the bytes delivered before it.
std::uint32_t ReadDriveBytes(TDriveInfo* ADrive, std::uint8_t* ABuffer, std::int64_t ACount, std::int64_t APosition)
{
    constexpr std::int64_t unit = 512;
    const std::int64_t size = Drives->GetSize(ADrive, false);
    if (APosition >= size)
        return 0;
    // Cut at the drive's end, so a range running past it gives fewer bytes.
    const std::int64_t want = std::min(ACount, size - APosition);
    const std::int64_t first = FirstSector512(*ADrive);
    std::int64_t done = 0;
    std::uint8_t sector[unit];
    auto partial = [&](std::int64_t APos, std::int64_t ALength) {
        const std::int64_t from = APos % unit;
        const std::int64_t got = ReadSectors(ADrive, first + APos / unit, 1, sector, unit);
        // A short or negative result clamps to 0 or more, so `done` never moves back and the copy
        // stays within ALength.
        const std::int64_t n = std::clamp<std::int64_t>(got - from, 0, ALength);
        if (n > 0)
            std::memcpy(ABuffer + done, sector + from, static_cast<std::size_t>(n));
        done += n;
        return n == ALength;
    };
    // At position 700 with 1000 bytes wanted, this takes 324 bytes from offset 188 of sector 1;
    // one whole sector follows, then 164 bytes from sector 3.
    if (APosition % unit != 0 && !partial(APosition, std::min(want, unit - APosition % unit)))
        return static_cast<std::uint32_t>(done);
    const std::int64_t whole = (want - done) / unit;
    if (whole > 0) {
        // APosition + done is a multiple of 512 here, so the division loses nothing.
        const std::int64_t got = ReadSectors(ADrive, first + (APosition + done) / unit, whole, ABuffer + done, unit);
        done += std::clamp<std::int64_t>(got, 0, whole * unit);
        if (got < whole * unit)
            return static_cast<std::uint32_t>(done);
    }
    if (done < want)
        partial(APosition + done, want - done);
    return static_cast<std::uint32_t>(done);
}

}  // namespace

std::int64_t HexViewerDataSize(const THexViewerInfo& AInfo)
{
    try {
        if (AInfo.HexViewerObject == THexViewerObject::hvoFile)
            return std::max<std::int64_t>(AInfo.aFile.FileInfo.aSize, 0);
        if (AInfo.DriveInfo == nullptr || Drives == nullptr)
            return 0;
        return std::max<std::int64_t>(Drives->GetSize(AInfo.DriveInfo, true), 0);
    } catch (...) {
        return 0;
    }
}

bool ReadHexData(const THexViewerInfo& AInfo, std::uint8_t* ABuffer, std::int32_t ACount,
                 std::uint32_t& ABytesRead, std::int64_t APosition)
{
    ABytesRead = 0;
    try {
        if (ACount <= 0 || ABuffer == nullptr || APosition < 0)
            return false;
        std::vector<std::uint8_t> data;
        if (AInfo.HexViewerObject == THexViewerObject::hvoFile) {
            ReadFileData(data, AInfo.aFile, -1, APosition, ACount);
        } else {
            if (AInfo.DriveInfo == nullptr || Drives == nullptr)
                return false;
            ABytesRead = ReadDriveBytes(AInfo.DriveInfo, ABuffer, ACount, APosition);
            // True even with zero bytes, as at the drive's end; ABytesRead tells how much of the
            // buffer is valid.
            return true;
        }
        // The copy never exceeds ACount, whatever size the vector came back with.
        const std::size_t n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(ACount));
        if (n > 0)
            std::memcpy(ABuffer, data.data(), n);
        ABytesRead = static_cast<std::uint32_t>(n);
        return true;
    } catch (...) {
        return ABytesRead != 0;
    }
}
