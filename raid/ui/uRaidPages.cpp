/*
 * Builds four pages of the RAID wizard and turns what the user ticks or types there into input for
 * the layout searches. Each page creates its widgets in the constructor and gets its texts and
 * contents from a later PrepareInfo call, which can be repeated. The disk and vendor pages keep
 * their state in the tree rows: check boxes hold the choice, and item data leads back to a drive
 * number or a vendor table entry. While code fills or updates rows in bulk, FLoading or FFilling
 * is set so that the trees' change signals do not run the handlers meant for user edits. Both
 * pages report through OnSetNextEnabled whether anything is ticked, and GetCheckedDisks and
 * GetCheckedRaids read the result back.
 */
#include "raid/ui/uRaidPages.h"

#include <QAction>

#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/e_uDrives.h"
#include "core/e_uFormat.h"
#include "core/e_uHooks.h"
#include "core/e_uLanguage.h"
#include "core/uSettingVars.h"
#include "preview/ui/uHexViewer.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uImageList.h"
#include "ui/dialogs/uProperties.h"
#include "ui/main/uPictures.h"
#include "ui/main/uSystemIcons.h"

using EngineHooks::IDOK;
using EngineHooks::MB_ICONINFORMATION;
using EngineHooks::MB_ICONQUESTION;
using EngineHooks::MB_OK;
using EngineHooks::MB_OKCANCEL;

namespace {

// The engine's and the language tables' texts are std::string; fromStdString reads them as UTF-8.
QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Data role in column 0 of a disk row: the drive's number in Drives, or -1 once that entry was
// deleted.
constexpr int kDriveRole = Qt::UserRole + 1;

// Gives an empty icon for a negative index or while frGeneral does not exist, so a caller can pass
// -1 for no picture.
QIcon FileIcon(int AIndex)
{
    if (!frGeneral || AIndex < 0)
        return {};
    return QIcon(frGeneral->ilFiles20.Get(AIndex));
}

// The disk list's column widths, kept for the program run.
std::vector<int> DiskColumnWidths{300, 180, 160, 120};

}  // namespace

// ---- Welcome ----

TfrmRaidWelcome::TfrmRaidWelcome(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmRaidWelcome");
    auto* L = new QVBoxLayout(this);
    auto* pn = new QLabel(this);
    pn->setObjectName("imgMain");
    pn->setAlignment(Qt::AlignCenter);
    pn->setFrameShape(QFrame::StyledPanel);
    // A label paints no background of its own by default. The fill is turned on and its Window
    // colour replaced by Base, so the picture stands on the colour used behind text in input
    // fields.
    pn->setAutoFillBackground(true);
    QPalette P = pn->palette();
    P.setColor(QPalette::Window, P.color(QPalette::Base));
    pn->setPalette(P);
    pn->setPixmap(RaidPicture());
    L->addWidget(pn, 1);
    cbShowOnStartup = new QCheckBox(this);
    cbShowOnStartup->setObjectName("cbShowOnStartup");
    L->addWidget(cbShowOnStartup);
    // clicked comes from the user's action and not from setChecked, so PrepareInfo can show the
    // stored setting without writing it back.
    connect(cbShowOnStartup, &QCheckBox::clicked, this, [this] { MasterShowOnStartup = cbShowOnStartup->isChecked(); });
}

void TfrmRaidWelcome::PrepareInfo()
{
    try {
        cbShowOnStartup->setText(Q(Lang_RaidWelcome[2]));
        cbShowOnStartup->setChecked(MasterShowOnStartup);
    } catch (...) {
    }
}

// ---- Analyse type ----

TfrmRaidAnalyseType::TfrmRaidAnalyseType(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmRaidAnalyseType");
    auto* L = new QVBoxLayout(this);
    // The four buttons share this page as parent, so Qt makes them exclude one another: checking
    // one clears the others, and the code never unchecks a button itself.
    auto radio = [&](const char* AName) {
        auto* r = new QRadioButton(this);
        r->setObjectName(AName);
        L->addWidget(r);
        L->addSpacing(12);
        connect(r, &QRadioButton::clicked, this, [this] { UpdateInfo(); });
        return r;
    };
    rbSearchAuto = radio("rbSearchAuto");
    rbSearchVendor = radio("rbSearchVendor");
    rbBuildManual = radio("rbBuildManual");
    rbAutodetected = radio("rbAutodetected");
    rbSearchAuto->setChecked(true);
    pnAutodetected = new QWidget(this);
    pnAutodetected->setObjectName("pnAutodetected");
    L->addWidget(pnAutodetected);
    L->addStretch(1);
    lblInfo = new QLabel(this);
    lblInfo->setObjectName("lblInfo");
    lblInfo->setWordWrap(true);
    L->addWidget(lblInfo);
}

