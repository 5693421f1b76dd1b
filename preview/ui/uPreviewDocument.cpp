/*
 * Shows the plain text of a document on a drawn page, or a password panel in its place, and
 * supplies text and details for thumbnails. Prepare loads the job and cleans its lines without
 * touching a widget; Present then chooses between page, panel and failure, and passes summary and
 * lines to the dispatcher for the details. Page and panel are never meant to be seen together, so
 * both are switched in ShowPasswordPanel. An event filter on the text box and its viewport handles
 * the select-all keys and the wheel.
 */
#include "preview/ui/uPreviewDocument.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "core/e_uLanguage.h"
#include "preview/uPreviewKinds.h"
#include "preview/ui/uPreviewPasswordDialog.h"
#include "preview/ui/uPreview_main.h"

namespace {

// The page a document's text lies on: a white sheet with a thin edge and a
// soft shadow on its right and bottom, 8 pixels wide.
class TDocumentPage : public QFrame {
public:
    using QFrame::QFrame;

protected:
    // Paints the background, then the shadow, then the sheet over the rest. In a page 100 wide the
    // sheet covers x = 0 to 91 and the shadow x = 92 to 99.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QRect r = rect();
        p.fillRect(r, palette().color(QPalette::Window));
        for (int i = 0; i < 8; ++i) {
            // The shadow fades outwards: opacity falls from 40 next to the sheet to 5 on the
            // eighth line. Starting each line at 8 + i shifts the shadow away from the top and
            // left corners.
            QColor c(0, 0, 0, 40 - i * 5);
            p.setPen(c);
            p.drawLine(r.left() + 8 + i, r.bottom() - 7 + i, r.right() - 7 + i, r.bottom() - 7 + i);
            p.drawLine(r.right() - 7 + i, r.top() + 8 + i, r.right() - 7 + i, r.bottom() - 7 + i);
        }
        const QRect sheet(r.left(), r.top(), r.width() - 8, r.height() - 8);
        p.fillRect(sheet, Qt::white);
        p.setPen(QColor(0xB1, 0xB1, 0xB1));
        // A one-pixel outline reaches one pixel past the width and height given to drawRect; the
        // -1 keeps it on the sheet and off the shadow.
        p.drawRect(sheet.adjusted(0, 0, -1, -1));
    }
};

QString LangOr(const std::string& AText, const char* ADefault)
{
    return AText.empty() ? QString::fromUtf8(ADefault) : QString::fromStdString(AText);
}

}  // namespace

TfrPreviewDocument::TfrPreviewDocument(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewDocument");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    pnDocument = new TDocumentPage(this);
    pnDocument->setObjectName("pnDocument");
    auto* pageLayout = new QVBoxLayout(pnDocument);
    // The text sits inside the sheet (which leaves 8 pixels of shadow).
    pageLayout->setContentsMargins(8, 8, 16, 16);
    reMain = new QTextEdit(pnDocument);
    reMain->setObjectName("reMain");
    reMain->setReadOnly(true);
    reMain->setFrameShape(QFrame::NoFrame);
    reMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    reMain->setLineWrapMode(QTextEdit::WidgetWidth);
    QFont font("Tahoma");
    font.setPixelSize(13);
    reMain->setFont(font);
    QPalette rp = reMain->palette();
    rp.setColor(QPalette::Base, Qt::white);
    rp.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    reMain->setPalette(rp);
    // Two filters are needed because wheel events arrive at the viewport, while key events go to
    // the text box that has the focus.
    reMain->viewport()->installEventFilter(this);
    reMain->installEventFilter(this);
    pageLayout->addWidget(reMain);
    layout->addWidget(pnDocument);

    // No password can be entered for documents: the panel has no button.
    const TPreviewPasswordPanel panel = BuildPreviewPasswordPanel(this, ADispatcher->ilPassword.Get(0), false);
    pnPassword = panel.pnPassword;
    imgPassword = panel.imgPassword;
    lblPassword = panel.lblPassword;
    lblPassword->setText(LangOr(Lang_s_PreviewMain[34], "The document is password protected"));
}

