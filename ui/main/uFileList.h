// The file list in the middle of the main window: drives, sub-drives, the
// found files of a folder, the custom folders or search results, in one of
// six view styles over one model that holds file numbers only and formats
// texts when a view asks for them.
#pragma once

#include "core/e_uAnalyse.h"
#include "ui/common/uListRoutines.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QHash>
#include <QPixmap>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QItemSelectionModel;
class QMenu;
class QKeyEvent;
class QLabel;
class QListView;
class QStackedWidget;
class QTreeView;
class TFiles;
class TDrives;

// Natural order of two names: runs of digits compare by value, letters
// without regard to ASCII case; a strict weak order (negative, 0, positive).
int CompareLogical(const std::string& A, const std::string& B);

// How the rows are ordered: the sort column of the current kind and the
// direction (1 ascending, -1 descending).
struct TFileListSort {
    int Index = 0;
    int Revers = 1;
    bool AllFilesDeleted = false;
};

// Sorts file numbers of the found-file model (drive top entries or files)
// in place, stably, with one comparison whatever the number of rows.
void SortFileNumbers(std::vector<std::int64_t>& AItems, const TFileListSort& ASort, TFiles& AFiles,
                     TDrives& ADrives);

// Rows are file numbers; columns by the kind of content.
class TFileListModel : public QAbstractTableModel {
public:
    static constexpr int FileNumberRole = Qt::UserRole + 1;
    static constexpr int SortRole = Qt::UserRole + 2;
    static constexpr int TileLinesRole = Qt::UserRole + 3;
    static constexpr int BoldRole = Qt::UserRole + 4;
    // A drive's free and total size (QPair<qint64, qint64>) for its bar.
    static constexpr int UsageRole = Qt::UserRole + 5;
    // True on a group's header row of the drive list.
    static constexpr int GroupHeaderRole = Qt::UserRole + 6;

    explicit TFileListModel(QObject* AParent = nullptr) : QAbstractTableModel(AParent) {}

    // Drive categories show five columns, file categories six.
    void SetDriveColumns(bool ADriveColumns);
    bool DriveColumns() const { return FDriveColumns; }
    void SetAllFilesDeleted(bool AValue) { FAllFilesDeleted = AValue; }
    bool AllFilesDeleted() const { return FAllFilesDeleted; }
    // Icon size of the pictures handed out (20, 32, 48 or 120).
    void SetIconSize(int ASize);

    void SetItems(std::vector<std::int64_t> AItems);
    // Forgets the drawn thumbnail of a file (its record got a new one) and
    // repaints its row.
    void ThumbnailChanged(std::int64_t AFileNumber);
    void AppendItem(std::int64_t AFileNumber);
    void Clear() { SetItems({}); }
    const std::vector<std::int64_t>& Items() const { return FItems; }
    // Row i shows Items()[i]; -1 for a row outside.
    std::int64_t FileNumberAt(int ARow) const;
    int RowOf(std::int64_t AFileNumber) const;
    // Re-tells the views that every row changed (after sorting in place).
    void ItemsReordered(std::vector<std::int64_t> AItems);

    // Texts of one row as the table of columns gives them: sub-item 0 the
    // caption, then type, size, free size or status, and so on.
    QString CellText(std::int64_t AFileNumber, int AColumn) const;

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;

private:
    QString DriveCellText(std::int64_t AFileNumber, int AColumn) const;
    QString FileCellText(std::int64_t AFileNumber, int AColumn) const;
    QVariant SortValue(std::int64_t AFileNumber, int AColumn) const;

    QPixmap ThumbnailPicture(std::int64_t AFileNumber) const;

    std::vector<std::int64_t> FItems;
    mutable QHash<std::int64_t, QPixmap> FThumbnailPictures;
    bool FDriveColumns = false;
    bool FAllFilesDeleted = false;
    int FIconSize = 20;
};

