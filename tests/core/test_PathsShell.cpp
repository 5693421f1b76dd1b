/*
 * Tests the parts of the path code that meet the desktop and the system: opening links, choosing
 * folders, finding user folders, checking rights, help pages and save names. The fixture puts a
 * recorder in place of the URL opener, so a test reads from Opened what would have been launched.
 * Several tests also change process-wide state, such as the language, the application path,
 * environment variables or the replace settings, and put it back at their end so that later tests
 * do not inherit it.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <vector>

#include "core/e_uHooks.h"
#include "core/e_uPaths.h"
#include "core/uSettingVars.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own folder with a subfolder whose name holds a space and a file that looks like
// a program, the two targets the opening rules must tell apart.
class PathsShell : public testing::Test {
protected:
    void SetUp() override
    {
        // One folder per test process: ctest runs the cases in parallel.
        Dir = fs::path(testing::TempDir()) /
              ("velmora-shell-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process numbers are reused, so a folder of the same name may be left from an earlier
        // run.
        fs::remove_all(Dir);
        fs::create_directories(Dir / "my folder");
        std::ofstream(Dir / "recovered.exe") << "MZ";
        // The hook keeps a pointer to this fixture, so it must not outlive the test; TearDown
        // resets the hooks for that reason.
        EngineHooks::OpenUrl = [this](const std::string& AUrl) {
            Opened.push_back(AUrl);
            return true;
        };
    }
    void TearDown() override
    {
        EngineHooks::ResetToDefaults();
    }
    TScratchDir Scratch{"velmora-shell"};
    fs::path Dir;
    std::vector<std::string> Opened;
};

}  // namespace

TEST_F(PathsShell, OnlyLinksAndFoldersAreEverOpened)
{
    // Web and mail links pass through unchanged, with the scheme matched in either case. A folder
    // becomes a file URL with its space encoded, so "my folder" ends in "my%20folder". An existing
    // file is refused both as a path and as a file URL, and a line break inside a link refuses the
    // whole link.
    const struct {
        std::string Target;
        std::string Url;  // empty: must not be opened
    } cases[] = {
        {"https://example.org/about?utm_nooverride=1", "https://example.org/about?utm_nooverride=1"},
        {"HTTP://example.org", "HTTP://example.org"},
        {"mailto:help@example.org", "mailto:help@example.org"},
        {(Dir / "my folder").string(), "file://" + Dir.string() + "/my%20folder"},
        {(Dir / "recovered.exe").string(), ""},
        {"file://" + (Dir / "recovered.exe").string(), ""},
        {"javascript:alert(1)", ""},
        {"recovered.exe", ""},
        {"https://example.org/\nx", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        // The recorder collects across calls, so it is emptied before the next target.
        Opened.clear();
        ShellOpen(c.Target);
        if (c.Url.empty())
            EXPECT_TRUE(Opened.empty());
        else
            EXPECT_EQ(Opened, std::vector<std::string>{c.Url});
    }
}

TEST_F(PathsShell, TargetFolderMustBeAWritableLocalFolder)
{
    EXPECT_TRUE(IsValidTargetFolder(Dir.string()));
    EXPECT_TRUE(IsValidTargetFolder((Dir / "my folder").string()));
    EXPECT_FALSE(IsValidTargetFolder(""));
    // The root, /proc and /sys are existing folders, and root may even be able to write to "/", so
    // existence and access rights alone would not refuse them.
    EXPECT_FALSE(IsValidTargetFolder("/"));
    EXPECT_FALSE(IsValidTargetFolder((Dir / "recovered.exe").string()));
    EXPECT_FALSE(IsValidTargetFolder((Dir / "missing").string()));
    EXPECT_FALSE(IsValidTargetFolder("/proc"));
    EXPECT_FALSE(IsValidTargetFolder("/sys"));
}

TEST_F(PathsShell, PickedFolderCountsOnlyWhenFilesMayGoThere)
{
    std::string picked;
    // The hook reads picked by reference, so the loop changes the dialog's answer without setting
    // the hook again.
    EngineHooks::BrowseForFolder = [&] { return picked; };
    for (const auto& [folder, want] : {std::pair<std::string, bool>{Dir.string(), true},
                                       {"/", false}, {"/proc", false}, {"", false},
                                       {(Dir / "recovered.exe").string(), false}}) {
        SCOPED_TRACE(folder);
        picked = folder;
        // A refused folder comes back as an empty string, the same result as when the dialog
        // returns nothing.
        EXPECT_EQ(BrowseForTargetFolder(), want ? folder : std::string());
    }
}

TEST_F(PathsShell, ListsFilesByExtensionWithoutFolders)
{
    std::ofstream(Dir / "English.lng") << "x";
    std::ofstream(Dir / "French.LNG") << "x";
    std::ofstream(Dir / "notes.txt") << "x";
    // This name matches the extension, so only a check of the entry's type keeps it out of the
    // list.
    fs::create_directory(Dir / "folder.lng");
    auto names = ListFilesByExt(Dir.string() + "/", "lng");
    // Directory order is unspecified, hence the sort before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"English.lng", "French.LNG"}));
    EXPECT_TRUE(ListFilesByExt((Dir / "missing").string(), "lng").empty());
}

TEST_F(PathsShell, SpecialFoldersComeFromTheXdgUserFolders)
{
    // The old values are copied into strings at once, because setenv may invalidate the pointers
    // that getenv returned.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    fs::create_directories(Dir / "cfg");
    fs::create_directories(Dir / "Bilder");
    fs::create_directories(Dir / "Desktop");
    // The Pictures entry tests three things together: the comment line is skipped, $HOME is
    // expanded, and a translated folder name wins over the default one. Desktop has no entry here,
    // so its default name under HOME is expected.
    std::ofstream(Dir / "cfg" / "user-dirs.dirs") << "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    ::setenv("HOME", Dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Dir / "cfg").c_str(), 1);
    EXPECT_EQ(GetSpecialFolderPath(39), (Dir / "Bilder").string());
    EXPECT_EQ(GetSpecialFolderPath(0), (Dir / "Desktop").string());  // the default name
    EXPECT_EQ(GetSpecialFolderPath(5), "");                          // no such folder
    EXPECT_EQ(GetSpecialFolderPath(1), "");
    ::setenv("HOME", savedHome.c_str(), 1);
    // An unset variable differs from an empty one, so it is removed again if it was not there
    // before.
    if (oldConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(PathsAdmin, AdminMeansTheBlockDevicesCanBeRead)
{
    // Without root the child below could not change its user, so there would be nothing to
    // compare.
    if (!fs::exists("/sys/block") || ::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop the rights in a child";
    // Root counts only where the devices really open (a container may
    // forbid them even to root).
    bool canOpen = false;
    // Tries the whole disks itself and takes that as the expected answer. Other entries, such as
    // loop devices, are passed over because they say nothing about access to real disks.
    for (const auto& e : fs::directory_iterator("/sys/block")) {
        const std::string n = e.path().filename();
        if (n.rfind("sd", 0) != 0 && n.rfind("vd", 0) != 0 && n.rfind("nvme", 0) != 0)
            continue;
        const int fd = ::open(("/dev/" + n).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            canOpen = true;
            ::close(fd);
        }
    }
    EXPECT_EQ(IsUserAdmin(), canOpen);
    // The same process without root's rights cannot read the disks.
    const pid_t pid = ::fork();
    // The rights are dropped in a child because the test process could not take them back
    // afterwards.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: after setuid the process no longer has the right to change it.
        // Exit code 2 means the rights could not be dropped, 1 that the check still reports admin,
        // and 0 the expected answer. _exit keeps the child from running the test framework's own
        // shutdown.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(IsUserAdmin() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PathsShell, MakersLinksUseHttpsForEveryLanguageGroup)
{
    const std::string saved = MainLanguage;
    for (const char* language : {"English", "russian", "UKRAINIAN", "Deutsch", ""}) {
        SCOPED_TRACE(language);
        MainLanguage = language;
        EXPECT_EQ(GetHomePageLink().rfind("https://", 0), 0u);
        EXPECT_EQ(GetAboutPageUrl().rfind("https://", 0), 0u);
        EXPECT_NE(GetAboutPageUrl().find("/about?utm_nooverride=1"), std::string::npos);
        // The address is joined from a home page and a path, and this catches a doubled slash at
        // the joint.
        EXPECT_EQ(GetAboutPageUrl().find("//about"), std::string::npos);
        EXPECT_EQ(GetHomePageCaption().find('/'), std::string::npos);
        EXPECT_NE(GetSupportEmail().find('@'), std::string::npos);
        for (std::uint8_t n = 0; n <= 4; ++n)
            EXPECT_EQ(GetCommunityLinkUrl(n), "");
    }
    MainLanguage = "Russian";
    EXPECT_TRUE(IsRussianOrUkrainian());
    MainLanguage = "English";
    EXPECT_FALSE(IsRussianOrUkrainian());
    EXPECT_EQ(StripUrlScheme("https://a.org//"), "a.org/");
    EXPECT_EQ(StripUrlScheme("http://a.org/"), "a.org");
    Opened.clear();
    OpenCommunityLink(0);
    OpenCommunityLink(9);  // the mail address alone is no link: nothing opens
    EXPECT_TRUE(Opened.empty());
    MainLanguage = saved;
}

TEST_F(PathsShell, HelpTopicsOpenOnlyTheProgramsOwnPages)
{
    SetAppPath(Dir.string());
    fs::create_directories(Dir / "help");
    std::ofstream(Dir / "help" / "recovery.html") << "<p>help</p>";
    ShowHelpTopic("recovery");
    ShowHelpTopic("../recovered");
    ShowHelpTopic("missing");
    ShowHelpTopic("recovery.htm");  // the topic names that the windows use
    // Two of the four calls open a page: the topic with and without ".htm" leads to the same .html
    // file.
    EXPECT_EQ(Opened, (std::vector<std::string>{"file://" + Dir.string() + "/help/recovery.html",
                                                "file://" + Dir.string() + "/help/recovery.html"}));
    SetAppPath("");
}

// Every help topic a window's Help button names opens a page of the
// built program: a missing page would make that button do nothing.
TEST_F(PathsShell, EveryHelpTopicOfTheWindowsHasItsPage)
{
    // Captures the name without its ending from quoted literals, so "recovery.htm" in a source
    // text yields recovery.
    const std::regex Topic("\"([a-z_]+)\\.htm\"");
    std::set<std::string> Topics;
    for (const char* Folder : {"ui", "preview", "recovery"})
        for (const auto& E : fs::recursive_directory_iterator(fs::path(VELMORA_SOURCE_DIR) / Folder)) {
            if (E.path().extension() != ".cpp")
                continue;
            std::ifstream In(E.path());
            const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator M(Text.begin(), Text.end(), Topic), End; M != End; ++M)
                Topics.insert((*M)[1].str());
        }
    // If the pattern or the folders stopped matching, the loop below would pass without checking a
    // page; this minimum prevents that.
    ASSERT_GE(Topics.size(), 10u);
    SetAppPath(VELMORA_BINARY_DIR "/");
    for (const std::string& T : Topics) {
        SCOPED_TRACE(T);
        Opened.clear();
        ShowHelpTopic(T + ".htm");
        EXPECT_EQ(Opened.size(), 1u);
    }
    SetAppPath("");
}

TEST_F(PathsShell, SaveNamesAreCheckedReplacedOrAskedFor)
{
    const bool savedReplace = MasterRecoveryCanReplaceSymbols;
    const std::string savedSymbol = MasterRecoveryUnknownSymbols;
    int asked = 0;
    // Stands for the rename dialog: it counts its calls and answers with a name that has to be
    // cleaned again.
    EngineHooks::ShowRename = [&](bool, std::string& AName) {
        ++asked;
        AName = "..";  // the dialog let through what only Linux refuses
        return 1;
    };
    // With Replace set, the name is repaired in place and the dialog stays closed. An empty Symbol
    // falls back to the underscore. In the last row the dialog is asked once, and its answer ".."
    // becomes "__".
    const struct {
        std::string Name;
        bool Replace;
        std::string Symbol;
        std::int32_t Result;
        std::string After;
        int Asked;
    } cases[] = {
        {"fine.txt", false, "_", 1, "fine.txt", 0},
        {"a?b:c", true, "_", 1, "a_b_c", 0},
        {"a?b:c", true, "#", 1, "a#b#c", 0},
        {"a?b", true, "", 1, "a_b", 0},
        {"..", true, "_", 1, "__", 0},
        {"a\nb", true, "-", 1, "a-b", 0},
        {"a?b", false, "_", 1, "__", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MasterRecoveryCanReplaceSymbols = c.Replace;
        MasterRecoveryUnknownSymbols = c.Symbol;
        asked = 0;
        std::string name = c.Name;
        EXPECT_EQ(ValidateSaveFileName(name, false), c.Result);
        EXPECT_EQ(name, c.After);
        EXPECT_EQ(asked, c.Asked);
    }
    // Skip from the dialog (and the headless default) writes nothing.
    MasterRecoveryCanReplaceSymbols = false;
    // Drops the dialog above, so the default hook answers; the expected 7 is the skip result.
    EngineHooks::ResetToDefaults();
    std::string name = "a|b";
    EXPECT_EQ(ValidateSaveFileName(name, true), 7);
    MasterRecoveryCanReplaceSymbols = savedReplace;
    MasterRecoveryUnknownSymbols = savedSymbol;
}
