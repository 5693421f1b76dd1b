// Routines of other modules that the models call: what the RAID engine and
// the APFS analyser answer about their records. Each is built by its own
// module; until that lands,
// e_uExternals_Stubs.cpp gives weak neutral definitions, which a real
// definition replaces (delete the stub when the real one lands).
#pragma once

#include <cstdint>
#include <string>

#include "e_uDriveInfo.h"

// TRaid.Same: every scalar field equal and the member lists equal member by
// member (DriveNumber, Offset, Size).
bool RaidInfoSame(const TRaidInfo& ARaidInfo1, const TRaidInfo& ARaidInfo2);
// TRaid.GetType: the display name of a RAID type.
std::string GetRaidTypeName(TRaidType ARaidType, bool AUseUnknown, bool AWithInfo);
// TRaidVendors.GetName: a vendor's display name.
std::string GetRaidVendorName(TRaidManufacturer AManufacturer);
// TRaid.GetRaidPhysical: the disk record of an assembled set.
TDriveInfo GetRaidPhysical(const TRaidInfo& ARaidInfo);
// TAPFS.GetContainerCaption: the caption of an APFS container.
std::string GetAPFSContainerCaption(const TDriveInfo* ADriveInfo);
