/*
 * Shows the properties of a drive, a file or the system in tabs, and lets the user correct them.
 * The constructor builds the pages once; FillPages then decides which of them apply, fills them
 * from the records and adds them as tabs. FFilling is set during a fill so that change handlers
 * can tell loaded values from typed ones. OK checks the edited pages and writes them to the live
 * records, while Reset refills the pages with detected values and leaves the records alone until
 * OK. ShowProperties runs the dialog and registers it in PropertiesDialog.
 */
#include "ui/dialogs/uProperties.h"

#include "core/e_uDrives.h"
#include "core/e_uFiles.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/e_uPaths.h"
#include "core/e_uSaveFile.h"
#include "core/e_uSourceGuard.h"
#include "core/e_uSystemInfo.h"
#include "core/uSettingVars.h"
#include "preview/uPreviewDetails.h"
#include "preview/ui/ATBinHex.h"
#include "raid/e_uRaid.h"
#include "raid/ui/uRaidManualRules.h"
#include "ui/dialogs/uRaidInfo.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uMessages.h"
#include "ui/main/uBitmaps.h"
#include "ui/main/uSystemIcons.h"
#include "ui/common/uNumericEdit.h"
#include "ui/dialogs/uGoto.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <tuple>

// Points to the dialog that ShowProperties is running, which lives on that function's stack. It
// serves both as the lock against a second dialog and as the target of PropertiesShowHint.
TfProperties* PropertiesDialog = nullptr;
// Supplies the preview rows of the details page for a file number. When it is unset, the page
// holds the general file rows alone.
std::function<std::vector<TDetail>(std::int32_t AFileNumber)> OnGetPreviewDetails;

namespace {

// The usage bar picture's width on the volume page.
constexpr int UsageBarWidth = 200;

// A drive's picture from the program's image lists (none before they exist).
QPixmap DrivePicture(int AIndex, int ASize)
{
    // A negative index gives an empty picture, so callers can pass -1 when the icon set does not
    // exist yet.
    if (!frGeneral || AIndex < 0)
        return {};
    return (ASize >= 32 ? frGeneral->ilFiles32 : frGeneral->ilFiles16).Get(AIndex);
}

QLabel* PictureLabel(QWidget* AParent, const char* AName)
{
    auto* L = new QLabel(AParent);
    L->setObjectName(AName);
    // The fixed size keeps the name field beside it in place even when there is no picture.
    L->setFixedSize(32, 32);
    return L;
}

using EngineHooks::MB_ICONINFORMATION;
using EngineHooks::MB_ICONWARNING;
using EngineHooks::MB_OK;

QString Q(const std::string& S) { return QString::fromStdString(S); }
QString LP(int AIndex) { return Q(Lang_s_Properties[AIndex]); }

// Makes the fields that show values without editing. The read-only flag also marks them for
// SetCutHints, and on the file page the object name is used to find the matching label.
QLineEdit* ReadOnlyEdit(QWidget* AParent, const char* AName)
{
    auto* E = new QLineEdit(AParent);
    E->setObjectName(AName);
    E->setReadOnly(true);
    E->setFrame(false);
    // Read-only fields blend with the page.
    QPalette P = E->palette();
    P.setColor(QPalette::Base, AParent ? AParent->palette().color(QPalette::Window) : QColor(Qt::white));
    E->setPalette(P);
    return E;
}

QTreeWidget* List(QWidget* AParent, const char* AName, int AColumns)
{
    auto* L = new QTreeWidget(AParent);
    L->setObjectName(AName);
    L->setColumnCount(AColumns);
    L->setRootIsDecorated(false);
    // All rows have the same height, so Qt need not measure each one, which matters for long
    // lists.
    L->setUniformRowHeights(true);
    return L;
}

// The first column (a drive's or member's caption) takes the width the
// other columns leave, so captions are not cut while the list has room.
void NameColumnTakesTheRoom(QTreeWidget* AList)
{
    AList->header()->setStretchLastSection(false);
    AList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
}

void FillCombo(QComboBox* ACombo, const TValueList& AList)
{
    // Clearing and refilling a combo box emits currentIndexChanged several times. A caller whose
    // handler marks the dialog as changed must hold FFilling during this call.
    ACombo->clear();
    for (std::int64_t V : AList.Values)
        ACombo->addItem(Q(std::to_string(V)), QVariant::fromValue<qlonglong>(V));
    ACombo->setCurrentIndex(AList.Selected);
}

std::int64_t ComboValue(const QComboBox* ACombo)
{
    // The number comes from the item's data, not from its text. No selection gives 0, which the
    // callers must not take for a real sector or cluster size.
    return ACombo->currentIndex() >= 0 ? ACombo->currentData().toLongLong() : 0;
}

// A label and its field in the next row of a grid.
QLabel* Row(QGridLayout* AGrid, QWidget* AParent, const char* AName, QWidget* AField, QWidget* ATwin = nullptr)
{
    // The row count is read before anything is added. An empty grid already reports one row, so
    // the first field goes to row 1 and row 0 is left for the picture and name.
    const int R = AGrid->rowCount();
    auto* L = new QLabel(AParent);
    // ApplyLanguage finds most labels by this name to give them their text, so a renamed label
    // would stay blank.
    L->setObjectName(AName);
    AGrid->addWidget(L, R, 0);
    // An editor and its read-only twin share one cell. The fill routines show one of the two, and
    // the visible one then takes the full width because a hidden widget takes no room in a layout.
    if (ATwin) {
        auto* Box = new QHBoxLayout;
        Box->setContentsMargins(0, 0, 0, 0);
        Box->addWidget(AField, 1);
        Box->addWidget(ATwin, 1);
        AGrid->addLayout(Box, R, 1);
    } else {
        AGrid->addWidget(AField, R, 1);
    }
    return L;
}

std::string StreamCaption(std::int64_t AType)
{
    char B[32];
    // A type of 128 is shown as 0x80. The longest result, 0x and sixteen digits with the closing
    // zero, takes 19 of the 32 bytes.
    std::snprintf(B, sizeof B, "0x%llX", static_cast<unsigned long long>(AType));
    return B;
}

}  // namespace

