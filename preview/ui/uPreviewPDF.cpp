/*
 * Loads a PDF from a preview job's byte source and shows one page at a time as a pixmap in a
 * scroll area, or a password panel while the document is locked. Prepare opens and parses it into
 * a TLoaded, Present takes that over as FLoaded, and ShowLoadResult chooses between page and
 * panel. Navigation and zoom set FPage or FZoom, draw through RenderPage and then report to the
 * dispatcher's callbacks. PDFPassword carries an entered password from TryPassword to the next
 * Prepare. GetThumbnail works apart from this, with its own device and reader and no password.
 */
#include "preview/ui/uPreviewPDF.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "core/e_uLanguage.h"
#include "preview/uPdfNavigation.h"
#include "preview/ui/uPreviewIODevice.h"
#include "preview/ui/uPreviewPasswordDialog.h"
#include "preview/ui/uPreview_main.h"

// Stored by TryPassword before the load result is known, so a rejected password also replaces the
// earlier one. Empty means none has been given.
QString PDFPassword;

namespace {

// Pages are rendered at 96 dots per inch at 100 %.
constexpr double ScreenDpi = 96.0;

// An empty language entry falls back to the built-in English text.
QString LangOr(const std::string& AText, const char* ADefault)
{
    return AText.empty() ? QString::fromUtf8(ADefault) : QString::fromStdString(AText);
}

std::vector<std::string> ToLines(const QStringList& ALines)
{
    std::vector<std::string> out;
    for (const QString& l : ALines)
        out.push_back(l.toStdString());
    return out;
}

}  // namespace

// A loaded document with the device it reads from.
struct TfrPreviewPDF::TLoaded {
    // Members are destroyed in reverse order, so the reader goes before the device it reads from.
    // Keep Reader declared after Device.
    std::shared_ptr<TPreviewByteSource> Source;
    std::unique_ptr<TPreviewIODevice> Device;
    TPdfReader Reader;
    TPdfLoadResult Result = TPdfLoadResult::plFailed;
    bool PasswordGiven = false;
    QStringList Info;
};

TfrPreviewPDF::TfrPreviewPDF(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewPDF");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 0, 0);
    svPages = new QScrollArea(this);
    svPages->setObjectName("svPages");
    svPages->setFrameShape(QFrame::NoFrame);
    svPages->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    svPages->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    svPages->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette p = svPages->palette();
    p.setColor(QPalette::Window, QColor(140, 136, 133));
    svPages->setPalette(p);
    svPages->setBackgroundRole(QPalette::Window);
    svPages->setAutoFillBackground(true);
    imgPage = new QLabel;
    imgPage->setObjectName("imgPage");
    imgPage->setAlignment(Qt::AlignCenter);
    svPages->setWidget(imgPage);
    // The label covers the viewport wherever the page lies, so both need the filter for the
    // context menu to open over the page and over the margin around it.
    svPages->viewport()->installEventFilter(this);
    imgPage->installEventFilter(this);
    layout->addWidget(svPages);

    // The panel is a child of the frame but not in its layout. It floats over the frame and has to
    // be placed by hand, see CentrePasswordPanel.
    const TPreviewPasswordPanel panel =
        BuildPreviewPasswordPanel(this, ADispatcher ? ADispatcher->ilPassword.Get(0) : QPixmap(), true);
    pnPassword = panel.pnPassword;
    imgPassword = panel.imgPassword;
    lblPassword = panel.lblPassword;
    btnPassword = panel.btnPassword;
    connect(btnPassword, &QPushButton::clicked, this, [this] { btnPasswordClick(); });
}

TfrPreviewPDF::~TfrPreviewPDF() = default;

// Returns an empty std::any when nothing can be shown, which Present turns into false. A document
// that needs a password is not a failure here: it is returned with its result so that the panel
// can ask for one.
std::any TfrPreviewPDF::Prepare(TPreviewJob& AJob)
{
    if (AJob.Aborted() || !AJob.Source)
        return {};
    AJob.ConnectSource(true);
    auto loaded = std::make_shared<TLoaded>();
    loaded->Source = AJob.Source;
    loaded->Device = std::make_unique<TPreviewIODevice>(AJob.Source);
    if (!loaded->Device->open(QIODevice::ReadOnly))
        return {};
    const QString password = PDFPassword;
    // Remembered so that ShowLoadResult can tell a refused password from one that was never given.
    loaded->PasswordGiven = !password.isEmpty();
    loaded->Result = loaded->Reader.Load(loaded->Device.get(), password);
    if (loaded->Result == TPdfLoadResult::plFailed || AJob.Aborted())
        return {};
    loaded->Info = loaded->Reader.InfoLines();
    // Used from now on by the user-interface thread.
    loaded->Device->moveToThread(QApplication::instance()->thread());
    return loaded;
}

