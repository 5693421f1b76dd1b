// velmora-probe drives IMAGE...: the drive list, one entry per line.
#include <string>

#include "ProbeSupport.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uFormat.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"

namespace {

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
    // Mounted with the analysers, as every other command and the program
    // mount: they give the volumes' own units and labels.
    CreateEngineModels();
    CreateEngineAnalysers();
    struct TFree {
        ~TFree() { FreeEngineAnalysers(); }
    } freeAnalysers;
    if (!OpenProbeImages(AArgs))
        return peFailed;
    PrintDriveList();
    return peOK;
}

}  // namespace
