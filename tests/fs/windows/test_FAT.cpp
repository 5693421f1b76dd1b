// The FAT analyser's pure decoders: boot-sector tests, short and long names,
// DOS times, table values.
#include <gtest/gtest.h>

#include <cstring>

#include "fs/windows/e_uFAT.h"

namespace {

// A FAT16 boot sector: 512 bytes per sector, 4 per cluster, 1 reserved,
// 2 tables of 20 sectors, 512 root entries, 20000 sectors.
std::vector<std::uint8_t> BootSector()
{
    std::vector<std::uint8_t> b(512);
    auto put = [&b](std::size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(11, 512, 2);
    b[13] = 4;
    put(14, 1, 2);
    b[16] = 2;
    put(17, 512, 2);
    put(19, 20000, 2);
    put(22, 20, 2);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TEST(FATBootSector, IsPartition)
{
    struct TCase {
        const char* Name;
        std::size_t Offset;
        std::uint32_t Value;
        int Bytes;
        bool Expected;
    } cases[] = {
        {"as made", 0, 0, 0, true},
        {"bytes per sector 0", 11, 0, 2, false},
        {"bytes per sector 256", 11, 256, 2, false},
        {"bytes per sector 520", 11, 520, 2, false},
        {"bytes per sector 4096", 11, 4096, 2, true},
        {"sectors per cluster 0", 13, 0, 1, false},
        {"sectors per cluster 3", 13, 3, 1, false},
        {"sectors per cluster 1", 13, 1, 1, true},
        {"sectors per cluster 128", 13, 128, 1, true},
        {"sectors per cluster 6 (even)", 13, 6, 1, true},
        {"no 55 AA", 510, 0, 2, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> b = BootSector();
        for (int i = 0; i < c.Bytes; ++i) b[c.Offset + i] = static_cast<std::uint8_t>(c.Value >> (8 * i));
        EXPECT_EQ(TFAT::IsPartition(b, 0), c.Expected);
    }
    std::vector<std::uint8_t> shifted(100, 0);
    const std::vector<std::uint8_t> b = BootSector();
    shifted.insert(shifted.end(), b.begin(), b.end());
    EXPECT_TRUE(TFAT::IsPartition(shifted, 100));
    EXPECT_FALSE(TFAT::IsPartition(shifted, 101));  // not a whole sector left
    EXPECT_FALSE(TFAT::IsPartition(shifted, -1));
}

TEST(FATBootSector, GetFileSystemByClusterCount)
{
    // clusters = (total - 1 - 2 x 20 - 32) / 4: 4085 clusters are FAT16,
    // 4084 FAT12; sectors per table 0 marks FAT32.
    struct TCase {
        std::uint32_t Total16, Total32, FATSize;
        int TableCount;
        TFileSystem Expected;
    } cases[] = {
        {4085 * 4 + 73, 0, 20, 2, TFileSystem::fsFAT16},
        {4084 * 4 + 73, 0, 20, 2, TFileSystem::fsFAT12},
        {0, 4085 * 4 + 73, 20, 2, TFileSystem::fsFAT16},   // the 32-bit field
        {100, 4085 * 4 - 27, 20, 2, TFileSystem::fsFAT16}, // both fields add up
        {4085 * 4 + 73, 0, 0, 2, TFileSystem::fsFAT32},
        {4085 * 4 + 53, 0, 20, 3, TFileSystem::fsFAT16},   // a count of 3 is one table
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Total16 + c.Total32);
        std::vector<std::uint8_t> b = BootSector();
        b[19] = c.Total16 & 0xFF;
        b[20] = c.Total16 >> 8;
        std::memcpy(&b[32], &c.Total32, 4);
        b[22] = c.FATSize & 0xFF;
        b[23] = c.FATSize >> 8;
        b[16] = static_cast<std::uint8_t>(c.TableCount);
        EXPECT_EQ(TFAT::GetFileSystem(b, 0), c.Expected);
    }
}

std::vector<std::uint8_t> Entry(const char* AName11, std::uint8_t AAttr, std::uint8_t ACase = 0)
{
    std::vector<std::uint8_t> e(32);
    std::memcpy(e.data(), AName11, 11);
    e[11] = AAttr;
    e[12] = ACase;
    return e;
}

TEST(FATDirectoryEntry, ShortNamesAndCaseFlags)
{
    struct TCase {
        const char* Name11;
        std::uint8_t Case;
        const char* Expected;
    } cases[] = {
        {"README  TXT", 0x00, "README.txt"},  // the extension is always shown in lower case
        {"README  TXT", 0x08, "readme.txt"},  // case flags: lower-case base
        {"README  TXT", 0x10, "README.txt"},
        {"NOEXT      ", 0x08, "noext"},
        {"CAF\x90    TXT", 0x08, "caf\xc3\xa9.txt"},  // OEM capital E acute, in lower case
        {"\xe5OTES   BIN", 0x00, "?OTES.bin"},        // deleted
    };
    TDriveInfo d;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        const std::vector<std::uint8_t> e = Entry(c.Name11, 0x20, c.Case);
        TFileInfo info;
        const TFATParsedEntry r = TFAT::ParseDirectoryEntry(&d, e.data(), e.size(), 0, false, info);
        EXPECT_TRUE(r.Valid && r.Decoded);
        EXPECT_EQ(info.strName, c.Expected);
    }
}

TEST(FATDirectoryEntry, EntriesThatEndOrPassAndUTF8Names)
{
    TDriveInfo d;
    TFileInfo info;
    std::vector<std::uint8_t> zero(32);
    TFATParsedEntry r = TFAT::ParseDirectoryEntry(&d, zero.data(), 32, 0, false, info);
    EXPECT_TRUE(r.AllZero);
    EXPECT_FALSE(r.Valid);
    // A first byte 0 with other bytes set is a deleted entry, not the end.
    std::vector<std::uint8_t> e = Entry("XFILE   TXT", 0x20);
    e[0] = 0;
    r = TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_TRUE(r.Valid);
    EXPECT_TRUE(info.blnDeleted);
    EXPECT_EQ(info.strName, "?FILE.txt");
    // Dot entries and a name of spaces are invalid; a label passes over.
    for (const char* n : {".          ", "..         ", "           "}) {
        e = Entry(n, 0x10);
        EXPECT_FALSE(TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info).Valid) << n;
    }
    e = Entry("MYLABEL    ", 0x08);
    r = TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_TRUE(r.Valid);
    EXPECT_FALSE(r.Decoded);
    r = TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, true, info);
    EXPECT_EQ(info.strName, "MYLABEL");
    // Names stored as UTF-8 bytes are taken as such.
    e = Entry("\xc3\xa9t\xc3\xa9   TXT", 0x20);
    r = TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_EQ(info.strName, "\xc3\xa9t\xc3\xa9.txt");
    // An entry that does not fit in the buffer ends the directory.
    EXPECT_TRUE(TFAT::ParseDirectoryEntry(&d, e.data(), 31, 0, false, info).AllZero);
}

