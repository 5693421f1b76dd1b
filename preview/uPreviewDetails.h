// A found file's details for the properties dialog: captioned rows grouped
// under headings, built from what a preview frame learned about the file
// (picture size, document summary, spreadsheet figures, PDF information,
// HTML head, plain text). Captions come from the language section
// s_PreviewDetails. TPreviewDetails holds no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TDetail {
    bool IsGroup = false;
    std::string Caption;
    std::string Value;
    bool operator==(const TDetail&) const = default;
};
using TDetails = std::vector<TDetail>;

// What the preview is asked for: the picture or text, the details, or both.
struct TPreviewReceivedType {
    bool rtContent = false;
    bool rtDetails = false;
};

// The summary information of a word-processor document (the fields the
// details use); dates as days since 1899-12-30, 0 when absent.
struct TSMWordSummaryInformation {
    std::string Title, Author, AppName, Template, Company, Manager, LastAuthor;
    std::int32_t PageCount = 0;
    double Created = 0, LastSaved = 0, LastPrinted = 0;
};

class TPreviewDetails {
public:
    TDetails GetImageDetails(std::int32_t iWidth, std::int32_t iHeight) const;
    TDetails GetDocumentDetails(const TSMWordSummaryInformation* anInfo,
                                const std::vector<std::string>& Strings,
                                const std::string& AppName) const;
    TDetails GetSpreadsheetDetails(const std::string& AppName, std::int32_t SheetCount,
                                   const std::string& SheetName, std::int32_t RowCount,
                                   std::int32_t ColCount) const;
    TDetails GetPDFDetails(const std::vector<std::string>& Strings) const;
    TDetails GetHTMLDetails(const std::string& Title, const std::string& Source) const;
    TDetails GetTextDetails(const std::string& FileName, const std::string& Text) const;
};

extern const TPreviewDetails PreviewDetails;

// Parts of the builders, open for tests and fuzzing.
// The value of the first <meta> tag that names AName ("charset": its
// charset attribute), empty when none does.
std::string GetMetaValue(const std::string& AName, const std::string& AText);
// A PDF date "D:YYYYMMDDHHmmSS..." as days since 1899-12-30; false when
// the text is not one (shorter than 16 characters, not digits, not a valid
// moment).
bool ParsePDFDate(const std::string& AValue, double& AResult);
