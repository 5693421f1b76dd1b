// The signature scan over small images: what it finds, where, and how
// large, through the real scan loop (SignatureAnalyseDrive) and sector path.
#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

#include "TestSupport.h"
#include "core/e_uAnalyse.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "fs/e_uAnalyserTable.h"
#include "fs/windows/e_uAllFS.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Bytes(std::initializer_list<int> AValues)
{
    TBytes b;
    for (int v : AValues)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// ASize bytes: AHead, then AFill, then ATail at the very end.
TBytes Content(const TBytes& AHead, std::size_t ASize, std::uint8_t AFill, const TBytes& ATail = {})
{
    TBytes b(ASize, AFill);
    std::copy(AHead.begin(), AHead.end(), b.begin());
    std::copy(ATail.begin(), ATail.end(), b.end() - static_cast<std::ptrdiff_t>(ATail.size()));
    return b;
}

TBytes Jpeg(std::size_t ASize, bool AFooter = true)
{
    return Content(Bytes({0xFF, 0xD8, 0xFF, 0xE0}), ASize, 0x11, AFooter ? Bytes({0xFF, 0xD9}) : TBytes{});
}
TBytes Png(std::size_t ASize) { return Content(Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), ASize, 0x22); }
TBytes Pdf(std::size_t ASize) { return Content(Bytes({'%', 'P', 'D', 'F', '-', '1'}), ASize, 0x23); }
TBytes Mp3(std::size_t ASize) { return Content(Bytes({0xFF, 0xFB, 0x90, 0x00}), ASize, 0x33); }
TBytes Exe()
{
    return Content(Bytes({0x4D, 0x5A, 0x90, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0, 0}), 64, 0x44);
}
TBytes Rmi(std::size_t ASize)
{
    return Content(Bytes({'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'}), ASize, 0x55);
}
// A plain ZIP (version 10 local header) whose end record starts at AEndAt.
TBytes Zip(std::size_t AEndAt)
{
    TBytes b = Content(Bytes({0x50, 0x4B, 0x03, 0x04, 0x0A, 0x00}), AEndAt + 22, 0x66);
    const TBytes end = Bytes({0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 1, 0, 1, 0});
    std::copy(end.begin(), end.end(), b.begin() + static_cast<std::ptrdiff_t>(AEndAt));
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(AEndAt + end.size()), b.end(), 0);
    return b;
}
// An icon file with two images of 1,128 and 4,264 bytes.
TBytes Icon()
{
    TBytes b(38 + 1128 + 4264, 0x77);
    const TBytes head = Bytes({0, 0, 1, 0, 2, 0});
    std::copy(head.begin(), head.end(), b.begin());
    auto entry = [&](std::size_t AAt, std::uint32_t ASize, std::uint32_t AOffset) {
        const TBytes e = Bytes({32, 32, 0, 0, 1, 0, 32, 0, int(ASize & 0xFF), int((ASize >> 8) & 0xFF), 0, 0,
                                int(AOffset & 0xFF), int((AOffset >> 8) & 0xFF), 0, 0});
        std::copy(e.begin(), e.end(), b.begin() + static_cast<std::ptrdiff_t>(AAt));
    };
    entry(6, 1128, 38);
    entry(22, 4264, 38 + 1128);
    return b;
}

struct TPlacement {
    std::int64_t Sector;
    TBytes Data;
};

struct TFound {
    std::string Ext;
    std::int64_t FirstSector;
    std::int64_t Size;
    bool operator==(const TFound&) const = default;
};

void PrintTo(const TFound& F, std::ostream* os) { *os << F.Ext << "@" << F.FirstSector << ":" << F.Size; }

class AllFSTest : public ::testing::Test {
protected:
    TFileSignatures Table;
    TEngineAnalysers Analysers;  // the signature scan over Table
    TScratchDir Scratch{"allfs"};
    std::vector<double> Progress;

    void SetUp() override
    {
        CreateEngineModels();
        Lang_e_General.Assign(5, "File");
        OnAnalyseProgress = [this](double APosition) { Progress.push_back(APosition); };
        EngineHooks::ShowMessageBox = [](const std::string&, int, int) { return EngineHooks::IDOK; };
        Analysing = true;
        PartRecAnalyseInfo = {};
    }
    void TearDown() override
    {
        AllFS->OnCanFileBeAdded = nullptr;
        OnAnalyseProgress = nullptr;
        Analysing = false;
        EngineHooks::ResetToDefaults();
        FreeEngineModels();
    }

