/*
 * Turns a drive record into the page list and value choices shown for it, and checks and stores
 * what the user changes. For a volume, ParentDeviceBytes supplies the room that
 * CheckVolumeCorrection measures against, and WriteVolumeCorrection may follow only a cfNone
 * result, since it narrows the numbers without testing them. The reset functions overwrite the
 * same record fields with the detected values, which DriveSectorsPerCluster can then read back.
 * The RAID part reorders members and stores a whole set. No state is kept between calls; it all
 * lives in the records passed in.
 */
#include "ui/dialogs/uPropertiesRules.h"

#include "core/e_uDrives.h"
#include "fs/windows/e_uNTFS.h"
#include "raid/e_uRaid.h"

#include <algorithm>

#include <limits>

// The order of the push_back calls is the tab order. A page's Editable flag is CanEdit narrowed by
// the object: a folder's file page, for example, stays read-only even when editing is allowed.
std::vector<TShownPage> PropertiesPages(const TPageFacts& F)
{
    using P = TPropertiesPage;
    const bool E = F.CanEdit;
    switch (F.Object) {
    case TPropertiesObject::poSystem:
        return {{P::ppSystem, false}};
    case TPropertiesObject::poDrive: {
        if (!F.HasDrive)
            return {};
        std::vector<TShownPage> R;
        if (F.IsPhysical) {
            R.push_back({P::ppPhysical, E});
            if (F.IsRaid)
                R.push_back({P::ppRaid, E});
        } else {
            R.push_back({P::ppVolume, E});
            if (F.IsRaid)
                R.push_back({P::ppRaid, false});
            if (F.HasParentDisks)
                R.push_back({P::ppPhysical, E});
        }
        R.push_back({P::ppSystem, false});
        return R;
    }
    case TPropertiesObject::poFile:
    case TPropertiesObject::poFileByBuffer: {
        // Only poFile needs a drive. A poFileByBuffer object gets its pages without one, but its
        // file page is then never editable.
        if (!F.HasDrive && F.Object == TPropertiesObject::poFile)
            return {};
        std::vector<TShownPage> R{{P::ppFile, E && F.Object == TPropertiesObject::poFile && !F.IsFolder}};
        if (!F.IsFolder)
            R.push_back({P::ppDetails, false});
        if (F.HasStreams)
            R.push_back({P::ppStreams, false});
        return R;
    }
    }
    return {};
}

namespace {

// The returned list has a valid Selected in every case. With the sector sizes, 2048 selects index
// 2, 520 is appended and selected at index 4, and 0 or a negative value puts a 0 entry at index 0.
TValueList MakeList(std::vector<std::int64_t> AValues, std::int64_t AValue)
{
    TValueList L{std::move(AValues), -1};
    for (std::size_t i = 0; i < L.Values.size(); ++i)
        if (L.Values[i] == AValue)
            L.Selected = static_cast<int>(i);
    if (L.Selected < 0) {
        if (AValue > 0) {
            L.Values.push_back(AValue);
            L.Selected = static_cast<int>(L.Values.size()) - 1;
        } else {
            L.Values.insert(L.Values.begin(), 0);
            L.Selected = 0;
        }
    }
    return L;
}

// A & (A - 1) clears the lowest set bit, so a single-bit number leaves 0: 4096 & 4095 is 0, but 6
// & 5 is 4. The A > 0 test is needed because 0 would pass the bit test.
bool IsPowerOfTwo(std::int64_t A) { return A > 0 && (A & (A - 1)) == 0; }

}  // namespace

TValueList BytesPerSectorList(std::int64_t AValue) { return MakeList({512, 1024, 2048, 4096}, AValue); }

TValueList SectorsPerClusterList(std::int64_t AValue)
{
    std::vector<std::int64_t> V;
    // The fixed values start at 2, so a drive with one sector per cluster gets its 1 appended
    // after the 16 powers of two, at index 16.
    for (std::int64_t x = 2; x <= 65536; x *= 2)
        V.push_back(x);
    return MakeList(std::move(V), AValue);
}

// This rests on the order of the TFileSystem enumerators: a new file system must be placed on the
// correct side of fsAPFS, or CheckVolumeCorrection applies the wrong limit to it.
bool CountsBlocks(TFileSystem A) { return A >= TFileSystem::fsAPFS; }

