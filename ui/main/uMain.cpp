/*
 * Builds and runs the main window: it creates the actions, frames, menus and tool bars, and ties
 * them to the drive, file and folder models. Control starts in the constructor through FormCreate,
 * continues in FormShow on the first show, and ends in FormClose, which stops running work and
 * stores the settings. The models report changes through function hooks set in WireModelEvents,
 * and the destructor clears the hooks that hold the window. The flags Analysing, Recovering,
 * Searching, FLoading, FUpdating and FClosed are shared by nearly the whole class and decide what
 * a handler may do at a given moment. After a change of state, CheckActionsEnabled collects the
 * facts anew and applies the action rules to the menus and bars.
 */
#include "ui/main/uMain.h"
#include "ui/main/uObjectInfo.h"

#include "core/e_uAnalyse.h"
#include "core/e_uFolderPaths.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uModels.h"
#include "core/e_uPaths.h"
#include "core/e_uSystemInfo.h"
#include "core/uSettingVars.h"
#include "fs/windows/e_uSignatures.h"
#include "preview/ui/uHexViewer.h"
#include "preview/ui/uPreview.h"
#include "recovery/e_uSaveAnalysisInfo.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/common/uProgress.h"
#include "ui/dialogs/uFind.h"
#include "ui/main/uCommandChannel.h"
#include "ui/main/uDiskManager.h"
#include "ui/main/uRecoveryList.h"
#include "raid/e_uRaid.h"
#include "raid/ui/uRaidMaster.h"
#include "ui/main/uAnalyseMaster.h"
#include "ui/main/uFileList.h"
#include "ui/main/uFrames.h"
#include "ui/main/uBreadcrumbs.h"
#include "ui/main/uNavigation.h"
#include "core/linux/e_uDeviceArrival.h"
#include "ui/main/uStatusBar.h"
#include "ui/main/uSplash.h"
#include "ui/main/uStartup.h"
#include "ui/main/uSystemIcons.h"
#include "ui/main/uTabControl.h"
#include "ui/dialogs/uAbout.h"
#include "ui/dialogs/uCommunity.h"
#include "ui/dialogs/uSettings.h"
#include "ui/dialogs/uCreateImage.h"
#include "ui/dialogs/uCreateVirtualPartition.h"
#include "ui/dialogs/uFindPartitions.h"
#include "ui/dialogs/uProperties.h"
#include "core/e_uFolderPaths.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <cstdlib>

// Set in the constructor before FormCreate runs and cleared in the destructor, so code that can
// run before or after the window's life has to expect null.
TfMain* fMain = nullptr;

namespace {

// The title with nothing running. UpdateTitle puts the analysing text and the percentage after it
// and goes back to it alone for a negative percentage.
const char* const ProgramTitle = "Velmora 3.1";

// Language texts become captions literally: an "&" is never a mnemonic.
QString CaptionText(const std::string& AText)
{
    // Qt draws a doubled "&&" as one "&", so a text such as "Save & Exit" keeps its sign instead
    // of underlining the next character.
    return QString::fromStdString(AText).replace('&', "&&");
}

// One row of the caption table. ApplyCaptions looks Name up among the actions first and among the
// menus second, then reads Caption and Hint as indexes into the language table that Table points
// to.
struct TCaption {
    const char* Name;  // action ("act...") or menu ("mi...")
    const TLangTable* Table;
    int Caption;       // -1: keep
    int Hint;          // -1: none
};

// The captions and hints every language sets.
const std::vector<TCaption>& Captions()
{
    // Built once, at the first call. The rows hold addresses of the language tables and not texts,
    // so the same rows deliver the new texts after another language is loaded. Twin actions such
    // as actReopen and actFoldersReopen point to the same index and so read alike in both menus.
    static const std::vector<TCaption> Table = {
        {"actSortByName", &Lang_e_Files, 11, -1},
        {"actSortByType", &Lang_e_Files, 12, -1},
        {"actSortBySize", &Lang_e_Files, 13, -1},
        {"actSortByFreeSize", &Lang_e_Drives, 28, -1},
        {"actSortByFileSystem", &Lang_e_Drives, 29, -1},
        {"actSortByStatus", &Lang_e_Files, 14, -1},
        {"actSortByModified", &Lang_e_Files, 15, -1},
        {"actSortByCreated", &Lang_e_Files, 16, -1},
        {"miFile", &Lang_Menu, 0, -1},
        {"actRaidConstructor", &Lang_e_Raid, 30, -1},
        {"actMaster", &Lang_Menu, 1, 2},
        {"actOpen", &Lang_Menu, 3, -1},
        {"actReopen", &Lang_Menu, 4, -1},
        {"actFoldersReopen", &Lang_Menu, 4, -1},
        {"actStopAnalyse", &Lang_Menu, 7, 8},
        {"actRecovery", &Lang_Menu, 9, 10},
        {"actFoldersRecovery", &Lang_Menu, 9, 10},
        {"actAddToRecoveryList", &Lang_Menu, 67, -1},
        {"actRecoveryFromList", &Lang_Menu, 68, -1},
        {"actFindPartitions", &Lang_Menu, 11, 12},
        {"actFoldersFindPartitions", &Lang_Menu, 11, -1},
        {"actProperties", &Lang_Menu, 13, -1},
        {"actFoldersProperties", &Lang_Menu, 13, -1},
        {"actExit", &Lang_Menu, 14, -1},
        {"miEdit", &Lang_Menu, 15, -1},
        {"actSelectAll", &Lang_Menu, 16, -1},
        {"actInvertSelection", &Lang_Menu, 17, -1},
        {"actAddCustomFolder", &Lang_e_Controls, 33, -1},
        {"actFindFile", &Lang_Menu, 18, 19},
        {"miView", &Lang_Menu, 22, -1},
        {"miPanels", &Lang_Menu, 23, -1},
        {"actFindFileBar", &Lang_Menu, 18, -1},
        {"actImageBar", &Lang_Menu, 25, -1},
        {"actWhereBar", &Lang_Menu, 77, -1},
        {"actPreview", &Lang_Menu, 26, 27},
        {"actPreviewFullScreen", &Lang_Menu, 82, -1},
        {"actRecoveryList", &Lang_Menu, 28, -1},
        {"actViewThumbnails", &Lang_Menu, 83, -1},
        {"actViewLargeIcons", &Lang_Menu, 32, -1},
        {"actViewIcons", &Lang_Menu, 33, -1},
        {"actViewList", &Lang_Menu, 34, -1},
        {"actViewDetails", &Lang_Menu, 35, -1},
        {"actViewTile", &Lang_Menu, 36, -1},
        {"miSort", &Lang_Menu, 37, -1},
        {"actSortAscending", &Lang_Menu, 38, -1},
        {"actSortDescending", &Lang_Menu, 39, -1},
        {"miNavigation", &Lang_Menu, 40, -1},
        {"miFilter", &Lang_Menu, 48, -1},
        {"actShowExisting", &Lang_Menu, 78, -1},
        {"actShowDeleted", &Lang_Menu, 79, -1},
        {"miLanguage", &Lang_Menu, 50, -1},
        {"miService", &Lang_Menu, 51, -1},
        {"actCreateImage", &Lang_Menu, 52, 53},
        {"actMountImage", &Lang_Menu, 54, 55},
        {"actUnmountImage", &Lang_Menu, 56, 57},
        {"actCloseDisk", &Lang_e_Controls, 34, -1},
        {"actFoldersCloseDisk", &Lang_e_Controls, 34, -1},
        {"actFoldersCreateImage", &Lang_Menu, 52, -1},
        {"actFoldersMountImage", &Lang_Menu, 54, -1},
        {"actSettings", &Lang_Menu, 58, -1},
        {"miHelp", &Lang_Menu, 59, -1},
        {"actHelp", &Lang_Menu, 60, 61},
        {"actCommunity", &Lang_s_Community, 0, 1},
        {"actWhere", &Lang_Menu, 77, -1},
        {"actFeedback", &Lang_Menu, 76, -1},
        {"actRefresh", &Lang_Menu, 70, -1},
        {"actCreateVirtualPartition", &Lang_Menu, 72, -1},
        {"actFoldersCreateVirtualPartition", &Lang_Menu, 72, -1},
        {"actHexViewer", &Lang_Menu, 73, -1},
        {"actFoldersHexViewer", &Lang_Menu, 73, -1},
        {"actSaveAnalysisInfo", &Lang_s_SaveAnalysisInfo, 0, -1},
        {"actLoadAnalysisInfo", &Lang_s_SaveAnalysisInfo, 1, -1},
    };
    return Table;
}

// The sign test comes before IsWrongNumber because callers pass raw numbers from the list and the
// tree: -1 when nothing is selected, and negative data for the tree's group nodes.
bool IsValidFile(std::int64_t AFileNumber)
{
    return Files && AFileNumber >= 0 && !Files->IsWrongNumber(AFileNumber);
}

// Gives null for a number that names no entry, so callers can pass a group node's data unchecked.
// The pointer leads into the file list itself: use it at once, and look it up again after work
// that can add, delete or renumber entries.
const TFileInfo* FileInfoOf(std::int64_t AFileNumber)
{
    if (!IsValidFile(AFileNumber))
        return nullptr;
    return &Files->List[static_cast<std::size_t>(AFileNumber)].FileInfo;
}

// The facts of one file entry, for the action rules.
TEntryFacts EntryFacts(std::int64_t AFileNumber)
{
    // A number without an entry returns the default facts with ValidFile still unset. When the
    // entry is valid but its drive number is not, the entry's own facts are filled in and the
    // drive's facts keep their defaults.
    TEntryFacts E;
    const TFileInfo* Info = FileInfoOf(AFileNumber);
    if (!Info)
        return E;
    E.ValidFile = true;
    E.IsFolder = Info->blnFolder;
    E.IsDriveTopEntry = TFiles::IsRootDir(*Info);
    const std::int32_t Drive = Info->aDriveNumber;
    if (Drives && !Drives->IsWrongNumber(Drive)) {
        const TDriveInfo* D = Drives->Get(Drive);
        const bool Analysed = D->Analysed != TAnalyseInformation::aiNone;
        const bool DeepAnalysed = D->DeepAnalysed != TAnalyseInformation::aiNone;
        // An entry can be reopened in two cases: it is the top entry of a drive that is not a
        // sub-drive and was analysed in either way, or it came from a deep analysis that its drive
        // still records. With Analysed set and DeepAnalysed at aiNone, the top entry qualifies and
        // a deep entry does not; with DeepAnalysed set alone, both qualify.
        E.Reopen = (E.IsDriveTopEntry && !Drives->IsSubDrive(Drive) && (Analysed || DeepAnalysed)) ||
                   (TFiles::IsDeepAnalyse(*Info) && DeepAnalysed);
        E.DriveIsPhysical = Drives->IsPhysical(Drive);
        E.DriveIsVirtual = Drives->IsVirtual(Drive);
        E.DriveCanFindPartitions = Drives->CanFindPartitions(Drive);
        E.DriveCanClose = Drives->CanCloseDisk(Drive);
    }
    return E;
}

QIcon StandardIcon(QStyle::StandardPixmap APixmap)
{
    return QApplication::style()->standardIcon(APixmap);
}

}  // namespace

// The global pointer and the window used for positions are set before FormCreate, so whatever it
// builds can already find the window. FormCreate catches its own exceptions, so a failing step
// there does not throw out of the constructor.
TfMain::TfMain(TCommandServer* AServer, QStringList AArguments, QWidget* AParent)
    : QMainWindow(AParent), FServer(AServer), FArguments(std::move(AArguments))
{
    setObjectName("fMain");
    fMain = this;
    SetMainFormForPositions(this);
    FormCreate();
}

// The window's child widgets are destroyed by the base class after this body has run. Until then
// the models could still call in, so the links are cut here, while the members are intact.
TfMain::~TfMain()
{
    // The folder model must not keep a tree that goes away with the window.
    if (Folders && Folders->TreeView() == FFolderTree)
        Folders->AssignTreeView(nullptr);
    // The tree adapter is not a child of a Qt object and is deleted by hand. That happens after
    // the folder model has let go of it and before Qt destroys tvFolders, the view it was made
    // for.
    delete FFolderTree;
    FFolderTree = nullptr;
    qApp->removeEventFilter(this);
    // No program-wide pointer or model event may call into a window that is
    // gone (the models outlive it).
    OnAnalyseProgress = nullptr;
    OnChangeAnalysingStatus = nullptr;
    OnSetTaskbarProgressValue = nullptr;
    OnSetTaskbarProgressState = nullptr;
    SaveAnalysisInfo.OnLoaded = nullptr;
    OnTimePause = nullptr;
    OnTimeContinue = nullptr;
    OnChangePreview = nullptr;
    OnGetPreviewDetails = nullptr;
    ObjectInfoOnGetFileLocation = nullptr;
    // The hooks cleared here hold lambdas that capture this window. Others, such as OnBeforeFill
    // or OnBeforeDeepCleared, capture nothing and can stay set. A new hook that captures the
    // window needs its own line here.
    if (Drives) {
        Drives->OnBeginUpdate = nullptr;
        Drives->OnEndUpdate = nullptr;
        Drives->OnBeforeDeleted = nullptr;
        Drives->OnAdded = nullptr;
        if (Raid) {
            Raid->OnBeforeAddRaids = nullptr;
            Raid->OnRaidsAdded = nullptr;
        }
        Drives->OnDeleted = nullptr;
        Drives->OnShowMounted = nullptr;
    }
    if (Files) {
        Files->OnAdded = nullptr;
        Files->OnBeforeCleared = nullptr;
        Files->OnFilesDeleted = nullptr;
        Files->OnRefreshFileList = nullptr;
        Files->OnGetIsMasterShowing = nullptr;
    }
    if (Folders)
        Folders->OnBeforeNodeDeleted = nullptr;
    // The pointer is cleared only while it still names this window, so that a window created later
    // is not lost when an older one goes.
    if (fMain == this)
        fMain = nullptr;
    SetMainFormForPositions(nullptr);
}