    // An image file of AFileSectors zero sectors holding the placements,
    // listed as a drive of ADriveSectors sectors (default: the file's).
    std::int32_t AddImage(std::int64_t AFileSectors, const std::vector<TPlacement>& APlacements,
                          std::int64_t ADriveSectors = -1)
    {
        TBytes image(static_cast<std::size_t>(AFileSectors * 512), 0);
        for (const TPlacement& p : APlacements) {
            const auto at = static_cast<std::size_t>(p.Sector * 512);
            EXPECT_LE(at + p.Data.size(), image.size());
            std::copy(p.Data.begin(), p.Data.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
        }
        const std::string path = (Scratch / ("disk" + std::to_string(Drives->Count()) + ".img")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    static_cast<std::streamsize>(image.size()));
        TDriveInfo d;
        TDrives::ClearInfo(d);
        d.Caption = "disk";
        d.Drive = path;
        d.DriveKind = TDriveStringKind::dskImage;
        d.DriveTypes = {TDriveType::dtPhysical};
        d.BytesPerSector = 512;
        d.SectorsCount = ADriveSectors < 0 ? AFileSectors : ADriveSectors;
        return Drives->Add(d, true);
    }

    std::vector<TFound> FoundFiles() const
    {
        std::vector<TFound> result;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder) {
                const std::string& name = f.FileInfo.strName;
                result.push_back({name.substr(name.rfind('.')), f.FileInfo.FirstCluster, f.FileInfo.aSize});
            }
        return result;
    }
};

struct TScanCase {
    const char* Name;
    std::int64_t Sectors;
    std::vector<TPlacement> Placements;
    std::vector<TFound> Expected;
    const char* Refused = "";  // an extension the type filter refuses
};

TEST_F(AllFSTest, FindsFilesWhereTheirHeadersStartAndSizesThemByTheirEnds)
{
    const std::vector<TScanCase> cases = {
        {"nothing planted, nothing found", 64, {}, {}},
        {"a header in the very first sector", 64, {{0, Jpeg(3000)}}, {{".jpg", 0, 3000}}},
        {"back to back: the footer sizes the first", 64, {{10, Jpeg(3000)}, {20, Jpeg(2000)}},
         {{".jpg", 10, 3000}, {".jpg", 20, 2000}}},
        {"back to back without a footer: the distance", 64, {{10, Jpeg(3000, false)}, {20, Jpeg(2000)}},
         {{".jpg", 10, 5120}, {".jpg", 20, 2000}}},
        {"a header after a block ending FF FF belongs to the open JPEG", 64,
         {{10, Content(Bytes({0xFF, 0xD8, 0xFF, 0xE0}), 5120, 0x11, Bytes({0xFF, 0xFF}))}, {20, Jpeg(2000)}},
         {{".jpg", 10, 5120 + 2000}}},
        {"a PNG ends after its last non-zero byte", 64, {{10, Png(1000)}}, {{".png", 10, 1000}}},
        {"a ZIP that is no OpenDocument file ends 22 bytes after its end record", 64, {{10, Zip(1500)}},
         {{".zip", 10, 1522}}},
        {"an MP3 under 1 MiB is dropped", 400, {{10, Mp3(100000)}}, {}},
        {"an MP3 frame inside an MP3 does not split it", 3000,
         {{10, Mp3(1200000)}, {1000, Bytes({0xFF, 0xFB, 0x90, 0x00})}}, {{".mp3", 10, (3000 - 10) * 512}}},
        {"an executable header closes the open file and opens nothing", 64,
         {{10, Jpeg(3000, false)}, {15, Exe()}}, {{".jpg", 10, 2560}}},
        {"a refused type is dropped but its header still closes the open file", 64,
         {{10, Jpeg(3000, false)}, {14, Pdf(600)}}, {{".jpg", 10, 2048}}, ".pdf"},
        {"an RMI file begins with RIFF", 64, {{10, Rmi(1000)}}, {{".rmi", 10, (64 - 10) * 512}}},
        {"an icon is sized from its directory", 64, {{10, Icon()}}, {{".ico", 10, 5430}}},
    };
    for (const TScanCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string refused = c.Refused;
        AllFS->OnCanFileBeAdded = [refused](const std::string& AExt) { return AExt != refused; };
        const std::int32_t n = AddImage(c.Sectors, c.Placements);
        SignatureAnalyseDrive(n);
        EXPECT_EQ(FoundFiles(), c.Expected);
        EXPECT_EQ(Drives->Get(n)->DeepAnalysed, TAnalyseInformation::aiFull);
        Files->Clear(n, false);
    }
}

