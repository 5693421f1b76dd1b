/*
 * Lists the contents of an archive and shows them one folder at a time in a details view or an
 * icon view. Prepare reads the listing on the worker, Present takes it over on the user-interface
 * thread, and ShowListed then fills the list or puts up the password panel; TryPassword comes back
 * to ShowListed with a new listing. ArchiveFiles, ShownItems and ShownDir together define the
 * rows: the model keeps no copy and reads them through the frame, so a change to them must be
 * followed by a model reset. Both views share that model and one selection, which decides the
 * count and size reported to the dispatcher. GetThumbnail works apart from this state and paints
 * its own picture.
 */
#include "preview/ui/uPreviewArchive.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <map>

#include "core/e_uLanguage.h"
#include "preview/uPreviewByteSource.h"
#include "preview/uPreviewKinds.h"
#include "preview/ui/uPreviewPasswordDialog.h"
#include "preview/ui/uPreviewUiThread.h"
#include "preview/ui/uPreview_main.h"
#include "ui/common/uGeneral.h"
#include "ui/common/uListRoutines.h"
#include "ui/main/uSystemIcons.h"

using namespace PreviewArchive;

namespace {

// An empty entry in the language table gives the built-in English text, so a label is not left
// blank.
QString LangOr(const std::string& AText, const char* ADefault)
{
    return AText.empty() ? QString::fromUtf8(ADefault) : QString::fromStdString(AText);
}

// Details (1), list (3) and the unset style -1 share the 20-pixel icons. The result is null while
// frGeneral does not exist, and data() then shows no picture.
const TImageList* ImagesOfStyle(int AViewStyle)
{
    if (!frGeneral)
        return nullptr;
    switch (AViewStyle) {
    case 0: return &frGeneral->ilFiles48;
    case 2: return &frGeneral->ilFiles32;
    default: return &frGeneral->ilFiles20;
    }
}

int FolderIcon()
{
    return SystemIcons ? SystemIcons->FolderNormal : -1;
}

// Icon indexes and type texts, once per extension (user-interface thread:
// the icon lists and the type table live there).
void FillIconsAndTypes(TFilesInfo& AFiles, TfrPreview_main* ADispatcher)
{
    std::map<std::string, std::pair<int, std::string>> ByExtension;
    const int Folder = FolderIcon();
    const std::string FolderType = ADispatcher ? ADispatcher->GetFileType("", true) : std::string();
    for (auto& F : AFiles) {
        if (F.IsFolder) {
            F.IconIndex = Folder;
            F.strType = FolderType;
            continue;
        }
        // The extension is the cache key, so a folder with 500 files of one extension costs one
        // icon lookup and one type lookup. The first name met with that extension answers for the
        // rest.
        const std::string Ext = GetPreviewExtension(F.strName);
        auto It = ByExtension.find(Ext);
        if (It == ByExtension.end()) {
            const int Icon = SystemIcons ? SystemIcons->GetFileIcon(F.strName, false) : -1;
            const std::string Type = ADispatcher ? ADispatcher->GetFileType(F.strName, false) : std::string();
            It = ByExtension.emplace(Ext, std::make_pair(Icon, Type)).first;
        }
        // An entry without a size shows the folder icon.
        F.IconIndex = F.iSize < 0 ? Folder : It->second.first;
        F.strType = It->second.second;
    }
}

// 16-pixel icons for names, made on the user-interface thread (icon themes
// and pixmaps live there). From a worker the request is queued and waited
// for a while; without an answer the rows go without icons.
std::vector<QImage> SmallIcons(const std::vector<std::pair<std::string, bool>>& ANames)
{
    // The result is shared and the names are copied into the lambda because the wait can end
    // before the work has run. Work that runs late then still has valid memory to read and write.
    auto Result = std::make_shared<std::vector<QImage>>();
    auto Work = [Result, ANames] {
        try {
            for (const auto& [Name, IsFolder] : ANames) {
                const int Index = IsFolder ? FolderIcon() : (SystemIcons ? SystemIcons->GetFileIcon(Name, false) : -1);
                // A null image is added when there is no icon list, which keeps Result in step
                // with ANames. If a lookup throws, Result ends up shorter, so the caller has to
                // check its size.
                Result->push_back(frGeneral ? frGeneral->ilFiles16.Get(Index).toImage() : QImage());
            }
        } catch (...) {
        }
    };
    // Without an answer the vector is not read, since the queued work may still be filling it.
    if (!RunOnUiThread(Work))
        return {};
    return *Result;
}

}  // namespace

