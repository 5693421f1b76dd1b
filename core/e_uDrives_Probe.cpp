// Volume recognition and probing: which file system an entry holds, its
// size, free space, and raw bytes for the hex viewer.
#include <algorithm>
#include <cctype>

#include "e_uAnalyserTable.h"
#include "e_uBuffer.h"
#include "e_uDrives.h"
#include "e_uDrives_Linux.h"
#include "e_uHooks.h"
#include "e_uSectors.h"
#include "linux/e_uLinuxStorage.h"

namespace {

// Recognises volumes by offering bytes to the analyser rows in turn, and builds size, free space
// and raw data queries on that. GetSize calls GetInfo when an entry has no usable size; GetInfo
// reads sectors, lets IsPartition settle the file system, then hands the entry to that system's
// row to fill in. TStartMarkTest is a cheap filter for scans: it turns a position into a mask of
// rows that might match, which IsPartition accepts as ARows. Bit k means the k-th row in both, so
// the test must be built from rows in recognition order for the masks to agree.
constexpr std::int64_t kProbeSectors = 132;  // 64 KiB plus a superblock beyond it, at 512 bytes

}  // namespace

// Asks every row, since the mask passed on has all bits set.
bool TDrives::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart, TFileSystem& AFileSystem,
                          bool AddSuperblockOffset)
{
    return IsPartition(buf, AStart, AFileSystem, AddSuperblockOffset, ~std::uint32_t{0});
}

// Bit k of ARows admits row k of the recognition order. AFileSystem is handed to the rows to fill
// in, so callers who must not lose an earlier value pass a local variable. An empty buffer, a
// start outside it or an exception gives false.
bool TDrives::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart, TFileSystem& AFileSystem,
                          bool AddSuperblockOffset, std::uint32_t ARows)
{
    try {
        if (AStart < 0 || static_cast<std::size_t>(AStart) >= buf.size())
            return false;
        // The rows in their recognition order; the first that recognises
        // the bytes decides.
        const auto& rows = AnalyserRecognitionOrder();
        for (std::size_t k = 0; k < rows.size(); ++k) {
            // A mask has only 32 bits, so a row from index 32 on cannot be excluded and is asked
            // at each call; shifting by 32 or more would also be undefined.
            if (k < 32 && (ARows & (std::uint32_t{1} << k)) == 0)
                continue;
            const TAnalyserRow* row = rows[k];
            if (row->IsPartition && row->IsPartition(buf, AStart, AddSuperblockOffset, AFileSystem))
                return true;
        }
    } catch (...) {
    }
    return false;
}

// ---- The start marks ----

namespace {

// A null row gives a null list instead of being skipped, so that list k still belongs to row k and
// the bits stay aligned.
std::vector<const std::vector<TStartMark>*> StartMarksOf(const std::vector<const TAnalyserRow*>& ARows)
{
    std::vector<const std::vector<TStartMark>*> lists;
    for (const TAnalyserRow* row : ARows)
        lists.push_back(row ? &row->StartMarks : nullptr);
    return lists;
}

}  // namespace

TStartMarkTest::TStartMarkTest(const std::vector<const TAnalyserRow*>& ARows) : TStartMarkTest(StartMarksOf(ARows)) {}