// Runs one step of closing and swallows whatever it throws, so the next step still gets its turn.
// OnCloseStep hears the step's name first and stands inside the same guard: if it throws, the
// step's work is skipped.
void TfMain::RunGuarded(const char* AStep, const std::function<void()>& AWork)
{
    try {
        if (OnCloseStep)
            OnCloseStep(AStep);
        AWork();
    } catch (...) {
    }
}

// Null for an unknown name. Code that uses the result without a test relies on the name being
// among MainActionDefs, so renaming an action means changing every string that looks it up.
QAction* TfMain::Action(const std::string& AName) const
{
    const auto It = FActions.find(AName);
    return It == FActions.end() ? nullptr : It->second;
}

// Makes one action from its definition and files it under its name, which also serves as its text
// until ApplyCaptions sets the real one. An empty Shortcut or Group in the definition means none.
QAction* TfMain::AddAction(const TActionDef& ADef)
{
    auto* A = new QAction(QString::fromUtf8(ADef.Name), this);
    A->setObjectName(ADef.Name);
    if (*ADef.Shortcut)
        A->setShortcut(QKeySequence(QString::fromUtf8(ADef.Shortcut)));
    A->setCheckable(ADef.Checkable);
    if (*ADef.Group) {
        // Looking up a new group name adds a null entry, and the reference lets the next lines
        // fill it in place. Later definitions with the same name then join the same QActionGroup,
        // which by default keeps one of its checkable actions checked.
        QActionGroup*& Group = FGroups[ADef.Group];
        if (!Group)
            Group = new QActionGroup(this);
        Group->addAction(A);
    }
    addAction(A);  // shortcuts work without a menu, too
    FActions[ADef.Name] = A;
    return A;
}

// The order matters: the actions come first because menus, bars and frames look them up by name;
// the layout comes before the menus because these connect to tvFolders and frFileList; the model
// hooks come last of these because their handlers use the frames.
void TfMain::FormCreate()
{
    try {
        // Everything the window uses exists before it is used.
        CreateProgramInstances();
        SetCurrentDirToAppPath();
        // Stays set until FormShow has filled the drives. Meanwhile DriveAdded puts drives into
        // the tree without moving the selection or refilling the disk map, which FormShow then
        // does once for all of them.
        FLoading = true;
        FUpdating = false;
        FRefreshing = false;
        setWindowTitle(ProgramTitle);
        resize(1000, 700);

        CreateActions();
        CreateLayout();
        CreateMenus();
        CreateToolBars();
        WireNavigation();
        WireLayout();

        MasterMode = true;
        Analysing = Recovering = Searching = false;
        FillingFolderTree = FillingFileList = false;
        ShowExisting = ShowDeleted = true;
        ShowWhereActions(false);
        WireModelEvents();
        OnChangeAnalysingStatus = [this](std::int32_t ADrive, bool AStatus) {
            ChangeAnalysingStatus(ADrive, AStatus);
        };
        // The ends of the range count as not running: 42 is passed on as 42, while 0 and 100
        // become -1, which UpdateTitle takes as a request for the plain title.
        OnSetTaskbarProgressValue = [this](std::int64_t AValue) {
            // The title shows the percentage in place of a taskbar bar.
            UpdateTitle(AValue > 0 && AValue < 100 ? static_cast<int>(AValue) : -1);
        };
        // An empty function rather than null: a call through the hook then simply does nothing, as
        // the title has no way to show a state.
        OnSetTaskbarProgressState = [](std::int32_t) {};
        // Installed on the application, the filter sees the events of other windows and widgets
        // too. eventFilter therefore has to compare the watched object or the active window before
        // it acts.
        qApp->installEventFilter(this);

        // Commands run from this timer and not straight from the signal, so the sender's call
        // returns before a dialog opens. Starting a running timer begins its 100 ms again, so
        // commands that arrive close together are handled in one ProcessCommand.
        tmrAutoPlay = new QTimer(this);
        tmrAutoPlay->setSingleShot(true);
        tmrAutoPlay->setInterval(100);
        connect(tmrAutoPlay, &QTimer::timeout, this, [this] { ProcessCommand(); });
        // Fires once, 300 ms after FormShow starts it, when the window has been laid out and can
        // take the focus. FormClose stops it, so the wizard cannot open during closing.
        tmrSetFocusOnShow = new QTimer(this);
        tmrSetFocusOnShow->setSingleShot(true);
        tmrSetFocusOnShow->setInterval(300);
        connect(tmrSetFocusOnShow, &QTimer::timeout, this, [this] {
            SetFocusToFileList();
            // "Master"/"ShowOnStartup" opens the analysis wizard, unless a
            // command waits. VELMORA_NO_STARTUP_WIZARD (set by the tests)
            // keeps it closed whatever the settings say.
            if (MasterShowOnStartup && !FClosed && FAutoplayLetter.isEmpty() && FPendingCommands.isEmpty() &&
                !std::getenv("VELMORA_NO_STARTUP_WIZARD") && !IsMasterShowing() && !Analysing)
                Action("actMaster")->trigger();
        });
        OnMountImage = [](const std::string& AFileName) { return Drives && Drives->Mount(AFileName); };
        OnOpenPathInTree = [this](const std::string& APath) { OpenPathInTree(APath); };
        CheckActionsEnabled();
    } catch (...) {
    }
}

