// The one source of drive, folder and file icons. Icons come from the icon
// theme (named through the MIME database), with the style's standard
// icons as fallback; each is copied into the four file image lists of
// frGeneral (16, 20, 32, 48 pixels) at the same index, and a second,
// "deleted" variant carries the program's deleted overlay. Which theme icon
// and which extension already have a copy is cached, so that a list of
// thousands of files costs one cache look-up per row.
#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class TImageList;

class TSystemIcons {
public:
    TSystemIcons() = default;

    struct TExtConformity {
        int IconIndex = -1;
        std::string FileExt;  // lower-case extension with its dot, or lower-case full path
        bool Deleted = false;
    };
    using TExtConformities = std::vector<TExtConformity>;

    // Fills frGeneral's lists at start (nothing without frGeneral).
    void CreateSystemImageList();
    int GetFileIcon(const std::string& AName, bool ADeleted);
    int GetFileIconByFullPath(const std::string& AName, bool ADeleted);
    int GetFolderIconByFullPath(const std::string& AName, bool ADeleted);
    // The folder tree's list becomes a copy of ilFiles20 when they differ.
    void UpdateFolderList();
    std::size_t CacheSize() const { return FExtConformities.size(); }

    int Up = -1, Deleted = -1, Desktop = -1, MyComputer = -1, RecycleBin = -1, Search = -1,
        DeepAnalyse = -1, FileNormal = -1, FileDeleted = -1, FolderNormal = -1,
        FolderDeleted = -1, DiskNormal = -1, DiskDeleted = -1, DiskRemovable = -1,
        DiskRemovableDeleted = -1, DiskMounted = -1;

    // Copies a theme icon (by name, with a fallback icon) into the lists
    // once per variant; its index, -1 on failure.
    int CopySystemIcon(const QString& AIconName, const QIcon& AFallback, bool ADeleted);

private:
    int AddIconToLists(const QIcon& AIcon, const QIcon* AOverlay);
    int FindExtConformity(const std::string& AKey, bool ADeleted) const;
    // The cached icon of AKey, else the theme icon AIconName() names.
    int IconByKey(const std::string& AKey, const std::function<QString()>& AIconName, bool ADeleted,
                  int ADefault);

    TExtConformities FExtConformities;
    std::map<std::pair<QString, bool>, int> FIndexConformities;
    QIcon FDeletedOverlay, FUpOverlay;
};

extern TSystemIcons* SystemIcons;

// The theme icon name for a file name by its extension (MIME database).
QString IconNameForFileName(const QString& AName);