// The drive list's groups (1 RAID volumes, 2 RAID disks, 3 custom
// folders, 4 hard disks, 5 removable drives, 6 found partitions, 7 mounted
// images, 8 other): a header row before each group that has rows. A header
// row's item is a number below every file number.
bool IsGroupHeader(std::int64_t AItem);
int GroupOfHeader(std::int64_t AItem);
std::int64_t GroupHeaderItem(int AGroup);
std::string DriveListGroupText(int AGroup);
// The header's text with its count: "Hard Disks (2)".
std::string DriveListGroupHeader(int AGroup);
// Sorts the rows into their groups (keeping their order inside each) and
// puts each group's header before it.
void InsertDriveListGroups(std::vector<std::int64_t>& AItems);

class TfrFileList : public QFrame {
    Q_OBJECT
public:
    explicit TfrFileList(QWidget* AOwner);
    virtual void ChangeLanguage() { RenameColumns(); }

    TFileListModel* Model() const { return FModel; }
    QTreeView* DetailsView() const { return lvDetails; }
    QListView* IconView() const { return lvIcons; }
    // The view of the current style.
    QWidget* CurrentView() const;
    QItemSelectionModel* SelectionModel() const;
    // The selected rows, by their first cell: the five list styles select one
    // cell per row, the details view whole rows, and both count alike here.
    QModelIndexList SelectedRows() const;
    bool IsRowSelected(int ARow) const;
    QLabel* EmptyText() const { return stEmptyFolder; }

    int ViewStyle = -1;
    int FilesSortIndex = 0;
    int FilesSortRevers = 1;

    std::function<void(TViewCategory)> OnViewCategoryChanged;
    std::function<bool()> OnGetShowExisting;
    std::function<bool()> OnGetShowDeleted;
    // Set by the window when a newer request arrived: a running fill stops.
    std::function<bool()> OnGetCanBeTerminated;
    // Selection changed (reported once per burst, 300 ms later).
    std::function<void()> OnSelectionChanged;
    // At every change of the selection: the window's actions follow it.
    std::function<void()> OnCheckActionsEnabled;
    std::function<void(int)> OnCheckSortAction;
    // The view style changed: the main window ticks its action.
    std::function<void(int)> OnViewStyleChanged;
    // Backspace: the navigation bar's back-or-up.
    std::function<void()> OnBackClicked;
    // The main window's action of a name (nullptr when none).
    std::function<QAction*(const std::string&)> OnGetAction;
    // Whether the main window is refreshing (changes are then handled at
    // once), and the end of a running file search (Esc).
    std::function<bool()> OnGetRefreshing;
    std::function<void()> OnStopSearching;
    // Before a context menu opens (the window brings its actions up to
    // date); the title of a submenu ("miView", "miSort").
    std::function<void()> OnBeforeContextMenu;
    std::function<QString(const std::string&)> OnGetMenuTitle;
    // Whether the found-file menu offers Add custom folder (unassigned: no).
    std::function<bool()> OnCanShowAddCustomFolder;
    // Dropped images were mounted: AFileNumber is the last file record (the
    // new drive's root entry) for the window to refresh and select.
    std::function<void(int AFileNumber)> OnDropMounted;
    // Keys on the list; True when the key was taken.
    bool KeyDown(QKeyEvent& AKey);
    // Left and Right in the icon styles move inside the row's group (a
    // drive-list group; file rows have none); True when the key was taken.
    bool HandleGroupArrowKeys(QKeyEvent& AKey);
    // The context menu for the current category, filled and its items
    // shown or hidden by the selection; ShowContextMenu opens it.
    QMenu* PrepareContextMenu();
    void ShowContextMenu(const QPoint& AGlobalPos);
    // Files dropped from the file manager, whole local paths: one question
    // (none for a single name without extension), then each name with an
    // extension is mounted as a disk image. The drop handler queues this
    // so that the question never holds the file manager's drag.
    void DropFiles(const std::vector<std::string>& ANames);
    // The hint of the row at a view's viewport position: its file's
    // information read literally; empty when no row (the hint hides).
    QString RowHint(const QPoint& AViewportPos, QWidget* AView);
    QMenu* pmFiles = nullptr;
    QMenu* pmDiscs = nullptr;
    // The selection-change handler: reports a selection that differs from
    // the one reported last (the timer's tick).
    void tmrOnChangedTimer();

