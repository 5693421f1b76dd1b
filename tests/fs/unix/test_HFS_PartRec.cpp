// HFS+ in the full-analysis scan: a volume whose header, journal info block
// and journal header agree on its start is bound on the scanned disk, also
// when another disk of the drive list holds an HFS+ sub-drive at the same
// sector or of the same creation date (a clone analysed before), and once
// only on its own disk; a volume bound without a creation date takes its
// own header met later, not another volume's stored inside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uAnalyserTable.h"
#include "core/e_uDrives.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uSectors.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/unix/e_uHFS.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void PutBE(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize)
{
    for (int i = 0; i < ASize; ++i) b[AAt + ASize - 1 - i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}
void PutLE(TBytes& b, std::size_t AAt, std::uint64_t AValue, int ASize)
{
    for (int i = 0; i < ASize; ++i) b[AAt + i] = static_cast<std::uint8_t>(AValue >> (8 * i));
}

constexpr std::int64_t kStart = 2048;  // the volume's first sector on the disk
constexpr std::uint32_t kBlock = 4096, kBlocks = 1024, kInfoBlock = 16, kCreated = 0xE0000000;
constexpr std::uint64_t kJournalOffset = 64 * kBlock, kJournalSize = 512 * 1024;

// A volume header at byte AAt (its catalog: 4 blocks from ACatalog).
void PutHeader(TBytes& b, std::size_t AAt, std::uint32_t ACreated, std::uint32_t ABlocks, std::uint32_t ACatalog)
{
    PutBE(b, AAt, 0x482B, 2);
    PutBE(b, AAt + 2, 4, 2);
    PutBE(b, AAt + 12, kInfoBlock, 4);
    PutBE(b, AAt + 16, ACreated, 4);
    PutBE(b, AAt + 40, kBlock, 4);
    PutBE(b, AAt + 44, ABlocks, 4);
    PutBE(b, AAt + 272, 4 * kBlock, 8);
    PutBE(b, AAt + 272 + 16, ACatalog, 4);
    PutBE(b, AAt + 272 + 20, 4, 4);
}

// An 8 MiB disk holding, from sector 2048, a volume header (without a
// catalog that reads), its journal info block and its journal header.
TBytes Disk(std::uint32_t ACreated = kCreated)
{
    TBytes b(8 << 20, 0);
    const std::size_t v = kStart * 512;
    PutHeader(b, v + 1024, ACreated, kBlocks, 20);
    const std::size_t info = v + std::size_t(kInfoBlock) * kBlock;
    PutBE(b, info, 1, 4);  // the journal lies in the volume
    PutBE(b, info + 36, kJournalOffset, 8);
    PutBE(b, info + 44, kJournalSize, 8);
    const std::size_t journal = v + kJournalOffset;
    PutLE(b, journal, 0x4A4E4C78, 4);
    PutLE(b, journal + 4, 0x12345678, 4);
    PutLE(b, journal + 0x18, kJournalSize, 8);
    PutLE(b, journal + 40, 512, 4);
    return b;
}

class HFSPartRecTest : public ::testing::Test {
protected:
    TScratchDir Scratch{"hfs-partrec"};
    void SetUp() override
    {
        CreateEngineModels();
        CreateEngineAnalysers();
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        Analysing = true;
    }
    void TearDown() override
    {
        Analysing = false;
        CloseDriveHandle();
        EngineHooks::ResetToDefaults();
        FreeEngineAnalysers();
        FreeEngineModels();
    }
    std::int32_t AddDisk(const TBytes& ABytes, const std::string& AName)
    {
        const std::string path = (Scratch / AName).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(ABytes.data()),
                                                    static_cast<std::streamsize>(ABytes.size()));
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = AName;
        d.Drive = path;
        d.DriveKind = TDriveStringKind::dskImage;
        d.DriveTypes = {TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = static_cast<std::int64_t>(ABytes.size() / 512);
        return Drives->Add(d, true);
    }
    // An HFS+ sub-drive of disk ADisk at AFirst with the creation date's value.
    void AddVolume(std::int32_t ADisk, std::int64_t AFirst, TDateTime ADate)
    {
        const std::int32_t sub = Drives->PartRecAddSubdrive(ADisk, TFileSystem::fsHFS);
        TDriveInfo* d = Drives->Get(sub);
        ASSERT_NE(d, nullptr);
        d->FirstSector = AFirst;
        d->SectorsCount = kBlocks * (kBlock / 512);
        d->HFSInfo.BlockSize = kBlock;
        d->HFSInfo.TotalBlocks = kBlocks;
        d->HFSInfo.CreateDate = ADate;
    }
    // The scan of disk ADisk: its HFS+ sub-drives at the volume's start.
    int Scan(std::int32_t ADisk, const TBytes& ABytes)
    {
        Drives->PartRecClearInfo(ADisk);
        HFS->PartRecDoBeforeAnalyse();
        for (std::size_t at = 0; at < ABytes.size(); at += 512 * 512)
            HFS->PartRecAnalyseSectors(TBytes(ABytes.begin() + at, ABytes.begin() + at + 512 * 512), ADisk,
                                       static_cast<std::int64_t>(at / 512));
        HFS->PartRecDoAfterAnalyse(ADisk);
        int bound = 0;
        for (const std::int32_t s : Drives->Get(ADisk)->SubDrives)
            if (const TDriveInfo* e = Drives->Get(s);
                e && e->FileSystem == TFileSystem::fsHFS && e->FirstSector == kStart)
                ++bound;
        return bound;
    }
};

}  // namespace