// The handlers listen to triggered, which setChecked does not emit. The marks set below therefore
// just record the starting state; code that wants a handler to run has to call trigger, as
// SaveRestoreLayout does. Exceptions are caught inside handlers because they must not pass through
// Qt's event loop.
void TfMain::CreateActions()
{
    for (const TActionDef& D : MainActionDefs())
        AddAction(D);
    // Engineer texts are fixed.
    Action("actEngineerRaidWriteBlocks")->setText("Write blocks to RAID");
    Action("actEngineerRaidReadBlocks")->setText("Read blocks from RAID");
    Action("actEngineerRaidsInfo")->setText("Show RAID autodetected info");
    Action("actSortAscending")->setChecked(true);
    Action("actShowExisting")->setChecked(true);
    Action("actShowDeleted")->setChecked(true);
    Action("actPreview")->setChecked(FShowPreview);
    Action("actRecoveryList")->setChecked(FShowRecoveryList);
    Action("actViewDetails")->setChecked(true);
    Action("actSortByName")->setChecked(true);

    Action("actMaster")->setIcon(StandardIcon(QStyle::SP_FileDialogContentsView));
    Action("actRecovery")->setIcon(StandardIcon(QStyle::SP_DialogSaveButton));
    Action("actFindFile")->setIcon(StandardIcon(QStyle::SP_FileDialogDetailedView));
    Action("actCreateImage")->setIcon(StandardIcon(QStyle::SP_DriveHDIcon));
    Action("actMountImage")->setIcon(StandardIcon(QStyle::SP_DialogOpenButton));
    Action("actUnmountImage")->setIcon(StandardIcon(QStyle::SP_DialogCloseButton));
    Action("actWhere")->setIcon(StandardIcon(QStyle::SP_MessageBoxQuestion));
    Action("actHelp")->setIcon(StandardIcon(QStyle::SP_DialogHelpButton));
    Action("actRaidConstructor")->setIcon(StandardIcon(QStyle::SP_DriveNetIcon));

    connect(Action("actExit"), &QAction::triggered, this, &QWidget::close);
    connect(Action("actStopAnalyse"), &QAction::triggered, this, [this] {
        // OnTimePause is called before the question appears. OK ends the analysis without calling
        // OnTimeContinue; with any other answer the analysis goes on and so does its time.
        try {
            if (OnTimePause)
                OnTimePause();
            if (ShowMessageBoxQt(Lang_e_Message[4],
                                 EngineHooks::MB_ICONQUESTION | EngineHooks::MB_OKCANCEL,
                                 0) == EngineHooks::IDOK) {
                ChangeAnalysingStatus(Drives ? Drives->Current : -1, false);
                QCoreApplication::processEvents();
            } else if (OnTimeContinue) {
                OnTimeContinue();
            }
        } catch (...) {
        }
    });
    // Connects a filter action to its flag. The handler keeps a reference to AFlag and a bare
    // pointer in AName, so the flag must live as long as the connection and the name must be a
    // literal.
    auto Flip = [this](const char* AName, bool& AFlag) {
        connect(Action(AName), &QAction::triggered, this, [this, &AFlag, AName](bool AChecked) {
            try {
                AFlag = AChecked;
                Action(AName)->setChecked(AFlag);
                // The list follows at once, its selection kept.
                const int Selected = frFileList->GetSelected();
                RefreshListAndSelect(-1);
                if (std::string(AName) == "actShowExisting")
                    ProcessMessages();
                if (Selected >= 0)
                    frFileList->SelectItem(Selected);
                UpdateFilterButton();
                CheckActionsEnabled();
            } catch (...) {
            }
        });
    };
    Flip("actShowExisting", ShowExisting);
    Flip("actShowDeleted", ShowDeleted);
    // Hiding the preview also clears it, and showing it again loads the selected file, except when
    // the preview belongs to the recovery list. FShowPreview is kept apart from the frame because
    // the frame may not exist yet.
    connect(Action("actPreview"), &QAction::triggered, this, [this](bool AChecked) {
        FShowPreview = AChecked;
        if (frPreview) {
            frPreview->setVisible(FShowPreview);
            // Shown again: the selected file, unless a recovery-list item
            // is on show; hidden: nothing keeps being read for it.
            if (!FShowPreview)
                frPreview->ClearPreview();
            else if (!frPreview->IsRecoveryListPreview())
                ChangePreview();
        }
        RightColumnChanged();
    });
    connect(Action("actRecoveryList"), &QAction::triggered, this, [this](bool AChecked) {
        FShowRecoveryList = AChecked;
        if (frRecoveryList)
            frRecoveryList->setVisible(FShowRecoveryList);
        // The hint says something different for each state: text 30 while the list is shown and 29
        // while it is hidden. ApplyCaptions makes the same choice after a language change, so the
        // two places must agree.
        Action("actRecoveryList")->setToolTip(CaptionText(Lang_Menu[FShowRecoveryList ? 30 : 29]));
        RightColumnChanged();
        CheckActionsEnabled();
    });
    connect(Action("actExpand"), &QAction::triggered, this, [this] {
        if (!FFolderTree)
            return;
        // One action both opens and closes a node, depending on its present state. A node without
        // children is left alone, as there is nothing to unfold.
        const TTreeNode Node = FFolderTree->Selected();
        if (!Node || FFolderTree->ChildCount(Node) == 0)
            return;
        if (FFolderTree->IsExpanded(Node))
            FFolderTree->Collapse(Node);
        else
            FFolderTree->Expand(Node);
    });
    connect(Action("actOpen"), &QAction::triggered, this, [this] {
        try {
            const int Item = frFileList->GetSelected();
            if (Item < 0 || !Folders)
                return;
            const TTreeNode Node = FFolderTree->Selected();
            // When the tree stands on a real folder, its child nodes are filled before the row is
            // opened. Group nodes are left out: they sit at the top level without a parent and
            // carry negative data.
            if (Node && FFolderTree->Parent(Node) && FFolderTree->Data(Node) >= 0)
                Folders->FillNodes(Node, true);
            Analyse(Item, false, true, false, nullptr);
        } catch (...) {
        }
    });
    connect(Action("actReopen"), &QAction::triggered, this, [this] {
        try {
            if (Analysing || Recovering)
                return;
            // One selected row is reopened; with no row selected the tree's node is taken instead.
            // Two or more selected rows leave Target at -1, and so does a group node's negative
            // data in effect, and then nothing happens.
            int Target = -1;
            if (frFileList->SelectedCount() == 1)
                Target = frFileList->GetSelected();
            else if (frFileList->SelectedCount() == 0 && FFolderTree->Selected())
                Target = FFolderTree->Data(FFolderTree->Selected());
            if (Target >= 0)
                Analyse(Target, true, true, false, nullptr);
        } catch (...) {
        }
    });
    connect(Action("actFoldersReopen"), &QAction::triggered, this, [this] {
        try {
            const TTreeNode Node = FFolderTree->Selected();
            if (Analysing || Recovering || !Node)
                return;
            Analyse(FFolderTree->Data(Node), true, true, FFolderTree->IsExpanded(Node), Node);
        } catch (...) {
        }
    });
    // Select All acts on the list that has the focus.
    connect(Action("actSelectAll"), &QAction::triggered, this, [this] {
        if (frRecoveryList && frRecoveryList->isVisible() && frRecoveryList->IsFocused())
            frRecoveryList->SelectAll();
        else
            frFileList->SelectAll();
    });
    connect(Action("actInvertSelection"), &QAction::triggered, this, [this] { frFileList->InvertSelection(); });
    connect(Action("actAddCustomFolder"), &QAction::triggered, this, [this] {
        try {
            if (Analysing || !Folders)
                return;
            // Analysing is tested again after the folder has been chosen, since the state may have
            // changed while the user was choosing. An index outside CustomFolders means that there
            // is no folder to show.
            const std::int32_t Index = AddCustomFolderPath(BrowseForTargetFolder());
            if (Index < 0 || Index >= static_cast<std::int32_t>(Folders->CustomFolders.size()) || Analysing)
                return;
            const TTreeNode Group = Folders->GetRootGroupNode(TFolderNodeData::CustomFolders);
            if (!Group)
                return;
            // Selecting a node that is already selected brings no change, so in that case the list
            // is refilled directly; otherwise the selection itself leads to the group's content.
            if (FFolderTree->Selected() == Group)
                RefreshListAndSelect(-1);
            else
                SelectNode(Group, false);
            tvFolders->setFocus();
            // Work queued by the new tree selection gets its turn here, before the new folder's
            // row is looked for in the list.
            ProcessMessages();
            frFileList->SelectItem(Folders->CustomFolders[static_cast<std::size_t>(Index)].FileIndex);
            SetFocusToFileList();
        } catch (...) {
        }
    });
    // The hex viewer: the file selected in the list (a drive in the drive
    // list), or the drive of the tree's folder.
    connect(Action("actHexViewer"), &QAction::triggered, this, [this] {
        try {
            const std::int64_t Selected = frFileList ? frFileList->GetSelected() : -1;
            const TFileInfo* Info = FileInfoOf(Selected);
            if (Analysing || Recovering || !Info || !Drives)
                return;
            THexViewerInfo Hex;
            Hex.DriveInfo = Drives->Get(Info->aDriveNumber);
            if (ViewCategory == TViewCategory::vcDrives) {
                Hex.HexViewerObject = THexViewerObject::hvoDrive;
            } else {
                Hex.HexViewerObject = THexViewerObject::hvoFile;
                Hex.aFile = Files->List[static_cast<std::size_t>(Selected)];
            }
            ShowHexViewer(Hex, 0, this);
        } catch (...) {
        }
    });
    connect(Action("actFoldersHexViewer"), &QAction::triggered, this, [this] {
        try {
            const TTreeNode Node = FFolderTree ? FFolderTree->Selected() : nullptr;
            const TFileInfo* Info = Node ? FileInfoOf(FFolderTree->Data(Node)) : nullptr;
            if (Analysing || Recovering || !Info || !Drives)
                return;
            THexViewerInfo Hex;
            Hex.HexViewerObject = THexViewerObject::hvoDrive;
            Hex.DriveInfo = Drives->Get(Info->aDriveNumber);
            ShowHexViewer(Hex, 0, this);
        } catch (...) {
        }
    });
    // Properties: the file list's item (a drive in the drive list, else the
    // found file), or the tree's node (a drive, a folder, or the computer).
    auto PropertiesOf = [this](std::int64_t ANumber, bool AFromTree) {
        // Shared by both Properties actions. A number that names no entry, such as -1 without a
        // selection or a group node's negative data, leads to the computer's own properties.
        TPropertiesInfo P;
        const TFileInfo* Info = FileInfoOf(ANumber);
        if (!Info || !Drives) {
            P.PropertiesObject = TPropertiesObject::poSystem;
        } else if (TFiles::IsRootDir(*Info) || (!AFromTree && ViewCategory == TViewCategory::vcDrives)) {
            P.PropertiesObject = TPropertiesObject::poDrive;
            P.DriveInfo = Drives->Get(Info->aDriveNumber);
        } else {
            P.PropertiesObject = TPropertiesObject::poFile;
            P.DriveInfo = Drives->Get(Info->aDriveNumber);
            P.FileNumber = static_cast<std::int32_t>(ANumber);
            P.IsFileDeleted = Info->blnDeleted;
            // The path differs by origin. From the list, the tree's selected node is the folder
            // that holds the item, so its path is the location. From the tree, the selected node
            // is the item itself, so the location is the path of its parent.
            const TTreeNode Node = FFolderTree ? FFolderTree->Selected() : nullptr;
            if (Node && Folders)
                P.Location = GetNodePath(*Folders, AFromTree ? FFolderTree->Parent(Node) : Node, true);
        }
        if (ShowProperties(P, true))
            CheckActionsEnabled();
    };
    connect(Action("actProperties"), &QAction::triggered, this, [this, PropertiesOf] {
        try {
            const std::int64_t Selected = frFileList ? frFileList->GetSelected() : -1;
            // With a row selected the list decides; without one the request passes to the tree's
            // action, which reads the tree's node and so covers folders, drives and the computer.
            if (Selected >= 0) {
                PropertiesOf(Selected, false);
                return;
            }
            Action("actFoldersProperties")->trigger();
        } catch (...) {
        }
    });
    connect(Action("actFoldersProperties"), &QAction::triggered, this, [this, PropertiesOf] {
        try {
            const TTreeNode Node = FFolderTree ? FFolderTree->Selected() : nullptr;
            PropertiesOf(Node ? FFolderTree->Data(Node) : -1, true);
        } catch (...) {
        }
    });
    connect(Action("actFoldersCloseDisk"), &QAction::triggered, this, [this] {
        try {
            const TTreeNode Node = FFolderTree->Selected();
            const TFileInfo* Info = Node ? FileInfoOf(FFolderTree->Data(Node)) : nullptr;
            if (Analysing || Recovering || !Drives || !Info || !TFiles::IsRootDir(*Info) ||
                !Drives->CanCloseDisk(Info->aDriveNumber))
                return;
            // The drive number is copied into the argument list before anything is closed. Info
            // points at an entry that closing can remove, so it must not be read after this call.
            Drives->CloseDisks({Info->aDriveNumber});
            CheckActionsEnabled();
        } catch (...) {
        }
    });
    connect(Action("actHelp"), &QAction::triggered, this, [] { ShowHelpTopic("main_about.htm"); });
    connect(Action("actFeedback"), &QAction::triggered, this, [] { ShellOpen(GetAboutPageUrl()); });
    connect(Action("actSettings"), &QAction::triggered, this, [] { ShowSettings(); });
    // The partition tools, on the target drive (the drive list's selected
    // item, else the current drive) or the folder tree's drive.
    auto TargetDrive = [this]() -> std::int32_t {
        if (!Drives)
            return -1;
        // The same choice of target as in CollectActionFacts, so that an action works on the drive
        // its enabled state was worked out for. In the drive list an empty selection gives -1 and
        // does not fall back to the current drive.
        if (ViewCategory != TViewCategory::vcDrives)
            return Drives->Current;
        const TFileInfo* Info = frFileList->SelectedCount() >= 1 ? FileInfoOf(frFileList->GetSelected()) : nullptr;
        return Info ? Info->aDriveNumber : -1;
    };
    // The drive of the tree's selected node. A group node has negative data, finds no entry and
    // gives -1, just as an empty selection does.
    auto NodeDrive = [this]() -> std::int32_t {
        const TTreeNode Node = FFolderTree ? FFolderTree->Selected() : nullptr;
        const TFileInfo* Info = Node ? FileInfoOf(FFolderTree->Data(Node)) : nullptr;
        return Info ? Info->aDriveNumber : -1;
    };
    // Shows the outcome of a partition tool. A valid drive number switches to the drive list and
    // selects that drive; otherwise the present list is refilled if ARefreshOtherwise asks for it,
    // as the file list's Find Partitions does and the tree's does not.
    auto ShowFound = [this](std::int32_t ADrive, bool ARefreshOtherwise) {
        frDiskManager->UpdateDrives(-1);
        if (Drives && !Drives->IsWrongNumber(ADrive)) {
            SelectMyComputer();
            frFileList->SelectDrive(ADrive);
        } else if (ARefreshOtherwise) {
            RefreshListAndSelect(-1);
        }
        CheckActionsEnabled();
    };
    connect(Action("actFindPartitions"), &QAction::triggered, this, [this, TargetDrive, ShowFound] {
        if (!Analysing && !Recovering)
            ShowFound(ShowFindPartitions(TargetDrive()), true);
    });
    connect(Action("actFoldersFindPartitions"), &QAction::triggered, this, [this, NodeDrive, ShowFound] {
        if (!Analysing && !Recovering)
            ShowFound(ShowFindPartitions(NodeDrive()), false);
    });
    // Hidden in this edition (the rules keep it so): the wizard opens from
    // the analysis of a RAID drive whose layout is not complete.
    connect(Action("actRaidConstructor"), &QAction::triggered, this, [this] {
        if (!Analysing && !Recovering)
            ShowRaidMaster(-1);
    });
    connect(Action("actCreateVirtualPartition"), &QAction::triggered, this, [this, TargetDrive, ShowFound] {
        // A negative result means that there is no new partition to show, so the list and the
        // selection stay as they are.
        if (!Analysing && !Recovering)
            if (const std::int32_t N = ShowCreateVirtualPartition(TargetDrive()); N >= 0)
                ShowFound(N, false);
    });
    connect(Action("actFoldersCreateVirtualPartition"), &QAction::triggered, this, [this, NodeDrive, ShowFound] {
        if (!Analysing && !Recovering)
            if (const std::int32_t N = ShowCreateVirtualPartition(NodeDrive()); N >= 0)
                ShowFound(N, false);
    });
    connect(Action("actCreateImage"), &QAction::triggered, this, [this, TargetDrive] {
        if (!Analysing && !Recovering && TargetDrive() >= 0)
            ShowCreateImage(TargetDrive());
    });
    connect(Action("actFoldersCreateImage"), &QAction::triggered, this, [this, NodeDrive] {
        if (!Analysing && !Recovering && NodeDrive() >= 0)
            ShowCreateImage(NodeDrive());
    });
    connect(Action("actAbout"), &QAction::triggered, this, [] { ShowAboutBox(); });
    connect(Action("actCommunity"), &QAction::triggered, this, [] { ShowCommunity(); });
    connect(Action("actMountImage"), &QAction::triggered, this, [this] { MountImageClick(); });
    connect(Action("actSaveAnalysisInfo"), &QAction::triggered, this, [this] { SaveAnalysisInfoClick(); });
    connect(Action("actLoadAnalysisInfo"), &QAction::triggered, this, [this] { LoadAnalysisInfoClick(); });
    connect(Action("actFoldersMountImage"), &QAction::triggered, this,
            [this] { Action("actMountImage")->trigger(); });
    // Serves both Close Disk and Unmount Image. With AMountedOnly the test is IsMounted, otherwise
    // CanCloseDisk, so a drive that can be closed without being mounted is passed over by Unmount
    // Image.
    auto CloseTarget = [this](bool AMountedOnly) {
        try {
            if (Analysing || Recovering || !Drives)
                return;
            auto Closable = [&](std::int32_t ADrive) {
                return !Drives->IsWrongNumber(ADrive) &&
                       (AMountedOnly ? Drives->IsMounted(ADrive) : Drives->CanCloseDisk(ADrive));
            };
            // The drive numbers are gathered first and closed in a single call. Closing one drive
            // while still walking the selection would mean looking up rows whose entries may be
            // gone or renumbered.
            std::vector<std::int32_t> Targets;
            if (ViewCategory == TViewCategory::vcDrives) {
                // Every selected drive that can be closed; none without a selection.
                for (const std::int64_t FileNumber : frFileList->SelectedFileNumbers())
                    if (const TFileInfo* Info = FileInfoOf(FileNumber))
                        if (Closable(Info->aDriveNumber))
                            Targets.push_back(Info->aDriveNumber);
            } else if (Closable(Drives->Current)) {
                Targets.push_back(Drives->Current);
            }
            Drives->CloseDisks(Targets);  // asks first; nothing for an empty list
            CheckActionsEnabled();
        } catch (...) {
        }
    };
    connect(Action("actCloseDisk"), &QAction::triggered, this, [CloseTarget] { CloseTarget(false); });
    connect(Action("actUnmountImage"), &QAction::triggered, this, [CloseTarget] { CloseTarget(true); });
    connect(Action("actRefresh"), &QAction::triggered, this, [this] {
        // Refreshing can lead to further events and to a second trigger, for example from the end
        // of an analysis. The flag makes such a nested call return at once.
        if (FRefreshing)
            return;
        if (ViewCategory == TViewCategory::vcSearchResults) {
            // The same search again, a running one stopped first.
            RunFindFiles();
            frDiskManager->UpdateDrives(-1);
            return;
        }
        FRefreshing = true;
        RefreshListAndSelect(frFileList ? frFileList->GetSelected() : -1);
        CheckActionsEnabled();
        frDiskManager->UpdateDrives(-1);
        FRefreshing = false;
    });
}

