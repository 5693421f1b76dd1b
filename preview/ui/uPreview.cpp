/*
 * Builds the panel around a TfrPreview_main display: a header with progress bar and buttons, a
 * bottom strip of tools for the kind of file shown, and the popup menus. Commands flow from
 * QActions into the display's methods; state flows back through the callbacks set on the display,
 * which update labels, actions and strips here. Actions are found by object name, so they must be
 * created before anything else is built. IsFullScreen and FChangeFirstClusterShown are the shared
 * state that decides what the header and strip show. Callbacks to the panel's owner are tested
 * before use, as they may be unset.
 */
#include "preview/ui/uPreview.h"
#include "preview/ui/uPreviewPDF.h"
#include "preview/ui/uPreviewTools.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "core/e_uFormat.h"
#include "core/e_uLanguage.h"
#include "preview/uPreviewLink.h"
#include "preview/ui/uPreviewImage.h"
#include "preview/ui/uPreview_main.h"
#include "ui/common/uGeneral.h"
#include "ui/main/uBitmaps.h"

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// Format with one "%s".
QString FormatS(const std::string& AFormat, const QString& AValue)
{
    QString F = Q(AFormat);
    const int At = static_cast<int>(F.indexOf("%s"));
    // A text without the marker gets the value at its end, so an empty format gives the value
    // alone. Only the first marker is replaced, and the inserted value is not searched again.
    if (At < 0)
        return F + AValue;
    return F.replace(At, 2, AValue);
}

// Runs the function and swallows whatever it throws, because an exception must not leave a slot
// and pass through Qt's event loop. The steps after the throwing one are skipped, so the order
// inside a guarded block matters.
template <typename F>
void Guarded(F&& AFunction)
{
    try {
        AFunction();
    } catch (...) {
    }
}

// An action's object name, which is its lookup key, and the English caption it keeps while the
// language table has no text for it.
struct TActionRow {
    const char* Name;
    const char* Caption;
};

// Action() finds actions by these names and gives null for one that is not here, which its callers
// do not test. A name used elsewhere in the panel therefore needs a row, and a renamed row needs
// the same change at each use.
const TActionRow ActionRows[] = {
    {"actRotate90Left", "Rotate 90 left"},  {"actRotate180", "Rotate 180"},
    {"actRotate90Right", "Rotate 90 right"}, {"actChangeFirstCluster", "Change first cluster"},
    {"actMultimediaPlay", "Play"},         {"actMultimediaStop", "Stop"},
    {"actMultimediaRew", "Rewind"},        {"actMultimediaFwd", "Forward"},
    {"actMultimediaVolume", "Volume: 100%"}, {"actPDFFirstPage", "First page"},
    {"actPDFPrevPage", "Prev page"},       {"actPDFNextPage", "Next page"},
    {"actPDFLastPage", "Last page"},       {"actPDFZoomOut", "Zoom out"},
    {"actPDFZoomIn", "Zoom in"},           {"actPDFZoomWidth", "Fit to page width"},
    {"actPDFZoomPage", "Fit to page"},     {"actArchiveLargeIcons", "Large icons"},
    {"actArchiveIcons", "Icons"},          {"actArchiveList", "List"},
    {"actArchiveDetails", "Details"},      {"actMailSaveAttach", "Save attach to file"},
    {"actMailSaveAllAttach", "Save all"},
};

// AOwner owns the bar through Qt's parent link; the caller still has to add its actions and put it
// into a layout.
QToolBar* MakeBar(QWidget* AOwner, const char* AName)
{
    auto* Bar = new QToolBar(AOwner);
    Bar->setObjectName(AName);
    Bar->setIconSize(QSize(16, 16));
    Bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return Bar;
}

}  // namespace

