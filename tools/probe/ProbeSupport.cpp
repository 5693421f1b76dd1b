/*
 * Carries a probe command from its arguments to its printed records. OpenProbeImages creates the
 * engine models and fills the global drive list, the printing and lookup functions read that list,
 * and CloseProbeSession tears it down, so drive entries are usable only between those two calls.
 * Records go to standard output and messages to standard error, which keeps the output parseable
 * when something fails.
 */
#include "ProbeSupport.h"

#include "ProbeRaidSet.h"

#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/e_uDriveInfo.h"
#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "core/e_uSectors.h"

namespace {

bool IsDirectory(const std::string& APath)
{
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for a regular file that can be opened for reading; else false
// with a message that says why. The open never blocks on a FIFO.
bool IsReadableRegularFile(const std::string& APath)
{
    std::string reason;
    // The descriptor serves only as a test and is closed again; mounting later opens the image by
    // its path.
    const int fd = OpenSourceFile(APath, false, reason);
    if (fd < 0) {
        ProbeMessage("cannot open " + APath + ": " + reason);
        return false;
    }
    ::close(fd);
    return true;
}

// Members in the enumeration's order joined with ","; "-" when empty.
std::string DriveTypesText(const TDriveTypes& ATypes)
{
    std::string out;
    // The bound names the last type to be tested, so a type added after dtVMWare would go
    // unprinted until it is changed.
    for (unsigned n = 0; n <= static_cast<unsigned>(TDriveType::dtVMWare); ++n) {
        const auto t = static_cast<TDriveType>(n);
        if (!ATypes.Has(t))
            continue;
        if (!out.empty())
            out += ',';
        out += DriveTypeName(t);
    }
    return out.empty() ? "-" : out;
}

}  // namespace

void PrintRecord(const std::vector<std::string>& AFields)
{
    std::string line;
    for (std::size_t i = 0; i < AFields.size(); ++i) {
        if (i > 0)
            line += '\t';
        line += AFields[i];
    }
    line += '\n';
    // Written by length, so a zero byte inside a field does not cut the record short.
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void ProbeMessage(const std::string& AMessage)
{
    std::fprintf(stderr, "velmora-probe: %s\n", AMessage.c_str());
}

int ProbeUsageError(const TProbeCommand& ACommand, const std::string& AMessage)
{
    ProbeMessage(AMessage);
    std::fprintf(stderr, "usage: velmora-probe %s %s\n", ACommand.Name, ACommand.Synopsis);
    return peUsage;
}

bool ParseInt64Arg(std::string_view AText, std::int64_t& AValue)
{
    if (AText.empty())
        return false;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(AText.data(), AText.data() + AText.size(), v, 10);
    // The parse must use up the whole text: "12x" stops at the x and is refused, as are "+5" and "
    // 5", which from_chars does not accept. AValue keeps its old value on failure.
    if (ec != std::errc() || end != AText.data() + AText.size())
        return false;
    AValue = v;
    return true;
}

void LoadProbeLanguage()
{
    // The program's folder holds "Language/"; the probe sits one folder below.
    const std::string app = GetAppPath();
    // Moves the program's folder up only when its own Language folder is absent and the parent has
    // one. From "build/tools/" it becomes "build/tools/../". This must precede the loading below.
    if (!app.empty() && !IsDirectory(app + "Language") && IsDirectory(app + "../Language"))
        SetAppPath(app + "../");
    LoadLanguageFile("English");
    LoadCommonLanguage("English");
}

bool OpenProbeImages(const std::vector<std::string>& AImages)
{
    TDrives& drives = CreateEngineModels().Drives;
    for (const std::string& path : AImages) {
        // Tested before mounting, since a description is a regular file too and would otherwise be
        // tried as an image.
        if (IsRaidSetDescription(path)) {
            if (!OpenRaidSetDescription(path))
                return false;
            continue;
        }
        // Mount says why it refuses an image through the message hook
        // (standard error); a path that is no readable file is told here.
        if (!IsReadableRegularFile(path))
            return false;
        // A failure ends the loop with the earlier images still mounted; CloseProbeSession
        // releases them.
        if (!drives.Mount(path)) {
            ProbeMessage("cannot mount " + path);
            return false;
        }
    }
    return true;
}

void CloseProbeSession()
{
    CloseSectorHandles();
    FreeEngineModels();
}

void PrintDriveRecord(std::int32_t AIndex)
{
    // A missing list or an unknown index prints nothing, without a message.
    const TDriveInfo* d = Drives ? Drives->Get(AIndex) : nullptr;
    if (!d)
        return;
    PrintRecord({std::to_string(AIndex), DriveTypesText(d->DriveTypes), FileSystemName(d->FileSystem),
                 std::to_string(d->FirstSector), std::to_string(d->SectorsCount), std::to_string(d->BytesPerSector),
                 EscapeFieldText(d->Caption, false)});
}

void PrintDriveList()
{
    for (std::int32_t i = 0; Drives && i < Drives->Count(); ++i)
        PrintDriveRecord(i);
}

const TDriveInfo* ProbeDriveArg(std::string_view AText)
{
    std::int64_t number = -1;
    const TDriveInfo* info = nullptr;
    if (ParseInt64Arg(AText, number) && Drives)
        info = Drives->Get(number);
    // Malformed text and an unused number share this message. A returned entry belongs to the
    // drive list and must not be used after CloseProbeSession.
    if (!info)
        ProbeMessage("no drive " + std::string(AText) + " in the drive list");
    return info;
}
