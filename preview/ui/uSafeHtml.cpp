/*
 * Lays out HTML in a document whose resources come only from a table in memory. Page bytes are
 * decoded and their nesting is flattened before they reach setHtml. Picture requests then pass
 * from the image handler through the document's resource() to loadResource, which looks them up by
 * type and address. The viewer sends its own requests to the same document, while the thumbnail
 * renderer uses a temporary one with an empty table. Resources belong in the table before the page
 * is set, since stylesheets are requested during parsing.
 */
#include "preview/ui/uSafeHtml.h"

#include "preview/uHtmlNesting.h"

#include <algorithm>
#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStringDecoder>
#include <QTextObjectInterface>

namespace {

// Pictures of the page. Qt's own image handler loads a picture the
// document does not serve from the disk by its name ("/dev/zero", "a.png"
// in the working folder, a FIFO that blocks): this one draws only what the
// document serves, and nothing for any other name.
class TSafeImageHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit TSafeImageHandler(QObject* AParent) : QObject(AParent) {}

    QSizeF intrinsicSize(QTextDocument* ADocument, int, const QTextFormat& AFormat) override
    {
        const QTextImageFormat Format = AFormat.toImageFormat();
        // A name that is not served gives a null image of size 0 x 0, so the picture takes no room
        // unless the page states a size.
        const QImage Image = Served(ADocument, Format);
        // The size the page gives, else the picture's, kept within a sane
        // bound (a hostile page may ask for any).
        double W = Format.hasProperty(QTextFormat::ImageWidth) ? Format.width() : Image.width();
        double H = Format.hasProperty(QTextFormat::ImageHeight) ? Format.height() : Image.height();
        // With one side given, the other follows the picture's proportions: a 200 x 100 picture
        // with height 50 becomes 100 wide. The height test avoids dividing by zero for a null
        // image.
        if (!Format.hasProperty(QTextFormat::ImageWidth) && Format.hasProperty(QTextFormat::ImageHeight) &&
            Image.height() > 0)
            W = H * Image.width() / Image.height();
        if (!Format.hasProperty(QTextFormat::ImageHeight) && Format.hasProperty(QTextFormat::ImageWidth) &&
            Image.width() > 0)
            H = W * Image.height() / Image.width();
        // NaN would pass through clamp unchanged, so non-finite values become 0 first. Each side
        // is bounded separately: 20000 x 100 becomes 10000 x 100.
        const auto Bound = [](double V) { return std::isfinite(V) ? std::clamp(V, 0.0, 10000.0) : 0.0; };
        return QSizeF(Bound(W), Bound(H));
    }

    void drawObject(QPainter* APainter, const QRectF& ARect, QTextDocument* ADocument, int,
                    const QTextFormat& AFormat) override
    {
        const QImage Image = Served(ADocument, AFormat.toImageFormat());
        if (!Image.isNull() && APainter)
            APainter->drawImage(ARect, Image);
    }

private:
    static QImage Served(QTextDocument* ADocument, const QTextImageFormat& AFormat)
    {
        if (!ADocument || AFormat.name().isEmpty())
            return QImage();
        const QVariant Data = ADocument->resource(QTextDocument::ImageResource, QUrl(AFormat.name()));
        if (Data.userType() == QMetaType::QImage)
            return qvariant_cast<QImage>(Data);
        if (Data.userType() == QMetaType::QPixmap)
            return qvariant_cast<QPixmap>(Data).toImage();
        // Encoded bytes are decoded again on each call, for measuring and for drawing; adding a
        // QImage avoids that.
        if (Data.userType() == QMetaType::QByteArray)
            return QImage::fromData(Data.toByteArray());
        return QImage();
    }
};

}  // namespace

TSafeHtmlDocument::TSafeHtmlDocument(QObject* AParent) : QTextDocument(AParent)
{
    // The handler is registered with the current layout object, so a replaced layout would need it
    // registered again. The document owns it as a child.
    documentLayout()->registerHandler(QTextFormat::ImageObject, new TSafeImageHandler(this));
}

void TSafeHtmlDocument::AddMemoryResource(int AType, const QUrl& AName, const QVariant& AValue)
{
    // loadResource builds the same key, so both must change together. Adding the same type and
    // address again replaces the value.
    FResources.insert(QString::number(AType) + QLatin1Char(' ') + AName.toString(), AValue);
}

void TSafeHtmlDocument::ClearMemoryResources() { FResources.clear(); }

QVariant TSafeHtmlDocument::loadResource(int AType, const QUrl& AName)
{
    // QTextDocument's own loader would read local files and ask its parent;
    // only what the owner put here is served.
    const auto it = FResources.constFind(QString::number(AType) + QLatin1Char(' ') + AName.toString());
    const bool served = it != FResources.constEnd();
    // The callback runs while the iterator still points into the table, so it must not add or
    // clear resources.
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
    // Must follow setReadOnly, which resets these flags and enables link interaction for a
    // QTextBrowser.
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
    // The decoder is invalid when the page names an encoding Qt cannot convert.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return FlattenHtmlNesting(decoder.decode(ABytes));
}

QString FlattenHtmlNesting(const QString& AHtml, int AMaxDepth)
{
    // The explicit string_view selects the other overload instead of recursing; the temporary
    // string behind it lives until the call has finished.
    return QString::fromStdString(FlattenHtmlNesting(std::string_view(AHtml.toStdString()), AMaxDepth));
}

QString HtmlDocumentTitle(const QTextDocument& ADocument)
{
    return ADocument.metaInformation(QTextDocument::DocumentTitle);
}

QImage RenderHtmlThumbnail(const QByteArray& ABytes, int AWidth, int AHeight, const QColor& ABackground,
                           int ALayoutWidth)
{
    // A width of 114 gives 171 - 8 = 163 drawn pixels. Sides of 5 or less leave nothing to draw
    // and return a null image.
    const int w = static_cast<int>(std::lround(1.5 * AWidth)) - 8;
    const int h = static_cast<int>(std::lround(1.5 * AHeight)) - 8;
    if (w <= 0 || h <= 0)
        return QImage();
    QImage out(w + 8, h + 8, QImage::Format_ARGB32_Premultiplied);
    out.fill(ABackground);
    TSafeHtmlDocument doc;
    doc.setHtml(DecodeHtmlBytes(ABytes.left(8192)));
    // Nothing is scaled: a layout wider than w is cut at the right edge.
    doc.setTextWidth(ALayoutWidth > 0 ? ALayoutWidth : w);
    QPainter painter(&out);
    // This clip keeps the 8-pixel strips at the right and bottom in the background colour; the
    // context's clip tells the layout which area needs drawing.
    painter.setClipRect(0, 0, w, h);
    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = QRectF(0, 0, w, h);
    doc.documentLayout()->draw(&painter, context);
    return out;
}

#include "uSafeHtml.moc"
