// NTFS's steps of the full-analysis scan: record numbers inferred from the
// last numbered record of the same sub-drive (in bytes, forward only), the
// numbered records kept sorted, set-aside entries resolved after the scan
// (under the progress dialog from 50 000 on, stopped by Stop), guessed
// folders that repeat known ones dropped, and a scan over hostile records.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "NTFSTestSupport.h"
#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uHooks.h"
#include "core/e_uModels.h"
#include "core/e_uAnalyse_Deep.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/e_uNTFS.h"

namespace {

class NTFSPartRecTest : public ::testing::Test {
protected:
    TScratchDir Scratch{"ntfs-partrec"};
    void SetUp() override
    {
        CreateEngineModels();
        CreateEngineAnalysers();
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        MasterMode = true;
        PartRecAnalyseInfo.FullAnalyse = true;
        PartRecAnalyseInfo.AnalyseTypes = {TPartRecAnalyseType::atNTFS};
        Analysing = true;
    }
    void TearDown() override
    {
        Analysing = false;
        MasterMode = false;
        PartRecAnalyseInfo = {};
        EngineHooks::ResetToDefaults();
        FreeEngineAnalysers();
        FreeEngineModels();
    }
    // A disk of ASectors sectors (the file APath, or a new empty one).
    std::int32_t AddDisk(std::int64_t ASectors, std::string APath = {})
    {
        if (APath.empty()) {
            APath = (Scratch / ("disk" + std::to_string(Drives->Count()) + ".img")).string();
            std::ofstream(APath, std::ios::binary).close();
            std::filesystem::resize_file(APath, static_cast<std::uintmax_t>(ASectors * 512));
        }
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "disk";
        d.Drive = APath;
        d.DriveKind = TDriveStringKind::dskImage;
        d.DriveTypes = {TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = ASectors;
        const std::int32_t disk = Drives->Add(d, true);
        Drives->PartRecClearInfo(disk);
        return disk;
    }
    static std::size_t FilesOf(std::int32_t ADrive)
    {
        std::size_t n = 0;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDriveNumber == ADrive && !f.FileInfo.blnFolder) ++n;
        return n;
    }
    // AEntries set-aside files of sub-drive ASub in 500 folders (the file
    // model compares a full analysis's newcomer with its siblings), two
    // sectors apart from sector 1000 on, where record 0 was seen.
    static void SetAside(std::int32_t ASub, std::int64_t AEntries)
    {
        TDriveInfo* d = Drives->Get(ASub);
        d->NTFSInfo.PartRecMFTStructure = {{0, 1000}};
        for (std::int64_t i = 0; i < AEntries; ++i) {
            TUnknownFirstClusterFile u;
            u.aDriveNumber = ASub;
            u.ParentCluster = 1000 + i % 500;
            u.FirstCluster = -1;
            u.FirstSector = 1000 + 2 * (i + 16);
            u.strName = "f" + std::to_string(i) + ".txt";
            d->NTFSInfo.UnknownFirstClusterFiles.push_back(std::move(u));
        }
    }
};

TEST_F(NTFSPartRecTest, NumbersCountBytesForwardFromTheLastNumberedRecord)
{
    struct TCase {
        std::int32_t BytesPerSector, RecordBytes;
        std::int64_t LastNumber, LastSector, Sector, Want;
        const char* Why;
    };
    const TCase cases[] = {
        {512, 1024, 100, 1000, 1000, 100, "the numbered record itself"},
        {512, 1024, 100, 1000, 1002, 101, "the next record"},
        {512, 1024, 100, 1000, 1001, -1, "between two records"},
        {512, 1024, 100, 1000, 2022, 611, "1022 sectors on"},
        {512, 1024, 100, 1000, 2024, -1, "1024 sectors on"},
        {512, 1024, 100, 1000, 998, -1, "behind the numbered record"},
        {4096, 4096, 16, 100, 101, 17, "4096-byte sectors, one per record"},
        {4096, 4096, 16, 100, 1123, 1039, "4096-byte sectors, 1023 on"},
        {512, 4096, 16, 800, 808, 17, "4096-byte records in 512-byte sectors"},
        {512, 4096, 16, 800, 804, -1, "half a 4096-byte record on"},
        {512, 1024, -1, -1, 10, -1, "nothing numbered yet"},
    };
    for (const TCase& c : cases) {
        TDriveInfo d;
        d.BytesPerSector = c.BytesPerSector;
        d.NTFSInfo.MFTRecordSize = c.RecordBytes;
        d.NTFSInfo.LastMFTNumber = c.LastNumber;
        d.NTFSInfo.LastSector = c.LastSector;
        EXPECT_EQ(TNTFS::InferMFTNumber(&d, c.Sector), c.Want) << c.Why;
    }
}

TEST_F(NTFSPartRecTest, EachSubDriveNumbersFromItsOwnLastRecord)
{
    // Two open NTFS sub-drives see every sector: a record numbered in one
    // does not number the records the other meets next to it.
    const std::int32_t disk = AddDisk(4096);
    const std::int32_t a = Drives->PartRecAddSubdrive(disk, TFileSystem::fsNTFS);
    const std::int32_t b = Drives->PartRecAddSubdrive(disk, TFileSystem::fsNTFS);
    TFile system, plain, later;
    system.ParentCluster = 5;
    system.FileInfo.strName = "$Volume";
    system.FileInfo.FirstCluster = -1;
    plain.ParentCluster = 40;
    plain.FileInfo.strName = "x.txt";
    plain.FileInfo.FirstCluster = -1;
    later = plain;
    TNTFS::PartRecSetMFTNumber(Drives->Get(a), system, 500);
    EXPECT_EQ(system.FileInfo.FirstCluster, 3);
    TNTFS::PartRecSetMFTNumber(Drives->Get(b), plain, 502);
    EXPECT_EQ(plain.FileInfo.FirstCluster, -1) << "numbered from the other sub-drive's record";
    TNTFS::PartRecSetMFTNumber(Drives->Get(a), later, 502);
    EXPECT_EQ(later.FileInfo.FirstCluster, 4);
    EXPECT_EQ(later.FileInfo.FirstClusterInfo, TFirstClusterInfo::fciUnknown);
    // "$Volume" outside the root names no system file.
    TFile elsewhere = system;
    elsewhere.ParentCluster = 40;
    elsewhere.FileInfo.FirstCluster = -1;
    EXPECT_FALSE(TNTFS::GetRootSystemFileNumber(elsewhere));
}

TEST_F(NTFSPartRecTest, NumberedRecordsStaySortedAndResolveSetAsideEntries)
{
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.NTFSInfo.MFTRecordSize = 1024;
    for (const auto& [number, sector] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {16, 132}, {0, 100}, {40, 180}, {16, 999}, {-1, 5}, {7, -1}})
        TNTFS::PartRecAddMFT(&d, sector, number);
    ASSERT_EQ(d.NTFSInfo.PartRecMFTStructure.size(), 3u);
    EXPECT_EQ(d.NTFSInfo.PartRecMFTStructure[0].MFTNumber, 0);
    EXPECT_EQ(d.NTFSInfo.PartRecMFTStructure[1].SectorNumber, 132) << "the first pair of a number stays";
    EXPECT_EQ(d.NTFSInfo.PartRecMFTStructure[2].MFTNumber, 40);