// An empty std::any means failure or an aborted job. A password-protected document is no failure:
// it is passed on so that Present can show the panel.
std::any TfrPreviewDocument::Prepare(TPreviewJob& AJob)
{
    try {
        if (AJob.Aborted())
            return {};
        TDocumentLoadResult result = LoadDocumentOfJob(AJob, true);
        if (result.Load == TDocumentLoad::dlFailed || AJob.Aborted())
            return {};
        CleanDocumentLines(result.Content.Lines);
        // The any holds a shared pointer, so copying it doesn't copy the whole text. Present must
        // cast to this same pointer type.
        return std::make_shared<TDocumentLoadResult>(std::move(result));
    } catch (...) {
        return {};
    }
}

// True means there is something to look at, and the password panel counts as that. False is
// returned for a missing result, an aborted job or a text with nothing left after trimming.
bool TfrPreviewDocument::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        // Brings the page back first, in case the document shown before was a protected one.
        ShowPasswordPanel(false);
        auto* loaded = std::any_cast<std::shared_ptr<TDocumentLoadResult>>(&AResult);
        if (!loaded || !*loaded || AJob.Aborted()) {
            reMain->clear();
            return false;
        }
        const TDocumentLoadResult& r = **loaded;
        if (r.Load == TDocumentLoad::dlPasswordProtected) {
            reMain->clear();
            ShowPasswordPanel(true);
            return true;
        }
        const std::string text = JoinDocumentLines(r.Content.Lines);
        // Trimming serves this test alone; the text is shown with its outer blank lines.
        if (TrimDocumentText(text).empty()) {
            reMain->clear();
            return false;
        }
        Dispatcher()->GetDocumentDetails(r.Content.HasSummary ? &r.Content.Summary : nullptr, r.Content.Lines,
                                         r.AppName, true);
        reMain->setUpdatesEnabled(false);
        reMain->clear();
        // Set as plain text, so anything in the document that looks like markup is shown as
        // written.
        reMain->setPlainText(QString::fromStdString(text));
        // 100 twips before each paragraph, 120 twips of indent on both
        // sides (15 twips to the pixel).
        QTextCursor all(reMain->document());
        all.select(QTextCursor::Document);
        QTextBlockFormat format;
        // The margins come to 6.67 pixels above and 8 at each side. Dividing 100.0 and not 100
        // keeps the fraction, which whole numbers would cut to 6.
        format.setTopMargin(100.0 / 15);
        format.setLeftMargin(120.0 / 15);
        format.setRightMargin(120.0 / 15);
        // Merging changes just the three margins set above and leaves the blocks' other properties
        // alone.
        all.mergeBlockFormat(format);
        reMain->moveCursor(QTextCursor::Start);
        reMain->setUpdatesEnabled(true);
        return true;
    } catch (...) {
        reMain->clear();
        return false;
    }
}

// Fills the parts of AResult that were asked for. A protected document succeeds with its flag set
// and neither text nor details; a text that is empty after cleaning fails when content is wanted.
bool TfrPreviewDocument::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest,
                                      TThumbnailResult& AResult)
{
    try {
        TDocumentLoadResult r = LoadDocumentOfJob(AJob, false);
        if (r.Load == TDocumentLoad::dlFailed)
            return false;
        if (r.Load == TDocumentLoad::dlPasswordProtected) {
            AResult.IsPasswordProtected = true;
            return true;
        }
        // The details have to be taken before the content branch, which moves the lines out of r.
        if (ARequest.ReceiveType.rtDetails)
            AResult.Details = Dispatcher()->GetDocumentDetails(r.Content.HasSummary ? &r.Content.Summary : nullptr,
                                                               r.Content.Lines, r.AppName, false);
        if (ARequest.ReceiveType.rtContent) {
            std::vector<std::string> lines = std::move(r.Content.Lines);
            CleanDocumentLines(lines);
            const std::string text = TrimDocumentText(JoinDocumentLines(lines));
            if (text.empty())
                return false;
            // A negative count becomes 0, since cast to size_t it would be huge. The second trim
            // is for the cut: the first 5 characters of "Dear Sir" end in a space.
            AResult.Text = TrimDocumentText(FirstCharacters(text, static_cast<std::size_t>(std::max(0, ARequest.CharsCount))));
        }
        return true;
    } catch (...) {
        return false;
    }
}

