// The program's main window: its frames, actions, menus and tool bars, the
// language switch, the busy flags and everything on screen that depends on
// them, the single-instance commands, and the order of closing.
#pragma once

#include "core/e_uFolderTree.h"
#include "ui/main/uActionRules.h"
#include "recovery/e_uRecoverySelection.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class QAction;
class QImage;
class QActionGroup;
class QMenu;
class QTimer;
class QToolBar;
class QTreeView;
class QWidget;
class TCommandServer;
class TFolderTreeAdapter;
class TfSplash;
class TfrTabControl;
class TfrFileList;
class TfrDiskManager;
class TfrNavigation;
class TfrBreadcrumbs;
class TfrPreview;
class TfrRecoveryList;
class TfrStatusBar;
struct TCrumbElement;
class TBlockDeviceMonitor;
class TDeviceArrivalRule;

class TfMain : public QMainWindow {
    Q_OBJECT
public:
    // AServer: the single-instance channel (may be nullptr); AArguments:
    // the program's command-line arguments without the program name.
    TfMain(TCommandServer* AServer, QStringList AArguments, QWidget* AParent = nullptr);
    ~TfMain() override;

    // ---- Frames (created in this order) ----
    TfrTabControl* frTabControl = nullptr;
    TfrFileList* frFileList = nullptr;
    TfrDiskManager* frDiskManager = nullptr;
    TfrNavigation* frNavigation = nullptr;
    TfrBreadcrumbs* frBreadcrumbs = nullptr;
    TfrPreview* frPreview = nullptr;
    TfrRecoveryList* frRecoveryList = nullptr;
    TfrStatusBar* frStatusBar = nullptr;
    QTreeView* tvFolders = nullptr;
    TFolderTreeAdapter* FolderTree() const { return FFolderTree; }

    bool ShowExisting = true;
    bool ShowDeleted = true;

    // ---- Actions ----
    QAction* Action(const std::string& AName) const;
    const std::map<std::string, QAction*>& Actions() const { return FActions; }
    QMenu* miLanguage = nullptr;
    // The facts the rules are evaluated over, from the models of the moment.
    TActionFacts CollectActionFacts() const;
    void CheckActionsEnabled();
    static const std::vector<std::string>& ActionsWithoutTheirWindow();
    void CheckSortActionBySortIndex(int AIndex);
    bool ApplyLanguage(const std::string& ALanguage);
    void FillLanguageMenu();
    // The item of a language in the Language menu; nullptr when none.
    QAction* LanguageItem(const std::string& ALanguage) const;
    void ChangeLanguageClick(QAction* AItem);

    // ---- Busy status ----
    void ChangeAnalysingStatus(int ADriveNumber, bool AStatus);
    void ChangeRecoveringStatus(bool AStatus);
    void ChangeSearchingStatus(bool AStatus);
    void ChangeHint();
    void ChangePreview();
    // The preview pane's hooks into the window (uMain_Preview.cpp).
    void WirePreview();
    // The picture the preview pane shows (none: a null image).
    QImage PreviewPicture() const;
    // That picture and its size to the status bar, when there is one.
    void PreviewPictureToStatusBar();
    // The full-window preview of a file, modal.
    void ShowFullWindowPreview(int AFileNumber, bool AIsRecoveryList);
    // The status bar's picture: the selected row's icon, else the tree
    // node's; nothing while busy.
    void UpdateStatusIcon();
    // The disk map selects the drive of the list's one selected row (-1 for
    // none or several), in the drive list only.
    void DiskMapFollowsListSelection();
    // Keys on the folder tree; True when the key was taken.
    bool tvFoldersKeyDown(class QKeyEvent& AKey);
    bool IsMasterShowing() const;
    // Runs the recovery wizard on the selection the sender names.
    void ShowRecoveryMaster(TRecoverySender ASender);
    void RestoreMainWindow();
    void SetFocusToFileList();
    void UpdateTitle(int ADriveNumber);

