/*
 * Recognises a ReiserFS superblock, copies its facts into a drive record and works out where the
 * volume starts. Both the buffer test and the two drive readers go through Parse, which accepts a
 * superblock only if its signature and its basic counts hold. Placement needs a record that is
 * already parsed, because it takes the journal position, journal size and block size from there.
 * It stores the start and the superblock's sector in that record, and the re-reading GetDriveInfo
 * then uses that sector.
 */
#include "e_uReiserFS.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/e_uFormat.h"
#include "core/e_uSectors.h"
#include "e_uUnixFS_Support.h"

using UnixFS::Field;

TReiserFS* ReiserFS = nullptr;

namespace {

// The longest journal the format allows (mkreiserfs refuses more): the walk
// back from a superblock copy goes no farther, whatever a damaged
// superblock's journal size says.
constexpr std::int64_t kMaxJournalBlocks = 32768;

}  // namespace

// Free blocks, root block and journal fields are not tested, so a completely full volume still
// passes.
bool TReiserFS::IsSystemFilled(const TDriveInfo* d)
{
    if (!d) return false;
    const TReiserFSInfo& r = d->ReiserFSInfo;
    // A 3.5-format volume stores version 0, and one needing more than 65 535
    // bitmap blocks stores a bitmap count of 0: neither is a missing count.
    // The block size is a power of two the 2-byte field can hold.
    const bool blockSize = r.BlockSize >= 512 && (r.BlockSize & (r.BlockSize - 1)) == 0;
    return r.TotalBlockCount != 0 && blockSize && r.TreeHeight != 0;
}

// With AScratch set, only the superblock fields are filled, enough for a yes or no. The fields are
// written before the checks, so ReiserFSInfo has changed even when the result is false.
bool TReiserFS::Parse(TDriveInfo& d, const std::vector<std::uint8_t>& buf, std::int32_t AStart, bool AScratch)
{
    // 116 is the end of the farthest field read, the 16-byte name at 100.
    if (!UnixFS::Holds(buf, AStart, 116)) return false;
    UnixFS::DefaultSectorSize(d);
    TReiserFSInfo& r = d.ReiserFSInfo;
    const auto f = [&](std::int64_t AOffset, std::int64_t ASize) { return Field(buf, AStart, AOffset, ASize); };
    r.TotalBlockCount = static_cast<std::uint32_t>(f(0, 4));
    r.FreeBlockCount = static_cast<std::uint32_t>(f(4, 4));
    r.RootBlock = static_cast<std::uint32_t>(f(8, 4));
    r.JournalBlock = static_cast<std::uint32_t>(f(12, 4));
    r.JournalSize = static_cast<std::uint32_t>(f(20, 4));
    r.BlockSize = static_cast<std::uint16_t>(f(44, 2));
    r.TreeHeight = static_cast<std::uint16_t>(f(68, 2));
    r.BitmapNumber = static_cast<std::uint16_t>(f(70, 2));
    r.Version = static_cast<std::uint16_t>(f(72, 2));
    std::string signature(buf.begin() + AStart + 52, buf.begin() + AStart + 64);
    for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The block size must be proven non-zero here, before the sizes and the cluster ratio below
    // are derived from it.
    if (!IsSystemFilled(&d) || signature.find("REISER") == std::string::npos) return false;
    if (AScratch) return true;
    UnixFS::SetSectorsIfUnset(d, UnixFS::Bytes(r.TotalBlockCount, r.BlockSize));
    d.DefaultSectorsPerCluster = r.BlockSize / d.BytesPerSector;
    d.aFreeSize = UnixFS::Bytes(r.FreeBlockCount, r.BlockSize);
    d.VolumeName = DecodeBytesToString(TTextEncoding::teUTF8, buf, AStart + 100, 16);
    return true;
}

bool TReiserFS::IsPartition(const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        // The signature first ("ReIsErFs", "ReIsEr2Fs"... at 52, any case): most
        // scan positions fail it, and a drive record is built only for the rest.
        if (!UnixFS::Holds(buf, AStart, 116)) return false;
        std::string signature(buf.begin() + AStart + 52, buf.begin() + AStart + 64);
        for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (signature.find("REISER") == std::string::npos) return false;
        TDriveInfo scratch;
        return Parse(scratch, buf, AStart, true);
    } catch (...) {
        return false;
    }
}

bool TReiserFS::GetDriveInfo(PDriveInfo d, const std::vector<std::uint8_t>& buf, std::int32_t AStart)
{
    try {
        return d && Parse(*d, buf, AStart, false);
    } catch (...) {
        return false;
    }
}

