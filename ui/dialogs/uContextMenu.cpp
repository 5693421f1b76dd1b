#include "ui/dialogs/uContextMenu.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every file the program writes carries this mark; a file without it is
// the user's own and is never replaced or removed.
constexpr const char* Mark = "X-Velmora-Context-Menu=1";

struct TPlace {
    const char* Folder;  // below the data home
    const char* Name;
};
// The order of ContextMenuFiles.
constexpr TPlace Places[] = {
    {"kio/servicemenus", "velmora-recover-deleted-files.desktop"},
    {"nautilus/scripts", "Recover deleted files"},
    {"nemo/actions", "velmora-recover-deleted-files.nemo_action"},
    {"file-manager/actions", "velmora-recover-deleted-files.desktop"},
};

std::string PathOf(const std::string& ADataHome, const TPlace& APlace)
{
    return ADataHome + "/" + APlace.Folder + "/" + APlace.Name;
}

// A word for sh: single quotes, each ' written as '\''.
std::string ShellQuoted(const std::string& AText)
{
    std::string R = "'";
    for (char c : AText) {
        if (c == '\'')
            R += "'\\''";
        else
            R += c;
    }
    return R + "'";
}

// The kinds the entry is offered on: folders (drives are mounted folders)
// and disk images.
constexpr const char* MimeTypes =
    "inode/directory;application/x-raw-disk-image;application/x-cd-image;application/x-vmdk;"
    "application/octet-stream;";

