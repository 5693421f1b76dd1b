// A PDF read by poppler from a QIODevice over the found file's bytes:
// pages rendered on demand, the document information as key=value lines,
// and passwords. Links, forms, scripts and embedded files are not used.
#pragma once

#include <QImage>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <memory>

namespace Poppler {
class Document;
}

enum class TPdfLoadResult { plLoaded, plNeedsPassword, plWrongPassword, plFailed };

class TPdfReader {
public:
    TPdfReader();
    ~TPdfReader();
    TPdfReader(const TPdfReader&) = delete;
    TPdfReader& operator=(const TPdfReader&) = delete;

    // Loads from ADevice (open for reading, random access; it must outlive
    // the reader while pages are rendered). An encrypted document opens
    // with APassword as user or owner password: plNeedsPassword when none
    // was given, plWrongPassword when it was refused.
    TPdfLoadResult Load(QIODevice* ADevice, const QString& APassword = QString());
    void Clear();
    bool IsLoaded() const;

    int PageCount() const;
    // The page (from 0) at AZoom percent of ADpi dots per inch; null on failure.
    QImage RenderPage(int AIndex, int AZoomPercent, double ADpi = 72.0) const;
    // The page's size in points (72 per inch).
    QSizeF PageSizePoints(int AIndex) const;
    // One "Key=Value" line per entry of the document information, in the
    // order poppler lists the keys.
    QStringList InfoLines() const;

private:
    std::unique_ptr<Poppler::Document> FDocument;
};
