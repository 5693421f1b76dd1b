#include "preview/ui/uSafeHtml.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QStringDecoder>

TSafeHtmlDocument::TSafeHtmlDocument(QObject* AParent) : QTextDocument(AParent) {}

void TSafeHtmlDocument::AddMemoryResource(int AType, const QUrl& AName, const QVariant& AValue)
{
    FResources.insert(QString::number(AType) + QLatin1Char(' ') + AName.toString(), AValue);
}

void TSafeHtmlDocument::ClearMemoryResources() { FResources.clear(); }

QVariant TSafeHtmlDocument::loadResource(int AType, const QUrl& AName)
{
    // QTextDocument's own loader would read local files and ask its parent;
    // only what the owner put here is served.
    const auto it = FResources.constFind(QString::number(AType) + QLatin1Char(' ') + AName.toString());
    const bool served = it != FResources.constEnd();
    if (OnResourceRequest)
        OnResourceRequest(AType, AName, served);
    return served ? it.value() : QVariant();
}

TSafeHtmlView::TSafeHtmlView(QWidget* AParent) : QTextBrowser(AParent), FDocument(new TSafeHtmlDocument(this))
{
    setDocument(FDocument);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TSafeHtmlView::SetHtmlBytes(const QByteArray& ABytes) { FDocument->setHtml(DecodeHtmlBytes(ABytes)); }

QVariant TSafeHtmlView::loadResource(int AType, const QUrl& AName)
{
    // A QTextBrowser loads files by itself; this one asks its document only.
    return FDocument->resource(AType, AName);
}

QString DecodeHtmlBytes(const QByteArray& ABytes)
{
    QStringDecoder decoder = QStringDecoder::decoderForHtml(ABytes);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(ABytes);
}

QString HtmlDocumentTitle(const QTextDocument& ADocument)
{
    return ADocument.metaInformation(QTextDocument::DocumentTitle);
}

QImage RenderHtmlThumbnail(const QByteArray& ABytes, int AWidth, int AHeight, const QColor& ABackground,
                           int ALayoutWidth)
{
    const int w = static_cast<int>(std::lround(1.5 * AWidth)) - 8;
    const int h = static_cast<int>(std::lround(1.5 * AHeight)) - 8;
    if (w <= 0 || h <= 0)
        return QImage();
    QImage out(w + 8, h + 8, QImage::Format_ARGB32_Premultiplied);
    out.fill(ABackground);
    TSafeHtmlDocument doc;
    doc.setHtml(DecodeHtmlBytes(ABytes.left(8192)));
    doc.setTextWidth(ALayoutWidth > 0 ? ALayoutWidth : w);
    QPainter painter(&out);
    painter.setClipRect(0, 0, w, h);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, 0, w, h);
    doc.documentLayout()->draw(&painter, context);
    return out;
}