TEST_F(AllFSTest, FoundFilesAreNumberedPerTypeUnderTheirTypeFolder)
{
    const std::int32_t n = AddImage(64, {{4, Jpeg(600)}, {8, Png(700)}, {12, Jpeg(800)}});
    SignatureAnalyseDrive(n);
    std::vector<std::pair<std::string, std::int64_t>> entries;  // name, parent
    for (const TFile& f : Files->List)
        if (f.FileInfo.aDeepAnalyse)
            entries.emplace_back(f.FileInfo.strName, f.ParentCluster);
    const std::int64_t jpg = FileMarkers::FileTypeFolder(29);
    ASSERT_GE(entries.size(), 6u);
    EXPECT_EQ(entries[0].second, FileMarkers::Root);  // the signature-search folder
    EXPECT_EQ(entries[1], std::make_pair(std::string("File 00001.jpg"), jpg));
    EXPECT_EQ(entries[2].second, FileMarkers::SignatureResults);  // the JPEG folder, after its first file
    EXPECT_EQ(entries[3].first, "File 00001.png");
    EXPECT_EQ(entries[5], std::make_pair(std::string("File 00002.jpg"), jpg));
}

// A failed or short read must not hand the previous block's bytes to the
// scan again: the drive claims more sectors than the image holds, and a
// header sits in the last full block at an offset that lies past the
// image's end in the short block after it.
TEST_F(AllFSTest, AShortReadNeverScansThePreviousBlockAgain)
{
    const std::int32_t n = AddImage(1000, {{752, Jpeg(600)}}, 1100);
    SignatureAnalyseDrive(n);
    EXPECT_EQ(FoundFiles(), (std::vector<TFound>{{".jpg", 752, 600}}));
}

// The scan of a volume ends at the volume's end: a file open there is cut
// at it and a header beyond it is not seen.
TEST_F(AllFSTest, TheScanOfAVolumeStopsAtItsEnd)
{
    const std::int32_t n = AddImage(400, {{90, Jpeg(20000, false)}, {300, Png(1000)}}, 100);
    SignatureAnalyseDrive(n);
    EXPECT_EQ(FoundFiles(), (std::vector<TFound>{{".jpg", 90, 10 * 512}}));
}

TEST_F(AllFSTest, ProgressRisesToOneAndStopKeepsWhatWasFound)
{
    std::vector<TPlacement> placements;
    for (int i = 0; i < 8; ++i)
        placements.push_back({i * 256 + 3, Png(700)});
    const std::int32_t n = AddImage(2048 + 100, placements);
    SignatureAnalyseDrive(n);
    ASSERT_GE(Progress.size(), 3u);
    EXPECT_EQ(Progress.back(), 0);
    for (std::size_t i = 1; i + 1 < Progress.size(); ++i)
        EXPECT_GE(Progress[i], Progress[i - 1]);
    EXPECT_DOUBLE_EQ(Progress[Progress.size() - 2], 1.0);
    EXPECT_EQ(FoundFiles().size(), 8u);

    // Stop once the third file is in.
    Files->Clear(n, false);
    Files->OnAdded = [](std::int32_t AFile) {
        if (Files->List[static_cast<std::size_t>(AFile)].FileInfo.strName == "File 00003.png")
            Analysing = false;
    };
    SignatureAnalyseDrive(n);
    Files->OnAdded = nullptr;
    EXPECT_EQ(FoundFiles().size(), 3u);
    EXPECT_EQ(Drives->Get(n)->DeepAnalysed, TAnalyseInformation::aiPartial);
}

TEST_F(AllFSTest, FoundFilesReadBackByteExact)
{
    const TBytes jpeg = Jpeg(70000);
    const std::int32_t n = AddImage(400, {{7, jpeg}});
    SignatureAnalyseDrive(n);
    const TFile* found = nullptr;
    for (const TFile& f : Files->List)
        if (f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder)
            found = &f;
    ASSERT_NE(found, nullptr);
    TFileData data;
    ReadFileData(data, *found, -1, 0, found->FileInfo.aSize);
    EXPECT_EQ(data, jpeg);
    ReadFileData(data, *found, -1, 65530, 100);
    EXPECT_EQ(data, TBytes(jpeg.begin() + 65530, jpeg.begin() + 65630));
    EXPECT_EQ(GetFileSizeOnDisk(Drives->Get(n), *found), 70144);
}

// A volume that starts inside its disk, in sectors of any size: what the
// scan finds there is read back from the volume's own start (its first
// sector counts in the volume's unit, the find's position in 512 bytes).
TEST_F(AllFSTest, FilesFoundOnAVolumeOfLargeSectorsReadBackFromTheVolumesStart)
{
    struct TCase {
        std::int32_t BytesPerSector;
        std::int64_t FirstSector;  // in the volume's unit
    };
    for (const TCase c : {TCase{512, 0}, TCase{512, 16}, TCase{4096, 2}, TCase{2048, 3}}) {
        SCOPED_TRACE(std::to_string(c.BytesPerSector) + " bytes at " + std::to_string(c.FirstSector));
        const TBytes jpeg = Jpeg(70000);
        const std::int64_t start512 = c.FirstSector * c.BytesPerSector / 512;
        const std::int32_t disk = AddImage(400, {{start512 + 7, jpeg}});
        TDriveInfo v = *Drives->Get(disk);
        v.Caption = "volume";
        v.DriveTypes = {TDriveType::dtVolume};
        v.BytesPerSector = c.BytesPerSector;
        v.FirstSector = c.FirstSector;
        v.SectorsCount = (400 - start512) * 512 / c.BytesPerSector;
        const std::int32_t n = Drives->Add(v, true);
        SignatureAnalyseDrive(n);
        const TFile* found = nullptr;
        for (const TFile& f : Files->List)
            if (f.FileInfo.aDriveNumber == n && f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder)
                found = &f;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->FileInfo.FirstCluster, 7);
        TFileData data;
        ReadFileData(data, *found, -1, 0, found->FileInfo.aSize);
        EXPECT_EQ(data, jpeg);
    }
}