TEST_F(HFSPartRecTest, BoundThroughItsJournalWhateverOtherDisksHold)
{
    const TBytes disk = Disk();
    // The header's date as the analyser reads it.
    TDriveInfo parsed;
    TDrives::ClearInfo(parsed);
    ASSERT_TRUE(THFS::GetDriveInfo(&parsed, TBytes(disk.begin() + kStart * 512, disk.begin() + kStart * 512 + 4096), 0));
    const TDateTime created = parsed.HFSInfo.CreateDate;
    ASSERT_NE(created, 0);

    struct TCase {
        const char* Name;
        std::int64_t OtherFirst;  // an HFS+ sub-drive of another disk
        bool SameDate;
    };
    for (const TCase c : {TCase{"alone", -1, false}, TCase{"another disk's volume at the same sector", kStart, false},
                          TCase{"another disk's volume of the same date", 8192, true},
                          TCase{"a clone analysed before", kStart, true}}) {
        SCOPED_TRACE(c.Name);
        if (c.OtherFirst >= 0) {
            const std::int32_t other = AddDisk(TBytes(8 << 20, 0), std::string("other-") + c.Name + ".img");
            AddVolume(other, c.OtherFirst, c.SameDate ? created : 1.0);
        }
        const std::int32_t n = AddDisk(disk, std::string("disk-") + c.Name + ".img");
        EXPECT_EQ(Scan(n, disk), 1);
        const TDriveInfo* d = nullptr;
        for (const std::int32_t s : Drives->Get(n)->SubDrives)
            if (Drives->Get(s)->FileSystem == TFileSystem::fsHFS) d = Drives->Get(s);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->SectorsCount, kBlocks * (kBlock / 512));
        EXPECT_EQ(d->HFSInfo.Journal.Start, static_cast<std::int64_t>(kJournalOffset));
        EXPECT_EQ(d->HFSInfo.Journal.Size, static_cast<std::int64_t>(kJournalSize));
        // Scanned again, the volume it holds now is not bound a second time.
        EXPECT_EQ(Scan(n, disk), 1);
    }
}

// Bound through its journal from a header without a creation date, the
// volume meets two more headers while the scan is inside it: another
// volume's (100 blocks, a date, its catalog elsewhere), which leaves the
// bound volume's facts alone, and its own copy at its end, whose date it
// takes with the same catalog extents.
TEST_F(HFSPartRecTest, AVolumeWithoutDateTakesOnlyItsOwnHeader)
{
    TBytes disk = Disk(0);
    const std::size_t end = (kStart + kBlocks * (kBlock / 512)) * 512;
    PutHeader(disk, kStart * 512 + 600 * kBlock + 1024, kCreated, 100, 7);
    PutHeader(disk, end - 1024, kCreated + 5, kBlocks, 20);
    const std::int32_t n = AddDisk(disk, "undated.img");
    EXPECT_EQ(Scan(n, disk), 1);
    const TDriveInfo* d = nullptr;
    for (const std::int32_t s : Drives->Get(n)->SubDrives)
        if (Drives->Get(s)->FileSystem == TFileSystem::fsHFS && Drives->Get(s)->FirstSector == kStart) d = Drives->Get(s);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->HFSInfo.TotalBlocks, kBlocks);
    EXPECT_NE(d->HFSInfo.CreateDate, 0);
    ASSERT_EQ(d->HFSInfo.SystemFiles.Catalog.size(), 1u);
    EXPECT_EQ(d->HFSInfo.SystemFiles.Catalog[0].Start, 20u);
    EXPECT_EQ(d->HFSInfo.Journal.Start, static_cast<std::int64_t>(kJournalOffset));
}