// The rows of the folder on show: ".." first inside a folder, then the
// entries of ShownItems; three columns.
class TArchiveListModel : public QAbstractTableModel {
public:
    explicit TArchiveListModel(TfrPreviewArchive* AFrame) : QAbstractTableModel(AFrame), FFrame(AFrame) {}

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override
    {
        // The table is flat: a valid parent has no rows, so the tree view finds no children under
        // an entry.
        return AParent.isValid() ? 0 : FFrame->RowCount();
    }
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override { return AParent.isValid() ? 0 : 3; }

    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        if (!AIndex.isValid())
            return {};
        switch (ARole) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: return FFrame->RowText(AIndex.row(), AIndex.column());
        case Qt::DecorationRole: {
            if (AIndex.column() != 0)
                return {};
            const TImageList* Images = ImagesOfStyle(FFrame->ViewStyle);
            if (!Images)
                return {};
            // The ".." row shifts the entries down by one. Inside a folder row 0 gives -1 and row
            // 3 gives ShownItems[2]; at the top level row 3 gives ShownItems[3].
            const int Entry = FFrame->ShownDir != -1 ? AIndex.row() - 1 : AIndex.row();
            // This default is what the ".." row shows, as its Entry of -1 fails the range test
            // below.
            int Icon = FolderIcon();
            if (Entry >= 0 && static_cast<std::size_t>(Entry) < FFrame->ShownItems.size())
                Icon = FFrame->ArchiveFiles[static_cast<std::size_t>(FFrame->ShownItems[static_cast<std::size_t>(Entry)])]
                           .IconIndex;
            const QPixmap P = Images->Get(Icon);
            return P.isNull() ? QVariant() : QVariant(P);
        }
        case Qt::ForegroundRole:
            if (AIndex.column() > 0)
                return QColor(Qt::gray);
            return {};
        case Qt::TextAlignmentRole:
            if (AIndex.column() == 2)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default: return {};
        }
    }

    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override
    {
        if (AOrientation != Qt::Horizontal)
            return {};
        if (ARole == Qt::TextAlignmentRole && ASection == 2)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (ARole != Qt::DisplayRole)
            return {};
        static const char* const kCaptions[] = {"File name", "Type", "Size"};
        return ASection >= 0 && ASection < 3 ? QString(kCaptions[ASection]) : QVariant();
    }

    // Call this after ArchiveFiles, ShownItems and ShownDir have their new values. The views then
    // drop what they knew of the old rows and ask for the new row count.
    void Reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    TfrPreviewArchive* FFrame;
};

// What a listing attempt hands to ShowListed. Prepare passes it through std::any as a shared
// pointer; TryPassword builds one on the stack.
struct TfrPreviewArchive::TListed {
    // Keeps the bytes reachable after the job, so that the archive can be listed again with
    // another password.
    std::shared_ptr<TPreviewByteSource> Source;
    TArchiveOpen Result = TArchiveOpen::aoFailed;
    // Picks the panel's wording: a password was used and did not open the archive, or there was
    // none to use.
    bool PasswordTried = false;
    TFilesInfo Files;
};

