// APFS's lowest layer: object headers and checksums, B-tree nodes, object
// maps, superblocks, the records of a file-system tree, the drive-wide
// numbers of object identifiers and times.
#include "e_uAPFS.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uSectors.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;
using UnixFS::Holds;

// Turns raw APFS blocks into checked structures and finds the newest usable state of a container.
// ReadBlock fetches one whole block once the block size and block count in the drive's APFSInfo
// allow it, and the decoders then work on that buffer by byte offset. An object map is loaded by
// finding its tree's root, walking the nodes through ParseNode and sorting the result, after which
// lookups by object and transaction can use binary search. Damaged input is answered with false,
// an empty buffer or map, or -1. Checksums are compared only while the container superblock is
// chosen, so the other readers rely on types, lengths and ranges.
TAPFS* APFS = nullptr;

namespace {

// On-disk numbers are unsigned; one with its top bit set turns negative here, which lets later
// tests such as "> 0" or ">= 0" reject it as damaged.
std::int64_t I64(std::uint64_t AValue) { return static_cast<std::int64_t>(AValue); }

// The four letters stand directly after the 32-byte object header, hence the offset 32 from
// AStart. The length is tested first, so a short buffer gives false instead of being read past its
// end.
bool HasMagic(const TAPFS::TBytes& buf, std::int64_t AStart, const char* AMagic)
{
    return Holds(buf, AStart + 32, 4) && std::memcmp(buf.data() + AStart + 32, AMagic, 4) == 0;
}

// Deep enough for any real tree (a level holds hundreds of entries).
constexpr std::int32_t kLevelBound = 32;

}  // namespace

// ---- Object headers ----

TAPFS::TStorageFlags TAPFS::DecodeStorageFlags(std::uint16_t w)
{
    // The two top bits form one choice, tested in order: 0x8000 wins even if 0x4000 is set too,
    // and neither bit means virtual. The lower bits are independent and add to that choice, so
    // 0x5000 gives physical plus encrypted.
    TStorageFlags f;
    if (w & 0x8000)
        f.Include(TStorageFlag::sfEphemeral);
    else if (w & 0x4000)
        f.Include(TStorageFlag::sfPhysical);
    else
        f.Include(TStorageFlag::sfVirtual);
    if (w & 0x2000) f.Include(TStorageFlag::sfNoHeader);
    if (w & 0x1000) f.Include(TStorageFlag::sfEncrypted);
    if (w & 0x0800) f.Include(TStorageFlag::sfNonPersistent);
    return f;
}

TAPFS::TObjectHeader TAPFS::ReadObjectHeader(const TBytes& buf, std::int64_t AOffset)
{
    // A header that does not fit in the buffer is returned with its default values, not reported
    // as an error; callers notice it because they compare ObjectType with the type they expect.
    TObjectHeader h;
    if (!Holds(buf, AOffset, 32)) return h;
    h.Checksum = Field(buf, AOffset, 0, 8);
    h.ObjectID = I64(Field(buf, AOffset, 8, 8));
    h.TransactionID = I64(Field(buf, AOffset, 16, 8));
    h.ObjectType = static_cast<std::uint8_t>(Field(buf, AOffset, 24, 1));
    h.StorageFlags = DecodeStorageFlags(static_cast<std::uint16_t>(Field(buf, AOffset, 26, 2)));
    h.ObjectSubtype = static_cast<std::uint8_t>(Field(buf, AOffset, 28, 1));
    return h;
}

std::uint64_t TAPFS::ObjectChecksum(const std::uint8_t* AData, std::size_t ASize)
{
    // Two running sums are kept modulo 2^32 - 1, and reducing them at each step keeps them far
    // from overflowing 64 bits. The final values are chosen to bring the sums back to zero when
    // the checksum itself is added. For a 12-byte object whose only word after the checksum is 1,
    // both sums are 1, c1 is 0xFFFFFFFD, c2 is 1 and the result is 0x00000001FFFFFFFD.
    constexpr std::uint64_t kMod = 0xFFFFFFFF;
    std::uint64_t sum1 = 0, sum2 = 0;
    // The first 8 bytes hold the stored checksum and must stay out of the sum.
    for (std::size_t i = 8; i + 4 <= ASize; i += 4) {
        const std::uint64_t w = std::uint64_t(AData[i]) | std::uint64_t(AData[i + 1]) << 8 |
                                std::uint64_t(AData[i + 2]) << 16 | std::uint64_t(AData[i + 3]) << 24;
        sum1 = (sum1 + w) % kMod;
        sum2 = (sum2 + sum1) % kMod;
    }
    const std::uint64_t c1 = kMod - ((sum1 + sum2) % kMod);
    const std::uint64_t c2 = kMod - ((sum1 + c1) % kMod);
    return c2 << 32 | c1;
}

