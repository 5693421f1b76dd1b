/*
 * Keeps the program's settings in plain global variables and moves them between those variables,
 * an ini file and a secret store reached through hooks. One table ties each variable to its
 * section, key, kind and default, and both loading and saving walk that table, so a new setting
 * needs a variable and a table entry but no new load or save code. The file name is worked out at
 * each load and save: an explicit override first, then a private copy beside the program, then the
 * user's configuration folder. LoadSettings has to run before the variables hold stored values or
 * table defaults.
 */
#include "uSettingVars.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e_uFormat.h"
#include "e_uHooks.h"
#include "e_uIniFile.h"
#include "e_uLanguage.h"
#include "e_uPaths.h"

std::string MainLanguage;
// Zero until LoadSettings runs; the first-start size and position come from the table and from the
// centring step there, not from here.
int MainLeft, MainTop, MainWidth, MainHeight;
bool MainMaximize;
int MainTreeWidth, MainRightPanelsWidth;
// The panels a window made before any LoadSettings shows are those of a
// first start.
bool MainFindFileBar = true, MainImageBar, MainWhereBar = true, MainEncryptedInColor, MainDontAskOnClose,
    MainEngineerMode;
int FileListTab, FileListViewStyle, FileListSortIndex, FileListSortRevers;
std::array<int, 6> FileListColumnWidth;
int FileListDisksViewStyle, FileListDisksSortIndex, FileListDisksSortRevers;
std::array<int, 5> FileListDisksColumnWidth;
// Starts with the same value as its table default, so a window made before LoadSettings agrees
// with a first start.
bool PreviewIsOn = true;
bool RecoveryListIsOn;
int RecoveryListHeight, RecoveryListViewStyle, RecoveryListSortIndex, RecoveryListSortRevers;
std::array<int, 3> RecoveryListColumnWidth;
int HexViewerLeft, HexViewerTop, HexViewerWidth, HexViewerHeight;
bool HexViewerMaximize, HexViewerInfoIsOn, HexViewerGotoIsOn;
bool PropertiesSystemAttributes;
bool MasterShowOnStartup, MasterAutoClose;
int MasterRecoveryType;
bool MasterRecoveryRemember;
std::string MasterRecoveryPath;
bool MasterRecoveryFolders, MasterRecoveryADS, MasterRecoveryCanReplaceSymbols;
std::string MasterRecoveryUnknownSymbols;
std::string MasterZIPFile;
std::string MasterFTPServerName, MasterFTPUserName, MasterFTPPassword;
bool MasterFTPRememberPassword;
std::string MasterFTPRemoteDir;
bool MasterFTPPassiveMode;
bool MasterFTPUseTLS;
bool MasterFTPProxyUse;
std::string MasterFTPProxyServerName, MasterFTPProxyUserName, MasterFTPProxyPassword;
bool MasterFTPProxyRememberPassword;
std::string MountImageCreate;
bool FindAdvanced;
std::string FindSearchText;
bool FindCaseSensitive, FindWholeWords, FindHiddenFiles, FindSystemFiles, FindBySize;
int FindSizeType, FindSizeAtLeast, FindSizeSpecify;
bool FindByDate;
int FindDateCreated, FindDateType;

// The names under which the secret hooks store and find the passwords. Changing one would leave a
// password saved under the old name unfound.
const char* const SettingsSecretFTPPassword = "Master_FTP/Password";
const char* const SettingsSecretFTPProxyPassword = "Master_FTP_Proxy/Password";