TfProperties::TfProperties(const TPropertiesInfo& AInfo, bool ACanEdit, QWidget* AParent)
    : QDialog(AParent), FPropertiesInfo(AInfo), FCanEdit(ACanEdit)
{
    setObjectName("fProperties");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* Column = new QVBoxLayout(this);
    pcMain = new QTabWidget(this);
    pcMain->setObjectName("pcMain");
    Column->addWidget(pcMain, 1);
    BuildVolumePage();
    BuildPhysicalPage();
    BuildRaidPage();
    BuildSystemPage();
    BuildFilePage();
    BuildDetailsPage();
    BuildStreamsPage();
    // The drive lists' design column widths, put back whenever the pages
    // are shown.
    for (QTreeWidget* L : {lvPhysicalDrives, lvSystemDrives, lvSystemPhysicalDrives}) {
        // Widths are stored by position, so this list of trees must keep the same order as the one
        // in FillPages that puts them back.
        std::vector<int> Widths;
        for (int C = 0; C < L->columnCount(); ++C)
            Widths.push_back(L->header()->sectionSize(C));
        FDesignColumns.push_back(std::move(Widths));
    }
    auto* Buttons = new QHBoxLayout;
    btnHelp = new QPushButton(this);
    btnHelp->setObjectName("btnHelp");
    btnReset = new QPushButton(this);
    btnReset->setObjectName("btnReset");
    // Reset stays hidden until a fill routine finds its page editable and shows it.
    btnReset->setVisible(false);
    btnOk = new QPushButton(this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    Buttons->addWidget(btnHelp);
    Buttons->addWidget(btnReset);
    Buttons->addStretch(1);
    Buttons->addWidget(btnOk);
    Buttons->addWidget(btnCancel);
    Column->addLayout(Buttons);
    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    connect(btnHelp, &QPushButton::clicked, this, [] { ShowHelpTopic("using_properties.htm"); });
    auto* actHelp = new QAction(this);
    actHelp->setShortcut(Qt::Key_F1);
    addAction(actHelp);
    connect(actHelp, &QAction::triggered, this, [] { ShowHelpTopic("using_properties.htm"); });
    connect(pcMain, &QTabWidget::currentChanged, this, [this] {
        // Removing and adding tabs during a fill changes the current tab many times. FillPages
        // does the same updates itself once all tabs are in place.
        if (FFilling)
            return;
        UpdateCaption();
        UpdateReset();
        if (pcMain->currentWidget() == tsDetails)
            FillDetails();
        // The page's fields have their widths once it is laid out.
        QMetaObject::invokeMethod(this, [this] { SetCutHints(); }, Qt::QueuedConnection);
        // The streams page needs 690 pixels; leaving it gives the width back.
        if (pcMain->currentWidget() == tsADS) {
            // A dialog 500 pixels wide is remembered as 500 and widened. One that is already 690
            // or wider records nothing, so leaving the page does not resize it.
            if (width() < 690) {
                FWidthBeforeStreams = width();
                resize(690, height());
            }
        } else if (FWidthBeforeStreams > 0) {
            resize(FWidthBeforeStreams, height());
            FWidthBeforeStreams = 0;
        }
    });
    // The texts come before the size, because sizeHint depends on them. The dialog then opens at
    // least 460 by 480 pixels.
    ApplyLanguage();
    resize(std::max(sizeHint().width(), 460), std::max(sizeHint().height(), 480));
    iDefaultFormWidth = width();
}

TfProperties::~TfProperties()
{
    // Child widgets are deleted by the QWidget destructor, after this class's own members are
    // gone. The viewer's read callback uses ADS, so the viewer is closed while that list still
    // exists.
    if (ADSViewer)
        ADSViewer->Close(false);
}

// ---- Building -------------------------------------------------------------

void TfProperties::BuildVolumePage()
{
    tsHardDrive = new QWidget(this);
    // A child widget that was not hidden explicitly would appear in the dialog's corner together
    // with the dialog. The other pages are hidden for the same reason until the tab control shows
    // them.
    tsHardDrive->hide();
    tsHardDrive->setObjectName("tsHardDrive");
    auto* G = new QGridLayout(tsHardDrive);
    imgHardDrive = PictureLabel(tsHardDrive, "imgHardDrive");
    edHardName = ReadOnlyEdit(tsHardDrive, "edHardName");
    auto* HardNameBox = new QHBoxLayout;
    HardNameBox->addWidget(imgHardDrive);
    HardNameBox->addWidget(edHardName, 1);
    G->addLayout(HardNameBox, 0, 0, 1, 2);
    edHardType = ReadOnlyEdit(tsHardDrive, "edHardType");
    Row(G, tsHardDrive, "lblHardType", edHardType);
    cbHardFileSystem = new QComboBox(tsHardDrive);
    cbHardFileSystem->setObjectName("cbHardFileSystem");
    edHardFileSystemRO = ReadOnlyEdit(tsHardDrive, "edHardFileSystemRO");
    Row(G, tsHardDrive, "lblHardFileSystem", cbHardFileSystem, edHardFileSystemRO);
    edHardSize = ReadOnlyEdit(tsHardDrive, "edHardSize");
    Row(G, tsHardDrive, "lblHardSize", edHardSize);
    edHardUsed = ReadOnlyEdit(tsHardDrive, "edHardUsed");
    // The program's usage bar picture (its hint gives the used share).
    imgHardUsed = new QLabel(tsHardDrive);
    imgHardUsed->setObjectName("imgHardUsed");
    // The label has exactly the size of the picture, since ShowUsageBar is given the same width
    // when the page is filled.
    imgHardUsed->setFixedSize(UsageBarWidth, UsageBarHeight);
    auto* UsedBox = new QHBoxLayout;
    UsedBox->setContentsMargins(0, 0, 0, 0);
    UsedBox->addWidget(edHardUsed, 1);
    UsedBox->addWidget(imgHardUsed);
    UsedBox->addStretch(0);  // takes the room while the bar shows
    auto* UsedLabel = new QLabel(tsHardDrive);
    UsedLabel->setObjectName("lblHardUsed");
    // The row number is kept because adding the label makes the grid one row longer; a second
    // rowCount call would put the field below its label.
    const int UsedRow = G->rowCount();
    G->addWidget(UsedLabel, UsedRow, 0);
    G->addLayout(UsedBox, UsedRow, 1);
    edHardFree = ReadOnlyEdit(tsHardDrive, "edHardFree");
    Row(G, tsHardDrive, "lblHardFree", edHardFree);
    edHardFirstSector = new TNumericEdit(tsHardDrive);
    edHardFirstSector->setObjectName("edHardFirstSector");
    edHardFirstSector->DigitsOnly = true;
    Row(G, tsHardDrive, "lblHardFirstSector", edHardFirstSector);
    edHardSectorsCount = new TNumericEdit(tsHardDrive);
    edHardSectorsCount->setObjectName("edHardSectorsCount");
    edHardSectorsCount->DigitsOnly = true;
    Row(G, tsHardDrive, "lblHardSectorsCount", edHardSectorsCount);
    cbHardBytesPerSector = new QComboBox(tsHardDrive);
    cbHardBytesPerSector->setObjectName("cbHardBytesPerSector");
    edHardBytesPerSectorRO = ReadOnlyEdit(tsHardDrive, "edHardBytesPerSectorRO");
    Row(G, tsHardDrive, "lblHardBytesPerSector", cbHardBytesPerSector, edHardBytesPerSectorRO);
    cbHardSectorsPerCluster = new QComboBox(tsHardDrive);
    cbHardSectorsPerCluster->setObjectName("cbHardSectorsPerCluster");
    edHardSectorsPerClusterRO = ReadOnlyEdit(tsHardDrive, "edHardSectorsPerClusterRO");
    lblHardSectorsPerCluster =
        Row(G, tsHardDrive, "lblHardSectorsPerCluster", cbHardSectorsPerCluster, edHardSectorsPerClusterRO);
    edHardClusterSize = ReadOnlyEdit(tsHardDrive, "edHardClusterSize");
    lblHardClusterSize = Row(G, tsHardDrive, "lblHardClusterSize", edHardClusterSize);
    // The empty row after the last field takes the spare height, so the fields stay together at
    // the top.
    G->setRowStretch(G->rowCount(), 1);
    G->setColumnStretch(1, 1);
    // Shared by the page's editors: a value put in by a fill is not a change, one entered by the
    // user is.
    auto Changed = [this] {
        if (!FFilling)
            blnPropertiesChanged = true;
    };
    connect(cbHardFileSystem, &QComboBox::currentIndexChanged, this, [this, Changed] {
        // The labels follow the file system during a fill as well; only the change mark depends on
        // who made the change.
        UpdateVolumeLabels();
        Changed();
    });
    for (QComboBox* C : {cbHardBytesPerSector, cbHardSectorsPerCluster})
        connect(C, &QComboBox::currentIndexChanged, this, [this, Changed] {
            UpdateClusterSize();
            Changed();
        });
    for (TNumericEdit* E : {edHardFirstSector, edHardSectorsCount})
        E->OnValueChanged = [this, Changed, E] {
            // WriteVolumePage marks a number it refuses. The mark goes away as soon as the value
            // is edited, and the next OK checks it again.
            E->SetRefused(false);
            Changed();
        };
}

void TfProperties::BuildPhysicalPage()
{
    tsPhysicalDrive = new QWidget(this);
    tsPhysicalDrive->hide();
    tsPhysicalDrive->setObjectName("tsPhysicalDrive");
    auto* G = new QGridLayout(tsPhysicalDrive);
    cbPhysicalName = new QComboBox(tsPhysicalDrive);
    cbPhysicalName->setObjectName("cbPhysicalName");
    edPhysicalName = ReadOnlyEdit(tsPhysicalDrive, "edPhysicalName");
    imgPhysicalDrive = PictureLabel(tsPhysicalDrive, "imgPhysicalDrive");
    auto* NameBox = new QHBoxLayout;
    // The name has two controls in one row: the combo box is shown for two or more disks and the
    // plain field otherwise. FillPhysicalPage chooses between them.
    NameBox->addWidget(imgPhysicalDrive);
    NameBox->addWidget(cbPhysicalName, 1);
    NameBox->addWidget(edPhysicalName, 1);
    G->addLayout(NameBox, 0, 0, 1, 2);
    edPhysicalType = ReadOnlyEdit(tsPhysicalDrive, "edPhysicalType");
    Row(G, tsPhysicalDrive, "lblPhysicalType", edPhysicalType);
    edPhysicalSize = ReadOnlyEdit(tsPhysicalDrive, "edPhysicalSize");
    Row(G, tsPhysicalDrive, "lblPhysicalSize", edPhysicalSize);
    edPhysicalSectorsCount = new TNumericEdit(tsPhysicalDrive);
    edPhysicalSectorsCount->setObjectName("edPhysicalSectorsCount");
    edPhysicalSectorsCount->DigitsOnly = true;
    Row(G, tsPhysicalDrive, "lblPhysicalSectorsCount", edPhysicalSectorsCount);
    cbPhysicalBytesPerSector = new QComboBox(tsPhysicalDrive);
    cbPhysicalBytesPerSector->setObjectName("cbPhysicalBytesPerSector");
    edPhysicalBytesPerSectorRO = ReadOnlyEdit(tsPhysicalDrive, "edPhysicalBytesPerSectorRO");
    Row(G, tsPhysicalDrive, "lblPhysicalBytesPerSector", cbPhysicalBytesPerSector, edPhysicalBytesPerSectorRO);
    edPhysicalSerial = ReadOnlyEdit(tsPhysicalDrive, "edPhysicalSerial");
    Row(G, tsPhysicalDrive, "lblPhysicalSerial", edPhysicalSerial);
    lblPhysicalDrives = new QLabel(tsPhysicalDrive);
    lblPhysicalDrives->setObjectName("lblPhysicalDrives");
    G->addWidget(lblPhysicalDrives, G->rowCount(), 0, 1, 2);
    lvPhysicalDrives = List(tsPhysicalDrive, "lvPhysicalDrives", 2);
    NameColumnTakesTheRoom(lvPhysicalDrives);
    const int ListRow = G->rowCount();
    G->addWidget(lvPhysicalDrives, ListRow, 0, 1, 2);
    G->setRowStretch(ListRow, 1);
    G->setRowStretch(ListRow + 1, 1);  // a mounted image hides the list
    G->setColumnStretch(1, 1);
    connect(cbPhysicalName, &QComboBox::currentIndexChanged, this, [this] {
        // Picking another disk reloads the fields below. During a fill this is skipped, because
        // FillPhysicalPage loads the chosen disk itself after the names are complete.
        if (!FFilling)
            FillPhysicalDrive(ChosenPhysical());
    });
    connect(cbPhysicalBytesPerSector, &QComboBox::currentIndexChanged, this, [this] {
        if (!FFilling)
            blnPropertiesChanged = true;
    });
    edPhysicalSectorsCount->OnValueChanged = [this] {
        edPhysicalSectorsCount->SetRefused(false);
        if (!FFilling)
            blnPropertiesChanged = true;
    };
}

void TfProperties::BuildRaidPage()
{
    tsRaid = new QWidget(this);
    tsRaid->hide();
    tsRaid->setObjectName("tsRaid");
    auto* G = new QGridLayout(tsRaid);
    auto Combo = [this](const char* AName) {
        auto* C = new QComboBox(tsRaid);
        C->setObjectName(AName);
        return C;
    };
    cbRaidType = Combo("cbRaidType");
    cbRaidBlockOrder = Combo("cbRaidBlockOrder");
    cbRaidBlockSize = Combo("cbRaidBlockSize");
    cbRaidDisksInGroup = Combo("cbRaidDisksInGroup");
    cbRaidParityGroupOffset = Combo("cbRaidParityGroupOffset");
    edRaidRotateParityEdit = new TNumericEdit(tsRaid);
    edRaidRotateParityEdit->setObjectName("edRaidRotateParityEdit");
    edRaidRotateParityEdit->DigitsOnly = true;
    edRaidRotateParityEdit->setPlaceholderText(Q(Lang_e_Raid[8]));
    // Each entry joins a read-only field with its editor. The address of the member pointer is
    // stored so that the loop below can create the field and assign it.
    const std::tuple<QLineEdit**, const char*, QWidget*> Fields[] = {
        {&edRaidType, "edRaidType", cbRaidType},
        {&edRaidBlockOrder, "edRaidBlockOrder", cbRaidBlockOrder},
        {&edRaidBlockSize, "edRaidBlockSize", cbRaidBlockSize},
        {&edRaidDisksInGroup, "edRaidDisksInGroup", cbRaidDisksInGroup},
        {&edRaidParityGroupOffset, "edRaidParityGroupOffset", cbRaidParityGroupOffset},
        {&edRaidRotateParity, "edRaidRotateParity", edRaidRotateParityEdit}};
    // The captions are taken from consecutive language entries, 17 for the type up to 22 for the
    // parity rotation. The order of the table above must follow them.
    int Entry = 17;
    for (const auto& [Field, Name, Editor] : Fields) {
        *Field = ReadOnlyEdit(tsRaid, Name);
        Row(G, tsRaid, "lblRaid", Editor, *Field)->setText(Q(Lang_e_Raid[Entry++]));
    }
    pnRaidStatus = new QWidget(tsRaid);
    pnRaidStatus->setObjectName("pnRaidStatus");
    auto* S = new QHBoxLayout(pnRaidStatus);
    S->setContentsMargins(0, 0, 0, 0);
    S->addWidget(new QLabel(Q(Lang_e_Raid[23]), pnRaidStatus));
    edRaidStatus = ReadOnlyEdit(pnRaidStatus, "edRaidStatus");
    S->addWidget(edRaidStatus, 1);
    G->addWidget(pnRaidStatus, G->rowCount(), 0, 1, 2);
    G->addWidget(new QLabel(Q(Lang_e_Raid[24]), tsRaid), G->rowCount(), 0, 1, 2);
    lvRaidDrives = List(tsRaid, "lvRaidDrives", 4);
    lvRaidDrives->setHeaderLabels({LP(42), Q(Lang_e_Raid[25]), Q(Lang_e_Raid[26]), LP(43)});
    // Several members can be selected and moved together, while editing an offset or size needs
    // exactly one.
    lvRaidDrives->setSelectionMode(QAbstractItemView::ExtendedSelection);
    NameColumnTakesTheRoom(lvRaidDrives);
    const int ListRow = G->rowCount();
    G->addWidget(lvRaidDrives, ListRow, 0, 1, 2);
    G->setRowStretch(ListRow, 1);
    // The selected member's offset and size in bytes, also edited in the
    // member options dialog (Ctrl+O).
    auto* Member = new QHBoxLayout;
    edRaidDiskOffset = new TNumericEdit(tsRaid);
    edRaidDiskOffset->setObjectName("edRaidDiskOffset");
    edRaidDiskOffset->DigitsOnly = true;
    edRaidDiskSize = new TNumericEdit(tsRaid);
    edRaidDiskSize->setObjectName("edRaidDiskSize");
    edRaidDiskSize->DigitsOnly = true;
    Member->addWidget(new QLabel(Q(Lang_e_Raid[26]), tsRaid));
    Member->addWidget(edRaidDiskOffset, 1);
    Member->addWidget(new QLabel(LP(43), tsRaid));
    Member->addWidget(edRaidDiskSize, 1);
    G->addLayout(Member, G->rowCount(), 0, 1, 2);
    G->setColumnStretch(1, 1);
    actRaidEditInfo = new QAction(Q(Lang_e_Raid[27]), this);
    actRaidEditInfo->setObjectName("actRaidEditInfo");
    actRaidEditInfo->setShortcut(QKeySequence("Ctrl+O"));
    // The shortcut works only while the member list has the focus. The same holds for Ctrl+Up and
    // Ctrl+Down below, so the keys keep their usual meaning in other fields.
    actRaidEditInfo->setShortcutContext(Qt::WidgetShortcut);
    lvRaidDrives->addAction(actRaidEditInfo);
    connect(actRaidEditInfo, &QAction::triggered, this, [this] { EditSelectedRaidDisk(); });
    actRaidUp = new QAction(Q(Lang_e_Raid[28]), this);
    actRaidUp->setShortcut(QKeySequence("Ctrl+Up"));
    actRaidDown = new QAction(Q(Lang_e_Raid[29]), this);
    actRaidDown->setShortcut(QKeySequence("Ctrl+Down"));
    for (QAction* A : {actRaidUp, actRaidDown}) {
        A->setShortcutContext(Qt::WidgetShortcut);
        lvRaidDrives->addAction(A);
    }
    lvRaidDrives->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(actRaidUp, &QAction::triggered, this, [this] { MoveSelectedRaidDisks(true); });
    connect(actRaidDown, &QAction::triggered, this, [this] { MoveSelectedRaidDisks(false); });
    connect(lvRaidDrives, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateRaidActions(); });
    auto Changed = [this] {
        if (!FFilling)
            blnPropertiesChanged = true;
    };
    connect(cbRaidType, &QComboBox::currentIndexChanged, this, [this, Changed] {
        if (FFilling)
            return;
        // The lists that depend on the type are rebuilt under FFilling, so their signals do not
        // count as edits. The flag is cleared before Changed runs, because Changed does nothing
        // while it is set.
        FFilling = true;
        FillRaidLists(static_cast<TRaidType>(cbRaidType->currentData().toInt()));
        FFilling = false;
        Changed();
    });
    for (QComboBox* C : {cbRaidBlockOrder, cbRaidBlockSize, cbRaidDisksInGroup, cbRaidParityGroupOffset})
        connect(C, &QComboBox::currentIndexChanged, this, Changed);
    // Up and Down (and the up-down control) step the count with "none"
    // counting as 1, so that Up from none gives 2.
    edRaidRotateParityEdit->installEventFilter(this);
    udRaidRotateParity = NewStepButtons(tsRaid, "udRaidRotateParity", [this](int AStep) { StepRaidRotateParity(AStep); });
    // The editor shares its row's box with its read-only twin: the control
    // goes right after the editor in that box (left out of every layout it
    // sat at the page's top left corner, over the first row's caption).
    for (int i = 0; i < G->count(); ++i)
        if (auto* Box = qobject_cast<QBoxLayout*>(G->itemAt(i)->layout()))
            if (const int At = Box->indexOf(edRaidRotateParityEdit); At >= 0) {
                // This works only after the rows have been built, since the search relies on the
                // editor already lying in its shared box.
                Box->insertWidget(At + 1, udRaidRotateParity);
                break;
            }
    edRaidRotateParityEdit->OnValueChanged = [this, Changed] {
        if (edRaidRotateParityEdit->Value() == 0)
            edRaidRotateParityEdit->clear();  // 0 reads as none
        Changed();
    };
    auto MemberChanged = [this, Changed] {
        const QList<QTreeWidgetItem*> Sel = lvRaidDrives->selectedItems();
        // While UpdateRaidActions loads a newly selected member, one editor can hold the new value
        // and the other still the old one. Storing at that moment would mix two members, so the
        // handler leaves during a fill. It also needs a single selected row.
        if (FFilling || Sel.size() != 1)
            return;
        const int I = Sel.first()->data(0, Qt::UserRole).toInt();
        if (I < 0 || static_cast<std::size_t>(I) >= FRaidDisks.size())
            return;
        TRaidDisk& M = FRaidDisks[static_cast<std::size_t>(I)];
        // The comparison comes before the assignment, so a notification that brings the same
        // values does not mark the dialog as changed.
        if (M.Offset != edRaidDiskOffset->Value() || M.Size != edRaidDiskSize->Value())
            Changed();
        M.Offset = edRaidDiskOffset->Value();
        M.Size = edRaidDiskSize->Value();
        // An offset of zero is shown as an empty cell and a size of zero as 0, as in
        // FillRaidDisks, so an edited row looks the same as a freshly filled one.
        Sel.first()->setText(2, M.Offset > 0 ? Q(FormatNumber(M.Offset)) : QString());
        Sel.first()->setText(3, M.Size > 0 ? Q(FormatDiskSize(M.Size)) : QString("0"));
    };
    edRaidDiskOffset->OnValueChanged = MemberChanged;
    edRaidDiskSize->OnValueChanged = MemberChanged;
}

