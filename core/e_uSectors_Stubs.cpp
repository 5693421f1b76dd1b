// Weak stand-ins for the two pieces of the sector path that the drive list
// uses, until the sector module lands; its real definitions replace these
// when linked. Delete this file when core/e_uSectors.cpp exists.
#include "e_uSectors.h"

__attribute__((weak)) TSectorAccessDriveList SectorAccessDriveList;
__attribute__((weak)) void CloseDriveHandle() {}
