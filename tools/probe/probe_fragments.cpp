// velmora-probe fragments IMAGE DRIVE PATH | IMAGE --file N: the sector
// runs of a found file's data.
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"

namespace {

int RunFragments(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand FragmentsCommand = {
    "fragments",
    "IMAGE DRIVE PATH | IMAGE --file N",
    "    Mounts and analyses IMAGE as list does (with --full as cat does) and\n"
    "    prints one record per run of the file's data, in file order, in the\n"
    "    volume's own sectors: first sector relative to the volume's start (-1\n"
    "    for a sparse stretch); first sector in the file; sector count. Exits\n"
    "    with 1 when the file system gives no map of the file.\n",
    RunFragments,
};

namespace {

int RunFragments(const TProbeArgs& AAllArgs)
{
    bool full = false;
    const TProbeArgs AArgs = ProbeTakeFullFlag(AAllArgs, full);
    TPartRecAnalyseInfo analysis;
    analysis.FullAnalyse = true;
    analysis.AnalyseTypes = {TPartRecAnalyseType::atFAT, TPartRecAnalyseType::atExFAT};
    TProbeFoundFiles found;
    std::int32_t index = -1;
    if (const int opened = ProbeOpenNamedEntry(FragmentsCommand, AArgs, full ? &analysis : nullptr, false, found, index))
        return opened;
    const TFile file = Files->List[static_cast<std::size_t>(index)];
    TDriveInfo* drive = Drives->Get(file.FileInfo.aDriveNumber);
    const TAnalyserRow& row = AnalyserRowOf(drive ? drive->FileSystem : TFileSystem::fsUnknown);
    if (!drive || file.FileInfo.aDeepAnalyse || !row.GetFileFragments) {
        ProbeMessage("no map of the file's data");
        return peFailed;
    }
    TFileFragments runs;
    row.GetFileFragments(drive, file, runs);
    if (runs.empty() && file.FileInfo.aSize > 0) {
        ProbeMessage("no map of the file's data");
        return peFailed;
    }
    for (const TFileFragment& r : runs)
        PrintRecord({std::to_string(r.FirstSectorInDrive), std::to_string(r.FirstSectorInFile), std::to_string(r.SectorCount)});
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