void TfProperties::BuildSystemPage()
{
    tsSystem = new QWidget(this);
    tsSystem->hide();
    tsSystem->setObjectName("tsSystem");
    auto* G = new QGridLayout(tsSystem);
    imgSystem = PictureLabel(tsSystem, "imgSystem");
    G->addWidget(imgSystem, 0, 0, 1, 2);
    edSystemOS = ReadOnlyEdit(tsSystem, "edSystemOS");
    Row(G, tsSystem, "lblSystemOS", edSystemOS);
    edSystemComputer = ReadOnlyEdit(tsSystem, "edSystemComputer");
    Row(G, tsSystem, "lblSystemComputer", edSystemComputer);
    edSystemUser = ReadOnlyEdit(tsSystem, "edSystemUser");
    Row(G, tsSystem, "lblSystemUser", edSystemUser);
    auto* Links = new QHBoxLayout;
    lblSystemList = new QLabel(tsSystem);
    lblSystemList->setObjectName("lblSystemList");
    lblSystemDrives = new QPushButton(tsSystem);
    lblSystemDrives->setObjectName("lblSystemDrives");
    // The two flat buttons work as links that switch between the lists below them.
    lblSystemDrives->setFlat(true);
    lblSystemPhysicalDrives = new QPushButton(tsSystem);
    lblSystemPhysicalDrives->setObjectName("lblSystemPhysicalDrives");
    lblSystemPhysicalDrives->setFlat(true);
    Links->addWidget(lblSystemList, 1);
    Links->addWidget(lblSystemDrives);
    Links->addWidget(lblSystemPhysicalDrives);
    G->addLayout(Links, G->rowCount(), 0, 1, 2);
    lvSystemDrives = List(tsSystem, "lvSystemDrives", 2);
    lvSystemPhysicalDrives = List(tsSystem, "lvSystemPhysicalDrives", 2);
    NameColumnTakesTheRoom(lvSystemDrives);
    NameColumnTakesTheRoom(lvSystemPhysicalDrives);
    // Both lists have their own grid row, and ShowSystemDrives hides one of them, so the visible
    // list appears in the same place.
    const int R = G->rowCount();
    G->addWidget(lvSystemDrives, R, 0, 1, 2);
    G->addWidget(lvSystemPhysicalDrives, R + 1, 0, 1, 2);
    G->setColumnStretch(1, 1);
    connect(lblSystemDrives, &QPushButton::clicked, this, [this] { ShowSystemDrives(true); });
    connect(lblSystemPhysicalDrives, &QPushButton::clicked, this, [this] { ShowSystemDrives(false); });
}

void TfProperties::BuildFilePage()
{
    tsFile = new QWidget(this);
    tsFile->hide();
    tsFile->setObjectName("tsFile");
    auto* G = new QGridLayout(tsFile);
    edFileName = ReadOnlyEdit(tsFile, "edFileName");
    imgFile = PictureLabel(tsFile, "imgFile");
    auto* FileNameBox = new QHBoxLayout;
    FileNameBox->addWidget(imgFile);
    FileNameBox->addWidget(edFileName, 1);
    G->addLayout(FileNameBox, 0, 0, 1, 2);
    const std::pair<QLineEdit**, const char*> Top[] = {{&edFileType, "edFileType"},
                                                      {&edFileStatus, "edFileStatus"},
                                                      {&edFileLocation, "edFileLocation"}};
    for (const auto& [F, N] : Top) {
        *F = ReadOnlyEdit(tsFile, N);
        // Skipping the first two letters turns edFileType into lblFileType. ApplyLanguage and
        // FillFilePage look the labels up by these names.
        Row(G, tsFile, (std::string("lbl") + (N + 2)).c_str(), *F);
    }
    edFileSize = ReadOnlyEdit(tsFile, "edFileSize");
    edChangeFileSize = new TNumericEdit(tsFile);
    edChangeFileSize->setObjectName("edChangeFileSize");
    edChangeFileSize->DigitsOnly = true;
    // The size editor starts hidden and shares its cell with the read-only size.
    edChangeFileSize->setVisible(false);
    sbtnChangeFileSize = new QToolButton(tsFile);
    sbtnChangeFileSize->setObjectName("sbtnChangeFileSize");
    sbtnChangeFileSize->setText("...");
    auto* SizeBox = new QHBoxLayout;
    SizeBox->setContentsMargins(0, 0, 0, 0);
    SizeBox->addWidget(edFileSize, 1);
    SizeBox->addWidget(edChangeFileSize, 1);
    SizeBox->addWidget(sbtnChangeFileSize);
    auto* lblFileSize = new QLabel(tsFile);
    lblFileSize->setObjectName("lblFileSize");
    const int SR = G->rowCount();
    G->addWidget(lblFileSize, SR, 0);
    G->addLayout(SizeBox, SR, 1);
    const std::pair<QLineEdit**, const char*> Rest[] = {
        {&edFileSizeOnDisk, "edFileSizeOnDisk"}, {&edFileCreated, "edFileCreated"},
        {&edFileModified, "edFileModified"},     {&edFileAccessed, "edFileAccessed"},
        {&edFileAttributes, "edFileAttributes"}};
    for (const auto& [F, N] : Rest) {
        *F = ReadOnlyEdit(tsFile, N);
        Row(G, tsFile, (std::string("lbl") + (N + 2)).c_str(), *F);
    }
    G->setRowStretch(G->rowCount(), 1);
    G->setColumnStretch(1, 1);
    // The button toggles between the size and its editor; leaving the
    // editor through it shows what was typed as the new size.
    connect(sbtnChangeFileSize, &QToolButton::clicked, this, [this] {
        if (!edChangeFileSize->isVisible()) {
            edFileSize->setVisible(false);
            edChangeFileSize->setVisible(true);
            edChangeFileSize->setFocus();
            // While the editor is open, OK is not the default button, so Enter finishes the size
            // instead of closing the dialog.
            btnOk->setDefault(false);
            return;
        }
        // Invalid text is not taken over: the editor closes and the read-only field goes on
        // showing the earlier size.
        if (edChangeFileSize->IsValid()) {
            edFileSize->setText(Q(FormatSizeWithBytes(edChangeFileSize->Value())));
            edChangeFileSize->SetFormattedValue(edChangeFileSize->Value());
        }
        edChangeFileSize->setVisible(false);
        edFileSize->setVisible(true);
        btnOk->setDefault(true);
    });
    edChangeFileSize->installEventFilter(this);
    edChangeFileSize->OnValueChanged = [this] {
        // A typed size sets two flags. The general one guards OK during an analysis, and
        // FFileSizeChanged tells WriteFilePage that the size itself is to be written.
        if (!FFilling) {
            blnPropertiesChanged = true;
            FFileSizeChanged = true;
        }
    };
}

// Finds the stream under the mouse through the index stored in its row. An empty result means that
// there is no hint at this place.
QString TfProperties::StreamListHint(const QPoint& APos) const
{
    const QTreeWidgetItem* Item = lvADS->itemAt(APos);
    if (!Item)
        return QString();
    const int Index = Item->data(0, Qt::UserRole).toInt();
    if (Index < 0 || static_cast<std::size_t>(Index) >= ADS.size())
        return QString();
    const TNamedStream& S = ADS[static_cast<std::size_t>(Index)];
    const int Column = lvADS->columnAt(APos.x());
    // The first column shows the type in hexadecimal and the hint gives it in decimal: 128 for
    // 0x80.
    if (Column == 0)
        return Q(std::to_string(S.Type));
    // The hint on the size column gives the bytes only from 1024 upwards.
    if (Column == 2 && S.Size >= 1024)
        return Q(FormatBytes(S.Size));
    return QString();
}

// Answers for the open dialog whether a control is one of its own. The result is false without a
// dialog or for a foreign control; true means that the caller should use AHint as it stands.
bool PropertiesShowHint(const QObject* AControl, const QPoint& APos, QString& AHint)
{
    TfProperties* D = PropertiesDialog;
    if (!D || !AControl)
        return false;
    if (AControl == D->lvADS || AControl == D->lvADS->viewport()) {
        AHint = D->StreamListHint(APos);
        return true;
    }
    // The hex viewer is recognised as well, but AHint is left untouched for it.
    return AControl == D->ADSViewer || AControl == D->ADSViewer->viewport();
}

