// velmora-probe streams IMAGE DRIVE PATH | streams IMAGE --file N: the data
// streams of a found file.
#include <cstdio>

#include "ProbeFound.h"
#include "ProbeSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"

namespace {

// Prints the data streams of one found file, one record each, in the order GetNamedStreams returns
// them. The shared helper parses the arguments, opens the image and yields the file's index in
// Files->List, which is meaningful only after it has succeeded.
int RunStreams(const TProbeArgs& AArgs);

}  // namespace

extern const TProbeCommand StreamsCommand = {
    "streams",
    "IMAGE DRIVE PATH | IMAGE --file N",
    "    Mounts and analyses IMAGE as list does and prints one record per\n"
    "    stream of one found file (chosen as cat chooses it), in the order\n"
    "    its file system lists them: stream number (what cat --stream\n"
    "    takes); attribute type in hexadecimal (0x80); type name; size in\n"
    "    bytes; system or named; the name, escaped. Nothing for a file\n"
    "    system without streams.\n",
    RunStreams,
};

namespace {

int RunStreams(const TProbeArgs& AArgs)
{
    TProbeFoundFiles found;
    std::int32_t index = -1;
    // A nonzero result is the exit code to pass on; zero means index is set and the list can be
    // read.
    if (const int opened = ProbeOpenNamedEntry(StreamsCommand, AArgs, nullptr, true, found, index))
        return opened;
    for (const TNamedStream& s : GetNamedStreams(Files->List[static_cast<std::size_t>(index)])) {
        char type[32];
        // The cast matches the type that the format expects; a value of 128 prints as 0x80.
        std::snprintf(type, sizeof type, "0x%llx", static_cast<unsigned long long>(s.Type));
        PrintRecord({std::to_string(s.Number), type, EscapeFieldText(s.TypeName, false), std::to_string(s.Size),
                     s.IsSystem ? "system" : "named", EscapeFieldText(s.Name, true)});
    }
    // Checks the flush so that records lost in a failed write give a failure exit code.
    return std::fflush(stdout) == 0 ? peOK : peFailed;
}

}  // namespace
