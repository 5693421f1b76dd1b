// A set as a drive: reading it through its members, its drive-list
// entries, and the volumes found on it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uExternals.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uSectors.h"
#include "core/uPartitionsInfo.h"
#include "raid/e_uRaid.h"
#include "raid/e_uRaid_Internal.h"

namespace {

// One call delivers at most what its 32-bit result can count, in whole
// sectors.
constexpr std::int64_t kMaxRequestSectors = UINT32_MAX / 512;
// A request is mapped and read this many sectors at a time, so that no
// member read, scratch buffer or block list grows with the request.
constexpr std::int64_t kPieceSectors = 8192;
// Sets whose members are themselves sets: deeper nesting (a set that names
// itself among its members) reads as missing.
constexpr int kMaxNesting = 8;
// Counts the set reads that are active on this thread. Being per thread, it is not raised by reads
// running in parallel, which would otherwise look like nesting.
thread_local int tNesting = 0;

// The volume probe of a candidate partition.
constexpr std::int64_t kProbeSectors = 132;
// 100 MiB, or 204800 sectors of 512 bytes. AddSubDrive drops anything smaller.
constexpr std::int64_t kMinimumVolumeBytes = 104857600;

// Raises the depth for the length of a scope. The destructor lowers it again on each way out,
// including an exception, so a failed read cannot leave the counter too high for later ones.
struct TNestingGuard {
    TNestingGuard() { ++tNesting; }
    ~TNestingGuard() { --tNesting; }
};

// A member that is a plain image file or block device is read straight from
// a descriptor of the request's own: the sector path keeps one cached
// handle, and a set's blocks alternate between members, which would reopen
// a file for every block. Mapped (VMware), compressed and RAID members go
// through the sector path. -1: use the sector path.
int MemberFile(TRaid::TRaidReadContext& AContext, const TDriveInfo& AMember)
{
    // The decision is taken once per drive and context. A stored -1 is found as well, so a member
    // that needs the sector path, or could not be opened, is not examined again for every block.
    for (const auto& [drive, fd] : AContext.Files)
        if (drive == AMember.Drive)
            return fd;
    int fd = -1;
    const bool plain = !AMember.DriveTypes.Has(TDriveType::dtRaid) && !AMember.DriveTypes.Has(TDriveType::dtVMWare) &&
                       !AMember.DiskImage.Compressed && !InDetachedSectorScope();
    bool mapped = false;
    // The member's own entry may not say that its image is compressed, so the image registered
    // under the drive path is asked too.
    if (plain && SectorAccessDriveList.GetDiskImage) {
        const TDiskImage* image = SectorAccessDriveList.GetDiskImage(AMember.Drive);
        mapped = image != nullptr && image->Compressed;
    }
    // Tries to map one sector at 0 and looks just at the returned flag. If the call maps it, the
    // file's bytes are not the disk's bytes in order, and a direct read would deliver the wrong
    // data.
    if (plain && !mapped && SectorAccessDriveList.MapVMWareSector) {
        std::int64_t count = 1, extentSector = 0;
        std::string extent;
        bool allocated = false;
        mapped = SectorAccessDriveList.MapVMWareSector(AMember.Drive, 0, count, 512, extent, extentSector, allocated);
    }
    if (plain && !mapped) {
        std::string reason;
        // The reason for a failure is dropped: a negative descriptor simply sends the member to
        // the sector path, which does its own reading.
        fd = OpenSourceFile(AMember.Drive, true, reason);
    }
    // The context now owns the descriptor and closes it in its destructor. Callers of MemberFile
    // must not close it.
    AContext.Files.emplace_back(AMember.Drive, fd);
    return fd;
}

// Bytes read from AFd at AOffset, up to ALength (fewer at the file's end or
// on an error).
std::int64_t PreadFully(int AFd, std::uint8_t* ABuffer, std::int64_t ALength, std::int64_t AOffset)
{
    std::int64_t done = 0;
    while (done < ALength) {
        // pread takes its offset as an argument and leaves the file position alone. It may return
        // less than asked, hence the loop; an interrupted call is repeated, while 0 or another
        // error ends it with what was read so far.
        const ssize_t n = ::pread(AFd, ABuffer + done, static_cast<std::size_t>(ALength - done), AOffset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace

TRaid::TRaidReadContext::~TRaidReadContext()
{
    // Entries of -1 stand for members without a descriptor and are skipped.
    for (const auto& file : Files)
        if (file.second >= 0)
            ::close(file.second);
}

namespace RaidInternal {

// Without a drive list every drive counts as absent, so the status and mapping code needs no null
// check of its own.
bool IsDrivePresent(std::int32_t ADriveNumber) { return Drives != nullptr && !Drives->IsWrongNumber(ADriveNumber); }

bool IsMemberPresent(const TRaidInfo& R, std::int64_t AColumn)
{
    // The range is tested first, so a column past the last member is reported as absent instead of
    // being read.
    return AColumn >= 0 && AColumn < static_cast<std::int64_t>(R.Disks.size()) &&
           IsDrivePresent(R.Disks[static_cast<std::size_t>(AColumn)].DriveNumber);
}

}  // namespace RaidInternal

std::uint32_t TRaid::ReadSectors(const TDriveInfo* DriveInfo, std::int64_t StartingSector, std::int64_t SectorCount,
                                 void* Buffer, std::uint32_t BytesPerSector)
{
    if (DriveInfo == nullptr) {
        // Marks the read as one that lacked a drive. The flag describes the latest read and is set
        // again by the overload below, so it must be looked at before the next one.
        FLastDriveNil = true;
        return 0;
    }
    return ReadSectors(DriveInfo->RaidInfo, StartingSector, SectorCount, Buffer, BytesPerSector);
}

std::uint32_t TRaid::ReadSectors(const TRaidInfo& RaidInfo, std::int64_t StartingSector, std::int64_t SectorCount,
                                 void* Buffer, std::uint32_t BytesPerSector)
{
    (void)BytesPerSector;
    // The context lives for this one call: its descriptors are opened when first needed and closed
    // on return. A caller with many reads can keep its own context through the other overload.
    TRaidReadContext context;
    const std::uint32_t got = ReadSectors(RaidInfo, StartingSector, SectorCount, Buffer, context);
    FLastDriveNil = context.Incomplete;
    return got;
}

// Reads a range of the set in three steps per piece: map it to member blocks, read or rebuild each
// block into its place, and advance by what was mapped. The result counts mapped bytes,
// zero-filled ones included; whether data was lost is told by AContext.Incomplete.
std::uint32_t TRaid::ReadSectors(const TRaidInfo& RaidInfo, std::int64_t StartingSector, std::int64_t SectorCount,
                                 void* Buffer, TRaidReadContext& AContext)
{
    try {
        // The nesting limit is tested before the guard raises the counter, so eight levels may be
        // active and a ninth returns 0 bytes. This ends the recursion of a set that contains
        // itself.
        if (Buffer == nullptr || StartingSector < 0 || SectorCount <= 0 || tNesting >= kMaxNesting) {
            AContext.Incomplete = true;
            return 0;
        }
        const TNestingGuard nesting;
        // The limit is 8388607 sectors, which makes 4294966784 bytes and still fits the unsigned
        // 32-bit result. A longer request is shortened and marked incomplete.
        const std::int64_t wanted = std::min(SectorCount, kMaxRequestSectors);
        if (wanted < SectorCount)
            AContext.Incomplete = true;
        auto* out = static_cast<std::uint8_t*>(Buffer);
        TRaidReadBlocks blocks;
        std::int64_t done = 0;
        while (done < wanted) {
            const std::int64_t piece = std::min(kPieceSectors, wanted - done);
            // Prevents the start of the next piece from overflowing; what was read before stays
            // valid.
            if (StartingSector > INT64_MAX - done)
                break;
            GetReadBlocks(RaidInfo, blocks, StartingSector + done, piece);
            std::int64_t mapped = 0;
            for (const TRaidReadBlock& b : blocks) {
                // Blocks arrive in logical order, so the place of each is the sum of the sectors
                // before it. Buffer must have room for the whole request at 512 bytes per sector.
                std::uint8_t* at = out + (done + mapped) * 512;
                if (RaidInternal::IsDrivePresent(b.DriveNumber)) {
                    ReadMemberBlock(b, at, AContext);
                } else {
                    // Cleared before RebuildBlock is called, so that sectors it leaves unwritten
                    // hold zeros and not old contents of the caller's buffer.
                    std::memset(at, 0, static_cast<std::size_t>(b.SectorCount) * 512);
                    RebuildBlock(RaidInfo, b, at, AContext);
                }
                mapped += b.SectorCount;
            }
            done += mapped;
            if (mapped < piece) {
                // Past the end of a JBOD, or no rule maps the rest.
                AContext.Incomplete = true;
                break;
            }
        }
        // done never exceeds kMaxRequestSectors, so the cast cannot lose bits.
        return static_cast<std::uint32_t>(done * 512);
    } catch (...) {
        AContext.Incomplete = true;
        // Reports nothing as read even if some pieces were already written to the buffer, so the
        // caller must not rely on its contents.
        return 0;
    }
}

// Reads one mapped block from a present member and always fills the whole length: what the member
// cannot deliver becomes zeros. Failures are reported through AContext.Incomplete, not by a return
// value or an exception.
void TRaid::ReadMemberBlock(const TRaidReadBlock& ABlock, std::uint8_t* ABuffer, TRaidReadContext& AContext)
{
    const std::size_t length = static_cast<std::size_t>(ABlock.SectorCount) * 512;
    std::size_t filled = 0;
    try {
        const TDriveInfo* member = Drives != nullptr ? Drives->Get(ABlock.DriveNumber) : nullptr;
        if (ABlock.StartingSector < 0 || length == 0) {
            // Past the member's end: zeros, and nothing is missing.
        } else if (member == nullptr) {
            AContext.Incomplete = true;
        } else {
            // The part of the block inside the member.
            std::int64_t want = static_cast<std::int64_t>(length);
            // LimitBytes is where the member's part ends, and 0 or less means no limit. With 1300
            // bytes the last sector is the partial sector 2, of which 1300 - 1024 = 276 bytes are
            // wanted; sector 3 wants none. Comparing in sectors first keeps the later product in
            // range.
            if (ABlock.LimitBytes > 0)
                want = ABlock.StartingSector >= (ABlock.LimitBytes / 512 + (ABlock.LimitBytes % 512 != 0))
                           ? 0
                           : std::min(want, ABlock.LimitBytes - ABlock.StartingSector * 512);
            // Where the set's data begins on the member's own device: the
            // entry's first sector (a partition shares its disk's device)
            // plus the member offset.
            const std::int64_t unit = member->BytesPerSector > 0 ? member->BytesPerSector : 512;
            // FirstSector counts in the member's own sector size, StartingSector in 512-byte
            // sectors. The 128-bit sum cannot overflow, so the range test below sees the true
            // position.
            const __int128 position = static_cast<__int128>(member->FirstSector) * unit + ABlock.Offset +
                                      static_cast<__int128>(ABlock.StartingSector) * 512;
            if (want > 0 && position >= 0 && position + want <= INT64_MAX) {
                // The member is read in whole 512-byte sectors around the wanted bytes. For
                // position 1000 and 512 bytes, first is 1, skip is 488 and sectors is (488 + 512 +
                // 511) / 512 = 2.
                const std::int64_t first = static_cast<std::int64_t>(position / 512);
                const std::int64_t skip = static_cast<std::int64_t>(position % 512);
                const std::int64_t sectors = (skip + want + 511) / 512;
                // A member that is itself a set is read with a context of
                // its own (this one's buffers are in use), whose losses
                // count as this read's.
                const auto readSectors = [&](std::uint8_t* ATo, std::int64_t AFirst,
                                             std::int64_t ACount) -> std::int64_t {
                    // The direct file is tried first. Without one, an ordinary member goes through
                    // the global ReadSectors, and a member that is a set calls back into this
                    // class, where the nesting counter applies.
                    if (const int fd = MemberFile(AContext, *member); fd >= 0)
                        return PreadFully(fd, ATo, ACount * 512, AFirst * 512);
                    if (!member->DriveTypes.Has(TDriveType::dtRaid))
                        return ::ReadSectors(member, AFirst, ACount, ATo, 512);
                    TRaidReadContext inner;
                    // Uses the member's own RaidInfo and so descends one level. first already
                    // includes the member entry's FirstSector, so a volume on a set is read at the
                    // right place.
                    const std::int64_t n = ReadSectors(member->RaidInfo, AFirst, ACount, ATo, inner);
                    if (inner.Incomplete)
                        AContext.Incomplete = true;
                    return n;
                };
                const auto readMember = [&](std::uint8_t* ATo) -> std::int64_t {
                    // With a cache, the cache gets readSectors as the function to fetch data with,
                    // keyed by drive number and sector range. Without one the member is read
                    // directly.
                    if (FMemberCache == nullptr)
                        return readSectors(ATo, first, sectors);
                    return FMemberCache->Read(ABlock.DriveNumber, first, sectors, ATo, readSectors);
                };
                std::int64_t got = 0;
                // An aligned block goes straight into the caller's buffer. Otherwise whole sectors
                // would write past its end or begin too early, so the scratch buffer takes them
                // first.
                if (skip == 0 && want % 512 == 0) {
                    got = readMember(ABuffer);
                } else {
                    // The buffer grows but does not shrink, so later unaligned blocks of the same
                    // context can reuse it.
                    if (AContext.Unaligned.size() < static_cast<std::size_t>(sectors * 512))
                        AContext.Unaligned.resize(static_cast<std::size_t>(sectors * 512));
                    const std::int64_t raw = readMember(AContext.Unaligned.data());
                    // The leading skip bytes are not part of the block. If 512 bytes arrive with
                    // skip 488, only 24 are usable; a read shorter than skip gives 0 and not a
                    // negative length.
                    got = std::clamp<std::int64_t>(raw - skip, 0, want);
                    std::memcpy(ABuffer, AContext.Unaligned.data() + skip, static_cast<std::size_t>(got));
                }
                filled = static_cast<std::size_t>(std::min(got, want));
                if (filled < static_cast<std::size_t>(want))
                    AContext.Incomplete = true;  // the member ended early or failed
            }
        }
    } catch (...) {
        AContext.Incomplete = true;
    }
    // Runs after an exception as well and clears everything beyond the bytes known to be good.
    // Stale buffer contents would otherwise pass for data, for instance in a parity calculation.
    if (filled < length)
        std::memset(ABuffer + filled, 0, length - filled);
}

// Describes a set as a whole drive that starts at sector 0 and has 512-byte sectors. It only
// builds the entry and adds nothing to a drive list. The Default fields repeat the values, as a
// record of the initial state.
TDriveInfo TRaid::GetRaidPhysical(const TRaidInfo& ARaidInfo)
{
    TDriveInfo d;
    try {
        TDrives::ClearInfo(d);
        d.Caption = GetType(ARaidInfo.RaidType, true, false);
        d.Drive = d.Caption;
        d.DriveKind = TDriveStringKind::dskRaid;
        d.DriveTypes = {TDriveType::dtPhysical, TDriveType::dtRaid};
        d.DriveIcon = ModelIcons.DiskNormal;
        d.FirstSector = 0;
        d.BytesPerSector = 512;
        // A size stored in the description wins over the calculated one. The division drops an
        // incomplete last sector.
        d.SectorsCount = (ARaidInfo.Size > 0 ? ARaidInfo.Size : GetSize(ARaidInfo)) / 512;
        d.RaidInfo = ARaidInfo;
        d.DefaultRaidInfo = ARaidInfo;
        d.DefaultFirstSector = d.FirstSector;
        d.DefaultBytesPerSector = d.BytesPerSector;
        d.DefaultSectorsCount = d.SectorsCount;
    } catch (...) {
    }
    return d;
}

// Adds the set as a drive and then its volumes, and returns the number of the new drive or -1. The
// drive must come first, since each volume is created with its number. If a volume fails, the
// number is still returned, because the drive already exists.
std::int32_t TRaid::AddRaid(const TRaidFound& ARaid, TDrives& ADrives)
{
    std::int32_t d = -1;
    try {
        d = ADrives.CreateRaidPhysical(ARaid.Info);
        if (d < 0)
            return -1;
        std::int32_t disk = 0;
        for (const TDriveInfo& volume : ARaid.Drives) {
            // ARaid is const and CreateRaidVolume takes a pointer, so it gets a copy to work on.
            TDriveInfo entry = volume;
            ADrives.CreateRaidVolume(&entry, d, disk);
            ProcessMessages();
        }
    } catch (...) {
    }
    return d;
}

std::int32_t TRaid::AddRaid(const TRaidFound& ARaid)
{
    if (Drives == nullptr)
        return -1;
    return AddRaid(ARaid, *Drives);
}

// Adds several sets in one update and returns the number of the first that was added, or -1. A set
// that fails or is refused does not stop those after it.
std::int32_t TRaid::AddRaids(const TRaidsFound& ARaids)
{
    std::int32_t first = -1;
    try {
        if (OnBeforeAddRaids)
            OnBeforeAddRaids();
    } catch (...) {
    }
    if (Drives != nullptr) {
        // Stays set for the whole batch. The inner catch makes sure that the line resetting it is
        // reached even if something throws.
        Drives->IsUpdating = true;
        try {
            for (const TRaidFound& set : ARaids) {
                if (RefuseAddForTest && RefuseAddForTest(set))
                    continue;
                const std::int32_t d = AddRaid(set);
                // Later successes do not replace the first number.
                if (first < 0 && d >= 0)
                    first = d;
            }
        } catch (...) {
        }
        Drives->IsUpdating = false;
    }
    try {
        // Called even when nothing was added, then with -1, so a listener can end what the earlier
        // callback began.
        if (OnRaidsAdded)
            OnRaidsAdded(first);
    } catch (...) {
    }
    return first;
}

// Checks one sector range of a set and appends it to AResult as a volume entry. With
// IfPartitionOnly it must hold a recognised file system; without it, an unrecognised range is kept
// as fsUnknown. Returns whether an entry was added.
bool TRaid::AddSubDrive(const TDriveInfo* AParentDrive, std::int64_t AOffset, std::int64_t ASize,
                        TDrivesInfo& AResult, bool IfPartitionOnly)
{
    try {
        // The order matters: the limit on ASize comes before the multiplication by 512, and the
        // offset is compared with a difference, so neither test can overflow.
        if (AParentDrive == nullptr || AOffset < 0 || ASize <= 0 || ASize > INT64_MAX / 512 ||
            AOffset > AParentDrive->SectorsCount - ASize || ASize * 512 < kMinimumVolumeBytes)
            return false;
        std::vector<std::uint8_t> probe(static_cast<std::size_t>(kProbeSectors * 512), 0);
        // The number of bytes read is not used. The buffer starts as zeros, so a short read leaves
        // zeros in the rest and the probe judges what is there.
        ReadSectors(AParentDrive->RaidInfo, AOffset, kProbeSectors, probe.data(), 512);
        TFileSystem fs = TFileSystem::fsUnknown;
        if (!TDrives::IsPartition(probe, 0, fs, true)) {
            if (IfPartitionOnly)
                return false;
            // Resets whatever the failed probe may have left in fs, so that the entry does not
            // claim a file system.
            fs = TFileSystem::fsUnknown;
        }
        TDriveInfo v;
        TDrives::ClearInfo(v);
        // The number of entries found so far serves as the number in the caption, so it starts at
        // 0 and rises with each accepted range.
        v.Caption = FormatLangText(Lang_e_Drives[21], {std::to_string(AResult.size())});
        v.Drive = AParentDrive->Drive;
        v.DriveKind = TDriveStringKind::dskRaid;
        v.DriveTypes = {TDriveType::dtVolume, TDriveType::dtRaid};
        v.FileSystem = fs;
        v.DriveIcon = ModelIcons.DiskNormal;
        // Relative to the start of the set and not to a member, because reads of this volume go
        // through the set's mapping.
        v.FirstSector = AOffset;
        v.BytesPerSector = 512;
        v.SectorsCount = ASize;
        v.RaidInfo = AParentDrive->RaidInfo;
        // The status is cleared before the copy to DefaultRaidInfo below, so both hold rsUnknown.
        // Swapping the two lines would make them differ.
        v.RaidInfo.Status = TRaidStatus::rsUnknown;
        v.DefaultRaidInfo = v.RaidInfo;
        v.DefaultSystem = v.FileSystem;
        v.DefaultFirstSector = v.FirstSector;
        v.DefaultBytesPerSector = v.BytesPerSector;
        v.DefaultSectorsCount = v.SectorsCount;
        AResult.push_back(std::move(v));
        return true;
    } catch (...) {
        return false;
    }
}

// Looks for volumes in up to three ways, each tried only if the ones before found nothing: the
// set's own partition table, a table counted in one member's sectors, and a single file system
// over the whole set.
TDrivesInfo TRaid::FindDrives(const TRaidInfo& ARaidInfo, bool AddUnallocatedSpaceToEmptyDisk)
{
    TDrivesInfo result;
    try {
        TDriveInfo disk = GetRaidPhysical(ARaidInfo);
        for (const TVolume& v : PartitionsInfo.GetVolumes(&disk)) {
            // The table holds unsigned values, which would turn negative in the conversion if they
            // were larger than INT64_MAX.
            if (v.StartingSector <= INT64_MAX && v.SectorCount <= INT64_MAX)
                AddSubDrive(&disk, static_cast<std::int64_t>(v.StartingSector),
                            static_cast<std::int64_t>(v.SectorCount), result, false);
            ProcessMessages();
        }
        const TRaidType type = ARaidInfo.RaidType;
        if (result.empty() && (type == TRaidType::rt0 || type == TRaidType::rt5)) {
            // A set whose first block holds a partition table that counts in
            // one member's sectors (the table written before the set was
            // striped): the first present member read alone, its partitions
            // scaled by the number of data members.
            const std::int64_t dataMembers =
                static_cast<std::int64_t>(ARaidInfo.Disks.size()) - (type == TRaidType::rt5 ? 1 : 0);
            TDriveInfo alone = disk;
            // Treating the set as a mirror makes sector numbers refer to one member, as no
            // striping is applied. The change is made to a copy; disk keeps the real layout.
            alone.RaidInfo.RaidType = TRaidType::rt1;
            for (const TVolume& v : PartitionsInfo.GetVolumes(&alone)) {
                if (dataMembers > 0 && v.StartingSector <= static_cast<std::uint64_t>(INT64_MAX / dataMembers) &&
                    v.SectorCount <= static_cast<std::uint64_t>(INT64_MAX / dataMembers))
                    AddSubDrive(&disk, static_cast<std::int64_t>(v.StartingSector) * dataMembers,
                                static_cast<std::int64_t>(v.SectorCount) * dataMembers, result, false);
                ProcessMessages();
            }
        }
        // Here a recognised file system is required, since otherwise every set without partitions
        // would show a volume that covers all of it.
        if (result.empty())
            AddSubDrive(&disk, 0, disk.SectorsCount, result, true);
        // Gaps are added last because they depend on the volumes found. A set without volumes gets
        // such entries only if the caller asks for them.
        if ((!result.empty() || AddUnallocatedSpaceToEmptyDisk) && Drives != nullptr)
            Drives->AddUnallocatedSpaces(&disk, result);
    } catch (...) {
    }
    return result;
}

// Reads the root folder of a volume and prepares it for display. It also changes ADriveInfo:
// GetInfo may fill in facts about the volume, and the caption gains the volume name. After an
// exception, the files collected so far are returned.
TFileArray TRaid::FindRootFiles(TDriveInfo* ADriveInfo)
{
    TFileArray files;
    try {
        if (ADriveInfo == nullptr)
            return files;
        // A volume found on a candidate set has no file-system facts yet.
        if (Drives != nullptr && ADriveInfo->FileSystem != TFileSystem::fsUnknown)
            Drives->GetInfo(ADriveInfo, false, true, false);
        GetDriveFiles(ADriveInfo, files, true, {});
        for (TFile& f : files) {
            TFileInfo& info = f.FileInfo;
            // The recycle bin is tested first, because as a folder it would otherwise get the
            // plain folder icon.
            if (TFiles::IsRecycleBin(f, FileMarkers::Root)) {
                info.IconIndex = ModelIcons.RecycleBin;
            } else if (!info.blnFolder) {
                // Asks the icon source by name and takes the general icon when there is no source
                // or it returns a negative index. Deleted files have a general icon of their own.
                std::int32_t icon = ModelIcons.GetFileIcon ? ModelIcons.GetFileIcon(info.strName, info.blnDeleted) : -1;
                info.IconIndex = icon >= 0 ? icon : info.blnDeleted ? ModelIcons.FileDeleted : ModelIcons.FileNormal;
            } else if (info.IconIndex != ModelIcons.RecycleBin && info.IconIndex != ModelIcons.DiskNormal) {
                // Folders that already carry the recycle bin or disk icon keep it; the others are
                // given the normal or deleted folder icon.
                info.IconIndex = info.blnDeleted ? ModelIcons.FolderDeleted : ModelIcons.FolderNormal;
            }
        }
        // The search for the name keeps a second call for the same volume from appending it again.
        if (!ADriveInfo->VolumeName.empty() && ADriveInfo->Caption.find(ADriveInfo->VolumeName) == std::string::npos)
            ADriveInfo->Caption = ADriveInfo->Caption + " (" + ADriveInfo->VolumeName + ")";
    } catch (...) {
    }
    return files;
}

// Builds the text for a found volume: caption, file system if known, then the size and possibly
// the number of root files in brackets. A negative AFilesInRoot means that the number is not
// known, and the size stands alone.
std::string TRaid::GetDriveCaption(const TDriveInfo& ADriveInfo, std::int32_t AFilesInRoot)
{
    try {
        std::string c = ADriveInfo.Caption;
        const bool known = ADriveInfo.FileSystem != TFileSystem::fsUnknown;
        // Trimming removes the trailing space that would remain if the file system had an empty
        // name.
        if (known)
            c = TrimText(c + " " + TDrives::GetSystemNameBySystem(ADriveInfo.FileSystem, false));
        // Calculated in 128 bits and capped, because a damaged partition entry can give a sector
        // count whose product with the sector size exceeds 64 bits.
        const __int128 bytes = static_cast<__int128>(ADriveInfo.SectorsCount) * ADriveInfo.BytesPerSector;
        const std::string size = FormatSize(bytes > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(bytes));
        const std::string detail = known && AFilesInRoot >= 0
                                       ? FormatLangText(Lang_e_Raid[15], {size, FormatNumber(AFilesInRoot)})
                                       : FormatLangText(Lang_e_Drives[43], {size});
        return c + " (" + detail + ")";
    } catch (...) {
        return {};
    }
}

// The models' view of the RAID engine (core/e_uExternals.h).
TDriveInfo GetRaidPhysical(const TRaidInfo& ARaidInfo) { return TRaid::GetRaidPhysical(ARaidInfo); }
