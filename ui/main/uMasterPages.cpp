/*
 * Builds the pages of the analysis wizard: welcome, drive choice, kind of analysis, progress and
 * result. Constructors lay out the widgets, and PrepareInfo later fills in the language texts and
 * the starting state, so a page is ready only after that call. The drive page and the type page
 * tell the wizard through OnSetNextEnabled, with their page number, whether the user may go on.
 * While an analysis runs, the progress page receives its position through OnAnalyseProgress and
 * polls the found counts with a timer. The finish page reads those counts through the same
 * MasterCounts. FUpdating silences the drive page's reactions while its list is rebuilt.
 */
#include "ui/main/uMasterPages.h"
#include "ui/dialogs/uCreateImage.h"
#include "ui/dialogs/uCreateVirtualPartition.h"
#include "ui/dialogs/uFindPartitions.h"

#include "ui/main/uPictures.h"
#include "ui/main/uSearchImage.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "ui/common/uGeneral.h"
#include "raid/e_uRaid.h"
#include "ui/common/uImageList.h"
#include "ui/main/uStatusBar.h"
#include "ui/main/uFileList.h"
#include "ui/main/uMain.h"
#include "ui/common/uFolderTreeAdapter.h"
#include "core/e_uPaths.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }
// Qt reads a single ampersand in a button caption as the mark of a shortcut key, so it is doubled
// to show as itself: "A & B" becomes "A && B".
QString ButtonText(const std::string& AText) { return Q(AText).replace("&", "&&"); }

// Plain text format makes Qt show a caption literally, even if a drive's name looks like markup.
// The parent widget owns the label.
QLabel* PlainLabel(QWidget* AParent, bool AWrap = false)
{
    auto* L = new QLabel(AParent);
    L->setTextFormat(Qt::PlainText);
    L->setWordWrap(AWrap);
    return L;
}

// Turns milliseconds into whole seconds, cutting the fraction: 1999 ms counts as 1 second. A
// negative span is shown as zero.
std::string FormatElapsed(double AMs)
{
    return FormatRemainingTime(static_cast<std::int64_t>(std::max(0.0, AMs) / 1000.0));
}

// On a row, kDataRole holds a drive number or an index into CustomFolders, and kIsFolderRole tells
// which. On a group header the same kDataRole holds the group number.
constexpr int kDataRole = Qt::UserRole + 1;
constexpr int kIsFolderRole = Qt::UserRole + 2;
// Shares one number range with the results of GetViewGroup, because GroupItem and the group sort
// compare both kinds of number in the same role.
constexpr int kCustomFolderGroup = 3;

}  // namespace

// Decides which boxes TfrmMasterAnalyseType::PrepareInfo may tick by default. It accepts the same
// file systems that UpdateEnabled offers, so the two have to change together.
bool IsFullAnalysisFileSystem(TFileSystem AFileSystem)
{
    return AFileSystem == TFileSystem::fsFAT12 || AFileSystem == TFileSystem::fsFAT16 ||
           AFileSystem == TFileSystem::fsFAT32 || AFileSystem == TFileSystem::fsExFAT;
}

// Reads the running totals for the progress and finish pages. A list that does not exist yet
// counts as zero.
TMasterCounts MasterCounts(int ADriveNumber)
{
    TMasterCounts C;
    C.Folders = Folders ? Folders->FoundCount : 0;
    // The file total includes the folders, so they are taken off: 120 entries found with 20
    // folders among them give 100 files. The result is held at zero or above.
    C.Files = (Files ? Files->FoundCount : 0) - C.Folders;
    if (C.Files < 0)
        C.Files = 0;
    // In a full analysis, found partitions are not reported until at least one file or folder has
    // turned up. Otherwise the page would show drives next to two zero counts.
    if (MasterMode && PartRecAnalyseInfo.FullAnalyse && C.Folders == 0 && C.Files == 0)
        C.Drives = 0;
    else
        C.Drives = Drives ? Drives->GetFoundSubDrivesCount(ADriveNumber) : 0;
    return C;
}

// ---- Welcome ---------------------------------------------------------------

TfrmMasterWelcome::TfrmMasterWelcome(QWidget* AParent) : QWidget(AParent)
{
    auto* Row = new QHBoxLayout(this);
    imgMain = new QLabel(this);
    imgMain->setObjectName("imgMain");
    imgMain->setAlignment(Qt::AlignCenter);
    imgMain->setPixmap(MasterPicture());
    Row->addWidget(imgMain);
    auto* Column = new QVBoxLayout();
    Row->addLayout(Column, 1);
    lblInfo = PlainLabel(this, true);
    cbShowOnStartup = new QCheckBox(this);
    Column->addWidget(lblInfo);
    Column->addStretch(1);
    Column->addWidget(cbShowOnStartup);
    // Bound to clicked, which Qt does not emit for setChecked. PrepareInfo can therefore load the
    // box from the setting without writing it back.
    connect(cbShowOnStartup, &QCheckBox::clicked, this, [this] { MasterShowOnStartup = cbShowOnStartup->isChecked(); });
}

void TfrmMasterWelcome::PrepareInfo()
{
    // Texts are read from the language table on each call, not in the constructor, so the page
    // follows the language in force when it is prepared.
    lblInfo->setText(Q(Lang_MasterWelcome[MasterMode ? 3 : 2] + "\n\n" + Lang_MasterWelcome[4]));
    cbShowOnStartup->setText(ButtonText(Lang_MasterWelcome[5]));
    cbShowOnStartup->setChecked(MasterShowOnStartup);
    cbShowOnStartup->setVisible(true);
}

// ---- Choose drive ----------------------------------------------------------