bool TAPFS::IsObjectChecksumValid(const std::uint8_t* AData, std::size_t ASize)
{
    // The sum takes whole 4-byte words, so a size that is no multiple of 4 would leave its last
    // bytes unchecked; it is refused instead.
    if (!AData || ASize < 16 || ASize % 4 != 0) return false;
    std::uint64_t stored = 0;
    // The stored value is little-endian, so it is built from its highest byte down. A block of
    // zeros does not pass: its stored value is 0, while the computed one has all bits set.
    for (int i = 7; i >= 0; --i) stored = stored << 8 | AData[i];
    return stored == ObjectChecksum(AData, ASize);
}

// ---- B-tree nodes ----

TAPFS::TNodeFlags TAPFS::DecodeNodeFlags(std::uint16_t w)
{
    TNodeFlags f;
    if (w & 0x0001) f.Include(TNodeFlag::nfRoot);
    if (w & 0x0002) f.Include(TNodeFlag::nfLeaf);
    if (w & 0x0004) f.Include(TNodeFlag::nfFixedKVSize);
    if (w & 0x8000) f.Include(TNodeFlag::nfCheckKoffInval);
    return f;
}

TAPFS::TNodeHeader TAPFS::ReadNodeHeader(const TBytes& buf, std::int64_t AOffset)
{
    // The fields follow the 32-byte object header, so AOffset is the start of the node, not of
    // these fields. ParseNode makes sure of at least 96 bytes before it calls this.
    TNodeHeader h;
    h.Flags = DecodeNodeFlags(static_cast<std::uint16_t>(Field(buf, AOffset, 32, 2)));
    h.Level = static_cast<std::uint16_t>(Field(buf, AOffset, 34, 2));
    h.KeyCount = static_cast<std::uint32_t>(Field(buf, AOffset, 36, 4));
    h.TableOffset = static_cast<std::uint16_t>(Field(buf, AOffset, 40, 2));
    h.TableLength = static_cast<std::uint16_t>(Field(buf, AOffset, 42, 2));
    return h;
}

TAPFS::TBtreeInfo TAPFS::ReadBtreeInfo(const TBytes& buf, std::int64_t AOffset)
{
    // AOffset is the start of the 40-byte block that closes a root node. Only bits 1 to 6 of the
    // flags word are kept.
    TBtreeInfo i;
    i.Flags = static_cast<std::uint32_t>(Field(buf, AOffset, 0, 4)) & 0x7E;
    i.NodeSize = static_cast<std::uint32_t>(Field(buf, AOffset, 4, 4));
    i.KeySize = static_cast<std::uint32_t>(Field(buf, AOffset, 8, 4));
    i.ValueSize = static_cast<std::uint32_t>(Field(buf, AOffset, 12, 4));
    return i;
}

