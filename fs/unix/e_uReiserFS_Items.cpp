// ReiserFS node heads, item heads, stat data and directory items: bounded
// parsers over one block, shared by the walk, the data loader and the scan.
#include <algorithm>

#include "core/e_uFormat.h"
#include "core/e_uSectors.h"
#include "e_uReiserFS.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

namespace {

// Byte sizes on disk. Item heads, or an internal node's keys, start right behind the 24-byte block
// head, so item head i lies at 24 + 24 * i from the node's start.
constexpr std::size_t kBlockHead = 24;
constexpr std::size_t kItemHead = 24;
constexpr std::size_t kKey = 16;
constexpr std::size_t kPointer = 8;
constexpr std::size_t kEntryHead = 16;

}  // namespace

// List keeps each name added, in order, while Newest holds only the index of the last one per
// object.
void TReiserFS::TAnalysedNames::Add(TAnalysedName AName)
{
    // Taken before the push, the size is the index the new entry gets; this must also come before
    // AName is moved from.
    Newest[AName.ObjectID] = List.size();
    List.push_back(std::move(AName));
}

// Gives nullptr for an object without a name. The pointer leads into List and may not survive a
// later Add.
const TReiserFS::TAnalysedName* TReiserFS::TAnalysedNames::NewestOf(std::uint32_t AObjectID) const
{
    const auto it = Newest.find(AObjectID);
    return it == Newest.end() ? nullptr : &List[it->second];
}

// On failure buf is one block of zeros, except with no usable drive, when it is left as it was.
// LoadFileData ignores the result and relies on this: zeros parse as level 0, which is no leaf.
bool TReiserFS::ReadBlock(const TDriveInfo* d, std::int64_t ABlock, TBytes& buf, std::int64_t AIncSector)
{
    if (!d || d->BytesPerSector <= 0) return false;
    const TReiserFSInfo& r = d->ReiserFSInfo;
    buf.assign(r.BlockSize, 0);
    if (ABlock < 0 || ABlock >= r.TotalBlockCount || r.BlockSize < d->BytesPerSector ||
        r.BlockSize % d->BytesPerSector != 0)
        return false;
    // With 4096-byte blocks on 512-byte sectors spb is 8, so block 10 starts 80 sectors into the
    // volume.
    const std::int64_t spb = r.BlockSize / d->BytesPerSector;
    const std::uint32_t got = ReadSectors(d, d->FirstSector + AIncSector + ABlock * spb, spb, buf.data(), d->BytesPerSector);
    // A partly read block is wiped, so that no parser takes half a node for a whole one.
    if (got < buf.size()) {
        std::fill(buf.begin(), buf.end(), 0);
        return false;
    }
    return true;
}

// Count and level are filled in even when a later check fails, so a caller may still look at the
// level after false. Without a drive, as in the scan for loose leaves, the block size is unknown
// and its limits are skipped.
bool TReiserFS::ReadNodeHeader(const TDriveInfo* d, const TBytes& buf, std::uint32_t& ACount, std::uint16_t& ALevel,
                               std::size_t AOffset)
{
    ACount = 0;
    ALevel = 0;
    // The offset is compared first, so the unsigned subtraction can't wrap.
    if (AOffset > buf.size() || buf.size() - AOffset < kBlockHead) return false;
    ALevel = static_cast<std::uint16_t>(Field(buf, AOffset, 0, 2));
    ACount = static_cast<std::uint32_t>(Field(buf, AOffset, 2, 2));
    const std::uint32_t free = static_cast<std::uint32_t>(Field(buf, AOffset, 4, 2));
    if (ACount == 0) return false;
    if (!std::all_of(buf.begin() + AOffset + 8, buf.begin() + AOffset + kBlockHead, [](std::uint8_t b) { return b == 0; }))
        return false;
    if (d) {
        const std::uint32_t bs = d->ReiserFSInfo.BlockSize;
        // An item head takes 24 bytes, and so do a key and its pointer together: a 4096-byte block
        // passes with at most 170 entries at any level.
        if (ACount > bs / kItemHead || free >= bs) return false;
    }
    return true;
}

TReiserFS::TPointers TReiserFS::ReadPointers(const TBytes& buf, std::uint32_t ACount, std::size_t AOffset)
{
    // An internal node has ACount keys and ACount + 1 children; what lies
    // after them is stale and never a live child.
    TPointers result;
    // The pointers follow all the keys: with 2 keys in a node at offset 0 they start at 24 + 32 =
    // 56, and three are read, at 56, 64 and 72.
    const std::size_t first = AOffset + kBlockHead + std::size_t{ACount} * kKey;
    for (std::size_t i = 0; i <= ACount; ++i) {
        const std::size_t at = first + i * kPointer;
        if (at + kPointer > buf.size()) break;
        const std::uint32_t block = static_cast<std::uint32_t>(Field(buf, at, 0, 4));
        // Empty pointers are dropped, so a position in the result is not the child's position in
        // the node.
        if (block == 0) continue;
        result.push_back(TPointer{block, static_cast<std::uint16_t>(Field(buf, at, 4, 2))});
    }
    return result;
}