TfrPreviewArchive::TfrPreviewArchive(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewArchive");
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    pnList = new QStackedWidget(this);
    pnList->setObjectName("lvMain");
    Layout->addWidget(pnList);

    FModel = new TArchiveListModel(this);
    lvDetails = new QTreeView(pnList);
    lvDetails->setObjectName("lvDetails");
    lvDetails->setModel(FModel);
    lvDetails->setRootIsDecorated(false);
    lvDetails->setUniformRowHeights(true);
    lvDetails->setItemsExpandable(false);
    lvDetails->setAllColumnsShowFocus(true);
    lvDetails->setSortingEnabled(false);
    lvDetails->header()->setSectionsClickable(false);
    lvDetails->header()->setStretchLastSection(false);
    lvDetails->header()->resizeSection(0, 200);
    lvDetails->header()->resizeSection(1, 160);
    lvDetails->header()->resizeSection(2, 90);
    lvIcons = new QListView(pnList);
    lvIcons->setObjectName("lvIcons");
    lvIcons->setModel(FModel);
    lvIcons->setModelColumn(0);
    lvIcons->setUniformItemSizes(true);
    // Items are laid out 2000 at a time, so the window stays responsive while a very large folder
    // is being arranged.
    lvIcons->setLayoutMode(QListView::Batched);
    lvIcons->setBatchSize(2000);
    lvIcons->setResizeMode(QListView::Adjust);
    lvIcons->setMovement(QListView::Static);
    // One selection model serves both views, so the selected and current rows survive a change of
    // view style.
    FSelection = new QItemSelectionModel(FModel, this);
    for (QAbstractItemView* V : {static_cast<QAbstractItemView*>(lvDetails), static_cast<QAbstractItemView*>(lvIcons)}) {
        // setModel gave the view a selection model of its own. Qt does not delete it when another
        // is set, so it is removed here.
        QItemSelectionModel* Old = V->selectionModel();
        V->setSelectionModel(FSelection);
        if (Old && Old != FSelection)
            Old->deleteLater();
        V->setFrameShape(QFrame::NoFrame);
        V->setSelectionMode(QAbstractItemView::ExtendedSelection);
        // Whole rows must be selected: SelectedRows asks Qt for selectedRows, which leaves out
        // rows where some column is not selected.
        V->setSelectionBehavior(QAbstractItemView::SelectRows);
        V->setEditTriggers(QAbstractItemView::NoEditTriggers);
        V->installEventFilter(this);
        V->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(V, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& I) { OpenRow(I.row()); });
        connect(V, &QWidget::customContextMenuRequested, this, [this, V](const QPoint& P) {
            // The menu is looked up at the moment of the click, so AddPopup may be called long
            // after construction.
            if (FPopupMenu)
                FPopupMenu->popup(V->viewport()->mapToGlobal(P));
        });
        pnList->addWidget(V);
    }
    connect(FSelection, &QItemSelectionModel::selectionChanged, this, [this] { ReportInfo(); });

    const TPreviewPasswordPanel Panel =
        BuildPreviewPasswordPanel(this, ADispatcher ? ADispatcher->ilPassword.Get(0) : QPixmap(), true);
    pnPassword = Panel.pnPassword;
    imgPassword = Panel.imgPassword;
    lblPassword = Panel.lblPassword;
    btnPassword = Panel.btnPassword;
    lblPassword->setText("The document is password protected");
    btnPassword->setText("Enter password");
    connect(btnPassword, &QPushButton::clicked, this, [this] { btnPasswordClick(); });
}

TfrPreviewArchive::~TfrPreviewArchive() = default;

// Styles 0, 2 and 3 share lvIcons, which ChangeViewStyle reconfigures; the unset style -1 gives
// lvIcons too.
QAbstractItemView* TfrPreviewArchive::lvMain() const
{
    return ViewStyle == 1 ? static_cast<QAbstractItemView*>(lvDetails) : static_cast<QAbstractItemView*>(lvIcons);
}

// Runs on the worker and touches no widgets. An empty result stands for an abort, a lacking source
// or an exception, and Present turns it down. A failed listing or one that needs a password still
// comes back as a TListed, with Result telling which.
std::any TfrPreviewArchive::Prepare(TPreviewJob& AJob)
{
    try {
        if (AJob.Aborted() || !AJob.Source)
            return {};
        AJob.ConnectSource(true);
        auto L = std::make_shared<TListed>();
        L->Source = AJob.Source;
        const std::string Password = ArchivePassword();
        L->PasswordTried = !Password.empty();
        std::vector<std::string> Passwords;
        // The list stays empty without a kept password, so an empty string is not tried as one.
        if (!Password.empty())
            Passwords.push_back(Password);
        TArchiveContent Content = ListPreviewArchive(*AJob.Source, AJob.FileName, Passwords);
        if (AJob.Aborted() || Content.Result == TArchiveOpen::aoAborted)
            return {};
        L->Result = Content.Result;
        // The entry table is built here rather than in Present, which leaves just the icons and
        // type texts for the user-interface thread.
        if (L->Result == TArchiveOpen::aoListed)
            L->Files = BuildArchiveFiles(Content.Listing, nullptr);
        return L;
    } catch (...) {
        return {};
    }
}

