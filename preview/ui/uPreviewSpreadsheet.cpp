/*
 * Shows a workbook as HTML, one sheet at a time above a row of tabs, and renders sheet thumbnails.
 * Prepare loads the workbook on a pool thread into a TLoaded, which travels in a std::any to
 * Present on the application's thread. From there ShowLoaded either raises the password panel or
 * fills the tabs, and tsMainClick turns the chosen sheet into a page. A password typed by the user
 * goes through TryPassword, which reads the kept FSource again and ends in the same ShowLoaded.
 * GetThumbnail works on a workbook of its own and touches neither the widgets nor FWorkbook.
 */
#include "preview/ui/uPreviewSpreadsheet.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "core/e_uLanguage.h"
#include "preview/uPreviewByteSource.h"
#include "preview/uPreviewKinds.h"
#include "preview/ui/uPreviewPasswordDialog.h"
#include "preview/ui/uPreview_main.h"
#include "preview/ui/uSafeHtml.h"

QString SpreadsheetPassword;

namespace {

// The page given to the viewer at most, and to a thumbnail.
constexpr std::size_t PreviewHtmlChars = 1'036'288;
constexpr std::size_t ThumbnailHtmlChars = 129'536;
// A page this short is an empty sheet: the thumbnail tries the next.
constexpr std::size_t EmptySheetHtmlChars = 260;

// AText comes from the language table; an entry that is empty gives way to the built-in English
// wording.
QString LangOr(const std::string& AText, const char* ADefault)
{
    return AText.empty() ? QString::fromUtf8(ADefault) : QString::fromStdString(AText);
}

// Registers the pictures under the names the page refers to. Both callers do this before they set
// the HTML, so the images are there when the layout asks for them. A picture that Qt cannot decode
// is skipped and the rest go on.
void AddSheetImages(TSafeHtmlDocument& ADocument, const TSheet& ASheet)
{
    for (const TSheetImage& i : ASheet.Images) {
        QImage image;
        // The length parameter is an int, so the size is capped at 2^30 bytes, which keeps the
        // cast positive.
        if (image.loadFromData(i.Data.data(), static_cast<int>(std::min<std::size_t>(i.Data.size(), 1u << 30))))
            ADocument.AddMemoryResource(QTextDocument::ImageResource, QUrl(QString::fromStdString(i.Name)), image);
    }
}

}  // namespace

// What the loading step hands to ShowLoaded. It travels behind a shared_ptr, so copying the
// std::any does not copy a workbook.
struct TfrPreviewSpreadsheet::TLoaded {
    // Starts as failed, so a load that stops before it has a result counts as a failure;
    // TryPassword relies on this.
    TWorkbookLoad Result = TWorkbookLoad::wlFailed;
    // Tells a rejected password from one that was not given, which decides the wording on the
    // panel.
    bool PasswordGiven = false;
    std::shared_ptr<TWorkbook> Workbook;
    // Kept so that a password retry can read the same file again after the job is gone.
    std::shared_ptr<TPreviewByteSource> Source;
};

// For AWidth 100 and AHeight 80 the layout is 212 wide, the canvas 212 x 160 and the returned
// picture 200 x 160. That is twice the requested size; StoreBitmapAsJpeg later scales it down
// smoothly to fit.
QImage RenderSheetThumbnail(const TSheet& ASheet, const std::string& AHtml, int AWidth, int AHeight,
                            const QColor& ABackground)
{
    const int layoutWidth = 2 * AWidth + 12;
    TSafeHtmlDocument document;
    AddSheetImages(document, ASheet);
    document.setHtml(QString::fromStdString(AHtml));
    document.setTextWidth(layoutWidth);
    QImage full(layoutWidth, 2 * AHeight, QImage::Format_RGB32);
    full.fill(ABackground);
    {
        QPainter p(&full);
        // Moves the page up, so that its row 7 lands on row 0 of the image.
        p.translate(0, -7);
        QAbstractTextDocumentLayout::PaintContext context;
        // The clip is in document coordinates, hence it starts at 7 to match the shift above;
        // content outside it need not be drawn.
        context.clip = QRectF(0, 7, layoutWidth, 2 * AHeight);
        document.documentLayout()->draw(&p, context);
    }
    return full.copy(12, 0, layoutWidth - 12, 2 * AHeight);
}