void TfrPreviewDocument::ClearPreview()
{
    reMain->clear();
}

void TfrPreviewDocument::SetFocusToShowed()
{
    reMain->setFocus();
}

bool TfrPreviewDocument::IsFocused() const
{
    return reMain->hasFocus();
}

namespace {

// Ctrl+A, and Ctrl with keypad 1.
bool IsSelectAllKey(const QKeyEvent* AEvent)
{
    // The keypad modifier tells the keypad's 1 from the one in the number row, so Ctrl+1 typed
    // there doesn't match. A null event gives false.
    return AEvent && (AEvent->modifiers() & Qt::ControlModifier) &&
           (AEvent->key() == Qt::Key_A || (AEvent->key() == Qt::Key_1 && (AEvent->modifiers() & Qt::KeypadModifier)));
}

}  // namespace

// Doesn't look at the focus, so the caller decides when a key belongs here; true tells it the key
// was used.
bool TfrPreviewDocument::AppMessage(QKeyEvent* AEvent)
{
    // The select-all keys select the whole text.
    if (IsSelectAllKey(AEvent)) {
        reMain->selectAll();
        return true;
    }
    return false;
}

bool TfrPreviewDocument::IsPasswordShown() const
{
    // isHidden reports the panel's own state, so the answer holds even while the whole frame is
    // off screen, when isVisible would be false.
    return !pnPassword->isHidden();
}

bool TfrPreviewDocument::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // Ctrl+A is also the window's Select All shortcut (of the file list):
    // claimed here, it reaches the text as a key press, which selects it all.
    if (AWatched == reMain && (AEvent->type() == QEvent::ShortcutOverride || AEvent->type() == QEvent::KeyPress) &&
        IsSelectAllKey(static_cast<QKeyEvent*>(AEvent))) {
        // The same keys come twice: accepting the ShortcutOverride makes Qt deliver a KeyPress in
        // place of the shortcut, and only that second event selects.
        AEvent->accept();
        if (AEvent->type() == QEvent::KeyPress)
            AppMessage(static_cast<QKeyEvent*>(AEvent));
        return true;
    }
    // The wheel does nothing while the left button is held.
    if (AWatched == reMain->viewport() && AEvent->type() == QEvent::Wheel &&
        (static_cast<QWheelEvent*>(AEvent)->buttons() & Qt::LeftButton))
        return true;
    return TPreviewKindFrame::eventFilter(AWatched, AEvent);
}

// The panel is positioned by code and not by the frame's layout, so it has to be placed again
// after each change of size.
void TfrPreviewDocument::resizeEvent(QResizeEvent* AEvent)
{
    TPreviewKindFrame::resizeEvent(AEvent);
    PlacePreviewPasswordPanel(this, pnPassword);
}

// Switches between page and panel. The text is set again on each call, so it follows the language
// texts in force at that moment.
void TfrPreviewDocument::ShowPasswordPanel(bool AShow)
{
    lblPassword->setText(LangOr(Lang_s_PreviewMain[34], "The document is password protected"));
    pnDocument->setVisible(!AShow);
    pnPassword->setVisible(AShow);
    if (AShow) {
        PlacePreviewPasswordPanel(this, pnPassword);
        pnPassword->raise();
    }
}
