// velmora-probe: a headless driver over the real engine, for tests and
// checks. See Usage() for the commands and output formats.
#include <cstdio>
#include <cstring>
#include <string>

#include "probe_Found.h"

static void Usage(FILE* out)
{
    std::fputs(
        "usage: velmora-probe COMMAND ARGS...\n"
        "\n"
        "A headless driver over the Velmora engine for tests and checks.\n"
        "\n"
        "  list IMAGE [DRIVE]      mounts IMAGE, runs the fast analysis of each entry\n"
        "                          that holds a volume (or of entry DRIVE) and prints\n"
        "                          one line per found file or folder, tab-separated:\n"
        "                          drive, file system, f/d/v (file, folder, virtual\n"
        "                          folder), deleted/live, size, modification time\n"
        "                          (YYYY-MM-DD HH:MM:SS, - when none), path below the\n"
        "                          drive's top entry, file index. In names \\\\ is a\n"
        "                          backslash and \\xHH a control character or \"/\".\n"
        "  cat IMAGE DRIVE PATH    the bytes saving would write of the first entry\n"
        "  cat IMAGE --file N      at PATH on DRIVE (as list prints it), or of entry N\n"
        "  save IMAGE DEST [DRIVE] saves every found file and folder below DEST, one\n"
        "                          folder per drive; exit 0 only when all were written\n",
        out);
}

int main(int argc, char* argv[])
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    static const struct {
        const char* Name;
        int (*Run)(int, char*[]);
    } Commands[] = {{"list", ProbeList}, {"cat", ProbeCat}, {"save", ProbeSave}};
    for (const auto& c : Commands)
        if (std::strcmp(argv[1], c.Name) == 0)
            return c.Run(argc, argv);
    std::fprintf(stderr, "velmora-probe: unknown command: %s\n", argv[1]);
    return 2;
}
