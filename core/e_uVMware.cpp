/*
 * Opens VMware disk images and translates image sectors into a file and a sector within it.
 * ReadImage recognises a sparse file by its header or else parses a text descriptor, then has
 * ReadGrainTables load each extent and lays the extents end to end by what backs them. The grain
 * tables are condensed by TRunBuilder into sorted runs, which MapSector searches for each request.
 * MapSectorInUnits wraps that for readers with larger sectors. The mapping relies on a TVMwareInfo
 * that ReadImage has filled; it opens no file itself.
 */
#include "e_uVMware.h"

#include "e_uBuffer.h"
#include "e_uSectors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <cstring>
#include <sstream>

namespace {

// ---- On-disk layout of a hosted sparse extent header ----------------------
constexpr std::size_t kMagic = 0;
constexpr std::size_t kVersion = 4;
constexpr std::size_t kFlags = 8;
constexpr std::size_t kCapacity = 12;
constexpr std::size_t kGrainSize = 20;
constexpr std::size_t kNumGTEsPerGT = 44;
constexpr std::size_t kGDOffset = 56;
// A whole sector is demanded although the last field decoded ends at byte 64, so a shorter file is
// not taken for a sparse extent.
constexpr std::size_t kHeaderBytes = 512;

constexpr std::int64_t kSector = 512;
constexpr std::uint32_t kZeroedGrain = 1;  // a grain-table entry of 1: the grain reads as zeros


// A read-only file for the image's own structures: only a regular file is
// opened, never blocking on a FIFO.
class TReadOnlyFile {
public:
    // If fstat fails, FSize stays 0 and Read returns nothing, although Ok() is true.
    explicit TReadOnlyFile(const std::string& APath) : FFd(OpenSourceFile(APath, false, FReason))
    {
        struct stat st {};
        if (FFd >= 0 && ::fstat(FFd, &st) == 0)
            FSize = st.st_size;
    }
    ~TReadOnlyFile()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    // The destructor closes the descriptor, so a copy would close it a second time.
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;
    bool Ok() const { return FFd >= 0; }
    const std::string& Reason() const { return FReason; }
    std::int64_t Size() const { return FSize; }
    // Bytes at an offset; short (or empty) at the end of the file.
    std::vector<std::uint8_t> Read(std::int64_t AOffset, std::size_t ALength) const
    {
        std::vector<std::uint8_t> buf;
        if (FFd < 0 || AOffset < 0 || AOffset >= FSize)
            return buf;
        // Clamping before the resize means a length taken from a damaged header cannot allocate
        // more than the file holds.
        ALength = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(ALength), FSize - AOffset));
        buf.resize(ALength);
        std::size_t done = 0;
        // pread may deliver less than asked, so it is repeated from where it stopped. After an
        // error or an early end, the resize below drops the part that was not filled.
        while (done < ALength) {
            const ssize_t n = ::pread(FFd, buf.data() + done, ALength - done, AOffset + static_cast<std::int64_t>(done));
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        buf.resize(done);
        return buf;
    }

private:
    // Must stay declared before FFd: members are initialised in this order, and opening the file
    // for FFd already writes its reason here.
    std::string FReason;
    int FFd;
    std::int64_t FSize = 0;
};

void SetReason(std::string* AReason, const std::string& AText)
{
    // The first reason wins, so a precise one from an inner step is not replaced by a general one.
    // A caller's string that already holds text is left as it is.
    if (AReason && AReason->empty())
        *AReason = AText;
}

// The folder a path resolves to, links followed; empty when it cannot be
// resolved.
std::string RealPath(const std::string& APath)
{
    // Given a null buffer, realpath allocates the result, which has to be freed here.
    char* r = ::realpath(APath.c_str(), nullptr);
    if (!r)
        return {};
    std::string out = r;
    std::free(r);
    return out;
}

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool IsAccessWord(const std::string& w)
{
    return w == "RW" || w == "RDONLY" || w == "NOACCESS";
}

