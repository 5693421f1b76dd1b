// velmora-probe read IMAGE DRIVE FIRST COUNT: raw sectors of an entry.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ProbeSupport.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uSectors.h"
#include "raid/e_uRaid.h"

namespace {

// Sectors handed to ReadSectors at a time: at most 1 MiB of 512-byte sectors.
constexpr std::int64_t ReadChunkBytes = 1 << 20;
// Stands in when an entry's sector size is zero or negative, so the size used below is positive
// and can be divided by.
constexpr std::int32_t DefaultBytesPerSector = 512;

int RunRead(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand ReadCommand = {
    "read",
    "IMAGE DRIVE FIRST COUNT",
    "    Mounts IMAGE as \"drives\" does and writes COUNT sectors of\n"
    "    drive-list entry DRIVE (an index as \"drives\" prints it), from its\n"
    "    sector FIRST on, to standard output, read through the engine's sector\n"
    "    path. Sectors are relative to the entry and of its BytesPerSector\n"
    "    (512 when that is 0). A read that ends early (past the entry's end\n"
    "    or the image's) writes what was read, says so on standard error and\n"
    "    exits with 3. On a RAID set, sectors that could neither be read nor\n"
    "    rebuilt read as zeros and standard error says \"incomplete\".\n",
    RunRead,
};

namespace {

// Checks the arguments, opens the image, limits the request to the entry and then copies it to
// standard output chunk by chunk through one buffer. All messages go to standard error, as
// standard output carries the raw sector bytes.
int RunRead(const TProbeArgs& AArgs)
{
    if (AArgs.size() != 4)
        return ProbeUsageError(ReadCommand, "read takes four arguments");
    std::int64_t first = 0, count = 0;
    if (!ParseInt64Arg(AArgs[2], first) || first < 0)
        return ProbeUsageError(ReadCommand, "FIRST must be a sector number: " + AArgs[2]);
    if (!ParseInt64Arg(AArgs[3], count) || count < 0)
        return ProbeUsageError(ReadCommand, "COUNT must be a sector count: " + AArgs[3]);
    if (!OpenProbeImages({AArgs[0]}))
        return peFailed;
    const TDriveInfo* drive = ProbeDriveArg(AArgs[1]);
    if (!drive)
        return peUsage;

    const std::int32_t bps = drive->BytesPerSector > 0 ? drive->BytesPerSector : DefaultBytesPerSector;
    // Keeps the later arithmetic within 64 bits: count times bps, and the entry's start plus first
    // plus count. With 512-byte sectors the largest count is 18014398509481983. FirstSector is
    // tested for a negative value before it is subtracted, so the subtraction itself cannot
    // overflow.
    if (count > INT64_MAX / bps || drive->FirstSector < 0 ||
        first > INT64_MAX - count - drive->FirstSector)
        return ProbeUsageError(ReadCommand, "FIRST and COUNT reach beyond any drive");
    // The entry's own sectors only; an entry of unknown length is read until
    // the sector path stops.
    std::int64_t wanted = count;
    // For an entry of 100 sectors, FIRST 90 and COUNT 20 leave 10 sectors, and FIRST 100 leaves
    // none.
    if (drive->SectorsCount > 0)
        wanted = first >= drive->SectorsCount ? 0 : std::min(count, drive->SectorsCount - first);
    // Gives 2048 sectors of 512 bytes or 256 of 4096; the lower bound of 1 still allows progress
    // when a single sector is larger than the chunk.
    const std::int64_t chunkSectors = std::max<std::int64_t>(1, ReadChunkBytes / bps);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(chunkSectors) * static_cast<std::size_t>(bps));

    std::int64_t done = 0;
    std::uint64_t bytesWritten = 0;
    // A request cut down to the entry's end counts as short from the start, even if every read
    // below succeeds.
    bool shortRead = wanted < count;
    bool incomplete = false;
    const bool raid = drive->DriveTypes.Has(TDriveType::dtRaid);
    while (done < wanted) {
        const std::int64_t n = std::min(chunkSectors, wanted - done);
        const std::uint64_t asked = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(bps);
        // Capped at the amount asked for, so the write below cannot run past the sectors this
        // chunk holds.
        const std::uint64_t got = std::min<std::uint64_t>(
            ReadSectors(drive, drive->FirstSector + first + done, n, buf.data(), bps), asked);
        // Asked after each chunk and never reset, so one bad chunk marks the whole run.
        if (raid && Raid && Raid->LastDriveNil())
            incomplete = true;
        if (got > 0 && std::fwrite(buf.data(), 1, got, stdout) != got) {
            ProbeMessage("cannot write to standard output");
            return peFailed;
        }
        bytesWritten += got;
        // The part that did arrive has already been written; reading on would leave a gap in the
        // output.
        if (got < asked) {
            shortRead = true;
            break;
        }
        done += n;
    }
    // Output is buffered, so a full disk may show up only here.
    if (std::fflush(stdout) != 0) {
        ProbeMessage("cannot write to standard output");
        return peFailed;
    }
    // A message only: zero-filled sectors do not change the exit code.
    if (incomplete)
        ProbeMessage("incomplete: sectors of the RAID set could not be read or rebuilt and read as zeros");
    if (shortRead) {
        // Measured against the original COUNT, not the reduced one: 10 of 20 sectors of 512 bytes
        // reads as 5120 of 10240 bytes.
        ProbeMessage("short read: " + std::to_string(bytesWritten) + " of " +
                     std::to_string(static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(bps)) +
                     " bytes");
        return peShortRead;
    }
    return peOK;
}

}  // namespace
