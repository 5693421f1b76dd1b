/*
 * Builds the three models as one object, links each to the other two and publishes their addresses
 * through program-wide pointers. Those pointers are usable between CreateEngineModels and
 * FreeEngineModels, which clears them before it destroys the object.
 */
#include "e_uModels.h"

#include <memory>

TEngineModels::TEngineModels()
{
    Files.Link(&Drives, &Folders);
    Folders.Link(&Drives, &Files);
    Drives.Link(&Files, &Folders);
    // The handler keeps this, which stays valid because the struct can be neither copied nor
    // moved.
    Drives.OnPartRecDriveCaptionChanged = [this](std::int32_t ADriveNumber, const std::string& ANewName) {
        Folders.PartRecChangeDriveCaption(ADriveNumber, ANewName);
    };
}

namespace {
std::unique_ptr<TEngineModels> ProgramModels;
}

TEngineModels& CreateEngineModels()
{
    if (!ProgramModels) {
        ProgramModels = std::make_unique<TEngineModels>();
        Files = &ProgramModels->Files;
        Folders = &ProgramModels->Folders;
        Drives = &ProgramModels->Drives;
        Drives->RegisterSectorAccess();
    }
    return *ProgramModels;
}

void FreeEngineModels()
{
    Files = nullptr;
    Folders = nullptr;
    Drives = nullptr;
    ProgramModels.reset();
}