// A name that would lead out of the descriptor's folder: absolute, or with
// a ".." part (either separator).
bool LeavesFolder(const std::string& AName)
{
    // The second-character test catches drive letters such as "C:".
    if (AName.empty() || AName[0] == '/' || AName[0] == '\\' || (AName.size() > 1 && AName[1] == ':'))
        return true;
    std::size_t from = 0;
    for (;;) {
        const std::size_t sep = AName.find_first_of("/\\", from);
        const std::string part = AName.substr(from, sep == std::string::npos ? std::string::npos : sep - from);
        // Compares whole parts: "a..b" and "sub/disk.vmdk" pass, while "sub/../disk.vmdk" is
        // refused even though it would end up inside the folder again.
        if (part == "..")
            return true;
        if (sep == std::string::npos)
            return false;
        from = sep + 1;
    }
}

bool PlausibleGrainSize(std::int64_t g)
{
    // A power of two shares no bit with its predecessor: 128 & 127 is 0, but 96 & 95 is 64. The
    // range test comes first, since 0 would pass the bit test.
    return g >= 1 && g <= 65536 && (g & (g - 1)) == 0;
}

}  // namespace

namespace VMware {

TSparseHeader DecodeSparseHeader(const std::uint8_t* ABuf, std::size_t ALength)
{
    TSparseHeader h;
    // The length is tested before the magic is read, so an empty buffer from a failed read simply
    // yields a header that is not Valid.
    if (ALength < kHeaderBytes || static_cast<std::uint64_t>(BufferToInt64(ABuf, ALength, true, kMagic, 4)) != kSparseMagic)
        return h;
    h.Version = static_cast<std::uint32_t>(BufferToInt64(ABuf, ALength, true, kVersion, 4));
    h.Flags = static_cast<std::uint32_t>(BufferToInt64(ABuf, ALength, true, kFlags, 4));
    h.Capacity = BufferToInt64(ABuf, ALength, true, kCapacity, 8);
    h.GrainSize = BufferToInt64(ABuf, ALength, true, kGrainSize, 8);
    h.NumGTEsPerGT = static_cast<std::uint32_t>(BufferToInt64(ABuf, ALength, true, kNumGTEsPerGT, 4));
    h.GDOffset = BufferToInt64(ABuf, ALength, true, kGDOffset, 8);
    // Below 2^50 sectors the size in bytes stays under 2^59, so multiplying by 512 cannot overflow
    // a signed 64-bit value.
    h.Valid = h.Capacity > 0 && h.Capacity < (std::int64_t(1) << 50);
    return h;
}

// Grains must arrive in ascending order, because MapSector searches the runs by Number. With a
// grain size of 128, the locations 0, 0, 256, 384, 0, 0, 512 for grains 0 to 6 give the runs {2,
// 256}, {4, 0} and {6, 512}: grain 3 continues grain 2, and grain 5 continues the gap.
void TRunBuilder::Add(std::uint32_t AGrain, std::uint32_t ALocation)
{
    // The subtraction is done in 64 bits so that a location lower than the previous one gives a
    // negative difference instead of wrapping round.
    const bool starts = FPrevious != 0 ? std::int64_t(ALocation) - std::int64_t(FPrevious) != FGrainSize
                                       : ALocation != 0;
    if (starts)
        FRuns.push_back({AGrain, ALocation});
    FPrevious = ALocation;
}

void TRunBuilder::AddUnallocated(std::uint32_t AGrain)
{
    // One call is enough for a whole table, since a gap lasts until the next run starts. It also
    // resets FPrevious, so the next allocated grain opens a new run.
    Add(AGrain, 0);
}

// Works on a local list and hands it over only at the end, so a refusal leaves AFiles empty. The
// lines "RW 2048 FLAT "a.vmdk" 0" and "RW 1024 FLAT "b.vmdk" 0" give extents starting at sectors 0
// and 2048 and a size of 3072 * 512 = 1572864 bytes.
bool ParseDescriptor(const std::string& AText, const std::string& AFolder, TVMwareFiles& AFiles,
                     std::int64_t& ASizeBytes)
{
    AFiles.clear();
    ASizeBytes = 0;
    std::vector<std::string> lines;
    std::istringstream in(AText);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The extent lines follow the "Extent description" comment; without it,
    // every line that begins with an access word is one.
    std::size_t first = 0;
    bool marked = false;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("Extent description") != std::string::npos) {
            first = i + 1;
            marked = true;
            break;
        }
    std::int64_t running = 0;
    TVMwareFiles files;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (line.empty()) {
            // A blank line ends the marked block; without the marker the extent lines may stand
            // anywhere, so blank lines are passed over.
            if (marked)
                break;
            continue;
        }
        std::istringstream words(line);
        std::string access, count;
        words >> access >> count;
        if (!marked && !IsAccessWord(access))
            continue;
        const auto q1 = line.find('"');
        const auto q2 = q1 == std::string::npos ? std::string::npos : line.find('"', q1 + 1);
        if (q1 == std::string::npos || q2 == std::string::npos)
            continue;
        const std::string name = Trim(line.substr(q1 + 1, q2 - q1 - 1));
        if (name.empty())
            continue;
        std::int64_t sectors = 0;
        try {
            std::size_t used = 0;
            sectors = std::stoll(count, &used, 10);
            // stoll stops at the first character that is not a digit, so "20x" would pass as 20 if
            // the used length were not compared. A missing count makes it throw, which skips the
            // line as well.
            if (used != count.size() || sectors <= 0)
                continue;
        } catch (...) {
            continue;
        }
        if (LeavesFolder(name))
            return false;
        TVMwareFile f;
        f.StartingSector = running;
        f.SectorsCount = sectors;
        f.strPath = AFolder + "/" + name;
        // The offset is looked for after the closing quote, so digits in the file name cannot be
        // taken for it. Without a number FlatOffset stays 0.
        std::istringstream rest(line.substr(q2 + 1));
        std::int64_t offset = 0;
        if (rest >> offset && offset > 0)
            f.FlatOffset = offset;
        files.push_back(std::move(f));
        // Tested as a subtraction before the addition, so running itself never exceeds 2^50.
        if (sectors > (std::int64_t(1) << 50) - running)
            return false;
        running += sectors;
    }
    AFiles = std::move(files);
    ASizeBytes = running * kSector;
    return true;
}

