/*
 * Checks how the program's settings are loaded, saved and located. SettingsTable() ties each
 * section and key to a global variable and its default, so many tests loop over the table and a
 * new setting is covered without further code. The fixture points the settings file at a folder of
 * its own and clears the variables; a test then writes a file or sets variables, calls
 * LoadSettings or SaveSettings, and looks at the globals or the file's text. The variables, hooks,
 * file name and application path are shared by the whole process, so what a test changes must be
 * put back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uIniFile.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"

namespace {

std::string ReadAll(const std::string& AFileName)
{
    std::ifstream f(AFileName, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteAll(const std::string& AFileName, const std::string& AText)
{
    // Opening for output empties an existing file, so each call replaces the whole text.
    std::ofstream f(AFileName, std::ios::binary);
    f << AText;
}

// Every variable to a value unlike its default.
void SetDistinctValues()
{
    // The running number makes every text differ, so two settings that swap places are noticed.
    // Texts also carry a comma, quotes and a non-ASCII letter to strain the file format. An
    // integer with default 130 as tenth entry becomes 1140; a boolean takes the opposite of its
    // default.
    int n = 0;
    for (const TSettingDef& d : SettingsTable()) {
        ++n;
        switch (d.Kind) {
        case TSettingKind::skString:
        case TSettingKind::skSecret:
            *d.Text = std::string(d.Key) + " #" + std::to_string(n) + ", \"q\" = é";
            break;
        case TSettingKind::skInteger:
            *d.Integer = d.DefaultInteger + 1000 + n;
            break;
        case TSettingKind::skBoolean:
            *d.Boolean = d.DefaultInteger == 0;
            break;
        }
    }
}

// Sets empty, zero and false, not the defaults, so a value seen after a load was put there by
// LoadSettings.
void ClearVariables()
{
    for (const TSettingDef& d : SettingsTable()) {
        if (d.Text)
            d.Text->clear();
        if (d.Integer)
            *d.Integer = 0;
        if (d.Boolean)
            *d.Boolean = false;
    }
}

// Gives each test a folder named after the process and the test, so parallel runs do not share a
// file.
class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        Dir = std::filesystem::temp_directory_path() /
              ("velmora-settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        FileName = (Dir / "Settings.ini").string();
        SetSettingsFileName(FileName);
        EngineHooks::ResetToDefaults();
        ClearVariables();
    }
    void TearDown() override
    {
        // An empty name drops the override, and GetSettingsFileName works out the location again.
        SetSettingsFileName("");
        EngineHooks::ResetToDefaults();
        std::filesystem::remove_all(Dir);
    }
    std::filesystem::path Dir;
    std::string FileName;
};

}  // namespace

TEST_F(Settings, TableCoversEverySectionAndHasNoDuplicateKeys)
{
    std::map<std::string, int> perSection;
    std::set<std::string> keys;
    for (const TSettingDef& d : SettingsTable()) {
        ++perSection[d.Section];
        // Uniqueness counts per section: Password stands in both Master_FTP and Master_FTP_Proxy.
        EXPECT_TRUE(keys.insert(std::string(d.Section) + "/" + d.Key).second) << d.Key;
        // Exactly one of the three pointers must be set, since the loops here choose how to treat
        // an entry by the first one that is not null.
        int set = (d.Text != nullptr) + (d.Integer != nullptr) + (d.Boolean != nullptr);
        EXPECT_EQ(set, 1) << d.Key;
    }
    const std::map<std::string, int> expected = {
        {"Main", 14},         {"FileList", 10},         {"FileListDisks", 8}, {"Preview", 1},
        {"RecoveryList", 8},  {"HexViewer", 7},         {"Properties", 1},    {"Master", 2},
        {"Master_Recovery", 7}, {"Master_ZIP", 1},      {"Master_FTP", 7},    {"Master_FTP_Proxy", 5},
        {"MountImage", 1},    {"Find", 13},
    };
    // Adding or removing a setting means changing its section's count here too.
    EXPECT_EQ(perSection, expected);
}

TEST_F(Settings, MissingFileGivesEveryDefault)
{
    // Starts from values that are not the defaults, so a variable the load leaves untouched fails
    // the comparison.
    SetDistinctValues();
    LoadSettings();
    for (const TSettingDef& d : SettingsTable()) {
        SCOPED_TRACE(std::string(d.Section) + "/" + d.Key);
        if (d.Integer) {
            EXPECT_EQ(*d.Integer, d.DefaultInteger);
        } else if (d.Boolean) {
            // A boolean's default is kept in DefaultInteger, where anything but 0 means true.
            EXPECT_EQ(*d.Boolean, d.DefaultInteger != 0);
        } else if (d.Kind == TSettingKind::skString && d.Text != &MainLanguage) {
            EXPECT_EQ(*d.Text, d.DefaultText);
        } else if (d.Kind == TSettingKind::skSecret) {
            EXPECT_EQ(*d.Text, "");
        }
    }
    EXPECT_EQ(MainWidth, 1024);
    EXPECT_EQ(MainHeight, 768);
    EXPECT_TRUE(MainMaximize);
    EXPECT_EQ(MasterRecoveryUnknownSymbols, "_");
    EXPECT_FALSE(MainLanguage.empty());  // the default language
}

TEST_F(Settings, FirstStartCentresTheWindow)
{
    LoadSettings(1921, 1080);
    // 1921 - 1024 = 897, halved to 448; from the top it is (1080 - 768) / 2 = 156.
    EXPECT_EQ(MainLeft, (1921 - 1024) / 2);
    EXPECT_EQ(MainTop, (1080 - 768) / 2);
    // A window larger than the screen: the division drops toward zero.
    WriteAll(FileName, "[Main]\nWidth=1500\nHeight=900\n");
    LoadSettings(1201, 800);
    // 1201 - 1500 = -299, and half of it is -149, where rounding down would give -150.
    EXPECT_EQ(MainLeft, -149);
    EXPECT_EQ(MainTop, -50);
    // A file naming a language keeps its position, even 0.
    WriteAll(FileName, "[Main]\nLanguage=Deutsch\nLeft=0\nTop=0\n");
    LoadSettings(1920, 1080);
    EXPECT_EQ(MainLanguage, "Deutsch");
    EXPECT_EQ(MainLeft, 0);
    EXPECT_EQ(MainTop, 0);
}

TEST_F(Settings, EverySettingSurvivesWriteAndRead)
{
    std::map<std::string, std::string> secrets;
    // A map stands in for the secret store. Returning true reports the password as stored, and
    // LoadSecret answers nullopt for a key it does not hold.
    EngineHooks::SaveSecret = [&](const std::string& k, const std::string& v) {
        secrets[k] = v;
        return true;
    };
    EngineHooks::LoadSecret = [&](const std::string& k) -> std::optional<std::string> {
        auto it = secrets.find(k);
        if (it == secrets.end())
            return std::nullopt;
        return it->second;
    };
    SetDistinctValues();
    // Loading turns values such as 1000 + n into 1 for these two, so they need one that survives
    // the trip; -1 does.
    FileListSortRevers = -1;
    FileListDisksSortRevers = -1;
    MasterFTPServerName = "ftp.example.org:2121";
    // Separators, quotes and a line break inside one value must not split it or start a new line
    // in the file.
    FindSearchText = "a,b;c=\"d\"\nline two";
    SaveSettings();
    // Remembers the values as text under Key@Section before ClearVariables wipes them; the loop
    // after the load compares against this copy.
    std::map<std::string, std::string> saved;
    for (const TSettingDef& d : SettingsTable()) {
        if (d.Text)
            saved[d.Key + std::string("@") + d.Section] = *d.Text;
        else if (d.Integer)
            saved[d.Key + std::string("@") + d.Section] = std::to_string(*d.Integer);
        else
            saved[d.Key + std::string("@") + d.Section] = *d.Boolean ? "1" : "0";
    }
    ClearVariables();
    LoadSettings();
    for (const TSettingDef& d : SettingsTable()) {
        SCOPED_TRACE(std::string(d.Section) + "/" + d.Key);
        const std::string& want = saved[d.Key + std::string("@") + d.Section];
        if (d.Text)
            EXPECT_EQ(*d.Text, want);
        else if (d.Integer)
            EXPECT_EQ(std::to_string(*d.Integer), want);
        else
            EXPECT_EQ(*d.Boolean ? "1" : "0", want);
    }
    // The passwords went to the secret store, never into the file.
    const std::string text = ReadAll(FileName);
    EXPECT_EQ(secrets[SettingsSecretFTPPassword], saved["Password@Master_FTP"]);
    EXPECT_EQ(secrets[SettingsSecretFTPProxyPassword], saved["Password@Master_FTP_Proxy"]);
    // SetDistinctValues began each password with its key, so "Password #" in the file would be a
    // password in clear.
    EXPECT_EQ(text.find("Password #"), std::string::npos);
    // The leading line break keeps RememberPassword= from matching.
    EXPECT_EQ(text.find("\nPassword="), std::string::npos);
    EXPECT_NE(text.find("RememberPassword="), std::string::npos);
    // The FTP server, user and folder names are kept scrambled.
    EXPECT_EQ(text.find("ftp.example.org"), std::string::npos);
    EXPECT_NE(text.find("\nServerName=" + ScrambleSetting("ftp.example.org:2121", true) + "\n"),
              std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(FileName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Settings, PasswordsAreNotRememberedWithoutASecretStore)
{
    // SetUp has reset the hooks and this test installs no store of its own.
    MasterFTPPassword = "s3cret";
    MasterFTPProxyPassword = "pr0xy";
    // An older file holding a password in clear loses it on the next save.
    WriteAll(FileName, "[Master_FTP]\nPassword=old-clear\n[Master_FTP_Proxy]\npassword=old-proxy\n");
    // One old key is written "password", so the removal must also work when the case differs.
    SaveSettings();
    const std::string text = ReadAll(FileName);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("pr0xy"), std::string::npos);
    EXPECT_EQ(text.find("old-"), std::string::npos);
    EXPECT_EQ(text.find("\nPassword="), std::string::npos);
    EXPECT_EQ(text.find("\npassword="), std::string::npos);
    // The variables still hold the passwords set above; only the load can empty them.
    LoadSettings();
    EXPECT_EQ(MasterFTPPassword, "");
    EXPECT_EQ(MasterFTPProxyPassword, "");
}

TEST_F(Settings, SortReversRulesAndBadNumbers)
{
    struct Case {
        const char* Value;
        // The two file lists keep -1 and turn the other values into 1. The recovery list takes any
        // integer as it is, 5 and 0 included, and falls back to 1 for "x".
        int FileList, RecoveryList;
    } cases[] = {{"5", 1, 5}, {"-1", -1, -1}, {"0", 1, 0}, {"x", 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        WriteAll(FileName, std::string("[FileList]\nSortRevers=") + c.Value +
                               "\n[FileListDisks]\nSortRevers=" + c.Value +
                               "\n[RecoveryList]\nSortRevers=" + c.Value +
                               "\n[Main]\nMaximize=yes\nWidth=0x400\nTreeWidth=$10\n");
        LoadSettings();
        EXPECT_EQ(FileListSortRevers, c.FileList);
        EXPECT_EQ(FileListDisksSortRevers, c.FileList);
        EXPECT_EQ(RecoveryListSortRevers, c.RecoveryList);
        EXPECT_TRUE(MainMaximize);  // "yes" is no integer: the default
        EXPECT_EQ(MainWidth, 1024);
        // "$10" is read as hexadecimal, giving 16.
        EXPECT_EQ(MainTreeWidth, 16);
    }
}

TEST_F(Settings, EngineerModeIsWrittenOnlyWhenOn)
{
    MainEngineerMode = true;
    SaveSettings();
    MainEngineerMode = false;
    SaveSettings();  // leaves the 1 written before
    MainEngineerMode = false;
    LoadSettings();
    EXPECT_TRUE(MainEngineerMode);
    // Without the old file there is no earlier 1 to keep, so the key must be absent.
    std::filesystem::remove(FileName);
    MainEngineerMode = false;
    SaveSettings();
    EXPECT_EQ(ReadAll(FileName).find("EngineerMode"), std::string::npos);
}

TEST_F(Settings, DamagedOrUnreadableFileGivesDefaults)
{
    std::string junk = "[Main]\nWidth=\xFF\xFE\x00\x01garbage\n";
    // 131 is odd, so any 256 steps in a row produce every byte value once, zero and line breaks
    // included. The formula gives the same junk on each run.
    for (int i = 0; i < 2000; ++i)
        junk += static_cast<char>((i * 131 + 7) & 0xFF);
    WriteAll(FileName, junk);
    LoadSettings();
    EXPECT_EQ(MainWidth, 1024);
    EXPECT_EQ(MainHeight, 768);
    EXPECT_EQ(FileListColumnWidth[5], 130);

    std::filesystem::remove(FileName);
    std::filesystem::create_directory(FileName);  // a folder where the file should be
    // 5 is not the default, so 1024 afterwards shows that the failed read still reset the
    // variable.
    MainWidth = 5;
    LoadSettings();
    EXPECT_EQ(MainWidth, 1024);
    SaveSettings();  // cannot replace a folder: ignored, no crash
}

TEST_F(Settings, UnknownKeysStayAndTheFolderIsCreated)
{
    const std::string nested = (Dir / "a" / "velmora" / "Settings.ini").string();
    SetSettingsFileName(nested);
    LoadSettings();
    SaveSettings();
    ASSERT_TRUE(std::filesystem::exists(nested));
    std::string text = ReadAll(nested);
    WriteAll(nested, text + "[Extra]\nKeep=me\n");
    // The section added by hand is unknown to the table, so it lasts only if saving starts from
    // the file's present content.
    SaveSettings();
    TIniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(nested));
    EXPECT_EQ(ini.ReadString("Extra", "Keep"), "me");
}

TEST_F(Settings, DefaultLocationFollowsXdgConfigHome)
{
    SetSettingsFileName("");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv. The variable is restored
    // before the checks, so a failing one leaves the environment as it was.
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    const std::string name = GetSettingsFileName();
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    // Unless a private portable copy lies beside the test program.
    if (name.find("/tests/Settings.ini") == std::string::npos) {
        EXPECT_EQ(name, (Dir / "velmora" / "Settings.ini").string());
    }
}

TEST_F(Settings, PortableCopyOnlyInAFolderNoOneElseCanWrite)
{
    SetSettingsFileName("");
    const std::filesystem::path app = Dir / "app";
    std::filesystem::create_directories(app);
    ::chmod(app.c_str(), 0700);
    WriteAll((app / "Settings.ini").string(), "[Main]\nWidth=640\n");
    ::chmod((app / "Settings.ini").c_str(), 0600);
    SetAppPath(app.string());
    EXPECT_EQ(GetSettingsFileName(), (app / "Settings.ini").string());
    LoadSettings();
    // 640 differs from the default 1024, so the portable file was really read.
    EXPECT_EQ(MainWidth, 640);
    // A folder others can write, or a file others can write: not trusted.
    ::chmod(app.c_str(), 0777);
    EXPECT_NE(GetSettingsFileName(), (app / "Settings.ini").string());
    ::chmod(app.c_str(), 0700);
    ::chmod((app / "Settings.ini").c_str(), 0666);
    // The folder is back at 0700 by now, so the file's own mode 0666 alone decides.
    EXPECT_NE(GetSettingsFileName(), (app / "Settings.ini").string());
    // A link in place of the file is not followed.
    std::filesystem::remove(app / "Settings.ini");
    WriteAll((Dir / "elsewhere.ini").string(), "[Main]\nWidth=1\n");
    std::filesystem::create_symlink(Dir / "elsewhere.ini", app / "Settings.ini");
    EXPECT_NE(GetSettingsFileName(), (app / "Settings.ini").string());
    // TearDown does not reset the application path, so it is cleared here for later tests.
    SetAppPath("");
}