// The build order is actions, header, display, tool strip, menus, then the wiring. Each stage uses
// pointers made by the ones before it. Child widgets and actions have this panel as direct or
// indirect parent, so Qt deletes them with it.
TfrPreview::TfrPreview(QWidget* AOwner) : QFrame(AOwner)
{
    setObjectName("frPreview");
    try {
        // Comes first, because the icons, bars, menus and connections below all fetch their
        // actions by name.
        for (const TActionRow& R : ActionRows)
            MakeAction(R.Name, QString::fromLatin1(R.Caption));
        QStyle* S = style();
        Action("actRotate90Left")->setIcon(S->standardIcon(QStyle::SP_ArrowLeft));
        Action("actRotate180")->setIcon(S->standardIcon(QStyle::SP_BrowserReload));
        Action("actRotate90Right")->setIcon(S->standardIcon(QStyle::SP_ArrowRight));
        Action("actChangeFirstCluster")->setIcon(S->standardIcon(QStyle::SP_FileDialogDetailedView));
        // Only the starting icon: MultimediaPaused swaps it between play and pause, as
        // MultimediaVolumeChanged does for the volume icon.
        Action("actMultimediaPlay")->setIcon(S->standardIcon(QStyle::SP_MediaPlay));
        Action("actMultimediaStop")->setIcon(S->standardIcon(QStyle::SP_MediaStop));
        Action("actMultimediaRew")->setIcon(S->standardIcon(QStyle::SP_MediaSeekBackward));
        Action("actMultimediaFwd")->setIcon(S->standardIcon(QStyle::SP_MediaSeekForward));
        Action("actMultimediaVolume")->setIcon(S->standardIcon(QStyle::SP_MediaVolume));
        Action("actPDFFirstPage")->setIcon(S->standardIcon(QStyle::SP_MediaSkipBackward));
        Action("actPDFPrevPage")->setIcon(S->standardIcon(QStyle::SP_ArrowBack));
        Action("actPDFNextPage")->setIcon(S->standardIcon(QStyle::SP_ArrowForward));
        Action("actPDFLastPage")->setIcon(S->standardIcon(QStyle::SP_MediaSkipForward));
        for (const char* N : {"actArchiveLargeIcons", "actArchiveIcons", "actArchiveList", "actArchiveDetails"})
            Action(N)->setCheckable(true);
        // A QActionGroup is exclusive by default, so checking one view style unchecks the others.
        // ArchiveViewStyleChanged relies on this and only ever checks the new one.
        auto* ArchiveGroup = new QActionGroup(this);
        for (const char* N : {"actArchiveLargeIcons", "actArchiveIcons", "actArchiveList", "actArchiveDetails"})
            ArchiveGroup->addAction(Action(N));

        auto* Column = new QVBoxLayout(this);
        Column->setContentsMargins(0, 0, 0, 0);
        Column->setSpacing(0);

        pnHeader = new QFrame(this);
        pnHeader->setObjectName("pnHeader");
        pnHeader->setFixedHeight(23);
        // Without this a plain child frame does not paint the Window colour set in its palette
        // below.
        pnHeader->setAutoFillBackground(true);
        QPalette HeaderPalette = pnHeader->palette();
        HeaderPalette.setColor(QPalette::Window, QColor(245, 246, 247));
        HeaderPalette.setColor(QPalette::WindowText, QColor(30, 57, 91));
        pnHeader->setPalette(HeaderPalette);
        auto* Header = new QHBoxLayout(pnHeader);
        Header->setContentsMargins(6, 0, 3, 0);
        lblHeader = new QLabel("Preview", pnHeader);
        lblHeader->setObjectName("lblHeader");
        pgMain = new QProgressBar(pnHeader);
        pgMain->setObjectName("pgMain");
        pgMain->setFixedWidth(100);
        // ProgressChanged scales its fraction by this maximum, so a different range changes the
        // bar's steps without a change there.
        pgMain->setRange(0, 100);
        pgMain->setTextVisible(false);
        pgMain->setMaximumHeight(12);
        pgMain->hide();
        sbtnFullScreen = new QToolButton(pnHeader);
        sbtnFullScreen->setObjectName("sbtnFullScreen");
        sbtnFullScreen->setAutoRaise(true);
        sbtnFullScreen->setFixedSize(16, 16);
        sbtnFullScreen->setIcon(S->standardIcon(QStyle::SP_TitleBarMaxButton));
        sbtnFullScreen->setToolTip("Preview in full screen");
        sbtnFullScreen->hide();
        sbtnClose = new QToolButton(pnHeader);
        sbtnClose->setObjectName("sbtnClose");
        sbtnClose->setAutoRaise(true);
        sbtnClose->setFixedSize(16, 16);
        sbtnClose->setIcon(S->standardIcon(QStyle::SP_TitleBarCloseButton));
        sbtnClose->setToolTip("Hide Preview");
        Header->addWidget(lblHeader);
        Header->addWidget(pgMain);
        Header->addStretch(1);
        Header->addWidget(sbtnFullScreen);
        Header->addWidget(sbtnClose);
        Column->addWidget(pnHeader);

        auto* shTop = new QFrame(this);
        shTop->setObjectName("shTop");
        shTop->setFixedHeight(1);
        shTop->setAutoFillBackground(true);
        QPalette LinePalette = shTop->palette();
        LinePalette.setColor(QPalette::Window, QColor(217, 217, 217));
        shTop->setPalette(LinePalette);
        Column->addWidget(shTop);

        frPreview_main = new TfrPreview_main(this);
        // The stretch of 1 gives the display all height left over by the header (23), the line (1)
        // and, when shown, the tool strip (28).
        Column->addWidget(frPreview_main, 1);

        pnMenu = new QFrame(this);
        pnMenu->setObjectName("pnMenu");
        pnMenu->setFixedHeight(28);
        auto* Menu = new QHBoxLayout(pnMenu);
        Menu->setContentsMargins(2, 0, 2, 0);
        Menu->setSpacing(0);
        tbChangeFirstCluster = MakeBar(pnMenu, "tbChangeFirstCluster");
        tbChangeFirstCluster->addAction(Action("actChangeFirstCluster"));
        // The tool parts start hidden; TypeChanged shows those that suit the current file, and the
        // first-cluster bar follows its own flag.
        tbChangeFirstCluster->hide();
        tbImage = MakeBar(pnMenu, "tbImage");
        tbImage->addAction(Action("actRotate90Left"));
        tbImage->addAction(Action("actRotate180"));
        tbImage->addAction(Action("actRotate90Right"));
        tbImage->hide();
        Menu->addWidget(tbChangeFirstCluster);
        Menu->addWidget(tbImage);

        pnMultimedia = new QWidget(pnMenu);
        pnMultimedia->setObjectName("pnMultimedia");
        auto* MM = new QHBoxLayout(pnMultimedia);
        MM->setContentsMargins(0, 0, 0, 0);
        auto* Transport = MakeBar(pnMultimedia, "tbMultimedia");
        Transport->addAction(Action("actMultimediaRew"));
        Transport->addAction(Action("actMultimediaPlay"));
        Transport->addAction(Action("actMultimediaFwd"));
        lblMultimediaInfo = new QLabel(pnMultimedia);
        lblMultimediaInfo->setObjectName("lblMultimediaInfo");
        tbtnMultimediaVolume = new QToolButton(pnMultimedia);
        tbtnMultimediaVolume->setObjectName("tbtnMultimediaVolume");
        // As the default action it gives the button its icon, text and hint, so
        // MultimediaVolumeChanged only has to update the action.
        tbtnMultimediaVolume->setDefaultAction(Action("actMultimediaVolume"));
        tbtnMultimediaVolume->setAutoRaise(true);
        MM->addWidget(Transport);
        MM->addStretch(1);
        MM->addWidget(lblMultimediaInfo);
        MM->addWidget(tbtnMultimediaVolume);
        pnMultimedia->hide();

        pnPDF = new QWidget(pnMenu);
        pnPDF->setObjectName("pnPDF");
        auto* PL = new QHBoxLayout(pnPDF);
        PL->setContentsMargins(0, 0, 0, 0);
        auto* Pages1 = MakeBar(pnPDF, "tbPDF1");
        Pages1->addAction(Action("actPDFFirstPage"));
        Pages1->addAction(Action("actPDFPrevPage"));
        lblPDFPages = new QLabel(pnPDF);
        lblPDFPages->setObjectName("lblPDFPages");
        lblPDFPages->setToolTip("Click to jump");
        edPDFPages = new QLineEdit(pnPDF);
        edPDFPages->setObjectName("edPDFPages");
        // With a validator set, QLineEdit emits returnPressed only for acceptable input, so Enter
        // in an empty box does not reach the handler connected below.
        edPDFPages->setValidator(new QIntValidator(0, 1000000000, edPDFPages));
        edPDFPages->hide();
        auto* Pages2 = MakeBar(pnPDF, "tbPDF2");
        Pages2->addAction(Action("actPDFNextPage"));
        Pages2->addAction(Action("actPDFLastPage"));
        auto* Zoom = MakeBar(pnPDF, "tbPDFZoom");
        for (const char* N : {"actPDFZoomOut", "actPDFZoomIn", "actPDFZoomWidth", "actPDFZoomPage"})
            Zoom->addAction(Action(N));
        lblPDFZoom = new QLabel(pnPDF);
        lblPDFZoom->setObjectName("lblPDFZoom");
        lblPDFZoom->setToolTip("Click to change");
        edPDFZoom = new QLineEdit(pnPDF);
        edPDFZoom->setObjectName("edPDFZoom");
        edPDFZoom->setValidator(new QIntValidator(0, 100000, edPDFZoom));
        // Each box shares its place in the layout with its label: LeavePDFBox hides the box and
        // shows the label again.
        edPDFZoom->hide();
        PL->addWidget(Pages1);
        PL->addWidget(lblPDFPages);
        PL->addWidget(edPDFPages);
        PL->addWidget(Pages2);
        PL->addStretch(1);
        PL->addWidget(Zoom);
        PL->addWidget(lblPDFZoom);
        PL->addWidget(edPDFZoom);
        pnPDF->hide();

        pnArchive = new QWidget(pnMenu);
        pnArchive->setObjectName("pnArchive");
        auto* AL = new QHBoxLayout(pnArchive);
        AL->setContentsMargins(0, 0, 0, 0);
        tbtnArchiveView = new QToolButton(pnArchive);
        tbtnArchiveView->setObjectName("tbtnArchiveView");
        // Splits the button: a click on its body emits clicked, which moves to the next view
        // style, while the arrow opens pmArchive to choose one directly.
        tbtnArchiveView->setPopupMode(QToolButton::MenuButtonPopup);
        tbtnArchiveView->setAutoRaise(true);
        lblArchiveInfo = new QLabel(pnArchive);
        lblArchiveInfo->setObjectName("lblArchiveInfo");
        AL->addWidget(tbtnArchiveView);
        AL->addStretch(1);
        AL->addWidget(lblArchiveInfo);
        pnArchive->hide();
        // The three panels all have stretch 1, but TypeChanged shows at most one of them, and a
        // layout gives hidden widgets no room, so the shown one gets the width.
        Menu->addWidget(pnMultimedia, 1);
        Menu->addWidget(pnPDF, 1);
        Menu->addWidget(pnArchive, 1);
        Menu->addStretch(0);
        pnMenu->hide();
        Column->addWidget(pnMenu);

        // The menus hold the same QAction objects as the bars, so a change of text, icon, enabled
        // or visible state shows in both places at once.
        pmImage = new QMenu(this);
        pmImage->addAction(Action("actChangeFirstCluster"));
        pmImage->addSeparator();
        for (const char* N : {"actRotate90Left", "actRotate180", "actRotate90Right"})
            pmImage->addAction(Action(N));
        pmMultimedia = new QMenu(this);
        pmMultimedia->addAction(Action("actChangeFirstCluster"));
        pmMultimedia->addSeparator();
        for (const char* N : {"actMultimediaRew", "actMultimediaPlay", "actMultimediaFwd"})
            pmMultimedia->addAction(Action(N));
        pmMultimedia->addSeparator();
        pmMultimedia->addAction(Action("actMultimediaVolume"));
        pmPDF = new QMenu(this);
        pmPDF->addAction(Action("actChangeFirstCluster"));
        pmPDF->addSeparator();
        for (const char* N : {"actPDFFirstPage", "actPDFPrevPage", "actPDFNextPage", "actPDFLastPage"})
            pmPDF->addAction(Action(N));
        pmPDF->addSeparator();
        for (const char* N : {"actPDFZoomOut", "actPDFZoomIn", "actPDFZoomWidth", "actPDFZoomPage"})
            pmPDF->addAction(Action(N));
        pmArchive = new QMenu(this);
        for (const char* N : {"actArchiveLargeIcons", "actArchiveIcons", "actArchiveList", "actArchiveDetails"})
            pmArchive->addAction(Action(N));
        tbtnArchiveView->setMenu(pmArchive);
        pmMail = new QMenu(this);
        pmMail->addAction(Action("actMailSaveAttach"));
        pmMail->addAction(Action("actMailSaveAllAttach"));

        // Commands.
        TfrPreview_main* D = frPreview_main;
        // The lambdas copy the pointer D, which stays valid because the display is a child of this
        // panel. Passing this as context drops the connections when the panel is destroyed.
        connect(Action("actRotate90Left"), &QAction::triggered, this, [D] { D->ImageRotateLeft(); });
        // View styles: 0 large icons, 1 details, 2 icons, 3 list.
        const std::pair<const char*, int> ArchiveStyles[] = {
            {"actArchiveLargeIcons", 0}, {"actArchiveDetails", 1}, {"actArchiveIcons", 2}, {"actArchiveList", 3}};
        // Style is copied under its own name because a structured binding cannot be captured
        // directly before C++20. The copy also keeps each handler's number after the loop ends.
        for (const auto& [Name, Style] : ArchiveStyles)
            connect(Action(Name), &QAction::triggered, this, [D, Style = Style] { D->ArchiveChangeViewStyle(Style); });
        connect(tbtnArchiveView, &QToolButton::clicked, this, [D] { D->ArchiveSetNextViewStyle(); });
        connect(Action("actMailSaveAttach"), &QAction::triggered, this, [D] { D->MailSaveAttach(); });
        connect(Action("actMailSaveAllAttach"), &QAction::triggered, this, [D] { D->MailSaveAllAttach(); });
        connect(Action("actRotate180"), &QAction::triggered, this, [D] { D->ImageRotate180(); });
        connect(Action("actRotate90Right"), &QAction::triggered, this, [D] { D->ImageRotateRight(); });
        ConnectKindTools(this);
        // The file index is read when the command runs, not when it is connected, so it belongs to
        // the file shown at that moment. The index is checked because the panel may show no valid
        // file.
        connect(Action("actChangeFirstCluster"), &QAction::triggered, this, [this] {
            Guarded([this] {
                const std::int32_t N = frPreview_main->PreviewedFile.FileIndex;
                if (!PreviewLink.IsFileWrongNumber(N) && OnChangeFirstCluster)
                    OnChangeFirstCluster(N);
            });
        });
        connect(sbtnClose, &QToolButton::clicked, this, [this] { CloseClicked(); });
        // Index and list flag are passed together, since the index alone does not tell whether the
        // file comes from the recovery list.
        connect(sbtnFullScreen, &QToolButton::clicked, this, [this] {
            Guarded([this] {
                if (OnShowFullWindowPreview)
                    OnShowFullWindowPreview(frPreview_main->PreviewedFile.FileIndex,
                                            frPreview_main->PreviewedFile.IsRecoveryList);
            });
        });
        // Enter emits returnPressed and then editingFinished, so LeavePDFBox is called twice; the
        // second call finds the box hidden and returns.
        connect(edPDFPages, &QLineEdit::returnPressed, this, [this] { LeavePDFBox(edPDFPages, lblPDFPages, true); });
        connect(edPDFZoom, &QLineEdit::returnPressed, this, [this] { LeavePDFBox(edPDFZoom, lblPDFZoom, true); });
        connect(edPDFPages, &QLineEdit::editingFinished, this, [this] { LeavePDFBox(edPDFPages, lblPDFPages, false); });
        connect(edPDFZoom, &QLineEdit::editingFinished, this, [this] { LeavePDFBox(edPDFZoom, lblPDFZoom, false); });

        // Dispatcher events.
        D->OnGetIsFullWindowShowing = [this] { return OnGetIsFullWindowShowing && OnGetIsFullWindowShowing(); };
        D->OnSetChangeFirstClusterVisible = [this](bool V) { SetChangeFirstClusterVisible(V); };
        D->OnStatusChanged = [this](bool F) { StatusChanged(F); };
        D->OnTypeChanged = [this](TPreviewType T) { TypeChanged(T); };
        D->OnProgressChanged = [this](double X) { ProgressChanged(X); };
        // Full screen is switched off from the start of a preview until its finish is reported;
        // the file index is not needed for that.
        D->OnPreviewStart = [this](std::int32_t) {
            if (OnSetFullScreenEnabled)
                OnSetFullScreenEnabled(false);
        };
        D->OnPreviewFinish = [this](std::int32_t) {
            if (OnSetFullScreenEnabled)
                OnSetFullScreenEnabled(true);
        };
        // An index of -1 stands for no icon, which is also the result when the owner set no
        // callback. The display then gets false and the label is left as it was; otherwise the
        // label is cleared before the new icon goes in.
        D->OnGetIcon = [this](QLabel* APicture, const QColor&, bool AIsRecoveryList) {
            const int Index = OnGetSelectedIconIndex ? OnGetSelectedIconIndex(AIsRecoveryList) : -1;
            if (Index < 0)
                return false;
            APicture->clear();
            if (frGeneral)
                AssignImageListIcon(frGeneral->ilFiles48, Index, APicture);
            return true;
        };
        // A picture of a recovery-list file is not passed on to the owner.
        D->OnImageReceived = [this](QLabel* AImage) {
            if (OnImageReceived && !frPreview_main->PreviewedFile.IsRecoveryList)
                OnImageReceived(AImage);
        };
        D->OnMultimediaTimeChanged = [this](const std::string& T) {
            lblMultimediaInfo->setText(Q(T));
            lblMultimediaInfo->setToolTip(Q(T));
        };
        D->OnMultimediaPaused = [this](bool P) { MultimediaPaused(P); };
        // Play is left out on purpose of the list: it stays usable after a stop, while the other
        // three only make sense during playback.
        D->OnMultimediaStopped = [this](bool S) {
            for (const char* N : {"actMultimediaRew", "actMultimediaFwd", "actMultimediaStop"})
                Action(N)->setEnabled(!S);
        };
        D->OnMultimediaGetVolumeButton = [this]() -> QWidget* { return tbtnMultimediaVolume; };
        D->OnMultimediaVolumeChanged = [this](bool M, double V) { MultimediaVolumeChanged(M, V); };
        // The four flags enable first, previous, next and last in that order. Page 3 of 12 makes
        // the label read "3 / 12".
        D->OnPDFSetNavigate = [this](bool F, bool P, bool N, bool L, int Page, int Count) {
            Action("actPDFFirstPage")->setEnabled(F);
            Action("actPDFPrevPage")->setEnabled(P);
            Action("actPDFNextPage")->setEnabled(N);
            Action("actPDFLastPage")->setEnabled(L);
            lblPDFPages->setText(QString("%1 / %2").arg(Page).arg(Count));
        };
        // Only %1 is a place marker, the last percent sign is plain text: 150 gives "150%".
        D->OnPDFSetZoom = [this](int Z) { lblPDFZoom->setText(QString("%1%").arg(Z)); };
        D->OnArchiveViewStyleChanged = [this](int V) { ArchiveViewStyleChanged(V); };
        D->OnArchiveInfoChanged = [this](int C, bool H, std::int64_t S) { ArchiveInfoChanged(C, H, S); };
        D->OnMailSaveAttachEnabled = [this](bool E) { Action("actMailSaveAttach")->setEnabled(E); };
        // The display gets pointers to the menus, while the panel stays their parent and owner.
        D->AddPopupMenu(pmImage, pmMultimedia, pmPDF, pmArchive, pmMail);
        // Installed on the application so that keys are seen whichever child has the focus. It
        // comes after the build because eventFilter uses the PDF boxes and the display.
        qApp->installEventFilter(this);
        // Runs last because it writes to the actions, labels and buttons made above.
        ChangeLanguage();
    } catch (...) {
    }
}

