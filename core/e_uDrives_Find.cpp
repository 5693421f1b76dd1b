// The lost-partition search: volumes on a drive that the partition tables
// no longer show, each added to the drive list as a found entry. Three
// stages: the volumes of the partition tables, a chain of volumes lying one
// behind the other from the drive's start, and a sweep of every sector of
// the range. Every position is judged by one candidate test.
#include <algorithm>

#include "e_uAnalyserTable.h"
#include "e_uBuffer.h"
#include "e_uDrives.h"
#include "e_uFiles.h"
#include "e_uHooks.h"
#include "e_uLanguage.h"
#include "e_uAnalyse_Deep.h"
#include "e_uScanBlocks.h"
#include "e_uSectors.h"
#include "uPartitionsInfo.h"

namespace {

constexpr std::int64_t kSectorBytes = 512;
constexpr std::int64_t kTableProbeSectors = 132;  // 64 KiB and a superblock beyond it
constexpr std::int64_t kBehindBlockSectors = 256;
constexpr std::int64_t kBehindBlocks = 256;  // 32 MiB looked at behind each volume
constexpr std::int64_t kSweepBlockSectors = 128;
constexpr std::int64_t kFATNeighbourSectors = 512;
constexpr std::int64_t kReiserFSSuperblockBytes = 65536;

// An MFT record starts with "FILE".
constexpr std::uint8_t kMFTRecordMagic[4] = {'F', 'I', 'L', 'E'};

}  // namespace

namespace {

// The search over one drive; holds what its stages share.
class TFinder {
public:
    TFinder(TDrives& ADrives, std::int32_t ADriveNumber, TFileSystems ASystems)
        : FDrives(ADrives), FDriveNumber(ADriveNumber), FSystems(ASystems), FStartMarks(AnalyserRecognitionOrder())
    {
    }

    void FindInTableVolumes(std::int64_t AFirst, std::int64_t ACount);
    void FindBehindVolumes();
    void FindSectorBySector(std::int64_t AFirst, std::int64_t ACount);

private:
    TDrives& FDrives;
    std::int32_t FDriveNumber;
    TFileSystems FSystems;
    // The sweeps test every position: only the rows whose start marks hold
    // there are asked.
    TStartMarkTest FStartMarks;

