// The APFS scan layer below the tree walk: container placement from
// physical objects, the per-sector tests, the deleted-file scan's limits and
// the records that wait for a volume.
#include "e_uAPFSScan.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/e_uBuffer.h"

namespace {

// ---- On-disk layout (offsets from an object's first byte) ----
constexpr std::int64_t kOffObjectID = 8;        // 8: object identifier
constexpr std::int64_t kOffTransactionID = 16;  // 8: transaction identifier
constexpr std::int64_t kOffType = 24;           // 2: object type (low byte used)
constexpr std::int64_t kOffStorageFlags = 26;   // 2: storage flags
constexpr std::int64_t kOffSubtype = 28;        // 2: object subtype (low byte used)
constexpr std::int64_t kOffNodeFlags = 32;      // 2: B-tree node flags
constexpr std::int64_t kOffNodeLevel = 34;      // 2: level, 0 for a leaf
constexpr std::int64_t kOffKeyCount = 36;       // 4: key count
constexpr std::int64_t kOffTableOffset = 40;    // 2: table of contents, after 56
constexpr std::int64_t kOffTableLength = 42;    // 2: its length
constexpr std::int64_t kNodeHeaderEnd = 56;
constexpr std::int64_t kTreeInfoBytes = 40;     // tree info closing a root node
// The node size is the second 4-byte field of the tree info, so it lies at 4096 - 40 + 4 = 4060
// from the object's start.
constexpr std::int64_t kOffRootNodeSize = 4096 - kTreeInfoBytes + 4;  // 4: node size in a 4096-byte root
constexpr std::int64_t kObjectMapZeroFrom = 96; // an empty object map is zero from here on
constexpr std::size_t kPhysicalObjectBytes = 4096;

constexpr std::uint16_t kFlagEphemeral = 0x8000, kFlagPhysical = 0x4000;
constexpr std::uint16_t kNodeRoot = 0x0001, kNodeLeaf = 0x0002;
constexpr int kTypeRootNode = 2, kTypeNode = 3, kTypeObjectMap = 11;
constexpr int kSubtypeObjectMapTree = 11, kSubtypeFileSystemTree = 14, kSubtypeExtentRefTree = 15;

// AAt counts from the object's first byte at AOffset, while ASize is the size of the whole buffer:
// a field may be asked for beyond the object's end or the buffer's.
std::int64_t Read(const std::uint8_t* ABuf, std::size_t ASize, std::size_t AOffset, std::int64_t AAt, int ABytes)
{
    return BufferToInt64(ABuf, ASize, true, static_cast<std::int64_t>(AOffset) + AAt, ABytes);
}

// Only picks the slot where a probe starts. Find compares both fields, so a collision costs extra
// steps and never merges two places.
std::uint64_t PlaceHash(std::int64_t AFirstSector, std::uint32_t ABlockSize)
{
    std::uint64_t h = static_cast<std::uint64_t>(AFirstSector) * 0x9E3779B97F4A7C15ull;
    h ^= (static_cast<std::uint64_t>(ABlockSize) + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    // Find keeps only the low bits of the hash, so the high ones are folded into them.
    return h ^ (h >> 29);
}

}  // namespace

// Derives a container's start and block size from two physical objects that name their own blocks.
// With 512-byte sectors, block 100 at sector 2800 and block 110 at sector 2880 give 80 / 10 = 8
// sectors per block, so 4096 bytes, and a start of 2880 - 110 * 8 = 2000. Either order works, as
// both differences change sign together. AResult is written only on success.
bool APFSPairPlace(const TAPFSPhysicalBlockAddress& APrevious, const TAPFSPhysicalBlockAddress& ACurrent,
                   const TAPFSScanDrive& ADrive, TAPFSPlace& AResult)
{
    if (ADrive.BytesPerSector <= 0) return false;
    // The identifiers come from disk and may be any 64-bit value; their differences, and the
    // product with the block size below, would overflow 64 bits.
    const __int128 dSectors = static_cast<__int128>(ACurrent.Sector) - APrevious.Sector;
    const __int128 dBlocks = static_cast<__int128>(ACurrent.Block) - APrevious.Block;
    if (dBlocks == 0) return false;  // two objects claiming one block place nothing
    // The remainder is dropped, so a pair 81 sectors and 10 blocks apart also yields 8. One pair
    // is therefore weak evidence, and TAPFSCoincidenceSearch counts how many agree.
    const __int128 perBlock = dSectors / dBlocks;  // truncating, as 64-bit division does
    const __int128 blockSize = perBlock * ADrive.BytesPerSector;
    // Zero must not get through: a BlockSize of 0 marks a free slot in the search table.
    if (blockSize <= 0 || blockSize % 4096 != 0 || blockSize > UINT32_MAX) return false;
    const __int128 first = static_cast<__int128>(ACurrent.Sector) -
                           static_cast<__int128>(ACurrent.Block) * blockSize / ADrive.BytesPerSector;
    // A container cannot start before the drive that holds it, nor at or
    // past its end.
    const __int128 driveEnd = static_cast<__int128>(ADrive.FirstSector) + std::max<std::int64_t>(ADrive.SectorsCount, 0);
    if (first < ADrive.FirstSector || first >= driveEnd) return false;
    AResult.FirstSector = static_cast<std::int64_t>(first);
    AResult.BlockSize = static_cast<std::uint32_t>(blockSize);
    return true;
}

// The required count is in agreeing pairs, not objects: a count of 3 takes at least four objects.
TAPFSCoincidenceSearch::TAPFSCoincidenceSearch(std::int32_t ARequiredCount) : FRequired(ARequiredCount) {}

// Returns to the state before the first object but keeps the required count. FLast may stay stale
// because FHasLast guards it.
void TAPFSCoincidenceSearch::Clear()
{
    FHasLast = false;
    FObjects = 0;
    FSlots.clear();
    FSlots.shrink_to_fit();
    FUsed = 0;
}

// ASlots must be a power of two, since Find masks the hash with the size less one, and must exceed
// the number of places held. Every place is inserted anew because its slot depends on the table
// size; Find recounts FUsed on the way. Pointers got from Find earlier are invalid afterwards.
void TAPFSCoincidenceSearch::Grow(std::size_t ASlots)
{
    std::vector<TAPFSCoincidence> old;
    old.swap(FSlots);
    FSlots.assign(ASlots, TAPFSCoincidence{});
    FUsed = 0;
    for (const TAPFSCoincidence& c : old)
        if (c.BlockSize != 0) {
            TAPFSCoincidence* slot = Find({c.FirstSector, c.BlockSize}, true);
            slot->Count = c.Count;
        }
}

// Rebuilds the table at its present size. Freeing slots in place would cut probe chains, and Find
// would then miss places stored behind the gap.
void TAPFSCoincidenceSearch::ForgetSingles()
{
    std::vector<TAPFSCoincidence> old;
    old.swap(FSlots);
    FSlots.assign(old.size(), TAPFSCoincidence{});
    FUsed = 0;
    for (const TAPFSCoincidence& c : old)
        if (c.BlockSize != 0 && c.Count > 1) Find({c.FirstSector, c.BlockSize}, true)->Count = c.Count;
}

// Linear probing from the hashed slot to the place or the first free slot. It ends only because a
// slot is always free, which Add ensures before it inserts. A new place starts with count 0 for
// the caller to set, and the pointer holds until the next rebuild.
TAPFSCoincidence* TAPFSCoincidenceSearch::Find(const TAPFSPlace& APlace, bool AInsert)
{
    if (FSlots.empty()) {
        if (!AInsert) return nullptr;
        FSlots.assign(1024, TAPFSCoincidence{});
    }
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t i = PlaceHash(APlace.FirstSector, APlace.BlockSize) & mask;; i = (i + 1) & mask) {
        TAPFSCoincidence& s = FSlots[i];
        if (s.BlockSize == 0) {
            if (!AInsert) return nullptr;
            s = {APlace.FirstSector, APlace.BlockSize, 0};
            ++FUsed;
            return &s;
        }
        if (s.FirstSector == APlace.FirstSector && s.BlockSize == APlace.BlockSize) return &s;
    }
}

