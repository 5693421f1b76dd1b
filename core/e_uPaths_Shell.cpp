// Shell calls and system facts: links and folders handed to the desktop,
// target-folder checks, special folders, block-device access.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e_uHooks.h"
#include "e_uPaths.h"
#include "e_uSystemInfo.h"
#include "linux/e_uLinuxStorage.h"
#include "uSettingVars.h"

namespace {

// Just AText is folded to lower case, so APrefix must be given in lower case. Folding covers ASCII
// letters and does not depend on the locale.
bool StartsWithNoCase(const std::string& AText, std::string_view APrefix)
{
    if (AText.size() < APrefix.size())
        return false;
    for (std::size_t i = 0; i < APrefix.size(); ++i) {
        char c = AText[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != APrefix[i])
            return false;
    }
    return true;
}

bool HasNoControlChars(const std::string& AText)
{
    return std::none_of(AText.begin(), AText.end(), IsNameControlChar);
}

bool IsDirectory(const std::string& APath)
{
    // The overload with an error code makes a missing or unreachable path count as no folder
    // instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(APath, ec);
}

// A file URL of an absolute path, every byte outside the unreserved
// set and "/" percent-encoded.
std::string FolderUrl(const std::string& APath)
{
    static const char Hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The bytes must be unsigned, or those above 127 would give a negative index into Hex. A space
    // (0x20) becomes "%20", and "é" (C3 A9) becomes "%C3%A9".
    for (unsigned char c : APath) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(Hex[c >> 4]);
            url.push_back(Hex[c & 15]);
        }
    }
    return url;
}

// File systems on which a recovery target is refused: network shares
// (as the remote drives of the original), optical media and the kernel's
// own pseudo file systems.
bool IsRefusedTargetFileSystem(long AType)
{
    // The cast lets values with the top bit set, such as the CIFS one, match where long has 32
    // bits and f_type is negative.
    switch (static_cast<unsigned long>(AType)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9p
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
    case 0x9FA0:      // proc
    case 0x62656572:  // sysfs
        return true;
    default:
        return false;
    }
}

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    // getenv gives null for an unset variable, and a string must not be built from null.
    return home ? home : "";
}

// The XDG user folder KEY from user-dirs.dirs, else $HOME/AFallback.
std::string XdgUserFolder(const std::string& AKey, const std::string& AFallback)
{
    const std::string home = HomeFolder();
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME is treated as unset, as the XDG rules ask.
    const std::string configDir = config && *config ? config : home + "/.config";
    std::ifstream in(configDir + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // The line must be the key, "=" and a quoted value, hence at least three characters beyond
        // the key. Without the length test, a line ending right after the opening quote would use
        // that quote as the closing one too, and the length computed below would wrap around.
        if (line.rfind(AKey + "=\"", 0) != 0 || line.size() < AKey.size() + 3 || line.back() != '"')
            continue;
        std::string value = line.substr(AKey.size() + 2, line.size() - AKey.size() - 3);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        // A value that is not an absolute path is passed over and the search goes on; the first
        // absolute one wins.
        if (!value.empty() && value.front() == '/')
            return value;
    }
    // With no HOME there is nothing to put the fallback under, so the result is empty instead of a
    // path below the root.
    return home.empty() ? std::string() : home + "/" + AFallback;
}

// The maker's endpoints of one language group.
struct TMakerEndpoints {
    const char* HomePage;
    const char* SupportEmail;
};
constexpr TMakerEndpoints DefaultEndpoints{"https://www.velmora.org/", "support@velmora.org"};
constexpr TMakerEndpoints RussianEndpoints{"https://ru.velmora.org/", "support.ru@velmora.org"};
constexpr TMakerEndpoints UkrainianEndpoints{"https://ua.velmora.org/", "support.ua@velmora.org"};

std::string LowerAscii(std::string AText)
{
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

// The returned reference points to a constant that lives as long as the program. A language other
// than the two tested falls back to the default group.
const TMakerEndpoints& CurrentEndpoints()
{
    const std::string language = LowerAscii(MainLanguage);
    if (language == "russian")
        return RussianEndpoints;
    if (language == "ukrainian")
        return UkrainianEndpoints;
    return DefaultEndpoints;
}

// Links to the maker's pages always use https.
std::string WithHttps(const std::string& AUrl)
{
    if (StartsWithNoCase(AUrl, "https://"))
        return AUrl;
    if (StartsWithNoCase(AUrl, "http://"))
        return "https://" + AUrl.substr(7);
    return "https://" + AUrl;
}

bool IsHelpTopicName(const std::string& ATopic)
{
    // Without slashes or a leading dot, the topic stays one file name and cannot lead out of the
    // help folder.
    return !ATopic.empty() && ATopic.front() != '.' &&
           std::all_of(ATopic.begin(), ATopic.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
           });
}

}  // namespace