std::int64_t DriveSectorsPerCluster(const TDriveInfo& D, TFileSystem A)
{
    const std::int64_t Bps = D.BytesPerSector;
    // Block sizes are stored in bytes, so 4096 with 512-byte sectors gives 8. An unset sector size
    // gives 0 instead of a division by zero, and a block smaller than a sector also comes out as
    // 0.
    auto Per = [Bps](std::int64_t ABlock) { return Bps > 0 ? ABlock / Bps : 0; };
    switch (A) {
    case TFileSystem::fsFAT12:
    case TFileSystem::fsFAT16:
    case TFileSystem::fsFAT32: return D.FATInfo.SectorsPerCluster;
    case TFileSystem::fsExFAT: return D.exFATInfo.SectorsPerCluster;
    case TFileSystem::fsNTFS: return TNTFS::GetSectorsPerCluster(&D);  // what the analyser reads with
    case TFileSystem::fsReFS: return D.ReFSInfo.SectorsPerCluster;
    case TFileSystem::fsAPFS: return Per(D.APFSInfo.BlockSize);
    case TFileSystem::fsHFS: return Per(D.HFSInfo.BlockSize);
    case TFileSystem::fsExt2:
    case TFileSystem::fsExt3:
    case TFileSystem::fsExt4: return Per(D.ExtXInfo.BlockSize);
    case TFileSystem::fsReiserFS: return Per(D.ReiserFSInfo.BlockSize);
    case TFileSystem::fsXFS: return Per(D.XFSInfo.BlockSize);
    case TFileSystem::fsUFS1:
    case TFileSystem::fsUFS2: return Per(D.UFSInfo.BlockSize);
    case TFileSystem::fsUnknown: break;
    }
    return 0;
}

// A disk entry in the list is preferred to the volume's own detected extent. A physical ADrive
// gives 0 because it has no parent, which turns off the range check.
std::int64_t ParentDeviceBytes(const TDrives& ADrives, const TDriveInfo& ADrive)
{
    if (TDrives::IsPhysical(&ADrive))
        return 0;
    for (const TDriveInfo& d : ADrives.List)
        if (&d != &ADrive && TDrives::IsPhysical(&d) && d.Drive == ADrive.Drive && d.SectorsCount > 0)
            return d.SectorsCount * SectorBytesOf(d);
    const std::int64_t Bps = ADrive.DefaultBytesPerSector > 0 ? ADrive.DefaultBytesPerSector : SectorBytesOf(ADrive);
    // The extent runs from the start of the device to the end of the detected volume: first sector
    // 2048 and 204800 sectors give 206848, or 105906176 bytes at 512 each. It is a lower bound for
    // the device, not its real size.
    const std::int64_t Sectors = ADrive.DefaultSectorsCount > 0 ? ADrive.DefaultFirstSector + ADrive.DefaultSectorsCount
                                                                : 0;
    if (Sectors <= 0 || Sectors > std::numeric_limits<std::int64_t>::max() / Bps)
        return 0;
    return Sectors * Bps;
}

// The sector size is tested first because the later range and block limits are divided by it. The
// first fault found is returned, so one call reports one field.
TCorrectionFault CheckVolumeCorrection(const TDriveInfo& D, const TVolumeCorrection& C, std::int64_t AParentBytes)
{
    using F = TCorrectionFault;
    const bool NewBps = C.BytesPerSector != D.BytesPerSector;
    if (NewBps && C.BytesPerSector != 0 && (!IsPowerOfTwo(C.BytesPerSector) || C.BytesPerSector < 512 ||
                                            C.BytesPerSector > 65536))
        return F::cfBytesPerSector;
    const std::int64_t Bps = C.BytesPerSector > 0 ? C.BytesPerSector : SectorBytesOf(D);

    // A new sector size reopens the range check even when both sector numbers are unchanged. On a
    // device of 1048576 bytes, 1000 sectors fit at 512 bytes (2048 available) but not at 4096 (256
    // available).
    const bool NewRange = NewBps || C.FirstSector != D.FirstSector || C.SectorsCount != D.SectorsCount;
    if (NewRange) {
        if (C.FirstSector < 0)
            return F::cfFirstSector;
        if (C.SectorsCount <= 0)
            return F::cfSectorsCount;
        if (AParentBytes > 0) {
            const std::int64_t Sectors = AParentBytes / Bps;
            if (C.FirstSector >= Sectors)
                return F::cfFirstSector;
            // FirstSector is already known to be below Sectors, so the subtraction stays positive.
            // Adding the two typed numbers instead could overflow.
            if (C.SectorsCount > Sectors - C.FirstSector)
                return F::cfSectorsCount;
        }
    }

    if (C.SectorsPerCluster > 0 && C.FileSystem != TFileSystem::fsUnknown) {
        // An untouched cluster value passes even if it is no power of two. Changing the file
        // system or the sector size makes the same number new input, because it then goes to
        // another field or stands for another byte count.
        const bool Same = C.FileSystem == D.FileSystem && !NewBps &&
                          DriveSectorsPerCluster(D, C.FileSystem) == C.SectorsPerCluster;
        if (!Same) {
            if (!IsPowerOfTwo(C.SectorsPerCluster))
                return F::cfSectorsPerCluster;
            if (CountsBlocks(C.FileSystem)) {
                // The limit is on the block in bytes, so it is divided by the sector size. For
                // ReiserFS at 512 bytes, 65535 / 512 is 127, which makes 64 sectors (32768 bytes)
                // the largest power of two accepted.
                const std::int64_t Limit = C.FileSystem == TFileSystem::fsReiserFS
                                               ? std::numeric_limits<std::uint16_t>::max()
                                               : std::numeric_limits<std::uint32_t>::max();
                if (C.SectorsPerCluster > Limit / Bps)
                    return F::cfSectorsPerCluster;
            } else if (C.SectorsPerCluster > std::numeric_limits<std::int32_t>::max()) {
                return F::cfSectorsPerCluster;
            }
        }
    }
    return F::cfNone;
}