// The frames begin as children of the window and move to their places when they are added to a
// layout or splitter. The Wire methods called on the way need the frames and the folder tree, so
// they come after both.
void TfMain::CreateLayout()
{
    // Frames in their order of creation.
    frTabControl = new TfrTabControl(this);
    frFileList = new TfrFileList(this);
    frDiskManager = new TfrDiskManager(this);
    frNavigation = new TfrNavigation(this);
    frBreadcrumbs = new TfrBreadcrumbs(this);
    frPreview = new TfrPreview(this);
    frRecoveryList = new TfrRecoveryList(this);
    frStatusBar = new TfrStatusBar(this);
    // Set only if nothing has claimed the hook yet, so a handler installed earlier is kept.
    if (!frFileList->OnSelectionChanged)
        frFileList->OnSelectionChanged = [this] {
            CheckActionsEnabled();
            UpdateStatusIcon();
            ChangePreview();
        };
    frTabControl->OnActiveTabChanged = [this](int ATab) {
        // The file list on the first tab, the disk map on the second; the
        // visible one keeps the focus when either had it.
        const bool HadFocus = frFileList->hasFocus() || frFileList->isAncestorOf(QApplication::focusWidget()) ||
                              frDiskManager->IsFocused();
        // The disk map belongs to the drive list alone. On the second tab while a folder or search
        // results are open, Map is false and the file list stays visible.
        const bool Map = ATab == 1 && ViewCategory == TViewCategory::vcDrives;
        // The focus was asked for before this point on purpose: hiding a widget that has the focus
        // takes it away, and the question would then come too late.
        frFileList->setVisible(!Map);
        frDiskManager->setVisible(Map);
        if (Map) {
            frDiskManager->UpdateLegend();
            frDiskManager->RepaintFrame();
        }
        if (HadFocus) {
            if (Map)
                frDiskManager->SetFocusEx();
            else
                frFileList->setFocus();
        }
    };
    // The disk map and the file list keep one selected drive between them.
    frDiskManager->OnDriveNumberChanged = [this](int ADrive) { frFileList->SelectDrive(ADrive); };
    frDiskManager->OnGetAction = [this](const char* AName) { return Action(AName); };
    frPreview->setFocusPolicy(Qt::NoFocus);
    WirePreview();
    frRecoveryList->setFocusPolicy(Qt::NoFocus);
    frStatusBar->setFocusPolicy(Qt::NoFocus);

    auto* Central = new QWidget(this);
    auto* Column = new QVBoxLayout(Central);
    Column->setContentsMargins(0, 0, 0, 0);
    Column->setSpacing(0);

    pnAddressBar = new QWidget(Central);
    pnAddressBar->setObjectName("pnAddressBar");
    pnAddressBar->setFixedHeight(34);
    auto* Address = new QHBoxLayout(pnAddressBar);
    Address->setContentsMargins(8, 6, 6, 0);
    Address->addWidget(frNavigation);
    Address->addWidget(frBreadcrumbs, 1);
    Column->addWidget(pnAddressBar);

    auto* Splitter = new QSplitter(Qt::Horizontal, Central);
    Splitter->setObjectName("spMain");
    tvFolders = new QTreeView(Splitter);
    tvFolders->setObjectName("tvFolders");
    tvFolders->setHeaderHidden(true);
    tvFolders->setRootIsDecorated(true);
    tvFolders->setContextMenuPolicy(Qt::CustomContextMenu);
    tvFolders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFolders->setIconSize(QSize(20, 20));
    // Wraps the view in the interface that the folder model works with. The window owns the
    // adapter and deletes it in its destructor.
    FFolderTree = new TFolderTreeAdapter(tvFolders);
    FFolderTree->SetImages(frGeneral ? &frGeneral->ilFolders20 : nullptr);
    FFolderTree->SetCompare([this](TTreeNode A, TTreeNode B) { return tvFoldersCompare(A, B); });
    // A Qt view has no selection model until it has been given a model, so this connection has to
    // come after the adapter was set up on the view.
    connect(tvFolders->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { CheckActionsEnabled(); });
    WireBrowsing();
    WireRecovery();
    WireSearch();

    pnCenter = new QWidget(Splitter);
    pnCenter->setObjectName("pnCenter");
    auto* CenterColumn = new QVBoxLayout(pnCenter);
    CenterColumn->setContentsMargins(0, 0, 0, 0);
    CenterColumn->setSpacing(0);
    auto* TabRow = new QHBoxLayout();
    TabRow->setContentsMargins(0, 0, 12, 0);
    TabRow->addWidget(frTabControl, 1);
    CenterColumn->addLayout(TabRow);
    CenterColumn->addWidget(frFileList, 1);
    CenterColumn->addWidget(frDiskManager, 1);
    frDiskManager->hide();

    pnRight = new QWidget(Splitter);
    pnRight->setObjectName("pnRight");
    auto* RightColumn = new QVBoxLayout(pnRight);
    RightColumn->setContentsMargins(0, 0, 0, 0);
    // The preview over the recovery list; the preview keeps at least 150
    // pixels, the recovery list its stored height where there is room.
    auto* spRecoveryList = new QSplitter(Qt::Vertical, pnRight);
    spRecoveryList->setObjectName("spRecoveryList");
    spRecoveryList->setChildrenCollapsible(false);
    spRecoveryList->addWidget(frPreview);
    spRecoveryList->addWidget(frRecoveryList);
    frPreview->setMinimumHeight(150);
    // Extra height goes to the preview, because the recovery list has a stretch factor of 0 and so
    // keeps its size when the window grows.
    spRecoveryList->setStretchFactor(0, 1);
    spRecoveryList->setStretchFactor(1, 0);
    // A stored height below 50 is raised to 50, so a list saved at 0 still opens with some rows
    // visible. The splitter fits both numbers to the height it really has.
    spRecoveryList->setSizes({400, std::max(RecoveryListHeight, 50)});
    // splitterMoved comes from dragging the handle and not from setSizes, so the stored height
    // follows the user's choice and is not overwritten by the sizes set above.
    connect(spRecoveryList, &QSplitter::splitterMoved, this,
            [this] { RecoveryListHeight = frRecoveryList->height(); });
    RightColumn->addWidget(spRecoveryList, 1);
    frRecoveryList->setVisible(FShowRecoveryList);
    // Neither side column nor the centre goes below 130 pixels.
    Splitter->setChildrenCollapsible(false);
    tvFolders->setMinimumWidth(130);
    pnCenter->setMinimumWidth(130);
    pnRight->setMinimumWidth(130);
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    Splitter->setStretchFactor(2, 0);
    // Starting widths that add up to 1000, the width FormCreate gives the window.
    // SaveRestoreLayout replaces them with the stored widths once the window is shown.
    Splitter->setSizes({240, 520, 240});
    Column->addWidget(Splitter, 1);

    frStatusBar->setFixedHeight(56);
    Column->addWidget(frStatusBar);
    setCentralWidget(Central);
}

void TfMain::CreateMenus()
{
    // Creates a submenu of AParent, or a menu of the menu bar for null. The entry in FMenus is
    // what lets ApplyCaptions find the menu later; until then its name is its title.
    auto Menu = [this](QMenu* AParent, const char* AName) {
        QMenu* M = AParent ? AParent->addMenu(AName) : menuBar()->addMenu(AName);
        M->setObjectName(AName);
        FMenus[AName] = M;
        return M;
    };
    auto Add = [this](QMenu* M, std::initializer_list<const char*> ANames) {
        for (const char* N : ANames) {
            if (!*N)
                M->addSeparator();
            else
                M->addAction(Action(N));
        }
    };
    QMenu* File = Menu(nullptr, "miFile");
    Add(File, {"actOpen", "actReopen", "actStopAnalyse", "", "actMaster", "", "actRecovery",
               "actAddToRecoveryList", "actRecoveryFromList", "", "actSaveAnalysisInfo",
               "actLoadAnalysisInfo", "", "actHexViewer", "", "actPreviewFullScreen",
               "actProperties", "", "actExit"});
    QMenu* Edit = Menu(nullptr, "miEdit");
    Add(Edit, {"actSelectAll", "actInvertSelection", "", "actFindFile", "actFoundFileLocation"});
    QMenu* View = Menu(nullptr, "miView");
    QMenu* Panels = Menu(View, "miPanels");
    Add(Panels, {"actFindFileBar", "actImageBar", "actWhereBar", "", "actPreview", "actRecoveryList"});
    View->addSeparator();
    Add(View, {"actViewThumbnails", "actViewLargeIcons", "actViewIcons", "actViewList",
               "actViewDetails", "actViewTile", ""});
    QMenu* Sort = Menu(View, "miSort");
    Add(Sort, {"actSortByName", "actSortByType", "actSortBySize", "actSortByFreeSize",
               "actSortByFileSystem", "actSortByStatus", "actSortByModified", "actSortByCreated", "",
               "actSortAscending", "actSortDescending"});
    View->addSeparator();
    Menu(View, "miNavigation");  // filled by the navigation bar
    QMenu* Filter = Menu(View, "miFilter");
    Add(Filter, {"actShowExisting", "actShowDeleted"});
    View->addSeparator();
    // Left empty here. FillLanguageMenu adds one item per installed language when the window is
    // first shown.
    miLanguage = Menu(View, "miLanguage");
    Add(View, {"actRefresh"});
    QMenu* Service = Menu(nullptr, "miService");
    Add(Service, {"actRaidConstructor", "", "actCreateImage", "actMountImage", "", "actFindPartitions",
                  "actCreateVirtualPartition", "actCloseDisk", "", "actAddCustomFolder", "",
                  "actSettings"});
    QMenu* Help = Menu(nullptr, "miHelp");
    Add(Help, {"actHelp", "", "actFeedback", "actCommunity", "actWhere", "", "actAbout"});

    pmFolders = new QMenu(this);
    pmFolders->setObjectName("pmFolders");
    Add(pmFolders, {"actExpand", "", "actFoldersReopen", "actStopAnalyse", "actFoldersRecovery",
                    "actRaidConstructor", ""});
    // The tree's own Add Custom Folder item: the Service menu's action,
    // offered only on the custom-folders group.
    miAddCustomFolder2 = new QAction(this);
    // A separate action and not the shared one, because visibility belongs to the action: hiding
    // actAddCustomFolder for a tree node would hide it in the Service menu as well. The text and
    // enabled state are copied over each time the tree's menu opens.
    miAddCustomFolder2->setObjectName("miAddCustomFolder2");
    connect(miAddCustomFolder2, &QAction::triggered, this, [this] { Action("actAddCustomFolder")->trigger(); });
    pmFolders->addAction(miAddCustomFolder2);
    Add(pmFolders, {"", "actFoldersCreateImage",
                    "actFoldersMountImage", "", "actFoldersFindPartitions",
                    "actFoldersCreateVirtualPartition", "actFoldersCloseDisk", "",
                    "actFoldersHexViewer", "actFoldersProperties"});
    // The address bar's view and filter drop-downs.
    pmView = new QMenu(this);
    pmView->setObjectName("pmView");
    Add(pmView, {"actViewThumbnails", "actViewLargeIcons", "actViewIcons", "actViewList", "actViewDetails",
                 "actViewTile"});
    pmFilter = new QMenu(this);
    pmFilter->setObjectName("pmFilter");
    Add(pmFilter, {"actShowExisting", "actShowDeleted"});
    CreateAddressButtons();
    // The hook reports later changes; the direct call after it brings the window into line with
    // the category that is already in force.
    frFileList->OnViewCategoryChanged = [this](TViewCategory ACategory) { ViewCategoryChanged(ACategory); };
    ViewCategoryChanged(ViewCategory);
    connect(tvFolders, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        try {
            // The node under the pointer is selected first; no menu on
            // empty space or a spacer row.
            const TTreeNode Node = FFolderTree->NodeAt(tvFolders->indexAt(APos));
            if (!Node || FFolderTree->Data(Node) == TFolderNodeData::Spacer)
                return;
            // The menu's actions work on the tree's selected node, so the node that was clicked
            // has to become the selected one before the rules are evaluated.
            if (FFolderTree->Selected() != Node)
                FFolderTree->Select(Node);
            const bool Expanded = FFolderTree->IsExpanded(Node);
            // The text depends on the node, so it is set at each opening: Lang_Main[1] for an
            // expanded node and Lang_Main[0] for a collapsed one.
            Action("actExpand")->setText(CaptionText(Lang_Main[Expanded ? 1 : 0]));
            // Has to run before the lines below, which copy the fresh enabled state of
            // actAddCustomFolder into the tree's own item.
            CheckActionsEnabled();
            const QAction* Add = Action("actAddCustomFolder");
            miAddCustomFolder2->setText(Add->text());
            miAddCustomFolder2->setVisible(CanShowAddCustomFolder());
            miAddCustomFolder2->setEnabled(Add->isEnabled());
            pmFolders->popup(tvFolders->viewport()->mapToGlobal(APos));
        } catch (...) {
        }
    });
}

void TfMain::CreateToolBars()
{
    struct TBar {
        const char* Name;
        std::initializer_list<const char*> Actions;
    };
    // Keep tbRaid as the last row. After the loop the bar that was added last is the one that gets
    // hidden, whatever its name.
    const TBar Bars[] = {
        {"tbStandard", {"actMaster", "actRecovery"}},
        {"tbFindFile", {"actFindFile"}},
        {"tbImage", {"actCreateImage", "actMountImage", "actUnmountImage"}},
        {"tbWhere", {"actWhere"}},
        {"tbRaid", {"actRaidConstructor"}},
    };
    for (const TBar& B : Bars) {
        QToolBar* Bar = addToolBar(B.Name);
        Bar->setObjectName(B.Name);
        Bar->setMovable(false);
        Bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        Bar->setIconSize(QSize(24, 24));
        for (const char* A : B.Actions)
            Bar->addAction(Action(A));
        FToolBars.push_back(Bar);
    }
    // The RAID tool bar stays hidden in this edition.
    FToolBars.back()->hide();
}