TAPFS::TBtreeTOCElements TAPFS::ReadTableOfContents(const TBytes& buf, std::int64_t ATableOffset,
                                                    const TBtreeInfo& AInfo, const TNodeHeader& AHeader)
{
    TBtreeTOCElements r;
    // With fixed sizes an entry holds just two 2-byte offsets and the lengths come from AInfo;
    // otherwise each entry carries its own lengths and takes 8 bytes. The caller must therefore
    // have put the right sizes into AInfo before a fixed-size table is read.
    const bool fixed = AHeader.Flags.Has(TNodeFlag::nfFixedKVSize);
    const std::int64_t width = fixed ? 4 : 8;
    // Never more entries than the table (and the block) can hold.
    const std::int64_t fit = std::min<std::int64_t>(AHeader.TableLength, static_cast<std::int64_t>(buf.size())) / width;
    // KeyCount comes from the disk and may be damaged, so it is capped before memory is reserved.
    // A table of 64 bytes gives at most 16 fixed or 8 variable entries, whatever the count says.
    const std::int64_t n = std::min<std::int64_t>(AHeader.KeyCount, fit);
    r.reserve(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
    for (std::int64_t b = 0; b < n; ++b) {
        const std::int64_t at = ATableOffset + b * width;
        if (!Holds(buf, at, width)) break;
        TBtreeTOCElement e;
        if (fixed) {
            e.KeyOffset = static_cast<std::uint32_t>(Field(buf, at, 0, 2));
            e.ValOffset = static_cast<std::uint32_t>(Field(buf, at, 2, 2));
            e.KeyLength = AInfo.KeySize;
            e.ValLength = AInfo.ValueSize;
        } else {
            e.KeyOffset = static_cast<std::uint32_t>(Field(buf, at, 0, 2));
            e.KeyLength = static_cast<std::uint32_t>(Field(buf, at, 2, 2));
            e.ValOffset = static_cast<std::uint32_t>(Field(buf, at, 4, 2));
            e.ValLength = static_cast<std::uint32_t>(Field(buf, at, 6, 2));
        }
        r.push_back(e);
    }
    return r;
}

bool TAPFS::ParseNode(const TBytes& buf, TBtreeInfo& AInfo, TNode& ANode)
{
    // AInfo goes both ways: a root replaces it with its own tree information, while any other node
    // depends on what the caller passes from the root. It may already be replaced when false is
    // returned, so a caller that needs the old value should pass a copy, as WalkObjectMap does.
    ANode = TNode{};
    const std::int64_t size = static_cast<std::int64_t>(buf.size());
    if (size < 96) return false;
    ANode.Header = ReadObjectHeader(buf, 0);
    if (ANode.Header.ObjectType != otBtreeRoot && ANode.Header.ObjectType != otBtreeNode) return false;
    ANode.Node = ReadNodeHeader(buf, 0);
    const bool root = ANode.Node.Flags.Has(TNodeFlag::nfRoot);
    // Value offsets count backwards from this point, which in a root lies before the 40 bytes of
    // tree information. In a 4096-byte root it is 4056, so a value offset of 16 means byte 4040.
    ANode.ValueEnd = root ? size - 40 : size;
    if (root) AInfo = ReadBtreeInfo(buf, size - 40);
    // 56 is the object header plus the node header, and keys begin where the table ends. With
    // table offset 0 and length 448, KeyStart is 504 and a key offset of 16 means byte 520.
    const std::int64_t toc = 56 + std::int64_t{ANode.Node.TableOffset};
    ANode.KeyStart = toc + ANode.Node.TableLength;
    // A table of contents past its node is no node.
    if (ANode.KeyStart > ANode.ValueEnd) return false;
    // The assumed sizes below go into a copy, so that they do not reach the caller through AInfo
    // and get passed on as if read from the disk.
    TBtreeInfo info = AInfo;
    const bool fixed = ANode.Node.Flags.Has(TNodeFlag::nfFixedKVSize);
    if (fixed && info.KeySize == 0) info.KeySize = 16;  // object maps: the only fixed-size trees read
    if (fixed && info.ValueSize == 0) info.ValueSize = 16;
    if (fixed && ANode.Node.Level > 0) info.ValueSize = 8;  // an index node's value is its child
    const TBtreeTOCElements toce = ReadTableOfContents(buf, toc, info, ANode.Node);
    ANode.Entries.reserve(toce.size());
    for (const TBtreeTOCElement& t : toce) {
        TNodeEntry e;
        e.Key = ANode.KeyStart + t.KeyOffset;
        e.KeyLength = t.KeyLength;
        e.Value = ANode.ValueEnd - std::int64_t{t.ValOffset};
        e.ValueLength = t.ValLength;
        // A single bad entry is dropped and the rest of the node is still used, so Entries can be
        // shorter than KeyCount. Offset 0xFFFF stands for an entry without a value, and a key
        // under 8 bytes cannot hold the leading object word. Entries that remain have key and
        // value inside the node, so their positions can be used directly.
        if (t.ValOffset == 0xFFFF || e.Key + e.KeyLength > ANode.ValueEnd || e.Value < ANode.KeyStart ||
            e.Value + e.ValueLength > ANode.ValueEnd || e.KeyLength < 8)
            continue;
        ANode.Entries.push_back(e);
    }
    return true;
}

// ---- Object maps ----

void TAPFS::LookupObject(const TMap& AMap, std::int64_t AObjectID, TMap& AResult)
{
    // Collects each version of the object in map order by a plain scan, so the map need not be
    // sorted. AResult must not be the same map as AMap, since it is emptied first.
    AResult.clear();
    for (const TMapElement& e : AMap)
        if (e.ObjectID == AObjectID) AResult.push_back(e);
}

const TAPFS::TMapElement* TAPFS::LookupObject(const TMap& AMap, std::int64_t AObjectID, std::int64_t AMaxTransaction)
{
    // The binary search needs AMap in SortMap's order. Among the object's versions the newest one
    // not above AMaxTransaction wins: with transactions 5, 9 and 12 and a limit of 10, it is 9.
    // The result is null if there is none, and otherwise points into AMap, so it is valid only
    // until the map changes.
    auto it = std::lower_bound(AMap.begin(), AMap.end(), AObjectID,
                               [](const TMapElement& e, std::int64_t id) { return e.ObjectID < id; });
    const TMapElement* best = nullptr;
    for (; it != AMap.end() && it->ObjectID == AObjectID; ++it)
        if (it->TransactionID <= AMaxTransaction && (!best || it->TransactionID > best->TransactionID)) best = &*it;
    return best;
}

void TAPFS::SortMap(TMap& AMap)
{
    // The stable sort leaves equal object and transaction pairs in the order they were read, and
    // the lookup then takes the first of them.
    std::stable_sort(AMap.begin(), AMap.end(), [](const TMapElement& a, const TMapElement& b) {
        return a.ObjectID != b.ObjectID ? a.ObjectID < b.ObjectID : a.TransactionID < b.TransactionID;
    });
}

// ---- Superblocks ----

bool TAPFS::IsValidBlockSize(std::int64_t ABlockSize)
{
    // The last test leaves only powers of two: 12288 & 12287 is 8192, not 0, so 12288 is refused
    // although it lies in the range.
    return ABlockSize >= 4096 && ABlockSize <= 65536 && (ABlockSize & (ABlockSize - 1)) == 0;
}

bool TAPFS::ReadContainerSuperblock(const TBytes& buf, std::int64_t AStart, TContainerSuperblock& s)
{
    s = TContainerSuperblock{};
    // 984 bytes must be present, enough for 100 volume numbers of 8 bytes from offset 184. Neither
    // checksum nor block size is judged here; a caller that needs them must test them itself.
    if (!HasMagic(buf, AStart, "NXSB") || !Holds(buf, AStart, 184 + 8 * 100)) return false;
    s.Header = ReadObjectHeader(buf, AStart);
    if (s.Header.ObjectType != otContainer) return false;
    s.BlockSize = static_cast<std::uint32_t>(Field(buf, AStart, 36, 4));
    s.BlockCount = I64(Field(buf, AStart, 40, 8));
    s.IncompatibleFeatures = Field(buf, AStart, 64, 8);
    std::memcpy(s.UUID.data(), buf.data() + AStart + 72, 16);
    s.DescriptorBlocks = static_cast<std::uint32_t>(Field(buf, AStart, 104, 4));
    s.DataBlocks = static_cast<std::uint32_t>(Field(buf, AStart, 108, 4));
    s.DescriptorBase = I64(Field(buf, AStart, 112, 8));
    s.DataBase = I64(Field(buf, AStart, 120, 8));
    s.ObjectMap = I64(Field(buf, AStart, 160, 8));
    s.MaxFileSystems = static_cast<std::uint32_t>(Field(buf, AStart, 180, 4));
    for (std::size_t i = 0; i < s.Volumes.size(); ++i) s.Volumes[i] = I64(Field(buf, AStart, 184 + 8 * i, 8));
    return true;
}

bool TAPFS::ReadVolumeSuperblock(const TBytes& buf, std::int64_t AOffset, TAPFSVolume& v, std::int64_t ASuperBlockSector,
                                 TVolumeSuperblock* AExtra)
{
    v = TAPFSVolume{};
    if (!HasMagic(buf, AOffset, "APSB") || !Holds(buf, AOffset, 256)) return false;
    const TObjectHeader h = ReadObjectHeader(buf, AOffset);
    if (h.ObjectType != otVolume) return false;
    v.SuperBlockSector = ASuperBlockSector;
    v.ID = h.ObjectID;
    std::memcpy(v.UUID.data(), buf.data() + AOffset + 240, 16);
    v.AllocBlockCount = I64(Field(buf, AOffset, 88, 8));
    v.MapID = I64(Field(buf, AOffset, 128, 8));
    v.RootID = I64(Field(buf, AOffset, 136, 8));
    v.FilesCount = I64(Field(buf, AOffset, 184, 8));
    v.FoldersCount = I64(Field(buf, AOffset, 192, 8));
    v.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AOffset + 704, 256);
    // AExtra is filled only after the magic and type tests have passed; before that it stays as
    // the caller left it.
    if (AExtra) {
        AExtra->Header = h;
        AExtra->IncompatibleFeatures = Field(buf, AOffset, 56, 8);
        AExtra->ExtentRefTree = I64(Field(buf, AOffset, 144, 8));
        AExtra->SnapshotTree = I64(Field(buf, AOffset, 152, 8));
    }
    // A volume without blocks, object map or root tree cannot be walked, so it counts as
    // unreadable. The fields in v stay filled even then.
    return v.AllocBlockCount > 0 && v.MapID > 0 && v.RootID > 0;
}

