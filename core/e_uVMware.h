// VMware ".vmdk" images: the records the drive list keeps per mounted image
// and the format code behind them. Two kinds of file are mounted: a text
// descriptor naming extent files in its own folder, and a monolithic sparse
// file. An extent file is read as a sparse extent when it starts with the
// sparse magic ("KDMV"), otherwise as a flat extent (raw sectors from the
// descriptor's offset on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A run of grains: from Number (counted from the extent's start) up to the
// next run's Number; the grains lie one after another in the extent file
// from sector Location on (0: the run is unallocated).
struct TVMwareGrain {
    std::uint32_t Number = 0;
    std::uint32_t Location = 0;
};
using TVMwareGrains = std::vector<TVMwareGrain>;

struct TVMwareFile {
    std::int64_t StartingSector = 0;  // first sector in the image
    std::int64_t SectorsCount = 0;
    TVMwareGrains Grains;
    std::string strPath;
    // A flat extent: image sectors map straight onto the file from
    // FlatOffset (sectors) on; Grains stays empty.
    bool Flat = false;
    // The extent's own capacity (sparse: the header's; flat: its file from
    // FlatOffset on), -1 until known.
    std::int64_t BackedSectors = -1;
    std::int64_t FlatOffset = 0;
};
using TVMwareFiles = std::vector<TVMwareFile>;

struct TVMwareInfo {
    std::string Drive;  // the ".vmdk" path, equal to the entry's Drive
    std::int32_t GrainSize = 128;  // sectors per grain
    TVMwareFiles Files;
};
using TVMwares = std::vector<TVMwareInfo>;

namespace VMware {

constexpr std::uint32_t kSparseMagic = 0x564D444B;  // "KDMV" little-endian
constexpr std::int64_t kDescriptorMaxBytes = 102400;

// The header of a hosted sparse extent (little-endian): magic @0, version
// @4, flags @8, capacity @12 (sectors), grain size @20 (sectors), embedded
// descriptor offset @28 and size @36, grain-table entries per table @44,
// redundant grain directory @48, grain directory @56, overhead @64.
struct TSparseHeader {
    bool Valid = false;
    std::uint32_t Version = 0;
    std::uint32_t Flags = 0;
    std::int64_t Capacity = 0;
    std::int64_t GrainSize = 0;
    std::uint32_t NumGTEsPerGT = 0;
    std::int64_t GDOffset = 0;
};
TSparseHeader DecodeSparseHeader(const std::uint8_t* ABuf, std::size_t ALength);

// The extent lines of a text descriptor. Names are taken inside their
// double quotes. False (and no extents) when a line names a file outside
// the descriptor's folder (an absolute path or a ".." part).
bool ParseDescriptor(const std::string& AText, const std::string& AFolder, TVMwareFiles& AFiles,
                     std::int64_t& ASizeBytes);

// Builds the image record of a ".vmdk" file and its virtual size in bytes,
// with every extent's grain tables read. False when the file is neither a
// sparse extent nor a descriptor with at least one extent, or names an
// extent outside its folder.
// Every extent must be a regular file inside the descriptor's folder (also
// after following links); each extent's size is cut to what backs it (a
// flat extent: its file from the offset on; a sparse extent: its header's
// capacity), later extents following on. AReason, when given, says why an
// image was refused.
bool ReadImage(const std::string& AFileName, TVMwareInfo& AInfo, std::int64_t& ASizeBytes,
               std::string* AReason = nullptr);

// (Re)reads one extent's runs; AGrainSize takes the extent header's grain
// size when it is plausible. False, with AReason, when the extent cannot be
// read or its grain directory and tables cannot fit in its file (the runs
// are then empty). The work and the runs are bounded by the file's size.
bool ReadGrainTables(TVMwareFile& AFile, std::int32_t& AGrainSize, std::string* AReason = nullptr);

// The files an image record reads: the ".vmdk" itself and every extent.
std::vector<std::string> BackingFiles(const TVMwareInfo& AInfo);

// Gathers an extent's runs grain by grain: a run starts at an allocated
// grain that does not follow the previous one in the file, and at an
// unallocated grain after an allocated one; leading unallocated grains form
// no run.
class TRunBuilder {
public:
    explicit TRunBuilder(std::int32_t AGrainSize) : FGrainSize(AGrainSize) {}
    void Add(std::uint32_t AGrain, std::uint32_t ALocation);
    // Unallocated grains from AGrain on (a whole absent table), at the cost
    // of one grain.
    void AddUnallocated(std::uint32_t AGrain);
    TVMwareGrains Take() { return std::move(FRuns); }

private:
    std::int32_t FGrainSize;
    std::uint32_t FPrevious = 0;
    TVMwareGrains FRuns;
};

// Maps an image sector: ok=false when no extent holds it (the read goes to
// the ".vmdk" itself). Count is cut to the end of the run (or unallocated
// stretch) holding Start, so a reader continues with the next piece.
bool MapSector(const TVMwareInfo& AInfo, std::int64_t AStart, std::int64_t& ACount, std::string& APath,
               std::int64_t& ASector, bool& AAllocated);

// MapSector for a reader of ABytesPerSector-byte sectors (the map counts
// 512-byte sectors): Start, Count and ASector in the reader's units. A
// sector outside every extent reads from the ".vmdk" itself (APath), one
// that does not begin on a boundary of the reader's sectors as
// unallocated. Always true (the image is mapped).
bool MapSectorInUnits(const TVMwareInfo& AInfo, std::int64_t AStart, std::int64_t& ACount,
                      std::int32_t ABytesPerSector, std::string& APath, std::int64_t& ASector, bool& AAllocated);

}  // namespace VMware
