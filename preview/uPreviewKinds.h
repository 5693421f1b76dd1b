// Which preview kind shows a found file: thirteen extension tables, tested
// in order (the first match wins), choose the frame for the preview, the
// list thumbnail, the details and the prefetch limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The frame on show.
enum class TPreviewType {
    ptClear, ptImage, ptMultimedia, ptDocument, ptSpreadsheet, ptPDF, ptHtml, ptArchive, ptExe,
    ptMail, ptContact, ptText
};
constexpr int PreviewTypeCount = 12;

// The table that matched, in the order the tables are tested; pkNone when
// none does.
enum class TPreviewKind {
    pkImage, pkRaw, pkAudio, pkVideo, pkDocument, pkSpreadsheet, pkPDF, pkHtml, pkArchive, pkExe,
    pkMail, pkContact, pkText, pkNone
};

// The extension of a file name: lower case, of its last path component,
// without the dot; empty for a name without one.
std::string GetPreviewExtension(const std::string& AFileName);
// The extensions of one table (lower case, no dot).
const std::vector<std::string>& PreviewKindExtensions(TPreviewKind AKind);
TPreviewKind GetPreviewKind(const std::string& AFileName);
// The frame that shows a kind (ptClear for pkNone).
TPreviewType PreviewTypeOfKind(TPreviewKind AKind);
// The largest file whose bytes the prefetch reads for a kind; 0: no limit.
std::int64_t PrefetchLimitOfKind(TPreviewKind AKind);
