// velmora-probe list IMAGE [DRIVE]: the found files and folders.
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"

namespace {

int RunList(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand ListCommand = {
    "list",
    "IMAGE [DRIVE]",
    "    Mounts IMAGE as the \"dsk_file\" command does, runs the fast analysis\n"
    "    of every entry that holds a volume (or of entry DRIVE) as the analysis\n"
    "    wizard does, and prints one record per found file or folder in\n"
    "    file-list order: drive; file system (fsFAT32...); f file, d folder or\n"
    "    v virtual folder (negative first cluster); deleted or live; size in\n"
    "    bytes; modification time as held, to the nearest second\n"
    "    (YYYY-MM-DD HH:MM:SS, - when none); the path below the drive's top\n"
    "    entry, escaped names joined by \"/\"; the file-list index. The\n"
    "    drives' top entries take indexes but are not printed.\n",
    RunList,
};

void PrintFoundRecord(const TProbeFoundFiles& AFound, std::int32_t i)
{
    const TFileInfo& f = Files->List[static_cast<std::size_t>(i)].FileInfo;
    const TDriveInfo* d = Drives->Get(f.aDriveNumber);
    PrintRecord({std::to_string(f.aDriveNumber), FileSystemName(d ? d->FileSystem : TFileSystem::fsUnknown),
                 !f.blnFolder ? "f" : f.FirstCluster < 0 ? "v" : "d", f.blnDeleted ? "deleted" : "live",
                 std::to_string(f.aSize), ProbeDateTimeText(f.TimeStamp.dtModified), ProbeJoinPath(AFound.PathOf(i)),
                 std::to_string(i)});
}

namespace {

int RunList(const TProbeArgs& AArgs)
{
    std::int32_t drive = -1;
    if (AArgs.empty() || AArgs.size() > 2 || !ProbeOptionalDrive(AArgs, 1, drive))
        return ProbeUsageError(ListCommand, "list takes an image and an optional drive number");
    TProbeFoundFiles found;
    if (!found.Open(AArgs[0], drive))
        return peFailed;
    for (const std::int32_t i : found.Entries())
        PrintFoundRecord(found, i);
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