bool TfrPreviewPDF::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        // The pointer form of any_cast gives null for an empty or foreign value instead of
        // throwing, so a failed Prepare ends in the check below.
        auto* loaded = std::any_cast<std::shared_ptr<TLoaded>>(&AResult);
        if (!loaded || !*loaded || AJob.Aborted())
            return false;
        // Later reads (pages on demand) are not this job's: no abort, no progress.
        (*loaded)->Source->OnCanAbort = nullptr;
        (*loaded)->Source->OnChangeProgress = nullptr;
        // Drops the previous document unless something else still shares it. FPage must be 0
        // before ShowLoadResult, because fitting the width reads the size of page FPage.
        FLoaded = *loaded;
        FPage = 0;
        lblPassword->setText(LangOr(Lang_s_PreviewMain[34], "The document is password protected"));
        btnPassword->setText(LangOr(Lang_s_PreviewMain[37], "Enter Password..."));
        ShowLoadResult(FLoaded->Result, FLoaded->PasswordGiven);
        return true;
    } catch (...) {
        return false;
    }
}

// Shows either the pages or the password panel, never both. The "not correct" caption needs both a
// given password and plWrongPassword; other locked cases get the "password protected" caption.
void TfrPreviewPDF::ShowLoadResult(TPdfLoadResult AResult, bool APasswordGiven)
{
    if (AResult == TPdfLoadResult::plLoaded) {
        pnPassword->hide();
        svPages->show();
        FLoaded->Info = FLoaded->Reader.InfoLines();
        Dispatcher()->GetPDFDetails(ToLines(FLoaded->Info), true);
        ZoomFitWidth();
        // Again once the frame is laid out at its real size.
        QTimer::singleShot(0, this, [this, loaded = FLoaded.get()] {
            // The captured raw pointer is only compared, never followed. If the preview was
            // cleared or replaced before the timer fired, the late fit is skipped.
            if (FLoaded.get() == loaded)
                ZoomFitWidth();
        });
        return;
    }
    svPages->hide();
    lblPassword->setText(APasswordGiven && AResult == TPdfLoadResult::plWrongPassword
                             ? LangOr(Lang_s_PreviewMain[38], "The password is not correct")
                             : LangOr(Lang_s_PreviewMain[34], "The document is password protected"));
    pnPassword->show();
    pnPassword->raise();
    CentrePasswordPanel();
}

// isHidden looks at the panel's own flag, so the answer holds even while the frame itself is not
// on screen.
bool TfrPreviewPDF::IsPasswordShown() const { return !pnPassword->isHidden(); }

void TfrPreviewPDF::btnPasswordClick()
{
    QString password;
    if (ShowPreviewPasswordDialog(this, password))
        TryPassword(password);
}

// Runs the load again on the device already open, so the document need not be prepared anew. Does
// nothing after ClearPreview.
void TfrPreviewPDF::TryPassword(const QString& APassword)
{
    if (!FLoaded || !FLoaded->Device)
        return;
    PDFPassword = APassword;
    // Taken before the reload overwrites Result. OnTypeChanged is raised just for the step from
    // locked to loaded, not when an open document is loaded again.
    const bool wasLocked = FLoaded->Result != TPdfLoadResult::plLoaded;
    FLoaded->Result = FLoaded->Reader.Load(FLoaded->Device.get(), APassword);
    FLoaded->PasswordGiven = true;
    FPage = 0;
    ShowLoadResult(FLoaded->Result, true);
    if (wasLocked && FLoaded->Result == TPdfLoadResult::plLoaded && Dispatcher()->OnTypeChanged)
        Dispatcher()->OnTypeChanged(Dispatcher()->FPreviewType);
}