// Pairs each object with the one added just before it and counts the place they name. True once
// that place has reached the required count and is not excluded, and again for each later pair
// that names it; AResult is set only then.
bool TAPFSCoincidenceSearch::Add(const TAPFSPhysicalBlockAddress& AAddress, const TAPFSScanDrive& ADrive,
                                 const TAPFSPlaces& AExclusions, TAPFSCoincidence& AResult)
{
    ++FObjects;
    const bool hadLast = FHasLast;
    const TAPFSPhysicalBlockAddress previous = FLast;
    // Replaced even when the pair places nothing, so one foreign object spoils two pairs at most:
    // with its predecessor and with its successor.
    FLast = AAddress;
    FHasLast = true;
    TAPFSPlace place;
    if (!hadLast || !APFSPairPlace(previous, AAddress, ADrive, place)) return false;
    // Keep the table at most half full; a table at its cap forgets the
    // places that only one pair has named.
    if ((FUsed + 1) * 2 > FSlots.size()) {
        if (FUsed + 1 > MaxPlaces) ForgetSingles();
        // Tested again because ForgetSingles may have made enough room. If too many repeated
        // places remain, the table still grows past the cap.
        if ((FUsed + 1) * 2 > FSlots.size()) Grow(std::max<std::size_t>(1024, FSlots.size() * 2));
    }
    TAPFSCoincidence* c = Find(place, true);
    if (c->Count < INT32_MAX) ++c->Count;
    if (c->Count < FRequired) return false;
    // Checked after counting, so an excluded place keeps gathering pairs and can be reported at
    // once when a later call no longer excludes it.
    for (const TAPFSPlace& e : AExclusions)
        if (e.FirstSector == place.FirstSector && e.BlockSize == place.BlockSize) return false;
    AResult = *c;
    return true;
}

