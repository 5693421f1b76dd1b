/*
 * Shows the RAID sets a search finds, first on a progress page while the search runs and then on a
 * result page where the user ticks the ones to keep. Both pages embed the same frame: a list of
 * sets, a tree of the current set's volumes and files, and a property panel. Sets enter through
 * AddRaids, which stores them with their file lists under one shared index, extends the list and,
 * for the first set, fills the tree and panel. PrepareInfo empties the frame and has to run before
 * a new batch is added. Ticks drive the actions and the Next state, and GetCheckedRaids hands the
 * chosen sets on.
 */
#include "raid/ui/uRaidConfig.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/e_uAnalyse.h"
#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "preview/ui/uHexViewer.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uImageList.h"
#include "ui/dialogs/uProperties.h"
#include "ui/main/uSearchImage.h"
#include "ui/main/uSystemIcons.h"

using EngineHooks::IDOK;
using EngineHooks::MB_ICONINFORMATION;
using EngineHooks::MB_ICONQUESTION;
using EngineHooks::MB_OK;
using EngineHooks::MB_OKCANCEL;

namespace {

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

constexpr int kNodeKindRole = Qt::UserRole + 1;  // 1 set, 2 volume, 3 file
// On the set node this holds the row in FRaidsFound, on a volume node the position in that set's
// Drives. File nodes leave it unset.
constexpr int kNodeIndexRole = Qt::UserRole + 2;

// A null frGeneral or a negative index gives an empty icon, so callers can pass DiskIcon's -1
// straight in.
QIcon Icon20(int AIndex)
{
    if (!frGeneral || AIndex < 0)
        return {};
    return QIcon(frGeneral->ilFiles20.Get(AIndex));
}

int DiskIcon() { return SystemIcons ? SystemIcons->DiskNormal : -1; }

// The list panel's width, shared by every frame for the program run.
int ConfigListWidth = 180;

}  // namespace