bool TfProperties::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // The parity field's keys are handled first; a true result means that the step was made and
    // the key is used up.
    if (RaidRotateParityKey(AWatched, AEvent))
        return true;
    // This filter starts working with the RAID page, which is built before the streams page, so
    // the list may not exist yet when an event arrives.
    if (lvADS && AWatched == lvADS->viewport() && AEvent->type() == QEvent::ToolTip) {
        auto* Help = static_cast<QHelpEvent*>(AEvent);
        // The open dialog's hint routine; a dialog not registered as the
        // open one (a test's own) answers for itself.
        QString Hint;
        if (PropertiesDialog != this)
            Hint = StreamListHint(Help->pos());
        else
            PropertiesShowHint(AWatched, Help->pos(), Hint);
        if (Hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(Help->globalPos(), Hint, lvADS->viewport());
        // The event ends here, so the list does not show a tooltip of its own over this one.
        return true;
    }
    if (AWatched == edChangeFileSize && edChangeFileSize) {
        switch (AEvent->type()) {
        // Focus decides whether Enter belongs to the size editor or to OK, also when the user
        // clicks into or out of the editor without using the size button.
        case QEvent::FocusIn:
            btnOk->setDefault(false);
            break;
        case QEvent::FocusOut:
            btnOk->setDefault(true);
            break;
        case QEvent::KeyPress: {
            const int Key = static_cast<QKeyEvent*>(AEvent)->key();
            if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
                // Enter acts as the size button.
                sbtnChangeFileSize->click();
                // Swallowing the key keeps it from the dialog, which would otherwise treat Enter
                // as a press of its default button.
                return true;
            }
            if (Key == Qt::Key_Escape) {
                // Back to the read-only size; the text stays as typed.
                edChangeFileSize->setVisible(false);
                edFileSize->setVisible(true);
                btnOk->setDefault(true);
                // Without this the dialog would receive Escape and close.
                return true;
            }
            break;
        }
        case QEvent::ShortcutOverride: {
            // Esc and Enter reach the editor before any shortcut of the dialog.
            const int Key = static_cast<QKeyEvent*>(AEvent)->key();
            if (Key == Qt::Key_Escape || Key == Qt::Key_Return || Key == Qt::Key_Enter) {
                // Accepting the override makes Qt deliver the key as an ordinary KeyPress, which
                // the case above then handles.
                AEvent->accept();
                return false;
            }
            break;
        }
        default: break;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfProperties::BuildDetailsPage()
{
    tsDetails = new QWidget(this);
    tsDetails->hide();
    tsDetails->setObjectName("tsDetails");
    auto* V = new QVBoxLayout(tsDetails);
    lvDetails = new QTreeWidget(tsDetails);
    lvDetails->setObjectName("lvDetails");
    lvDetails->setColumnCount(2);
    // Groups are headings over their rows, always open.
    lvDetails->setRootIsDecorated(false);
    // The user cannot fold the groups; FillDetails still opens them from code with expandAll.
    lvDetails->setItemsExpandable(false);
    lvDetails->setExpandsOnDoubleClick(false);
    V->addWidget(lvDetails);
}

void TfProperties::BuildStreamsPage()
{
    tsADS = new QWidget(this);
    tsADS->hide();
    tsADS->setObjectName("tsADS");
    auto* V = new QVBoxLayout(tsADS);
    cbShowSystemADS = new QCheckBox(tsADS);
    cbShowSystemADS->setObjectName("cbShowSystemADS");
    // The box takes the stored setting before its signal is connected, so this does not start a
    // refill of a list that is not built yet.
    cbShowSystemADS->setChecked(PropertiesSystemAttributes);
    V->addWidget(cbShowSystemADS);
    lblNoStreams = new QLabel(tsADS);
    lblNoStreams->setObjectName("lblNoStreams");
    lblNoStreams->setAlignment(Qt::AlignCenter);
    V->addWidget(lblNoStreams);
    auto* Split = new QSplitter(Qt::Vertical, tsADS);
    lvADS = List(Split, "lvADS", 4);
    Split->addWidget(lvADS);
    auto* HexBox = new QWidget(Split);
    auto* HV = new QVBoxLayout(HexBox);
    HV->setContentsMargins(0, 0, 0, 0);
    auto* Bar = new QHBoxLayout;
    btnADSGoTo = new QPushButton(HexBox);
    btnADSGoTo->setObjectName("btnADSGoTo");
    btnADSSave = new QPushButton(HexBox);
    btnADSSave->setObjectName("btnADSSave");
    cbADSEncoding = new QComboBox(HexBox);
    cbADSEncoding->setObjectName("cbADSEncoding");
    Bar->addWidget(btnADSGoTo);
    Bar->addWidget(btnADSSave);
    Bar->addStretch(1);
    Bar->addWidget(cbADSEncoding);
    HV->addLayout(Bar);
    ADSViewer = new TATBinHex(HexBox);
    ADSViewer->setObjectName("ADSViewer");
    ADSViewer->setFrameShape(QFrame::NoFrame);
    ADSViewer->TextColorBackOffset = QColor(0xF5, 0xF6, 0xF7);
    ADSViewer->TextColorLines = QColor(0xF7, 0xF7, 0xF7);
    ADSViewer->FillEncodingsList(cbADSEncoding, "--------------------");
    HV->addWidget(ADSViewer, 1);
    Split->addWidget(HexBox);
    V->addWidget(Split, 1);
    actADSGoTo = new QAction(this);
    actADSGoTo->setShortcut(QKeySequence("Ctrl+G"));
    actADSSave = new QAction(this);
    actADSSave->setShortcut(QKeySequence("Ctrl+S"));
    // The same two actions serve the page's shortcuts and the viewer's context menu, and the save
    // action also the list's menu.
    tsADS->addAction(actADSGoTo);
    tsADS->addAction(actADSSave);
    ADSViewer->setContextMenuPolicy(Qt::ActionsContextMenu);
    ADSViewer->addAction(actADSGoTo);
    ADSViewer->addAction(actADSSave);
    lvADS->setContextMenuPolicy(Qt::ActionsContextMenu);
    lvADS->viewport()->installEventFilter(this);
    lvADS->addAction(actADSSave);
    connect(actADSGoTo, &QAction::triggered, this, [this] { actADSGoToExecute(); });
    connect(actADSSave, &QAction::triggered, this, [this] { actADSSaveExecute(); });
    // The buttons trigger the actions instead of calling the routines, so every way in passes
    // through the same code.
    connect(btnADSGoTo, &QPushButton::clicked, actADSGoTo, &QAction::trigger);
    connect(btnADSSave, &QPushButton::clicked, actADSSave, &QAction::trigger);
    connect(lvADS, &QTreeWidget::itemSelectionChanged, this, [this] { ShowStream(); });
    connect(cbShowSystemADS, &QCheckBox::toggled, this, [this](bool AOn) {
        // The choice goes into the shared setting, so the next dialog opens with it. The list is
        // then rebuilt and the selected stream kept if it is still shown.
        PropertiesSystemAttributes = AOn;
        FillStreamList(false);
    });
    ADSViewer->SetOnReadBuffer([this](std::uint8_t* ABuffer, std::int32_t ACount, std::uint32_t& ARead,
                                      std::int64_t APos) -> bool {
        // Reads the selected stream; a short read is padded with zeros.
        ARead = 0;
        // The callback asks for the selected stream on each read, so the viewer itself never needs
        // to know which stream it shows.
        const int S = SelectedStream();
        const TFile* F = GetFile();
        // Without a stream, a file or a positive count nothing is read, and ARead stays 0.
        if (S < 0 || !F || ACount <= 0)
            return false;
        TFileData Data;
        ReadFileData(Data, *F, ADS[static_cast<std::size_t>(S)].Number, APos, ACount);
        // If 512 bytes are asked for and 300 arrive, the buffer holds 300 bytes followed by 212
        // zeros and ARead is 300. The minimum also keeps a longer answer from running past the
        // buffer.
        const std::size_t N = std::min<std::size_t>(Data.size(), static_cast<std::size_t>(ACount));
        std::fill_n(ABuffer, ACount, std::uint8_t{0});
        std::copy_n(Data.begin(), N, ABuffer);
        ARead = static_cast<std::uint32_t>(N);
        return N > 0;
    });
}

// Sets the texts that the build routines left empty. The RAID page is missing here except for
// nothing else to do: its captions are set while it is built.
void TfProperties::ApplyLanguage()
{
    btnOk->setText(Q(Lang_e_Controls[0]));
    btnCancel->setText(Q(Lang_e_Controls[1]));
    btnReset->setText(Q(Lang_e_Controls[14]));
    btnHelp->setText(Q(Lang_e_Controls[2]));
    // Pairs a label's object name with its entry in Lang_s_Properties. One entry can serve several
    // pages: 2 names the type of a volume, a disk and a file.
    const std::pair<const char*, int> Labels[] = {
        {"lblHardType", 2},           {"lblHardFileSystem", 7},      {"lblHardSize", 9},
        {"lblHardUsed", 3},           {"lblHardFree", 5},            {"lblHardFirstSector", 15},
        {"lblHardSectorsCount", 16},  {"lblHardBytesPerSector", 18}, {"lblPhysicalType", 2},
        {"lblPhysicalSize", 9},       {"lblPhysicalSectorsCount", 16}, {"lblPhysicalBytesPerSector", 18},
        {"lblPhysicalSerial", 24},    {"lblPhysicalDrives", 20},     {"lblSystemOS", 26},
        {"lblSystemComputer", 27},    {"lblSystemUser", 28},         {"lblFileType", 2},
        {"lblFileStatus", 6},         {"lblFileLocation", 8},        {"lblFileSize", 9},
        {"lblFileSizeOnDisk", 10},    {"lblFileCreated", 11},        {"lblFileModified", 12},
        {"lblFileAccessed", 13},      {"lblFileAttributes", 14}};
    // The pages belong to the dialog only while shown: look in each.
    for (const auto& [Name, Entry] : Labels)
        for (QWidget* Page : {tsHardDrive, tsPhysicalDrive, tsSystem, tsFile})
            if (auto* L = Page->findChild<QLabel*>(Name))
                L->setText(LP(Entry));
    lblSystemDrives->setText(LP(31));
    lblSystemPhysicalDrives->setText(LP(32));
    lvPhysicalDrives->setHeaderLabels({LP(21), LP(22)});
    lvSystemDrives->setHeaderLabels({LP(33), LP(22)});
    lvSystemPhysicalDrives->setHeaderLabels({LP(33), LP(22)});
    lvDetails->setHeaderLabels({LP(51), LP(52)});
    lvADS->setHeaderLabels({LP(41), LP(42), LP(43), LP(44)});
    cbShowSystemADS->setText(LP(37));
    lblNoStreams->setText(LP(36));
    sbtnChangeFileSize->setToolTip(LP(34));
    actADSGoTo->setText(Q(Lang_s_Goto[0]));
    actADSSave->setText(LP(38));
    actADSSave->setToolTip(LP(39));
    btnADSGoTo->setText(Q(Lang_s_Goto[0]));
    btnADSSave->setText(LP(38));
    btnADSSave->setToolTip(LP(39));
    ADSViewer->SetHintPatterns(Lang_s_Goto[7], Lang_s_Goto[8], Lang_s_Goto[9]);
}

// ---- Filling --------------------------------------------------------------

const TFile* TfProperties::GetFile() const
{
    // A record given by buffer is held in FPropertiesInfo itself. Otherwise the result points into
    // the global file list and is good only while that list is unchanged, so callers fetch it anew
    // instead of storing it.
    if (FPropertiesInfo.PropertiesObject == TPropertiesObject::poFileByBuffer)
        return &FPropertiesInfo.aFile;
    // A missing list or a number outside it gives null, which FillPages takes as a reason to show
    // no pages.
    if (!Files || Files->IsWrongNumber(FPropertiesInfo.FileNumber))
        return nullptr;
    return &Files->List[static_cast<std::size_t>(FPropertiesInfo.FileNumber)];
}

bool TfProperties::Shown(TPropertiesPage APage) const
{
    // Answers from the pages chosen by the last fill, whichever tab is in front. OK and Reset use
    // it to decide which records they deal with.
    return std::any_of(FPages.begin(), FPages.end(), [APage](const TShownPage& P) { return P.Page == APage; });
}

TDriveInfo* TfProperties::ChosenPhysical() const
{
    // With two or more disks the combo box index is also the index in FPhysicalDrives, as the
    // names are added in that order. A single disk is taken directly, and an empty list or no
    // selection gives null.
    const int I = FPhysicalDrives.size() > 1 ? cbPhysicalName->currentIndex() : 0;
    return I >= 0 && static_cast<std::size_t>(I) < FPhysicalDrives.size() ? FPhysicalDrives[static_cast<std::size_t>(I)]
                                                                           : nullptr;
}

void TfProperties::showEvent(QShowEvent* AEvent)
{
    QDialog::showEvent(AEvent);
    try {
        // The pages are filled on each showing, so they reflect the records as they are at that
        // moment.
        FillPages(false);
        // Without pages there is nothing to show. The rejection is queued because the dialog is
        // still in the middle of being shown.
        if (FPages.empty())
            QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(this, [this] { SetCutHints(); }, Qt::QueuedConnection);
    } catch (...) {
        QMetaObject::invokeMethod(this, [this] { reject(); }, Qt::QueuedConnection);
    }
}

void TfProperties::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    // A new width changes which texts fit, so the hints are worked out again.
    SetCutHints();
}

void TfProperties::SetCutHints()
{
    // Editable fields are left out; their text can be scrolled and is not given a hint here.
    for (QLineEdit* E : findChildren<QLineEdit*>())
        if (E->isReadOnly())
            SetEditHintIfCut(E);
}

// Rebuilds the tabs from the records. AUseDefault is true when Reset calls: the front tab is then
// kept and the RAID page shows the detected layout. Reset has put detected values into the drive
// records beforehand, so the other pages need no special case.
void TfProperties::FillPages(bool AUseDefault)
{
    FFilling = true;
    // The index must be read before the tabs are removed, or the tab to return to is lost.
    const int Active = pcMain->currentIndex();
    setUpdatesEnabled(false);
    Captions.clear();
    // removeTab takes the page out without deleting it, so the same widgets are added again below.
    while (pcMain->count() > 0)
        pcMain->removeTab(0);
    TPageFacts F;
    F.Object = FPropertiesInfo.PropertiesObject;
    F.CanEdit = FCanEdit;
    TDriveInfo* D = FPropertiesInfo.DriveInfo;
    F.HasDrive = D != nullptr;
    const TFile* File = nullptr;
    if (F.Object == TPropertiesObject::poDrive && D && Drives) {
        F.IsPhysical = TDrives::IsPhysical(D);
        F.IsRaid = TDrives::IsRaid(D);
        // A physical disk is its own only entry. For other drives the parent disks are looked up,
        // and there can be several of them or none.
        FPhysicalDrives = F.IsPhysical ? PDrivesInfo{D} : Drives->GetParentPhysicalDrives(D);
        F.HasParentDisks = !FPhysicalDrives.empty();
    } else if (F.Object == TPropertiesObject::poFile || F.Object == TPropertiesObject::poFileByBuffer) {
        File = GetFile();
        // The early exit has to undo what the start of the method did: FFilling would otherwise
        // block all later changes and the dialog would stay unpainted. Empty FPages tell showEvent
        // to close the dialog.
        if (!File) {
            FPages.clear();
            FFilling = false;
            setUpdatesEnabled(true);
            return;
        }
        F.HasDrive = true;
        F.IsFolder = File->FileInfo.blnFolder;
        // The streams are collected here because the choice of pages depends on whether there are
        // some; FillStreamList later uses the same collection.
        F.HasStreams = FillStreams();
    } else if (F.Object != TPropertiesObject::poSystem) {
        F.HasDrive = false;
    }
    FPages = PropertiesPages(F);
    btnReset->setVisible(false);
    {
        // K walks through the stored widths in step with the trees, in the order used by the
        // constructor.
        std::size_t K = 0;
        for (QTreeWidget* L : {lvPhysicalDrives, lvSystemDrives, lvSystemPhysicalDrives}) {
            const std::vector<int>& Widths = FDesignColumns[K++];
            for (std::size_t C = 0; C < Widths.size(); ++C)
                L->header()->resizeSection(static_cast<int>(C), Widths[C]);
        }
    }
    // Tabs are added in the order of FPages, and each page adds one entry to Captions.
    // UpdateCaption relies on both lists having the same positions, so a new page must add its
    // caption too.
    for (const TShownPage& P : FPages) {
        switch (P.Page) {
        case TPropertiesPage::ppVolume:
            pcMain->addTab(tsHardDrive, LP(1));
            FillVolumePage();
            break;
        case TPropertiesPage::ppPhysical:
            // The disk's tab has the general title when the disk itself was asked for and a title
            // of its own when it is shown beside a volume.
            pcMain->addTab(tsPhysicalDrive, F.IsPhysical ? LP(1) : LP(48));
            FillPhysicalPage();
            break;
        case TPropertiesPage::ppRaid:
            pcMain->addTab(tsRaid, Q(Lang_e_Raid[2]));
            FillRaidPage(AUseDefault);
            break;
        case TPropertiesPage::ppSystem:
            pcMain->addTab(tsSystem, F.Object == TPropertiesObject::poSystem ? LP(1) : LP(47));
            FillSystemPage();
            break;
        case TPropertiesPage::ppFile:
            pcMain->addTab(tsFile, LP(1));
            FillFilePage();
            break;
        case TPropertiesPage::ppDetails:
            pcMain->addTab(tsDetails, LP(50));
            // The details are only cleared here. They are collected when the tab is first opened,
            // since previews can take time.
            lvDetails->clear();
            // The page has no caption of its own and repeats that of the first page, or leaves it
            // empty if it is the first.
            Captions.push_back(Captions.empty() ? std::string() : Captions.front());
            break;
        case TPropertiesPage::ppStreams:
            pcMain->addTab(tsADS, LP(35));
            FillStreamList(true);
            Captions.push_back(Captions.empty() ? std::string() : Captions.front());
            break;
        }
    }
    // Reset returns to the tab the user was on if it still exists; an ordinary fill starts with
    // the first.
    pcMain->setCurrentIndex(AUseDefault && Active >= 0 && Active < pcMain->count() ? Active : 0);
    ShowSystemDrives(true);
    setUpdatesEnabled(true);
    // The tab handler was silent during the fill, so the title, the Reset button and the details
    // are brought up to date by hand after the flag is cleared.
    FFilling = false;
    UpdateCaption();
    UpdateReset();
    if (pcMain->currentWidget() == tsDetails)
        FillDetails();
    blnPropertiesChanged = AUseDefault && FFileSizeChanged;
    // The first page's name field takes the focus.
    if (!AUseDefault && !FPages.empty()) {
        QWidget* Name = nullptr;
        switch (FPages.front().Page) {
        case TPropertiesPage::ppVolume: Name = edHardName; break;
        // Only one of the two name controls is visible, and the focus must go to that one.
        case TPropertiesPage::ppPhysical: Name = FPhysicalDrives.size() >= 2 ? static_cast<QWidget*>(cbPhysicalName) : edPhysicalName; break;
        case TPropertiesPage::ppFile: Name = edFileName; break;
        default: break;
        }
        if (Name)
            Name->setFocus();
    }
    if (isVisible())
        SetCutHints();
}

void TfProperties::UpdateCaption()
{
    const int I = pcMain->currentIndex();
    // The tab index is used directly as the caption index; with no tabs the index is -1 and the
    // title stays.
    if (I >= 0 && static_cast<std::size_t>(I) < Captions.size())
        setWindowTitle(Q(Captions[static_cast<std::size_t>(I)]));
}

void TfProperties::UpdateReset()
{
    QWidget* W = pcMain->currentWidget();
    // Enables Reset for the pages that have detected values to go back to. Whether the button is
    // visible at all is decided separately by the fill routines.
    btnReset->setEnabled(W == tsHardDrive || W == tsPhysicalDrive || W == tsRaid ||
                         (W == tsFile && FPropertiesInfo.PropertiesObject == TPropertiesObject::poFile));
}

void TfProperties::FillVolumePage()
{
    TDriveInfo* D = FPropertiesInfo.DriveInfo;
    const bool E = FCanEdit;
    // For each value either the combo box or its read-only twin is visible, depending on whether
    // editing is allowed. The two numeric fields have no twin and are switched to read-only
    // instead.
    cbHardFileSystem->setVisible(E);
    edHardFileSystemRO->setVisible(!E);
    cbHardBytesPerSector->setVisible(E);
    edHardBytesPerSectorRO->setVisible(!E);
    cbHardSectorsPerCluster->setVisible(E);
    edHardSectorsPerClusterRO->setVisible(!E);
    edHardFirstSector->setReadOnly(!E);
    edHardSectorsCount->setReadOnly(!E);
    if (E)
        btnReset->setVisible(true);
    Captions.push_back(FormatLangText(Lang_s_Properties[0], {D->Caption}));
    Drives->GetInfo(D, true, false, false);
    imgHardDrive->setPixmap(DrivePicture(D->DriveIcon, 32));
    edHardName->setText(Q(TDrives::GetVolumeName(D)));
    edHardType->setText(Q(Drives->GetDriveTypeCaption(D)));
    cbHardFileSystem->clear();
    // The unknown file system is offered only if the volume has it now; a known one cannot be
    // changed back to unknown.
    if (D->FileSystem == TFileSystem::fsUnknown)
        cbHardFileSystem->addItem(Q(TDrives::GetSystemNameBySystem(TFileSystem::fsUnknown, true)),
                                  static_cast<int>(TFileSystem::fsUnknown));
    // The list runs through the enum from fsFAT12 to fsUFS2, so a value placed between them
    // appears in it without further code.
    for (int S = static_cast<int>(TFileSystem::fsFAT12); S <= static_cast<int>(TFileSystem::fsUFS2); ++S)
        cbHardFileSystem->addItem(Q(TDrives::GetSystemNameBySystem(static_cast<TFileSystem>(S), true)), S);
    // The item is found by its enum value, because the optional first entry shifts the positions.
    cbHardFileSystem->setCurrentIndex(cbHardFileSystem->findData(static_cast<int>(D->FileSystem)));
    const std::int64_t Size = Drives->GetSize(D, false);
    edHardSize->setText(Q(FormatSizeWithBytes(Size)));
    edHardFree->setText(D->aFreeSize > 0 ? Q(FormatSizeWithBytes(D->aFreeSize)) : LP(4));
    // The bar needs a known size and a free space between 1 and that size. With a size of 100 and
    // 30 free it is shown; with 0 or 120 free the text field takes its place.
    const bool Bar = Size > 0 && D->aFreeSize > 0 && D->aFreeSize <= Size;
    imgHardUsed->setVisible(Bar);
    edHardUsed->setVisible(!Bar);
    if (Bar)
        ShowUsageBar(imgHardUsed, UsageBarWidth, D->aFreeSize, Size);
    edHardUsed->setText(LP(4));
    edHardFirstSector->SetFormattedValue(D->FirstSector);
    edHardSectorsCount->SetFormattedValue(D->SectorsCount);
    FillCombo(cbHardBytesPerSector, BytesPerSectorList(D->BytesPerSector));
    FillCombo(cbHardSectorsPerCluster, SectorsPerClusterList(DriveSectorsPerCluster(*D, D->FileSystem)));
    UpdateVolumeLabels();
    UpdateClusterSize();
    // The twins copy the text of the combo boxes, so this must come after those are filled and
    // selected.
    edHardFileSystemRO->setText(cbHardFileSystem->currentText());
    edHardBytesPerSectorRO->setText(cbHardBytesPerSector->currentText());
    edHardSectorsPerClusterRO->setText(cbHardSectorsPerCluster->currentText());
}

void TfProperties::UpdateVolumeLabels()
{
    // Refilling the combo box also ends up here with nothing selected, when the data reads as 0.
    // The call after the final selection puts the right labels back.
    const auto S = static_cast<TFileSystem>(cbHardFileSystem->currentData().toInt());
    const bool Blocks = CountsBlocks(S);
    // File systems that count in blocks get their own wording for both labels; the values behind
    // them are the same.
    lblHardSectorsPerCluster->setText(LP(Blocks ? 60 : 17));
    lblHardClusterSize->setText(LP(Blocks ? 61 : 19));
}

void TfProperties::UpdateClusterSize()
{
    // The two lists are filled one after the other, so a call can come while one has no selection;
    // the old text then stays. With both chosen, 512 bytes and 8 sectors give 4096 bytes.
    if (cbHardBytesPerSector->currentIndex() >= 0 && cbHardSectorsPerCluster->currentIndex() >= 0)
        edHardClusterSize->setText(Q(FormatSizeWithBytes(ComboValue(cbHardBytesPerSector) * ComboValue(cbHardSectorsPerCluster))));
}

void TfProperties::FillPhysicalPage()
{
    // The disk values can be edited only when exactly one disk is shown. With several parent disks
    // the page is for reading and the combo box chooses which disk to show.
    const bool E = FCanEdit && FPhysicalDrives.size() == 1;
    if (FCanEdit)
        btnReset->setVisible(true);
    edPhysicalSectorsCount->setReadOnly(!E);
    cbPhysicalBytesPerSector->setVisible(E);
    edPhysicalBytesPerSectorRO->setVisible(!E);
    cbPhysicalName->clear();
    for (PDriveInfo P : FPhysicalDrives)
        cbPhysicalName->addItem(Q(TDrives::GetVolumeName(P)));
    cbPhysicalName->setCurrentIndex(0);
    cbPhysicalName->setVisible(FPhysicalDrives.size() >= 2);
    edPhysicalName->setVisible(FPhysicalDrives.size() < 2);
    FillPhysicalDrive(ChosenPhysical());
}

// Loads one disk into the page, both in a full fill and when the user picks another name. Null
// leaves the fields as they are.
void TfProperties::FillPhysicalDrive(TDriveInfo* ADisk)
{
    if (!ADisk)
        return;
    // The caption is added only in a full fill. Picking another disk later would otherwise add a
    // second entry and shift the captions of the tabs that follow.
    if (FFilling)
        Captions.push_back(FormatLangText(Lang_s_Properties[0], {ADisk->Caption}));
    imgPhysicalDrive->setPixmap(DrivePicture(ADisk->DriveIcon, 32));
    edPhysicalName->setText(Q(TDrives::GetVolumeName(ADisk)));
    edPhysicalType->setText(Q(Drives->GetDriveTypeCaption(ADisk)));
    edPhysicalSize->setText(Q(FormatSizeWithBytes(Drives->GetSize(ADisk, false))));
    edPhysicalSectorsCount->SetFormattedValue(ADisk->SectorsCount);
    // The flag is saved and put back, not simply cleared, because this method also runs inside a
    // larger fill that still needs it.
    const bool WasFilling = FFilling;
    FFilling = true;
    FillCombo(cbPhysicalBytesPerSector, BytesPerSectorList(ADisk->BytesPerSector));
    FFilling = WasFilling;
    edPhysicalBytesPerSectorRO->setText(cbPhysicalBytesPerSector->currentText());
    edPhysicalSerial->setText(ADisk->Serial.empty() ? LP(4) : Q(ADisk->Serial));
    // A mounted image has no list of volumes: the list and its label are hidden and the method
    // ends early.
    const bool Mounted = TDrives::IsMounted(ADisk);
    lvPhysicalDrives->setVisible(!Mounted);
    lblPhysicalDrives->setVisible(!Mounted);
    lvPhysicalDrives->clear();
    if (Mounted)
        return;
    // Volumes supplied by the caller come first. If there are none, the drive list is asked for
    // those of this disk.
    std::vector<TDriveInfo*> Volumes(FPropertiesInfo.PhysicalVolumes.begin(), FPropertiesInfo.PhysicalVolumes.end());
    if (Volumes.empty())
        for (std::int32_t N : Drives->GetPhysicalDriveVolumes(ADisk, false))
            if (TDriveInfo* V = Drives->Get(N))
                Volumes.push_back(V);
    for (TDriveInfo* V : Volumes) {
        auto* I = new QTreeWidgetItem(lvPhysicalDrives, {Q(V->Caption), Q(FormatSize(Drives->GetSize(V, false)))});
        I->setIcon(0, QIcon(DrivePicture(V->DriveIcon, 16)));
    }
}

void TfProperties::FillRaidPage(bool AUseDefault)
{
    const TDriveInfo* D = FPropertiesInfo.DriveInfo;
    // The right to edit comes from the page's entry in FPages, so the RAID page can be read-only
    // in a dialog that otherwise allows editing.
    const auto It = std::find_if(FPages.begin(), FPages.end(),
                                 [](const TShownPage& P) { return P.Page == TPropertiesPage::ppRaid; });
    FRaidEditable = It != FPages.end() && It->Editable;
    const bool E = FRaidEditable;
    for (QWidget* W : std::initializer_list<QWidget*>{cbRaidType, cbRaidBlockOrder, cbRaidBlockSize, cbRaidDisksInGroup,
                                                      cbRaidParityGroupOffset, edRaidRotateParityEdit,
                                                      udRaidRotateParity})
        W->setVisible(E);
    for (QWidget* W : std::initializer_list<QWidget*>{edRaidType, edRaidBlockOrder, edRaidBlockSize, edRaidDisksInGroup,
                                                      edRaidParityGroupOffset, edRaidRotateParity})
        W->setVisible(!E);
    if (E)
        btnReset->setVisible(true);
    Captions.push_back(FormatLangText(Lang_s_Properties[62], {D->Caption}));
    const TRaidInfo& R = AUseDefault ? D->DefaultRaidInfo : D->RaidInfo;
    // The page works on its own list of members. Moves and new offsets stay here until
    // WriteRaidPageBack passes them on, so Cancel leaves the set alone.
    FRaidDisks = R.Disks;
    cbRaidType->clear();
    // The automatic type is offered only when that is what detection gave.
    if (D->DefaultRaidInfo.RaidType == TRaidType::rtAuto)
        cbRaidType->addItem(Q(TRaid::GetType(TRaidType::rtAuto, true, true)), static_cast<int>(TRaidType::rtAuto));
    for (int T = static_cast<int>(TRaidType::rt0); T <= static_cast<int>(TRaidType::rtJbod); ++T)
        cbRaidType->addItem(Q(TRaid::GetType(static_cast<TRaidType>(T), true, true)), T);
    // The first type is chosen beforehand, so something is selected even if the stored type is not
    // in the list.
    cbRaidType->setCurrentIndex(0);
    if (const int I = cbRaidType->findData(static_cast<int>(R.RaidType)); I >= 0)
        cbRaidType->setCurrentIndex(I);
    // The other lists depend on the type and on the number of members. FRaidDisks and the type
    // must therefore be set before this call, and the stored values can be selected only after it.
    FillRaidLists(static_cast<TRaidType>(cbRaidType->currentData().toInt()));
    if (const int I = cbRaidBlockOrder->findData(static_cast<int>(R.BlockOrder)); I >= 0)
        cbRaidBlockOrder->setCurrentIndex(I);
    // A stored block size that is missing from the list leaves the first entry selected. The group
    // size below is treated in the same way.
    if (R.BlockSize > 0)
        if (const int I = cbRaidBlockSize->findData(R.BlockSize); I >= 0)
            cbRaidBlockSize->setCurrentIndex(I);
    if (cbRaidDisksInGroup->isEnabled() && R.DisksInGroup > 0)
        if (const int I = cbRaidDisksInGroup->findData(R.DisksInGroup); I >= 0)
            cbRaidDisksInGroup->setCurrentIndex(I);
    // FillRaidLists adds the entry for false first and the one for true second, so the flag
    // becomes index 0 or 1.
    if (cbRaidParityGroupOffset->isEnabled())
        cbRaidParityGroupOffset->setCurrentIndex(R.ParityGroupOffset ? 1 : 0);
    // Zero means no rotation and is shown as an empty editor.
    if (R.RotateParity > 0 && edRaidRotateParityEdit->isEnabled())
        edRaidRotateParityEdit->SetValue(R.RotateParity);
    else
        edRaidRotateParityEdit->clear();
    const std::string Status = TRaid::GetStatus(R.Status);
    edRaidStatus->setText(Q(Status));
    // A set without a status text hides the whole status row.
    pnRaidStatus->setVisible(!Status.empty());
    FillRaidDisks();
    // The read-only fields take their text from the editors, so they are set last.
    edRaidType->setText(cbRaidType->currentText());
    edRaidBlockOrder->setText(cbRaidBlockOrder->currentText());
    edRaidBlockSize->setText(cbRaidBlockSize->currentText());
    edRaidDisksInGroup->setText(cbRaidDisksInGroup->currentText());
    edRaidParityGroupOffset->setText(cbRaidParityGroupOffset->currentText());
    edRaidRotateParity->setText(edRaidRotateParityEdit->text().isEmpty() ? Q(Lang_e_Raid[8]) : edRaidRotateParityEdit->text());
}

// Rebuilds every list that depends on the RAID type. Each combo box ends with at least one entry
// and the first one selected; a setting the type does not have gets a single placeholder and is
// disabled. The caller must hold FFilling, since the signals would otherwise count as edits.
void TfProperties::FillRaidLists(TRaidType AType)
{
    const TRaidInfo& Detected = FPropertiesInfo.DriveInfo->DefaultRaidInfo;
    cbRaidBlockOrder->clear();
    // If detection found no block order although the detected type has one, an extra entry comes
    // first and is selected until the user chooses a real order.
    if (Detected.BlockOrder == TRaidBlockOrder::rboNone && TRaid::HasBlockOrders(Detected.RaidType))
        cbRaidBlockOrder->addItem(Q(Lang_e_Raid[9]), static_cast<int>(TRaidBlockOrder::rboNone));
    const TRaidBlockOrders Orders = TRaid::GetBlockOrders(AType, false);
    // The entries follow the enum from rboNear to rboHP, limited to those the type supports.
    for (int O = static_cast<int>(TRaidBlockOrder::rboNear); O <= static_cast<int>(TRaidBlockOrder::rboHP); ++O)
        if (Orders.Has(static_cast<TRaidBlockOrder>(O)))
            cbRaidBlockOrder->addItem(Q(TRaid::GetBlockOrder(static_cast<TRaidBlockOrder>(O))), O);
    if (cbRaidBlockOrder->count() == 0)
        cbRaidBlockOrder->addItem(Q(TRaid::GetBlockOrder(TRaidBlockOrder::rboNone)), static_cast<int>(TRaidBlockOrder::rboNone));
    cbRaidBlockOrder->setCurrentIndex(0);
    cbRaidBlockOrder->setEnabled(TRaid::HasBlockOrders(AType));

    cbRaidBlockSize->clear();
    // The value -1 stands for no block size. It is offered beside the real sizes only when none
    // was detected for a type that has them.
    if (Detected.BlockSize < 1 && TRaid::HasBlockSizes(Detected.RaidType))
        cbRaidBlockSize->addItem(Q(Lang_e_Raid[9]), -1);
    const std::vector<int> Sizes = TRaid::GetAllBlockSizes(AType, true, Detected.BlockSize);
    for (int B : Sizes)
        cbRaidBlockSize->addItem(Q(FormatSize(B)), B);
    if (Sizes.empty())
        cbRaidBlockSize->addItem(Q(Lang_e_Raid[8]), -1);
    cbRaidBlockSize->setCurrentIndex(0);
    cbRaidBlockSize->setEnabled(!Sizes.empty());

    cbRaidDisksInGroup->clear();
    // The possible group sizes depend on how many members the set has.
    const std::vector<int> Groups = TRaid::HasDisksInGroup(AType)
                                        ? TRaid::GetDisksInGroup(AType, static_cast<int>(FRaidDisks.size()))
                                        : std::vector<int>{};
    for (int N : Groups)
        cbRaidDisksInGroup->addItem(Q(FormatNumber(N)), N);
    // The placeholder's -1 is turned into 0 by WriteRaidPageBack.
    if (Groups.empty())
        cbRaidDisksInGroup->addItem(Q(Lang_e_Raid[8]), -1);
    cbRaidDisksInGroup->setCurrentIndex(0);
    cbRaidDisksInGroup->setEnabled(!Groups.empty());

    cbRaidParityGroupOffset->clear();
    const bool Parity = TRaid::HasParityGroupOffset(AType);
    // The data are 0 and 1 for a type with this setting and -1 for one without it; only 1 is later
    // read as true.
    if (Parity) {
        cbRaidParityGroupOffset->addItem(Q(Lang_e_General[22]), 0);
        cbRaidParityGroupOffset->addItem(Q(Lang_e_General[21]), 1);
    } else {
        cbRaidParityGroupOffset->addItem(Q(Lang_e_Raid[8]), -1);
    }
    cbRaidParityGroupOffset->setCurrentIndex(0);
    cbRaidParityGroupOffset->setEnabled(Parity);

    const bool Rotate = TRaid::HasRotateParity(AType);
    edRaidRotateParityEdit->setEnabled(Rotate);
    udRaidRotateParity->setEnabled(Rotate);
    // A rotation typed for an earlier type must not remain in a disabled field.
    if (!Rotate)
        edRaidRotateParityEdit->clear();
}

void TfProperties::FillRaidDisks()
{
    lvRaidDrives->clear();
    for (std::size_t i = 0; i < FRaidDisks.size(); ++i) {
        const TRaidDisk& M = FRaidDisks[i];
        const TDriveInfo* Member = Drives ? Drives->Get(M.DriveNumber) : nullptr;
        QTreeWidgetItem* Item;
        // A member whose drive is no longer in the list keeps its row, with a fixed text and the
        // icon of a deleted disk, so its place in the order stays visible.
        if (!Member) {
            Item = new QTreeWidgetItem(lvRaidDrives, {Q(Lang_e_Raid[16]), {}, {}, {}});
            Item->setIcon(0, QIcon(DrivePicture(SystemIcons ? SystemIcons->DiskDeleted : -1, 16)));
        } else {
            // A mounted image is named by its caption alone, other members by the device and the
            // caption together.
            const std::string Name =
                TDrives::IsMounted(Member) ? Member->Caption
                                           : FormatLangText(Lang_e_Drives[21], {Member->Drive + " " + Member->Caption});
            Item = new QTreeWidgetItem(lvRaidDrives, {Q(Name), Q(Member->Serial), M.Offset > 0 ? Q(FormatNumber(M.Offset)) : QString(),
                                                      M.Size > 0 ? Q(FormatDiskSize(M.Size)) : QString("0")});
            Item->setIcon(0, QIcon(DrivePicture(Member->DriveIcon, 16)));
        }
        // The row remembers its index in FRaidDisks, which the edit routines use to find the
        // member. After a move the whole list is rebuilt, which renews these indexes.
        Item->setData(0, Qt::UserRole, static_cast<int>(i));
    }
    // Clearing the list also removed the selection, so the actions and editors are updated to
    // match.
    UpdateRaidActions();
}

void TfProperties::UpdateRaidActions()
{
    // Rows are collected from top to bottom, so the first is the highest and the last the lowest
    // selected row.
    std::vector<int> Rows;
    for (int i = 0; i < lvRaidDrives->topLevelItemCount(); ++i)
        if (lvRaidDrives->topLevelItem(i)->isSelected())
            Rows.push_back(i);
    const int Count = lvRaidDrives->topLevelItemCount();
    // A selection can move up only if its top row is not the first, and down only if its bottom
    // row is not the last. With rows 0 and 2 of four selected, only down is possible.
    actRaidUp->setEnabled(FRaidEditable && !Rows.empty() && Rows.front() > 0);
    actRaidDown->setEnabled(FRaidEditable && !Rows.empty() && Rows.back() < Count - 1);
    const bool One = FRaidEditable && Rows.size() == 1;
    actRaidEditInfo->setEnabled(One);
    edRaidDiskOffset->setEnabled(One);
    edRaidDiskSize->setEnabled(One);
    // With one row selected its values are loaded for display, even when the page is read-only and
    // the editors are disabled.
    if (Rows.size() == 1) {
        const int I = lvRaidDrives->topLevelItem(Rows.front())->data(0, Qt::UserRole).toInt();
        if (I >= 0 && static_cast<std::size_t>(I) < FRaidDisks.size()) {
            const bool WasFilling = FFilling;
            // Loading the editors must not write back to the member, so the flag is held for both
            // values and then returned to its earlier state.
            FFilling = true;
            edRaidDiskOffset->SetValue(FRaidDisks[static_cast<std::size_t>(I)].Offset);
            edRaidDiskSize->SetValue(FRaidDisks[static_cast<std::size_t>(I)].Size);
            // A missing member has no offset to edit.
            edRaidDiskOffset->setEnabled(One && Drives && !Drives->IsWrongNumber(FRaidDisks[static_cast<std::size_t>(I)].DriveNumber));
            FFilling = WasFilling;
        }
    }
}

bool TfProperties::RaidRotateParityKey(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == edRaidRotateParityEdit && AEvent->type() == QEvent::KeyPress) {
        auto* K = static_cast<QKeyEvent*>(AEvent);
        if (K->key() == Qt::Key_Up || K->key() == Qt::Key_Down) {
            // Up and Down step by 1, and with Ctrl by 10; Ctrl+Down gives -10.
            StepRaidRotateParity((K->key() == Qt::Key_Up ? 1 : -1) * (K->modifiers() & Qt::ControlModifier ? 10 : 1));
            return true;
        }
    }
    return false;
}