// Recognises an object whose identifier can serve as its block number: the physical flag must be
// set and the ephemeral one clear. Three kinds pass: root nodes and leaves of object map or extent
// reference trees, and object maps with an empty tail. AObjectID is set only on success.
bool APFSIsPhysicalNode(const std::uint8_t* ABuf, std::size_t ASize, std::size_t AOffset, std::int64_t& AObjectID)
{
    if (!ABuf || AOffset >= ASize) return false;
    const std::int64_t oid = Read(ABuf, ASize, AOffset, kOffObjectID, 8);
    const std::int64_t xid = Read(ABuf, ASize, AOffset, kOffTransactionID, 8);
    const auto flags = static_cast<std::uint16_t>(Read(ABuf, ASize, AOffset, kOffStorageFlags, 2));
    if (oid <= 0 || xid <= 0 || (flags & kFlagEphemeral) != 0 || (flags & kFlagPhysical) == 0) return false;
    const int type = static_cast<int>(Read(ABuf, ASize, AOffset, kOffType, 2) & 0xFF);
    const int subtype = static_cast<int>(Read(ABuf, ASize, AOffset, kOffSubtype, 2) & 0xFF);
    const auto nodeFlags = static_cast<std::uint16_t>(Read(ABuf, ASize, AOffset, kOffNodeFlags, 2));
    bool ok = false;
    if (type == kTypeRootNode && (subtype == kSubtypeObjectMapTree || subtype == kSubtypeExtentRefTree)) {
        const std::int64_t nodeSize = Read(ABuf, ASize, AOffset, kOffRootNodeSize, 4);
        ok = (nodeFlags & kNodeRoot) != 0 && nodeSize > 0 && nodeSize % 4096 == 0;
    } else if (type == kTypeNode && (subtype == kSubtypeObjectMapTree || subtype == kSubtypeExtentRefTree)) {
        const std::int64_t level = Read(ABuf, ASize, AOffset, kOffNodeLevel, 2);
        const std::int64_t keys = Read(ABuf, ASize, AOffset, kOffKeyCount, 4);
        const std::int64_t t = Read(ABuf, ASize, AOffset, kOffTableOffset, 2);
        const std::int64_t l = Read(ABuf, ASize, AOffset, kOffTableLength, 2);
        // No checksum is computed here, so these bounds weed out chance matches. 100 keys with a
        // table of 400 bytes at offset 0 pass; 169 keys, or a table shorter than one byte per key,
        // do not.
        ok = (nodeFlags & kNodeLeaf) != 0 && level == 0 && keys >= 1 && keys <= 168 && t + l <= 4096 && l >= keys &&
             l <= 2000;
    } else if (type == kTypeObjectMap && subtype == 0) {
        // Bytes past the buffer read as zero, as every read of the disk does.
        const std::size_t from = AOffset + kObjectMapZeroFrom;
        // If the buffer ends 512 bytes after the object's start, only bytes 96 to 511 are tested.
        const std::size_t to = std::min(ASize, AOffset + kPhysicalObjectBytes);
        ok = from >= to || std::all_of(ABuf + from, ABuf + to, [](std::uint8_t b) { return b == 0; });
    }
    if (ok) AObjectID = oid;
    return ok;
}

