/*
 * Resolves the program's own folders in steps: the override, or else the executable's folder,
 * gives the program folder, from which the data folder and its subfolders follow. The override is
 * shared state behind a mutex. Nothing else is stored, so a changed override takes effect at the
 * next call.
 */
#include "e_uPaths.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex AppPathMutex;
std::string AppPathOverride;

bool IsDirectory(const std::string& APath)
{
    struct stat st {};
    return ::stat(APath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ExecutableFolder()
{
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    // readlink adds no terminator and cuts a long path silently, so a result that fills the buffer
    // counts as a failure.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
        return std::string();
    buf.resize(static_cast<std::size_t>(n));
    std::size_t slash = buf.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return buf.substr(0, slash + 1);
}

}  // namespace

std::string GetAppPath()
{
    try {
        {
            std::lock_guard<std::mutex> lock(AppPathMutex);
            if (!AppPathOverride.empty())
                return AppPathOverride;
        }
        return ExecutableFolder();
    } catch (...) {
        return std::string();
    }
}

void SetAppPath(const std::string& APath)
{
    try {
        std::lock_guard<std::mutex> lock(AppPathMutex);
        // An empty path stays empty here, which is what switches the override off.
        AppPathOverride = AddTrailingBackslash(APath);
    } catch (...) {
    }
}

std::string GetDataPath()
{
    try {
        const std::string app = GetAppPath();
        // Without the test for an empty folder, "Language" would be looked up relative to the
        // current folder.
        if (app.empty() || IsDirectory(app + "Language"))
            return app;
        const std::string installed = app + "../share/velmora/";
        if (IsDirectory(installed))
            return installed;
        return app;
    } catch (...) {
        return std::string();
    }
}

std::string GetLanguagePath()
{
    try {
        return GetDataPath() + "Language/";
    } catch (...) {
        return std::string();
    }
}

std::string GetResourcesPath()
{
    try {
        return GetDataPath() + "Resources/";
    } catch (...) {
        return std::string();
    }
}

void SetCurrentDirToAppPath()
{
    try {
        const std::string app = GetAppPath();
        if (!app.empty() && ::chdir(app.c_str()) != 0)
            return;
    } catch (...) {
    }
}
