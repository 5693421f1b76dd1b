// The executable reader: programs built by mingw-w64 and windres
// (tests/scripts/support/make_pe.sh) against wrestool's resources and
// python3-pefile's StringFileInfo; the thumbnail's section limit; the
// block cache; hostile headers and version blocks.
#include <fstream>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/DiskToolsTestSupport.h"
#include "preview/uPreviewByteSource.h"
#include "preview/uPreviewExe.h"

using namespace DiskToolsTest;
using namespace PreviewExe;

namespace {

// The programs are built once for the suite and shared by its tests, which work on copies of the
// bytes and leave the files as they are.
class PreviewExeFiles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Held by pointer so that the folder exists exactly from suite set-up to tear-down, not
        // for the lifetime of a static object.
        Dir = new TScratchDir("exe-files");
        // A failed script, such as one that finds a tool missing, only leaves Built false. Each
        // test then skips itself instead of failing.
        const int Rc = std::system(("bash " VELMORA_SOURCE_DIR "/tests/scripts/support/make_pe.sh " +
                                    Q(Dir->Path().string()) + " >/dev/null 2>&1").c_str());
        Built = Rc == 0;
    }
    static void TearDownTestSuite()
    {
        delete Dir;
        Dir = nullptr;
    }
    static std::vector<std::uint8_t> Bytes(const std::string& AName) { return ReadFileBytes((Dir->Path() / AName).string()); }
    // The source is gone when this returns, so the facts must hold their own copies of the icon
    // and the strings.
    static TExeFacts Facts(std::vector<std::uint8_t> ABytes, bool AThumbnail = false)
    {
        auto Source = TPreviewByteSource::ForBytes(std::move(ABytes));
        TScanOptions O;
        O.Thumbnail = AThumbnail;
        return ReadExeFacts(*Source, O);
    }
    static inline TScratchDir* Dir = nullptr;
    static inline bool Built = false;
};

}  // namespace

