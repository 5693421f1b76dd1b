// velmora-probe find IMAGE [DRIVE] [FIRST COUNT]: the lost-partition search.
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uModels.h"

namespace {

int RunFind(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand FindVolumesCommand = {
    "find",
    "IMAGE [DRIVE] [FIRST COUNT]",
    "    Mounts IMAGE as the \"dsk_file\" command does and runs the lost-partition\n"
    "    search over entry DRIVE (default: the image's whole-disk entry), from\n"
    "    its sector FIRST on for COUNT sectors (512-byte sectors relative to\n"
    "    the entry; default the whole entry), for every file system. Prints one\n"
    "    line as \"drives\" does for each volume found or found again, as the\n"
    "    search reports it.\n",
    RunFind,
};

namespace {

int RunFind(const TProbeArgs& AArgs)
{
    // One, two or four arguments are valid. Three would be a FIRST without its COUNT.
    if (AArgs.empty() || AArgs.size() > 4 || AArgs.size() == 3)
        return ProbeUsageError(FindVolumesCommand, "find takes an image, an optional drive and an optional range");
    std::int32_t drive = -1;
    std::int64_t first = 0, count = -1;
    if (!ProbeOptionalDrive(AArgs, 1, drive) ||
        (AArgs.size() == 4 && (!ParseInt64Arg(AArgs[2], first) || !ParseInt64Arg(AArgs[3], count) || first < 0 ||
                               count < 0)))
        return ProbeUsageError(FindVolumesCommand, "DRIVE, FIRST and COUNT are whole numbers");
    // Mounting alone, as the search dialog finds the drive list.
    TProbeFoundFiles models;
    // Read before mounting, so it becomes the number of the first entry the image adds. That entry
    // is the default drive, and a lower number is refused below as not belonging to this image.
    const std::int32_t firstEntry = Drives->Count();
    if (!OpenProbeImages({AArgs[0]}))
        return peFailed;
    if (drive < 0)
        drive = firstEntry;
    const TDriveInfo* d = Drives->Get(drive);
    if (!d || drive < firstEntry) {
        ProbeMessage("no drive " + std::to_string(drive) + " in " + AArgs[0]);
        return peUsage;
    }
    // A negative count means no range was given, as typed negatives were refused above. The search
    // then runs from sector 0 over the whole entry, while a typed COUNT of 0 stays 0.
    if (count < 0)
        count = d->SectorsCount;
    // Find hands its results over through this callback, which prints a record at the moment of
    // each report. It is set just before the search and cleared after it, so other changes to the
    // drive list print nothing.
    Drives->OnFound = [](std::int32_t AIndex) { PrintDriveRecord(AIndex); };
    Drives->Find(drive, first, count, {});
    Drives->OnFound = nullptr;
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