// An empty list hides the fourth choice together with its panel; a list with entries shows both
// and preselects that choice, replacing an earlier selection.
void TfrmRaidAnalyseType::PrepareInfo(const TRaidsFound& AAutodetected)
{
    try {
        FAutodetected = AAutodetected;
        const bool any = !FAutodetected.empty();
        rbAutodetected->setVisible(any);
        pnAutodetected->setVisible(any);
        if (any)
            rbAutodetected->setChecked(true);
        rbSearchAuto->setText(Q(Lang_RaidAnalyseType[2]));
        rbSearchVendor->setText(Q(Lang_RaidAnalyseType[4]));
        rbBuildManual->setText(Q(Lang_RaidAnalyseType[6]));
        rbAutodetected->setText(Q(Lang_RaidAnalyseType[8]));
        // setChecked above emits no clicked signal, so the explanation has to be brought in line
        // by hand.
        UpdateInfo();
    } catch (...) {
    }
}

// When the manual choice is taken away while it is selected, the automatic search takes its place;
// otherwise RaidAnalyseType would go on returning a disabled choice.
void TfrmRaidAnalyseType::SetManualAvailable(bool AAvailable)
{
    rbBuildManual->setEnabled(AAvailable);
    if (!AAvailable && rbBuildManual->isChecked())
        rbSearchAuto->setChecked(true);
}

// Shows the explanation of the selected choice. Lang_RaidAnalyseType holds a button's caption at
// an even index and its explanation right after it: 4 is the vendor button, 5 the text shown here
// for it.
void TfrmRaidAnalyseType::UpdateInfo()
{
    try {
        pnAutodetected->setEnabled(rbAutodetected->isChecked());
        switch (RaidAnalyseType()) {
        case TRaidAnalyseType::ratSearchVendor:
            lblInfo->setText(Q(Lang_RaidAnalyseType[5]));
            break;
        case TRaidAnalyseType::ratBuildManual:
            lblInfo->setText(Q(Lang_RaidAnalyseType[7]));
            break;
        case TRaidAnalyseType::ratAutodetected:
            lblInfo->setText(Q(FormatLangText(Lang_RaidAnalyseType[9], {Lang_e_Controls[18]})));
            break;
        default:
            lblInfo->setText(Q(Lang_RaidAnalyseType[3]));
            break;
        }
    } catch (...) {
    }
}

// The automatic search is also the answer when no button is checked, so callers always get a valid
// value.
TRaidAnalyseType TfrmRaidAnalyseType::RaidAnalyseType() const
{
    if (rbSearchVendor->isChecked())
        return TRaidAnalyseType::ratSearchVendor;
    if (rbBuildManual->isChecked())
        return TRaidAnalyseType::ratBuildManual;
    if (rbAutodetected->isChecked())
        return TRaidAnalyseType::ratAutodetected;
    return TRaidAnalyseType::ratSearchAuto;
}

void TfrmRaidAnalyseType::SetRaidAnalyseType(TRaidAnalyseType AValue)
{
    switch (AValue) {
    case TRaidAnalyseType::ratSearchVendor:
        rbSearchVendor->setChecked(true);
        break;
    case TRaidAnalyseType::ratBuildManual:
        rbBuildManual->setChecked(true);
        break;
    case TRaidAnalyseType::ratAutodetected:
        rbAutodetected->setChecked(true);
        break;
    default:
        rbSearchAuto->setChecked(true);
        break;
    }
    // Selecting a button from code does not emit clicked, so the explanation and the panel's
    // enabled state are updated here.
    UpdateInfo();
}

PRaidFound TfrmRaidAnalyseType::AutodetectedRaid() const
{
    // No list of autodetected sets in this edition.
    return nullptr;
}

// ---- Member disks ----

