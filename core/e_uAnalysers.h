// The program-wide analyser instances and the file-signature table.
//
// TEngineAnalysers owns one instance of each analyser that exists and of
// the signature table, and points the program-wide pointers (FAT,
// FileSignatures) at them while it lives. Start-up code calls
// CreateEngineAnalysers once after CreateEngineModels and
// FreeEngineAnalysers before FreeEngineModels; tests make their own
// TEngineAnalysers.
#pragma once

#include "fs/windows/e_uFAT.h"
#include "fs/windows/e_uSignatures.h"

struct TEngineAnalysers {
    TFileSignatures Signatures;
    TFAT FATAnalyser;

    TEngineAnalysers();
    ~TEngineAnalysers();
    TEngineAnalysers(const TEngineAnalysers&) = delete;
    TEngineAnalysers& operator=(const TEngineAnalysers&) = delete;
};

// Creates the program-wide instances (once; a second call does nothing).
TEngineAnalysers& CreateEngineAnalysers();
// Frees them; the pointers become nullptr.
void FreeEngineAnalysers();
