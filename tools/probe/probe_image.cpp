// velmora-probe image IMAGE DRIVE OUT [--compressed]: writes one entry of
// the drive list to an image file through TDrives::Save.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "ProbeSupport.h"
#include "core/e_uDiskImage.h"
#include "core/e_uDriveInfo.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uModels.h"
#include "core/e_uVMware.h"

namespace {
// Declared ahead because ImageCommand needs its address, while its body names ImageCommand in the
// usage error.
int RunImage(const TProbeArgs& AArgs);
}  // namespace

// A const at namespace scope is private to its source file by default; extern lets other files
// link to it.
extern const TProbeCommand ImageCommand = {
    "image",
    "IMAGE DRIVE OUT [--compressed]",
    "    Mounts IMAGE as the drives command does and writes entry DRIVE, all\n"
    "    its 512-byte sectors, to an image file: raw, or in the compressed\n"
    "    \".dsk\" format with --compressed. The file is named as the program\n"
    "    names it: OUT with its extension replaced by \".dsk\" (or \".dsk\"\n"
    "    appended). Prints one line, tab-separated:\n"
    "      FILE  SECTORS\n"
    "    FILE escaped. Exit 1 when the file cannot be written.\n",
    RunImage,
};

namespace {

int RunImage(const TProbeArgs& AArgs)
{
    // A fourth argument has to be the option itself, so the count alone decides compressed further
    // down.
    if (AArgs.size() < 3 || AArgs.size() > 4 || (AArgs.size() == 4 && AArgs[3] != "--compressed"))
        return ProbeUsageError(ImageCommand, "wrong arguments");
    if (!OpenProbeImages({AArgs[0]}))
        return peFailed;
    const TDriveInfo* d = ProbeDriveArg(AArgs[1]);
    if (!d)
        return peUsage;
    // ProbeDriveArg gave back only the entry, but Save wants its number, so the same text is
    // parsed again.
    std::int64_t number = 0;
    ParseInt64Arg(AArgs[1], number);
    const bool compressed = AArgs.size() == 4;
    // Converts the entry's own sectors to 512-byte ones: 1000 sectors of 4096 bytes become 8000. A
    // sector size below 512, zero included, counts as 512.
    const std::int64_t sectors = d->SectorsCount * std::max<std::int32_t>(d->BytesPerSector, 512) / 512;
    Drives->CanSave = true;
    const DskImage::TImageWriteResult result =
        Drives->Save(static_cast<std::int32_t>(number), 0, sectors, AArgs[2], compressed);
    // Save got OUT as typed; the messages and the record show the name derived from it.
    const std::string written = DskImage::ImageFileName(AArgs[2]);
    if (!result) {
        ProbeMessage("cannot write " + written + (result.Error.empty() ? "" : ": " + result.Error));
        return peFailed;
    }
    PrintRecord({EscapeFieldText(written, false), std::to_string(sectors)});
    return peOK;
}

}  // namespace