TfrmMasterChooseDrive::TfrmMasterChooseDrive(QWidget* AParent) : QWidget(AParent)
{
    // While this is set, a change of selection does not call UpdateActions.
    FUpdating = true;
    auto* Column = new QVBoxLayout(this);
    Column->setContentsMargins(0, 0, 0, 0);
    lvMain = new QTreeWidget(this);
    lvMain->setObjectName("lvMain");
    lvMain->setColumnCount(5);
    lvMain->setRootIsDecorated(false);
    lvMain->setItemsExpandable(false);
    // ChosenObject looks at the current item alone, which is enough only because a single row can
    // be selected.
    lvMain->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMain->setIconSize(QSize(16, 16));
    lvMain->header()->setSectionsClickable(false);
    const int Widths[] = {200, 160, 90, 90, 110};
    for (int i = 0; i < 5; ++i)
        lvMain->setColumnWidth(i, Widths[i]);
    // "Options": the disk actions, so that the drive to analyse can be
    // made without leaving the wizard.
    lblOptions = new QLabel(this);
    lblOptions->setObjectName("lblOptions");
    lblOptions->setTextFormat(Qt::PlainText);
    lblOptions->setCursor(Qt::PointingHandCursor);
    QPalette Link = lblOptions->palette();
    Link.setColor(QPalette::WindowText, QColor(0x1F, 0x5F, 0xA8));
    lblOptions->setPalette(Link);
    // A QLabel has no click signal of its own, so eventFilter catches the mouse press and opens
    // the menu.
    lblOptions->installEventFilter(this);
    auto* OptionsRow = new QHBoxLayout();
    OptionsRow->addStretch(1);
    OptionsRow->addWidget(lblOptions);
    Column->addLayout(OptionsRow);
    pmMain = new QMenu(this);
    pmMain->setObjectName("pmMain");
    // The actions start without text; UpdateOptions gives them captions and enabled states before
    // the menu is shown.
    actCreateImage = pmMain->addAction(QString());
    actMountImage = pmMain->addAction(QString());
    pmMain->addSeparator();
    actFindPartitions = pmMain->addAction(QString());
    actCreateVirtualPartition = pmMain->addAction(QString());
    actCloseDisk = pmMain->addAction(QString());
    pmMain->addSeparator();
    actAddCustomFolder = pmMain->addAction(QString());
    // The moment of closing lets eventFilter recognise the press that has just closed this menu.
    connect(pmMain, &QMenu::aboutToHide, this, [this] { FLastPopupClosed.start(); });
    connect(actMountImage, &QAction::triggered, this, [this] { MountImageClick(); });
    connect(actCreateImage, &QAction::triggered, this, [this] {
        // The choice is read again at the click. Without a selected row ChosenObject returns its
        // default object, so the number is checked before use.
        const TAnalyseChosenObject C = ChosenObject();
        if (C.aType == TAnalyseChosenType::actDrive && Drives && !Drives->IsWrongNumber(C.DriveNumber))
            ShowCreateImage(C.DriveNumber);
    });
    connect(actFindPartitions, &QAction::triggered, this, [this] { PartitionToolClick(true); });
    connect(actCreateVirtualPartition, &QAction::triggered, this, [this] { PartitionToolClick(false); });
    connect(actCloseDisk, &QAction::triggered, this, [this] { CloseDiskClick(); });
    connect(actAddCustomFolder, &QAction::triggered, this, [this] { AddCustomFolderClick(); });
    lvMain->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvMain, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        // Refreshed first, so that the enabled states match the row selected at this moment.
        UpdateOptions();
        pmMain->popup(lvMain->viewport()->mapToGlobal(APos));
    });
    Column->addWidget(lvMain);
    connect(lvMain, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!FUpdating)
            UpdateActions();
    });
    connect(lvMain, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* AItem) {
        // Group headers are not selectable, so a double click on one fails the isSelected test and
        // does not move the wizard on. The 1 is this page's number, as in UpdateActions.
        if (AItem && AItem->isSelected() && OnNextClick)
            OnNextClick(1);
    });
    FUpdating = false;
}

// Gives the row order as a negative, zero or positive result: custom folders first by caption,
// then drives by rank, then volumes by letter, and finally by caption. Captions and letters are
// compared without regard to case.
int TfrmMasterChooseDrive::CompareRows(bool AFolderA, int ANumberA, const std::string& ACaptionA, bool AFolderB,
                                       int ANumberB, const std::string& ACaptionB)
{
    auto Ci = [](const std::string& A, const std::string& B) {
        return QString::compare(Q(A), Q(B), Qt::CaseInsensitive);
    };
    if (AFolderA && AFolderB)
        return Ci(ACaptionA, ACaptionB);
    if (AFolderA != AFolderB)
        return AFolderA ? -1 : 1;
    // Without a valid drive on both sides there is nothing to rank, and the Get calls below need
    // valid numbers.
    if (!Drives || Drives->IsWrongNumber(ANumberA) || Drives->IsWrongNumber(ANumberB))
        return 0;
    // Lower ranks come first: mounted 1, found 2, other drives 3, removable or floppy volumes 4,
    // other volumes 5. The volume test runs first, so a volume that is also found or mounted still
    // ranks 4 or 5. A mounted non-volume against a fixed volume is 1 against 5 and goes above it.
    auto Rank = [](int d) {
        if (Drives->IsVolume(d))
            return (Drives->IsRemovable(d) || Drives->IsFloppy(d)) ? 4 : 5;
        if (Drives->IsFound(d))
            return 2;
        if (Drives->IsMounted(d))
            return 1;
        return 3;
    };
    const int ra = Rank(ANumberA), rb = Rank(ANumberB);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    const std::string& la = Drives->Get(ANumberA)->DriveLetter;
    const std::string& lb = Drives->Get(ANumberB)->DriveLetter;
    // A lettered volume before an unlettered one, whichever comes first:
    // the same answer both ways round.
    if (Drives->IsVolume(ANumberA) && Drives->IsVolume(ANumberB) && la.empty() != lb.empty())
        return la.empty() ? 1 : -1;
    // Two volumes reaching this line either both have a letter or both lack one. Those without
    // fall through to the caption, as do drives that are not volumes.
    if (Drives->IsVolume(ANumberA) && Drives->IsVolume(ANumberB) && !la.empty())
        return Ci(la, lb);
    return Ci(ACaptionA, ACaptionB);
}

// Finds the header of a group or creates it on first use, so a group without rows never appears.
// New headers go to the end, and SortItems puts them in order later. The tree owns the item.
QTreeWidgetItem* TfrmMasterChooseDrive::GroupItem(int AGroup)
{
    for (int i = 0; i < lvMain->topLevelItemCount(); ++i)
        if (lvMain->topLevelItem(i)->data(0, kDataRole).toInt() == AGroup)
            return lvMain->topLevelItem(i);
    auto* G = new QTreeWidgetItem(lvMain);
    G->setData(0, kDataRole, AGroup);
    // Enabled but not selectable: a header can be seen but not chosen.
    G->setFlags(Qt::ItemIsEnabled);
    G->setFirstColumnSpanned(true);
    QFont Bold = G->font(0);
    Bold.setBold(true);
    G->setFont(0, Bold);
    G->setExpanded(true);
    return G;
}

