/*
 * Points the global FileSignatures and FAT at members of one program-wide object made on first
 * request, and on destruction clears each pointer only if it still points there.
 */
#include "e_uAnalysers.h"

#include <memory>

TEngineAnalysers::TEngineAnalysers()
{
    FileSignatures = &Signatures;
    FAT = &FATAnalyser;
}

TEngineAnalysers::~TEngineAnalysers()
{
    if (FAT == &FATAnalyser) FAT = nullptr;
    if (FileSignatures == &Signatures) FileSignatures = nullptr;
}

namespace {
std::unique_ptr<TEngineAnalysers> ProgramAnalysers;
}

TEngineAnalysers& CreateEngineAnalysers()
{
    if (!ProgramAnalysers) ProgramAnalysers = std::make_unique<TEngineAnalysers>();
    return *ProgramAnalysers;
}

void FreeEngineAnalysers()
{
    ProgramAnalysers.reset();
}