// Fills Flat, BackedSectors and Grains of one extent. Grains and Flat are reset first, so a
// repeated call starts afresh and a failed one leaves no old runs behind.
bool ReadGrainTables(TVMwareFile& AFile, std::int32_t& AGrainSize, std::string* AReason)
{
    AFile.Grains.clear();
    AFile.Flat = false;
    TReadOnlyFile file(AFile.strPath);
    if (!file.Ok()) {
        SetReason(AReason, AFile.strPath + ": " + file.Reason());
        return false;
    }
    const std::vector<std::uint8_t> head = file.Read(0, kHeaderBytes);
    const TSparseHeader h = DecodeSparseHeader(head.data(), head.size());
    if (!h.Valid) {
        AFile.Flat = true;
        // Counts whole sectors only and not below zero: a file of 1048576 bytes with an offset of
        // 63 backs 2048 - 63 = 1985 sectors.
        AFile.BackedSectors = std::max<std::int64_t>(0, file.Size() / kSector - AFile.FlatOffset);
        return true;
    }
    AFile.BackedSectors = h.Capacity;
    if (AFile.SectorsCount <= 0)
        return true;
    // An implausible size leaves AGrainSize as the caller passed it, which is 128 in a fresh
    // TVMwareInfo.
    if (PlausibleGrainSize(h.GrainSize))
        AGrainSize = static_cast<std::int32_t>(h.GrainSize);
    const std::int64_t grain = AGrainSize;
    if (grain <= 0)
        return true;
    const std::uint32_t perTable = h.NumGTEsPerGT > 0 && h.NumGTEsPerGT <= 65536 ? h.NumGTEsPerGT : 512;
    const std::int64_t sectors = std::min(AFile.SectorsCount, h.Capacity);
    // Rounds up so that a partial last grain is counted: 1000 sectors in grains of 128 make 8. An
    // extent of 2097152 sectors has 16384 grains, hence 32 tables of 512 entries and a directory
    // of 128 bytes.
    const std::uint64_t grains = static_cast<std::uint64_t>((sectors + grain - 1) / grain);
    // Every grain needs a directory entry (the count rounds up). The
    // directory, and every table it names, must lie in the file: a header
    // that claims more is damaged or hostile, and walking it would cost
    // time and memory that no file backs.
    const std::uint64_t tables = (grains + perTable - 1) / perTable;
    const std::uint64_t fileBytes = static_cast<std::uint64_t>(file.Size());
    const std::uint64_t tableBytes = std::uint64_t(perTable) * 4;
    // The order of the tests matters. The directory's offset is known to lie within the file
    // before it is subtracted from the file size, which would otherwise wrap as an unsigned value.
    // The limit of 2^32 grains lets every grain number fit the 32 bits of a run.
    if (grains > 0x100000000ull || h.GDOffset <= 0 || static_cast<std::uint64_t>(h.GDOffset) > fileBytes / kSector ||
        tables > (fileBytes - static_cast<std::uint64_t>(h.GDOffset) * kSector) / 4) {
        SetReason(AReason, AFile.strPath + ": the grain directory does not fit in the file");
        return false;
    }
    const std::vector<std::uint8_t> dir = file.Read(h.GDOffset * kSector, static_cast<std::size_t>(tables * 4));
    std::uint64_t named = 0;  // bytes of the tables the directory names inside the file
    for (std::uint64_t k = 0; k < tables; ++k) {
        const std::uint64_t t = static_cast<std::uint64_t>(BufferToInt64(dir.data(), dir.size(), true, static_cast<std::size_t>(k * 4), 4));
        // Every entry counts, even one naming the same table as another, so a small file cannot
        // cause endless reading by repeating one table. Entries past the file's end cost nothing,
        // because the loop below does not read them.
        if (t != 0 && t < fileBytes / kSector)
            named += tableBytes;
    }
    if (named > fileBytes) {
        SetReason(AReason, AFile.strPath + ": the grain tables do not fit in the file");
        return false;
    }
    TRunBuilder runs(AGrainSize);
    std::uint64_t g = 0;
    for (std::uint64_t k = 0; k < tables && g < grains; ++k) {
        const std::uint64_t tableSector = static_cast<std::uint64_t>(BufferToInt64(dir.data(), dir.size(), true, static_cast<std::size_t>(k * 4), 4));
        std::vector<std::uint8_t> table;
        if (tableSector != 0 && tableSector < fileBytes / kSector)
            table = file.Read(static_cast<std::int64_t>(tableSector) * kSector, static_cast<std::size_t>(tableBytes));
        if (table.empty()) {
            // A table that is absent (or lies past the file's end) leaves
            // its grains unallocated: one step, not one per grain.
            runs.AddUnallocated(static_cast<std::uint32_t>(g));
            g += perTable;
            continue;
        }
        // The last table usually has more entries than the extent has grains, so g ends the loop
        // as well as i.
        for (std::uint32_t i = 0; i < perTable && g < grains; ++i, ++g) {
            std::uint32_t x = static_cast<std::uint32_t>(BufferToInt64(table.data(), table.size(), true, std::size_t(i) * 4, 4));
            // A zeroed grain has no data in the file. Turned into 0 it joins the unallocated
            // grains around it, and 1 is not taken for a file sector.
            if (x == kZeroedGrain)
                x = 0;
            runs.Add(static_cast<std::uint32_t>(g), x);
        }
    }
    AFile.Grains = runs.Take();
    return true;
}

