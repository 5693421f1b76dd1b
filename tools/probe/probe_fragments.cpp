// velmora-probe fragments IMAGE DRIVE PATH | IMAGE --file N: the sector
// runs of a found file's data.
#include <algorithm>
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"

namespace {

// Finds one file of an analysed image and prints where its data lies, run by run.
// ProbeOpenNamedEntry turns the leading arguments into an index into Files->List, the file's drive
// selects an analyser row, and that row's callback fills the list of runs. A drive whose row has
// neither callback, or a file from the deep analysis, ends in peFailed.
int RunFragments(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand FragmentsCommand = {
    "fragments",
    "IMAGE DRIVE PATH | IMAGE --file N  [--stream NUMBER] [--full [--types LIST]]",
    "    Mounts and analyses IMAGE as list does (with --full as cat does, the\n"
    "    same types or --types LIST) and prints one record per run of the\n"
    "    file's data, in file order, in the volume's own sectors: first sector\n"
    "    relative to the volume's start (-1 for a sparse stretch); first sector\n"
    "    in the file; sector count; resident (the data lies inside the file's\n"
    "    own record, whose sector the run names) or nonresident. With --stream\n"
    "    NUMBER, the runs of that data stream (as streams numbers it; PATH may\n"
    "    then name a folder). Exits with 1 when the file system gives no map\n"
    "    of the file.\n",
    RunFragments,
};

namespace {

int RunFragments(const TProbeArgs& AAllArgs)
{
    bool full = false;
    TProbeArgs withOptions;
    TPartRecAnalyseInfo analysis;
    if (!ProbeTakeFullOptions(AAllArgs, withOptions, full, analysis))
        return ProbeUsageError(FragmentsCommand,
                               "--types takes a list of fat,exfat,ntfs,refs,apfs,hfs,extx,reiserfs,xfs,ufs,deep");
    // -1 stands for no --stream and is handed to GetStreamFragments unchanged.
    std::int64_t stream = -1;
    // Both forms, IMAGE DRIVE PATH and IMAGE --file N, take three words. The minimum keeps the end
    // iterator inside a shorter list.
    TProbeArgs AArgs(withOptions.begin(), withOptions.begin() + std::min<std::size_t>(withOptions.size(), 3));
    for (std::size_t i = 3; i < withOptions.size(); i += 2) {
        if (withOptions[i] != "--stream" || i + 1 >= withOptions.size())
            return ProbeUsageError(FragmentsCommand, "unknown option: " + withOptions[i]);
        // The upper bound matters because the number is cast to 32 bits further down.
        if (!ParseInt64Arg(withOptions[i + 1], stream) || stream < 0 || stream > INT32_MAX)
            return ProbeUsageError(FragmentsCommand, "--stream takes a stream number as streams prints it");
    }
    TProbeFoundFiles found;
    std::int32_t index = -1;
    if (const int opened =
            ProbeOpenNamedEntry(FragmentsCommand, AArgs, full ? &analysis : nullptr, stream >= 0, found, index))
        return opened;
    const TFile file = Files->List[static_cast<std::size_t>(index)];
    TDriveInfo* drive = Drives->Get(file.FileInfo.aDriveNumber);
    // The row is a reference and must be bound before the null test on drive, hence fsUnknown for
    // a file without a drive.
    const TAnalyserRow& row = AnalyserRowOf(drive ? drive->FileSystem : TFileSystem::fsUnknown);
    if (!drive || file.FileInfo.aDeepAnalyse || (!row.GetFileFragments && !row.GetStreamFragments)) {
        ProbeMessage("no map of the file's data");
        return peFailed;
    }
    std::int64_t size = file.FileInfo.aSize;
    if (stream >= 0) {
        // -1 marks the stream as not found, which keeps a stream of size 0 valid.
        size = -1;
        for (const TNamedStream& s : GetNamedStreams(file))
            if (s.Number == stream) size = s.Size;
        if (size < 0 || !row.GetStreamFragments) {
            ProbeMessage("no such stream: " + std::to_string(stream));
            return peFailed;
        }
    }
    TFileFragments runs;
    bool resident = false;
    // The stream callback is preferred because it also reports residency; with GetFileFragments
    // resident stays false.
    if (row.GetStreamFragments)
        row.GetStreamFragments(drive, file, static_cast<std::int32_t>(stream), runs, resident);
    else
        row.GetFileFragments(drive, file, runs);
    // No runs is an error just when there should be data: an empty file prints nothing and
    // succeeds.
    if (runs.empty() && size > 0) {
        ProbeMessage("no map of the file's data");
        return peFailed;
    }
    for (const TFileFragment& r : runs)
        PrintRecord({std::to_string(r.FirstSectorInDrive), std::to_string(r.FirstSectorInFile),
                     std::to_string(r.SectorCount), resident ? "resident" : "nonresident"});
    // Output is buffered, so a failed write may show up first at this flush.
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