// Changes the rotation count from the keyboard or the step buttons. The arithmetic is in
// RaidRotateParityStep; this method supplies the current number and shows the result.
void TfProperties::StepRaidRotateParity(int AStep)
{
    // On a read-only page the editor is hidden, and for a type without rotation it is disabled;
    // both leave the value alone.
    if (!edRaidRotateParityEdit->isEnabled() || !edRaidRotateParityEdit->isVisible())
        return;
    const std::int64_t Current = edRaidRotateParityEdit->text().trimmed().isEmpty() ? 0 : edRaidRotateParityEdit->Value();
    // The value is limited to 1048576 before it is narrowed to int, so a very long number cannot
    // overflow.
    const int Next = RaidRotateParityStep(static_cast<int>(std::min<std::int64_t>(Current, 1 << 20)), AStep);
    if (Next > 0)
        edRaidRotateParityEdit->SetValue(Next);
    else
        edRaidRotateParityEdit->clear();  // none
    if (!FFilling)
        blnPropertiesChanged = true;
}

void TfProperties::EditSelectedRaidDisk()
{
    try {
        const QList<QTreeWidgetItem*> Sel = lvRaidDrives->selectedItems();
        if (!FRaidEditable || Sel.size() != 1)
            return;
        // The index is checked against the member list before it is used, here and in the inline
        // editors' handler.
        const int I = Sel.first()->data(0, Qt::UserRole).toInt();
        if (I < 0 || static_cast<std::size_t>(I) >= FRaidDisks.size())
            return;
        TRaidDisk& M = FRaidDisks[static_cast<std::size_t>(I)];
        // The dialog works on copies, so cancelling it leaves the member as it was.
        std::int64_t Offset = M.Offset, Size = M.Size;
        if (!ShowRaidInfo(Offset, Size, M.DriveNumber, this))
            return;
        if (Offset != M.Offset || Size != M.Size)
            blnPropertiesChanged = true;
        M.Offset = Offset;
        M.Size = Size;
        const TDriveInfo* Member = Drives ? Drives->Get(M.DriveNumber) : nullptr;
        Sel.first()->setText(2, Member && M.Offset > 0 ? Q(FormatNumber(M.Offset)) : QString());
        Sel.first()->setText(3, M.Size > 0 ? Q(FormatDiskSize(M.Size)) : Member ? QString("0") : QString());
        // The inline editors still hold the old numbers and are loaded again from the member.
        UpdateRaidActions();
    } catch (...) {
    }
}

