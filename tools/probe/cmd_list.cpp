// velmora-probe list IMAGE [DRIVE]: the found files and folders, one line
// each, tab-separated: drive, file system, kind (f file, d folder, v virtual
// folder), deleted or live, size, modification time, path, file index.
#include <cstdio>

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "probe_Found.h"

int ProbeList(int argc, char* argv[])
{
    std::int32_t drive = -1;
    if (argc < 3 || argc > 4 || !ProbeDriveNumber(argc == 4 ? argv[3] : nullptr, drive)) {
        std::fputs("usage: velmora-probe list IMAGE [DRIVE]\n", stderr);
        return 2;
    }
    TProbeFoundFiles found;
    if (!found.Open(argv[2], drive))
        return 1;
    for (const std::int32_t i : found.Entries()) {
        const TFileInfo& f = Files->List[static_cast<std::size_t>(i)].FileInfo;
        const TDriveInfo* d = Drives->Get(f.aDriveNumber);
        const char kind = !f.blnFolder ? 'f' : f.FirstCluster < 0 ? 'v' : 'd';
        std::printf("%d\t%s\t%c\t%s\t%lld\t%s\t%s\t%d\n", f.aDriveNumber,
                    FileSystemName(d ? d->FileSystem : TFileSystem::fsUnknown), kind,
                    f.blnDeleted ? "deleted" : "live", static_cast<long long>(f.aSize),
                    ProbeDateTimeText(f.TimeStamp.dtModified).c_str(),
                    ProbeJoinPath(found.PathOf(i)).c_str(), i);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
