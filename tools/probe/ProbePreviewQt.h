// The probe's preview records of web pages and PDFs: they are read by the
// same Qt-based readers as the preview frames (offscreen, no window).
#pragma once

#include <string>

struct TPreviewJob;

// Both print their records after the first one and answer the exit code.
// APassword: tried on an encrypted PDF (empty: none).
int PrintHtmlPreview(TPreviewJob& AJob);
int PrintPdfPreview(TPreviewJob& AJob, const std::string& APassword);