// Nothing is connected unless all three models exist. Most of the handlers are thin and pass on to
// a method of the window; they capture it, which is why the destructor has to take them out again.
void TfMain::WireModelEvents()
{
    if (!Folders || !Files || !Drives)
        return;
    Folders->AssignTreeView(FFolderTree);
    Drives->OnBeforeFill = [](TDrives* ADrives) {
        ADrives->FillPartitions();
        ProcessMessages();
    };
    // Between OnBeginUpdate and OnEndUpdate drives may come in a batch. FUpdating then stops
    // DriveAdded from refilling the map and moving the selection for each of them; the end of the
    // batch refreshes the legend.
    Drives->OnBeginUpdate = [this] { FUpdating = true; };
    Drives->OnEndUpdate = [this] {
        FUpdating = false;
        if (!FLoading && frDiskManager)
            frDiskManager->UpdateLegend();
    };
    // Deleting the drive that is being analysed first ends the analysis, while the drive still
    // exists. The loss of a sub-drive or of another drive does not interrupt it.
    Drives->OnBeforeDeleted = [this](std::int32_t ADrive) {
        if (Analysing && Drives && ADrive == Drives->Current && !Drives->IsSubDrive(ADrive))
            ChangeAnalysingStatus(Drives->Current, false);
    };
    Drives->OnAdded = [this](std::int32_t ADrive) { DriveAdded(ADrive); };
    if (Raid) {
        // Sets added by the RAID wizard: a busy cursor while their volumes
        // are read, then the first set's disk is shown.
        Raid->OnBeforeAddRaids = [] { QApplication::setOverrideCursor(Qt::WaitCursor); };
        Raid->OnRaidsAdded = [this](std::int32_t ADrive) {
            // Undoes the wait cursor set in OnBeforeAddRaids. It stands before the try block, so a
            // failure while showing the new set cannot leave the busy cursor behind.
            QApplication::restoreOverrideCursor();
            try {
                if (Folders && Drives && !Drives->IsWrongNumber(ADrive))
                    if (const TTreeNode Node = Folders->GetRootNode(ADrive))
                        SelectNode(Node, false);
            } catch (...) {
            }
        };
    }
    // A load that merged the drive on screen refreshes its file list.
    SaveAnalysisInfo.OnLoaded = [this](const std::vector<std::int32_t>& ADrives) {
        // A load that did not touch the drive on screen leaves the list, and with it the user's
        // selection, as it is.
        if (Drives && std::find(ADrives.begin(), ADrives.end(), Drives->Current) != ADrives.end())
            RefreshListAndSelect(-1);
    };
    Drives->OnDeleted = [this](std::int32_t ADrive) { DriveDeleted(ADrive); };
    Drives->OnShowMounted = [this](std::int32_t ADrive) { ShowMountedDrive(ADrive); };
    Files->OnAdded = [this](std::int32_t AFile) { FileAdded(AFile); };
    Files->OnBeforeCleared = [this](std::int32_t ADrive) {
        // The rows name entries that are about to go.
        if (Drives && ADrive == Drives->Current)
            frFileList->Clear();
    };
    Files->OnBeforeDeepCleared = [](std::int32_t) {};
    // The recovery list's rows follow the renumbering of found entries.
    Files->OnFilesDeleted = [this](std::int64_t ACount, std::int64_t AStart) {
        frRecoveryList->FilesDeleted(ACount, AStart);
    };
    Files->OnRefreshFileList = [this] { RefreshListAndSelect(frFileList->GetSelected()); };
    Drives->OnPartRecDriveCaptionChanged = [](std::int32_t ADrive, const std::string& AName) {
        if (Folders)
            Folders->PartRecChangeDriveCaption(ADrive, AName);
    };
    Files->OnGetIsMasterShowing = [this] { return IsMasterShowing(); };
    Folders->OnBeforeNodeDeleted = [this](TTreeNode ANode) { FolderNodeBeforeDeleted(ANode); };
    Folders->OnGetIsAnalyseProgressShowing = [] { return IsProgressShowing(); };
}

// Puts a new drive into the tree: it finds the group the drive belongs to, adds the top entry
// there, brings the disk map up to date, and then decides whether the selection may move. The
// analysis wizard is told at the end.
void TfMain::DriveAdded(int ADriveNumber)
{
    try {
        if (!Drives || !Folders || !FFolderTree || Drives->IsWrongNumber(ADriveNumber))
            return;
        // An empty tree means that this is the first drive. The custom-folders group and its
        // default folders are then created once, ahead of the drive's own group.
        if (FFolderTree->ChildCount(nullptr) == 0) {
            const TTreeNode Custom = Folders->AddCustomFoldersRoot();
            Folders->AddDefaultCustomFolders(Custom);
            if (SystemIcons)
                SystemIcons->UpdateFolderList();
            FFolderTree->Expand(Custom);
        }
        const TDriveInfo* D = Drives->Get(ADriveNumber);
        // The group the drive's top entry goes under.
        TTreeNode Parent = nullptr;
        const bool SubDrive = Drives->IsSubDrive(ADriveNumber);
        if (SubDrive) {
            Parent = Folders->GetSubDriveParentNode(ADriveNumber);
            // A sub-drive has its place below another drive. Without a parent node it gets no
            // entry, and the steps below are skipped, including the notice to the wizard.
            if (!Parent)
                return;
        } else if (Drives->IsRaidVolume(ADriveNumber)) {
            // The first test that fits decides, so the order is part of the rule: a RAID volume or
            // a mounted image is sorted out here before the general volume tests further down
            // could claim it.
            Parent = Folders->AddRaidVolumes();
        } else if (Drives->IsRaidPhysical(ADriveNumber)) {
            Parent = Folders->AddRaidPhysicalDrives();
        } else if (Drives->IsMounted(ADriveNumber)) {
            Parent = Folders->AddMountedPartitions();
        } else if (Drives->IsVolume(ADriveNumber) &&
                   (Drives->IsFound(ADriveNumber) ||
                    (D->ReceivedType != TReceivedType::rtBySystem &&
                     D->ReceivedType != TReceivedType::rtBySystemAndMBR))) {
            // Reached by a volume that was found by searching or that was not reported by the
            // system. A volume received as rtBySystem and not marked as found falls through to the
            // next branch and goes under My Computer.
            Parent = Folders->AddFoundPartitions();
        } else if (Drives->IsVolume(ADriveNumber)) {
            Parent = Folders->AddMyComputer();
        } else {
            Parent = Folders->AddPhysicalDrives();
        }
        int Icon = D->DriveIcon;
        // A drive whose icon was never set would show the list's first
        // picture (the up arrow): it gets the icon of its kind instead.
        if (SystemIcons && Icon == SystemIcons->Up)
            Icon = Drives->IsRemovable(ADriveNumber) ? SystemIcons->DiskRemovable
                   : Drives->IsMounted(ADriveNumber) ? SystemIcons->DiskMounted
                                                     : SystemIcons->DiskNormal;
        const TTreeNode Top = Folders->AddParent(D->Caption, ADriveNumber, -8, Icon, Parent);
        // A single new top-level drive refills the map. Inside a batch, or for a sub-drive, just
        // the legend follows, and during loading neither does, as FormShow updates the map after
        // the drives are filled.
        if (!FLoading && !FUpdating && !Drives->IsUpdating && !SubDrive)
            frDiskManager->UpdateDrives(-1);
        else if (!FLoading)
            frDiskManager->UpdateLegend();
        if (!SubDrive)
            FFolderTree->Expand(Parent);
        if (SystemIcons)
            SystemIcons->UpdateFolderList();
        FFolderTree->RefreshImages();
        // Where the selection goes: the drive list shows the new drive.
        if (!FUpdating && !FLoading && !SubDrive && !Drives->IsUpdating) {
            const bool Wizard = IsMasterShowing();
            // A newly mounted image is selected in My Computer unless the wizard is open. For
            // other drives a running analysis also holds the selection where it is, and the list
            // is simply refilled, so the user is not pulled away from the folder being watched.
            if (Drives->IsMounted(ADriveNumber)) {
                if (Wizard)
                    RefreshListAndSelect(-1);
                else
                    SelectMyComputer(Top ? FFolderTree->Data(Top) : -1);
            } else if (Drives->IsVolume(ADriveNumber) && !Drives->IsFound(ADriveNumber) &&
                       Parent == Folders->GetRootGroupNode(TFolderNodeData::MyComputer)) {
                if (!Analysing && !Wizard)
                    SelectMyComputer();
                else
                    RefreshListAndSelect(-1);
            } else if (Analysing || Wizard) {
                RefreshListAndSelect(-1);
            } else {
                SelectMyComputer();
            }
        }
        // Reached for sub-drives as well as for drives at the top, once the tree already contains
        // the new entry.
        NotifyAnalyseMasterDriveAdded(ADriveNumber);
        CheckActionsEnabled();
    } catch (...) {
    }
}

QString TfMain::MountDialogFilter() const
{
    // English words stand in for a missing language text. With both missing, the result starts
    // with "Disk Images (*.dsk" and ends with ";;All Files (*)", the form in which Qt separates
    // its filters.
    const std::string Images = Lang_Main[4].empty() ? "Disk Images" : Lang_Main[4];
    const std::string All = Lang_Main[5].empty() ? "All Files" : Lang_Main[5];
    return QString::fromStdString(Images) + " (*.dsk *.hdd *.vdi *.vhd *.vhdx *.vmdk);;" +
           QString::fromStdString(All) + " (*)";
}

void TfMain::MountImageClick()
{
    try {
        if (Analysing || Recovering)
            return;
        const QStringList Names =
            QFileDialog::getOpenFileNames(this, QString(), QString(), MountDialogFilter());
        if (Names.isEmpty())
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Holds back the map and the selection in DriveAdded while several images are mounted. The
        // inner try block makes sure that the flag and the cursor are reset even if mounting
        // throws.
        FUpdating = true;
        bool Any = false;
        try {
            // The mount call stands to the left of the "||", so it runs for each name. With Any on
            // the left, the first success would cut the expression short and the remaining images
            // would not be mounted.
            for (const QString& Name : Names)
                Any = (OnMountImage && OnMountImage(Name.toStdString())) || Any;
        } catch (...) {
        }
        FUpdating = false;
        QApplication::restoreOverrideCursor();
        if (Any && Drives) {
            // The entries were added while FUpdating held the map back.
            frDiskManager->UpdateDrives(-1);
            SelectMyComputer();
            // Selects the drive with the highest number. When several images were chosen at once,
            // this is the one row that ends up selected.
            frFileList->SelectDrive(Drives->Count() - 1);
        }
        CheckActionsEnabled();
    } catch (...) {
    }
}

namespace {

// The dialog's filter from a language text "Name|*.a;*.b|Other|*.*", in
// Qt's form "Name (*.a *.b);;Other (*.*)".
QString AnalysisInfoFilter(int AIndex, const char* ADefault)
{
    std::string text = Lang_s_SaveAnalysisInfo[AIndex];
    if (text.empty())
        text = ADefault;
    QStringList parts = QString::fromStdString(text).split('|');
    QStringList filters;
    // Texts and patterns alternate, so the loop moves in steps of two, and a last part without a
    // partner is dropped. "Data Analysis Information|*.dai|All Files|*.*" becomes "Data Analysis
    // Information (*.dai);;All Files (*.*)".
    for (int i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i] + " (" + QString(parts[i + 1]).replace(';', ' ') + ")";
    return filters.join(";;");
}

}  // namespace

void TfMain::SaveAnalysisInfoClick()
{
    try {
        if (Analysing || Recovering || !Action("actSaveAnalysisInfo")->isEnabled())
            return;
        QFileDialog Dialog(this);
        Dialog.setObjectName("sdAnalysisInfo");
        Dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        Dialog.setAcceptMode(QFileDialog::AcceptSave);
        Dialog.setFileMode(QFileDialog::AnyFile);
        // A name typed without an extension gets this one, so "disk1" is saved as "disk1.dai".
        Dialog.setDefaultSuffix("dai");
        Dialog.setNameFilter(AnalysisInfoFilter(2, "Data Analysis Information|*.dai"));
        Dialog.selectFile(QString::fromStdString(TSaveAnalysisInfo::GetDefaultFileName("dai")));
        if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
            return;
        SaveAnalysisInfo.Save(Dialog.selectedFiles().first().toStdString(), false);
    } catch (...) {
    }
}

void TfMain::LoadAnalysisInfoClick()
{
    try {
        if (Analysing || Recovering)
            return;
        QFileDialog Dialog(this);
        Dialog.setObjectName("odAnalysisInfo");
        Dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        Dialog.setAcceptMode(QFileDialog::AcceptOpen);
        Dialog.setFileMode(QFileDialog::ExistingFile);
        Dialog.setNameFilter(AnalysisInfoFilter(3, "Data Analysis Information|*.dai|All Files|*.*"));
        if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
            return;
        if (SaveAnalysisInfo.Load(Dialog.selectedFiles().first().toStdString(), false)) {
            RefreshListAndSelect(-1);
            CheckActionsEnabled();
        }
    } catch (...) {
    }
}