    // ---- Browsing ----
    // Refills the file list for the selected tree node. A newer request
    // (a later selection while a fill runs) makes the running one give up;
    // the newest is carried out once the running call has returned.
    void FoldersChange(bool AShowErrorMessage);
    // Analyses or opens the drive or folder of a file number.
    void Analyse(int AFileIndex, bool AIsReopen, bool ACanSelectNode, bool ACanExpandNode, TTreeNode ANode);
    // Runs the analysis wizard on a node (nullptr: from its welcome page).
    bool ShowAnalyseMaster(TTreeNode ANode);
    // The RAID wizard on a new set (-1) or on RAID drive ADriveNumber.
    void ShowRaidMaster(int ADriveNumber);
    // Refills the list, then selects the row of file AData (-1: none).
    void RefreshListAndSelect(int AData);
    void SelectNode(TTreeNode ANode, bool AExpand);
    // The tree node of a path ("/media/usb/Docs", or a node's caption
    // followed by folder names), filling and analysing the nodes on the way;
    // nullptr when a part is missing.
    TTreeNode FindNodeByPath(const std::string& APath);
    // The "path_" command: selects the path's node and analyses its drive
    // when that is not analysed yet, or says that the path was not found.
    void OpenPathInTree(const std::string& APath);
    // ---- File search (uMain_Search.cpp) ----
    void WireSearch();
    // Runs a search with the criteria of the last Find.
    void RunFindFiles();
    // The walk: breadth first from the scope's folders, each folder once.
    void SearchFilesInFolder();
    void CancelSearch();
    // The starting entries of a search; with AQuick only whether there is
    // anything to search.
    bool CollectSearchRoots(bool AQuick, std::vector<std::int64_t>& ARoots);
    std::string GetSearchScopeCaption() const;
    // The tree node of a folder entry, filling the nodes on the way.
    TTreeNode FolderNodeOf(std::int32_t AFolderFile);
    // "Found file location": the selected hit's own folder, the hit in it.
    void GoToFoundFileLocation();

    // Requests seen by FoldersChange so far.
    std::uint64_t FolderRequests() const { return FRequest; }
    // Fills completed so far (a given-up fill does not count).
    std::uint64_t FolderFills() const { return FFills; }

    // ---- Address bar and navigation history ----
    // The address bar's filter drop-down (pressed while a filter is on),
    // view drop-down (a click steps to the next view) and Help.
    class QToolButton* tbtnFilter = nullptr;
    class QToolButton* tbtnView = nullptr;
    class QToolButton* tbtnHelp = nullptr;
    QMenu* pmView = nullptr;
    QMenu* pmFilter = nullptr;
    // The tree pop-up's Add Custom Folder item.
    QAction* miAddCustomFolder2 = nullptr;
    QMenu* FoldersPopup() const { return pmFolders; }
    // Not analysing and the custom-folders group selected in the tree.
    bool CanShowAddCustomFolder() const;
    void UpdateFilterButton();
    void UpdateViewButton();
    // The file list changed its kind of content: the sort direction, the
    // filter button and menu, the tab strip and the disk map follow.
    void ViewCategoryChanged(TViewCategory ACategory);
    // The selected node and its parents to the address bar; the node to
    // the history.
    void UpdateBreadcrumbs();
    void UpdateNavigation();
    // A node's children as crumb elements; for no node, the top-level
    // nodes except spacers and placeholders.
    void GetCrumbChildren(TTreeNode ANode, std::vector<TCrumbElement>& AElements);
    void GoToCrumb(TTreeNode ANode);
    // A history entry: the node itself, also when it is the one shown.
    void GoToNavigationElement(TTreeNode ANode);
    void GoToCrumbPath(const std::string& APath);
    void GoUp();

    // ---- Layout, Where and device arrival ----
    bool CanFindFile() const;
    bool HasSignatureFolder() const;
    bool HasLostAndFound() const;
    void GoToSignatureFolder();
    void GoToLostAndFound();
    void WhereClick();
    void ArrangeToolbars();
    // A block device arrived.
    void DeviceArrived();
    void ShowWhereActions(bool AShow);
    static bool AnyDriveAnalysed();
    // Reads the drive list again (default: TDrives::DeviceInserted).
    std::function<void()> OnDeviceRescan;
    int DeviceRescans() const { return FDeviceRescans; }
    QTimer* tmrSetWindowPos = nullptr;
    QTimer* tmrShowWhere = nullptr;
    QTimer* tmrDeviceInserted = nullptr;

    // ---- Single-instance commands ----
    // The channel signalled: comes forward and, unless an analysis or a
    // recovery runs, takes every waiting command and carries them out
    // 100 ms later, in order.
    void CommandReceived();
    void ProcessCommand();
    QString AutoplayLetter() const { return FAutoplayLetter; }
    QTimer* tmrAutoPlay = nullptr;
    // Carries out a "dsk_file " command (default: TDrives::Mount).
    std::function<bool(const std::string&)> OnMountImage;
    // Carries out a "path_" command (the tree browsing fills it in).
    std::function<void(const std::string&)> OnOpenPathInTree;

