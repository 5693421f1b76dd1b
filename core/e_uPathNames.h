// Names under which found files are written, and the path routines around
// them. A name read from a disk is hostile: before it becomes one component
// of a path on the user's disk it must be a single Linux file name (not
// empty, not "." or "..", no "/", no NUL or control character, at most 255
// bytes) and must not hold the nine characters that the recovery targets
// (ZIP, FTP, other systems' disks) cannot take either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The nine characters no saved name holds, in the order they are tested.
inline constexpr std::string_view InvalidNameChars = "\\/:*?\"<>|";
// The longest file name (one path component) in bytes.
inline constexpr std::size_t MaxFileNameBytes = 255;

// Control characters (NUL included) and DEL: never part of a saved name.
bool IsNameControlChar(char Ch);

// True when Name can be written as one file name as it stands.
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

// Hands a web link (http, https), a mail link or an existing folder to the
// desktop through the OpenUrl engine hook. Anything else, a file above
// all, is never opened: a recovered file may be anything.
void ShellOpen(const std::string& Target);

// True when the process can open the machine's block devices for reading
// (without that right, an analysis of a device finds nothing).
bool IsUserAdmin();
