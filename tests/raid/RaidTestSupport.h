// Member drives for the RAID tests: a drive list of image files (or of
// entries without files, for the mapping alone) made the program-wide one
// while the object lives.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/e_uDrives.h"
#include "core/e_uSectors.h"
#include "raid/e_uRaid.h"

namespace RaidTest {

using TBytes = std::vector<std::uint8_t>;

inline TBytes RandomBytes(std::size_t ALength, std::uint32_t ASeed)
{
    std::mt19937 gen(ASeed);
    TBytes out(ALength);
    for (auto& b : out)
        b = static_cast<std::uint8_t>(gen());
    return out;
}

class TMemberDrives {
public:
    // ACount entries; drive number i is entry i.
    explicit TMemberDrives(int ACount) : FSaved(Drives)
    {
        List.List.resize(static_cast<std::size_t>(ACount));
        Drives = &List;
    }
    ~TMemberDrives()
    {
        CloseSectorHandles();
        Drives = FSaved;
    }
    TMemberDrives(const TMemberDrives&) = delete;
    TMemberDrives& operator=(const TMemberDrives&) = delete;

    // Entry AIndex becomes an image file holding ABytes.
    void SetImage(int AIndex, const TBytes& ABytes)
    {
        const std::string path = (Dir / ("member" + std::to_string(AIndex) + ".img")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ABytes.data()),
                                                   static_cast<std::streamsize>(ABytes.size()));
        TDriveInfo& d = List.List[static_cast<std::size_t>(AIndex)];
        d.Drive = path;
        d.DriveTypes = {TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = static_cast<std::int64_t>(ABytes.size() / 512);
    }

    TScratchDir Dir{"raid"};
    TDrives List;

private:
    TDrives* FSaved;
};

// A description over drive numbers (-1: a missing member), each member
// ASize bytes.
inline TRaidInfo Describe(TRaidType AType, TRaidBlockOrder AOrder, std::int32_t ABlockSize,
                          const std::vector<std::int32_t>& ANumbers, std::int64_t ASize, int AGroup = 0)
{
    TRaidInfo r;
    r.RaidType = AType;
    r.BlockOrder = AOrder;
    r.BlockSize = ABlockSize;
    r.DisksInGroup = AGroup > 0 ? AGroup : static_cast<int>(ANumbers.size());
    for (const std::int32_t n : ANumbers)
        r.Disks.push_back({n, 0, ASize});
    return r;
}

// Reads the whole request through the engine; AIncomplete receives the
// read's flag.
inline TBytes ReadSet(const TRaidInfo& R, std::int64_t AStart, std::int64_t ACount, bool& AIncomplete,
                      std::uint32_t* AGot = nullptr)
{
    TBytes out(static_cast<std::size_t>(ACount) * 512, 0xEE);
    TRaid raid;
    const std::uint32_t got = raid.ReadSectors(R, AStart, ACount, out.data(), 512);
    AIncomplete = raid.LastDriveNil();
    if (AGot)
        *AGot = got;
    return out;
}

}  // namespace RaidTest