// Needs the whole block in the buffer. Both results are positions in the buffer, not in the block,
// and stay untouched on failure. At AOffset 0, a 4096-byte block with a 512-byte table at offset 0
// has keys from 56 + 512 = 568 and values ending at 4096, or at 4056 when the root flag is set.
bool APFSIsFileSystemLeaf(const std::uint8_t* ABuf, std::size_t ASize, std::size_t AOffset, std::uint32_t ABlockSize,
                          std::size_t& AKeyAreaStart, std::size_t& AValueAreaEnd)
{
    // The order matters: the subtraction is unsigned and would wrap if AOffset lay past the end.
    if (!ABuf || ABlockSize < 4096 || AOffset >= ASize || ASize - AOffset < ABlockSize) return false;
    const int type = static_cast<int>(Read(ABuf, ASize, AOffset, kOffType, 2) & 0xFF);
    const int subtype = static_cast<int>(Read(ABuf, ASize, AOffset, kOffSubtype, 2) & 0xFF);
    if (type != kTypeNode || subtype != kSubtypeFileSystemTree) return false;
    if (Read(ABuf, ASize, AOffset, kOffNodeLevel, 2) != 0) return false;
    const auto nodeFlags = static_cast<std::uint16_t>(Read(ABuf, ASize, AOffset, kOffNodeFlags, 2));
    const std::size_t keyStart = AOffset + kNodeHeaderEnd + static_cast<std::size_t>(Read(ABuf, ASize, AOffset, kOffTableOffset, 2)) +
                                 static_cast<std::size_t>(Read(ABuf, ASize, AOffset, kOffTableLength, 2));
    const std::size_t valueEnd = AOffset + ABlockSize - ((nodeFlags & kNodeRoot) != 0 ? kTreeInfoBytes : 0);
    if (keyStart > valueEnd) return false;
    AKeyAreaStart = keyStart;
    AValueAreaEnd = valueEnd;
    return true;
}

// The result is a nonzero multiple of 4096, as APFSIsFileSystemLeaf needs: 8192 stays, while 0 or
// 6000 becomes 4096.
std::uint32_t APFSScanBlockSize(std::uint32_t ACurrentBlockSize)
{
    return ACurrentBlockSize != 0 && ACurrentBlockSize % 4096 == 0 ? ACurrentBlockSize : 4096;
}

// 4096-byte blocks on 512-byte sectors give a step of 8. The result is at least 1, so a loop that
// adds it always advances.
std::int64_t APFSScanStepSectors(std::uint32_t ABlockSize, std::int32_t ABytesPerSector)
{
    if (ABytesPerSector <= 0) return 1;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(ABlockSize) / ABytesPerSector);
}

// With StartBackBlocks at 100, a smallest visited block of 250 starts the scan at 150, and one of
// 40 starts it at 0.
std::int64_t APFSDeletedScanStartBlock(std::int64_t ASmallestVisitedBlock, const TAPFSDeletedScanLimits& ALimits)
{
    return ASmallestVisitedBlock - ALimits.StartBackBlocks < 0 ? 0 : ASmallestVisitedBlock - ALimits.StartBackBlocks;
}