// ---- Reading blocks ----

std::int64_t TAPFS::ReadableBlocks(const TDriveInfo* d)
{
    // Zero means that nothing may be read. ReadBlock depends on this test to keep an invalid block
    // size or a sector size of 0 out of its divisions.
    if (!d || !IsValidBlockSize(d->APFSInfo.BlockSize) || d->BytesPerSector <= 0) return 0;
    const std::int64_t bs = d->APFSInfo.BlockSize;
    // INT64_MAX stands for a drive of unknown size. With 8000 sectors of 512 bytes and 4096-byte
    // blocks the drive holds 1000 blocks, and a container claiming 1200 is cut to 1000. If the
    // container is broken and the size unknown too, no limit is left and the answer is 0.
    const std::int64_t onDrive = d->SectorsCount > 0 ? UnixFS::Bytes(d->SectorsCount, d->BytesPerSector) / bs : INT64_MAX;
    // A broken container's block count is assumed: the drive bounds it.
    if (d->APFSInfo.IsContainerBroken) return onDrive == INT64_MAX ? 0 : onDrive;
    return std::min(std::max<std::int64_t>(d->APFSInfo.TotalBlockCount, 0), onDrive);
}

std::int64_t TAPFS::BlockToSector(const TDriveInfo* d, std::int64_t ABlock)
{
    // The result counts from the start of the container; ReadBlock adds the partition's first
    // sector. Block 10 of 4096 bytes on 512-byte sectors gives 80. As 0 stands for both block 0
    // and an impossible block, the range must be checked before the call.
    if (!d || d->BytesPerSector <= 0 || ABlock < 0) return 0;
    // Block numbers come from the disk and can be huge; the 128-bit product cannot overflow before
    // the division.
    const __int128 s = static_cast<__int128>(ABlock) * d->APFSInfo.BlockSize / d->BytesPerSector;
    return s > INT64_MAX ? 0 : static_cast<std::int64_t>(s);
}