    struct TCase {
        std::int64_t Sector, Want;
        const char* Why;
    };
    for (const TCase& c : {TCase{90, -1, "before every numbered record"}, TCase{150, 25, "after record 16"},
                           TCase{300, 100, "after the last one, any distance"}}) {
        TUnknownFirstClusterFile e;
        e.FirstCluster = -1;
        e.FirstSector = c.Sector;
        const bool ok = TNTFS::PartRecGetMFTNumber(&d, e);
        EXPECT_EQ(ok ? e.FirstCluster : -1, c.Want) << c.Why;
    }
    // 4096-byte sectors: one sector per record, not eight.
    TDriveInfo big;
    big.BytesPerSector = 4096;
    big.NTFSInfo.MFTRecordSize = 4096;
    big.NTFSInfo.PartRecMFTStructure = {{0, 10}};
    TUnknownFirstClusterFile e;
    e.FirstSector = 15;
    ASSERT_TRUE(TNTFS::PartRecGetMFTNumber(&big, e));
    EXPECT_EQ(e.FirstCluster, 5);
    // A map-less drive reads an extension record through the same pairs.
    std::int64_t sector = -1;
    ASSERT_TRUE(TNTFS::GetSectorByMFTNumber(&d, 20, sector, false));
    EXPECT_EQ(sector, 140);
}

