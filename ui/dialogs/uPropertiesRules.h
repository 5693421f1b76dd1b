// What the properties dialog decides without a window: which pages an
// object gets, the value lists of the volume page, the drive's cluster
// value per file system, the checks a correction must pass before it is
// written, and the temporary values Reset shows.
#pragma once

#include "core/e_uDriveInfo.h"
#include "core/e_uFileInfo.h"

#include <cstdint>
#include <string>
#include <vector>

class TDrives;

enum class TPropertiesObject { poSystem, poDrive, poFile, poFileByBuffer };

// What a caller hands to ShowProperties.
struct TPropertiesInfo {
    TPropertiesObject PropertiesObject = TPropertiesObject::poSystem;
    PDriveInfo DriveInfo = nullptr;
    // The volumes to list under the physical disk; empty: found by the dialog.
    std::vector<PDriveInfo> PhysicalVolumes;
    std::int32_t FileNumber = -1;
    TFile aFile;
    bool IsFileDeleted = false;
    std::string Location;
};

enum class TPropertiesPage { ppVolume, ppPhysical, ppRaid, ppSystem, ppFile, ppDetails, ppStreams };

struct TShownPage {
    TPropertiesPage Page;
    bool Editable;
    bool operator==(const TShownPage&) const = default;
};

// The facts of the object that choose the pages.
struct TPageFacts {
    TPropertiesObject Object = TPropertiesObject::poSystem;
    bool HasDrive = false;
    bool IsPhysical = false;
    bool IsRaid = false;
    bool HasParentDisks = false;
    bool CanEdit = false;
    bool IsFolder = false;
    bool HasStreams = false;
};

// The pages in tab order. A RAID volume's RAID page is read-only: it never
// edits the set it lies on (whose sector count it would take for its own).
// Empty for an object that cannot be shown.
std::vector<TShownPage> PropertiesPages(const TPageFacts& AFacts);

// A value list with its choice: the fixed values, the drive's own value
// appended when it is not among them (0 inserted at the top instead).
struct TValueList {
    std::vector<std::int64_t> Values;
    int Selected = -1;
};
TValueList BytesPerSectorList(std::int64_t AValue);
TValueList SectorsPerClusterList(std::int64_t AValue);

// APFS and every later file system count blocks, not clusters.
bool CountsBlocks(TFileSystem AFileSystem);
// The sectors per cluster (per block) the drive's record holds for
// AFileSystem; 0 when unknown.
std::int64_t DriveSectorsPerCluster(const TDriveInfo& ADrive, TFileSystem AFileSystem);

// A correction typed on the volume page.
struct TVolumeCorrection {
    TFileSystem FileSystem = TFileSystem::fsUnknown;
    std::int64_t SectorsPerCluster = 0;  // 0: none chosen
    std::int64_t BytesPerSector = 0;     // 0: none chosen
    std::int64_t FirstSector = 0;
    std::int64_t SectorsCount = 0;
};

enum class TCorrectionFault { cfNone, cfFirstSector, cfSectorsCount, cfSectorsPerCluster, cfBytesPerSector };

// The bytes of the device the volume's sectors are counted on: the disk
// entry with the same drive string, else the extent detected for the
// volume itself; 0 when unknown (no range check is then possible).
std::int64_t ParentDeviceBytes(const TDrives& ADrives, const TDriveInfo& ADrive);
// Checks a correction before it is written. Values the record already
// holds are never refused (they are not new input); new ones must keep the
// volume inside its device, be powers of two and fit the record field that
// takes them (ReiserFS keeps its block size in 16 bits).
TCorrectionFault CheckVolumeCorrection(const TDriveInfo& ADrive, const TVolumeCorrection& ACorrection,
                                       std::int64_t AParentBytes);
// Writes a checked correction into the record, each value to its own field.
void WriteVolumeCorrection(TDriveInfo& ADrive, const TVolumeCorrection& ACorrection);
// Puts the detected values into the record, as Reset shows them (the
// caller keeps a copy and puts it back).
void PutDefaultsForReset(TDriveInfo& ADrive);
// The same for a disk chosen on the physical page.
void PutPhysicalDefaultsForReset(TDriveInfo& ADisk);
// A physical page's sector count must stay at or below what the device
// holds when that is known; AValue the same as the record or as the detected
// count is never refused.
bool PhysicalSectorsCountAllowed(const TDriveInfo& ADisk, std::int64_t AValue);

// The member order after moving the selected rows (ascending indexes) one
// place up or down as one block, gaps between them closing: element i of
// the result is the old index of the row now at i. ANewSelected receives
// where the moved rows are.
std::vector<int> MoveRaidRows(int ACount, const std::vector<int>& ASelected, bool AUp,
                              std::vector<int>* ANewSelected = nullptr);

// What the RAID page writes back into a RAID drive's RaidInfo.
struct TRaidPageValues {
    TRaidType RaidType = TRaidType::rtAuto;
    TRaidBlockOrder BlockOrder = TRaidBlockOrder::rboNone;
    std::int32_t BlockSize = -1;
    bool DisksInGroupEnabled = false;
    std::int32_t DisksInGroup = 0;
    bool ParityGroupOffsetEnabled = false;
    bool ParityGroupOffset = false;
    bool RotateParityEnabled = false;
    std::int32_t RotateParity = 0;
    TRaidDisks Disks;
    bool Changed = false;
    bool StatusShown = false;
};
// Writes the page: the status is reset on a change (else the detected one
// when shown); a disk entry whose capacity changes gets the new sector
// count (a volume on the set keeps its own).
void WriteRaidPage(TDriveInfo& ADrive, const TRaidPageValues& AValues);