TAPFS::TBytes TAPFS::ReadBlock(const TDriveInfo* d, std::int64_t ABlock, std::int32_t AIncSector)
{
    // The result is a full block or empty, so callers test only for empty. A short read is thrown
    // away below, since its zero-filled tail would look like real data.
    if (!d || ABlock < 0 || ABlock >= ReadableBlocks(d)) return {};
    const std::int64_t bs = d->APFSInfo.BlockSize;
    if (bs % d->BytesPerSector != 0) return {};
    TBytes buf(static_cast<std::size_t>(bs), 0);
    const std::int64_t count = bs / d->BytesPerSector;
    const std::uint32_t got =
        ReadSectors(d, d->FirstSector + AIncSector + BlockToSector(d, ABlock), count, buf.data(), d->BytesPerSector);
    if (static_cast<std::int64_t>(got) < bs) return {};
    return buf;
}

bool TAPFS::ChooseContainerSuperblock(const TDriveInfo* d, TContainerSuperblock& ASuperblock, std::int64_t& ABlock)
{
    // ABlock stays -1 and ASuperblock stays unchanged when no copy passes.
    ABlock = -1;
    TContainerSuperblock best;
    bool found = false;
    const auto consider = [&](const TBytes& b, std::int64_t ABlockNumber) {
        TContainerSuperblock s;
        if (b.empty() || !IsObjectChecksumValid(b.data(), b.size()) || !ReadContainerSuperblock(b, 0, s)) return;
        // Only a strictly higher transaction replaces the best copy, so on a tie the earlier one,
        // block 0 first, stays. If block 0 has transaction 40 and the area holds 41 and 42, the
        // copy with 42 is taken.
        if (found && s.Header.TransactionID <= best.Header.TransactionID) return;
        best = s;
        found = true;
        ABlock = ABlockNumber;
    };
    const TBytes zero = ReadBlock(d, 0);
    consider(zero, 0);
    // The descriptor area as block 0 (or, when block 0 is unusable, as the
    // drive's facts) describes it; an area kept as a tree is not searched.
    TContainerSuperblock head;
    // A block 0 that fails its checksum but still reads as a superblock is not a candidate itself,
    // yet its fields are used to find the descriptor area, where every copy must pass the
    // checksum.
    if (found)
        head = best;
    else if (!ReadContainerSuperblock(zero, 0, head))
        return false;
    if (!(head.DescriptorBlocks & 0x80000000u)) {
        // The count may be damaged, so the search is capped at 65536 blocks and also ends at the
        // last readable block.
        const std::int64_t n = std::min<std::int64_t>(head.DescriptorBlocks, 65536);
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t block = head.DescriptorBase + i;
            if (head.DescriptorBase <= 0 || block >= ReadableBlocks(d)) break;
            consider(ReadBlock(d, block), block);
        }
    }
    if (found) ASuperblock = best;
    return found;
}

