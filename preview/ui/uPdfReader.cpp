/*
 * Holds at most one poppler document and answers page and information queries from it. Load drops
 * the previous document first and stores the new one only after the lock and page count checks
 * pass, so the const queries see either a usable document or none. With none, they return empty
 * values instead of failing.
 */
#include "preview/ui/uPdfReader.h"

#include <poppler-qt6.h>

#include <algorithm>

namespace {

// A page rendered larger than this is refused (a hostile media box or a
// high zoom would ask for gigabytes).
constexpr double MaxRenderPixels = 60e6;

}  // namespace

void Quiet(const QString&, const QVariant&) {}

// The error hook is global to poppler, so creating one reader silences the library's messages for
// the whole process.
TPdfReader::TPdfReader()
{
    // Damaged found documents would fill standard error.
    Poppler::setDebugErrorFunction(&Quiet, QVariant());
}
TPdfReader::~TPdfReader() = default;

TPdfLoadResult TPdfReader::Load(QIODevice* ADevice, const QString& APassword)
{
    Clear();
    if (ADevice == nullptr || !ADevice->isOpen() || ADevice->isSequential())
        return TPdfLoadResult::plFailed;
    ADevice->seek(0);
    const QByteArray password = APassword.toUtf8();
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(ADevice, password, password);
    if (!doc)
        return TPdfLoadResult::plFailed;
    // Poppler returns a document object even when the password does not open it, so a locked
    // document must be told apart from a null one here.
    if (doc->isLocked())
        return APassword.isEmpty() ? TPdfLoadResult::plNeedsPassword : TPdfLoadResult::plWrongPassword;
    if (doc->numPages() <= 0)
        return TPdfLoadResult::plFailed;
    doc->setRenderHint(Poppler::Document::Antialiasing, true);
    doc->setRenderHint(Poppler::Document::TextAntialiasing, true);
    FDocument = std::move(doc);
    return TPdfLoadResult::plLoaded;
}

void TPdfReader::Clear() { FDocument.reset(); }
bool TPdfReader::IsLoaded() const { return FDocument != nullptr; }
int TPdfReader::PageCount() const { return FDocument ? FDocument->numPages() : 0; }

QSizeF TPdfReader::PageSizePoints(int AIndex) const
{
    if (!FDocument || AIndex < 0 || AIndex >= FDocument->numPages())
        return QSizeF();
    const std::unique_ptr<Poppler::Page> page = FDocument->page(AIndex);
    return page ? page->pageSizeF() : QSizeF();
}

QImage TPdfReader::RenderPage(int AIndex, int AZoomPercent, double ADpi) const
{
    if (!FDocument || AIndex < 0 || AIndex >= FDocument->numPages() || AZoomPercent <= 0 || ADpi <= 0)
        return QImage();
    const std::unique_ptr<Poppler::Page> page = FDocument->page(AIndex);
    if (!page)
        return QImage();
    const double dpi = ADpi * AZoomPercent / 100.0;
    const QSizeF points = page->pageSizeF();
    // An A4 page of 595 x 842 points at 96 dpi gives about 0.89 million pixels at 100 percent. At
    // 800 percent that is 57 million and passes; at 900 percent it is 72 million and is refused.
    const double pixels = points.width() * dpi / 72.0 * points.height() * dpi / 72.0;
    // The negated comparison also rejects NaN, which a plain "pixels <= 0" would let through.
    if (!(pixels > 0) || pixels > MaxRenderPixels)
        return QImage();
    return page->renderToImage(dpi, dpi);
}

QStringList TPdfReader::InfoLines() const
{
    QStringList lines;
    if (!FDocument)
        return lines;
    for (const QString& key : FDocument->infoKeys())
        lines << key + QLatin1Char('=') + FDocument->info(key);
    return lines;
}
