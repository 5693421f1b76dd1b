/*
 * Shows drives, folders' files or search results as rows of one model, through a details tree or
 * an icon list that share a selection. A row holds an index into the global Files->List, and
 * texts, icons and sizes are read from Files and Drives when a view asks; a few negative numbers
 * stand for group headers in the drive list. The filling methods gather such numbers, sort them
 * with SortFileNumbers, hand them to the model and then set selection and focus.
 * ChangeViewCategory switches columns, sort order and style between the drive and file settings.
 * Thumbnails are made row by row in a run started from a timer, which lets events through and can
 * be aborted.
 */
#include "ui/main/uFileList.h"

#include "ui/common/uListRoutines.h"
#include "ui/main/uObjectInfo.h"
#include "ui/main/uBitmaps.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uImageList.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Group 1 is item -1001 and group 8 is -1008. These lie outside the indices of the file list and
// apart from -1, which means no row.
constexpr std::int64_t GroupHeaderBase = -1000;

bool ValidFile(std::int64_t AFileNumber)
{
    return Files && !Files->IsWrongNumber(AFileNumber);
}

// Indexes without a check, so callers test the number first, with ValidFile or IsWrongNumber.
const TFileInfo& InfoOf(std::int64_t AFileNumber)
{
    return Files->List[static_cast<std::size_t>(AFileNumber)].FileInfo;
}

}  // namespace

bool IsGroupHeader(std::int64_t AItem) { return AItem <= GroupHeaderBase - 1 && AItem >= GroupHeaderBase - 8; }
int GroupOfHeader(std::int64_t AItem) { return static_cast<int>(GroupHeaderBase - AItem); }
std::int64_t GroupHeaderItem(int AGroup) { return GroupHeaderBase - AGroup; }

std::string DriveListGroupText(int AGroup)
{
    switch (AGroup) {
    case 1: return Lang_e_Raid[1];
    case 2: return Lang_e_Raid[0];
    case 3: return Lang_e_General[10];
    case 4: return Lang_e_Drives[0];
    case 5: return Lang_e_Drives[4];
    case 6: return Lang_e_Drives[2];
    case 7: return Lang_e_Drives[1];
    case 8: return Lang_e_Drives[3];
    default: return std::string();
    }
}

std::string DriveListGroupHeader(int AGroup)
{
    // "Hard Disks (2)": every drive of the group in the drive list counts;
    // the custom folders group counts the custom folders.
    int Count = 0;
    if (AGroup == 3) {
        Count = Folders ? static_cast<int>(Folders->CustomFolders.size()) : 0;
    } else if (Drives) {
        // Sub-drives are left out because AddDrivesToList gives them no row, so the count matches
        // the rows under the header.
        for (int d = 0; d < Drives->Count(); ++d)
            if (!Drives->IsSubDrive(d) && Drives->GetViewGroup(d) == AGroup)
                ++Count;
    }
    return DriveListGroupText(AGroup) + " (" + std::to_string(Count) + ")";
}

void InsertDriveListGroups(std::vector<std::int64_t>& AItems)
{
    // Rows stay in their sorted order inside each group; the groups come
    // in their number order, each under its header.
    AItems.erase(std::remove_if(AItems.begin(), AItems.end(), IsGroupHeader), AItems.end());
    if (!Files || !Drives)
        return;
    // Group 9 gathers rows whose file or drive number is wrong or whose group is outside 1..8.
    // They sort last and get no header.
    auto GroupOf = [](std::int64_t n) {
        if (Files->IsWrongNumber(n))
            return 9;
        const std::int32_t d = Files->List[static_cast<std::size_t>(n)].FileInfo.aDriveNumber;
        const int G = Drives->IsWrongNumber(d) ? 9 : Drives->GetViewGroup(d);
        return G >= 1 && G <= 8 ? G : 9;
    };
    // The sort has to be stable: it compares groups alone, and the order made by SortFileNumbers
    // within a group must survive it.
    std::stable_sort(AItems.begin(), AItems.end(),
                     [&](std::int64_t A, std::int64_t B) { return GroupOf(A) < GroupOf(B); });
    std::vector<std::int64_t> Result;
    int Last = 0;
    for (const std::int64_t n : AItems) {
        const int G = GroupOf(n);
        // Rows of groups 1, 1, 4 and 9 become header -1001, two rows, header -1004, then the last
        // two rows. Groups without rows get no header.
        if (G != Last && G <= 8)
            Result.push_back(GroupHeaderItem(G));
        Last = G;
        Result.push_back(n);
    }
    AItems = std::move(Result);
}

namespace {

bool IsSpecialFolder(const TFileInfo& AInfo)
{
    return TFiles::IsDeepAnalyse(AInfo) || TFiles::IsLostAndFound(AInfo);
}

const std::string& StatusText(const TFileInfo& AInfo, bool AAllDeleted)
{
    // The whole list can be marked deleted, which overrides the file's own flag.
    return Lang_e_Files[(AAllDeleted || AInfo.blnDeleted) ? 1 : 0];
}

// Drive ranks: higher ranks come first in ascending order.
int DriveRank(TDrives& ADrives, std::int32_t ADrive)
{
    // Tested before the found and mounted states, so a volume that is also one of those keeps rank
    // 4 or 5.
    if (ADrives.IsVolume(ADrive))
        return (ADrives.IsRemovable(ADrive) || ADrives.IsFloppy(ADrive)) ? 4 : 5;
    if (ADrives.IsFound(ADrive))
        return 2;
    if (ADrives.IsMounted(ADrive))
        return 1;
    return 3;
}

int Sign(double A, double B) { return A > B ? 1 : (A < B ? -1 : 0); }

int CompareText(const std::string& A, const std::string& B)
{
    return QString::compare(Q(A), Q(B), Qt::CaseInsensitive);
}

// The keys of one row, read once per sort so that comparing stays cheap
// and every comparison of two rows sees the same values.
struct TSortKey {
    std::int64_t FileNumber = 0;
    // Points into the file list, or to a shared empty entry for a wrong number, so the list must
    // not be reallocated while a sort runs.
    const TFileInfo* Info = nullptr;
    std::int64_t ParentCluster = 0;
    std::string TypeText;  // column 1 of files
    int Kind = 3;           // 0 signature folder, 1 lost-and-found, 2 folder, 3 file
    bool IsDrive = false;
};

int CompareDrives(const TSortKey& A, const TSortKey& B, const TFileListSort& S, TDrives& D)
{
    const std::int32_t a = A.Info->aDriveNumber, b = B.Info->aDriveNumber;
    if (D.IsWrongNumber(a) || D.IsWrongNumber(b))
        return 0;
    // Two sub-drives in master mode go by drive number whatever column is chosen; the direction is
    // still applied by CompareKeys.
    if (MasterMode && D.IsSubDrive(a) && D.IsSubDrive(b))
        return Sign(a, b);
    // The rank outweighs the chosen column. A fixed volume (5) against a found drive (2) gives 2 -
    // 5 = -3, so the volume comes first, and the columns below decide between drives of equal
    // rank.
    int r = DriveRank(D, b) - DriveRank(D, a);
    if (r == 0) {
        switch (S.Index) {
        case 1:
            r = CompareLogical(D.GetDriveTypeCaption(a), D.GetDriveTypeCaption(b));
            break;
        case 2:
            r = Sign(static_cast<double>(D.GetSize(a, false)), static_cast<double>(D.GetSize(b, false)));
            break;
        case 3:
            r = Sign(static_cast<double>(D.Get(a)->aFreeSize), static_cast<double>(D.Get(b)->aFreeSize));
            break;
        case 4:
            r = CompareText(D.GetSystemNameBySystem(a, true), D.GetSystemNameBySystem(b, true));
            break;
        // Column 0 and unknown columns leave r at 0, so the letter and caption comparison below
        // decides.
        default:
            break;
        }
    }
    if (r == 0) {
        const TDriveInfo* da = D.Get(a);
        const TDriveInfo* db = D.Get(b);
        // Both volumes with letters compare letters; a lettered volume comes
        // before one without; anything else by caption.
        const bool la = D.IsVolume(a) && !da->DriveLetter.empty();
        const bool lb = D.IsVolume(b) && !db->DriveLetter.empty();
        if (la && lb)
            r = CompareText(da->DriveLetter, db->DriveLetter);
        else if (la != lb)
            r = la ? -1 : 1;
        else
            r = CompareLogical(da->Caption, db->Caption);
    }
    return r;
}

int CompareKeys(const TSortKey& A, const TSortKey& B, const TFileListSort& S, TDrives& D)
{
    int r = 0;
    if (A.IsDrive && B.IsDrive) {
        // Two drives have rules of their own. For other pairs the tests run from strongest to
        // weakest: special folders, position inside lost-and-found, folder before file, and last
        // the chosen column.
        r = CompareDrives(A, B, S, D);
    } else if (A.Kind != B.Kind && (A.Kind < 2 || B.Kind < 2)) {
        // The signature-search folder, then lost-and-found, then the rest.
        r = A.Kind < B.Kind ? -1 : 1;
    } else if (A.ParentCluster == FileMarkers::LostAndFound &&
               B.ParentCluster == FileMarkers::LostAndFound &&
               A.Info->FirstCluster != B.Info->FirstCluster) {
        // Two entries that both lie in lost-and-found go by first cluster, ahead of the folder
        // test and of the sort column.
        r = A.Info->FirstCluster < B.Info->FirstCluster ? -1 : 1;
    } else if ((A.Kind == 2) != (B.Kind == 2)) {
        r = A.Kind == 2 ? -1 : 1;
    } else {
        const TFileInfo& a = *A.Info;
        const TFileInfo& b = *B.Info;
        // Set when the name has to break a tie. The type column does not set it, so files of one
        // type keep the order they had before, which the stable sort preserves.
        bool ByName = false;
        switch (S.Index) {
        case 1:
            r = CompareText(A.TypeText, B.TypeText);
            break;
        case 2:
            r = Sign(a.aSize / 1024.0, b.aSize / 1024.0);
            ByName = r == 0;
            break;
        case 3:
            r = CompareText(StatusText(a, S.AllFilesDeleted), StatusText(b, S.AllFilesDeleted));
            ByName = r == 0;
            break;
        case 4:
            r = Sign(a.TimeStamp.dtModified, b.TimeStamp.dtModified);
            ByName = r == 0;
            break;
        case 5:
            r = Sign(a.TimeStamp.dtCreated, b.TimeStamp.dtCreated);
            ByName = r == 0;
            break;
        default:
            ByName = true;
            break;
        }
        if (ByName)
            r = CompareLogical(a.strName, b.strName);
    }
    // The direction turns the whole result, not just the column. With -1, files come before
    // folders and the special folders come last.
    return r * S.Revers;
}

}  // namespace

