/* velmora-probe: the probe's front. It prints the help itself (the text is
 * the engine probe's own, taken from it at build time) and hands every
 * command to the probe beside it that holds it: velmora-probe-engine for
 * the engine's commands, velmora-probe-preview for those that read
 * previews and the hex view. Linked to the C library only, so that a
 * short command does not pay for loading the preview's libraries. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ProbeHelp.inc" /* ProbeHelpText: velmora-probe-preview --help */

/* The commands that live only in velmora-probe-preview. */
static const char* const PreviewCommands[] = {"preview", "hex", "hexfind", "structure"};

static int IsPreviewCommand(const char* AName)
{
    for (size_t i = 0; i < sizeof PreviewCommands / sizeof PreviewCommands[0]; ++i)
        if (strcmp(AName, PreviewCommands[i]) == 0)
            return 1;
    return 0;
}

int main(int argc, char* argv[])
{
    if (argc < 2) {
        fputs(ProbeHelpText, stderr);
        return 2;
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        if (fputs(ProbeHelpText, stdout) < 0 || fflush(stdout) != 0)
            return 1;
        return 0;
    }
    /* The probes sit beside this program. */
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 64);
    if (n <= 0) {
        fprintf(stderr, "velmora-probe: cannot find the program's folder: %s\n", strerror(errno));
        return 1;
    }
    path[n] = '\0';
    char* slash = strrchr(path, '/');
    if (!slash) {
        fputs("velmora-probe: cannot find the program's folder\n", stderr);
        return 1;
    }
    strcpy(slash + 1, IsPreviewCommand(argv[1]) ? "velmora-probe-preview" : "velmora-probe-engine");
    execv(path, argv);
    fprintf(stderr, "velmora-probe: cannot start %s: %s\n", path, strerror(errno));
    return 1;
}