// The checks come before the first change to the frame, so a refused result leaves it as it was.
// The dispatcher is asked as well as the job, because a newer request may have come in since
// Prepare finished.
bool TfrPreviewArchive::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        auto* L = std::any_cast<std::shared_ptr<TListed>>(&AResult);
        if (!L || !*L || AJob.Aborted() || Dispatcher()->CanPreviewAbort())
            return false;
        // aoPassword is let through on purpose: the preview then succeeds with the password panel
        // on show.
        if ((*L)->Result == TArchiveOpen::aoFailed || (*L)->Result == TArchiveOpen::aoAborted)
            return false;
        // Applies to the first archive shown. Later ones keep the style in use, as ClearPreview
        // does not reset it.
        if (ViewStyle == -1)
            ChangeViewStyle(2);
        PreviewedFileName = AJob.FileName;
        // Later listings (a password) are not this job's: no abort, no progress.
        (*L)->Source->OnCanAbort = nullptr;
        (*L)->Source->OnChangeProgress = nullptr;
        // Held for TryPassword until ClearPreview or the next presented archive replaces it.
        FSource = (*L)->Source;
        IsPasswordProtected = false;
        lblPassword->setText(LangOr(Lang_s_PreviewMain[32], "The archive is password protected"));
        btnPassword->setText(LangOr(Lang_s_PreviewMain[37], "Enter Password..."));
        ShowListed(**L);
        return true;
    } catch (...) {
        return false;
    }
}

// The common last step of Present and TryPassword. Without a listing the old rows are removed
// before the panel appears, so no entries of an earlier archive stay behind it.
void TfrPreviewArchive::ShowListed(const TListed& AListed)
{
    if (AListed.Result != TArchiveOpen::aoListed) {
        ArchiveFiles.clear();
        ShownItems.clear();
        ShownDir = -1;
        FModel->Reset();
        ShowPasswordPanel(AListed.PasswordTried);
        return;
    }
    ArchiveFiles = AListed.Files;
    // Must come before ShowDir: the rows read IconIndex and strType straight from ArchiveFiles.
    FillIconsAndTypes(ArchiveFiles, Dispatcher());
    IsPasswordProtected = false;
    ShowList();
    ShowDir(-1);
}

void TfrPreviewArchive::ShowPasswordPanel(bool APasswordTried)
{
    lblPassword->setText(APasswordTried
                             ? LangOr(Lang_s_PreviewMain[33], "The saved password does not open this archive")
                             : LangOr(Lang_s_PreviewMain[32], "The archive is password protected"));
    // While this is set, AppMessage leaves the keys alone and CanShowMenuButtons answers false.
    IsPasswordProtected = true;
    pnList->hide();
    pnPassword->show();
    pnPassword->raise();
    CentrePasswordPanel();
}

void TfrPreviewArchive::ShowList()
{
    pnPassword->hide();
    pnList->show();
}

void TfrPreviewArchive::btnPasswordClick()
{
    // The dialog starts with the kept password. If it is cancelled, neither the password nor the
    // panel changes.
    QString Password = QString::fromStdString(ArchivePassword());
    if (ShowPreviewPasswordDialog(this, Password))
        TryPassword(Password);
}