std::string GetOnlineHelpUrl()
{
    // The empty text makes ShowHelpTopic take its branch for local pages.
    return std::string();  // no online help in this edition
}

std::string GetHomePageUrl()
{
    return CurrentEndpoints().HomePage;
}

std::string GetHomePageLink()
{
    try {
        return WithHttps(GetHomePageUrl());
    } catch (...) {
        return std::string();
    }
}

std::string StripUrlScheme(const std::string& Url)
{
    try {
        std::string result = Url;
        if (StartsWithNoCase(result, "http://"))
            result.erase(0, 7);
        if (StartsWithNoCase(result, "https://"))
            result.erase(0, 8);
        // One closing slash is removed, which lets GetAboutPageUrl append a path without doubling
        // it.
        if (!result.empty() && result.back() == '/')
            result.pop_back();
        return result;
    } catch (...) {
        return std::string();
    }
}

std::string GetHomePageCaption()
{
    try {
        const std::string caption = StripUrlScheme(GetHomePageUrl());
        // The caption is meant to be a bare host name; an address that still has a path is
        // replaced by the default group's.
        if (caption.find_first_of("/\\") != std::string::npos)
            return StripUrlScheme(DefaultEndpoints.HomePage);
        return caption;
    } catch (...) {
        return std::string();
    }
}

std::string GetAboutPageUrl()
{
    try {
        // The scheme is taken off and put back so that the closing slash goes too and the result
        // uses https whatever the address began with.
        return WithHttps(StripUrlScheme(GetHomePageUrl()) + "/about?utm_nooverride=1");
    } catch (...) {
        return std::string();
    }
}

std::string GetSupportEmail()
{
    return CurrentEndpoints().SupportEmail;
}

bool IsRussianOrUkrainian()
{
    try {
        const std::string language = LowerAscii(MainLanguage);
        return language == "russian" || language == "ukrainian";
    } catch (...) {
        return false;
    }
}

std::string GetCommunityLinkUrl(std::uint8_t N)
{
    // Every community link is empty in this edition; other numbers give
    // the default group's help-desk address, as they always did.
    return N <= 4 ? std::string() : std::string(DefaultEndpoints.SupportEmail);
}

void OpenCommunityLink(std::uint8_t N)
{
    try {
        const std::string url = GetCommunityLinkUrl(N);
        // A link that is empty or made of blanks is dropped before it reaches the desktop.
        if (url.find_first_not_of(" \t") != std::string::npos)
            ShellOpen(url);
    } catch (...) {
    }
}

void ShowHelpTopic(const std::string& Topic)
{
    try {
        const std::string online = GetOnlineHelpUrl();
        // The prefix "http" covers both web schemes; the topic is appended as it stands, so the
        // address must already end in its separator.
        if (StartsWithNoCase(online, "http")) {
            ShellOpen(online + Topic);
            return;
        }
        // The program's own help page, not a found file: opened directly.
        if (!IsHelpTopicName(Topic) || !EngineHooks::OpenUrl)
            return;
        // A topic named like "main_about.htm" is the page main_about.html.
        std::string name = Topic;
        // The ending is cut before ".html" is added: "main_about.htm" has 14 characters, is cut to
        // 10 and then becomes "main_about.html".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".htm") == 0)
            name.resize(name.size() - 4);
        const std::string page = GetDataPath() + "help/" + name + ".html";
        std::error_code ec;
        // A topic without a page opens nothing and reports nothing.
        if (std::filesystem::is_regular_file(page, ec))
            EngineHooks::OpenUrl(FolderUrl(page));
    } catch (...) {
    }
}

void ShellOpen(const std::string& Target)
{
    try {
        // Control characters, line breaks among them, are refused for links and folders alike
        // before the hook sees the text.
        if (!EngineHooks::OpenUrl || Target.empty() || !HasNoControlChars(Target))
            return;
        // The scheme is compared without regard to case, and the link is passed on exactly as
        // given; percent-encoding is applied to folders alone.
        if (StartsWithNoCase(Target, "https://") || StartsWithNoCase(Target, "http://") ||
            StartsWithNoCase(Target, "mailto:")) {
            EngineHooks::OpenUrl(Target);
            return;
        }
        // A folder opens in the file manager; a file is never opened: it
        // may be a recovered file, and opening runs whatever it is.
        if (Target.front() == '/' && IsDirectory(Target))
            EngineHooks::OpenUrl(FolderUrl(Target));
    } catch (...) {
    }
}

