// velmora-probe: a headless driver over the real engine, for tests and
// checks, not a user feature. Each command lives in its own file
// (probe_<command>.cpp) and defines one TProbeCommand; the table below
// lists them. Shared output and set-up helpers are in ProbeSupport.h.
// Built twice: whole (velmora-probe-preview) and without the commands that
// need the preview readers (velmora-probe-engine); the front in
// tools/front/ picks one by the command's name.
#include <cstdio>
#include <cstring>
#include <string>

#include "ProbeSupport.h"
#include "core/e_uLocalTime.h"
#include "core/e_uSaveFile.h"

// A const object at namespace scope has internal linkage in C++ unless it is declared extern, so
// these declarations and the definitions in the command files both carry the word. A new command
// needs a declaration here and a row in the table below. If it depends on the preview readers,
// both go under the same #ifndef, or the smaller build fails to link.
extern const TProbeCommand DrivesCommand;
extern const TProbeCommand ReadCommand;
extern const TProbeCommand ListCommand;
extern const TProbeCommand CatCommand;
extern const TProbeCommand FlsCompareCommand;
extern const TProbeCommand StreamsCommand;
#ifndef VELMORA_PROBE_ENGINE_ONLY
extern const TProbeCommand StructureCommand;
extern const TProbeCommand HexCommand;
extern const TProbeCommand HexFindCommand;
extern const TProbeCommand PreviewCommand;
#endif
extern const TProbeCommand StructureMapCommand;
extern const TProbeCommand FactsCommand;
extern const TProbeCommand FragmentsCommand;
extern const TProbeCommand SaveCommand;
extern const TProbeCommand RecoverCommand;
extern const TProbeCommand ZipCommand;
extern const TProbeCommand FtpUploadCommand;
extern const TProbeCommand FtpCommand;
extern const TProbeCommand ImageCommand;
extern const TProbeCommand SystemCommand;
extern const TProbeCommand FullCommand;
extern const TProbeCommand FindVolumesCommand;
extern const TProbeCommand DaiSaveCommand;
extern const TProbeCommand DaiLoadCommand;
extern const TProbeCommand WatchCommand;
extern const TProbeCommand RaidVendorsCommand;
extern const TProbeCommand RaidSearchCommand;

namespace {

// The table holds addresses, not copies: the address of an extern object is a constant, so the
// array is ready before dynamic initialisation starts and does not depend on the order in which
// the command files are initialised. Its order is the order in which the help lists the commands.
const TProbeCommand* const Commands[] = {
    &DrivesCommand,
    &ReadCommand,
    &ListCommand,
    &CatCommand,
    &FlsCompareCommand,
    &StreamsCommand,
#ifndef VELMORA_PROBE_ENGINE_ONLY
    &StructureCommand,
    &HexCommand,
    &HexFindCommand,
#endif
    &StructureMapCommand,
    &FactsCommand,
    &FragmentsCommand,
    &SaveCommand,
    &RecoverCommand,
    &ZipCommand,
    &FtpUploadCommand,
    &FtpCommand,
    &ImageCommand,
    &SystemCommand,
    &FullCommand,
    &FindVolumesCommand,
    &DaiSaveCommand,
    &DaiLoadCommand,
#ifndef VELMORA_PROBE_ENGINE_ONLY
    &PreviewCommand,
#endif
    &WatchCommand,
    &RaidVendorsCommand,
    &RaidSearchCommand,
};

// The caller picks the stream: requested help goes to standard output, where it can be piped, and
// help shown for a missing command goes to standard error, so a script reading the output sees no
// stray text.
void Usage(FILE* out)
{
    std::fputs(
        "usage: velmora-probe COMMAND ARGS...\n"
        "       velmora-probe --help\n"
        "\n"
        "A headless driver over the Velmora engine for tests and checks. It\n"
        "opens disk images read-only, loads the English language files from\n"
        "beside the probe or the folder above it (when present) and prints\n"
        "results in a stable form.\n"
        "\n"
        "Commands:\n",
        out);
    for (const TProbeCommand* c : Commands) {
        // Name and Synopsis are passed as arguments and Help goes through fputs, so a percent sign
        // in a command's text prints as it is. Help has to bring its own indentation and final
        // newline.
        std::fprintf(out, "\n  %s %s\n", c->Name, c->Synopsis);
        std::fputs(c->Help, out);
    }
    // Backslashes are doubled for the compiler, so "\\x2f" here prints as \x2f. The status numbers
    // are typed out in this text and have to be kept in step with the pe constants by hand.
    std::fputs(
        "\n"
        "Output: one record per line, fields separated by one tab. Numbers are\n"
        "plain decimal. Text fields are escaped so that a record never spans\n"
        "lines: \\\\ for a backslash, \\t, \\n, \\r, and \\xhh (two lower-case\n"
        "hexadecimal digits) for every other byte below 0x20 and for 0x7f; in\n"
        "file names (not in captions) \"/\" is written \\x2f. Other bytes (UTF-8\n"
        "text) are written as they are.\n"
        "\n"
        "Exit status: 0 success; 1 the work failed (an image cannot be opened\n"
        "or read, output cannot be written); 2 usage error (unknown command,\n"
        "wrong arguments, no such drive); 3 short read (what was read was\n"
        "written). Messages go to standard error.\n",
        out);
}

// The match is exact and case-sensitive, and the first row with the name wins. An unknown name
// gives nullptr, which main turns into a usage error.
const TProbeCommand* FindCommand(const char* AName)
{
    for (const TProbeCommand* c : Commands)
        if (std::strcmp(c->Name, AName) == 0)
            return c;
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[])
{
    KeepLocalTimeZoneLoaded();
    IgnoreFileSizeLimitSignal();
    try {
        if (argc < 2) {
            Usage(stderr);
            return peUsage;
        }
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            Usage(stdout);
            return peOK;
        }
        // The lookup comes before the language files are loaded, so a mistyped command ends
        // without engine set-up.
        const TProbeCommand* command = FindCommand(argv[1]);
        if (!command) {
            ProbeMessage(std::string("unknown command: ") + argv[1] + " (see --help)");
            return peUsage;
        }
        LoadProbeLanguage();
        // argc is at least 2 here, so the range is valid and may be empty. For "velmora-probe cat
        // disk.img 0 a" the command receives disk.img, 0 and a. The status is held back so that
        // the session closes after Run has returned and its local objects are gone.
        const int status = command->Run(TProbeArgs(argv + 2, argv + argc));
        CloseProbeSession();
        return status;
    } catch (...) {
        ProbeMessage("unexpected failure");
        return peFailed;
    }
}