// A locked document counts as success with IsPasswordProtected set and neither details nor bitmap
// filled in. False means the load failed, the job was aborted or the requested page picture came
// out null.
bool TfrPreviewPDF::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult)
{
    try {
        if (AJob.Aborted() || !AJob.Source)
            return false;
        AJob.ConnectSource(false);
        // Declared before the reader so that it outlives it.
        TPreviewIODevice device(AJob.Source);
        if (!device.open(QIODevice::ReadOnly))
            return false;
        TPdfReader reader;
        const TPdfLoadResult r = reader.Load(&device);
        if (r == TPdfLoadResult::plNeedsPassword || r == TPdfLoadResult::plWrongPassword) {
            AResult.IsPasswordProtected = true;
            return true;
        }
        if (r != TPdfLoadResult::plLoaded)
            return false;
        if (ARequest.ReceiveType.rtDetails)
            AResult.Details = Dispatcher()->GetPDFDetails(ToLines(reader.InfoLines()), false);
        if (ARequest.ReceiveType.rtContent) {
            AResult.Bitmap = reader.RenderPage(0, 100, 72.0);
            if (AResult.Bitmap.isNull())
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TfrPreviewPDF::ClearPreview()
{
    FLoaded.reset();
    imgPage->clear();
    pnPassword->hide();
}

void TfrPreviewPDF::SetFocusToShowed() { svPages->setFocus(); }
bool TfrPreviewPDF::IsFocused() const { return svPages->hasFocus(); }

int TfrPreviewPDF::PageCount() const
{
    // FLoaded may hold a locked document, so its result is checked too. The 0 returned then is
    // what makes navigation and fitting do nothing.
    return FLoaded && FLoaded->Result == TPdfLoadResult::plLoaded ? FLoaded->Reader.PageCount() : 0;
}

void TfrPreviewPDF::GoPage(int APageNumber)
{
    const int count = PageCount();
    if (count <= 0)
        return;
    // The clamp lets the step methods ask for a page past either end: on the first page GoPrevPage
    // asks for page 0 and stays at index 0.
    FPage = std::clamp(PdfPageIndexOf(APageNumber), 0, count - 1);
    RenderPage();
    svPages->verticalScrollBar()->setValue(0);
    ReportNavigate();
}

// Works without a document as well: the zoom is kept and reported, and RenderPage just clears the
// label.
void TfrPreviewPDF::SetZoom(int ANewZoom)
{
    FZoom = ClampPdfZoom(ANewZoom);
    RenderPage();
    ReportZoom();
}

void TfrPreviewPDF::ZoomIn() { SetZoom(PdfZoomIn(FZoom)); }
void TfrPreviewPDF::ZoomOut() { SetZoom(PdfZoomOut(FZoom)); }

void TfrPreviewPDF::ZoomFitWidth()
{
    if (PageCount() <= 0)
        return;
    const QSizeF points = FLoaded->Reader.PageSizePoints(FPage);
    const int room = svPages->viewport()->width() - 16;
    // Pixels of room become a percentage at 96 dots per inch. A viewport 832 wide leaves 816, and
    // a page 612 points wide gives 816 * 7200 / (612 * 96) = 100. Rounding down keeps the page
    // from exceeding the room. With no usable size the old zoom stays.
    if (points.width() > 0 && room > 0)
        FZoom = ClampPdfZoom(static_cast<int>(std::floor(room * 72.0 * 100.0 / (points.width() * ScreenDpi))));
    // Goes to the page already on show, which redraws it at the new zoom, scrolls to the top and
    // reports the navigation state.
    GoPage(FPage + 1);
    ReportZoom();
}

void TfrPreviewPDF::ZoomFitPage()
{
    if (PageCount() <= 0)
        return;
    const QSizeF points = FLoaded->Reader.PageSizePoints(FPage);
    const QSize room = svPages->viewport()->size() - QSize(16, 16);
    if (points.width() > 0 && points.height() > 0 && room.width() > 0 && room.height() > 0) {
        const double byWidth = room.width() * 72.0 * 100.0 / (points.width() * ScreenDpi);
        const double byHeight = room.height() * 72.0 * 100.0 / (points.height() * ScreenDpi);
        // The smaller percentage makes both sides fit. For a page of 612 x 792 points in a room of
        // 816 x 528, the width allows 100 and the height 50, so 50 is used.
        FZoom = ClampPdfZoom(static_cast<int>(std::floor(std::min(byWidth, byHeight))));
    }
    GoPage(FPage + 1);
    ReportZoom();
}

void TfrPreviewPDF::RenderPage()
{
    if (PageCount() <= 0) {
        imgPage->clear();
        return;
    }
    const QImage page = FLoaded->Reader.RenderPage(FPage, FZoom, ScreenDpi);
    imgPage->setPixmap(QPixmap::fromImage(page));
    // The scroll area does not resize its widget by default, so the label must take the page's
    // size itself for the scroll bars to cover the whole page.
    imgPage->resize(page.size());
}

void TfrPreviewPDF::ReportNavigate()
{
    if (!Dispatcher()->OnPDFSetNavigate)
        return;
    const TPdfNavigate n = PdfNavigateState(FPage + 1, PageCount());
    Dispatcher()->OnPDFSetNavigate(n.First, n.Prev, n.Next, n.Last, n.Page, n.Count);
}

void TfrPreviewPDF::ReportZoom()
{
    if (FZoom > 0 && Dispatcher()->OnPDFSetZoom)
        Dispatcher()->OnPDFSetZoom(FZoom);
}

void TfrPreviewPDF::CentrePasswordPanel()
{
    PlacePreviewPasswordPanel(this, pnPassword);
}

// Resizing keeps the chosen zoom and reports it again; the page is not refitted. The panel has no
// layout to move it, so it is placed again here.
void TfrPreviewPDF::resizeEvent(QResizeEvent* AEvent)
{
    TPreviewKindFrame::resizeEvent(AEvent);
    ReportZoom();
    CentrePasswordPanel();
}

bool TfrPreviewPDF::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // Returning true stops the event after the menu opens. Until AddPopup has supplied a menu, the
    // event takes its normal course.
    if (AEvent->type() == QEvent::ContextMenu && FPopupMenu) {
        FPopupMenu->popup(static_cast<QContextMenuEvent*>(AEvent)->globalPos());
        return true;
    }
    (void)AWatched;
    return TPreviewKindFrame::eventFilter(AWatched, AEvent);
}
