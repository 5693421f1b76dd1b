// Paths, file names, links and shell calls: the program's own folders
// (paths end with "/"), the names under which found files are written,
// the desktop calls for links and folders, and a few system facts.
//
// Saved names: a name read from a disk is hostile. Before it becomes one
// component of a path on the user's disk it must be a single Linux file
// name (not empty, not "." or "..", no "/", no NUL or control character, at
// most 255 bytes) and must not hold the nine characters that the other
// recovery targets (ZIP, FTP, other systems' disks) cannot take either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Folder of the running program file (from /proc/self/exe), with a
// trailing "/"; empty when it cannot be found.
std::string GetAppPath();
// Replaces the program folder (tests, tools that run from elsewhere); an
// empty text returns to the running program's folder.
void SetAppPath(const std::string& APath);

// Language files: "Language/" below the data folder.
std::string GetLanguagePath();
// Libraries and data loaded at run time: "Resources/" below the data folder.
std::string GetResourcesPath();

// The data folder: the program folder when it holds a "Language" folder
// (the build tree, a portable copy), else the installed data folder
// "../share/velmora/" beside the program's folder when that exists, else
// the program folder.
std::string GetDataPath();

// Makes the program folder the current folder.
void SetCurrentDirToAppPath();

// The nine characters no saved name holds, in the order they are tested.
inline constexpr std::string_view InvalidNameChars = "\\/:*?\"<>|";
// The longest file name (one path component) in bytes.
inline constexpr std::size_t MaxFileNameBytes = 255;

// Control characters (NUL included) and DEL: never part of a saved name.
bool IsNameControlChar(char Ch);

// True when Name can be written as one file name as it stands. Besides the
// nine characters and the control characters, bidirectional controls
// (U+202E and its kin) are never kept: they make a name show another one.
bool IsValidSaveFileName(std::string_view Name);

// Name with every one of the nine characters and every control character
// replaced by Ch (its first UTF-8 character; "_" when Ch is empty or is
// itself a character names cannot hold). A name that is only "." or ".."
// has its dots replaced too; a name over 255 bytes is shortened
// (ShortenFileName). An empty name stays empty.
std::string ReplaceInvalidNameChars(const std::string& Name, std::string_view Ch);

// ReplaceInvalidNameChars, and Ch (or "_") for an empty name: always a
// valid name. Stream names and the probe's saved names go through it.
std::string MakeValidSaveFileName(const std::string& Name, std::string_view Ch = "_");

// Name with every one of the nine characters and every control character
// deleted; when nothing usable would remain (empty, ".", ".."), the
// ReplaceInvalidNameChars form with "_" instead, and "_" for an empty name.
// Over-long names are shortened. The result is always a valid name.
std::string RemoveInvalidNameChars(const std::string& Name);

// Name cut to at most AMaxBytes bytes on a UTF-8 character boundary. The
// extension (up to 32 bytes) is kept, and "~" plus eight hexadecimal digits
// of a hash of the whole name go before it, so that two long names that
// share their beginning stay two names. Names that fit are returned as
// they are.
std::string ShortenFileName(const std::string& Name, std::size_t AMaxBytes = MaxFileNameBytes);

// Folder routines. The separator is "/": AddTrailingBackslash appends it.
std::string AddTrailingBackslash(const std::string& Path);
std::string CombinePath(const std::string& Folder, const std::string& Name);
std::string TryCombinePath(const std::string& Folder, const std::string& Name);
// Creates every missing folder of FileName's folder part.
void ForceFileFolder(const std::string& FileName);

// A save path whose components are too long for the file system: each
// component over 255 bytes is shortened by ShortenFileName; the folders
// stay the same folders and two different long names stay different.
// Paths whose components all fit are returned unchanged.
std::string ShortenLongPath(const std::string& Path);

// Names (without folder) of the files in Folder whose extension is Ext
// (compared without regard to case), in the order the system lists them;
// folders are skipped.
std::vector<std::string> ListFilesByExt(const std::string& Folder, const std::string& Ext);

// The path of a desktop user folder by its number (0 desktop, 5 documents,
// 13 music, 14 videos, 39 pictures) from the XDG user folders; empty when
// it has none or it does not exist.
std::string GetSpecialFolderPath(std::int32_t CSIDL);

// True when found files may be written into Path: an existing folder that
// the process can write, not "/", not on a read-only mount, a network
// share, optical media or a kernel pseudo file system.
bool IsValidTargetFolder(const std::string& Path);

// The folder picker (the BrowseForFolder hook); the chosen folder only when
// it passes IsValidTargetFolder, else empty.
std::string BrowseForTargetFolder();

// Hands a web link (http, https), a mail link or an existing folder to the
// desktop through the OpenUrl engine hook. Anything else, a file above
// all, is never opened: a recovered file may be anything.
void ShellOpen(const std::string& Target);

// True when the process can open the machine's block devices for reading
// (without that right, an analysis of a device finds nothing).
bool IsUserAdmin();

struct TSystemInfo;
// Clears Info and fills the machine's names and memory size.
void FillSystemInfo(TSystemInfo& Info);

// Decides whether a found file or folder may be written under FileName and
// may change it. Returns a modal result: 1 write it (FileName is then a
// valid name), 7 skip it, 13 skip it and every further bad name, 2 stop.
// A name that is fine stays as it is; otherwise, with the setting to
// replace bad characters, they are replaced by the first character of the
// replacement setting; else the rename dialog (the ShowRename hook) asks.
std::int32_t ValidateSaveFileName(std::string& FileName, bool IsFolder);

// The maker's pages for the current interface language (https links).
std::string GetOnlineHelpUrl();
std::string GetHomePageUrl();
std::string GetHomePageLink();
std::string StripUrlScheme(const std::string& Url);
std::string GetHomePageCaption();
std::string GetAboutPageUrl();
std::string GetSupportEmail();
bool IsRussianOrUkrainian();
std::string GetCommunityLinkUrl(std::uint8_t N);
void OpenCommunityLink(std::uint8_t N);
// Opens a help topic: online when a help address is set, else the local
// help page "help/TOPIC.html" of the program's data folder.
void ShowHelpTopic(const std::string& Topic);
