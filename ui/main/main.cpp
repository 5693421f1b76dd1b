// The program's entry point.
#include "core/e_uLocalTime.h"
#include "core/e_uSaveFile.h"
#include "ui/main/uStartup.h"

int main(int argc, char* argv[])
{
    // Both calls come before RunProgram, so they hold for its whole run.
    KeepLocalTimeZoneLoaded();
    IgnoreFileSizeLimitSignal();
    return RunProgram(argc, argv);
}