// Taken off before the members and children go, so no event can reach eventFilter while the panel
// is being torn down.
TfrPreview::~TfrPreview()
{
    qApp->removeEventFilter(this);
}

// The object name set here is what Action() searches for, and the panel as parent is what makes
// the action a direct child and ends its life with the panel.
QAction* TfrPreview::MakeAction(const char* AName, const QString& ACaption)
{
    auto* A = new QAction(ACaption, this);
    A->setObjectName(AName);
    A->setToolTip(ACaption);
    return A;
}

// Searches direct children only, which is where MakeAction puts the actions, so the nested widgets
// are not walked. An unknown name gives null.
QAction* TfrPreview::Action(const char* AName) const
{
    return findChild<QAction*>(AName, Qt::FindDirectChildrenOnly);
}

// Can be called again whenever the language tables change. An empty entry leaves the text that is
// already there, so the English captions from ActionRows remain where a translation is lacking.
void TfrPreview::ChangeLanguage()
{
    Guarded([this] {
        const auto Set = [this](const char* AName, const std::string& AText, bool AHint) {
            if (AText.empty())
                return;
            QAction* A = Action(AName);
            A->setText(Q(AText));
            // Without AHint the hint stays as MakeAction set it, because a QAction tooltip set
            // explicitly no longer follows the text.
            if (AHint)
                A->setToolTip(Q(AText));
        };
        // The numbers are positions in Lang_s_PreviewMain and do not follow the order of the
        // buttons: last page is 11, but previous page is 12. The volume action is absent because
        // its caption is composed at the end.
        const std::pair<const char*, int> Main[] = {
            {"actRotate90Left", 0}, {"actRotate180", 1}, {"actRotate90Right", 2},
            {"actMultimediaPlay", 3}, {"actMultimediaStop", 5}, {"actMultimediaRew", 6},
            {"actMultimediaFwd", 7}, {"actPDFFirstPage", 10}, {"actPDFPrevPage", 12},
            {"actPDFNextPage", 13}, {"actPDFLastPage", 11}, {"actPDFZoomOut", 15},
            {"actPDFZoomIn", 14}, {"actPDFZoomWidth", 16}, {"actPDFZoomPage", 17},
            {"actMailSaveAllAttach", 52}};
        for (const auto& [Name, I] : Main)
            Set(Name, Lang_s_PreviewMain[I], true);
        Set("actMailSaveAttach", Lang_s_PreviewMain[51], false);
        Set("actChangeFirstCluster", Lang_Preview[3], true);
        Set("actArchiveLargeIcons", Lang_Menu[32], false);
        Set("actArchiveIcons", Lang_Menu[33], true);
        Set("actArchiveList", Lang_Menu[34], true);
        Set("actArchiveDetails", Lang_Menu[35], true);
        const bool Visible = pgMain->isVisible();
        if (!Lang_Preview[0].empty())
            lblHeader->setText(Q(Lang_Preview[0]));
        pgMain->setVisible(Visible);
        // The same button closes the full-screen window or hides the docked panel, so its hint
        // depends on the mode; SetFrameToFullScreen switches to the same text 1.
        const std::string& CloseHint = IsFullScreen ? Lang_Preview[1] : Lang_Preview[2];
        if (!CloseHint.empty())
            sbtnClose->setToolTip(Q(CloseHint));
        if (!Lang_Menu[82].empty())
            sbtnFullScreen->setToolTip(Q(Lang_Menu[82]));
        if (!Lang_s_PreviewMain[18].empty())
            lblPDFPages->setToolTip(Q(Lang_s_PreviewMain[18]));
        if (!Lang_s_PreviewMain[19].empty())
            lblPDFZoom->setToolTip(Q(Lang_s_PreviewMain[19]));
        // Repeats the last known state to rebuild the volume caption from the new language's
        // format.
        MultimediaVolumeChanged(MultimediaMute, MultimediaVolume);
    });
}