// Compares names with their digit runs taken as numbers: "file9" comes before "file10", because a
// run of one digit is shorter than one of two. "a01" and "a1" are equal by value, so the raw bytes
// at the end put "a01" first. Returns -1, 0 or 1.
int CompareLogical(const std::string& A, const std::string& B)
{
    std::size_t i = 0, j = 0;
    const std::size_t n = A.size(), m = B.size();
    while (i < n && j < m) {
        const unsigned char ca = static_cast<unsigned char>(A[i]);
        const unsigned char cb = static_cast<unsigned char>(B[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            // Compare the runs by value: skip leading zeros, then the longer
            // run is larger, then digit by digit.
            std::size_t si = i, sj = j;
            while (si < n && A[si] == '0')
                ++si;
            while (sj < m && B[sj] == '0')
                ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < n && std::isdigit(static_cast<unsigned char>(A[ei])))
                ++ei;
            while (ej < m && std::isdigit(static_cast<unsigned char>(B[ej])))
                ++ej;
            // Leading zeros are already skipped, so the length alone settles differing runs,
            // without converting them and without overflow on long ones. A run of zeros has length
            // 0 and sorts before any other number.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            for (std::size_t k = 0; k < ei - si; ++k)
                if (A[si + k] != B[sj + k])
                    return A[si + k] < B[sj + k] ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const int la = std::tolower(ca), lb = std::tolower(cb);
        if (la != lb)
            return la < lb ? -1 : 1;
        ++i;
        ++j;
    }
    // One name is the beginning of the other under these rules; the shorter one comes first.
    if (i < n)
        return 1;
    if (j < m)
        return -1;
    // Equal by the rules above (case, leading zeros): the raw bytes decide,
    // so that only identical names compare equal.
    return A < B ? -1 : (A == B ? 0 : 1);
}

void SortFileNumbers(std::vector<std::int64_t>& AItems, const TFileListSort& ASort, TFiles& AFiles,
                     TDrives& ADrives)
{
    // The items are written back after the sort has finished, so an exception on the way leaves
    // AItems in its old order rather than half sorted.
    try {
        std::vector<TSortKey> Keys;
        Keys.reserve(AItems.size());
        for (std::int64_t n : AItems) {
            TSortKey K;
            K.FileNumber = n;
            if (AFiles.IsWrongNumber(n)) {
                // A wrong number is sorted like a file without a name instead of being dropped, so
                // the list keeps its length. Static, because the key keeps a pointer to it.
                static const TFileInfo Empty;
                K.Info = &Empty;
            } else {
                const TFile& F = AFiles.List[static_cast<std::size_t>(n)];
                K.Info = &F.FileInfo;
                K.ParentCluster = F.ParentCluster;
                K.IsDrive = TFiles::IsRootDir(F.FileInfo);
                // The special folders are tested before the plain folder flag, since they may
                // carry that flag too and would otherwise lose their place at the top.
                K.Kind = TFiles::IsDeepAnalyse(F.FileInfo) ? 0
                         : TFiles::IsLostAndFound(F.FileInfo) ? 1
                         : F.FileInfo.blnFolder ? 2 : 3;
                // CompareKeys reads the type text for column 1 alone, so other sorts skip the
                // lookup.
                if (ASort.Index == 1 && !K.IsDrive)
                    K.TypeText = F.FileInfo.blnFolder ? Lang_e_General[6] : AFiles.GetType(F.FileInfo.strName);
            }
            Keys.push_back(std::move(K));
        }
        std::stable_sort(Keys.begin(), Keys.end(), [&](const TSortKey& A, const TSortKey& B) {
            return CompareKeys(A, B, ASort, ADrives) < 0;
        });
        for (std::size_t i = 0; i < Keys.size(); ++i)
            AItems[i] = Keys[i].FileNumber;
    } catch (...) {
    }
}

// ---- Model -----------------------------------------------------------------

void TFileListModel::SetDriveColumns(bool ADriveColumns)
{
    if (ADriveColumns == FDriveColumns)
        return;
    // The number of columns changes between 5 and 6, so the views have to drop what they know. A
    // reset also drops their selection.
    beginResetModel();
    FDriveColumns = ADriveColumns;
    endResetModel();
}

void TFileListModel::SetIconSize(int ASize)
{
    FIconSize = ASize;
    // An empty model has no last row to name in the signal. Column 0 is enough, since no other
    // column has an icon.
    if (!FItems.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
}

void TFileListModel::SetItems(std::vector<std::int64_t> AItems)
{
    beginResetModel();
    FItems = std::move(AItems);
    // The cached pictures belong to the previous rows. They are drawn again when a view asks for
    // them.
    FThumbnailPictures.clear();
    endResetModel();
}

void TFileListModel::ThumbnailChanged(std::int64_t AFileNumber)
{
    // The cached picture must go before the signal, or the repaint would fetch the old one again.
    // A file without a row just loses its picture.
    FThumbnailPictures.remove(AFileNumber);
    const int Row = RowOf(AFileNumber);
    if (Row >= 0)
        emit dataChanged(index(Row, 0), index(Row, 0), {Qt::DecorationRole});
}

// The thumbnail view's picture of a file: its thumbnail (picture or text)
// drawn on a 120-pixel cell; null when the file has none.
QPixmap TFileListModel::ThumbnailPicture(std::int64_t AFileNumber) const
{
    if (const auto It = FThumbnailPictures.constFind(AFileNumber); It != FThumbnailPictures.constEnd())
        return It.value();
    if (!Files || Files->IsWrongNumber(AFileNumber))
        return QPixmap();
    static const TImageList NoIcons(48, 48);
    const TImageList& Icons = frGeneral ? frGeneral->ilFiles48 : NoIcons;
    const TFileInfo& F = Files->List[static_cast<std::size_t>(AFileNumber)].FileInfo;
    const std::vector<std::uint8_t>* Jpeg = F.Thumbnail.Image();
    const std::string Text = F.Thumbnail.Text();
    // This null result is not cached, so a later request looks at the file's thumbnail again.
    if ((!Jpeg || Jpeg->empty()) && Text.empty())
        return QPixmap();
    QImage Picture;
    // Data that cannot be decoded leaves Picture null, and the item is drawn from what remains.
    if (Jpeg && !Jpeg->empty())
        Picture.loadFromData(Jpeg->data(), static_cast<int>(Jpeg->size()), "JPEG");
    QImage Cell(FIconSize, FIconSize, QImage::Format_ARGB32_Premultiplied);
    Cell.fill(Qt::transparent);
    QPainter P(&Cell);
    DrawFileThumbnailItem(P, Cell.rect(), Picture, QString::fromStdString(Text), F.blnDeleted, F.IconIndex, Icons,
                          true);
    // The painter has to release the image before it is converted to a pixmap.
    P.end();
    const QPixmap Result = QPixmap::fromImage(Cell);
    FThumbnailPictures.insert(AFileNumber, Result);
    return Result;
}

void TFileListModel::AppendItem(std::int64_t AFileNumber)
{
    const int Row = static_cast<int>(FItems.size());
    // An insert instead of a reset keeps the views' selection and scroll position while files
    // arrive one by one.
    beginInsertRows(QModelIndex(), Row, Row);
    FItems.push_back(AFileNumber);
    endInsertRows();
}

// Replaces the rows without a model reset, so that selection and current row follow their files.
// If file 42 was selected in row 3 and now stands in row 0, its persistent index moves to row 0.
void TFileListModel::ItemsReordered(std::vector<std::int64_t> AItems)
{
    emit layoutAboutToBeChanged();
    const QModelIndexList Old = persistentIndexList();
    std::vector<std::int64_t> OldNumbers;
    // The file numbers have to be read before FItems is replaced; afterwards the old rows would
    // name other files.
    for (const QModelIndex& I : Old)
        OldNumbers.push_back(FileNumberAt(I.row()));
    FItems = std::move(AItems);
    QModelIndexList New;
    for (std::size_t k = 0; k < OldNumbers.size(); ++k) {
        const int Row = RowOf(OldNumbers[k]);
        // A file that is no longer among the rows gets an invalid index, which drops it from the
        // selection.
        New.push_back(Row < 0 ? QModelIndex() : index(Row, Old[static_cast<int>(k)].column()));
    }
    changePersistentIndexList(Old, New);
    emit layoutChanged();
}

std::int64_t TFileListModel::FileNumberAt(int ARow) const
{
    if (ARow < 0 || ARow >= static_cast<int>(FItems.size()))
        return -1;
    // Can be a group header's number, so callers that expect a file must check it. A row outside
    // the list gives -1.
    return FItems[static_cast<std::size_t>(ARow)];
}

int TFileListModel::RowOf(std::int64_t AFileNumber) const
{
    // A linear search that finds the first row with the number; -1 when there is none.
    const auto It = std::find(FItems.begin(), FItems.end(), AFileNumber);
    return It == FItems.end() ? -1 : static_cast<int>(It - FItems.begin());
}

int TFileListModel::rowCount(const QModelIndex& AParent) const
{
    // The list is flat: rows have no children, and Qt asks for those with a valid parent.
    return AParent.isValid() ? 0 : static_cast<int>(FItems.size());
}

int TFileListModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : (FDriveColumns ? 5 : 6);
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    // A group's header row is shown, never selected.
    if (IsGroupHeader(FileNumberAt(AIndex.row())))
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    // Rows can be dragged onto the recovery list.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QString TFileListModel::CellText(std::int64_t AFileNumber, int AColumn) const
{
    // Views call this while painting, so a failure becomes an empty cell and does not pass into
    // Qt.
    try {
        if (!ValidFile(AFileNumber) || !Drives)
            return {};
        return FDriveColumns ? DriveCellText(AFileNumber, AColumn) : FileCellText(AFileNumber, AColumn);
    } catch (...) {
        return {};
    }
}

QString TFileListModel::DriveCellText(std::int64_t AFileNumber, int AColumn) const
{
    const TFileInfo& F = InfoOf(AFileNumber);
    const bool Deep = TFiles::IsDeepAnalyse(F);
    // A row that is not a drive's top entry, such as the signature folder that AddSubDrivesToList
    // adds, has just a name and perhaps a type; the drive columns stay blank.
    if (!TFiles::IsRootDir(F) || Drives->IsWrongNumber(F.aDriveNumber)) {
        switch (AColumn) {
        case 0:
            return F.strName.empty() ? QString(" ") : Q(F.strName) + (Deep ? "    " : "");
        case 1:
            return Deep ? QString() : Q(Lang_e_General[6]);
        default:
            return {};
        }
    }
    const std::int32_t d = F.aDriveNumber;
    const TDriveInfo* D = Drives->Get(d);
    switch (AColumn) {
    case 0:
        return Q(D->Caption);
    case 1:
        return Q(Drives->GetDriveTypeCaption(d));
    case 2: {
        const std::int64_t Size = Drives->GetSize(d, false);
        // A size of 0 or less is shown blank, not as a zero size.
        return Size > 0 ? Q(FormatDiskSize(Size)) : QString();
    }
    case 3:
        return Drives->IsVolume(d) && D->aFreeSize > 0 ? Q(FormatDiskSize(D->aFreeSize)) : QString();
    case 4:
        if (Drives->IsFloppy(d))
            return D->BytesPerSector != 0 ? Q(Drives->GetSystemNameBySystem(d, false)) : QString();
        if (Drives->IsPhysical(d))
            return Q(Drives->GetPhysicalPartitionStyle(d));
        return Q(Drives->GetSystemNameBySystem(d, false));
    case 6: {
        // The tile's second line.
        const std::string System = Drives->GetSystemNameBySystem(d, false);
        const std::string Bracketed = System.empty() ? std::string() : "[" + System + "]";
        const std::int64_t Size = Drives->GetSize(d, false);
        // Without a file system the text would end in a blank, which the trim removes. Without a
        // size the bracketed system stands alone, as in "[NTFS]".
        return Size > 0 ? Q(TrimText(FormatDiskSize(Size) + " " + Bracketed)) : Q(Bracketed);
    }
    default:
        return {};
    }
}

// AColumn is a sub-item number, not quite the view's column. 5 is the type again and 6 the size,
// both for the tile's lines, while the created date is 7 and is handled in data().
QString TFileListModel::FileCellText(std::int64_t AFileNumber, int AColumn) const
{
    const TFileInfo& F = InfoOf(AFileNumber);
    const bool Special = IsSpecialFolder(F);
    switch (AColumn) {
    case 0:
        return Q(F.strName) + (Special ? "    " : "");
    case 1:
    case 5:
        if (Special)
            return {};
        return F.blnFolder ? Q(Lang_e_General[6]) : Q(Files->GetType(F.strName));
    case 2:
        return Q(Files->GetSizeInKB(static_cast<std::int32_t>(AFileNumber)));
    case 3:
        return Special ? QString() : Q(StatusText(F, FAllFilesDeleted));
    case 4:
        return Special ? QString() : Q(FormatFileDate("ddddd t", F.TimeStamp.dtModified));
    case 6:
        return F.blnFolder ? QString() : Q(FormatSize(F.aSize));
    default:
        return {};
    }
}

// Gives sizes and dates as raw numbers, so that 900 bytes sort before 1000, which their texts
// would not ensure. Other columns fall back on the shown text.
QVariant TFileListModel::SortValue(std::int64_t AFileNumber, int AColumn) const
{
    if (!ValidFile(AFileNumber))
        return {};
    const TFileInfo& F = InfoOf(AFileNumber);
    if (FDriveColumns && TFiles::IsRootDir(F) && Drives && !Drives->IsWrongNumber(F.aDriveNumber)) {
        if (AColumn == 2)
            return QVariant::fromValue<qint64>(Drives->GetSize(F.aDriveNumber, false));
        if (AColumn == 3)
            return QVariant::fromValue<qint64>(Drives->Get(F.aDriveNumber)->aFreeSize);
        return CellText(AFileNumber, AColumn);
    }
    switch (AColumn) {
    case 2:
        return QVariant::fromValue<qint64>(F.aSize);
    case 4:
        return F.TimeStamp.dtModified;
    case 5:
        return F.TimeStamp.dtCreated;
    default:
        return CellText(AFileNumber, AColumn);
    }
}

QVariant TFileListModel::data(const QModelIndex& AIndex, int ARole) const
{
    try {
        if (!AIndex.isValid())
            return {};
        const std::int64_t n = FileNumberAt(AIndex.row());
        // Headers are answered before the validity test, since their numbers name no file and that
        // test would blank them.
        if (IsGroupHeader(n)) {
            if (AIndex.column() != 0)
                return {};
            switch (ARole) {
            case Qt::DisplayRole:
                return Q(DriveListGroupHeader(GroupOfHeader(n)));
            case Qt::FontRole: {
                QFont Bold;
                Bold.setBold(true);
                return Bold;
            }
            case Qt::ForegroundRole:
                return QColor(0x1E, 0x39, 0x5B);
            case GroupHeaderRole:
                return true;
            default:
                return {};
            }
        }
        if (!ValidFile(n))
            return {};
        const int Column = AIndex.column();
        // The modified and created columns of files are sub-items 3 and 4;
        // the drive columns follow their own table.
        auto TextColumn = [&](int ACol) {
            if (FDriveColumns)
                return ACol;
            // View column 5 becomes 7, because 5 already means the type line of a tile in
            // FileCellText.
            static const int Map[] = {0, 1, 2, 3, 4, 7};
            return Map[ACol];
        };
        switch (ARole) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: {
            if (ARole == Qt::ToolTipRole && Column != 0)
                return {};
            if (ARole == Qt::ToolTipRole) {
                // The row's hint: what it is, where, what it holds.
                std::string Hint;
                GetObjectInfoText(static_cast<int>(n), ViewCategory == TViewCategory::vcSearchResults, true,
                                  FAllFilesDeleted, Hint);
                // With an empty hint the code runs on and shows the cell's own text as the
                // tooltip.
                if (!Hint.empty())
                    return Q(Hint).replace("\r\n", "\n");  // plain text: shown through PlainHint
            }
            const int c = TextColumn(Column);
            if (c == 7) {
                const TFileInfo& F = InfoOf(n);
                return IsSpecialFolder(F) ? QString() : Q(FormatFileDate("ddddd t", F.TimeStamp.dtCreated));
            }
            return CellText(n, c);
        }
        case Qt::DecorationRole: {
            if (Column != 0)
                return {};
            const TFileInfo& F = InfoOf(n);
            // Above 48 pixels means the thumbnail view with its 120. A file whose picture is not
            // made yet, or has none, falls through to its type icon.
            if (FIconSize > 48 && !FDriveColumns && F.Thumbnail.Content) {
                const QPixmap T = ThumbnailPicture(n);
                if (!T.isNull())
                    return T;
            }
            if (!frGeneral)
                return {};
            const int Icon = (FDriveColumns && TFiles::IsRootDir(F) && Drives &&
                              !Drives->IsWrongNumber(F.aDriveNumber))
                                 ? Drives->Get(F.aDriveNumber)->DriveIcon
                                 : F.IconIndex;
            // Takes the largest list that does not exceed the wanted size. For the 120-pixel cell
            // the 48-pixel icon is then scaled up.
            const TImageList& L = FIconSize >= 48   ? frGeneral->ilFiles48
                                  : FIconSize >= 32 ? frGeneral->ilFiles32
                                                    : frGeneral->ilFiles20;
            QPixmap P = L.Get(Icon);
            if (!P.isNull() && FIconSize > 48)
                P = P.scaled(FIconSize, FIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            return P.isNull() ? QVariant() : QVariant(P);
        }
        case Qt::TextAlignmentRole:
            return Column == 2 || (FDriveColumns && Column == 3)
                       ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                       : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
        case Qt::ForegroundRole: {
            // The columns after the name are drawn in the disabled text colour, so the colours for
            // compressed and encrypted entries touch the name alone.
            if (Column > 0)
                return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
            const TFileInfo& F = InfoOf(n);
            // Compressed before encrypted; a drive's top entry keeps the
            // text colour.
            if (!MainEncryptedInColor || TFiles::IsRootDir(F))
                return {};
            if (F.Atributes.blnCompressed)
                return CompressedEntryColor;
            if (F.Atributes.blnEncrypted)
                return EncryptedEntryColor;
            return {};
        }
        case Qt::FontRole:
            if (IsSpecialFolder(InfoOf(n))) {
                QFont Bold;
                Bold.setBold(true);
                return Bold;
            }
            return {};
        case FileNumberRole:
            return QVariant::fromValue<qint64>(n);
        case SortRole:
            return SortValue(n, Column);
        case TileLinesRole:
            // A drive's tile: its used-space bar, then size and file system;
            // a file's: its type, then its size.
            if (FDriveColumns)
                return QStringList{QString(), CellText(n, 6)};
            return QStringList{CellText(n, 5), CellText(n, 6)};
        // Gives the pair (free, size) in that order for volumes with plausible figures. An invalid
        // value tells the tile painter to draw no bar.
        case UsageRole: {
            const TFileInfo& F = InfoOf(n);
            if (!FDriveColumns || !TFiles::IsRootDir(F) || !Drives || Drives->IsWrongNumber(F.aDriveNumber) ||
                !Drives->IsVolume(F.aDriveNumber))
                return {};
            const std::int64_t Size = Drives->GetSize(F.aDriveNumber, false);
            const std::int64_t Free = Drives->Get(F.aDriveNumber)->aFreeSize;
            if (Size <= 0 || Free <= 0 || Free > Size)
                return {};
            return QVariant::fromValue(QPair<qint64, qint64>(Free, Size));
        }
        default:
            return {};
        }
    } catch (...) {
        return {};
    }
}

QVariant TFileListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal)
        return {};
    if (ARole == Qt::TextAlignmentRole)
        return ASection == 2 || (FDriveColumns && ASection == 3) ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
                                                                 : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (ARole != Qt::DisplayRole)
        return {};
    if (FDriveColumns) {
        switch (ASection) {
        case 0: return Q(Lang_e_Files[11]);
        case 1: return Q(Lang_e_Files[12]);
        case 2: return Q(Lang_e_Files[13]);
        case 3: return Q(Lang_e_Drives[28]);
        case 4: return Q(Lang_e_Drives[29]);
        default: return {};
        }
    }
    // The six file columns use consecutive texts from 11 to 16; the drive columns share the first
    // three of them.
    if (ASection >= 0 && ASection <= 5)
        return Q(Lang_e_Files[11 + ASection]);
    return {};
}