bool IsValidTargetFolder(const std::string& Path)
{
    try {
        // A path made up of slashes, such as "//", is the root folder as well, so comparing with
        // "/" would not be enough.
        if (Path.empty() || Path.find_first_not_of('/') == std::string::npos)
            return false;
        // Creating an entry in a folder takes both write and search permission on it, hence the
        // two flags.
        if (!IsDirectory(Path) || ::access(Path.c_str(), W_OK | X_OK) != 0)
            return false;
        // Two calls are needed: this one tells the type of the file system, and statvfs below
        // gives the mount flags in a portable form. If either fails, the folder is refused.
        struct statfs fsInfo{};
        if (::statfs(Path.c_str(), &fsInfo) != 0 || IsRefusedTargetFileSystem(fsInfo.f_type))
            return false;
        struct statvfs vfsInfo{};
        if (::statvfs(Path.c_str(), &vfsInfo) != 0 || (vfsInfo.f_flag & ST_RDONLY) != 0)
            return false;
        return true;
    } catch (...) {
        return false;
    }
}

std::string BrowseForTargetFolder()
{
    try {
        if (!EngineHooks::BrowseForFolder)
            return std::string();
        const std::string folder = EngineHooks::BrowseForFolder();
        // A refused folder gives the same empty result as a missing hook, so the caller cannot
        // tell the two apart.
        return IsValidTargetFolder(folder) ? folder : std::string();
    } catch (...) {
        return std::string();
    }
}

// The answer comes from the devices' own Readable flags, not from the user's number: one readable
// device other than a loop device is enough. A failure while listing them counts as no access.
bool IsUserAdmin()
{
    try {
        // Loop devices are the user's own image files, not the machine's disks.
        for (const TBlockDevice& d : LinuxStorage().BlockDevices())
            if (d.Readable && d.Name.rfind("loop", 0) != 0)
                return true;
        return false;
    } catch (...) {
        return false;
    }
}

void FillSystemInfo(TSystemInfo& Info)
{
    try {
        // Clearing first means that an exception halfway leaves the later fields at their defaults
        // instead of holding old values.
        Info = TSystemInfo{};
        Info.sComputerName = GetLocalComputerName();
        Info.sUserName = GetLocalUserName();
        Info.sOSName = GetOSName();
        Info.sCPUName = GetCPUName();
        Info.iRamSize = GetTotalRAMSize();
    } catch (...) {
    }
}

std::string GetSpecialFolderPath(std::int32_t CSIDL)
{
    std::string path;
    try {
        switch (CSIDL) {
        case 0: path = XdgUserFolder("XDG_DESKTOP_DIR", "Desktop"); break;
        case 5: path = XdgUserFolder("XDG_DOCUMENTS_DIR", "Documents"); break;
        case 13: path = XdgUserFolder("XDG_MUSIC_DIR", "Music"); break;
        case 14: path = XdgUserFolder("XDG_VIDEOS_DIR", "Videos"); break;
        case 39: path = XdgUserFolder("XDG_PICTURES_DIR", "Pictures"); break;
        default: break;
        }
        // The configuration or the fallback may name a folder that was deleted or not yet created,
        // so the path is checked before it is handed out.
        if (!path.empty() && !IsDirectory(path))
            path.clear();
    } catch (...) {
        path.clear();
    }
    ProcessMessages();
    return path;
}

std::vector<std::string> ListFilesByExt(const std::string& Folder, const std::string& Ext)
{
    std::vector<std::string> names;
    try {
        std::string folder = Folder;
        // Closing slashes go because one is added when the full path is built below; a lone "/" is
        // kept so that the root can be listed.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        // A folder that cannot be opened looks the same to the caller as one without matching
        // files.
        if (!dir)
            return names;
        // The dot belongs to the suffix, so "txt" does not match "notatxt". It is put in lower
        // case because StartsWithNoCase expects its prefix that way.
        std::string suffix = "." + Ext;
        for (char& c : suffix)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        while (const dirent* e = ::readdir(dir)) {
            // The name is copied because the next readdir may overwrite the entry.
            const std::string name = e->d_name;
            // The length test also keeps the subtraction from wrapping. A name equal to the
            // suffix, such as ".txt", is left out since it has nothing before the dot. The folder
            // test comes last because it has to ask the file system.
            if (name.size() <= suffix.size() ||
                !StartsWithNoCase(name.substr(name.size() - suffix.size()), suffix) ||
                IsDirectory(folder + "/" + name))
                continue;
            names.push_back(name);
        }
        ::closedir(dir);
    } catch (...) {
    }
    // After an exception the names gathered so far are still returned.
    return names;
}