// Lists on the calling thread under a wait cursor, unlike Prepare. Without a source it returns
// before the password is stored.
void TfrPreviewArchive::TryPassword(const QString& APassword)
{
    try {
        if (!FSource)
            return;
        // Stored before it is tried, so a password that fails here is also the one Prepare uses
        // for the next archive.
        SetArchivePassword(APassword.toStdString());
        TListed L;
        L.Source = FSource;
        L.PasswordTried = !APassword.isEmpty();
        std::vector<std::string> Passwords;
        if (!APassword.isEmpty())
            Passwords.push_back(APassword.toStdString());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const TArchiveContent Content = ListPreviewArchive(*FSource, PreviewedFileName, Passwords);
        QApplication::restoreOverrideCursor();
        // Whatever is not a listing counts as a wrong password. With aoFailed and a non-empty
        // password the panel stays up and says that the saved password does not open the archive.
        L.Result = Content.Result == TArchiveOpen::aoListed ? TArchiveOpen::aoListed : TArchiveOpen::aoPassword;
        if (L.Result == TArchiveOpen::aoListed)
            L.Files = BuildArchiveFiles(Content.Listing, nullptr);
        ShowListed(L);
        // A successful listing turns CanShowMenuButtons from false to true, so the type is
        // announced again although it has not changed.
        if (L.Result == TArchiveOpen::aoListed && Dispatcher()->OnTypeChanged)
            Dispatcher()->OnTypeChanged(Dispatcher()->FPreviewType);
    } catch (...) {
    }
}

// Five entries make 5 rows at the top level and 6 inside a folder. An empty folder still has its
// ".." row.
int TfrPreviewArchive::RowCount() const
{
    return static_cast<int>(ShownItems.size()) + (HasUpRow() ? 1 : 0);
}

// With ShownItems {7, 9} inside a folder, row 0 gives -1, row 1 gives 7, row 2 gives 9 and row 3
// gives -1. At the top level row 0 gives 7.
int TfrPreviewArchive::EntryOfRow(int ARow) const
{
    const int I = HasUpRow() ? ARow - 1 : ARow;
    if (I < 0 || static_cast<std::size_t>(I) >= ShownItems.size())
        return -1;
    return ShownItems[static_cast<std::size_t>(I)];
}

QString TfrPreviewArchive::RowText(int ARow, int AColumn) const
{
    if (HasUpRow() && ARow == 0)
        return AColumn == 0 ? QStringLiteral("..") : QString();
    const int E = EntryOfRow(ARow);
    if (E < 0 || static_cast<std::size_t>(E) >= ArchiveFiles.size())
        return {};
    const PreviewArchive::TFileInfo& F = ArchiveFiles[static_cast<std::size_t>(E)];
    switch (AColumn) {
    case 0: return QString::fromStdString(F.strName);
    case 1: return QString::fromStdString(F.strType);
    case 2: return QString::fromStdString(F.SizeInKb);
    default: return {};
    }
}

// Accepts -1 up to the last index of ArchiveFiles and ignores the rest. It does not check that the
// entry is a folder; OpenRow does that before calling.
void TfrPreviewArchive::ShowDir(int ADir)
{
    try {
        if (ADir < -1 || ADir >= static_cast<int>(ArchiveFiles.size()))
            return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ShownDir = ADir;
        ShownItems = ShownItemsOf(ArchiveFiles, ADir);
        FSelection->clear();
        FModel->Reset();
        // Row 0 becomes current so that the keyboard has a place to start, but NoUpdate leaves it
        // unselected. Were it selected, the report would cover that one entry instead of the whole
        // folder.
        if (RowCount() > 0)
            FSelection->setCurrentIndex(FModel->index(0, 0), QItemSelectionModel::NoUpdate);
        // Called directly because clearing an empty selection sends no selectionChanged, and the
        // new folder's totals would go unreported.
        ReportInfo();
        QApplication::restoreOverrideCursor();
    } catch (...) {
        QApplication::restoreOverrideCursor();
    }
}

void TfrPreviewArchive::GoUp()
{
    if (ShownDir == -1 || static_cast<std::size_t>(ShownDir) >= ArchiveFiles.size())
        return;
    // ParentIndex is passed on unchanged; ShowDir takes -1 as the top level.
    ShowDir(ArchiveFiles[static_cast<std::size_t>(ShownDir)].ParentIndex);
}