TReiserFS::TLeafHeaders TReiserFS::ReadLeafHeaders(const TBytes& buf, std::uint32_t ACount, std::size_t AOffset)
{
    TLeafHeaders result;
    for (std::size_t i = 0; i < ACount; ++i) {
        const std::size_t at = AOffset + kBlockHead + i * kItemHead;
        // A count running past the buffer yields just the heads that fit.
        if (at + kItemHead > buf.size()) break;
        TLeafHeader h;
        h.Key.ParentID = static_cast<std::uint32_t>(Field(buf, at, 0, 4));
        h.Key.ObjectID = static_cast<std::uint32_t>(Field(buf, at, 4, 4));
        h.Count = static_cast<std::uint16_t>(Field(buf, at, 16, 2));
        h.Length = static_cast<std::uint16_t>(Field(buf, at, 18, 2));
        h.Offset = static_cast<std::uint16_t>(Field(buf, at, 20, 2));
        h.Version = static_cast<std::uint16_t>(Field(buf, at, 22, 2));
        // In the newer key the top four bits of the 8 bytes at 8 are the type and the other 60 the
        // offset: a byte 15 of 0x20 means type 2. Version 0 has two separate 32-bit fields
        // instead.
        h.Key.AType = h.Version != 0 ? static_cast<std::uint32_t>(buf[at + 15] >> 4)
                                     : static_cast<std::uint32_t>(Field(buf, at, 12, 4));
        h.Key.Offset = h.Version != 0 ? Field(buf, at, 8, 8) & ((std::uint64_t{1} << 60) - 1) : Field(buf, at, 8, 4);
        result.push_back(h);
    }
    return result;
}

TReiserFS::TItemType TReiserFS::ItemType(const TLeafHeader& h)
{
    const std::uint32_t t = h.Key.AType;
    // Zero means stat data in both key forms, so it is settled before the version splits the other
    // values.
    if (t == 0) return TItemType::itStatData;
    if (h.Version != 0) {
        switch (t) {
        case 1: return TItemType::itIndirect;
        case 2: return TItemType::itDirect;
        case 3: return TItemType::itDirectory;
        default: return TItemType::itOther;
        }
    }
    if (t == 0xFFFFFFFEu) return TItemType::itIndirect;
    if (t == 0xFFFFFFFFu) return TItemType::itDirect;
    if (t == 500) return TItemType::itDirectory;
    return TItemType::itOther;
}

// An item's offset counts from its node's start, not the buffer's. Both 16-bit values are widened
// before adding, so the sum can't overflow.
bool TReiserFS::ItemFits(const TBytes& buf, std::size_t ANode, const TLeafHeader& h)
{
    return ANode <= buf.size() && std::size_t{h.Offset} + h.Length <= buf.size() - ANode;
}

// A length of 32 marks the old layout; the newer one needs 36 bytes, since its last field read
// ends there. AFile is untouched when false is returned.
bool TReiserFS::ReadStatData(const TBytes& buf, std::size_t ANode, const TLeafHeader& h, TFileInfo& AFile)
{
    if (!ItemFits(buf, ANode, h) || h.Length < 32) return false;
    const std::size_t at = ANode + h.Offset;
    const std::int32_t kind = ModeToFileType(static_cast<std::uint16_t>(Field(buf, at, 0, 2)));
    if (kind != 4 && kind != 8) return false;
    const bool old = h.Length == 32;
    if (!old && h.Length < 36) return false;
    AFile.blnFolder = kind == 4;
    const std::uint64_t size = old ? Field(buf, at, 8, 4) : Field(buf, at, 8, 8);
    // A size beyond the signed range is capped, or it would turn negative.
    AFile.aSize = size > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(size);
    AFile.TimeStamp.dtAccessed = UnixFS::UnixSecondsToDateTime(static_cast<std::int64_t>(Field(buf, at, old ? 12 : 24, 4)));
    AFile.TimeStamp.dtModified = UnixFS::UnixSecondsToDateTime(static_cast<std::int64_t>(Field(buf, at, old ? 16 : 28, 4)));
    AFile.TimeStamp.dtCreated = UnixFS::UnixSecondsToDateTime(static_cast<std::int64_t>(Field(buf, at, old ? 20 : 32, 4)));
    return true;
}

// A name has no stored length: it runs from its offset to where the previous entry's name began.
// In an 80-byte item with offsets 70 and 60, the first name is bytes 70 to 79 and the second 60 to
// 69.
void TReiserFS::ReadDirectoryItem(const TBytes& buf, std::size_t ANode, const TLeafHeader& h, TAnalysedNames& ANames)
{
    if (!ItemFits(buf, ANode, h)) return;
    const std::size_t item = ANode + h.Offset;
    // Entry heads from the item's start, names from its end backwards: a
    // count that runs past the item ends at the item.
    std::size_t end = h.Length;
    for (std::size_t i = 0; i < h.Count; ++i) {
        const std::size_t at = i * kEntryHead;
        if (at + kEntryHead > h.Length) break;
        const std::uint32_t objectID = static_cast<std::uint32_t>(Field(buf, item + at, 8, 4));
        const std::size_t nameOffset = static_cast<std::size_t>(Field(buf, item + at, 12, 2));
        // Offsets must fall from entry to entry and stay behind the entry's own head. The first
        // that doesn't ends the item, as the following names' ends depend on it.
        if (nameOffset >= end || nameOffset < at + kEntryHead) break;
        std::string name = DecodeBytesToString(TTextEncoding::teUTF8, buf, static_cast<std::int32_t>(item + nameOffset),
                                               static_cast<std::int32_t>(end - nameOffset));
        // Moved before the skip below, or the name after "." or ".." would take in the skipped
        // bytes too.
        end = nameOffset;
        if (name.empty() || name == "." || name == "..") continue;
        ANames.Add(TAnalysedName{h.Key.ObjectID, objectID, std::move(name)});
    }
}