TfrmRaidSelectDrives::TfrmRaidSelectDrives(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmRaidSelectDrives");
    auto* L = new QVBoxLayout(this);
    lblDisks = new QLabel(this);
    lblDisks->setObjectName("lblDisks");
    L->addWidget(lblDisks);
    auto* pnCount = new QHBoxLayout;
    lblCount = new QLabel(this);
    lblCount->setObjectName("lblCount");
    edCount = new QLineEdit("2", this);
    edCount->setObjectName("edCount");
    edCount->setMaximumWidth(60);
    // Lets eventFilter see the keys before the line edit does; a key it answers with true never
    // reaches the field.
    edCount->installEventFilter(this);
    udUp = new QToolButton(this);
    udUp->setObjectName("udCountUp");
    udUp->setArrowType(Qt::UpArrow);
    udDown = new QToolButton(this);
    udDown->setObjectName("udCountDown");
    udDown->setArrowType(Qt::DownArrow);
    pnCount->addWidget(lblCount);
    pnCount->addWidget(edCount);
    pnCount->addWidget(udUp);
    pnCount->addWidget(udDown);
    pnCount->addStretch(1);
    lvDisks = new QTreeWidget(this);
    lvDisks->setObjectName("lvDisks");
    lvDisks->setRootIsDecorated(false);
    lvDisks->setColumnCount(4);
    lvDisks->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvDisks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvDisks->header()->setSectionsClickable(false);
    lvDisks->header()->setStretchLastSection(false);
    lvDisks->setIconSize(QSize(20, 20));
    lvDisks->setContextMenuPolicy(Qt::ActionsContextMenu);
    L->addWidget(lvDisks, 1);
    L->addLayout(pnCount);
    actHexViewer = new QAction(this);
    actHexViewer->setObjectName("actHexViewer");
    actHexViewer->setShortcut(QKeySequence("Ctrl+H"));
    actProperties = new QAction(this);
    actProperties->setObjectName("actProperties");
    actProperties->setShortcut(QKeySequence("Alt+Return"));
    // The tree's context menu is made of the actions added to it. Adding them is also what makes
    // their shortcuts work, since a QAction that belongs to no widget gets no key presses.
    lvDisks->addAction(actHexViewer);
    lvDisks->addAction(actProperties);
    tmrItemResized = new QTimer(this);
    tmrItemResized->setSingleShot(true);
    tmrItemResized->setInterval(300);
    connect(tmrItemResized, &QTimer::timeout, this, [this] { SaveColumns(); });
    // Dragging a column border sends many signals. Each one restarts the single-shot timer, so the
    // widths are saved once, 300 ms after the last change. Widths set by PrepareInfo are not a
    // user's change and do not start it.
    connect(lvDisks->header(), &QHeaderView::sectionResized, this, [this] {
        if (!FLoading)
            tmrItemResized->start();
    });
    // itemChanged comes for each text, icon or tick that is set. Without the flag, a fill would
    // run UpdateState many times over half-built rows.
    connect(lvDisks, &QTreeWidget::itemChanged, this, [this] {
        if (!FLoading)
            UpdateState();
    });
    connect(lvDisks, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateState(); });
    // Typed or pasted text sets FCount but is not written back, so a half-typed number stays as
    // the user left it. SetCount takes the other way round: it sets FCount itself and blocks this
    // signal.
    connect(edCount, &QLineEdit::textChanged, this, [this](const QString& T) {
        FCount = RaidCountFromText(T.toStdString());
        UpdateState();
    });
    // Widened before the step, so the sum is formed in 64 bits and RaidClampCount gets the true
    // value even at the end of the int range.
    connect(udUp, &QToolButton::clicked, this, [this] { SetCount(static_cast<std::int64_t>(FCount) + 1); });
    connect(udDown, &QToolButton::clicked, this, [this] { SetCount(static_cast<std::int64_t>(FCount) - 1); });
    // Gives -1 unless exactly one row is selected and its number is still valid in the drive list;
    // the two actions below then do nothing. The row of a deleted drive holds -1 and ends up the
    // same way.
    auto selectedDrive = [this]() -> int {
        const QList<QTreeWidgetItem*> S = lvDisks->selectedItems();
        if (S.size() != 1 || !Drives)
            return -1;
        const int n = S.first()->data(0, kDriveRole).toInt();
        return Drives->IsWrongNumber(n) ? -1 : n;
    };
    connect(actHexViewer, &QAction::triggered, this, [this, selectedDrive] {
        try {
            const int n = selectedDrive();
            if (n < 0)
                return;
            THexViewerInfo info;
            info.HexViewerObject = THexViewerObject::hvoDrive;
            info.DriveInfo = Drives->Get(n);
            ShowHexViewer(info, 0, this);
        } catch (...) {
        }
    });
    connect(actProperties, &QAction::triggered, this, [this, selectedDrive] {
        try {
            const int n = selectedDrive();
            if (n < 0)
                return;
            TPropertiesInfo info;
            info.PropertiesObject = TPropertiesObject::poDrive;
            info.DriveInfo = Drives->Get(n);
            // RefreshDisks is enough after an edit: it reads captions and sizes again but keeps
            // the ticks, which FillDisks would reset.
            if (ShowProperties(info, true))
                RefreshDisks();
        } catch (...) {
        }
    });
}

// Handles the keys of the count field: Up and Down step the number, and characters other than
// digits are swallowed. Pasted text does not pass through here, so RaidCountFromText has to cope
// with any text.
bool TfrmRaidSelectDrives::eventFilter(QObject* AObject, QEvent* AEvent)
{
    if (AObject == edCount && AEvent->type() == QEvent::KeyPress) {
        auto* K = static_cast<QKeyEvent*>(AEvent);
        const bool ctrl = K->modifiers() & Qt::ControlModifier;
        if (K->key() == Qt::Key_Up || K->key() == Qt::Key_Down) {
            // Up gives 1 and Ctrl+Down gives -10: a count of 12 becomes 2, while 5 becomes -5,
            // which SetCount hands to RaidClampCount before it is shown.
            const int step = (K->key() == Qt::Key_Up ? 1 : -1) * (ctrl ? 10 : 1);
            SetCount(static_cast<std::int64_t>(FCount) + step);
            return true;
        }
        // Typed characters: digits only; Backspace is discarded too.
        // Delete, the cursor keys and shortcuts (paste) edit as usual.
        if (K->key() == Qt::Key_Backspace)
            return true;
        const QString T = K->text();
        // Keys without text, and those with a control character such as Return or Tab, are not
        // printable and go on to the normal handling.
        if (!T.isEmpty() && T.at(0).isPrint() && !ctrl) {
            for (const QChar c : T)
                if (c < '0' || c > '9')
                    return true;
        }
    }
    return QWidget::eventFilter(AObject, AEvent);
}

