/*
 * Shows a found web page and draws its thumbnail. Prepare takes the page's bytes out of the job on
 * the worker, and Present hands them to the view on the user-interface thread and reports title
 * and text to the dispatcher. GetThumbnail works from the start of the page alone and never
 * touches the view. The one value both threads share is the layout width, an atomic that
 * resizeEvent writes and the thumbnail reads.
 */
#include "preview/ui/uPreviewHtml.h"

#include <QVBoxLayout>

#include "preview/ui/uPreview_main.h"
#include "preview/ui/uSafeHtml.h"

namespace {

constexpr std::int64_t ThumbnailBytes = 8192;

QByteArray ToBytes(const TByteDynArray& AData)
{
    // This constructor makes a deep copy, so callers may clear the job's buffer right afterwards.
    return QByteArray(reinterpret_cast<const char*>(AData.data()), static_cast<qsizetype>(AData.size()));
}

}  // namespace

TfrPreviewHtml::TfrPreviewHtml(TfrPreview_main* ADispatcher) : TPreviewKindFrame(ADispatcher)
{
    setObjectName("frPreviewHtml");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    hvMain = new TSafeHtmlView(this);
    hvMain->setObjectName("hvMain");
    hvMain->setFrameShape(QFrame::NoFrame);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(11);
    hvMain->document()->setDefaultFont(font);
    layout->addWidget(hvMain);
}

std::any TfrPreviewHtml::Prepare(TPreviewJob& AJob)
{
    // A page above the kind's limit comes with no bytes and shows empty.
    if (!AJob.Prefill(0, 0) || AJob.Aborted())
        return {};
    QByteArray bytes = ToBytes(AJob.Data);
    AJob.Data.clear();
    return bytes;
}

bool TfrPreviewHtml::Present(TPreviewJob& AJob, std::any& AResult)
{
    try {
        // The pointer form of any_cast gives null for the empty result that Prepare returns on
        // failure, instead of throwing.
        const auto* bytes = std::any_cast<QByteArray>(&AResult);
        if (!bytes || AJob.Aborted()) {
            ClearPreview();
            return false;
        }
        hvMain->clear();
        hvMain->SetHtmlBytes(*bytes);
        Dispatcher()->GetHTMLDetails(HtmlDocumentTitle(*hvMain->SafeDocument()).toStdString(),
                                     DecodeHtmlBytes(*bytes).toStdString(), true);
        return true;
    } catch (...) {
        ClearPreview();
        return false;
    }
}

bool TfrPreviewHtml::GetThumbnail(TPreviewJob& AJob, const TThumbnailRequest& ARequest, TThumbnailResult& AResult)
{
    try {
        if (!AJob.Prefill(0, ThumbnailBytes) || AJob.Aborted())
            return false;
        // Cut again after reading, so that no more than ThumbnailBytes are parsed whatever Prefill
        // delivered. The cut may fall inside a tag.
        const QByteArray bytes = ToBytes(AJob.Data).left(ThumbnailBytes);
        AJob.Data.clear();
        if (ARequest.ReceiveType.rtDetails) {
            TSafeHtmlDocument doc;
            doc.setHtml(DecodeHtmlBytes(bytes));
            AResult.Details = Dispatcher()->GetHTMLDetails(HtmlDocumentTitle(doc).toStdString(),
                                                           DecodeHtmlBytes(bytes).toStdString(), false);
        }
        if (ARequest.ReceiveType.rtContent)
            AResult.Bitmap =
                RenderHtmlThumbnail(bytes, ARequest.Width, ARequest.Height, ARequest.Background, FLayoutWidth.load());
        return true;
    } catch (...) {
        return false;
    }
}

void TfrPreviewHtml::ClearPreview() { hvMain->clear(); }
void TfrPreviewHtml::SetFocusToShowed() { hvMain->setFocus(); }
bool TfrPreviewHtml::IsFocused() const { return hvMain->hasFocus(); }

void TfrPreviewHtml::resizeEvent(QResizeEvent* AEvent)
{
    TPreviewKindFrame::resizeEvent(AEvent);
    // A width of zero is skipped, so thumbnails keep the last usable width, or the initial 400.
    if (width() > 0)
        FLayoutWidth.store(width());
}