void TfrPreview::PreviewFile(std::int32_t FileIndex, bool IsRecoveryList)
{
    Guarded([&] { frPreview_main->PreviewFile(FileIndex, IsRecoveryList); });
}

// The first-cluster flag is cleared before the display. If clearing reports a new type,
// TypeChanged then reads the flag as false and does not bring the bar back.
void TfrPreview::ClearPreview()
{
    Guarded([this] {
        SetChangeFirstClusterVisible(false);
        sbtnFullScreen->hide();
        frPreview_main->ClearPreview();
    });
}

bool TfrPreview::GetThumbnail(std::int32_t FileIndex, bool& AbortedByPreview)
{
    // Set before the early returns, so the caller has a defined value even when no thumbnail is
    // tried.
    AbortedByPreview = false;
    try {
        // The index is checked first because the next two calls look the file up by it. Folders
        // and files whose thumbnail has already been received give false without any decoding.
        if (PreviewLink.IsFileWrongNumber(FileIndex) || PreviewLink.GetFileIsFolder(FileIndex) ||
            PreviewLink.GetFileThumbnailReceived(FileIndex))
            return false;
        bool IsAborting = false;
        return frPreview_main->GetThumbnail(FileIndex, IsAborting, AbortedByPreview, 256, 70, 90);
    } catch (...) {
        return false;
    }
}