// Compiles the marks into groups that share an offset and a window, then spreads the groups over
// probes, one for each distinct byte offset. The filter may let a row through needlessly but must
// not hold back one whose marks are present, so whatever cannot be tested goes to FAlways.
TStartMarkTest::TStartMarkTest(const std::vector<const std::vector<TStartMark>*>& AMarkLists)
{
    for (std::size_t k = 0; k < AMarkLists.size() && k < 32; ++k) {
        const std::uint32_t bit = std::uint32_t{1} << k;
        const std::vector<TStartMark>* list = AMarkLists[k];
        const auto testable = [](const TStartMark& m) {
            return m.Offset >= 0 && m.Window >= 1 && !m.Bytes.empty() && m.Bytes.size() <= 16;
        };
        // A mark that cannot be tested leaves the list always let through.
        if (!list || list->empty() || !std::all_of(list->begin(), list->end(), testable)) {
            FAlways |= bit;
            continue;
        }
        for (const TStartMark& m : *list) {
            TCompiledMark c;
            c.Length = m.Bytes.size();
            c.Rows = bit;
            for (std::size_t i = 0; i < c.Length; ++i) {
                const auto b = static_cast<std::uint8_t>(m.Bytes[i]);
                // Either case: bit 5 is the only difference of ASCII letters.
                const bool letter = b < 0x80 && std::isalpha(b);
                // The fold mask is applied to both the mark and the data. With AnyCase, 'n' (0x6E)
                // and 'N' (0x4E) both become 0x4E under 0xDF; other bytes keep all their bits,
                // because clearing bit 5 there would make different characters equal.
                c.Fold[i] = m.AnyCase && letter ? 0xDF : 0xFF;
                c.Bytes[i] = static_cast<std::uint8_t>(b & c.Fold[i]);
            }
            const auto offset = static_cast<std::size_t>(m.Offset), window = static_cast<std::size_t>(m.Window);
            auto group = std::find_if(FGroups.begin(), FGroups.end(), [&](const TGroup& g) {
                return g.Offset == offset && g.Window == window;
            });
            // Adding a group can move the vector's storage, so the iterator is taken again from
            // the end after the insertion.
            if (group == FGroups.end()) {
                FGroups.emplace_back();
                group = FGroups.end() - 1;
                group->Offset = offset;
                group->Window = window;
            }
            group->Rows |= bit;
            // End is one past the last byte the group can touch, with the longest mark at the last
            // window place. Offset 3, window 4 and a mark of 8 bytes give 3 + 4 - 1 + 8 = 14. The
            // bounds checks rely on it, so it has to grow with each mark added.
            group->End = std::max(group->End, offset + window - 1 + c.Length);
            // First holds each raw byte value that can begin one of the group's marks, both cases
            // included, so a single table lookup rejects most places before any full comparison.
            for (unsigned v = 0; v < 256; ++v)
                if ((v & c.Fold[0]) == c.Bytes[0])
                    group->First[v] = true;
            // Two rows that need the same bytes (a boot signature) share one test.
            auto same = std::find_if(group->Marks.begin(), group->Marks.end(), [&](const TCompiledMark& x) {
                return x.Length == c.Length && std::equal(x.Bytes, x.Bytes + x.Length, c.Bytes) &&
                       std::equal(x.Fold, x.Fold + x.Length, c.Fold);
            });
            if (same != group->Marks.end())
                same->Rows |= bit;
            else
                group->Marks.push_back(c);
        }
    }
    // A probe's table stores groups as bits of a 32-bit word, so with more than 32 groups no
    // probes are built and RowsAtEach leaves each position to RowsAt.
    FQuick = FGroups.size() <= 32;
    for (std::size_t g = 0; FQuick && g < FGroups.size(); ++g) {
        const TGroup& group = FGroups[g];
        FEnd = std::max(FEnd, group.End);
        // A window becomes one probe per place: offset 3 with window 4 gives probes at 3, 4, 5 and
        // 6. Groups that meet at the same offset share a probe, their bits combined in its table.
        for (std::size_t w = 0; w < group.Window; ++w) {
            const std::size_t offset = group.Offset + w;
            auto probe = std::find_if(FProbes.begin(), FProbes.end(), [&](const TProbe& p) { return p.Offset == offset; });
            if (probe == FProbes.end()) {
                FProbes.emplace_back();
                probe = FProbes.end() - 1;
                probe->Offset = offset;
            }
            for (unsigned v = 0; v < 256; ++v)
                if (group.First[v])
                    probe->Groups[v] |= std::uint32_t{1} << g;
        }
    }
}