// Rebuilds all rows from the custom folders and the drives. Clearing the list also drops the
// selection, so callers that want one must select a row afterwards.
void TfrmMasterChooseDrive::Fill()
{
    // PrepareInfo calls this with the flag already set. Restoring the old value, instead of
    // clearing the flag, keeps the list silent until that caller has finished.
    const bool Was = FUpdating;
    FUpdating = true;
    lvMain->clear();
    try {
        auto AddRow = [&](QTreeWidgetItem* AGroup, const QStringList& ATexts, int AData, bool AFolder, int AIcon) {
            auto* I = new QTreeWidgetItem(AGroup, ATexts);
            I->setData(0, kDataRole, AData);
            I->setData(0, kIsFolderRole, AFolder);
            I->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            I->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
            // The columns after the caption are drawn in the disabled text colour, so the name
            // stands out.
            for (int c = 1; c < 5; ++c)
                I->setForeground(c, palette().color(QPalette::Disabled, QPalette::Text));
            // A negative icon index leaves the row without a picture.
            if (frGeneral && AIcon >= 0)
                I->setIcon(0, QIcon(frGeneral->ilFiles16.Get(AIcon)));
        };
        if (Folders)
            for (std::size_t i = 0; i < Folders->CustomFolders.size(); ++i) {
                const TCustomFolder& C = Folders->CustomFolders[i];
                // The row stores the position in CustomFolders, not the folder's file number.
                // SelectCustomFolder and ChosenObject use the same index.
                AddRow(GroupItem(kCustomFolderGroup), {Q(C.Caption), Q(Lang_e_General[6])}, static_cast<int>(i), true,
                       C.IconIndex);
            }
        if (Drives)
            for (int d = 0; d < Drives->Count(); ++d) {
                // A RAID drive whose layout is not complete is analysed
                // only after the RAID wizard finished it.
                if (Drives->IsSubDrive(d) ||
                    (Drives->IsRaid(d) && TRaid::HasUndetectedFields(Drives->Get(d)->RaidInfo)))
                    continue;
                const TDriveInfo* D = Drives->Get(d);
                const std::int64_t Size = Drives->GetSize(d, false);
                std::string System;
                // A floppy with no sector size gets an empty system name. Physical drives show
                // their partition style here, and the other drives their file system.
                if (Drives->IsFloppy(d))
                    System = D->BytesPerSector != 0 ? Drives->GetSystemNameBySystem(d, false) : "";
                else if (Drives->IsPhysical(d))
                    System = Drives->GetPhysicalPartitionStyle(d);
                else
                    System = Drives->GetSystemNameBySystem(d, false);
                // A size of zero or less leaves the cell blank instead of showing a zero, and free
                // space is given for volumes only.
                AddRow(GroupItem(Drives->GetViewGroup(d)),
                       {Q(D->Caption), Q(Drives->GetDriveTypeCaption(d)), Size > 0 ? Q(FormatDiskSize(Size)) : QString(),
                        Drives->IsVolume(d) && D->aFreeSize > 0 ? Q(FormatDiskSize(D->aFreeSize)) : QString(),
                        Q(System)},
                       d, false, D->DriveIcon);
            }
        for (int i = 0; i < lvMain->topLevelItemCount(); ++i) {
            QTreeWidgetItem* G = lvMain->topLevelItem(i);
            // The drive list's group headers, each with its count.
            G->setText(0, Q(DriveListGroupHeader(G->data(0, kDataRole).toInt())));
            G->setExpanded(true);
        }
        // Rows were added in the order of the engine's lists; the display order is made here, once
        // they are all in.
        SortItems();
    } catch (...) {
    }
    FUpdating = Was;
}

// Orders the groups by number and the rows in each by CompareRows, by taking the items out of the
// tree and putting them back.
void TfrmMasterChooseDrive::SortItems()
{
    // Rows are taken out and put back: the choice is kept across.
    const bool Chosen = IsSelected();
    const TAnalyseChosenObject Was = ChosenObject();
    const bool WasUpdating = FUpdating;
    FUpdating = true;
    // The destructor restores the choice and the flag on every way out, also when a sort throws.
    // It selects first and resets the flag last, so the reselection itself causes no UpdateActions
    // call.
    struct TReselect {
        TfrmMasterChooseDrive* Page;
        bool Chosen;
        TAnalyseChosenObject Was;
        bool WasUpdating;
        ~TReselect()
        {
            if (Chosen && Was.aType == TAnalyseChosenType::actCustomFolder)
                Page->SelectCustomFolder(Was.CustomFolderNumber);
            else if (Chosen)
                Page->SelectDrive(Was.DriveNumber);
            Page->FUpdating = WasUpdating;
        }
    } Reselect{this, Chosen, Was, WasUpdating};
    // This first pass sorts by text. The sorts below are stable, so rows that CompareRows calls
    // equal keep the order they get here.
    lvMain->sortItems(0, Qt::AscendingOrder);  // groups by their number below
    std::vector<QTreeWidgetItem*> Groups;
    // takeTopLevelItem hands over ownership: until addTopLevelItem returns them, the groups belong
    // to nobody but this vector of plain pointers. The same holds for the rows taken below.
    while (lvMain->topLevelItemCount() > 0)
        Groups.push_back(lvMain->takeTopLevelItem(0));
    std::stable_sort(Groups.begin(), Groups.end(), [](QTreeWidgetItem* A, QTreeWidgetItem* B) {
        return A->data(0, kDataRole).toInt() < B->data(0, kDataRole).toInt();
    });
    for (QTreeWidgetItem* G : Groups) {
        std::vector<QTreeWidgetItem*> Rows;
        while (G->childCount() > 0)
            Rows.push_back(G->takeChild(0));
        std::stable_sort(Rows.begin(), Rows.end(), [](QTreeWidgetItem* A, QTreeWidgetItem* B) {
            return CompareRows(A->data(0, kIsFolderRole).toBool(), A->data(0, kDataRole).toInt(),
                               A->text(0).toStdString(), B->data(0, kIsFolderRole).toBool(),
                               B->data(0, kDataRole).toInt(), B->text(0).toStdString()) < 0;
        });
        for (QTreeWidgetItem* R : Rows)
            G->addChild(R);
        lvMain->addTopLevelItem(G);
        // Expansion and spanning belong to the view and are lost when an item is taken out, so
        // both are set again once the group is back in the tree.
        G->setExpanded(true);
        G->setFirstColumnSpanned(true);
    }
}

