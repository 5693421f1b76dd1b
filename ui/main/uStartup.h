// Start-up: the program-wide instances, created explicitly and in a fixed
// order once the application object exists (never by static initialisers),
// and the program's main routine with the single-instance hand-over.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One step of start-up: the module whose instances it creates, and how it
// creates and frees them.
struct TInstanceStep {
    const char* Module;
    std::function<void()> Create;
    std::function<void()> Free;
};
// The steps in their order of creation (freed in the reverse order).
const std::vector<TInstanceStep>& ProgramInstanceSteps();

// Creates every program-wide instance in order; a second call does nothing.
// A step that fails leaves its instance empty and start-up goes on.
void CreateProgramInstances();
// Frees them in the reverse order.
void FreeProgramInstances();
bool ProgramInstancesCreated();
// The modules whose step ran, in order (tests).
const std::vector<std::string>& CreatedInstanceModules();

// The program's main routine: hands the first argument to a running
// instance and ends, or starts the window and runs until it closes.
int RunProgram(int argc, char* argv[]);