TEST_F(NTFSPartRecTest, ManySetAsideEntriesAreResolvedUnderTheProgressDialog)
{
    struct TCase {
        std::int64_t Entries;
        bool Showing;  // another progress dialog is already showing
        int WantShown;
    };
    for (const TCase& c : {TCase{49999, false, 0}, TCase{50000, false, 1}, TCase{50000, true, 1}}) {
        int shown = 0;
        EngineHooks::ShowProgress = [&](const std::string&, const EngineHooks::TProgressWork& AWork) {
            ++shown;
            return c.Showing ? false : AWork([](double) { return true; });
        };
        const std::int32_t disk = AddDisk(4096);
        const std::int32_t sub = Drives->PartRecAddSubdrive(disk, TFileSystem::fsNTFS);
        SetAside(sub, c.Entries);
        const std::int32_t found = Files->FoundCount;
        NTFS->AddUFCF(disk);
        EXPECT_EQ(shown, c.WantShown) << c.Entries;
        EXPECT_EQ(FilesOf(sub), static_cast<std::size_t>(c.Entries)) << c.Entries;
        EXPECT_EQ(Files->FoundCount, found) << "counted when set aside, not again";
        EXPECT_TRUE(Drives->Get(sub)->NTFSInfo.UnknownFirstClusterFiles.empty());
    }
    // Their numbers: from record 0's sector, two sectors a record.
    const TFile& first = Files->List[Files->List.size() - 50000];
    EXPECT_EQ(first.FileInfo.strName, "f0.txt");
    EXPECT_EQ(first.FileInfo.FirstCluster, 16);
    EXPECT_EQ(first.ParentCluster, 1000);
}

TEST_F(NTFSPartRecTest, StopDuringTheResolutionKeepsWhatWasAdded)
{
    int calls = 0;
    EngineHooks::ShowProgress = [&](const std::string&, const EngineHooks::TProgressWork& AWork) {
        return AWork([&](double) { return ++calls < 1000; });  // Cancel at the 1000th report
    };
    const std::int32_t disk = AddDisk(4096);
    const std::int32_t sub = Drives->PartRecAddSubdrive(disk, TFileSystem::fsNTFS);
    SetAside(sub, 60000);
    NTFS->AddUFCF(disk);
    EXPECT_FALSE(Analysing);
    EXPECT_EQ(FilesOf(sub), 1000u);
    EXPECT_TRUE(Drives->Get(sub)->NTFSInfo.UnknownFirstClusterFiles.empty());
}

TEST_F(NTFSPartRecTest, GuessedFoldersThatRepeatKnownOnesLeaveTheirParent)
{
    const std::int32_t disk = AddDisk(4096);
    const std::int32_t sub = Drives->PartRecAddSubdrive(disk, TFileSystem::fsNTFS);
    auto add = [&](const std::string& AName, std::int64_t AParent, bool AGuessed, bool ADeleted) {
        TFileInfo f;
        TFiles::ClearInfo(f, sub);
        f.blnFolder = true;
        f.blnDeleted = ADeleted;
        f.strName = AName;
        f.FirstCluster = 100 + static_cast<std::int64_t>(Files->List.size());
        f.FirstClusterInfo = AGuessed ? TFirstClusterInfo::fciUnknown : TFirstClusterInfo::fciNormal;
        return Files->Add(f, AParent, true);
    };
    add("Docs", 40, false, false);
    const std::int32_t repeat = add("Docs", 40, true, false);
    const std::int32_t deleted = add("Docs", 40, true, true);
    const std::int32_t other = add("Other", 40, true, false);
    const std::int32_t elsewhere = add("Docs", 41, true, false);
    NTFS->RemoveGuessedFolders(Drives->Get(sub));
    auto listed = [&](std::int64_t AParent, std::int32_t AFile) {
        const auto* files = TDrives::FindParentClusterFiles(Drives->Get(sub), AParent);
        return files && std::find(files->begin(), files->end(), AFile) != files->end();
    };
    EXPECT_FALSE(listed(40, repeat));
    EXPECT_TRUE(listed(40, deleted)) << "a deleted guess beside a live folder stays";
    EXPECT_TRUE(listed(40, other));
    EXPECT_TRUE(listed(41, elsewhere));
    EXPECT_EQ(Files->List[static_cast<std::size_t>(repeat)].FileInfo.strName, "Docs") << "the record itself stays";
}