namespace {

// The entry holds the address of AVar, not its value, so loading writes straight into the global
// and saving reads whatever it holds at that moment. AVar must therefore outlive the table, as the
// globals here do.
TSettingDef Str(const char* ASection, const char* AKey, std::string& AVar,
                const char* ADefault = "")
{
    TSettingDef d{ASection, AKey, TSettingKind::skString};
    d.Text = &AVar;
    d.DefaultText = ADefault;
    return d;
}

// A text the file holds in its scrambled form (the FTP server, user and
// folder names): not a protection, it only keeps them from being read at a
// glance.
TSettingDef Scrambled(const char* ASection, const char* AKey, std::string& AVar)
{
    TSettingDef d = Str(ASection, AKey, AVar);
    d.Scrambled = true;
    return d;
}

// Same binding by address as Str, with the number to use when the file has no value for the key.
TSettingDef Int(const char* ASection, const char* AKey, int& AVar, int ADefault)
{
    TSettingDef d{ASection, AKey, TSettingKind::skInteger};
    d.Integer = &AVar;
    d.DefaultInteger = ADefault;
    return d;
}

// The default shares the integer field as 1 or 0; LoadSettings turns it back with a comparison
// against 0.
TSettingDef Bool(const char* ASection, const char* AKey, bool& AVar, bool ADefault)
{
    TSettingDef d{ASection, AKey, TSettingKind::skBoolean};
    d.Boolean = &AVar;
    d.DefaultInteger = ADefault ? 1 : 0;
    return d;
}

// ASection and AKey serve only to remove such a key from the ini file on saving; the value itself
// travels through the hooks under ASecretKey. There is no default: without a stored secret the
// text ends up empty.
TSettingDef Secret(const char* ASection, const char* AKey, std::string& AVar,
                   const char* ASecretKey)
{
    TSettingDef d{ASection, AKey, TSettingKind::skSecret};
    d.Text = &AVar;
    d.SecretKey = ASecretKey;
    return d;
}

// Adds one integer entry per column, each bound to its own array element. With N = 3 the keys run
// from "Column0Width" to "Column2Width".
template <std::size_t N>
void Columns(std::vector<TSettingDef>& ATable, const char* ASection, std::array<int, N>& AVar,
             const std::array<int, N>& ADefaults)
{
    // Key names live as long as the table.
    static const char* const Keys[] = {"Column0Width", "Column1Width", "Column2Width",
                                       "Column3Width", "Column4Width", "Column5Width"};
    // Stops the build if a list gets more columns than there are key names, instead of reading
    // past the end of Keys. A seventh column needs a seventh name first.
    static_assert(N <= sizeof Keys / sizeof Keys[0]);
    for (std::size_t i = 0; i < N; ++i)
        ATable.push_back(Int(ASection, Keys[i], AVar[i], ADefaults[i]));
}

// Builds the entries once for SettingsTable. Section and key names are the file format: renaming
// one makes existing files fall back to the default for that setting.
std::vector<TSettingDef> MakeSettingsTable()
{
    std::vector<TSettingDef> t;
    // The empty default matters: LoadSettings takes an empty language as the sign of a first
    // start.
    t.push_back(Str("Main", "Language", MainLanguage));
    // On a first start with a known screen size, this 0 and the one for "Top" are replaced by a
    // centred position.
    t.push_back(Int("Main", "Left", MainLeft, 0));
    t.push_back(Int("Main", "Top", MainTop, 0));
    t.push_back(Int("Main", "Width", MainWidth, 1024));
    t.push_back(Int("Main", "Height", MainHeight, 768));
    t.push_back(Bool("Main", "Maximize", MainMaximize, true));
    t.push_back(Int("Main", "TreeWidth", MainTreeWidth, 280));
    t.push_back(Int("Main", "RightPanelsWidth", MainRightPanelsWidth, 200));
    t.push_back(Bool("Main", "FindFileBar", MainFindFileBar, true));
    t.push_back(Bool("Main", "ImageBar", MainImageBar, false));
    t.push_back(Bool("Main", "WhereBar", MainWhereBar, true));
    t.push_back(Bool("Main", "EncryptedInColor", MainEncryptedInColor, true));
    t.push_back(Bool("Main", "DontAskOnClose", MainDontAskOnClose, false));
    t.push_back(Bool("Main", "EngineerMode", MainEngineerMode, false));

    t.push_back(Int("FileList", "Tab", FileListTab, 0));
    t.push_back(Int("FileList", "ViewStyle", FileListViewStyle, 2));
    t.push_back(Int("FileList", "SortIndex", FileListSortIndex, 0));
    // The sort direction is 1 or -1; LoadSettings turns other values into 1 for this list and for
    // the disks list.
    t.push_back(Int("FileList", "SortRevers", FileListSortRevers, 1));
    Columns<6>(t, "FileList", FileListColumnWidth, {200, 130, 90, 90, 130, 130});

    t.push_back(Int("FileListDisks", "ViewStyle", FileListDisksViewStyle, 4));
    t.push_back(Int("FileListDisks", "SortIndex", FileListDisksSortIndex, 0));
    t.push_back(Int("FileListDisks", "SortRevers", FileListDisksSortRevers, 1));
    Columns<5>(t, "FileListDisks", FileListDisksColumnWidth, {200, 160, 90, 90, 110});

    t.push_back(Bool("Preview", "IsOn", PreviewIsOn, true));

    t.push_back(Bool("RecoveryList", "IsOn", RecoveryListIsOn, false));
    t.push_back(Int("RecoveryList", "Height", RecoveryListHeight, 300));
    t.push_back(Int("RecoveryList", "ViewStyle", RecoveryListViewStyle, 3));
    t.push_back(Int("RecoveryList", "SortIndex", RecoveryListSortIndex, 0));
    t.push_back(Int("RecoveryList", "SortRevers", RecoveryListSortRevers, 1));
    Columns<3>(t, "RecoveryList", RecoveryListColumnWidth, {200, 160, 90});

    t.push_back(Int("HexViewer", "Left", HexViewerLeft, 100));
    t.push_back(Int("HexViewer", "Top", HexViewerTop, 100));
    t.push_back(Int("HexViewer", "Width", HexViewerWidth, 960));
    t.push_back(Int("HexViewer", "Height", HexViewerHeight, 600));
    t.push_back(Bool("HexViewer", "Maximize", HexViewerMaximize, true));
    t.push_back(Bool("HexViewer", "InfoIsOn", HexViewerInfoIsOn, true));
    t.push_back(Bool("HexViewer", "GotoIsOn", HexViewerGotoIsOn, true));

    t.push_back(Bool("Properties", "SystemAttributes", PropertiesSystemAttributes, false));

    t.push_back(Bool("Master", "ShowOnStartup", MasterShowOnStartup, true));
    t.push_back(Bool("Master", "AutoClose", MasterAutoClose, false));

    t.push_back(Int("Master_Recovery", "Type", MasterRecoveryType, 0));
    t.push_back(Bool("Master_Recovery", "Remember", MasterRecoveryRemember, false));
    t.push_back(Str("Master_Recovery", "Path", MasterRecoveryPath));
    t.push_back(Bool("Master_Recovery", "Folders", MasterRecoveryFolders, true));
    t.push_back(Bool("Master_Recovery", "ADS", MasterRecoveryADS, true));
    t.push_back(Bool("Master_Recovery", "CanReplaceSymbols", MasterRecoveryCanReplaceSymbols,
                     false));
    t.push_back(Str("Master_Recovery", "UnknownSymbols", MasterRecoveryUnknownSymbols, "_"));

    t.push_back(Str("Master_ZIP", "File", MasterZIPFile));

    t.push_back(Scrambled("Master_FTP", "ServerName", MasterFTPServerName));
    t.push_back(Scrambled("Master_FTP", "UserName", MasterFTPUserName));
    // The section and key here match the text of the secret name, but they are separate arguments
    // and go to different places: the pair to the ini file, the constant to the hooks.
    t.push_back(Secret("Master_FTP", "Password", MasterFTPPassword, SettingsSecretFTPPassword));
    t.push_back(Bool("Master_FTP", "RememberPassword", MasterFTPRememberPassword, false));
    t.push_back(Scrambled("Master_FTP", "RemoteDir", MasterFTPRemoteDir));
    t.push_back(Bool("Master_FTP", "PassiveMode", MasterFTPPassiveMode, true));
    t.push_back(Bool("Master_FTP", "UseTLS", MasterFTPUseTLS, true));

    t.push_back(Bool("Master_FTP_Proxy", "Use", MasterFTPProxyUse, false));
    t.push_back(Scrambled("Master_FTP_Proxy", "ServerName", MasterFTPProxyServerName));
    t.push_back(Scrambled("Master_FTP_Proxy", "UserName", MasterFTPProxyUserName));
    t.push_back(Secret("Master_FTP_Proxy", "Password", MasterFTPProxyPassword,
                       SettingsSecretFTPProxyPassword));
    t.push_back(Bool("Master_FTP_Proxy", "RememberPassword", MasterFTPProxyRememberPassword,
                     false));

    // The last folder of the create-image dialog; empty until one is chosen
    // (the dialog then starts in the user's home folder).
    t.push_back(Str("MountImage", "Create", MountImageCreate));

    t.push_back(Bool("Find", "Advanced", FindAdvanced, false));
    t.push_back(Str("Find", "Text", FindSearchText));
    t.push_back(Bool("Find", "CaseSensitive", FindCaseSensitive, false));
    t.push_back(Bool("Find", "WholeWords", FindWholeWords, false));
    t.push_back(Bool("Find", "HiddenFiles", FindHiddenFiles, true));
    t.push_back(Bool("Find", "SystemFiles", FindSystemFiles, true));
    t.push_back(Bool("Find", "BySize", FindBySize, false));
    t.push_back(Int("Find", "SizeType", FindSizeType, 0));
    t.push_back(Int("Find", "SizeAtLeast", FindSizeAtLeast, 0));
    t.push_back(Int("Find", "SizeSpecify", FindSizeSpecify, 0));
    t.push_back(Bool("Find", "ByDate", FindByDate, false));
    t.push_back(Int("Find", "DateCreated", FindDateCreated, 0));
    t.push_back(Int("Find", "DateType", FindDateType, 0));
    return t;
}

// Guards FileNameOverride, which is written by SetSettingsFileName and read by
// GetSettingsFileName; the setting variables are not under it.
std::mutex FileNameMutex;
std::string FileNameOverride;

// The effective user is the one whose rights apply when files are opened and created, so ownership
// checks and the home lookup both use it.
uid_t User()
{
    return ::geteuid();
}

// Tries HOME first, then the user's entry in the password database, and returns an empty string
// when neither gives a folder.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    // A relative HOME is passed over, since it would point to a different place whenever the
    // working directory changed.
    if (home != nullptr && home[0] == '/')
        return home;
    // The record belongs to the C library and a later lookup may overwrite it; returning a
    // std::string copies the path out in time.
    if (const passwd* pw = ::getpwuid(User()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return std::string();
}

// With XDG_CONFIG_HOME unset and a home of "/home/u" the result is "/home/u/.config/velmora".
// Without a home folder it is empty, which GetSettingsFileName passes on as "no settings file".
// The folder is not created here.
std::string ConfigFolder()
{
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg != nullptr && xdg[0] == '/') ? std::string(xdg) : std::string();
    if (base.empty()) {
        const std::string home = HomeFolder();
        if (home.empty())
            return std::string();
        base = home + "/.config";
    }
    return base + "/velmora";
}

// A "Settings.ini" beside the program counts only when nobody but the
// running user could have put it there or changed it.
bool IsPrivatePortableCopy(const std::string& AFolder, const std::string& AFileName)
{
    // The folder is tested as well as the file, because whoever can write to a folder can replace
    // a file in it whatever the file's own mode. A folder of mode 0755 passes, 0775 fails on the
    // group write bit.
    struct stat folder {}, file {};
    if (::stat(AFolder.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        folder.st_uid != User() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    // Uses lstat, so a symbolic link is seen as a link and fails the regular-file test, even if
    // its target would pass. A missing file also gives false.
    return ::lstat(AFileName.c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
           file.st_uid == User() && (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates each level from the top down, as mkdir makes only the last part of a path. For "/a/b" it
// tries "/a" at p = 2 and "/a/b" at p = 4. Results are ignored because existing levels fail
// harmlessly and keep their mode; an empty name does nothing.
void ForceFolders(const std::string& AFolder)
{
    // Starting at 1 skips the leading slash, which would otherwise give an empty prefix.
    for (std::size_t p = 1; p <= AFolder.size(); ++p)
        if (p == AFolder.size() || AFolder[p] == '/')
            ::mkdir(AFolder.substr(0, p).c_str(), 0700);
}

// Returns the part before the last slash, without the slash. Both "Settings.ini" and
// "/Settings.ini" give an empty string, for which ForceFolders has nothing to create.
std::string FolderOf(const std::string& AFileName)
{
    std::size_t slash = AFileName.rfind('/');
    return slash == std::string::npos ? std::string() : AFileName.substr(0, slash);
}

}  // namespace

// The table is built at the first call, and the language makes that initialisation happen once
// even with several threads. The entries are constant but the variables they point to are not.
const std::vector<TSettingDef>& SettingsTable()
{
    static const std::vector<TSettingDef> Table = MakeSettingsTable();
    return Table;
}

// Returns the first match of override, portable copy and configuration folder. An empty result
// means no file: LoadSettings then works from defaults and SaveSettings does nothing.
std::string GetSettingsFileName()
{
    try {
        {
            // The inner block releases the lock before the file system is queried below.
            std::lock_guard<std::mutex> lock(FileNameMutex);
            if (!FileNameOverride.empty())
                return FileNameOverride;
        }
        const std::string app = GetAppPath();
        // The name is appended without a separator, so GetAppPath has to end in a slash. A
        // portable copy is only picked up if it already exists; none is created.
        if (!app.empty() && IsPrivatePortableCopy(app, app + "Settings.ini"))
            return app + "Settings.ini";
        const std::string folder = ConfigFolder();
        return folder.empty() ? std::string() : folder + "/Settings.ini";
    } catch (...) {
        return std::string();
    }
}

// An empty name removes the override and brings back the normal search. Nothing is reloaded, so
// the call belongs before LoadSettings.
void SetSettingsFileName(const std::string& AFileName)
{
    try {
        std::lock_guard<std::mutex> lock(FileNameMutex);
        FileNameOverride = AFileName;
    } catch (...) {
    }
}

// Fills every table variable from the file or its default, then repairs values that depend on each
// other or have a limited range. The screen size is used only to centre the window on a first
// start; zero or negative sizes skip that.
void LoadSettings(int AScreenWidth, int AScreenHeight)
{
    try {
        TIniFile ini;
        const std::string fileName = GetSettingsFileName();
        if (!fileName.empty())
            ini.LoadFromFile(fileName);  // a missing or unreadable file reads as empty
        for (const TSettingDef& d : SettingsTable()) {
            switch (d.Kind) {
            case TSettingKind::skString:
                *d.Text = ini.ReadString(d.Section, d.Key, d.DefaultText);
                if (d.Scrambled)
                    *d.Text = ScrambleSetting(*d.Text, false);
                break;
            case TSettingKind::skInteger:
                *d.Integer = ini.ReadInteger(d.Section, d.Key, d.DefaultInteger);
                break;
            case TSettingKind::skBoolean:
                *d.Boolean = ini.ReadBool(d.Section, d.Key, d.DefaultInteger != 0);
                break;
            case TSettingKind::skSecret: {
                // Cleared first, so that a missing hook, a missing secret or an exception leaves
                // an empty password rather than an earlier one.
                d.Text->clear();
                // Has its own try so that a failing secret store doesn't end the loop and leave
                // the later settings unread.
                try {
                    if (EngineHooks::LoadSecret)
                        if (auto v = EngineHooks::LoadSecret(d.SecretKey))
                            *d.Text = *v;
                } catch (...) {
                }
                break;
            }
            }
        }
        // Must follow the loop, as it needs the language and the window size just read. Saving a
        // non-empty language later is what makes the next start count as not the first.
        if (MainLanguage.empty()) {
            MainLanguage = GetDefaultLanguage();
            if (AScreenWidth > 0 && AScreenHeight > 0) {
                // On a 1920 x 1080 screen the default 1024 x 768 window gets left 448 and top 156.
                // A window wider than the screen gets a negative left.
                MainLeft = (AScreenWidth - MainWidth) / 2;
                MainTop = (AScreenHeight - MainHeight) / 2;
            }
        }
        // Only -1 survives as the other direction; a 0 or 7 from an edited file becomes 1.
        if (FileListSortRevers != -1)
            FileListSortRevers = 1;
        if (FileListDisksSortRevers != -1)
            FileListDisksSortRevers = 1;
        ProcessMessages();
    } catch (...) {
        // The variables read so far keep their values.
    }
}

// Writes the current variables back through the same table. It returns nothing and swallows
// errors, so a caller can't learn from it whether the file was written.
void SaveSettings()
{
    try {
        const std::string fileName = GetSettingsFileName();
        if (fileName.empty())
            return;
        // Needed on a first save, when the configuration folder may not exist yet.
        ForceFolders(FolderOf(fileName));
        // Start from the file as it stands, so that keys this program does
        // not write stay.
        TIniFile ini;
        ini.LoadFromFile(fileName);
        for (const TSettingDef& d : SettingsTable()) {
            switch (d.Kind) {
            case TSettingKind::skString:
                // Scrambling applies to the text going into the file; the variable itself is not
                // reassigned and stays readable for the running program.
                ini.WriteString(d.Section, d.Key, d.Scrambled ? ScrambleSetting(*d.Text, true) : *d.Text);
                break;
            case TSettingKind::skInteger:
                ini.WriteInteger(d.Section, d.Key, *d.Integer);
                break;
            case TSettingKind::skBoolean:
                // "EngineerMode" is written only when on.
                if (d.Boolean != &MainEngineerMode || *d.Boolean)
                    ini.WriteBool(d.Section, d.Key, *d.Boolean);
                break;
            case TSettingKind::skSecret:
                // Never in the file, not even one an older copy held.
                ini.DeleteKey(d.Section, d.Key);
                // A failing secret store must not stop the remaining settings from reaching
                // SaveToFile.
                try {
                    if (EngineHooks::SaveSecret)
                        EngineHooks::SaveSecret(d.SecretKey, *d.Text);
                } catch (...) {
                }
                break;
            }
        }
        // Mode 0600 gives read and write to the owner alone. It also satisfies the
        // no-write-by-others test that a portable copy has to pass at the next lookup.
        ini.SaveToFile(fileName, 0600);
    } catch (...) {
        // Write errors are ignored.
    }
}
