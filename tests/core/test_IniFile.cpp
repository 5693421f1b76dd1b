/*
 * Checks the INI reader and writer, partly on text in memory and partly on real files in a
 * temporary folder. The memory tests load text, or write values and save them to text, then read
 * them back by section and key, covering lookup rules, number parsing, escaping and damaged bytes.
 * The file tests cover refused files, permissions and replacement of an existing file. Each test
 * builds its own TIniFile, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "core/e_uIniFile.h"

namespace {

std::string TempDir()
{
    // The process id and test name keep parallel runs and different tests out of each other's
    // folders.
    auto dir = std::filesystem::temp_directory_path() /
               ("velmora-ini-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, so that tests start with
    // an empty folder.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace

TEST(IniFile, LookupIsCaseInsensitiveTrimmedAndFirstMatchWins)
{
    TIniFile ini;
    // Starts with a UTF-8 byte order mark, which must not hide the first line, and mixes both line
    // endings.
    ini.LoadFromText("\xEF\xBB\xBF; comment\r\nstray=before any section\r\n"
                     "[ Main ]\r\n  Width =  800  \r\nwidth=1\r\nno equals sign\r\n"
                     "[main]\nHeight=600\n[Other]\nKey=a=b\n");
    // "Width" and "width" are the same key, and the first one wins: 800, not 1.
    EXPECT_EQ(ini.ReadInteger("MAIN", "WIDTH", 0), 800);
    // The later "[main]" is a second section of the same name: not seen.
    EXPECT_EQ(ini.ReadInteger("Main", "Height", -5), -5);
    // Only the first "=" separates key from value.
    EXPECT_EQ(ini.ReadString("other", "key"), "a=b");
    EXPECT_FALSE(ini.ValueExists("", "stray"));
    EXPECT_TRUE(ini.SectionExists("OTHER"));
}

TEST(IniFile, IntegersAndBooleans)
{
    struct Case {
        const char* Text;
        // 99 is the default passed below and marks text that is refused. Hex may fill 32 bits, so
        // 0xFFFFFFFF reads as -1, while 0x100000000 needs 33 and is refused; decimal must fit the
        // signed range, so 2147483648 is refused too.
        int Expected;
    } cases[] = {
        {"12", 12},   {"-7", -7},      {"0x1F", 31},      {"$ff", 255},     {"0xFFFFFFFF", -1},
        {"yes", 99},  {"", 99},        {"12abc", 99},     {"2147483648", 99}, {"-2147483648", INT32_MIN},
        {"0x", 99},   {"$", 99},       {"0x100000000", 99}, {" 5 ", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TIniFile ini;
        ini.LoadFromText(std::string("[S]\nK=") + c.Text + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", 99), c.Expected);
    }
    TIniFile ini;
    ini.LoadFromText("[S]\nA=2\nB=0\nC=yes\n");
    // Any integer other than 0 counts as true.
    EXPECT_TRUE(ini.ReadBool("S", "A", false));
    EXPECT_FALSE(ini.ReadBool("S", "B", true));
    EXPECT_TRUE(ini.ReadBool("S", "C", true));  // not an integer: the default
    EXPECT_FALSE(ini.ReadBool("S", "C", false));
}

TEST(IniFile, ValuesSurviveWriteAndRead)
{
    // Texts that could be mistaken for INI syntax or lose something on the way: quotes, line
    // breaks, outer spaces, backslashes, control characters, and lines that look like a section or
    // comment.
    const std::string values[] = {
        "plain",
        "a, b, c",
        "\"quoted\"",
        "\"",
        "key=value=more",
        "Grüße, 日本語, Русский",
        "line one\nline two\r\nthree",
        "  leading and trailing  ",
        "back\\slash \\n not a break",
        "C:\\",
        "tab\there",
        std::string("bell\x07", 5),
        "[not a section]",
        "; not a comment",
        "",
    };
    TIniFile out;
    for (std::size_t i = 0; i < std::size(values); ++i)
        out.WriteString("Values", "K" + std::to_string(i), values[i]);
    const std::string text = out.SaveToText();
    TIniFile in;
    in.LoadFromText(text);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i]);
        // The default is a real word, so the empty value must come back as a stored empty text,
        // not as a missing key.
        EXPECT_EQ(in.ReadString("Values", "K" + std::to_string(i), "default"), values[i]);
    }
    // One line per value: no raw line break leaks into the file.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(std::size(values) + 1));
    // A value needing no escape is written as it stands.
    EXPECT_NE(text.find("K9=C:\\\n"), std::string::npos);
}

TEST(IniFile, DamagedTextGivesValidUtf8AndNoCrash)
{
    std::string junk;
    // 37 is odd, so the pattern runs through all 256 byte values, 16 times over.
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char>((i * 37 + 11) & 0xFF);
    TIniFile ini;
    // The length of 17 is given because the literal contains a NUL, which would otherwise end it.
    ini.LoadFromText(junk + std::string("\n[S]\nK=\xC3(\xFF\x00x\n[\n=\n", 17));
    const std::string v = ini.ReadString("S", "K");
    // 0xC3 opens a two-byte sequence but "(" can't continue it, so only 0xC3 is replaced and "("
    // stays. 0xFF and the NUL are replaced as well.
    EXPECT_EQ(v, "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBDx");
    EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
    EXPECT_EQ(SanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");              // overlong
    EXPECT_EQ(SanitizeUtf8("ok \xE2\x82\xAC"), "ok \xE2\x82\xAC");
}

TEST(IniFile, FilesMissingUnreadableOrTooLargeReadAsEmpty)
{
    const std::string dir = TempDir();
    TIniFile ini;
    EXPECT_FALSE(ini.LoadFromFile(dir + "/missing.ini"));
    EXPECT_FALSE(ini.LoadFromFile(dir));  // a folder
    const std::string big = dir + "/big.ini";
    {
        std::ofstream f(big, std::ios::binary);
        f << "[S]\nK=1\n";
        // Seeking past the limit and writing one byte gives a file that is too large without
        // writing its whole content.
        f.seekp(static_cast<std::streamoff>(TIniFile::MaxIniFileBytes) + 10);
        f << 'x';
    }
    EXPECT_FALSE(ini.LoadFromFile(big));
    // The file begins with a valid key, so this shows that a refused file isn't loaded in part.
    EXPECT_FALSE(ini.ValueExists("S", "K"));
}

TEST(IniFile, SaveToFileIsPrivateAndReplacesTheOldFile)
{
    const std::string dir = TempDir();
    const std::string name = dir + "/a.ini";
    {
        std::ofstream f(name);
        f << "[Old]\nX=1\n";
    }
    ::chmod(name.c_str(), 0666);
    TIniFile ini;
    ini.WriteString("New", "Y", "2");
    ASSERT_TRUE(ini.SaveToFile(name, 0600));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The old file was made 0666, so this shows that the requested mode applies rather than the
    // one being replaced.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TIniFile back;
    ASSERT_TRUE(back.LoadFromFile(name));
    EXPECT_EQ(back.ReadString("New", "Y"), "2");
    EXPECT_FALSE(back.SectionExists("Old"));
    EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
    // A missing folder is reported as failure, not created.
    EXPECT_FALSE(ini.SaveToFile(dir + "/no/such/folder/a.ini"));
}

TEST(IniFile, WriteReplacesTheFirstMatchAndDeleteRemovesEveryCopy)
{
    TIniFile ini;
    ini.LoadFromText("[S]\nK=1\nk=2\n");
    ini.WriteString("s", "K", "3");
    // Had the write gone to the second copy, the lookup would still find the first and return 1.
    EXPECT_EQ(ini.ReadString("S", "k"), "3");
    ini.DeleteKey("S", "K");
    // With only the first copy deleted, "k=2" would come into view.
    EXPECT_FALSE(ini.ValueExists("S", "K"));
}