// Only the field of the chosen file system receives the cluster value; the other file systems'
// fields keep theirs. A value of 0 for the cluster or sector size means none was chosen and leaves
// the record's own.
void WriteVolumeCorrection(TDriveInfo& D, const TVolumeCorrection& C)
{
    D.FileSystem = C.FileSystem;
    D.FirstSector = C.FirstSector;
    D.SectorsCount = C.SectorsCount;
    if (C.SectorsPerCluster > 0) {
        const std::int64_t Bps = C.BytesPerSector > 0 ? C.BytesPerSector : D.BytesPerSector;
        const auto Spc = static_cast<std::int32_t>(C.SectorsPerCluster);
        // File systems that count blocks store bytes, so 8 sectors of 4096 bytes become 32768. The
        // new sector size is used when one was chosen, as the record's BytesPerSector is not
        // updated until the end.
        const auto Block = static_cast<std::uint32_t>(C.SectorsPerCluster * Bps);
        switch (C.FileSystem) {
        case TFileSystem::fsFAT12:
        case TFileSystem::fsFAT16:
        case TFileSystem::fsFAT32: D.FATInfo.SectorsPerCluster = Spc; break;
        case TFileSystem::fsExFAT: D.exFATInfo.SectorsPerCluster = Spc; break;
        case TFileSystem::fsNTFS: D.NTFSInfo.SectorsPerCluster = Spc; break;
        case TFileSystem::fsReFS: D.ReFSInfo.SectorsPerCluster = Spc; break;
        case TFileSystem::fsAPFS: D.APFSInfo.BlockSize = Block; break;
        case TFileSystem::fsHFS: D.HFSInfo.BlockSize = Block; break;
        case TFileSystem::fsExt2:
        case TFileSystem::fsExt3:
        case TFileSystem::fsExt4: D.ExtXInfo.BlockSize = Block; break;
        case TFileSystem::fsReiserFS: D.ReiserFSInfo.BlockSize = static_cast<std::uint16_t>(Block); break;
        case TFileSystem::fsXFS: D.XFSInfo.BlockSize = Block; break;
        case TFileSystem::fsUFS1:
        case TFileSystem::fsUFS2: D.UFSInfo.BlockSize = Block; break;
        case TFileSystem::fsUnknown: break;
        }
    }
    if (C.BytesPerSector > 0)
        D.BytesPerSector = static_cast<std::int32_t>(C.BytesPerSector);
}

// The detected cluster size goes into the field of every file system handled here, not just the
// detected one, so a page that switches file system finds it in each.
void PutDefaultsForReset(TDriveInfo& D)
{
    D.FileSystem = D.DefaultSystem;
    const auto Spc = static_cast<std::int32_t>(D.DefaultSectorsPerCluster);
    D.FATInfo.SectorsPerCluster = Spc;
    D.exFATInfo.SectorsPerCluster = Spc;
    D.NTFSInfo.SectorsPerCluster = Spc;
    D.ReFSInfo.SectorsPerCluster = Spc;
    const std::int64_t Block = D.DefaultSectorsPerCluster * D.DefaultBytesPerSector;
    // A product that is not positive or exceeds 32 bits is stored as 0, which
    // DriveSectorsPerCluster reads back as unknown for the block-counting file systems.
    const auto Block32 = Block > 0 && Block <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(Block) : 0u;
    D.APFSInfo.BlockSize = D.HFSInfo.BlockSize = D.ExtXInfo.BlockSize = D.XFSInfo.BlockSize = D.UFSInfo.BlockSize = Block32;
    D.ReiserFSInfo.BlockSize = static_cast<std::uint16_t>(Block32);
    D.FirstSector = D.DefaultFirstSector;
    D.BytesPerSector = static_cast<std::int32_t>(D.DefaultBytesPerSector);
    D.SectorsCount = D.DefaultSectorsCount;
}