// ---- Frame -----------------------------------------------------------------

namespace {

// The tile view: icon on the left, the name and two grey lines beside it.
class TTileDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Set by ApplyViewMode for the tile style. When false the standard painting is used, apart
    // from group headers.
    bool Tile = false;
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        if (AIndex.data(TFileListModel::GroupHeaderRole).toBool()) {
            // A header row takes a whole line of the grid.
            const auto* View = qobject_cast<const QListView*>(parent());
            // The width follows the viewport, so nothing fits beside the header. 400 is used when
            // there is no view to ask.
            const int W = View ? View->viewport()->width() - 8 : 400;
            return QSize(std::max(W, 100), 30);
        }
        if (!Tile) {
            const auto* View = qobject_cast<const QListView*>(parent());
            // Every item takes its whole grid cell: with uniform sizes the
            // view sizes all items by the first one, whose own hint may be
            // narrow (a name wrapped at its words) and would cut the others.
            if (View && View->gridSize().isValid())
                return View->gridSize();
            const QSize Icon = View ? View->iconSize() : QSize(32, 32);
            // Reached when no grid is set, as in the drive list with its group headers. The
            // margins are those ApplyViewMode gives the grid: a 48-pixel icon takes 112 by 88.
            return QSize(Icon.width() + 64, Icon.height() + 40);
        }
        // Four pixels less each way than the tile grid of 264 by 60, which leaves a gap between
        // tiles.
        return QSize(260, 56);
    }
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        if (AIndex.data(TFileListModel::GroupHeaderRole).toBool()) {
            PaintGroupHeader(APainter, AOption, AIndex);
            return;
        }
        if (!Tile) {
            QStyledItemDelegate::paint(APainter, AOption, AIndex);
            return;
        }
        QStyleOptionViewItem O = AOption;
        initStyleOption(&O, AIndex);
        TTileItemPaint T;
        T.Icon = AIndex.data(Qt::DecorationRole).value<QPixmap>();
        T.Caption = AIndex.data(Qt::DisplayRole).toString();
        T.Font = AIndex.data(Qt::FontRole).isValid() ? AIndex.data(Qt::FontRole).value<QFont>() : AOption.font;
        T.CaptionColor = TileCaptionColour(AIndex.data(Qt::ForegroundRole));
        const QStringList Lines = AIndex.data(TFileListModel::TileLinesRole).toStringList();
        const QVariant Usage = AIndex.data(TFileListModel::UsageRole);
        // The second line gives way to the bar; value() yields an empty text when the list is
        // shorter than expected.
        T.Line2 = Usage.isValid() ? QString() : Lines.value(0);
        T.Line3 = Lines.value(1);
        if (Usage.isValid()) {
            // The drive's used-space bar in place of the second line.
            const auto [Free, Size] = Usage.value<QPair<qint64, qint64>>();
            std::string Percent;
            // The bar fills the text area but is at most 180 pixels wide.
            DrawUsageBar(&T.Bar, std::min(TileTextRect(AOption.rect).width(), 180), Percent, Free, Size);
        }
        DrawFileListItem(*APainter, O, T);
    }

