// velmora-probe: a headless driver over the real engine, for tests and
// checks. See Usage() for the commands and output formats.
#include <cstdio>
#include <cstring>
#include <string>

static void Usage(FILE* out)
{
    std::fputs(
        "usage: velmora-probe COMMAND ARGS...\n"
        "\n"
        "A headless driver over the Velmora engine for tests and checks.\n",
        out);
}

int main(int argc, char* argv[])
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::fprintf(stderr, "velmora-probe: unknown command: %s\n", argv[1]);
    return 2;
}