bool TfrmRaidSelectDrives::IsOfferedDisk(int ADriveNumber)
{
    // RAID entries are refused before the other tests, so a set that is already in the drive list
    // is not offered as a member of another set.
    if (!Drives || Drives->IsWrongNumber(ADriveNumber) || Drives->IsRaid(ADriveNumber))
        return false;
    if (Drives->IsPhysical(ADriveNumber))
        return true;
    // A mounted image whose first sector starts a volume is listed as that
    // volume only (no disk entry): a RAID member often is one, since its
    // first block holds the set's first block. It is offered once, as the
    // image; partitions and other volumes never are.
    const TDriveInfo* D = Drives->Get(ADriveNumber);
    if (!Drives->IsMounted(ADriveNumber) || D->FirstSector != 0 || D->IsSubDrive)
        return false;
    // A physical entry with the same Drive value means the image already has a row as a disk.
    // Offering its volume as well would list the same data twice.
    for (int n = 0; n < Drives->Count(); ++n)
        if (n != ADriveNumber && Drives->IsPhysical(n) && Drives->Get(n)->Drive == D->Drive)
            return false;
    return true;
}

// A row whose drive is gone gets Lang_e_Raid[16] as its caption. A mounted image shows its own
// caption alone; any other disk shows its numbered name with the caption in brackets.
QString TfrmRaidSelectDrives::GetDiskCaption(int ADriveNumber)
{
    const TDriveInfo* D = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!D)
        return Q(Lang_e_Raid[16]);
    if (Drives->IsMounted(ADriveNumber))
        return Q(D->Caption);
    // Both values go into one arg call, so a "%2" that happens to be part of the first text is not
    // replaced by the caption.
    return QString("%1 (%2)").arg(Q(FormatLangText(Lang_e_Drives[21], {D->Drive})), Q(D->Caption));
}

// Decides the first tick of a row only; the user can still tick a disk that is in use. A disk
// counts as in use when another entry on it, not itself a physical disk, has a drive letter and is
// a working volume.
bool TfrmRaidSelectDrives::IsDiskFree(int ADriveNumber)
{
    try {
        const TDriveInfo* D = Drives->Get(ADriveNumber);
        if (!D)
            return false;
        for (int i = 0; i < Drives->Count(); ++i) {
            // An image listed as its own volume does not make itself busy.
            if (Drives->IsPhysical(i) || i == ADriveNumber)
                continue;
            const TDriveInfo* V = Drives->Get(i);
            // An entry without a drive letter does not make the disk busy, whatever its free size.
            if (V->Drive != D->Drive || V->DriveLetter.empty())
                continue;
            // A working volume: one whose free space is known, or one the
            // system has mounted (its free space is not read on this
            // platform), such as the root file system on the system disk.
            const bool mountedBySystem = V->DriveTypes.Has(TDriveType::dtVolume) &&
                                         (V->ReceivedType == TReceivedType::rtBySystem ||
                                          V->ReceivedType == TReceivedType::rtBySystemAndMBR);
            if (V->aFreeSize != 0 || mountedBySystem)
                return false;
        }
    } catch (...) {
    }
    return true;
}

void TfrmRaidSelectDrives::PrepareInfo()
{
    // Set for the whole preparation: the column widths set below would otherwise start the save
    // timer, and each new cell would run UpdateState. The call after the flag is cleared reports
    // the final state.
    FLoading = true;
    try {
        actHexViewer->setText(Q(Lang_s_HexViewer[0]));
        actProperties->setText(Q(Lang_e_Controls[36]));
        lblCount->setText(Q(Lang_RaidSelectDrives[2]));
        lblDisks->setText(Q(Lang_RaidSelectDrives[3]));
        lvDisks->setHeaderLabels({Q(Lang_s_Properties[42]), Q(Lang_e_Raid[25]), Q(Lang_s_Properties[43]),
                                  Q(Lang_s_Properties[44])});
        lvDisks->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        for (int c = 0; c < 4; ++c)
            lvDisks->setColumnWidth(c, DiskColumnWidths[static_cast<std::size_t>(c)]);
        // Each preparation starts afresh: the count returns to 2, and FillDisks ticks the free
        // disks anew.
        SetCount(2);
        FillDisks();
    } catch (...) {
    }
    FLoading = false;
    UpdateState();
}

// The wizard obeys requests only from the page it shows, so the state reported during PrepareInfo
// may have been ignored; this sends it again.
void TfrmRaidSelectDrives::PostInfo() { UpdateState(); }

void TfrmRaidSelectDrives::SaveColumns()
{
    if (FLoading)
        return;
    for (int c = 0; c < 4; ++c)
        DiskColumnWidths[static_cast<std::size_t>(c)] = lvDisks->columnWidth(c);
}