TfrPreviewSpreadsheet::TfrPreviewSpreadsheet(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewSpreadsheet");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pnDocument = new QWidget(this);
    pnDocument->setObjectName("pnDocument");
    auto* dl = new QVBoxLayout(pnDocument);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->setSpacing(0);
    hvMain = new TSafeHtmlView(pnDocument);
    hvMain->setObjectName("hvMain");
    hvMain->setFrameShape(QFrame::NoFrame);
    // Without wrapping, a wide sheet keeps its column widths and scrolls sideways.
    hvMain->setLineWrapMode(QTextEdit::NoWrap);
    hvMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    hvMain->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    hvMain->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont font("Arial");
    font.setPixelSize(11);
    hvMain->document()->setDefaultFont(font);
    hvMain->hide();
    tsMain = new QTabBar(pnDocument);
    tsMain->setObjectName("tsMain");
    tsMain->setShape(QTabBar::RoundedSouth);
    tsMain->setExpanding(false);
    tsMain->setFixedHeight(21);
    QFont tabFont("Tahoma");
    tabFont.setPixelSize(11);
    tsMain->setFont(tabFont);
    tsMain->hide();
    // The tab bar also emits this signal while tabs are added and removed; FFilling keeps those
    // changes from rendering a page.
    connect(tsMain, &QTabBar::currentChanged, this, [this](int AIndex) {
        if (!FFilling)
            tsMainClick(AIndex);
    });
    dl->addWidget(hvMain, 1);
    dl->addWidget(tsMain);
    layout->addWidget(pnDocument);

    // Picture 0 is the padlock, which the dispatcher's constructor adds to ilPassword before it
    // creates the kind frames.
    const TPreviewPasswordPanel panel = BuildPreviewPasswordPanel(this, ADispatcher->ilPassword.Get(0), true);
    pnPassword = panel.pnPassword;
    imgPassword = panel.imgPassword;
    lblPassword = panel.lblPassword;
    btnPassword = panel.btnPassword;
    connect(btnPassword, &QPushButton::clicked, this, [this] { btnPasswordClick(); });
}

TfrPreviewSpreadsheet::~TfrPreviewSpreadsheet() = default;

// Runs on a pool thread, so it must not touch widgets. An empty result makes JobDone skip Present
// and fall back to the file's icon. A protected workbook is not a failure here: it is passed on so
// that Present can ask for the password.
std::any TfrPreviewSpreadsheet::Prepare(TPreviewJob& AJob)
{
    try {
        if (AJob.Aborted())
            return {};
        auto loaded = std::make_shared<TLoaded>();
        const std::string password = SpreadsheetPassword.toStdString();
        loaded->PasswordGiven = !password.empty();
        loaded->Workbook = std::make_shared<TWorkbook>();
        loaded->Result = LoadWorkbookOfJob(AJob, true, password, *loaded->Workbook);
        loaded->Source = AJob.Source;
        // The abort is checked again because loading can take long enough for the user to pick
        // another file.
        if (loaded->Result == TWorkbookLoad::wlFailed || AJob.Aborted())
            return {};
        return loaded;
    } catch (...) {
        return {};
    }
}

// Runs on the application's thread. Returning false makes FinishJob show the file's icon instead
// of this frame.
bool TfrPreviewSpreadsheet::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        hvMain->hide();
        tsMain->hide();
        pnPassword->hide();
        pnDocument->show();
        lblPassword->setText(LangOr(Lang_s_PreviewMain[34], "The document is password protected"));
        btnPassword->setText(LangOr(Lang_s_PreviewMain[37], "Enter Password..."));
        // Stored before the checks below, because the details and a password retry take the
        // extension from it.
        FFileName = AJob.FileName;
        // The pointer form of any_cast gives null for an empty or foreign value instead of
        // throwing.
        auto* loaded = std::any_cast<std::shared_ptr<TLoaded>>(&AResult);
        if (!loaded || !*loaded || AJob.Aborted())
            return false;
        // A later password retry reads the file again: no abort, no progress of this job.
        FSource = (*loaded)->Source;
        if (FSource) {
            FSource->OnCanAbort = nullptr;
            FSource->OnChangeProgress = nullptr;
        }
        return ShowLoaded(*loaded);
    } catch (...) {
        return false;
    }
}