std::vector<std::string> BackingFiles(const TVMwareInfo& AInfo)
{
    // A monolithic sparse file is its own only extent; the search keeps it, and files used by
    // several extents, from being listed twice.
    std::vector<std::string> out{AInfo.Drive};
    for (const TVMwareFile& f : AInfo.Files)
        if (std::find(out.begin(), out.end(), f.strPath) == out.end())
            out.push_back(f.strPath);
    return out;
}

bool ReadImage(const std::string& AFileName, TVMwareInfo& AInfo, std::int64_t& ASizeBytes, std::string* AReason)
{
    AInfo = TVMwareInfo{};
    AInfo.Drive = AFileName;
    ASizeBytes = 0;
    TReadOnlyFile file(AFileName);
    if (!file.Ok()) {
        SetReason(AReason, file.Reason());
        return false;
    }
    const std::vector<std::uint8_t> head = file.Read(0, kHeaderBytes);
    const TSparseHeader h = DecodeSparseHeader(head.data(), head.size());
    const auto slash = AFileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : AFileName.substr(0, slash);
    if (h.Valid) {
        TVMwareFile f;
        f.SectorsCount = h.Capacity;
        f.strPath = AFileName;
        AInfo.Files.push_back(std::move(f));
    } else {
        // The limit is checked before reading, because the whole file is about to be held in
        // memory as text.
        if (file.Size() > kDescriptorMaxBytes) {
            SetReason(AReason, "neither a sparse extent nor a descriptor (larger than a descriptor can be)");
            return false;
        }
        const std::vector<std::uint8_t> text = file.Read(0, static_cast<std::size_t>(file.Size()));
        std::int64_t declared = 0;
        if (!ParseDescriptor(std::string(text.begin(), text.end()), folder, AInfo.Files, declared)) {
            SetReason(AReason, "an extent is named outside the descriptor's folder, or the sizes overflow");
            AInfo.Files.clear();
            return false;
        }
        if (AInfo.Files.empty()) {
            SetReason(AReason, "no extent is described");
            return false;
        }
        // An extent reached through a link must still lie in the folder.
        const std::string home = RealPath(folder);
        for (const TVMwareFile& f : AInfo.Files) {
            const std::string real = RealPath(f.strPath);
            if (real.empty()) {
                SetReason(AReason, f.strPath + ": " + std::strerror(errno));
                AInfo.Files.clear();
                return false;
            }
            // The slash after home is part of the comparison: with the folder /vm, the file
            // /vm2/a.vmdk would otherwise pass as lying inside it.
            if (home.empty() || real.compare(0, home.size() + 1, home + "/") != 0) {
                SetReason(AReason, f.strPath + ": leads outside the descriptor's folder");
                AInfo.Files.clear();
                return false;
            }
        }
    }
    // Has to run before the sizes are cut below, since this is where BackedSectors becomes known.
    for (TVMwareFile& f : AInfo.Files)
        if (!ReadGrainTables(f, AInfo.GrainSize, AReason)) {
            AInfo.Files.clear();
            return false;
        }
    // Each extent holds what backs it; the following extents move up.
    std::int64_t running = 0;
    for (TVMwareFile& f : AInfo.Files) {
        f.StartingSector = running;
        // If extents of 2048 and 1024 sectors are declared and the first file backs only 2000, the
        // second starts at sector 2000 and the image has 3024 sectors.
        if (f.BackedSectors >= 0 && f.SectorsCount > f.BackedSectors)
            f.SectorsCount = f.BackedSectors;
        running += f.SectorsCount;
    }
    ASizeBytes = running * kSector;
    if (ASizeBytes <= 0) {
        SetReason(AReason, "the extents hold no sectors");
        return false;
    }
    return true;
}