void PutPhysicalDefaultsForReset(TDriveInfo& ADisk)
{
    ADisk.BytesPerSector = static_cast<std::int32_t>(ADisk.DefaultBytesPerSector);
    ADisk.SectorsCount = ADisk.DefaultSectorsCount;
}

bool PhysicalSectorsCountAllowed(const TDriveInfo& ADisk, std::int64_t AValue)
{
    // The record's value and the detected one (what Reset shows) are not
    // new input.
    if (AValue == ADisk.SectorsCount || AValue == ADisk.DefaultSectorsCount)
        return true;
    if (AValue <= 0)
        return false;
    // The detected capacity is converted to the record's present sector size before comparing. A
    // disk detected with 1000 sectors of 512 bytes but now set to 4096 allows at most 512000 /
    // 4096 = 125.
    const std::int64_t Bps = ADisk.DefaultBytesPerSector > 0 ? ADisk.DefaultBytesPerSector : SectorBytesOf(ADisk);
    const std::int64_t Detected = ADisk.DefaultSectorsCount;
    // Without a usable detected capacity there is no limit to hold the value against, so any
    // positive count passes.
    if (Detected <= 0 || Detected > std::numeric_limits<std::int64_t>::max() / Bps)
        return true;
    return AValue <= Detected * Bps / SectorBytesOf(ADisk);
}

// With 5 rows and {1, 3} selected, moving up gives {1, 3, 0, 2, 4} with the selection at {0, 1},
// and moving down gives {0, 2, 4, 1, 3} with it at {3, 4}.
std::vector<int> MoveRaidRows(int ACount, const std::vector<int>& ASelected, bool AUp, std::vector<int>* ANewSelected)
{
    std::vector<int> Order(static_cast<std::size_t>(std::max(ACount, 0)));
    for (int i = 0; i < ACount; ++i)
        Order[static_cast<std::size_t>(i)] = i;
    // Set before the early returns, so a refused move reports the selection unchanged.
    if (ANewSelected)
        *ANewSelected = ASelected;
    // Looking at just the two ends is enough because the indexes must be ascending.
    if (ASelected.empty() || ASelected.front() < 0 || ASelected.back() >= ACount)
        return Order;
    if (AUp ? ASelected.front() == 0 : ASelected.back() == ACount - 1)
        return Order;
    // Copies go to the target in turn, then the originals are removed.
    int Target = AUp ? ASelected.front() - 1 : (ASelected.back() == ACount - 2 ? ACount : ASelected.back() + 2);
    std::vector<std::pair<int, bool>> Rows;  // old index, is a copy
    for (int i = 0; i < ACount; ++i)
        Rows.push_back({i, false});
    for (int S : ASelected)
        Rows.insert(Rows.begin() + Target++, {S, true});
    std::vector<int> Result, Selected;
    for (const auto& [Index, Copy] : Rows) {
        const bool Moved = std::find(ASelected.begin(), ASelected.end(), Index) != ASelected.end();
        if (Moved && !Copy)
            continue;
        // The size of Result before the push is the row the copy will occupy.
        if (Copy)
            Selected.push_back(static_cast<int>(Result.size()));
        Result.push_back(Index);
    }
    if (ANewSelected)
        *ANewSelected = Selected;
    return Result;
}

void WriteRaidPage(TDriveInfo& D, const TRaidPageValues& V)
{
    TRaidInfo& R = D.RaidInfo;
    // The old capacity must be read before any field below is overwritten, or the comparison at
    // the end would never see a change.
    const std::int64_t OldSize = TRaid::GetSize(R);
    // If the page was neither changed nor showed a status, the record keeps the one it has.
    if (V.Changed)
        R.Status = TRaidStatus::rsUnknown;
    else if (V.StatusShown)
        R.Status = D.DefaultRaidInfo.Status;
    R.RaidType = V.RaidType;
    R.BlockOrder = V.BlockOrder;
    R.BlockSize = V.BlockSize;
    // A disabled field does not apply to the chosen RAID type, so its displayed value is not
    // stored and the record keeps its own.
    if (V.DisksInGroupEnabled)
        R.DisksInGroup = V.DisksInGroup;
    if (V.ParityGroupOffsetEnabled)
        R.ParityGroupOffset = V.ParityGroupOffset;
    if (V.RotateParityEnabled)
        R.RotateParity = V.RotateParity;
    R.Disks = V.Disks;
    const std::int64_t NewSize = TRaid::GetSize(R);
    // An unchanged capacity leaves SectorsCount alone, so pressing OK does not replace a count
    // that was set by other means. The division drops a partial last sector.
    if (TDrives::IsPhysical(&D) && D.BytesPerSector > 0 && NewSize != OldSize)
        D.SectorsCount = NewSize / D.BytesPerSector;
}
