// Routines and program-wide state of other modules that the models call:
// the analysis dispatch and its flags, the shell-folder paths, and what the
// RAID engine and the APFS analyser answer about their records. Each is
// built by its own module; until that lands, e_uExternals_Stubs.cpp gives
// neutral definitions (delete a stub when its real routine lands).
#pragma once

#include <cstdint>
#include <string>

#include "e_uDriveInfo.h"
#include "e_uSets.h"

// What a full analysis searches for.
enum class TPartRecAnalyseType : std::uint8_t {
    atFAT, atExFAT, atNTFS, atReFS, atAPFS, atHFS, atExtX, atReiserFS, atXFS, atUFS, atDeep
};
using TPartRecAnalyseTypes = TEnumSet<TPartRecAnalyseType, std::uint16_t>;
struct TPartRecAnalyseInfo {
    bool FullAnalyse = false;
    TPartRecAnalyseTypes AnalyseTypes;
};

// Every analysis runs through the analysis wizard.
extern bool MasterMode;
// What the next analysis searches for.
extern TPartRecAnalyseInfo PartRecAnalyseInfo;
// An analysis runs; loops stop at their next check once it is False.
extern bool Analysing;

// A saved analysis is being loaded: signature-search folders are added
// without being selected.
extern bool LoadingAnalysisInfo;
// The folder tree or the file list is being filled.
extern bool FillingFolderTree;
extern bool FillingFileList;

// The analysis that runs (or is about to run) is a full one: MasterMode
// and PartRecAnalyseInfo.FullAnalyse.
bool IsPartRecAnalyse();
// Every analysis of a drive starts here.
void AnalyseDrive(std::int32_t ADriveNumber);
// The path of a shell folder by its special-folder number (0 desktop,
// 5 documents, 13 music, 14 videos, 39 pictures); empty when none.
std::string GetSpecialFolderPath(std::int32_t AFolderNumber);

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
