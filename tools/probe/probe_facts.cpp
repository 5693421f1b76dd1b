// velmora-probe facts IMAGE [DRIVE] [--groups]: the file-system record of
// each recognised entry, field by field, as its analyser row lists it.
#include <string>

#include "ProbeSupport.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uDrives.h"
#include "core/e_uFacts.h"
#include "core/e_uFormat.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"

namespace {
int RunFacts(const TProbeArgs& AArgs);
}  // namespace

extern const TProbeCommand FactsCommand = {
    "facts",
    "IMAGE [DRIVE] [--groups]",
    "    Mounts IMAGE as drives does, without analysing, and for every entry\n"
    "    with a recognised file system (or entry DRIVE) describes it as the\n"
    "    drive list does and prints its file system's own record (ExtXInfo,\n"
    "    XFSInfo, HFSInfo...) field by field in declaration order, one\n"
    "    record per field: drive number; field (nested records dotted,\n"
    "    array elements [i]: Journal.Inode, Volumes[0].VolumeName); value.\n"
    "    Numbers decimal, Booleans 0/1, date-times YYYY-MM-DD HH:MM:SS as\n"
    "    the record holds them (- for 0), UUIDs 32 lower-case hex digits,\n"
    "    text escaped. Per-group tables only with --groups\n"
    "    (Groups[g].FIELD). An entry whose file system lists no record\n"
    "    prints nothing; DRIVE naming such an entry exits with 1.\n",
    RunFacts,
};

namespace {

// Returns false when the file system's row has no GetFacts, and leaves it to the caller whether
// that is an error. A true result does not promise output, since the fact list may be empty.
bool PrintFactsOf(std::int32_t AIndex, const TDriveInfo& ADrive, bool AWithGroups)
{
    const TAnalyserRow& row = AnalyserRowOf(ADrive.FileSystem);
    if (!row.GetFacts)
        return false;
    // The record as describing the volume leaves it (with its group table
    // when the groups are asked for).
    TDriveInfo copy = ADrive;
    // Works on the copy, so the entry in the drive list stays as mounting left it. It has to run
    // before GetFacts, which reads what it fills in. Rows without this function are described from
    // the mounted record alone.
    if (row.GetDriveInfo) row.GetDriveInfo(&copy, AWithGroups);
    TFactList facts;
    TFactWriter writer(facts);
    row.GetFacts(copy, AWithGroups, writer);
    for (const TFact& f : facts)
        PrintRecord({std::to_string(AIndex), EscapeFieldText(f.Field, false), EscapeFieldText(f.Value, false)});
    return true;
}

int RunFacts(const TProbeArgs& AArgs)
{
    TProbeArgs args;
    bool withGroups = false;
    // --groups is accepted in any place and taken out, so that the count and the positions below
    // concern the image and the drive alone.
    for (const std::string& a : AArgs) {
        if (a == "--groups")
            withGroups = true;
        else
            args.push_back(a);
    }
    if (args.empty() || args.size() > 2)
        return ProbeUsageError(FactsCommand, "facts takes an image and an optional drive number");
    CreateEngineModels();
    CreateEngineAnalysers();
    // The destructor frees the analysers on each return path below, early errors included. It is
    // declared after they are created, so it has something to free.
    struct TFree {
        ~TFree() { FreeEngineAnalysers(); }
    } freeAnalysers;
    if (!OpenProbeImages({args[0]}))
        return peFailed;
    if (args.size() == 2) {
        const TDriveInfo* drive = ProbeDriveArg(args[1]);
        if (!drive)
            return peUsage;
        std::int64_t index = 0;
        // The result is not tested because ProbeDriveArg has just accepted the same text as an
        // existing drive. Parsing it again supplies the number that the records start with.
        ParseInt64Arg(args[1], index);
        if (!PrintFactsOf(static_cast<std::int32_t>(index), *drive, withGroups)) {
            ProbeMessage(std::string("no facts for ") + FileSystemName(drive->FileSystem));
            return peFailed;
        }
        return peOK;
    }
    // The result is ignored here: a volume whose file system lists no record is passed over, and
    // the exit status stays 0. A drive named on the command line is treated as a failure in that
    // case.
    for (std::int32_t i = 0; Drives && i < Drives->Count(); ++i)
        if (const TDriveInfo* drive = Drives->Get(i); drive && drive->FileSystem != TFileSystem::fsUnknown)
            PrintFactsOf(i, *drive, withGroups);
    return peOK;
}

}  // namespace
