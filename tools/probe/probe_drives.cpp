// velmora-probe drives IMAGE...: the drive list, one entry per line.
#include <string>

#include "ProbeSupport.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFormat.h"
#include "core/e_uModels.h"

namespace {

// Members in the enumeration's order joined with ","; "-" when empty.
std::string DriveTypesText(const TDriveTypes& ATypes)
{
    std::string out;
    for (unsigned n = 0; n <= static_cast<unsigned>(TDriveType::dtVMWare); ++n) {
        const auto t = static_cast<TDriveType>(n);
        if (!ATypes.Has(t))
            continue;
        if (!out.empty())
            out += ',';
        out += DriveTypeName(t);
    }
    return out.empty() ? "-" : out;
}

int RunDrives(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand DrivesCommand = {
    "drives",
    "IMAGE...",
    "    Mounts each image as the program's \"dsk_file\" command does (the\n"
    "    image as a disk, or as a volume when a file system starts at its\n"
    "    first sector, then the partitions and gaps of its partition table)\n"
    "    and prints the drive list, one entry per line, tab-separated:\n"
    "      INDEX  TYPES  FILESYSTEM  FIRSTSECTOR  SECTORS  BYTESPERSECTOR  CAPTION\n"
    "    TYPES: the drive types by name in their order (dtPhysical, dtVolume,\n"
    "    dtRemovable, dtRaid, dtFound, dtMounted, dtVirtual, dtVMWare) joined\n"
    "    with \",\", \"-\" for none; FILESYSTEM: fsUnknown, fsFAT12, fsFAT32...;\n"
    "    FIRSTSECTOR, SECTORS, BYTESPERSECTOR as the record holds them;\n"
    "    CAPTION escaped.\n",
    RunDrives,
};

namespace {

int RunDrives(const TProbeArgs& AArgs)
{
    if (AArgs.empty())
        return ProbeUsageError(DrivesCommand, "no image given");
    if (!OpenProbeImages(AArgs))
        return peFailed;
    for (std::int32_t i = 0; i < Drives->Count(); ++i) {
        const TDriveInfo& d = *Drives->Get(i);
        PrintRecord({std::to_string(i), DriveTypesText(d.DriveTypes), FileSystemName(d.FileSystem),
                     std::to_string(d.FirstSector), std::to_string(d.SectorsCount),
                     std::to_string(d.BytesPerSector), EscapeFieldText(d.Caption, false)});
    }
    return peOK;
}

}  // namespace