// Compares each mark in full at one place and collects the rows of those that match. There is no
// bounds check here: the caller must have made sure that the longest mark fits behind AFrom.
std::uint32_t TStartMarkTest::MatchAt(const TGroup& AGroup, const std::uint8_t* AFrom)
{
    std::uint32_t rows = 0;
    for (const TCompiledMark& m : AGroup.Marks) {
        std::size_t i = 0;
        while (i < m.Length && (AFrom[i] & m.Fold[i]) == m.Bytes[i])
            ++i;
        if (i == m.Length)
            rows |= m.Rows;
    }
    return rows;
}

std::uint32_t TStartMarkTest::GroupRowsAt(const TGroup& AGroup, const std::uint8_t* AAt, std::size_t ALeft) const
{
    // Marks that might reach past the buffer cannot be ruled out, so all the group's rows pass.
    // This check also keeps the reads below and those in MatchAt inside the buffer.
    if (AGroup.End > ALeft)
        return AGroup.Rows;
    std::uint32_t rows = 0;
    const std::uint8_t* q = AAt + AGroup.Offset;
    for (std::size_t w = 0; w < AGroup.Window; ++w)
        if (AGroup.First[q[w]])
            rows |= MatchAt(AGroup, q + w);
    return rows;
}

// Turns a mask of groups into a mask of rows. Bit g stands for FGroups[g], and the loop ends as
// soon as no higher bit is left.
std::uint32_t TStartMarkTest::RowsOfGroups(std::uint32_t AGroups, const std::uint8_t* AAt, std::size_t ALeft) const
{
    std::uint32_t rows = 0;
    for (std::size_t g = 0; AGroups != 0 && g < FGroups.size(); ++g, AGroups >>= 1)
        if (AGroups & 1)
            rows |= GroupRowsAt(FGroups[g], AAt, ALeft);
    return rows;
}

std::uint32_t TStartMarkTest::SlowRowsAt(const std::uint8_t* buf, std::size_t ALength, std::size_t AStart) const
{
    // Without readable bytes nothing can be excluded, so all rows are let through. A start exactly
    // at the end is accepted and leaves zero bytes for the groups.
    if (!buf || AStart > ALength)
        return ~std::uint32_t{0};
    std::uint32_t rows = FAlways;
    for (const TGroup& g : FGroups)
        rows |= GroupRowsAt(g, buf + AStart, ALength - AStart);
    return rows;
}

// Fills ARows[k] with the row mask for position k * AStep. The probes find candidate groups by one
// byte each, and only positions with a candidate pay for the full comparison.
void TStartMarkTest::RowsAtEach(const std::uint8_t* buf, std::size_t ALength, std::size_t AStep, std::size_t ACount,
                                std::uint32_t* ARows) const
{
    if (!ARows || ACount == 0)
        return;
    // The positions whose every probe lies inside the buffer take the quick
    // pass; the few at the end (and all when there is none) ask RowsAt.
    std::size_t quick = 0;
    if (FQuick && buf && AStep > 0 && FEnd <= ALength)
        quick = std::min(ACount, (ALength - FEnd) / AStep + 1);
    // Probe by probe: each probe's table serves every position in one
    // pass, and its strided reads are the kind the processor fetches ahead.
    std::fill(ARows, ARows + quick, 0u);
    for (const TProbe& p : FProbes) {
        const std::uint8_t* at = buf + p.Offset;
        for (std::size_t k = 0; k < quick; ++k)
            ARows[k] |= p.Groups[at[k * AStep]];
    }
    // Up to here ARows held group bits; this pass replaces them with row bits in place. It must
    // therefore run after the last probe and only once per position.
    for (std::size_t k = 0; k < quick; ++k)
        ARows[k] = ARows[k] == 0 ? FAlways : FAlways | RowsOfGroups(ARows[k], buf + k * AStep, ALength - k * AStep);
    for (std::size_t k = quick; k < ACount; ++k)
        ARows[k] = RowsAt(buf, ALength, k * AStep);
}

