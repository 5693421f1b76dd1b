// Points the engine's hooks at the window: message boxes, questions and the
// progress dialog become Qt dialogs, type names come from the MIME database
// and ProcessMessages lets pending Qt events run (at most every ~20 ms, so
// that tight engine loops stay fast).
#pragma once

#include <string>

void InstallWindowHooks();

// The hooks' bodies, also for tests.
std::string MimeTypeName(const std::string& AExtension);
void ProcessPendingEvents();
// Milliseconds between two event runs of ProcessPendingEvents.
constexpr int ProcessEventsIntervalMs = 20;