    // ---- Closing ----
    // Called before each named step of closing (tests make one fail).
    std::function<void(const std::string& AStep)> OnCloseStep;
    // The steps of closing, each guarded on its own so that the settings
    // are written even when an earlier step fails.
    void FormClose();
    bool FormCloseQuery();
    void SaveRestoreLayout(bool ARestore);
    bool Shown() const { return FShown; }
    // FormShow has run to its end (the splash is gone, the layout restored).
    bool FormShowDone() const { return FFormShowDone; }
    // Splash shown by the main routine; freed after FormShow, at least one
    // second after it appeared.
    void SetSplash(TfSplash* ASplash, qint64 AShownAtMs);

protected:
    void showEvent(QShowEvent* AEvent) override;
    void closeEvent(QCloseEvent* AEvent) override;
    void moveEvent(QMoveEvent* AEvent) override;
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void FormCreate();
    void FormShow();
    void CreateActions();
    void CreateMenus();
    void CreateToolBars();
    void CreateAddressButtons();
    void CreateLayout();
    void WireModelEvents();
    // A drive joined the list: its top entry goes under its group in the tree.
    void DriveAdded(int ADriveNumber);
    // Mount Image: asks for image files and mounts each.
    void MountImageClick();
    // File menu: "Save Analysis Information" and "Load Analysis Information"
    // with their file dialogs (objects "sdAnalysisInfo" and "odAnalysisInfo").
    void SaveAnalysisInfoClick();
    void LoadAnalysisInfoClick();
    QString MountDialogFilter() const;
    void ApplyCaptions();
    void ApplyAppearance();
    void RenameGroupNodes();
    // Shows the drive list (the My Computer group) and selects the row of
    // file AData there (-1: the row selected before).
    void SelectMyComputer(int AData = -1);
    void DriveDeleted(int ANumber);
    void ShowMountedDrive(int ADriveNumber);
    // A file found by the signature search: shown at once when its folder is.
    void FileAdded(int AFileNumber);
    std::int32_t AddCustomFolderPath(const std::string& APath);
    QTimer* tmrContentAnalyseRefresh = nullptr;
    void WireBrowsing();
    void WireNavigation();
    void WireLayout();
    // The right column after the preview or the recovery list was shown or
    // hidden: visible while either is, the recovery list at its stored
    // height unless the preview would get less than 150 pixels.
    void RightColumnChanged();
    void pnRightFramesResize();
    QToolBar* ToolBar(const char* AName) const;
    void RecordWindowPos();
    void DeviceChanged();
    void ScheduleDeviceRule(std::int64_t ANowMs);
    void DeviceRuleTick();
    void SyncWhereBar();
    // The first signature-search (or lost-and-found) folder of the current
    // drive, else, when it is not analysed, of the other drives.
    TTreeNode FindSpecialFolderNode(bool ASignature) const;
    std::unique_ptr<TBlockDeviceMonitor> FDeviceMonitor;
    std::unique_ptr<TDeviceArrivalRule> FDeviceRule;
    int FDeviceRescans = 0;
    void WireRecovery();
    void TreeNodeExpanded(TTreeNode ANode);
public:
    // The order of two sibling nodes of the folder tree (negative: the
    // first comes first): groups in their fixed order, then the signature
    // and lost-and-found folders, drives by letter, names in logical order.
    int tvFoldersCompare(TTreeNode ANode1, TTreeNode ANode2) const;
private:
    // The node of a drive's folder by its first cluster (the top entry for
    // the root marker); nullptr when the tree has none.
    TTreeNode FindFolderNode(std::int32_t ADriveNumber, std::int64_t AFirstCluster) const;
    void FolderNodeBeforeDeleted(TTreeNode ANode);
    // Opening a drive's signature-results folder: the deep-scan prompt,
    // then the signature search with its finds shown as they come.
    void AnalyseSignatureFolder(TTreeNode ANode, std::int32_t ADriveNumber);
    // The signature search's filter: the deep-scan prompt's choice (True
    // when asking fails).
    static bool CanSignatureFileBeAdded(const std::string& AExt);
    bool FFunctionWorking = false;
    std::uint64_t FRequest = 0;
    std::uint64_t FFills = 0;
    TTreeNode FSelectedFolder = nullptr;
    QTimer* tmrtvFoldersChanged = nullptr;
    void RunGuarded(const char* AStep, const std::function<void()>& AWork);
    QAction* AddAction(const TActionDef& ADef);

    TCommandServer* FServer;
    QStringList FArguments;
    TFolderTreeAdapter* FFolderTree = nullptr;
    std::map<std::string, QAction*> FActions;
    std::map<std::string, QMenu*> FMenus;
    std::map<std::string, QActionGroup*> FGroups;
    std::vector<QToolBar*> FToolBars;
    QWidget* pnCenter = nullptr;
    QWidget* pnRight = nullptr;
    QWidget* pnAddressBar = nullptr;
    QMenu* pmFolders = nullptr;
    QTimer* tmrSetFocusOnShow = nullptr;
    TfSplash* FSplash = nullptr;
    qint64 FSplashShownAtMs = 0;

    QString FAutoplayLetter;
    QStringList FPendingCommands;
    bool FLoading = true;
    bool FUpdating = false;
    bool FRefreshing = false;
    bool FShown = false;
    bool FFormShowDone = false;
    bool FClosed = false;
    bool FShowPreview = true;
    bool FShowRecoveryList = false;
    // The running search's hits, and the folders its start already walked.
    std::vector<std::int64_t> FSearchResults;
    std::unordered_set<std::uint64_t> FWalkedFolders;
};

extern TfMain* fMain;