// Selects and scrolls to a drive's row. A wrong number, or a drive that has no row, leaves the
// selection as it was.
void TfrmMasterChooseDrive::SelectDrive(int ADriveNumber)
{
    if (!Drives || Drives->IsWrongNumber(ADriveNumber))
        return;
    // Fill lists no sub-drives, so the parent's row stands for them.
    if (Drives->IsSubDrive(ADriveNumber))
        ADriveNumber = Drives->GetParentDriveForSubDrive(ADriveNumber);
    for (int g = 0; g < lvMain->topLevelItemCount(); ++g) {
        QTreeWidgetItem* G = lvMain->topLevelItem(g);
        for (int i = 0; i < G->childCount(); ++i) {
            QTreeWidgetItem* I = G->child(i);
            // The folder test is needed because both kinds of row number from zero: custom folder
            // 0 and drive 0 carry the same data value.
            if (!I->data(0, kIsFolderRole).toBool() && I->data(0, kDataRole).toInt() == ADriveNumber) {
                // In single selection mode this also selects the row, which leads to UpdateActions
                // through the selection signal unless FUpdating is set.
                lvMain->setCurrentItem(I);
                lvMain->scrollToItem(I);
                return;
            }
        }
    }
}

// Searches the custom folder group alone, so the index cannot be mistaken for a drive number. An
// unknown index changes nothing.
void TfrmMasterChooseDrive::SelectCustomFolder(int AIndex)
{
    QTreeWidgetItem* G = nullptr;
    for (int g = 0; g < lvMain->topLevelItemCount(); ++g)
        if (lvMain->topLevelItem(g)->data(0, kDataRole).toInt() == kCustomFolderGroup)
            G = lvMain->topLevelItem(g);
    for (int i = 0; G && i < G->childCount(); ++i)
        if (G->child(i)->data(0, kDataRole).toInt() == AIndex) {
            lvMain->setCurrentItem(G->child(i));
            lvMain->scrollToItem(G->child(i));
            return;
        }
}

// Refills the list and proposes a starting choice from what is selected in the main window.
// FUpdating stays set throughout, so the buttons are updated once at the end.
void TfrmMasterChooseDrive::PrepareInfo()
{
    FUpdating = true;
    try {
        Fill();
        // The default drive: the first volume that is not a floppy, else
        // the current drive.
        auto DefaultDrive = [] {
            // May end in -1 or in a Current that is no valid drive; SelectDrive ignores such
            // numbers and leaves nothing chosen.
            if (Drives)
                for (int d = 0; d < Drives->Count(); ++d)
                    if (Drives->IsVolume(d) && !Drives->IsFloppy(d))
                        return d;
            return Drives ? static_cast<int>(Drives->Current) : -1;
        };
        // Translates a file number into an index in CustomFolders, or -1 if the entry is not a
        // custom folder. The rows are keyed by that index.
        auto CustomFolderOf = [](std::int64_t AFile) {
            if (Folders && Files && !Files->IsWrongNumber(AFile) && Files->IsCustomFolder(static_cast<std::int32_t>(AFile)))
                for (std::size_t i = 0; i < Folders->CustomFolders.size(); ++i)
                    if (Folders->CustomFolders[i].FileIndex == AFile)
                        return static_cast<int>(i);
            return -1;
        };
        // The main window, its file list and its tree may each be absent. Then -1 stands in, which
        // passes through the tests below as no choice.
        TfrFileList* List = fMain ? fMain->frFileList : nullptr;
        const int Selected = List ? List->GetSelected() : -1;
        const TTreeNode Node = fMain && fMain->FolderTree() ? fMain->FolderTree()->Selected() : nullptr;
        const int NodeData = Node ? fMain->FolderTree()->Data(Node) : -1;
        if (List && ViewCategory == TViewCategory::vcDrives) {
            // 1. The drive list's one selected drive, else the default drive.
            if (List->SelectedCount() == 1 && Files && !Files->IsWrongNumber(Selected))
                SelectDrive(Files->List[static_cast<std::size_t>(Selected)].FileInfo.aDriveNumber);
            else
                SelectDrive(DefaultDrive());
        } else if (CustomFolderOf(Selected) >= 0) {
            // 2. The one selected row is a custom folder.
            SelectCustomFolder(CustomFolderOf(Selected));
        } else if (CustomFolderOf(NodeData) >= 0) {
            // 3. The selected tree node is a custom folder.
            SelectCustomFolder(CustomFolderOf(NodeData));
        } else {
            // 4. The current drive.
            const int Current = Drives ? static_cast<int>(Drives->Current) : -1;
            // If the current drive is a sub-drive, SelectDrive moves on to the row of its parent.
            SelectDrive(Drives && !Drives->IsWrongNumber(Current) ? Current : DefaultDrive());
        }
    } catch (...) {
    }
    // Reached after an exception too, so the page cannot stay silenced. UpdateActions then reports
    // whatever was selected by that point.
    FUpdating = false;
    UpdateActions();
}

// True for a selected drive or folder row. The parent test rules out group headers, which can be
// the current item without being a choice.
bool TfrmMasterChooseDrive::IsSelected() const
{
    const QTreeWidgetItem* I = lvMain->currentItem();
    return I && I->parent() && I->isSelected();
}

// Describes the selected row. Without one the default object comes back, so callers must check the
// type together with the number, or ask IsSelected first.
TAnalyseChosenObject TfrmMasterChooseDrive::ChosenObject() const
{
    TAnalyseChosenObject C;
    if (!IsSelected())
        return C;
    const QTreeWidgetItem* I = lvMain->currentItem();
    const int Data = I->data(0, kDataRole).toInt();
    if (I->data(0, kIsFolderRole).toBool()) {
        C.aType = TAnalyseChosenType::actCustomFolder;
        C.CustomFolderNumber = Data;
        // A custom folder also reports the drive it lies on, looked up through its file entry. If
        // the index or the entry is no longer valid, the drive number keeps its default.
        if (Folders && Files && Data >= 0 && Data < static_cast<int>(Folders->CustomFolders.size())) {
            const std::int32_t n = Folders->CustomFolders[static_cast<std::size_t>(Data)].FileIndex;
            if (!Files->IsWrongNumber(n))
                C.DriveNumber = Files->List[static_cast<std::size_t>(n)].FileInfo.aDriveNumber;
        }
    } else {
        C.DriveNumber = Data;
    }
    return C;
}