// Maps the scan onto 0.6 to 1, an equal share for each volume, with AVolume counted from 0. Within
// a volume the longest run against GiveUpRun sets the progress: the second of two volumes at half
// that run gives 0.6 + 0.4 * 1.5 / 2 = 0.9.
double APFSDeletedScanProgress(std::int32_t AVolume, std::int32_t AVolumes, std::int64_t ALongestRun,
                               const TAPFSDeletedScanLimits& ALimits)
{
    if (AVolumes <= 0 || ALimits.GiveUpRun <= 0) return 0.6;
    const double share = std::min(static_cast<double>(ALongestRun) / static_cast<double>(ALimits.GiveUpRun), 1.0);
    return 0.6 + 0.4 * (AVolume + share) / AVolumes;
}

// Keeps just these fields while a record waits for its volume; anything else in the TFile is lost.
// APFSFileOfPending is the inverse, so a field added here must be added there too.
TAPFSPendingFile APFSPendingFileOf(const TFile& AFile)
{
    TAPFSPendingFile p;
    p.ObjectID = AFile.FileInfo.FirstCluster;
    p.ParentID = AFile.ParentCluster;
    p.Size = AFile.FileInfo.aSize;
    p.Created = AFile.FileInfo.TimeStamp.dtCreated;
    p.Modified = AFile.FileInfo.TimeStamp.dtModified;
    p.Accessed = AFile.FileInfo.TimeStamp.dtAccessed;
    p.Name = AFile.FileInfo.strName;
    p.Folder = AFile.FileInfo.blnFolder;
    p.LeafSectors = AFile.FileInfo.FirstClusters;
    return p;
}

TFile APFSFileOfPending(const TAPFSPendingFile& APending)
{
    TFile f;
    f.ParentCluster = APending.ParentID;
    // The record belongs to no drive until the caller assigns one.
    f.FileInfo.aDriveNumber = -1;
    f.FileInfo.FirstCluster = APending.ObjectID;
    f.FileInfo.aSize = APending.Size;
    f.FileInfo.TimeStamp.dtCreated = APending.Created;
    f.FileInfo.TimeStamp.dtModified = APending.Modified;
    f.FileInfo.TimeStamp.dtAccessed = APending.Accessed;
    f.FileInfo.strName = APending.Name;
    f.FileInfo.blnFolder = APending.Folder;
    f.FileInfo.FirstClusters = APending.LeafSectors;
    return f;
}

// Collects files from the end of AFiles and stops at the first of another drive, so ADisk's files
// must form the tail of the array. The stored indexes hold only while AFiles is not reordered or
// shortened before them.
TAPFSLateExtentTargets::TAPFSLateExtentTargets(const TFileArray& AFiles, std::int32_t ADisk)
{
    for (std::size_t k = AFiles.size(); k-- > 0;) {
        const TFileInfo& f = AFiles[k].FileInfo;
        if (f.aDriveNumber != ADisk) break;
        // Files that already have first clusters are passed over but do not end the loop.
        if (f.FirstClusters.empty()) FTargets.push_back(TTarget{f.FirstCluster, k});
    }
    // Stable: files of one number stay newest first.
    std::stable_sort(FTargets.begin(), FTargets.end(),
                     [](const TTarget& a, const TTarget& b) { return a.Number < b.Number; });
}

// Hands out each collected file at most once, the newest first. If files 5 and 9 both carry number
// 42, successive calls return 9, then 5, then -1.
std::int64_t TAPFSLateExtentTargets::Take(std::int64_t ANumber)
{
    auto it = std::lower_bound(FTargets.begin(), FTargets.end(), ANumber,
                               [](const TTarget& t, std::int64_t n) { return t.Number < n; });
    // A taken file keeps its place, marked, so the next one of its number is found.
    for (; it != FTargets.end() && it->Number == ANumber; ++it)
        if (it->Index != SIZE_MAX) {
            const std::size_t index = it->Index;
            // Only Index changes; Number stays, so the list remains sorted for the binary search.
            it->Index = SIZE_MAX;
            return static_cast<std::int64_t>(index);
        }
    return -1;
}
