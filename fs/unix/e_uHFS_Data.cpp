// HFS+ found files' data: the data fork's eight extents, re-read from the
// catalog node (or the node copy) that holds the file's record; fragments
// and size on disk. The extents overflow file is not consulted.
#include <algorithm>

#include "core/e_uAnalyserTable.h"
#include "e_uHFS.h"
#include "e_uUnixFS_Support.h"

namespace {

// Turns an entry of the file model back into places on disk. LoadFileExtents reads the leaf node
// the entry came from, FindFileExtents walks its records to the wanted file ID, and contents,
// fragment list and size on disk are all worked out from those extents. FirstClusters decides the
// route: its first element is a catalog node number, and when it is empty JournalPosition gives
// the sector of a node copy, counted from the volume's first sector. Exceptions end in an empty
// result or zero and do not reach the caller.
constexpr std::int64_t kFolderRecord = 88, kFileRecord = 248;

std::uint64_t BE(const std::vector<std::uint8_t>& buf, std::int64_t AAt, std::int64_t ASize)
{
    return UnixFS::Field(buf, AAt, 0, ASize, false);
}

// One reader's last answer: the same file at the same place keeps its extents.
struct THFSReadState {
    const TDriveInfo* Drive = nullptr;
    std::int64_t FirstSector = -1, FileID = -1, Position = -1;
    // Tells a remembered empty answer from no answer yet, so a record that was not found is not
    // searched for again on the next read.
    bool Valid = false;
    std::vector<THFSFileExtent> Extents;
};

// The data fork extents of record AID in one leaf node.
std::vector<THFSFileExtent> FindFileExtents(const TDriveInfo& d, const std::vector<std::uint8_t>& buf, bool ABigKeys,
                                            std::int64_t AID)
{
    std::vector<THFSFileExtent> result;
    const std::int64_t keySize = ABigKeys ? 2 : 1;
    std::int64_t p = 14;
    while (UnixFS::Holds(buf, p, keySize)) {
        // The record data follows the key, whose length field does not count itself: with big
        // keys, a key length of 26 at p = 14 puts the data at 14 + 2 + 26 = 42, and a folder there
        // puts the next key at 130.
        const std::int64_t r = p + keySize + static_cast<std::int64_t>(BE(buf, p, keySize));
        if (!UnixFS::Holds(buf, r, 2)) break;
        const std::uint64_t type = BE(buf, r, 2);
        if (type == 1) {
            p = r + kFolderRecord;
        } else if (type == 2) {
            if (!UnixFS::Holds(buf, r, kFileRecord)) break;
            if (static_cast<std::int64_t>(BE(buf, r + 8, 4)) == AID) {
                THFS::ReadForkExtents(d, buf, r + 88, result);
                break;
            }
            p = r + kFileRecord;
        } else if (type == 3 || type == 4) {
            // A thread record is 10 bytes and then its name in two-byte units, so a name of 5
            // units makes it 20 bytes long.
            p = r + 10 + 2 * static_cast<std::int64_t>(BE(buf, r + 8, 2));
        } else {
            break;
        }
    }
    return result;
}

}  // namespace

std::vector<THFSFileExtent> THFS::LoadFileExtents(const TDriveInfo* d, const TFile& AFile, TFileReadContext* AContext)
{
    try {
        if (!d || d->BytesPerSector <= 0) return {};
        const TFileInfo& f = AFile.FileInfo;
        const bool inCatalog = !f.FirstClusters.empty();
        const std::int64_t position = inCatalog ? f.FirstClusters.front() : f.JournalPosition;
        THFSReadState local;
        THFSReadState& s = AContext ? AContext->Get<THFSReadState>() : local;
        if (s.Valid && s.Drive == d && s.FirstSector == d->FirstSector && s.FileID == f.FirstCluster &&
            s.Position == position)
            return s.Extents;
        // The key is stored before the reading starts, with no extents: an early return or
        // exception below leaves an empty answer, which the same context then repeats without
        // touching the disk.
        s = THFSReadState{d, d->FirstSector, f.FirstCluster, position, true, {}};
        if (position <= 0) return {};
        TCatalogHeader h;
        const bool header = ReadCatalogHeader(d, h);
        std::vector<std::uint8_t> node;
        if (inCatalog) {
            if (!header || position > UINT32_MAX) return {};
            node = ReadCatalogNode(d, h, static_cast<std::uint32_t>(position));
        } else {
            const std::int64_t nodeSize = header ? h.NodeSize : 8192;
            const std::int64_t sectors = (nodeSize + d->BytesPerSector - 1) / d->BytesPerSector;
            if (position >= d->SectorsCount) return {};
            node.assign(static_cast<std::size_t>(sectors * d->BytesPerSector), 0);
            const std::uint32_t got = ReadSectors(d, d->FirstSector + position, sectors, node.data(), d->BytesPerSector);
            // Drops the zero-filled tail that was not read, so the record walk stops at the bytes
            // really there.
            node.resize(got);
        }
        s.Extents = FindFileExtents(*d, node, header ? h.BigKeys : true, f.FirstCluster);
        return s.Extents;
    } catch (...) {
        return {};
    }
}

void THFS::GetFileData(const TDriveInfo* d, std::vector<std::uint8_t>& AResult, const TFile& AFile, std::int64_t AStart,
                       std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext)
{
    AResult.clear();
    try {
        const std::int64_t size = AFile.FileInfo.aSize;
        if (!d || size <= 0 || AStart < 0 || AStart >= size || ASize <= 0) return;
        // Nothing past the file's end; a file whose record's extents end
        // early reads short, and the caller sees it.
        ReadForkData(d, LoadFileExtents(d, AFile, AContext), IncDataSector, AResult, std::min(ASize, size - AStart),
                     AStart);
    } catch (...) {
        AResult.clear();
    }
}

void THFS::GetFileFragments(const TDriveInfo* d, const TFile& AFile, TFileFragments& AResult)
{
    AResult.clear();
    try {
        if (!d || d->BytesPerSector <= 0 || AFile.FileInfo.aSize <= 0) return;
        const std::int64_t bps = d->BytesPerSector;
        const std::int64_t total = AFile.FileInfo.aSize / bps + (AFile.FileInfo.aSize % bps != 0 ? 1 : 0);
        std::int64_t done = 0;
        for (const THFSFileExtent& e : LoadFileExtents(d, AFile, nullptr)) {
            if (done >= total) break;
            // The last extent is cut to the file's own sectors: 10000 bytes at 512 per sector are
            // 20 sectors, so one extent of three 4096-byte blocks gives 20 and not 24.
            const std::int64_t sectors = std::min(UnixFS::Bytes(e.Count, d->HFSInfo.BlockSize) / bps, total - done);
            AResult.push_back({BlockToSector(d, e.Start), done, sectors});
            done += sectors;
        }
    } catch (...) {
        AResult.clear();
    }
}

std::int64_t THFS::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile)
{
    try {
        if (!d) return AFile.FileInfo.aSize;
        std::int64_t bytes = 0;
        // Whole blocks are counted, so the sum can exceed the file size: 10000 bytes in three
        // 4096-byte blocks give 12288.
        for (const THFSFileExtent& e : LoadFileExtents(d, AFile, nullptr))
            if (e.Start != 0) bytes += UnixFS::Bytes(e.Count, d->HFSInfo.BlockSize);
        return bytes;
    } catch (...) {
        return 0;
    }
}