TEST_F(NTFSPartRecTest, HostileRecordsAtEverySectorEndTheScan)
{
    // A real volume at sector 2048 of a disk, and after it two thousand
    // sectors that each start a record (where no volume claims them): the
    // root's record cut at every sector, its bytes (but the magic)
    // scrambled. The scan ends, the volume is bound at its $MFT and lists
    // its files.
    const std::string volume = NTFSTest::Generated("ntfs-s512-c4k");
    if (volume.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/ntfs-s512-c4k.img.xz";
    std::vector<std::uint8_t> vol = NTFSTest::ReadFileBytes(volume);
    ASSERT_GT(vol.size(), 8u << 20);
    const std::int64_t diskSectors = 2048 + static_cast<std::int64_t>(vol.size() / 512) + 2048;
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(diskSectors * 512), 0);
    std::copy(vol.begin(), vol.end(), disk.begin() + 2048 * 512);
    // Record 5 of the volume (MFT at cluster 4 of 4 KiB here).
    const std::size_t mft = 2048 * 512 + 4 * 4096;
    const std::vector<std::uint8_t> root(disk.begin() + static_cast<std::ptrdiff_t>(mft + 5 * 1024),
                                         disk.begin() + static_cast<std::ptrdiff_t>(mft + 6 * 1024));
    ASSERT_EQ(std::string(root.begin(), root.begin() + 4), "FILE");
    std::uint32_t seed = 12345;
    const std::size_t from = 2048 * 512 + vol.size();
    for (std::size_t s = 0; s < 2000; ++s) {
        std::uint8_t* at = disk.data() + from + s * 512;
        std::copy(root.begin(), root.end(), at);
        for (std::size_t i = 48; i < 1024; ++i) {
            seed = seed * 1103515245 + 12345;
            if ((seed >> 16) % 23 == 0) at[i] = static_cast<std::uint8_t>(seed >> 8);
        }
        // Forged: every other one claims to be the $MFT's, in the root.
        if (s % 2 == 0) at[0x2C] = 0;
    }
    const std::string path = (Scratch / "hostile.img").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
    const std::int32_t n = AddDisk(diskSectors, path);
    const auto start = std::chrono::steady_clock::now();
    DeepAnalyseDrive(n);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    std::int32_t bound = -1;
    for (const std::int32_t s : Drives->Get(n)->SubDrives)
        if (const TDriveInfo* d = Drives->Get(s); d && d->FileSystem == TFileSystem::fsNTFS && d->FirstSector == 2048)
            bound = s;
    ASSERT_GE(bound, 0);
    bool readme = false;
    for (const TFile& f : Files->List)
        readme = readme || (f.FileInfo.aDriveNumber == bound && f.FileInfo.strName == "readme.txt");
    EXPECT_TRUE(readme);
    std::size_t loose = 0;
    for (const TFile& f : Files->List)
        if (f.FileInfo.aDriveNumber != bound && f.ParentCluster != FileMarkers::Unselected) ++loose;
    EXPECT_GT(loose, 0u) << "the hostile records were parsed";
}