// The values with 0x10 added are the hidden forms of the same types, such as 0x1B for 0x0B. Type
// 0x07 is also used for exFAT, so the answer is a hint from the partition table and not proof of
// the contents.
TFileSystem TDrives::GetSystemByMBRType(std::uint8_t AType)
{
    switch (AType) {
    case 0x01: case 0x11: return TFileSystem::fsFAT12;
    case 0x04: case 0x06: case 0x0E: case 0x14: case 0x16: case 0x1E: return TFileSystem::fsFAT16;
    case 0x07: return TFileSystem::fsNTFS;
    case 0x0B: case 0x0C: case 0x1B: case 0x1C: return TFileSystem::fsFAT32;
    default: return TFileSystem::fsUnknown;
    }
}

// Returns what the row's GetDriveInfo reports, so a recognised volume can still give false.
// Without CanGetIfAnalyzed, a nonzero BytesPerSector counts as already analysed and the entry is
// left as it is.
bool TDrives::GetInfo(TDriveInfo* ADriveInfo, bool CanGetFloppy, bool CanGetIfAnalyzed, bool CanFillClustersUsage)
{
    try {
        if (!ADriveInfo)
            return false;
        if (IsFloppy(ADriveInfo) && !CanGetFloppy)
            return false;
        if (!CanGetIfAnalyzed && ADriveInfo->BytesPerSector != 0)
            return true;
        const std::int64_t b = std::max<std::int32_t>(ADriveInfo->BytesPerSector, 512);
        std::vector<std::uint8_t> buf;
        auto read = [&](std::int64_t ARelative, std::int64_t ACount) {
            // Clearing the buffer first matters because the result of ReadSectors is not checked:
            // sectors that were not delivered stay zero instead of keeping bytes of the previous
            // read.
            buf.assign(static_cast<std::size_t>(ACount * b), 0);
            ReadSectors(ADriveInfo, ADriveInfo->FirstSector + ARelative, ACount, buf.data(),
                        static_cast<std::int32_t>(b));
        };
        // The probe at relative sector r: the volume start, then (only at 0)
        // the backup boot sectors; a backup counts only for its own file
        // system, and anything else it resembles is not taken.
        auto probe = [&](std::int64_t r, bool AWithOffsets) {
            read(r, kProbeSectors);
            if (IsPartition(buf, 0, ADriveInfo->FileSystem, AWithOffsets))
                return true;
            // Other values of r are superblock positions, from which the backup offsets below
            // would point to the wrong places.
            if (r != 0)
                return false;
            auto backup = [&](std::int64_t AOffset, std::initializer_list<TFileSystem> AAccepted) {
                // The result goes to a local first, so a copy of an unaccepted kind does not
                // overwrite the entry's file system.
                TFileSystem found = TFileSystem::fsUnknown;
                if (AOffset < 0 || !IsPartition(buf, static_cast<std::int32_t>(AOffset), found, false))
                    return false;
                if (std::find(AAccepted.begin(), AAccepted.end(), found) == AAccepted.end())
                    return false;
                ADriveInfo->FileSystem = found;
                return true;
            };
            using F = TFileSystem;
            // The copies lie 6 (FAT32) and 12 (exFAT) of the volume's own
            // sectors in, which may be larger than the entry's unit (4096
            // bytes on a 512-byte image): above the unit, the copy must name
            // that sector size.
            for (std::int64_t size = b; size <= 4096; size *= 2) {
                // At 512 bytes the copies lie at 3072 and 6144, at 4096 bytes at 24576 and 49152,
                // all within the 132 sectors read.
                const std::size_t fat = static_cast<std::size_t>(size * 6), ex = static_cast<std::size_t>(size * 12);
                const bool fatSize = size == b || BufferToInt64(buf.data(), buf.size(), true, fat + 11, 2) == size;
                // exFAT stores its sector size as a power of two at byte 108, so 12 means 4096.
                // Masking with 31 keeps the shift defined when the byte is garbage.
                const bool exSize = size == b || (ex + 108 < buf.size() && (std::int64_t{1} << (buf[ex + 108] & 31)) == size);
                if ((fatSize && backup(size * 6, {F::fsFAT12, F::fsFAT16, F::fsFAT32})) ||
                    (exSize && backup(size * 12, {F::fsExFAT})))
                    return true;
            }
            // The volume's last 8 KiB: NTFS and ReFS keep a copy of their
            // first sector in the volume's last sector, whose size may be
            // above the entry's unit (a 4096-byte-sector volume on a
            // 512-byte disk); HFS+ its header 1024 bytes before the end.
            const std::int64_t tail = std::min<std::int64_t>(ADriveInfo->SectorsCount, (8192 + b - 1) / b);
            if (tail <= 0 || tail * b < 1024)
                return false;
            // This replaces the start of the volume in buf, so the offsets from here on, including
            // the one given to backup, count from the beginning of the tail.
            read(ADriveInfo->SectorsCount - tail, tail);
            const std::int64_t end = tail * b;
            for (std::int64_t size = b; size <= 4096 && size <= end; size *= 2) {
                TFileSystem found = TFileSystem::fsUnknown;
                if (!IsPartition(buf, static_cast<std::int32_t>(end - size), found, false) ||
                    (found != F::fsNTFS && found != F::fsReFS))
                    continue;
                // Above the entry's unit, the copy must be of a volume of that
                // sector size.
                const std::size_t at = static_cast<std::size_t>(end - size);
                // NTFS keeps its sector size in two bytes at offset 11, ReFS in four bytes at
                // offset 32.
                const std::int64_t own = found == F::fsNTFS ? BufferToInt64(buf.data(), buf.size(), true, at + 11, 2)
                                                            : BufferToInt64(buf.data(), buf.size(), true, at + 32, 4);
                if (size != b && own != size)
                    continue;
                ADriveInfo->FileSystem = found;
                return true;
            }
            // HFS+ has its header 1024 bytes after the volume start, so the assumed start lies
            // 2048 before the end: in a tail of 8192 bytes that is 6144, with the header at 7168.
            return end >= 2048 && backup(end - 2048, {F::fsHFS});
        };
        bool recognised = probe(0, true);
        // Superblock positions already recorded in the entry are tried only when the start and the
        // backups gave nothing; zero means none is recorded.
        for (const std::int64_t s : {ADriveInfo->ExtXInfo.SuperBlockSector, ADriveInfo->ReiserFSInfo.SuperBlockSector,
                                     ADriveInfo->XFSInfo.SuperBlockSector, ADriveInfo->UFSInfo.SuperBlockSector})
            if (!recognised && s > 0)
                recognised = probe(s, false);
        bool result = false;
        if (recognised) {
            const TAnalyserRow& row = AnalyserRowOf(ADriveInfo->FileSystem);
            if (row.GetDriveInfo)
                result = row.GetDriveInfo(ADriveInfo, CanFillClustersUsage);
        }
        // Gives an entry with a known length a unit, so that GetSize can compute its bytes even
        // when no file system was recognised.
        if (ADriveInfo->BytesPerSector == 0 && ADriveInfo->SectorsCount > 0)
            ADriveInfo->BytesPerSector = 512;
        return result;
    } catch (...) {
        return false;
    }
}