// A row that holds a file, or lies beyond the entries, does nothing.
void TfrPreviewArchive::OpenRow(int ARow)
{
    if (HasUpRow() && ARow == 0) {
        GoUp();
        return;
    }
    const int E = EntryOfRow(ARow);
    if (E >= 0 && ArchiveFiles[static_cast<std::size_t>(E)].IsFolder)
        ShowDir(E);
}

void TfrPreviewArchive::SelectAll()
{
    // This also selects the ".." row, which ReportInfo leaves out of its totals.
    lvMain()->selectAll();
}

std::vector<int> TfrPreviewArchive::SelectedRows() const
{
    std::vector<int> Rows;
    for (const QModelIndex& I : FSelection->selectedRows(0))
        Rows.push_back(I.row());
    return Rows;
}

// Runs on a change of selection and after ShowDir. With ".." and two files selected, EntryOfRow
// gives -1 for the first, so two entries are counted.
void TfrPreviewArchive::ReportInfo()
{
    try {
        std::vector<int> Entries;
        for (int Row : SelectedRows()) {
            const int E = EntryOfRow(Row);
            if (E >= 0)
                Entries.push_back(E);
        }
        // Nothing but ".." selected counts as no selection.
        if (Entries.empty())
            Entries = ShownItems;
        const TArchiveInfo Info = ArchiveInfoOf(ArchiveFiles, Entries);
        if (Dispatcher() && Dispatcher()->OnArchiveInfoChanged)
            Dispatcher()->OnArchiveInfoChanged(Info.Count, Info.HasSize, Info.Size);
    } catch (...) {
    }
}

void TfrPreviewArchive::ChangeViewStyle(int aListViewStyle)
{
    if (aListViewStyle < 0 || aListViewStyle > 3)
        return;
    ViewStyle = aListViewStyle;
    // Read before the page switch below, because a view loses the focus when it is hidden. The
    // view that takes over gets it back at the end.
    const bool HadFocus = IsFocused();
    switch (ViewStyle) {
    case 0:
    case 2:
        // Qt does not adjust properties that were set explicitly when the view mode changes, so
        // both icon branches set flow, wrapping and grid themselves.
        lvIcons->setViewMode(QListView::IconMode);
        lvIcons->setFlow(QListView::LeftToRight);
        lvIcons->setWrapping(true);
        lvIcons->setWordWrap(true);
        lvIcons->setIconSize(ViewStyle == 0 ? QSize(48, 48) : QSize(32, 32));
        // The cell is 36 pixels higher than the icon in both sizes (84 - 48 and 68 - 32), which
        // leaves room for a wrapped name.
        lvIcons->setGridSize(ViewStyle == 0 ? QSize(96, 84) : QSize(84, 68));
        pnList->setCurrentWidget(lvIcons);
        break;
    case 1:
        pnList->setCurrentWidget(lvDetails);
        break;
    case 3:
        lvIcons->setViewMode(QListView::ListMode);
        lvIcons->setFlow(QListView::TopToBottom);
        lvIcons->setWrapping(true);
        lvIcons->setWordWrap(false);
        lvIcons->setIconSize(QSize(20, 20));
        // An empty size turns the grid off. Otherwise the cells of the icon style would remain in
        // the list.
        lvIcons->setGridSize(QSize());
        lvIcons->setSpacing(1);
        pnList->setCurrentWidget(lvIcons);
        break;
    }
    // The pictures of column 0 follow the style.
    if (FModel->rowCount() > 0)
        emit FModel->dataChanged(FModel->index(0, 0), FModel->index(FModel->rowCount() - 1, 0),
                                 {Qt::DecorationRole});
    if (HadFocus)
        lvMain()->setFocus();
    if (Dispatcher() && Dispatcher()->OnArchiveViewStyleChanged)
        Dispatcher()->OnArchiveViewStyleChanged(ViewStyle);
}

void TfrPreviewArchive::SetNextViewStyle()
{
    static const int kNext[] = {2, 0, 3, 1};
    // A style not yet set starts at 2, the same style Present begins with.
    ChangeViewStyle(ViewStyle >= 0 && ViewStyle <= 3 ? kNext[ViewStyle] : 2);
}