// ---- File-system records ----

TAPFS::TFileType TAPFS::ModeToFileType(std::uint16_t AMode)
{
    // The type sits in the top four bits and the rest are permissions: 0x81A4 gives 0x8000, a
    // regular file.
    switch (AMode & 0xF000) {
    case 0x1000: return TFileType::ftFIFO;
    case 0x2000: return TFileType::ftCharacterDevice;
    case 0x4000: return TFileType::ftDirectory;
    case 0x6000: return TFileType::ftBlockDevice;
    case 0x8000: return TFileType::ftRegularFile;
    case 0xA000: return TFileType::ftSymbolicLink;
    case 0xC000: return TFileType::ftSocket;
    case 0xE000: return TFileType::ftWhiteout;
    default: return TFileType::ftUnknown;
    }
}

TAPFS::TFileType TAPFS::DirEntryTypeToFileType(std::uint16_t AFlags)
{
    // These are the same numbers as in an inode's mode, moved down by 12 bits: 0x8000 there is 8
    // here. Keep both lists in step.
    switch (AFlags & 0x0F) {
    case 1: return TFileType::ftFIFO;
    case 2: return TFileType::ftCharacterDevice;
    case 4: return TFileType::ftDirectory;
    case 6: return TFileType::ftBlockDevice;
    case 8: return TFileType::ftRegularFile;
    case 10: return TFileType::ftSymbolicLink;
    case 12: return TFileType::ftSocket;
    case 14: return TFileType::ftWhiteout;
    default: return TFileType::ftUnknown;
    }
}

void TAPFS::DecodeRecordKey(std::uint64_t AWord, std::int64_t& AObjectID, std::uint8_t& AType)
{
    // One word carries both parts: the low 60 bits are the object, the top 4 the record type.
    // 0x3000000000000012 gives object 18 and type 3.
    AObjectID = I64(AWord & 0x0FFFFFFFFFFFFFFFull);
    AType = static_cast<std::uint8_t>(AWord >> 60);
}

bool TAPFS::ReadInodeValue(const TBytes& buf, std::int64_t AValue, std::int64_t ALength, TInodeRecord& r)
{
    r = TInodeRecord{};
    // 92 bytes are the fixed part. A value of 92 to 96 bytes has no room for extended fields and
    // is still a complete inode.
    if (ALength < 92 || !Holds(buf, AValue, ALength)) return false;
    r.ParentID = I64(Field(buf, AValue, 0, 8));
    r.PrivateID = I64(Field(buf, AValue, 8, 8));
    r.Created = I64(Field(buf, AValue, 16, 8));
    r.Modified = I64(Field(buf, AValue, 24, 8));
    r.Accessed = I64(Field(buf, AValue, 40, 8));
    r.Mode = static_cast<std::uint16_t>(Field(buf, AValue, 80, 2));
    r.FileType = ModeToFileType(r.Mode);
    if (ALength <= 96) return true;
    // Extended fields: a count, the descriptors, then each field's data at
    // a multiple of 8 bytes; everything must lie inside the value.
    const std::int64_t count = static_cast<std::int64_t>(Field(buf, AValue, 92, 2));
    // Damaged extended fields do not spoil the inode: here and in the loop below reading just
    // stops, and what was found so far is returned with true.
    if (96 + 4 * count > ALength) return true;
    TExtFields fields;
    fields.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        fields.push_back(TExtField{static_cast<std::uint8_t>(Field(buf, AValue, 96 + 4 * i, 1)),
                                   static_cast<std::uint16_t>(Field(buf, AValue, 96 + 4 * i + 2, 2))});
    std::int64_t at = 96 + 4 * count;
    for (const TExtField& f : fields) {
        if (at + f.Size > ALength) break;
        if (f.AType == 4)
            r.Name = DecodeBytesToString(TTextEncoding::teUTF8, buf, AValue + at, f.Size);
        else if (f.AType == 8 && f.Size >= 8) {
            // This tells a file whose size is really 0 from an inode that has no data stream field
            // at all.
            r.HasDataStream = true;
            r.Size = I64(Field(buf, AValue + at, 0, 8));
            if (f.Size >= 16) r.AllocedSize = I64(Field(buf, AValue + at, 8, 8));
        }
        // The rounding steps over the padding. With two fields of 10 and 40 bytes the data starts
        // at 96 + 8 = 104, and the second field at 104 + 16 = 120.
        at += (std::int64_t{f.Size} + 7) / 8 * 8;
    }
    return true;
}