TfrRaidConfig::TfrRaidConfig(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frRaidConfig");
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(0, 0, 0, 0);
    spConfig = new QSplitter(Qt::Horizontal, this);
    spConfig->setObjectName("spConfig");
    spConfig->setChildrenCollapsible(false);
    pnConfig = new QWidget(spConfig);
    pnConfig->setObjectName("pnConfig");
    pnConfig->setMinimumWidth(60);
    auto* LC = new QVBoxLayout(pnConfig);
    LC->setContentsMargins(0, 0, 0, 0);
    lblConfig = new QLabel(pnConfig);
    lblConfig->setObjectName("lblConfig");
    lbConfig = new QListWidget(pnConfig);
    lbConfig->setObjectName("lbConfig");
    LC->addWidget(lblConfig);
    LC->addWidget(lbConfig, 1);
    auto* pnFiles = new QWidget(spConfig);
    pnFiles->setObjectName("pnFiles");
    auto* LF = new QVBoxLayout(pnFiles);
    LF->setContentsMargins(0, 0, 0, 0);
    lblVolumes = new QLabel(pnFiles);
    lblVolumes->setObjectName("lblVolumes");
    tvFiles = new QTreeWidget(pnFiles);
    tvFiles->setObjectName("tvFiles");
    tvFiles->setHeaderHidden(true);
    tvFiles->setIconSize(QSize(20, 20));
    tvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Long volume captions scroll instead of being cut.
    tvFiles->header()->setStretchLastSection(false);
    tvFiles->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    LF->addWidget(lblVolumes);
    LF->addWidget(tvFiles, 1);
    auto* pnProperties = new QWidget(spConfig);
    pnProperties->setObjectName("pnProperties");
    pnProperties->setFixedWidth(260);
    auto* LP = new QVBoxLayout(pnProperties);
    LP->setContentsMargins(8, 0, 0, 0);
    lblProperties = new QLabel(pnProperties);
    lblProperties->setObjectName("lblProperties");
    pnPropertiesInfo = new QWidget(pnProperties);
    pnPropertiesInfo->setObjectName("pnPropertiesInfo");
    LP->addWidget(lblProperties);
    LP->addWidget(pnPropertiesInfo, 1);
    lblRaidDisksCaption = new QLabel(pnPropertiesInfo);
    lblRaidDisksCaption->setObjectName("lblRaidDisksCaption");
    pnRaidDisks = new QWidget(pnPropertiesInfo);
    pnRaidDisks->setObjectName("pnRaidDisks");
    spConfig->addWidget(pnConfig);
    spConfig->addWidget(pnFiles);
    spConfig->addWidget(pnProperties);
    // Only the middle panel, the volumes tree, takes up extra width when the frame grows.
    spConfig->setStretchFactor(1, 1);
    L->addWidget(spConfig, 1);
    pnButtons = new QWidget(this);
    pnButtons->setObjectName("pnButtons");
    auto* LB = new QHBoxLayout(pnButtons);
    LB->setContentsMargins(0, 4, 0, 0);
    auto mkAction = [this](const char* AName) {
        auto* a = new QAction(this);
        a->setObjectName(AName);
        return a;
    };
    actSelect = mkAction("actSelect");
    actSelectAll = mkAction("actSelectAll");
    actSelectNormal = mkAction("actSelectNormal");
    actClearSelection = mkAction("actClearSelection");
    actProperties = mkAction("actProperties");
    actProperties->setShortcut(QKeySequence("Alt+Return"));
    actHexViewer = mkAction("actHexViewer");
    actHexViewer->setShortcut(QKeySequence("Ctrl+H"));
    auto mkButton = [&](const char* AName, QAction* AAction) {
        auto* b = new QToolButton(pnButtons);
        b->setObjectName(AName);
        b->setAutoRaise(true);
        b->setDefaultAction(AAction);
        LB->addWidget(b);
        return b;
    };
    sbtnClearSelection = mkButton("sbtnClearSelection", actClearSelection);
    sbtnSelectAll = mkButton("sbtnSelectAll", actSelectAll);
    sbtnSelectNormal = mkButton("sbtnSelectNormal", actSelectNormal);
    LB->addStretch(1);
    L->addWidget(pnButtons);
    auto* sep = new QAction(this);
    sep->setSeparator(true);
    lbConfig->setContextMenuPolicy(Qt::ActionsContextMenu);
    lbConfig->addActions({actSelect, sep, actSelectAll, actSelectNormal, actClearSelection});
    auto* sep2 = new QAction(this);
    sep2->setSeparator(true);
    tvFiles->addActions({actHexViewer, sep2, actProperties});
    // FLoading mutes this while rows are cleared or appended. PrepareInfo and RefreshList call
    // ShowSelected themselves once the list and FRaidsFound agree again.
    connect(lbConfig, &QListWidget::currentRowChanged, this, [this] {
        if (!FLoading)
            ShowSelected();
    });
    // Ticking a box arrives here as an item change, so the actions and the Next state follow every
    // tick, whether it came from the mouse or from code.
    connect(lbConfig, &QListWidget::itemChanged, this, [this] { UpdateActions(); });
    connect(tvFiles, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    connect(tvFiles, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* I) {
        // The zero timer lets the tree finish its own collapse handling before the node is opened
        // again.
        if (I->data(0, kNodeKindRole).toInt() == 1)  // the set node stays open
            QTimer::singleShot(0, this, [I] { I->setExpanded(true); });
    });
    // Toggles the current row's tick. Without check boxes the item is taken as null, because
    // setting a check state would make a box appear.
    connect(actSelect, &QAction::triggered, this, [this] {
        if (QListWidgetItem* I = FShowCheckBoxes ? lbConfig->currentItem() : nullptr)
            I->setCheckState(I->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        UpdateActions();
    });
    connect(actSelectAll, &QAction::triggered, this, [this] { SelectAll(true); });
    connect(actClearSelection, &QAction::triggered, this, [this] { SelectAll(false); });
    connect(actSelectNormal, &QAction::triggered, this, [this] { SelectNormal(); });
    connect(actHexViewer, &QAction::triggered, this, [this] {
        try {
            TDriveInfo* d = nullptr;
            std::vector<PDriveInfo> volumes;
            // For the set node the viewer gets the whole assembled disk plus its volumes. For a
            // volume node it gets that volume and an empty list. A file node ends here.
            if (!SelectedNodeDrive(d, volumes))
                return;
            THexViewerInfo info;
            info.HexViewerObject = THexViewerObject::hvoDrive;
            info.DriveInfo = d;
            info.PhysicalVolumes = volumes;
            ShowHexViewer(info, 0, this);
        } catch (...) {
        }
    });
    connect(actProperties, &QAction::triggered, this, [this] {
        try {
            TDriveInfo* d = nullptr;
            std::vector<PDriveInfo> volumes;
            if (!SelectedNodeDrive(d, volumes))
                return;
            TPropertiesInfo info;
            info.PropertiesObject = TPropertiesObject::poDrive;
            info.DriveInfo = d;
            info.PhysicalVolumes = volumes;
            // A found set is shown, not edited: the RAID page is read-only.
            ShowProperties(info, false);
        } catch (...) {
        }
    });
    // Remembers the dragged width for the next PrepareInfo of any frame, since the variable is
    // shared by them all.
    connect(spConfig, &QSplitter::splitterMoved, this, [this] {
        if (!FLoading)
            ConfigListWidth = pnConfig->width();
    });
    // The list panel leaves the volumes tree at least 200 pixels.
    auto limit = [this] { pnConfig->setMaximumWidth(std::max(60, width() - 260 - 8 - 200)); };
    // Stored so that resizeEvent can apply it at every new width. A frame 800 wide caps the list
    // at 800 - 260 - 8 - 200 = 332. At 500 the sum is 32, so the cap stays at 60, the panel's
    // minimum width.
    FLimitListWidth = limit;
    // Comes last because it touches the button panel, both views and the actions created above. It
    // also replaces the list's context menu policy set earlier, so a new frame starts without
    // menus or buttons.
    SetShowCheckBoxes(false);
}

// Runs before the QWidget destructor deletes the child widgets, so the pointers in
// FPropertiesWidgets still refer to live objects here.
TfrRaidConfig::~TfrRaidConfig() { ClearProperties(); }

void TfrRaidConfig::resizeEvent(QResizeEvent* AEvent)
{
    QWidget::resizeEvent(AEvent);
    if (FLimitListWidth)
        FLimitListWidth();
}

// Called from PrepareInfo, so the texts follow the language in use when a page is opened. With
// check boxes on, UpdateActions later replaces the text of actSelect according to the current
// row's tick.
void TfrRaidConfig::ApplyLanguage()
{
    actSelect->setText(Q(Lang_e_Controls[24]));
    actSelectAll->setText(Q(Lang_e_Controls[27]));
    actClearSelection->setText(Q(Lang_e_Controls[28]));
    actProperties->setText(Q(Lang_e_Controls[36]));
    actSelectNormal->setText(Q(Lang_RaidProgress[7]));
    actHexViewer->setText(Q(Lang_s_HexViewer[0]));
    lblConfig->setText(Q(Lang_RaidProgress[4]));
    lblVolumes->setText(Q(Lang_RaidProgress[5]));
    lblProperties->setText(Q(Lang_RaidProgress[6]));
    lblRaidDisksCaption->setText(Q(Lang_e_Raid[24]));
}

// Empties the frame for a new run. The catch block makes sure FLoading is reset even after a
// failure, otherwise the list would stop reacting to row changes. The closing ShowSelected finds
// no row and so clears the tree and the properties too.
void TfrRaidConfig::PrepareInfo()
{
    FLoading = true;
    try {
        ApplyLanguage();
        for (QLabel* l : {lblConfig, lblVolumes, lblProperties}) {
            QPalette P = l->palette();
            P.setColor(QPalette::WindowText, palette().color(QPalette::Disabled, QPalette::WindowText));
            l->setPalette(P);
        }
        QList<int> sizes = spConfig->sizes();
        // Only the list and the tree share the space here, the third size is left as it is. With
        // sizes 300 and 500 and a remembered width of 180, the list gets 180 and the tree 800 -
        // 180 = 620, but never less than 200.
        if (sizes.size() == 3) {
            const int total = sizes[0] + sizes[1];
            sizes[0] = ConfigListWidth;
            sizes[1] = std::max(200, total - ConfigListWidth);
            spConfig->setSizes(sizes);
        }
        lbConfig->clear();
        FRaidsFound.clear();
        FFiles.clear();
    } catch (...) {
    }
    FLoading = false;
    ShowSelected();
}

// Switches between the plain list and the one with tick boxes, buttons and context menus. Turning
// it on ticks all existing rows, and rows added later get their box in RefreshList.
void TfrRaidConfig::SetShowCheckBoxes(bool AValue)
{
    FShowCheckBoxes = AValue;
    pnButtons->setVisible(AValue);
    tvFiles->setContextMenuPolicy(AValue ? Qt::ActionsContextMenu : Qt::NoContextMenu);
    lbConfig->setContextMenuPolicy(AValue ? Qt::ActionsContextMenu : Qt::NoContextMenu);
    for (int i = 0; i < lbConfig->count(); ++i) {
        QListWidgetItem* I = lbConfig->item(i);
        if (AValue) {
            I->setFlags(I->flags() | Qt::ItemIsUserCheckable);
            I->setCheckState(Qt::Checked);
        } else {
            // An invalid value removes the box from the row. Qt::Unchecked would still draw an
            // empty one.
            I->setData(Qt::CheckStateRole, QVariant());
        }
    }
    UpdateActions();
}

// Appends the sets CanAddRaid accepts. FRaidsFound and FFiles grow together, so one index serves
// both. AFiles is read by the incoming position: if the second of three sets is refused, the third
// is stored at index 1 with AFiles[2].
void TfrRaidConfig::AddRaids(const TRaidsFound& ARaidsFound, const TFilesArray& AFiles)
{
    try {
        for (std::size_t i = 0; i < ARaidsFound.size(); ++i) {
            if (!CanAddRaid(FRaidsFound, ARaidsFound[i]))
                continue;
            FRaidsFound.push_back(ARaidsFound[i]);
            if (i < AFiles.size()) {
                FFiles.push_back(AFiles[i]);
            } else {
                // No file list came with this set, so the root files are looked up volume by
                // volume. Without the Raid object each volume still gets an empty entry, which
                // keeps the entries in step with Drives.
                std::vector<TFileArray> files;
                for (TDriveInfo& v : FRaidsFound.back().Drives)
                    files.push_back(Raid ? Raid->FindRootFiles(&v) : TFileArray{});
                FFiles.push_back(std::move(files));
            }
        }
        RefreshList();
    } catch (...) {
    }
}

// Adds rows only for sets that have none yet, so existing rows keep their ticks and the selection.
// With 2 rows and 5 sets it adds rows 2 to 4, captioned with the numbers 3 to 5. Broken sets are
// shown in red.
void TfrRaidConfig::RefreshList()
{
    const bool wasEmpty = lbConfig->count() == 0;
    FLoading = true;
    while (lbConfig->count() < static_cast<int>(FRaidsFound.size())) {
        const int n = lbConfig->count();
        auto* I = new QListWidgetItem(Q(FormatLangText(Lang_RaidProgress[8], {std::to_string(n + 1)})), lbConfig);
        if (TRaid::IsRaidBroken(FRaidsFound[static_cast<std::size_t>(n)].Info))
            I->setForeground(Qt::red);
        if (FShowCheckBoxes) {
            I->setFlags(I->flags() | Qt::ItemIsUserCheckable);
            I->setCheckState(Qt::Checked);
        }
    }
    FLoading = false;
    // The first set is selected only when the list was empty, so sets found later do not move the
    // user's selection.
    if (wasEmpty && lbConfig->count() > 0) {
        lbConfig->setCurrentRow(0);
        ShowSelected();
    }
    UpdateActions();
}

// Gives -1 when no row is current or the row has no set behind it. Any other result is a valid
// index into FRaidsFound.
int TfrRaidConfig::SelectedIndex() const
{
    const int r = lbConfig->currentRow();
    return r >= 0 && r < static_cast<int>(FRaidsFound.size()) ? r : -1;
}

void TfrRaidConfig::SelectIndex(int AIndex) { lbConfig->setCurrentRow(AIndex); }

// Rebuilds the tree and the property panel from the current row. With no selection both end up
// empty. UpdateActions stands outside the try block, so the actions are refreshed even if the
// rebuild fails halfway.
void TfrRaidConfig::ShowSelected()
{
    try {
        const int index = SelectedIndex();
        tvFiles->clear();
        if (index >= 0) {
            const TRaidFound& set = FRaidsFound[static_cast<std::size_t>(index)];
            auto* S = new QTreeWidgetItem(tvFiles);
            S->setText(0, Q(TRaid::GetType(set.Info.RaidType, true, false)));
            S->setIcon(0, Icon20(DiskIcon()));
            S->setData(0, kNodeKindRole, 1);
            S->setData(0, kNodeIndexRole, index);
            // Stays null when the set has no file entry. Its volumes are then listed without files
            // and captioned with a count of 0.
            const std::vector<TFileArray>* files =
                static_cast<std::size_t>(index) < FFiles.size() ? &FFiles[static_cast<std::size_t>(index)] : nullptr;
            for (std::size_t v = 0; v < set.Drives.size(); ++v) {
                auto* V = new QTreeWidgetItem(S);
                V->setIcon(0, Icon20(DiskIcon()));
                V->setData(0, kNodeKindRole, 2);
                V->setData(0, kNodeIndexRole, static_cast<int>(v));
                int top = 0;
                if (files && v < files->size()) {
                    const TFileArray& fa = (*files)[v];
                    const std::vector<TRaidFileNode> tree = RaidBuildFileTree(fa);
                    top = static_cast<int>(tree.size());
                    // A std::function, because the lambda has to call itself for the children. The
                    // nodes carry only an index into the flat list fa, where the name and icon are
                    // read.
                    std::function<void(QTreeWidgetItem*, const std::vector<TRaidFileNode>&)> add =
                        [&](QTreeWidgetItem* AParent, const std::vector<TRaidFileNode>& ANodes) {
                            for (const TRaidFileNode& n : ANodes) {
                                const TFileInfo& f = fa[static_cast<std::size_t>(n.Index)].FileInfo;
                                auto* F = new QTreeWidgetItem(AParent);
                                F->setText(0, Q(f.strName));
                                F->setIcon(0, Icon20(f.IconIndex));
                                // Kind 3 is what keeps the hex viewer and properties actions
                                // disabled on files.
                                F->setData(0, kNodeKindRole, 3);
                                if (n.Unread)  // an expand button that opens nothing
                                    F->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
                                add(F, n.Children);
                            }
                        };
                    add(V, tree);
                }
                // Set after the files, because the caption needs the number of top-level entries.
                V->setText(0, Q(TRaid::GetDriveCaption(set.Drives[v], top)));
            }
            S->setExpanded(true);
        }
        // The old rows must go first: FillProperties only adds widgets and would place the new
        // ones over them.
        ClearProperties();
        FillProperties(index);
        pnPropertiesInfo->setVisible(index >= 0);
    } catch (...) {
    }
    UpdateActions();
}

// Each row widget owns its caption and value labels, so deleting it also deletes the labels
// FPropertiesItems points to. Both lists are therefore emptied together.
void TfrRaidConfig::ClearProperties()
{
    for (QWidget* w : FPropertiesWidgets)
        delete w;
    FPropertiesWidgets.clear();
    FPropertiesItems.clear();
}

// Places the rows by hand, without a layout, then moves the disk caption and disk panel below the
// last one. The caller must have run ClearProperties. A negative index adds nothing.
void TfrRaidConfig::FillProperties(int AIndex)
{
    if (AIndex < 0)
        return;
    const TRaidFound& set = FRaidsFound[static_cast<std::size_t>(AIndex)];
    const TRaidInfo& R = set.Info;
    const TRaidType t = R.RaidType;
    int row = 0;
    // The panel is 260 wide less its margin; before it is shown its own
    // width is not known yet.
    const int width = std::max(252, pnPropertiesInfo->width());
    // Row n sits at n * 24 pixels, so the third row starts at 48. At a width of 252 the value
    // label is 252 - 108 = 144 wide, and its tooltip carries the full text in case it is cut.
    auto addRow = [&](const std::string& ACaption, const std::string& AValue, bool ARed = false) {
        auto* pn = new QWidget(pnPropertiesInfo);
        pn->setGeometry(0, row * 24, width, 24);
        auto* c = new QLabel(Q(ACaption), pn);
        c->setGeometry(0, 4, 100, 18);
        auto* v = new QLabel(Q(AValue), pn);
        v->setGeometry(108, 4, width - 108, 18);
        v->setToolTip(Q(AValue));
        if (ARed) {
            QPalette P = v->palette();
            P.setColor(QPalette::WindowText, Qt::red);
            v->setPalette(P);
        }
        // A child created under a parent that is already visible stays hidden until it is shown
        // explicitly.
        pn->show();
        FPropertiesWidgets.push_back(pn);
        FPropertiesItems.emplace_back(c, v);
        ++row;
    };
    addRow(Lang_e_Raid[17], TRaid::GetType(t, true, true));
    addRow(Lang_s_Properties[9], FormatSize(0, TRaid::GetSize(R)));
    // The rows from here to the status depend on the RAID type. A skipped one leaves no gap,
    // because the row counter moves only inside addRow.
    if (TRaid::HasBlockOrders(t))
        addRow(Lang_e_Raid[18], TRaid::GetBlockOrder(R.BlockOrder));
    if (TRaid::HasBlockSizes(t))
        addRow(Lang_e_Raid[19], TRaid::GetBlockSize(R, false));
    if (TRaid::HasDisksInGroup(t))
        addRow(Lang_e_Raid[20], FormatNumber(R.DisksInGroup));
    if (TRaid::HasParityGroupOffset(t))
        addRow(Lang_e_Raid[21], R.ParityGroupOffset ? Lang_e_General[21] : Lang_e_General[22]);
    if (TRaid::HasRotateParity(t) && R.RotateParity > 0)
        addRow(Lang_e_Raid[22], FormatNumber(R.RotateParity));
    addRow(Lang_e_Raid[23], TRaid::GetStatus(R.Status), TRaid::IsRaidBroken(R));
    lblRaidDisksCaption->setGeometry(0, row * 24 + 22, width, 18);
    const int members = static_cast<int>(R.Disks.size());
    // Members are 22 pixels apart with icons 16 high, so the gap after the last is taken off: 4
    // members need 4 * 22 - 6 = 82. With no members the result would be -6, hence the lower bound
    // of 0.
    pnRaidDisks->setGeometry(0, row * 24 + 42, width, std::max(0, members * 22 - 6));
    for (int m = 0; m < members; ++m) {
        const TRaidDisk& disk = R.Disks[static_cast<std::size_t>(m)];
        // Null when there is no drive list or the member's disk is not in it. Such a member still
        // gets a line, with the deleted disk icon if SystemIcons is available.
        const TDriveInfo* D = Drives ? Drives->Get(disk.DriveNumber) : nullptr;
        auto* img = new QLabel(pnRaidDisks);
        img->setGeometry(0, m * 22, 16, 16);
        const int icon = D ? D->DriveIcon : (SystemIcons ? SystemIcons->DiskDeleted : -1);
        if (frGeneral && icon >= 0)
            img->setPixmap(frGeneral->ilFiles16.Get(icon));
        // Three cases: a disk that was not found gets a fixed text, a mounted one its caption, and
        // any other its number text, caption and size. The last two use Drives unchecked, which
        // holds because D can only be set when Drives exists.
        std::string text;
        if (!D)
            text = Lang_e_Raid[16];
        else if (Drives->IsMounted(disk.DriveNumber))
            text = D->Caption;
        else
            text = FormatLangText(Lang_e_Drives[21], {D->Drive}) + " (" + D->Caption + "), " +
                   FormatDiskSize(Drives->GetSize(disk.DriveNumber, false));
        auto* name = new QLabel(Q(text), pnRaidDisks);
        name->setGeometry(22, m * 22 + 4 - 4, width - 22, 18);
        name->setToolTip(Q(text));
        img->show();
        name->show();
        // Icon and name are separate children of pnRaidDisks, which outlives them, so both must be
        // listed for ClearProperties. In addRow the row widget alone is enough.
        FPropertiesWidgets.push_back(img);
        FPropertiesWidgets.push_back(name);
    }
}

// Does nothing without check boxes, because setting a check state would make them appear.
void TfrRaidConfig::SelectAll(bool AChecked)
{
    if (!FShowCheckBoxes)
        return;
    for (int i = 0; i < lbConfig->count(); ++i)
        lbConfig->item(i)->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
    UpdateActions();
}

// Replaces the current ticks: intact sets become ticked and broken ones unticked, whatever they
// were before.
void TfrRaidConfig::SelectNormal()
{
    if (!FShowCheckBoxes)
        return;
    for (int i = 0; i < lbConfig->count() && i < static_cast<int>(FRaidsFound.size()); ++i)
        lbConfig->item(i)->setCheckState(TRaid::IsRaidBroken(FRaidsFound[static_cast<std::size_t>(i)].Info)
                                             ? Qt::Unchecked
                                             : Qt::Checked);
    UpdateActions();
}

// Works out all action states afresh from the ticks and the tree's current node. Without check
// boxes the flags stay false, so every action and its shortcut is off. With three sets, the second
// broken and only the first ticked, select all, select normal and clear are all enabled, as the
// third is intact and unticked.
void TfrRaidConfig::UpdateActions()
{
    try {
        bool current = false, anyUnticked = false, anyTicked = false, anyNormalUnticked = false;
        bool node = false;
        if (FShowCheckBoxes) {
            const QListWidgetItem* cur = lbConfig->currentItem();
            current = cur != nullptr;
            actSelect->setText(Q(cur && cur->checkState() == Qt::Checked ? Lang_e_Controls[25] : Lang_e_Controls[24]));
            for (int i = 0; i < lbConfig->count() && i < static_cast<int>(FRaidsFound.size()); ++i) {
                const bool ticked = lbConfig->item(i)->checkState() == Qt::Checked;
                anyTicked = anyTicked || ticked;
                anyUnticked = anyUnticked || !ticked;
                anyNormalUnticked =
                    anyNormalUnticked || (!ticked && !TRaid::IsRaidBroken(FRaidsFound[static_cast<std::size_t>(i)].Info));
            }
            const QTreeWidgetItem* n = tvFiles->currentItem();
            // Set and volume nodes stand for a drive that can be opened, file nodes do not.
            node = n && n->data(0, kNodeKindRole).toInt() != 3;
        }
        actSelect->setEnabled(current);
        actSelectAll->setEnabled(anyUnticked);
        actSelectNormal->setEnabled(anyNormalUnticked);
        actClearSelection->setEnabled(anyTicked);
        actHexViewer->setEnabled(node);
        actProperties->setEnabled(node);
        // Next is allowed as soon as one set is ticked. A frame without check boxes does not
        // report at all.
        if (FShowCheckBoxes && OnSetNextEnabled)
            OnSetNextEnabled(this, anyTicked);
    } catch (...) {
    }
}

// Turns the tree's current node into a drive for the hex viewer or the properties dialog. The
// pointers handed out lead into FNodeDisk and FRaidsFound, so they must not be kept beyond the
// next PrepareInfo, and another call on a set node overwrites FNodeDisk. AVolumes is appended to,
// so callers pass it empty.
bool TfrRaidConfig::SelectedNodeDrive(TDriveInfo*& ADrive, std::vector<PDriveInfo>& AVolumes)
{
    const int index = SelectedIndex();
    const QTreeWidgetItem* n = tvFiles->currentItem();
    if (index < 0 || !n)
        return false;
    TRaidFound& set = FRaidsFound[static_cast<std::size_t>(index)];
    const int kind = n->data(0, kNodeKindRole).toInt();
    if (kind == 1) {
        // The disk description is built on the spot and kept in a member, because a pointer to a
        // local would dangle once this method returns.
        FNodeDisk = TRaid::GetRaidPhysical(set.Info);
        ADrive = &FNodeDisk;
        for (TDriveInfo& v : set.Drives)
            AVolumes.push_back(&v);
        return true;
    }
    if (kind == 2) {
        const int v = n->data(0, kNodeIndexRole).toInt();
        if (v < 0 || v >= static_cast<int>(set.Drives.size()))
            return false;
        ADrive = &set.Drives[static_cast<std::size_t>(v)];
        return true;
    }
    return false;
}

// Without check boxes every set counts as chosen. With them, a set is returned only if the row of
// the same index exists and is ticked.
TRaidsFound TfrRaidConfig::GetCheckedRaids() const
{
    TRaidsFound r;
    for (int i = 0; i < static_cast<int>(FRaidsFound.size()); ++i)
        if (!FShowCheckBoxes || (i < lbConfig->count() && lbConfig->item(i)->checkState() == Qt::Checked))
            r.push_back(FRaidsFound[static_cast<std::size_t>(i)]);
    return r;
}

// ---- Progress page ----

TfrmRaidProgress::TfrmRaidProgress(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmRaidProgress");
    auto* L = new QVBoxLayout(this);
    auto* pnMain = new QWidget(this);
    pnMain->setObjectName("pnMain");
    pnMain->setFixedHeight(180);
    frmSearchImage = new TfrmSearchImage(pnMain);
    frmSearchImage->setGeometry(8, 40, 60, 48);
    lblFound = new QLabel(pnMain);
    lblFound->setObjectName("lblFound");
    lblFound->move(96, 53);
    lblTimeElapsed = new QLabel(pnMain);
    lblTimeElapsed->setObjectName("lblTimeElapsed");
    lblTimeElapsed->move(96, 73);
    pbMain = new QProgressBar(pnMain);
    pbMain->setObjectName("pbMain");
    pbMain->setRange(0, 100);
    pbMain->setTextVisible(false);
    lblProgress = new QLabel("0%", pnMain);
    lblProgress->setObjectName("lblProgress");
    lblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Only the progress bar row is in this layout. The image and the two labels have fixed
    // positions, which is why the label updates call adjustSize after each new text.
    auto* LM = new QVBoxLayout(pnMain);
    LM->addStretch(1);
    auto* bar = new QHBoxLayout;
    bar->addWidget(pbMain, 1);
    lblProgress->setFixedWidth(40);
    bar->addWidget(lblProgress);
    LM->addLayout(bar);
    LM->addSpacing(20);
    L->addWidget(pnMain);
    frRaidConfig = new TfrRaidConfig(this);
    frRaidConfig->SetShowCheckBoxes(false);
    frRaidConfig->hide();
    L->addWidget(frRaidConfig, 1);
    // Holds the top panel at the top while the list is hidden (the list,
    // once shown, takes the room).
    L->addStretch(0);
    // All three timers run for one second. The clock timer repeats, the other two fire once per
    // start and only delay an action.
    auto timer = [this](bool ARepeat) {
        auto* t = new QTimer(this);
        t->setInterval(1000);
        t->setSingleShot(!ARepeat);
        return t;
    };
    tmrTime = timer(true);
    tmrShowResult = timer(false);
    tmrSetComments = timer(false);
    connect(tmrTime, &QTimer::timeout, this, [this] { UpdateClock(); });
    // The list appears one second after the first set was found, together with the updated count.
    connect(tmrShowResult, &QTimer::timeout, this, [this] {
        frRaidConfig->show();
        UpdateFoundCount();
    });
    connect(tmrSetComments, &QTimer::timeout, this, [this] { SetComments(); });
}

void TfrmRaidProgress::PrepareInfo()
{
    try {
        // The frame is emptied before UpdateFoundCount reads its total, so the label does not show
        // the count of the previous run.
        frRaidConfig->PrepareInfo();
        frRaidConfig->hide();
        UpdateFoundCount();
        ReportTaskbarProgressState(2);
        FBar.Reset();
        // Bar and label are also reset directly, because ProgressChanged leaves them alone
        // whenever FBar.Report returns false.
        pbMain->setValue(0);
        ProgressChanged(0);
        lblProgress->setText("0%");
        FClock.Start();
        UpdateClock();
        tmrTime->start();
        if (SystemIcons)
            frmSearchImage->SetIconIndex(SystemIcons->DiskNormal);
        frmSearchImage->SetMoving(true);
    } catch (...) {
    }
}

void TfrmRaidProgress::UpdateFoundCount()
{
    lblFound->setText(Q(FormatLangText(Lang_RaidProgress[3], {FormatNumber(frRaidConfig->TotalRaids())})));
    lblFound->adjustSize();
}

void TfrmRaidProgress::UpdateClock()
{
    lblTimeElapsed->setText(Q(FormatLangText(Lang_MasterProgress[6], {TRaidClock::Format(FClock.Elapsed())})));
    lblTimeElapsed->adjustSize();
}

void TfrmRaidProgress::ProgressChanged(double ANewPosition)
{
    try {
        if (!FBar.Report(ANewPosition))
            return;
        pbMain->setValue(FBar.Position());
        lblProgress->setText(QString("%1%").arg(FBar.Position()));
        ReportTaskbarProgressValue(FBar.Position());
    } catch (...) {
    }
}

// The totals before and after tell whether AddRaids took the set. The first one starts the timer
// that reveals the list and updates the count, and each later accepted one updates the count at
// once.
void TfrmRaidProgress::RaidFound(const TRaidFound& ARaidFound, const TFilesArray& AFiles)
{
    try {
        const int before = frRaidConfig->TotalRaids();
        frRaidConfig->AddRaids({ARaidFound}, AFiles);
        const int after = frRaidConfig->TotalRaids();
        if (after == 1 && before == 0)
            tmrShowResult->start();
        else if (after != before && !tmrShowResult->isActive())
            UpdateFoundCount();
        else if (after != before)
            UpdateFoundCount();
        // The comment text is sent once, at the first intact set, and the flag then blocks
        // repeats. While the list is still hidden it waits a second.
        if (blnCanSetComments && !TRaid::IsRaidBroken(ARaidFound.Info)) {
            blnCanSetComments = false;
            if (frRaidConfig->isVisible())
                SetComments();
            else
                tmrSetComments->start();
        }
    } catch (...) {
    }
}

void TfrmRaidProgress::SetComments()
{
    if (OnSetComments)
        OnSetComments(this, Lang_RaidProgress[2]);
}

// Returns true if the search was told to stop, false if it goes on. The user is asked only when
// nothing has been found yet, and the clock stands still while the question is open.
bool TfrmRaidProgress::Stop()
{
    try {
        if (frRaidConfig->TotalRaids() == 0) {
            TimePause();
            FAsking = true;
            // Starting from cancel means that a message box that fails to open counts as a
            // refusal, and the search continues.
            int answer = EngineHooks::IDCANCEL;
            try {
                answer = ShowMessageBox(Lang_e_Message[4], MB_ICONQUESTION | MB_OKCANCEL);
            } catch (...) {
            }
            FAsking = false;
            if (answer != IDOK) {
                TimeContinue();
                return false;
            }
            TimeContinue();
        }
        if (OnStopSearch)
            OnStopSearch();
        return true;
    } catch (...) {
        return false;
    }
}

// Freezes the measured time, the label refresh and the animation together. TimeContinue has to
// follow, or all three stay stopped.
void TfrmRaidProgress::TimePause()
{
    FClock.Pause();
    tmrTime->stop();
    frmSearchImage->SetMoving(false);
}

void TfrmRaidProgress::TimeContinue()
{
    frmSearchImage->SetMoving(true);
    FClock.Continue();
    tmrTime->start();
}

void TfrmRaidProgress::CloseInfo()
{
    ReportTaskbarProgressState(0);
    ProgressChanged(100);
    frmSearchImage->SetMoving(false);
    tmrTime->stop();
    // Cancels a pending reveal when the first set turned up less than a second before the page
    // closes.
    tmrShowResult->stop();
}

// The frame on this page has no check boxes, so this returns every set found.
TRaidsFound TfrmRaidProgress::GetFoundRaids() const { return frRaidConfig->GetCheckedRaids(); }

TFilesArray TfrmRaidProgress::GetFiles() const { return frRaidConfig->GetFiles(); }

// ---- Result page ----

TfrmRaidResult::TfrmRaidResult(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmRaidResult");
    auto* L = new QVBoxLayout(this);
    L->setContentsMargins(0, 16, 0, 0);
    frRaidConfig = new TfrRaidConfig(this);
    frRaidConfig->SetShowCheckBoxes(true);
    L->addWidget(frRaidConfig);
    // Passes the state on with this page as the sender, so the listener does not see the inner
    // frame.
    frRaidConfig->OnSetNextEnabled = [this](QWidget*, bool AEnabled) {
        if (OnSetNextEnabled)
            OnSetNextEnabled(this, AEnabled);
    };
}

// Loads the sets with Analysing switched on. The old value is put back rather than false, so a
// caller that had already set it keeps it, and the catch block lets that happen after a failure
// too.
void TfrmRaidResult::PrepareInfo(const TRaidsFound& ARaidsFound, const TFilesArray& AFiles)
{
    const bool was = Analysing;
    Analysing = true;
    try {
        frRaidConfig->PrepareInfo();
        frRaidConfig->AddRaids(ARaidsFound, AFiles);
        frRaidConfig->SelectIndex(0);
    } catch (...) {
    }
    Analysing = was;
}

// Returns only the ticked sets. Rows start out ticked, so an untouched page returns every set it
// accepted.
TRaidsFound TfrmRaidResult::GetRaids() const { return frRaidConfig->GetCheckedRaids(); }