// ---- Showing ---------------------------------------------------------------

void TfMain::showEvent(QShowEvent* AEvent)
{
    QMainWindow::showEvent(AEvent);
    // Qt sends a show event again whenever the window reappears, but FormShow may run just once.
    // The flag is set before the call because FormShow lets events run, and another show event
    // could arrive during it.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

// To be called before the first show, as FormShow takes over the splash, closes it and deletes it.
// The time is in milliseconds since the epoch, because FormShow subtracts it from that clock.
void TfMain::SetSplash(TfSplash* ASplash, qint64 AShownAtMs)
{
    FSplash = ASplash;
    FSplashShownAtMs = AShownAtMs;
}

// Works in two guarded halves. The first loads the language, the system facts and the drives; the
// second removes the splash, restores the layout and starts the timers. The second runs even if
// the first fails, so the splash does not stay on the screen.
void TfMain::FormShow()
{
    try {
        // Adds two tabs without text. They have to exist before FillLanguageMenu, which applies
        // the language and names them through ApplyCaptions.
        frTabControl->AddButtons({QString(), QString()});
        frNavigation->ClearHistory();
        frBreadcrumbs->ClearHistory();
        FillLanguageMenu();
        ApplyAppearance();
        QCoreApplication::processEvents();
        FillSystemInfo(SystemInfo);
        if (Drives && Folders) {
            // Runs after the language is loaded and while FLoading is still set, so the drives
            // enter the tree quietly. The map is then refilled in one go below.
            Drives->Fill();
            Folders->AddMyComputer();
        }
        frDiskManager->UpdateDrives(-1);
        // Warm the icon cache with every known file type.
        if (SystemIcons)
            for (const TMasterFileType& T : MasterFileTypes)
                SystemIcons->GetFileIcon("." + T.Ext, false);
        if (FFolderTree)
            FFolderTree->RefreshImages();
        FLoading = false;
        // The command waits until the window is up (the timer starts at
        // the end of showing): its wizard or message never stands over
        // the splash with the window still hidden.
        if (!FArguments.isEmpty()) {
            // The first argument is treated as a command and queued as if it had been signalled. A
            // non-empty FAutoplayLetter also keeps the startup wizard from opening on top of it.
            FAutoplayLetter = FArguments.first();
            FPendingCommands = {FAutoplayLetter};
        }
        SelectMyComputer();
        if (FServer)
            connect(FServer, &TCommandServer::CommandSignalled, this, &TfMain::CommandReceived,
                    Qt::UniqueConnection);
    } catch (...) {
    }
    // These run also after a failure above.
    FLoading = false;
    try {
        if (FSplash) {
            // The splash stays for at least 1000 ms from the moment it appeared. Shown 300 ms ago,
            // it waits another 700; shown 1500 ms ago, Left is -500 and there is no wait. The
            // upper limit in the sleep matters if the clock was set back, when Left could be far
            // above 1000.
            const qint64 Left = 1000 - (QDateTime::currentMSecsSinceEpoch() - FSplashShownAtMs);
            if (Left > 0)
                QThread::msleep(static_cast<unsigned long>(std::min<qint64>(Left, 1000)));
            FSplash->finish(this);
            FSplash->deleteLater();
            FSplash = nullptr;
            QCoreApplication::processEvents();
        }
        // The stored layout is applied after the frames, the language and the drives are in place,
        // as it triggers actions and sets the tab and splitter sizes.
        SaveRestoreLayout(true);
        tmrSetFocusOnShow->start();
        CheckActionsEnabled();
    } catch (...) {
    }
    // Set outside both guards, so also after a failure. ProcessCommand restarts its timer for as
    // long as this is unset, and a waiting command would otherwise be put off without end.
    FFormShowDone = true;
    if (!FPendingCommands.isEmpty())
        tmrAutoPlay->start();
}

void TfMain::ApplyAppearance()
{
    QFont F = font();
    UseSystemUIFont(F);
    setFont(F);
    QPalette Bar = pnAddressBar->palette();
    Bar.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF7));
    pnAddressBar->setPalette(Bar);
    // Without this the widget would not paint its background, and the palette colour set above
    // would have no visible effect.
    pnAddressBar->setAutoFillBackground(true);
    tvFolders->setAllColumnsShowFocus(true);
}

// Shows the drive list and selects the row AData in it. A negative AData stands for the row that
// is selected at the time of the call, so a plain call keeps the user's choice where the new list
// still has it.
void TfMain::SelectMyComputer(int AData)
{
    if (!Folders || !FFolderTree)
        return;
    const TTreeNode Node = Folders->GetRootGroupNode(TFolderNodeData::MyComputer);
    if (!Node)
        return;
    // Read before the tree changes, because afterwards the list may already hold other rows.
    if (AData < 0)
        AData = frFileList->GetSelected();
    // When the group is already selected, selecting it again would not refill the list, so the
    // change is carried out by hand.
    if (FFolderTree->Selected() == Node) {
        FoldersChange(false);
    } else {
        FFolderTree->Select(Node);
        tvFolders->scrollTo(FFolderTree->ModelIndexOf(Node));
    }
    ProcessMessages();
    if (AData >= 0) {
        frFileList->SelectItem(AData);
        // The focus moves to the list only if the wanted row could be selected; if it is not
        // there, the focus stays where it was.
        if (frFileList->GetSelected() == AData)
            SetFocusToFileList();
    }
}

void TfMain::DriveDeleted(int ANumber)
{
    try {
        // During a batch update nothing is done here, and the notices to the wizards and to the
        // file list are left out as well.
        if (!Drives || Drives->IsUpdating)
            return;
        if (!FLoading)
            frDiskManager->UpdateDrives(-1);
        // The rows named entries that are gone or renumbered: the list is
        // filled afresh.
        if (!FFolderTree->Selected())
            SelectMyComputer();
        else if (FFolderTree->Selected() != FSelectedFolder)
            // The shown node went with the drive and the tree moved its
            // selection while the list ignored changes: show the new one.
            FoldersChange(false);
        else if (ViewCategory == TViewCategory::vcDrives)
            RefreshListAndSelect(-1);
        NotifyAnalyseMasterDriveDeleted(ANumber);
        NotifyRaidMasterDriveDeleted(ANumber);
        frFileList->DriveDeleted(ANumber);
        CheckActionsEnabled();
    } catch (...) {
    }
}

// Looks for the tree entry that is the top of the given drive and hangs below a group, then shows
// the drive list with that entry selected.
void TfMain::ShowMountedDrive(int ADriveNumber)
{
    try {
        if (!Folders || !Files)
            return;
        for (const TFolder& F : Folders->List) {
            const TFileInfo* Info = FileInfoOf(F.Id);
            if (F.TN && Info && Info->aDriveNumber == ADriveNumber && TFiles::IsRootDir(*Info) &&
                FFolderTree->Parent(F.TN)) {
                // Return straight after the call: SelectMyComputer lets events run, and these can
                // change the folder list that this loop is walking.
                SelectMyComputer(F.Id);
                return;
            }
        }
    } catch (...) {
    }
}

// Lets deep-analysis finds appear in the open folder while the search is running. Finds below the
// results folder start the refresh timer only when it is idle; restarting it for each find would
// keep pushing the refresh back as long as finds come quickly.
void TfMain::FileAdded(int AFileNumber)
{
    try {
        const TFileInfo* Info = FileInfoOf(AFileNumber);
        // Passes over entries that are no deep-analysis finds, and does nothing behind the wizard
        // or outside a file view, where no open folder could show the new entry.
        if (!Info || !Info->aDeepAnalyse || IsMasterShowing() || ViewCategory != TViewCategory::vcFiles)
            return;
        const TTreeNode Node = FFolderTree->Selected();
        // The find belongs to the open folder when the drives match and the find's parent cluster
        // is the folder's first cluster. With folder cluster 5 on drive 2 open, a find with parent
        // 5 on drive 2 is shown, but one with parent 5 on drive 3 is not.
        const TFileInfo* Shown = Node ? FileInfoOf(FFolderTree->Data(Node)) : nullptr;
        if (!Shown || Shown->aDriveNumber != Info->aDriveNumber ||
            Shown->FirstCluster != Files->List[static_cast<std::size_t>(AFileNumber)].ParentCluster)
            return;
        // In the results folder itself each find shows at once; a type
        // folder below it is refreshed a little later.
        if (Shown->FirstCluster == FileMarkers::SignatureResults)
            frFileList->AddFileToList(AFileNumber, true);
        else if (!tmrContentAnalyseRefresh->isActive())
            tmrContentAnalyseRefresh->start();
    } catch (...) {
    }
}

// The file list and the disk map share one place and the tab decides which is visible, so the
// focus goes to whichever of them is showing.
void TfMain::SetFocusToFileList()
{
    if (frFileList && frFileList->isVisible())
        frFileList->setFocus();
    else if (frDiskManager && frDiskManager->isVisible())
        frDiskManager->setFocus();
}

void TfMain::UpdateTitle(int APercent)
{
    // "Velmora 3.1 - Analyzing 42%"; the program title alone without one.
    QString Title = ProgramTitle;
    if (APercent >= 0)
        Title = QString("%1 - %2 %3%").arg(ProgramTitle, QString::fromStdString(Lang_Main[6])).arg(APercent);
    // On some platforms Qt adds the application's display name to window titles. Clearing it first
    // makes the title read exactly as set here.
    QApplication::setApplicationDisplayName(QString());
    setWindowTitle(Title);
}

// ---- Language --------------------------------------------------------------

void TfMain::ApplyCaptions()
{
    for (const TCaption& C : Captions()) {
        const std::string Name = C.Name;
        const std::string& Caption = (*C.Table)[C.Caption];
        // A row without a hint gives an empty text. The tool tip then repeats the caption, while
        // the status tip stays empty, so the caption is not shown a second time there.
        const std::string& Hint = C.Hint >= 0 ? (*C.Table)[C.Hint] : TLangTable::Empty();
        if (QAction* A = Action(Name)) {
            A->setText(CaptionText(Caption));
            A->setToolTip(CaptionText(Hint.empty() ? Caption : Hint));
            A->setStatusTip(QString::fromStdString(Hint));
        } else if (FMenus.count(Name)) {
            FMenus[Name]->setTitle(CaptionText(Caption));
        }
    }
    // These lines have to follow the loop: actAbout needs the program name put into its text, and
    // the hints of actWhere and actRecoveryList replace the ones the loop has just set from the
    // table.
    Action("actAbout")->setText(CaptionText(FormatLangText(Lang_Menu[64], {"Velmora"})));
    Action("actWhere")->setToolTip(CaptionText(Lang_WhereFiles[0]));
    Action("actRecoveryList")->setToolTip(CaptionText(Lang_Menu[FShowRecoveryList ? 30 : 29]));
    // Needs the two tabs that FormShow added; before that there would be nothing to rename.
    frTabControl->RenameButtons({QString::fromStdString(Lang_Menu[74]),
                                 QString::fromStdString(Lang_Menu[75])});
    frPreview->ChangeLanguage();
    frRecoveryList->ChangeLanguage();
    frDiskManager->ChangeLanguage();
    if (!FLoading)
        frDiskManager->UpdateDrives(-1);
    frNavigation->ChangeLanguage();
    frNavigation->UpdateLanguage();
    frBreadcrumbs->ChangeLanguage();
    frBreadcrumbs->UpdateLanguage();
    frFileList->ChangeLanguage();
    frStatusBar->ChangeLanguage();
    UpdateFilterButton();
    UpdateViewButton();
}

// Group nodes have no entry in the file list, so they are recognised by their negative data. Only
// the top level is walked, and a node whose data is not in the table keeps its text.
void TfMain::RenameGroupNodes()
{
    if (!FFolderTree)
        return;
    struct TGroup {
        int Data;
        const TLangTable* Table;
        int Index;
    };
    const TGroup Groups[] = {
        {-9, &Lang_e_Drives, 1}, {-8, &Lang_e_Raid, 1},    {-7, &Lang_e_Drives, 3},
        {-6, &Lang_e_Drives, 2}, {-5, &Lang_e_Raid, 0},    {-4, &Lang_e_General, 15},
        {-3, &Lang_e_General, 10},
    };
    for (int i = 0; i < FFolderTree->ChildCount(nullptr); ++i) {
        const TTreeNode Node = FFolderTree->Child(nullptr, i);
        for (const TGroup& G : Groups)
            if (FFolderTree->Data(Node) == G.Data)
                FFolderTree->SetText(Node, (*G.Table)[G.Index]);
    }
}