void TfrPreview::AbortThumbnail() { Guarded([this] { frPreview_main->AbortThumbnail(); }); }
// An exception gives an empty TDetails, so a caller cannot tell a failure from a file without
// details.
TDetails TfrPreview::GetDetails(std::int32_t FileIndex)
{
    try {
        return frPreview_main->GetDetails(FileIndex);
    } catch (...) {
        return {};
    }
}
void TfrPreview::SetFocusToShowed() { Guarded([this] { frPreview_main->SetFocusToShowed(); }); }
void TfrPreview::BeforeFullScreen() { Guarded([this] { frPreview_main->BeforeFullScreen(); }); }
QLabel* TfrPreview::GetImage() const { return frPreview_main ? frPreview_main->GetImage() : nullptr; }
bool TfrPreview::IsPreviewedImage() const { return frPreview_main->FPreviewType == TPreviewType::ptImage; }
bool TfrPreview::IsRecoveryListPreview() const { return frPreview_main->PreviewedFile.IsRecoveryList; }

// Both the panel and its display keep this flag and must agree. From here on the close button and
// Escape end in OnClose instead of OnHidePreview, and TypeChanged keeps the full-screen button
// hidden.
void TfrPreview::SetFrameToFullScreen()
{
    IsFullScreen = true;
    frPreview_main->IsFullScreen = true;
    sbtnFullScreen->hide();
    if (!Lang_Preview[1].empty())
        sbtnClose->setToolTip(Q(Lang_Preview[1]));
}