TEST_F(NTFSPartRecTest, IndexEntriesNamingRecordZeroOrOnePastTheVolumeNumberNoFolder)
{
    // A folder's number comes from its index entries' parent field. Copies
    // of the folder "Comp" (record 1079) far past a real volume, their
    // entries forged to name record 0 or a record no volume of the disk
    // holds: the scan ends, the volume is still bound and listed, and no
    // copy takes the forged number.
    const std::string volume = NTFSTest::Generated("ntfs-s512-c4k");
    if (volume.empty()) VELMORA_SKIP_MISSING() << "needs tests/fixtures/ntfs/ntfs-s512-c4k.img.xz";
    const std::vector<std::uint8_t> vol = NTFSTest::ReadFileBytes(volume);
    std::vector<std::uint8_t> comp;
    for (std::size_t at = 0; at + 1024 <= vol.size() && comp.empty(); at += 1024)
        if (std::equal(vol.begin() + static_cast<std::ptrdiff_t>(at), vol.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                       "FILE") &&
            (vol[at + 0x2C] | vol[at + 0x2D] << 8 | vol[at + 0x2E] << 16) == 1079)
            comp.assign(vol.begin() + static_cast<std::ptrdiff_t>(at), vol.begin() + static_cast<std::ptrdiff_t>(at) + 1024);
    ASSERT_FALSE(comp.empty()) << "record 1079 of the fixture";
    // A byte of the record as read: a sector's last two bytes live in the
    // update sequence array.
    auto byteAt = [&](std::vector<std::uint8_t>& r, std::size_t i) -> std::uint8_t& {
        if (i % 512 < 510) return r[i];
        const std::size_t usa = r[4] | r[5] << 8;
        return r[usa + 2 * (i / 512 + 1) + i % 512 - 510];
    };
    auto u16 = [&](std::vector<std::uint8_t>& r, std::size_t i) { return byteAt(r, i) | byteAt(r, i + 1) << 8; };
    // The parent fields of every entry of the $INDEX_ROOT.
    std::vector<std::size_t> parents;
    for (std::size_t a = u16(comp, 0x14); a + 16 < 1024 && u16(comp, a) != 0xFFFF;) {
        const std::size_t len = u16(comp, a + 4) | u16(comp, a + 6) << 16;
        if (len == 0) break;
        if (u16(comp, a) == 0x90) {
            const std::size_t nh = a + u16(comp, a + 0x14) + 16;
            for (std::size_t e = nh + u16(comp, nh); e + 16 < a + len && (u16(comp, e + 12) & 2) == 0;
                 e += u16(comp, e + 8))
                parents.push_back(e + 16);
        }
        a += len;
    }
    ASSERT_EQ(parents.size(), 3u) << "compressible.txt, noise.bin, small.txt";
    struct TCase {
        const char* What;
        std::uint64_t Parent;
    };
    for (const TCase& c : {TCase{"record 0", 0}, TCase{"past the volume", 1ULL << 40}}) {
        SCOPED_TRACE(c.What);
        std::vector<std::uint8_t> forged = comp;
        for (const std::size_t at : parents)
            for (std::size_t i = 0; i < 6; ++i) byteAt(forged, at + i) = static_cast<std::uint8_t>(c.Parent >> (8 * i));
        const std::int64_t copiesAt = 2048 + static_cast<std::int64_t>(vol.size() / 512) + 4096;
        const std::int64_t diskSectors = copiesAt + 2 * 300 + 2048;
        std::vector<std::uint8_t> disk(static_cast<std::size_t>(diskSectors * 512), 0);
        std::copy(vol.begin(), vol.end(), disk.begin() + 2048 * 512);
        for (std::size_t k = 0; k < 300; ++k)
            std::copy(forged.begin(), forged.end(), disk.begin() + static_cast<std::ptrdiff_t>(copiesAt * 512 + k * 1024));
        const std::string path = (Scratch / "forged.img").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(disk.data()), static_cast<std::streamsize>(disk.size()));
        TearDown();  // a fresh drive list and file model for each case
        SetUp();
        const std::int32_t n = AddDisk(diskSectors, path);
        const auto start = std::chrono::steady_clock::now();
        DeepAnalyseDrive(n);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        std::int32_t bound = -1;
        for (const std::int32_t s : Drives->Get(n)->SubDrives)
            if (const TDriveInfo* d = Drives->Get(s); d && d->FileSystem == TFileSystem::fsNTFS && d->FirstSector == 2048)
                bound = s;
        ASSERT_GE(bound, 0);
        std::size_t copies = 0;
        bool readme = false;
        for (const TFile& f : Files->List) {
            readme = readme || (f.FileInfo.aDriveNumber == bound && f.FileInfo.strName == "readme.txt");
            if (f.FileInfo.strName != "Comp" || f.FileInfo.aDriveNumber == bound) continue;
            ++copies;
            EXPECT_NE(f.FileInfo.FirstCluster, static_cast<std::int64_t>(c.Parent));
        }
        EXPECT_TRUE(readme);
        EXPECT_GT(copies, 0u) << "the copies were parsed";
    }
}

}  // namespace
