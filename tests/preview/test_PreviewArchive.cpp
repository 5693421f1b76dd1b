// The archive preview's model: entries built from a listing (names, folder
// rule, size texts), folder links, row order and totals.
#include <chrono>

#include <gtest/gtest.h>

#include "core/e_uLanguage.h"
#include "preview/uPreviewArchive.h"

using namespace PreviewArchive;

namespace {

TArchiveItem Item(const std::string& APath, int ASize, int AType /* -1 none, 0 file, 1 folder */)
{
    TArchiveItem I;
    I.Path = APath;
    I.HasType = AType >= 0;
    I.IsFolder = AType == 1;
    I.HasSize = ASize >= 0;
    I.SizeBytes = ASize;
    return I;
}

TFilesInfo Build(std::vector<TArchiveItem> AItems)
{
    TArchiveListing L;
    L.Items = std::move(AItems);
    return BuildArchiveFiles(L, [](const std::string& AName, bool AIsFolder) {
        return (AIsFolder ? "folder:" : "file:") + AName;
    });
}

}  // namespace

TEST(PreviewArchive, EntriesFollowTheFormatTypeAndTheNameRule)
{
    const std::string Kb = Lang_e_General[1];
    struct TCase {
        TArchiveItem In;
        const char* Name;
        bool IsFolder;
        std::int64_t Size;
        std::string SizeText;
    };
    const TCase Cases[] = {
        // no type from the format: no extension and size 0 is a folder
        {Item("docs", 0, -1), "docs", true, 0, ""},
        {Item("readme.txt", 0, -1), "readme.txt", false, 0, "0 " + Kb},
        // a type from the format decides, also against the name rule
        {Item("v1.2/", 0, 1), "v1.2", true, 0, ""},
        {Item("Makefile", 0, 0), "Makefile", false, 0, "0 " + Kb},
        {Item("a.txt", 100, 0), "a.txt", false, 100, "0 " + Kb},
        {Item("b.txt", 3000, 0), "b.txt", false, 3000, "3 " + Kb},
        {Item("c.bin", 5 * 1024 * 1024 + 600, 0), "c.bin", false, 5 * 1024 * 1024 + 600, "5,121 " + Kb},
        {Item("nosize.dat", -1, 0), "nosize.dat", false, -1, ""},
        // blank names are numbered
        {Item("  ", 10, 0), "File 1", false, 10, "0 " + Kb},
        {Item("", 10, -1), "File 2", false, 10, "0 " + Kb},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.In.Path);
        TFilesInfo F = Build({C.In});
        if (std::string(C.Name) == "File 2")
            F = Build({Item(" ", 1, 0), C.In});
        const TFileInfo& E = F.back();
        EXPECT_EQ(E.strName, C.Name);
        EXPECT_EQ(E.IsFolder, C.IsFolder);
        EXPECT_EQ(E.iSize, C.Size);
        EXPECT_EQ(E.SizeInKb, C.SizeText);
        EXPECT_EQ(E.strType, (C.IsFolder ? "folder:" : "file:") + std::string(C.Name));
        EXPECT_EQ(E.ParentIndex, -1);
    }
}

