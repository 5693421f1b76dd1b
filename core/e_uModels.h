// The three program-wide models and their creation.
//
// TEngineModels owns one drive list, one file model and one folder tree and
// links them to each other. Start-up code calls CreateEngineModels once
// (after the window's application object exists) and FreeEngineModels at
// the end; the program-wide pointers Files, Folders and Drives then name
// those instances. Tests make their own TEngineModels, or call the two
// functions around each case.
#pragma once

#include "e_uDrives.h"
#include "e_uFiles.h"

struct TEngineModels {
    // Created in the program's order: the file model, the folder tree, then
    // the drive list.
    TFiles Files;
    TFolders Folders;
    TDrives Drives;

    TEngineModels();
    TEngineModels(const TEngineModels&) = delete;
    TEngineModels& operator=(const TEngineModels&) = delete;
};

// Creates the program-wide models (once; a second call does nothing), points
// Files, Folders and Drives at them and lets the sector path find the drive
// list's entries. Returns the models.
TEngineModels& CreateEngineModels();
// Frees them; the pointers become nullptr.
void FreeEngineModels();