    bool CheckFindCandidate(const std::vector<std::uint8_t>& buf, std::int64_t& len, bool AddSuperblockOffset,
                            std::int64_t ASector, std::int32_t AStart);
    // The same with the rows whose start marks hold at AStart already
    // known (a sweep asks the mark test for its whole block at once).
    bool CheckFindCandidateOfRows(const std::vector<std::uint8_t>& buf, std::int64_t& len, bool AddSuperblockOffset,
                                  std::int64_t ASector, std::int32_t AStart, std::uint32_t ARows);
    // The rows whose start marks hold at each 512-byte position of a block.
    void MarksOfBlock(const std::vector<std::uint8_t>& buf, std::int64_t ACount, std::vector<std::uint32_t>& ARows) const
    {
        ARows.assign(static_cast<std::size_t>(std::max<std::int64_t>(ACount, 0)), 0u);
        FStartMarks.RowsAtEach(buf.data(), buf.size(), kSectorBytes, ARows.size(), ARows.data());
    }
    std::int32_t FindKnownVolume(const std::vector<std::uint8_t>& buf, bool& AAccept, TFileSystem AFileSystem,
                                 std::int64_t ASector, std::int32_t AStart);
    bool Stopped() const { return !FDrives.CanSearch; }
};

void TFinder::FindInTableVolumes(std::int64_t AFirst, std::int64_t ACount)
{
    try {
        TDriveInfo* drive = FDrives.Get(FDriveNumber);
        if (!drive)
            return;
        const TVolumes volumes = PartitionsInfo.GetVolumes(drive);
        // The tables count the drive's own sectors; the search 512-byte ones.
        const std::int64_t units = Units512Of(*drive);
        std::vector<std::uint8_t> buf;
        for (const TVolume& v : volumes) {
            if (Stopped())
                return;
            const auto start = static_cast<std::int64_t>(v.StartingSector) * units;
            const auto count = static_cast<std::int64_t>(v.SectorCount) * units;
            if (start < AFirst || start + count > AFirst + ACount)
                continue;
            drive = FDrives.Get(FDriveNumber);
            if (!drive)
                return;
            ReadScanBlock(drive, start, kTableProbeSectors, buf);
            std::int64_t len = count;
            CheckFindCandidate(buf, len, true, start, 0);
            ProcessMessages();
        }
    } catch (...) {
    }
}

void TFinder::FindBehindVolumes()
{
    try {
        std::vector<std::uint8_t> buf;
        std::vector<std::uint32_t> rows;
        std::int64_t p = 0;
        for (;;) {
            const TDriveInfo* drive = FDrives.Get(FDriveNumber);
            if (!drive || p >= SectorsCount512(*drive) || Stopped())
                return;
            // ScanForNextVolume: up to 32 MiB from p for the next volume start.
            bool found = false;
            for (std::int64_t j = 0; j < kBehindBlocks && !found; ++j) {
                drive = FDrives.Get(FDriveNumber);
                if (!drive)
                    return;
                const std::int64_t offset = p + j * kBehindBlockSectors;
                const std::int64_t count = std::min(kBehindBlockSectors, SectorsCount512(*drive) - offset);
                if (count <= 0)
                    return;
                const std::int64_t driveFirst = FirstSector512(*drive);
                if (ReadScanBlock(drive, driveFirst + offset, count, buf) == 0)
                    return;
                MarksOfBlock(buf, count, rows);
                for (std::int64_t i = 0; i < count; ++i) {
                    std::int64_t len = 0;
                    const std::uint32_t at = rows[static_cast<std::size_t>(i)];
                    const bool hit = at != 0 && CheckFindCandidateOfRows(buf, len, false, driveFirst + offset + i,
                                                                         static_cast<std::int32_t>(i * kSectorBytes), at);
                    ProcessMessages();
                    if (Stopped())
                        return;
                    if (hit) {
                        // A volume always moves the search on, however short it claims to be.
                        p = offset + i + std::max<std::int64_t>(len, 1);
                        found = true;
                        break;
                    }
                }
            }
            if (!found)
                return;
        }
    } catch (...) {
    }
}

void TFinder::FindSectorBySector(std::int64_t AFirst, std::int64_t ACount)
{
    try {
        const TDriveInfo* drive = FDrives.Get(FDriveNumber);
        if (!drive)
            return;
        const std::int64_t b = FDrives.IsFloppy(FDriveNumber) ? 1 : kSweepBlockSectors;
        std::vector<std::uint8_t> buf;
        std::vector<std::uint32_t> rows;
        // Exactly the range: its last sector is the last one tested.
        for (std::int64_t done = 0; done < ACount;) {
            drive = FDrives.Get(FDriveNumber);
            if (!drive)
                return;
            const std::int64_t count = std::min(b, ACount - done);
            ReadScanBlock(drive, AFirst + done, count, buf);
            MarksOfBlock(buf, count, rows);
            for (std::int64_t m = 0; m < count; ++m) {
                std::int64_t len = 0;
                if (const std::uint32_t at = rows[static_cast<std::size_t>(m)])
                    CheckFindCandidateOfRows(buf, len, false, AFirst + done + m,
                                             static_cast<std::int32_t>(m * kSectorBytes), at);
                if (Stopped())
                    return;
            }
            done += count;
            if (FDrives.OnFindProgressChanged)
                FDrives.OnFindProgressChanged(std::min(1.0, double(done) / double(ACount)));
            ProcessMessages();
            if (Stopped())
                return;
        }
    } catch (...) {
    }
}

bool TFinder::CheckFindCandidate(const std::vector<std::uint8_t>& buf, std::int64_t& len, bool AddSuperblockOffset,
                                 std::int64_t ASector, std::int32_t AStart)
{
    const std::uint32_t rows = AddSuperblockOffset || AStart < 0
                                   ? ~std::uint32_t{0}
                                   : FStartMarks.RowsAt(buf.data(), buf.size(), static_cast<std::size_t>(AStart));
    return CheckFindCandidateOfRows(buf, len, AddSuperblockOffset, ASector, AStart, rows);
}

bool TFinder::CheckFindCandidateOfRows(const std::vector<std::uint8_t>& buf, std::int64_t& len,
                                       bool AddSuperblockOffset, std::int64_t ASector, std::int32_t AStart,
                                       std::uint32_t rows)
{
    try {
        TFileSystem fs = TFileSystem::fsUnknown;
        if (rows == 0 || !TDrives::IsPartition(buf, AStart, fs, AddSuperblockOffset, rows))
            return false;
        if (!FSystems.Empty() && !FSystems.Has(fs))
            return false;
        const TDriveInfo* drive = FDrives.Get(FDriveNumber);
        if (!drive)
            return false;

        TDriveInfo candidate;
        TDrives::ClearInfo(candidate);
        len = 0;
        candidate.Caption = FormatLangText(Lang_e_Drives[21], {std::to_string(FDrives.FoundCount + 1)});
        candidate.Drive = drive->Drive;
        candidate.DriveKind = drive->DriveKind;
        candidate.DriveLetter = "$" + std::to_string(FDrives.FoundCount);
        // ASector counts 512-byte sectors; the candidate the drive's own
        // until its analyser says otherwise, and a volume starts at one of them.
        const std::int64_t units = Units512Of(*drive);
        if (ASector % units != 0)
            return false;
        candidate.FirstSector = candidate.DefaultFirstSector = ASector / units;
        candidate.DefaultSystem = fs;
        candidate.DriveTypes = drive->DriveTypes;
        candidate.DriveTypes.Exclude(TDriveType::dtPhysical).Include(TDriveType::dtVolume).Include(TDriveType::dtFound);
        if (TDrives::IsRaid(drive)) {
            candidate.RaidInfo = drive->RaidInfo;
            candidate.DefaultRaidInfo = drive->RaidInfo;
        }
        candidate.DriveIcon = TDrives::IsRemovable(drive) ? ModelIcons.DiskRemovable : ModelIcons.DiskMounted;
        const std::int64_t driveFirst = FirstSector512(*drive);
        const std::int64_t driveSectors = SectorsCount512(*drive);

        // The volume's row reads its size (and may move the start to the
        // volume's real one, or count it in the volume's own sectors).
        const TAnalyserRow& row = AnalyserRowOf(fs);
        candidate.FileSystem = fs;
        candidate.BytesPerSector = static_cast<std::int32_t>(SectorBytesOf(*drive));
        if (!row.DescribeFoundVolume || !row.DescribeFoundVolume(candidate, buf, AStart))
            return false;
        // len: the volume's length in 512-byte sectors, as the search moves on.
        len = SectorsCount512(candidate);
        const std::int64_t start = FirstSector512(candidate);
        if (len <= 0 || start < driveFirst || start - driveFirst + len > driveSectors ||
            len * kSectorBytes < PartRecLayout::MinFoundVolumeBytes)
            return false;

        bool accept = false;
        const std::int32_t known = FindKnownVolume(buf, accept, fs, start, AStart);
        if (!accept)
            return false;
        std::int32_t index = known;
        if (known < 0) {
            candidate.DefaultFirstSector = candidate.FirstSector;
            candidate.DefaultSectorsCount = candidate.SectorsCount;
            candidate.DefaultBytesPerSector = candidate.BytesPerSector;
            if (fs != TFileSystem::fsAPFS && !FDrives.GetInfo(&candidate, true, true, false))
                return false;
            if (!candidate.VolumeName.empty())
                candidate.Caption = candidate.Caption + " (" + candidate.VolumeName + ")";
            index = FDrives.Add(candidate, true);
            if (index < 0)
                return false;
            ++FDrives.FoundCount;
        }
        if (FDrives.OnFound)
            FDrives.OnFound(index);
        return true;
    } catch (...) {
        return false;
    }
}

std::int32_t TFinder::FindKnownVolume(const std::vector<std::uint8_t>& buf, bool& AAccept, TFileSystem AFileSystem,
                                      std::int64_t ASector, std::int32_t AStart)
{
    AAccept = false;
    const TDriveInfo* drive = FDrives.Get(FDriveNumber);
    if (!drive)
        return -1;
    const std::string device = drive->Drive;
    for (std::int32_t i = 0; i < FDrives.Count(); ++i) {
        const TDriveInfo* e = FDrives.Get(i);
        if (!e || e->Drive != device || TDrives::IsPhysical(e) || e->FileSystem == TFileSystem::fsUnknown)
            continue;
        // Positions compare in 512-byte units: entries may count in others.
        const std::int64_t first = FirstSector512(*e), units = Units512Of(*e);
        if (first == ASector) {
            AAccept = true;  // listed already
            return i;
        }
        if (IsFATFileSystem(AFileSystem) && std::abs(first - ASector) < kFATNeighbourSectors)
            return -1;
        if (AFileSystem == TFileSystem::fsExFAT && ASector == first + PartRecLayout::ExFATBackupBootOffset * units)
            return -1;
        if (AFileSystem == TFileSystem::fsNTFS) {
            if (ASector == first + SectorsCount512(*e) - units)
                return -1;  // the boot-sector copy at a volume's last sector
            // A volume of its own has its MFT where its boot sector says
            // (clusters of its own sectors, counted here in 512 bytes).
            std::int64_t spc = BufferToInt64(buf, true, AStart + PartRecLayout::BootSectorsPerCluster, 1);
            if (spc > 128)
                spc = std::int64_t(1) << std::min<std::int64_t>(256 - spc, 31);
            const std::int64_t bps = BufferToInt64(buf, true, AStart + PartRecLayout::BootBytesPerSector, 2);
            spc *= bps >= kSectorBytes && bps % kSectorBytes == 0 ? bps / kSectorBytes : 1;
            const std::int64_t mftCluster = BufferToInt64(buf, true, AStart + PartRecLayout::NTFSMFTCluster, 8);
            std::vector<std::uint8_t> record(static_cast<std::size_t>(kSectorBytes), 0);
            if (mftCluster < 0 || spc <= 0 || mftCluster > (INT64_MAX / 2) / spc)
                return -1;
            if (ReadSectors(drive, ASector + spc * mftCluster, 1, record.data(), kSectorBytes) < kSectorBytes ||
                !std::equal(std::begin(kMFTRecordMagic), std::end(kMFTRecordMagic), record.begin()))
                return -1;
            drive = FDrives.Get(FDriveNumber);
            if (!drive)
                return -1;
        }
        if (AFileSystem == TFileSystem::fsReiserFS && ASector == first + kReiserFSSuperblockBytes / kSectorBytes)
            return -1;
    }
    AAccept = true;
    return -1;
}

}  // namespace

void TDrives::Find(std::int32_t ADriveNumber, std::int64_t AFirstSector, std::int64_t ASectorsCount,
                   TFileSystems ASystems)
{
    if (ASectorsCount == 0)
        return;
    try {
        CanSearch = true;
        const TDriveInfo* drive = Get(ADriveNumber);
        if (drive && AFirstSector >= 0 && ASectorsCount > 0) {
            // The range counts the drive's own sectors from its first one and
            // ends at its end; the search runs in 512-byte sectors.
            const std::int64_t units = Units512Of(*drive);
            const std::int64_t count = std::min(ASectorsCount, drive->SectorsCount - AFirstSector) * units;
            const std::int64_t first = (drive->FirstSector + AFirstSector) * units;
            TFinder finder(*this, ADriveNumber, ASystems);
            if (count > 0) {
                finder.FindInTableVolumes(first, count);
                if (CanSearch)
                    finder.FindBehindVolumes();
                if (CanSearch)
                    finder.FindSectorBySector(first, count);
            }
        }
    } catch (...) {
    }
    try {
        if (OnFindProgressChanged)
            OnFindProgressChanged(0);
    } catch (...) {
    }
    CanSearch = false;
}