// Rebuilds the rows from the drive list, which loses the user's ticks and leaves only free disks
// ticked. When just the texts may have changed, RefreshDisks is the one to call.
void TfrmRaidSelectDrives::FillDisks()
{
    // The old value is put back at the end instead of false, because PrepareInfo calls this with
    // the flag already set and still needs it afterwards.
    const bool was = FLoading;
    FLoading = true;
    lvDisks->clear();
    try {
        if (Drives)
            for (int n = 0; n < Drives->Count(); ++n) {
                if (!IsOfferedDisk(n))
                    continue;
                auto* I = new QTreeWidgetItem(lvDisks);
                I->setFlags(I->flags() | Qt::ItemIsUserCheckable);
                I->setData(0, kDriveRole, n);
                I->setCheckState(0, IsDiskFree(n) ? Qt::Checked : Qt::Unchecked);
            }
        // The new rows hold only a number and a tick; captions, icons and sizes are looked up from
        // that number here.
        RefreshDisks();
    } catch (...) {
    }
    FLoading = was;
}

// Rewrites the cells of the existing rows from their drive numbers. It neither adds, removes nor
// reorders rows, and it leaves the ticks alone.
void TfrmRaidSelectDrives::RefreshDisks()
{
    const bool was = FLoading;
    FLoading = true;
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) {
        QTreeWidgetItem* I = lvDisks->topLevelItem(i);
        const int n = I->data(0, kDriveRole).toInt();
        const TDriveInfo* D = Drives ? Drives->Get(n) : nullptr;
        I->setText(0, GetDiskCaption(n));
        // A row whose drive is gone stays in its place with the deleted-disk picture and empty
        // cells, so the list does not jump under the user.
        if (!D) {
            I->setIcon(0, FileIcon(SystemIcons ? SystemIcons->DiskDeleted : -1));
            for (int c = 1; c < 4; ++c)
                I->setText(c, {});
            continue;
        }
        I->setIcon(0, FileIcon(D->DriveIcon));
        I->setText(1, Q(D->Serial));
        const std::int64_t size = Drives->GetSize(n, false);
        // A size of zero or less leaves the cell empty instead of showing a zero.
        I->setText(2, size > 0 ? Q(FormatDiskSize(size)) : QString());
        I->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        I->setText(3, Q(Drives->GetPhysicalPartitionStyle(n)));
    }
    FLoading = was;
}

// Call it once for each removed entry, after Drives has dropped it: the numbers are shifted here,
// and RefreshDisks then looks up the new ones.
void TfrmRaidSelectDrives::DriveDeleted(int ANumber)
{
    // The rows keep drive numbers; a deleted entry renumbers those after it.
    const bool was = FLoading;
    FLoading = true;
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) {
        QTreeWidgetItem* I = lvDisks->topLevelItem(i);
        const int n = I->data(0, kDriveRole).toInt();
        // With entry 3 deleted, the row for 2 stays, the row for 3 becomes -1 and the row for 5
        // becomes 4. A row at -1 is below every valid number, so later deletions leave it alone.
        if (n == ANumber) {
            I->setData(0, kDriveRole, -1);
            I->setCheckState(0, Qt::Unchecked);
            // The dead row can no longer be ticked or selected; Rows and UpdateState also ignore
            // it because of its negative number.
            I->setFlags(I->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
        } else if (n > ANumber) {
            I->setData(0, kDriveRole, n - 1);
        }
    }
    RefreshDisks();
    FLoading = was;
    UpdateState();
}

// The way in for every count set by code, arrows or keys. It clamps the value first, so the field
// and FCount show the same number.
void TfrmRaidSelectDrives::SetCount(std::int64_t AValue)
{
    const int v = RaidClampCount(AValue);
    FCount = v;
    // Without the blocker, setText would emit textChanged, which would parse the text just written
    // and run UpdateState a second time.
    const QSignalBlocker B(edCount);
    edCount->setText(QString::number(v));
    UpdateState();
}

// Copies the tree into plain rows for the rule functions, in the order shown and with the unticked
// rows included.
std::vector<TRaidDiskRow> TfrmRaidSelectDrives::Rows() const
{
    std::vector<TRaidDiskRow> rows;
    for (int i = 0; i < lvDisks->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* I = lvDisks->topLevelItem(i);
        TRaidDiskRow r;
        r.DriveNumber = I->data(0, kDriveRole).toInt();
        // The row of a deleted drive counts as unticked. As the next line asks for a size only
        // when the row is ticked, GetSize is never called with -1.
        r.Checked = r.DriveNumber >= 0 && I->checkState(0) == Qt::Checked;
        r.Size = r.Checked && Drives ? Drives->GetSize(r.DriveNumber, false) : 0;
        rows.push_back(r);
    }
    return rows;
}

// Brings the page in line with its selection, count and ticks. It changes no row, so it cannot set
// off itemChanged and call itself again.
void TfrmRaidSelectDrives::UpdateState()
{
    try {
        const bool one = lvDisks->selectedItems().size() == 1;
        actHexViewer->setEnabled(one);
        actProperties->setEnabled(one);
        QPalette P = edCount->palette();
        // A count below 2 is drawn in red as a hint only; it does not turn Next off here.
        P.setColor(QPalette::Text, FCount > 1 ? palette().color(QPalette::Text) : QColor(Qt::red));
        edCount->setPalette(P);
        // Next depends on one ticked row with a live drive. Whether the count fits the ticked
        // disks is left to CanGoNext, where a message can explain the refusal.
        bool any = false;
        for (int i = 0; i < lvDisks->topLevelItemCount(); ++i)
            any = any || (lvDisks->topLevelItem(i)->checkState(0) == Qt::Checked &&
                          lvDisks->topLevelItem(i)->data(0, kDriveRole).toInt() >= 0);
        if (OnSetNextEnabled)
            OnSetNextEnabled(this, any);
    } catch (...) {
    }
}