    void ChangeViewCategory(TViewCategory ANewCategory);
    void ChangeViewStyle(int AListViewStyle);
    void SetNextViewStyle();
    void RenameColumns();
    void ApplyColumnsWidth(bool AToListView);
    // The current kind's sort, view style and (in Details) column widths
    // into its settings: when the kind changes and when the window closes.
    void StoreViewSettings();

    void AddDrivesToList(int ACanSelectItemIndex);
    void AddSubDrivesToList(int AFileIndex, int ACanSelectItemIndex);
    // True when the fill ran to its end (not given up for a newer one).
    bool AddFilesToList(int AFileIndex, int ACanSelectItemIndex, bool AAllFilesDeleted);
    void AddFileToList(int AFileNumber, bool ACanSort);
    void AddFindFilesToList(const std::vector<std::int64_t>& AFiles);
    void AddCustomFoldersToList();
    void Clear();

    void AlphaSort(bool ACanInvalidate, int ACanSelectFileNumber);
    // A click on a column header: the same column flips the direction.
    void ChangeSort(int AColumn);
    int GetSelected() const;
    int SelectedCount() const;
    std::vector<std::int64_t> SelectedFileNumbers() const;
    void SelectItem(int AFileIndex);
    // Edit menu: every row selected (the list takes the focus); every
    // row's selection flipped.
    void SelectAll();
    void InvertSelection();
    // In the drive list: the row of a drive's top entry becomes the only
    // selected one; an invalid number clears the selection.
    void SelectDrive(int ADriveNumber);
    // The drive list lost a drive.
    void DriveDeleted(int ANumber);
    void SetFocusToFirstItem();
    void SetFocusEx();
    bool IsFocused() const;
    void BeginUpdateEx();
    void EndUpdateEx();
    // Texts of the empty-folder label after a fill.
    void UpdateEmptyText();

    // ---- Thumbnails (view style 5) ----
    struct TThumbnails {
        bool Creating = false;
        bool CanAbort = false;
        bool ShowProgress = false;
        int FilesCount = 0;
        double LastProgress = 0;
    };
    TThumbnails FThumbnails;
    // Makes the thumbnail of one file; true when one was made (the row is
    // repainted); AbortedByPreview: the preview interrupted (retried later).
    std::function<bool(int FileNumber, bool& AbortedByPreview)> OnGetThumbnail;
    std::function<void()> OnThumbnailStart;
    std::function<void()> OnThumbnailStop;
    std::function<void(double NewPosition)> OnThumbnailProgress;
    std::function<void()> OnThumbnailAbort;
    // Counts the files of the shown rows and starts a run (thumbnail view only).
    void PrepareThumbnails(bool AShowProgress);
    void AbortThumbnails();
    void CreateThumbnails();
    class QTimer* ThumbnailsTimer() const { return tmrThumbnails; }

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void ApplyViewMode();
    void SetSortArrow();
    void SelectionChanged();
    bool CanBeTerminated() const { return OnGetCanBeTerminated && OnGetCanBeTerminated(); }

    TFileListModel* FModel = nullptr;
    QStackedWidget* FStack = nullptr;
    QTreeView* lvDetails = nullptr;
    QListView* lvIcons = nullptr;
    QLabel* stEmptyFolder = nullptr;
    class QTimer* tmrOnChanged = nullptr;
    class QTimer* tmrThumbnails = nullptr;
    class QTimer* tmrShowThumbnailsProgress = nullptr;
    bool FPreviewChanging = false;
    // Set while the stored widths are put on the columns: only other
    // resizes (the user's) are stored.
    bool FApplyingWidths = false;
    void ColumnResized(int AColumn, int ANewWidth);
    // The file whose hint shows (-1 none); the type-to-find state.
    std::int64_t FHintFileIndex = -1;
    TKeyboardNavigation FKbrdNav;
    bool TypeToFind(QKeyEvent& AKey);
    void WireInput();
    // The selection reported last, as file numbers in row order.
    std::vector<std::int64_t> FReportedSelection;
    bool FSelectionReported = false;
};
