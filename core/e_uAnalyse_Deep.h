// The full analysis: one pass over a whole drive that finds volumes the
// partition tables no longer show, lets every chosen analyser collect its
// structures wherever they lie, and (when asked) runs the signature search
// over the same reads.
//
// The analysers take part through the lost-partition protocol: the
// PartRec operations of their rows in the analyser table (PartRecOpsOf, by
// kind). An operation a row does not offer stays empty and is skipped. The scan calls each operation
// of every chosen kind in the kinds' order (FAT, exFAT, NTFS, ReFS, APFS,
// HFS, ext, ReiserFS, XFS, UFS).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "e_uAnalyse.h"
#include "e_uDriveInfo.h"

using TPartRecBuffer = std::vector<std::uint8_t>;

// A few bytes that a sector holds at a fixed distance from its start
// wherever an analyser can act on it (a boot signature, a magic number, a
// directory's first entry): the scans' cheap pre-test. The bytes may begin
// anywhere from Offset to Offset + Window - 1; with AnyCase, ASCII letters
// match in either case. At most 16 bytes. A mark never fails where its
// analyser would act: it only spares the call.
struct TStartMark {
    std::int32_t Offset = 0;
    std::string Bytes;
    bool AnyCase = false;
    std::int32_t Window = 1;
};

struct TPartRecOps {
    // Before the first chunk: forget what an earlier scan collected.
    std::function<void()> PartRecDoBeforeAnalyse;
    // Once per chunk (the whole chunk is in buf); AFirstSector is absolute.
    std::function<void(const TPartRecBuffer& buf, std::int32_t ADriveNumber, std::int64_t AFirstSector)>
        PartRecAnalyseSectors;
    // Once per sector: claim a volume of this kind among
    // TDrives::PartRecInfo.FoundDrives (ASectorNumber relative to the drive).
    std::function<void(const TPartRecBuffer& buf, std::int32_t AStart, std::int32_t ADriveNumber,
                       std::int64_t ASectorNumber)>
        PartRecAnalyseForNewDrive;
    // Once per sector for every open sub-drive of this kind (ASectorNumber
    // relative to the sub-drive); AFirstOfKind is true only for the first
    // such sub-drive of the sector.
    std::function<void(const TPartRecBuffer& buf, std::int32_t AStart, std::int32_t ASubDrive,
                       std::int64_t ASectorNumber, bool AFirstOfKind)>
        PartRecAnalyseSector;
    // A sub-drive was just bound to its volume from the volume's own boot
    // sector at the scanned drive's first sector (the drive is itself that
    // volume): read what the volume's own records list, as the fast
    // analysis does, before the scan adds to it.
    std::function<void(std::int32_t ASubDrive)> PartRecVolumeBound;
    // The scan has passed the sub-drive's end.
    std::function<void(std::int32_t ASubDrive)> PartRecDriveAnalysed;
    // Once after the scan, completed or stopped: build what was collected.
    std::function<void(std::int32_t ADriveNumber)> PartRecDoAfterAnalyse;
    // A sub-drive of this kind was made / is finished (its own preparation
    // and completion beside the file model's).
    std::function<void(std::int32_t ADriveNumber)> SubDriveDoBeforeAnalyse;
    std::function<void(std::int32_t ADriveNumber)> SubDriveDoAfterAnalyse;

    // The per-sector operations' cheap pre-tests: PartRecAnalyseForNewDrive
    // is called only at a sector holding one of NewDriveMarks, and
    // PartRecAnalyseSector only at one holding one of SectorMarks (the test
    // runs once per position for every kind). Empty: called at every
    // position (such a PartRecAnalyseForNewDrive may change the drive list
    // only by adding a sub-drive: the scan keeps what it read of the
    // sub-drives until the list's size changes). An operation that must see
    // some sectors of a sub-drive whatever they hold (a fixed root folder at
    // its known place) says so through PartRecEveryPosition, or leaves its
    // list empty.
    std::vector<TStartMark> NewDriveMarks;
    std::vector<TStartMark> SectorMarks;
    // True while the sub-drive's PartRecAnalyseSector must be called at
    // every position, marks or not (asked again after every call that may
    // have changed the sub-drive). Unset: SectorMarks decide alone.
    std::function<bool(const TDriveInfo& ASubDrive)> PartRecEveryPosition;
};

// Every kind the scan serves, in protocol order (the signature search,
// atDeep, is no analyser and not among them).
extern const TPartRecAnalyseType PartRecAnalyserKinds[10];

// The protocol entry of a kind; nullptr while no analyser offers it.
const TPartRecOps* PartRecOpsOf(TPartRecAnalyseType AType);
// The kind a file system belongs to; false for fsUnknown.
bool PartRecTypeOf(TFileSystem AFileSystem, TPartRecAnalyseType& AType);
// Tests: an entry standing in for a kind (nullptr removes it).
void SetPartRecOverride(TPartRecAnalyseType AType, std::shared_ptr<const TPartRecOps> AOps);

// Whether a kind is among what the running full analysis searches for.
bool PartRecChosen(TPartRecAnalyseType AType);

// The full-analysis scan of a drive (AnalyseDrive calls it when
// IsPartRecAnalyse).
void DeepAnalyseDrive(std::int32_t ADriveNumber);

// What the scan and the lost-partition search read from a volume's start
// sector before any analyser does (byte offsets from the sector's start):
// the size below which a found volume is not taken, and what Find reads of
// an NTFS boot sector and an exFAT backup region to tell a known volume.
// Each analyser's row decodes its own boot sector otherwise.
namespace PartRecLayout {
constexpr std::int64_t MinFoundVolumeBytes = 10485760;  // smaller volumes are not taken (10 MiB)
constexpr std::int64_t BootBytesPerSector = 11;     // UInt16, NTFS
constexpr std::int64_t BootSectorsPerCluster = 13;  // UInt8, NTFS
constexpr std::int64_t NTFSMFTCluster = 48;         // Int64
// exFAT keeps a backup boot region 12 sectors in: no volume of its own.
constexpr std::int64_t ExFATBackupBootOffset = 12;
}  // namespace PartRecLayout