// The last test before the page is left: if RaidDiskCountAdmits refuses the rows for this count,
// the user is told the count and false keeps the page open.
bool TfrmRaidSelectDrives::CanGoNext()
{
    try {
        if (!RaidDiskCountAdmits(Rows(), FCount)) {
            ShowMessageBox(FormatLangText(Lang_RaidSelectDrives[4], {FormatNumber(FCount)}), MB_ICONINFORMATION | MB_OK);
            return false;
        }
    } catch (...) {
    }
    return true;
}

TRaidDisks TfrmRaidSelectDrives::GetCheckedDisks(bool IncludeEmpty) const
{
    return RaidCheckedDisks(Rows(), FCount, IncludeEmpty);
}

// ---- Vendors ----

namespace {

// The values start at 1 because an item without this data reads as 0, which then matches no kind.
enum TVendorNodeKind { vnkVendor = 1, vnkType = 2, vnkSize = 3 };
// Has the same value as kDriveRole, but the two are set on items of different trees and do not
// meet.
constexpr int kKindRole = Qt::UserRole + 1;
// Vendor and row are positions in FRaidVendors and in that vendor's Raids, valid until FillTree
// builds the list again; the size role holds the block size itself.
constexpr int kVendorRole = Qt::UserRole + 2;
constexpr int kRowRole = Qt::UserRole + 3;
constexpr int kSizeRole = Qt::UserRole + 4;

// The tree uses two states only. A parent with some of its children ticked is fully ticked, not
// partially.
bool Checked(const QTreeWidgetItem* I) { return I->checkState(0) == Qt::Checked; }

}  // namespace

TfrmRaidVendor::TfrmRaidVendor(QWidget* AParent) : QWidget(AParent)
{
    setObjectName("frmRaidVendor");
    auto* L = new QVBoxLayout(this);
    tvMain = new QTreeWidget(this);
    tvMain->setObjectName("tvMain");
    tvMain->setHeaderHidden(true);
    tvMain->setIndentation(19);
    tvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvMain->setContextMenuPolicy(Qt::ActionsContextMenu);
    L->addWidget(tvMain, 1);
    L->addSpacing(4);
    auto* pn = new QHBoxLayout;
    pn->addStretch(1);
    auto mkAction = [this](const char* AName) {
        auto* a = new QAction(this);
        a->setObjectName(AName);
        return a;
    };
    actSelect = mkAction("actSelect");
    actSelectAll = mkAction("actSelectAll");
    actClearSelection = mkAction("actClearSelection");
    actInvertSelection = mkAction("actInvertSelection");
    auto* sep = new QAction(this);
    sep->setSeparator(true);
    tvMain->addActions({actSelect, sep, actSelectAll, actClearSelection, actInvertSelection});
    auto mkButton = [&](const char* AName, QAction* AAction) {
        auto* b = new QToolButton(this);
        b->setObjectName(AName);
        b->setAutoRaise(true);
        // The button takes its text and its enabled state from the action, so UpdateActions only
        // has to change the actions.
        b->setDefaultAction(AAction);
        pn->addWidget(b);
        pn->addSpacing(8);
        return b;
    };
    sbtnSelectAll = mkButton("sbtnSelectAll", actSelectAll);
    sbtnClearSelection = mkButton("sbtnClearSelection", actClearSelection);
    sbtnInvertSelection = mkButton("sbtnInvertSelection", actInvertSelection);
    L->addLayout(pn);
    // Setting texts, size hints and ticks from code also emits itemChanged. The flag keeps
    // NodeCheckChanged from being called again by its own changes.
    connect(tvMain, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* I) {
        if (!FFilling)
            NodeCheckChanged(I);
    });
    connect(tvMain, &QTreeWidget::currentItemChanged, this, [this] { UpdateActions(); });
    connect(actSelect, &QAction::triggered, this, [this] {
        // Toggled without FFilling on purpose: itemChanged then runs NodeCheckChanged, and
        // children and parents follow just as after a click on the box.
        if (QTreeWidgetItem* I = tvMain->currentItem())
            I->setCheckState(0, Checked(I) ? Qt::Unchecked : Qt::Checked);
    });
    connect(actSelectAll, &QAction::triggered, this, [this] { SelectAll(true); });
    connect(actClearSelection, &QAction::triggered, this, [this] { SelectAll(false); });
    connect(actInvertSelection, &QAction::triggered, this, [this] { InvertSelection(); });
}

// Builds the tree again on each call, so ticks made earlier are replaced by the autodetected
// vendors.
void TfrmRaidVendor::PrepareInfo()
{
    try {
        actSelectAll->setText(Q(Lang_e_Controls[27]));
        actClearSelection->setText(Q(Lang_e_Controls[28]));
        actInvertSelection->setText(Q(Lang_e_Controls[26]));
        FillTree();
    } catch (...) {
    }
}