bool MapSector(const TVMwareInfo& AInfo, std::int64_t AStart, std::int64_t& ACount, std::string& APath,
               std::int64_t& ASector, bool& AAllocated)
{
    AAllocated = true;
    const TVMwareFile* extent = nullptr;
    for (const TVMwareFile& f : AInfo.Files)
        if (AStart >= f.StartingSector && AStart - f.StartingSector < f.SectorsCount) {
            extent = &f;
            break;
        }
    if (!extent)
        return false;
    const std::int64_t r = AStart - extent->StartingSector;
    std::int64_t pieceEnd = extent->SectorsCount;  // relative end of what maps alike
    if (extent->Flat) {
        APath = extent->strPath;
        ASector = extent->FlatOffset + r;
    } else if (extent->Grains.empty() || AInfo.GrainSize <= 0) {
        AAllocated = false;
    } else {
        const std::int64_t grain = AInfo.GrainSize;
        const auto& runs = extent->Grains;
        // The last run whose first grain starts at or before r.
        auto it = std::upper_bound(runs.begin(), runs.end(), r,
                                   [grain](std::int64_t v, const TVMwareGrain& g) { return v < std::int64_t(g.Number) * grain; });
        // The run after the one found marks where the mapping changes; without one, the piece
        // reaches to the end of the extent.
        if (it != runs.end())
            pieceEnd = std::min<std::int64_t>(pieceEnd, std::int64_t(it->Number) * grain);
        // Being before the first run means a leading gap, for which TRunBuilder stores no run. The
        // test must precede std::prev, which has no valid result at the beginning.
        if (it == runs.begin() || std::prev(it)->Location == 0) {
            AAllocated = false;
        } else {
            const TVMwareGrain& run = *std::prev(it);
            APath = extent->strPath;
            // With a grain size of 128 and the runs {2, 1024} and {4, 0}, r = 300 lies in the
            // first run and maps to 1024 + 300 - 256 = 1068. The piece ends at 4 * 128 = 512, so a
            // request for 500 sectors is cut to 212.
            ASector = std::int64_t(run.Location) + r - std::int64_t(run.Number) * grain;
        }
    }
    // At least one sector is reported, even for a count of zero or less, so a reader that advances
    // by ACount makes progress.
    ACount = std::max<std::int64_t>(1, std::min<std::int64_t>(ACount, pieceEnd - r));
    return true;
}

