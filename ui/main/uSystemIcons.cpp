/*
 * Finds or draws icons, copies them into the image lists of frGeneral and hands callers plain list
 * indexes. CreateSystemImageList has to run first: it builds the overlays, empties both caches and
 * fills the fixed indexes that later look-ups return as defaults. A file or folder look-up turns
 * its name into a key and goes through IconByKey, which tries the key cache, then the theme, then
 * CopySystemIcon with its second cache by theme name, so several keys can share one index.
 * Exceptions inside these steps end in -1 or the default index.
 */
#include "ui/main/uSystemIcons.h"

#include "ui/common/uGeneral.h"

#include <QApplication>
#include <QDir>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>
#include <QStyle>

#include <algorithm>

// Null until an instance is assigned, so code that may run earlier has to check it.
TSystemIcons* SystemIcons = nullptr;

namespace {

std::string LowerAscii(std::string AText)
{
    // The unsigned char parameter matters: a negative char passed to tolower is undefined
    // behaviour, and bytes of UTF-8 names can be negative.
    std::transform(AText.begin(), AText.end(), AText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return AText;
}

// The lower-cased extension with its dot, empty when the name has none.
std::string ExtensionKey(const std::string& AName)
{
    const std::size_t Slash = AName.find_last_of('/');
    // Only a dot after the last slash counts: "/a.b/readme" gives an empty key, "x.tar.gz" gives
    // ".gz", and a dot file such as ".profile" is its own extension.
    const std::size_t Dot = AName.find_last_of('.');
    if (Dot == std::string::npos || (Slash != std::string::npos && Dot < Slash))
        return std::string();
    return LowerAscii(AName.substr(Dot));
}

QIcon Standard(QStyle::StandardPixmap APixmap)
{
    return QApplication::style()->standardIcon(APixmap);
}

// An icon drawn by ADraw at every list size, on a transparent picture.
QIcon DrawnIcon(const std::function<void(QPainter&, int)>& ADraw)
{
    QIcon Result;
    // ADraw receives the side length in pixels and has to scale its shape to it.
    for (int Size : {16, 20, 32, 48}) {
        QPixmap P(Size, Size);
        P.fill(Qt::transparent);
        QPainter G(&P);
        G.setRenderHint(QPainter::Antialiasing);
        ADraw(G, Size);
        G.end();
        Result.addPixmap(P);
    }
    return Result;
}

// The deleted overlay: a red cross in the lower-left corner.
QIcon MakeDeletedOverlay()
{
    return DrawnIcon([](QPainter& G, int Size) {
        const int s = Size / 2;
        // At size 16, s is 8 and the pen 1.6 wide, so the strokes join (1,8) with (7,14) and
        // (1,14) with (7,8). The lower limit of 1.5 applies below size 15.
        G.setPen(QPen(QColor(0xD0, 0x20, 0x20), std::max(1.5, Size / 10.0), Qt::SolidLine,
                      Qt::RoundCap));
        G.drawLine(1, Size - s, s - 1, Size - 2);
        G.drawLine(1, Size - 2, s - 1, Size - s);
    });
}

// The up arrow of the list's "up one level" row.
QIcon MakeUpOverlay()
{
    return DrawnIcon([](QPainter& G, int Size) {
        G.setPen(Qt::NoPen);
        G.setBrush(QColor(0x2E, 0x7D, 0x32));
        // At size 16, m is 2 and h is 8: the tip is at (8,2), the head spans x 2 to 14 at y 8, and
        // the shaft runs from x 6 to 10 down to y 14.
        const int m = Size / 8, h = Size / 2;
        G.drawPolygon(QPolygon({QPoint(h, m), QPoint(Size - m, h), QPoint(h + m, h),
                                QPoint(h + m, Size - m), QPoint(h - m, Size - m), QPoint(h - m, h),
                                QPoint(m, h)}));
    });
}

QIcon ThemeIcon(const QString& AName, const QIcon& AFallback)
{
    // An empty name, or one the theme lacks, gives the fallback, which may itself be a null icon.
    if (!AName.isEmpty()) {
        const QIcon Icon = QIcon::fromTheme(AName);
        if (!Icon.isNull())
            return Icon;
    }
    return AFallback;
}

QPixmap IconPicture(const QIcon& AIcon, int ASize, const QIcon* AOverlay)
{
    QPixmap Picture(ASize, ASize);
    // A new pixmap has undefined contents; without this fill, garbage would show around and
    // through the icon.
    Picture.fill(Qt::transparent);
    QPainter P(&Picture);
    const QPixmap Base = AIcon.pixmap(ASize, ASize);
    // An icon can deliver a smaller picture than asked for, so it is centred: a 32 pixel picture
    // in a 48 pixel square starts at 8.
    P.drawPixmap((ASize - Base.width()) / 2, (ASize - Base.height()) / 2, Base);
    if (AOverlay)
        P.drawPixmap(0, 0, AOverlay->pixmap(ASize, ASize));
    return Picture;
}

}  // namespace

QString IconNameForFileName(const QString& AName)
{
    static const QMimeDatabase Database;
    // MatchExtension goes by the name alone, so the file is never opened and need not exist, which
    // also suits deleted files.
    const QMimeType Type = Database.mimeTypeForFile(AName, QMimeDatabase::MatchExtension);
    if (!Type.isValid() || Type.isDefault())
        return QString();
    const QString Name = Type.iconName();
    // The specific icon wins when the theme has it. The generic name is returned unchecked;
    // IconByKey tests it against the theme before use.
    if (!QIcon::fromTheme(Name).isNull())
        return Name;
    return Type.genericIconName();
}

// The returned index is read from ilFiles16 but is used for all four lists, so they must always
// hold equally many pictures. A picture added to just one of them would shift every later index
// apart.
int TSystemIcons::AddIconToLists(const QIcon& AIcon, const QIcon* AOverlay)
{
    if (!frGeneral)
        return -1;
    // The four lists grow together, so that one index serves every view.
    frGeneral->ilFiles16.Add(IconPicture(AIcon, 16, AOverlay));
    frGeneral->ilFiles20.Add(IconPicture(AIcon, 16, AOverlay));
    frGeneral->ilFiles32.Add(IconPicture(AIcon, 32, AOverlay));
    frGeneral->ilFiles48.Add(IconPicture(AIcon, 48, AOverlay));
    return frGeneral->ilFiles16.Count() - 1;
}

int TSystemIcons::CopySystemIcon(const QString& AIconName, const QIcon& AFallback, bool ADeleted)
{
    try {
        const auto Key = std::make_pair(AIconName, ADeleted);
        // Unnamed icons bypass the cache, since they would all share one key and get the first
        // one's picture. Each call with an empty name therefore adds a new picture.
        if (!AIconName.isEmpty()) {
            const auto It = FIndexConformities.find(Key);
            if (It != FIndexConformities.end())
                return It->second;
        }
        const int Index = AddIconToLists(ThemeIcon(AIconName, AFallback),
                                         ADeleted ? &FDeletedOverlay : nullptr);
        // A failed copy is not remembered, so a later call tries again.
        if (Index >= 0 && !AIconName.isEmpty())
            FIndexConformities[Key] = Index;
        return Index;
    } catch (...) {
        return -1;
    }
}

void TSystemIcons::CreateSystemImageList()
{
    try {
        if (!frGeneral)
            return;
        // The overlays come before any copy, because a deleted variant is painted with
        // FDeletedOverlay at the moment it is copied.
        FDeletedOverlay = MakeDeletedOverlay();
        FUpOverlay = MakeUpOverlay();
        Up = AddIconToLists(FUpOverlay, nullptr);
        Deleted = AddIconToLists(FDeletedOverlay, nullptr);
        // Old indexes are dropped before the first CopySystemIcon call, so named icons are copied
        // anew. The image lists themselves are not emptied here.
        FExtConformities.clear();
        FIndexConformities.clear();
        Desktop = CopySystemIcon("user-desktop", Standard(QStyle::SP_DesktopIcon), false);
        MyComputer = CopySystemIcon("computer", Standard(QStyle::SP_ComputerIcon), false);
        RecycleBin = CopySystemIcon("user-trash", Standard(QStyle::SP_TrashIcon), false);
        Search = CopySystemIcon("system-search", Standard(QStyle::SP_FileDialogContentsView), false);
        const QIcon File = Standard(QStyle::SP_FileIcon), Folder = Standard(QStyle::SP_DirIcon),
                    Disk = Standard(QStyle::SP_DriveHDIcon),
                    Removable = Standard(QStyle::SP_DriveFDIcon);
        // The deleted flag is part of the cache key, so one theme name yields two indexes, one per
        // variant.
        FileNormal = CopySystemIcon("text-x-generic", File, false);
        FileDeleted = CopySystemIcon("text-x-generic", File, true);
        FolderNormal = CopySystemIcon("folder", Folder, false);
        FolderDeleted = CopySystemIcon("folder", Folder, true);
        DiskNormal = CopySystemIcon("drive-harddisk", Disk, false);
        DiskDeleted = CopySystemIcon("drive-harddisk", Disk, true);
        DiskRemovable = CopySystemIcon("drive-removable-media", Removable, false);
        DiskRemovableDeleted = CopySystemIcon("drive-removable-media", Removable, true);
        DiskMounted = DiskNormal;
        // The signature-search folders: a folder with the search glass over it.
        QIcon SearchCorner;
        for (int Size : {16, 32, 48}) {
            QPixmap P(Size, Size);
            P.fill(Qt::transparent);
            QPainter G(&P);
            // The glass takes five eighths of the side, in the lower-right corner: 10 pixels at
            // offset 6 for size 16, 30 at offset 18 for size 48. It is scaled from the Search
            // picture, so Search must be filled before this loop.
            const int s = Size * 5 / 8;
            G.drawPixmap(Size - s, Size - s, frGeneral->ilFiles48.Get(Search).scaled(
                                                 s, s, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            SearchCorner.addPixmap(P);
        }
        // Added directly, because CopySystemIcon would find "folder" in its cache and return the
        // plain folder's index.
        DeepAnalyse = AddIconToLists(ThemeIcon("folder", Folder), &SearchCorner);
        frGeneral->ilFolders20.Assign(frGeneral->ilFiles20);
    } catch (...) {
    }
}

int TSystemIcons::FindExtConformity(const std::string& AKey, bool ADeleted) const
{
    // A linear search, so its cost grows with the number of distinct keys, not with the number of
    // files sharing an extension.
    for (const TExtConformity& E : FExtConformities)
        if (E.Deleted == ADeleted && E.FileExt == AKey)
            return E.IconIndex;
    return -1;
}

int TSystemIcons::IconByKey(const std::string& AKey, const std::function<QString()>& AIconName,
                            bool ADeleted, int ADefault)
{
    try {
        if (AKey.empty())
            return ADefault;
        const int Cached = FindExtConformity(AKey, ADeleted);
        if (Cached >= 0)
            return Cached;
        // The name is worked out only after a cache miss, which keeps the MIME and special-folder
        // searches out of repeated calls.
        const QString IconName = AIconName();
        int Index = ADefault;
        // The theme is tested here because CopySystemIcon gets an empty fallback below; without
        // the test, an unknown name would add a blank picture.
        if (!IconName.isEmpty() && !QIcon::fromTheme(IconName).isNull()) {
            Index = CopySystemIcon(IconName, QIcon(), ADeleted);
            if (Index < 0)
                Index = ADefault;
        }
        // A key without an icon of its own is remembered with the default.
        FExtConformities.push_back({Index, AKey, ADeleted});
        return Index;
    } catch (...) {
        return ADefault;
    }
}

int TSystemIcons::GetFileIcon(const std::string& AName, bool ADeleted)
{
    const std::string Key = ExtensionKey(AName);
    // Only the extension matters, so a made-up name stands for all files with it: ".txt" is looked
    // up as "file.txt". Names without an extension have an empty key and get the default at once.
    return IconByKey(
        Key, [&] { return IconNameForFileName("file" + QString::fromStdString(Key)); }, ADeleted,
        ADeleted ? FileDeleted : FileNormal);
}

int TSystemIcons::GetFileIconByFullPath(const std::string& AName, bool ADeleted)
{
    // Only the key is lower-cased; the MIME look-up sees the original name. Paths that differ just
    // in ASCII case share the entry of whichever came first.
    return IconByKey(
        LowerAscii(AName), [&] { return IconNameForFileName(QString::fromStdString(AName)); },
        ADeleted, ADeleted ? FileDeleted : FileNormal);
}

int TSystemIcons::GetFolderIconByFullPath(const std::string& AName, bool ADeleted)
{
    // The user's special folders have icons of their own in the theme.
    auto SpecialFolderIcon = [&]() -> QString {
        struct TSpecial {
            QStandardPaths::StandardLocation Location;
            const char* IconName;
        };
        // The first match wins, so when a location such as the desktop is set to the home folder
        // itself, that folder shows "user-home".
        static const TSpecial Specials[] = {
            {QStandardPaths::HomeLocation, "user-home"},
            {QStandardPaths::DesktopLocation, "user-desktop"},
            {QStandardPaths::DocumentsLocation, "folder-documents"},
            {QStandardPaths::DownloadLocation, "folder-download"},
            {QStandardPaths::MusicLocation, "folder-music"},
            {QStandardPaths::PicturesLocation, "folder-pictures"},
            {QStandardPaths::MoviesLocation, "folder-videos"},
        };
        // Both sides are cleaned before comparing, so a trailing slash or doubled slashes do not
        // prevent a match.
        const QString Path = QDir::cleanPath(QString::fromStdString(AName));
        for (const TSpecial& S : Specials)
            if (QDir::cleanPath(QStandardPaths::writableLocation(S.Location)) == Path)
                return S.IconName;
        return QString();
    };
    return IconByKey(LowerAscii(AName), SpecialFolderIcon, ADeleted,
                     ADeleted ? FolderDeleted : FolderNormal);
}

void TSystemIcons::UpdateFolderList()
{
    try {
        // Comparing the counts is enough to notice pictures added by later look-ups, as this class
        // only appends to the lists.
        if (frGeneral && frGeneral->ilFolders20.Count() != frGeneral->ilFiles20.Count())
            frGeneral->ilFolders20.Assign(frGeneral->ilFiles20);
    } catch (...) {
    }
}