TEST(FATDirectoryEntry, FieldsAndTheFreeClusterRule)
{
    TDriveInfo d;
    d.FileSystem = TFileSystem::fsFAT32;
    d.FATInfo.FATTable = {0, 0, 0, 0x0FFFFFFF, 0};  // cluster 3 in use, 4 free
    std::vector<std::uint8_t> e = Entry("DATA    BIN", 0x01 | 0x02 | 0x04 | 0x20);
    e[20] = 0x00; e[21] = 0x00;  // high word
    e[26] = 3;                   // low word
    e[28] = 0x10;                // size 16
    TFileInfo info;
    TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_FALSE(info.blnDeleted);
    EXPECT_FALSE(info.blnFolder);
    EXPECT_EQ(info.FirstCluster, 3);
    EXPECT_EQ(info.aSize, 16);
    EXPECT_TRUE(info.Atributes.blnReadOnly && info.Atributes.blnHidden && info.Atributes.blnSystem &&
                info.Atributes.blnArchive);
    e[26] = 4;  // a live file whose first cluster is free no longer owns its data
    TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_TRUE(info.blnDeleted);
    e[28] = 0;  // an empty live file stays live
    e[26] = 0;
    TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_FALSE(info.blnDeleted);
    e[20] = 0x02;  // high word
    e[26] = 0x34;
    TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_EQ(info.FirstCluster, 0x20034);
}

TEST(FATDirectoryEntry, LongNamePieces)
{
    // "Ab" then the end mark 0x0000 and padding 0xFFFF, checksum 0x5A.
    std::vector<std::uint8_t> e(32, 0xFF);
    e[0] = 0x41;
    e[1] = 'A'; e[2] = 0;
    e[3] = 'b'; e[4] = 0;
    e[5] = 0; e[6] = 0;
    e[11] = 0x0F;
    e[12] = 0;
    e[13] = 0x5A;
    e[26] = 0; e[27] = 0;
    TDriveInfo d;
    TFileInfo info;
    TFATParsedEntry r = TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_TRUE(r.Valid && r.IsLongName);
    EXPECT_EQ(r.Piece.Name, "Ab");
    EXPECT_EQ(r.Piece.CheckSum, 0x5A);
    // A surrogate pair becomes one UTF-8 character.
    e[1] = 0x3D; e[2] = 0xD8; e[3] = 0x00; e[4] = 0xDE;
    r = TFAT::ParseDirectoryEntry(&d, e.data(), 32, 0, false, info);
    EXPECT_EQ(r.Piece.Name, "\xf0\x9f\x98\x80");
    // The checksum of "README  TXT" as long-name pieces carry it.
    EXPECT_EQ(TFAT::ShortNameCheckSum(reinterpret_cast<const std::uint8_t*>("README  TXT")), 0x73);
}

