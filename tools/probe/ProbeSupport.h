// Shared pieces of velmora-probe: the command record every command file
// fills, output helpers (one escaped record per line, errors to standard
// error), argument parsing, and the drive list the commands work on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Exit statuses of every command.
enum TProbeExit : int {
    peOK = 0,
    peFailed = 1,     // the work could not be done (an image cannot be read...)
    peUsage = 2,      // wrong arguments
    peShortRead = 3,  // fewer bytes than asked for; what was read was written
};

using TProbeArgs = std::vector<std::string>;  // the arguments after the command name

// One command of the probe. Each command file defines one of these; the
// table in main.cpp lists them in the order the usage text shows them.
struct TProbeCommand {
    const char* Name;
    const char* Synopsis;  // the arguments, as in "IMAGE DRIVE FIRST COUNT"
    const char* Help;      // what it does and its output format, lines indented by four
    int (*Run)(const TProbeArgs& AArgs);
};

// Writes one record: the fields joined with tabs, then a line feed. Text
// fields must already be escaped (EscapeFieldText, e_uFormat.h).
void PrintRecord(const std::vector<std::string>& AFields);

// "velmora-probe: " + AMessage on standard error. ProbeUsageError also
// names the command's synopsis and returns peUsage.
void ProbeMessage(const std::string& AMessage);
int ProbeUsageError(const TProbeCommand& ACommand, const std::string& AMessage);

// A decimal integer argument (optional "-"); false for anything else or a
// value outside Int64.
bool ParseInt64Arg(std::string_view AText, std::int64_t& AValue);

// Loads the English language files from where the program finds them:
// beside the probe, or in the folder above it (build/tools/velmora-probe
// reads build/Language/). Missing files leave the texts empty.
void LoadProbeLanguage();

// Creates the program-wide models and mounts each image into the drive
// list as the program's "dsk_file" command does (TDrives::Mount): the image
// as a disk, or as a volume when it holds a file system from its first
// sector, followed by the partitions and gaps of its partition table. Raw,
// ".dsk" and ".vmdk" images. A RAID set description (ProbeRaidSet.h) in
// place of an image mounts its members and adds the set. False, with a message, when a path is not a
// readable regular file or the image is refused.
bool OpenProbeImages(const std::vector<std::string>& AImages);

// Closes the sector handles and frees the models OpenProbeImages made.
void CloseProbeSession();

// The program-wide drive list, one entry per line, tab-separated:
// INDEX TYPES FILESYSTEM FIRSTSECTOR SECTORS BYTESPERSECTOR CAPTION.
void PrintDriveList();

// One drive-list entry as "drives" prints it.
void PrintDriveRecord(std::int32_t AIndex);

// The entry named by a drive-number argument, or nullptr with a message.
struct TDriveInfo;
const TDriveInfo* ProbeDriveArg(std::string_view AText);