// Common end of Present and TryPassword. The password panel counts as a successful preview, so it
// returns true as well; false means there is nothing to show.
bool TfrPreviewSpreadsheet::ShowLoaded(const std::shared_ptr<TLoaded>& ALoaded)
{
    if (ALoaded->Result == TWorkbookLoad::wlPasswordProtected || ALoaded->Result == TWorkbookLoad::wlWrongPassword) {
        ShowPasswordPanel(ALoaded->PasswordGiven && ALoaded->Result == TWorkbookLoad::wlWrongPassword);
        return true;
    }
    if (ALoaded->Result != TWorkbookLoad::wlLoaded || !ALoaded->Workbook || ALoaded->Workbook->Sheets.empty())
        return false;
    FWorkbook = ALoaded->Workbook;
    pnPassword->hide();
    pnDocument->show();
    // Adding the first tab and selecting the active one would each render a sheet. The flag holds
    // that back, and the explicit tsMainClick below renders once, even when the active tab is
    // already current and no signal would come.
    FFilling = true;
    while (tsMain->count())
        tsMain->removeTab(0);
    for (const TSheet& s : FWorkbook->Sheets)
        tsMain->addTab(QString::fromStdString(s.Name));
    // An index outside the tabs falls back to the first sheet: with three sheets, both -1 and 3
    // give 0.
    const int active = FWorkbook->ActiveSheet >= 0 && FWorkbook->ActiveSheet < tsMain->count() ? FWorkbook->ActiveSheet : 0;
    tsMain->setCurrentIndex(active);
    FFilling = false;
    tsMainClick(active);
    tsMain->show();
    return true;
}

// Goes through the tab bar, whose signal renders the sheet. Asking for the tab that is already
// current emits nothing and leaves the page as it is.
void TfrPreviewSpreadsheet::ShowSheet(int AIndex)
{
    if (AIndex >= 0 && AIndex < tsMain->count())
        tsMain->setCurrentIndex(AIndex);
}

void TfrPreviewSpreadsheet::tsMainClick(int AIndex)
{
    if (!FWorkbook || AIndex < 0 || AIndex >= static_cast<int>(FWorkbook->Sheets.size()))
        return;
    const TSheet& sheet = FWorkbook->Sheets[static_cast<std::size_t>(AIndex)];
    // The old page goes first, then its pictures, then the new pictures are added before the new
    // HTML needs them. Skipping the clearing would pile up the images of the sheets visited.
    hvMain->clear();
    hvMain->SafeDocument()->ClearMemoryResources();
    AddSheetImages(*hvMain->SafeDocument(), sheet);
    const std::string html = SheetToHtml(sheet, PreviewHtmlChars);
    hvMain->SetHtmlBytes(QByteArray(html.data(), static_cast<qsizetype>(html.size())));
    hvMain->show();
    // The final true sends the details to the OnShowDetails handler; without a handler they are
    // not built.
    Dispatcher()->GetSpreadsheetDetails(SpreadsheetAppNameOfExtension(GetPreviewExtension(FFileName)),
                                        static_cast<int>(FWorkbook->Sheets.size()), sheet.Name, sheet.RowCount,
                                        sheet.ColCount, true);
}