void TfrPreview::SetChangeFirstClusterVisible(bool Value)
{
    // Shown only where the dialog that changes the cluster exists.
    const bool Shown = Value && static_cast<bool>(OnChangeFirstCluster);
    Action("actChangeFirstCluster")->setVisible(Shown);
    tbChangeFirstCluster->setVisible(Shown);
    // Kept as a flag because isVisible() is also false when a parent is hidden: with pnMenu
    // hidden, the bar could not tell TypeChanged that it is wanted.
    FChangeFirstClusterShown = Shown;
}

// Called with false when work begins and with true when it ends. Only the end hides the progress
// bar. In full screen the header goes back to the plain title at the start and gets the file name
// at the end, while the docked panel's header is left alone.
void TfrPreview::StatusChanged(bool Finished)
{
    Guarded([&] {
        if (!Finished) {
            if (IsFullScreen && !Lang_Preview[0].empty())
                lblHeader->setText(Q(Lang_Preview[0]));
            return;
        }
        pgMain->hide();
        const std::int32_t N = frPreview_main->PreviewedFile.FileIndex;
        // A title "Preview" and a file a.jpg give "Preview   [a.jpg]". Both values go into one arg
        // call, which replaces them in a single pass, so a file name that contains %1 or %2 is not
        // expanded again.
        if (IsFullScreen && !PreviewLink.IsFileWrongNumber(N))
            lblHeader->setText(QString("%1   [%2]").arg(Q(Lang_Preview[0].empty() ? "Preview" : Lang_Preview[0]),
                                                       Q(PreviewLink.GetFileName(N))));
    });
}

