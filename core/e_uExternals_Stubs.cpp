// Weak neutral stand-ins for the routines of e_uExternals.h until their
// own modules land. A real (strong) definition replaces one when its object
// is linked; delete each stub when its real routine exists.
#include "e_uExternals.h"

#define VELMORA_STUB __attribute__((weak))

VELMORA_STUB std::string GetRaidVendorName(TRaidManufacturer) { return {}; }

VELMORA_STUB std::string GetAPFSContainerCaption(const TDriveInfo*) { return {}; }
