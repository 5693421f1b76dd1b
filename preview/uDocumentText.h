// The engine side of the document preview: the plain text and summary of
// a found word-processor document, read from memory. Word 97-2003 (our own
// reader of the file information block and the piece table over libgsf's
// OLE container), Windows Write (our own), WordPerfect (libwpd), Palm
// documents (libe-book), Word XML and OpenDocument packages (their XML read
// with the safe XML reader). Plain functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "preview/uPreviewDetails.h"

class TPreviewJob;

enum class TDocumentParser {
    dpNone,
    dpMSWordX,
    dpMSWord,
    dpWordPerfect,
    dpWRI,
    dpPalmDoc,
    dpOOPresentation,
    dpOOSpreadsheet,
    dpOOText
};

// The parser of a lower-case extension ("doc", "docx", ...), dpNone for
// any other.
TDocumentParser DocumentParserOfExtension(const std::string& AExtension);
// The application name the details give for the extension; empty for Word
// documents (their summary's own).
std::string DocumentAppNameOfExtension(const std::string& AExtension);
// The signature test of the first bytes for the parser (fewer than four
// bytes pass; Palm documents are not tested).
bool DocumentSignatureMatches(TDocumentParser AParser, const std::uint8_t* AData, std::size_t ASize);

enum class TDocumentLoad { dlFailed, dlLoaded, dlPasswordProtected };

struct TDocumentContent {
    std::vector<std::string> Lines;  // UTF-8, one paragraph each
    bool HasSummary = false;         // Word, Word XML and OpenDocument
    TSMWordSummaryInformation Summary;
};

// Reads the document's text and summary. dlPasswordProtected only for an
// encrypted Word document (its text is not read). AAborted, when given, is
// polled between steps.
TDocumentLoad LoadDocument(TDocumentParser AParser, const std::uint8_t* AData, std::size_t ASize,
                           TDocumentContent& AContent, const std::function<bool()>& AAborted = {});

// The display cleaning of the lines: embedded picture names
// ("Pictures/....png") are dropped, runs of blank lines shrink to one,
// blank lines at the end and a blank first line go. Lines stay as they
// are when the cleaned text would be blank.
void CleanDocumentLines(std::vector<std::string>& ALines);
// The lines joined with line breaks.
std::string JoinDocumentLines(const std::vector<std::string>& ALines);
// Text trimmed of spaces and control characters at both ends.
std::string TrimDocumentText(const std::string& AText);
// The first ACharsCount characters (not bytes) of UTF-8 text.
std::string FirstCharacters(const std::string& AText, std::size_t ACharsCount);

// What a load of a document gives (worker thread to user-interface thread).
struct TDocumentLoadResult {
    TDocumentLoad Load = TDocumentLoad::dlFailed;
    TDocumentContent Content;
    std::string AppName;
};

// Reads the job's file for its extension: the whole file (the kind's
// limit), the signature test, the parser. Worker thread; no widget.
TDocumentLoadResult LoadDocumentOfJob(TPreviewJob& AJob, bool AIsPreview);


// ---- Parts of the readers, open for tests and fuzzing ----

// The text of a Word 97-2003 "WordDocument" stream with its table stream
// (either may be empty): the main text through the piece table (or the
// FIB's text range for files without one). AEncrypted is set from the FIB.
// False when the stream is no Word document.
bool ReadWordText(const std::uint8_t* AWord, std::size_t AWordSize, const std::uint8_t* ATable0,
                  std::size_t ATable0Size, const std::uint8_t* ATable1, std::size_t ATable1Size,
                  std::string& AText, bool& AEncrypted);
// The summary fields of OLE property set streams (SummaryInformation and
// DocumentSummaryInformation; either may be empty).
void ReadOleSummary(const std::uint8_t* ASummary, std::size_t ASummarySize, const std::uint8_t* ADocSummary,
                    std::size_t ADocSummarySize, TSMWordSummaryInformation& AInfo);
// The text of a Windows Write file (after its 128-byte header).
bool ReadWriteText(const std::uint8_t* AData, std::size_t ASize, std::string& AText);
// The text and summary of a Word XML or OpenDocument package (a zip).
TDocumentLoad LoadPackageDocument(TDocumentParser AParser, const std::uint8_t* AData, std::size_t ASize,
                                  TDocumentContent& AContent, const std::function<bool()>& AAborted = {});
// The paragraphs of a package's main XML part: word/document.xml of a
// Word XML document, content.xml of an OpenDocument. False when the XML
// does not parse (the lines read before the fault stay).
bool ReadWordXmlText(const std::uint8_t* AXml, std::size_t ASize, std::vector<std::string>& ALines);
bool ReadOpenDocumentText(const std::uint8_t* AXml, std::size_t ASize, std::vector<std::string>& ALines);
// The summary of docProps/core.xml and docProps/app.xml, or of meta.xml.
void ReadWordXmlSummary(const std::uint8_t* ACore, std::size_t ACoreSize, const std::uint8_t* AApp,
                        std::size_t AAppSize, TSMWordSummaryInformation& AInfo);
void ReadOpenDocumentSummary(const std::uint8_t* AMeta, std::size_t AMetaSize, TSMWordSummaryInformation& AInfo);
// An ISO 8601 moment ("2024-05-01T10:20:30Z", offsets and fractions
// allowed) as days since 1899-12-30 (UTC); 0 when it is none.
double IsoDateToDays(const std::string& AText);
// Windows-1252 bytes as UTF-8.
std::string Cp1252ToUtf8(const std::uint8_t* AData, std::size_t ASize);
