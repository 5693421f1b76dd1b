// The one sector-read path of the program. Every analyser, the partition
// reader, the scans and the hex viewer read through ReadSectors; RAID
// entries go to TRaid::ReadSectors, everything else to ReadDriveSectors,
// which keeps one cached read-only handle on a device or image file.
//
// Safe to call from any thread: reads are positioned (pread) and the handle
// cache sits behind one mutex. Nothing here ever opens a file for writing
// except WriteDriveSectors, which has no caller in this edition.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "e_uDriveInfo.h"
#include "e_uVMware.h"

// Reads Count sectors of BytesPerSector bytes from the absolute sector Start
// into Buffer (at least Count * BytesPerSector bytes). Returns the bytes
// delivered, 0 on failure. A compressed ".dsk" entry is read through its own
// DiskImage chunk table (or, when it has none, the table of the mounted image
// of the same drive string), never through another entry's.
std::uint32_t ReadSectors(const TDriveInfo* DriveInfo, std::int64_t Start, std::int64_t Count,
                          void* Buffer, std::int32_t BytesPerSector);

// The device read. DriveNumber names the drive-list entry whose image facts
// (compressed chunk table) apply; -1 means the drive list's Current entry.
std::uint32_t ReadDriveSectors(const std::string& Drive, void* Buffer, std::int32_t BytesPerSector,
                               std::int64_t Start, std::int64_t Count, std::int32_t DriveNumber);

std::uint32_t WriteDriveSectors(const std::string& Drive, const void* Buffer,
                                std::int32_t BytesPerSector, std::int64_t Start, std::int64_t Count);

// Opens a file that an image is made of (an image, an extent, a backing
// file) for reading: never blocking on a FIFO, never a terminal, and only a
// regular file or, with AAllowBlockDevice, a block device is kept. The open
// descriptor, or -1 with AReason set to why ("not a regular file", or the
// system's error text).
int OpenSourceFile(const std::string& APath, bool AAllowBlockDevice, std::string& AReason);

// Reads for a thread other than the drive list's. ReadSectors may ask the
// drive list (a VMware map, the chunk table of a compressed image) while
// the list's own thread changes it; PrepareDetachedReads, called on the
// list's thread, tells whether ADrive's reads need nothing of the list (not
// a RAID set, not a VMware image) and copies a compressed image's chunk
// table into ADrive, which the reader keeps as its own copy.
// ReadDetachedSectors then reads like ReadSectors from that copy alone.
bool PrepareDetachedReads(TDriveInfo& ADrive);
std::uint32_t ReadDetachedSectors(const TDriveInfo& ADrive, std::int64_t Start, std::int64_t Count, void* Buffer,
                                  std::int32_t BytesPerSector);

// What reads of one drive string need of the drive list, copied on the
// list's thread for a reader on another thread: the VMware map and the
// chunk table of the mounted compressed image of that drive string (each
// null when there is none). Immutable once made; readers share it.
struct TDetachedSectorView {
    std::string Drive;
    std::shared_ptr<const TVMwareInfo> VMware;
    std::shared_ptr<const TDiskImage> Image;
};

// The view for ADrive, from the drive list (call on the list's thread);
// an empty view when no drive list is registered.
std::shared_ptr<const TDetachedSectorView> TakeDetachedSectorView(const std::string& ADrive);

// While alive, ReadSectors and ReadDriveSectors on this thread never ask
// the drive list: AView answers for its own drive string, every other
// drive string reads as plain bytes, and ReadDriveSectors' DriveNumber
// names no entry. ProcessMessages does nothing meanwhile (a reader thread
// never runs the window's events). Scopes nest.
class TDetachedSectorScope {
public:
    explicit TDetachedSectorScope(const TDetachedSectorView* AView);
    ~TDetachedSectorScope();
    TDetachedSectorScope(const TDetachedSectorScope&) = delete;
    TDetachedSectorScope& operator=(const TDetachedSectorScope&) = delete;

private:
    const TDetachedSectorView* FPrevious;
    bool FPreviousActive;
};
// True inside a TDetachedSectorScope on this thread.
bool InDetachedSectorScope();

// True when ADrive is a block device that cannot be opened for reading for
// lack of rights (EACCES, EPERM); false for image files and anything that
// opens or is missing.
bool IsDeviceDeniedForRights(const std::string& ADrive);

void CloseDriveHandle();
void CloseDriveWriteHandle();
void CloseSectorHandles();

// How the sector path reaches the drive list without depending on it: the
// drive list registers these when it is created and clears them when freed.
struct TSectorAccessDriveList {
    // The entry with that index (-1: the Current entry), or nullptr.
    std::function<const TDriveInfo*(std::int32_t)> GetDrive;
    // VMware mapping: for a drive string that names a mounted VMware image,
    // maps a sector to (extent file, sector inside it). Returns false when
    // the drive string is not a VMware image. Sets Allocated to false for an
    // unallocated grain (the read then gives zeros). Count is clipped to the
    // grain run that holds Start.
    std::function<bool(const std::string& Drive, std::int64_t Start, std::int64_t& Count,
                       std::int32_t BytesPerSector, std::string& ExtentPath,
                       std::int64_t& ExtentSector, bool& Allocated)>
        MapVMWareSector;
    // The chunk table of the mounted compressed image whose Drive is this
    // drive string, or nullptr. Entries carved out of such an image (its
    // partitions, gaps, found volumes) share its drive string but need not
    // carry the table; ReadSectors asks here when the entry has none.
    std::function<const TDiskImage*(const std::string& Drive)> GetDiskImage;
    // TakeDetachedSectorView's answer for a drive string.
    std::function<std::shared_ptr<const TDetachedSectorView>(const std::string& Drive)> TakeView;
};
extern TSectorAccessDriveList SectorAccessDriveList;
