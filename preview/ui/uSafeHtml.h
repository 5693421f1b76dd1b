// The one safe HTML document of the previews (web pages, spreadsheets,
// mail): it serves only the resources its owner put into it in memory and
// nothing for any other address (local files, relative names, http,
// stylesheets, images, data: URLs); it runs nothing and its view follows
// no link.
#pragma once

#include <QHash>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>

#include <functional>

#include "preview/uHtmlNesting.h"

class TSafeHtmlDocument : public QTextDocument {
    Q_OBJECT
public:
    explicit TSafeHtmlDocument(QObject* AParent = nullptr);

    // A resource the page may use under AName (an image the owner decoded
    // from memory, for example): served exactly for that name.
    void AddMemoryResource(int AType, const QUrl& AName, const QVariant& AValue);
    void ClearMemoryResources();

    // Every request, served or not (for tests and diagnostics).
    std::function<void(int AType, const QUrl& AName, bool AServed)> OnResourceRequest;

protected:
    QVariant loadResource(int AType, const QUrl& AName) override;

private:
    QHash<QString, QVariant> FResources;
};

// A read-only viewer over a TSafeHtmlDocument: links are neither followed
// nor opened elsewhere, and its own resource loading is refused too.
class TSafeHtmlView : public QTextBrowser {
    Q_OBJECT
public:
    explicit TSafeHtmlView(QWidget* AParent = nullptr);
    TSafeHtmlDocument* SafeDocument() const { return FDocument; }
    // The page from its bytes, decoded by its BOM or meta charset (UTF-8
    // when it names none).
    void SetHtmlBytes(const QByteArray& ABytes);
    QVariant loadResource(int AType, const QUrl& AName) override;

private:
    TSafeHtmlDocument* FDocument;
};

// Page bytes as text: BOM, then a meta charset, else UTF-8; nesting
// flattened as by FlattenHtmlNesting.
QString DecodeHtmlBytes(const QByteArray& ABytes);

// The page flattened before layout (preview/uHtmlNesting.h).
QString FlattenHtmlNesting(const QString& AHtml, int AMaxDepth = MaxHtmlNestingDepth);
// The page's title (from its <title>), empty without one.
QString HtmlDocumentTitle(const QTextDocument& ADocument);

// The list thumbnail of a page: its first 8 192 bytes laid out at
// ALayoutWidth, the top (1.5 x size - 8) pixels drawn on a picture 8
// pixels wider and higher filled with ABackground (114 x 114 gives 171 x 171).
QImage RenderHtmlThumbnail(const QByteArray& ABytes, int AWidth, int AHeight, const QColor& ABackground,
                           int ALayoutWidth);