// Works out the strip anew for the reported type: each part is shown or hidden explicitly, so
// nothing of the previous file's tools remains.
void TfrPreview::TypeChanged(TPreviewType AType)
{
    Guarded([&] {
        // Taken from the flag and not from the bar, which is hidden on the next line and shown
        // again once the other parts are settled.
        const bool FirstCluster = FChangeFirstClusterShown;
        tbChangeFirstCluster->hide();
        tbImage->setVisible(AType == TPreviewType::ptImage);
        pnMultimedia->setVisible(AType == TPreviewType::ptMultimedia);
        // The PDF and archive strips show when their frames allow buttons;
        // those frames say so once they exist.
        const auto* Pdf = dynamic_cast<const TfrPreviewPDF*>(frPreview_main->KindFrame(TPreviewType::ptPDF));
        // The cast gives null when there is no PDF frame, so the test of Pdf must stand before the
        // call.
        const bool PdfTools = AType == TPreviewType::ptPDF && Pdf && Pdf->CanShowMenuButtons();
        pnPDF->setVisible(PdfTools);
        const bool ArchiveTools = AType == TPreviewType::ptArchive && frPreview_main->ArchiveCanShowMenuButtons();
        pnArchive->setVisible(ArchiveTools);
        tbChangeFirstCluster->setVisible(FirstCluster);
        // Offered for each type but the cleared one, and not in the full-screen window itself.
        sbtnFullScreen->setVisible(!IsFullScreen && AType != TPreviewType::ptClear);
        // The strip shows when at least one of its parts does; hidden, it leaves its 28 pixels to
        // the display. The condition has to name each part shown above, or a part would stay
        // unseen inside a hidden strip.
        pnMenu->setVisible(FirstCluster || AType == TPreviewType::ptImage ||
                           AType == TPreviewType::ptMultimedia || PdfTools || ArchiveTools);
        ArrangeRightParts();
    });
}

// A label 120 pixels wide whose text needs 180 gets the text as its hint; at 200 pixels the text
// fits and the hint is emptied.
void TfrPreview::ArrangeRightParts()
{
    // The layouts place the right-hand parts; a cut label shows its text as
    // its hint.
    lblMultimediaInfo->setToolTip(lblMultimediaInfo->width() < lblMultimediaInfo->sizeHint().width()
                                      ? lblMultimediaInfo->text()
                                      : QString());
}

// Takes a fraction: values above 1 count as 1, and 0 hides the bar.
void TfrPreview::ProgressChanged(double x)
{
    Guarded([&] {
        if (x > 1)
            x = 1;
        // Truncated, so the bar is full only at 1: 0.999 gives 99.
        const int Position = static_cast<int>(std::trunc(x * pgMain->maximum()));
        // Progress may be reported far more often than the bar can move, so value and hint are
        // touched only when the whole step changes.
        if (Position != pgMain->value()) {
            pgMain->setValue(Position);
            pgMain->setToolTip(QString("%1%").arg(static_cast<int>(std::trunc(x * 100))));
        }
        // Decided by the fraction, not the step: 0.004 gives step 0 yet already shows the empty
        // bar.
        pgMain->setVisible(x > 0);
    });
}