TEST(PreviewArchive, FoldersLinkByPathAndRowsSort)
{
    const TFilesInfo F = Build({
        Item("./", 0, 1),             // the archive's root: dropped
        Item("docs/", 0, 1),          // 0
        Item("docs/v1.2/", 0, 1),     // 1
        Item("docs/v1.2/b.md", 5, 0), // 2
        Item("docs\\A.txt", 7, 0),    // 3: the other separator
        Item("docs/a.txt", 9, 0),     // 4: equal name without case, later: first
        Item("other/x.txt", 1, 0),    // 5: its folder has no entry
        Item("Docs/y.txt", 1, 0),     // 6: case counts in the folder link
        Item("zeta", 0, 1),           // 7
    });
    ASSERT_EQ(F.size(), 8u);
    EXPECT_EQ(F[1].ParentIndex, 0);
    EXPECT_EQ(F[2].ParentIndex, 1);
    EXPECT_EQ(F[3].ParentIndex, 0);
    EXPECT_EQ(F[4].ParentIndex, 0);
    EXPECT_EQ(F[5].ParentIndex, -1);
    EXPECT_EQ(F[5].strName, "x.txt");
    EXPECT_EQ(F[6].ParentIndex, -1);
    EXPECT_EQ(F[1].strName, "v1.2");
    EXPECT_EQ(ShownItemsOf(F, -1), (std::vector<int>{0, 7, 5, 6}));
    EXPECT_EQ(ShownItemsOf(F, 0), (std::vector<int>{1, 4, 3}));
    EXPECT_EQ(ShownItemsOf(F, 2), (std::vector<int>{}));

    const TArchiveInfo All = ArchiveInfoOf(F, ShownItemsOf(F, 0));
    EXPECT_EQ(All.Count, 3);
    EXPECT_TRUE(All.HasSize);
    EXPECT_EQ(All.Size, 16);
    const TArchiveInfo Folders = ArchiveInfoOf(F, {0, 7, 99, -1});
    EXPECT_EQ(Folders.Count, 2);
    EXPECT_FALSE(Folders.HasSize);
}

// 100 000 entries in a thousand folders link and sort at once (a search
// per entry froze the pane).
TEST(PreviewArchive, LargeListingsLinkInLinearTime)
{
    std::vector<TArchiveItem> Items;
    for (int D = 0; D < 1000; ++D) {
        Items.push_back(Item("dir" + std::to_string(D) + "/", 0, 1));
        for (int I = 0; I < 99; ++I)
            Items.push_back(Item("dir" + std::to_string(D) + "/f" + std::to_string(99 - I) + ".txt", I, 0));
    }
    const auto Start = std::chrono::steady_clock::now();
    const TFilesInfo F = Build(Items);
    const auto Top = ShownItemsOf(F, -1);
    const auto In = ShownItemsOf(F, Top[0]);
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_EQ(Top.size(), 1000u);
    EXPECT_EQ(In.size(), 99u);
    EXPECT_EQ(F[static_cast<std::size_t>(In[0])].strName, "f1.txt");
    EXPECT_LT(Seconds, 5.0);
}

TEST(PreviewArchive, MsiStreamNamesDecode)
{
    // U+4840 marks a table; two alphabet symbols per code point in
    // U+3800..U+47FF (low six bits first), one in U+4800..U+483F.
    auto Utf8 = [](std::initializer_list<char32_t> ACodes) {
        std::string S;
        for (char32_t C : ACodes) {
            if (C < 0x80) {
                S += static_cast<char>(C);
            } else {
                S += static_cast<char>(0xE0 | (C >> 12));
                S += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
                S += static_cast<char>(0x80 | (C & 0x3F));
            }
        }
        return S;
    };
    // "Fi" = F(15) + i(44) << 6; "le" = l(47) + e(40) << 6
    EXPECT_EQ(DecodeMsiStreamName(Utf8({0x4840, 0x3800 + 15 + (44 << 6), 0x3800 + 47 + (40 << 6)})), "!File");
    EXPECT_EQ(DecodeMsiStreamName(Utf8({0x3800 + 10 + (11 << 6), 0x4800 + 63})), "AB_");
    EXPECT_EQ(DecodeMsiStreamName("\005SummaryInformation"), "[5]SummaryInformation");
    EXPECT_EQ(DecodeMsiStreamName("data.cab"), "data.cab");
}

TEST(PreviewArchive, KindsWithoutReaderAndOleFiles)
{
    for (const char* N : {"a.chm", "b.ARJ", "c.wim", "d.vhd", "e.001", "f.r00", "g.ntfs", "h.mbr", "i.dmg"})
        EXPECT_TRUE(IsArchiveWithoutReader(N)) << N;
    for (const char* N : {"a.zip", "b.7z", "c.img", "d.msi", "e.iso"})
        EXPECT_FALSE(IsArchiveWithoutReader(N)) << N;
    EXPECT_TRUE(IsOleArchive("setup.MSI"));
    EXPECT_TRUE(IsOleArchive("patch.msp"));
    EXPECT_FALSE(IsOleArchive("setup.zip"));
}
