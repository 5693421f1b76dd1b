#include "e_uRaid.h"

namespace {
// The program-wide engine lives as long as the program; its only state is
// the last read's completeness flag (the Galois tables are static).
TRaid RaidInstance;
}  // namespace

TRaid* Raid = &RaidInstance;