// Loads a language and brings the whole window into it. False tells the caller that the file could
// not be loaded or that a step failed, and FillLanguageMenu uses this to fall back to English. The
// models update their texts before the captions and the list are rebuilt from them.
bool TfMain::ApplyLanguage(const std::string& ALanguage)
{
    try {
        if (!LoadLanguageFile(ALanguage))
            return false;
        LoadCommonLanguage(ALanguage);
        if (Drives)
            Drives->UpdateLanguage();
        if (Files)
            Files->UpdateLanguage();
        if (Folders)
            Folders->UpdateLanguage();
        // Returns to the plain title. During an analysis the next progress value puts the
        // percentage back, in the new language.
        UpdateTitle(-1);
        ApplyCaptions();
        RenameGroupNodes();
        // The list's texts come from the language: refilled, its selection kept.
        if (!FLoading) {
            // The selection is read before the refill and restored after it, since FoldersChange
            // builds the rows again.
            const int Selected = frFileList->GetSelected();
            FoldersChange(false);
            if (Selected >= 0)
                frFileList->SelectItem(Selected);
        }
        CheckActionsEnabled();
        return true;
    } catch (...) {
        return false;
    }
}

void TfMain::FillLanguageMenu()
{
    try {
        miLanguage->clear();
        QAction* Current = nullptr;
        for (const TLanguageCaption& L : GetInstalledLanguages()) {
            QAction* Item = miLanguage->addAction(CaptionText(L.sCaption));
            Item->setData(QString::fromStdString(L.sLanguage));
            if (frGeneral && L.ImageIndex >= 0)
                Item->setIcon(QIcon(frGeneral->ilLanguage.Get(L.ImageIndex)));
            connect(Item, &QAction::triggered, this, [this, Item] { ChangeLanguageClick(Item); });
            // Upper and lower case do not matter here, so a setting of "english" still finds the
            // item "English". The first match is kept.
            if (!Current && QString::fromStdString(L.sLanguage)
                                    .compare(QString::fromStdString(MainLanguage),
                                             Qt::CaseInsensitive) == 0)
                Current = Item;
        }
        // The new items are not bold yet, so ChangeLanguageClick does not take this one for the
        // language in use and really applies it. Without a matching item the stored language is
        // tried directly, and English after that.
        if (Current) {
            ChangeLanguageClick(Current);
        } else if (!ApplyLanguage(MainLanguage)) {
            ApplyLanguage("English");
        }
    } catch (...) {
    }
}

// Compares the stored name exactly, case included, unlike the search in FillLanguageMenu. Null
// when no item carries that language.
QAction* TfMain::LanguageItem(const std::string& ALanguage) const
{
    for (QAction* A : miLanguage->actions())
        if (A->data().toString().toStdString() == ALanguage)
            return A;
    return nullptr;
}

void TfMain::ChangeLanguageClick(QAction* AItem)
{
    try {
        // The current language is the bold (default) item.
        if (!AItem || AItem->font().bold())
            return;
        MainLanguage = AItem->data().toString().toStdString();
        ApplyLanguage(MainLanguage);
        // Walks all items so that the old current item loses its bold font in the same pass. The
        // bold font is the sole record in the menu of which language is in use, and the test at
        // the top of this method depends on it.
        for (QAction* A : miLanguage->actions()) {
            QFont F = A->font();
            F.setBold(A == AItem);
            A->setFont(F);
        }
    } catch (...) {
    }
}

// ---- Actions ---------------------------------------------------------------

TActionFacts TfMain::CollectActionFacts() const
{
    // Gathers state and decides nothing: what the facts mean for an action is left to
    // EvaluateActionRules. Facts that cannot be read because a frame or model does not exist keep
    // their defaults.
    TActionFacts F;
    F.Analysing = Analysing;
    F.Recovering = Recovering;
    F.ViewCategory = ViewCategory;
    F.RecoveryListShown = FShowRecoveryList;
    F.RecoveryListRows = frRecoveryList ? int(frRecoveryList->Items.ShownItems.size()) : 0;
    std::vector<std::int64_t> SearchRoots;
    // CollectSearchRoots is not const, hence the cast. The roots it collects are thrown away, as
    // just its answer counts here, and during a running search it is not called at all.
    F.CanSearchFiles = !Searching && const_cast<TfMain*>(this)->CollectSearchRoots(true, SearchRoots);
    F.AnalyseMasterOrProgressShowing = IsProgressShowing();
    F.EngineerMode = MainEngineerMode;
    F.RaidToolsEnabled = false;
    if (FFolderTree) {
        const TTreeNode Node = FFolderTree->Selected();
        F.HasTreeNode = Node != nullptr;
        if (Node) {
            F.TreeNodeData = FFolderTree->Data(Node);
            F.TreeNodeHasChildren = FFolderTree->ChildCount(Node) > 0;
            F.TreeNode = EntryFacts(F.TreeNodeData);
            // Asked for custom folders alone; for other nodes the fact keeps its default.
            if (Folders && F.TreeNodeData >= 0 && Files && Files->IsCustomFolder(F.TreeNodeData))
                F.TreeNode.IsCustomFolderThatCanBeAnalysed = Folders->NodeCanBeAnalysed(Node);
        }
    }
    int SelectedFile = -1;
    if (frFileList) {
        F.SelectedCount = frFileList->SelectedCount();
        F.ListItemCount = frFileList->Model() ? frFileList->Model()->rowCount() : 0;
        SelectedFile = frFileList->GetSelected();
        // The facts of one item make sense for a single selected row. With none or several
        // selected, Item keeps its defaults, and rules that depend on it see no valid file.
        if (F.SelectedCount == 1)
            F.Item = EntryFacts(SelectedFile);
    }
    if (Drives) {
        // In the drive list the target is the selected item's drive, else
        // the current drive.
        std::int32_t Target = Drives->Current;
        if (F.ViewCategory == TViewCategory::vcDrives) {
            const TFileInfo* Info = F.SelectedCount >= 1 ? FileInfoOf(SelectedFile) : nullptr;
            // In the drive list without a selection the target becomes -1, which IsWrongNumber
            // rejects, so HasTargetDrive is false even though a current drive may exist.
            Target = Info ? Info->aDriveNumber : -1;
        }
        F.HasTargetDrive = !Drives->IsWrongNumber(Target);
        if (F.HasTargetDrive) {
            F.TargetCanFindPartitions = Drives->CanFindPartitions(Target);
            F.TargetIsVirtual = Drives->IsVirtual(Target);
            F.TargetCanClose = Drives->CanCloseDisk(Target);
            F.TargetIsMounted = Drives->IsMounted(Target);
        }
        F.AnyDriveAnalysed = AnyDriveAnalysed();
    }
    return F;
}

// Actions whose windows this edition does not have yet: they stay in the
// menus where the rules show them, but never enabled, so nothing offered
// does nothing. (None left: the RAID wizard is built.)
const std::vector<std::string>& TfMain::ActionsWithoutTheirWindow()
{
    static const std::vector<std::string> Names;
    return Names;
}

// The one place where the rules reach the actions. Call it after a change to something
// CollectActionFacts reads; repeating it does no harm, as it sets the visible and enabled state
// from scratch.
void TfMain::CheckActionsEnabled()
{
    try {
        const TActionFacts Facts = CollectActionFacts();
        for (const auto& [Name, State] : EvaluateActionRules(Facts)) {
            if (QAction* A = Action(Name)) {
                A->setVisible(State.Visible);
                A->setEnabled(State.Enabled);
            }
        }
        for (const std::string& Name : ActionsWithoutTheirWindow())
            if (QAction* A = Action(Name))
                A->setEnabled(false);
        // This caption depends on the selection and not just on the language, so it is set here:
        // text 80 for a single selected folder, and 81 for a file, for no selection or for several
        // rows.
        if (QAction* A = Action("actFoundFileLocation"))
            A->setText(CaptionText(Lang_Menu[Facts.Item.IsFolder ? 80 : 81]));
    } catch (...) {
    }
}

// Column numbers are not unique: 3 is both free size and status, and 4 is both file system and
// modified. The first visible action with the number is taken, so visibility must already match
// the current view. For 3 in a view that hides actSortByFreeSize, the loop goes on to
// actSortByStatus.
void TfMain::CheckSortActionBySortIndex(int AIndex)
{
    static const std::pair<const char*, int> Order[] = {
        {"actSortByName", 0},     {"actSortByType", 1},   {"actSortBySize", 2},
        {"actSortByFreeSize", 3}, {"actSortByFileSystem", 4}, {"actSortByStatus", 3},
        {"actSortByModified", 4}, {"actSortByCreated", 5},
    };
    for (const auto& [Name, Index] : Order) {
        QAction* A = Action(Name);
        if (Index == AIndex && A && A->isVisible()) {
            A->setChecked(true);
            return;
        }
    }
}

// Some drive was analysed or searched: a full analysis may leave a drive
// with only its deep state set, its files found all the same.
bool TfMain::AnyDriveAnalysed()
{
    if (!Drives)
        return false;
    for (std::int32_t d = 0; d < Drives->Count(); ++d)
        if (const TDriveInfo* Info = Drives->Get(d))
            if (Info->Analysed != TAnalyseInformation::aiNone || Info->DeepAnalysed != TAnalyseInformation::aiNone)
                return true;
    return false;
}

void TfMain::ShowWhereActions(bool AShow)
{
    if (AShow) {
        // Once, after the first analysis; the bar follows a second later.
        if (!AnyDriveAnalysed() || Action("actWhereBar")->isVisible())
            return;
        // The visibility of actWhereBar doubles as the mark that this was already done, so later
        // analyses pass the test above without starting the timer again.
        Action("actWhere")->setVisible(true);
        Action("actWhereBar")->setVisible(true);
        Action("actWhere")->setText(CaptionText(Lang_Menu[77]));
        if (tmrShowWhere)
            tmrShowWhere->start();
        return;
    }
    Action("actWhere")->setVisible(false);
    Action("actWhereBar")->setVisible(false);
    if (QToolBar* Bar = ToolBar("tbWhere"))
        Bar->hide();
}

// ---- Busy status -----------------------------------------------------------

bool TfMain::IsMasterShowing() const
{
    return IsAnalyseMasterShowing();
}

// The common switch for the start and the end of an analysis. Stop, closing and the loss of the
// analysed drive also come through here, so the flag, the status bar, the lists and the actions
// change together.
void TfMain::ChangeAnalysingStatus(int ADrive, bool AStatus)
{
    try {
        // Set before everything else, because the steps below, from the refresh to the action
        // rules, read the flag and must see the new state.
        Analysing = AStatus;
        // The status bar shows the progress of an analysis that runs
        // without the wizard.
        if (AStatus && !IsMasterShowing() && !IsProgressShowing())
            frStatusBar->StartAnalyse(Drives && !Drives->IsWrongNumber(ADrive) ? Drives->Get(ADrive)->DriveIcon : -1);
        else if (!AStatus && frStatusBar->IsAnalysing())
            frStatusBar->StopAnalyse();
        // A start resets the counters of found entries. An end refreshes the lists instead, but
        // not behind the open wizard and not while closing, when the window is about to go.
        if (AStatus) {
            if (Files)
                Files->FoundCount = 0;
            if (Folders)
                Folders->FoundCount = 0;
        } else if (!IsMasterShowing() && !FClosed) {
            Action("actRefresh")->trigger();
        }
        if (!IsMasterShowing()) {
            CheckActionsEnabled();
            ChangeHint();
            if (!Analysing && !Searching)
                PreviewPictureToStatusBar();
        }
        // While the window closes no events may run here: FormClose calls this method, and a
        // waiting command could open a dialog in the middle of closing.
        if (!FClosed)
            QCoreApplication::processEvents();
    } catch (...) {
    }
}

// While the analysis wizard is open the call has no effect, and the Recovering flag is left as it
// was too.
void TfMain::ChangeRecoveringStatus(bool AStatus)
{
    try {
        if (IsMasterShowing())
            return;
        Recovering = AStatus;
        CheckActionsEnabled();
        ChangeHint();
        if (!Recovering && !Searching)
            PreviewPictureToStatusBar();
        if (!FClosed)
            QCoreApplication::processEvents();
    } catch (...) {
    }
}

void TfMain::ChangeSearchingStatus(bool AStatus) { Searching = AStatus; }

void TfMain::ChangeHint()
{
    try {
        frStatusBar->ChangeHint(FFolderTree, frFileList, GetFindText());
    } catch (...) {
    }
}

void TfMain::RestoreMainWindow()
{
    try {
        // Called only for a minimized window. On a maximized one showNormal would shrink it to its
        // normal size.
        if (isMinimized())
            showNormal();
        show();
        raise();
        activateWindow();
    } catch (...) {
    }
}

// ---- Single-instance commands ----------------------------------------------

void TfMain::CommandReceived()
{
    try {
        if (FClosed)
            return;
        // The window comes to the front even if the command itself has to wait, so starting the
        // program a second time has a visible effect.
        RestoreMainWindow();
        // While an analysis or a recovery runs the commands stay waiting in
        // the channel until a later signal.
        if (Analysing || Recovering || !FServer)
            return;
        // Taken only after the busy test, since taking them empties the channel. FormShow's own
        // queue may still hold a command, so the new ones are added behind it and the order is
        // kept.
        const QStringList Commands = FServer->TakeCommands();
        if (Commands.isEmpty())
            return;
        FPendingCommands += Commands;
        FAutoplayLetter = Commands.last();
        tmrAutoPlay->start();
    } catch (...) {
    }
}