// Brings the menu in line with the selection and tells the wizard whether this page, number 1,
// allows going on.
void TfrmMasterChooseDrive::UpdateActions()
{
    UpdateOptions();
    if (OnSetNextEnabled)
        OnSetNextEnabled(1, IsSelected());
}

// Sets the texts again on each call, so headers and menu follow a change of language, and then
// derives the enabled states from the chosen row.
void TfrmMasterChooseDrive::UpdateOptions()
{
    lvMain->setHeaderLabels({Q(Lang_e_Files[11]), Q(Lang_e_Files[12]), Q(Lang_e_Files[13]), Q(Lang_e_Drives[28]),
                             Q(Lang_e_Drives[29])});
    lvMain->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    lvMain->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    lblOptions->setText(Q(Lang_e_Controls[32]));
    actCreateImage->setText(Q(Lang_Menu[52]));
    actMountImage->setText(Q(Lang_Menu[54]));
    actFindPartitions->setText(Q(Lang_Menu[11]));
    actCreateVirtualPartition->setText(Q(Lang_Menu[72]));
    actCloseDisk->setText(Q(Lang_e_Controls[34]));
    actAddCustomFolder->setText(Q(Lang_e_Controls[33]));
    const TAnalyseChosenObject C = ChosenObject();
    // Covers the null and range checks for the tests below: IsMounted and CanCloseDisk are asked
    // only when this is true.
    const bool Drive = IsSelected() && C.aType == TAnalyseChosenType::actDrive && Drives &&
                       !Drives->IsWrongNumber(C.DriveNumber);
    const bool Any = Drives && Drives->Count() > 0;
    actCreateImage->setEnabled(Drive && !Drives->IsMounted(C.DriveNumber));
    actFindPartitions->setEnabled(Any);
    actCreateVirtualPartition->setEnabled(Any);
    // Mounting is carried out by the main window's action, so it is offered only where that action
    // exists.
    actMountImage->setEnabled(fMain && fMain->Action("actMountImage"));
    actCloseDisk->setEnabled(Drive && Drives->CanCloseDisk(C.DriveNumber));
    actAddCustomFolder->setEnabled(Any);
}