TEST_F(PreviewExeFiles, IconsAndVersionsAsTheToolsGiveThem)
{
    if (!Built)
        VELMORA_SKIP_MISSING() << "needs mingw-w64, icotool, ImageMagick and python3-pefile";
    // Icon is the expected IconText: width, height and colour depth, or "shell" where the program
    // yields no icon image of its own.
    struct TCase {
        const char* Name;
        const char* Icon;
        bool HasVersion;
    };
    const TCase Cases[] = {
        {"app.exe", "48x48x32", true},  {"app8.exe", "32x32x8", true}, {"png.exe", "shell", true},
        {"nover.dll", "48x48x32", false}, {"cross.exe", "shell", true}, {"big.exe", "48x48x32", true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const std::string Path = (Dir->Path() / C.Name).string();
        const TExeFacts F = Facts(Bytes(C.Name));
        EXPECT_TRUE(F.HasResources);
        EXPECT_EQ(F.IconText(), C.Icon);
        if (F.HasIcon) {
            // The image bytes are the icon resource wrestool gives.
            // (the chosen image is the first of each program's icon)
            const std::string Raw = Capture("wrestool -x --raw --type=3 --name=1 " + Q(Path));
            // An icon file puts a 6-byte header and one 16-byte directory entry before the image,
            // 22 bytes in all, which the raw resource lacks. The sizes must agree before
            // std::equal runs, as it walks Raw's length through IconFile.
            ASSERT_EQ(F.Icon.IconFile.size(), Raw.size() + 22);
            EXPECT_TRUE(std::equal(Raw.begin(), Raw.end(), F.Icon.IconFile.begin() + 22,
                                   [](char A, std::uint8_t B) { return static_cast<std::uint8_t>(A) == B; }));
        }
        // python3-pefile's StringFileInfo, keys without case, in our order.
        const std::string Want = Capture(
            "/usr/bin/python3 -c 'import sys, pefile\n"
            "pe = pefile.PE(sys.argv[1]); d = {}\n"
            "for fi in getattr(pe, \"FileInfo\", []):\n"
            "  for e in fi:\n"
            "    for st in getattr(e, \"StringTable\", []):\n"
            "      for k, v in st.entries.items(): d.setdefault(k.decode().lower(), v.decode())\n"
            "for k in sys.argv[2:]: print(d.get(k.lower(), \"\"))' " +
            Q(Path) +
            " CompanyName FileDescription FileVersion InternalName LegalCopyright LegalTrademarks OriginalFileName "
            "ProductName ProductVersion Comments PrivateBuild SpecialBuild");
        // One line per value, empty ones included, to match Python's print. The order of the keys
        // on the command line is therefore the order of F.Version: CompanyName is 0,
        // OriginalFileName 6 and ProductVersion 8.
        std::string Got;
        for (const auto& V : F.Version)
            Got += V + "\n";
        EXPECT_EQ(Got, Want);
        // The flag is checked separately because a row of empty strings alone can't tell a program
        // without a version block from one with blank values.
        EXPECT_EQ(F.VersionFound, C.HasVersion);
        if (C.HasVersion)
            EXPECT_EQ(F.Version[0], "Velmora Test Company");
    }
}

TEST_F(PreviewExeFiles, ThumbnailsSkipLargeResourceSections)
{
    if (!Built)
        VELMORA_SKIP_MISSING() << "needs mingw-w64, icotool, ImageMagick and python3-pefile";
    // A full scan of this same program finds a 48x48x32 icon. In thumbnail mode the resources are
    // still noticed, but neither icon nor version is read from them.
    const TExeFacts Big = Facts(Bytes("big.exe"), true);
    EXPECT_TRUE(Big.HasResources);
    EXPECT_FALSE(Big.HasIcon);
    EXPECT_FALSE(Big.VersionFound);
    // The counterpart: a small section is read in thumbnail mode too, icon and version alike.
    // Index 8 is ProductVersion.
    const TExeFacts Small = Facts(Bytes("app.exe"), true);
    EXPECT_EQ(Small.IconText(), "48x48x32");
    EXPECT_EQ(Small.Version[8], "5.6.7.8");
}

// Cut, moved or inflated headers: the shell icon and empty values, no crash.
TEST_F(PreviewExeFiles, DamagedProgramsGiveTheNeutralFacts)
{
    if (!Built)
        VELMORA_SKIP_MISSING() << "needs mingw-w64, icotool, ImageMagick and python3-pefile";
    const std::vector<std::uint8_t> App = Bytes("app.exe");
    // The changes below index straight into the bytes and shorten the file by fixed amounts, so it
    // must be large enough; resizing a smaller one to 1024 might even pad it.
    ASSERT_GT(App.size(), 0x10000u);
    // Writes little-endian, lowest byte first: 0x7FFFFFF0 becomes F0 FF FF 7F. There is no bounds
    // check, so At + 3 has to lie inside B.
    auto Put32 = [](std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V) {
        for (int I = 0; I < 4; ++I)
            B[At + I] = static_cast<std::uint8_t>(V >> (8 * I));
    };
    // The DOS header keeps the offset of the PE header at 0x3C. All later positions are counted
    // from it.
    const std::uint32_t Pe = App[0x3C] | (App[0x3D] << 8) | (App[0x3E] << 16) | (App[0x3F] << 24);
    struct TCase {
        const char* What;
        std::function<void(std::vector<std::uint8_t>&)> Change;
        bool HasResources;
    };
    // Bytes 4 and 5 are the DOS page count, set to 0x0100 = 256. Pe + 6 is the section count,
    // after the 4-byte signature and the 2-byte machine field. With 65535 sections the real
    // entries still come first, so the resources are found. The last two cases keep the headers
    // but lose data behind them.
    const TCase Cases[] = {
        {"more than 255 pages", [](auto& B) { B[4] = 0; B[5] = 1; }, false},
        {"e_lfanew past the end", [&](auto& B) { Put32(B, 0x3C, 0x7FFFFFF0); }, false},
        {"no sections", [&](auto& B) { B[Pe + 6] = 0; B[Pe + 7] = 0; }, false},
        {"65535 sections", [&](auto& B) { B[Pe + 6] = 0xFF; B[Pe + 7] = 0xFF; }, true},
        {"cut inside the resources", [](auto& B) { B.resize(B.size() - 4096); }, true},
        {"only the headers", [](auto& B) { B.resize(1024); }, true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        // Each case damages a fresh copy, so the changes don't add up.
        std::vector<std::uint8_t> B = App;
        C.Change(B);
        for (bool Thumbnail : {false, true}) {
            const TExeFacts F = Facts(B, Thumbnail);
            EXPECT_EQ(F.HasResources, C.HasResources);
            // Where the resource section is still listed, only that flag is fixed; how much icon
            // or version survives the cut is left open.
            if (!C.HasResources) {
                EXPECT_EQ(F.IconText(), "shell");
                EXPECT_FALSE(F.VersionFound);
            }
        }
    }
    // The section's own size and position beyond the file.
    std::vector<std::uint8_t> Far = App;
    // The size of the optional header is needed because the section table starts right behind it,
    // at Pe + 24 + Optional.
    const std::uint16_t Optional = Far[Pe + 20] | (Far[Pe + 21] << 8);
    const std::uint16_t Count = Far[Pe + 6] | (Far[Pe + 7] << 8);
    for (std::uint16_t I = 0; I < Count; ++I) {
        // Table entries are 40 bytes each. With an optional header of 240 bytes, entry 2 would
        // begin at Pe + 24 + 240 + 80 = Pe + 344.
        const std::size_t H = Pe + 24 + Optional + 40u * I;
        // The name field is 8 bytes and needs no terminator, so exactly five characters are
        // compared.
        if (std::string(reinterpret_cast<const char*>(&Far[H]), 5) == ".rsrc") {
            // Offsets 16 and 20 hold the raw size and the file position. Their sum exceeds 32
            // bits, so a range check done in 32-bit arithmetic would wrap around.
            Put32(Far, H + 16, 0xFFFFFFF0);
            Put32(Far, H + 20, 0xFFFFFF00);
        }
    }
    const TExeFacts F = Facts(Far);
    EXPECT_TRUE(F.HasResources);
    EXPECT_EQ(F.IconText(), "shell");
    // An incomplete scan is reported, which tells "could not be read" apart from "has no icon".
    EXPECT_FALSE(F.ScanComplete);
}

// Reads inside the cached block are served from it.
TEST(PreviewExe, BlockReaderFetchesOncePerBlock)
{
    // Larger than three blocks of 65536 bytes, so reads can fall inside, across and far beyond the
    // cached one.
    std::vector<std::uint8_t> Data(200000);
    for (std::size_t I = 0; I < Data.size(); ++I)
        Data[I] = static_cast<std::uint8_t>(I * 31);
    int Fetches = 0;
    // The fetcher counts its calls and, like a file, gives fewer bytes at the end. The block
    // reader chooses P and N; the test sees only how often it asks.
    TBlockReader R([&](std::int64_t P, std::int64_t N, std::vector<std::uint8_t>& Out) {
        ++Fetches;
        Out.assign(Data.begin() + P, Data.begin() + std::min<std::int64_t>(P + N, Data.size()));
        return true;
    });
    std::vector<std::uint8_t> Out;
    // A request for 16 bytes loads a whole block that begins at the requested position, not at a
    // multiple of the block size.
    ASSERT_TRUE(R.Read(100, 16, Out));
    ASSERT_TRUE(R.Read(60000, 5000, Out));  // inside [100, 65636)
    EXPECT_EQ(Fetches, 1);
    // Checks the offset into the cache: position 60000 lies at 59900 in a block that starts at
    // 100.
    EXPECT_EQ(Out[0], Data[60000]);
    // 65000 + 1000 = 66000 passes 65636, so the cached part is not enough and a new block is
    // fetched.
    ASSERT_TRUE(R.Read(65000, 1000, Out));  // crosses the cached block's end
    EXPECT_EQ(Fetches, 2);
    // A short read still returns true, so callers must check Out.size() before they use the bytes.
    ASSERT_TRUE(R.Read(199990, 100, Out));  // the end of the file: shorter
    EXPECT_EQ(Out.size(), 10u);
    // False from the fetcher means stopped, and Read passes it on instead of returning true with
    // no data.
    TBlockReader Stopped([](std::int64_t, std::int64_t, std::vector<std::uint8_t>&) { return false; });
    EXPECT_FALSE(Stopped.Read(0, 16, Out));
}

// A version block built by hand: keys without case, odd lengths.
TEST(PreviewExe, VersionWalkerMatchesKeysWithoutCase)
{
    // node(key, value text or bytes, children) in the VS_VERSIONINFO layout
    std::function<std::vector<std::uint8_t>(const std::u16string&, const std::u16string*, const std::vector<std::uint8_t>*,
                                            const std::vector<std::vector<std::uint8_t>>&)>
        Node = [&](const std::u16string& Key, const std::u16string* Text, const std::vector<std::uint8_t>* Bin,
                   const std::vector<std::vector<std::uint8_t>>& Children) {
            // Six bytes are kept for length, value length and type. They are filled in last,
            // because the length covers the children.
            std::vector<std::uint8_t> B(6);
            for (char16_t C : Key + u'\0') {
                B.push_back(static_cast<std::uint8_t>(C));
                B.push_back(static_cast<std::uint8_t>(C >> 8));
            }
            // Values begin on a 4-byte boundary: the key "Translation" ends at 6 + 24 = 30, so two
            // zero bytes follow it.
            while (B.size() % 4)
                B.push_back(0);
            std::uint16_t ValueLength = 0;
            if (Text) {
                for (char16_t C : *Text + u'\0') {
                    B.push_back(static_cast<std::uint8_t>(C));
                    B.push_back(static_cast<std::uint8_t>(C >> 8));
                }
                // Text lengths count UTF-16 units with the terminator, binary ones count bytes.
                // "orig.exe" gives 9 although it takes 18 bytes.
                ValueLength = static_cast<std::uint16_t>(Text->size() + 1);
            } else if (Bin) {
                B.insert(B.end(), Bin->begin(), Bin->end());
                ValueLength = static_cast<std::uint16_t>(Bin->size());
            }
            // Children are complete nodes by now. Placing each at a multiple of 4 keeps their
            // inner alignment valid in the parent. The padding counts towards the parent's length,
            // and none follows the last child.
            for (const auto& C : Children) {
                while (B.size() % 4)
                    B.push_back(0);
                B.insert(B.end(), C.begin(), C.end());
            }
            // The length field has 16 bits, so a node built here must stay below 65536 bytes.
            B[0] = static_cast<std::uint8_t>(B.size());
            B[1] = static_cast<std::uint8_t>(B.size() >> 8);
            B[2] = static_cast<std::uint8_t>(ValueLength);
            B[3] = static_cast<std::uint8_t>(ValueLength >> 8);
            B[4] = Text ? 1 : 0;
            return B;
        };
    const std::u16string Company = u"Firma \u00e9", Original = u"orig.exe";
    // 52 bytes is the size of the fixed version structure. The translation holds the little-endian
    // words 0x0407 and 0x04E4, the same pair as the string table's key "040704E4".
    const std::vector<std::uint8_t> Fixed(52, 0), Translation = {0x07, 0x04, 0xE4, 0x04};
    const auto Block = Node(u"VS_VERSION_INFO", nullptr, &Fixed,
                            {Node(u"StringFileInfo", nullptr, nullptr,
                                  {Node(u"040704E4", nullptr, nullptr,
                                        {Node(u"COMPANYNAME", &Company, nullptr, {}),
                                         Node(u"OriginalFilename", &Original, nullptr, {})})}),
                             Node(u"VarFileInfo", nullptr, nullptr, {Node(u"Translation", nullptr, &Translation, {})})});
    const auto V = ReadVersionStrings(Block.data(), Block.size());
    // COMPANYNAME in capitals still fills slot 0, and the accented letter arrives as its two UTF-8
    // bytes. A key that is absent, as in slot 1, leaves an empty string.
    EXPECT_EQ(V[0], "Firma \xc3\xa9");
    EXPECT_EQ(V[6], "orig.exe");
    EXPECT_EQ(V[1], "");
    // Every cut of the block answers without reading outside it.
    for (std::size_t N = 0; N < Block.size(); ++N) {
        // Each cut gets a buffer of exactly N bytes, so a memory checker can notice a read past
        // it; N = 0 covers empty input. The strings are ignored, since the point is that the
        // walker returns.
        const std::vector<std::uint8_t> Cut(Block.begin(), Block.begin() + N);
        (void)ReadVersionStrings(Cut.data(), Cut.size());
    }
    // A child claiming more than its parent holds ends the walk.
    auto Bad = Block;
    // The root's header and key take 40 bytes and the fixed value 52, so index 92 is the low
    // length byte of StringFileInfo. It now claims 255 bytes where only 236 are left in the root.
    Bad[Fixed.size() + 40] = 0xFF;
    (void)ReadVersionStrings(Bad.data(), Bad.size());
}
