// ext file data: a found file's bytes through its run list (read in long
// pieces, holes as zeros), its sector runs for the hex viewer and its size
// on disk.
#include <algorithm>
#include <cstring>

#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "e_uExtX.h"
#include "e_uUnixFS_Support.h"

namespace {

// Blocks read at once from one run.
constexpr std::int64_t kPieceBytes = 1 << 20;

// ACount blocks from ABlock into ADest (ACount * block size bytes), every
// sector moved by AInc; the bytes delivered (whole blocks), 0 on failure.
std::int64_t ReadBlocks(const TDriveInfo* d, std::int64_t ABlock, std::int64_t ACount, std::uint8_t* ADest,
                        std::int32_t AInc)
{
    const std::int64_t bs = d->ExtXInfo.BlockSize, bps = d->BytesPerSector;
    const std::int64_t byte = UnixFS::Bytes(ABlock, bs);
    if (byte == INT64_MAX) return 0;
    const std::int64_t sector = byte / bps + AInc, within = byte % bps;
    if (sector < 0) return 0;
    const std::int64_t bytes = ACount * bs;
    if (within == 0 && bytes % bps == 0) {
        const std::uint32_t got = ReadSectors(d, d->FirstSector + sector, bytes / bps, ADest, static_cast<std::int32_t>(bps));
        return static_cast<std::int64_t>(got) / bs * bs;
    }
    const std::int64_t count = (within + bytes + bps - 1) / bps;
    std::vector<std::uint8_t> tmp(static_cast<std::size_t>(count * bps));
    const std::int64_t got = ReadSectors(d, d->FirstSector + sector, count, tmp.data(), static_cast<std::int32_t>(bps));
    const std::int64_t usable = std::max<std::int64_t>(0, std::min(bytes, got - within)) / bs * bs;
    if (usable > 0) std::memcpy(ADest, tmp.data() + within, static_cast<std::size_t>(usable));
    return usable;
}

}  // namespace

void TExtX::GetFileData(const TDriveInfo* d, TFileData& AResult, const TFile& AFile, std::int64_t AStart,
                        std::int64_t ASize, std::int32_t IncDataSector, TFileReadContext* AContext) const
{
    AResult.clear();
    try {
        const std::int64_t size = AFile.FileInfo.aSize;
        if (!d || !IsSystemFilled(d) || d->BytesPerSector <= 0 || size <= 0 || AStart < 0 || AStart >= size || ASize <= 0)
            return;
        TDataBlocks runs;
        if (!GetDataBlocks(d, AFile, runs, AContext ? &AContext->Get<TReadState>() : nullptr)) return;
        const std::int64_t bs = d->ExtXInfo.BlockSize;
        // Whole blocks from AStart's block until ASize bytes are had, never
        // past the file's end.
        const std::int64_t want = std::min(size, ASize > size - AStart ? size : AStart + ASize);
        const std::int64_t endBlock = want / bs + (want % bs != 0 ? 1 : 0);
        const std::int64_t end = std::min(size, UnixFS::Bytes(endBlock, bs));
        std::int64_t block = AStart / bs;
        const std::int64_t skip = AStart % bs;
        AResult.reserve(static_cast<std::size_t>(std::min<std::int64_t>(end - AStart, 64 << 20)));
        std::vector<std::uint8_t> piece;
        std::int64_t first = 0;  // the file block the current run begins with
        for (const TDataBlock& r : runs) {
            if (block >= endBlock) break;
            if (block >= first + r.Count) {
                first += r.Count;
                continue;
            }
            while (block < first + r.Count && block < endBlock) {
                const std::int64_t n = std::min({first + r.Count - block, endBlock - block, kPieceBytes / bs});
                piece.assign(static_cast<std::size_t>(n * bs), 0);
                std::int64_t got = n * bs;
                if (r.Start != 0) got = ReadBlocks(d, r.Start + (block - first), n, piece.data(), IncDataSector);
                // The bytes of this piece that belong to the result.
                const std::int64_t from = static_cast<std::int64_t>(AResult.size()) == 0 && block == AStart / bs ? skip : 0;
                const std::int64_t upto = std::min(got, end - UnixFS::Bytes(block, bs));
                if (upto > from) AResult.insert(AResult.end(), piece.begin() + from, piece.begin() + upto);
                // A read that fails ends the data there: the caller sees
                // a short result rather than zeros standing for lost bytes.
                if (got < n * bs) return;
                block += n;
                ProcessMessages();
            }
            first += r.Count;
        }
    } catch (...) {
    }
}

void TExtX::GetFileFragments(const TDriveInfo* d, const TFile& AFile, TFileFragments& AResult) const
{
    AResult.clear();
    try {
        if (!d || !IsSystemFilled(d) || d->BytesPerSector <= 0) return;
        TDataBlocks runs;
        if (!GetDataBlocks(d, AFile, runs)) return;
        const std::int64_t bs = d->ExtXInfo.BlockSize, bps = d->BytesPerSector;
        const std::int64_t size = std::max<std::int64_t>(AFile.FileInfo.aSize, 0);
        const std::int64_t total = size / bps + (size % bps != 0 ? 1 : 0);
        std::int64_t sum = 0;
        for (const TDataBlock& r : runs) {
            if (sum >= total) break;
            TFileFragment f;
            // A hole lies nowhere on the drive.
            f.FirstSectorInDrive = r.Start == 0 ? -1 : BlockToSector(d, r.Start);
            f.FirstSectorInFile = sum;
            f.SectorCount = std::min(UnixFS::Bytes(r.Count, bs) / bps, total - sum);
            sum += f.SectorCount;
            AResult.push_back(f);
        }
    } catch (...) {
        AResult.clear();
    }
}

std::int64_t TExtX::GetSizeOnDisk(const TDriveInfo* d, const TFile& AFile) const
{
    try {
        TDataBlocks runs;
        if (!d || !GetDataBlocks(d, AFile, runs) || runs.empty()) return AFile.FileInfo.aSize;
        std::int64_t blocks = 0;
        for (const TDataBlock& r : runs)
            if (r.Start > 0) blocks += r.Count;
        return UnixFS::Bytes(blocks, d->ExtXInfo.BlockSize);
    } catch (...) {
        return AFile.FileInfo.aSize;
    }
}

std::int64_t TExtX::GetSizeOnDisk(const TFile& AFile) const { return GetSizeOnDisk(DriveOfFile(AFile), AFile); }