bool TAPFS::ReadDirRecord(const TBytes& buf, std::int64_t AKey, std::int64_t AKeyLength, std::int64_t AValue,
                          std::int64_t AValueLength, bool AHashed, TDirRecord& r)
{
    r = TDirRecord{};
    if (AValueLength < 18 || !Holds(buf, AValue, AValueLength) || !Holds(buf, AKey, AKeyLength)) return false;
    // A hashed key has a 4-byte word at offset 8 whose low 10 bits are the name length, so the
    // name starts at 12; the plain key has a 2-byte length and the name at 10. A word of
    // 0x00ABC406 gives length 6, and the key must then have at least 18 bytes. A wrong AHashed
    // would shift the name by two bytes.
    const std::int64_t nameAt = AHashed ? 12 : 10;
    if (AKeyLength < nameAt) return false;
    const std::int64_t length =
        AHashed ? static_cast<std::int64_t>(Field(buf, AKey, 8, 4) & 0x3FF) : static_cast<std::int64_t>(Field(buf, AKey, 8, 2));
    if (length <= 0 || nameAt + length > AKeyLength) return false;
    r.FileID = I64(Field(buf, AValue, 0, 8));
    r.DateAdded = I64(Field(buf, AValue, 8, 8));
    r.Flags = static_cast<std::uint16_t>(Field(buf, AValue, 16, 2));
    r.FileType = DirEntryTypeToFileType(r.Flags);
    r.Name = DecodeBytesToString(TTextEncoding::teUTF8, buf, AKey + nameAt, length);
    return true;
}

bool TAPFS::ReadFileExtentRecord(const TBytes& buf, std::int64_t AKey, std::int64_t AKeyLength, std::int64_t AValue,
                                 std::int64_t AValueLength, TFileExtentRecord& r)
{
    r = TFileExtentRecord{};
    if (AKeyLength < 16 || AValueLength < 16 || !Holds(buf, AKey, AKeyLength) || !Holds(buf, AValue, AValueLength))
        return false;
    r.LogicalOffset = I64(Field(buf, AKey, 8, 8));
    // Only the low 56 bits are the length in bytes; the top byte must be masked off or it would
    // make the extent enormous.
    r.Length = I64(Field(buf, AValue, 0, 8) & 0x00FFFFFFFFFFFFFFull);
    r.PhysicalBlock = I64(Field(buf, AValue, 8, 8));
    // An offset or block number with its top bit set has turned negative and marks the record as
    // damaged; r keeps the values read even then.
    return r.LogicalOffset >= 0 && r.PhysicalBlock >= 0;
}

// ---- Object maps and visited sets ----

std::int64_t TAPFS::GetObjectMapTreeBlock(const TDriveInfo* d, std::int64_t AObjectMapBlock)
{
    // The number at offset 48 is the tree's root block, returned unchecked; -1 covers a block that
    // cannot be read, one of another type and an exception.
    try {
        const TBytes b = ReadBlock(d, AObjectMapBlock);
        if (b.empty() || ReadObjectHeader(b, 0).ObjectType != otObjectMap) return -1;
        return I64(Field(b, 0, 48, 8));
    } catch (...) {
        return -1;
    }
}

bool TAPFS::IsBlockAnalysed(TWalk& w, bool AAdd, std::int64_t ABlock)
{
    // Only the innermost set of the walk is consulted. Without a set nothing is remembered and
    // each block counts as new, so a caller that wants repeats skipped must add a set first.
    if (w.AnalysedBlocks.empty()) return false;
    std::vector<std::int64_t>& set = w.AnalysedBlocks.back();
    const auto it = std::lower_bound(set.begin(), set.end(), ABlock);
    if (it != set.end() && *it == ABlock) return true;
    // Inserting at the found position keeps the set sorted for the next binary search. The answer
    // is whether the block was there before, so the first visit gives false even though it is now
    // recorded.
    if (AAdd) set.insert(it, ABlock);
    return false;
}