// Called on a pool thread by RunThumbnailCall. A protected workbook returns true with
// IsPasswordProtected set, and the dispatcher then draws the padlock picture itself.
bool TfrPreviewSpreadsheet::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest,
                                         TThumbnailResult& AResult)
{
    try {
        TWorkbook book;
        // Thumbnails try no password.
        const TWorkbookLoad r = LoadWorkbookOfJob(AJob, false, std::string(), book);
        if (r == TWorkbookLoad::wlPasswordProtected || r == TWorkbookLoad::wlWrongPassword) {
            AResult.IsPasswordProtected = true;
            return true;
        }
        if (r != TWorkbookLoad::wlLoaded || book.Sheets.empty())
            return false;
        // The emptiness check above matters here too: with no sheets the upper bound would be -1,
        // below the lower one.
        std::size_t index = static_cast<std::size_t>(std::clamp<int>(book.ActiveSheet, 0, static_cast<int>(book.Sheets.size()) - 1));
        std::string html = SheetToHtml(book.Sheets[index], ThumbnailHtmlChars);
        // Starts with the active sheet and, if its page is too short, goes through the sheets from
        // the first. With page sizes 200, 180 and 5000 and sheet 1 active, it tries 180, 200, 180,
        // then stops at 5000 with index 2. If none is long enough, the last sheet stays chosen.
        for (std::size_t i = 0; i < book.Sheets.size() && html.size() <= EmptySheetHtmlChars; ++i) {
            index = i;
            html = SheetToHtml(book.Sheets[i], ThumbnailHtmlChars);
        }
        const TSheet& sheet = book.Sheets[index];
        // The final false returns the details without calling OnShowDetails, which matters because
        // this is not the application's thread.
        if (ARequest.ReceiveType.rtDetails)
            AResult.Details = Dispatcher()->GetSpreadsheetDetails(
                SpreadsheetAppNameOfExtension(GetPreviewExtension(AJob.FileName)),
                static_cast<int>(book.Sheets.size()), sheet.Name, sheet.RowCount, sheet.ColCount, false);
        if (ARequest.ReceiveType.rtContent)
            AResult.Bitmap = RenderSheetThumbnail(sheet, html, ARequest.Width, ARequest.Height, ARequest.Background);
        return true;
    } catch (...) {
        return false;
    }
}

void TfrPreviewSpreadsheet::ClearPreview()
{
    if (!FWorkbook)
        return;
    FWorkbook.reset();
    hvMain->clear();
    hvMain->SafeDocument()->ClearMemoryResources();
}

void TfrPreviewSpreadsheet::SetFocusToShowed()
{
    hvMain->setFocus();
}

// Tests the panel's own hidden flag, so the answer holds even while the whole frame is not on show
// yet.
bool TfrPreviewSpreadsheet::IsPasswordShown() const
{
    return !pnPassword->isHidden();
}

void TfrPreviewSpreadsheet::btnPasswordClick()
{
    QString password;
    if (!ShowPreviewPasswordDialog(this, password))
        return;
    // Stored before it is tried, so Prepare uses this entry for later workbooks whatever the
    // outcome here.
    SpreadsheetPassword = password;
    TryPassword(password);
}

// Loads synchronously on the calling thread and needs the FSource left by an earlier Present;
// without one it does nothing.
void TfrPreviewSpreadsheet::TryPassword(const QString& APassword)
{
    if (!FSource)
        return;
    auto loaded = std::make_shared<TLoaded>();
    loaded->PasswordGiven = !APassword.isEmpty();
    loaded->Workbook = std::make_shared<TWorkbook>();
    loaded->Source = FSource;
    std::vector<std::uint8_t> bytes;
    // The result stays wlFailed unless the file can be read within the limit and its signature
    // fits its extension.
    if (FSource->ReadAll(bytes, PrefetchLimitOfKind(TPreviewKind::pkSpreadsheet)) &&
        SpreadsheetSignatureMatches(GetPreviewExtension(FFileName), bytes.data(), bytes.size()))
        loaded->Result = LoadWorkbook(GetPreviewExtension(FFileName), bytes.data(), bytes.size(),
                                      APassword.toStdString(), *loaded->Workbook);
    if (loaded->Result == TWorkbookLoad::wlFailed)
        loaded->Result = TWorkbookLoad::wlWrongPassword;  // the panel stays
    ShowLoaded(loaded);
}

void TfrPreviewSpreadsheet::resizeEvent(QResizeEvent* AEvent)
{
    TPreviewKindFrame::resizeEvent(AEvent);
    // The panel is placed by hand, not by the layout, so it has to be placed again after a resize.
    PlacePreviewPasswordPanel(this, pnPassword);
}

void TfrPreviewSpreadsheet::ShowPasswordPanel(bool AWrong)
{
    lblPassword->setText(AWrong ? LangOr(Lang_s_PreviewMain[38], "The password is not correct")
                                : LangOr(Lang_s_PreviewMain[34], "The document is password protected"));
    pnDocument->hide();
    pnPassword->show();
    PlacePreviewPasswordPanel(this, pnPassword);
    pnPassword->raise();
}
