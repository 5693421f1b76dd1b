// A small exFAT volume writer for the exFAT analyser's tests: a boot
// sector, one allocation table, a root directory with label, bitmap and
// up-case entries, and entry sets written where a test wants them, so that
// damaged and unusual layouts can be made byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/e_uDriveInfo.h"
#include "fs/VolumeTestSupport.h"

namespace ExFATTest {

struct TImage {
    std::uint32_t SectorShift = 9, ClusterShift = 3;  // 512-byte sectors, 4 KiB clusters
    std::uint32_t FATOffset = 24, FATLength = 8, HeapOffset = 64;
    std::uint32_t ClusterCount = 200, RootCluster = 5;
    std::uint8_t PercentInUse = 10;
    std::vector<std::uint8_t> Bytes;

    std::int64_t SectorBytes() const { return std::int64_t{1} << SectorShift; }
    std::int64_t ClusterBytes() const { return SectorBytes() << ClusterShift; }
    std::int64_t ClusterOffset(std::uint32_t c) const
    {
        return (HeapOffset + static_cast<std::int64_t>(c - 2) * (std::int64_t{1} << ClusterShift)) * SectorBytes();
    }
    std::int64_t VolumeSectors() const
    {
        return HeapOffset + static_cast<std::int64_t>(ClusterCount) * (std::int64_t{1} << ClusterShift);
    }

    void Put(std::int64_t AOffset, std::uint64_t AValue, int ASize)
    {
        for (int i = 0; i < ASize; ++i) Bytes[static_cast<std::size_t>(AOffset + i)] = static_cast<std::uint8_t>(AValue >> (8 * i));
    }
    void SetTable(std::uint32_t c, std::uint32_t AValue) { Put(FATOffset * SectorBytes() + 4 * std::int64_t{c}, AValue, 4); }

    // The boot sector and an empty root (label, bitmap at 2, up-case at 3).
    void Format(const std::string& ALabel = "TESTVOL")
    {
        Bytes.assign(static_cast<std::size_t>(VolumeSectors() * SectorBytes()), 0);
        WriteBoot(0);
        for (std::uint32_t c = 2; c < 2 + 4; ++c) SetTable(c, 0xFFFFFFFF);
        SetTable(RootCluster, 0xFFFFFFFF);
        std::uint8_t* root = At(RootCluster);
        if (!ALabel.empty()) {
            root[0] = 0x83;
            root[1] = static_cast<std::uint8_t>(ALabel.size());
            for (std::size_t i = 0; i < ALabel.size() && i < 15; ++i) root[2 + 2 * i] = static_cast<std::uint8_t>(ALabel[i]);
        }
        SystemEntry(root + (ALabel.empty() ? 0 : 32), 0x81, 2, 32);
        SystemEntry(root + (ALabel.empty() ? 32 : 64), 0x82, 3, 5836);
    }
    void WriteBoot(std::int64_t ASector)
    {
        std::uint8_t* b = Bytes.data() + ASector * SectorBytes();
        std::memset(b, 0, 512);
        b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
        std::memcpy(b + 3, "EXFAT   ", 8);
        const std::int64_t o = ASector * SectorBytes();
        Put(o + 72, static_cast<std::uint64_t>(VolumeSectors()), 8);
        Put(o + 80, FATOffset, 4);
        Put(o + 84, FATLength, 4);
        Put(o + 88, HeapOffset, 4);
        Put(o + 92, ClusterCount, 4);
        Put(o + 96, RootCluster, 4);
        b[104] = 0, b[105] = 1;  // revision 1.0
        b[108] = static_cast<std::uint8_t>(SectorShift);
        b[109] = static_cast<std::uint8_t>(ClusterShift);
        b[110] = 1;
        b[112] = PercentInUse;
        b[510] = 0x55, b[511] = 0xAA;
    }
    static void SystemEntry(std::uint8_t* e, std::uint8_t AType, std::uint32_t ACluster, std::uint64_t ALength)
    {
        e[0] = AType;
        for (int i = 0; i < 4; ++i) e[20 + i] = static_cast<std::uint8_t>(ACluster >> (8 * i));
        for (int i = 0; i < 8; ++i) e[24 + i] = static_cast<std::uint8_t>(ALength >> (8 * i));
    }
    std::uint8_t* At(std::uint32_t c) { return Bytes.data() + ClusterOffset(c); }

