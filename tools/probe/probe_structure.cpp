// velmora-probe structuremap IMAGE DRIVE: the metadata structures of an
// entry as its analyser lists them for the hex viewer.
#include <string>

#include "ProbeSupport.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"

namespace {
// Declared ahead because the command record below points at this function, while its body names
// that record for usage errors.
int RunStructure(const TProbeArgs& AArgs);
}  // namespace

// A const object at namespace scope has internal linkage by default; extern is what lets other
// source files refer to it.
extern const TProbeCommand StructureMapCommand = {
    "structuremap",
    "IMAGE DRIVE",
    "    Mounts IMAGE as drives does, describes entry DRIVE as the drive list\n"
    "    does (its file system's tables loaded) and prints its structure\n"
    "    list, one record per structure in the list's order: group caption;\n"
    "    record caption; sector or block (what the address counts); the\n"
    "    address as the list holds it; live or deleted. Captions are escaped.\n"
    "    An entry whose file system has no such list (the hex viewer builds\n"
    "    ext rows itself) exits with 1 and a message.\n",
    RunStructure,
};

namespace {

int RunStructure(const TProbeArgs& AArgs)
{
    if (AArgs.size() != 2)
        return ProbeUsageError(StructureMapCommand, "structuremap takes an image and a drive number");
    // The analysers exist while the image is mounted, as for list.
    CreateEngineModels();
    CreateEngineAnalysers();
    // Frees the analysers on each return below, the failed ones included. Locals die in reverse
    // order, so copy and map, declared later, are gone before the analysers are.
    struct TFree {
        ~TFree() { FreeEngineAnalysers(); }
    } freeAnalysers;
    if (!OpenProbeImages({AArgs[0]}))
        return peFailed;
    const TDriveInfo* drive = ProbeDriveArg(AArgs[1]);
    if (!drive)
        return peUsage;
    const TAnalyserRow& row = AnalyserRowOf(drive->FileSystem);
    // GetStructureMap may be null in a row, which means the file system has no list. This has to
    // be checked before the call further down.
    if (!row.GetStructureMap) {
        ProbeMessage(std::string("no structure list for ") + FileSystemName(drive->FileSystem));
        return peFailed;
    }
    // The record as describing the volume leaves it (header, checkpoint, tables).
    TDriveInfo copy = *drive;
    // This hook is optional as well, but without it the run simply goes on with the plain copy. It
    // fills in the copy because the drive list's own record is const here.
    if (row.GetDriveInfo) row.GetDriveInfo(&copy, false);
    TStructureMap map;
    row.GetStructureMap(&copy, map);
    for (const TStructureGroup& g : map)
        for (std::int64_t i = 0; i < g.Size(); ++i) {
            const TStructureRecord r = g.At(i);
            // The unit belongs to the group, so records of one group share it. A record at address
            // 2048 in a group with AddressInSectors set ends in sector, 2048, live unless it is
            // marked deleted.
            PrintRecord({EscapeFieldText(g.Name, false), EscapeFieldText(r.Name, false),
                         g.AddressInSectors ? "sector" : "block", std::to_string(r.Address),
                         r.Deleted ? "deleted" : "live"});
        }
    return peOK;
}

}  // namespace
