// XFS in the analyser table: recognition and drive facts so far.
#include <algorithm>
#include <climits>

#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "e_uXFS.h"

namespace {

// An XFS block number (AG number above agblklog bits, then the block in
// the AG) as a sector of the volume; -1 outside the AGs.
std::int64_t BlockNumberToSectorNumber(const TXFSInfo& x, std::int32_t ABytesPerSector, std::int64_t ABlock)
{
    const int log = x.BlockRelativePart;
    if (ABlock < 0 || log <= 0 || log > 31 || x.AGSize == 0 || ABytesPerSector <= 0)
        return -1;
    const std::int64_t ag = ABlock >> log;
    const std::int64_t inAg = ABlock & ((std::int64_t{1} << log) - 1);
    if (ag >= x.AGCount || inAg >= x.AGSize)
        return -1;
    const __int128 s = (static_cast<__int128>(ag) * x.AGSize + inAg) * x.BlockSize / ABytesPerSector;
    return s > INT64_MAX ? -1 : static_cast<std::int64_t>(s);
}

// The hex viewer's areas: per allocation group (made row by row, up to the
// row cap) its start, superblock, AGF, AGI and AGFL, then the journal's
// blocks.
void FillXFSStructure(PDriveInfo ADriveInfo, TStructureMap& AResult)
{
    AResult.clear();
    if (!ADriveInfo)
        return;
    const TXFSInfo xi = ADriveInfo->XFSInfo;
    if (xi.BlockSize == 0 || xi.AGSize == 0 || xi.AGCount == 0)
        return;
    const std::int32_t bps = ADriveInfo->BytesPerSector;
    // sb_sectsize (big-endian, byte 102 of the superblock): a power of two
    // from 512 to 32,768, else the drive's sector size. The AGF, AGI and
    // AGFL lie one, two and three of them after a group's start.
    std::int64_t sectorSize = std::max(bps, 1);
    if (Drives) {
        const std::int64_t sb = xi.SuperBlockSector * std::max(bps, 1);
        const std::vector<std::uint8_t> b = Drives->GetDriveData(ADriveInfo, sb, 512);
        if (b.size() >= 104 && b[0] == 'X' && b[1] == 'F' && b[2] == 'S' && b[3] == 'B') {
            const std::int64_t v = (std::int64_t{b[102]} << 8) | b[103];
            if (v >= 512 && v <= 32768 && (v & (v - 1)) == 0)
                sectorSize = v;
        }
    }
    const std::int64_t step = std::max<std::int64_t>(sectorSize / std::max(bps, 1), 1);
    static const char* const names[] = {"Groups", "Superblocks", "Free space", "Inodes", "Free list"};
    for (std::int64_t k = 0; k < 5; ++k) {
        TStructureGroup g{true, names[k]};
        g.Value = "";
        g.Count = std::min<std::int64_t>(xi.AGCount, MaxStructureRows);
        g.RecordAt = [xi, bps, step, k](std::int64_t AIndex) {
            const std::int64_t block = AIndex * static_cast<std::int64_t>(xi.AGSize);
            std::int64_t s = StructureBlockSector(block, xi.BlockSize, bps);
            if (s >= 0)
                s += k >= 2 ? (k - 1) * step : 0;
            TStructureRecord r{false, s, "Group " + FormatNumber(AIndex), std::string(), s};
            r.Value = k == 0 ? "Block " + FormatNumber(block) : s >= 0 ? "Sector " + FormatNumber(s) : std::string();
            return r;
        };
        AResult.push_back(std::move(g));
    }
    if (xi.JournalBlock > 0) {
        TStructureGroup g{true, "Journal"};
        g.Value = "";
        g.Count = std::min<std::int64_t>(xi.JournalSize, MaxStructureRows);
        g.RecordAt = [xi, bps](std::int64_t AIndex) {
            const std::int64_t s = BlockNumberToSectorNumber(xi, bps, xi.JournalBlock + AIndex);
            return TStructureRecord{false, s, "Block " + FormatNumber(AIndex),
                                    s >= 0 ? "Sector " + FormatNumber(s) : std::string(), s};
        };
        AResult.push_back(std::move(g));
    }
}

TAnalyserRow MakeRow()
{
    TAnalyserRow row;
    row.Module = "e_uXFS";
    row.Kind = TPartRecAnalyseType::atXFS;
    row.IsPartition = [](const TSectorBuffer& buf, std::int32_t AStart, bool AddSuperblockOffset,
                         TFileSystem& AFileSystem) {
        (void)AddSuperblockOffset;  // the superblock is the volume's first sector
        if (!TXFS::IsPartition(buf, AStart)) return false;
        AFileSystem = TFileSystem::fsXFS;
        return true;
    };
    row.StartMarks = {{0, "XFSB"}};
    row.GetDriveInfo = [](PDriveInfo ADriveInfo, bool) { return TXFS::GetDriveInfo(ADriveInfo); };
    row.GetStructureMap = FillXFSStructure;
    row.CreateInstance = [] { return InstallProgramInstance(XFS); };
    return row;
}

}  // namespace

const TAnalyserRow& XFSAnalyserRow()
{
    static const TAnalyserRow row = MakeRow();
    return row;
}