void TfMain::ProcessCommand()
{
    tmrAutoPlay->stop();
    if (FClosed)
        return;
    // A command signalled while the window is still being shown runs
    // once showing is done.
    if (!FFormShowDone) {
        tmrAutoPlay->start();
        return;
    }
    // The queue is copied and emptied before the loop. Carrying out a command can let events run,
    // and a command that arrives then goes into the empty queue and starts the timer again,
    // without disturbing this loop.
    const QStringList Commands = FPendingCommands;
    FPendingCommands.clear();
    for (const QString& Command : Commands) {
        try {
            FAutoplayLetter = Command;
            QString Rest;
            // The text after the prefix is the argument: "dsk_file /data/a.vhd" mounts
            // "/data/a.vhd", and "path_/data" opens "/data" in the tree. A path command is dropped
            // while the wizard is open, whereas an image is still mounted but not selected.
            if (MatchCommandPrefix(Command, "dsk_file ", Rest)) {
                FUpdating = true;
                const bool Mounted = OnMountImage && OnMountImage(Rest.toStdString());
                FUpdating = false;
                // The entries were added while FUpdating held the map back.
                if (Mounted)
                    frDiskManager->UpdateDrives(-1);
                // The drive list shows the new image, selected.
                if (Mounted && Drives && !IsMasterShowing()) {
                    SelectMyComputer();
                    frFileList->SelectDrive(Drives->Count() - 1);
                }
                CheckActionsEnabled();
            } else if (MatchCommandPrefix(Command, "path_", Rest) && !IsMasterShowing()) {
                if (OnOpenPathInTree)
                    OnOpenPathInTree(Rest.toStdString());
            }
        } catch (...) {
            // Mounting may have thrown with the flag still set, and every later drive would then
            // be taken for part of a batch. The guard surrounds a single command, so the next one
            // still runs.
            FUpdating = false;
        }
    }
}

// ---- Closing ---------------------------------------------------------------

bool TfMain::FormCloseQuery()
{
    try {
        if (OnTimePause)
            OnTimePause();
        bool Close = true;
        // The tick in the box is kept only together with a confirmed close. Someone who ticks it
        // and then cancels is asked again next time.
        if (!MainDontAskOnClose) {
            bool DontAsk = MainDontAskOnClose;
            Close = MessageDlgWithCheckBox(Lang_e_Message[16], Lang_e_Message[17],
                                           EngineHooks::MB_ICONQUESTION, 1, DontAsk, true) == mrOk;
            if (Close)
                MainDontAskOnClose = DontAsk;
        }
        if (!Close && OnTimeContinue)
            OnTimeContinue();
        return Close;
    } catch (...) {
        // A failing question counts as consent; otherwise an error here would leave a window that
        // cannot be closed.
        return true;
    }
}

void TfMain::FormClose()
{
    if (FClosed)
        return;
    // Set before the first step, because the steps rely on it: ChangeAnalysingStatus then skips
    // its refresh and its event processing, and command handlers return at once. It also makes a
    // second call harmless.
    FClosed = true;
    // Each step has its own guard: a failing step never keeps the settings
    // from being written. Waiting commands and timers stop first, and no
    // step lets events run: a command carried out inside closing would
    // open its dialogs there and hold the close.
    RunGuarded("StopCommands", [this] {
        tmrAutoPlay->stop();
        FPendingCommands.clear();
        // Cuts all connections from the command channel to this window, so a signal that arrives
        // during closing finds no receiver.
        if (FServer)
            disconnect(FServer, nullptr, this, nullptr);
        tmrSetFocusOnShow->stop();
        if (tmrtvFoldersChanged)
            tmrtvFoldersChanged->stop();
    });
    RunGuarded("StopAnalysis", [this] {
        if (Analysing)
            ChangeAnalysingStatus(Drives ? Drives->Current : -1, false);
    });
    RunGuarded("StopRecovery", [this] { ChangeRecoveringStatus(false); });
    RunGuarded("StopSearch", [this] { ChangeSearchingStatus(false); });
    RunGuarded("AbortThumbnails", [this] {
        if (frFileList)
            frFileList->AbortThumbnails();
    });
    RunGuarded("CloseChannel", [this] {
        tmrAutoPlay->stop();
        if (FServer)
            FServer->Close();
    });
    // Has to come before SaveSettings: it copies the window's present state into the settings
    // variables, which the next step then writes.
    RunGuarded("SaveLayout", [this] { SaveRestoreLayout(false); });
    RunGuarded("SaveSettings", [] { SaveSettings(); });
}

void TfMain::closeEvent(QCloseEvent* AEvent)
{
    // A close event that arrives after closing has begun is accepted without asking again.
    if (!FClosed && !FormCloseQuery()) {
        AEvent->ignore();
        return;
    }
    FormClose();
    AEvent->accept();
}

// Works in both directions between the window and the settings variables: FormShow restores with
// true, FormClose stores with false. A value added to one half needs its counterpart in the other.
void TfMain::SaveRestoreLayout(bool ARestore)
{
    auto* Splitter = findChild<QSplitter*>("spMain");
    // Sizes of 0 mean that none were stored, and the window keeps the one it has. Stored sizes are
    // raised to at least 800 by 600, so 640 by 700 opens as 800 by 700.
    if (ARestore) {
        // The normal bounds first, so that a maximized window keeps them
        // for when it is restored.
        if (MainWidth > 0 && MainHeight > 0)
            setGeometry(MainLeft, MainTop, std::max(MainWidth, 800), std::max(MainHeight, 600));
        if (MainMaximize)
            showMaximized();
        Action("actCommunity")->setVisible(false);
        // Each bar's action is set to the opposite and executed once.
        for (const auto& [Name, Setting] : {std::pair<const char*, bool>{"actFindFileBar", MainFindFileBar},
                                            {"actImageBar", MainImageBar}}) {
            // trigger flips a checkable action and runs its handler. Starting from the opposite
            // makes it end on the stored value: for a setting of true, the action is set to false
            // and triggered to true. Setting the value directly would leave the bar itself
            // untouched.
            Action(Name)->setChecked(!Setting);
            Action(Name)->trigger();
        }
        if (Splitter) {
            QList<int> Sizes = Splitter->sizes();
            if (Sizes.size() == 3) {
                const int Total = Sizes[0] + Sizes[1] + Sizes[2];
                const int Left = MainTreeWidth > 0 ? MainTreeWidth : Sizes[0];
                const int Right = MainRightPanelsWidth > 0 ? MainRightPanelsWidth : Sizes[2];
                // The side columns get their stored widths and the centre gets the rest, but at
                // least 130. Of 1000 pixels with 300 and 200 stored, the centre takes 500; with
                // 600 and 500 the rest would be -100 and becomes 130, and the splitter then fits
                // the three to its real width.
                Splitter->setSizes({Left, std::max(Total - Left - Right, 130), Right});
            }
        }
        // A stored tab number that is out of range falls back to the first tab.
        frTabControl->SetActiveTab(FileListTab >= 0 && FileListTab < frTabControl->TabCount()
                                       ? FileListTab
                                       : 0);
        // Triggered only when the states differ, as a trigger on a matching state would flip it to
        // the wrong one. The handler is needed here because it shows or hides the frame itself.
        if (Action("actPreview")->isChecked() != PreviewIsOn)
            Action("actPreview")->trigger();
        frRecoveryList->ApplySettings(RecoveryListViewStyle, RecoveryListSortIndex, RecoveryListSortRevers);
        if (Action("actRecoveryList")->isChecked() != RecoveryListIsOn)
            Action("actRecoveryList")->trigger();
        QCoreApplication::processEvents();
        return;
    }
    RecordWindowPos();
    if (Splitter && Splitter->sizes().size() == 3) {
        MainTreeWidth = Splitter->sizes()[0];
        // A hidden right column keeps the width it had.
        if (pnRight && pnRight->isVisible())
            MainRightPanelsWidth = Splitter->sizes()[2];
    }
    MainFindFileBar = Action("actFindFileBar")->isChecked();
    MainImageBar = Action("actImageBar")->isChecked();
    frFileList->StoreViewSettings();
    // No active tab is reported as a negative number and stored as the first tab.
    FileListTab = frTabControl->ActiveTab() < 0 ? 0 : frTabControl->ActiveTab();
    PreviewIsOn = Action("actPreview")->isChecked();
    RecoveryListIsOn = Action("actRecoveryList")->isChecked();
    if (frRecoveryList->lvStyle == 1)
        frRecoveryList->lvApplyColumnsWidth(false);
    RecoveryListViewStyle = frRecoveryList->lvStyle;
    RecoveryListSortIndex = frRecoveryList->lvSortIndex;
    RecoveryListSortRevers = frRecoveryList->lvSortRevers;
}

// True means that the key is used up and does not reach the tree view. The event filter calls this
// for key presses in tvFolders.
bool TfMain::tvFoldersKeyDown(QKeyEvent& AKey)
{
    // Enter opens the node (with Alt its properties), Esc stops what runs;
    // typed characters are not a search of the tree's own.
    const TTreeNode Node = FFolderTree ? FFolderTree->Selected() : nullptr;
    if (AKey.key() == Qt::Key_Return || AKey.key() == Qt::Key_Enter) {
        if (!Node)
            return true;
        if (AKey.modifiers() & Qt::AltModifier) {
            Action("actFoldersProperties")->trigger();
            return true;
        }
        // Over search results the tree's own folder is brought back first, so that opening the
        // node does not start from the results view.
        if (ViewCategory == TViewCategory::vcSearchResults)
            FoldersChange(true);
        Analyse(FFolderTree->Data(Node), false, false, false, Node);
        return true;
    }
    if (AKey.key() == Qt::Key_Escape) {
        if (Analysing) {
            // Brings the state of actStopAnalyse up to date before it is triggered, as the last
            // evaluation of the rules may be older than the analysis.
            CheckActionsEnabled();
            Action("actStopAnalyse")->trigger();
        }
        else if (Searching) {
            ChangeSearchingStatus(false);
            ProcessMessages();
        }
        return true;
    }
    // Shift is not among the modifiers tested, so "a" and "A" are both swallowed, while Ctrl+C or
    // an Alt combination is passed on.
    if (!AKey.text().isEmpty() && AKey.text().at(0).isPrint() &&
        !(AKey.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return true;
    return false;
}

void TfMain::UpdateStatusIcon()
{
    try {
        // While something runs, the status bar is busy showing it, so the icon is not replaced
        // until the work has ended.
        if (Analysing || Recovering || !frStatusBar || frStatusBar->IsAnalysing())
            return;
        // The first source that fits wins: the search picture over results, then the selected row,
        // then the tree's node. A drive's top entry in the drive list uses the icon of the drive
        // instead of the one stored with the entry. With none of them, -1 is passed on.
        int Icon = -1;
        if (ViewCategory == TViewCategory::vcSearchResults && SystemIcons)
            Icon = SystemIcons->Search;
        else if (const TFileInfo* Item = FileInfoOf(frFileList->GetSelected()))
            Icon = ViewCategory == TViewCategory::vcDrives && TFiles::IsRootDir(*Item) && Drives &&
                           !Drives->IsWrongNumber(Item->aDriveNumber)
                       ? Drives->Get(Item->aDriveNumber)->DriveIcon
                       : Item->IconIndex;
        else if (const TTreeNode Node = FFolderTree->Selected())
            Icon = FFolderTree->ItemOf(Node)->data(TFolderTreeAdapter::ImageRole).toInt();
        frStatusBar->ChangeIcon(Icon);
    } catch (...) {
    }
}

bool TfMain::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        // The frames in the right column are arranged along with it. The event is not used up, so
        // the column still handles its own resize.
        if (AEvent->type() == QEvent::Resize && AWatched == pnRight)
            pnRightFramesResize();
        if (AEvent->type() == QEvent::KeyPress && tvFolders && AWatched == tvFolders &&
            tvFoldersKeyDown(*static_cast<QKeyEvent*>(AEvent)))
            return true;
        // Over search results, a click on the selected node shows its
        // content again.
        if (AEvent->type() == QEvent::MouseButtonPress && tvFolders && AWatched == tvFolders->viewport() &&
            ViewCategory == TViewCategory::vcSearchResults) {
            // A click on the node that is already selected causes no selection change, and the
            // results would stay on screen without this. The press goes on to the tree afterwards,
            // which still handles it as usual.
            const auto* Mouse = static_cast<QMouseEvent*>(AEvent);
            const TTreeNode Node = FFolderTree ? FFolderTree->NodeAt(tvFolders->indexAt(Mouse->pos())) : nullptr;
            if (Mouse->button() == Qt::LeftButton && Node && Node == FFolderTree->Selected()) {
                RefreshListAndSelect(-1);
                if (Analysing || Recovering || Searching)
                    ChangeHint();
            }
        }
        // Ctrl+Tab and the strip's arrows work anywhere in the window.
        if (AEvent->type() == QEvent::KeyPress && isActiveWindow() && frTabControl &&
            frTabControl->isVisible()) {
            // Reached only while this window is the active one, so keys typed in a dialog do not
            // switch tabs behind it. The folder tree has had its turn already, and keys it used up
            // do not get here.
            auto* Key = static_cast<QKeyEvent*>(AEvent);
            if (frTabControl->AppMessage(*Key))
                return true;
        }
    } catch (...) {
    }
    // Also reached after an exception, so a failing handler does not swallow the event it was
    // looking at.
    return QMainWindow::eventFilter(AWatched, AEvent);
}
