// Formatted RTF runs (uRtfReader.h) into a QTextDocument: paragraphs with
// bold, italic, underline, size and colour. Nothing in the result is a
// link, a picture or an object.
#pragma once

#include <QFont>
#include <QTextDocument>

#include "preview/uRtfReader.h"

// Replaces ADocument's contents by ARtf, on ABaseFont (the family of every
// run; sizes and styles come from the runs).
void FillRtfDocument(const TRtfDocument& ARtf, QTextDocument& ADocument, const QFont& ABaseFont);
// ReadRtf and FillRtfDocument of at most 524 288 bytes.
void LoadRtfIntoDocument(const QByteArray& ABytes, QTextDocument& ADocument, const QFont& ABaseFont);
