// The program's entry point.
#include "core/e_uLocalTime.h"
#include "ui/main/uStartup.h"

int main(int argc, char* argv[])
{
    KeepLocalTimeZoneLoaded();
    return RunProgram(argc, argv);
}
