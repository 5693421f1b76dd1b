/*
 * Checks how arbitrary text becomes one Linux file name, and how such names are put into paths.
 * One table runs through both cleaners, and the removed form then goes to the validity check, so
 * cleaning and checking are held to the same rules. Shortening is tried on names that differ only
 * near their end, where a plain cut would make them equal. The last test is the one that creates
 * folders, inside a scratch folder.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <filesystem>
#include <set>
#include <string>

#include "core/e_uPaths.h"

namespace {

struct TNameCase {
    const char* What;
    std::string Name;
    std::string Replaced;  // ReplaceInvalidNameChars(Name, "_")
    std::string Removed;   // RemoveInvalidNameChars(Name)
};

}  // namespace

TEST(PathNames, CleaningGivesOneValidLinuxFileName)
{
    const TNameCase cases[] = {
        {"plain", "photo.jpg", "photo.jpg", "photo.jpg"},
        {"empty", "", "", "_"},
        {"dot", ".", "_", "_"},
        {"dot dot", "..", "__", "__"},
        {"slash", "a/b", "a_b", "ab"},
        {"backslash", "a\\b", "a_b", "ab"},
        {"only bad", "???", "___", "___"},
        {"nine", "\\/:*?\"<>|", "_________", "_________"},
        {"NUL", std::string("a\0b", 3), "a_b", "ab"},
        {"controls", "a\tb\nc\x7f", "a_b_c_", "abc"},
        {"slash and dots", "/..", "_..", "_.."},
        {"hidden file", ".profile", ".profile", ".profile"},
        {"utf-8", "Fotoğraf été.jpg", "Fotoğraf été.jpg", "Fotoğraf été.jpg"},
        // Bidirectional controls would show "evil\u202Etxt.exe" as "evilexe.txt".
        {"right-to-left override", "evil\u202Etxt.exe", "evil_txt.exe", "eviltxt.exe"},
        {"bidi kin", "a\u202Ab\u2066c\u2069d\u200Fe\u061Cf", "a_b_c_d_e_f", "abcdef"},
        {"near bidi kept", "a\u2010b\u2070c", "a\u2010b\u2070c", "a\u2010b\u2070c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ReplaceInvalidNameChars(c.Name, "_"), c.Replaced);
        EXPECT_EQ(RemoveInvalidNameChars(c.Name), c.Removed);
        EXPECT_TRUE(IsValidSaveFileName(RemoveInvalidNameChars(c.Name)));
        EXPECT_TRUE(IsValidSaveFileName(MakeValidSaveFileName(c.Name)));
    }
}

TEST(PathNames, ValidityCheckRejectsWhatCannotBeOneName)
{
    // A name may have 255 bytes but not 256. The colon is refused although Linux itself allows it.
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."),
                                  std::string("a/b"), std::string("a\0b", 3), std::string("a\x01"),
                                  std::string("a:b"), std::string(256, 'x')}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(IsValidSaveFileName(bad));
    }
    EXPECT_TRUE(IsValidSaveFileName(std::string(255, 'x')));
    // One and two dots are special to the file system; three make an ordinary name.
    EXPECT_TRUE(IsValidSaveFileName("..."));
}

TEST(PathNames, ReplacementCharacterThatCannotStandInANameBecomesUnderscore)
{
    EXPECT_EQ(ReplaceInvalidNameChars("a?b", "#"), "a#b");
    EXPECT_EQ(ReplaceInvalidNameChars("a?b", ""), "a_b");
    EXPECT_EQ(ReplaceInvalidNameChars("a?b", "/"), "a_b");
    EXPECT_EQ(ReplaceInvalidNameChars("a?b", "\x01"), "a_b");
    // A dot is a legal character, but here it would rebuild "..", so the underscore is used.
    EXPECT_EQ(ReplaceInvalidNameChars("..", "."), "__");
    EXPECT_EQ(ReplaceInvalidNameChars("a?b", "éx"), "aéb");  // first UTF-8 character
    EXPECT_EQ(ReplaceInvalidNameChars("a?b", "\u202E"), "a_b");
}

TEST(PathNames, LongNamesAreShortenedWithoutCollidingOrSplittingCharacters)
{
    // The two names below first differ at byte 301, past what a name can hold.
    const std::string stem(300, 'a');
    const std::string one = ShortenFileName(stem + "1.txt");
    const std::string two = ShortenFileName(stem + "2.txt");
    EXPECT_LE(one.size(), MaxFileNameBytes);
    EXPECT_NE(one, two);
    EXPECT_EQ(one.substr(one.size() - 4), ".txt");
    EXPECT_TRUE(IsValidSaveFileName(one));

    // Two-byte characters: the cut never leaves half of one.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "é";
    const std::string cut = ShortenFileName(wide);
    EXPECT_LE(cut.size(), MaxFileNameBytes);
    EXPECT_EQ(cut.substr(0, 2), "é");
    const std::size_t tilde = cut.rfind('~');
    ASSERT_NE(tilde, std::string::npos);
    EXPECT_EQ(tilde % 2, 0u);  // only whole "é" before the tag
    EXPECT_EQ(ReplaceInvalidNameChars(stem + "?", "_").size() <= MaxFileNameBytes, true);
}

TEST(PathNames, ShortenLongPathKeepsTheFoldersAndDistinctNames)
{
    // The path is over 400 bytes long and still stays as it is, because the limit is on a single
    // part and these have 200.
    const std::string folder = "/save/" + std::string(200, 'f') + "/" + std::string(200, 'g');
    EXPECT_EQ(ShortenLongPath(folder + "/a.txt"), folder + "/a.txt");

    const std::string longFolder(300, 'd');
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        // The counter follows 280 equal bytes, so it has to survive the shortening in some form;
        // insert reports false for a repeated path.
        const std::string name = std::string(280, 'n') + std::to_string(i) + ".dat";
        const std::string p = ShortenLongPath("/save/" + longFolder + "/" + name);
        const std::filesystem::path fp(p);
        EXPECT_EQ(fp.parent_path().parent_path(), "/save");
        EXPECT_EQ(fp.parent_path().filename(), ShortenFileName(longFolder));
        EXPECT_LE(fp.filename().string().size(), MaxFileNameBytes);
        EXPECT_TRUE(seen.insert(p).second) << p;
    }
}

TEST(PathNames, CombineAndForceFolder)
{
    EXPECT_EQ(CombinePath("/out", "/a.txt"), "/out/a.txt");
    EXPECT_EQ(CombinePath("/out/", "a.txt"), "/out/a.txt");
    EXPECT_EQ(AddTrailingBackslash(""), "");
    const TScratchDir scratch("velmora-force");
    const auto dir = scratch.Path();
    // The last part is taken as a file name: a and b are created, c.txt is not.
    ForceFileFolder((dir / "a" / "b").string() + "//c.txt");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a" / "b" / "c.txt"));
}