void TfrmRaidVendor::PostInfo() { UpdateActions(); }

// Builds three levels, vendor, RAID type and block size, all unticked at first. It then ticks the
// autodetected vendors with everything below them and sorts the vendors by name.
void TfrmRaidVendor::FillTree()
{
    FFilling = true;
    tvMain->clear();
    FRaidVendors.clear();
    try {
        // If the shared table does not exist, a temporary one supplies the vendors, and nothing is
        // ticked in advance.
        if (RaidVendors)
            RaidVendors->FillVendors(FRaidVendors);
        else
            TRaidVendors().FillVendors(FRaidVendors);
        const TRaidManufacturers autodetected = RaidVendors ? RaidVendors->AutodetectedVendors() : TRaidManufacturers{};
        for (std::size_t v = 0; v < FRaidVendors.size(); ++v) {
            const TRaidVendorInfo& V = FRaidVendors[v];
            auto* VN = new QTreeWidgetItem(tvMain);
            VN->setText(0, " " + Q(TRaidVendors::GetName(V.Manufacturer)));
            VN->setData(0, kKindRole, vnkVendor);
            // The position in FRaidVendors, not in the tree; the sort below moves the nodes, but
            // these numbers still lead to the right entry.
            VN->setData(0, kVendorRole, static_cast<int>(v));
            VN->setCheckState(0, Qt::Unchecked);
            for (std::size_t r = 0; r < V.Raids.size(); ++r) {
                const TRaidVendorType& W = V.Raids[r];
                auto* TN = new QTreeWidgetItem(VN);
                TN->setText(0, " " + Q(TRaid::GetType(W.RaidType, true, true)));
                TN->setData(0, kKindRole, vnkType);
                TN->setData(0, kVendorRole, static_cast<int>(v));
                TN->setData(0, kRowRole, static_cast<int>(r));
                TN->setCheckState(0, Qt::Unchecked);
                for (const std::int32_t s : W.BlockSizes) {
                    // A type without any positive size stays without children. InvertSelection
                    // then flips the type itself, and GetCheckedRaids returns it with no ticked
                    // sizes.
                    if (s <= 0)
                        continue;
                    auto* SN = new QTreeWidgetItem(TN);
                    SN->setText(0, " " + Q(FormatSize(0, s)));
                    SN->setData(0, kKindRole, vnkSize);
                    SN->setData(0, kSizeRole, s);
                    SN->setCheckState(0, Qt::Unchecked);
                }
            }
            if (autodetected.Has(V.Manufacturer)) {
                VN->setCheckState(0, Qt::Checked);
                FFilling = false;
                NodeCheckChanged(VN);
                // NodeCheckChanged clears the flag when it ends, so it must be set again before
                // the next vendor's nodes are filled in.
                FFilling = true;
            }
        }
        // Vendors by name; their types and sizes keep the table's order
        // (the tree's own sort would reorder every level).
        QList<QTreeWidgetItem*> top;
        // takeTopLevelItem removes a node with its children without deleting it. The list holds
        // the nodes until addTopLevelItems gives them back to the tree.
        while (tvMain->topLevelItemCount() > 0)
            top.push_back(tvMain->takeTopLevelItem(0));
        std::stable_sort(top.begin(), top.end(),
                         [](const QTreeWidgetItem* a, const QTreeWidgetItem* b) { return a->text(0) < b->text(0); });
        tvMain->addTopLevelItems(top);
        // Rows 21 pixels high.
        const QFontMetrics fm(tvMain->font());
        for (QTreeWidgetItemIterator it(tvMain); *it; ++it)
            (*it)->setSizeHint(0, QSize(fm.horizontalAdvance((*it)->text(0)) + 48, std::max(21, fm.height())));
    } catch (...) {
    }
    FFilling = false;
    UpdateActions();
}

// Keeps the rule that a parent is ticked exactly when one of its children is. The new state goes
// down to all descendants, then each ancestor is worked out again. With sizes 64 and 128 ticked,
// clearing 64 leaves the type ticked; clearing 128 too clears the type, and the vendor if no other
// type of it is ticked.
void TfrmRaidVendor::NodeCheckChanged(QTreeWidgetItem* AItem)
{
    if (!AItem)
        return;
    FFilling = true;
    try {
        const Qt::CheckState state = AItem->checkState(0);
        std::function<void(QTreeWidgetItem*)> down = [&](QTreeWidgetItem* I) {
            for (int i = 0; i < I->childCount(); ++i) {
                QTreeWidgetItem* C = I->child(i);
                if (C->checkState(0) != state)
                    C->setCheckState(0, state);
                down(C);
            }
        };
        down(AItem);
        // Goes from the nearest parent outwards, since a vendor's state depends on its types being
        // settled first.
        for (QTreeWidgetItem* P = AItem->parent(); P; P = P->parent()) {
            bool any = false;
            for (int i = 0; i < P->childCount(); ++i)
                any = any || Checked(P->child(i));
            const Qt::CheckState s = any ? Qt::Checked : Qt::Unchecked;
            if (P->checkState(0) != s)
                P->setCheckState(0, s);
        }
    } catch (...) {
    }
    FFilling = false;
    UpdateActions();
}