private:
    static void PaintGroupHeader(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex)
    {
        // The view uses one painter for its items, so the pen and font set here must not reach the
        // next one.
        APainter->save();
        const QRect R = AOption.rect.adjusted(4, 0, -4, 0);
        QFont Bold = AOption.font;
        Bold.setBold(true);
        APainter->setFont(Bold);
        APainter->setPen(QColor(0x1E, 0x39, 0x5B));
        const QString Text = AIndex.data(Qt::DisplayRole).toString();
        const QFontMetrics M(Bold);
        APainter->drawText(R, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Text);
        // The grey rule starts 8 pixels after the text and runs to the right edge at mid height.
        const int x = R.left() + M.horizontalAdvance(Text) + 8;
        APainter->setPen(QColor(0xD9, 0xD9, 0xD9));
        APainter->drawLine(x, R.center().y(), R.right(), R.center().y());
        APainter->restore();
    }
};

}  // namespace

TfrFileList::TfrFileList(QWidget* AOwner) : QFrame(AOwner)
{
    setObjectName("frFileList");
    setFrameShape(QFrame::NoFrame);
    FModel = new TFileListModel(this);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    FStack = new QStackedWidget(this);
    Layout->addWidget(FStack);

    lvDetails = new QTreeView(FStack);
    lvDetails->setObjectName("lvFiles");
    lvDetails->setModel(FModel);
    lvDetails->setRootIsDecorated(false);
    lvDetails->setUniformRowHeights(true);
    lvDetails->setItemsExpandable(false);
    lvDetails->setAllColumnsShowFocus(true);
    lvDetails->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvDetails->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDetails->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDetails->setIconSize(QSize(20, 20));
    lvDetails->setFrameShape(QFrame::NoFrame);
    lvDetails->setDragEnabled(true);
    lvDetails->header()->setSectionsClickable(true);
    lvDetails->header()->setSortIndicatorShown(true);
    lvDetails->header()->setStretchLastSection(false);
    // The view's own sorting stays off; a click goes to ChangeSort, which sorts the file numbers
    // and reorders the model.
    connect(lvDetails->header(), &QHeaderView::sectionClicked, this, [this](int AColumn) { ChangeSort(AColumn); });
    // The signal also comes when the program sets widths, which ColumnResized tells apart by
    // FApplyingWidths.
    connect(lvDetails->header(), &QHeaderView::sectionResized, this,
            [this](int AColumn, int, int ANewWidth) { ColumnResized(AColumn, ANewWidth); });
    FStack->addWidget(lvDetails);

    lvIcons = new QListView(FStack);
    lvIcons->setObjectName("lvFilesIcons");
    lvIcons->setModel(FModel);
    // One selection for both views, so it survives a change of style. It has to come after
    // setModel, which gives a view a new selection model of its own.
    lvIcons->setSelectionModel(lvDetails->selectionModel());
    lvIcons->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvIcons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvIcons->setUniformItemSizes(true);
    lvIcons->setResizeMode(QListView::Adjust);
    lvIcons->setLayoutMode(QListView::Batched);
    // Lays out 500 items at a time, so a large folder does not hold up the window until the last
    // one is placed.
    lvIcons->setBatchSize(500);
    lvIcons->setMovement(QListView::Static);
    lvIcons->setDragEnabled(true);
    lvIcons->setFrameShape(QFrame::NoFrame);
    lvIcons->setWordWrap(true);
    // ApplyViewMode casts the delegate back to TTileDelegate without a check, so this view must
    // keep a delegate of that type.
    lvIcons->setItemDelegate(new TTileDelegate(lvIcons));
    FStack->addWidget(lvIcons);

    stEmptyFolder = new QLabel(this);
    stEmptyFolder->setObjectName("stEmptyFolder");
    stEmptyFolder->setTextFormat(Qt::PlainText);
    stEmptyFolder->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    stEmptyFolder->setWordWrap(true);
    // The label lies over the list, and clicks have to reach the view under it.
    stEmptyFolder->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette P = stEmptyFolder->palette();
    P.setColor(QPalette::WindowText, P.color(QPalette::Disabled, QPalette::Text));
    stEmptyFolder->setPalette(P);
    stEmptyFolder->hide();

    // A repeating timer. PrepareThumbnails may start it while a run is busy, since the run
    // processes events; the tick that then sees Creating asks that run to stop.
    tmrThumbnails = new QTimer(this);
    tmrThumbnails->setInterval(300);
    connect(tmrThumbnails, &QTimer::timeout, this, [this] {
        // A run in progress is aborted and the next tick starts afresh.
        if (FThumbnails.Creating) {
            AbortThumbnails();
            return;
        }
        tmrThumbnails->stop();
        CreateThumbnails();
    });
    tmrShowThumbnailsProgress = new QTimer(this);
    // Progress is announced after 500 ms if the run is still going, so a short run shows nothing.
    tmrShowThumbnailsProgress->setSingleShot(true);
    tmrShowThumbnailsProgress->setInterval(500);
    connect(tmrShowThumbnailsProgress, &QTimer::timeout, this, [this] {
        if (FThumbnails.Creating && !FThumbnails.CanAbort && OnThumbnailStart)
            OnThumbnailStart();
    });
    tmrOnChanged = new QTimer(this);
    tmrOnChanged->setSingleShot(true);
    tmrOnChanged->setInterval(300);
    connect(tmrOnChanged, &QTimer::timeout, this, [this] { tmrOnChangedTimer(); });
    lvDetails->installEventFilter(this);
    lvIcons->installEventFilter(this);
    connect(lvDetails->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
    WireInput();
    RenameColumns();
}

void TfrFileList::SelectionChanged()
{
    // A burst of changes is reported once, 300 ms after its first change;
    // while the window refreshes, at once.
    if (OnGetRefreshing && OnGetRefreshing())
        tmrOnChangedTimer();
    else if (!tmrOnChanged->isActive())
        tmrOnChanged->start();
    // The actions follow every change at once: a double click on a row
    // the press has just selected opens it.
    if (OnCheckActionsEnabled)
        OnCheckActionsEnabled();
}

QWidget* TfrFileList::CurrentView() const { return FStack->currentWidget(); }
QItemSelectionModel* TfrFileList::SelectionModel() const { return lvDetails->selectionModel(); }

QModelIndexList TfrFileList::SelectedRows() const
{
    QModelIndexList Rows;
    // In the details view a selected row counts once per column, so two selected files give twelve
    // indexes. Keeping column 0 leaves one per row.
    for (const QModelIndex& I : SelectionModel()->selectedIndexes())
        if (I.column() == 0)
            Rows.push_back(I);
    return Rows;
}

bool TfrFileList::IsRowSelected(int ARow) const
{
    return SelectionModel()->isSelected(FModel->index(ARow, 0));
}

void TfrFileList::resizeEvent(QResizeEvent* AEvent)
{
    QFrame::resizeEvent(AEvent);
    // The label is in no layout and has to be placed by hand, at the same spot as in
    // UpdateEmptyText.
    stEmptyFolder->setGeometry(0, 40, width(), 60);
}

void TfrFileList::StoreViewSettings()
{
    // -1 means that no style is in force yet, so there is nothing of the user's to store.
    if (ViewStyle == -1)
        return;
    if (ViewStyle == 1)
        ApplyColumnsWidth(false);
    // Reads ViewCategory, so it has to run before the category changes; otherwise the settings of
    // the old kind would land in the new kind's set.
    if (ViewCategory == TViewCategory::vcDrives || ViewCategory == TViewCategory::vcSubDrives) {
        FileListDisksSortIndex = FilesSortIndex;
        FileListDisksSortRevers = FilesSortRevers;
        FileListDisksViewStyle = ViewStyle;
    } else {
        FileListSortIndex = FilesSortIndex;
        FileListSortRevers = FilesSortRevers;
        FileListViewStyle = ViewStyle;
    }
}

void TfrFileList::ChangeViewCategory(TViewCategory ANewCategory)
{
    try {
        const auto IsDriveKind = [](TViewCategory C) {
            return C == TViewCategory::vcDrives || C == TViewCategory::vcSubDrives;
        };
        // On the first call the style is still -1 and even an equal category is applied in full;
        // after that a repeat does nothing.
        if (ViewStyle != -1) {
            if (ANewCategory == ViewCategory)
                return;
            StoreViewSettings();
        }
        // Makes ChangeViewStyle treat the style as newly entered, so column widths are applied or
        // a thumbnail run starts even when the number is the same as before.
        ViewStyle = -1;
        ViewCategory = ANewCategory;
        const bool DriveKind = IsDriveKind(ANewCategory);
        // The header's sections change with the columns: not the user's.
        FApplyingWidths = true;
        FModel->SetDriveColumns(DriveKind);
        FApplyingWidths = false;
        FilesSortIndex = DriveKind ? FileListDisksSortIndex : FileListSortIndex;
        // The sort multiplies its result by this value, so it has to be 1 or -1. A stored 0
        // becomes 1; left at 0 it would make all rows equal.
        FilesSortRevers = (DriveKind ? FileListDisksSortRevers : FileListSortRevers) < 0 ? -1 : 1;
        int Style = DriveKind ? FileListDisksViewStyle : FileListViewStyle;
        // Drives have no list or thumbnail style.
        if (Style < 0 || Style > 5 || (DriveKind && (Style == 3 || Style == 5)))
            Style = 1;
        ChangeViewStyle(Style);
        RenameColumns();
        if (OnCheckSortAction)
            OnCheckSortAction(FilesSortIndex);
        if (ViewStyle == 1)
            ApplyColumnsWidth(true);
        SetSortArrow();
        if (OnViewCategoryChanged)
            OnViewCategoryChanged(ViewCategory);
    } catch (...) {
    }
}

void TfrFileList::ChangeViewStyle(int AListViewStyle)
{
    try {
        if (AListViewStyle < 0 || AListViewStyle > 5)
            return;
        if (ViewStyle == 1)
            ApplyColumnsWidth(false);
        const int Before = ViewStyle;
        ViewStyle = AListViewStyle;
        // Leaving the thumbnail view ends its run, whose pictures no other style shows.
        if (Before == 5 && ViewStyle != 5)
            AbortThumbnails();
        ApplyViewMode();
        // Entering Details shows the stored widths of the current kind.
        if (ViewStyle == 1 && Before != 1)
            ApplyColumnsWidth(true);
        // Entering the thumbnail view starts a run over the shown rows.
        if (ViewStyle == 5 && Before != 5 && !Searching && !tmrThumbnails->isActive())
            PrepareThumbnails(FThumbnails.ShowProgress);
        SetSortArrow();
        if (OnViewStyleChanged)
            OnViewStyleChanged(ViewStyle);
    } catch (...) {
    }
}

void TfrFileList::ApplyViewMode()
{
    auto* Tile = static_cast<TTileDelegate*>(lvIcons->itemDelegate());
    Tile->Tile = ViewStyle == 4;
    // Read before the stack switches, because the view being hidden loses the focus. It is handed
    // to the new view at the end.
    const bool HadFocus = IsFocused();
    if (ViewStyle == 1) {
        FModel->SetIconSize(20);
        FStack->setCurrentWidget(lvDetails);
    } else {
        lvIcons->setModelColumn(0);
        switch (ViewStyle) {
        case 0:  // large icons
        case 2:  // icons
        case 5:  // thumbnails: the type icons until pictures are made
        {
            const int Size = ViewStyle == 0 ? 48 : ViewStyle == 2 ? 32 : 120;
            FModel->SetIconSize(Size);
            lvIcons->setViewMode(QListView::IconMode);
            lvIcons->setFlow(QListView::LeftToRight);
            lvIcons->setWrapping(true);
            lvIcons->setIconSize(QSize(Size, Size));
            // Room for the caption around the icon: 48 gives a cell of 112 by 88, 120 one of 184
            // by 160.
            lvIcons->setGridSize(QSize(Size + 64, Size + 40));
            break;
        }
        case 3:  // list
            FModel->SetIconSize(20);
            lvIcons->setViewMode(QListView::ListMode);
            lvIcons->setFlow(QListView::TopToBottom);
            lvIcons->setWrapping(true);
            lvIcons->setIconSize(QSize(20, 20));
            lvIcons->setGridSize(QSize(220, 22));
            break;
        case 4:  // tile
            FModel->SetIconSize(48);
            lvIcons->setViewMode(QListView::ListMode);
            lvIcons->setFlow(QListView::LeftToRight);
            lvIcons->setWrapping(true);
            lvIcons->setIconSize(QSize(48, 48));
            lvIcons->setGridSize(QSize(264, 60));
            break;
        default:
            break;
        }
        // The drive list's group headers each take a whole line: no fixed
        // grid there, items sized one by one.
        const bool Groups = ViewCategory == TViewCategory::vcDrives && ViewStyle != 3;
        // With uniform sizes the view measures one item and uses that for the rest, so a header's
        // full-line width would be given to the drives as well.
        lvIcons->setUniformItemSizes(!Groups);
        if (Groups) {
            lvIcons->setGridSize(QSize());
            lvIcons->setSpacing(4);
        } else {
            lvIcons->setSpacing(0);
        }
        FStack->setCurrentWidget(lvIcons);
        // A new view mode of a static list view turns its drag off: rows
        // still drag onto the recovery list, and files from the file
        // manager still drop on it.
        lvIcons->setDragEnabled(true);
        lvIcons->viewport()->setAcceptDrops(true);
        lvIcons->doItemsLayout();
    }
    if (HadFocus)
        SetFocusEx();
}

// Cycles through the styles. Files go large icons, icons, list, details, tile, thumbnails and
// round again; the drive list goes large icons, icons, details, tile. Any other value returns to
// large icons.
void TfrFileList::SetNextViewStyle()
{
    const bool Drv = ViewCategory == TViewCategory::vcDrives;
    int Next = 0;
    switch (ViewStyle) {
    case 0: Next = 2; break;
    case 2: Next = Drv ? 1 : 3; break;
    case 3: Next = 1; break;
    case 1: Next = 4; break;
    case 4: Next = Drv ? 0 : 5; break;
    default: Next = 0; break;
    }
    ChangeViewStyle(Next);
}

void TfrFileList::RenameColumns()
{
    // The titles are read from the language tables in headerData, so a signal is enough to show a
    // new language or a new set of columns.
    emit FModel->headerDataChanged(Qt::Horizontal, 0, FModel->columnCount() - 1);
}

void TfrFileList::ApplyColumnsWidth(bool AToListView)
{
    // Reading back needs nothing more: a user's resize is stored as it
    // happens (ColumnResized), and widths the view merely holds (a column
    // added at its default width while another view showed) are never
    // taken for the user's.
    if (!AToListView)
        return;
    const bool Drv = FModel->DriveColumns();
    const int n = FModel->columnCount();
    // Setting a width raises sectionResized. Without the flag the 50-pixel minimum applied below
    // would be stored as if the user had chosen it.
    FApplyingWidths = true;
    for (int i = 0; i < n; ++i) {
        const int W = Drv ? FileListDisksColumnWidth[static_cast<std::size_t>(i)]
                          : FileListColumnWidth[static_cast<std::size_t>(i)];
        lvDetails->setColumnWidth(i, std::max(W, 50));
    }
    FApplyingWidths = false;
}

void TfrFileList::ColumnResized(int AColumn, int ANewWidth)
{
    // What passes is a resize made in the details view, outside ApplyColumnsWidth, to a real width
    // of an existing column.
    if (FApplyingWidths || ViewStyle != 1 || ANewWidth <= 0 || AColumn < 0 || AColumn >= FModel->columnCount())
        return;
    if (FModel->DriveColumns()) {
        if (AColumn < static_cast<int>(FileListDisksColumnWidth.size()))
            FileListDisksColumnWidth[static_cast<std::size_t>(AColumn)] = ANewWidth;
    } else if (AColumn < static_cast<int>(FileListColumnWidth.size())) {
        FileListColumnWidth[static_cast<std::size_t>(AColumn)] = ANewWidth;
    }
}

void TfrFileList::SetSortArrow()
{
    // Moves the arrow and nothing else; the rows are sorted by AlphaSort.
    lvDetails->header()->setSortIndicator(FilesSortIndex,
                                          FilesSortRevers == 1 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Sets up a run and leaves the work to the timer, so it returns at once. If a run is already
// going, the timer's tick aborts it and a later one starts over with the present rows.
void TfrFileList::PrepareThumbnails(bool AShowProgress)
{
    try {
        if (ViewStyle != 5)
            return;
        FThumbnails.ShowProgress = AShowProgress;
        // A new run counts from 0. A run restarted by CreateThumbnails itself does not come
        // through here and keeps the progress reached.
        FThumbnails.LastProgress = 0;
        int Count = 0;
        for (std::int64_t n : FModel->Items())
            if (Files && !Files->IsWrongNumber(n) && !InfoOf(n).blnFolder)
                ++Count;
        // The divisor of the progress: folders are not counted, here or in CreateThumbnails.
        FThumbnails.FilesCount = Count;
        if (AShowProgress && OnThumbnailProgress)
            OnThumbnailProgress(0);
        if (!tmrThumbnails->isActive())
            tmrThumbnails->start();
    } catch (...) {
    }
}

void TfrFileList::AbortThumbnails()
{
    try {
        // Raises a flag that the loop in CreateThumbnails reads after its next row. That run then
        // calls OnThumbnailStop as well, so the handler has to bear being called twice.
        FThumbnails.CanAbort = true;
        if (OnThumbnailAbort)
            OnThumbnailAbort();
        if (OnThumbnailStop)
            OnThumbnailStop();
    } catch (...) {
    }
}

void TfrFileList::CreateThumbnails()
{
    if (!OnGetThumbnail)
        return;
    // Set when the handler broke off the run. The timer then begins again from the first row, and
    // OnThumbnailStop is held back because the work is not over.
    bool ByPreview = false;
    try {
        FThumbnails.CanAbort = false;
        FThumbnails.Creating = true;
        if (FThumbnails.ShowProgress)
            tmrShowThumbnailsProgress->start();
        int Count = 0;
        // The row count and number are read anew in every pass, since the events processed below
        // can change the rows.
        for (int Row = 0; Row < FModel->rowCount(); ++Row) {
            const std::int64_t n = FModel->FileNumberAt(Row);
            bool Aborted = false;
            // True means there is a picture to show, so the cell is repainted at once and not at
            // the end of the run.
            if (OnGetThumbnail(static_cast<int>(n), Aborted))
                FModel->ThumbnailChanged(n);
            if (Aborted) {
                ByPreview = true;
                tmrThumbnails->start();
                break;
            }
            if (FThumbnails.ShowProgress && Files && !Files->IsWrongNumber(n) && !InfoOf(n).blnFolder) {
                ++Count;
                if (OnThumbnailProgress && FThumbnails.FilesCount > 0) {
                    const double P = static_cast<double>(Count) / FThumbnails.FilesCount;
                    // Reports rising values only. With 200 files the 50th gives 0.25; if the run
                    // then restarts, nothing is reported until it has passed 0.25, so the bar does
                    // not jump back.
                    if (P > FThumbnails.LastProgress) {
                        FThumbnails.LastProgress = P;
                        OnThumbnailProgress(P);
                    }
                }
            }
            // Keeps the window responsive, and is what lets a timer tick or a user's action set
            // CanAbort during the run.
            QCoreApplication::processEvents();
            if (FThumbnails.CanAbort)
                break;
        }
    } catch (...) {
    }
    // Stands after the catch so that an exception clears it too. Left set, it would make each
    // timer tick abort a run that no longer exists.
    FThumbnails.Creating = false;
    tmrShowThumbnailsProgress->stop();
    if (!ByPreview && OnThumbnailStop)
        OnThumbnailStop();
}

void TfrFileList::Clear()
{
    // Asks a running loop to stop before its rows are taken away.
    AbortThumbnails();
    FModel->SetAllFilesDeleted(false);
    FModel->Clear();
    stEmptyFolder->hide();
    // The rows are gone without a selection signal: the selection reported
    // last is none, so that choosing the same file among the new rows (a
    // search hit that was selected in its folder) is reported again.
    FReportedSelection.clear();
    FSelectionReported = true;
}

void TfrFileList::AddDrivesToList(int ACanSelectItemIndex)
{
    try {
        if (!Files || !Drives)
            return;
        std::vector<std::int64_t> Items;
        for (std::size_t i = 0; i < Files->List.size(); ++i) {
            const TFileInfo& F = Files->List[i].FileInfo;
            if (TFiles::IsRootDir(F) && !Drives->IsWrongNumber(F.aDriveNumber) && !Drives->IsSubDrive(F.aDriveNumber))
                Items.push_back(static_cast<std::int64_t>(i));
        }
        // Leaves before the model is touched, so the rows shown so far stay.
        if (CanBeTerminated())
            return;
        FModel->SetItems(std::move(Items));
        // Also puts in the group headers when the drive list is the category. The focus comes
        // after it, as it looks for the first row that is no header and does nothing if the sort
        // selected a row.
        AlphaSort(true, ACanSelectItemIndex);
        SetFocusToFirstItem();
    } catch (...) {
    }
}

void TfrFileList::AddSubDrivesToList(int AFileIndex, int ACanSelectItemIndex)
{
    try {
        if (!Files || !Drives || Files->IsWrongNumber(AFileIndex))
            return;
        const std::int32_t d = InfoOf(AFileIndex).aDriveNumber;
        if (Drives->IsWrongNumber(d))
            return;
        const std::vector<std::int32_t>& Subs = Drives->Get(d)->SubDrives;
        std::vector<std::int64_t> Items;
        for (std::size_t i = 0; i < Files->List.size(); ++i) {
            const TFileInfo& F = Files->List[i].FileInfo;
            // Two kinds of row: the signature folder of this very drive, and the top entries of
            // the drives listed as its sub-drives.
            if ((TFiles::IsDeepAnalyse(F) && F.aDriveNumber == d && F.blnFolder) ||
                (TFiles::IsRootDir(F) && std::find(Subs.begin(), Subs.end(), F.aDriveNumber) != Subs.end()))
                Items.push_back(static_cast<std::int64_t>(i));
        }
        if (CanBeTerminated())
            return;
        FModel->SetItems(std::move(Items));
        AlphaSort(true, -1);
        SetFocusToFirstItem();
        SelectItem(ACanSelectItemIndex);
    } catch (...) {
    }
}

// Fills the list with a folder's entries that pass the filters. False means the filling was cut
// short by CanBeTerminated; an invalid folder, an empty one or an exception still gives true.
bool TfrFileList::AddFilesToList(int AFileIndex, int ACanSelectItemIndex, bool AAllFilesDeleted)
{
    try {
        if (!Files || !Drives || Files->IsWrongNumber(AFileIndex))
            return true;
        FModel->SetAllFilesDeleted(AAllFilesDeleted);
        const TFileInfo Folder = InfoOf(AFileIndex);
        const bool ShowExisting = OnGetShowExisting ? OnGetShowExisting() : true;
        const bool ShowDeleted = OnGetShowDeleted ? OnGetShowDeleted() : true;
        // A folder moved away lists nothing: its cluster's entries are the live folder's.
        std::vector<std::int64_t> Items = Files->IsFolderMovedAway(AFileIndex)
                                              ? std::vector<std::int64_t>{}
                                              : Drives->GetParentClusters(Folder.aDriveNumber, Folder.FirstCluster);
        std::size_t Kept = 0;
        for (std::int64_t n : Items) {
            if (Files->IsWrongNumber(n))
                continue;
            if (!Files->IsFiltered(static_cast<std::int32_t>(n), AAllFilesDeleted, ShowExisting, ShowDeleted))
                continue;
            Files->UpdateIcon(static_cast<std::int32_t>(n));
            // Closes the gaps in place while reading on: from 5, 8, 9 with 8 filtered out, Items
            // becomes 5, 9. Kept cannot overtake the reading position.
            Items[Kept++] = n;
        }
        Items.resize(Kept);
        // An empty result ends here, with the explaining text in place of rows and no sort or
        // thumbnail run.
        if (Items.empty()) {
            FModel->Clear();
            UpdateEmptyText();
            return true;
        }
        // Above 512 entries the wait cursor is shown and messages are processed once, so that it
        // appears before the sort begins.
        const bool Large = Items.size() > 512;
        if (Large) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            FillingFileList = true;
            ProcessMessages();
        }
        // Has to run on the returns below, because Qt stacks override cursors and one not restored
        // would stay.
        const auto Done = [&] {
            if (Large) {
                FillingFileList = false;
                QApplication::restoreOverrideCursor();
            }
        };
        if (CanBeTerminated()) {
            Done();
            return false;
        }
        TFileListSort S{FilesSortIndex, FilesSortRevers, AAllFilesDeleted};
        SortFileNumbers(Items, S, *Files, *Drives);
        FModel->SetItems(std::move(Items));
        SetFocusToFirstItem();
        // Asked again after the sort, which may have taken a while. The rows are already in the
        // model then, but nothing has been selected.
        if (CanBeTerminated()) {
            Done();
            return false;
        }
        SelectItem(ACanSelectItemIndex);
        UpdateEmptyText();
        Done();
        PrepareThumbnails(true);
        return true;
    } catch (...) {
        FillingFileList = false;
        return true;
    }
}

void TfrFileList::AddFileToList(int AFileNumber, bool ACanSort)
{
    try {
        if (!Files || Files->IsWrongNumber(AFileNumber))
            return;
        // Remembered before the row is added, so that the sort below can select the same file at
        // its new place.
        const int Selected = GetSelected();
        Files->UpdateIcon(AFileNumber);
        FModel->AppendItem(AFileNumber);
        UpdateEmptyText();
        const TFileInfo& F = InfoOf(AFileNumber);
        // In a file list sorted by ascending name, a file with aDeepAnalyse set stays at the end
        // where it was appended, which spares sorting the whole list for each one.
        const bool Skip = FilesSortRevers == 1 && FilesSortIndex == 0 && ViewCategory == TViewCategory::vcFiles &&
                          !F.blnFolder && F.aDeepAnalyse;
        if (ACanSort && !Skip)
            AlphaSort(true, Selected);
        // Without progress, since files may arrive one after another; a timer that is already
        // running is left alone.
        PrepareThumbnails(false);
    } catch (...) {
    }
}

void TfrFileList::AddFindFilesToList(const std::vector<std::int64_t>& AFiles)
{
    try {
        FModel->SetItems(AFiles);
        UpdateEmptyText();
        // Sorts the hits by the current column; the new rows came with a reset, so there is no
        // earlier selection to keep.
        AlphaSort(true, -1);
        PrepareThumbnails(true);
    } catch (...) {
    }
}

void TfrFileList::AddCustomFoldersToList()
{
    try {
        Clear();
        if (!Folders)
            return;
        // The folders are appended unsorted and sorted once after the loop.
        for (const TCustomFolder& C : Folders->CustomFolders)
            AddFileToList(C.FileIndex, false);
        AlphaSort(true, -1);
        SetFocusToFirstItem();
    } catch (...) {
    }
}

void TfrFileList::AlphaSort(bool, int ACanSelectFileNumber)
{
    try {
        if (!Files || !Drives)
            return;
        // A negative number asks to keep the present selection. That works for a single selected
        // row; with none or several, GetSelected gives -1 too, and the selection is cleared below.
        if (ACanSelectFileNumber < 0)
            ACanSelectFileNumber = GetSelected();
        std::vector<std::int64_t> Items = FModel->Items();
        // Headers are taken out before sorting, as they have no file to compare, and come back
        // afterwards for the drive list.
        Items.erase(std::remove_if(Items.begin(), Items.end(), IsGroupHeader), Items.end());
        TFileListSort S{FilesSortIndex, FilesSortRevers, FModel->AllFilesDeleted()};
        SortFileNumbers(Items, S, *Files, *Drives);
        if (ViewCategory == TViewCategory::vcDrives)
            InsertDriveListGroups(Items);
        FModel->ItemsReordered(std::move(Items));
        if (ACanSelectFileNumber < 0) {
            SelectionModel()->clear();
            if (FModel->rowCount() > 0)
                lvDetails->scrollToTop(), lvIcons->scrollToTop();
        } else {
            // Runs after the reorder, because it looks up the file's row among the new rows.
            SelectItem(ACanSelectFileNumber);
        }
        SetSortArrow();
    } catch (...) {
    }
}

void TfrFileList::ChangeSort(int AColumn)
{
    if (AColumn == FilesSortIndex) {
        // A second click on the same column turns the order; another column starts ascending.
        FilesSortRevers = -FilesSortRevers;
    } else {
        FilesSortIndex = AColumn;
        FilesSortRevers = 1;
        if (OnCheckSortAction)
            OnCheckSortAction(AColumn);
    }
    AlphaSort(true, -1);
}

int TfrFileList::SelectedCount() const { return SelectedRows().size(); }

std::vector<std::int64_t> TfrFileList::SelectedFileNumbers() const
{
    std::vector<std::int64_t> Result;
    for (const QModelIndex& I : SelectedRows())
        Result.push_back(FModel->FileNumberAt(I.row()));
    // In ascending file number, not in the order shown, so callers cannot take the result as the
    // view's order.
    std::sort(Result.begin(), Result.end());
    return Result;
}

void TfrFileList::SelectAll()
{
    CurrentView()->setFocus();
    if (FModel->rowCount() > 0)
        SelectionModel()->select(QItemSelection(FModel->index(0, 0), FModel->index(FModel->rowCount() - 1, 0)),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void TfrFileList::InvertSelection()
{
    if (FModel->rowCount() > 0)
        SelectionModel()->select(QItemSelection(FModel->index(0, 0), FModel->index(FModel->rowCount() - 1, 0)),
                                 QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void TfrFileList::SelectDrive(int ADriveNumber)
{
    if (ViewCategory != TViewCategory::vcDrives || FModel->rowCount() == 0 || !Files)
        return;
    // An unknown number, such as -1 for no drive, clears the selection.
    if (!Drives || Drives->IsWrongNumber(ADriveNumber)) {
        SelectionModel()->clear();
        return;
    }
    for (int r = 0; r < FModel->rowCount(); ++r) {
        const std::int64_t n = FModel->FileNumberAt(r);
        if (Files->IsWrongNumber(n))
            continue;
        const TFileInfo& F = Files->List[static_cast<std::size_t>(n)].FileInfo;
        // Files of a drive carry its number too, so the top entry has to be asked for as well.
        if (F.aDriveNumber == ADriveNumber && TFiles::IsRootDir(F)) {
            SelectItem(static_cast<int>(n));
            return;
        }
    }
}

void TfrFileList::DriveDeleted(int)
{
    // The used-space bars are drawn afresh from the drives that remain.
    update();
}

// Gives the file number when exactly one row is selected, and -1 for none or several.
int TfrFileList::GetSelected() const
{
    const QModelIndexList Rows = SelectedRows();
    if (Rows.size() != 1)
        return -1;
    return static_cast<int>(FModel->FileNumberAt(Rows.front().row()));
}

void TfrFileList::SelectItem(int AFileIndex)
{
    // Comes before the checks, so a wrong number, or a file that is not listed, leaves nothing
    // selected.
    SelectionModel()->clear();
    if (!Files || Files->IsWrongNumber(AFileIndex))
        return;
    const int Row = FModel->RowOf(AFileIndex);
    if (Row < 0)
        return;
    const QModelIndex I = FModel->index(Row, 0);
    SelectionModel()->setCurrentIndex(I, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    lvDetails->scrollTo(I);
    // The hidden view is scrolled as well, so the row is in sight after a change of style.
    lvIcons->scrollTo(I);
}

void TfrFileList::SetFocusToFirstItem()
{
    if (FModel->rowCount() == 0 || SelectionModel()->hasSelection())
        return;
    // The first row that is not a group's header.
    int Row = 0;
    // Stops at the last row at the latest, so Row stays valid even in a list of headers.
    while (Row < FModel->rowCount() - 1 && IsGroupHeader(FModel->FileNumberAt(Row)))
        ++Row;
    // Makes the row current without selecting it: the arrow keys start from here, and no selection
    // change is reported.
    SelectionModel()->setCurrentIndex(FModel->index(Row, 0), QItemSelectionModel::NoUpdate);
}

void TfrFileList::SetFocusEx()
{
    if (QWidget* V = CurrentView())
        V->setFocus();
}

bool TfrFileList::IsFocused() const
{
    return lvDetails->hasFocus() || lvIcons->hasFocus();
}

// The switch does not count, so nested pairs do not add up: the first EndUpdateEx turns drawing on
// again.
void TfrFileList::BeginUpdateEx() { setUpdatesEnabled(false); }
void TfrFileList::EndUpdateEx() { setUpdatesEnabled(true); }

void TfrFileList::UpdateEmptyText()
{
    if (FModel->rowCount() > 0) {
        stEmptyFolder->hide();
        return;
    }
    std::string Text;
    const TDriveInfo* D = Drives ? Drives->Get(Drives->Current) : nullptr;
    const bool ShowExisting = OnGetShowExisting ? OnGetShowExisting() : true;
    const bool ShowDeleted = OnGetShowDeleted ? OnGetShowDeleted() : true;
    // Three cases: a current drive that has had no analysis at all gets its own two lines; an
    // empty folder with no filter gets a plain text; with a filter on, the text adds a second line
    // about it.
    if (D && D->Analysed == TAnalyseInformation::aiNone && D->DeepAnalysed == TAnalyseInformation::aiNone)
        Text = Lang_Main[18] + "\n" + Lang_Main[19];
    else if (ShowExisting && ShowDeleted)
        Text = Lang_Main[7];
    else
        Text = Lang_Main[7] + "\n" + FormatLangText(Lang_Main[8], {Lang_Main[2], Lang_Menu[48]});
    stEmptyFolder->setText(Q(Text));
    stEmptyFolder->setGeometry(0, 40, width(), 60);
    stEmptyFolder->show();
    // The label and the stack are siblings in the frame, so it is lifted above the view to be
    // seen.
    stEmptyFolder->raise();
}