bool MapSectorInUnits(const TVMwareInfo& AInfo, std::int64_t AStart, std::int64_t& ACount,
                      std::int32_t ABytesPerSector, std::string& APath, std::int64_t& ASector, bool& AAllocated)
{
    try {
        // The number of 512-byte sectors in one of the caller's: 8 for 4096. Sizes below 512 count
        // as 512, so the divisions below cannot be by zero.
        const std::int64_t per = std::max<std::int32_t>(ABytesPerSector, 512) / 512;
        std::int64_t count512 = 0, start512 = 0, sector512 = 0;
        // A request too large for the conversion is reported as unallocated, with ACount and
        // ASector left alone.
        if (__builtin_mul_overflow(ACount, per, &count512) || __builtin_mul_overflow(AStart, per, &start512)) {
            AAllocated = false;
            return true;
        }
        // Set beforehand because MapSector leaves the path alone when no extent holds the sector,
        // and the read then goes to this file at AStart.
        APath = AInfo.Drive;
        if (!MapSector(AInfo, start512, count512, APath, sector512, AAllocated)) {
            ASector = AStart;
            AAllocated = true;
            return true;
        }
        ACount = std::max<std::int64_t>(1, count512 / per);
        ASector = sector512 / per;
        // With 4096-byte sectors, file sector 1068 leaves a remainder of 4 when divided by 8, so
        // the caller cannot address it.
        if (AAllocated && sector512 % per != 0)
            AAllocated = false;  // not on a boundary of the caller's sectors
        return true;
    } catch (...) {
        AAllocated = false;
        return true;
    }
}

}  // namespace VMware