bool TReiserFS::GetDriveInfo(PDriveInfo d)
{
    try {
        if (!d) return false;
        const std::int64_t b = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
        // Only an unset sector gets the default of 64 KiB: 128 with 512-byte sectors, 16 with
        // 4096. A sector set by the placement is kept, so a volume known only through a journal
        // copy is read from that copy.
        if (d->ReiserFSInfo.SuperBlockSector == 0) d->ReiserFSInfo.SuperBlockSector = 65536 / b;
        const UnixFS::TBytes buf = UnixFS::ReadRelative(d, d->ReiserFSInfo.SuperBlockSector, 2);
        return !buf.empty() && Parse(*d, buf, 0, false);
    } catch (...) {
        return false;
    }
}

bool TReiserFS::GetFirstSectorFromSuperBlock(const TDriveInfo* AParent, PDriveInfo d, std::int64_t ASuperBlockSector,
                                             bool* AEarlierCopy)
{
    if (AEarlierCopy) *AEarlierCopy = false;
    try {
        if (!AParent || !d || d->BytesPerSector <= 0 || AParent->BytesPerSector <= 0) return false;
        const TReiserFSInfo& r = d->ReiserFSInfo;
        const std::int64_t parentBps = AParent->BytesPerSector;
        // First guess: this is the main superblock, 64 KiB into its volume. It stands unless the
        // walk below finds a journal descriptor.
        d->FirstSector = AParent->FirstSector + ASuperBlockSector - 65536 / d->BytesPerSector;
        if (r.JournalBlock != 0 && r.JournalSize >= 2 && r.BlockSize >= parentBps) {
            // Back from the superblock, block by block, no farther than the
            // journal is long nor before the parent's first sector: the
            // farthest descriptor block is the journal's start.
            const std::int64_t step = r.BlockSize / parentBps;
            // With 4096-byte blocks, 512-byte sectors, a journal size of 8193 and the superblock
            // at sector 1000, step is 8 and the limit is min(8192, 32768, 125) = 125, which ends
            // exactly at the parent's sector 0.
            const std::int64_t steps =
                std::min({std::int64_t{r.JournalSize} - 1, kMaxJournalBlocks, ASuperBlockSector / step});
            std::int64_t descriptor = -1;
            UnixFS::TBytes block(r.BlockSize);
            TDriveInfo parent = *AParent;
            for (std::int64_t k = 1; k <= steps; ++k) {
                const std::int64_t at = ASuperBlockSector - k * step;
                // Cleared each round, so a read that delivers nothing can't show the previous
                // block's descriptor again.
                std::fill(block.begin(), block.end(), 0);
                ReadSectors(&parent, parent.FirstSector + at, step, block.data(), static_cast<std::int32_t>(parentBps));
                // The descriptor's mark fills 8 bytes, starting 12 before the block's end. Blocks
                // without it are passed over, as logged blocks lie between descriptors.
                if (std::equal(block.end() - 12, block.end() - 4, "ReIsErLB")) {
                    descriptor = at;
                    continue;
                }
                // An all-zero block ends the walk; the farthest descriptor met so far still
                // counts.
                if (std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; })) break;
                // Tested only when the caller asks; otherwise the walk goes on past other
                // superblocks.
                if (AEarlierCopy && IsPartition(block, 0)) {
                    *AEarlierCopy = true;
                    break;
                }
            }
            if (descriptor >= 0) {
                // Descriptor at 944, journal block 18, 4096-byte blocks and 512-byte sectors: the
                // volume starts 944 - 144 = 800 sectors into the parent, and a superblock at 1000
                // becomes its sector 200.
                const std::int64_t first =
                    AParent->FirstSector + descriptor - std::int64_t{r.JournalBlock} * r.BlockSize / d->BytesPerSector;
                if (first < AParent->FirstSector) return false;
                d->FirstSector = first;
                d->ReiserFSInfo.SuperBlockSector = AParent->FirstSector + ASuperBlockSector - first;
            }
        }
        // Fails when the superblock lies less than 64 KiB into the parent and no descriptor moved
        // the start.
        return d->FirstSector >= AParent->FirstSector;
    } catch (...) {
        return false;
    }
}

// For a volume at sector 0 with journal block 18, size 8193, 4096-byte blocks and 512-byte
// sectors, the range is 144 to 65688, so the main superblock at 128 is not a copy. FirstSector
// must already be placed.
bool TReiserFS::IsSuperBlockCopy(const TDriveInfo* d, std::int64_t ASuperBlockSector)
{
    if (!d || d->BytesPerSector <= 0) return false;
    const TReiserFSInfo& r = d->ReiserFSInfo;
    const std::int64_t s = d->FirstSector + std::int64_t{r.JournalBlock} * r.BlockSize / d->BytesPerSector;
    const std::int64_t e = s + std::int64_t{r.BlockSize} * r.JournalSize / d->BytesPerSector;
    return r.JournalBlock != 0 && s <= ASuperBlockSector && ASuperBlockSector <= e;
}