// True means the key is used up. Enter and Backspace count as used even with no current row or at
// the top level; for other keys false lets normal handling go on, such as moving with the arrows.
bool TfrPreviewArchive::HandleKey(QKeyEvent* AEvent)
{
    const int Key = AEvent->key();
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        const QModelIndex Current = FSelection->currentIndex();
        if (Current.isValid())
            OpenRow(Current.row());
        return true;
    }
    if (Key == Qt::Key_Backspace) {
        GoUp();
        return true;
    }
    const bool Ctrl = AEvent->modifiers() & Qt::ControlModifier;
    // Ctrl with 1 on the numeric keypad does the same as Ctrl+A; the 1 in the upper row does not.
    if (Ctrl && (Key == Qt::Key_A || (Key == Qt::Key_1 && (AEvent->modifiers() & Qt::KeypadModifier)))) {
        SelectAll();
        return true;
    }
    return false;
}

bool TfrPreviewArchive::AppMessage(QKeyEvent* AEvent)
{
    try {
        // With the password panel up there is no list to steer, so the key is left to the caller.
        if (!AEvent || AEvent->type() != QEvent::KeyPress || IsPasswordProtected)
            return false;
        // The dispatcher keeps these keys from the window: the list never
        // sees them, so they are passed on from here.
        const int Key = AEvent->key();
        // This set must cover the keys HandleKey acts on, or a new one there would not work by
        // this route. Ctrl is not tested here but in HandleKey.
        const bool Kept = Key == Qt::Key_Backspace || Key == Qt::Key_Return || Key == Qt::Key_Enter ||
                          Key == Qt::Key_A || (Key == Qt::Key_1 && (AEvent->modifiers() & Qt::KeypadModifier));
        if (!Kept)
            return false;
        // Listeners hear of the key before HandleKey acts, so they see the list as it was when the
        // key was pressed.
        if (Dispatcher()->OnArchiveKeyPress)
            Dispatcher()->OnArchiveKeyPress(lvMain(), ViewStyle, AEvent);
        HandleKey(AEvent);
        return true;
    } catch (...) {
        return false;
    }
}

bool TfrPreviewArchive::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        // Ctrl+A is also the window's Select All shortcut (of the file
        // list): claimed here, it reaches the archive list as a key press.
        if (AEvent->type() == QEvent::ShortcutOverride && (AWatched == lvDetails || AWatched == lvIcons)) {
            auto* Key = static_cast<QKeyEvent*>(AEvent);
            if ((Key->modifiers() & Qt::ControlModifier) &&
                (Key->key() == Qt::Key_A || (Key->key() == Qt::Key_1 && (Key->modifiers() & Qt::KeypadModifier)))) {
                AEvent->accept();
                return true;
            }
        }
        if (AEvent->type() == QEvent::KeyPress && (AWatched == lvDetails || AWatched == lvIcons)) {
            auto* Key = static_cast<QKeyEvent*>(AEvent);
            if (Dispatcher()->OnArchiveKeyPress)
                Dispatcher()->OnArchiveKeyPress(lvMain(), ViewStyle, Key);
            // Keys that HandleKey does not use fall through to the base class below.
            if (HandleKey(Key))
                return true;
        }
    } catch (...) {
    }
    return TPreviewKindFrame::eventFilter(AWatched, AEvent);
}

// The entries go first: clearing the selection can trigger ReportInfo, which then finds nothing to
// count. ViewStyle is kept for the next archive.
void TfrPreviewArchive::ClearPreview()
{
    ArchiveFiles.clear();
    ShownItems.clear();
    ShownDir = -1;
    FSelection->clear();
    FModel->Reset();
    // From here TryPassword does nothing until another archive is presented.
    FSource.reset();
    IsPasswordProtected = false;
    ShowList();
}

void TfrPreviewArchive::AddPopup(QMenu* APopupMenu)
{
    // The menu is not owned here; null means that a right click opens nothing.
    FPopupMenu = APopupMenu;
}

void TfrPreviewArchive::SetFocusToShowed()
{
    lvMain()->setFocus();
}

bool TfrPreviewArchive::IsFocused() const
{
    return lvDetails->hasFocus() || lvIcons->hasFocus();
}