void TAPFS::WalkObjectMap(TWalk& w, const TDriveInfo* d, std::int32_t ALevelBound, TMap& AMap, TBtreeInfo& AInfo,
                          std::int64_t ABlock)
{
    if (IsBlockAnalysed(w, true, ABlock)) return;
    const TBytes b = ReadBlock(d, ABlock);
    TNode node;
    TBtreeInfo info = AInfo;
    // A child must lie on a lower level than its parent, which passes its own level as the bound.
    // This ends the recursion even if damaged nodes point back at each other and no visited set is
    // in use.
    if (b.empty() || !ParseNode(b, info, node) || node.Node.Level >= ALevelBound) return;
    if (node.Node.Flags.Has(TNodeFlag::nfRoot)) AInfo = info;
    for (const TNodeEntry& e : node.Entries) {
        ProcessMessages();
        if (node.Node.Level > 0) {
            if (e.ValueLength < 8) continue;
            // Each child gets its own copy, so a damaged child that claims to be a root cannot
            // change the sizes used for its siblings.
            TBtreeInfo down = info;
            WalkObjectMap(w, d, node.Node.Level, AMap, down, I64(Field(b, e.Value, 0, 8)));
        } else if (e.KeyLength >= 16 && e.ValueLength >= 16) {
            AMap.push_back(TMapElement{I64(Field(b, e.Key, 0, 8)), I64(Field(b, e.Key, 8, 8)),
                                       I64(Field(b, e.Value, 8, 8)), static_cast<std::uint32_t>(Field(b, e.Value, 4, 4))});
        }
    }
}

void TAPFS::LoadObjectMap(TWalk& w, const TDriveInfo* d, TMap& AMap, std::int64_t AObjectMapBlock)
{
    AMap.clear();
    try {
        const std::int64_t root = GetObjectMapTreeBlock(d, AObjectMapBlock);
        if (root < 0 || root >= ReadableBlocks(d)) return;
        TBtreeInfo info;
        WalkObjectMap(w, d, kLevelBound, AMap, info, root);
        // The lookup by transaction fails on an unsorted map, so this must follow the walk. An
        // empty map is the only sign that the tree could not be read.
        SortMap(AMap);
    } catch (...) {
    }
}

// ---- Drive-wide numbers ----

std::int64_t TAPFS::GetNewID(TDriveInfo* d, std::size_t AVolume, bool ACreate, std::int64_t AObjectID)
{
    try {
        if (!d || AVolume >= d->APFSInfo.Volumes.size()) return -1;
        // The list must stay sorted by ObjectID, both for this search and for the insertion below.
        // -1 means the object is unknown and ACreate is false, the volume does not exist, or an
        // exception occurred.
        std::vector<TAPFSID>& ids = d->APFSInfo.Volumes[AVolume].IDs;
        const auto it = std::lower_bound(ids.begin(), ids.end(), AObjectID,
                                         [](const TAPFSID& e, std::int64_t id) { return e.ObjectID < id; });
        if (it != ids.end() && it->ObjectID == AObjectID) return it->NewID;
        if (!ACreate) return -1;
        // Numbers are shared by all volumes, and the next one is the count of those already given:
        // with 3 in one volume and 2 in another it is 5. They stay unique only while no entry is
        // taken out of a list.
        std::int64_t next = 0;
        for (const TAPFSVolume& v : d->APFSInfo.Volumes) next += static_cast<std::int64_t>(v.IDs.size());
        ids.insert(it, TAPFSID{AObjectID, next});
        return next;
    } catch (...) {
        return -1;
    }
}

bool TAPFS::FindObjectByNewID(const TDriveInfo* d, std::int64_t ANumber, std::size_t& AVolume, std::int64_t& AObjectID)
{
    // The lists are ordered by object, not by number, so this is a plain search over all volumes.
    // The two results are left unchanged when nothing matches.
    if (!d) return false;
    for (std::size_t v = 0; v < d->APFSInfo.Volumes.size(); ++v)
        for (const TAPFSID& e : d->APFSInfo.Volumes[v].IDs)
            if (e.NewID == ANumber) {
                AVolume = v;
                AObjectID = e.ObjectID;
                return true;
            }
    return false;
}

TDateTime TAPFS::APFSTimeToDateTime(std::int64_t ANanoseconds)
{
    // Zero and negative times become 0, the value for no date.
    if (ANanoseconds <= 0) return 0;
    // Rounding to whole milliseconds comes before the division into days. 25569 is the day number
    // of 1 January 1970, so 86400000000000 ns, one day, gives 25570.0.
    const double ms = std::nearbyint(static_cast<double>(ANanoseconds) / 1000000.0);
    return 25569.0 + ms / 86400000.0;
}