// Moves the selected members one step and keeps them selected. FRaidDisks is reordered first and
// the visible list is then rebuilt from it.
void TfProperties::MoveSelectedRaidDisks(bool AUp)
{
    if (!FRaidEditable)
        return;
    std::vector<int> Rows;
    for (int i = 0; i < lvRaidDrives->topLevelItemCount(); ++i)
        if (lvRaidDrives->topLevelItem(i)->isSelected())
            Rows.push_back(i);
    std::vector<int> Selected;
    // Order holds the old index for each new position, and Selected the rows where the moved
    // members end up. An order of 0, 2, 1, 3 makes the third member the second.
    const std::vector<int> Order = MoveRaidRows(static_cast<int>(FRaidDisks.size()), Rows, AUp, &Selected);
    // If the selected rows have not changed, nothing moved and the dialog is not marked as
    // changed.
    if (Selected == Rows)
        return;
    TRaidDisks Moved;
    for (int I : Order)
        Moved.push_back(FRaidDisks[static_cast<std::size_t>(I)]);
    FRaidDisks = std::move(Moved);
    FFilling = true;
    FillRaidDisks();
    // The selection is restored by row, because the rebuilt list has new items.
    for (int I : Selected)
        lvRaidDrives->topLevelItem(I)->setSelected(true);
    FFilling = false;
    UpdateRaidActions();
    blnPropertiesChanged = true;
}

