/*
 * Checks the global signature and file-type tables and the lookups made over them. The tables hold
 * rows while a TFileSignatures instance lives and are empty once it is destroyed, so each fixture
 * test runs with its own instance. Many expectations address a row by its index, so inserting,
 * removing or reordering rows in a table shifts what they check.
 */
#include <gtest/gtest.h>

#include "fs/windows/e_uSignatures.h"

namespace {

class SignaturesTest : public ::testing::Test {
protected:
    // Built anew for each test, before its body runs, so the bodies can index the global tables at
    // once.
    TFileSignatures FS;
};

TEST_F(SignaturesTest, TablesHaveTheirSizesAndOrder)
{
    // Fatal on a mismatch, because the fixed indexes below would read outside a shorter table.
    ASSERT_EQ(Signatures.size(), 79u);
    EXPECT_EQ(Signatures.front().Ext, ".386");
    EXPECT_EQ(Signatures[29].Ext, ".jpg");
    EXPECT_EQ(Signatures.back().Ext, ".zip");
    EXPECT_EQ(MasterFileTypes.size(), 154u);
    EXPECT_EQ(SearchableFileTypes.size(), 41u);
    EXPECT_EQ(MasterFileTypeGroupsLanguageID, (TIntegerDynArray{5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(SearchableFileTypeGroupsLanguageID, (TIntegerDynArray{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(MasterFileTypes.front().Ext, ".7Z");
    EXPECT_EQ(MasterFileTypes.front().Caption, "Compressed File (*.7z)");
    EXPECT_EQ(SearchableFileTypes[31].Caption, "JPEG Image (*.jpe, *.jpeg, *.jpg, *.jfi, *.jfif, *.jif)");
    int perGroup[7] = {};
    for (const TMasterFileType& t : MasterFileTypes) {
        // Both bounds are fatal since Group indexes the seven counters next.
        ASSERT_GE(t.Group, 0);
        ASSERT_LE(t.Group, 6);
        ++perGroup[t.Group];
    }
    // The counts add up to the 154 master rows, so a new row changes both numbers.
    const int expected[7] = {17, 14, 4, 32, 59, 20, 8};
    for (int g = 0; g < 7; ++g) EXPECT_EQ(perGroup[g], expected[g]) << "group " << g;
}

TEST_F(SignaturesTest, FlagsAndPatternsSitOnTheirEntries)
{
    const TSignature& jpg = Signatures[29];
    EXPECT_TRUE(jpg.CanDeepSearch);
    EXPECT_EQ(jpg.EndData, (TSmallIntDynArray{0xFF, 0xD9}));
    EXPECT_EQ(jpg.DuplicateBeginData.size(), 5u);
    for (int i : {35, 36, 37}) {
        EXPECT_EQ(Signatures[i].Ext, ".mp3");
        EXPECT_TRUE(Signatures[i].CanSplitIfLastByteNotNil);
        EXPECT_EQ(Signatures[i].MinSize, 1048576);
    }
    EXPECT_FALSE(Signatures[13].CanDeepSearch);  // .db shares the OLE header with .doc
    EXPECT_TRUE(Signatures[15].CanDeepSearch);
    EXPECT_EQ(Signatures[15].SameSignatures.size(), 3u);
    // Fatal, because element 3 is read next.
    ASSERT_EQ(Signatures[43].SameSignatures.size(), 4u);
    EXPECT_EQ(Signatures[43].SameSignatures[3].Ext, ".zip");
    EXPECT_TRUE(Signatures[43].SameSignatures[3].Data.empty());
    EXPECT_EQ(Signatures[16].EndData.size(), 26u);
    EXPECT_TRUE(Signatures[48].CanTruncate);  // png
    EXPECT_FALSE(Signatures[19].CanDeepSearch);  // exe headers open nothing
}

TEST_F(SignaturesTest, HexTextBecomesBytesAndWildcards)
{
    // Digits are taken in pairs of either case: 4d, 5A, then xx as the wildcard -1, and the
    // unpaired last 0 is dropped.
    EXPECT_EQ(TFileSignatures::HexToSignatureData("4d5Axx0"), (TSmallIntDynArray{0x4D, 0x5A, -1}));
    // One x makes its whole pair a wildcard, so x1 gives -1 and not a half-known byte.
    EXPECT_EQ(TFileSignatures::HexToSignatureData("x1FF"), (TSmallIntDynArray{-1, 0xFF}));
    EXPECT_TRUE(TFileSignatures::HexToSignatureData("").empty());
}

TEST_F(SignaturesTest, CheckSignatureByFileExt)
{
    struct TCase {
        const char* Name;
        std::string Ext;
        TByteDynArray Buf;
        int Start;
        // Found is true when a row of that extension fits in the bytes from Start on, Same when
        // such a row also matches. Three bytes fit an .mp3 row but not the longer .png header.
        bool Found, Same;
    } cases[] = {
        {"third mp3 entry matches ID3", ".mp3", {0x49, 0x44, 0x33, 0}, 0, true, true},
        {"first mp3 entry matches FF FB", ".mp3", {0xFF, 0xFB}, 0, true, true},
        {"mp3 entries fit but none matches", ".mp3", {1, 2, 3}, 0, true, false},
        {"bz wildcard: 42 5A 68 39", ".bz", {0x42, 0x5A, 0x68, 0x39}, 0, true, true},
        {"bz wildcard: 42 5A 30 39", ".bz", {0x42, 0x5A, 0x30, 0x39}, 0, true, true},
        {"buffer shorter than the header never matches", ".png", {0x89, 0x50, 0x4E}, 0, false, false},
        {"header at an offset", ".gz", {0, 0, 0x1F, 0x8B, 0x08}, 2, true, true},
        {"offset past the end", ".gz", {0x1F, 0x8B, 0x08}, 4, false, false},
        {"extension compared exactly", ".JPG", {0xFF, 0xD8, 0xFF}, 0, false, false},
        {"empty extension", "", {0xFF, 0xD8, 0xFF}, 0, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both start as true, so a call that leaves them unset fails the cases that expect false.
        bool found = true, same = true;
        FS.CheckSignatureByFileExt(c.Ext, c.Buf, c.Start, found, same);
        EXPECT_EQ(found, c.Found);
        EXPECT_EQ(same, c.Same);
    }
}

TEST_F(SignaturesTest, GetFileExtBySignatureTakesTheLastMatch)
{
    EXPECT_EQ(FS.GetFileExtBySignature({0xFF, 0xD8, 0xFF, 0xE0}), ".jpg");
    EXPECT_EQ(FS.GetFileExtBySignature({0x50, 0x4B, 0x03, 0x04, 0x0A, 0}), ".zip");
    // Rows can share a header and the later one wins: these bytes also open .doc and .db, yet .xlw
    // is returned.
    EXPECT_EQ(FS.GetFileExtBySignature({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}), ".xlw");
    EXPECT_EQ(FS.GetFileExtBySignature({0x01, 0x02}), "");
    EXPECT_EQ(FS.GetFileExtBySignature({}), "");
}

// Uses no fixture, whose FS would still be alive at the checks; the inner braces destroy fs first.
TEST(Signatures, FreeingTheInstanceEmptiesTheTables)
{
    { TFileSignatures fs; EXPECT_FALSE(Signatures.empty()); }
    EXPECT_TRUE(Signatures.empty());
    EXPECT_TRUE(MasterFileTypes.empty());
    EXPECT_TRUE(SearchableFileTypes.empty());
}

}  // namespace