TEST(FATDirectoryEntry, DosTimes)
{
    // 2024-01-02 15:30:42: date (44 << 9) | (1 << 5) | 2, time (15 << 11) | (30 << 5) | 21.
    const std::uint16_t date = (44 << 9) | (1 << 5) | 2, time = (15 << 11) | (30 << 5) | 21;
    const double expected = 45293.0 + (15 * 3600 + 30 * 60 + 42) / 86400.0;
    EXPECT_DOUBLE_EQ(TFAT::FATDateTimeToDateTime(date, time, 0), expected);
    EXPECT_DOUBLE_EQ(TFAT::FATDateTimeToDateTime(date, time, 150), expected + 1 / 86400.0);
    EXPECT_DOUBLE_EQ(TFAT::FATDateTimeToDateTime(date, 0, 0), 45293.0);
    EXPECT_EQ(TFAT::FATDateTimeToDateTime(0, time, 0), 0);
    EXPECT_EQ(TFAT::FATDateTimeToDateTime((44 << 9) | (13 << 5) | 2, time, 0), 0);  // month 13
    EXPECT_EQ(TFAT::FATDateTimeToDateTime((44 << 9) | (2 << 5) | 30, time, 0), 0);  // 30 February
    EXPECT_EQ(TFAT::FATDateTimeToDateTime(date, (24 << 11), 0), 0);                  // hour 24
}

TEST(FATTable, ChainRulesByType)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.SectorsCount = 1000;
    d.FATInfo.SectorsPerCluster = 1;
    d.FATInfo.DataFirstSector = 100;  // 900 clusters: 2 .. 901
    struct TCase {
        TFileSystem System;
        std::uint32_t Value;
        std::uint32_t Next;
        bool Bad, Eof;
    } cases[] = {
        {TFileSystem::fsFAT32, 0x0FFFFFFF, 0, false, true},
        {TFileSystem::fsFAT32, 0x0FFFFFF8, 0, false, true},
        {TFileSystem::fsFAT32, 0x0FFFFFF7, 0, true, false},
        {TFileSystem::fsFAT32, 5, 5, false, false},
        {TFileSystem::fsFAT32, 1, 0, false, false},    // no cluster below 2
        {TFileSystem::fsFAT32, 902, 0, false, false},  // past the last cluster
        {TFileSystem::fsFAT16, 0xFFF7, 0, true, false},
        {TFileSystem::fsFAT16, 0xFFF8, 0, false, true},
        {TFileSystem::fsFAT12, 0xFF7, 0, true, false},
        {TFileSystem::fsFAT12, 0xFFF, 0, false, true},
        {TFileSystem::fsFAT12, 0x123, 0x123, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        d.FileSystem = c.System;
        d.FATInfo.FATTable = {0, 0, c.Value};
        EXPECT_EQ(TFAT::GetNextCluster(&d, 2), c.Next);
        EXPECT_EQ(TFAT::IsClusterBad(&d, 2), c.Bad);
        EXPECT_EQ(TFAT::IsClusterEOF(&d, 2), c.Eof);
        EXPECT_EQ(TFAT::IsClusterFree(&d, 2), c.Bad);
    }
    EXPECT_EQ(TFAT::GetNextCluster(&d, 3), 0u);  // beyond the table
    EXPECT_TRUE(TFAT::IsClusterFree(&d, 3));
    EXPECT_EQ(TFAT::LastClusterNumber(&d), 901u);
}

TEST(FATTable, SizeOnDisk)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.FATInfo.SectorsPerCluster = 8;
    TFile f;
    for (const auto& [size, onDisk] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 4096}, {4096, 4096}, {4097, 8192}, {0, 0}}) {
        f.FileInfo.aSize = size;
        EXPECT_EQ(TFAT::GetSizeOnDisk(&d, f), onDisk) << size;
    }
    d.FATInfo.SectorsPerCluster = 0;
    f.FileInfo.aSize = 100;
    EXPECT_EQ(TFAT::GetSizeOnDisk(&d, f), 100);
    EXPECT_EQ(TFAT::GetSizeOnDisk(nullptr, f), 100);
}

}  // namespace
