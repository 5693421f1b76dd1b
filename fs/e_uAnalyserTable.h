// The program-wide analyser instances: one of every analyser module the
// table lists, the file-signature table and the signature scan. The window's
// start-up, the probe, the benchmarks and the tests all make them through
// CreateEngineAnalysers (or a TEngineAnalysers of their own), after the
// models and before anything analyses.
#pragma once

#include <memory>
#include <vector>

struct TEngineAnalysers {
    // Makes every instance and points the program-wide pointers (FAT,
    // AllFS, FileSignatures when none exists yet...) at them; the destructor
    // frees them in reverse order and gives the pointers back their earlier
    // values.
    TEngineAnalysers();
    ~TEngineAnalysers();
    TEngineAnalysers(const TEngineAnalysers&) = delete;
    TEngineAnalysers& operator=(const TEngineAnalysers&) = delete;

private:
    std::vector<std::shared_ptr<void>> FInstances;
};

// Creates the program-wide instances (once; a second call does nothing).
TEngineAnalysers& CreateEngineAnalysers();
// Frees them; the pointers become what they were before.
void FreeEngineAnalysers();
