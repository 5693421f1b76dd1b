// The user's settings: program-wide variables named after their section and
// key in "Settings.ini". LoadSettings reads every key once at start-up;
// SaveSettings writes every variable back when the main window closes; in
// between the program works on the variables only.
//
// The file is $XDG_CONFIG_HOME/velmora/Settings.ini (default
// ~/.config/velmora/Settings.ini), written with mode 0600. A "Settings.ini"
// beside the program is used instead only when it is a regular file owned
// by the running user in a folder that belongs to that user and that no one
// else can write (a portable copy).
//
// The two FTP passwords never go into the file: they are kept through the
// secret-store hook (EngineHooks::LoadSecret / SaveSecret) under the keys
// SettingsSecretFTPPassword and SettingsSecretFTPProxyPassword; an empty
// value handed to SaveSecret means "forget it". Without a secret store
// nothing is remembered. The FTP and proxy server and user names and the
// remote folder are written in their scrambled form (ScrambleSetting,
// e_uFormat.h) and unscrambled on reading.
#pragma once

#include <array>
#include <string>
#include <vector>

// Main
extern std::string MainLanguage;
extern int MainLeft, MainTop, MainWidth, MainHeight;
extern bool MainMaximize;
extern int MainTreeWidth, MainRightPanelsWidth;
extern bool MainFindFileBar, MainImageBar, MainWhereBar, MainEncryptedInColor,
    MainDontAskOnClose, MainEngineerMode;
// FileList
extern int FileListTab, FileListViewStyle, FileListSortIndex, FileListSortRevers;
extern std::array<int, 6> FileListColumnWidth;
// FileListDisks
extern int FileListDisksViewStyle, FileListDisksSortIndex, FileListDisksSortRevers;
extern std::array<int, 5> FileListDisksColumnWidth;
// Preview
extern bool PreviewIsOn;
// RecoveryList
extern bool RecoveryListIsOn;
extern int RecoveryListHeight, RecoveryListViewStyle, RecoveryListSortIndex,
    RecoveryListSortRevers;
extern std::array<int, 3> RecoveryListColumnWidth;
// HexViewer
extern int HexViewerLeft, HexViewerTop, HexViewerWidth, HexViewerHeight;
extern bool HexViewerMaximize, HexViewerInfoIsOn, HexViewerGotoIsOn;
// Properties
extern bool PropertiesSystemAttributes;
// Master
extern bool MasterShowOnStartup, MasterAutoClose;
// Master_Recovery
extern int MasterRecoveryType;
extern bool MasterRecoveryRemember;
extern std::string MasterRecoveryPath;
extern bool MasterRecoveryFolders, MasterRecoveryADS, MasterRecoveryCanReplaceSymbols;
extern std::string MasterRecoveryUnknownSymbols;
// Master_ZIP
extern std::string MasterZIPFile;
// Master_FTP
extern std::string MasterFTPServerName, MasterFTPUserName, MasterFTPPassword;
extern bool MasterFTPRememberPassword;
extern std::string MasterFTPRemoteDir;
extern bool MasterFTPPassiveMode;
// FTPS (explicit TLS, required when on)
extern bool MasterFTPUseTLS;
// Master_FTP_Proxy
extern bool MasterFTPProxyUse;
extern std::string MasterFTPProxyServerName, MasterFTPProxyUserName, MasterFTPProxyPassword;
extern bool MasterFTPProxyRememberPassword;
// MountImage
extern std::string MountImageCreate;
// Find
extern bool FindAdvanced;
extern std::string FindSearchText;
extern bool FindCaseSensitive, FindWholeWords, FindHiddenFiles, FindSystemFiles, FindBySize;
extern int FindSizeType, FindSizeAtLeast, FindSizeSpecify;
extern bool FindByDate;
extern int FindDateCreated, FindDateType;

extern const char* const SettingsSecretFTPPassword;       // "Master_FTP/Password"
extern const char* const SettingsSecretFTPProxyPassword;  // "Master_FTP_Proxy/Password"

// Reads the settings file into the variables; a missing, unreadable or
// damaged file, and a value that is no valid number, give the defaults. On
// a first start (no language in the file) the language becomes
// GetDefaultLanguage() and, when a screen size is given, the main window is
// centred on it.
void LoadSettings(int AScreenWidth = 0, int AScreenHeight = 0);
// Writes every variable back (keys this program does not know, and an
// "EngineerMode" of 1 while MainEngineerMode is false, stay as the file
// had them). Write errors are ignored.
void SaveSettings();

// The settings file in use.
std::string GetSettingsFileName();
// Uses AFileName instead (tests); an empty text returns to the normal place.
void SetSettingsFileName(const std::string& AFileName);

// One setting: where it is stored and which variable holds it. Exactly one
// of the three variable pointers is set.
enum class TSettingKind { skString, skInteger, skBoolean, skSecret };
struct TSettingDef {
    const char* Section;
    const char* Key;
    TSettingKind Kind;
    std::string* Text = nullptr;  // skString, skSecret
    int* Integer = nullptr;       // skInteger
    bool* Boolean = nullptr;      // skBoolean
    int DefaultInteger = 0;       // skInteger, skBoolean (0 or 1)
    const char* DefaultText = "";  // skString
    bool Scrambled = false;        // skString kept in the file as ScrambleSetting gives it
    const char* SecretKey = nullptr;  // skSecret
};
// Every setting, in the order the file is read and written.
const std::vector<TSettingDef>& SettingsTable();
