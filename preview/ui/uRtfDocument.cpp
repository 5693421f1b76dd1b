/*
 * Writes parsed RTF into a document through one cursor, with one block for each paragraph and one
 * formatted insertion for each run, so runs may change style inside a paragraph.
 */
#include "preview/ui/uRtfDocument.h"

#include <algorithm>

#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>

#include "preview/uPreviewText.h"

void FillRtfDocument(const TRtfDocument& ARtf, QTextDocument& ADocument, const QFont& ABaseFont)
{
    ADocument.clear();
    ADocument.setDefaultFont(ABaseFont);
    QTextCursor cursor(&ADocument);
    cursor.beginEditBlock();
    bool first = true;
    for (const TRtfParagraph& p : ARtf.Paragraphs) {
        // A cleared document already has one empty block, which takes the first paragraph;
        // inserting another here would leave a blank line on top.
        if (!first)
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
        first = false;
        for (const TRtfRun& r : p.Runs) {
            QTextCharFormat f;
            f.setFontFamilies({ABaseFont.family()});
            f.setFontWeight(r.Bold ? QFont::Bold : QFont::Normal);
            f.setFontItalic(r.Italic);
            f.setFontUnderline(r.Underline);
            // Half points are halved, so 24 gives 12 pt and 25 gives 12.5; 0 is raised to 1 pt.
            f.setFontPointSize(std::clamp(r.HalfPoints / 2.0, 1.0, 1638.0));
            if (r.HasColour)
                f.setForeground(QColor::fromRgb(r.Colour));
            cursor.insertText(QString::fromUtf16(r.Text.data(), static_cast<qsizetype>(r.Text.size())), f);
        }
    }
    cursor.endEditBlock();
}

void LoadRtfIntoDocument(const QByteArray& ABytes, QTextDocument& ADocument, const QFont& ABaseFont)
{
    // The cap applies before parsing, so it also bounds the parser's work.
    const auto size = std::min<std::size_t>(static_cast<std::size_t>(ABytes.size()), TextPreviewBytes);
    FillRtfDocument(ReadRtf(reinterpret_cast<const std::uint8_t*>(ABytes.constData()), size), ADocument,
                    ABaseFont);
}
