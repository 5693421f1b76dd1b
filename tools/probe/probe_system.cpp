// velmora-probe system: this machine's drive list, as the window fills it.
#include <string>

#include "ProbeSupport.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uDrives.h"
#include "core/e_uModels.h"
#include "core/linux/e_uLinuxStorage.h"

namespace {
int RunSystem(const TProbeArgs& AArgs);
}  // namespace

extern const TProbeCommand SystemCommand = {
    "system",
    "",
    "    Fills the drive list from this machine (mounted volumes, the\n"
    "    partitions and gaps of every disk, the disks) and prints it as the\n"
    "    drives command does. Devices are opened read-only; a disk that may\n"
    "    not be read is listed all the same, with a note on standard error.\n",
    RunSystem,
};

namespace {

int RunSystem(const TProbeArgs& AArgs)
{
    if (!AArgs.empty())
        return ProbeUsageError(SystemCommand, "no arguments expected");
    // No image is passed, as the list is to come from the machine itself. Drives is used only once
    // this call has succeeded.
    if (!OpenProbeImages({}))
        return peFailed;
    // An unreadable disk only causes a note: the loop neither stops the run nor changes the exit
    // code, and ProbeMessage keeps these lines apart from the records that follow.
    for (const TBlockDevice& d : LinuxStorage().BlockDevices())
        if (!d.Readable)
            ProbeMessage("cannot open " + d.Path + " for reading: its partitions are not read (run with the rights to read disks)");
    Drives->Fill();
    PrintDriveList();
    return peOK;
}

}  // namespace
