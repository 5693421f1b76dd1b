// The preview records of web pages and PDFs, through the frames' own
// readers: the safe HTML document (serves nothing, loads nothing) and
// poppler over a QIODevice on the found file's bytes.
#ifdef VELMORA_PROBE_QT_READERS

#include "ProbePreviewQt.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ProbeSupport.h"
#include "core/e_uFormat.h"
#include "preview/uPreviewDetails.h"
#include "preview/uPreviewJob.h"
#include "preview/ui/uPdfReader.h"
#include "preview/ui/uPreviewIODevice.h"
#include "preview/ui/uSafeHtml.h"

namespace {

// Text layout needs a GUI application; the probe's runs offscreen.
void EnsureGuiApplication()
{
    // Qt allows one application object per process, so an existing one is kept.
    if (QGuiApplication::instance())
        return;
    // Has to be set before the constructor, which picks the platform plugin. The 1 replaces a
    // value already in the environment, so no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QGuiApplication keeps referring to argc and argv, so they are static and live as long as it
    // does.
    static int argc = 1;
    static char name[] = "velmora-probe";
    static char* argv[] = {name, nullptr};
    // Created once and not deleted, so it remains available until the process ends.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

void PrintDetails(const TDetails& ADetails)
{
    for (const TDetail& d : ADetails)
        PrintRecord({"detail", EscapeFieldText(d.Caption, false), EscapeFieldText(d.Value, false)});
}

}  // namespace

// Prints the title and visible text of the laid-out page, then details taken from its source.
int PrintHtmlPreview(TPreviewJob& AJob)
{
    // As the frame: the whole page (the kind's prefetch limit applies).
    if (!AJob.Prefill(0, 0) || AJob.Data.empty()) {
        ProbeMessage("the web page preview shows nothing for this file");
        return peFailed;
    }
    EnsureGuiApplication();
    // This constructor copies the bytes, which is why the job's own buffer can be emptied on the
    // next line.
    const QByteArray bytes(reinterpret_cast<const char*>(AJob.Data.data()), static_cast<qsizetype>(AJob.Data.size()));
    AJob.Data.clear();
    TSafeHtmlDocument doc;
    doc.setHtml(DecodeHtmlBytes(bytes));
    const std::string title = HtmlDocumentTitle(doc).toStdString();
    PrintRecord({"title", EscapeFieldText(title, false)});
    PrintRecord({"text", EscapeFieldText(doc.toPlainText().toStdString(), false)});
    // The details get the decoded HTML source, not the plain text printed above, so markup is
    // still there to examine.
    PrintDetails(PreviewDetails.GetHTMLDetails(title, DecodeHtmlBytes(bytes).toStdString()));
    return peOK;
}

int PrintPdfPreview(TPreviewJob& AJob, const std::string& APassword)
{
    AJob.ConnectSource(true);
    if (!AJob.Source) {
        ProbeMessage("the PDF preview shows nothing for this file");
        return peFailed;
    }
    // Declared before the reader, which works through a pointer to it: locals are destroyed in
    // reverse order, so the device outlives the reader.
    TPreviewIODevice device(AJob.Source);
    if (!device.open(QIODevice::ReadOnly)) {
        ProbeMessage("the PDF preview shows nothing for this file");
        return peFailed;
    }
    TPdfReader reader;
    const TPdfLoadResult result = reader.Load(&device, QString::fromStdString(APassword));
    if (result == TPdfLoadResult::plFailed) {
        ProbeMessage("not a PDF poppler can read");
        return peFailed;
    }
    if (result == TPdfLoadResult::plNeedsPassword || result == TPdfLoadResult::plWrongPassword) {
        // The frame shows its password panel.
        if (result == TPdfLoadResult::plNeedsPassword)
            PrintRecord({"password"});
        else
            PrintRecord({"password", "wrong"});
        return peOK;
    }
    PrintRecord({"pages", std::to_string(reader.PageCount())});
    // Pages are counted from 0 in the reader but printed from 1.
    for (int p = 0; p < reader.PageCount(); ++p) {
        const QSizeF size = reader.PageSizePoints(p);
        char w[32], h[32];
        // Two decimals: a width of 595.276 points prints as "595.28".
        std::snprintf(w, sizeof w, "%.2f", size.width());
        std::snprintf(h, sizeof h, "%.2f", size.height());
        PrintRecord({"page", std::to_string(p + 1), w, h});
    }
    // Kept as a list because both the info records and the details are made from these lines.
    std::vector<std::string> lines;
    for (const QString& l : reader.InfoLines())
        lines.push_back(l.toStdString());
    for (const std::string& l : lines)
        PrintRecord({"info", EscapeFieldText(l, false)});
    PrintDetails(PreviewDetails.GetPDFDetails(lines));
    return peOK;
}

#endif