// Every node gets the same state, so parents and children agree without a call to
// NodeCheckChanged.
void TfrmRaidVendor::SelectAll(bool AChecked)
{
    FFilling = true;
    for (QTreeWidgetItemIterator it(tvMain); *it; ++it)
        (*it)->setCheckState(0, AChecked ? Qt::Checked : Qt::Unchecked);
    FFilling = false;
    UpdateActions();
}

// Flips only the lowest nodes and works out the parents from them. With size 64 ticked and 128
// not, the result is 128 ticked and 64 not, and the type stays ticked; flipping the type as well
// would leave it unticked above a ticked size.
void TfrmRaidVendor::InvertSelection()
{
    FFilling = true;
    // A vendor without types has no children either, but is left out here; the loop below sets it
    // unticked.
    for (QTreeWidgetItemIterator it(tvMain); *it; ++it)
        if ((*it)->childCount() == 0 && (*it)->data(0, kKindRole).toInt() != vnkVendor)
            (*it)->setCheckState(0, Checked(*it) ? Qt::Unchecked : Qt::Checked);
    for (int v = 0; v < tvMain->topLevelItemCount(); ++v) {
        QTreeWidgetItem* V = tvMain->topLevelItem(v);
        bool anyType = false;
        for (int t = 0; t < V->childCount(); ++t) {
            QTreeWidgetItem* T = V->child(t);
            // A type with no sizes was flipped above as a lowest node, so its state must not be
            // worked out from children it does not have.
            if (T->childCount() > 0) {
                bool anySize = false;
                for (int s = 0; s < T->childCount(); ++s)
                    anySize = anySize || Checked(T->child(s));
                T->setCheckState(0, anySize ? Qt::Checked : Qt::Unchecked);
            }
            anyType = anyType || Checked(T);
        }
        V->setCheckState(0, anyType ? Qt::Checked : Qt::Unchecked);
    }
    FFilling = false;
    UpdateActions();
}

void TfrmRaidVendor::UpdateActions()
{
    try {
        const QTreeWidgetItem* cur = tvMain->currentItem();
        // The caption follows the current node's tick because the action toggles it; with no
        // current node it is the caption for ticking.
        actSelect->setText(Q(cur && Checked(cur) ? Lang_e_Controls[25] : Lang_e_Controls[24]));
        bool anyChecked = false, anyUnchecked = false;
        // Stops as soon as both states were seen. For a disabled tree both stay false, which turns
        // off all three bulk actions and Next.
        if (tvMain->isEnabled())
            for (QTreeWidgetItemIterator it(tvMain); *it && !(anyChecked && anyUnchecked); ++it)
                (Checked(*it) ? anyChecked : anyUnchecked) = true;
        const bool notEmpty = tvMain->isEnabled() && tvMain->topLevelItemCount() > 0;
        actSelectAll->setEnabled(anyUnchecked);
        actClearSelection->setEnabled(anyChecked);
        actInvertSelection->setEnabled(notEmpty);
        if (OnSetNextEnabled)
            OnSetNextEnabled(this, anyChecked);
    } catch (...) {
    }
}

// Collects one row for each ticked type below a ticked vendor. Several vendors may offer the same
// RAID type, so a type can occur more than once in what RaidMergeCheckedRows receives.
TRaidVendorTypes TfrmRaidVendor::GetCheckedRaids() const
{
    std::vector<TRaidCheckedRow> rows;
    try {
        for (int v = 0; v < tvMain->topLevelItemCount(); ++v) {
            const QTreeWidgetItem* V = tvMain->topLevelItem(v);
            if (!Checked(V))
                continue;
            for (int t = 0; t < V->childCount(); ++t) {
                const QTreeWidgetItem* T = V->child(t);
                if (!Checked(T))
                    continue;
                const int vi = T->data(0, kVendorRole).toInt(), ri = T->data(0, kRowRole).toInt();
                // The stored positions are checked against the present FRaidVendors before they
                // are used as indexes; a node that does not fit is passed over.
                if (vi < 0 || vi >= static_cast<int>(FRaidVendors.size()) || ri < 0 ||
                    ri >= static_cast<int>(FRaidVendors[static_cast<std::size_t>(vi)].Raids.size()))
                    continue;
                TRaidCheckedRow row;
                // The copy keeps the table entry with all its block sizes, while CheckedSizes
                // lists only the ticked ones and stays empty for a type without size nodes.
                row.Row = FRaidVendors[static_cast<std::size_t>(vi)].Raids[static_cast<std::size_t>(ri)];
                for (int s = 0; s < T->childCount(); ++s)
                    if (Checked(T->child(s)))
                        row.CheckedSizes.push_back(T->child(s)->data(0, kSizeRole).toInt());
                rows.push_back(std::move(row));
            }
        }
    } catch (...) {
    }
    return RaidMergeCheckedRows(rows);
}