// Collects the editors into one set of values and hands it to WriteRaidPage together with the
// drive. On a read-only page the record is left alone.
void TfProperties::WriteRaidPageBack()
{
    if (!FRaidEditable)
        return;
    TRaidPageValues V;
    V.RaidType = static_cast<TRaidType>(cbRaidType->currentData().toInt());
    V.BlockOrder = static_cast<TRaidBlockOrder>(cbRaidBlockOrder->currentData().toInt());
    V.BlockSize = cbRaidBlockSize->currentData().toInt();
    // The enabled flags travel with the values, so the receiver can tell a setting that the type
    // does not have from one that is really zero.
    V.DisksInGroupEnabled = cbRaidDisksInGroup->isEnabled();
    V.DisksInGroup = std::max(cbRaidDisksInGroup->currentData().toInt(), 0);
    V.ParityGroupOffsetEnabled = cbRaidParityGroupOffset->isEnabled();
    V.ParityGroupOffset = cbRaidParityGroupOffset->currentData().toInt() == 1;
    V.RotateParityEnabled = edRaidRotateParityEdit->isEnabled();
    // Empty or invalid text and a type without rotation give 0. A larger number is held at
    // INT32_MAX before it is narrowed.
    V.RotateParity = V.RotateParityEnabled && edRaidRotateParityEdit->IsValid()
                         ? static_cast<std::int32_t>(std::min<std::int64_t>(edRaidRotateParityEdit->Value(), INT32_MAX))
                         : 0;
    V.Disks = FRaidDisks;
    V.Changed = blnPropertiesChanged;
    // isVisibleTo asks whether the row would be seen if the page were. isVisible would say no
    // whenever another tab is in front.
    V.StatusShown = pnRaidStatus->isVisibleTo(tsRaid);
    WriteRaidPage(*FPropertiesInfo.DriveInfo, V);
}

// Shows the system's names and sorts the drives into two lists, one for volumes and one for
// physical disks.
void TfProperties::FillSystemPage()
{
    Captions.push_back(Lang_s_Properties[25]);
    edSystemOS->setText(Q(SystemInfo.sOSName));
    edSystemComputer->setText(Q(SystemInfo.sComputerName));
    edSystemUser->setText(Q(SystemInfo.sUserName));
    imgSystem->setPixmap(DrivePicture(SystemIcons ? SystemIcons->MyComputer : -1, 32));
    lvSystemDrives->clear();
    lvSystemPhysicalDrives->clear();
    if (!Drives)
        return;
    for (std::int32_t N = 0; N < Drives->Count(); ++N) {
        TDriveInfo* D = Drives->Get(N);
        // Only entries that pass IsReally are listed.
        if (!D || !TDrives::IsReally(D))
            continue;
        QTreeWidget* L = nullptr;
        QString Size;
        // A floppy is listed without its size. Mounted images are left out of the list of physical
        // disks, and a drive that fits neither list is skipped.
        if (Drives->IsVolume(N)) {
            L = lvSystemDrives;
            if (!TDrives::IsFloppy(D))
                Size = Q(FormatSize(Drives->GetSize(D, false)));
        } else if (TDrives::IsPhysical(D) && !TDrives::IsMounted(D)) {
            L = lvSystemPhysicalDrives;
            Size = Q(FormatSize(Drives->GetSize(D, false)));
        }
        if (L) {
            auto* I = new QTreeWidgetItem(L, {Q(D->Caption), Size});
            I->setData(0, Qt::UserRole, N);
            I->setIcon(0, QIcon(DrivePicture(D->DriveIcon, 16)));
        }
    }
}

void TfProperties::ShowSystemDrives(bool AVolumes)
{
    // On a real switch the list shown takes the column widths the user
    // gave the other one.
    QTreeWidget* Shown = AVolumes ? lvSystemDrives : lvSystemPhysicalDrives;
    QTreeWidget* Hidden = AVolumes ? lvSystemPhysicalDrives : lvSystemDrives;
    // isHidden tells the state of the list itself. isVisible would be false for both lists
    // whenever the page is not on the screen.
    if (Shown->isHidden() && !Hidden->isHidden())
        for (int C = 0; C < Shown->columnCount() && C < Hidden->columnCount(); ++C)
            Shown->header()->resizeSection(C, Hidden->header()->sectionSize(C));
    lvSystemDrives->setVisible(AVolumes);
    lvSystemPhysicalDrives->setVisible(!AVolumes);
    lblSystemList->setText(LP(AVolumes ? 29 : 30));
}

// Fills the page for a file, a folder or the root of a volume, then hides the rows that have no
// value. FillPages has already made sure that the record exists, so the pointer is used without a
// test.
void TfProperties::FillFilePage()
{
    const TFile* File = GetFile();
    const TFileInfo& I = File->FileInfo;
    const bool ByBuffer = FPropertiesInfo.PropertiesObject == TPropertiesObject::poFileByBuffer;
    // Reset is offered for a file of the list alone: a record from a buffer has no list entry to
    // correct, and a folder has no size to reset.
    if (!ByBuffer && FCanEdit && !I.blnFolder)
        btnReset->setVisible(true);
    Captions.push_back(FormatLangText(Lang_s_Properties[0], {I.strName}));
    edFileName->setText(Q(I.strName));
    // A record not shown in a list yet (an MFT row of the hex viewer) has
    // no icon of its own: the icon of its name.
    imgFile->setPixmap(DrivePicture(I.IconIndex >= 0 || !SystemIcons
                                        ? I.IconIndex
                                        : I.blnFolder ? SystemIcons->FolderNormal
                                                      : SystemIcons->GetFileIcon(I.strName, FPropertiesInfo.IsFileDeleted),
                                    32));
    const TDriveInfo* D = Drives ? Drives->Get(I.aDriveNumber) : nullptr;
    const TFileSystem FS = D ? D->FileSystem : TFileSystem::fsUnknown;
    // The root directory stands for the volume: it gets the volume's type and shows a size, while
    // other folders show none.
    const bool Volume = TFiles::IsRootDir(I);
    if (Volume) {
        edFileType->setText(Q(Lang_e_Drives[6]));
        edFileSize->setText(Q(FormatSizeWithBytes(I.aSize)));
        edFileSizeOnDisk->clear();
    } else if (I.blnFolder) {
        edFileType->setText(Q(Lang_e_General[6]));
        edFileSize->clear();
        edFileSizeOnDisk->clear();
    } else {
        edFileType->setText(Q(Files->GetType(I.strName)));
        edFileSize->setText(Q(FormatSizeWithBytes(I.aSize)));
        edChangeFileSize->SetFormattedValue(I.aSize);
        edFileSizeOnDisk->setText(Q(FormatSizeWithBytes(Files->GetSizeOnDisk(*File))));
    }
    // A refill forgets an earlier change of the size and closes the editor if it was open.
    FFileSizeChanged = false;
    edChangeFileSize->setVisible(false);
    edFileSize->setVisible(true);
    // The size can be changed only for a plain file of the list in an editable dialog.
    sbtnChangeFileSize->setVisible(FCanEdit && !ByBuffer && !Volume && !I.blnFolder && !edFileSize->text().isEmpty());
    edFileLocation->setText(Q(FPropertiesInfo.Location));
    edFileStatus->setText(Q(Lang_e_Files[FPropertiesInfo.IsFileDeleted ? 1 : 0]));
    const std::string DateTime = FormatSettings.ShortDateFormat + " " + FormatSettings.LongTimeFormat;
    edFileCreated->setText(Q(FormatFileDate(DateTime, I.TimeStamp.dtCreated)));
    edFileModified->setText(Q(FormatFileDate(DateTime, I.TimeStamp.dtModified)));
    // Without a known file system no access date is shown. Up to fsExFAT in the enum's order the
    // date appears without the time, later ones get both.
    if (FS == TFileSystem::fsUnknown)
        edFileAccessed->clear();
    else
        edFileAccessed->setText(Q(FormatFileDate(FS <= TFileSystem::fsExFAT ? FormatSettings.ShortDateFormat : DateTime,
                                                 I.TimeStamp.dtAccessed)));
    // The comparison relies on the enum's order: file systems after fsReFS do not show the
    // attributes row.
    const bool Attributes = FS <= TFileSystem::fsReFS;
    edFileAttributes->setText(Q(Files->GetProperties(*File)));
    edFileAttributes->setVisible(Attributes);
    if (auto* L = tsFile->findChild<QLabel*>("lblFileAttributes"))
        L->setVisible(Attributes);
    if (auto* L = tsFile->findChild<QLabel*>("lblFileSizeOnDisk"))
        L->setVisible(!Volume);
    for (QLineEdit* E :
         {edFileStatus, edFileLocation, edFileSize, edFileSizeOnDisk, edFileCreated, edFileModified, edFileAccessed}) {
        // Empty fields disappear together with their labels, so a folder has no blank size row.
        // This runs last because it looks at the final texts.
        const bool Show = !E->text().trimmed().isEmpty();
        E->setVisible(Show);
        // The label's name is built from the field's: edFileSize leads to lblFileSize.
        if (auto* L = tsFile->findChild<QLabel*>("lbl" + E->objectName().mid(2)))
            L->setVisible(Show);
    }
}

namespace {

// A group of the details list: a heading in bold across both columns.
QTreeWidgetItem* AddDetailsGroup(QTreeWidget* AList, const QString& ACaption)
{
    auto* Group = new QTreeWidgetItem(AList, {ACaption});
    // The item must already belong to the list for this to take effect, which is why it is created
    // with the list as its parent.
    Group->setFirstColumnSpanned(true);
    // A heading is enabled but cannot be selected.
    Group->setFlags(Qt::ItemIsEnabled);
    QFont Font = Group->font(0);
    Font.setBold(true);
    Group->setFont(0, Font);
    Group->setExpanded(true);
    return Group;
}

}  // namespace

void TfProperties::FillDetails()
{
    // Existing rows mean that the page was filled before, so returning to the tab costs nothing.
    // FillPages clears the list when it has to be read again.
    if (lvDetails->topLevelItemCount() > 0)
        return;
    const TFile* File = GetFile();
    if (!File)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The preview rows come first and the general file group follows them.
    AddPreviewDetails();
    AddFileDetails(File->FileInfo);
    lvDetails->expandAll();
    lvDetails->resizeColumnToContents(0);
    QApplication::restoreOverrideCursor();
}

void TfProperties::AddPreviewDetails()
{
    // The supplier works by file number, so it is not asked about a record that came from a
    // buffer.
    if (!OnGetPreviewDetails || FPropertiesInfo.PropertiesObject == TPropertiesObject::poFileByBuffer)
        return;
    // Rows before the first group belong to no group (at the top).
    QTreeWidgetItem* Group = nullptr;
    for (const TDetail& Dt : OnGetPreviewDetails(FPropertiesInfo.FileNumber)) {
        if (Dt.IsGroup)
            Group = AddDetailsGroup(lvDetails, Q(Dt.Caption));
        else if (Group)
            new QTreeWidgetItem(Group, {Q(Dt.Caption), Q(Dt.Value)});
        else
            new QTreeWidgetItem(lvDetails, {Q(Dt.Caption), Q(Dt.Value)});
    }
}

void TfProperties::AddFileDetails(const TFileInfo& I)
{
    const std::string DateTime = FormatSettings.ShortDateFormat + " " + FormatSettings.LongTimeFormat;
    // This group is built from the record alone, so it also appears when there are no preview
    // rows.
    QTreeWidgetItem* Group = AddDetailsGroup(lvDetails, LP(53));
    const std::pair<int, std::string> Rows[] = {
        {54, I.strName}, {55, Files->GetType(I.strName)}, {56, FPropertiesInfo.Location},
        {57, FormatFileDate(DateTime, I.TimeStamp.dtCreated)}, {58, FormatFileDate(DateTime, I.TimeStamp.dtModified)},
        {59, FormatSize(I.aSize)}};
    for (const auto& [Entry, Value] : Rows)
        new QTreeWidgetItem(Group, {LP(Entry), Q(Value)});
}

// Collects the file's named streams into ADS and tells whether there are some. The list is emptied
// first, so an early exit leaves no streams of an earlier fill.
bool TfProperties::FillStreams()
{
    ADS.clear();
    const TFile* File = GetFile();
    const TDriveInfo* D = File && Drives ? Drives->Get(File->FileInfo.aDriveNumber) : nullptr;
    // Streams are looked for on NTFS and ReFS only.
    if (!D || (D->FileSystem != TFileSystem::fsNTFS && D->FileSystem != TFileSystem::fsReFS))
        return false;
    const TFileInfo& I = File->FileInfo;
    // A file of the list must also pass these tests on its origin and clusters; a record from a
    // buffer is read without them.
    if (FPropertiesInfo.PropertiesObject != TPropertiesObject::poFileByBuffer &&
        (I.aDeepAnalyse || (I.FirstCluster < 0 && I.FirstCluster != -12) || File->ParentCluster == -10))
        return false;
    ADS = GetNamedStreams(*File);
    return !ADS.empty();
}

void TfProperties::FillStreamList(bool AInitial)
{
    // The selection has to be read before the list is cleared.
    const int Remembered = SelectedStream();
    lvADS->clear();
    for (std::size_t i = 0; i < ADS.size(); ++i) {
        const TNamedStream& S = ADS[i];
        if (S.IsSystem && !cbShowSystemADS->isChecked())
            continue;
        auto* Item = new QTreeWidgetItem(lvADS, {Q(StreamCaption(S.Type)), Q(S.Name), Q(FormatSize(S.Size)), Q(S.TypeName)});
        // The stored number is the index in ADS, which can differ from the row: if stream 0 is a
        // hidden system stream, row 0 holds index 1.
        Item->setData(0, Qt::UserRole, static_cast<int>(i));
        if (!AInitial && static_cast<int>(i) == Remembered)
            Item->setSelected(true);
    }
    const bool Rows = lvADS->topLevelItemCount() > 0;
    lvADS->setVisible(Rows);
    lblNoStreams->setVisible(!Rows);
    // A first fill selects the first row so that the viewer has something to show. A later one
    // keeps the remembered stream or, if that is now hidden, selects nothing.
    if (AInitial && Rows)
        lvADS->topLevelItem(0)->setSelected(true);
    // Called directly as well, so that the buttons and the viewer also match a list that ends up
    // empty.
    ShowStream();
}