// Muted or not, the caption uses text 8 as its format; the value put in is text 9 when muted and
// the percentage otherwise.
void TfrPreview::MultimediaVolumeChanged(bool Mute, double Volume)
{
    Guarded([&] {
        QAction* A = Action("actMultimediaVolume");
        QString Caption;
        if (Mute) {
            A->setIcon(style()->standardIcon(QStyle::SP_MediaVolumeMuted));
            Caption = FormatS(Lang_s_PreviewMain[8], Q(Lang_s_PreviewMain[9]));
        } else {
            A->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
            // Halves round to the even neighbour.
            const long Percent = std::lrint(Volume * 100);
            // A volume of 0.125 gives 12.5 and shows "12%", while 0.375 gives 37.5 and shows
            // "38%".
            Caption = FormatS(Lang_s_PreviewMain[8], QString::number(Percent) + "%");
        }
        A->setText(Caption);
        A->setToolTip(Caption);
        // Remembered so that ChangeLanguage can build the caption again without asking the player.
        MultimediaMute = Mute;
        MultimediaVolume = Volume;
    });
}

// The button shows what the next click will do, not the present state: paused gives the play icon
// with text 3, playing gives the pause icon with text 4.
void TfrPreview::MultimediaPaused(bool Paused)
{
    QAction* A = Action("actMultimediaPlay");
    const std::string& Text = Paused ? Lang_s_PreviewMain[3] : Lang_s_PreviewMain[4];
    A->setIcon(style()->standardIcon(Paused ? QStyle::SP_MediaPlay : QStyle::SP_MediaPause));
    A->setText(Q(Text));
    A->setToolTip(Q(Text));
}

void TfrPreview::ArchiveViewStyleChanged(int ViewStyle)
{
    // Must keep the numbering of ArchiveStyles in the constructor, which differs from the menu
    // order: style 2 is actArchiveIcons, the second menu entry but the third name here.
    const char* Names[] = {"actArchiveLargeIcons", "actArchiveDetails", "actArchiveIcons", "actArchiveList"};
    // The number comes from the display and indexes the array below, so values outside 0 to 3 are
    // ignored.
    if (ViewStyle < 0 || ViewStyle > 3)
        return;
    QAction* A = Action(Names[ViewStyle]);
    // setChecked emits toggled but not triggered, so marking the style does not call
    // ArchiveChangeViewStyle again.
    A->setChecked(true);
    pmArchive->setDefaultAction(A);
    tbtnArchiveView->setToolTip(FormatS(Lang_Menu[69], A->text()));
}

// The count is always written; the size part is appended only when HasSize is true, so an unknown
// size is left out and not shown as zero.
void TfrPreview::ArchiveInfoChanged(int Count, bool HasSize, std::int64_t Size)
{
    QString Text = FormatS(Lang_s_PreviewMain[39], Q(FormatNumber(Count)));
    if (HasSize)
        Text += FormatS(Lang_s_PreviewMain[40], Q(FormatSize(Size)));
    lblArchiveInfo->setText(Text);
    lblArchiveInfo->setToolTip(Text);
}

// In full screen the preview is cleared first and OnClose comes last, since the owner may take the
// window down in it. A docked panel only asks its owner to hide it and keeps its preview.
void TfrPreview::CloseClicked()
{
    Guarded([this] {
        if (IsFullScreen) {
            ClearPreview();
            if (OnClose)
                OnClose();
        } else if (OnHidePreview) {
            OnHidePreview();
        }
    });
}

void TfrPreview::LeavePDFBox(QLineEdit* ABox, QLabel* ALabel, bool AApply)
{
    // Makes repeated calls harmless: Enter, the end of editing and a click elsewhere can each lead
    // here for the same box.
    if (!ABox->isVisible())
        return;
    (void)AApply;
    ABox->hide();
    ALabel->show();
}

// Sees the events of the whole application before their receivers do. Returning true swallows the
// event, false lets it go on to its receiver.
bool TfrPreview::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    try {
        // The cheap test stands first because each event in the application passes through here.
        if (AEvent->type() != QEvent::KeyPress && AEvent->type() != QEvent::MouseButtonPress)
            return false;
        auto* W = qobject_cast<QWidget*>(AWatched);
        // Only events of the window that holds this panel.
        if (!W || W->window() != window() || !isVisible())
            return false;
        if (AEvent->type() == QEvent::KeyPress) {
            auto* Key = static_cast<QKeyEvent*>(AEvent);
            // Escape closes only the full-screen window and is then swallowed, so no other widget
            // reacts to it. In a docked panel it goes to the display like other keys.
            if (Key->key() == Qt::Key_Escape && IsFullScreen && OnClose) {
                ClearPreview();
                OnClose();
                return true;
            }
            // The display's answer decides whether the key still reaches the focused widget.
            return frPreview_main->AppMessage(Key);
        }
        auto* Mouse = static_cast<QMouseEvent*>(AEvent);
        // A press outside an open box closes it. Screen coordinates are compared because the
        // event's local position refers to the clicked widget, not to the box. The press itself is
        // not swallowed, so the click also does its normal work.
        for (auto [Box, Label] : {std::pair{edPDFPages, lblPDFPages}, std::pair{edPDFZoom, lblPDFZoom}})
            if (Box->isVisible() &&
                !QRect(Box->mapToGlobal(QPoint(0, 0)), Box->size()).contains(Mouse->globalPosition().toPoint()))
                LeavePDFBox(Box, Label, false);
    } catch (...) {
    }
    // Reached after mouse presses and after an exception, so in both cases the event goes on as
    // usual.
    return false;
}