bool TfrmMasterChooseDrive::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The timer is invalid until the menu has closed once, so the first press always opens it.
    // Later, a press 100 ms after closing is swallowed, while one after 600 ms opens the menu.
    // Returning true keeps the press from the label.
    if (AWatched == lblOptions && AEvent->type() == QEvent::MouseButtonPress) {
        // A press right after the menu closed (the one that closed it) does
        // not open it again.
        if (FLastPopupClosed.isValid() && FLastPopupClosed.elapsed() < 500)
            return true;
        ShowOptions();
        return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TfrmMasterChooseDrive::ShowOptions()
{
    UpdateOptions();
    // Opens at the label's lower left corner. popup returns at once, and the choice arrives later
    // through the actions' triggered signals.
    pmMain->popup(lblOptions->mapToGlobal(QPoint(0, lblOptions->height())));
}

// Runs the main window's mount action and selects the drive it added. If the count has not grown,
// the list and the selection stay.
void TfrmMasterChooseDrive::MountImageClick()
{
    try {
        if (!fMain || !Drives)
            return;
        // Drives are numbered from zero, so the old count is the number of the first one appended:
        // with drives 0 to 2, Before is 3 and the new drive is 3.
        const int Before = Drives->Count();
        fMain->Action("actMountImage")->trigger();
        if (Drives->Count() > Before) {
            Fill();
            SelectDrive(Before);
        }
        UpdateActions();
    } catch (...) {
    }
}

// Runs the partition search or the dialog for a virtual partition, then shows and selects the
// outcome.
void TfrmMasterChooseDrive::PartitionToolClick(bool AFind)
{
    try {
        if (!Drives)
            return;
        const TAnalyseChosenObject C = ChosenObject();
        // A custom folder is no drive to work on, so the dialogs get -1 for it.
        const std::int32_t On = C.aType == TAnalyseChosenType::actDrive ? C.DriveNumber : -1;
        const int Before = Drives->Count();
        // The list stays as it is while the dialog adds drives behind it.
        FUpdating = true;
        // An exception from the dialog ends in the inner catch, so the list is still refilled with
        // drives that were added before it.
        std::int32_t Result = -1;
        try {
            Result = AFind ? ShowFindPartitions(On) : ShowCreateVirtualPartition(On);
        } catch (...) {
        }
        FUpdating = false;
        // Any difference in the count calls for a refill, which drops the selection.
        if (Drives->Count() != Before) {
            Fill();
            // The search can return no choice and yet leave new drives. The first of them is then
            // taken: 4 drives before, 6 after and a result of -1 select drive 4.
            if (Result < 0 && AFind)
                Result = Before;
        }
        if (!Drives->IsWrongNumber(Result))
            SelectDrive(Result);
        UpdateActions();
    } catch (...) {
        FUpdating = false;
    }
}

void TfrmMasterChooseDrive::CloseDiskClick()
{
    try {
        const TAnalyseChosenObject C = ChosenObject();
        // The conditions of the menu entry are tested again, as the choice is read anew at the
        // click.
        if (C.aType != TAnalyseChosenType::actDrive || !Drives || Drives->IsWrongNumber(C.DriveNumber) ||
            !Drives->CanCloseDisk(C.DriveNumber))
            return;
        Drives->CloseDisks({C.DriveNumber});  // asks first
        UpdateActions();
    } catch (...) {
    }
}

// Asks for a folder, has the owner of OnAddCustomFolder register it, and selects the new row. An
// empty path ends the call with no change.
void TfrmMasterChooseDrive::AddCustomFolderClick()
{
    try {
        const std::string Path = BrowseForTargetFolder();
        if (Path.empty() || !OnAddCustomFolder)
            return;
        // The result is an index into CustomFolders. A negative one means nothing was added, and
        // the list stays as it is.
        const std::int32_t Index = OnAddCustomFolder(Path);
        if (Index >= 0) {
            Fill();
            SelectCustomFolder(Index);
        }
        UpdateActions();
    } catch (...) {
    }
}

void TfrmMasterChooseDrive::DriveAdded(int)
{
    // PartitionToolClick keeps the flag set while its dialog is open and refills the list itself
    // afterwards.
    if (FUpdating)
        return;
    // Must be read before Fill, which deletes the rows and the selection with them.
    const TAnalyseChosenObject Was = ChosenObject();
    Fill();
    if (Was.aType == TAnalyseChosenType::actDrive)
        SelectDrive(Was.DriveNumber);
    UpdateActions();
}

// The earlier choice is not restored by its number; PrepareInfo chooses again from the state of
// the main window.
void TfrmMasterChooseDrive::DriveDeleted(int)
{
    Fill();
    PrepareInfo();
}

// ---- Analysis type ---------------------------------------------------------

TfrmMasterAnalyseType::TfrmMasterAnalyseType(QWidget* AParent) : QWidget(AParent)
{
    auto* Column = new QVBoxLayout(this);
    lblDisk = PlainLabel(this, true);
    lblDisk->setObjectName("lblDisk");
    Column->addWidget(lblDisk);
    rbFast = new QRadioButton(this);
    rbFast->setObjectName("rbFast");
    rbFull = new QRadioButton(this);
    rbFull->setObjectName("rbFull");
    Column->addWidget(rbFast);
    Column->addWidget(rbFull);
    // The index of a box has a meaning beyond its place: PartRecAnalyseInfo casts it to
    // TPartRecAnalyseType, and Rep and Offered are indexed by it. A new or moved entry must be
    // changed in all of them.
    static const char* Captions[10] = {"FAT (Windows, Apple, Linux, Android)",
                                       "exFAT (Windows, Apple, Linux, Android)",
                                       "NTFS (Windows)",
                                       "ReFS (Windows Server)",
                                       "APFS (Apple)",
                                       "HFS+ (Apple)",
                                       "Ext2/3/4 (Linux)",
                                       "ReiserFS (Linux)",
                                       "XFS (Linux)",
                                       "UFS (FreeBSD, OpenBSD, NetBSD, Solaris)"};
    auto* Grid = new QGridLayout();
    Grid->setContentsMargins(24, 0, 0, 0);
    for (int i = 0; i < 10; ++i) {
        FBoxes[i] = new QCheckBox(QString(Captions[i]), this);
        // Fills two columns of five from top to bottom: box 7 goes to row 2 of column 1.
        Grid->addWidget(FBoxes[i], i % 5, i / 5);
        connect(FBoxes[i], &QCheckBox::clicked, this, [this] { ReportNext(); });
    }
    Column->addLayout(Grid);
    lblPartitionOnly = PlainLabel(this, true);
    cbDeep = new QCheckBox(this);
    cbDeep->setObjectName("cbDeep");
    Column->addWidget(lblPartitionOnly);
    Column->addWidget(cbDeep);
    lblInfo = PlainLabel(this, true);
    Column->addWidget(lblInfo);
    Column->addStretch(1);
    connect(cbDeep, &QCheckBox::clicked, this, [this] { ReportNext(); });
    // The two radio buttons share a parent, so Qt keeps them exclusive. The boxes depend on the
    // mode, so they are updated before the wizard is told.
    for (QRadioButton* R : {rbFast, rbFull})
        connect(R, &QRadioButton::clicked, this, [this] {
            UpdateEnabled();
            ReportNext();
        });
}

// Presets the page for a drive. The checks set here emit no clicked signal, so the wizard hears of
// the final state alone, from the ReportNext at the end.
void TfrmMasterAnalyseType::PrepareInfo(int ADriveNumber)
{
    try {
        FDriveNumber = ADriveNumber;
        const TDriveInfo* D = Drives ? Drives->Get(ADriveNumber) : nullptr;
        lblDisk->setText(Q(FormatLangText(Lang_MasterAnalyseType[2], {D ? D->Caption : std::string()})));
        rbFull->setText(ButtonText(Lang_MasterAnalyseType[10]));
        rbFast->setText(ButtonText(Lang_MasterAnalyseType[11]));
        cbDeep->setText(ButtonText(Lang_MasterAnalyseType[12]));
        lblPartitionOnly->setText(Q(FormatLangText(Lang_MasterAnalyseType[13], {"Tanquil"})));
        // Ticks from an earlier drive are removed first, because Tick below only ever sets them.
        for (QCheckBox* B : FBoxes)
            B->setChecked(false);
        cbDeep->setChecked(true);
        const TFileSystem FS = D ? D->FileSystem : TFileSystem::fsUnknown;
        // The fast analysis needs a physical drive or a known file system. For anything else full
        // analysis is preset and the fast button is disabled.
        if ((Drives && Drives->IsPhysical(ADriveNumber)) || FS != TFileSystem::fsUnknown) {
            rbFast->setEnabled(true);
            rbFast->setChecked(true);
        } else {
            rbFull->setChecked(true);
            rbFast->setEnabled(false);
        }
        // Representatives of the boxes, in box order.
        static const TFileSystem Rep[10] = {TFileSystem::fsFAT32, TFileSystem::fsExFAT,   TFileSystem::fsNTFS,
                                            TFileSystem::fsReFS,  TFileSystem::fsAPFS,    TFileSystem::fsHFS,
                                            TFileSystem::fsExt2,  TFileSystem::fsReiserFS, TFileSystem::fsXFS,
                                            TFileSystem::fsUFS2};
        // Ticks a box only if its file system passes IsFullAnalysisFileSystem. An NTFS drive asks
        // for box 2, fails the test and starts with no box ticked, leaving the deep search as its
        // preset.
        auto Tick = [&](int ABox) {
            if (IsFullAnalysisFileSystem(Rep[ABox]))
                FBoxes[ABox]->setChecked(true);
        };
        switch (FS) {
        // Three boxes are asked for, but the NTFS one is filtered out by Tick, so FAT and exFAT
        // end up ticked.
        case TFileSystem::fsUnknown: Tick(0); Tick(1); Tick(2); break;
        case TFileSystem::fsFAT12:
        case TFileSystem::fsFAT16:
        case TFileSystem::fsFAT32: Tick(0); break;
        case TFileSystem::fsExFAT: Tick(1); break;
        case TFileSystem::fsNTFS: Tick(2); break;
        case TFileSystem::fsReFS: Tick(3); break;
        case TFileSystem::fsAPFS: Tick(4); break;
        case TFileSystem::fsHFS: Tick(5); break;
        case TFileSystem::fsExt2:
        case TFileSystem::fsExt3:
        case TFileSystem::fsExt4: Tick(6); break;
        case TFileSystem::fsReiserFS: Tick(7); break;
        case TFileSystem::fsXFS: Tick(8); break;
        case TFileSystem::fsUFS1:
        case TFileSystem::fsUFS2: Tick(9); break;
        default: break;
        }
        UpdateEnabled();
        ReportNext();
    } catch (...) {
    }
}

// Enables the boxes for full analysis, and of those only the offered ones. Ticks are left alone,
// so switching to fast and back keeps what the user chose.
void TfrmMasterAnalyseType::UpdateEnabled()
{
    static const bool Offered[10] = {true, true, false, false, false, false, false, false, false, false};
    const bool Full = rbFull->isChecked();
    for (int i = 0; i < 10; ++i)
        FBoxes[i]->setEnabled(Full && Offered[i]);
    cbDeep->setEnabled(Full);
    lblInfo->setText(Q(Lang_MasterAnalyseType[Full ? 15 : 16]));
}

// Tells the wizard whether page 2 may be left. Fast is enough by itself; full needs at least one
// box or the deep search, so full with everything cleared disables Next. Outside wizard mode
// nothing is reported.
void TfrmMasterAnalyseType::ReportNext()
{
    if (!MasterMode || !OnSetNextEnabled)
        return;
    bool Any = cbDeep->isChecked();
    for (QCheckBox* B : FBoxes)
        Any = Any || B->isChecked();
    OnSetNextEnabled(2, rbFast->isChecked() || Any);
}

// Collects the choice for the engine. With fast selected, the default record is returned and the
// boxes are ignored, even if some are still ticked.
TPartRecAnalyseInfo TfrmMasterAnalyseType::PartRecAnalyseInfo() const
{
    TPartRecAnalyseInfo R;
    if (!rbFull->isChecked())
        return R;
    R.FullAnalyse = true;
    // The box index is the enum value: ticks on boxes 0 and 1 include the types with the values 0
    // and 1.
    for (int i = 0; i < 10; ++i)
        if (FBoxes[i]->isChecked())
            R.AnalyseTypes.Include(static_cast<TPartRecAnalyseType>(i));
    if (cbDeep->isChecked())
        R.AnalyseTypes.Include(TPartRecAnalyseType::atDeep);
    return R;
}

// ---- Progress --------------------------------------------------------------

TfrmMasterProgress::TfrmMasterProgress(QWidget* AParent) : QWidget(AParent)
{
    auto* Column = new QVBoxLayout(this);
    frmSearchImage = new TfrmSearchImage(this);
    frmSearchImage->setFixedSize(60, 48);
    Column->addWidget(frmSearchImage);
    lblDrive = PlainLabel(this);
    lblDrive->setObjectName("lblDrive");
    lblSize = PlainLabel(this);
    lblDrives = PlainLabel(this);
    lblDrives->setObjectName("lblDrives");
    lblFolders = PlainLabel(this);
    lblFolders->setObjectName("lblFolders");
    lblFiles = PlainLabel(this);
    lblFiles->setObjectName("lblFiles");
    lblElapsed = PlainLabel(this);
    lblElapsed->setObjectName("lblElapsed");
    lblRemaining = PlainLabel(this);
    lblRemaining->setObjectName("lblRemaining");
    lblProgress = PlainLabel(this);
    lblProgress->setObjectName("lblProgress");
    pbMain = new QProgressBar(this);
    pbMain->setObjectName("pbMain");
    // With a maximum of 100 one step of the bar is one percent, so the bar and the percent label
    // change together.
    pbMain->setMaximum(100);
    pbMain->setTextVisible(false);
    for (QWidget* W : std::initializer_list<QWidget*>{lblDrive, lblSize, lblDrives, lblFolders, lblFiles, lblElapsed,
                                                      lblRemaining})
        Column->addWidget(W);
    Column->addStretch(1);
    auto* Bar = new QHBoxLayout();
    Bar->addWidget(pbMain, 1);
    Bar->addWidget(lblProgress);
    Column->addLayout(Bar);
    // Three timers with separate jobs: tmrInfo repeats and polls the counts, tmrProgress fires
    // once to limit how often the bar is redrawn, and tmrTime fires once and is started again by
    // TimeTick with a varying delay.
    tmrInfo = new QTimer(this);
    tmrInfo->setInterval(300);
    connect(tmrInfo, &QTimer::timeout, this, [this] { UpdateCounters(); });
    tmrProgress = new QTimer(this);
    tmrProgress->setInterval(500);
    tmrProgress->setSingleShot(true);
    connect(tmrProgress, &QTimer::timeout, this, [this] { UpdateBar(); });
    tmrTime = new QTimer(this);
    tmrTime->setSingleShot(true);
    connect(tmrTime, &QTimer::timeout, this, [this] { TimeTick(); });
}

// Elapsed and remaining time exist for a full analysis in wizard mode only; elsewhere their labels
// are hidden and tmrTime is never started.
bool TfrmMasterProgress::ClockRuns() const { return MasterMode && PartRecAnalyseInfo.FullAnalyse; }

// Resets the page for a new run and starts its timers. PartRecAnalyseInfo must be set before this
// call, because ClockRuns reads it here.
void TfrmMasterProgress::PrepareInfo(int ADriveNumber, bool AShowDrives)
{
    try {
        FDriveNumber = ADriveNumber;
        // The callback holds a pointer to this page, so the page has to live as long as positions
        // may be reported through it.
        OnAnalyseProgress = [this](double P) { SetAnalyseProgress(P); };
        if (Drives && !Drives->IsWrongNumber(ADriveNumber))
            frmSearchImage->SetIconIndex(Drives->Get(ADriveNumber)->DriveIcon);
        frmSearchImage->SetMoving(true);
        lblDrives->setVisible(AShowDrives);
        lblDrives->setText(Q(FormatLangText(Lang_MasterProgress[3], {"0"})));
        lblFolders->setText(Q(FormatLangText(Lang_MasterProgress[4], {"0"})));
        lblFiles->setText(Q(FormatLangText(Lang_MasterProgress[5], {"0"})));
        lblElapsed->setText(Q(FormatLangText(Lang_MasterProgress[6], {"0:00:00"})));
        lblRemaining->setText(Q(Lang_MasterProgress[8]));
        const TDriveInfo* D = Drives ? Drives->Get(ADriveNumber) : nullptr;
        lblDrive->setText(D ? Q(D->Caption) : QString());
        lblSize->setText(Q(FormatLangText(Lang_MasterProgress[2], {FormatSize(Drives ? Drives->GetSize(ADriveNumber, false) : 0)})));
        ReportTaskbarProgressState(2);
        FAnalysePosition = 0;
        pbMain->setValue(0);
        lblProgress->setText("0%");
        ReportTaskbarProgressValue(0);
        FStartMs = SteadyNowMs();
        // A negative value means the clock is running; otherwise this is the moment at which it
        // was paused.
        FPausedMs = -1;
        lblElapsed->setVisible(ClockRuns());
        lblRemaining->setVisible(ClockRuns());
        if (ClockRuns())
            tmrTime->start(1000);
        tmrInfo->start();
    } catch (...) {
    }
}

// Maps the position of one analysis step into the whole run: with a base of 0.5 and a scale of
// 0.5, a position of 0.4 becomes 0.7. The result is held between 0 and 1.
void TfrmMasterProgress::SetAnalyseProgress(double APosition)
{
    double p = AnalyseProgressBase + APosition * AnalyseProgressScale;
    p = std::clamp(p, 0.0, 1.0);
    FAnalysePosition = p;
    if (p != 0) {
        // A running timer is not restarted. Frequent reports thus share one redraw per half
        // second, where restarting would put the redraw off as long as they kept coming. Zero
        // skips the wait, so a new start shows at once.
        if (!tmrProgress->isActive())
            tmrProgress->start();
    } else {
        UpdateBar();
    }
}

void TfrmMasterProgress::UpdateBar()
{
    // Whatever redraw was pending is covered by this one, including when it is called directly.
    tmrProgress->stop();
    // Cut, not rounded: 0.996 shows as 99, and 100 appears only when the position reaches 1.
    const int v = static_cast<int>(std::trunc(pbMain->maximum() * FAnalysePosition));
    if (v != pbMain->value()) {
        pbMain->setValue(v);
        lblProgress->setText(QString("%1%").arg(static_cast<int>(std::trunc(FAnalysePosition * 100))));
        ReportTaskbarProgressValue(v);
    }
}

void TfrmMasterProgress::UpdateCounters()
{
    const TMasterCounts C = MasterCounts(FDriveNumber);
    lblDrives->setText(Q(FormatLangText(Lang_MasterProgress[3], {FormatNumber(C.Drives)})));
    lblFolders->setText(Q(FormatLangText(Lang_MasterProgress[4], {FormatNumber(C.Folders)})));
    lblFiles->setText(Q(FormatLangText(Lang_MasterProgress[5], {FormatNumber(C.Files)})));
}

// Shows the elapsed and the estimated remaining time, then sets the delay until its next run.
void TfrmMasterProgress::TimeTick()
{
    // During a pause the moment of pausing replaces the present, so the elapsed time stands still.
    const double Now = FPausedMs >= 0 ? FPausedMs : SteadyNowMs();
    const double Elapsed = Now - FStartMs;
    lblElapsed->setText(Q(FormatLangText(Lang_MasterProgress[6], {FormatElapsed(Elapsed)})));
    int Next = 1;
    const std::int64_t r = RemainingSeconds(Elapsed, FAnalysePosition);
    // A negative value means there is no estimate. The label then keeps its text, and the next
    // tick comes after one second.
    if (r >= 0) {
        lblRemaining->setText(Q(FormatLangText(Lang_MasterProgress[7], {FormatRemainingTime(r)})));
        Next = NextRemainingInterval(r);
    }
    // The timer fires once per start, so leaving this out during a pause stops the clock;
    // TimeContinue starts it again.
    if (FPausedMs < 0 && ClockRuns())
        tmrTime->start(Next * 1000);
}

// A second pause in a row is ignored, so the first moment stays and no waiting time is counted.
// The counts go on being polled.
void TfrmMasterProgress::TimePause()
{
    if (FPausedMs >= 0)
        return;
    FPausedMs = SteadyNowMs();
    tmrTime->stop();
    frmSearchImage->SetMoving(false);
}

void TfrmMasterProgress::TimeContinue()
{
    if (FPausedMs < 0)
        return;
    frmSearchImage->SetMoving(true);
    // The start is moved on by the length of the pause. Started at 1000, paused at 5000 and
    // continued at 8000 ms, it becomes 4000, so 4000 ms have elapsed, as before the pause. This
    // must precede the reset of FPausedMs.
    FStartMs += SteadyNowMs() - FPausedMs;
    FPausedMs = -1;
    if (ClockRuns())
        tmrTime->start(1000);
}

void TfrmMasterProgress::CloseInfo()
{
    ReportTaskbarProgressState(0);
    // Positions run from 0 to 1, so with a base of 0 and a scale of 1 the 100 is cut to a full
    // bar. The call only schedules a redraw; UpdateBar then draws at once and cancels the timer.
    SetAnalyseProgress(100);
    UpdateBar();
    // The last poll may be up to an interval old, so the final counts are fetched once more before
    // the timer stops.
    UpdateCounters();
    frmSearchImage->SetMoving(false);
    tmrInfo->stop();
    tmrTime->stop();
}

// ---- Finish ----------------------------------------------------------------

TfrmMasterFinish::TfrmMasterFinish(QWidget* AParent) : QWidget(AParent)
{
    auto* Column = new QVBoxLayout(this);
    lblInfo = PlainLabel(this, true);
    lblDrives = PlainLabel(this);
    lblDrives->setObjectName("lblFinishDrives");
    lblFolders = PlainLabel(this);
    lblFolders->setObjectName("lblFinishFolders");
    lblFiles = PlainLabel(this);
    lblFiles->setObjectName("lblFinishFiles");
    for (QLabel* L : {lblInfo, lblDrives, lblFolders, lblFiles})
        Column->addWidget(L);
    Column->addStretch(1);
}

// Shows the result of the finished run. The drive count is filled in even when its line is hidden.
void TfrmMasterFinish::PrepareInfo(int ADriveNumber, bool AShowDrives)
{
    lblDrives->setVisible(AShowDrives);
    lblInfo->setText(Q(Lang_MasterAnalyseFinish[3]));
    // Read from the same source as the progress page, so both follow the same rules for folders
    // and empty partitions.
    const TMasterCounts C = MasterCounts(ADriveNumber);
    lblDrives->setText(Q(FormatLangText(Lang_MasterAnalyseFinish[4], {FormatNumber(C.Drives)})));
    lblFolders->setText(Q(FormatLangText(Lang_MasterAnalyseFinish[5], {FormatNumber(C.Folders)})));
    lblFiles->setText(Q(FormatLangText(Lang_MasterAnalyseFinish[6], {FormatNumber(C.Files)})));
}