void TfrPreviewArchive::CentrePasswordPanel()
{
    PlacePreviewPasswordPanel(this, pnPassword);
}

void TfrPreviewArchive::resizeEvent(QResizeEvent* AEvent)
{
    TPreviewKindFrame::resizeEvent(AEvent);
    CentrePasswordPanel();
}

// Uses no widgets or rows of the frame, since it may run on a worker. True can come without a
// bitmap: for an archive that needs a password, which just sets the flag, and for a request that
// does not ask for the content.
bool TfrPreviewArchive::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult)
{
    try {
        if (AJob.Aborted() || !AJob.Source)
            return false;
        AJob.ConnectSource(false);
        // No password for thumbnails: an encrypted archive gets the padlock.
        const TArchiveContent Content = ListPreviewArchive(*AJob.Source, AJob.FileName, {});
        if (Content.Result == TArchiveOpen::aoPassword) {
            AResult.IsPasswordProtected = true;
            return true;
        }
        if (Content.Result != TArchiveOpen::aoListed || AJob.Aborted())
            return false;
        const TFilesInfo Files = BuildArchiveFiles(Content.Listing, nullptr);
        const std::vector<int> Top = ShownItemsOf(Files, -1);
        // An archive with nothing at its top level gets no thumbnail.
        if (Top.empty())
            return false;
        if (!ARequest.ReceiveType.rtContent)
            return true;
        // The border takes 12 pixels, so 13 is the smallest size that leaves an inner picture of 1
        // pixel. At 12 the inner image would be null and could not be painted on.
        const int W = std::max(ARequest.Width, 13);
        const int H = std::max(ARequest.Height, 13);
        const int InnerW = W - 12;
        const int InnerH = H - 12;
        // Row k sits at y = 20k and is drawn while 20k is not below the
        // inner picture's height.
        std::vector<std::pair<std::string, bool>> Rows;
        // With a height of 96 the inner height is 84, so rows at 0, 20, 40, 60 and 80 are taken
        // and the one at 100 is not. The last row may be cut off at the bottom edge. Stopping here
        // also means that a huge archive asks for just a few icons.
        for (std::size_t K = 0; K < Top.size() && static_cast<int>(20 * K) <= InnerH; ++K) {
            const PreviewArchive::TFileInfo& F = Files[static_cast<std::size_t>(Top[K])];
            // An entry without a size asks for the folder icon, as in the list itself.
            Rows.emplace_back(F.strName, F.IsFolder || F.iSize < 0);
        }
        // One request covers the whole set of rows, so the worker waits for the user-interface
        // thread once and not per row.
        const std::vector<QImage> Icons = SmallIcons(Rows);
        QImage Dest(W, H, QImage::Format_RGB32);
        Dest.fill(ARequest.Background);
        QImage Inner(InnerW, InnerH, QImage::Format_RGB32);
        Inner.fill(ARequest.Background);
        {
            // The block ends this painter before Inner is drawn into Dest.
            QPainter P(&Inner);
            P.setPen(GetWindowTextColorLight());
            const QFontMetrics FM(P.font());
            for (std::size_t K = 0; K < Rows.size(); ++K) {
                const int Y = static_cast<int>(20 * K);
                // Icons may be shorter than Rows or empty. The name is then drawn at the same
                // place, with the icon's space left blank.
                if (K < Icons.size() && !Icons[K].isNull())
                    P.drawImage(0, Y, Icons[K]);
                // The text starts 3 pixels after the 16-pixel icon. Names too long for the width
                // are cut with an ellipsis.
                const QRect R(QPoint(19, Y + 2), QPoint(InnerW, Y + 20));
                P.drawText(R, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                           FM.elidedText(QString::fromStdString(Rows[K].first), Qt::ElideRight, R.width()));
            }
        }
        {
            QPainter P(&Dest);
            // The offset of 6 centres the inner picture, half of the 12 pixels taken off its width
            // and height.
            P.drawImage(6, 6, Inner);
        }
        AResult.Bitmap = Dest;
        return true;
    } catch (...) {
        return false;
    }
}