int TfProperties::SelectedStream() const
{
    const QList<QTreeWidgetItem*> Sel = lvADS->selectedItems();
    if (Sel.isEmpty())
        return -1;
    const int I = Sel.first()->data(0, Qt::UserRole).toInt();
    // Returns an index that is valid in ADS, or -1; callers can use it without a further range
    // check.
    return I >= 0 && static_cast<std::size_t>(I) < ADS.size() ? I : -1;
}

void TfProperties::ShowStream()
{
    const int S = SelectedStream();
    actADSSave->setEnabled(S >= 0);
    btnADSSave->setEnabled(S >= 0);
    QWidget* Box = ADSViewer->parentWidget();
    // Without a selection the viewer is closed and its whole box hidden, together with the buttons
    // above it.
    if (S < 0) {
        ADSViewer->Close();
        Box->setVisible(false);
        return;
    }
    const TNamedStream& St = ADS[static_cast<std::size_t>(S)];
    const TFile* File = GetFile();
    const TDriveInfo* D = File && Drives ? Drives->Get(File->FileInfo.aDriveNumber) : nullptr;
    // Sector lines only for the data attribute.
    ADSViewer->SetBytesPerSector(St.Type == 0x80 && D ? D->BytesPerSector : 0);
    // Only the size is passed on. The bytes come through the read callback set in
    // BuildStreamsPage, which looks up the selected stream again.
    ADSViewer->OpenBuf(St.Size, true);
    Box->setVisible(true);
}

void TfProperties::GoToStream(std::int64_t APosition, int AGotoType)
{
    switch (static_cast<TGotoType>(AGotoType)) {
    case TGotoType::gtSector: ADSViewer->GoToSector(APosition, true); break;
    case TGotoType::gtLine: ADSViewer->GoToLine(APosition, true); break;
    // Bytes are the fallback for every value that is neither sector nor line.
    default: ADSViewer->GoToByte(APosition, true); break;
    }
}

void TfProperties::actADSGoToExecute()
{
    // The shortcut can arrive when the page is not in front or no stream is open, so the state is
    // checked here again.
    if (!isVisible() || pcMain->currentWidget() != tsADS || !ADSViewer->isVisible())
        return;
    std::int64_t Position = 0;
    TGotoType Type = TGotoType::gtByte;
    if (ShowGoTo(Position, Type))
        GoToStream(Position, static_cast<int>(Type));
}

void TfProperties::actADSSaveExecute()
{
    if (!isVisible() || pcMain->currentWidget() != tsADS || SelectedStream() < 0)
        return;
    QString Filter = LP(40);
    Filter.replace('|', ";;");  // "Name|*.x|..." pairs become Qt's filter lines
    // The text holds pairs of a name and a pattern: Data|*.dat|All|*.* becomes the two filters
    // Data (*.dat) and All (*.*). A last part without a partner is left out.
    QStringList Parts = LP(40).split('|');
    QStringList Lines;
    for (int i = 0; i + 1 < Parts.size(); i += 2)
        Lines << Parts[i] + " (" + Parts[i + 1] + ")";
    QFileDialog Dialog(this, LP(38));
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setDefaultSuffix("dat");
    Dialog.setNameFilters(Lines);
    // An existing file is never replaced: the save refuses it below.
    Dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty())
        return;
    // An empty message means that the stream was saved or the user stopped the saving; neither
    // needs a warning.
    const std::string Message = SaveStreamTo(Dialog.selectedFiles().first().toStdString());
    if (!Message.empty())
        ShowMessageBox(Message, MB_OK | MB_ICONWARNING);
}

// Saves the selected stream under the given name. The result is the text of an error to show, or
// empty after success or a cancel; the success message is shown here.
std::string TfProperties::SaveStreamTo(const std::string& AFileName)
{
    const int S = SelectedStream();
    const TFile* File = GetFile();
    if (S < 0 || !File)
        return Lang_e_Message[5];
    const QFileInfo Target(Q(AFileName));
    const std::string Folder = Target.absolutePath().toStdString();
    const std::string Name = Target.fileName().toStdString();
    // The file's own drive is passed as the source, and a target that is refused because of it
    // ends the save before the folder is opened.
    std::vector<std::string> Sources;
    if (const TDriveInfo* D = Drives ? Drives->Get(File->FileInfo.aDriveNumber) : nullptr)
        Sources.push_back(D->Drive);
    if (!SourceTargetRefusal(Target.absoluteFilePath().toStdString(), Sources).empty())
        return Lang_e_Message[2];
    TSaveTarget Save(Folder);
    if (!Save.IsOpen())
        return FormatLangText(Lang_e_Message[6], {AFileName});
    // The save is given a copy of the record, so the entry in the file list is not handed out for
    // changes.
    TFile Copy = *File;
    const TNamedStream& St = ADS[static_cast<std::size_t>(S)];
    TSaveResult Result;
    // The global flag doubles as the sign of a cancel: the progress callback clears it when the
    // user stops.
    Recovering = true;
    EngineHooks::ShowProgress(Lang_s_Properties[45], [&](const std::function<bool(double)>& AProgress) {
        Result = SaveFileToDisk(Copy, Save, {Name}, St.Number, St.Size, TSaveClash::scKeep, [&](double F) {
            if (!AProgress(F))
                Recovering = false;
        });
        return Result.Saved();
    });
    // The flag is read before it is cleared, because afterwards a finished save and a cancelled
    // one would look the same.
    const bool Completed = Recovering;
    Recovering = false;
    if (Result.Saved() && Completed) {
        ShowMessageBox(Lang_s_Properties[46], MB_OK | MB_ICONINFORMATION);
        return {};
    }
    if (!Completed || Result.Status == TSaveStatus::ssStopped)
        return {};  // cancelled: no message
    // An existing target has its own message, other failures the general one with the file name.
    if (Result.Status == TSaveStatus::ssExists)
        return Lang_s_FileExists[0];
    return FormatLangText(Lang_e_Message[6], {AFileName});
}

// ---- OK and Reset -----------------------------------------------------------

bool TfProperties::WriteVolumePage()
{
    TDriveInfo* D = FPropertiesInfo.DriveInfo;
    TVolumeCorrection C;
    C.FileSystem = static_cast<TFileSystem>(cbHardFileSystem->currentData().toInt());
    C.SectorsPerCluster = ComboValue(cbHardSectorsPerCluster);
    C.BytesPerSector = ComboValue(cbHardBytesPerSector);
    C.FirstSector = edHardFirstSector->IsValid() ? edHardFirstSector->Value() : D->FirstSector;
    C.SectorsCount = edHardSectorsCount->IsValid() ? edHardSectorsCount->Value() : D->SectorsCount;
    // Text that is not a number stops the write before the values are checked against the device.
    if (!edHardFirstSector->IsValid() || !edHardSectorsCount->IsValid())
        return false;
    // Each fault leads the user to its field. The two numbers are also marked as refused, and the
    // mark lasts until they are edited.
    switch (CheckVolumeCorrection(*D, C, ParentDeviceBytes(*Drives, *D))) {
    case TCorrectionFault::cfNone: break;
    case TCorrectionFault::cfFirstSector: edHardFirstSector->SetRefused(true); edHardFirstSector->setFocus(); return false;
    case TCorrectionFault::cfSectorsCount: edHardSectorsCount->SetRefused(true); edHardSectorsCount->setFocus(); return false;
    case TCorrectionFault::cfSectorsPerCluster: cbHardSectorsPerCluster->setFocus(); return false;
    case TCorrectionFault::cfBytesPerSector: cbHardBytesPerSector->setFocus(); return false;
    }
    WriteVolumeCorrection(*D, C);
    return true;
}

bool TfProperties::WritePhysicalPage()
{
    TDriveInfo* P = ChosenPhysical();
    // With no disk there is nothing to write, and that does not hold up OK.
    if (!P)
        return true;
    // The count is checked before the record is touched, so a refusal leaves both of the disk's
    // values as they were.
    if (!edPhysicalSectorsCount->IsValid() || !PhysicalSectorsCountAllowed(*P, edPhysicalSectorsCount->Value())) {
        edPhysicalSectorsCount->SetRefused(true);
        return false;
    }
    // Without a usable choice the disk keeps its sector size, so a 0 from ComboValue never reaches
    // the record.
    if (cbPhysicalBytesPerSector->currentIndex() >= 0 && ComboValue(cbPhysicalBytesPerSector) > 0)
        P->BytesPerSector = static_cast<std::int32_t>(ComboValue(cbPhysicalBytesPerSector));
    P->SectorsCount = edPhysicalSectorsCount->Value();
    return true;
}

void TfProperties::WriteFilePage()
{
    // The size is written only for a file of the list, and only if it was changed and the text is
    // valid. Otherwise the record keeps its size and OK still goes on.
    if (FPropertiesInfo.PropertiesObject != TPropertiesObject::poFile || !Files ||
        Files->IsWrongNumber(FPropertiesInfo.FileNumber) || !edChangeFileSize->IsValid() || !FFileSizeChanged)
        return;
    Files->List[static_cast<std::size_t>(FPropertiesInfo.FileNumber)].FileInfo.aSize = edChangeFileSize->Value();
}

void TfProperties::btnOkClick()
{
    try {
        // In a read-only dialog OK does the same as Cancel, so the caller is not told of a change.
        if (!FCanEdit) {
            reject();
            return;
        }
        // Changed values are not written while an analysis is running. An unchanged dialog may
        // still be closed with OK.
        if (blnPropertiesChanged && Analysing) {
            ShowMessageBox(Lang_s_Properties[49], MB_OK | MB_ICONWARNING);
            return;
        }
        // Every check passes before anything is written: a refused value
        // leaves the record as it was and the dialog open.
        TDriveInfo* D = FPropertiesInfo.DriveInfo;
        const bool Volume = Shown(TPropertiesPage::ppVolume) && D;
        const bool Physical = Shown(TPropertiesPage::ppPhysical) && D;
        // The copy allows the volume to be put back if the disk page, which is checked after it,
        // refuses its value.
        TDriveInfo DriveCopy = Volume ? *D : TDriveInfo{};
        TDriveInfo* Disk = Physical ? ChosenPhysical() : nullptr;
        TDriveInfo DiskCopy = Disk ? *Disk : TDriveInfo{};
        if (Volume && !WriteVolumePage())
            return;
        if (Physical && !WritePhysicalPage()) {
            if (Volume)
                *D = DriveCopy;
            return;
        }
        (void)DiskCopy;
        // The RAID and file pages cannot refuse, so they are written once the pages that can have
        // passed.
        if (Shown(TPropertiesPage::ppRaid) && D)
            WriteRaidPageBack();
        if (Shown(TPropertiesPage::ppFile))
            WriteFilePage();
        accept();
    } catch (...) {
    }
}

void TfProperties::btnResetClick()
{
    try {
        // Reset is held back during an analysis even without changes, because it puts other values
        // into the live records for a moment.
        if (Analysing) {
            ShowMessageBox(Lang_s_Properties[49], MB_OK | MB_ICONWARNING);
            return;
        }
        TDriveInfo* D = FPropertiesInfo.DriveInfo;
        // The record takes the detected values only while the pages refill;
        // the copies put it back exactly as it was.
        const bool Volume = Shown(TPropertiesPage::ppVolume) && D;
        TDriveInfo* Disk = Shown(TPropertiesPage::ppPhysical) ? ChosenPhysical() : nullptr;
        std::optional<TDriveInfo> DriveCopy, DiskCopy;
        if (Volume) {
            DriveCopy = *D;
            PutDefaultsForReset(*D);
        }
        if (Disk) {
            DiskCopy = *Disk;
            PutPhysicalDefaultsForReset(*Disk);
        }
        // -1 means that there is no file size to reset. A detected size of 0 is still a value and
        // is put into the fields.
        std::int64_t FileSize = -1;
        if (Shown(TPropertiesPage::ppFile) && FPropertiesInfo.PropertiesObject == TPropertiesObject::poFile)
            if (const TFile* F = GetFile())
                FileSize = F->FileInfo.DefaultSize;
        // An error in the refill is caught here, so the lines that restore the records run in any
        // case.
        try {
            FillPages(true);
        } catch (...) {
        }
        // The pages keep the detected values while the records return to the current ones; only OK
        // makes the detected values count.
        if (DiskCopy)
            *Disk = *DiskCopy;
        if (DriveCopy)
            *D = *DriveCopy;
        if (FileSize >= 0) {
            // The detected size goes straight into the fields, after the refill, because
            // FillFilePage has just loaded the current size and cleared FFileSizeChanged.
            edFileSize->setText(Q(FormatSizeWithBytes(FileSize)));
            edChangeFileSize->SetFormattedValue(FileSize);
            FFileSizeChanged = true;
        }
        // The refill clears the changed state; only the file's detected
        // size counts as a change (a RAID set reset to its detected layout
        // keeps its detected status on OK).
        blnPropertiesChanged = FileSize >= 0;
    } catch (...) {
    }
}

// Runs the dialog and returns true when an editable one was accepted. A second call while a dialog
// is open returns false at once.
bool ShowProperties(const TPropertiesInfo& AInfo, bool ACanEdit)
{
    if (PropertiesDialog)
        return false;
    // The pause is matched by OnTimeContinue at the end, which is reached after an exception too,
    // so the time does not stay stopped.
    if (OnTimePause)
        OnTimePause();
    bool Result = false;
    try {
        TfProperties Dialog(AInfo, ACanEdit, QApplication::activeWindow());
        PropertiesDialog = &Dialog;
        SaveRestoreFormPosition(&Dialog, true);
        // The position is saved after either answer, while the dialog still exists.
        Result = Dialog.exec() == QDialog::Accepted && ACanEdit;
        SaveRestoreFormPosition(&Dialog, false);
    } catch (...) {
        Result = false;
    }
    PropertiesDialog = nullptr;
    if (OnTimeContinue)
        OnTimeContinue();
    return Result;
}
