// The program's entry point.
#include "ui/main/uStartup.h"

int main(int argc, char* argv[])
{
    return RunProgram(argc, argv);
}
