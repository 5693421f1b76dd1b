// velmora-probe list IMAGE [DRIVE]: the found files and folders.
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"

namespace {

// ListCommand below stores this function's address, and the body refers back to ListCommand, hence
// the early declaration.
int RunList(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand ListCommand = {
    "list",
    "IMAGE [DRIVE] [--full [--types LIST]] [--ids]",
    "    Mounts IMAGE as the \"dsk_file\" command does, runs the fast analysis\n"
    "    of every entry that holds a volume (or of entry DRIVE) as the analysis\n"
    "    wizard does, and prints one record per found file or folder in\n"
    "    file-list order: drive; file system (fsFAT32...); f file, d folder or\n"
    "    v virtual folder (negative first cluster); deleted or live; size in\n"
    "    bytes; modification time as held, to the nearest second\n"
    "    (YYYY-MM-DD HH:MM:SS, - when none); the path below the drive's top\n"
    "    entry, escaped names joined by \"/\"; the file-list index. The\n"
    "    drives' top entries take indexes but are not printed. With --ids\n"
    "    each record ends with the entry's first cluster (the MFT record\n"
    "    number on NTFS, as fls numbers inodes). With --full the analysis is\n"
    "    the full one, as \"full\" runs it (the same types), and the records\n"
    "    are what \"full\" prints without its drive lines.\n",
    RunList,
};

// The index goes straight into Files->List without a range check, so callers pass only indexes
// taken from the current list, as RunList does with Entries().
void PrintFoundRecord(const TProbeFoundFiles& AFound, std::int32_t i, bool AIds)
{
    const TFileInfo& f = Files->List[static_cast<std::size_t>(i)].FileInfo;
    const TDriveInfo* d = Drives->Get(f.aDriveNumber);
    // The folder test comes first, so a file stays "f" whatever its first cluster; a folder with
    // first cluster -5 gives "v", one with 5 gives "d". An entry whose drive is not found prints
    // as fsUnknown.
    std::vector<std::string> fields{std::to_string(f.aDriveNumber),
                                    FileSystemName(d ? d->FileSystem : TFileSystem::fsUnknown),
                                    !f.blnFolder ? "f" : f.FirstCluster < 0 ? "v" : "d",
                                    f.blnDeleted ? "deleted" : "live",
                                    std::to_string(f.aSize),
                                    ProbeDateTimeText(f.TimeStamp.dtModified),
                                    AFound.JoinedPathOf(i),
                                    std::to_string(i)};
    // Added last so that the other fields keep their positions with or without --ids.
    if (AIds) fields.push_back(std::to_string(f.FirstCluster));
    PrintRecord(fields);
}

namespace {

int RunList(const TProbeArgs& AArgs)
{
    std::int32_t drive = -1;
    TProbeArgs args;
    TPartRecAnalyseInfo analysis;
    bool full = false;
    // Takes the full-analysis options out first; the checks below see only what is left in args.
    if (!ProbeTakeFullOptions(AArgs, args, full, analysis))
        return ProbeUsageError(ListCommand, "--types takes a list of fat,exfat,ntfs,refs,apfs,hfs,extx,reiserfs,xfs,ufs,deep");
    // Recognised only as the last remaining argument: "IMAGE 2 --ids" leaves two arguments, while
    // "IMAGE --ids 2" keeps three and ends in the usage error.
    const bool ids = !args.empty() && args.back() == "--ids";
    if (ids) args.pop_back();
    if (args.empty() || args.size() > 2 || !ProbeOptionalDrive(args, 1, drive))
        return ProbeUsageError(ListCommand, "list takes an image, an optional drive number and --ids");
    TProbeFoundFiles found;
    // A null analysis pointer asks for the fast analysis, a set one for the full analysis with the
    // chosen types.
    if (!found.Open(args[0], drive, full ? &analysis : nullptr))
        return peFailed;
    for (const std::int32_t i : found.Entries())
        PrintFoundRecord(found, i, ids);
    // Standard output is buffered, so a failed write, on a full disk for instance, may show only
    // at this flush and must then change the exit code.
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