// Probes only when the stored geometry gives no size, and a floppy only if the caller allows it.
// The result is never negative; zero stands for unknown.
std::int64_t TDrives::GetSize(TDriveInfo* ADriveInfo, bool CanGetFloppy)
{
    try {
        if (!ADriveInfo)
            return 0;
        std::int64_t size = ADriveInfo->SectorsCount * ADriveInfo->BytesPerSector;
        if (size <= 0 && !(IsFloppy(ADriveInfo) && !CanGetFloppy)) {
            GetInfo(ADriveInfo, true, false, false);
            size = ADriveInfo->SectorsCount * ADriveInfo->BytesPerSector;
        }
        return std::max<std::int64_t>(size, 0);
    } catch (...) {
        return 0;
    }
}

std::int64_t TDrives::GetSize(std::int32_t ADriveNumber, bool CanGetFloppy)
{
    return GetSize(Get(ADriveNumber), CanGetFloppy);
}

// Drive must equal the mount point exactly; the first match decides, and a path that is not
// mounted gives fsUnknown.
TFileSystem TDrives::GetSystem(const std::string& Drive)
{
    try {
        for (const TMountedVolume& v : LinuxStorage().MountedVolumes())
            if (v.MountPoint == Drive)
                return FileSystemByMountType(v.FsType);
    } catch (...) {
    }
    return TFileSystem::fsUnknown;
}