// The pre-test of a block only spares work: over noise made of the table's
// own header and footer bytes (so that footers begin at every offset, across
// position and block ends), with headers of every type planted, the scan
// given each position's facts finds exactly what the scan without them finds.
TEST_F(AllFSTest, ThePreTestOfABlockNeverChangesWhatIsFound)
{
    TBytes alphabet{0x00};
    for (const TSignature& sig : Signatures) {
        for (const std::int16_t v : sig.EndData)
            if (v >= 0 && v <= 255)
                alphabet.push_back(static_cast<std::uint8_t>(v));
        if (!sig.Data.empty() && sig.Data[0] >= 0 && sig.Data[0] <= 255)
            alphabet.push_back(static_cast<std::uint8_t>(sig.Data[0]));
    }
    constexpr std::int64_t kSectors = 600;
    const std::int32_t n = AddImage(8, {});
    std::uint32_t x = 0x2545F491u;
    // Blocks of the whole disk, of a few positions and of one; noise dense
    // in those bytes, and sparse (where a footer late in a block decides).
    for (const std::int64_t blockSectors : {kSectors, std::int64_t{7}, std::int64_t{1}})
    for (const std::uint32_t sparse : {1u, 40u}) {
        SCOPED_TRACE(std::to_string(blockSectors) + " sectors a block, sparse " + std::to_string(sparse));
        TBytes disk(static_cast<std::size_t>(kSectors * 512));
        for (std::uint8_t& b : disk) {
            x = x * 1664525u + 1013904223u;
            b = (x >> 8) % sparse == 0 ? alphabet[(x >> 16) % alphabet.size()] : std::uint8_t{0x11};
        }
        // Every fixed header, one after another, 9 sectors apart.
        std::size_t next = 0;
        for (std::int64_t at = 3; at < kSectors; at += 9)
            for (std::size_t tried = 0; tried < Signatures.size(); ++tried) {
                const TSignature& sig = Signatures[next++ % Signatures.size()];
                if (sig.Data.empty() || sig.Data.size() > 512)
                    continue;
                for (std::size_t j = 0; j < sig.Data.size(); ++j)
                    if (sig.Data[j] >= 0)
                        disk[static_cast<std::size_t>(at * 512) + j] = static_cast<std::uint8_t>(sig.Data[j]);
                break;
            }
        const auto scan = [&](bool AWithFacts) {
            Files->Clear(n, false);
            EXPECT_TRUE(AllFS->DoBeforeDeepAnalyse(n));
            const TSignatureFacts preTest = AllFS->MakeFacts();
            EXPECT_TRUE(preTest);
            for (std::int64_t first = 0; first < kSectors; first += blockSectors) {
                const std::int64_t count = std::min(blockSectors, kSectors - first);
                const TBytes block(disk.begin() + first * 512, disk.begin() + (first + count) * 512);
                std::vector<std::uint32_t> facts(static_cast<std::size_t>(count), ~std::uint32_t{0});
                if (AWithFacts)
                    preTest(block.data(), block.size(), facts.size(), facts.data());
                for (std::int64_t k = 0; k < count; ++k)
                    AllFS->DeepAnalyseSystem(block.data(), block.size(), k * 512, first + k,
                                             facts[static_cast<std::size_t>(k)]);
            }
            AllFS->DoAfterDeepAnalyse(n, kSectors - 1);
            return FoundFiles();
        };
        const std::vector<TFound> without = scan(false);
        EXPECT_GT(without.size(), 20u);
        EXPECT_EQ(scan(true), without);
    }
}

TEST(IconFileSize, FollowsTheImagesOfTheDirectory)
{
    TBytes icon = Icon();
    std::int64_t size = 0;
    EXPECT_TRUE(GetIconFileSize(icon, size, 0));
    EXPECT_EQ(size, 5430);
    icon[22 + 12] = 39;  // the second image no longer follows the first
    EXPECT_FALSE(GetIconFileSize(icon, size, 0));
    EXPECT_FALSE(GetIconFileSize(TBytes(11, 0), size, 0));
}

}  // namespace
