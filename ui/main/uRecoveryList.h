// The recovery list: a basket of found files and folders gathered from the
// file list (by a command or by dragging) to be saved together through the
// recovery wizard. Its own five view styles and sort (name, type, size),
// a tool bar and a context menu.
#pragma once

#include <QAbstractTableModel>
#include <QFrame>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/common/uListRoutines.h"
#include "ui/main/uRecoveryListItems.h"

class QAbstractItemView;
class QAction;
class QActionGroup;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QToolButton;
class QTreeView;
class QItemSelectionModel;
struct TFile;

class TRecoveryListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRecoveryListModel(TRecoveryListItems& AItems, QObject* AParent) : QAbstractTableModel(AParent), FItems(AItems) {}
    static constexpr int FileNumberRole = Qt::UserRole + 1;
    int rowCount(const QModelIndex& AParent = {}) const override;
    int columnCount(const QModelIndex& = {}) const override { return 3; }
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    void Reset();
    int IconSize = 48;  // the pictures shown in the icon styles

private:
    TRecoveryListItems& FItems;
};

class TfrRecoveryList : public QFrame {
    Q_OBJECT
public:
    explicit TfrRecoveryList(QWidget* AOwner);

    TRecoveryListItems Items;
    int lvStyle = 0;       // 0 large icons, 1 details, 2 simple icons, 3 list, 4 tile
    int lvSortIndex = 0;   // 0 name, 1 type, 2 size
    int lvSortRevers = 1;  // 1 ascending, -1 descending
    std::array<int, 3> ListViewColumnsWidth{200, 90, 160};
    // The drives' used-space bars of the tile style (drive numbers change
    // when a drive goes: cleared then).
    TTileInfoDiskSizes DiskSizes;

    // Set by the main window.
    std::function<void(const TFile& AFile, std::string& ALocation)> OnGetFileLocation;
    std::function<QAction*(const char* AName)> OnGetAction;
    // The file list's selected rows, in list order, each with its icon.
    std::function<std::vector<TShownItem>()> OnGetSelectedListItems;
    // Whether a drag from ASource may drop here: rows of the file list,
    // while its recover action is enabled.
    std::function<bool(QObject* ASource)> OnCanAcceptDrop;
    std::function<void()> OnActionsChanged;
    // Shows a file of the list in the preview pane (switching it on).
    std::function<void(std::int32_t AFileNumber)> OnPreviewFile;
    // Clears the preview when it shows a file of the list.
    std::function<void()> OnClearPreview;

    void AddFiles();
    // A drag from ASource may drop here / drops here (adds the file list's
    // selected rows); false when refused.
    bool AcceptsDropFrom(QObject* ASource) const;
    bool DropFrom(QObject* ASource);
    void ClearFiles(std::int32_t ADriveNumber);
    void ClearDeepFiles(std::int32_t ADriveNumber);
    // The found-file list removed entries and renumbered the later ones.
    void FilesDeleted(std::int64_t ACount, std::int64_t AStart);
    void ChangeLanguage();
    void ChangeListViewStyle(int AStyle);
    void CheckActionsEnabled();
    void CheckSortActionBySortIndex(int AIndex);
    // True: the stored widths to the details columns; false: the other way.
    void lvApplyColumnsWidth(bool AToListView);
    // Applies the stored view style and sort, each checked against its range.
    void ApplySettings(int AViewStyle, int ASortIndex, int ASortRevers);
    void Sort(std::int32_t AFileToSelect);
    void ColumnClick(int AColumn);
    void DeleteSelected();
    void ClearAll();
    // The file numbers of the rows, in display order.
    std::vector<std::int32_t> FileNumbers() const;
    std::vector<int> SelectedRows() const;
    // The first selected row's file, -1 without a selection.
    std::int32_t SelectedFile() const;
    // The icon the one selected row shows, -1 otherwise.
    int SelectedImageIndex() const;
    // The preview item: the selected file (not a folder) in the preview.
    void PreviewSelected();
    void SelectRow(int ARow);
    // Whether one of the list's views has the keyboard focus.
    bool IsFocused() const;
    // Edit menu: every row selected.
    void SelectAll();

    QAction* actDelete = nullptr;
    QAction* actClear = nullptr;
    QAction* actPreview = nullptr;
    QAction* actHexViewer = nullptr;
    QAction* actProperties = nullptr;
    QAction* actAscending = nullptr;
    QAction* actDescending = nullptr;
    std::array<QAction*, 5> actViews{};
    std::array<QAction*, 3> actSorts{};
    QToolButton* btnView = nullptr;
    QToolButton* btnSort = nullptr;
    QTreeView* lvDetails = nullptr;
    QListView* lvIcons = nullptr;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    QAbstractItemView* CurrentView() const;
    void ShowHexViewer();
    void ShowProperties();
    void ShowHint(QAbstractItemView* AView, const QPoint& APos, const QPoint& AGlobal);
    void Changed();

    TRecoveryListModel* FModel;
    QItemSelectionModel* FSelection;
    QStackedWidget* FViews;
    QLabel* lblTitle;
    QToolButton* btnClose;
    QToolButton* btnRecover;
    QToolButton* btnDelete;
    QToolButton* btnClear;
    QMenu* pmMain;
    QMenu* FViewMenu;
    QMenu* FSortMenu;
    int FHintRow = -1;
};