std::string ReadFile(const std::string& APath, bool& AOk)
{
    AOk = false;
    const int Fd = open(APath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (Fd < 0)
        return {};
    std::string Text;
    char Buffer[4096];
    for (;;) {
        const ssize_t N = read(Fd, Buffer, sizeof Buffer);
        if (N < 0) {
            close(Fd);
            return {};
        }
        if (N == 0)
            break;
        Text.append(Buffer, static_cast<std::size_t>(N));
        if (Text.size() > 1 << 20)  // not one of ours
            break;
    }
    close(Fd);
    AOk = true;
    return Text;
}

// The file at APath exists and is one of the program's.
bool IsOurFile(const std::string& APath)
{
    struct stat St {};
    if (lstat(APath.c_str(), &St) != 0 || !S_ISREG(St.st_mode))
        return false;
    bool Ok = false;
    const std::string Text = ReadFile(APath, Ok);
    return Ok && Text.find(Mark) != std::string::npos;
}

bool Exists(const std::string& APath)
{
    struct stat St {};
    return lstat(APath.c_str(), &St) == 0;
}

// mkdir -p; the folders it made are appended to AMade. False with the
// failing folder in AError.
bool MakeFolders(const std::string& APath, std::vector<std::string>& AMade, std::string& AError)
{
    for (std::size_t At = 1; At <= APath.size(); ++At) {
        if (At != APath.size() && APath[At] != '/')
            continue;
        const std::string Part = APath.substr(0, At);
        struct stat St {};
        if (stat(Part.c_str(), &St) == 0) {
            if (!S_ISDIR(St.st_mode)) {
                AError = Part + ": " + std::strerror(ENOTDIR);
                return false;
            }
            continue;
        }
        if (mkdir(Part.c_str(), 0755) != 0) {
            if (errno == EEXIST)
                continue;
            AError = Part + ": " + std::strerror(errno);
            return false;
        }
        AMade.push_back(Part);
    }
    return true;
}

// Writes the file whole under a temporary name beside it and renames it
// into place, so that a failed write never leaves a half file under the
// real name.
bool WriteFile(const TContextMenuFile& AFile, std::string& AError)
{
    const std::string Temporary = AFile.Path + ".velmora-tmp";
    unlink(Temporary.c_str());
    const int Fd = open(Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        AFile.Executable ? 0755 : 0644);
    if (Fd < 0) {
        AError = AFile.Path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t Done = 0;
    int Error = 0;
    while (Done < AFile.Contents.size()) {
        const ssize_t N = write(Fd, AFile.Contents.data() + Done, AFile.Contents.size() - Done);
        if (N <= 0) {
            Error = N < 0 ? errno : EIO;
            break;
        }
        Done += static_cast<std::size_t>(N);
    }
    // The mode asked for is narrowed by the umask; a service menu must be
    // executable for the user whatever the umask.
    if (Error == 0 && AFile.Executable && fchmod(Fd, 0755) != 0)
        Error = errno;
    if (Error == 0 && fsync(Fd) != 0)
        Error = errno;
    if (close(Fd) != 0 && Error == 0)
        Error = errno;
    if (Error == 0 && rename(Temporary.c_str(), AFile.Path.c_str()) != 0)
        Error = errno;
    if (Error != 0) {
        unlink(Temporary.c_str());
        AError = AFile.Path + ": " + std::strerror(Error);
        return false;
    }
    return true;
}

}  // namespace

std::string ContextMenuDataHome()
{
    if (const char* Data = std::getenv("XDG_DATA_HOME"); Data && Data[0] == '/')
        return Data;
    if (const char* Home = std::getenv("HOME"); Home && Home[0] == '/')
        return std::string(Home) + "/.local/share";
    return {};
}

std::string DesktopExecArgument(const std::string& AArgument)
{
    // Quoting: an argument with a reserved character goes in double quotes,
    // inside which " ` $ and \ take a backslash.
    static const char* const Reserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string Quoted = AArgument;
    if (AArgument.empty() || AArgument.find_first_of(Reserved) != std::string::npos) {
        Quoted = "\"";
        for (char c : AArgument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                Quoted += '\\';
            Quoted += c;
        }
        Quoted += '"';
    }
    // A desktop entry's string escapes, over the quoted text; % is a field
    // code's mark and is doubled.
    std::string R;
    for (char c : Quoted) {
        switch (c) {
        case '\\': R += "\\\\"; break;
        case '\n': R += "\\n"; break;
        case '\t': R += "\\t"; break;
        case '\r': R += "\\r"; break;
        case '%': R += "%%"; break;
        default: R += c;
        }
    }
    return R;
}

std::vector<TContextMenuFile> ContextMenuFiles(const std::string& ADataHome, const std::string& AProgram)
{
    const std::string Exec = DesktopExecArgument(AProgram) + " --open";
    const std::string Caption = ContextMenuCaption;
    std::vector<TContextMenuFile> Files;
    // KDE (Dolphin): a service menu; Dolphin runs only executable ones.
    Files.push_back({PathOf(ADataHome, Places[0]),
                     "[Desktop Entry]\n"
                     "Type=Service\n"
                     "Name=" + Caption + "\n"
                     "MimeType=" + std::string(MimeTypes) + "\n"
                     "Actions=VelmoraRecoverDeletedFiles;\n"
                     "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                     "X-KDE-Priority=TopLevel\n" +
                         std::string(Mark) + "\n"
                     "\n"
                     "[Desktop Action VelmoraRecoverDeletedFiles]\n"
                     "Name=" + Caption + "\n"
                     "Icon=drive-harddisk\n"
                     "Exec=" + Exec + " %f\n",
                     true});
    // Nautilus: a script, run with the chosen names as its arguments (from
    // the folder that holds them). The path reaches the program as one word.
    Files.push_back({PathOf(ADataHome, Places[1]),
                     "#!/bin/sh\n"
                     "# " + std::string(Mark) + "\n"
                     "# Opens the chosen folder, drive or disk image in Velmora.\n"
                     "[ $# -ge 1 ] || exit 0\n"
                     "case $1 in\n"
                     "/*) chosen=$1 ;;\n"
                     "*) chosen=$PWD/$1 ;;\n"
                     "esac\n"
                     "exec " + ShellQuoted(AProgram) + " --open \"$chosen\"\n",
                     true});
    // Nemo: an action file.
    Files.push_back({PathOf(ADataHome, Places[2]),
                     "[Nemo Action]\n"
                     "Name=" + Caption + "\n"
                     "Comment=" + Caption + "\n"
                     "Icon-Name=drive-harddisk\n"
                     "Exec=" + Exec + " %F\n"
                     "Selection=s\n"
                     "Extensions=any;\n" +
                         std::string(Mark) + "\n",
                     false});
    // Caja and the other file managers of the file-manager actions format.
    Files.push_back({PathOf(ADataHome, Places[3]),
                     "[Desktop Entry]\n"
                     "Type=Action\n"
                     "Name=" + Caption + "\n"
                     "Icon=drive-harddisk\n"
                     "Profiles=VelmoraMain;\n" +
                         std::string(Mark) + "\n"
                     "\n"
                     "[X-Action-Profile VelmoraMain]\n"
                     "Name=" + Caption + "\n"
                     "Exec=" + Exec + " %f\n"
                     "MimeTypes=" + std::string(MimeTypes) + "\n"
                     "SelectionCount==1\n",
                     false});
    return Files;
}

bool IsContextMenuRegistered(const std::string& ADataHome)
{
    if (ADataHome.empty())
        return false;
    for (const TPlace& P : Places)
        if (!IsOurFile(PathOf(ADataHome, P)))
            return false;
    return true;
}

bool RegisterContextMenu(bool ARegister, const std::string& ADataHome, const std::string& AProgram,
                         std::string& AError)
{
    AError.clear();
    if (ADataHome.empty()) {
        AError = "no home folder";
        return false;
    }
    if (!ARegister) {
        bool Ok = true;
        for (const TPlace& P : Places) {
            const std::string Path = PathOf(ADataHome, P);
            if (IsOurFile(Path) && unlink(Path.c_str()) != 0 && Ok) {
                AError = Path + ": " + std::strerror(errno);
                Ok = false;
            }
        }
        return Ok;
    }
    // A failure takes back what this call made: its files, then its
    // folders, newest first.
    std::vector<std::string> Written, Made;
    auto Undo = [&Written, &Made] {
        for (const std::string& Path : Written)
            unlink(Path.c_str());
        for (auto It = Made.rbegin(); It != Made.rend(); ++It)
            rmdir(It->c_str());
    };
    for (const TContextMenuFile& F : ContextMenuFiles(ADataHome, AProgram)) {
        // A file of the same name that is not ours stays as it is.
        if (Exists(F.Path) && !IsOurFile(F.Path)) {
            AError = F.Path + ": " + std::strerror(EEXIST);
            Undo();
            return false;
        }
        const bool Had = Exists(F.Path);
        if (!MakeFolders(F.Path.substr(0, F.Path.rfind('/')), Made, AError) || !WriteFile(F, AError)) {
            Undo();
            return false;
        }
        if (!Had)
            Written.push_back(F.Path);
    }
    return true;
}
