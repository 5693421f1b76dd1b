/*
 * The tests take language texts from INI text through the loaders into the global tables, then on
 * to the filled templates a user would see. LanguageValue turns one file entry into a text,
 * LoadLanguageFile and LoadCommonLanguage store such texts in the tables, and FormatLangText puts
 * values into them. The application path and the tables are shared by the whole process, so the
 * Language fixture sets both up before a test and resets them after it. Later tests hold the
 * shipped English files against the tables they must fill, and check how the language and resource
 * folders are found from the application path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/e_uIniFile.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"

namespace {

// Parent folders are made first, so a test can name a file in a folder that does not exist yet. An
// existing file is replaced.
void WriteAll(const std::filesystem::path& AFileName, const std::string& AText)
{
    std::filesystem::create_directories(AFileName.parent_path());
    // Binary mode writes the bytes as given; the tests depend on exact line ends and on bytes that
    // are not valid UTF-8.
    std::ofstream f(AFileName, std::ios::binary);
    f << AText;
}

// Gives each test its own program folder with an empty Language tree. Tests that load files need
// it; those that work on text alone use plain TEST.
class Language : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together keep test programs running side by side out of each
        // other's folders.
        Dir = std::filesystem::temp_directory_path() /
              ("velmora-lang-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so leftovers of an earlier run are cleared before the
        // tree is built.
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir / "Language" / "Common");
        SetAppPath(Dir.string());
        ClearLanguageTables();
    }
    void TearDown() override
    {
        // The path is reset before the folder goes, so no later test looks for files in a deleted
        // place.
        SetAppPath("");
        ClearLanguageTables();
        std::filesystem::remove_all(Dir);
    }
    std::filesystem::path Dir;
};

}  // namespace

// High() is the last valid index, not the count: 83 for Lang_Menu means 84 texts, 0 to 83.
TEST(LanguageTables, HaveTheirSizesAndSafeIndexes)
{
    EXPECT_EQ(Lang_Menu.High(), 83);
    EXPECT_EQ(Lang_Master.High(), 0);
    EXPECT_EQ(Lang_s_Properties.High(), 62);
    EXPECT_EQ(Lang_MasterFTPClient.High(), 59);
    EXPECT_EQ(WindowLanguageSections().size(), 23u);
    EXPECT_EQ(CommonLanguageSections().size(), 38u);
    // Addresses are compared, not texts: an index outside the table must answer with the one
    // shared empty string instead of touching memory beside the array.
    EXPECT_EQ(&Lang_e_Drives[-1], &TLangTable::Empty());
    EXPECT_EQ(&Lang_e_Drives[44], &TLangTable::Empty());
    // The low 32 bits of 1 << 40 are all zero, so an index cut down to 32 bits would wrongly land
    // on text 0.
    EXPECT_EQ(Lang_e_Drives[1LL << 40], "");
    // Writing outside the table must do nothing. If it went through the reference that reading
    // returns, it would fill the shared empty string and show up in every table.
    Lang_e_Drives.Assign(44, "ignored");
    EXPECT_EQ(Lang_e_Drives[44], "");
    // One set serves both lists, so a name used once in each of them also counts as a duplicate;
    // insert() reports it through second.
    std::set<std::string> names;
    for (const auto* list : {&WindowLanguageSections(), &CommonLanguageSections()})
        for (const TLangSection& s : *list)
            EXPECT_TRUE(names.insert(s.Name).second) << s.Name;
}

// LanguageValue trims the text, turns <br> in either case into a line feed, replaces bad UTF-8 and
// follows one reference of the form @Section[index].
TEST(LanguageValues, FollowTheFileRules)
{
    TIniFile ini;
    // Entry 8 of e_Message is itself a reference, which lets key 4 show that only one step is
    // taken. Key 5 shows that section names ignore case and that 0x7 counts as index 7. In key 9
    // the byte FF cannot occur in UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
    ini.LoadFromText("[e_Message]\n7=  Seven \xC2\xA0 <b>  \n8=@e_Message[7]\n"
                     "[Main]\n"
                     "0=Open<BR>file\n"
                     "1=@e_Message[7]\n"
                     "2=@e_Message[x]\n"
                     "3=@ab]\n"
                     "4=@e_Message[8]\n"
                     "5=@E_MESSAGE[0x7]\n"
                     "6=\t\x01 text with tabs \x02\r\n"
                     "7=a<br><Br>b<br\n"
                     "8=@nosuch[3]\n"
                     "9=\xFF bad\n"
                     "10=\"quoted\"\n"
                     "11=@[1]\n");
    // A malformed reference, as in keys 2 and 3, stays as plain text, while a well-formed one to a
    // section that does not exist, key 8, gives an empty text. Key 99 is not in the file at all
    // and is empty too.
    struct Case {
        const char* Key;
        std::string Expected;
    } cases[] = {
        {"0", "Open\nfile"},
        // Referenced texts are taken untrimmed (beyond the file's own
        // trimming of blanks).
        {"1", "Seven \xC2\xA0 <b>"},
        {"2", "@e_Message[x]"},
        {"3", "@ab]"},
        {"4", "@e_Message[7]"},  // not followed further
        {"5", "Seven \xC2\xA0 <b>"},
        {"6", "text with tabs"},
        {"7", "a\n\nb<br"},
        {"8", ""},
        {"9", "\xEF\xBF\xBD bad"},
        {"10", "\"quoted\""},
        {"11", "@[1]"},  // four characters: too short to be a reference
        {"99", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key);
        EXPECT_EQ(LanguageValue(ini, "Main", c.Key), c.Expected);
    }
}

TEST_F(Language, LoadersFillTheTablesAndKeepThemWhenAFileIsMissing)
{
    // Index 83 is the last one in Lang_Menu and 84 the first outside it, so the file tests both
    // sides of the limit. The entry in Main refers to a section of the same file.
    WriteAll(Dir / "Language" / "Test.lng",
             "[Menu]\n0=File\n83=Last\n84=beyond\n[Main]\n0=@Menu[0]\n");
    WriteAll(Dir / "Language" / "Common" / "Test.lng",
             "[e_Drives]\n0=Disk\n[s_FileExists]\n1=Exists<br>twice\n");
    ASSERT_TRUE(LoadLanguageFile("Test"));
    ASSERT_TRUE(LoadCommonLanguage("Test"));
    EXPECT_EQ(Lang_Menu[0], "File");
    EXPECT_EQ(Lang_Menu[83], "Last");
    EXPECT_EQ(Lang_Menu[84], "");
    EXPECT_EQ(Lang_Main[0], "File");
    EXPECT_EQ(Lang_e_Drives[0], "Disk");
    EXPECT_EQ(Lang_s_FileExists[1], "Exists\ntwice");

    // A failed load must leave the tables alone, so the program keeps its current language when
    // the chosen file is gone.
    EXPECT_FALSE(LoadLanguageFile("Missing"));
    EXPECT_FALSE(LoadCommonLanguage("Missing"));
    EXPECT_EQ(Lang_Menu[0], "File");
    EXPECT_EQ(Lang_e_Drives[0], "Disk");

    // Names from the settings file never leave the language folder.
    WriteAll(Dir / "Escape.lng", "[Menu]\n0=Escaped\n");
    // "../Escape" leads from the Language folder to the file just written, so this load can fail
    // only because the name is refused, not because nothing is there.
    for (const char* bad : {"../Escape", "/etc/passwd", "..", "", "a\\b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(LoadLanguageFile(bad));
    }
    EXPECT_EQ(Lang_Menu[0], "File");

    // A found file without the section empties its texts.
    WriteAll(Dir / "Language" / "Other.lng", "[Main]\n0=Other\n");
    // Unlike a missing file, a file that is found replaces the whole set: Menu is absent from it,
    // so "File" must not linger from the load before.
    EXPECT_TRUE(LoadLanguageFile("Other"));
    EXPECT_EQ(Lang_Menu[0], "");
    EXPECT_EQ(Lang_Main[0], "Other");
}

TEST_F(Language, DamagedFileLoadsWithoutCrash)
{
    std::string junk;
    // Because 97 is odd, the formula runs through all 256 byte values before it repeats, so the
    // junk holds zero bytes, line ends and brackets as well.
    for (int i = 0; i < 100000; ++i)
        junk += static_cast<char>((i * 97 + 3) & 0xFF);
    // The line feed before [Menu] ends the last junk line; without it the section header would be
    // part of that line.
    WriteAll(Dir / "Language" / "Junk.lng", junk + "\n[Menu]\n1=%s%n%x<br>\n");
    EXPECT_TRUE(LoadLanguageFile("Junk"));
    EXPECT_EQ(Lang_Menu[1], "%s%n%x\n");
    // With no values given the specifiers stay as text. A printf-style call would read arguments
    // that were never passed.
    EXPECT_EQ(FormatLangText(Lang_Menu[1], {}), "%s%n%x\n");
}

// Six entries are made and three count: a language is a regular file with a name before .lng,
// whatever the case of the extension. The text file, the bare ".lng" and the folder drop out.
TEST_F(Language, InstalledLanguagesWithCaptionsAndFlags)
{
    WriteAll(Dir / "Language" / "Deutsch.lng", "");
    WriteAll(Dir / "Language" / "Klingon.lng", "");
    WriteAll(Dir / "Language" / "english.LNG", "");
    WriteAll(Dir / "Language" / ".lng", "");
    WriteAll(Dir / "Language" / "readme.txt", "");
    std::filesystem::create_directories(Dir / "Language" / "Folder.lng");
    const TLanguageCaptions list = GetInstalledLanguages();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].sLanguage, "Deutsch");
    EXPECT_EQ(list[0].sCaption, "Deutsch");
    EXPECT_EQ(list[0].ImageIndex, 2);
    // A plain byte sort of the file names would put "english" after "Klingon", since small letters
    // follow capitals.
    EXPECT_EQ(list[1].sLanguage, "english");
    // A known language takes its caption from the built-in list even when its file is spelled
    // differently. An unknown one, such as Klingon, shows its file name and has image index -1.
    EXPECT_EQ(list[1].sCaption, "English");
    EXPECT_EQ(list[1].ImageIndex, 4);
    EXPECT_EQ(list[2].sLanguage, "Klingon");
    EXPECT_EQ(list[2].sCaption, "Klingon");
    EXPECT_EQ(list[2].ImageIndex, -1);
    EXPECT_EQ(LanguageCaptions().size(), 11u);
    EXPECT_EQ(LanguageCaptions()[10].sCaption, "Українська");
}

TEST(LanguageNames, ByIdAndByLocale)
{
    EXPECT_EQ(LanguageNameByID("1046"), "PortugueseBR");
    // A number without a language of its own and a text that is no number both fall back to
    // English.
    EXPECT_EQ(LanguageNameByID("1047"), "English");
    EXPECT_EQ(LanguageNameByID("x"), "English");
    EXPECT_EQ(LanguageNameByID("33280"), "Breton");
    // The encoding after the dot plays no part. The country decides between the Portuguese and the
    // Chinese variants, and the @latin modifier between the two Serbian ones.
    struct Case {
        const char* Locale;
        const char* Name;
    } cases[] = {
        {"de_DE.UTF-8", "Deutsch"},  {"pt_BR.UTF-8", "PortugueseBR"}, {"pt_PT", "Portuguese"},
        {"zh_CN.UTF-8", "Chinese"},  {"zh_TW.UTF-8", "TradChinese"},  {"sr_RS@latin", "SerbianLatin"},
        {"sr_RS", "Serbian"},        {"uk_UA.UTF-8", "Ukrainian"},    {"C", "English"},
        {"POSIX", "English"},        {"", "English"},                  {"nb_NO.UTF-8", "Norwegian"},
        {"fr", "French"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale);
        EXPECT_EQ(LanguageNameByLocale(c.Locale), c.Name);
    }
}

TEST(LanguageTemplates, FillSpecifiersAndLeaveTheRest)
{
    struct Case {
        // An explicit index also moves the running position: in "%1:s %0:s %s" the last specifier
        // follows index 0 and so takes value 1, giving "b a b".
        const char* Template;
        // Values are finished texts, so %d or %x does no conversion. A value holding "%s%n" is put
        // in as it is and not scanned again.
        std::vector<std::string> Args;
        // Specifiers without a value, unknown letters and absurd widths stay in the result
        // unchanged. Width counts characters, not bytes: "é" is two bytes but still gets two
        // blanks in "%3s".
        const char* Expected;
    } cases[] = {
        {"%s (%d)", {"disk", "2"}, "disk (2)"},
        {"%1:s %0:s %s", {"a", "b", "c"}, "b a b"},
        {"%.1f%%", {"12.5"}, "12.5%"},
        {"[%5s|%-5s]", {"ab", "cd"}, "[   ab|cd   ]"},
        {"%s and %s", {"one"}, "one and %s"},
        {"%n %p %x %u %e %g %m", {"1", "2", "3", "4", "5", "6", "7"}, "1 2 3 4 5 6 7"},
        {"%S %D", {"up", "per"}, "up per"},
        {"100% sure %", {}, "100% sure %"},
        {"%q %.f %9999999999s %", {"x"}, "%q %.f %9999999999s %"},
        {"%s", {"%s%n"}, "%s%n"},
        {"%3s", {"é"}, "  é"},
        {"", {"x"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Template);
        EXPECT_EQ(FormatLangText(c.Template, c.Args), c.Expected);
    }
    EXPECT_EQ(FormatLangText("%s of %s", {"1", "2"}), "1 of 2");
}

namespace {

// Number of Delphi-style specifiers FormatLangText would fill.
int SpecifierCount(const std::string& AText)
{
    // Each value is a single control byte, so counting that byte in the result counts the places
    // filled: "%s of %s" gives 2. Sixteen values are the ceiling; further specifiers would stay
    // unfilled and uncounted.
    std::vector<std::string> args(16, "\x01");
    const std::string filled = FormatLangText(AText, args);
    return static_cast<int>(std::count(filled.begin(), filled.end(), '\x01'));
}

}  // namespace

TEST_F(Language, ShippedEnglishFilesHaveEveryText)
{
    // Replaces the fixture's empty folder by the source tree's resources, so the loaders below
    // read the shipped files. TearDown undoes it.
    SetAppPath(std::string(VELMORA_SOURCE_DIR) + "/resources");
    for (const char* file : {"Language/English.lng", "Language/Common/English.lng"}) {
        SCOPED_TRACE(file);
        TIniFile ini;
        // The file is first read directly, because a table cannot tell a missing entry from an
        // empty one.
        ASSERT_TRUE(ini.LoadFromFile(std::string(VELMORA_SOURCE_DIR) + "/resources/" + file));
        const bool common = std::string(file).find("Common") != std::string::npos;
        for (const TLangSection& s : common ? CommonLanguageSections() : WindowLanguageSections()) {
            for (int i = 0; i <= s.Table->High(); ++i)
                EXPECT_TRUE(ini.ValueExists(s.Name, std::to_string(i))) << s.Name << "[" << i << "]";
            // The entry just after the last index must be absent; otherwise the file has a text
            // that its table has no room for.
            EXPECT_FALSE(ini.ValueExists(s.Name, std::to_string(s.Table->High() + 1))) << s.Name;
        }
    }
    ASSERT_TRUE(LoadLanguageFile("English"));
    ASSERT_TRUE(LoadCommonLanguage("English"));
    for (const auto* list : {&WindowLanguageSections(), &CommonLanguageSections()})
        for (const TLangSection& s : *list)
            for (int i = 0; i <= s.Table->High(); ++i) {
                const std::string& t = (*s.Table)[i];
                SCOPED_TRACE(std::string(s.Name) + "[" + std::to_string(i) + "]");
                EXPECT_FALSE(t.empty());
                // Cleaning the text must change nothing, which shows that it was valid UTF-8 to
                // begin with.
                EXPECT_EQ(SanitizeUtf8(t), t);
                EXPECT_EQ(t.find('\r'), std::string::npos);
            }
    // Texts the program fills: the number of values each receives.
    struct Case {
        // A reference, so the case reads whatever the table holds now; the cases only make sense
        // after both loads.
        const TLangTable& Table;
        int Index, Args;
    } cases[] = {
        {Lang_Main, 3, 1},           {Lang_Main, 8, 2},           {Lang_Menu, 42, 1},
        {Lang_Menu, 64, 1},          {Lang_Menu, 69, 1},          {Lang_StatusBar, 2, 1},
        {Lang_StatusBar, 30, 1},     {Lang_WhereFiles, 2, 2},     {Lang_DiskManager, 1, 1},
        {Lang_MasterAnalyseFinish, 1, 2}, {Lang_RaidResult, 1, 1}, {Lang_e_General, 7, 1},
        {Lang_e_General, 8, 1},      {Lang_e_General, 5, 0},      {Lang_e_Drives, 15, 2},
        {Lang_e_Drives, 21, 1},      {Lang_e_Drives, 40, 2},      {Lang_e_Raid, 15, 2},
        {Lang_e_Message, 10, 1},     {Lang_e_Message, 12, 0},     {Lang_s_HexViewer, 8, 2},
        {Lang_s_HexViewer, 60, 2},   {Lang_s_Community, 6, 1},    {Lang_MasterFTPFiles, 4, 3},
        {Lang_MasterFinish, 1, 2},   {Lang_MasterFTPFinalAction, 2, 2}, {Lang_s_PreviewMain, 50, 2},
        {Lang_MasterSaveProgress, 4, 1}, {Lang_s_CreateImage, 10, 1}, {Lang_s_CreateImage, 11, 0},
        {Lang_s_CreateImage, 12, 1}, {Lang_s_CreateImage, 13, 1}, {Lang_s_CreateImage, 14, 0},
    };
    // A translator's lost or extra specifier would drop a value or leave a raw "%s" on screen.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Table[c.Index]);
        EXPECT_EQ(SpecifierCount(c.Table[c.Index]), c.Args);
    }
    // The unit words and the texts other texts are built from.
    EXPECT_EQ(Lang_e_General[0], "bytes");
    EXPECT_EQ(Lang_e_General[4], "TB");
    EXPECT_EQ(Lang_e_Controls[0], "OK");
    EXPECT_EQ(Lang_e_Controls[1], "Cancel");
    // rfind with position 0 matches only at the start, so this asks whether text 7 begins with
    // text 5, a blank and a quote.
    EXPECT_EQ(Lang_e_General[7].rfind(Lang_e_General[5] + " \"", 0), 0u);
    EXPECT_EQ(FormatLangText(Lang_MasterSaveProgress[4], {"42"}), "42%");
}

// The loaders look beside the program, so a build that did not copy these files would run without
// its texts.
TEST(LanguageFiles, BuildCopiesThemBesideTheProgram)
{
    for (const char* file : {"/Language/English.lng", "/Language/Common/English.lng"}) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::string(VELMORA_BINARY_DIR) + file));
    }
}

TEST(ProgramPaths, EndWithASlashAndFindTheDataFolder)
{
    SetAppPath("");
    const std::string app = GetAppPath();
    ASSERT_FALSE(app.empty());
    EXPECT_EQ(app.back(), '/');
    // The test program lives in the build tree's tests folder.
    EXPECT_TRUE(std::filesystem::exists(app + "velmora_tests"));

    // This test has no fixture, so it makes its own folder and has to reset the application path
    // itself at the end.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmora-paths-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // An installed layout: bin/ beside share/velmora/Language.
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "share" / "velmora" / "Language");
    SetAppPath((dir / "bin").string());  // no trailing slash given
    EXPECT_EQ(GetAppPath(), (dir / "bin").string() + "/");
    EXPECT_EQ(GetLanguagePath(), (dir / "bin").string() + "/../share/velmora/Language/");
    // No Resources folder was created, yet its path is still returned; the caller cannot take it
    // as proof that the folder exists.
    EXPECT_EQ(GetResourcesPath(), (dir / "bin").string() + "/../share/velmora/Resources/");
    // A Language folder beside the program wins (build tree, portable copy).
    std::filesystem::create_directories(dir / "bin" / "Language");
    // The same call gives another answer without a new SetAppPath, so the folder is looked up at
    // the time of the call and not remembered.
    EXPECT_EQ(GetLanguagePath(), (dir / "bin").string() + "/Language/");
    EXPECT_EQ(GetLanguagePath().find("//"), std::string::npos);
    SetAppPath("");
    std::filesystem::remove_all(dir);
}