    struct TSet {
        std::string Name;  // ASCII
        bool Folder = false, Deleted = false, NoChain = true;
        std::uint32_t FirstCluster = 0;
        std::uint64_t Length = 0;
        std::uint32_t Modified = 0x5A2E7C14;  // 2025-01-14 15:32:40
        std::uint8_t Zone = 0x80;
    };
    // Writes an entry set at byte APos of the directory that starts at
    // cluster ADir (the bytes run on into the following clusters); returns
    // the position after it.
    std::int64_t AddSet(std::uint32_t ADir, std::int64_t APos, const TSet& ASet)
    {
        const std::size_t names = (ASet.Name.size() + 14) / 15;
        std::uint8_t* e = At(ADir) + APos;
        const std::uint8_t del = ASet.Deleted ? 0x80 : 0;
        std::memset(e, 0, 32 * (2 + names));
        e[0] = static_cast<std::uint8_t>(0x85 & ~del);
        e[1] = static_cast<std::uint8_t>(1 + names);
        e[4] = ASet.Folder ? 0x10 : 0x20;
        for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<std::uint8_t>(ASet.Modified >> (8 * i));
        e[23] = ASet.Zone;
        std::uint8_t* s = e + 32;
        s[0] = static_cast<std::uint8_t>(0xC0 & ~del);
        s[1] = static_cast<std::uint8_t>(0x01 | (ASet.NoChain ? 0x02 : 0));
        s[3] = static_cast<std::uint8_t>(ASet.Name.size());
        for (int i = 0; i < 4; ++i) s[20 + i] = static_cast<std::uint8_t>(ASet.FirstCluster >> (8 * i));
        for (int i = 0; i < 8; ++i) s[8 + i] = s[24 + i] = static_cast<std::uint8_t>(ASet.Length >> (8 * i));
        for (std::size_t k = 0; k < names; ++k) {
            std::uint8_t* n = e + 64 + 32 * k;
            n[0] = static_cast<std::uint8_t>(0xC1 & ~del);
            for (std::size_t i = 0; i < 15 && 15 * k + i < ASet.Name.size(); ++i) n[2 + 2 * i] = static_cast<std::uint8_t>(ASet.Name[15 * k + i]);
        }
        return APos + 32 * static_cast<std::int64_t>(2 + names);
    }
    // ALength bytes of a recognisable pattern (seeded by ASeed) into the
    // clusters listed.
    std::vector<std::uint8_t> Fill(const std::vector<std::uint32_t>& AClusters, std::int64_t ALength, int ASeed)
    {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(ALength));
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7 + i / 509 + ASeed * 31) & 0xFF);
        std::int64_t done = 0;
        for (const std::uint32_t c : AClusters) {
            const std::int64_t n = std::min<std::int64_t>(ClusterBytes(), ALength - done);
            if (n <= 0) break;
            std::memcpy(At(c), data.data() + done, static_cast<std::size_t>(n));
            done += n;
        }
        return data;
    }
    bool Save(const std::string& APath) const
    {
        std::ofstream out(APath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
        return static_cast<bool>(out);
    }
};

using VolumeTest::TAnalysingScope;

// A drive record for an image file holding a volume from its first byte.
inline TDriveInfo ImageDrive(const std::string& APath)
{
    return VolumeTest::ImageDrive(APath, TFileSystem::fsExFAT);
}

}  // namespace ExFATTest