std::string TDrives::GetVolumeName(const std::string& Drive)
{
    try {
        for (const TMountedVolume& v : LinuxStorage().MountedVolumes())
            if (v.MountPoint == Drive)
                return v.Label;
    } catch (...) {
    }
    return {};
}

// ASize is written only on success. A volume with no free bytes also gives false, so the caller
// cannot tell full from unreadable.
bool TDrives::GetFreeSize(const std::string& ADrive, std::int64_t& ASize)
{
    // A mount point stands where a drive letter would.
    try {
        std::int64_t bytes = 0;
        if (ADrive.empty() || ADrive[0] != '/' || !TLinuxStorage::FreeSpace(ADrive, bytes) || bytes <= 0)
            return false;
        ASize = bytes;
        return true;
    } catch (...) {
        return false;
    }
}

bool TDrives::IsDiskIn(std::int32_t aDriveNumber, bool)
{
    // Only floppy drives can be without a disk, and none is listed here.
    return !IsWrongNumber(aDriveNumber);
}

std::vector<std::uint8_t> TDrives::GetDriveData(TDriveInfo* ADriveInfo, std::int64_t iStart, std::int64_t iSize)
{
    try {
        // GetSize has to run before the geometry is used below, because it may be what fills in
        // SectorsCount and BytesPerSector.
        if (!ADriveInfo || iSize <= 0 || iStart < 0 || iStart >= GetSize(ADriveInfo, false))
            return {};
        const std::int64_t s = iStart / 512;
        // Each uneven part adds a sector: start 500 and size 100 give 0 + 1 + 1 = 2, covering
        // bytes 500 to 599. This can be one more than needed, as for start 10 and size 20, and the
        // surplus is cut off below.
        std::int64_t n = iSize / 512 + (iStart % 512 != 0 ? 1 : 0) + (iSize % 512 != 0 ? 1 : 0);
        const std::int64_t sectors512 = ADriveInfo->SectorsCount * std::max<std::int32_t>(ADriveInfo->BytesPerSector, 512) / 512;
        // Keeps the read inside the entry. The limit is in 512-byte units like s and n, so 100
        // sectors of 4096 bytes count as 800.
        n = std::min(n, sectors512 - s);
        if (n <= 0)
            return {};
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(n * 512), 0);
        const std::uint32_t got = ReadSectors(ADriveInfo, FirstSector512(*ADriveInfo) + s, n, buf.data(), 512);
        // Only what was read: a short read gives a shorter result.
        const std::size_t from = static_cast<std::size_t>(iStart % 512);
        // The bytes before the requested start were read only for alignment; if no more than those
        // arrived, there is nothing to return.
        if (got <= from)
            return {};
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(iSize), got - from);
        return std::vector<std::uint8_t>(buf.begin() + static_cast<std::ptrdiff_t>(from),
                                         buf.begin() + static_cast<std::ptrdiff_t>(from + length));
    } catch (...) {
        return {};
    }
}

std::vector<std::uint8_t> TDrives::GetDriveData(std::int32_t ADriveNumber, std::int64_t iStart, std::int64_t iSize)
{
    return GetDriveData(Get(ADriveNumber), iStart, iSize);
}
